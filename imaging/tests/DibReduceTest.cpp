// In-place resolution and depth reductions.
#include "DibReduce.h"
#include "ImagingTestUtil.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace qx::img;
using namespace qx::img::test;

namespace {
using Reduction = int (*)(void *);

// The width is read from the header at the time of the call, so after a reduction the row has the
// reduced length and a comparison with a literal vector also checks the output width.
std::vector<int> Row(const void *image, int32_t y) {
    std::vector<int> r;
    for (int32_t x = 0; x < Header(image).biWidth; ++x) {
        r.push_back(Pixel(image, x, y));
    }
    return r;
}

// An 8-bit image from rows listed in memory order.
Block FromRows(const std::vector<std::vector<int>> &rows, int32_t dpi = 300) {
    // The first row sets the width for the whole image, so the list must not be empty and every
    // row must be at least as long as the first.
    return MakeImage(8, static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), dpi,
                     [&rows](int32_t x, int32_t y) { return rows[y][x]; });
}
}  // namespace

// Sizes round down: thirds of 1000 x 7 give 333 x 2, two thirds give 666 x 4, and 101 x 8 becomes
// 67 x 5. A uniform image must keep its value through each filter, so the weights have to add up
// to the divisor.
TEST(Reduce, OutputSizesHeadersAndUniformImages) {
    struct Case {
        const char *name;
        Reduction fn;
        int32_t bits, w, h, outBits, outW, outH, ppm;
    } cases[] = {
        {"256To16", Reduce256To16Gray, 8, 1000, 7, 4, 1000, 7, 11811},
        {"300to200dpi16Gray", Reduce300to200dpi16Gray, 8, 1000, 7, 4, 666, 4, 7874},
        {"300to100dpi", Reduce300to100dpi, 8, 1000, 7, 8, 333, 2, 3937},
        {"300to100dpi colour", Reduce300to100dpi, 24, 100, 7, 24, 33, 2, 3937},
        {"300to100dpi16Gray", Reduce300to100dpi16Gray, 8, 1000, 7, 4, 333, 2, 3937},
        {"200x300to100dpi", Reduce200x300to100dpi, 8, 1000, 7, 8, 500, 2, 3937},
        {"300to200dpi", Reduce300to200dpi, 8, 1000, 7, 8, 666, 4, 7874},
        {"300to200dpi odd", Reduce300to200dpi, 8, 101, 8, 8, 67, 5, 7874},
        {"300to200dpi colour", Reduce300to200dpi, 24, 101, 8, 24, 67, 5, 7874},
        {"300to200dpiRows", Reduce300to200dpiRows, 8, 1000, 8, 8, 1000, 5, 7874},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int v = 201;
        Block img = Uniform(c.bits, c.w, c.h, 300, v);
        DibHeader(img.get())->biClrUsed = 7;  // stays as it is
        ASSERT_EQ(c.fn(img.get()), 0);
        const BITMAPINFOHEADER &h = Header(img.get());
        EXPECT_EQ(h.biBitCount, c.outBits);
        EXPECT_EQ(h.biWidth, c.outW);
        EXPECT_EQ(h.biHeight, c.outH);
        // The size counts padded rows: 1000 pixels at 4 bits take 500 bytes, so 7 rows give 3500.
        EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(DibStride(c.outBits, c.outW) * c.outH));
        EXPECT_EQ(h.biXPelsPerMeter, c.ppm);
        EXPECT_EQ(h.biYPelsPerMeter, c.ppm);
        EXPECT_EQ(h.biClrUsed, 7u);
        // A 4-bit result holds the upper half of the grey value: 201 >> 4 = 12.
        const int expected = c.outBits == 4 ? v >> 4 : v;
        for (int32_t y = 0; y < c.outH; ++y) {
            for (int32_t x = 0; x < c.outW; ++x) {
                ASSERT_EQ(Pixel(img.get(), x, y), expected) << x << "," << y;
            }
        }
        // Going down to 4 bits must also replace the 256-entry palette by the 16-entry ramp in
        // steps of 17, or the indices would show as nearly black. The entries start right after
        // the 40-byte header.
        if (c.outBits == 4) {
            const auto *pal = reinterpret_cast<const RGBQUAD *>(static_cast<uint8_t *>(img.get()) + 40);
            EXPECT_EQ(pal[15].rgbRed, 255);
            EXPECT_EQ(pal[1].rgbBlue, 17);
        }
    }
}

// 333 output pixels are padded to 336 bytes and 666 to 668. The stride has to follow the new
// width, not the 1000 bytes of the input rows.
TEST(Reduce, StridesOfWideImages) {
    Block img = Uniform(8, 1000, 3, 300, 5);
    ASSERT_EQ(Reduce300to100dpi(img.get()), 0);
    EXPECT_EQ(DibViewOf(img.get()).stride, 336);
    // The first reduction overwrote the image in place, so the second one needs a fresh input.
    img = Uniform(8, 1000, 3, 300, 5);
    ASSERT_EQ(Reduce300to200dpi(img.get()), 0);
    EXPECT_EQ(DibViewOf(img.get()).stride, 668);
}

TEST(Reduce, To16GreyKeepsUpperBits) {
    Block img = FromRows({{0, 15, 16, 31, 240, 255}});
    ASSERT_EQ(Reduce256To16Gray(img.get()), 0);
    // The low four bits are cut off, not rounded: 15 and 31 would give 1 and 2 with rounding but
    // must give 0 and 1.
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{0, 0, 1, 1, 15, 15}));
}

TEST(Reduce, BlockMeansHandWorked) {
    // v = x + 10 y: the 3 x 3 block at 0 sums 99 (mean 11), the next 126 (14).
    const auto grid = [](int32_t w, int32_t h) {
        std::vector<std::vector<int>> rows(h, std::vector<int>(w));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) rows[y][x] = x + 10 * y;
        return rows;
    };
    // Seven columns and four rows hold two whole 3 x 3 blocks. Column 6 and row 3 complete no
    // block and are dropped, so they must not affect the means.
    Block img = FromRows(grid(7, 4));
    ASSERT_EQ(Reduce300to100dpi(img.get()), 0);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{11, 14}));

    img = FromRows(grid(7, 4));
    ASSERT_EQ(Reduce300to100dpi16Gray(img.get()), 0);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{0, 0}));  // 11 >> 4, 14 >> 4

    // 2 x 3 blocks: (0 + 1 + 10 + 11 + 20 + 21) / 6 = 10, then 12, 14.
    img = FromRows(grid(7, 4));
    // The sums are 63, 75 and 87. Divided by 6 they are 10.5, 12.5 and 14.5, and the fraction is
    // cut off. Column 6 has no partner and is dropped.
    ASSERT_EQ(Reduce200x300to100dpi(img.get()), 0);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{10, 12, 14}));

    Block colour = MakeImage(24, 3, 3, 300, [](int32_t x, int32_t y) { return 10 * x + y; });
    ASSERT_EQ(Reduce300to100dpi(colour.get()), 0);
    const uint8_t *px = static_cast<uint8_t *>(colour.get()) + 40;
    // The single output pixel fills three bytes in the order blue, green, red. The fourth pads the
    // row to a multiple of 4 and must be zero, although input pixel data stood there before.
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{11, 12, 13, 0}));
}

TEST(Reduce, ThreeToTwoHandWorked) {
    // a b c / d e f / g h i with a, b, c the lower row:
    // (36 + 36 + 36 + 36) / 2.25 = 64, (0 + 36 + 0 + 36) / 2.25 = 32,
    // (0 + 36 + 0 + 36) / 2.25 = 32, (9 + 0 + 0 + 36) / 2.25 = 20.
    const std::vector<std::vector<int>> block = {{36, 72, 0}, {72, 144, 0}, {0, 0, 9}};
    Block img = FromRows(block);
    ASSERT_EQ(Reduce300to200dpi(img.get()), 0);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{64, 32}));
    EXPECT_EQ(Row(img.get(), 1), (std::vector<int>{32, 20}));

    img = FromRows(block);
    // The same means as above, reduced to their upper four bits: 64, 32, 32 and 20 become 4, 2, 2
    // and 1.
    ASSERT_EQ(Reduce300to200dpi16Gray(img.get()), 0);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{4, 2}));
    EXPECT_EQ(Row(img.get(), 1), (std::vector<int>{2, 1}));

    // Width 5: the second block lacks its third column (c = b):
    // (90 + 0 + 45 + 0) / 2.25 = 60.  Height 5: the last output row comes
    // from rows 3 and 4 with the missing third row taken as the second.
    img = FromRows({{0, 0, 0, 90, 0}, {0, 0, 0, 90, 0}, {0, 0, 0, 90, 0}, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}});
    ASSERT_EQ(Reduce300to200dpi(img.get()), 0);
    // 2 * 5 / 3 = 3 in both directions: the whole triple gives two pixels and the remaining two
    // inputs give one more.
    ASSERT_EQ(Header(img.get()).biWidth, 3);
    ASSERT_EQ(Header(img.get()).biHeight, 3);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{0, 0, 60}));
    // A uniform area keeps its value: (9 + 4.5 + 4.5 + 2.25) / 2.25 = 9.
    EXPECT_EQ(Row(img.get(), 2), (std::vector<int>{9, 9, 9}));
}

TEST(Reduce, RowsHandWorked) {
    // (30 + 60 / 2) / 1.5 = 40, (90 + 60 / 2) / 1.5 = 80; a last partial
    // triple of two rows gives one row from r0 and r1.
    Block img = FromRows({{30, 30}, {60, 60}, {90, 90}, {60, 60}, {30, 30}});
    ASSERT_EQ(Reduce300to200dpiRows(img.get()), 0);
    // Only the height shrinks here, 2 * 5 / 3 = 3; each row keeps its two pixels.
    ASSERT_EQ(Header(img.get()).biHeight, 3);
    EXPECT_EQ(Row(img.get(), 0), (std::vector<int>{40, 40}));
    EXPECT_EQ(Row(img.get(), 1), (std::vector<int>{80, 80}));
    EXPECT_EQ(Row(img.get(), 2), (std::vector<int>{50, 50}));  // (60 + 30 / 2) / 1.5
}

// A refused depth returns -98 and a null image -34. The 4-bit image is refused by every reduction,
// while 24 bits are tried below just on two that take grey input alone.
TEST(Reduce, WrongDepthLeavesTheImage) {
    for (Reduction fn : {Reduce256To16Gray, Reduce300to200dpi16Gray, Reduce300to100dpi, Reduce300to100dpi16Gray,
                         Reduce200x300to100dpi, Reduce300to200dpi, Reduce300to200dpiRows}) {
        Block img = Uniform(4, 9, 9, 300, 3);
        const BITMAPINFOHEADER before = Header(img.get());
        EXPECT_EQ(fn(img.get()), -98);
        // This compares the 40 header bytes, so a function that changed the size or depth before
        // checking the input would fail here.
        EXPECT_EQ(std::memcmp(&before, img.get(), sizeof before), 0);
        EXPECT_EQ(fn(nullptr), -34);
    }
    Block colour = Uniform(24, 9, 9, 300, 3);
    EXPECT_EQ(Reduce300to200dpiRows(colour.get()), -98);
    EXPECT_EQ(Reduce256To16Gray(colour.get()), -98);
}

namespace {
// The 3 -> 2 filter as first written: per pixel, in floating point, a column
// or row past the input repeating the last one.
int ReferenceWeighted(int corner, int edge1, int edge2, int centre) {
    // The corner counts whole, its two neighbours half and the centre a quarter, as the area of
    // one output pixel, 1.5 inputs wide and high, covers them. Together that is 2.25, the divisor
    // below.
    const float sum = static_cast<float>(corner) + static_cast<float>(edge1) * 0.5f +
                      static_cast<float>(edge2) * 0.5f + static_cast<float>(centre) * 0.25f;
    return static_cast<int>(static_cast<double>(sum) / 2.25);
}

int Reference3to2(const std::vector<std::vector<int>> &in, int32_t ox, int32_t oy) {
    const int32_t h = static_cast<int32_t>(in.size()), w = static_cast<int32_t>(in[0].size());
    // Clamping keeps the nine reads below inside the image. With width 5, output column 2 starts
    // at input column 3 and also reads column 5, which yields column 4 again.
    const auto at = [&](int32_t x, int32_t y) { return in[std::min(y, h - 1)][std::min(x, w - 1)]; };
    // Two output pixels share one triple of inputs: columns 2 and 3 both start at input 3, rows
    // likewise.
    const int32_t x0 = 3 * (ox / 2), y0 = 3 * (oy / 2);
    const int a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0 + 2, y0);
    const int d = at(x0, y0 + 1), e = at(x0 + 1, y0 + 1), f = at(x0 + 2, y0 + 1);
    const int g = at(x0, y0 + 2), hh = at(x0 + 1, y0 + 2), i = at(x0 + 2, y0 + 2);
    // Even output rows take their corner from the first input row of the triple and odd ones from
    // the third. Columns work the same way, and the centre e contributes to all four results.
    if (oy % 2 == 0) {
        return ox % 2 == 1 ? ReferenceWeighted(c, b, f, e) : ReferenceWeighted(a, b, d, e);
    }
    return ox % 2 == 1 ? ReferenceWeighted(i, f, hh, e) : ReferenceWeighted(g, d, hh, e);
}

// The same size and seed give the same image, so a failure can be repeated. The seed wraps modulo
// 2^32 and each value is its top byte, 0 to 255.
std::vector<std::vector<int>> Noise(int32_t w, int32_t h, uint32_t seed) {
    std::vector<std::vector<int>> rows(h, std::vector<int>(w));
    for (auto &row : rows)
        for (int &v : row) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int>(seed >> 24);
        }
    return rows;
}
}  // namespace

// Odd widths, heights not a multiple of 3, one-pixel images and widths
// around the filter's column chunks, all depths, against the per-pixel form;
// row padding comes out zero.
TEST(Reduce, ThreeToTwoMatchesPerPixelForm) {
    // A width or height of 1 gives 2 * 1 / 3 = 0 output pixels. The reduction must still succeed
    // and set the header, and the pixel loops then have nothing to compare.
    for (int32_t w : {1, 2, 3, 4, 5, 7, 8, 383, 384, 385, 386, 387, 770}) {
        for (int32_t h : {1, 2, 3, 4, 5, 7}) {
            for (int32_t bits : {8, 4, 24}) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " to " << bits << " bits");
                const auto rows = Noise(w, h, static_cast<uint32_t>(w * 31 + h * 7 + bits));
                Block img = bits == 24 ? MakeImage(24, w, h, 300, [&rows](int32_t x, int32_t y) { return rows[y][x]; })
                                       : FromRows(rows);
                ASSERT_EQ((bits == 4 ? Reduce300to200dpi16Gray : Reduce300to200dpi)(img.get()), 0);
                const DibView v = DibViewOf(img.get());
                ASSERT_EQ(v.width, 2 * w / 3);
                ASSERT_EQ(v.height, 2 * h / 3);
                // 24 bits: green and red are blue + 1, + 2 (mod 256)
                std::vector<std::vector<std::vector<int>>> planes(bits == 24 ? 3 : 1, rows);
                // All planes start as copies of the blue values, then get their channel number
                // added. A blue of 255 makes green 0 and red 1, so channels mixed up in the filter
                // show.
                for (int ch = 0; ch < static_cast<int>(planes.size()); ++ch)
                    for (auto &r : planes[ch])
                        for (int &p : r) p = (p + ch) & 0xFF;
                for (int32_t y = 0; y < v.height; ++y) {
                    for (int32_t x = 0; x < v.width; ++x) {
                        for (int ch = 0; ch < static_cast<int>(planes.size()); ++ch) {
                            const int expected = Reference3to2(planes[ch], x, y);
                            // Colour is read from the row bytes, since all three channels are
                            // wanted: pixel x starts at byte 3 * x, blue first.
                            const int got = bits == 24 ? v.row(y)[3 * x + ch] : Pixel(img.get(), x, y);
                            // The shift comes after the weighting. Cutting the inputs to 4 bits
                            // first would lose fractions that can add up to a whole step.
                            ASSERT_EQ(got, bits == 4 ? expected >> 4 : expected) << x << "," << y << " ch " << ch;
                        }
                    }
                    // The first byte after the pixels is rounded up: 3 pixels at 4 bits use 2
                    // bytes, so bytes 2 and 3 of the 4-byte row are checked.
                    for (int32_t i = (v.width * bits + 7) / 8; i < v.stride; ++i) {
                        ASSERT_EQ(v.row(y)[i], 0) << "padding of row " << y;
                    }
                }
            }
        }
    }
}

// The block means and the row filter against their per-pixel forms on odd
// sizes, one-pixel images and heights not a multiple of 3.
TEST(Reduce, MeansAndRowsMatchPerPixelForms) {
    struct Case {
        const char *name;
        Reduction fn;
        // A blockH of 0 marks the row filter, which has no block mean; the expected height and
        // values are then worked out by its own rule and blockW goes unused.
        int32_t bits, blockW, blockH, outBits;
    } cases[] = {
        {"300to100dpi", Reduce300to100dpi, 8, 3, 3, 8},
        {"300to100dpi colour", Reduce300to100dpi, 24, 3, 3, 24},
        {"300to100dpi16Gray", Reduce300to100dpi16Gray, 8, 3, 3, 4},
        {"200x300to100dpi", Reduce200x300to100dpi, 8, 2, 3, 8},
        {"300to200dpiRows", Reduce300to200dpiRows, 8, 1, 0, 8},
    };
    for (const Case &c : cases) {
        for (int32_t w : {1, 2, 3, 4, 5, 7, 8, 101}) {
            for (int32_t h : {1, 2, 3, 4, 5, 7}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
                const auto rows = Noise(w, h, static_cast<uint32_t>(w * 131 + h * 17 + c.bits));
                const auto value = [&rows](int32_t x, int32_t y) { return rows[y][x]; };
                Block img = c.bits == 24 ? MakeImage(24, w, h, 300, value) : FromRows(rows);
                ASSERT_EQ(c.fn(img.get()), 0);
                const DibView v = DibViewOf(img.get());
                // Means keep whole blocks, so 5 rows give 1, while the row filter turns 5 rows
                // into 3.
                ASSERT_EQ(v.height, c.blockH == 0 ? 2 * h / 3 : h / c.blockH);
                for (int32_t y = 0; y < v.height; ++y) {
                    for (int32_t x = 0; x < v.width; ++x) {
                        for (int ch = 0; ch < (c.bits == 24 ? 3 : 1); ++ch) {
                            int expected;
                            if (c.blockH == 0) {
                                // Two output rows share three input rows: the even one leans on
                                // the first, the odd one on the third, and both add half of the
                                // middle one.
                                const int32_t r0 = 3 * (y / 2);
                                const int outer = rows[y % 2 == 0 ? r0 : std::min(r0 + 2, h - 1)][x];
                                const int middle = rows[std::min(r0 + 1, h - 1)][x];
                                expected = static_cast<int>(
                                    (static_cast<float>(outer) + static_cast<float>(middle) / 2.0f) / 1.5f);
                            } else {
                                int sum = 0;
                                // The channel number is added and wrapped per pixel before
                                // summing. Adding it to the finished mean would go wrong wherever
                                // a channel passes 255.
                                for (int32_t dy = 0; dy < c.blockH; ++dy)
                                    for (int32_t dx = 0; dx < c.blockW; ++dx)
                                        sum += (rows[y * c.blockH + dy][x * c.blockW + dx] + ch) & 0xFF;
                                expected = sum / (c.blockW * c.blockH);
                            }
                            const int got = c.bits == 24 ? v.row(y)[3 * x + ch] : Pixel(img.get(), x, y);
                            ASSERT_EQ(got, c.outBits == 4 ? expected >> 4 : expected) << x << "," << y;
                        }
                    }
                    for (int32_t i = (v.width * c.outBits + 7) / 8; i < v.stride; ++i) {
                        ASSERT_EQ(v.row(y)[i], 0) << "padding of row " << y;
                    }
                }
            }
        }
    }
}
