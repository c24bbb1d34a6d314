#include "DvkLineSearchSecond.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "DvkMiddle.h"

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
//    smudge or a blot, which no stroke font prints.  A bold '#' in 1 bit
//    with a stamp's frame across it fills three quarters.
constexpr int32_t kBandMargin = 2;
constexpr int32_t kMaxEndCells = 64;
constexpr int32_t kBlankCellsBefore = 0;
constexpr int32_t kBlankCellsAfter = 1;
constexpr std::pair<int64_t, int64_t> kSmudgeShare{4, 5};
//  - kWornRemnant: a character worn to a piece of one stroke beyond an end
//    of the text leaves a '!' when the piece has `pixels` ink pixels at
//    least (noise is a pixel or two; one pixel of a 100 dpi window is four)
//    and covers one `sparsest`-th of its box at least (a stroke is solid,
//    a thin wave of background print slanting through the cell is not).
struct WornRemnant {
    int64_t pixels, sparsest;
};
constexpr WornRemnant kWornRemnant{6, 3};
static_assert(kWornRemnant.pixels >= 4 && kWornRemnant.pixels <= 16 && kWornRemnant.sparsest >= 2 &&
                  kWornRemnant.sparsest <= 4,
              "a remnant of a stroke: more than a speck of noise, less than a character");
//  - kDamagedEnd: on a line that holds a reject already the characters
//    the search left may be worn further: an end mark down to a speck at
//    its tip (a '<' to the pixel of its point), a bold glyph that a stroke
//    joins dense enough to pass for a blot at the paper's level, a '-'
//    worn apart into pieces each too short to be read.  There, once the
//    cells beyond an end are shown, the cell beside the end character,
//    when they left it empty, is the pitch about the centre a pitch from
//    that character's; its remnant counts from `pixels` ink pixels at
//    `level` of the pale ink's level (kPaleInk; none: any ink) covering
//    one `sparsest`-th of its box (a grey '>' worn to thin pieces among
//    the paper's grain), and the density of the ink of the whole cell is
//    measured at the level its ink is counted at.  The one cell between
//    two characters left empty shows solid ink as dark as the print, level
//    with the middle half of the band, along `mark` of a glyph's length
//    at least.  A '!' more on such a line costs no line read whole:
//    measured on the tuned strips and seven study draws, 5 of the 6
//    characters counted lost went to a '!' (the sixth, a '0' read '3', is
//    a substitution), no exact line or substitution changed, at under half
//    a reject more per hundred rejects.
struct DamagedEnd {
    int64_t pixels;
    std::pair<int32_t, int32_t> level;
    int64_t sparsest;
    std::pair<int32_t, int32_t> mark;
};
constexpr DamagedEnd kDamagedEnd{2, {0, 1}, 6, {1, 2}};
static_assert(kDamagedEnd.pixels >= 2 && kDamagedEnd.pixels <= kWornRemnant.pixels && kDamagedEnd.level.first >= 0 &&
                  kDamagedEnd.sparsest >= kWornRemnant.sparsest && kDamagedEnd.sparsest <= 8 &&
                  kDamagedEnd.level.second > 0 && kDamagedEnd.level.first <= kDamagedEnd.level.second &&
                  4 * kDamagedEnd.mark.first >= kDamagedEnd.mark.second &&
                  kDamagedEnd.mark.first <= kDamagedEnd.mark.second,
              "a speck the size of a source pixel at least, at no level over the pale ink's, an eighth of its box "
              "at least; a mark a quarter of a glyph long at least");
//  - kWornCellPixels: ink pixels that make a cell of a worn line hold ink
//    (a lone pixel is noise in any print); 2..4.
//  - kWornLineCells: cells with ink, each at most kWornGapPitches from the
//    next, that make a line of them: a third of the shortest codeline
//    field set; 6..12.
//  - kWornGapPitches: the widest blank in such a line, in pitches: a
//    ribbon worn to specks leaves whole stretches of characters blank,
//    wider than the blanks between fields; 2..12.
//  - kWornSparsest: such a line holds ink in at least one of that many
//    cells of its length, or its cells are dirt strewn along the band
//    rather than print; 2..6.
//  - kWornLineRead: the most characters a line worn to specks reads; one
//    that reads more is shown by its cells between and beyond them
//    (ShowUnreadCells), and background print or noise along a line read
//    is no character; 0..kWornLineCells / 2.
//  - kWornContrast: how many times as dense the ink of the band is as that
//    of most bands of its height beside it across the window along the run
//    (their median): a line stands out of the paper, specks or ink all
//    over do not, and a signature or a stamp over a few of those bands
//    does not hide it; 2..4.
constexpr int64_t kWornCellPixels = 2;
constexpr int32_t kWornLineCells = 8;
constexpr int32_t kWornGapPitches = 10;
constexpr int32_t kWornSparsest = 4;
static_assert(kWornGapPitches >= 2 && kWornGapPitches <= 12 && kWornSparsest >= 2 && kWornSparsest <= 6);
constexpr int32_t kWornLineRead = 3;
constexpr int64_t kWornContrast = 2;
static_assert(kWornContrast >= 2 && kWornContrast <= 4);
static_assert(kWornCellPixels >= 2 && kWornCellPixels <= 4 && kWornLineCells >= 6 && kWornLineCells <= 12);
static_assert(kWornLineRead >= 0 && kWornLineRead <= kWornLineCells / 2);

// Ink in rows [c0, c1) within [lo, hi) at `offset` that may be a character
// not read: as high as three quarters of a character, as long as half the
// narrowest one and, beyond the ends of the text, no smudge (its ink
// counted at `smudgeAt`); `ink` gets its box.
bool CellInk(LineAccess &line, const LineGeometry &g, int32_t lo, int32_t hi, int32_t c0, int32_t c1,
             int32_t offset, bool beyondEnds, Box &ink, int32_t smudgeAt = 0) {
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
    return line.InkPixels(ink, smudgeAt) * kSmudgeShare.second <= area * kSmudgeShare.first;
}

// A character worn to a piece of one stroke, in the cell next to an end
// character of the text (`outward` along the line from it): ink too low
// for CellInk, yet a solid piece (kWornRemnant), clear of the end character
// by a gap, with paper about it within the band widened by kBandMargin and
// beyond the cell (a wave of background print or a stroke runs on out of
// the band or along the line).  `ink` gets its box.
bool RemnantInk(LineAccess &line, const LineGeometry &g, int32_t top, int32_t base, int32_t c0, int32_t c1,
                int32_t offset, int32_t outward, Box &ink, int64_t least = kWornRemnant.pixels, bool low = true,
                int64_t sparsest = kWornRemnant.sparsest) {
    const int32_t lo = top - kBandMargin, hi = base + kBandMargin;
    if (c0 < g.region.y0 || c1 > g.region.y1 || c1 - c0 < g.minWidth || lo < g.region.x0 || hi > g.region.x1)
        return false;
    ink = line.InkBox(top, base, c0, c1, offset);
    if (ink.x1 <= ink.x0 || (low && ink.x1 - ink.x0 >= g.height * 3 / 4)) return false;
    ink.y0 = c0;
    ink.y1 = c1;
    while (ink.y0 < c1 && !line.RowInk(ink.y0, top, base, offset)) ++ink.y0;
    while (ink.y1 > ink.y0 && !line.RowInk(ink.y1 - 1, top, base, offset)) --ink.y1;
    const int32_t clear = outward > 0 ? ink.y0 - c0 : c1 - ink.y1;
    if (clear < g.gap / 2) return false;
    const Box wide = line.InkBox(lo, hi, ink.y0, ink.y1, offset);
    if (wide.x0 != ink.x0 || wide.x1 != ink.x1) return false;
    // Paper within a gap beyond the cell; the window's edge shows none.
    auto inside = [&](int32_t r) { return r >= g.region.y0 && r < g.region.y1; };
    int32_t r = outward > 0 ? c1 : c0 - 1;
    for (int32_t beyond = 0; !inside(r) || line.RowInk(r, lo, hi, offset); r += outward)
        if (!inside(r) || ++beyond > g.gap) return false;
    const int64_t pixels = line.InkPixels(ink, offset);
    return pixels >= least &&
           pixels * sparsest >= int64_t(ink.x1 - ink.x0) * (ink.y1 - ink.y0);
}

// The remnant of the character beside the end character `end` of a damaged
// line (kDamagedEnd), `outward` along the line from it: in the pitch about
// the centre a pitch away, from a speck on, at any level kDamagedEnd allows.
bool SpeckInk(LineAccess &line, const LineGeometry &g, int32_t top, int32_t base, const TextInfo &end,
              int32_t pale, int32_t outward, Box &ink) {
    const int32_t centre = (end.xi + end.xf) / 2 + outward * g.pitch;
    const int32_t c0 = centre - g.pitch / 2, c1 = c0 + g.pitch;
    const int32_t level = pale * kDamagedEnd.level.first / kDamagedEnd.level.second;
    return RemnantInk(line, g, top, base, c0, c1, level, outward, ink, kDamagedEnd.pixels, false, kDamagedEnd.sparsest);
}

// A mark worn apart in the cell [c0, c1) between two characters of a
// damaged line (kDamagedEnd): solid ink at `offset`, its centre across in
// the middle half of the band [top, base), along `mark` of a glyph's length
// at least.  `ink` gets its box.
bool MarkInk(LineAccess &line, const LineGeometry &g, int32_t top, int32_t base, int32_t c0, int32_t c1,
             int32_t offset, Box &ink) {
    ink = line.InkBox(top, base, c0, c1, offset);
    const int32_t centre2 = ink.x0 + ink.x1 - 2 * top, band = base - top;
    if (ink.x1 <= ink.x0 || 2 * centre2 < band || 2 * centre2 > 3 * band) return false;
    ink.y0 = c0;
    ink.y1 = c1;
    while (ink.y0 < c1 && !line.RowInk(ink.y0, top, base, offset)) ++ink.y0;
    while (ink.y1 > ink.y0 && !line.RowInk(ink.y1 - 1, top, base, offset)) --ink.y1;
    if (int64_t(ink.y1 - ink.y0) * kDamagedEnd.mark.second < int64_t(g.pitch - g.gap) * kDamagedEnd.mark.first)
        return false;
    return line.InkPixels(ink, offset) * kWornRemnant.sparsest >= int64_t(ink.x1 - ink.x0) * (ink.y1 - ink.y0);
}

// The longest run of `cells`, each starting at most `blank` rows after the
// one before, with ink in one cell of kWornSparsest of its length at least.
void LongestRun(const std::vector<Box> &cells, int32_t blank, int32_t pitch, size_t &best, size_t &length) {
    best = length = 0;
    for (size_t k = 0, start = 0; k < cells.size(); ++k) {
        if (k > 0 && (cells[k].y0 - cells[k - 1].y0 > blank ||
                      int64_t(k + 1 - start) * kWornSparsest * pitch < cells[k].y1 - cells[start].y0))
            start = k;
        if (k + 1 - start > length) {
            best = start;
            length = k + 1 - start;
        }
    }
}

// The median ink, along [y0, y1), of the bands as high as [top, base)
// beside it across the region, stepped out from it both ways; with none
// whole beside it, the rest of the region's ink at the band's height.
int64_t InkBeside(LineAccess &line, const LineGeometry &g, int32_t top, int32_t base, int32_t y0, int32_t y1) {
    const int32_t height = base - top;
    if (height <= 0) return 0;
    std::vector<int64_t> beside;
    for (int32_t x = top - height; x >= g.region.x0; x -= height)
        beside.push_back(line.InkPixels(Box{x, x + height, y0, y1}, 0));
    for (int32_t x = base; x + height <= g.region.x1; x += height)
        beside.push_back(line.InkPixels(Box{x, x + height, y0, y1}, 0));
    if (beside.empty()) {
        const int64_t rest = line.InkPixels(Box{g.region.x0, g.region.x1, y0, y1}, 0) -
                             line.InkPixels(Box{top, base, y0, y1}, 0);
        const int64_t width = g.region.x1 - g.region.x0 - height;
        return width > 0 ? rest * height / width : 0;
    }
    return LowerMiddleOf(beside.begin(), beside.end());
}

}  // namespace

int32_t PrintLevel(LineAccess &line, int32_t from, int32_t to) {
    int64_t sum = 0, n = 0;
    for (int32_t k = from; k < to; ++k) {
        const TextInfo &r = line.Record(k);
        if (r.chr == '!' || r.chr == '_') continue;
        int64_t over = 0;
        n += line.InkPixels(Box{r.yi, r.yf, r.xi, r.xf}, 0, &over);
        sum += over;
    }
    return n ? int32_t(sum / n) : 0;
}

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

namespace {

// The ink of `ink`'s rows along, across the band [top, base) widened by
// half its height each way (kRejectBesideMark): where a piece runs on to.
Box WideAcross(LineAccess &line, const LineGeometry &g, int32_t top, int32_t base, const Box &ink, int32_t offset) {
    const int32_t margin = (base - top) / 2;
    return line.InkBox(std::max(g.region.x0, top - margin), std::min(g.region.x1, base + margin), ink.y0, ink.y1,
                       offset);
}

}  // namespace

void ShowUnreadCells(LineAccess &line, int32_t first, const LineGeometry &g) {
    if (g.pitch <= 0 || g.height <= 0) return;
    // Between two characters read a pitch or more apart, within their span
    // across.  Blank cells (the gaps of a codeline's fields) and specks
    // leave nothing, nor does ink paler than kPaleInk of the line's print: a
    // stamp's frame or words, or background print, crossing the blank
    // between two fields.  Tuned +3 exact lines, three study draws +9, no
    // substitution or lost character more.  So at every resolution: held
    // out and fresh draw read one exact line more each than with any ink
    // counted in images doubled from 100 dpi.
    const int32_t pale = PrintLevel(line, first, std::min(line.Count(), first + kLevelCharacters)) * kPaleInk.first / kPaleInk.second;
    bool damaged = false;
    for (int32_t k = first; k < line.Count(); ++k) damaged = damaged || line.Record(k).chr == '!';
    int32_t top = 0, base = 0;
    const bool band = line.LineBand(first, false, top, base);
    for (int32_t k = first; k + 1 < line.Count(); ++k) {
        const TextInfo prev = line.Record(k), next = line.Record(k + 1);
        if (next.xi - prev.xf < g.pitch) continue;
        Box ink{};
        const int32_t lo = std::min(prev.yi, next.yi), hi = std::max(prev.yf, next.yf);
        const int32_t c0 = prev.xf + g.gap / 2, c1 = next.xi - g.gap / 2;
        if (!CellInk(line, g, lo, hi, c0, c1, pale, false, ink) &&
            !(damaged && next.xi - prev.xf < 2 * g.pitch && MarkInk(line, g, lo, hi, c0, c1, pale, ink)))
            continue;
        const Box wide = band && !damaged ? WideAcross(line, g, top, base, ink, pale) : ink;
        // The records run against the text: `next` precedes `prev` in it.
        bool leads = true;
        for (int32_t j = k + 2; j < line.Count() && leads; ++j) leads = line.Record(j).chr == '_';
        if (band && !damaged && piece_beside_mark(next, leads, prev, g.pitch, top, base, wide.x0, wide.x1,
                                                  line.InkPixels(Box{top, base, ink.y0, ink.y1}, pale),
                                                  line.InkPixels(Box{top, base, prev.xi, prev.xf}, pale))) {
            note_hidden_reject(ink.y0, ink.y1);
            continue;
        }
        line.Insert(k + 1, ink, '!');
        ++k;
    }
    // Beyond the first and the last character, cell by cell at the pitch
    // while the cells hold such ink: characters the search met before the
    // line's band was known, or lost under a stamp.  Grey blots and
    // background print are paler than the characters: ink counts from
    // kPaleInk of the line's print level on, at 100 dpi too.  Next to the end
    // character, a remnant of one worn away (RemnantInk) counts too.  The
    // records run against the text: the last record is its first character.
    if (line.Count() <= first || !line.LineBand(first, false, top, base)) return;
    for (int32_t k = first; k < line.Count(); ++k) damaged = damaged || line.Record(k).chr == '!';
    const int32_t cell = g.pitch - g.gap;
    // On a damaged line the cell beside each end character, when the cells
    // left it empty, is looked at once more (kDamagedEnd); the cells beyond
    // it keep what they showed.
    auto besideEnd = [&](const TextInfo &end, int32_t c0, int32_t outward, Box &ink) {
        return damaged && (CellInk(line, g, top, base, c0, c0 + cell, pale, true, ink, pale) ||
                           SpeckInk(line, g, top, base, end, pale, outward, ink));
    };
    const TextInfo last = line.Record(line.Count() - 1);
    const int32_t lastAt = line.Count() - 1;
    bool shown = false;
    for (int32_t k = 0, skip = 0; k < kMaxEndCells && skip <= kBlankCellsBefore; ++k) {
        const int32_t c0 = line.Record(line.Count() - 1).xf + g.gap / 2 + skip * g.pitch;
        Box ink{};
        if (!CellInk(line, g, top, base, c0, c0 + cell, pale, true, ink)) {
            if (k == 0 && RemnantInk(line, g, top, base, c0, c0 + cell, pale, 1, ink)) {
                line.Add(ink, '!');
                shown = true;
                break;
            }
            ++skip;
            continue;
        }
        line.Add(ink, '!');
        shown = shown || k == 0;
        skip = 0;
    }
    Box beside{};
    if (!shown && besideEnd(last, last.xf + g.gap / 2, 1, beside)) line.Insert(lastAt + 1, beside, '!');
    for (int32_t k = first; k < line.Count(); ++k) damaged = damaged || line.Record(k).chr == '!';
    const TextInfo firstEnd = line.Record(first);
    const int32_t before = line.Count();
    shown = false;
    for (int32_t k = 0, skip = 0; k < kMaxEndCells && skip <= kBlankCellsAfter; ++k) {
        const int32_t c1 = line.Record(first).xi - g.gap / 2 - skip * g.pitch;
        Box ink{};
        if (!CellInk(line, g, top, base, c1 - cell, c1, pale, true, ink)) {
            if (k == 0 && RemnantInk(line, g, top, base, c1 - cell, c1, pale, -1, ink)) {
                line.Insert(first, ink, '!');
                shown = true;
                break;
            }
            ++skip;
            continue;
        }
        line.Insert(first, ink, '!');
        shown = shown || k == 0;
        skip = 0;
    }
    if (!shown && besideEnd(firstEnd, firstEnd.xi - g.gap / 2 - cell, -1, beside))
        line.Insert(first + line.Count() - before, beside, '!');
}

void ShowWornLine(LineAccess &line, int32_t first, const LineGeometry &g) {
    if (g.pitch <= 0 || g.height <= 0 || g.gap >= g.pitch) return;
    int32_t characters = 0;
    for (int32_t k = first; k < line.Count(); ++k)
        characters += line.Record(k).chr != '!' && line.Record(k).chr != '_';
    if (characters > kWornLineRead) return;
    int32_t top = 0, base = 0;
    if (!line.LineBand(first, false, top, base) && !line.InkBand(g.tallest, top, base)) return;
    // The band as high as the tallest character about its centre.
    const int32_t centre = (top + base) / 2;
    top = std::max(g.region.x0, centre - g.tallest / 2 - 1);
    base = std::min(g.region.x1, centre + g.tallest / 2 + 2);
    // The cells with ink along the band, each from its first row with ink;
    // a smudge (kSmudgeShare) is no worn print.
    const int32_t length = g.pitch - g.gap;
    std::vector<Box> cells;
    for (int32_t pos = g.region.y0; pos < g.region.y1;) {
        while (pos < g.region.y1 && !line.RowInk(pos, top, base, 0)) ++pos;
        if (pos >= g.region.y1) break;
        const Box cell{top, base, pos, std::min(pos + length, g.region.y1)};
        const int64_t ink = line.InkPixels(cell, 0);
        const int64_t area = int64_t(base - top) * (cell.y1 - cell.y0);
        if (ink >= kWornCellPixels && ink * kSmudgeShare.second <= area * kSmudgeShare.first) cells.push_back(cell);
        pos = cell.y1;
    }
    // The longest run of them with blanks up to kWornGapPitches that stands
    // out of the window; else the longest with blanks of two pitches at
    // most, a stretch of the line clear of dirt beside it.
    size_t best = 0, bestLength = 0;
    bool found = false;
    for (const int32_t blank : {kWornGapPitches, int32_t(2)}) {
        LongestRun(cells, blank * g.pitch, g.pitch, best, bestLength);
        if (bestLength < size_t(kWornLineCells)) continue;
        const int32_t y0 = cells[best].y0, y1 = cells[best + bestLength - 1].y1;
        const int64_t inBand = line.InkPixels(Box{top, base, y0, y1}, 0);
        found = inBand >= kWornContrast * InkBeside(line, g, top, base, y0, y1);
        if (found) break;
    }
    if (!found) return;
    for (size_t c = best; c < best + bestLength; ++c) {
        const Box &cell = cells[c];
        int32_t at = first;
        bool taken = false;
        for (; at < line.Count() && !taken; ++at) {
            const TextInfo &r = line.Record(at);
            taken = r.xi < cell.y1 && r.xf > cell.y0;
            if (r.xi >= cell.y1) break;
        }
        if (taken) continue;
        Box ink = line.InkBox(top, base, cell.y0, cell.y1, 0);
        ink.y0 = cell.y0;
        ink.y1 = cell.y1;
        line.Insert(at, ink, '!');
    }
}

}  // namespace dvk
