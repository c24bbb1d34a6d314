// The locator's whole-degree gradient direction against the arctangent of
// the library, over every pair of Sobel sums an 8-bit image can give.
#include "DvkGradientAngle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

int byArctangent(int gx, int gy)
{
    double a = std::atan2(double(gy), double(gx)) * 180.0 / 3.14159265358979323846;
    // atan2 answers in (-180, 180], so the lower half plane is moved up a full turn: (0, -1) gives
    // -90 and becomes 270.
    if (a < 0)
        a += 360.0;
    // The remainder folds a rounded 360 back to 0: (1020, -1) is about 359.94 degrees and must
    // answer 0.
    return int(std::lround(a) % 360);
}

TEST(GradientAngle, AxesAndDiagonals)
{
    // Some pairs sit close to a half degree: 9/1020 is about 0.51 degrees and rounds to 1, 8/1020
    // about 0.45 and rounds to 0.
    const struct {
        int gx, gy, degrees;
    } cases[] = {{0, 0, 0},      {1, 0, 0},     {0, 1, 90},     {-1, 0, 180},   {0, -1, 270},   {5, 5, 45},
                 {-5, 5, 135},   {-5, -5, 225}, {5, -5, 315},   {1020, -1, 0},  {-1020, -1, 180}, {1020, 1020, 45},
                 {1, 1020, 90},  {1020, 9, 1},  {1020, 8, 0},  {9, 1020, 89},  {8, 1020, 90},   {1020, 1019, 45},
                 {1019, 1020, 45}, {-9, -1020, 269}, {-1020, 9, 179}};
    for (const auto &c : cases)
        EXPECT_EQ(dvkloc::gradientDegrees(c.gx, c.gy), c.degrees) << c.gx << ", " << c.gy;
}

TEST(GradientAngle, EverySobelPairAsTheArctangentRoundsIt)
{
    const int m = dvkloc::kMaxSobelSum;
    int wrong = 0;
    // Mismatches are all counted, but only the first five are printed.
    for (int gy = -m; gy <= m; ++gy)
        for (int gx = -m; gx <= m; ++gx)
            if (dvkloc::gradientDegrees(gx, gy) != byArctangent(gx, gy) && ++wrong <= 5)
                ADD_FAILURE() << gx << ", " << gy << ": " << dvkloc::gradientDegrees(gx, gy) << " against "
                              << byArctangent(gx, gy);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
