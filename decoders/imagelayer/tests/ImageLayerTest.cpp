// The decoder image layer: the pinned edge cases, refused DIBs and .bmp
// files, labelling, and our .bmp files read back by netpbm.
#include "imagelayer/DvkImageLayer.h"

#include "DibForms.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

// Stands at global scope because EXPECT_EQ compares inside gtest's templates, which find it by the
// namespace of Component and would not look into the unnamed one. The label counts too, so tests
// that allow other labels compare fields with std::tie.
bool operator==(const Component &a, const Component &b)
{
    return a.label == b.label && a.minX == b.minX && a.maxX == b.maxX && a.minY == b.minY && a.maxY == b.maxY &&
           a.pixels == b.pixels;
}

namespace {

// Ties each DIB to IMGFreeDIB, so a test that leaves early through an ASSERT still releases it.
struct DibFree {
    void operator()(void *p) const { IMGFreeDIB(p); }
};
using Dib = std::unique_ptr<void, DibFree>;
struct WorkFree {
    void operator()(WorkImage *p) const { IMGFreeWorkImage(p); }
};
using Work = std::unique_ptr<WorkImage, WorkFree>;

BITMAPINFOHEADER *hdr(void *dib) { return static_cast<BITMAPINFOHEADER *>(dib); }
// Finds a row by its stored position, so in a bottom-up DIB y = 0 is the lowest line of the
// picture. Depth and width come from the header at each call, so a test that spoils those fields
// must fetch its rows beforehand.
uint8_t *row(void *dib, int y)
{
    const auto *h = hdr(dib);
    return static_cast<uint8_t *>(dib) + IMGBitsOffset(h->biBitCount) + size_t(y) * IMGRowStride(h->biBitCount, h->biWidth);
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/imagelayer-XXXXXX";
        path = mkdtemp(t);
    }
    // Removes the files along with the directory, also when an assertion ends the test early.
    ~TempDir() { fs::remove_all(path); }
};

TEST(ImageLayer, RowStrideAndBitsOffset)
{
    struct Case {
        // Rows are padded to four bytes: 33 one-bit pixels need 5 bytes and take 8, five 24-bit
        // pixels need 15 and take 16. The last case pins the value for an unsupported depth.
        int depth, width, stride;
    } cases[] = {{1, 33, 8}, {4, 9, 8}, {24, 5, 16}, {32, 5, 20}, {8, 5, 8}, {1, 32, 4}, {8, 0, 0}, {16, 7, 7}};
    for (const auto &c : cases)
        EXPECT_EQ(c.stride, IMGRowStride(c.depth, c.width)) << c.depth << " " << c.width;
    // The header's 40 bytes plus four for each table entry: 2 entries give 48, 16 give 104 and 256
    // give 1064. At 24 and 32 bits there is no table, and an unsupported depth gives 0.
    EXPECT_EQ(48, IMGBitsOffset(1));
    EXPECT_EQ(104, IMGBitsOffset(4));
    EXPECT_EQ(1064, IMGBitsOffset(8));
    EXPECT_EQ(40, IMGBitsOffset(24));
    EXPECT_EQ(40, IMGBitsOffset(32));
    EXPECT_EQ(0, IMGBitsOffset(16));
}

TEST(ImageLayer, CreatedHeadersAndTables)
{
    Dib d(IMGCreateDIB(5, 3, 4, 7874, 7874));
    ASSERT_TRUE(d);
    const BITMAPINFOHEADER *h = hdr(d.get());
    EXPECT_EQ(40u, h->biSize);
    EXPECT_EQ(1, h->biPlanes);
    EXPECT_EQ(4, h->biBitCount);
    // Five 4-bit pixels fill 20 bits, which pad to 4 bytes a row.
    EXPECT_EQ(3u * 4u, h->biSizeImage);
    const RGBQUAD *t = reinterpret_cast<const RGBQUAD *>(h + 1);
    // The standard 4-bit table is a grey ramp in steps of 17, so level 15 reaches 255.
    EXPECT_EQ(17 * 15, t[15].rgbRed);
    EXPECT_EQ(0, t[15].rgbReserved);
    Dib b(IMGCreateDIB(1, 1, 1, 3937, 3937));
    const RGBQUAD *bt = reinterpret_cast<const RGBQUAD *>(hdr(b.get()) + 1);
    EXPECT_EQ(0, bt[0].rgbBlue);
    EXPECT_EQ(255, bt[1].rgbBlue);
    // An unsupported depth, a negative side and two sides at their limit together each yield null
    // instead of a block.
    EXPECT_EQ(nullptr, IMGCreateDIB(5, 3, 16, 7874, 7874));
    EXPECT_EQ(nullptr, IMGCreateDIB(-1, 3, 8, 7874, 7874));
    EXPECT_EQ(nullptr, IMGCreateDIB(IMG_MAX_SIDE, IMG_MAX_SIDE, 8, 7874, 7874));
}

TEST(ImageLayer, GreyOfFourBitsIgnoresTheTableAndEightBitsKeepIndices)
{
    Dib d(IMGCreateDIB(3, 1, 4, 7874, 7874));
    RGBQUAD *t = reinterpret_cast<RGBQUAD *>(hdr(d.get()) + 1);
    for (int i = 0; i < 16; ++i)
        t[i] = RGBQUAD{BYTE(255 - i), 0, BYTE(i * 3), 0};  // no grey at all
    // The high half of a byte is the left pixel, so these two bytes hold levels 3, 15 and 8, and
    // the last half byte is padding.
    row(d.get(), 0)[0] = 0x3F;
    row(d.get(), 0)[1] = 0x80;
    Dib g(IMGConvertToGrey8(d.get()));
    ASSERT_TRUE(g);
    // Four-bit levels are spread over 0..255 by a factor of 17. A lookup in the table above would
    // give other values.
    EXPECT_EQ(3 * 17, row(g.get(), 0)[0]);
    EXPECT_EQ(15 * 17, row(g.get(), 0)[1]);
    EXPECT_EQ(8 * 17, row(g.get(), 0)[2]);

    Dib e(IMGCreateDIB(2, 1, 8, 7874, 7874));
    // This entry's mean would be (200 + 10 + 10) / 3 = 73, so reading 7 back shows that the index
    // itself is the grey level.
    reinterpret_cast<RGBQUAD *>(hdr(e.get()) + 1)[7] = RGBQUAD{200, 10, 10, 0};
    row(e.get(), 0)[0] = 7;
    Dib f(IMGConvertToGrey8(e.get()));
    EXPECT_EQ(7, row(f.get(), 0)[0]);

    Dib c(IMGCreateDIB(1, 1, 32, 7874, 7874));
    uint8_t *p = row(c.get(), 0);
    p[0] = 10, p[1] = 20, p[2] = 32, p[3] = 255;  // (10 + 20 + 32) / 3 = 20
    Dib cg(IMGConvertToGrey8(c.get()));
    EXPECT_EQ(20, row(cg.get(), 0)[0]);
}

// Eight-bit rows with and without padding give the same levels, rows in
// stored order; a grey image converted into again holds only the new one.
TEST(ImageLayer, GreyPlaneOfEightBitsWithAndWithoutRowPadding)
{
    GreyImage g;
    // Width 4 fills its rows exactly and width 5 pads them to 8 bytes. Returning to 4 with the
    // same g shows that the buffer shrinks again, from 15 pixels to 12.
    for (int width : {4, 5, 4}) {
        Dib d(IMGCreateDIB(width, 3, 8, 7874, 7874));
        // Each pixel gets a level of its own, so a shifted column or a swapped row shows up as a
        // wrong value.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                row(d.get(), y)[x] = uint8_t(10 * y + x);
        ASSERT_TRUE(IMGConvertFromBMP(d.get(), g)) << width;
        ASSERT_EQ(size_t(3 * width), g.pixels.size());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(10 * y + x, g.at(x, y)) << width << " " << x << "," << y;
    }
}

// An 8-bit DIB is read where it lies (its padding skipped by the stride),
// other depths are converted; a view taken again after a conversion, and a
// conversion after a view, hold only the new image.
TEST(ImageLayer, GreyViewBorrowsEightBitRowsAndConvertsOtherDepths)
{
    GreyImage g;
    for (int width : {5, 4}) {
        Dib d(IMGCreateDIB(width, 3, 8, 7874, 7874));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                row(d.get(), y)[x] = uint8_t(10 * y + x);
        ASSERT_TRUE(IMGViewFromBMP(d.get(), g)) << width;
        // The view keeps no pixels of its own but points into the DIB, so d has to outlive every
        // read through g.
        EXPECT_TRUE(g.pixels.empty());
        EXPECT_EQ(row(d.get(), 0), g.row(0));
        // The view steps by the DIB's padded stride: 8 for width 5 and 4 for width 4. After the
        // conversion below the stride is the bare width.
        EXPECT_EQ(size_t(width + 3) / 4 * 4, g.rowStride());
        EXPECT_EQ(256, g.levels);
        EXPECT_EQ(7874, g.xPelsPerMeter);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(10 * y + x, g.at(x, y)) << width << " " << x << "," << y;
        // Converting into an image that was a view must drop the borrowed pointer, or later reads
        // would still go to the DIB's rows.
        ASSERT_TRUE(IMGConvertFromBMP(d.get(), g));
        EXPECT_EQ(nullptr, g.borrowed);
        EXPECT_EQ(size_t(width), g.rowStride());
        EXPECT_EQ(10 * 2 + 3, g.at(3, 2));
    }
    Dib four(IMGCreateDIB(3, 2, 4, 11811, 11811));
    // Only the second stored row is set: 0x9F holds levels 9 and 15 in its first two pixels.
    row(four.get(), 1)[0] = 0x9F;
    ASSERT_TRUE(IMGViewFromBMP(four.get(), g));
    EXPECT_EQ(nullptr, g.borrowed);
    // A GreyImage keeps 4-bit levels as 0..15, unlike IMGConvertToGrey8, which multiplies them by
    // 17.
    EXPECT_EQ(16, g.levels);
    EXPECT_EQ(size_t(6), g.pixels.size());
    EXPECT_EQ(9, g.at(0, 1));
    EXPECT_EQ(15, g.at(1, 1));
    EXPECT_FALSE(IMGViewFromBMP(nullptr, g));
}

TEST(ImageLayer, TwoThirds)
{
    Dib d(IMGCreateDIB(4, 4, 8, 11811, 11811));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            row(d.get(), y)[x] = uint8_t(10 * y + x);
    Dib t(IMGTwoThirdsDIB(d.get()));
    ASSERT_TRUE(t);
    // 4 * 2 / 3 rounds down to 2, and the resolution follows the same ratio: 11811 * 2 / 3 = 7874.
    EXPECT_EQ(2, hdr(t.get())->biWidth);
    EXPECT_EQ(2, hdr(t.get())->biHeight);
    EXPECT_EQ(7874, hdr(t.get())->biXPelsPerMeter);
    // Three source pixels become two, so target pixel (1,1) averages the source block starting at
    // (1,1): 66 / 4 = 16. Neighbouring target pixels share source columns and rows.
    EXPECT_EQ((11 + 12 + 21 + 22) / 4, row(t.get(), 1)[1]);
    EXPECT_EQ((0 + 1 + 10 + 11) / 4, row(t.get(), 0)[0]);

    Dib one(IMGCreateDIB(1, 1, 8, 7874, 7874));
    // One pixel scales to 1 * 2 / 3 = 0. The result is a DIB with empty sides and not null, so
    // callers must look at the size as well.
    Dib none(IMGTwoThirdsDIB(one.get()));
    ASSERT_TRUE(none);
    EXPECT_EQ(0, hdr(none.get())->biWidth);
    EXPECT_EQ(0, hdr(none.get())->biHeight);

    // 1 bit: the mean of bits keeps a 1 only where every sample is 1.
    Dib b(IMGCreateDIB(3, 3, 1, 7874, 7874));
    row(b.get(), 0)[0] = 0xE0;  // row 0: 1 1 1
    row(b.get(), 1)[0] = 0xC0;  // row 1: 1 1 0
    row(b.get(), 2)[0] = 0xE0;
    Dib bt(IMGTwoThirdsDIB(b.get()));
    ASSERT_EQ(2, hdr(bt.get())->biWidth);
    // The mask keeps the two pixels that exist; the other six bits of the byte are padding. Three
    // ones out of four average to 0 when rounded down.
    EXPECT_EQ(0x80, row(bt.get(), 0)[0] & 0xC0);  // (0,0) all ones; (1,0) samples (1,0),(2,0),(1,1),(2,1): one 0
}

TEST(ImageLayer, DoubleAndCrop)
{
    Dib d(IMGCreateDIB(3, 2, 24, 3937, 3937));
    uint8_t *p = row(d.get(), 1);
    p[3] = 1, p[4] = 2, p[5] = 3;  // pixel (1, 1)
    Dib two(IMGDoubleDIB(d.get()));
    ASSERT_TRUE(two);
    EXPECT_EQ(6, hdr(two.get())->biWidth);
    EXPECT_EQ(7874, hdr(two.get())->biYPelsPerMeter);
    // Source pixel (1,1) becomes the 2 x 2 block at columns and rows 2 and 3. Byte 3 * x + 2 is
    // its third channel, which was set to 3.
    for (int y : {2, 3})
        for (int x : {2, 3})
            EXPECT_EQ(3, row(two.get(), y)[3 * x + 2]);

    Dib c32(IMGCreateDIB(4, 4, 32, 7874, 7874));
    for (int y = 0; y < 4; ++y)
        memset(row(c32.get(), y), 0x77, 16);
    Dib crop(IMGCropDIB(c32.get(), 1, 2, 2, 2));
    ASSERT_TRUE(crop);
    EXPECT_EQ(2, hdr(crop.get())->biWidth);
    // Two rows of two 4-byte pixels make 16 bytes, so the size field is worked out for the crop
    // and not carried over from the source.
    EXPECT_EQ(16u, hdr(crop.get())->biSizeImage);
    EXPECT_EQ(0x77, row(crop.get(), 1)[4]);
    // The source held 0x77 in every byte, so a plain copy of the rows would fail here.
    EXPECT_EQ(0, row(crop.get(), 1)[7]);  // the fourth byte of a 32-bit pixel
    // One rectangle past each edge, then a negative width. In the last case x + w is 2147484000,
    // which does not fit in int32_t, so the bounds test must not rely on that sum in 32 bits.
    struct Out {
        int x, y, w, h;
    } outside[] = {{-1, 0, 2, 2}, {3, 0, 2, 2}, {0, 3, 1, 2}, {0, 0, -1, 1}, {2147483000, 0, 1000, 1}};
    for (const auto &o : outside)
        EXPECT_EQ(nullptr, IMGCropDIB(c32.get(), o.x, o.y, o.w, o.h)) << o.x << " " << o.y;
    EXPECT_EQ(nullptr, IMGCropDIB(nullptr, 0, 0, 1, 1));
}

TEST(ImageLayer, ScaleCentresTheContent)
{
    Work w(IMGCreateWorkImage(8, 100, 50, 7874, 7874));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            IMGSetWorkPixel(w.get(), x, y, 0x646464);  // grey 100
    // The tighter ratio is the width's, so the content becomes 200 x 100 and covers rows 50 to 149
    // of the target.
    Work s(IMGScaleWorkImage(w.get(), 200, 200));
    ASSERT_TRUE(s);
    // Rows 49 and 150 touch the content, so an error of one row in the centring shows here.
    for (int y : {0, 49, 150, 199})
        EXPECT_EQ(0, IMGWorkGrey(s.get(), 100, y)) << y;
    for (int y : {50, 100, 149})
        EXPECT_EQ(100, IMGWorkGrey(s.get(), 0, y)) << y;
    // The bottom right pixel of the content, where the source span runs past the last row and
    // column and has to be capped.
    EXPECT_EQ(100, IMGWorkGrey(s.get(), 199, 149));
}

TEST(ImageLayer, HistogramAndOtsu)
{
    GreyHistogram h{};
    h.entry[10] = 40;
    h.entry[200] = 60;
    h.entry[256] = 10;
    h.entry[257] = 200;
    h.entry[258] = 256;
    h.entry[259] = 100;
    EXPECT_EQ(199, IMGOtsuThreshold(h));  // equal scores: the higher level wins
    GreyHistogram one{};
    one.entry[77] = 9;
    // A single level leaves nothing to split, so it is returned as it is, before any division.
    one.entry[256] = one.entry[257] = 77;
    one.entry[259] = 9;
    EXPECT_EQ(77, IMGOtsuThreshold(one));

    Work w(IMGCreateWorkImage(8, 4, 4, 7874, 7874));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            IMGSetWorkPixel(w.get(), x, y, 0x323232);  // 50
    GreyHistogram g{};
    IMGHistogram(w.get(), PixelRect{2, 5, -1, 1}, g);  // 4 x 3, of which 2 x 2 inside
    EXPECT_EQ(4, g.entry[50]);
    EXPECT_EQ(8, g.entry[0]);
    EXPECT_EQ(12, g.entry[259]);
    // The lowest level is 0 although every image pixel is 50, because the 8 pixels outside the
    // image count as level 0.
    EXPECT_EQ(0, g.entry[256]);
    EXPECT_EQ(50, g.entry[257]);
    EXPECT_EQ(256, g.entry[258]);
    GreyHistogram huge{};
    IMGHistogram(w.get(), PixelRect{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, huge);  // counted, not walked
    // The true count, 2^64, fits no entry, so the total stays at the largest int32_t.
    EXPECT_EQ(INT32_MAX, huge.entry[259]);
}

TEST(ImageLayer, PlaneHistogramAgreesWithTheWorkImages)
{
    // 7 wide (not a multiple of the four counts), rows padded to 9, a
    // rectangle reaching past the plane on the right and below.
    const int32_t width = 7, height = 5, stride = 9;
    // The row padding keeps 0xEE, which is 238, while the levels written below stop at 30 + 120 +
    // 4 = 154. A loop that ran into the padding would leave counts at 238.
    std::vector<uint8_t> plane(size_t(stride) * height, 0xEE);
    Work w(IMGCreateWorkImage(8, width, height, 7874, 7874));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t v = uint8_t((x * 37 + y * 11) % 5 == 0 ? 30 : 30 + x * 20 + y);
            plane[size_t(y) * stride + x] = v;
            // The factor repeats v in all three colour bytes, so their mean is v again.
            IMGSetWorkPixel(w.get(), x, y, v * 0x010101u);
        }
    GreyHistogram viaWork{}, viaPlane{};
    // The bounds are inclusive, so the last column width + 2 means width + 3 columns. That matches
    // the total of 10 * 7 = 70 given to the plane version, of which 35 pixels lie inside.
    IMGHistogram(w.get(), PixelRect{0, width + 2, 0, height + 1}, viaWork);
    IMGHistogramPlane(plane.data(), stride, width, height, int64_t(width + 3) * (height + 2), 255, viaPlane);
    // Runs to 260 so that the four summary entries after the 256 counts are compared as well.
    for (int k = 0; k < 260; ++k)
        EXPECT_EQ(viaWork.entry[k], viaPlane.entry[k]) << k;
    EXPECT_EQ(IMGOtsuThreshold(viaWork), IMGOtsuThreshold(viaPlane));
    GreyHistogram none{};
    IMGHistogramPlane(nullptr, 0, 0, 0, 0, 255, none);
    EXPECT_EQ(0, none.entry[259]);
    EXPECT_EQ(255, IMGOtsuThreshold(none));  // nothing counted: the highest level
}

TEST(ImageLayer, ThresholdRectLevelZeroFillsTheRectangle)
{
    Work w(IMGCreateWorkImage(4, 3, 3, 7874, 7874));
    IMGSetWorkPixel(w.get(), 1, 1, 0x050505);
    // Level 0 is reached by every pixel, so the 2 x 2 corner turns to 15 throughout, while the
    // remaining pixels keep their copied 0.
    Work t(IMGThresholdRect(w.get(), PixelRect{0, 1, 0, 1}, 0));
    ASSERT_TRUE(t);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ((x < 2 && y < 2) ? 15 : 0, IMGWorkGrey(t.get(), x, y)) << x << "," << y;
    // This rectangle covers the whole image and so takes the path that does not copy the source's
    // pixels first. Level 5 is below 6 and becomes 0.
    Work u(IMGThresholdRect(w.get(), PixelRect{0, 2, 0, 2}, 6));
    EXPECT_EQ(0, IMGWorkGrey(u.get(), 1, 1));
}

TEST(ImageLayer, DrawLineExcludesTheEndOfStraightLines)
{
    Work w(IMGCreateWorkImage(8, 6, 4, 7874, 7874));
    // A sloped line is drawn up to and including its end, hence the X at (5,3).
    IMGDrawLine(w.get(), 0, 5, 0, 3);  // (0,0) .. (5,3) Bresenham
    const char *want[] = {"X.....", ".XX...", "...XX.", ".....X"};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(want[y][x] == 'X' ? 170 : 0, IMGWorkGrey(w.get(), x, y)) << x << "," << y;
    Work v(IMGCreateWorkImage(8, 3, 3, 7874, 7874));
    // A vertical line from row 0 to row 2 colours rows 0 and 1 only.
    IMGDrawLine(v.get(), 1, 1, 0, 2);
    EXPECT_EQ(170, IMGWorkGrey(v.get(), 1, 1));
    EXPECT_EQ(0, IMGWorkGrey(v.get(), 1, 2));
    Work b(IMGCreateWorkImage(1, 3, 3, 7874, 7874));
    IMGDrawLine(b.get(), -5, 50, 1, 1);  // clamped, drawn in level 1
    // The ends are clamped to columns 0 and 2, and the usual level 170 is capped at 1 for this
    // depth.
    EXPECT_EQ(1, IMGWorkGrey(b.get(), 0, 1));
}

TEST(ImageLayer, WorkImageRoundTripsEveryDepth)
{
    for (int depth : {1, 4, 8, 24, 32}) {
        Dib d(IMGCreateDIB(9, 5, depth, 7874, 7874));
        // Fills padding as well; the loop after it clears whatever a work image cannot carry,
        // since the comparison at the end covers whole blocks.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < IMGRowStride(depth, 9); ++x)
                row(d.get(), y)[x] = uint8_t(37 * x + 11 * y);
        // Only whole pixels: pad bits and bytes 0, no fourth byte.
        for (int y = 0; y < 5; ++y) {
            uint8_t *r = row(d.get(), y);
            const int bits = 9 * depth;
            // Nine 1-bit pixels use one bit of byte 1, and the low byte of 0xFF00 >> 1 is 0x80,
            // which keeps just that bit. At 4 bits, 36 bits end in byte 4 and the mask is 0xF0. At
            // the other depths pixels end on a byte, so only padding is cleared.
            for (int i = bits / 8; i < IMGRowStride(depth, 9); ++i)
                r[i] = (i == bits / 8 && bits % 8) ? uint8_t(r[i] & (0xFF00 >> (bits % 8))) : 0;
            if (depth == 32)
                for (int x = 0; x < 9; ++x)
                    r[4 * x + 3] = 0;
        }
        Work w(IMGWorkImageFromDIB(d.get()));
        ASSERT_TRUE(w) << depth;
        EXPECT_EQ(depth == 1 ? 1 : depth == 4 ? 15 : 255, w->maxLevel);
        Dib back(IMGCreateDIB(9, 5, depth, 7874, 7874));
        ASSERT_TRUE(IMGWorkImageToDIB(back.get(), w.get()));
        // Compares header, colour table and rows together, so each of them has to survive the
        // trip, and padding has to come back as 0.
        EXPECT_EQ(0, memcmp(d.get(), back.get(), IMGDibBytes(d.get()))) << depth;
    }
}

// ---- refused DIBs and files ------------------------------------------------

TEST(ImageLayer, CheckRefusesWhatWouldBeReadPastItsEnd)
{
    // Each case spoils one property of a valid 8 x 8 DIB. The huge area also states the largest
    // data size, so that the refusal does not hang on the data being too short.
    struct Case {
        const char *what;
        void (*spoil)(BITMAPINFOHEADER *);
    } cases[] = {
        {"zero width", [](BITMAPINFOHEADER *h) { h->biWidth = 0; }},
        {"negative width", [](BITMAPINFOHEADER *h) { h->biWidth = -8; }},
        {"zero height", [](BITMAPINFOHEADER *h) { h->biHeight = 0; }},
        {"huge width", [](BITMAPINFOHEADER *h) { h->biWidth = 0x7FFFFFFF; }},
        {"huge height", [](BITMAPINFOHEADER *h) { h->biHeight = INT32_MIN; }},
        {"huge area", [](BITMAPINFOHEADER *h) { h->biWidth = h->biHeight = 30000; h->biSizeImage = 0xFFFFFFFF; }},
        {"short data", [](BITMAPINFOHEADER *h) { h->biSizeImage -= 1; }},
        {"no stated data", [](BITMAPINFOHEADER *h) { h->biSizeImage = 0; }},
        {"16 bits", [](BITMAPINFOHEADER *h) { h->biBitCount = 16; }},
        {"compressed", [](BITMAPINFOHEADER *h) { h->biCompression = 1; }},
        {"core header", [](BITMAPINFOHEADER *h) { h->biSize = 12; }},
    };
    for (const auto &c : cases) {
        Dib d(IMGCreateDIB(8, 8, 8, 7874, 7874));
        ConstDibView v;
        // Accepted before it is spoiled, so the refusal that follows can only come from the
        // changed field.
        ASSERT_TRUE(IMGCheckDIB(d.get(), v));
        c.spoil(hdr(d.get()));
        EXPECT_FALSE(IMGCheckDIB(d.get(), v)) << c.what;
        GreyImage g;
        // The functions that read pixels must refuse the same headers, as they would otherwise
        // trust the claimed sides.
        EXPECT_FALSE(IMGConvertFromBMP(d.get(), g)) << c.what;
        EXPECT_EQ(nullptr, IMGWorkImageFromDIB(d.get())) << c.what;
    }
}

// Every form a caller may hand in is read as the plain bottom-up DIB of the
// same picture: upright, rows come out in picture order; as stored, a
// top-down DIB keeps its stored order.
TEST(ImageLayer, CallersFormsAreReadAsThePictureTheyHold)
{
    struct Case {
        int depth;
        uint32_t entries;
    } cases[] = {{1, 1}, {4, 5}, {8, 200}, {24, 3}, {32, 1}};
    for (const Case &c : cases) {
        // At width 37 the rows carry padding at every depth but 32: 5 bytes pad to 8 at 1 bit, and
        // 111 to 112 at 24 bits.
        const int32_t w = 37, h = 11;
        Dib d(IMGCreateDIB(w, h, c.depth, 7874, 7874));
        const int32_t stride = IMGRowStride(c.depth, w);
        // Padding is filled too, because the comparison below covers the full stride.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < stride; ++i)
                row(d.get(), y)[i] = uint8_t(y * 31 + i * 7 + 1);
        const size_t bytes = IMGDibBytes(d.get());
        const std::vector<uint8_t> plain(static_cast<uint8_t *>(d.get()), static_cast<uint8_t *>(d.get()) + bytes);
        for (const auto &f : dibforms::everyForm(plain, c.entries)) {
            SCOPED_TRACE(std::to_string(c.depth) + " bits, " + f->name());
            for (bool upright : {true, false}) {
                DibInput in;
                ASSERT_TRUE(in.adopt(f->dib(), upright));
                // A block that can be used as it stands is passed through at its own address; this
                // includes a top-down one when stored order is asked for. Any other form is read
                // from a copy.
                EXPECT_EQ(in.dib() == f->dib(), f->flags() == 0 || (f->flags() == dibforms::TopDown && !upright));
                EXPECT_EQ(in.flipped(), upright && (f->flags() & dibforms::TopDown));
                const ConstDibView &v = in.view();
                ASSERT_EQ(v.width, w);
                ASSERT_EQ(v.height, h);
                // Holds for the forms at odd addresses too, so the header fields can be read
                // directly.
                EXPECT_EQ(uintptr_t(in.dib()) % 4, 0u);
                // Stored order in a top-down block starts with the top line, which is the last row
                // of the bottom-up original, so row y matches row h - 1 - y.
                const bool reversed = (f->flags() & dibforms::TopDown) && !upright;
                for (int32_t y = 0; y < h; ++y)
                    ASSERT_EQ(0, memcmp(v.data + size_t(y) * size_t(stride), row(d.get(), reversed ? h - 1 - y : y),
                                        size_t(stride)))
                        << "row " << y << (upright ? " upright" : " as stored");
                // Maps a band of 3 rows starting at row 2. Flipped, the band starts at 11 - 2 - 3
                // = 6, so rows 2..4 answer to rows 6..8.
                EXPECT_EQ(in.row(2, 3), in.flipped() ? h - 5 : 2);
                GreyImage g;
                EXPECT_TRUE(IMGConvertFromBMP(in.dib(), g));
            }
        }
    }
}

TEST(ImageLayer, CallersFormsRefusedForATableLongerThanTheDepthHolds)
{
    struct Case {
        // Each depth is tried at its limit and one past it; at 24 bits the limit is 256 entries.
        // For the last case, 40 + 4 * entries in 32 bits would wrap round to 36 and look harmless.
        int depth;
        uint32_t entries;
        bool taken;
    } cases[] = {{1, 2, true}, {1, 3, false}, {4, 16, true}, {4, 17, false}, {8, 256, true},
                 {8, 257, false}, {24, 256, true}, {24, 257, false}, {8, 0xFFFFFFFFu, false}};
    for (const Case &c : cases) {
        Dib d(IMGCreateDIB(8, 8, c.depth, 7874, 7874));
        // The header claims the entries before the block is copied, so the copy carries the claim.
        hdr(d.get())->biClrUsed = c.entries;
        // A block long enough for the table the header claims.
        std::vector<uint8_t> block(IMGDibBytes(d.get()) + 4 * 257);
        memcpy(block.data(), d.get(), IMGDibBytes(d.get()));
        DibInput in;
        EXPECT_EQ(in.adopt(block.data(), true), c.taken) << c.depth << " bits, " << c.entries << " entries";
    }
    DibInput in;
    EXPECT_FALSE(in.adopt(nullptr, true));
    Dib d(IMGCreateDIB(8, 8, 8, 7874, 7874));
    // Measured before the size field is lowered, so the form holds the complete block and only its
    // header states one byte too few.
    const size_t bytes = IMGDibBytes(d.get());
    hdr(d.get())->biSizeImage -= 1;
    dibforms::Form topDown(std::vector<uint8_t>(static_cast<uint8_t *>(d.get()),
                                                static_cast<uint8_t *>(d.get()) + bytes),
                           dibforms::TopDown | dibforms::OddAddress, 0);
    EXPECT_FALSE(in.adopt(topDown.dib(), true)) << "short data";
}

// A DIB whose last byte sits just before a page that cannot be read.
struct GuardedDib {
    uint8_t *base = nullptr;
    size_t span = 0;
    void *dib = nullptr;
    GuardedDib(const void *src, size_t bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds one for the guard: with 4096-byte pages, 1100 bytes
        // take one page plus the guard, 8192 in all.
        span = ((bytes + page - 1) / page + 1) * page;
        base = static_cast<uint8_t *>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + span - page, page, PROT_NONE);
        // Placed from the end so that the byte after the block is the first of the guard page.
        // Header, table and padded rows add up to a multiple of 4, so the start remains aligned.
        dib = base + span - page - bytes;
        memcpy(dib, src, bytes);
    }
    ~GuardedDib() { munmap(base, span); }
};

TEST(ImageLayer, GreyPlaneOfADibThatEndsAtAGuardPage)
{
    for (int depth : {1, 4, 8, 24, 32}) {
        Dib d(IMGCreateDIB(13, 7, depth, 7874, 7874));
        // Setting every bit gives each pixel the highest level of its depth, so the value expected
        // at the last pixel needs no position arithmetic.
        memset(row(d.get(), 0), 0xFF, size_t(IMGRowStride(depth, 13)) * 7);
        GuardedDib g(d.get(), IMGDibBytes(d.get()));
        GreyImage grey;
        ASSERT_TRUE(IMGConvertFromBMP(g.dib, grey)) << depth;
        // The last pixel of the last row, closest to the guard page: reading much past it would
        // end the process.
        EXPECT_EQ(depth == 1 ? 1 : depth == 4 ? 15 : 255, grey.at(12, 6));
        // The same block claiming one more row than it holds.
        hdr(g.dib)->biHeight = 8;
        // The size field still covers 7 rows, so the claim of 8 must be refused before any row is
        // read; the eighth would lie in the guard page.
        EXPECT_FALSE(IMGConvertFromBMP(g.dib, grey)) << depth;
    }
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller opens it.
void writeFile(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Returns the bytes IMGWriteBMP produces. The check is an EXPECT because gtest's ASSERT cannot be
// used in a function that returns a value.
std::vector<uint8_t> bmpBytes(const void *dib)
{
    TempDir t;
    EXPECT_TRUE(IMGWriteBMP((t.path / "x.bmp").c_str(), dib));
    std::ifstream in(t.path / "x.bmp", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies bytes because offsets 2 and 10 are not aligned for a 32-bit store. The file format is
// little-endian, so this relies on a host of the same byte order.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

TEST(ImageLayer, ReadBMPRefusesCorruptFiles)
{
    TempDir t;
    Dib d(IMGCreateDIB(10, 6, 8, 7874, 7874));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            row(d.get(), y)[x] = uint8_t(x * 20 + y);
    const std::vector<uint8_t> good = bmpBytes(d.get());
    // The file header of 14 bytes, then header and table, then six rows of 10 pixels padded to 12:
    // 1150 bytes.
    ASSERT_EQ(14u + 1064u + 12u * 6u, good.size());
    EXPECT_EQ(good.size(), size_t(good[2] | good[3] << 8 | good[4] << 16));  // bfSize
    EXPECT_EQ(1078u, size_t(good[10] | good[11] << 8));                       // bfOffBits

    writeFile(t.path / "good.bmp", good);
    Dib back(IMGReadBMP((t.path / "good.bmp").c_str()));
    ASSERT_TRUE(back);
    // The sound file must come back as the identical block, or the refusals below would prove
    // nothing.
    EXPECT_EQ(0, memcmp(back.get(), d.get(), IMGDibBytes(d.get())));

    // Offsets in the cases count from the start of the file: the file size is at 2, the start of
    // the rows at 10, and the info header begins at 14 with width at +4, height at +8 and depth at
    // +14.
    struct Case {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &);
    } cases[] = {
        {"cut short", [](std::vector<uint8_t> &b) { b.resize(b.size() - 5); }},
        {"bfSize beyond the file", [](std::vector<uint8_t> &b) { put32(b, 2, uint32_t(b.size() + 100)); }},
        {"bfSize huge", [](std::vector<uint8_t> &b) { put32(b, 2, 0xFFFFFFF0u); }},
        {"bfSize below a header", [](std::vector<uint8_t> &b) { put32(b, 2, 30); }},
        {"bfSize cuts the rows", [](std::vector<uint8_t> &b) { put32(b, 2, uint32_t(b.size() - 12)); }},
        {"not BM", [](std::vector<uint8_t> &b) { b[0] = 'X'; }},
        {"rows elsewhere", [](std::vector<uint8_t> &b) { put32(b, 10, 54); }},
        {"height past the block", [](std::vector<uint8_t> &b) { put32(b, 14 + 8, 60000); }},
        {"width huge", [](std::vector<uint8_t> &b) { put32(b, 14 + 4, 0x7FFFFFFF); }},
        {"16 bits", [](std::vector<uint8_t> &b) { b[14 + 14] = 16; }},
        {"header of 12 bytes", [](std::vector<uint8_t> &b) { put32(b, 14, 12); }},
        {"empty", [](std::vector<uint8_t> &b) { b.clear(); }},
        {"file header only", [](std::vector<uint8_t> &b) { b.resize(14); }},
    };
    for (const auto &c : cases) {
        // Starts from the sound bytes each time, so the damage of one case does not carry into the
        // next.
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        writeFile(t.path / "bad.bmp", bad);
        EXPECT_EQ(nullptr, IMGReadBMP((t.path / "bad.bmp").c_str())) << c.what;
    }
    EXPECT_EQ(nullptr, IMGReadBMP((t.path / "missing.bmp").c_str()));
    EXPECT_EQ(nullptr, IMGReadBMP(nullptr));
}

// netpbm, which shares no code with us, reads our files back pixel for pixel.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    // An empty result is enough to report failure, since the caller checks for the format's first
    // word.
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // Drains the pipe before closing it, so the command can finish writing whatever the length of
    // its output.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(ImageLayer, NetpbmReadsOurBMPs)
{
    // The comparison needs an outside program, so on machines without it the test is skipped and
    // not failed.
    if (system("command -v bmptopnm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "netpbm not installed";
    TempDir t;
    for (int depth : {1, 4, 8, 24}) {
        const int w = 11, h = 5;
        Dib d(IMGCreateDIB(w, h, depth, 7874, 7874));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The level depends on both coordinates and is reduced to the depth's range: at x
                // = 3, y = 2 the sum 27 becomes 1, 11 or 27. The same formula gives the expected
                // values further down.
                const int v = (x * 7 + y * 3) % (depth == 1 ? 2 : depth == 4 ? 16 : 256);
                uint8_t *r = row(d.get(), y);
                if (depth == 1)
                    IMGSetBit(r, 0, x, 0, v);
                else if (depth == 4)
                    r[x / 2] = uint8_t(x % 2 ? (r[x / 2] & 0xF0) | v : (r[x / 2] & 0x0F) | v << 4);
                else if (depth == 8)
                    r[x] = uint8_t(v);
                else
                    r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = uint8_t(v);
            }
        const fs::path file = t.path / ("d" + std::to_string(depth) + ".bmp");
        ASSERT_TRUE(IMGWriteBMP(file.c_str(), d.get()));
        // Plain PGM: the top line of the picture is the last stored row.
        const std::string pgm = run("bmptopnm " + file.string() + " 2>/dev/null | ppmtopgm | pnmtoplainpnm");
        std::istringstream in(pgm);
        std::string magic;
        int pw = 0, ph = 0, maxval = 0;
        in >> magic >> pw >> ph >> maxval;
        // If any tool in the pipe fails, the text is empty and magic stays blank, so the test
        // stops here before comparing pixels.
        ASSERT_EQ("P2", magic) << depth;
        ASSERT_EQ(w, pw);
        ASSERT_EQ(h, ph);
        for (int top = 0; top < h; ++top)
            for (int x = 0; x < w; ++x) {
                int v = -1;
                in >> v;
                const int y = h - 1 - top;
                const int level = (x * 7 + y * 3) % (depth == 1 ? 2 : depth == 4 ? 16 : 256);
                // The reader goes through the colour table, so a 1-bit level becomes 0 or 255 and
                // a 4-bit level is multiplied by 17.
                const int grey = depth == 1 ? level * 255 : depth == 4 ? level * 17 : level;
                // The tools choose maxval themselves, so the expected grey is scaled to it: 255
                // becomes 1 when maxval is 1 and stays 255 when it is 255.
                EXPECT_EQ(grey * maxval / 255, v) << depth << " " << x << "," << y;
            }
    }
}

// ---- labelling ---------------------------------------------------------------

TEST(ImageLayer, LabelsEightConnectedComponents)
{
    const char *picture[] = {
        "..........",
        ".X..X...X.",
        ".X.X......",
        ".XX...XX..",
        "......X...",
        "X.X.......",
        "..........",
    };
    const int w = 10, h = 7;
    std::vector<uint8_t> mask(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[y * w + x] = picture[y][x] == 'X';
    std::vector<int32_t> labels;
    std::vector<Component> comps;
    ASSERT_TRUE(IMGLabelComponents(mask.data(), w, h, labels, comps, 100));
    // The V at the left joins through its diagonal; the lone (8,1) and the
    // border pixels take no label.
    ASSERT_EQ(2u, comps.size());
    // The label is taken from the result itself, because the test fixes only the box and the pixel
    // count: columns 1..4, rows 1..3, 6 pixels.
    EXPECT_EQ((Component{comps[0].label, 1, 4, 1, 3, 6}), comps[0]);
    EXPECT_EQ((Component{comps[1].label, 6, 7, 3, 4, 3}), comps[1]);
    EXPECT_EQ(0, labels[1 * w + 8]);
    // The two arms of the V start apart in row 1 and meet only in row 3, so the label map has to
    // be settled after they join.
    EXPECT_EQ(labels[1 * w + 1], labels[1 * w + 4]);
    EXPECT_EQ(0, labels[5 * w + 2]);  // (2,5) touches nothing

    std::vector<Component> few;
    // With room for one component the call reports failure but leaves the first one in the list.
    EXPECT_FALSE(IMGLabelComponents(mask.data(), w, h, labels, few, 1));
    EXPECT_EQ(1u, few.size());
}

// The sparse labelling gives the dense pass's components, in its order,
// and the pixel sums of each.
TEST(ImageLayer, SparseLabellingAgreesWithTheDensePass)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const int w = 97, h = 61;
        std::vector<uint8_t> mask(w * h, 0);
        // Unsigned arithmetic wraps in a defined way, so a seed gives the same picture on every
        // platform.
        uint32_t r = seed * 2654435761u;
        // The border stays empty, since the dense pass gives no label there and the list would
        // otherwise hold pixels it ignores.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                r = r * 1664525u + 1013904223u;
                // The top byte is below 90 in about 35 of 100 pixels, which yields many components
                // of varied shape.
                mask[y * w + x] = (r >> 24) < 90;
            }
        std::vector<int32_t> labels;
        std::vector<Component> dense;
        ASSERT_TRUE(IMGLabelComponents(mask.data(), w, h, labels, dense, 100000));
        // Collected in rising index order, that is row by row, the order in which the dense pass
        // meets the pixels.
        std::vector<int32_t> list;
        for (int i = 0; i < w * h; ++i)
            if (mask[i])
                list.push_back(i);
        std::vector<Component> sparse;
        std::vector<ComponentSums> sums;
        ASSERT_TRUE(IMGLabelPixelList(list, mask.data(), w, sparse, sums, 100000));
        ASSERT_EQ(dense.size(), sparse.size()) << seed;
        for (size_t k = 0; k < dense.size(); ++k) {
            // Compares labels as well as boxes and counts, so the two methods must also number
            // their components alike.
            EXPECT_TRUE(dense[k] == sparse[k]) << seed << " " << k;
            ComponentSums want;
            // Works the sums out from the dense label map, independently of the way the sparse
            // method gathers them.
            for (int i = 0; i < w * h; ++i)
                if (labels[i] == dense[k].label) {
                    const int x = i % w, y = i / w;
                    ++want.n, want.sx += x, want.sy += y, want.sxy += x * y, want.sxx += x * x, want.syy += y * y;
                }
            EXPECT_EQ(want.n, sums[k].n);
            EXPECT_EQ(want.sxy, sums[k].sxy);
            EXPECT_EQ(want.syy, sums[k].syy);
        }
        std::vector<Component> few;
        // Stopping at the cap returns false and keeps exactly as many components as were allowed.
        EXPECT_FALSE(IMGLabelPixelList(list, mask.data(), w, few, sums, 3));
        EXPECT_EQ(3u, few.size());
    }
}

// Labelling rows of bits gives the dense pass's components in its order
// and their pixel sums, with runs that cross words and reach the border
// columns (whose bits are ignored, as the dense pass ignores those pixels).
TEST(ImageLayer, BitRowLabellingAgreesWithTheDensePass)
{
    struct Case {
        int w, h;
        unsigned seed, density;  // 256ths of the pixels set
    };
    // The widths take two, three, one and four words a row. Width 64 fills its word to the last
    // bit, the others leave spare bits at the end.
    for (const Case &c : {Case{97, 61, 1, 90}, Case{130, 40, 2, 110}, Case{64, 33, 3, 30}, Case{200, 9, 4, 140}}) {
        const int w = c.w, h = c.h;
        const size_t words = size_t(w + 63) / 64;
        std::vector<uint8_t> mask(size_t(w * h), 0);
        std::vector<uint64_t> bits(words * size_t(h), 0);
        uint32_t r = c.seed * 2654435761u;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                r = r * 1664525u + 1013904223u;
                if ((r >> 24) >= c.density)
                    continue;
                // The lowest bit of a word is its leftmost pixel: x = 70 is bit 6 of word 1.
                bits[size_t(y) * words + size_t(x / 64)] |= uint64_t(1) << (x % 64);
                // Border pixels are set in the bits but left out of the mask, so the results agree
                // only if the bit version ignores them itself.
                const bool inner = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
                mask[size_t(y * w + x)] = inner;
            }
        std::vector<int32_t> labels;
        std::vector<Component> dense;
        ASSERT_TRUE(IMGLabelComponents(mask.data(), w, h, labels, dense, 100000));
        std::vector<Component> runs;
        std::vector<ComponentSums> sums;
        ASSERT_TRUE(IMGLabelBitRows(bits.data(), w, h, words, runs, sums, 100000));
        ASSERT_EQ(dense.size(), runs.size()) << c.seed;
        // Guards against a pattern so sparse or so dense that the comparison would have almost
        // nothing to compare.
        ASSERT_GT(dense.size(), 2u) << c.seed;
        ASSERT_EQ(runs.size(), sums.size());
        for (size_t k = 0; k < dense.size(); ++k) {
            const Component &a = dense[k], &b = runs[k];
            // Labels are left out here; boxes, pixel counts and the order of the components must
            // match.
            EXPECT_EQ(std::tie(a.minX, a.maxX, a.minY, a.maxY, a.pixels), std::tie(b.minX, b.maxX, b.minY, b.maxY, b.pixels))
                << c.seed << " " << k;
            ComponentSums want;
            for (int i = 0; i < w * h; ++i)
                if (labels[size_t(i)] == a.label) {
                    const int x = i % w, y = i / w;
                    ++want.n, want.sx += x, want.sy += y, want.sxy += x * y, want.sxx += x * x, want.syy += y * y;
                }
            EXPECT_EQ(std::tie(want.n, want.sx, want.sy, want.sxy, want.sxx, want.syy),
                      std::tie(sums[k].n, sums[k].sx, sums[k].sy, sums[k].sxy, sums[k].sxx, sums[k].syy))
                << c.seed << " " << k;
        }
        // Short components are left out and not counted against the cap.
        std::vector<Component> longer, wantLonger;
        // Length is the longer side of the box in pixels: columns 3 to 6 give 6 - 3 + 1 = 4, which
        // is just kept.
        for (const Component &a : dense)
            if (std::max(a.maxX - a.minX, a.maxY - a.minY) + 1 >= 4)
                wantLonger.push_back(a);
        ASSERT_GT(wantLonger.size(), 2u) << c.seed;
        // Some components must be short, or the filter would have nothing to remove.
        ASSERT_LT(wantLonger.size(), dense.size()) << c.seed;
        // The cap equals the number of long components, so the call would fail if the short ones
        // used up places.
        ASSERT_TRUE(IMGLabelBitRows(bits.data(), w, h, words, longer, sums, wantLonger.size(), 4));
        ASSERT_EQ(wantLonger.size(), longer.size());
        for (size_t k = 0; k < longer.size(); ++k)
            EXPECT_EQ(std::tie(wantLonger[k].minX, wantLonger[k].maxY, wantLonger[k].pixels),
                      std::tie(longer[k].minX, longer[k].maxY, longer[k].pixels)) << c.seed << " " << k;
        std::vector<Component> few;
        EXPECT_FALSE(IMGLabelBitRows(bits.data(), w, h, words, few, sums, 2));
        ASSERT_EQ(2u, few.size());
        // The two components kept are the first two of the dense order, so stopping early cuts the
        // list without reordering it.
        EXPECT_EQ(dense[1].minY, few[1].minY);
        EXPECT_EQ(dense[1].pixels, few[1].pixels);
    }
}

}  // namespace
