// The second stage of the line search.  The search along a region
// (DvkLineSearch.cpp) reads the line as the codeline reader does; once it
// has, the stretches of the line it read no character in are searched once
// more in the line's own band, and every cell at the line's pitch that
// holds ink and got no character leaves a '!': a character the reader
// could not read is shown, never lost.
#ifndef DVK_LINE_SEARCH_SECOND_H
#define DVK_LINE_SEARCH_SECOND_H

#include <cstdint>
#include <utility>

#include "DvkDecod.h"
#include "DvkClassify.h"

namespace dvk {

// What the second stage asks of the search that read the line.  Records
// are in working-image coordinates (xi, xf along, yi, yf across), in order
// along the line from `first` on.
class LineAccess {
public:
    virtual ~LineAccess() = default;
    virtual int32_t Count() const = 0;
    virtual const TextInfo &Record(int32_t k) const = 0;
    // Records kept only while the table has room.
    virtual void Insert(int32_t at, const Box &box, char chr) = 0;
    virtual void Add(const Box &box, char chr) = 0;
    // Drops the records from `from` on that are a '!' or a mark beyond the
    // characters read from `first` on, and puts the records from `first`
    // on back in order along the line.
    virtual void KeepCharacters(int32_t first, int32_t from) = 0;
    // The first stage's search of the rows [from, to) in the band [a, b).
    virtual void SearchRows(int32_t a, int32_t b, int32_t from, int32_t to) = 0;
    // The median top and base across of the characters read from `first`
    // on or, with `orBusiest`, when there is none, of the region's busiest
    // text line; false when neither is found.
    virtual bool LineBand(int32_t first, bool orBusiest, int32_t &top, int32_t &base) = 0;
    // The across span (x0, x1) of the ink of rows [first, end) within
    // [a, b) at `offset` over the rows' thresholds; empty when none.
    virtual Box InkBox(int32_t a, int32_t b, int32_t first, int32_t end, int32_t offset) = 0;
    virtual bool RowInk(int32_t row, int32_t a, int32_t b, int32_t offset) = 0;
    // Ink pixels of `box` at `offset`, and the sum of their levels over the
    // thresholds.
    virtual int64_t InkPixels(const Box &box, int32_t offset, int64_t *over = nullptr) = 0;
    // The `height` positions across the region with ink in the most rows
    // along it; false when it has none.
    virtual bool InkBand(int32_t height, int32_t &top, int32_t &base) = 0;
};

// The share of the line's print level over the thresholds that ink where
// no character was read must reach to be shown by a '!': stamps, blots and
// background print are paler than the characters.
inline constexpr std::pair<int32_t, int32_t> kPaleInk{1, 2};
static_assert(kPaleInk.first > 0 && 4 * kPaleInk.first <= 3 * kPaleInk.second,
              "a worn character is paler than the print; past three quarters of its level it goes unshown");
// The characters whose print level sets that level.
inline constexpr int32_t kLevelCharacters = 16;

// How far the ink of the characters among the records [from, to) lies
// over its rows' thresholds, on average (0 in 1 bit).
int32_t PrintLevel(LineAccess &line, int32_t from, int32_t to);

// The sizes of the line's font, in rows of the working image.
struct LineGeometry {
    Box region;
    int32_t pitch = 0, gap = 0, minWidth = 0, nextGap = 0;
    int32_t height = 0;   // the least height of a character (not a mark)
    int32_t tallest = 0;  // the greatest height of a size class
};

// The stretches with no character before the first and after the last
// (the whole line when none was read) searched again in the line's band.
void SearchUnreadStretches(LineAccess &line, int32_t first, const LineGeometry &g);
// A '!' for each cell with ink and no character: between two characters a
// pitch or more apart, and beyond the ends cell by cell.
void ShowUnreadCells(LineAccess &line, int32_t first, const LineGeometry &g);
// A line worn to specks, next to nothing read on it: where the cells with
// sparse ink at the line's pitch run on along its band, and the band's ink
// stands out of the rest of the window, a '!' for each of those cells that
// got no record.
void ShowWornLine(LineAccess &line, int32_t first, const LineGeometry &g);

}  // namespace dvk

#endif
