// Shading compensation of the raw scan lines and the drivers' image
// post-processing: crop, deskew, automatic rotation.
#include "DarkCrop.h"
#include "ImgPost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

// Grey builders: raw line j goes to column column(j) of every row.
template <typename ColumnOf>
bool BuildGrey(const Lines &l, const BYTE *raw, HANDLE dib, const int16_t *offsets, const int16_t *gains,
               int16_t divisor, bool compensate, int resolution, ColumnOf column) {
    const int stride = RoundUp4(l.count);
    if (l.count <= 0 || !Fits(dib, kGreyHeaderBytes + static_cast<size_t>(stride) * l.perLine)) return false;
    if (compensate && (offsets == nullptr || gains == nullptr)) return false;
    BYTE *pix = static_cast<BYTE *>(dib) + kGreyHeaderBytes;
    for (int j = 0; j < l.count; ++j) {
        const BYTE *line = raw + static_cast<size_t>(j) * l.perLine;
        const int col = column(j);
        for (int k = 0; k < l.perLine; ++k)
            pix[static_cast<size_t>(k) * stride + col] =
                compensate ? CompensatePixel(line[k], offsets[k], gains[k], divisor) : line[k];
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

ShadingTables &ImgShadingTables() {
    static ShadingTables tables;
    return tables;
}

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
    if (!BuildGrey(l, raw, *dib, offsets, gains, div, comp == nullptr, resolution,
                   [&](int j) { return l.count - 1 - j; }))
        return;
    if (comp) SmazzaturaFronteUV(*dib, comp, div, resolution);
    PostProcess(*dib, comp, type, static_cast<int16_t>(mode));
    IMG_TRACE("SmazzaturaFronte256( fine )");
}

void SmazzaturaRetro256(int type, uint32_t rawLength, const BYTE *raw, int mode, HANDLE *dib, int resolution) {
    if (dib == nullptr || *dib == nullptr) return;
    const Lines l = LinesOf(rawLength, raw, resolution);
    const ShadingPlane &rear = ImgShadingTables().rearGrey;
    if (!BuildGrey(l, raw, *dib, rear.offset, rear.gain, kGreyDivisor, true, resolution, [](int j) { return j; }))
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
