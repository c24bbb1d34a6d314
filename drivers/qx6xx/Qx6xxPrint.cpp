// QX640 / QX650 print strings: the plain string sent at once, and the
// counter string sent before each endorsed document of a run.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRoutines.h"
#include "services/QxTrace.h"

namespace {

std::mutex g_lock;
PrintString_Qx6xx g_print{};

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
        char spec[16] = "%";
        size_t k = 1;
        while ((*q == '0' || *q == '-' || *q == '+' || *q == ' ') && k < 4)
            spec[k++] = *q++;
        while (*q >= '0' && *q <= '9' && k < 8)
            spec[k++] = *q++;
        while (*q == 'l')
            ++q;
        if (!done && (*q == 'd' || *q == 'i' || *q == 'u')) {
            spec[k++] = 'l';
            spec[k++] = 'd';
            spec[k] = 0;
            char number[32];
            std::snprintf(number, sizeof number, spec, static_cast<long>(counter));
            for (const char *n = number; *n != 0 && o + 1 < size; ++n)
                out[o++] = *n;
            done = true;
            p = q;
            continue;
        }
        out[o++] = '%';
    }
    out[o] = 0;
}

} // namespace

PrintString_Qx6xx Qx6xxPrintString()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_print;
}

int32_t LoadInvalString_Qx6xx(uint16_t handle, int, char charType, int16_t length, const char *text)
{
    TraceText("LoadInvalString_Qx6xx - CharType %d, StringLen %d, InvalString = %.150s", charType, length, text);
    char stored[kQx6xxPrintText + 2] = {charType};
    const size_t n = length > 0 ? std::min<size_t>(static_cast<size_t>(length), kQx6xxPrintText) : 0;
    std::memcpy(stored + 1, text, n);
    Qx6xxStorePrintString(stored, static_cast<uint32_t>(n + 1));
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_InvalStr_Qx6xx(handle, stored, static_cast<uint32_t>(n + 1)), 35, &reply);
    return reply;
}

int32_t SendPrintString_Qx6xx(int selector, uint32_t *printed)
{
    PrintString_Qx6xx p;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        p = g_print;
    }
    char text[kQx6xxPrintText + 32];
    FormatCounter(p.Text1, p.StartNumber, text, sizeof text);
    TraceText("SendPrintString_Qx6xx() -*- LocalInvString = %s", text);
    const int32_t reply = LoadInvalString_Qx6xx(Qx6xx().deviceIndex, selector, p.Format,
                                                static_cast<int16_t>(std::strlen(text)), text);
    if (reply == 0) {
        if (printed != nullptr)
            *printed = static_cast<uint32_t>(p.StartNumber);
        std::lock_guard<std::mutex> lock(g_lock);
        g_print.StartNumber += g_print.Step;
    }
    Qx6xx().reply = reply;
    return reply;
}

void Qx6xxCounterStepBack()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_print.StartNumber -= g_print.Step;
}

bool Qx6xxCounterStringLoaded()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_print.CounterString != 0;
}

namespace {

int32_t WmLoadString_Qx6xx()
{
    const PrintString_Qx6xx p = Qx6xxPrintString();
    if (p.CounterString)
        return 0;
    const uint16_t h = Qx6xx().deviceIndex;
    int32_t reply = LoadInvalString_Qx6xx(h, 0, p.Format, p.Length1, p.Text1);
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
    auto leave = [](const char *name, int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, reply);
    };
    if (!FontAccepted(format, true))
        return leave("QX6xx_LoadString", -38);
    if (length == 0)
        return leave("QX600_LoadString( Length = 0 )", 0);
    if (length < 0 || text == nullptr)
        return leave("QX6xx_LoadString", -38);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_print.Format = format;
        g_print.Length1 = static_cast<int16_t>(std::min<int>(length, kQx6xxPrintText));
        std::memset(g_print.Text1, 0, sizeof g_print.Text1);
        std::memcpy(g_print.Text1, text, strnlen(text, static_cast<size_t>(g_print.Length1)));
        g_print.CounterString = 0;
    }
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
        std::memcpy(g_print.Text1, text, strnlen(text, kQx6xxPrintText - 1));
        g_print.StartNumber = start;
        g_print.Length1 = length;
        g_print.Step = step;
        g_print.CounterString = 1;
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
    const int16_t length = text != nullptr ? static_cast<int16_t>(strnlen(text, kQx6xxPrintText)) : 0;
    return QX6xx_LoadStringWithCounterEx(hWnd, typeCom, format, text, length, start, step);
}

} // extern "C"
