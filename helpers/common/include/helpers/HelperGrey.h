// What the image stand-ins share: a packed DIB read as 8-bit grey rows
// (top row of the picture first), 1- and 8-bit DIBs written back, and
// summed-area tables for window means and deviations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QxWin.h"

namespace qxhelp {

// Sides beyond this are not images a scanner makes; keeps sizes in range.
constexpr int32_t kMaxSide = 65535;

inline int32_t Stride(int32_t bits, int32_t width) { return ((width * bits + 31) / 32) * 4; }
inline uint32_t PaletteBytes(int32_t bits) { return bits <= 8 ? (4u << bits) : 0u; }

// False when the image is a global block too small for what its header
// says (other memory is taken as it is).
inline bool BlockHolds(const void *image, size_t bytes) { return !QxGlobalIsLive(image) || GlobalSize(const_cast<void *>(image)) >= bytes; }

struct Grey {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> px;  // top row first
    uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t &at(int32_t x, int32_t y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// 4-, 8- and 24-bit DIBs (4 and 8 through their palette); false for other
// depths and malformed headers.
inline bool ReadGrey(const void *dib, Grey &out) {
    if (!dib)
        return false;
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    const int32_t bits = h->biBitCount;
    if (h->biSize != 40 || h->biCompression != 0 || h->biWidth <= 0 || h->biHeight <= 0 || h->biWidth > kMaxSide ||
        h->biHeight > kMaxSide || (bits != 4 && bits != 8 && bits != 24))
        return false;
    const int32_t stride = Stride(bits, h->biWidth);
    if (!BlockHolds(dib, 40 + PaletteBytes(bits) + size_t(stride) * size_t(h->biHeight)))
        return false;
    const auto *base = static_cast<const uint8_t *>(dib);
    const auto *pal = reinterpret_cast<const RGBQUAD *>(base + 40);
    const uint8_t *rows = base + 40 + PaletteBytes(bits);
    out.width = h->biWidth, out.height = h->biHeight;
    out.px.assign(size_t(out.width) * size_t(out.height), 0);
    for (int32_t y = 0; y < out.height; ++y) {
        const uint8_t *r = rows + size_t(out.height - 1 - y) * size_t(stride);
        for (int32_t x = 0; x < out.width; ++x) {
            int v;
            if (bits == 24) {
                v = (r[3 * x] + r[3 * x + 1] + r[3 * x + 2]) / 3;
            } else {
                const int index = bits == 8 ? r[x] : ((x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4);
                v = (pal[index].rgbBlue + pal[index].rgbGreen + pal[index].rgbRed) / 3;
            }
            out.at(x, y) = uint8_t(v);
        }
    }
    return true;
}

// Header and grey palette of an 8-bit (or 1-bit: black, white) DIB.
inline void WriteHeader(void *block, int32_t bits, int32_t width, int32_t height, int32_t xPels, int32_t yPels) {
    auto *h = static_cast<BITMAPINFOHEADER *>(block);
    std::memset(h, 0, sizeof *h);
    h->biSize = 40;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = uint16_t(bits);
    h->biSizeImage = uint32_t(Stride(bits, width)) * uint32_t(height);
    h->biXPelsPerMeter = xPels;
    h->biYPelsPerMeter = yPels;
    auto *pal = reinterpret_cast<RGBQUAD *>(static_cast<uint8_t *>(block) + 40);
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
        const uint8_t g = uint8_t(i * 255 / (entries - 1));
        pal[i] = RGBQUAD{g, g, g, 0};
    }
}

// A new 1-bit DIB in global memory: set bit (white) where `white` says.
template <class White>
HGLOBAL NewBitonal(int32_t width, int32_t height, int32_t xPels, int32_t yPels, White white) {
    const int32_t stride = Stride(1, width);
    HGLOBAL block = GlobalAlloc(GPTR, 48 + size_t(stride) * size_t(height));
    if (!block)
        return nullptr;
    WriteHeader(block, 1, width, height, xPels, yPels);
    uint8_t *rows = static_cast<uint8_t *>(block) + 48;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *r = rows + size_t(height - 1 - y) * size_t(stride);
        for (int32_t x = 0; x < width; ++x)
            if (white(x, y))
                r[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return block;
}

// Sums and sums of squares over any window in constant time.  The tables
// are 32 bits and wrap: a box's sum is a difference of four entries, exact
// modulo 2^32, so exact for every box whose true sum fits in 32 bits (a
// 221 x 41 window of squares reaches 5.9e8).  Half the memory of 64-bit
// tables, and nothing is zeroed that is written anyway.
class SummedArea {
public:
    explicit SummedArea(const Grey &g)
        : w_(g.width + 1), h_(g.height + 1), s_(new uint32_t[size_t(w_) * size_t(h_)]),
          q_(new uint32_t[size_t(w_) * size_t(h_)]) {
        std::fill(s_.get(), s_.get() + w_, 0u);
        std::fill(q_.get(), q_.get() + w_, 0u);
        for (int32_t y = 0; y < g.height; ++y) {
            uint32_t row = 0, rowSq = 0;
            const uint8_t *px = &g.px[size_t(y) * size_t(g.width)];
            uint32_t *s = &s_[idx(0, y + 1)], *q = &q_[idx(0, y + 1)];
            const uint32_t *sUp = &s_[idx(0, y)], *qUp = &q_[idx(0, y)];
            s[0] = q[0] = 0;
            for (int32_t x = 0; x < g.width; ++x) {
                const uint32_t v = px[x];
                row += v, rowSq += v * v;
                s[x + 1] = sUp[x + 1] + row;
                q[x + 1] = qUp[x + 1] + rowSq;
            }
        }
    }
    // Mean and standard deviation of the window centred on (x, y), cut at
    // the image's edges.  The window must hold at most 2^32 / 65025 pixels.
    void Stats(int32_t x, int32_t y, int32_t halfW, int32_t halfH, double &mean, double &dev) const {
        const int32_t x0 = std::max(0, x - halfW), x1 = std::min(w_ - 1, x + halfW + 1);
        const int32_t y0 = std::max(0, y - halfH), y1 = std::min(h_ - 1, y + halfH + 1);
        const double n = double(x1 - x0) * double(y1 - y0);
        const double s = double(Box(s_.get(), x0, y0, x1, y1)), q = double(Box(q_.get(), x0, y0, x1, y1));
        mean = s / n;
        dev = std::sqrt(std::max(0.0, q / n - mean * mean));
    }
    // Largest window the 32-bit tables measure exactly.
    static constexpr int64_t kMaxWindowPixels = int64_t(0xFFFFFFFFu) / (255 * 255);

private:
    size_t idx(int32_t x, int32_t y) const { return size_t(y) * size_t(w_) + size_t(x); }
    uint32_t Box(const uint32_t *t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
        return t[idx(x1, y1)] - t[idx(x0, y1)] - t[idx(x1, y0)] + t[idx(x0, y0)];
    }
    int32_t w_, h_;
    std::unique_ptr<uint32_t[]> s_, q_;
};

}  // namespace qxhelp
