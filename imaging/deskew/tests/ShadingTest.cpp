// Shading compensation builders, the drivers' crops and automatic rotation,
// and the small shared driver routines.
#include "Dib.h"
#include "ImgPost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qx::img::DibViewOf;

struct PixelCase {
    int v, offset, gain, divisor, expected;
};
class Compensation : public ::testing::TestWithParam<PixelCase> {};
// The rule is (v - offset) x gain / divisor with the fraction dropped, 0 when v is not above the
// offset, and 255 as the upper limit. The builder tests below take CompensatePixel as their
// reference, so these cases have to hold first.
TEST_P(Compensation, OnePixel) {
    const PixelCase c = GetParam();
    EXPECT_EQ(CompensatePixel(static_cast<uint8_t>(c.v), static_cast<int16_t>(c.offset),
                              static_cast<int16_t>(c.gain), static_cast<int16_t>(c.divisor)),
              c.expected);
}
// 128 x 255 / 128 is exactly 255 and needs no clipping, while 129 x 256 / 128 is the nearby case
// that does. Equal gain and divisor leave the difference unchanged, as in 100 - 10 = 90.
INSTANTIATE_TEST_SUITE_P(Rule, Compensation,
                         ::testing::Values(PixelCase{255, 0, 511, 128, 255},  // 1018: clipped
                                           PixelCase{10, 20, 100, 128, 0},    // below the offset
                                           PixelCase{20, 20, 300, 128, 0},
                                           PixelCase{100, 10, 128, 128, 90},
                                           PixelCase{100, 10, 200, 128, 140},  // 90 x 200 / 128 = 140.6
                                           PixelCase{200, 0, 64, 64, 200},
                                           PixelCase{128, 0, 255, 128, 255},
                                           PixelCase{129, 0, 256, 128, 255},  // 258
                                           PixelCase{60, 4, 70, 64, 61},      // 56 x 70 / 64 = 61.25
                                           PixelCase{100, 0, -128, 128, 156}));  // -100: its low byte

// 1064 bytes are the 40-byte header plus 256 palette entries of 4 bytes. GPTR gives fixed,
// zero-filled memory, so the handle is also the address, and biSize stays 0 until a builder writes
// a header.
HANDLE Block(size_t pixelBytes) { return GlobalAlloc(GPTR, 1064 + pixelBytes); }

// The shading tables take bare pointers into such vectors, so a caller must keep the vector alive
// while a builder may read it.
std::vector<int16_t> Table(int n, int16_t value) { return std::vector<int16_t>(n, value); }

// Raw lines of 432 pixels (100 dpi): value = (7 j + 3 k) mod 256.
std::vector<BYTE> Raw(int lines, int extra = 0) {
    // The extra bytes stay 0 and stand behind the last whole line. Neighbours differ by 3 along a
    // line and by 7 from line to line, so a pixel that lands one place off is noticed.
    std::vector<BYTE> raw(static_cast<size_t>(lines) * 432 + extra);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < 432; ++k) raw[static_cast<size_t>(j) * 432 + k] = static_cast<BYTE>((7 * j + 3 * k) % 256);
    return raw;
}

TEST(ShadingBuilders, IdentityGreyFrontMirroredRearNot) {
    const int L = 10;
    // 4327 bytes at 432 per line make 10 lines, and 7 bytes are left over.
    const std::vector<BYTE> raw = Raw(L, 7);  // the remainder of a line is ignored
    const auto off = Table(432, 0), gain = Table(432, 128);
    // The rear builder has no table arguments and reads these shared entries instead, while the
    // front builder gets its tables in the call. Gain 128 over divisor 128 leaves each value
    // unchanged.
    ImgShadingTables().rearGrey = {off.data(), gain.data()};
    // A row of 10 pixels is padded to 12 bytes, hence 12 x 432.
    HANDLE front = Block(12 * 432), rear = Block(12 * 432);
    SmazzaturaFronte256(0, static_cast<uint32_t>(raw.size()), raw.data(), 128, off.data(), gain.data(), 0, &front,
                        nullptr, 100);
    SmazzaturaRetro256(0, static_cast<uint32_t>(raw.size()), raw.data(), 0, &rear, 100);
    for (HANDLE h : {front, rear}) {
        const qx::img::DibView v = DibViewOf(h);
        ASSERT_TRUE(v);
        EXPECT_EQ(v.width, L);
        EXPECT_EQ(v.height, 432);
        EXPECT_EQ(v.bitsPerPixel, 8);
        EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(h)->biXPelsPerMeter, 3937);
    }
    const qx::img::DibView f = DibViewOf(front), r = DibViewOf(rear);
    int wrong = 0;
    for (int j = 0; j < L; ++j)
        for (int k = 0; k < 432; ++k) {
            const BYTE want = raw[static_cast<size_t>(j) * 432 + k];
            // A raw line becomes a column: byte k of line j goes to row k. With j = 0 and k = 5
            // the value 15 is expected in row 5, at column 9 of the front and column 0 of the
            // rear.
            wrong += f.row(k)[L - 1 - j] != want;
            wrong += r.row(k)[j] != want;
        }
    EXPECT_EQ(wrong, 0);
    GlobalFree(front);
    GlobalFree(rear);
    // The tables are shared by all tests and point into this test's vectors, so they must be
    // emptied before those are destroyed.
    ImgShadingTables() = {};
}

TEST(ShadingBuilders, TablesAppliedByLinePosition) {
    const std::vector<BYTE> raw = Raw(4);
    std::vector<int16_t> off(432), gain(432);
    for (int k = 0; k < 432; ++k) {
        off[k] = static_cast<int16_t>(k % 50);
        gain[k] = static_cast<int16_t>(100 + k);
    }
    HANDLE front = Block(4 * 432);
    SmazzaturaFronte256(0, static_cast<uint32_t>(raw.size()), raw.data(), 128, off.data(), gain.data(), 0, &front,
                        nullptr, 100);
    const qx::img::DibView f = DibViewOf(front);
    int wrong = 0;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 432; ++k)
            wrong += f.row(k)[3 - j] != CompensatePixel(raw[static_cast<size_t>(j) * 432 + k], off[k], gain[k], 128);
    EXPECT_EQ(wrong, 0);
    GlobalFree(front);
}

// Line counts around the builders' tiles of lines, every line length,
// tables on the whole-line rule (offsets past 255, the largest gains) and
// tables outside it (a divisor not a power of two, negative gains, quotients
// past 16 bits): each pixel as CompensatePixel gives it, row padding zero.
TEST(ShadingBuilders, GreyBuildersMatchThePixelRule) {
    // Offsets are drawn from 0 to offsetLimit - 1 and gains from gainLow to gainHigh - 1. The
    // upper ends are exclusive, so 32768 still yields gains that fit int16_t. In the third row the
    // largest gain is 16448, and 255 x 16448 / 128 = 32767.5 just stays within a signed 16-bit
    // quotient.
    struct TableCase {
        const char *name;
        int divisor, offsetLimit, gainLow, gainHigh;
    } tables[] = {
        {"unit tables", 128, 128, 0, 512},
        {"UV level in the offsets", 64, 383, 0, 512},
        {"largest gain of the rule", 128, 256, 16440, 16449},
        {"products past 16 bits, quotients not", 1024, 128, 0, 1100},
        {"divisor not a power of two", 100, 128, 0, 512},
        {"negative gains", 128, 128, -300, 300},
        {"quotients past 16 bits", 1, 64, 30000, 32768},
    };
    for (const TableCase &tc : tables) {
        for (int dpi : {100, 200, 300}) {
            // The division is exact for the three resolutions used, giving 432, 864 and 1296
            // pixels a line.
            const int perLine = dpi / 100 * 432;
            std::vector<int16_t> off(perLine), gain(perLine);
            uint32_t seed = 12345u + static_cast<uint32_t>(dpi);
            // A linear congruential generator that relies on unsigned wrap-around. The low 8 bits
            // are dropped because they repeat after short periods. The seed is captured by
            // reference, so each call moves on, and its fixed start makes a failure repeatable.
            const auto next = [&seed](int n) {
                seed = seed * 1664525u + 1013904223u;
                return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
            };
            for (int k = 0; k < perLine; ++k) {
                off[k] = static_cast<int16_t>(next(tc.offsetLimit));
                gain[k] = static_cast<int16_t>(tc.gainLow + next(tc.gainHigh - tc.gainLow));
            }
            // The vectors live for one resolution, so the entries are set again on each pass,
            // before a rear builder reads them.
            ImgShadingTables().rearGrey = {off.data(), gain.data()};
            for (int lines : {1, 15, 16, 17, 35}) {
                SCOPED_TRACE(testing::Message() << tc.name << ", " << dpi << " dpi, " << lines << " lines");
                std::vector<BYTE> raw(static_cast<size_t>(lines) * perLine);
                for (BYTE &b : raw) b = static_cast<BYTE>(next(256));
                // Rounds up to a multiple of 4: 17 lines need 20 bytes a row, 3 of them padding,
                // while 16 lines need none.
                const int stride = (lines + 3) / 4 * 4;
                HANDLE front = Block(static_cast<size_t>(stride) * perLine);
                HANDLE rear = Block(static_cast<size_t>(stride) * perLine);
                HANDLE copy = Block(static_cast<size_t>(stride) * perLine);
                // Passing this companion image makes the front builder store the raw bytes instead
                // of compensated ones, which is why the copy is later compared with the raw value
                // itself.
                HANDLE grey = qx::img::AllocateDib(8, 4, 1, 300);
                const uint32_t n = static_cast<uint32_t>(raw.size());
                SmazzaturaFronte256(0, n, raw.data(), tc.divisor, off.data(), gain.data(), 0, &front, nullptr, dpi);
                SmazzaturaRetro256(0, n, raw.data(), 0, &rear, dpi);
                ImgShadingTables().uvHigh = {};  // the UV pass leaves the kept bytes alone
                SmazzaturaFronte256(0, n, raw.data(), tc.divisor, off.data(), gain.data(), 0, &copy, &grey, dpi);
                const qx::img::DibView f = DibViewOf(front), r = DibViewOf(rear), c = DibViewOf(copy);
                ASSERT_TRUE(f && r && c);
                ASSERT_EQ(f.stride, stride);
                int wrong = 0;
                for (int k = 0; k < perLine; ++k) {
                    for (int j = 0; j < lines; ++j) {
                        const BYTE v = raw[static_cast<size_t>(j) * perLine + k];
                        const int16_t d = static_cast<int16_t>(tc.divisor);
                        wrong += f.row(k)[lines - 1 - j] != CompensatePixel(v, off[k], gain[k], d);
                        // The rear call has no divisor argument, so its result is held against 128
                        // whatever divisor the table case names.
                        wrong += r.row(k)[j] != CompensatePixel(v, off[k], gain[k], 128);
                        wrong += c.row(k)[lines - 1 - j] != v;
                    }
                    // The three padding bytes are added as ints before the comparison. None can be
                    // negative, so a nonzero one cannot be cancelled by another.
                    for (int x = lines; x < stride; ++x) wrong += f.row(k)[x] + r.row(k)[x] + c.row(k)[x] != 0;
                }
                EXPECT_EQ(wrong, 0);
                for (HANDLE h : {front, rear, copy, grey}) GlobalFree(h);
            }
        }
    }
    ImgShadingTables() = {};
}

// Three raw lines, blue, green and red, make one pixel column, so 17 lines give 5 whole positions.
// Gain 64 is the neutral value here, not 128 as in the grey builders.
TEST(ShadingBuilders, IdentityColourFrontMirroredRearNot) {
    const int W = 5;
    const std::vector<BYTE> raw = Raw(3 * W + 2);  // two lines of a sixth position are ignored
    const auto off = Table(432, 0), gain = Table(432, 64);
    ShadingTables &t = ImgShadingTables();
    for (int c = 0; c < 3; ++c) t.frontColour[c] = t.rearColour[c] = {off.data(), gain.data()};
    // Five pixels of 3 bytes are 15 bytes, padded to 16 a row.
    HANDLE front = Block(16 * 432), rear = Block(16 * 432);
    SmazzaturaFronteColore(0, static_cast<uint32_t>(raw.size()), raw.data(), 0, &front, nullptr, 100);
    SmazzaturaRetroColore(0, static_cast<uint32_t>(raw.size()), raw.data(), 0, &rear, 100);
    const qx::img::DibView f = DibViewOf(front), r = DibViewOf(rear);
    ASSERT_TRUE(f && r);
    EXPECT_EQ(f.width, W);
    EXPECT_EQ(f.bitsPerPixel, 24);
    EXPECT_EQ(r.width, W);
    int wrong = 0;
    for (int i = 0; i < 3 * W; ++i)
        for (int k = 0; k < 432; ++k) {
            const BYTE want = raw[static_cast<size_t>(i) * 432 + k];
            // Mirroring swaps whole pixels and keeps the colour order inside them. Line i = 4 is
            // green of position 1: byte 3 x (5 - 1 - 1) + 1 = 10 in the front, byte 4 in the rear.
            wrong += f.row(k)[3 * (W - 1 - i / 3) + i % 3] != want;  // blue, green, red of pixel W-1-t
            wrong += r.row(k)[i] != want;
        }
    EXPECT_EQ(wrong, 0);
    GlobalFree(front);
    GlobalFree(rear);
    t = {};
}

// The block starts zeroed, so biSize still being 0 shows that no header was written. The image
// would need 1064 + 12 x 432 = 6248 bytes, against the 2000 given.
TEST(ShadingBuilders, BadArgumentsWriteNothing) {
    const std::vector<BYTE> raw = Raw(10);
    const auto off = Table(432, 0), gain = Table(432, 128);
    HANDLE small = GlobalAlloc(GPTR, 2000);  // far too small for 10 x 432 pixels
    SmazzaturaFronte256(0, static_cast<uint32_t>(raw.size()), raw.data(), 128, off.data(), gain.data(), 0, &small,
                        nullptr, 100);
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(small)->biSize, 0u);
    SmazzaturaFronte256(0, static_cast<uint32_t>(raw.size()), raw.data(), 128, off.data(), gain.data(), 0, &small,
                        nullptr, 150);  // no line length for 150 dpi
    // Depends on the rear tables being empty, which is why the tests that fill them reset them at
    // their end.
    SmazzaturaRetro256(0, static_cast<uint32_t>(raw.size()), raw.data(), 0, &small, 100);  // no rear tables
    EXPECT_EQ(static_cast<BITMAPINFOHEADER *>(small)->biSize, 0u);
    // There is no result to compare: the call passes if it returns with null pointers and zero
    // length.
    SmazzaturaFronte256(0, 0, nullptr, 128, nullptr, nullptr, 0, nullptr, nullptr, 100);
    GlobalFree(small);
}

// UV: the builder keeps the raw bytes and the UV pass compensates them.
TEST(ShadingBuilders, UltravioletWithCompanion) {
    const std::vector<BYTE> raw = Raw(8);
    const auto off = Table(432, 0), high = Table(432, 128), low = Table(432, 100);
    ShadingTables &t = ImgShadingTables();
    t.uvHigh = {off.data(), high.data()};
    t.uvLow = {off.data(), low.data()};
    HANDLE uv = Block(8 * 432), grey = Block(8 * 432);
    // Gives the companion a valid header of 8 x 432 pixels, the geometry of the image being built.
    // Its pixels stay 0.
    BuildDIBHeader256Gray(grey, 8, 432, 100);
    for (int contrast : {0, 1}) {
        UVHighContrast = contrast;
        // The same block serves both contrast settings, so its pixels are cleared to keep the
        // second round from passing on the first round's result.
        std::memset(static_cast<BYTE *>(uv) + 1064, 0, 8 * 432);
        SmazzaturaFronte256(0, static_cast<uint32_t>(raw.size()), raw.data(), 128, off.data(), high.data(), 0, &uv,
                            &grey, 100);
        const qx::img::DibView v = DibViewOf(uv);
        ASSERT_TRUE(v);
        int wrong = 0;
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 432; ++k) {
                const int rv = raw[static_cast<size_t>(j) * 432 + k];
                // values differ by at most 64 here: high contrast keeps a, else b
                const int want = contrast ? rv : rv * 100 / 128;
                // For a raw value of 200 the high table gives 200 and the low one 200 x 100 / 128
                // = 156, so high contrast must show 200 and the other setting 156.
                wrong += v.row(k)[7 - j] != want;
            }
        EXPECT_EQ(wrong, 0) << contrast;
    }
    UVHighContrast = 0;
    t = {};
    GlobalFree(uv);
    GlobalFree(grey);
}

// High contrast: a minus the low byte of e x e x 0.8 / M, M the mean of the
// differences above 64 (here 155 and 149: 152).
TEST(ShadingBuilders, UltravioletHighContrastCorrection) {
    // One entry per table is enough because the image has a single row, and the row number is the
    // position in the table.
    const int16_t off[1] = {0}, high[1] = {255}, low[1] = {64};
    ShadingTables &t = ImgShadingTables();
    t.uvHigh = {off, high};
    t.uvLow = {off, low};
    const BYTE values[4] = {200, 100, 20, 0};
    for (int contrast : {1, 0}) {
        // The pass overwrites the image in place, so each setting starts from a fresh one.
        HANDLE uv = qx::img::AllocateDib(8, 4, 1, 300);
        std::memcpy(DibViewOf(uv).row(0), values, 4);
        UVHighContrast = contrast;
        SmazzaturaFronteUV(uv, nullptr, 128, 300);
        const uint8_t *r = DibViewOf(uv).row(0);
        // The high table gives a = 255 (clipped), 199, 39, 0 and the low one b = 100, 50, 10, 0.
        // For the first pixel e = 155, and 155 x 155 x 0.8 / 152 = 126.4, so 255 - 126 = 129. The
        // third has e = 29, too small for the mean but still corrected: 39 - 4 = 35.
        if (contrast) EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{129, 83, 35, 0}));
        else EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{100, 50, 10, 0}));
        GlobalFree(uv);
    }
    UVHighContrast = 0;
    t = {};
}

// ---- crops ---------------------------------------------------------------------------

HANDLE Grey(int bits, int width, int height, int dpi, int left, int right, int bottom, int top) {
    // Draws a light rectangle on a dark ground, with the four borders given in pixels. Rows run
    // bottom-up, so bottom counts from row 0. In 4-bit images two pixels share a byte, the even
    // column in the high half, and 0xE is 230 >> 4. The OR needs the fresh image to be zero.
    HANDLE img = qx::img::AllocateDib(bits, width, height, dpi);
    const qx::img::DibView v = DibViewOf(img);
    for (int y = bottom; y < height - top; ++y)
        for (int x = left; x < width - right; ++x) {
            uint8_t *row = v.row(y);
            if (bits == 8) row[x] = 230;
            else if (bits == 24) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 230;
            else row[x >> 1] |= (x & 1) ? 0x0E : 0xE0;
        }
    return img;
}

// W and H read the header at each call, because the crops change the image in its own block and
// earlier sizes no longer hold.
int W(HANDLE h) { return static_cast<BITMAPINFOHEADER *>(h)->biWidth; }
int H(HANDLE h) { return static_cast<BITMAPINFOHEADER *>(h)->biHeight; }

class AlignAndClear : public ::testing::TestWithParam<int> {
protected:
    // Installs an entry block left at its defaults for the whole test. TearDown runs even after a
    // failed assertion, so the setting does not leak into later tests.
    void SetUp() override {
        ImgOutsideEntries none;
        ImgSetOutside(&none);
    }
    void TearDown() override { ImgSetOutside(nullptr); }
};

TEST_P(AlignAndClear, CutsBordersAtTwoHundredDpi) {
    // 200 dpi: limit 228, run 108.  Borders 40 left, 24 right, 12 at the start, 50 at the end.
    HANDLE img = Grey(GetParam(), 800, 400, 200, 40, 24, 12, 50);
    AlignAndClearAllBlack(img);
    // 800 - 40 - 24 = 736 columns and 400 - 12 - 50 = 338 rows.
    EXPECT_EQ(W(img), 736);
    EXPECT_EQ(H(img), 338);
    const qx::img::DibView v = DibViewOf(img);
    // The size alone could be right with the wrong part kept. A light first pixel shows that the
    // left and bottom borders went.
    EXPECT_NE(v.row(0)[0], 0);
    GlobalFree(img);
}

TEST_P(AlignAndClear, NoBorderNoChange) {
    HANDLE img = Grey(GetParam(), 640, 300, 200, 0, 0, 0, 0);
    // Taken before the call, so the comparison covers header, palette and pixels at their original
    // length.
    const size_t bytes = qx::img::DibHeaderBytes(GetParam()) + static_cast<BITMAPINFOHEADER *>(img)->biSizeImage;
    const std::string before(static_cast<const char *>(img), bytes);
    AlignAndClearAllBlack(img);
    EXPECT_EQ(std::string(static_cast<const char *>(img), bytes), before);
    GlobalFree(img);
}

TEST_P(AlignAndClear, DarkBandFromTheFirstRowLeavesTheImage) {
    HANDLE img = Grey(GetParam(), 640, 400, 200, 0, 0, 120, 0);
    AlignAndClearAllBlack(img);
    // 8-bit images lose the leading band first; the others are left whole
    EXPECT_EQ(H(img), GetParam() == 8 ? 280 : 400);
    EXPECT_EQ(W(img), 640);
    GlobalFree(img);
}
INSTANTIATE_TEST_SUITE_P(Depths, AlignAndClear, ::testing::Values(4, 8, 24));

TEST(ClearAllBlackGray, CutsTheGreyImageOnly) {
    ImgOutsideEntries none;
    ImgSetOutside(&none);
    HANDLE img = Grey(8, 1200, 900, 200, 30, 50, 20, 40);
    HANDLE uv = Grey(8, 1200, 900, 200, 30, 50, 20, 40);
    // Both images have the same borders, so the unchanged size of the second shows that it is not
    // cut along with the first.
    ClearAllBlackGray(img, uv);
    EXPECT_EQ(H(img), 900 - 40 - 20);
    EXPECT_EQ(W(img), 1200 - 30 - 50);
    EXPECT_EQ(W(uv), 1200);
    EXPECT_EQ(H(uv), 900);
    ImgSetOutside(nullptr);
    GlobalFree(img);
    GlobalFree(uv);
}

// ---- automatic rotation -----------------------------------------------------------------

int g_angle = 0;
// Serves as the rotation entry: it keeps the angle it is given in g_angle and hands back a fresh
// image of the same size, so the caller has a result to return. The pixels are not rotated or
// copied.
int RecordAngle(const void *image, HGLOBAL *result, int angle) {
    g_angle = angle;
    const qx::img::DibView v = DibViewOf(image);
    *result = qx::img::AllocateDib(v.bitsPerPixel, v.width, v.height, 200);
    return 1;
}

struct SkewCase {
    int yRight;
    int angle;  // 0: no image
};
class AutoDeskew : public ::testing::TestWithParam<SkewCase> {};
TEST_P(AutoDeskew, AngleFromTheBottomEdge) {
    ImgOutsideEntries e;
    e.rotateImageEx = RecordAngle;
    ImgSetOutside(&e);
    HANDLE img = qx::img::AllocateDib(8, 1000, 100, 200);
    const qx::img::DibView v = DibViewOf(img);
    // Two columns, 640 apart, are lit from their edge row upwards, and the slope between those
    // edges gives the angle. The left edge is fixed at row 10.
    for (int y = 10; y < 100; ++y) v.row(y)[144] = 200;
    for (int y = GetParam().yRight; y < 100; ++y) v.row(y)[784] = 200;
    g_angle = 0;
    HANDLE out = AutoDeskewImage(img);
    if (GetParam().angle == 0) {
        EXPECT_EQ(out, nullptr);
    } else {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(g_angle, GetParam().angle);
        GlobalFree(out);
    }
    ImgSetOutside(nullptr);
    GlobalFree(img);
}
// Angles are in hundredths of a degree, fraction dropped. Edge row 32 is 22 rows above 10, and
// atan(22 / 640) is 1.968 degrees, so 196. A difference of 49 rows still rotates (437), while 50
// rows or none gives no image.
INSTANTIATE_TEST_SUITE_P(Cases, AutoDeskew,
                         ::testing::Values(SkewCase{32, 196}, SkewCase{10, 0}, SkewCase{60, 0}, SkewCase{59, 437}));

TEST(AutoDeskew, NarrowOrUnboundGivesNothing) {
    ImgOutsideEntries e;
    e.rotateImageEx = RecordAngle;
    ImgSetOutside(&e);
    HANDLE narrow = qx::img::AllocateDib(8, 100, 50, 200);
    std::memset(static_cast<BYTE *>(narrow) + 1064, 255, 100 * 50);
    EXPECT_EQ(AutoDeskewImage(narrow), nullptr);  // its measuring columns lie outside
    HANDLE bw = qx::img::AllocateDib(1, 1000, 50, 200);
    EXPECT_EQ(AutoDeskewImage(bw), nullptr);
    ImgOutsideEntries none;
    ImgSetOutside(&none);
    // This image has a usable slope of 20 rows, so the null result comes from the missing rotation
    // entry and not from the measurement.
    HANDLE img = qx::img::AllocateDib(8, 1000, 100, 200);
    const qx::img::DibView v = DibViewOf(img);
    for (int y = 10; y < 100; ++y) v.row(y)[144] = 200;
    for (int y = 30; y < 100; ++y) v.row(y)[784] = 200;
    EXPECT_EQ(AutoDeskewImage(img), nullptr);
    ImgSetOutside(nullptr);
    GlobalFree(narrow);
    GlobalFree(bw);
    GlobalFree(img);
}

// ---- shared driver routines ----------------------------------------------------------------

struct HexCase {
    const char *text;
    int32_t value;
};
class Hex : public ::testing::TestWithParam<HexCase> {};
// Reading stops at the first character that is not a hex digit, so 7fG3 gives 0x7F and 0x12 gives
// the 0 before the x. Only the low 32 bits are kept: nine digits lose the first, and FFFFFFFF
// becomes -1.
TEST_P(Hex, Reads) { EXPECT_EQ(HexStringToInt(GetParam().text), GetParam().value); }
INSTANTIATE_TEST_SUITE_P(Cases, Hex,
                         ::testing::Values(HexCase{"1A", 26}, HexCase{"ff", 255}, HexCase{"7fG3", 127},
                                           HexCase{"", 0}, HexCase{"x12", 0}, HexCase{"0x12", 0},
                                           HexCase{"-5", 0}, HexCase{"FFFFFFFF", -1},
                                           HexCase{"123456789", 0x23456789}));

// The expected value is 1 for the first reading, 2 for the second and 0 for neither. Two equal
// usable readings, as in the last case, go to the second.
struct ChoiceCase {
    int16_t l1, r1, l2, r2;
    int expected;
};
class Choice : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(Choice, Rule) {
    const ChoiceCase c = GetParam();
    EXPECT_EQ(ChooseMICRorOCR(c.l1, c.r1, c.l2, c.r2), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, Choice,
                         ::testing::Values(ChoiceCase{30, 0, 0, 0, 1},     // no second reading
                                           ChoiceCase{30, 2, 30, 15, 1},   // second mostly rejected
                                           ChoiceCase{30, 2, 30, 5, 1},    // fewer good characters second
                                           ChoiceCase{30, 5, 30, 2, 2},    // second reads better
                                           ChoiceCase{0, 0, 30, 2, 2},
                                           ChoiceCase{0, 0, 0, 0, 0},      // nothing read
                                           ChoiceCase{30, 30, 30, 12, 0},  // both unusable
                                           ChoiceCase{30, 12, 30, 15, 1},   // neither first-rule reading, first has more good
                                           ChoiceCase{30, 10, 30, 10, 2}));

TEST(BeltSignal, CountsSeparatedMinima) {
    std::vector<BYTE> s(6000, 200);
    // minima every 110 samples from 110 on; one too close (at +50) is ignored
    int expected = 0, low = 255, pos50 = 0;
    // Gives 54 minima, the last at 5940, with the fiftieth at 5500. Their values run from 40 to
    // 69, and 40 is reached at the thirtieth.
    for (int i = 110; i + 20 < 6000; i += 110) {
        const BYTE v = static_cast<BYTE>(40 + (i / 110) % 30);
        s[i] = v;
        ++expected;
        low = std::min(low, static_cast<int>(v));
        if (expected == 50) pos50 = i;
        // These dips are deeper than the real minima, so a lowest value of 40 instead of 10 shows
        // that the spacing rule drops them.
        if (i + 50 < 6000) s[i + 50] = 10;
    }
    int16_t n = 0;
    float mean = 0;
    int lowest = 0, p50 = -1;
    EXPECT_EQ(AnalyzeBeltSignal(s.data(), 6000, &n, &mean, &lowest, &p50), 1);
    EXPECT_EQ(n, expected);
    EXPECT_EQ(lowest, low);
    EXPECT_EQ(p50, pos50);
    // The counted minima average about 53.6. With the dips of 10 mixed in, the mean would fall to
    // about 32 and fail this bound.
    EXPECT_GT(mean, 39.0f);

    // The outputs still hold the first call's results, so 0, 255 and 0 show that they are written
    // even when no minimum is found. The call still returns 1.
    std::vector<BYTE> flat(400, 120);
    EXPECT_EQ(AnalyzeBeltSignal(flat.data(), 400, &n, &mean, &lowest, &p50), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(lowest, 255);
    EXPECT_EQ(p50, 0);
}

}  // namespace
