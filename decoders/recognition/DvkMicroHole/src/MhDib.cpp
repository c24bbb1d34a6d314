/*
 * Builds, copies, converts and saves packed DIBs, each one block of a 40-byte header, a full
 * palette and rows padded to four bytes, and turns them into working images of three bytes per
 * pixel. Sizes and offsets all derive from the stride and the palette length; a stride of 0 marks
 * an unusable width or depth and makes the functions that allocate return null. Depth changes and
 * plane splitting share one template that makes the output and visits the pixels. Rows stay in
 * stored order throughout, and the sign of the height is carried from DIB to DIB. Every DIB
 * returned is a new block that the caller releases with mh_dib_free.
 */
#include "MhDib.h"

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace mh {

namespace {

// The helpers go through memcpy because header fields are read at byte offsets of a plain buffer,
// where a cast pointer could break alignment and aliasing rules.
int32_t rd32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int16_t rd16(const uint8_t *p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void wr32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void wr16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

// A DIB may have a negative height, which marks rows stored top down; the row count is its
// magnitude. Widening to 64 bits before the negation keeps the lowest 32-bit value from
// overflowing.
size_t rows_of(int32_t height) { return static_cast<size_t>(height < 0 ? -static_cast<int64_t>(height) : height); }

} // namespace

// Bytes per stored row, rounded up to a multiple of four. Ten pixels at 24 bits need 30 bytes and
// take (30 + 3) / 4 * 4 = 32. A width of 0 or less, or a depth not listed, gives 0, which callers
// take as unusable.
size_t mh_stride(int32_t width, int32_t bitCount) {
    if (width <= 0) return 0;
    const size_t w = static_cast<size_t>(width);
    switch (bitCount) {
    case 1: return (w + 31) / 32 * 4;
    case 4: return (w + 7) / 8 * 4;
    case 8: return (w + 3) / 4 * 4;
    case 24: return (3 * w + 3) / 4 * 4;
    case 32: return 4 * w;
    default: return 0;
    }
}

// The -1 for an unknown depth must not reach a size or an offset. The functions here test the
// stride first, and that is 0 for the same depths.
int mh_palette_entries(int32_t bitCount) {
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 24:
    case 32: return 0;
    default: return -1;
    }
}

size_t mh_dib_size(int32_t width, int32_t height, int32_t bitCount) {
    const size_t stride = mh_stride(width, bitCount);
    if (stride == 0 || height == 0) return 0;
    // For example 10 x 2 pixels at 8 bits: 40 + 4 * 256 + 12 * 2 = 1088 bytes.
    return 40 + 4 * static_cast<size_t>(mh_palette_entries(bitCount)) + stride * rows_of(height);
}

// Reads the fields at their fixed header offsets and checks nothing. Null gives a DibInfo with its
// default values.
DibInfo mh_dib_info(const void *dib) {
    DibInfo info;
    if (!dib) return info;
    const auto *p = static_cast<const uint8_t *>(dib);
    info.headerSize = rd32(p);
    info.width = rd32(p + 4);
    info.height = rd32(p + 8);
    info.bitCount = rd16(p + 14);
    info.xRes = rd32(p + 24);
    info.yRes = rd32(p + 28);
    return info;
}

uint8_t *mh_dib_new(int32_t width, int32_t height, int32_t bitCount, int32_t xRes, int32_t yRes) {
    const size_t size = mh_dib_size(width, height, bitCount);
    if (size == 0) return nullptr;
    // Zeroed memory matters: the header fields not written below, the fourth byte of each palette
    // entry and the row padding stay 0, and the pixels start at value 0.
    auto *p = static_cast<uint8_t *>(std::calloc(1, size));
    if (!p) return nullptr;
    const size_t image = mh_stride(width, bitCount) * rows_of(height);
    wr32(p, 40);
    wr32(p + 4, static_cast<uint32_t>(width));
    wr32(p + 8, static_cast<uint32_t>(height));
    wr16(p + 12, 1);
    wr16(p + 14, static_cast<uint16_t>(bitCount));
    wr32(p + 20, static_cast<uint32_t>(image));
    wr32(p + 24, static_cast<uint32_t>(xRes));
    wr32(p + 28, static_cast<uint32_t>(yRes));
    const int entries = mh_palette_entries(bitCount);
    for (int k = 0; k < entries; ++k) {
        // A grey ramp that reaches full white at each depth: 0 and 255 for 1 bit, steps of 17 for
        // 4 bits (15 * 17 = 255), the index itself for 8 bits. At 24 and 32 bits there are no
        // entries and the loop does not run.
        const uint8_t level = static_cast<uint8_t>(entries == 2 ? k * 255 : entries == 16 ? k * 17 : k);
        uint8_t *e = p + 40 + 4 * k;
        e[0] = e[1] = e[2] = level;
    }
    return p;
}

// The number of bytes copied is worked out from the header, so the source must really hold that
// many, with a full palette.
uint8_t *mh_dib_copy(const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    const size_t size = mh_dib_size(in.width, in.height, in.bitCount);
    if (size == 0) return nullptr;
    auto *p = static_cast<uint8_t *>(std::malloc(size));
    if (p) std::memcpy(p, dib, size);
    return p;
}

void mh_dib_free(uint8_t *dib) { std::free(dib); }

// A BMP file is a 14-byte file header followed by the packed DIB as it stands. Failures are
// silent: an unusable DIB, a null path or a file that cannot be opened simply returns.
void mh_dib_write_bmp(const char *path, const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    const size_t size = mh_dib_size(in.width, in.height, in.bitCount);
    if (size == 0 || !path) return;
    FILE *f = std::fopen(path, "wb");
    if (!f) return;
    const size_t table = 4 * static_cast<size_t>(mh_palette_entries(in.bitCount));
    uint8_t head[14] = {'B', 'M'};
    wr32(head + 2, static_cast<uint32_t>(size + 14));
    // Offset of the pixels from the start of the file: 14 + 40 bytes of headers, then the palette.
    // At 8 bits that is 54 + 1024 = 1078.
    wr32(head + 10, static_cast<uint32_t>(table + 54));
    std::fwrite(head, 1, sizeof head, f);
    std::fwrite(dib, 1, size, f);
    std::fclose(f);
}

// The offset takes a 40-byte header and a full palette for granted; neither the header's size
// field nor its colour count is consulted. Unusable dimensions give null.
const uint8_t *mh_dib_pixels(const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    if (mh_stride(in.width, in.bitCount) == 0) return nullptr;
    return static_cast<const uint8_t *>(dib) + 40 + 4 * mh_palette_entries(in.bitCount);
}

uint8_t *mh_dib_pixels_mut(void *dib) { return const_cast<uint8_t *>(mh_dib_pixels(dib)); }

// The rows must already be padded to the stride of this depth and lie in the order the sign of
// height implies, since they are copied as one block.
uint8_t *mh_dib_from_rows(const uint8_t *rows, int32_t width, int32_t height, int32_t bitCount, int32_t xRes,
                          int32_t yRes) {
    if (!rows) return nullptr;
    uint8_t *out = mh_dib_new(width, height, bitCount, xRes, yRes);
    if (out) std::memcpy(mh_dib_pixels_mut(out), rows, mh_stride(width, bitCount) * rows_of(height));
    return out;
}

namespace {

// Grey 0..255 of one pixel of a stored row, by bit count.
int grey8_at(const uint8_t *row, size_t x, int32_t bitCount) {
    // Indices are scaled as grey levels without looking at the palette. The leftmost pixel is the
    // top bit of a byte at 1 bit and the high nibble at 4 bits. Colour is the plain mean of the
    // three channels, so their order does not matter.
    switch (bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    case 4: return 17 * ((x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15);
    case 8: return row[x];
    case 24: return (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3;
    default: return (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
    }
}

int grey4_at(const uint8_t *row, size_t x, int32_t bitCount) {
    switch (bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1 ? 15 : 0;
    case 4: return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15;
    case 8: return row[x] / 16;
    // Dividing the sum by 48 takes the mean and drops it to 16 levels in one step: white gives 765
    // / 48 = 15.
    case 24: return (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 48;
    default: return (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 48;
    }
}

// Raw value as a WorkImage stores it: bit, nibble or byte; colour as r, g, b.
void raw_at(const uint8_t *row, size_t x, int32_t bitCount, uint8_t rgb[3]) {
    switch (bitCount) {
    case 1: rgb[0] = rgb[1] = rgb[2] = (row[x / 8] >> (7 - x % 8)) & 1; return;
    case 4: rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>((x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15); return;
    case 8: rgb[0] = rgb[1] = rgb[2] = row[x]; return;
    default: {
        // DIB pixels are stored blue, green, red, so the bytes are picked in reverse to give r, g,
        // b. The fourth byte of a 32-bit pixel is skipped.
        const size_t step = bitCount == 24 ? 3 : 4;
        rgb[0] = row[step * x + 2];
        rgb[1] = row[step * x + 1];
        rgb[2] = row[step * x];
        return;
    }
    }
}

// Makes an output DIB of the same size, height sign and resolution, then calls put for each pixel
// with the source row, the column, the source depth and the output row. Row y goes to row y, so
// the orientation is kept.
template <typename Put> uint8_t *convert(const void *dib, int32_t outBits, Put put) {
    const DibInfo in = mh_dib_info(dib);
    const size_t sstride = mh_stride(in.width, in.bitCount);
    if (sstride == 0 || in.height == 0) return nullptr;
    uint8_t *out = mh_dib_new(in.width, in.height, outBits, in.xRes, in.yRes);
    if (!out) return nullptr;
    const uint8_t *src = mh_dib_pixels(dib);
    uint8_t *dst = mh_dib_pixels_mut(out);
    const size_t dstride = mh_stride(in.width, outBits);
    for (size_t y = 0; y < rows_of(in.height); ++y)
        for (size_t x = 0; x < static_cast<size_t>(in.width); ++x) put(src + y * sstride, x, in.bitCount, dst + y * dstride);
    return out;
}

} // namespace

// An 8-bit input keeps its pixel values but comes out with the grey ramp as its palette.
uint8_t *mh_dib_to8(const void *dib) {
    return convert(dib, 8, [](const uint8_t *s, size_t x, int32_t bits, uint8_t *d) {
        d[x] = static_cast<uint8_t>(grey8_at(s, x, bits));
    });
}

uint8_t *mh_dib_to4(const void *dib) {
    return convert(dib, 4, [](const uint8_t *s, size_t x, int32_t bits, uint8_t *d) {
        const int v = grey4_at(s, x, bits);
        // Two pixels share a byte, the even column in the high nibble. Each write masks its own
        // half and keeps the neighbour's: 10 and then 3 give 0xA0 and then 0xA3.
        d[x / 2] = static_cast<uint8_t>(x % 2 == 0 ? (d[x / 2] & 0x0F) | (v << 4) : (d[x / 2] & 0xF0) | v);
    });
}

bool mh_dib_split(const void *dib, uint8_t *planes[3]) {
    const DibInfo in = mh_dib_info(dib);
    // Cleared before the first return, so that on false the three pointers are null and the caller
    // has nothing to free.
    planes[0] = planes[1] = planes[2] = nullptr;
    if (in.bitCount != 24 && in.bitCount != 32) return false;
    const size_t step = in.bitCount / 8;
    for (int c = 0; c < 3; ++c) {
        // red is the third byte of a pixel, blue the first
        const size_t byte = static_cast<size_t>(2 - c);
        planes[c] = convert(dib, 8, [step, byte](const uint8_t *s, size_t x, int32_t, uint8_t *d) {
            d[x] = s[step * x + byte];
        });
        if (!planes[c]) {
            // If one plane cannot be made, those already made are released too; freeing the ones
            // still null does nothing.
            for (int k = 0; k < 3; ++k) {
                mh_dib_free(planes[k]);
                planes[k] = nullptr;
            }
            return false;
        }
    }
    return true;
}

// The reverse of mh_dib_split. The three planes must be 8-bit DIBs of one width and one signed
// height, otherwise the result is null; the resolution is taken from red.
uint8_t *mh_dib_merge(int32_t bitCount, const void *red, const void *green, const void *blue) {
    if (bitCount != 24 && bitCount != 32) return nullptr;
    const DibInfo r = mh_dib_info(red);
    const void *planes[3] = {red, green, blue};
    for (const void *p : planes) {
        const DibInfo i = mh_dib_info(p);
        if (!p || i.bitCount != 8 || i.width != r.width || i.height != r.height) return nullptr;
    }
    // The new DIB is zeroed and the loop writes three bytes per pixel, so at 32 bits the fourth
    // byte stays 0.
    uint8_t *out = mh_dib_new(r.width, r.height, bitCount, r.xRes, r.yRes);
    if (!out) return nullptr;
    const size_t step = static_cast<size_t>(bitCount / 8);
    const size_t dstride = mh_stride(r.width, bitCount), pstride = mh_stride(r.width, 8);
    uint8_t *dst = mh_dib_pixels_mut(out);
    for (size_t y = 0; y < rows_of(r.height); ++y)
        for (size_t x = 0; x < static_cast<size_t>(r.width); ++x)
            for (int c = 0; c < 3; ++c)
                dst[y * dstride + step * x + static_cast<size_t>(2 - c)] = mh_dib_pixels(planes[c])[y * pstride + x];
    return out;
}

WorkImage *mh_work_new(int32_t width, int32_t height, int32_t bitCount, int32_t xRes, int32_t yRes) {
    if (width <= 0 || height <= 0) return nullptr;
    return IMGCreateWorkImage(bitCount, width, height, xRes, yRes);
}

// Stored row y becomes row y of the working image, whose height is the magnitude of the DIB's.
// Values are not scaled: a nibble stays 0..15, where mh_dib_to8 would multiply it by 17.
WorkImage *mh_work_from_dib(const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    const size_t stride = mh_stride(in.width, in.bitCount);
    if (stride == 0 || in.height == 0) return nullptr;
    WorkImage *w = mh_work_new(in.width, static_cast<int32_t>(rows_of(in.height)), in.bitCount, in.xRes, in.yRes);
    if (!w) return nullptr;
    // A bit, a nibble or a byte never exceeds the maximum of its depth.
    const uint8_t *src = mh_dib_pixels(dib);
    const int32_t width = w->header.biWidth;
    for (int32_t y = 0; y < w->header.biHeight; ++y) {
        // The __restrict promise holds because the working image is a separate allocation from the
        // DIB. Source rows are padded to the stride, while working rows are packed at exactly
        // three bytes per pixel.
        const uint8_t *__restrict row = src + static_cast<size_t>(y) * stride;
        uint8_t *__restrict p = w->pixels + static_cast<size_t>(y) * width * 3;
        // At 8 bits the byte is simply written three times, which spares the switch on depth that
        // raw_at makes for each pixel.
        if (in.bitCount == 8) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t v = row[x];
                p[3 * x] = v;
                p[3 * x + 1] = v;
                p[3 * x + 2] = v;
            }
        } else {
            for (int32_t x = 0; x < width; ++x, p += 3) raw_at(row, static_cast<size_t>(x), in.bitCount, p);
        }
    }
    return w;
}

void mh_work_set_grey(WorkImage *w, int x, int y, int v) {
    if (!w) return;
    // The level is clamped to 0..maxLevel, then the multiplication copies it into all three
    // channels: 15 becomes 0x0F0F0F.
    const uint32_t c = static_cast<uint32_t>(v < 0 ? 0 : (v > w->maxLevel ? w->maxLevel : v));
    IMGSetWorkPixel(w, x, y, c * 0x010101u);
}

// Swaps the outer two bytes, as the pixel setter takes red in the lowest byte: 0xFF8000 is passed
// on as 0x0080FF.
void mh_work_set_colour(WorkImage *w, int x, int y, uint32_t rgb) {
    IMGSetWorkPixel(w, x, y, ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

// Copies a box whose bounds are inclusive: columns 10 to 19 give a width of 10. A box that reaches
// outside the image is refused with null, not clipped. The caller owns the new image.
WorkImage *mh_work_cut(const WorkImage *w, int x0, int x1, int y0, int y1) {
    if (!w || x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= w->header.biWidth || y1 >= w->header.biHeight)
        return nullptr;
    WorkImage *c = mh_work_new(x1 - x0 + 1, y1 - y0 + 1, w->header.biBitCount, w->header.biXPelsPerMeter,
                               w->header.biYPelsPerMeter);
    if (!c) return nullptr;
    const size_t rowBytes = static_cast<size_t>(c->header.biWidth) * 3;
    for (int y = 0; y < c->header.biHeight; ++y)
        std::memcpy(c->pixels + static_cast<size_t>(y) * rowBytes,
                    w->pixels + (static_cast<size_t>(y + y0) * w->header.biWidth + x0) * 3, rowBytes);
    return c;
}

GreyStats mh_work_histogram(const WorkImage *w, int x0, int x1, int y0, int y1) {
    GreyStats s;
    if (!w) return s;
    GreyHistogram h;
    IMGHistogram(w, PixelRect{x0, x1, y0, y1}, h);
    // The histogram holds the counts in entries 0 to 255, followed by the first level, the last
    // level, the number of levels and the area in 256 to 259.
    for (int l = 0; l < 256; ++l) s.counts[l] = static_cast<uint32_t>(h.entry[l]);
    s.levels = h.entry[258];
    s.area = h.entry[259];
    s.first = h.entry[256];
    // An empty box has no last level: the search down ends at 0.
    s.last = s.area > 0 ? h.entry[257] : 0;
    return s;
}

// Mean and deviation come from the counts alone, as the mean of the squares less the square of the
// mean. Two pixels of 10 and two of 20 give a mean of 60 / 4 = 15 and a variance of 1000 / 4 - 225
// = 25, so a deviation of 5.
void mh_grey_mean_dev(const GreyStats &s, float *mean, float *deviation) {
    int64_t sum = 0, sq = 0;
    for (int l = s.first; l <= s.last; ++l) {
        sum += static_cast<int64_t>(l) * s.counts[l];
        sq += static_cast<int64_t>(l) * l * s.counts[l];
    }
    // An area of 0 is replaced by 1, so an empty box does not divide by zero.
    const float area = static_cast<float>(s.area > 0 ? s.area : 1);
    const float m = static_cast<float>(sum) / area;
    // For a nearly uniform box, float rounding can push this slightly below 0; the square root
    // below therefore takes 0 in that case.
    const float v = static_cast<float>(sq) / area - m * m;
    *mean = m;
    *deviation = std::sqrt(v > 0 ? v : 0.0f);
}

} // namespace mh
