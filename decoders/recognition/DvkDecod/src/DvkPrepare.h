// Image preparation: every read window is brought to 200 dpi, 1 or 4 bits,
// and then to the working image of one byte per pixel whose rows run along
// the text line, ink high.  Also the image filters a font can ask for and
// the BMP writer of the capture files.
//
// A packed DIB here is BITMAPINFOHEADER (40 bytes), palette (2, 16 or 256
// entries for 1, 4 and 8 bits, none for 24 and 32), rows bottom-up padded
// to 4 bytes.  Functions returning a Dib return an empty one when memory
// runs out or the depth is not 1, 4, 8, 24 or 32.
#ifndef DVK_PREPARE_H
#define DVK_PREPARE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "QxWinTypes.h"

namespace dvk {

using Dib = std::vector<uint8_t>;

constexpr int32_t kPelsPerMeter100 = 3937;
constexpr int32_t kPelsPerMeter200 = 7874;
constexpr int32_t kPelsPerMeter300 = 11811;

// ---- DIB layer ----------------------------------------------------------------
// Row size in bytes for 1, 4, 8, 24 and 32 bits (bitsMinus1 0, 3, 7, 23,
// 31); the width itself for any other value.
int32_t dib_row_size(int32_t width, int32_t bitsMinus1);
// Palette entries of a depth (0 for 24, 32 and unknown depths).
int32_t dib_palette_entries(int32_t bitCount);
bool dib_depth_supported(int32_t bitCount);
// Header for 4 bits and the 16-grey palette right after it.
void dib_header_4bit(int32_t width, BITMAPINFOHEADER *dib, int32_t height, int32_t xPelsPerMeter,
                     int32_t yPelsPerMeter);
// Columns x..x+w-1 of rows y..y+h-1 (first stored row 0) with the source's
// header and palette; the caller clips the window first.
Dib dib_cut_window(const BITMAPINFOHEADER *dib, int32_t x, int32_t y, int32_t w, int32_t h);
void set_bit_in_row(int32_t rowSize, int32_t column, uint8_t *rows, int32_t row, int32_t value);

inline const BITMAPINFOHEADER *DibHeader(const Dib &d) {
    return reinterpret_cast<const BITMAPINFOHEADER *>(d.data());
}
// Start of the pixel rows of a packed DIB.
const uint8_t *DibBits(const BITMAPINFOHEADER *dib);

// ---- resolution and depth ---------------------------------------------------------
// Each source pixel becomes a 2 x 2 block.
Dib upsample_100_to_200(const BITMAPINFOHEADER *dib);
// Two thirds each way; a pixel averages the up to 2 x 2 source pixels from
// (3i/2, 3j/2) (1 bit: set only when all are set).
Dib downsample_300_to_200(const BITMAPINFOHEADER *dib);
// 8, 24 and 32 bits to 16 greys (palette ignored); keeps the resolutions.
Dib convert_to_4bit(const BITMAPINFOHEADER *dib);

// A read window brought to 200 dpi and to 1 or 4 bits (8, 24 and 32 bits
// become 16 greys); empty when the resolution is not 100, 200 or 300 dpi
// or memory runs out.
Dib PrepareWindow(const BITMAPINFOHEADER *window);

// ---- working image ----------------------------------------------------------------
// rowCount rows (along the line) of rowLength pixels (across), ink high.
struct WorkImage {
    std::vector<uint8_t> pixels;
    int32_t rowLength = 0;
    int32_t rowCount = 0;
    uint8_t &At(int32_t row, int32_t pos) { return pixels[size_t(row) * size_t(rowLength) + size_t(pos)]; }
    uint8_t At(int32_t row, int32_t pos) const { return pixels[size_t(row) * size_t(rowLength) + size_t(pos)]; }
};

// The margins of a read as applied: negative ones count as 0, a pair that
// does not leave a pixel is ignored as a whole.
struct Margins {
    int32_t left = 0, right = 0, bottom = 0, top = 0;
};
Margins ApplyMargins(int32_t marginLT, int32_t marginRT, int32_t marginUP, int32_t marginDN, int32_t columns,
                     int32_t rows);

// From a 1- or 4-bit DIB, read from the corner `origin` names (0 top
// right, 1 top left, 2 bottom left, 3 bottom right).  Empty on failure.
WorkImage WorkingImageFromDib(const BITMAPINFOHEADER *dib, int32_t origin);
// From raw rows of 1, 4 or 8 bits (DIB row sizes, first row = first stored
// row), inside the margins; 8-bit greys come out in 16 levels.
WorkImage WorkingImageFromRows(const uint8_t *rows, int32_t bitCount, int32_t columns, int32_t rowCount,
                               int32_t origin, const Margins &m);
// Whether every pixel stands in a 2 x 2 block of its own value, the blocks
// from the first row and position on: a window doubled pixel for pixel,
// whatever its header said.
bool in_pairs(const WorkImage &image);

// ---- filters ------------------------------------------------------------------------
using FilterFn = void (*)(const char *arg, WorkImage &image);
constexpr int kMaxFilters = 32;
constexpr size_t kMaxFilterName = 32;
class FilterRegistry {
public:
    // Adds while fewer than 32 exist; the name is cut to 32 characters.
    bool Add(const char *name, FilterFn fn);
    FilterFn Find(const char *name) const;
    void Clear() { count_ = 0; }

private:
    struct Entry {
        char name[kMaxFilterName + 1];
        FilterFn fn;
    };
    std::array<Entry, kMaxFilters> entries_{};
    int count_ = 0;
};
// Registers "dilate3x3SQ".
void register_filters(FilterRegistry &registry);
// Exactly that name (case matters); nothing for an empty or unknown one.
inline FilterFn find_filter(const FilterRegistry &registry, const char *name) { return registry.Find(name); }
// Every pixel off the border becomes the maximum of its 3 x 3 neighbourhood
// as it was before the filter.
void Dilate3x3SQ(const char *arg, WorkImage &image);

// ---- BMP file -----------------------------------------------------------------------
// The 14-byte file header and the DIB as it stands; false when the depth is
// not 1, 4, 8, 24 or 32 or the file cannot be written.
bool write_bmp_file(const BITMAPINFOHEADER *dib, const std::string &path);

}  // namespace dvk

#endif
