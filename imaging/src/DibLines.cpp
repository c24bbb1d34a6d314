#include "DibLines.h"

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

#ifdef __SSE2__
// The same with sixteen lines of sixteen bytes: four rounds of interleaving
// input k with input k + 8 leave byte j of every input in a[j].
inline void Transpose16(__m128i (&a)[16]) {
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int k = 0; k < 8; ++k) {
            t[2 * k] = _mm_unpacklo_epi8(a[k], a[k + 8]);
            t[2 * k + 1] = _mm_unpackhi_epi8(a[k], a[k + 8]);
        }
        for (int k = 0; k < 16; ++k)
            a[k] = t[k];
    }
}
#endif

} // namespace

void ColumnsFromLines(const uint8_t *raw, uint32_t lines, uint32_t lineBytes, bool mirrored, uint8_t *px,
                      uint32_t stride, const uint32_t *rowOf) {
    const uint32_t w = lines, h = lineBytes;
    auto row = [&](uint32_t m) { return px + static_cast<size_t>(rowOf != nullptr ? rowOf[m] : m) * stride; };
    auto line = [&](uint32_t k) { return raw + static_cast<size_t>(k) * h; };
    // Blocks of 16 x 16 where there are vector registers, then of 8 x 8 in
    // words over what they leave, then byte by byte.  A block's rows are
    // written along, its lines read down sixteen or eight at a time.
    uint32_t w16 = 0, h16 = 0;
#ifdef __SSE2__
    w16 = w & ~15u;
    h16 = h & ~15u;
    for (uint32_t r = 0; r < h16; r += 16) {
        uint8_t *to[16];
        for (uint32_t j = 0; j < 16; ++j)
            to[j] = row(r + j);
        for (uint32_t s0 = 0; s0 < w16; s0 += 16) {
            __m128i a[16];
            // mirrored: the lines go in last first, so the rows come out mirrored
            for (uint32_t i = 0; i < 16; ++i)
                a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line(s0 + (mirrored ? 15 - i : i)) + r));
            Transpose16(a);
            const uint32_t c0 = mirrored ? w - 16 - s0 : s0;
            for (uint32_t j = 0; j < 16; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to[j] + c0), a[j]);
        }
    }
#endif
    const uint32_t w8 = w & ~7u, h8 = h & ~7u;
    auto blocks8 = [&](uint32_t sFrom, uint32_t sTo, uint32_t rFrom, uint32_t rTo) {
        for (uint32_t s0 = sFrom; s0 < sTo; s0 += 8) {
            const uint32_t c0 = mirrored ? w - 8 - s0 : s0;
            for (uint32_t r = rFrom; r < rTo; r += 8) {
                uint64_t a[8];
                for (uint32_t i = 0; i < 8; ++i)
                    std::memcpy(&a[i], line(s0 + i) + r, 8);
                Transpose8(a);
                for (uint32_t j = 0; j < 8; ++j) {
                    const uint64_t v = mirrored ? __builtin_bswap64(a[j]) : a[j];
                    std::memcpy(row(r + j) + c0, &v, 8);
                }
            }
        }
    };
    blocks8(w16, w8, 0, h8);
    blocks8(0, w16, h16, h8);
    auto one = [&](uint32_t s, uint32_t m) { row(m)[mirrored ? w - 1 - s : s] = line(s)[m]; };
    for (uint32_t s = w8; s < w; ++s)
        for (uint32_t m = 0; m < h; ++m)
            one(s, m);
    for (uint32_t s = 0; s < w8; ++s)
        for (uint32_t m = h8; m < h; ++m)
            one(s, m);
}

} // namespace qx::img
