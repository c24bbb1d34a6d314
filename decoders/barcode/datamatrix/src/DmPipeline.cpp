// From a region of the caller's DIB to the texts of its Data Matrix symbols.
#include "DmPipeline.h"

#include "DmBounds.h"

#include "DvkDataMatrix.h"
#include "common/DvkDecoderFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dm {

namespace {

int roundHalf(double v) { return int(v < 0 ? v - 0.5 : v + 0.5); }

struct FreeWork {
    void operator()(WorkImage *w) const { IMGFreeWorkImage(w); }
};
struct FreeDib {
    void operator()(void *d) const { IMGFreeDIB(d); }
};
using WorkPtr = std::unique_ptr<WorkImage, FreeWork>;
using DibPtr = std::unique_ptr<void, FreeDib>;

int32_t widthOf(const WorkImage *w) { return w->header.biWidth; }
int32_t heightOf(const WorkImage *w) { return w->header.biHeight; }

const uint8_t *rowOf(const GreyImage &g, int y) { return g.pixels.data() + size_t(y) * size_t(g.width); }

// A plane of the levels and resolutions of `from`, width by height.
void shapeLike(GreyImage &to, const GreyImage &from, int32_t width, int32_t height)
{
    to.width = width;
    to.height = height;
    to.levels = from.levels;
    to.maxLevel = from.maxLevel;
    to.xPelsPerMeter = from.xPelsPerMeter;
    to.yPelsPerMeter = from.yPelsPerMeter;
    to.pixels.resize(size_t(width) * size_t(height));
}

struct Pt {
    int x, y;
};

struct Run {
    bool dark;
    int start, end;  // both included
    int length() const { return end - start + 1; }
};

// The row of a line through (x0, y) rising `shear` pixels up to x1, at x.
int shearedRow(int y, int shear, int x0, int x1, int x)
{
    return shear == 0 || x1 <= x0 ? y : y + roundHalf(double(shear) * double(x - x0) / double(x1 - x0));
}

// The rows a line rising `shear` pixels from x0 to x1 passes, as offsets
// from its first row, for x0 ... x1.
std::vector<int> riseOf(int shear, int x0, int x1)
{
    std::vector<int> rise(size_t(std::max(0, x1 - x0 + 1)));
    for (int x = x0; x <= x1; ++x)
        rise[size_t(x - x0)] = shearedRow(0, shear, x0, x1, x);
    return rise;
}

// The runs of row y from x0 to x1, or of the line through it rising by
// rise[x - x0] (pixels off the plane light).
// The first pixel from x up to xe that is dark (0), or that is light, or
// xe + 1: eight pixels at a time, a module being several.
int nextDark(const uint8_t *row, int x, int xe)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    for (; x + 8 <= xe + 1; x += 8) {
        uint64_t v;
        memcpy(&v, row + x, sizeof v);
        // The high bit of each byte that is zero, and of no other.
        const uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
        if (zero)
            return x + __builtin_ctzll(zero) / 8;
    }
    while (x <= xe && row[x] != 0)
        ++x;
    return x;
}

int nextLight(const uint8_t *row, int x, int xe)
{
    for (; x + 8 <= xe + 1; x += 8) {
        uint64_t v;
        memcpy(&v, row + x, sizeof v);
        if (v)
            return x + __builtin_ctzll(v) / 8;
    }
    while (x <= xe && row[x] == 0)
        ++x;
    return x;
}

// The runs of pixels xs ... xe of a row (null: off the plane, light)
// added after those before them.
void addRuns(const uint8_t *row, int xs, int xe, std::vector<Run> &runs)
{
    for (int x = xs; x <= xe;) {
        const bool d = row && row[x] == 0;
        const int next = !row ? xe + 1 : d ? nextLight(row, x + 1, xe) : nextDark(row, x + 1, xe);
        if (!runs.empty() && runs.back().dark == d)
            runs.back().end = next - 1;
        else
            runs.push_back(Run{d, x, next - 1});
        x = next;
    }
}

void lineRuns(const GreyImage &bitonal, int y, int x0, int x1, const int *rise, std::vector<Run> &runs)
{
    runs.clear();
    if (!rise) {
        addRuns(rowOf(bitonal, y), x0, x1, runs);
        return;
    }
    // A slanted line is level between its steps: a stretch of one row at a time.
    for (int xs = x0; xs <= x1;) {
        int xe = xs;
        while (xe < x1 && rise[xe + 1 - x0] == rise[xs - x0])
            ++xe;
        const int yy = y + rise[xs - x0];
        addRuns(yy >= 0 && yy < bitonal.height ? rowOf(bitonal, yy) : nullptr, xs, xe, runs);
        xs = xe + 1;
    }
}

// Runs shorter than minLength (a jagged edge where the finder meets the
// clock track, a speck of print) are not modules: each joins the runs
// around it.
void joinShort(std::vector<Run> &runs, int minLength)
{
    if (minLength <= 1)
        return;
    size_t n = 0;  // runs kept, in place
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run r = runs[i];
        if (n > 0 && runs[n - 1].dark == r.dark)
            runs[n - 1].end = r.end;
        else if (r.length() < minLength && n > 0)
            runs[n - 1].end = r.end;  // the next run of the other colour continues it
        else
            runs[n++] = r;
    }
    runs.resize(n);
    // A short first run belongs to the second.
    if (runs.size() > 1 && runs[0].length() < minLength) {
        runs[1].start = runs[0].start;
        runs.erase(runs.begin());
    }
}

std::vector<Run> rowRuns(const GreyImage &bitonal, int y, int x0, int x1, int minLength, int shear = 0)
{
    std::vector<Run> runs;
    const std::vector<int> rise = shear ? riseOf(shear, x0, x1) : std::vector<int>();
    lineRuns(bitonal, y, x0, x1, shear ? rise.data() : nullptr, runs);
    joinShort(runs, minLength);
    return runs;
}

// `lengths` is the caller's, kept from line to line: a line's own list cost
// an allocation for every line of a clock row's search.
int medianDarkRun(const std::vector<Run> &runs, std::vector<int> &lengths)
{
    lengths.clear();
    for (const Run &r : runs)
        if (r.dark)
            lengths.push_back(r.length());
    if (lengths.empty())
        return 0;
    std::nth_element(lengths.begin(), lengths.begin() + long(lengths.size() / 2), lengths.end());
    return lengths[lengths.size() / 2];
}

std::string dumpPath(const CallDebug &dbg, const char *format, unsigned n)
{
    char name[128];
    snprintf(name, sizeof name, format, n);
    return dbg.folder + "/" + name;
}

void dumpWork(const CallDebug &dbg, const WorkImage *w, const char *format, unsigned n)
{
    if (!dbg.folder.empty() && w)
        IMGDumpWorkImage(w, dumpPath(dbg, format, n).c_str());
}

// A plane as the work image of the depth `depth` that the debug pictures are
// made from.
WorkPtr workOf(const GreyImage &g, int depth)
{
    WorkPtr w(IMGCreateWorkImage(depth, g.width, g.height, g.xPelsPerMeter, g.yPelsPerMeter));
    if (w)
        for (size_t i = 0; i < g.pixels.size(); ++i)
            memset(w->pixels + 3 * i, g.pixels[i], 3);
    return w;
}

void dumpPlane(const CallDebug &dbg, const GreyImage &g, int depth, const char *format, unsigned n)
{
    if (!dbg.folder.empty())
        dumpWork(dbg, workOf(g, depth).get(), format, n);
}

// A copy with lines through the sampling positions, drawn by inverting the
// grey, for the debug pictures.
void dumpGrid(const CallDebug &dbg, const WorkImage *w, const std::vector<int> &columns, const std::vector<int> &rows,
              const char *format, unsigned n)
{
    if (dbg.folder.empty() || !w)
        return;
    WorkPtr copy(IMGCopyWorkImage(w));
    if (!copy)
        return;
    const int W = widthOf(copy.get()), H = heightOf(copy.get());
    auto invert = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return;
        uint8_t *p = copy->pixels + (size_t(y) * size_t(W) + size_t(x)) * 3;
        for (int k = 0; k < 3; ++k)
            p[k] = uint8_t(copy->maxLevel - p[k]);
    };
    for (int x : columns)
        for (int y = 0; y < H; ++y)
            invert(x, y);
    for (int y : rows)
        for (int x = 0; x < W; ++x)
            if (std::find(columns.begin(), columns.end(), x) == columns.end())
                invert(x, y);
    dumpWork(dbg, copy.get(), format, n);
}

// The band around the line through a parallel to o->b, at the scaled
// resolution: +- 2 mm across, the whole side along.
DmClockTrack searchBand(const GreyImage &bitonal, Pt o, Pt a, Pt b, int resolution, int factor, double expectedModule,
                        bool join, bool sheared, Pt corner)
{
    const double d = roundHalf(2.0 * resolution * factor / 1000.0);
    const double len = std::hypot(double(a.x - o.x), double(a.y - o.y));
    if (len < 1)
        return {};
    const double k = d / len;
    const Pt p1{roundHalf(o.x + (1 - k) * (a.x - o.x)), roundHalf(o.y + (1 - k) * (a.y - o.y))};
    const Pt p2{roundHalf(o.x + (1 + k) * (a.x - o.x)), roundHalf(o.y + (1 + k) * (a.y - o.y))};
    const Pt q1{p1.x + b.x - o.x, p1.y + b.y - o.y}, q2{p2.x + b.x - o.x, p2.y + b.y - o.y};
    int x0 = std::min({p1.x, p2.x, q1.x, q2.x}), x1 = std::max({p1.x, p2.x, q1.x, q2.x});
    int y0 = std::min({p1.y, p2.y, q1.y, q2.y}), y1 = std::max({p1.y, p2.y, q1.y, q2.y});
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, bitonal.width - 1), y1 = std::min(y1, bitonal.height - 1);
    if (x0 > x1 || y0 > y1)
        return {};
    // A line a third of a module off the track's middle still runs inside
    // it: slants a third of a module apart are enough.
    const int step = std::max(1, int(expectedModule / 3));
    const int maxShear = sheared ? step * std::max(1, roundHalf(kMaxTrackSlant * double(x1 - x0) / step)) : 0;
    // A leaning track still ends at the L's arm, whose end the locator
    // measured: only lines passing within two modules of it.
    const DmAnchor anchor{corner.x, corner.y, std::max(2, roundHalf(2 * expectedModule))};
    return dm_find_clock_row(bitonal, x0, x1, y0, y1, factor, expectedModule, join, maxShear, step, anchor);
}

// Planes' pixels kept from call to call (calls hold the library's lock):
// a region's planes, enlarged up to 8 times, are as large as a page, and a
// block faulted in anew costs more than the work on it.  Each role has its
// pool; a plane borrows it while it lives.
enum Pool { kSlicePool, kFactorPool, kScaledPool, kBitonalPool, kTurnedPool, kLiftedPool, kPools };
constexpr size_t kKeptPlaneBytes = size_t(16) << 20;

std::vector<uint8_t> &pool(Pool p)
{
    static std::vector<uint8_t> pools[kPools];
    return pools[p];
}

struct Lent {
    std::vector<uint8_t> &pixels;
    Pool from;
    Lent(std::vector<uint8_t> &v, Pool p) : pixels(v), from(p) { pixels.swap(pool(from)); }
    ~Lent()
    {
        pixels.swap(pool(from));
        if (pool(from).capacity() > kKeptPlaneBytes)
            std::vector<uint8_t>().swap(pool(from));
    }
    Lent(const Lent &) = delete;
    Lent &operator=(const Lent &) = delete;
};

// A bitonal plane turned a quarter, made once for every track search on
// the plane (a turn writes the plane a column at a time).
struct Turned {
    explicit Turned(const GreyImage &bitonal) : of(bitonal) {}
    const GreyImage &get()
    {
        if (!made) {
            dm_rotate_quarter(of, plane);
            made = true;
        }
        return plane;
    }
    const GreyImage &of;
    GreyImage plane;
    Lent lent{plane.pixels, kTurnedPool};
    bool made = false;
};

struct Tracks {
    DmClockTrack first, second;
    const GreyImage *turned = nullptr;  // the plane the second track runs along
};

// Both clock tracks of a bitonal slice with corners r (O, A, B, C).
bool findTracks(const GreyImage &bitonal, Turned &turned, const Pt r[4], int resolution, int factor, bool join,
                Tracks &t, bool sheared = false)
{
    // The locator grew the symbol by 2.5 modules on every side: the clock
    // rows' modules are about that size, which tells them from a fine
    // printed pattern beside the symbol that runs as evenly.
    const double expected = (r[0].x + r[0].y) / 2.0 / 2.5;
    t.first = searchBand(bitonal, r[0], r[1], r[2], resolution, factor, expected, join, sheared, r[1]);
    if (!t.first.found())
        return false;
    t.turned = &turned.get();
    const int H = bitonal.height;
    auto turn = [H](Pt p) { return Pt{H - 1 - p.y, p.x}; };
    // Around the line through C' parallel to A'O'.
    t.second = searchBand(*t.turned, turn(r[1]), turn(r[3]), turn(r[0]), resolution, factor, expected, join, sheared,
                          turn(r[2]));
    return t.second.found();
}

}  // namespace

// ---- the parts ------------------------------------------------------------------

int dm_pixel_region(const BITMAPINFOHEADER &h, int x, int y, int width, int height, PixelRegion &out)
{
    out = PixelRegion{};
    if (x < 0 || y < 0 || width < 0 || height < 0)
        return DATAMATRIX_BAD_REGION;
    const double p = double(float(h.biXPelsPerMeter) / 1000.0f);
    const int64_t W = h.biWidth, H = h.biHeight;
    int64_t left, pw, top, ph;
    if (x == 0 && width == 0) {
        left = 0, pw = W;
    } else {
        pw = int64_t(std::floor(double(width) * p + 0.5));
        left = W - int64_t(std::floor((double(x) + double(width)) * p + 0.5));
        if (left > W || pw > W)
            return DATAMATRIX_BAD_REGION;
    }
    if (y == 0 && height == 0) {
        top = 0, ph = H;
    } else {
        top = int64_t(std::floor(double(y) * p + 0.5));
        ph = int64_t(std::floor(double(height) * p + 0.5));
        if (top > H || ph > H)
            return DATAMATRIX_BAD_REGION;
    }
    // What reaches outside the image is clipped away.
    if (left < 0) {
        pw += left;
        left = 0;
    }
    pw = std::min(pw, W - left);
    ph = std::min(ph, H - top);
    if (pw <= 0 || ph <= 0)
        return DATAMATRIX_BAD_REGION;
    out = PixelRegion{int32_t(left), int32_t(top), int32_t(pw), int32_t(ph)};
    return 0;
}

std::vector<std::pair<int, int>> dm_grid_sizes(int rows, int cols)
{
    auto valid = [](int r, int c) {
        const int size = dm_symbol_index(r, c);
        return size >= 0 && kSymbols[size].rows == r && kSymbols[size].columns == c;
    };
    if (valid(rows, cols))
        return {{rows, cols}};
    std::vector<std::pair<int, int>> sizes;
    if (std::abs(rows - cols) <= kSizeSnap)
        for (int side : {std::max(rows, cols), std::min(rows, cols)})
            if (valid(side, side) && (sizes.empty() || sizes.back().first != side))
                sizes.push_back({side, side});
    return sizes;
}

int dm_scale_factor(int m)
{
    if (m < 2)
        return 8;
    if (m <= 3)
        return 4;
    if (m <= 6)
        return 2;
    return 1;
}

static_assert((64 + 32) / 8 + 1 == bounds::kThresholdsPerGrid, "the sweep's thresholds");
static_assert(DVKBARCODELOCATE_MAX_REGIONS == bounds::kRegionsPerSearch, "the locator's regions");

Sweep dm_sweep(int otsu, int maxLevel)
{
    const int level = std::min(otsu, kOtsuCap);
    Sweep s{std::max(0, level - 64), level + 32};
    if (s.hi > maxLevel)
        s.lo = maxLevel;
    return s;
}

int DmClockTrack::rowAt(int x) const { return shearedRow(row, shear, x0, x1, x); }

DmClockTrack dm_find_clock_row(const GreyImage &bitonal, int x0, int x1, int y0, int y1, int factor,
                               double expectedModule, bool joinShortRuns, int maxShear, int shearStep,
                               const DmAnchor &anchor)
{
    DmClockTrack best;
    if (x0 > x1 || y0 > y1 || x0 < 0 || y0 < 0 || x1 >= bitonal.width || y1 >= bitonal.height)
        return best;
    const float limit = 1.5625f * float(factor) * float(factor);  // (1.25 f)^2
    float bestVariance = 2 * limit;
    int bestDark = 0;
    std::vector<int> darkRuns, lightRuns;
    maxShear = std::max(maxShear, 0);
    shearStep = std::max(1, shearStep);
    std::vector<int> shears;
    std::vector<std::vector<int>> rises;
    for (int shear = -maxShear; shear <= maxShear; shear += shearStep) {
        shears.push_back(shear);
        rises.push_back(riseOf(shear, x0, x1));
    }
    std::vector<Run> runs;
    std::vector<int> lengths;
    for (int y = y1; y >= y0; --y) {
        for (size_t si = 0; si < shears.size(); ++si) {
            const int shear = shears[si];
            const int *rise = shear ? rises[si].data() : nullptr;
            if (rise && anchor.reach > 0 && anchor.x >= x0 && anchor.x <= x1 &&
                std::abs(y + rise[anchor.x - x0] - anchor.y) > anchor.reach)
                continue;
            darkRuns.clear(), lightRuns.clear();
            lineRuns(bitonal, y, x0, x1, rise, runs);
            if (joinShortRuns) {
                joinShort(runs, medianDarkRun(runs, lengths) / 2);
            }
            int firstDark = -1, lastDark = -1;
            for (const Run &r : runs) {
                (r.dark ? darkRuns : lightRuns).push_back(r.length());
                if (r.dark) {
                    if (firstDark < 0)
                        firstDark = r.start;
                    lastDark = r.end;
                }
            }
            const int nDark = int(darkRuns.size());
            if (firstDark < 0 || nDark < kMinDarkRuns || nDark > kMaxRuns || int(lightRuns.size()) < kMinLightRuns)
                continue;
            float sum = 0, sq = 0;
            for (int r : darkRuns)
                sum += float(r), sq += float(r) * float(r);
            const float meanDark = sum / float(nDark);
            const float varDark = sq / float(nDark) - meanDark * meanDark;
            float lsum = 0, lsq = 0;
            const int inner = int(lightRuns.size()) - 2;
            for (size_t i = 1; i + 1 < lightRuns.size(); ++i)
                lsum += float(lightRuns[i]), lsq += float(lightRuns[i]) * float(lightRuns[i]);
            const float meanLight = inner > 0 ? lsum / float(inner) : 0;
            const float varLight = inner > 0 ? lsq / float(inner) - meanLight * meanLight : 0;
            const int margin = (x1 - x0 + 1) - (lastDark - firstDark + 1);
            if (margin > roundHalf(2.5 * double(meanDark)) || nDark < bestDark)
                continue;
            if (expectedModule > 0 &&
                (meanDark < kModuleRatioLow * expectedModule || meanDark > kModuleRatioHigh * expectedModule))
                continue;
            if (varDark < bestVariance && varLight <= limit) {
                bestVariance = varDark;
                bestDark = nDark;
                best.module = roundHalf(double(meanDark));
                best.darkRuns = nDark;
                best.row = y;
                best.x0 = x0;
                best.x1 = x1;
                best.shear = shear;
            }
        }
    }
    return best;
}

void dm_track_centres(const GreyImage &bitonal, int y, int x0, int x1, bool startDark, int expectedDark,
                      std::vector<int> &darkList, std::vector<int> &lightList, int module, int shear)
{
    darkList.clear(), lightList.clear();
    if (y < 0 || y >= bitonal.height || x0 < 0 || x1 >= bitonal.width || x0 > x1)
        return;
    const std::vector<Run> runs = rowRuns(bitonal, y, x0, x1, module / 2, shear);
    size_t i = 0;
    std::vector<int> *open = nullptr;  // the list whose last entry is an open run's start
    if (startDark) {
        while (i < runs.size() && !runs[i].dark)
            ++i;
    } else if (!runs.empty() && runs[0].dark) {
        // The light module before the first dark one lies outside the band.
        lightList.push_back(x0);
        open = &lightList;
    }
    for (; i < runs.size(); ++i) {
        std::vector<int> &list = runs[i].dark ? darkList : lightList;
        if (list.size() >= size_t(kMaxRuns))
            continue;  // neither recorded nor closing the run before
        if (open)
            open->back() = (open->back() + runs[i].start - 1) / 2;
        list.push_back(runs[i].start);
        open = &list;
    }
    if (open && open->size() <= size_t(expectedDark))
        open->back() = (open->back() + x1) / 2;
}

void dm_quad_point(const DmQuad &q, double u, double v, double &x, double &y)
{
    // The square-to-quadrilateral projection, corners (0,0) O, (1,0) B,
    // (1,1) C, (0,1) A.
    const double x0 = q.x[0], y0 = q.y[0], x1 = q.x[1], y1 = q.y[1], x2 = q.x[3], y2 = q.y[3], x3 = q.x[2],
                 y3 = q.y[2];
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    double a, b, d, e, g = 0, h = 0;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double det = dx1 * dy2 - dx2 * dy1;
    if ((sx != 0 || sy != 0) && det != 0) {
        g = (sx * dy2 - dx2 * sy) / det;
        h = (dx1 * sy - sx * dy1) / det;
    }
    a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, d = y1 - y0 + g * y1, e = y3 - y0 + h * y3;
    const double w = g * u + h * v + 1;
    x = (a * u + b * v + x0) / w;
    y = (d * u + e * v + y0) / w;
}

DmLine dm_fit_line(const std::vector<double> &xs, const std::vector<double> &ys, double keep)
{
    const size_t n = std::min(xs.size(), ys.size());
    std::vector<bool> used(n, true);
    DmLine line;
    for (int pass = 0; pass < 2; ++pass) {
        double sx = 0, sy = 0, k = 0;
        for (size_t i = 0; i < n; ++i)
            if (used[i])
                sx += xs[i], sy += ys[i], ++k;
        if (k < 3)
            return DmLine{};
        const double mx = sx / k, my = sy / k;
        double sxx = 0, syy = 0, sxy = 0;
        for (size_t i = 0; i < n; ++i)
            if (used[i]) {
                const double dx = xs[i] - mx, dy = ys[i] - my;
                sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
            }
        // The normal is the direction of least spread.
        const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
        line.a = -std::sin(theta), line.b = std::cos(theta);
        line.c = line.a * mx + line.b * my;
        line.ok = true;
        if (pass == 0)
            for (size_t i = 0; i < n; ++i)
                used[i] = std::fabs(line.a * xs[i] + line.b * ys[i] - line.c) <= keep;
    }
    return line;
}

bool dm_cross(const DmLine &l, const DmLine &m, double &x, double &y)
{
    const double det = l.a * m.b - l.b * m.a;
    if (!l.ok || !m.ok || std::fabs(det) < 1e-6)
        return false;
    x = (l.c * m.b - l.b * m.c) / det;
    y = (l.a * m.c - l.c * m.a) / det;
    return true;
}

// The side of the blocks a quarter turn copies at a time: a column written
// a pixel a row apart touched a new line of the turned plane every pixel; a
// block touches its own 16 lines, and with SSE2 is turned in 16 registers.
constexpr int kTurnBlock = 16;

// Block (x0, y0) of kTurnBlock x kTurnBlock pixels, or the part of it
// inside the image, a pixel at a time.
void turnBlockPlain(const GreyImage &image, int x0, int y0, GreyImage &turned)
{
    const int W = image.width, H = image.height;
    const int y1 = std::min(H, y0 + kTurnBlock), x1 = std::min(W, x0 + kTurnBlock);
    for (int y = y0; y < y1; ++y) {
        const uint8_t *row = rowOf(image, y);
        uint8_t *column = turned.pixels.data() + (H - 1 - y);
        for (int x = x0; x < x1; ++x)
            column[size_t(x) * size_t(H)] = row[x];
    }
}

#if defined(__SSE2__)
// A whole block in registers.  Its rows are read bottom up, so that each
// turned row (a column read top down) comes out left to right; four rounds
// of interleaving the first eight registers with the last eight transpose
// 16 x 16 bytes.
void turnBlockWide(const GreyImage &image, int x0, int y0, GreyImage &turned)
{
    static_assert(kTurnBlock == 16, "sixteen registers of sixteen bytes");
    const size_t H = size_t(image.height);
    __m128i r[16];
    for (int j = 0; j < 16; ++j)
        r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rowOf(image, y0 + 15 - j) + x0));
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
        }
        for (int i = 0; i < 16; ++i)
            r[i] = t[i];
    }
    uint8_t *first = turned.pixels.data() + (H - 16 - size_t(y0));
    for (int c = 0; c < 16; ++c)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(first + size_t(x0 + c) * H), r[c]);
}
#endif

void dm_rotate_quarter(const GreyImage &image, GreyImage &turned)
{
    const int W = image.width, H = image.height;
    shapeLike(turned, image, H, W);
    std::swap(turned.xPelsPerMeter, turned.yPelsPerMeter);
    for (int y0 = 0; y0 < H; y0 += kTurnBlock)
        for (int x0 = 0; x0 < W; x0 += kTurnBlock) {
#if defined(__SSE2__)
            if (y0 + kTurnBlock <= H && x0 + kTurnBlock <= W) {
                turnBlockWide(image, x0, y0, turned);
                continue;
            }
#endif
            turnBlockPlain(image, x0, y0, turned);
        }
}

bool dm_scale_plane(const GreyImage &source, int factor, GreyImage &scaled)
{
    const int64_t sw = source.width, sh = source.height, width = sw * factor, height = sh * factor;
    if ((factor != 1 && factor != 2 && factor != 4 && factor != 8) || sw < 1 || sh < 1 || width > IMG_MAX_SIDE ||
        height > IMG_MAX_SIDE || width * height > IMG_MAX_PIXELS)
        return false;
    shapeLike(scaled, source, int32_t(width), int32_t(height));
    // Output row y is the mean of source rows y / f and (y + 1) / f, column
    // x that of columns x / f and (x + 1) / f, each within the image: of one
    // or two rows and one or two columns, a count of 1, 2 or 4.
    std::vector<uint16_t> sums(static_cast<size_t>(sw));
    auto spread = [&](auto f, const uint16_t *rs, int rowShift, uint8_t *out) {
        for (int64_t q = 0; q + 1 < sw; ++q) {
            const uint8_t one = uint8_t(rs[q] >> rowShift), two = uint8_t((rs[q] + rs[q + 1]) >> (rowShift + 1));
            for (int r = 0; r + 1 < f; ++r)
                out[q * f + r] = one;
            out[q * f + f - 1] = two;
        }
        for (int r = 0; r < f; ++r)
            out[(sw - 1) * f + r] = uint8_t(rs[sw - 1] >> rowShift);
    };
    int64_t lastR0 = -1, lastR1 = -1;
    for (int64_t y = 0; y < height; ++y) {
        const int64_t r0 = y / factor, r1 = std::min((y + 1) / factor, sh - 1);
        uint8_t *out = scaled.pixels.data() + size_t(y) * size_t(width);
        if (r0 == lastR0 && r1 == lastR1) {
            memcpy(out, out - width, size_t(width));
            continue;
        }
        lastR0 = r0, lastR1 = r1;
        const uint8_t *a = rowOf(source, int(r0)), *b = rowOf(source, int(r1));
        const int rowShift = int(r1 - r0);
        for (int64_t x = 0; x < sw; ++x)
            sums[size_t(x)] = uint16_t(a[x] + (rowShift ? b[x] : 0));
        switch (factor) {
        case 1: spread(std::integral_constant<int, 1>(), sums.data(), rowShift, out); break;
        case 2: spread(std::integral_constant<int, 2>(), sums.data(), rowShift, out); break;
        case 4: spread(std::integral_constant<int, 4>(), sums.data(), rowShift, out); break;
        default: spread(std::integral_constant<int, 8>(), sums.data(), rowShift, out); break;
        }
    }
    return true;
}

int dm_otsu_level(const GreyImage &grey)
{
    GreyHistogram h;
    IMGHistogramPlane(grey.pixels.data(), size_t(grey.width), grey.width, grey.height,
                      int64_t(grey.width) * grey.height, grey.maxLevel, h);
    return std::min(IMGOtsuThreshold(h), kOtsuCap);
}

void dm_binarise(const GreyImage &grey, int level, GreyImage &bitonal)
{
    shapeLike(bitonal, grey, grey.width, grey.height);
    const uint8_t light = uint8_t(grey.maxLevel);
    const uint8_t *__restrict in = grey.pixels.data();
    uint8_t *__restrict out = bitonal.pixels.data();
    const size_t n = grey.pixels.size();
    if (level <= 0 || level > 255) {
        memset(out, level <= 0 ? light : 0, n);
        return;
    }
    const uint8_t lowest = uint8_t(level);
    for (size_t i = 0; i < n; ++i)
        out[i] = in[i] >= lowest ? light : 0;
}

// ---- one region -------------------------------------------------------------------

namespace {

// The threshold sweep over the sampled greys (column j, row i at
// greys[j * (rows - 2) + i], the matrix's order).
bool sweepAndDecode(const GreyImage &scaled, int depth, const std::vector<uint8_t> &greys, int rows, int cols,
                    int size, int level, const std::vector<int> &columns, const std::vector<int> &rowsPos,
                    int regionIndex, const Services &svc, const CallDebug &dbg, std::string &text, int *remaining,
                    char *textPos, int &stored)
{
    cTrace *tr = dbg.trace;
    const Sweep sw = dm_sweep(level, scaled.maxLevel);
    if (tr)
        tr->write("\nTheshold level [min = %d, max = %d]\n", sw.lo, sw.hi);
    std::vector<uint8_t> matrix(size_t(kMatrixSide) * kMatrixSide);
    for (int th = sw.lo; th <= sw.hi; th += 8) {
        std::fill(matrix.begin(), matrix.end(), 0);
        for (int j = 0; j <= cols - 3; ++j)
            for (int i = 0; i <= rows - 3; ++i)
                matrix[size_t(kMatrixSide) * size_t(j) + size_t(i)] =
                    greys[size_t(j) * size_t(rows - 2) + size_t(i)] >= th ? kLight : kDark;
        if (tr) {
            tr->write("\nTheshold level = %d\n\n", th);
            for (int i = 0; i <= rows - 3; ++i) {
                tr->write("%02d. ", i);
                for (int j = 0; j <= cols - 3; ++j)
                    tr->write("%02x  ", matrix[size_t(kMatrixSide) * size_t(j) + size_t(i)]);
                tr->write("\n");
            }
        }
        if (!dbg.folder.empty()) {
            GreyImage bitonalAtT;
            dm_binarise(scaled, th, bitonalAtT);
            const WorkPtr atT = workOf(bitonalAtT, depth);
            dumpWork(dbg, atT.get(), "dmtx_th_%04d_scaled.bmp", unsigned(th));
            dumpGrid(dbg, atT.get(), columns, rowsPos, "dmtx_th_%04d_scaled_grid.bmp", unsigned(th));
            DibPtr modules(IMGCreateDIB(cols - 2, rows - 2, 8, 7874, 7874));
            if (modules) {
                auto *h = static_cast<BITMAPINFOHEADER *>(modules.get());
                uint8_t *bits = reinterpret_cast<uint8_t *>(modules.get()) + IMGBitsOffset(8);
                const int stride = IMGRowStride(8, cols - 2);
                for (int i = 0; i < h->biHeight; ++i)
                    for (int j = 0; j < h->biWidth; ++j)
                        bits[size_t(i) * size_t(stride) + size_t(j)] =
                            (matrix[size_t(kMatrixSide) * size_t(j) + size_t(i)] & kDarkMask) ? 0 : 255;
                IMGWriteBMP(dumpPath(dbg, "dmtx_th_%04d.bmp", unsigned(th)).c_str(), modules.get());
            }
        }
        std::string decoded;
        const int rc = DecodeMatrix(matrix.data(), size, svc.rs, tr, remaining, textPos, &decoded);
        if (tr)
            tr->write("\nRsDecode %s", rc >= 0 ? "ok" : "fail");
        if (rc >= 0) {
            text = decoded;
            stored = rc == 0 ? 1 : 0;
            if (tr)
                tr->write("\nDecoded string region %d ( remaining string len : %d )\n\n%s\n\n", regionIndex, *remaining,
                          decoded.c_str());
            return true;
        }
    }
    return false;
}


// Module grid from the two tracks, then the threshold sweep.
bool sampleAndDecode(const GreyImage &scaled, const GreyImage &bitonal, int depth, const Tracks &t, bool join,
                     int level, int regionIndex, const Services &svc, const CallDebug &dbg, std::string &text,
                     int *remaining, char *textPos, int &stored)
{
    cTrace *tr = dbg.trace;
    dumpPlane(dbg, *t.turned, depth, "dmtx_Slice90_scaled_otsu_%04d.bmp", unsigned(regionIndex));

    std::vector<int> dark, light, columns, rowsPos;
    dm_track_centres(bitonal, t.first.row, t.first.x0, t.first.x1, true, t.first.darkRuns, dark, light,
                     join ? t.first.module : 0);
    for (size_t i = 0; i < dark.size(); ++i) {
        columns.push_back(dark[i]);
        if (i < light.size())
            columns.push_back(light[i]);
    }
    dm_track_centres(*t.turned, t.second.row, t.second.x0, t.second.x1, false, t.second.darkRuns, dark,
                     light, join ? t.second.module : 0);
    const int H = bitonal.height;
    for (size_t i = 0; i < light.size(); ++i) {
        rowsPos.push_back(H - 1 - light[i]);
        if (i < dark.size())
            rowsPos.push_back(H - 1 - dark[i]);
    }
    if (tr) {
        for (int c : columns)
            tr->write(" x : %d\n", c);
        for (int c : rowsPos)
            tr->write(" y : %d\n", c);
    }
    if (!dbg.folder.empty()) {
        dumpGrid(dbg, workOf(bitonal, depth).get(), columns, rowsPos, "dmtx_V_Slice_scaled_grid_BW_%04d.bmp",
                 unsigned(regionIndex));
        dumpGrid(dbg, workOf(scaled, depth).get(), columns, rowsPos, "dmtx_V_Slice_scaled_grid_GR_%04d.bmp",
                 unsigned(regionIndex));
    }
    const int rows = 2 * t.second.darkRuns, cols = 2 * t.first.darkRuns;
    const int size = dm_symbol_index(rows, cols);
    if (tr)
        tr->write("\nData matrix type %d\n", size);
    if (size < 0 || kSymbols[size].rows != rows || kSymbols[size].columns != cols)
        return false;
    if (int(columns.size()) < cols - 1 || int(rowsPos.size()) < rows - 1)
        return false;

    // Outside the slice reads as level 0.
    std::vector<uint8_t> greys(size_t(cols - 2) * size_t(rows - 2));
    for (int i = 0; i <= rows - 3; ++i)
        for (int j = 0; j <= cols - 3; ++j) {
            const int x = columns[size_t(j + 1)], y = rowsPos[size_t(i + 1)];
            greys[size_t(j) * size_t(rows - 2) + size_t(rows - 3 - i)] =
                x >= 0 && y >= 0 && x < scaled.width && y < scaled.height ? scaled.at(x, y) : 0;
        }
    return sweepAndDecode(scaled, depth, greys, rows, cols, size, level, columns, rowsPos, regionIndex, svc, dbg,
                          text, remaining, textPos, stored);
}


// Dark steps from (x, y) along (dx, dy) before the first light pixel, or
// -1 when (x, y) is light or the run goes on past `most` steps.
int darkSteps(const GreyImage &bitonal, int x, int y, int dx, int dy, int most)
{
    for (int k = 0; k <= most; ++k, x += dx, y += dy) {
        const bool dark = x >= 0 && y >= 0 && x < bitonal.width && y < bitonal.height && bitonal.at(x, y) == 0;
        if (!dark)
            return k - 1;
    }
    return -1;
}

// The symbol's outer corners when it is seen in perspective: the L's two
// edges are the slice's axes through O, each measured again along it; the
// clock tracks' outer edges are measured at their dark modules, whose
// outer side borders the quiet zone.
bool perspectiveQuad(const GreyImage &bitonal, const Tracks &t, bool join, const Pt r[4], DmQuad &q)
{
    const double m = std::max(1.0, (t.first.module + t.second.module) / 2.0);
    const int most = roundHalf(1.5 * m), inside = roundHalf(m / 2);
    // Points further than this from a first fit are dropped: a module
    // edge on the quiet zone is straight to a pixel or two.
    const double keep = std::max(1.5, m / 4);
    std::vector<int> dark, light;
    std::vector<double> xs, ys;
    DmLine top, right, bottom, left;
    const int H = bitonal.height;

    dm_track_centres(bitonal, t.first.row, t.first.x0, t.first.x1, true, t.first.darkRuns, dark, light,
                     join ? t.first.module : 0, t.first.shear);
    for (int x : dark) {
        const int y = t.first.rowAt(x), k = darkSteps(bitonal, x, y, 0, 1, most);
        if (k >= 0)
            xs.push_back(x), ys.push_back(y + k + 0.5);
    }
    top = dm_fit_line(xs, ys, keep);
    // The second track runs along the turned plane: (X, Y) there is
    // (Y, H - 1 - X) here.
    dm_track_centres(*t.turned, t.second.row, t.second.x0, t.second.x1, false, t.second.darkRuns, dark, light,
                     join ? t.second.module : 0, t.second.shear);
    xs.clear(), ys.clear();
    for (int tx : dark) {
        const int x = t.second.rowAt(tx), y = H - 1 - tx, k = darkSteps(bitonal, x, y, 1, 0, most);
        if (k >= 0)
            xs.push_back(x + k + 0.5), ys.push_back(y);
    }
    right = dm_fit_line(xs, ys, keep);
    if (!top.ok || !right.ok)
        return false;
    // The L: its bottom arm along x through O up to B, its left arm along y
    // up to A, both solid.
    xs.clear(), ys.clear();
    for (double x = r[0].x + m; x <= r[2].x - m; x += m) {
        const int k = darkSteps(bitonal, roundHalf(x), r[0].y + inside, 0, -1, most);
        if (k >= 0)
            xs.push_back(roundHalf(x)), ys.push_back(r[0].y + inside - k - 0.5);
    }
    bottom = dm_fit_line(xs, ys, keep);
    xs.clear(), ys.clear();
    for (double y = r[0].y + m; y <= r[1].y - m; y += m) {
        const int k = darkSteps(bitonal, r[0].x + inside, roundHalf(y), -1, 0, most);
        if (k >= 0)
            xs.push_back(r[0].x + inside - k - 0.5), ys.push_back(roundHalf(y));
    }
    left = dm_fit_line(xs, ys, keep);
    if (!bottom.ok || !left.ok)
        return false;
    if (!dm_cross(bottom, left, q.x[0], q.y[0]) || !dm_cross(bottom, right, q.x[1], q.y[1]) ||
        !dm_cross(left, top, q.x[2], q.y[2]) || !dm_cross(top, right, q.x[3], q.y[3]))
        return false;
    // Each corner near the one the locator's L tells (C within the lean
    // the tracks may have).
    const Pt expect[4] = {r[0], r[2], r[1], r[3]};
    const double side = std::max(r[2].x - r[0].x, r[1].y - r[0].y);
    const double reach = std::max(3 * m, 2 * kMaxTrackSlant * side);
    for (int c = 0; c < 4; ++c)
        if (!(std::fabs(q.x[c] - expect[c].x) <= reach && std::fabs(q.y[c] - expect[c].y) <= reach))
            return false;
    return true;
}

// Modules sampled through the projective grid of the symbol's outer corners.
bool perspectiveSampleAndDecode(const GreyImage &scaled, const GreyImage &bitonal, int depth, const Tracks &t,
                                bool join, const Pt r[4], int level, int regionIndex, const Services &svc,
                                const CallDebug &dbg, std::string &text, int *remaining, char *textPos, int &stored)
{
    const int counted[2] = {2 * t.second.darkRuns, 2 * t.first.darkRuns};
    const std::vector<std::pair<int, int>> sizes = dm_grid_sizes(counted[0], counted[1]);
    if (dbg.trace)
        dbg.trace->write("\nClock tracks rising %d and %d, %d x %d modules, %zu sizes to try\n", t.first.shear,
                         t.second.shear, counted[0], counted[1], sizes.size());
    if (sizes.empty())
        return false;
    DmQuad q;
    if (!perspectiveQuad(bitonal, t, join, r, q))
        return false;
    if (dbg.trace)
        dbg.trace->write("\nPerspective grid (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f)\n", q.x[0], q.y[0],
                         q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3]);
    for (const auto &[rows, cols] : sizes) {
        const int size = dm_symbol_index(rows, cols);
        if (dbg.trace)
            dbg.trace->write("\nData matrix type %d\n", size);
        std::vector<uint8_t> greys(size_t(cols - 2) * size_t(rows - 2));
        for (int j = 0; j <= cols - 3; ++j)
            for (int i = 0; i <= rows - 3; ++i) {
                double x, y;
                dm_quad_point(q, (j + 1.5) / cols, (i + 1.5) / rows, x, y);
                const int px = roundHalf(x), py = roundHalf(y);
                greys[size_t(j) * size_t(rows - 2) + size_t(i)] =
                    px >= 0 && py >= 0 && px < scaled.width && py < scaled.height ? scaled.at(px, py) : 0;
            }
        if (sweepAndDecode(scaled, depth, greys, rows, cols, size, level, {}, {}, regionIndex, svc, dbg, text,
                           remaining, textPos, stored))
            return true;
    }
    return false;
}
}  // namespace

bool dm_read_region(const Region &rg, int regionIndex, const Services &svc, const CallDebug &dbg, std::string &text,
                    int *remaining, char *textPos, int &stored)
{
    cTrace *tr = dbg.trace;
    // The region's images are planes of one level a pixel; memory that runs
    // out skips the region.
    try {
        GreyImage slice;
        const Lent sliceLent(slice.pixels, kSlicePool);
        if (!IMGConvertFromBMP(rg.slice, slice))
            return false;
        const int depth = static_cast<const BITMAPINFOHEADER *>(rg.slice)->biBitCount;
        Pt r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = Pt{rg.rRect[i].x, rg.rRect[i].y};
        const int resolution = slice.xPelsPerMeter;

        // Scale factor from the module size of the unscaled slice.
        int factor;
        {
            GreyImage bitonal;
            const Lent bitonalLent(bitonal.pixels, kFactorPool);
            dm_binarise(slice, dm_otsu_level(slice), bitonal);
            Turned turned(bitonal);
            Tracks t;
            int m;
            if (findTracks(bitonal, turned, r, resolution, 1, false, t) ||
                findTracks(bitonal, turned, r, resolution, 1, true, t))
                m = t.second.module;
            else  // the locator's margin is 2.5 modules
                m = roundHalf((r[0].x + r[0].y) / 2.0 * 2.0 / 5.0);
            factor = dm_scale_factor(m);
        }
        for (Pt &p : r)
            p.x *= factor, p.y *= factor;
        GreyImage scaled;
        const Lent scaledLent(scaled.pixels, kScaledPool);
        if (!dm_scale_plane(slice, factor, scaled))
            return false;
        dumpPlane(dbg, scaled, depth, "dmtx_Slice_scaled_%04d.bmp", unsigned(regionIndex));
        const int level = dm_otsu_level(scaled);
        GreyImage bitonal;
        const Lent bitonalLent(bitonal.pixels, kBitonalPool);
        dm_binarise(scaled, level, bitonal);
        dumpPlane(dbg, bitonal, depth, "dmtx_Slice_scaled_otsu_%04d.bmp", unsigned(regionIndex));
        // First as the runs come; then with runs shorter than half a module
        // joined to their neighbours (a notch where the finder meets a clock
        // track, a speck of print), which a clean track never needs.
        bool tracked = false;
        Turned turned(bitonal);
        for (bool join : {false, true}) {
            Tracks t;
            if (!findTracks(bitonal, turned, r, resolution, factor, join, t))
                continue;
            tracked = true;
            if (sampleAndDecode(scaled, bitonal, depth, t, join, level, regionIndex, svc, dbg, text, remaining,
                                textPos, stored) ||
                perspectiveSampleAndDecode(scaled, bitonal, depth, t, join, r, level, regionIndex, svc, dbg, text,
                                           remaining, textPos, stored))
                return true;
        }
        // In perspective the tracks lean against the slice's axes: lines
        // through the band at a slant, sampled on the projective grid.
        for (bool join : {false, true}) {
            Tracks t;
            if (!findTracks(bitonal, turned, r, resolution, factor, join, t, true))
                continue;
            if (t.first.shear == 0 && t.second.shear == 0)
                continue;  // tried above
            tracked = true;
            if (perspectiveSampleAndDecode(scaled, bitonal, depth, t, join, r, level, regionIndex, svc, dbg, text,
                                           remaining, textPos, stored))
                return true;
        }
        if (!tracked && tr)
            tr->write("Cannot find valid clock-track\n");
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// ---- the call ----------------------------------------------------------------------

namespace {

// The block of dm_grey_200: `into` when given, else a malloc block.
void *grey200(const void *dib, const PixelRegion &r, std::vector<uint8_t> *into)
{
    // A doubled pixel is its source pixel, a reduced one the mean of the
    // 2 x 2 block at 3/2 of its position (fewer at the last row or column),
    // colour by colour before the grey (B + G + R) / 3.
    ConstDibView v;
    if (!IMGCheckDIB(dib, v) || r.left < 0 || r.firstRow < 0 || r.width < 0 || r.height < 0 ||
        int64_t(r.left) + r.width > v.width || int64_t(r.firstRow) + r.height > v.height)
        return nullptr;
    const int ppm = v.xPelsPerMeter;
    const bool colour = v.bitsPerPixel == 24 || v.bitsPerPixel == 32;
    if (ppm != 3937 && ppm != 11811 && !(ppm == 7874 && colour))
        return nullptr;
    if (v.bitsPerPixel != 8 && !colour)
        return nullptr;
    const int k = ppm == 3937 ? 2 : 1;  // rows and columns per source pixel when not reducing
    const bool reducing = ppm == 11811;
    const int32_t W = r.width, H = r.height;
    const int32_t w = reducing ? (2 * W) / 3 : k * W, h = reducing ? (2 * H) / 3 : k * H;
    if (w > IMG_MAX_SIDE || h > IMG_MAX_SIDE || int64_t(w) * h > IMG_MAX_PIXELS)
        return nullptr;
    // Every byte is written below: the block need not be cleared first (the
    // layer's DIBs are malloc blocks that IMGFreeDIB frees).
    const size_t stride = size_t(IMGRowStride(8, w));
    const size_t bytes = size_t(IMGBitsOffset(8)) + stride * size_t(h);
    void *out;
    if (into) {
        if (into->size() < bytes)
            into->resize(bytes);
        out = into->data();
    } else {
        out = malloc(bytes);
    }
    if (!out)
        return nullptr;
    IMGInitDIBHeader(static_cast<BITMAPINFOHEADER *>(out), w, h, 8, 7874, 7874);
    uint8_t *bits = static_cast<uint8_t *>(out) + IMGBitsOffset(8);
    const int bpp = v.bitsPerPixel / 8;
    auto sourceRow = [&](int32_t y) {
        return v.data + size_t(r.firstRow + y) * size_t(v.stride) + size_t(r.left) * size_t(bpp);
    };
    // Colour rows by the pixel size of the DIB, so that the loops know it.
    auto colourRows = [&](auto size, const uint8_t *src, uint8_t *dst) {
        constexpr int n = decltype(size)::value;
        for (int32_t x = 0; x < W; ++x, src += n) {
            const uint8_t g = uint8_t((src[0] + src[1] + src[2]) / 3);
            for (int i = 0; i < k; ++i)
                dst[k * x + i] = g;
        }
    };
    auto colourMeans = [&](auto size, const uint8_t *a, const uint8_t *b, uint8_t *dst, int32_t pairs) {
        constexpr int n = decltype(size)::value;
        for (int32_t x = 0; x < 2 * pairs; ++x) {
            const uint8_t *p = a + size_t(3 * x / 2) * n, *q = b + size_t(3 * x / 2) * n;
            int grey = 0;
            for (int c = 0; c < 3; ++c)
                grey += (p[c] + p[c + n] + q[c] + q[c + n]) >> 2;
            dst[x] = uint8_t(grey / 3);
        }
    };
    std::vector<uint16_t> sums(reducing ? size_t(W) : 0);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *dst = bits + size_t(y) * stride;
        memset(dst + w, 0, stride - size_t(w));
        if (!reducing) {
            const uint8_t *src = sourceRow(y / k);
            if (!colour)
                for (int32_t x = 0; x < w; ++x)
                    dst[x] = src[x / 2];
            else if (bpp == 3)
                colourRows(std::integral_constant<int, 3>(), src, dst);
            else
                colourRows(std::integral_constant<int, 4>(), src, dst);
            continue;
        }
        const int32_t cy = std::min(3 * y / 2, H - 1);
        const bool down = cy + 1 < H;
        const uint8_t *a = sourceRow(cy), *b = down ? sourceRow(cy + 1) : a;
        int32_t x = 0;
        // Output pixels 2q and 2q + 1 are the means at source columns 3q
        // and 3q + 1, whole 2 x 2 blocks while 3q + 2 lies inside.
        const int32_t pairs = down && W >= 3 ? std::min(w / 2, (W - 3) / 3 + 1) : 0;
        if (colour && pairs > 0) {
            if (bpp == 3)
                colourMeans(std::integral_constant<int, 3>(), a, b, dst, pairs);
            else
                colourMeans(std::integral_constant<int, 4>(), a, b, dst, pairs);
            x = 2 * pairs;
        } else if (pairs > 0) {
            // The sums of the two rows, then of neighbouring columns.
            const int32_t n = 3 * pairs;
            uint16_t *sum = sums.data();
            for (int32_t i = 0; i < n; ++i)
                sum[i] = uint16_t(a[i] + b[i]);
            for (int32_t i = 0; i + 1 < n; ++i)
                sum[i] = uint16_t(sum[i] + sum[i + 1]);
            for (int32_t q = 0; q < pairs; ++q, x += 2) {
                dst[x] = uint8_t(sum[3 * q] >> 2);
                dst[x + 1] = uint8_t(sum[3 * q + 1] >> 2);
            }
        }
        for (; x < w; ++x) {
            const int32_t cx = std::min(3 * x / 2, W - 1);
            const bool right = cx + 1 < W;
            const int count = 1 + right + down + (right && down);
            int grey = 0;
            for (int c = 0; c < (colour ? 3 : 1); ++c) {
                const size_t at = size_t(cx) * size_t(bpp) + size_t(c), next = at + size_t(bpp);
                int sum = a[at] + (right ? a[next] : 0);
                if (down)
                    sum += b[at] + (right ? b[next] : 0);
                grey += sum / count;
            }
            dst[x] = uint8_t(colour ? grey / 3 : grey);
        }
    }
    return out;
}

}  // namespace

void *dm_grey_200(const void *dib, const PixelRegion &region) { return grey200(dib, region, nullptr); }

bool dm_lift_faint(const void *dib, std::vector<uint8_t> &lifted)
{
    ConstDibView v;
    if (!IMGCheckDIB(dib, v) || v.bitsPerPixel != 8)
        return false;
    // A header and grey table of its own: the caller's table may be short.
    const size_t stride = size_t(IMGRowStride(8, v.width));
    lifted.resize(size_t(IMGBitsOffset(8)) + stride * size_t(v.height));
    IMGInitDIBHeader(reinterpret_cast<BITMAPINFOHEADER *>(lifted.data()), v.width, v.height, 8, v.xPelsPerMeter,
                     v.yPelsPerMeter);
    uint8_t *bits = lifted.data() + IMGBitsOffset(8);
    // Four counts a level, neighbours in different ones: a run of paper
    // does not wait on one counter.
    std::array<std::array<uint32_t, 256>, 4> quarter{};
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *row = v.data + size_t(y) * size_t(v.stride);
        for (int32_t x = 0; x < v.width; ++x)
            ++quarter[size_t(x & 3)][row[x]];
    }
    std::array<size_t, 256> counts{};
    for (size_t level = 0; level < 256; ++level)
        counts[level] = size_t(quarter[0][level]) + quarter[1][level] + quarter[2][level] + quarter[3][level];
    const size_t total = size_t(v.width) * size_t(v.height);
    size_t seen = 0;
    int paper = 0;
    while (paper < 255 && (seen += counts[size_t(paper)]) * 2 < total)
        ++paper;
    // Mapped straight from the caller's rows: no copy to go over twice.
    // Worked out in 16 bits (-765 .. 1275) rather than looked up, so that
    // a row goes through vector code.
    static_assert(255 + 255 * kFaintGain <= INT16_MAX, "a lifted level's sum fits 16 bits");
    const int16_t paperLevel = int16_t(paper);
    const int32_t width = v.width;
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *__restrict in = v.data + size_t(y) * size_t(v.stride);
        uint8_t *__restrict out = bits + size_t(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const int16_t level = int16_t(255 - int16_t(paperLevel - int16_t(in[x])) * kFaintGain);
            out[x] = uint8_t(level < 0 ? 0 : level > 255 ? 255 : level);
        }
        memset(out + width, 0, stride - size_t(width));
    }
    return true;
}

void *dm_grey_200_in(const void *dib, const PixelRegion &region, std::vector<uint8_t> &into)
{
    return grey200(dib, region, &into);
}

int dm_decode_pipeline(const void *dib, const PixelRegion &region, const Services &svc, const CallDebug &dbg,
                       int *capacity, char *text)
{
    cTrace *tr = dbg.trace;
    const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
    *capacity -= 2;
    // The whole image at 200 dpi in 8 bits is searched as it is: copies of
    // it are made only for the debug files.
    const bool debugFiles = !dbg.folder.empty();
    const bool whole = region.left == 0 && region.firstRow == 0 && region.width == h->biWidth &&
                       region.height == h->biHeight;
    // The 200-dpi image is kept from call to call, up to a bound, so that a
    // run of pages does not fault a new one in each time (calls hold the
    // library's lock).
    constexpr size_t kKeptBytes = size_t(16) << 20;
    static std::vector<uint8_t> kept;
    struct Release {
        std::vector<uint8_t> &v;
        ~Release()
        {
            if (v.capacity() > kKeptBytes)
                std::vector<uint8_t>().swap(v);
        }
    } release{kept};
    DibPtr cut, at200;
    const void *source = dib, *reduced = nullptr;
    const bool colour = h->biBitCount == 24 || h->biBitCount == 32;
    if (!debugFiles && ((h->biBitCount == 8 && h->biXPelsPerMeter != 7874) || colour)) {
        try {
            reduced = dm_grey_200_in(dib, region, kept);
        } catch (const std::bad_alloc &) {
            reduced = nullptr;
        }
        if (!reduced)
            return DATAMATRIX_SYSTEM_ERROR;
        source = reduced;
    } else {
        if (!whole || debugFiles) {
            cut.reset(IMGCropDIB(dib, region.left, region.firstRow, region.width, region.height));
            if (!cut)
                return DATAMATRIX_SYSTEM_ERROR;
            source = cut.get();
        }
        if (debugFiles)
            IMGWriteBMP(dumpPath(dbg, "dmtx_%04d_Slice.bmp", dbg.counter).c_str(), cut.get());
        if (h->biXPelsPerMeter == 3937)
            at200.reset(IMGDoubleDIB(source));
        else if (h->biXPelsPerMeter == 11811)
            at200.reset(IMGTwoThirdsDIB(source));
        if (at200)
            cut.reset();
        else if (h->biXPelsPerMeter == 3937 || h->biXPelsPerMeter == 11811)
            return DATAMATRIX_SYSTEM_ERROR;
    }
    const void *scaled = at200 ? at200.get() : source;
    if (debugFiles)
        IMGWriteBMP(dumpPath(dbg, "dmtx_%04d_slice_200.bmp", dbg.counter).c_str(), scaled);
    DibPtr grey;
    const void *searched = scaled;
    if (static_cast<const BITMAPINFOHEADER *>(scaled)->biBitCount != 8 || debugFiles) {
        grey.reset(IMGConvertToGrey8(scaled));
        at200.reset();
        cut.reset();
        if (!grey)
            return DATAMATRIX_SYSTEM_ERROR;
        searched = grey.get();
    }
    if (debugFiles)
        IMGWriteBMP(dumpPath(dbg, "dmtx_%04d_slice_200_256.bmp", dbg.counter).c_str(), grey.get());

    char *at = text;
    int result = DATAMATRIX_NOT_FOUND;
    // The regions the locator finds in an image, read in its order.
    auto searchAndRead = [&](const void *image) {
        RgnSet *set = nullptr;
        const int found = svc.find(image, DVKBARCODELOCATE_L_SHAPED, &set);
        if (tr)
            tr->write("fnDvkBARCODELOCATE_Find %d\n", found);
        if (found == 0 && set) {
            if (tr)
                tr->write("Found %d DvkBarcodeLocation regions\n\n", set->count);
            struct Done {
                std::string text;
                int x0, y0, x1, y1;
            };
            std::vector<Done> done;
            for (int i = 0; i < set->count && i < DVKBARCODELOCATE_MAX_REGIONS; ++i) {
                const Region &rg = set->regions[i];
                if (tr) {
                    tr->write("************************************************\n\n");
                    tr->write("Trace region %d\n", i);
                    tr->write("DvkBarcodeLocation RECT region found\n");
                    for (int c = 0; c < 4; ++c)
                        tr->write(c == 3 ? "\trect.Ox = %d; rect.Oy = %d\n\n" : "\trect.Ox = %d; rect.Oy = %d\n",
                                  rg.rect[c].x, rg.rect[c].y);
                    tr->write("DvkBarcodeLocation eRECT region found\n");
                    for (int c = 0; c < 4; ++c)
                        tr->write(c == 2   ? "\teRect.Ox = %d; eRrect.Oy = %d\n"
                                  : c == 3 ? "\teRect.Ox = %d; eRect.Oy = %d\n\n"
                                           : "\teRect.Ox = %d; eRect.Oy = %d\n",
                                  rg.eRect[c].x, rg.eRect[c].y);
                    tr->write("DvkBarcodeLocation rRECT region found\n");
                    for (int c = 0; c < 4; ++c)
                        tr->write(c == 2   ? "\trRect.Ox = %d; rRrect.Oy = %d\n"
                                  : c == 3 ? "\trRect.Ox = %d; rRect.Oy = %d\n\n"
                                           : "\trRect.Ox = %d; rRect.Oy = %d\n",
                                  rg.rRect[c].x, rg.rRect[c].y);
                    tr->write("**\n\n");
                }
                if (!rg.slice)
                    continue;
                int x0 = rg.rect[0].x, x1 = x0, y0 = rg.rect[0].y, y1 = y0;
                for (int c = 1; c < 4; ++c) {
                    x0 = std::min(x0, rg.rect[c].x), x1 = std::max(x1, rg.rect[c].x);
                    y0 = std::min(y0, rg.rect[c].y), y1 = std::max(y1, rg.rect[c].y);
                }
                // The locator hands one symbol in more than once; it reads the
                // same text again, so a text of a region overlapping one already
                // read is one symbol.  Read it into a scratch first.
                int scratchLeft = 0;
                std::string read;
                int storedFlag = 0;
                if (!dm_read_region(rg, i, svc, dbg, read, &scratchLeft, nullptr, storedFlag))
                    continue;
                bool again = false;
                for (const Done &d : done)
                    again = again || (d.text == read && x0 <= d.x1 && d.x0 <= x1 && y0 <= d.y1 && d.y0 <= y1);
                if (again)
                    continue;
                done.push_back({read, x0, y0, x1, y1});
                const int64_t need = int64_t(read.size()) + 1;
                if (need <= *capacity) {
                    memcpy(at, read.c_str(), size_t(need));
                    at += need;
                    *capacity -= int(need);
                    if (result != DATAMATRIX_TEXT_NOT_STORED)
                        result = 0;
                } else {
                    result = DATAMATRIX_TEXT_NOT_STORED;
                }
            }
        }
        if (set)
            svc.freeSet(&set);
    };
    searchAndRead(searched);
    // Modules of 0.25-0.3 mm, blurred, fall to 2 pixels or less at 200 dpi,
    // where neither the L nor the clock tracks stand out: a 300-dpi page
    // that gave nothing is searched again as scanned.
    if (result == DATAMATRIX_NOT_FOUND && h->biXPelsPerMeter == 11811) {
        DibPtr native;
        const void *image = dib;
        if (h->biBitCount != 8 || !whole) {
            DibPtr part(whole ? nullptr : IMGCropDIB(dib, region.left, region.firstRow, region.width, region.height));
            native.reset(IMGConvertToGrey8(part ? part.get() : dib));
            image = native.get();
        }
        if (image)
            searchAndRead(image);
    }
    // A faint symbol (printed at a third of the ink's contrast, blurred)
    // leaves no block of the page with the contrast the locator takes for
    // print: a page that gave nothing is searched again with the levels
    // below the paper's spread kFaintGain times.
    if (result == DATAMATRIX_NOT_FOUND) {
        std::vector<uint8_t> lifted;
        const Lent liftedLent(lifted, kLiftedPool);
        if (dm_lift_faint(searched, lifted))
            searchAndRead(lifted.data());
    }
    // The list's closing NULs: the buffer was cleared and 2 bytes kept back.
    at[0] = '\0';
    at[1] = '\0';
    return result;
}

}  // namespace dm
