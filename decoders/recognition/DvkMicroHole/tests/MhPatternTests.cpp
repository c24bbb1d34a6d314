/*
 * Exercises the band search, its threshold and row lookup, the alignment of turned sides, and the
 * creation of a document from two sides. The band tests draw ladders of known row counts with
 * band_side, or fill a record or work image by hand, so each expected number follows from the
 * input. The alignment tests take turned sheets from make_punched and compare sizes, angles and
 * pixels with the specification that drew them. Failure cases preset their outputs, so a result
 * that was never written shows up.
 */
#include "DvkMicroHole.h"
#include "MhDib.h"
#include "MhInternal.h"
#include "MhSynthetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

using namespace mh;
using namespace mh::synth;

namespace {

// A side whose first columns carry the given segments, dark first.
uint8_t *band_side(const std::vector<int> &segments, int32_t res, int32_t bits = 8, int dark = 30, int light = 120) {
    // The height is the sum of the segments, so the last one ends on the bottom row. The caller
    // frees the image with mh_dib_free.
    const int rows = std::accumulate(segments.begin(), segments.end(), 0);
    uint8_t *d = mh_dib_new(8, rows, bits, res, res);
    int y = 0;
    // Even positions are dark: {15, 15, 15} gives dark rows 0 to 14, light 15 to 29 and dark 30 to
    // 44.
    for (size_t k = 0; k < segments.size(); ++k)
        for (int i = 0; i < segments[k]; ++i, ++y)
            for (int x = 0; x < 8; ++x) detail::put(d, bits, x, y, k % 2 == 0 ? dark : light);
    return d;
}

struct BandCase {
    const char *name;
    int32_t res;
    std::vector<int> segments;
    bool found;
};

TEST(MhPattern, BandSearchTable) {
    // The outer dark runs may be cut by the sheet's edges: any length.
    auto runs = [](int inner) { return std::vector<int>{40, inner, inner, inner, inner, inner, 3}; };
    // runs(n) makes four dark and three light segments. Without the outer dark ones, five segments
    // of n rows remain, so they all fall in or out of range together. The rows on either side of
    // each limit are tried: 11 to 19 pass at 200 dpi, 17 to 28 at 300 dpi.
    const BandCase cases[] = {
        {"two dark segments only", kRes200, {15, 15, 15}, false},
        {"one light segment between three dark", kRes200, {15, 15, 15, 15, 15}, true},
        {"11 rows at 200 dpi", kRes200, runs(11), true},
        {"19 rows at 200 dpi", kRes200, runs(19), true},
        {"10 rows at 200 dpi", kRes200, runs(10), false},
        {"20 rows at 200 dpi", kRes200, runs(20), false},
        {"17 rows at 300 dpi", kRes300, runs(17), true},
        {"28 rows at 300 dpi", kRes300, runs(28), true},
        {"16 rows at 300 dpi", kRes300, runs(16), false},
        {"29 rows at 300 dpi", kRes300, runs(29), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t *d = band_side(c.segments, c.res);
        MhPatternRecord p;
        // A filled record proves that a failed search clears it, rather than leaving it as it
        // came.
        std::memset(&p, 0x5A, sizeof p);
        const int rc = mh_find_pattern(d, &p);
        EXPECT_EQ(rc, c.found ? MH_OK : MH_ERR_NO_PATTERN);
        if (c.found) {
            // Dark comes first and last, so an odd count gives dark the extra one: 7 segments are
            // 4 dark and 3 light.
            EXPECT_EQ(p.darkCount, static_cast<int32_t>((c.segments.size() + 1) / 2));
            EXPECT_EQ(p.lightCount, static_cast<int32_t>(c.segments.size() / 2));
            EXPECT_EQ(p.dark[0][0], 0);
            // Segment ends are inclusive: 40 dark rows run from 0 to 39 and the light one starts
            // at 40.
            EXPECT_EQ(p.dark[0][1], c.segments[0] - 1);
            EXPECT_EQ(p.light[0][0], c.segments[0]);
        } else {
            const MhPatternRecord zero{};
            EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
        }
        mh_dib_free(d);
    }
}

// Out-of-range segments against the counted ones (inner dark and all light).
TEST(MhPattern, ShareOfOddSegments) {
    // The limit lies between the cases: 3 of 10 is exactly 30 percent and still a band, 4 of 13 is
    // about 30.8 percent and is not.
    struct Case {
        int counted, odd;
        bool band;
    } cases[] = {{14, 4, true}, {10, 3, true}, {13, 4, false}, {10, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.odd << "/" << c.counted);
        MhPatternRecord p{};
        // counted = (darkCount - 2) + lightCount with four light segments
        p.lightCount = 4;
        // For 14 counted segments this gives 12 dark ones, of which 10 are inner, plus the 4
        // light.
        p.darkCount = c.counted - 4 + 2;
        for (int k = 0; k < p.darkCount; ++k) p.dark[k][1] = 14; // 15 rows: in range at 200 dpi
        for (int k = 0; k < p.lightCount; ++k) p.light[k][1] = 14;
        // odd ones: 40 rows, the light segments first, then inner dark ones
        for (int k = 0; k < c.odd; ++k) {
            // A fifth odd segment would go to dark[1], because dark[0] is an outer one and does
            // not count.
            if (k < 4) p.light[k][1] = 39;
            else p.dark[1 + k - 4][1] = 39;
        }
        EXPECT_EQ(mh_check_pattern_runs(p, kRes200), c.band);
    }
}

TEST(MhPattern, ThresholdClampsByDepth) {
    // An even grey has no deviation, so these results are the limits themselves: 32 and 190 at 8
    // bits, 2 and 11 at 4 bits.
    struct Case {
        int bits, grey, threshold;
    } cases[] = {{8, 250, 190}, {8, 5, 32}, {4, 15, 11}, {4, 0, 2}};
    for (const auto &c : cases) {
        WorkImage *s = mh_work_new(5, 40, c.bits, kRes200, kRes200);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 5; ++x) mh_work_set_grey(s, x, y, c.grey);
        EXPECT_EQ(mh_band_threshold(*s), c.threshold) << c.bits << " bits, grey " << c.grey;
        IMGFreeWorkImage(s);
    }
    // Half the rows at 50, half at 150: mean 100, deviation 50, 100 - 10.
    WorkImage *s = mh_work_new(5, 40, 8, kRes200, kRes200);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 5; ++x) mh_work_set_grey(s, x, y, y < 20 ? 50 : 150);
    EXPECT_EQ(mh_band_threshold(*s), 90);
    IMGFreeWorkImage(s);
}

TEST(MhPattern, HundredSegmentsOfEachKindAreStoredAndLookedUp) {
    // 101 dark and 101 light runs of 15 rows.
    uint8_t *d = band_side(std::vector<int>(202, 15), kRes200);
    // The image holds one segment of each kind more than the record keeps; the search must still
    // succeed and stop at 100.
    MhPatternRecord p;
    ASSERT_EQ(mh_find_pattern(d, &p), MH_OK);
    EXPECT_EQ(p.darkCount, 100);
    EXPECT_EQ(p.lightCount, 100);
    // A dark and light pair takes 30 rows, so dark 99 starts at row 2970 and light 99 ends at
    // 2999.
    EXPECT_EQ(p.dark[99][0], 99 * 30);
    EXPECT_EQ(p.light[99][1], 99 * 30 + 29);
    // 7 is neither answer, so it shows whether the lookup wrote the flag.
    uint8_t onDark = 7;
    EXPECT_EQ(mh_pattern_lookup(p, 5, &onDark), 0);
    EXPECT_EQ(onDark, 1);
    EXPECT_EQ(mh_pattern_lookup(p, 20, &onDark), 0);
    EXPECT_EQ(onDark, 0);
    EXPECT_EQ(mh_pattern_lookup(p, 99 * 30 + 16, &onDark), 99);
    EXPECT_EQ(onDark, 0);
    onDark = 7;
    // Row 3000 is inside the image but past the last stored segment. Both misses must leave the
    // flag at 7.
    EXPECT_EQ(mh_pattern_lookup(p, 100 * 30, &onDark), -1); // segment 101 was not stored
    EXPECT_EQ(mh_pattern_lookup(p, -1, &onDark), -1);
    EXPECT_EQ(onDark, 7);
    mh_dib_free(d);
}

TEST(MhPattern, FourBitBand) {
    // At 4 bits put divides by 17, so 34 and 136 are stored as 2 and 8.
    uint8_t *d = band_side({40, 15, 15, 15, 15, 15, 3}, kRes200, 4, 34, 136);
    MhPatternRecord p;
    EXPECT_EQ(mh_find_pattern(d, &p), MH_OK);
    EXPECT_EQ(p.darkCount, 4);
    EXPECT_LE(p.threshold, 11);
    mh_dib_free(d);
}

// Sides turned by known angles come back upright, and the reference system
// leads every hole pixel of the aligned side back to a hole of the input.
TEST(MhAlign, TurnedSidesAlignAndMapBack) {
    struct Case {
        int dpi;
        double angle;
    } cases[] = {{200, 0}, {200, 1.5}, {200, -2.0}, {300, 0.8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.angle << " degrees");
        PunchSpec s;
        s.dpi = c.dpi;
        s.angleDeg = c.angle;
        PunchedDoc d;
        make_punched(s, d);
        uint8_t *aligned = nullptr;
        MhReferenceSystem ref;
        ASSERT_EQ(mh_align_side(d.front, &aligned, &ref), MH_OK);
        // The resolution is per metre, so this is pixels per millimetre. At 7874 a 90 mm sheet is
        // about 709 pixels wide; the input with its two 14-pixel margins is 737 when upright, so
        // the size check also proves that the track was cut away.
        const double px = (c.dpi == 200 ? kRes200 : kRes300) / 1000.0;
        const DibInfo a = mh_dib_info(aligned);
        EXPECT_NEAR(a.width, s.sheetWmm * px, 3);
        EXPECT_NEAR(a.height, s.sheetHmm * px, 3);
        EXPECT_NEAR(ref.angleA * 180 / 3.14159265, c.angle, 0.15);
        EXPECT_NEAR(ref.u1[0], std::cos(ref.angleA), 1e-6);
        EXPECT_NEAR(ref.u2[1], std::sin(ref.angleB), 1e-6);
        EXPECT_EQ(ref.applyMode, 1);
        EXPECT_EQ(ref.transformKind, 1);
        EXPECT_EQ(ref.width, a.width);
        WorkImage *in = mh_work_from_dib(d.front);
        WorkImage *out = mh_work_from_dib(aligned);
        int holes = 0, missed = 0;
        for (int y = 0; y < out->header.biHeight; ++y)
            for (int x = 0; x < out->header.biWidth; ++x) {
                // Keeps holes over dark glass (12) and skips light glass (80) and paper (212).
                if (IMGWorkGrey(out, x, y) > 60) continue;
                ++holes;
                // The origin plus x steps along u1 and y steps along u2 gives the input position
                // of an aligned pixel.
                const float ix = ref.o[0] + x * ref.u1[0] + y * ref.u2[0];
                const float iy = ref.o[1] + x * ref.u1[1] + y * ref.u2[1];
                // The darkest of 3 x 3 input pixels is taken, since rounding and partly covered
                // hole edges can shift a hole by a pixel. Above 100 it is lighter than either
                // glass, so the mapping missed.
                int best = 255;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        best = std::min<int>(best, IMGWorkGrey(in, static_cast<int>(std::lround(ix)) + dx,
                                                           static_cast<int>(std::lround(iy)) + dy));
                missed += best > 100;
            }
        // Without enough holes found, a count of zero misses would prove nothing.
        EXPECT_GT(holes, 40);
        EXPECT_EQ(missed, 0);
        IMGFreeWorkImage(in);
        IMGFreeWorkImage(out);
        mh_dib_free(aligned);
    }
}

TEST(MhAlign, ColourPlanesAlignLikeTheGrey) {
    PunchSpec s;
    s.bits = 24;
    s.angleDeg = 1.2;
    PunchedDoc d;
    make_punched(s, d);
    int rc = 99;
    MhDocProcInstance *doc = MH_CreateDocProcInstance(d.front, d.back, &rc);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(rc, MH_OK);
    for (int side = 0; side < 2; ++side) {
        const void *colour = side == 0 ? MH_GetDocFront(doc) : MH_GetDocBack(doc);
        const uint8_t *grey = side == 0 ? doc->alignedFront : doc->alignedBack;
        const DibInfo ci = mh_dib_info(colour), gi = mh_dib_info(grey);
        ASSERT_EQ(ci.bitCount, 24);
        ASSERT_EQ(ci.width, gi.width);
        ASSERT_EQ(ci.height, gi.height);
        int differ = 0;
        for (int y = 0; y < gi.height; ++y)
            for (int x = 0; x < gi.width; ++x) {
                // Rows are addressed by stride, as DIB rows are padded to four bytes. The input
                // has three equal channels, so each must match the grey exactly; a plane turned or
                // sampled differently would not.
                const uint8_t *c = mh_dib_pixels(colour) + y * mh_stride(ci.width, 24) + 3 * x;
                const uint8_t g = mh_dib_pixels(grey)[y * mh_stride(gi.width, 8) + x];
                differ += c[0] != g || c[1] != g || c[2] != g;
            }
        EXPECT_EQ(differ, 0) << "side " << side;
    }
    MH_CloseDocProcInstance(doc);
}

TEST(MhAlign, SideWithoutSheetGivesMinusSix) {
    // Paper to every edge: the aligner finds no sheet on the track.
    uint8_t *plain = mh_dib_new(300, 150, 8, kRes200, kRes200);
    std::memset(mh_dib_pixels_mut(plain), 200, mh_stride(300, 8) * 150);
    int rc = 99;
    EXPECT_EQ(MH_CreateDocProcInstance(plain, plain, &rc), nullptr);
    EXPECT_EQ(rc, MH_ERR_ALIGN);
    // The inputs stay with the caller, also when creation fails.
    mh_dib_free(plain);
}

} // namespace
