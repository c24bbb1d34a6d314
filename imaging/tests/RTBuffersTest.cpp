// RT buffer calls, 4-bit conversions, mirror, resolution codes, copy and
// the rotation engine.
#include "RTBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

using namespace qx::img;

namespace {
// Ends a buffer's life through RTFreeBuffer, the counterpart of the RT calls that return it. A
// test that stops at a failed ASSERT still gives its memory back.
struct RTFree {
    void operator()(BYTE *p) const { RTFreeBuffer(p); }
};
using Buffer = std::unique_ptr<BYTE, RTFree>;

// Widens to int so that buffers compare with plain number lists and a failure prints numbers, not
// characters. It reads n bytes at once, so p must be non-null and hold that many.
std::vector<int> Bytes(const BYTE *p, size_t n) { return std::vector<int>(p, p + n); }

// An 8-bit buffer of width x height with value(x, y).
std::vector<BYTE> Source(int32_t width, int32_t height, int (*value)(int32_t, int32_t)) {
    // Rows are padded as the RT calls expect: 5 pixels take 8 bytes. The padding stays 0 and the
    // index below goes by stride, not by width.
    const int32_t stride = RTBytesPerRow(8, width);
    std::vector<BYTE> b(static_cast<size_t>(stride) * height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) b[static_cast<size_t>(y) * stride + x] = static_cast<BYTE>(value(x, y));
    return b;
}

// Gives each pixel of the small sources its own value, so a misplaced pixel shows: Grid(1, 1) is
// 12, Grid(2, 3) is 33. Up to ten columns no two pixels share a value, and an 8 x 8 source ends at
// 78, well inside a byte.
int Grid(int32_t x, int32_t y) { return 10 * y + x + 1; }

// An upright walk (base angle 0, height angle pi/2) over a source buffer.
RotateLTArgs Walk(const std::vector<BYTE> &src, int32_t stride, int32_t height, int32_t destWidth,
                  int32_t destHeight) {
    RotateLTArgs a;
    // Only the pointer is kept, so the source vector must outlive each RotateLT call made with
    // these arguments. Fields not set here keep the defaults of RotateLTArgs.
    a.source = src.data();
    a.sourceStride = stride;
    a.sourceHeight = height;
    a.destWidth = destWidth;
    a.destHeight = destHeight;
    a.heightAngle = static_cast<float>(std::numbers::pi / 2);
    return a;
}
}  // namespace

// Rows are rounded up to 4 bytes for depths 1, 4, 8, 24 and 32: 33 one-bit pixels need 5 bytes and
// take 8. Depths 16 and 0 give the width back unrounded, as does a negative width at depth 8.
TEST(RTBuffers, BytesPerRow) {
    struct Case {
        int32_t depth, width, bytes;
    } cases[] = {
        {1, 1, 4},   {1, 33, 8},  {4, 7, 4},   {4, 9, 8},   {8, 5, 8},  {8, 8, 8},
        {24, 1, 4},  {24, 5, 16}, {32, 3, 12}, {16, 10, 10}, {0, 7, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RTBytesPerRow(c.depth, c.width), c.bytes) << c.depth << " " << c.width;
    }
    EXPECT_EQ(RTBytesPerRow(8, -1), -1);
}

TEST(RTBuffers, ResolutionCodes) {
    struct Case {
        int32_t code, ppm;
    } cases[] = {{1, 7874}, {2, 3937}, {4, 1968}, {8, 984}, {9, 2362}, {10, 4724}, {11, 11811}};
    for (const Case &c : cases) {
        EXPECT_EQ(RTGetResolution(c.ppm), c.code);
        EXPECT_EQ(RTGetPelsPerMeterResolution(c.code), c.ppm);
    }
    // Values outside the table fall back to the first entry in both directions: 5000 gives code 1,
    // and codes 3 and 0 give 7874.
    EXPECT_EQ(RTGetResolution(5000), 1);
    EXPECT_EQ(RTGetPelsPerMeterResolution(3), 7874);
    EXPECT_EQ(RTGetPelsPerMeterResolution(0), 7874);
}

TEST(RTBuffers, AllocateAndFree) {
    Buffer a(RTAllocateBuffer(7, 9));
    ASSERT_TRUE(a);
    // The 7 x 9 buffer is 63 bytes with no row padding, and it comes zeroed.
    EXPECT_EQ(Bytes(a.get(), 63), std::vector<int>(63, 0));
    Buffer b(RTAllocateBuffer2Zero(3, 3));
    ASSERT_TRUE(b);
    EXPECT_EQ(RTAllocateBuffer(-1, 10), nullptr);
    EXPECT_EQ(RTAllocateBuffer(0, 10), nullptr);
    // The product is near 2^62, far past 32 bits. A size computed in 32 bits would wrap to a small
    // number and the call would hand out a buffer much too short.
    EXPECT_EQ(RTAllocateBuffer(0x7FFFFFFF, 0x7FFFFFFF), nullptr);
    RTFreeBuffer(nullptr);
}

TEST(RTBuffers, SixteenGreyConversions) {
    // Width 3: 8-bit stride 4, 4-bit stride 4.
    const std::vector<BYTE> levels = {1, 2, 15, 0, 3, 4, 5, 0};
    // Levels 0 to 15 are packed two to a byte, the left pixel in the upper half: 1, 2, 15 become
    // 0x12, 0xF0. The odd last pixel leaves the lower half 0, and each row fills up to 4 bytes.
    Buffer built(RTBuiltTo16Gray(levels.data(), 3, 2));
    ASSERT_TRUE(built);
    EXPECT_EQ(Bytes(built.get(), 8), (std::vector<int>{0x12, 0xF0, 0, 0, 0x34, 0x50, 0, 0}));

    const std::vector<BYTE> grey = {0x1A, 0x2B, 0xFF, 0, 0x30, 0x4F, 0x51, 0};
    // Full 8-bit grey is cut to its upper four bits without rounding: 0x1A gives 1 and 0x4F gives
    // 4, so the result equals that of the levels above.
    Buffer converted(RTConvertTo16Gray(grey.data(), 3, 2));
    ASSERT_TRUE(converted);
    EXPECT_EQ(Bytes(converted.get(), 8), (std::vector<int>{0x12, 0xF0, 0, 0, 0x34, 0x50, 0, 0}));

    // Each 8-bit row receives 4 values from the row's two 4-bit bytes.
    const std::vector<BYTE> packed = {0x12, 0xF7, 0xEE, 0xEE, 0x34, 0x5A, 0xEE, 0xEE};
    // The 0xEE bytes are row padding and must not show up in the result. The fourth value of each
    // row, 7 and 10, comes from the unused lower half and lands in the 8-bit row's own padding.
    Buffer reversed(RTReverseTo16Gray(packed.data(), 3, 2));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(Bytes(reversed.get(), 8), (std::vector<int>{1, 2, 15, 7, 3, 4, 5, 10}));

    EXPECT_EQ(RTConvertTo16Gray(nullptr, 3, 2), nullptr);
    EXPECT_EQ(RTConvertTo16Gray(grey.data(), 32768, 1), nullptr);
    EXPECT_EQ(RTReverseTo16Gray(packed.data(), 3, 0), nullptr);
}

TEST(RTBuffers, Mirror) {
    // Width 3 (stride 4), rows 1 and 2 from column 1.
    const std::vector<BYTE> src = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    // Type 0 reverses the rows, type 1 the columns, type 2 both, and 7 stands for a type that does
    // neither. Starting at column 1 leaves two pixels of a row of 3, so a plain row is 5, 6, 0 and
    // a mirrored one 0, 6, 5: the gap moves to the left.
    struct Case {
        int32_t type;
        std::vector<int> expected;
    } cases[] = {
        {0, {8, 9, 0, 0, 5, 6, 0, 0}},
        {1, {0, 6, 5, 0, 0, 9, 8, 0}},
        {2, {0, 9, 8, 0, 0, 6, 5, 0}},
        {7, {5, 6, 0, 0, 8, 9, 0, 0}},
    };
    for (const Case &c : cases) {
        Buffer out(RTMirrorImage(src.data(), 1, 1, 3, 2, c.type));
        ASSERT_TRUE(out);
        EXPECT_EQ(Bytes(out.get(), 8), c.expected) << c.type;
    }
    EXPECT_EQ(RTMirrorImage(src.data(), 3, 0, 3, 2, 0), nullptr);   // first column past the width
    EXPECT_EQ(RTMirrorImage(src.data(), -1, 0, 3, 2, 0), nullptr);
    EXPECT_EQ(RTMirrorImage(src.data(), 0, -1, 3, 2, 0), nullptr);
    EXPECT_EQ(RTMirrorImage(src.data(), 0, 0, 0, 2, 0), nullptr);
    EXPECT_EQ(RTMirrorImage(nullptr, 0, 0, 3, 2, 0), nullptr);
}

TEST(RotateLT, ShiftByOnePixel) {
    const std::vector<BYTE> src = Source(8, 6, Grid);
    std::vector<uint16_t> histogram(256, 0);
    RotateLTArgs a = Walk(src, 8, 6, 8, 6);
    a.originX = 1;
    a.originY = 1;
    a.histogram = histogram.data();
    Buffer out(RotateLT(a));
    ASSERT_TRUE(out);
    int written = 0;
    for (int32_t r = 0; r < 6; ++r) {
        for (int32_t k = 0; k < 8; ++k) {
            // Source column k + 1 must lie below stride - 2, row r + 1 below height - 2.
            const bool inside = k + 1 < 6 && r + 1 < 4;
            EXPECT_EQ(out.get()[r * 8 + k], inside ? Grid(k + 1, r + 1) : 0) << k << "," << r;
            written += inside;
        }
    }
    int counted = 0;
    for (uint16_t c : histogram) counted += c;
    // A pixel left 0 outside the bounds is not counted. Five columns by three rows are written
    // here, so the histogram must add up to 15.
    EXPECT_EQ(counted, written);
    EXPECT_EQ(histogram[Grid(1, 1)], 1);

    // The convert flag keeps the upper four bits.
    a.convert16 = true;
    // The histogram is optional, and its counts from the first walk have been checked already.
    a.histogram = nullptr;
    Buffer four(RotateLT(a));
    EXPECT_EQ(four.get()[0], Grid(1, 1) >> 4);
}

TEST(RotateLT, InterpolatesInSixteenths) {
    // A height angle whose sine is 0.3 starts row 1 0.3 pixel higher
    // (Q14 4915, 4 whole sixteenths); on a vertical ramp 16 y the value is
    // (16 x 12 + 32 x 4) >> 4 = 20 whatever the column fraction.
    const std::vector<BYTE> src = Source(8, 8, [](int32_t, int32_t y) { return 16 * y; });
    RotateLTArgs a = Walk(src, 8, 8, 4, 2);
    a.originX = 1;
    a.originY = 1;
    a.heightAngle = static_cast<float>(std::asin(0.3));
    Buffer out(RotateLT(a));
    ASSERT_TRUE(out);
    // Row 0 lies exactly on source row 1, with no fraction, so it shows the ramp's 16 unchanged.
    // Only row 1 below is interpolated.
    EXPECT_EQ(Bytes(out.get(), 4), (std::vector<int>{16, 16, 16, 16}));
    EXPECT_EQ(out.get()[4], 20);
}

TEST(RotateLT, PairModeSplitsInterleavedRows) {
    // Rows alternate: main image rows hold 100 + y, second image 200 + y.
    const std::vector<BYTE> src = Source(4, 6, [](int32_t x, int32_t y) { return (y % 2 ? 200 : 100) + 10 * (y / 2) + x; });
    RotateLTArgs a = Walk(src, 4, 6, 4, 3);
    a.pair = true;
    BYTE *second = nullptr;
    a.second = &second;
    Buffer main(RotateLT(a));
    // RotateLT stores the second image through a.second, so the pointer is taken over only after
    // the call. The caller owns both images and frees each.
    Buffer other(second);
    ASSERT_TRUE(main);
    ASSERT_TRUE(other);
    EXPECT_EQ(Bytes(main.get(), 12), (std::vector<int>{100, 101, 102, 103, 110, 111, 112, 113, 120, 121, 122, 123}));
    EXPECT_EQ(Bytes(other.get(), 12), (std::vector<int>{200, 201, 202, 203, 210, 211, 212, 213, 220, 221, 222, 223}));
}

TEST(RotateLT, RefusesSourcesBeyondThePositionLimit) {
    // Sixteen bytes are far fewer than the oversized calls claim, so those must be refused on
    // their numbers, before the source is read.
    std::vector<BYTE> src(16, 0);
    RotateLTArgs a = Walk(src, kRTMaxSourceSide + 1, 1, 4, 1);
    EXPECT_EQ(RotateLT(a), nullptr);
    a.sourceStride = 4;
    a.sourceHeight = kRTMaxSourceSide + 1;
    EXPECT_EQ(RotateLT(a), nullptr);
    // Both sides are back within the limit and match the 16 bytes, which leaves the zero step as
    // the only reason to refuse.
    a.sourceHeight = 4;
    a.stepX = 0;
    EXPECT_EQ(RotateLT(a), nullptr);
}

TEST(RTCopyImage, CopiesTheMarginRectangle) {
    const std::vector<BYTE> src = Source(8, 6, Grid);
    std::vector<WORD> histogram(256, 0);
    // Value-initialised, so margins and flags not set below are 0. The resolutions have to be set,
    // because a step of 0 is refused.
    RTCopyBlock block{};
    block.params.marginLeft = 1;
    block.params.marginRight = 2;
    block.params.marginBottom = 1;
    block.params.xResolution = 1;
    block.params.yResolution = 1;
    block.params.histogram = histogram.data();
    INT w = 0, h = 0;
    Buffer out(RTCopyImage(src.data(), 8, 6, block, &w, &h));
    ASSERT_TRUE(out);
    // 8 - 1 - 2 = 5. The bottom margin shifts the rows that are read but does not shorten the
    // reported height.
    EXPECT_EQ(w, 5);  // S - left - right
    EXPECT_EQ(h, 6);
    // Destination stride RTBytesPerRow(8, 5) = 8; pixel k of row r is source
    // pixel k - 1 (8 - 1 - 8 + k) of row r + 1, within the engine's bounds.
    for (int32_t r = 0; r < 6; ++r) {
        // The loop runs over the whole stride, not the reported width of 5: columns 5 to 7 are
        // filled from source columns 4 to 6 as well, while columns 0 and 1 stay 0.
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t x = k - 1, y = r + 1;
            const bool inside = x >= 1 && x <= 6 && y >= 1 && y <= 4;
            EXPECT_EQ(out.get()[r * 8 + k], inside ? Grid(x, y) : 0) << k << "," << r;
        }
    }
    EXPECT_EQ(histogram[Grid(1, 1)], 1);
}

TEST(RTCopyImage, PairAndSteps) {
    const std::vector<BYTE> src = Source(8, 8, Grid);
    RTCopyBlock block{};
    block.params.xResolution = 2;
    block.params.yResolution = 2;
    block.params.geometry.pairFlag = 1;
    INT w = 0, h = 0;
    Buffer out(RTCopyImage(src.data(), 8, 8, block, &w, &h));
    EXPECT_TRUE(out);  // the second image of the pair is freed inside
    // The reported width is the source width less the margins; the step of 2 does not divide it.
    EXPECT_EQ(w, 8);
}

TEST(RTCopyImage, RefusesBadRectangles) {
    const std::vector<BYTE> src = Source(8, 6, Grid);
    INT w = 0, h = 0;
    // Each row breaks one rule and keeps the others, so a refusal can be traced to it. Two sit
    // right on the edge: margins 4 + 4 leave a width of 0, and bottom 6 equals the height.
    struct Case {
        const char *what;
        INT left, right, bottom, step;
    } cases[] = {
        {"negative left", -1, 0, 0, 1},  {"negative right", 0, -1, 0, 1}, {"negative bottom", 0, 0, -1, 1},
        {"margins eat the width", 4, 4, 0, 1}, {"bottom past the height", 0, 0, 6, 1}, {"step 0", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        RTCopyBlock block{};
        block.params.marginLeft = c.left;
        block.params.marginRight = c.right;
        block.params.marginBottom = c.bottom;
        block.params.xResolution = c.step;
        block.params.yResolution = 1;
        EXPECT_EQ(RTCopyImage(src.data(), 8, 6, block, &w, &h), nullptr) << c.what;
    }
    RTCopyBlock block{};
    block.params.xResolution = block.params.yResolution = 1;
    EXPECT_EQ(RTCopyImage(nullptr, 8, 6, block, &w, &h), nullptr);
    EXPECT_EQ(RTCopyImage(src.data(), 8, 6, block, nullptr, &h), nullptr);
    // The source holds only 8 x 6 pixels, so the width of 9000 has to be refused before any pixel
    // is read.
    EXPECT_EQ(RTCopyImage(src.data(), 9000, 6, block, &w, &h), nullptr);
}
