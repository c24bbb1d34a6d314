// QX170 endorsement: the store and its senders.
#include "Qx170Print.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <algorithm>

#include "DrvDigitalPrint.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

// The one endorsement store. The load functions fill it; LoadStringDispatch sends it at once for
// plain, multi and mixed text, while counter text waits there until SendPrintString_Qx170 formats
// it. It is built on first use, so code that runs during static initialization may call this too.
Qx170PrintStore &Qx170PrintString() {
    static Qx170PrintStore store{};
    return store;
}

// LoadCounter sets the mode; loading plain, multi or mixed text resets the store and so ends it.
bool Qx170CounterMode() { return Qx170PrintString().counterMode != 0; }

// Copies the format and puts the number in place of its single conversion: "No %05d" with 42 gives
// "No 00042". False comes back for no conversion or a second one, an unknown letter, a width over
// 64 or a result too long for out, and out is then left untouched.
bool FormatCounter_Qx170(const char *format, uint32_t number, char *out, size_t size) {
    // One conversion of an integer: flags, width, an optional 'l', then
    // d, i, u, x, X or o.  "%%" prints a '%'.  Anything else is refused:
    // the text is never handed to printf as a format.
    std::string result;
    bool converted = false;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            result += *p;
            continue;
        }
        if (p[1] == '%') {
            result += '%';
            ++p;
            continue;
        }
        if (converted)
            return false;
        const char *q = p + 1;
        bool zero = false, left = false;
        for (; *q == '0' || *q == '-' || *q == ' ' || *q == '+'; ++q) {
            zero |= *q == '0';
            left |= *q == '-';
        }
        int width = 0;
        for (; *q >= '0' && *q <= '9'; ++q)
            width = width * 10 + (*q - '0');
        if (width > 64)
            return false;
        if (*q == 'l')
            ++q;
        char digits[40];
        switch (*q) {
        // Signed forms read the 32 bits as int32_t: 4294967295 prints as -1 with d and as itself
        // with u. The casts to long match the 'l' in the fixed formats, whatever size long has.
        case 'd': case 'i': std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(static_cast<int32_t>(number))); break;
        case 'u': std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(number)); break;
        case 'x': std::snprintf(digits, sizeof digits, "%lx", static_cast<unsigned long>(number)); break;
        case 'X': std::snprintf(digits, sizeof digits, "%lX", static_cast<unsigned long>(number)); break;
        case 'o': std::snprintf(digits, sizeof digits, "%lo", static_cast<unsigned long>(number)); break;
        default: return false;
        }
        std::string d = digits;
        // Padding is done by hand. Left alignment wins over zeros, and zeros go in after a minus
        // sign: -5 with "%04d" gives "-005".
        while (static_cast<int>(d.size()) < width) {
            if (left)
                d += ' ';
            else if (zero)
                d.insert(d[0] == '-' ? 1 : 0, 1, '0');
            else
                d.insert(0, 1, ' ');
        }
        result += d;
        converted = true;
        // Leaves p on the conversion letter; the loop's own increment then steps past it.
        p = q;
    }
    // The extra 1 is the closing NUL, so at most size - 1 characters are accepted.
    if (!converted || result.size() + 1 > size)
        return false;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

namespace {

// Copy of the last single string handed to the unit: the format byte at index 0, the text from
// index 1. Each accepted SendString_Qx170 call overwrites it, and it is filled before the
// transfer, so it also shows a string whose sending failed.
char g_lastPrintString[kQx170PrintField];

} // namespace

const char *Qx170LastPrintString() { return g_lastPrintString; }

int32_t SendString_Qx170(uint16_t handle, char format, uint16_t length, const char *text) {
    // The length may be at most 149, as the format byte takes the first of the 150 places. The
    // text must have that many readable bytes, because they are copied without looking for a NUL.
    Qx170State &s = Qx170();
    // The format byte and the text stay inside the 150-byte field.
    if (length > kQx170PrintField - 1)
        return -58;
    std::memset(g_lastPrintString, 0, sizeof g_lastPrintString);
    g_lastPrintString[0] = format;
    std::memcpy(g_lastPrintString + 1, text, length);
    int32_t reply = 0;
    HandCsuApiErr_Qx170(USBQX_InvalStr_Qx170(handle, g_lastPrintString, length + 1u, s.fPrinterHD), 0x23, &reply);
    return reply;
}

int32_t SendPrintString_Qx170(int32_t *printed) {
    Qx170PrintStore &st = Qx170PrintString();
    // The formatter gets the field size, not the slightly larger buffer, so its text is at most
    // 149 characters and passes the length check in SendString_Qx170.
    char text[kQx170PrintField + 2] = {};
    if (!FormatCounter_Qx170(st.text1, st.counter, text, kQx170PrintField))
        return -58;
    const uint16_t n = static_cast<uint16_t>(std::strlen(text));
    Qx170Trace("SendPrintString_Qx170( %s )", text);
    const int32_t reply = SendString_Qx170(Qx170().QXHandle, static_cast<char>(st.format), n, text);
    Qx170().LastReply = reply;
    // The counter moves only after a successful send; a failed one keeps its number for the next
    // try. The caller receives the number that was printed, not the next one.
    if (reply == 0) {
        if (printed != nullptr)
            *printed = static_cast<int32_t>(st.counter);
        // The sum is made in 64 bits so a negative step counts down: 5 with step -1 becomes 4.
        // Past the limit it restarts at 0: with limit 99 and step 1, 99 is printed and the next
        // number is 0.
        st.counter = static_cast<uint32_t>(static_cast<int64_t>(st.counter) + st.step);
        if (st.limitMode && st.counter > st.limit)
            st.counter = 0;
    }
    return reply;
}

void Qx170CounterStepBack() {
    Qx170PrintStore &st = Qx170PrintString();
    // Takes back one advance: a counter that went from 7 to 9 with step 2 is 7 again, and the next
    // print repeats that number. Without counter mode nothing changes.
    if (st.counterMode)
        st.counter = static_cast<uint32_t>(static_cast<int64_t>(st.counter) - st.step);
}

// ---- senders of the store ------------------------------------------------------------------

namespace {

// A reference, not a copy, so busy flag, open count and handle are the shared ones.
Qx170State &S = Qx170();

constexpr size_t kMultiBuffer = 1024;

// Traces the reply and hands it back, so each way out can be a single return statement.
int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}

// Segment 1 and segments 2..4 with a CR and their font before each; the
// mixed form leaves out empty segments and the closing CR.
int32_t SendSegments(bool mixed) {
    Qx170PrintStore &st = Qx170PrintString();
    // Large enough for the longest case: font and 149 characters, three segments of CR, font and
    // 149 characters, and a closing CR make 604 bytes.
    char buf[kMultiBuffer] = {};
    size_t at = 0;
    buf[at++] = st.font1;
    std::memcpy(buf + at, st.text1, strnlen(st.text1, st.length1));
    // Moves on by the declared length, not by what was copied. A text that ends early leaves zeros
    // in the gap: "AB" with length 5 is sent as 'A', 'B' and three zero bytes.
    at += st.length1;
    for (const Qx170PrintSegment &s : st.seg) {
        if (mixed && s.length == 0)
            continue;
        buf[at++] = 0x0D;
        buf[at++] = s.font;
        std::memcpy(buf + at, s.text, strnlen(s.text, s.length));
        at += s.length;
    }
    if (!mixed)
        buf[at++] = 0x0D;
    int32_t reply = 0;
    HandCsuApiErr_Qx170(USBQX_InvalStr_Qx170(S.QXHandle, buf, static_cast<uint32_t>(at), S.fPrinterHD), 3, &reply);
    return reply;
}

// The mode flags choose the form, and with neither set the text goes out as a single string.
// SplitAmount relies on this: it only has to set mixedMode for its segments to be sent.
int32_t LoadStringDispatch() {
    Qx170PrintStore &st = Qx170PrintString();
    if (st.multiMode)
        return SendSegments(false);
    if (st.mixedMode)
        return SendSegments(true);
    return SendString_Qx170(S.QXHandle, static_cast<char>(st.format), st.length1, st.text1);
}

bool PlainFormat(char f) { return f == 'N' || f == 'B' || f == 'A' || f == 'n' || f == 'b' || f == 'a' || f == ' '; }
// As PlainFormat, but without the space format.
bool CounterFormat(char f) { return f != ' ' && PlainFormat(f); }

// '$' and the amount after it in bold, the text around it in the base font.
void SplitAmount(const char *stored, uint16_t length) {
    Qx170PrintStore &st = Qx170PrintString();
    char text[kQx170PrintField];
    // The caller passes the store's own text1, which is cut below, so the work is done on a copy.
    // The whole field is copied, so stored must point to a full one.
    std::memcpy(text, stored, sizeof text);
    // Without a '$' nothing has been changed yet, and the text later goes out as a plain string.
    const char *dollar = static_cast<const char *>(std::memchr(text, '$', length));
    if (dollar == nullptr)
        return;
    const char f = static_cast<char>(st.format);
    // Upper-case formats, 'A' included, use 'N' with 'B' for the amount; lower-case ones use 'n'
    // with 'b'. A space format keeps the space as base and takes 'B'.
    const char base = f == 'N' || f == 'B' || f == 'A' ? 'N' : f == ' ' ? ' ' : 'n';
    const char bold = base == 'n' ? 'b' : 'B';
    st.mixedMode = 1;
    st.font1 = base;
    st.length1 = static_cast<uint16_t>(dollar - text);
    std::memset(st.text1 + st.length1, 0, sizeof st.text1 - st.length1);
    const char *end = text + length;
    const char *p = dollar + 1;
    // Blanks between '$' and the number belong to the amount. "Pay $ 12.50 now" in format 'N' is
    // split into "Pay " in 'N', "$ 12.50" in 'B' and " now" in 'N'.
    while (p < end && *p == ' ')
        ++p;
    while (p < end && *p != ' ' && *p != '\0')
        ++p;
    auto put = [](Qx170PrintSegment &s, char font, const char *from, const char *to) {
        s.font = font;
        s.length = static_cast<uint16_t>(to - from);
        // No NUL is written: the load has just cleared the store, so the bytes after the text are
        // zero already.
        std::memcpy(s.text, from, s.length);
    };
    put(st.seg[0], bold, dollar, p);
    if (p < end && *p != '\0') {
        const char *rest = p;
        // A second '$' starts the last segment, which runs in bold to the end of the text, since
        // no segment is left to return to the base font.
        const char *next = static_cast<const char *>(std::memchr(rest, '$', static_cast<size_t>(end - rest)));
        put(st.seg[1], base, rest, next != nullptr ? next : end);
        if (next != nullptr)
            put(st.seg[2], bold, next, end);
    }
}

} // namespace

int32_t QX170_LoadString(HWND, char format, int16_t length, const char *text) {
    static const char kName[] = "QX170_LoadString";
    TraceWrite(kName, length, 1);
    Qx170Trace("QX170_LoadString( Format = %c, Length = %d )", format, length);
    Qx170PrintStore &st = Qx170PrintString();
    // The exchange tests and claims the flag in one step, so of two calls at once only one goes
    // on. The other gets -11 and must not clear the flag, which is why it leaves without done.
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    // Cleared before the arguments are checked, so a refused call also drops the text and modes of
    // an earlier load.
    st = Qx170PrintStore{};
    // Every exit after the flag is claimed goes through here; one that did not would leave the
    // driver answering -11 from then on.
    auto done = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    if (!PlainFormat(format))
        return done(-57);
    // The text and its NUL stay inside the store's 150-byte field.
    if (length < 0 || static_cast<size_t>(length) >= kQx170PrintField || (length > 0 && text == nullptr))
        return done(-57);
    st.length1 = static_cast<uint16_t>(length);
    st.format = format;
    st.font1 = format;
    // Copying stops at a NUL, so the text may be shorter than the length given.
    if (length > 0)
        std::memcpy(st.text1, text, strnlen(text, static_cast<size_t>(length)));
    if (ReadIniEndorsementAmountInBold())
        SplitAmount(st.text1, st.length1);
    // Checked after the store is filled: the reply is -30, yet the text stays in the store.
    if (S.OpenCount.load() == 0)
        return done(-30);
    return done(LoadStringDispatch());
}

namespace {

int32_t LoadCounter(const char *name, char format, const char *text, int16_t length, uint32_t start, int16_t step,
                    bool limited, uint32_t limit, int32_t eighth) {
    TraceWrite(name, length, 1);
    Qx170PrintStore &st = Qx170PrintString();
    st = Qx170PrintStore{};
    if (S.fBusy.exchange(1) != 0)
        return Exit(name, -11);
    auto done = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(name, reply);
    };
    if (!CounterFormat(format))
        return done(-57);
    // Start and limit are compared unsigned. A start of 20 with limit 10 is refused, unless the
    // step is 0 and the number never moves.
    if (limited && step != 0 && limit < start)
        return done(-119);
    // The caller's text is a counter format: exactly one integer
    // conversion, and it must fit the field with its NUL.
    char probe[kQx170PrintField + 2];
    // A trial run with number 0 proves the format before it is stored. A longer number may still
    // outgrow the field later; SendPrintString_Qx170 then returns -58.
    if (text == nullptr || strnlen(text, kQx170PrintField) >= kQx170PrintField ||
        !FormatCounter_Qx170(text, 0, probe, sizeof probe))
        return done(-57);
    if (S.OpenCount.load() == 0)
        return done(-30);
    std::memcpy(st.text1, text, std::strlen(text));
    // The counter path does not send by this length: SendPrintString_Qx170 measures the text after
    // the number has been put in.
    st.length1 = static_cast<uint16_t>(length);
    st.format = format;
    st.counter = start;
    st.step = step;
    st.counterMode = 1;
    if (limited) {
        st.limit = limit;
        st.kept = eighth;
        st.limitMode = 1;
    }
    // Nothing goes to the unit here; the text waits in the store until a number is printed.
    return done(0);
}

} // namespace

int32_t QX170_LoadStringWithCounter(HWND, char format, const char *text, int16_t length, int32_t start, int16_t step) {
    // A negative start keeps its bits: -1 is held as 4294967295 and the d conversion prints it as
    // -1 again.
    return LoadCounter("QX170_LoadStringWithCounterEx", format, text, length, static_cast<uint32_t>(start), step,
                       false, 0, 0);
}

int32_t QX170usbLoadStringWithCounterLimit(HWND, char format, const char *text, int16_t length, int32_t start,
                                           int16_t step, int32_t limit, int32_t eighth) {
    return LoadCounter("QX170usbLoadStringWithCounterLimit", format, text, length, static_cast<uint32_t>(start), step,
                       true, static_cast<uint32_t>(limit), eighth);
}

namespace {

int32_t LoadLines(bool mixed, const Qx170Line lines[4]) {
    const char *name = mixed ? "QX170usbLoadMixedString" : "Qx170_LoadMultiStrings";
    TraceWrite(name, 0, 1);
    Qx170PrintStore &st = Qx170PrintString();
    if (!mixed)
        st = Qx170PrintStore{};
    if (S.fBusy.exchange(1) != 0)
        return Exit(name, -11);
    if (mixed)
        st = Qx170PrintStore{};
    auto done = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(name, reply);
    };
    bool fontOk = false;
    for (int i = 0; i < 4; ++i) {
        const char f = lines[i].font;
        // The results are or-ed, so one accepted font among the four lines is enough. In the multi
        // form font 0 counts as accepted and is stored as 'N' below.
        fontOk |= mixed ? (f == 'B' || f == 'N' || f == 'b' || f == 'n') : (f == 0 || f == 'N' || f == 'B' || f == 'A');
        // Lengths are checked for all four lines before any text is copied, so a bad last line
        // does not leave half a set in the store.
        if (lines[i].length < 0 || static_cast<size_t>(lines[i].length) >= kQx170PrintField)
            return done(-57);
    }
    if (!fontOk)
        return done(-57);
    for (int i = 0; i < 4; ++i) {
        const char font = !mixed && lines[i].font == 0 ? 'N' : lines[i].font;
        const uint16_t n = static_cast<uint16_t>(lines[i].length);
        char *text = i == 0 ? st.text1 : st.seg[i - 1].text;
        if (i == 0) {
            st.font1 = font;
            st.length1 = n;
        } else {
            st.seg[i - 1].font = font;
            st.seg[i - 1].length = n;
        }
        // A null text with a length above 0 is allowed: the field stays zero and that many zero
        // bytes are sent.
        if (lines[i].text != nullptr)
            std::memcpy(text, lines[i].text, strnlen(lines[i].text, n));
    }
    // Exactly one of the two modes is set, and LoadStringDispatch picks the form of sending by it.
    st.mixedMode = mixed ? 1 : 0;
    st.multiMode = mixed ? 0 : 1;
    if (S.OpenCount.load() == 0)
        return done(-30);
    const int32_t reply = LoadStringDispatch();
    // Set only after a real attempt to send; the refusals above leave the last reply alone.
    S.LastReply = reply;
    return done(reply);
}

} // namespace

int32_t QX170usbLoadMixedString(HWND, const Qx170Line lines[4]) { return LoadLines(true, lines); }
int32_t Qx170_LoadMultiStrings(HWND, const Qx170Line lines[4]) { return LoadLines(false, lines); }

int32_t QX170_LoadDigitalStringWithCounter(HWND, char side, const char *text, int16_t length, int32_t start,
                                           int16_t step, const char *face, int32_t points, int32_t bold,
                                           int32_t italic, int32_t underline, int32_t grey, int32_t flag, float x,
                                           float y) {
    static const char kName[] = "QX170_LoadDigitalStringWithCounter";
    TraceWrite(kName, points, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    auto done = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    // Side, flag and open state are checked before the digital store is touched, so a refused call
    // keeps the string loaded earlier.
    if (side != 'B' && side != 'F' && side != 'X')
        return done(-33);
    if (flag != 0 && flag != 1)
        return done(-68);
    if (S.OpenCount.load() == 0)
        return done(-30);
    Qx170DigitalString &d = Qx170Digital();
    // This store is separate from the endorsement store, so both can hold a text at once. The
    // string is only recorded here, not sent.
    d = Qx170DigitalString{};
    d.side = side;
    d.counter = start;
    d.step = step;
    d.enabled = 1;
    d.length = static_cast<uint16_t>(
        DrvStoreDigitalString(d, text, length, face, points, bold, italic, underline, grey, x, y));
    d.flag = static_cast<int16_t>(flag);
    return done(0);
}

Qx170DigitalString &Qx170Digital() {
    static Qx170DigitalString d{};
    return d;
}

// Turns a one-bit DIB from rows into columns, left column first. The caller must have checked
// depth and size, as QX170_LoadLogoToPrint does.
std::vector<uint8_t> LogoColumns_Qx170(const void *dib) {
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(dib);
    const int32_t w = bih->biWidth, h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    // DIB rows are padded to 4 bytes, so 33 dots take 8 bytes. The output columns are padded the
    // same way: 20 rows take 4 bytes.
    const size_t srcStride = static_cast<size_t>((w + 31) / 32) * 4;
    const size_t column = static_cast<size_t>((h + 31) / 32) * 4;
    // The pixels follow the header and the two 4-byte palette entries of a one-bit image.
    const auto *px = static_cast<const uint8_t *>(dib) + bih->biSize + 8;
    // Starts all zero, as the loop only sets bits and never clears one.
    std::vector<uint8_t> out(column * static_cast<size_t>(w), 0);
    for (int32_t x = 0; x < w; ++x)
        for (int32_t j = 0; j < h; ++j) {
            // The image's top row first: the last stored row of a bottom-up DIB.
            const int32_t row = bih->biHeight > 0 ? h - 1 - j : j;
            // In a row the leftmost dot is the high bit; in a column the top dot is the low bit.
            // For a bottom-up image 33 wide and 20 high, dot x = 10, j = 3 is read from row 16,
            // byte 129, mask 0x20, and written to byte 40 as 0x08.
            if (px[static_cast<size_t>(row) * srcStride + static_cast<size_t>(x / 8)] & (0x80 >> (x % 8)))
                out[static_cast<size_t>(x) * column + static_cast<size_t>(j / 8)] |= static_cast<uint8_t>(1 << (j % 8));
        }
    return out;
}

int32_t QX170_LoadLogoToPrint(HWND, HANDLE dib) {
    static const char kName[] = "QX170_LoadLogoToPrint";
    TraceWrite(kName, 0, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    auto done = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    if (dib == nullptr)
        return done(-34);
    if (S.OpenCount.load() == 0)
        return done(-30);
    // The handle is used directly as a pointer to the header, so it must be the address of the DIB
    // in memory.
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(dib);
    // The limits keep the size arithmetic in range: the largest block is 4096 columns of 512
    // bytes, 2 MB. A negative height marks a top-down image and is allowed.
    if (bih->biBitCount != 1 || bih->biWidth <= 0 || bih->biHeight == 0 || bih->biWidth > 4096 ||
        bih->biHeight > 4096 || bih->biHeight < -4096)
        return done(-27);
    const std::vector<uint8_t> block = LogoColumns_Qx170(dib);
    int32_t reply = 0;
    // The block goes out in acknowledged pieces while the busy flag is held, so other calls get
    // -11 until the logo is through.
    HandCsuApiErr_Qx170(USB_SendNrBytes_Qx170(S.QXHandle, block.data(), static_cast<uint32_t>(block.size())), 1,
                        &reply);
    return done(reply);
}

int32_t QX170_ChangeStampPosition(HWND, int16_t position, int16_t) {
    static const char kName[] = "QX170_ChangeStampPosition";
    TraceWrite(kName, position, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    // Stays -30 when no unit is open; otherwise the error handler puts the real reply in its
    // place. There is one way out after the claim, so the flag is cleared there directly.
    int32_t reply = -30;
    if (S.OpenCount.load() != 0) {
        // The position travels as a single byte, so only values from 0 to 255 arrive unchanged.
        const uint8_t payload[4] = {0x20, 0x10, static_cast<uint8_t>(position), 0};
        HandCsuApiErr_Qx170(USBQX_SetWindow_Qx170(S.QXHandle, payload, sizeof payload, 1), 5, &reply);
    }
    S.fBusy.store(0);
    return Exit(kName, reply);
}
