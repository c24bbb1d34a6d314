// QX640 / QX650 service and diagnostic operations: lamp and UV PWM,
// transport speed, AD value, electromagnet, scanner data, MICR data and
// signals, photo-sensor and image values, unit message, serial number,
// builder setting, memory dump and history counters.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxService.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Reply of the reads that older firmware does not have.
constexpr int32_t kQx6xxNotInFirmware = 19;
// Given for a null buffer or an unusable length, before the unit is asked for anything.
constexpr int32_t kBadArgument = -9;

// Guards g_builder; the setter and both readers take it for the length of one copy.
std::mutex g_builderLock;
// Stays all zero until BuilderSetting_Qx6xx is called.
uint8_t g_builder[kQx6xxBuilderBytes] = {};

// Versions compare as the firmware text read as a float, as the open does.
bool FirmwareAtLeast(float version)
{
    // atof stops at the first character that is not part of a number, and text without one gives
    // 0, which counts as oldest. The narrowing to float is needed: 5.21f is slightly above the
    // double 5.21, so an unnarrowed "5.21" would fail its own limit.
    return static_cast<float>(std::atof(Qx6xx().productId)) >= version;
}

// Turns a link reply into the driver's reply, which comes back through the pointer; the mapper's
// own return value is not needed here.
int32_t Mapped(uint16_t unit)
{
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(unit, 1, &reply);
    return reply;
}

uint16_t Handle()
{
    return Qx6xx().deviceIndex;
}

// Sends the braced bytes as one window command. The list's storage lives until the end of the
// calling expression, which covers the transfer.
int32_t Window(std::initializer_list<uint8_t> payload)
{
    return Mapped(USBQX_SetWindow_Qx6xx(Handle(), payload.begin(), static_cast<uint16_t>(payload.size()), 1));
}

int32_t Diagnostic(std::initializer_list<uint8_t> payload)
{
    return Mapped(USBQX_Diagnostica_Qx6xx(Handle(), payload.begin(), static_cast<uint16_t>(payload.size()), 1));
}

// The front-end frame: busy, the argument check, the open test (its reply
// differs between operations), the work, the exit line.
template <class Check, class Work>
int32_t Frame(const char *name, int32_t value, int32_t notOpen, Check check, Work work)
{
    TraceWrite(name, value, QX_TRACE_ENTRY);
    // Returns without releasing, since the busy state belongs to the call that already holds it.
    if (!Qx6xxEnterBusy())
        return -11;
    // The argument check comes ahead of the open test, so a bad argument is reported even on a
    // closed unit: scanner data type 9 gives -111 there, not -33.
    int32_t reply = check();
    if (reply == 0 && Qx6xx().openCount == 0)
        reply = notOpen;
    if (reply == 0)
        reply = work();
    // Released on the one path out, whether or not the work ran, so check and work must not
    // release it themselves.
    Qx6xxLeaveBusy();
    return Qx6xxExit(name, reply);
}

// Stands in as the check for operations that have no argument to refuse.
int32_t None()
{
    return 0;
}

} // namespace

// ---- lamp, transport, tests ------------------------------------------------------------------

int32_t QX640usbGetPWMValues(int16_t selector, int32_t p2, int32_t p3, uint8_t *buffer)
{
    // p3 is the byte count. Zero is accepted even with a null buffer; a negative count is refused
    // before it is cast to unsigned.
    return Frame("QX640usbGetPWMValues", selector, -33,
                 [&] { return p3 < 0 || (p3 > 0 && buffer == nullptr) ? kBadArgument : 0; }, [&] {
                     if (!FirmwareAtLeast(4.08f))
                         return kQx6xxNotInFirmware;
                     return Mapped(USB_ReadPWM_Qx6xx(Handle(), static_cast<uint8_t>(selector),
                                                     static_cast<uint32_t>(p2), static_cast<uint32_t>(p3), buffer));
                 });
}

int32_t QX640_ModifyPWMUltraViolet(HWND, int32_t pwm, int32_t value, int32_t)
{
    // 1 and 200 are both accepted, 0 and 201 give -102. The range is tested before the head type,
    // so a bad value is refused even where nothing would be set.
    const int32_t reply = Frame("QX640_ModifyPWMUltraViolet", pwm, -30,
                                [pwm] { return pwm < 1 || pwm > 200 ? -102 : 0; }, [&] {
                                    // Units without a UV head have nothing to set.
                                    if (Qx6xx().info.headType == 0)
                                        return 0;
                                    return Diagnostic({0x20, 0x09, static_cast<uint8_t>(pwm),
                                                       static_cast<uint8_t>(value), 0x00});
                                });
    // Traces the reply a second time under another name, also when the unit was busy.
    TraceWrite("QX640usbModifyPWMUltraViolet", reply, QX_TRACE_EXIT);
    return reply;
}

int32_t QX640usbSetUnitSpeed(HWND, int16_t speed)
{
    return Frame("QX640usbSetUnitSpeed", speed, -33, None, [speed] {
        // Units below either firmware limit get 0 with no command sent, so success here does not
        // prove that the speed changed.
        if (!Qx6xx().info.fwFrom4 || !FirmwareAtLeast(5.21f))
            return 0;
        return Diagnostic({0x20, 0x02, static_cast<uint8_t>(speed), 0x00, 0x00});
    });
}

extern "C" int32_t QX640usbSetdefaulADvalue(int16_t value)
{
    return Frame("QX640usbSetdefaulADvalue", value, -30, None, [value] {
        // The value goes low byte first: 0x0123 is sent as 23 01.
        return Diagnostic({0x03, 0x04, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0x00});
    });
}

int32_t QX640usbTestElectromagnet(int32_t code, int32_t level)
{
    return Frame("QX640usbTestElectromagnet", level, -30, None, [code, level] {
        // Clamped because the payload holds one byte: 300 becomes 255, where a bare cast would
        // give 44, and -5 becomes 0.
        const int32_t l = level < 0 ? 0 : level > 255 ? 255 : level;
        return Diagnostic({0x03, 0x03, static_cast<uint8_t>(code), static_cast<uint8_t>(l), 0x00});
    });
}

int32_t QX640usbReadScannerData(char side, int16_t type, int32_t p3, int32_t p4, void *buffer)
{
    return Frame("QX640usbReadScannerData", type, -33,
                 [&] {
                     // A wrong side gives the same -33 as a closed unit, so callers cannot tell
                     // the two apart by the reply.
                     if (side != 'F' && side != 'B')
                         return -33;
                     if (type < 0 || type > 5)
                         return -111;
                     return p4 < 0 || (p4 > 0 && buffer == nullptr) ? kBadArgument : 0;
                 },
                 [&] {
                     if (!FirmwareAtLeast(4.08f))
                         return kQx6xxNotInFirmware;
                     return Mapped(USB_ReadScannerData_Qx6xx(Handle(), static_cast<uint8_t>(side),
                                                             static_cast<uint8_t>(type), static_cast<uint32_t>(p3),
                                                             static_cast<uint32_t>(p4),
                                                             static_cast<uint8_t *>(buffer)));
                 });
}

// ---- MICR -------------------------------------------------------------------------------------

namespace {

// Stricter than the PWM and scanner checks: a zero length is refused too. The casts to uint32_t
// behind it therefore see positive lengths.
int32_t CheckBuffer(const uint8_t *buffer, int32_t length)
{
    return length <= 0 || buffer == nullptr ? kBadArgument : 0;
}

} // namespace

int32_t QX640usbReadTrimmerMICR(HWND, int16_t selector, uint8_t *buffer, int32_t length)
{
    return Frame("QX640usbReadTrimmerMICR", selector, -33, [&] { return CheckBuffer(buffer, length); }, [&] {
        return Mapped(USB_ReadE13BTrimmer_Qx6xx(Handle(), static_cast<uint8_t>(selector), buffer,
                                                static_cast<uint32_t>(length)));
    });
}

int32_t QX6xx_Calibration_MICR(HWND, uint8_t *buffer, int32_t length)
{
    const int32_t reply = Frame("QX6xx_Calibration_MICR", length, -33, [&] { return CheckBuffer(buffer, length); },
                                [&] {
                                    return Mapped(
                                        USB_ReadMICRData_Qx6xx(Handle(), buffer, static_cast<uint32_t>(length)));
                                });
    // A second exit line under a slightly different name, written after the one from Frame.
    TraceWrite("QX6xx_CalibrationMICR", reply, QX_TRACE_EXIT);
    return reply;
}

int32_t QX6xx_ReadTimeSampleMICR(HWND, int16_t selector, uint8_t *buffer, int32_t length)
{
    return Frame("QX6xx_ReadTimeSampleMICR", selector, -33, [&] { return CheckBuffer(buffer, length); }, [&] {
        const auto n = static_cast<uint32_t>(length);
        // Newer firmware takes the selector through the trimmer read; the older read has no
        // selector, so the argument has no effect there.
        if (Qx6xx().info.fwFrom4)
            return Mapped(USB_ReadE13BTrimmer_Qx6xx(Handle(), static_cast<uint8_t>(selector), buffer, n));
        return Mapped(USB_ReadTimeSampleMICR_Qx6xx(Handle(), buffer, n));
    });
}

// Reads a first block, finds the signal's length in it, then fetches the rest. With a 256-byte
// block, CR at offset 10 and a count of 600, the signal ends at 10 + 1 + 600 = 611, so 355 more
// bytes are read to offset 256 and the samples start at 13. total is set on success alone.
int32_t LoadE13Bsignal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t room, uint32_t *total, uint32_t *dataAt)
{
    const Qx6xxModelInfo &m = Qx6xx().info;
    const bool from401 = m.fwFrom4_01 != 0;
    const uint8_t selector = from401 ? 2 : 0;
    const uint32_t first = from401 || m.model >= 6500 ? 512 : 256;
    // 512 bytes are required even where the first read takes 256, so either size fits the caller's
    // buffer.
    if (buffer == nullptr || room < 512)
        return kBadArgument;
    int32_t reply = 0;
    if (HandCsuApiErr_Qx6xx(USBQX_ReadE13BSignal_Qx6xx(handle, buffer, first, 0, selector), 1, &reply) != 0)
        return reply;
    // A text header up to a CR, then the count of the bytes from there on.
    const auto *cr = static_cast<const uint8_t *>(std::memchr(buffer, 0x0D, first));
    // Both count bytes must lie inside the block. In a 512-byte block a CR at 509 is the last that
    // passes, as 509 + 3 = 512.
    if (cr == nullptr || static_cast<uint32_t>(cr - buffer) + 3 > first) {
        // Without its header the block says nothing of the signal's length.
        HandCsuApiErr_Qx6xx(kQx6xxReplyUnknown, 1, &reply);
        return reply;
    }
    const uint32_t crAt = static_cast<uint32_t>(cr - buffer);
    // A 16-bit count, low byte first, that includes its own two bytes. It cannot exceed 65535, so
    // the 32-bit sums below do not overflow.
    const uint32_t n = static_cast<uint32_t>(buffer[crAt + 1] | (buffer[crAt + 2] << 8));
    const uint32_t end = crAt + 1 + n;
    uint32_t start = first;
    // A signal that ends within the first block leaves 0 here, and the second read is skipped.
    uint32_t length = end > first ? end - first : 0;
    uint32_t samplesAt = crAt + 3;
    bool dataPipe = false;
    if (from401 || m.model == 6500) {
        dataPipe = true;
        if (from401 || m.qx650Cfg20) {
            // Here the samples all come in the second read and are placed right after the block's
            // last non-zero byte, over its zero padding. With CR at 20 and a count of 1002 (EA
            // 03), start becomes 23 and length 1000. The walk back stops at the CR at the latest,
            // since that byte is not zero.
            start = 512;
            while (start > 0 && buffer[start - 1] == 0)
                --start;
            length = n >= 2 ? n - 2 : 0;
            samplesAt = start;
        }
    }
    // Set before the second read, so it may hold an offset even when that read fails; use it only
    // after a reply of 0.
    if (dataAt != nullptr)
        *dataAt = samplesAt;
    if (length != 0) {
        // The unit's count is not trusted past the caller's room: a signal
        // that does not fit is still read out (the unit holds it for this
        // read) and then refused.
        if (start + length > room) {
            std::vector<uint8_t> drain(Qx6xxRoundedLength(length));
            const uint16_t unit = USBQX_ReadE13BSignal_Qx6xx(handle, drain.data(), length, dataPipe ? 1 : 0, selector);
            // A drain that succeeds is still turned into an error, because the caller's buffer
            // lacks the samples. A drain that fails keeps its own error.
            if (HandCsuApiErr_Qx6xx(unit, 1, &reply) == 0)
                HandCsuApiErr_Qx6xx(kQx6xxReplyWinError, 1, &reply);
            return reply;
        }
        uint16_t unit = 0;
        // A data-pipe read needs room for the rounded length. When the signal fits but its rounded
        // length does not, it goes through a bounce buffer and just the real bytes are copied.
        if (dataPipe && start + Qx6xxRoundedLength(length) > room) {
            std::vector<uint8_t> bounce(Qx6xxRoundedLength(length));
            unit = USBQX_ReadE13BSignal_Qx6xx(handle, bounce.data(), length, 1, selector);
            // Runs before the reply is tested. The vector starts zeroed, so a failed read copies
            // defined bytes.
            std::memcpy(buffer + start, bounce.data(), length);
        } else {
            unit = USBQX_ReadE13BSignal_Qx6xx(handle, buffer + start, length, dataPipe ? 1 : 0, selector);
        }
        if (HandCsuApiErr_Qx6xx(unit, 1, &reply) != 0)
            return reply;
    }
    if (total != nullptr)
        *total = start + length;
    return reply;
}

int32_t QX600_ReadE13BSignal(HWND, uint8_t *buffer, int32_t *length)
{
    // length is the buffer's room on entry and the bytes loaded on success; on failure it keeps
    // its value. The pointer is tested first because the buffer check reads through it.
    return Frame("QX600_ReadE13BSignal", 0, -33,
                 [&] { return length == nullptr ? kBadArgument : CheckBuffer(buffer, *length); }, [&] {
                     uint32_t total = 0;
                     const int32_t reply =
                         LoadE13Bsignal_Qx6xx(Handle(), buffer, static_cast<uint32_t>(*length), &total);
                     if (reply == 0)
                         *length = static_cast<int32_t>(total);
                     return reply;
                 });
}

int32_t QX6xx_ReadCMC7Signal(HWND, uint8_t *buffer, int32_t *length)
{
    return Frame("QX6xx_ReadCMC7Signal", 0, -33,
                 [&] { return length == nullptr ? kBadArgument : CheckBuffer(buffer, *length); },
                 [&] { return LoadCMC7signal_Qx6xx(Handle(), buffer, static_cast<uint32_t>(*length)); });
}

// ---- photo sensors, image value ------------------------------------------------------------------

int32_t QX6xx_ReadPhotosValue(HWND, uint8_t *values, uint8_t *)
{
    // No length is passed in, so the caller must provide at least kQx6xxPhotoBytes bytes.
    return Frame("QX6xx_ReadPhotosValue", 0, -33, [values] { return values == nullptr ? kBadArgument : 0; },
                 [values] { return Mapped(USB_ReadPhoto_Qx6xx(Handle(), values, kQx6xxPhotoBytes)); });
}

int32_t QX6xx_ImageCalibration(HWND, int16_t write, int16_t *value)
{
    // A non-zero write sends *value, low byte first, so 0x0102 goes as 02 01. Zero reads the value
    // in the same byte order and changes *value only when the read succeeds.
    return Frame("QX6xx_ImageCalibration", write, -33, [value] { return value == nullptr ? kBadArgument : 0; },
                 [&] {
                     if (write != 0)
                         return Window({0x10, 0x40, static_cast<uint8_t>(*value),
                                        static_cast<uint8_t>(static_cast<uint16_t>(*value) >> 8)});
                     uint8_t two[2] = {};
                     const int32_t reply = Mapped(USB_ReadImageValue_Qx6xx(Handle(), two));
                     if (reply == 0)
                         *value = static_cast<int16_t>(two[0] | (two[1] << 8));
                     return reply;
                 });
}

// ---- unit message, serial number, builder block ------------------------------------------------------

int32_t QX6xx_ReadWriteUnitMessage(HWND, int16_t operation, uint16_t *length, uint16_t *length2, uint8_t *message)
{
    // A null length is traced as 0 and then passed on as it is; a null message is refused.
    return Frame("QX6xx_ReadWriteUnitMessage", length != nullptr ? *length : 0, -33,
                 [&] { return message == nullptr ? kBadArgument : 0; }, [&] {
                     return Mapped(USB_SendMessage_Qx6xx(Handle(), static_cast<uint8_t>(operation), length, length2,
                                                         message));
                 });
}

int32_t QX6xx_SetSerialNumber(HWND, const char *serial, int16_t serviceCode)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_SetSerialNumber", 0, QX_TRACE_ENTRY);
    // Units without this firmware level get 0 before the busy state is taken, with nothing
    // written.
    if (!s.info.fwFrom2)
        return 0;
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_SetSerialNumber 1", -11);
    if (s.openCount == 0) {
        Qx6xxLeaveBusy();
        return Qx6xxExit("QX6xx_SetSerialNumber 2", -33);
    }
    // The service code is the installation's, never built in: without one
    // nothing is written.
    char configured[16] = {};
    const bool haveCode = ReadIniValue("QX640", "SerialNumberCode", configured, sizeof configured) != 0 &&
                          configured[0] != '\0';
    // This reply stands unless a code is configured, a serial is given and the codes match. It
    // goes through the same mapping as a reply from the unit, so a refusal reaches the caller as a
    // driver error.
    uint16_t unit = 5;
    if (haveCode && serial != nullptr && static_cast<int16_t>(std::strtol(configured, nullptr, 10)) == serviceCode)
        unit = USB_WriteSerialNr_Qx6xx(s.deviceIndex, serial, 1);
    const int32_t reply = Mapped(unit);
    Qx6xxLeaveBusy();
    return Qx6xxExit("QX6xx_SetSerialNumber end", reply);
}

// Keeps a copy and sends nothing, so it works with the unit closed. The block must hold at least
// kQx6xxBuilderBytes bytes.
int32_t BuilderSetting_Qx6xx(HWND, const void *block)
{
    if (block == nullptr)
        return kBadArgument;
    std::lock_guard<std::mutex> lock(g_builderLock);
    std::memcpy(g_builder, block, sizeof g_builder);
    return 0;
}

// Copies under the lock, so a caller gets one whole block and not a mix of two settings.
void Qx6xxBuilderBlock(uint8_t out[kQx6xxBuilderBytes])
{
    std::lock_guard<std::mutex> lock(g_builderLock);
    std::memcpy(out, g_builder, sizeof g_builder);
}

// Word n starts at byte 4 * n, so n = 3 takes bytes 12 to 15. n is not checked: the caller must
// keep it from 0 to below kQx6xxBuilderBytes / 4. memcpy avoids any alignment demand.
int32_t Qx6xxBuilderWord(int n)
{
    int32_t v = 0;
    std::lock_guard<std::mutex> lock(g_builderLock);
    std::memcpy(&v, g_builder + 4 * n, sizeof v);
    return v;
}

// ---- memory dump, history ------------------------------------------------------------------------------

int32_t QX6xx_DumpPeripheralMemory(HWND, uint8_t *buffer, int32_t length, int32_t selector)
{
    return Frame("QX6xx_DumpPeripheralMemory", length, -33, [&] { return CheckBuffer(buffer, length); }, [&] {
        return Mapped(
            USBQX_DumpMemory_Qx6xx(Handle(), buffer, 0, static_cast<uint32_t>(length), static_cast<uint8_t>(selector)));
    });
}

namespace {

// Low byte first: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned before its shift,
// so a top byte of 0x80 or more does not reach a sign bit.
uint32_t Word(const std::vector<uint8_t> &b, size_t offset)
{
    return static_cast<uint32_t>(b[offset]) | (static_cast<uint32_t>(b[offset + 1]) << 8) |
           (static_cast<uint32_t>(b[offset + 2]) << 16) | (static_cast<uint32_t>(b[offset + 3]) << 24);
}

void Put(uint8_t *record, size_t offset, uint32_t v)
{
    std::memcpy(record + offset, &v, 4);
}

} // namespace

// Lays the unit's counter words out as the caller's history record. The source letter picks both
// where the words lie and how the last ones are placed. read must hold kQx6xxDumpBytes bytes for
// 'B' and kQx6xxHistoryReadBytes otherwise.
void Qx6xxHistoryRecord(int source, const uint8_t *read, uint16_t model, uint8_t record[kQx6xxHistoryBytes])
{
    std::vector<uint8_t> b(read, read + (source == 'B' ? kQx6xxDumpBytes : kQx6xxHistoryReadBytes));
    // Offsets that a source does not fill stay 0, such as 40 and 44 for 'A'.
    std::memset(record, 0, kQx6xxHistoryBytes);
    std::vector<uint32_t> w(13);
    if (source == 'B') {
        // In a memory dump the 13 words start at an offset that depends on the model.
        const size_t base = model == 6410 || model == 6411 || model == 6430 || model == 6440 ? 0x9000 : 0x7000;
        // Dump words keep their low 24 bits; word 11 is then read again in full, at base + 4 * 11.
        for (size_t k = 0; k < w.size(); ++k)
            w[k] = Word(b, base + 4 * k) & 0x00FFFFFFu;
        w[11] = Word(b, base + 44);
    } else {
        for (size_t k = 0; k < w.size(); ++k)
            w[k] = Word(b, 4 * k);
    }
    Put(record, 4, w[0]);
    Put(record, 8, w[1]);
    // Words 2 and 3 change places: word 3 goes to offset 12 and word 2 to 16.
    Put(record, 12, w[3]);
    Put(record, 16, w[2]);
    // Words 4 to 8 go to offsets 20 to 36.
    for (int k = 4; k <= 8; ++k)
        Put(record, static_cast<size_t>(20 + 4 * (k - 4)), w[static_cast<size_t>(k)]);
    // Counter arithmetic wraps as the unit's 32-bit words do.
    switch (source) {
    case 'A':
        // Scaled, not copied: 7 is stored as 2100.
        Put(record, 48, w[9] * 300u);
        Put(record, 52, w[10]);
        Put(record, 56, w[11]);
        break;
    case 'Q':
        Put(record, 40, w[9]);
        Put(record, 44, w[10]);
        Put(record, 48, w[11] * 300u);
        Put(record, 52, w[12]);
        break;
    // Used for 'B'. The layout is that of 'Q', but word 11 is multiplied by 328 instead of 300, so
    // 10 gives 3280.
    default:
        Put(record, 40, w[9]);
        Put(record, 44, w[10]);
        Put(record, 48, w[11] * 328u);
        Put(record, 52, w[12]);
        break;
    }
}

int32_t QX6xx_HistoryCommand(HWND, int16_t type, uint8_t *record)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_HistoryCommand", type, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_HistoryCommand 1", -11);
    // Each return after the busy state is taken must go through this, or later operations would be
    // answered -11.
    auto leave = [](int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit("QX6xx_HistoryCommand", reply);
    };
    if (type == 1) {
        if (record == nullptr)
            return leave(-61);
        // Cleared before the open test, so a failed read leaves zeros in the record instead of old
        // counters.
        std::memset(record, 0, kQx6xxHistoryBytes);
    } else if (type != 2) {
        return leave(-60);
    }
    if (s.openCount == 0)
        return leave(-33);
    // Type 2 just sends a window command; record is not used and may be null.
    if (type == 2)
        return leave(Window({0x10, 0x01, 0x00, 0x00}));
    // Starts zeroed and is sized for a full dump. The 'A' read fills 48 bytes, 12 words, so the
    // thirteenth word comes out as 0.
    std::vector<uint8_t> work(kQx6xxDumpBytes, 0);
    int source = 'Q';
    uint16_t unit = 0;
    if (s.info.fwFrom4) {
        source = 'A';
        unit = USB_ReadHistory_Qx6xx(s.deviceIndex, work.data(), 48);
    } else if (s.info.model < 6500) {
        // Older models give their counters through a dump of the whole memory, from which the
        // words are then picked.
        source = 'B';
        unit = USBQX_DumpMemory_Qx6xx(s.deviceIndex, work.data(), 0, kQx6xxDumpBytes, 0);
    } else {
        unit = USB_ReadHistory_Qx6xx(s.deviceIndex, work.data(), 52);
    }
    const int32_t reply = Mapped(unit);
    if (reply == 0)
        Qx6xxHistoryRecord(source, work.data(), s.info.model, record);
    return leave(reply);
}

// ---- codeline strip ------------------------------------------------------------------------------------

namespace {

// Size of a bitmap file header, which stands before the DIB header and counts in the file's size
// field.
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kStripHeader = 40 + 64; // header and 16 palette entries
// A strip is a band across a cheque: anything larger is not one.
constexpr uint32_t kStripLargest = 4u << 20;

// Bytes per row at 4 bits a pixel, rounded up to a multiple of 4 as DIB rows must be: 8 pixels
// take 4 bytes, 9 take 8.
uint32_t Stride4(int32_t width)
{
    return ((static_cast<uint32_t>(width) + 7) / 8) * 4;
}

// The left pixel of each pair is in the high half of the byte: x = 4 is the high half of byte 2, x
// = 5 the low half.
uint8_t Nibble(const uint8_t *row, int32_t x)
{
    const uint8_t b = row[x / 2];
    return x % 2 ? b & 0x0F : b >> 4;
}

} // namespace

// Turns a 4-bit strip a quarter clockwise into new memory, which the caller must release with
// GlobalFree. Nothing is checked here: the strip must have 16 palette entries, positive sizes and
// all its pixel rows.
HANDLE Qx6xxTurnStrip(const uint8_t *dib)
{
    BITMAPINFOHEADER in;
    std::memcpy(&in, dib, sizeof in);
    const int32_t w = in.biWidth, h = in.biHeight;
    const uint32_t inStride = Stride4(w), outStride = Stride4(h);
    // GPTR gives fixed memory, so the handle is also the pointer, and zeroed memory, which the OR
    // into each byte below depends on.
    auto *out = static_cast<uint8_t *>(GlobalAlloc(GPTR, kStripHeader + static_cast<size_t>(outStride) * w));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, dib, kStripHeader);
    BITMAPINFOHEADER o = in;
    // Width and height swap and the image size follows; the other header fields and the palette
    // stay as copied.
    o.biWidth = h;
    o.biHeight = w;
    o.biSizeImage = outStride * static_cast<uint32_t>(w);
    std::memcpy(out, &o, sizeof o);
    const uint8_t *src = dib + kStripHeader;
    uint8_t *dst = out + kStripHeader;
    // Picture rows from the top: the new pixel (x', y') is the old pixel
    // (y', h - 1 - x'); DIB rows are stored from the bottom.
    for (int32_t ny = 0; ny < w; ++ny) {
        uint8_t *row = dst + static_cast<size_t>(w - 1 - ny) * outStride;
        for (int32_t nx = 0; nx < h; ++nx) {
            // For h = 40, nx = 0 takes old row 39, the bottom one, which is stored first. So the
            // old bottom row becomes the new left column.
            const int32_t oy = h - 1 - nx;
            const uint8_t v = Nibble(src + static_cast<size_t>(h - 1 - oy) * inStride, ny);
            // An even pixel fills the high half of the byte and the next odd one joins it in the
            // low half.
            row[nx / 2] |= static_cast<uint8_t>(nx % 2 ? v : v << 4);
        }
    }
    return out;
}

// Reads the 14-byte file header first to learn the size, then the DIB itself, checks it, turns it
// and inverts it. Once the pointer has passed its test, *image is null on each failure; on success
// the caller owns the memory.
int32_t QX6xx_ReadImageOCR(HWND, HANDLE *image)
{
    TraceWrite("QX6xx_ReadImageOCR", 0, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return -11;
    auto done = [](int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit("QX6xx_ReadImageOCR", reply);
    };
    if (image == nullptr)
        return done(kBadArgument);
    *image = nullptr;
    if (Qx6xx().openCount == 0)
        return done(-33);
    uint8_t header[kFileHeader] = {};
    int32_t reply = 0;
    if (HandCsuApiErr_Qx6xx(USBQX_ReadImageOCR_Qx6xx(Handle(), header, kFileHeader, 0), 5, &reply) != 0)
        return done(reply);
    uint32_t size = 0;
    std::memcpy(&size, header + 2, 4);
    TraceText("QX6xx_ReadImageOCR() - BytesRead to read = %x", size - kFileHeader);
    // The unit's size is not trusted: a bitmap file with room for a header.
    if (header[0] != 'B' || header[1] != 'M' || size < kFileHeader + kStripHeader || size > kStripLargest)
        return done(-2);
    // size also counts the file header, which was read already, so the DIB starts at offset 0 and
    // takes size - 14 bytes. The rest is spare room.
    std::vector<uint8_t> dib(size + 512, 0);
    if (HandCsuApiErr_Qx6xx(USBQX_ReadImageOCR_Qx6xx(Handle(), dib.data(), size - kFileHeader, 0), 5, &reply) != 0)
        return done(reply);
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    // Worked out in 64 bits so that huge sizes cannot wrap; sizes of 0 or less count as 0 and are
    // refused below. A strip 1000 wide and 40 high needs 104 + 500 * 40 = 20104 bytes.
    const uint64_t need =
        kStripHeader + static_cast<uint64_t>(Stride4(h.biWidth > 0 ? h.biWidth : 0)) * (h.biHeight > 0 ? h.biHeight : 0);
    // Establishes what Qx6xxTurnStrip relies on. A negative height, which marks a top-down bitmap,
    // is refused as well.
    if (h.biBitCount != 4 || h.biWidth <= 0 || h.biHeight <= 0 || need > size - kFileHeader)
        return done(-2);
    TraceText("QX6xx_ReadImageOCR( RotateImg ) - Ruoto l'immagine");
    HANDLE turned = Qx6xxTurnStrip(dib.data());
    if (turned == nullptr)
        return done(-1);
    // Light on dark, as the recogniser reads it.
    auto *px = static_cast<uint8_t *>(turned) + kStripHeader;
    // After the turn a row is biHeight pixels wide and there are biWidth rows, hence the swapped
    // sizes.
    const size_t bytes = static_cast<size_t>(Stride4(h.biHeight)) * static_cast<size_t>(h.biWidth);
    // One subtraction inverts both pixels of a byte: 0x2F becomes 0xD0. The palette is left alone,
    // so it is the indexes that change; row padding is inverted too.
    for (size_t i = 0; i < bytes; ++i)
        px[i] = static_cast<uint8_t>(255 - px[i]);
    *image = turned;
    return done(0);
}
