// The tolerances chosen from measurement on printed pages, and the bounds
// on the work done for one page: kept here together so that each has one
// place, and the benchmark prints them from here.
#pragma once

#include <cstddef>

namespace stripex::bounds {

// Scan rows: a pixel is a bar or a space against the mean of the levels
// within this many millimetres either side (wider than the widest bar, a
// 0.6 mm module's 2.4 mm, so noise inside a bar keeps to its side).
constexpr double MEAN_RADIUS_MM = 2.5;
// A scan row is the mean of a band of rows this many millimetres tall (the
// odd number of rows at or below it: 3 at 200 dpi, 5 at 300): noise, JPEG
// blocks and print over the bars move a single row's edges by a pixel or
// two, which the decoders' narrow/wide and module roundings do not
// forgive, while the bars run on unchanged along the band.  Measured on
// the tuned and study pages (205 symbols): one row reads 178, 0.3 mm (3
// and 3 rows) 191, 0.5 mm 192, 0.55 mm (5 and 7) 191, 0.7 mm (5 and 9)
// 192; none misread.  A symbol tilted 6 degrees moves a tenth of a pixel
// a row, well inside the band.
constexpr double ROW_BAND_MM = 0.5;
// ... changing class only beyond a band around that mean: a tenth of the
// part's range of levels, never below 6 levels nor above 16 (26 on a
// 16-level image, one of its steps and a half), so that faint blurred
// narrow elements still change class and paper noise does not.
constexpr int HYSTERESIS_SHARE = 10;
constexpr int HYSTERESIS_FLOOR = 6;
constexpr int HYSTERESIS = 16, HYSTERESIS_16_LEVELS = 26;

// When no pass reads, rows and columns slanted this many degrees either way
// are scanned (one pass each at each phase below): a long symbol tilted a few degrees leaves
// no straight row that crosses it whole.  Measured on the tuned pages: 3
// and 5 degrees read one more symbol, 4 two, 6 three (tilted 6 degrees, so
// far the most the pages carry); the missed pages take no longer.
constexpr double SLANT_DEGREES = 6.0;
// ... each way at this many phases of the stride while nothing is read (a
// symbol tilted 6 degrees and seen in perspective is crossed whole only by
// a band of slanted rows narrower than a stride; after a read the first
// phase alone looks for a second symbol).  Measured on study draws of
// 2 x 1800 linear pages: 2 phases read 10 symbols more than 1, 3 phases
// 20 more but misread an Interleaved 2 of 5 tail (a row entering a tilted
// symbol through its side sees a start in its last pairs).
constexpr int SLANT_PHASES = 2;
static_assert(SLANT_PHASES >= 1 && SLANT_PHASES <= 3, "at most the straight passes' phases");

// A block of a scan row is read only when two of its pixels step by at
// least this many levels (0 .. 255) to the pixels two on: a faint symbol
// under blur, most at 300 dpi where its edges spread over more pixels,
// steps less.  Measured on study draws of 1800 linear pages: 24 reads 8
// symbols more than 32 (all at 300 dpi), 16 one more again and loses one;
// none misread.
constexpr int ACTIVE_STEP = 24;
static_assert(ACTIVE_STEP >= 16 && ACTIVE_STEP <= 32, "below 16 paper noise makes every block active");

// A dark run is split at a peak standing this many bands (and at least
// this share of the part's range of levels) above the lowest level on
// either side within the run: a blurred narrow space beside a wide bar or
// the quiet zone, whose local mean lies above it.
constexpr int SPACE_PROMINENCE_BANDS = 2;
constexpr int SPACE_PROMINENCE_SHARE = 4;

// A Code 128 part that reads neither way is read again between the peaks
// of the step between the pixels either side of each pixel, a peak
// counting when it reaches 1 / STEP_EDGE_SHARE of the part's steepest step
// and STEP_EDGE_FLOOR levels.  Measured on study draws of 400 plain pages
// (423 Code 128 and GS1-128 symbols) and 115 faint ones (129 symbols,
// contrast 0.3-0.45, blur, 0.25-0.35 mm modules): read 382 and 85 without;
// with 1/3 396 and 91, 1/4 398 and 91, 1/5 399 and 91, 1/6 398 and 89,
// 1/8 396 and 89, 1/10 394 and 89; floors of 2 to 12 levels within one
// symbol of each other; none misread; the tuned pages read one more, the
// study pages the same.
constexpr int STEP_EDGE_SHARE = 5;
constexpr int STEP_EDGE_FLOOR = 4;
static_assert(STEP_EDGE_SHARE >= 3 && STEP_EDGE_SHARE <= 10, "the measured range");
static_assert(STEP_EDGE_FLOOR >= 2 && STEP_EDGE_FLOOR <= 12, "the measured range");

// Interleaved 2 of 5 on scan rows: a reading needs this many digits (a
// shorter text is left to the localisation's areas).  A narrow bar lost in
// a faint symbol leaves a light run as long as a quiet zone, after which
// the symbol's last pair or two read on their own; the study pages' symbols
// hold 8 to 14 digits.
constexpr int I25_MIN_DIGITS = 6;
static_assert(I25_MIN_DIGITS >= 4 && I25_MIN_DIGITS <= 8, "a pair or more, and no longer than the shortest symbols read");
// ... its elements may stray from the median width of their colour and
// class (narrow or wide) by at most this share of the gap between that
// colour's narrow and wide medians (StripexDecoders.h: i25Stray): print over
// the bars or a lost element makes elements of neither width.  Measured on
// the tuned, study and faint study rows that read right (about 750): at
// most 0.82; a row of print read as six digits: 1.67.
constexpr double I25_STRAY = 1.0;
static_assert(I25_STRAY >= 0.85 && I25_STRAY <= 1.5, "above the rows that read right, below the print read as digits");
// ... and its text must come more often than any other from the rows
// spread over the symbol's bars (this many, or fewer a confirming distance
// apart on a short symbol): print over a few rows of them can move an edge far enough
// to turn a digit into another, the same on the rows that confirm it.
// The row that confirmed the text votes for it too (a short or faint symbol
// gives few rows, of which one that reads only the pairs before a lost bar
// would outvote the rest).  Measured with 12 on the tuned, study and faint
// study pages (about 1,200 symbols): the misread by print over a third of
// the bars' height is outvoted, and no symbol read before is lost.
constexpr int VOTE_ROWS = 12;
static_assert(VOTE_ROWS >= 5 && VOTE_ROWS <= 24, "enough rows to outvote print over a few, few enough to stay cheap");

// ... and on an area's rows, a reading row must cross the whole symbol:
// the rows this many modules above and below it light where its quiet
// zones lie (StripexDecoders.cpp: i25CrossesWhole).
constexpr double I25_WHOLE_ROWS_MODULES = 3.0;
// ... and on the scan's rows, an end bar that goes on fewer than
// I25_CUT_BAR_MODULES one way from the reading row and at least
// I25_LONG_BAR_MODULES the other way is cut by the symbol's top or bottom
// edge unless, I25_WHOLE_ROWS_MODULES along it, the row is light where its
// quiet zone lies; an end bar that cannot be followed a module either way
// asks that of the rows on both sides (StripexScan.cpp: confirmAndKeep).
// Measured on the large suite's Interleaved 2 of 5 pages, tuned and
// held-out, and 210 turned pages of other seeds: a wide bar's corner cut
// at 19 degrees goes on 1.3 modules past the row that misread it, a whole
// symbol's end bar over background print 1.7 modules; with 1.5 none
// misreads and no symbol read before is lost (1 kept the misread, 2 lost
// that symbol).
constexpr double I25_CUT_BAR_MODULES = 1.5;
constexpr double I25_LONG_BAR_MODULES = 3.0;

// Scan passes over a page until one reads: rows, then columns (symbols
// across the document), each at a third and two thirds of a stride on
// from the first rows.  Measured on the tuned pages: 2 passes read 73
// symbols, 4 read 75, 6 and 8 read 77.  After the pass that reads, the
// passes left the same way go on near bar-like clusters outside the
// symbols read (a second symbol): 6 more symbols of the tuned and study
// pages' 205, none misread.
constexpr int SCAN_PASSES = 6;

// The localisation's gate on a scan row asks for light-to-dark steps of
// at least this many times the row's median step between neighbours (and
// at least 32 levels): on grey paper with strong noise (sigma about 30
// levels) steps of 32 come by chance and every row passed.  Measured: 3
// still let such pages through, 4 and 5 stop them; the tuned symbols read
// the same from 0 to 5.
constexpr int GATE_NOISE_STEPS = 4;

// At most this many symbols a page, from the scan or the localisation.
constexpr size_t MAX_READINGS = 10;

// Within the page scan (never the export) the localisation keeps at most
// this share of the pixels it looks at as edge pixels (the strongest): a symbol's edges are a small part of them,
// while noise and print can make a large one and the labelling's time
// grows faster than their number.  Two symbols of 10 mm bars on a 200 dpi
// page need more than 1 % of the whole page (at 1 % the localisation finds
// neither); 5 % of what is looked at is 2 % of a page at the budget below.
constexpr double EDGE_SHARE_CAP = 0.05;

// The localisation looks at most at this share of a page's pixels: the
// places around scan rows with the most light-to-dark steps first (a
// cluster's columns and 3 mm either side, two scan strides above and
// below).  Measured on the tuned pages: 0.25 loses a skewed symbol whose
// neighbouring line of text takes the budget first; 0.4 reads all that the
// whole page did, at 112 ms for the 89 pages instead of 197.
constexpr double LOCALISE_PIXEL_SHARE = 0.4;

// A page's decode of localised areas ends after this many threshold steps
// over all its areas: two areas' full sweeps (nine levels, both
// directions, two passes), so that an unreadable first area still leaves
// the next one its whole sweep.  On the measured pages no area read after
// its eighteenth step.
constexpr int MAX_THRESHOLD_STEPS_PER_PAGE = 72;
// ... and once its threshold steps have binarised this many times the
// page's pixels, however few steps that is: a large area's sweep costs
// what many small ones do.  The tuned pages' localised areas read within
// 0.1 to 0.95 of their page's pixels (the 13th step of a 707 x 154 area at
// 300 dpi the most); a full sweep of such an area is 2.7 pages.
constexpr double DECODE_CELL_SHARE = 2.0;

}  // namespace stripex::bounds
