// In-memory image of one call: a packed DIB unpacked into top-down rows,
// plus the result codes every image operation answers.
#pragma once

#include "QxWin.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixkit {

// Results of the image layer; 1 is success, everything else is a failure
// that the exports pass back unchanged.
enum Result : int {
    kOk = 1,
    kErrNoMemory = -1,
    kErrBadImage = -2,  // DIB header or size not acceptable
    kErrFile = -3,      // file could not be opened, read or written
    kErrEncode = -4,    // the codec library refused
    kErrParam = -5,     // argument out of range
    kErrFormat = -6,    // format code unknown, or an existing file we cannot extend
};

// JPEG and TIFF cap a side at 65535; keep well inside so that row sizes
// and totals stay far from 32-bit overflow.
constexpr int kMaxSide = 60000;
constexpr uint64_t kMaxPixels = 400u * 1000u * 1000u;

struct Bitmap {
    int width = 0;
    int height = 0;
    int bpp = 0;                    // 1, 4, 8 or 24
    std::vector<RGBQUAD> palette;   // 2^bpp entries up to 8 bits, none above
    std::vector<uint8_t> bits;      // top-down rows, each padded to 4 bytes
    size_t stride = 0;
    int32_t xppm = 0;
    int32_t yppm = 0;

    uint8_t *row(int y) { return bits.data() + size_t(y) * stride; }
    const uint8_t *row(int y) const { return bits.data() + size_t(y) * stride; }
    int index(int x, int y) const;          // palette index (bpp <= 8)
    void setIndex(int x, int y, int v);
    uint8_t grey(int x, int y) const;       // luminance of the pixel
    void rgb(int x, int y, uint8_t out[3]) const;
    bool greyPalette() const;               // every entry has r == g == b
    bool greyRamp() const;                  // entry i is the i-th even grey step
};

size_t dibStride(int width, int bpp);
Bitmap makeBitmap(int width, int height, int bpp);
void setGreyRamp(Bitmap &b);
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b);

// Where the rows of a packed DIB lie, without copying them.
struct DibLayout {
    BITMAPINFOHEADER header;
    int width = 0;
    int height = 0;                  // rows, whichever way they run
    const RGBQUAD *palette = nullptr;
    size_t paletteEntries = 0;
    const uint8_t *bits = nullptr;   // first row in memory
    size_t stride = 0;
    bool bottomUp = true;

    // Row y counted from the top of the picture.
    const uint8_t *row(int y) const { return bits + size_t(bottomUp ? height - 1 - y : y) * stride; }
};

// Checks the header and, when the handle is a live global block, that the
// block holds all the bits.
int dibLayout(const void *dib, DibLayout &out);
// Reads the packed DIB behind the handle (checked as dibLayout does).
int bitmapFromDib(const void *dib, Bitmap &out);
// Packed DIB in a zeroed global block with slack behind the pixels; none
// when the block cannot be had.
HGLOBAL dibFromBitmap(const Bitmap &b, size_t slack);
size_t dibImageSize(const Bitmap &b);

// Resolution rules shared by the savers and the resize.
double dpiFromPpm(int32_t ppm);
int32_t ppmFromDpi(int dpi);

// Copies of the image in the forms the encoders take.
Bitmap toGrey8(const Bitmap &b);      // 8-bit grey ramp from luminance
Bitmap toRgb24(const Bitmap &b);
Bitmap nibblesToGrey8(const Bitmap &b);  // 4-bit: nibble x 17, palette ignored
Bitmap thresholdTo1(const Bitmap &b);    // luminance < 128 is black

}  // namespace pixkit
