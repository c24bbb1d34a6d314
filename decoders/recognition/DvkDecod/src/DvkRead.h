// The read calls behind the library's entries: the checks of a call, the
// preparation of its window, the recogniser run, and the mapping of the
// character boxes back to the caller's image.  They take the module state
// explicitly so that the tests run them on fonts of their own.
#ifndef DVK_READ_H
#define DVK_READ_H

#include <cstdint>

#include "DvkDecod.h"
#include "DvkLineSearch.h"
#include "DvkModule.h"

namespace dvk {

// `work`, when given, gets the recogniser's work counted and its bound.
int32_t ReadText(Module &m, const void *pBMP, int32_t startX, int32_t startY, int32_t columns, int32_t rows,
                 int32_t originPosition, const ReadTextOptions *options, int32_t maxTextLen, char *szText,
                 TextInfo *textInfo, ReadWork *work = nullptr);
int32_t ReadTextDirect(Module &m, const void *imageDIB, int32_t bitCount, int32_t columns, int32_t rows,
                       int32_t originPosition, const ReadTextOptions *options, int32_t maxTextLen, char *szText,
                       TextInfo *textInfo, ReadWork *work = nullptr);
// The older entry: a failed read leaves an empty text and its answer.
int32_t DecodeCharEx(Module &m, const void *pBMP, const char *pFont, int16_t x, int16_t y, int16_t w, int16_t h,
                     const DecodeCharParams *params, int32_t maxTextLen, char *szText, TextInfo *textInfo);

// Rows of the window an older entry asks for: h at the image's horizontal
// resolution (42 means the whole codeline band); -1 when too tall.
int32_t DecodeCharRows(int16_t h, int32_t xPelsPerMeter);

// Boxes of the working image to the caller's pixels: ends made inclusive,
// scaled back from 200 dpi, shifted by the window's offset from the corner
// `origin` names.  Records up to the end mark (chr 0xFF).
struct BoxMapping {
    int32_t pelsPerMeter = 0;  // the caller's resolution
    int32_t ox = 0, oy = 0;
};
BoxMapping DibBoxMapping(int32_t origin, int32_t pelsPerMeter, int32_t biWidth, int32_t biHeight, int32_t x0,
                         int32_t y0, int32_t w, int32_t h);
void MapBoxes(TextInfo *records, const BoxMapping &map);

// Checks shared by both read calls: fonts, space, font check share and the
// text buffer; 0 or the answer.
int32_t CheckReadOptions(const Module &m, const ReadTextOptions &options, int32_t maxTextLen, const char *szText);

}  // namespace dvk

#endif
