/*
 * Puts a recording layer between the QX170 driver and its USB pipes, and starts and clears the
 * simulated unit for tests. Writes are recorded before they go out and answer reads are filtered
 * after they come in, so ExpectWires can compare a call's last command with the expected text.
 * StartUnit selects the simulator before it installs the tap, and TearDown takes both away again.
 */
#include "Qx170Support.h"

#include <cstdio>
#include <cstdlib>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "QxUsb.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

bool TapWrite(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    RecordTapped(data, length);
    return Qx170UsbPipes().write(dev, data, length, err);
}

bool TapRead(UsbDevice_Qx170 *dev, Qx170Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    const bool ok = Qx170UsbPipes().read(dev, pipe, buffer, length, got, err);
    if (ok && pipe == kQx170PipeAnswer)
        FilterAnswer(buffer, *got);
    return ok;
}

Qx170PipeOps MakeTap() {
    Qx170PipeOps ops = Qx170UsbPipes();
    ops.write = TapWrite;
    ops.read = TapRead;
    return ops;
}

} // namespace

void ExpectWires(const std::vector<WireCase> &cases) {
    for (const WireCase &c : cases) {
        ClearTapped();
        EXPECT_EQ(c.call(), c.reply) << c.name;
        if (c.wire != nullptr) {
            // back() on an empty vector is undefined, so a call that wrote nothing is compared as
            // empty text.
            const std::vector<std::string> t = Tapped();
            EXPECT_EQ(t.empty() ? "" : t.back(), c.wire) << c.name;
        }
    }
}

void Qx170Sim::StartUnit(const std::string &scenario) {
    // Static because the driver is handed the table's address and uses it after this function has
    // returned.
    static const Qx170PipeOps tap = MakeTap();
    unsetenv("QX_SIMULATOR_MANIFEST");
    sim_.Select(BinDir(), "QX170", scenario, "qx170_");
    Qx170SetPipes(&tap);
    ClearTapped();
}

void Qx170Sim::TearDown() {
    // Closing repeats until the open count is zero, while the tap and the simulator are still in
    // place.
    while (Qx170().OpenCount.load() > 0)
        QX170_Close(nullptr);
    Qx170().fUnitReserved.store(0);
    Qx170().fBusy.store(0);
    SetAnswerFilter(nullptr);
    Qx170SetPipes(nullptr);
    sim_.Release();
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
