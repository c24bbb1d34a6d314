/*
 * Checks how scenario text becomes micro-hole settings, and how renderDocument() shows the holes
 * on both sides of a document. The rendering test runs one document through four cases and samples
 * the same hole on the front and, mirrored, on the rear. The grey expected there comes from the
 * case: a fixed value for printed dots or no ladder, otherwise whatever the ladder band shows in
 * that row.
 */
#include <gtest/gtest.h>

#include <string>

#include "SimDocument.h"
#include "SimScenario.h"

using namespace qxsim;

namespace {

TEST(SimMicroHoles, ScenarioOptions) {
    Scenario s;
    std::string err;
    ASSERT_TRUE(parseScenario("document microholes=M0124 pattern=rear\n"
                              "document microholes=A1 fake-holes pattern=none\n"
                              "document\n",
                              s, err))
        << err;
    ASSERT_EQ(s.documents.size(), 3u);
    EXPECT_EQ(s.documents[0].microholes, "M0124");
    // The pattern is kept as a number: 1 for rear, -1 for none, and 0 when the option is left out,
    // as the third document shows.
    EXPECT_EQ(s.documents[0].microholePattern, 1);
    EXPECT_FALSE(s.documents[0].fakeHoles);
    EXPECT_EQ(s.documents[1].microholePattern, -1);
    EXPECT_TRUE(s.documents[1].fakeHoles);
    EXPECT_EQ(s.documents[2].microholes, "");
    EXPECT_EQ(s.documents[2].microholePattern, 0);
    for (const char *bad : {"document microholes=m01\n", "document microholes=\n", "document pattern=top\n",
                            "document fake-holes=1\n", "document microholes\n"}) {
        Scenario t;
        EXPECT_FALSE(parseScenario(bad, t, err)) << bad;
        EXPECT_NE(err.find("line 1"), std::string::npos) << err;
    }
}

// Pixel of a side: line (column) j, row y counted from the top.
uint8_t at(const std::vector<uint8_t> &plane, int j, int y) { return plane[static_cast<size_t>(j) * kLinePixels + (kLinePixels - 1 - y)]; }

TEST(SimMicroHoles, HolesShowTheGlassLadderOfTheirRow) {
    // 'M' top-left hole: 1.5 inch + 1 pixel from the left; its top row 1 inch,
    // six cells and a hole above the bottom edge.
    const int x = 451, y = kLinePixels - 1 - 300 - 36 - 4 + 1;
    struct Case {
        const char *name;
        int pattern;
        bool fake;
    } cases[] = {{"ladder on the front", 0, false}, {"ladder on the rear", 1, false}, {"no ladder", -1, false},
                 {"printed dots", 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentSpec spec;
        spec.microholes = "M0124";
        spec.microholePattern = c.pattern;
        spec.fakeHoles = c.fake;
        spec.seed = 9;
        const DocumentImage d = renderDocument(spec);
        const std::vector<uint8_t> &band = c.pattern == 1 ? d.rear : d.front;
        // The rear is seen from the other side, so columns run backwards: in a document of 1000
        // lines, column 451 of the front is column 548 of the rear.
        const int mirrored = d.lines - 1 - x;
        if (c.fake) {
            EXPECT_EQ(at(d.front, x, y), 12);
            EXPECT_EQ(at(d.rear, mirrored, y), 12);
        } else if (c.pattern < 0) {
            EXPECT_EQ(at(d.front, x, y), 50);
            EXPECT_EQ(at(d.rear, mirrored, y), 50);
        } else {
            // The row may fall on either kind of segment, so the band itself supplies the value
            // that the hole must repeat on both sides.
            const uint8_t glass = at(band, 2, y);
            EXPECT_TRUE(glass == 12 || glass == 80) << int(glass);
            EXPECT_EQ(at(d.front, x, y), glass);
            EXPECT_EQ(at(d.rear, mirrored, y), glass);
        }
        EXPECT_EQ(at(d.front, x - 2, y), 226); // paper between the holes
        // Both kinds of segment along the first columns of the band side only.
        int dark = 0, light = 0, across = 0;
        for (int row = 0; row < kLinePixels; ++row) {
            dark += at(band, 0, row) == 12;
            light += at(band, 0, row) == 80;
            // 1 mm wide: the five columns of a copy at 200 dpi are 7.5 here.
            for (int j = 1; j < 12; ++j) across += at(band, j, row) != at(band, 0, row);
        }
        if (c.pattern < 0) {
            EXPECT_EQ(dark + light, 0);
        } else {
            EXPECT_GT(dark, 500);
            EXPECT_GT(light, 500);
            // Columns 1 to 11 must match column 0 in every row: at 300 pixels per inch, 1 mm is
            // about 11.8 columns.
            EXPECT_EQ(across, 0);
            const std::vector<uint8_t> &other = c.pattern == 1 ? d.front : d.rear;
            // The opposite side must not show the band's segment value at the same place.
            EXPECT_NE(at(other, 0, 5), at(band, 0, 5) == 12 ? 12 : 80);
        }
    }
}

} // namespace
