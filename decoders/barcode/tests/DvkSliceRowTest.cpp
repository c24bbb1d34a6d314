// Slice rows eight samples at a time against the plain row, on random
// pages, positions and steps; and the plain row's sixteenths on stated
// pixels.
#include "DvkSliceRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using dvkloc::kFixBits;

int64_t fixed(double v) { return int64_t(std::llround(std::ldexp(v, kFixBits))); }

TEST(SliceRow, PlainRowInSixteenths)
{
    // 0 160 / 16 255: half a pixel right is (0 + 160) / 2 = 80 on the upper
    // row; a quarter down from there mixes in the lower row's (16 + 255) / 2.
    const std::vector<uint8_t> page = {0, 160, 16, 255};
    const struct {
        double x, y;
        int top, want;
    } cases[] = {{0, 0, 255, 0},       {0.5, 0, 255, 80},  {0.25, 0, 255, 40},   {0, 0.5, 255, 8},
                 {0.5, 0.25, 255, 94}, {0.5, 0.5, 255, 108}, {0.9375, 0.9375, 255, 234}, {0.5, 0, 64, 64}};
    for (const auto &c : cases) {
        uint8_t out = 0;
        dvkloc::sliceRowPlain(page.data(), 2, c.top, fixed(c.x), fixed(c.y), 0, 0, 1, &out);
        EXPECT_EQ(out, c.want) << c.x << ", " << c.y;
    }
}

#if DVK_SLICE_WIDE
TEST(SliceRow, EightAtATimeAsThePlainRow)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(151215);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int rows = 0;
    for (int round = 0; round < 400; ++round) {
        // Rows exactly as long as the page (no padding past the last pixel)
        // and padded ones.
        const int32_t width = 2 + int32_t(rng() % 300), height = 2 + int32_t(rng() % 200);
        const size_t stride = size_t(width) + (round % 2 ? rng() % 5 : 0);
        std::vector<uint8_t> page(stride * size_t(height));
        for (uint8_t &p : page)
            p = uint8_t(rng());
        const int top = round % 3 ? 255 : int(rng() % 256);
        // A unit step at any angle, the row within the page end to end.
        const double angle = unit(rng) * 2 * 3.14159265358979323846;
        const double sx = std::cos(angle), sy = std::sin(angle);
        const int32_t w = 1 + int32_t(rng() % 120);
        const double x0 = unit(rng) * (width - 1), y0 = unit(rng) * (height - 1);
        const double x1 = x0 + (w - 1) * sx, y1 = y0 + (w - 1) * sy;
        if (std::min(x0, x1) < 0 || std::min(y0, y1) < 0 || std::max(x0, x1) >= width - 1.001 ||
            std::max(y0, y1) >= height - 1.001)
            continue;
        const int64_t fx0 = fixed(x0), fy0 = fixed(y0), stepX = fixed(sx), stepY = fixed(sy);
        std::vector<uint8_t> plain(static_cast<size_t>(w)), wide(static_cast<size_t>(w));
        dvkloc::sliceRowPlain(page.data(), stride, top, fx0, fy0, stepX, stepY, w, plain.data());
        dvkloc::sliceRowWide(page.data(), stride, top, fx0, fy0, stepX, stepY, w, wide.data());
        ASSERT_EQ(wide, plain) << "round " << round << ", " << w << " samples on " << width << " x " << height;
        ++rows;
    }
    EXPECT_GT(rows, 100);
}
#endif

}  // namespace
