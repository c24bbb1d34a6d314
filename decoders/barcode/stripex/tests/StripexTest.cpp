#include "Stripex.h"
#include "StripexBounds.h"
#include "StripexDecoders.h"
#include "StripexLocalize.h"
#include "StripexScan.h"

#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

using namespace stripex;

namespace {

std::vector<uint8_t> dibBytes(int32_t width, int32_t height, int depth, int32_t ppm)
{
    void *dib = IMGCreateDIB(width, height, depth, ppm, ppm);
    std::vector<uint8_t> out(static_cast<uint8_t *>(dib), static_cast<uint8_t *>(dib) + IMGDibBytes(dib));
    IMGFreeDIB(dib);
    return out;
}

BITMAPINFOHEADER *header(std::vector<uint8_t> &dib) { return reinterpret_cast<BITMAPINFOHEADER *>(dib.data()); }

}  // namespace

// ---- exports and their checks -----------------------------------------------

TEST(StripexVersion, OnlyTheLowSixteenBitsOfTheLengthCount)
{
    struct Case {
        int length;
        int answer;
        const char *text;
    } cases[] = {
        {36, 0, "Stripex.dll  --  Version 2.4.0.0"},
        {35, 4, "Stripex.dll  --  Version 2.4.0.0"},
        {65536 + 10, 4, "Stripex.d"},
        {65536 + 40, 0, "Stripex.dll  --  Version 2.4.0.0"},
        {1, 4, ""},
        {10, 4, "Stripex.d"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(BAR_GetVersion(buffer, c.length), c.answer) << c.length;
        EXPECT_STREQ(buffer, c.text) << c.length;
        // Nothing beyond the text and its NUL is touched.
        EXPECT_EQ(buffer[strlen(c.text) + 1], 'x') << c.length;
    }
    EXPECT_EQ(BAR_GetVersion(nullptr, 36), 4);
    char one = 'x';
    EXPECT_EQ(BAR_GetVersion(&one, 65536), 4);  // low bits 0: nothing written
    EXPECT_EQ(one, 'x');
}

TEST(StripexExports, FreeRegion)
{
    EXPECT_EQ(BAR_FreeRegion(nullptr), -5);
    int notAList[4] = {};
    EXPECT_EQ(BAR_FreeRegion(notAList), -5);
    auto dib = dibBytes(64, 32, 8, 7874);
    BarRegion *list = BAR_LocalizeRegion(dib.data());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].height, 0);  // blank: the closing record only
    EXPECT_EQ(BAR_FreeRegion(list), 0);
    list = BAR_LocalizeRegionEx(dib.data(), 52);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GlobalFree(list), nullptr);  // the kit's own free releases it too
}

TEST(StripexExports, ChecksInOrderWithTheirReplies)
{
    char text[64];
    int direction = 7;
    BarRegion *regions = reinterpret_cast<BarRegion *>(&direction);
    auto good = dibBytes(100, 40, 8, 7874);
    // The buffer size is looked at before the DIB.
    EXPECT_EQ(BAR_DecodeImageEx(nullptr, 0, 1, 1, 1, 1, 52, 3, text, &regions, &direction), -5);
    EXPECT_EQ(regions, nullptr);
    EXPECT_EQ(BAR_DecodeImage(good.data(), 0, -1, -1, -1, -1, 52, 3, text, &direction), -5);
    EXPECT_EQ(BAR_DecodeImage(good.data(), 0, -1, -1, -1, -1, 52, 4, nullptr, &direction), -5);
    EXPECT_EQ(BAR_DecodeImage(nullptr, 0, -1, -1, -1, -1, 52, 4, text, &direction), -4);

    struct Bad {
        const char *what;
        int depth;
        int32_t width, height, xppm, yppm;
    } bad[] = {
        {"16 bits", 16, 100, 40, 7874, 7874},     {"resolutions differ", 8, 100, 40, 7874, 3937},
        {"150 dpi", 8, 100, 40, 5906, 5906},     {"zero width", 8, 0, 40, 7874, 7874},
        {"negative width", 8, -100, 40, 7874, 7874}, {"huge", 8, 1 << 20, 1 << 20, 7874, 7874},
    };
    for (const Bad &b : bad) {
        auto dib = good;
        header(dib)->biBitCount = WORD(b.depth);
        header(dib)->biWidth = b.width;
        header(dib)->biHeight = b.height;
        header(dib)->biXPelsPerMeter = b.xppm;
        header(dib)->biYPelsPerMeter = b.yppm;
        EXPECT_EQ(BAR_DecodeImageEx(dib.data(), 0, -1, -1, -1, -1, 52, 64, text, &regions, &direction), -4) << b.what;
        EXPECT_EQ(regions, nullptr);
        EXPECT_EQ(BAR_LocalizeRegion(dib.data()), nullptr) << b.what;
        EXPECT_EQ(BAR_DecodeFileBmp(dib.data(), 0, 0, 0, 0, 0, 52, text), -4) << b.what;
    }
    // Stated pixel data shorter than the rows need.
    auto cut = good;
    header(cut)->biSizeImage -= 1;
    EXPECT_EQ(BAR_DecodeImage(cut.data(), 0, -1, -1, -1, -1, 52, 64, text, &direction), -4);
    // A window that starts outside the image.
    EXPECT_EQ(BAR_DecodeImage(good.data(), 1, 1, 0, 1, 1, 52, 64, text, &direction), -4);  // x 200 > 100
    EXPECT_EQ(BAR_DecodeImage(good.data(), 1, 0, 1, 1, 1, 52, 64, text, &direction), -4);
    EXPECT_EQ(BAR_DecodeImage(good.data(), 1, INT_MAX, 0, 1, 1, 52, 64, text, &direction), -4);
    EXPECT_EQ(BAR_DecodeImage(good.data(), 1, 0, 0, INT_MAX, 1, 52, 64, text, &direction), -4);
    // Nothing there: -2, two NULs, a list with the closing record only.
    memset(text, 'x', sizeof text);
    direction = 7;
    EXPECT_EQ(BAR_DecodeImageEx(good.data(), 0, -1, -1, -1, -1, 52, 64, text, &regions, &direction), -2);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], '\0');
    EXPECT_EQ(direction, 0);
    ASSERT_NE(regions, nullptr);
    EXPECT_EQ(regions[0].height, 0);
    EXPECT_EQ(BAR_FreeRegion(regions), 0);
}

TEST(StripexWindow, PixelsFromMillimetresAndInches)
{
    auto dib = dibBytes(3000, 600, 8, 7874);
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(dib.data(), view));
    struct Case {
        int unit, pos_x, pos_y, sizeW, sizeH;
        bool ok;
        BarRegion r;
    } cases[] = {
        {0, 10, 5, 50, 10, true, {3000 - 511, 39, 433, 78}},
        {0x10000, 10, 5, 50, 10, true, {3000 - 511, 39, 433, 78}},  // only the unit's low bits count
        {0, -5, 5, 50, 10, true, {3000 - 40 - 433, 39, 433, 78}},
        {0, 10, -1, 50, 10, true, {3000 - 511, 40, 433, 78}},
        {0, 10, 5, 500, 10, true, {3000 - 78 - 2048, 39, 2048, 78}},  // the 2048 cap
        {0, 10, 5, 50, 100, true, {3000 - 511, 39, 433, 256}},       // the 256 cap
        {0, 10, 5, 50, -1, true, {3000 - 511, 39, 433, 256}},
        {1, 14, 1, 2, 1, true, {0, 200, 200, 200}},                 // w capped at width - x
        {1, 2, 0, -1, 1, true, {0, 0, 2048 - 1048 + 0, 200}},
        {1, 15, 0, 1, 1, false, {}},  // x 3000: outside
        {1, 0, 3, 1, 1, false, {}},   // y 600: outside
        {1, INT_MAX, 0, 1, 1, false, {}},
        {0, 0, 0, INT_MAX, 1, false, {}},
        {1, 0, 0, 1, INT_MAX / 100, false, {}},
    };
    // Row 9's width: min(3000, 2048) then at most width - x = 2600.
    cases[8].r = {3000 - 400 - 2048, 0, 2048, 200};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        BarRegion r{-9, -9, -9, -9};
        EXPECT_EQ(windowRegion(view, c.unit, c.pos_x, c.pos_y, c.sizeW, c.sizeH, r), c.ok) << i;
        if (c.ok) {
            EXPECT_EQ(r.x, c.r.x) << i;
            EXPECT_EQ(r.y, c.r.y) << i;
            EXPECT_EQ(r.width, c.r.width) << i;
            EXPECT_EQ(r.height, c.r.height) << i;
        }
    }
}

// ---- decoders on drawn edge rows ------------------------------------------------

namespace {

// Edge rows from element widths in modules (bar first), scaled.
struct Rows {
    std::vector<int32_t> edges;
    std::vector<int32_t> counts;
    void add(const std::vector<int> &widths, int scale = 3, int lead = 20)
    {
        std::vector<int32_t> row(MAX_EDGES, 0);
        int pos = lead, n = 0;
        row[size_t(n++)] = pos;
        for (int w : widths) {
            pos += w * scale;
            row[size_t(n++)] = pos;
        }
        edges.insert(edges.end(), row.begin(), row.end());
        counts.push_back(n);
    }
    EdgeRows view() const
    {
        EdgeRows r;
        r.edges = edges.data();
        r.counts = counts.data();
        r.rows = int(counts.size());
        return r;
    }
};

std::vector<int> widthsOf(const std::vector<std::string> &patterns)
{
    std::vector<int> w;
    for (const std::string &p : patterns)
        for (char c : p)
            w.push_back(c - '0');
    return w;
}

// Code 128 set B "Hi": start B 104, 'H' 40, 'i' 73, check (104 + 40 + 2 x 73) mod 103 = 84, stop.
const std::vector<std::string> HI = {"211214", "231113", "142112", "124112", "2331112"};
// EAN-13 4006381333931: guards and L/G/R patterns written out.
const std::vector<std::string> EAN = {"111",  "3211", "1123", "1114", "1411", "3121", "1222", "11111",
                                      "1411", "1411", "1411", "3112", "1411", "2221", "111"};

}  // namespace

TEST(StripexDecoders, Code128FromWrittenOutPatterns)
{
    Rows rows;
    rows.add(widthsOf(HI));
    char text[16];
    EXPECT_EQ(decodeCode128(rows.view(), text, sizeof text, false), 0);
    EXPECT_STREQ(text, "Hi");
    // Cut to size - 1 characters.
    EXPECT_EQ(decodeCode128(rows.view(), text, 2, false), 0);
    EXPECT_STREQ(text, "H");
    // A wrong check character: no reading.
    auto bad = HI;
    bad[3] = "124211";  // 85
    Rows wrong;
    wrong.add(widthsOf(bad));
    EXPECT_NE(decodeCode128(wrong.view(), text, sizeof text, false), 0);
}

TEST(StripexDecoders, Code128CarriesCharactersOnlyBetweenRowsOfTheSameCount)
{
    // Each row has a different unreadable character; together they read.
    auto spoil = [](std::vector<int> w, size_t element) {
        w[element] += 4;
        return w;
    };
    const auto good = widthsOf(HI);
    Rows rows;
    rows.add(spoil(good, 7));
    rows.add(spoil(good, 13));
    rows.add(spoil(good, 19));
    char text[16];
    EXPECT_EQ(decodeCode128(rows.view(), text, sizeof text, false), 0);
    EXPECT_STREQ(text, "Hi");
    // A row that splits differently (a leading stray bar and space) lends nothing.
    std::vector<int> shifted = {1, 1};
    shifted.insert(shifted.end(), good.begin(), good.end());
    shifted = spoil(shifted, 2 + 13);
    shifted.push_back(1);
    shifted.push_back(1);
    shifted.push_back(1);
    shifted.push_back(1);
    Rows mixed;
    mixed.add(spoil(good, 7));
    mixed.add(shifted);
    EXPECT_NE(decodeCode128(mixed.view(), text, sizeof text, false), 0);
}

TEST(StripexDecoders, Ean13CheckDigitAndParity)
{
    Rows rows;
    rows.add(widthsOf(EAN));
    char text[16];
    EXPECT_EQ(decodeEan13(rows.view(), text, sizeof text), 0);
    EXPECT_STREQ(text, "4006381333931");
    auto bad = EAN;
    bad[13] = "2122";  // last digit 2: the check fails
    Rows wrong;
    wrong.add(widthsOf(bad));
    EXPECT_NE(decodeEan13(wrong.view(), text, sizeof text), 0);
}

TEST(StripexDecoders, Interleaved2of5RowsNeedTenGPlusEightEdges)
{
    // "12": start 1111, digit 1 bars WNNNW, digit 2 spaces NWNNW, stop 311.
    const std::vector<int> good = {1, 1, 1, 1, 3, 1, 1, 3, 1, 1, 1, 1, 3, 3, 3, 1, 1};
    Rows rows;
    rows.add(good);
    char text[16];
    EXPECT_EQ(decodeInterleaved2of5(rows.view(), text, sizeof text), 0);
    EXPECT_STREQ(text, "12");
    // A stray bar in the quiet zone: 10g + 10 edges, skipped.
    std::vector<int> stray = {1, 4};
    stray.insert(stray.end(), good.begin(), good.end());
    Rows strayRows;
    strayRows.add(stray);
    EXPECT_NE(decodeInterleaved2of5(strayRows.view(), text, sizeof text), 0);
}

// Each element against the median width of its colour and class over the
// gap between that colour's narrow and wide medians.
TEST(StripexDecoders, Interleaved2of5StrayMeasuresElementsAgainstTheirKind)
{
    // "12" as in the test above, then with its first narrow space two
    // modules wide (still narrow: 2 x 3 < 7/64 of the pair's 19 x 3): the
    // spaces' medians stay 1 and 3 modules, so it strays 1 of 2.
    const std::vector<int> exact = {1, 1, 1, 1, 3, 1, 1, 3, 1, 1, 1, 1, 3, 3, 3, 1, 1};
    std::vector<int> wider = exact;
    wider[5] = 2;
    struct Case {
        std::vector<int> widths;
        double stray;
    };
    const Case cases[] = {{exact, 0.0}, {wider, 0.5}, {{1, 1, 1, 1, 3, 1, 1}, -1.0}};
    for (const Case &c : cases) {
        Rows rows;
        rows.add(c.widths);
        const double stray = i25Stray(rows.view().row(0), rows.counts[0]);
        if (c.stray < 0) {
            EXPECT_LT(stray, 0);
        } else {
            EXPECT_DOUBLE_EQ(stray, c.stray);
        }
    }
}

TEST(StripexDecoders, Interleaved2of5ReadsBetweenQuietZonesWithPrintBeyond)
{
    // "12" with print (a 10-module bar) beyond a quiet zone on either side:
    // the row reads from the part between quiet zones.  A gap under six
    // narrow elements is no quiet zone, so the row is still skipped.
    const std::vector<int> good = {1, 1, 1, 1, 3, 1, 1, 3, 1, 1, 1, 1, 3, 3, 3, 1, 1};
    const std::vector<int> name = {10, 12}, shortGap = {10, 5}, stray = {1, 4};
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> w;
        for (const auto &p : parts)
            w.insert(w.end(), p.begin(), p.end());
        return w;
    };
    struct Case {
        const char *what;
        std::vector<int> widths;
        const char *text;  // nullptr: no reading
    } cases[] = {
        {"print before", join({name, good}), "12"},
        {"print after", join({good, {12, 10}}), "12"},
        {"print on both sides", join({name, good, {12, 10}}), "12"},
        {"print after, the row ending dark", join({good, {12}}), "12"},
        {"print behind a short gap", join({shortGap, good}), nullptr},
        {"a stray bar in the quiet zone", join({stray, good}), nullptr},
        {"print before and a stray bar in the quiet zone", join({name, stray, good}), nullptr},
    };
    for (const Case &c : cases) {
        Rows rows;
        rows.add(c.widths);
        char text[16];
        const int rc = decodeInterleaved2of5(rows.view(), text, sizeof text);
        if (c.text) {
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_STREQ(text, c.text) << c.what;
        } else {
            EXPECT_NE(rc, 0) << c.what;
        }
    }
}

TEST(StripexDecoders, Interleaved2of5NarrowWideThresholdComesFromTheFirstPair)
{
    // Pixel widths of a blurred 200 dpi row, "71": narrow elements 1 to 3,
    // wide 6 and 7.  The start and the first six pair elements hold one
    // wide element, and 7/64 of their width (2.95) is below a narrow space
    // of 3; 7/64 of the first pair (4.4) is between narrow and wide.
    const std::vector<int> row = {2, 3, 1, 3, 2, 7, 2, 3, 1, 3, 6, 3, 6, 7, 6, 3, 2};
    Rows rows;
    rows.add(row, 1);
    char text[16];
    EXPECT_EQ(decodeInterleaved2of5(rows.view(), text, sizeof text), 0);
    EXPECT_STREQ(text, "71");
}

TEST(StripexDecoders, Interleaved2of5TallBandsTakeTheTextMostRowsGiveAllOfOneLength)
{
    // Pairs "12" and "34" between start 1111 and stop 311; a row that enters
    // a skewed symbol after its first pair sees narrow corners of bars as a
    // start and reads "34".
    const std::vector<int> start = {1, 1, 1, 1}, pair12 = {3, 1, 1, 3, 1, 1, 1, 1, 3, 3},
                           pair34 = {3, 1, 3, 1, 1, 3, 1, 1, 1, 3}, stop = {3, 1, 1};
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> w;
        for (const auto &p : parts)
            w.insert(w.end(), p.begin(), p.end());
        return w;
    };
    const std::vector<int> full = join({start, pair12, pair34, stop}), tail = join({start, pair34, stop});
    char text[16];
    struct Case {
        const char *what;
        int tails, fulls, empties;
        const char *text;  // nullptr: no reading
        int areaWidth = 0;  // a localised area's cells (the whole rows end at cell 155)
    } cases[] = {
        // Rows of two lengths: one of them crossed the symbol in part.
        {"two partial rows first, eight whole rows", 2, 8, 0, nullptr},
        {"one whole row in a band of ten", 0, 1, 9, nullptr},
        {"two whole rows in a band of ten", 0, 2, 8, "1234"},
        {"a band of one row", 0, 1, 0, "1234"},
        {"one partial row, then nothing", 1, 0, 7, nullptr},
        // A localised area may be cut out of a longer turned symbol: a row
        // stands only where the area holds the rows 3 modules (9 cells)
        // either side and half a quiet zone beyond the row's ends.
        {"a localised area of ten whole rows", 0, 10, 0, nullptr, 400},
        {"a localised area of forty whole rows", 0, 40, 0, "1234", 400},
        {"a localised area ending 5 cells after the stop", 0, 40, 0, nullptr, 160},
    };
    for (const Case &c : cases) {
        Rows rows;
        for (int i = 0; i < c.tails; ++i)
            rows.add(tail);
        for (int i = 0; i < c.fulls; ++i)
            rows.add(full);
        for (int i = 0; i < c.empties; ++i)
            rows.add({1, 1});
        EdgeRows view = rows.view();
        view.width = c.areaWidth;
        const int rc = decodeInterleaved2of5(view, text, sizeof text);
        if (c.text) {
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_STREQ(text, c.text) << c.what;
        } else {
            EXPECT_NE(rc, 0) << c.what;
            EXPECT_STREQ(text, "") << c.what;
        }
    }
}

TEST(StripexDecoders, Code39StopBeforeTwoThirdsOfTheRowIsNoReading)
{
    // "*A*": 121121211 would be the wrong way round; from the wide bits.
    auto character = [](uint16_t wide) {
        std::vector<int> w;
        for (int i = 8; i >= 0; --i)
            w.push_back((wide >> i) & 1 ? 3 : 1);
        return w;
    };
    std::vector<int> row;
    for (uint16_t c : {0x094, 0x109, 0x094}) {
        auto w = character(c);
        row.insert(row.end(), w.begin(), w.end());
        row.push_back(1);
    }
    row.pop_back();
    Rows rows;
    rows.add(row);
    char text[16];
    EXPECT_EQ(decodeCode39(rows.view(), text, sizeof text, 7874), 0);
    EXPECT_STREQ(text, "A");
    auto longer = row;
    longer.push_back(5);
    for (int i = 0; i < 20; ++i)
        longer.push_back(1);
    Rows noisy;
    noisy.add(longer);
    EXPECT_NE(decodeCode39(noisy.view(), text, sizeof text, 7874), 0);
}

// ---- zint symbols on cheques ---------------------------------------------------

namespace {

struct Kind1D {
    const char *name;
    int type;       // barcodeType
    int symbology;  // zint -b
    std::string data;
    std::string expected;
};

std::vector<Kind1D> kinds()
{
    const std::string fnc1(1, char(0xF7));
    return {
        {"code128 B", 52, 20, "Cheque 42-b", "Cheque 42-b"},
        {"code128 C", 52, 20, "12345678901234", "12345678901234"},
        {"code128 A", 52, 20, std::string("\x01" "ABC\x02" "DEF"), std::string("\x01" "ABC\x02" "DEF")},
        {"code128 shift", 52, 20, std::string("abc\x01" "def"), std::string("abc\x01" "def")},
        {"code128 mixed", 52, 20, "AB1234567890cd", "AB1234567890cd"},
        {"gs1-128", 54, 16, "[01]09501101530003[10]AB12[21]XYZ", fnc1 + "0109501101530003" + "10AB12" + fnc1 + "21XYZ"},
        {"i2of5 even", 50, 3, "12345678", "12345678"},
        {"i2of5 odd", 50, 3, "1234567", "01234567"},
        {"code39 digits", 51, 8, "0123456789", "0123456789"},
        {"code39 letters", 51, 8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"code39 signs", 51, 8, "- .$/+%", "- .$/+%"},
        {"ean-13", 53, 13, "400638133393", "4006381333931"},
        {"upc-a", 53, 34, "03600029145", "0036000291452"},
    };
}

// The box around a symbol's bars (without its quiet zone), in pixels and storage rows.
struct Box {
    double x0, x1, y0, y1;
};

Box boxOf(const qxfix::Placed &placed)
{
    const auto &c = placed.corners;
    return {std::min({c[0][0], c[1][0], c[2][0], c[3][0]}), std::max({c[0][0], c[1][0], c[2][0], c[3][0]}),
            std::min({c[0][1], c[1][1], c[2][1], c[3][1]}), std::max({c[0][1], c[1][1], c[2][1], c[3][1]})};
}

struct Placement {
    qxfix::Fixture fixture;
    int32_t width = 0, height = 0;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the symbol's box in pixels, storage rows
};

Placement place(const Kind1D &k, int dpi, int depth, double angle, uint32_t seed, bool background = false)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::Linear;
    s.text = k.data;
    std::string why = qxfix::zintLinear(k.symbology, k.data, s.matrix);
    EXPECT_EQ(why, "") << k.name;
    s.moduleMm = 0.33;
    s.barHeightMm = 12;
    s.centreXmm = 90;
    s.centreYmm = 45;
    s.quietModules = 14;
    s.angleDeg = angle;
    qxfix::ChequeSpec spec;
    spec.dpi = dpi;
    spec.depth = depth;
    spec.seed = seed;
    spec.blurSigmaPx = 0.6;
    spec.noise = 12;
    spec.background = background;
    spec.symbols = {s};
    Placement p;
    p.fixture = qxfix::buildCheque(spec);
    ConstDibView view;
    EXPECT_TRUE(IMGCheckDIB(p.fixture.dib.data(), view));
    p.width = view.width;
    p.height = view.height;
    const Box box = boxOf(p.fixture.placed.at(0));
    p.x0 = box.x0, p.x1 = box.x1, p.y0 = box.y0, p.y1 = box.y1;
    return p;
}

// A millimetre window around the symbol with some of its quiet zone.
void windowFor(const Placement &p, int dpi, int &pos_x, int &pos_y, int &sizeW, int &sizeH)
{
    const double ppmm = dpi / 25.4;
    const double margin = 2.0 * ppmm;
    pos_x = int(std::floor((p.width - p.x1 - margin) / ppmm));
    const double right = p.width - std::trunc(pos_x * ppmm);
    sizeW = int(std::ceil((right - (p.x0 - margin) - 40) / ppmm));
    pos_y = int(std::floor((p.y0 + 4) / ppmm));
    sizeH = int(std::floor((p.y1 - p.y0 - 8) / ppmm));
}

}  // namespace

class StripexFixtures : public ::testing::TestWithParam<int> {};

TEST_P(StripexFixtures, EveryKindReadsByWindowAndByLocalisation)
{
    const int dpi = GetParam();
    int seed = 1;
    for (const Kind1D &k : kinds())
        for (int depth : {1, 4, 8, 24, 32}) {
            const double angle = (seed % 3) - 1.0;  // -1, 0, 1 degrees
            Placement p = place(k, dpi, depth, angle, uint32_t(seed++));
            int pos_x, pos_y, sizeW, sizeH;
            windowFor(p, dpi, pos_x, pos_y, sizeW, sizeH);
            char text[512];
            int direction = 0;
            BarRegion *regions = nullptr;
            const std::string what = std::string(k.name) + " " + std::to_string(dpi) + " dpi " + std::to_string(depth) + " bits";
            EXPECT_EQ(BAR_DecodeImageEx(p.fixture.dib.data(), 0, pos_x, pos_y, sizeW, sizeH, k.type, sizeof text, text,
                                        &regions, &direction),
                      0)
                << what << " window";
            EXPECT_EQ(std::string(text), k.expected) << what << " window";
            EXPECT_EQ(direction, 1) << what;
            if (regions) {
                EXPECT_GT(regions[0].height, 0);
                EXPECT_EQ(regions[1].height, 0);
                BAR_FreeRegion(regions);
            }
            EXPECT_EQ(BAR_DecodeImage(p.fixture.dib.data(), 0, 0, 0, 0, 0, k.type, sizeof text, text, &direction), 0)
                << what << " localised";
            EXPECT_EQ(std::string(text), k.expected) << what << " localised";
        }
}

INSTANTIATE_TEST_SUITE_P(Dpi, StripexFixtures, ::testing::Values(200, 300));

// The whole image (a window of four -1) reads the first 2048 columns and 256
// stored rows: every kind printed low on a blank page, at each depth.
TEST_P(StripexFixtures, EveryKindReadsAsTheWholeImageInsideItsFirstRows)
{
    const int dpi = GetParam();
    const int depths[] = {1, 4, 8, 24, 32};
    int n = 0;
    for (const Kind1D &k : kinds()) {
        qxfix::Symbol s;
        s.kind = qxfix::Kind::Linear;
        s.text = k.data;
        ASSERT_EQ(qxfix::zintLinear(k.symbology, k.data, s.matrix), "") << k.name;
        s.moduleMm = 0.33;
        s.barHeightMm = 8;
        s.centreXmm = 90;
        s.centreYmm = 110 - 12;  // 8 to 16 mm above the bottom edge
        s.quietModules = 14;
        s.angleDeg = (n % 3) - 1.0;
        qxfix::ChequeSpec spec;
        spec.dpi = dpi;
        spec.depth = depths[n % 5];
        spec.seed = uint32_t(100 + n);
        spec.blank = true;
        spec.blurSigmaPx = 0.6;
        spec.noise = 12;
        spec.symbols = {s};
        const qxfix::Fixture f = qxfix::buildCheque(spec);
        char text[512];
        int direction = 0;
        const std::string what = std::string(k.name) + " " + std::to_string(dpi) + " dpi " + std::to_string(spec.depth) + " bits";
        EXPECT_EQ(BAR_DecodeImage(f.dib.data(), 0, -1, -1, -1, -1, k.type, sizeof text, text, &direction), 0) << what;
        EXPECT_EQ(std::string(text), k.expected) << what;
        ++n;
    }
}

namespace {

// One whole-page call: its reply, texts, areas and direction.
struct PageRead {
    int result = 0;
    std::vector<std::string> texts;
    std::vector<BarRegion> regions;
    int direction = 0;
};

PageRead readPage(const void *dib, int type, bool scanLines)
{
    scanLinesFirst = scanLines;
    PageRead r;
    char text[512];
    memset(text, 'x', sizeof text);
    BarRegion *regions = nullptr;
    r.result = BAR_DecodeImageEx(dib, 0, 0, 0, 0, 0, type, sizeof text, text, &regions, &r.direction);
    scanLinesFirst = true;
    for (const char *t = text; *t; t += strlen(t) + 1)
        r.texts.emplace_back(t);
    for (int i = 0; regions && regions[i].height != 0; ++i)
        r.regions.push_back(regions[i]);
    BAR_FreeRegion(regions);
    return r;
}

int64_t overlap(const BarRegion &a, const BarRegion &b)
{
    const int64_t w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int64_t h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// The scan lines and the localisation read the same texts in the same
// order, in the same direction, from areas around the same symbols; the
// scan lines read them themselves (the localisation reads when they
// confirm nothing).
// A symbol 10 mm tall centred 80 mm from the left, for pages of several.
qxfix::Symbol rowSymbol(const Kind1D &k, double centreYmm, double angleDeg)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::Linear;
    EXPECT_EQ(qxfix::zintLinear(k.symbology, k.data, s.matrix), "") << k.name;
    s.moduleMm = 0.33;
    s.barHeightMm = 10;
    s.centreXmm = 80;
    s.centreYmm = centreYmm;
    s.quietModules = 14;
    s.angleDeg = angleDeg;
    return s;
}

void expectSameAsLocalisation(const void *dib, int type, const std::string &what)
{
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(dib, view));
    std::vector<std::string> scanned;
    for (const ScanReading &r : scanLines(view, type))
        scanned.push_back(r.text);
    const PageRead fast = readPage(dib, type, true), slow = readPage(dib, type, false);
    EXPECT_EQ(scanned, slow.texts) << what;
    EXPECT_EQ(fast.result, slow.result) << what;
    EXPECT_EQ(fast.texts, slow.texts) << what;
    EXPECT_EQ(fast.direction, slow.direction) << what;
    ASSERT_EQ(fast.regions.size(), slow.regions.size()) << what;
    for (size_t i = 0; i < fast.regions.size(); ++i) {
        const BarRegion &f = fast.regions[i], &s = slow.regions[i];
        const int64_t smaller = std::min(int64_t(f.width) * f.height, int64_t(s.width) * s.height);
        EXPECT_GE(overlap(f, s) * 10, smaller * 8)
            << what << " area " << i << ": scan " << f.x << "," << f.y << " " << f.width << "x" << f.height
            << ", localisation " << s.x << "," << s.y << " " << s.width << "x" << s.height;
    }
}

}  // namespace

// Every kind at every depth, skewed both ways and upside down, on plain
// and patterned cheques: the scan lines give what the localisation gives.
TEST_P(StripexFixtures, ScanLinesReadWhatTheLocalisationReads)
{
    const int dpi = GetParam();
    const double angles[] = {-3, -1.5, 0, 1, 2.5, 180, 178.5};
    int n = 0;
    for (const Kind1D &k : kinds())
        for (int depth : {1, 4, 8, 24, 32}) {
            const double angle = angles[n % 7];
            Placement p = place(k, dpi, depth, angle, uint32_t(500 + n), n % 2 == 1);
            expectSameAsLocalisation(p.fixture.dib.data(), k.type,
                                     std::string(k.name) + " " + std::to_string(dpi) + " dpi " + std::to_string(depth) +
                                         " bits " + std::to_string(angle) + " degrees");
            ++n;
        }
}

// Two symbols of a kind, a Code 39 read as Code 128, and a page without
// symbols: the same answers either way.
TEST(StripexScanLines, SeveralSymbolsAndNoneAsTheLocalisation)
{
    const std::vector<Kind1D> all = kinds();
    struct Case {
        const char *what;
        std::vector<std::pair<Kind1D, double>> symbols;  // kind, centre mm from the top
        int type;
    };
    const Case cases[] = {
        {"two code 128", {{all[0], 30}, {all[1], 62}}, 52},
        {"two code 128 upside down", {{all[1], 30}, {all[4], 62}}, 52},
        {"code 39 above code 128", {{all[8], 30}, {all[0], 62}}, 52},
        {"two ean-13", {{all[11], 28}, {all[12], 60}}, 53},
        {"no symbol", {}, 52},
    };
    int seed = 40;
    for (const Case &c : cases) {
        qxfix::ChequeSpec spec;
        spec.dpi = 200;
        spec.depth = 8;
        spec.seed = uint32_t(seed++);
        spec.blurSigmaPx = 0.5;
        spec.noise = 8;
        for (const auto &[k, y] : c.symbols)
            spec.symbols.push_back(
                rowSymbol(k, y, std::string(c.what).find("upside") != std::string::npos ? 180.5 : 1));
        const qxfix::Fixture f = qxfix::buildCheque(spec);
        expectSameAsLocalisation(f.dib.data(), c.type, c.what);
    }
}

namespace {

std::vector<BarRegion> localised(const void *dib, int type, const std::vector<BarPlace> *places)
{
    BarRegion *list = localizeRegions(
        dib, type, [](size_t n) { return static_cast<BarRegion *>(calloc(n, sizeof(BarRegion))); }, places);
    std::vector<BarRegion> out;
    for (int i = 0; list && list[i].height != 0; ++i)
        out.push_back(list[i]);
    free(list);
    return out;
}

}  // namespace

// The places the scan marks as crossing bars hold every area the
// localisation finds on the whole page, give or take a pixel: skewed as far as a row can still
// see bars, tall and short bars, grey, over background print; a page with
// no print marks none and reads nothing.
// Bar codes printed across the document (bars along the rows) are read
// from the page's columns; the area is given in page columns and stored
// rows around the symbol, within the record's limits.
TEST(StripexScanLines, SymbolsAcrossThePageReadFromItsColumns)
{
    const std::vector<Kind1D> all = kinds();
    int n = 0;
    for (const Kind1D &k : {all[0], all[6], all[11]})
        for (const auto &[angle, depth] : {std::pair{90.0, 8}, std::pair{271.5, 24}, std::pair{-88.0, 4}}) {
                const std::string what = std::string(k.name) + " " + std::to_string(angle) + " degrees " +
                                         std::to_string(depth) + " bits";
                qxfix::ChequeSpec cheque;
                cheque.dpi = n % 2 ? 300 : 200;
                cheque.depth = depth;
                cheque.seed = uint32_t(700 + n++);
                cheque.blurSigmaPx = 0.6;
                cheque.noise = 12;
                cheque.symbols = {rowSymbol(k, 35, angle)};
                const qxfix::Fixture f = qxfix::buildCheque(cheque);
                const auto [x0, x1, y0, y1] = boxOf(f.placed.at(0));
                const PageRead r = readPage(f.dib.data(), k.type, true);
                ASSERT_EQ(r.result, 0) << what;
                EXPECT_EQ(r.texts, std::vector<std::string>{k.expected}) << what;
                ASSERT_EQ(r.regions.size(), 1u) << what;
                const BarRegion &g = r.regions[0];
                // The bars' ends as followed, within a pixel or two of the ink.
                EXPECT_LE(g.x, x0 + 2) << what;
                EXPECT_GE(g.x + g.width, x1 - 2) << what;
                EXPECT_LE(g.height, BAR_MAX_HEIGHT) << what;
                EXPECT_GE(g.y + g.height, y0 + (y1 - y0) / 4) << what;
                EXPECT_LE(g.y, y0 + (y1 - y0) / 4) << what;
                EXPECT_TRUE(r.direction == 1 || r.direction == 2) << what;
                // Not looked for: the localisation finds only bars across the rows.
                scanAcross = false;
                const PageRead without = readPage(f.dib.data(), k.type, true);
                scanAcross = true;
                EXPECT_EQ(without.result, -2) << what;
        }
}

namespace {

// A symbol of 0.3 mm modules on an 8-bit cheque, its levels then pressed
// towards `white`: 30 % of the contrast left (or `contrastPercent`).
qxfix::Fixture faintSymbol(const Kind1D &k, int dpi, uint32_t seed, double blurPx, int noise, double angle, int white,
                           double moduleMm = 0.3, int contrastPercent = 30)
{
    qxfix::ChequeSpec cheque;
    cheque.dpi = dpi;
    cheque.depth = 8;
    cheque.seed = seed;
    cheque.blurSigmaPx = blurPx;
    cheque.noise = noise;
    qxfix::Symbol s = rowSymbol(k, 35, angle);
    s.moduleMm = moduleMm;
    cheque.symbols = {s};
    qxfix::Fixture f = qxfix::buildCheque(cheque);
    ConstDibView view;
    if (!IMGCheckDIB(f.dib.data(), view))
        return f;
    uint8_t *bits = f.dib.data() + (view.data - f.dib.data());
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            uint8_t &v = bits[size_t(y) * size_t(view.stride) + size_t(x)];
            v = uint8_t(white - (white - std::min<int>(v, white)) * contrastPercent / 100);
        }
    return f;
}

// The scan rows read the page's one symbol, and nothing once `way` is off.
void expectReadsOnlyWith(const qxfix::Fixture &f, const Kind1D &k, bool &way, const std::string &what)
{
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
    const std::vector<ScanReading> found = scanLines(view, k.type);
    ASSERT_EQ(found.size(), 1u) << what;
    EXPECT_EQ(found[0].text, k.expected) << what;
    way = false;
    EXPECT_TRUE(scanLines(view, k.type).empty()) << what;
    way = true;
}

// A symbol of 0.25 mm modules on a 300 dpi cheque, lightly blurred and noisy.
qxfix::Fixture smallModuleSymbol(const Kind1D &k, uint32_t seed, double angle, double barHeightMm, double centreXmm,
                                 double centreYmm)
{
    qxfix::ChequeSpec cheque;
    cheque.dpi = 300;
    cheque.depth = 8;
    cheque.seed = seed;
    cheque.blurSigmaPx = 0.5;
    cheque.noise = 6;
    qxfix::Symbol s = rowSymbol(k, centreYmm, angle);
    s.moduleMm = 0.25;
    s.barHeightMm = barHeightMm;
    s.centreXmm = centreXmm;
    cheque.symbols = {s};
    return qxfix::buildCheque(cheque);
}

}  // namespace

// A long symbol tilted 6 degrees climbs more than its bars' height from end
// to end: no straight row crosses it whole, a slanted one does.
TEST(StripexScanLines, LongSymbolsTiltedFurtherThanTheirHeightReadOnSlantedRows)
{
    const std::vector<Kind1D> all = kinds();
    struct Case {
        size_t kind;
        double angle, barHeightMm, centreXmm;
    };
    // Code 39's 26 letters (112 mm at 0.25 mm modules) along the cheque, its
    // ten digits (48 mm) across it.
    const Case cases[] = {{9, 6, 8, 76}, {9, -6, 8, 76}, {9, 186, 8, 76}, {8, 96, 4, 40}};
    int n = 0;
    for (const Case &t : cases) {
        const Kind1D &k = all[t.kind];
        const double angle = t.angle;
        const std::string what = std::to_string(angle) + " degrees";
        const qxfix::Fixture f = smallModuleSymbol(k, uint32_t(870 + n++), angle, t.barHeightMm, t.centreXmm, 35);
        ConstDibView view;
        ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
        const std::vector<ScanReading> found = scanLines(view, k.type);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_EQ(found[0].text, k.expected) << what;
        // The area holds the symbol's middle, within the record's limits
        // (a symbol across the page is longer than an area's 256 rows).
        const auto &c = f.placed.at(0).corners;
        const double xMid = (c[0][0] + c[1][0] + c[2][0] + c[3][0]) / 4;
        const double yMid = (c[0][1] + c[1][1] + c[2][1] + c[3][1]) / 4;
        const BarRegion &g = found[0].region;
        EXPECT_LE(g.height, BAR_MAX_HEIGHT) << what;
        if (t.angle == 96) {
            EXPECT_LE(g.x, xMid) << what;
            EXPECT_GE(g.x + g.width, xMid) << what;
        } else {
            EXPECT_LE(g.y, yMid) << what;
            EXPECT_GE(g.y + g.height, yMid) << what;
        }
        scanSlanted = false;
        EXPECT_TRUE(scanLines(view, k.type).empty()) << what;
        scanSlanted = true;
    }
}

namespace {

// scanLines() with the quick row paths and without them: the same texts,
// areas, directions and bar-like places.
void expectQuickAsPlain(const void *dib, int type, const std::string &what, const char *expected = nullptr)
{
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(dib, view)) << what;
    std::vector<BarPlace> quickPlaces, plainPlaces;
    const std::vector<ScanReading> quick = scanLines(view, type, &quickPlaces);
    quickRows = false;
    const std::vector<ScanReading> plain = scanLines(view, type, &plainPlaces);
    quickRows = true;
    if (expected) {
        ASSERT_FALSE(plain.empty()) << what;
        EXPECT_EQ(plain[0].text, expected) << what;
    }
    ASSERT_EQ(quick.size(), plain.size()) << what;
    for (size_t i = 0; i < quick.size(); ++i) {
        const BarRegion &a = quick[i].region, &b = plain[i].region;
        EXPECT_EQ(quick[i].text, plain[i].text) << what;
        EXPECT_EQ(quick[i].reversed, plain[i].reversed) << what;
        EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height), std::tie(b.x, b.y, b.width, b.height)) << what;
    }
    ASSERT_EQ(quickPlaces.size(), plainPlaces.size()) << what;
    for (size_t i = 0; i < quickPlaces.size(); ++i) {
        const BarPlace &a = quickPlaces[i], &b = plainPlaces[i];
        EXPECT_EQ(std::tie(a.x0, a.x1, a.y0, a.y1, a.steps), std::tie(b.x0, b.x1, b.y0, b.y1, b.steps)) << what;
    }
}

}  // namespace

// The quick row paths (steps searched sixteen pixels at a time, rows and
// slanted rows gathered band and all sixteen pixels at a time, columns
// eight, a quiet row's noise settled without its histogram, runs searched
// for a split only when a pixel stands out, a vote ended once the rows
// left cannot change it) read what the pixel-by-pixel paths read, on
// symbols across rows, columns and slanted rows, on quiet and noisy pages,
// and on a page of noise alone.
TEST(StripexScanLines, QuickRowPathsReadWhatThePlainOnesRead)
{
    const std::vector<Kind1D> all = kinds();
    struct Case {
        size_t kind;
        double angle;
        int dpi, depth, noise;
        bool background, reads;  // reads: the symbol is found at all
    };
    const Case cases[] = {
        {0, 0, 200, 8, 12, false, true},    {6, 180, 200, 8, 12, true, true},   {8, 1, 300, 8, 6, false, true},
        {11, 0, 300, 24, 12, false, true},  {1, 90, 200, 8, 12, false, true},   {6, 271.5, 300, 8, 12, true, true},
        {8, 96, 300, 8, 6, false, true},    {9, 6, 300, 8, 6, false, true},     {9, -6, 300, 8, 6, false, true},
        {3, -90, 300, 32, 12, false, true}, {7, 2, 300, 8, 30, true, true},     {11, 0, 200, 8, 60, false, false},
        {6, 90, 300, 8, 60, true, false},   {0, 0, 200, 1, 12, false, true},   {6, 90, 300, 4, 12, false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const Kind1D &k = all[c.kind];
        const std::string what = std::string(k.name) + " " + std::to_string(c.angle) + " degrees " +
                                 std::to_string(c.dpi) + " dpi " + std::to_string(c.depth) + " bits noise " +
                                 std::to_string(c.noise);
        qxfix::ChequeSpec cheque;
        cheque.dpi = c.dpi;
        cheque.depth = c.depth;
        cheque.seed = uint32_t(1900 + n++);
        cheque.blurSigmaPx = 0.6;
        cheque.noise = c.noise;
        cheque.background = c.background;
        qxfix::Symbol s = rowSymbol(k, 35, c.angle);
        if (c.kind == 9) {  // Code 39's letters: longer than a straight row crosses at 6 degrees
            s.moduleMm = 0.25;
            s.barHeightMm = 8;
            s.centreXmm = 76;
        }
        cheque.symbols = {s};
        const qxfix::Fixture f = qxfix::buildCheque(cheque);
        expectQuickAsPlain(f.dib.data(), k.type, what, c.reads ? k.expected.c_str() : nullptr);
    }
    // Noise alone, no symbol: the noisy rows' histogram sets their step.
    std::vector<uint8_t> noise = dibBytes(1200, 500, 8, 7874);
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(noise.data(), view));
    uint8_t *bits = noise.data() + (view.data - noise.data());
    uint32_t r = 12345;
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            r = r * 1103515245u + 12345u;
            bits[size_t(y) * size_t(view.stride) + size_t(x)] = uint8_t(128 + int(r >> 24) / 2 - 64);
        }
    expectQuickAsPlain(noise.data(), BAR_TYPE_CODE128, "noise");
}

// A page whose first symbol reads on the first rows and whose second
// (tilted further than its bars' height) only on slanted rows: the passes
// left read on where no symbol was read, and both come back.
TEST(StripexScanLines, ASecondSymbolReadsOnALaterPassThanTheFirst)
{
    const std::vector<Kind1D> all = kinds();
    for (const double tilt : {6.0, -6.0}) {
        const std::string what = std::to_string(tilt) + " degrees";
        qxfix::ChequeSpec cheque;
        cheque.dpi = 300;
        cheque.depth = 8;
        cheque.seed = tilt > 0 ? 881 : 882;
        cheque.blurSigmaPx = 0.5;
        cheque.noise = 6;
        qxfix::Symbol straight = rowSymbol(all[8], 14, 0);
        straight.centreXmm = 50;
        qxfix::Symbol tilted = rowSymbol(all[9], 48, tilt);
        tilted.moduleMm = 0.25;
        tilted.barHeightMm = 8;
        tilted.centreXmm = 76;
        cheque.symbols = {straight, tilted};
        const qxfix::Fixture f = qxfix::buildCheque(cheque);
        ConstDibView view;
        ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
        std::vector<std::string> texts;
        for (const ScanReading &r : scanLines(view, all[8].type))
            texts.push_back(r.text);
        // By decreasing first stored row, as the localisation sorts its areas.
        EXPECT_EQ(texts, (std::vector<std::string>{all[8].expected, all[9].expected})) << what;
        scanSlanted = false;
        texts.clear();
        for (const ScanReading &r : scanLines(view, all[8].type))
            texts.push_back(r.text);
        scanSlanted = true;
        EXPECT_EQ(texts, std::vector<std::string>{all[8].expected}) << what;
    }
}

// Faint print (bars at 70 % of white) under blur, small modules: narrow
// elements keep only a few levels either side of the local mean, and
// still read.  Under strong paper noise as well, single rows give edges a
// pixel or two off and none reads, while the mean of a band of rows (bars
// run on along it, noise does not) reads every kind.
TEST(StripexScanLines, FaintBlurredSymbolsRead)
{
    const std::vector<Kind1D> all = kinds();
    struct Case {
        size_t kind;
        double blur;  // pixels at 200 dpi
        int noise;
        bool singleRowsRead;
    };
    const Case cases[] = {{0, 0.6, 6, true}, {6, 0.6, 6, true}, {8, 0.6, 6, true}, {11, 0.6, 6, true},
                          {1, 0.5, 60, false}, {6, 0.5, 60, false}, {8, 0.5, 60, false}, {11, 0.5, 60, false}};
    int n = 0;
    for (const Case &c : cases)
        for (int dpi : {200, 300}) {
            const Kind1D &k = all[c.kind];
            const std::string what = std::string(k.name) + " " + std::to_string(dpi) + " dpi noise " + std::to_string(c.noise);
            qxfix::Fixture f = faintSymbol(k, dpi, uint32_t((c.noise > 6 ? 942 : 800) + n++), c.blur * dpi / 200,
                                           c.noise, 0, 255);
            const PageRead r = readPage(f.dib.data(), k.type, true);
            EXPECT_EQ(r.result, 0) << what;
            EXPECT_EQ(r.texts, std::vector<std::string>{k.expected}) << what;
            if (c.singleRowsRead)
                continue;
            ConstDibView view;
            ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
            scanBands = false;
            EXPECT_TRUE(scanLines(view, k.type).empty()) << what;
            scanBands = true;
        }
}

// Rows are read only in blocks with steps between pixels two apart; a
// faint symbol under blur at 300 dpi spreads its edges over several pixels
// and steps much less than its contrast.  Symbols whose strongest step
// anywhere in their rows stays below 32 levels (measured here on the page
// itself) are still found by the scan rows, forwards and upside down.
TEST(StripexScanLines, FaintSymbolsWithOnlyShallowStepsRead)
{
    const std::vector<Kind1D> all = kinds();
    int n = 0;
    for (size_t kind : {0, 6, 8, 11})
        for (double angle : {0.0, 180.0}) {
            const Kind1D &k = all[kind];
            const std::string what = std::string(k.name) + " at " + std::to_string(angle);
            // 22 % of the contrast left, blurred 1.2 pixels, light noise.
            const qxfix::Fixture f = faintSymbol(k, 300, uint32_t(960 + n++), 1.2, 2, angle, 250, 0.3, 22);
            ConstDibView view;
            ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
            const Box box = boxOf(f.placed.at(0));
            const int32_t y0 = int32_t(box.y0), y1 = int32_t(box.y1);
            int steepest = 0;
            for (int32_t y = std::max(0, y0); y <= std::min(view.height - 1, y1); ++y) {
                const uint8_t *g = view.data + size_t(y) * size_t(view.stride);
                for (int32_t x = 0; x + 2 < view.width; ++x)
                    steepest = std::max(steepest, std::abs(int(g[x + 2]) - int(g[x])));
            }
            EXPECT_GE(steepest, 20) << what;
            EXPECT_LT(steepest, 32) << what;
            const std::vector<ScanReading> found = scanLines(view, k.type);
            ASSERT_EQ(found.size(), 1u) << what << ", steepest step " << steepest;
            EXPECT_EQ(found[0].text, k.expected) << what;
            EXPECT_EQ(found[0].reversed, angle != 0) << what;
        }
}

// The localisation's budget: the places with the most steps first, each
// pixel counted once however many places cover it, never more than the
// share of the page; a place that does not fit is left out and a smaller
// one after it still comes in.
TEST(StripexLocalisation, PlacesAreLookedAtWithinThePagesPixelBudget)
{
    const int32_t W = 1000, H = 500;
    const double budget = bounds::LOCALISE_PIXEL_SHARE * W * H;  // 200000 pixels at 40 %
    ASSERT_EQ(budget, 200000);
    const std::vector<BarPlace> places = {
        {0, 99, 0, 99, 10},       // 10000 pixels, fewest steps
        {-50, 1499, 300, 399, 30},  // clipped to 1000 x 100 = 100000
        {500, 999, 350, 449, 20},   // 500 x 100, half of it inside the one before: 25000 new
        {0, 999, 0, 100, 25},     // 101000: does not fit after the one above
        {0, 399, 100, 199, 15},   // 40000: still fits
    };
    const Spans spans = spansToLook(places, W, H);
    ASSERT_EQ(spans.size(), size_t(H));
    int64_t covered = 0;
    for (const auto &row : spans)
        for (size_t i = 0; i < row.size(); ++i) {
            covered += row[i].second - row[i].first + 1;
            if (i > 0) {
                EXPECT_GT(row[i].first, row[i - 1].second + 1);  // sorted, apart
            }
        }
    EXPECT_EQ(covered, 100000 + 25000 + 40000 + 10000);
    EXPECT_LE(double(covered), budget);
    // Row 350 holds the clipped place and the one that overlaps it, merged.
    EXPECT_EQ(spans[350], (std::vector<std::pair<int32_t, int32_t>>{{0, 999}}));
    EXPECT_EQ(spans[420], (std::vector<std::pair<int32_t, int32_t>>{{500, 999}}));
    // The wide place with 25 steps was left out: rows 0 .. 99 hold only the small one.
    EXPECT_EQ(spans[50], (std::vector<std::pair<int32_t, int32_t>>{{0, 99}}));
    EXPECT_EQ(spans[100], (std::vector<std::pair<int32_t, int32_t>>{{0, 399}}));
    EXPECT_EQ(spans[150], (std::vector<std::pair<int32_t, int32_t>>{{0, 399}}));
    EXPECT_TRUE(spans[250].empty());
}

// A page more than a twentieth of whose pixels are bar edges: the export
// binarises at Otsu's threshold and finds the bars; the kit's own page scan,
// which keeps only the strongest twentieth, finds none there.
TEST(StripexLocalisation, TheExportKeepsEveryEdgeAtOtsusThreshold)
{
    // 300 x 60 pixels at 200 dpi: 16 bars of 3 columns, 6 apart, from
    // column 100, over every row.  Each bar's leading edge is columns b - 1
    // and b (equal weakness, neither thinned), rows 1 .. 58: 1856 edge
    // pixels of 17400 looked at.  Narrow = 6 / 2 = 3, so the area runs from
    // 99 - 30 to 190 + 33 (the last edge's columns are 189 and 190), rows
    // 1 .. 58.
    const BarRegion expected{69, 1, 155, 58};
    for (const int depth : {8, 24}) {
        std::vector<uint8_t> dib = dibBytes(300, 60, depth, 7874);
        ConstDibView view;
        ASSERT_TRUE(IMGCheckDIB(dib.data(), view));
        uint8_t *bits = dib.data() + (view.data - dib.data());
        const int bpp = depth / 8;
        for (int32_t y = 0; y < view.height; ++y)
            for (int32_t x = 0; x < view.width; ++x) {
                const bool bar = x >= 100 && x < 196 && (x - 100) % 6 < 3;
                memset(bits + size_t(y) * size_t(view.stride) + size_t(x * bpp), bar ? 40 : 200, size_t(bpp));
            }
        BarRegion *list = BAR_LocalizeRegion(dib.data());
        ASSERT_NE(list, nullptr) << depth;
        EXPECT_EQ(memcmp(&list[0], &expected, sizeof expected), 0)
            << depth << ": " << list[0].x << " " << list[0].y << " " << list[0].width << " " << list[0].height;
        EXPECT_EQ(list[1].height, 0) << depth;
        BAR_FreeRegion(list);
        const std::vector<BarPlace> wholePage{{0, 299, 0, 59, 16}};
        list = localizeRegions(dib.data(), -1, [](size_t n) {
            return static_cast<BarRegion *>(GlobalAlloc(GPTR, n * sizeof(BarRegion)));
        }, &wholePage);
        ASSERT_NE(list, nullptr) << depth;
        EXPECT_EQ(list[0].height, 0) << depth;
        GlobalFree(list);
    }
}

// Heavier blur at small modules and low contrast: a narrow space between
// two bars, or between a bar and the quiet zone, keeps a peak a few levels
// high that the local mean (pulled up by the quiet zone) no longer parts
// from the bars.
TEST(StripexScanLines, BlurredNarrowSpacesBesideWideBarsRead)
{
    const std::vector<Kind1D> all = kinds();
    int n = 0;
    for (const Kind1D &k : {all[6], all[0], all[8]})
        for (double angle : {0.5, 180.5}) {
            const std::string what = std::string(k.name) + " at " + std::to_string(angle);
            qxfix::Fixture f = faintSymbol(k, 200, uint32_t(850 + n++), 1.0, 3, angle, 240);
            const PageRead r = readPage(f.dib.data(), k.type, true);
            EXPECT_EQ(r.result, 0) << what;
            EXPECT_EQ(r.texts, std::vector<std::string>{k.expected}) << what;
        }
}

// The mirror case at small modules: a narrow bar between two wide spaces,
// or between a space and the quiet zone, dips only a little below the
// local mean (pulled up by the light around it); it is split out of the
// light run at the dip.  Without that no straight row reads these symbols.
TEST(StripexScanLines, BlurredNarrowBarsBesideWideSpacesRead)
{
    const std::vector<Kind1D> all = kinds();
    struct Case {
        size_t kind;
        int dpi;
        double blur;  // pixels at 200 dpi
        double moduleMm;
    };
    const Case cases[] = {{0, 200, 1.2, 0.3}, {5, 300, 0.8, 0.25}, {11, 200, 1.0, 0.3}};
    int n = 0;
    for (const Case &c : cases)
        for (double angle : {0.5, 180.5}) {
            const Kind1D &k = all[c.kind];
            const std::string what = std::string(k.name) + " " + std::to_string(c.dpi) + " dpi at " + std::to_string(angle);
            qxfix::Fixture f = faintSymbol(k, c.dpi, uint32_t(880 + n++), c.blur * c.dpi / 200, 3, angle, 255, c.moduleMm);
            const PageRead r = readPage(f.dib.data(), k.type, true);
            EXPECT_EQ(r.result, 0) << what;
            EXPECT_EQ(r.texts, std::vector<std::string>{k.expected}) << what;
            ConstDibView view;
            ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
            // Code 128 reads between its steepest steps too: that way is left
            // out here, so that only the dip split reads.
            splitLightRuns = false;
            scanSlanted = false;
            stepRuns = false;
            EXPECT_TRUE(scanLines(view, k.type).empty()) << what;
            stepRuns = true;
            scanSlanted = true;
            splitLightRuns = true;
        }
}

// Heavier blur still at small modules: a narrow space between two bars, or
// a narrow bar between two spaces, keeps no level the local mean parts
// from its neighbours, nor a peak of its own; only its edges still steepen
// the row.  Code 128 is read again between the row's steepest steps.
TEST(StripexScanLines, HeavilyBlurredCode128ReadsBetweenItsSteepestSteps)
{
    const std::vector<Kind1D> all = kinds();
    struct Case {
        size_t kind;
        int contrastPercent;
        double blur;  // pixels at 300 dpi
        double moduleMm;
    };
    const Case cases[] = {{1, 45, 1.7, 0.25}, {0, 45, 1.7, 0.25}, {5, 45, 1.7, 0.25}, {4, 45, 1.7, 0.25}};
    int n = 0;
    for (const Case &c : cases)
        for (double angle : {0.0, 180.0}) {
            const Kind1D &k = all[c.kind];
            const std::string what = std::string(k.name) + " blur " + std::to_string(c.blur) + " at " + std::to_string(angle);
            const qxfix::Fixture f = faintSymbol(k, 300, uint32_t(990 + n++), c.blur, 3, angle, 250, c.moduleMm,
                                                 c.contrastPercent);
            expectReadsOnlyWith(f, k, stepRuns, what);
        }
}

// Print within the quiet zone after a Code 128 symbol's stop (a line of
// text run close up to it): the row's part from the start on runs into the
// print and holds more characters than the symbol; it reads up to the
// stop, which ends a Code 128 symbol, and the area ends there.
TEST(StripexScanLines, Code128WithPrintBeyondItsStopReadsUpToTheStop)
{
    const std::vector<Kind1D> all = kinds();
    int n = 0;
    for (size_t kind : {0, 1, 5})
        for (double angle : {0.0, 180.0}) {
            const Kind1D &k = all[kind];
            const std::string what = std::string(k.name) + " at " + std::to_string(angle);
            qxfix::ChequeSpec cheque;
            cheque.dpi = 200;
            cheque.depth = 8;
            cheque.seed = uint32_t(975 + n++);
            cheque.blurSigmaPx = 0.5;
            cheque.noise = 4;
            cheque.symbols = {rowSymbol(k, 35, angle)};
            qxfix::Fixture f = qxfix::buildCheque(cheque);
            ConstDibView view;
            ASSERT_TRUE(IMGCheckDIB(f.dib.data(), view));
            const Box box = boxOf(f.placed.at(0));
            const int32_t x0 = int32_t(box.x0), x1 = int32_t(box.x1), y0 = int32_t(box.y0), y1 = int32_t(box.y1);
            // Three strokes 2 pixels wide, 3 apart, from 8 pixels after the
            // stop's last bar (the corners are the bars', without the quiet
            // zone): within the quiet zone's 14 modules, one character's
            // elements more.  Read against the local mean alone, so that the
            // cut at the stop is what reads.
            const double module = f.placed.at(0).modulePx;
            const int32_t stop = angle == 0 ? x1 : x0;
            uint8_t *bits = f.dib.data() + (view.data - f.dib.data());
            for (int s = 0; s < 3; ++s)
                for (int32_t w = 0; w < 2; ++w) {
                    const int32_t x = angle == 0 ? stop + 8 + 5 * s + w : stop - 8 - 5 * s - w;
                    for (int32_t y = y0; y <= y1; ++y)
                        bits[size_t(y) * size_t(view.stride) + size_t(x)] = 60;
                }
            stepRuns = false;
            const std::vector<ScanReading> found = scanLines(view, k.type);
            stepRuns = true;
            ASSERT_EQ(found.size(), 1u) << what;
            EXPECT_EQ(found[0].text, k.expected) << what;
            EXPECT_EQ(found[0].reversed, angle != 0) << what;
            // The area's margin (11 modules) reaches past the stop, not past the print.
            const BarRegion &g = found[0].region;
            if (angle == 0)
                EXPECT_LE(g.x + g.width - 1, stop + 12 * module) << what;
            else
                EXPECT_GE(g.x, stop - 12 * module) << what;
        }
}

namespace {

// An 8-bit DIB of a binary PGM file (first image row stored last); empty
// when the file cannot be read.
std::vector<uint8_t> dibOfPgm(const std::string &path, int32_t ppm)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t width = 0, height = 0, most = 0;
    if (!(in >> magic >> width >> height >> most) || magic != "P5" || most != 255 || width <= 0 || height <= 0)
        return {};
    in.get();
    std::vector<char> pixels(size_t(width) * size_t(height));
    if (!in.read(pixels.data(), std::streamsize(pixels.size())))
        return {};
    std::vector<uint8_t> dib = dibBytes(width, height, 8, ppm);
    uint8_t *bits = dib.data() + IMGBitsOffset(8);
    const int32_t stride = IMGRowStride(8, width);
    for (int32_t y = 0; y < height; ++y)
        memcpy(bits + size_t(height - 1 - y) * size_t(stride), pixels.data() + size_t(y) * size_t(width), size_t(width));
    return dib;
}

}  // namespace

// Faint 300 dpi pages whose rows once misread an Interleaved 2 of 5 (the
// region around the symbol cut out): a word printed over a third of the
// bars' height moves a narrow bar on the rows it crosses, which read one
// digit as another and confirm each other; a narrow bar lost between two
// wide spaces leaves a light run as long as a quiet zone, after which the
// last pair read alone.  Each reads right or not at all.  On the third a
// few rows of the symbol lose a narrow bar before its last pair and read
// only the pairs before it: the rows that read the whole symbol outvote
// them.  The fourth, a symbol turned 12 degrees, once gave "802412": rows
// entering it through its bottom edge, a bar cut there first, read its last
// pairs between light runs as long as quiet zones.
TEST(StripexScanLines, FaintInterleaved2of5ReadsRightOrNotAtAll)
{
    struct Case {
        const char *file;
        const char *text;  // the symbol's
        bool reads;        // read, or at least never misread
    };
    const Case cases[] = {
        {"i25-print-over-bars-300dpi.pgm", "39108934", true},
        {"i25-faint-lost-bar-300dpi.pgm", "42873654", false},
        {"i25-prefix-rows-300dpi.pgm", "82706797904017", true},
        {"i25-turned-edge-rows-300dpi.pgm", "36802412", true},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> dib = dibOfPgm(std::string(STRIPEX_TEST_DATA) + "/" + c.file, 11811);
        ASSERT_FALSE(dib.empty()) << c.file;
        for (bool scan : {true, false}) {
            const PageRead r = readPage(dib.data(), BAR_TYPE_I2OF5, scan);
            const std::string what = std::string(c.file) + (scan ? " scan rows" : " localisation");
            for (const std::string &t : r.texts)
                EXPECT_EQ(t, c.text) << what;
            if (c.reads && scan) {
                EXPECT_EQ(r.texts, std::vector<std::string>{c.text}) << what;
            }
        }
    }
}

// Interleaved 2 of 5 carries no check character: a row that enters a
// turned symbol through its top or bottom edge reads a shorter number that
// nothing could tell from a real one.  Turned 0 to 20 degrees,
// at both resolutions, through every way a page is read: the symbol's own
// text or nothing, never a part of it.
TEST(StripexDecoders, TurnedInterleaved2of5ReadsWholeOrNotAtAll)
{
    const Kind1D k{"i2of5 14", BAR_TYPE_I2OF5, 3, "82706797904017", "82706797904017"};
    int upright = 0;
    for (const int dpi : {200, 300})
        for (int angle = 0; angle <= 20; ++angle) {
            const Placement p = place(k, dpi, 8, angle, uint32_t(1000 + angle));
            const std::string what = std::string(k.name) + " at " + std::to_string(dpi) + " dpi, " +
                                     std::to_string(angle) + " degrees";
            for (const bool scan : {true, false}) {
                const PageRead r = readPage(p.fixture.dib.data(), k.type, scan);
                for (const std::string &t : r.texts)
                    EXPECT_EQ(t, k.expected) << what << (scan ? " scan rows" : " localisation");
                upright += angle <= 2 && r.texts == std::vector<std::string>{k.expected};
            }
            char text[64] = {};
            int direction = 0;
            BAR_DecodeImage(p.fixture.dib.data(), 0, -1, -1, -1, -1, k.type, sizeof text, text, &direction);
            if (text[0])
                EXPECT_EQ(std::string(text), k.expected) << what << " whole image";
        }
    EXPECT_EQ(upright, 2 * 3 * 2);  // near upright both ways read
}

// The faint Interleaved 2 of 5 pages above, whose rows disagree, vote the
// same with the quick row paths as without.
TEST(StripexScanLines, QuickRowPathsVoteAsThePlainOnes)
{
    for (const char *file : {"i25-print-over-bars-300dpi.pgm", "i25-faint-lost-bar-300dpi.pgm", "i25-prefix-rows-300dpi.pgm"}) {
        const std::vector<uint8_t> dib = dibOfPgm(std::string(STRIPEX_TEST_DATA) + "/" + file, 11811);
        ASSERT_FALSE(dib.empty()) << file;
        expectQuickAsPlain(dib.data(), BAR_TYPE_I2OF5, file);
    }
}

// Scan rows take an Interleaved 2 of 5 of six digits or more; a shorter one
// is left to the localisation's areas, which read any length.
TEST(StripexScanLines, ShortInterleaved2of5IsLeftToTheLocalisation)
{
    const Kind1D k{"i2of5 short", BAR_TYPE_I2OF5, 3, "1234", "1234"};
    const Placement p = place(k, 200, 8, 0, 970);
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(p.fixture.dib.data(), view));
    EXPECT_TRUE(scanLines(view, k.type).empty());
    const PageRead r = readPage(p.fixture.dib.data(), k.type, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.texts, std::vector<std::string>{"1234"});
}

// A long low symbol tilted a few degrees short of the slanted rows' 6
// leaves a band of slanted rows that cross it whole narrower than a scan
// stride: the slanted rows at a second phase of the stride find it where
// those of the first pass above and below it.
TEST(StripexScanLines, SlantedRowsAtASecondPhaseReadWhatTheFirstPassesBy)
{
    const std::vector<Kind1D> all = kinds();
    const Kind1D &k = all[9];  // 26 letters, 112 mm at 0.25 mm modules
    struct Case {
        double tilt, barHeightMm, centreYmm;
    };
    const Case cases[] = {{4.5, 4, 32.25}, {4, 5, 32.5}, {5, 4, 32.25}};
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.tilt) + " degrees, bars " + std::to_string(c.barHeightMm) + " mm";
        const qxfix::Fixture f = smallModuleSymbol(k, 870, c.tilt, c.barHeightMm, 76, c.centreYmm);
        expectReadsOnlyWith(f, k, slantedPhases, what);
    }
}

TEST(StripexScanLines, BarPlacesHoldEveryAreaTheLocalisationFinds)
{
    const std::vector<Kind1D> all = kinds();
    const double angles[] = {6, -12, 25, 179};
    int n = 0;
    for (const Kind1D &k : {all[0], all[8]})
        for (double angle : angles) {
            const int depth = n % 3 == 0 ? 8 : n % 3 == 1 ? 1 : 24;
            Placement p = place(k, n == 3 ? 300 : 200, depth, angle, uint32_t(900 + n), n % 3 == 0);
            ++n;
            const void *dib = p.fixture.dib.data();
            ConstDibView view;
            ASSERT_TRUE(IMGCheckDIB(dib, view));
            std::vector<BarPlace> places;
            scanLines(view, k.type, &places);
            ASSERT_FALSE(places.empty());
            const std::vector<BarRegion> whole = localised(dib, k.type, nullptr);
            const std::vector<BarRegion> gated = localised(dib, k.type, &places);
            const std::string what = std::string(k.name) + " at " + std::to_string(angle) + " depth " +
                                     std::to_string(depth);
            ASSERT_EQ(gated.size(), whole.size()) << what;
            // The edge threshold comes from the rows looked at: an area's
            // border may move by a pixel or two, never off the symbol.
            for (size_t i = 0; i < whole.size(); ++i) {
                const BarRegion &g = gated[i], &w = whole[i];
                EXPECT_NEAR(g.x, w.x, 2) << what << " area " << i;
                EXPECT_NEAR(g.y, w.y, 2) << what << " area " << i;
                EXPECT_NEAR(g.x + g.width, w.x + w.width, 2) << what << " area " << i;
                EXPECT_NEAR(g.y + g.height, w.y + w.height, 2) << what << " area " << i;
            }
        }
    // A plain page with paper noise: no row is marked, nothing is looked for.
    std::vector<uint8_t> blank = dibBytes(1795, 827, 8, 11811);
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(blank.data(), view));
    uint32_t noise = 7;
    for (size_t at = size_t(view.data - blank.data()); at < blank.size(); ++at) {
        noise = noise * 1103515245u + 12345u;
        blank[at] = uint8_t(200 + int(noise >> 16) % 25 - 12);
    }
    std::vector<BarPlace> places;
    EXPECT_TRUE(scanLines(view, 52, &places).empty());
    EXPECT_TRUE(places.empty());
    EXPECT_TRUE(localised(blank.data(), 52, &places).empty());
    EXPECT_EQ(readPage(blank.data(), 52, true).result, BAR_NOTHING_DECODED);
    // Strong noise (about 30 levels either way, so that steps of 32 levels
    // between pixels two apart are common): still no row.
    for (size_t at = size_t(view.data - blank.data()); at < blank.size(); ++at) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
            noise = noise * 1103515245u + 12345u;
            sum += int(noise >> 16) % 61 - 30;
        }
        blank[at] = uint8_t(std::clamp(180 + sum, 0, 255));
    }
    int steps = 0;
    for (int32_t x = 0; x + 2 < view.width; ++x)
        steps += view.data[x] - view.data[x + 2] >= 32;
    EXPECT_GT(steps, view.width / 20);  // the old gate's steps are everywhere
    EXPECT_TRUE(scanLines(view, 52, &places).empty());
    EXPECT_TRUE(places.empty());
    EXPECT_EQ(readPage(blank.data(), 52, true).result, BAR_NOTHING_DECODED);
}

// A row's edges as the driver's rule states them, one cell at a time:
// binary 1 where the level is above the threshold; an edge at each cell
// after which the class changes, from the first fall (light to dark) on.
TEST(StripexDriver, RowEdgesAreTheCellsBeforeEachChangeFromTheFirstFallOn)
{
    uint32_t seed = 11;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    std::vector<uint8_t> cells(BAR_MAX_WIDTH), binary(BAR_MAX_WIDTH), expectedBinary(BAR_MAX_WIDTH);
    std::vector<int32_t> edges(MAX_EDGES);
    for (int width : {1, 2, 15, 16, 17, 63, 64, 65, 127, 128, 129, 700, 2047, 2048})
        for (int threshold : {0, 1, 50, 127, 128, 130, 254, 255})
            for (int pattern = 0; pattern < 3; ++pattern) {
                // Random levels, runs of levels, and single-cell alternation
                // (the most edges a row can have).
                uint8_t run = 0;
                for (int c = 0; c < width; ++c) {
                    if (pattern == 0 || next() % 7 == 0)
                        run = uint8_t(next());
                    cells[size_t(c)] = pattern == 2 ? uint8_t(c % 2 ? 0 : 255) : run;
                }
                std::vector<int32_t> expected;
                bool started = false;
                for (int c = 0; c < width; ++c) {
                    expectedBinary[size_t(c)] = cells[size_t(c)] > threshold;
                    if (c + 1 < width) {
                        const bool here = cells[size_t(c)] > threshold, after = cells[size_t(c + 1)] > threshold;
                        if (here != after && (started || here)) {
                            started = true;
                            if (expected.size() < size_t(MAX_EDGES))
                                expected.push_back(c);
                        }
                    }
                }
                int32_t count = -1;
                rowEdges(cells.data(), width, threshold, binary.data(), edges.data(), count);
                const std::string what = "width " + std::to_string(width) + " threshold " + std::to_string(threshold) +
                                         " pattern " + std::to_string(pattern);
                ASSERT_EQ(count, int32_t(expected.size())) << what;
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), edges.begin())) << what;
                EXPECT_TRUE(std::equal(binary.begin(), binary.begin() + width, expectedBinary.begin())) << what;
            }
}

TEST(StripexDriver, UpsideDownReadsInTheReversedDirection)
{
    const Kind1D k = kinds()[0];
    Placement p = place(k, 200, 8, 180, 7);
    char text[64];
    int direction = 0;
    EXPECT_EQ(BAR_DecodeImage(p.fixture.dib.data(), 0, 0, 0, 0, 0, k.type, sizeof text, text, &direction), 0);
    EXPECT_EQ(std::string(text), k.expected);
    EXPECT_EQ(direction, 2);
}

TEST(StripexDriver, Gs1SymbolAsCode128IsNoReadingAndShortBuffersCutTheText)
{
    const Kind1D gs1 = kinds()[5];
    Placement p = place(gs1, 200, 8, 0, 3);
    char text[64];
    int direction = 0;
    EXPECT_EQ(BAR_DecodeImage(p.fixture.dib.data(), 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), -2);
    EXPECT_EQ(BAR_DecodeImage(p.fixture.dib.data(), 0, 0, 0, 0, 0, 54, 4, text, &direction), 0);
    EXPECT_EQ(text[0], char(0xF7));
    EXPECT_EQ(text[1], '\0');
    EXPECT_EQ(text[2], '\0');
    EXPECT_EQ(text[3], '\0');
}

TEST(StripexDriver, AnUnreadableFirstAreaLeavesOnlyTheSecondInTheList)
{
    // Code 39 above, Code 128 below: read as Code 128, the first area fails.
    const Kind1D c39 = kinds()[8], c128 = kinds()[0];
    qxfix::ChequeSpec spec;
    spec.dpi = 200;
    spec.depth = 8;
    for (const auto &[k, y] : {std::pair{c39, 30.0}, std::pair{c128, 60.0}})
        spec.symbols.push_back(rowSymbol(k, y, 0));
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    BarRegion *all = BAR_LocalizeRegionEx(f.dib.data(), 52);
    ASSERT_NE(all, nullptr);
    ASSERT_GT(all[0].height, 0);
    ASSERT_GT(all[1].height, 0);
    EXPECT_EQ(all[2].height, 0);
    EXPECT_GT(all[0].y, all[1].y);  // the upper symbol first (rows stored bottom-up)
    char text[64];
    memset(text, 'x', sizeof text);
    BarRegion *regions = nullptr;
    int direction = 0;
    // The decode driver over the localised areas (the scan lines hand out
    // areas of their own).
    scanLinesFirst = false;
    const int result = BAR_DecodeImageEx(f.dib.data(), 0, 0, 0, 0, 0, 52, sizeof text, text, &regions, &direction);
    scanLinesFirst = true;
    ASSERT_EQ(result, 0);
    ASSERT_NE(regions, nullptr);
    EXPECT_EQ(memcmp(&regions[0], &all[1], sizeof(BarRegion)), 0);
    EXPECT_EQ(regions[1].height, 0);
    EXPECT_EQ(regions[1].width, 0);
    const size_t n = c128.expected.size();
    EXPECT_EQ(std::string(text, n + 3), c128.expected + std::string(3, '\0'));
    EXPECT_EQ(text[n + 3], 'x');
    EXPECT_EQ(direction, 1);
    BAR_FreeRegion(regions);
    BAR_FreeRegion(all);
}

TEST(StripexDriver, GreyBarsReadOnceTheThresholdReachesThem)
{
    // Bars of level 120 on white: light for thresholds up to 110.
    const Kind1D k = kinds()[0];
    qxfix::Matrix m;
    ASSERT_EQ(qxfix::zintLinear(k.symbology, k.data, m), "");
    const int32_t scale = 3, quiet = 40, width = m.width * scale + 2 * quiet, height = 60;
    void *dib = IMGCreateDIB(width, height, 8, 7874, 7874);
    ASSERT_NE(dib, nullptr);
    ConstDibView view;
    ASSERT_TRUE(IMGCheckDIB(dib, view));
    uint8_t *bits = const_cast<uint8_t *>(view.data);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int32_t u = (x - quiet) / scale;
            bits[size_t(y) * size_t(view.stride) + size_t(x)] =
                x >= quiet && u < m.width && m.at(u, 0) ? 120 : 255;
        }
    char text[64];
    int direction = 0;
    EXPECT_EQ(BAR_DecodeImage(dib, 0, -1, -1, -1, -1, k.type, sizeof text, text, &direction), 0);
    EXPECT_EQ(std::string(text), k.expected);
    // Lighter than every threshold of the sweep: nothing, even after the contrast filter.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t &p = bits[size_t(y) * size_t(view.stride) + size_t(x)];
            p = p == 120 ? 250 : 255;
        }
    EXPECT_EQ(BAR_DecodeImage(dib, 0, -1, -1, -1, -1, k.type, sizeof text, text, &direction), -2);
    IMGFreeDIB(dib);
}

// A cheque whose last row ends at an unreadable page: read to its end and
// no further; the same block claiming a row more is refused.
TEST(StripexDriver, DibCutShortAgainstAGuardPage)
{
    const Kind1D k = kinds()[0];
    Placement p = place(k, 200, 8, 0, 11);
    const size_t bytes = p.fixture.dib.size();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t span = ((bytes + page - 1) / page + 1) * page;
    auto *base = static_cast<uint8_t *>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void *>(base));
    ASSERT_EQ(0, mprotect(base + span - page, page, PROT_NONE));
    uint8_t *dib = base + span - page - bytes;
    memcpy(dib, p.fixture.dib.data(), bytes);
    char text[64];
    int direction = 0;
    // The whole image from its first stored row, and the localisation over all of it.
    EXPECT_EQ(BAR_DecodeImage(dib, 0, -1, -1, -1, -1, 52, sizeof text, text, &direction), -2);
    EXPECT_EQ(BAR_DecodeImage(dib, 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), 0);
    EXPECT_EQ(std::string(text), k.expected);
    reinterpret_cast<BITMAPINFOHEADER *>(dib)->biHeight += 1;
    EXPECT_EQ(BAR_DecodeImage(dib, 0, 0, 0, 0, 0, 52, sizeof text, text, &direction), -4);
    EXPECT_EQ(BAR_LocalizeRegion(dib), nullptr);
    munmap(base, span);
}

// One call at a time: callers on four threads each get their own reading
// (the work area is shared; a race would mix their rows).
TEST(StripexDriver, CallsFromSeveralThreadsTakeTurns)
{
    const std::vector<Kind1D> all = kinds();
    const Kind1D picks[4] = {all[0], all[6], all[8], all[11]};
    std::vector<Placement> cheques;
    for (const Kind1D &k : picks)
        cheques.push_back(place(k, 200, 8, 0, 21));
    int results[4][3] = {};
    bool texts[4][3] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                char text[64];
                int direction = 0;
                // A caller kept waiting past 5 s is told -8 (slow sanitizer builds): it asks again.
                do
                    results[t][i] = BAR_DecodeImage(cheques[size_t(t)].fixture.dib.data(), 0, 0, 0, 0, 0,
                                                    picks[t].type, sizeof text, text, &direction);
                while (results[t][i] == BAR_BUSY);
                texts[t][i] = std::string(text) == picks[t].expected;
                BarRegion *list = BAR_LocalizeRegionEx(cheques[size_t(t)].fixture.dib.data(), picks[t].type);
                BAR_FreeRegion(list);
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(results[t][i], 0) << picks[t].name;
            EXPECT_TRUE(texts[t][i]) << picks[t].name;
        }
}
