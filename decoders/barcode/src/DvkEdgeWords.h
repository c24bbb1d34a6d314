// A row of the locator's edge planes as whole 64-bit words: a pixel is an
// edge of a plane when its thinned planes hold the plane and its weakness
// lies below the plane's threshold.  Words are built in registers and
// stored once, so a plane's rows need no clearing beforehand and no pixel
// costs a branch on its weakness.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define DVK_EDGE_WIDE 1
#else
#define DVK_EDGE_WIDE 0
#endif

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

#if DVK_EDGE_WIDE
// The same 32 pixels at a time, every slot's bits from a byte comparison
// each (no pixel is picked out): threshold[p] of plane p, planeOf[s] the
// plane of slot s.  Reads only the row's own w bytes.
__attribute__((target("avx2"))) inline void edgeRowWordsWide(const uint8_t *weak, const uint8_t *kept, int32_t w,
                                                              const int *threshold, const int *planeOf, int slots,
                                                              uint64_t *const *out)
{
    __m256i bit[kMaxEdgePlanes], most[kMaxEdgePlanes];
    bool none[kMaxEdgePlanes];
    for (int s = 0; s < slots; ++s) {
        const int t = threshold[planeOf[s]];
        none[s] = t <= 0;
        bit[s] = _mm256_set1_epi8(char(1 << planeOf[s]));
        // weakness < t as weakness <= t - 1, unsigned
        most[s] = _mm256_set1_epi8(char(uint8_t(t <= 0 ? 0 : t > 256 ? 255 : t - 1)));
    }
    alignas(32) uint8_t tailWeak[32], tailKept[32];
    for (int32_t x0 = 0; x0 < w; x0 += 64) {
        uint64_t word[kMaxEdgePlanes] = {};
        for (int half = 0; half < 2; ++half) {
            const int32_t x = x0 + 32 * half;
            if (x >= w)
                break;
            __m256i wv, kv;
            if (x + 32 <= w) {
                wv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weak + x));
                kv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kept + x));
            } else {
                // The row's last pixels, no plane past them.
                memset(tailKept, 0, sizeof tailKept);
                memset(tailWeak, 0, sizeof tailWeak);
                memcpy(tailWeak, weak + x, size_t(w - x));
                memcpy(tailKept, kept + x, size_t(w - x));
                wv = _mm256_load_si256(reinterpret_cast<const __m256i *>(tailWeak));
                kv = _mm256_load_si256(reinterpret_cast<const __m256i *>(tailKept));
            }
            for (int s = 0; s < slots; ++s) {
                const __m256i inPlane = _mm256_cmpeq_epi8(_mm256_and_si256(kv, bit[s]), bit[s]);
                const __m256i strong = _mm256_cmpeq_epi8(_mm256_min_epu8(wv, most[s]), wv);
                const uint32_t bits = uint32_t(_mm256_movemask_epi8(_mm256_and_si256(inPlane, strong)));
                word[s] |= uint64_t(bits) << (32 * half);
            }
        }
        for (int s = 0; s < slots; ++s)
            out[s][x0 >> 6] = none[s] ? 0 : word[s];
    }
}
#endif

}  // namespace dvkloc
