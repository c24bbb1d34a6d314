// QX120 endorsement strings: the stored string and counter, sent to the
// unit before each document of a run or a single document.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "DrvShared.h"
#include "Qx120Doc.h"
#include "Qx120Link.h"
#include "Qx120Loop.h"
#include "Qx120Print.h"
#include "QxWin.h"
#include "Tasks.h"
#include "services/QxTrace.h"

namespace {

// Limit for the text as the host loads it. The printed limit below is separate, because putting in
// the counter can lengthen the text.
constexpr size_t kStoredText = 149;
constexpr size_t kPrintedText = 151;

// The four extra letters are accepted only when the unit's features include the extended print
// formats.
bool ValidFormat(char f, bool extended) {
    return f == 'N' || f == 'B' || (extended && (f == 'A' || f == 'a' || f == 'b' || f == 'n'));
}

void Store(Qx120State &s, char format, const char *text, int16_t length) {
    Qx120PrintSettings &p = s.print;
    // Resetting everything also switches off a counter left by an earlier string, so counter
    // settings must be made after this call.
    p = Qx120PrintSettings{};
    p.format = format;
    // The text ends at its terminator or at length, whichever comes first; a zero or negative
    // length stores an empty string.
    const size_t n = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
    p.length = static_cast<int32_t>(n < kStoredText ? n : kStoredText);
    std::memcpy(p.text, text, static_cast<size_t>(p.length));
    p.text[p.length] = '\0';
}

} // namespace

uint8_t Qx120UnitFormat(char format) {
    // Any other letter goes to the unit as it is.
    const int font = DrvPrintFontOfFormat(format);
    return static_cast<uint8_t>(font >= 0 ? font : format);
}

// With number 42, "No. %05d 100%% %d" becomes "No. 00042 100% %d": the second conversion finds the
// number used and stays as text.
std::string Qx120CounterText(const char *format, int32_t number) {
    // The stored string is the host's text, not a format the library trusts:
    // one integer conversion (flags and width allowed) takes the number,
    // "%%" is a percent sign, every other '%' is printed as it is.
    std::string out;
    bool used = false;
    for (size_t i = 0; format[i] != '\0';) {
        if (format[i] != '%') {
            out.push_back(format[i++]);
            continue;
        }
        if (format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // j looks ahead while i stays on the percent sign, so when no valid conversion follows,
        // only the sign is taken and the rest is copied as ordinary text.
        size_t j = i + 1;
        std::string conversion = "%";
        while (format[j] == '0' || format[j] == '-' || format[j] == '+' || format[j] == ' ')
            conversion.push_back(format[j++]);
        int width = 0;
        // Stops once the width reaches 100, which the test below then refuses: "%123d" is printed
        // literally. Widths up to 99 fit the 128-byte buffer.
        while (format[j] >= '0' && format[j] <= '9' && width < 100)
            width = width * 10 + (format[j] - '0'), conversion.push_back(format[j++]);
        if (!used && (format[j] == 'd' || format[j] == 'i' || format[j] == 'u') && width < 100) {
            char buf[128];
            // 'i' and 'u' are formatted as 'd' too, so the conversion matches the signed argument
            // and a negative number keeps its sign.
            conversion.push_back('d');
            std::snprintf(buf, sizeof buf, conversion.c_str(), number);
            out += buf;
            used = true;
            i = j + 1;
        } else {
            out.push_back('%');
            ++i;
        }
    }
    if (out.size() > kPrintedText)
        out.resize(kPrintedText);
    return out;
}

// Sends text that is already expanded. The unit must report the printer bit in its configuration,
// otherwise nothing is stored or sent and -9 comes back.
int32_t SendString_Qx120(Qx120State &s, char format, const char *text, size_t length) {
    if ((s.byteCfg[0] & 0x08) == 0)
        return -9;
    const size_t n = length < kPrintedText ? length : kPrintedText;
    s.printUnitFormat = Qx120UnitFormat(format);
    std::memcpy(s.printString, text, n);
    s.printString[n] = '\0';
    s.printLength = static_cast<int32_t>(n);
    int32_t m = 0;
    // The pieces go out in order and the first failure ends the sending, with its mapped code as
    // the result.
    for (const Qx120Bytes &piece : Qx120PrintPieces(s.printString, n, s.printUnitFormat))
        if (HandCsuApiErr_Qx120(
                USBQX_SetWindow_Qx120(s.handle, piece.data(), static_cast<uint16_t>(piece.size()), true), 3, &m) != 0)
            return m;
    return 0;
}

// Used for the stored string: it expands the counter, sends the text and only then moves the
// counter on. After a failed send the counter stands still, so the next attempt carries the same
// number.
int32_t SendPrintString_Qx120(Qx120State &s, int32_t *printed) {
    Qx120PrintSettings &p = s.print;
    const std::string text = p.counterOn ? Qx120CounterText(p.text, p.start) : std::string(p.text);
    const int32_t r = SendString_Qx120(s, p.format, text.c_str(), text.size());
    if (r != 0)
        return r;
    // Reports the number used in this string, hence before the counter advances.
    if (printed != nullptr)
        *printed = p.start;
    if (p.counterOn) {
        // The sum is made in 64 bits so that the comparison with the limit cannot overflow. With
        // start 98, step 5 and limit 100, 103 is over the limit and the next number is 0.
        const int64_t next = static_cast<int64_t>(p.start) + p.step;
        p.start = p.limitOn && next > p.limit ? 0 : static_cast<int32_t>(next);
    }
    // The unit prints about a character a millisecond.
    Sleep(static_cast<DWORD>(text.size()));
    return 0;
}

int32_t QX120_LoadString(HWND, char, char Format, int16_t Length, const char *String) {
    static const char *const kName = "QX120_LoadString";
    Qx120State &s = Qx120();
    int32_t reply = 0;
    // Checked before Qx120Begin, so a bad argument returns without a matching Qx120Leave; past
    // that point every exit goes through it.
    if (!ValidFormat(Format, s.features.printFormatsExt != 0) || String == nullptr) {
        TraceWrite(kName, -57, 2);
        return -57;
    }
    if (!Qx120Begin(kName, reply))
        return reply;
    Store(s, Format, String, Length);
    reply = SendString_Qx120(s, Format, s.print.text, static_cast<size_t>(s.print.length));
    // The unit is tested only after a successful send, so that an error it reports then reaches
    // the host as the reply.
    if (reply == 0) {
        Qx120TestUnit t;
        int32_t m = 0;
        if (HandCsuApiErr_Qx120(USB_TestUnit_Qx120(s.handle, true, &t), 3, &m) != 0)
            reply = m;
    }
    return Qx120Leave(kName, reply);
}

// Only stores the string and counter; nothing goes to the unit until SendPrintString_Qx120 expands
// and sends them.
int32_t Qx120LoadCounter(char Format, const char *String, int16_t Length, int32_t start, int32_t step, bool limitOn,
                         int32_t limit) {
    Qx120State &s = Qx120();
    if (!ValidFormat(Format, s.features.printFormatsExt != 0) || String == nullptr)
        return -57;
    // The run's thread moves the counter on: not while a run goes on.
    if (s.busy.load() != 0 || Qx120Run().worker.active.load() != 0)
        return -11;
    Store(s, Format, String, Length);
    // Has to follow Store, which clears the counter fields.
    s.print.counterOn = true;
    s.print.start = start;
    s.print.step = step;
    s.print.limitOn = limitOn;
    s.print.limit = limit;
    // With no unit open the reply is -30, yet the settings made above remain stored.
    return s.openCount == 0 ? -30 : 0;
}

int32_t QX120_LoadStringWithCounter(HWND, char, char Format, const char *String, int16_t Length, int32_t StartNumber,
                                    int16_t Step) {
    return Qx120LoadCounter(Format, String, Length, StartNumber, Step, false, 0);
}

int32_t QX120usbLoadStringWithCounterLimit(HWND, char Format, const char *String, int16_t Length, int32_t StartNumber,
                                           int16_t Step, int32_t Limit, int32_t LimitValue) {
    TraceText("QX120usbLoadStringWithCounterLimit( Limit = %d, Value = %d )", Limit, LimitValue);
    return Qx120LoadCounter(Format, String, Length, StartNumber, Step, true, Limit);
}

namespace {

Qx120DigitalString g_digital;

} // namespace

Qx120DigitalString &Qx120Digital() { return g_digital; }

int32_t QX120_LoadDigitalStringWithCounter(HWND, char Side, const char *String, int16_t Length, int32_t StartNumber,
                                           int16_t Step, const char *FontName, int32_t dim, int32_t bold,
                                           int32_t italic, int32_t underline, int32_t TextColor, int32_t Unit,
                                           float pos_x, float pos_y) {
    static const char *const kName = "QX120_LoadDigitalStringWithCounter";
    Qx120State &s = Qx120();
    TraceWrite(kName, dim, 1);
    TraceText("QX120_LoadDigitalStringWithCounter( String = %s, font = %s )", String != nullptr ? String : "",
              FontName != nullptr ? FontName : "");
    // The exchange tests and claims the flag in one step, so two callers cannot both get past it.
    if (s.busy.exchange(1) != 0) {
        TraceWrite("QX120_LoadDigitalStringWithCounter 1", -11, 2);
        return -11;
    }
    // Gives the busy flag back on a refusal; if it stayed set, later calls would be turned away
    // with -11.
    auto refuse = [&](const char *line, int32_t r) {
        s.busy.store(0);
        TraceText("%s", line);
        return r;
    };
    if (Side != 'B' && Side != 'F' && Side != 'X')
        return refuse("QX120_LoadDigitalStringWithCounter 2", -33);
    if (Unit != 0 && Unit != 1)
        return refuse("QX120_LoadDigitalStringWithCounter 3", -68);
    if (s.openCount == 0)
        return Qx120Leave(kName, -30);
    // Built in a local and copied over at the end, so a refused call leaves the previous digital
    // string in force.
    Qx120DigitalString d;
    d.set = true;
    d.side = Side;
    // A null string or a length of zero or less gives an empty text, not an error.
    const size_t n = String != nullptr && Length > 0 ? strnlen(String, static_cast<size_t>(Length)) : 0;
    d.length = static_cast<int32_t>(n < kStoredText ? n : kStoredText);
    if (d.length > 0)
        std::memcpy(d.text, String, static_cast<size_t>(d.length));
    d.start = StartNumber;
    d.step = Step;
    std::snprintf(d.font, sizeof d.font, "%s", FontName != nullptr ? FontName : "");
    d.dim = dim, d.bold = bold, d.italic = italic, d.underline = underline, d.textColor = TextColor, d.unit = Unit;
    // The cast drops the fraction: 12.7 becomes 12.
    d.posX = static_cast<int32_t>(pos_x);
    d.posY = static_cast<int32_t>(pos_y);
    g_digital = d;
    return Qx120Leave(kName, 0);
}

// Draws the digital string into the images themselves, with the same counter rules as the
// endorsement text. Without a loaded string it does nothing and the counter stays put.
void Qx120DrawDigitalString(HANDLE front, HANDLE rear) {
    Qx120DigitalString &d = g_digital;
    if (!d.set)
        return;
    DigitalPrintRecord r{};
    std::snprintf(r.face, sizeof r.face, "%s", d.font);
    r.points = d.dim, r.bold = d.bold, r.italic = d.italic, r.underline = d.underline;
    r.colour = d.textColor, r.unit = static_cast<uint16_t>(d.unit);
    r.x = d.posX, r.y = d.posY;
    WmDigitalPrintSides(r, Qx120CounterText(d.text, d.start), d.side, front, rear, "Qx120DrawDigitalString",
                        long(d.start));
    // Moves on once per call, even when both sides are drawn: start 10 and step 5 give 10, 15, 20
    // on successive calls. This counter is separate from the endorsement's and has no limit.
    d.start += d.step;
}
