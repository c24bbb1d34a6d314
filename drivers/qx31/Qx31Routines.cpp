// QX31 driver routines: reply mapping, readiness, document tests and the
// short commands.
#include "Qx31Routines.h"

#include <atomic>
#include <cstring>

#include "Qx31Link.h"
#include "Qx31LinkFrame.h"
#include "Qx31Raw.h"

namespace {

// Sends the unit's short commands and turns link replies into driver replies. The public routines
// that take a handle first pass it to Use, then send through the link and give the raw answer to
// HandCsuApiErr_Qx31, often by way of Mapped. That mapping may sleep and reset the current unit,
// which is why the handle has to be current before a reply is mapped. The current handle, the
// reset worker and the builder wait are process-wide atomics, so there is one current unit at a
// time.
std::atomic<uint16_t> g_currentHandle{0};
std::atomic<Qx31ResetWorker> g_resetWorker{nullptr};
std::atomic<uint16_t> g_builderWaitSeconds{0};

// Pause before the reset that clears a hung transport or mechanism.
constexpr DWORD kResetPauseMs = 300;
// Documents are taken as present after the photo sensor saw one this long.
constexpr ULONGLONG kDocumentStableMs = 222;
// Limit of a document wait in mode 'G'; 'W' waits the builder-setting time.
constexpr uint32_t kDocumentWaitGMs = 222;
constexpr uint32_t kDocumentWaitWDefaultMs = 6000;
// Pause between two looks at the feeder.
constexpr DWORD kDocumentPollMs = 10;
// Answer time-out of the document and badge commands.
constexpr uint32_t kLongCommandMs = 30000;

// The raw link reply is handed back on purpose: mapping it through HandCsuApiErr_Qx31 could start
// another reset from inside this one.
uint16_t DefaultReset(char type)
{
    return USBQX_Reset_Qx31(g_currentHandle.load(), type);
}

// Stores the handle before the lookup, so a reset caused by the next reply goes to this unit. The
// result can be null, and callers that look at Config have to test it.
UsbDevice_Qx31 *Use(uint16_t handle)
{
    g_currentHandle.store(handle);
    return UsbDeviceFromHandle_Qx31(handle);
}

// For callers that need only the number; the error flag is dropped. A non-zero result is therefore
// not always an error: unit reply 25 gives 7 and counts as success in the table. The call can also
// take 300 ms and reset the unit, as for unit reply 133, which comes back as -15.
int32_t Mapped(uint16_t linkReply, int flags)
{
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(linkReply), flags, &reply);
    return reply;
}

uint16_t SetWindow(uint16_t handle, const Qx31Bytes &payload, int wait, uint32_t timeoutMs = 4000)
{
    return USB_SetWindow_Qx31(handle, payload.data(), static_cast<uint32_t>(payload.size()), wait, timeoutMs);
}

} // namespace

void Qx31SetCurrentHandle(uint16_t handle)
{
    g_currentHandle.store(handle);
}

uint16_t Qx31CurrentHandle()
{
    return g_currentHandle.load();
}

void Qx31SetResetWorker(Qx31ResetWorker worker)
{
    g_resetWorker.store(worker);
}

void Qx31SetBuilderWaitSeconds(uint16_t seconds)
{
    g_builderWaitSeconds.store(seconds);
}

uint16_t Qx31BuilderWaitSeconds()
{
    return g_builderWaitSeconds.load();
}

uint32_t Qx31DocumentWaitMs(char waitMode)
{
    if (waitMode != 'W')
        return kDocumentWaitGMs;
    const uint16_t seconds = Qx31BuilderWaitSeconds();
    // The largest setting, 65535 seconds, gives 65,535,000 ms and still fits 32 bits.
    return seconds != 0 ? uint32_t(seconds) * 1000 : kDocumentWaitWDefaultMs;
}

// ---- reply mapping -------------------------------------------------------------

Qx31MappedReply MapUnitReply_Qx31(int32_t unitReply, int flags)
{
    // Each row gives the driver reply, whether the caller stops, and whether the unit is reset.
    // Replies 2, 25, 33 and 36 carry a non-zero driver reply without being errors, so callers must
    // use the flag and not compare with 0 when the difference matters.
    switch (unitReply) {
    case 0: return {0, false, false};
    case 2: return {6, false, false};
    case 3: return {-7, true, false};
    case 4: return {-4, true, false};
    case 5:
    case 11: return {-9, true, false};
    case 6:
        // Flag values 1 and 3 do not contain this bit, so only a caller passing 5 (4 + 1) sees an
        // empty feeder as success here.
        if (flags & kQx31FeederEmptyOk)
            return {0, false, false};
        return {1, true, false};
    case 7: return {-85, true, false};
    case 9: return {19, true, false};
    case 12: return {-101, true, false};
    case 16: return {-66, true, false};
    case 17:
    case 133: return {-15, true, true};
    case 25: return {7, false, false};
    case 32: return {-95, true, false};
    case 33: return {-127, false, false};
    case 34: return {-210, true, false};
    case 35: return {-211, true, false};
    case 36: return {-126, false, false};
    case 63: return {-363, true, false};
    case 96: return {-1, true, false};
    case 128: return {-4, true, true};
    case 129: return {-3, true, false};
    case 131: return {-16, true, false};
    default: break;
    }
    // 48 gives -348 and 54 gives -354.
    if (unitReply >= 48 && unitReply <= 54)
        return {-(unitReply + 300), true, false};
    // These continue the numbers of replies 34 and 35: 65 gives -212 and 83 gives -230.
    if (unitReply >= 65 && unitReply <= 83)
        return {-(unitReply + 147), true, false};
    // Negative link replies end here too, since no row or range above covers them.
    return {kQx31UnitAnswerUnknown, true, false};
}

// Maps first, then resets, and only then stores the reply, so when the caller sees its answer the
// reset call has already returned. The result of the reset is ignored; the caller gets the reply
// that led to it.
int HandCsuApiErr_Qx31(int16_t unitReply, int flags, int32_t *driverReply)
{
    const Qx31MappedReply m = MapUnitReply_Qx31(unitReply, flags);
    if (m.reset) {
        Sleep(kResetPauseMs);
        // Loaded once into a local: testing and calling the atomic separately could call null if
        // the worker were cleared in between.
        Qx31ResetWorker worker = g_resetWorker.load();
        (worker != nullptr ? worker : DefaultReset)('9');
    }
    Qx31Trace("HandCsuApiErr_Qx31 - Error %d,  QX_Reply %d", unitReply, m.reply);
    if (driverReply != nullptr)
        *driverReply = m.reply;
    return m.error ? 1 : 0;
}

// ---- readiness and documents --------------------------------------------------------

int32_t CheckUnitReady_Qx31(uint16_t handle)
{
    UsbDevice_Qx31 *dev = Use(handle);
    uint8_t status[4] = {};
    uint8_t byte7 = 0;
    const int32_t reply = Mapped(USBQX_TestUnit_Qx31(handle, 1, nullptr, status, &byte7, nullptr, nullptr), 1);
    // Units with the readiness retry need StatusByte0 bit 6 or answer byte 7
    // at 0x99 or more before they take a command.
    const bool retryUnit = dev != nullptr && (dev->Config[0] & 0x10) != 0;
    // An error reply goes out first; only a clean 0 is turned into -99. With bit 6 clear, byte 7
    // at 0x98 means not ready and 0x99 means ready. A handle without a device skips this test.
    if (retryUnit && reply == 0 && (status[0] & 0x40) == 0 && byte7 < 0x99)
        return kQx31NotReadyYet;
    return reply;
}

// Polls the unit until a document is present, the limit passes, a stop is requested or an error
// comes back. Units with Config[1] bit 5 and firmware starting with '3' are done at the first look
// that shows both photo bits; the others need bit 0 of status byte 0 without a break for
// kDocumentStableMs.
int32_t WaitDocument_Qx31(uint16_t handle, char waitMode)
{
    UsbDevice_Qx31 *dev = Use(handle);
    const ULONGLONG limit = Qx31DocumentWaitMs(waitMode);
    const bool bothPhoto = dev != nullptr && (dev->Config[1] & 0x20) != 0 && dev->FwVersion[0] == '3';

    bool first = true;
    ULONGLONG start = 0;
    bool seen = false;
    ULONGLONG seenSince = 0;
    for (;;) {
        uint8_t status[4] = {};
        const int32_t reply = Mapped(USBQX_TestUnit_Qx31(handle, 1, nullptr, status, nullptr, nullptr, nullptr), 1);
        // 1 is the empty feeder, the normal answer while waiting. Any other non-zero reply ends
        // the wait, including those the table does not class as errors.
        if (reply != 0 && reply != 1)
            return reply;
        const ULONGLONG now = GetTickCount64();
        // The limit runs from the first answer, so a slow first command does not use it up.
        if (first) {
            start = now;
            first = false;
        }
        if (bothPhoto) {
            if ((status[1] & 0x03) == 0x03)
                return 0;
            seen = false;
        } else if (status[0] & 0x01) {
            // Only the first look of an unbroken run sets the time; one look without the document
            // starts the count again. In mode 'G' a document first seen at 200 ms may thus be
            // awaited until about 422 ms, although the limit is 222.
            if (!seen) {
                seen = true;
                seenSince = now;
            }
            if (now - seenSince >= kDocumentStableMs)
                return 0;
        } else {
            seen = false;
        }
        // A document that showed before the limit gets its full stability
        // time; with 'G' the two would otherwise coincide.
        if (now - start > limit && !(seen && seenSince - start <= limit))
            return 1;
        // A run's stop does not sit out a long document wait.
        if (Qx31StopRequested())
            return 1;
        Sleep(kDocumentPollMs);
    }
}

// Tests the unit and, if it has lost its print string, sends the stored one again. Flags 5 let an
// empty feeder pass. On a failed test *statusByte0 is left alone; on success *reply is filled too
// and may be non-zero, as with 7.
int test_offon_Qx31(uint16_t handle, uint8_t *statusByte0, int32_t *reply)
{
    Use(handle);
    uint8_t status[4] = {};
    int32_t mapped = 0;
    if (HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_TestUnit_Qx31(handle, 0, nullptr, status, nullptr, nullptr,
                                                                    nullptr)),
                           5, &mapped) != 0) {
        if (reply != nullptr)
            *reply = mapped;
        return 1;
    }
    if (reply != nullptr)
        *reply = mapped;
    // Stored before the string is sent again, so the caller still sees bit 7 set.
    if (statusByte0 != nullptr)
        *statusByte0 = status[0];
    uint8_t font = 0;
    const char *text = Qx31StoredPrintString(&font);
    // Bit 7: the unit lost its print string.
    if ((status[0] & 0x80) != 0 && text[0] != 0) {
        const size_t len = std::strlen(text);
        Qx31Trace("test_offon_Qx31 - Font = %c, Len = %zd, String = %s", font, len, text);
        if (HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_InvalStr_Qx31(handle, font, text,
                                                                         static_cast<uint32_t>(len))),
                               1, &mapped) != 0) {
            if (reply != nullptr)
                *reply = mapped;
            return 1;
        }
    }
    return 0;
}

// Flags 1 keep an empty feeder visible as 1, which Qx31DocumentStreamLength accepts. Pass the
// reply and front length through that function before using the length.
int32_t test_peripheral_Qx31(uint16_t handle, uint8_t *status, uint32_t *frontLength, uint32_t *rearLength)
{
    Use(handle);
    return Mapped(USBQX_TestUnit_Qx31(handle, 1, nullptr, status, nullptr, frontLength, rearLength), 1);
}

uint32_t Qx31MaxStreamLength(int16_t scanMode)
{
    const uint64_t lineBytes = Qx31IsColourMode(scanMode) ? 3 * kQx31LinePixels : kQx31LinePixels;
    const uint64_t perBlock = Qx31IsUvMode(scanMode) ? kQx31TriplesPerBlock : kQx31PairsPerBlock;
    // Adding perBlock - 1 rounds up, so a single byte left over costs a whole block. The 64-bit
    // type keeps the products from wrapping before the final cast.
    const uint64_t blocks = (kQx31MaxDocumentLines * lineBytes + perBlock - 1) / perBlock;
    return static_cast<uint32_t>(blocks * kQx31StreamBlock);
}

int32_t Qx31DocumentStreamLength(int32_t testReply, uint32_t reported, int16_t scanMode, uint32_t *length)
{
    *length = 0;
    // Feeder empty (1) and double feed (7) still describe the document fed;
    // any other error answer carries no length to trust.
    if (testReply != 0 && testReply != 1 && testReply != 7)
        return testReply;
    // The default length goes through the same limit check as a reported one. A length equal to
    // the maximum is accepted.
    const uint32_t n = reported != 0 ? reported : kQx31DefaultStreamLength;
    if (n > Qx31MaxStreamLength(scanMode)) {
        Qx31Trace("Qx31DocumentStreamLength - data length %u beyond the %u of scan mode %d, document failed", n,
                  Qx31MaxStreamLength(scanMode), scanMode);
        return kQx31UnitAnswerUnknown;
    }
    *length = n;
    // Replies 1 and 7 also end in 0 here, so a caller that must act on them has to keep testReply.
    return 0;
}

// Builds the word from independent bits. Stamp 1, validate 1, beep 0, side 'X', scan mode 10,
// sorter 0 and document type 0 give 0x134700. Note that 0x200 is set when beep is 0, and that
// validate counts only when it is exactly 1.
uint32_t DocHandleFlags_Qx31(int16_t stamp, int16_t validate, char side, int16_t scanMode, int16_t beep,
                             int16_t sorter, int16_t scanDocType)
{
    uint32_t flags = 0;
    if (stamp != 0)
        flags |= 0x100;
    if (beep == 0)
        flags |= 0x200;
    if (validate == 1)
        flags |= 0x400;
    if (scanDocType == 2)
        flags |= 0x800;
    if (scanDocType == 3)
        flags |= 0x1000;
    if (scanMode == 40 || scanMode == 41 || scanMode == 42)
        flags |= 0x2000;
    if (sorter == 0)
        flags |= 0x4000;
    if (sorter == 5)
        flags |= 0x8000;
    // 'X' sets both side bits; a letter other than 'F', 'B' and 'X' sets neither.
    if (side == 'F' || side == 'X')
        flags |= 0x10000;
    if (side == 'B' || side == 'X')
        flags |= 0x20000;
    if (scanDocType == 1)
        flags |= 0x40000;
    if (scanMode == 10 || scanMode == 11 || scanMode == 22)
        flags |= 0x100000;
    return flags;
}

// Code line and feeder have no influence on the command. It goes out with wait 0 and the long
// time-out, and an empty feeder is reported as 1.
int32_t DocHandle_Qx31(uint16_t handle, int16_t stamp, int16_t validate, int16_t /*codeLine*/, char side,
                       int16_t scanMode, int16_t beep, int16_t /*feeder*/, int16_t sorter, int16_t scanDocType)
{
    Use(handle);
    const uint32_t flags = DocHandleFlags_Qx31(stamp, validate, side, scanMode, beep, sorter, scanDocType);
    return Mapped(SetWindow(handle, PayloadDocHandle_Qx31(flags), 0, kLongCommandMs), 3);
}

// ---- signals, ink detector, AD values -----------------------------------------------

int32_t SendBeep_Qx31(uint16_t handle, uint8_t count, uint16_t onTime, uint16_t offTime)
{
    Use(handle);
    return Mapped(SetWindow(handle, PayloadBeep_Qx31(count, onTime, offTime), 1), 1);
}

int32_t SendLED_Qx31(uint16_t handle, uint8_t mode, uint16_t first, uint16_t second)
{
    Use(handle);
    return Mapped(SetWindow(handle, PayloadLed_Qx31(mode, first, second), 1), 1);
}

// Has no handle argument, so a current handle must have been set before.
int32_t InkDetectorCalibrationCmd_Qx31(uint8_t value)
{
    return Mapped(SetWindow(Qx31CurrentHandle(), PayloadInkDetectorCalibration_Qx31(value), 1), 3);
}

// Reads in two steps, with parameter 0 for the length and parameter 1 for the record. If the first
// step fails, the buffer is untouched and that reply is mapped. A record shorter than the buffer
// leaves the rest of it as it was, and the caller is not told the length.
int32_t ReadADValues_Qx31(uint16_t handle, uint8_t *buffer, uint32_t size)
{
    Use(handle);
    if (buffer == nullptr)
        return Mapped(kQx31ReplyWinError, 0);
    uint8_t len[4] = {};
    uint16_t rc = USB_ReadPWM_Qx31(handle, len, 3, 0, sizeof len);
    if (rc == 0) {
        // Low byte first: 3C 00 00 00 is 60.
        uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
        // The unit tells the record length; the caller's buffer bounds it.
        if (n > size)
            n = size;
        rc = USB_ReadPWM_Qx31(handle, buffer, 3, 1, n);
    }
    return Mapped(rc, 0);
}

int32_t WriteADValues_Qx31(uint16_t handle, uint8_t value, const uint8_t *record)
{
    Use(handle);
    if (record == nullptr)
        return Mapped(kQx31ReplyWinError, 0);
    return Mapped(SetWindow(handle, PayloadWriteAd_Qx31(value, record), 1), 0);
}

// ---- badge ----------------------------------------------------------------------------

uint32_t BadgeFlags_Qx31(uint8_t format)
{
    // The format moves to bits 16 to 23, so 0x60 becomes 0x600000. A value outside the list, such
    // as 0xA0, gives no flag.
    switch (format) {
    case 0x20:
    case 0x40:
    case 0x60:
    case 0x80:
    case 0xC0:
    case 0xE0:
        return uint32_t(format) << 16;
    default:
        return 0;
    }
}

// Sends the badge command, releases the watchdog, then fetches the text. *length is the buffer
// size on entry and the text length after a 0.
int32_t ReadBadgeTracks_Qx31(uint16_t handle, uint8_t format, int16_t *length, char *buffer, HANDLE *watchdog)
{
    Use(handle);
    int32_t reply = 0;
    if (HandCsuApiErr_Qx31(static_cast<int16_t>(SetWindow(handle, PayloadDocHandle_Qx31(BadgeFlags_Qx31(format)), 1,
                                                          kLongCommandMs)),
                           3, &reply) != 0)
        return reply;
    // Reached only when the command was accepted; after an error the event is still the caller's
    // to handle.
    if (watchdog != nullptr && *watchdog != nullptr) {
        SetEvent(*watchdog);
        *watchdog = nullptr;
    }
    constexpr uint32_t kBadgeBytes = 256;
    // The extra zero byte ends the text even when all 256 bytes are filled.
    uint8_t badge[kBadgeBytes + 1] = {};
    if (HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_BadgeRead_Qx31(handle, badge, kBadgeBytes)), 3, &reply) != 0)
        return reply;
    const char *text = reinterpret_cast<const char *>(badge);
    Qx31Trace("ReadBadgeTracks() - buffBadge = %s", text);
    if (length == nullptr || buffer == nullptr)
        return reply;
    const size_t textLen = std::strlen(text);
    const size_t given = *length > 0 ? static_cast<size_t>(*length) : 0;
    // The text must be shorter than the buffer: ten characters with *length 10 are copied but
    // answered with 2, and *length stays 10. Neither path writes a terminator.
    if (textLen < given) {
        std::memcpy(buffer, text, textLen);
        *length = static_cast<int16_t>(textLen);
        return 0;
    }
    std::memcpy(buffer, text, given);
    return 2;
}
