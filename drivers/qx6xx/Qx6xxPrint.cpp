// QX640 / QX650 print strings: the plain string sent at once, and the
// counter string sent before each endorsed document of a run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "DrvDigitalPrint.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRoutines.h"
#include "services/QxTrace.h"

namespace {

// Keeps the endorsement text in g_print, under g_lock, and sends it to the unit. The load
// functions take the busy flag, check their arguments, fill the record and call
// WmLoadString_Qx6xx, which sends a plain or four-line text at once but leaves a counter text for
// SendPrintString_Qx6xx. That one puts the current number into the text, sends it and moves the
// counter on. The digital endorsement is only stored, in a record with its own lock, and a logo is
// turned into columns and sent without being kept.
std::mutex g_lock;
// Each load writes both flags, so at most one is set: plain text clears both, a counter text sets
// CounterString, four lines set MultiStrings. A load that forgot one would leave the former kind
// of text in force.
PrintString_Qx6xx g_print{};

// 'N' and 'B' pass on any firmware, 'A' only when fwFrom2 is set. The blank is accepted for the
// plain string but not for the counter string.
bool FontAccepted(char f, bool blank)
{
    return f == 'N' || f == 'B' || (blank && f == ' ') || (f == 'A' && Qx6xx().info.fwFrom2);
}

// The counter into the format: the first %d-like conversion (flags, width,
// an 'l') gets the number; "%%" is a percent sign; nothing else of the
// text is ever a format.
void FormatCounter(const char *format, int32_t counter, char *out, size_t size)
{
    size_t o = 0;
    bool done = false;
    // Stopping at o + 1 keeps the last byte for the closing NUL, so size must be at least 1. Text
    // that does not fit is cut.
    for (const char *p = format; *p != 0 && o + 1 < size; ++p) {
        if (*p != '%') {
            out[o++] = *p;
            continue;
        }
        if (p[1] == '%') {
            out[o++] = '%';
            ++p;
            continue;
        }
        const char *q = p + 1;
        // The conversion is rebuilt here from accepted characters, so a %s in the caller's text
        // never reaches snprintf. At most three flags are taken and digits stop at k = 8, so with
        // "ld" and the NUL the spec ends at index 10 at the latest, within its 16 bytes.
        char spec[16] = "%";
        size_t k = 1;
        while ((*q == '0' || *q == '-' || *q == '+' || *q == ' ') && k < 4)
            spec[k++] = *q++;
        while (*q >= '0' && *q <= '9' && k < 8)
            spec[k++] = *q++;
        // An 'l' of the caller is skipped because the rebuilt spec adds its own, to match the cast
        // to long.
        while (*q == 'l')
            ++q;
        if (!done && (*q == 'd' || *q == 'i' || *q == 'u')) {
            spec[k++] = 'l';
            spec[k++] = 'd';
            spec[k] = 0;
            char number[32];
            // With counter 42, "No %05d" gives the spec "%05ld" and the text "No 00042". A very
            // large width is cut to the 31 characters that number can hold.
            std::snprintf(number, sizeof number, spec, static_cast<long>(counter));
            for (const char *n = number; *n != 0 && o + 1 < size; ++n)
                out[o++] = *n;
            done = true;
            // p is left on the conversion letter, and the loop's own step then moves past it.
            p = q;
            continue;
        }
        // Only the percent sign is copied and p stays on it, so what follows is read as ordinary
        // text. With counter 7, "%d of %d" comes out as "7 of %d".
        out[o++] = '%';
    }
    out[o] = 0;
}

} // namespace

// Returns a copy taken under the lock, so the caller works on one consistent record while another
// thread may load a new text.
PrintString_Qx6xx Qx6xxPrintString()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_print;
}

// The font goes in front of the text: 'N' with "ABC" and length 3 is sent as the four bytes N, A,
// B, C. Length is cut to kQx6xxPrintText and a negative one counts as 0. The copy does not stop at
// a NUL, so text must have that many readable bytes.
int32_t LoadInvalString_Qx6xx(uint16_t handle, int, char charType, int16_t length, const char *text)
{
    TraceText("LoadInvalString_Qx6xx - CharType %d, StringLen %d, InvalString = %.150s", charType, length, text);
    char stored[kQx6xxPrintText + 2] = {charType};
    const size_t n = length > 0 ? std::min<size_t>(static_cast<size_t>(length), kQx6xxPrintText) : 0;
    std::memcpy(stored + 1, text, n);
    // The string is recorded before it is sent, so it is kept even if the unit refuses it.
    Qx6xxStorePrintString(stored, static_cast<uint32_t>(n + 1));
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_InvalStr_Qx6xx(handle, stored, static_cast<uint32_t>(n + 1)), 35, &reply);
    return reply;
}

int32_t SendPrintString_Qx6xx(int selector, uint32_t *printed)
{
    PrintString_Qx6xx p;
    {
        // The lock covers only the copy and is free during the USB exchange; otherwise each reader
        // of the record would wait for the unit.
        std::lock_guard<std::mutex> lock(g_lock);
        p = g_print;
    }
    // The extra 32 bytes leave room for the number, which has at most 31 characters.
    char text[kQx6xxPrintText + 32];
    FormatCounter(p.Text1, p.StartNumber, text, sizeof text);
    TraceText("SendPrintString_Qx6xx() -*- LocalInvString = %s", text);
    const int32_t reply = LoadInvalString_Qx6xx(Qx6xx().deviceIndex, selector, p.Format,
                                                static_cast<int16_t>(std::strlen(text)), text);
    if (reply == 0) {
        // The caller gets the number that was just sent, before the step is added.
        if (printed != nullptr)
            *printed = static_cast<uint32_t>(p.StartNumber);
        std::lock_guard<std::mutex> lock(g_lock);
        // The counter moves only after a successful send: from 100 with step 5 it becomes 105,
        // while a failed send leaves 100 to be used again.
        g_print.StartNumber += g_print.Step;
    }
    Qx6xx().reply = reply;
    return reply;
}

// Takes back one advance of SendPrintString_Qx6xx, for example from 105 to 100 with step 5. It
// does not check that a send took place, so it must be called at most once for each number sent.
void Qx6xxCounterStepBack()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_print.StartNumber -= g_print.Step;
}

// True from a counter load until a plain or four-line load replaces it, also when no unit was open
// at the load.
bool Qx6xxCounterStringLoaded()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_print.CounterString != 0;
}

namespace {

// The order of the tests picks the kind of text. For a counter string the reply is 0 with nothing
// sent, because its number is known only when a document is due.
int32_t WmLoadString_Qx6xx()
{
    const PrintString_Qx6xx p = Qx6xxPrintString();
    const uint16_t h = Qx6xx().deviceIndex;
    if (p.MultiStrings)
        return SendMultiStrings_Qx6xx(h, p);
    if (p.CounterString)
        return 0;
    int32_t reply = LoadInvalString_Qx6xx(h, 0, p.Format, p.Length1, p.Text1);
    // The unit is tested only once the string has gone out, so the reply of the load also covers
    // the unit's state after it. A failed send keeps its own reply.
    if (reply == 0)
        HandCsuApiErr_Qx6xx(USBQX_TestUnit_Qx6xx(h), 3, &reply);
    return reply;
}

} // namespace

int32_t QX6xx_LoadString(HWND, char, char format, int16_t length, const char *text)
{
    TraceWrite("QX6xx_LoadString", 0, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_LoadString 2", -11);
    // Once the busy flag is taken, each return has to go through leave. A plain return would keep
    // the flag set, and later calls would get -11.
    auto leave = [](const char *name, int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, reply);
    };
    if (!FontAccepted(format, true))
        return leave("QX6xx_LoadString", -38);
    // Length 0 counts as success and leaves the text loaded before in force.
    if (length == 0)
        return leave("QX600_LoadString( Length = 0 )", 0);
    if (length < 0 || text == nullptr)
        return leave("QX6xx_LoadString", -38);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_print.Format = format;
        g_print.Length1 = static_cast<int16_t>(std::min<int>(length, kQx6xxPrintText));
        std::memset(g_print.Text1, 0, sizeof g_print.Text1);
        // Copies up to the NUL or Length1, whichever comes first. Length1 keeps the requested
        // length, so "ABC" with length 10 is sent as three letters and seven zero bytes.
        std::memcpy(g_print.Text1, text, strnlen(text, static_cast<size_t>(g_print.Length1)));
        g_print.CounterString = 0;
        g_print.MultiStrings = 0;
    }
    // Tested after the record is filled, so a text loaded with no unit open is kept although the
    // reply is -33.
    if (Qx6xx().openCount == 0)
        return leave("QX6xx_LoadString", -33);
    return leave("QX600_LoadString end", WmLoadString_Qx6xx());
}

int32_t QX6xx_LoadStringWithCounterEx(HWND, char, char format, const char *text, int16_t length, int32_t start,
                                      int16_t step)
{
    TraceWrite("QX6xx_LoadStringWithCounterEx", 0, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_LoadStringWithCounterEx 2", -11);
    auto leave = [](const char *name, int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, reply);
    };
    if (!FontAccepted(format, false))
        return leave("QX6xx_LoadStringWithCounterEx", -38);
    if (length == 0)
        return leave("QX6xx_LoadStringWithCounterEx( Length = 0 )", 0);
    if (text == nullptr)
        return leave("QX6xx_LoadStringWithCounterEx", -38);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_print.Format = format;
        std::memset(g_print.Text1, 0, sizeof g_print.Text1);
        // One byte less than kQx6xxPrintText, so that a NUL always remains: FormatCounter reads up
        // to it and does not look at Length1.
        std::memcpy(g_print.Text1, text, strnlen(text, kQx6xxPrintText - 1));
        g_print.StartNumber = start;
        g_print.Length1 = length;
        g_print.Step = step;
        g_print.CounterString = 1;
        g_print.MultiStrings = 0;
    }
    if (Qx6xx().openCount == 0)
        return leave("QX6xx_LoadStringWithCounterEx", -33);
    return leave("QX6xx_LoadStringWithCounterEx end", WmLoadString_Qx6xx());
}

extern "C" {

int32_t QX600_LoadString(HWND hWnd, char typeCom, char format, int16_t length, const char *text)
{
    return QX6xx_LoadString(hWnd, typeCom, format, length, text);
}

int32_t QX6xx_LoadStringWithCounter(HWND hWnd, char typeCom, char format, const char *text, int32_t start,
                                    int16_t step)
{
    TraceWrite("QX6xx_LoadStringWithCounter", 0, QX_TRACE_ENTRY);
    // A null or empty text gives length 0, which the Ex call answers with 0 and no change once the
    // font is accepted.
    const int16_t length = text != nullptr ? static_cast<int16_t>(strnlen(text, kQx6xxPrintText)) : 0;
    return QX6xx_LoadStringWithCounterEx(hWnd, typeCom, format, text, length, start, step);
}

} // extern "C"

// ---- four lines --------------------------------------------------------------------------------------

std::string Qx6xxMultiStringsText(const PrintString_Qx6xx &p)
{
    // Each line's text goes up to its NUL; the next field starts after the
    // line's length, as the unit expects the lines laid out.
    constexpr size_t kMax = 510;
    // Room for four full lines, each with its font byte in front and a carriage return behind.
    std::string out(4 * (kQx6xxPrintText + 2), '\0');
    size_t at = 0;
    const struct {
        char font;
        int16_t length;
        const char *text;
    } lines[4] = {{p.Format, p.Length1, p.Text1},
                  {p.Font2, p.Length2, p.Text2},
                  {p.Font3, p.Length3, p.Text3},
                  {p.Font4, p.Length4, p.Text4}};
    for (const auto &l : lines) {
        const size_t length = l.length > 0 ? std::min<size_t>(static_cast<size_t>(l.length), kQx6xxPrintText) : 0;
        out[at] = l.font;
        // For font 'N', "ABC" and length 5 the line is N, A, B, C, two zero bytes and the carriage
        // return. A line of length 0 still takes two bytes, font and return.
        std::memcpy(&out[at + 1], l.text, strnlen(l.text, length));
        at += 1 + length;
        out[at++] = '\r';
    }
    // Anything past kMax is cut, so with long lines it is the last ones that lose text.
    out.resize(std::min(at, kMax));
    return out;
}

int32_t SendMultiStrings_Qx6xx(uint16_t handle, const PrintString_Qx6xx &record)
{
    const std::string text = Qx6xxMultiStringsText(record);
    Qx6xxStorePrintString(text.data(), static_cast<uint32_t>(text.size()));
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_InvalStr_Qx6xx(handle, text.data(), static_cast<uint32_t>(text.size())), 3, &reply);
    return reply;
}

int32_t QX6xx_LoadMultiStrings(HWND, char font1, const char *text1, int16_t length1, char font2, const char *text2,
                               int16_t length2, char font3, const char *text3, int16_t length3, char font4,
                               const char *text4, int16_t length4)
{
    TraceWrite("QX6xx_LoadMultiStrings", 0, QX_TRACE_ENTRY);
    TraceText("QX6xx_LoadMultiStrings( Line 1 Font = %#x, Length = %d, String = %.150s )", font1, length1,
              text1 != nullptr ? text1 : "");
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_LoadMultiStrings 2", -11);
    auto leave = [](const char *name, int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, reply);
    };
    char fonts[4] = {font1, font2, font3, font4};
    bool any = false;
    for (char &f : fonts) {
        // A font of 0 stands for 'N', so a caller that leaves out one line's font already
        // satisfies the test below. One known font among the four is enough.
        if (f == 0)
            f = 'N';
        any = any || f == 'N' || f == 'B' || f == 'A';
    }
    if (!any)
        return leave("QX6xx_LoadMultiStrings", -38);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto store = [](char *field, int16_t *lengthField, const char *text, int16_t length) {
            std::memset(field, 0, kQx6xxPrintText);
            // Brings the length into range: -5 becomes 0, and anything larger becomes
            // kQx6xxPrintText.
            const int16_t n = static_cast<int16_t>(std::clamp<int>(length, 0, kQx6xxPrintText));
            *lengthField = n;
            if (text != nullptr)
                std::memcpy(field, text, strnlen(text, static_cast<size_t>(n)));
        };
        g_print.Format = fonts[0];
        g_print.Font2 = fonts[1];
        g_print.Font3 = fonts[2];
        g_print.Font4 = fonts[3];
        store(g_print.Text1, &g_print.Length1, text1, length1);
        store(g_print.Text2, &g_print.Length2, text2, length2);
        store(g_print.Text3, &g_print.Length3, text3, length3);
        store(g_print.Text4, &g_print.Length4, text4, length4);
        g_print.CounterString = 0;
        g_print.MultiStrings = 1;
    }
    if (Qx6xx().openCount == 0)
        return leave("QX6xx_LoadMultiStrings", -33);
    return leave("QX6xx_LoadMultiStrings end", WmLoadString_Qx6xx());
}

// ---- digital endorsement -------------------------------------------------------------------------------

namespace {

// Guards g_digital only and is never held together with g_lock, so the two cannot block each
// other.
std::mutex g_digitalLock;
DigitalPrint_Qx6xx g_digital{};

} // namespace

DigitalPrint_Qx6xx Qx6xxDigitalPrint()
{
    std::lock_guard<std::mutex> lock(g_digitalLock);
    return g_digital;
}

int32_t QX6xx_LoadDigitalStringWithCounter(HWND, char side, const char *text, int16_t length, int32_t start,
                                           int16_t step, const char *face, int32_t points, int32_t bold,
                                           int32_t italic, int32_t underline, int32_t grey, int32_t mode, float x,
                                           float y)
{
    TraceWrite("QX6xx_LoadDigitalStringWithCounter", points, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_LoadDigitalStringWithCounter 1", -11);
    auto leave = [](const char *name, int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, reply);
    };
    if (side != 'B' && side != 'F' && side != 'X')
        return leave("QX6xx_LoadDigitalStringWithCounter 2", -24);
    if (mode != 0 && mode != 1)
        return leave("QX6xx_LoadDigitalStringWithCounter 3", -68);
    // Tested before anything is stored, unlike in the other string loads: with no unit open the
    // earlier digital record stays.
    if (Qx6xx().openCount == 0)
        return leave("QX6xx_LoadDigitalStringWithCounter", -33);
    DigitalPrint_Qx6xx d{};
    d.side = side;
    d.start = start;
    d.step = step;
    d.active = 1;
    const size_t n = DrvStoreDigitalString(d, text, length, face, points, bold, italic, underline, grey, x, y);
    // The length is measured again up to the first NUL, within the count that
    // DrvStoreDigitalString returned.
    d.length = static_cast<int16_t>(strnlen(d.text, n));
    d.mode = static_cast<int16_t>(mode);
    {
        // The record is built in a local and assigned whole, so Qx6xxDigitalPrint never returns
        // half of an old and half of a new one.
        std::lock_guard<std::mutex> lock(g_digitalLock);
        g_digital = d;
    }
    return leave("QX6xx_LoadDigitalStringWithCounter end", 0);
}

// ---- logo ------------------------------------------------------------------------------------------------

namespace {

// Larger logos than the unit's printable band are not logos.
constexpr int32_t kLogoMaxSide = 4096;

} // namespace

// Turns a 1-bit DIB by columns: each picture column becomes a run of k bytes. The caller must have
// checked the bit depth, a positive width and a height other than 0.
std::vector<uint8_t> Qx6xxLogoColumns(const void *dib)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    const int32_t w = h->biWidth;
    const int32_t height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // DIB rows are padded to 4 bytes, so a width of 33 takes 8 bytes. The columns are padded the
    // same way: a height of 40 gives k = 8.
    const size_t srcStride = static_cast<size_t>((w + 31) / 32) * 4;
    const size_t k = static_cast<size_t>((height + 31) / 32) * 4;
    // A biClrUsed of 0 means the full palette, two entries of 4 bytes for one bit per pixel. The
    // pixels start behind it.
    const size_t palette = static_cast<size_t>(h->biClrUsed != 0 ? h->biClrUsed : 2) * 4;
    const auto *px = static_cast<const uint8_t *>(dib) + h->biSize + palette;
    std::vector<uint8_t> out(k * static_cast<size_t>(w), 0);
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < height; ++y) {
            // y counts from the picture's top: the last stored row of a bottom-up DIB.
            const int32_t row = h->biHeight > 0 ? height - 1 - y : y;
            // The DIB has its leftmost pixel in the high bit, the output its topmost in the low
            // bit. The pixel at x = 10, y = 3 is mask 0x20 in byte 1 of its row and becomes 0x08
            // in the first byte of column 10.
            if (px[static_cast<size_t>(row) * srcStride + static_cast<size_t>(x / 8)] & (0x80 >> (x % 8)))
                out[static_cast<size_t>(x) * k + static_cast<size_t>(y / 8)] |= static_cast<uint8_t>(1 << (y % 8));
        }
    return out;
}

int32_t QX6xx_LoadLogoToPrint(HWND, HANDLE image)
{
    TraceWrite("QX6xx_LoadLogoToPrint", 0, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return -11;
    auto leave = [](int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit("QX6xx_LoadLogoToPrint end", reply);
    };
    if (image == nullptr)
        return leave(-29);
    if (Qx6xx().openCount == 0)
        return leave(-33);
    // The handle is used directly as the address of the DIB, so it must be fixed memory and not a
    // movable block that needs locking.
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    // These limits also bound the allocation: 4096 by 4096 gives 512 bytes for each of 4096
    // columns, 2 MiB in all.
    if (h->biBitCount != 1 || h->biWidth <= 0 || h->biHeight == 0 || h->biWidth > kLogoMaxSide ||
        h->biHeight > kLogoMaxSide || h->biHeight < -kLogoMaxSide)
        return leave(-46);
    std::vector<uint8_t> columns;
    // Caught here because an exception leaving the function would skip leave and keep the busy
    // flag set.
    try {
        columns = Qx6xxLogoColumns(image);
    } catch (const std::bad_alloc &) {
        return leave(-1);
    }
    if (QxTraceIsOn()) {
        // Height goes before width, as each column of the picture is a row of this buffer. Without
        // a folder the picture is not saved and the logo is still sent.
        if (const std::string folder = Qx6xxDiagnosticFolder("DvkTrace"); !folder.empty())
            SaveRawBitmapFile(std::abs(h->biHeight), h->biWidth, 200, 1, columns.data(), columns.size(),
                              (folder + "Logo.bmp").c_str());
    }
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(
        USB_SendNrBytes_Qx6xx(Qx6xx().deviceIndex, columns.data(), static_cast<uint32_t>(columns.size())), 1, &reply);
    return leave(reply);
}
