#include "DvkLineSearchSecond.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dvk {

namespace {

// The second stage's tuning, each with its bound:
//  - kBandMargin: rows over the characters' median top and under their base
//    that the stretches are searched in.  Close: a stamp's frame or a rule
//    printed along the line just over or under the characters would make
//    every extent of the stretch wide.
//  - kMaxEndCells, kBlankCellsBefore/After: beyond the ends of the text at
//    most that many cells leave a '!', over at most that many blank cells in
//    a row: after the text one, the space before its last field; before it
//    none, as a stamp or background print there is read as such a field.
//  - kSmudgeShare: the share of a cell's ink box that makes its ink a
//    smudge or a blot, which no stroke font prints.
constexpr int32_t kBandMargin = 2;
constexpr int32_t kMaxEndCells = 64;
constexpr int32_t kBlankCellsBefore = 0;
constexpr int32_t kBlankCellsAfter = 1;
constexpr std::pair<int64_t, int64_t> kSmudgeShare{3, 4};
// The characters whose print level sets the cells' ink level.
constexpr int32_t kLevelCharacters = 16;

// Ink in rows [c0, c1) within [lo, hi) at `offset` that may be a character
// not read: as high as three quarters of a character, as long as half the
// narrowest one and, beyond the ends of the text, no smudge; `ink` gets its
// box.
bool CellInk(LineAccess &line, const LineGeometry &g, int32_t lo, int32_t hi, int32_t c0, int32_t c1,
             int32_t offset, bool beyondEnds, Box &ink) {
    c0 = std::max(c0, g.region.y0);
    c1 = std::min(c1, g.region.y1);
    if (c1 <= c0 || (beyondEnds && c1 - c0 < g.minWidth)) return false;
    ink = line.InkBox(lo, hi, c0, c1, offset);
    if (ink.x1 - ink.x0 < g.height * 3 / 4) return false;
    int32_t y0 = c0, y1 = c1;
    while (y0 < c1 && !line.RowInk(y0, lo, hi, offset)) ++y0;
    while (y1 > y0 && !line.RowInk(y1 - 1, lo, hi, offset)) --y1;
    ink.y0 = y0;
    ink.y1 = y1;
    if (2 * (y1 - y0) < g.minWidth) return false;
    if (!beyondEnds) return true;
    const int64_t area = int64_t(ink.x1 - ink.x0) * (ink.y1 - ink.y0);
    return line.InkPixels(ink, 0) * kSmudgeShare.second <= area * kSmudgeShare.first;
}

// How far the ink of the characters read lies over its rows' thresholds,
// on average (0 in 1 bit).
int32_t PrintLevel(LineAccess &line, int32_t first) {
    int64_t sum = 0, n = 0;
    for (int32_t k = first; k < line.Count() && k < first + kLevelCharacters; ++k) {
        const TextInfo &r = line.Record(k);
        if (r.chr == '!') continue;
        int64_t over = 0;
        n += line.InkPixels(Box{r.yi, r.yf, r.xi, r.xf}, 0, &over);
        sum += over;
    }
    return n ? int32_t(sum / n) : 0;
}

}  // namespace

void SearchUnreadStretches(LineAccess &line, int32_t first, const LineGeometry &g) {
    int32_t top = 0, base = 0;
    if (g.pitch <= 0 || !line.LineBand(first, true, top, base)) return;
    const int32_t a = std::max(g.region.x0, top - kBandMargin);
    const int32_t b = std::min(g.region.x1, base + kBandMargin);
    const int32_t read = line.Count();
    std::vector<std::pair<int32_t, int32_t>> stretches;
    int32_t from = g.region.y0;
    // Only the ends: between two characters the search ran in a band
    // centred on the line already, and a band narrowed further cuts into
    // a character rather than reads it.
    if (read > first) {
        const int32_t to = line.Record(first).xi - g.nextGap;
        if (to - from >= g.minWidth) stretches.emplace_back(from, to);
        from = line.Record(read - 1).xf + g.nextGap;
    }
    if (g.region.y1 - from >= g.minWidth) stretches.emplace_back(from, g.region.y1);
    for (const auto &[s0, s1] : stretches) line.SearchRows(a, b, s0, s1);
    // What is left unread is shown by the cells.
    line.KeepCharacters(first, read);
}

void ShowUnreadCells(LineAccess &line, int32_t first, const LineGeometry &g) {
    if (g.pitch <= 0 || g.height <= 0) return;
    // Between two characters read a pitch or more apart, within their span
    // across.  Blank cells (the gaps of a codeline's fields) and specks
    // leave nothing.
    for (int32_t k = first; k + 1 < line.Count(); ++k) {
        const TextInfo prev = line.Record(k), next = line.Record(k + 1);
        if (next.xi - prev.xf < g.pitch) continue;
        Box ink{};
        if (!CellInk(line, g, std::min(prev.yi, next.yi), std::max(prev.yf, next.yf), prev.xf + g.gap / 2,
                     next.xi - g.gap / 2, 0, false, ink))
            continue;
        line.Insert(k + 1, ink, '!');
        ++k;
    }
    // Beyond the first and the last character, cell by cell at the pitch
    // while the cells hold such ink: characters the search met before the
    // line's band was known, or lost under a stamp.  Grey blots and
    // background print are paler than the characters: ink counts half as
    // far over the thresholds as the line's print.  The records run against
    // the text: the last record is its first character.
    int32_t top = 0, base = 0;
    if (line.Count() <= first || !line.LineBand(first, false, top, base)) return;
    const int32_t offset = PrintLevel(line, first) / 2;
    const int32_t cell = g.pitch - g.gap;
    for (int32_t k = 0, skip = 0; k < kMaxEndCells && skip <= kBlankCellsBefore; ++k) {
        const int32_t c0 = line.Record(line.Count() - 1).xf + g.gap / 2 + skip * g.pitch;
        Box ink{};
        if (!CellInk(line, g, top, base, c0, c0 + cell, offset, true, ink)) {
            ++skip;
            continue;
        }
        line.Add(ink, '!');
        skip = 0;
    }
    for (int32_t k = 0, skip = 0; k < kMaxEndCells && skip <= kBlankCellsAfter; ++k) {
        const int32_t c1 = line.Record(first).xi - g.gap / 2 - skip * g.pitch;
        Box ink{};
        if (!CellInk(line, g, top, base, c1 - cell, c1, offset, true, ink)) {
            ++skip;
            continue;
        }
        line.Insert(first, ink, '!');
        skip = 0;
    }
}

}  // namespace dvk
