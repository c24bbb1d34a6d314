// Edge search, line fitting and corners of the RT deskew.
//
// The scanner track is dark; the paper is bright. Each side of the document
// is sampled in bands, the points of a side are chained into straight lines,
// parallel lines keep only the outermost one, and the combination of sides
// closest to a rectangle gives the corners.
#include "RtEdges.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::rt {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr double kPointAngle = 0.062684;        // about 3.6 degrees
constexpr double kParallelAngle = 0.0174531;    // one degree
constexpr double kWidestSkew = 0.3490659;     // 20 degrees: the widest any caller accepts
constexpr int kMinLinePoints = 3;
constexpr int kBaseMaxPoints = 25;
constexpr int kSideMaxPoints = 40;
constexpr int kRelaxFloor = 30;                 // grey threshold never relaxed below
// The weight sum of one kernel, 3 * (8 + 5), so an evenly grey area of value v gives a response of
// 1.5 * v.
constexpr int kConvDivisor = 39;

// Kernel weights by side, rows y + 1, y, y - 1 and columns x - 1, x, x + 1.
constexpr int kKernels[4][3][3] = {
    {{0, 0, 0}, {8, 8, 8}, {5, 5, 5}},  // base
    {{5, 5, 5}, {8, 8, 8}, {0, 0, 0}},  // top
    {{5, 8, 0}, {5, 8, 0}, {5, 8, 0}},  // left
    {{0, 8, 5}, {0, 8, 5}, {0, 8, 5}},  // right
};

struct EdgePoint {
    int x = 0;
    int y = 0;
    int grey = 0;
    int conv = 0;
    int brightest = 0;
};

// A least-squares line: x and y are the centroid, angle comes from the sums. count and n drift
// apart on merging, because a merged line adds its full count but only its centroid to the sums:
// 10 points plus a line of 5 give count 15 and n 11.
struct EdgeLine {
    int x = 0;
    int y = 0;
    float angle = 0;
    int count = 0;       // points the line stands for
    int64_t n = 0;       // points in the sums
    int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    int last = 0;        // index of the last point added
};

// Distances are in pixels, angles in radians. FindDocumentEdges recomputes the distances from the
// resolution; 7874 px/m gives the defaults shown here.
struct Tolerances {
    int pointDistance = 8;
    double mergeAngle = kParallelAngle;
    int mergeDistance = 8;
    int outerDistance = 20;
};

// A vertical band walks in y along single columns, a horizontal one walks in x along single rows.
// walkStep applies to vertical bands; horizontal ones move pixel by pixel.
struct Band {
    bool vertical = true;
    bool reverse = false;   // top walks down, right walks left
    int walkFrom = 0;
    int walkTo = 0;         // exclusive limit of the walk
    int walkStep = 1;
};

// Keeps a reference to the search input, which must therefore outlive the scanner.
class Scanner {
public:
    Scanner(const SearchInput &in, Side side) : in_(in), side_(side) {}

    // First hit of one band from position p to p + step; brightest value seen
    // is returned whether or not a point was found.
    bool ScanBand(const Band &b, int p, int end, int grey, int conv, EdgePoint &pt, int &brightest) const {
        brightest = 0;
        // Alternate lines of the band are sampled. For a pair's side bands the start is even, so
        // the step of 2 stays on even rows.
        for (int q = p; q < end; q += 2) {
            if (b.vertical) {
                if (q < 1 || q > in_.stride - 2) continue;
                if (!b.reverse) {
                    for (int y = b.walkFrom; y < b.walkTo; y += b.walkStep)
                        if (Test(q, y, grey, conv, pt, brightest)) return true;
                } else {
                    for (int y = b.walkFrom; y > b.walkTo; y -= b.walkStep)
                        if (Test(q, y, grey, conv, pt, brightest)) return true;
                }
            } else {
                if (q < 1 || q > in_.height - 2) continue;
                if (!b.reverse) {
                    for (int x = b.walkFrom; x < b.walkTo; ++x)
                        if (Test(x, q, grey, conv, pt, brightest)) return true;
                } else {
                    for (int x = b.walkFrom; x > b.walkTo; --x)
                        if (Test(x, q, grey, conv, pt, brightest)) return true;
                }
            }
        }
        return false;
    }

private:
    bool Test(int x, int y, int grey, int conv, EdgePoint &pt, int &brightest) const {
        // The kernel reads the full 3 x 3 neighbourhood, so the outermost rows and columns can
        // never be tested.
        if (x < 1 || y < 1 || x > in_.stride - 2 || y > in_.height - 2) return false;
        const int v = in_.src[static_cast<size_t>(y) * in_.stride + x];
        // Raised before the threshold test, so that pixels too dim to count still tell
        // FindEdgePointRelaxed whether a retry is worthwhile.
        if (v > brightest) brightest = v;
        // The plain grey test comes first and spares most dark track pixels the convolution.
        if (v <= grey) return false;
        const int c = EdgeConvolution(in_.src, in_.stride, side_, x, y);
        if (c <= conv) return false;
        pt.x = x;
        pt.y = y;
        pt.grey = v;
        pt.conv = c;
        return true;
    }

    const SearchInput &in_;
    Side side_;
};

// One band with the relaxed retry: a band that saw bright enough pixels but no
// edge is rescanned with both thresholds lowered by a tenth each time.
bool FindEdgePointRelaxed(const Scanner &sc, const Band &b, int p, int end, int grey, int conv, EdgePoint &pt) {
    int brightest = 0;
    if (sc.ScanBand(b, p, end, grey, conv, pt, brightest)) {
        pt.brightest = brightest;
        return true;
    }
    // A band darker than the grey threshold is given up at once. Otherwise thresholds of 50 and 70
    // go through 45/63, 41/57, 37/52, 34/47 and 31/43; the next grey value, 28, is under the floor
    // and ends the loop. The lowered values are local, so the next band starts from the full
    // thresholds again.
    while (brightest >= grey) {
        grey -= grey / 10;
        conv -= conv / 10;
        if (grey < kRelaxFloor) break;
        if (sc.ScanBand(b, p, end, grey, conv, pt, brightest)) {
            pt.brightest = brightest;
            return true;
        }
    }
    return false;
}

struct SideScan {
    Band band;
    int start = 0;
    int step = 1;
    int lower = 0;
    int upper = 0;
    int maxPoints = 25;
    bool pairRows = false;  // interleaved pair: horizontal bands on main rows
};

// Bands zig-zag outward from the start; after the first empty band only the
// other side goes on, and a second empty band ends the side.
std::vector<EdgePoint> ScanDocumentSide(const SearchInput &in, Side side, const SideScan &s) {
    std::vector<EdgePoint> pts;
    // A narrow source gives a step of 0 for base and top, which would scan the same place over and
    // over; no points means the search fails.
    if (s.step <= 0) return pts;
    Scanner sc(in, side);
    int grey = in.greyThreshold, conv = in.convThreshold;
    BandWalk walk(s.start, s.step);
    for (int guard = 0; guard < 100000; ++guard) {
        const int p = walk.Position();
        // Both limits are tested against the far end of the band. The first band outside them ends
        // the whole side, not just the direction it lies in.
        if (!(p + s.step > s.lower && p + s.step < s.upper)) break;
        int from = p, end = p + s.step;
        // Makes the first row even: 100 stays and the end moves out by one, 101 becomes 102.
        if (s.pairRows) {
            if (from % 2 == 0) end += 1;
            else from += 1;
        }
        EdgePoint pt;
        const bool found = FindEdgePointRelaxed(sc, s.band, from, end, grey, conv, pt);
        // Empty bands add no point, but the walk still has to hear of them, since they decide
        // where it goes next.
        if (found) {
            pts.push_back(pt);
            if (static_cast<int>(pts.size()) >= s.maxPoints) break;
        }
        if (!walk.Next(found)) break;
    }
    return pts;
}

// The result lies within a quarter turn either way, so swapping the two points does not change it.
double Direction(double dx, double dy) {
    if (dx == 0) return dy > 0 ? kHalfPi : (dy < 0 ? -kHalfPi : 0.0);
    return std::atan(dy / dx);
}

// Needs n of at least 1. For (0,0), (10,1), (20,2) the numerator is 3 * 50 - 30 * 3 = 60 and the
// denominator 3 * 500 - 30 * 30 = 600: slope 0.1 through (10,1). A zero denominator means that the
// points share one x, so the line is vertical.
void Refit(EdgeLine &l) {
    l.x = static_cast<int>(l.sx / l.n);
    l.y = static_cast<int>(l.sy / l.n);
    const double num = static_cast<double>(l.n) * l.sxy - static_cast<double>(l.sx) * l.sy;
    const double den = static_cast<double>(l.n) * l.sxx - static_cast<double>(l.sx) * l.sx;
    if (den == 0) l.angle = num >= 0 ? kHalfPi : -kHalfPi;
    else l.angle = static_cast<float>(std::atan(num / den));
}

void AddPoint(EdgeLine &l, int x, int y) {
    l.n += 1;
    l.sx += x;
    l.sy += y;
    l.sxx += static_cast<int64_t>(x) * x;
    l.sxy += static_cast<int64_t>(x) * y;
}

// Projects the offset from the centroid onto the line's unit normal (-sin a, cos a).
double PerpDistance(const EdgeLine &l, int x, int y) {
    const double a = l.angle;
    return std::fabs((x - l.x) * -std::sin(a) + (y - l.y) * std::cos(a));
}

// Returns the index of the line that the point continues, or -1 when it has to start a new one.
// Points must come sorted along the side, as both the recency test and the direction test rely on
// neighbours.
int FindLineForPoint(const std::vector<EdgeLine> &lines, int index, int x, int y, const Tolerances &tol) {
    int best = -1;
    double bestDiff = 0, bestDist = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const EdgeLine &l = lines[i];
        // A line stays open while one of the two preceding points went to it, so a single stray
        // point does not break the chain.
        if (l.last < index - 2) continue;
        const double dx = x - l.x, dy = y - l.y;
        const double dir = (dx == 0 && dy == 0) ? l.angle : Direction(dx, dy);
        const double diff = std::fabs(dir - l.angle);
        // A one-point line has no direction yet: its second point may lie at
        // any skew the deskew accepts, not only within the chaining tolerance.
        if (diff > (l.count == 1 ? kWidestSkew : kPointAngle)) continue;
        const double dist = std::sqrt(dx * dx + dy * dy) * std::fabs(std::sin(diff));
        if (l.count >= 2 && dist > tol.pointDistance) continue;
        // A later line replaces the best one only if it is no worse in both angle and distance;
        // being better in just one is not enough.
        if (best < 0 || (diff <= bestDiff && dist <= bestDist)) {
            best = static_cast<int>(i);
            bestDiff = diff;
            bestDist = dist;
        }
    }
    return best;
}

// Chains the points into lines, drops the short ones, then merges lines that nearly coincide. For
// left and right the work is done in a frame turned by a quarter, because a fit of y over x cannot
// handle near-vertical sides.
std::vector<EdgeLine> BuildEdgeLines(const std::vector<EdgePoint> &pts, bool transpose, int workWidth, const Tolerances &tol) {
    std::vector<EdgeLine> lines;
    for (size_t i = 0; i < pts.size(); ++i) {
        int x = pts[i].x, y = pts[i].y;
        // With a workWidth of 1000, an upright side at x = 100 turns into the level line y = 900
        // with angle 0.
        if (transpose) {
            const int tx = y, ty = workWidth - x;
            x = tx;
            y = ty;
        }
        const int idx = static_cast<int>(i);
        int li = i == 0 ? -1 : FindLineForPoint(lines, idx, x, y, tol);
        if (li < 0) {
            EdgeLine l;
            AddPoint(l, x, y);
            l.x = x;
            l.y = y;
            l.angle = 0;
            l.count = 1;
            l.last = idx;
            lines.push_back(l);
        } else {
            EdgeLine &l = lines[li];
            AddPoint(l, x, y);
            Refit(l);
            l.count += 1;
            l.last = idx;
        }
    }
    // Short chains go before the merge, so stray points cannot shift the centroid or angle of a
    // real side.
    std::erase_if(lines, [](const EdgeLine &l) { return l.count < kMinLinePoints; });

    std::vector<EdgeLine> result;
    for (const EdgeLine &l : lines) {
        int best = -1;
        double bestDiff = 0, bestDist = 0;
        for (size_t r = 0; r < result.size(); ++r) {
            const double diff = std::fabs(static_cast<double>(l.angle) - result[r].angle);
            if (diff > tol.mergeAngle) continue;
            const double dist = PerpDistance(result[r], l.x, l.y);
            if (dist > tol.mergeDistance) continue;
            if (best < 0 || (diff <= bestDiff && dist <= bestDist)) {
                best = static_cast<int>(r);
                bestDiff = diff;
                bestDist = dist;
            }
        }
        if (best < 0) {
            result.push_back(l);
        } else {
            EdgeLine &r = result[best];
            // The merged line enters the fit as a single point, its centroid, whatever its length.
            AddPoint(r, l.x, l.y);
            Refit(r);
            r.count += l.count;
        }
    }
    // Turns the lines back: y = 900 becomes x = 100 again, with the angle a quarter turn on. The
    // sums stay in the turned frame, so these lines must not be refitted afterwards.
    if (transpose) {
        for (EdgeLine &l : result) {
            const int ox = workWidth - l.y, oy = l.x;
            l.x = ox;
            l.y = oy;
            l.angle += kHalfPi;
        }
    }
    return result;
}

// Compares each line with the kept one closest in angle and drops the inner of two parallels,
// which may come from print or a fold inside the page. Lines of clearly different direction are
// all kept for ChooseSides.
std::vector<EdgeLine> KeepOuterLines(const std::vector<EdgeLine> &lines, Side side, const Tolerances &tol) {
    std::vector<EdgeLine> kept;
    for (const EdgeLine &l : lines) {
        int best = -1;
        double bestDiff = 0;
        for (size_t k = 0; k < kept.size(); ++k) {
            const double diff = std::fabs(static_cast<double>(l.angle) - kept[k].angle);
            if (diff > kParallelAngle) continue;
            if (best < 0 || diff < bestDiff) {
                best = static_cast<int>(k);
                bestDiff = diff;
            }
        }
        if (best < 0) {
            kept.push_back(l);
            continue;
        }
        const EdgeLine &k = kept[best];
        // d is the signed distance along the normal, a quarter turn on from the line. For a level
        // base the normal points up, for an upright side it points left, which is why base and
        // right count negative d as outward.
        const double n = static_cast<double>(k.angle) + kHalfPi;
        const double d = (l.x - k.x) * std::cos(n) + (l.y - k.y) * std::sin(n);
        // Two parallels this close may both be the true edge, so both stay. With a tolerance of 20
        // and a kept base at y = 50, a line at 60 is added, one at 20 replaces it and one at 120
        // is dropped.
        if (std::fabs(d) < tol.outerDistance) {
            kept.push_back(l);
            continue;
        }
        const bool outward = (side == Side::Base || side == Side::Right) ? d < 0 : d > 0;
        if (outward) kept[best] = l;
    }
    return kept;
}

// Fails for parallel lines and for corners too far away to be real.
bool IntersectEdgeLines(const EdgeLine &a, const EdgeLine &b, Corner &c) {
    if (a.angle == b.angle) return false;
    if (a.angle != 0 && b.angle != 0) {
        const double m1 = std::tan(static_cast<double>(a.angle));
        const double m2 = std::tan(static_cast<double>(b.angle));
        if (m1 == m2) return false;
        const double c1 = a.y - m1 * a.x;
        const double x = std::trunc((b.y - m2 * b.x - c1) / (m1 - m2) + 0.5);
        const double y = std::trunc(m1 * x + c1 + 0.5);
        // Checked before the cast, as converting an infinite or oversized double to int32_t is
        // undefined.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return false;
        c.x = static_cast<int32_t>(x);
        c.y = static_cast<int32_t>(y);
        return true;
    }
    const EdgeLine &flat = a.angle == 0 ? a : b;
    const EdgeLine &other = a.angle == 0 ? b : a;
    c.y = flat.y;
    // The exact comparison works because BuildEdgeLines adds kHalfPi to an angle of 0 for an
    // upright side; its x is then used directly, without a tangent.
    if (other.angle == kHalfPi) {
        c.x = other.x;
    } else {
        const double m = std::tan(static_cast<double>(other.angle));
        const double x = std::trunc((c.y - (other.y - m * other.x)) / m + 0.5);
        if (!std::isfinite(x) || std::fabs(x) > 1e9) return false;
        c.x = static_cast<int32_t>(x);
    }
    return true;
}

double Dev(double v) { return std::fabs(static_cast<double>(kHalfPi) - v); }

struct SideLines {
    std::vector<EdgeLine> base, left, right, top;
};

// Tries every combination of candidates and keeps the one whose corners deviate least from right
// angles, summed in radians. With base 0, left 90 and right 88 degrees the error is 2 degrees,
// about 0.035. If the winner's lines do not intersect, no runner-up is tried.
bool ChooseSides(const SideLines &s, bool four, SearchResult &out, EdgeLine &bB, EdgeLine &bL, EdgeLine &bR, EdgeLine &bT) {
    double bestErr = 6.2831855;
    bool found = false;
    // One blank line stands in for the top in the three-side modes; an empty list would keep the
    // inner loops from running at all.
    const std::vector<EdgeLine> noTop(1);
    const std::vector<EdgeLine> &tops = four ? s.top : noTop;
    for (const EdgeLine &B : s.base)
        for (const EdgeLine &T : tops)
            for (const EdgeLine &L : s.left)
                for (const EdgeLine &R : s.right) {
                    double err = Dev(kPi - (R.angle - B.angle)) + Dev(L.angle - B.angle);
                    if (four) err += Dev(R.angle - T.angle) + Dev(kPi - (L.angle - T.angle));
                    if (err < bestErr) {
                        bestErr = err;
                        bB = B; bL = L; bR = R; bT = T;
                        found = true;
                    }
                }
    if (!found) return false;
    out.error = static_cast<float>(bestErr);
    if (!IntersectEdgeLines(bB, bL, out.p[0]) || !IntersectEdgeLines(bB, bR, out.p[1])) return false;
    if (four) {
        if (!IntersectEdgeLines(bT, bR, out.p[2]) || !IntersectEdgeLines(bT, bL, out.p[3])) return false;
    } else {
        out.p[2] = Corner{};
        out.p[3] = Corner{};
    }
    return true;
}

// Takes an angle measured on square pixels back to the source's own pixels by undoing the stretch
// of each axis. With xs = 1 and ys = 2, 45 degrees becomes atan(0.5), about 26.6 degrees.
float Unscale(float angle, double xs, double ys) {
    const double f = std::cos(static_cast<double>(angle)) / xs;
    const double g = std::sin(static_cast<double>(angle)) / ys;
    if (f == 0) return g < 0 ? -kHalfPi : kHalfPi;
    double a = std::atan(g / f);
    // atan folds directions beyond a quarter turn to negative values; adding the half turn keeps a
    // side leaning left between 90 and 180 degrees.
    if (f < 0 && g >= 0) a += kPi;
    return static_cast<float>(a);
}

}  // namespace

int SearchModeForType(int type, bool pair) {
    switch (type) {
    case 0: case 1: case 2: case 4: case 6:
        return pair ? kModeFourSidesPair : kModeFourSides;
    case 3: case 5: case 7:
        return pair ? kModeThreeSidesPair : kModeThreeSides;
    default:
        return type;
    }
}

// Weighs the pixel's own line with 8 and the line just passed on the way in with 5. The caller
// must keep x and y one pixel off the border. A base row of 100s after a row of 20s sums to 8 *
// 300 + 5 * 60 = 2700 and gives 103.
int EdgeConvolution(const uint8_t *src, int stride, Side side, int x, int y) {
    const auto &k = kKernels[static_cast<int>(side)];
    int sum = 0;
    for (int r = 0; r < 3; ++r) {
        const uint8_t *row = src + static_cast<size_t>(y + 1 - r) * stride;
        for (int c = 0; c < 3; ++c) sum += k[r][c] * row[x - 1 + c];
    }
    // Evenly bright paper at 255 would reach 382, so the response saturates at 255.
    const double v = std::trunc(1.5 * sum / kConvDivisor);
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

int CheckAngle(float angle, int flag, double limitDegrees) {
    const float product = angle * 360.0f;
    // The divisor is twice the half turn that FindDocumentEdges adds for rotation 1, so a level
    // base comes out at 180 degrees there and deviates by about 0.
    const double d = std::fabs(static_cast<double>(product) / 6.2831258);
    // Measured against the half turn, the deviation counts in both directions.
    return (flag ? std::fabs(180.0 - d) : d) <= limitDegrees ? 1 : 0;
}

// For each side, edge points are scanned, brought to square pixels, sorted along the side, chained
// into lines and thinned to the outer ones. ChooseSides picks one line per side and intersects
// them, and the result is scaled back before the rotation rule reads it. On false, out may be
// partly filled.
bool FindDocumentEdges(const SearchInput &in, SearchResult &out) {
    out = SearchResult{};
    const int S = in.stride, H = in.height;
    if (!in.src || S < 16 || H < 16) return false;
    const int mode = in.mode;
    const bool four = mode == kModeFourSides || mode == kModeFourSidesPair;
    const bool pair = mode == kModeFourSidesPair || mode == kModeThreeSidesPair;
    const bool lowRes = in.yResolution == 2362;

    // 1. set-up
    const int t = lowRes ? 30 : 50;
    const int U = mode == kModeThreeSides ? H : H - t;
    // Spreads the 25 base points over the width less 100 columns at either end: 1000 columns give
    // a step of 32. Below 225 columns the step is 0 and the search fails.
    const int baseStep = (S - 200) / 25;
    int sideStep = 13;
    if (mode == kModeFourSides) sideStep = 20;
    else if (mode == kModeThreeSides) sideStep = 13;
    else if (mode == kModeFourSidesPair || mode == kModeThreeSidesPair) sideStep = 40;
    // Makes sure that low sources still yield enough bands: 250 rows at a step of 20 would allow
    // 12, so the step drops to 10.
    if (H / sideStep < 15) sideStep = lowRes ? 7 : 10;
    // Without a top edge to look for, the base may be sought further up. Otherwise it stops at the
    // middle, where the top's downward walk ends too.
    const int baseLimit = (mode == kModeThreeSides || mode == kModeThreeSidesPair)
                              ? static_cast<int>((H - 4) * 0.7) : (H - 4) / 2;

    // 2. unequal resolutions work on square pixels of the larger one
    const int xres = in.xResolution > 0 ? in.xResolution : 7874;
    const int yres = in.yResolution > 0 ? in.yResolution : 7874;
    // The coarser axis is stretched to the finer one, so both factors are at least 1. Angles and
    // distances would be distorted on unequal pixels.
    const int R = std::max(xres, yres);
    const double xs = static_cast<double>(R) / xres, ys = static_cast<double>(R) / yres;
    const bool scaled = xres != yres;
    const int W = scaled ? static_cast<int>(std::lround(S * xs)) : S;

    // 3. tolerances
    Tolerances tol;
    // R / 1000 is pixels per millimetre, so points may lie 1 mm off their line and parallels count
    // as separate from 2.5 mm. 7874 px/m gives 8 and 20 pixels.
    tol.pointDistance = static_cast<int>(R / 1000.0 + 0.5);
    tol.mergeDistance = tol.pointDistance;
    if (lowRes) {
        tol.mergeAngle = 0.0261797;
        tol.mergeDistance = static_cast<int>(R / 1000.0 * 2.5 + 0.5);
    }
    tol.outerDistance = static_cast<int>(R / 1000.0 * 2.5 + 0.5);

    auto fixPoints = [&](std::vector<EdgePoint> &pts) {
        for (EdgePoint &p : pts) {
            // Turns a row of the interleaved buffer into a row of one image, so the corners of a
            // pair are given in single-image rows. This has to precede the scaling.
            if (pair) p.y /= 2;
            if (scaled) {
                p.x = static_cast<int>(std::lround(p.x * xs));
                p.y = static_cast<int>(std::lround(p.y * ys));
            }
        }
    };

    SideLines lines;
    // 4. base
    {
        SideScan s;
        s.band = Band{true, false, 3, baseLimit, mode == kModeFourSidesPair ? 2 : 1};
        s.start = S / 2;
        s.step = baseStep;
        s.lower = 100;
        s.upper = S - 100;
        s.maxPoints = kBaseMaxPoints;
        auto pts = ScanDocumentSide(in, Side::Base, s);
        if (pts.size() < kMinLinePoints) return false;
        fixPoints(pts);
        // The scan zig-zags out from the middle, while the line chaining needs neighbouring points
        // next to each other.
        std::stable_sort(pts.begin(), pts.end(), [](auto &a, auto &b) { return a.x < b.x; });
        lines.base = KeepOuterLines(BuildEdgeLines(pts, false, W, tol), Side::Base, tol);
    }
    // 5. left and right
    for (Side side : {Side::Left, Side::Right}) {
        SideScan s;
        // Left and right each search about the outer third of the width: with 1000 columns, 3 to
        // 331 and 996 down to 669.
        if (side == Side::Left) s.band = Band{false, false, 3, (S - 4) / 3, 1};
        else s.band = Band{false, true, S - 4, S - (S - 4) / 3, 1};
        s.start = (U + t) / 2;
        s.step = sideStep;
        s.lower = t;
        s.upper = U;
        s.maxPoints = kSideMaxPoints;
        s.pairRows = pair;
        auto pts = ScanDocumentSide(in, side, s);
        if (pts.size() < kMinLinePoints) return false;
        fixPoints(pts);
        std::stable_sort(pts.begin(), pts.end(), [](auto &a, auto &b) { return a.y < b.y; });
        auto l = KeepOuterLines(BuildEdgeLines(pts, true, W, tol), side, tol);
        (side == Side::Left ? lines.left : lines.right) = std::move(l);
    }
    // 6. top
    if (four) {
        SideScan s;
        s.band = Band{true, true, H - 4, (H - 4) / 2, mode == kModeFourSidesPair ? 2 : 1};
        s.start = S / 2;
        s.step = baseStep;
        s.lower = 100;
        s.upper = S - 100;
        s.maxPoints = kBaseMaxPoints;
        auto pts = ScanDocumentSide(in, Side::Top, s);
        if (pts.size() < kMinLinePoints) return false;
        fixPoints(pts);
        std::stable_sort(pts.begin(), pts.end(), [](auto &a, auto &b) { return a.x < b.x; });
        lines.top = KeepOuterLines(BuildEdgeLines(pts, false, W, tol), Side::Top, tol);
        if (lines.top.empty()) return false;
    }
    if (lines.base.empty() || lines.left.empty() || lines.right.empty()) return false;

    EdgeLine B, L, Rt, T;
    if (!ChooseSides(lines, four, out, B, L, Rt, T)) return false;

    // Corners and angles go back to source pixels here, because the rotation rule and the callers
    // work in that scale.
    if (scaled) {
        for (Corner &c : out.p) {
            c.x = static_cast<int32_t>(std::lround(c.x / xs));
            c.y = static_cast<int32_t>(std::lround(c.y / ys));
        }
        B.angle = Unscale(B.angle, xs, ys);
        L.angle = Unscale(L.angle, xs, ys);
        Rt.angle = Unscale(Rt.angle, xs, ys);
        T.angle = Unscale(T.angle, xs, ys);
    }

    // 7. rotation rule
    if (four) out.rotation = (out.p[2].y - out.p[1].y < out.p[3].y - out.p[0].y) ? 0 : 1;
    else out.rotation = out.p[0].y < out.p[1].y ? 0 : 1;
    if (out.rotation == 0) {
        out.baseAngle = B.angle;
        out.heightAngle = Rt.angle;
    } else {
        // Rotation 1 looks along the base from right to left, hence the added half turn and the
        // left side as height direction.
        out.baseAngle = B.angle + 3.1415629f;
        out.heightAngle = L.angle;
    }
    if (out.heightAngle < 0) out.heightAngle += 3.1415926f;
    return true;
}

// With start 500 and step 32, and points found throughout, the positions run 500, 468, 532, 436,
// 564.
int BandWalk::Position() const { return sign_ == 0 ? start_ : start_ + sign_ * k_ * step_; }

// Must be called once per band, after Position() has been used, since it moves the walk on.
bool BandWalk::Next(bool found) {
    if (!found) {
        if (++empties_ >= 2) return false;
        // The side opposite the empty band goes on; if the start itself is empty, that is the
        // upper side. With start 500 and step 32, an empty 468 leads to 532 and then 564, while an
        // empty 532 leads to 436 and then 404.
        onlySide_ = sign_ <= 0 ? +1 : -1;
    }
    if (onlySide_ != 0) {
        if (sign_ == 0) {
            sign_ = onlySide_;
            k_ = 1;
        } else if (sign_ == onlySide_) {
            ++k_;
        } else {
            // The lower side at this distance came before the upper one and
            // is scanned already: it goes on one step further.
            if (onlySide_ < 0) ++k_;
            sign_ = onlySide_;
        }
    } else if (sign_ == 0) {
        sign_ = -1;
        k_ = 1;
    } else if (sign_ == -1) {
        sign_ = +1;
    } else {
        sign_ = -1;
        ++k_;
    }
    return true;
}

}  // namespace qx::rt
