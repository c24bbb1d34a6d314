// The n-tuple character classifier, its confidence and size tests, and the
// assembly of the result records into the text of a read.
//
// Working-image terms: a row is one position along the text line, the
// pixels of a row are the positions across it.  A box is {x0, x1, y0, y1}
// with x across and y along, x1 and y1 exclusive.  Result records hold a
// box in TextInfo order: yi = x0, yf = x1 (across), xi = y0, xf = y1 (along).
#ifndef DVK_CLASSIFY_H
#define DVK_CLASSIFY_H

#include <cstdint>
#include <utility>
#include <vector>

#include "DvkDecod.h"
#include "DvkFont.h"
#include "DvkPrepare.h"

namespace dvk {

struct Box {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Inclusive bounds of a labelled component: positions x0..x1 across, rows
// y0..y1 along.
struct ComponentBox {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct Classification {
    char best = '!';
    char second = '!';
    uint16_t d1 = 0xFFFF;
    uint16_t d2 = 0xFFFF;
    // Where the angle falls short: the two distances again, summed only
    // over the features whose scores differ between the nearest template
    // of each class, against the second only where there is ink (see
    // kPairEvidence).  Both 0 when not measured.
    uint32_t againstBest = 0;
    uint32_t againstSecond = 0;
};

// ---- look-alikes ------------------------------------------------------------
// Two characters that share most of their strokes ('0' and 'O' or 'U',
// '1' and '-') stay close in the distance over the whole frame, and a
// clean one of them fell short of its angle though the features where
// the two templates differ spoke for it.  Summed over those features
// only, what speaks against the best (score above the other's) must be at
// most 1/ratio of what speaks against the second.  Against the second
// only features holding ink count: a look-alike is read on the stroke it
// shows, never on one it lacks, for wear takes strokes away and a pen's
// line is a '-' lacking the rest of a '+'.  Such a character keeps its
// low angle, so a line holding a reject still doubts it.
// Measured on the tuned and study strips and the kit's line tests: at 3
// the tuned strips gained a substitution and a line crossed by other
// print read two; at 4 neither, with 3 + 2 more exact lines.  Counting
// the features without ink too, 6 was needed and read 15 '-' from strokes.
struct PairEvidence {
    int32_t ratio;
};
inline constexpr PairEvidence kPairEvidence{4};
static_assert(kPairEvidence.ratio >= 2 && kPairEvidence.ratio <= 16,
              "below 2 the evidence of two look-alikes is near a tie; past 16 it rescues next to nothing");

// ---- a second look ---------------------------------------------------------
// A thin character whose best class is right often falls a few degrees
// short of its angle: one pixel of stroke more or less moves the
// distances that much.  Where the search would leave such a box a reject,
// it is classified again with its strokes one pixel thicker each way
// across and, apart, each way along; its best is taken only when both
// variants name it too and one of them reaches the needed angle.  The box
// keeps its own angle, so a line holding a reject still doubts it.
// Measured on the tuned strips and the study set.  Frames moved one step
// along or across disagreed on most true characters (a '6' at 22 degrees
// fell to 0 moved one pixel across), and a box taken at its first look
// stopped the search of cuts that read it sure: a line read whole came to
// read a '5' as '3'.  Thickening, where a reject would stand: tuned +13
// exact lines, study +8, no substitution more; without `leastShare` a
// 'Z' at 5 degrees of 10 was read for a '7'.  A letter of a font with an
// alphabet keeps that bound (`letterShare`): it has look-alikes among the
// digits and the other letters that a digit or a symbol has not.  Digits
// and symbols down to half their angle and 15 degrees short: tuned +3,
// three study draws +10, no substitution more; letters down to half their
// angle too read that 'Z' again.  A read spends at most one variant per
// `boxesPerVariant` boxes of its work bound on this.
struct SecondLook {
    int32_t shortBy;          // most degrees below the needed angle
    int32_t leastShare;       // least angle, in hundredths of the needed one
    int32_t letterShare;      // the same for a letter of a font with an alphabet
    int32_t boxesPerVariant;  // of the read's box bound, per variant classified
};
inline constexpr SecondLook kSecondLook{15, 50, 60, 4};
static_assert(kSecondLook.shortBy >= 1 && kSecondLook.shortBy <= 15 && kSecondLook.leastShare >= 50 &&
                  kSecondLook.leastShare <= 95 && kSecondLook.letterShare >= kSecondLook.leastShare &&
                  kSecondLook.letterShare <= 95 && kSecondLook.boxesPerVariant >= 2 &&
                  kSecondLook.boxesPerVariant <= 64,
              "a second look for boxes far short of their angle, or one costing the read near its whole bound");
// The variants of one second look: thicker across, thicker along.
inline constexpr int32_t kSecondLookVariants = 2;

// ---- a figure both thickened variants agree on --------------------------------
// A clean '0' of a 100 dpi line reads '0' at 20 or 21 degrees of its 24,
// 'O' next, and both thickened variants name '0' too, yet neither reaches
// the angle, so the box stayed a reject and the line's doubt took the rest
// of the line.  A figure of a font with an alphabet, that near its angle,
// with a letter next and named so by both variants, is taken (it keeps its
// own angle for the doubt of its line).
// Measured on the tuned strips and seven study draws: exact lines +4, +3,
// +1, +4, +4, +2, +2, +3, no substitution, loss or extra more.  With a
// figure next too, a draw read a '3' as '5'.
struct AgreedFigure {
    int32_t share;  // least angle as scanned, in hundredths of the needed one
};
inline constexpr AgreedFigure kAgreedFigure{80};
static_assert(kAgreedFigure.share >= 75 && kAgreedFigure.share <= 100,
              "a figure further short than three quarters of its angle is no clean print");

// ---- a thinner look -----------------------------------------------------------
// Where no thickened variant reads the box sure, or one names another
// class, the print may be bolder than the templates (the larger glyphs of
// a line set at 9.3 cpi, ink spread in the scan): thickening then takes
// the box further off or closes it into another shape, while the stroke a
// pixel thinner reads it sure (a '6' at 22 degrees of 26 came to 7
// thickened, 39 thinned across).  So the box is classified once more with
// a pixel taken off one side of its strokes across and, apart, along; its
// best is taken only when both name it too and one passes the needed angle
// by `margin`.  Not for a letter of a font with an alphabet: a '0' thinned
// read 'O'.  The box keeps its own angle, so a line holding a reject still
// doubts it.
// Measured on the tuned strips and five study draws: tuned 344 -> 345
// exact, the draws +3, +3, +4, +4, +1, no substitution, loss or line read
// worse; at a margin of 5, tuned +0 and the draws +6.  Only where both
// thickened variants name the class: the draws 4 lines fewer.  Letters
// too: a study draw read one 'O' for a '0' more.  Boxes further short
// (35 hundredths, 20 degrees) for the thinner look alone: no line more and
// a substitution more.
struct ThinLook {
    int32_t margin;  // degrees past the needed angle a thinned variant must reach
};
inline constexpr ThinLook kThinLook{0};
static_assert(kThinLook.margin >= 0 && kThinLook.margin <= 15,
              "past 15 degrees over its angle a thinned box is one the search would have read sure");
// The variants of a thinner look: thinner across, thinner along.
inline constexpr int32_t kThinLookVariants = 2;

// The frame: one 32-bit word per position across (at least frameRows of
// them), the low frameBits bits used, one bit per row along.
//
// From the bit planes of an extent whose first row is `extentFirstRow`
// (bit k of planes[x] = row extentFirstRow + k at position x).  `frame`
// must have a word for every position of the box and frameRows words.
// `pairs`: the rows come in pairs, the image doubled from 100 dpi.
void frame_from_box(const FontRecord &font, int32_t extentFirstRow, const Box &box, const uint32_t *planes,
                    uint32_t *frame, bool pairs = false);
// The bit of the frame a box `along` rows long starts at: centred, and with
// `pairs` moved down where needed so that the pairs of rows fall the same
// way on the tuples at every width: a glyph a pixel wider or narrower than
// usual would otherwise show quite other features.
int32_t frame_along_shift(const ClassifierTable &t, int32_t along, bool pairs);
// From the working image: a pixel above its row's threshold sets its bit.
void frame_from_component(const FontRecord &font, const ComponentBox &c, const WorkImage &image,
                          const uint8_t *rowThresholds, uint32_t *frame);

// `dpi`: of the window the frame came from; the font's templates of other
// resolutions are then passed over (FontRecord::templateReads).  0: every
// template.  `setAside`, `alsoAside`: classes left out (kClosedZero,
// kBarlessZero); 0: none.
Classification classify_character(const FontRecord &font, const uint32_t *frame, int32_t dpi = 0,
                                  char setAside = 0, char alsoAside = 0);
// As classify_character, with the bits set in `unknown` (frameRows words)
// neither ink nor blank: a pen's line taken out of a character hid what
// lay under it.  Each template scores such a feature at the best value the
// known bits allow.  Only tables whose sums only grow; '!' elsewhere.
Classification classify_with_unknown(const FontRecord &font, const uint32_t *frame, const uint32_t *unknown,
                                     int32_t dpi = 0);
// Confident when d1 is 0 or the angle atan((d2 - d1) / d1) in whole
// degrees reaches the font's entry for the best character.
bool confidence_test(const Classification &c, const FontRecord &font, int32_t dpi = 0);
bool size_class_accepts(const Box &box, const FontRecord &font, char character);
bool size_class_accepts(const Box &box, const std::vector<SizeClass> &classes, char character);

// The degrees `c`, not confident, falls short of its angle; -1 when it is
// confident, a short mark, or further short than kSecondLook allows (for a
// letter of a font with an alphabet, `letterShare`).
int32_t second_look_shortfall(const Classification &c, const FontRecord &font, int32_t dpi = 0);
// The variants of `frame` (frameRows words) into `variants`
// (kSecondLookVariants x frameRows words), in the order above.  `pairs`:
// a pair of rows and positions is one source pixel.
void second_look_frames(const ClassifierTable &t, const uint32_t *frame, bool pairs, uint32_t *variants);
// The second look at `frame`, classified first as `c`, and with `thinner`
// the thinner look (kThinLook) where no thickened variant reads it sure.
// When taken, the box `box` (as named to frame_from_box) keeps c's own
// angle for the doubt of its line.  `spent` counts the variants
// classified.
bool second_look(const Classification &c, const FontRecord &font, const uint32_t *frame, bool pairs, int32_t dpi,
                 const Box &box, int64_t &spent, bool thinner = false);
// `count` words of strokes (`bits` bits each) with one pixel taken off the
// low side of each stroke across (a word's neighbour) or along (a bit's);
// `pairs`: a pair of rows and positions is one source pixel.
void thin_strokes(const uint32_t *in, int32_t count, int32_t bits, bool pairs, bool across, uint32_t *out);

// ---- a thickened look at a 1-bit line ----------------------------------------
// A grey line is searched again at higher and lower thresholds, and a
// stroke a pixel thinner than the templates' is read at one of them; a
// 1-bit line has one threshold, and its thin or broken strokes left boxes
// a few degrees short ('0' beside 'U', 'H' beside 'U'), then the damaged-
// line doubt took more of the line.  Its extents are searched once more
// with the strokes a pixel thicker across, then along, and the first box
// read sure there is held; it is taken only where the search would leave
// a reject, and only when the box as scanned names the same class.  A
// mark is never taken so (specks thickened read '-').  A letter of a font
// with an alphabet must also reach `letterShare` of its angle as scanned,
// and both thickened variants of its box (second_look_frames) must name
// it: thickened across, a scanned 'N' reads 'M'.  The thickened passes run
// while the read has spent less than `boundPercent` of its box bound.
// Measured on the tuned strips and four study draws: 310 -> 321 tuned
// exact (B 200 dpi 1 bit 12 -> 13), study 410 -> 419, 395 -> 404, 364 ->
// 370, 427 -> 437, no substitution more, no line read worse; letters at 60
// hundredths, a tuned and a study line fewer.  Taken inside
// the search (no reject needed): tuned 325, but substitutions ('N' read
// 'M', 'U' read 'J', '7' read 'E') and '-' from specks.  Without the
// letters' bound, a scanned 'N' at 1 degree read 'M'; with the variants for
// every class, 315 tuned.  Without the bound on the work, a noisy line
// passed its box bound and read nothing.
struct ThickLook {
    int32_t boundPercent;  // of the read's box bound spent, past which no thickened pass runs
    int32_t letterShare;   // least angle as scanned of a letter, in hundredths of the needed one
};
inline constexpr ThickLook kThickLook{50, 50};
static_assert(kThickLook.boundPercent >= 10 && kThickLook.boundPercent <= 90 && kThickLook.letterShare >= 50 &&
                  kThickLook.letterShare <= 100,
              "thickened passes with no work left for the rest of the read, or letters far short of their angle");
// The thickened passes: across, along.
inline constexpr int32_t kThickLookVariants = 2;

// ---- a thickened figure over a scanned letter ---------------------------------
// A 1-bit line printed thinner or smaller than the templates (10.8 cpi)
// showed its clean '0's as scanned as a 'U' or a 'B' far short of that
// letter's angle, '0' next; a pixel thicker they read '0' sure, yet the
// scan named another class, so the box stayed a reject and the line's
// doubt took most of the line.  A figure read sure thickened is held too
// when the box as scanned names a letter below `rivalShare` hundredths of
// its angle and the figure next.  In such a line a clean '0' also reads a
// 'B' just past its angle: once a box is held so, every letter of the line
// must pass its angle by `letterMargin` or becomes a '!'.
// Measured on the tuned strips and seven study draws: exact lines +0, +4,
// +3, +3, +0, +0, +1, +1, no substitution, loss or extra more.  Any class
// thickened over any scanned one: +1, +4, +4, +3, +1, +0, +1, +1, but it
// holds a 'B' thickened over a scanned 'A'.  Without the letters' margin
// +2, +4, +4, +3, +1, +2, +3, +2, but a draw read two '0's as 'B' in a
// line it had shown as '!'.
struct ThickFigure {
    int32_t rivalShare;    // most angle of the scanned letter, in hundredths of its own
    int32_t letterMargin;  // degrees past their angles the line's letters then need
};
inline constexpr ThickFigure kThickFigure{50, 5};
static_assert(kThickFigure.rivalShare > 0 && kThickFigure.rivalShare <= 50 && kThickFigure.letterMargin >= 0 &&
                  kThickFigure.letterMargin <= 20,
              "a scanned letter past half its angle is no look-alike gone thin; past 20 degrees no letter is left");

// `count` words of strokes (`bits` bits each, one bit per row along) a
// pixel thicker each way across (a word's neighbours) or along (a bit's);
// `pairs`: a pair of rows and positions is one source pixel.
void thicken_strokes(const uint32_t *in, int32_t count, int32_t bits, bool pairs, bool across, uint32_t *out);
// Whether a box read sure as `thick` from thickened strokes may be held:
// `asScanned`, its frame from the strokes as scanned, names the same class
// and, for a letter of a font with an alphabet, reaches the letters'
// share of its angle and names it in both variants; or `thick` is a figure
// the scan names next to a letter far short (kThickFigure), and then
// `overLetter` is set.  `spent` counts the frames classified.
bool thick_look(const Classification &thick, const FontRecord &font, const uint32_t *asScanned, bool pairs,
                int32_t dpi, int64_t &spent, bool *overLetter = nullptr);
// The held box taken: it keeps the angle it was read sure at.  `overLetter`:
// held over a scanned letter, its line's letters need kThickFigure's margin.
void take_thick_look(const Classification &thick, const FontRecord &font, int32_t dpi, const Box &box,
                     bool overLetter = false);

// ---- doubt in a damaged line ------------------------------------------------
// A line that holds a reject is worn, stamped or crossed there, and its
// other characters are then far more often worn ones that took another's
// shape (a '0' without its top reads 'U', a '6' without its loop 'L', an
// 'E' without its foot 'F'): the stroke that told them apart is gone, so
// no test of the box alone can see it.  In such a line a character must
// beat the next class by a wider angle, the wider the more rejects the line
// holds; one that does not becomes a reject too.  A line without a reject
// keeps the font's own angles, so no line read whole is touched.
struct DamagedLineDoubt {
    int32_t angle;           // degrees needed in a line holding one reject
    int32_t anglePerReject;  // and more for each further reject
    int32_t maxAngle;
};
inline constexpr DamagedLineDoubt kDamagedLineDoubt{30, 2, 45};
static_assert(kDamagedLineDoubt.angle >= 0 && kDamagedLineDoubt.angle <= kDamagedLineDoubt.maxAngle &&
                  kDamagedLineDoubt.maxAngle <= 90 && kDamagedLineDoubt.anglePerReject >= 0 &&
                  kDamagedLineDoubt.anglePerReject <= 10,
              "angles of a damaged line outside what the classifier's angles span");

// A region showing no '!', whose rejects are all hidden ones (pieces of a
// pen stroke or stamp beside a mark, reads dropped as stray) and none an
// end scrap, asks at most `angle`: what damaged it crossed the blanks, and
// its characters were read whole.  Tuned and five study draws at 25: exact
// lines +6, +9, +8, +9, +9, +6, substitutions and extras unchanged; at 20 three
// sets read a wrong character more, and with end scraps eased too two
// lines read a character from nothing.
struct HiddenRejectDoubt {
    int32_t angle;
};
inline constexpr HiddenRejectDoubt kHiddenRejectDoubt{25};
static_assert(kHiddenRejectDoubt.angle >= 25 && kHiddenRejectDoubt.angle <= kDamagedLineDoubt.angle,
              "below 25 degrees a region without a '!' reads wrong characters");

// ---- doubt in a line showing a reject -------------------------------------
// The region's doubt leaves the line's other regions their own angles, yet
// what damaged the line (a signature, a stamp, wear across the strip) seldom
// keeps to one field, and the line is keyed by hand for its '!' anyway: a
// '!' more there costs no line read whole, a wrong character does.  So once
// the line shows a '!', its short marks become '!' and each of its
// characters must reach `angle`, more for each further '!' shown.
// Tuned strips and two study draws: wrong characters in such lines 15, 22
// and 19 -> 2, 5 and 1; characters shown as '!' 37 % -> 53 %.
inline constexpr DamagedLineDoubt kShownLineDoubt{30, 3, 60};  // rejects: the '!' shown
static_assert(kShownLineDoubt.angle >= 0 && kShownLineDoubt.angle <= kShownLineDoubt.maxAngle &&
                  kShownLineDoubt.maxAngle <= 60 && kShownLineDoubt.anglePerReject >= 0 &&
                  kShownLineDoubt.anglePerReject <= 10,
              "a line's doubt past 60 degrees turns clean glyphs of a once-stained line into rejects");
// The angle a character of a line showing `shown` '!' must reach.
int32_t shown_line_angle(int32_t shown);

// ---- a clean character far from a line's damage ---------------------------
// Both doubts reach characters far from what damaged the line: a stamp and
// a signature over the right half of a line left the sharp digits of its
// left half at 44..58 degrees, short of the line's 60.  A character whose
// own evidence says it is whole asks no more than `angle`: it reaches that
// angle, its box spans the line's band (top and bottom within `band` of its
// height of the middle ones), each neighbour was read at `neighbourAngle`
// at least, and no '!' and no foreign ink (a hidden reject, a pale piece,
// an end scrap) lies within `pitches` pitches of its box.
// Measured on the tuned strips and seven study draws: characters shown as
// '!' 250,766 -> 238,576 (tuned 23,842 -> 22,738), no line read with a
// substitution, a loss or an extra more; exact lines unchanged, as such a
// line keeps the '!' of its damage.  At 40 degrees a worn '0' read 'U' at
// 41 beside two sure '2's; with neighbours at 30, an 'L' in a line gone all
// '!'; within a pitch and a half, one wrong character more.  At 20..30
// degrees (lines holding only hidden rejects) 3..31 lines more read whole,
// but 2..27 wrong characters more.
struct CleanFarFromDamage {
    int32_t angle;
    int32_t neighbourAngle;
    int32_t pitches;
    std::pair<int32_t, int32_t> band;
};
inline constexpr CleanFarFromDamage kCleanFarFromDamage{45, 40, 2, {3, 20}};
static_assert(kCleanFarFromDamage.angle >= 42 && kCleanFarFromDamage.angle <= kShownLineDoubt.maxAngle &&
                  kCleanFarFromDamage.neighbourAngle >= 35 &&
                  kCleanFarFromDamage.neighbourAngle <= kCleanFarFromDamage.angle &&
                  kCleanFarFromDamage.pitches >= 2 && kCleanFarFromDamage.band.first >= 0 &&
                  4 * kCleanFarFromDamage.band.first <= kCleanFarFromDamage.band.second,
              "below 42 degrees, beside unsure neighbours or near a '!', worn glyphs that took another's shape "
              "pass; a box a quarter off the band is no whole glyph");

// ---- a character far from every '!' -----------------------------------------
// Both doubts ask more for each further reject, and the region's doubt
// feeds the line's: the '!' it makes raise the angle the line asks again.
// A stamp over the last field of a mild alphanumeric OCR-B line so took
// the clean letters at its start, sure of their class, to '!' as well.
// What raises the angle is how much damage the line holds, not where: a
// character `pitches` pitches and more from every '!' and from foreign ink
// (a hidden reject, a pale piece, an end scrap) asks at most `angle` of
// either doubt.
// Measured on the tuned strips and the sixteen study draws: characters
// shown as '!' 22,556 and 491,284 -> 22,307 and 485,594 (A and C mild
// lines at 300 dpi 21.3 and 24.9 % -> 21.0 and 24.2 %), no line graded
// otherwise on any set (exact lines, substitutions, losses and extras the
// same).  At 35 degrees a piece of a glyph cut in two passed as a '1' on a
// tuned strip; at 30 degrees, or within 3 pitches, worn figures read as
// others passed.
// A reach from a line's damage, and an angle asked or held beyond it.
struct FarFromDamage {
    int32_t pitches;
    int32_t angle;
};
inline constexpr FarFromDamage kDoubtFarFromDamage{4, 38};
static_assert(kDoubtFarFromDamage.pitches >= 4 && kDoubtFarFromDamage.pitches <= 16 &&
                  kDoubtFarFromDamage.angle >= 38 && kDoubtFarFromDamage.angle < kCleanFarFromDamage.angle,
              "within 3 pitches of a '!', or below 38 degrees, pieces and worn glyphs that took another's shape "
              "pass; from the clean character's angle on it would hold nothing more");

// ---- a dash far from a line's hidden damage ---------------------------------
// A line showing no '!' whose region doubt was eased (kHiddenRejectDoubt)
// turned its short marks into '!' however far that damage lay: pieces of
// faint bank print rejected above a clean 1-bit OCR-A line and counted at
// its end, a signature's loop over the second field of a numeric line,
// took a '-' read sure 15 pitches and more away, the line's only '!'.  Such
// a mark is kept when it was read at `angle` at least and no foreign ink (a
// hidden reject, a pale piece, an end scrap) lies within `pitches` pitches
// of its box; a line keeping it shows no '!' and asks no line angle.
// Measured on the tuned strips and sixteen study draws: exact lines 377
// and 7,613 -> 377 and 7,647 (5 of the 34 in 1 bit; in two grey lines the
// dash's '!' had taken a figure too, by the line's doubt), substitutions,
// losses and extras the same on every set.  Within 3 pitches 7,645, within
// 16 7,620.
inline constexpr FarFromDamage kDashFarFromDamage{2, 45};
static_assert(kDashFarFromDamage.pitches >= kCleanFarFromDamage.pitches && kDashFarFromDamage.pitches <= 16 &&
                  kDashFarFromDamage.angle >= kCleanFarFromDamage.angle && kDashFarFromDamage.angle <= 90,
              "a bare bar says less of itself than a clean character: it is held no nearer the damage, nor at a "
              "lower angle");

// ---- a character far from a region's hidden damage ---------------------------
// A region eased for its hidden rejects (kHiddenRejectDoubt) still took its
// characters short of 25 degrees however far the damage lay: bank print
// dropped beside one field took a sharp figure of another, the line's only
// '!', and that '!' then had the line's doubt take more.  Such a character
// keeps the font's own angle when it passes that angle by `excess` degrees
// and no foreign ink (a hidden reject, a pale blot, an end scrap) lies
// within `pitches` pitches of its box.  Of the 1,715 characters the eased
// doubt took on the tuned strips and sixteen study draws, each of the 26 it
// took rightly (read wrong) lay within 5 pitches or passed its angle by 7
// degrees at most (at 4 pitches and 8 degrees one is read, at 5 and 5
// three).  At 6 and 10: exact lines tuned 380 -> 384, study draws 7,711 ->
// 7,743, substitutions, losses and extras the same on every set.
struct HiddenFarFromDamage {
    int32_t pitches;
    int32_t excess;
};
inline constexpr HiddenFarFromDamage kHiddenFarFromDamage{6, 10};
static_assert(kHiddenFarFromDamage.pitches >= 6 && kHiddenFarFromDamage.pitches <= 16 &&
                  kHiddenFarFromDamage.excess >= 10 && kHiddenFarFromDamage.excess <= 45,
              "nearer the damage or closer to its angle, a character of an eased region that took another's "
              "shape passes");

// ---- a character its sure neighbours vouch for ------------------------------
// Past kHiddenFarFromDamage's reach a character of an eased region still
// needed 10 degrees over its own angle to stand, and mild lines lost a
// figure read right a few degrees over it, the line's only '!', which then
// had the line's doubt take more.  Wear that took a glyph to another's
// shape seldom spares both glyphs beside it: such a character passing its
// angle by `excess` stands too when both its neighbours (none at the
// line's end) were read at `neighbourAngle` at least.  It stands only in a
// line then left showing no '!' (the line's doubt would take it anyway),
// and such a line keeps no short mark.
// Measured on the tuned strips and sixteen study draws: of the 3,464
// characters the region doubt took in lines showing no '!', 58 were read
// wrong; past 6 pitches with both neighbours at 30 degrees one remained (a
// tuned '3' read '5', 1 degree over its angle) beside 496 read right 3
// degrees over.  Exact lines tuned 387 -> 388, study 7,766 -> 7,817, no
// substitution, loss or extra more.  Keeping short marks far from damage
// there: study 7,830, but a dot of ink past a line's end read as a '-'; with
// the character kept in lines still showing a '!', its '!' no longer
// raised the line's angle and a bench line read an extra '0'.
struct SureNeighbours {
    int32_t excess;
    int32_t neighbourAngle;
};
inline constexpr SureNeighbours kSureNeighbours{3, 30};
static_assert(kSureNeighbours.excess >= 2 && kSureNeighbours.excess < kHiddenFarFromDamage.excess &&
                  kSureNeighbours.neighbourAngle >= 30 && kSureNeighbours.neighbourAngle <= 60,
              "at 1 degree over its angle a worn figure read as another passed between sure neighbours; at "
              "kHiddenFarFromDamage's excess it holds nothing more");

// ---- the one character a line's doubts took ------------------------------------
// A line that showed no '!' before its doubts yet held hidden damage (a
// signature's or a stamp's piece dropped beside it, pale ink over it) had
// its region's doubt take a figure read sure, short of 25 or 30 degrees,
// and that '!' alone kept the line from being read whole.  Wear that
// turns a figure into another seldom spares the rest of the line: where
// the doubts leave one '!' (every other character reached the angle that
// '!' asked of the line), a figure or a mark other than a short one that
// passed its own angle by `excess` stands as read.
// Measured on the tuned strips and sixteen study draws: of such lines'
// only '!', the figures and marks 4 degrees or more over their angle were
// 65, all read right; 0 to 3 degrees over, 4 of 63 were read wrong ('3'
// and '5' for each other, a '5' as '8').  It asks 5 degrees, one past the
// first that held no wrong read: exact lines tuned 396 -> 398, study
// 7,925 -> 7,979, substitutions, losses and extras the same on every set.
// At 4 degrees 398 and 7,988; at 3, 399 and 7,997, but a '5' read '3'
// stood.
struct SoleDoubt {
    int32_t excess;
};
inline constexpr SoleDoubt kSoleDoubt{5};
static_assert(kSoleDoubt.excess >= 4 && kSoleDoubt.excess <= 15,
              "at 3 degrees over its angle a worn figure read as another stood alone in its line; past 15 next to "
              "nothing is left to stand");

// ---- a character alone in its cell -------------------------------------------
// In a line showing no '!' (its damage all hidden: rejects beside a mark,
// pale print, end scraps) both doubts took every character short of their
// angle however whole it stood, and each '!' they made had the line's doubt
// ask more of the rest: grey lines of medium damage lost figures read right
// by the dozen.  What damages a glyph leaves ink beside it.  A character
// whose cell (a pitch along about its centre; the band of its neighbours
// and `margin` of the band's height more each side across) holds no ink at
// the line's threshold beyond its own box grown by `grown` positions, and
// whose box stands level with the line (kCleanFarFromDamage's band), is
// held through both doubts, unless it is a letter, and no longer counts as
// the line's damage.  That stands only where the line is then left showing
// no '!' and kept no letter or short mark the doubts took otherwise.
// Measured on the tuned strips and seven study draws: of the 3,983
// characters the doubts took in lines showing no '!', 49 were read wrong
// or from nothing; none of the 1,422 figures and marks so held was (with a
// pixel of other ink allowed, one was; with the box not held level, one
// and one read from nothing; two letters were, an 'N' read 'M').  Exact
// lines tuned 396 -> 400, the sixteen study draws 7,925 -> 8,029, no
// substitution, loss or extra more on any set.  With the letters and short marks the second pass kept let
// stand, 60 lines more, but a letter read wrong and a dot of ink read '-'.
struct CleanCell {
    std::pair<int32_t, int32_t> margin;
    int32_t grown;
};
inline constexpr CleanCell kCleanCell{{1, 4}, 1};
static_assert(kCleanCell.margin.first >= 0 && 4 * kCleanCell.margin.first <= kCleanCell.margin.second &&
                  kCleanCell.grown >= 1 && kCleanCell.grown <= 2,
              "past a quarter of the band the cell reaches the print beside the line; a box grown more than two "
              "positions hides a stroke touching the glyph");

// ---- a lone '0' of a clean 1-bit line ----------------------------------------
// In 1 bit the OCR-A and alphanumeric OCR-B '0' stands near its look-alike
// letters ('O', 'U', 'B'): a clean one read 1 to 23 degrees of its 24, or
// as the letter with '0' next, and its reject, the line's only one, then
// doubted the rest of the line.  A 1-bit line has one threshold, so no
// other cut reads it.  Such a box, its two classes '0' and a letter, is
// read '0' where it is the line's only '!', no foreign ink (a hidden
// reject, a pale piece, an end scrap) lies within `pitches` pitches,
// figures run on from it within its field at least `run` to a side on
// both sides (or to the field's end), `figures` of them at least, and
// every letter of the line passes the angle its '!' would have asked
// (kShownLineDoubt): the doubt it no longer sets off kept weak letters out.
// It keeps its own angle, so a region holding hidden damage still doubts
// it.  Measured on the tuned strips and sixteen study draws: exact lines
// 377 and 7,647 -> 380 and 7,711 (48 OCR-A, 19 OCR-B lines), substitutions,
// losses and extras the same on every set.  Without the letters' angle
// 385 and 7,786, but three lines read a wrong letter the '!' had doubted
// ('0' as 'O' twice, 'M' as 'N'); with every character held to it, +9.
// A grey line's reject counts too where no threshold the search tried read
// it: 396 and 7,925 -> 398 and 7,955 (OCR-A and OCR-B, 100 to 300 dpi),
// substitutions, losses and extras the same on every set.  kTallZero keeps
// to 1 bit: with grey rejects it read 17 lines more, but a worn '+' stood
// as the 'F' its '!' had doubted and a stroke before an 'I' as another
// 'I'; holding every character to the doubt's angle left 4.
struct LoneZero {
    char figure;
    int32_t run;
    int32_t figures;
    int32_t pitches;
};
inline constexpr LoneZero kLoneZero{'0', 3, 4, 2};
static_assert(kLoneZero.figure == '0' && kLoneZero.run >= 2 && kLoneZero.run <= 8 &&
                  kLoneZero.figures >= kLoneZero.run && kLoneZero.figures <= 16 && kLoneZero.pitches >= 2 &&
                  kLoneZero.pitches <= 16,
              "beside one figure a letter of an alphanumeric group is common; near foreign ink the box may be "
              "another figure under it");

// ---- a '0' closed at both ends -----------------------------------------------
// In 1 bit the OCR-A and alphanumeric OCR-B '0' reads near 'U': the two
// templates differ in the '0''s top bar alone, a few pixels of the frame,
// so a clean '0' often fell short of its angle over 'U' or behind it, a
// reject whose '!' then doubted the rest of its line.  The ink tells them
// apart: over the middle half of the box along, a '0' holds a bar at both
// ends across (within a quarter of its height), a 'U' at its foot alone.
// Of the 1-bit boxes of the tuned strips and the sixteen study draws read
// '0' or 'U' with the other next, the true '0's held one over 3 of 4 of
// those rows at both ends in 1,893 of 1,963, the true 'U's over at most 4
// in 10 at their open end.  Such a box, in `fonts`, short of its angle, is
// read again with `open` set aside, and taken as the figure where that
// read passes its angle over every other class by `margin`.  Grey lines
// not: at their line's threshold blurred 'U's showed both ends inked.
// Tuned strips and sixteen study draws: exact lines 380 and 7,711 -> 383
// and 7,733, substitutions, losses and extras the same on every set.  At a
// margin of 0, two wrong characters more: a worn OCR-A 'B' without its
// middle bar read '0' at its angle, and a 100 dpi '0' read 4 degrees past
// it left its line without the '!' that had doubted a 'U' read "II"; at 3,
// the second.  Boxes read sure too (their angle then kept for the line's
// doubt): 7,734, but other reads of two lines the kit's tests hold moved.
struct ClosedZero {
    const char *fonts;
    char figure;
    char open;  // the look-alike lacking a bar at one end
    int32_t inked;
    int32_t of;
    int32_t margin;  // degrees past its angle the figure needs with `open` set aside
};
inline constexpr ClosedZero kClosedZero{"AC", '0', 'U', 3, 4, 5};
static_assert(kClosedZero.of > 0 && 2 * kClosedZero.inked > kClosedZero.of && kClosedZero.inked <= kClosedZero.of &&
                  kClosedZero.margin >= 0 && kClosedZero.margin <= 20,
              "the open end of a 'U' holds ink over up to 4 in 10 of the rows, so half of them tells nothing; "
              "past 20 degrees over its angle a '0' is one the classifier read sure anyway");
// Whether the classes of `c` are kClosedZero's pair in a font it holds for.
bool closed_zero_wanted(const Classification &c, const FontRecord &font);
// `c`, the classes of `frame`, or where `c` falls short of its angle and
// the box's `rows` rows (the middle half along) are inked over `ends` of
// them at each end across (the fewer of the two), its classes with
// kClosedZero's open look-alike set aside when they name the figure past
// its angle by kClosedZero's margin.
Classification closed_zero(const Classification &c, const FontRecord &font, const uint32_t *frame, int32_t dpi,
                           int32_t ends, int32_t rows);

// ---- a 1-bit OCR-A '0' read near its 'B' -------------------------------------
// kLostBar's least (hundredths), needed above it by kBarlessZero.
inline constexpr int32_t kLostBarLeast = 40;
// At one threshold a clean OCR-A '0' reads near the 'B' (either first),
// short of its angle, and its '!' then doubted the rest of the line.  The
// 'B' has kLostBar's middle bar, the '0' nothing there; read again with the
// 'B' set aside, such '0's of three study draws mostly named '0' with 'U'
// next, short of their angle too (a 'U' is ruled out by kClosedZero's ends).
// So a box of that pair, in `fonts`, whose bar band holds ink over at most
// `inked` hundredths of the middle half along at one position, and inked at
// both ends as kClosedZero asks, is read again with `barred` and the open
// 'U' set aside, and taken as the figure where that read passes its angle
// by `margin`.  Sixteen study draws: exact lines 7,889 -> 7,910 (21 lines of
// font A, 1 bit, mild), tuned 393 unchanged, substitutions, losses and
// extras the same on every set, no line read worse.  With the 'B' alone set
// aside: 7,894.
struct BarlessZero {
    const char *fonts;
    char figure;
    char barred;  // the look-alike with the middle bar
    int32_t inked;
    int32_t margin;  // degrees past its angle the figure needs with `barred` set aside
};
inline constexpr BarlessZero kBarlessZero{"A", '0', 'B', 20, 5};
static_assert(kBarlessZero.inked >= 0 && kBarlessZero.inked < kLostBarLeast && kBarlessZero.margin >= 0 &&
                  kBarlessZero.margin <= 20,
              "below kLostBar's least a 'B' is doubted already: a '0' must show less; past 20 degrees the "
              "classifier read it sure anyway");
// Whether the classes of `c` are kBarlessZero's pair in a font it holds for.
bool barless_zero_wanted(const Classification &c, const FontRecord &font);
// `c`, or where it falls short of its angle, `ink` of the `rows` rows of
// the middle half along fill kBarlessZero's share at most and `ends` of
// `endRows` pass kClosedZero's, the classes of `frame` with the barred and
// open look-alikes set aside when they pass kBarlessZero's margin.
Classification barless_zero(const Classification &c, const FontRecord &font, const uint32_t *frame, int32_t dpi,
                            int32_t ink, int32_t rows, int32_t ends, int32_t endRows);

// ---- a '0' as tall as the figures beside it ----------------------------------
// OCR-B sets its figures a tenth taller than its letters: the tops of '0'
// and 'O' lie 79 and 73 hundredths of the figure's height over the base.
// In 1 bit its '0' reads near 'O' and 'U' (a clean one 0 to 23 degrees of
// its 24, the letter next), a reject whose '!' then doubted the rest of the
// line; the ratio of the box's sides overlaps, yet its height parts them.
// Beside the figures read sure within `pitches` pitches (`figures` of them
// at least), every true 'O' and 'U' of the 200 and 300 dpi 1-bit OCR-B
// lines of the sixteen study draws stood half a pixel shorter at least or
// its top lower, and 9 in 10 true '0's as tall, top as high.  Such a
// reject, its classes '0' and a letter, is read '0' where its box is as
// tall as the middle of those figures, its top no lower, and taller than
// the middle of the letters read within that reach.  It keeps its own
// angle, so a region holding other damage still doubts it; the doubt its
// '!' set off is gone, so each letter of the line with a figure next must
// pass the line's angle for that many '!', or none is read.  In a 100 dpi
// image doubled the box parts them too: of its '0'/letter rejects beside
// two sure figures, the true letters stood two pixels shorter or as
// tall as the letters beside them, and the bound holds them (16 draws and
// the tuned strips: exact lines 393 and 7,889 -> 396 and 7,904, all of
// them 100 dpi 1-bit lines, no line read worse, substitutions the same).
// OCR-A sets letters and figures at one height.
// Measured on the tuned strips and sixteen study draws: exact lines 387
// and 7,766 -> 391 and 7,834 (every line gained of font C, 1 bit), no line
// read worse, substitutions, losses and extras the same on every set.
// Without the letters' bound an 'O' as tall as its figures (22 pixels,
// letters beside it 21 and 22) read '0'; without the line's letters held
// to the doubt, two 'O's read just past their angle stood for '0's.
struct TallZero {
    const char *fonts;  // whose figures stand taller than the letters
    int32_t pitches;
    int32_t figures;
};
inline constexpr TallZero kTallZero{"C", 4, 2};
static_assert(kTallZero.pitches >= 2 && kTallZero.pitches <= 8 && kTallZero.figures >= 2 &&
                  kTallZero.figures <= 2 * kTallZero.pitches,
              "one figure's height is no middle; past 8 pitches the line's turn moves the tops by a pixel");

// Keeps `c`, the classes of `box` left a reject, for the lone '0' of
// kLoneZero and, on a 1-bit line (not `grey`), the tall '0' of kTallZero.
void note_rejected_figure(const Classification &c, const FontRecord &font, int32_t dpi, const Box &box, bool grey);
// Whether `c`'s two classes are kLoneZero's figure and a letter.
bool figure_or_letter(const Classification &c);

// ---- a reject beside a field's end mark -----------------------------------
// The blank a field's end mark ('<', '>', '+') leaves before the next
// field, between that mark and the character read two pitches on, is
// crossed by pen strokes and stamp frames; their pieces there were
// rejects, or cells of unread ink, a '!' where no character stands.  Such
// a piece that reaches out of the line's band by `outside` of its height,
// or spans at most `within` of it, and holds at most `ink` of the ink of
// the character after it within the band (a pen's line; a character
// touched by one holds more) leaves no '!', yet its region counts it as a
// reject (note_hidden_reject).  The neighbours' centres must lie within
// `spread` of two pitches of each other.  Only on a line holding no other
// reject: on a worn one such a piece may be what is left of a character,
// and a mark is not always followed by a blank ('63<0266').
// Measured on the tuned strips and six study draws: tuned 332 -> 334
// exact (B 200 dpi 4 bit 8 -> 9), the draws +25 (F 200 dpi +6), no
// substitution or lost character more.  On worn lines too, a worn '0'
// after a '<' went unshown; without the ink bound, a '+' after a '<' with
// a stroke ending in it.
struct RejectBesideMark {
    std::pair<int32_t, int32_t> outside;
    std::pair<int32_t, int32_t> within;
    std::pair<int32_t, int32_t> spread;
    std::pair<int32_t, int32_t> ink;
};
inline constexpr RejectBesideMark kRejectBesideMark{{1, 8}, {2, 3}, {1, 8}, {1, 2}};
static_assert(kRejectBesideMark.outside.first > 0 &&
                  kRejectBesideMark.outside.first <= kRejectBesideMark.outside.second &&
                  8 * kRejectBesideMark.outside.first >= kRejectBesideMark.outside.second &&
                  kRejectBesideMark.within.first >= 0 &&
                  4 * kRejectBesideMark.within.first <= 3 * kRejectBesideMark.within.second &&
                  kRejectBesideMark.spread.first >= 0 &&
                  5 * kRejectBesideMark.spread.first <= kRejectBesideMark.spread.second &&
                  kRejectBesideMark.ink.first >= 0 && kRejectBesideMark.ink.second > 0 &&
                  3 * kRejectBesideMark.ink.first <= 2 * kRejectBesideMark.ink.second,
              "a piece filling its band or holding most of a character's ink may be one; a gap off two pitches by a "
              "fifth holds another cell");
// Whether a piece across [x0, x1) lies in that blank: after `mark` in the
// text, a field's end mark with a character before it (`leads`: it is the
// line's first, a start mark with no blank after it), and before `next`,
// at the pitch `pitch`; reaching out of the band [top, base) or spanning
// little of it, with `pieceInk` ink pixels within the band against
// `nextInk` of `next`.
bool piece_beside_mark(const TextInfo &mark, bool leads, const TextInfo &next, int32_t pitch, int32_t top,
                       int32_t base, int32_t x0, int32_t x1, int64_t pieceInk, int64_t nextInk);

// ---- a font with an alphabet ---------------------------------------------
// A font of `kAlphabetLetters` letter classes at least has an alphabet: the
// magnetic fonts name their symbols with a few letters, and those stand
// between digits by rule.
inline constexpr int32_t kAlphabetLetters = 20;
static_assert(kAlphabetLetters > 6 && kAlphabetLetters <= 26,
              "a font of symbols named by letters has up to 6 of them; no alphabet has more than 26");

// ---- a lone letter among a field's digits ----------------------------------
// A field (the characters between two marks, blanks or ends of the line)
// of `length` characters at least, all read as digits but one letter, is
// an account or amount number whose digit a stamp's frame, a pen stroke or
// wear turned into a letter's shape ('0' without its top read 'U', '3'
// under a frame's upright 'B'); its next class need not be a digit ('2'
// read 'P' beside 'B').  Such a letter becomes a reject unless it passes
// the font's angle for it by `margin` degrees.  A field holding a '!' is
// left alone: the reject may be a second letter.  Alphanumeric fields hold
// letters several to a field: with 26 letters of 36 characters, one alone
// among 9 comes once in 4,000 such fields.  In a shorter field, down to
// `shortLength`, a lone letter is one in 16 of four alphanumerics: only one
// passing its angle by less than `shortMargin` becomes a reject.
// Measured on the tuned strips and seven study draws: wrong characters
// 69 -> 63 (two '0' read 'U', a '0' and a '3' read 'B', a '2' read 'P', a
// '1' read 'I'; they passed their angles by 1 to 19 degrees), exact lines
// unchanged on all eight sets.  At 10 characters the 'I' of a field of nine
// stayed.  Fields bounded by the marks alone (no blank): six figures, a
// blank and three alphanumerics are one field of nine, and a study draw's
// lines lost 2 exact.  Shorter fields from 4 at 5 degrees: 63 -> 59 ('0'
// and '2' read 'B', '0' read 'L' in fields of four and six), a line fewer
// on one draw (an 'O' of five alphanumerics, passed by 4); seven more draws
// 47 -> 45, no line fewer.
// In a short field of `figureLength` characters at least, or with
// `figureRun` figures at least on each side within its field, a letter
// whose next class is a figure is that figure's look-alike ('O' beside
// '0'): it must pass by `figureMargin`.  OCR-B at 10.8 cpi read '0' as 'O'
// past its angle by 6 degrees, '0' next, in a field of six figures, and by
// 17 with nine figures before it and eleven after; the nearest right letter
// so (an 'O' of five alphanumerics) passed by 27, and no right letter with
// three figures each side had a figure next.  In fields of four too, a '0'
// read 'O' by 13 and a '6' read 'L' by 16 became rejects, but so did a
// right 'U' of four alphanumerics, passed by 12: a draw lost an exact line.
// Tuned strips and sixteen study draws: three wrong characters fewer
// (d1350000 4 -> 3, d1490000 7 -> 5), exact lines, losses and extras
// unchanged on all.
struct LoneLetter {
    int32_t length;
    int32_t margin;
    int32_t shortLength;
    int32_t shortMargin;
    int32_t figureLength;
    int32_t figureRun;
    int32_t figureMargin;
};
inline constexpr LoneLetter kLoneLetter{9, 30, 4, 5, 5, 3, 20};
static_assert(kLoneLetter.length >= 8 && kLoneLetter.length <= 16,
              "below 8 characters an alphanumeric field holds a lone letter once in a few hundred; past 16 no codeline "
              "field is that long");
static_assert(kLoneLetter.margin <= 45, "past 45 degrees the sure letters of alphanumeric fields go too");
static_assert(kLoneLetter.shortLength >= 4 && kLoneLetter.shortLength <= kLoneLetter.length &&
                  kLoneLetter.shortMargin >= 0 && kLoneLetter.shortMargin <= 5,
              "in three characters or fewer a lone letter is common; in a short field a letter sure of its shape stays");
static_assert(kLoneLetter.figureLength > kLoneLetter.shortLength && kLoneLetter.figureLength <= kLoneLetter.length &&
                  kLoneLetter.figureRun >= 3 && kLoneLetter.figureRun <= 8 &&
                  kLoneLetter.figureMargin >= kLoneLetter.shortMargin && kLoneLetter.figureMargin <= kLoneLetter.margin,
              "a figure's look-alike is doubted at least as any lone letter of a short field, at most as one of a long "
              "field; beside two figures or fewer a letter of an alphanumeric field is common");

// The angles of the boxes the line search accepted, kept per thread for
// the read under way: `frame_from_box` names the box, `confidence_test`
// keeps its angle, the text assembly asks for it.  Outside a read (between
// begin and end) nothing is kept and no character is doubted; false when
// the memory for them cannot be had.
bool begin_read_margins();
void end_read_margins();
// The angle the box of a record was accepted at; -1 when not known.
int32_t margin_of_record(const TextInfo &r);
// How far that angle passed the font's angle for the character, below 0
// when the look-alike evidence or a second look took it; false when not
// known.
bool excess_of_record(const TextInfo &r, int32_t &excess);
// The confidence test of a box classified only to check another: its
// angle is not kept for the read.
bool sure_aside(const Classification &c, const FontRecord &font, int32_t dpi);
// The angle atan((d2 - d1) / d1) of `c` in whole degrees, 90 when d1 is 0.
int32_t classification_angle(const Classification &c);
// How far that angle passed the font's angle for the character (below 0
// when the look-alike evidence took it) and the class that came next;
// false when not known or when the font that read it has no alphabet
// (kAlphabetLetters).
struct RecordRead {
    int32_t excess = 0;
    char second = '!';
};
bool read_of_record(const TextInfo &r, RecordRead &read);
// A figure and a letter of a codeline.
bool IsDigit(char c);
bool IsLetter(char c);
// The angle a character of a line holding `rejects` rejects must reach.
int32_t damaged_line_angle(int32_t rejects);
// Ink paler than the line's print, rows [y0, y1) along, where the search
// found pieces of a character it could not read: a stamp's or background
// print's, shown by no '!'.  The line may still be damaged there: in a
// region that holds a reject it counts as one more.
void note_pale_piece(int32_t y0, int32_t y1);
// A box rejected clear of its line's band, rows [y0, y1) along: shown by
// no '!', yet its region counts it as a reject.
void note_hidden_reject(int32_t y0, int32_t y1);
// A reject dropped beyond an end of its line as a stroke's or a stamp's
// scrap (kEndScrap): counted as note_hidden_reject does, and, on a line
// that shows another '!', as one '!' more for the line's doubt, which it
// fed before it was dropped.
void note_end_scrap(int32_t y0, int32_t y1);
// A character whose cell holds no ink but its own (kCleanCell).
void note_clean_cell(const Box &box);

// ---- a paler look at a grey line's letter --------------------------------------
// A stroke of a thin font may fall across two rows of pixels, half its ink
// in each, and both then come out under the line's threshold while the
// rest of the glyph stays dark: a '0' whose top went so read a 'U' at 54
// degrees of its 19, a '6' whose loop went an 'L'.  One level paler the
// lost stroke is back and the box reads the figure sure.  So a letter read
// sure in a grey line of a font with an alphabet is classified once more
// from its ink `levels` paler; where that names a figure sure, the letter
// becomes a '!' (a line showing it doubts the rest as usual).  Where the
// paler read has the letter next, the figure must pass its angle by
// `nearMargin`: the paler ink also blurs a whole letter's edges, and a 'U'
// of a letter field read a '0' by 1 degree, an 'I' a '1' by 3.
// Measured on the tuned strips and sixteen study draws: wrong characters
// 2, 4, 9, 8, 6 -> 2, 2, 7, 6, 5 (tuned, d1540000, d1395000, d1550000,
// d1440000), the rest and every set's exact lines unchanged.  Taking the figure instead: +1
// exact line on two draws, yet a line whose other 'U' the paler look
// missed kept it once no '!' doubted the line.  Any other class named:
// 9 to 18 exact lines fewer; a figure named, sure or not: a line fewer on
// three sets.
struct PalerLook {
    int32_t levels;
    int32_t nearMargin;  // degrees past its angle the figure needs with the letter next
};
inline constexpr PalerLook kPalerLook{1, 15};
static_assert(kPalerLook.levels >= 1 && kPalerLook.levels <= 2 && kPalerLook.nearMargin >= 5 &&
                  kPalerLook.nearMargin <= 30,
              "past two levels of sixteen the paper's grain and a neighbour's blur come in; a figure a few "
              "degrees sure with the letter next is the letter's own blur");
// Whether a box read sure as `read` gets the paler look.
bool paler_look_wanted(const Classification &read, const FontRecord &font);
// The paler look: `paler`, the frame of `box` (as named to frame_from_box)
// from ink kPalerLook paler, read sure as a figure marks the record of the
// box for a '!'.  `spent` counts the frames classified.
void paler_look(const Classification &read, const FontRecord &font, const uint32_t *paler, int32_t dpi,
                const Box &box, int64_t &spent);

// ---- a character's telling bar, missing ------------------------------------------
// Some characters differ from a look-alike by one bar alone: a '0' whose
// left stroke wore off reads a '3' (31 degrees past its angle), a clean
// 1-bit '0' at 10.8 cpi a 'B' just past it, a '7' whose stem ends straight
// a 'Z' by 9; yet the '3' and the 'B' have a middle bar the '0' lacks, the
// 'Z' a base the '7' lacks.  Within the middle half of the box along,
// clear of the uprights at its ends, the bar of a character of `bars` lies
// between `from` and `to` eighths of the box across from its top; where
// no position there holds ink over `least` hundredths of that half, the
// character becomes a '!'.  OCR-A alone: the other fonts' bars were not
// measured.  Measured on the OCR-A boxes read sure on ten study draws:
// true '3's filled 50 to 100 (one at 0, in an unread 1-bit line that lost
// all its bars), true 'B's and 'Z's 100 and 70 to 100; the '0's read '3'
// and 'B' 0, the '7' read 'Z' 33.  Tuned strips and sixteen study draws:
// wrong characters 5 -> 4 (d900000), 7 -> 6 (d1330000, d1560000), exact
// lines, losses and extras unchanged on all seventeen sets.  Over the
// whole box along, the uprights of a '0' filled a third of its band.
struct LostBar {
    struct Bar {
        char character;
        int32_t from, to;  // eighths of the box across, from its top
    };
    const char *fonts;
    int32_t least;
    Bar bars[3];
};
inline constexpr LostBar kLostBar{"A", kLostBarLeast, {{'3', 3, 5}, {'B', 3, 5}, {'Z', 6, 8}}};
static_assert(kLostBar.least >= 34 && kLostBar.least <= 50,
              "a '7''s stem crosses a third of the half along; a '3''s middle bar fills half of it");
static_assert([] {
    for (const LostBar::Bar &b : kLostBar.bars)
        if (b.from < 0 || b.to > 8 || b.to - b.from < 2 || b.to - b.from > 4) return false;
    return true;
}(), "a bar lies within the box, in a band of a quarter to half its height: a print a pixel off stays in it");

// What a box read sure shows of its outline: of `barRows` rows of the
// middle half along, `barInk` at most inked at one position of kLostBar's
// band of the character read.
struct OutlineInk {
    int32_t barInk = 0, barRows = 0;
};
// Marks the record of `box`, read `read` by a font with an alphabet, for
// a '!' when its telling bar is missing (kLostBar).
void doubt_outline(const Classification &read, const FontRecord &font, const Box &box, const OutlineInk &ink);
// kLostBar's bar of `c` in a font `fontId`; null when it has none.
const LostBar::Bar *lost_bar_of(char c, char fontId);

// ---- a '1' with a flat bar ----------------------------------------------------
// OCR-B's 'T' whose right arm wore pale falls out of its box, and the rest,
// its stem and left arm, reads '1' by 20 to 51 degrees ("IT" at a line's
// start).  A '1' has a flag slanting down to the left from the top of its
// stem: its top rows hold the stem alone, and the flag's tip sits a fifth
// to two fifths of the height down.  A 'T' has a flat bar at the very top.
// So a '1' whose top-left corner is inked (the top `cornerTenths` of its
// height, as many columns), whose left columns are blank from
// `blankFromTenths` of its height down, and whose corner ends in free space
// (no ink within `clearSixths` sixths of its height left of the box down to
// that depth, nor above the box) becomes a '!'.  A stroke crossing the box
// inks the corner too, but goes on past it.
// Measured on the tuned strips and the sixteen study draws: wrong
// characters 6, 16, 7 -> 5, 14, 6 (d1390000, d1445000, d1560000), exact
// lines, losses and extras unchanged on all; of 4,596 right '1's of the
// draws' OCR-B lines none has such a corner.  The fourth 'T' read '1' lies
// under a pen's line.  With the corner two tenths deep, 94 right '1's of
// 100 dpi lines (the flag starts a pixel under the top) had one; blank only
// from four tenths, a '1' whose left columns a stroke crossed passed.  Only
// in `fonts`: OCR-A's '1' has a flat flag, and there 1 to 4 exact lines
// were lost on most sets.
struct FlatBar {
    const char *fonts;  // whose '1' has a slanting flag
    int32_t cornerTenths;
    int32_t blankFromTenths;
    int32_t clearSixths;
};
inline constexpr FlatBar kFlatBar{"C", 1, 3, 1};
static_assert(kFlatBar.cornerTenths >= 1 && 2 * kFlatBar.cornerTenths < kFlatBar.blankFromTenths &&
                  kFlatBar.blankFromTenths <= 4 && kFlatBar.clearSixths >= 1 && kFlatBar.clearSixths <= 2,
              "a '1''s flag reaches its box's left columns a fifth to two fifths down: the corner stays well "
              "above that, and past two sixths of clearance the neighbour's ink comes in");
// Whether a box read sure as `read` gets the flat bar check.
bool flat_bar_wanted(const Classification &read, const FontRecord &font);
// Marks the record of `box`, read `read` by one of kFlatBar's fonts, for a
// '!' when `barCorner` (its top-left corner inked), `leftBlank` (its left
// columns blank from kFlatBar's depth down) and `cornerFree` (no ink past
// the corner) all hold.
void flat_bar_one(const Classification &read, const FontRecord &font, const Box &box, bool barCorner,
                  bool leftBlank, bool cornerFree);

// ---- a letter's open side shut by a bowl --------------------------------------
// An 'F' leaves its right side open between its bars, where a 'P' closes
// its bowl.  Clean OCR-B 'P's, a pen's line over one of them, read 'F' by
// 18 and 20 degrees with 'P' next.  So a `character` read with `bowl` next
// whose right `columns` columns hold ink on every row from `fromPercent`
// to `toPercent` of its height becomes a '!'.
// Measured on the tuned strips and the sixteen study draws: wrong
// characters 5, 6 -> 4, 5 (d1390000, d1560000 after kFlatBar), exact
// lines, losses and extras unchanged on all.  Of 496 right 'F's of the
// draws' OCR-B lines none has that side shut with 'P' next (one with 'E'
// next, a stroke beside it, has); from 15 hundredths one 'P' was missed,
// to 50 the same two were found.
struct ShutBowl {
    char character;
    char bowl;
    int32_t columns;
    int32_t fromPercent, toPercent;
};
inline constexpr ShutBowl kShutBowl{'F', 'P', 2, 20, 45};
static_assert(kShutBowl.columns >= 1 && kShutBowl.columns <= 3 && kShutBowl.fromPercent >= 15 &&
                  kShutBowl.fromPercent + 20 <= kShutBowl.toPercent && kShutBowl.toPercent <= 50,
              "an 'F''s top bar reaches its right columns down to a seventh of its height and its middle bar "
              "sits at half: the band lies between them, a fifth high at least");
// Marks the record of `box`, read `read` by a font with an alphabet, for a
// '!' when kShutBowl's side is inked on `inkedRows` of its `rows` rows.
void shut_bowl(const Classification &read, const FontRecord &font, const Box &box, int32_t inkedRows,
               int32_t rows);

// ---- a diagonal joining a right stem at its foot -------------------------------
// An 'N''s diagonal joins its right stem at the foot, an 'M''s arms join
// that stem at the top.  Two OCR-B 'N's (a clean 1-bit line at 9.3 cpi, a
// heavily worn grey one) read 'M' by 11 and 12 degrees: the stroke that
// closes the right side, read along each row from the right, was twice as
// wide low as high, where a right 'M''s is at most half as wide again.
// So a `character` whose rightmost stroke is, over the rows `lower` (in
// hundredths of its height), `widening` times as wide as over `upper`
// (the median row of each) becomes a '!'.
// Measured on the tuned strips and the sixteen study draws: wrong
// characters 10, 5 -> 9, 3 (d1303000; d1560000 after kShutBowl, where the
// worn line's 'I' read 'Z' went too), exact lines, losses and extras
// unchanged on all; the 560 right 'M's of the draws' OCR-B lines were 1.5
// times as wide low at most.
struct JoinedDiagonal {
    char character;
    std::pair<int32_t, int32_t> upper;     // rows, hundredths of the height
    std::pair<int32_t, int32_t> lower;     // rows, hundredths of the height
    std::pair<int32_t, int32_t> widening;  // low width over high, at least
};
inline constexpr JoinedDiagonal kJoinedDiagonal{'M', {10, 40}, {60, 90}, {7, 4}};
static_assert(kJoinedDiagonal.upper.first >= 0 && kJoinedDiagonal.upper.first + 20 <= kJoinedDiagonal.upper.second &&
                  kJoinedDiagonal.upper.second <= 50 && kJoinedDiagonal.lower.first >= 50 &&
                  kJoinedDiagonal.lower.first + 20 <= kJoinedDiagonal.lower.second &&
                  kJoinedDiagonal.lower.second <= 100 && kJoinedDiagonal.widening.second > 0 &&
                  2 * kJoinedDiagonal.widening.first > 3 * kJoinedDiagonal.widening.second &&
                  kJoinedDiagonal.widening.first <= 2 * kJoinedDiagonal.widening.second,
              "the halves of the height each a fifth deep at least; at one and a half right 'M's go, past twice "
              "the joined 'N's stay");
// Marks the record of `box`, read `read` by a font with an alphabet, for a
// '!' when the rightmost stroke's median width is `lowWidth` over
// kJoinedDiagonal's lower rows and `highWidth` over its upper ones.
void joined_diagonal(const Classification &read, const FontRecord &font, const Box &box, int32_t highWidth,
                     int32_t lowWidth);

// Compacts `count` records (the count is updated), writes the text into
// szText (maxTextLen bytes: the font letter, the characters from the last
// record to the first, blanks as `space` asks, a zero) and returns the
// number of '!' written.  A letter the paler look doubted
// becomes a '!'; in a line holding a figure read over a letter, any letter
// short of kThickFigure's margin becomes a '!' first, and so does a letter
// alone among the digits of a field (kLoneLetter); then in a region
// holding a '!', a character whose box was accepted at less than
// damaged_line_angle (of its '!' and the pale pieces within its span)
// becomes a '!' too; last, in a line showing a '!', so does every short mark
// and then every character accepted at less than shown_line_angle.  A
// character clean and far from the line's damage (kCleanFarFromDamage) is
// held through both doubts; one far from every '!' asks less of them
// (kDoubtFarFromDamage); one its sure neighbours vouch for stands in a line
// left showing no '!' (kSureNeighbours), and so does one alone in a clean
// cell (kCleanCell).
int32_t assemble_text(int32_t &count, const FontRecord &currentFont, char space, int32_t maxTextLen,
                      bool unifyText, TextInfo *records, char *szText);

}  // namespace dvk

#endif
