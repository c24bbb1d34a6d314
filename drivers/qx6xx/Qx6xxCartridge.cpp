// QX640 / QX650 ink cartridge: the drops each endorsed document takes, and
// the warning once the cartridge has fired as many as it holds.  Single
// documents and runs count through the same step.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "DrvMetrix.h"
#include "Qx6xxFront.h"
#include "Qx6xxRoutines.h"
#include "QxWin.h"
#include "services/QxReplyTables.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

constexpr char kCaption[] = "QX UNIT message";
constexpr char kReplaceText[] = "WARNING !!!\n\nPlease Replace Cartridge !\n\nHave you done ?";
constexpr char kResetText[] = "Confirm the reset of the printer counter ?";
constexpr UINT kBoxStyle = MB_YESNO | MB_ICONINFORMATION;
// Reset type that clears the unit's printer drop counter.
constexpr uint8_t kResetInkCounter = 51;

} // namespace

bool Qx6xxWentThrough(int32_t reply, bool run)
{
    return reply == 0 || reply == 13 || reply == 5 || reply == 6 || reply == 7 || (run && reply == 20);
}

int32_t Qx6xxCartridgeStep(HWND owner, int32_t reply, bool run)
{
    Qx6xxState &s = Qx6xx();
    const uint64_t sum = uint64_t{s.inkDropsUsed.load()} + s.inkDropsPerDoc.load();
    const auto used = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    s.inkDropsUsed.store(used);
    if (run) {
        char count[16];
        std::snprintf(count, sizeof count, "%u", used);
        DrvMetrixWriteLog(4, 6, 0, 0, "", count, 0, 0);
    }
    const int32_t mode = ReadIniCheckCartridge();
    if (!Qx6xxWentThrough(reply, run) || int64_t{used} < int64_t{QxCartridge().thresholdInkDrops})
        return reply;
    if (mode == 1)
        return kQx6xxCartridgeWarning;
    if (mode != 2)
        return reply;
    // Unattended, the questions are answered no and the counter stays.
    if (MessageBoxA(owner, kReplaceText, kCaption, kBoxStyle) != IDYES ||
        MessageBoxA(owner, kResetText, kCaption, kBoxStyle) != IDYES)
        return reply;
    const uint16_t unit = USBQX_Reset_Qx6xx(s.deviceIndex, kResetInkCounter);
    TraceText("Qx6xx cartridge - USBQX_Reset_Qx6xx( %d ) - CsuErrCode = %d", kResetInkCounter, unit);
    s.inkDropsUsed.store(0);
    return reply;
}

int32_t Qx6xxSetCartridgeCounters(uint32_t inkDrops, uint32_t dropsPerDocument)
{
    Qx6xxState &s = Qx6xx();
    s.inkDropsUsed.store(inkDrops);
    s.inkDropsPerDoc.store(dropsPerDocument);
    return 0;
}
