// Scan lines laid down the columns of a DIB, whatever the sizes against the
// blocks and strips the move walks in.
#include "DibLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace qx::img;

namespace {

struct Case {
    uint32_t lines, lineBytes;
    bool mirrored;
};

uint8_t Byte(uint32_t line, uint32_t at) { return static_cast<uint8_t>(line * 31u + at * 7u + (line >> 3)); }

}  // namespace

TEST(ColumnsFromLines, EveryLineIsOneColumnAndPaddingStaysUntouched) {
    // The first case has no lines at all: its rows are then five bytes of padding, and none of
    // them may be written.
    const Case cases[] = {{0, 16, false},  {5, 3, false},   {8, 8, true},     {64, 16, false},
                          {65, 9, true},   {71, 23, false}, {130, 17, true},  {200, 40, false},
                          {200, 40, true}, {1, 1, true},    {127, 64, false}, {136, 8, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines of " << c.lineBytes << (c.mirrored ? " mirrored" : ""));
        std::vector<uint8_t> raw(static_cast<size_t>(c.lines) * c.lineBytes);
        for (uint32_t k = 0; k < c.lines; ++k)
            for (uint32_t m = 0; m < c.lineBytes; ++m)
                raw[static_cast<size_t>(k) * c.lineBytes + m] = Byte(k, m);
        // Five spare bytes per row show a write past the last column, and make a mix-up of stride
        // and line count visible.
        const uint32_t stride = c.lines + 5;
        std::vector<uint8_t> px(static_cast<size_t>(stride) * c.lineBytes, 0xA5);
        ColumnsFromLines(raw.data(), c.lines, c.lineBytes, c.mirrored, px.data(), stride);
        for (uint32_t m = 0; m < c.lineBytes; ++m) {
            for (uint32_t x = 0; x < c.lines; ++x) {
                const uint32_t k = c.mirrored ? c.lines - 1 - x : x;
                ASSERT_EQ(px[static_cast<size_t>(m) * stride + x], Byte(k, m)) << "row " << m << " column " << x;
            }
            for (uint32_t x = c.lines; x < stride; ++x)
                ASSERT_EQ(px[static_cast<size_t>(m) * stride + x], 0xA5) << "row " << m << " padding " << x;
        }
    }
}
