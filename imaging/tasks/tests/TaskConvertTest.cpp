/*
 * Exercises the image conversions on small synthetic bitmaps: depth, resolution, rotation,
 * brightness, ultraviolet thresholding and encoding to JPEG and TIFF. A successful call hands back
 * a new global handle through its last pointers, which the test must free, while negative replies
 * tell refusals apart. Inputs sit in FreeDib holders. ASSERT guards the calls whose result is read
 * next, since a failed one would leave nothing valid to read.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Dib.h"
#include "QxApi.h"
#include "Tasks.h"
#include "TasksTestSupport.h"

using namespace qx::img;

TEST(DepthExports, ConversionsAndRefusals) {
    FreeDib g4(MakeDib(4, 30, 10, 200, 0x80));
    FreeDib g8(MakeDib(8, 30, 10, 200, 0x80));
    FreeDib c24(MakeDib(24, 30, 10, 200, 0x80));
    FreeDib bw(MakeDib(1, 30, 10, 200, 255));
    HANDLE out = nullptr;
    EXPECT_EQ(QXConvertImage16To256Gray(nullptr, nullptr, &out), -34);
    EXPECT_EQ(QXConvertImage16To256Gray(nullptr, g4.h, nullptr), -34);
    EXPECT_EQ(QXConvertImage16To256Gray(nullptr, g8.h, &out), -98);  // not 0 with no image
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(QXConvertImage16To256Gray(nullptr, g4.h, &out), 0);
    EXPECT_EQ(DibHeader(out)->biBitCount, 8);
    // Widening multiplies by 16, so 8 gives 128; stretching 0..15 over 0..255 would give 136
    // instead.
    EXPECT_EQ(Px(out, 3, 3), 0x80);  // level 8 widens to 128
    GlobalFree(out);
    ASSERT_EQ(QXConvertImage256To16Gray(nullptr, g8.h, &out), 0);
    EXPECT_EQ(DibHeader(out)->biBitCount, 4);
    GlobalFree(out);
    // GlobalFree leaves the old value in the variable, so it is cleared for the check that a
    // refusal writes no image.
    out = nullptr;
    EXPECT_EQ(QXConvertImage256To16Gray(nullptr, c24.h, &out), -98);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(QXConvertImageColorTo256Gray(nullptr, c24.h, &out), 0);
    GlobalFree(out);
    struct {
        HANDLE image;
        int32_t reply;
    } to256[] = {{bw.h, 0}, {g4.h, 0}, {g8.h, -132}, {c24.h, 0}, {nullptr, -34}};
    // An image that already has 8 bits is refused with -132 instead of being copied. Clearing out
    // on each pass matters: after that refusal the handle freed for the 4-bit image would
    // otherwise be freed again.
    for (const auto &c : to256) {
        out = nullptr;
        EXPECT_EQ(QXConvertImageTo256Gray(nullptr, c.image, &out), c.reply);
        if (out) {
            EXPECT_EQ(DibHeader(out)->biBitCount, 8);
            GlobalFree(out);
        }
    }
}

TEST(DepthExports, ResolutionAndLength) {
    FreeDib g200(MakeDib(8, 1700, 20, 200, 100));
    FreeDib g300(MakeDib(8, 1700, 20, 300, 100));
    int32_t mm = 0;
    // Lengths are cut to whole millimetres: 1700 / 200 * 25.4 = 215.9 gives 215, and at 300 dpi
    // 143.9 gives 143.
    ASSERT_EQ(QXGetImageLengthInMM(nullptr, g200.h, &mm), 0);
    EXPECT_EQ(mm, 215);
    ASSERT_EQ(QXGetImageLengthInMM(nullptr, g300.h, &mm), 0);
    EXPECT_EQ(mm, 143);
    EXPECT_EQ(QXGetImageLengthInMM(nullptr, nullptr, &mm), -34);

    HANDLE out = nullptr;
    EXPECT_EQ(QXConvertImage200To100dpi(nullptr, g300.h, &out), -89);
    EXPECT_EQ(QXConvertImage200To100dpi(nullptr, nullptr, &out), -34);
    ASSERT_EQ(QXConvertImage200To100dpi(nullptr, g200.h, &out), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 850);
    EXPECT_EQ(DibHeader(out)->biXPelsPerMeter, kPelsPerMeter100);
    GlobalFree(out);

    // 1700 * 100 / 300 = 566.7, cut to 566. Unlike the 200 to 100 dpi export, this one accepts a
    // 300 dpi source.
    ASSERT_EQ(QXConvertImageResolution(nullptr, g300.h, 100, &out), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 566);
    GlobalFree(out);
    EXPECT_EQ(QXConvertImageResolution(nullptr, nullptr, 100, &out), -34);
}

TEST(Tasks, ResizeForFormat) {
    FreeDib g(MakeDib(8, 400, 100, 200, 100));
    // A marker that is compared but not dereferenced. It shows that a reply of 0 can mean no
    // resize was needed and out was left alone, so callers must preset out to tell the cases
    // apart.
    HANDLE untouched = reinterpret_cast<HANDLE>(0x1234);
    HANDLE out = untouched;
    EXPECT_EQ(ResizeImageForFormat(g.h, 100, 4, &out), 0);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(ResizeImageForFormat(g.h, 200, 41, &out), 0);
    EXPECT_EQ(out, untouched);
    ASSERT_EQ(ResizeImageForFormat(g.h, 100, 41, &out), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 200);
    GlobalFree(out);
    // Format 46 produces a new image even though the width stays at 400, whereas 41 at the same
    // resolution produced none.
    ASSERT_EQ(ResizeImageForFormat(g.h, 200, 46, &out), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 400);
    GlobalFree(out);
}

TEST(Tasks, RotationBrightnessContrast) {
    FreeDib g(MakePattern(60, 30, 200));
    HANDLE out = nullptr;
    // 9000 is a quarter turn, so width and height swap.
    RotateRecord rot{g.h, 9000, &out};
    ASSERT_EQ(WmRotateImage(&rot), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 30);
    EXPECT_EQ(DibHeader(out)->biHeight, 60);
    GlobalFree(out);
    // The record keeps the address of out, so clearing out afterwards still works. A null image
    // answers 0 and produces nothing.
    ImageAdjustRecord none{nullptr, &out, 100};
    out = nullptr;
    EXPECT_EQ(WmImageBrightness(&none), 0);
    EXPECT_EQ(out, nullptr);
    ImageAdjustRecord up{g.h, &out, 500};
    ASSERT_EQ(WmImageBrightness(&up), 0);
    // Equality is allowed because a pixel already at full white cannot get brighter.
    EXPECT_GE(Px(out, 30, 15), Px(g.h, 30, 15));
    GlobalFree(out);
    ASSERT_EQ(WmImageContrast(&up), 0);
    GlobalFree(out);
}

TEST(Ultraviolet, BuiltInThreshold) {
    FreeDib grey(MakeDib(8, 70, 20, 300, 200));
    FreeDib dark(MakeDib(8, 70, 20, 300, 0));
    HANDLE out = nullptr;
    // An all-black ultraviolet image: threshold 5, every pixel white.
    ASSERT_EQ(QXConvertUVtoBW(nullptr, grey.h, dark.h, 0.0f, 0, &out), 0);
    FreeDib bw(out);
    const auto *h = DibHeader(out);
    EXPECT_EQ(h->biBitCount, 1);
    // 70 one-bit pixels take 9 bytes, padded to 12 per row, so 20 rows make 240 bytes.
    EXPECT_EQ(h->biSizeImage, uint32_t(DibStride(1, 70) * 20));  // padded rows
    EXPECT_EQ(h->biXPelsPerMeter, kPelsPerMeter300);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 70; ++x)
            ASSERT_TRUE(BitWhite(out, x, y));
    // Bright marks come out black.
    // One row of 20 lit (5 % of the page): the scan stops at level 148.
    FreeDib marks(MakeDib(8, 70, 20, 300, 60));
    for (int x = 0; x < 70; ++x)
        Px(marks.h, x, 5) = 250;
    HANDLE out2 = nullptr;
    ASSERT_EQ(QXConvertUVtoBWEx(nullptr, grey.h, marks.h, 0.0f, 0, 1, &out2), 0);
    FreeDib bw2(out2);
    // Level 148 separates the lit row at 250, which turns black, from the rest at 60, which stays
    // white.
    EXPECT_FALSE(BitWhite(out2, 15, 5));
    EXPECT_TRUE(BitWhite(out2, 40, 6));
    // Refusals in their order.
    FreeDib c24(MakeDib(24, 70, 20, 300, 0));
    EXPECT_EQ(QXConvertUVtoBWEx(nullptr, nullptr, dark.h, 0.0f, 0, 1, &out), -34);
    EXPECT_EQ(QXConvertUVtoBWEx(nullptr, c24.h, dark.h, 0.0f, 0, 9, &out), -98);
    EXPECT_EQ(QXConvertUVtoBWEx(nullptr, grey.h, dark.h, 0.0f, 0, 2, &out), -122);
    // A grey image of another size does not steer the reads.
    FreeDib small(MakeDib(8, 10, 4, 300, 200));
    // The first result is already held by bw, so out can be reused. The new width is 70, taken
    // from the ultraviolet image and not from the 10-column grey one.
    ASSERT_EQ(QXConvertUVtoBW(nullptr, small.h, dark.h, 0.0f, 0, &out), 0);
    EXPECT_EQ(DibHeader(out)->biWidth, 70);
    GlobalFree(out);
}

TEST(Encodings, MemoryJpegAndTiff) {
    FreeDib g(MakePattern(50, 40, 200));
    HANDLE mem = nullptr;
    int32_t size = 0;
    ASSERT_EQ(QXConvertToJPEG(nullptr, g.h, 20, &mem, &size), 0);
    EXPECT_EQ(std::memcmp(mem, "\xFF\xD8", 2), 0);
    // Fails just when the block is smaller than the reported size, as the expected value then
    // becomes 0. A larger block is fine, since an allocation may be rounded up.
    EXPECT_EQ(size_t(size), GlobalSize(mem) < size_t(size) ? 0 : size_t(size));
    GlobalFree(mem);
    ASSERT_EQ(QXConvertToTIFF(nullptr, g.h, 3, 2, 0, 1, &mem, &size), 0);
    // II marks little-endian TIFF and * is its number 42. Comparing 4 bytes includes the zero that
    // completes that number.
    EXPECT_EQ(std::memcmp(mem, "II*\0", 4), 0);
    GlobalFree(mem);
    // A file name the record cannot hold is refused, not cut.
    const std::string longName(300, 'a');
    // The two exports use different codes for the overlong name. For QXSaveDIB it is the same -18
    // as for a folder that does not exist, so the reply does not tell which happened.
    EXPECT_EQ(QXSaveJPEG(nullptr, g.h, 20, longName.c_str()), -12);
    EXPECT_EQ(QXSaveDIB(nullptr, g.h, longName.c_str()), -18);
    EXPECT_EQ(QXSaveDIB(nullptr, g.h, "/nonexistent-folder/x.bmp"), -18);
}
