#include "Qx31FrontSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Qx31Link.h"
#include "Qx31LinkPipes.h"
#include "QxUsb.h"
#include "QxWin.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_tapped;
std::function<void(uint8_t *, uint32_t)> g_filter;

bool TapWrite(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_tapped.push_back(HexOf(data, length));
    }
    return Qx31UsbPipes().write(dev, data, length, written, err);
}

bool TapRead(UsbDevice_Qx31 *dev, Qx31Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    const bool ok = Qx31UsbPipes().read(dev, pipe, buffer, length, got, err);
    std::function<void(uint8_t *, uint32_t)> filter;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        filter = g_filter;
    }
    if (ok && filter && pipe == kQx31PipeStatus)
        filter(buffer, *got);
    return ok;
}

Qx31PipeOps MakeTap() {
    Qx31PipeOps ops = Qx31UsbPipes();
    ops.write = TapWrite;
    ops.read = TapRead;
    return ops;
}

// The pieces in the front end's slots as the program loaded them, taken
// before the first test; every test's tear-down puts them back.
class LoadedParts : public ::testing::Environment {
public:
    void SetUp() override { parts = Qx31Parts(); }
    Qx31PartsOps parts{};
};
LoadedParts *const g_loaded = static_cast<LoadedParts *>(::testing::AddGlobalTestEnvironment(new LoadedParts));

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

std::vector<std::string> &Tapped() { return g_tapped; }

void ClearTapped() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_tapped.clear();
}

size_t CountTapped(const std::string &hex) {
    std::lock_guard<std::mutex> lock(g_lock);
    size_t n = 0;
    for (const std::string &w : g_tapped)
        n += w == hex;
    return n;
}

void SetAnswerFilter(std::function<void(uint8_t *, uint32_t)> filter) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_filter = std::move(filter);
}

std::string TestBinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

void Qx31Front::StartUnit(const std::string &scenario, bool open) {
    static const Qx31PipeOps tap = MakeTap();
    sim_.Select(TestBinDir(), scenario, "qx31_front");
    Qx31SetPipes(&tap);
    ClearTapped();
    if (open) {
        ASSERT_EQ(QX31_Open(nullptr, nullptr), 0);
    }
    ClearTapped();
}

void Qx31Front::TearDown() {
    SetAnswerFilter(nullptr);
    while (Qx31IsOpen())
        QX31_Close(nullptr);
    if (Qx31().heldByCaller.load())
        Qx31().heldByCaller.store(0);
    Qx31LeaveBusy();
    Qx31SetParts(nullptr);
    Qx31SetParts(&g_loaded->parts);
    Qx31SetPipes(nullptr);
    sim_.Release();
    QxClockSetVirtual(FALSE);
}
