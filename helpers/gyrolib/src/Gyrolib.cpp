// Entry points of the deskew library.
#include "Gyrolib.h"

#include "GyroAlign.h"
#include "QxWin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kHalfTurn = 3.14159265358979323846;
constexpr int kMaxSide = 16384;
constexpr size_t kBlockSpare = 7000;
constexpr double kDefaultMinWidthMm = 20;
constexpr double kDefaultMinHeightMm = 10;

int Stride(int bits, int width) { return ((width * bits + 31) / 32) * 4; }

int PelsPerMeterOfCode(int code) {
    switch (code) {
    case 2: return 3937;
    case 4: return 1968;
    case 8: return 984;
    case 9: return 2362;
    case 10: return 4724;
    case 11: return 11811;
    default: return 7874;
    }
}

// A float of the record as it lies in memory. Right after ToRecord the
// optimiser may otherwise reuse the double it was rounded from: GCC 12 at -O2
// and above folds a float round trip that its vectoriser pairs up (two lanes
// of double -> float -> double) back to the double, and the first cut then
// differs from a later one applying the same record.
double Stored(const FLOAT &f) { return static_cast<const volatile FLOAT &>(f); }

gyro::SheetGeometry FromRecord(const GyroParams &p) {
    gyro::SheetGeometry g;
    g.width = p.width;
    g.height = p.height;
    if (p.transformKind == 1) {
        g.originX = Stored(p.transform[0]);
        g.originY = Stored(p.transform[1]);
        g.angle = Stored(p.transform[2]);
        return g;
    }
    g.angle = Stored(p.baseAngle);
    g.originX = p.originX;
    g.originY = p.originY;
    if (p.rotation == 1) {
        // the cut starts at the far corner and walks back along the rows
        g.angle -= kHalfTurn;
        g.originX -= p.width * std::cos(g.angle);
        g.originY -= p.width * std::sin(g.angle);
    }
    return g;
}

void ToRecord(const gyro::SheetGeometry &g, GyroParams &p) {
    const double c = std::cos(g.angle), s = std::sin(g.angle);
    p.originX = static_cast<INT>(std::lround(g.originX));
    p.originY = static_cast<INT>(std::lround(g.originY));
    p.rotation = 0;
    p.baseAngle = static_cast<FLOAT>(g.angle);
    p.heightAngle = static_cast<FLOAT>(g.angle + kHalfTurn / 2);
    p.width = gyro::CutWidth(g);
    p.height = gyro::CutHeight(g);
    p.corner1[0] = p.originX;
    p.corner1[1] = p.originY;
    p.corner2[0] = static_cast<INT>(std::lround(g.originX + g.width * c));
    p.corner2[1] = static_cast<INT>(std::lround(g.originY + g.width * s));
    p.transform[0] = static_cast<FLOAT>(g.originX);
    p.transform[1] = static_cast<FLOAT>(g.originY);
    p.transform[2] = static_cast<FLOAT>(g.angle);
    p.transformKind = 1;
}

// The cut writes every pixel byte of its rows; the bytes behind them are 0.
void ClearPadding(BYTE *rows, int count, size_t rowBytes, int stride) {
    if (rowBytes >= static_cast<size_t>(stride)) return;
    for (int y = 0; y < count; ++y) std::memset(rows + static_cast<size_t>(y) * stride + rowBytes, 0, stride - rowBytes);
}

BYTE *AdjustImage(const BYTE *source, INT width, INT height, GyroParams *p) {
    if (!source || !p || width < 8 || height < 8 || width > kMaxSide || height > kMaxSide) return nullptr;
    if (p->bitCount != 0 && p->bitCount != 8) return nullptr;
    const int stride = Stride(8, width);
    gyro::SheetGeometry g;
    if (p->usePreset) {
        if (p->width <= 0 || p->height <= 0 || p->width > kMaxSide || p->height > kMaxSide) return nullptr;
        g = FromRecord(*p);
    } else {
        const double mmX = PelsPerMeterOfCode(p->xResolution) / 1000.0;
        const double mmY = PelsPerMeterOfCode(p->yResolution) / 1000.0;
        gyro::MeasureLimits lim{kDefaultMinWidthMm * mmX, kDefaultMinHeightMm * mmY};
        if (!gyro::MeasureSheet({source, width, height, stride}, lim, g)) return nullptr;
        // cut with the geometry as the record keeps it, so that applying the
        // record later cuts the very same pixels
        ToRecord(g, *p);
        g = FromRecord(*p);
    }
    const int w = gyro::CutWidth(g), h = gyro::CutHeight(g);
    const int outStride = Stride(8, w);
    auto *out = static_cast<BYTE *>(std::malloc(static_cast<size_t>(outStride) * h));
    if (!out) return nullptr;
    ClearPadding(out, h, static_cast<size_t>(w), outStride);
    gyro::CutUpright(source, width, height, stride, 1, 0, g, out, outStride, 1);
    p->width = w;
    p->height = h;
    if (p->workArea) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ++p->workArea[out[static_cast<size_t>(y) * outStride + x]];
    }
    return out;
}

// One DIB block: 8-bit measured directly, 24-bit on the mean of its bytes.
// 1 done (the block replaced), 0 no sheet, -1 out of memory or bad block.
int AdjustBlock(HGLOBAL *slot, double minWmm, double minHmm) {
    auto *hdr = static_cast<BITMAPINFOHEADER *>(*slot);
    const int bits = hdr->biBitCount, w = hdr->biWidth, h = hdr->biHeight;
    if ((bits != 8 && bits != 24) || w < 8 || h < 8 || w > kMaxSide || h > kMaxSide) return -1;
    const size_t headBytes = sizeof(BITMAPINFOHEADER) + (bits == 8 ? 1024 : 0);
    const int stride = Stride(bits, w);
    if (QxGlobalIsLive(*slot) && GlobalSize(*slot) < headBytes + static_cast<size_t>(stride) * h) return -1;
    const BYTE *pix = static_cast<const BYTE *>(*slot) + headBytes;

    const int greyStride = Stride(8, w);
    const BYTE *grey = pix;
    BYTE *greyCopy = nullptr;
    if (bits == 24) {
        greyCopy = static_cast<BYTE *>(std::malloc(static_cast<size_t>(greyStride) * h));
        if (!greyCopy) return -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const BYTE *px = pix + static_cast<size_t>(y) * stride + 3 * x;
                greyCopy[static_cast<size_t>(y) * greyStride + x] = static_cast<BYTE>((px[0] + px[1] + px[2]) / 3);
            }
        grey = greyCopy;
    }
    const double mmX = (hdr->biXPelsPerMeter > 0 ? hdr->biXPelsPerMeter : 7874) / 1000.0;
    const double mmY = (hdr->biYPelsPerMeter > 0 ? hdr->biYPelsPerMeter : 7874) / 1000.0;
    gyro::SheetGeometry g;
    const bool found = gyro::MeasureSheet({grey, w, h, greyStride}, {minWmm * mmX, minHmm * mmY}, g);
    std::free(greyCopy);
    if (!found) return 0;

    const int ow = gyro::CutWidth(g), oh = gyro::CutHeight(g);
    const int outStride = Stride(bits, ow);
    const size_t pixelBytes = static_cast<size_t>(outStride) * oh;
    // Every pixel byte is cut below: only the rows' padding and the spare
    // behind them are cleared.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, headBytes + pixelBytes + kBlockSpare);
    if (!block) return -1;
    std::memcpy(block, *slot, headBytes);
    std::memset(static_cast<BYTE *>(block) + headBytes + pixelBytes, 0, kBlockSpare);
    auto *nh = static_cast<BITMAPINFOHEADER *>(block);
    nh->biWidth = ow;
    nh->biHeight = oh;
    nh->biSizeImage = static_cast<DWORD>(pixelBytes);
    BYTE *dst = static_cast<BYTE *>(block) + headBytes;
    ClearPadding(dst, oh, static_cast<size_t>(ow) * (bits / 8), outStride);
    if (bits == 8) {
        gyro::CutUpright(pix, w, h, stride, 1, 0, g, dst, outStride, 1);
    } else {
        for (int ch = 0; ch < 3; ++ch) gyro::CutUpright(pix, w, h, stride, 3, ch, g, dst + ch, outStride, 3);
    }
    GlobalFree(*slot);
    *slot = block;
    return 1;
}

}  // namespace

extern "C" {

GYROLIB_API int RTAdjustBitmap(HGLOBAL *front, HGLOBAL *rear, int threshold1, int threshold2, int minWidthMm,
                               int minHeightMm) {
    (void)threshold1;
    (void)threshold2;
    try {
        if (!front || !*front) return -1;
        const int bits = static_cast<const BITMAPINFOHEADER *>(*front)->biBitCount;
        if (bits == 1 || bits == 4) return GYRO_USE_CALLER_DESKEW;
        const double minW = minWidthMm > 0 ? minWidthMm : kDefaultMinWidthMm;
        const double minH = minHeightMm > 0 ? minHeightMm : kDefaultMinHeightMm;
        const int rc = AdjustBlock(front, minW, minH);
        if (rc != 1) return rc;
        if (rear && *rear) {
            const int rb = static_cast<const BITMAPINFOHEADER *>(*rear)->biBitCount;
            if (rb == 8 || rb == 24) AdjustBlock(rear, minW, minH);  // a rear without a sheet stays as it was
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

GYROLIB_API BYTE *RTAdjustImageEx(const BYTE *source, INT width, INT height, INT type, GyroParams *params) {
    (void)type;
    try {
        return AdjustImage(source, width, height, params);
    } catch (...) {
        return nullptr;
    }
}

GYROLIB_API void RTFreeBuffer(void *buffer) { std::free(buffer); }

}  // extern "C"
