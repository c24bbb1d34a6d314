// Sheet measurement: levels of track and paper, sub-pixel edge samples from
// all four sides, a robust straight line per side, one common skew, and the
// rectangle that the four sides bound.
#include "GyroAlign.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace gyro {
namespace {

constexpr int kRunToConfirm = 3;          // bright pixels in a row that make an edge, not a speck
constexpr int kMinContrast = 40;          // paper must stand this far above the track
constexpr int kMinSideSamples = 12;
constexpr double kRansacBand = 2.0;       // pixels
constexpr double kRefineBand = 1.0;
constexpr int kRansacTries = 96;
constexpr double kSideAgreement = 0.02;   // radians a side may differ from the common skew

struct Sample {
    double t;  // position along the side
    double s;  // position across it
};

struct SideFit {
    bool ok = false;
    double a = 0, b = 0;      // s = a + b t
    double weight = 0;        // sum of squared spread along the side: slope precision
    std::vector<Sample> inliers;
};

struct Levels {
    double edge = 0;
    bool ok = false;
};

Levels MeasureLevels(const GreyView &img) {
    std::array<uint32_t, 256> hist{};
    uint64_t total = 0;
    const int step = img.width * img.height > 400000 ? 2 : 1;
    for (int y = 0; y < img.height; y += step)
        for (int x = 0; x < img.width; x += step) {
            ++hist[img.at(x, y)];
            ++total;
        }
    // Otsu's threshold between track and paper
    double sumAll = 0;
    for (int i = 0; i < 256; ++i) sumAll += static_cast<double>(i) * hist[i];
    double sumB = 0, wB = 0, best = -1;
    int threshold = 0;
    for (int t = 0; t < 256; ++t) {
        wB += hist[t];
        if (wB == 0) continue;
        const double wF = static_cast<double>(total) - wB;
        if (wF == 0) break;
        sumB += static_cast<double>(t) * hist[t];
        const double mB = sumB / wB, mF = (sumAll - sumB) / wF;
        const double between = wB * wF * (mB - mF) * (mB - mF);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    double n0 = 0, s0 = 0, n1 = 0, s1 = 0;
    for (int i = 0; i < 256; ++i) {
        if (i <= threshold) {
            n0 += hist[i];
            s0 += static_cast<double>(i) * hist[i];
        } else {
            n1 += hist[i];
            s1 += static_cast<double>(i) * hist[i];
        }
    }
    Levels l;
    if (n0 == 0 || n1 == 0) return l;
    const double dark = s0 / n0, bright = s1 / n1;
    if (bright - dark < kMinContrast) return l;
    l.edge = (dark + bright) / 2;
    l.ok = true;
    return l;
}

// Crossing of the edge level between a dark and a bright pixel centre, as a
// fraction of the step from the dark one.
double Crossing(double level, int dark, int bright) {
    if (bright == dark) return 0.5;
    return std::clamp((level - dark) / static_cast<double>(bright - dark), 0.0, 1.0);
}

void CollectSamples(const GreyView &img, double level, std::array<std::vector<Sample>, 4> &sides) {
    const int W = img.width, H = img.height;
    auto bright = [&](int x, int y) { return img.at(x, y) > level; };
    // bottom (0) and top (1): one sample per column
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y + kRunToConfirm <= H; ++y) {
            if (!bright(x, y)) continue;
            bool run = true;
            for (int k = 1; k < kRunToConfirm; ++k) run = run && bright(x, y + k);
            if (!run) continue;
            if (y > 0) sides[0].push_back({x + 0.5, y - 0.5 + Crossing(level, img.at(x, y - 1), img.at(x, y))});
            break;
        }
        for (int y = H - 1; y - kRunToConfirm + 1 >= 0; --y) {
            if (!bright(x, y)) continue;
            bool run = true;
            for (int k = 1; k < kRunToConfirm; ++k) run = run && bright(x, y - k);
            if (!run) continue;
            if (y < H - 1) sides[1].push_back({x + 0.5, y + 1.5 - Crossing(level, img.at(x, y + 1), img.at(x, y))});
            break;
        }
    }
    // left (2) and right (3): one sample per row
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x + kRunToConfirm <= W; ++x) {
            if (!bright(x, y)) continue;
            bool run = true;
            for (int k = 1; k < kRunToConfirm; ++k) run = run && bright(x + k, y);
            if (!run) continue;
            if (x > 0) sides[2].push_back({y + 0.5, x - 0.5 + Crossing(level, img.at(x - 1, y), img.at(x, y))});
            break;
        }
        for (int x = W - 1; x - kRunToConfirm + 1 >= 0; --x) {
            if (!bright(x, y)) continue;
            bool run = true;
            for (int k = 1; k < kRunToConfirm; ++k) run = run && bright(x - k, y);
            if (!run) continue;
            if (x < W - 1) sides[3].push_back({y + 0.5, x + 1.5 - Crossing(level, img.at(x + 1, y), img.at(x, y))});
            break;
        }
    }
}

bool LeastSquares(const std::vector<Sample> &pts, double &a, double &b, double &spread) {
    const double n = static_cast<double>(pts.size());
    if (pts.size() < 2) return false;
    double mt = 0, ms = 0;
    for (const Sample &p : pts) {
        mt += p.t;
        ms += p.s;
    }
    mt /= n;
    ms /= n;
    double stt = 0, sts = 0;
    for (const Sample &p : pts) {
        stt += (p.t - mt) * (p.t - mt);
        sts += (p.t - mt) * (p.s - ms);
    }
    if (stt <= 0) return false;
    b = sts / stt;
    a = ms - b * mt;
    spread = stt;
    return true;
}

std::vector<Sample> Within(const std::vector<Sample> &pts, double a, double b, double band) {
    std::vector<Sample> in;
    // perpendicular distance of a sample from s = a + b t
    const double norm = std::sqrt(1 + b * b);
    for (const Sample &p : pts)
        if (std::fabs(p.s - a - b * p.t) / norm <= band) in.push_back(p);
    return in;
}

// A small deterministic generator: each call owns its own.
struct Lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
};

SideFit FitSide(const std::vector<Sample> &pts) {
    SideFit f;
    if (static_cast<int>(pts.size()) < kMinSideSamples) return f;
    Lcg rng{pts.size() * 2654435761ULL + 17};
    const double span = pts.back().t - pts.front().t;
    size_t bestCount = 0;
    double bestA = 0, bestB = 0;
    for (int i = 0; i < kRansacTries; ++i) {
        const Sample &p = pts[rng.next() % pts.size()];
        const Sample &q = pts[rng.next() % pts.size()];
        if (std::fabs(q.t - p.t) < span / 4 || q.t == p.t) continue;
        const double b = (q.s - p.s) / (q.t - p.t);
        if (std::fabs(b) > 0.5) continue;  // steeper than about 27 degrees: not this side
        const double a = p.s - b * p.t;
        const size_t count = Within(pts, a, b, kRansacBand).size();
        if (count > bestCount) {
            bestCount = count;
            bestA = a;
            bestB = b;
        }
    }
    if (static_cast<int>(bestCount) < kMinSideSamples) return f;
    std::vector<Sample> in = Within(pts, bestA, bestB, kRansacBand);
    double a = bestA, b = bestB, spread = 0;
    for (double band : {kRansacBand, kRefineBand}) {
        if (!LeastSquares(in, a, b, spread)) return f;
        in = Within(pts, a, b, band);
        if (static_cast<int>(in.size()) < kMinSideSamples) return f;
    }
    if (!LeastSquares(in, a, b, spread)) return f;
    f.ok = true;
    f.a = a;
    f.b = b;
    f.weight = spread;
    f.inliers = std::move(in);
    return f;
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

double Bilinear(const uint8_t *src, int w, int h, int stride, int step, int channel, double x, double y) {
    // x, y in pixel-centre coordinates
    if (x < 0 || y < 0 || x > w - 1 || y > h - 1) {
        if (x < -0.5 || y < -0.5 || x > w - 0.5 || y > h - 0.5) return 0;
        x = std::clamp(x, 0.0, static_cast<double>(w - 1));
        y = std::clamp(y, 0.0, static_cast<double>(h - 1));
    }
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    auto px = [&](int xx, int yy) {
        return static_cast<double>(src[static_cast<size_t>(yy) * stride + static_cast<size_t>(xx) * step + channel]);
    };
    return (px(x0, y0) * (1 - fx) + px(x1, y0) * fx) * (1 - fy) + (px(x0, y1) * (1 - fx) + px(x1, y1) * fx) * fy;
}

}  // namespace

bool MeasureSheet(const GreyView &img, const MeasureLimits &limits, SheetGeometry &out) {
    if (!img.data || img.width < 8 || img.height < 8) return false;
    const Levels lv = MeasureLevels(img);
    if (!lv.ok) return false;
    std::array<std::vector<Sample>, 4> samples;
    CollectSamples(img, lv.edge, samples);
    std::array<SideFit, 4> fit;
    for (int i = 0; i < 4; ++i) fit[i] = FitSide(samples[i]);

    // skew of each side: rows and columns of a sheet turned counter-clockwise
    auto sideAngle = [&](int i) { return i < 2 ? std::atan(fit[i].b) : -std::atan(fit[i].b); };
    std::array<bool, 4> use{};
    for (int i = 0; i < 4; ++i) use[i] = fit[i].ok;
    double angle = 0;
    for (int pass = 0; pass < 2; ++pass) {
        double sw = 0, sa = 0;
        for (int i = 0; i < 4; ++i)
            if (use[i]) {
                sw += fit[i].weight;
                sa += fit[i].weight * sideAngle(i);
            }
        if (sw <= 0) return false;
        angle = sa / sw;
        // a side that disagrees with the others is a tab, a fold or a torn edge
        int kept = 0;
        for (int i = 0; i < 4; ++i) {
            if (use[i] && std::fabs(sideAngle(i) - angle) > kSideAgreement) use[i] = false;
            kept += use[i];
        }
        if (kept == 0) {
            use = {};
            int best = -1;
            for (int i = 0; i < 4; ++i)
                if (fit[i].ok && (best < 0 || fit[i].weight > fit[best].weight)) best = i;
            use[best] = true;
        }
    }

    const double c = std::cos(angle), s = std::sin(angle);
    // the sheet's frame: u along its rows, v along its columns
    auto u = [&](double x, double y) { return x * c + y * s; };
    auto v = [&](double x, double y) { return -x * s + y * c; };
    double frame[4];  // bottom v, top v, left u, right u
    const double cx[4] = {0, static_cast<double>(img.width), static_cast<double>(img.width), 0};
    const double cy[4] = {0, 0, static_cast<double>(img.height), static_cast<double>(img.height)};
    for (int i = 0; i < 4; ++i) {
        if (fit[i].ok && std::fabs(sideAngle(i) - angle) <= 3 * kSideAgreement) {
            std::vector<double> vals;
            vals.reserve(fit[i].inliers.size());
            for (const Sample &p : fit[i].inliers) {
                const double x = i < 2 ? p.t : p.s, y = i < 2 ? p.s : p.t;
                vals.push_back(i < 2 ? v(x, y) : u(x, y));
            }
            frame[i] = Median(std::move(vals));
        } else {
            // a side the sheet does not show: the image's own edge bounds it
            double lo = 1e18, hi = -1e18;
            for (int k = 0; k < 4; ++k) {
                const double val = i < 2 ? v(cx[k], cy[k]) : u(cx[k], cy[k]);
                lo = std::min(lo, val);
                hi = std::max(hi, val);
            }
            frame[i] = (i == 0 || i == 2) ? lo : hi;
        }
    }
    const double width = frame[3] - frame[2], height = frame[1] - frame[0];
    if (width < std::max(8.0, limits.minWidth) || height < std::max(8.0, limits.minHeight)) return false;
    out.angle = angle;
    out.width = width;
    out.height = height;
    out.originX = frame[2] * c - frame[0] * s;
    out.originY = frame[2] * s + frame[0] * c;
    return true;
}

int CutWidth(const SheetGeometry &g) { return std::max(1, static_cast<int>(std::lround(g.width))); }
int CutHeight(const SheetGeometry &g) { return std::max(1, static_cast<int>(std::lround(g.height))); }

void CutUpright(const uint8_t *src, int srcWidth, int srcHeight, int srcStride, int pixelStep, int channel,
                const SheetGeometry &g, uint8_t *dst, int dstStride, int dstPixelStep) {
    const int W = CutWidth(g), H = CutHeight(g);
    const double c = std::cos(g.angle), s = std::sin(g.angle);
    for (int j = 0; j < H; ++j) {
        uint8_t *row = dst + static_cast<size_t>(j) * dstStride;
        const double vj = j + 0.5;
        for (int i = 0; i < W; ++i) {
            const double ui = i + 0.5;
            const double x = g.originX + ui * c - vj * s, y = g.originY + ui * s + vj * c;
            const double val = Bilinear(src, srcWidth, srcHeight, srcStride, pixelStep, channel, x - 0.5, y - 0.5);
            row[static_cast<size_t>(i) * dstPixelStep] = static_cast<uint8_t>(std::clamp(std::lround(val), 0L, 255L));
        }
    }
}

}  // namespace gyro
