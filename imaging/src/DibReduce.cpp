// In-place resolution and depth reductions of a finished scan.
//
// Output rows are written from the start of the (new) pixel area in memory
// order.  An output byte is only written once every input byte at or before
// its address that is still needed has been read: each output row begins no
// later than the input rows it is made from, and where a triple of input
// rows gives two output rows the lower row is finished before the upper one
// starts, so the upper row never lands on input still to be read.
#include "DibReduce.h"

#include <algorithm>
#include <initializer_list>

#ifdef __SSE2__
#include <immintrin.h>
#endif

using namespace qx::img;

namespace {

int Open(void *image, std::initializer_list<int32_t> depths, DibView &in) {
    if (image == nullptr) {
        return kReplyNoImage;
    }
    in = DibViewOf(image);
    if (!in || std::find(depths.begin(), depths.end(), in.bitsPerPixel) == depths.end()) {
        return kReplyWrongDepth;
    }
    return kReplyOk;
}

// View of the output rows: same block, pixel area behind the new depth's
// palette.
DibView OutputView(void *image, int32_t bits, int32_t width, int32_t height) {
    return MakeDibView(static_cast<uint8_t *>(image) + DibHeaderBytes(bits), width, height, bits);
}

// Rewrites the header of a reduced image; ppm 0 keeps the resolution.
void Finish(void *image, const DibView &out, int32_t ppm) {
    BITMAPINFOHEADER *h = DibHeader(image);
    if (out.bitsPerPixel == 4 && h->biBitCount != 4) {
        const DWORD clrUsed = h->biClrUsed;
        const LONG xppm = h->biXPelsPerMeter, yppm = h->biYPelsPerMeter;
        BuildDIBHeader16Gray(image, out.width, out.height, 0);
        h->biXPelsPerMeter = xppm;
        h->biYPelsPerMeter = yppm;
        h->biClrUsed = clrUsed;
    }
    h->biWidth = out.width;
    h->biHeight = out.height;
    h->biSizeImage = static_cast<DWORD>(out.pixelBytes());
    if (ppm != 0) {
        h->biXPelsPerMeter = ppm;
        h->biYPelsPerMeter = ppm;
    }
}

void ZeroPadding(const DibView &out, int32_t y, int32_t usedBytes) {
    std::fill(out.row(y) + usedBytes, out.row(y) + out.stride, uint8_t{0});
}

// Stores 4-bit value v (the upper four bits of an 8-bit value) at x.
void PutNibble(uint8_t *row, int32_t x, int v) {
    if (x % 2 == 0) {
        row[x / 2] = static_cast<uint8_t>(v & 0xF0);
    } else {
        row[x / 2] = static_cast<uint8_t>(row[x / 2] | (v >> 4));
    }
}

// 3 -> 2 filter weights: corner 4, edge neighbours 2, centre 1, over 9.  The
// filter was first written in floating point (corner + edges / 2 + centre
// / 4, over 2.25); every term there is exact and a correctly rounded
// quotient of an integer by 9 never crosses an integer, so the integer form
// truncates to the same values.  The weights split into rows and columns:
// (2, 1) down the block, then (2, 1) across it.
//
// floor(s / 9) for the filter's sums, as a multiply the vectoriser keeps in
// narrow lanes.
constexpr uint8_t Div9(uint32_t s) { return static_cast<uint8_t>((s * 7282u) >> 16); }

constexpr bool Div9Exact() {
    for (uint32_t s = 0; s <= 9 * 255; ++s) {
        if (Div9(s) != s / 9) {
            return false;
        }
    }
    return true;
}
static_assert(Div9Exact());

// Input columns are taken in chunks of this many triples, so that the
// intermediate sums stay on the stack.
constexpr int32_t kChunkBlocks = 128;

// Grey output pairs from the column sums, as many as whole registers give:
// both values of a pair are worked out at every column, the left one in the
// low byte, and every third column is kept.  Answers the pairs done.
#ifdef __SSE2__
bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// GreyPairs' step 16 columns at a time where the processor has AVX2 (the
// 8-column step still ends a whole chunk); answers the columns done.
__attribute__((target("avx2"))) int32_t WideBoth(const uint16_t *sums, int32_t columns, uint16_t *both) {
    const __m256i ninth = _mm256_set1_epi16(7282);
    int32_t x = 0;
    for (; x + 18 <= columns; x += 16) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x + 1));
        const __m256i s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x + 2));
        const __m256i left = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(s0, s0), s1), ninth);
        const __m256i right = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(s2, s2), s1), ninth);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(both + x), _mm256_or_si256(left, _mm256_slli_epi16(right, 8)));
    }
    return x;
}
#endif

int32_t GreyPairs(const uint16_t *sums, int32_t columns, int32_t pairs, uint8_t *values) {
#ifdef __SSE2__
    uint16_t both[3 * kChunkBlocks];
    const __m128i ninth = _mm_set1_epi16(7282);  // Div9's multiplier
    int32_t x = HasAvx2() ? WideBoth(sums, columns, both) : 0;
    for (; x + 10 <= columns; x += 8) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x + 1));
        const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x + 2));
        const __m128i left = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(s0, s0), s1), ninth);
        const __m128i right = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(s2, s2), s1), ninth);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(both + x), _mm_or_si128(left, _mm_slli_epi16(right, 8)));
    }
    const int32_t done = std::min(pairs, (x + 2) / 3);
    for (int32_t b = 0; b < done; ++b) {
        values[2 * b] = static_cast<uint8_t>(both[3 * b]);
        values[2 * b + 1] = static_cast<uint8_t>(both[3 * b] >> 8);
    }
    return done;
#else
    (void)sums, (void)columns, (void)pairs, (void)values;
    return 0;
#endif
}

// One output row of the 3 -> 2 filter from its outer and middle input rows
// (the lower or the upper row of a block), bpp bytes a pixel; `nibbles`
// stores 4-bit pixels.  Each chunk is read whole before its output is
// written, and output never runs ahead of input, so `dst` may lie on the
// rows being read.
template <int Bpp>
void ThreeToTwoRow(const uint8_t *outer, const uint8_t *middle, int32_t inWidth, int32_t outWidth, uint8_t *dst,
                   bool nibbles) {
    uint16_t sums[3 * kChunkBlocks * Bpp];
    uint8_t nibbleValues[2 * kChunkBlocks * Bpp];
    for (int32_t ox0 = 0; ox0 < outWidth; ox0 += 2 * kChunkBlocks) {
        // 8 and 24-bit values go straight to the row
        uint8_t *values = nibbles ? nibbleValues : dst + ox0 * Bpp;
        const int32_t outs = std::min(outWidth - ox0, 2 * kChunkBlocks);
        const int32_t x0 = ox0 / 2 * 3;
        const int32_t columns = std::min(inWidth - x0, 3 * ((outs + 1) / 2));
        const uint8_t *o = outer + x0 * Bpp;
        const uint8_t *m = middle + x0 * Bpp;
        for (int32_t i = 0; i < columns * Bpp; ++i) {
            sums[i] = static_cast<uint16_t>(2 * o[i] + m[i]);
        }
        const int32_t pairs = outs / 2;
        int32_t b = 0;
        if constexpr (Bpp == 1) {
            b = GreyPairs(sums, columns, pairs, values);
        }
        for (; b < pairs; ++b) {
            const uint16_t *s = sums + 3 * Bpp * b;
            uint8_t *v = values + 2 * Bpp * b;
            for (int c = 0; c < Bpp; ++c) {
                v[c] = Div9(2u * s[c] + s[Bpp + c]);
                v[Bpp + c] = Div9(2u * s[2 * Bpp + c] + s[Bpp + c]);
            }
        }
        if (outs % 2 != 0) {
            const uint16_t *s = sums + 3 * Bpp * pairs;
            for (int c = 0; c < Bpp; ++c) {
                values[2 * Bpp * pairs + c] = Div9(2u * s[c] + s[Bpp + c]);
            }
        }
        if (nibbles) {
            uint8_t *d = dst + ox0 / 2;
            for (int32_t j = 0; j < pairs; ++j) {
                d[j] = static_cast<uint8_t>((values[2 * j] & 0xF0) | (values[2 * j + 1] >> 4));
            }
            if (outs % 2 != 0) {
                d[pairs] = static_cast<uint8_t>(values[outs - 1] & 0xF0);
            }
        }
    }
}

// 300 -> 200 dpi on both axes into `out` (8, 24 or 4 bits).  The lower row
// of a block is finished before the upper one starts: the upper row may land
// on the lower block row, which only the lower output row reads.
template <int Bpp>
void Reduce3to2Rows(const DibView &in, const DibView &out) {
    const bool nibbles = out.bitsPerPixel == 4;
    const int32_t used = (out.width * out.bitsPerPixel + 7) / 8;
    for (int32_t oy = 0; oy < out.height; ++oy) {
        const int32_t y0 = 3 * (oy / 2);
        const uint8_t *outer = in.row(oy % 2 == 0 ? y0 : y0 + 2);
        ThreeToTwoRow<Bpp>(outer, in.row(y0 + 1), in.width, out.width, out.row(oy), nibbles);
        ZeroPadding(out, oy, used);
    }
}

void Reduce3to2(const DibView &in, const DibView &out) {
    if (in.bitsPerPixel == 24) {
        Reduce3to2Rows<3>(in, out);
    } else {
        Reduce3to2Rows<1>(in, out);
    }
}

// Block means, rounded down, of output row oy (8, 24 or 4 bits), the
// block's rows read through their row pointers.  Pixels and channels go in
// the order of the rows, so `dst` may lie on the rows being read.
template <int Bpp, int BlockW, int BlockH>
void MeansRow(const DibView &in, int32_t oy, int32_t outWidth, uint8_t *dst, bool nibbles) {
    const uint8_t *rows[BlockH];
    for (int r = 0; r < BlockH; ++r) {
        rows[r] = in.row(oy * BlockH + r);
    }
    for (int32_t ox = 0; ox < outWidth; ++ox) {
        const int32_t x0 = ox * BlockW * Bpp;
        for (int c = 0; c < Bpp; ++c) {
            int sum = 0;
            for (int r = 0; r < BlockH; ++r) {
                for (int dx = 0; dx < BlockW; ++dx) {
                    sum += rows[r][x0 + dx * Bpp + c];
                }
            }
            const int v = sum / (BlockW * BlockH);
            if (nibbles) {
                PutNibble(dst, ox, v);
            } else {
                dst[ox * Bpp + c] = static_cast<uint8_t>(v);
            }
        }
    }
}

// Block means into `out` (8, 24 or 4 bits); blocks 3 x 3 or 2 x 3.
void ReduceByMeans(const DibView &in, const DibView &out, int32_t blockW) {
    const bool colour = in.bitsPerPixel == 24;
    const auto row = blockW == 2 ? (colour ? MeansRow<3, 2, 3> : MeansRow<1, 2, 3>)
                                 : (colour ? MeansRow<3, 3, 3> : MeansRow<1, 3, 3>);
    const bool nibbles = out.bitsPerPixel == 4;
    for (int32_t oy = 0; oy < out.height; ++oy) {
        row(in, oy, out.width, out.row(oy), nibbles);
        ZeroPadding(out, oy, (out.width * out.bitsPerPixel + 7) / 8);
    }
}

}  // namespace

int Reduce256To16Gray(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 4, in.width, in.height);
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t *src = in.row(y);
        uint8_t *dst = out.row(y);
        // Pairs over the whole input stride, padding included.
        const int32_t bytes = std::min(in.stride / 2, out.stride);
        for (int32_t j = 0; j < bytes; ++j) {
            dst[j] = static_cast<uint8_t>((src[2 * j] & 0xF0) | (src[2 * j + 1] >> 4));
        }
        ZeroPadding(out, y, bytes);
    }
    Finish(image, out, 0);
    return kReplyOk;
}

int Reduce300to100dpi(void *image) {
    DibView in;
    if (const int rc = Open(image, {8, 24}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, in.bitsPerPixel, in.width / 3, in.height / 3);
    ReduceByMeans(in, out, 3);
    Finish(image, out, kPelsPerMeter100);
    return kReplyOk;
}

int Reduce300to100dpi16Gray(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 4, in.width / 3, in.height / 3);
    ReduceByMeans(in, out, 3);
    Finish(image, out, kPelsPerMeter100);
    return kReplyOk;
}

int Reduce200x300to100dpi(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 8, in.width / 2, in.height / 3);
    ReduceByMeans(in, out, 2);
    Finish(image, out, kPelsPerMeter100);
    return kReplyOk;
}

int Reduce300to200dpi(void *image) {
    DibView in;
    if (const int rc = Open(image, {8, 24}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, in.bitsPerPixel, 2 * in.width / 3, 2 * in.height / 3);
    Reduce3to2(in, out);
    Finish(image, out, kPelsPerMeter200);
    return kReplyOk;
}

int Reduce300to200dpi16Gray(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 4, 2 * in.width / 3, 2 * in.height / 3);
    Reduce3to2(in, out);
    Finish(image, out, kPelsPerMeter200);
    return kReplyOk;
}

int Reduce300to200dpiRows(void *image) {
    DibView in;
    if (const int rc = Open(image, {8}, in); rc != kReplyOk) {
        return rc;
    }
    const DibView out = OutputView(image, 8, in.width, 2 * in.height / 3);
    for (int32_t oy = 0; oy < out.height; ++oy) {
        const int32_t r0 = 3 * (oy / 2);
        const int32_t r1 = std::min(r0 + 1, in.height - 1);
        const int32_t r2 = std::min(r0 + 2, in.height - 1);
        const uint8_t *outer = in.row(oy % 2 == 0 ? r0 : r2);
        const uint8_t *middle = in.row(r1);
        uint8_t *dst = out.row(oy);
        // (outer + middle / 2) / 1.5 truncated: the float form's terms are
        // exact and its quotient never rounds across an integer
        for (int32_t x = 0; x < in.width; ++x) {
            dst[x] = static_cast<uint8_t>((2 * outer[x] + middle[x]) / 3);
        }
    }
    Finish(image, out, kPelsPerMeter200);
    return kReplyOk;
}
