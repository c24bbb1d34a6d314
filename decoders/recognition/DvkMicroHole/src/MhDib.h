// Packed DIBs as they cross the library's face: the 40-byte header, the
// colour table of the bit count, then padded rows.
#pragma once

#include "imagelayer/DvkImageLayer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mh {

struct DibInfo {
    int32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0; // as stored (negative: top-down)
    int32_t bitCount = 0;
    int32_t xRes = 0;
    int32_t yRes = 0;
};

inline constexpr int32_t kRes200 = 7874;
inline constexpr int32_t kRes300 = 11811;

// Bytes per row; 0 for a bit count the toolkit refuses.
size_t mh_stride(int32_t width, int32_t bitCount);
// Colour-table entries: 2 for 1 bit, 16, 256, none for 24 and 32.
int mh_palette_entries(int32_t bitCount);
// Header, palette and pixels of a DIB of that shape; 0 when refused.
size_t mh_dib_size(int32_t width, int32_t height, int32_t bitCount);

DibInfo mh_dib_info(const void *dib);
// New DIB, pixels zero, grey palette; null for another bit count.
uint8_t *mh_dib_new(int32_t width, int32_t height, int32_t bitCount, int32_t xRes, int32_t yRes);
// 8-bit grey copy: a nibble n gives 17n, colour the mean of its bytes.
uint8_t *mh_dib_to8(const void *dib);
uint8_t *mh_dib_copy(const void *dib);
void mh_dib_free(uint8_t *dib);
// BMP file of the DIB; nothing for null, another bit count or no file.
void mh_dib_write_bmp(const char *path, const void *dib);

} // namespace mh

namespace mh {

// First pixel row of a DIB of a bit count the toolkit takes.
const uint8_t *mh_dib_pixels(const void *dib);
uint8_t *mh_dib_pixels_mut(void *dib);
// New DIB whose pixels are height x stride bytes copied from rows.
uint8_t *mh_dib_from_rows(const uint8_t *rows, int32_t width, int32_t height, int32_t bitCount, int32_t xRes,
                          int32_t yRes);
// 4-bit grey copy: 1-bit 15/0, 8-bit v/16, colour (sum of bytes)/48.
uint8_t *mh_dib_to4(const void *dib);
// Red, green and blue planes of a 24/32-bit DIB as 8-bit DIBs; false (and
// nothing left) on failure.
bool mh_dib_split(const void *dib, uint8_t *planes[3]);
// A 24/32-bit DIB from three 8-bit planes, sized as the red one.
uint8_t *mh_dib_merge(int32_t bitCount, const void *red, const void *green, const void *blue);

// The working image is the decoder image layer's: three bytes per pixel,
// rows as stored in the DIB it came from, grey images holding their level
// three times.  Freed with IMGFreeWorkImage; IMGWorkGrey reads a pixel (0
// outside).
using WorkImage = ::WorkImage;
struct WorkFree {
    void operator()(WorkImage *w) const { IMGFreeWorkImage(w); }
};
using WorkPtr = std::unique_ptr<WorkImage, WorkFree>;

struct GreyStats {
    uint32_t counts[256] = {};
    int first = 0;
    int last = 0;
    int levels = 0;
    int64_t area = 0;
};

// Null for a side below 1 as well as for what the image layer refuses.
WorkImage *mh_work_new(int32_t width, int32_t height, int32_t bitCount, int32_t xRes, int32_t yRes);
// Any DIB of a bit count the toolkit takes, top-down or not, whatever its
// biSizeImage says: rows in stored order.
WorkImage *mh_work_from_dib(const void *dib);
// v held to 0..maxLevel; a point outside is ignored.
void mh_work_set_grey(WorkImage *w, int x, int y, int v);
// rgb: red bits 16-23, green 8-15, blue 0-7 (the image layer's order turned).
void mh_work_set_colour(WorkImage *w, int x, int y, uint32_t rgb);
// Columns x0..x1, rows y0..y1 inclusive; null when the box leaves the image.
WorkImage *mh_work_cut(const WorkImage *w, int x0, int x1, int y0, int y1);
GreyStats mh_work_histogram(const WorkImage *w, int x0, int x1, int y0, int y1);
void mh_grey_mean_dev(const GreyStats &s, float *mean, float *deviation);

} // namespace mh
