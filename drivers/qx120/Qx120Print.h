// QX120 endorsement strings and their counter.
#ifndef QX120_PRINT_H
#define QX120_PRINT_H

#include <cstdint>
#include <string>

#include "Qx120Front.h"

// Unit format code of a format character ('N' -> '0', 'B' -> '1', ...).
uint8_t Qx120UnitFormat(char format);
// The stored string with the counter's number in its one integer conversion;
// at most 151 characters.
std::string Qx120CounterText(const char *format, int32_t number);
// -9 without a printer; else the mapped reply of the string command.
int32_t SendString_Qx120(Qx120State &s, char format, const char *text, size_t length);
// The stored string (with the counter's number when it is on); the number
// printed goes to *printed and the counter moves on.
int32_t SendPrintString_Qx120(Qx120State &s, int32_t *printed);

int32_t QX120_LoadString(HWND hWnd, char mode, char Format, int16_t Length, const char *String);
int32_t QX120_LoadStringWithCounter(HWND hWnd, char mode, char Format, const char *String, int16_t Length,
                                    int32_t StartNumber, int16_t Step);

int32_t QX120usbLoadStringWithCounterLimit(HWND hWnd, char Format, const char *String, int16_t Length,
                                           int32_t StartNumber, int16_t Step, int32_t Limit, int32_t LimitValue);

// The digital endorsement of QX120_LoadDigitalStringWithCounter, drawn by
// the runs with Validate 2 into the document's images.
struct Qx120DigitalString {
    bool set = false;
    char side = 'X';
    char text[150] = {};
    int32_t length = 0;
    int32_t start = 0;
    int16_t step = 0;
    char font[64] = {};
    int32_t dim = 0, bold = 0, italic = 0, underline = 0, textColor = 0, unit = 0;
    int32_t posX = 0, posY = 0;  // pixels of the image
};
Qx120DigitalString &Qx120Digital();

int32_t QX120_LoadDigitalStringWithCounter(HWND hWnd, char Side, const char *String, int16_t Length,
                                           int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                           int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                           int32_t Unit, float pos_x, float pos_y);
// The string with its current number into the front (side 'F' or 'X') and
// the rear image ('B' or 'X'); the number then moves on by its step.
void Qx120DrawDigitalString(HANDLE front, HANDLE rear);

#endif // QX120_PRINT_H
