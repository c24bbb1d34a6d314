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
// The ratio of the smaller sum to the larger in cells of 2^-kCellBits: a
// cell (under 0.001) is far narrower than the tangents of two half
// degrees are apart (over 0.017), so at most one of them lies in a cell.
constexpr int kCellBits = 10;
static_assert(kCellBits >= 7 && kCellBits <= 16, "one half-degree tangent a cell at most; a table that stays small");

// tan((k + 0.5) degrees), k = 0 .. 44, rounded up in fixed point (then one
// past every ratio up to 1), and for each cell the number of them at or
// below the cell's start.
struct HalfDegreeCells {
    std::array<int64_t, 46> tangent{};
    std::array<uint8_t, (1 << kCellBits) + 1> below{};
    HalfDegreeCells()
    {
        for (int k = 0; k < 46; ++k)
            tangent[size_t(k)] = k < 45 ? int64_t(std::ceil(std::ldexp(std::tan((k + 0.5) * 3.14159265358979323846 / 180.0),
                                                                     kTangentBits)))
                                        : (int64_t(2) << kTangentBits);
        int k = 0;
        for (int cell = 0; cell <= (1 << kCellBits); ++cell) {
            const int64_t start = int64_t(cell) << (kTangentBits - kCellBits);
            while (tangent[size_t(k)] <= start)
                ++k;
            below[size_t(cell)] = uint8_t(k);
        }
    }
};

// round(atan2(gy, gx)) in whole degrees 0 .. 359, halves away from zero.
inline int gradientDegrees(int gx, int gy)
{
    static const HalfDegreeCells table;
    if (gx == 0)
        return gy > 0 ? 90 : gy < 0 ? 270 : 0;
    const int ax = std::abs(gx), ay = std::abs(gy);
    // Below 45 degrees the angle of ay / ax, above it 90 less that of
    // ax / ay: no tangent of a half degree is a ratio of integers, so the
    // rounding of the one is that of the other.
    const bool steep = ay > ax;
    const int64_t small = steep ? ax : ay, large = steep ? ay : ax;
    // The half degrees below atan(small / large): those below its cell's
    // start, and the one in its cell if the ratio reaches it.
    const int first = table.below[size_t((small << kCellBits) / large)];
    const int k = first + int((small << kTangentBits) >= large * table.tangent[size_t(first)]);
    const int lo = steep ? 90 - k : k;
    const int a = gy >= 0 ? (gx >= 0 ? lo : 180 - lo) : (gx >= 0 ? 360 - lo : 180 + lo);
    return a % 360;
}

}  // namespace dvkloc
