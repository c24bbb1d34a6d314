// Endorsement text.  "Arial" resolves through fontconfig to its metric twin
// Liberation Sans: 2048 units per em, Windows ascent 1854 and descent 434,
// digits 1139 wide.  At 12 points the em is 16 pixels, so the cell of
// "12345" at (100, 20) has its baseline 14 rows down (1854 x 16 / 2048 =
// 14.5, the face's hinting takes 14), is 17 rows high and 9 pixels a digit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Dib.h"
#include "QxApi.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

constexpr int kX = 100, kY = 20, kW = 400, kH = 100;

// Level of pixel (x, picture row y) on a 0..255 scale.
int Level(HGLOBAL dib, int x, int y) {
    const DibView v = DibViewOf(dib);
    const uint8_t *r = v.row(v.height - 1 - y);
    switch (v.bitsPerPixel) {
    case 1: return ((r[x >> 3] >> (7 - (x & 7))) & 1) * 255;
    case 4: return ((x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4) * 17;
    case 8: return r[x];
    default: return r[3 * x];
    }
}

struct Ink {
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1, count = 0;
    long weight = 0;  // summed change of level
};

// Pixels that moved away from the background.
Ink InkOf(HGLOBAL dib, int background) {
    Ink k;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (Level(dib, x, y) != background) {
                k.x0 = std::min(k.x0, x), k.x1 = std::max(k.x1, x);
                k.y0 = std::min(k.y0, y), k.y1 = std::max(k.y1, y);
                ++k.count;
                k.weight += std::abs(Level(dib, x, y) - background);
            }
    return k;
}

int32_t Print(HGLOBAL dib, int colour, int bold = 0, int underline = 0, const char *face = "Arial",
              int points = 12) {
    // 0.5 and 0.1 inch at 200 dpi.
    return QXDigitalPrint(nullptr, dib, "12345", 5, face, points, bold, 0, underline, colour, 1, 0.5f, 0.1f);
}

}  // namespace

TEST(DigitalPrint, InkLiesInTheCellAtEveryDepth) {
    for (int bits : {1, 4, 8, 24}) {
        FreeDib page(MakeDib(bits, kW, kH, 200, 255));
        ASSERT_EQ(Print(page.h, 0), 0) << bits;
        const Ink k = InkOf(page.h, 255);
        EXPECT_GT(k.count, 60) << bits;
        EXPECT_GE(k.x0, kX) << bits;
        EXPECT_LE(k.x1, kX + 5 * 9) << bits;
        EXPECT_GE(k.y0, kY) << bits;
        EXPECT_LT(k.y1, kY + 17) << bits;
        EXPECT_EQ(k.y1, kY + 14 - 1) << bits;  // digits stand on the baseline
        EXPECT_GT(k.x1 - k.x0, 5 * 9 - 12) << bits;
    }
}

TEST(DigitalPrint, CoveredPixelsCarryTheGrey) {
    for (int bits : {4, 8, 24}) {
        FreeDib page(MakeDib(bits, kW, kH, 200, 255));
        ASSERT_EQ(Print(page.h, 60), 0);
        const int c = bits == 4 ? 3 * 17 : 60;  // 60 >> 4 on sixteen levels
        int full = 0, darker = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                full += Level(page.h, x, y) == c;
                darker += Level(page.h, x, y) < c;
            }
        EXPECT_GT(full, 20) << bits;
        EXPECT_EQ(darker, 0) << bits;
        if (bits == 24) {
            const DibView v = DibViewOf(page.h);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint8_t *p = v.row(y) + 3 * x;
                    ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
                }
        }
    }
    // One bit: grey 128 or more sets white on a black page.
    FreeDib black(MakeDib(1, kW, kH, 200, 0));
    ASSERT_EQ(Print(black.h, 128), 0);
    EXPECT_GT(InkOf(black.h, 0).count, 60);
    FreeDib stays(MakeDib(1, kW, kH, 200, 0));
    ASSERT_EQ(Print(stays.h, 127), 0);
    EXPECT_EQ(InkOf(stays.h, 0).count, 0);
}

TEST(DigitalPrint, BoldIsWiderAndUnderlineIsDrawn) {
    FreeDib regular(MakeDib(8, kW, kH, 200, 255));
    FreeDib bold(MakeDib(8, kW, kH, 200, 255));
    FreeDib under(MakeDib(8, kW, kH, 200, 255));
    ASSERT_EQ(Print(regular.h, 0), 0);
    ASSERT_EQ(Print(bold.h, 0, 1), 0);
    ASSERT_EQ(Print(under.h, 0, 0, 1), 0);
    const Ink r = InkOf(regular.h, 255), b = InkOf(bold.h, 255), u = InkOf(under.h, 255);
    EXPECT_GT(b.weight, r.weight * 5 / 4);
    EXPECT_GE(b.x1 - b.x0, r.x1 - r.x0);
    // The underline: a row below the baseline inked along the whole text.
    EXPECT_GT(u.y1, kY + 13);
    EXPECT_LT(u.y1, kY + 17);
    int longest = 0;
    for (int y = kY + 14; y < kY + 17; ++y) {
        int run = 0;
        for (int x = kX; x < kX + 45; ++x)
            run += Level(under.h, x, y) < 128;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 44);
}

TEST(DigitalPrint, FaceFallbackAndRefusals) {
    FreeDib page(MakeDib(8, kW, kH, 200, 255));
    // An unknown face falls back to an installed one.
    EXPECT_EQ(Print(page.h, 0, 0, 0, "No Such Face At All"), 0);
    EXPECT_GT(InkOf(page.h, 255).count, 60);
    EXPECT_EQ(Print(page.h, 0, 0, 0, "Arial", 0), -92);
    EXPECT_EQ(Print(page.h, 0, 0, 0, "Arial", 5000), -92);
    // Long texts and face names are cut, never read past.
    std::string longText(1000, '8'), longFace(300, 'A');
    EXPECT_EQ(QXDigitalPrint(nullptr, page.h, longText.c_str(), 1000, longFace.c_str(), 8, 0, 0, 0, 0, 0, 0, 0), 0);
    // Windows-1252: the euro sign (0x80) draws a glyph.
    FreeDib euro(MakeDib(8, kW, kH, 200, 255));
    EXPECT_EQ(QXDigitalPrint(nullptr, euro.h, "\x80", 1, "Arial", 12, 0, 0, 0, 0, 1, 0.5f, 0.1f), 0);
    EXPECT_GT(InkOf(euro.h, 255).count, 10);
}

// A face without a bold member (OCR B has only its regular weight) is
// emboldened when bold is asked for.
TEST(DigitalPrint, AFaceWithoutBoldIsEmboldened) {
    FreeDib regular(MakeDib(8, kW, kH, 200, 255)), bold(MakeDib(8, kW, kH, 200, 255));
    FreeDib arial(MakeDib(8, kW, kH, 200, 255)), fallback(MakeDib(8, kW, kH, 200, 255));
    ASSERT_EQ(Print(regular.h, 0, 0, 0, "OCR B"), 0);
    ASSERT_EQ(Print(arial.h, 0, 0, 0, "Arial"), 0);
    if (InkOf(regular.h, 255).weight == InkOf(arial.h, 255).weight)
        GTEST_SKIP() << "OCR B is not installed (fonts-ocr-b)";
    ASSERT_EQ(Print(bold.h, 0, 1, 0, "OCR B"), 0);
    const Ink r = InkOf(regular.h, 255), b = InkOf(bold.h, 255);
    EXPECT_GT(b.weight, r.weight * 6 / 5);
    // Still OCR B's shapes in the same cell, only heavier.
    EXPECT_NEAR(b.x0, r.x0, 2);
    EXPECT_NEAR(b.y1, r.y1, 2);
}
