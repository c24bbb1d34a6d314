// RT edge search, corners, deskew and angle checks on synthetic documents.
#include "QxApiImaging.h"
#include "RTBuffers.h"
#include "RtEdges.h"
#include "SyntheticCheque.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using qx::testing::MakeSheet;
using qx::testing::SheetSpec;
using qx::testing::SyntheticSheet;

// Radians per degree. The angles coming back from the search are in radians, those of the test
// cases in degrees.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

SyntheticSheet Sheet(double angle, int paper = 215, int width = 1000, int height = 500) {
    SheetSpec s;
    s.width = width;
    s.height = height;
    s.angleDegrees = angle;
    s.paper = paper;
    s.track = 8;
    return MakeSheet(s);
}

// Thresholds and resolution codes as RTGetCorners uses them.
RTParams Params() {
    // Value-initialised, so everything not set here is zero: no histogram buffer, no preset
    // geometry, no pair flag, no forced height. Tests switch on just the field they are about.
    RTParams p{};
    p.greyThreshold = 50;
    p.convThreshold = 70;
    p.xResolution = 1;
    p.yResolution = 1;
    return p;
}

class RtRotated : public ::testing::TestWithParam<double> {};

TEST_P(RtRotated, CornersWithinTwoPixels) {
    const SyntheticSheet s = Sheet(GetParam());
    POINT p[4] = {};
    INT w = -1, h = -1;
    FLOAT err = -1;
    FLOAT a = 0, b = 0;
    ASSERT_EQ(RTGetCorners(s.pixels.data(), s.width, s.height, 0, &p[0], &p[1], &p[2], &p[3], &w, &h, &a, &b, &err), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p[i].x, s.cx[i], 2.0) << "corner " << i + 1;
        EXPECT_NEAR(p[i].y, s.cy[i], 2.0) << "corner " << i + 1;
    }
    // A negative skew comes back as half a turn plus the skew: -3 degrees arrives as 177 degrees,
    // about 3.09 radians. Anything above 1.5 is therefore brought down by half a turn before it is
    // compared.
    double skew = a;
    if (skew > 1.5) skew -= 3.1415629;
    EXPECT_NEAR(skew / kDeg, GetParam(), 0.3);
    EXPECT_NEAR(h, 300, 3);
    EXPECT_NEAR(w, 700, 40);  // width out measures P1.x - P2.x + 1, not the side
}

TEST_P(RtRotated, AdjustedDocumentComesOutStraight) {
    const SyntheticSheet s = Sheet(GetParam());
    // The histogram is the caller's memory, 256 counters reached through a pointer in the record,
    // so it has to outlive the call.
    WORD histogram[256] = {};
    RTParams p{};
    p.greyThreshold = 50;
    p.convThreshold = 70;
    p.histogram = histogram;
    p.xResolution = 1;
    p.yResolution = 1;
    BYTE *out = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &p);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(p.geometry.width, 700, 3);
    EXPECT_NEAR(p.geometry.height, 300, 3);
    // The result has its own stride, derived from the new width. The stride of the source sheet
    // does not apply to it.
    const int stride = RTBytesPerRow(8, p.geometry.width);
    // Straight: away from a 3-pixel rim every pixel is paper, on every row.
    int dark = 0;
    // The rim is left out because edge pixels may mix paper and background. Inside it the limit of
    // 150 sits well below the paper's 215 and well above the track's 8, so even one background
    // pixel left by a skew is counted.
    for (int y = 3; y < p.geometry.height - 3; ++y)
        for (int x = 3; x < p.geometry.width - 3; ++x)
            if (out[static_cast<size_t>(y) * stride + x] < 150) ++dark;
    EXPECT_EQ(dark, 0);
    RTFreeBuffer(out);
}

INSTANTIATE_TEST_SUITE_P(Angles, RtRotated, ::testing::Values(0.0, 3.0, -3.0, 5.0, -5.0));

// 200 dpi across, 100 dpi along: the search works on square pixels and
// gives the corners back in the buffer's own rows.
TEST(RtCorners, UnequalResolutions) {
    const SyntheticSheet s = Sheet(4, 215, 1000, 800);
    // Keeps every second row of an 800-row sheet, which is the same document sampled at half the
    // resolution along its height. Columns stay as they were, so the expected x values are
    // unchanged and the y values are halved.
    std::vector<BYTE> half(static_cast<size_t>(s.stride) * 400);
    for (int y = 0; y < 400; ++y)
        std::memcpy(&half[static_cast<size_t>(y) * s.stride], &s.pixels[static_cast<size_t>(2 * y) * s.stride], s.stride);
    RTParams p = Params();
    p.yResolution = 2;
    POINT c[4];
    INT w, h;
    FLOAT a, b, err;
    ASSERT_EQ(RTGetCornersEx(half.data(), s.width, 400, 0, &p, &c[0], &c[1], &c[2], &c[3], &w, &h, &a, &b, &err), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(c[i].x, s.cx[i], 3.0) << i;
        EXPECT_NEAR(c[i].y, s.cy[i] / 2, 3.0) << i;
    }
}

TEST(RtAdjust, ThreeHundredDpiSamplesEveryPixel) {
    const SyntheticSheet s = Sheet(-3, 215, 1000, 500);
    RTParams p = Params();
    p.xResolution = p.yResolution = 11;
    BYTE *out = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &p);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(p.geometry.width, 700, 3);
    EXPECT_NEAR(p.geometry.height, 300, 3);
    // Column 690 is within ten pixels of the right edge and row 150 is at mid height, so a result
    // whose rows were filled only part of the way would be dark here.
    EXPECT_GT(out[static_cast<size_t>(150) * RTBytesPerRow(8, p.geometry.width) + 690], 150);
    RTFreeBuffer(out);
}

TEST(RtAdjust, BeyondTenDegreesGivesNothingUnlessPair) {
    for (double angle : {12.0, -12.0}) {
        const SyntheticSheet s = Sheet(angle, 215, 1200, 700);
        RTParams p = Params();
        // The single-image limit is 10 degrees, so 12 is refused. The null result still leaves the
        // measured angle in the record, which is read below.
        EXPECT_EQ(RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &p), nullptr) << angle;
        // the record holds the rejected angle
        double skew = p.geometry.baseAngle > 1.5 ? p.geometry.baseAngle - 3.1415629 : p.geometry.baseAngle;
        EXPECT_NEAR(skew / kDeg, angle, 0.5);

        // The same document with a dimmer second image, interleaved as a pair,
        // passes (limit 20 degrees).
        const int stride = s.stride;
        // Rows of the two images alternate: row 2y holds the first image and row 2y + 1 the
        // second. The call below is therefore given twice the height.
        std::vector<BYTE> pairBuf(static_cast<size_t>(stride) * s.height * 2);
        for (int y = 0; y < s.height; ++y) {
            std::memcpy(&pairBuf[static_cast<size_t>(2 * y) * stride], &s.pixels[static_cast<size_t>(y) * stride], stride);
            for (int x = 0; x < stride; ++x)
                pairBuf[static_cast<size_t>(2 * y + 1) * stride + x] = static_cast<BYTE>(s.pixels[static_cast<size_t>(y) * stride + x] / 2);
        }
        RTParams q = Params();
        q.geometry.pairFlag = 1;
        BYTE *second = nullptr;
        BYTE *out = RTAdjustImageExi(pairBuf.data(), s.width, s.height * 2, 1, &q, &second);
        ASSERT_NE(out, nullptr) << angle;
        ASSERT_NE(second, nullptr);
        EXPECT_NEAR(q.geometry.width, 700, 4);
        const size_t mid = static_cast<size_t>(q.geometry.height / 2) * RTBytesPerRow(8, q.geometry.width) + q.geometry.width / 2;
        EXPECT_GT(out[mid], 150);
        // Each output must be cut from its own rows. The second image was made as half the first,
        // 215 / 2 = 107, so a mix-up of the interleaved rows would break this ratio; the tolerance
        // of 1 covers rounding.
        EXPECT_NEAR(second[mid], out[mid] / 2, 1);  // the second image's own pixels
        RTFreeBuffer(out);
        RTFreeBuffer(second);
    }
}

TEST(RtAdjust, UniformDarkImageGivesNoResult) {
    // A level of 40 lies below the grey threshold of 50 all over the image, so no edge point can
    // be found.
    std::vector<BYTE> dark(1000 * 400, 40);
    RTParams p = Params();
    EXPECT_EQ(RTAdjustImageEx(dark.data(), 1000, 400, 1, &p), nullptr);
    // The starting values are markers that differ from zero. They show which outputs a failed
    // search resets, as it does with the sizes and the angle, and which it leaves as they were.
    POINT c[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
    INT w = 5, h = 5;
    FLOAT err = 5;
    FLOAT a = 5, b = 5;
    EXPECT_EQ(RTGetCorners(dark.data(), 1000, 400, 0, &c[0], &c[1], &c[2], &c[3], &w, &h, &a, &b, &err), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(c[0].x, 7);  // corners untouched on failure
}

TEST(RtAdjust, BadArgumentsGiveNoResult) {
    std::vector<BYTE> buf(64 * 64, 200);
    RTParams p{};
    // Null pointers, a zero width and a negative height have to be turned down before a pixel or a
    // field of the record is read.
    EXPECT_EQ(RTAdjustImageEx(nullptr, 64, 64, 1, &p), nullptr);
    EXPECT_EQ(RTAdjustImageEx(buf.data(), 0, 64, 1, &p), nullptr);
    EXPECT_EQ(RTAdjustImageEx(buf.data(), 64, -3, 1, &p), nullptr);
    EXPECT_EQ(RTAdjustImageEx(buf.data(), 64, 64, 1, nullptr), nullptr);
    EXPECT_EQ(RTAdjustImage(buf.data(), 64, 64, 1, nullptr), nullptr);
}

// Paper exactly at the grey threshold is found only through the relaxed
// rescans (50, 45, 41, 37, 34 ...); paper below it is never rescanned.
struct RelaxCase {
    int paper;
    bool found;
};
class RtRelax : public ::testing::TestWithParam<RelaxCase> {};
TEST_P(RtRelax, LowContrastPaper) {
    SheetSpec spec;
    spec.angleDegrees = 2;
    spec.paper = GetParam().paper;
    spec.track = 0;
    const SyntheticSheet s = MakeSheet(spec);
    POINT c[4];
    INT w, h;
    FLOAT err;
    FLOAT a, b;
    EXPECT_EQ(RTGetCorners(s.pixels.data(), s.width, s.height, 0, &c[0], &c[1], &c[2], &c[3], &w, &h, &a, &b, &err),
              GetParam().found ? 1 : 0);
}
// Paper at 50 only equals the first threshold and is found in a rescan. Paper at 45 would clear a
// rescan at 41, but it lies below the starting threshold of 50, so no rescan takes place. The 200
// case is found without any relaxing.
INSTANTIATE_TEST_SUITE_P(Cases, RtRelax, ::testing::Values(RelaxCase{50, true}, RelaxCase{45, false}, RelaxCase{200, true}));

TEST(RtEdges, KernelResponses) {
    // A step from 0 (rows 0, 1) to 100 (rows 2, 3) seen by the base kernel at
    // row 2: 1.5 x (8 x 3 x 100 + 5 x 3 x 0) / 39 = 92.
    std::vector<uint8_t> img(4 * 8, 0);
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 8; ++x) img[y * 8 + x] = 100;
    // The exact value is 3600 / 39 = 92.3, so the response is a whole number with the fraction
    // dropped. Both kernels are applied at the same pixel, which shows that base and top weigh the
    // rows in opposite order.
    EXPECT_EQ(qx::rt::EdgeConvolution(img.data(), 8, qx::rt::Side::Base, 3, 2), 92);
    // the top kernel weighs the rows above: 1.5 x (5 x 3 x 100 + 8 x 3 x 100) / 39 = 150
    EXPECT_EQ(qx::rt::EdgeConvolution(img.data(), 8, qx::rt::Side::Top, 3, 2), 150);
    std::vector<uint8_t> bright(9 * 3, 255);
    // With the gain of 1.5 a patch that is 255 throughout would come to about 382, more than a
    // byte can hold.
    EXPECT_EQ(qx::rt::EdgeConvolution(bright.data(), 9, qx::rt::Side::Left, 4, 1), 255);  // clamped
}

struct AngleCase {
    double degrees;
    int flag;
    bool pairForm;
    int expected;
};
class RtAngle : public ::testing::TestWithParam<AngleCase> {};
TEST_P(RtAngle, Limits) {
    const AngleCase c = GetParam();
    const float a = static_cast<float>(c.degrees * kDeg);
    if (c.pairForm) {
        // RTCheckiAngle takes the bits of a float in an INT. An ordinary conversion would turn
        // 19.5 degrees, 0.34 radians, into 0 and let every small angle pass, so the bytes are
        // copied instead.
        INT bits;
        std::memcpy(&bits, &a, sizeof bits);
        EXPECT_EQ(RTCheckiAngle(bits, c.flag), c.expected);
    } else {
        EXPECT_EQ(RTCheckAngle(a, c.flag), c.expected);
    }
}
// With flag 0 the distance from 0 degrees counts, with flag 1 the distance from 180. The limit is
// 10 degrees for a single image and 20 for a pair. So 175 passes with flag 1, being 5 away, and
// 168 fails at 12 away; 5 fails with flag 1 because it is 175 away, while 199 passes as a pair at
// 19 away.
INSTANTIATE_TEST_SUITE_P(Cases, RtAngle,
                         ::testing::Values(AngleCase{0, 0, false, 1}, AngleCase{9.9, 0, false, 1},
                                           AngleCase{-9.9, 0, false, 1}, AngleCase{10.1, 0, false, 0},
                                           AngleCase{-12, 0, false, 0}, AngleCase{175, 1, false, 1},
                                           AngleCase{185, 1, false, 1}, AngleCase{168, 1, false, 0},
                                           AngleCase{192, 1, false, 0}, AngleCase{5, 1, false, 0},
                                           AngleCase{19.5, 0, true, 1}, AngleCase{-19.5, 0, true, 1},
                                           AngleCase{21, 0, true, 0}, AngleCase{199, 1, true, 1},
                                           AngleCase{12, 0, true, 1}));

TEST(RtAdjust, FixedHeightAndThreeSides) {
    const SyntheticSheet s = Sheet(-4);
    RTGeometry g{};
    BYTE *out = RTAdjustImage(s.pixels.data(), s.width, s.height, 1, &g);
    ASSERT_NE(out, nullptr);
    // The record went in with height 0, and RTAdjustImage sets its own fixed height, although the
    // sheet is about 300 rows high. The width is still measured.
    EXPECT_EQ(g.height, 84);
    EXPECT_NEAR(g.width, 700, 3);
    RTFreeBuffer(out);

    // Three sides without a forced height: as high as wide.
    RTParams p = Params();
    SheetSpec spec;
    spec.width = 800;
    spec.height = 700;
    spec.sheetW = 500;
    spec.sheetH = 900;  // runs off the top of the buffer
    // Centred on row 540, a 900-row sheet reaches from about row 90 to row 990, past the 700 rows
    // of the buffer. Its far edge cannot be seen, so the height has to come from the width.
    spec.centreY = 540;
    spec.angleDegrees = 3;
    const SyntheticSheet strip = MakeSheet(spec);
    out = RTAdjustImageEx(strip.pixels.data(), strip.width, strip.height, 3, &p);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(p.geometry.width, 500, 3);
    EXPECT_EQ(p.geometry.height, p.geometry.width);
    RTFreeBuffer(out);
}

TEST(RtAdjust, RepeatedCallWithOneRecordCutsTheSame) {
    const SyntheticSheet s = Sheet(2);
    RTParams p = Params();
    p.geometry.height = 200;
    BYTE *a = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 2, &p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(p.marginBottom, 0);
    // Saved before the second call, which writes its results into the same record. The fields left
    // by the first call must not shift or shrink the second cut.
    const int w = p.geometry.width;
    BYTE *b = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 2, &p);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(p.geometry.width, w);
    EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(RTBytesPerRow(8, w)) * 200), 0);
    RTFreeBuffer(a);
    RTFreeBuffer(b);
}

TEST(RtAdjust, PresetCutsSecondImageIdentically) {
    const SyntheticSheet s = Sheet(3);
    RTParams p = Params();
    BYTE *a = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &p);
    ASSERT_NE(a, nullptr);
    std::vector<BYTE> second(s.pixels);
    // Inversion turns the paper from 215 into 40, below the grey threshold, on a bright
    // background. A fresh edge search could not find the same sheet here, so equal sizes show that
    // the preset geometry was used.
    for (BYTE &v : second) v = static_cast<BYTE>(255 - v);
    // The copy carries over the geometry found in the first call; usePreset then makes the second
    // call cut by it.
    RTParams q = p;
    q.geometry.usePreset = 1;
    BYTE *b = RTAdjustImageEx(second.data(), s.width, s.height, 1, &q);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(q.geometry.width, p.geometry.width);
    EXPECT_EQ(q.geometry.height, p.geometry.height);
    RTFreeBuffer(a);
    RTFreeBuffer(b);
}

TEST(RtAdjust, TwoThreadsDeskewIndependently) {
    const SyntheticSheet s1 = Sheet(4), s2 = Sheet(-2);
    RTParams base = Params();
    RTParams r1 = base, r2 = base;
    // Reference results, made one after the other before the threads start. Each thread then uses
    // its own record and its own output buffer and only reads the shared sheets.
    BYTE *o1 = RTAdjustImageEx(s1.pixels.data(), s1.width, s1.height, 1, &r1);
    BYTE *o2 = RTAdjustImageEx(s2.pixels.data(), s2.width, s2.height, 1, &r2);
    ASSERT_TRUE(o1 && o2);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const SyntheticSheet &s = t % 2 ? s2 : s1;
            const RTParams &want = t % 2 ? r2 : r1;
            for (int i = 0; i < 3; ++i) {
                RTParams r = base;
                BYTE *o = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &r);
                // The order of the tests matters: the sizes must be known to match before memcmp,
                // since the byte count comes from the new result and is applied to the reference
                // buffer too.
                if (!o || r.geometry.width != want.geometry.width || r.geometry.height != want.geometry.height ||
                    std::memcmp(o, t % 2 ? o2 : o1, static_cast<size_t>(RTBytesPerRow(8, r.geometry.width)) * r.geometry.height) != 0)
                    ++mismatches;
                RTFreeBuffer(o);
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    RTFreeBuffer(o1);
    RTFreeBuffer(o2);
}

}  // namespace

// After the first empty band the other side goes on one step further each
// time: no band is scanned twice, whichever side the empty band was on.
TEST(RtEdges, BandOrderNeverRepeatsABand) {
    // The walk swings around the start in growing steps, lower side first: 500, 490, 510, 480,
    // 520. An empty band closes its side and a second one ends the walk. In the first case 510
    // closes the upper side, so the walk goes on with 480 and 470 and stops there. An empty start
    // band counts as the lower side, hence 510 and 520 in the fourth case.
    struct Case {
        std::vector<int> empty;     // positions whose band finds no point
        std::vector<int> expected;  // positions scanned, in order
    } cases[] = {
        {{510, 470}, {500, 490, 510, 480, 470}},
        {{520, 460}, {500, 490, 510, 480, 520, 470, 460}},
        {{480, 530}, {500, 490, 510, 480, 520, 530}},
        {{500, 520}, {500, 510, 520}},
        {{490, 520}, {500, 490, 510, 520}},
    };
    for (const Case &c : cases) {
        qx::rt::BandWalk walk(500, 10);
        std::vector<int> scanned;
        // The bound of 20 keeps a walk that never ends from hanging the test. The longest expected
        // order has seven positions, so a runaway walk still fails the comparison.
        for (int i = 0; i < 20; ++i) {
            const int p = walk.Position();
            scanned.push_back(p);
            const bool found = std::find(c.empty.begin(), c.empty.end(), p) == c.empty.end();
            if (!walk.Next(found)) break;
        }
        EXPECT_EQ(scanned, c.expected) << ::testing::PrintToString(c.empty);
    }
}
