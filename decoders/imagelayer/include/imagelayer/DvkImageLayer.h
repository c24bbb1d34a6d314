// The decoder image layer: packed DIBs in the library's own heap (malloc,
// freed with IMGFreeDIB), a 24-bit work image, histograms and thresholds,
// BMP files, and the grey plane and component labelling of the locators.
// Static: every decoder library links its own copy; nothing is exported.
// No state, no locks: plain functions over plain records.  Every function
// that makes an image answers NULL for a NULL or refused input or a failed
// allocation, and frees what it had made.
#pragma once

#include "QxDibView.h"
#include "QxWinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Sides beyond these are refused before any arithmetic on them: a DIB of a
// document at 300 dpi is a few thousand pixels a side.
constexpr int32_t IMG_MAX_SIDE = 32768;
constexpr int64_t IMG_MAX_PIXELS = int64_t(1) << 27;  // 134 M pixels
// The most a .bmp file may hold for IMGReadBMP.
constexpr int64_t IMG_MAX_FILE_BYTES = int64_t(1) << 30;

// ---- packed DIBs ---------------------------------------------------------

// Bytes of one stored row; 0 for a width outside 0 .. IMG_MAX_SIDE.
int32_t IMGRowStride(int depth, int32_t width);
// Bytes of header and colour table before the rows: 48, 104, 1064, 40, 40; 0 for another depth.
int32_t IMGBitsOffset(int depth);

// Checks a DIB handed in from outside into a view with its header and
// resolution filled in: a 40-byte header, depth 1, 4, 8, 24
// or 32, no compression, width and height above 0 and within the limits,
// and biSizeImage stating at least the bytes the rows need (0 is refused:
// nothing else tells how long the block is).  false leaves `view` empty.
bool IMGCheckDIB(const void *dib, ConstDibView &view);

// A caller's DIB as the readers take it.  Callers hand in headers at any
// address, top-down rows (negative biHeight) and colour tables shortened to
// biClrUsed entries; the readers want a 4-aligned block, the full table of
// the depth and (when `upright`) bottom-up rows.  A DIB that already is so
// is used in place; any other is copied once.  Refused as IMGCheckDIB
// refuses, and for a biClrUsed longer than the depth's table (256 for 24
// and 32 bits).  A copy made upright stores the picture bottom-up; stored
// row r of the caller is then row height - 1 - r of dib().
class DibInput {
public:
    DibInput() = default;
    DibInput(const DibInput &) = delete;
    DibInput &operator=(const DibInput &) = delete;
    ~DibInput();
    bool adopt(const void *dib, bool upright);
    const void *dib() const { return dib_; }
    const BITMAPINFOHEADER *header() const { return view_.header; }
    const ConstDibView &view() const { return view_; }
    bool flipped() const { return flipped_; }
    // First row, in dib()'s order, of `rows` rows that begin at the
    // caller's stored row `first`.
    int64_t row(int64_t first, int64_t rows) const { return flipped_ ? view_.height - first - rows : first; }

private:
    const void *dib_ = nullptr;
    void *owned_ = nullptr;
    ConstDibView view_;
    bool flipped_ = false;
};

// Level of pixel (x, y) of a row set of depth 1, 4 or 8 (bit, nibble, byte);
// blue, green, red of depth 24 or 32.
inline uint8_t IMGReadLevel(const uint8_t *row, int depth, int32_t x)
{
    switch (depth) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return row[x];
    }
}
inline const uint8_t *IMGReadBGR(const uint8_t *row, int depth, int32_t x) { return row + x * (depth / 8); }

// Writes the header (and colour table after it) of a new DIB.
void IMGInitDIBHeader(BITMAPINFOHEADER *header, int32_t width, int32_t height, int depth, int32_t xPelsPerMeter,
                      int32_t yPelsPerMeter);
void *IMGCreateDIB(int32_t width, int32_t height, int depth, int32_t xPelsPerMeter, int32_t yPelsPerMeter);
void IMGFreeDIB(void *dib);
// Bytes of the whole block of a DIB the layer made or checked.
size_t IMGDibBytes(const void *dib);
// A rectangle that lies outside the source gives NULL.
void *IMGCropDIB(const void *dib, int32_t firstColumn, int32_t firstRow, int32_t width, int32_t height);
void *IMGDoubleDIB(const void *dib);
void *IMGTwoThirdsDIB(const void *dib);
void *IMGConvertToGrey8(const void *dib);
void IMGSetBit(uint8_t *bits, int32_t stride, int32_t x, int32_t y, int value);

// A .bmp file: the packed DIB after its 14-byte file header.  NULL unless
// the file says "BM", its bfSize agrees with what the file holds, the whole
// of it could be read, and the DIB inside passes IMGCheckDIB with its rows
// inside the block.
void *IMGReadBMP(const char *path);
// false when the DIB is refused or the file cannot be written.
bool IMGWriteBMP(const char *path, const void *dib);

// ---- work image ------------------------------------------------------------

struct WorkImage {
    BITMAPINFOHEADER header;  // biBitCount: the depth the image came from
    RGBQUAD colours[256];
    uint8_t *pixels;  // width x height x 3: red, green, blue
    uint8_t maxLevel;
};

struct PixelRect {
    int32_t firstColumn, lastColumn, firstRow, lastRow;
};

// 0..255 counts; 256 lowest level used, 257 highest, 258 maxLevel + 1, 259 pixels.
struct GreyHistogram {
    int32_t entry[260];
};

WorkImage *IMGCreateWorkImage(int depth, int32_t width, int32_t height, int32_t xPelsPerMeter, int32_t yPelsPerMeter);
WorkImage *IMGWorkImageFromDIB(const void *dib);
void IMGFreeWorkImage(WorkImage *image);
// colour: red bits 0-7, green 8-15, blue 16-23.  A point outside is ignored.
void IMGSetWorkPixel(WorkImage *image, int32_t x, int32_t y, uint32_t colour);
uint8_t IMGWorkGrey(const WorkImage *image, int32_t x, int32_t y);  // 0 outside
// Fills a DIB made by IMGCreateDIB at the image's depth and size; false otherwise.
bool IMGWorkImageToDIB(void *dib, const WorkImage *image);
void IMGClearWorkImage(WorkImage *image);
WorkImage *IMGCopyWorkImage(const WorkImage *image);
WorkImage *IMGScaleWorkImage(const WorkImage *image, int32_t width, int32_t height);
void IMGHistogram(const WorkImage *image, const PixelRect &rect, GreyHistogram &histogram);
// The same of a plane of one level a pixel: width x height pixels counted,
// the rest of `total` as level 0.
void IMGHistogramPlane(const uint8_t *plane, size_t stride, int32_t width, int32_t height, int64_t total,
                       int maxLevel, GreyHistogram &histogram);
int IMGOtsuThreshold(const GreyHistogram &histogram);
WorkImage *IMGThresholdRect(const WorkImage *image, const PixelRect &rect, int level);
void IMGDrawLine(WorkImage *image, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
bool IMGDumpWorkImage(const WorkImage *image, const char *path);

// ---- grey plane of the locators ------------------------------------------

struct GreyImage {
    int32_t width = 0, height = 0;
    int levels = 0;    // 2, 16 or 256
    int maxLevel = 0;  // levels - 1
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::vector<uint8_t> pixels;  // one level per pixel, rows in stored order
    // Rows left where an 8-bit DIB holds them, `stride` bytes apart, in place
    // of `pixels` (IMGViewFromBMP): a page read once needs no copy, whose
    // fresh pages cost more than the search of a symbol.  The DIB must
    // outlive the image; only readers that go through row() take one.
    const uint8_t *borrowed = nullptr;
    size_t stride = 0;

    const uint8_t *row(int32_t y) const
    {
        return borrowed ? borrowed + size_t(y) * stride : pixels.data() + size_t(y) * size_t(width);
    }
    size_t rowStride() const { return borrowed ? stride : size_t(width); }
    uint8_t at(int32_t x, int32_t y) const { return row(y)[x]; }
    // w x h with the levels and resolution of g, pixels of its own to come.
    void shapeLike(const GreyImage &g, int32_t w, int32_t h)
    {
        width = w;
        height = h;
        levels = g.levels;
        maxLevel = g.maxLevel;
        xPelsPerMeter = g.xPelsPerMeter;
        yPelsPerMeter = g.yPelsPerMeter;
        borrowed = nullptr;
        stride = 0;
    }
};
// The DIB's pixels as levels: bits, nibbles, bytes (the colour table is not
// applied), (B + G + R) / 3 for 24 and 32 bits.  false for a DIB that
// IMGCheckDIB refuses; throws std::bad_alloc when memory runs out.
bool IMGConvertFromBMP(const void *dib, GreyImage &grey);
// The same, but an 8-bit DIB's rows are borrowed, not copied.
bool IMGViewFromBMP(const void *dib, GreyImage &grey);

// ---- labelling --------------------------------------------------------------

struct Component {
    int32_t label;
    int32_t minX, maxX, minY, maxY;
    int64_t pixels;
};
// 8-connected components of the pixels where mask[i] != 0 over the inner
// pixels (border rows and columns take no label), one raster pass with
// union-find and a second that gives every pixel its root.  labels holds
// the result (0 = none); a pixel without any set neighbour takes no label.
// At most maxComponents are listed (further roots keep their labels but
// are not listed); answers whether the list is complete.
bool IMGLabelComponents(const uint8_t *mask, int32_t width, int32_t height, std::vector<int32_t> &labels,
                        std::vector<Component> &components, size_t maxComponents);

// The same labelling over a sparse set: `pixels` holds the indices
// (y x width + x) of the set pixels of inner rows and columns in raster
// order, `mask` is non-zero exactly there.  The components come in the
// order of the dense pass, with their pixel sums; memory follows the
// list, not the image.
struct ComponentSums {
    int64_t n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
};
bool IMGLabelPixelList(const std::vector<int32_t> &pixels, const uint8_t *mask, int32_t width,
                       std::vector<Component> &components, std::vector<ComponentSums> &sums, size_t maxComponents);

// The same labelling over rows of bits: pixel x of row y is bit x % 64 of
// word y x wordsPerRow + x / 64; bits of the border rows and columns are
// ignored.  Union-find joins runs of set bits, not pixels, so a long edge
// costs little.  A component's label is 1 + the number of its first run.
// Components whose bounds are shorter than minExtent pixels both across and
// down are left out (and not counted against maxComponents).  Memory
// follows the width and the components listed, not the number of runs.
bool IMGLabelBitRows(const uint64_t *bits, int32_t width, int32_t height, size_t wordsPerRow,
                     std::vector<Component> &components, std::vector<ComponentSums> &sums, size_t maxComponents,
                     int32_t minExtent = 0);
