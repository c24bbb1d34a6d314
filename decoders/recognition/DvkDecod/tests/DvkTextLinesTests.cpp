// Labelling, the size filter, the line finder and the font check on small
// hand-built working images of two levels (every row threshold 0).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "DvkTestFonts.h"
#include "DvkTextLines.h"

namespace {

dvk::WorkImage FromRows(const std::vector<std::string> &rows) {
    dvk::WorkImage w;
    w.rowCount = int32_t(rows.size());
    w.rowLength = int32_t(rows[0].size());
    for (const std::string &r : rows)
        for (char c : r) w.pixels.push_back(c == '#' ? 1 : 0);
    return w;
}

dvk::WorkImage Blank(int32_t rowCount, int32_t rowLength) {
    dvk::WorkImage w;
    w.rowCount = rowCount;
    w.rowLength = rowLength;
    w.pixels.assign(size_t(rowCount) * size_t(rowLength), 0);
    return w;
}

// A solid blob over rows along0.. and positions across0.. .
void Blob(dvk::WorkImage &w, int32_t along0, int32_t across0, int32_t along, int32_t across) {
    for (int32_t r = along0; r < along0 + along; ++r)
        for (int32_t p = across0; p < across0 + across; ++p) w.At(r, p) = 1;
}

// An 8 x 10 blob the font below is sure of: its first two positions across
// have no ink in its last four rows.
void NotchedBlob(dvk::WorkImage &w, int32_t along0, int32_t across0) {
    Blob(w, along0, across0, 8, 10);
    for (int32_t r = along0 + 4; r < along0 + 8; ++r)
        for (int32_t p = across0; p < across0 + 2; ++p) w.At(r, p) = 0;
}

// One class '1' whose only zero-distance frame has no ink in the tuples;
// any ink there costs 1000, and an angle short of 90 degrees is not enough.
dvk::FontRecord NotchFont() {
    dvk::FontRecord f = dvktest::TinyFont('E', 2026, 12, 1, "Notch");
    f.filterName.clear();
    std::vector<int16_t> scores(16, 1000);
    for (int k = 0; k < 4; ++k) scores[size_t(k) * 4] = 0;
    dvk::ClassifierTable t;
    t.frameBits = 8;
    t.frameRows = 2;
    t.tupleBits = 2;
    t.featureCount = 4;
    t.tupleValues = 4;
    t.tuplesPerRow = 2;
    EXPECT_TRUE(dvk::BuildClassifierTable(t, {dvk::ClassTemplates{'1', {scores}}}));
    f.classifier = t;
    f.confidence['1'] = 90;
    return f;
}

struct Want {
    int32_t label, x0, x1, y0, y1;
};

TEST(DvkTextLines, LabelsEightConnectedInkButNotLoneDotsOrTheBorder) {
    const dvk::WorkImage w = FromRows({
        "............",
        ".#.....#.#..",  // a lone dot; the two arms of a U
        ".......#.#..",
        "...##..###..",  // two touching dots; the U's foot joins its arms
        "............",
        "#...........",  // the border is never labelled
        "..........##",  // labelled up to the position before the border
        "............",
    });
    const std::vector<uint8_t> thresholds(size_t(w.rowCount), 0);
    const auto c = dvk::label_components(w, thresholds.data());
    const Want want[] = {{1, 7, 9, 1, 3}, {3, 3, 4, 3, 3}, {4, 10, 10, 6, 6}};
    ASSERT_EQ(c.size(), std::size(want));
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].label, want[i].label) << i;
        EXPECT_EQ(c[i].x0, want[i].x0) << i;
        EXPECT_EQ(c[i].x1, want[i].x1) << i;
        EXPECT_EQ(c[i].y0, want[i].y0) << i;
        EXPECT_EQ(c[i].y1, want[i].y1) << i;
    }
    EXPECT_EQ(c[0].CentreAlong(), 2);
    EXPECT_EQ(c[0].CentreAcross(), 8);
    // Above its row's threshold only.
    const std::vector<uint8_t> high(size_t(w.rowCount), 1);
    EXPECT_TRUE(dvk::label_components(w, high.data()).empty());
}

TEST(DvkTextLines, LinesAreFoundMergedSortedAndStrokesDropped) {
    const dvk::FontRecord font = dvktest::TinyFont('E', 2026, 12, 1, "Tiny");  // 5..20 along, 6..24 across
    const dvk::FontList fonts{&font};
    dvk::WorkImage w = Blank(200, 100);
    for (int32_t a : {10, 30, 50}) Blob(w, a, 60, 8, 10);  // line at 60..69
    for (int32_t a : {20, 40}) Blob(w, a, 20, 8, 10);      // 20..29
    for (int32_t a : {60, 80}) Blob(w, a, 40, 8, 10);      // 40..49
    Blob(w, 150, 5, 6, 46);                                 // a signature stroke, too tall across
    const std::vector<uint8_t> thresholds(200, 0);
    auto sized = dvk::label_components(w, thresholds.data());
    EXPECT_EQ(sized.size(), 8u);
    dvk::filter_components_by_size(sized, fonts);
    EXPECT_EQ(sized.size(), 7u);

    dvk::Box regions[8];
    // Unsorted: the order the lines were opened along the line.
    ASSERT_EQ(dvk::find_text_lines(w, thresholds.data(), false, false, fonts, 0, 3, 8, regions), 3);
    const dvk::Box opened[] = {{56, 74, 0, 200}, {16, 34, 0, 200}, {36, 54, 0, 200}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(regions[i].x0, opened[i].x0) << i;
        EXPECT_EQ(regions[i].x1, opened[i].x1) << i;
        EXPECT_EQ(regions[i].y0, 0);
        EXPECT_EQ(regions[i].y1, 200);
    }
    // Sorted: largest middle across first.
    ASSERT_EQ(dvk::find_text_lines(w, thresholds.data(), true, false, fonts, 0, 3, 8, regions), 3);
    EXPECT_EQ(regions[0].x0, 56);
    EXPECT_EQ(regions[1].x0, 36);
    EXPECT_EQ(regions[2].x0, 16);
    // The count stops at the regions asked for.
    EXPECT_EQ(dvk::find_text_lines(w, thresholds.data(), true, false, fonts, 0, 3, 2, regions), 2);
    // Seven components take 21 steps of the sort: with 20 allowed, the
    // finder gives up.
    EXPECT_EQ(dvk::find_text_lines(w, thresholds.data(), true, false, fonts, 0, 3, 8, regions, 21), 3);
    EXPECT_EQ(dvk::find_text_lines(w, thresholds.data(), true, false, fonts, 0, 3, 8, regions, 20), -1);

    // A line one position further across is within the tolerance and joins;
    // the region covers both, clipped to the image.
    dvk::WorkImage near = Blank(200, 72);
    for (int32_t a : {10, 30}) Blob(near, a, 60, 8, 10);   // centre 64
    for (int32_t a : {50, 70}) Blob(near, a, 61, 8, 10);   // centre 65
    ASSERT_EQ(dvk::find_text_lines(near, thresholds.data(), true, false, fonts, 0, 3, 8, regions), 1);
    EXPECT_EQ(regions[0].x0, 56);
    EXPECT_EQ(regions[0].x1, 72);
    // Two further it opens a line of its own.
    dvk::WorkImage apart = Blank(200, 100);
    Blob(apart, 10, 60, 8, 10);
    Blob(apart, 30, 62, 8, 10);
    EXPECT_EQ(dvk::find_text_lines(apart, thresholds.data(), true, false, fonts, 0, 3, 8, regions), 2);
    // Nothing of character size: no region.
    EXPECT_EQ(dvk::find_text_lines(Blank(50, 50), thresholds.data(), true, false, fonts, 0, 3, 8, regions), 0);
}

TEST(DvkTextLines, FontCheckNeedsItsShareOfConfidentComponents) {
    const dvk::FontRecord font = NotchFont();
    const dvk::FontList fonts{&font};
    const std::vector<uint8_t> thresholds(120, 0);
    dvk::WorkImage mixed = Blank(120, 40);
    NotchedBlob(mixed, 10, 20);
    Blob(mixed, 30, 20, 8, 10);
    Blob(mixed, 50, 20, 8, 10);
    dvk::WorkImage sure = Blank(120, 40);
    for (int32_t a : {10, 30, 50}) NotchedBlob(sure, a, 20);
    struct Case {
        const dvk::WorkImage *image;
        int32_t share;
        bool pass;
    };
    const Case cases[] = {
        {&mixed, 0, true}, {&mixed, 33, true}, {&mixed, 67, false}, {&mixed, 100, false},
        {&sure, 100, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dvk::check_font_match(thresholds.data(), *c.image, fonts, c.share), c.pass) << c.share;
        dvk::Box r[8];
        EXPECT_EQ(dvk::find_text_lines(*c.image, thresholds.data(), true, true, fonts, c.share, 3, 8, r),
                  c.pass ? 1 : 0)
            << c.share;
    }
    EXPECT_FALSE(dvk::check_font_match(thresholds.data(), Blank(120, 40), fonts, 0));
    // Without the check every component counts.
    dvk::Box r[8];
    EXPECT_EQ(dvk::find_text_lines(mixed, thresholds.data(), true, false, fonts, 100, 3, 8, r), 1);
}

// Four blobs no font knows across 20..29 and three NotchFont is sure of
// across 60..69.
dvk::WorkImage WordsAndCodeline() {
    dvk::WorkImage w = Blank(200, 100);
    for (int32_t a : {10, 30, 50, 70}) Blob(w, a, 20, 8, 10);
    for (int32_t a : {100, 120, 140}) NotchedBlob(w, a, 60);
    return w;
}

// The busiest line of a window: four blobs no font knows (words in another
// face) against three the font is sure of (a codeline's characters left
// whole).  Counted as pieces, the words win; with the sure ones weighing
// twice, the codeline does.
TEST(DvkTextLines, TheBusiestLineWeighsWhatTheFontReads) {
    const dvk::FontRecord font = NotchFont();
    const dvk::FontList fonts{&font};
    const std::vector<uint8_t> thresholds(200, 0);
    dvk::WorkImage w = WordsAndCodeline();
    int32_t x0 = 0, x1 = 0;
    int64_t classified = -1;
    ASSERT_TRUE(dvk::busiest_text_line(w, thresholds.data(), fonts, 3, 0, 100, 3, x0, x1, false, &classified));
    EXPECT_EQ(x0, 20);
    EXPECT_EQ(x1, 30);
    EXPECT_EQ(classified, 0);
    ASSERT_TRUE(dvk::busiest_text_line(w, thresholds.data(), fonts, 3, 0, 100, 3, x0, x1, true, &classified));
    EXPECT_EQ(x0, 60);
    EXPECT_EQ(x1, 70);
    EXPECT_EQ(classified, 7);
    // Under the members asked for, no line.
    EXPECT_FALSE(dvk::busiest_text_line(w, thresholds.data(), fonts, 3, 0, 100, 7, x0, x1, true));
}

// Every line of that window, busiest first, as the search reads them when
// the busiest holds no codeline; a line under the members asked for is
// left out.
TEST(DvkTextLines, TheLinesComeBusiestFirst) {
    const dvk::FontRecord font = NotchFont();
    const dvk::FontList fonts{&font};
    const std::vector<uint8_t> thresholds(200, 0);
    dvk::WorkImage w = WordsAndCodeline();
    Blob(w, 170, 80, 8, 10);  // 80..89, alone
    const auto weighed = dvk::text_lines_by_count(w, thresholds.data(), fonts, 3, 0, 100, 3, true);
    ASSERT_EQ(weighed.size(), 2u);
    EXPECT_EQ(weighed[0].x0, 60);
    EXPECT_EQ(weighed[0].count, 6);
    EXPECT_EQ(weighed[1].x0, 20);
    EXPECT_EQ(weighed[1].x1, 30);
    EXPECT_EQ(weighed[1].count, 4);
    const auto counted = dvk::text_lines_by_count(w, thresholds.data(), fonts, 3, 0, 100, 3, false);
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[0].x0, 20);
    EXPECT_EQ(counted[1].x0, 60);
    EXPECT_TRUE(dvk::text_lines_by_count(w, thresholds.data(), fonts, 3, 0, 100, 7, true).empty());
}

// The same window, the font's one template serving reads at 200 and 300
// dpi only: the sure ones weigh twice only where the window's resolution
// reaches the template, and a window of unknown resolution matches every
// template.
TEST(DvkTextLines, TheBusiestLineWeighsByTheWindowsResolution) {
    dvk::FontRecord font = NotchFont();
    font.templateReads = {dvk::kReadsAt200 | dvk::kReadsAt300};
    font.confidence['!'] = 100;  // the reject class is never a sure read
    const dvk::FontList fonts{&font};
    const std::vector<uint8_t> thresholds(200, 0);
    dvk::WorkImage w = WordsAndCodeline();
    const struct {
        int32_t dpi, x0;
    } cases[] = {{0, 60}, {100, 20}, {200, 60}, {300, 60}};
    for (const auto &c : cases) {
        int32_t x0 = 0, x1 = 0;
        ASSERT_TRUE(dvk::busiest_text_line(w, thresholds.data(), fonts, 3, 0, 100, 3, x0, x1, true, nullptr, c.dpi));
        EXPECT_EQ(x0, c.x0) << c.dpi;
        EXPECT_EQ(x1, c.x0 + 10) << c.dpi;
    }
}

}  // namespace
