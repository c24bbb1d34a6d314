// Scan lines laid down DIB columns: every byte where its line and place
// say, whatever mix of whole blocks and leftovers the sizes give, and no
// byte written beside the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DibLines.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

struct LinesCase {
    uint32_t lines;
    uint32_t lineBytes;
    bool mirrored;
    bool mapped;  // rows in the order of a head that reads a line in three passes
};

// Byte m of a line in three passes, as such a head sends it: row
// (m % 3) * (lineBytes / 3) + m / 3.
std::vector<uint32_t> ThreePassRows(uint32_t lineBytes) {
    std::vector<uint32_t> rows(lineBytes);
    for (uint32_t m = 0; m < lineBytes; ++m)
        rows[m] = (m % 3) * (lineBytes / 3) + m / 3;
    return rows;
}

class ColumnsFromLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ColumnsFromLinesTest, EveryByteGoesToItsLinesColumnAndItsRow) {
    const LinesCase c = GetParam();
    std::vector<uint8_t> raw(static_cast<size_t>(c.lines) * c.lineBytes);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 131 + i / 251);
    const uint32_t stride = (c.lines + 3 + 8) & ~3u;  // padding beyond the columns, to see it untouched
    std::vector<uint8_t> px(static_cast<size_t>(stride) * c.lineBytes, kUntouched);
    const std::vector<uint32_t> rows = ThreePassRows(c.lineBytes);
    qx::img::ColumnsFromLines(raw.data(), c.lines, c.lineBytes, c.mirrored, px.data(), stride,
                              c.mapped ? rows.data() : nullptr);
    std::vector<uint8_t> expected(px.size(), kUntouched);
    for (uint32_t k = 0; k < c.lines; ++k)
        for (uint32_t m = 0; m < c.lineBytes; ++m) {
            const uint32_t row = c.mapped ? rows[m] : m;
            const uint32_t column = c.mirrored ? c.lines - 1 - k : k;
            expected[static_cast<size_t>(row) * stride + column] = raw[static_cast<size_t>(k) * c.lineBytes + m];
        }
    ASSERT_EQ(px.size(), expected.size());
    for (size_t i = 0; i < px.size(); ++i)
        ASSERT_EQ(px[i], expected[i]) << "row " << i / stride << " column " << i % stride;
}

// Sizes on and off the 16- and 8-byte blocks, both ways: a document's
// worth (848 and 864 bytes a line), leftovers of lines and of rows alone
// and together, and sizes below one block.
INSTANTIATE_TEST_SUITE_P(Sizes, ColumnsFromLinesTest,
                         ::testing::Values(LinesCase{1200, 864, true, false}, LinesCase{1200, 864, false, false},
                                           LinesCase{1213, 848, true, false}, LinesCase{37, 45, false, false},
                                           LinesCase{37, 45, true, false}, LinesCase{24, 24, true, false},
                                           LinesCase{16, 16, false, false}, LinesCase{7, 5, true, false},
                                           LinesCase{1, 1, false, false}, LinesCase{233, 864, true, true},
                                           LinesCase{40, 48, false, true}, LinesCase{19, 33, true, true}));

} // namespace
