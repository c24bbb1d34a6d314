/*
 * Builds grey DIBs in global memory, binarises them through the C interface and reads the
 * resulting DIB bytes back. One test takes a page large enough to wrap the 32-bit sums; the other
 * runs the three methods on a small page and then tries bad arguments. The pages are stored bottom
 * row first, and expected positions are given in stored rows. Each image and block is released by
 * the test that made it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DvkImagePro.h"
#include "QxWin.h"

namespace {

// An 8-bit DIB in global memory: level 200 with a dark square.
HGLOBAL Page(int w, int h) {
    // Rows are padded to 4 bytes; the zero-filled block leaves header fields that are not set here
    // at 0.
    const int stride = (w + 3) / 4 * 4;
    HGLOBAL b = GlobalAlloc(GPTR, 1064 + size_t(stride) * h);
    auto *hd = static_cast<BITMAPINFOHEADER *>(b);
    hd->biSize = 40, hd->biWidth = w, hd->biHeight = h, hd->biPlanes = 1, hd->biBitCount = 8;
    hd->biXPelsPerMeter = hd->biYPelsPerMeter = 11811;
    auto *pal = reinterpret_cast<RGBQUAD *>(hd + 1);
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t *rows = static_cast<uint8_t *>(b) + 1064;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[size_t(y) * stride + x] = (x >= 10 && x < 16 && y >= 10 && y < 16) ? 30 : 200;
    return b;
}

}  // namespace

// A bright page far larger than 2^32 / 255^2 pixels: the wrapping 32-bit
// tables still give every window its exact mean and deviation, so a dark dot
// at the far corner is found and nothing else.
TEST(ImagePro, WrappingTablesStayExactOnLargePages) {
    // 8,000,000 pixels of 250 squared sum to 5 x 10^11, over a hundred times 2^32, so the table of
    // squares wraps many times.
    const int w = 4000, h = 2000;
    const int stride = w;
    HGLOBAL page = GlobalAlloc(GPTR, 1064 + size_t(stride) * h);
    auto *hd = static_cast<BITMAPINFOHEADER *>(page);
    hd->biSize = 40, hd->biWidth = w, hd->biHeight = h, hd->biPlanes = 1, hd->biBitCount = 8;
    auto *pal = reinterpret_cast<RGBQUAD *>(hd + 1);
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t *rows = static_cast<uint8_t *>(page) + 1064;
    std::memset(rows, 250, size_t(stride) * h);
    // Stored rows 0 to 5 are the lowest lines of the picture, which a table filled from the top
    // reaches last.
    for (int y = 0; y < 6; ++y)
        for (int x = w - 6; x < w; ++x)
            rows[size_t(y) * stride + x] = 10;  // bottom right corner of the picture
    IMGImage *im = IMGConvertFromDIB(page);
    const IMG_RECT all{0, w - 1, 0, h - 1};
    // Flat paper has deviation 0 and threshold 250 * 0.89 = 222.5, so level 250 stays white while
    // the dot at 10 is foreground.
    IMGImage *bin = IMGBinarizeSauvola(im, &all, 221, 41, 0.11, 1);
    ASSERT_NE(bin, nullptr);
    HGLOBAL out = GlobalAlloc(GPTR, 1064 + size_t(stride) * h);
    ASSERT_EQ(IMGConvertToDIB(bin, out), IMG_OK);
    const uint8_t *res = static_cast<uint8_t *>(out) + 1064;
    long black = 0;
    for (size_t i = 0; i < size_t(stride) * h; ++i)
        black += res[i] == 0;
    // The dot is 6 x 6 pixels. The count shows that nothing else turned black, and the next check
    // that the black lies where the dot was drawn.
    EXPECT_EQ(black, 36);
    EXPECT_EQ(res[size_t(2) * stride + w - 3], 0);
    IMGFree(bin);
    IMGFree(im);
    GlobalFree(out);
    GlobalFree(page);
}

TEST(ImagePro, BinarisesRoundTripsAndRefusesASmallBlock) {
    HGLOBAL page = Page(40, 30);
    IMGImage *im = IMGConvertFromDIB(page);
    ASSERT_NE(im, nullptr);
    const IMG_RECT all{0, 39, 0, 29};
    for (auto binarize : {&IMGBinarizeNick, &IMGBinarizeSauvola, &IMGBinarizeWolf}) {
        // A 15 x 15 window holding the whole square has 36 ink pixels of 225 and a mean of 172.8.
        // Ink at 30 is far more than 20 levels below that, so Niblack's contrast test passes too.
        IMGImage *bin = binarize(im, &all, 15, 15, 0.2, 1);
        ASSERT_NE(bin, nullptr);
        // One byte short of the 1064 + 1200 needed. GPTR fills the block with zeros, so a biSize
        // still 0 proves that the header was not written.
        HGLOBAL small = GlobalAlloc(GPTR, 1064 + 40 * 30 - 1);
        EXPECT_EQ(IMGConvertToDIB(bin, small), IMG_BLOCK_TOO_SMALL);
        EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(small)->biSize, 0u);  // nothing written
        HGLOBAL out = GlobalAlloc(GPTR, 1064 + 40 * 30);
        ASSERT_EQ(IMGConvertToDIB(bin, out), IMG_OK);
        const auto *h = static_cast<BITMAPINFOHEADER *>(out);
        EXPECT_EQ(h->biBitCount, 8);
        EXPECT_EQ(h->biXPelsPerMeter, 11811);
        const uint8_t *rows = static_cast<uint8_t *>(out) + 1064;
        // The square fills stored rows 10 to 15. A vertical flip would move it to rows 14 to 19,
        // making row 12 white and row 17 black, so these checks also catch a wrong row order.
        EXPECT_EQ(rows[12 * 40 + 12], 0);    // the square is foreground, in its place
        EXPECT_EQ(rows[17 * 40 + 12], 255);  // paper stays white
        EXPECT_EQ(rows[12 * 40 + 30], 255);
        GlobalFree(small);
        GlobalFree(out);
        IMGFree(bin);
    }
    // Column 40 is one past the last column, 39, because the bounds are inclusive.
    const IMG_RECT outside{0, 40, 0, 29};
    EXPECT_EQ(IMGBinarizeNick(im, &outside, 15, 15, 0.2, 1), nullptr);
    EXPECT_EQ(IMGBinarizeNick(im, &all, 0, 15, 0.2, 1), nullptr);
    EXPECT_EQ(IMGBinarizeNick(im, &all, 300, 300, 0.2, 1), nullptr);  // beyond what the tables measure exactly
    EXPECT_EQ(IMGBinarizeSauvola(nullptr, &all, 15, 15, 0.2, 1), nullptr);
    IMGFree(im);
    EXPECT_EQ(IMGConvertFromDIB(nullptr), nullptr);
    GlobalFree(page);
}
