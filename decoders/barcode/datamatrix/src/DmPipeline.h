// The reading pipeline: region of the call, 200-dpi grey image, regions of
// the locator, clock tracks, module grid and threshold sweep.
#pragma once

#include "DmEcc200.h"
#include "DvkBarcodeLocate.h"
#include "imagelayer/DvkImageLayer.h"

#include <string>
#include <utility>
#include <vector>

class cTrace;

namespace dm {

constexpr int kOtsuCap = 190;
constexpr int kMaxRuns = 144;
// Clock rows: at least this many dark and light runs, so that the smallest
// symbols (10 x 10, the 8- and 12-row rectangles) are read.
constexpr int kMinDarkRuns = 4;
constexpr int kMinLightRuns = 3;

// The region of a call in pixels, or the reply that refuses it.
struct PixelRegion {
    int32_t left = 0, firstRow = 0, width = 0, height = 0;
};
// 0, or -6 (negative values, a region beyond the image, or nothing left
// after clipping).
int dm_pixel_region(const BITMAPINFOHEADER &h, int x, int y, int width, int height, PixelRegion &out);

// A region of an 8-bit DIB at 100 or 300 dpi, or of a 24- or 32-bit one at
// any of the three, as an 8-bit grey image at 200 dpi made in one pass from
// the DIB's rows: the pixels that cutting it out, IMGDoubleDIB or
// IMGTwoThirdsDIB and IMGConvertToGrey8 give.  NULL for another depth or
// resolution.
void *dm_grey_200(const void *dib, const PixelRegion &region);
// The same image made in `into` (grown when too small, never shrunk), which
// the caller keeps from page to page: a fresh page-sized block costs a page
// fault per 4 KiB on every call.  nullptr where dm_grey_200 gives NULL.
void *dm_grey_200_in(const void *dib, const PixelRegion &region, std::vector<uint8_t> &into);

// A faint symbol's page lifted for a second search: the page's median
// level (the paper) becomes 255 and every level below it falls kFaintGain
// times as fast, down to 0.  Chosen on the tuned part of the independent
// suite (symbols read on its random pages at 200 and 300 dpi, of 85):
// without 62, gain 2 67, 3 68, 4 69, 5 68, 6 67, 8 66.
constexpr int kFaintGain = 4;
// A copy of an 8-bit DIB so lifted; false for another depth.
bool dm_lift_faint(const void *dib, std::vector<uint8_t> &lifted);

// The sizes a projective grid is sampled at for clock tracks of these
// counts: the counted size when it is one of the table; else, when the two
// counts differ by at most kSizeSnap modules (a clock module lost in a
// blurred or printed-over track), the squares of the larger and of the
// smaller count.  The grid runs from the symbol's measured edges, so only
// the count is wrong; a wrong count fails Reed-Solomon.  Chosen on the
// tuned part of the independent suite (its random and perspective pages,
// 145 symbols): 0 reads 129, 2 130, 4 130.
constexpr int kSizeSnap = 2;
std::vector<std::pair<int, int>> dm_grid_sizes(int rows, int cols);

int dm_scale_factor(int moduleSize);  // 8, 4, 2 or 1

struct Sweep {
    int lo, hi;  // thresholds lo, lo + 8, ... while <= hi
};
Sweep dm_sweep(int otsu, int maxLevel);

struct DmClockTrack {
    int module = 0;    // rounded mean dark run
    int darkRuns = 0;
    int row = -1;
    int x0 = 0, x1 = 0;
    // The scan line's rise from x0 to x1 in pixels (0: the row itself): a
    // symbol seen in perspective has clock tracks that are not parallel to
    // the L's arms the slice was cut along.
    int shear = 0;
    bool found() const { return row >= 0; }
    // The scan line's row at column x.
    int rowAt(int x) const;
};
// The steepest scan line tried, as a fraction of the band's length: a side
// seen 6 % shorter than the side facing it tilts the two sides between them
// by 3 % each way, plus the locator's error on the L's angle.  Chosen on
// the tuned part of the independent suite (symbols read on its random and
// perspective pages, of 145): 0.03 113, 0.04 115, 0.05 116, 0.07 114,
// 0.10 113.
constexpr double kMaxTrackSlant = 0.05;
// A clock row's mean dark run against the module size the locator's margin
// tells (0: not known): within these ratios.
constexpr float kModuleRatioLow = 0.5f, kModuleRatioHigh = 2.0f;
// The region work runs on planes of one level a pixel (GreyImage): the
// slice, its enlargement and their bitonal images (0 dark, maxLevel light).

// The plane enlarged `factor` (1, 2, 4 or 8) times as IMGScaleWorkImage
// does it: output (x, y) is the mean of the source pixels from (x / f, y / f)
// to ((x + 1) / f, (y + 1) / f) that lie inside.  false for another factor
// or a plane too large for the image layer.
bool dm_scale_plane(const GreyImage &source, int factor, GreyImage &scaled);
// Otsu's level of the whole plane as IMGHistogram and IMGOtsuThreshold give
// it, capped at kOtsuCap.
int dm_otsu_level(const GreyImage &grey);
// Levels at or above `level` become maxLevel, the others 0.
void dm_binarise(const GreyImage &grey, int level, GreyImage &bitonal);

// Rows y1 down to y0 of a bitonal plane.
// joinShortRuns: runs shorter than half the row's median dark run join
// their neighbours.  maxShear > 0: instead of the rows, the lines rising
// -maxShear, -maxShear + shearStep, ... maxShear pixels from x0 to x1
// through them, the slanted ones only where they pass within `reach` rows
// of the anchor (reach 0: all); pixels they reach outside the plane are
// light.
struct DmAnchor {
    int x = 0, y = 0, reach = 0;
};
DmClockTrack dm_find_clock_row(const GreyImage &bitonal, int x0, int x1, int y0, int y1, int factor,
                               double expectedModule = 0, bool joinShortRuns = false, int maxShear = 0,
                               int shearStep = 1, const DmAnchor &anchor = {});

// Run centres along row y, x0..x1: dark and light lists.  With a module
// size, runs shorter than half of it join their neighbours.
// shear: the line rises that many pixels from x0 to x1 (DmClockTrack::shear).
void dm_track_centres(const GreyImage &bitonal, int y, int x0, int x1, bool startDark, int expectedDark,
                      std::vector<int> &dark, std::vector<int> &light, int module = 0, int shear = 0);

// A projective module grid: the symbol's outer corners (O, the L's corner;
// B along the L's x arm; A along its y arm; C facing O) and its size.
struct DmQuad {
    double x[4], y[4];  // O, B, A, C
};
// The position of (u, v), 0 ... 1 across from the O-A side and up from the
// O-B side, in the quadrilateral.
void dm_quad_point(const DmQuad &q, double u, double v, double &x, double &y);
// A straight line a x + b y = c fitted to points by least squares, those
// further than `keep` from the first fit dropped and the rest fitted again.
struct DmLine {
    double a = 0, b = 0, c = 0;
    bool ok = false;
};
DmLine dm_fit_line(const std::vector<double> &xs, const std::vector<double> &ys, double keep);
bool dm_cross(const DmLine &l, const DmLine &m, double &x, double &y);

// The turned plane: height wide, width high, the resolutions exchanged;
// turned (H - 1 - y, x) = (x, y).
void dm_rotate_quarter(const GreyImage &image, GreyImage &turned);

// What the pipeline uses of the support libraries.
struct Services {
    decltype(&DVKBARCODELOCATE_Find) find = nullptr;
    decltype(&DVKBARCODELOCATE_FreeRgnSet) freeSet = nullptr;
    RsBinding rs;
};

struct CallDebug {
    cTrace *trace = nullptr;
    std::string folder;  // the call folder; empty without debug
    unsigned counter = 0;
};

// Region work: the text of one located region, or false.
bool dm_read_region(const Region &region, int regionIndex, const Services &svc, const CallDebug &dbg,
                    std::string &text, int *remaining, char *textPos, int &stored);

// The pipeline over a region of a checked DIB; the text buffer has been
// cleared over *capacity (at least 2).
int dm_decode_pipeline(const void *dib, const PixelRegion &region, const Services &svc, const CallDebug &dbg,
                       int *capacity, char *text);

}  // namespace dm
