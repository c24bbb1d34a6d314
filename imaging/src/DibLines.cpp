#include "DibLines.h"

#include <cstddef>
#include <cstring>

namespace qx::img {

namespace {

// Eight bytes of each of eight scan lines become eight bytes of each of
// eight rows: a[j] ends up holding byte j of every input, in input order.
inline void Transpose8(uint64_t a[8]) {
    for (int i = 0; i < 8; i += 2) {
        const uint64_t x = a[i], y = a[i + 1];
        a[i] = (x & 0x00FF00FF00FF00FFull) | ((y & 0x00FF00FF00FF00FFull) << 8);
        a[i + 1] = ((x >> 8) & 0x00FF00FF00FF00FFull) | (y & 0xFF00FF00FF00FF00ull);
    }
    for (int i = 0; i < 8; i += 4)
        for (int k = 0; k < 2; ++k) {
            const uint64_t x = a[i + k], y = a[i + k + 2];
            a[i + k] = (x & 0x0000FFFF0000FFFFull) | ((y & 0x0000FFFF0000FFFFull) << 16);
            a[i + k + 2] = ((x >> 16) & 0x0000FFFF0000FFFFull) | (y & 0xFFFF0000FFFF0000ull);
        }
    for (int k = 0; k < 4; ++k) {
        const uint64_t x = a[k], y = a[k + 4];
        a[k] = (x & 0x00000000FFFFFFFFull) | (y << 32);
        a[k + 4] = (x >> 32) | (y & 0xFFFFFFFF00000000ull);
    }
}

} // namespace

void ColumnsFromLines(const uint8_t *raw, uint32_t lines, uint32_t lineBytes, bool mirrored, uint8_t *px,
                      uint32_t stride) {
    const uint32_t w = lines, h = lineBytes;
    uint32_t s0 = 0;
    for (; s0 + 8 <= w; s0 += 8) {
        const uint32_t c0 = mirrored ? w - 8 - s0 : s0;
        uint32_t r = 0;
        for (; r + 8 <= h; r += 8) {
            uint64_t a[8];
            for (int i = 0; i < 8; ++i)
                std::memcpy(&a[i], raw + static_cast<size_t>(s0 + i) * h + r, 8);
            Transpose8(a);
            for (int j = 0; j < 8; ++j) {
                const uint64_t v = mirrored ? __builtin_bswap64(a[j]) : a[j];
                std::memcpy(px + static_cast<size_t>(r + j) * stride + c0, &v, 8);
            }
        }
        for (; r < h; ++r)
            for (uint32_t i = 0; i < 8; ++i)
                px[static_cast<size_t>(r) * stride + (mirrored ? w - 1 - (s0 + i) : s0 + i)] =
                    raw[static_cast<size_t>(s0 + i) * h + r];
    }
    for (; s0 < w; ++s0) {
        const uint32_t c = mirrored ? w - 1 - s0 : s0;
        const uint8_t *line = raw + static_cast<size_t>(s0) * h;
        for (uint32_t r = 0; r < h; ++r)
            px[static_cast<size_t>(r) * stride + c] = line[r];
    }
}

} // namespace qx::img
