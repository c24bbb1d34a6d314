// Depth conversions, histogram and resamplers.
#include "DibConvert.h"
#include "ImagingTestUtil.h"

#include <vector>

using namespace qx::img;
using namespace qx::img::test;

namespace {
using Resampler = int (*)(const void *, HGLOBAL *);

// Runs a converter and takes ownership of its result.
Block Convert(Resampler fn, const void *image, int expectedReply = 0) {
    // Starts as a non-null dummy, so a refused call passes only if the converter itself sets the
    // result to null.
    HGLOBAL out = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(fn(image, &out), expectedReply);
    if (expectedReply != 0) {
        EXPECT_EQ(out, nullptr);
    }
    return Block(out);
}

std::vector<int> Row(const void *image, int32_t y) {
    std::vector<int> r;
    for (int32_t x = 0; x < Header(image).biWidth; ++x) {
        r.push_back(Pixel(image, x, y));
    }
    return r;
}

// Steps of 20 per column and 3 per row tell the two directions apart. The largest value used, at
// (9, 9), is 207 and fits a byte.
int Gradient(int32_t x, int32_t y) { return 20 * x + 3 * y; }
}  // namespace

TEST(ImageHistogram, CountsPixelsNotPadding) {
    // Seven 4-bit pixels leave half a byte unused in the 4-byte row. Value 2 fills six columns of
    // three rows, hence 18, and value 15 one column, hence 3.
    Block img = MakeImage(4, 7, 3, 200, [](int32_t x, int32_t) { return x == 6 ? 15 : 2; });
    int32_t counts[256];
    // The -1 marks bins that the call does not touch.
    std::fill(counts, counts + 256, -1);
    ASSERT_EQ(ImageHistogram(img.get(), counts), 0);
    int32_t total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    EXPECT_EQ(total, 7 * 3);
    EXPECT_EQ(counts[2], 18);
    EXPECT_EQ(counts[15], 3);
    EXPECT_EQ(counts[16], -1);  // only 16 bins for 4 bits

    Block grey = MakeImage(8, 5, 2, 200, [](int32_t x, int32_t) { return 100 + x; });
    ASSERT_EQ(ImageHistogram(grey.get(), counts), 0);
    // The bin still held -1 from above, so a count of exactly 2, one per row, shows that the bins
    // are cleared before counting.
    EXPECT_EQ(counts[104], 2);
    EXPECT_EQ(counts[0], 0);

    Block colour = Uniform(24, 2, 2, 200, 1);
    // A refused call must leave the caller's bins alone; the 77 has to survive.
    counts[0] = 77;
    EXPECT_EQ(ImageHistogram(colour.get(), counts), -98);
    EXPECT_EQ(counts[0], 77);
    EXPECT_EQ(ImageHistogram(nullptr, counts), -34);
}

TEST(DepthConversion, SixteenGreyLevelsTo256WidenBy16) {
    Block img = MakeImage(4, 16, 2, 300, [](int32_t x, int32_t) { return x; });
    Block out = Convert(ConvertImage16To256Gray, img.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(Header(out.get()).biBitCount, 8);
    // 300 dots per inch over 0.0254 m gives 11811.02, stored as 11811.
    EXPECT_EQ(Header(out.get()).biXPelsPerMeter, 11811);  // the source's resolution
    EXPECT_EQ(Header(out.get()).biYPelsPerMeter, 11811);
    // Each level is multiplied by 16, so the brightest, 15, becomes 240 and not 255.
    const int expected[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240};
    for (int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(Pixel(out.get(), x, 1), expected[x]) << "level " << x;
    }
}

TEST(DepthConversion, BitonalAndColourTo256) {
    Block bw = MakeImage(1, 10, 2, 100, [](int32_t x, int32_t y) { return (x + y) % 2; });
    Block out = Convert(ConvertImageBWTo256Gray, bw.get());
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{0, 255, 0, 255, 0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(Header(out.get()).biXPelsPerMeter, 3937);

    // Pixel 1 holds the bytes 10, 11 and 12, whose mean is 11.
    Block colour = MakeImage(24, 3, 1, 200, [](int32_t x, int32_t) { return 10 * x; });
    out = Convert(ConvertImageColorTo256Gray, colour.get());
    // (b + b+1 + b+2) / 3 = b + 1
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{1, 11, 21}));
}

TEST(DepthConversion, WrongDepthIsAParameterError) {
    Block grey = Uniform(8, 4, 4, 200, 1);
    Convert(ConvertImage16To256Gray, grey.get(), -98);
    Convert(ConvertImageBWTo256Gray, grey.get(), -98);
    Convert(ConvertImageColorTo256Gray, grey.get(), -98);
    Convert(ConvertImage16To256Gray, nullptr, -34);
    // Called directly because Convert always passes a valid output pointer. The image has the
    // wrong depth as well, so -34 also shows that the pointer is checked before the depth.
    EXPECT_EQ(ConvertImage16To256Gray(grey.get(), nullptr), -34);
    Block four = Uniform(4, 4, 4, 200, 1);
    EXPECT_EQ(ConvertImage256To16Gray(four.get()), -98);
    EXPECT_EQ(ConvertImage256ToBW(four.get()), -98);
    EXPECT_EQ(ConvertImage256ToBWInverted(nullptr), -34);
    // The packing converters work in place, so a refusal must leave the header as it was.
    EXPECT_EQ(Header(four.get()).biBitCount, 4);
}

TEST(DepthConversion, PackTo16GreyInPlace) {
    // The row number goes into the low four bits, which packing drops: 0x10, 0x11 and 0x12 all
    // become 1, so the three rows come out alike.
    Block img = MakeImage(8, 5, 3, 300, [](int32_t x, int32_t y) { return 0x10 * (x + 1) + y; });
    ASSERT_EQ(ConvertImage256To16Gray(img.get()), 0);
    const BITMAPINFOHEADER &h = Header(img.get());
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biWidth, 5);
    // Five pixels need 3 bytes, padded to 4, times three rows.
    EXPECT_EQ(h.biSizeImage, 12u);
    EXPECT_EQ(h.biXPelsPerMeter, 11811);
    // The pixels follow the 40-byte header and 16 palette entries of 4 bytes, so the palette has
    // to shrink from 256 entries along with the depth.
    const uint8_t *px = static_cast<uint8_t *>(img.get()) + 104;
    for (int32_t y = 0; y < 3; ++y) {
        const uint8_t *row = px + 4 * y;
        EXPECT_EQ(row[0], 0x12);
        EXPECT_EQ(row[1], 0x34);
        EXPECT_EQ(row[2], 0x50);  // the fifth pixel in the high nibble
        EXPECT_EQ(row[3], 0x00);
    }
}

TEST(DepthConversion, PackToBitonalKeepsResolution) {
    for (bool inverted : {false, true}) {
        Block img = MakeImage(8, 10, 2, 300, [](int32_t x, int32_t) { return x % 3 == 0 ? 255 : 0; });
        ASSERT_EQ(inverted ? ConvertImage256ToBWInverted(img.get()) : ConvertImage256ToBW(img.get()), 0);
        const BITMAPINFOHEADER &h = Header(img.get());
        EXPECT_EQ(h.biBitCount, 1);
        // Ten pixels need 2 bytes, padded to 4, times two rows.
        EXPECT_EQ(h.biSizeImage, 8u);
        // A 300-dpi image stays a 300-dpi image.
        EXPECT_EQ(h.biXPelsPerMeter, 11811);
        EXPECT_EQ(h.biYPelsPerMeter, 11811);
        // Past the header and two palette entries, 40 + 8 = 48, then one row of 4 bytes further,
        // so the second row is checked.
        const uint8_t *row = static_cast<uint8_t *>(img.get()) + 48 + 4;
        // pixels 0, 3, 6, 9 are 255: 1001 0010 01.. ....
        if (!inverted) {
            EXPECT_EQ(row[0], 0x92);
            EXPECT_EQ(row[1], 0x40);
        } else {
            EXPECT_EQ(row[0], 0x6D);
            // The plain byte is 0x40 and its complement 0xBF: the six unused bits after pixel 9
            // are inverted too, while the two padding bytes stay zero in both variants.
            EXPECT_EQ(row[1], 0xBF);
        }
        EXPECT_EQ(row[2], 0);
        EXPECT_EQ(row[3], 0);
    }
}

// ---- resamplers ------------------------------------------------------------------

TEST(Resample, OutputSizesAndResolutions) {
    // Sizes are scaled and cut, not rounded: 37 x 1.2 = 44.4 gives 44, and 23 x 0.6 = 13.8 gives
    // 13. The exception is 4 bits, where whole result bytes are made: 10 pixels give three bytes,
    // so the width is 6 and not 5.
    struct Case {
        Resampler fn;
        int32_t bits, w, h, outW, outH, ppm;
    } cases[] = {
        {ResampleImage200to100, 8, 101, 51, 50, 25, 3937},
        {ResampleImage200to100, 24, 101, 51, 50, 25, 3937},
        {ResampleImage200to100, 4, 101, 51, 50, 25, 3937},
        {ResampleImage200to100, 4, 10, 3, 6, 1, 3937},
        {ResampleImage200to100, 4, 8, 2, 4, 1, 3937},
        {ResampleImage200to120, 8, 100, 100, 60, 60, 4724},
        {ResampleImage200to120, 8, 37, 23, 22, 13, 4724},
        {ResampleImage200to240, 8, 100, 100, 120, 120, 9449},
        {ResampleImage200to240, 8, 37, 23, 44, 27, 9449},
        {ResampleImage200to254, 8, 100, 100, 127, 127, 10000},
        {ResampleImage200to254, 8, 37, 23, 46, 29, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.w) + "x" + std::to_string(c.h) + " to " +
                     std::to_string(c.ppm));
        Block img = Uniform(c.bits, c.w, c.h, 200, c.bits == 4 ? 9 : 137);
        Block out = Convert(c.fn, img.get());
        ASSERT_TRUE(out);
        const BITMAPINFOHEADER &h = Header(out.get());
        EXPECT_EQ(h.biWidth, c.outW);
        EXPECT_EQ(h.biHeight, c.outH);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biXPelsPerMeter, c.ppm);
        EXPECT_EQ(h.biYPelsPerMeter, c.ppm);
        // The size must count the padded rows of the new width: 50 pixels at 8 bits take 52 bytes
        // each, so 25 rows need 1300.
        EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(DibStride(c.bits, c.outW) * c.outH));
        // A uniform image stays uniform, to within one level of truncation.
        const int v = c.bits == 4 ? 9 : 137;
        for (int32_t y = 0; y < c.outH; ++y) {
            // At 4 bits the last column is left out, because it may have no source pixel. With a
            // width of 10, result pixel 5 would come from source column 10, one past the end.
            for (int32_t x = 0; x < (c.bits == 4 ? c.outW - 1 : c.outW); ++x) {
                const int p = Pixel(out.get(), x, y);
                ASSERT_TRUE(p == v || p == v - 1) << x << "," << y << ": " << p;
            }
        }
    }
}

TEST(Resample, DepthsNotHandledAreRefused) {
    Block bw = Uniform(1, 16, 16, 200, 1);
    Block four = Uniform(4, 16, 16, 200, 1);
    Block colour = Uniform(24, 16, 16, 200, 1);
    // Only bitonal is refused here, since this resampler also takes 4 and 24 bits; the other three
    // accept 8 bits alone among the depths tried.
    Convert(ResampleImage200to100, bw.get(), -98);
    for (Resampler fn : {ResampleImage200to120, ResampleImage200to240, ResampleImage200to254}) {
        Convert(fn, bw.get(), -98);
        Convert(fn, four.get(), -98);
        Convert(fn, colour.get(), -98);
        Convert(fn, nullptr, -34);
    }
}

TEST(Resample, To100TakesEvenRowsAndColumns) {
    Block img = MakeImage(8, 6, 4, 200, Gradient);
    Block out = Convert(ResampleImage200to100, img.get());
    // Source columns 0, 2 and 4 give 0, 40 and 80. Result row 1 comes from source row 2, which
    // adds 6.
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{0, 40, 80}));
    EXPECT_EQ(Row(out.get(), 1), (std::vector<int>{6, 46, 86}));

    Block colour = MakeImage(24, 4, 2, 200, Gradient);
    out = Convert(ResampleImage200to100, colour.get());
    // A 24-bit image has no palette, so its pixels follow the 40-byte header. The second pixel is
    // source column 2, with the bytes 40, 41 and 42.
    const uint8_t *px = static_cast<uint8_t *>(out.get()) + 40;
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3], px[4], px[5]}), (std::vector<int>{0, 1, 2, 40, 41, 42}));

    // 4 bits: result byte j holds source pixels 4j and 4j + 2.
    Block four = MakeImage(4, 8, 2, 200, [](int32_t x, int32_t) { return x; });
    out = Convert(ResampleImage200to100, four.get());
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{0, 2, 4, 6}));
}

TEST(Resample, To120HandWorked) {
    Block img = MakeImage(8, 10, 10, 200, Gradient);
    Block out = Convert(ResampleImage200to120, img.get());
    // (S00 + 0.67 S10 + 0.67 S01 + 0.44 S11) / 2.78 = (0 + 13.4 + 2.01 + 10.12) / 2.78 = 9.18
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{9, 41, 73, 109, 141, 173}));
    EXPECT_EQ(Row(out.get(), 1), (std::vector<int>{14, 46, 77, 114, 146, 177}));
    // The last result row takes no row above its centre: 7 rows give 4, the
    // last centred on row 5, and a bright row 6 does not reach it.
    Block tall = MakeImage(8, 5, 7, 200, [](int32_t, int32_t y) { return y == 6 ? 250 : y == 5 ? 100 : 0; });
    out = Convert(ResampleImage200to120, tall.get());
    ASSERT_EQ(Header(out.get()).biHeight, 4);
    // (100 + 0.67 x 100 + 0.67 x 100 + 0.44 x 100) / 2.78
    EXPECT_EQ(Pixel(out.get(), 0, 3), 100);
}

TEST(Resample, To240HandWorked) {
    Block img = MakeImage(8, 10, 10, 200, Gradient);
    Block out = Convert(ResampleImage200to240, img.get());
    // Column 2 is doubled: extra 0.67 S + 0.33 P, own 0.67 S + 0.33 N.
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{0, 18, 36, 43, 61, 80, 100, 118, 136, 143, 161, 180}));
    EXPECT_EQ(Row(out.get(), 2), (std::vector<int>{5, 23, 42, 48, 67, 85, 105, 123, 142, 148, 167, 185}));
    EXPECT_EQ(Row(out.get(), 3), (std::vector<int>{6, 24, 43, 49, 68, 86, 106, 124, 143, 149, 168, 186}));
}

TEST(Resample, To254HandWorked) {
    Block img = MakeImage(8, 10, 10, 200, Gradient);
    Block out = Convert(ResampleImage200to254, img.get());
    // 10 x 1.27 = 12.7 is cut to 12, which leaves two extra columns and two extra rows to fill.
    ASSERT_EQ(Header(out.get()).biWidth, 12);
    ASSERT_EQ(Header(out.get()).biHeight, 12);
    // Column 9 gets (S9 + S8) >> 1 before it; column 10 repeats column 9.
    EXPECT_EQ(Row(out.get(), 0), (std::vector<int>{0, 20, 40, 60, 80, 100, 120, 140, 160, 170, 180, 180}));
    // Row 9 is the extra row before source row 9: (S(j) + S(j-1)) >> 1, and
    // the four-pixel mean where an extra column meets it.
    EXPECT_EQ(Row(out.get(), 9), (std::vector<int>{25, 45, 65, 85, 105, 125, 145, 165, 185, 195, 205, 205}));
    EXPECT_EQ(Row(out.get(), 10), (std::vector<int>{27, 47, 67, 87, 107, 127, 147, 167, 187, 197, 207, 207}));
    // The last result row repeats the one before it, just as the last column does.
    EXPECT_EQ(Row(out.get(), 11), Row(out.get(), 10));
}
