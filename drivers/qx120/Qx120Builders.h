// Column data into packed DIBs: one raw column (a line along the transport)
// becomes one image column, pixel k of it the image row k from the bottom;
// the front's first column is the document's right end.  The USB core and
// the IP driver both deliver their images as such columns.
#pragma once

#include <cstdint>

#include "QxWinTypes.h"

// 8 bits: columns of width bytes; the image width rounded down to 4.
int32_t Gray256Dib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, HANDLE *out);
// 4 bits: columns of width / 2 bytes, the lower row in the low nibble.
int32_t Gray16Dib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, HANDLE *out);
// 24 bits: three columns (blue, green, red) per position; doubled for the
// half-rate colour unit; grey (optional) takes the red plane as 8 bits.
// One grey plane of the colour unit (mode 101 on the 124), scanned at half
// the line rate: each scan line fills a pair of columns, and from the second
// on the pair's column next to the previous pair takes the mean of its two
// neighbours; the columns are raised to a multiple of 4.
int32_t PlaneDib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, HANDLE *out);
int32_t ColorDib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, bool doubled,
                       HANDLE *out, HANDLE *grey);
