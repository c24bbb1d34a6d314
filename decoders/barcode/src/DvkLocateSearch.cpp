// The locator's search.  Weakness and thinned planes of every pixel are
// worked out once in one pass over the rows (2 bytes a pixel); the
// direction planes are thresholded together and kept as rows of bits, each
// reduced to its line segments in turn, so a search holds a few bytes a
// pixel whatever the number of planes.  Only the planes whose segments the
// barcode type pairs into corners are reduced.
#include "DvkLocateSearch.h"

#include "DvkDarkRuns.h"
#include "DvkEdgeWords.h"
#include "DvkGradientAngle.h"
#include "DvkSliceRow.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// The per-pixel passes also built for AVX2, picked when the processor has
// it (same results: integer sums and exact comparisons).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DVK_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define DVK_WIDE_VECTORS
#endif

namespace dvkloc {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Slices beyond this many pixels are not cut (a corner of two long edges
// across a whole page is no symbol).
constexpr int64_t kMaxSlicePixels = int64_t(1) << 24;

int32_t roundToInt(double v) { return int32_t(std::lround(v)); }

// ---- gradient field -------------------------------------------------------

// Per pixel, the weakness and the planes the pixel stays in after
// thinning; the gradient itself is worked out again where its angle is
// needed (bridging), which is at few pixels.  The histogram of each plane
// is gathered on the way.
// Page-sized blocks kept from one search to the next: a block faulted in
// afresh (some 4 ms a megabyte on the scanners' hosts) cost as much as the
// search that fills it.  The largest of each kind is kept, up to
// kMaxSpareBytes.  Searches run under the library's lock; copies per thread
// would keep the library loaded after it is freed.
constexpr size_t kMaxSpareBytes = size_t(32) << 20;

// Kinds of spare block by element type: bytes 0 weakness, 1 kept planes,
// 2 an area's pixels, 3 its half-scale image; words 0 edge bits, 1 a
// plane's linked edges; angles 0.
constexpr int kSpareKinds = 4;

template <typename T>
std::vector<T> &spareBlock(int which)
{
    static std::vector<T> spare[kSpareKinds];
    return spare[which];
}

template <typename T>
std::vector<T> takeBlock(int which, size_t n)
{
    std::vector<T> b = std::move(spareBlock<T>(which));
    b.resize(n);
    return b;
}

// The same for a block read only where it is written first (or, for
// angles, kept all kNoAngle): it keeps a larger size it had, so that an
// area after a smaller one does not clear again what an earlier larger one
// cleared.  Its size is no bound of the area's.
template <typename T>
std::vector<T> takeAtLeast(int which, size_t n)
{
    std::vector<T> b = std::move(spareBlock<T>(which));
    if (b.size() < n)
        b.resize(n);
    return b;
}

template <typename T>
void keepBlock(int which, std::vector<T> &&b)
{
    std::vector<T> &spare = spareBlock<T>(which);
    if (b.capacity() > spare.capacity() && b.capacity() * sizeof(T) <= kMaxSpareBytes)
        spare = std::move(b);
}

constexpr size_t kJointCells = 256;

struct Field {
    Field() = default;
    Field(Field &&) = default;
    Field &operator=(Field &&) = default;
    ~Field()
    {
        keepBlock(0, std::move(weak));
        keepBlock(1, std::move(kept));
        keepBlock(0, std::move(joint));
    }
    int32_t w = 0, h = 0;
    std::vector<uint8_t> weak;  // highest level - max(|gx|, |gy|), at least 0
    std::vector<uint8_t> kept;  // bit p: an unthinned pixel of direction plane p
    // Pixels below the highest level by (kept planes, weakness): a pixel
    // counts once whatever the number of its planes.  A row of kJointCells
    // for every byte of kept planes, so that a pixel's cell comes from its
    // bytes in vector code; only the rows of the kept sets are cleared and
    // read (row 0, of no plane, takes the uncounted pixels).
    std::vector<uint32_t> joint;
};

// Bands of w = round(atan(|gy| / |gx|)) in degrees: up to 30, up to 60,
// by comparing |gy| with |gx| times the tangents of 30.5 and 60.5 degrees.
// In float this is exact for all sums up to 4 x 255 (checked against the
// integer comparison scaled by 10^9 over every pair).
constexpr float kTan30_5 = 0.589045016f;
constexpr float kTan60_5 = 1.767493562f;
// The same comparisons in integers (vector code takes them more readily):
// |gy| 2^k >= |gx| T.
constexpr int kBandShift[2] = {14, 17};
constexpr int kBandTimes[2] = {9651, 231669};
constexpr int bandOf(int ax, int ay)
{
    return int(ay * (1 << kBandShift[0]) >= ax * kBandTimes[0]) + int(ay * (1 << kBandShift[1]) >= ax * kBandTimes[1]);
}
// Both comparisons grow with |gy|: they agree when, for every |gx|, the
// first |gy| passing the integer test passes the float one and the |gy|
// below it fails.
constexpr bool bandsAgree()
{
    const float tangent[2] = {kTan30_5, kTan60_5};
    for (int t = 0; t < 2; ++t)
        for (int ax = 0; ax <= 4 * 255; ++ax) {
            const int64_t first = (int64_t(ax) * kBandTimes[t] + (1 << kBandShift[t]) - 1) >> kBandShift[t];
            if (first <= 4 * 255 && !(float(first) >= float(ax) * tangent[t]))
                return false;
            if (first > 0 && first - 1 <= 4 * 255 && float(first - 1) >= float(ax) * tangent[t])
                return false;
        }
    return true;
}
static_assert(bandsAgree());
// The same bands with 16-bit products only, so that vector code keeps a
// pixel in 16 bits: |gy| 2^16 >= |gx| T 2^(16 - k) is |gy| at least the
// high half of the product, plus one when the low half is not zero (which
// for |gx| up to 4 x 255 is when |gx| is not 0); the second comparison is
// taken as (2 |gy| - 3 |gx|) 2^16 >= |gx| (T - 3 x 2^16).
constexpr unsigned kBandHigh[2] = {unsigned(kBandTimes[0]) << (16 - kBandShift[0]),
                                   unsigned(kBandTimes[1]) - (3u << 16)};
static_assert(kBandShift[0] <= 16 && kBandShift[1] == 17 && kBandHigh[0] < 65536 && kBandHigh[1] < 65536);
// Comparison t of bandOf in 16 bits.
constexpr int narrowBandTest(int t, uint16_t ax, uint16_t ay)
{
    const uint16_t first = uint16_t(uint16_t((uint32_t(ax) * kBandHigh[t]) >> 16) + uint16_t(ax != 0));
    return t == 0 ? int(ay >= first) : int(int16_t(2 * ay - 3 * ax) >= int16_t(first));
}
constexpr int bandOfNarrow(uint16_t ax, uint16_t ay) { return narrowBandTest(0, ax, ay) + narrowBandTest(1, ax, ay); }
// Each comparison, in either form, is a threshold on |gy| for each |gx|:
// the forms agree when they agree on either side of the first one's.
constexpr bool narrowBandsAgree()
{
    for (int ax = 0; ax <= 4 * 255; ++ax)
        for (int t = 0; t < 2; ++t) {
            const int64_t first = (int64_t(ax) * kBandTimes[t] + (1 << kBandShift[t]) - 1) >> kBandShift[t];
            // a threshold past the range is checked at its end
            for (const int64_t ay : {std::min<int64_t>(first - 1, 4 * 255), first})
                if (ay >= 0 && ay <= 4 * 255 &&
                    narrowBandTest(t, uint16_t(ax), uint16_t(ay)) != int(ay * (1 << kBandShift[t]) >= ax * kBandTimes[t]))
                    return false;
        }
    return true;
}
static_assert(narrowBandsAgree());

// Class by quadrant (gx < 0, gy < 0) and band.  An axis gradient lands
// right whichever quadrant its zero component picks: gy = 0 is band 0
// (class 1 or 5), gx = 0 band 2 (class 3 or 7).
constexpr uint8_t kClassTable[2][2][3] = {{{1, 2, 3}, {1, 8, 7}}, {{5, 4, 3}, {5, 6, 7}}};


// The Sobel sums of an inner pixel (its direction; the scale does not matter).
void sobelAt(const GreyImage &g, size_t i, int &gx, int &gy)
{
    const uint8_t *mid = &g.pixels[i];
    const uint8_t *up = mid + g.width, *down = mid - g.width;
    gx = (up[1] - up[-1]) + 2 * (mid[1] - mid[-1]) + (down[1] - down[-1]);
    gy = (up[-1] + 2 * up[0] + up[1]) - (down[-1] + 2 * down[0] + down[1]);
}

int angleAt(const GreyImage &g, size_t i)
{
    int gx, gy;
    sobelAt(g, i, gx, gy);
    return gradientDegrees(gx, gy);
}

// The planes a pixel of a class goes into: its own, and with 8 planes the
// diagonal ones next to an axis class by the sign of the other component.
constexpr uint8_t planesOf(uint8_t c, int gx, int gy)
{
    switch (c) {
    case 1: return uint8_t(1u << 0 | (gy >= 0 ? 1u << 4 : 0) | (gy <= 0 ? 1u << 7 : 0));
    case 3: return uint8_t(1u << 1 | (gx <= 0 ? 1u << 5 : 0) | (gx >= 0 ? 1u << 4 : 0));
    case 5: return uint8_t(1u << 2 | (gy <= 0 ? 1u << 6 : 0) | (gy >= 0 ? 1u << 5 : 0));
    case 7: return uint8_t(1u << 3 | (gx <= 0 ? 1u << 6 : 0) | (gx >= 0 ? 1u << 7 : 0));
    case 2: return 1u << 4;
    case 4: return 1u << 5;
    case 6: return 1u << 6;
    case 8: return 1u << 7;
    default: return 0;
    }
}

// planesOf by class and the signs of gx and gy (0 negative, 1 zero, 2 positive).
struct PlaneTable {
    uint8_t bits[9][3][3] = {};
    constexpr PlaneTable()
    {
        for (int c = 0; c < 9; ++c)
            for (int sx = 0; sx < 3; ++sx)
                for (int sy = 0; sy < 3; ++sy)
                    bits[c][sx][sy] = planesOf(uint8_t(c), sx - 1, sy - 1);
    }
};
constexpr PlaneTable kPlaneTable;

// The thinning direction and planes of a class by the signs of gx and gy
// (0 negative, 1 zero, 2 positive) and the band.  The direction is that of
// the class's two neighbours: 0 none, 1 along the row, 2 up and right, 3
// along the column, 4 up and left.
struct SignBandTable {
    uint8_t dir[27] = {}, planes[27] = {};
    constexpr SignBandTable()
    {
        for (int sx = 0; sx < 3; ++sx)
            for (int sy = 0; sy < 3; ++sy)
                for (int band = 0; band < 3; ++band) {
                    const int i = (sx * 3 + sy) * 3 + band;
                    uint8_t c = 0;
                    if (sx != 1 || sy != 1) {
                        // an axis gradient: gy = 0 is band 0, gx = 0 band 2
                        const int b = sy == 1 ? 0 : sx == 1 ? 2 : band;
                        c = kClassTable[sx == 0][sy == 0][b];
                    }
                    dir[i] = uint8_t(c ? (c - 1) % 4 + 1 : 0);
                    planes[i] = kPlaneTable.bits[c][sx][sy];
                }
    }
};
constexpr SignBandTable kSignBand;

// The table's direction and planes without a lookup or a branch, so that
// a row goes through vector code: flags of 0 or 1 pick the terms by masks
// (a product of flags would cost the vector code a widening multiply).
// Sums come as int16_t in vector code (so its lanes stay 16 bits wide).
template <class Sum>
struct SumFlags {
    int nx, ny, zx, zy, row, column, diagonal, flat;
    constexpr SumFlags(Sum gx, Sum gy, int band)
        : nx(gx < 0), ny(gy < 0), zx(gx == 0), zy(gy == 0),
          // an axis gradient: gy = 0 is band 0, gx = 0 band 2
          row(zy | ((1 - zx) & int(band == 0))), column((1 - zy) & (zx | int(band == 2))),
          diagonal((1 - zy) & (1 - zx) & int(band == 1)), flat(zx & zy)
    {
    }
};
// v when flag is 1, 0 when it is 0.
constexpr int when(int flag, int v) { return -flag & v; }
template <class Sum>
constexpr int directionOfSums(Sum gx, Sum gy, int band)
{
    const SumFlags<Sum> f(gx, gy, band);
    // row, column and diagonal never hold together
    return when(1 - f.flat, f.row | when(f.column, 3) | when(f.diagonal, 2 + when(f.nx ^ f.ny, 2)));
}
template <class Sum>
constexpr int planesOfSums(Sum gx, Sum gy, int band)
{
    const SumFlags<Sum> f(gx, gy, band);
    const int px = 1 - f.nx, py = 1 - f.ny, lx = f.nx | f.zx, ly = f.ny | f.zy;
    const int alongRow = when(px, 1 | py << 4 | ly << 7) | when(f.nx, 1 << 2 | ly << 6 | py << 5);
    const int alongColumn = when(py, 1 << 1 | lx << 5 | px << 4) | when(f.ny, 1 << 3 | lx << 6 | px << 7);
    const int diagonal = when(px, py << 4 | f.ny << 7) | when(f.nx, py << 5 | f.ny << 6);
    return when(1 - f.flat, when(f.row, alongRow) | when(f.column, alongColumn) | when(f.diagonal, diagonal));
}
constexpr bool matchesTable()
{
    for (int sx = 0; sx < 3; ++sx)
        for (int sy = 0; sy < 3; ++sy)
            for (int band = 0; band < 3; ++band) {
                const int i = (sx * 3 + sy) * 3 + band;
                if (directionOfSums(int16_t(sx - 1), int16_t(sy - 1), band) != kSignBand.dir[i] ||
                    planesOfSums(int16_t(sx - 1), int16_t(sy - 1), band) != kSignBand.planes[i])
                    return false;
            }
    return true;
}
static_assert(matchesTable());

// The plane sets a pixel can keep after thinning (subsets of a class's
// planes) numbered densely, so the joint histogram holds a row for each of
// them rather than for every byte value.
struct KeptSets {
    uint8_t index[256] = {};
    uint8_t set[256] = {};
    int count = 1;  // set 0: no plane
    constexpr KeptSets()
    {
        for (int keep : {0xFF, 0x0F})
            for (int i = 0; i < 27; ++i) {
                const int base = kSignBand.planes[i] & keep;
                // every subset of base, base itself included
                for (int sub = base;; sub = (sub - 1) & base) {
                    if (sub && !index[sub]) {
                        index[sub] = uint8_t(count);
                        set[count++] = uint8_t(sub);
                    }
                    if (!sub)
                        break;
                }
            }
    }
};
constexpr KeptSets kKeptSets;

// Class, planes and weakness of one row (border rows and columns: none).
// The sums are worked out in a plain loop over the row that the compiler
// turns into vector code.
struct RowClasses {
    std::vector<uint8_t> dir, weak, planes;
    std::vector<int16_t> gx, gy;
};

// Directions, planes and weakness of the inner pixels of a row from their
// Sobel sums.  Edge pixels of a 2-level image are where the next pixel
// differs; their direction still comes from the 3 x 3 neighbourhood, as
// the simple differences only ever point along an axis and tear every
// slanted edge apart.  Otherwise |round(g / 4)|, halves away from zero.
// A body for each kind of image, so that a grey row carries no work of the
// other kind.
template <bool Binary>
inline __attribute__((always_inline)) void classesBody(const int16_t *__restrict gxs, const int16_t *__restrict gys,
                                                       const uint8_t *__restrict up, const uint8_t *__restrict mid,
                                                       int32_t w, int top, uint8_t keep, uint8_t *__restrict dir,
                                                       uint8_t *__restrict planes, uint8_t *__restrict weak)
{
    for (int32_t x = 1; x + 1 < w; ++x) {
        // In 16 bits throughout, so that vector code takes twice the pixels.
        const int16_t gx = gxs[x], gy = gys[x];
        const uint16_t ax = uint16_t(gx < 0 ? -gx : gx), ay = uint16_t(gy < 0 ? -gy : gy);
        uint16_t strength = std::max(uint16_t((ax + 2) >> 2), uint16_t((ay + 2) >> 2));
        int edge = 1;
        if constexpr (Binary) {
            strength = uint16_t(std::max(std::abs(mid[x + 1] - mid[x]), std::abs(up[x] - mid[x])));
            // A 2-level pixel like its neighbours is no edge whatever its sums.
            edge = int(strength != 0);
        }
        const int band = bandOfNarrow(ax, ay);
        dir[x] = uint8_t(when(edge, directionOfSums(gx, gy, band)));
        planes[x] = uint8_t(when(edge, planesOfSums(gx, gy, band)) & keep);
        const int16_t v = int16_t(top - strength);
        weak[x] = uint8_t(v < 0 ? 0 : v);
    }
}

DVK_WIDE_VECTORS void greyClassesOf(const int16_t *__restrict gxs, const int16_t *__restrict gys, int32_t w, int top,
                                    uint8_t keep, uint8_t *__restrict dir, uint8_t *__restrict planes,
                                    uint8_t *__restrict weak)
{
    classesBody<false>(gxs, gys, nullptr, nullptr, w, top, keep, dir, planes, weak);
}

DVK_WIDE_VECTORS void twoLevelClassesOf(const int16_t *__restrict gxs, const int16_t *__restrict gys,
                                        const uint8_t *__restrict up, const uint8_t *__restrict mid, int32_t w,
                                        int top, uint8_t keep, uint8_t *__restrict dir, uint8_t *__restrict planes,
                                        uint8_t *__restrict weak)
{
    classesBody<true>(gxs, gys, up, mid, w, top, keep, dir, planes, weak);
}

DVK_WIDE_VECTORS void classifyRow(const GreyImage &g, int32_t y, uint8_t keep, RowClasses &r)
{
    const int32_t w = g.width;
    const uint8_t none = uint8_t(g.maxLevel);
    std::fill(r.dir.begin(), r.dir.end(), 0);
    std::fill(r.planes.begin(), r.planes.end(), 0);
    std::fill(r.weak.begin(), r.weak.end(), none);
    if (y == 0 || y + 1 >= g.height || w < 3)
        return;
    const uint8_t *up = &g.pixels[size_t(y + 1) * size_t(w)];
    const uint8_t *mid = &g.pixels[size_t(y) * size_t(w)];
    const uint8_t *down = &g.pixels[size_t(y - 1) * size_t(w)];
    int16_t *gxs = r.gx.data(), *gys = r.gy.data();
    for (int32_t x = 1; x + 1 < w; ++x) {
        gxs[x] = int16_t((up[x + 1] - up[x - 1]) + 2 * (mid[x + 1] - mid[x - 1]) + (down[x + 1] - down[x - 1]));
        gys[x] = int16_t((up[x - 1] + 2 * up[x] + up[x + 1]) - (down[x - 1] + 2 * down[x] + down[x + 1]));
    }
    // The rows hold one cell of padding on either side.
    if (g.levels == 2)
        twoLevelClassesOf(gxs, gys, up, mid, w, g.maxLevel, keep, r.dir.data() + 1, r.planes.data() + 1,
                          r.weak.data() + 1);
    else
        greyClassesOf(gxs, gys, w, g.maxLevel, keep, r.dir.data() + 1, r.planes.data() + 1, r.weak.data() + 1);
}

// The joint count cell of each pixel of a row.  Pixels of the highest level
// land in cells that are never read; so do pixels of no plane, spread over
// their row of cells so that a run of them does not wait on one counter.
inline __attribute__((always_inline)) void jointCells(const uint8_t *__restrict kept, const uint8_t *__restrict weak,
                                                      int32_t w, int top, uint16_t *__restrict cell)
{
    static_assert(kJointCells == 256, "a cell is its kept byte and its weakness, a byte each");
    for (int32_t x = 0; x < w; ++x) {
        const unsigned counted = 0u - unsigned(kept[x] != 0);
        cell[x] = uint16_t(unsigned(kept[x]) << 8 | (weak[x] & counted) | (unsigned(x) & unsigned(top) & ~counted));
    }
}

// One pass over the rows, three rows of classes at a time: thinning (not
// for 2-level images) looks one row up and down.
DVK_WIDE_VECTORS Field gradients(const GreyImage &g, int planeCount)
{
    Field f;
    f.w = g.width;
    f.h = g.height;
    const int top = g.maxLevel;
    const size_t n = size_t(f.w) * size_t(f.h);
    f.weak = takeAtLeast<uint8_t>(0, n);
    f.kept = takeAtLeast<uint8_t>(1, n);
    f.joint = takeAtLeast<uint32_t>(0, kJointCells * kJointCells);
    for (int set = 1; set < kKeptSets.count; ++set)
        std::fill_n(f.joint.begin() + std::ptrdiff_t(kKeptSets.set[set] * kJointCells), top + 1, 0u);
    // Locals: the counts written below could otherwise alias f.
    uint32_t *const joint = f.joint.data();
    const int32_t w = f.w;
    std::vector<uint16_t> cellRow(size_t(f.w));
    const uint8_t keep = planeCount == 8 ? 0xFF : 0x0F;
    RowClasses ring[3];
    for (RowClasses &r : ring) {
        r.dir.resize(size_t(f.w) + 2);
        r.weak.resize(size_t(f.w) + 2);
        r.planes.resize(size_t(f.w) + 2);
        r.gx.resize(size_t(f.w));
        r.gy.resize(size_t(f.w));
    }
    if (f.h > 0)
        classifyRow(g, 0, keep, ring[0]);
    for (int32_t y = 0; y < f.h; ++y) {
        if (y + 1 < f.h)
            classifyRow(g, y + 1, keep, ring[size_t((y + 1) % 3)]);
        const RowClasses &row = ring[size_t(y % 3)];
        const RowClasses &above = ring[size_t((y + 1) % 3)];  // y + 1
        const RowClasses &below = ring[size_t((y + 2) % 3)];  // y - 1
        const size_t base = size_t(y) * size_t(w);
        memcpy(&f.weak[base], row.weak.data() + 1, size_t(w));
        // Thinning in vector code: a pixel loses the planes of its
        // neighbours along its direction that are stronger than it; every
        // direction is worked out and the pixel's own picked.  "Above" is
        // the next stored row.
        const uint8_t *w0 = row.weak.data() + 1, *wa = above.weak.data() + 1, *wb = below.weak.data() + 1;
        const uint8_t *p0 = row.planes.data() + 1, *pa = above.planes.data() + 1, *pb = below.planes.data() + 1;
        const uint8_t *dir = row.dir.data() + 1;
        const uint8_t thin = g.levels == 2 ? 0 : 0xFF;
        uint8_t *kept = &f.kept[base];
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = w0[x];
            auto stronger = [v](uint8_t weak, uint8_t planes) { return uint8_t(weak < v ? planes : 0); };
            const uint8_t alongRow = stronger(w0[x + 1], p0[x + 1]) | stronger(w0[x - 1], p0[x - 1]);
            const uint8_t upRight = stronger(wa[x + 1], pa[x + 1]) | stronger(wb[x - 1], pb[x - 1]);
            const uint8_t alongColumn = stronger(wa[x], pa[x]) | stronger(wb[x], pb[x]);
            const uint8_t upLeft = stronger(wa[x - 1], pa[x - 1]) | stronger(wb[x + 1], pb[x + 1]);
            const uint8_t d = dir[x];
            const uint8_t away = d == 1 ? alongRow : d == 2 ? upRight : d == 3 ? alongColumn : upLeft;
            kept[x] = uint8_t(p0[x] & ~(away & thin));
        }
        jointCells(kept, w0, w, top, cellRow.data());
        for (int32_t x = 0; x < w; ++x)
            ++joint[cellRow[size_t(x)]];
    }
    return f;
}


// The between-class score of each threshold from..to; -1 where a class is empty.
// The class sizes are whole counts, also kept as integers, so the test of
// an empty class is exact.  Scores are worked out for every threshold and
// the empty ones dropped after: told that no operation traps (none is made
// to), the compiler keeps the divisions in vector code; the results are
// those of the same operations.
DVK_WIDE_VECTORS __attribute__((optimize("no-trapping-math"))) void otsuScores(const double *__restrict wl, const double *__restrict sl,
                                 const int64_t *__restrict lower, double n, int64_t all, double sum, int from, int to,
                                 double *__restrict scores)
{
    for (int k = from; k <= to; ++k) {
        const double w0 = wl[k], w1 = n - w0;
        const double m0 = sl[k] / w0, m1 = (sum - sl[k]) / w1;
        const double s = (w0 / n) * (w1 / n) * (m0 - m1) * (m0 - m1);
        scores[k] = (lower[k] == 0) | (lower[k] == all) ? -1.0 : s;
    }
}

// Otsu's threshold over counts[0 .. maxLevel]: pixels below it are one
// class.  Scanning down keeps the lowest of equal scores, scanning up the
// highest.  -1 when fewer than two levels are used.
int otsu(const std::vector<int64_t> &counts, bool preferHigh)
{
    int lo = 0, hi = int(counts.size()) - 1;
    while (lo <= hi && counts[size_t(lo)] == 0)
        ++lo;
    while (hi >= lo && counts[size_t(hi)] == 0)
        --hi;
    if (lo >= hi)
        return -1;
    double n = 0, sum = 0;
    for (int k = lo; k <= hi; ++k) {
        n += double(counts[size_t(k)]);
        sum += double(k) * double(counts[size_t(k)]);
    }
    // Threshold k: lower class = levels below k.  At most 256 levels.
    std::array<double, 258> wl, sl;
    std::array<int64_t, 258> lower;
    wl[size_t(lo)] = sl[size_t(lo)] = 0;
    lower[size_t(lo)] = 0;
    for (int k = lo + 1; k <= hi; ++k) {
        wl[size_t(k)] = wl[size_t(k - 1)] + double(counts[size_t(k - 1)]);
        sl[size_t(k)] = sl[size_t(k - 1)] + double(k - 1) * double(counts[size_t(k - 1)]);
        lower[size_t(k)] = lower[size_t(k - 1)] + counts[size_t(k - 1)];
    }
    int64_t all = 0;
    for (int k = lo; k <= hi; ++k)
        all += counts[size_t(k)];
    // Every score first, in vector code (the same operations in the same
    // order: the same doubles), then the best picked.
    std::array<double, 258> scores;
    otsuScores(wl.data(), sl.data(), lower.data(), n, all, sum, lo + 1, hi, scores.data());
    double best = -1;
    int result = hi;
    if (preferHigh) {
        for (int k = lo + 1; k <= hi; ++k)
            if (const double s = scores[size_t(k)]; s >= best)
                best = s, result = k;
    } else {
        for (int k = hi; k >= lo + 1; --k)
            if (const double s = scores[size_t(k)]; s >= best)
                best = s, result = k;
    }
    return result;
}

// ---- segments ---------------------------------------------------------------

struct Segment {
    double cx = 0, cy = 0, theta = 0;
    Point lowX, highX;  // the ends, by x (ties: by the diagonal they lie on)
    double dx() const { return std::cos(theta); }
    double dy() const { return std::sin(theta); }
};

Point clampInto(double x, double y, int32_t w, int32_t h)
{
    return Point{std::clamp(roundToInt(x), 0, w - 1), std::clamp(roundToInt(y), 0, h - 1)};
}

// The projection of (px, py) on the line, kept inside the image along the line.
Point endOnLine(const Segment &s, double px, double py, int32_t w, int32_t h)
{
    const double dx = s.dx(), dy = s.dy();
    double t = (px - s.cx) * dx + (py - s.cy) * dy;
    auto clip = [&](double c, double d, double lo, double hi) {
        if (std::fabs(d) < 1e-12)
            return;
        const double at = c + t * d;
        if (at < lo)
            t = (lo - c) / d;
        else if (at > hi)
            t = (hi - c) / d;
    };
    clip(s.cx, dx, 0, w - 1);
    clip(s.cy, dy, 0, h - 1);
    return clampInto(s.cx + t * dx, s.cy + t * dy, w, h);
}

// Every plane's edge pixels as rows of bits (bit x % 64 of word x / 64):
// a plane of a 200 x 200 area is 5 KB, and the neighbours of 64 pixels
// are looked at in one word.
struct EdgeBits {
    EdgeBits() = default;
    EdgeBits(EdgeBits &&) = default;
    EdgeBits &operator=(EdgeBits &&) = default;
    ~EdgeBits() { keepBlock(0, std::move(bits)); }
    int32_t w = 0, h = 0;
    size_t words = 0;             // a row
    // Only the wanted planes are held, in plane order: slot[p] is plane
    // p's place among them (-1: not held, never asked for).
    int slot[kMaxEdgePlanes] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<uint64_t> bits;   // slot by slot, row by row
    const uint64_t *plane(int p) const
    {
        assert(p >= 0 && p < kMaxEdgePlanes && slot[p] >= 0);
        return &bits[size_t(slot[p]) * size_t(h) * words];
    }
};

constexpr int16_t kNoAngle = 0;  // angles are kept as degrees + 1

// Scratch reused plane after plane.
struct Scratch {
    // A pixel's direction, worked out the first time a bridge needs it
    // (kNoAngle until then) and kept for the other planes.  The block is
    // kept from area to area all kNoAngle: only the few pixels next to
    // bridged gaps are set, and they are listed and cleared afterwards.
    // A fresh zeroed block cost a page fault for every page a gap fell in,
    // more than the rest of the reduction.
    std::vector<int16_t> angle;
    std::vector<uint32_t> set;  // the pixels given an angle
    // The lists below are kept from search to search too (searches hold
    // the library's lock).
    std::vector<uint64_t> &linked;  // a plane's edges and bridged gaps
    std::vector<Component> &comps;
    std::vector<ComponentSums> &sums;
    explicit Scratch(size_t pixels)
        : angle(takeAtLeast<int16_t>(0, pixels)), linked(spareBlock<uint64_t>(1)), comps(keptComponents()),
          sums(keptSums())
    {
    }
    ~Scratch()
    {
        for (const uint32_t i : set)
            angle[i] = kNoAngle;
        keepBlock(0, std::move(angle));
    }
    static std::vector<Component> &keptComponents()
    {
        static std::vector<Component> v;
        return v;
    }
    static std::vector<ComponentSums> &keptSums()
    {
        static std::vector<ComponentSums> v;
        return v;
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

// One-pixel gaps are bridged between two edge pixels of like direction on
// opposite sides: the pairs of neighbours as (row, column) offsets.
constexpr int kBridgePairs[8][4] = {{1, -1, -1, 0}, {1, 0, -1, 0}, {1, 1, -1, 0}, {1, -1, 0, 1},
                                    {0, -1, 0, 1},  {-1, -1, 0, 1}, {1, -1, -1, 1}, {1, 1, -1, -1}};

// The edge pixels of the planes in `wanted` (bit p: plane p): thinned (not
// for 2 levels), then below the plane's Otsu threshold.  Works through the
// pixels twice, whatever the number of planes: once for the histograms,
// once to pick.
EdgeBits planeEdges(const GreyImage &g, const Field &f, int planes, unsigned wanted, int64_t pagePixels)
{
    const int top = g.maxLevel;
    std::vector<std::vector<int64_t>> counts(size_t(planes), std::vector<int64_t>(size_t(top) + 1, 0));
    std::vector<int64_t> members(size_t(planes), 0);
    const size_t n = size_t(f.w) * size_t(f.h);
    // An area cut from a page counts the rest of the page as background, so
    // its thresholds stay those of the whole page's sparse edges.
    const int64_t background = std::max<int64_t>(int64_t(n), pagePixels);
    // Pixels thinned away or outside a plane count there as the highest
    // level, which is what every uncounted pixel of the plane becomes below.
    const std::vector<uint32_t> &joint = f.joint;
    for (int set = 1; set < kKeptSets.count; ++set) {
        const uint32_t *row = &joint[size_t(kKeptSets.set[set]) * kJointCells];
        for (int v = 0; v < top; ++v) {
            if (!row[v])
                continue;
            for (unsigned bits = kKeptSets.set[set]; bits; bits &= bits - 1) {
                const int p = __builtin_ctz(bits);
                counts[size_t(p)][size_t(v)] += row[v];
                members[size_t(p)] += row[v];
            }
        }
    }
    std::vector<int> threshold(size_t(planes), -1);
    for (int p = 0; p < planes; ++p) {
        if (!(wanted >> p & 1))
            continue;
        counts[size_t(p)][size_t(top)] += background - members[size_t(p)];  // everything else is background
        threshold[size_t(p)] = g.levels == 2 ? 1 : otsu(counts[size_t(p)], false);
    }
    EdgeBits edges;
    edges.w = f.w;
    edges.h = f.h;
    edges.words = (size_t(f.w) + 63) / 64;
    int slots = 0;
    for (int p = 0; p < planes && p < kMaxEdgePlanes; ++p)
        if (wanted >> p & 1)
            edges.slot[p] = slots++;
    // Every word of every slot is written below.
    const size_t held = size_t(slots) * size_t(f.h) * edges.words;
    edges.bits = takeAtLeast<uint64_t>(0, held);
    // A thinned weakness is the weakness or the highest level: pixels at or
    // above every threshold are no edge of any plane.
    const int highest = *std::max_element(threshold.begin(), threshold.end());
    if (highest <= 0) {
        std::fill_n(edges.bits.begin(), held, uint64_t(0));
        return edges;
    }
    uint64_t *out[kMaxEdgePlanes];
#if DVK_EDGE_WIDE
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        int planeOf[kMaxEdgePlanes];
        for (int p = 0; p < planes && p < kMaxEdgePlanes; ++p)
            if (edges.slot[p] >= 0)
                planeOf[edges.slot[p]] = p;
        for (int32_t y = 0; y < f.h; ++y) {
            for (int s = 0; s < slots; ++s)
                out[s] = &edges.bits[(size_t(s) * size_t(f.h) + size_t(y)) * edges.words];
            edgeRowWordsWide(&f.weak[size_t(y) * size_t(f.w)], &f.kept[size_t(y) * size_t(f.w)], f.w, threshold.data(),
                             planeOf, slots, out);
        }
        return edges;
    }
#endif
    const uint8_t below = uint8_t(highest);
    const PassingPlanes pass(threshold.data(), planes);
    std::vector<uint8_t> strong(size_t(f.w) + 8, 0);
    for (int32_t y = 0; y < f.h; ++y) {
        const uint8_t *weak = &f.weak[size_t(y) * size_t(f.w)], *kept = &f.kept[size_t(y) * size_t(f.w)];
        // The pixels that may be edges in vector code first; they are few,
        // so the row is then passed eight pixels at a time.
        uint8_t *__restrict marks = strong.data();
        for (int32_t x = 0; x < f.w; ++x)
            marks[x] = uint8_t(kept[x] & wanted & (0u - unsigned(weak[x] < below)));
        for (int s = 0; s < slots; ++s)
            out[s] = &edges.bits[(size_t(s) * size_t(f.h) + size_t(y)) * edges.words];
        edgeRowWords(weak, kept, strong.data(), f.w, pass, edges.slot, slots, out);
    }
    return edges;
}

// The columns 1 .. w - 2 of word k of a row.
uint64_t innerColumns(size_t k, int32_t w)
{
    const int64_t first = int64_t(k) * 64;
    uint64_t m = ~uint64_t(0);
    if (first == 0)
        m &= ~uint64_t(1);
    const int64_t last = int64_t(w) - 2 - first;  // the highest bit kept
    if (last < 63)
        m &= last < 0 ? 0 : (uint64_t(2) << last) - 1;
    return m;
}

// The bits of row r (a row of `words` words) of the pixels dx columns to
// the right of those of word k.
uint64_t shifted(const uint64_t *r, size_t k, size_t words, int dx)
{
    if (dx > 0)
        return r[k] >> 1 | (k + 1 < words ? r[k + 1] << 63 : 0);
    if (dx < 0)
        return r[k] << 1 | (k > 0 ? r[k - 1] >> 63 : 0);
    return r[k];
}

void planeSegments(const GreyImage &g, int plane, const EdgeBits &edges, const SearchParams &p, Scratch &scratch,
                   std::vector<Segment> &out)
{
    const int32_t w = g.width, h = g.height;
    const size_t words = edges.words;
    const uint64_t *const e = edges.plane(plane);
    int16_t *const angles = scratch.angle.data();
    auto angle = [&](size_t i) {
        int16_t &a = angles[i];
        if (a == kNoAngle) {
            scratch.set.push_back(uint32_t(i));  // first: a throw leaves nothing unlisted
            a = int16_t(angleAt(g, i) + 1);
        }
        return int(a) - 1;
    };
    std::vector<uint64_t> &linked = scratch.linked;
    linked.assign(e, e + size_t(h) * words);
    // Gaps on the border rows and columns are not bridged; a gap's
    // neighbours are edges whatever was bridged before it.
    // Edges are sparse: rows, then words, without an edge in or beside them
    // are passed over on the three rows' columns, in vector code.
    std::vector<uint64_t> columns(words);
    uint64_t *const column = columns.data();
    for (int32_t y = 1; y + 1 < h; ++y) {
        const uint64_t *rows[3] = {e + size_t(y - 1) * words, e + size_t(y) * words, e + size_t(y + 1) * words};
        uint64_t any = 0;
        for (size_t k = 0; k < words; ++k) {
            column[k] = rows[0][k] | rows[1][k] | rows[2][k];
            any |= column[k];
        }
        if (!any)
            continue;
        for (size_t k = 0; k < words; ++k) {
            if (!(column[k] | (k > 0 ? column[k - 1] >> 63 : 0) | (k + 1 < words ? column[k + 1] << 63 : 0)))
                continue;
            // The words of the eight neighbours, by row and column offset + 1.
            uint64_t nb[3][3];
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    nb[dy][dx] = shifted(rows[dy], k, words, dx - 1);
            uint64_t pairs[8], gaps = 0;
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) {
                const int *o = kBridgePairs[q];
                pairs[q] = nb[o[0] + 1][o[1] + 1] & nb[o[2] + 1][o[3] + 1];
                gaps |= pairs[q];
            }
            gaps &= ~rows[1][k] & innerColumns(k, w);
            for (; gaps; gaps &= gaps - 1) {
                const int bit = __builtin_ctzll(gaps);
                const int32_t c = y * w + int32_t(k) * 64 + bit;
                for (int q = 0; q < 8; ++q) {
                    if (!(pairs[q] >> bit & 1))
                        continue;
                    const int *o = kBridgePairs[q];
                    const size_t a = size_t(c + o[0] * w + o[1]), b = size_t(c + o[2] * w + o[3]);
                    int d = std::abs(angle(a) - angle(b)) % 360;
                    if (d > 180)
                        d = 360 - d;
                    if (d <= p.bridgeToleranceDeg) {
                        linked[size_t(y) * words + k] |= uint64_t(1) << bit;
                        break;
                    }
                }
            }
        }
    }
    // A pixel without a neighbour is a speck no edge is made of: dropped
    // before labelling, where most of a textured area's components are
    // specks.  Dropping one leaves every other pixel's neighbours as they were.
    for (int32_t y = 1; y + 1 < h; ++y) {
        uint64_t *const row = &linked[size_t(y) * words];
        const uint64_t *const rows[3] = {row - words, row, row + words};
        for (size_t k = 0; k < words; ++k) {
            if (!row[k])
                continue;
            const uint64_t near = shifted(rows[0], k, words, -1) | rows[0][k] | shifted(rows[0], k, words, 1) |
                                  shifted(rows[1], k, words, -1) | shifted(rows[1], k, words, 1) |
                                  shifted(rows[2], k, words, -1) | rows[2][k] | shifted(rows[2], k, words, 1);
            row[k] &= near;
        }
    }
    std::vector<Component> &comps = scratch.comps;
    std::vector<ComponentSums> &sums = scratch.sums;
    // Components shorter than any edge the planes keep are not listed (an
    // edge turned 45 degrees spans its length over root 2 both ways).
    const int32_t shortest = std::min(p.minEdgeWidth, p.minEdgeHeight);
    const int32_t minExtent = int32_t(shortest / std::sqrt(2.0));
    IMGLabelBitRows(linked.data(), w, h, words, comps, sums, kMaxComponentsPerPlane, minExtent);

    for (size_t k = 0; k < comps.size() && out.size() < kMaxSegmentsPerPlane; ++k) {
        const Component &c = comps[k];
        const int32_t cw = c.maxX - c.minX + 1, ch = c.maxY - c.minY + 1;
        // Most components are too short for any plane: told before the angles.
        // A finder pattern's side (7 modules: 2.1 mm at 0.3 mm modules) or
        // an L's arm (10 modules: 3.5 mm at 0.35 mm) turned 30 to 60 degrees
        // projects less than the minimum onto one axis or both: edges are
        // measured along themselves, the diagonal of their box.
        const double length = std::hypot(double(cw), double(ch));
        const bool tall = length >= p.minEdgeHeight && ch <= p.maxEdgeHeight;
        const bool wide = length >= p.minEdgeWidth && cw <= p.maxEdgeWidth;
        if (plane == 0 || plane == 2 ? !tall : plane == 1 || plane == 3 ? !wide : !(tall && wide))
            continue;
        bool ok;
        // Edges near 30 or 60 degrees fall on the boundary between an axis
        // plane and a diagonal one: both planes take them.
        const double slack = kPlaneOverlapDeg;
        const double along = std::atan(double(cw) / double(ch)) / kDeg;
        if (plane == 0 || plane == 2)
            ok = along <= 30.0 + slack;
        else if (plane == 1 || plane == 3)
            ok = std::atan(double(ch) / double(cw)) / kDeg <= 30.0 + slack;
        else
            ok = along > 30.0 - slack && along < 60.0 + slack;
        const ComponentSums &s = sums[k];
        if (!ok || s.n == 0)
            continue;
        Segment seg;
        seg.cx = double(s.sx) / double(s.n);
        seg.cy = double(s.sy) / double(s.n);
        const bool xOnY = plane == 0 || plane == 2;
        const double num = double(s.n) * double(s.sxy) - double(s.sx) * double(s.sy);
        const double den = xOnY ? double(s.n) * double(s.syy) - double(s.sy) * double(s.sy)
                                : double(s.n) * double(s.sxx) - double(s.sx) * double(s.sx);
        double t = den == 0 ? (num >= 0 ? kPi / 2 : -kPi / 2) : std::atan(num / den);
        if (xOnY)
            t = t >= 0 ? kPi / 2 - t : -(t + kPi / 2);
        seg.theta = t;
        if (c.minX == c.maxX || c.minY == c.maxY) {
            seg.lowX = Point{c.minX, t > 0 ? c.minY : c.maxY};
            seg.highX = Point{c.maxX, t > 0 ? c.maxY : c.minY};
        } else if (t > 0) {
            seg.lowX = endOnLine(seg, c.minX, c.minY, w, h);
            seg.highX = endOnLine(seg, c.maxX, c.maxY, w, h);
        } else {
            seg.lowX = endOnLine(seg, c.minX, c.maxY, w, h);
            seg.highX = endOnLine(seg, c.maxX, c.minY, w, h);
        }
        out.push_back(seg);
    }
}

// ---- geometry ---------------------------------------------------------------

struct Vec {
    double x = 0, y = 0;
};
Vec sub(Point a, Point b) { return Vec{double(a.x - b.x), double(a.y - b.y)}; }
double len(Vec v) { return std::hypot(v.x, v.y); }
Point add(Point a, Vec v) { return Point{a.x + roundToInt(v.x), a.y + roundToInt(v.y)}; }

bool intersect(const Segment &a, const Segment &b, Point &o)
{
    const double det = a.dx() * b.dy() - a.dy() * b.dx();
    if (std::fabs(det) < 1e-9)
        return false;
    const double t = ((b.cx - a.cx) * b.dy() - (b.cy - a.cy) * b.dx()) / det;
    const double x = a.cx + t * a.dx(), y = a.cy + t * a.dy();
    if (std::fabs(x) > 1e7 || std::fabs(y) > 1e7)
        return false;
    o = Point{roundToInt(x), roundToInt(y)};
    return true;
}

// An end chosen by one coordinate: 'x' or 'y', the higher or the lower.
struct EndRule {
    char by;
    bool higher;
};
Point pick(const Segment &s, EndRule r, bool near)
{
    const Point a = s.lowX, b = s.highX;
    const bool aIsHigher = r.by == 'x' ? a.x > b.x : a.y > b.y;
    const bool takeA = (aIsHigher == r.higher) == near;
    return takeA ? a : b;
}

// For each segment of `first`, the segments of `second` whose near ends
// lie within `gap` of its own, in the order of `second`: the ends are
// binned on a grid of `gap`, so a page of many edges does not try every
// pair.
class NearEnds {
public:
    NearEnds(const std::vector<Segment> &second, EndRule rule, double gap)
        : cell_(std::max(1.0, gap)), gap_(gap)
    {
        bins_.reserve(second.size());
        for (size_t k = 0; k < second.size(); ++k) {
            const Point e = pick(second[k], rule, true);
            bins_.push_back(Bin{key(cellOf(e.x), cellOf(e.y)), int32_t(k), e});
        }
        std::sort(bins_.begin(), bins_.end(), [](const Bin &a, const Bin &b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        });
    }

    // The indices near `e`, ascending.
    const std::vector<int32_t> &near(Point e)
    {
        found_.clear();
        const int64_t cx = cellOf(e.x), cy = cellOf(e.y);
        for (int64_t y = cy - 1; y <= cy + 1; ++y) {
            const auto lo = std::lower_bound(bins_.begin(), bins_.end(), key(cx - 1, y),
                                             [](const Bin &b, int64_t k) { return b.key < k; });
            for (auto it = lo; it != bins_.end() && it->key <= key(cx + 1, y); ++it)
                if (std::hypot(double(it->end.x - e.x), double(it->end.y - e.y)) <= gap_)
                    found_.push_back(it->index);
        }
        std::sort(found_.begin(), found_.end());
        return found_;
    }

private:
    struct Bin {
        int64_t key;
        int32_t index;
        Point end;
    };
    int64_t cellOf(int32_t v) const { return int64_t(std::floor(v / cell_)); }
    // Cells of a row are consecutive keys; rows far apart.
    static int64_t key(int64_t cx, int64_t cy) { return cy * (int64_t(1) << 32) + cx; }
    double cell_, gap_;
    std::vector<Bin> bins_;
    std::vector<int32_t> found_;
};

// ---- binary slices ------------------------------------------------------------

// Dark (1) and light (0) pixels of a slice: Otsu's threshold scanned
// upwards, or the levels themselves for a 2-level image.
std::vector<uint8_t> binarise(const GreyImage &s, int levels)
{
    std::vector<uint8_t> dark(s.pixels.size(), 0);
    // Plain pointers: a byte stored could otherwise alias the vectors.
    const uint8_t *__restrict in = s.pixels.data();
    uint8_t *__restrict out = dark.data();
    const size_t n = dark.size();
    if (levels == 2) {
        for (size_t i = 0; i < n; ++i)
            out[i] = in[i] == 0;
        return dark;
    }
    std::vector<int64_t> counts(size_t(s.maxLevel) + 1, 0);
    for (size_t i = 0; i < n; ++i)
        ++counts[in[i]];
    const int t = otsu(counts, true);
    if (t < 0)
        return dark;
    for (size_t i = 0; i < n; ++i)
        out[i] = in[i] < t;
    return dark;
}

double variance(const std::vector<int> &v, size_t from, size_t to)
{
    if (to <= from)
        return 0;
    double m = 0;
    for (size_t i = from; i < to; ++i)
        m += v[i];
    m /= double(to - from);
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += (v[i] - m) * (v[i] - m);
    return s / double(to - from);
}

// A clock track's dark and light runs vary at most this much (pixels
// squared): at 200 dpi a 0.3-0.4 mm module is 2-3 pixels, and print noise
// or a blurred edge moves a run by a pixel now and then.  Chosen on the
// tuned part of the independent suite: 1 misses noisy pages, 3 reads no
// more than 2.
constexpr double kClockRunVariance = 2.0;
// The clock track across the far end of `arm`: 0 when none, else the module size.
int clockTrack(const GreyImage &img, Point o, Vec arm, Vec other, const SearchParams &p)
{
    const double L = len(arm);
    if (L < 1)
        return 0;
    const double c = p.clockOffset;
    const Point p1 = add(o, Vec{arm.x * (1 - c / L), arm.y * (1 - c / L)});
    const Point p2 = add(o, Vec{arm.x * (1 + c / L), arm.y * (1 + c / L)});
    const Point pb = add(p1, other);
    GreyImage strip;
    if (!cutSlice(img, p1, p2, pb, strip))
        return 0;
    const std::vector<uint8_t> dark = binarise(strip, img.levels);
    int bestDark = 0, module = 0;
    std::vector<int> darkRuns, lightRuns;
    for (int32_t y = strip.height - 1; y >= 0; --y) {
        darkRuns.clear();
        lightRuns.clear();
        const uint8_t *row = &dark[size_t(y) * size_t(strip.width)];
        int32_t x = 0;
        while (x < strip.width) {
            const uint8_t v = row[x];
            int32_t run = 0;
            while (x < strip.width && row[x] == v)
                ++x, ++run;
            (v ? darkRuns : lightRuns).push_back(run);
        }
        const int nd = int(darkRuns.size()), nl = int(lightRuns.size());
        if (nd < p.clockMinDark || nd > 144 || nl < p.clockMinLight)
            continue;
        if (variance(darkRuns, 0, darkRuns.size()) > kClockRunVariance ||
            variance(lightRuns, 1, lightRuns.size() - 1) > kClockRunVariance)
            continue;
        if (nd > bestDark) {
            bestDark = nd;
            double mean = 0;
            for (int r : darkRuns)
                mean += r;
            module = std::max(1, roundToInt(mean / nd));
        }
    }
    return bestDark ? module : 0;
}

// Rows of a finder pattern in the square's own slice: dark, light, dark x 3,
// light, dark, covering the row.
bool squareProfile(const GreyImage &img, const Quad &q, int levels)
{
    GreyImage s;
    if (!cutSlice(img, q.p[0], q.p[1], q.p[2], s))
        return false;
    const std::vector<uint8_t> dark = binarise(s, levels);
    int rows = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *row = &dark[size_t(y) * size_t(s.width)];
        int32_t x = 0;
        while (x < s.width && !row[x])
            ++x;
        int runs[5] = {};
        int nr = 0;
        int covered = 0;
        bool sixth = false;
        while (x < s.width && nr < 5) {
            const uint8_t v = row[x];
            while (x < s.width && row[x] == v)
                ++x, ++runs[nr];
            covered += runs[nr];
            ++nr;
        }
        if (nr < 5)
            continue;
        if (x < s.width) {
            sixth = true;
            ++covered;
        }
        (void)sixth;
        if (double(s.width - covered) / double(s.width) > 0.1)
            continue;
        const double u = covered / 7.0;
        static const int want[5] = {1, 1, 3, 1, 1};
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i)
            ok = std::lround(runs[i] / u) == want[i];
        if (ok)
            ++rows;
    }
    return rows >= 3;
}

// A square's own slice may miss a pixel of the pattern's outer ring: its
// edges are found half a pixel inside the print and its corner is moved a
// step inwards, so at 2-3 pixels a module the ring's run on one side is a
// pixel or is cut off.  Such a square is looked at again in a slice grown
// by kFinderGrowModules every side, where each row's runs are searched for
// the five runs of the profile spanning about the square's width, each off
// its width in modules by at most its slack.  On clean study sweeps of
// every degree at 200 dpi (seeds apart from the suite's parts) 11 of 720
// symbols of 0.3 and 0.35 mm modules were lost without it, each with its
// three squares found and none passing; none with it.  The suite's tuned
// QR pages read 29 of 41 at 200 dpi (26 without) and 32 of 43 at 300 (31).
// Growth: with one module a ring a pixel off the square's place still
// touched the slice's end (a second study draw lost 1 of 720 at 0.3 mm);
// one and a half hold it, and read 3 more of the tuned and study QR pages'
// symbols (none fewer).  Slack: Otsu's threshold on a blurred pattern moves
// a run's ends by up to a pixel, half a module of 0.3 mm at 200 dpi (the
// centre's run both ends).
constexpr double kFinderGrowModules = 1.5;
constexpr double kFinderRunSlack[5] = {0.5, 0.5, 1.0, 0.5, 0.5};
constexpr double kFinderSpan[2] = {0.8, 1.25};  // the five runs' span over the square's width
// Modules from the slice's centre that the profile's centre and its rows
// may lie: half the centre's three.  Without it places where a third
// pattern was looked for in a symbol's modules passed, and the false groups
// they made used up a tuned 300 dpi page's tries of its place.
constexpr double kFinderCentreSlack = 1.5;
static_assert(kFinderGrowModules >= 0.5 && kFinderGrowModules <= 2, "a ring needs its module, not its neighbours");
static_assert(kFinderRunSlack[0] < 1 && kFinderRunSlack[2] < 1.5, "runs of one module stay told from three");

bool grownProfile(const GreyImage &img, const Quad &q, int levels)
{
    const double width = len(sub(q.p[2], q.p[0]));
    const double module = width / 7;
    if (module < 1)
        return false;
    GreyImage s;
    const Quad g = grow(q, kFinderGrowModules * module);
    if (!cutSlice(img, g.p[0], g.p[1], g.p[2], s))
        return false;
    const std::vector<uint8_t> dark = binarise(s, levels);
    static const int want[5] = {1, 1, 3, 1, 1};
    std::vector<int> runs;
    int rows = 0;
    // Only rows through the pattern's centre, with its centre there: print
    // beside a symbol's corner, or its modules, show the profile elsewhere.
    const double cx = s.width / 2.0, cy = s.height / 2.0, near = kFinderCentreSlack * module;
    for (int32_t y = 0; y < s.height && rows < 3; ++y) {
        if (std::fabs(y + 0.5 - cy) > near)
            continue;
        const uint8_t *row = &dark[size_t(y) * size_t(s.width)];
        runs.clear();
        int32_t x = 0;
        while (x < s.width && !row[x])
            ++x;
        int32_t at = x;  // where run i begins
        while (x < s.width) {
            const int32_t from = x;
            while (x < s.width && row[x] == row[from])
                ++x;
            runs.push_back(x - from);
        }
        // Dark runs are the even ones; the last, cut by the slice's end, does not count.
        const size_t whole = runs.empty() ? 0 : runs.size() - 1;
        for (size_t i = 0; i + 5 <= whole; at += runs[i] + runs[i + 1], i += 2) {
            const double middle = at + runs[i] + runs[i + 1] + runs[i + 2] / 2.0;
            if (std::fabs(middle - cx) > near)
                continue;
            double span = 0;
            for (size_t k = 0; k < 5; ++k)
                span += runs[i + k];
            if (span < kFinderSpan[0] * width || span > kFinderSpan[1] * width)
                continue;
            const double u = span / 7;
            bool ok = true;
            for (size_t k = 0; k < 5 && ok; ++k)
                ok = std::fabs(runs[i + k] / u - want[k]) <= kFinderRunSlack[k];
            if (ok) {
                ++rows;
                break;
            }
        }
    }
    return rows >= 3;
}

// Rows of a finder pattern: dark, light, dark x 3, light, dark.
bool finderProfile(const GreyImage &img, const Quad &q, int levels)
{
    return squareProfile(img, q, levels) || grownProfile(img, q, levels);
}

// ---- corners ---------------------------------------------------------------

struct Square {
    Quad rect;
    Point centre;
    double side = 0;
    bool finder = false;
    int moduleH = 1, moduleW = 1;
};

Candidate candidateOf(const Quad &rect, Point centre, int width, double margin)
{
    Candidate c;
    c.rect = rect;
    c.centre = centre;
    c.key = int64_t(centre.x) + int64_t(centre.y) * width;
    c.eRect = grow(rect, margin);
    return c;
}

Quad quadOf(Point o, Vec arm1, Vec arm2)
{
    Quad q;
    q.p[0] = o;
    q.p[1] = add(o, arm1);
    q.p[2] = add(o, arm2);
    q.p[3] = Point{q.p[1].x + q.p[2].x - o.x, q.p[1].y + q.p[2].y - o.y};
    return q;
}

struct PairRule {
    int first, second;
    EndRule nearFirst, nearSecond;
    bool aFromFirst;
};
const PairRule kLPairs[8] = {
    {0, 1, {'y', true}, {'x', true}, true},   {2, 1, {'y', true}, {'x', false}, false},
    {2, 3, {'y', false}, {'x', false}, true}, {0, 3, {'y', false}, {'x', true}, false},
    {6, 7, {'x', true}, {'x', false}, true},  {4, 7, {'x', true}, {'x', true}, false},
    {5, 4, {'x', true}, {'x', false}, false}, {5, 6, {'x', false}, {'x', false}, true},
};

void lCorners(const GreyImage &img, const std::vector<std::vector<Segment>> &segs, const SearchParams &p,
              std::vector<Candidate> &out)
{
    size_t checks = 0;
    for (int k = 0; k < (p.planes == 8 ? 8 : 4); ++k) {
        const PairRule &r = kLPairs[k];
        const std::vector<Segment> &seconds = segs[size_t(r.second)];
        NearEnds ends(seconds, r.nearSecond, p.cornerGap);
        for (const Segment &s1 : segs[size_t(r.first)])
            for (const int32_t at : ends.near(pick(s1, r.nearFirst, true))) {
                const Segment &s2 = seconds[size_t(at)];
                if (out.size() >= kMaxCandidates)
                    return;
                if (std::fabs(kPi / 2 - std::fabs(s1.theta - s2.theta)) > 0.08726647)
                    continue;
                Point o;
                if (!intersect(s1, s2, o))
                    continue;
                const Point f1 = pick(s1, r.nearFirst, false), f2 = pick(s2, r.nearSecond, false);
                const Vec arm1 = sub(r.aFromFirst ? f1 : f2, o), arm2 = sub(r.aFromFirst ? f2 : f1, o);
                if (++checks > kMaxClockChecks)
                    return;
                const int m1 = clockTrack(img, o, arm1, arm2, p);
                if (!m1)
                    continue;
                const int m2 = clockTrack(img, o, arm2, arm1, p);
                if (!m2)
                    continue;
                const Quad rect = quadOf(o, arm1, arm2);
                const Point centre = add(o, Vec{(arm1.x + arm2.x) / 2, (arm1.y + arm2.y) / 2});
                out.push_back(candidateOf(rect, centre, img.width, 2.5 * std::max(m1, m2)));
            }
    }
}

struct SquareRule {
    int first, second;
    EndRule nearFirst, nearSecond;
};
const SquareRule kSquarePairs[2] = {{2, 3, {'y', false}, {'x', false}}, {5, 6, {'x', false}, {'x', false}}};

// Whether the corners of the barcode type pair segments of a plane: the
// others are not looked for.
bool planePaired(const SearchParams &p, int plane)
{
    if (p.barcodeType == 0)
        return plane < p.planes;
    for (int k = 0; k < (p.planes == 8 ? 2 : 1); ++k)
        if (kSquarePairs[k].first == plane || kSquarePairs[k].second == plane)
            return true;
    return false;
}

// Whether a plane is the first of a corner pair of the barcode type.
bool firstOfPair(const SearchParams &p, int plane)
{
    if (p.barcodeType == 0)
        return plane == 0 || plane == 2 || plane == 4 || plane == 6;
    return plane == kSquarePairs[0].first || plane == kSquarePairs[1].first;
}

// The planes whose segments the corners of the barcode type pair with a
// first plane's (bit p: plane p).
unsigned partnersOf(const SearchParams &p, int plane)
{
    unsigned bits = 0;
    if (p.barcodeType == 0) {
        for (int k = 0; k < (p.planes == 8 ? 8 : 4); ++k) {
            if (kLPairs[k].first == plane)
                bits |= 1u << kLPairs[k].second;
            if (kLPairs[k].second == plane)
                bits |= 1u << kLPairs[k].first;
        }
    } else {
        for (int k = 0; k < (p.planes == 8 ? 2 : 1); ++k)
            if (kSquarePairs[k].first == plane)
                bits |= 1u << kSquarePairs[k].second;
    }
    return bits;
}

void squareCandidates(const GreyImage &img, const std::vector<std::vector<Segment>> &segs, const SearchParams &p,
                      std::vector<Square> &out)
{
    for (int k = 0; k < (p.planes == 8 ? 2 : 1); ++k) {
        const SquareRule &r = kSquarePairs[k];
        const std::vector<Segment> &seconds = segs[size_t(r.second)];
        NearEnds ends(seconds, r.nearSecond, p.cornerGap);
        for (const Segment &s1 : segs[size_t(r.first)])
            for (const int32_t at : ends.near(pick(s1, r.nearFirst, true))) {
                const Segment &s2 = seconds[size_t(at)];
                if (out.size() >= kMaxSquares)
                    return;
                if (std::fabs(kPi / 2 - std::fabs(s1.theta - s2.theta)) > 0.122173056)
                    continue;
                Point o;
                if (!intersect(s1, s2, o))
                    continue;
                const Vec arm1 = sub(pick(s1, r.nearFirst, false), o), arm2 = sub(pick(s2, r.nearSecond, false), o);
                const double l1 = len(arm1), l2 = len(arm2);
                if (l2 < 1 || l1 / l2 < 0.75 || l1 / l2 > 1.25)
                    continue;
                o = add(o, Vec{arm1.x / l1 + arm2.x / l2, arm1.y / l1 + arm2.y / l2});
                Square sq;
                sq.rect = quadOf(o, arm1, arm2);
                sq.centre = add(o, Vec{(arm1.x + arm2.x) / 2, (arm1.y + arm2.y) / 2});
                sq.side = l1;
                sq.finder = finderProfile(img, sq.rect, img.levels);
                sq.moduleH = std::max(1, roundToInt(l1 / 7));
                sq.moduleW = std::max(1, roundToInt(l2 / 7));
                out.push_back(sq);
            }
    }
}

// grouped (when given) marks the squares that joined a group.
void groupSquares(const std::vector<Square> &sq, int width, std::vector<Candidate> &out,
                  std::vector<bool> *grouped = nullptr)
{
    if (grouped)
        grouped->assign(sq.size(), false);
    auto ratioOk = [](double a, double b, double lo, double hi) { return b > 0 && a / b >= lo && a / b <= hi; };
    size_t groups = 0;
    for (size_t i = 0; i < sq.size(); ++i)
        for (size_t j = 0; j < sq.size(); ++j) {
            if (j == i || !ratioOk(sq[i].side, sq[j].side, 0.75, 1.25))
                continue;
            for (size_t k = 0; k < sq.size(); ++k) {
                if (k == i || k == j || !ratioOk(sq[j].side, sq[k].side, 0.75, 1.25) ||
                    !ratioOk(sq[i].side, sq[k].side, 0.75, 1.25))
                    continue;
                const Vec ij = sub(sq[j].centre, sq[i].centre), ik = sub(sq[k].centre, sq[i].centre);
                if (!ratioOk(len(ij), len(ik), 0.9, 1.1))
                    continue;
                const double cosine = (ij.x * ik.x + ij.y * ik.y) / (len(ij) * len(ik));
                if (cosine < -0.0871557 || cosine > 0.0871557)
                    continue;
                const int64_t cross = int64_t(ij.x) * int64_t(ik.y) - int64_t(ij.y) * int64_t(ik.x);
                if (cross <= 0 || !(sq[i].finder || sq[j].finder || sq[k].finder))
                    continue;
                if (groups >= kMaxGroups || out.size() >= kMaxCandidates)
                    return;
                ++groups;
                if (grouped)
                    (*grouped)[i] = (*grouped)[j] = (*grouped)[k] = true;
                const Vec ji = sub(sq[i].centre, sq[j].centre);
                double hdeg = std::atan2(ji.y, ji.x) / kDeg;
                if (hdeg < 0)
                    hdeg += 360;
                int corner[3];  // of j, i and k
                if (hdeg > 30 && hdeg <= 120)
                    corner[0] = 0, corner[1] = 1, corner[2] = 3;
                else if (hdeg > 120 && hdeg <= 210)
                    corner[0] = 2, corner[1] = 0, corner[2] = 1;
                else if (hdeg > 210 && hdeg <= 300)
                    corner[0] = 3, corner[1] = 2, corner[2] = 0;
                else
                    corner[0] = 1, corner[1] = 3, corner[2] = 2;
                // A pattern's corner on the symbol's corner lies farthest from
                // the symbol's centre.  Squares paired from the diagonal planes
                // name their corners an eighth of a turn apart from those of
                // the axis planes, so near the table's bounds (symbols turned
                // about 30 degrees) the table can pick a side corner: the
                // outer corner is taken instead.
                const double mx = (sq[j].centre.x + sq[k].centre.x) / 2.0, my = (sq[j].centre.y + sq[k].centre.y) / 2.0;
                auto outer = [&](const Square &q, int picked) {
                    int best = picked;
                    double far = std::hypot(q.rect.p[picked].x - mx, q.rect.p[picked].y - my);
                    for (int c = 0; c < 4; ++c) {
                        const double d = std::hypot(q.rect.p[c].x - mx, q.rect.p[c].y - my);
                        if (d > far + 0.5)
                            best = c, far = d;
                    }
                    return q.rect.p[best];
                };
                const Point o = outer(sq[j], corner[0]), a = outer(sq[i], corner[1]), c = outer(sq[k], corner[2]);
                Quad rect;
                rect.p[0] = o;
                rect.p[1] = a;
                rect.p[2] = Point{o.x + c.x - a.x, o.y + c.y - a.y};
                rect.p[3] = c;
                const Point centre{roundToInt((o.x + c.x) / 2.0), roundToInt((o.y + c.y) / 2.0)};
                int module = 1;
                for (size_t s : {i, j, k})
                    module = std::max({module, sq[s].moduleH, sq[s].moduleW});
                out.push_back(candidateOf(rect, centre, width, 2.5 * module));
            }
        }
}

// Two finder patterns that joined no group: the third may have given no
// square (its corner's edges run on into the modules beside it, or blur
// rounds the corner off), though its rows still show the finder profile.
// It lies a quarter turn from the line between the two, about either one
// or about their midpoint when the two sit on the diagonal: each place is
// tested like a square (step of the finder-pattern test) with the found
// pattern's square moved there, and a place that passes becomes a square.
// Returns whether any was added.
bool inferThirdFinders(const GreyImage &img, const std::vector<bool> &grouped, std::vector<Square> &sq)
{
    const size_t found = sq.size();
    size_t checks = 0;
    bool added = false;
    for (size_t a = 0; a < found; ++a) {
        if (!sq[a].finder || grouped[a])
            continue;
        for (size_t b = 0; b < found; ++b) {
            if (b == a || !sq[b].finder || grouped[b] || sq[a].side <= 0 || sq[b].side / sq[a].side < 0.75 ||
                sq[b].side / sq[a].side > 1.25)
                continue;
            const Vec v = sub(sq[b].centre, sq[a].centre);
            // Finder centres are at least 14 modules apart: two sides.
            if (len(v) < 2 * sq[a].side)
                continue;
            const Vec turned{-v.y, v.x};
            const Vec places[3] = {{turned.x, turned.y}, {-turned.x, -turned.y},
                                   // a is the lower right of a diagonal pair: b on the other corner.
                                   {(v.x + turned.x) / 2, (v.y + turned.y) / 2}};
            for (const Vec &to : places) {
                const Point c = add(sq[a].centre, to);
                if (c.x < 0 || c.y < 0 || c.x >= img.width || c.y >= img.height)
                    continue;
                bool taken = false;
                for (const Square &q : sq)
                    taken = taken || (q.side >= 0.75 * sq[a].side && q.side <= 1.25 * sq[a].side &&
                                      std::hypot(double(q.centre.x - c.x), double(q.centre.y - c.y)) < sq[a].side / 2);
                if (taken)
                    continue;
                if (checks >= kMaxInferredFinders)
                    return added;
                ++checks;
                Square t = sq[a];
                const int32_t dx = c.x - sq[a].centre.x, dy = c.y - sq[a].centre.y;
                for (Point &corner : t.rect.p)
                    corner = Point{corner.x + dx, corner.y + dy};
                t.centre = c;
                if (!finderProfile(img, t.rect, img.levels) || sq.size() >= kMaxSquares)
                    continue;
                sq.push_back(t);
                added = true;
            }
        }
    }
    return added;
}

GreyImage powerCompressed(const GreyImage &g, float power)
{
    GreyImage out;
    out.shapeLike(g, g.width, g.height);
    out.pixels.resize(size_t(g.width) * size_t(g.height));
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t(std::clamp(std::floor(std::pow(double(v), double(power))), 0.0, double(g.maxLevel)));
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t *in = g.row(y);
        uint8_t *o = &out.pixels[size_t(y) * size_t(g.width)];
        for (int32_t x = 0; x < g.width; ++x)
            o[x] = table[in[x]];
    }
    return out;
}

// ---- coarse pass ----------------------------------------------------------------

// A page's areas where print of enough contrast gathers in a patch as tall
// and wide as the shortest edge the search keeps; the full search runs only
// there.  Half-open bounds.
struct Area {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Below this many pixels a page is searched whole: the areas would cover
// most of it anyway.
constexpr int64_t kCoarseMinPixels = int64_t(1) << 19;
// Areas covering more than this share of the page: the page is searched whole.
constexpr double kWholeShare = 0.6;
// Overlapping areas are searched as one when that costs at most this much more.
constexpr double kMergeWaste = 1.25;
// ... and always when they share this much of the smaller one.
constexpr double kMergeOverlap = 0.25;

// The smallest symbol of squares is three finder patterns across (21
// modules of 7).
constexpr int32_t kFindersAcross = 3;
// The longest L-shaped symbol is four times as long as it is high (8 x 32
// modules); its bounds at any angle are no longer than that.
constexpr int32_t kLongestToHighest = 4;
// Columns of cells above a line's height at its end that are a symbol
// beside it, not a letter.
constexpr int32_t kRisenAtEnd = 3;

// Blocks whose lightest and darkest pixels differ by a share of the levels.
// Each band of rows is reduced column by column first (vector code), then
// block by block (lo and hi are overwritten).  Always inlined, so that its
// vector code is built with that of its caller, wide vectors included.
template <int32_t B>
inline __attribute__((always_inline)) void contrastBand(uint8_t *__restrict lo, uint8_t *__restrict hi,
                                                        int32_t w, uint8_t *__restrict out,
                                                        uint8_t *__restrict pairLo, uint8_t *__restrict pairHi)
{
    static_assert(B % 2 == 0);
    const int32_t full = w / B;
    // Neighbouring columns in pairs, then the pairs of each block, both in
    // vector code over the whole band: a block's first column then holds
    // its extremes.
    for (int32_t x = 0; x + 1 < full * B; ++x) {
        pairLo[x] = std::min(lo[x], lo[x + 1]);
        pairHi[x] = std::max(hi[x], hi[x + 1]);
    }
    for (int32_t x = 0; x + B - 1 < full * B; ++x) {
        uint8_t mn = pairLo[x], mx = pairHi[x];
        for (int32_t d = 2; d < B; d += 2) {
            mn = std::min(mn, pairLo[x + d]);
            mx = std::max(mx, pairHi[x + d]);
        }
        lo[x] = mn;
        hi[x] = mx;
    }
    for (int32_t bx = 0; bx < full; ++bx)
        out[bx] = uint8_t(hi[bx * B] - lo[bx * B]);
    if (full * B < w) {
        uint8_t mn = 255, mx = 0;
        for (int32_t x = full * B; x < w; ++x) {
            mn = std::min(mn, lo[x]);
            mx = std::max(mx, hi[x]);
        }
        out[full] = uint8_t(mx - mn);
    }
}

// The lightest and darkest pixel of each column of a band of B rows (a
// stride apart), held in registers down the band rather than stored back
// row after row.
template <int32_t B>
inline __attribute__((always_inline)) void bandColumns(const uint8_t *__restrict first, size_t stride, int32_t w,
                                                       uint8_t *__restrict lo, uint8_t *__restrict hi)
{
    for (int32_t x = 0; x < w; ++x) {
        uint8_t mn = first[x], mx = first[x];
        for (int32_t r = 1; r < B; ++r) {
            const uint8_t v = first[size_t(r) * stride + size_t(x)];
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
        lo[x] = mn;
        hi[x] = mx;
    }
}

DVK_WIDE_VECTORS std::vector<uint8_t> contrastBlocks(const GreyImage &g, int32_t block, int32_t bw, int32_t bh)
{
    const int32_t w = g.width, h = g.height;
    std::vector<uint8_t> marked(size_t(bw) * size_t(bh), 0);
    std::vector<uint8_t> lo(static_cast<size_t>(w)), hi(static_cast<size_t>(w));
    std::vector<uint8_t> pairLo(static_cast<size_t>(w)), pairHi(static_cast<size_t>(w));
    for (int32_t by = 0; by < bh; ++by) {
        const int32_t y0 = by * block, y1 = std::min(h, y0 + block);
        const uint8_t *first = g.row(y0);
        uint8_t *__restrict l = lo.data();
        uint8_t *__restrict u = hi.data();
        if (y1 - y0 == 4 && block == 4) {
            bandColumns<4>(first, g.rowStride(), w, l, u);
        } else if (y1 - y0 == 6 && block == 6) {
            bandColumns<6>(first, g.rowStride(), w, l, u);
        } else {
            memcpy(l, first, size_t(w));
            memcpy(u, first, size_t(w));
            for (int32_t y = y0 + 1; y < y1; ++y) {
                const uint8_t *__restrict row = g.row(y);
                for (int32_t x = 0; x < w; ++x) {
                    l[x] = std::min(l[x], row[x]);
                    u[x] = std::max(u[x], row[x]);
                }
            }
        }
        uint8_t *out = &marked[size_t(by) * size_t(bw)];
        switch (block) {
        case 4: contrastBand<4>(l, u, w, out, pairLo.data(), pairHi.data()); break;
        case 6: contrastBand<6>(l, u, w, out, pairLo.data(), pairHi.data()); break;
        default:
            for (int32_t bx = 0; bx < bw; ++bx) {
                const int32_t x0 = bx * block, x1 = std::min(w, x0 + block);
                uint8_t mn = 255, mx = 0;
                for (int32_t x = x0; x < x1; ++x) {
                    mn = std::min(mn, l[x]);
                    mx = std::max(mx, u[x]);
                }
                out[bx] = uint8_t(mx - mn);
            }
        }
    }
    // Print stands above the page's own median block (its paper and noise)
    // by the texture margin, with no floor of its own: faint print is
    // searched as far as the search's own thresholds find its edges.
    int threshold = 1;
    if (g.levels > 2) {
        std::array<size_t, 256> counts{};
        for (const uint8_t r : marked)
            ++counts[r];
        size_t seen = 0;
        int median = 0;
        while (median < 255 && (seen += counts[size_t(median)]) * 2 < marked.size())
            ++median;
        threshold = std::max(threshold, median + std::max(1, g.maxLevel * kTextureMargin / 256));
    }
    for (uint8_t &r : marked)
        r = uint8_t(r >= threshold);
    return marked;
}

// Morphology on a grid of 0/1 cells, separably: each cell becomes the
// maximum (or minimum) of the window [x - before, x + after] of its row,
// then of its column; cells outside the grid count as `outside`.
void filterGrid(std::vector<uint8_t> &cells, int32_t w, int32_t h, int32_t before, int32_t after, bool isMax,
                uint8_t outside, std::vector<uint8_t> &tmp)
{
    // Rows padded with `outside` so the window needs no bounds.
    const int32_t pw = w + before + after;
    std::vector<uint8_t> padded(size_t(pw), outside);
    tmp.resize(cells.size());
    for (int32_t y = 0; y < h; ++y) {
        memcpy(&padded[size_t(before)], &cells[size_t(y) * size_t(w)], size_t(w));
        const uint8_t *__restrict in = padded.data();
        uint8_t *__restrict out = &tmp[size_t(y) * size_t(w)];
        memcpy(out, in, size_t(w));
        for (int32_t d = 1; d <= before + after; ++d)
            if (isMax)
                for (int32_t x = 0; x < w; ++x)
                    out[x] = std::max(out[x], in[x + d]);
            else
                for (int32_t x = 0; x < w; ++x)
                    out[x] = std::min(out[x], in[x + d]);
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *__restrict out = &cells[size_t(y) * size_t(w)];
        memcpy(out, &tmp[size_t(y) * size_t(w)], size_t(w));
        for (int32_t d = -before; d <= after; ++d) {
            if (d == 0)
                continue;
            if (y + d < 0 || y + d >= h) {
                if (isMax != (outside == 0))
                    memset(out, outside, size_t(w));
                continue;
            }
            const uint8_t *__restrict in = &tmp[size_t(y + d) * size_t(w)];
            if (isMax)
                for (int32_t x = 0; x < w; ++x)
                    out[x] = std::max(out[x], in[x]);
            else
                for (int32_t x = 0; x < w; ++x)
                    out[x] = std::min(out[x], in[x]);
        }
    }
}

std::vector<Area> candidateAreas(const GreyImage &g, const SearchParams &p)
{
    const int32_t w = g.width, h = g.height;
    if (int64_t(w) * int64_t(h) < kCoarseMinPixels)
        return {Area{0, 0, w, h}};
    // Blocks of about half a millimetre.
    const int32_t block = std::max(2, int32_t(std::lround(g.xPelsPerMeter * 0.0005)));
    const int32_t bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    std::vector<uint8_t> grown = contrastBlocks(g, block, bw, bh), tmp;
    // Runs of uniform modules inside a symbol leave blocks without
    // contrast: closed over one block.
    filterGrid(grown, bw, bh, 1, 1, true, 0, tmp);
    filterGrid(grown, bw, bh, 1, 1, false, 1, tmp);
    // A symbol is a patch of print at least k blocks across whatever its
    // angle; lines, rules and the edges of solid print are thinner and go.
    const int32_t symbolSide = p.barcodeType == 0 ? std::min(p.minEdgeWidth, p.minEdgeHeight)
                                                  : 2 * std::min(p.minEdgeWidth, p.minEdgeHeight);
    const int32_t k = std::max(3, int32_t(double(symbolSide) / (1.5 * block)));
    filterGrid(grown, bw, bh, 0, k - 1, false, 0, tmp);
    // Patches are told apart before they grow back to their squares, so a
    // symbol printed close to a line of text is not searched with all of it.
    // A patch's squares reach k - 1 blocks right and down of its cells.
    // A symbol's corners reach past its largest squares of blocks: at 45
    // degrees by half a square's side, less the block of contrast around
    // the symbol.
    const int32_t margin = (k * block + 1) / 2 + block + 4;
    std::vector<Area> areas;
    // The print of each area without its margin, unclipped.
    std::vector<Area> print;
    // The grid framed by a row and column of empty cells on every side, so
    // a cell's eight neighbours are looked at without bounds.
    // The filters' scratch goes first and the grid after the copy, so the
    // frame adds nothing to the peak heap.
    std::vector<uint8_t>().swap(tmp);
    const int32_t fw = bw + 2;
    std::vector<uint8_t> framed(size_t(fw) * size_t(bh + 2), 0);
    for (int32_t y = 0; y < bh; ++y)
        memcpy(&framed[size_t(y + 1) * size_t(fw) + 1], &grown[size_t(y) * size_t(bw)], size_t(bw));
    std::vector<uint8_t>().swap(grown);
    const ptrdiff_t around[8] = {-fw - 1, -fw, -fw + 1, -1, 1, fw - 1, fw, fw + 1};
    std::vector<int32_t> stack;
    for (size_t start = 0; start < framed.size(); ++start) {
        // Most of a page has no patch: the next cell of one is looked for
        // in bulk.
        const void *next = memchr(&framed[start], 1, framed.size() - start);
        if (!next)
            break;
        start = size_t(static_cast<const uint8_t *>(next) - framed.data());
        int32_t x0 = bw, y0 = bh, x1 = -1, y1 = -1;
        framed[start] = 2;
        stack.assign(1, int32_t(start));
        while (!stack.empty()) {
            const int32_t c = stack.back();
            stack.pop_back();
            const int32_t cx = c % fw - 1, cy = c / fw - 1;
            x0 = std::min(x0, cx), x1 = std::max(x1, cx);
            y0 = std::min(y0, cy), y1 = std::max(y1, cy);
            for (const ptrdiff_t d : around)
                if (uint8_t &n = framed[size_t(c + d)]; n == 1) {
                    n = 2;
                    stack.push_back(int32_t(c + d));
                }
        }
        x1 += k - 1, y1 += k - 1;
        print.push_back(Area{x0 * block, y0 * block, (x1 + 1) * block, (y1 + 1) * block});
        areas.push_back(Area{std::max(0, x0 * block - margin), std::max(0, y0 * block - margin),
                             std::min(w, (x1 + 1) * block + margin), std::min(h, (y1 + 1) * block + margin)});
    }
    // Areas that overlap become one, so no edge is cut in two, unless
    // their bounds would take in much that neither holds (a symbol beside
    // a line of text): those are searched apart and their overlap twice.
    auto size = [](const Area &a) { return double(a.x1 - a.x0) * double(a.y1 - a.y0); };
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < areas.size() && !merged; ++i)
            for (size_t j = i + 1; j < areas.size() && !merged; ++j) {
                Area &a = areas[i];
                const Area &b = areas[j];
                if (a.x0 >= b.x1 || b.x0 >= a.x1 || a.y0 >= b.y1 || b.y0 >= a.y1)
                    continue;
                const Area both{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
                const Area common{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
                if (size(both) > kMergeWaste * (size(a) + size(b)) &&
                    size(common) < kMergeOverlap * std::min(size(a), size(b)))
                    continue;
                a = both;
                areas.erase(areas.begin() + long(j));
                print[i] = Area{std::min(print[i].x0, print[j].x0), std::min(print[i].y0, print[j].y0),
                                std::max(print[i].x1, print[j].x1), std::max(print[i].y1, print[j].y1)};
                print.erase(print.begin() + long(j));
                merged = true;
            }
    }
    // A line of text on its own, lower or narrower than the smallest symbol
    // of the kind, cannot hold one.  Areas that overlap others are kept:
    // they may be parts of one symbol of large modules.
    const int32_t smallest = p.barcodeType == 0 ? std::min(p.minEdgeWidth, p.minEdgeHeight)
                                                : kFindersAcross * std::min(p.minEdgeWidth, p.minEdgeHeight);
    // A patch's bounds are whole blocks and may miss a block of faint print on each side.
    const int32_t lowest = smallest - 2 * block;
    auto overlaps = [](const Area &a, const Area &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
    // A line of text far longer than that holds no L-shaped symbol either,
    // unless one printed close to it joined its patch.  Its columns of cells
    // stand higher than the line's usual height (reached by a quarter of its
    // columns): across the line by far, beside it at an end over a few
    // columns.  Letters rise above it too, but by a block, and at an end
    // over a column or two.
    std::vector<int32_t> heights, sorted;
    auto evenLine = [&](const Area &a) {
        const bool flat = a.x1 - a.x0 >= a.y1 - a.y0;
        // The patch's cells: its bounds less the k - 1 blocks its squares reach.
        const int32_t u0 = (flat ? a.x0 : a.y0) / block, u1 = (flat ? a.x1 : a.y1) / block - (k - 1);
        const int32_t v0 = (flat ? a.y0 : a.x0) / block, v1 = (flat ? a.y1 : a.x1) / block - (k - 1);
        heights.clear();
        for (int32_t u = u0; u < u1; ++u) {
            int32_t lo = v1, hi = -1;
            for (int32_t v = v0; v < v1; ++v) {
                const int32_t x = flat ? u : v, y = flat ? v : u;
                if (framed[size_t(y + 1) * size_t(fw) + size_t(x + 1)] != 0)
                    lo = std::min(lo, v), hi = v;
            }
            if (hi >= lo)
                heights.push_back(hi - lo + 1);
        }
        if (heights.empty())
            return true;
        sorted = heights;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() * 3 / 4), sorted.end());
        const int32_t usual = sorted[sorted.size() * 3 / 4];
        if (*std::max_element(heights.begin(), heights.end()) > usual + 1)
            return false;
        // Columns above the usual height from an end, past one that is not.
        auto risen = [usual](auto first, auto last) {
            if (first != last && *first <= usual)
                ++first;
            int32_t n = 0;
            for (; first != last && *first > usual; ++first)
                ++n;
            return n;
        };
        return risen(heights.begin(), heights.end()) < kRisenAtEnd &&
               risen(heights.rbegin(), heights.rend()) < kRisenAtEnd;
    };
    auto couldHold = [&](const Area &a) {
        const int32_t across = a.x1 - a.x0, down = a.y1 - a.y0;
        if (across < lowest || down < lowest)
            return false;
        return p.barcodeType != 0 ||
               std::max(across, down) - 2 * block <= kLongestToHighest * (std::min(across, down) + 2 * block) ||
               !evenLine(a);
    };
    std::vector<Area> kept;
    for (size_t i = 0; i < areas.size(); ++i) {
        bool alone = true;
        for (size_t j = 0; j < areas.size() && alone; ++j)
            alone = j == i || !overlaps(areas[i], areas[j]);
        if (!alone || couldHold(print[i]))
            kept.push_back(areas[i]);
    }
    areas.swap(kept);
    int64_t covered = 0;
    for (const Area &a : areas)
        covered += int64_t(a.x1 - a.x0) * int64_t(a.y1 - a.y0);
    if (double(covered) > kWholeShare * double(w) * double(h))
        return {Area{0, 0, w, h}};
    return areas;
}

void cropInto(const GreyImage &g, const Area &a, GreyImage &out)
{
    out.shapeLike(g, a.x1 - a.x0, a.y1 - a.y0);
    out.pixels = takeBlock<uint8_t>(2, size_t(out.width) * size_t(out.height));
    for (int32_t y = a.y0; y < a.y1; ++y)
        memcpy(&out.pixels[size_t(y - a.y0) * size_t(out.width)], g.row(y) + a.x0, size_t(out.width));
}

// An image's pixels given back as a spare block of their kind when it goes.
struct KeptPixels {
    GreyImage &image;
    int kind;
    ~KeptPixels() { keepBlock(kind, std::move(image.pixels)); }
};

// ---- half scale ----------------------------------------------------------------

// An area whose dark runs are mostly this wide holds large modules: its
// edges are searched at half scale, on a quarter of the pixels, and still
// land within a module of where they are.  Squares are told by finder
// edges of 7 modules, far shorter than an L's sides: they need larger
// modules before half scale keeps all of them.
constexpr int kHalfScaleRun[2] = {7, 8};

// Modules narrower than this may be lost at half scale: a patch where
// most dark runs are this narrow is searched at full scale.
constexpr int kFineRun = 5;
// ... when it holds at least this many of them.
constexpr int kFineRunsInTile = 4;

// Rows apart that the run widths are sampled: a module is several rows
// tall, so every few rows tell the same median.
constexpr int32_t kRunRowStep = 4;

// The dark runs of every kRunRowStep-th row of g (below Otsu's threshold
// of those rows; runs cut by the ends of a row not counted): their median
// width (0 when there are none), and the bounds of the tiles of `tile`
// pixels where most runs are narrower than `narrow` (empty when none).
struct RunWidths {
    int median = 0;
    Area fine;
};

RunWidths runWidths(const GreyImage &g, int narrow, int32_t tile)
{
    const int32_t w = g.width, h = g.height;
    RunWidths out;
    out.fine = Area{w, h, 0, 0};
    // The rows sampled, counted as a plane of rows kRunRowStep apart (in
    // partial counts, so that a run of paper does not wait on one counter).
    const int32_t sampled = h > kRunRowStep / 2 ? (h - 1 - kRunRowStep / 2) / kRunRowStep + 1 : 0;
    GreyHistogram sampledLevels;
    IMGHistogramPlane(sampled > 0 ? &g.pixels[size_t(kRunRowStep / 2) * size_t(w)] : nullptr,
                      size_t(kRunRowStep) * size_t(w), w, sampled, 0, g.maxLevel, sampledLevels);
    std::vector<int64_t> counts(size_t(g.maxLevel) + 1, 0);
    for (size_t level = 0; level < counts.size(); ++level)
        counts[level] = sampledLevels.entry[level];
    const int t = g.levels == 2 ? 1 : otsu(counts, true);
    if (t < 0)
        return out;
    // Longer runs count as this long: only the median matters.
    constexpr int kLongest = 64;
    std::array<int64_t, kLongest + 1> runs{};
    int64_t total = 0;
    // Per tile, runs narrower than `narrow` less the others, and the former.
    const int32_t tw = (w + tile - 1) / tile, th = (h + tile - 1) / tile;
    std::vector<int32_t> balance(size_t(tw) * size_t(th), 0), narrowRuns(balance.size(), 0);
    std::vector<uint64_t> light;
    for (int32_t y = kRunRowStep / 2; y < h; y += kRunRowStep) {
        int32_t *tiles = &balance[size_t(y / tile) * size_t(tw)];
        int32_t *narrowTiles = &narrowRuns[size_t(y / tile) * size_t(tw)];
        lightBits(&g.pixels[size_t(y) * size_t(w)], w, uint8_t(std::min(t, 255)), light);
        forEachClosedDarkRun(light, w, [&](int32_t start, int32_t end) {
            ++runs[size_t(std::min(end - start, kLongest))];
            ++total;
            tiles[start / tile] += end - start < narrow ? 1 : -1;
            narrowTiles[start / tile] += end - start < narrow;
        });
    }
    int64_t seen = 0;
    for (int r = 1; r <= kLongest && total > 0; ++r)
        if ((seen += runs[size_t(r)]) * 2 >= total) {
            out.median = r;
            break;
        }
    for (int32_t ty = 0; ty < th; ++ty)
        for (int32_t tx = 0; tx < tw; ++tx)
            if (balance[size_t(ty) * size_t(tw) + size_t(tx)] > 0 &&
                narrowRuns[size_t(ty) * size_t(tw) + size_t(tx)] >= kFineRunsInTile) {
                out.fine.x0 = std::min(out.fine.x0, tx * tile);
                out.fine.y0 = std::min(out.fine.y0, ty * tile);
                out.fine.x1 = std::max(out.fine.x1, std::min(w, (tx + 1) * tile));
                out.fine.y1 = std::max(out.fine.y1, std::min(h, (ty + 1) * tile));
            }
    return out;
}

// g at half scale: each pixel the rounded mean of a 2 x 2 block (a
// 2-level image stays 2-level).
GreyImage halved(const GreyImage &g)
{
    GreyImage out;
    out.shapeLike(g, g.width / 2, g.height / 2);
    out.xPelsPerMeter = g.xPelsPerMeter / 2;
    out.yPelsPerMeter = g.yPelsPerMeter / 2;
    out.pixels = takeBlock<uint8_t>(3, size_t(out.width) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y) {
        const uint8_t *__restrict a = &g.pixels[size_t(2 * y) * size_t(g.width)];
        const uint8_t *__restrict b = a + g.width;
        uint8_t *__restrict o = &out.pixels[size_t(y) * size_t(out.width)];
        for (int32_t x = 0; x < out.width; ++x)
            o[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
    return out;
}

// The segments of every wanted plane of one area, in the area's pixels.
void areaSegments(const GreyImage &part, const SearchParams &p, unsigned wanted, int64_t pagePixels,
                  std::vector<std::vector<Segment>> &found)
{
    // The field is dropped once the edges are picked, before the scratch
    // of the reduction is taken: the two are never held at once.
    const EdgeBits edges = planeEdges(part, gradients(part, p.planes), p.planes, wanted, pagePixels);
    static_assert(kNoAngle == 0, "a grown block is value-initialised");
    Scratch scratch(size_t(part.width) * size_t(part.height));
    // The first planes of the corner pairs first; a second plane is reduced
    // only when a plane it pairs with has segments to meet.
    unsigned partnered = 0;
    for (int plane = 0; plane < p.planes; ++plane)
        if ((wanted >> plane & 1) && firstOfPair(p, plane)) {
            planeSegments(part, plane, edges, p, scratch, found[size_t(plane)]);
            if (!found[size_t(plane)].empty())
                partnered |= partnersOf(p, plane);
        }
    for (int plane = 0; plane < p.planes; ++plane)
        if ((wanted & partnered) >> plane & 1)
            planeSegments(part, plane, edges, p, scratch, found[size_t(plane)]);
}

// The same, at half scale when most of the area's modules are large.
// Tiles where narrow runs are the most may hold a symbol of small modules
// beside the large print: their bounds, grown by two tiles, are given back in
// `fine` to be searched again at full scale (empty when there is none).
void scaledAreaSegments(const GreyImage &part, const SearchParams &p, unsigned wanted, int64_t pagePixels,
                        std::vector<std::vector<Segment>> &found, Area &fine)
{
    fine = Area{};
    const int narrow = kHalfScaleRun[p.barcodeType];
    const int32_t tile = std::max(8, std::min(p.minEdgeWidth, p.minEdgeHeight));
    const RunWidths runs = runWidths(part, kFineRun, tile);
    auto size = [](const Area &a) { return int64_t(a.x1 - a.x0) * int64_t(a.y1 - a.y0); };
    // Two tiles more: a symbol's finder print is not narrow.
    const int32_t more = 2 * tile;
    const Area grown{std::max(0, runs.fine.x0 - more), std::max(0, runs.fine.y0 - more),
                     std::min(part.width, runs.fine.x1 + more), std::min(part.height, runs.fine.y1 + more)};
    const bool anyFine = runs.fine.x1 > runs.fine.x0;
    // Searching fine tiles over most of the area twice costs more than
    // searching it once at full scale.
    if (runs.median < narrow || (anyFine && 2 * size(grown) > int64_t(part.width) * int64_t(part.height))) {
        areaSegments(part, p, wanted, pagePixels, found);
        return;
    }
    if (anyFine)
        fine = grown;
    GreyImage half = halved(part);
    const KeptPixels keepHalf{half, 3};
    SearchParams hp = p;
    hp.minEdgeWidth = p.minEdgeWidth / 2;
    hp.minEdgeHeight = p.minEdgeHeight / 2;
    hp.maxEdgeWidth = half.width;
    hp.maxEdgeHeight = half.height;
    areaSegments(half, hp, wanted, pagePixels / 4, found);
    // A half-scale pixel covers two full ones: its centre is at 2 x + 0.5.
    auto full = [&part](Point q) { return clampInto(2.0 * q.x + 0.5, 2.0 * q.y + 0.5, part.width, part.height); };
    for (std::vector<Segment> &plane : found)
        for (Segment &s : plane) {
            s.cx = 2 * s.cx + 0.5;
            s.cy = 2 * s.cy + 0.5;
            s.lowX = full(s.lowX);
            s.highX = full(s.highX);
        }
}

}  // namespace

// ---- interface ---------------------------------------------------------------

SearchParams paramsFor(int barcodeType, int planes, float power, const GreyImage &grey)
{
    SearchParams p;
    p.barcodeType = barcodeType;
    p.planes = planes;
    p.power = power;
    auto px = [](int32_t ppm, double mm) { return int(std::lround(ppm * mm / 1000.0)); };
    const double minEdgeMm = barcodeType == 0 ? kMinLEdgeMm : kMinSquareEdgeMm;
    p.minEdgeWidth = px(grey.xPelsPerMeter, minEdgeMm);
    p.minEdgeHeight = px(grey.yPelsPerMeter, minEdgeMm);
    p.maxEdgeWidth = grey.width;
    p.maxEdgeHeight = grey.height;
    p.cornerGap = barcodeType == 0 ? px(grey.xPelsPerMeter, 2.0) : px(grey.xPelsPerMeter, 1.0);
    p.clockOffset = px(grey.xPelsPerMeter, 2.0);
    p.bridgeToleranceDeg = barcodeType == 0 ? 15 : 30;
    p.clockMinDark = 4;
    p.clockMinLight = 3;
    return p;
}

std::vector<Candidate> search(const GreyImage &grey, const SearchParams &p)
{
    const GreyImage *img = &grey;
    GreyImage compressed;
    if (p.power >= 0) {
        compressed = powerCompressed(grey, p.power);
        img = &compressed;
    }
    std::vector<Area> areas = candidateAreas(*img, p);
    // Areas from `areas.size()` on are parts of earlier ones searched again
    // at full scale.
    const size_t coarse = areas.size();
    std::vector<std::vector<Segment>> segs(8);
    const int64_t pagePixels = int64_t(img->width) * int64_t(img->height);
    unsigned wanted = 0;
    for (int plane = 0; plane < p.planes; ++plane)
        wanted |= unsigned(planePaired(p, plane)) << plane;
    for (size_t ai = 0; ai < areas.size(); ++ai) {
        const Area a = areas[ai];
        // The area searches read the pixels themselves, not rows borrowed.
        const bool whole =
            a.x0 == 0 && a.y0 == 0 && a.x1 == img->width && a.y1 == img->height && !img->borrowed;
        GreyImage cut;
        const KeptPixels keepCut{cut, 2};
        if (!whole)
            cropInto(*img, a, cut);
        const GreyImage &part = whole ? *img : cut;
        std::vector<std::vector<Segment>> found(8);
        if (ai < coarse) {
            Area fine;
            scaledAreaSegments(part, p, wanted, pagePixels, found, fine);
            if (fine.x1 > fine.x0)
                areas.push_back(Area{a.x0 + fine.x0, a.y0 + fine.y0, a.x0 + fine.x1, a.y0 + fine.y1});
        } else {
            areaSegments(part, p, wanted, pagePixels, found);
        }
        for (size_t plane = 0; plane < found.size(); ++plane) {
            const size_t earlier = segs[plane].size();
            for (Segment s : found[plane]) {
                if (segs[plane].size() >= kMaxSegmentsPerPlane)
                    break;
                s.cx += a.x0;
                s.cy += a.y0;
                s.lowX = Point{s.lowX.x + a.x0, s.lowX.y + a.y0};
                s.highX = Point{s.highX.x + a.x0, s.highX.y + a.y0};
                // An edge in the overlap of two areas is kept once.
                auto same = [&s](const Segment &t) {
                    return std::abs(t.lowX.x - s.lowX.x) <= 2 && std::abs(t.lowX.y - s.lowX.y) <= 2 &&
                           std::abs(t.highX.x - s.highX.x) <= 2 && std::abs(t.highX.y - s.highX.y) <= 2;
                };
                if (std::any_of(segs[plane].begin(), segs[plane].begin() + long(earlier), same))
                    continue;
                segs[plane].push_back(s);
            }
        }
    }
    std::vector<Candidate> found;
    if (p.barcodeType == 0) {
        lCorners(*img, segs, p, found);
    } else {
        std::vector<Square> squares;
        squareCandidates(*img, segs, p, squares);
        std::vector<bool> grouped;
        groupSquares(squares, img->width, found, &grouped);
        if (inferThirdFinders(*img, grouped, squares)) {
            found.clear();
            groupSquares(squares, img->width, found);
        }
    }
    // Exchange sort on decreasing key, as the decoders expect the order.
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j = i + 1; j < found.size(); ++j)
            if (found[j].key > found[i].key)
                std::swap(found[i], found[j]);
    return found;
}

namespace {

// Added to every position: the steps are rounded, and over a row they may
// fall short of a position landing exactly on a sixteenth by a few units;
// a double sum lands on it.
constexpr int64_t kFixNudge = int64_t(1) << (kFixBits - 21);

int64_t toFixed(double v) { return int64_t(std::llround(std::ldexp(v, kFixBits))); }

// One row of a slice without a branch: a sample outside the image reads
// the first pixel and is dropped.
DVK_WIDE_VECTORS void sliceRow(const uint8_t *__restrict src, size_t stride, int top, const int64_t *__restrict columnX,
                               const int64_t *__restrict columnY, int64_t rowX, int64_t rowY, int32_t w, int64_t lastX,
                               int64_t lastY, uint8_t *__restrict out)
{
    for (int32_t j = 0; j < w; ++j) {
        const int64_t sx = columnX[j] + rowX, sy = columnY[j] + rowY;
        const bool in = sx >= 0 && sy >= 0 && sx < lastX && sy < lastY;
        const int v = sample(src, stride, in ? sx : 0, in ? sy : 0);
        out[j] = uint8_t(in ? std::min(v, top) : top);
    }
}

}  // namespace

bool cutSlice(const GreyImage &grey, Point o, Point a, Point b, GreyImage &slice)
{
    const Vec ob = sub(b, o), oa = sub(a, o);
    const double lb = len(ob), la = len(oa);
    const int32_t w = roundToInt(lb), h = roundToInt(la);
    if (w < 1 || h < 1 || int64_t(w) * h > kMaxSlicePixels)
        return false;
    const double ux = ob.x / lb, uy = ob.y / lb, vx = oa.x / la, vy = oa.y / la;
    slice.shapeLike(grey, w, h);
    // Every row below writes all its pixels; only a page too thin to
    // sample leaves the slice blank.
    slice.pixels.resize(size_t(w) * size_t(h));
    const int64_t ufx = toFixed(ux), ufy = toFixed(uy), vfx = toFixed(vx), vfy = toFixed(vy);
    std::vector<int64_t> columnX(static_cast<size_t>(w)), columnY(static_cast<size_t>(w));
    const int64_t one = int64_t(1) << kFixBits;
    int64_t x = o.x * one + kFixNudge, y = o.y * one + kFixNudge;
    for (int32_t j = 0; j < w; ++j, x += ufx, y += ufy) {
        columnX[size_t(j)] = x;
        columnY[size_t(j)] = y;
    }
    // Samples fall inside only with a pixel right and below; a thinner
    // image leaves the slice blank and has no first four pixels to read.
    if (grey.width < 2 || grey.height < 2) {
        std::fill(slice.pixels.begin(), slice.pixels.end(), uint8_t(grey.maxLevel));
        return true;
    }
    const int64_t lastX = int64_t(grey.width - 1) << kFixBits, lastY = int64_t(grey.height - 1) << kFixBits;
    // Vector rows read pixels by 31-bit offsets from the first.
    const bool offsetsFit = size_t(grey.height) * grey.rowStride() < (size_t(1) << 31);
    // Integer sums are exact: adding a row's step lands where i times it would.
    int64_t rowX = 0, rowY = 0;
    // The samples of a row lie on a line, each coordinate monotone along
    // it: the row is inside when both of its ends are.
    auto inside = [&](int32_t j, int64_t dx, int64_t dy) {
        const int64_t sx = columnX[size_t(j)] + dx, sy = columnY[size_t(j)] + dy;
        return sx >= 0 && sy >= 0 && sx < lastX && sy < lastY;
    };
    for (int32_t i = 0; i < h; ++i, rowX += vfx, rowY += vfy)
        if (inside(0, rowX, rowY) && inside(w - 1, rowX, rowY))
            sliceRowInside(grey.row(0), grey.rowStride(), grey.maxLevel, columnX[0] + rowX, columnY[0] + rowY,
                           ufx, ufy, w, &slice.pixels[size_t(i) * size_t(w)], offsetsFit);
        else
            sliceRow(grey.row(0), grey.rowStride(), grey.maxLevel, columnX.data(), columnY.data(), rowX, rowY,
                     w, lastX, lastY, &slice.pixels[size_t(i) * size_t(w)]);
    return true;
}

Quad grow(const Quad &rect, double m)
{
    const Vec arm1 = sub(rect.p[1], rect.p[0]), arm2 = sub(rect.p[2], rect.p[0]);
    const double l1 = std::max(len(arm1), 1e-9), l2 = std::max(len(arm2), 1e-9);
    const Vec u1{arm1.x / l1, arm1.y / l1}, u2{arm2.x / l2, arm2.y / l2};
    const Point o = add(rect.p[0], Vec{-m * (u1.x + u2.x), -m * (u1.y + u2.y)});
    const Point a1{roundToInt(arm1.x + 2 * m * u1.x), roundToInt(arm1.y + 2 * m * u1.y)};
    const Point a2{roundToInt(arm2.x + 2 * m * u2.x), roundToInt(arm2.y + 2 * m * u2.y)};
    Quad q;
    q.p[0] = o;
    q.p[1] = Point{o.x + a1.x, o.y + a1.y};
    q.p[2] = Point{o.x + a2.x, o.y + a2.y};
    q.p[3] = Point{o.x + a1.x + a2.x, o.y + a1.y + a2.y};
    return q;
}

Quad inSliceFrame(const Quad &rect, const Quad &eRect)
{
    const Vec arm1 = sub(eRect.p[1], eRect.p[0]), arm2 = sub(eRect.p[2], eRect.p[0]);
    const double l1 = std::max(len(arm1), 1e-9), l2 = std::max(len(arm2), 1e-9);
    const Vec u1{arm1.x / l1, arm1.y / l1}, u2{arm2.x / l2, arm2.y / l2};
    const double det = u2.x * u1.y - u1.x * u2.y;
    Quad q;
    for (int i = 0; i < 4; ++i) {
        const Vec d = sub(rect.p[i], eRect.p[0]);
        if (std::fabs(det) < 1e-12)
            continue;
        q.p[i] = Point{roundToInt((d.x * u1.y - u1.x * d.y) / det), roundToInt((u2.x * d.y - d.x * u2.y) / det)};
    }
    return q;
}

}  // namespace dvkloc
