// The classifier on hand-made fonts written out as literal tables, the
// confidence and size tests, the frames and the text assembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "DvkClassify.h"
#include "DvkTestFonts.h"

using dvk::Box;
using dvk::Classification;
using dvk::FontRecord;

namespace {

// Frame 4 bits x 2 rows, 2-bit tuples, two per row: 4 features of 4
// values.  Template rows: feature 0..3, each 4 scores for values 0..3.
FontRecord LiteralFont(const std::vector<dvk::ClassTemplates> &classes) {
    FontRecord f;
    f.id = 'E';
    f.classifier.frameBits = 4;
    f.classifier.frameRows = 2;
    f.classifier.tupleBits = 2;
    f.classifier.featureCount = 4;
    f.classifier.tupleValues = 4;
    f.classifier.tuplesPerRow = 2;
    EXPECT_TRUE(dvk::BuildClassifierTable(f.classifier, classes));
    return f;
}

// Frame words 0b1001 and 0b0110 give the features 2, 1, 1, 2 (groups from
// the top of the 4-bit field); bits above the field are not read.
const uint32_t kFrame[2] = {0xF0u | 0x9u, 0x6u};

// Scores that pick 50 from each selected cell: distance 200 for kFrame.
const std::vector<int16_t> k200 = {0, 0, 50, 0, /**/ 0, 50, 0, 0, /**/ 0, 50, 0, 0, /**/ 0, 0, 50, 0};
// 25 per cell: distance 100.
const std::vector<int16_t> k100 = {0, 0, 25, 0, /**/ 0, 25, 0, 0, /**/ 0, 25, 0, 0, /**/ 0, 0, 25, 0};
// Matches exactly: distance 0 (a cell of 9 elsewhere is not selected).
const std::vector<int16_t> k0 = {9, 9, 0, 9, /**/ 9, 0, 9, 9, /**/ 9, 0, 9, 9, /**/ 9, 9, 0, 9};

TEST(DvkClassifier, FeaturesSelectScoresAndTheSmallestDistanceWins) {
    FontRecord f = LiteralFont({{'1', {k200}}, {'2', {k100, k200}}, {'3', {k200}}});
    Classification c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, '2');
    EXPECT_EQ(c.d1, 100);
    // '3' is stored first and '1' last: at equal distance '3' stays second.
    EXPECT_EQ(c.second, '3');
    EXPECT_EQ(c.d2, 200);
}

TEST(DvkClassifier, TiesGoToTheClassStoredFirst) {
    // Class 1 is stored before class 0.
    FontRecord f = LiteralFont({{'A', {k100}}, {'B', {k100}}});
    Classification c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, 'B');
    EXPECT_EQ(c.second, 'A');
    EXPECT_EQ(c.d1, 100);
    EXPECT_EQ(c.d2, 100);
}

TEST(DvkClassifier, SumsAreSixteenBitSignedAndTheirSizeIsTheDistance) {
    const std::vector<int16_t> negative = {0, 0, -30, 0, /**/ 0, -30, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0};
    // 4 x 10000 = 40000 wraps to -25536.
    const std::vector<int16_t> wraps = {0, 0, 10000, 0, /**/ 0, 10000, 0, 0, /**/ 0, 10000, 0, 0, /**/ 0, 0, 10000, 0};
    FontRecord f = LiteralFont({{'N', {negative}}, {'W', {wraps}}});
    Classification c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, 'N');
    EXPECT_EQ(c.d1, 60);
    EXPECT_EQ(c.d2, 25536);
    // Such tables are summed whole: a partial sum says nothing of the end.
    EXPECT_FALSE(f.classifier.sumsOnlyGrow);
    EXPECT_FALSE(LiteralFont({{'W', {wraps}}}).classifier.sumsOnlyGrow);
    EXPECT_FALSE(LiteralFont({{'N', {negative}}, {'1', {k100}}}).classifier.sumsOnlyGrow);
    EXPECT_TRUE(LiteralFont({{'1', {k100}}, {'2', {k200}}}).classifier.sumsOnlyGrow);
}

// A template stopped short once past the best so far still gives the
// distances of the full sums, the second included.
TEST(DvkClassifier, StoppingASumEarlyKeepsBestAndSecond) {
    FontRecord f = LiteralFont({{'1', {k200}}, {'2', {k100, k0}}, {'3', {k200, k100}}, {'4', {k0}}});
    ASSERT_TRUE(f.classifier.sumsOnlyGrow);
    Classification c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, '4');
    EXPECT_EQ(c.d1, 0);
    EXPECT_EQ(c.second, '2');
    EXPECT_EQ(c.d2, 0);
    f = LiteralFont({{'1', {k100}}, {'2', {k200}}, {'3', {k200, k100}}});
    c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, '3');
    EXPECT_EQ(c.d1, 100);
    EXPECT_EQ(c.second, '1');
    EXPECT_EQ(c.d2, 100);
    // Scores above a byte are summed as they are stored; a word without
    // ink (the second word of a blank frame) adds its value-0 scores.
    const std::vector<int16_t> k1200 = {0, 0, 300, 0, /**/ 0, 300, 0, 0, /**/ 0, 300, 0, 0, /**/ 0, 0, 300, 0};
    const std::vector<int16_t> blank = {7, 9, 9, 9, /**/ 5, 9, 9, 9, /**/ 11, 0, 0, 0, /**/ 13, 0, 0, 0};
    f = LiteralFont({{'1', {k1200}}, {'2', {k100, k1200}}, {'3', {blank}}});
    ASSERT_TRUE(f.classifier.sumsOnlyGrow);
    c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, '3');
    EXPECT_EQ(c.d1, 9 + 9 + 0 + 0);
    EXPECT_EQ(c.second, '2');
    EXPECT_EQ(c.d2, 100);
    const uint32_t firstWordOnly[2] = {0x9u, 0xF0u};
    c = dvk::classify_character(f, firstWordOnly);
    EXPECT_EQ(c.best, '3');
    EXPECT_EQ(c.d1, 9 + 9 + 11 + 13);
    EXPECT_EQ(c.second, '2');
    EXPECT_EQ(c.d2, 25 + 25);
}

// A window is matched against the templates of its own resolution: the
// 200-dpi template that fits the frame exactly does not take a 100-dpi
// window from the 100-dpi one.
TEST(DvkClassifier, AWindowIsMatchedAgainstTheTemplatesOfItsResolution) {
    FontRecord f = LiteralFont({{'0', {k100}}, {'1', {k0, k200}}});
    // Stored order: class '1' (its two templates), then class '0'.
    f.templateReads = {dvk::kReadsAt200 | dvk::kReadsAt300, dvk::kReadsAt100, dvk::kReadsAtAny};
    struct Case {
        int32_t dpi;
        char best, second;
        uint16_t d1, d2;
    };
    const Case cases[] = {
        {100, '0', '1', 100, 200},
        {200, '1', '0', 0, 100},
        {300, '1', '0', 0, 100},
        {0, '1', '0', 0, 100},    // not known: every template
        {150, '1', '0', 0, 100},  // nor a resolution of the table
    };
    for (const Case &c : cases) {
        const Classification r = dvk::classify_character(f, kFrame, c.dpi);
        EXPECT_EQ(r.best, c.best) << c.dpi;
        EXPECT_EQ(r.second, c.second) << c.dpi;
        EXPECT_EQ(r.d1, c.d1) << c.dpi;
        EXPECT_EQ(r.d2, c.d2) << c.dpi;
    }
    // A class with no template of the window's resolution is no candidate.
    f.templateReads = {dvk::kReadsAt200, dvk::kReadsAt200, dvk::kReadsAt200};
    const Classification none = dvk::classify_character(f, kFrame, 100);
    EXPECT_EQ(none.best, '!');
    EXPECT_EQ(none.d1, 0xFFFF);
    f.templateReads = {dvk::kReadsAt200, dvk::kReadsAt200, dvk::kReadsAt100};
    const Classification alone = dvk::classify_character(f, kFrame, 100);
    EXPECT_EQ(alone.best, '0');
    EXPECT_EQ(alone.second, '!');
    // Without the table every read matches every template.
    f.templateReads.clear();
    EXPECT_EQ(dvk::classify_character(f, kFrame, 100).best, '1');
}

TEST(DvkClassifier, OneClassLeavesNoSecondAndAClassWithoutTemplatesNeverWins) {
    FontRecord f = LiteralFont({{'1', {k100}}});
    Classification c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, '1');
    EXPECT_EQ(c.second, '!');
    EXPECT_EQ(c.d2, 0xFFFF);
    f.confidence['1'] = 89;  // atan(654.35) is 89.9 degrees
    EXPECT_TRUE(dvk::confidence_test(c, f));
    FontRecord none = LiteralFont({{'1', {}}});
    c = dvk::classify_character(none, kFrame);
    EXPECT_EQ(c.best, '!');
    EXPECT_EQ(c.d1, 0xFFFF);
    FontRecord empty = LiteralFont({});
    EXPECT_EQ(dvk::classify_character(empty, kFrame).best, '!');
}

TEST(DvkConfidence, AnglesAgainstTheEntries) {
    FontRecord f = LiteralFont({{'1', {k0}}});
    struct Case {
        uint8_t code;
        uint16_t d1, d2;
        uint8_t entry;
        bool confident;
    };
    const Case cases[] = {
        {'1', 0, 0, 90, true},          // an exact match, whatever the second
        {'1', 100, 200, 45, true},      // 45 degrees
        {'1', 100, 200, 46, false},
        {'1', 100, 100, 0, true},
        {'1', 100, 150, 27, false},     // 26.56 truncates to 26
        {'1', 100, 150, 26, true},
        {'1', 1, 0xFFFF, 89, true},     // one class: close to 90 degrees
        {'1', 1, 0xFFFF, 90, false},
        {'1', 1, 0xFFFF, 128, false},   // entries of 128 and more are never reached
        {'1', 0, 0, 200, true},
        {0xE9, 100, 200, 45, true},     // codes of 128 and more use their own entry
        {0xE9, 100, 200, 46, false},
    };
    for (const Case &c : cases) {
        f.confidence.fill(0);
        f.confidence[c.code] = c.entry;
        Classification r{char(c.code), '!', c.d1, c.d2};
        EXPECT_EQ(dvk::confidence_test(r, f), c.confident)
            << int(c.code) << " " << c.d1 << "/" << c.d2 << " entry " << int(c.entry);
    }
}

TEST(DvkConfidence, AReadTakesTheAngleOfItsResolution) {
    FontRecord f = LiteralFont({{'1', {k0}}});
    f.confidence['1'] = 46;
    f.confidenceByDpi.assign(dvk::kDpiClasses, f.confidence);
    f.confidenceByDpi[1]['1'] = 45;
    const Classification r{'1', '!', 100, 200};  // 45 degrees
    EXPECT_FALSE(dvk::confidence_test(r, f));
    EXPECT_FALSE(dvk::confidence_test(r, f, 100));
    EXPECT_TRUE(dvk::confidence_test(r, f, 200));
    EXPECT_FALSE(dvk::confidence_test(r, f, 300));
}

TEST(DvkConfidence, ExactTemplateFromTheTable) {
    FontRecord f = LiteralFont({{'1', {k0}}, {'2', {k200}}});
    Classification c = dvk::classify_character(f, kFrame);
    EXPECT_EQ(c.best, '1');
    EXPECT_EQ(c.d1, 0);
    f.confidence['1'] = 90;
    EXPECT_TRUE(dvk::confidence_test(c, f));
}

TEST(DvkSizeClass, BoxMustFitAClassThatListsTheCharacter) {
    FontRecord f;
    dvk::SizeClass digits{"0123456789", 10, 20, 18, 26, {}, {}};
    dvk::SizeClass dash{"-", 10, 4, 18, 8, {}, {}};
    f.sizeClasses = {digits, dash};
    struct Case {
        Box box;  // x across, y along
        char c;
        bool fits;
    };
    const Case cases[] = {
        {{0, 20, 0, 10}, '5', true},    // across 20, along 10: the lower bounds
        {{0, 26, 0, 18}, '5', true},    // the upper bounds
        {{0, 27, 0, 18}, '5', false},
        {{0, 20, 0, 9}, '5', false},
        {{0, 6, 0, 12}, '-', true},
        {{0, 6, 0, 12}, '5', false},    // the dash's size, not a digit's class
        {{0, 22, 0, 12}, '-', false},
        {{0, 22, 0, 12}, 'A', false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dvk::size_class_accepts(c.box, f, c.c), c.fits) << c.c << " " << c.box.x1 << "x" << c.box.y1;
}

TEST(DvkFrames, BoxFrameIsCentredFromTheBitPlanes) {
    FontRecord f;
    f.classifier.frameBits = 8;
    f.classifier.frameRows = 4;
    // Extent from row 10: planes[5] has rows 12 and 14, planes[6] row 15.
    std::vector<uint32_t> planes(8, 0);
    planes[5] = (1u << 2) | (1u << 4);
    planes[6] = 1u << 5;
    std::vector<uint32_t> frame(8, 0xDEAD);
    dvk::frame_from_box(f, 10, Box{5, 7, 12, 15}, planes.data(), frame.data());
    // along 3 -> shifted up by (8 - 3) / 2 = 2; across 2 -> from word 1.
    EXPECT_EQ(frame[0], 0u);
    EXPECT_EQ(frame[1], 0b10100u);
    EXPECT_EQ(frame[2], 0u);  // row 15 is past the box
    EXPECT_EQ(frame[3], 0u);
}

// In an image doubled from 100 dpi a box is whole pairs of rows, and a
// glyph comes out a source pixel wider or narrower by where it falls: its
// pairs must fall the same way on the 4-bit tuples at every width.
TEST(DvkFrames, PairsOfRowsFallTheSameWayOnTheTuplesAtEveryWidth) {
    FontRecord f;
    f.classifier.frameBits = 32;
    f.classifier.frameRows = 32;
    f.classifier.tupleBits = 4;
    struct Case {
        int32_t along;
        bool pairs;
        int32_t shift;
    } cases[] = {
        {14, true, 9},  {12, true, 9}, {16, true, 7}, {18, true, 7}, {32, true, 0}, {30, true, 1},
        {14, false, 9}, {12, false, 10}, {16, false, 8}, {15, false, 8}, {13, true, 9},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dvk::frame_along_shift(f.classifier, c.along, c.pairs), c.shift) << c.along << " " << c.pairs;
        // The frame holds the same rows at that shift.
        std::vector<uint32_t> planes(4, 0), frame(32, 0);
        planes[1] = (c.along >= 32 ? ~0u : (1u << c.along) - 1u);
        dvk::frame_from_box(f, 0, Box{1, 2, 0, c.along}, planes.data(), frame.data(), c.pairs);
        EXPECT_EQ(frame[15], uint32_t(uint64_t(planes[1]) << c.shift)) << c.along << " " << c.pairs;
    }
}

TEST(DvkFrames, ComponentFrameTakesPixelsAboveTheirRowThreshold) {
    FontRecord f;
    f.classifier.frameBits = 6;
    f.classifier.frameRows = 5;
    dvk::WorkImage w;
    w.rowLength = 3;
    w.rowCount = 4;
    w.pixels = {0, 9, 0,  //
                9, 3, 9,  //
                0, 9, 0,  //
                9, 9, 9};
    const uint8_t thresholds[4] = {2, 4, 2, 2};
    uint32_t frame[5];
    // Rows 0..2, positions 0..2: along 3 -> first bit (6 - 3) / 2 = 1;
    // across 3 -> first word (5 - 3) / 2 = 1.
    dvk::frame_from_component(f, dvk::ComponentBox{0, 2, 0, 2}, w, thresholds, frame);
    EXPECT_EQ(frame[0], 0u);
    EXPECT_EQ(frame[1], 0b0100u);  // position 0: row 1 only
    EXPECT_EQ(frame[2], 0b1010u);  // position 1: rows 0 and 2 (3 is not above 4)
    EXPECT_EQ(frame[3], 0b0100u);
    EXPECT_EQ(frame[4], 0u);
}

// ---- text assembly -------------------------------------------------------------------

TextInfo Rec(char c, int32_t alongStart, int32_t alongEnd) { return TextInfo{0, 20, alongStart, alongEnd, c, {}}; }

std::string Assemble(std::vector<TextInfo> recs, char id, char space, int32_t maxTextLen, bool unify,
                     int32_t *errors = nullptr, int32_t *kept = nullptr) {
    FontRecord f;
    f.id = id;
    f.params.charPitch = 20;
    int32_t count = int32_t(recs.size());
    std::vector<char> text(size_t(maxTextLen) + 8, '#');
    int32_t e = dvk::assemble_text(count, f, space, maxTextLen, unify, recs.data(), text.data());
    if (errors) *errors = e;
    if (kept) *kept = count;
    return std::string(text.data());
}

TEST(DvkAssemble, SeparatorsCollapseAndTheTextRunsFromTheLastRecord) {
    int32_t kept = 0;
    EXPECT_EQ(Assemble({Rec('A', 0, 10), Rec('_', 0, 300), Rec('_', 0, 300), Rec('B', 40, 50), Rec('_', 0, 300)},
                       'E', 'C', 256, false, nullptr, &kept),
              "EB_A");
    EXPECT_EQ(kept, 3);
    EXPECT_EQ(Assemble({Rec('_', 0, 300), Rec('A', 0, 10)}, 'E', 'C', 256, false, nullptr, &kept), "EA");
    EXPECT_EQ(Assemble({}, 'E', 'S', 256, false, nullptr, &kept), "E");
    EXPECT_EQ(kept, 0);
}

TEST(DvkAssemble, FontLetters) {
    struct Case {
        char id, letter;
    };
    for (Case c : {Case{'C', 'B'}, Case{'F', 'B'}, Case{'E', 'E'}, Case{'H', 'H'}, Case{'M', 'M'}, Case{'B', 'B'}})
        EXPECT_EQ(Assemble({Rec('1', 0, 10)}, c.id, 'C', 256, false), std::string(1, c.letter) + "1");
}

TEST(DvkAssemble, BlanksByPitch) {
    // Pitch 20; gap = start of the later character - end of the earlier - 3.
    struct Case {
        int32_t gap;
        char space;
        const char *text;
    };
    const Case cases[] = {
        {57, 'S', "E2   1"},  // 2.85 pitches: 0.85 is at least 80 %
        {55, 'S', "E2  1"},   // 2.75 pitches
        {57, 's', "E2 1"},
        {55, 's', "E2 1"},
        {57, 'C', "E21"},
        {15, 'S', "E21"},     // 0.75 of a pitch
        {16, 'S', "E2 1"},    // 0.8
        {-4, 'S', "E21"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Assemble({Rec('1', 0, 10), Rec('2', 10 + 3 + c.gap, 30 + c.gap)}, 'E', c.space, 256, false), c.text)
            << c.gap << " " << c.space;
}

TEST(DvkAssemble, NoBlanksAroundSeparatorsNorAfterTheFirstCharacterOfARegion) {
    // Text order: 3, _, 2, 1; 2 and 1 are 57 apart but 2 opens its region.
    EXPECT_EQ(Assemble({Rec('1', 0, 10), Rec('2', 70, 80), Rec('_', 0, 300), Rec('3', 200, 210)}, 'E', 'S', 256,
                       false),
              "E3_21");
}

TEST(DvkAssemble, UnifyDropsTheSeparatorBetweenRegionsThatFollowAlongTheLine) {
    EXPECT_EQ(Assemble({Rec('A', 0, 10), Rec('_', 0, 300), Rec('B', 20, 30)}, 'E', 'C', 256, true), "EBA");
    EXPECT_EQ(Assemble({Rec('A', 0, 10), Rec('_', 0, 300), Rec('B', 5, 30)}, 'E', 'C', 256, true), "EB_A");
    EXPECT_EQ(Assemble({Rec('A', 0, 10), Rec('_', 0, 300), Rec('B', 20, 30)}, 'E', 'C', 256, false), "EB_A");
}

TEST(DvkAssemble, TextNeverPassesItsBufferAndDroppedErrorsDoNotCount) {
    int32_t errors = 0;
    std::vector<TextInfo> recs = {Rec('!', 0, 10), Rec('!', 12, 20), Rec('3', 22, 30), Rec('4', 32, 40)};
    // maxTextLen 4: letter, two characters, zero.
    EXPECT_EQ(Assemble(recs, 'E', 'C', 4, false, &errors), "E43");
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(Assemble(recs, 'E', 'C', 5, false, &errors), "E43!");
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Assemble(recs, 'E', 'C', 256, false, &errors), "E43!!");
    EXPECT_EQ(errors, 2);
    // Blanks stop at the limit too.
    EXPECT_EQ(Assemble({Rec('1', 0, 10), Rec('2', 200, 210)}, 'E', 'S', 6, false), "E2   ");
    EXPECT_EQ(Assemble(recs, 'E', 'C', 2, false, &errors), "E");
    EXPECT_EQ(Assemble(recs, 'E', 'C', 1, false, &errors), "");
}

// ---- doubt in a damaged line ---------------------------------------------------------

TEST(DvkDoubt, AngleOfADamagedLineGrowsWithItsRejectsUpToItsBound) {
    struct Case {
        int32_t rejects, angle;
    };
    const Case cases[] = {{0, 0},  {-3, 0}, {1, 30}, {2, 32},        {5, 38},
                          {8, 44}, {9, 45}, {10, 45}, {1000000, 45}, {INT32_MAX, 45}};
    for (const Case &c : cases) EXPECT_EQ(dvk::damaged_line_angle(c.rejects), c.angle) << c.rejects;
}

TEST(DvkDoubt, AngleOfALineShowingRejectsGrowsWithThemUpToItsBound) {
    const int32_t cases[][2] = {{0, 0},   {-3, 0},  {1, 30},  {2, 33},        {5, 42},
                                {10, 57}, {11, 60}, {12, 60}, {1000000, 60}, {INT32_MAX, 60}};
    for (const auto &c : cases) EXPECT_EQ(dvk::shown_line_angle(c[0]), c[1]) << c[0];
}

// Boxes across 0..2 and along [y, y + 4): each holds kFrame.
struct Accepted {
    const FontRecord &font;
    int32_t along;
};

void AcceptBoxes(const std::vector<Accepted> &boxes) {
    const uint32_t planes[2] = {0x9u, 0x6u};
    uint32_t frame[2];
    for (const Accepted &a : boxes) {
        dvk::frame_from_box(a.font, a.along, Box{0, 2, a.along, a.along + 4}, planes, frame);
        dvk::confidence_test(dvk::classify_character(a.font, frame), a.font);
    }
}

TextInfo Boxed(char c, int32_t along) { return TextInfo{0, 2, along, along + 4, c, {}}; }

// The text of `recs` as a font of letter 'A' assembles it; `recs` keeps
// the records it leaves and `errors` gets the rejects written.
std::string AssembleRecords(std::vector<TextInfo> &recs, int32_t &errors) {
    FontRecord f;
    f.id = 'A';
    int32_t count = int32_t(recs.size());
    char text[32];
    errors = dvk::assemble_text(count, f, 'C', int32_t(sizeof text), false, recs.data(), text);
    recs.resize(size_t(count));
    return text;
}

TEST(DvkDoubt, CharactersOfARegionHoldingARejectNeedTheWiderAngle) {
    // '1' beats '2' at 45 degrees (100 against 200), '7' beats '8' at 5
    // (100 against 110: 27 + 28 + 27 + 28 in the selected cells).
    const FontRecord sure = LiteralFont({{'1', {k100}}, {'2', {k200}}});
    const std::vector<int16_t> k110 = {0, 0, 27, 0, /**/ 0, 28, 0, 0, /**/ 0, 27, 0, 0, /**/ 0, 0, 28, 0};
    const FontRecord close = LiteralFont({{'7', {k100}}, {'8', {k110}}});
    dvk::begin_read_margins();
    AcceptBoxes({{sure, 0}, {close, 10}, {close, 30}, {sure, 40}, {close, 60}});
    EXPECT_EQ(dvk::margin_of_record(Boxed('1', 0)), 45);
    EXPECT_EQ(dvk::margin_of_record(Boxed('7', 10)), 5);
    EXPECT_EQ(dvk::margin_of_record(Boxed('Z', 10)), -1);  // read last as another character
    EXPECT_EQ(dvk::margin_of_record(Boxed('7', 11)), -1);  // a box never classified

    // Found in this order; the text runs from the last record.  The first
    // region holds a '!': its '7' at 5 degrees goes, its '1' at 45 stays,
    // and so do a character read from a box never classified ('Q') and one
    // whose box was read last as another ('Z').  The second region holds no
    // reject, yet the line shows two: its '7' goes by the line's doubt, its
    // '1' stays.
    std::vector<TextInfo> recs = {Boxed('1', 0),  Boxed('7', 10), Boxed('!', 20), Boxed('Q', 24),
                                  Boxed('Z', 30), Boxed('_', 0),  Boxed('1', 40), Boxed('7', 60)};
    int32_t errors = 0;
    EXPECT_EQ(AssembleRecords(recs, errors), "A!1_ZQ!!1");
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(recs[1].chr, '!');  // the records say what the text says
    EXPECT_EQ(recs[7].chr, '!');
    EXPECT_EQ(recs.size(), 8u);
    // A line showing no '!' keeps its '7'.
    recs = {Boxed('1', 40), Boxed('7', 60)};
    EXPECT_EQ(AssembleRecords(recs, errors), "A71");
    EXPECT_EQ(errors, 0);
    // Once the read ends its angles are gone.
    EXPECT_EQ(dvk::margin_of_record(Boxed('1', 0)), 45);
    dvk::end_read_margins();
    EXPECT_EQ(dvk::margin_of_record(Boxed('1', 0)), -1);
}

// A piece of ink paler than the print shows no '!', yet within the span of
// a region holding a reject it counts as one more: a '7' at 31 degrees
// passes the 30 of one reject, not the 32 of two.  A region without a
// reject, or a piece beyond the region's span, changes nothing.
TEST(DvkDoubt, APalePieceCountsAsARejectOfARegionHoldingOne) {
    const std::vector<int16_t> k161 = {0, 0, 40, 0, /**/ 0, 40, 0, 0, /**/ 0, 40, 0, 0, /**/ 0, 0, 41, 0};
    const FontRecord f = LiteralFont({{'7', {k100}}, {'8', {k161}}});
    dvk::begin_read_margins();
    AcceptBoxes({{f, 0}, {f, 40}, {f, 80}});
    ASSERT_EQ(dvk::margin_of_record(Boxed('7', 0)), 31);
    dvk::note_pale_piece(10, 14);
    dvk::note_pale_piece(50, 54);
    dvk::note_pale_piece(100, 104);
    // Each region a line of its own: the line's doubt, at 30 degrees for
    // one '!' shown, would take a '7' at 31 where the region holds two.
    std::vector<TextInfo> recs = {Boxed('7', 0), Boxed('!', 20)};
    int32_t errors = 0;
    EXPECT_EQ(AssembleRecords(recs, errors), "A!!");
    EXPECT_EQ(errors, 2);
    recs = {Boxed('7', 40), Boxed('7', 60)};
    EXPECT_EQ(AssembleRecords(recs, errors), "A77");
    recs = {Boxed('7', 80), Boxed('!', 90)};
    EXPECT_EQ(AssembleRecords(recs, errors), "A!7");
    EXPECT_EQ(errors, 1);
    // A new read forgets the pieces.
    dvk::begin_read_margins();
    AcceptBoxes({{f, 0}});
    recs = {Boxed('7', 0), Boxed('!', 20)};
    EXPECT_EQ(AssembleRecords(recs, errors), "A!7");
    dvk::end_read_margins();
}

// A dash in a region showing a '!' is taken for a piece of what damaged
// it: a '!' too, though its box was never doubted by angle, and so is one
// anywhere in a line showing a '!'.  A line without a reject, or one whose
// only reject is hidden, keeps its dash;
// so does a font that has no short marks.
TEST(DvkDoubt, AShortMarkInARegionShowingARejectBecomesOne) {
    FontRecord f;
    f.id = 'A';
    dvk::SizeClass tall, low;
    tall.characters = "17";
    tall.maxHeight = 20;
    tall.maxWidth = 12;
    low.characters = "-";
    low.maxHeight = 6;
    low.maxWidth = 12;
    f.sizeClasses = {tall, low};
    dvk::begin_read_margins();
    dvk::note_hidden_reject(85, 88);
    const auto assemble = [&f](std::vector<TextInfo> recs, int32_t errors) {
        int32_t count = int32_t(recs.size());
        char text[32];
        EXPECT_EQ(dvk::assemble_text(count, f, 'C', int32_t(sizeof text), false, recs.data(), text), errors);
        return std::string(text);
    };
    EXPECT_EQ(assemble({Boxed('1', 0), Boxed('-', 10), Boxed('!', 20)}, 2), "A!!1");
    EXPECT_EQ(assemble({Boxed('7', 40), Boxed('-', 50), Boxed('_', 0), Boxed('-', 80), Boxed('7', 90)}, 0),
              "A7-_-7");
    // Nor does a dash keep in another region of a line showing a '!'.
    EXPECT_EQ(assemble({Boxed('7', 40), Boxed('-', 50), Boxed('_', 0), Boxed('!', 80), Boxed('7', 90)}, 2),
              "A7!_!7");
    // With no size classes nothing is a short mark.
    std::vector<TextInfo> recs = {Boxed('1', 0), Boxed('-', 10), Boxed('!', 20)};
    int32_t errors = 0;
    EXPECT_EQ(AssembleRecords(recs, errors), "A!-1");
    EXPECT_EQ(errors, 1);
    dvk::end_read_margins();
}

TEST(DvkDoubt, OnlyConfidentBoxesOfTheLineSearchAreKeptAndANewReadForgetsThem) {
    FontRecord f = LiteralFont({{'7', {k100}}, {'8', {k100}}});  // 0 degrees
    dvk::begin_read_margins();
    AcceptBoxes({{f, 0}});
    ASSERT_EQ(dvk::margin_of_record(Boxed('8', 0)), 0);
    // A new read forgets it.
    dvk::begin_read_margins();
    EXPECT_EQ(dvk::margin_of_record(Boxed('8', 0)), -1);
    // Nor is a box the font's own angle turns away: it never makes a character.
    f.confidence['8'] = 1;
    AcceptBoxes({{f, 10}});
    EXPECT_EQ(dvk::margin_of_record(Boxed('8', 10)), -1);
    f.confidence['8'] = 0;
    dvk::begin_read_margins();
    EXPECT_EQ(dvk::margin_of_record(Boxed('8', 0)), -1);
    // A component's classification (the font check) names no box.
    const uint32_t planes[2] = {0x9u, 0x6u};
    uint32_t frame[2];
    dvk::frame_from_box(f, 0, Box{0, 2, 0, 4}, planes, frame);
    dvk::WorkImage w;
    w.rowLength = 1;
    w.rowCount = 1;
    w.pixels = {9};
    const uint8_t thresholds[1] = {0};
    dvk::frame_from_component(f, dvk::ComponentBox{0, 0, 0, 0}, w, thresholds, frame);
    dvk::confidence_test(dvk::classify_character(f, frame), f);
    EXPECT_EQ(dvk::margin_of_record(Boxed('8', 0)), -1);
    EXPECT_EQ(dvk::margin_of_record(Boxed('7', 0)), -1);
    // Outside a read nothing is kept.
    dvk::end_read_margins();
    AcceptBoxes({{f, 0}});
    EXPECT_EQ(dvk::margin_of_record(Boxed('8', 0)), -1);
}

// Reads on other threads keep angles of their own: a box one thread read
// doubtfully does not make another thread's character a reject.
TEST(DvkDoubt, EachThreadKeepsTheAnglesOfItsOwnRead) {
    const FontRecord sure = LiteralFont({{'1', {k100}}, {'2', {k200}}});
    const FontRecord even = LiteralFont({{'2', {k100}}, {'1', {k100}}});  // '1' at 0 degrees
    std::atomic<int32_t> started{0};
    auto read = [&](const FontRecord &f, std::string &text) {
        for (int32_t round = 0; round < 200; ++round) {
            dvk::begin_read_margins();
            if (round == 0) {
                ++started;
                while (started.load() < 2) std::this_thread::yield();
            }
            AcceptBoxes({{f, 0}});
            std::vector<TextInfo> recs = {Boxed('1', 0), Boxed('!', 10)};
            int32_t count = 2;
            char out[8];
            FontRecord letter;
            letter.id = 'A';
            dvk::assemble_text(count, letter, 'C', int32_t(sizeof out), false, recs.data(), out);
            dvk::end_read_margins();
            if (round == 0 || text != out) text = out;
        }
    };
    std::string a, b;
    std::thread ta(read, std::cref(sure), std::ref(a)), tb(read, std::cref(even), std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(a, "A!1");  // 45 degrees: kept
    EXPECT_EQ(b, "A!!");  // 0 degrees: a reject in a line holding one
}

// ---- look-alikes ------------------------------------------------------------------

// Two templates alike in features 0 and 1 (40 each at the values kFrame
// selects) that differ in features 2 and 3.
std::vector<int16_t> LookAlike(int16_t feature2, int16_t feature3) {
    return {0, 0, 40, 0, /**/ 0, 40, 0, 0, /**/ 0, feature2, 0, 0, /**/ 0, 0, feature3, 0};
}

TEST(DvkLookAlike, WhereTheTemplatesDifferTheEvidenceDecides) {
    struct Case {
        const char *what;
        int16_t best2, best3, second2, second3;
        uint16_t d1, d2;
        uint32_t againstBest, againstSecond;
        bool confident;
    };
    // Entry 20 degrees for '0'.
    const Case cases[] = {
        // 80 against 110: 20.6 degrees, the font's own angle suffices and
        // nothing more is measured.
        {"sure", 0, 0, 0, 30, 80, 110, 0, 0, true},
        // 120 against 150 (14 degrees); where they differ only the second
        // pays.
        {"clean look-alike", 0, 40, 0, 70, 120, 150, 0, 30, true},
        // 100 against 118 (10 degrees); feature 2 speaks for 'O' by 12,
        // feature 3 for '0' by 30: 12 x 4 > 30, between the two.
        {"between the two", 20, 0, 8, 30, 100, 118, 12, 30, false},
        // 100 against 121 (11 degrees): 7 x 4 reaches 28 exactly, and 8 x 4
        // passes it.
        {"at the ratio", 20, 0, 13, 28, 100, 121, 7, 28, true},
        {"past the ratio", 20, 0, 12, 28, 100, 120, 8, 28, false},
        // Alike everywhere: nothing tells them apart.
        {"twins", 10, 10, 10, 10, 100, 100, 0, 0, false},
    };
    for (const Case &c : cases) {
        FontRecord f = LiteralFont({{'O', {LookAlike(c.second2, c.second3)}}, {'0', {LookAlike(c.best2, c.best3)}}});
        f.confidence['0'] = 20;
        f.confidence['O'] = 20;
        const Classification r = dvk::classify_character(f, kFrame);
        EXPECT_EQ(r.best, '0') << c.what;
        EXPECT_EQ(r.second, 'O') << c.what;
        EXPECT_EQ(r.d1, c.d1) << c.what;
        EXPECT_EQ(r.d2, c.d2) << c.what;
        EXPECT_EQ(r.againstBest, c.againstBest) << c.what;
        EXPECT_EQ(r.againstSecond, c.againstSecond) << c.what;
        EXPECT_EQ(dvk::confidence_test(r, f), c.confident) << c.what;
    }
}

TEST(DvkLookAlike, AStrokeTheSecondHasAndTheFrameLacksIsNoEvidence) {
    // Feature 3 of this frame holds no ink (value 0).  '+' pays 30 there
    // for the stroke it lacks, '-' nothing: 120 against 150, 14 degrees.
    const uint32_t lacking[2] = {0x9u, 0x4u};
    const std::vector<int16_t> dash = {0, 0, 40, 0, /**/ 0, 40, 0, 0, /**/ 0, 40, 0, 0, /**/ 0, 0, 0, 0};
    const std::vector<int16_t> plus = {0, 0, 40, 0, /**/ 0, 40, 0, 0, /**/ 0, 40, 0, 0, /**/ 30, 0, 0, 0};
    FontRecord f = LiteralFont({{'+', {plus}}, {'-', {dash}}});
    f.confidence['-'] = 20;
    Classification r = dvk::classify_character(f, lacking);
    EXPECT_EQ(r.best, '-');
    EXPECT_EQ(r.d1, 120);
    EXPECT_EQ(r.d2, 150);
    EXPECT_EQ(r.againstBest + r.againstSecond, 0u);
    EXPECT_FALSE(dvk::confidence_test(r, f));
    // The same 30 where the frame holds ink (feature 3 is 2 in kFrame).
    const std::vector<int16_t> plusInked = {0, 0, 40, 0, /**/ 0, 40, 0, 0, /**/ 0, 40, 0, 0, /**/ 0, 0, 30, 0};
    f = LiteralFont({{'+', {plusInked}}, {'-', {dash}}});
    f.confidence['-'] = 20;
    r = dvk::classify_character(f, kFrame);
    EXPECT_EQ(r.d1, 120);
    EXPECT_EQ(r.againstSecond, 30u);
    EXPECT_TRUE(dvk::confidence_test(r, f));
}

TEST(DvkLookAlike, TheNearestTemplateOfEachClassIsCompared) {
    // Each class has a far template beside its near one; only the near
    // ones are compared.
    FontRecord f = LiteralFont(
        {{'O', {LookAlike(90, 90), LookAlike(0, 70)}}, {'0', {LookAlike(60, 60), LookAlike(0, 40)}}});
    f.confidence['0'] = 20;
    const Classification r = dvk::classify_character(f, kFrame);
    EXPECT_EQ(r.best, '0');
    EXPECT_EQ(r.d1, 120);
    EXPECT_EQ(r.d2, 150);
    EXPECT_EQ(r.againstBest, 0u);
    EXPECT_EQ(r.againstSecond, 30u);
    EXPECT_TRUE(dvk::confidence_test(r, f));
}

TEST(DvkLookAlike, TablesThatWrapAndClassificationsWithoutAMeasureKeepTheAngle) {
    // A negative score: a sum may wrap, and a feature's share says nothing.
    const std::vector<int16_t> negative = {0, 0, -30, 0, /**/ 0, 40, 0, 0, /**/ 0, 40, 0, 0, /**/ 0, 0, 40, 0};
    FontRecord f = LiteralFont({{'O', {LookAlike(40, 70)}}, {'0', {negative}}});
    f.confidence['0'] = 80;
    const Classification r = dvk::classify_character(f, kFrame);
    EXPECT_EQ(r.best, '0');
    EXPECT_EQ(r.againstBest + r.againstSecond, 0u);
    EXPECT_FALSE(dvk::confidence_test(r, f));
    EXPECT_FALSE(dvk::confidence_test(Classification{'0', 'O', 120, 150}, f));
}

// The count of '!' and the text of a box read as `c` beside a reject.
std::string BesideAReject(const FontRecord &f, char c) {
    std::vector<TextInfo> recs = {Boxed(c, 0), Boxed('!', 10)};
    int32_t count = 2;
    char text[8];
    const int32_t errors = dvk::assemble_text(count, f, 'C', int32_t(sizeof text), false, recs.data(), text);
    return std::to_string(errors) + " " + text;
}

TEST(DvkLookAlike, ALookAlikeKeepsItsLowAngleForTheDoubtOfItsLine) {
    FontRecord f = LiteralFont({{'O', {LookAlike(0, 70)}}, {'0', {LookAlike(0, 40)}}});
    f.confidence['0'] = 20;
    const uint32_t planes[2] = {0x9u, 0x6u};
    uint32_t frame[2];
    dvk::begin_read_margins();
    dvk::frame_from_box(f, 0, Box{0, 2, 0, 4}, planes, frame);
    EXPECT_TRUE(dvk::confidence_test(dvk::classify_character(f, frame), f));
    // 120 against 150: 14 degrees, under a damaged line's angle.
    EXPECT_EQ(dvk::margin_of_record(Boxed('0', 0)), 14);
    EXPECT_EQ(BesideAReject(f, '0'), "2 E!!");
    dvk::end_read_margins();
}

// ---- a second look ------------------------------------------------------------

// Frame {0b0010, 0}: features 0, 2, 0, 0.  Thicker across it is {0b0010,
// 0b0010} (0, 2, 0, 2), thicker along {0b0111, 0} (1, 3, 0, 0).  'A' pays
// 25 for every cell any of them selects: 100 for each.
const uint32_t kThin[2] = {0x2u, 0x0u};
const std::vector<int16_t> kEven = {25, 25, 0, 0, /**/ 0, 0, 25, 25, /**/ 25, 0, 0, 0, /**/ 25, 0, 25, 0};

// 'B' at 110 for the frame: 5 degrees, all of it where the frame holds no
// ink, so no look-alike evidence decides.
std::vector<int16_t> Second(int16_t f0v1, int16_t f1v3, int16_t f3v2) {
    return {35, f0v1, 0, 0, /**/ 0, 0, 25, f1v3, /**/ 25, 0, 0, 0, /**/ 25, 0, f3v2, 0};
}

TEST(DvkSecondLook, StrokesThickenOnePixelEachWayAcrossAndAlong) {
    FontRecord f = LiteralFont({{'A', {kEven}}});
    uint32_t v[dvk::kSecondLookVariants * 2] = {};
    dvk::second_look_frames(f.classifier, kThin, false, v);
    EXPECT_EQ(v[0], 0x2u);
    EXPECT_EQ(v[1], 0x2u);
    EXPECT_EQ(v[2], 0x7u);
    EXPECT_EQ(v[3], 0x0u);
    // Nothing grows out of the frame.
    const uint32_t edges[2] = {0x9u, 0x0u};
    dvk::second_look_frames(f.classifier, edges, false, v);
    EXPECT_EQ(v[0], 0x9u);
    EXPECT_EQ(v[1], 0x9u);
    EXPECT_EQ(v[2], 0xFu);
    EXPECT_EQ(v[3], 0x0u);
    // A doubled image grows by a pair of rows and positions.
    dvk::second_look_frames(f.classifier, kThin, true, v);
    EXPECT_EQ(v[0], 0x2u);
    EXPECT_EQ(v[1], 0x0u);
    EXPECT_EQ(v[2], 0xAu);
    EXPECT_EQ(v[3], 0x0u);
}

// A case of a look again at kThin: the second class's scores, the angle
// of 'A', whether the look takes the box and the frames it classifies.
struct LookCase {
    const char *what;
    std::vector<int16_t> second;
    int32_t needed;
    bool taken;
    int64_t spent;
};

// kThin framed and classified by `f`, its 'A' at the case's angle, in a
// read begun for it.
Classification ReadThin(FontRecord &f, const LookCase &k, uint32_t *frame) {
    f.confidence['A'] = uint8_t(k.needed);
    dvk::begin_read_margins();
    dvk::frame_from_box(f, 0, Box{0, 2, 0, 4}, kThin, frame);
    return dvk::classify_character(f, frame);
}

TEST(DvkSecondLook, ABoxShortOfItsAngleIsTakenOnlyWhenBothVariantsNameItAndOneReachesIt) {
    const LookCase cases[] = {
        // Both variants at 130 against 100: 16 degrees.
        {"agreed", Second(40, 40, 45), 8, true, 2},
        // Thicker across, 'B' comes to 95: a reject, and the other unread.
        {"a variant names another", Second(40, 40, 10), 8, false, 1},
        // 114 and 110 against 100: 7 and 5 degrees.
        {"none reaches the angle", Second(30, 30, 29), 8, false, 2},
        // 5 degrees is under half of 11: too far short to look again.
        {"too far short", Second(40, 40, 45), 11, false, 0},
    };
    for (const LookCase &k : cases) {
        FontRecord f = LiteralFont({{'B', {k.second}}, {'A', {kEven}}});
        uint32_t frame[2];
        const Classification c = ReadThin(f, k, frame);
        ASSERT_EQ(c.best, 'A') << k.what;
        ASSERT_EQ(c.d1, 100) << k.what;
        ASSERT_EQ(c.d2, 110) << k.what;
        EXPECT_FALSE(dvk::confidence_test(c, f)) << k.what;
        EXPECT_EQ(dvk::second_look_shortfall(c, f), k.spent > 0 ? k.needed - 5 : -1) << k.what;
        int64_t spent = 0;
        EXPECT_EQ(dvk::second_look(c, f, frame, false, 0, Box{0, 2, 0, 4}, spent), k.taken) << k.what;
        EXPECT_EQ(spent, k.spent) << k.what;
        // Taken, the box keeps its own 5 degrees: a reject in its line
        // still doubts it.
        EXPECT_EQ(dvk::margin_of_record(Boxed('A', 0)), k.taken ? 5 : -1) << k.what;
        if (k.taken) {
            EXPECT_EQ(BesideAReject(f, 'A'), "2 E!!") << k.what;
        }
        dvk::end_read_margins();
    }
}

// ---- a letter among digits ----------------------------------------------------------

// The classes given and then the rest of the alphabet, far from kFrame.
FontRecord Alphabet(std::vector<dvk::ClassTemplates> classes) {
    const std::vector<int16_t> far(16, 90);
    for (char c = 'A'; c <= 'Z'; ++c)
        if (std::none_of(classes.begin(), classes.end(), [&](const dvk::ClassTemplates &k) { return k.code == c; }))
            classes.push_back({uint8_t(c), {far}});
    return LiteralFont(classes);
}

// The text of records read by a font of letter `id`.
std::string AssembleRead(std::vector<TextInfo> recs, char id) {
    int32_t count = int32_t(recs.size());
    char text[32];
    FontRecord f;
    f.id = id;
    dvk::assemble_text(count, f, 'C', int32_t(sizeof text), false, recs.data(), text);
    return text;
}

// Scores that pick 27 or 28 from each selected cell: distance 110, 'I' at
// 5 degrees against a class of these.
const std::vector<int16_t> k110 = {0, 0, 27, 0, /**/ 0, 28, 0, 0, /**/ 0, 27, 0, 0, /**/ 0, 0, 28, 0};

// 5 degrees of 9: far enough for a digit or a symbol to be looked at
// again, too far for a letter of a font with an alphabet, which has
// look-alikes among the digits and the other letters.
TEST(DvkSecondLook, ALetterOfAnAlphabetNeedsMoreOfItsAngleThanADigitOrASymbol) {
    for (const char best : {'<', '7', 'A'}) {
        const bool letter = best == 'A';
        FontRecord f = Alphabet({{uint8_t(best), {kEven}}, {'B', {Second(40, 40, 45)}}});
        f.confidence[uint8_t(best)] = 9;
        uint32_t frame[2];
        dvk::begin_read_margins();
        dvk::frame_from_box(f, 0, Box{0, 2, 0, 4}, kThin, frame);
        const Classification c = dvk::classify_character(f, frame);
        ASSERT_EQ(c.best, best);
        ASSERT_EQ(c.d1, 100);
        ASSERT_EQ(c.d2, 110);
        EXPECT_FALSE(dvk::confidence_test(c, f)) << best;
        EXPECT_EQ(dvk::second_look_shortfall(c, f), letter ? -1 : 4) << best;
        int64_t spent = 0;
        EXPECT_EQ(dvk::second_look(c, f, frame, false, 0, Box{0, 2, 0, 4}, spent), !letter) << best;
        EXPECT_EQ(spent, letter ? 0 : 2) << best;
        dvk::end_read_margins();
    }
}

// ---- a thickened look at a 1-bit line -------------------------------------------

// A box read sure from thickened strokes, as the search would hand it:
// only its class counts here.
Classification ReadThick(char best) {
    Classification c;
    c.best = best;
    return c;
}

TEST(DvkThickLook, StrokesThickenAsTheSecondLooksVariants) {
    uint32_t out[2] = {};
    dvk::thicken_strokes(kThin, 2, 4, false, true, out);
    EXPECT_EQ(out[0], 0x2u);
    EXPECT_EQ(out[1], 0x2u);
    dvk::thicken_strokes(kThin, 2, 4, false, false, out);
    EXPECT_EQ(out[0], 0x7u);
    EXPECT_EQ(out[1], 0x0u);
    // Nothing grows past the bits given, and a doubled image grows by a pair.
    const uint32_t edges[2] = {0x9u, 0x0u};
    dvk::thicken_strokes(edges, 2, 4, false, false, out);
    EXPECT_EQ(out[0], 0xFu);
    dvk::thicken_strokes(kThin, 2, 4, true, false, out);
    EXPECT_EQ(out[0], 0xAu);
}

// A pixel off the low side of each stroke: a stroke one pixel wide goes,
// a wider one keeps the rest; a doubled image loses a pair.
TEST(DvkSecondLook, StrokesThinOnOneSideForTheThinnerLook) {
    const uint32_t wide[3] = {0x6u, 0xEu, 0x6u};
    uint32_t out[3] = {};
    dvk::thin_strokes(wide, 3, 4, false, true, out);
    EXPECT_EQ(out[0], 0x0u);
    EXPECT_EQ(out[1], 0x6u);
    EXPECT_EQ(out[2], 0x6u);
    dvk::thin_strokes(wide, 3, 4, false, false, out);
    EXPECT_EQ(out[0], 0x4u);
    EXPECT_EQ(out[1], 0xCu);
    dvk::thin_strokes(wide, 3, 4, true, false, out);
    EXPECT_EQ(out[1], 0x8u);
}

// The frame as scanned reads 'A' at 5 degrees, short of its angle: the
// thickened read is held when it names the same class, never a mark.
TEST(DvkThickLook, AThickenedReadIsHeldWhenTheBoxAsScannedNamesItsClass) {
    FontRecord f = LiteralFont({{'B', {Second(40, 40, 45)}}, {'A', {kEven}}});
    f.confidence['A'] = 11;
    uint32_t frame[2];
    dvk::begin_read_margins();
    dvk::frame_from_box(f, 0, Box{0, 2, 0, 4}, kThin, frame);
    ASSERT_FALSE(dvk::confidence_test(dvk::classify_character(f, frame), f));
    int64_t spent = 0;
    EXPECT_TRUE(dvk::thick_look(ReadThick('A'), f, frame, false, 0, spent));
    EXPECT_EQ(spent, 1);
    EXPECT_FALSE(dvk::thick_look(ReadThick('B'), f, frame, false, 0, spent));
    EXPECT_EQ(spent, 2);
    // A class no taller than half the tallest is a mark: specks thickened
    // take its shape.
    f.sizeClasses = {{"A", 0, 0, 40, 4, {}, {}}, {"B", 0, 0, 40, 20, {}, {}}};
    EXPECT_FALSE(dvk::thick_look(ReadThick('A'), f, frame, false, 0, spent));
    EXPECT_EQ(spent, 2);
    dvk::end_read_margins();
}

// The frame as scanned reads the letter 'A' at 5 degrees, the figure '0'
// next: a '0' read thickened is held over it while 5 degrees stay below
// kThickFigure.rivalShare of the letter's angle; a letter so never.
TEST(DvkThickLook, AThickenedFigureIsHeldOverALetterTheScanNamesFarShort) {
    static_assert(dvk::kThickFigure.rivalShare == 50, "5 degrees sits between 50 hundredths of 10 and of 11");
    for (const char next : {'0', 'B'}) {
        FontRecord f = LiteralFont({{uint8_t(next), {Second(40, 40, 45)}}, {'A', {kEven}}});
        uint32_t frame[2];
        for (const auto &[angle, figure] : {std::pair{11, true}, std::pair{10, false}}) {
            const bool held = figure && next == '0';
            f.confidence['A'] = uint8_t(angle);
            dvk::begin_read_margins();
            dvk::frame_from_box(f, 0, Box{0, 2, 0, 4}, kThin, frame);
            const Classification c = dvk::classify_character(f, frame);
            ASSERT_EQ(c.best, 'A');
            ASSERT_EQ(c.second, next);
            ASSERT_EQ(dvk::classification_angle(c), 5);
            int64_t spent = 0;
            bool overLetter = !held;
            EXPECT_EQ(dvk::thick_look(ReadThick(next), f, frame, false, 0, spent, &overLetter), held)
                << next << angle;
            EXPECT_EQ(overLetter, held) << next << angle;
            dvk::end_read_margins();
        }
    }
}

// A letter of a font with an alphabet needs kThickLook.letterShare of its
// angle as scanned, and both variants of the scanned box naming it.
TEST(DvkThickLook, ALetterOfAnAlphabetNeedsItsShareAndBothVariants) {
    static_assert(dvk::kThickLook.letterShare == 50, "5 degrees sits between 50 hundredths of 10 and of 11");
    const LookCase cases[] = {
        {"agreed", Second(40, 40, 45), 10, true, 3},
        {"a variant names another", Second(40, 40, 10), 10, false, 2},
        {"too far short", Second(40, 40, 45), 11, false, 1},
    };
    for (const LookCase &k : cases) {
        FontRecord f = Alphabet({{'A', {kEven}}, {'B', {k.second}}});
        uint32_t frame[2];
        const Classification c = ReadThin(f, k, frame);
        ASSERT_EQ(c.best, 'A') << k.what;
        ASSERT_EQ(dvk::classification_angle(c), 5) << k.what;
        int64_t spent = 0;
        EXPECT_EQ(dvk::thick_look(ReadThick('A'), f, frame, false, 0, spent), k.taken) << k.what;
        EXPECT_EQ(spent, k.spent) << k.what;
        dvk::end_read_margins();
    }
}

// A letter read past its angle knows by how much and the class that came
// next (read_of_record) while the read lasts.  Beside another letter or a
// separator it is a letter of its group; beside a reject the damaged
// line's doubt takes it.
TEST(DvkRecordRead, ALetterKeepsItsMarginAndNextClassWhileTheReadLasts) {
    const FontRecord digit = LiteralFont({{'1', {k100}}, {'2', {k200}}});  // '1' at 45 degrees
    FontRecord close = Alphabet({{'I', {k100}}, {'1', {k110}}});
    close.confidence['I'] = 1;
    dvk::begin_read_margins();
    AcceptBoxes({{digit, 0}, {close, 10}, {close, 20}, {digit, 30}, {close, 40}, {digit, 50}, {close, 60}});
    dvk::RecordRead read;
    ASSERT_TRUE(dvk::read_of_record(Boxed('I', 10), read));
    EXPECT_EQ(read.excess, 4);
    EXPECT_EQ(read.second, '1');
    EXPECT_EQ(AssembleRead({Boxed('1', 0), Boxed('I', 10), Boxed('I', 20), Boxed('1', 30), Boxed('_', 0),
                            Boxed('I', 40), Boxed('1', 50)},
                           'A'),
              "A1I_1II1");
    EXPECT_EQ(AssembleRead({Boxed('1', 50), Boxed('!', 55), Boxed('I', 60)}, 'A'), "A!!1");
    EXPECT_FALSE(dvk::read_of_record(Boxed('Z', 10), read));  // read last as another character
    dvk::end_read_margins();
    EXPECT_FALSE(dvk::read_of_record(Boxed('I', 10), read));
}

// A letter taken on a second look keeps its low angle and the class next.
TEST(DvkRecordRead, ALetterTakenOnASecondLookKeepsItsLowAngle) {
    const FontRecord digit = LiteralFont({{'1', {k100}}, {'2', {k200}}});
    FontRecord letters = Alphabet({{'1', {Second(40, 40, 45)}}, {'A', {kEven}}});
    letters.confidence['A'] = 8;
    uint32_t frame[2];
    dvk::begin_read_margins();
    dvk::frame_from_box(letters, 0, Box{0, 2, 0, 4}, kThin, frame);
    const Classification c = dvk::classify_character(letters, frame);
    ASSERT_EQ(c.best, 'A');
    ASSERT_EQ(c.second, '1');
    ASSERT_FALSE(dvk::confidence_test(c, letters));
    int64_t spent = 0;
    ASSERT_TRUE(dvk::second_look(c, letters, frame, false, 0, Box{0, 2, 0, 4}, spent));
    AcceptBoxes({{digit, -10}, {digit, 10}});
    dvk::RecordRead read;
    ASSERT_TRUE(dvk::read_of_record(Boxed('A', 0), read));
    EXPECT_EQ(read.excess, 5 - 8);
    EXPECT_EQ(read.second, '1');
    dvk::end_read_margins();
}

// A font with a few letters only names its symbols with them (the magnetic
// fonts' 'A' to 'E'): those stand between digits by rule and keep the
// font's angle.
TEST(DvkRecordRead, AFontWithoutAnAlphabetKeepsItsSymbolsBetweenDigits) {
    const FontRecord digit = LiteralFont({{'1', {k100}}, {'2', {k200}}});
    std::vector<dvk::ClassTemplates> symbols = {{'I', {k100}}, {'1', {k110}}};
    for (char c = 'A'; c < 'A' + dvk::kAlphabetLetters - 1; ++c)
        if (c != 'I') symbols.push_back({uint8_t(c), {std::vector<int16_t>(16, 90)}});
    FontRecord few = LiteralFont(symbols);  // one letter short of an alphabet
    few.confidence['I'] = 1;
    dvk::begin_read_margins();
    AcceptBoxes({{digit, 0}, {few, 10}, {digit, 20}});
    dvk::RecordRead read;
    EXPECT_FALSE(dvk::read_of_record(Boxed('I', 10), read));
    EXPECT_EQ(AssembleRead({Boxed('1', 0), Boxed('I', 10), Boxed('1', 20)}, 'H'), "H1I1");
    dvk::end_read_margins();
}

}  // namespace
