// The upright cut against the plain double-precision bilinear cut it
// replaced (kept here as the reference): within one grey level everywhere,
// for grey and colour planes, odd sizes, several turns, cuts that run off
// the source; and the same bytes with and without the vector unit.
#include "GyroAlign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// ---- the reference: the cut as it was first written --------------------------------------

double RefBilinear(const uint8_t *src, int w, int h, int stride, int step, int channel, double x, double y) {
    if (x < 0 || y < 0 || x > w - 1 || y > h - 1) {
        if (x < -0.5 || y < -0.5 || x > w - 0.5 || y > h - 0.5) return 0;
        x = std::clamp(x, 0.0, static_cast<double>(w - 1));
        y = std::clamp(y, 0.0, static_cast<double>(h - 1));
    }
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    auto px = [&](int xx, int yy) {
        return static_cast<double>(src[static_cast<size_t>(yy) * stride + static_cast<size_t>(xx) * step + channel]);
    };
    return (px(x0, y0) * (1 - fx) + px(x1, y0) * fx) * (1 - fy) + (px(x0, y1) * (1 - fx) + px(x1, y1) * fx) * fy;
}

void RefCut(const uint8_t *src, int srcWidth, int srcHeight, int srcStride, int pixelStep, int channel,
            const gyro::SheetGeometry &g, uint8_t *dst, int dstStride, int dstPixelStep) {
    const int W = gyro::CutWidth(g), H = gyro::CutHeight(g);
    const double c = std::cos(g.angle), s = std::sin(g.angle);
    for (int j = 0; j < H; ++j) {
        uint8_t *row = dst + static_cast<size_t>(j) * dstStride;
        const double vj = j + 0.5;
        for (int i = 0; i < W; ++i) {
            const double ui = i + 0.5;
            const double x = g.originX + ui * c - vj * s, y = g.originY + ui * s + vj * c;
            const double val = RefBilinear(src, srcWidth, srcHeight, srcStride, pixelStep, channel, x - 0.5, y - 0.5);
            row[static_cast<size_t>(i) * dstPixelStep] = static_cast<uint8_t>(std::clamp(std::lround(val), 0L, 255L));
        }
    }
}

// ---- sources -------------------------------------------------------------------------------

struct Image {
    int width, height, bits, stride;
    std::vector<uint8_t> bytes;
};

// Noise over a bright sheet with sharp dark marks on a dark track: every
// sample mixes pixels that differ a lot.
Image MakeSource(int width, int height, int bits, uint32_t seed) {
    Image img{width, height, bits, ((width * bits + 31) / 32) * 4, {}};
    img.bytes.assign(static_cast<size_t>(img.stride) * height, 0);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    const int bpp = bits / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bpp; ++c) {
                const bool sheet = x > width / 8 && x < width - width / 7 && y > height / 6 && y < height - height / 9;
                const bool mark = sheet && ((x / 5 + y / 3) % 7 == 0);
                const int base = !sheet ? 15 : mark ? 30 : 200 + 10 * c;
                img.bytes[static_cast<size_t>(y) * img.stride + static_cast<size_t>(x) * bpp + c] =
                    static_cast<uint8_t>(std::clamp(base + noise(rng), 0, 255));
            }
    return img;
}

struct Cut {
    std::vector<uint8_t> bytes;
    int stride;
};

Cut RunCut(const Image &img, const gyro::SheetGeometry &g, bool reference) {
    const int bpp = img.bits / 8;
    const int W = gyro::CutWidth(g), H = gyro::CutHeight(g);
    Cut out{{}, ((W * img.bits + 31) / 32) * 4};
    out.bytes.assign(static_cast<size_t>(out.stride) * H, 0xA5);
    for (int c = 0; c < bpp; ++c) {
        if (reference)
            RefCut(img.bytes.data(), img.width, img.height, img.stride, bpp, c, g, out.bytes.data() + c, out.stride, bpp);
        else
            gyro::CutUpright(img.bytes.data(), img.width, img.height, img.stride, bpp, c, g, out.bytes.data() + c,
                             out.stride, bpp);
    }
    return out;
}

struct Case {
    int width, height;        // source
    double angleDegrees;
    double originX, originY;  // lower-left corner of the cut
    double cutW, cutH;
};

// Sizes that are no multiple of 4 or 16; turns either way, gentle ones
// (one source row crossed per 16 samples) and steep ones; cuts that start
// or end beyond the source.
const Case kCases[] = {
    {257, 131, 0.0, 3, 2, 231.2, 101.7},
    {257, 131, 0.0, 3.25, 2.5, 240, 120},
    {301, 177, 0.7, 12.3, 9.1, 271, 151},
    {301, 177, -1.3, 14.8, 20.6, 265.4, 140.2},
    {1023, 513, 2.9, 40.2, 17.7, 951, 430},
    {1023, 513, -3.7, 33.3, 80.1, 955, 401},
    {517, 263, 5.5, 20.5, 11.25, 470, 200},
    {517, 263, -9.0, 10.1, 70.9, 480, 190},
    {199, 101, 31.0, 60.0, -20.0, 150, 90},
    {199, 101, 1.1, -6.4, -3.3, 215, 112},      // larger than the source: runs off every side
    {640, 97, 178.6, 630.0, 90.0, 600, 80},     // turned half round: rows walk backwards
};

gyro::SheetGeometry GeometryOf(const Case &k) {
    gyro::SheetGeometry g;
    g.angle = k.angleDegrees * kDeg;
    g.originX = k.originX;
    g.originY = k.originY;
    g.width = k.cutW;
    g.height = k.cutH;
    return g;
}

class CutAgainstReference : public ::testing::TestWithParam<int> {};

TEST_P(CutAgainstReference, WithinOneGreyLevel) {
    const int bits = GetParam();
    int seed = 1;
    for (const Case &k : kCases) {
        const Image img = MakeSource(k.width, k.height, bits, static_cast<uint32_t>(seed++));
        const gyro::SheetGeometry g = GeometryOf(k);
        const Cut ref = RunCut(img, g, true);
        const Cut fast = RunCut(img, g, false);
        ASSERT_EQ(ref.bytes.size(), fast.bytes.size());
        int worst = 0;
        size_t differ = 0;
        for (size_t i = 0; i < ref.bytes.size(); ++i) {
            const int d = std::abs(int(ref.bytes[i]) - int(fast.bytes[i]));
            worst = std::max(worst, d);
            differ += d != 0;
        }
        EXPECT_LE(worst, 1) << k.angleDegrees << " degrees, " << k.width << "x" << k.height << ", " << bits << " bits";
        // off by one only where the exact value sits next to a half level
        EXPECT_LT(differ, ref.bytes.size() / 50) << k.angleDegrees << " degrees";
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CutAgainstReference, ::testing::Values(8, 24));

// Each vector width the CPU has (the others fall back to a narrower one).
TEST(Cut, VectorUnitChangesNoByte) {
    for (const Case &k : kCases) {
        const Image img = MakeSource(k.width, k.height, 8, 77);
        const gyro::SheetGeometry g = GeometryOf(k);
        gyro::SetCutVector(gyro::CutVector::None);
        const Cut plain = RunCut(img, g, false);
        for (gyro::CutVector v : {gyro::CutVector::Avx2, gyro::CutVector::Avx512}) {
            gyro::SetCutVector(v);
            EXPECT_EQ(plain.bytes, RunCut(img, g, false).bytes) << k.angleDegrees << " degrees, " << int(v);
        }
    }
    gyro::SetCutVector(gyro::CutVector::Avx512);
}

// A record from elsewhere may hold any floats: a cut far away or not a
// number gives black, never a crash (the sanitizers watch the arithmetic).
TEST(Cut, AbsurdGeometryGivesBlack) {
    const Image img = MakeSource(40, 20, 8, 9);
    const double nan = std::nan("");
    const double cases[][3] = {{1e30, 3, 0.1}, {5, -1e18, 0.02}, {nan, 2, 0}, {3, 2, nan}};
    for (const auto &k : cases) {
        gyro::SheetGeometry g;
        g.originX = k[0];
        g.originY = k[1];
        g.angle = k[2];
        g.width = 33;
        g.height = 9;
        const Cut out = RunCut(img, g, false);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 33; ++x) ASSERT_EQ(out.bytes[static_cast<size_t>(y) * out.stride + x], 0) << k[0];
    }
}

// Unturned, from a whole-pixel corner: every byte is a source byte.
TEST(Cut, UnturnedWholePixelCutCopiesTheSource) {
    const Image img = MakeSource(45, 23, 8, 5);
    gyro::SheetGeometry g;
    g.originX = 3;
    g.originY = 2;
    g.width = 37;
    g.height = 19;
    const Cut out = RunCut(img, g, false);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(out.bytes[static_cast<size_t>(y) * out.stride + x],
                      img.bytes[static_cast<size_t>(y + 2) * img.stride + x + 3])
                << x << "," << y;
}

// Half a pixel right and up: each byte is the rounded mean of four.
TEST(Cut, HalfPixelShiftAveragesFour) {
    const uint8_t src[4 * 3] = {
        0, 10, 200, 0,
        30, 41, 255, 0,
        0, 0, 0, 0,
    };
    gyro::SheetGeometry g;
    g.originX = 0.5;
    g.originY = 0.5;
    g.width = 2;
    g.height = 1;
    uint8_t out[4] = {};
    gyro::CutUpright(src, 3, 3, 4, 1, 0, g, out, 4, 1);
    EXPECT_EQ(out[0], 20);   // (0 + 10 + 30 + 41) / 4 = 20.25
    EXPECT_EQ(out[1], 127);  // (10 + 200 + 41 + 255) / 4 = 126.5, rounded up
}

}  // namespace
