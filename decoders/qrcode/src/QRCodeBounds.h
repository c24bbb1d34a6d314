// The reader's bounds on the work of one page (the benchmark prints them).
#pragma once

#include <cstddef>

namespace QRCode {

// Places on a page that the locator names several times (one group of
// squares each) and that give no symbol are decoded at most this many
// times: each decode sweeps every threshold and grid step.  On the suite's
// tuned part a clean symbol turned 210 degrees is read at its fourth region
// only (3 loses it); the random pages read as many with 1.
constexpr int kMaxTriesOfAPlace = 4;

// A region that gives no symbol at its own scale (1 at 300 dpi, 2 below)
// is decoded once more enlarged this many times more: the 3 x 3 window of a
// module then covers its middle, not the whole of a 0.25-0.35 mm module,
// which blur leaves dark only at its centre.  On the suite's tuned QR
// pages: 300 dpi 24 of 43 read without it, 30 with 2, 31 with 4 (at 16
// times the pixels); 200 dpi 24 of 41 and perspective 29 of 30 without,
// 25 and 30 with 2.  1 turns it off.
constexpr int kFineScale = 2;
// ... and only a region whose slice is at most this long a side: the
// largest symbol of such modules, 97 of 0.35 mm, is 36 mm with the
// locator's margins.  On the suite's tuned and study pages and a further
// tuned draw the largest region read enlarged was 33 mm; the larger ones
// (38-68 mm, groups of squares of two symbols or of print) read nothing
// and cost up to 80 ms a page.
constexpr double kMaxFineRegionMm = 36;
// Enlarged decodes of a page, each at a place not yet decoded so in vain:
// each costs four times its region's.  On the suite's tuned part every
// region read enlarged was the first or second of its page decoded so (the
// second where a place the locator named twice failed first).
constexpr int kMaxFinePasses = 2;
// A region whose sampling grid reached past its slice is decoded once more,
// after every region has had its turn and within the page's budget, on the
// slice set in a light border of this share of its longer side a side.  In
// perspective a symbol's fourth corner, which no finder pattern marks, lies
// off the locator's parallelogram by up to the perspective's share of a
// side, past the slice's margin of 2.5 modules on large symbols: on study
// pages in 6 % perspective (0.45 mm modules, every third degree, 720
// pages) the two 65-module symbols lost had their far modules a module
// outside; both read so, and no other of 1344 tuned and study QR pages
// changed.  Growing every QR slice in the locator instead lost more than
// it read (slices past the enlarged decode's bound, more pixels of the
// page's budget), and so did the retry in the region's own turn (it spent
// the budget of a later region that read).  0.05 holds 6 % of a 97-module
// symbol.
constexpr double kBorderShare = 0.05;
static_assert(kBorderShare > 0 && kBorderShare <= 0.1, "a border, not a page");
// Binarisations of a page's region images (each one threshold of one
// region at one scale, searched for its patterns) past which no decode
// starts or goes on, but for the page's first region at its own scale,
// which gets every threshold and grid step whatever its size.  A page of
// the suite's tuned QR part needed at most 46 before its last symbol read
// (two symbols, 0.35 mm modules, 4 % perspective, one read enlarged) and
// spent no more; its held-out part spent up to 123.  48 loses a symbol the
// seeded small suite reads in CI; 64 keeps every one.
constexpr int kMaxBinarisations = 64;
// ... and pixels binarised a page, in areas of the page, on the same terms:
// a region enlarged costs four times its pixels, and the search for the
// patterns that follows each binarisation goes over them all.  On the
// suite's tuned and study QR parts no symbol was read past 24.5 (two
// symbols, 0.35 mm modules, 4 % perspective, the second after a large
// region's enlarged decode failed); pages that read nothing went to 44.
constexpr double kMaxBinarisedPages = 28;

// The region loop's threshold is the region's Otsu level, at most this.
constexpr int kThresholdCap = 190;
// A region that gives no symbol and the middle of whose levels lies above
// that cap (faint ink on light paper) is decoded once more with its levels
// stretched between those of this share of its darkest and of its
// lightest pixels.
constexpr double kLiftShare = 0.005;

// The largest block of a region image or binarisation kept between regions
// and calls: 16 MB holds a 4000 x 4000 region image.
constexpr size_t kMaxSpareBlock = size_t(16) << 20;

}  // namespace QRCode
