// The search of one read along its regions: what the codeline reader
// does (DvkLineSearch.cpp) and the second stage's candidates and checks
// (DvkLineSearchCandidates.cpp, DvkLineSearchSecond.cpp), on one state.
// Internal to the recogniser.
#ifndef DVK_LINE_SEARCH_CORE_H
#define DVK_LINE_SEARCH_CORE_H

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "DvkClassify.h"
#include "DvkLineSearch.h"
#include "DvkLineSearchSecond.h"
#include "DvkTextLines.h"

namespace dvk::line_search {

struct WorkBoundExceeded {};

// Where a small mark (a character whose every size class is under half the
// tallest across) may stand on its line.  A bar of a '5', '3', '2' or '7'
// cut alone, a stroke or a stamp's frame has the shape of '-', and a speck
// that of '.': only the place tells them apart.  The place is the mark's
// centre across, in quarters of the line's band from its top (0) to its
// base line (4), where the printed font sets it (OCR-A and OCR-B: 'A', 'B'
// and their variants 'C', 'F'; E13B 'E'); other fonts' marks are only held
// to the band.  Along, the mark keeps a cell of its own at the line's
// pitch, its centre at least half a pitch from its neighbours'.  The band
// is the median top and base of the kBandCharacters characters read
// nearest on the line.  A mark clear of the band is dirt beside the line and
// leaves nothing; one on it but out of its place is part of a
// character: not read as a mark.
struct MarkPlace {
    const char *fonts;
    char mark;
    int32_t fromQuarter, toQuarter;  // inclusive bounds of the centre
};
constexpr MarkPlace kMarkPlaces[] = {
    {"ABCFE", '-', 1, 3},
    {"ABCFE", '.', 3, 4},
    {"ABCFE", ',', 3, 4},
    {"ABCFE", '\'', 0, 1},
};
constexpr int32_t kBandCharacters = 8;

// The OCR-A and OCR-B fonts, whose field marks fill their cells as digits do.
constexpr const char *kFieldMarkFonts = "ABCF";

// A field's mark ('<', '>', '+') of those fonts fills its cell along as a
// digit does; one read from a box under `width` of the wider character
// beside it is a bar or a corner of a digit cut alone (a '4' read '+'), or
// of a stroke over the line: a '!', not a mark.  True marks measured 0.85
// of their neighbours and over, those read from figures 0.3 to 0.55.
// Tuned strips and five study draws: substitutions 2, 7, 23, 9, 8, 7 ->
// 2, 6, 23, 8, 7, 6 (three '4's and a '7' read '+'), 3 characters read
// from nothing fewer, no exact line lost.  A '+' worn to its middle keeps
// 0.6 to 0.67 of a figure's width: at 3/5 two such lines read whole (tuned
// and 16 study draws), 52 rejects fewer, no substitution, loss or extra
// more; at 4/7 no line more.
struct NarrowFieldMark {
    const char *marks;
    std::pair<int32_t, int32_t> width;
};
constexpr NarrowFieldMark kNarrowFieldMark{"<>+", {3, 5}};
static_assert(kNarrowFieldMark.width.first > 0 && 2 * kNarrowFieldMark.width.first >= kNarrowFieldMark.width.second &&
                  5 * kNarrowFieldMark.width.first <= 4 * kNarrowFieldMark.width.second,
              "a true mark is as wide as its neighbours; under half of them it is a bar, past 4/5 a worn mark goes");

// Such a mark is also set mid-way across the band of the figures beside
// it; one lying within that band but nearer one edge of it than the other
// by `offset` of the band is the lower part of a figure whose top the
// search cut off (a grey '5' at 300 dpi under pale bank print read '>') or
// a bar of one ('1' read '+'): a '!', not a mark.  The band is the median
// of the `figures` figures at least (marks not counted) within half
// kBandCharacters of it.  A mark reaching out of the band is left to the
// rules for ink off it.  Measured on the tuned strips and seven study
// draws: true marks of the lines read whole lay at most 5 of 22 pixels
// off (a '+' at 200 dpi), the '5' read '>' 6 of 22; substitutions
// 2, 6, 21, 8, 4, 4, 4, 10 -> 2, 6, 16, 8, 4, 4, 4, 9, exact lines the
// same.  With a pixel's grace for the edges the '5' stayed a '>'; with no
// hold to the band, a '>' of a stamp above a line turned a '0' into a '!'.
struct OffCentreMark {
    const char *marks;
    int32_t figures;
    std::pair<int32_t, int32_t> offset;
};
constexpr OffCentreMark kOffCentreMark{"<>+", 3, {1, 4}};
static_assert(kOffCentreMark.figures >= 2 && kOffCentreMark.figures <= kBandCharacters &&
                  kOffCentreMark.offset.first > 0 && 5 * kOffCentreMark.offset.first >= kOffCentreMark.offset.second &&
                  3 * kOffCentreMark.offset.first <= kOffCentreMark.offset.second,
              "under a fifth of the band true marks go; past a third a figure's lower part passes");

// The upright of a '+' of the numeric OCR-B is thinner than its bar: in
// a grey line the search may cut the bar alone at a higher offset and read
// a '-'.  Ink at the line's threshold less `paler` levels, at the middle of
// the bar along (`halfWidth` rows either way), running on from the bar
// across both ways for `reach` of the band at least is that upright: the
// mark is out of place, a '!'.  Measured on the tuned strips and seven
// study draws: the two '+' read '-' (d1545000, d1560000) become '!',
// substitutions 4, 9 -> 3, 8 there, exact lines the same everywhere; 2
// worn lines not read whole show a '!' or two more.  One level paler or
// two: the same, with 5 and 8 such lines.  Over the OCR-A and the
// alphanumeric OCR-B too: two exact OCR-A lines lost.
struct LostUpright {
    const char *fonts;
    int32_t paler;
    int32_t halfWidth;
    std::pair<int32_t, int32_t> reach;
};
inline constexpr LostUpright kLostUpright{"B", 0, 1, {1, 5}};
static_assert(kLostUpright.paler >= 0 && kLostUpright.paler <= 2 && kLostUpright.halfWidth >= 0 &&
                  kLostUpright.halfWidth <= 2 && kLostUpright.reach.first > 0 &&
                  5 * kLostUpright.reach.first <= kLostUpright.reach.second &&
                  8 * kLostUpright.reach.first >= kLostUpright.reach.second,
              "past two levels paler the paper's grain comes in; the arms of the worn '+' reached a fifth of the "
              "band, and under an eighth a speck beside a bar passes");

// A box the classifier rejected clear of that band is no character of the
// line either: a signature's tail, a stamp's frame or background print
// passing over or under a blank between fields.  Clear: it overlaps the
// band of the characters nearest it by at most `overlap` of the band's
// height, in a cell of its own (its centre half a pitch from every
// character's at least; else it may be a piece of a character read
// wrong).  It leaves no '!', yet its region counts it as a reject
// (note_hidden_reject): the damaged-line doubt stands.  Only where
// `characters` are read on the line at least, so that the band is known.
// Tuned +3 exact lines, six study draws +37, no substitution or lost
// character more; counted only where the region held another reject, the
// draws read nine characters wrong more.
struct OffBandReject {
    int32_t characters;
    std::pair<int32_t, int32_t> overlap;
};
constexpr OffBandReject kOffBandReject{4, {1, 8}};
static_assert(kOffBandReject.characters >= 2 && kOffBandReject.characters <= kBandCharacters &&
                  kOffBandReject.overlap.first >= 0 && 4 * kOffBandReject.overlap.first <= kOffBandReject.overlap.second,
              "a band from a few characters; a reject over a quarter of it may be a worn character's remnant");

// A reject squeezed between two characters read a pitch apart is no
// character either (a stroke's piece in the blank between them): no
// room is left for one.  The two centres must lie within `spread` of a
// pitch of each other; a wider gap may hold a character read as two
// pieces (a '9' as '!' and '1').  Counted as above.  Tuned exact lines
// unchanged with 174 '!' fewer, four study draws +8; one of them shows a
// 100 dpi 'T' read '1' that a '!' beside it had hidden.
struct SqueezedReject {
    std::pair<int32_t, int32_t> spread;
};
constexpr SqueezedReject kSqueezedReject{{1, 8}};
static_assert(kSqueezedReject.spread.first >= 0 && 5 * kSqueezedReject.spread.first <= kSqueezedReject.spread.second,
              "pitches vary by 8 % at most; a fifth of a pitch more leaves room for a narrow character");

// A reject whose ink lies all under kPaleInk of the line's print level,
// beyond the ends of the text or in a blank between two characters whose
// centres lie `blank` pitches apart at least (the space between two
// fields), is a stamp's words or background print over the paper there,
// as the cells ShowUnreadCells leaves unshown: no '!', counted as a reject
// of its region as above.  Tuned exact lines unchanged, six study draws
// +17 (grey stamps and bank print at 200 and 300 dpi), no substitution or
// lost character more; with no blank asked for, the same.
struct PaleReject {
    std::pair<int32_t, int32_t> blank;
};
constexpr PaleReject kPaleReject{{7, 4}};
static_assert(2 * kPaleReject.blank.first >= 3 * kPaleReject.blank.second &&
                  kPaleReject.blank.first <= 3 * kPaleReject.blank.second,
              "room for a whole cell between the two characters, and no wider than a field's blank or two");
// Such a reject in the blank between two fields (not beyond the ends) is
// background print the line passes under, no damage to its glyphs: it
// counts for the damaged-line doubt as a pale piece does (note_pale_piece),
// only in a region holding another reject.  Alone it made the region's
// characters under the doubt's angle rejects: grey lines with bank print
// between fields, whole but for them.  Tuned +1 exact line, five study
// draws +17, none lost, no substitution more; two draws show one character
// read from nothing each that the doubt had hidden.  Beyond the ends it
// still counts alone: there it hid eight more.

// A character read alone past an end of the line, more than `apart`
// pitches from the nearest character or reject read, at less than the angle of a
// damaged line, with ink just outside the band in its rows, is a pen
// stroke leaving the band there (a diagonal that turns along the base
// reads '7'): it is dropped.  A field's blank cell puts a character two
// pitches from its neighbour; a character crossed by a stroke in its cell
// is read nearer.  Tuned +1 exact line; six study draws 24 '!' fewer past
// the lines' ends, no substitution or lost character more.
struct EndStroke {
    std::pair<int32_t, int32_t> apart;
};
constexpr EndStroke kEndStroke{{9, 4}};
static_assert(kEndStroke.apart.first > 0 && 100 * kEndStroke.apart.first >= 216 * kEndStroke.apart.second &&
                  kEndStroke.apart.first <= 4 * kEndStroke.apart.second,
              "past one blank cell and the pitches' 8 % spread; further than four pitches no stroke is near");

// A reject beyond an end of the line whose ink in the band is a pen
// stroke's or a stamp's passing through: at least `joined` of it is joined
// (8-connected, within a pitch along and half the band across) to ink
// beyond the band by `beyond` of the band's height (one position at
// least), all of it is under `ink` of the median ink of the line's
// characters, and its stroke is at most `thin` of the print's
// (StrokeWidth).  A character crossed there keeps its own ink in the band,
// of the print's width, and a worn one stays within it.  Outermost first,
// while the ends hold such rejects; only where kOffBandReject.characters
// are read.  It counts as a reject of its region (note_end_scrap).
// Tuned 344 -> 347 exact, five study draws +3, +3, +2, +2, 0; no
// substitution, lost or extra character more.  Without the thin test a
// '<' crossed by a pen line was lost; counted for no doubt, 4 characters
// of damaged lines were read wrong and a stroke's '-' stood.
// A stamp's bold words run into the band past the line's end as thick as
// print, joined as above but paler: with no ink at `pale` of the print
// level (PaleInk) and no bigger than a character, such a reject goes too,
// on a line read whole but for `rejects` rejects between its characters
// at most: a worn line's characters are as pale as the stamp.  Tuned +1
// exact line, sixteen study draws +5 (7766 -> 7771); 134 '!' fewer past
// the ends there, by the strips' own layout 133 outside the text's cells
// and one beside another box of its cell; no substitution, lost or extra
// character more.  At half the print level (kPaleInk) no line gained.
struct EndScrap {
    std::pair<int32_t, int32_t> beyond;
    std::pair<int32_t, int32_t> joined;
    std::pair<int32_t, int32_t> ink;
    std::pair<int32_t, int32_t> thin;
    std::pair<int32_t, int32_t> pale;
    int32_t rejects;
};
constexpr EndScrap kEndScrap{{1, 8}, {3, 4}, {1, 2}, {2, 3}, {5, 8}, 2};
static_assert(kEndScrap.beyond.first > 0 && 8 * kEndScrap.beyond.first >= kEndScrap.beyond.second &&
                  2 * kEndScrap.beyond.first <= kEndScrap.beyond.second && 2 * kEndScrap.joined.first >= kEndScrap.joined.second &&
                  kEndScrap.joined.first <= kEndScrap.joined.second && kEndScrap.ink.first > 0 &&
                  kEndScrap.ink.first <= kEndScrap.ink.second && 2 * kEndScrap.thin.first >= kEndScrap.thin.second &&
                  4 * kEndScrap.thin.first <= 3 * kEndScrap.thin.second && kEndScrap.pale.first > 0 &&
                  4 * kEndScrap.pale.first <= 3 * kEndScrap.pale.second && kEndScrap.rejects >= 0 &&
                  kEndScrap.rejects <= 3,
              "past the band's ragged edge and within half of it; most of the scrap joined; less ink than a character; "
              "a stroke under three quarters of the print's, a pen's line at half of it at least; "
              "a stamp's ink under three quarters of the print level, on a line with a few rejects at most");

// A stamp's grey words crossing the line mix with a character's dark ink,
// and its box reads another character sure ('-' read 'P' under "PAID").
// Its ink under `dark` of the line's print level makes a share of the box
// `excess` hundredths over the line's median share or more, and the same
// grey runs on into the blanks beside it, across the box's span (`beside`
// pixels or more); a worn glyph's pale patch stays on its strokes.  Where
// the box's dark ink alone reads another class by `darkAngle` degrees or
// more, the box becomes a '!'.  Tuned strips and sixteen study draws: wrong
// characters 8 -> 6 (d1495000), 7 -> 6 (d1395000), exact lines unchanged.
// With 16 pixels beside: a '+' whose pale upright left a '-' was doubted, an
// exact line fewer; with none, 3 to 8 fewer per set.  With any angle: a
// clean '<' whose dark ink read a 'K' by 1 degree, a line fewer.
struct StampedBox {
    std::pair<int32_t, int32_t> dark;
    int32_t excess;
    int32_t beside;
    int32_t darkAngle;
};
constexpr StampedBox kStampedBox{{1, 2}, 15, 25, 5};
static_assert(kStampedBox.dark.first > 0 && 4 * kStampedBox.dark.first <= 3 * kStampedBox.dark.second &&
                  kStampedBox.excess >= 10 && kStampedBox.excess <= 40 && kStampedBox.beside >= 16 &&
                  kStampedBox.beside <= 64 && kStampedBox.darkAngle >= 2 && kStampedBox.darkAngle <= 10,
              "a stamp's grey lies under three quarters of the print; boxes of a line differ by a tenth in their "
              "pale share; under 16 pixels a pale upright's blur beside the box passes; a read of a degree or two is "
              "noise, and a '5' read '8' under grey ink left a '5' by 10");

// A character accepted at less than the angle of a damaged line
// (kDamagedLineDoubt) whose centre across lies `off` of the band's height
// or more from the band's centre, or any character whose ink lies all
// under kPaleInk of the line's print level, is a stamp's words, a
// signature's stroke or bank print read between or beyond the characters:
// the line's own print fills its band at the print's level.  It goes with
// no '!', and counts for no doubt (the rejects its cell would hold are the
// stamp's, not the line's).  Dropped before the unread cells are shown, so
// that its ink is no reject either.  Tuned 339 -> 343 exact lines,
// characters read from nothing 11 -> 5; five study draws +2..+5 exact,
// 3..9 read from nothing fewer each; no substitution or lost character
// more.  Dropped after the cells are shown, the draws lose up to 5
// characters and read up to 5 wrong more; made rejects that the rules for
// rejects then drop, exact lines are lost to the doubt they count for.
struct StrayRead {
    std::pair<int32_t, int32_t> off;
};
constexpr StrayRead kStrayRead{{1, 5}};
static_assert(kStrayRead.off.first > 0 && 10 * kStrayRead.off.first >= kStrayRead.off.second &&
                  2 * kStrayRead.off.first <= kStrayRead.off.second,
              "characters stand within a tenth of the band of its centre; half the band off is clear of it");

// A reject alone between two characters read two pitches apart (their
// doubled centres within `spread` of a pitch of four pitches) is one
// character whose ink no box of the search read: a pen stroke ending on it
// or crossing it made it taller or longer than any class, or left pieces of
// it shown as a reject.  Its ink within the band of the characters about
// it, where the stroke's ink out of the band is left behind, along the
// longest of those characters about the middle of the two, is read once more
// as one box; a glyph a stroke crosses in the band is read so too with the
// stroke taken out where it leaves the band (WithoutStroke, on the cell's
// rows alone).  It stands when it reaches `angle` (a damaged line's) and the
// angle the line's doubt would ask with its rejects, and is no short mark;
// only on a line holding `rejects` at most (its '!' and its characters
// under `angle`): a line worn all along is keyed anyway.  Its region counts
// it as a hidden reject.  Tuned 363 -> 372 exact lines, seven study draws
// +12, +10, +12, +18, +14, +9, +12 (the stroke taken out: 0, +1, +1, +1, 0,
// +1, +1); substitutions, lost and extra characters unchanged on each.
// Counted for no doubt, the draws read 20 lines more whole, but a '5' beside
// one read '3' and a character was read from nothing.  With no bound on
// rejects, worn 100 dpi lines read a
// letter out of place; across the whole blank between the two, stroke ink
// beside the glyph left 14 of 42 lines on three draws unread; with a
// spread of an eighth, 9.3 cpi lines were passed over.
struct SqueezedCell {
    std::pair<int32_t, int32_t> spread;
    int32_t angle;
    int32_t rejects;
};
constexpr SqueezedCell kSqueezedCell{{1, 4}, 30, 3};
static_assert(kSqueezedCell.spread.first >= 0 && 4 * kSqueezedCell.spread.first <= kSqueezedCell.spread.second &&
                  kSqueezedCell.angle >= 30 && kSqueezedCell.angle <= 45 && kSqueezedCell.rejects >= 1 &&
                  kSqueezedCell.rejects <= 4,
              "pitches vary by 8 %, a quarter pitch leaves no room for a second character; a cell read short of a "
              "damaged line's angle stays a '!'; a line with more rejects than a few is worn, not struck");

// A grey line of the numeric OCR-B worn in patches keeps a glyph whose one
// stroke went pale (a '1' whose top is nearly paper): the walk cut the
// glyph at the pale stretch, neither side of it read, and the cell shows a
// '!' that takes its neighbours with it through the doubts.  The ink box
// of the '!' as shown, classified whole, names the glyph sure.  So a
// reject of such a line (`fonts`, grey) is read
// once more from its own box when
//  - its box spans the band of the characters about it (top and base
//    within `band` pixels), or a field's mark (kNarrowFieldMark.marks)
//    stands clear of both edges by `band` and mid-way across within a
//    pixel;
//  - a character or reject stands a pitch from it (within `pitch` of one)
//    on one side, and none nearer than `clear` of a pitch either way: the
//    cell is its own, no duplicate of a character's;
//  - it reads sure as a figure (or that mark) at the line's thresholds and
//    one level paler, the same class both ways, at `angle` and the angle
//    the line's doubt would ask at least;
//  - the line holds `rejects` rejects at most, `shown` rejects and
//    characters under kSqueezedCell.angle at most, and no character under
//    `floor`: a line worn all along, or holding a character read far from
//    sure, had that character hidden by the doubt the reject raised.
// Tuned strips and the 16 study draws: exact lines 396 -> 397 and
// 7925 -> 7941, substitutions, lost and extra characters unchanged on
// each set.  Of the rejects of such lines spanning the band and not sure
// at the thresholds, few read sure 1 or 2 levels paler or 1 darker (12
// right, 1 wrong, 45 not known): the box, not the threshold, lost them.
// With no floor: 3 shown, +14 lines; 4 shown, a '7' read '3' at 10
// degrees stood.  3 rejects: the tip of a '>' read '4' at 5 degrees
// stood.  Without the clear cell a duplicate box over a character read it
// twice; with marks off centre a '1' read '+'.
struct WornCell {
    const char *fonts;
    int32_t band;
    std::pair<int32_t, int32_t> pitch;
    std::pair<int32_t, int32_t> clear;
    int32_t angle;
    int32_t rejects;
    int32_t shown;
    int32_t floor;
};
inline constexpr WornCell kWornCell{"BF", 2, {1, 4}, {3, 4}, 30, 2, 6, 15};
static_assert(kWornCell.band >= 0 && kWornCell.band <= 3 && kWornCell.pitch.first >= 0 &&
                  4 * kWornCell.pitch.first <= kWornCell.pitch.second && kWornCell.clear.first > 0 &&
                  2 * kWornCell.clear.first >= kWornCell.clear.second &&
                  kWornCell.clear.first < kWornCell.clear.second && kWornCell.angle >= kSqueezedCell.angle &&
                  kWornCell.angle <= 45 && kWornCell.rejects >= 1 && kWornCell.rejects <= 2 &&
                  kWornCell.shown >= kWornCell.rejects && kWornCell.shown <= 8 && kWornCell.floor >= 0 &&
                  kWornCell.floor < kSqueezedCell.angle,
              "a glyph's box spans the band but for a ragged pixel or two; pitches vary by 8 %, and a cell under "
              "half a pitch from a character is the character's; a cell read short of a damaged line's angle stays a "
              "'!'; a line with more than two rejects is worn all along");

// A figure worn pale over part of its height leaves a reject boxed over the
// part the line's thresholds kept, inside the band but short of it.  Where
// it is the line's only reject (`rejects`) and its cell passes kWornCell's
// pitch and clear checks, the cell is read once more over the band's rows,
// at the first of `levels` levels paler where its ink spans the band
// within kWornCell.band: a figure read there at kWornCell's angle stands.
// Tuned strips and the 16 study draws: exact lines 406 -> 406 and
// 8134 -> 8151, the held-out strips +1, substitutions, lost and extra
// characters unchanged on each set.  With two rejects a pen stroke's
// piece read '1' beside a figure read so stood, where the line's doubt had
// taken it; asking two paler levels to agree read 7 study lines fewer.
// A squeezed cell (kSqueezedCell) of a grey line whose ink at the line's
// thresholds does not read at the angle asked is read at each of those
// levels paler in turn, at the same angle, its ink trimmed along at that
// level, before a stroke is taken out of it: a glyph worn pale at one end
// or in a patch.  Tuned strips, 16 study draws and held-out strips: exact
// lines 407 -> 407, 8160 -> 8167 and 108 -> 110, substitutions, lost and
// extra characters unchanged on each set.  Only in the OCR-A and OCR-B
// fonts (`fonts`) it was measured on: a CMC7 glyph whose bars wore to two
// levels over the paper stays a '!'.
struct FadedCell {
    const char *fonts;
    int32_t levels;
    int32_t rejects;
};
inline constexpr FadedCell kFadedCell{"ABCF", 3, 1};
static_assert(kFadedCell.levels >= 1 && kFadedCell.levels <= 3 && kFadedCell.rejects == 1,
              "a few levels paler still hold the print, not the paper; a second reject on the line lowers what its "
              "doubt asks of a stroke's pieces");

// The one reject of a line, in a cell squeezed between two characters as
// above, most often holds a figure a pen stroke ends on or turns on: the
// stroke's few pixels in the band cost the figure's read its angle.  When it
// is the line's only doubt (no other '!', no character under
// kSqueezedCell.angle), a figure read there stands from `angle` on; a
// letter or a mark still needs the damaged line's angle.  Measured on the
// tuned strips and 16 study draws: +1 and +13 exact lines, no
// substitution, lost or extra character more; letters taken so too made
// a line read whole lose two characters to the doubt of its region.
struct SoleCell {
    int32_t angle;
};
constexpr SoleCell kSoleCell{20};
static_assert(kSoleCell.angle >= 20 && kSoleCell.angle < kSqueezedCell.angle,
              "under the damaged line's angle, by a stroke's few pixels at most");

struct Run {
    int32_t start = 0, end = 0;  // end exclusive
    bool found = false;
    int32_t Length() const { return end - start; }
};

// First run of ink at or after `start` before `limit`, bridging gaps of up
// to `tolerance` blank positions (a negative one gives one position).
template <typename Ink>
Run FindRun(const Ink &ink, int32_t start, int32_t limit, int32_t tolerance, int64_t &visits) {
    Run r;
    int32_t p = start;
    while (p < limit && !ink(p)) ++p;
    visits += p - start + 1;
    if (p >= limit) return r;
    r.found = true;
    r.start = p;
    r.end = p + 1;
    if (tolerance < 0) return r;
    int32_t gap = 0;
    int32_t q = p + 1;
    for (; q < limit; ++q) {
        if (ink(q)) {
            r.end = q + 1;
            gap = 0;
        } else if (++gap > tolerance) {
            break;
        }
    }
    visits += q - p;
    return r;
}

struct CutResult {
    bool found = false;
    int32_t start = 0, end = 0;
    bool faint = true;
    bool tall = false;
    // The class whose rules gave the cut; none for the fallback run.
    size_t sizeClass = SIZE_MAX;
};

// One cut over the size classes (across: heights and across rules; along:
// widths and along rules) of a range [from, to).  Along, blanks up to
// `bridge` are bridged whatever the rules say.  `thick`, when given, is the
// ink of the positions as wide as a bar, for the runs of a symbol.
template <typename Ink, typename Thick = Ink>
CutResult Cut(int64_t &visits, const Ink &ink, int32_t from, int32_t to, const FontParams &params,
              const std::vector<SizeClass> &classes, bool across, int32_t tallLimit, size_t firstClass = 0,
              int32_t bridge = 0, const Thick *thick = nullptr) {
    CutResult out;
    const int32_t fallbackTolerance =
        across ? params.acrossGapTolerance : std::max(params.alongGapTolerance, bridge);
    auto lo = [&](const SizeClass &c) { return across ? c.minHeight : c.minWidth; };
    auto hi = [&](const SizeClass &c) { return across ? c.maxHeight : c.maxWidth; };
    auto markTall = [&](const Run &r) {
        if (across && r.Length() >= tallLimit) out.tall = true;
    };
    int32_t start = from;
    while (start < to) {
        int32_t firstRunEnd = -1;
        bool success = false;
        // The runs of class k's rules from `start`; a tight try bridges no
        // gap and leaves the marks and the restart as they were.
        auto match = [&](const auto &in, bool tight, size_t k) {
            const SizeClass &c = classes[k];
            const std::vector<SegmentRule> &rules = across ? c.across : c.along;
            int32_t pos = start, spanStart = -1, spanEnd = -1;
            for (const SegmentRule &rule : rules) {
                const Run r = FindRun(in, pos, to, tight ? 0 : std::max(rule.gapTolerance, bridge), visits);
                if (!r.found) return false;
                if (!tight) markTall(r);
                if (spanStart < 0) {
                    spanStart = r.start;
                    if (!tight) firstRunEnd = r.end;
                }
                if (!tight && r.Length() > rule.minLength) out.faint = false;
                if (r.Length() < rule.minLength || r.Length() > rule.maxLength) return false;
                spanEnd = r.end;
                pos = r.end;
            }
            if (spanEnd - spanStart < lo(c) || spanEnd - spanStart > hi(c)) return false;
            out.found = true;
            out.start = spanStart;
            out.end = spanEnd;
            out.sizeClass = k;
            return true;
        };

        for (size_t k = firstClass; k < classes.size() && !success; ++k) {
            const SizeClass &c = classes[k];
            const std::vector<SegmentRule> &rules = across ? c.across : c.along;
            if (rules.empty()) {
                const Run r = FindRun(ink, start, to, fallbackTolerance, visits);
                if (!r.found) return out;
                markTall(r);
                firstRunEnd = r.end;
                bool fits = false, notShorter = true;
                for (size_t j = k; j < classes.size(); ++j) {
                    const SizeClass &d = classes[j];
                    if (r.Length() >= lo(d) && r.Length() <= hi(d)) fits = true;
                    if (r.Length() < lo(d)) notShorter = false;
                }
                if (notShorter) out.faint = false;
                if (fits) {
                    out.found = true;
                    out.start = r.start;
                    out.end = r.end;
                    return out;
                }
                break;  // a class without rules ends the trying
            }
            if (match(ink, false, k)) return out;
            // Bars of a symbol may be parted by a single blank row in a
            // thick print: when the runs do not fit, they are found once
            // more without bridging any gap.
            if (rules.size() > 1 && match(ink, true, k)) return out;
            // Or joined by a thin line of ink: then in the thick ink alone,
            // the thin ink only between the bars.
            if (rules.size() > 1 && thick && match(*thick, true, k)) {
                if (FindRun(ink, start, to, -1, visits).start == out.start && (out.end >= to || !ink(out.end))) return out;
                out.found = false;
            }
        }
        if (firstRunEnd < 0) return out;  // no run left
        start = firstRunEnd;
    }
    return out;
}

struct Extent {
    bool found = false;
    int32_t first = 0, end = 0;
    bool wide = false;
    int32_t offset = 0;
    // A clean extent split off a wide one by a higher offset: the rows of
    // the wide one.
    int32_t wideFirst = 0, wideEnd = 0;
    // The blank between the two pieces of a character joined by the pitch.
    int32_t bridge = 0;
};

struct Outcome {
    bool accepted = false;
    bool unread = false;  // not accepted: `box` is ink that may be a character
    bool missed = false;  // not accepted: `box` is a box of a wide extent classified
    Box box;
    char chr = 0;
    int32_t next = 0;
};

// What the codeline reader's passes over one extent left.
struct ExtentTrace {
    int32_t smallestStart = 0;  // the smallest box start seen
    Box fallback{};             // the last box classified and not read
    Classification fallbackRead;  // and its classes
    // The first box the passes at the line's thresholds left unread as
    // the lone '0' or a letter (figure_or_letter), its classes: the ones
    // note_rejected_figure keeps, not the fallback's.  On a grey line a
    // darker offset or the ink's mean read the '0' as another class or cut
    // it, and it went unnoted.  Tuned strips and the 16 study draws: exact
    // lines 406 -> 407 and 8151 -> 8160 (OCR-A 100 and 300 dpi, OCR-B
    // 200 dpi), substitutions, lost and extra characters unchanged on each
    // set; the strongest such read instead of the first read no line more.
    bool zeroNoted = false;
    Classification zeroRead;
    bool classified = false, tall = false;
    // The box read lies within one a lower offset did not read, worn at
    // both ends along, or lost a bar inside it to a higher offset.
    bool worn = false;
    // A box was cut along by the runs of a symbol: only then may a
    // narrower box hold a character (Narrower).
    bool symbol = false;
};

// The box of an extent's passes that fell least short of its angle, held
// for a second look (kSecondLook) when nothing else reads the extent.
struct ShortBox {
    bool held = false;
    Box box{};
    Classification c;
    int32_t shortBy = 0;
    std::vector<uint32_t> frame;
    bool overLetter = false;  // a thickened figure held over a scanned letter
};

// The marks of one pass of bit planes (step 8 of the walk).
struct PassMarks {
    bool faint = true, tall = false, symbol = false;
};

// A box and the character the classifier read in it.
struct Candidate {
    Box box{};
    char chr = 0;
};

// The candidates tried for the extents of one line: one per cell at the
// font's pitch along the region, at least kCandidateFloor; past it the
// rest of the line is read with what the codeline reader's search gives.
// The printed strips and the seeded codelines try at most 6 on a line of
// 35 to 50 cells.
constexpr int32_t kCandidateFloor = 8;
// The least characters that make a text line: pieces for the busiest line
// of a stretch, and for a reading kept at a fork to be one.
constexpr int32_t kLineMembers = 3;
// Positions across the characters' median top and base the InLineBand
// candidate walks in: a rule further from them is left out.
constexpr int32_t kLineBandMargin = 1;
// WithoutStroke's tolerances, each with its range:
//  - slope: rows along a stroke may move per position across, followed
//    outside the band (a pen stroke at 18 degrees or more to the line;
//    flatter ones are rules along it, InLineBand's); 1..4.
//  - flattest: rows along per position across, at most, of the stroke's
//    line out of the band that is taken out of the characters: flatter
//    strokes run along their bars, and a character without one may be
//    another (a '+' read as '1' at two, before the rule of the next
//    character; with it two reads no more strips than one); a half to two.
//  - traceMin, outside: positions outside the band the stroke must run on
//    for, at least traceMin and that share of a character's height: a
//    character taller than the band's median (its neighbours' tops worn)
//    sticks out of it less; 2..6, a third to a half.
//  - margin: rows taken out on each side of the crossing's run; 0..2.
//    More takes away the bars of the characters it crosses (margin 1 read
//    no crossed character of the stroke fixtures).
//  - gap: positions of its path in the band without ink that end the
//    stroke there; 1..3.
//  - share: the most stroke pixels taken out of a box read, against the
//    ink left in it; a quarter to one.  Three quarters read 7 of the 12
//    stroke fixtures (a half 1, one 9) and as many printed strips as one,
//    with no more substitutions at any.
//  - run: the longest run of a crossing at the band's edge, against the
//    font's widest character; a quarter to one.  A stroke meeting the band
//    at a slant or turning on a character's top leaves a run longer than
//    a pen's width; a rule along the line runs on.  A half read 2 more
//    tuned strips and 3 of a study draw than the narrowest character's
//    width, with no more substitutions; the whole width no more.
struct StrokeTolerance {
    int32_t slope;
    std::pair<int32_t, int32_t> flattest;
    int32_t traceMin;
    std::pair<int32_t, int32_t> outside;
    int32_t margin, gap;
    std::pair<int64_t, int64_t> share;
    std::pair<int32_t, int32_t> run;
};
constexpr StrokeTolerance kStroke{3, {1, 1}, 3, {1, 3}, 0, 2, {3, 4}, {1, 2}};
static_assert(kStroke.slope >= 1 && kStroke.slope <= 4 && 2 * kStroke.flattest.first >= kStroke.flattest.second &&
              kStroke.flattest.first <= 2 * kStroke.flattest.second && kStroke.traceMin >= 2 && kStroke.traceMin <= 6 &&
              3 * kStroke.outside.first >= kStroke.outside.second && 2 * kStroke.outside.first <= kStroke.outside.second &&
              kStroke.margin >= 0 && kStroke.margin <= 2 && kStroke.gap >= 1 && kStroke.gap <= 3 &&
              4 * kStroke.share.first >= kStroke.share.second && kStroke.share.first <= kStroke.share.second &&
              4 * kStroke.run.first >= kStroke.run.second && kStroke.run.first <= kStroke.run.second);
// A flatter stroke (past kStroke.flattest) followed into the band of a 1-bit
// image over a character's top or under its base, where a pen's line meets
// the glyph and turns or ends on it: at 300 dpi its remnant, left beside the
// character's bars, makes it a reject.  Its path is taken out as a
// crossing's for at most `depth` of the band's height, and the character
// left must reach the angle of a damaged line, as its bars near the stroke
// may be gone with it.  Measured on the tuned strips and five study draws:
// tuned 332 -> 333 exact, draws 1390000 417 -> 419, 1350000 435 -> 436,
// 1440000 415 -> 416, 1330000 and 1303000 as before, no substitution more.
// In grey too: 1330000 +1, 1303000 +1, but a grey 'V' on a '3' and other
// print under a fixture's line read worse.
//  - depth: a share of the band's height; a quarter to a half (deeper, it
//    reaches a character's middle bar).  A half read a substitution more
//    on draw 1350000 and a line fewer on 1390000 than a third.
//  - beside: how far past the extent a flatter stroke's run at the band's
//    edge is looked for, against the font's widest character; none to one.
struct FlatStrokeFollow {
    std::pair<int32_t, int32_t> depth;
    std::pair<int32_t, int32_t> beside;
};
constexpr FlatStrokeFollow kFlatStroke{{1, 3}, {1, 1}};
static_assert(kFlatStroke.beside.first >= 0 && kFlatStroke.beside.first <= kFlatStroke.beside.second &&
                  4 * kFlatStroke.depth.first >= kFlatStroke.depth.second &&
                  2 * kFlatStroke.depth.first <= kFlatStroke.depth.second,
              "a flatter stroke followed down to a character's middle bar");
// A pen stroke turning on a character ('V' with its point in the band or
// at its edge): two arms leaving by the same edge whose paths meet in the
// band, or one run at the edge that parts in two within `fork` positions
// out.  Its path is taken out only `past` positions beyond the point, as
// carried on straight it eats the character's bars.  Only a second look,
// when the first read nothing or fell short of a damaged line's angle; it
// must reach that angle.  Measured: tuned 339 exact as before (a grey '8'
// read), study draws 1490000 444 -> 445 and 900000 444 as before, no
// substitution or extra character more.
//  - fork: positions out of the band the arms may part at; 1..4 (further
//    out two strokes side by side part too).
//  - past: positions taken in beyond the point; 0..3 (a pen's width).
struct StrokePoint {
    int32_t fork, past;
};
inline constexpr StrokePoint kStrokePoint{3, 2};
static_assert(kStrokePoint.fork >= 1 && kStrokePoint.fork <= 4 && kStrokePoint.past >= 0 && kStrokePoint.past <= 3,
              "a 'V' point is met near the band's edge and ends within a pen's width");
// A character a steep stroke crosses through the whole band, whose ink
// left without the stroke's is no character: at 200 dpi a pen's line is as
// wide as the print's bars and takes half a '4' with it.  Read once more
// with the stroke's pixels hidden (neither ink nor blank,
// classify_with_unknown) when they are at most `hidden` of the box; the
// read must name the class the ink left names, fit that class with the
// stroke's pixels past the box's ends, and reach the angle of a damaged
// line; a box begun or ended by the extent with ink past it stays '!'.
// Measured: tuned 344 -> 346 exact, draw 1545000 441 -> 442, draws 900000,
// 1445000, 1495000, 1540000 as before; no substitution, lost or extra
// character more.  Without the checks of the box's ends three '1's were
// read from what a stroke left of a '9' or an '8' (300 dpi, 1 and 4 bit).
//  - hidden: a share of the box's pixels; a tenth to a half (a grey '4'
//    crossed at 200 dpi hides 27 %).  A half read no line more than a third.
struct CrossedGlyph {
    std::pair<int32_t, int32_t> hidden;
};
inline constexpr CrossedGlyph kCrossedGlyph{{1, 3}};
static_assert(10 * kCrossedGlyph.hidden.first >= kCrossedGlyph.hidden.second &&
                  2 * kCrossedGlyph.hidden.first <= kCrossedGlyph.hidden.second,
              "a pen's width across a character's height hides a fifth to a third of its box; past a half any class fits");
// A glyph parted across by wear (a '5' without the turn of its bowl): the
// walk kept the larger piece, shorter across than the line's band, and
// it read as nothing.  The box grown across to the ink of the band in its
// rows is read once more; it must reach the angle of a damaged line.
//  - share: the most the piece may span across, against the band's
//    height; a half to seven eighths (seven eighths read no more).
//  - gap: the widest blank across between the piece and the ink added;
//    1..4 positions (1 read 3 tuned strips fewer than 3, 4 no more).
// Ink just outside the band in the piece's rows leaves it alone: a stroke
// the walk cut apart, grown back, may take a figure's shape (without that
// test a study draw read one more extra character).  Measured: tuned 325
// -> 329 exact, two study draws 438 -> 445 and 373 -> 377, no
// substitution more.
struct PartedAcross {
    std::pair<int32_t, int32_t> share;
    int32_t gap;
};
inline constexpr PartedAcross kPartedAcross{{4, 5}, 3};
static_assert(2 * kPartedAcross.share.first >= kPartedAcross.share.second &&
                  8 * kPartedAcross.share.first <= 7 * kPartedAcross.share.second && kPartedAcross.gap >= 1 &&
                  kPartedAcross.gap <= 4,
              "a piece under half the band is no glyph's; past seven eighths it is the glyph");
// A box cut short of its glyph: a pen stroke, a stamp's line or wear
// parted the glyph and the walk kept a piece of it, which may have another
// character's shape (a 'W' without its first stem reads 'U', a '2'
// without its top '<').  The ink of the band within `reach` rows of the
// box along, or beside it across, that no other record holds is put with
// the box and the whole classified once more; when that names another
// class, sure, of a size the font prints and at an angle no smaller than
// the box's own, and the box passed its own angle by less than `margin`
// degrees, the box becomes a '!'.  A box far over its angle, or surer of
// its class than the whole is of another, is what it reads: a stroke
// beside it makes something else of the two.  Measured on the tuned
// strips and four study draws (32 substitutions): 4 became rejects, no
// exact line lost.  Without the angle of the whole a fresh draw lost a
// line (an 'F' at 46 degrees, the whole an 'R' at 11); margin 10 to 30
// turned as many, past 40 two exact lines went.  Sure alone was needed:
// any other class of the whole cost 60 exact lines.
struct InkBeside {
    int32_t reach;
    int32_t margin;
};
inline constexpr InkBeside kInkBeside{2, 20};
static_assert(kInkBeside.reach >= 1 && kInkBeside.reach <= 4 && kInkBeside.margin >= 0 && kInkBeside.margin <= 40,
              "ink further along is the next character's; past 40 degrees boxes sure of their class are doubted");
// Positions across a line finder's region adds on each side of its ink.
constexpr int32_t kRegionMargin = 4;
// A reading with fewer than kLineMembers characters on its line found no
// codeline in its band (a stroke, a stamp or words captured it): the
// region is read once more in the band of each other text line it holds,
// the busiest kOtherLines first, with at most `share` of the work the read
// has left, so that the cells the line's end leaves still have theirs.
struct OtherLines {
    int32_t lines;
    std::pair<int64_t, int64_t> share;
};
constexpr OtherLines kOtherLines{4, {1, 2}};
static_assert(kOtherLines.lines >= 1 && kOtherLines.lines <= 8 && kOtherLines.share.first > 0 &&
                  2 * kOtherLines.share.first <= kOtherLines.share.second,
              "a few lines, and never more work than the line's own search has left");
constexpr int32_t CandidateLimit(int32_t regionRows, int32_t pitch) {
    return std::max(kCandidateFloor, regionRows / std::max(pitch, int32_t(1)));
}

// What the second stage notes along one line as the search goes.
struct LineNotes {
    bool lost = false;  // a piece the height of a character was dropped
    Box lostBox{};
    bool lead = false;  // an extent before the first character was not read
    Box leadBox{};
    bool keptToLine = false;  // the band was moved to the busiest line
};

// The search along one region, in two stages on one state.
//  1. The codeline reader's search (DvkLineSearch.cpp): extents along the
//     line (FindExtent, the offset raised on a wide one), passes of bit
//     planes over each (Passes), the walk of boxes by alternating cuts
//     (Walk, WalkStep, Cut), the classifier's verdict (Classify), the
//     band narrowed to each character read (ReadAlong).
//  2. The second stage, called at named points of the first
//     (DvkLineSearchCandidates.cpp, DvkLineSearchSecond.cpp):
//     - an extent left unread or read worn (Reconsider): the candidates of
//       WideRows, Narrower, InCell, LevelUnder, InLineBand and
//       WithoutStroke, one rule to take them
//       (Better), at most one a cell of the line;
//     - within the first: a short extent joined to its other piece or noted
//       (ShortExtent), a box tried without a speck (WithoutSpeck), a mark
//       held to its place (PlaceOfMark), the part after the 'X' switch at
//       the line's thresholds too (AtLineThresholds), the band moved off a
//       stroke to the busiest line (LeavesLine) with the rest of the line
//       read both ways (ReadRegion), a reading that found no codeline
//       in its band read along the region's other lines (ReadOtherLines),
//       the pieces of a broken character
//       (NoteDropped, NoteOutcome);
//     - the line once read (EndOfLine): the stretches before the first and
//       after the last character searched again, the marks checked, a '!'
//       for each cell with ink and no character, and for each cell of a
//       line worn to specks, lone marks dropped.
// All of it is held to the read's work bound (Spend, Classify).
class LineSearch final : public LineAccess {
public:
    LineSearch(const Module &m, const WorkImage &image, const uint8_t *thresholds, int32_t levels,
               const ReadTextOptions &o, const ReadFonts &fonts, int32_t maxTextLen, TextInfo *records, int32_t dpi,
               bool pairs, ReadWork &work)
        : work_(work), m_(m), img_(image), thr_(thresholds), lineThr_(thresholds), levels_(levels), o_(o), fonts_(fonts),
          maxTextLen_(maxTextLen), records_(records), dpi_(dpi), doubled_(pairs),
          planes_(size_t(image.rowLength) + kMaxFrameBits, 0u), frame_(size_t(image.rowLength) + kMaxFrameBits, 0u),
          lowest_(planes_.size(), 0u), thinPlanes_(planes_.size(), 0u), thinFrame_(frame_.size(), 0u),
          cacheMax_(size_t(image.rowCount), 0),
          cacheA_(size_t(image.rowCount), -1), cacheB_(size_t(image.rowCount), -1),
          marks_(size_t(std::max(maxTextLen, 0)), 0) {
        SetFont(fonts.first);
    }

    void ReadRegion(const Box &region);
    // The characters whose cell holds no ink but their own (kCleanCell),
    // noted for the text assembly.
    void NoteCleanCells();

    // Where the search along a region stands: its notes, band, next row,
    // and at a fork what the rest of the line is read from again.
    struct Along {
        LineNotes notes;
        int32_t a = 0, b = 0, pos = 0;
        int32_t count = 0;
        const FontRecord *font = nullptr;
        const uint8_t *thr = nullptr;
        std::vector<uint8_t> partThr;
        int32_t lineCandidates = 0;
    };
    // The records one reading of the rest of a line left, and its
    // characters on its own line (CharactersOnLine).
    struct LineTry {
        std::vector<TextInfo> records;
        std::vector<uint8_t> marks;
        int32_t characters = 0;
        const FontRecord *font = nullptr;
        std::vector<uint8_t> partThr;
        bool ownThr = false;
    };

    // The across band of the text line in `region` with the most pieces
    // of ink the size of a character, along the rows from a pitch before
    // `box` to kLinePitches after it.  Where those rows hold no such line (a stamp or a signature
    // over the codeline there), the line of the whole region with the most
    // pieces the font reads; false when there is none either.
    bool CodelineBand(const Box &region, const Box &box, int32_t &x0, int32_t &x1);

    // The second stage's access to the line (DvkLineSearchSecond.h).
    const TextInfo &Record(int32_t k) const override { return records_[k]; }

    void KeepCharacters(int32_t first, int32_t from) override;

    void SearchRows(int32_t a, int32_t b, int32_t from, int32_t to) override;

    bool LineBand(int32_t first, bool orBusiest, int32_t &top, int32_t &base) override;

    int64_t InkPixels(const Box &box, int32_t offset, int64_t *over) override;

    bool InkBand(int32_t height, int32_t &top, int32_t &base) override;

    LineGeometry Geometry() const;

    // The band of the busiest text line of rows [from, to) of `region`,
    // with kLineMembers pieces of ink the size of a character at least
    // (with `recognised`, that the font is confident about).
    bool CodelineBandOver(const Box &region, int32_t from, int32_t to, int32_t &x0, int32_t &x1,
                          bool recognised = false);
    // Every such line, busiest first (text_lines_by_count).
    std::vector<TextLineBand> TextLinesOver(const Box &region, int32_t from, int32_t to, bool recognised);

    const FontRecord &Current() const { return *font_; }
    int32_t Count() const override { return count_; }

private:
    // The search from `s` to the region's end.  With `fork`, where the band
    // is moved off the first character read (LeavesLine), `fork` gets the
    // state to read the rest with the band kept on it; true then.
    bool ReadAlong(Along s, Along *fork);
    // The region read in the bands of its other text lines (kOtherLines)
    // from `start`; the reading with the most characters on its own line
    // stands, the one there is on a tie.
    void ReadOtherLines(const Along &start);
    void RestoreFork(const Along &s);
    LineTry SaveTry(int32_t from) const;
    void RestoreTry(int32_t from, const LineTry &t);
    // The characters of the records from `from` on centred across within
    // the median band of those characters (BandOf).
    int32_t CharactersOnLine(int32_t from) const;

    // The second stage's points in the search of a region
    // (DvkLineSearchCandidates.cpp).
    void Reconsider(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t, Outcome &out);
    bool WideRows(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t, const Outcome &out,
                  Candidate &c);
    bool Narrower(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t, const Outcome &out,
                  Candidate &c);
    bool InCellCandidate(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                         const Outcome &out, Candidate &c);
    bool LevelUnderCandidate(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                             const Outcome &out, Candidate &c);
    bool InLineBandCandidate(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                             const Outcome &out, Candidate &c);
    bool WithoutStroke(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                       const Outcome &out, Candidate &c);
    // WithoutStroke's read of `box` with the stroke's pixels (`taken`, from
    // position `la` on) hidden (kCrossedGlyph).
    bool UnderStroke(const Extent &e, const Box &box, const std::vector<uint32_t> &taken, int32_t la,
                     int64_t hidden, Classification &c);
    bool PartedAcrossCandidate(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                               const Outcome &out, Candidate &c);
    int32_t EndBeforeNext(const Extent &e, int32_t a, int32_t b, uint32_t all) const;
    struct ThickRows {
        LineSearch *search;
        const Extent *e;
        Box cand;
        mutable int32_t widest = -1;
        bool operator()(int32_t r) const;
    };
    bool UseThickRows() const;
    bool WithinDoubtful(const std::vector<Box> &doubtful, const Box &box) const;
    bool WornRead(const Extent &e, const Box &box, bool within, int32_t mode, int32_t planeOffset) const;
    void KeepLowest(int32_t a, int32_t b);
    void MeasureFont(const FontRecord &f);
    bool ShortExtent(int32_t a, int32_t b, int32_t to, bool afterWide, Extent &e, Box *dropped);
    void NoteDropped(LineNotes &n, const Box &dropped) const;
    bool AtLineThresholds(int32_t a, int32_t b, int32_t pos, int32_t before, const LineNotes &notesBefore,
                          LineNotes &notes, Extent &e, Outcome &out);
    bool LeavesLine(const Outcome &out, int32_t &a, int32_t &b);
    void NoteOutcome(LineNotes &n, const Outcome &out, int32_t before);
    void EndOfLine();
    void SetFont(const FontRecord *f);

    // A character whose every size class is under half a pitch along and
    // half the tallest character across (an apostrophe): a blot of dirt
    // looks the same to the classifier.
    bool IsMark(char c) const;

    // Marks read in this region with no character within a pitch of them
    // along the line are blots beside the text: the font prints a mark in
    // a character cell, next to its neighbours.
    void DropLoneMarks(int32_t first);

    void Insert(int32_t at, const Box &b, char c) override;

    void Add(const Box &b, char c) override;

    int32_t RowMax(int32_t row, int32_t a, int32_t b);
    bool RowInk(int32_t row, int32_t a, int32_t b, int32_t offset) override;

    // The across span of the ink of rows [first, end) at `offset`; empty
    // when there is none.
    Box InkBox(int32_t a, int32_t b, int32_t first, int32_t end, int32_t offset) override;

    // The least height of the size classes of characters (not marks under
    // half the tallest class across).
    int32_t CharacterHeight() const;

    // `dropped`, when given, gets the rows and across span of the pieces
    // as high as a character that were passed over as too narrow.
    Extent FindExtent(int32_t a, int32_t b, int32_t from, int32_t to, Box *dropped = nullptr);

    // In an image doubled from 100 dpi a blank one source pixel wider than
    // the font's inner gap is two rows over it: the character it parts is
    // two pieces, each narrower than a character.  The piece after a narrow
    // one belongs to it when it is narrow too, the two together are as long
    // as a character, and no ink comes before the next character is due, a
    // pitch less a gap from the first piece.  The end of the two, or -1;
    // `bridge` gets the blank between them.
    int32_t JoinedEnd(int32_t a, int32_t b, int32_t first, int32_t end, int32_t to, int32_t offset,
                      int32_t &bridge);

    void BuildPlanes(const Extent &e, int32_t a, int32_t b, int32_t mode, int32_t planeOffset, int32_t mean);

    int32_t MeanOfInk(const Extent &e, int32_t a, int32_t b);

    // One step of the walk from the across position `ra` over the rows
    // [e.first, end): the candidate left by the alternating cuts, whether
    // it fits a size class, and the class of several runs that gave its
    // last along cut (none else).  The along cuts try the classes from
    // `alongFirst` on.
    struct Step {
        Box cand;
        bool reported = false, faint = true, tall = false;
        size_t alongClass = SIZE_MAX;
    };
    Step WalkStep(const Extent &e, int32_t ra, int32_t b, uint32_t all, size_t alongFirst, int32_t end);

    // The boxes of one pass (the walk of candidate boxes); `visit` answers
    // true to stop at an accepted box.  With `narrower`, only the boxes of
    // the second try are visited: a box cut along by the runs of a symbol
    // (several runs) may be a narrow character followed by a piece of the
    // next one, so that step is cut again with the classes after that
    // symbol's.
    template <typename Visit>
    bool Walk(const Extent &e, int32_t a, int32_t b, bool narrower, PassMarks &marks, Visit visit) {
        const uint32_t all = e.end - e.first >= 32 ? ~0u : ((1u << (e.end - e.first)) - 1u);
        const int32_t end = e.wide ? EndBeforeNext(e, a, b, all) : e.end;
        int32_t ra = a;
        while (ra < b) {
            Step st = WalkStep(e, ra, b, all, 0, end);
            if (st.tall) marks.tall = true;
            if (!st.faint) marks.faint = false;
            if (st.reported && st.alongClass != SIZE_MAX) marks.symbol = true;
            if (!narrower && st.reported && visit(st.cand, st.cand)) return true;
            const int32_t next = std::max(st.cand.x1, ra + 1);
            const Box symbol = st.cand;
            while (narrower && st.reported && st.alongClass != SIZE_MAX) {
                st = WalkStep(e, ra, b, all, st.alongClass + 1, end);
                if (st.reported && visit(st.cand, symbol)) return true;
            }
            ra = next;
        }
        return false;
    }

    // A box of the extent classified in the planes built, and whether the
    // class is sure enough, fits the box and, for a mark, its place on the
    // line (kMarkPlaces); `offLine_` tells whether it was a mark off the line.
    bool Classify(const Extent &e, const Box &box, Classification &c);
    // A box read sure, classified again from paler ink (kPalerLook).
    void PalerLook(const Extent &e, const Box &box, const Classification &c);
    // The most rows of the middle half of `box` along (`rows` of them) inked
    // at one position across in [p0, p1); the box lies on the image.
    int32_t MiddleBarInk(const Box &box, int32_t p0, int32_t p1, int32_t &rows);
    // The fewer of the rows of the middle half of `box` along (`rows` of
    // them) inked at one position of each end quarter across (kClosedZero).
    int32_t InkedEnds(const Box &box, int32_t &rows);
    // MiddleBarInk over kLostBar's band of `character`; 0 and no rows
    // where it has none or the box leaves the image.
    int32_t BarInk(const Box &box, char character, int32_t &rows);
    // A box read sure: is kLostBar's bar missing?
    void OutlineLook(const Box &box, const Classification &c);
    // A box read sure as '1': is its top a flat bar (kFlatBar)?
    void FlatBarLook(const Box &box, const Classification &c);
    // A box read sure as kShutBowl's letter: is its open side shut?
    void ShutBowlLook(const Box &box, const Classification &c);
    // A box read sure as kJoinedDiagonal's letter: does a diagonal join its
    // right stem at the foot?
    void JoinedDiagonalLook(const Box &box, const Classification &c);
    // A box short of its angle only: held when nearer it than the one held.
    void HoldShort(const Box &box, const Classification &c);
    // The held box read on a second look: `out` takes it.
    bool SecondLook(const ShortBox &held, Outcome &out);
    // The box held from the thickened passes (kThickLook): `out` takes it.
    bool TakeThick(const ShortBox &held, Outcome &out);

    enum class MarkFit { Fits, OffLine, OutOfPlace };

    bool SmallMark(char c) const { return smallMark_[static_cast<unsigned char>(c)] != 0; }
    bool Character(const TextInfo &r) const { return r.chr != '!' && r.chr != '_' && !SmallMark(r.chr); }

    // The median top and base across of the characters among the records
    // [k0, k1) but `skip`; false when there is none.
    bool BandOf(int32_t k0, int32_t k1, int32_t skip, int32_t &top, int32_t &base) const;

    // Whether the character record `r` holds the cell at the line's pitch
    // of a box whose along span is [y0, y1).
    bool InCellOf(const TextInfo &r, int32_t y0, int32_t y1) const;

    // The rule of kMarkPlaces for a box read as `chr` as the search meets
    // it: the band of the characters read before it on the line.
    MarkFit PlaceOfMark(const Box &box, char chr);

    MarkFit PlaceInBand(int32_t x0, int32_t x1, char chr, int32_t top, int32_t base) const;

    // The same rule once the whole line is read: each mark against the
    // characters on both sides of it (or the line's, when none is near).  A
    // mark off the line goes; one out of its place is a character not read,
    // a '!'.
    void CheckMarks(int32_t first);
    // Whether the field's mark at k is narrower than kNarrowFieldMark.
    bool NarrowMark(int32_t first, int32_t k) const;
    // Whether the field's mark at k lies off the middle of its band (kOffCentreMark).
    bool OffCentreMark(int32_t first, int32_t k) const;
    // Whether the '-' of record `r` is the bar of a '+' whose upright the
    // search cut off (kLostUpright); top and base bound its band across.
    bool LostUpright(const TextInfo &r, int32_t top, int32_t base);
    // How many pixels on from `from` by `step` across (up to `limit`) hold
    // kLostUpright's ink at the middle of record `r` along.
    int32_t UprightReach(const TextInfo &r, int32_t from, int32_t step, int32_t limit) const;

    // The characters of the line from `first` on read from a stamp's, a
    // stroke's or background print's ink (kStrayRead) go.
    void DropStrayReads(int32_t first);

    // The rejects of the line from `first` on each alone between two
    // characters two pitches apart, read once more within the band
    // (kSqueezedCell).
    void ReadSqueezedCells(int32_t first);
    // The rejects of a grey line worn in patches read once more from
    // their own boxes (kWornCell).
    void ReadWornCells(int32_t first);
    // The reject `k`, over rows [e.first, e.end) inside the band [top, base)
    // but short of it, read at levels paler (kFadedCell).
    void ReadFadedCell(int32_t k, const Extent &e, int32_t top, int32_t base, int32_t needed);
    // The character in the cell along [y0, y1) within the band [top, base)
    // at `angle` at least, read as it stands or without a stroke crossing it.
    bool ReadCell(int32_t top, int32_t base, int32_t y0, int32_t y1, int32_t angle, Box &box, char &chr);
    // The cell of ReadCell, over the rows of `e`, read at kFadedCell's
    // levels paler on a grey line.
    bool ReadPalerCell(const Extent &e, int32_t top, int32_t base, int32_t angle, Box &box, char &chr);

    // The rejects of the line from `first` on clear of its band
    // (kOffBandReject) go.
    void DropOffBandRejects(int32_t first);

    // The doubled centres of the characters nearest the record `r` on
    // either side; INT64_MIN and INT64_MAX where there is none.  Their
    // records go to `leftAt` and `rightAt` when asked for.
    void CentresBeside(int32_t first, const TextInfo &r, int64_t &left, int64_t &right, int32_t *leftAt = nullptr,
                       int32_t *rightAt = nullptr) const;

    // Whether the positions just outside the band [la, lb) hold ink in
    // rows [y0, y1): a stroke's, leaving the band.
    bool InkOutsideBand(int32_t la, int32_t lb, int32_t y0, int32_t y1);

    // The characters read alone past the ends of the line from `first` on
    // that are a stroke leaving the band (kEndStroke) go.
    void DropEndStrokes(int32_t first);
    // The rejects at the ends of the line from `first` on that are a
    // stroke's or a stamp's scrap (kEndScrap) go.
    void DropEndScraps(int32_t first);
    // Whether the reject `r` is such a scrap, against the band [top, base)
    // and the median ink of the line's characters; with `paleScraps`, a
    // stamp's pale scrap too.
    bool EndScrapOf(const TextInfo &r, int32_t top, int32_t base, int64_t characterInk, int32_t printWidth,
                    bool paleScraps);
    // The median over the ink pixels of `box` of the shortest run of ink
    // through each, across, along or on either diagonal: a stroke's width.
    int32_t StrokeWidth(const Box &box);

    // Whether the reject `r` lies between two characters a pitch apart
    // (kSqueezedReject).
    bool Squeezed(int32_t first, const TextInfo &r) const;
    // Whether the reject `r` is pale print clear of the text (kPaleReject);
    // `between` tells whether it lies between two characters.
    bool PaleReject(int32_t first, const TextInfo &r, bool &between);

    // Whether the reject `r` lies in the blank beside a field's end mark
    // reaching out of the band [top, base) (kRejectBesideMark).
    bool BesideMark(int32_t first, const TextInfo &r, int32_t top, int32_t base);

    // The characters of the line from `first` on, each with the ink beside
    // its box (kInkBeside): a '!' where the two read as another class.
    void DoubtCutShort(int32_t first);
    // The characters from `first` on whose box mixes a stamp's grey with
    // the print (kStampedBox): a '!' each.
    void DoubtStamped(int32_t first);

    // The ink pixels of the planes within `l`.
    int32_t InkIn(const Extent &e, const Box &l);

    // Whether a higher offset wiped a bar inside the box: a row between its
    // first and last that was ink across a third of the box at the first
    // offset and is blank now.  At 100 dpi a CMC7 bar falls on pixels of
    // partial grey, a level or two over the thresholds, and without it a
    // 'B' takes the shape of an 'A'.
    bool LostInnerBar(const Extent &e, const Box &box) const;

    // A speck against a character's side widens its box by a line of
    // pixels, so the glyph is framed a bit over and may look like another:
    // a box not sure is classified once more without an end line (along or
    // across) of a pixel or two.  Only in 1 bit: in grey such a line is
    // what is left of a worn stroke, and a character worn that far is not
    // read.
    bool WithoutSpeck(const Extent &e, Box &box, Classification &c);

    // The passes over one extent; the accepted box, if any, in `c`, and
    // what the passes met in `t`.  `symbolEnd` gets the along end of the
    // symbol box a narrower box was cut from.  With `judgeWorn`, t.worn
    // tells whether the box accepted lies within one a lower offset did
    // not read, worn at both ends along, or lost a bar inside it to a
    // higher offset.
    bool Passes(const Extent &e, int32_t a, int32_t b, bool narrower, ExtentTrace &t, Candidate &c,
                int32_t &symbolEnd, bool judgeWorn = false);

    // Bars worn to a level of grey over the paper sit at the rows'
    // thresholds: the extent's boxes walked once a level under them (in
    // grey only; in 1 bit that level is all ink).  A speck of the paper
    // that level shows within the across gap of the character joins it and
    // makes it too tall: then the walk is tried again across `near` (the
    // box classified at the thresholds) widened by one row more than that
    // gap, which leaves such specks out.
    bool LevelUnder(const Extent &e, int32_t a, int32_t b, const Box &near, Box &accepted, char &chr);

    // With `trial`, nothing is recorded, the font stays and no narrower box
    // is tried.
    Outcome SearchExtent(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, bool trial = false);

    // The part after the switch is printed in the second font: CMC7 bars,
    // thinner than a pixel at 100 dpi, come out far lighter than the E13B
    // strokes that set the line's thresholds, and their faint bars drop
    // under them.  There its rows get thresholds of their own; at 200 and
    // 300 dpi the bars are whole pixels and the line's serve better.
    void ThresholdPartFrom(int32_t row);

    // The extent searched as it would be, nothing recorded.
    Outcome Tried(const Extent &e, int32_t a, int32_t b, int32_t end);

    // A character that lost its first bars is centred wrong in the frame.
    // When its ink starts later than the pitch from the character before
    // says, and a box as long as that character, ending where the ink
    // ends, starts where the pitch says (a row either way, as the pitch
    // falls on whole rows), it is classified once more in that box; in
    // grey also a level under the rows' thresholds, as its worn bars may be.
    bool InCell(const Extent &e, int32_t a, int32_t b, const Box &box, Box &accepted, char &chr);

    // Ink of an extent nearly as high as a character (and, with
    // `underTall`, under the tall limit) is noted as unread.
    void Unread(const Extent &e, int32_t a, int32_t b, bool underTall, Outcome &out);

    void Spend(int64_t visits);
    // Whether `box` holds no ink at kPaleInk of the print level of the
    // characters read last on the line; false while none has been read.
    bool PaleInk(const Box &box);
    // The same at `share` of that level.
    bool PaleInk(const Box &box, std::pair<int32_t, int32_t> share);

    ReadWork &work_;
    Box region_{};
    int32_t regionFirst_ = 0;  // the first record of the region read
    const Module &m_;
    const WorkImage &img_;
    const uint8_t *thr_;
    const uint8_t *lineThr_;  // the whole line's; thr_ may be the second font part's
    std::vector<uint8_t> partThr_;
    int32_t levels_;
    const ReadTextOptions &o_;
    ReadFonts fonts_;
    int32_t maxTextLen_;
    TextInfo *records_;
    int32_t dpi_;  // of the window the image came from: which of the font's tables classify
    bool doubled_;  // every pixel a 2 x 2 block (in_pairs)
    int32_t count_ = 0;
    const FontRecord *font_ = nullptr;
    LineParams lp_;
    std::vector<SizeClass> sizes_;  // the font's, measured in this image's rows
    std::vector<uint32_t> planes_, frame_;
    ShortBox short_;
    std::vector<uint32_t> lowest_;  // the planes of a pass's first offset
    // A 1-bit pass with its strokes thickened (kThickLook): the planes as
    // scanned, the frame of a box from them, the first box held.
    std::vector<uint32_t> thinPlanes_, thinFrame_;
    bool thick_ = false, thickWanted_ = false;
    ShortBox thickHeld_;
    std::vector<int32_t> cacheMax_, cacheA_, cacheB_;
    std::vector<uint8_t> marks_;  // per record: a mark the size of dirt
    std::array<uint8_t, 256> smallMark_{};  // per character of the font: under half the tallest across
    int32_t lineCandidates_ = 0;  // tried for the extents of the region read
    bool offLine_ = false;                   // the last box classified was a mark off the line
};

}  // namespace dvk::line_search

#endif
