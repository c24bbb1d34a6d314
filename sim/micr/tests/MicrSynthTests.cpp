/*
 * Tests the synthesis of E13B and CMC7 code lines at three levels: the shape of single glyphs, the
 * byte samples a reading head would give, and the ink drawn into a grey image. The glyph tables
 * are checked for their geometry first and then serve as the measure for the rest, as when the ink
 * in a drawn image is compared with the number of marked mask cells. The signal tests rest on one
 * rule: a sample byte is never 0, because 0 marks an unused slot in the stream words. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "MicrSynth.h"

using namespace qxmicr;

namespace {

// Takes each word low byte first and drops the zero bytes, so the words 0x8180 and 0x0082 become
// 80 81 82. This loses no sample as long as the synthesis never emits 0, which the tests below
// check.
std::vector<uint8_t> Compact(const std::vector<uint16_t> &words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        for (uint8_t b : {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)})
            if (b != 0) out.push_back(b);
    }
    return out;
}

}  // namespace

TEST(MicrSynth, CharacterSetsAndSpelling) {
    EXPECT_EQ(ValidCharacters(MicrFont::E13B), "0123456789:;<-");
    EXPECT_EQ(ValidCharacters(MicrFont::CMC7), "0123456789ABCDE");
    // Spaces are accepted between characters although ValidCharacters does not list them.
    EXPECT_TRUE(IsValidCodeline(MicrFont::E13B, ":123456789: 0012<  ;0000001000;"));
    EXPECT_FALSE(IsValidCodeline(MicrFont::E13B, "12A"));
    EXPECT_TRUE(IsValidCodeline(MicrFont::CMC7, "A0123456789B C"));
    EXPECT_FALSE(IsValidCodeline(MicrFont::CMC7, "12:"));
    // The explicit length of 2 keeps the NUL inside the view; built from the bare literal, the
    // view would end after the 1 and be valid.
    EXPECT_FALSE(IsValidCodeline(MicrFont::CMC7, std::string_view("1\0", 2)));
    // Eight characters at a pitch of 0.125 inch give exactly 1 inch.
    EXPECT_DOUBLE_EQ(CodelineWidthInch("12345678"), 1.0);
}

TEST(MicrSynth, E13BGlyphsSitOnTheirGrid) {
    for (char c : ValidCharacters(MicrFont::E13B)) {
        SCOPED_TRACE(c);
        std::vector<std::string> mask = GlyphMask(MicrFont::E13B, c);
        ASSERT_EQ(mask.size(), static_cast<size_t>(kE13BRows));
        std::vector<InkColumn> cols = GlyphColumns(MicrFont::E13B, c);
        ASSERT_GE(cols.size(), 4u);
        for (const std::string &row : mask) EXPECT_EQ(row.size(), cols.size());
        // Ink in the first and last column means that the column list has no blank margin, so its
        // ends are the true edges of the glyph.
        EXPECT_GT(cols.front().rows, 0);
        EXPECT_GT(cols.back().rows, 0);
        for (const InkColumn &col : cols) EXPECT_NEAR(col.x1 - col.x0, kE13BGridInch, 1e-12);
        // The glyph stays inside its pitch cell.
        EXPECT_GE(cols.front().x0, 0.0);
        EXPECT_LE(cols.back().x1, kCharPitchInch);
    }
    // A character outside the font and a space both give an empty list, so a caller can't tell
    // them apart here.
    EXPECT_TRUE(GlyphColumns(MicrFont::E13B, 'A').empty());
    EXPECT_TRUE(GlyphColumns(MicrFont::E13B, ' ').empty());
}

// What the E13B head sees of two different glyphs never looks alike,
// whatever the shift and the speed: the decoder's margin rests on it.
TEST(MicrSynth, E13BWaveformsStayApart) {
    std::string_view chars = ValidCharacters(MicrFont::E13B);
    const size_t len = 125;
    for (char a : chars) {
        std::vector<double> wa = GlyphWaveform(MicrFont::E13B, MicrFont::E13B, a, kSamplesPerInch, 0.0, len);
        for (char b : chars) {
            if (a == b) continue;
            double worst = 0;
            for (double speed : {0.94, 1.0, 1.06}) {
                // The second glyph is sampled 70 points longer than the first: the last shift, 70,
                // with the last n, 124, reads index 194 of 195.
                std::vector<double> wb =
                    GlyphWaveform(MicrFont::E13B, MicrFont::E13B, b, kSamplesPerInch * speed, -0.035, len + 70);
                for (size_t shift = 0; shift <= 70; ++shift) {
                    double ab = 0, aa = 0, bb = 0;
                    for (size_t n = 0; n < len; ++n) {
                        // These sums give the normalised correlation, ab / sqrt(aa * bb). It is 1
                        // for equal shapes whatever their amplitude, so strong or weak ink does
                        // not change the result.
                        ab += wa[n] * wb[n + shift], aa += wa[n] * wa[n], bb += wb[n + shift] * wb[n + shift];
                    }
                    // A window without any signal has bb == 0 and is skipped, which avoids a
                    // division by zero. Negative correlations never count, as worst starts at 0.
                    if (bb > 0) worst = std::max(worst, ab / std::sqrt(aa * bb));
                }
            }
            EXPECT_LT(worst, 0.8) << a << " looks like " << b << " " << worst;
        }
    }
}

TEST(MicrSynth, Cmc7StrokesAndCodes) {
    std::set<std::pair<int, int>> seen;
    for (char c : ValidCharacters(MicrFont::CMC7)) {
        SCOPED_TRACE(c);
        std::vector<InkColumn> cols = GlyphColumns(MicrFont::CMC7, c);
        ASSERT_EQ(cols.size(), 7u);
        for (const InkColumn &col : cols) EXPECT_GE(col.rows, 4);
        Cmc7Code code = Cmc7CodeOf(c);
        ASSERT_LT(code.wide1, code.wide2);
        // The insert reports false for a pair already present, so two characters with the same
        // wide gaps fail here.
        EXPECT_TRUE(seen.insert({code.wide1, code.wide2}).second);
        // The wide gaps are passed in reverse on purpose: the lookup must not depend on their
        // order.
        EXPECT_EQ(Cmc7CharOf(code.wide2, code.wide1), c);
        int wide = 0, narrow = 0;
        for (size_t g = 0; g < 6; ++g) {
            // The distance between the centres of two neighbouring strokes, each centre being (x0
            // + x1) / 2.
            double axis = (cols[g + 1].x0 + cols[g + 1].x1 - cols[g].x0 - cols[g].x1) / 2;
            if (std::abs(axis - kCmc7WideInch) < 1e-9) ++wide;
            if (std::abs(axis - kCmc7NarrowInch) < 1e-9) ++narrow;
        }
        // Two wide and four narrow gaps add up to all six, so no gap can have a third width.
        EXPECT_EQ(wide, 2);
        EXPECT_EQ(narrow, 4);
        EXPECT_LE(cols.back().x1, kCharPitchInch);
    }
    // Two wide gaps out of six can be chosen in 15 ways, so the 15 characters use up every
    // possible code.
    EXPECT_EQ(seen.size(), 15u);
    EXPECT_EQ(Cmc7CodeOf('9').wide1, 3);
    // The same gap named twice is no code and gives 0, not a character.
    EXPECT_EQ(Cmc7CharOf(0, 0), 0);
}

TEST(MicrSynth, CleanSignalIsQuietBetweenCharacters) {
    std::vector<uint8_t> s = SynthesiseSamples(MicrFont::E13B, "0", SignalOptions{});
    // 0.25 inch of quiet, one pitch, 0.25 inch of quiet.
    EXPECT_NEAR(static_cast<double>(s.size()), 0.625 * kSamplesPerInch, 2.0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 0), 0);
    EXPECT_EQ(s.front(), kQuietLevel);
    EXPECT_EQ(s.back(), kQuietLevel);
    auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    // A full-height edge peaks near 90 counts from the quiet level.
    EXPECT_GT(*hi, kQuietLevel + 60);
    EXPECT_LT(*lo, kQuietLevel - 60);
    // Ink starts before it ends: the first large excursion is positive.
    auto first = std::find_if(s.begin(), s.end(), [](uint8_t v) { return std::abs(v - 128) > 30; });
    ASSERT_NE(first, s.end());
    EXPECT_GT(*first, kQuietLevel);
    EXPECT_TRUE(SynthesiseSamples(MicrFont::CMC7, "1:", SignalOptions{}).empty());
}

TEST(MicrSynth, SeedDecidesTheDegradation) {
    SignalOptions o;
    // The degradations are all switched on so that the seed has something to act on.
    o.noise = 0.08, o.speedDrift = 0.1, o.dropout = 0.2, o.pitchJitter = 0.05, o.inkStrength = 1.6, o.seed = 7;
    auto a = SynthesiseSamples(MicrFont::CMC7, "A12345B", o);
    auto b = SynthesiseSamples(MicrFont::CMC7, "A12345B", o);
    EXPECT_EQ(a, b);
    o.seed = 8;
    EXPECT_NE(a, SynthesiseSamples(MicrFont::CMC7, "A12345B", o));
    // Even with noise and strong ink a sample must not reach 0, or Compact would drop it and shift
    // the rest.
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), 0);
}

TEST(MicrSynth, StreamWordsCompactToTheHeadSignal) {
    StreamPlacement p;
    // Each block carries one word, so two samples, for either head.
    p.blockCount = 2048;  // a 1 MiB stream: 4096 signal bytes
    p.codelineStartInch = 0.3;
    StreamSignals s = SynthesiseStreamSignals(MicrFont::E13B, "0123", p, SignalOptions{});
    ASSERT_EQ(s.e13bWords.size(), 2048u);
    ASSERT_EQ(s.cmc7Words.size(), 2048u);
    std::vector<uint8_t> e13b = Compact(s.e13bWords);
    // Fewer samples than slots, so the compacted buffer ends with zeros.
    EXPECT_LT(e13b.size(), 4096u * 2 / 3);
    EXPECT_GT(e13b.size(), 1000u);
    // The same signal as the head alone gives, shifted by the placement.
    std::vector<uint8_t> head = SynthesiseSamples(MicrFont::E13B, "0123", SignalOptions{});
    // The lone signal starts 0.25 inch before the first character and the placement puts that
    // character at 0.3 inch, so the stream leads by 0.05 inch.
    size_t lead = static_cast<size_t>(std::lround((0.3 - 0.25) * kSamplesPerInch));
    for (size_t i = 0; i < 400; ++i) EXPECT_NEAR(e13b[lead + i], head[i], 2) << i;
    EXPECT_NE(Compact(s.cmc7Words), e13b);  // the other head's gap

    // An invalid code line gives empty word lists, not a stream of quiet samples.
    EXPECT_TRUE(SynthesiseStreamSignals(MicrFont::E13B, "X", p, SignalOptions{}).e13bWords.empty());
}

TEST(MicrSynth, DrawsAtEveryResolution) {
    for (int dpi : {100, 200, 240, 300}) {
        SCOPED_TRACE(dpi);
        int w = dpi * 2, h = dpi / 2, stride = (w + 3) & ~3;
        std::vector<uint8_t> img(static_cast<size_t>(stride) * h, 255);
        int baseline = h - dpi / 10;
        // The result counts drawn characters: the space moves the position on but adds nothing, so
        // "0 1" gives 2.
        EXPECT_EQ(DrawCodeline(img.data(), w, h, stride, dpi, dpi / 10, baseline, "0 1", MicrFont::E13B), 2);
        // Ink stays within the glyph rows and the first two cells.
        double inkSum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t v = img[static_cast<size_t>(y) * stride + x];
                if (v == 255) continue;
                // A pixel counts by its darkness, 0 as a full pixel of ink and 128 as about half,
                // so partly covered edge pixels enter the sum in proportion.
                inkSum += (255 - v) / 255.0;
                EXPECT_LE(y, baseline);
                EXPECT_GE(y, baseline - static_cast<int>(std::ceil(0.117 * dpi)));
                // The limit is three cells from the left start because the space takes one too: at
                // 200 dpi it is 20 + 75 = 95.
                EXPECT_LT(x, dpi / 10 + static_cast<int>(std::ceil(3 * kCharPitchInch * dpi)));
            }
        // Area of ink of "0" and "1" on the grid, in pixels.
        int cells = 0;
        for (char c : {'0', '1'})
            for (const std::string &row : GlyphMask(MicrFont::E13B, c)) cells += static_cast<int>(std::count(row.begin(), row.end(), '#'));
        // The ink must cover the area of the marked cells at every resolution, even where a cell
        // is not a whole number of pixels wide.
        double expected = cells * (kE13BGridInch * dpi) * (kE13BGridInch * dpi);
        EXPECT_NEAR(inkSum, expected, expected * 0.02);
    }
    std::vector<uint8_t> img(64 * 64, 255);
    // A stride of 63 is too short for a row of 64 pixels and is refused with -1.
    EXPECT_EQ(DrawCodeline(img.data(), 64, 64, 63, 100, 0, 60, "1", MicrFont::E13B), -1);
    EXPECT_EQ(DrawCodeline(img.data(), 64, 64, 64, 100, 0, 60, "1:", MicrFont::CMC7), -1);
    // Clipped at the buffer's edges without harm.
    EXPECT_EQ(DrawCodeline(img.data(), 64, 64, 64, 300, -20, 5, "AB", MicrFont::CMC7), 2);
}

TEST(MicrSynth, SwitchCharacterIsDrawnButNeverValidMagnetically) {
    EXPECT_EQ(DrawableCharacters(MicrFont::E13B), "0123456789:;<-X");
    EXPECT_EQ(DrawableCharacters(MicrFont::CMC7), ValidCharacters(MicrFont::CMC7));
    EXPECT_FALSE(IsValidCodeline(MicrFont::E13B, "12X34"));
    EXPECT_TRUE(SynthesiseSamples(MicrFont::E13B, "12X34", SignalOptions{}).empty());
    ASSERT_EQ(GlyphMask(MicrFont::E13B, 'X').size(), static_cast<size_t>(kE13BRows));
    std::vector<uint8_t> img(200 * 40, 255);
    // The X counts as a drawn character like the digits, though the same text gives no signal
    // above.
    EXPECT_EQ(DrawCodeline(img.data(), 200, 40, 200, 200, 4, 30, "12X34", MicrFont::E13B), 5);
    EXPECT_EQ(DrawCodeline(img.data(), 200, 40, 200, 200, 4, 30, "1X", MicrFont::CMC7), -1);
}
