// The upright cut: bilinear samples of the source along the sheet's turned
// rows.  Inside the source every sample is fixed-point (positions with 32
// fraction bits, weights with 15) so a row is integer work only, and 16
// samples at a time with AVX2 where the row's samples read two neighbouring
// source rows; samples that touch the source's edge keep the exact
// clamped sampling in doubles.
#include "GyroAlign.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GYRO_HAVE_AVX2_KERNEL 1
#endif

namespace gyro {
namespace {

constexpr int kWeightBits = 15;      // weights 0 .. 32767
constexpr int kLevelShift = 7;       // interpolated levels carry 7 more bits
constexpr int kBlock = 16;           // samples per AVX2 step
constexpr double kFixedOne = 4294967296.0;  // 2^32: one pixel in the positions
constexpr double kFar = 1 << 30;            // pixels: positions stay far from 64-bit overflow

std::atomic<int> g_widest{static_cast<int>(CutVector::Avx512)};

// (a * b + 2^14) >> 15, the rounding high multiply of the SIMD units.
inline int MulHrs(int a, int b) { return (a * b + (1 << 14)) >> kWeightBits; }

inline uint8_t Blend4(int p00, int p10, int p01, int p11, int fx, int fy) {
    const int h0 = (p00 << kLevelShift) + MulHrs((p10 - p00) << kLevelShift, fx);
    const int h1 = (p01 << kLevelShift) + MulHrs((p11 - p01) << kLevelShift, fx);
    const int v = h0 + MulHrs(h1 - h0, fy);
    return static_cast<uint8_t>((v + (1 << (kLevelShift - 1))) >> kLevelShift);
}

inline int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Pixels i (of a row) with lo <= start + i * step < hi, clipped to [from, to).
void Confine(int64_t start, int64_t step, int64_t lo, int64_t hi, int &from, int &to) {
    if (step == 0) {
        if (start < lo || start >= hi) to = from;
        return;
    }
    int64_t first, last;  // inclusive
    if (step > 0) {
        first = -FloorDiv(start - lo, step);  // ceil((lo - start) / step)
        last = FloorDiv(hi - 1 - start, step);
    } else {
        first = -FloorDiv(hi - 1 - start, -step);
        last = FloorDiv(start - lo, -step);
    }
    from = static_cast<int>(std::max<int64_t>(from, first));
    to = static_cast<int>(std::min<int64_t>(to, last + 1));
    if (to < from) to = from;
}

struct Source {
    const uint8_t *data;
    int width, height, stride, step, channel;
    size_t bytes;  // readable bytes from data
    uint8_t at(int x, int y) const {
        return data[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step + channel];
    }
};

// A sample at pixel-centre coordinates (x, y) where it may touch or leave
// the source: half a pixel of margin takes the edge pixel, further out is 0.
uint8_t EdgeSample(const Source &s, double x, double y) {
    // (written so that a position that is not a number lands outside too)
    if (!(x >= -0.5 && y >= -0.5 && x <= s.width - 0.5 && y <= s.height - 0.5)) return 0;
    x = std::clamp(x, 0.0, static_cast<double>(s.width - 1));
    y = std::clamp(y, 0.0, static_cast<double>(s.height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, s.width - 1), y1 = std::min(y0 + 1, s.height - 1);
    const double fx = x - x0, fy = y - y0;
    const double v = (s.at(x0, y0) * (1 - fx) + s.at(x1, y0) * fx) * (1 - fy) +
                     (s.at(x0, y1) * (1 - fx) + s.at(x1, y1) * fx) * fy;
    return static_cast<uint8_t>(std::min(255.0, v + 0.5));  // v >= 0
}

// Fixed-point samples i in [from, to) of a row whose sample i sits at
// (X + i * dx, Y + i * dy), every one inside the source.
void InteriorScalar(const Source &s, int64_t X, int64_t Y, int64_t dx, int64_t dy, int from, int to, uint8_t *out,
                    int outStep) {
    for (int i = from; i < to; ++i) {
        const int64_t px = X + i * dx, py = Y + i * dy;
        const int x0 = static_cast<int>(px >> 32), y0 = static_cast<int>(py >> 32);
        const int fx = static_cast<int>(static_cast<uint32_t>(px) >> (32 - kWeightBits));
        const int fy = static_cast<int>(static_cast<uint32_t>(py) >> (32 - kWeightBits));
        const uint8_t *p = s.data + static_cast<size_t>(y0) * s.stride + static_cast<size_t>(x0) * s.step + s.channel;
        out[static_cast<size_t>(i) * outStep] = Blend4(p[0], p[s.step], p[s.stride], p[s.stride + s.step], fx, fy);
    }
}

#ifdef GYRO_HAVE_AVX2_KERNEL

// A vector block of n samples whose first sits at (px, py): it qualifies
// when its samples step one column each and cross at most one source row
// (`cross` -1, 0 or 1), and its reads stay inside the source.  r0: the
// first sample's lower-left pixel.
struct BlockPlan {
    const uint8_t *r0;
    int cross;
    bool ok;
};

__attribute__((always_inline)) inline BlockPlan PlanBlock(const Source &s, int64_t px, int64_t py, int64_t spanX,
                                                          int64_t spanY, int n, size_t lastStart) {
    const int base = static_cast<int>(px >> 32), ybase = static_cast<int>(py >> 32);
    const int cross = static_cast<int>((py + spanY) >> 32) - ybase;
    const int top = ybase + (cross > 0 ? cross : 0) + 1;
    const bool ok = static_cast<int>((px + spanX) >> 32) - base == n - 1 && cross >= -1 && cross <= 1 &&
                    static_cast<size_t>(top) * s.stride + base <= lastStart;
    return {s.data + static_cast<size_t>(ybase) * s.stride + base, cross, ok};
}

bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

constexpr int kWideBlock = 32;  // samples per AVX-512 step

bool CpuHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

// Per-lane offsets of a block, k * step modulo 2^32 for k = 0 .. 31.
struct LaneSteps {
    alignas(64) uint32_t x[kWideBlock];
    alignas(64) uint32_t y[kWideBlock];
};

// 16 lanes of 32-bit position fractions, as two registers.
struct Lanes32 {
    __m256i lo, hi;
};

__attribute__((target("avx2"))) inline Lanes32 FirstFractions(uint32_t first, const uint32_t *lanes) {
    const __m256i f = _mm256_set1_epi32(static_cast<int>(first));
    return {_mm256_add_epi32(f, _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes))),
            _mm256_add_epi32(f, _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes + 8)))};
}

__attribute__((target("avx2"))) inline void Advance(Lanes32 &l, __m256i step) {
    l.lo = _mm256_add_epi32(l.lo, step);
    l.hi = _mm256_add_epi32(l.hi, step);
}

// 16 weights of 15 bits, in lane order.
__attribute__((target("avx2"))) inline __m256i Weights(const Lanes32 &l) {
    const __m256i w = _mm256_packus_epi32(_mm256_srli_epi32(l.lo, 32 - kWeightBits), _mm256_srli_epi32(l.hi, 32 - kWeightBits));
    return _mm256_permute4x64_epi64(w, 0xD8);
}

// Lanes whose fraction wrapped past the first lane's: unsigned a < first
// (rows counted upward) or a > first (downward), as 16-bit lane masks.
__attribute__((target("avx2"))) inline __m256i Wrapped(const Lanes32 &l, bool upward) {
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i first = _mm256_xor_si256(_mm256_permutevar8x32_epi32(l.lo, _mm256_setzero_si256()), sign);
    const __m256i a = _mm256_xor_si256(l.lo, sign), b = _mm256_xor_si256(l.hi, sign);
    const __m256i ma = upward ? _mm256_cmpgt_epi32(first, a) : _mm256_cmpgt_epi32(a, first);
    const __m256i mb = upward ? _mm256_cmpgt_epi32(first, b) : _mm256_cmpgt_epi32(b, first);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(ma, mb), 0xD8);
}

__attribute__((target("avx2"))) inline __m256i Load16(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

__attribute__((target("avx2"))) inline __m256i Lerp(__m256i a, __m256i b, __m256i w) {
    // a + (b - a) * w, levels with 7 more bits; the same arithmetic as Blend4
    return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), w));
}

// Samples [from, to) of a grey row (step 1, one byte out per sample), 16 at a
// time where the block's samples keep one column step per sample and cross
// at most one source row boundary; the rest one at a time.
__attribute__((target("avx2"))) void InteriorAvx2(const Source &s, const LaneSteps &lanes, int64_t X, int64_t Y,
                                                  int64_t dx, int64_t dy, int from, int to, uint8_t *out) {
    const __m256i round = _mm256_set1_epi16(1 << (kLevelShift - 1));
    const bool upward = dy >= 0;
    const int64_t spanX = (kBlock - 1) * dx, spanY = (kBlock - 1) * dy;
    const __m256i stepX = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(kBlock * dx)));
    const __m256i stepY = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(kBlock * dy)));
    // a block's reads end kBlock + 1 bytes after its lower-left pixel
    const size_t lastStart = s.bytes - (kBlock + 1);
    int64_t px = X + from * dx, py = Y + from * dy;
    Lanes32 fx = FirstFractions(static_cast<uint32_t>(px), lanes.x);
    Lanes32 fy = FirstFractions(static_cast<uint32_t>(py), lanes.y);
    int i = from;
    for (; i + kBlock <= to; i += kBlock, px += kBlock * dx, py += kBlock * dy, Advance(fx, stepX), Advance(fy, stepY)) {
        const BlockPlan plan = PlanBlock(s, px, py, spanX, spanY, kBlock, lastStart);
        const uint8_t *r0 = plan.r0;
        const int cross = plan.cross;
        if (!plan.ok) {
            InteriorScalar(s, X, Y, dx, dy, i, i + kBlock, out, 1);
            continue;
        }
        __m256i p00 = Load16(r0), p10 = Load16(r0 + 1);
        __m256i p01 = Load16(r0 + s.stride), p11 = Load16(r0 + s.stride + 1);
        if (cross != 0) {
            const __m256i m = Wrapped(fy, upward);
            const uint8_t *r1 = r0 + static_cast<ptrdiff_t>(cross) * s.stride;
            p00 = _mm256_blendv_epi8(p00, Load16(r1), m);
            p10 = _mm256_blendv_epi8(p10, Load16(r1 + 1), m);
            p01 = _mm256_blendv_epi8(p01, Load16(r1 + s.stride), m);
            p11 = _mm256_blendv_epi8(p11, Load16(r1 + s.stride + 1), m);
        }
        const __m256i wx = Weights(fx), wy = Weights(fy);
        const __m256i h0 = Lerp(_mm256_slli_epi16(p00, kLevelShift), _mm256_slli_epi16(p10, kLevelShift), wx);
        const __m256i h1 = Lerp(_mm256_slli_epi16(p01, kLevelShift), _mm256_slli_epi16(p11, kLevelShift), wx);
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(Lerp(h0, h1, wy), round), kLevelShift);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
    InteriorScalar(s, X, Y, dx, dy, i, to, out, 1);
}

// ---- AVX2 gathers: 8 samples a step at any turn ---------------------------------------

constexpr int kGatherBlock = 8;

// 64-bit positions of 8 lanes (p + lane offset) as whole pixels and 15-bit
// weights, 32 bits each, in lane order.
__attribute__((target("avx2"))) inline void SplitPositions(int64_t p, __m256i lane0, __m256i lane1, __m256i order,
                                                           __m256i &whole, __m256i &weight) {
    const __m256i a = _mm256_add_epi64(_mm256_set1_epi64x(p), lane0), b = _mm256_add_epi64(_mm256_set1_epi64x(p), lane1);
    whole = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_srli_epi64(a, 32), b, 0xAA), order);
    const __m256i low = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA), order);
    weight = _mm256_srli_epi32(low, 32 - kWeightBits);
}

// MulHrs in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i MulHrs32(__m256i a, __m256i w, __m256i half) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, w), half), kWeightBits);
}

// 8 samples of a steeper turn, each from its own four pixels: two gathers of
// 32 bits (the lower and the upper row pair), the Blend4 arithmetic in 32-bit
// lanes.  Blocks whose reads could pass the source's end go one at a time.
__attribute__((target("avx2"))) void InteriorGather(const Source &s, int64_t X, int64_t Y, int64_t dx, int64_t dy,
                                                    int from, int to, uint8_t *out) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i laneX0 = _mm256_setr_epi64x(0, dx, 2 * dx, 3 * dx), laneX1 = _mm256_setr_epi64x(4 * dx, 5 * dx, 6 * dx, 7 * dx);
    const __m256i laneY0 = _mm256_setr_epi64x(0, dy, 2 * dy, 3 * dy), laneY1 = _mm256_setr_epi64x(4 * dy, 5 * dy, 6 * dy, 7 * dy);
    const __m256i stride = _mm256_set1_epi32(s.stride), byte = _mm256_set1_epi32(0xFF);
    const __m256i half = _mm256_set1_epi32(1 << 14), round = _mm256_set1_epi32(1 << (kLevelShift - 1));
    const int64_t spanX = (kGatherBlock - 1) * dx, spanY = (kGatherBlock - 1) * dy;
    int i = from;
    for (; i + kGatherBlock <= to; i += kGatherBlock) {
        const int64_t px = X + i * dx, py = Y + i * dy;
        // the highest row and column any lane reads, from the block's ends
        const int64_t yTop = std::max(py, py + spanY) >> 32, xRight = std::max(px, px + spanX) >> 32;
        if (static_cast<size_t>(yTop + 1) * s.stride + static_cast<size_t>(xRight) + 4 > s.bytes) {
            InteriorScalar(s, X, Y, dx, dy, i, i + kGatherBlock, out, 1);
            continue;
        }
        __m256i x0, fx, y0, fy;
        SplitPositions(px, laneX0, laneX1, order, x0, fx);
        SplitPositions(py, laneY0, laneY1, order, y0, fy);
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0);
        const __m256i lower = _mm256_i32gather_epi32(reinterpret_cast<const int *>(s.data), at, 1);
        const __m256i upper = _mm256_i32gather_epi32(reinterpret_cast<const int *>(s.data + s.stride), at, 1);
        const __m256i p00 = _mm256_and_si256(lower, byte), p10 = _mm256_and_si256(_mm256_srli_epi32(lower, 8), byte);
        const __m256i p01 = _mm256_and_si256(upper, byte), p11 = _mm256_and_si256(_mm256_srli_epi32(upper, 8), byte);
        const __m256i a00 = _mm256_slli_epi32(p00, kLevelShift), a01 = _mm256_slli_epi32(p01, kLevelShift);
        const __m256i h0 = _mm256_add_epi32(a00, MulHrs32(_mm256_sub_epi32(_mm256_slli_epi32(p10, kLevelShift), a00), fx, half));
        const __m256i h1 = _mm256_add_epi32(a01, MulHrs32(_mm256_sub_epi32(_mm256_slli_epi32(p11, kLevelShift), a01), fx, half));
        const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(h0, MulHrs32(_mm256_sub_epi32(h1, h0), fy, half)), round),
                                            kLevelShift);
        // 8 levels to 8 bytes: each 128-bit half packs its four
        const __m256i words = _mm256_packus_epi32(v, v);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        std::memcpy(out + i, &lo, 4);
        std::memcpy(out + i + 4, &hi, 4);
    }
    InteriorScalar(s, X, Y, dx, dy, i, to, out, 1);
}

// ---- AVX-512: 32 samples a step --------------------------------------------------------

#define GYRO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// GCC 12 warns about the undefined pass-through operand inside its own
// AVX-512 intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct Lanes16x2 {
    __m512i lo, hi;  // lanes 0 .. 15 and 16 .. 31
};

GYRO_AVX512 inline Lanes16x2 FirstFractions512(uint32_t first, const uint32_t *lanes) {
    const __m512i f = _mm512_set1_epi32(static_cast<int>(first));
    return {_mm512_add_epi32(f, _mm512_load_si512(lanes)), _mm512_add_epi32(f, _mm512_load_si512(lanes + 16))};
}

GYRO_AVX512 inline void Advance512(Lanes16x2 &l, __m512i step) {
    l.lo = _mm512_add_epi32(l.lo, step);
    l.hi = _mm512_add_epi32(l.hi, step);
}

GYRO_AVX512 inline __m512i Weights512(const Lanes16x2 &l) {
    const __m512i w = _mm512_packus_epi32(_mm512_srli_epi32(l.lo, 32 - kWeightBits), _mm512_srli_epi32(l.hi, 32 - kWeightBits));
    // the pack works within 128-bit quarters: put the 64-bit pieces in order
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), w);
}

// Lanes whose fraction wrapped past the first lane's (see Wrapped).
GYRO_AVX512 inline __mmask32 Wrapped512(const Lanes16x2 &l, uint32_t first, bool upward) {
    const __m512i f = _mm512_set1_epi32(static_cast<int>(first));
    const __mmask16 a = upward ? _mm512_cmplt_epu32_mask(l.lo, f) : _mm512_cmpgt_epu32_mask(l.lo, f);
    const __mmask16 b = upward ? _mm512_cmplt_epu32_mask(l.hi, f) : _mm512_cmpgt_epu32_mask(l.hi, f);
    return static_cast<__mmask32>(a) | (static_cast<__mmask32>(b) << 16);
}

GYRO_AVX512 inline __m512i Load32(const uint8_t *p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

GYRO_AVX512 inline __m512i Lerp512(__m512i a, __m512i b, __m512i w) {
    return _mm512_add_epi16(a, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, a), w));
}

// As InteriorAvx2, 32 samples a step; blocks that do not qualify go to the
// 16-sample path.  Needs 31 |dy| < 2^32.
GYRO_AVX512 void InteriorAvx512(const Source &s, const LaneSteps &lanes, int64_t X, int64_t Y, int64_t dx,
                                int64_t dy, int from, int to, uint8_t *out) {
    const __m512i round = _mm512_set1_epi16(1 << (kLevelShift - 1));
    const bool upward = dy >= 0;
    const int64_t spanX = (kWideBlock - 1) * dx, spanY = (kWideBlock - 1) * dy;
    const __m512i stepX = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(kWideBlock * dx)));
    const __m512i stepY = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(kWideBlock * dy)));
    const size_t lastStart = s.bytes - (kWideBlock + 1);
    int64_t px = X + from * dx, py = Y + from * dy;
    Lanes16x2 fx = FirstFractions512(static_cast<uint32_t>(px), lanes.x);
    Lanes16x2 fy = FirstFractions512(static_cast<uint32_t>(py), lanes.y);
    int i = from;
    for (; i + kWideBlock <= to;
         i += kWideBlock, px += kWideBlock * dx, py += kWideBlock * dy, Advance512(fx, stepX), Advance512(fy, stepY)) {
        const BlockPlan plan = PlanBlock(s, px, py, spanX, spanY, kWideBlock, lastStart);
        const uint8_t *r0 = plan.r0;
        const int cross = plan.cross;
        if (!plan.ok) {
            InteriorAvx2(s, lanes, X, Y, dx, dy, i, i + kWideBlock, out);
            continue;
        }
        __m512i p00 = Load32(r0), p10 = Load32(r0 + 1);
        __m512i p01 = Load32(r0 + s.stride), p11 = Load32(r0 + s.stride + 1);
        if (cross != 0) {
            const __mmask32 m = Wrapped512(fy, static_cast<uint32_t>(py), upward);
            const uint8_t *r1 = r0 + static_cast<ptrdiff_t>(cross) * s.stride;
            p00 = _mm512_mask_blend_epi16(m, p00, Load32(r1));
            p10 = _mm512_mask_blend_epi16(m, p10, Load32(r1 + 1));
            p01 = _mm512_mask_blend_epi16(m, p01, Load32(r1 + s.stride));
            p11 = _mm512_mask_blend_epi16(m, p11, Load32(r1 + s.stride + 1));
        }
        const __m512i wx = Weights512(fx), wy = Weights512(fy);
        const __m512i h0 = Lerp512(_mm512_slli_epi16(p00, kLevelShift), _mm512_slli_epi16(p10, kLevelShift), wx);
        const __m512i h1 = Lerp512(_mm512_slli_epi16(p01, kLevelShift), _mm512_slli_epi16(p11, kLevelShift), wx);
        const __m512i v = _mm512_srli_epi16(_mm512_add_epi16(Lerp512(h0, h1, wy), round), kLevelShift);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm512_cvtepi16_epi8(v));
    }
    InteriorAvx2(s, lanes, X, Y, dx, dy, i, to, out);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // GYRO_HAVE_AVX2_KERNEL

}  // namespace

void SetCutVector(CutVector widest) { g_widest.store(static_cast<int>(widest)); }

void CutUpright(const uint8_t *src, int srcWidth, int srcHeight, int srcStride, int pixelStep, int channel,
                const SheetGeometry &g, uint8_t *dst, int dstStride, int dstPixelStep) {
    const int W = CutWidth(g), H = CutHeight(g);
    const double c = std::cos(g.angle), s = std::sin(g.angle);
    const Source source{src, srcWidth, srcHeight, srcStride, pixelStep, channel,
                        static_cast<size_t>(srcStride) * static_cast<size_t>(srcHeight)};
    // one pixel along a result row moves the sample by (c, s)
    const bool turned = std::isfinite(c) && std::isfinite(s);  // else every row is edge samples (0)
    const int64_t dx = turned ? std::llround(c * kFixedOne) : 0, dy = turned ? std::llround(s * kFixedOne) : 0;
    const int64_t xEnd = static_cast<int64_t>(srcWidth - 1) << 32, yEnd = static_cast<int64_t>(srcHeight - 1) << 32;
#ifdef GYRO_HAVE_AVX2_KERNEL
    // a block's samples may cross one source row at most: 16-sample blocks
    // below about 3.8 degrees, 32-sample blocks below about 1.8; steeper
    // cuts gather each sample's pixels, 8 at a time
    const int64_t ady = dy < 0 ? -dy : dy;
    const int widest = g_widest.load(std::memory_order_relaxed);
    // (a vector block reads up to kWideBlock + 1 bytes past its first pixel)
    const bool grey = pixelStep == 1 && dstPixelStep == 1 && source.bytes > 2 * kWideBlock;
    const bool wide = grey && ady * (kWideBlock - 1) < (int64_t{1} << 32) &&
                      widest >= static_cast<int>(CutVector::Avx512) && CpuHasAvx512();
    const bool avx2 = grey && widest >= static_cast<int>(CutVector::Avx2) && CpuHasAvx2();
    const bool simd = avx2 && ady * (kBlock - 1) < (int64_t{1} << 32);
    LaneSteps lanes;
    for (int k = 0; k < kWideBlock; ++k) {
        lanes.x[k] = static_cast<uint32_t>(static_cast<uint64_t>(k * dx));
        lanes.y[k] = static_cast<uint32_t>(static_cast<uint64_t>(k * dy));
    }
#endif
    for (int j = 0; j < H; ++j) {
        uint8_t *row = dst + static_cast<size_t>(j) * dstStride;
        const double vj = j + 0.5;
        // pixel-centre coordinates of the row's sample 0; sample i adds i (c, s)
        const double x0 = g.originX + 0.5 * c - vj * s - 0.5, y0 = g.originY + 0.5 * s + vj * c - 0.5;
        // samples whose four pixels all lie inside the source; a row starting
        // absurdly far away (a record from elsewhere) is all edge samples
        int from = 0, to = W;
        if (!(turned && std::fabs(x0) < kFar && std::fabs(y0) < kFar)) to = 0;
        const int64_t X = to > 0 ? std::llround(x0 * kFixedOne) : 0, Y = to > 0 ? std::llround(y0 * kFixedOne) : 0;
        Confine(X, dx, 0, xEnd, from, to);
        Confine(Y, dy, 0, yEnd, from, to);
        const int edgeEnd = to > from ? from : W;
        for (int i = 0; i < edgeEnd; ++i)
            row[static_cast<size_t>(i) * dstPixelStep] = EdgeSample(source, x0 + i * c, y0 + i * s);
        if (to <= from) continue;
        if (dx == (int64_t{1} << 32) && dy == 0 && static_cast<uint32_t>(X) == 0 && static_cast<uint32_t>(Y) == 0 &&
            pixelStep == 1 && dstPixelStep == 1) {
            // unturned, on whole pixels: every weight is 0 and each sample is
            // its source pixel (a straight sheet needs no interpolation)
            std::memcpy(row + from, source.data + static_cast<size_t>(Y >> 32) * srcStride + (X >> 32) + from,
                        static_cast<size_t>(to - from));
        } else
#ifdef GYRO_HAVE_AVX2_KERNEL
        if (wide)
            InteriorAvx512(source, lanes, X, Y, dx, dy, from, to, row);
        else if (simd)
            InteriorAvx2(source, lanes, X, Y, dx, dy, from, to, row);
        else if (avx2)
            InteriorGather(source, X, Y, dx, dy, from, to, row);
        else
#endif
            InteriorScalar(source, X, Y, dx, dy, from, to, row, dstPixelStep);
        for (int i = to; i < W; ++i)
            row[static_cast<size_t>(i) * dstPixelStep] = EdgeSample(source, x0 + i * c, y0 + i * s);
    }
}

}  // namespace gyro
