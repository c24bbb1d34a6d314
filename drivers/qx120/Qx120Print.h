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

#endif // QX120_PRINT_H
