// E13B: each character is recognised by the shape of its whole waveform,
// matched against the waveforms of the 14 glyphs at the local document
// speed.  Characters stand on a 0.125-inch pitch, so the pitch seen in the
// signal gives the speed, and the speed is followed along the codeline
// from the characters already read.
#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "InkSigCore.h"
#include "MicrSynth.h"

namespace inksig {
namespace {

using qxmicr::MicrFont;

// Speeds from 0.74 to 1.35 times nominal, in steps of 2 %.
constexpr int kRateSteps = 15;
constexpr double kRateFactor = 1.02;
// A character is taken when its waveform matches this well and better than
// any other glyph's by the margin; otherwise it is a reject.
constexpr double kAccept = 0.92;
constexpr double kMargin = 0.06;
// Glyphs whose coarse best is refined: the best and its nearest rivals.
constexpr size_t kRefined = 4;
// How far a character may sit from where its neighbours put it.
constexpr double kEarlyInch = 0.065;
constexpr double kLateInch = 0.012;
// Search around the grid's place for a character: jitter and speed error.
constexpr double kJitterInch = 0.02;
// A pitch position holds ink when its energy is this many times the noise's,
// faint ink from the second.
constexpr double kInkRatio = 1.8;
constexpr double kFaintRatio = 1.25;
constexpr char kRejectMark = '!';
// Where a cell's ink is looked for: clear of the neighbours' edges even
// when they sit off pitch.
constexpr double kCoreFromInch = 0.015;
constexpr double kCoreEndInch = 0.03;

// The signal and the templates are both smoothed over about two samples
// before matching: the head's pulses are wider than that, the noise is not.
constexpr double kSmoothSigma = 2.0;

std::vector<float> Smoothed(const std::vector<float> &x) {
    const int reach = static_cast<int>(std::ceil(3 * kSmoothSigma));
    std::vector<float> k(static_cast<size_t>(2 * reach + 1));
    float sum = 0;
    for (int i = -reach; i <= reach; ++i) sum += k[static_cast<size_t>(i + reach)] = static_cast<float>(std::exp(-i * i / (2 * kSmoothSigma * kSmoothSigma)));
    for (float &v : k) v /= sum;
    std::vector<float> y(x.size(), 0.0f);
    const long n = static_cast<long>(x.size());
    for (long i = 0; i < n; ++i) {
        float acc = 0;
        for (int d = -reach; d <= reach; ++d) {
            long j = i + d;
            if (j >= 0 && j < n) acc += k[static_cast<size_t>(d + reach)] * x[static_cast<size_t>(j)];
        }
        y[static_cast<size_t>(i)] = acc;
    }
    return y;
}

// Glyphs are matched side by side, one lane each: the 14 E13B glyphs and
// two spare lanes.
constexpr size_t kLanes = 16;

struct Templates {
    std::string chars;
    std::vector<double> rates;                        // samples per inch
    std::vector<std::vector<std::vector<float>>> t;   // [rate][char], unit norm
    std::vector<std::vector<float>> lanes;            // [rate][sample * kLanes + char], spare lanes 0
    std::vector<double> inkEnd;                       // [char] end of the glyph's ink, inch
};

Templates *g_templatesMade = nullptr;

// Made on first use and freed with the library's code, not among the exit
// handlers: a host that exits during a run still has a worker in here
// until the kit's exit handler has joined it.
const Templates &GetTemplates() {
    static const Templates *const set = g_templatesMade = new Templates([] {
        Templates s;
        s.chars = std::string(qxmicr::ValidCharacters(MicrFont::E13B));
        for (int j = -kRateSteps; j <= kRateSteps; ++j) s.rates.push_back(qxmicr::kSamplesPerInch * std::pow(kRateFactor, j));
        for (double rate : s.rates) {
            size_t len = static_cast<size_t>(std::lround(qxmicr::kCharPitchInch * rate));
            std::vector<std::vector<float>> row;
            for (char c : s.chars) {
                std::vector<double> w = qxmicr::GlyphWaveform(MicrFont::E13B, MicrFont::E13B, c, rate, 0.0, len);
                std::vector<float> f = Smoothed(std::vector<float>(w.begin(), w.end()));
                double norm = 0;
                for (float v : f) norm += static_cast<double>(v) * v;
                norm = std::sqrt(norm);
                for (float &v : f) v = static_cast<float>(v / norm);
                row.push_back(std::move(f));
            }
            s.t.push_back(std::move(row));
        }
        for (char c : s.chars) s.inkEnd.push_back(qxmicr::GlyphColumns(MicrFont::E13B, c).back().x1);
        for (const auto &row : s.t) {
            std::vector<float> l(row[0].size() * kLanes, 0.0f);
            for (size_t g = 0; g < std::min(row.size(), kLanes); ++g)
                for (size_t k = 0; k < row[g].size(); ++k) l[k * kLanes + g] = row[g][k];
            s.lanes.push_back(std::move(l));
        }
        return s;
    }());
    return *set;
}

__attribute__((destructor)) void FreeTemplates() { delete g_templatesMade; }

// The dot products of xs[0, n) with every glyph's template, lane by lane.
// Each lane adds its products in sample order, as a single sum would, so
// the scores do not depend on the lanes.
void LaneDots(const float *xs, const float *lanes, size_t n, float (&dots)[kLanes]) {
#ifdef __SSE2__
    __m128 acc[kLanes / 4];
    for (__m128 &a : acc) a = _mm_setzero_ps();
    for (size_t k = 0; k < n; ++k) {
        const __m128 x = _mm_set1_ps(xs[k]);
        const float *t = lanes + k * kLanes;
        for (size_t q = 0; q < kLanes / 4; ++q) acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(x, _mm_loadu_ps(t + 4 * q)));
    }
    for (size_t q = 0; q < kLanes / 4; ++q) _mm_storeu_ps(dots + 4 * q, acc[q]);
#else
    for (float &d : dots) d = 0;
    for (size_t k = 0; k < n; ++k)
        for (size_t g = 0; g < kLanes; ++g) dots[g] += xs[k] * lanes[k * kLanes + g];
#endif
}

// Two places at once in 8-wide registers, each lane still summed in sample
// order; only where the processor has them.
bool WideLanes() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
#else
    return false;
#endif
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx"))) void LaneDotsPair(const float *xa, const float *xb, const float *lanes, size_t n,
                                                 float (&da)[kLanes], float (&db)[kLanes]) {
    static_assert(kLanes == 16, "two 8-wide registers a place");
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (size_t k = 0; k < n; ++k) {
        const __m256 t0 = _mm256_loadu_ps(lanes + k * kLanes), t1 = _mm256_loadu_ps(lanes + k * kLanes + 8);
        const __m256 xak = _mm256_broadcast_ss(xa + k), xbk = _mm256_broadcast_ss(xb + k);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(xak, t0));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(xak, t1));
        b0 = _mm256_add_ps(b0, _mm256_mul_ps(xbk, t0));
        b1 = _mm256_add_ps(b1, _mm256_mul_ps(xbk, t1));
    }
    _mm256_storeu_ps(da, a0);
    _mm256_storeu_ps(da + 8, a1);
    _mm256_storeu_ps(db, b0);
    _mm256_storeu_ps(db + 8, b1);
}
#else
void LaneDotsPair(const float *xa, const float *xb, const float *lanes, size_t n, float (&da)[kLanes],
                  float (&db)[kLanes]) {
    LaneDots(xa, lanes, n, da);
    LaneDots(xb, lanes, n, db);
}
#endif

struct Match {
    double score = -1;
    double second = -1;  // best score of any other glyph
    int glyph = -1;
    long pos = 0;
    int rate = 0;
};

class Matcher {
public:
    explicit Matcher(std::vector<float> x) : x_(std::move(x)), energy_(x_.size() + 1, 0.0) {
        for (size_t i = 0; i < x_.size(); ++i) energy_[i + 1] = energy_[i] + static_cast<double>(x_[i]) * x_[i];
    }

    // Best glyph for a character whose cell starts in [pLo, pHi] at a
    // speed among rates [jLo, jHi].
    // Best glyph for a character whose cell starts in [pLo, pHi] at a
    // speed among rates [jLo, jHi]: every second place and speed first,
    // then around the best place of each of the leading glyphs.
    Match Search(long pLo, long pHi, int jLo, int jHi) const {
        const size_t glyphs = GetTemplates().chars.size();
        std::vector<Match> coarse(glyphs);
        Scan(pLo, pHi, 2, jLo, jHi, 2, coarse);
        std::vector<size_t> order(glyphs);
        for (size_t g = 0; g < glyphs; ++g) order[g] = g;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return coarse[a].score > coarse[b].score; });
        std::vector<Match> fine(glyphs);
        for (size_t g = 0; g < glyphs; ++g) fine[g] = coarse[g];
        for (size_t r = 0; r < std::min<size_t>(kRefined, glyphs); ++r) {
            const Match &c = coarse[order[r]];
            if (c.glyph < 0) continue;
            std::vector<Match> one(glyphs);
            Scan(std::max(pLo, c.pos - 1), std::min(pHi, c.pos + 1), 1, std::max(jLo, c.rate - 1),
                 std::min(jHi, c.rate + 1), 1, one, c.glyph);
            if (one[static_cast<size_t>(c.glyph)].score > fine[static_cast<size_t>(c.glyph)].score)
                fine[static_cast<size_t>(c.glyph)] = one[static_cast<size_t>(c.glyph)];
        }
        Match best;
        for (const Match &m : fine)
            if (m.score > best.score) best = m;
        for (const Match &m : fine)
            if (m.glyph != best.glyph) best.second = std::max(best.second, m.score);
        return best;
    }

private:
    // Best match per glyph (only `only` when not -1) over a lattice of
    // places and speeds.
    void Scan(long pLo, long pHi, long pStep, int jLo, int jHi, int jStep, std::vector<Match> &best,
              int only = -1) const {
        const Templates &tp = GetTemplates();
        for (int j = jLo; j <= jHi; j += jStep) {
            const auto &row = tp.t[static_cast<size_t>(j)];
            const float *lanes = tp.lanes[static_cast<size_t>(j)].data();
            long len = static_cast<long>(row[0].size());
            for (long p = std::max(0L, pLo); p <= pHi; p += pStep) {
                long end = std::min<long>(p + len, static_cast<long>(x_.size()));
                if (end - p < len / 2) break;
                double e = energy_[static_cast<size_t>(end)] - energy_[static_cast<size_t>(p)];
                if (e <= 0) continue;
                const auto take = [&](long at, double inv, const float (&dots)[kLanes]) {
                    for (size_t g = 0; g < std::min(row.size(), kLanes); ++g) {
                        if (only >= 0 && static_cast<int>(g) != only) continue;
                        double score = dots[g] * inv;
                        if (score > best[g].score) best[g] = Match{score, -1, static_cast<int>(g), at, j};
                    }
                };
                float dots[kLanes];
                // The next place goes along when it is whole too.
                const long q = p + pStep;
                if (WideLanes() && end - p == len && q <= pHi && q + len <= static_cast<long>(x_.size())) {
                    double eq = energy_[static_cast<size_t>(q + len)] - energy_[static_cast<size_t>(q)];
                    if (eq > 0) {
                        float next[kLanes];
                        LaneDotsPair(x_.data() + p, x_.data() + q, lanes, static_cast<size_t>(len), dots, next);
                        take(p, 1.0 / std::sqrt(e), dots);
                        take(q, 1.0 / std::sqrt(eq), next);
                        p = q;
                        continue;
                    }
                }
                LaneDots(x_.data() + p, lanes, static_cast<size_t>(end - p), dots);
                take(p, 1.0 / std::sqrt(e), dots);
            }
        }
    }

    std::vector<float> x_;
    std::vector<double> energy_;
};

int NearestRate(double rate) {
    int j = static_cast<int>(std::lround(std::log(rate / qxmicr::kSamplesPerInch) / std::log(kRateFactor)));
    return std::clamp(j, -kRateSteps, kRateSteps) + kRateSteps;
}

}  // namespace

Reading DecodeE13B(const Signal &s) {
    Reading out;
    if (s.peak <= 0 || s.x.empty()) return out;
    const Templates &tp = GetTemplates();
    const Matcher matcher(Smoothed(s.x));
    const long size = static_cast<long>(s.x.size());
    const float onsetLevel = std::max(4.0f * s.sigma, 0.2f * s.peak);
    const int allRates = 2 * kRateSteps;
    std::vector<double> rawEnergy(s.x.size() + 1, 0.0);
    for (size_t i = 0; i < s.x.size(); ++i) rawEnergy[i + 1] = rawEnergy[i] + static_cast<double>(s.x[i]) * s.x[i];
    // A pitch position holds ink when its energy stands above the noise's
    // and above what a stray tail of a neighbour leaves; faint ink counts
    // only if a glyph matches it well.
    enum class Ink { None, Faint, Clear };
    auto inkIn = [&](long lo, long hi) {
        lo = std::max(0L, lo), hi = std::min(size, hi);
        if (hi <= lo) return Ink::None;
        double e = rawEnergy[static_cast<size_t>(hi)] - rawEnergy[static_cast<size_t>(lo)];
        double n = static_cast<double>(hi - lo);
        double floorLevel = 0.08 * s.peak;
        if (e < 0.1 * n * floorLevel * floorLevel) return Ink::None;
        double ratio = e / (n * s.sigma * s.sigma);
        return ratio >= kInkRatio ? Ink::Clear : ratio >= kFaintRatio ? Ink::Faint : Ink::None;
    };
    // Ink is looked for on a lightly smoothed signal: a head pulse spans
    // several samples, a noise spike one.
    std::vector<float> smooth(s.x.size());
    for (size_t i = 0; i < s.x.size(); ++i) {
        float sum = s.x[i], n = 1;
        if (i > 0) sum += s.x[i - 1], ++n;
        if (i + 1 < s.x.size()) sum += s.x[i + 1], ++n;
        smooth[i] = std::fabs(sum / n);
    }
    auto firstAbove = [&](long from, float level) {
        from = std::max(0L, from);
        while (from < size && smooth[static_cast<size_t>(from)] <= level) ++from;
        return from;
    };
    // Best glyph in [lo, hi]; a reject found at an edge of the window is
    // looked for once more beyond that edge, where the grid may have put it.
    auto search = [&](long lo, long hi, long floorPos, double r, double rate) {
        int jLo = 0, jHi = allRates;
        if (rate > 0) {
            int j = NearestRate(rate);
            jLo = std::max(0, j - 5), jHi = std::min(allRates, j + 5);
        }
        lo = std::max(lo, floorPos);
        Match m = matcher.Search(lo, std::max(lo, hi), jLo, jHi);
        bool good = m.score >= kAccept && m.score - m.second >= kMargin;
        long reach = std::lround(0.03 * r);
        if (!good && m.glyph >= 0 && m.pos <= lo + 1 && lo > floorPos) {
            Match e = matcher.Search(std::max(floorPos, lo - reach), lo, jLo, jHi);
            if (e.score > m.score) m = e;
        } else if (!good && m.glyph >= 0 && m.pos >= hi - 1) {
            Match e = matcher.Search(hi, hi + reach, jLo, jHi);
            if (e.score > m.score) m = e;
        }
        return m;
    };
    auto accepted = [&](const Match &m) { return m.glyph >= 0 && m.score >= kAccept && m.score - m.second >= kMargin; };
    // The first pulse of a glyph rises about two head widths before its
    // edge, one grid unit into the cell.
    const double leadInch = qxmicr::kE13BGridInch - 0.006;

    struct Placed {
        long index;
        long pos;
        char c;
        double rate;
    };
    std::vector<Placed> placed;
    // Local pitch: the last two characters read close together give it
    // directly; else the speed at which the last one matched.
    auto localPitch = [&](double r) {
        double pitch = qxmicr::kCharPitchInch * r;
        for (size_t i = placed.size(); i >= 2; --i) {
            const Placed &b = placed[i - 1];
            if (b.c == kRejectMark) continue;
            for (size_t j = i - 1; j >= 1; --j) {
                const Placed &a = placed[j - 1];
                if (a.c == kRejectMark) continue;
                long dk = b.index - a.index;
                if (dk >= 1 && dk <= 3) {
                    double seen = static_cast<double>(b.pos - a.pos) / static_cast<double>(dk);
                    if (seen > 0.8 * pitch && seen < 1.25 * pitch) return (seen + pitch) / 2;
                }
                break;
            }
            break;
        }
        return pitch;
    };

    double rate = 0;     // samples per inch at the last character read, 0 before
    long index = 0;      // pitch index of the next cell
    long lastEnd = 0;    // end of the last cell's ink
    int rejectsInRow = 0;
    long anchorIndex = -1, anchorPos = 0;  // where the grid hangs
    while (true) {
        const double r = rate > 0 ? rate : qxmicr::kSamplesPerInch;
        const long lastIndex = placed.empty() ? -1 : placed.back().index;
        Match m;
        double gridA = 0, gridB = 0;
        bool onGrid = anchorIndex >= 0;
        if (onGrid) {
            gridB = localPitch(r);
            gridA = static_cast<double>(anchorPos) - gridB * static_cast<double>(anchorIndex);
            const long p = std::lround(gridA + gridB * static_cast<double>(index));
            if (p + std::lround(0.02 * r) >= size) break;
            Ink ink = inkIn(std::max(lastEnd, p + std::lround(kCoreFromInch * r)), p + std::lround(gridB - kCoreEndInch * r));
            if (ink == Ink::None) {
                ++index;
                continue;
            }
            // The grid's error grows with each empty position crossed.
            long spread = std::lround((kJitterInch + 0.006 * static_cast<double>(index - lastIndex - 1)) * r);
            long lo = p - spread, hi = p + spread;
            // Where the ink starts says the same, unless the speed has
            // changed more than the grid knows: then look there as well.
            long onset = firstAbove(std::max(lastEnd, lo), onsetLevel);
            long expected = onset - std::lround(leadInch * r);
            if (onset < size && expected < p + std::lround(0.6 * gridB)) {
                lo = std::min(lo, expected - std::lround(kJitterInch * r));
                hi = std::max(hi, expected + std::lround(kLateInch * r));
            }
            m = search(lo, hi, lastEnd - std::lround(0.02 * r), r, rate);
            if (ink == Ink::Faint && !accepted(m)) {
                ++index;
                continue;
            }
        } else {
            long onset = firstAbove(lastEnd, onsetLevel);
            if (onset >= size) break;
            long expected = onset - std::lround(leadInch * r);
            m = search(expected - std::lround(kEarlyInch * r), expected + std::lround(kLateInch * r),
                       lastEnd - std::lround(0.02 * r), r, rate);
        }
        if (m.glyph < 0) break;
        if (onGrid) index = std::max(lastIndex + 1, std::lround((static_cast<double>(m.pos) - gridA) / gridB));
        if (accepted(m)) {
            double matchRate = tp.rates[static_cast<size_t>(m.rate)];
            placed.push_back({index, m.pos, tp.chars[static_cast<size_t>(m.glyph)], matchRate});
            rejectsInRow = 0;
            anchorIndex = index, anchorPos = m.pos;
            // The speed changes along the cheque: follow the last match.
            rate = matchRate;
            lastEnd = m.pos + std::lround((tp.inkEnd[static_cast<size_t>(m.glyph)] + 0.009) * matchRate);
        } else {
            long at = onGrid ? std::lround(gridA + gridB * static_cast<double>(index)) : m.pos;
            placed.push_back({index, at, kRejectMark, r});
            // Without a grid, or after two rejects in a row (the grid may
            // have slipped), hang it on this cell.
            if (!onGrid || ++rejectsInRow >= 2) anchorIndex = index, anchorPos = at;
            lastEnd = at + std::lround(0.8 * qxmicr::kCharPitchInch * r);
        }
        ++index;
    }

    // Faint characters before the first one found: the onset that started
    // the grid passes over them.
    auto first = std::find_if(placed.begin(), placed.end(), [](const Placed &pl) { return pl.c != kRejectMark; });
    if (first != placed.end()) {
        Placed anchor = *first;
        double pitch = qxmicr::kCharPitchInch * anchor.rate;
        std::vector<Placed> before;
        long limit = placed.front().index;
        for (long k = anchor.index - 1, pos = anchor.pos; k >= 0 && k > anchor.index - 4; --k) {
            pos -= std::lround(pitch);
            if (k >= limit || pos < 0) break;
            Ink ink = inkIn(pos + std::lround(kCoreFromInch * anchor.rate), pos + std::lround(pitch - kCoreEndInch * anchor.rate));
            if (ink == Ink::None) continue;
            long spread = std::lround(kJitterInch * anchor.rate);
            Match m = search(pos - spread, pos + spread, 0, anchor.rate, anchor.rate);
            if (m.glyph < 0 || (ink == Ink::Faint && !accepted(m))) continue;
            before.push_back({k, m.pos, accepted(m) ? tp.chars[static_cast<size_t>(m.glyph)] : kRejectMark, anchor.rate});
            if (accepted(m)) pos = m.pos;
        }
        placed.insert(placed.begin(), before.rbegin(), before.rend());
    }

    long prev = -1;
    for (const Placed &pl : placed) {
        Cell cell;
        cell.c = pl.c;
        cell.blanksBefore = prev < 0 ? 0 : static_cast<int>(pl.index - prev - 1);
        pl.c == kRejectMark ? ++out.rejects : ++out.read;
        out.cells.push_back(cell);
        prev = pl.index;
    }
    return out;
}

}  // namespace inksig
