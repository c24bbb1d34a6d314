// Sheet measurement: levels of track and paper, sub-pixel edge samples from
// all four sides, a robust straight line per side, one common skew, and the
// rectangle that the four sides bound.
#include "GyroAlign.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // eight tallies side by side, so that runs of one level do not wait on
    // the same counter
    constexpr int kTallies = 8;
    std::array<std::array<uint32_t, 256>, kTallies> part{};
    for (int y = 0; y < img.height; y += step) {
        const uint8_t *row = img.data + static_cast<size_t>(y) * img.stride;
        int x = 0, n = 0;
        for (; x + (kTallies - 1) * step < img.width; x += kTallies * step, n += kTallies)
            for (int k = 0; k < kTallies; ++k) ++part[k][row[x + k * step]];
        for (; x < img.width; x += step, ++n) ++part[0][row[x]];
        total += static_cast<uint64_t>(n);
    }
    for (int i = 0; i < 256; ++i)
        for (const auto &p : part) hist[i] += p[i];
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

// First x in [from, n) with p[x] > threshold, or n.
int FirstBright(const uint8_t *p, int from, int n, uint8_t threshold) {
    int x = from;
#ifdef __SSE2__
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        // v > t exactly where the saturating v - t is not 0
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x));
        const int dark = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, t), zero));
        if (dark != 0xFFFF) return x + __builtin_ctz(~dark & 0xFFFF);
    }
#endif
    for (; x < n; ++x)
        if (p[x] > threshold) return x;
    return n;
}

// Last x in [0, to] with p[x] > threshold, or -1.
int LastBright(const uint8_t *p, int to, uint8_t threshold) {
    int x = to;
#ifdef __SSE2__
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i zero = _mm_setzero_si128();
    for (; x - 15 >= 0; x -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x - 15));
        const int dark = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, t), zero));
        if (dark != 0xFFFF) return x - 15 + (31 - __builtin_clz(~dark & 0xFFFF));
    }
#endif
    for (; x >= 0; --x)
        if (p[x] > threshold) return x;
    return -1;
}

// Per column, the first row (walking by `dir` from `start`) that begins a
// run of kRunToConfirm bright pixels along the walk, or -1.  Rows are read
// whole, one after the other: the track below and above a sheet is wide.
std::vector<int16_t> ColumnRuns(const GreyView &img, uint8_t threshold, int start, int dir) {
    constexpr int kGroup = 16;  // columns read together
    const int W = img.width, H = img.height;
    std::vector<int16_t> first(W, -1);
    std::vector<uint8_t> run(W, 0), found(W, 0);
    // groups of columns still without a run: columns the sheet does not
    // reach are walked to the end, the others only to their edge
    std::vector<int> open;
    for (int x = 0; x < W; x += kGroup) open.push_back(x);
    for (int n = 0; n < H && !open.empty(); ++n) {
        const int y = start + dir * n;
        const uint8_t *row = img.data + static_cast<size_t>(y) * img.stride;
        const int16_t begins = static_cast<int16_t>(y - dir * (kRunToConfirm - 1));
        size_t kept = 0;
        for (const int x : open) {
            bool done = true;
#ifdef __SSE2__
            if (x + kGroup <= W) {
                // run lengths and found flags as bytes, 16 columns at once
                const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
                const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
                const __m128i full = _mm_set1_epi8(kRunToConfirm);
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
                const __m128i dark = _mm_cmpeq_epi8(_mm_subs_epu8(v, t), zero);
                __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run.data() + x));
                r = _mm_andnot_si128(dark, _mm_min_epu8(_mm_add_epi8(r, one), full));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(run.data() + x), r);
                __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(found.data() + x));
                const __m128i now = _mm_andnot_si128(f, _mm_cmpeq_epi8(r, full));
                const int bits = _mm_movemask_epi8(now);
                if (bits != 0) {
                    f = _mm_or_si128(f, now);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(found.data() + x), f);
                    for (int k = 0; k < kGroup; ++k)
                        if (bits & (1 << k)) first[x + k] = begins;
                }
                done = _mm_movemask_epi8(f) == 0xFFFF;
                if (!done) open[kept++] = x;
                continue;
            }
#endif
            for (int k = x; k < std::min(x + kGroup, W); ++k) {
                if (found[k]) continue;
                const uint8_t r = row[k] > threshold ? static_cast<uint8_t>(std::min(run[k] + 1, kRunToConfirm)) : 0;
                run[k] = r;
                if (r == kRunToConfirm) {
                    found[k] = 0xFF;
                    first[k] = begins;
                } else {
                    done = false;
                }
            }
            if (!done) open[kept++] = x;
        }
        open.resize(kept);
    }
    return first;
}

void CollectSamples(const GreyView &img, double level, std::array<std::vector<Sample>, 4> &sides) {
    const int W = img.width, H = img.height;
    // a byte is brighter than the level exactly when it is above its floor
    const uint8_t threshold = static_cast<uint8_t>(std::clamp(std::floor(level), 0.0, 255.0));
    auto bright = [&](int x, int y) { return img.at(x, y) > threshold; };
    for (int i = 0; i < 4; ++i) sides[i].reserve(static_cast<size_t>(i < 2 ? W : H));
    // bottom (0) and top (1): one sample per column
    const std::vector<int16_t> bottom = ColumnRuns(img, threshold, 0, 1);
    const std::vector<int16_t> top = ColumnRuns(img, threshold, H - 1, -1);
    for (int x = 0; x < W; ++x) {
        const int y = bottom[x];
        if (y > 0) sides[0].push_back({x + 0.5, y - 0.5 + Crossing(level, img.at(x, y - 1), img.at(x, y))});
    }
    for (int x = 0; x < W; ++x) {
        const int y = top[x];
        if (y >= 0 && y < H - 1) sides[1].push_back({x + 0.5, y + 1.5 - Crossing(level, img.at(x, y + 1), img.at(x, y))});
    }
    // left (2) and right (3): one sample per row
    for (int y = 0; y < H; ++y) {
        const uint8_t *row = img.data + static_cast<size_t>(y) * img.stride;
        bool any = false;  // a row without a run from the left has none from the right
        for (int x = FirstBright(row, 0, W, threshold); x + kRunToConfirm <= W; x = FirstBright(row, x + 1, W, threshold)) {
            bool run = true;
            for (int k = 1; k < kRunToConfirm; ++k) run = run && bright(x + k, y);
            if (!run) continue;
            any = true;
            if (x > 0) sides[2].push_back({y + 0.5, x - 0.5 + Crossing(level, img.at(x - 1, y), img.at(x, y))});
            break;
        }
        if (!any) continue;
        for (int x = LastBright(row, W - 1, threshold); x - kRunToConfirm + 1 >= 0; x = LastBright(row, x - 1, threshold)) {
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

// perpendicular distance of a sample from s = a + b t, within band
inline bool Near(const Sample &p, double a, double b, double norm, double band) {
    return std::fabs(p.s - a - b * p.t) / norm <= band;
}

constexpr size_t kCheckEvery = 64;  // samples between looks at whether a count can still win

#if defined(__x86_64__) && defined(__GNUC__)
bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// CountWithin four samples at a time (see there); answers the samples done.
__attribute__((target("avx2"))) size_t CountWithinAvx2(const std::vector<Sample> &pts, double a, double b,
                                                       double norm, double band, size_t beat, size_t &n) {
    static constexpr uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const double edge = band * norm;
    const __m256d va = _mm256_set1_pd(a), vb = _mm256_set1_pd(b), vn = _mm256_set1_pd(norm);
    const __m256d vband = _mm256_set1_pd(band), sign = _mm256_set1_pd(-0.0);
    const __m256d inside = _mm256_set1_pd(edge * (1 - 1e-12)), outside = _mm256_set1_pd(edge * (1 + 1e-12));
    const double *d = reinterpret_cast<const double *>(pts.data());
    size_t i = 0;
    for (; i + 4 <= pts.size(); i += 4) {
        if (i % kCheckEvery == 0 && n + (pts.size() - i) <= beat) return pts.size();
        // (t0 s0 t1 s1), (t2 s2 t3 s3): t and s of the same samples side by side
        const __m256d p0 = _mm256_loadu_pd(d + 2 * i), p1 = _mm256_loadu_pd(d + 2 * i + 4);
        const __m256d t = _mm256_unpacklo_pd(p0, p1), sv = _mm256_unpackhi_pd(p0, p1);
        const __m256d dist = _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_sub_pd(sv, va), _mm256_mul_pd(vb, t)));
        int in = _mm256_movemask_pd(_mm256_cmp_pd(dist, inside, _CMP_LE_OQ));
        if (_mm256_movemask_pd(_mm256_cmp_pd(dist, outside, _CMP_LT_OQ)) != in)
            in = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_div_pd(dist, vn), vband, _CMP_LE_OQ));
        n += kBits[in];
    }
    return i;
}
#endif

// Samples within the band; a count that can no longer pass `beat` is left
// unfinished (a smaller value is answered), since only a better line counts.
size_t CountWithin(const std::vector<Sample> &pts, double a, double b, double band, size_t beat) {
    const double norm = std::sqrt(1 + b * b);
    size_t n = 0, i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (CpuHasAvx2()) {
        i = CountWithinAvx2(pts, a, b, norm, band, beat, n);
        if (i == pts.size()) return n;
    }
#endif
#ifdef __SSE2__
    // Two samples at a time.  A distance clearly inside or outside the band
    // needs no division: |d| against band x norm with a margin far above the
    // rounding of either side; only the few next to the border are divided,
    // with the very operations of Near, so the count is Near's.
    const double edge = band * norm;
    const __m128d va = _mm_set1_pd(a), vb = _mm_set1_pd(b), vn = _mm_set1_pd(norm), vband = _mm_set1_pd(band);
    const __m128d inside = _mm_set1_pd(edge * (1 - 1e-12)), outside = _mm_set1_pd(edge * (1 + 1e-12));
    const __m128d sign = _mm_set1_pd(-0.0);
    static_assert(sizeof(Sample) == 2 * sizeof(double), "samples are (t, s) pairs");
    const double *d = reinterpret_cast<const double *>(pts.data());
    for (; i + 2 <= pts.size(); i += 2) {
        if (i % kCheckEvery == 0 && n + (pts.size() - i) <= beat) return n;
        const __m128d p0 = _mm_loadu_pd(d + 2 * i), p1 = _mm_loadu_pd(d + 2 * i + 2);
        const __m128d t = _mm_unpacklo_pd(p0, p1), sv = _mm_unpackhi_pd(p0, p1);
        const __m128d dist = _mm_andnot_pd(sign, _mm_sub_pd(_mm_sub_pd(sv, va), _mm_mul_pd(vb, t)));
        int in = _mm_movemask_pd(_mm_cmple_pd(dist, inside));
        if (_mm_movemask_pd(_mm_cmplt_pd(dist, outside)) != in)
            in = _mm_movemask_pd(_mm_cmple_pd(_mm_div_pd(dist, vn), vband));
        n += static_cast<size_t>((in & 1) + (in >> 1));
    }
#endif
    for (; i < pts.size(); ++i) n += Near(pts[i], a, b, norm, band);
    return n;
}

std::vector<Sample> Within(const std::vector<Sample> &pts, double a, double b, double band) {
    std::vector<Sample> in;
    in.reserve(pts.size());
    // perpendicular distance of a sample from s = a + b t
    const double norm = std::sqrt(1 + b * b);
    for (const Sample &p : pts)
        if (Near(p, a, b, norm, band)) in.push_back(p);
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
        const size_t count = CountWithin(pts, a, b, kRansacBand, bestCount);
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

}  // namespace gyro
