// A row of a slice whose samples all fall inside the page: bilinear in
// sixteenths from fixed-point positions a step apart.  The row is most of
// a region's cost; with AVX2 eight samples are taken at once, the four
// pixels of each by two gathers of four bytes, with the same integer sums.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define DVK_SLICE_WIDE 1
#else
#define DVK_SLICE_WIDE 0
#endif

namespace dvkloc {

// Sample positions in fixed point of this many fraction bits: integer
// sums in place of double ones, and the whole and sixteenths of a
// position are its bits.
constexpr int kFixBits = 32;

// The pixel at fixed-point (x, y), with a pixel right and below it, weighted
// in sixteenths: the weighted sums of each row, one product a pair.
inline __attribute__((always_inline)) int sample(const uint8_t *__restrict src, size_t stride, int64_t x, int64_t y)
{
    const int32_t ix = int32_t(x >> kFixBits), iy = int32_t(y >> kFixBits);
    const int fx = int(x >> (kFixBits - 4)) & 15, fy = int(y >> (kFixBits - 4)) & 15;
    const uint8_t *at = src + size_t(iy) * stride + size_t(ix);
    const int p00 = at[0], p01 = at[1], p10 = at[stride], p11 = at[stride + 1];
    const int upper = 16 * p00 + fx * (p01 - p00), lower = 16 * p10 + fx * (p11 - p10);
    // Not negative: the shift is the division by 256.
    return (16 * upper + fy * (lower - upper) + 128) >> 8;
}

// w samples from (x, y), a step apart (integer sums land where the
// columns' do), each at most top.
inline void sliceRowPlain(const uint8_t *__restrict src, size_t stride, int top, int64_t x, int64_t y, int64_t stepX,
                          int64_t stepY, int32_t w, uint8_t *__restrict out)
{
    for (int32_t j = 0; j < w; ++j, x += stepX, y += stepY) {
        const int v = sample(src, stride, x, y);
        out[j] = uint8_t(v < top ? v : top);
    }
}

#if DVK_SLICE_WIDE
// The whole parts (high halves) and the sixteenths (top four bits of the
// low halves) of eight 32.32 positions held four to a register.
__attribute__((target("avx2"))) inline void splitPositions(__m256i first, __m256i second, __m256i &whole,
                                                            __m256i &sixteenths)
{
    const __m256i halves = _mm256_setr_epi32(1, 3, 5, 7, 0, 2, 4, 6);
    const __m256i a = _mm256_permutevar8x32_epi32(first, halves), b = _mm256_permutevar8x32_epi32(second, halves);
    whole = _mm256_permute2x128_si256(a, b, 0x20);
    sixteenths = _mm256_srli_epi32(_mm256_permute2x128_si256(a, b, 0x31), kFixBits - 4);
}

// The same eight samples at a time.  Every sample's pixel and the one right
// of it are read as the first two of four bytes, the two below as the last
// two of the four bytes two before them: no byte outside the rows the
// samples touch is read.  The caller sees to it that every offset within
// the page fits 31 bits.
__attribute__((target("avx2"))) inline void sliceRowWide(const uint8_t *__restrict src, size_t stride, int top,
                                                          int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                                                          int32_t w, uint8_t *__restrict out)
{
    // x + k stepX for k = 0 .. 7 by integer sums, as the plain row adds them.
    int64_t xs[8], ys[8];
    for (int k = 0; k < 8; ++k) {
        xs[k] = x + k * stepX;
        ys[k] = y + k * stepY;
    }
    __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(xs));
    __m256i xb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(xs + 4));
    __m256i ya = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ys));
    __m256i yb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ys + 4));
    const __m256i stepX8 = _mm256_set1_epi64x(8 * stepX), stepY8 = _mm256_set1_epi64x(8 * stepY);
    const __m256i rowStride = _mm256_set1_epi32(int32_t(stride)), byte = _mm256_set1_epi32(0xFF);
    const __m256i half = _mm256_set1_epi32(128), most = _mm256_set1_epi32(top);
    const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int *upperRows = reinterpret_cast<const int *>(src);
    const int *lowerRows = reinterpret_cast<const int *>(src + stride - 2);
    int32_t j = 0;
    for (; j + 8 <= w; j += 8) {
        __m256i ix, fx, iy, fy;
        splitPositions(xa, xb, ix, fx);
        splitPositions(ya, yb, iy, fy);
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, rowStride), ix);
        const __m256i up = _mm256_i32gather_epi32(upperRows, at, 1), down = _mm256_i32gather_epi32(lowerRows, at, 1);
        const __m256i p00 = _mm256_and_si256(up, byte), p01 = _mm256_and_si256(_mm256_srli_epi32(up, 8), byte);
        const __m256i p10 = _mm256_and_si256(_mm256_srli_epi32(down, 16), byte), p11 = _mm256_srli_epi32(down, 24);
        const __m256i upper =
            _mm256_add_epi32(_mm256_slli_epi32(p00, 4), _mm256_mullo_epi32(fx, _mm256_sub_epi32(p01, p00)));
        const __m256i lower =
            _mm256_add_epi32(_mm256_slli_epi32(p10, 4), _mm256_mullo_epi32(fx, _mm256_sub_epi32(p11, p10)));
        __m256i v = _mm256_add_epi32(_mm256_slli_epi32(upper, 4), _mm256_mullo_epi32(fy, _mm256_sub_epi32(lower, upper)));
        v = _mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(v, half), 8), most);
        // The low byte of each lane, four from each half.
        const __m256i packed = _mm256_shuffle_epi8(v, firstBytes);
        const uint64_t eight = uint64_t(uint32_t(_mm256_extract_epi32(packed, 0))) |
                               uint64_t(uint32_t(_mm256_extract_epi32(packed, 4))) << 32;
        __builtin_memcpy(out + j, &eight, sizeof eight);
        xa = _mm256_add_epi64(xa, stepX8);
        xb = _mm256_add_epi64(xb, stepX8);
        ya = _mm256_add_epi64(ya, stepY8);
        yb = _mm256_add_epi64(yb, stepY8);
    }
    // The last few: where the plain row would be after j steps.
    sliceRowPlain(src, stride, top, x + j * stepX, y + j * stepY, stepX, stepY, w - j, out + j);
}
#endif

// The row by the widest code the processor runs.
inline void sliceRowInside(const uint8_t *__restrict src, size_t stride, int top, int64_t x, int64_t y, int64_t stepX,
                           int64_t stepY, int32_t w, uint8_t *__restrict out, bool offsetsFit)
{
#if DVK_SLICE_WIDE
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && offsetsFit && w >= 8) {
        sliceRowWide(src, stride, top, x, y, stepX, stepY, w, out);
        return;
    }
#endif
    sliceRowPlain(src, stride, top, x, y, stepX, stepY, w, out);
}

}  // namespace dvkloc
