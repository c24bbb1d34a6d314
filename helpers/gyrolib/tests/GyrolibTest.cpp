// The deskew library on seeded synthetic cheques.
#include "Gyrolib.h"
#include "QxWin.h"
#include "SyntheticCheque.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using qx::testing::MakeSheet;
using qx::testing::SheetSpec;
using qx::testing::SyntheticSheet;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// At 10 degrees the 700 by 300 sheet spans about 742 by 417 pixels, so the 900 by 480 buffer holds
// all of it for every turn up to that. Noise of 6 puts the paper at 199 to 211 and the track at 8
// to 20.
SheetSpec Cheque(double angle, uint32_t seed) {
    SheetSpec s;
    s.width = 900;
    s.height = 480;
    s.sheetW = 700;
    s.sheetH = 300;
    s.angleDegrees = angle;
    s.paper = 205;
    s.track = 14;
    s.noise = 6;
    s.print = true;
    s.seed = seed;
    return s;
}

// Lays out header, 1024 bytes of grey palette for 8 bits only, then the padded rows. The caller
// owns the block. GPTR zeroes it, which leaves the row padding and the unset header fields at 0.
HGLOBAL DibOf(const SyntheticSheet &s, int bits) {
    const size_t head = sizeof(BITMAPINFOHEADER) + (bits == 8 ? 1024 : 0);
    const int stride = ((s.width * bits + 31) / 32) * 4;
    HGLOBAL block = GlobalAlloc(GPTR, head + static_cast<size_t>(stride) * s.height);
    auto *h = static_cast<BITMAPINFOHEADER *>(block);
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = s.width;
    h->biHeight = s.height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<WORD>(bits);
    h->biSizeImage = static_cast<DWORD>(stride) * s.height;
    h->biXPelsPerMeter = h->biYPelsPerMeter = 7874;
    // With 24 bits this address is already the first pixel, so the palette may be filled only for
    // 8 bits.
    auto *pal = reinterpret_cast<RGBQUAD *>(h + 1);
    if (bits == 8)
        for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    BYTE *pix = static_cast<BYTE *>(block) + head;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const BYTE v = s.pixels[static_cast<size_t>(y) * s.stride + x];
            if (bits == 8) pix[static_cast<size_t>(y) * stride + x] = v;
            else for (int c = 0; c < 3; ++c) pix[static_cast<size_t>(y) * stride + 3 * x + c] = v;
        }
    return block;
}

TEST(Gyrolib, MeasuresSkewWithinATenthOfADegree) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> angles(-10, 10);
    double worst = 0, sum = 0;
    const int n = 8;
    for (int i = 0; i < n; ++i) {
        const double a = angles(rng);
        const SyntheticSheet s = MakeSheet(Cheque(a, 100 + i));
        GyroParams p{};
        // Code 1 has no case of its own and falls to the default of 7874 pixels per metre, which
        // makes the smallest sheet of 20 by 10 mm about 157 by 79 pixels.
        p.xResolution = p.yResolution = 1;
        BYTE *out = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &p);
        ASSERT_NE(out, nullptr) << a;
        const double err = std::fabs(p.baseAngle / kDeg - a);
        worst = std::max(worst, err);
        sum += err;
        EXPECT_NEAR(p.width, 700, 2);
        EXPECT_NEAR(p.height, 300, 2);
        // The corners are stored as whole pixels, so up to half a pixel of the tolerance is
        // rounding alone.
        EXPECT_NEAR(p.corner1[0], s.cx[0], 1.5);
        EXPECT_NEAR(p.corner1[1], s.cy[0], 1.5);
        EXPECT_NEAR(p.corner2[0], s.cx[1], 1.5);
        EXPECT_NEAR(p.corner2[1], s.cy[1], 1.5);
        RTFreeBuffer(out);
    }
    EXPECT_LT(sum / n, 0.1);
    EXPECT_LT(worst, 0.5);
}

TEST(Gyrolib, ResultIsUprightPaper) {
    SheetSpec spec = Cheque(7.5, 3);
    // Print is drawn at level 40 and would count as dark below.
    spec.print = false;
    const SyntheticSheet s = MakeSheet(spec);
    GyroParams p{};
    WORD hist[256] = {};
    // The cut adds one count per output pixel. A WORD wraps past 65535, so the 210000 or so pixels
    // must spread over several grey levels, which the noise sees to.
    p.workArea = hist;
    BYTE *out = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 0, &p);
    ASSERT_NE(out, nullptr);
    const int stride = (p.width + 3) / 4 * 4;
    int dark = 0;
    // The outermost pixels are skipped because they may blend paper with track.
    for (int y = 1; y < p.height - 1; ++y)
        for (int x = 1; x < p.width - 1; ++x) dark += out[static_cast<size_t>(y) * stride + x] < 150;
    EXPECT_EQ(dark, 0);
    uint32_t counted = 0;
    for (WORD c : hist) counted += c;
    EXPECT_EQ(counted, static_cast<uint32_t>(p.width) * p.height);
    RTFreeBuffer(out);
}

// The record keeps the transform in floats: the first cut must already use
// them, not the doubles they were rounded from.
TEST(Gyrolib, AppliedTransformCutsTheSameRectangle) {
    const struct { double angle; uint32_t seed; } cases[] = {{-6, 9}, {-9.3, 31}, {0.7, 32}, {8.8, 33}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        const SyntheticSheet s = MakeSheet(Cheque(c.angle, c.seed));
        GyroParams p{};
        BYTE *a = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 0, &p);
        ASSERT_NE(a, nullptr);
        GyroParams q{};
        // Copies the record from usePreset to its end; whatever lies ahead of it stays zero in q.
        // With usePreset set, the second call measures nothing and rebuilds the geometry from the
        // record.
        std::memcpy(&q.usePreset, &p.usePreset, sizeof(GyroParams) - offsetof(GyroParams, usePreset));
        q.usePreset = 1;
        BYTE *b = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 0, &q);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(q.width, p.width);
        EXPECT_EQ(q.height, p.height);
        // Whole rows can be compared, padding included, because the library clears the bytes
        // behind each row's pixels.
        EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>((p.width + 3) / 4 * 4) * p.height), 0);
        RTFreeBuffer(a);
        RTFreeBuffer(b);
    }
}

// A sheet whose top runs off the scan: measured on its three other sides,
// cut up to the scan's own edge.
TEST(Gyrolib, SheetRunningOffTheTop) {
    SheetSpec spec = Cheque(-4, 21);
    // Rows count upward, so the top corners land near 525 and 574, beyond the 480 rows, while the
    // bottom edge stays inside at about 226 to 275. The cut height is therefore not compared with
    // 300.
    spec.centreY = 400;
    const SyntheticSheet s = MakeSheet(spec);
    GyroParams p{};
    BYTE *out = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 0, &p);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(p.baseAngle / kDeg, -4, 0.1);
    EXPECT_NEAR(p.width, 700, 2);
    EXPECT_NEAR(p.corner1[1], s.cy[0], 1.5);
    RTFreeBuffer(out);
}

TEST(Gyrolib, NoSheetNoResult) {
    std::vector<BYTE> dark(400 * 300, 20);
    GyroParams p{};
    EXPECT_EQ(RTAdjustImageEx(dark.data(), 400, 300, 0, &p), nullptr);
    EXPECT_EQ(RTAdjustImageEx(nullptr, 400, 300, 0, &p), nullptr);
    EXPECT_EQ(RTAdjustImageEx(dark.data(), 400, 300, 0, nullptr), nullptr);
    EXPECT_EQ(RTAdjustImageEx(dark.data(), -4, 300, 0, &p), nullptr);
    RTFreeBuffer(nullptr);
}

class GyroBitmap : public ::testing::TestWithParam<int> {};
TEST_P(GyroBitmap, FrontAndRearDeskewedInNewBlocks) {
    const int bits = GetParam();
    HGLOBAL front = DibOf(MakeSheet(Cheque(4, 1)), bits);
    HGLOBAL rear = DibOf(MakeSheet(Cheque(-3, 2)), bits);
    // Sizes of 0 select the default minimum. The result 1 speaks for the front only; a rear left
    // as it was would show up in the size checks below.
    ASSERT_EQ(RTAdjustBitmap(&front, &rear, 50, 70, 0, 0), 1);
    for (HGLOBAL b : {front, rear}) {
        auto *h = static_cast<BITMAPINFOHEADER *>(b);
        EXPECT_NEAR(h->biWidth, 700, 2);
        EXPECT_NEAR(h->biHeight, 300, 2);
        EXPECT_EQ(h->biBitCount, bits);
        EXPECT_EQ(h->biSizeImage, static_cast<DWORD>(((h->biWidth * bits + 31) / 32) * 4 * h->biHeight));
        EXPECT_EQ(GlobalFree(b), nullptr);  // a live block of the kit
    }
}
INSTANTIATE_TEST_SUITE_P(Depths, GyroBitmap, ::testing::Values(8, 24));

TEST(Gyrolib, BitmapLimitsAndDepthsLeftToTheCaller) {
    HGLOBAL front = DibOf(MakeSheet(Cheque(2, 5)), 8);
    HGLOBAL before = front;
    // a sheet smaller than the smallest document asked for is no document
    EXPECT_EQ(RTAdjustBitmap(&front, nullptr, 50, 70, 200, 100), 0);
    EXPECT_EQ(front, before);
    // Only the header changes: the depth is checked before any pixel is read, so the 8-bit rows
    // behind it don't matter.
    static_cast<BITMAPINFOHEADER *>(front)->biBitCount = 4;
    EXPECT_EQ(RTAdjustBitmap(&front, nullptr, 50, 70, 0, 0), GYRO_USE_CALLER_DESKEW);
    EXPECT_EQ(RTAdjustBitmap(nullptr, nullptr, 50, 70, 0, 0), -1);
    GlobalFree(front);
}

// Neighbouring threads cut sheets turned 5 and -8 degrees, so a geometry leaking from one call
// into another would show as a wrong angle.
TEST(Gyrolib, ThreadsDoNotShareState) {
    const SyntheticSheet a = MakeSheet(Cheque(5, 11)), b = MakeSheet(Cheque(-8, 12));
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            const SyntheticSheet &s = t % 2 ? b : a;
            const double want = t % 2 ? -8 : 5;
            for (int i = 0; i < 2; ++i) {
                GyroParams p{};
                BYTE *o = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 0, &p);
                if (!o || std::fabs(p.baseAngle / kDeg - want) > 0.2) ++bad;
                RTFreeBuffer(o);
            }
        });
    // The joins must come before the count is read and before the sheets go out of scope.
    for (auto &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
