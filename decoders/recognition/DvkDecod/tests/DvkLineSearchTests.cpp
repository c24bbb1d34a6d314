// Whole reads with the kit's own fonts on codelines printed by the MICR
// simulator.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "DvkLineSearchCore.h"
#include "DvkLineSearchSecond.h"
#include "DvkModule.h"
#include "DvkRead.h"
#include "DvkTestFonts.h"
#include "MicrSynth.h"

namespace {

dvk::Module &KitFonts() {
    static dvk::Module *m = [] {
        auto *mod = new dvk::Module;
        mod->Attach(DVK_LIBRARY_FILE);
        return mod;
    }();
    return *m;
}

// An upright 8-bit page with the codeline printed at `dpi`, paper 230.
// `more` draws on the line before it becomes the page.
template <typename More>
dvk::Dib Codeline(const char *text, qxmicr::MicrFont font, int dpi, int32_t &w, int32_t &h, More more) {
    const int n = int(std::strlen(text));
    const int cell = int(qxmicr::kCharPitchInch * dpi);
    w = cell * (n + 8);
    h = dpi / 3;
    std::vector<uint8_t> line(size_t(w) * size_t(h), 230);
    EXPECT_EQ(qxmicr::DrawCodeline(line.data(), w, h, w, dpi, cell * 2, h * 2 / 3, text, font, 30), n);
    more(line.data(), w, h, cell);
    const int ppm = dpi == 100 ? dvk::kPelsPerMeter100 : dpi == 200 ? dvk::kPelsPerMeter200 : dvk::kPelsPerMeter300;
    // Stored rows are bottom-up.
    return dvktest::MakeDib(w, h, 8, ppm, [&](int32_t i, int32_t j) { return uint32_t(line[size_t(h - 1 - i) * size_t(w) + size_t(j)]); });
}

dvk::Dib Codeline(const char *text, qxmicr::MicrFont font, int dpi, int32_t &w, int32_t &h) {
    return Codeline(text, font, dpi, w, h, [](uint8_t *, int, int, int) {});
}

ReadTextOptions CallerOptions(char font, char readType = 'N') {
    ReadTextOptions o{};
    o.font = font;
    o.readType = readType;
    o.space = 'C';
    o.bLocalSearchMode = 1;
    o.bShowErrorsMode = 1;
    return o;
}

TEST(DvkLineSearch, SimulatedCodelinesAreReadWhole) {
    dvk::Module &m = KitFonts();
    ASSERT_NE(m.fonts.Get('E'), nullptr);
    struct Case {
        char font;
        qxmicr::MicrFont micr;
        const char *text;
        int dpi;
    };
    const Case cases[] = {
        {'E', qxmicr::MicrFont::E13B, "0123456789", 200},
        {'E', qxmicr::MicrFont::E13B, "<12345678<:0987;", 200},
        {'H', qxmicr::MicrFont::CMC7, "0123456789ABCDE", 200},
        {'H', qxmicr::MicrFont::CMC7, "0123456789ABCDE", 300},
    };
    for (const Case &c : cases) {
        int32_t w = 0, h = 0;
        dvk::Dib page = Codeline(c.text, c.micr, c.dpi, w, h);
        ReadTextOptions o = CallerOptions(c.font);
        char text[64] = {};
        TextInfo boxes[64];
        const int32_t rc = dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 64, text, boxes);
        EXPECT_EQ(rc, 0) << c.font << " " << c.text << " -> " << text;
        EXPECT_EQ(std::string(text), std::string(1, c.font) + c.text) << c.dpi;
    }
}

TEST(DvkLineSearch, MixedCodelinesSwitchToCmc7AfterTheirX) {
    dvk::Module &m = KitFonts();
    int32_t w = 0, h = 0;
    // CMC7 "345", then E13B "X12" on its right: read from the right, the
    // E13B part comes first and its 'X' switches the read to CMC7.
    dvk::Dib page = Codeline("345", qxmicr::MicrFont::CMC7, 200, w, h, [](uint8_t *line, int lw, int lh, int cell) {
        EXPECT_EQ(qxmicr::DrawCodeline(line, lw, lh, lw, 200, cell * 6, lh * 2 / 3, "X12", qxmicr::MicrFont::E13B, 30), 3);
    });
    ReadTextOptions mixed = CallerOptions('Z', 'X');
    char text[32] = {};
    EXPECT_EQ(dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &mixed, 32, text, nullptr), 0);
    EXPECT_STREQ(text, "H345X12");
    // Read with E13B alone the CMC7 part is not read.
    ReadTextOptions e13b = CallerOptions('E');
    dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &e13b, 32, text, nullptr);
    EXPECT_STRNE(text, "E345X12");
}

TEST(DvkLineSearch, ASmudgeIsAnErrorOnlyWhenErrorsAreShown) {
    dvk::Module &m = KitFonts();
    int32_t w = 0, h = 0;
    dvk::Dib page = Codeline("12", qxmicr::MicrFont::E13B, 200, w, h, [](uint8_t *line, int lw, int lh, int cell) {
        // A solid blot in the cell before the digits.
        const int baseline = lh * 2 / 3;
        for (int y = baseline - 23; y < baseline; ++y)
            for (int x = cell + 4; x < cell + 21; ++x)
                if ((x + y) % 5 != 0) line[size_t(y) * size_t(lw) + size_t(x)] = 30;
    });
    ReadTextOptions o = CallerOptions('E');
    char text[32] = {};
    EXPECT_EQ(dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 32, text, nullptr), 1);
    EXPECT_STREQ(text, "E!12");
    o.bShowErrorsMode = 0;
    EXPECT_EQ(dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 32, text, nullptr), 0);
    EXPECT_STREQ(text, "E12");
}

}  // namespace

namespace {

// Dark pixels into a top-first page, clipped.
void Ink(uint8_t *page, int w, int h, int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) page[size_t(y) * size_t(w) + size_t(x)] = 30;
}

// A 200-dpi page 0.8 inch high: "12" in E13B with its baseline 0.2 inch
// above the bottom edge, and what `more` adds (baseline row and cell width
// given).
dvk::Dib TallPage(int32_t &w, int32_t &h, void (*more)(uint8_t *, int, int, int, int)) {
    const int cell = int(qxmicr::kCharPitchInch * 200);
    w = cell * 10;
    h = 160;
    const int baseline = h - 40;
    std::vector<uint8_t> page(size_t(w) * size_t(h), 230);
    EXPECT_EQ(qxmicr::DrawCodeline(page.data(), w, h, w, 200, cell * 4, baseline, "12", qxmicr::MicrFont::E13B, 30), 2);
    more(page.data(), w, h, baseline, cell);
    return dvktest::MakeDib(w, h, 8, dvk::kPelsPerMeter200,
                            [&](int32_t i, int32_t j) { return uint32_t(page[size_t(h - 1 - i) * size_t(w) + size_t(j)]); });
}

struct PageCase {
    const char *name;
    bool local, multi;
    char readType;
    void (*more)(uint8_t *page, int w, int h, int baseline, int cell);
    int32_t reply;
    const char *want;
};

TEST(DvkLineSearch, SmudgesSecondLinesAndRegions) {
    dvk::Module &m = KitFonts();
    const PageCase cases[] = {
        {"a smudge of character size is an error", true, false, 'N',
         [](uint8_t *p, int w, int h, int base, int cell) { Ink(p, w, h, cell * 2 + 6, base - 23, cell * 2 + 18, base); },
         1, "E!12"},
        {"a smudge taller than tallLimit is none", true, false, 'N',
         [](uint8_t *p, int w, int h, int base, int cell) { Ink(p, w, h, cell * 2 + 6, base - 60, cell * 2 + 18, base); },
         0, "E12"},
        // Read from the right: "12" is the first line, "78" further along
        // and higher.
        {"the local search keeps to the first line", true, false, 'N',
         [](uint8_t *p, int w, int h, int base, int cell) {
             EXPECT_EQ(qxmicr::DrawCodeline(p, w, h, w, 200, cell * 1, base - 40, "78", qxmicr::MicrFont::E13B, 30), 2);
         },
         0, "E12"},
        {"without it the second line is read too", false, false, 'N',
         [](uint8_t *p, int w, int h, int base, int cell) {
             EXPECT_EQ(qxmicr::DrawCodeline(p, w, h, w, 200, cell * 1, base - 40, "78", qxmicr::MicrFont::E13B, 30), 2);
         },
         0, "E7812"},
        {"three regions sorted across, each from E13B", false, true, 'X',
         [](uint8_t *p, int w, int h, int base, int cell) {
             EXPECT_EQ(qxmicr::DrawCodeline(p, w, h, w, 200, cell * 4, base - 35, "34", qxmicr::MicrFont::E13B, 30), 2);
             EXPECT_EQ(qxmicr::DrawCodeline(p, w, h, w, 200, cell * 4, base - 70, "56", qxmicr::MicrFont::E13B, 30), 2);
         },
         0, "E56_34_12"},
    };
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t w = 0, h = 0;
        dvk::Dib page = TallPage(w, h, c.more);
        ReadTextOptions o = CallerOptions('E', c.readType);
        o.bLocalSearchMode = c.local;
        o.bMultiRegions = c.multi;
        char text[64] = {};
        EXPECT_EQ(dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 64, text, nullptr), c.reply);
        EXPECT_STREQ(text, c.want);
    }
}

}  // namespace

namespace {

// "12" in E13B whose two characters are joined by a bar of grey `join`
// across the gap between them, four rows high at mid height.
dvk::Dib JoinedPair(uint8_t join, int32_t &w, int32_t &h) {
    return Codeline("12", qxmicr::MicrFont::E13B, 200, w, h, [join](uint8_t *line, int lw, int lh, int cell) {
        const int baseline = lh * 2 / 3;
        const int mid = baseline - 12;
        // The ink columns of the mid rows: the gap is the first blank run
        // between the first and the second character.
        auto inkAt = [&](int x) {
            for (int y = baseline - 24; y < baseline; ++y)
                if (line[size_t(y) * size_t(lw) + size_t(x)] < 128) return true;
            return false;
        };
        int x = cell * 2;
        while (x < lw && !inkAt(x)) ++x;
        while (x < lw && inkAt(x)) ++x;
        const int gapStart = x;
        while (x < lw && !inkAt(x)) ++x;
        ASSERT_LT(x, lw);
        for (int y = mid - 2; y < mid + 2; ++y)
            for (int xx = gapStart - 1; xx <= x; ++xx) line[size_t(y) * size_t(lw) + size_t(xx)] = join;
    });
}

// Two characters joined by a bar form one extent longer than a character;
// raising the offset above the bar's level parts them again.  A wide blob
// without a character is passed over without an error.
TEST(DvkLineSearch, ATouchingPairIsSplitByTheOffset) {
    dvk::Module &m = KitFonts();
    struct Case {
        uint8_t join;
        const char *want;
    };
    const Case cases[] = {
        {230, "E12"},  // not joined at all
        {130, "E12"},  // ink at offset 0, lighter than the characters: split
        {70, "E12"},
        {30, "E"},     // as dark as the ink: one wide blob, nothing accepted

    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.join));
        int32_t w = 0, h = 0;
        dvk::Dib page = JoinedPair(c.join, w, h);
        ReadTextOptions o = CallerOptions('E');
        char text[32] = {};
        TextInfo boxes[32];
        EXPECT_EQ(dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 32, text, boxes), 0);
        EXPECT_STREQ(text, c.want);
    }
}

}  // namespace

namespace {

// The ink columns [first, end) of the characters of a line, left to right.
std::vector<std::pair<int, int>> InkColumns(const uint8_t *line, int w, int h) {
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < w; ++x) {
        bool ink = false;
        for (int y = 0; y < h && !ink; ++y) ink = line[size_t(y) * size_t(w) + size_t(x)] < 128;
        if (ink && (out.empty() || out.back().second != x)) out.push_back({x, x + 1});
        else if (ink) out.back().second = x + 1;
    }
    return out;
}

// A CMC7 line of three characters at 200 dpi, changed through its 21
// strokes before it becomes the page, read with font 'H'.
struct LineRead {
    int32_t reply = 0;
    std::string text;
};
using Strokes = std::vector<std::pair<int, int>>;
template <typename Edit>
LineRead ReadCmc7(const char *printed, Edit edit) {
    int32_t w = 0, h = 0;
    dvk::Dib page = Codeline(printed, qxmicr::MicrFont::CMC7, 200, w, h, [&edit](uint8_t *line, int lw, int lh, int) {
        const Strokes strokes = InkColumns(line, lw, lh);
        ASSERT_EQ(strokes.size(), 21u);
        edit(line, lw, lh, strokes);
    });
    ReadTextOptions o = CallerOptions('H');
    char text[32] = {};
    LineRead r;
    r.reply = dvk::ReadText(KitFonts(), page.data(), 0, 0, w, h, 0, &o, 32, text, nullptr);
    r.text = text;
    return r;
}

// Strokes first to last of a line made paper, with the grey column on each
// side.
void EraseStrokes(uint8_t *line, int lw, int lh, const Strokes &strokes, int first, int last) {
    for (int x = strokes[size_t(first)].first - 1; x <= strokes[size_t(last)].second; ++x)
        for (int y = 0; y < lh; ++y) line[size_t(y) * size_t(lw) + size_t(x)] = 230;
}

// The rows [top, bottom) of the dark ink of strokes first to last.
std::pair<int, int> InkRows(const uint8_t *line, int lw, int lh, const Strokes &strokes, int first, int last) {
    int top = lh, bottom = 0;
    for (int y = 0; y < lh; ++y)
        for (int x = strokes[size_t(first)].first; x < strokes[size_t(last)].second; ++x)
            if (line[size_t(y) * size_t(lw) + size_t(x)] < 128) top = std::min(top, y), bottom = std::max(bottom, y + 1);
    return {top, bottom};
}

// "87" in E13B printed closer than a character's inner gap, the outer
// columns of the '7' lighter than its middle.  Read from the right, the
// '7' comes first; at the offset that parts the two it is narrower than
// any '7', and is found at the lower offsets in the rows of both.
TEST(DvkLineSearch, ACharacterPartedFromItsNeighbourOnlyAtAHigherOffsetIsRead) {
    dvk::Module &m = KitFonts();
    for (uint8_t edge : {uint8_t(30), uint8_t(120)}) {
        SCOPED_TRACE(int(edge));
        int32_t w = 0, h = 0;
        dvk::Dib page = Codeline("8", qxmicr::MicrFont::E13B, 200, w, h, [edge](uint8_t *line, int lw, int lh, int cell) {
            const auto eight = InkColumns(line, lw, lh);
            ASSERT_EQ(eight.size(), 1u);
            // The '7' five columns after the '8'.
            std::vector<uint8_t> alone(size_t(lw) * size_t(lh), 230);
            EXPECT_EQ(qxmicr::DrawCodeline(alone.data(), lw, lh, lw, 200, cell, lh * 2 / 3, "7", qxmicr::MicrFont::E13B, 30), 1);
            const int lead = InkColumns(alone.data(), lw, lh).at(0).first - cell;
            EXPECT_EQ(qxmicr::DrawCodeline(line, lw, lh, lw, 200, eight[0].second + 5 - lead, lh * 2 / 3, "7",
                                           qxmicr::MicrFont::E13B, 30),
                      1);
            const auto both = InkColumns(line, lw, lh);
            ASSERT_EQ(both.size(), 2u);
            EXPECT_EQ(both[1].first - both[0].second, 5);
            for (int y = 0; y < lh; ++y)
                for (int x : {both[1].first, both[1].first + 1, both[1].second - 2, both[1].second - 1}) {
                    uint8_t &px = line[size_t(y) * size_t(lw) + size_t(x)];
                    if (px < 128) px = edge;
                }
        });
        ReadTextOptions o = CallerOptions('E');
        char text[32] = {};
        EXPECT_EQ(dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 32, text, nullptr), 0);
        EXPECT_STREQ(text, "E87");
    }
}

// "012" in CMC7 with strokes of the '0' erased: read from the right, the
// '0' is the line's last character.  Broken into two pieces each narrower
// than a character, it leaves a '!' after the "12"; a sliver of it alone
// leaves nothing.
TEST(DvkLineSearch, ALastCharacterBrokenApartLeavesAReject) {
    struct Case {
        int firstErased, lastErased;  // strokes of the '0', 0 to 6
        int32_t reply;
        const char *want;
    } cases[] = {
        {1, 0, 0, "H012"},
        {3, 4, 1, "H!12"},
        {2, 6, 0, "H12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        const LineRead r = ReadCmc7("012", [&c](uint8_t *line, int lw, int lh, const Strokes &strokes) {
            if (c.firstErased <= c.lastErased) EraseStrokes(line, lw, lh, strokes, c.firstErased, c.lastErased);
        });
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.text, c.want);
    }
}

// "123" in CMC7 with the top and bottom rows of the '2' erased: a little
// under the least height no box of it fits and a '!' stands for it; worn
// to a third of it, it is no character.
TEST(DvkLineSearch, AWornCharacterBetweenTwoLeavesAReject) {
    struct Case {
        int erased;  // rows erased at each end, in ninths of the height
        int32_t reply;
        const char *want;
    } cases[] = {
        {0, 0, "H123"},
        {1, 1, "H1!3"},
        {3, 0, "H13"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        const LineRead r = ReadCmc7("123", [&c](uint8_t *line, int lw, int lh, const Strokes &strokes) {
            const auto [top, bottom] = InkRows(line, lw, lh, strokes, 7, 13);
            const int cut = (bottom - top) * c.erased / 9;
            for (int x = strokes[7].first - 1; x <= strokes[13].second; ++x)
                for (int y = 0; y < lh; ++y)
                    if (y < top + cut || y >= bottom - cut) line[size_t(y) * size_t(lw) + size_t(x)] = 230;
        });
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.text, c.want);
    }
}

// "123" in CMC7 with one bar of the '2' erased.  Read from the right, its
// first bar lost, its ink starts a bar later than the pitch from the '3'
// says: classified in the box the pitch gives it, it is read.  Its last
// bar lost, nothing tells where it ended, and a '!' stands for it.
TEST(DvkLineSearch, ACharacterThatLostItsFirstBarIsReadWhereThePitchPutsIt) {
    struct Case {
        int erased;  // stroke of the line, 7 to 13 the '2''s
        int32_t reply;
        const char *want;
    } cases[] = {
        {13, 0, "H123"},
        {7, 1, "H1!3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        const LineRead r = ReadCmc7("123", [&c](uint8_t *line, int lw, int lh, const Strokes &strokes) {
            EraseStrokes(line, lw, lh, strokes, c.erased, c.erased);
        });
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.text, c.want);
    }
}

// "123" in CMC7 with six bars of the '2' worn pale but for the middle
// fifth of their height.  A level of grey over the paper, at the rows'
// thresholds, they are seen a level under them and the '2' is read; two
// levels over the paper they are gone and a '!' stands for it.  With its
// first bar as read (from the right) lost too, it is read in the box the
// pitch gives it, a level under the thresholds.
TEST(DvkLineSearch, BarsWornToALevelOverThePaperAreRead) {
    struct Case {
        uint8_t grey;
        bool firstLost;
        int32_t reply;
        const char *want;
    } cases[] = {
        {185, false, 0, "H123"},
        {200, false, 1, "H1!3"},
        {185, true, 0, "H123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.grey) << " " << c.firstLost);
        const LineRead r = ReadCmc7("123", [&c](uint8_t *line, int lw, int lh, const Strokes &strokes) {
            const auto [top, bottom] = InkRows(line, lw, lh, strokes, 7, 13);
            const int mid = (top + bottom) / 2, half = (bottom - top) / 10;
            for (int x = strokes[8].first; x <= strokes[13].second; ++x)
                for (int y = 0; y < lh; ++y) {
                    uint8_t &v = line[size_t(y) * size_t(lw) + size_t(x)];
                    if ((y < mid - half || y >= mid + half) && v < c.grey) v = c.grey;
                }
            if (c.firstLost) EraseStrokes(line, lw, lh, strokes, 13, 13);
        });
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.text, c.want);
    }
}

// CMC7 '2's that each lost their first bar as read (from the right) but
// the first read: each is read by a candidate of the second stage, in the
// cell the pitch from the one before gives it.  A line tries at most one candidate a cell
// of the region at the font's pitch, and never fewer than eight.
TEST(DvkLineSearch, ALineTriesAtMostACandidateACellAndAtLeastEight) {
    struct Case {
        int count;
        const char *want;
        int32_t candidates;
    };
    const Case cases[] = {
        {3, "H222", 2},
        {12, "H222222222222", 11},
    };
    const dvk::FontRecord *font = KitFonts().fonts.Get('H');
    ASSERT_NE(font, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        const std::string printed(size_t(c.count), '2');
        int32_t w = 0, h = 0;
        const dvk::Dib page =
            Codeline(printed.c_str(), qxmicr::MicrFont::CMC7, 200, w, h, [&](uint8_t *line, int lw, int lh, int) {
                const Strokes strokes = InkColumns(line, lw, lh);
                ASSERT_EQ(strokes.size(), size_t(7 * c.count));
                for (int k = 0; k + 1 < c.count; ++k) EraseStrokes(line, lw, lh, strokes, 7 * k + 6, 7 * k + 6);
            });
        ReadTextOptions o = CallerOptions('H');
        char text[64] = {};
        dvk::ReadWork work;
        dvk::ReadText(KitFonts(), page.data(), 0, 0, w, h, 0, &o, 64, text, nullptr, &work);
        EXPECT_STREQ(text, c.want);
        EXPECT_EQ(work.lineCandidates, c.candidates);
        EXPECT_LE(work.lineCandidates, std::max(8, w / font->params.charPitch));
    }
    // The bound itself: rows of the region, the font's pitch.
    EXPECT_EQ(dvk::line_search::CandidateLimit(100, 25), 8);
    EXPECT_EQ(dvk::line_search::CandidateLimit(224, 25), 8);
    EXPECT_EQ(dvk::line_search::CandidateLimit(225, 25), 9);
    EXPECT_EQ(dvk::line_search::CandidateLimit(1000, 20), 50);
    EXPECT_EQ(dvk::line_search::CandidateLimit(1000, 0), 1000);
}

}  // namespace

// Windows no printer makes end at the work bound with the recogniser's
// failure answer, text and boxes untouched, or inside it with nothing
// read; a codeline read after them reads whole.
TEST(DvkLineSearch, HostileWindowsEndAtTheWorkBound) {
    dvk::Module &m = KitFonts();
    auto lcg = [](uint32_t &s) { return (s = s * 1664525u + 1013904223u) >> 24; };
    struct Case {
        const char *what;
        char font;
        int32_t bits;
        int kind;  // 0 all ink, 1 random grey, 2 ink specks on a tenth of the pixels
    };
    const Case cases[] = {
        {"all ink, 1 bit", 'E', 1, 0},
        {"random grey", 'H', 8, 1},
        {"random grey", 'E', 8, 1},
        {"specks", 'A', 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " font " + c.font);
        uint32_t seed = 12345;
        const int32_t w = 800, h = 120;
        const dvk::Dib dib = dvktest::MakeDib(w, h, c.bits, dvk::kPelsPerMeter200, [&](int32_t, int32_t) {
            const uint32_t v = lcg(seed);
            return c.kind == 0 ? 0u : c.kind == 1 ? v : v < 26 ? 0u : 1u;
        });
        ReadTextOptions o = CallerOptions(c.font);
        char text[64] = "untouched";
        TextInfo boxes[63];
        boxes[0].chr = 'q';
        dvk::ReadWork work;
        const int32_t rc = dvk::ReadText(m, dib.data(), 0, 0, w, h, 0, &o, 64, text, boxes, &work);
        if (c.kind != 1 && rc >= 0) {
            // Specks that no mark or character takes for print, or ink all
            // over in 1 bit (its wide extents hold no symbol box to cut
            // narrower), end inside the bound: nothing read but the font's
            // letter and rejects.
            EXPECT_EQ(text[0], c.font);
            EXPECT_EQ(std::string(text + 1).find_first_not_of('!'), std::string::npos) << text;
            EXPECT_LE(work.visits, work.visitLimit);
            EXPECT_LE(work.boxes, work.boxLimit);
            continue;
        }
        EXPECT_EQ(rc, DECODE_ERR_FAILED);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(uint8_t(boxes[0].chr), 0xFF);
        EXPECT_TRUE(work.visits > work.visitLimit || work.boxes > work.boxLimit);
        // The limits of a window of 800 x 120 pixels at 200 dpi.
        EXPECT_EQ(work.visitLimit, (1 << 20) + 200 * 800 * 120);
        EXPECT_EQ(work.boxLimit, 1024 + 800 * 120 / 200);
        // Given up within one step of the search past the limit.
        EXPECT_LE(work.visits, work.visitLimit + 32 * h);
        EXPECT_LE(work.boxes, work.boxLimit + 1);
    }
    int32_t w = 0, h = 0;
    const dvk::Dib line = Codeline("<12345<", qxmicr::MicrFont::E13B, 200, w, h);
    ReadTextOptions o = CallerOptions('E');
    char text[64] = {};
    dvk::ReadWork work;
    EXPECT_EQ(dvk::ReadText(m, line.data(), 0, 0, w, h, 0, &o, 64, text, nullptr, &work), 0);
    EXPECT_STREQ(text, "E<12345<");
    EXPECT_LT(work.visits * 10, work.visitLimit);
}

// An OCR-B codeline printed by Pillow from the Debian font, with a pen
// stroke's flick or a stamp's frame over its end, where the read begins.
// Read there as a '-' first, it would set the local band away from the
// codeline; the line is read whole.  Printed at the pitch the kit's font
// reads a clean line at: its own pitch, or that of 12 points, the size the
// OCR fonts were first trained at.
// A strip of band_fixture.py read with font 'B': the text, or "rc N".
std::string ReadFixture(dvk::Module &m, const std::string &dir, int32_t pitch, const char *text, const char *intruder) {
    const std::string file = dir + "/strip.bmp";
    const std::string command = std::string("/usr/bin/python3 '") + DVK_TEST_SOURCE_DIR + "/band_fixture.py' '" + file +
                                "' " + std::to_string(pitch) + " '" + text + "' " + intruder;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<uint8_t> bytes;
    if (std::FILE *f = std::fopen(file.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    if (bytes.size() < 14u + 40u) return "no strip";
    bytes.erase(bytes.begin(), bytes.begin() + 14);  // the file header; the DIB stays aligned
    const auto *dib = reinterpret_cast<const BITMAPINFOHEADER *>(bytes.data());
    ReadTextOptions o = CallerOptions('B');
    char out[64] = {};
    const int32_t rc = dvk::ReadText(m, dib, 0, 0, dib->biWidth, dib->biHeight, 0, &o, 64, out, nullptr);
    return rc < 0 ? "rc " + std::to_string(rc) : std::string(out);
}

// The pitch among the font's own and that of 12 points (the size the OCR
// fonts were first trained at) at which the kit's font reads `text`
// printed clean; 0 for neither.
int32_t ReadablePitch(dvk::Module &m, const std::string &dir, const char *text) {
    for (const int32_t p : {m.fonts.Get('B')->params.charPitch, int32_t(24)})
        if (ReadFixture(m, dir, p, text, "none") == std::string("B") + text) return p;
    return 0;
}

// A folder of band_fixture.py strips for one test, and the pitch the kit's
// font reads `text` at (0 for none).
struct FixtureStrips {
    dvk::Module &m = KitFonts();
    std::string dir;
    int32_t pitch = 0;
    FixtureStrips(const char *name, const char *text)
        : dir(::testing::TempDir() + name + std::to_string(::getpid())) {
        std::filesystem::create_directories(dir);
        if (m.fonts.Get('B')) pitch = ReadablePitch(m, dir, text);
    }
    ~FixtureStrips() { std::filesystem::remove_all(dir); }
    std::string Read(const char *text, const char *intruder) { return ReadFixture(m, dir, pitch, text, intruder); }
};

TEST(DvkLineSearch, AStrokeOrStampOverTheLineDoesNotTakeTheBand) {
    dvk::Module &m = KitFonts();
    const dvk::FontRecord *font = m.fonts.Get('B');
    ASSERT_NE(font, nullptr);
    const std::string dir = ::testing::TempDir() + "dvk-band-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const char *text = "<0123456789<+0729>";
    auto read = [&](int32_t pitch, const char *intruder) { return ReadFixture(m, dir, pitch, text, intruder); };
    const std::string whole = std::string("B") + text;
    const int32_t pitch = ReadablePitch(m, dir, text);
    ASSERT_NE(pitch, 0) << "a clean line is read at neither pitch";
    for (const char *intruder : {"flick0.6,0.15", "flick0.6,0.06", "flick0.8,0.1", "stroke", "stamp"})
        EXPECT_EQ(read(pitch, intruder), whole) << intruder << " at a pitch of " << pitch;
    std::filesystem::remove_all(dir);
}

// The same line with the font's '7' printed after its end, where the read
// begins, off the line: in its margin (its top a little over the digits'
// base line) or far from it (fourteen pitches on, under the line, where the
// rows near it hold no codeline).  Read first, it would set the band and
// the line would come back as that '7' alone; it is left out and the line
// is read whole.
TEST(DvkLineSearch, AFigureBesideTheLineDoesNotTakeTheBand) {
    dvk::Module &m = KitFonts();
    ASSERT_NE(m.fonts.Get('B'), nullptr);
    const std::string dir = ::testing::TempDir() + "dvk-figure-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const char *text = "<0123456789<+0729>";
    const int32_t pitch = ReadablePitch(m, dir, text);
    ASSERT_NE(pitch, 0) << "a clean line is read at neither pitch";
    for (const char *figure : {"glyph2,0.8", "glyph2,0.6", "glyph3,0.7", "glyph5,1.0", "glyph14,0.9", "glyph14,1.1"})
        EXPECT_EQ(ReadFixture(m, dir, pitch, text, figure), std::string("B") + text) << figure;
    std::filesystem::remove_all(dir);
}

// A pen stroke as dark as the print crossing one character from over the
// line to under it, leaning either way: the character is read with the
// stroke's pixels taken out.  Where the stroke runs along a bar of the
// character or on by its neighbour, across the gap between two characters
// (joining them), alone in a blank cell, or where a stamp's frame line runs
// along the line's second half just under its base line or touching it,
// it leaves a '!' at worst: no character is read as another, none is lost
// without a '!'.
// Whether `read` is `truth` with '!' in place of none, one or several
// characters: no character read as another, none lost without a '!'.
bool InPlace(const std::string &read, const std::string &truth) {
    // reach[j]: the first j characters of the truth are matched so far.
    std::vector<char> reach(truth.size() + 1, 0);
    reach[0] = 1;
    for (const char r : read) {
        std::vector<char> next(truth.size() + 1, 0);
        for (size_t j = 0; j <= truth.size(); ++j) {
            if (!reach[j]) continue;
            if (r == '!')
                for (size_t k = j; k <= truth.size(); ++k) next[k] = 1;
            else if (j < truth.size() && truth[j] == r)
                next[j + 1] = 1;
        }
        reach = std::move(next);
    }
    return reach[truth.size()] != 0;
}

TEST(DvkLineSearch, AStrokeCrossingACharacterIsTakenOut) {
    const std::string text = "<0123456789<+0729>", blank = "<0123456789 +0729>";
    FixtureStrips strips("dvk-stroke-", text.c_str());
    ASSERT_NE(strips.pitch, 0) << "a clean line is read at neither pitch";
    const struct {
        const std::string &text;
        const char *intruder;
        bool exact;  // else the truth with '!' for some characters
    } cases[] = {
        {text, "cross13,0.5", true},   {text, "cross13,-0.5", true},  {text, "cross9,0.5", true},
        {text, "cross9,-0.5", true},   {text, "cross4,0.6", true},    {text, "cross4,-0.6", true},
        {text, "cross6,-0.5", true},   {text, "cross3,0.5", false},   {text, "cross3,-0.5", false},
        {text, "cross10,0.6", false},  {text, "cross8,1.4", false},   {text, "join2", false},
        {text, "join6", false},        {blank, "cross11,1.0", false}, {blank, "cross11,-0.3", false},
        {text, "under0.15", false},    {text, "under0", false},
    };
    for (const auto &c : cases) {
        std::string truth = "B" + c.text;
        truth.erase(std::remove(truth.begin(), truth.end(), ' '), truth.end());
        const std::string read = strips.Read(c.text.c_str(), c.intruder);
        if (c.exact) {
            EXPECT_EQ(read, truth) << c.intruder;
            continue;
        }
        EXPECT_TRUE(InPlace(read, truth)) << c.intruder << ": " << read;
    }
}

// One strip of `text` per intruder read: the truth where `exact`, else the
// truth with '!' for some characters.
struct IntruderCase {
    const char *intruder;
    bool exact;
};
void ExpectReads(const char *name, const std::string &text, std::initializer_list<IntruderCase> cases) {
    FixtureStrips strips(name, text.c_str());
    ASSERT_NE(strips.pitch, 0) << "a clean line is read at neither pitch";
    const std::string truth = "B" + text;
    for (const IntruderCase &c : cases) {
        const std::string read = strips.Read(text.c_str(), c.intruder);
        if (c.exact)
            EXPECT_EQ(read, truth) << c.intruder;
        else
            EXPECT_TRUE(InPlace(read, truth)) << c.intruder << ": " << read;
    }
}

// A pen stroke coming down from over the line and ending inside a
// character, one piece of ink with it: the walk may cut the glyph short
// with the stroke, and what it keeps may have another's shape.  Ending at
// its top the character is read; deeper it is read or a '!', never another
// (the box and the ink beside it are classified once more, kInkBeside).
TEST(DvkLineSearch, AStrokeEndingInACharacterLeavesItReadOrAReject) {
    ExpectReads("dvk-touch-", "<0123456789<+0729>",
                {
                    {"touch3,0.3,0.3", true},  {"touch8,0.3,0.5", true},   {"touch13,0.3,0.5", true},
                    {"touch4,0.5,0.5", true},  {"touch7,0.5,0.3", false},  {"touch11,0.3,0.3", false},
                    {"touch15,0.3,0.3", false}, {"touch0,0.3,0.3", false}, {"touch12,0.5,0.5", false},
                });
}

// A pen stroke coming down from over the line that turns on a character's
// top and goes up again, the turn one piece of ink with the glyph (a
// signature's loop resting on the codeline): its run at the band's edge is
// longer than a pen's width, and the stroke goes on outside the band past
// the character.  The turn's pixels are taken out and the character read;
// on the '8' before a '9' it is read or a '!', never another.
TEST(DvkLineSearch, AStrokeTurningOnACharactersTopIsTakenOut) {
    ExpectReads("dvk-turn-", "<0123456789<+0729>",
                {
                    {"turn3,0.6", true},  {"turn4,0.5", true},  {"turn6,0.7", true},
                    {"turn13,0.6", true}, {"turn14,0.5", true}, {"turn9,0.6", false},
                });
}

// A flat pen stroke, about 30 degrees to the line, coming down from over
// it to end on a character's top: it runs along the glyph's top bar or
// curve there, where taking its line out through the band would take the
// character's own ink.  Only the ink at the band's edge next to it is
// taken out, and the character read.
TEST(DvkLineSearch, AFlatStrokeEndingOnACharactersTopIsTakenOutAtTheEdge) {
    ExpectReads("dvk-graze-", "<0123456789<+0729>",
                {
                    {"graze2,0.5", true}, {"graze3,0.5", true}, {"graze5,0.3", true},
                    {"graze7,0.5", true}, {"graze9,0.6", true}, {"graze13,0.5", true},
                });
}

// A line of other print (a bank's name) across the codeline's lower part
// joins its characters into shapes of no character size, while the same
// print once more under it stands clean: the busiest line of pieces the
// size of a character there is that print's.  The band is moved to it off
// the codeline's last character, the first read, and the line would come
// back as a few figures of the print; the rest of the line is read both
// ways and the codeline's reading, with more characters on its own line,
// stands.  Its characters touched by the print are rejects, and so are
// those the line's doubt takes.  So it does when a pen's flick over the
// line's end is read first, as a '-': a mark across a pixel or two holds no
// character of the line the reading goes on along, and the reading's own
// line is that of its characters.
TEST(DvkLineSearch, ABusierLineOfOtherPrintDoesNotTakeTheBand) {
    const char *text = "<0123456789<+0729>";
    FixtureStrips strips("dvk-print-", text);
    ASSERT_NE(strips.pitch, 0) << "a clean line is read at neither pitch";
    for (const char *intruders : {"print3.5,0.3", "flick0.6,0.15+print3.5,0.3", "flick0.6,0.06+print3.5,0.3"}) {
        const std::string read = strips.Read(text, intruders);
        ASSERT_GE(read.size(), 5u) << intruders << ": " << read;
        const std::string tail = read.substr(read.size() - 4);
        EXPECT_EQ(tail.substr(0, 2), "72") << intruders << ": " << read;
        for (size_t k = 2; k < 4; ++k) EXPECT_TRUE(tail[k] == "729>"[k] || tail[k] == '!') << intruders << ": " << read;
        EXPECT_EQ(read.find_first_not_of("B!729>"), std::string::npos) << intruders << ": " << read;
    }
}

// A codeline worn to specks, as a worn ribbon leaves it in a 1-bit scan:
// no character is read, yet its band of ink runs on at the pitch, so the
// line comes back as rejects, never empty.  So it does worn further, with
// blanks of several pitches between its specks.  Specks strewn over a
// window with no line leave nothing.
TEST(DvkLineSearch, ALineWornToSpecksLeavesARejectACell) {
    const std::string text = "<0123456789<+0729>", longer = text + "45566778899+12<";
    FixtureStrips strips("dvk-worn-", text.c_str());
    ASSERT_NE(strips.pitch, 0) << "a clean line is read at neither pitch";
    const struct {
        const std::string &text;
        const char *wear;
    } cases[] = {{text, "worn12"}, {longer, "worn28"}, {longer, "worn44"}};
    for (const auto &c : cases) {
        const std::string worn = strips.Read(c.text.c_str(), c.wear);
        // At least a run of eight cells, at most a reject a cell.
        EXPECT_EQ(worn.find_first_not_of('!', 1), std::string::npos) << c.wear << ": " << worn;
        EXPECT_GE(worn.size(), 1u + 8u) << c.wear << ": " << worn;
        EXPECT_LE(worn.size(), 1u + c.text.size()) << c.wear << ": " << worn;
    }
    EXPECT_EQ(strips.Read(text.c_str(), "specks12"), "B");
}

// The font's own '-' printed in a blank cell between two characters of an
// OCR-B line, its middle moved across the line: where the font sets it
// (half the digits' height) it is a '-'; where a bar of a '5' or a '2'
// stands (their top or base line) it is a character not read, a '!'; under
// the line, where a stroke crosses the band, it is no character at all.
TEST(DvkLineSearch, AMarkIsReadOnlyInItsPlaceOnTheLine) {
    dvk::Module &m = KitFonts();
    ASSERT_NE(m.fonts.Get('B'), nullptr);
    const std::string dir = ::testing::TempDir() + "dvk-mark-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const int32_t pitch = ReadablePitch(m, dir, "<0123-4567>");
    ASSERT_NE(pitch, 0) << "a clean line is read at neither pitch";
    const struct {
        const char *place;
        const char *read;
    } cases[] = {
        {"dash0.5", "B<0123-4567>"},
        {"dash0.08", "B<0123!4567>"},
        {"dash0.92", "B<0123!4567>"},
        {"dash1.4", "B<01234567>"},
    };
    for (const auto &c : cases) EXPECT_EQ(ReadFixture(m, dir, pitch, "<0123 4567>", c.place), c.read) << c.place;
    std::filesystem::remove_all(dir);
}

// A character hidden under a blot: as wide as a character cell and taller
// than the line (no box of it fits, and its cut is tall, so the extent
// leaves no '!' of its own), or a worn half of a character.  Between two
// characters read a pitch apart, it leaves a '!' in its place; a blank cell
// or a speck there leaves nothing.
TEST(DvkLineSearch, ACharacterNotReadBetweenTwoLeavesAReject) {
    dvk::Module &m = KitFonts();
    struct Case {
        const char *what;
        int kind;  // 0 tall blot, 1 the character's lower half only, 2 blank, 3 a speck
        const char *read;
    };
    const Case cases[] = {
        {"tall blot", 0, "E<123!567<"},
        {"lower half", 1, "E<123!567<"},
        {"blank cell", 2, "E<123567<"},
        {"speck", 3, "E<123567<"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = 0, h = 0;
        dvk::Dib page = Codeline("<1234567<", qxmicr::MicrFont::E13B, 200, w, h, [&](uint8_t *line, int lw, int lh, int cell) {
            const int baseline = lh * 2 / 3, x0 = 2 * cell + 4 * cell;  // the '4'
            auto px = [&](int y, int x) -> uint8_t & { return line[size_t(y) * size_t(lw) + size_t(x)]; };
            for (int y = 0; y < lh; ++y)
                for (int x = x0; x < x0 + cell; ++x)
                    if (c.kind != 1 || y < baseline - 12) px(y, x) = 230;
            if (c.kind == 0)
                for (int y = baseline - 36; y < baseline + 8; ++y)
                    for (int x = x0 + 1; x < x0 + cell - 3; ++x) px(y, x) = 30;
            if (c.kind == 3)
                for (int y = baseline - 14; y < baseline - 11; ++y)
                    for (int x = x0 + 6; x < x0 + 9; ++x) px(y, x) = 30;
        });
        ReadTextOptions o = CallerOptions('E');
        char text[32] = {};
        dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 32, text, nullptr);
        EXPECT_STREQ(text, c.read);
    }
}

// Characters at the ends of a line hidden under a hatch of ink (no box of
// it fits, and the search found no character before or after them): each
// cell at the line's pitch that holds ink as high as a character leaves a
// '!', one a blank cell beyond the text too; a blank end leaves nothing.
TEST(DvkLineSearch, CharactersNotReadAtTheEndsLeaveARejectACell) {
    dvk::Module &m = KitFonts();
    struct Case {
        const char *what;
        std::vector<int> hatched;  // cells of "<1234567<" under the hatch
        std::vector<int> blank;    // cells erased
        const char *read;
        std::vector<int> worn = {};  // cells erased to a piece of a bar
    };
    const Case cases[] = {
        {"the last", {8}, {}, "E<1234567!"},
        {"the first", {0}, {}, "E!1234567<"},
        {"the last two", {7, 8}, {}, "E<123456!!"},
        {"after a blank cell", {8}, {7}, "E<123456!"},
        {"the last erased", {}, {8}, "E<1234567"},
        {"the last worn to a piece of a bar", {}, {8}, "E<1234567!", {8}},
        {"the first worn to a piece of a bar", {}, {0}, "E!1234567<", {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = 0, h = 0;
        dvk::Dib page = Codeline("<1234567<", qxmicr::MicrFont::E13B, 200, w, h, [&](uint8_t *line, int lw, int lh, int cell) {
            const int baseline = lh * 2 / 3;
            auto px = [&](int y, int x) -> uint8_t & { return line[size_t(y) * size_t(lw) + size_t(x)]; };
            for (const int k : c.blank)
                for (int y = 0; y < lh; ++y)
                    for (int x = 2 * cell + k * cell; x < 3 * cell + k * cell; ++x) px(y, x) = 230;
            for (const int k : c.hatched)
                for (int y = 0; y < lh; ++y)
                    for (int x = 2 * cell + k * cell; x < 3 * cell + k * cell; ++x) px(y, x) = 230;
            for (const int k : c.hatched)
                for (int y = baseline - 24; y < baseline; ++y)
                    for (int x = 2 * cell + k * cell + 1; x < 3 * cell + k * cell - 3; ++x)
                        if ((x + y) % 4 == 0) px(y, x) = 30;
            for (const int k : c.worn)
                for (int y = baseline - 13; y < baseline - 10; ++y)
                    for (int x = 2 * cell + k * cell + 4; x < 2 * cell + k * cell + 10; ++x) px(y, x) = 30;
        });
        ReadTextOptions o = CallerOptions('E');
        char text[32] = {};
        dvk::ReadText(m, page.data(), 0, 0, w, h, 0, &o, 32, text, nullptr);
        EXPECT_STREQ(text, c.read);
    }
}

namespace {

// A line of the second stage without an image: characters read at a pitch
// of 20 rows, 14 long and 22 high, and strokes of ink (half their box inked)
// where characters were not read, each at a level over the thresholds (1
// unless given).
class FakeLine final : public dvk::LineAccess {
public:
    std::vector<TextInfo> records;
    std::vector<dvk::Box> ink;  // x across, y along
    std::vector<int32_t> levels;

    void Character(int32_t cell) { records.push_back(TextInfo{60, 82, 20 * cell + 3, 20 * cell + 17, '5', {}}); }
    void Ink(int32_t cell, int32_t level = 1) {
        levels.resize(ink.size(), 1);
        ink.push_back(dvk::Box{61, 81, 20 * cell + 4, 20 * cell + 16});
        levels.push_back(level);
    }
    int32_t Level(size_t k) const { return k < levels.size() ? levels[k] : 1; }
    std::string Text() const {
        std::string t;
        for (const TextInfo &r : records) t += r.chr;
        return t;
    }

    int32_t Count() const override { return int32_t(records.size()); }
    const TextInfo &Record(int32_t k) const override { return records[size_t(k)]; }
    void Insert(int32_t at, const dvk::Box &b, char chr) override {
        records.insert(records.begin() + at, TextInfo{b.x0, b.x1, b.y0, b.y1, chr, {}});
    }
    void Add(const dvk::Box &b, char chr) override { records.push_back(TextInfo{b.x0, b.x1, b.y0, b.y1, chr, {}}); }
    void KeepCharacters(int32_t, int32_t) override {}
    void SearchRows(int32_t, int32_t, int32_t, int32_t) override {}
    bool LineBand(int32_t, bool, int32_t &top, int32_t &base) override {
        top = 60;
        base = 82;
        return true;
    }
    dvk::Box InkBox(int32_t a, int32_t b, int32_t first, int32_t end, int32_t offset) override {
        dvk::Box box{b, a, first, end};
        for (size_t j = 0; j < ink.size(); ++j) {
            const dvk::Box &k = ink[j];
            if (Level(j) > offset && k.y0 < end && k.y1 > first && k.x0 < b && k.x1 > a) {
                box.x0 = std::min(box.x0, std::max(a, k.x0));
                box.x1 = std::max(box.x1, std::min(b, k.x1));
            }
        }
        return box;
    }
    bool RowInk(int32_t row, int32_t a, int32_t b, int32_t offset) override {
        for (size_t j = 0; j < ink.size(); ++j) {
            const dvk::Box &k = ink[j];
            if (Level(j) > offset && k.y0 <= row && row < k.y1 && k.x0 < b && k.x1 > a) return true;
        }
        return false;
    }
    int64_t InkPixels(const dvk::Box &box, int32_t offset, int64_t *over) override {
        int64_t n = 0, sum = 0;
        for (size_t j = 0; j < ink.size(); ++j) {
            const dvk::Box &k = ink[j];
            const int64_t w = std::min(box.x1, k.x1) - std::max(box.x0, k.x0);
            const int64_t h = std::min(box.y1, k.y1) - std::max(box.y0, k.y0);
            if (Level(j) <= offset || w <= 0 || h <= 0) continue;
            n += w * h / 2;
            sum += w * h / 2 * Level(j);
        }
        if (over) *over = sum;
        return n;
    }
    bool InkBand(int32_t height, int32_t &top, int32_t &base) override {
        top = 60;
        base = 60 + height;
        return !ink.empty();
    }
};

// The sizes of FakeLine's font.
dvk::LineGeometry FakeGeometry() {
    dvk::LineGeometry g;
    g.region = dvk::Box{0, 120, 0, 400};
    g.pitch = 20;
    g.gap = 2;
    g.minWidth = 8;
    g.nextGap = 1;
    g.height = 20;
    g.tallest = 22;
    return g;
}

// Beyond the characters read, each cell at the pitch with ink as high as a
// character leaves a '!'.  After the text (before the first record: the
// records run against the text) over one blank cell too, the space before
// a last field, not over two; before the text over none, where a stamp or
// background print stands.
TEST(DvkLineSearch, CellsBeyondTheEndsLeaveARejectAfterTheTextOverOneBlankCell) {
    struct Case {
        const char *what;
        std::vector<int32_t> inked;
        const char *read;
    };
    // Characters in cells 5 to 9.
    const Case cases[] = {
        {"next to the last record", {10, 11}, "55555!!"},
        {"after the last record, over one blank cell", {11, 12}, "55555"},
        {"next to the first record", {3, 4}, "!!55555"},
        {"before the first record, over one blank cell", {2, 3}, "!!55555"},
        {"before the first record, over two blank cells", {1, 2}, "55555"},
    };
    const dvk::LineGeometry g = FakeGeometry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeLine line;
        for (int32_t cell = 5; cell < 10; ++cell) line.Character(cell);
        for (const int32_t cell : c.inked) line.Ink(cell);
        dvk::ShowUnreadCells(line, 0, g);
        EXPECT_EQ(line.Text(), c.read);
    }
}

// Between two characters read a pitch apart, a cell with ink leaves a '!'
// when its ink is at half the level of the line's print at least: paler
// ink there is a stamp's frame or words or background print crossing the
// blank between two fields, at every resolution.
TEST(DvkLineSearch, PaleInkBetweenTwoCharactersLeavesNoReject) {
    struct Case {
        const char *what;
        int32_t level;
        const char *read;
    };
    // Characters in cells 5 to 9 and 11 to 12 printed at level 40.
    const Case cases[] = {
        {"as dark as the print", 40, "55555!55"},
        {"at half its level", 21, "55555!55"},
        {"paler", 20, "5555555"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const dvk::LineGeometry g = FakeGeometry();
        FakeLine line;
        for (const int32_t cell : {5, 6, 7, 8, 9, 11, 12}) {
            line.Character(cell);
            line.Ink(cell, 40);
        }
        line.Ink(10, c.level);
        dvk::ShowUnreadCells(line, 0, g);
        EXPECT_EQ(line.Text(), c.read);
    }
}

// A character worn to a piece of one stroke in the cell next to an end of
// the text leaves a '!': a solid piece, clear of the end character, with
// paper beyond it.  A speck, a thin line slanting through the cell, a piece
// joined to the end character, or ink that runs on along the line or out
// of its band leaves nothing.
TEST(DvkLineSearch, APieceOfAWornCharacterNextToAnEndLeavesAReject) {
    struct Case {
        const char *what;
        std::vector<dvk::Box> ink;
        const char *read;
    };
    // Characters in cells 5 to 9; records xi 103 .. xf 197.
    const Case cases[] = {
        {"after the last record", {{70, 74, 205, 213}}, "55555!"},
        {"before the first record", {{70, 74, 85, 93}}, "!55555"},
        {"a speck", {{70, 72, 205, 207}}, "55555"},
        {"a thin slanting line",
         {{62, 64, 205, 207}, {64, 66, 207, 209}, {66, 68, 209, 211}, {68, 70, 211, 213}},
         "55555"},
        {"a cell further", {{70, 74, 225, 233}}, "55555"},
        {"joined to the last record", {{70, 74, 196, 206}}, "55555"},
        {"running on along the line", {{70, 74, 205, 240}}, "55555"},
        {"running out of the band", {{50, 74, 205, 213}}, "55555"},
    };
    const dvk::LineGeometry g = FakeGeometry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeLine line;
        for (int32_t cell = 5; cell < 10; ++cell) line.Character(cell);
        line.ink = c.ink;
        dvk::ShowUnreadCells(line, 0, g);
        EXPECT_EQ(line.Text(), c.read);
    }
}

// A line that read next to nothing: each cell with ink leaves a '!' where
// at least eight of them run on, each at most ten pitches from the next and
// ink in one cell of four of the run at least (worn ribbons leave whole
// stretches blank; dirt strewn along the band is sparser); a line that read
// four characters is shown by its cells around them (ShowUnreadCells) and
// left as it is.  A run whose band does not stand out of the ink of most
// bands beside it is no line; a run of it with blanks of two cells at
// most, clear of that ink, still is.  Print along all of it on one side
// only (a signature's or a stamp's) does not hide it.
TEST(DvkLineSearch, ALineOfInkedCellsThatReadNextToNothingLeavesARejectACell) {
    struct Case {
        const char *what;
        std::vector<int32_t> characters, inked;
        const char *read;
        std::vector<dvk::Box> beside = {};  // ink off the line's band
    };
    const Case cases[] = {
        {"eight cells", {}, {2, 3, 4, 5, 6, 7, 8, 9}, "!!!!!!!!"},
        {"seven cells", {}, {2, 3, 4, 5, 6, 7, 8}, ""},
        {"eight over one blank cell", {}, {2, 3, 4, 6, 7, 8, 9, 10}, "!!!!!!!!"},
        {"eight over two blank cells", {}, {2, 3, 4, 7, 8, 9, 10, 11}, "!!!!!!!!"},
        {"eight over nine blank cells", {}, {2, 3, 4, 5, 15, 16, 17, 18}, "!!!!!!!!"},
        {"four and four ten blank cells apart", {}, {2, 3, 4, 5, 16, 17, 18, 19}, ""},
        {"one cell in four", {}, {0, 4, 8, 12, 16, 20, 24, 28}, "!!!!!!!!"},
        {"one cell in five", {}, {0, 5, 10, 15, 20, 25, 30, 35}, ""},
        {"ink beside the line's end", {}, {2, 3, 4, 5, 6, 7, 8, 9, 14, 15}, "!!!!!!!!", {{0, 58, 200, 322}}},
        {"ink beside all of it", {}, {2, 3, 4, 5, 6, 7, 8, 9, 14, 15}, "", {{0, 58, 0, 322}}},
        {"print along all of it under the line", {}, {2, 3, 4, 5, 6, 7, 8, 9}, "!!!!!!!!", {{84, 120, 0, 400}}},
        {"three characters among them", {4, 6, 8}, {2, 3, 5, 7, 9, 10, 11, 12}, "!!5!5!5!!!!"},
        {"four characters among them", {4, 6, 8, 10}, {2, 3, 5, 7, 9, 11, 12, 13}, "5555"},
    };
    dvk::LineGeometry g = FakeGeometry();
    g.region.y1 = 40 * g.pitch;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeLine line;
        for (const int32_t cell : c.characters) line.Character(cell);
        for (const int32_t cell : c.inked) line.Ink(cell);
        line.ink.insert(line.ink.end(), c.beside.begin(), c.beside.end());
        dvk::ShowWornLine(line, 0, g);
        EXPECT_EQ(line.Text(), c.read);
    }
}

}  // namespace

// What the search of the stretches at the ends adds to a line: a '-' found
// between two characters read is kept, in its place along the line, for
// the checks of the marks; one beyond the characters (a stroke or dirt
// past the text) and the stretches' '!' go, the cells showing what is left
// unread.
TEST(DvkLineSearch, AMarkFoundInTheStretchesBetweenTwoCharactersIsKept) {
    dvk::Module &m = KitFonts();
    const dvk::FontRecord *font = m.fonts.Get('B');
    ASSERT_NE(font, nullptr);
    dvk::WorkImage image;
    image.rowLength = 120;
    image.rowCount = 400;
    image.pixels.assign(size_t(image.rowLength) * size_t(image.rowCount), 0);
    const std::vector<uint8_t> thresholds(size_t(image.rowCount), 0);
    const ReadTextOptions o = CallerOptions('B');
    dvk::ReadWork work = dvk::ReadWorkBound(int64_t(image.rowLength) * image.rowCount);
    std::vector<TextInfo> records(64);
    dvk::line_search::LineSearch search(m, image, thresholds.data(), 2, o, dvk::ReadFonts{font, nullptr}, 64,
                                        records.data(), 200, false, work);
    dvk::LineAccess &line = search;
    // Boxes: across x0..x1, along y0..y1.
    line.Add(dvk::Box{60, 82, 100, 114}, '1');
    line.Add(dvk::Box{60, 82, 140, 154}, '2');
    const int32_t read = line.Count();
    line.Add(dvk::Box{70, 73, 120, 134}, '-');  // between the two
    line.Add(dvk::Box{70, 73, 180, 194}, '-');  // after the last
    line.Add(dvk::Box{70, 73, 60, 74}, '-');    // before the first
    line.Add(dvk::Box{60, 82, 200, 214}, '!');
    line.KeepCharacters(0, read);
    std::string text;
    for (int32_t k = 0; k < line.Count(); ++k) text += line.Record(k).chr;
    EXPECT_EQ(text, "1-2");
    ASSERT_EQ(line.Count(), 3);
    EXPECT_EQ(line.Record(1).xi, 120);
    EXPECT_EQ(line.Record(1).yi, 70);
}
