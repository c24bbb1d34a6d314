/*
 * Checks the image helpers on tiny bitmaps whose bytes can be worked out by hand, then the capture
 * folder and the region conversion. Most cases build a DIB, write a few raw pixel bytes, run one
 * conversion and compare single bytes of the result. The fixed offsets follow from the layout: a
 * 40-byte header, four bytes for each palette entry, then rows padded to four bytes, so 8-bit
 * pixels start at 1064 and 4-bit ones at 104.
 */
#include "MhDib.h"
#include "MhInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mh;

namespace {

// Expected values for a row of five pixels. At 4 bits it needs 20 bits, so 3 bytes padded to 4; at
// 24 bits 15 bytes padded to 16. pixelsAt is 40 plus four bytes for each palette entry, so 40 + 16
// * 4 = 104 at 4 bits.
struct StrideCase {
    int32_t bits;
    size_t stride;
    size_t pixelsAt;
};

TEST(MhDib, StridesAndPaletteOfAFivePixelRow) {
    const StrideCase cases[] = {{1, 4, 48}, {4, 4, 104}, {8, 8, 1064}, {24, 16, 40}, {32, 20, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(mh_stride(5, c.bits), c.stride);
        EXPECT_EQ(mh_dib_size(5, 1, c.bits), c.pixelsAt + c.stride);
    }
    // Depths outside the supported set give a stride of 0, and no image is allocated for them.
    for (int32_t bits : {0, 2, 16, 31}) {
        EXPECT_EQ(mh_stride(5, bits), 0u);
        EXPECT_EQ(mh_dib_new(5, 1, bits, kRes200, kRes200), nullptr);
    }
    EXPECT_EQ(mh_stride(0, 8), 0u);
}

TEST(MhDib, OneBitPaletteHasBlackAndWhiteOnly) {
    uint8_t *d = mh_dib_new(5, 2, 1, kRes200, kRes200);
    ASSERT_NE(d, nullptr);
    // Palette entries are blue, green, red and a zero byte.
    const uint8_t expected[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(d + 40, expected, 8), 0);
    mh_dib_free(d);
}

// Raw bytes of a row of two pixels and the grey expected for each: 0 to 255 in the 8-bit test, 0
// to 15 in the 4-bit one.
struct GreyCase {
    int32_t bits;
    std::vector<uint8_t> firstRowBytes;
    uint8_t grey0, grey1;
};

// The leftmost pixel sits in the highest bit or nibble, so 0x80 reads as white, black. A nibble is
// widened by 17 (3 becomes 51), and colour is the mean cut down to a whole number: (10 + 20 + 31)
// / 3 is 20.
TEST(MhDib, EightBitGreyOfEveryDepth) {
    const GreyCase cases[] = {
        {1, {0x80}, 255, 0},
        {4, {0xF3}, 255, 51},
        {8, {7, 200}, 7, 200},
        {24, {255, 255, 255, 10, 20, 31}, 255, 20},
        {32, {255, 255, 255, 0, 10, 20, 31, 0}, 255, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        uint8_t *d = mh_dib_new(2, 1, c.bits, kRes300, kRes300);
        ASSERT_NE(d, nullptr);
        const size_t at = 40 + 4 * static_cast<size_t>(mh_palette_entries(c.bits));
        std::memcpy(d + at, c.firstRowBytes.data(), c.firstRowBytes.size());
        uint8_t *g = mh_dib_to8(d);
        ASSERT_NE(g, nullptr);
        const DibInfo info = mh_dib_info(g);
        EXPECT_EQ(info.bitCount, 8);
        EXPECT_EQ(info.xRes, kRes300);
        EXPECT_EQ(g[1064], c.grey0);
        EXPECT_EQ(g[1065], c.grey1);
        mh_dib_free(g);
        mh_dib_free(d);
    }
}

// Grey levels are cut down, not rounded: 31 / 16 gives 1, and the colour sum 61 / 48 gives 1 as
// well.
TEST(MhDib, FourBitGreyOfEveryDepth) {
    const GreyCase cases[] = {
        {1, {0x80}, 15, 0},
        {4, {0xF3}, 15, 3},
        {8, {255, 31}, 15, 1},
        {24, {255, 255, 255, 47, 48, 48}, 15, 2}, // 765 / 48 and 143 / 48
        {32, {255, 255, 255, 0, 10, 20, 31, 0}, 15, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        uint8_t *d = mh_dib_new(2, 1, c.bits, kRes200, kRes200);
        std::memcpy(mh_dib_pixels_mut(d), c.firstRowBytes.data(), c.firstRowBytes.size());
        uint8_t *g = mh_dib_to4(d);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(mh_dib_info(g).bitCount, 4);
        // The left pixel goes into the high nibble.
        EXPECT_EQ(g[104], (c.grey0 << 4) | c.grey1);
        // and back: a nibble n is 17 n in eight bits
        uint8_t *e = mh_dib_to8(g);
        EXPECT_EQ(e[1064], 17 * c.grey0);
        mh_dib_free(e);
        mh_dib_free(g);
        mh_dib_free(d);
    }
}

// Pins the order of the planes, red, green, blue, against the stored order blue, green, red.
// Swapping either one alone would exchange red and blue in the merged image.
TEST(MhDib, PlanesSplitAndMergeBack) {
    uint8_t *d = mh_dib_new(2, 1, 24, kRes300, kRes300);
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6}; // blue, green, red of each pixel
    std::memcpy(mh_dib_pixels_mut(d), px, 6);
    uint8_t *planes[3];
    ASSERT_TRUE(mh_dib_split(d, planes));
    EXPECT_EQ(planes[0][1064], 3); // red first
    EXPECT_EQ(planes[0][1065], 6);
    EXPECT_EQ(planes[1][1064], 2);
    EXPECT_EQ(planes[2][1065], 4);
    uint8_t *m = mh_dib_merge(32, planes[0], planes[1], planes[2]);
    // At 32 bits the fourth byte of each pixel is zero.
    const uint8_t want[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_EQ(std::memcmp(mh_dib_pixels(m), want, 8), 0);
    EXPECT_EQ(mh_dib_info(m).xRes, kRes300);
    EXPECT_EQ(mh_dib_merge(8, planes[0], planes[1], planes[2]), nullptr);
    uint8_t *none[3];
    EXPECT_FALSE(mh_dib_split(planes[0], none)); // an 8-bit image has no planes
    for (uint8_t *p : planes) mh_dib_free(p);
    mh_dib_free(m);
    mh_dib_free(d);
}

TEST(MhWork, BoundsDepthsAndStatistics) {
    uint8_t *d4 = mh_dib_new(3, 2, 4, kRes200, kRes200);
    mh_dib_pixels_mut(d4)[0] = 0xF7;
    WorkImage *w = mh_work_from_dib(d4);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->maxLevel, 15);
    EXPECT_EQ(IMGWorkGrey(w, 0, 0), 15); // the nibble, not its palette colour
    EXPECT_EQ(IMGWorkGrey(w, 1, 0), 7);
    EXPECT_EQ(IMGWorkGrey(w, -1, 0), 0);
    EXPECT_EQ(IMGWorkGrey(w, 0, 2), 0);
    // A level above the depth's maximum is clamped, so 200 becomes 15 in a 4-bit image.
    mh_work_set_grey(w, 2, 1, 200);
    EXPECT_EQ(IMGWorkGrey(w, 2, 1), 15);
    // Both points lie outside the 3 x 2 image and must change nothing; the statistics below would
    // show a stray 9.
    mh_work_set_grey(w, 3, 0, 9);
    mh_work_set_grey(w, 0, -1, 9);
    mh_work_set_colour(w, 2, 0, 0x0A0B0C); // mean 11
    EXPECT_EQ(IMGWorkGrey(w, 2, 0), 11);
    // Bounds are first and last column, then first and last row, all included. Columns 1 to 2 make
    // a width of 2, while 1 to 3 reaches past the last column and is refused.
    WorkImage *cut = mh_work_cut(w, 1, 2, 0, 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->header.biWidth, 2);
    EXPECT_EQ(IMGWorkGrey(cut, 0, 0), 7);
    EXPECT_EQ(mh_work_cut(w, 1, 3, 0, 1), nullptr);
    // 7, 11 in the first row; 0, 0, 15 in the second; 15 first
    const GreyStats st = mh_work_histogram(w, 0, 2, 0, 1);
    EXPECT_EQ(st.first, 0);
    EXPECT_EQ(st.last, 15);
    EXPECT_EQ(st.levels, 16);
    EXPECT_EQ(st.area, 6);
    float m = 0, dev = 0;
    // The deviation divides by the full area, not by one less: 620 / 6 - 64 is 39.33, whose root
    // is about 6.27.
    mh_grey_mean_dev(st, &m, &dev);
    EXPECT_FLOAT_EQ(m, 48.0f / 6);
    EXPECT_NEAR(dev, std::sqrt((225 + 49 + 121 + 225) / 6.0 - 64), 1e-4);
    IMGFreeWorkImage(cut);
    IMGFreeWorkImage(w);
    mh_dib_free(d4);

    uint8_t *d24 = mh_dib_new(1, 1, 24, kRes200, kRes200);
    const uint8_t bgr[3] = {30, 20, 10};
    std::memcpy(mh_dib_pixels_mut(d24), bgr, 3);
    WorkImage *c = mh_work_from_dib(d24);
    EXPECT_EQ(c->pixels[0], 10); // red, green, blue
    EXPECT_EQ(c->pixels[2], 30);
    EXPECT_EQ(IMGWorkGrey(c, 0, 0), 20);
    IMGFreeWorkImage(c);
    mh_dib_free(d24);
}

// Where the judge's rules differ from the image layer's own.
TEST(MhWork, KeepsItsRulesOverTheImageLayer) {
    EXPECT_EQ(mh_work_new(0, 4, 8, kRes200, kRes200), nullptr);
    EXPECT_EQ(mh_work_new(4, 4, 16, kRes200, kRes200), nullptr);
    WorkPtr w(mh_work_new(2, 1, 24, kRes300, kRes300));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->header.biXPelsPerMeter, kRes300);
    // Values are clamped at both ends and do not wrap: 300 becomes 255 and -4 becomes 0.
    mh_work_set_grey(w.get(), 0, 0, 300);
    EXPECT_EQ(IMGWorkGrey(w.get(), 0, 0), 255);
    mh_work_set_grey(w.get(), 0, 0, -4);
    EXPECT_EQ(IMGWorkGrey(w.get(), 0, 0), 0);
    mh_work_set_colour(w.get(), 1, 0, 0x102030); // red in the high byte
    const uint8_t rgb[3] = {0x10, 0x20, 0x30};
    EXPECT_EQ(std::memcmp(w->pixels + 3, rgb, 3), 0);
    // The last column lies before the first, so nothing is counted and first and last stay crossed
    // at 255 and 0. Test the area before using them.
    const GreyStats none = mh_work_histogram(w.get(), 1, 0, 0, 0);
    EXPECT_EQ(none.area, 0);
    EXPECT_EQ(none.first, 255);
    EXPECT_EQ(none.last, 0);
    EXPECT_EQ(mh_work_histogram(nullptr, 0, 0, 0, 0).levels, 0);
}

// A row of 10 pixels is padded to 12 bytes, so the size is 14 + 40 + 1024 + 120 = 1198, or 0x04AE
// in the file header. The pixels start 14 bytes later than in the DIB, at 1078 or 0x0436.
TEST(MhDib, BmpOfTenByTenGreyIs1198BytesWithPixelsAt1078) {
    uint8_t *d = mh_dib_new(10, 10, 8, kRes200, kRes200);
    ASSERT_NE(d, nullptr);
    d[1064] = 0x5A;
    char path[] = "/tmp/mhbmpXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used only for a unique name; the writer opens the path itself.
    close(fd);
    mh_dib_write_bmp(path, d);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    ASSERT_EQ(file.size(), 1198u);
    const uint8_t head[14] = {'B', 'M', 0xAE, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), head, 14), 0);
    EXPECT_EQ(file[1078], 0x5A);
    mh_dib_free(d);
}

TEST(MhDib, BmpOfNothingWritesNothing) {
    const std::string path = "/tmp/mh-never-written.bmp";
    // Removes a file left by an earlier run, which would otherwise make the final check fail.
    std::remove(path.c_str());
    mh_dib_write_bmp(path.c_str(), nullptr);
    uint8_t bad[40] = {40};
    bad[14] = 16; // 16-bit: refused
    mh_dib_write_bmp(path.c_str(), bad);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A bare program name has no folder and gives an empty result. In the last case the folder would
// be 252 + 19 = 271 characters long, above the limit of 260.
TEST(MhCaptureFolder, BesideTheHostProgram) {
    EXPECT_EQ(mh_capture_folder_for("/opt/kit/bin/app"), "/opt/kit/bin/Images_DvkMicroHole");
    EXPECT_EQ(mh_capture_folder_for("app"), "");
    EXPECT_EQ(mh_capture_folder_for(("/" + std::string(250, 'a') + "/app").c_str()), "");
}

// rect is compared only where ok is true.
struct RectCase {
    const char *name;
    bool front;
    MhRegion region;
    bool ok;
    MhRect rect;
};

// In the clipped case 120 mm is column 945 and 50 mm is 394 columns; the end at 1338 is cut to
// 999, which leaves 55. The huge values are still finite as floats and fail on the pixel limit
// instead.
TEST(MhRegionToRect, MillimetresToPixelsMirroredAndClipped) {
    // 200 dpi, 1000 x 400: 1 mm is 7.874 px.
    uint8_t *d = mh_dib_new(1000, 400, 8, kRes200, kRes200);
    ASSERT_NE(d, nullptr);
    const float nan = std::nanf("");
    const RectCase cases[] = {
        {"front", true, {10, 5, 20, 4}, true, {79, 39, 157, 31}},
        {"back mirrored", false, {10, 5, 20, 4}, true, {764, 39, 157, 31}},
        {"clipped right", true, {120, 0, 50, 1}, true, {945, 0, 55, 8}},
        {"left of image", true, {-30, 0, 10, 10}, false, {}},
        {"right of image", true, {200, 0, 10, 10}, false, {}},
        {"below image", true, {0, 60, 10, 10}, false, {}},
        {"zero width", true, {10, 10, 0, 10}, false, {}},
        {"nan", true, {nan, 0, 10, 10}, false, {}},
        {"huge", true, {1e30f, 0, 1e30f, 10}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MhRect r{-1, -1, -1, -1};
        EXPECT_EQ(mh_region_to_rect(c.front, d, &c.region, &r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.x, c.rect.x);
            EXPECT_EQ(r.y, c.rect.y);
            EXPECT_EQ(r.width, c.rect.width);
            EXPECT_EQ(r.height, c.rect.height);
        }
    }
    MhRect r;
    EXPECT_FALSE(mh_region_to_rect(true, d, nullptr, &r));
    const MhRegion any{1, 1, 1, 1};
    EXPECT_FALSE(mh_region_to_rect(true, nullptr, &any, &r));
    mh_dib_free(d);
}

} // namespace
