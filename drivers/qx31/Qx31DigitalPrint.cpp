// The digital string of QX31_LoadDigitalStringWithCounter, drawn into the
// images of every document with its running number.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Qx31Front.h"
#include "services/QxTrace.h"
#include "Tasks.h"

namespace {

// The host's text is a format with one number in it ("%d", "%06ld", ...).
// It is never handed to printf as a format: only the first integer
// conversion takes the number, "%%" is a percent sign, anything else is
// copied as it stands.
std::string WithNumber(const char *text, size_t length, int32_t number) {
    std::string out;
    bool used = false;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < length && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        const bool zero = j < length && text[j] == '0';
        if (zero)
            ++j;
        int width = 0;
        while (j < length && text[j] >= '0' && text[j] <= '9' && width < 100)
            width = width * 10 + (text[j++] - '0');
        while (j < length && text[j] == 'l')
            ++j;
        if (!used && j < length && (text[j] == 'd' || text[j] == 'i' || text[j] == 'u')) {
            char digits[160];
            if (text[j] == 'u')
                std::snprintf(digits, sizeof digits, zero ? "%0*u" : "%*u", width, static_cast<unsigned>(number));
            else
                std::snprintf(digits, sizeof digits, zero ? "%0*d" : "%*d", width, number);
            out += digits;
            used = true;
            i = j;
            continue;
        }
        out += '%';
    }
    return out;
}

}  // namespace

std::string Qx31DigitalText(const Qx31DigitalString &d, int32_t number) {
    return WithNumber(d.text, std::min<size_t>(size_t(d.length), sizeof d.text), number);
}

void Qx31DrawDigitalString(int16_t validate, HANDLE front, HANDLE rear) {
    Qx31DigitalString &d = Qx31().digital;
    if (validate != 2 || !d.set)
        return;
    DigitalPrintRecord r{};
    std::snprintf(r.face, sizeof r.face, "%s", d.fontName);
    r.points = d.dim, r.bold = d.bold, r.italic = d.italic, r.underline = d.underline;
    r.colour = d.textColor, r.unit = static_cast<uint16_t>(d.unit);
    // The stored position is in pixels of the image.
    r.x = d.posX, r.y = d.posY;
    WmDigitalPrintSides(r, Qx31DigitalText(d, d.startNumber), d.side, front, rear, "Qx31DrawDigitalString",
                        long(d.startNumber));
    d.startNumber += d.step;
}
