// Finder runs, version estimate and information, alignment refinement,
// module frame, sampling grids, timing runs, quadrilateral mapping and the
// 7-of-9 module rule.
#include "QRCodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QRCode;
using namespace QRCode::ExceptionHandler;

namespace {

// A run's sevenths told in integers as the double sum tells them, for every
// run of every row up to 700 pixels, the halves included.
TEST(QRCodeGeometry, RunSeventhsAsTheDoubleSum)
{
    int wrong = 0, halves = 0;
    for (int n = 1; n <= 700; ++n)
        for (int r = 0; r <= n; ++r)
            for (const int k : {1, 3}) {
                halves += 14 * r == (2 * k - 1) * n || 14 * r == (2 * k + 1) * n;
                if (QRCode::runRoundsTo(r, n, k) != (int(r / (n / 7.0) + 0.5) == k) && ++wrong <= 5)
                    ADD_FAILURE() << r << " of " << n << " as " << k << " sevenths";
            }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(halves, 100);
    // Stated: 7 of 49 is one seventh, 3 of 14 (a half and a half) rounds up
    // to two, 10 of 28 (two and a half) up to three, 9 of 42 (one and a half) to two.
    EXPECT_TRUE(QRCode::runRoundsTo(7, 49, 1));
    EXPECT_FALSE(QRCode::runRoundsTo(3, 14, 1));
    EXPECT_TRUE(QRCode::runRoundsTo(10, 28, 3));
    EXPECT_FALSE(QRCode::runRoundsTo(9, 42, 1));
}

// A light bitmap with the given dark runs (dark first) from column 2 on rows `rowsWith`.
Bitmap rowsOfRuns(const std::vector<int> &runs, const std::vector<int> &rowsWith, int height = 20)
{
    Bitmap b(height, 60);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 60; ++x)
            b(y, x) = 1;
    for (int y : rowsWith) {
        int x = 2;
        for (size_t i = 0; i < runs.size(); ++i)
            for (int k = 0; k < runs[i]; ++k, ++x)
                b(y, x) = i % 2 ? 1 : 0;
    }
    return b;
}

struct ScaleGuard {
    explicit ScaleGuard(int s)
    {
        state().regionScale = s;
        state().alignDistLimit = 6 * s;
        state().regionScaleF = float(s);
    }
    ~ScaleGuard()
    {
        state().regionScale = 0;
        state().alignDistLimit = 6;
        state().regionScaleF = 1.0f;
    }
};

// Version 2 at 5 pixels a module, upright: the fourth alignment centre is
// predicted at (120, 61).
FinderPattern uprightVersion2()
{
    FinderPattern f;
    f.ptCenters[0] = Point(30, 150), f.ptCenters[1] = Point(150, 150), f.ptCenters[2] = Point(30, 30);
    f.sinCos[0] = 0, f.sinCos[1] = 1;
    f.moduleSize[0] = f.moduleSize[1] = f.moduleSize[2] = 5;
    f.version = 2;
    return f;
}

}  // namespace

TEST(QRCodeFinder, RunsThatMakeACandidate)
{
    struct Case {
        std::vector<int> runs;
        bool found;
    } cases[] = {
        {{3, 3, 9, 3, 3}, true},
        {{2, 3, 6, 2, 2}, true},
        {{3, 5, 9, 3, 3}, false},   // the second run gives 2
        {{4, 4, 16, 4, 4}, false},  // the middle run gives 4
    };
    for (const Case &c : cases) {
        const Bitmap b = rowsOfRuns(c.runs, {5, 6});
        Point centre;
        float module = 0;
        int width = 0;
        EXPECT_EQ(scanFinderWindow(b, 0, 59, 0, 19, centre, module, width), c.found) << c.runs[1];
    }
    Point centre;
    float module = 0;
    int width = 0;
    // One row is not enough; two rows within 1.5 modules are.
    EXPECT_FALSE(scanFinderWindow(rowsOfRuns({3, 3, 9, 3, 3}, {5}), 0, 59, 0, 19, centre, module, width));
    EXPECT_FALSE(scanFinderWindow(rowsOfRuns({3, 3, 9, 3, 3}, {5, 12}), 0, 59, 0, 19, centre, module, width));
    ASSERT_TRUE(scanFinderWindow(rowsOfRuns({3, 3, 9, 3, 3}, {5, 6, 7, 8}), 0, 59, 0, 19, centre, module, width));
    EXPECT_EQ(centre, Point(12, 7));  // columns 2..22, rows 5..8 (halves away from zero)
    EXPECT_FLOAT_EQ(module, 3.0f);
    EXPECT_EQ(width, 21);
    // Scanned from the right the same pattern gives the same centre.
    ASSERT_TRUE(scanFinderWindow(rowsOfRuns({3, 3, 9, 3, 3}, {5, 6, 7, 8}), 59, 0, 19, 0, centre, module, width));
    EXPECT_EQ(centre, Point(12, 7));
    // A sixth run starting on the window's last column fails the row.
    EXPECT_FALSE(scanFinderWindow(rowsOfRuns({3, 3, 9, 3, 3}, {5, 6}), 0, 23, 0, 19, centre, module, width));
    EXPECT_TRUE(scanFinderWindow(rowsOfRuns({3, 3, 9, 3, 3}, {5, 6}), 0, 22, 0, 19, centre, module, width));
}

TEST(QRCodeFinder, VersionEstimateAndInformation)
{
    EXPECT_EQ(FinderPattern::estimateVersion(84.0, 28, 28), 3);  // k = 11, remainder 3 adds one
    EXPECT_EQ(FinderPattern::estimateVersion(56.0, 28, 28), 1);  // k = 4
    EXPECT_EQ(FinderPattern::estimateVersion(4 * (4 * 7 + 10), 28, 28), 7);
    int samples[18];
    const uint32_t v21 = versionInfoWord(21);
    for (int k = 0; k < 18; ++k)
        samples[k] = (v21 >> k) & 1 ? 0 : 1;  // a 1 bit is a dark module
    EXPECT_EQ(FinderPattern::checkVersionInfo(samples), 21);
    samples[0] ^= 1, samples[7] ^= 1, samples[17] ^= 1;
    EXPECT_EQ(FinderPattern::checkVersionInfo(samples), 21);
    samples[9] ^= 1;
    EXPECT_THROW(FinderPattern::checkVersionInfo(samples), InvalidVersionInfoException);
    FinderPattern f;
    EXPECT_THROW(f.getCenter(3), std::range_error);
}

TEST(QRCodeAlignment, RefinedCentreKeptWithinTheScaledLimit)
{
    // Version 2 at 5 pixels a module, upright: the fourth corner is
    // predicted at (120, 61); a blob 11 pixels away replaces it at scale 2,
    // one 12 pixels away does not.
    const FinderPattern f = uprightVersion2();
    const ScaleGuard scale(2);
    for (int blobX : {131, 132}) {
        Bitmap b(200, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                b(y, x) = (std::abs(x - blobX) <= 2 && std::abs(y - 61) <= 2) ? 0 : 1;
        const auto a = AlignmentPattern::getLogicalCenter(b, f);
        EXPECT_EQ(a->centers(0, 0), Point(45, 135));
        EXPECT_EQ(a->centers(0, 1), Point(135, 135));
        EXPECT_EQ(a->centers(1, 0), Point(45, 45));
        EXPECT_EQ(a->centers(1, 1), blobX == 131 ? Point(131, 61) : Point(120, 61));
        EXPECT_EQ(a->patternDistance, 12);
    }
}

TEST(QRCodeAlignment, APatternsOuterRingIsTakenAsTheEdgeScansGiveIt)
{
    // The set-up above with a whole alignment pattern (5 x 5 modules of 5
    // pixels) centred 10 or 12 pixels right of the prediction, which so
    // falls on its outer ring: the edge scans give the middle of the ring's
    // side, within the limit, and that is stored; the pattern's centre is
    // not looked for further out, at either scale.
    const FinderPattern f = uprightVersion2();
    struct Case {
        int centreX;
        Point stored;  // columns of the ring's side: 118..122, 120..124
    } cases[] = {{130, Point(120, 61)}, {132, Point(122, 61)}};
    for (const Case &c : cases) {
        Bitmap b(200, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) {
                const int module = (std::max(std::abs(x - c.centreX), std::abs(y - 61)) + 2) / 5;
                b(y, x) = module == 0 || module == 2 ? 0 : 1;
            }
        EXPECT_EQ(AlignmentPattern::getPrecisionCenter(b, Point(120, 61)), c.stored);
        for (int s : {1, 2}) {
            const ScaleGuard scale(s);
            const auto a = AlignmentPattern::getLogicalCenter(b, f);
            EXPECT_EQ(a->centers(1, 1), c.stored) << c.centreX << ", scale " << s;
        }
    }
}

TEST(QRCodeAlignment, PrecisionCentreScans)
{
    Bitmap b(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            b(y, x) = 1;
    // A dark column from row 0 to row 9 at columns 10..12.
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x <= 12; ++x)
            b(y, x) = 0;
    EXPECT_EQ(AlignmentPattern::getPrecisionCenter(b, Point(11, 5)), Point(11, 5));  // (0 + 9 + 1) / 2
    EXPECT_EQ(AlignmentPattern::getPrecisionCenter(b, Point(14, 5)), Point(11, 5));  // light: nearest dark pixel
    EXPECT_THROW(AlignmentPattern::getPrecisionCenter(b, Point(40, 5)), AlignmentPatternNotFoundException);
    // From a light point the squares grow until a dark pixel, or until one
    // leaves the image: the column's corner (12, 9) lies in the square of
    // 9 (the squares reach one less to the left and down), the border 6 rows.
    const ScaleGuard scale(2);
    EXPECT_EQ(AlignmentPattern::getPrecisionCenter(b, Point(20, 15)), Point(11, 5));
    EXPECT_THROW(AlignmentPattern::getPrecisionCenter(b, Point(29, 34)), AlignmentPatternNotFoundException);
}

TEST(QRCodeGeometry, ModuleFrameAndRounding)
{
    ModuleFrame f(0, 1, 4);
    f.setOrigin(Point(100, 100));
    EXPECT_EQ(f.pointAt(0, 0), Point(100, 100));
    EXPECT_EQ(f.pointAt(3, 3), Point(112, 88));
    EXPECT_EQ(roundHalf(2.5), 3);
    EXPECT_EQ(roundHalf(-2.5), -3);
    EXPECT_THROW(roundHalf(std::nan("")), SymbolNotFoundException);
}

TEST(QRCodeGeometry, GridCountsSharedLinesAndAdjustment)
{
    SamplingGrid one(1);
    one.initArea(0, 0);
    for (int i = 0; i < 21; ++i) {
        one.addXLine(0, 0, Line(i, 0, i, 20));
        one.addYLine(0, 0, Line(0, i, 20, i));
    }
    EXPECT_EQ(one.getTotalWidth(), 21);
    EXPECT_EQ(one.getTotalHeight(), 21);
    SamplingGrid four(2);
    for (int ax = 0; ax < 2; ++ax)
        for (int ay = 0; ay < 2; ++ay) {
            four.initArea(ax, ay);
            for (int i = 0; i < 13; ++i) {
                four.addXLine(ax, ay, Line(i, 0, i, 1));
                four.addYLine(ax, ay, Line(0, i, 1, i));
            }
        }
    EXPECT_EQ(four.getTotalWidth(), 25);
    EXPECT_EQ(four.getTotalHeight(), 25);
    EXPECT_EQ(four.getX(1, 0), 12);
    EXPECT_EQ(four.getY(1, 12), 24);
    four.adjust(Point(1, 0));
    four.adjust(Point(-2, 0));
    EXPECT_EQ(four.getXLines(1, 1)[3].x1, 2);
    EXPECT_EQ(four.getYLines(0, 1)[0].x2, 0);
    EXPECT_THROW(four.getXLines(2, 0), std::out_of_range);
}

TEST(QRCodeGeometry, SixDarkPixelsReadLightSevenDark)
{
    SamplingGrid g(1);
    g.initArea(0, 0);
    g.addXLine(0, 0, Line(5, 0, 5, 10));
    g.addYLine(0, 0, Line(0, 5, 10, 5));
    for (int dark : {6, 7}) {
        Bitmap b(11, 11);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 11; ++x)
                b(y, x) = 1;
        int n = 0;
        for (int y = 4; y <= 6; ++y)
            for (int x = 4; x <= 6; ++x)
                if (n++ < dark)
                    b(y, x) = 0;
        EXPECT_EQ(QRCodeImageReader::getQRCodeMatrix(b, g)(0, 0), dark == 6 ? 1 : 0);
    }
    // Lines that do not cross fail the attempt instead of dividing by zero.
    SamplingGrid parallel(1);
    parallel.initArea(0, 0);
    parallel.addXLine(0, 0, Line(5, 0, 5, 10));
    parallel.addYLine(0, 0, Line(6, 0, 6, 10));
    Bitmap b(11, 11);
    EXPECT_THROW(QRCodeImageReader::getQRCodeMatrix(b, parallel), std::out_of_range);
    // A crossing at column 0 has its window outside the bitmap.
    SamplingGrid edge(1);
    edge.initArea(0, 0);
    edge.addXLine(0, 0, Line(0, 0, 0, 10));
    edge.addYLine(0, 0, Line(0, 5, 10, 5));
    EXPECT_THROW(QRCodeImageReader::getQRCodeMatrix(b, edge), std::out_of_range);
}

TEST(QRCodeTiming, ExpandedRunsAndTheScannedLine)
{
    std::vector<TimingRun> runs = {{1, 32, 35, 4}, {0, 36, 39, 4}, {1, 40, 43, 4}};
    const std::vector<int> p = expandTimingRuns(runs, 4.0f);
    const std::vector<int> expected = {5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61, 65, 69};
    EXPECT_EQ(p, expected);
    EXPECT_THROW(expandTimingRuns({}, 4.0f), std::out_of_range);

    // Version 1 at 4 pixels a module: row 6's timing pattern between the
    // centres of modules 6 and 14 gives 7 runs.
    qxfix::Matrix m;
    ASSERT_EQ(qrtest::qrencode("T", 'L', 1, m), "");
    Bitmap b(21 * 4 + 8, 21 * 4 + 8);
    for (int y = 0; y < b.rows; ++y)
        for (int x = 0; x < b.cols; ++x) {
            const int mx = (x - 4) / 4, my = (y - 4) / 4;
            b(y, x) = (x >= 4 && y >= 4 && mx < 21 && my < 21 && m.at(mx, my)) ? 0 : 1;
        }
    const Point p0(4 + 6 * 4 + 2, 4 + 6 * 4 + 2), p1(4 + 14 * 4 + 2, p0.y), p2(p0.x, 4 + 14 * 4 + 2);
    const ScaleGuard scale(1);
    // The image here is top-down, so the vertical scan runs from p0 to p2.
    const TimingScanner t(b, 4.0f, p0, p1, p0);
    EXPECT_EQ(t.dir[0].runs.size(), 7u);
    EXPECT_FLOAT_EQ(t.dir[0].darkMean, 4.0f);
    EXPECT_FLOAT_EQ(t.dir[0].lightMean, 4.0f);
    EXPECT_FLOAT_EQ(t.varianceLimit, 1.5625f);
    EXPECT_EQ(expandTimingRuns(t.dir[0].runs, 4.0f).size(), 21u);
    (void)p2;
}

TEST(QRCodeTiming, QuadMappingCornersAndParallelograms)
{
    GridQuad q;
    q.p[0] = Point(10, 10), q.p[1] = Point(50, 12), q.p[2] = Point(52, 60), q.p[3] = Point(8, 55);
    auto angle = [](const Point &a, const Point &b) { return std::atan2(float(b.y - a.y), float(b.x - a.x)); };
    q.a[0] = angle(q.p[0], q.p[1]), q.a[1] = angle(q.p[1], q.p[2]), q.a[2] = angle(q.p[3], q.p[2]),
    q.a[3] = angle(q.p[0], q.p[3]);
    for (int corner = 0; corner < 4; ++corner)
        for (bool fan : {true, false}) {
            const QuadMapping m = makeQuadMapping(corner, fan, q);
            float d = 0, e = 0;
            mapQuadPoint(m, d, e);
            EXPECT_FLOAT_EQ(d, float(q.p[corner].x));
            EXPECT_FLOAT_EQ(e, float(q.p[corner].y));
        }
    // Corner 0, second axis fanning: the far end of the opposite side.
    const QuadMapping m = makeQuadMapping(0, true, q);
    float d = m.extent1, e = m.extent2;
    mapQuadPoint(m, d, e);
    EXPECT_NEAR(d, 52, 0.01);
    EXPECT_NEAR(e, 60, 0.01);
    // A parallelogram: both variants are origin + d (cos a1, sin a1) + e (cos a2, sin a2).
    GridQuad p;
    p.p[0] = Point(0, 0), p.p[1] = Point(40, 0), p.p[2] = Point(50, 30), p.p[3] = Point(10, 30);
    p.a[0] = angle(p.p[0], p.p[1]), p.a[1] = angle(p.p[1], p.p[2]), p.a[2] = angle(p.p[3], p.p[2]),
    p.a[3] = angle(p.p[0], p.p[3]);
    for (bool fan : {true, false}) {
        const QuadMapping pm = makeQuadMapping(0, fan, p);
        float x = 7, y = 11;
        mapQuadPoint(pm, x, y);
        EXPECT_NEAR(x, 7 + 11 * std::cos(p.a[3]), 1e-3);
        EXPECT_NEAR(y, 11 * std::sin(p.a[3]), 1e-3);
    }
}

namespace {

// An 8-bit region image at 300 dpi of a given size, its pixels to come.
class TestRegion : public QRCodeImage {
public:
    TestRegion(int width, int height) : width_(width), height_(height) {}
    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    int getBitCount() const override { return 8; }
    int getXPelsPerMeter() const override { return 11811; }
    int getYPelsPerMeter() const override { return 11811; }
    uint8_t getMaxLevel() const override { return 255; }
    const void *getDIB() const override { return nullptr; }

private:
    int width_, height_;
};

// A light region image of 100 x 50 pixels: no patterns at any level.
class BlankRegion final : public TestRegion {
public:
    BlankRegion() : TestRegion(100, 50) {}
    uint8_t getPixel(int, int) const override { return 255; }
    Bitmap binarize(int, int, int, int, int) const override
    {
        Bitmap b(50, 100);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                b(y, x) = 1;
        return b;
    }
};

// An 11 x 11 light image whose 3 x 3 window about (5, 5) holds the levels
// 10, 20, ... 90.
class GradedWindow final : public TestRegion {
public:
    GradedWindow() : TestRegion(11, 11) {}
    uint8_t getPixel(int x, int y) const override
    {
        return x >= 4 && x <= 6 && y >= 4 && y <= 6 ? uint8_t(10 * (3 * (y - 4) + (x - 4) + 1)) : 255;
    }
    Bitmap binarize(int, int, int, int, int) const override { return Bitmap(11, 11); }
};

struct BudgetGuard {
    BudgetGuard(bool on, double pagePixels)
    {
        state().pageBudget = on;
        state().binarisations = 0;
        state().binarisedPixels = 0;
        state().pagePixels = pagePixels;
    }
    ~BudgetGuard()
    {
        state().pageBudget = false;
        state().binarisations = 0;
        state().binarisedPixels = 0;
        state().pagePixels = 1;
    }
};

}  // namespace

// The page's budget is in pixels as well as in binarisations: a page whose
// budget holds three region images of this size binarises three of the
// five levels; without the budget (the page's first region) all five.
TEST(QRCodeBudget, BinarisedPixelsStopTheSweep)
{
    const BlankRegion region;
    const Corners corners{10, 10, 10, 40, 40, 10, 40, 40};
    const std::vector<int> levels{100, 110, 120, 130, 140};
    const double page = 3.5 * 5000 / kMaxBinarisedPages;
    for (const bool budget : {true, false}) {
        BudgetGuard guard(budget, page);
        QRCodeImageReader reader;
        EXPECT_THROW(reader.getQRCodeSymbolWithTiming(region, corners, levels), SymbolNotFoundException);
        EXPECT_EQ(state().binarisations, budget ? 3 : 5);
        EXPECT_DOUBLE_EQ(state().binarisedPixels, (budget ? 3 : 5) * 5000.0);
        EXPECT_FALSE(state().budgetLeft(5000));
    }
}

// A module's level is the seventh lowest of its window: a threshold above
// it leaves seven of the nine pixels dark (a dark module), one at it six.
TEST(QRCodeGeometry, ModuleLevelIsTheSeventhLowestOfItsWindow)
{
    SamplingGrid g(1);
    g.initArea(0, 0);
    g.addXLine(0, 0, Line(5, 0, 5, 10));
    g.addYLine(0, 0, Line(0, 5, 10, 5));
    const GradedWindow image;
    EXPECT_EQ(QRCodeImageReader::moduleLevels(image, g)(0, 0), 70);
    const struct {
        int threshold, module;
    } cases[] = {{70, 1}, {71, 0}, {0, 1}, {256, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(QRCodeImageReader::getQRCodeMatrix(image, c.threshold, g)(0, 0), c.module) << c.threshold;
    // A window past the right edge fails the grid, as sampling does.
    SamplingGrid edge(1);
    edge.initArea(0, 0);
    edge.addXLine(0, 0, Line(10, 0, 10, 10));
    edge.addYLine(0, 0, Line(0, 5, 10, 5));
    state().gridLeftImage = false;
    EXPECT_THROW(QRCodeImageReader::moduleLevels(image, edge), std::out_of_range);
    EXPECT_TRUE(state().gridLeftImage);
    state().gridLeftImage = false;
}
