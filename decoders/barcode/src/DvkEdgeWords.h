// A row of the locator's edge planes as whole 64-bit words: a pixel is an
// edge of a plane when its thinned planes hold the plane and its weakness
// lies below the plane's threshold.  Words are built in registers and
// stored once, so a plane's rows need no clearing beforehand and no pixel
// costs a branch on its weakness.
#pragma once

#include <cstdint>
#include <cstring>

namespace dvkloc {

constexpr int kMaxEdgePlanes = 8;

// The planes whose threshold a weakness lies below, for every weakness
// 0 .. 255 (threshold[p] < 0: plane p is not wanted).
struct PassingPlanes {
    uint8_t at[256] = {};
    PassingPlanes(const int *threshold, int planes)
    {
        // A plane at a time over the weaknesses below its threshold (a
        // search builds one table an area; a weakness at a time cost more
        // than a small area's rows).
        for (int p = 0; p < planes; ++p) {
            const int below = threshold[p] < 0 ? 0 : threshold[p] > 256 ? 256 : threshold[p];
            for (int v = 0; v < below; ++v)
                at[v] = uint8_t(at[v] | 1u << p);
        }
    }
};

// One row.  `strong` is non-zero at least wherever a pixel may be an edge of
// a wanted plane and is readable 8 bytes at a time past the row's end (zero
// there); slotOf[p] is the place in `out` of plane p's words (out[slotOf[p]]
// receives the row's words of plane p), -1 for a plane not wanted.
inline void edgeRowWords(const uint8_t *weak, const uint8_t *kept, const uint8_t *strong, int32_t w,
                         const PassingPlanes &pass, const int *slotOf, int slots, uint64_t *const *out)
{
    for (int32_t x0 = 0; x0 < w; x0 += 64) {
        uint64_t word[kMaxEdgePlanes] = {};
        const int32_t end = x0 + 64 < w ? x0 + 64 : w;
        for (int32_t c = x0; c < end; c += 8) {
            uint64_t eight;
            memcpy(&eight, strong + c, sizeof eight);
            while (eight) {
                const int byte = __builtin_ctzll(eight) / 8;
                eight &= ~(uint64_t(0xFF) << (byte * 8));
                const int32_t x = c + byte;
                for (unsigned bits = unsigned(kept[x] & pass.at[weak[x]]); bits; bits &= bits - 1)
                    word[slotOf[__builtin_ctz(bits)]] |= uint64_t(1) << (x - x0);
            }
        }
        for (int s = 0; s < slots; ++s)
            out[s][x0 >> 6] = word[s];
    }
}

}  // namespace dvkloc
