// QX640 / QX650 print strings: the string the ink-jet prints, plain or with
// a counter that runs from document to document.
#ifndef QX6XX_PRINT_H
#define QX6XX_PRINT_H

#include <cstdint>
#include <string>
#include <vector>

#include "QxWinTypes.h"

inline constexpr size_t kQx6xxPrintText = 150;

struct PrintString_Qx6xx {
    char Format;
    int32_t StartNumber;
    int16_t Step;
    int32_t CounterString;
    char Text1[kQx6xxPrintText];
    int16_t Length1;
    int32_t MultiStrings;
    char Font2;
    int16_t Length2;
    char Text2[kQx6xxPrintText];
    char Font3;
    int16_t Length3;
    char Text3[kQx6xxPrintText];
    char Font4;
    int16_t Length4;
    char Text4[kQx6xxPrintText];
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

// Four lines, each its font code, text and a CR, stored and sent at once.
int32_t SendMultiStrings_Qx6xx(uint16_t handle, const PrintString_Qx6xx &record);
// The stored form of the four lines (at most 510 bytes).
std::string Qx6xxMultiStringsText(const PrintString_Qx6xx &record);

int32_t QX6xx_LoadMultiStrings(HWND hWnd, char font1, const char *text1, int16_t length1, char font2,
                               const char *text2, int16_t length2, char font3, const char *text3, int16_t length3,
                               char font4, const char *text4, int16_t length4);

// The digital endorsement the image stage draws.
struct DigitalPrint_Qx6xx {
    char side;
    int32_t start;
    int16_t step;
    int32_t active;
    char text[256];
    int16_t length;
    char face[66];
    int32_t points, bold, italic, underline, grey;
    int16_t mode;
    int32_t x, y;
};
DigitalPrint_Qx6xx Qx6xxDigitalPrint();
int32_t QX6xx_LoadDigitalStringWithCounter(HWND hWnd, char side, const char *text, int16_t length, int32_t start,
                                           int16_t step, const char *face, int32_t points, int32_t bold,
                                           int32_t italic, int32_t underline, int32_t grey, int32_t mode, float x,
                                           float y);

// A 1-bit logo turned into columns: K = ((height + 31) / 32) * 4 bytes per
// pixel column, the picture's top row in bit 0 of each column's first byte.
std::vector<uint8_t> Qx6xxLogoColumns(const void *dib);
int32_t QX6xx_LoadLogoToPrint(HWND hWnd, HANDLE image);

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
