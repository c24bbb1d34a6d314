// QX31 ink-jet print string: the stored string, the font letters and the
// endorsement with its running number.
#include <cstdio>
#include <cstring>

#include "DrvShared.h"
#include "Qx31Link.h"
#include "Qx31LinkFrame.h"
#include "Qx31Routines.h"

namespace {

Qx31PrintStringSet g_printSet;
// The text last sent to the printer, with its font byte.
char g_storedText[kQx31PrintStringMax + 1] = {};
uint8_t g_storedFont = 0;

// Longest width or precision taken from a host text; wider fields would not
// fit the endorsement buffer anyway.
constexpr int kMaxField = 160;

bool IsFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '0' || c == '#';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Parses one conversion at text[i] == '%'.  On success the formatted number
// is written to piece and the characters used are answered; 0 when the text
// there is no counter conversion (it is then copied as it stands).
size_t CounterConversion(const char *text, size_t length, size_t i, int32_t number, char *piece, size_t pieceSize)
{
    size_t j = i + 1;
    char spec[32];
    size_t s = 0;
    spec[s++] = '%';
    while (j < length && IsFlag(text[j])) {
        if (s < 8)
            spec[s++] = text[j];
        ++j;
    }
    int width = 0;
    while (j < length && IsDigit(text[j])) {
        width = width * 10 + (text[j] - '0');
        if (width > kMaxField)
            width = kMaxField;
        ++j;
    }
    int precision = -1;
    if (j < length && text[j] == '.') {
        precision = 0;
        ++j;
        while (j < length && IsDigit(text[j])) {
            precision = precision * 10 + (text[j] - '0');
            if (precision > kMaxField)
                precision = kMaxField;
            ++j;
        }
    }
    // Length modifiers: the number is 32 bits whatever they say.
    while (j < length && (text[j] == 'h' || text[j] == 'l'))
        ++j;
    if (j >= length)
        return 0;
    const char conv = text[j];
    if (std::strchr("diuxXo", conv) == nullptr || conv == 0)
        return 0;
    s += static_cast<size_t>(std::snprintf(spec + s, sizeof spec - s, "%d", width));
    if (precision >= 0)
        s += static_cast<size_t>(std::snprintf(spec + s, sizeof spec - s, ".%d", precision));
    spec[s++] = conv;
    spec[s] = 0;
    if (conv == 'd' || conv == 'i')
        std::snprintf(piece, pieceSize, spec, static_cast<int>(number));
    else
        std::snprintf(piece, pieceSize, spec, static_cast<unsigned>(static_cast<uint32_t>(number)));
    return j - i + 1;
}

} // namespace

Qx31PrintStringSet &Qx31PrintSet()
{
    return g_printSet;
}

int Qx31FontOfFormat(char format)
{
    return DrvPrintFontOfFormat(format);
}

size_t FormatCounter_Qx31(const char *text, size_t length, int32_t number, char *out, size_t outSize)
{
    if (out == nullptr || outSize == 0)
        return 0;
    size_t n = 0;
    auto put = [&](const char *p, size_t k) {
        for (size_t q = 0; q < k && n + 1 < outSize; ++q)
            out[n++] = p[q];
    };
    for (size_t i = 0; text != nullptr && i < length && text[i] != 0;) {
        if (text[i] == '%' && i + 1 < length && text[i + 1] == '%') {
            put("%", 1);
            i += 2;
            continue;
        }
        if (text[i] == '%') {
            char piece[kMaxField * 2 + 16];
            const size_t used = CounterConversion(text, length, i, number, piece, sizeof piece);
            if (used != 0) {
                put(piece, std::strlen(piece));
                i += used;
                continue;
            }
        }
        put(text + i, 1);
        ++i;
    }
    out[n] = 0;
    return n;
}

const char *Qx31StoredPrintString(uint8_t *font)
{
    if (font != nullptr)
        *font = g_storedFont;
    return g_storedText;
}

void Qx31ClearStoredPrintString()
{
    std::memset(g_storedText, 0, sizeof g_storedText);
    g_storedFont = 0;
}

int32_t LoadInvalString_Qx31(uint16_t handle, char format, int32_t length, const char *text)
{
    Qx31SetCurrentHandle(handle);
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    int32_t reply = 0;
    if (dev == nullptr) {
        HandCsuApiErr_Qx31(kQx31ReplyNoDevice, 3, &reply);
        return reply;
    }
    // Config_0 bit 3: ink-jet printer fitted.
    if ((dev->Config[0] & 0x08) == 0)
        return -9;
    const int font = Qx31FontOfFormat(format);
    if (font < 0)
        return -57;
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > kQx31PrintStringMax)
        n = kQx31PrintStringMax;
    if (text == nullptr)
        n = 0;
    else
        n = strnlen(text, n);
    Qx31Trace("LoadInvalString_Qx31 - Font = %c, Len = %d, String = %.*s", font, static_cast<int>(n),
              static_cast<int>(n), text != nullptr ? text : "");
    g_storedFont = static_cast<uint8_t>(font);
    if (n > 0)
        std::memcpy(g_storedText, text, n);
    g_storedText[n] = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_InvalStr_Qx31(handle, g_storedFont, g_storedText,
                                                                 static_cast<uint32_t>(n))),
                       3, &reply);
    return reply;
}

int32_t SendPrintString_Qx31()
{
    Qx31PrintStringSet &set = g_printSet;
    char endorsement[kQx31EndorsementBuffer];
    size_t textLen = strnlen(set.text, sizeof set.text);
    if (set.length > 0 && static_cast<size_t>(set.length) < textLen)
        textLen = static_cast<size_t>(set.length);
    const size_t n = FormatCounter_Qx31(set.text, textLen, set.startNumber, endorsement, sizeof endorsement);
    const int32_t reply = LoadInvalString_Qx31(Qx31CurrentHandle(), set.format, static_cast<int32_t>(n), endorsement);
    if (reply == 0) {
        set.startNumber += set.step;
        // One millisecond per character lets the printer take the text.
        Sleep(static_cast<DWORD>(n));
    }
    return reply;
}
