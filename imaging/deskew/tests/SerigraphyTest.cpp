// Serigraphy removal and the small image operations.
#include "Dib.h"
#include "ImgPost.h"
#include "QxApiImaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qx::img::AllocateDib;
using qx::img::DibViewOf;

// Snapshot of header, palette and pixel rows as one string, so a single comparison catches a
// change anywhere in the block. The header size follows the bit depth, and the handle is read
// directly as the address of the header.
std::string Bytes(HANDLE h) {
    const size_t n = qx::img::DibHeaderBytes(static_cast<BITMAPINFOHEADER *>(h)->biBitCount) + DibViewOf(h).pixelBytes();
    return std::string(static_cast<const char *>(h), n);
}

// 400 x 600 at 200 dpi: paper over columns 40..359 on every row; the front's
// first column carries the glass ladder (12 bright rows, 12 dark) when asked.
HANDLE Side(bool ladder) {
    HANDLE img = AllocateDib(8, 400, 600, 200);
    const qx::img::DibView v = DibViewOf(img);
    for (int y = 0; y < 600; ++y) {
        for (int x = 40; x < 360; ++x) v.row(y)[x] = 220;
        // Bands of 12 rows alternate from row 0: rows 0 to 11 are bright and 12 to 23 stay dark,
        // which makes 25 bright bands in 600 rows.
        if (ladder && (y / 12) % 2 == 0) v.row(y)[0] = 200;
    }
    return img;
}

TEST(Serigraphy, LadderBesideTheDocumentIsBlackened) {
    HANDLE front = Side(true), rear = Side(false);
    const std::string rearBefore = Bytes(rear);
    EXPECT_EQ(ClearCISSerigrafy(front, rear), 0);
    const qx::img::DibView v = DibViewOf(front);
    int ladderLeft = 0, paperLost = 0;
    for (int y = 0; y < 600; ++y) {
        // Misses are summed and checked once after the loop, so a bad result gives one failure
        // with its size instead of one per pixel.
        ladderLeft += v.row(y)[0] != 0;
        for (int x = 40; x < 360; ++x) paperLost += v.row(y)[x] != 220;
    }
    EXPECT_EQ(ladderLeft, 0);
    EXPECT_EQ(paperLost, 0);
    EXPECT_EQ(Bytes(rear), rearBefore);  // the rear is only read
    GlobalFree(front);
    GlobalFree(rear);
}

TEST(Serigraphy, NoLadderNoChange) {
    HANDLE front = Side(false), rear = Side(false);
    const qx::img::DibView v = DibViewOf(front);
    for (int y = 0; y < 100; ++y) v.row(y)[0] = 200;  // one long bright run is no ladder
    const std::string before = Bytes(front);
    ClearCISSerigrafy(front, rear);
    EXPECT_EQ(Bytes(front), before);
    GlobalFree(front);
    GlobalFree(rear);
}

TEST(Serigraphy, MismatchedSidesAreNotTouched) {
    // The front does carry a ladder, so a call that went ahead despite the mismatch would blacken
    // column 0 and show in the final comparison.
    HANDLE front = Side(true);
    HANDLE shorter = AllocateDib(8, 400, 300, 200);
    HANDLE colour = AllocateDib(24, 400, 600, 200);
    const std::string before = Bytes(front);
    EXPECT_EQ(ClearCISSerigrafy(front, shorter), 0);
    EXPECT_EQ(ClearCISSerigrafy(front, colour), 0);
    EXPECT_EQ(ClearCISSerigrafy(front, nullptr), 0);
    EXPECT_EQ(ClearCISSerigrafy(nullptr, front), 0);
    EXPECT_EQ(Bytes(front), before);
    GlobalFree(front);
    GlobalFree(shorter);
    GlobalFree(colour);
}

// The handles go in by value, so depth and width are read back from the same block: whatever depth
// the work is done in, the header must say 1 bit and 400 columns afterwards.
TEST(Serigraphy, BitonalSidesComeBackBitonal) {
    HANDLE front = AllocateDib(1, 400, 600, 200), rear = AllocateDib(1, 400, 600, 200);
    EXPECT_EQ(ClearCISSerigrafy(front, rear), 0);
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(front)->biBitCount, 1);
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(front)->biWidth, 400);
    GlobalFree(front);
    GlobalFree(rear);
}

TEST(ExtractColor, PlanesOfPureBlue) {
    HANDLE img = AllocateDib(24, 5, 3, 300);
    const qx::img::DibView v = DibViewOf(img);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) v.row(y)[3 * x] = 255;
    for (SHORT plane : {0, 1, 2}) {
        HANDLE out = nullptr;
        ASSERT_EQ(DVKExtractColor(img, plane, &out), 0);
        ASSERT_NE(out, nullptr);
        const qx::img::DibView o = DibViewOf(out);
        EXPECT_EQ(o.bitsPerPixel, 8);
        EXPECT_EQ(o.width, 5);
        // The setup filled the first byte of each 24-bit pixel, which is blue, so plane 0 reads
        // 255 and planes 1 and 2 read 0. Row 2, column 4 is the last pixel, which a loop ending
        // too early would miss.
        EXPECT_EQ(o.row(2)[4], plane == 0 ? 255 : 0);
        EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(out)->biXPelsPerMeter, 11811);
        GlobalFree(out);
    }
    // A marker that is compared but not dereferenced. A grey source returns 0 and leaves the
    // result pointer as it was, so the return code alone does not tell a caller that an image came
    // back.
    HANDLE untouched = reinterpret_cast<HANDLE>(0x1);
    HANDLE grey = AllocateDib(8, 5, 3, 300);
    EXPECT_EQ(DVKExtractColor(grey, 0, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<HANDLE>(0x1));
    HANDLE out = nullptr;
    EXPECT_EQ(DVKExtractColor(img, 3, &out), -98);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DVKExtractColor(img, 0, nullptr), -34);
    GlobalFree(img);
    GlobalFree(grey);
}

TEST(MirrorImage, TwiceGivesTheSourceBack) {
    HANDLE img = AllocateDib(8, 7, 4, 200);
    const qx::img::DibView v = DibViewOf(img);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) v.row(y)[x] = static_cast<uint8_t>(10 * y + x);
    for (SHORT mode : {0, 1}) {
        HANDLE once = nullptr, twice = nullptr;
        ASSERT_EQ(DVKMirrorImage(img, mode, &once), 0);
        ASSERT_EQ(DVKMirrorImage(once, mode, &twice), 0);
        const qx::img::DibView o = DibViewOf(once);
        // Each pixel holds 10 y + x, so its value names its place: mode 0 brings column 6 of row 0
        // to the front (6), mode 1 brings row 3 to row 0 (30). The width of 7 leaves a padding
        // byte that must not be mirrored in.
        EXPECT_EQ(o.row(0)[0], mode == 0 ? 6 : 30);
        EXPECT_EQ(Bytes(twice), Bytes(img));
        GlobalFree(once);
        GlobalFree(twice);
    }
    HANDLE none = nullptr;
    EXPECT_EQ(DVKMirrorImage(img, 2, &none), 0);
    EXPECT_EQ(none, nullptr);
    GlobalFree(img);
}

TEST(CopyGdiBits, EachDepth) {
    // two pixels: (blue 30, green 60, red 90) -> grey 60, (255, 255, 0) -> 170
    const BYTE bits[] = {30, 60, 90, 7, 255, 255, 0, 9};
    HANDLE g8 = AllocateDib(8, 2, 1, 200), g4 = AllocateDib(4, 2, 1, 200), c24 = AllocateDib(24, 2, 1, 200);
    CopyGdiBitsToDib(bits, g8);
    CopyGdiBitsToDib(bits, g4);
    CopyGdiBitsToDib(bits, c24);
    EXPECT_EQ(DibViewOf(g8).row(0)[0], 60);
    EXPECT_EQ(DibViewOf(g8).row(0)[1], 170);
    // The left pixel takes the high four bits: 60 >> 4 is 3 and 170 >> 4 is 10, so the byte is
    // 0x3A.
    EXPECT_EQ(DibViewOf(g4).row(0)[0], (60 >> 4) << 4 | (170 >> 4));
    const uint8_t *c = DibViewOf(c24).row(0);
    EXPECT_EQ(std::vector<int>(c, c + 6), (std::vector<int>{30, 60, 90, 255, 255, 0}));
    GlobalFree(g8);
    GlobalFree(g4);
    GlobalFree(c24);
}

struct MmCase {
    int dpi;
    int16_t unit;
    float in[4];
    float out[4];
};
class MmToPixel : public ::testing::TestWithParam<MmCase> {};
TEST_P(MmToPixel, Converts) {
    const MmCase c = GetParam();
    HANDLE img = AllocateDib(8, 1700, 10, c.dpi);
    float v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    ConvertFromMMtoPixel(img, c.unit, &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], c.out[i], 0.01) << i;
    GlobalFree(img);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, MmToPixel,
    ::testing::Values(MmCase{200, 10, {-1, 0, -1, 10.5f}, {32, 0, 1636, 42}},
                      MmCase{300, 10, {25.4f, 2.54f, 50.8f, 10.5f}, {1700 - 900, 30, 600, 42}},
                      MmCase{100, 10, {-1, 25.4f, 25.4f, 25.4f}, {1700 - 116, 100, 100, 100}},
                      MmCase{200, 20, {1, 0.5f, 2, 0.25f}, {1700 - 600, 100, 400, 50}},
                      MmCase{254, 10, {10, 1, 20, 5}, {1700 - 30, 1, 20, 5}},   // unknown resolution: turned only
                      MmCase{200, 30, {10, 1, 20, 5}, {10, 1, 20, 5}}));        // other units: unchanged

}  // namespace
