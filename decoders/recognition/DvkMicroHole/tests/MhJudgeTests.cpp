/*
 * Tests how a document is judged genuine, from single rules up to whole documents. The small tests
 * punch holes into a FakeDoc or fill box lists by hand and call the judging functions directly;
 * the larger ones build or print both sides, create a document instance, read it through the
 * recogniser and compare method and verdict. Images are stored bottom row first while templates
 * and printed sheets start at the top, so rows are flipped where the two meet. Box lists end at a
 * chr of 0xFF.
 */
#include "DvkMicroHole.h"
#include "MhDib.h"
#include "MhInternal.h"
#include "MhPrintedFakes.h"
#include "MhSynthetic.h"

#include <QxWin.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mh;
using namespace mh::synth;

namespace {

HMODULE decod() {
    static HMODULE m = LoadLibraryA(DVK_LIBRARY_FILE);
    return m;
}

// Holes of a 5 x 7 character drawn into a 20 x 28 cut at 200 dpi: two by
// two pixels in the middle of each 4-pixel cell, template rows from the top.
void punch(WorkImage *w, char c, int darkGrey, int lightGrey, int lightFromRow) {
    // Drawing starts at pixel 0,0, so w must be at least four times the template in both
    // directions. In a template of seven rows the top one, i = 0, gives k = 6 and pixel rows 25
    // and 26. With lightFromRow 14 the holes of the middle row are split: pixel row 13 is dark and
    // row 14 light.
    const CharTemplate &t = mh_char_template(c);
    for (int i = 0; i < t.height; ++i)
        for (int j = 0; j < t.width; ++j) {
            if (t.pattern[i * t.width + j] != '1') continue;
            const int k = t.height - 1 - i;
            for (int y = 4 * k + 1; y <= 4 * k + 2; ++y)
                for (int x = 4 * j + 1; x <= 4 * j + 2; ++x)
                    mh_work_set_grey(w, x, y, y >= lightFromRow ? lightGrey : darkGrey);
        }
}

// A document instance around one work side; the band holds dark rows
// below `lightFrom` and light rows from there on.
struct FakeDoc {
    // The fields the judging functions work from are set by hand, so those functions can be tested
    // without aligning images or searching for a band.
    MhDocProcInstance doc;
    explicit FakeDoc(int width, int height, int lightFrom, int32_t res = kRes200) {
        doc.mode = res == kRes200 ? 0 : 1;
        doc.holeTemplate = mh_hole_template(doc.mode);
        doc.alignedFront = mh_dib_new(width, height, 8, res, res);
        doc.alignedBack = mh_dib_new(width, height, 8, res, res);
        doc.workFront = mh_work_new(width, height, 8, res, res);
        doc.workBack = mh_work_new(width, height, 8, res, res);
        // The front is painted as paper of grey 210, against which holes of 30 or 80 stand out.
        // The back stays unpainted, since the tests that use it work from boxes.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) mh_work_set_grey(doc.workFront, x, y, 210);
        for (MhReferenceSystem *r : {&doc.refFront, &doc.refBack}) {
            r->u1[0] = 1;
            r->u2[1] = 1;
        }
        MhPatternRecord &p = doc.pattern;
        // A boundary of 14 in a height of 40 gives one dark segment ending at row 13 and one light
        // segment from 14 to 39. At 0 there is no dark segment, and at the full height no light
        // one.
        if (lightFrom > 0) {
            p.darkCount = 1;
            p.dark[0][1] = lightFrom - 1;
        }
        if (lightFrom < height) {
            p.lightCount = 1;
            p.light[0][0] = lightFrom;
            p.light[0][1] = height - 1;
        }
    }
};

TEST(MhJudge, HoleCountsNeeded) {
    // The need is rounded to the nearest whole hole: 17 x 0.7 = 11.9 gives 12, 15 x 0.7 = 10.5
    // gives 11, and the 13 holes of a '1' make 9.1 and so 9, where rounding up would ask for 10.
    struct Case {
        int c;
        int need;
    } cases[] = {{'8', 12}, {'1', 9}, {'Q', 11}, {'-', 2}, {-1, 0}, {'a', 0}};
    for (const auto &c : cases) EXPECT_EQ(mh_holes_needed(c.c, 0.7f), c.need) << c.c;
    // A need of 0 would let a blob pass with no hole found, so its need lies beyond reach instead.
    EXPECT_GT(mh_holes_needed('!', 0.7f), 2048); // an unreadable blob is never genuine
    EXPECT_EQ(mh_char_template('Q').holeCount, 15);
    EXPECT_EQ(mh_char_template('8').holeCount, 17);
}

TEST(MhJudge, CriteriaRows) {
    const MhCriteria m1 = mh_criteria(1, 1, 1, false);
    EXPECT_FLOAT_EQ(m1.darkFraction, 0.5f);
    EXPECT_FLOAT_EQ(m1.minCorrelation, 0.6f);
    EXPECT_EQ(m1.contrast, 16);
    EXPECT_FLOAT_EQ(m1.scaleTolerance, -1);
    EXPECT_EQ(mh_criteria(0, 0, 0, true).contrast, 4);
    const MhCriteria m2 = mh_criteria(2, 0, 1, true);
    EXPECT_EQ(m2.contrast, -1);
    EXPECT_FLOAT_EQ(m2.maxDistanceMm, 0.6f);
    EXPECT_EQ(m2.side, 1);
    EXPECT_EQ(m2.bitCount, 8);
}

TEST(MhJudge, BoxesTurnToStoredRowsAndLeftColumns) {
    // Rows are flipped in a height of 100, and front columns mirrored in a width of 200. In the
    // back case rows 10 to 40 become 59 to 89, widened by one pixel to 58 to 90, and columns 20 to
    // 50 become 19 to 51. In the first front case the turn gives 59 to 89 and 149 to 179, which
    // ends as 58 to 87 and 149 to 178, a box of 30 by 30. The last case shows the widening stop at
    // the image edges.
    struct Case {
        const char *name;
        int mode, side, method;
        TextInfo in, out;
    } cases[] = {
        {"300 dpi area front", 1, 0, 0, {10, 40, 20, 50, 'A', {}}, {58, 87, 149, 178, 'A', {}}},
        {"200 dpi recognition back", 0, 1, 1, {10, 40, 20, 50, 'A', {}}, {58, 90, 19, 51, 'A', {}}},
        {"clipped at the edges", 1, 1, 1, {1, 98, 0, 199, 'A', {}}, {0, 99, 0, 199, 'A', {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TextInfo boxes[2] = {c.in, {}};
        boxes[1].chr = static_cast<char>(0xFF);
        mh_adjust_boxes(c.mode, c.side, c.method, 200, 100, boxes);
        EXPECT_EQ(boxes[0].yi, c.out.yi);
        EXPECT_EQ(boxes[0].yf, c.out.yf);
        EXPECT_EQ(boxes[0].xi, c.out.xi);
        EXPECT_EQ(boxes[0].xf, c.out.xf);
    }
}

struct BoxCase {
    const char *name;
    int method;
    char c;
    int width, height; // box cut
    int lightFrom;     // first light row of the band
    int darkGrey, lightGrey;
    int holes;
    bool genuine;
};

TEST(MhJudge, HoleEdgeCases) {
    // A genuine box needs holes on both kinds of segment. With lightFrom 0 there is no dark
    // segment, and with 28 the light one starts just past the box's last row, 27, so 17 holes are
    // counted and still rejected. Light holes of 45 against 30 are 15 brighter, which is too
    // little, while 80 against 30 passes. The wide box has cells of 30 / 5 = 6 by 28 / 7 = 4
    // pixels, and no hole is counted in it.
    const BoxCase cases[] = {
        {"20 x 28 box: 4-pixel cells", 0, '8', 20, 28, 14, 30, 80, 17, true},
        {"30 x 28 box: cells half as wide again", 0, '8', 30, 28, 14, 30, 80, 0, false},
        {"holes on light segments only", 0, '8', 20, 28, 0, 30, 80, 17, false},
        {"holes on dark segments only", 0, '8', 20, 28, 28, 30, 80, 17, false},
        {"light holes too little brighter", 0, '8', 20, 28, 14, 30, 45, 17, false},
        {"holes too pale", 0, '8', 20, 28, 14, 150, 190, 0, false},
        {"an unreadable blob", 0, '!', 20, 28, 14, 30, 80, 0, false},
        {"recognition finds the '8'", 1, '8', 20, 28, 14, 30, 80, 17, true},
        {"recognition: a '1' with 9 of 13 holes", 1, '1', 20, 28, 14, 30, 80, 13, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDoc f(40, 40, c.lightFrom);
        // The '!' has an '8' punched under it, so its count of 0 comes from the character and not
        // from blank paper.
        punch(f.doc.workFront, c.c == '!' ? '8' : c.c, c.darkGrey, c.lightGrey, c.lightFrom);
        const MhCriteria crit = mh_criteria(c.method, 0, 0, false);
        HoleList list;
        uint8_t genuine = 7;
        ASSERT_EQ(mh_evaluate_box(f.doc, crit, static_cast<uint8_t>(c.c), Box{0, c.width - 1, 0, c.height - 1}, 256,
                                  &list, &genuine),
                  MH_OK);
        EXPECT_EQ(list.count, c.holes);
        EXPECT_EQ(genuine, c.genuine ? 1 : 0);
    }
}

TEST(MhJudge, NineOfThirteenHolesAreEnoughForAOne) {
    for (int keep : {9, 8}) {
        FakeDoc f(40, 40, 14);
        punch(f.doc.workFront, '1', 30, 80, 14);
        // Fill holes back in from the top until `keep` remain.
        int left = 13;
        // The modulo test picks the lower left pixel of a hole, so a hole is filled and counted
        // once, and the limit of 100 takes in both greys, 30 and 80. Row 27 is the top of the
        // character because rows are stored from the bottom.
        for (int y = 27; y >= 0 && left > keep; --y)
            for (int x = 0; x < 20 && left > keep; ++x)
                if (IMGWorkGrey(f.doc.workFront, x, y) < 100 && (x % 4) == 1 && (y % 4) == 1) {
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) mh_work_set_grey(f.doc.workFront, x + dx, y + dy, 210);
                    --left;
                }
        HoleList list;
        uint8_t genuine = 7;
        ASSERT_EQ(mh_evaluate_box(f.doc, mh_criteria(1, 0, 0, false), '1', Box{0, 19, 0, 27}, 256, &list, &genuine),
                  MH_OK);
        EXPECT_EQ(list.count, keep);
        EXPECT_EQ(genuine, keep == 9 ? 1 : 0) << keep << " holes";
    }
}

// Both ends of a box are inclusive, so yi + 27 makes it 28 rows high.
TextInfo box(char c, int xi, int xf, int yi) { return TextInfo{yi, yi + 27, xi, xf, c, {}}; }

TEST(MhJudge, MatchingDistanceOfSixTenthsOfAMillimetre) {
    // At 100000 px/m a pixel is a hundredth of a millimetre.
    const int W = 1000;
    const TextInfo mine = box('A', 100, 119, 50);
    struct Case {
        int dy;
        char other;
        bool genuine;
    } cases[] = {{60, 'A', true}, {61, 'A', false}, {0, 'B', false}};
    for (const auto &c : cases) {
        // The other side is seen mirrored: columns 860 to 899 become 100 to 139 and start where
        // mine starts, so the row shift dy is what is left to measure. A shift of 60 pixels is
        // exactly 0.6 mm and still matches; 61 does not.
        const TextInfo other[1] = {box(c.other, W - 1 - 119 - 20, W - 1 - 100, 50 + c.dy)};
        CharResult r;
        mh_match_char(mine, other, 1, W, 100000, 0.6f, &r);
        EXPECT_EQ(r.genuine, c.genuine ? 1 : 0) << c.dy << " " << c.other;
        // The nearest box is recorded whether or not it matches, so a wrong letter or a box too
        // far away still gives index 0.
        EXPECT_EQ(r.nearest, 0);
    }
    CharResult r;
    const TextInfo other[1] = {box('!', 0, 19, 50)};
    mh_match_char(box('!', 0, 19, 50), other, 1, W, 100000, 0.6f, &r);
    EXPECT_EQ(r.genuine, 0);
    // An unreadable character is not paired even with another one, so nearest is -1.
    EXPECT_EQ(r.nearest, -1);
}

struct MatchCase {
    const char *name;
    std::string front, back; // one box per character, mirrored places
    int side;
    float score;
    bool authentic;
};

TEST(MhJudge, MatchingSideChoiceAndScore) {
    // The side with more boxes is judged, and a tie goes to the front. The score is the matches
    // over that side's boxes: 4 / 5 = 0.8 for the back, 3 / 8 = 0.375 for a front that fails.
    const MatchCase cases[] = {
        {"five against five: the front", "ABCDE", "ABCDE", 0, 1.0f, true},
        {"four against five: the back", "ABCD", "ABCDE", 1, 0.8f, true},
        {"four of eight: exactly half is enough", "ABCDEFGH", "ABCDWXYZ", 0, 0.5f, true},
        {"three of eight", "ABCDEFGH", "ABCVWXYZ", 0, 0.375f, false},
        {"no box", "", "", 0, 0.0f, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDoc f(600, 100, 50);
        MhDocReadInstance read;
        // Character k stands at column 20 + 30k, 20 pixels wide, and on the back at the mirrored
        // place: k = 0 covers 20 to 39 in front and 560 to 579 behind. The step of 30 pixels is
        // about 3.8 mm at 200 dpi, far beyond the 0.6 mm allowed, so a box cannot match its
        // neighbour.
        auto fill = [](TextInfo *boxes, const std::string &t, bool mirrored) {
            size_t k = 0;
            for (; k < t.size(); ++k) {
                const int xi = 20 + 30 * static_cast<int>(k);
                boxes[k] = mirrored ? box(t[k], 599 - xi - 19, 599 - xi, 10) : box(t[k], xi, xi + 19, 10);
            }
            boxes[k].chr = static_cast<char>(0xFF);
        };
        fill(read.frontBoxes, c.front, false);
        fill(read.backBoxes, c.back, true);
        ASSERT_EQ(mh_evaluate(MH_CHARS_MATCHING_METHOD, f.doc, read), MH_OK);
        EXPECT_EQ(read.criteria.side, c.side);
        EXPECT_EQ(read.criteria.method, MH_CHARS_MATCHING_METHOD);
        EXPECT_FLOAT_EQ(read.score, c.score);
        EXPECT_EQ(read.authentic, c.authentic ? 1 : 0);
    }
}

TEST(MhJudge, NoBoxByHolesIsNotAuthentic) {
    FakeDoc f(100, 100, 50);
    MhDocReadInstance read;
    // Both lists end at their first entry, and the score must then be a plain 0 and not the result
    // of dividing by no boxes.
    read.frontBoxes[0].chr = static_cast<char>(0xFF);
    read.backBoxes[0].chr = static_cast<char>(0xFF);
    ASSERT_EQ(mh_evaluate(MH_HOLES_AREA_METHOD, f.doc, read), MH_OK);
    EXPECT_EQ(read.score, 0.0f);
    EXPECT_EQ(read.authentic, 0);
}

struct DocCase {
    const char *name;
    int dpi;
    int band;    // 0 front, 1 back, -1 none
    bool inked;  // printed dots, no holes
    int bits;
    int method;  // -1: the instance's own
    int docRc;
    int usedMethod;
    bool authentic;
    bool regionAuthentic;
};

// Whole documents: both sides read with font 'M' through the recogniser.
TEST(MhJudge, PunchedAndPrintedDocuments) {
    // A document without a band still opens, with MH_ERR_NO_PATTERN as its code, and matching
    // becomes its own method. The region check does not fall back that way: in the matching row it
    // says no although the text passes.
    const DocCase cases[] = {
        {"punched, band on the front", 200, 0, false, 8, -1, MH_OK, 0, true, true},
        {"punched, band on the back, 300 dpi", 300, 1, false, 8, -1, MH_OK, 0, true, true},
        {"printed dots", 200, 0, true, 8, -1, MH_OK, 0, false, false},
        {"printed dots by recognition", 300, 1, true, 8, 1, MH_OK, 1, false, false},
        {"punched by recognition", 200, 0, false, 8, 1, MH_OK, 1, true, true},
        {"no band: character matching", 300, -1, false, 8, -1, MH_ERR_NO_PATTERN, 2, true, false},
        {"no band, holes by area", 200, -1, false, 8, 0, MH_ERR_NO_PATTERN, 0, false, false},
        {"4-bit sides", 200, 0, false, 4, -1, MH_OK, 0, true, true},
        {"24-bit sides", 300, 0, false, 24, -1, MH_OK, 0, true, true},
    };
    ASSERT_NE(decod(), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PunchSpec s;
        s.dpi = c.dpi;
        s.bandSide = c.band;
        s.inked = c.inked;
        s.bits = c.bits;
        PunchedDoc d;
        make_punched(s, d);
        int rc = 99;
        MhDocProcInstance *doc = MH_CreateDocProcInstance(d.front, d.back, &rc);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(rc, c.docRc);
        EXPECT_EQ(doc->patternPresent, c.band >= 0 ? 1 : 0);
        // The side is 0 for no band as well as for the front, so it has a meaning only together
        // with patternPresent.
        EXPECT_EQ(doc->patternSide, c.band == 1 ? 1 : 0);
        float r[4];
        text_region(s, r);
        const MhRegion region{r[0], r[1], r[2], r[3]};
        // The plain call leaves the method to the document, which takes 0 with a band and 2
        // without; the Ex call sets it from the case.
        MhDocReadInstance *read = c.method < 0 ? MH_CreateDocReadInstance(doc, decod(), nullptr, &region, &rc)
                                               : MH_CreateDocReadInstanceEx(doc, decod(), &region, c.method, &rc);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(rc, MH_OK);
        EXPECT_STREQ(MH_GetTextFront(read), "M0124");
        EXPECT_STREQ(MH_GetTextBack(read), "M0124");
        int method = -1;
        float score = -1;
        uint8_t authentic = 7;
        EXPECT_EQ(MH_GetScore(read, &method, &score), MH_OK);
        EXPECT_EQ(method, c.usedMethod);
        EXPECT_EQ(MH_IsAuthenticText(read, &authentic), MH_OK);
        EXPECT_EQ(authentic, c.authentic ? 1 : 0) << "score " << score;
        MH_CloseDocReadInstance(read);
        authentic = 7;
        EXPECT_EQ(MH_IsAuthenticRgn(doc, &region, &authentic), MH_OK);
        EXPECT_EQ(authentic, c.regionAuthentic ? 1 : 0);
        MH_CloseDocProcInstance(doc);
    }
}

// Printed fakes from outside the simulator.  Without a ladder the pair is
// judged by matching the characters with their mirror, and printed dots
// match as holes do: the library says so with -5 and leaves the refusal
// to its caller.  A printed ladder lets the holes be looked at, and none
// lets light through.
TEST(MhJudge, DotsPrintedByAnImageTool) {
    ASSERT_NE(decod(), nullptr);
    struct Case {
        const char *ink;
        int dpi;
        bool ladder;
    } cases[] = {{"black", 200, false},    {"gray(45%)", 200, false}, {"gray(70%)", 200, false},
                 {"black", 300, false},    {"gray(45%)", 300, false}, {"black", 200, true},
                 {"gray(45%)", 300, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ink) + " " + std::to_string(c.dpi) + (c.ladder ? " ladder" : ""));
        mhfake::Sheet sheet;
        std::string command;
        ASSERT_TRUE(mhfake::Print(::testing::TempDir(), c.ink, c.dpi, c.ladder, sheet, command)) << command;
        const int32_t res = c.dpi == 200 ? kRes200 : kRes300;
        uint8_t *sides[2] = {};
        for (int side = 0; side < 2; ++side) {
            sides[side] = mh_dib_new(sheet.width, sheet.height, 8, res, res);
            ASSERT_NE(sides[side], nullptr);
            const std::vector<uint8_t> &grey = side ? sheet.back : sheet.front;
            // The tool writes the top row first; a DIB stores the bottom one first.
            for (int y = 0; y < sheet.height; ++y)
                for (int x = 0; x < sheet.width; ++x)
                    synth::detail::put(sides[side], 8, x, sheet.height - 1 - y,
                                       grey[size_t(y) * size_t(sheet.width) + size_t(x)]);
        }
        int rc = 99;
        MhDocProcInstance *doc = MH_CreateDocProcInstance(sides[0], sides[1], &rc);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(rc, c.ladder ? MH_OK : MH_ERR_NO_PATTERN);
        const MhRegion region{mhfake::kRegionMm[0], mhfake::kRegionMm[1], mhfake::kRegionMm[2], mhfake::kRegionMm[3]};
        MhDocReadInstance *read = MH_CreateDocReadInstance(doc, decod(), nullptr, &region, &rc);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(rc, MH_OK);
        int method = -1;
        float score = -1;
        uint8_t authentic = 7;
        EXPECT_EQ(MH_GetScore(read, &method, &score), MH_OK);
        EXPECT_EQ(method, c.ladder ? MH_HOLES_AREA_METHOD : MH_CHARS_MATCHING_METHOD);
        // Four characters on each side; the forger's '1' may read as a reject.
        EXPECT_EQ(std::strlen(MH_GetTextFront(read)), 4u);
        EXPECT_EQ(std::strlen(MH_GetTextBack(read)), 4u);
        EXPECT_EQ(MH_IsAuthenticText(read, &authentic), MH_OK);
        if (c.ladder) {
            EXPECT_EQ(authentic, 0) << "score " << score;
        } else {
            // Three of the four characters make 0.75, which leaves room for one '1' read as a
            // reject.
            EXPECT_GE(score, 0.75f);
            EXPECT_EQ(authentic, 1) << "score " << score;
        }
        // The read is closed before the document it came from, and the source images, which this
        // test owns, are freed last.
        MH_CloseDocReadInstance(read);
        MH_CloseDocProcInstance(doc);
        mh_dib_free(sides[0]);
        mh_dib_free(sides[1]);
    }
}

// A recogniser without font 'M' is told apart from one that fails.
TEST(MhJudge, ReadFailuresOfTheRecogniser) {
    struct Case {
        int32_t answer;
        int rc;
    } cases[] = {{-4, MH_ERR_NO_FONT}, {-5, MH_ERR_READ}, {-2, MH_ERR_READ}};
    for (const auto &c : cases) {
        // Static, so that the lambda can use it without a capture. The value is assigned
        // separately because an initialiser would run just once and keep the first case's answer.
        static int32_t answer;
        answer = c.answer;
        DecodBinding b;
        b.readText = [](const void *, int32_t, int32_t, int32_t, int32_t, int32_t, const ReadTextOptions *o, int32_t,
                        char *text, TextInfo *) -> int32_t {
            text[0] = o->font; // the reads ask for 'M' with blanks per pitch
            // A read with other options gets 0, which counts as success, and so fails the
            // comparison of codes below.
            return o->space == 'S' && o->readType == 'N' ? answer : 0;
        };
        uint8_t *dib = mh_dib_new(50, 50, 8, kRes200, kRes200);
        char text[256];
        TextInfo boxes[256];
        EXPECT_EQ(mh_read_side_text(b, dib, MhRect{0, 0, 50, 50}, 0, text, boxes), c.rc);
        // The fake has already put a letter into text; a failed read must still hand it back
        // empty.
        EXPECT_STREQ(text, "");
        mh_dib_free(dib);
    }
    // The font letter goes, and the text ends at the first region mark.
    DecodBinding b;
    b.readText = [](const void *, int32_t, int32_t, int32_t, int32_t, int32_t, const ReadTextOptions *, int32_t,
                    char *text, TextInfo *) -> int32_t {
        std::strcpy(text, "MAB_CD");
        return 0;
    };
    char text[256];
    TextInfo boxes[256];
    // The image can be null because this fake reader does not look at it.
    EXPECT_EQ(mh_read_side_text(b, nullptr, MhRect{0, 0, 1, 1}, 1, text, boxes), MH_OK);
    EXPECT_STREQ(text, "AB");
}

} // namespace
