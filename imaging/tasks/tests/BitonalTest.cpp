/*
 * Turns small synthetic pages into one-bit images and compares single pixels, white counts,
 * resolutions and reply codes. The first tests call the converters directly; the later ones go
 * through the exports and the task record, which adds parameter checks and the mapping of replies.
 * Pages are flat grounds with a few hand-set pixels, so the expected black and white follow from
 * the numbers in each test. Output handles go into a FreeDib or are freed by hand.
 */
#include <gtest/gtest.h>

#include "Bitonal.h"
#include "Dib.h"
#include "QxApi.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

// The loops stop at the picture's width, so padding bits at the end of a row never enter the count
// and a full page gives exactly width x height.
int CountWhite(HGLOBAL bw) {
    const DibView v = DibViewOf(bw);
    int n = 0;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x)
            n += BitWhite(bw, x, y);
    return n;
}

}  // namespace

TEST(Bitonal, StretchGreyLevel) {
    // The rows fit two branches with a jump between them: up to 104 the level is halved (104 gives
    // 52, 1 gives 0), from 105 it grows by half and is cut at 255 (105 gives 157, 150 gives 225,
    // 170 gives 255).
    const int rows[][2] = {{104, 52}, {105, 157}, {170, 255}, {0, 0}, {255, 255}, {1, 0}, {150, 225}};
    for (const auto &r : rows)
        EXPECT_EQ(StretchGreyLevel(r[0]), r[1]) << r[0];
}

TEST(Bitonal, FilterWhiteAndBlackPages) {
    for (uint8_t level : {uint8_t(255), uint8_t(0)}) {
        FreeDib page(MakeDib(8, 120, 40, 200, level));
        HANDLE bw = nullptr;
        ASSERT_EQ(DvkConvertToBW(page.h, &bw, 100, 0.0f), 0);
        FreeDib out(bw);
        EXPECT_EQ(DibHeader(bw)->biBitCount, 1);
        EXPECT_EQ(CountWhite(bw), level ? 120 * 40 : 0) << int(level);
    }
}

TEST(Bitonal, FilterKeepsOnePixelLineAndResolution) {
    FreeDib page(MakeDib(8, 200, 60, 300, 210));
    for (int y = 0; y < 60; ++y)
        Px(page.h, 100, y) = 40;  // a one-pixel pen stroke
    HANDLE bw = nullptr;
    ASSERT_EQ(DvkConvertToBW(page.h, &bw, 100, 0.0f), 0);
    FreeDib out(bw);
    // Column 100 must be black on each row, without gaps, while column 50 shows that the stroke
    // does not spread over the ground.
    for (int y = 0; y < 60; ++y) {
        EXPECT_FALSE(BitWhite(bw, 100, y)) << y;
        EXPECT_TRUE(BitWhite(bw, 50, y)) << y;
    }
    EXPECT_EQ(DibHeader(bw)->biXPelsPerMeter, kPelsPerMeter300);
    EXPECT_EQ(DibHeader(bw)->biYPelsPerMeter, kPelsPerMeter300);
}

TEST(Bitonal, FilterRefusesBitonalAndTakesWidePagesAndZeroThreshold) {
    FreeDib bitonal(MakeDib(1, 64, 8, 200, 255));
    // Starts as a non-null dummy, so the null check after the refusal proves that the converter
    // clears the output itself.
    HANDLE bw = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(DvkConvertToBW(bitonal.h, &bw, 100, 0.0f), kBitonalWrongDepth);
    EXPECT_EQ(bw, nullptr);
    // Wider than the old fixed column store, and a zero time constant.
    FreeDib wide(MakeDib(8, 3500, 12, 200, 230));
    ASSERT_EQ(DvkConvertToBW(wide.h, &bw, 0, 0.0f), 0);
    FreeDib out(bw);
    EXPECT_EQ(CountWhite(bw), 3500 * 12);
    // 4 and 24-bit sources go through grey.
    for (int bits : {4, 24}) {
        FreeDib src(MakeDib(bits, 50, 20, 200, 255));
        HANDLE r = nullptr;
        ASSERT_EQ(DvkConvertToBW(src.h, &r, 100, 0.0f), 0) << bits;
        FreeDib o(r);
        EXPECT_EQ(CountWhite(r), 50 * 20);
    }
}

TEST(Bitonal, FixedThresholdAndIsolatedPixel) {
    FreeDib page(MakeDib(8, 40, 10, 200, 200));
    // Level 128 at threshold 128 stays white and 127 turns black, so the comparison is "at least".
    // The two 127 pixels lie side by side because a single one would be cleaned away like the
    // pixel at column 20.
    Px(page.h, 5, 5) = 128;
    Px(page.h, 6, 5) = 127;
    Px(page.h, 7, 5) = 127;
    Px(page.h, 20, 5) = 10;  // alone in white: cleaned away
    HANDLE bw = nullptr;
    ASSERT_EQ(DvkConvertToBW_3(page.h, &bw, 128), 0);
    FreeDib out(bw);
    EXPECT_TRUE(BitWhite(bw, 5, 5));
    EXPECT_FALSE(BitWhite(bw, 6, 5));
    EXPECT_FALSE(BitWhite(bw, 7, 5));
    EXPECT_TRUE(BitWhite(bw, 20, 5));
}

// A 16-level page widens to 0, 16 ... 240 before a fixed threshold: its
// whitest level is 240, so any threshold above 240 makes the page black.
TEST(Bitonal, FixedThresholdOnSixteenLevels) {
    struct Case {
        uint8_t level;  // high nibble is the 4-bit level
        uint16_t threshold;
        int white;
    } cases[] = {
        {0xF0, 240, 30 * 10}, {0xF0, 241, 0}, {0xF0, 255, 0},
        {0xE0, 224, 30 * 10}, {0xE0, 225, 0}, {0x10, 16, 30 * 10}, {0x10, 17, 0},
    };
    // Level 0xE0 widens to 14 x 16 = 224: at threshold 224 all 300 pixels are white, at 225 none.
    for (const Case &c : cases) {
        FreeDib page(MakeDib(4, 30, 10, 200, c.level));
        HANDLE bw = nullptr;
        ASSERT_EQ(DvkConvertToBW_3(page.h, &bw, c.threshold), 0);
        FreeDib out(bw);
        EXPECT_EQ(CountWhite(bw), c.white) << "level " << (c.level >> 4) << " threshold " << c.threshold;
    }
}

TEST(Bitonal, LocalThresholds) {
    FreeDib colour(MakeDib(24, 40, 130, 200, 200));
    HANDLE bw = nullptr;
    // Unlike DvkConvertToBW, which takes 24-bit pages through grey, this converter refuses them
    // and leaves a null output.
    EXPECT_EQ(DvkConvertToBW_2(colour.h, &bw), kBitonalNotGrey);
    EXPECT_EQ(bw, nullptr);
    // Pages smaller than a block, one pixel high, 4-bit, and a stroke.
    for (auto [bits, w, h] : {std::tuple{8, 10, 10}, std::tuple{8, 100, 1}, std::tuple{4, 70, 300},
                              std::tuple{8, 101, 250}}) {
        FreeDib page(MakeDib(bits, w, h, 200, 255));
        ASSERT_EQ(DvkConvertToBW_2(page.h, &bw), 0) << w << "x" << h;
        FreeDib out(bw);
        EXPECT_EQ(CountWhite(bw), w * h);
    }
    FreeDib page(MakeDib(8, 101, 250, 200, 220));
    // The stroke is two rows thick, from column 10 to 89; row 100 lies 20 rows away and must keep
    // the ground's white.
    for (int x = 10; x < 90; ++x)
        Px(page.h, x, 120) = Px(page.h, x, 121) = 60;
    ASSERT_EQ(DvkConvertToBW_2(page.h, &bw), 0);
    FreeDib out(bw);
    EXPECT_FALSE(BitWhite(bw, 50, 120));
    EXPECT_TRUE(BitWhite(bw, 50, 100));
}

TEST(Bitonal, ReportCountsSpecks) {
    FreeDib page(MakeDib(1, 40, 30, 200, 255));
    for (int y = 5; y < 7; ++y)
        for (int x = 5; x < 7; ++x)
            SetBit(page.h, x, y, false);
    for (int y = 15; y < 18; ++y)
        for (int x = 20; x < 23; ++x)
            SetBit(page.h, x, y, false);
    SetBit(page.h, 30, 25, false);  // a diagonal pair is one speck
    SetBit(page.h, 31, 26, false);
    int32_t specks = -1, white = -1, black = -1;
    BuildBWReport(page.h, &specks, &white, &black);
    // Black is 4 + 9 + 2 = 15 pixels. Only the 2 x 2 square and the diagonal pair count as specks;
    // the 3 x 3 block is too large.
    EXPECT_EQ(specks, 2);
    EXPECT_EQ(black, 15);
    EXPECT_EQ(white, 40 * 30 - 15);
    // Null outputs are skipped, and the remaining count must not depend on them.
    BuildBWReport(page.h, nullptr, nullptr, &black);
    EXPECT_EQ(black, 15);
}

// Method table: what each method asks and what it refuses.
TEST(Bitonal, MethodTableOfTheExport) {
    FreeDib grey(MakePattern(120, 60, 200));
    FreeDib colour(MakeDib(24, 30, 20, 200, 200));
    // The rows sit on the edges of the ranges: method 4 takes 50 to 600, method 6 takes 0 to 16,
    // and one step outside gives -54. Method 5 refuses a colour page that method 6 accepts.
    struct Case {
        int method, parameter;
        HANDLE image;
        int32_t reply;
    } cases[] = {
        {4, 49, grey.h, -54},   {4, 601, grey.h, -54}, {4, 50, grey.h, 0},     {4, 600, grey.h, 0},
        {5, 0, grey.h, 0},      {6, -1, grey.h, -54},  {6, 17, grey.h, -54},   {6, 16, grey.h, 0},
        {7, 100, grey.h, 0},    {9, 100, grey.h, 0},   {8, 100, grey.h, 0},    {3, 100, grey.h, -65},
        {10, 100, grey.h, -65}, {23, 0, grey.h, -65},  {16, 0, grey.h, 0},     {22, 0, grey.h, 0},
        {5, 0, colour.h, -16},  {6, 3, colour.h, 0},   {4, 100, nullptr, -34},
    };
    for (const Case &c : cases) {
        HANDLE bw = nullptr;
        EXPECT_EQ(QXConvertImageToBW(nullptr, c.method, c.image, &bw, c.parameter, 0.0f), c.reply)
            << "method " << c.method << " parameter " << c.parameter;
        if (c.reply == 0) {
            ASSERT_NE(bw, nullptr);
            EXPECT_EQ(DibHeader(bw)->biBitCount, 1);
        }
        // Frees whatever came back, also on a row whose reply was not the expected one.
        if (bw)
            GlobalFree(bw);
    }
}

TEST(Bitonal, MethodSixThresholdFromParameter) {
    FreeDib grey(MakeDib(8, 30, 10, 200, 250));
    Px(grey.h, 10, 5) = 192;
    Px(grey.h, 11, 5) = 191;
    Px(grey.h, 12, 5) = 191;
    HANDLE bw = nullptr;
    // The threshold is 240 - 3 x 16 = 192, so level 192 stays white and 191 turns black; two
    // neighbours at 191 escape the cleaning of lone pixels.
    ASSERT_EQ(QXConvertImageToBW(nullptr, 6, grey.h, &bw, 3, 0.0f), 0);  // 240 - 48
    FreeDib out(bw);
    EXPECT_TRUE(BitWhite(bw, 10, 5));
    EXPECT_FALSE(BitWhite(bw, 11, 5));
}

TEST(Bitonal, TaskFlagsAndOutsideMethods) {
    FreeDib grey(MakePattern(64, 32, 200));
    for (auto [method, flags] : {std::pair{16, 0}, std::pair{22, 0x60000}, std::pair{20, 0x40000},
                                 std::pair{0x13, 0x30000}}) {
        HANDLE bw = nullptr;
        ConvertBWRecord r{kSideFront, method, grey.h, &bw, 0, 0.0f};
        EXPECT_EQ(WmConvertImageToBW(&r), 0);
        // The call overwrites Method with flags. The four rows fit the low four bits moved up by
        // 16: 22 is 0x16 and gives 0x60000, 16 is 0x10 and gives 0.
        EXPECT_EQ(r.Method, flags);
        FreeDib out(bw);
    }
    // Without the outside converters: wrong depth first, then the built-in
    // filter for front and rear alike.
    FreeDib colour(MakeDib(24, 30, 20, 200, 200));
    for (int method : {7, 9}) {
        HANDLE bw = nullptr;
        ConvertBWRecord bad{kSideFront, method, colour.h, &bw, 100, 0.0f};
        EXPECT_EQ(WmConvertImageToBW(&bad), -98);
        EXPECT_EQ(bw, nullptr);
        for (int side : {kSideFront, kSideRear}) {
            // A fresh record for each side, since the call may replace the method it was given.
            ConvertBWRecord r{side, method, grey.h, &bw, 100, 0.0f};
            EXPECT_EQ(WmConvertImageToBW(&r), 0);
            FreeDib out(bw);
        }
    }
}

TEST(Bitonal, ExportWithReport) {
    FreeDib grey(MakeDib(8, 40, 30, 200, 255));
    Px(grey.h, 10, 10) = 0;
    Px(grey.h, 11, 10) = 0;
    int32_t hist[256];
    int32_t specks = 0, white = 0, black = 0;
    HANDLE bw = nullptr;
    // The histogram describes the grey source, 1198 pixels at 255 and 2 at 0, while the other
    // counts describe the result. The two dark pixels touch, so they survive the cleaning and form
    // one speck.
    ASSERT_EQ(QXConvertImageToBWWithReport(nullptr, 6, grey.h, &bw, 0, 0.0f, hist, &specks, &white, &black), 0);
    FreeDib out(bw);
    EXPECT_EQ(hist[255], 40 * 30 - 2);
    EXPECT_EQ(hist[0], 2);
    EXPECT_EQ(specks, 1);
    EXPECT_EQ(black, 2);
    EXPECT_EQ(white, 40 * 30 - 2);
}
