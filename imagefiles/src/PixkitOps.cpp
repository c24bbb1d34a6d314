/*
 * Converts bitmaps to black and white, changes brightness and contrast, and rotates and resizes.
 * Conversion, rotation and resizing build a new image in out, which must not be the source object
 * because it is replaced before the pixels are read. Brightness and contrast edit in place through
 * a 256-entry table. Rotation and resizing walk the destination and map each pixel back to the
 * source, so no holes appear. Arguments are checked before an image is changed, and bad ones
 * answer kErrParam.
 */
#include "PixkitOps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pixkit {

namespace {

constexpr int kMaxChange = 1000;

// Starts all black, so the callers need to set only the white pixels.
Bitmap bitonalFrame(const Bitmap &src) {
    Bitmap m = makeBitmap(src.width, src.height, 1);
    m.palette[0] = RGBQUAD{0, 0, 0, 0};
    m.palette[1] = RGBQUAD{255, 255, 255, 0};  // a set bit is white
    m.xppm = src.xppm;
    m.yppm = src.yppm;
    return m;
}

// A pixel equal to level turns white. Level 0 therefore makes everything white and level 256
// everything black.
int thresholdAll(const Bitmap &src, int level, Bitmap &out) {
    out = bitonalFrame(src);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            if (src.grey(x, y) >= level)
                out.setIndex(x, y, 1);
    return kOk;
}

// Otsu's method: tries each split of the histogram into dark and light and keeps the one with the
// largest variance between the two classes.
int otsuLevel(const Bitmap &src) {
    std::array<uint64_t, 256> h{};
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            ++h[src.grey(x, y)];
    const double total = double(src.width) * src.height;
    double sumAll = 0;
    for (int i = 0; i < 256; ++i)
        sumAll += double(i) * double(h[size_t(i)]);
    double wB = 0, sumB = 0, best = -1;
    // Stays in force when the image has a single grey level, since the loop then ends before any
    // split is scored.
    int level = 128;
    for (int t = 0; t < 256; ++t) {
        wB += double(h[size_t(t)]);
        // An empty dark class here, or an empty light class below, would lead to a division by
        // zero.
        if (wB == 0)
            continue;
        const double wF = total - wB;
        if (wF == 0)
            break;
        sumB += double(t) * double(h[size_t(t)]);
        const double mB = sumB / wB, mF = (sumAll - sumB) / wF;
        const double between = wB * wF * (mB - mF) * (mB - mF);
        // Level t belongs to the dark side, hence t + 1 for the >= test in thresholdAll. Ties keep
        // the first split: an image half 50 and half 200 gives level 51.
        if (between > best) {
            best = between;
            level = t + 1;
        }
    }
    return level;
}

int ordered(const Bitmap &src, int n, Bitmap &out) {
    // Bayer matrices built recursively; thresholds spread over 0..255.
    std::vector<int> m{0};
    // Each pass doubles the side; the first turns {0} into 0, 2, 3, 1. n must be a power of two,
    // or the matrix would not end up n wide.
    for (int s = 1; s < n; s *= 2) {
        std::vector<int> next(size_t(4 * s * s));
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                const int v = 4 * m[size_t(y * s + x)];
                next[size_t(y * 2 * s + x)] = v;
                next[size_t(y * 2 * s + x + s)] = v + 2;
                next[size_t((y + s) * 2 * s + x)] = v + 3;
                next[size_t((y + s) * 2 * s + x + s)] = v + 1;
            }
        m.swap(next);
    }
    out = bitonalFrame(src);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            // Takes the middle of each of the n * n steps: for n = 4 the thresholds run from 7 to
            // 247. With the strict comparison, pure black stays black and pure white stays white.
            const int t = (m[size_t((y % n) * n + x % n)] * 2 + 1) * 255 / (2 * n * n);
            if (src.grey(x, y) > t)
                out.setIndex(x, y, 1);
        }
    return kOk;
}

// A neighbour's offset from the current pixel and its share of the error. diffuse has room for dx
// from -2 to 2 and dy from 0 to 2, and only pixels not yet visited may be named.
struct Tap {
    int dx, dy, w;
};

int diffuse(const Bitmap &src, const std::vector<Tap> &taps, int divisor, Bitmap &out) {
    out = bitonalFrame(src);
    // Error rows are reused in a ring: the current one plus the two below, the furthest a tap
    // reaches.
    const int rows = 3;
    // Two spare columns on each side catch error pushed past the edges, so the inner loop needs no
    // bounds test. What lands there is discarded.
    const size_t w = size_t(src.width) + 4;
    std::vector<int> err(rows * w, 0);
    for (int y = 0; y < src.height; ++y) {
        int *cur = &err[size_t(y % rows) * w];
        for (int x = 0; x < src.width; ++x) {
            // Sums are stored undivided and divided once on reading. A first pixel of 100 turns
            // black with error 100; at weight 7 of 16 its right neighbour gains 700 / 16 = 43.
            const int v = src.grey(x, y) + cur[size_t(x) + 2] / divisor;
            const int o = v >= 128 ? 255 : 0;
            if (o)
                out.setIndex(x, y, 1);
            const int e = v - o;
            for (const Tap &t : taps)
                err[size_t((y + t.dy) % rows) * w + size_t(x + t.dx + 2)] += e * t.w;
        }
        // This row next serves as y + 3 and must start without old error.
        std::fill(cur, cur + w, 0);
    }
    return kOk;
}

uint8_t clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Applies a grey-level table: to the pixels of grey and colour images, to the
// palette of indexed colour images.
void applyTable(Bitmap &b, const std::array<uint8_t, 256> &t) {
    // All three channels use the same table, so their order is irrelevant. The loop stops before
    // the row padding.
    if (b.bpp == 24) {
        for (int y = 0; y < b.height; ++y) {
            uint8_t *r = b.row(y);
            for (size_t i = 0; i < size_t(b.width) * 3; ++i)
                r[i] = t[r[i]];
        }
        return;
    }
    // Changing the pixels instead of the palette keeps the ramp intact, so greyRamp still holds
    // and later rotations and resizes can interpolate.
    if (b.bpp == 8 && b.greyRamp()) {
        for (int y = 0; y < b.height; ++y) {
            uint8_t *r = b.row(y);
            for (int x = 0; x < b.width; ++x)
                r[x] = t[r[x]];
        }
        return;
    }
    for (RGBQUAD &q : b.palette) {
        q.rgbRed = t[q.rgbRed];
        q.rgbGreen = t[q.rgbGreen];
        q.rgbBlue = t[q.rgbBlue];
    }
}

// Compares squared RGB distances; on a tie the lowest index wins.
int nearestIndex(const Bitmap &b, uint8_t r, uint8_t g, uint8_t bl) {
    int best = 0;
    long bestD = -1;
    for (size_t i = 0; i < b.palette.size(); ++i) {
        const RGBQUAD &q = b.palette[i];
        const long d = long(q.rgbRed - r) * (q.rgbRed - r) + long(q.rgbGreen - g) * (q.rgbGreen - g) +
                       long(q.rgbBlue - bl) * (q.rgbBlue - bl);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

// Interpolation needs bytes that are levels. Averaging palette indexes would yield unrelated
// colours.
bool smoothable(const Bitmap &b) { return b.bpp == 24 || (b.bpp == 8 && b.greyRamp()); }

// Bilinear sample of a grey-ramp or colour image at (fx, fy); channels c.
void sample(const Bitmap &b, double fx, double fy, uint8_t *out) {
    const int ch = b.bpp == 24 ? 3 : 1;
    // Positions outside the image take the edge pixel. At the last column x1 equals x0, so nothing
    // is read past the row.
    fx = std::clamp(fx, 0.0, double(b.width - 1));
    fy = std::clamp(fy, 0.0, double(b.height - 1));
    const int x0 = int(fx), y0 = int(fy);
    const int x1 = std::min(x0 + 1, b.width - 1), y1 = std::min(y0 + 1, b.height - 1);
    const double ax = fx - x0, ay = fy - y0;
    for (int c = 0; c < ch; ++c) {
        const double v00 = b.row(y0)[x0 * ch + c], v01 = b.row(y0)[x1 * ch + c];
        const double v10 = b.row(y1)[x0 * ch + c], v11 = b.row(y1)[x1 * ch + c];
        // Blends along x in both rows, then along y: neighbours 100 and 200 with ax = 0.25 give
        // 125 in each row if the rows are alike.
        const double v = (v00 * (1 - ax) + v01 * ax) * (1 - ay) + (v10 * (1 - ax) + v11 * ax) * ay;
        out[c] = clamp8(int(std::lround(v)));
    }
}

// Smooth images are sampled between pixels, others take the nearest one.
void putResampled(const Bitmap &src, double sx, double sy, bool smooth, Bitmap &out, int x, int y);

// Both images need the same depth and palette, because indexes are copied without translation.
void copyPixel(const Bitmap &s, int sx, int sy, Bitmap &d, int dx, int dy) {
    if (s.bpp == 24) {
        const uint8_t *p = s.row(sy) + 3 * size_t(sx);
        uint8_t *q = d.row(dy) + 3 * size_t(dx);
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
    } else {
        d.setIndex(dx, dy, s.index(sx, sy));
    }
}

void putResampled(const Bitmap &src, double sx, double sy, bool smooth, Bitmap &out, int x, int y) {
    if (!smooth) {
        // The clamp matters at the border: lround takes -0.5 to -1.
        copyPixel(src, std::clamp(int(std::lround(sx)), 0, src.width - 1),
                  std::clamp(int(std::lround(sy)), 0, src.height - 1), out, x, y);
        return;
    }
    uint8_t px[3];
    sample(src, sx, sy, px);
    if (src.bpp == 24)
        std::copy(px, px + 3, out.row(y) + 3 * size_t(x));
    else
        out.row(y)[x] = px[0];
}

}  // namespace

int convertToBitonal(const Bitmap &src, uint32_t flags, Bitmap &out) {
    // The method code sits in bits 16 to 23; the other bits are ignored here.
    switch (int((flags >> 16) & 0xFF)) {
    case kBwThreshold: return thresholdAll(src, 128, out);
    // The weights add up to the divisor 16, so the error is passed on in full except at the edges.
    case kBwDiffusion: return diffuse(src, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16, out);
    case kBwOrdered8: return ordered(src, 8, out);
    case kBwOtsu: return thresholdAll(src, otsuLevel(src), out);
    case kBwMean: {
        // Needs 64 bits: the largest permitted image can sum to about 10^11.
        uint64_t sum = 0;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                sum += src.grey(x, y);
        // Adding 1 sends pixels at the truncated mean to black: a mean of 100.7 gives level 101,
        // and a uniform image comes out all black.
        return thresholdAll(src, int(sum / (uint64_t(src.width) * uint64_t(src.height))) + 1, out);
    }
    case kBwOrdered4: return ordered(src, 4, out);
    case kBwStucki:
        // These twelve weights add up to 42 and reach two rows down, the full depth of the error
        // ring.
        return diffuse(src,
                       {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
                        {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}},
                       42, out);
    default: return kErrParam;
    }
}

int changeBrightness(Bitmap &b, int change) {
    if (change < -kMaxChange || change > kMaxChange)
        return kErrParam;
    std::array<uint8_t, 256> t{};
    // The shift is a share of the full range: 100 adds 25 to each level, while 1000 and -1000 give
    // all white and all black.
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = clamp8(i + change * 255 / kMaxChange);
    applyTable(b, t);
    return kOk;
}

int changeContrast(Bitmap &b, int change) {
    if (change < -kMaxChange || change > kMaxChange)
        return kErrParam;
    std::array<uint8_t, 256> t{};
    // Levels move away from or towards the middle, 127.5. At 500 the distance doubles, so 140
    // becomes 153 and 200 saturates at 255; at -1000 all levels meet at 128.
    for (int i = 0; i < 256; ++i) {
        double v;
        // Handled apart because the formula below would divide by zero.
        if (change >= kMaxChange)
            v = i >= 128 ? 255 : 0;
        else if (change >= 0)
            v = (i - 127.5) * kMaxChange / double(kMaxChange - change) + 127.5;
        else
            v = (i - 127.5) * double(kMaxChange + change) / kMaxChange + 127.5;
        t[size_t(i)] = clamp8(int(std::lround(v)));
    }
    applyTable(b, t);
    return kOk;
}

int rotateBitmap(const Bitmap &src, int hundredths, Bitmap &out) {
    // The remainder keeps the sign, so -9000 becomes 27000 here; positive angles turn clockwise.
    int a = hundredths % 36000;
    if (a < 0)
        a += 36000;
    const int w = src.width, h = src.height;
    // Quarter turns copy pixels exactly, without resampling or border. Odd ones swap the sides and
    // the two resolutions.
    if (a % 9000 == 0) {
        const int q = a / 9000;
        out = makeBitmap(q % 2 ? h : w, q % 2 ? w : h, src.bpp);
        out.palette = src.palette;
        out.xppm = q % 2 ? src.yppm : src.xppm;
        out.yppm = q % 2 ? src.xppm : src.yppm;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                int sx, sy;
                switch (q) {
                case 0: sx = x; sy = y; break;
                case 1: sx = y; sy = h - 1 - x; break;  // clockwise quarter turn
                case 2: sx = w - 1 - x; sy = h - 1 - y; break;
                default: sx = w - 1 - y; sy = x; break;
                }
                copyPixel(src, sx, sy, out, x, y);
            }
        return kOk;
    }
    const double rad = a / 100.0 * M_PI / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    // The bounding box of the turned image, rounded up: 100 x 100 at 45 degrees becomes 142 x 142.
    // The small subtraction stops rounding noise from adding an extra row or column.
    const int nw = int(std::ceil(std::fabs(w * c) + std::fabs(h * s) - 1e-6));
    const int nh = int(std::ceil(std::fabs(w * s) + std::fabs(h * c) - 1e-6));
    if (nw <= 0 || nh <= 0 || nw > kMaxSide || nh > kMaxSide || uint64_t(nw) * uint64_t(nh) > kMaxPixels)
        return kErrParam;
    out = makeBitmap(nw, nh, src.bpp);
    out.palette = src.palette;
    out.xppm = src.xppm;
    out.yppm = src.yppm;
    // Uncovered corners take the palette entry closest to black, as index 0 may be any colour. At
    // 24 bpp the zeroed pixels are already black.
    const int black = src.bpp <= 8 ? nearestIndex(src, 0, 0, 0) : 0;
    const bool smooth = smoothable(src);
    // Centres are in pixel-index coordinates: a width of 4 has its centre at 1.5.
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, ncx = (nw - 1) / 2.0, ncy = (nh - 1) / 2.0;
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            // Rows grow downwards, so a clockwise turn on screen maps back
            // through the standard rotation by -angle.
            const double dx = x - ncx, dy = y - ncy;
            const double sx = c * dx + s * dy + cx, sy = -s * dx + c * dy + cy;
            // A pixel reaches half a unit around its centre, so positions up to 0.5 outside the
            // index range still belong to the image.
            if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5) {
                if (src.bpp <= 8)
                    out.setIndex(x, y, black);
                continue;
            }
            putResampled(src, sx, sy, smooth, out, x, y);
        }
    return kOk;
}

int resizeBitmap(const Bitmap &src, int width, int height, Bitmap &out) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        uint64_t(width) * uint64_t(height) > kMaxPixels)
        return kErrParam;
    out = makeBitmap(width, height, src.bpp);
    out.palette = src.palette;
    out.xppm = src.xppm;
    out.yppm = src.yppm;
    const double fx = double(src.width) / width, fy = double(src.height) / height;
    const bool smooth = smoothable(src);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Maps pixel centres, not corners, to avoid a shift. Halving the width puts x = 0 at
            // 0.5, midway between source pixels 0 and 1; doubling it gives -0.25, which is clamped
            // to the edge.
            putResampled(src, (x + 0.5) * fx - 0.5, (y + 0.5) * fy - 0.5, smooth, out, x, y);
        }
    return kOk;
}

}  // namespace pixkit
