// The built library beside libQxApi.so: its calls by name, the model table,
// and its own driver instances.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// One file per process: two builds' suites may run side by side.
std::string ScenarioPath(const char *what) {
    return testing::TempDir() + "dvkservice_" + what + "_" + std::to_string(getpid()) + ".txt";
}

void *Lib(const char *name) {
    void *h = dlopen((Bin() + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

// The library decides on its trace once, at its first call, and may stay
// mapped between tests: the folder is there before any test loads it.
const bool kTraceFolder = [] {
    std::error_code ec;
    std::filesystem::create_directories(Bin() + "/DvkServiceTrace", ec);
    return true;
}();

template <class T>
T Entry(void *lib, const char *name) {
    return reinterpret_cast<T>(dlsym(lib, name));
}

// Virtual time for a test's span.  The drivers wait on the unit's data in
// short slices; a slower virtual clock gives a busy machine's simulated unit
// its real time to stream a plane before a piece counts as stalled.
struct VirtualClock {
    VirtualClock() {
        QxClockSetVirtual(TRUE);
        QxClockSetVirtualSpeed(10);
    }
    ~VirtualClock() {
        QxClockSetVirtualSpeed(100);
        QxClockSetVirtual(FALSE);
    }
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;
};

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
    const std::string scenario = ScenarioPath("lib");
    std::ofstream(scenario) << "unit grey\ndocuments 0\n";
    setenv("QX_SIMULATOR", "QX31", 1);
    setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
    const VirtualClock clock;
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
}

using Push = int (*)(int, int);
using DocHandle = int32_t (*)(int16_t, HWND, int16_t, int16_t, int16_t, char, int16_t, int16_t, int16_t, int16_t,
                              int16_t, int32_t *, int16_t, void *);
using ReadImage = int32_t (*)(int16_t, HWND, int16_t, char, int16_t, int32_t, HANDLE *, HANDLE *, HANDLE *, HANDLE *);
using Compensate = int32_t (*)(int16_t, HWND, int32_t, HANDLE, HANDLE, int32_t);

std::vector<uint16_t> Words(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint16_t> w(1296);
    in.read(reinterpret_cast<char *>(w.data()), 2 * 1296);
    return in.gcount() == 2 * 1296 ? w : std::vector<uint16_t>();
}

// SAMPLDOC 069 fed through QxApi on a simulated QX31 UV unit, its 300-dpi
// ultraviolet image handed to the compensation: QxApi releases the unit,
// the library corrects the unit's high-contrast words, and the unit keeps
// exactly the words computed here from the scanned bands.
TEST(DvkServiceLibrary, UltravioletCompensationOfAScannedSampleDocument) {
    const std::string scenario = ScenarioPath("sampldoc");
    std::ofstream(scenario) << "unit uv\ndocuments 0\n";
    setenv("QX_SIMULATOR", "QX31", 1);
    setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
    const VirtualClock clock;
    // The words go under the current folder: a folder of this test's own,
    // apart from another test program's dumps that CTest runs at once.
    const std::filesystem::path home = std::filesystem::current_path();
    char own[] = "/tmp/dvkservice_lib_XXXXXX";
    ASSERT_NE(mkdtemp(own), nullptr);
    std::filesystem::current_path(own);
    struct Back {
        std::filesystem::path home, own;
        ~Back() {
            std::error_code ec;
            std::filesystem::current_path(home, ec);
            std::filesystem::remove_all(own, ec);
        }
    } back{home, own};
    const std::filesystem::path dumps = std::filesystem::current_path() / "DvkServiceTrace";
    std::filesystem::remove_all(dumps);
    std::filesystem::create_directories(dumps);
    void *api = Lib("libQxApi.so");
    ASSERT_NE(api, nullptr);
    auto connect = Entry<Connect>(api, "QXConnect");
    auto disconnect = Entry<Disconnect>(api, "QXDisconnect");
    auto docHandle = Entry<DocHandle>(api, "QXDocHandle");
    auto readImage = Entry<ReadImage>(api, "QXReadImage");
    auto compensate = Entry<Compensate>(api, "QXCISCompensationEx");
    ASSERT_TRUE(connect && disconnect && docHandle && readImage && compensate);
    int16_t h = -1;
    ASSERT_EQ(connect(nullptr, nullptr, 31, &h), 0);
    void *sim = Lib("libQxSim.so");
    auto push = Entry<Push>(sim, "QxSimPushSampleDocument");
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push(0, 5), -1);
    ASSERT_EQ(push(0, 69), 0);
    ASSERT_EQ(docHandle(h, nullptr, 0, 0, 1, 'X', 42, 0, 1, 'W', 0, nullptr, 0, nullptr), 0);
    HANDLE front = nullptr, rear = nullptr, uv = nullptr, rear2 = nullptr;
    ASSERT_EQ(readImage(h, nullptr, 0, 'X', 0, 0, &front, &rear, &uv, &rear2), 0);
    ASSERT_NE(uv, nullptr);

    // The bands as scanned: row r is sensor pixel r.
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(uv));
    BITMAPINFOHEADER head;
    std::memcpy(&head, p, sizeof head);
    ASSERT_EQ(head.biBitCount, 8);
    ASSERT_EQ(head.biHeight, 1296);
    ASSERT_GE(head.biWidth, 2394);
    const int stride = (head.biWidth + 3) / 4 * 4;
    const uint8_t *px = p + 40 + 1024;
    std::vector<int> bright(1296), dark(1296);
    for (int r = 0; r < 1296; ++r) {
        int b = 0, d = 0;
        for (int c = 2100; c < 2394; ++c)
            b += px[r * stride + c];
        for (int c = 1200; c < 1558; ++c)
            d += px[r * stride + c];
        bright[r] = b / 294;
        dark[r] = d / 358;
        // The levels the document carries, through the unit's shading.
        ASSERT_NEAR(bright[r], 180 + (r * 7) % 40, 1) << r;
        ASSERT_NEAR(dark[r], 20 + r % 7, 1) << r;
    }
    GlobalUnlock(uv);

    ASSERT_EQ(compensate(h, nullptr, 0, uv, nullptr, 0), 0);
    std::vector<uint16_t> before, after, reload;
    for (const auto &e : std::filesystem::directory_iterator(dumps)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ValueAdjustPixelFrontH_before_", 0) == 0)
            before = Words(e.path());
        if (name.rfind("ValueAdjustPixelFrontH_after_", 0) == 0)
            after = Words(e.path());
        if (name.rfind("ValueAdjustPixelFrontH_reload_", 0) == 0)
            reload = Words(e.path());
    }
    std::filesystem::remove_all(dumps);
    ASSERT_EQ(before.size(), 1296u);
    ASSERT_EQ(after.size(), 1296u);
    // Level 250 (no settings file); the record's UV byte (6 in a new unit)
    // rides on the subtractors, which all come down by the largest's excess.
    std::vector<int> hm(1296), hs(1296);
    int top = 127;
    for (int k = 0; k < 1296; ++k) {
        const int m1 = static_cast<int>(64 * static_cast<float>(250.0 / (bright[k] - dark[k])));
        const float g = static_cast<float>((before[k] >> 7) / 64.0);
        hm[k] = static_cast<int>(64 * g * static_cast<float>(m1 / 64.0));
        hs[k] = static_cast<int>(dark[k] / g + 6 + (before[k] & 127));
        top = std::max(top, hs[k] & 255);
    }
    for (int k = 0; k < 1296; ++k)
        ASSERT_EQ(after[k], static_cast<uint16_t>(hm[k] * 128 + ((hs[k] - ((top - 127) & 255)) & 127))) << k;
    EXPECT_EQ(reload, after);
    // QxApi has its unit back.
    uint8_t sense = 0xFF, bytes[16] = {};
    auto status = Entry<Status>(api, "QXPeripheralStatus");
    EXPECT_EQ(status(h, nullptr, &sense, bytes), 0);
    EXPECT_EQ(disconnect(h, nullptr), 0);
    dlclose(sim);
    dlclose(api);
    unsetenv("QX_SIMULATOR");
    unsetenv("QX_SIMULATOR_SCENARIO");
}

using Calibrate = int32_t (*)(int16_t, HWND, int32_t, int32_t);
using PushDoc = int (*)(int, const void *);
using FreeImage = int32_t (*)(HWND, HANDLE *);

// The row means of one 200-dpi grey image for the rows made only of CIS
// pixels 50 to 1286 (output rows 2i and 2i + 1 come from pixels 3i to
// 3i + 2), and how far they lie from their median.
struct Flatness {
    double median = 0;
    double spread = 0;   // largest minus smallest row mean
    double farthest = 0; // largest distance from the median
};

Flatness RowFlatness(HANDLE image) {
    Flatness f;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(image));
    if (p == nullptr)
        return f;
    BITMAPINFOHEADER head;
    std::memcpy(&head, p, sizeof head);
    EXPECT_EQ(head.biBitCount, 8);
    EXPECT_EQ(head.biHeight, 864);
    EXPECT_EQ(head.biXPelsPerMeter, 7874);
    const int stride = (head.biWidth + 3) / 4 * 4;
    const uint8_t *px = p + 40 + 1024;
    std::vector<double> means;
    for (int r = 34; r <= 857 && r < head.biHeight; ++r) {
        long sum = 0;
        for (int c = 0; c < head.biWidth; ++c)
            sum += px[r * stride + c];
        means.push_back(static_cast<double>(sum) / head.biWidth);
    }
    GlobalUnlock(image);
    std::vector<double> sorted = means;
    std::sort(sorted.begin(), sorted.end());
    f.median = sorted[sorted.size() / 2];
    f.spread = sorted.back() - sorted.front();
    for (double m : means)
        f.farthest = std::max(f.farthest, std::abs(m - f.median));
    return f;
}

// A sheet of half the calibration sheet's reflectance on both sides,
// scanned through QxApi at 200 dpi, 256 greys.
std::vector<Flatness> ScanHalfSheet(void *api, void *sim, int16_t h) {
    static std::vector<uint8_t> half(600 * 1296, 128);
    struct Sheet {
        DWORD lines;
        const BYTE *front, *rear, *ultraviolet, *frontColour, *rearColour;
        const char *codeline;
        INT cmc7;
    } sheet{600, half.data(), half.data(), nullptr, nullptr, nullptr, nullptr, 0};
    auto push = Entry<PushDoc>(sim, "QxSimPushDocument");
    auto docHandle = Entry<DocHandle>(api, "QXDocHandle");
    auto readImage = Entry<ReadImage>(api, "QXReadImage");
    auto freeImage = Entry<FreeImage>(api, "QXFreeImage");
    EXPECT_EQ(push(0, &sheet), 0);
    EXPECT_EQ(docHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr), 0);
    HANDLE front = nullptr, rear = nullptr, front2 = nullptr, rear2 = nullptr;
    EXPECT_EQ(readImage(h, nullptr, 0, 'F', 0, 0, &front, &rear2, &front2, &rear2), 0);
    EXPECT_EQ(readImage(h, nullptr, 0, 'B', 0, 0, &front2, &rear, &front2, &rear2), 0);
    if (front == nullptr || rear == nullptr)
        return {};
    std::vector<Flatness> out = {RowFlatness(front), RowFlatness(rear)};
    if (freeImage != nullptr) {
        freeImage(nullptr, &front);
        freeImage(nullptr, &rear);
    }
    return out;
}

// Each simulated kind whose documents go through the sensor that its
// calibration measures: uncalibrated the sensor's spread shows, calibrated
// through QxApi the sheet comes out flat.
TEST(DvkServiceLibrary, CalibratedUnitsScanAUniformSheetFlat) {
    // A UV unit's full calibration runs on the record its short one read;
    // a QX170 calibrates itself (on 5.02 through the swap), a VE by the host.
    struct Case {
        const char *model;
        int16_t code;
        const char *unit;
        std::vector<int32_t> parameters;
        double within;
    } cases[] = {
        {"QX31", 31, "unit grey", {0}, 4},
        {"QX31", 31, "unit uv", {2, 3}, 6},
        {"QX31", 31, "unit colour", {4}, 6},
        {"QX170", 170, "", {0x21}, 4},
        {"QX170", 170, "qx170 firmware=5.02", {0x21}, 4},
        {"QX170", 170, "qx170 product=QX170-VE", {0}, 4},
    };
    const std::string scenario = ScenarioPath("flat");
    setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
    const VirtualClock clock;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.unit);
        // A new unit of that kind: the libraries load anew on the scenario.
        setenv("QX_SIMULATOR", c.model, 1);
        std::ofstream(scenario) << "seed 11\n" << c.unit << "\ndocuments 1\ncis documents\n";
        void *api = Lib("libQxApi.so");
        void *sim = Lib("libQxSim.so");
        ASSERT_TRUE(api && sim);
        auto connect = Entry<Connect>(api, "QXConnect");
        auto disconnect = Entry<Disconnect>(api, "QXDisconnect");
        auto calibrate = Entry<Calibrate>(api, "QXScannerCalibration2");
        ASSERT_TRUE(connect && disconnect && calibrate);
        int16_t h = -1;
        ASSERT_EQ(connect(nullptr, nullptr, c.code, &h), 0);
        const std::vector<Flatness> before = ScanHalfSheet(api, sim, h);
        ASSERT_EQ(before.size(), 2u);
        for (const Flatness &f : before)
            EXPECT_GE(f.spread, 40.0) << "median " << f.median;
        // The cheque left in the feeder is the calibration sheet.
        for (int32_t parameter : c.parameters)
            ASSERT_EQ(calibrate(h, nullptr, parameter, -1), 0) << parameter;
        const std::vector<Flatness> after = ScanHalfSheet(api, sim, h);
        ASSERT_EQ(after.size(), 2u);
        for (const Flatness &f : after) {
            EXPECT_LE(f.farthest, c.within) << "median " << f.median;
            EXPECT_NEAR(f.median, 128.0, 8.0);
        }
        EXPECT_EQ(disconnect(h, nullptr), 0);
        dlclose(sim);
        dlclose(api);
    }
    unsetenv("QX_SIMULATOR");
    unsetenv("QX_SIMULATOR_SCENARIO");
}

} // namespace
