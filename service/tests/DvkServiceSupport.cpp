/*
 * Records each block the QX170 and QX31 drivers write, then passes it on to the real USB pipes, so
 * tests can check what a simulated unit was sent. StartUnit sets up the environment, resets the
 * backend and installs the taps; from then on each write lands as hex text in one shared, locked
 * list. The query functions work on copies of that list, and TearDown closes the units and puts
 * back the default pipes and clock.
 */
#include "DvkServiceSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx31Front.h"
#include "Qx31LinkPipes.h"
#include "QxUsb.h"
#include "QxWin.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_written;

// The text is built before the lock is taken, so writers hold it just for the append. Four bytes
// fit a space, two digits and the terminator.
void Record(const uint8_t *data, uint32_t length) {
    std::string s;
    char b[4];
    for (uint32_t i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_written.push_back(s);
}

// The block is recorded before the write, so one that the unit refuses is in the list too.
bool Tap170(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    Record(data, length);
    return Qx170UsbPipes().write(dev, data, length, err);
}

bool Tap31(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err) {
    Record(data, length);
    return Qx31UsbPipes().write(dev, data, length, written, err);
}

} // namespace

std::vector<std::string> Written() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_written;
}

void ClearWritten() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_written.clear();
}

std::vector<std::string> WrittenStarting(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &s : Written())
        if (s.rfind(prefix, 0) == 0)
            out.push_back(s);
    return out;
}

// Undoes Record's layout: each byte takes three characters, so "24 80" gives 0x24 from offset 0
// and 0x80 from offset 3.
std::vector<uint8_t> HexBytes(const std::string &hex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// A matching header discards what was gathered before, which leaves the last upload. Any block
// that is neither such a header nor 32 bytes long ends the run, so later 32-byte blocks are not
// counted.
Upload Uploaded(uint8_t command) {
    Upload u;
    bool in = false;
    for (const std::string &s : Written()) {
        const std::vector<uint8_t> b = HexBytes(s);
        if (b.size() == 6 && b[0] == command && b[1] == 0x80 && b[2] == 0x03 && b[3] == 0x07) {
            u = Upload{};
            u.header = b;
            in = true;
        } else if (in && b.size() == 32) {
            u.tables.insert(u.tables.end(), b.begin(), b.end());
            ++u.pieces;
        } else {
            in = false;
        }
    }
    return u;
}

void ServiceSim::StartUnit(const char *model, const std::string &scenario) {
    // Static, because the drivers are given a pointer to the table that must outlive this call.
    static const Qx170PipeOps tap170 = [] {
        Qx170PipeOps ops = Qx170UsbPipes();
        ops.write = Tap170;
        return ops;
    }();
    static const Qx31PipeOps tap31 = [] {
        Qx31PipeOps ops = Qx31UsbPipes();
        ops.write = Tap31;
        return ops;
    }();
    const char *bin = std::getenv("QX_BIN_DIR");
    QxUsbSetSimulatorFolder(bin != nullptr ? bin : ".");
    setenv("QX_SIMULATOR", model, 1);
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    path_ = testing::TempDir() + "dvkservice_" + std::to_string(GetCurrentProcessId()) + ".txt";
    // The temporary stream closes at the end of this statement, so the scenario is on disk before
    // the backend is reset.
    std::ofstream(path_) << scenario;
    setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
    QxUsbResetBackend();
    Qx170SetPipes(&tap170);
    Qx31SetPipes(&tap31);
    QxClockSetVirtual(TRUE);
    // The drivers poll the unit with short sleeps; a slower virtual clock
    // gives a busy machine's simulated unit its real time to answer.
    QxClockSetVirtualSpeed(10);
    // Every test's unit is a new one, though its serial is the same.
    Qx31().tablesValid = 0;
    // A test that starts several units sees just the blocks written since its latest start.
    ClearWritten();
}

void ServiceSim::TearDown() {
    while (Qx170().OpenCount.load() > 0)
        QX170_Close(nullptr);
    while (Qx31().openCount.load() > 0)
        QX31_Close(nullptr);
    Qx170SetPipes(nullptr);
    Qx31SetPipes(nullptr);
    QxUsbResetBackend();
    unsetenv("QX_SIMULATOR");
    unsetenv("QX_SIMULATOR_SCENARIO");
    std::remove(path_.c_str());
    QxClockSetVirtualSpeed(100);
    QxClockSetVirtual(FALSE);
}
