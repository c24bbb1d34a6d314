/*
 * Turns a packed DIB window into the image the reader searches. PrepareWindow brings the window to
 * 200 dpi and to 1 or 4 bits; WorkingImageFromDib then unpacks it to one byte a pixel with ink
 * high, turned as `origin` asks, while WorkingImageFromRows does the same for bare rows with their
 * margins cut off. A Dib is one block of header, full palette and padded rows, and its rows are
 * found from the depth in its header, so that field must be set before they are touched. Refused
 * input and lack of memory both come back as an empty result. The filters change a working image
 * in place and are looked up by name.
 */
#include "DvkPrepare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace dvk {
namespace {

// The palette is taken to start this far into the block whatever biSize says, so a DIB passed in
// must have a plain 40-byte header.
constexpr size_t kHeaderBytes = 40;

// Four bytes an entry: 8 for 1 bit, 64 for 4 bits, 1024 for 8 bits, and 0 for 24 and 32 bits,
// whose rows follow the header at once.
size_t PaletteBytes(int32_t bitCount) { return size_t(dib_palette_entries(bitCount)) * 4; }

// Index value of pixel j of a row of 1, 4 or 8 bits (the highest bit and
// the high nibble are the leftmost pixel).
uint32_t GetIndex(const uint8_t *row, int32_t j, int32_t bits) {
    switch (bits) {
    case 1: return (row[j >> 3] >> (7 - (j & 7))) & 1u;
    case 4: return (j & 1) ? row[j >> 1] & 0x0Fu : row[j >> 1] >> 4;
    default: return row[j];
    }
}

// The counterpart of GetIndex. Below 8 bits a byte is shared by several pixels, so only the bits
// of pixel j are replaced. In 1 bit a nonzero v of whatever size sets the pixel.
void SetIndex(uint8_t *row, int32_t j, int32_t bits, uint32_t v) {
    switch (bits) {
    case 1: {
        uint8_t mask = uint8_t(0x80u >> (j & 7));
        row[j >> 3] = v ? uint8_t(row[j >> 3] | mask) : uint8_t(row[j >> 3] & ~mask);
        break;
    }
    case 4:
        row[j >> 1] = (j & 1) ? uint8_t((row[j >> 1] & 0xF0) | (v & 0x0F)) : uint8_t((row[j >> 1] & 0x0F) | (v << 4));
        break;
    default: row[j] = uint8_t(v);
    }
}

// A new DIB with a fresh header (both resolutions 200 dpi) and the fixed
// palette of its depth, rows zeroed.
Dib FreshDib(int32_t width, int32_t height, int32_t bitCount) {
    int32_t rowSize = dib_row_size(width, bitCount - 1);
    size_t palette = PaletteBytes(bitCount);
    Dib d(kHeaderBytes + palette + size_t(rowSize) * size_t(height), 0);
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
    h->biSize = kHeaderBytes;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = WORD(bitCount);
    h->biCompression = BI_RGB;
    h->biSizeImage = DWORD(rowSize) * DWORD(height);
    h->biXPelsPerMeter = kPelsPerMeter200;
    h->biYPelsPerMeter = kPelsPerMeter200;
    int32_t entries = dib_palette_entries(bitCount);
    auto *pal = reinterpret_cast<RGBQUAD *>(d.data() + kHeaderBytes);
    for (int32_t k = 0; k < entries; ++k) {
        // The step makes the last entry white at each depth: 1 * 255, 15 * 17 and 255 * 1 are all
        // 255. Index 0 is black, which is what lets the rest of the code take an index for a grey
        // level.
        BYTE v = BYTE(entries == 2 ? k * 255 : entries == 16 ? k * 17 : k);
        pal[k] = {v, v, v, 0};
    }
    return d;
}

// A negative height, which marks a DIB stored from the top down, is refused along with empty
// sizes: the loops here count stored rows upwards from 0.
bool Usable(const BITMAPINFOHEADER *dib) {
    return dib && dib_depth_supported(dib->biBitCount) && dib->biWidth > 0 && dib->biHeight > 0;
}

uint8_t *MutableBits(Dib &d) { return d.data() + kHeaderBytes + PaletteBytes(DibHeader(d)->biBitCount); }

}  // namespace

// ---- DIB layer ----------------------------------------------------------------

int32_t dib_row_size(int32_t width, int32_t bitsMinus1) {
    // Takes the depth less one. Rows are padded to whole 32-bit words: 10 pixels of 4 bits are 40
    // bits, (40 + 31) / 32 = 2 words, 8 bytes. The product is formed in 64 bits so that a wide row
    // does not overflow before the division.
    switch (bitsMinus1) {
    case 0:
    case 3:
    case 7:
    case 23:
    case 31: return int32_t((int64_t(width) * (bitsMinus1 + 1) + 31) / 32 * 4);
    default: return width;
    }
}

int32_t dib_palette_entries(int32_t bitCount) {
    return bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
}

bool dib_depth_supported(int32_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32;
}

// Counts on a full palette for the depth, as biClrUsed is not read; a DIB with a shorter one would
// have its rows looked for too far on.
const uint8_t *DibBits(const BITMAPINFOHEADER *dib) {
    return reinterpret_cast<const uint8_t *>(dib) + kHeaderBytes + PaletteBytes(dib->biBitCount);
}

// Writes the header and the 16 greys but no rows; `dib` must have room for 40 + 64 bytes.
void dib_header_4bit(int32_t width, BITMAPINFOHEADER *dib, int32_t height, int32_t xPelsPerMeter,
                     int32_t yPelsPerMeter) {
    std::memset(dib, 0, kHeaderBytes);
    dib->biSize = kHeaderBytes;
    dib->biWidth = width;
    dib->biHeight = height;
    dib->biPlanes = 1;
    dib->biBitCount = 4;
    dib->biCompression = BI_RGB;
    dib->biSizeImage = DWORD(dib_row_size(width, 3)) * DWORD(height);
    dib->biXPelsPerMeter = xPelsPerMeter;
    dib->biYPelsPerMeter = yPelsPerMeter;
    auto *pal = reinterpret_cast<RGBQUAD *>(reinterpret_cast<uint8_t *>(dib) + kHeaderBytes);
    for (int k = 0; k < 16; ++k) pal[k] = {BYTE(17 * k), BYTE(17 * k), BYTE(17 * k), 0};
}

// y counts stored rows, not rows from the top of the picture. The caller must keep the window
// inside the source, since only empty sizes and unknown depths are turned away here.
Dib dib_cut_window(const BITMAPINFOHEADER *dib, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!dib || !dib_depth_supported(dib->biBitCount) || w <= 0 || h <= 0) return {};
    try {
        const int32_t bits = dib->biBitCount;
        const size_t palette = PaletteBytes(bits);
        const int32_t srcRow = dib_row_size(dib->biWidth, bits - 1);
        const int32_t dstRow = dib_row_size(w, bits - 1);
        Dib d(kHeaderBytes + palette + size_t(dstRow) * size_t(h), 0);
        // Header and palette are taken over whole, so the cut keeps the source's resolution, which
        // PrepareWindow later decides by; only the size fields are rewritten.
        std::memcpy(d.data(), dib, kHeaderBytes + palette);
        auto *nh = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
        nh->biWidth = w;
        nh->biHeight = h;
        nh->biSizeImage = DWORD(dstRow) * DWORD(h);
        const uint8_t *src = DibBits(dib);
        uint8_t *dst = MutableBits(d);
        for (int32_t i = 0; i < h; ++i) {
            const uint8_t *s = src + size_t(y + i) * size_t(srcRow);
            uint8_t *o = dst + size_t(i) * size_t(dstRow);
            if (bits >= 8) {
                int32_t bpp = bits / 8;
                std::memcpy(o, s + size_t(x) * size_t(bpp), size_t(w) * size_t(bpp));
                if (bits == 32)
                    for (int32_t j = 0; j < w; ++j) o[4 * j + 3] = 0;
            } else {
                // x need not fall on a byte's first pixel, so packed pixels are moved one by one.
                for (int32_t j = 0; j < w; ++j) SetIndex(o, j, bits, GetIndex(s, x + j, bits));
            }
        }
        return d;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

void set_bit_in_row(int32_t rowSize, int32_t column, uint8_t *rows, int32_t row, int32_t value) {
    SetIndex(rows + size_t(row) * size_t(rowSize), column, 1, value ? 1u : 0u);
}

// ---- resolution and depth ---------------------------------------------------------

Dib upsample_100_to_200(const BITMAPINFOHEADER *dib) {
    if (!Usable(dib)) return {};
    try {
        const int32_t bits = dib->biBitCount, w = dib->biWidth, h = dib->biHeight;
        // The indices are copied but the source's palette is not: the result carries the fixed
        // grey one, and its header says 200 dpi.
        Dib d = FreshDib(2 * w, 2 * h, bits);
        const int32_t srcRow = dib_row_size(w, bits - 1), dstRow = dib_row_size(2 * w, bits - 1);
        const uint8_t *src = DibBits(dib);
        uint8_t *dst = MutableBits(d);
        const int32_t bpp = bits / 8;
        for (int32_t i = 0; i < 2 * h; ++i) {
            // Rows 2k and 2k + 1 both come from source row k, and columns likewise, which gives
            // the equal 2 by 2 blocks in_pairs tests for.
            const uint8_t *s = src + size_t(i / 2) * size_t(srcRow);
            uint8_t *o = dst + size_t(i) * size_t(dstRow);
            for (int32_t j = 0; j < 2 * w; ++j) {
                if (bits >= 24)
                    std::memcpy(o + size_t(j) * size_t(bpp), s + size_t(j / 2) * size_t(bpp), size_t(bpp));
                else
                    SetIndex(o, j, bits, GetIndex(s, j / 2, bits));
            }
        }
        return d;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

Dib downsample_300_to_200(const BITMAPINFOHEADER *dib) {
    if (!Usable(dib)) return {};
    try {
        const int32_t bits = dib->biBitCount, w = dib->biWidth, h = dib->biHeight;
        // The remainder is dropped: 10 columns become 6. A side of one pixel becomes 0; the Dib
        // returned is then not empty, but Usable refuses it at the next step.
        const int32_t nw = 2 * w / 3, nh = 2 * h / 3;
        Dib d = FreshDib(nw, nh, bits);
        const int32_t srcRow = dib_row_size(w, bits - 1), dstRow = dib_row_size(nw, bits - 1);
        const uint8_t *src = DibBits(dib);
        uint8_t *dst = MutableBits(d);
        const int32_t bpp = bits / 8;
        // In 32 bits the fourth byte is not averaged and keeps the 0 of the fresh rows.
        const int32_t channels = bits == 24 ? 3 : bits == 32 ? 3 : 1;
        for (int32_t i = 0; i < nh; ++i) {
            // Three source rows make two: rows 0, 1, 2, 3 of the result start at source rows 0, 1,
            // 3, 4 and average each with the row after it, so the middle row of three counts in
            // both. Columns go the same way.
            const int32_t r = std::min(3 * i / 2, h - 1);
            const bool down = r + 1 < h;
            const uint8_t *s0 = src + size_t(r) * size_t(srcRow);
            const uint8_t *s1 = down ? s0 + srcRow : s0;
            uint8_t *o = dst + size_t(i) * size_t(dstRow);
            for (int32_t j = 0; j < nw; ++j) {
                const int32_t c = std::min(3 * j / 2, w - 1);
                const bool right = c + 1 < w;
                const uint32_t n = 1u + right + down + (right && down);
                for (int32_t ch = 0; ch < channels; ++ch) {
                    auto px = [&](const uint8_t *row, int32_t col) -> uint32_t {
                        return bits >= 24 ? row[size_t(col) * size_t(bpp) + size_t(ch)] : GetIndex(row, col, bits);
                    };
                    uint32_t sum = px(s0, c);
                    if (right) sum += px(s0, c + 1);
                    if (down) sum += px(s1, c);
                    if (right && down) sum += px(s1, c + 1);
                    // The division rounds down. In 1 bit the mean of four pixels is therefore 1
                    // only when all four are 1; a single 0, the dark index, makes the result 0, so
                    // thin strokes are kept and not averaged away.
                    if (bits >= 24)
                        o[size_t(j) * size_t(bpp) + size_t(ch)] = uint8_t(sum / n);
                    else
                        SetIndex(o, j, bits, sum / n);
                }
            }
        }
        return d;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

Dib convert_to_4bit(const BITMAPINFOHEADER *dib) {
    if (!Usable(dib)) return {};
    try {
        const int32_t bits = dib->biBitCount, w = dib->biWidth, h = dib->biHeight;
        const int32_t srcRow = dib_row_size(w, bits - 1), dstRow = dib_row_size(w, 3);
        Dib d(kHeaderBytes + 64 + size_t(dstRow) * size_t(h), 0);
        // Must come before MutableBits below, which reads the depth from this header; while that
        // is still 0 it would count no palette and put the rows over it. The source's resolution
        // is carried over.
        dib_header_4bit(w, reinterpret_cast<BITMAPINFOHEADER *>(d.data()), h, dib->biXPelsPerMeter,
                        dib->biYPelsPerMeter);
        const uint8_t *src = DibBits(dib);
        uint8_t *dst = MutableBits(d);
        for (int32_t i = 0; i < h; ++i) {
            const uint8_t *s = src + size_t(i) * size_t(srcRow);
            uint8_t *o = dst + size_t(i) * size_t(dstRow);
            for (int32_t j = 0; j < w; ++j) {
                uint32_t v;
                if (bits >= 24) {
                    const uint8_t *p = s + size_t(j) * size_t(bits / 8);
                    // Dividing the sum of three channels by 48 is their mean divided by 16: 200,
                    // 100 and 50 give 350 / 48 = 7, and the greatest sum, 765, gives 15.
                    v = (uint32_t(p[0]) + p[1] + p[2]) / 48;
                } else if (bits == 8) {
                    // The index itself is taken as the grey level, without a look at the palette.
                    v = s[j] / 16u;
                } else {
                    // 1 and 4 bits are read as they are: index 0 the darkest.
                    v = bits == 1 ? GetIndex(s, j, 1) * 15u : GetIndex(s, j, 4);
                }
                SetIndex(o, j, 4, v);
            }
        }
        return d;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

// Only the horizontal resolution is looked at, and it must equal one of the three constants
// exactly; another value gives an empty Dib. The resolution is changed before the depth, so
// averaging still has all the source's levels.
Dib PrepareWindow(const BITMAPINFOHEADER *window) {
    if (!Usable(window)) return {};
    // Owns the block `h` points into once the window has been resampled, so it has to outlive
    // every use of `h`.
    Dib at200;
    const BITMAPINFOHEADER *h = window;
    if (window->biXPelsPerMeter == kPelsPerMeter100) {
        at200 = upsample_100_to_200(window);
        h = at200.empty() ? nullptr : DibHeader(at200);
    } else if (window->biXPelsPerMeter == kPelsPerMeter300) {
        at200 = downsample_300_to_200(window);
        h = at200.empty() ? nullptr : DibHeader(at200);
    } else if (window->biXPelsPerMeter != kPelsPerMeter200) {
        return {};
    }
    if (!h) return {};
    if (h->biBitCount == 1 || h->biBitCount == 4) {
        // 1 and 4 bits stay as they are, since WorkingImageFromDib reads both. A window already at
        // 200 dpi is copied below, so the result never refers to the caller's memory.
        if (!at200.empty()) return at200;
        try {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(h);
            return Dib(p, DibBits(h) + size_t(dib_row_size(h->biWidth, h->biBitCount - 1)) * size_t(h->biHeight));
        } catch (const std::bad_alloc &) {
            return {};
        }
    }
    return convert_to_4bit(h);
}

// ---- working image ----------------------------------------------------------------

Margins ApplyMargins(int32_t marginLT, int32_t marginRT, int32_t marginUP, int32_t marginDN, int32_t columns,
                     int32_t rows) {
    // Negative margins count as 0. Note that DN is placed before UP here, unlike in the
    // parameters.
    Margins m{std::max(marginLT, 0), std::max(marginRT, 0), std::max(marginDN, 0), std::max(marginUP, 0)};
    // Margins that leave no column are dropped as a pair: of 100 columns, 60 and 40 both become 0,
    // while 60 and 39 stay and leave one. The sum is taken in 64 bits so that huge margins cannot
    // wrap round and pass.
    if (int64_t(m.left) + m.right >= columns) m.left = m.right = 0;
    if (int64_t(m.bottom) + m.top >= rows) m.bottom = m.top = 0;
    return m;
}

namespace {

// Source pixel (stored row i, column j) of a window count rows high and n
// wide goes to working row r, position p.
struct Turn {
    // Rows and columns change places: a working row is a source column, `count` long. Origins 0
    // and 3 reverse the order of the columns, 0 and 1 that of the stored rows, and 2 reverses
    // neither. With count 2, n 3 and origin 0, pixel (0, 0) goes to r = 2, p = 1, index 5, the
    // last one.
    int32_t origin, count, n;
    size_t Index(int32_t i, int32_t j) const {
        int32_t r = (origin == 0 || origin == 3) ? n - 1 - j : j;
        int32_t p = (origin == 0 || origin == 1) ? count - 1 - i : i;
        return size_t(r) * size_t(count) + size_t(p);
    }
};

// Working value of a stored pixel: ink high.
uint8_t InkValue(const uint8_t *row, int32_t j, int32_t bits) {
    // Ink is 1 in a 1-bit image but up to 15 in the others: 8-bit values are cut to 16 levels
    // first, so 0 gives 15 and 255 gives 0.
    switch (bits) {
    case 1: return uint8_t(1 - GetIndex(row, j, 1));
    case 4: return uint8_t(15 - GetIndex(row, j, 4));
    default: return uint8_t(15 - row[j] / 16);
    }
}

WorkImage Turned(const uint8_t *rows, int32_t bits, int32_t rowSize, int32_t firstRow, int32_t firstCol,
                 int32_t count, int32_t n, int32_t origin) {
    WorkImage out;
    // Margins that leave nothing and an origin outside 0 to 3 end here with an empty image.
    if (count <= 0 || n <= 0 || origin < 0 || origin > 3) return out;
    try {
        out.pixels.resize(size_t(count) * size_t(n));
    } catch (const std::bad_alloc &) {
        return out;
    }
    // Set only once the pixels exist, so a failed allocation does not leave sizes that promise
    // pixels.
    out.rowLength = count;
    out.rowCount = n;
    Turn t{origin, count, n};
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *row = rows + size_t(firstRow + i) * size_t(rowSize);
        for (int32_t j = 0; j < n; ++j) out.pixels[t.Index(i, j)] = InkValue(row, firstCol + j, bits);
    }
    return out;
}

}  // namespace

WorkImage WorkingImageFromDib(const BITMAPINFOHEADER *dib, int32_t origin) {
    if (!Usable(dib) || (dib->biBitCount != 1 && dib->biBitCount != 4)) return {};
    return Turned(DibBits(dib), dib->biBitCount, dib_row_size(dib->biWidth, dib->biBitCount - 1), 0, 0,
                  dib->biHeight, dib->biWidth, origin);
}

// `columns` and `rowCount` are those of the whole image, as the row size depends on the full
// width. The margins should have gone through ApplyMargins: a negative one would start the reading
// before the rows.
WorkImage WorkingImageFromRows(const uint8_t *rows, int32_t bitCount, int32_t columns, int32_t rowCount,
                               int32_t origin, const Margins &m) {
    if (!rows || (bitCount != 1 && bitCount != 4 && bitCount != 8) || columns < 1 || rowCount < 1) return {};
    // The bottom margin is the one skipped at the start, as stored rows begin at the bottom of the
    // picture.
    return Turned(rows, bitCount, dib_row_size(columns, bitCount - 1), m.bottom, m.left,
                  rowCount - m.bottom - m.top, columns - m.left - m.right, origin);
}

// ---- filters ------------------------------------------------------------------------

bool FilterRegistry::Add(const char *name, FilterFn fn) {
    // A name already present is not looked for: the second entry takes a place, yet Find goes on
    // returning the first. A name longer than kMaxFilterName is stored cut, so Find does not match
    // it in full.
    if (count_ >= kMaxFilters || !name) return false;
    Entry &e = entries_[size_t(count_++)];
    std::memset(e.name, 0, sizeof e.name);
    std::strncpy(e.name, name, kMaxFilterName);
    e.fn = fn;
    return true;
}

// Gives null for an empty or unknown name, so the caller has to test the result before calling it.
FilterFn FilterRegistry::Find(const char *name) const {
    if (!name || !*name) return nullptr;
    for (int k = 0; k < count_; ++k)
        if (std::strcmp(entries_[size_t(k)].name, name) == 0) return entries_[size_t(k)].fn;
    return nullptr;
}

// Module::Attach clears the registry before calling this, so attaching again does not add a second
// entry.
void register_filters(FilterRegistry &registry) { registry.Add("dilate3x3SQ", Dilate3x3SQ); }

// Each inner pixel takes the highest value of its 3 by 3 neighbourhood; as ink is high, strokes
// grow by one pixel on every side. The outermost rows and positions keep their values, and the
// image is left untouched when it is under 3 either way or memory runs out.
void Dilate3x3SQ(const char *, WorkImage &image) {
    const int32_t w = image.rowLength, h = image.rowCount;
    if (w < 3 || h < 3) return;
    std::vector<uint8_t> before;
    try {
        // The maxima are read from a copy: read from the image being written, ink already grown
        // would grow again and smear on along the scan.
        before = image.pixels;
    } catch (const std::bad_alloc &) {
        return;
    }
    for (int32_t r = 1; r < h - 1; ++r) {
        for (int32_t p = 1; p < w - 1; ++p) {
            uint8_t m = 0;
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dp = -1; dp <= 1; ++dp)
                    m = std::max(m, before[size_t(r + dr) * size_t(w) + size_t(p + dp)]);
            image.At(r, p) = m;
        }
    }
}

// ---- BMP file -----------------------------------------------------------------------

bool in_pairs(const WorkImage &image) {
    // True when the image consists of equal 2 by 2 blocks, as doubling makes it; an evenly blank
    // image passes too. An odd side cannot be paired and gives false.
    const int32_t n = image.rowLength, rows = image.rowCount;
    if (n <= 0 || rows <= 0 || n % 2 != 0 || rows % 2 != 0) return false;
    for (int32_t r = 0; r < rows; r += 2) {
        const uint8_t *row = image.pixels.data() + size_t(r) * size_t(n);
        if (std::memcmp(row, row + n, size_t(n)) != 0) return false;
        // Checking the first row of a pair is enough, since the second has just been found
        // identical.
        for (int32_t p = 0; p < n; p += 2)
            if (row[p] != row[p + 1]) return false;
    }
    return true;
}

// Header, palette and rows must lie in one block, because they are written in a single piece after
// the file header.
bool write_bmp_file(const BITMAPINFOHEADER *dib, const std::string &path) {
    if (!dib || !dib_depth_supported(dib->biBitCount) || dib->biWidth <= 0 || dib->biHeight <= 0) return false;
    const uint32_t palette = uint32_t(PaletteBytes(dib->biBitCount));
    const uint32_t image = uint32_t(dib_row_size(dib->biWidth, dib->biBitCount - 1)) * uint32_t(dib->biHeight);
    uint8_t head[14] = {'B', 'M'};
    // 54 is the 14 bytes of the file header and the 40 of the DIB's; in 4 bits the rows start at
    // 54 + 64 = 118.
    const uint32_t fileSize = image + palette + 54, offset = palette + 54;
    // Laid down byte by byte, lowest first, as the format wants, so no struct's padding or the
    // machine's byte order matters. The reserved bytes 6 to 9 stay 0.
    for (int i = 0; i < 4; ++i) {
        head[2 + i] = uint8_t(fileSize >> (8 * i));
        head[10 + i] = uint8_t(offset >> (8 * i));
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    const size_t rest = image + palette + kHeaderBytes;
    ok = ok && std::fwrite(dib, 1, rest, f) == rest;
    // The close stands first so that it happens even after a failed write; its own result counts,
    // as buffered data may only reach the disk then. A file written in part is not removed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace dvk
