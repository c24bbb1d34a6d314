// QX6xx unit commands and reply mapping.
#include "Qx6xxRoutines.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Qx6xxLink.h"

// ---- reply mapping ---------------------------------------------------------------

namespace {

// True while the last mapped reply was 22. It is shared by all handles, so polling one unit also
// mutes the first busy trace of another.
std::atomic<bool> g_traced22{false};

// The unit's code, the reply it becomes, and the mask bit with which a caller ignores it.
struct MaskedRow {
    uint16_t unit;
    int32_t reply;
    int mask;
};

// Codes that stop the caller unless its mask lets them go.
constexpr MaskedRow kMasked[] = {
    {1, 17, kQx6xxIgnore1}, {2, 22, kQx6xxIgnore2}, {6, 1, kQx6xxIgnore6}, {9, 18, kQx6xxIgnore9}};

int32_t FixedReply(int unit)
{
    switch (unit) {
    case 3: return -7;
    case 4: return -4;
    case 5: return -73;
    case 11: return -9;
    case 16: return -66;
    case 32: return -95;
    case 63: return -363;
    case 96: return -1;
    case 128: return -4;
    case 129: return -3;
    case 131: return -16;
    // A transfer still failing after its repeats is an input/output error,
    // never a success.
    case 133:
    case 137: return -14;
    default: break;
    }
    // Codes 48 to 54 keep their number in the reply: 48 becomes -348, 54 becomes -354. What is not
    // known becomes -2.
    if (unit >= 48 && unit <= 54)
        return -300 - unit;
    return -2;
}

} // namespace

int HandCsuApiErr_Qx6xx(uint16_t unitReply, int mask, int32_t *reply)
{
    // Read as signed, so a code from 0x8000 up turns negative, matches no case and ends as -2.
    const int unit = static_cast<int16_t>(unitReply);
    // The result tells the caller whether to stop (1) or go on (0), and *reply is what the host
    // gets. The two are separate: codes 25 and 41 go on but still leave 13 or 23 in *reply unless
    // masked.
    int result = 1;
    *reply = 0;
    if (unit == 0) {
        result = 0;
    } else if (unit == 25) {
        *reply = (mask & kQx6xxIgnore25) ? 0 : 13;
        result = 0;
    } else if (unit == 41) {
        *reply = (mask & kQx6xxIgnore41) ? 0 : 23;
        result = 0;
    } else {
        bool found = false;
        // With its mask bit set a code counts as success: code 2 gives reply 22 and stop, or with
        // the bit 0 and go on.
        for (const MaskedRow &row : kMasked) {
            if (row.unit != unit)
                continue;
            found = true;
            if (!(mask & row.mask))
                *reply = row.reply;
            else
                result = 0;
        }
        if (!found)
            *reply = FixedReply(unit);
    }
    // Of a run of busy replies only the first is traced.
    if (*reply == 22) {
        // exchange returns the old value, so the first busy reply passes on to the trace and the
        // following ones return here.
        if (g_traced22.exchange(true))
            return result;
    } else {
        // Any other reply ends the run, and the next busy reply is traced again.
        g_traced22.store(false);
    }
    Qx6xxTrace("HandCsuApiErr_Qx6xx -*- CsuErrCode %d - QX_Reply %d", unit, *reply);
    return result;
}

// ---- wrappers ------------------------------------------------------------------------

namespace {

// Runs one exchange on the record of a handle with the final reply rule.
template <class F>
uint16_t OnDevice(uint16_t handle, const char *label, F exchange)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    // A handle without a record is answered here, and nothing is sent.
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    uint32_t winErr = 0;
    uint16_t reply = exchange(dev, &winErr);
    // The reply is passed by address and can be changed there, so it is returned after this call,
    // not before.
    TraceSystemReply_Qx6xx(&reply, winErr, label);
    return reply;
}

// Common path of the read commands in these routines. type selects what the unit sends, p2 to p4
// refine it, and the caller's buffer must hold length bytes.
uint16_t Read(uint16_t handle, const char *label, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3,
              uint32_t p4, uint32_t length, int dataPipe)
{
    return OnDevice(handle, label, [&](UsbDevice_Qx6xx *dev, uint32_t *err) {
        return USBReadData_Qx6xx(dev, buffer, type, p2, p3, p4, 0, 0, length, dataPipe, err);
    });
}

// The last print string, kept so that test_offon_Qx6xx can send it again after a restart. It has
// no closing NUL; g_printLength says how much is valid, and both are accessed under g_printLock.
char g_printString[512];
uint16_t g_printLength = 0;
std::mutex g_printLock;

} // namespace

uint16_t USBQX_SetWindow_Qx6xx(uint16_t handle, const uint8_t *payload, uint16_t length, int busyWait)
{
    return OnDevice(handle, "USBQX_SetWindow - USBSetWindow_Qx6xx", [&](UsbDevice_Qx6xx *dev, uint32_t *err) {
        return USBSetWindow_Qx6xx(dev, payload, length, busyWait, err);
    });
}

uint16_t USBQX_Diagnostica_Qx6xx(uint16_t handle, const uint8_t *payload, uint16_t length, int busyWait)
{
    return OnDevice(handle, "USBQX_Diagnostica - USBSendCmd2_Qx6xx", [&](UsbDevice_Qx6xx *dev, uint32_t *err) {
        return USBSendCmd2_Qx6xx(dev, payload, length, busyWait, err);
    });
}

// Sends with USBSendCmd_Qx6xx. The last argument is ignored and just gives the function the same
// parameters as the other senders.
uint16_t USB_SendCmdNoAnswer_Qx640(uint16_t handle, const uint8_t *payload, uint16_t length, int)
{
    return OnDevice(handle, "USB_SendCmdNoAnswer - USBSendCmd_Qx6xx", [&](UsbDevice_Qx6xx *dev, uint32_t *err) {
        return USBSendCmd_Qx6xx(dev, payload, length, err);
    });
}

uint16_t USBQX_Reset_Qx6xx(uint16_t handle, uint8_t type)
{
    // The low four bits of type are sent, the rest is cut off.
    const uint8_t payload[5] = {0x01, static_cast<uint8_t>(type & 0x0F), 0, 0, 0};
    return USBQX_SetWindow_Qx6xx(handle, payload, sizeof payload, 1);
}

uint16_t USBQX_SetCfg_Qx6xx(uint16_t handle, const uint8_t *config)
{
    // Four bytes are read from config, whatever the caller means to set.
    const uint8_t payload[6] = {0x20, 0x01, config[0], config[1], config[2], config[3]};
    return USBQX_Diagnostica_Qx6xx(handle, payload, sizeof payload, 1);
}

uint16_t USBQX_TestUnit_Qx6xx(uint16_t handle)
{
    return OnDevice(handle, "USBQX_TestUnit - USBTestUnit_Qx6xx", [&](UsbDevice_Qx6xx *dev, uint32_t *err) {
        uint8_t sense = 0;
        // Taken once before the loop, so the limit covers all repeats together.
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            // Asked at least once. Busy is reply 2 without a system error; any other outcome ends
            // the wait at once.
            uint16_t reply = USBTestUnit_Qx6xx(dev, &sense, nullptr, nullptr, nullptr, nullptr, err);
            // A unit busy past the limit is reported busy, never waited on for ever.
            if (reply != 2 || *err != 0 || GetTickCount64() - start >= kQx6xxBusyLimitMs)
                return reply;
            Sleep(kQx6xxBusyPauseMs);
        }
    });
}

uint16_t USBQX_CodeRead_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return Read(handle, "USBQX_CodeRead - USBReadData_Qx6xx", buffer, 1, 0, 0, 0, length, 0);
}

uint16_t USBQX_BadgeRead_Qx6xx(uint16_t handle, uint8_t *buffer)
{
    // The same request as USBQX_CodeRead_Qx6xx with a fixed length, so the buffer must have 256
    // bytes.
    return Read(handle, "USBQX_BadgeRead - USBReadData_Qx6xx", buffer, 1, 0, 0, 0, 256, 0);
}

uint16_t USBQX_FilmRead_Qx6xx(uint16_t handle, uint8_t *buffer, int kind, int, int firstPiece, int endOfSide,
                              uint32_t bank, uint32_t length)
{
    uint8_t p2 = 0;
    uint8_t p3 = 0;
    // p2 selects the plane (0, 1, 2, 4 or 8) and bit 0x02 of p3 the rear. 'H' gives p2 = 2, p3 =
    // 0; its rear counterpart 'D' gives p2 = 2, p3 = 2.
    switch (kind) {
    case 'F': p2 = 0; break;
    case 'B': p2 = 0; p3 = 0x02; break;
    case 'I': p2 = 1; break;
    case 'E': p2 = 1; p3 = 0x02; break;
    case 'H': p2 = 2; break;
    case 'D': p2 = 2; p3 = 0x02; break;
    case 'G': p2 = 4; break;
    case 'C': p2 = 4; p3 = 0x02; break;
    case 1: p2 = 8; break;
    case 2: p2 = 8; p3 = 0x02; break;
    default:
        // Other kinds carry the two bytes themselves, p2 in the lowest and p3 in the highest:
        // 0x02000004 gives the same as 'C'.
        p2 = static_cast<uint8_t>(kind);
        p3 = static_cast<uint8_t>(static_cast<uint32_t>(kind) >> 24);
        break;
    }
    // Bit 0x01 marks a continuation and bit 0x10 the end of a side. ReadImage_Qx6xx uses both for
    // its closing read.
    if (firstPiece == 0)
        p3 |= 0x01;
    if (endOfSide != 0)
        p3 |= 0x10;
    return Read(handle, "USBQX_FilmRead - USBReadData_Qx6xx", buffer, 0, p2, p3, bank, length, 1);
}

uint16_t USBQX_InvalStr_Qx6xx(uint16_t handle, const char *text, uint32_t count)
{
    // 512 bytes less the command byte and a closing NUL. Longer text is cut without an error.
    constexpr uint32_t kMaxText = 510;
    if (count > kMaxText)
        count = kMaxText;
    // A CR stands in front for the moment, so that the loop treats the first character as a font
    // code like those after later CRs. The command byte replaces it afterwards.
    uint8_t payload[512] = {0x0D};
    std::memcpy(payload + 1, text, count);
    // The character after each CR (the first included) is a font code.
    for (uint32_t i = 1; i <= count && payload[i] != 0; ++i) {
        if (payload[i - 1] != 0x0D)
            continue;
        switch (payload[i]) {
        case ' ': payload[i] = 'U'; break;
        case 'A': payload[i] = '2'; break;
        case 'B': payload[i] = '1'; break;
        case 'D': payload[i] = '3'; break;
        case 'N': payload[i] = '0'; break;
        default: break;
        }
    }
    payload[0] = 0x02;
    uint32_t length = 1 + count;
    // A NUL is added unless the text brings one as its last character: "Nab" is sent as 0x02, '0',
    // 'a', 'b', 0, five bytes.
    if (count == 0 || payload[count] != 0)
        payload[length++] = 0;
    return USBQX_SetWindow_Qx6xx(handle, payload, static_cast<uint16_t>(length), 0);
}

uint16_t USBQX_SortAndPrint_Qx6xx(uint16_t handle, int16_t pocket, const char *text, uint32_t count, uint8_t font)
{
    // 200 bytes less the four in front of the text and a closing NUL.
    constexpr uint32_t kMaxText = 195;
    if (count > kMaxText)
        count = kMaxText;
    uint8_t payload[200] = {0x02, 0x80};
    // Pockets are reduced to two values: 0 and 1 give 0, anything above gives 1.
    payload[2] = pocket > 1 ? 1 : 0;
    // Differs from USBQX_InvalStr_Qx6xx: the font is a byte of its own, and codes not listed, 'D'
    // among them, become 0.
    switch (font) {
    case ' ': payload[3] = 'U'; break;
    case 'A': payload[3] = '2'; break;
    case 'B': payload[3] = '1'; break;
    case 'N': payload[3] = '0'; break;
    default: payload[3] = 0; break;
    }
    // With count 0 the text is not touched and may be null.
    if (count != 0)
        std::memcpy(payload + 4, text, count);
    uint32_t length = 4 + count;
    if (count == 0 || payload[3 + count] != 0)
        payload[length++] = 0;
    return USBQX_SetWindow_Qx6xx(handle, payload, static_cast<uint16_t>(length), 0);
}

void Qx6xxStorePrintString(const char *text, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_printLock);
    // Cut to the size of the store. A count of 0 leaves nothing to send again after a restart.
    count = std::min<uint32_t>(count, sizeof g_printString);
    std::memcpy(g_printString, text, count);
    g_printLength = static_cast<uint16_t>(count);
}

// ---- composed commands ---------------------------------------------------------------------

void Qx6xxDocPayload(uint8_t payload[8], int16_t frontStamp, int16_t backStamp, int16_t validate, int16_t codeline,
                     int imageFlag, int16_t scanMode, char side, int16_t beep, int16_t feeder, int16_t sorter,
                     int16_t docType)
{
    // The options are collected in one 32-bit word. Each group has bits of its own, so adding
    // works like setting them; a new option must not share bits with another group.
    uint32_t w = 0;
    // The sense is reversed here and for the feeder: the bit is set when the argument is 0.
    if (beep == 0)
        w += 0x4;
    if (frontStamp != 0)
        w += 0x100;
    if (backStamp != 0)
        w += 0x200;
    // Value 5 means both: it sets 0x400 as 1 does and 0x800 as 4 does.
    if (validate == 1 || validate == 5)
        w += 0x400;
    if (validate == 4 || validate == 5)
        w += 0x800;
    if (feeder == 0)
        w += 0x2000;
    uint8_t codelineByte = 0;
    switch (codeline) {
    case 6: w += 0x100000; break;
    case 1: w += 0x200000; break;
    case 15:
    case 16: w += 0x200000; codelineByte = 1; break;
    case 7:
    case 14: w += 0x300000; break;
    case 321: case 322: case 323: case 325: case 326: case 344:
        w += 0x80000;
        // The low byte of the number goes along: 321 gives 65. 833 gives 65 as well, and the unit
        // can tell the two by the extra 0x200000 in the word.
        codelineByte = static_cast<uint8_t>(codeline);
        break;
    case 277: case 833: case 834: case 835: case 837: case 838: case 856:
        w += 0x280000;
        codelineByte = static_cast<uint8_t>(codeline);
        break;
    default: break;
    }
    switch (sorter) {
    case 0: w += 0xC000; break;
    case 7: w += 0x8000; break;
    case 3: w += 0x1000; break;
    case 2: w += 0x4000; break;
    default: break;
    }
    if (imageFlag && side == 'F')
        w += 0x10000;
    // The rear value contains the front's bit 0x10000, so the tests must stay exclusive or it
    // would be added twice.
    if (imageFlag && (side == 'B' || side == 'X'))
        w += 0x30000;
    // Several modes share a value: 8, 10, 12 and 14 all give 0xA0. A mode not listed adds nothing.
    switch (scanMode) {
    case 2: w += 0x20; break;
    case 3: w += 0x60; break;
    case 4: w += 0x40; break;
    case 5: w += 0x80; break;
    case 8: case 10: case 12: case 14: w += 0xA0; break;
    case 9: case 11: case 13: case 15: w += 0xC0; break;
    case 20: w += 0x1000000; break;
    case 21: w += 0x2000000; break;
    case 22: w += 0x3000000; break;
    case 40: w += 0x6000000; break;
    case 41: w += 0x4000000; break;
    case 42: w += 0x5000000; break;
    case 44: w += 0x9000000; break;
    case 45: w += 0x7000000; break;
    case 46: w += 0x8000000; break;
    default: break;
    }
    if (docType == 3)
        w += 0x40000;
    // Lowest byte first. Front image in mode 2 with beep, feeder 0 and sorter 2 adds up to 0x16024
    // when beep is 0, and is sent as 24 60 01 00.
    for (int i = 0; i < 4; ++i)
        payload[i] = static_cast<uint8_t>(w >> (8 * i));
    payload[4] = codelineByte;
    payload[5] = payload[6] = payload[7] = 0;
}

int32_t DocHandle_Qx6xx(uint16_t handle, int16_t frontStamp, int16_t backStamp, int16_t validate, int16_t codeline,
                        int imageFlag, int16_t scanMode, char side, int16_t beep, int16_t feeder, int16_t sorter,
                        int16_t docType)
{
    uint8_t payload[8];
    Qx6xxDocPayload(payload, frontStamp, backStamp, validate, codeline, imageFlag, scanMode, side, beep, feeder,
                    sorter, docType);
    int32_t reply = 0;
    // A busy unit has taken the document command.
    HandCsuApiErr_Qx6xx(USBQX_SetWindow_Qx6xx(handle, payload, sizeof payload, 0), 33, &reply);
    return reply;
}

int32_t SendBeep_Qx6xx(uint16_t handle, uint16_t count, uint16_t time1, uint16_t time2)
{
    // count is cut to one byte; the times go as 16 bits, low byte first, so 500 is F4 01.
    const uint8_t payload[7] = {0x03,
                                0x01,
                                static_cast<uint8_t>(count),
                                static_cast<uint8_t>(time1),
                                static_cast<uint8_t>(time1 >> 8),
                                static_cast<uint8_t>(time2),
                                static_cast<uint8_t>(time2 >> 8)};
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USB_SendCmdNoAnswer_Qx640(handle, payload, sizeof payload, 0), 0, &reply);
    return reply;
}

int32_t SendLED_Qx6xx(uint16_t handle, uint16_t mode, uint16_t value1, uint16_t value2)
{
    int32_t reply = 0;
    // 0xFFFF in both values chooses another command, which carries all 16 bits of mode. The usual
    // one below sends just its low byte, with the two values.
    if (value1 == 0xFFFF && value2 == 0xFFFF) {
        const uint8_t payload[6] = {0x20, 0x10, static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8), 0, 0};
        HandCsuApiErr_Qx6xx(USBQX_Diagnostica_Qx6xx(handle, payload, sizeof payload, 1), 0, &reply);
        return reply;
    }
    const uint8_t payload[7] = {0x03,
                                0x02,
                                static_cast<uint8_t>(mode),
                                static_cast<uint8_t>(value1),
                                static_cast<uint8_t>(value1 >> 8),
                                static_cast<uint8_t>(value2),
                                static_cast<uint8_t>(value2 >> 8)};
    HandCsuApiErr_Qx6xx(USB_SendCmdNoAnswer_Qx640(handle, payload, sizeof payload, 0), 0, &reply);
    return reply;
}

int32_t SendEnvelopeCommand_Qx6xx(uint16_t handle, uint8_t state)
{
    const uint8_t payload[5] = {0x10, 0x10, state, 0, 0};
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_SetWindow_Qx6xx(handle, payload, sizeof payload, 0), 3, &reply);
    return reply;
}

int32_t SendSorterCriteria_Qx6xx(uint16_t handle, const uint8_t criteria[5][24])
{
    // Two command bytes and five records of 24 bytes make 122; the last five bytes stay zero.
    uint8_t payload[127] = {0x10, 0x08};
    for (int k = 0; k < 5; ++k) {
        uint8_t *out = payload + 2 + 24 * k;
        std::memcpy(out, criteria[k], 24);
        // The two texts go up to their NUL and are padded with NULs.
        for (int field : {3, 13}) {
            // A text may fill all ten bytes without a NUL; then n is 10 and nothing is cleared.
            // With "AB" the eight bytes after it are, so what lay behind the NUL is not sent.
            const size_t n = strnlen(reinterpret_cast<const char *>(criteria[k] + field), 10);
            std::memset(out + field + n, 0, 10 - n);
        }
    }
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_SetWindow_Qx6xx(handle, payload, sizeof payload, 1), 3, &reply);
    return reply;
}

namespace {

struct HolePoint {
    int x;
    int y;
};

// Envelope-window templates in millimetres: x from the left edge, y from
// the bottom row.
const std::vector<std::vector<HolePoint>> &HoleTemplates()
{
    static const std::vector<std::vector<HolePoint>> sets = {
        {{113, 50}},
        {{69, 28}, {69, 78}, {149, 28}, {149, 78}},
        {{69, 23}, {69, 73}, {149, 23}, {149, 73}},
        {{43, 30}, {88, 30}, {132, 30}, {175, 30}},
    };
    return sets;
}

} // namespace

int32_t CheckHole_Qx6xx(HANDLE image)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    if (h == nullptr || h->biBitCount != 8)
        return 0;
    Qx6xxTrace("CheckHole_Qx6xx( 256 ) -*- inizio");
    // The resolution is recognised by these exact values of pixels per metre; a slightly different
    // rounding in the header counts as unknown.
    const int dpi = h->biXPelsPerMeter == 3937 ? 100 : h->biXPelsPerMeter == 7874 ? 200
                    : h->biXPelsPerMeter == 11811 ? 300 : 0;
    // No rule for other resolutions: no window is seen on them.
    if (dpi == 0)
        return 18;
    const int width = h->biWidth;
    const int height = h->biHeight;
    // Rows are padded to four bytes: 850 pixels take 852.
    const size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    const uint8_t *px = static_cast<const uint8_t *>(image) + sizeof(BITMAPINFOHEADER) + 1024;
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]; };
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
    constexpr int kDark = 68;
    int32_t result = 18;
    for (const auto &set : HoleTemplates()) {
        if (result != 18)
            break;
        for (const HolePoint &p : set) {
            // Millimetres to pixels, cut to whole numbers: at 200 dpi, 69 mm is 543 and 28 mm is
            // 220.
            const int x = static_cast<int>(p.x * dpi / 25.4);
            const int y = static_cast<int>(p.y * dpi / 25.4);
            // Points outside the image are skipped, as is any part of the
            // square outside it.
            if (!inside(x, y) || at(x, y) >= kDark)
                continue;
            result = 0;
            // A square of 14 by 14 pixels around the point, from -7 to +6. Its size is in pixels,
            // so at 100 dpi it covers twice the distance it does at 200.
            for (int yy = y - 7; yy <= y + 6 && result == 0; ++yy)
                for (int xx = x - 7; xx <= x + 6; ++xx)
                    if (inside(xx, yy) && at(xx, yy) > kDark) {
                        result = 18;
                        break;
                    }
        }
    }
    return result;
}

int32_t ReadBadgeTracks_Qx6xx(uint16_t handle, int selection, int16_t *length, char *text)
{
    // Selections other than 0x80 and 0x40 ask for both bits.
    const uint8_t track = selection == 0x80 ? 0x80 : selection == 0x40 ? 0x40 : 0xC0;
    const uint8_t payload[4] = {0x00, 0x00, track, 0x00};
    int32_t reply = 0;
    if (HandCsuApiErr_Qx6xx(USBQX_SetWindow_Qx6xx(handle, payload, sizeof payload, 1), 3, &reply))
        return reply;
    uint16_t count = 0;
    if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(handle, nullptr, nullptr, &count, nullptr, nullptr), 3, &reply))
        return reply;
    int32_t result = 0;
    if (count == 0) {
        *length = 0;
    } else {
        // One byte more than is read, and zeroed, so the text ends in a NUL even if the unit fills
        // all 256.
        uint8_t buffer[257] = {};
        if (HandCsuApiErr_Qx6xx(USBQX_BadgeRead_Qx6xx(handle, buffer), 3, &reply))
            return reply;
        const int16_t n = static_cast<int16_t>(strnlen(reinterpret_cast<char *>(buffer), 256));
        // *length comes in as the room in text, NUL included, and goes out as the number of
        // characters. With room for 40, a text of 39 fits; one of 40 gives result 2, with the
        // first 40 copied, no NUL and *length unchanged.
        if (n < *length) {
            std::memcpy(text, buffer, static_cast<size_t>(n));
            text[n] = 0;
            *length = n;
        } else {
            // A negative length would become a huge size in memcpy, so it counts as 0.
            std::memcpy(text, buffer, static_cast<size_t>(std::max<int16_t>(*length, 0)));
            result = 2;
        }
    }
    // Reached when the earlier steps went through, even with text cut short. If the reset fails,
    // its reply replaces the result 2.
    if (HandCsuApiErr_Qx6xx(USBQX_Reset_Qx6xx(handle, 0), 3, &reply))
        return reply;
    return result;
}

namespace {

// Whether a piece is the last of its side, so that the unit lets it go.
bool LastOfSide(char side, int kind, int16_t scanMode)
{
    if (side == 'N')
        return true;
    const bool rear = side == 'X' || side == 'B';
    switch (scanMode) {
    // In these modes the piece with p2 = 1 closes the side: 'E' for the rear, 'I' for the front.
    case 8: case 9: case 10: case 11: case 22: case 23:
        return (rear && kind == 'E') || (side == 'F' && kind == 'I');
    case 40: case 41: case 42:
        return (rear && kind == 'B') || (side == 'F' && kind == 1);
    case 44: case 45: case 46:
        return (rear && kind == 'E') || (side == 'F' && kind == 1);
    default:
        // Elsewhere a side has one piece named like itself, and side 'X' ends with 'B'.
        return (side == 'X' && kind == 'B') || side == kind;
    }
}

} // namespace

int32_t ReadImage_Qx6xx(uint16_t handle, char side, int kind, int16_t scanMode, uint32_t length, uint32_t bank,
                        uint8_t *buffer)
{
    Qx6xxTrace("ReadImage_Qx6xx() -*- ImageLen %ld", static_cast<long>(length));
    int32_t reply = 0;
    // After a good read the closing read points just behind the piece and is marked as a
    // continuation. If the read failed, it starts again at the buffer as a first piece.
    uint32_t closingOffset = length;
    int closingFlag = 0;
    if (HandCsuApiErr_Qx6xx(USBQX_FilmRead_Qx6xx(handle, buffer, kind, 0, 1, 0, bank, length), 97, &reply)) {
        closingOffset = 0;
        closingFlag = 1;
    }
    int32_t status = 0;
    const ULONGLONG start = GetTickCount64();
    // Asks until the unit is no longer busy or the limit is reached. The pause sits in the
    // condition, so it is made when another round follows and not after the last answer.
    do {
        HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(handle, nullptr, nullptr, nullptr, nullptr, nullptr), 65, &status);
    } while (status == 22 && GetTickCount64() - start < kQx6xxBusyLimitMs && (Sleep(kQx6xxBusyPauseMs), true));
    // A read of zero bytes with the end flag. It is sent after a failed transfer too, and its own
    // reply is not used.
    if (LastOfSide(side, kind, scanMode))
        USBQX_FilmRead_Qx6xx(handle, buffer + closingOffset, kind, 0, closingFlag, 1, 0, 0);
    Qx6xxTrace("ReadImage_Qx6xx() -*- end");
    // A failed transfer is not hidden behind a good status.
    return reply != 0 && status == 0 ? reply : status;
}

int test_offon_Qx6xx(uint16_t handle, uint8_t *statusByte0, int32_t *reply)
{
    uint8_t status[4] = {};
    // The result is that of HandCsuApiErr_Qx6xx: 1 to stop with the reason in *reply, 0 to go on.
    // If the status cannot be read, *statusByte0 keeps its old value.
    if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(handle, nullptr, status, nullptr, nullptr, nullptr), 5, reply))
        return 1;
    *statusByte0 = status[0];
    if (status[0] & 0x80) {
        // The unit restarted: it lost its settings and print string.
        if (HandCsuApiErr_Qx6xx(USBQX_Reset_Qx6xx(handle, 0), 1, reply))
            return 1;
        char text[512];
        uint16_t n;
        {
            // The string is copied under the lock and sent after it is released, so
            // Qx6xxStorePrintString does not wait for the USB exchange.
            std::lock_guard<std::mutex> lock(g_printLock);
            n = g_printLength;
            std::memcpy(text, g_printString, n);
        }
        if (n != 0 && HandCsuApiErr_Qx6xx(USBQX_InvalStr_Qx6xx(handle, text, n), 1, reply))
            return 1;
    }
    return 0;
}

int32_t test_peripheral_Qx6xx(uint16_t handle, uint8_t *status, uint16_t *codelineLength, uint32_t *lengthA,
                              uint32_t *lengthB)
{
    int32_t reply = 0;
    // The out pointers go straight to the status request, and the stop result is dropped: the
    // caller judges by the reply alone.
    HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(handle, nullptr, status, codelineLength, lengthA, lengthB), 1, &reply);
    return reply;
}

// ---- service reads -----------------------------------------------------------------------

uint16_t USBQX_DumpMemory_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t address, uint32_t length,
                                uint8_t selector)
{
    // The reads from here on differ in the request type and in which arguments they pass on. They
    // return the unit's own code, which still has to go through HandCsuApiErr_Qx6xx.
    return Read(handle, "USBQX_DumpMemory - USBReadData_Qx6xx", buffer, 242, selector, 0, address, length, 0);
}

uint16_t USBQX_ReadCMC7Signal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return Read(handle, "USBQX_ReadCMC7Signal - USBReadData_Qx6xx", buffer, 246, 0, 0, 0, length, 0);
}

uint16_t USBQX_ReadE13BSignal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length, int dataPipe,
                                    uint8_t selector)
{
    return Read(handle, "USBQX_ReadE13BSignal - USBReadData_Qx6xx", buffer, 241, selector, 0, 0, length, dataPipe);
}

uint16_t USB_ReadE13BTrimmer_Qx6xx(uint16_t handle, uint8_t selector, uint8_t *buffer, uint32_t length)
{
    return Read(handle, "USB_ReadE13BTrimmer - USBReadData_Qx6xx", buffer, 244, selector, 0, 0, length, 0);
}

uint16_t USB_ReadImageValue_Qx6xx(uint16_t handle, uint8_t *buffer)
{
    // Two bytes are read, so the buffer needs no more.
    return Read(handle, "USB_ReadImageValue - USBReadData_Qx6xx", buffer, 247, 0, 0, 0, 2, 0);
}

uint16_t USB_ReadMICRData_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    // The same request as USB_ReadE13BTrimmer_Qx6xx with selector 0.
    return Read(handle, "USB_ReadMICRData - USBReadData_Qx6xx", buffer, 244, 0, 0, 0, length, 0);
}

uint16_t USB_ReadPWM_Qx6xx(uint16_t handle, uint8_t p2, uint32_t p4, uint32_t length, uint8_t *buffer)
{
    return Read(handle, "USB_ReadPWM - USBReadData_Qx6xx", buffer, 253, p2, 0, p4, length, 0);
}

uint16_t USB_ReadPhoto_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return Read(handle, "USB_ReadPhoto - USBReadData_Qx6xx", buffer, 250, 0, 0, 0, length, 0);
}

uint16_t USB_ReadScannerData_Qx6xx(uint16_t handle, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length,
                                   uint8_t *buffer)
{
    return Read(handle, "USB_ReadScannerData - USBReadData_Qx6xx", buffer, 252, p2, p3, p4, length, 0);
}

uint16_t USB_ReadTimeSampleMICR_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return Read(handle, "USB_ReadTimeSampleMICR - USBReadData_Qx6xx", buffer, 243, 0, 0, 0, length, 0);
}

int32_t LoadCMC7signal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    int32_t reply = 0;
    // Unlike the reads around it, this one returns the mapped reply, ready for the host.
    HandCsuApiErr_Qx6xx(USBQX_ReadCMC7Signal_Qx6xx(handle, buffer, length), 1, &reply);
    return reply;
}

uint16_t USBQX_ReadImageOCR_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length, int dataPipe)
{
    // The caller chooses the pipe here, as in USBQX_ReadE13BSignal_Qx6xx; the other service reads
    // pass 0.
    return Read(handle, "USBQX_ReadImageOCR - USBReadData_Qx6xx", buffer, 251, 0, 0, 0, length, dataPipe);
}
