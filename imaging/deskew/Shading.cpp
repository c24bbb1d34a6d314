// Shading compensation of the raw scan lines and the drivers' image
// post-processing: crop, deskew, automatic rotation.
#include "DarkCrop.h"
#include "ImgPost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <immintrin.h>
#endif

using qx::img::DarkCrop;
using qx::img::DibHeader;
using qx::img::DibViewOf;

int UVHighContrast = 0;

namespace {

uint16_t g_imageUVCounter = 0;

constexpr int kGreyDivisor = 128;
constexpr int kColourDivisor = 64;
constexpr uint32_t kGreyHeaderBytes = 1064;
constexpr uint32_t kColourHeaderBytes = 40;

int PixelsPerLine(int16_t dpi) {
    switch (dpi) {
    case 100: return 432;
    case 200: return 864;
    case 300: return 1296;
    default: return 0;
    }
}

int RoundUp4(int n) { return (n + 3) / 4 * 4; }

// The compensated value before it is stored: may exceed 255.
int Compensated(uint8_t v, int16_t offset, int16_t gain, int16_t divisor) {
    int16_t d = static_cast<int16_t>(v - offset);
    if (d < 0) d = 0;
    const int32_t p = static_cast<int32_t>(d) * gain;
    return divisor == 0 ? p : p / divisor;
}

// Room for `bytes` in the caller's block (blocks of the kit know their size).
bool Fits(const void *block, size_t bytes) {
    return block != nullptr && (!QxGlobalIsLive(block) || GlobalSize(const_cast<void *>(block)) >= bytes);
}

void PostProcess(HANDLE dib, HANDLE companion, int type, int16_t mode) {
    HANDLE first = companion ? companion : dib;
    HANDLE second = companion ? dib : nullptr;
    if (type == 2) RotateImage(first, second, mode);
    if (type != 1 && type != 2) return;
    if (mode == 1) ClearAllBlackGray(first, second);
    else if (companion) RotateOrClearAllBlack(companion, dib);
    else AlignAndClearAllBlack(dib);
}

struct Lines {
    int perLine = 0;   // P
    int count = 0;     // L
};

Lines LinesOf(uint32_t rawLength, const BYTE *raw, int resolution) {
    Lines l;
    l.perLine = PixelsPerLine(static_cast<int16_t>(resolution));
    if (l.perLine == 0 || raw == nullptr) return {};
    l.count = static_cast<int>(rawLength / static_cast<uint32_t>(l.perLine));
    return l;
}

// ---- grey lines into rows ------------------------------------------------------
// A raw line is a column of the image.  Lines are compensated a tile at a
// time into a small buffer, whole lines at once, and each tile is then
// turned into the rows, so that every row is written in runs rather than a
// byte per line.

constexpr int kMaxLinePixels = 1296;  // the 300 dpi line
constexpr int kTileLines = 16;

// How a line is compensated.  With a power-of-two divisor, offsets and gains
// not negative and no quotient past int16_t, CompensatePixel is
// min((max(v - offset, 0) * gain) >> shift, 255): an offset past 255 then
// acts as 255.  Other tables keep the pixel rule as it stands.
struct LineRule {
    enum Kind { Copy, Shift, Pixel } kind = Copy;
    int shift = 0;
    const int16_t *offsets = nullptr;
    const int16_t *gains = nullptr;
    int16_t divisor = 0;
    uint8_t offset[kMaxLinePixels];
    uint16_t gain[kMaxLinePixels];
};

int PowerOfTwoShift(int16_t divisor) {
    for (int s = 0; s < 15; ++s)
        if (divisor == 1 << s) return s;
    return -1;
}

void MakeRule(LineRule &r, int perLine, bool compensate, const int16_t *offsets, const int16_t *gains,
              int16_t divisor) {
    r.offsets = offsets;
    r.gains = gains;
    r.divisor = divisor;
    if (!compensate) {
        r.kind = LineRule::Copy;
        return;
    }
    r.kind = LineRule::Pixel;
    r.shift = PowerOfTwoShift(divisor);
    if (r.shift < 0) return;
    for (int k = 0; k < perLine; ++k) {
        if (offsets[k] < 0 || gains[k] < 0 || (255 * gains[k]) >> r.shift > INT16_MAX) return;
        r.offset[k] = static_cast<uint8_t>(std::min<int16_t>(offsets[k], 255));
        r.gain[k] = static_cast<uint16_t>(gains[k]);
    }
    r.kind = LineRule::Shift;
}

#ifdef __SSE2__
bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The whole-line rule 32 pixels a step where the processor has AVX2 (the
// same arithmetic as the 16-pixel step below, which the 100 and 300 dpi
// lines still end with); answers the pixels done.
__attribute__((target("avx2"))) inline __m256i WideQuotient(__m256i d, const uint16_t *gain, __m128i down,
                                                            __m128i up) {
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gain));
    return _mm256_or_si256(_mm256_srl_epi16(_mm256_mullo_epi16(d, g), down),
                           _mm256_sll_epi16(_mm256_mulhi_epu16(d, g), up));
}

__attribute__((target("avx2"))) int CompensateWide(const LineRule &r, const BYTE *line, int perLine, BYTE *out) {
    const __m128i down = _mm_cvtsi32_si128(r.shift), up = _mm_cvtsi32_si128(16 - r.shift);
    int k = 0;
    for (; k + 32 <= perLine; k += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + k));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.offset + k));
        const __m256i d = _mm256_subs_epu8(v, o);
        const __m256i lo = WideQuotient(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(d)), r.gain + k, down, up);
        const __m256i hi = WideQuotient(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(d, 1)), r.gain + k + 16, down, up);
        // the pack works within 128-bit halves: put the quarters back in order
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), packed);
    }
    return k;
}
#endif

void CompensateLine(const LineRule &r, const BYTE *line, int perLine, BYTE *out) {
    switch (r.kind) {
    case LineRule::Copy: std::memcpy(out, line, static_cast<size_t>(perLine)); break;
    case LineRule::Shift: {
        const int shift = r.shift;
        int k = 0;
#ifdef __SSE2__
        // the product's two halves shifted together; a quotient never
        // passes int16_t here, so the signed pack clips it to 255
        if (HasAvx2()) k = CompensateWide(r, line, perLine, out);
        const __m128i zero = _mm_setzero_si128();
        const __m128i down = _mm_cvtsi32_si128(shift), up = _mm_cvtsi32_si128(16 - shift);
        const auto quotient = [&](__m128i d, const uint16_t *gain) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gain));
            return _mm_or_si128(_mm_srl_epi16(_mm_mullo_epi16(d, g), down), _mm_sll_epi16(_mm_mulhi_epu16(d, g), up));
        };
        for (; k + 16 <= perLine; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + k));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.offset + k));
            const __m128i d = _mm_subs_epu8(v, o);
            const __m128i lo = quotient(_mm_unpacklo_epi8(d, zero), r.gain + k);
            const __m128i hi = quotient(_mm_unpackhi_epi8(d, zero), r.gain + k + 8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; k < perLine; ++k) {
            const uint32_t d = line[k] > r.offset[k] ? line[k] - r.offset[k] : 0u;
            const uint32_t q = (d * r.gain[k]) >> shift;
            out[k] = static_cast<uint8_t>(q > 255 ? 255 : q);
        }
        break;
    }
    case LineRule::Pixel:
        for (int k = 0; k < perLine; ++k) out[k] = CompensatePixel(line[k], r.offsets[k], r.gains[k], r.divisor);
        break;
    }
}

// Byte t of row k of `dst` = byte k of tile line t, for kTileLines lines.
void TransposeTile(const BYTE *tile, int perLine, BYTE *dst, size_t stride) {
    int k = 0;
#ifdef __SSE2__
    static_assert(kTileLines == 16, "a tile is one register per line");
    for (; k + 16 <= perLine; k += 16) {
        __m128i a[16];
        for (int t = 0; t < 16; ++t)
            a[t] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tile + static_cast<size_t>(t) * perLine + k));
        // four rounds of interleaving (bytes, words, double words, quad
        // words) leave column c in register reversed(c)
        const auto round = [&a](auto lo, auto hi) {
            __m128i b[16];
            for (int i = 0; i < 8; ++i) {
                b[i] = lo(a[2 * i], a[2 * i + 1]);
                b[i + 8] = hi(a[2 * i], a[2 * i + 1]);
            }
            std::copy(b, b + 16, a);
        };
        round([](__m128i x, __m128i y) { return _mm_unpacklo_epi8(x, y); },
              [](__m128i x, __m128i y) { return _mm_unpackhi_epi8(x, y); });
        round([](__m128i x, __m128i y) { return _mm_unpacklo_epi16(x, y); },
              [](__m128i x, __m128i y) { return _mm_unpackhi_epi16(x, y); });
        round([](__m128i x, __m128i y) { return _mm_unpacklo_epi32(x, y); },
              [](__m128i x, __m128i y) { return _mm_unpackhi_epi32(x, y); });
        round([](__m128i x, __m128i y) { return _mm_unpacklo_epi64(x, y); },
              [](__m128i x, __m128i y) { return _mm_unpackhi_epi64(x, y); });
        constexpr int kReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int c = 0; c < 16; ++c)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (k + kReversed[c]) * stride), a[c]);
    }
#endif
    for (; k < perLine; ++k)
        for (int t = 0; t < kTileLines; ++t) dst[k * stride + t] = tile[static_cast<size_t>(t) * perLine + k];
}

// Grey builders: raw line j goes to column j of every row, or to column
// count - 1 - j when mirrored.
bool BuildGrey(const Lines &l, const BYTE *raw, HANDLE dib, const int16_t *offsets, const int16_t *gains,
               int16_t divisor, bool compensate, int resolution, bool mirrored) {
    const int stride = RoundUp4(l.count);
    if (l.count <= 0 || l.perLine > kMaxLinePixels ||
        !Fits(dib, kGreyHeaderBytes + static_cast<size_t>(stride) * l.perLine))
        return false;
    if (compensate && (offsets == nullptr || gains == nullptr)) return false;
    BYTE *pix = static_cast<BYTE *>(dib) + kGreyHeaderBytes;
    LineRule rule;
    MakeRule(rule, l.perLine, compensate, offsets, gains, divisor);
    BYTE tile[kTileLines * kMaxLinePixels];
    const size_t perLine = static_cast<size_t>(l.perLine);
    int j = 0;
    for (; j + kTileLines <= l.count; j += kTileLines) {
        for (int t = 0; t < kTileLines; ++t)
            CompensateLine(rule, raw + (j + t) * perLine, l.perLine,
                           tile + (mirrored ? kTileLines - 1 - t : t) * perLine);
        TransposeTile(tile, l.perLine, pix + (mirrored ? l.count - j - kTileLines : j), stride);
    }
    for (; j < l.count; ++j) {
        CompensateLine(rule, raw + j * perLine, l.perLine, tile);
        BYTE *column = pix + (mirrored ? l.count - 1 - j : j);
        for (size_t k = 0; k < perLine; ++k) column[k * stride] = tile[k];
    }
    BuildDIBHeader256Gray(dib, l.count, l.perLine, static_cast<int16_t>(resolution));
    return true;
}

// Colour builders: raw line i fills byte byteOf(i) of every row with the
// plane i mod 3.
template <typename ByteOf>
bool BuildColour(const Lines &l, const BYTE *raw, HANDLE dib, const ShadingPlane (&planes)[3], int resolution,
                 ByteOf byteOf) {
    const int W = l.count / 3;
    const int stride = RoundUp4(3 * W);
    if (W <= 0 || !Fits(dib, kColourHeaderBytes + static_cast<size_t>(stride) * l.perLine)) return false;
    for (const ShadingPlane &p : planes)
        if (!p.offset || !p.gain) return false;
    BYTE *pix = static_cast<BYTE *>(dib) + kColourHeaderBytes;
    for (int i = 0; i < 3 * W; ++i) {
        const BYTE *line = raw + static_cast<size_t>(i) * l.perLine;
        const ShadingPlane &pl = planes[i % 3];
        const int b = byteOf(i, W);
        for (int k = 0; k < l.perLine; ++k)
            pix[static_cast<size_t>(k) * stride + b] = CompensatePixel(line[k], pl.offset[k], pl.gain[k], kColourDivisor);
    }
    BuildDIBHeaderColor(dib, W, l.perLine, static_cast<int16_t>(resolution));
    return true;
}

}  // namespace

static ShadingTables *g_tablesMade = nullptr;

// Made on first use and freed with the library's code, not among the exit
// handlers: a host that exits during a run still has a worker in here
// until the kit's exit handler has joined it.
ShadingTables &ImgShadingTables() {
    static ShadingTables *const tables = g_tablesMade = new ShadingTables;
    return *tables;
}

// An unload does not run the exit handlers first under every runtime: the
// kit's own finaliser joins the run threads, and the priority puts this
// one after every plain finaliser of the library, so after that join.
__attribute__((destructor(101))) static void FreeShadingTables() { delete g_tablesMade; }

uint8_t CompensatePixel(uint8_t v, int16_t offset, int16_t gain, int16_t divisor) {
    const int q = Compensated(v, offset, gain, divisor);
    return static_cast<int16_t>(q) > 255 ? 255 : static_cast<uint8_t>(q & 0xFF);
}

void SmazzaturaFronte256(int type, uint32_t rawLength, const BYTE *raw, int divisor, const int16_t *offsets,
                         const int16_t *gains, int mode, HANDLE *dib, HANDLE *companion, int resolution) {
    if (dib == nullptr || *dib == nullptr) return;
    const Lines l = LinesOf(rawLength, raw, resolution);
    HANDLE comp = companion ? *companion : nullptr;
    const int16_t div = static_cast<int16_t>(divisor);
    // with a companion the raw UV bytes are kept: the UV pass compensates them
    if (!BuildGrey(l, raw, *dib, offsets, gains, div, comp == nullptr, resolution, true))
        return;
    if (comp) SmazzaturaFronteUV(*dib, comp, div, resolution);
    PostProcess(*dib, comp, type, static_cast<int16_t>(mode));
    IMG_TRACE("SmazzaturaFronte256( fine )");
}

void SmazzaturaRetro256(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib, int resolution) {
    if (dib == nullptr || *dib == nullptr) return;
    const Lines l = LinesOf(rawLength, raw, resolution);
    const ShadingPlane &rear = ImgShadingTables().rearGrey;
    if (!BuildGrey(l, raw, *dib, rear.offset, rear.gain, kGreyDivisor, true, resolution, false))
        return;
    PostProcess(*dib, nullptr, type, static_cast<int16_t>(mode));
    IMG_TRACE("SmazzaturaRetro256( fine )");
}

void SmazzaturaFronteColore(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib,
                            HANDLE *companion, int resolution) {
    if (dib == nullptr || *dib == nullptr) return;
    const Lines l = LinesOf(rawLength, raw, resolution);
    // scan position t lands in pixel W - 1 - t: blue, green, red bytes in turn
    if (!BuildColour(l, raw, *dib, ImgShadingTables().frontColour, resolution,
                     [](int i, int W) { return 3 * (W - 1 - i / 3) + i % 3; }))
        return;
    PostProcess(*dib, companion ? *companion : nullptr, type, static_cast<int16_t>(mode));
    IMG_TRACE("SmazzaturaFronteColore( fine )");
}

void SmazzaturaRetroColore(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib, int resolution) {
    if (dib == nullptr || *dib == nullptr) return;
    const Lines l = LinesOf(rawLength, raw, resolution);
    if (!BuildColour(l, raw, *dib, ImgShadingTables().rearColour, resolution, [](int i, int) { return i; }))
        return;
    PostProcess(*dib, nullptr, type, static_cast<int16_t>(mode));
}

void SmazzaturaFronteUV(HANDLE uvDib, HANDLE greyDib, int divisor, int resolution) {
    (void)resolution;
    const uint16_t n = g_imageUVCounter;
    qx::img::NextTraceNumber(g_imageUVCounter);
    if (greyDib) qx::img::SaveTraceImage(greyDib, qx::img::TraceFolder::UltraViolet, "ImageGR", n);
    if (!uvDib) return;
    qx::img::SaveTraceImage(uvDib, qx::img::TraceFolder::UltraViolet, "ImageUV", n);
    const qx::img::DibView v = DibViewOf(uvDib);
    const ShadingTables &t = ImgShadingTables();
    if (!v || v.bitsPerPixel != 8 || !t.uvHigh.offset || !t.uvHigh.gain || !t.uvLow.offset || !t.uvLow.gain) return;
    const int16_t div = static_cast<int16_t>(divisor);
    auto pair = [&](int y, uint8_t px, int &a, int &b) {
        a = std::min(Compensated(px, t.uvHigh.offset[y], t.uvHigh.gain[y], div), 255);
        b = std::min(Compensated(px, t.uvLow.offset[y], t.uvLow.gain[y], div), 255);
    };
    float sum = 0, count = 0;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            int a, b;
            pair(y, v.row(y)[x], a, b);
            const int e = std::abs(a - b);
            if (e > 64) {
                sum += static_cast<float>(e);
                count += 1;
            }
        }
    const float mean = count > 0 ? sum / count : 0;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            uint8_t &px = v.row(y)[x];
            int a, b;
            pair(y, px, a, b);
            int r;
            if (UVHighContrast) {
                const int e = std::abs(a - b);
                const int correction = count > 0 ? static_cast<int>(static_cast<float>(e * e) * 0.8f / mean) & 0xFF : 0;
                r = a - correction;
            } else {
                r = b;
            }
            px = static_cast<uint8_t>(r < 0 ? 0 : r);
        }
}

void AlignAndClearAllBlack(HANDLE dib) {
    if (ImgOutside().adjustImageEx != nullptr) RotateImage(dib, nullptr, 0);
    const ImgThresholds t = ImgCurrentThresholds();
    DarkCrop c(dib, t.limit16, t.limit256);
    if (!c || (c.bits() != 4 && c.bits() != 8 && c.bits() != 24)) return;
    const int32_t res = DibHeader(dib)->biXPelsPerMeter;
    const int limit = res == qx::img::kPelsPerMeter100 ? 114 : res == qx::img::kPelsPerMeter200 ? 228 : 342;
    const int runLength = res == qx::img::kPelsPerMeter100 ? 54 : res == qx::img::kPelsPerMeter200 ? 108 : 162;
    const int rowLimit = c.bits() == 24 ? 3 * limit : limit;

    auto runPass = [&]() {
        const qx::img::RowRun r = ScanRowRun(c, rowLimit, runLength);
        // a full band of dark rows from the very start holds no document
        if (r.dark > 0 && r.dark == r.scanned) return false;
        if (r.dark > 0 && r.dark < c.height()) c.SetHeight(r.scanned - r.dark);
        return true;
    };
    auto bottomPass = [&]() {
        const int n = c.LeadingDarkRows(rowLimit);
        if (n > 0 && n < c.height()) c.DropFirstRows(n);
    };
    auto leftPass = [&]() {
        int n = c.LeadingDarkColumns(limit);
        if (n <= 0 || n >= c.units()) return;
        switch (c.bits()) {
        case 8: c.Relayout(c.stride() - n, n, true); break;
        case 4: c.Relayout(2 * c.stride() - n, n / 2, true); break;
        default:
            n -= n % 3;
            if (n > 0) c.Relayout(c.width() - n / 3, n, true);
            break;
        }
    };
    auto rightPass = [&]() {
        int n = c.TrailingDarkColumns(limit);
        if (n <= 0 || n >= c.units()) return;
        int cut = n;
        if (c.bits() == 4) cut = n / 2 * 2;
        if (c.bits() == 24) {
            if (n % 3) n = n - 3 + n % 3;
            cut = n > 0 ? n / 3 : 0;
        }
        if (cut > 0 && cut < c.width()) c.Relayout(c.width() - cut, 0, false);
    };
    if (c.bits() == 8) {
        bottomPass();
        leftPass();
        rightPass();
        runPass();
    } else {
        if (!runPass()) return;
        bottomPass();
        leftPass();
        rightPass();
    }
}

HANDLE AutoDeskewImage(HANDLE dib) {
    const qx::img::DibView v = DibViewOf(dib);
    if (!v || (v.bitsPerPixel != 4 && v.bitsPerPixel != 8 && v.bitsPerPixel != 24)) return nullptr;
    auto bright = [&](int x, int y) {
        const uint8_t *row = v.row(y);
        switch (v.bitsPerPixel) {
        case 8: return row[x] >= 52;
        case 24: return (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3 >= 52;
        default: return ((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4)) > 3;
        }
    };
    // the lowest bright pixel of a pair of columns; columns beyond a narrow
    // image are not measured
    auto edge = [&](int xa, int xb, int &px, int &py) {
        for (int y = 1; y < v.height; ++y)
            for (int x : {std::min(xa, xb), std::max(xa, xb)})
                if (x >= 0 && x < v.width && bright(x, y)) {
                    px = x;
                    py = y;
                    return true;
                }
        return false;
    };
    const int W = v.width;
    const int r1 = static_cast<int16_t>(W - 216), r2 = static_cast<int16_t>(W - 144);
    int xL, yL, xR, yR;
    if (!edge(144, 216, xL, yL) || !edge(r1, r2, xR, yR) || xR == xL) return nullptr;
    const double m = static_cast<double>(yR - yL) / (xR - xL);
    const int angle = static_cast<int>(std::atan(m) * 180 / 3.141592654 * 100);
    if (angle == 0 || std::abs(angle) > 443) return nullptr;
    const PixRotateImageExFn rotate = ImgOutside().rotateImageEx;
    if (rotate == nullptr) return nullptr;
    HGLOBAL out = nullptr;
    if (rotate(dib, &out, angle) == 1 && out) AlignAndClearAllBlack(out);
    return out;
}
