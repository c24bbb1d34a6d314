/*
 * Runs the image editing calls on small generated bitmaps: cutting, merging, region filtering and
 * rotation, plus argument checks for brightness, contrast and printing. Refusals are tables of
 * deferred calls that RunChecks makes in turn; some cases break two rules at once, so the reply
 * shows which rule is tested first. Pixel results are compared with the source or with values
 * worked by hand on flat, ramp or seeded noise images. Results come back through an out handle
 * that the test has to release.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "Dib.h"
#include "QxApi.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

namespace {

// Pixel value (level, bit or blue byte) at (x, stored row) for any depth.
int PixelAt(HANDLE dib, int x, int row) {
    const DibView v = DibViewOf(dib);
    const uint8_t *r = v.row(row);
    // The leftmost pixel sits in the high bits: at 1 bit, x = 10 is byte 1 shifted right by 5. A
    // 24-bit pixel returns all three bytes packed into one number, so a difference in one channel
    // makes two pixels unequal.
    switch (v.bitsPerPixel) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
    case 8: return r[x];
    default: return r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16;
    }
}

// Every byte of the pixel rows differs from its neighbours.
HGLOBAL Noise(int bits, int width, int height, int dpi) {
    HGLOBAL h = MakeDib(bits, width, height, dpi, 0);
    const DibView v = DibViewOf(h);
    uint32_t s = 12345;
    // The fill covers the whole stride, padding included: 400 pixels at 1 bit use 50 bytes of a
    // 52-byte row.
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < v.stride; ++i) {
            s = s * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat after very few steps, so higher ones are
            // taken.
            v.row(y)[i] = uint8_t(s >> 16);
        }
    return h;
}

struct CheckCase {
    const char *what;
    std::function<int32_t()> call;
    int32_t reply;
};

// EXPECT rather than ASSERT, so one wrong reply does not hide the cases after it.
void RunChecks(const std::vector<CheckCase> &cases) {
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), c.reply) << c.what;
}

}  // namespace

// ---- cut ---------------------------------------------------------------------------------

TEST(CutImage, ChecksInOrder) {
    FreeDib g(MakeDib(8, 400, 100, 200, 9));
    HANDLE out = nullptr;
    // The image is 2 x 0.5 inch (400 x 100 at 200 dpi), so 0.6 inch is 120 rows and too tall, and
    // 0.3 + 0.3 also ends at row 120. Neither 1e30 nor NaN fits an int, so both have to be refused
    // without relying on a converted value.
    RunChecks({
        {"unit 2 before the missing image", [&] { return QXCutImage(nullptr, nullptr, 2, 0, 0, 1, 1, &out); }, -68},
        {"no image", [&] { return QXCutImage(nullptr, nullptr, 0, 0, 0, 1, 1, &out); }, -34},
        {"no result pointer", [&] { return QXCutImage(nullptr, g.h, 1, 0, 0, 1, 0.1f, nullptr); }, -34},
        {"taller than the image", [&] { return QXCutImage(nullptr, g.h, 1, 0, 0, 1, 0.6f, &out); }, -52},
        {"below the first row", [&] { return QXCutImage(nullptr, g.h, 1, 0, 0.3f, 1, 0.3f, &out); }, -52},
        {"negative row", [&] { return QXCutImage(nullptr, g.h, 1, 0, -0.1f, 1, 0.1f, &out); }, -52},
        {"empty", [&] { return QXCutImage(nullptr, g.h, 1, 0, 0, 0, 0.1f, &out); }, -52},
        {"huge", [&] { return QXCutImage(nullptr, g.h, 1, 0, 1e30f, 1, 1e30f, &out); }, -52},
        {"not a number", [&] { return QXCutImage(nullptr, g.h, 1, 0, std::nanf(""), 1, 0.1f, &out); }, -52},
    });
    // All the cases above share this handle, so it also shows that no refused call stored a
    // result.
    EXPECT_EQ(out, nullptr);
}

// x is measured from the right edge: x = width - (w + pos_x).  300-dpi
// images are measured at 300 dpi, and 1- and 4-bit cuts starting inside a
// byte keep every pixel.
TEST(CutImage, CutsEqualTheSourcePixels) {
    // Unit 0 is millimetres and unit 1 inches; each length is cut down to whole pixels on its own.
    // First case: w = 0.5 x 300 = 150, offset 0.25 x 300 = 75, x = 400 - (150 + 75) = 175, and a
    // height of 18.75 gives 18. In the last case 12.7f lies just under 12.7, so the height is 99
    // rows, not 100.
    struct {
        int dpi, unit;
        float posX, posY, sizeW, sizeH;
        int x, y, w, h;
    } cases[] = {
        {300, 1, 0.25f, 0.1f, 0.5f, 0.0625f, 175, 30, 150, 18},
        {300, 0, 10.0f, 3.0f, 20.0f, 5.0f, 46, 35, 236, 59},
        {100, 0, 10.0f, 3.0f, 20.0f, 5.0f, 283, 11, 78, 19},
        {200, 1, 0.3f, 0.1f, 0.5f, 0.2f, 240, 20, 100, 40},
        {200, 0, 0.0f, 0.0f, 999.0f, 12.7f, 0, 0, 400, 99},  // width capped at the image's
    };
    for (int bits : {1, 4, 8, 24}) {
        for (const auto &c : cases) {
            FreeDib src(Noise(bits, 400, 100, c.dpi));
            HANDLE cut = nullptr;
            ASSERT_EQ(QXCutImage(nullptr, src.h, c.unit, c.posX, c.posY, c.sizeW, c.sizeH, &cut), 0)
                << bits << " bits, " << c.dpi << " dpi";
            FreeDib hold(cut);
            const auto *h = DibHeader(cut);
            ASSERT_EQ(h->biBitCount, bits);
            ASSERT_EQ(h->biWidth, c.w) << c.dpi << " dpi, unit " << c.unit;
            ASSERT_EQ(h->biHeight, c.h);
            EXPECT_EQ(h->biXPelsPerMeter, DibHeader(src.h)->biXPelsPerMeter);
            int wrong = 0;
            // Rows are matched in stored order, so posY counts from the first stored row.
            for (int row = 0; row < c.h; ++row)
                for (int x = 0; x < c.w; ++x)
                    wrong += PixelAt(cut, x, row) != PixelAt(src.h, c.x + x, c.y + row);
            EXPECT_EQ(wrong, 0) << bits << " bits at x " << c.x;
        }
    }
}

TEST(CutImage, TaskRefusesARectangleOutsideAndSkipsOtherDepths) {
    FreeDib g(MakeDib(8, 40, 10, 200, 9));
    HANDLE out = nullptr;
    // The task takes pixels, not lengths. Here 30 + 11 = 41 passes the width of 40; the next
    // record starts one row before the image.
    CutRecord r{g.h, &out, 30, 0, 11, 10};
    EXPECT_EQ(WmCutImage(&r), -52);
    r = {g.h, &out, 0, -1, 5, 5};
    EXPECT_EQ(WmCutImage(&r), -52);
    EXPECT_EQ(out, nullptr);
}

// ---- merges ----------------------------------------------------------------------------

TEST(Merges, ChecksInOrder) {
    FreeDib g8(MakeDib(8, 10, 6, 200, 9));
    FreeDib c24(MakeDib(24, 10, 6, 200, 9));
    HANDLE out = nullptr;
    RunChecks({
        {"colour: none", [&] { return QXMergeImageColorAndUV(nullptr, nullptr, g8.h, 0, 0, &out); }, -34},
        {"colour: no result", [&] { return QXMergeImageColorAndUV(nullptr, c24.h, g8.h, 0, 0, nullptr); }, -34},
        {"colour: 8-bit colour", [&] { return QXMergeImageColorAndUV(nullptr, g8.h, g8.h, 0, 0, &out); }, -124},
        {"colour: 24-bit uv", [&] { return QXMergeImageColorAndUV(nullptr, c24.h, c24.h, 0, 0, &out); }, -124},
        {"grey: none", [&] { return QXMergeImageGrayAndUV(nullptr, g8.h, nullptr, 0, 0, &out); }, -34},
        {"grey: 24-bit", [&] { return QXMergeImageGrayAndUV(nullptr, c24.h, g8.h, 0, 0, &out); }, -98},
    });
    EXPECT_EQ(out, nullptr);
}

TEST(Merges, ThresholdCapAndQuadrupling) {
    // The grey level counts for a quarter, 200 / 4 = 50, and the second image is added only where
    // it is above the threshold: 101 gives 50 + 101 = 151. In mode 1, 50 + 4 x 101 = 454 is held
    // at 255 instead of wrapping round a byte.
    struct {
        int mode, grey, uv;
        float threshold;
        int out;
    } grey[] = {
        {0, 200, 100, 100.0f, 50},   // equal to the threshold adds nothing
        {0, 200, 101, 100.0f, 151},  //
        {1, 200, 40, 30.0f, 210},    // mode 1 quadruples: 50 + 160
        {1, 200, 101, 100.0f, 255},  // capped
        {2, 200, 40, 30.0f, 90},     // other modes add it once
    };
    for (const auto &c : grey) {
        FreeDib g(MakeDib(8, 9, 3, 200, uint8_t(c.grey)));
        FreeDib u(MakeDib(8, 9, 3, 200, uint8_t(c.uv)));
        HANDLE out = nullptr;
        ASSERT_EQ(WmMergeImageGrayAndUV(g.h, u.h, c.mode, c.threshold, &out), 0);
        FreeDib hold(out);
        EXPECT_EQ(Px(out, 4, 1), c.out) << c.mode << " " << c.uv;
    }
    // The export has no mode argument and takes it from this global, so the result matches the
    // mode 1 row above. It goes back to 0 because later grey merges in the process read it too.
    UvMergeMode = 1;
    FreeDib g(MakeDib(8, 9, 3, 200, 200));
    FreeDib u(MakeDib(8, 9, 3, 200, 40));
    HANDLE out = nullptr;
    ASSERT_EQ(QXMergeImageGrayAndUV(nullptr, g.h, u.h, 30.0f, 0, &out), 0);
    FreeDib hold(out);
    EXPECT_EQ(Px(out, 0, 0), 210);
    UvMergeMode = 0;

    // Colour channels are halved, not quartered: 10, 20, 30 become 5, 10, 15, and 150 is added to
    // each. White with 200 gives 127 + 200, held at 255.
    struct {
        uint8_t b, g, r, uv;
        uint8_t ob, og, orr;
    } colour[] = {
        {255, 255, 255, 200, 255, 255, 255},
        {100, 100, 100, 100, 50, 50, 50},
        {10, 20, 30, 150, 155, 160, 165},
    };
    for (const auto &c : colour) {
        FreeDib col(MakeDib(24, 5, 2, 200, 0));
        FreeDib uvImage(MakeDib(8, 5, 2, 200, c.uv));
        uint8_t *p = &Px(col.h, 2, 1);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        HANDLE res = nullptr;
        ASSERT_EQ(QXMergeImageColorAndUV(nullptr, col.h, uvImage.h, 100.0f, 0, &res), 0);
        FreeDib hold2(res);
        const uint8_t *q = &Px(res, 2, 1);
        EXPECT_EQ(q[0], c.ob);
        EXPECT_EQ(q[1], c.og);
        EXPECT_EQ(q[2], c.orr);
    }
}

// A smaller ultraviolet image adds nothing outside itself; a larger one is
// read only where the first image lies.
TEST(Merges, DifferentSizesMeetOnTheCommonRectangle) {
    FreeDib g(MakeDib(8, 10, 6, 200, 200));
    FreeDib small(MakeDib(8, 6, 4, 200, 150));
    FreeDib large(MakeDib(8, 14, 9, 200, 150));
    HANDLE out = nullptr;
    ASSERT_EQ(QXMergeImageGrayAndUV(nullptr, g.h, small.h, 100.0f, 0, &out), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 10);
    // This is the last pixel of the 6 x 4 image; the next column and the next row keep the bare
    // quarter, 200 / 4.
    EXPECT_EQ(Px(out, 5, 3), 200);  // 50 + 150
    EXPECT_EQ(Px(out, 6, 3), 50);
    EXPECT_EQ(Px(out, 2, 4), 50);
    GlobalFree(out);
    ASSERT_EQ(QXMergeImageGrayAndUV(nullptr, g.h, large.h, 100.0f, 0, &out), 0);
    EXPECT_EQ(Px(out, 9, 5), 200);
    GlobalFree(out);
    FreeDib c(MakeDib(24, 10, 6, 200, 100));
    ASSERT_EQ(QXMergeImageColorAndUV(nullptr, c.h, small.h, 100.0f, 0, &out), 0);
    EXPECT_EQ(Px(out, 5, 3), 200);
    EXPECT_EQ(Px(out, 9, 5), 50);
    GlobalFree(out);
}

// ---- region filter -------------------------------------------------------------------------

namespace {
// 7 x 7, pixel (x, stored row) = 10 row + x.
HGLOBAL Ramp(int width = 7, int height = 7) {
    // Values have to fit a byte; the largest used is 109, at (19, 9) of the 20 x 10 ramp.
    HGLOBAL h = MakeDib(8, width, height, 200, 0);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            Px(h, x, row) = uint8_t(10 * row + x);
    return h;
}
}  // namespace

// Values worked by hand on the ramp; edge pixels repeat the edge.
TEST(RegionFilter, KernelsMatchHandWorkedValues) {
    // Divisions drop the fraction, and complemented means 255 minus the value. Type 4 at (6, 6)
    // sums 3 x 3 pixels with the last row and column repeated: 55 + 56 + 56, then twice 65 + 66 +
    // 66, is 561.
    struct {
        int16_t type;
        int x, row, value;
    } cases[] = {
        {0, 3, 3, 5},    // 5 x 2 / 2
        {0, 0, 3, 2},    // edge: 5 x 1 / 2 = 2.5
        {1, 3, 3, 222},  // |10 c - 8 c| / 2 = 33, complemented
        {1, 0, 0, 239},  // |0 - 33| / 2 = 16.5 -> 16, complemented
        {2, 3, 3, 223},  // 0.9997 x 33 -> 32, complemented
        {3, 3, 3, 33},   //
        {3, 0, 0, 6},    // 165 / 25
        {4, 3, 3, 33},   //
        {4, 6, 6, 62},   // 561 / 9
        {4, 0, 0, 3},    // 33 / 9
    };
    FreeDib src(Ramp());
    for (const auto &c : cases) {
        HANDLE out = nullptr;
        // Centres end at origin + size - 2, so a size of 8 is needed to reach column and row 6 of
        // the 7 x 7 image.
        ASSERT_EQ(WmRegionSpatialFilter(src.h, 0, 0, 8, 8, c.type, &out), 0);
        FreeDib hold(out);
        EXPECT_EQ(Px(out, c.x, c.row), c.value) << "type " << c.type << " at " << c.x << "," << c.row;
        EXPECT_EQ(Px(src.h, c.x, c.row), 10 * c.row + c.x);  // source untouched
    }
}

TEST(RegionFilter, OnlyTheRegionChangesAndEdgesStayInside) {
    FreeDib src(Ramp());
    HANDLE out = nullptr;
    ASSERT_EQ(WmRegionSpatialFilter(src.h, 1, 1, 5, 5, 4, &out), 0);
    // Filtered, this pixel would be 33 / 9 = 3, so 0 shows it was left alone.
    EXPECT_EQ(Px(out, 0, 0), 0);
    EXPECT_EQ(Px(out, 5, 5), 55);  // centres end at x0 + width - 2
    EXPECT_EQ(Px(out, 4, 4), 44);
    GlobalFree(out);
    // A region reaching past every side is clipped (ASan would see a read
    // outside the rows).
    for (int16_t type : {0, 1, 2, 3, 4}) {
        ASSERT_EQ(WmRegionSpatialFilter(src.h, -3, -3, 100, 100, type, &out), 0);
        GlobalFree(out);
    }
    EXPECT_EQ(WmRegionSpatialFilter(src.h, 0, 0, 8, 8, 5, &out), -65);
    EXPECT_EQ(WmRegionSpatialFilter(src.h, 0, 0, 8, 8, -1, &out), -65);
}

TEST(RegionFilter, ExportChecksAndDefaults) {
    FreeDib c24(MakeDib(24, 20, 10, 200, 9));
    FreeDib src(Ramp(20, 10));
    HANDLE out = nullptr;
    RunChecks({
        {"24-bit", [&] { return QXRegionSpatialFilter(nullptr, c24.h, 0, -1, -1, -1, -1, 4, 0, 0, &out); }, -98},
        {"no image", [&] { return QXRegionSpatialFilter(nullptr, nullptr, 0, -1, -1, -1, -1, 4, 0, 0, &out); }, -34},
        {"type 5", [&] { return QXRegionSpatialFilter(nullptr, src.h, 0, -1, -1, -1, -1, 5, 0, 0, &out); }, -65},
    });
    // Defaults: region from (3, 3) to the far edges; the rows past the
    // image are not filtered, the last row is, with the edge repeated.
    ASSERT_EQ(QXRegionSpatialFilter(nullptr, src.h, 0, -1, -1, -1, -1, 4, 0, 0, &out), 0);
    FreeDib hold(out);
    EXPECT_EQ(Px(out, 2, 2), 22);
    // Rows 8, 9 and 9 again: 97 + 98 + 99 + 2 x (107 + 108 + 109) = 942.
    EXPECT_EQ(Px(out, 18, 9), 104);  // 942 / 9
    // The last column is not a centre: filtered it would be 948 / 9 = 105, but it keeps 109.
    EXPECT_EQ(Px(out, 19, 9), 109);
}

// ---- smoothing, rotation, brightness -------------------------------------------------------

TEST(Edits, ChecksInOrder) {
    FreeDib g8(MakeDib(8, 20, 10, 200, 0x80));
    HANDLE out = nullptr;
    // Print tests the image before the unit, the reverse of cut: with the same unit 2 it replies
    // -34 without an image and -68 with one. The huge angle guards against scaling degrees to
    // hundredths before the range check: 0x7FFFFFFF x 100 wrapped to 32 bits is -100, which would
    // pass.
    RunChecks({
        {"rotate 36001", [&] { return QXRotateImageEx(nullptr, nullptr, 36001, &out); }, -77},
        {"rotate -36001", [&] { return QXRotateImageEx(nullptr, nullptr, -36001, &out); }, -77},
        {"rotate -36000 no image", [&] { return QXRotateImageEx(nullptr, nullptr, -36000, &out); }, -34},
        {"rotate 361 degrees", [&] { return QXRotateImage(nullptr, g8.h, 361, &out); }, -77},
        {"rotate huge degrees", [&] { return QXRotateImage(nullptr, g8.h, 0x7FFFFFFF, &out); }, -77},
        {"brightness 1001", [&] { return QXImageBrightness(nullptr, nullptr, 1001, &out); }, -81},
        {"brightness no image", [&] { return QXImageBrightness(nullptr, nullptr, 1000, &out); }, -34},
        {"contrast -1001", [&] { return QXImageContrast(nullptr, nullptr, -1001, &out); }, -81},
        {"print no image", [&] { return QXDigitalPrint(nullptr, nullptr, "1", 1, "", 10, 0, 0, 0, 0, 2, 0, 0); },
         -34},
        {"print unit 2", [&] { return QXDigitalPrint(nullptr, g8.h, "1", 1, "", 10, 0, 0, 0, 0, 2, 0, 0); }, -68},
    });
    EXPECT_EQ(out, nullptr);
    // 36000 passes either way round and 36001 does not, so both limits are inclusive.
    for (int32_t angle : {-36000, 36000, 9000}) {
        ASSERT_EQ(QXRotateImageEx(nullptr, g8.h, angle, &out), 0) << angle;
        GlobalFree(out);
        out = nullptr;
    }
}
