/*
 * Runs the front end on a simulated unit with a tap between them: writes are recorded and then
 * passed on, and status answers go through the test's filter on the way back. StartUnit selects
 * the scenario before it installs the tap and opens. TearDown undoes the global state, so tests
 * can follow each other in one process.
 */
#include "Qx31FrontSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Qx31Link.h"
#include "Qx31LinkPipes.h"
#include "QxUsb.h"
#include "QxWin.h"

namespace {

bool TapWrite(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err) {
    // Recorded before the write, so a failing one is kept too.
    RecordTapped(data, length);
    return Qx31UsbPipes().write(dev, data, length, written, err);
}

bool TapRead(UsbDevice_Qx31 *dev, Qx31Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    const bool ok = Qx31UsbPipes().read(dev, pipe, buffer, length, got, err);
    if (ok && pipe == kQx31PipeStatus)
        FilterAnswer(buffer, *got);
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

void Qx31Front::StartUnit(const std::string &scenario, bool open) {
    // Static, because the link is handed its address.
    static const Qx31PipeOps tap = MakeTap();
    sim_.Select(TestBinDir(), scenario, "qx31_front");
    Qx31SetPipes(&tap);
    ClearTapped();
    if (open) {
        ASSERT_EQ(QX31_Open(nullptr, nullptr), 0);
    }
    // Discards the traffic of the open.
    ClearTapped();
}

void Qx31Front::TearDown() {
    SetAnswerFilter(nullptr);
    // Opens are counted, so several closes may be needed.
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
