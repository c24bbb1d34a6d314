// Whole degrees of a Sobel gradient's direction without a floating-point
// arctangent: the bridging of edge gaps asks for it at every pixel beside
// a gap, where the library's atan2 cost more than the rest of the test.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace dvkloc {

// Sobel sums of 8-bit pixels lie within +-4 x 255; the tangents below are
// exact enough for every pair of them (checked against atan2 over all).
constexpr int kMaxSobelSum = 4 * 255;
constexpr int kTangentBits = 32;

// round(atan2(gy, gx)) in whole degrees 0 .. 359, halves away from zero.
inline int gradientDegrees(int gx, int gy)
{
    // tan((k + 0.5) degrees), k = 0 .. 89, rounded up in fixed point; then
    // entries past any |gy| / |gx| so that the search below has no bounds.
    static const std::array<int64_t, 128> halfDegrees = [] {
        std::array<int64_t, 128> t{};
        for (int k = 0; k < 128; ++k)
            t[size_t(k)] = k < 90 ? int64_t(std::ceil(std::ldexp(std::tan((k + 0.5) * 3.14159265358979323846 / 180.0),
                                                                 kTangentBits)))
                                  : int64_t(kMaxSobelSum + 1) << kTangentBits;
        return t;
    }();
    if (gx == 0)
        return gy > 0 ? 90 : gy < 0 ? 270 : 0;
    const int64_t ax = std::abs(gx), ay = int64_t(std::abs(gy)) << kTangentBits;
    // The half degrees below atan(|gy| / |gx|), its rounded value in the
    // first quadrant, by halving steps without a branch to mispredict.
    int lo = 0;
    for (int step = 64; step > 0; step >>= 1)
        lo += step & -int(ay >= ax * halfDegrees[size_t(lo + step - 1)]);
    const int a = gy >= 0 ? (gx >= 0 ? lo : 180 - lo) : (gx >= 0 ? 360 - lo : 180 + lo);
    return a % 360;
}

}  // namespace dvkloc
