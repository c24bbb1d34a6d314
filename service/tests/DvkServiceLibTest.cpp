// The built library beside libQxApi.so: its calls by name, the model table,
// and its own driver instances.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "QxWin.h"

namespace {

using Calib2 = int32_t (*)(int32_t, HWND, int16_t, int16_t);
using Comp = int32_t (*)(int32_t, HWND, int16_t, HANDLE, HANDLE, int32_t);
using ReadFlash = int32_t (*)(int32_t, char, int16_t, uint16_t *, uint16_t *);
using WriteFlash = int32_t (*)(int32_t, char, int16_t, uint16_t *, uint16_t *, const char *);
using SendTest = int32_t (*)(int32_t, uint8_t, const uint16_t *, int16_t);
using ReadTest = int32_t (*)(int32_t, uint8_t, uint8_t *, uint16_t *);
using Connect = int32_t (*)(HWND, HINSTANCE, int16_t, int16_t *);
using Disconnect = int32_t (*)(int16_t, HWND);
using Status = int32_t (*)(int16_t, HWND, uint8_t *, uint8_t *);

std::string Bin() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

void *Lib(const char *name) {
    void *h = dlopen((Bin() + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

template <class T>
T Entry(void *lib, const char *name) {
    return reinterpret_cast<T>(dlsym(lib, name));
}

TEST(DvkServiceLibrary, ModelTableWithoutAUnit) {
    void *lib = Lib("libDvkService.so");
    ASSERT_NE(lib, nullptr);
    auto calib = Entry<Calib2>(lib, "DvkScannerCalibration2");
    auto comp = Entry<Comp>(lib, "QxCISCompensation");
    auto readFlash = Entry<ReadFlash>(lib, "QXReadFlashScannerData");
    auto writeFlash = Entry<WriteFlash>(lib, "QXWriteFlashScannerData");
    auto sendTest = Entry<SendTest>(lib, "QXSendTestCommand");
    auto readTest = Entry<ReadTest>(lib, "QXReadDataTestCommand");
    ASSERT_TRUE(calib && comp && readFlash && writeFlash && sendTest && readTest);
    uint16_t a[16] = {}, b[16] = {};
    uint8_t data[8] = {};
    uint16_t size = sizeof data;
    struct Row {
        int32_t model;
        int32_t calibration, compensation, read, write, send, readData;
    } rows[] = {
        {120, -30, 0, 0, 0, 0, 0},
        {130, -30, 0, 0, 0, 0, 0},
        {901, -30, 0, 0, 0, 0, 0},
        {121, -17, 0, 0, 0, 0, 0},
        {171, 0, 0, 0, 0, 0, 0},
        {221, 0, 0, 0, 0, 0, 0},
        {600, 0, 0, 0, 0, 0, 0},
        {999, 0, 0, 0, 0, 0, 0},
        {5, -1000, -1000, -1000, -1000, -1000, -1000},
        {0x10000 + 999, 0, 0, 0, 0, 0, 0}, // only the low 16 bits count
    };
    for (const Row &r : rows) {
        EXPECT_EQ(calib(r.model, nullptr, 1, -1), r.calibration) << r.model;
        EXPECT_EQ(comp(r.model, nullptr, 0, nullptr, nullptr, 0), r.compensation) << r.model;
        EXPECT_EQ(readFlash(r.model, 'F', 0, a, b), r.read) << r.model;
        EXPECT_EQ(writeFlash(r.model, 'F', 0, a, b, ""), r.write) << r.model;
        EXPECT_EQ(sendTest(r.model, 1, nullptr, 0), r.send) << r.model;
        EXPECT_EQ(readTest(r.model, 1, data, &size), r.readData) << r.model;
    }
    // 602: the flash read is refused, the other four answer 0; its
    // calibration finds no unit on the link.
    EXPECT_EQ(readFlash(602, 'F', 0, a, b), -1000);
    EXPECT_EQ(comp(602, nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(writeFlash(602, 'F', 0, a, b, ""), 0);
    EXPECT_EQ(sendTest(602, 1, nullptr, 0), 0);
    EXPECT_EQ(readTest(602, 1, data, &size), 0);
    EXPECT_NE(calib(602, nullptr, 1, -1), 0);
    dlclose(lib);
}

// QxApi holds the QX31 open; the library's own instance opens it as a
// first open (a shared open count would answer 5, already open), waits
// for a sheet, closes its own, and QxApi's connection still answers.
TEST(DvkServiceLibrary, OwnDriverInstancesBesideQxApi) {
    const std::string scenario = testing::TempDir() + "dvkservice_lib.txt";
    std::ofstream(scenario) << "unit grey\ndocuments 0\n";
    setenv("QX_SIMULATOR", "QX31", 1);
    setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
    QxClockSetVirtual(TRUE);
    // The library's own trace file beside it.
    const std::string traceFolder = Bin() + "/DvkServiceTrace";
    const std::string traceFile = traceFolder + "/DvkServiceTrace.txt";
    std::filesystem::create_directories(traceFolder);
    std::filesystem::remove(traceFile);
    void *api = Lib("libQxApi.so");
    void *svc = Lib("libDvkService.so");
    ASSERT_TRUE(api && svc);
    auto connect = Entry<Connect>(api, "QXConnect");
    auto disconnect = Entry<Disconnect>(api, "QXDisconnect");
    auto status = Entry<Status>(api, "QXPeripheralStatus");
    auto calib = Entry<Calib2>(svc, "DvkScannerCalibration2");
    ASSERT_TRUE(connect && disconnect && status && calib);
    int16_t h = -1;
    ASSERT_EQ(connect(nullptr, nullptr, 31, &h), 0);
    // No sheet in the feeder: the library's engine answers 1.
    EXPECT_EQ(calib(31, nullptr, 0, -1), 1);
    EXPECT_EQ(calib(31, nullptr, 0, -1), 1);
    uint8_t sense = 0xFF, bytes[16] = {};
    EXPECT_EQ(status(h, nullptr, &sense, bytes), 0);
    EXPECT_EQ(disconnect(h, nullptr), 0);
    std::ifstream in(traceFile);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("DvkScannerCalibration2"), std::string::npos);
    EXPECT_NE(trace.find("QX31_OpenDiagnostica"), std::string::npos);
    // QxApi's own lines never go there.
    EXPECT_EQ(trace.find("QXConnect"), std::string::npos);
    std::filesystem::remove_all(traceFolder);
    dlclose(svc);
    dlclose(api);
    unsetenv("QX_SIMULATOR");
    unsetenv("QX_SIMULATOR_SCENARIO");
    QxClockSetVirtual(FALSE);
}

} // namespace
