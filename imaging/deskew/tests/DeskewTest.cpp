// Dark-border crops and the deskew entry points, with and without the
// deskew library.
#include "Dib.h"
#include "ImgPost.h"
#include "QxApiImaging.h"
#include "SyntheticCheque.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qx::img::AllocateDib;
using qx::img::DibViewOf;

// Value of pixel (x, y) at any depth, 0..255 (4-bit levels x 17, bits x 255).
int Pixel(HANDLE image, int x, int y) {
    // Rows are addressed through the DibView, so y counts rows as the view orders them. Bits and
    // 4-bit pixels are packed from the high end: x = 10 in a 1-bit row is bit 5 of byte 1, and an
    // even x in a 4-bit row is the high half of its byte. A 24-bit pixel is judged by its middle
    // byte alone, which is enough because SetPixel writes three equal bytes.
    const qx::img::DibView v = DibViewOf(image);
    const uint8_t *row = v.row(y);
    switch (v.bitsPerPixel) {
    case 1: return ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255;
    case 4: return ((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4)) * 17;
    case 24: return row[3 * x + 1];
    default: return row[x];
    }
}

// Writes with the same packing that Pixel reads, leaving the neighbours in a shared byte
// untouched. Values lose precision below 8 bits: 215 becomes level 215 / 17 = 12 in a 4-bit image
// and reads back as 204, and a 1-bit pixel is set only above 127.
void SetPixel(HANDLE image, int x, int y, int value) {
    const qx::img::DibView v = DibViewOf(image);
    uint8_t *row = v.row(y);
    switch (v.bitsPerPixel) {
    case 1:
        if (value > 127) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        break;
    case 4: {
        const int level = value / 17;
        row[x >> 1] = (x & 1) ? static_cast<uint8_t>((row[x >> 1] & 0xF0) | level)
                              : static_cast<uint8_t>((row[x >> 1] & 0x0F) | (level << 4));
        break;
    }
    case 24: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<uint8_t>(value); break;
    default: row[x] = static_cast<uint8_t>(value); break;
    }
}

// A bright document on black: columns [left, width - right), rows
// [bottom, height - top).
HANDLE Document(int bits, int width, int height, int dpi, int left, int right, int bottom, int top) {
    // Only the bright rectangle is written. The border keeps the content AllocateDib gives a new
    // image, so the callers depend on that being black.
    HANDLE img = AllocateDib(bits, width, height, dpi);
    for (int y = bottom; y < height - top; ++y)
        for (int x = left; x < width - right; ++x) SetPixel(img, x, y, 255);
    return img;
}

// The handle is used directly as a pointer to the header, with no lock call. The sizes are read
// afresh each time because the calls under test rewrite the header in place.
int Width(HANDLE h) { return static_cast<BITMAPINFOHEADER *>(h)->biWidth; }
int Height(HANDLE h) { return static_cast<BITMAPINFOHEADER *>(h)->biHeight; }

struct CropCase {
    int bits;
    bool companion;
};
class ClearAllBlack : public ::testing::TestWithParam<CropCase> {};

// 100 dpi: a dark row or column has at most 114 bright pixels, 54 dark rows
// end the document.  Borders: 24 columns left, 16 right, 10 rows at the
// start, 30 at the end.
TEST_P(ClearAllBlack, CutsTheFourBorders) {
    // The expected size follows from the borders: 512 - 24 - 16 = 472 columns and 300 - 10 - 30 =
    // 260 rows.
    const CropCase c = GetParam();
    HANDLE img = Document(c.bits, 512, 300, 100, 24, 16, 10, 30);
    HANDLE comp = nullptr;
    if (c.companion) {
        comp = AllocateDib(8, 512, 300, 100);
        // A pattern in which neighbouring pixels differ, so a companion cut at the wrong row or
        // column shows in its values. The modulus 251 keeps each value within a byte.
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 512; ++x) SetPixel(comp, x, y, (x + 3 * y) % 251);
    }
    // The return value is not checked here, since it tells whether the trace dump was written and
    // not whether anything was cut.
    DVKClearAllBlack(img, comp);
    EXPECT_EQ(Width(img), 472);
    EXPECT_EQ(Height(img), 260);
    // The size field has to follow the cut, including the padding of the narrower rows: at 1 bit,
    // 472 pixels take 59 bytes, padded to 60, so 60 x 260 = 15600 bytes.
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(img)->biSizeImage,
              static_cast<DWORD>(qx::img::DibStride(c.bits, 472) * 260));
    int dark = 0;
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 472; ++x) dark += Pixel(img, x, y) < 128;
    EXPECT_EQ(dark, 0);
    if (comp) {
        if (c.bits == 8 || c.bits == 24) {
            EXPECT_EQ(Width(comp), 472);
            EXPECT_EQ(Height(comp), 260);
            // The new origin must be old pixel (24, 10), value 24 + 30 = 54. The last one must be
            // old pixel (495, 269), value 1302 % 251 = 47. Checking both ends shows that the
            // companion lost the same rows and columns as the image and that its rows were
            // repacked to the new stride.
            EXPECT_EQ(Pixel(comp, 0, 0), (24 + 3 * 10) % 251);
            EXPECT_EQ(Pixel(comp, 471, 259), (24 + 471 + 3 * 269) % 251);
        } else {
            EXPECT_EQ(Width(comp), 512);  // 1 and 4-bit images leave it alone
            EXPECT_EQ(Height(comp), 300);
        }
        GlobalFree(comp);
    }
    GlobalFree(img);
}
INSTANTIATE_TEST_SUITE_P(Depths, ClearAllBlack,
                         ::testing::Values(CropCase{1, false}, CropCase{4, false}, CropCase{8, false},
                                           CropCase{24, false}, CropCase{1, true}, CropCase{4, true},
                                           CropCase{8, true}, CropCase{24, true}));

class ClearAllBlackNoBorder : public ::testing::TestWithParam<int> {};
TEST_P(ClearAllBlackNoBorder, LeavesTheImageAlone) {
    HANDLE img = Document(GetParam(), 256, 200, 200, 0, 0, 0, 0);
    // Header, palette and pixel rows are compared as one run of bytes, so a rewrite of the header
    // fails the test even when the picture stays the same.
    const DWORD size = qx::img::DibHeaderBytes(GetParam()) + static_cast<BITMAPINFOHEADER *>(img)->biSizeImage;
    std::string before(static_cast<const char *>(img), size);
    DVKClearAllBlack(img, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(img), size), before);
    GlobalFree(img);
}
INSTANTIATE_TEST_SUITE_P(Depths, ClearAllBlackNoBorder, ::testing::Values(1, 4, 8, 24));

// A black band of blackRows rows from blackStart, laid over an otherwise bright 300-row image, and
// the height expected after the cut.
struct EndCase {
    int blackStart, blackRows, height;
};
class ClearAllBlackEnd : public ::testing::TestWithParam<EndCase> {};
TEST_P(ClearAllBlackEnd, EndOfDocument) {
    HANDLE img = Document(8, 400, 300, 100, 0, 0, 0, 0);
    for (int y = GetParam().blackStart; y < GetParam().blackStart + GetParam().blackRows; ++y)
        for (int x = 0; x < 400; ++x) SetPixel(img, x, y, 0);
    DVKClearAllBlack(img, nullptr);
    EXPECT_EQ(Height(img), GetParam().height);
    EXPECT_EQ(Width(img), 400);
    GlobalFree(img);
}
// At 100 dpi a run of 54 dark rows ends the document. The 60-row band from row 100 is longer than
// that, so the 140 bright rows behind it are lost as well and 100 remain. The 40 rows at the end
// are fewer than 54 but reach the last row, and they are cut all the same.
INSTANTIATE_TEST_SUITE_P(Cases, ClearAllBlackEnd,
                         ::testing::Values(EndCase{260, 40, 260},   // last 40 rows black
                                           EndCase{100, 60, 100},   // 60 black rows after the first 100
                                           EndCase{0, 20, 280},     // leading dark rows dropped
                                           EndCase{0, 60, 300}));   // a band at the start: left as it was

TEST(ClearAllBlack, TwentyPixelLeftBorderOf24Bits) {
    HANDLE img = Document(24, 300, 300, 200, 20, 0, 0, 0);
    DVKClearAllBlack(img, nullptr);
    EXPECT_EQ(Width(img), 280);
    EXPECT_EQ(Pixel(img, 0, 0), 255);
    GlobalFree(img);
}

TEST(ClearAllBlack, BadImagesAnswerZero) {
    EXPECT_EQ(DVKClearAllBlack(nullptr, nullptr), 0);
    // This header lives on the stack with no pixels behind it, so the call has to turn it down
    // from the header alone, before it touches a row.
    BITMAPINFOHEADER bogus{};
    bogus.biSize = 12;
    EXPECT_EQ(DVKClearAllBlack(&bogus, nullptr), 0);
}

TEST(TrimDarkBorders, KeepsNinetyColumnsAndCutsShortEndRuns) {
    // 200 dpi: L 228, R 108.  200 dark columns left, 150 right, 30 dark rows at the end.
    HANDLE img = Document(8, 1200, 400, 200, 200, 150, 0, 30);
    TrimDarkBorders(img);
    EXPECT_EQ(Height(img), 370);
    // 110 cut on the left leaves 1090 columns at a stride of 1092; the right
    // count starts at the end of the stride: 152 dark, 62 cut
    EXPECT_EQ(Width(img), 1200 - 110 - 62);
    EXPECT_EQ(Pixel(img, 89, 10), 0);
    EXPECT_EQ(Pixel(img, 90, 10), 255);
    GlobalFree(img);

    // 100 dark columns are more than the 90 that are kept, so width is what stops the cut here:
    // only 500 columns lie beyond the border, fewer than the 630 needed.
    HANDLE narrow = Document(8, 600, 300, 200, 100, 100, 0, 0);
    TrimDarkBorders(narrow);
    EXPECT_EQ(Width(narrow), 600);  // not 630 columns wider than its border
    GlobalFree(narrow);

    HANDLE grey16 = Document(4, 1200, 300, 200, 200, 0, 0, 0);
    TrimDarkBorders(grey16);
    EXPECT_EQ(Width(grey16), 1200);  // 8-bit images only
    GlobalFree(grey16);
}

// ---- deskew entry points -----------------------------------------------------------

class NoDeskewLibrary : public ::testing::Test {
protected:
    // Installs a default-constructed set of entries for the test. TearDown passes null so that the
    // set does not stay in force for later tests, which share the process.
    void SetUp() override {
        ImgOutsideEntries none;
        ImgSetOutside(&none);
    }
    void TearDown() override { ImgSetOutside(nullptr); }
};

// The border crop does not depend on the deskew library. RotateImage answers 0 and still leaves
// the image at the 472 x 260 that DVKClearAllBlack gives for the same borders.
TEST_F(NoDeskewLibrary, RotateImageOnlyCrops) {
    HANDLE img = Document(8, 512, 300, 100, 24, 16, 10, 30);
    EXPECT_EQ(RotateImage(img, nullptr, 0), 0);
    EXPECT_EQ(Width(img), 472);
    EXPECT_EQ(Height(img), 260);
    EXPECT_EQ(AlignImageEx(img, nullptr, 0), 0);
    GlobalFree(img);
}

// Copies a synthetic grey sheet into a DIB of the wanted depth, row for row and without a flip.
// The source is indexed by its own stride, which need not equal its width. Lower depths round the
// paper: 215 becomes 204 at 4 bits and white at 1 bit.
HANDLE SheetDib(double angle, int bits = 8) {
    qx::testing::SheetSpec spec;
    spec.angleDegrees = angle;
    spec.track = 10;
    const qx::testing::SyntheticSheet s = qx::testing::MakeSheet(spec);
    HANDLE img = AllocateDib(bits, s.width, s.height, 200);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) SetPixel(img, x, y, s.pixels[static_cast<size_t>(y) * s.stride + x]);
    return img;
}

// Leaves both blocks alone and answers -23, which sends RotateImage on to the row entry,
// adjustImageEx. That lets the tests reach the row path without a loaded library.
int AskForRowDeskew(HGLOBAL *, HGLOBAL *, int, int, int, int) { return -23; }

class RowDeskewPath : public ::testing::Test {
protected:
    void SetUp() override {
        ImgOutsideEntries e;
        e.adjustBitmap = AskForRowDeskew;
        e.adjustImageEx = reinterpret_cast<GyroAdjustImageExFn>(&RTAdjustImageEx);
        // Rows handed out by adjustImageEx are released through this entry, so the two must come
        // from the same allocator. OversizedRows is paired with std::free for the same reason.
        e.freeBuffer = RTFreeBuffer;
        ImgSetOutside(&e);
    }
    void TearDown() override { ImgSetOutside(nullptr); }
};

TEST_F(RowDeskewPath, GreyImageAndCompanionDeskewed) {
    HANDLE img = SheetDib(4);
    HANDLE uv = SheetDib(4);
    EXPECT_EQ(RotateImage(img, uv, 0), 1);
    EXPECT_NEAR(Width(img), 700, 3);
    EXPECT_NEAR(Height(img), 300, 3);
    EXPECT_EQ(Width(uv), Width(img));
    EXPECT_EQ(Height(uv), Height(img));
    // Tells a straightened sheet from one merely cropped to its bounding box. At 4 degrees the
    // sheet's edge at mid width lies about 350 x tan 4 = 24 rows inside such a box, so row 5 would
    // still be dark there.
    EXPECT_GT(Pixel(img, Width(img) / 2, 5), 150);
    GlobalFree(img);
    GlobalFree(uv);
}

TEST_F(RowDeskewPath, SixteenGreyComesBackAtItsDepth) {
    HANDLE img = SheetDib(-3, 4);
    EXPECT_EQ(RotateImage(img, nullptr, 0), 1);
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(img)->biBitCount, 4);
    EXPECT_NEAR(Width(img), 700, 3);
    EXPECT_GT(Pixel(img, Width(img) / 2, Height(img) / 2), 150);
    GlobalFree(img);
}

TEST_F(RowDeskewPath, BitonalAndColourLeftAloneModeOneAnswersOne) {
    for (int bits : {1, 24}) {
        HANDLE img = SheetDib(3, bits);
        EXPECT_EQ(RotateImage(img, nullptr, 0), 1);
        // A width of 1000 shows that the image was not touched, although the call answers 1. The
        // answer alone therefore does not tell whether an image was deskewed.
        EXPECT_EQ(Width(img), 1000);
        GlobalFree(img);
    }
    HANDLE img = SheetDib(3);
    EXPECT_EQ(RotateImage(img, nullptr, 1), 1);
    EXPECT_EQ(Width(img), 1000);
    GlobalFree(img);
}

// A deskew library whose results are larger than the images given to it.
BYTE *OversizedRows(const BYTE *, INT, INT, INT, void *record) {
    // The size of the result travels back in the record and not in the return value, so both
    // fields must be set before the rows are handed over.
    auto *p = static_cast<RTParams *>(record);
    p->geometry.width = 2000;
    p->geometry.height = 2000;
    return static_cast<BYTE *>(std::calloc(2000 * 2000, 1));
}
int OversizedBitmap(HGLOBAL *front, HGLOBAL *, int, int, int, int) {
    // Follows the ownership rule of the bitmap entry: it frees the block it was given and leaves
    // its own in the slot. That is why the entry must never be handed a block the caller still
    // wants to keep.
    HGLOBAL big = AllocateDib(8, 3000, 3000, 200);
    GlobalFree(*front);
    *front = big;
    return 1;
}

// The deskew library's entries: this bitmap entry, the oversized rows.
ImgOutsideEntries StandIns(GyroAdjustBitmapFn bitmap) {
    // Installs the entries and also returns them, so that a test can change one and install the
    // set again.
    ImgOutsideEntries e;
    e.adjustBitmap = bitmap;
    e.adjustImageEx = OversizedRows;
    e.freeBuffer = std::free;
    ImgSetOutside(&e);
    return e;
}

TEST(DeskewResults, ThatDoNotFitTheCallersBlockAreNotWritten) {
    ImgOutsideEntries e = StandIns(OversizedBitmap);
    HANDLE img = SheetDib(2);
    // Taken before the call, because the comparisons afterwards need the size of the original
    // image and not one from a header that may have been rewritten.
    const size_t bytes = qx::img::DibHeaderBytes(8) + static_cast<BITMAPINFOHEADER *>(img)->biSizeImage;
    const std::string before(static_cast<const char *>(img), bytes);
    // The result has 3000 x 3000 = 9,000,000 pixel bytes, far more than the sheet's block holds.
    // AlignImageEx still answers 1 and drops the result, whereas RotateImage answers 0 below when
    // the rows are too large.
    EXPECT_EQ(AlignImageEx(img, nullptr, 0), 1);
    EXPECT_EQ(std::string(static_cast<const char *>(img), bytes), before);

    e.adjustBitmap = AskForRowDeskew;
    ImgSetOutside(&e);
    HANDLE uv = SheetDib(2);
    EXPECT_EQ(RotateImage(img, uv, 0), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(img), bytes), before);
    EXPECT_EQ(Width(uv), 1000);
    ImgSetOutside(nullptr);
    GlobalFree(img);
    GlobalFree(uv);
}

// A deskew library that keeps what it was given and puts a 4 x 2 image of
// its own, rows 0x11.. and 0x21.., in place of every block.
struct SeenBlock {
    std::string bytes;  // header, palette, pixels and the spare behind them
    HGLOBAL block = nullptr;
};
// File-level storage, because the bitmap entry is a plain function pointer with no argument
// through which a test could pass its own. Slot 0 is the front and slot 1 the rear.
SeenBlock g_seen[2];
int ReplacingBitmap(HGLOBAL *front, HGLOBAL *rear, int, int, int, int) {
    HGLOBAL *slots[2] = {front, rear};
    for (int i = 0; i < 2; ++i) {
        if (slots[i] == nullptr || *slots[i] == nullptr) continue;
        const auto *h = static_cast<const BITMAPINFOHEADER *>(*slots[i]);
        g_seen[i].block = *slots[i];
        // The copy must be taken before GlobalFree below. 1064 is the 40-byte header plus 256
        // palette entries of 4 bytes. Reading 10000 bytes past the pixels relies on the spare room
        // that AlignImageEx gives each copy.
        g_seen[i].bytes.assign(static_cast<const char *>(*slots[i]), 1064 + h->biSizeImage + 10000);
        HGLOBAL out = AllocateDib(8, 4, 2, 200);
        const uint8_t rows[8] = {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24};
        std::memcpy(static_cast<BYTE *>(out) + 1064, rows, sizeof rows);
        GlobalFree(*slots[i]);
        *slots[i] = out;
    }
    return 1;
}

TEST(DeskewResults, CallersBlocksStayTheirsAndTakeTheResultBytes) {
    StandIns(ReplacingBitmap);
    // a second, larger pair: the library is given room for it too
    for (int width : {1000, 1401}) {
        // Front and rear have different borders, so the byte comparisons below would notice if the
        // two were swapped.
        HANDLE front = Document(8, width, 300, 200, 10, 10, 5, 5);
        HANDLE rear = Document(8, width, 300, 200, 20, 20, 6, 6);
        // Rows are padded to a multiple of four bytes: 1401 columns take 1404, while 1000 need no
        // padding.
        const int stride = (width + 3) / 4 * 4;
        const std::string frontBefore(static_cast<const char *>(front), 1064 + static_cast<size_t>(stride) * 300);
        const std::string rearBefore(static_cast<const char *>(rear), 1064 + static_cast<size_t>(stride) * 300);
        // An arbitrary last-error value, which has to survive the allocations and frees that
        // happen inside the call.
        SetLastError(4321);
        EXPECT_EQ(AlignImageEx(front, rear, 0), 1);
        EXPECT_EQ(GetLastError(), 4321u);
        // the library worked on copies: the caller's blocks are live and unmoved
        EXPECT_TRUE(QxGlobalIsLive(front));
        EXPECT_TRUE(QxGlobalIsLive(rear));
        EXPECT_NE(g_seen[0].block, front);
        EXPECT_NE(g_seen[1].block, rear);
        // each copy: the caller's header and pixels, then 10000 zero bytes
        const std::string before[2] = {frontBefore, rearBefore};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(g_seen[i].bytes.substr(0, before[i].size()), before[i]);
            EXPECT_EQ(g_seen[i].bytes.substr(before[i].size()), std::string(10000, '\0'));
        }
        for (HANDLE h : {front, rear}) {
            const auto *bh = static_cast<const BITMAPINFOHEADER *>(h);
            EXPECT_EQ(bh->biWidth, 4);
            EXPECT_EQ(bh->biHeight, 2);
            EXPECT_EQ(bh->biSizeImage, 8u);
            const auto *px = static_cast<const uint8_t *>(h) + 1064;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(px), 8), "\x11\x12\x13\x14\x21\x22\x23\x24");
        }
        GlobalFree(front);
        GlobalFree(rear);
    }
    ImgSetOutside(nullptr);
}

class WithDeskewLibrary : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs, which is why
    // it checks module_ before freeing it. Looking for the file first gives a missing library its
    // own failure instead of a bare null module.
    void SetUp() override {
        const char *bin = std::getenv("QX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        const std::string dir(bin);
        // it sits beside libQxApi.so and is bound by the name the system gives it
        ASSERT_EQ(access((dir + "/libGyrolib.so").c_str(), F_OK), 0);
        module_ = LoadLibraryA((dir + "/Gyrolib.dll").c_str());
        ASSERT_NE(module_, nullptr);
        ImgOutsideEntries e;
        e.adjustBitmap = reinterpret_cast<GyroAdjustBitmapFn>(GetProcAddress(module_, "RTAdjustBitmap"));
        e.adjustImageEx = reinterpret_cast<GyroAdjustImageExFn>(GetProcAddress(module_, "RTAdjustImageEx"));
        e.freeBuffer = reinterpret_cast<GyroFreeBufferFn>(GetProcAddress(module_, "RTFreeBuffer"));
        ASSERT_TRUE(e.adjustBitmap && e.adjustImageEx && e.freeBuffer);
        ImgSetOutside(&e);
    }
    void TearDown() override {
        // The entries point into the module, so they have to be withdrawn before FreeLibrary
        // unmaps the code.
        ImgSetOutside(nullptr);
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_F(WithDeskewLibrary, FrontAndRearDeskewedThroughIt) {
    for (int bits : {8, 24}) {
        // Different angles on the two sides, so a result that used one measured angle for both
        // would leave the other sheet skewed.
        HANDLE front = SheetDib(6, bits), rear = SheetDib(-7, bits);
        EXPECT_EQ(AlignImageEx(front, rear, 0), 1);
        for (HANDLE h : {front, rear}) {
            EXPECT_NEAR(Width(h), 700, 2);
            EXPECT_NEAR(Height(h), 300, 2);
            EXPECT_GT(Pixel(h, 2, 2), 150);
            EXPECT_GT(Pixel(h, Width(h) - 3, Height(h) - 3), 150);
        }
        EXPECT_EQ(RotateImage(front, nullptr, 0), 1);  // already straight: stays the sheet
        EXPECT_NEAR(Width(front), 700, 2);
        GlobalFree(front);
        GlobalFree(rear);
    }
}

TEST_F(WithDeskewLibrary, SixteenGreyTakesTheRowPath) {
    HANDLE img = SheetDib(5, 4);
    EXPECT_EQ(RotateImage(img, nullptr, 0), 1);
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(img)->biBitCount, 4);
    EXPECT_NEAR(Width(img), 700, 3);
    GlobalFree(img);
}

// An upright sheet comes back as exactly its paper; a skewed one as exactly
// what the library makes of a fresh zero-padded block holding the image.
TEST_F(WithDeskewLibrary, CallersBlockHoldsTheLibrarysBytes) {
    HANDLE straight = SheetDib(0);  // paper 215 over columns 150..849, rows 100..399
    EXPECT_EQ(AlignImageEx(straight, nullptr, 0), 1);
    EXPECT_EQ(Width(straight), 700);
    EXPECT_EQ(Height(straight), 300);
    const auto *px = static_cast<const uint8_t *>(straight) + qx::img::DibHeaderBytes(8);
    // 700 is a multiple of four, so the rows carry no padding and the paper can be compared as one
    // run of 210000 bytes; 0xD7 is the paper value 215.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(px), 700 * 300), std::string(700 * 300, '\xD7'));
    EXPECT_TRUE(QxGlobalIsLive(straight));
    GlobalFree(straight);

    for (int bits : {8, 24}) {
        HANDLE front = SheetDib(6, bits), rear = SheetDib(-7, bits);
        const uint32_t head = qx::img::DibHeaderBytes(bits);
        // Zeroed, with 10000 spare bytes behind the pixels, like the copies AlignImageEx makes.
        // The reference result then starts from the same bytes as the one under test.
        HGLOBAL f = GlobalAlloc(GMEM_ZEROINIT, head + DibViewOf(front).pixelBytes() + 10000);
        HGLOBAL r = GlobalAlloc(GMEM_ZEROINIT, head + DibViewOf(rear).pixelBytes() + 10000);
        std::memcpy(f, front, head + DibViewOf(front).pixelBytes());
        std::memcpy(r, rear, head + DibViewOf(rear).pixelBytes());
        ImgOutsideEntries e = ImgOutside();
        // The entry may put other blocks into f and r, so from here on only the current values of
        // the two are read and freed.
        ASSERT_EQ(e.adjustBitmap(&f, &r, 50, 70, 0, 0), 1);
        EXPECT_EQ(AlignImageEx(front, rear, 0), 1);
        for (auto [mine, theirs] : {std::pair{front, f}, std::pair{rear, r}}) {
            // The length comes from the library's own result, so leftovers of the larger original
            // behind the pixels of the caller's block are not compared.
            const size_t bytes = head + static_cast<BITMAPINFOHEADER *>(theirs)->biSizeImage;
            EXPECT_EQ(std::string(static_cast<const char *>(mine), bytes),
                      std::string(static_cast<const char *>(theirs), bytes));
        }
        GlobalFree(f);
        GlobalFree(r);
        GlobalFree(front);
        GlobalFree(rear);
    }
}

// Runs of several connections deskew at once: each call gets copies of its
// own and its caller's blocks end as a call alone leaves them.
TEST_F(WithDeskewLibrary, CallsOnSeveralThreadsKeepTheirOwnImages) {
    // One pair deskewed before any thread starts serves as the reference. The threads only read
    // the two strings made from it.
    HANDLE refFront = SheetDib(6), refRear = SheetDib(-7);
    ASSERT_EQ(AlignImageEx(refFront, refRear, 0), 1);
    const auto bytesOf = [](HANDLE h) {
        return std::string(static_cast<const char *>(h),
                           qx::img::DibHeaderBytes(8) + static_cast<BITMAPINFOHEADER *>(h)->biSizeImage);
    };
    const std::string wantFront = bytesOf(refFront), wantRear = bytesOf(refRear);
    // The threads count mismatches here and the check is made once after the joins. Joining first
    // also keeps the strings and the counter, captured by reference, alive for as long as a thread
    // uses them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                HANDLE front = SheetDib(6), rear = SheetDib(-7);
                if (AlignImageEx(front, rear, 0) != 1 || bytesOf(front) != wantFront || bytesOf(rear) != wantRear)
                    ++wrong;
                GlobalFree(front);
                GlobalFree(rear);
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    GlobalFree(refFront);
    GlobalFree(refRear);
}

}  // namespace
