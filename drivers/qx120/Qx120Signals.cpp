// The QX120's MICR signal reads and belt test, its optical windows and
// serial number, the raw ink-detector commands, and the overlapped
// document, which the USB unit does not run: its arguments are checked.
#include "Qx120Signals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "DrvDecoders.h"
#include "Qx120Defs.h"
#include "Qx120Frame.h"
#include "ImgPost.h"
#include "Qx120Link.h"
#include "ReplyTranslate.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Fetches raw MICR signals and belt data from the unit, decodes signals through a library entry,
// and sends optical windows, the serial number and ink-detector commands. An E13B signal arrives
// in up to two reads: Qx120E13BLayoutOf works out from the first one where the data starts and how
// much is still to come. Loaded signals stay in the shared g_signals buffers, so Qx120LoadSignal
// has to run before Qx120DecodeSignal, and another load of the same kind replaces them. The public
// calls check their arguments, hold the busy flag around the unit access and return mapped
// replies.
constexpr int32_t kReplyWrongCode = -73;
constexpr size_t kInkCommandMax = 256;
constexpr uint8_t kCarriageReturn = 13;

// Shared by the loads, the decoder and the two public signal reads; there is no lock here.
Qx120SignalBuffers g_signals;
// Five words per window. They stay after sending, so Qx120OpticalWindowsPayloadStored can build
// the payload again; until the first set the count is 0.
uint16_t g_windows[kQx120OpticalWindowsMax * 5] = {};
size_t g_windowCount = 0;

// The caller has already judged its arguments; bad is 0 or the reply to refuse with.
bool Begin(const char *name, int32_t value, int32_t &reply, int32_t bad = 0) {
    return Qx120BeginChecked(name, value, reply, [bad] { return bad; });
}

// The line of a set window or read: the unit's reply mapped.
int32_t Mapped(uint16_t unit, int32_t flags, bool *error = nullptr) {
    // The error flag comes from the mapper's own result and not from the reply, so callers can
    // tell a failure from a nonzero reply that still carries data.
    int32_t m = 0;
    const int32_t e = HandCsuApiErr_Qx120(unit, flags, &m);
    if (error != nullptr)
        *error = e != 0;
    return m;
}

// The decoder's code of this model.
constexpr int32_t kMicrUnit = 2;
constexpr int32_t kFontE13B = 8;
constexpr int32_t kFontCmc7 = 1;

// strchr also finds the terminator of the set, so a zero character must be turned away first.
bool Accepted(char c, const char *set) { return c != 0 && std::strchr(set, c) != nullptr; }

} // namespace

Qx120SignalBuffers &Qx120Signals() { return g_signals; }

// Works on the first read alone, which must hold kQx120E13BFirstRead bytes. Example: a carriage
// return at index 10 puts the length in bytes 11 and 12, low byte first, and the data at 13; E8 03
// there means 1000 bytes.
Qx120E13BLayout Qx120E13BLayoutOf(const uint8_t *first, int16_t variant) {
    Qx120E13BLayout l;
    const uint8_t *cr = static_cast<const uint8_t *>(std::memchr(first, kCarriageReturn, kQx120E13BFirstRead));
    // Without a carriage return the index is the end of the first read. The length then counts as
    // 0, nothing more is asked for, and the total is the size of the first read.
    const uint32_t i = cr != nullptr ? static_cast<uint32_t>(cr - first) : kQx120E13BFirstRead;
    // The length field lies behind the carriage return, inside the first read.
    const uint32_t data = i + 3 <= kQx120E13BFirstRead ? static_cast<uint32_t>(first[i + 1] | (first[i + 2] << 8)) : 0;
    const uint32_t head = i + 3 <= kQx120E13BFirstRead ? i + 3 : kQx120E13BFirstRead;
    l.dataAt = head;
    uint32_t want = 0;
    if (variant == 127 || variant == 128) {
        // These units send the data apart: they go right behind the length field.
        l.restAt = head;
        want = data;
    } else {
        // The others send the block whole: what the first read did not hold follows it.
        l.restAt = kQx120E13BFirstRead;
        want = head + data > kQx120E13BFirstRead ? head + data - kQx120E13BFirstRead : 0;
    }
    // The second read may not run past the signal buffer; cut records that the unit had more than
    // fits.
    l.rest = std::min(want, kQx120E13BSignalBytes - l.restAt);
    l.cut = l.rest < want;
    // For variants 127 and 128 the second read starts right behind the length field, so the total
    // is head plus rest. For the others a block that ends inside the first read counts only to its
    // end: head 13 with 20 data bytes gives 33.
    l.total = variant == 127 || variant == 128 ? l.restAt + l.rest
                                               : std::min(head + data, kQx120E13BFirstRead) + l.rest;
    if (cr == nullptr)
        l.total = kQx120E13BFirstRead;
    return l;
}

// The buffer must hold kQx120E13BSignalBytes, as all of it is cleared first. *total stays 0 when a
// read fails. A reply of 2 means the signal was cut to the buffer but is usable.
int32_t LoadE13Bsignal_Qx120(Qx120State &s, uint8_t *buffer, uint32_t *total) {
    bool error = false;
    *total = 0;
    std::memset(buffer, 0, kQx120E13BSignalBytes);
    int32_t r = Mapped(USBQX_ReadE13BSignal_Qx120(s.handle, buffer, kQx120E13BFirstRead, 0), 7, &error);
    if (error)
        return r;
    const Qx120E13BLayout l = Qx120E13BLayoutOf(buffer, s.features.variant);
    TraceText("LoadE13Bsignal_Qx120() - BytesRead to read %x", l.rest);
    if (l.rest > 0) {
        r = Mapped(USBQX_ReadE13BSignal_Qx120(s.handle, buffer + l.restAt, l.rest, 1), 7, &error);
        if (error)
            return r;
    }
    *total = l.total;
    return l.cut ? 2 : r;
}

// Type 16 loads the CMC7 signal; any other type loads E13B.
int32_t Qx120LoadSignal(Qx120State &s, int16_t type) {
    Qx120SignalBuffers &sig = Qx120Signals();
    if (type == 16)
        return LoadCMC7signal_Qx120(s, sig.cmc7);
    const int32_t r = LoadE13Bsignal_Qx120(s, sig.e13b, &sig.e13bLength);
    // The layout can be computed again after the second read because that read writes behind the
    // length field and leaves the header bytes as they were.
    sig.e13bDataAt = Qx120E13BLayoutOf(sig.e13b, s.features.variant).dataAt;
    return r;
}

// Without the decoder entry it returns -17 and leaves text, size and font untouched. The hardware
// text competes with the decoded one and may replace it.
int32_t Qx120DecodeSignal(int16_t type, HANDLE front, const char *hardware, char *text, int16_t *size,
                          int32_t *font) {
    auto decode = reinterpret_cast<DrvMicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    if (decode == nullptr)
        return -17;
    const Qx120SignalBuffers &sig = Qx120Signals();
    const bool cmc7 = type == 16;
    // Kept before the decoder runs, since *size is read afterwards as the length of the decoded
    // text.
    const int16_t room = *size;
    const int32_t r = ConvertiReplyMocrDecode(decode(kMicrUnit, kDrvMicrBlanks, cmc7 ? kDrvMicrCmc7 : kDrvMicrE13B,
                                                     sig.e13b + sig.e13bDataAt, sig.cmc7, front, text, size));
    *font = cmc7 ? kFontCmc7 : kFontE13B;
    auto rejects = [](const char *t) {
        int16_t n = 0;
        for (; *t != '\0'; ++t)
            n += *t == '!';
        return n;
    };
    const auto kept = static_cast<int16_t>(strnlen(hardware, kQx120TextField));
    // The hardware text wins only after a decode reply of 0, when the chooser returns 1 and the
    // text fits with its terminator: a room of 64 takes at most 63 characters. The font is then
    // reported as the other of the two.
    if (r == 0 && ChooseMICRorOCR(kept, rejects(hardware), *size, rejects(text)) == 1 && kept < room) {
        std::memcpy(text, hardware, static_cast<size_t>(kept) + 1);
        *size = kept;
        *font = *font == kFontE13B ? kFontCmc7 : kFontE13B;
    }
    return r;
}

// Reads a fixed kQx120Cmc7SignalBytes, so the buffer must be at least that large.
int32_t LoadCMC7signal_Qx120(Qx120State &s, uint8_t *buffer) {
    return Mapped(USBQX_ReadCMC7Signal_Qx120(s.handle, buffer, kQx120Cmc7SignalBytes), 1);
}

// Starts the belt test, asks the unit how much data it has, then reads that much. *size is the
// room on entry and the length to read on return, set before the read itself can fail.
int32_t WmTestCinghia_Qx120(Qx120State &s, uint8_t *buffer, int32_t *size) {
    bool error = false;
    const Qx120Bytes belt = Qx120BeltPayload();
    int32_t r = Mapped(USBQX_SetWindow_Qx120(s.handle, belt.data(), static_cast<uint16_t>(belt.size()), true), 1,
                       &error);
    if (error)
        return r;
    Qx120TestUnit t;
    r = Mapped(USB_TestUnit_Qx120(s.handle, false, &t), 1, &error);
    if (error)
        return r;
    uint32_t length = t.lenFront;
    const auto room = static_cast<uint32_t>(*size);
    // When the data fills or exceeds the room, the length is rounded down to whole multiples of
    // kQx120DataPipeRound; with a room of three multiples and 7 bytes, three are read. A room
    // below one multiple gives 0 and no read.
    if (length >= room)
        length = room / kQx120DataPipeRound * kQx120DataPipeRound;
    *size = static_cast<int32_t>(length);
    if (length == 0)
        return 0;
    r = Mapped(USBQX_FilmRead_Qx120(s.handle, buffer, 'F', 5, kQx120BeltPixelsPerMetre, 0, 0, 0, length), 3, &error);
    std::error_code ec;
    // The copy on disk is made only if the folder already exists. The error_code overload keeps a
    // failed lookup from throwing, and a file that cannot be opened leaves the reply unchanged.
    if (!error && std::filesystem::is_directory(kQx120BeltFolder, ec)) {
        if (FILE *f = std::fopen(kQx120BeltFile, "wb"); f != nullptr) {
            std::fwrite(buffer, 1, length, f);
            std::fclose(f);
        }
    }
    return r;
}

int32_t QX120_ReadE13BSignal(HWND, uint8_t *buffer, int32_t *length) {
    static const char *const kName = "QX120_ReadE13BSignal";
    int32_t reply = 0;
    // The null tests come first in the chain, so *length is read only through a valid pointer.
    if (!Begin(kName, 0, reply, buffer != nullptr && length != nullptr && *length >= 0 ? 0 : -9))
        return reply;
    Qx120SignalBuffers &sig = Qx120Signals();
    reply = LoadE13Bsignal_Qx120(Qx120(), sig.e13b, &sig.e13bLength);
    // A cut signal (2) is delivered too and keeps its reply. If the caller's room is too small, -2
    // is returned with nothing copied and *length unchanged.
    if (reply == 0 || reply == 2) {
        if (sig.e13bLength > static_cast<uint32_t>(*length)) {
            reply = -2;
        } else {
            std::memcpy(buffer, sig.e13b, sig.e13bLength);
            *length = static_cast<int32_t>(sig.e13bLength);
        }
    }
    return Qx120Leave(kName, reply);
}

int32_t QX120_ReadCMC7Signal(HWND, uint8_t *buffer, int32_t *length) {
    static const char *const kName = "QX120_ReadCMC7Signal";
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, buffer != nullptr && length != nullptr && *length >= 0 ? 0 : -9))
        return reply;
    Qx120SignalBuffers &sig = Qx120Signals();
    reply = LoadCMC7signal_Qx120(Qx120(), sig.cmc7);
    if (reply == 0) {
        // Unlike the E13B read, a short buffer gets the first *length bytes and no error.
        const uint32_t n = std::min(static_cast<uint32_t>(*length), kQx120Cmc7SignalBytes);
        std::memcpy(buffer, sig.cmc7, n);
        *length = static_cast<int32_t>(n);
    }
    return Qx120Leave(kName, reply);
}

int32_t QX120_TestCinghia(HWND, uint8_t *buffer, int32_t *length) {
    static const char *const kName = "QX120_TestCinghia";
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, buffer != nullptr && length != nullptr && *length >= 0 ? 0 : -9))
        return reply;
    return Qx120Leave(kName, WmTestCinghia_Qx120(Qx120(), buffer, length));
}

int32_t QX120_SetOpticalWindows(HWND, char, const void *windows, int16_t count) {
    static const char *const kName = "QX120_SetOpticalWindows";
    int32_t reply = 0;
    // The count is judged before the pointer, so a count of 0 with null windows gives -71.
    const int32_t bad = count < 1 || count > static_cast<int16_t>(kQx120OpticalWindowsMax) ? -71
                        : windows == nullptr                                                ? -9
                                                                                            : 0;
    if (!Begin(kName, count, reply, bad))
        return reply;
    g_windowCount = static_cast<size_t>(count);
    // The caller's array must hold count * 10 bytes. They are kept even if the unit then refuses
    // them.
    std::memcpy(g_windows, windows, g_windowCount * 5 * sizeof(uint16_t));
    // The first window's fifth word is replaced by its third plus 10: a third word of 100 gives
    // 110. Later windows go out as given.
    g_windows[4] = static_cast<uint16_t>(g_windows[2] + 10);
    reply = Qx120MapLast(USBQX_SetOpticalWnd_Qx120(Qx120().handle, g_windows, g_windowCount), 3);
    return Qx120Leave(kName, reply);
}

std::vector<uint8_t> Qx120OpticalWindowsPayloadStored() {
    return Qx120OpticalWindowsPayload(g_windows, g_windowCount);
}

int32_t QX120_SetSerialNumber(HWND, const char *serial, int16_t code) {
    static const char *const kName = "QX120_SetSerialNumber";
    Qx120State &s = Qx120();
    TraceWrite(kName, s.features.serialNrAvailable, 1);
    // A unit without a serial number answers 0 before the busy flag is touched.
    if (s.features.serialNrAvailable == 0)
        return 0;
    if (s.busy.exchange(1) != 0) {
        TraceWrite("QX120_SetSerialNumber 1", kDrvReplyBusy, 2);
        return kDrvReplyBusy;
    }
    if (s.openCount == 0)
        return Qx120Leave("QX120_SetSerialNumber 2", kDrvReplyNotOpen);
    // The service code is the installation's own setting, as for the other
    // models; without one nothing is written.
    char value[16] = {};
    const bool configured = ReadIniValue("QX120", "SerialNumberCode", value, sizeof value) != 0 && value[0] != '\0';
    int32_t reply = 0;
    // A wrong code and a null serial get the same reply. -73 is cast to 65463 so that it passes
    // through the mapper like a code from the unit.
    if (!configured || std::strtol(value, nullptr, 10) != code || serial == nullptr)
        HandCsuApiErr_Qx120(static_cast<uint16_t>(kReplyWrongCode), 1, &reply);
    else
        reply = Qx120MapLast(USB_WriteSerialNr_Qx120(s.handle, serial, 1), 1);
    return Qx120Leave("QX120_SetSerialNumber end", reply);
}

int32_t QX120usbGhostReactorReadValue(uint8_t *buffer, int16_t length, int32_t selector) {
    static const char *const kName = "QX120usbGhostReactorReadValue";
    Qx120State &s = Qx120();
    TraceWrite(kName, length, 1);
    if (s.busy.exchange(1) != 0) {
        TraceWrite(kName, kDrvReplyBusy, 2);
        return kDrvReplyBusy;
    }
    if (buffer == nullptr)
        return Qx120Leave(kName, -121);
    // This exit does not use Qx120Leave, so it clears the busy flag itself.
    if (length <= 0) {
        s.busy.store(0);
        return -9;
    }
    if (s.openCount == 0)
        return Qx120Leave(kName, kDrvReplyNotOpen);
    const int32_t reply = Qx120MapLast(USB_GhostReactorReadValue_Qx120(
        s.handle, buffer, static_cast<uint32_t>(length), static_cast<uint16_t>(selector)));
    return Qx120Leave(kName, reply);
}

int32_t QX120usbGhostReactorSendCmd(const uint8_t *bytes, int32_t length, int32_t bypass) {
    static const char *const kName = "QX120usbGhostReactorSendCmd";
    Qx120State &s = Qx120();
    TraceWrite(kName, length, 1);
    // The ink detector's own procedures run beside a busy driver.
    const bool owns = bypass == 0;
    if (owns && s.busy.exchange(1) != 0)
        return kDrvReplyBusy;
    auto done = [&](int32_t r) {
        if (owns)
            s.busy.store(0);
        TraceWrite(kName, r, 2);
        return r;
    };
    if (s.openCount == 0)
        return done(kDrvReplyNotOpen);
    // The test for less than 1 comes first, so a negative length never reaches the unsigned cast.
    if (length < 1 || static_cast<size_t>(length) > kInkCommandMax || bytes == nullptr)
        return done(-9);
    const Qx120Bytes p = Qx120InkPayload(bytes, static_cast<size_t>(length));
    return done(Qx120MapLast(USBQX_SetWindow_Qx120(s.handle, p.data(), static_cast<uint16_t>(p.size()), true), 0));
}

int32_t QX120_DocHandleOverlapped(HWND, char, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                                  int16_t ScanMode, int16_t value, char WaitTimeout, int16_t Beep) {
    static const char *const kName = "QX120_DocHandleOverlapped";
    // The first failing argument decides the reply: a Stamp of 2 together with a Side of 'Q' gives
    // -39, not -33.
    const int32_t bad = Stamp != 0 && Stamp != 1                                             ? -39
                        : Validate != 0 && Validate != 1                                     ? -41
                        : CodeLine != 0 && CodeLine != 1 && CodeLine != 21 && CodeLine != 22 ? -42
                        : !Accepted(Side, "BFNX")                                            ? -33
                        : ScanMode < 1 || ScanMode > 5                                       ? -44
                        : value < 0 || value > 2                                             ? -32
                        : WaitTimeout != 'G' && WaitTimeout != 'W'                           ? -40
                        : Beep != 0 && Beep != 1                                             ? -45
                                                                                             : 0;
    int32_t reply = 0;
    if (!Begin(kName, 0, reply, bad))
        return reply;
    // The USB unit has no overlapped document: nothing is fed.
    return Qx120Leave(kName, 0);
}
