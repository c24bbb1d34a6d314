// RT buffer calls, 4-bit conversions, mirror, resolution codes, the copy of
// a rectangle and the rotation engine RotateLT.
#include "RTBuffers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace qx::img;

// ---- buffers -------------------------------------------------------------------

int32_t RTBytesPerRow(int32_t depth, int32_t width) {
    // A width of 0 passes and gives 0 bytes; a negative width gives -1, which NewBuffer later
    // turns into a null buffer.
    if (width < 0) {
        return -1;
    }
    const int64_t w = width;
    int64_t bytes;
    switch (depth) {
    // The padded cases round up to a multiple of four bytes: 33 pixels at depth 1 give 64 / 32 * 4
    // = 8, and 5 pixels at depth 24 give 18 / 4 * 4 = 16. A depth not listed takes one byte a
    // pixel without padding.
    case 1: bytes = (w + 31) / 32 * 4; break;
    case 4: bytes = (w + 7) / 8 * 4; break;
    case 8: bytes = (w + 3) / 4 * 4; break;
    case 24: bytes = (3 * w + 3) / 4 * 4; break;
    case 32: bytes = 4 * w; break;
    default: bytes = w; break;
    }
    // The sum is made in 64 bits so that a wide 24 or 32-bit row is caught here as -1 instead of
    // wrapping.
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

uint8_t *RTNewBuffer(size_t bytes) {
    // One gigabyte is far beyond any scan; a larger request is a bad size.
    constexpr size_t kMaxBuffer = size_t{1} << 30;
    if (bytes == 0 || bytes > kMaxBuffer) {
        return nullptr;
    }
    // The memory comes zeroed, and the callers rely on it: row padding and pixels they skip are
    // never written and stay 0.
    return static_cast<uint8_t *>(std::calloc(bytes, 1));
}

namespace {
uint8_t *NewBuffer(int32_t a, int32_t b) {
    // Tested before the casts, because a negative int32_t turned into size_t would become a huge
    // size. This also catches the -1 of RTBytesPerRow.
    if (a <= 0 || b <= 0) {
        return nullptr;
    }
    return RTNewBuffer(static_cast<size_t>(a) * static_cast<size_t>(b));
}

bool ConvertSize(int32_t width, int32_t rows) {
    return width > 0 && rows > 0 && width <= kRTMaxConvertSide && rows <= kRTMaxConvertSide;
}

// A new buffer of `rows` rows at the stride of outDepth, each made from the
// source row at the stride of inDepth by convertRow(in, out).
template <typename ConvertRow>
BYTE *ConvertRows(const BYTE *source, int32_t width, int32_t rows, int32_t inDepth, int32_t outDepth,
                  ConvertRow convertRow) {
    if (source == nullptr || !ConvertSize(width, rows)) {
        return nullptr;
    }
    const int32_t inStride = RTBytesPerRow(inDepth, width), outStride = RTBytesPerRow(outDepth, width);
    BYTE *out = NewBuffer(outStride, rows);
    // When the allocation failed the loop does not run and the null pointer is returned.
    for (int32_t y = 0; out != nullptr && y < rows; ++y) {
        convertRow(source + static_cast<size_t>(y) * inStride, out + static_cast<size_t>(y) * outStride);
    }
    return out;
}

// Packs an 8-bit buffer two pixels to a byte; pack(left, right) gives the
// byte, right being 0 past the end of an odd row.
template <typename Pack>
BYTE *PackTo4Bit(const BYTE *source, int32_t width, int32_t rows, Pack pack) {
    // With width 5 the source stride is 8 and the output stride 4; three bytes are written, the
    // third with only its left pixel, and the fourth stays 0.
    return ConvertRows(source, width, rows, 8, 4, [&](const BYTE *in, BYTE *o) {
        for (int32_t x = 0; x < width; x += 2) {
            o[x / 2] = pack(in[x], x + 1 < width ? in[x + 1] : 0);
        }
    });
}
}  // namespace

extern "C" QXAPI BYTE *RTAllocateBuffer(INT a, INT b) { return NewBuffer(a, b); }
extern "C" QXAPI BYTE *RTAllocateBuffer2Zero(INT a, INT b) { return NewBuffer(a, b); }
// Releases what the calls of this file return, since all of it comes from calloc; null is allowed.
extern "C" QXAPI void RTFreeBuffer(void *buffer) { std::free(buffer); }

// ---- resolution codes ----------------------------------------------------------

namespace {
struct ResolutionCode {
    int32_t code;
    int32_t pelsPerMeter;
};
// Searched in both directions. 7874 pixels per metre are about 200 to the inch (7874 * 0.0254),
// 11811 about 300.
constexpr ResolutionCode kResolutionCodes[] = {
    {1, 7874}, {2, 3937}, {4, 1968}, {8, 984}, {9, 2362}, {10, 4724}, {11, 11811},
};
}  // namespace

extern "C" QXAPI INT RTGetResolution(INT pelsPerMeter) {
    for (const ResolutionCode &r : kResolutionCodes) {
        // Only an exact match counts: 11810 is not taken for 11811 but falls through to code 1.
        if (r.pelsPerMeter == pelsPerMeter) {
            return r.code;
        }
    }
    return 1;
}

extern "C" QXAPI INT RTGetPelsPerMeterResolution(INT code) {
    for (const ResolutionCode &r : kResolutionCodes) {
        if (r.code == code) {
            return r.pelsPerMeter;
        }
    }
    // The value of code 1, so both lookups fall back to the same entry.
    return 7874;
}

// ---- 4-bit conversions and mirror ------------------------------------------------

extern "C" QXAPI BYTE *RTBuiltTo16Gray(const BYTE *source, INT width, INT rows) {
    // Expects one value of 0 to 15 in each source byte: 0x0A and 0x05 become 0xA5. Higher bits of
    // a right value would be ORed into its left neighbour.
    return PackTo4Bit(source, width, rows,
                      [](BYTE l, BYTE r) { return static_cast<BYTE>((l << 4) | r); });
}

extern "C" QXAPI BYTE *RTConvertTo16Gray(const BYTE *source, INT width, INT rows) {
    // Takes full 8-bit values and keeps the upper four bits of each, without rounding: 0xAB and
    // 0xCD become 0xAC.
    return PackTo4Bit(source, width, rows,
                      [](BYTE l, BYTE r) { return static_cast<BYTE>((l & 0xF0) | (r >> 4)); });
}

extern "C" QXAPI BYTE *RTReverseTo16Gray(const BYTE *source, INT width, INT rows) {
    return ConvertRows(source, width, rows, 4, 8, [width](const BYTE *in, BYTE *o) {
        // Every byte of the row that holds a pixel gives two values.
        for (int32_t j = 0; j < (width + 1) / 2; ++j) {
            // The values come out as 0 to 15, not spread to 255. An odd width writes one value
            // beyond the last pixel, which still fits because the 8-bit stride is a multiple of
            // four: width 5 writes 6 of 8 bytes.
            o[2 * j] = in[j] >> 4;
            o[2 * j + 1] = in[j] & 0x0F;
        }
    });
}

extern "C" QXAPI BYTE *RTMirrorImage(const BYTE *source, INT firstColumn, INT firstRow, INT width, INT rows,
                                     INT type) {
    // Only the arguments are checked; the source must really hold firstRow + rows rows at the
    // padded 8-bit stride.
    if (source == nullptr || !ConvertSize(width, rows) || firstColumn < 0 || firstColumn >= width ||
        firstRow < 0 || firstRow > kRTMaxConvertSide) {
        return nullptr;
    }
    const int32_t stride = RTBytesPerRow(8, width);
    BYTE *out = NewBuffer(stride, rows);
    if (out == nullptr) {
        return nullptr;
    }
    // Type 0 turns the image upside down, 1 swaps left and right, 2 does both, and another value
    // copies without mirroring.
    const bool topBottom = type == 0 || type == 2, leftRight = type == 1 || type == 2;
    for (int32_t i = 0; i < rows; ++i) {
        const BYTE *in = source + static_cast<size_t>(firstRow + i) * stride;
        BYTE *o = out + static_cast<size_t>(topBottom ? rows - 1 - i : i) * stride;
        for (int32_t x = firstColumn; x < width; ++x) {
            const int32_t k = x - firstColumn;
            // Columns before firstColumn are dropped and the same number stays 0 in the output.
            // With width 10 and firstColumn 2, in[2] goes to column 9 when mirrored, leaving
            // columns 0 and 1 empty, or to column 0 otherwise, leaving 8 and 9 empty.
            o[leftRight ? width - 1 - k : k] = in[x];
        }
    }
    return out;
}

// ---- RotateLT ---------------------------------------------------------------------

namespace {
constexpr int kQ = 14;  // fraction bits of a position
constexpr int64_t kOne = int64_t{1} << kQ;

// The largest multiple of one pixel that is not above the value.
int64_t T(int64_t v) { return v & ~(kOne - 1); }

// The factor is first rounded to single precision, then cut towards zero: -1.0 gives -16384, and a
// sine of 0.00003 gives 0.
int32_t Q14(double angleFunction) { return static_cast<int32_t>(static_cast<float>(angleFunction) * 16384.0f); }
}  // namespace

// Walks the output pixel by pixel and follows a matching Q14 position in the source: (c1, s1) is
// the direction along an output row, (c2, s2) the direction from row to row. Output pixels whose
// position falls outside the allowed area stay 0. The caller frees the result.
uint8_t *qx::img::RotateLT(const RotateLTArgs &a) {
    if (a.source == nullptr || a.sourceStride <= 0 || a.sourceHeight <= 0 || a.sourceStride > kRTMaxSourceSide ||
        a.sourceHeight > kRTMaxSourceSide || a.destWidth <= 0 || a.destHeight <= 0 || a.stepX < 1 ||
        a.stepY < 1 || a.stepX > kRTMaxSourceSide || a.stepY > kRTMaxSourceSide) {
        return nullptr;
    }
    const int32_t destStride = RTBytesPerRow(8, a.destWidth);
    if (destStride <= 0) {
        return nullptr;
    }
    uint8_t *dest = NewBuffer(destStride, a.destHeight);
    if (dest == nullptr) {
        return nullptr;
    }
    uint8_t *second = nullptr;
    // *a.second is set only when a second image was really allocated, so the caller should start
    // it at null; the caller also owns that buffer.
    if (a.pair && a.second != nullptr) {
        second = NewBuffer(destStride, a.destHeight);
        if (second == nullptr) {
            std::free(dest);
            return nullptr;
        }
        *a.second = second;
    }

    const int64_t c1 = Q14(std::cos(static_cast<double>(a.baseAngle)));
    const int64_t s1 = Q14(std::sin(static_cast<double>(a.baseAngle)));
    const int64_t c2 = Q14(std::cos(static_cast<double>(a.heightAngle)));
    const int64_t s2 = Q14(std::sin(static_cast<double>(a.heightAngle)));
    const int64_t sx = a.stepX, sy = a.stepY, n = a.destWidth;
    // Positions are kept in 64 bits: sources are limited to 8191 pixels so
    // the values match the 32-bit Q14 arithmetic, and nothing can wrap.
    int64_t x0 = T(T(a.originX * kOne + a.marginBottom * c2) + a.marginLeft * c1);
    // The bottom margin is applied along the height direction and cut to whole pixels before the
    // left margin is added and cut again; joining both steps could change the result.
    int64_t y0 = T(T(a.originY * kOne + a.marginBottom * s2) + a.marginLeft * s1);
    const int64_t dir = a.mirrored ? -1 : 1;
    // A mirrored row starts at its far end and is walked backwards. The offset is scaled by sx in
    // x only, just as the steps at the end of the loop are.
    if (a.mirrored) {
        x0 += sx * n * c1;
        y0 += n * s1;
    }
    const int64_t stride = a.sourceStride, height = a.sourceHeight;
    // Interpolation reads one column right and sy rows up; the mirrored walk
    // allows the limit itself.
    const int64_t limitX = stride - 2 * sx + (a.mirrored ? 1 : 0);
    // Mirrored, iy reaches at most height - 2 * sy, so the second row read, sy further, is still
    // inside the source.
    const int64_t limitY = height - 2 * sy + (a.mirrored ? 1 : 0);
    for (int32_t r = 0; r < a.destHeight; ++r) {
        // Each row starts afresh from x0 and y0, so the steps made along one row do not carry into
        // the next. sy scales only the y part.
        int64_t x = x0 + r * c2;
        int64_t y = y0 + r * sy * s2;
        uint8_t *out = dest + static_cast<size_t>(r) * destStride;
        uint8_t *out2 = second != nullptr ? second + static_cast<size_t>(r) * destStride : nullptr;
        for (int32_t k = 0; k < a.destWidth; ++k) {
            const int64_t ix = x >> kQ, iy = y >> kQ;
            bool written = false;
            if (!a.pair) {
                if (ix >= 1 && iy >= 1 && ix < limitX && iy < limitY) {
                    // The fraction in sixteenths: x = 90112 is column 5.5, x >> 10 is 88, and 88 -
                    // 80 leaves 8.
                    const int64_t fx = (x >> (kQ - 4)) - 16 * ix, fy = (y >> (kQ - 4)) - 16 * iy;
                    const uint8_t *p0 = a.source + iy * stride + ix;
                    const uint8_t *p1 = p0 + sy * stride;
                    // The four weights add up to 256, which the shift divides out. With fx = 8, fy
                    // = 0 and neighbours 100 and 200 the sum is 38400, giving 150.
                    int64_t v = (p0[0] * (16 - fx) * (16 - fy) + p0[1] * fx * (16 - fy) + p1[0] * (16 - fx) * fy +
                                 p1[1] * fx * fy) >> 8;
                    v = v > 255 ? 255 : v;
                    out[k] = static_cast<uint8_t>(a.convert16 ? v >> 4 : v);
                    written = true;
                }
            } else if (x >= 0 && y >= 0 && ix < stride && iy < height / 2) {
                // In pair mode the source rows alternate between two images, even rows for the
                // main one and odd rows for the second, and pixels are taken without
                // interpolation. The limit height / 2 keeps the odd row inside too: with height 7
                // the last pair is rows 4 and 5.
                const uint8_t main = a.source[2 * iy * stride + ix];
                out[k] = a.convert16 ? main >> 4 : main;
                if (out2 != nullptr) {
                    const uint8_t other = a.source[(2 * iy + 1) * stride + ix];
                    out2[k] = a.convert16 ? other >> 4 : other;
                }
                written = true;
            }
            if (written && a.histogram != nullptr) {
                // Counts the stored value, after any reduction to 0 to 15, and only for the main
                // image. The counters are not cleared here, so the caller must do that.
                ++a.histogram[out[k]];
            }
            // Outside the source the walk moves by single columns, and by sx columns once a pixel
            // was written, so where a row enters the source affects the columns that follow.
            x += dir * (written ? sx * c1 : c1);
            y += dir * s1;
        }
    }
    return dest;
}

// ---- RTCopyImage --------------------------------------------------------------------

extern "C" QXAPI BYTE *RTCopyImage(const BYTE *source, INT width, INT height, RTCopyBlock block, INT *destWidth,
                                   INT *destHeight) {
    const RTParams &p = block.params;
    const int32_t s = RTBytesPerRow(8, width);
    // The margins are measured against the padded row s, not against width, and must leave at
    // least one column. Their sum is made in 64 bits so that it cannot overflow.
    if (source == nullptr || destWidth == nullptr || destHeight == nullptr || s <= 0 || height <= 0 ||
        p.marginLeft < 0 || p.marginRight < 0 || p.marginBottom < 0 || p.marginBottom >= height ||
        static_cast<int64_t>(p.marginLeft) + p.marginRight >= s) {
        return nullptr;
    }
    const int32_t w = s - p.marginLeft - p.marginRight;
    const int32_t n = RTBytesPerRow(8, w);
    *destWidth = n;
    *destHeight = height;
    RotateLTArgs args;
    args.source = source;
    args.sourceStride = s;
    args.sourceHeight = height;
    args.originX = s;
    args.originY = 0;
    args.destWidth = n;
    args.destHeight = height;
    // With these angles the Q14 factors become c1 = -16384, s1 = 0, c2 = 0 and s2 = 16384.
    // Together with the mirrored walk this is an upright copy: for s = 100, both side margins 10
    // and step 1, a row starts at column 100 - 10 - 80 = 10 and moves right.
    args.baseAngle = 3.1415629f;
    args.heightAngle = 1.570796f;
    args.mirrored = true;
    args.marginLeft = p.marginLeft;
    args.marginBottom = p.marginBottom;
    // The resolutions serve as source steps; RotateLT refuses values below 1, and the copy then
    // returns null.
    args.stepX = p.xResolution;
    args.stepY = p.yResolution;
    args.convert16 = p.convert16 != 0;
    args.pair = p.geometry.pairFlag != 0;
    uint8_t *second = nullptr;
    args.second = &second;
    args.histogram = p.histogram;
    BYTE *out = RotateLT(args);
    std::free(second);  // the second image of a pair is not handed out
    // On success the width reported is w while rows stay n bytes apart: s = 100 with margins 10
    // and 12 gives w = 78, n = 80. If RotateLT fails, *destWidth keeps n.
    if (out != nullptr) {
        *destWidth = w;
    }
    return out;
}
