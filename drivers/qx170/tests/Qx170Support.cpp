#include "Qx170Support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "QxUsb.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_tapped;

bool TapWrite(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_tapped.push_back(HexOf(data, length));
    }
    return Qx170UsbPipes().write(dev, data, length, err);
}

std::atomic<void (*)(uint8_t *, uint32_t)> g_filter{nullptr};

bool TapRead(UsbDevice_Qx170 *dev, Qx170Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    const bool ok = Qx170UsbPipes().read(dev, pipe, buffer, length, got, err);
    if (auto f = g_filter.load(); ok && f && pipe == kQx170PipeAnswer)
        f(buffer, *got);
    return ok;
}

Qx170PipeOps MakeTap() {
    Qx170PipeOps ops = Qx170UsbPipes();
    ops.write = TapWrite;
    ops.read = TapRead;
    return ops;
}

} // namespace

std::string HexOf(const uint8_t *data, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

void SetAnswerFilter(void (*filter)(uint8_t *, uint32_t)) { g_filter.store(filter); }

std::vector<std::string> Tapped() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_tapped;
}

void ClearTapped() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_tapped.clear();
}

void ExpectWires(const std::vector<WireCase> &cases) {
    for (const WireCase &c : cases) {
        ClearTapped();
        EXPECT_EQ(c.call(), c.reply) << c.name;
        if (c.wire != nullptr) {
            const std::vector<std::string> t = Tapped();
            EXPECT_EQ(t.empty() ? "" : t.back(), c.wire) << c.name;
        }
    }
}

std::string BinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

void Qx170Sim::StartUnit(const std::string &scenario) {
    static const Qx170PipeOps tap = MakeTap();
    QxUsbSetSimulatorFolder(BinDir().c_str());
    setenv("QX_SIMULATOR", "QX170", 1);
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    unsetenv("QX_SIMULATOR_MANIFEST");
    if (scenario.empty()) {
        unsetenv("QX_SIMULATOR_SCENARIO");
    } else {
        path_ = testing::TempDir() + "qx170_" + std::to_string(GetCurrentProcessId()) + ".txt";
        std::ofstream(path_) << scenario;
        setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
    }
    QxUsbResetBackend();
    Qx170SetPipes(&tap);
    ClearTapped();
}

void Qx170Sim::TearDown() {
    while (Qx170().OpenCount.load() > 0)
        QX170_Close(nullptr);
    Qx170().fUnitReserved.store(0);
    Qx170().fBusy.store(0);
    SetAnswerFilter(nullptr);
    Qx170SetPipes(nullptr);
    QxUsbResetBackend();
    unsetenv("QX_SIMULATOR");
    unsetenv("QX_SIMULATOR_SCENARIO");
    if (!path_.empty())
        std::remove(path_.c_str());
    path_.clear();
    QxClockSetVirtual(FALSE);
    Qx170Limits() = Qx170LinkLimits{};
}

void StartExportsUnit(int documents, const std::string &manifest) {
    std::remove(manifest.c_str());
    setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
    QxUsbSetSimulatorFolder(BinDir().c_str());
    setenv("QX_SIMULATOR", "QX170", 1);
    setenv("QX_SIMULATOR_DOCUMENTS", std::to_string(documents).c_str(), 1);
    unsetenv("QX_SIMULATOR_SCENARIO");
    QxUsbResetBackend();
    QxProcessAttach(BinDir().c_str());
    CaricamentoLibrerie();
}
