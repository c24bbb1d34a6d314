// QX640 / QX650 print strings: the string the ink-jet prints, plain or with
// a counter that runs from document to document.
#ifndef QX6XX_PRINT_H
#define QX6XX_PRINT_H

#include <cstdint>

#include "QxWinTypes.h"

inline constexpr size_t kQx6xxPrintText = 150;

struct PrintString_Qx6xx {
    char Format;
    int32_t StartNumber;
    int16_t Step;
    int32_t CounterString;
    char Text1[kQx6xxPrintText];
    int16_t Length1;
};
PrintString_Qx6xx Qx6xxPrintString();
bool Qx6xxCounterStringLoaded();
// The counter goes back one step: the string made for a document that was
// not fed was not printed.
void Qx6xxCounterStepBack();

// Font code first, then the text; mapped with mask 35.
int32_t LoadInvalString_Qx6xx(uint16_t handle, int selector, char charType, int16_t length, const char *text);
// The counter string with the counter substituted, sent; the counter then
// moves by its step.  printed: the value printed (may be null).
int32_t SendPrintString_Qx6xx(int selector, uint32_t *printed);

int32_t QX6xx_LoadString(HWND hWnd, char typeCom, char format, int16_t length, const char *text);
int32_t QX6xx_LoadStringWithCounterEx(HWND hWnd, char typeCom, char format, const char *text, int16_t length,
                                      int32_t start, int16_t step);

#define QX6XX_EXPORT __attribute__((visibility("default")))
extern "C" {
QX6XX_EXPORT int32_t QX600_LoadString(HWND hWnd, char typeCom, char format, int16_t length, const char *text);
QX6XX_EXPORT int32_t QX6xx_LoadStringWithCounter(HWND hWnd, char typeCom, char format, const char *text,
                                                 int32_t start, int16_t step);
}

#endif // QX6XX_PRINT_H
