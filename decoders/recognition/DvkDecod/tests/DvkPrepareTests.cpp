// Image preparation: resamplers, 4-bit reduction, working images, the
// filter, the BMP writer and the capture texts.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "DvkCapture.h"
#include "DvkPrepare.h"
#include "DvkThresholds.h"
#include "DvkTestFonts.h"

using dvk::Dib;
using dvktest::MakeDib;

namespace {

// Reads one pixel of a DIB for the checks below, with i counting stored rows, so row 0 is the
// bottom row of these windows. One-bit pixels start at the top bit of each byte and 4-bit pixels
// at the high half. At 24 and 32 bits only the first byte of the pixel comes back, so a comparison
// through this helper says nothing about the other channels. The row size helper takes the bit
// count less one, hence 7 for 8 bits.
uint32_t Pixel(const Dib &d, int32_t i, int32_t j) {
    const BITMAPINFOHEADER *h = dvk::DibHeader(d);
    const uint8_t *r = dvk::DibBits(h) + size_t(i) * size_t(dvk::dib_row_size(h->biWidth, h->biBitCount - 1));
    switch (h->biBitCount) {
    case 1: return (r[j / 8] >> (7 - j % 8)) & 1;
    case 4: return j % 2 ? r[j / 2] & 15 : r[j / 2] >> 4;
    case 8: return r[j];
    default: return r[j * (h->biBitCount / 8)];
    }
}

// Runs a resampler chosen by the source resolution over odd sizes and several depths, then checks
// the new header against the new size. Fields left over from the source would fail here, since
// size, resolution and image size all change.
TEST(DvkPrepare, ResamplersGiveTheDocumentedSizesAndFreshHeaders) {
    struct Case {
        int32_t w, h, ppm, bits, outW, outH;
    };
    // Upsampling doubles both sides, so 85 x 40 becomes 170 x 80. Downsampling keeps two thirds,
    // rounded down: 100 gives 66, 31 gives 20, and 7 x 5 gives 4 x 3.
    const Case cases[] = {
        {85, 40, dvk::kPelsPerMeter100, 8, 170, 80}, {100, 31, dvk::kPelsPerMeter300, 8, 66, 20},
        {85, 40, dvk::kPelsPerMeter100, 1, 170, 80}, {100, 31, dvk::kPelsPerMeter300, 4, 66, 20},
        {7, 5, dvk::kPelsPerMeter300, 32, 4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bits << " bits");
        Dib src = MakeDib(c.w, c.h, c.bits, c.ppm, [](int32_t i, int32_t j) { return uint32_t(i + j) & 1; });
        Dib out = c.ppm == dvk::kPelsPerMeter100 ? dvk::upsample_100_to_200(dvk::DibHeader(src))
                                                 : dvk::downsample_300_to_200(dvk::DibHeader(src));
        ASSERT_FALSE(out.empty());
        const BITMAPINFOHEADER *h = dvk::DibHeader(out);
        EXPECT_EQ(h->biWidth, c.outW);
        EXPECT_EQ(h->biHeight, c.outH);
        EXPECT_EQ(h->biBitCount, c.bits);
        EXPECT_EQ(h->biXPelsPerMeter, 7874);
        EXPECT_EQ(h->biYPelsPerMeter, 7874);
        // The image size counts padded rows, so it must be worked out from the output width and
        // not by scaling the source value.
        EXPECT_EQ(int32_t(h->biSizeImage), dvk::dib_row_size(c.outW, c.bits - 1) * c.outH);
        // The buffer is exactly the 40-byte header, four bytes for each palette entry and the
        // rows. Code that finds the bits by skipping header and palette depends on this layout.
        EXPECT_EQ(out.size(), 40 + size_t(dvk::dib_palette_entries(c.bits)) * 4 + h->biSizeImage);
    }
}

// Output pixel (i, j) must equal source pixel (i / 2, j / 2), so source (1, 3) fills rows 2-3 and
// columns 6-7. The odd width of 5 makes packed rows end inside a byte at 1 and 4 bits. At 24 bits
// the check covers the first channel only.
TEST(DvkPrepare, UpsamplingMakesEachPixelATwoByTwoBlock) {
    for (int32_t bits : {1, 4, 8, 24}) {
        Dib src = MakeDib(5, 3, bits, dvk::kPelsPerMeter100, [bits](int32_t i, int32_t j) {
            return bits == 1 ? uint32_t(j == 3 || i == 1) : uint32_t(3 * i + j) % (bits == 4 ? 16u : 256u);
        });
        Dib out = dvk::upsample_100_to_200(dvk::DibHeader(src));
        for (int32_t i = 0; i < 6; ++i)
            for (int32_t j = 0; j < 10; ++j) ASSERT_EQ(Pixel(out, i, j), Pixel(src, i / 2, j / 2)) << bits;
    }
}

TEST(DvkPrepare, OneBitDownsamplingSetsAPixelOnlyWhenAllItsSamplesAreSet) {
    // 4 x 4 source; out(0,0) samples rows 0-1 cols 0-1, out(0,1) rows 0-1
    // cols 1-2, out(1,0) rows 1-2 cols 0-1, out(1,1) rows 1-2 cols 1-2.
    const char *rows[4] = {"1111", "1101", "1111", "0000"};
    // Row 3 and column 3 lie outside the four sample blocks, so the zeros in row 3 must not affect
    // the result. The single clear pixel (1,2) falls in both blocks that use columns 1-2 and
    // clears both outputs.
    Dib src = MakeDib(4, 4, 1, dvk::kPelsPerMeter300, [&](int32_t i, int32_t j) { return uint32_t(rows[i][j] == '1'); });
    Dib out = dvk::downsample_300_to_200(dvk::DibHeader(src));
    EXPECT_EQ(Pixel(out, 0, 0), 1u);
    EXPECT_EQ(Pixel(out, 0, 1), 0u);  // (1,2) is clear
    EXPECT_EQ(Pixel(out, 1, 0), 1u);
    EXPECT_EQ(Pixel(out, 1, 1), 0u);
}

TEST(DvkPrepare, DownsamplingAveragesEachChannelAndClipsAtTheEdges) {
    // 3 x 3, 8 bits: out (i, j) from r = 3i/2, c = 3j/2; the last row and
    // column have no neighbour below or to the right.
    const uint32_t v[3][3] = {{10, 20, 30}, {40, 50, 61}, {70, 80, 90}};
    Dib src = MakeDib(3, 3, 8, dvk::kPelsPerMeter300, [&](int32_t i, int32_t j) { return v[i][j]; });
    Dib out = dvk::downsample_300_to_200(dvk::DibHeader(src));
    // The integer averages drop the fraction: 120 / 4 is 30, 161 / 4 gives 40 and 281 / 4 gives
    // 70. The value 61 makes two of the sums uneven, so a version that rounds up would show.
    EXPECT_EQ(Pixel(out, 0, 0), (10u + 20 + 40 + 50) / 4);
    EXPECT_EQ(Pixel(out, 0, 1), (20u + 30 + 50 + 61) / 4);
    EXPECT_EQ(Pixel(out, 1, 1), (50u + 61 + 80 + 90) / 4);
    // 32 bits: the fourth byte comes out 0.
    Dib c32 = MakeDib(3, 3, 32, dvk::kPelsPerMeter300, [&](int32_t i, int32_t j) { return v[i][j]; });
    Dib o32 = dvk::downsample_300_to_200(dvk::DibHeader(c32));
    const uint8_t *p = dvk::DibBits(dvk::DibHeader(o32));
    EXPECT_EQ(p[0], (10 + 20 + 40 + 50) / 4);
    EXPECT_EQ(p[3], 0);
}

// Takes one pixel through the reduction to 4 bits and then into a working image. Grey falls from
// 0-255 to 0-15, and the working image turns it round so that dark becomes high: 128 gives 8 and
// then ink 7.
TEST(DvkPrepare, FourBitReductionAndInkValues) {
    struct Case {
        int32_t bits;
        uint32_t value;
        uint32_t fourBit;
    };
    // The pair 31 and 32 pins the step between levels. Division by 16 truncates, so 31 stays at 1
    // although it is nearly 2, and 32 is the first value to give 2.
    const Case cases[] = {{24, 255, 15}, {24, 0, 0}, {32, 128, 8}, {8, 255, 15}, {8, 31, 1}, {8, 32, 2}};
    for (const Case &c : cases) {
        Dib src = MakeDib(1, 1, c.bits, dvk::kPelsPerMeter200, [&](int32_t, int32_t) { return c.value; });
        Dib four = dvk::convert_to_4bit(dvk::DibHeader(src));
        ASSERT_FALSE(four.empty());
        EXPECT_EQ(Pixel(four, 0, 0), c.fourBit) << c.bits << " " << c.value;
        EXPECT_EQ(dvk::DibHeader(four)->biBitCount, 4);
        dvk::WorkImage w = dvk::WorkingImageFromDib(dvk::DibHeader(four), 0);
        ASSERT_EQ(w.pixels.size(), 1u);
        EXPECT_EQ(w.pixels[0], 15 - c.fourBit);
    }
    // The 16-grey palette of the reduced window.
    Dib src = MakeDib(1, 1, 8, dvk::kPelsPerMeter300, [](int32_t, int32_t) { return 0u; });
    Dib four = dvk::convert_to_4bit(dvk::DibHeader(src));
    // Reduction changes the depth but not the resolution, so a 300 dpi source keeps 11811 pels per
    // metre. Resampling is a separate step.
    EXPECT_EQ(dvk::DibHeader(four)->biXPelsPerMeter, 11811);
    // Palette entry k is the grey 17 * k, which spreads 16 levels evenly over 0-255. The two
    // checks read the first byte of entry 15 (15 * 17 = 255) and the third byte of entry 1.
    EXPECT_EQ(four[40 + 4 * 15], 255);
    EXPECT_EQ(four[40 + 4 * 1 + 2], 17);
}

// 4-bit window 3 wide and 2 high; stored row 0 is the bottom row.  Values
// v = 10 * i + j, ink = 15 - v.
Dib Asymmetric() {
    // The six values 0, 1, 2 and 10, 11, 12 are distinct and the sides differ, so a swapped axis
    // or a mirrored direction cannot pass unnoticed.
    return MakeDib(3, 2, 4, dvk::kPelsPerMeter200, [](int32_t i, int32_t j) { return uint32_t(10 * i + j) % 16; });
}

// The search knows a doubled window by its pixels: every origin of a 100
// dpi window keeps its 2 x 2 blocks, a window as scanned has none, and a
// block one pixel off is no pair.
TEST(DvkPrepare, ADoubledWindowIsInPairsFromEveryOriginAndNoOtherIs) {
    // Neighbours differ by 1 along a row and by 3 between rows, and both sides are odd. The plain
    // window therefore has no equal pairs to be mistaken for doubling, whichever origin turns it.
    Dib src = MakeDib(5, 3, 4, dvk::kPelsPerMeter100, [](int32_t i, int32_t j) { return uint32_t(3 * i + j) % 16u; });
    Dib doubled = dvk::upsample_100_to_200(dvk::DibHeader(src));
    for (int32_t origin = 0; origin < 4; ++origin) {
        EXPECT_TRUE(dvk::in_pairs(dvk::WorkingImageFromDib(dvk::DibHeader(doubled), origin))) << origin;
        EXPECT_FALSE(dvk::in_pairs(dvk::WorkingImageFromDib(dvk::DibHeader(src), origin))) << origin;
    }
    dvk::WorkImage w = dvk::WorkingImageFromDib(dvk::DibHeader(doubled), 0);
    // Flipping the lowest bit of one pixel makes it differ from its partners by a single level,
    // which is enough to refuse the image. The comparison has no tolerance.
    w.At(3, 5) ^= 1;
    EXPECT_FALSE(dvk::in_pairs(w));
    // The pixels here are equal throughout, so only the odd row count can cause the refusal. The
    // empty image below must be refused too, and not pass because it has nothing to compare.
    const dvk::WorkImage blank{std::vector<uint8_t>(12, 0), 4, 3};  // three rows: the last has no pair
    EXPECT_FALSE(dvk::in_pairs(blank));
    EXPECT_FALSE(dvk::in_pairs(dvk::WorkImage{}));
}

// Pins how stored pixels map to working rows for each origin. Working row r comes from stored
// column r for origins 1 and 2, and from the right edge for 0 and 3. Positions along a row start
// at the top stored row for 0 and 1, and at the bottom one for 2 and 3. For origin 0, row 0 is
// column 2 read from the top: 3, 13.
TEST(DvkPrepare, WorkingImageFollowsTheOriginTable) {
    // ink per stored (i, j): i0: 15 14 13; i1: 5 4 3 (10,11,12 -> 5,4,3).
    // Working rows run along the line (n = 3 rows of count = 2 positions).
    struct Case {
        int32_t origin;
        std::vector<uint8_t> rows;  // row by row
    };
    const Case cases[] = {
        {0, {3, 13, 4, 14, 5, 15}},  // from the right edge, top row first across
        {1, {5, 15, 4, 14, 3, 13}},
        {2, {15, 5, 14, 4, 13, 3}},  // position 0 turned by 180 degrees
        {3, {13, 3, 14, 4, 15, 5}},
    };
    Dib d = Asymmetric();
    for (const Case &c : cases) {
        dvk::WorkImage w = dvk::WorkingImageFromDib(dvk::DibHeader(d), c.origin);
        EXPECT_EQ(w.rowLength, 2);
        EXPECT_EQ(w.rowCount, 3);
        EXPECT_EQ(w.pixels, c.rows) << "origin " << c.origin;
    }
    // An origin outside 0-3 gives an image without pixels, so callers can detect it by the empty
    // vector.
    EXPECT_TRUE(dvk::WorkingImageFromDib(dvk::DibHeader(d), 4).pixels.empty());
}

TEST(DvkPrepare, RawRowsGiveTheSameWorkingImageAsTheirFourBitForm) {
    // 8-bit rows 5 wide, 4 high, margins cutting one column each side and
    // the bottom row; the 4-bit form of the same rows.
    const int32_t w = 5, h = 4;
    std::vector<uint8_t> eight(size_t(dvk::dib_row_size(w, 7) * h)), four(size_t(dvk::dib_row_size(w, 3) * h));
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            // The largest value is 37 * 3 + 23 * 4 = 203, so nothing wraps in the byte and the
            // formula in the last check below stays true.
            uint8_t v = uint8_t(37 * i + 23 * j);
            eight[size_t(i * dvk::dib_row_size(w, 7) + j)] = v;
            // The 4-bit buffer starts at zero, which the OR needs, because two neighbouring
            // columns share a byte. Even columns go to the high half.
            four[size_t(i * dvk::dib_row_size(w, 3) + j / 2)] |= uint8_t(j % 2 ? v / 16 : (v / 16) << 4);
        }
    dvk::Margins m = dvk::ApplyMargins(1, 1, 0, 1, w, h);
    EXPECT_EQ(m.left, 1);
    EXPECT_EQ(m.bottom, 1);
    dvk::WorkImage a = dvk::WorkingImageFromRows(eight.data(), 8, w, h, 0, m);
    dvk::WorkImage b = dvk::WorkingImageFromRows(four.data(), 4, w, h, 0, m);
    // Working rows run across the stored rows, so the height less margins, 4 - 1, gives the row
    // length, and the width less margins, 5 - 2, gives the row count.
    EXPECT_EQ(a.rowLength, 3);
    EXPECT_EQ(a.rowCount, 3);
    EXPECT_EQ(a.pixels, b.pixels);
    // Working row 0, position 0: stored row 3, column 3 (origin 0).
    EXPECT_EQ(a.pixels[0], 15 - (37 * 3 + 23 * 3) / 16);
}

// The horizontal and vertical pairs are judged separately: when one pair uses up its side, both
// its members become 0 and the other pair stays. The arguments give top before bottom, while the
// expected margins list bottom before top.
TEST(DvkPrepare, MarginPairsThatLeaveNothingAreIgnoredAsAWhole) {
    struct Case {
        int32_t lt, rt, up, dn, cols, rows;
        dvk::Margins want;
    };
    const Case cases[] = {
        {2, 3, 1, 1, 5, 10, {0, 0, 1, 1}},     // left + right = width
        {2, 2, 4, 6, 5, 10, {2, 2, 0, 0}},     // top + bottom = height
        {-4, 1, -1, 2, 5, 10, {0, 1, 2, 0}},   // negatives count as 0
    };
    for (const Case &c : cases) {
        dvk::Margins m = dvk::ApplyMargins(c.lt, c.rt, c.up, c.dn, c.cols, c.rows);
        EXPECT_EQ(m.left, c.want.left);
        EXPECT_EQ(m.right, c.want.right);
        EXPECT_EQ(m.bottom, c.want.bottom);
        EXPECT_EQ(m.top, c.want.top);
    }
}

// An inner pixel takes the largest value of its 3 x 3 block, read from the image as it was before
// filtering. Were results fed back, the 9 written at (1,1) would spread on to (1,2) and (2,1),
// which must be 7 and 0. Border pixels keep their own value, so the 7 does not reach column 4.
TEST(DvkPrepare, DilateTakesTheNeighbourhoodMaximumAndKeepsTheBorder) {
    dvk::WorkImage w;
    w.rowLength = 5;
    w.rowCount = 4;
    w.pixels = {9, 0, 0, 0, 0,  //
                0, 0, 0, 0, 0,  //
                0, 0, 0, 7, 0,  //
                0, 0, 0, 0, 0};
    dvk::FilterRegistry reg;
    dvk::register_filters(reg);
    dvk::FilterFn f = dvk::find_filter(reg, "dilate3x3SQ");
    ASSERT_NE(f, nullptr);
    // Lookup is case sensitive and an empty name finds nothing, so callers must test the pointer
    // before calling the filter.
    EXPECT_EQ(dvk::find_filter(reg, "Dilate3x3SQ"), nullptr);
    EXPECT_EQ(dvk::find_filter(reg, ""), nullptr);
    f("ignored", w);
    const std::vector<uint8_t> want = {9, 0, 0, 0, 0,  //
                                       0, 9, 7, 7, 0,  //
                                       0, 0, 7, 7, 0,  //
                                       0, 0, 0, 0, 0};
    EXPECT_EQ(w.pixels, want);
}

TEST(DvkPrepare, FilterRegistryHoldsThirtyTwoNamesOfThirtyTwoCharacters) {
    dvk::FilterRegistry reg;
    // Adding cuts a name to 32 characters but lookup does not cut its argument. The 40-character
    // name is therefore accepted, found under its first 32 characters, and not found under the
    // full name.
    const std::string longName(40, 'a');
    EXPECT_TRUE(reg.Add(longName.c_str(), dvk::Dilate3x3SQ));
    EXPECT_NE(dvk::find_filter(reg, std::string(32, 'a').c_str()), nullptr);
    EXPECT_EQ(dvk::find_filter(reg, longName.c_str()), nullptr);
    // The long name holds one place and these 31 fill the rest, so the next addition is the 33rd
    // and must return false.
    for (int k = 1; k < 32; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "f%d", k);
        EXPECT_TRUE(reg.Add(name, dvk::Dilate3x3SQ));
    }
    EXPECT_FALSE(reg.Add("one too many", dvk::Dilate3x3SQ));
}

TEST(DvkPrepare, BmpFileBytesAreGolden) {
    // 1 bit, 3 x 2: rows "101" and "011".
    const char *rows[2] = {"101", "011"};
    Dib d = MakeDib(3, 2, 1, dvk::kPelsPerMeter200, [&](int32_t i, int32_t j) { return uint32_t(rows[i][j] == '1'); });
    auto *pal = d.data() + 40;
    // Sets the three colour bytes of palette entry 1 to white and leaves its fourth byte 0, as the
    // expected bytes below show.
    pal[4] = pal[5] = pal[6] = 255;
    std::filesystem::path dir = dvktest::FreshFolder("bmp");
    ASSERT_TRUE(dvk::write_bmp_file(dvk::DibHeader(d), (dir / "slice.bmp").string()));
    std::ifstream in(dir / "slice.bmp", std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file size is 14 + 40 + 8 + 8 = 70 and the rows start at 14 + 40 + 8 = 62. Numbers are
    // low byte first: C2 1E is 0x1EC2, or 7874. Row "101" fills the top bits of A0 and is padded
    // to four bytes, and rows are written in stored order.
    const std::vector<uint8_t> want = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,              // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0,             // size, width, height, planes, bits
        0, 0, 0, 0, 8, 0, 0, 0, 0xC2, 0x1E, 0, 0, 0xC2, 0x1E, 0, 0,  // compression, image size, resolutions
        0, 0, 0, 0, 0, 0, 0, 0,                                      // colours
        0, 0, 0, 0, 255, 255, 255, 0,                                // palette
        0xA0, 0, 0, 0, 0x60, 0, 0, 0,                                // rows
    };
    EXPECT_EQ(got, want);
    Dib d16 = MakeDib(2, 2, 8, dvk::kPelsPerMeter200, [](int32_t, int32_t) { return 0u; });
    // Only the depth field is changed, to get a header with a depth the writer does not take. The
    // call must return false and leave no file behind.
    reinterpret_cast<BITMAPINFOHEADER *>(d16.data())->biBitCount = 16;
    EXPECT_FALSE(dvk::write_bmp_file(dvk::DibHeader(d16), (dir / "sixteen.bmp").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "sixteen.bmp"));
}

TEST(DvkPrepare, WindowsComeTo200DpiInOneOrFourBits) {
    struct Case {
        int32_t w, h, bits, ppm, outW, outH, outBits;
    };
    // One-bit windows stay at one bit and deeper ones end at four, after any resampling to 200
    // dpi. The 5905 case is about 150 dpi, for which no resampling applies, and its zero output
    // depth marks the expected empty result.
    const Case cases[] = {
        {9, 6, 24, dvk::kPelsPerMeter300, 6, 4, 4}, {5, 3, 1, dvk::kPelsPerMeter100, 10, 6, 1},
        {5, 3, 4, dvk::kPelsPerMeter200, 5, 3, 4},  {5, 3, 8, dvk::kPelsPerMeter200, 5, 3, 4},
        {5, 3, 32, dvk::kPelsPerMeter100, 10, 6, 4}, {5, 3, 8, 5905, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Dib src = MakeDib(c.w, c.h, c.bits, c.ppm, [](int32_t i, int32_t j) { return uint32_t(i * j) % 2; });
        Dib out = dvk::PrepareWindow(dvk::DibHeader(src));
        if (c.outBits == 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_FALSE(out.empty()) << c.bits;
        EXPECT_EQ(dvk::DibHeader(out)->biWidth, c.outW);
        EXPECT_EQ(dvk::DibHeader(out)->biHeight, c.outH);
        EXPECT_EQ(dvk::DibHeader(out)->biBitCount, c.outBits);
        EXPECT_EQ(dvk::DibHeader(out)->biXPelsPerMeter, 7874);
    }
}

// Works out one threshold per row from a global Otsu level and the row's own statistics. Row 0
// keeps the global level in both images, although its own mean is 7.5 in each; only row 1 shows
// the pull.
TEST(DvkThresholds, GlobalOtsuPulledTowardEachRowsLevel) {
    dvk::WorkImage w;
    w.rowLength = 4;
    w.rowCount = 2;
    w.pixels = {0, 0, 15, 15, 0, 0, 0, 15};
    // With 2 as the second argument both rows stay at 0, so neither the raise to 2 nor the pull
    // toward the row shows up.
    EXPECT_EQ(dvk::RowThresholds(w, 2), (std::vector<uint8_t>{0, 0}));
    // Otsu's first maximum is bin 0, raised to 2; row 1 alone: mean 3.75,
    // deviation 6.50, local 5.05, threshold 2 + trunc(1.52) = 3.
    EXPECT_EQ(dvk::RowThresholds(w, 16), (std::vector<uint8_t>{2, 3}));
    dvk::WorkImage one;
    one.rowLength = 6;
    one.rowCount = 1;
    one.pixels = {3, 3, 3, 12, 12, 12};
    // Splits at 3 to 11 separate these two values equally well, and the first one wins. At 3 it is
    // already above the minimum of 2.
    EXPECT_EQ(dvk::RowThresholds(one, 16), (std::vector<uint8_t>{3}));
}

TEST(DvkCapture, ParameterDumpsAreGolden) {
    BITMAPINFOHEADER h{40, 1700, 400, 1, 8, 0, 0, 11811, 11811, 0, 0};
    dvk::DumpArgs a;
    // An invented address, used only to be printed, so the dump must not read through it. The
    // header pointer is real because its fields are printed.
    a.image = reinterpret_cast<const void *>(uintptr_t(0x7f12345678abULL));
    a.header = &h;
    a.startX = 12;
    a.startY = 30;
    a.columns = 900;
    a.rows = 126;
    // The values are positional and follow the order of the dump from font to marginDN. The -1
    // must appear as given, since the dump shows the caller's raw margin and not the one used
    // after negatives count as 0.
    a.options = {'E', 'N', 'S', 1, 1, 0, 0, 0, 0, 0, 5, -1, 0};
    a.maxTextLen = 256;
    a.szText = reinterpret_cast<const void *>(uintptr_t(0x7ffe00001000ULL));
    EXPECT_EQ(dvk::ParameterDumpText("Font supported :", false, true, a),
              "DvkDecod.dll -- version 9.2.0.1\n"
              "Font supported :\n"
              "\n"
              "CaptureMode: disabled\n"
              "FastMode: enabled\n"
              "\n"
              "pBMP = 7f12345678ab (hex)\n"
              "biBitCount = 8\n"
              "biWidth = 1700\n"
              "biHeight = 400\n"
              "biXPelsPerMeter = 11811\n"
              "biYPelsPerMeter = 11811\n"
              "start_x = 12\n"
              "start_y = 30\n"
              "columns = 900\n"
              "rows = 126\n"
              "originPosition = 0\n"
              "font = E\n"
              "readType = N\n"
              "space = S\n"
              "bLocalSearchMode = 1\n"
              "bShowErrorsMode = 1\n"
              "bMultiRegions = 0\n"
              "bUnifyText = 0\n"
              "bCheckFont = 0\n"
              "minRecoPerc = 0\n"
              "marginLT = 0\n"
              "marginRT = 5\n"
              "marginUP = -1\n"
              "marginDN = 0\n"
              "maxTextLen = 256\n"
              "szText = 7ffe00001000 (hex)\n"
              "textInfo = 0 (hex)\n");
    // The direct form prints the bit count from the arguments and leaves out the header fields and
    // start position, even though both are still set here.
    a.direct = true;
    a.bitCount = 4;
    a.originPosition = 2;
    std::string direct = dvk::ParameterDumpText(nullptr, false, false, a);
    // Cuts the text before the options, which the first dump already covers. The search text
    // includes the equals sign, so the earlier "font info" line does not match.
    EXPECT_EQ(direct.substr(0, direct.find("font =")),
              "DvkDecod.dll -- version 9.2.0.1\n"
              "font info: system error\n"
              "\n"
              "CaptureMode: disabled\n"
              "FastMode: disabled\n"
              "\n"
              "imageDIB = 7f12345678ab (hex)\n"
              "bitCount = 4\n"
              "columns = 900\n"
              "rows = 126\n"
              "originPosition = 2\n");
}

TEST(DvkCapture, TextFileAndNamesAreGolden) {
    // Each record holds its y range before its x range, while the table prints x first. Lines
    // follow the array and not the text, so '1' comes before '!', and the length of 3 counts the
    // string, not the two records.
    TextInfo r[2] = {{3, 27, 10, 31, '1', {}}, {2, 28, 40, 61, '!', {}}};
    EXPECT_EQ(dvk::CaptureTextFileText("E!1", 1, r, 2),
              "E!1\n"
              "\n"
              "Length = 3\n"
              "Decode errors = 1\n"
              "\n"
              "CHR  [   xi,   xf]  [   yi,   yf]\n"
              "---------------------------------\n"
              " 1   [   10,   31]  [    3,   27]\n"
              " !   [   40,   61]  [    2,   28]\n");
    EXPECT_EQ(dvk::CaptureFileName("/lib/Images_DvkDecod", "parameters", 2, "txt"),
              "/lib/Images_DvkDecod/parameters_0002FF.txt");
    // Four digits is a minimum width: 2 is padded to 0002, while 12345 is written whole and not
    // cut, which keeps large numbers distinct.
    EXPECT_EQ(dvk::CaptureFileName("/x", "slice", 12345, "bmp"), "/x/slice_12345FF.bmp");
}

}  // namespace
