// The pipeline's parts reached directly: the region of a call, its 200-dpi
// grey image, the scale factor, the threshold sweep, clock rows and run centres, and the list of
// texts when the locator hands one symbol in twice.
#include "DmPipeline.h"
#include "DmSymbols.h"

#include "DvkBarcodeLocate.h"
#include "DvkDataMatrix.h"
#include "DvkRS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace dm;

namespace {

BITMAPINFOHEADER header(int width, int height, int ppm)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biXPelsPerMeter = h.biYPelsPerMeter = ppm;
    return h;
}

struct WorkDeleter {
    void operator()(WorkImage *w) const { IMGFreeWorkImage(w); }
};
using Work = std::unique_ptr<WorkImage, WorkDeleter>;
struct FreeDib {
    void operator()(void *d) const { IMGFreeDIB(d); }
};
using Dib = std::unique_ptr<void, FreeDib>;

// A bitonal plane from rows of '#' (dark) and '.' (light).
GreyImage drawn(const std::vector<std::string> &rows)
{
    GreyImage g;
    g.width = int(rows[0].size());
    g.height = int(rows.size());
    g.levels = 256;
    g.maxLevel = 255;
    g.xPelsPerMeter = g.yPelsPerMeter = 7874;
    for (const std::string &row : rows)
        for (char c : row)
            g.pixels.push_back(c == '#' ? 0 : 255);
    return g;
}

// A DIB of the layer whose every byte (padding too) is noise.
Dib noiseDib(int width, int height, int depth, uint32_t &seed)
{
    Dib dib(IMGCreateDIB(width, height, depth, 7874, 7874));
    uint8_t *bits = static_cast<uint8_t *>(dib.get()) + IMGBitsOffset(depth);
    for (int i = 0; i < IMGRowStride(depth, width) * height; ++i)
        bits[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return dib;
}

}  // namespace

TEST(DmPipeline, PixelRegionOfTheCall)
{
    struct Case {
        int ppm, x, y, w, h;
        int rc, left, top, width, height;
    };
    const Case cases[] = {
        {7874, 10, 0, 20, 0, 0, 1464, 0, 157, 800},    // x from the right edge
        {7874, 0, 0, 0, 0, 0, 0, 0, 1700, 800},        // the whole image
        {7874, 0, 5, 0, 10, 0, 0, 39, 1700, 79},
        {11811, 10, 0, 20, 0, 0, 1700 - 354, 0, 236, 800},
        {3937, 10, 0, 20, 0, 0, 1700 - 118, 0, 79, 800},
        {7874, 200, 0, 20, 0, 0, 0, 0, 125, 800},      // reaching past the left edge: clipped
        {7874, 0, 100, 0, 10, 0, 0, 787, 1700, 13},    // past the last row: clipped
        {7874, 250, 0, 10, 0, -6, 0, 0, 0, 0},         // nothing left
        {7874, 0, 102, 0, 10, -6, 0, 0, 0, 0},         // first row beyond the image
        {7874, 0, 0, 300, 0, -6, 0, 0, 0, 0},          // wider than the image
        {7874, 0, 0, 0, 200, -6, 0, 0, 0, 0},          // higher than the image
        {7874, -1, 0, 10, 0, -6, 0, 0, 0, 0},
        {7874, 0, -1, 0, 0, -6, 0, 0, 0, 0},
        {7874, 0, 0, -1, 0, -6, 0, 0, 0, 0},
        {7874, 0, 0, 0, -1, -6, 0, 0, 0, 0},
        {7874, 5, 0, 0, 0, -6, 0, 0, 0, 0},            // no width
        {7874, 2147483647, 0, 2147483647, 0, -6, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PixelRegion r;
        EXPECT_EQ(dm_pixel_region(header(1700, 800, c.ppm), c.x, c.y, c.w, c.h, r), c.rc)
            << c.ppm << " " << c.x << " " << c.y << " " << c.w << " " << c.h;
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.firstRow, c.top);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

TEST(DmPipeline, Grey200IsTheCutOutDoubledOrReducedAndMadeGrey)
{
    struct Case {
        int width, height;
        PixelRegion region;
    };
    // Odd and even sides, regions at the image's edges and inside it, and
    // the smallest ones, whose reduction is empty or one pixel.
    const Case cases[] = {
        {31, 17, {0, 0, 31, 17}},  {30, 18, {0, 0, 30, 18}}, {32, 19, {3, 2, 26, 16}}, {29, 23, {28, 22, 1, 1}},
        {29, 23, {27, 21, 2, 2}},  {29, 23, {0, 20, 29, 3}}, {13, 9, {5, 3, 7, 6}},
    };
    uint32_t seed = 7;
    // One block reused from case to case, as the pipeline keeps it from page
    // to page: larger and smaller images than the last one in it.
    std::vector<uint8_t> kept;
    for (int depth : {8, 24, 32})
        for (int ppm : {3937, 7874, 11811})
            for (const Case &c : cases) {
                Dib page = noiseDib(c.width, c.height, depth, seed);
                auto *h = static_cast<BITMAPINFOHEADER *>(page.get());
                h->biXPelsPerMeter = h->biYPelsPerMeter = ppm;
                const PixelRegion &r = c.region;
                const std::string what = "depth " + std::to_string(depth) + " ppm " + std::to_string(ppm) + " " +
                                         std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                                         std::to_string(r.left) + "," + std::to_string(r.firstRow);
                Dib got(dm_grey_200(page.get(), r));
                if (depth == 8 && ppm == 7874) {  // already what the locator reads
                    EXPECT_FALSE(got) << what;
                    continue;
                }
                Dib cut(IMGCropDIB(page.get(), r.left, r.firstRow, r.width, r.height));
                Dib at200(ppm == 3937 ? IMGDoubleDIB(cut.get()) : ppm == 11811 ? IMGTwoThirdsDIB(cut.get()) : nullptr);
                Dib expected(IMGConvertToGrey8(at200 ? at200.get() : cut.get()));
                ASSERT_TRUE(expected && got) << what;
                ASSERT_EQ(IMGDibBytes(got.get()), IMGDibBytes(expected.get())) << what;
                EXPECT_EQ(memcmp(got.get(), expected.get(), IMGDibBytes(got.get())), 0) << what;
                const void *inKept = dm_grey_200_in(page.get(), r, kept);
                ASSERT_EQ(inKept, static_cast<const void *>(kept.data())) << what;
                EXPECT_EQ(memcmp(inKept, expected.get(), IMGDibBytes(expected.get())), 0) << what;
            }
    // Other depths, and regions beyond the image, are not its work.
    Dib bitonal(IMGCreateDIB(8, 8, 1, 11811, 11811)), at300(IMGCreateDIB(8, 8, 8, 11811, 11811));
    EXPECT_FALSE(Dib(dm_grey_200(bitonal.get(), PixelRegion{0, 0, 8, 8})));
    EXPECT_FALSE(Dib(dm_grey_200(at300.get(), PixelRegion{1, 0, 8, 8})));
    EXPECT_FALSE(Dib(dm_grey_200(at300.get(), PixelRegion{0, 0, 8, 9})));
    EXPECT_EQ(dm_grey_200_in(at300.get(), PixelRegion{0, 0, 8, 9}, kept), nullptr);
}

TEST(DmPipeline, ScaleFactorAndSweep)
{
    const int factors[][2] = {{0, 8}, {1, 8}, {2, 4}, {3, 4}, {4, 2}, {5, 2}, {6, 2}, {7, 1}, {8, 1}, {30, 1}};
    for (const auto &f : factors)
        EXPECT_EQ(dm_scale_factor(f[0]), f[1]) << f[0];
    // An Otsu level of 220 is capped to 190: thresholds 126, 134, ..., 222.
    const Sweep s = dm_sweep(220, 255);
    EXPECT_EQ(s.lo, 126);
    EXPECT_EQ(s.hi, 222);
    std::vector<int> ts;
    for (int t = s.lo; t <= s.hi; t += 8)
        ts.push_back(t);
    EXPECT_EQ(ts.size(), 13u);
    EXPECT_EQ(ts.back(), 222);
    EXPECT_EQ(dm_sweep(30, 255).lo, 0);
    EXPECT_EQ(dm_sweep(30, 255).hi, 62);
    EXPECT_EQ(dm_sweep(100, 120).lo, 120);  // hi beyond the image's top level
}

TEST(DmPipeline, GridSizesOfTheCountedTracks)
{
    using Sizes = std::vector<std::pair<int, int>>;
    const struct {
        int rows, cols;
        Sizes sizes;
    } cases[] = {
        {18, 18, {{18, 18}}},            {8, 18, {{8, 18}}},   {16, 48, {{16, 48}}},
        {34, 36, {{36, 36}}},            // one clock module lost on a side of a 36 x 36
        {24, 26, {{26, 26}, {24, 24}}},  {12, 14, {{14, 14}, {12, 12}}},
        {16, 18, {{18, 18}, {16, 16}}},  {20, 24, {}},         // four apart
        {8, 10, {{10, 10}}},             {8, 20, {}},          {30, 30, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dm_grid_sizes(c.rows, c.cols), c.sizes) << c.rows << " x " << c.cols;
}

TEST(DmPipeline, ClockRows)
{
    struct Case {
        std::vector<std::string> rows;
        int module, darkRuns, row;
    };
    const Case cases[] = {
        // The clock row of a 10 x 10 symbol: 5 dark, 5 light modules of 3 px.
        {{"..............................", "###...###...###...###...###...", "##############################"},
         3, 5, 1},
        // Four dark runs are enough (8-row rectangles).
        {{"........................", "###...###...###...###..."}, 3, 4, 1},
        // Three are not.
        {{"..................", "###...###...###..."}, 0, 0, -1},
        // Uneven runs: the dark-run variance is too high.
        {{"#.#######..#...##########...###..."}, 0, 0, -1},
        // Too much light beside the dark runs (margin above 2.5 modules).
        {{"###...###...###...###...###..............."}, 0, 0, -1},
        // Of two good rows the one nearer the top of the band (searched
        // last) wins only with a lower variance.
        {{"###...###...###...###...###...", "###...###...###...###...####.."}, 3, 5, 0},
    };
    for (const Case &c : cases) {
        const GreyImage w = drawn(c.rows);
        const DmClockTrack t = dm_find_clock_row(w, 0, int(c.rows[0].size()) - 1, 0, int(c.rows.size()) - 1, 1);
        EXPECT_EQ(t.row, c.row) << c.rows[0];
        EXPECT_EQ(t.module, c.module);
        EXPECT_EQ(t.darkRuns, c.darkRuns);
    }
}

TEST(DmPipeline, RunCentres)
{
    const GreyImage w = drawn({"....####....####....", "####....####....####"});
    std::vector<int> dark, light;
    dm_track_centres(w, 0, 0, 19, true, 2, dark, light);
    EXPECT_EQ(dark, (std::vector<int>{5, 13}));
    EXPECT_EQ(light, (std::vector<int>{9, 17}));
    // Three light runs against two expected dark ones: the last stays open.
    dm_track_centres(w, 0, 0, 19, false, 2, dark, light);
    EXPECT_EQ(light, (std::vector<int>{1, 9, 16}));
    EXPECT_EQ(dark, (std::vector<int>{5, 13}));
    // Light first but a dark pixel at x0: the light run counts from x0.
    dm_track_centres(w, 1, 0, 19, false, 3, dark, light);
    EXPECT_EQ(light, (std::vector<int>{0, 5, 13}));
    EXPECT_EQ(dark, (std::vector<int>{1, 9, 17}));
    // The last run stays open when its list holds more than expected.
    dm_track_centres(w, 1, 0, 19, false, 2, dark, light);
    EXPECT_EQ(dark, (std::vector<int>{1, 9, 16}));
}

// A speck shorter than half a module is no module: it joins its neighbours.
TEST(DmPipeline, RunsShorterThanHalfAModuleJoinTheirNeighbours)
{
    const GreyImage w = drawn({"....####....####.#.."});
    std::vector<int> dark, light;
    dm_track_centres(w, 0, 0, 19, true, 3, dark, light);
    EXPECT_EQ(dark, (std::vector<int>{5, 13, 17}));
    dm_track_centres(w, 0, 0, 19, true, 2, dark, light, 4);
    EXPECT_EQ(dark, (std::vector<int>{5, 14}));
    EXPECT_EQ(light, (std::vector<int>{9, 18}));
    // The clock row of a 10 x 10 symbol with a notch where the finder meets it.
    const GreyImage c = drawn({"######...######...######...######...######..#..."});
    const DmClockTrack t = dm_find_clock_row(c, 0, 47, 0, 0, 2, 0, true);
    EXPECT_EQ(t.darkRuns, 5);
    EXPECT_EQ(t.module, 7);  // the notch joins the last dark run
}

// A fine even pattern beside the symbol has more dark runs than its clock
// row; the module size the locator's margin gives tells them apart.
TEST(DmPipeline, ClockRowsOfTheWrongModuleSizeAreNotTaken)
{
    const GreyImage w = drawn({"#.#.#.#.#.#.#.#.#.#.#.#.", "###...###...####..###..."});
    EXPECT_EQ(dm_find_clock_row(w, 0, 23, 0, 1, 1).row, 0);
    const DmClockTrack t = dm_find_clock_row(w, 0, 23, 0, 1, 1, 3.0);
    EXPECT_EQ(t.row, 1);
    EXPECT_EQ(t.darkRuns, 4);
}

// A symbol seen in perspective has clock tracks leaning against the slice's
// rows: no row holds the track, a line rising one pixel across it does.
TEST(DmPipeline, LeaningClockTrackIsFoundAlongASlantedLine)
{
    const GreyImage w = drawn({"###...###...###...............", "..................###...###..."});
    EXPECT_FALSE(dm_find_clock_row(w, 0, 29, 0, 1, 1).found());
    const DmClockTrack t = dm_find_clock_row(w, 0, 29, 0, 1, 1, 0, false, 2);
    ASSERT_TRUE(t.found());
    EXPECT_EQ(t.row, 0);
    EXPECT_EQ(t.shear, 1);
    EXPECT_EQ(t.darkRuns, 5);
    EXPECT_EQ(t.module, 3);
    EXPECT_EQ(t.rowAt(14), 0);
    EXPECT_EQ(t.rowAt(15), 1);
    // Its centres are read along the same line.
    std::vector<int> dark, light;
    dm_track_centres(w, 0, 0, 29, true, 5, dark, light, 0, 1);
    EXPECT_EQ(dark, (std::vector<int>{1, 7, 13, 19, 25}));
    EXPECT_EQ(light, (std::vector<int>{4, 10, 16, 22, 28}));
}

TEST(DmPipeline, ProjectiveGridOfFourCorners)
{
    // O, B, A, C: a trapezoid, C pushed out along x.
    const DmQuad q{{0, 10, 0, 12}, {0, 0, 10, 10}};
    const double corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
        double x, y;
        dm_quad_point(q, corners[c][0], corners[c][1], x, y);
        EXPECT_NEAR(x, q.x[c], 1e-9);
        EXPECT_NEAR(y, q.y[c], 1e-9);
    }
    // The middle is where the diagonals cross: O + 10/22 (C - O).
    double x, y;
    dm_quad_point(q, 0.5, 0.5, x, y);
    EXPECT_NEAR(x, 120.0 / 22, 1e-9);
    EXPECT_NEAR(y, 100.0 / 22, 1e-9);
    // A parallelogram is its affine grid.
    const DmQuad p{{0, 10, 2, 12}, {0, 0, 10, 10}};
    dm_quad_point(p, 0.25, 0.5, x, y);
    EXPECT_NEAR(x, 3.5, 1e-9);
    EXPECT_NEAR(y, 5.0, 1e-9);
}

TEST(DmPipeline, EdgeLinesDropFarPointsAndCross)
{
    // y = x / 2 + 2 with one point of a neighbouring module far off it.
    const std::vector<double> xs{0, 2, 4, 6, 8, 10, 12}, ys{2, 3, 4, 9, 6, 7, 8};
    const DmLine l = dm_fit_line(xs, ys, 1.5);
    ASSERT_TRUE(l.ok);
    for (double x : {0.0, 6.0, 20.0})
        EXPECT_NEAR((l.c - l.a * x) / l.b, x / 2 + 2, 1e-9);
    // Upright: x = 3.
    const DmLine v = dm_fit_line({3, 3, 3, 3}, {0, 5, 10, 15}, 1.5);
    ASSERT_TRUE(v.ok);
    double x, y;
    ASSERT_TRUE(dm_cross(l, v, x, y));
    EXPECT_NEAR(x, 3, 1e-9);
    EXPECT_NEAR(y, 3.5, 1e-9);
    // Too few points, and parallel lines, give nothing.
    EXPECT_FALSE(dm_fit_line({1, 2}, {1, 2}, 1.5).ok);
    EXPECT_FALSE(dm_cross(v, dm_fit_line({5, 5, 5}, {0, 1, 2}, 1.5), x, y));
}

TEST(DmPipeline, QuarterTurn)
{
    GreyImage w = drawn({"#..", "..."});  // (0, 0) dark, 3 wide, 2 high
    w.yPelsPerMeter = 3937;
    GreyImage t;
    dm_rotate_quarter(w, t);
    ASSERT_EQ(t.width, 2);
    ASSERT_EQ(t.height, 3);
    EXPECT_EQ(t.xPelsPerMeter, 3937);
    EXPECT_EQ(t.yPelsPerMeter, 7874);
    // Turned (H - 1 - y, x) = (x, y): (0, 0) goes to (1, 0).
    EXPECT_EQ(t.pixels, (std::vector<uint8_t>{255, 0, 255, 255, 255, 255}));
}

// Sides around the tiles a turn is copied in, every pixel where the turn
// puts it.
TEST(DmPipeline, QuarterTurnOfEverySize)
{
    std::mt19937 rng(1512);
    for (const int W : {1, 7, 31, 32, 33, 95, 200})
        for (const int H : {1, 5, 32, 64, 65, 131}) {
            GreyImage g;
            g.width = W;
            g.height = H;
            g.pixels.resize(size_t(W) * size_t(H));
            for (uint8_t &p : g.pixels)
                p = uint8_t(rng());
            GreyImage t;
            dm_rotate_quarter(g, t);
            ASSERT_EQ(t.width, H);
            ASSERT_EQ(t.height, W);
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    wrong += t.pixels[size_t(x) * size_t(H) + size_t(H - 1 - y)] != g.pixels[size_t(y) * size_t(W) + size_t(x)];
            EXPECT_EQ(wrong, 0) << W << " x " << H;
        }
}

// The slice's planes come out level for level as the image layer's work
// images make them: the enlargement by each factor the pipeline uses, Otsu's
// level of the whole plane, and the bitonal image at a level.
TEST(DmPipeline, PlanesAsTheWorkImagesMakeThem)
{
    uint32_t seed = 11;
    for (int depth : {1, 4, 8, 24})
        for (const auto &[width, height] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{13, 1}, std::pair{17, 11}}) {
            const Dib slice = noiseDib(width, height, depth, seed);
            GreyImage grey;
            ASSERT_TRUE(IMGConvertFromBMP(slice.get(), grey));
            const Work work(IMGWorkImageFromDIB(slice.get()));
            for (int factor : {1, 2, 4, 8}) {
                const std::string what = "depth " + std::to_string(depth) + " " + std::to_string(width) + "x" +
                                         std::to_string(height) + " factor " + std::to_string(factor);
                const Work scaled(IMGScaleWorkImage(work.get(), width * factor, height * factor));
                GreyImage plane;
                ASSERT_TRUE(dm_scale_plane(grey, factor, plane)) << what;
                ASSERT_EQ(plane.width, width * factor) << what;
                ASSERT_EQ(plane.height, height * factor) << what;
                EXPECT_EQ(plane.maxLevel, scaled->maxLevel) << what;
                int differ = 0;
                for (int y = 0; y < plane.height; ++y)
                    for (int x = 0; x < plane.width; ++x)
                        differ += plane.at(x, y) != IMGWorkGrey(scaled.get(), x, y);
                EXPECT_EQ(differ, 0) << what;

                GreyHistogram h;
                IMGHistogram(scaled.get(), PixelRect{0, plane.width - 1, 0, plane.height - 1}, h);
                const int level = dm_otsu_level(plane);
                EXPECT_EQ(level, std::min(IMGOtsuThreshold(h), kOtsuCap)) << what;
                // Otsu's level, and levels that leave every pixel light or dark.
                for (int at : {level, 1, 255, 0, -4, 256, 900}) {
                    const Work bitonal(
                        IMGThresholdRect(scaled.get(), PixelRect{0, plane.width - 1, 0, plane.height - 1}, at));
                    GreyImage planeBitonal;
                    dm_binarise(plane, at, planeBitonal);
                    differ = 0;
                    for (int y = 0; y < plane.height; ++y)
                        for (int x = 0; x < plane.width; ++x)
                            differ += planeBitonal.at(x, y) != IMGWorkGrey(bitonal.get(), x, y);
                    EXPECT_EQ(differ, 0) << what << " level " << at;
                }
            }
        }
    // Factors the pipeline never picks, and planes the image layer would refuse.
    GreyImage small = drawn({"#."}), out;
    EXPECT_FALSE(dm_scale_plane(small, 3, out));
    EXPECT_FALSE(dm_scale_plane(small, 0, out));
    GreyImage wide = drawn({std::string(IMG_MAX_SIDE / 4, '.')});
    EXPECT_TRUE(dm_scale_plane(wide, 4, out));
    EXPECT_FALSE(dm_scale_plane(wide, 8, out));
}

// ---- the list of texts ------------------------------------------------------------

namespace {

// A locator that hands every region of the real one in twice.
std::vector<std::vector<uint8_t>> g_slices;
int findTwice(const void *dib, int type, RgnSet **set)
{
    RgnSet *real = nullptr;
    const int rc = DVKBARCODELOCATE_Find(dib, type, &real);
    if (rc != 0)
        return rc;
    auto *out = new RgnSet;
    out->regions = new Region[DVKBARCODELOCATE_MAX_REGIONS]();
    out->count = 0;
    g_slices.clear();
    g_slices.reserve(DVKBARCODELOCATE_MAX_REGIONS);
    for (int i = 0; i < real->count && out->count + 2 <= DVKBARCODELOCATE_MAX_REGIONS; ++i)
        for (int k = 0; k < 2; ++k) {
            Region r = real->regions[i];
            const uint8_t *s = static_cast<const uint8_t *>(r.slice);
            g_slices.emplace_back(s, s + IMGDibBytes(r.slice));
            r.slice = g_slices.back().data();
            out->regions[out->count++] = r;
        }
    DVKBARCODELOCATE_FreeRgnSet(&real);
    *set = out;
    return 0;
}
int freeOwn(RgnSet **set)
{
    if (set && *set) {
        delete[] (*set)->regions;
        delete *set;
        *set = nullptr;
    }
    return 0;
}

// The support libraries as the pipeline uses them, with the locator's two
// entries given.
struct Support {
    RsEnv *env = nullptr;
    Services svc;
    Support(decltype(svc.find) find, decltype(svc.freeSet) freeSet)
    {
        EXPECT_EQ(DVKRS_CreateEnviroment(2, 256, 301, 1, &env), 0);
        svc.find = find;
        svc.freeSet = freeSet;
        svc.rs.correct = &DVKRS_CorrectErrors;
        svc.rs.env = env;
    }
    ~Support() { DVKRS_ReleaseEnv(&env); }
};

}  // namespace

TEST(DmPipeline, OneSymbolLocatedTwiceGivesItsTextOnce)
{
    const Support support(&findTwice, &freeOwn);
    const Services &svc = support.svc;
    qxfix::ChequeSpec spec;
    for (double x : {50.0, 120.0}) {  // the same text on two symbols is read twice
        qxfix::Symbol s;
        s.kind = qxfix::Kind::DataMatrix;
        s.text = "TWICE";
        ASSERT_EQ(dmtest::dmtxwrite(s.text, "16x16", 'a', s.matrix), "");
        s.moduleMm = 0.6;
        s.centreXmm = x;
        s.centreYmm = 40;
        spec.symbols.push_back(s);
    }
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
    PixelRegion whole;
    ASSERT_EQ(dm_pixel_region(*h, 0, 0, 0, 0, whole), 0);
    std::vector<char> text(256, 0);
    int capacity = 256;
    EXPECT_EQ(dm_decode_pipeline(f.dib.data(), whole, svc, CallDebug{}, &capacity, text.data()), 0);
    EXPECT_STREQ(text.data(), "TWICE");
    EXPECT_STREQ(text.data() + 6, "TWICE");
    EXPECT_EQ(text[12], '\0');
    EXPECT_EQ(capacity, 256 - 2 - 12);
}

// The page's median level (the paper) becomes 255; levels below it fall
// four times as fast down to 0, levels above it stay white.
TEST(DmPipeline, FaintPageLiftedAroundItsPaper)
{
    const uint8_t rows[3][5] = {{240, 240, 240, 240, 240}, {240, 200, 250, 0, 190}, {240, 240, 230, 240, 239}};
    const uint8_t lifted[3][5] = {{255, 255, 255, 255, 255}, {255, 95, 255, 0, 55}, {255, 255, 215, 255, 251}};
    Dib page(IMGCreateDIB(5, 3, 8, 11811, 11811));
    uint8_t *bits = static_cast<uint8_t *>(page.get()) + IMGBitsOffset(8);
    for (int y = 0; y < 3; ++y)
        memcpy(bits + 8 * y, rows[y], 5);
    std::vector<uint8_t> out(7, 0xAB);  // reused: grown to the page
    ASSERT_TRUE(dm_lift_faint(page.get(), out));
    ASSERT_EQ(out.size(), size_t(IMGBitsOffset(8)) + 8 * 3);
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(out.data());
    EXPECT_EQ(h->biWidth, 5);
    EXPECT_EQ(h->biHeight, 3);
    EXPECT_EQ(h->biBitCount, 8);
    EXPECT_EQ(h->biXPelsPerMeter, 11811);
    EXPECT_EQ(out[40 + 4 * 200], 200);  // a grey table entry
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out[size_t(IMGBitsOffset(8)) + size_t(8 * y + x)], lifted[y][x]) << x << "," << y;
    Dib colour(IMGCreateDIB(5, 3, 24, 7874, 7874));
    EXPECT_FALSE(dm_lift_faint(colour.get(), out));
}

// Every level on rows longer than the vector code's steps: a page of each
// level once a row has its paper at 127.
TEST(DmPipeline, FaintPageLiftedAtEveryLevel)
{
    const int width = 256 + 37, height = 4;
    Dib page(IMGCreateDIB(width, height, 8, 7874, 7874));
    uint8_t *bits = static_cast<uint8_t *>(page.get()) + IMGBitsOffset(8);
    const int stride = IMGRowStride(8, width);
    // Levels 0 .. 255, then 37 more of 127 and 128 alternately (the median stays 127).
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bits[y * stride + x] = uint8_t(x < 256 ? x : 127 + (x & 1));
    std::vector<uint8_t> out;
    ASSERT_TRUE(dm_lift_faint(page.get(), out));
    const struct {
        int level, lifted;
    } cases[] = {{0, 0}, {63, 0}, {64, 3}, {100, 147}, {126, 251}, {127, 255}, {128, 255}, {255, 255}};
    for (int y = 0; y < height; ++y)
        for (const auto &c : cases)
            EXPECT_EQ(out[size_t(IMGBitsOffset(8)) + size_t(y * stride + c.level)], c.lifted) << c.level;
    // The tail, and the row's padding cleared.
    for (int x = 256; x < width; ++x)
        EXPECT_EQ(out[size_t(IMGBitsOffset(8)) + size_t(stride + x)], 255) << x;
    for (int x = width; x < stride; ++x)
        EXPECT_EQ(out[size_t(IMGBitsOffset(8)) + size_t(stride + x)], 0) << x;
}

// A symbol printed at 30 % of the ink's contrast and blurred: the locator
// searches it as its thresholds allow (no floor of contrast of its own),
// and the pipeline reads it.
TEST(DmPipeline, FaintSymbolReadOnTheLiftedPage)
{
    const Support support(&DVKBARCODELOCATE_Find, &DVKBARCODELOCATE_FreeRgnSet);
    const Services &svc = support.svc;
    for (int angle : {0, 37}) {
        SCOPED_TRACE(angle);
        qxfix::ChequeSpec spec;
        spec.blurSigmaPx = 1.0;
        spec.blank = true;
        qxfix::Symbol s;
        s.kind = qxfix::Kind::DataMatrix;
        s.text = "FAINT-" + std::to_string(angle);
        ASSERT_EQ(dmtest::dmtxwrite(s.text, "18x18", 'a', s.matrix), "");
        s.moduleMm = 0.5;
        s.centreXmm = 70;
        s.centreYmm = 35;
        s.angleDeg = angle;
        spec.symbols.push_back(s);
        qxfix::Fixture f = qxfix::buildCheque(spec);
        // Ink at 30 % of its contrast against the paper.
        auto *h = reinterpret_cast<BITMAPINFOHEADER *>(f.dib.data());
        const int stride = IMGRowStride(8, h->biWidth);
        uint8_t *bits = f.dib.data() + IMGBitsOffset(8);
        for (int y = 0; y < h->biHeight; ++y)
            for (int x = 0; x < h->biWidth; ++x) {
                uint8_t &p = bits[size_t(y) * size_t(stride) + size_t(x)];
                p = uint8_t(255 - (255 - p) * 3 / 10);
            }
        RgnSet *set = nullptr;
        EXPECT_EQ(DVKBARCODELOCATE_Find(f.dib.data(), DVKBARCODELOCATE_L_SHAPED, &set), 0);
        DVKBARCODELOCATE_FreeRgnSet(&set);
        PixelRegion whole;
        ASSERT_EQ(dm_pixel_region(*h, 0, 0, 0, 0, whole), 0);
        std::vector<char> text(64, 0);
        int capacity = 64;
        EXPECT_EQ(dm_decode_pipeline(f.dib.data(), whole, svc, CallDebug{}, &capacity, text.data()), 0);
        EXPECT_EQ(std::string(text.data()), s.text);
    }
}
