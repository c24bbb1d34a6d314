// The locator's search: edge segments in up to eight gradient directions,
// corners confirmed by clock tracks (L-shaped) or by finder-pattern
// profiles grouped by three (squares), ordered for output.
#pragma once

#include "imagelayer/DvkImageLayer.h"

#include <cstdint>
#include <vector>

namespace dvkloc {

// Lists are bounded: an image full of texture must cost time, not memory
// without end.
constexpr size_t kMaxComponentsPerPlane = 1 << 16;
constexpr size_t kMaxSegmentsPerPlane = 4096;
constexpr size_t kMaxCandidates = 4096;
// Clock-track checks cut a strip each; grouping tries every triple of squares.
constexpr size_t kMaxClockChecks = 16384;
constexpr size_t kMaxSquares = 256;
constexpr size_t kMaxGroups = 1024;
// A block holds print (the page's first look) only when its pixels differ
// by this many 256ths of the levels more than the page's median block:
// security hatching gives most of a page 60-90 levels of contrast, and a
// symbol printed over it 120-220.  On the suite's tuned QR pages 16, 32 and
// 48 read as many; 64 loses 5 of 24 at 200 dpi.
constexpr int kTextureMargin = 32;
// Places tested for the third finder pattern of two that joined no group.
constexpr size_t kMaxInferredFinders = 64;
constexpr int kMaxRegions = 10;
// Shortest edge of a square (finder pattern), in millimetres.  A finder of
// 0.25 mm modules is 1.75 mm across, and the edge found on it after blur
// and thinning shorter still: 1.8 finds none of them.  On the suite's
// tuned QR pages 1.5 reads 26 of 41 at 200 dpi and 31 of 43 at 300 (1.8:
// 25 and 30); 1.3 reads no more and makes more of a page's print squares.
constexpr double kMinSquareEdgeMm = 1.5;
// Shortest edge of an L (a Data Matrix symbol's solid sides), in
// millimetres.  With clock rows of 4 dark runs it takes every size, the
// 10 x 10 square and the 8-row rectangles included: an 8-row rectangle of
// 0.3 mm modules is 2.4 mm high, less after blur and thinning.  On the
// suite's tuned and study Data Matrix pages (random, sweeps, perspective;
// 200 and 300 dpi) 2.5 read 89 of 90 on two sweeps, 2.4 one of them, 2.3
// both and one more random page; 2.2 and 2.1 read no more.  Keep it above
// 2 mm: shorter edges are mostly print.
constexpr double kMinLEdgeMm = 2.3;
static_assert(kMinLEdgeMm > 2.0 && kMinLEdgeMm <= 2.5, "the 8-row rectangles of 0.3 mm modules");
// Degrees by which the planes overlap at their 30 and 60 degree boundaries.
// Chosen on the suite's clean sweeps (0.3-0.45 mm modules, every 3 degrees,
// tuned part): 0 misses the QR Code and Data Matrix symbols turned 30 or 60
// degrees (Data Matrix at 200 and 300 dpi: 87 and 89 of 90 read with 0, 88
// and 89 with 5, as many with 8); keep it at most 10, beyond which every edge
// lands in two planes.
constexpr double kPlaneOverlapDeg = 5.0;

struct Point {
    int32_t x = 0, y = 0;
};

// Corner sets: O, A, B, C.
struct Quad {
    Point p[4];
};

struct SearchParams {
    int barcodeType = 0;       // 0 L-shaped, 1 squares
    int planes = 8;            // 8 Find, 4 FindHV
    float power = -1.0f;       // below 0: no power compression
    int minEdgeWidth = 0, minEdgeHeight = 0;  // pixels
    int maxEdgeWidth = 0, maxEdgeHeight = 0;
    double cornerGap = 0;      // pixels
    double clockOffset = 0;    // pixels (L-shaped)
    double bridgeToleranceDeg = 15;
    int clockMinDark = 4, clockMinLight = 3;
};

// The fixed parameters of a barcodeType at the grey image's resolution.
SearchParams paramsFor(int barcodeType, int planes, float power, const GreyImage &grey);

struct Candidate {
    Quad rect, eRect;
    Point centre;
    int64_t key = 0;
};

// Candidates in output order (decreasing key).  Throws std::bad_alloc.
std::vector<Candidate> search(const GreyImage &grey, const SearchParams &params);

// The quadrilateral O, A, B cut out of grey: width round(|OB|), height
// round(|OA|), bilinear in sixteenths; false when it is empty or too large.
bool cutSlice(const GreyImage &grey, Point o, Point a, Point b, GreyImage &slice);

// rect grown by m on every side.
Quad grow(const Quad &rect, double m);
// The corners of rect in the frame of the slice cut from eRect.
Quad inSliceFrame(const Quad &rect, const Quad &eRect);

}  // namespace dvkloc
