#include "StripexScan.h"

#include "StripexBounds.h"
#include "StripexDecoders.h"
#include "imagelayer/DvkImageLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace stripex {

bool scanLinesFirst = true;
bool scanAcross = true;
bool scanSlanted = true;
bool scanBands = true;
bool splitLightRuns = true;
bool slantedPhases = true;
bool stepRuns = true;
bool quickRows = true;

namespace {

using bounds::MAX_READINGS;
using bounds::SCAN_PASSES;
using bounds::SLANT_PHASES;
using bounds::SLANT_DEGREES;
constexpr int PREFETCH_ROWS = 3;
// Rows are looked at in blocks; a block with no step of ACTIVE_STEP
// levels between pixels two apart holds no bar edge.
constexpr int BLOCK = 32;
constexpr int STEP = bounds::ACTIVE_STEP;
// Bars and spaces against the local mean (tolerances in StripexBounds.h).
using bounds::HYSTERESIS;
using bounds::HYSTERESIS_16_LEVELS;
using bounds::HYSTERESIS_FLOOR;
using bounds::HYSTERESIS_SHARE;
using bounds::MEAN_RADIUS_MM;
using bounds::ROW_BAND_MM;
// A quiet zone: a space of at least this many modules as the start
// pattern measures them (wider than any element inside a symbol, narrower
// than the ten modules a quiet zone has).
constexpr double QUIET_MODULES = 5.5;
using bounds::SPACE_PROMINENCE_BANDS;
using bounds::SPACE_PROMINENCE_SHARE;
using bounds::STEP_EDGE_FLOOR;
using bounds::STEP_EDGE_SHARE;
using bounds::I25_MIN_DIGITS;
using bounds::I25_STRAY;
using bounds::I25_CUT_BAR_MODULES;
using bounds::I25_LONG_BAR_MODULES;
using bounds::VOTE_ROWS;

// The coarse gate for the localisation: light-to-dark steps of 32 levels
// across two pixels (paper noise stays below it), at least the
// localisation's fewest edges of a group, each within GATE_GAP_MM of the
// last (15 modules of the widest 0.6 mm module plus slack).  Text and
// print pass the gate too: it saves the page's plain rows, never a
// symbol's.
constexpr int GATE_STEP = 32;
using bounds::GATE_NOISE_STEPS;
constexpr int GATE_EDGES = 9;
constexpr double GATE_GAP_MM = 10.0;
// A place to localise reaches this far beyond its cluster's outer steps:
// a symbol skewed 6 degrees moves 1.5 mm over the place's rows.
constexpr double PLACE_MARGIN_MM = 3.0;

// Edges are handed to the decoders in eighths of a pixel: they use only
// widths and their ratios (Code 39 its module in millimetres, given the
// resolution in the same unit).
constexpr int SUB = 8;

struct Run {
    int32_t start, len;
    bool dark;
    bool open;  // reaches the end of the looked-at part: taken as a quiet zone
};

// A symbol read on one row, in page columns.
struct RowReading {
    std::string text;
    bool reversed = false;
    double module = 0;
    int32_t x0 = 0, x1 = 0;  // first and last column of its bars
    int32_t left0 = 0, left1 = 0;  // its leftmost bar
    int32_t right1 = 0;            // where its rightmost bar ends
};

class Scanner {
public:
    // `across`: the page's columns are scanned as its rows would be (row y
    // of the scan is column y of the page, read from its first stored row).
    // `climb`, when given: the rows each column climbs (at least the scan
    // row's length of them), taken the other way when `falling`.
    Scanner(const ConstDibView &view, int type, bool across, const std::vector<int32_t> *climb = nullptr,
            bool falling = false)
        : v_(view), type_(type), across_(across), W_(across ? view.height : view.width),
          H_(across ? view.width : view.height)
    {
        if (climb) {
            shift_.assign(climb->begin(), climb->begin() + W_);
            if (falling)
                for (int32_t &s : shift_)
                    s = -s;
        }
        const double perMm = view.yPelsPerMeter / 1000.0;
        // The smallest bar height the localisation keeps (4 mm) always holds
        // a scan row and its confirming row.
        const int minHeight = std::max(8, int(4 * perMm));
        confirm_ = std::max(2, minHeight / 8);
        stride_ = std::max(4, minHeight - confirm_ - 1);
        radius_ = std::max(3, int(MEAN_RADIUS_MM * perMm + 0.5));
        // An odd number of neighbouring rows; 1- and 4-bit pages keep their
        // few levels (the bands are set for them).
        if (view.bitsPerPixel >= 8 && scanBands)
            band_ = 2 * int(ROW_BAND_MM * perMm / 2) + 1;
        // Left uninitialised: every use writes before it reads.
        const size_t columns = size_t(W_) + 2;
        work_.reset(new int32_t[4 * columns]);
        prefix_ = work_.get();
        relative_ = prefix_ + columns;
        edges_ = relative_ + columns;
        changes_ = edges_ + columns;
        if (view.bitsPerPixel != 8 || across || !shift_.empty() || band_ > 1)
            levels_.reset(new uint8_t[3 * columns]);
        if (band_ > 1)
            sums_.reset(new uint16_t[columns]);
        rows_[0] = levels_.get();
        rows_[1] = rows_[0] ? rows_[0] + columns : nullptr;
        rows_[2] = rows_[0] ? rows_[1] + columns : nullptr;
    }

    // `phase` of `phases`: the rows that far on into a stride from the first pass's.
    // `within`, when given: only the parts of the page these places cover
    // (in this scan's coordinates) are read.
    std::vector<ScanReading> run(std::vector<BarPlace> *places, int phase = 0, int phases = 1,
                                 const std::vector<BarPlace> *within = nullptr)
    {
        if (places)
            places->clear();
        if (type_ < BAR_TYPE_I2OF5 || type_ > BAR_TYPE_GS1_128 || W_ < BLOCK + 2) {
            wholePage(places);
            return {};
        }
        std::vector<std::pair<int32_t, int32_t>> segments;
        std::vector<Run> runs, reversed;
        const int32_t first = stride_ / 2 + stride_ * phase / phases;
        for (int32_t ahead = first; ahead < std::min(H_, first + PREFETCH_ROWS * stride_); ahead += stride_)
            prefetch(ahead);
        for (int32_t y = first; y < H_ && found_.size() < MAX_READINGS; y += stride_) {
            if (y + PREFETCH_ROWS * stride_ < H_)
                prefetch(y + PREFETCH_ROWS * stride_);
            if (within && !blocksWithin(*within, y))
                continue;
            // Within places, only the columns their blocks' segments reach
            // (a block of margin, the local mean's radius, the edge search).
            const int32_t reach = BLOCK + radius_ + 4;
            const uint8_t *g = within ? row(y, 0, firstMarked_ * BLOCK - reach, (lastMarked_ + 1) * BLOCK + 2 + reach)
                                      : row(y, 0);
            if (places)
                barLike(g, y, *places);
            activeSegments(g, y, segments, within != nullptr);
            for (const auto &[sx, ex] : segments) {
                // A part that reads nothing is read again the other ways
                // (ways()).  Only then: a dip of print or noise beside a
                // symbol that reads whole would spoil it.
                const size_t before = found_.size();
                for (int way = 0; way < ways() && found_.size() == before; ++way) {
                    if (!runsBy(way, g, sx, ex, runs))
                        continue;
                    mirror(runs, reversed);
                    for (int d = 0; d < 2 && found_.size() < MAX_READINGS; ++d)
                        readSpans(runs, d ? reversed : runs, d == 1, g, y, [&](const RowReading &r) {
                            confirmAndKeep(y, r);
                            return found_.size() >= MAX_READINGS;
                        });
                }
                splitLight_ = false;
            }
        }
        // Rows past the last scan row the loop reached (it stops at ten
        // readings) were not looked at: left to the localisation.
        if (found_.size() >= MAX_READINGS)
            wholePage(places);
        // A slanted pass's areas as the straight rows they cross.
        if (!shift_.empty())
            for (ScanReading &f : found_) {
                BarRegion &g = f.region;
                const int32_t a = shift_[size_t(g.x)], b = shift_[size_t(g.x + g.width - 1)];
                const int32_t y0 = std::max(0, g.y + std::min(a, b)),
                              y1 = std::min(H_ - 1, g.y + g.height - 1 + std::max(a, b));
                g.y = y0;
                g.height = std::min(BAR_MAX_HEIGHT, y1 - y0 + 1);
            }
        std::stable_sort(found_.begin(), found_.end(),
                         [](const ScanReading &a, const ScanReading &b) { return a.region.y > b.region.y; });
        return std::move(found_);
    }

private:
    void wholePage(std::vector<BarPlace> *places) const
    {
        if (places)
            *places = {BarPlace{0, W_ - 1, 0, H_ - 1, 0}};
    }

    // Clusters of at least GATE_EDGES light-to-dark steps on scan row y
    // (levels g), each step close to the last, as places to localise: the
    // cluster's columns and a gap's margin either side, over the rows two
    // strides either side and the two the edge filter reads around them (a
    // skewed symbol's end bars are crossed by a row that sees only a few of
    // its edges, and still belong to it).
    void barLike(const uint8_t *g, int32_t y, std::vector<BarPlace> &places) const
    {
        const int32_t gap = std::max<int32_t>(8, int32_t(GATE_GAP_MM * v_.xPelsPerMeter / 1000.0));
        // On a noisy page steps of GATE_STEP come by chance: the step asked
        // for grows with the row's noise (gateStep()).
        const int step = gateStep(g);
        const int32_t margin = int32_t(PLACE_MARGIN_MM * v_.xPelsPerMeter / 1000.0 + 0.5);
        const int32_t y0 = std::max(0, y - 2 * stride_ - 2), y1 = std::min(H_ - 1, y + 2 * stride_ + 2);
        int count = 0;
        int32_t first = 0, last = -gap - 1;
        auto close = [&] {
            if (count >= GATE_EDGES)
                places.push_back({std::max(0, first - margin), std::min(W_ - 1, last + 2 + margin), y0, y1, count});
        };
        auto fall = [&](int32_t x) {
            if (x - last > gap) {
                close();
                count = 0;
                first = x;
            }
            if (x - last > 1)  // one step, not its neighbouring pixel again
                ++count;
            last = x;
        };
        int32_t x = 0;
#ifdef __SSE2__
        // Falls are few: sixteen pixels at a time, visiting only those that fall.
        if (quickRows && step <= 255) {
            const __m128i below = _mm_set1_epi8(char(step - 1));
            for (; x + 17 < W_; x += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x + 2));
                const __m128i d = _mm_subs_epu8(_mm_subs_epu8(a, b), below);
                for (uint32_t m = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128()))) & 0xFFFF; m;
                     m &= m - 1)
                    fall(x + __builtin_ctz(m));
            }
        }
#endif
        for (; x + 2 < W_; ++x)
            if (int(g[x]) - int(g[x + 2]) >= step)
                fall(x);
        close();
    }

    // The light-to-dark step barLike() asks for on a row: GATE_STEP, more
    // on a noisy row (the median step between neighbours, which edges,
    // fewer than half the pixels, leave alone).  Most rows are quiet: their
    // median is settled by counting the steps that leave GATE_STEP alone,
    // without the histogram.
    int gateStep(const uint8_t *g) const
    {
        constexpr int QUIET = GATE_STEP / GATE_NOISE_STEPS;  // a median this large or less leaves GATE_STEP
        const int32_t half = (W_ - 1) / 2;
#ifdef __SSE2__
        if (quickRows) {
            // Counted in byte lanes (each takes at most 255 before it is added up).
            const __m128i quiet = _mm_set1_epi8(char(QUIET)), zero = _mm_setzero_si128();
            int32_t small = 0, x = 0;
            while (x + 16 < W_) {
                __m128i lanes = zero;
                for (int i = 0; i < 255 && x + 16 < W_; ++i, x += 16) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x + 1));
                    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
                    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_subs_epu8(d, quiet), zero));
                }
                const __m128i sums = _mm_sad_epu8(lanes, zero);
                small += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
            }
            for (; x + 1 < W_; ++x)
                small += std::abs(int(g[x + 1]) - int(g[x])) <= QUIET;
            if (small >= half)
                return GATE_STEP;
        }
#endif
        int hist[256] = {};
        for (int32_t x = 0; x + 1 < W_; ++x)
            ++hist[std::abs(int(g[x + 1]) - int(g[x]))];
        int median = 0;
        for (int seen = 0; median < 255 && (seen += hist[median]) < half;)
            ++median;
        return std::max(GATE_STEP, GATE_NOISE_STEPS * median);
    }

    // Marks the blocks of scan row y that lie in one of the places (a
    // slanted row meets a place's rows only over part of its columns);
    // false when none does.
    bool blocksWithin(const std::vector<BarPlace> &places, int32_t y)
    {
        const int32_t blocks = (W_ - 2) / BLOCK;
        marked_.assign(size_t(blocks) + 1, 0);
        firstMarked_ = blocks, lastMarked_ = -1;
        bool any = false;
        for (const BarPlace &p : places) {
            int32_t x0 = std::max(0, p.x0), x1 = std::min(W_ - 1, p.x1);
            if (shift_.empty()) {
                if (y < p.y0 || y > p.y1)
                    continue;
            } else {
                // The columns where the row passes through rows y0 .. y1 (its
                // climb only rises or only falls); most places lie wholly
                // above or below the rows it passes.
                const bool rising = shift_.back() >= 0;
                const int32_t low = y + (rising ? 0 : shift_.back()), high = y + (rising ? shift_.back() : 0);
                if (p.y1 < low || p.y0 > high)
                    continue;
                const auto in = [&](int32_t lo, int32_t hi) {  // columns whose shift lies in lo .. hi
                    const auto b = shift_.begin();
                    if (rising)
                        return std::pair<int32_t, int32_t>(int32_t(std::lower_bound(b, shift_.end(), lo) - b),
                                                           int32_t(std::upper_bound(b, shift_.end(), hi) - b) - 1);
                    return std::pair<int32_t, int32_t>(
                        int32_t(std::lower_bound(b, shift_.end(), hi, std::greater<int32_t>()) - b),
                        int32_t(std::upper_bound(b, shift_.end(), lo, std::greater<int32_t>()) - b) - 1);
                };
                const auto [a, z] = in(p.y0 - y, p.y1 - y);
                x0 = std::max(x0, a), x1 = std::min(x1, z);
            }
            if (x0 > x1)
                continue;
            for (int32_t b = x0 / BLOCK; b <= std::min(blocks - 1, x1 / BLOCK); ++b) {
                marked_[size_t(b)] = 1;
                firstMarked_ = std::min(firstMarked_, b);
                lastMarked_ = std::max(lastMarked_, b);
            }
            any = true;
        }
        return any;
    }

    // The scan rows lie far apart in a page that is seldom in the cache:
    // their lines are asked for a few rows ahead, all at once.
    void prefetch(int32_t y, int32_t x0 = 0, int32_t x1 = -1) const
    {
        if (across_ || !shift_.empty())
            return;  // a column or a slanted row spans many stored rows: nothing to gain
        const char *src = reinterpret_cast<const char *>(v_.data + size_t(y) * size_t(v_.stride));
        const size_t from = size_t(x0) * size_t(v_.bitsPerPixel) / 8;
        const size_t to = (size_t(x1 < 0 ? W_ : x1) * size_t(v_.bitsPerPixel) + 7) / 8;
        for (size_t i = from; i < to; i += 64)
            __builtin_prefetch(src + i);
    }

    // Scan row y as the mean of the band of rows around it (held at the
    // page's edge): noise and print over the bars shift a single row's
    // edges, while the bars run on unchanged along the band.
    // Only columns x0 .. x1 - 1 are looked at (x1 -1: to the end); a caller
    // reads no others.
    const uint8_t *row(int32_t y, int slot, int32_t x0 = 0, int32_t x1 = -1)
    {
        x0 = std::max(0, x0);
        x1 = x1 < 0 ? W_ : std::min(W_, x1);
        if (band_ == 1)
            return singleRow(y, slot, x0, x1);
        const int32_t n = std::min<int32_t>(band_, H_), first = std::clamp(y - n / 2, int32_t(0), H_ - n);
        if (quickRows && v_.bitsPerPixel == 8)
            return across_ || !shift_.empty() ? gatheredBand(first, n, slot, x0, x1) : stackedBand(first, n, slot, x0, x1);
        uint16_t *sum = sums_.get();
        const uint8_t *r = singleRow(first, 2, x0, x1);
        for (int32_t x = x0; x < x1; ++x)
            sum[x] = r[x];
        for (int32_t k = 1; k < n; ++k) {
            r = singleRow(first + k, 2, x0, x1);
            for (int32_t x = x0; x < x1; ++x)
                sum[x] = uint16_t(sum[x] + r[x]);
        }
        const BandMean mean(n);
        uint8_t *out = rows_[slot];
        for (int32_t x = x0; x < x1; ++x)
            out[x] = mean(sum[x]);
        return out;
    }

    // The mean of n levels from their sum, as a multiply and a shift
    // (exact within a level).
    struct BandMean {
        explicit BandMean(int32_t n) : reciprocal((65536u + uint32_t(n) - 1) / uint32_t(n)), half(uint32_t(n / 2)) {}
        uint8_t operator()(uint32_t sum) const { return uint8_t(std::min<uint32_t>(255, ((sum + half) * reciprocal) >> 16)); }
        uint32_t reciprocal, half;
    };

    // row() for a stored row of an 8-bit page: the band's rows summed and
    // divided sixteen pixels at a time, in 16 bits (a sum and the
    // reciprocal fit while n is at most 256; the mean's high half is the
    // multiply's).
    const uint8_t *stackedBand(int32_t first, int32_t n, int slot, int32_t x0, int32_t x1) const
    {
        const BandMean mean(n);
        const size_t stride = size_t(v_.stride);
        const uint8_t *top = v_.data + size_t(first) * stride;
        uint8_t *out = rows_[slot];
        int32_t x = x0;
#ifdef __SSE2__
        if (n >= 2 && n <= 256) {
            const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(short(mean.half)),
                          reciprocal = _mm_set1_epi16(short(uint16_t(mean.reciprocal)));
            for (; x + 16 <= x1; x += 16) {
                __m128i lo = half, hi = half;
                const uint8_t *p = top + x;
                for (int32_t k = 0; k < n; ++k, p += stride) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
                }
                lo = _mm_mulhi_epu16(lo, reciprocal);
                hi = _mm_mulhi_epu16(hi, reciprocal);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(lo, hi));
            }
        }
#endif
        for (; x < x1; ++x) {
            uint32_t sum = 0;
            for (int32_t k = 0; k < n; ++k)
                sum += top[size_t(k) * stride + size_t(x)];
            out[x] = mean(sum);
        }
        return out;
    }

    // row() for a column or a slanted row of an 8-bit page, the band's n
    // levels of each pixel summed at once: a column's pixels lie a stored
    // row apart, and each is fetched with its neighbours in the band.
    const uint8_t *gatheredBand(int32_t first, int32_t n, int slot, int32_t x0, int32_t x1) const
    {
        const BandMean mean(n);
        const uint8_t *bits = v_.data;
        const size_t stride = size_t(v_.stride);
        uint8_t *out = rows_[slot];
        if (shift_.empty()) {
            int32_t x = x0;
#ifdef __SSE2__
            // Eight stored rows at a time: each row's band read as eight
            // bytes (inside the row while they start eight before its
            // stride's end), the band's kept and added up two rows a sum.
            if (n >= 2 && n <= 8 && size_t(first) + 8 <= stride) {
                const uint64_t band = n == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
                const __m128i kept = _mm_set1_epi64x(int64_t(band)), zero = _mm_setzero_si128(),
                              half = _mm_set1_epi16(short(mean.half)),
                              reciprocal = _mm_set1_epi16(short(uint16_t(mean.reciprocal)));
                auto two = [&](int32_t r) {  // rows r and r + 1's sums, in the low words of two halves
                    const uint8_t *p = bits + size_t(r) * stride + size_t(first);
                    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
                    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + stride));
                    return _mm_sad_epu8(_mm_and_si128(_mm_unpacklo_epi64(a, b), kept), zero);
                };
                for (; x + 8 <= x1; x += 8) {
                    const __m128i sums = _mm_packs_epi32(_mm_packs_epi32(two(x), two(x + 2)),
                                                         _mm_packs_epi32(two(x + 4), two(x + 6)));
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x),
                                     _mm_packus_epi16(_mm_mulhi_epu16(_mm_add_epi16(sums, half), reciprocal), zero));
                }
            }
#endif
            for (; x < x1; ++x) {
                const uint8_t *p = bits + size_t(x) * stride + size_t(first);
                uint32_t sum = 0;
                for (int32_t k = 0; k < n; ++k)
                    sum += p[k];
                out[x] = mean(sum);
            }
            return out;
        }
        // Along a slanted row: the band's pixels a stored row apart, or
        // side by side when it crosses the page's columns; clamped only
        // where the band leaves the page.
        const size_t along = across_ ? 1 : stride;
        auto pixel = [&](int32_t x) {
            const int32_t at = first + shift_[size_t(x)];
            uint32_t sum = 0;
            if (at >= 0 && at + n <= H_) {
                const uint8_t *p = across_ ? bits + size_t(x) * stride + size_t(at) : bits + size_t(at) * stride + size_t(x);
                for (int32_t k = 0; k < n; ++k, p += along)
                    sum += *p;
            } else {
                for (int32_t k = 0; k < n; ++k) {
                    const size_t c = size_t(std::clamp(at + k, int32_t(0), H_ - 1));
                    sum += across_ ? bits[size_t(x) * stride + c] : bits[c * stride + size_t(x)];
                }
            }
            out[x] = mean(sum);
        };
        int32_t x = x0;
#ifdef __SSE2__
        // A slanted row climbs less than a row a column: sixteen of its
        // pixels pass through two or three straight bands, each summed
        // sixteen pixels wide (as stackedBand()) and kept where the row's
        // climb puts it.  Sixteen pixels whose band leaves the page go one
        // by one.
        if (!across_ && n >= 2 && n <= 256) {
            const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(short(mean.half)),
                          reciprocal = _mm_set1_epi16(short(uint16_t(mean.reciprocal)));
            for (; x + 16 <= x1; x += 16) {
                const int32_t *climb = shift_.data() + x;
                const int32_t low = std::min(climb[0], climb[15]), high = std::max(climb[0], climb[15]);
                if (first + low < 0 || first + high + n > H_) {
                    for (int32_t i = 0; i < 16; ++i)
                        pixel(x + i);
                    continue;
                }
                __m128i c[4];
                for (int i = 0; i < 4; ++i)
                    c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(climb + 4 * i));
                __m128i keptLo = zero, keptHi = zero;
                for (int32_t t = low; t <= high; ++t) {
                    __m128i lo = half, hi = half;
                    const uint8_t *p = bits + size_t(first + t) * stride + size_t(x);
                    for (int32_t k = 0; k < n; ++k, p += stride) {
                        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
                    }
                    const __m128i here = _mm_set1_epi32(t);
                    keptLo = _mm_or_si128(keptLo, _mm_and_si128(lo, _mm_packs_epi32(_mm_cmpeq_epi32(c[0], here),
                                                                                    _mm_cmpeq_epi32(c[1], here))));
                    keptHi = _mm_or_si128(keptHi, _mm_and_si128(hi, _mm_packs_epi32(_mm_cmpeq_epi32(c[2], here),
                                                                                    _mm_cmpeq_epi32(c[3], here))));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                                 _mm_packus_epi16(_mm_mulhi_epu16(keptLo, reciprocal), _mm_mulhi_epu16(keptHi, reciprocal)));
            }
        }
#endif
        for (; x < x1; ++x)
            pixel(x);
        return out;
    }

    // Levels 0 .. 255 of one stored row; 8-bit rows are used in place.
    const uint8_t *singleRow(int32_t y, int slot, int32_t x0, int32_t x1)
    {
        if (!shift_.empty())
            return slanted(y, rows_[slot], x0, x1);
        if (across_)
            return column(y, rows_[slot], x0, x1);
        const uint8_t *src = v_.data + size_t(y) * size_t(v_.stride);
        if (v_.bitsPerPixel == 8)
            return src;
        uint8_t *out = rows_[slot];
        switch (v_.bitsPerPixel) {
        case 1:
            for (int32_t x = x0; x < x1; ++x)
                out[x] = IMGReadLevel(src, 1, x) ? 255 : 0;
            break;
        case 4:
            for (int32_t x = x0; x < x1; ++x)
                out[x] = uint8_t(IMGReadLevel(src, 4, x) * 17);
            break;
        default: {
            const int bytes = v_.bitsPerPixel / 8;
            for (int32_t x = x0; x < x1; ++x) {
                const uint8_t *p = src + size_t(x) * size_t(bytes);
                out[x] = uint8_t((p[0] + p[1] + p[2]) / 3);
            }
        }
        }
        return out;
    }

    // Level 0 .. 255 of the page's pixel in stored row y, column x.
    uint8_t level(int32_t x, int32_t y) const
    {
        const uint8_t *src = v_.data + size_t(y) * size_t(v_.stride);
        switch (v_.bitsPerPixel) {
        case 8: return src[x];
        case 1: return IMGReadLevel(src, 1, x) ? 255 : 0;
        case 4: return uint8_t(IMGReadLevel(src, 4, x) * 17);
        default: {
            const uint8_t *p = src + size_t(x) * size_t(v_.bitsPerPixel / 8);
            return uint8_t((p[0] + p[1] + p[2]) / 3);
        }
        }
    }

    // Scan row y climbing along the slope, held at the page's edge.
    const uint8_t *slanted(int32_t y, uint8_t *out, int32_t x0, int32_t x1) const
    {
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t at = std::clamp(y + shift_[size_t(x)], int32_t(0), H_ - 1);
            out[x] = across_ ? level(at, x) : level(x, at);
        }
        return out;
    }

    // Levels 0 .. 255 of page column x, first stored row first.
    const uint8_t *column(int32_t x, uint8_t *out, int32_t y0, int32_t y1) const
    {
        const size_t stride = size_t(v_.stride);
        const uint8_t *src = v_.data + size_t(y0) * stride;
        switch (v_.bitsPerPixel) {
        case 8:
            for (int32_t y = y0; y < y1; ++y, src += stride)
                out[y] = src[x];
            break;
        case 1:
            for (int32_t y = y0; y < y1; ++y, src += stride)
                out[y] = IMGReadLevel(src, 1, x) ? 255 : 0;
            break;
        case 4:
            for (int32_t y = y0; y < y1; ++y, src += stride)
                out[y] = uint8_t(IMGReadLevel(src, 4, x) * 17);
            break;
        default: {
            const size_t at = size_t(x) * size_t(v_.bitsPerPixel / 8);
            for (int32_t y = y0; y < y1; ++y, src += stride)
                out[y] = uint8_t((src[at] + src[at + 1] + src[at + 2]) / 3);
        }
        }
        return out;
    }

    // Whether pixels x .. x + BLOCK - 1 take a strong step (two of them:
    // one is noise) to the pixels two to their right.
    static bool active(const uint8_t *g, int32_t x)
    {
#ifdef __SSE2__
        const __m128i below = _mm_set1_epi8(char(STEP - 1));
        uint32_t strong = 0;
        for (int h = 0; h < BLOCK; h += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x + h));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x + h + 2));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            const int weak = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, below), _mm_setzero_si128()));
            strong |= uint32_t(~weak & 0xFFFF) << h;
        }
        return (strong & (strong - 1)) != 0;
#else
        int count = 0;
        for (int i = 0; i < BLOCK; ++i)
            count += std::abs(g[x + i + 2] - g[x + i]) >= STEP;
        return count >= 2;
#endif
    }

    // Parts of row y with bar edges, a block of margin on each side (light
    // there is taken as a quiet zone).  A symbol spans two blocks at least;
    // parts inside symbols already kept are left out.
    // With `within`, only the blocks blocksWithin() marked are looked at.
    void activeSegments(const uint8_t *g, int32_t y, std::vector<std::pair<int32_t, int32_t>> &out, bool within) const
    {
        out.clear();
        const int32_t blocks = (W_ - 2) / BLOCK;
        int32_t first = -1;
        for (int32_t b = 0; b <= blocks; ++b) {
            const bool on = b < blocks && (!within || marked_[size_t(b)]) && active(g, b * BLOCK);
            if (on && first < 0)
                first = b;
            if (on || first < 0)
                continue;
            const int32_t x0 = first * BLOCK, x1 = b * BLOCK - 1;
            const bool wide = b - first >= 2;
            first = -1;
            if (!wide || knownPart(y, x0, x1))
                continue;
            const int32_t sx = std::max(0, x0 - BLOCK), ex = std::min(W_, x1 + 1 + BLOCK);
            if (!out.empty() && sx <= out.back().second)
                out.back().second = ex;
            else
                out.emplace_back(sx, ex);
        }
    }

    // The darkest and lightest levels of columns sx .. ex - 1; false for a
    // plain part (its range within two hysteresis bands).
    bool levelsOf(const uint8_t *g, int32_t sx, int32_t ex, int &lo, int &hi) const
    {
        lo = 255, hi = 0;
        for (int32_t x = sx; x < ex; ++x) {
            lo = std::min<int>(lo, g[x]);
            hi = std::max<int>(hi, g[x]);
        }
        return hi - lo >= 2 * (v_.bitsPerPixel == 4 ? HYSTERESIS_16_LEVELS : HYSTERESIS);
    }

    // The ways a part's runs are found, tried in turn until one reads: bars
    // darker than the local mean, then with the dips of blurred narrow bars
    // split out of light runs, then (Code 128) between the row's steepest
    // steps.
    int ways() const
    {
        const bool code128 = type_ == BAR_TYPE_CODE128 || type_ == BAR_TYPE_GS1_128;
        return 1 + int(splitLightRuns) + int(stepRuns && code128);
    }
    // False when the way gives nothing new (a plain part, no dip split).
    bool runsBy(int way, const uint8_t *g, int32_t sx, int32_t ex, std::vector<Run> &runs)
    {
        splitLight_ = splitLightRuns && way == 1;
        if (way == 1 + int(splitLightRuns))
            return stepRunsOf(g, sx, ex, runs);
        return runsOf(g, sx, ex, runs) && (!splitLight_ || lightSplits_ > 0);
    }

    // Runs of columns sx .. ex - 1 between the steepest points of the row's
    // falls and rises.  Under heavy blur a narrow element between two wide
    // ones keeps no level of its own (the local mean passes over it), but
    // its edges still steepen the row: a narrow space between two bars is
    // a weak rise between two falls.  An edge is a peak of the step
    // between the pixels either side (StripexBounds.h: a share of the
    // part's steepest); of two peaks the same way in a row the steeper
    // stays.
    bool stepRunsOf(const uint8_t *g, int32_t sx, int32_t ex, std::vector<Run> &runs)
    {
        runs.clear();
        int lo, hi;
        if (!levelsOf(g, sx, ex, lo, hi) || ex - sx < 8)
            return false;
        auto step = [&](int32_t x) { return int(g[x + 1]) - int(g[x - 1]); };
        const int32_t a = std::max(sx, int32_t(1)) + 1, b = std::min(ex, W_ - 1) - 2;
        int steepest = 0;
        for (int32_t x = a - 1; x <= b + 1; ++x)
            steepest = std::max(steepest, std::abs(step(x)));
        const int floor = std::max(STEP_EDGE_FLOOR, steepest / STEP_EDGE_SHARE);
        // Edges as (column of the first pixel of the new class, falling).
        edgeAt_.clear();
        for (int32_t x = a; x <= b; ++x) {
            const int d = step(x), before = step(x - 1), after = step(x + 1);
            const bool fall = d <= -floor && d <= before && d < after;
            const bool rise = d >= floor && d >= before && d > after;
            if (!fall && !rise)
                continue;
            if (!edgeAt_.empty() && edgeAt_.back().second == fall) {
                if (std::abs(d) > std::abs(step(edgeAt_.back().first - 1)))
                    edgeAt_.back().first = x + 1;
                continue;
            }
            edgeAt_.emplace_back(x + 1, fall);
        }
        if (edgeAt_.empty())
            return false;
        int32_t start = sx;
        bool dark = !edgeAt_.front().second;
        for (const auto &[x, fall] : edgeAt_) {
            runs.push_back(Run{start, x - start, dark, start == sx});
            start = x;
            dark = fall;
        }
        runs.push_back(Run{start, ex - start, dark, true});
        return true;
    }

    // Runs of columns sx .. ex - 1, bars darker than the local mean; false
    // for a plain part.
    bool runsOf(const uint8_t *g, int32_t sx, int32_t ex, std::vector<Run> &runs)
    {
        runs.clear();
        lightSplits_ = 0;
        int lo, hi;
        if (!levelsOf(g, sx, ex, lo, hi))
            return false;
        const int most = v_.bitsPerPixel == 4 ? HYSTERESIS_16_LEVELS : HYSTERESIS;
        const int hysteresis = std::clamp((hi - lo) / HYSTERESIS_SHARE, HYSTERESIS_FLOOR, most);
        const int32_t a0 = std::max(0, sx - radius_), b0 = std::min(W_, ex + radius_);
        int32_t *p = prefix_;
        p[0] = 0;
        for (int32_t x = a0; x < b0; ++x)
            p[x - a0 + 1] = p[x - a0] + g[x];
        // Each pixel against the mean of the window around it, scaled to a
        // full window: a plain loop the compiler vectorises, the few columns
        // whose window meets the image's edge apart.
        const int32_t full = 2 * radius_ + 1;
        int32_t *rel = relative_ - sx;
        const int32_t m0 = std::min(ex, std::max(sx, a0 + radius_));
        const int32_t m1 = std::max(m0, std::min(ex, b0 - radius_ - 1));
        auto clamped = [&](int32_t x) {
            const int32_t a = std::max(a0, x - radius_), b = std::min(b0, x + radius_ + 1);
            const int32_t n = b - a, sum = p[b - a0] - p[a - a0];
            rel[x] = (int32_t(g[x]) * n - sum) * full / n;
        };
        for (int32_t x = sx; x < m0; ++x)
            clamped(x);
        const int32_t *ahead = p + radius_ + 1 - a0, *behind = p - radius_ - a0;
        for (int32_t x = m0; x < m1; ++x)
            rel[x] = int32_t(g[x]) * full - (ahead[x] - behind[x]);
        for (int32_t x = m1; x < ex; ++x)
            clamped(x);
        const int32_t band = hysteresis * full;
        // Where the class changes, found without a branch a pixel: edges
        // come at random and each would be mispredicted.
        const bool firstDark = g[sx] * 2 < lo + hi;
        int32_t dark = firstDark, changes = 0, from = sx;
#ifdef __SSE2__
        if (quickRows)
            from = classChanges(rel, sx, ex, band, dark, changes);
#endif
        for (int32_t x = from; x < ex; ++x) {
            const int32_t c = rel[x];
            const int32_t flip = (dark & int32_t(c > band)) | ((dark ^ 1) & int32_t(c < -band));
            changes_[changes] = x;
            changes += flip;
            dark ^= flip;
        }
        const int prominence = std::max(SPACE_PROMINENCE_BANDS * hysteresis, (hi - lo) / SPACE_PROMINENCE_SHARE);
        bool inBar = firstDark;
        int32_t start = sx;
        for (int32_t i = 0; i < changes; ++i) {
            const int32_t x = changes_[i];
            const Run run{start, x - start, inBar, start == sx};
            if (splittable(run))
                pushRun(runs, g, lo + hi, run, prominence, start == sx, false);
            else
                runs.push_back(run);
            start = x;
            inBar = !inBar;
        }
        pushRun(runs, g, lo + hi, Run{start, ex - start, inBar, true}, prominence, start == sx, true);
        return true;
    }

#ifdef __SSE2__
    // runsOf()'s class changes sixty-four pixels at a time: each pixel
    // lighter than the band (a space from there on), darker (a bar) or
    // neither (the class before it), as bit masks; a bar's class runs on
    // through the neutral pixels after it as the carry of an addition
    // runs through a run of ones.  Returns the first pixel left.
    int32_t classChanges(const int32_t *rel, int32_t sx, int32_t ex, int32_t band, int32_t &dark, int32_t &changes) const
    {
        const __m128i above = _mm_set1_epi32(band), below = _mm_set1_epi32(-band);
        auto mask16 = [](__m128i a, __m128i b, __m128i c, __m128i d) {
            return uint64_t(uint16_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)))));
        };
        int32_t x = sx;
        for (; x + 64 <= ex; x += 64) {
            uint64_t light = 0, darker = 0;
            for (int q = 0; q < 64; q += 16) {
                __m128i v[4];
                for (int i = 0; i < 4; ++i)
                    v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rel + x + q + 4 * i));
                light |= mask16(_mm_cmpgt_epi32(v[0], above), _mm_cmpgt_epi32(v[1], above),
                                _mm_cmpgt_epi32(v[2], above), _mm_cmpgt_epi32(v[3], above)) << q;
                darker |= mask16(_mm_cmplt_epi32(v[0], below), _mm_cmplt_epi32(v[1], below),
                                 _mm_cmplt_epi32(v[2], below), _mm_cmplt_epi32(v[3], below)) << q;
            }
            const uint64_t neutral = ~(light | darker), before = uint64_t(dark);
            const uint64_t startsDark = ((darker << 1) | before) & neutral;
            const uint64_t isDark = darker | (((neutral + startsDark) ^ neutral) & neutral);
            for (uint64_t c = isDark ^ ((isDark << 1) | before); c; c &= c - 1)
                changes_[changes++] = x + __builtin_ctzll(c);
            dark = int32_t(isDark >> 63);
        }
        return x;
    }
#endif

    // A run split where a narrow element of the other class shows only as a
    // peak (a space in a dark run) or a dip (a bar in a light run): under
    // blur, beside a wide element or the quiet zone, the local mean passes
    // the narrow element's level.  A peak counts when it stands `prominence`
    // levels beyond the extreme level on either side of it within the run;
    // a dip must also reach below the middle of the part's range
    // (`twiceMiddle` its double), which the ripple of background print over
    // a wide space or a quiet zone does not.  Light runs are split only when
    // splitLight_ is set, and never those reaching the part's ends (quiet
    // zones).  The pieces at the part's ends stay open as the run was.
    bool splittable(const Run &run) const
    {
        return run.dark ? run.len >= 3 : splitLight_ && run.len >= 3 && !run.open;
    }
    void pushRun(std::vector<Run> &runs, const uint8_t *g, int twiceMiddle, Run run, int prominence, bool fromStart,
                 bool toEnd)
    {
        if (splittable(run) && (!quickRows || peakRises(g, run, prominence))) {
            // Darkness for a light run: its dips become peaks.
            auto at = [&](int32_t x) { return run.dark ? int(g[x]) : 255 - int(g[x]); };
            const int32_t end = run.start + run.len;
            int low = at(run.start);
            for (int32_t x = run.start + 1; x + 1 < end; ++x) {
                low = std::min(low, at(x));
                if (at(x) < at(x - 1) || at(x) < at(x + 1) || at(x) - low < prominence)
                    continue;
                if (!run.dark && 2 * g[x] >= twiceMiddle)
                    continue;
                int after = at(x + 1);
                for (int32_t k = x + 1; k < end; ++k)
                    after = std::min(after, at(k));
                if (at(x) - after < prominence)
                    continue;
                lightSplits_ += !run.dark;
                runs.push_back({run.start, x - run.start, run.dark, fromStart});
                runs.push_back({x, 1, !run.dark, false});
                run = Run{x + 1, end - x - 1, run.dark, toEnd};
                fromStart = false;
                low = at(x + 1);
                ++x;
            }
        }
        runs.push_back(run);
    }

    // Whether a pixel inside the run stands `prominence` above the lowest
    // before it (a light run's levels turned over), as any split asks:
    // most runs hold none, settled without a branch a pixel.
    static bool peakRises(const uint8_t *g, const Run &run, int prominence)
    {
        const int turn = run.dark ? 0 : 255;
        const int32_t end = run.start + run.len;
        int low = g[run.start] ^ turn, most = 0;
        for (int32_t x = run.start + 1; x + 1 < end; ++x) {
            const int v = g[x] ^ turn;
            low = std::min(low, v);
            most = std::max(most, v - low);
        }
        return most >= prominence;
    }

    // Where the step between pixels k and k + 1 is steepest, falling or
    // rising, for k from three before the column that changed class to one
    // after it: the blurred edge's middle, whatever the level around it; a
    // parabola through the three steps places it within the pixel.  In
    // eighths of a pixel; no branch on the pixels.
    int32_t steepest(const uint8_t *g, int32_t x, bool falling) const
    {
        const int sign = falling ? -1 : 1;
        auto step = [&](int32_t k) { return sign * (int(g[k + 1]) - int(g[k])); };
        int32_t best = std::clamp(x - 3, int32_t(1), W_ - 3);
        int bestStep = step(best);
        for (int32_t i = -2; i <= 1; ++i) {
            const int32_t k = std::clamp(x + i, int32_t(1), W_ - 3);
            const int v = step(k);
            const bool better = v > bestStep;
            best = better ? k : best;
            bestStep = better ? v : bestStep;
        }
        const int l = step(best - 1), r = step(best + 1);
        const int curve = l - 2 * bestStep + r;
        const int32_t offset = curve < 0 ? SUB / 2 * (l - r) / curve : 0;  // within half a pixel
        return SUB * best + SUB / 2 + offset;
    }

    // The runs as seen from the right edge, in mirrored columns.
    void mirror(const std::vector<Run> &runs, std::vector<Run> &out) const
    {
        const size_t n = runs.size();
        out.resize(n);
        for (size_t t = 0; t < n; ++t) {
            const Run &r = runs[n - 1 - t];
            out[t] = Run{W_ - r.start - r.len, r.len, r.dark, r.open};
        }
    }

    // The module as the kind's start pattern gives it, from bar i on; <= 0 for none.
    double startModule(const std::vector<Run> &r, size_t i) const
    {
        size_t k = 0;
        double modules = 0;
        switch (type_) {
        case BAR_TYPE_I2OF5: k = 4, modules = 4; break;     // four narrow elements
        case BAR_TYPE_CODE39: k = 9, modules = 12; break;   // three wide of two to three
        case BAR_TYPE_EAN13: k = 3, modules = 3; break;     // the guard
        default: k = 6, modules = 11; break;                // Code 128 start
        }
        if (i + k >= r.size())
            return -1;
        int32_t sum = 0;
        for (size_t j = i; j < i + k; ++j)
            sum += r[j].len;
        return sum / modules;
    }

    // Code 39 parts that cannot start with "*" end here, before their edges
    // are placed and decoded: the decoder's own wide test (an eighth of the
    // character's width) on whole pixels, elements within a pixel of the
    // limit allowed either way.
    static bool code39StartFits(const std::vector<Run> &r, size_t i)
    {
        constexpr uint16_t STAR = 0x094;
        int32_t w = 0;
        for (size_t k = 0; k < 9; ++k)
            w += r[i + k].len;
        for (size_t k = 0; k < 9; ++k) {
            const int32_t d = 8 * r[i + k].len - w;
            const bool wide = (STAR >> (8 - k)) & 1;
            if ((wide && d < -8) || (!wide && d > 8))
                return false;
        }
        return true;
    }

    int decode(int count, char *text, int size)
    {
        EdgeRows rows;
        rows.edges = edges_;
        rows.counts = &count;
        rows.rows = 1;
        switch (type_) {
        case BAR_TYPE_I2OF5: return decodeInterleaved2of5(rows, text, size);
        case BAR_TYPE_CODE39: return decodeCode39(rows, text, size, SUB * v_.xPelsPerMeter);
        case BAR_TYPE_CODE128: return decodeCode128(rows, text, size, false);
        case BAR_TYPE_EAN13: return decodeEan13(rows, text, size);
        default: return decodeCode128(rows, text, size, true);
        }
    }

    int32_t pageColumn(int32_t x, bool reversed) const { return reversed ? W_ - 1 - x : x; }

    // Reads every part of a row (levels g, its runs `forward`, scanned as
    // `r`, mirrored when reversed) that lies between quiet zones; `found`
    // answers true to stop.  Row y skips symbols already kept (-1: none).
    template <class Found>
    void readSpans(const std::vector<Run> &forward, const std::vector<Run> &r, bool reversed, const uint8_t *g,
                   int32_t y, Found &&found)
    {
        // Where run k of `r` starts, in eighths of a pixel: placed only for
        // the runs of a part that is decoded.
        const size_t n = forward.size();
        // Each placed once a row and direction: parts that fail to decode
        // overlap the next one tried.
        // A confirming row (y < 0) is read from inside the callback of the
        // row it confirms: each keeps its own.
        std::vector<int32_t> &placed = y >= 0 ? placed_ : placedAgain_;
        placed.assign(n, -1);
        auto edgeOf = [&](size_t k) {
            int32_t &at = placed[k];
            if (at >= 0)
                return at;
            if (!reversed)
                return at = steepest(g, forward[k].start, forward[k].dark);
            const size_t m = n - 1 - k;  // the same run in `forward`; it ends where run m + 1 starts
            const int32_t end = m + 1 < n ? steepest(g, forward[m + 1].start, forward[m + 1].dark)
                                          : SUB * (forward[m].start + forward[m].len);
            return at = SUB * W_ - end;
        };
        const int minEdges = type_ == BAR_TYPE_EAN13 ? 60 : 18;
        for (size_t i = 1; i < r.size(); ++i) {
            if (!r[i].dark || r[i - 1].dark)
                continue;
            const double m = startModule(r, i);
            if (m <= 0)
                continue;
            const double quiet = QUIET_MODULES * m;
            if (!r[i - 1].open && r[i - 1].len < quiet)
                continue;
            if (type_ == BAR_TYPE_CODE39 && !code39StartFits(r, i))
                continue;
            size_t j = i + 1;
            while (j < r.size() && !r[j].open && r[j].len < quiet)
                j += 2;
            if (j >= r.size())
                continue;
            const int count = int(j - i + 1);
            if (count < minEdges || count > MAX_EDGES)
                continue;
            int32_t x0 = pageColumn(r[i].start, reversed), x1 = pageColumn(r[j - 1].start + r[j - 1].len - 1, reversed);
            if (x0 > x1)
                std::swap(x0, x1);
            if (y >= 0 && known(y, x0, x1)) {
                i = j;
                continue;
            }
            // The rows that would confirm a reading are asked for while this
            // one is decoded.
            if (y >= 0)
                for (int32_t k : {confirm_, -confirm_})
                    if (y + k >= 0 && y + k < H_)
                        prefetch(y + k, x0, x1 + 1);
            for (size_t k = i; k <= j; ++k)
                edges_[k - i] = edgeOf(k);
            int used = count;
            if (decode(count, text_, int(sizeof text_)) != 0) {
                // A Code 128 symbol with print in the quiet zone beyond its
                // stop: the part up to the stop, which ends the symbol.
                const bool code128 = type_ == BAR_TYPE_CODE128 || type_ == BAR_TYPE_GS1_128;
                used = code128 ? code128EdgesToStop(edges_, count) : 0;
                if (used == 0 || decode(used, text_, int(sizeof text_)) != 0)
                    continue;
                const Run &end = r[i + size_t(used) - 2];
                x0 = pageColumn(r[i].start, reversed);
                x1 = pageColumn(end.start + end.len - 1, reversed);
                if (x0 > x1)
                    std::swap(x0, x1);
            }
            // Without a check character a few bars of a symbol's end
            // between a lost element and its quiet zone read as a short
            // text, and print over the bars as digits whose elements stray
            // far from the widths of their kind.
            if (type_ == BAR_TYPE_I2OF5 &&
                (strlen(text_) < size_t(I25_MIN_DIGITS) || i25Stray(edges_, used) > I25_STRAY))
                continue;
            const size_t lastBar = i + size_t(used) - 2;
            RowReading reading;
            reading.text = text_;
            reading.reversed = reversed;
            reading.module = m;
            reading.x0 = x0;
            reading.x1 = x1;
            const Run &first = reversed ? r[lastBar] : r[i], &last = reversed ? r[i] : r[lastBar];
            reading.left0 = pageColumn(reversed ? first.start + first.len - 1 : first.start, reversed);
            reading.left1 = pageColumn(reversed ? first.start : first.start + first.len - 1, reversed);
            reading.right1 = pageColumn(reversed ? last.start : last.start + last.len - 1, reversed);
            if (found(reading))
                return;
            i = j;
        }
    }

    // Columns x0 .. x1 of row y lie inside a symbol already kept.
    bool knownPart(int32_t y, int32_t x0, int32_t x1) const
    {
        for (const ScanReading &s : found_) {
            const BarRegion &g = s.region;
            if (y >= g.y - stride_ && y < g.y + g.height + stride_ && x0 >= g.x && x1 < g.x + g.width)
                return true;
        }
        return false;
    }

    // Inside a symbol already kept, give or take a stride of rows.
    bool known(int32_t y, int32_t x0, int32_t x1) const
    {
        for (const ScanReading &s : found_) {
            const BarRegion &g = s.region;
            if (y >= g.y - stride_ && y < g.y + g.height + stride_ && x0 < g.x + g.width && x1 >= g.x)
                return true;
        }
        return false;
    }

    // The texts row y gives in the same direction around the columns read,
    // each handed to `seen` until it answers true; true then.
    template <class Seen>
    bool readAround(int32_t y, const RowReading &r, Seen &&seen)
    {
        if (y < 0 || y >= H_)
            return false;
        const int32_t margin = int32_t(12 * r.module) + 2;
        const int32_t sx = std::max(0, r.x0 - margin), ex = std::min(W_, r.x1 + 1 + margin);
        const uint8_t *g = row(y, 1, sx - radius_ - 4, ex + radius_ + 4);
        // As the rows are read: whole light runs first, then split.
        const bool outer = splitLight_;
        bool done = false;
        for (int way = 0; way < ways() && !done; ++way) {
            if (!runsBy(way, g, sx, ex, again_))
                continue;
            if (r.reversed)
                mirror(again_, againReversed_);
            readSpans(again_, r.reversed ? againReversed_ : again_, r.reversed, g, -1,
                      [&](const RowReading &other) { return done = seen(other.text); });
        }
        splitLight_ = outer;
        return done;
    }

    // The same text in the same direction on row y around the columns read.
    bool readsAgain(int32_t y, const RowReading &r)
    {
        return readAround(y, r, [&](const std::string &text) { return text == r.text; });
    }

    // A kind without a check character: print over a few rows of the bars
    // can move an edge far enough to turn one digit into another, the same
    // on the neighbouring rows that confirm it.  Rows spread over the
    // symbol's height (rows bottom .. top) each give their text; another
    // text as often as this one, or more, outvotes it.
    bool outvoted(int32_t y, const RowReading &r, int32_t bottom, int32_t top)
    {
        if (type_ != BAR_TYPE_I2OF5)
            return false;
        const int32_t rows = top - bottom + 1;
        const int32_t step = std::max<int32_t>(confirm_, (rows + VOTE_ROWS - 1) / VOTE_ROWS);
        // The row that confirmed it votes too; the rows read lie a whole
        // number of steps from the one that read it.
        // The rows left are not read once they cannot change the outcome.
        std::map<std::string, int> votes{{r.text, 1}};
        int mine = 1, rival = 0;  // the most votes another text has
        for (int32_t yy = y - (y - bottom) / step * step; yy <= top; yy += step) {
            const int left = (top - yy) / step + 1;
            if (quickRows && (mine > rival + left || rival >= mine + left))
                break;
            readAround(yy, r, [&](const std::string &text) {
                const int v = ++votes[text];
                if (text == r.text)
                    mine = v;
                else
                    rival = std::max(rival, v);
                return true;
            });
        }
        return rival >= mine;
    }

    // Rows over which an outer bar of row y goes on, followed by its edge
    // on the quiet zone's side (the inner side may run into the next bar
    // under blur); its extreme columns.
    void trackBar(int32_t y, int32_t edge, bool leftSide, int threshold, int32_t &top, int32_t &bottom,
                  int32_t &minX, int32_t &maxX)
    {
        // The step from the quiet zone into the bar, at most two columns
        // from where it was; -1 when the bar has ended.
        auto edgeNear = [&](int32_t yy, int32_t at) {
            const uint8_t *g = row(yy, 1, at - 3, at + 4);
            for (int32_t d = 0; d <= 2; ++d)
                for (int32_t x : {at - d, at + d}) {
                    const int32_t outside = leftSide ? x - 1 : x + 1;
                    if (outside >= 0 && outside < W_ && x >= 0 && x < W_ && g[x] <= threshold && g[outside] > threshold)
                        return x;
                }
            return int32_t(-1);
        };
        // Several rows a step (each row is a cache miss), the step halved
        // where the bar ends; the first steps' rows are asked for at once.
        const int32_t firstStep = std::max(1, stride_ / 2);
        for (int32_t k = -4; k <= 4; ++k)
            if (k != 0 && y + k * firstStep >= 0 && y + k * firstStep < H_)
                prefetch(y + k * firstStep, std::max(0, edge - 2), std::min(W_, edge + 3));
        for (int dir = -1; dir <= 1; dir += 2) {
            int32_t at = edge, last = y, step = firstStep;
            for (;;) {
                const int32_t yy = last + dir * step;
                const int32_t found = yy >= 0 && yy < H_ && std::abs(yy - y) <= 2 * BAR_MAX_HEIGHT ? edgeNear(yy, at) : -1;
                if (found < 0) {
                    if (step == 1)
                        break;
                    step /= 2;
                    continue;
                }
                at = found;
                last = yy;
                minX = std::min(minX, at);
                maxX = std::max(maxX, at);
                top = std::max(top, yy);
                bottom = std::min(bottom, yy);
            }
        }
    }

    void confirmAndKeep(int32_t y, const RowReading &r)
    {
        // A narrow element lost under blur spoils a row now and then: two
        // rows on either side are tried, then every row between half and
        // twice the confirming distance (print over the symbol, or a
        // background pattern, may spoil all rows but those a few apart).
        bool confirmed = false;
        for (int32_t k : {confirm_, -confirm_, 2 * confirm_, -2 * confirm_})
            if (!confirmed)
                confirmed = readsAgain(y + k, r);
        for (int32_t k = std::max(2, confirm_ / 2); k <= 2 * confirm_ && !confirmed; ++k)
            if (k != confirm_ && k != 2 * confirm_)
                confirmed = readsAgain(y + k, r) || readsAgain(y - k, r);
        if (!confirmed)
            return;
        // The area: the outer bars followed up and down, with the margins the
        // localisation gives its areas.
        const int32_t q = std::max<int32_t>(2, int32_t(2 * r.module));
        const uint8_t *g = row(y, 1, r.x0 - q, r.x1 + q + 1);
        int dark = 255, light = 0;
        for (int32_t x = r.left0; x <= r.left1; ++x)
            dark = std::min<int>(dark, g[x]);
        for (int32_t x = std::max(0, r.x0 - q); x < r.x0; ++x)
            light = std::max<int>(light, g[x]);
        for (int32_t x = r.x1 + 1; x <= std::min(W_ - 1, r.x1 + q); ++x)
            light = std::max<int>(light, g[x]);
        const int threshold = (dark + light) / 2;
        int32_t leftTop = y, leftBottom = y, rightTop = y, rightBottom = y, minX = r.x0, maxX = r.x1;
        trackBar(y, r.left0, true, threshold, leftTop, leftBottom, minX, maxX);
        trackBar(y, r.right1, false, threshold, rightTop, rightBottom, minX, maxX);
        // Without a check character a row that enters a turned symbol
        // through its top or bottom edge reads a shorter text, and so do its
        // neighbours.  The bar it meets first (or last) then ends next to
        // the row and goes on the other way; a row that crosses the whole
        // symbol near a corner has such an end bar too, but beside it, on
        // the rows a few modules along that bar, lies the quiet zone where
        // the partial row's neighbours hold the bars it missed.
        if (type_ == BAR_TYPE_I2OF5) {
            const int32_t cutAt = std::max<int32_t>(1, int32_t(I25_CUT_BAR_MODULES * r.module + 0.5));
            const int32_t goesOn = int32_t(I25_LONG_BAR_MODULES * r.module + 0.5);
            const int32_t along = int32_t(bounds::I25_WHOLE_ROWS_MODULES * r.module + 0.5);
            // Bars in the quiet zone beside end bar `at` (towards `dir`) on
            // row yy: pixels as dark as the symbol's bars (background print
            // and faint text are lighter).
            const int barLevel = dark + (light - dark) / 4;
            auto barsBeside = [&](int32_t yy, int32_t at, int dir) {
                if (yy < 0 || yy >= H_)
                    return false;
                const int32_t a = at + dir * int32_t(2 * r.module + 0.5), b = at + dir * int32_t(10 * r.module + 0.5);
                const int32_t lo = std::max(0, std::min(a, b)), hi = std::min(W_ - 1, std::max(a, b));
                const uint8_t *l = row(yy, 1, lo, hi + 1);
                for (int32_t x = lo; x <= hi; ++x)
                    if (l[x] <= barLevel)
                        return true;
                return false;
            };
            // End bar `at`, its quiet zone towards `dir`, followed `up` and
            // `down` rows.  A bar that cannot be followed a module either way
            // is the corner of a bar cut by the symbol's edge (or a faint
            // bar over background print): the rows either side are looked at.
            auto missedBars = [&](int32_t at, int dir, int32_t up, int32_t down) {
                if (std::max(up, down) < std::max<int32_t>(1, int32_t(r.module + 0.5)))
                    return barsBeside(y + along, at, dir) || barsBeside(y - along, at, dir);
                if (std::min(up, down) >= cutAt || std::max(up, down) < goesOn)
                    return false;
                return barsBeside(up > down ? y + along : y - along, at, dir);
            };
            if (missedBars(r.left0, -1, leftTop - y, y - leftBottom) ||
                missedBars(r.right1, 1, rightTop - y, y - rightBottom))
                return;
        }
        const int32_t top = std::max(leftTop, rightTop), bottom = std::min(leftBottom, rightBottom);
        if (outvoted(y, r, bottom, top))
            return;
        const int32_t x0 = std::max(0, int32_t(minX - 10 * r.module));
        const int32_t x1 = std::min(W_ - 1, int32_t(maxX + 11 * r.module));
        const BarRegion area{x0, bottom, std::min(BAR_MAX_WIDTH, x1 - x0 + 1), std::min(BAR_MAX_HEIGHT, top - bottom + 1)};
        // Bars that could not be followed far leave a short area: the same
        // text a stride or two further on is that symbol again.
        for (ScanReading &s : found_) {
            BarRegion &b = s.region;
            if (s.text == r.text && s.reversed == r.reversed && area.x < b.x + b.width && b.x < area.x + area.width &&
                area.y <= b.y + b.height + 2 * stride_ && b.y <= area.y + area.height + 2 * stride_) {
                const int32_t bx1 = std::max(b.x + b.width, area.x + area.width);
                const int32_t by1 = std::max(b.y + b.height, area.y + area.height);
                b.x = std::min(b.x, area.x);
                b.y = std::min(b.y, area.y);
                b.width = std::min(BAR_MAX_WIDTH, bx1 - b.x);
                b.height = std::min(BAR_MAX_HEIGHT, by1 - b.y);
                return;
            }
        }
        ScanReading s;
        s.region = area;
        s.text = r.text;
        s.reversed = r.reversed;
        found_.push_back(std::move(s));
    }

    const ConstDibView &v_;
    const int type_;
    const bool across_;
    const int32_t W_, H_;
    int confirm_ = 2, stride_ = 4, radius_ = 3;
    std::unique_ptr<int32_t[]> work_;
    int32_t *prefix_ = nullptr, *relative_ = nullptr, *edges_ = nullptr, *changes_ = nullptr;
    std::unique_ptr<uint8_t[]> levels_;
    std::vector<int32_t> shift_;  // rows climbed by each column of a slanted scan
    int band_ = 1;                  // rows averaged into a scan row
    bool splitLight_ = false;       // light runs split at dips (pushRun)
    int lightSplits_ = 0;           // ... and how many were, on the last runsOf()
    std::vector<std::pair<int32_t, bool>> edgeAt_;  // stepRunsOf(): edges, falling or not
    std::unique_ptr<uint16_t[]> sums_;  // their sums
    uint8_t *rows_[3] = {nullptr, nullptr, nullptr};  // converted and averaged rows (2: one of a band)
    char text_[BAR_MAX_WIDTH + 2];
    std::vector<Run> again_, againReversed_;
    std::vector<int32_t> placed_, placedAgain_;  // edges placed on the row being read, -1 not yet
    std::vector<uint8_t> marked_;                // blocks of the scan row inside the places read
    int32_t firstMarked_ = 0, lastMarked_ = -1;  // the first and last of them
    std::vector<ScanReading> found_;
};

}  // namespace

std::vector<ScanReading> scanLines(const ConstDibView &view, int barcodeType, std::vector<BarPlace> *places)
{
    std::vector<ScanReading> found;
    if (barcodeType < BAR_TYPE_I2OF5 || barcodeType > BAR_TYPE_GS1_128 || !scanAcross)
        return Scanner(view, barcodeType, false).run(places);
    // Rows, then columns for symbols printed across the document; then both
    // again a third of a stride on, and two thirds, where a faint or blurred
    // symbol may give a row that reads and a neighbour that confirms it.
    // Last, rows and columns slanted either way, for symbols tilted too far
    // for a straight row to cross them whole.
    const double slope = std::tan(SLANT_DEGREES * 3.14159265358979 / 180);
    std::vector<int32_t> climb;  // rows a slanted row climbs at each column, made once
    // The first pass each way keeps the places where its rows cross bar-like
    // clusters; the later passes that way read only there (a symbol none of
    // the first rows crosses as bars gives no later row either), and none
    // at all when there are none.
    std::vector<BarPlace> rowPlaces, columnPlaces;
    // Once a pass reads, the passes left the same way read on, but only in
    // the places no symbol read lies in: a second symbol on the page may
    // give no row of the pass that read the first (print over it, blur).
    int readAt = -1;
    std::vector<BarRegion> readHere;  // the areas read, in the scan's coordinates
    auto overlaps = [](const BarPlace &p, const BarRegion &g) {
        return p.x0 < g.x + g.width && g.x <= p.x1 && p.y0 < g.y + g.height && g.y <= p.y1;
    };
    const int slantPhases = slantedPhases ? SLANT_PHASES : 1;
    for (int attempt = 0; attempt < SCAN_PASSES + (scanSlanted ? 4 * slantPhases : 0); ++attempt) {
        const bool across = attempt % 2 == 1;
        const bool slant = attempt >= SCAN_PASSES;
        std::vector<BarPlace> &mine = across ? columnPlaces : rowPlaces;
        if (attempt >= 2 && mine.empty())
            continue;
        if (readAt >= 0 && (across != (readAt % 2 == 1) || found.size() >= MAX_READINGS))
            continue;
        // Slanted: rows and columns one way, then the other, at each phase;
        // after a read, the first phase only looks for a second symbol.
        const int k = attempt - SCAN_PASSES;
        if (readAt >= 0 && slant && k >= 4)
            break;
        if (slant && climb.empty()) {
            // Rounded the same either way: a falling row's climb is the rising one's negated.
            climb.resize(size_t(std::max(view.width, view.height)));
            for (size_t x = 0; x < climb.size(); ++x)
                climb[x] = int32_t(std::lround(double(x) * slope));
        }
        Scanner scanner(view, barcodeType, across, slant ? &climb : nullptr, k / 2 % 2 == 1);
        const int phase = slant ? k / 4 : attempt / 2, phases = slant ? slantPhases : SCAN_PASSES / 2;
        std::vector<ScanReading> got;
        if (readAt < 0) {
            got = scanner.run(attempt < 2 ? &mine : nullptr, phase, phases, attempt < 2 ? nullptr : &mine);
        } else {
            std::vector<BarPlace> open;
            for (const BarPlace &p : mine)
                if (std::none_of(readHere.begin(), readHere.end(), [&](const BarRegion &g) { return overlaps(p, g); }))
                    open.push_back(p);
            if (open.empty())
                break;
            got = scanner.run(nullptr, phase, phases, &open);
        }
        for (ScanReading &s : got) {
            // After the pass that read, a text read already or one where
            // another was read is no new symbol.
            const BarPlace area{s.region.x, s.region.x + s.region.width - 1, s.region.y, s.region.y + s.region.height - 1, 0};
            if (readAt >= 0 &&
                (found.size() >= MAX_READINGS ||
                 std::any_of(found.begin(), found.end(), [&](const ScanReading &f) { return f.text == s.text; }) ||
                 std::any_of(readHere.begin(), readHere.end(), [&](const BarRegion &g) { return overlaps(area, g); })))
                continue;
            readHere.push_back(s.region);
            if (across) {
                // Back to page columns and stored rows; the record's limits still hold.
                const BarRegion t = s.region;
                s.region = BarRegion{t.y, t.x, std::min(BAR_MAX_WIDTH, t.height), std::min(BAR_MAX_HEIGHT, t.width)};
            }
            found.push_back(std::move(s));
        }
        if (readAt < 0 && !found.empty())
            readAt = attempt;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const ScanReading &a, const ScanReading &b) { return a.region.y > b.region.y; });
    if (places)
        *places = std::move(rowPlaces);
    return found;
}

}  // namespace stripex
