// QX170 endorsement: the store of the text the unit prints, its senders,
// and the counter string that goes out again before every document.
#ifndef QX170_PRINT_H
#define QX170_PRINT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QxWin.h"

inline constexpr size_t kQx170PrintField = 150;

struct Qx170PrintSegment {
    char font;
    uint16_t length;
    char text[kQx170PrintField];
};

struct Qx170PrintStore {
    char font1;
    uint32_t counter;
    int16_t step;
    int32_t counterMode;
    int32_t kept;
    uint32_t limit;
    int32_t limitMode;
    int16_t format;
    char text1[kQx170PrintField];
    uint16_t length1;
    int32_t mixedMode;
    int32_t multiMode;
    Qx170PrintSegment seg[3];  // segments 2, 3 and 4
};
Qx170PrintStore &Qx170PrintString();

// True while a counter string is loaded.
bool Qx170CounterMode();
// Formats the counter text with the counter's number and sends it; on
// success the number printed goes through printed and the counter steps.
int32_t SendPrintString_Qx170(int32_t *printed);
// The last counter text sent belongs to a document that was not done.
void Qx170CounterStepBack();
// The counter text with the number in place of its one integer
// conversion; false for any other '%' (the text is the caller's).
bool FormatCounter_Qx170(const char *format, uint32_t number, char *out, size_t size);
// The plain sender: the format byte and length bytes of text.
int32_t SendString_Qx170(uint16_t handle, char format, uint16_t length, const char *text);
// The format byte and text of the last string sent (sent again after a
// reset of the unit).
const char *Qx170LastPrintString();

// The text drawn onto the images of a document (not printed by the unit).
struct Qx170DigitalString {
    char side;
    int32_t counter;
    int16_t step;
    int32_t enabled;
    char text[256];
    uint16_t length;
    char face[66];
    int32_t points, bold, italic, underline, grey;
    int16_t flag;
    int32_t x, y;
};
Qx170DigitalString &Qx170Digital();

// One line of the mixed and multi-line loaders.
struct Qx170Line {
    char font;
    const char *text;
    int16_t length;
};

int32_t QX170_LoadString(HWND hWnd, char format, int16_t length, const char *text);
int32_t QX170_LoadStringWithCounter(HWND hWnd, char format, const char *text, int16_t length, int32_t start,
                                    int16_t step);
int32_t QX170usbLoadStringWithCounterLimit(HWND hWnd, char format, const char *text, int16_t length, int32_t start,
                                           int16_t step, int32_t limit, int32_t eighth);
int32_t QX170usbLoadMixedString(HWND hWnd, const Qx170Line lines[4]);
int32_t Qx170_LoadMultiStrings(HWND hWnd, const Qx170Line lines[4]);
int32_t QX170_LoadDigitalStringWithCounter(HWND hWnd, char side, const char *text, int16_t length, int32_t start,
                                           int16_t step, const char *face, int32_t points, int32_t bold,
                                           int32_t italic, int32_t underline, int32_t grey, int32_t flag, float x,
                                           float y);
int32_t QX170_LoadLogoToPrint(HWND hWnd, HANDLE dib);
int32_t QX170_ChangeStampPosition(HWND hWnd, int16_t position, int16_t ignored);
// A 1-bit DIB turned into the printer's columns: column x holds the
// image's rows from the top down, least significant bit first, padded to
// 32 bits.
std::vector<uint8_t> LogoColumns_Qx170(const void *dib);

#endif
