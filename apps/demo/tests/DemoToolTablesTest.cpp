// The service tools' values, table by table.
#include "DemoToolTables.h"
#include "DemoToolTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

using namespace qxw31;
using namespace qxw31tooltest;

// The sign of the mapped code does not tell success from failure: 2 and 25 map to 6 and 7 without
// failure, while 6 and 11 map to 1 and 19 with it. Replies outside the table, such as 1, 200 and
// -5, become -2. Only the low 16 bits of the reply count, so 0x10000 is read as 0 and succeeds.
TEST(ToolTables, DirectUsbReplyMap) {
    struct Row {
        int unit;
        int32_t api;
        int failure;
    };
    const Row rows[] = {{0, 0, 0},      {2, 6, 0},      {3, -7, 1},     {4, -4, 1},     {5, -9, 1},
                        {6, 1, 1},      {9, -85, 1},    {11, 19, 1},    {16, -66, 1},   {25, 7, 0},
                        {32, -95, 1},   {48, -348, 1},  {51, -351, 1},  {54, -354, 1},  {55, -2, 1},
                        {63, -363, 1},  {64, -201, 1},  {65, -202, 1},  {66, -203, 1},  {96, -1, 1},
                        {128, -4, 1},   {129, -3, 1},   {131, -16, 1},  {160, -104, 1}, {161, -105, 1},
                        {1, -2, 1},     {200, -2, 1},   {-5, -2, 1},    {0x10000, 0, 0}, {0xFFFF, -2, 1}};
    for (const Row &r : rows) {
        // The odd starting value shows up if a row leaves the output unwritten.
        int32_t api = 12345;
        EXPECT_EQ(MapDirectUsbReply(r.unit, &api), r.failure) << r.unit;
        EXPECT_EQ(api, r.api) << r.unit;
    }
    // A failure to open has a mapping of its own. For 129 it agrees with the reply map, but 128
    // gives -1 here and -4 there.
    EXPECT_EQ(MapDirectUsbOpenFailure(129), -3);
    EXPECT_EQ(MapDirectUsbOpenFailure(128), -1);
}

TEST(ToolTables, PlotPaletteAndHeader) {
    PlotDib plot(24, 10);
    struct Entry {
        int index;
        uint8_t r, g, b;
    };
    // The index packs a colour as three bits of red, three of green and two of blue, each scaled
    // to 255. For 182, binary 101 101 10, red and green are 5 x 255 / 7 = 182 and blue is 2 x 255
    // / 3 = 170.
    for (const Entry &e : {Entry{0, 0, 0, 0}, Entry{124, 109, 255, 0}, Entry{132, 146, 36, 0},
                           Entry{182, 182, 182, 170}, Entry{240, 255, 146, 0}, Entry{255, 255, 255, 255}}) {
        const auto rgb = plot.paletteRgb(e.index);
        EXPECT_EQ(rgb[0], e.r) << e.index;
        EXPECT_EQ(rgb[1], e.g) << e.index;
        EXPECT_EQ(rgb[2], e.b) << e.index;
    }
    const std::vector<uint8_t> &b = plot.bytes();
    // A 40-byte header, 256 palette entries of four bytes and 24 x 10 pixels of one byte. The
    // width is a multiple of four, so the rows need no padding.
    ASSERT_EQ(b.size(), 40u + 1024u + 240u);
    // Header fields are stored low byte first, and putting them together byte by byte avoids any
    // question of alignment.
    auto le32 = [&](size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24; };
    EXPECT_EQ(le32(0), 40);
    EXPECT_EQ(le32(4), 24);
    EXPECT_EQ(le32(8), 10);
    EXPECT_EQ(b[14], 8);
    EXPECT_EQ(le32(20), 240);
    // Pixels per metre in both directions: 200 to the inch is 200 / 0.0254 = 7874.
    EXPECT_EQ(le32(24), 7874);
    EXPECT_EQ(le32(28), 7874);
    EXPECT_EQ(plot.at(0, 0), 255);
    // The results fit one column for 14 samples plus 24 for the margins, rounded up to a multiple
    // of four: 100 + 24 = 124, and 101 + 24 = 125 becomes 128.
    EXPECT_EQ(WidthPlotWidth(1400), 124);
    EXPECT_EQ(WidthPlotWidth(1414), 128);
}

TEST(ToolTables, PlotFontCoversTheLabels) {
    for (char c : std::string("0123456789.=DMSadeintvrx"))
        EXPECT_NE(PlotGlyph(c), nullptr) << c;
    EXPECT_NE(PlotGlyph(7), nullptr);
    // A digit may be passed as its value or as its character, and both lead to the same glyph.
    EXPECT_EQ(PlotGlyph(7), PlotGlyph('7'));
    EXPECT_EQ(PlotGlyph('Q'), nullptr);
    PlotDib plot(40, 20);
    // The return value is the sum of the advances, 5 for the "1" and 7 for the "5". The flag
    // narrows the point from 7 columns to 3.
    EXPECT_EQ(PlotText(plot, 0, 2, "1.5"), 5 + 7 + 7);
    EXPECT_EQ(PlotText(plot, 0, 2, "1.5", true), 5 + 3 + 7);
    // A character without a glyph still moves the position on by 7, so the text after it keeps its
    // place.
    EXPECT_EQ(PlotText(plot, 0, 2, "Q"), 7);
}

// A width is the sum of seven consecutive gaps, so gaps of 16 give 112. Signals too short for one
// width keep the starting values, 1785 for the minimum and 0 for the maximum, and must give a mean
// of 0 rather than divide by no widths.
TEST(ToolTables, CharacterWidths) {
    struct Case {
        const char *name;
        std::vector<int> gaps;  // samples between consecutive peak ends
        int32_t min, max;
        float mean, deviation;
        size_t dots;
    };
    const std::vector<int> even(30, 16);
    // The single width of 400 is held at 349 for minimum, maximum and mean, yet the deviation of
    // 51 is 400 - 349, so it is taken from the full width.
    std::vector<int> wide(12, 57);
    wide[8] = 58;  // 6 x 57 + 58: one width of 400 samples
    const Case cases[] = {
        {"nominal", even, 112, 112, 112.0f, 0.0f, 19},
        {"one group of 400", wide, 349, 349, 349.0f, 51.0f, 1},
        {"no complete group", std::vector<int>(8, 16), 1785, 0, 0.0f, 0.0f, 0},
        {"fewer than six peaks", std::vector<int>(3, 16), 1785, 0, 0.0f, 0.0f, 0},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> signal = PeakSignal(c.gaps);
        PlotDib plot(WidthPlotWidth(signal.size()), 300);
        const WidthStats s = PlotCharWidths(signal.data(), signal.size(), plot);
        EXPECT_EQ(s.minimum, c.min) << c.name;
        EXPECT_EQ(s.maximum, c.max) << c.name;
        EXPECT_FLOAT_EQ(s.mean, c.mean) << c.name;
        EXPECT_FLOAT_EQ(s.deviation, c.deviation) << c.name;
        EXPECT_EQ(s.widths.size(), c.dots) << c.name;
        EXPECT_FALSE(std::isnan(s.mean)) << c.name;
        // A width is drawn 8 rows above its value, so 112 lands on row 120. The held width would
        // need row 357, outside the 300 rows, and is not looked up.
        if (c.dots && c.min + 8 < 300)
            EXPECT_EQ(plot.at(17, c.min + 8), kPlotDarkRed) << c.name;
        EXPECT_EQ(plot.at(16, 150), kPlotBlack) << c.name;
        EXPECT_EQ(plot.at(5, 8), kPlotBlack) << c.name;
        EXPECT_EQ(plot.at(5, 18), kPlotGrey) << c.name;
    }
}

// Neighbouring samples are joined by vertical strokes that meet halfway. In the first plot a
// sample lies 4 rows above its value, so 10 and 14 land on rows 14 and 18. Column 17 is then
// filled up to row 16 and column 18 down to it.
TEST(ToolTables, WaveformJoins) {
    const uint8_t signal[] = {10, 14, 0};
    PlotDib e13b(RoundUp4(2 + 24), 300);
    PlotE13BSignal(signal, 2, e13b);
    EXPECT_EQ(e13b.at(17, 14), kPlotDarkRed);
    EXPECT_EQ(e13b.at(18, 18), kPlotDarkRed);
    EXPECT_EQ(e13b.at(17, 15), kPlotDarkRed);
    EXPECT_EQ(e13b.at(17, 16), kPlotDarkRed);
    EXPECT_EQ(e13b.at(18, 17), kPlotDarkRed);
    EXPECT_EQ(e13b.at(18, 16), kPlotDarkRed);
    EXPECT_EQ(e13b.at(3, 132), kPlotBlack);
    EXPECT_EQ(e13b.at(3, 42), kPlotGreen);
    PlotDib cal(RoundUp4(2 + 24), 280);
    PlotMicrCalSignal(signal, 2, cal);
    // In this plot the offset is 16, so the sample of 10 lands on row 26. Samples are dark red as
    // before, but the joins are orange.
    EXPECT_EQ(cal.at(17, 26), kPlotDarkRed);
    EXPECT_EQ(cal.at(17, 27), kPlotOrange);
    EXPECT_EQ(cal.at(18, 29), kPlotOrange);
    EXPECT_EQ(cal.at(3, 144), kPlotGreen);
    EXPECT_EQ(cal.at(3, 16), kPlotBlack);
}

TEST(ToolTables, MinimaCountsAndGap) {
    // With all minima at level 60 the sum is 60 x n, which is 3000 for 50 of them, and each counts
    // as one at the lowest level.
    for (int n : {49, 50, 51}) {
        const std::vector<uint8_t> s = MinimaSignal(n, 110, 60);
        MinimaStats m;
        EXPECT_EQ(SignalMinimaStats(s.data(), s.size(), m), 1);
        EXPECT_EQ(m.count, n);
        EXPECT_FLOAT_EQ(m.sum, 60.0f * static_cast<float>(n));
        EXPECT_EQ(m.lowest, 60);
        EXPECT_EQ(m.countAtLowest, n);
        EXPECT_EQ(SignalMinimaGap(s.data(), s.size()), 110);
    }
    // Minima closer than 100 count once.
    const std::vector<uint8_t> close = MinimaSignal(10, 60, 60);
    MinimaStats m;
    SignalMinimaStats(close.data(), close.size(), m);
    EXPECT_EQ(m.count, 5);
    EXPECT_EQ(SignalMinimaGap(close.data(), close.size()), 60);
    // An empty signal returns 0 and also clears the structure, which still holds the five minima
    // of the call before.
    EXPECT_EQ(SignalMinimaStats(nullptr, 0, m), 0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.lowest, 0);
}

TEST(ToolTables, PercentageAndTrimmer) {
    // 128 - 50 = 78 levels of 0.012890625 V over 1.32 V.
    EXPECT_FLOAT_EQ(SignalPercentage(50.0f * 10, 10), 78.0f * 0.012890625f * 100.0f / 1.32f);
    EXPECT_EQ(SignalPercentage(0.0f, 0), 0.0f);
    // Minima at level 0 are left out of the count. Here all four lie there, so the count becomes
    // 0, and SignalPercentage has to answer 0 instead of dividing by it.
    MinimaStats zeros;
    zeros.count = 4;
    zeros.lowest = 0;
    zeros.countAtLowest = 4;
    EXPECT_EQ(PercentageCount(zeros), 0);
    EXPECT_EQ(SignalPercentage(0.0f, PercentageCount(zeros)), 0.0f);

    struct Row {
        float percent;
        uint8_t trimmer;
        int target;
        uint8_t result;
    };
    // A reading under the target raises the trimmer, 90 % taking 100 to 116, and one over it
    // lowers it, 110 % giving 85. The steps are coarse: on target 100 stays, but 101 comes back as
    // 100. A trimmer of 0 stays at 0 and does not wrap round in its byte.
    for (const Row &r : {Row{100.0f, 100, 100, 100}, Row{100.0f, 101, 100, 100}, Row{200.0f, 0, 100, 0},
                         Row{90.0f, 100, 100, 116}, Row{110.0f, 100, 100, 85}, Row{100.5f, 50, 100, 48}})
        EXPECT_EQ(TrimmerFromPercent(r.percent, r.trimmer, r.target), r.result)
            << r.percent << " " << int(r.trimmer);
    // The amplifier model: a larger signal lowers the gain.
    EXPECT_LT(TrimmerFromPercentOld(120.0f, 100, 100), TrimmerFromPercentOld(100.0f, 100, 100));
}

TEST(ToolTables, TimeSampleSteps) {
    struct Row {
        int32_t min, max;
        bool bad, good;
        int32_t value;
    };
    // Widths from 107 to 115 are good, and the value then moves by at most one towards a mean of
    // 112. A maximum above 115 scales the value by max / 116, a minimum below 107 by min / 107. A
    // spread of 12 is refused as bad assembly and leaves the value alone, while 11, from 103 to
    // 114, is still corrected.
    const Row rows[] = {
        {107, 115, false, true, 99},   // mean 111: down by one
        {109, 115, false, true, 100},  // mean 112: stays
        {111, 115, false, true, 101},  // mean 113: up by one
        {110, 116, false, false, 101}, // 116 scales to itself, then one up
        {110, 120, false, false, 103}, // 100 x 120 / 116 = 103.4
        {106, 112, false, false, 99},  // 100 x 106 / 107 = 99.07
        {103, 114, false, false, 96},  // 100 x 103 / 107 = 96.3
        {104, 116, true, false, 100},  // spread 12
    };
    for (const Row &r : rows) {
        const TimeSampleStep s = NextTimeSample(100, r.min, r.max);
        EXPECT_EQ(s.badAssembly, r.bad) << r.min << "-" << r.max;
        EXPECT_EQ(s.good, r.good) << r.min << "-" << r.max;
        EXPECT_EQ(s.value, r.value) << r.min << "-" << r.max;
    }
}

TEST(ToolTables, ImageCorrection) {
    // The expected length in pixels of 100 mm at 200 to the inch, about 787.4.
    const float x = 100.0f / 25.4f * 200.0f;
    struct Row {
        float read;
        uint16_t value;
        char major;
        bool within;
        uint16_t result;
    };
    // An error of 0.4 % is within tolerance and leaves the value alone, 1 % is not. The major
    // digit sets the strength of the correction: for the same 5 % error, 1700 goes to 1784 with
    // '3' but only to 1712 with '2'.
    const Row rows[] = {
        {x * 1.004f, 1500, '3', true, 1500},  {x * 0.996f, 1500, '3', true, 1500},
        {x * 1.01f, 1500, '3', false, 1514},  {x * 0.99f, 1500, '3', false, 1485},
        {x * 1.05f, 1700, '2', false, 1712},  {x * 0.7f, 1500, '1', false, 1401},
        {x * 1.05f, 1700, '3', false, 1784},
        // 32-bit products: no wrap at 16 bits, the result held at 65535.
        {x * 2.0f, 60000, '3', false, 65535},
    };
    for (const Row &r : rows) {
        const ImageCorrection c = CorrectImageValue(x, r.read, r.value, r.major);
        EXPECT_EQ(c.withinTolerance, r.within) << r.read;
        // One unit either way is allowed, as the product is cut to a whole number and float
        // rounding can tip it over.
        EXPECT_NEAR(c.value, r.result, 1) << r.read;
    }
}

namespace {

// Blocks of nine rows above 32, each followed by one dark row, then a tail.
std::vector<std::pair<int, int>> Blocks(int blocks, std::pair<int, int> tail) {
    std::vector<std::pair<int, int>> runs;
    // The dark row ends each run at nine, one short of the ten in a row that give verdict 2. Only
    // the total number of rows above 32 can then decide.
    for (int b = 0; b < blocks; ++b) {
        runs.push_back({9, 33});
        runs.push_back({1, 0});
    }
    runs.push_back(tail);
    return runs;
}

}  // namespace

TEST(ToolTables, BackgroundVerdicts) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> runs;  // (rows, level) bottom-up
        int verdict, row;
    };
    // Rows are counted from 0 at the bottom, and the one reported is where the limit is reached.
    // Ten rows starting at row 3 end at row 12. In the 81-row case the ninth block covers rows 80
    // to 88, so the 81st bright row is row 88. One row fewer gives no verdict and row -1.
    const Case cases[] = {
        {"level 64", {{5, 10}, {1, 64}, {20, 10}}, 1, 5},
        {"level 63", {{5, 10}, {1, 63}, {20, 10}}, 0, -1},
        {"level 32 is not above", {{200, 32}}, 0, -1},
        {"ten rows above 32", {{3, 10}, {10, 33}, {5, 10}}, 2, 12},
        {"nine rows above 32", {{3, 10}, {9, 33}, {5, 10}}, 0, -1},
        {"81 rows", Blocks(9, {5, 33}), 3, 88},
        {"80 rows", Blocks(8, {8, 33}), 0, -1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> column;
        for (const auto &[rows, level] : c.runs)
            column.insert(column.end(), static_cast<size_t>(rows), static_cast<uint8_t>(level));
        const TestDib dib = RowsDib(column, 16);
        // Starting from 7 shows that the row is set to -1 when nothing is found, not just left as
        // it was.
        int16_t row = 7;
        EXPECT_EQ(CheckBackgroundRows(dib.bytes.data(), dib.bytes.size(), &row), c.verdict) << c.name;
        EXPECT_EQ(row, c.row) << c.name;
    }
    EXPECT_EQ(BackgroundMessage(true, 2, 12),
              "FRONT background row = 12 NOT adequate !\n\nMore then 8 row contiguous over the level of 32 !!!");
    EXPECT_EQ(BackgroundMessage(false, 3, 94),
              "REAR background row = 94 NOT adequate !\n\nMore then 80 row over the level of 32 !!!");
}

TEST(ToolTables, LightBands) {
    // Builds pairs of a dark and a light band, each as many rows high as the period, and ends with
    // 16 more light rows.
    auto bands = [](int count, int period) {
        std::vector<uint8_t> column;
        for (int b = 0; b < count; ++b) {
            column.insert(column.end(), static_cast<size_t>(period), 20);
            column.insert(column.end(), static_cast<size_t>(period), 220);
        }
        column.insert(column.end(), 16, 220);
        return column;
    };
    struct Row {
        int count, period;
        int32_t dpm;
        bool result;
    };
    // From 24 to 34 bands pass, and 23 and 35 are the first counts outside. Bands of six rows are
    // accepted at 3937 pixels per metre, 100 to the inch, but not at 7874, where the same rows
    // cover half the height.
    for (const Row &r : {Row{24, 10, 7874, true}, Row{34, 10, 7874, true}, Row{23, 10, 7874, false},
                         Row{35, 10, 7874, false}, Row{30, 6, 3937, true}, Row{30, 6, 7874, false}}) {
        int counted = -1;
        EXPECT_EQ(CountLightBandsOf(bands(r.count, r.period), r.dpm, &counted), r.result) << r.count;
        // The exact number is compared only where the bands are high enough for the resolution.
        // For six rows at 7874 the verdict alone is laid down.
        if (r.period >= 8 || r.dpm == 3937)
            EXPECT_EQ(counted, r.count);
    }
}

TEST(ToolTables, SetupBytes) {
    std::array<int32_t, 10> none{};
    // With nothing selected the bytes are still not zero, as 0x40 is set in all four. The second
    // argument goes into the low bits of the last byte, so 0x0B gives 0x4B.
    const auto zero = SetupConfigBytes(none, 0x0B);
    EXPECT_EQ(zero, (std::array<uint8_t, 4>{0x40, 0x43, 0x40, 0x4B}));
    // MICR, stamp, ink-jet, tracks 1/2/3, card, USB, UV + colour, double
    // leafing, ATM, security paper.
    const std::array<int32_t, 10> all{1, 1, 1, 3, 1, 1, 3, 1, 1, 1};
    const auto bytes = SetupConfigBytes(all, 0);
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x7F, 0x73, 0x47, 0x40}));
    EXPECT_EQ(SetupSelections(bytes.data()), all);
    const std::array<int32_t, 10> some{1, 0, 0, 2, 0, 0, 1, 1, 0, 0};
    // A mixed selection has to survive the way there and back. This catches two entries that share
    // a bit, which the array with everything set would hide.
    EXPECT_EQ(SetupSelections(SetupConfigBytes(some, 0).data()), some);
}

TEST(ToolTables, IniValues) {
    const std::string path = ::testing::TempDir() + "tool-values.ini";
    {
        std::ofstream f(path);
        // Doc1 has blanks and a tab before its comment, which must go along with the comment,
        // while the blank inside the name stays. Doc3 holds nothing but a comment and gives an
        // empty value.
        f << "[DocStats]\nDoc1=SampleDoc 069 \t #the first\nDoc2=Plain\nDoc3=#only a comment\n"
             "[Files]\nIniID=ID1\n";
    }
    struct Row {
        const char *section, *key, *value;
    };
    for (const Row &r : {Row{"DocStats", "Doc1", "SampleDoc 069"}, Row{"DocStats", "Doc2", "Plain"},
                         Row{"DocStats", "Doc3", ""}, Row{"DocStats", "Doc4", ""}, Row{"Files", "IniID", "ID1"}}) {
        char buffer[128];
        // Filling the buffer with 'z' makes the string comparison fail if the terminating zero is
        // not written.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(ReadToolIniValue(r.section, r.key, "", buffer, sizeof buffer, path.c_str()),
                  std::strlen(r.value))
            << r.key;
        EXPECT_STREQ(buffer, r.value) << r.key;
    }
    char missing[16];
    // A missing file is treated like a missing key: the empty default is used and the length is 0.
    EXPECT_EQ(ReadToolIniValue("Files", "IniID", "", missing, sizeof missing, "/nonexistent/InkDetector.ini"), 0u);
}

TEST(ToolTables, MessageTables) {
    EXPECT_EQ(InkDetectorReplyText(64), "Ready");
    EXPECT_EQ(InkDetectorReplyText(22), "Spt Checksum Error.");
    EXPECT_EQ(InkDetectorReplyText(-66), "Calibration Failed !");
    EXPECT_EQ(InkDetectorReplyText(0x11), "UNKNOWN REPLY CODE  0x11");
    // Status values are printed in hex without leading zeros, so 0x05 appears as 0x5. The codes
    // -309 and -330, just outside those with a text, give an empty string, which a caller can test
    // for.
    EXPECT_EQ(UltrasonicErrorText(-310, 0x21), "Error QX_ERROR_US_CURRENT_0\n\nUltrasonic Status = 0x21");
    EXPECT_EQ(UltrasonicErrorText(-329, 0x05), "Error QX_ERROR_US_CHECKLIST\n\nUltrasonic Status = 0x5");
    EXPECT_EQ(UltrasonicErrorText(-325, 0x40), "Error QX_ERROR_US_CALIBRATE_0x10\n\nUltrasonic Status = 0x40");
    EXPECT_EQ(UltrasonicErrorText(-330, 1), "");
    EXPECT_EQ(UltrasonicErrorText(-309, 1), "");
    // The flags are single bits and each set bit adds a line of its own: 0x05 has two bits set and
    // yields two lines, 0x40 yields one.
    EXPECT_EQ(SerigraphyFailureText(0x05),
              "MHTESTER_passed() fail, patternInfo.errorFlags = 0x5\n\nInvalid number of bars\n"
              "Invalid border bar dimension\n");
    EXPECT_EQ(SerigraphyFailureText(0x40),
              "MHTESTER_passed() fail, patternInfo.errorFlags = 0x40\n\n"
              "Invalid bar grey level relative to OUTER criteria\n");
    // The table is indexed from 0 while its texts are numbered from 1.
    EXPECT_STREQ(kUltrasonicPassages[9], "10. Misura del rumore dinamico");
}

TEST(ToolTables, BadgeTracks) {
    struct Case {
        uint8_t tracks;
        const char *text;
        const char *t1, *t2, *t3;
        bool refused;
    };
    // Bits 0x20, 0x40 and 0x80 ask for tracks 1, 2 and 3. When several are asked for, the text is
    // split at each 't', and the 't' stays with the track it opens. With one track there is no
    // split, so "1234t5678" stays whole. Tracks 1 and 3 without 2 are refused, while no track at
    // all gives three empty texts without a refusal.
    const Case cases[] = {
        {0xA0, "1234t5678", "", "", "", true},
        {0x20, "1234t5678", "1234t5678", "", "", false},
        {0x40, "5678", "", "5678", "", false},
        {0x80, "9012", "", "", "9012", false},
        {0x60, "1234t5678", "1234", "t5678", "", false},
        {0xC0, "5678t9012", "", "5678", "t9012", false},
        {0xE0, "1234t5678t9012", "1234", "t5678", "t9012", false},
        {0x00, "1234", "", "", "", false},
    };
    for (const Case &c : cases) {
        const BadgeTracks b = SplitBadge(c.tracks, c.text, std::strlen(c.text));
        EXPECT_EQ(b.refused, c.refused) << int(c.tracks);
        EXPECT_EQ(b.track[0], c.t1) << int(c.tracks);
        EXPECT_EQ(b.track[1], c.t2) << int(c.tracks);
        EXPECT_EQ(b.track[2], c.t3) << int(c.tracks);
    }
    // The text is cut at the length the unit gave.
    EXPECT_EQ(SplitBadge(0x40, "5678XXXX", 4).track[1], "5678");
    const std::string track3(200, '7');
    const std::string shown = BadgeTrack3Display(track3);
    // One blank is added after the first 90 characters however long the track is, so 200 become
    // 201. At exactly 90 the blank ends up at the end, and 89 characters stay as they are.
    EXPECT_EQ(shown.size(), 201u);
    EXPECT_EQ(shown[90], ' ');
    EXPECT_EQ(BadgeTrack3Display(std::string(89, '7')), std::string(89, '7'));
    EXPECT_EQ(BadgeTrack3Display(std::string(90, '7')), std::string(90, '7') + " ");
}

TEST(ToolTables, HistoryAndDump) {
    // The counter runs in steps of five minutes: 13 x 5 = 65 minutes is 1:05:00.
    EXPECT_EQ(HistoryTimeText(12), "1:00:00");
    EXPECT_EQ(HistoryTimeText(13), "1:05:00");
    EXPECT_EQ(HistoryTimeText(0), "0:00:00");
    std::vector<uint8_t> block(0x9000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    const std::string text = DumpText(block.data(), block.size());
    // The count starts at 1 because no line break follows the last line. Sixteen bytes to a line
    // make 0x9000 / 16 = 0x900 lines, the last of them at address 0x8FF0.
    size_t lines = 1;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 0x900u);
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "00000000: 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(text.substr(text.rfind("\r\n") + 2, 9), "00008FF0:");
}

TEST(ToolTables, HexEntryAndDisplay) {
    struct Row {
        const char *piece;
        uint8_t value;
    };
    // Parsing stops at the first character that is no hex digit, so "1G" gives 1 and "0x55" gives
    // 0, stopped by the x. A leading blank is not skipped. Of longer numbers only the low byte is
    // kept, so "123" gives 0x23.
    for (const Row &r : {Row{"1G", 0x01}, Row{"ZZ", 0x00}, Row{"0x55", 0x00}, Row{"6c", 0x6C}, Row{"AB", 0xAB},
                         Row{"", 0}, Row{" 5", 0}, Row{"123", 0x23}})
        EXPECT_EQ(ParseHexByte(r.piece), r.value) << r.piece;
    const HexCommand c = ParseHexCommand("55.6c");
    EXPECT_EQ(c.typed, 2u);
    // The buffer has its full size whatever was typed, with zeros after the typed bytes. The typed
    // field tells how many bytes came from the text.
    ASSERT_EQ(c.bytes.size(), kSensorBufferBytes);
    EXPECT_EQ(c.bytes[0], 0x55);
    EXPECT_EQ(c.bytes[1], 0x6C);
    EXPECT_EQ(c.bytes[2], 0x00);
    EXPECT_EQ(ParseHexCommand("55.6c.0").typed, 3u);
    // An empty text leaves a zeroed buffer, not the last answer.
    const HexCommand empty = ParseHexCommand("");
    EXPECT_EQ(empty.typed, 0u);
    EXPECT_EQ(std::count(empty.bytes.begin(), empty.bytes.end(), 0), static_cast<long>(kSensorBufferBytes));
    // More pieces than the buffer holds stop at the buffer.
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "1.";
    EXPECT_EQ(ParseHexCommand(many).typed, kSensorBufferBytes);

    uint8_t bytes[20] = {0x55, 0x6C};
    // From the third byte on the values count up from 0, so a byte shown in the wrong place is
    // easy to spot.
    for (int i = 2; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(i - 2);
    const std::vector<std::string> lines = HexDisplayLines(bytes, 20);
    ASSERT_EQ(lines.size(), 2u);
    // Sixteen bytes fill a line, with a dash between the eighth and the ninth and no dot at the
    // end. A shorter last line does end with a dot.
    EXPECT_EQ(lines[0], "55.6c.00.01.02.03.04.05-06.07.08.09.0a.0b.0c.0d");
    EXPECT_EQ(lines[1], "0e.0f.10.11.");
    // Counts larger than the buffer are held at its size, and smaller ones pass unchanged.
    EXPECT_EQ(BoundSensorCount(65535), kSensorBufferBytes);
    EXPECT_EQ(BoundSensorCount(128), 128u);
}

TEST(ToolTables, BeltSamples) {
    struct Row {
        size_t index;
        uint8_t value;
        int32_t bad;
    };
    const size_t n = 1000;
    // Values from 110 to 145 are accepted. Of 1000 samples only those from 10 to 599 are checked,
    // which leaves out the first 10 and the last 400, so a zero at 9 or at 600 goes unnoticed.
    for (const Row &r : {Row{10, 110, -1}, Row{10, 145, -1}, Row{10, 109, 10}, Row{599, 146, 599},
                         Row{600, 0, -1}, Row{9, 0, -1}, Row{300, 146, 300}}) {
        std::vector<uint8_t> s(n, 120);
        s[r.index] = r.value;
        EXPECT_EQ(BeltFirstBadSample(s.data(), n), r.bad) << r.index << " " << int(r.value);
    }
    // With fewer than 400 samples nothing is left to check. The length is unsigned, so taking 400
    // from 300 must not wrap round to a huge range.
    std::vector<uint8_t> small(300, 0);
    EXPECT_EQ(BeltFirstBadSample(small.data(), small.size()), -1);
}

TEST(ToolTables, SpeedBudgetAndSorter) {
    // The cost is 0 up to the first limit, 1 up to and including the second, and 2 beyond it.
    EXPECT_EQ(DocSpeedCost(10, 10, 13), 0);
    EXPECT_EQ(DocSpeedCost(11, 10, 13), 1);
    EXPECT_EQ(DocSpeedCost(13, 10, 13), 1);
    EXPECT_EQ(DocSpeedCost(14, 10, 13), 2);
    std::string sorters;
    for (int i = 0; i < 10; ++i)
        sorters += std::to_string(ReadTestSorter(false, i, 10));
    // All documents go to sorter 5 except the last of the run, which goes to 1. With the flag set,
    // even the first goes to 1.
    EXPECT_EQ(sorters, "5555555551");
    EXPECT_EQ(ReadTestSorter(true, 0, 10), 1);
}

TEST(ToolTables, CardLines) {
    // The result is the index, from 0, of the first character that differs, or -1 for a match. The
    // reference line has 31 characters, so a text without the final T fails at 30, and one with an
    // extra character fails at 31.
    EXPECT_EQ(CardLineMismatch(kCardLines[0], "B1234567890ABCDEFGHIJKLMNOPQRS"), 30);
    EXPECT_EQ(CardLineMismatch(kCardLines[0], "B1234567890ABCDEFGHIJKLMNOPQRST"), -1);
    EXPECT_EQ(CardLineMismatch(kCardLines[0], "B1234567890ABCDEFGHIJKLMNOPQRSTU"), 31);
    EXPECT_EQ(CardLineMismatch(kCardLines[2], "BIJKLMNOPQRSTUVWXYZ<>+&%#<<<<<<"), -1);
    // A line that was read too short has no character to show at that place. The zero passed for
    // it adds nothing, and the message ends after "char ".
    EXPECT_EQ(CardLineMessage(1, 30, 'T', '\0'), "Error on decode codeline 1\n\nchar nr. 30  -  char T  with  char ");
    EXPECT_EQ(CardLineMessage(2, 4, 'X', 'Y'), "Error on decode codeline 2\n\nchar nr. 4  -  char X  with  char Y");
}

TEST(ToolTables, DistanceTables) {
    std::vector<uint8_t> row(120, 200);
    for (int bar : {20, 40, 60, 80})
        for (int k = 0; k < 3; ++k)
            row[static_cast<size_t>(bar + k)] = 10;
    // If a level in between counted as dark, it would make a fifth bar at 50 and change the
    // distances below.
    row[50] = 128;  // neither dark nor light
    struct Row {
        int n;
        std::vector<int32_t> distances;
    };
    // The number counts bars with both ends included: 2 measures to the next bar, 20 each, and 3
    // to the one after, 40 each. With 1 a bar is measured to itself, which gives four zeros.
    // Numbers below 1 or above the four bars give an empty table.
    for (const Row &r : {Row{2, {20, 20, 20}}, Row{3, {40, 40}}, Row{4, {60}}, Row{5, {}}, Row{0, {}},
                         Row{-1, {}}, Row{1, {0, 0, 0, 0}}})
        EXPECT_EQ(DistanceTable(row.data(), 120, r.n), r.distances) << r.n;
    // Through a DIB: only its middle row counts.
    const TestDib dib = BarsDib(120, 9, {20, 40, 60, 80});
    EXPECT_EQ(DistanceTableOf(dib.bytes.data(), dib.bytes.size(), 2), (std::vector<int32_t>{20, 20, 20}));
}

TEST(ToolTables, ColourCheck) {
    // Each case changes a fresh default card, so a failure comes from that one change. The
    // expected message is the whole text, and it is empty when the card passes.
    struct Case {
        const char *name;
        std::function<void(ColourCard &)> change;
        bool passed;
        const char *message;
    };
    const Case cases[] = {
        {"good card", [](ColourCard &) {}, true, ""},
        {"white red 186", [](ColourCard &c) { c.white = {186, 230, 230}; }, false,
         "Average 186 of RED light on the WHITE is out of range (min = 187 - max = 255) !"},
        {"red on red", [](ColourCard &c) { c.red = {150, 20, 20}; }, false,
         "Average 150 of RED light on the RED out of range (min = 153 - max = 221) !"},
        {"green on black", [](ColourCard &c) { c.black = {10, 40, 10}; }, false,
         "Average 40 of GREEN light on the white is out of range (min = 0 - max = 34) !"},
        {"minimum and maximum 25 off", [](ColourCard &c) { c.whiteSwing = 25; }, false,
         "Max 255 value of the RED light on the WHITE is greater of the average 230 + 0x18 !"},
        {"24 off passes", [](ColourCard &c) { c.whiteSwing = 24; }, true, ""},
    };
    for (const Case &c : cases) {
        ColourCard card;
        c.change(card);
        const TestDib dib = ColourCardDib(card);
        std::string message;
        EXPECT_EQ(CheckColourTestImage(dib.bytes.data(), dib.bytes.size(), message), c.passed) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST(ToolTables, GreyCheck) {
    struct Case {
        const char *name;
        std::function<void(GreyCard &)> change;
        bool passed;
        const char *message;
    };
    // The first marker at row 53 is too far from the base, while another at row 51 is still
    // accepted. An empty message on a failing case means that only its start is compared, in the
    // loop below.
    const Case cases[] = {
        {"good card", [](GreyCard &) {}, true, ""},
        {"marker at row 53", [](GreyCard &c) { c.markerStart[0] = 53; }, false,
         "Drag document not alligned at the base !"},
        {"marker at row 51", [](GreyCard &c) { c.markerStart[3] = 51; }, true, ""},
        {"broken marker", [](GreyCard &c) { c.markerGap = 60; }, false, "Drag document not regular !"},
        {"dark white", [](GreyCard &c) { c.level[0] = 190; }, false,
         "Average 190 of light on the WHITE is out of range (min = 204 - max = 255) !"},
        {"step in the red", [](GreyCard &c) { c.redStep = 20; }, false, ""},
    };
    for (const Case &c : cases) {
        GreyCard card;
        c.change(card);
        const TestDib dib = GreyCardDib(card);
        const GreyCheck g = CheckGreyTestImage(dib.bytes.data(), dib.bytes.size());
        EXPECT_EQ(g.passed, c.passed) << c.name;
        if (*c.message)
            EXPECT_EQ(g.message, c.message) << c.name;
        else if (!c.passed)
            EXPECT_EQ(g.message.rfind("Distance of 20 pixel, between row", 0), 0u) << c.name << ": " << g.message;
    }
    // The white strip's numbers come whatever the markers say.
    GreyCard card;
    // This card fails on its marker, as in the second case above, yet the ramp of 6 must still
    // appear in both white values.
    card.markerStart[0] = 53;
    card.whiteRamp = 6;
    const TestDib dib = GreyCardDib(card);
    const GreyCheck g = CheckGreyTestImage(dib.bytes.data(), dib.bytes.size());
    EXPECT_EQ(g.whiteSpread, 6);
    EXPECT_EQ(g.rowDifference, 6);
}

TEST(ToolTables, PatchStatisticsOnOddImages) {
    // Narrower than the strip, and eight rows or fewer: no reads past the
    // image, no division by zero.
    const TestDib narrow = BarsDib(200, 40, {});
    LightProfiles p;
    // The patch starts at column 1142 of an image 200 wide, so there is nothing to average and the
    // result is 0. The profile still gets one entry for each of the 40 rows.
    const PatchStats s = PatchLightStatistics(narrow.bytes.data(), narrow.bytes.size(), 1142, 80, p);
    EXPECT_EQ(s.red.average, 0);
    EXPECT_EQ(p.red.size(), 40u);
    const TestDib flat = BarsDib(1300, 8, {});
    const PatchStats f = PatchLightStatistics(flat.bytes.data(), flat.bytes.size(), 158, 80, p);
    EXPECT_EQ(f.blue.average, 0);
    // A profile sized by the image, not by 864 rows.
    const TestDib tall = BarsDib(1300, 1000, {});
    PatchLightStatistics(tall.bytes.data(), tall.bytes.size(), 158, 80, p);
    EXPECT_EQ(p.blue.size(), 1000u);
    // The last row must be filled with the light background as well, not just allotted.
    EXPECT_EQ(p.blue[999], 200);
    // A truncated block is refused.
    std::string message;
    // The length of 2000 is enough for the headers but far too short for 1300 x 1000 pixels, so
    // the size has to be checked before any pixel is read.
    EXPECT_FALSE(CheckColourTestImage(tall.bytes.data(), 2000, message));
}

TEST(ToolTables, HistogramAndProfiles) {
    std::array<uint32_t, 256> counts{};
    counts[50] = 7;
    counts[200] = 7;
    counts[100] = 3;
    // Levels 50 and 200 are tied at 7, and the lower one wins.
    EXPECT_EQ(HistogramPeak(counts), 50);
    const PlotDib h = PlotHistogram(7, counts);
    EXPECT_EQ(h.width(), 572);
    // Levels stand two columns apart from column 16, so level 100 is at 216. The height is scaled
    // to the peak and doubled, and the 84 rows run from 10 to 93, leaving row 94 free.
    EXPECT_EQ(h.at(16 + 200, 10 + 83), kPlotDarkRed);  // 3 x 100 / 7 = 42: 84 rows
    EXPECT_NE(h.at(17 + 200, 10 + 84), kPlotDarkRed);
    EXPECT_EQ(h.at(16 + 2 * 3, 10), kPlotDarkRed);         // an empty level: one mark
    const TestDib grey = BarsDib(40, 10, {});
    const auto g = GreyHistogram(grey.bytes.data(), grey.bytes.size());
    // All 40 x 10 pixels are background at level 200.
    EXPECT_EQ(g[200], 400u);

    LightProfiles p;
    p.red.assign(700, 100);
    p.green.assign(700, 100);
    p.blue.assign(700, 100);
    p.blue[8] = 90;
    p.blue[9] = 120;
    p.blue[10] = 95;
    p.blue[11] = 105;
    const uint8_t reference[3] = {100, 100, 100};
    // From index 8 on, two samples are reduced to the one farther from the reference. Of 90 and
    // 120 against 100 the 120 stays, at index 8. The next pair, 95 and 105, is equally far and
    // goes to index 9.
    ReduceLightProfiles(700, p, reference);
    EXPECT_EQ(p.blue[8], 120);
    EXPECT_EQ(p.blue[9], 105);  // a tie takes the second
    const PlotDib plot = PlotLightProfiles(700, true, p);
    // Half of 700 is 350, rounded up to 352 to keep the rows aligned, and 32 columns are added for
    // the margins.
    EXPECT_EQ(plot.width(), 352 + 32);
    // The reduced 120 at index 8 is drawn 16 columns in and 10 rows up. Colour index 3 has just
    // the two blue bits set.
    EXPECT_EQ(plot.at(16 + 8, 130), 3);
}
