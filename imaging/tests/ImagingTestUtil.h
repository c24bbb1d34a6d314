// Small helpers shared by the image-layer tests.
#pragma once

#include "Dib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace qx::img::test {

struct BlockFree {
    void operator()(void *p) const { GlobalFree(p); }
};
using Block = std::unique_ptr<void, BlockFree>;

// New image; value(x, y) gives the pixel (for 24 bits, blue = value,
// green = value + 1, red = value + 2), y counted in memory order.
inline Block MakeImage(int32_t bits, int32_t width, int32_t height, int32_t dpi,
                       const std::function<int(int32_t, int32_t)> &value) {
    Block b(AllocateDib(bits, width, height, dpi));
    const DibView v = DibViewOf(b.get());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int p = value(x, y);
            uint8_t *row = v.row(y);
            switch (bits) {
            case 1:
                if (p != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            case 4: row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? p << 4 : p); break;
            case 8: row[x] = static_cast<uint8_t>(p); break;
            default:
                row[3 * x] = static_cast<uint8_t>(p);
                row[3 * x + 1] = static_cast<uint8_t>(p + 1);
                row[3 * x + 2] = static_cast<uint8_t>(p + 2);
                break;
            }
        }
    }
    return b;
}

inline Block Uniform(int32_t bits, int32_t width, int32_t height, int32_t dpi, int value) {
    return MakeImage(bits, width, height, dpi, [value](int32_t, int32_t) { return value; });
}

// Pixel (x, y) of an image whatever its depth (24 bits: blue).
inline int Pixel(const void *image, int32_t x, int32_t y) {
    const DibView v = DibViewOf(image);
    const uint8_t *row = v.row(y);
    switch (v.bitsPerPixel) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    default: return row[3 * x];
    }
}

inline const BITMAPINFOHEADER &Header(const void *image) { return *DibHeader(image); }

}  // namespace qx::img::test
