// The dark runs of a row closed by light on both sides (light: a level at
// or above a threshold), found a word of 64 pixels at a time: a row of
// paper or of print is passed over by one bit search, not pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dvkloc {

// Bit x % 64 of word x / 64: row[x] >= t (bits past the row clear).
inline void lightBits(const uint8_t *row, int32_t w, uint8_t t, std::vector<uint64_t> &bits)
{
    bits.assign((size_t(w) + 63) / 64, 0);
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i level = _mm_set1_epi8(char(t));
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        // unsigned v >= t: the larger of the two is v
        const uint32_t light = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, level), v)));
        bits[size_t(x) >> 6] |= uint64_t(light) << (x & 63);
    }
#endif
    for (; x < w; ++x)
        bits[size_t(x) >> 6] |= uint64_t(row[x] >= t) << (x & 63);
}

// The first pixel from x on whose bit is `set`, or words x 64 if none.
inline int32_t nextBit(const std::vector<uint64_t> &bits, int32_t x, bool set)
{
    size_t k = size_t(x) >> 6;
    if (k >= bits.size())
        return int32_t(bits.size() * 64);
    const uint64_t flip = set ? 0 : ~uint64_t(0);
    uint64_t v = (bits[k] ^ flip) & (~uint64_t(0) << (x & 63));
    while (!v) {
        if (++k == bits.size())
            return int32_t(bits.size() * 64);
        v = bits[k] ^ flip;
    }
    return int32_t(k * 64 + size_t(__builtin_ctzll(v)));
}

// f(start, end) for each dark run start .. end - 1 of a row of w pixels
// that has a light pixel before it and one at end.
template <class F>
inline void forEachClosedDarkRun(const std::vector<uint64_t> &light, int32_t w, F &&f)
{
    int32_t x = nextBit(light, 0, true);
    while (x < w) {
        const int32_t start = nextBit(light, x, false);
        if (start >= w)
            return;
        x = nextBit(light, start, true);
        if (x >= w)
            return;
        f(start, x);
    }
}

}  // namespace dvkloc
