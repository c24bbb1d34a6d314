// Closed dark runs of a row found a word at a time against a walk over the
// pixels; and a stated row.
#include "DvkDarkRuns.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

using Runs = std::vector<std::pair<int32_t, int32_t>>;

Runs byWords(const std::vector<uint8_t> &row, uint8_t t)
{
    std::vector<uint64_t> light;
    dvkloc::lightBits(row.data(), int32_t(row.size()), t, light);
    Runs out;
    dvkloc::forEachClosedDarkRun(light, int32_t(row.size()), [&](int32_t s, int32_t e) { out.emplace_back(s, e); });
    return out;
}

// Pixel by pixel: a dark run counts when a light pixel comes before and after it.
Runs byPixels(const std::vector<uint8_t> &row, uint8_t t)
{
    Runs out;
    bool seenLight = false;
    int32_t start = -1;
    for (int32_t x = 0; x < int32_t(row.size()); ++x) {
        const bool light = row[size_t(x)] >= t;
        if (light) {
            if (start >= 0)
                out.emplace_back(start, x);
            start = -1;
            seenLight = true;
        } else if (seenLight && start < 0) {
            start = x;
        }
    }
    return out;
}

TEST(DarkRuns, StatedRow)
{
    // dark (< 100) at 0, 3-4, 7 and 9; light elsewhere
    const std::vector<uint8_t> row = {10, 200, 100, 50, 99, 255, 101, 0, 150, 20};
    EXPECT_EQ(byWords(row, 100), (Runs{{3, 5}, {7, 8}}));  // 0 has no light before it, 9 none after
    EXPECT_EQ(byWords(row, 1), (Runs{{7, 8}}));
    EXPECT_EQ(byWords(row, 255), Runs{});  // only 255 is light: nothing light after 6 .. 9
}

TEST(DarkRuns, RandomRowsAsPixelByPixel)
{
    std::mt19937 rng(1215);
    for (const int32_t w : {1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 300, 1201})
        for (int round = 0; round < 30; ++round) {
            std::vector<uint8_t> row(static_cast<size_t>(w));
            // Long runs of like pixels, as print and paper give, or noise.
            const int stretch = 1 + int(rng() % 40);
            uint8_t level = uint8_t(rng());
            for (int32_t x = 0; x < w; ++x) {
                if (round % 3 == 0 || rng() % unsigned(stretch) == 0)
                    level = uint8_t(rng());
                row[size_t(x)] = level;
            }
            const uint8_t t = round % 5 == 0 ? uint8_t(1 + round % 2 * 254) : uint8_t(1 + rng() % 255);
            ASSERT_EQ(byWords(row, t), byPixels(row, t)) << "width " << w << " round " << round;
        }
}

}  // namespace
