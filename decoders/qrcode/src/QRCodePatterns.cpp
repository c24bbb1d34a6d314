// Finder patterns and version, alignment patterns, and the geometry they
// share (module frame, lines, sampling grid).
#include "QRCodeReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QRCode {

using namespace ExceptionHandler;

// ---- geometry ---------------------------------------------------------------------------

Point ModuleFrame::pointAt(float dx, float dy) const
{
    // With cosine 1 and sine 0, a positive dx moves right and a positive dy lowers y, since rows
    // here count upwards. From origin (100, 200) at pitch 4, the offset (3, 3) gives (112, 188). A
    // zero offset skips its product, so it contributes exactly 0 whatever the pitch holds.
    const float a = dx == 0 ? 0.0f : dx * pitch, b = dy == 0 ? 0.0f : dy * pitch;
    return Point(origin.x + roundHalf(sine * b + cosine * a), origin.y + roundHalf(sine * a - cosine * b));
}

std::string Line::text() const
{
    return "( " + toString(x1) + ", " + toString(y1) + " )-( " + toString(x2) + ", " + toString(y2) + ") ";
}

SamplingGrid::SamplingGrid(int r) : r_(r)
{
    // Tested before the resize, because a negative r cast to size_t would ask for an enormous
    // vector.
    if (r <= 0)
        throw std::out_of_range("QRCodeVector::ctor bad parameter. Sizes must be > 0");
    areas_.resize(size_t(r) * size_t(r));
}

SamplingGrid::AreaGrid &SamplingGrid::area(int ax, int ay)
{
    // Both indices are tested separately, since a bad pair such as (0, r_) would still land on a
    // valid element of the flat vector. Areas are stored column by column: with r_ = 3, area(1, 2)
    // is element 5.
    if (ax < 0 || ay < 0 || ax >= r_ || ay >= r_)
        throw std::out_of_range("QRCodeVector::operator() bad param");
    return areas_[size_t(ax) * size_t(r_) + size_t(ay)];
}

const SamplingGrid::AreaGrid &SamplingGrid::area(int ax, int ay) const
{
    // The cast lets both overloads share one bounds check; the other overload changes nothing, and
    // the reference goes back out as const.
    return const_cast<SamplingGrid *>(this)->area(ax, ay);
}

int SamplingGrid::getTotalWidth() const
{
    // Neighbouring areas meet at a common line, so each area after the first adds one line less:
    // areas of 10 and 8 lines give 10 + 7 = 17. Only the areas with ay = 0 are consulted, so the
    // others in a column are taken to have as many xLines.
    int total = 0;
    for (int ax = 0; ax < r_; ++ax)
        total += int(area(ax, 0).xLines.size()) - (ax > 0 ? 1 : 0);
    return total;
}

int SamplingGrid::getTotalHeight() const
{
    int total = 0;
    for (int ay = 0; ay < r_; ++ay)
        total += int(area(0, ay).yLines.size()) - (ay > 0 ? 1 : 0);
    return total;
}

int SamplingGrid::getX(int ax, int i) const
{
    // Turns a line index local to area ax into one for the whole grid, counting shared lines once
    // as getTotalWidth does. If area 0 has 10 lines, getX(1, 0) and getX(0, 9) are both 9. Neither
    // index is range-checked against i.
    for (int k = 0; k < ax; ++k)
        i += int(area(k, 0).xLines.size()) - 1;
    return i;
}

int SamplingGrid::getY(int ay, int j) const
{
    for (int k = 0; k < ay; ++k)
        j += int(area(0, k).yLines.size()) - 1;
    return j;
}

void SamplingGrid::adjust(const Point &step)
{
    // Moves the lines in place, so repeated calls add up. A line shared by two areas is stored in
    // both, and each copy has to move for the areas to keep meeting.
    for (AreaGrid &a : areas_) {
        for (Line &l : a.xLines) {
            l.x1 += step.x, l.x2 += step.x;
            l.y1 += step.y, l.y2 += step.y;
        }
        for (Line &l : a.yLines) {
            l.x1 += step.x, l.x2 += step.x;
            l.y1 += step.y, l.y2 += step.y;
        }
    }
}

std::string SamplingGrid::dump() const
{
    std::string s = "m_sqrtNumArea " + toString(r_ * r_) + "\nWidth " + toString(r_) + " Height " + toString(r_) +
                    "\n\nTotalWidth " + toString(getTotalWidth()) + " TotalHeight " + toString(getTotalHeight()) +
                    "\n\n";
    for (int ay = 0; ay < r_; ++ay)
        for (int ax = 0; ax < r_; ++ax) {
            s += " ax " + toString(ax) + "\tay " + toString(ay) + "\nSamplingGrid::AreaGrid\n";
            const AreaGrid &a = area(ax, ay);
            s += "m_xLine " + toString(int(a.xLines.size())) + "\n";
            for (size_t i = 0; i < a.xLines.size(); ++i)
                s += "\t[ " + toString(int(i)) + " ] " + a.xLines[i].text() + "\n";
            s += "\nm_yLine " + toString(int(a.yLines.size())) + "\n";
            for (size_t i = 0; i < a.yLines.size(); ++i)
                s += "\t[ " + toString(int(i)) + " ] " + a.yLines[i].text() + "\n";
            s += "\n\n";
        }
    return s + "\n";
}

// ---- finder patterns ------------------------------------------------------------------------

namespace {

// One row whose first five runs match a finder pattern. first and last are the outer columns in
// scan order, so first is the larger when scanning leftwards; n is the length of the five runs in
// pixels and u is n / 7, the module size.
struct WindowCandidate {
    int first, last, row, n;
    float u;
};

// The first pixel of a row from x on, stepping dx (+1 or -1) as far as
// last, that is dark (0) when `dark` and light otherwise, or last + dx:
// eight pixels at a time, a module being several.
int runEnd(const uint8_t *row, int x, int last, int dx, bool dark)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // The high bit of each byte that ends the run, and of no other.
    auto ends = [&](uint64_t v) {
        // Adding 0x7F to the low seven bits sets the high bit unless they are all zero, and cannot
        // carry into the next byte, as the sum is at most 0xFE. Or-ing v covers bytes of 0x80 and
        // above. A byte 0x00 thus yields 0x80, while 0x01 yields 0x00.
        const uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
        return dark ? zero : ~zero & ~kLow7;
    };
    if (dx > 0) {
        // The bound keeps the eight-byte load from reading past last. After the final step x is at
        // most last + 1, which is the value promised for a run that does not end.
        for (; x + 7 <= last; x += 8) {
            uint64_t v;
            memcpy(&v, row + x, sizeof v);
            if (const uint64_t e = ends(v))
                return x + __builtin_ctzll(e) / 8;
        }
    } else {
        for (; x - 7 >= last; x -= 8) {
            uint64_t v;
            memcpy(&v, row + x - 7, sizeof v);
            // The load ends at x, so the nearest pixel is the highest byte. If byte 5 is the
            // highest one marked, 16 leading zeros give (63 - 16) / 8 = 5, hence column x - 2.
            if (const uint64_t e = ends(v))
                return x - 7 + (63 - __builtin_clzll(e)) / 8;
        }
    }
    // Handles the remaining pixels, fewer than eight, and does nothing when x already stands at
    // last + dx.
    for (; x != last + dx; x += dx)
        if ((row[x] == 0) == dark)
            return x;
    return x;
}

}  // namespace

// Looks for a finder pattern by reading each row from firstColumn towards lastColumn and testing
// the first five runs from the first dark pixel. Either pair of bounds may descend, which sets the
// scan direction. Matching rows are then grouped and averaged. On false the three outputs are left
// untouched.
bool scanFinderWindow(const Bitmap &image, int firstColumn, int lastColumn, int firstRow, int lastRow, Point &centre,
                      float &moduleSize, int &width)
{
    const int dx = lastColumn >= firstColumn ? 1 : -1, dy = lastRow >= firstRow ? 1 : -1;
    // A window inside the image is read without the checks of each access.
    const bool inside = image.inside(firstRow, firstColumn) && image.inside(lastRow, lastColumn);
    std::vector<WindowCandidate> found;
    for (int y = firstRow;; y += dy) {
        const uint8_t *row = inside ? image.row(y) : nullptr;
        auto pixel = [&](int x) { return row ? row[x] : image(y, x); };
        int x = firstColumn;
        bool dark = false;
        if (row) {
            // The light before the first dark pixel, skipped many bytes at a time.
            const void *p = dx > 0 ? memchr(row + firstColumn, 0, size_t(lastColumn - firstColumn + 1))
                                   : memrchr(row + lastColumn, 0, size_t(firstColumn - lastColumn + 1));
            // Both searches return the first dark pixel in scan order. Going left, lastColumn is
            // the lower address, so memrchr starts there and gives the highest match. A null
            // result means the row has no dark pixel and is skipped.
            dark = p != nullptr;
            if (dark)
                x = int(static_cast<const uint8_t *>(p) - row);
        } else {
            for (;; x += dx) {
                if (pixel(x) == 0) {
                    dark = true;
                    break;
                }
                if (x == lastColumn)
                    break;
            }
        }
        if (dark) {
            int runs[5] = {}, n = 0, lastOfFifth = 0;
            bool complete = false;
            if (row) {
                // A run at a time (dark, light, dark, light, dark).
                int pos = x;
                for (int k = 0; k < 5; ++k) {
                    const int end = runEnd(row, pos, lastColumn, dx, k % 2 == 1);
                    // Multiplying by dx keeps the length positive when scanning leftwards, where
                    // end is less than pos.
                    runs[k] = (end - pos) * dx;
                    n += runs[k];
                    if (end == lastColumn + dx) {
                        // The row ends inside this run: whole only as the fifth.
                        complete = k == 4;
                        lastOfFifth = lastColumn;
                        break;
                    }
                    if (k == 4) {
                        complete = end != lastColumn;
                        lastOfFifth = end - dx;
                    }
                    pos = end;
                }
            } else {
                // The same measurement through the checked accessor, one pixel at a time: k is the
                // current run and its parity the colour expected. When the colour changes, the
                // pixel at hand already belongs to the next run, so len restarts at 0 and is
                // incremented below.
                int k = 0, len = 0;
                for (int xx = x;; xx += dx) {
                    const int colour = pixel(xx) == 0 ? 0 : 1;  // runs alternate dark (0), light (1)
                    if (colour != (k & 1)) {
                        runs[k++] = len;
                        n += len;
                        len = 0;
                        if (k == 5) {
                            complete = xx != lastColumn;
                            lastOfFifth = xx - dx;
                            break;
                        }
                    }
                    ++len;
                    if (xx == lastColumn) {
                        // A row that ends before the fifth run has begun leaves complete false and
                        // yields no candidate.
                        if (k == 4) {
                            runs[4] = len;
                            n += len;
                            complete = true;
                            lastOfFifth = xx;
                        }
                        break;
                    }
                }
            }
            if (complete && n > 0) {
                // Dark, light, dark, light, dark in modules, seven in total. At 4 pixels per
                // module n is 28 and the ideal runs are 4, 4, 12, 4, 4.
                static const int kRatio[5] = {1, 1, 3, 1, 1};
                bool match = true;
                for (int i = 0; i < 5 && match; ++i)
                    match = runRoundsTo(runs[i], n, kRatio[i]);
                if (match)
                    found.push_back({x, lastOfFifth, y, n, float(n / 7.0)});
            }
        }
        if (y == lastRow)
            break;
    }
    // A single matching row may be chance, so at least two are required, here and again after
    // grouping.
    if (found.size() < 2)
        return false;
    // The candidate nearest the side where the scan began becomes the reference, so matches deeper
    // inside the symbol are dropped by the column test below.
    size_t ref = 0;
    for (size_t i = 1; i < found.size(); ++i)
        if (dx > 0 ? found[i].first < found[ref].first : found[i].first > found[ref].first)
            ref = i;
    // One and a half modules of tolerance: with u = 4, rows starting within 6 pixels of the
    // reference are kept. The reference passes its own test, so kept is never empty and front()
    // below is valid.
    const int columnLimit = roundHalf(1.5 * found[ref].u);
    std::vector<WindowCandidate> kept;
    for (const WindowCandidate &c : found)
        if (std::abs(c.first - found[ref].first) <= columnLimit)
            kept.push_back(c);
    const int rowLimit = roundHalf(1.5 * kept.front().u);
    size_t taken = 1;
    // Follows the kept rows in scan order while neighbours are close together, which bridges a few
    // damaged rows. The chain starts at the first kept row and stops at the first larger gap; rows
    // after it are not used.
    while (taken < kept.size() && std::abs(kept[taken].row - kept[taken - 1].row) <= rowLimit)
        ++taken;
    if (taken < 2)
        return false;
    double sumX = 0, sumU = 0, sumN = 0;
    for (size_t i = 0; i < taken; ++i) {
        sumX += kept[i].first + kept[i].last;
        sumU += kept[i].u;
        sumN += kept[i].n;
    }
    // The column is the mean of all run midpoints, and the row lies halfway between the first and
    // last rows taken: rows 40 and 50 give 45. This works because the 1:1:3:1:1 ratio shows in the
    // middle three modules of the pattern, which lie evenly about its centre.
    centre = Point(roundHalf(sumX / (2.0 * double(taken))), roundHalf((kept[0].row + kept[taken - 1].row) / 2.0));
    moduleSize = float(sumU / double(taken));
    width = roundHalf(sumN / double(taken));
    return true;
}

const Point &FinderPattern::getCenter(int index) const
{
    // Index 0 is the upper left pattern, 1 the upper right and 2 the lower left, the order used by
    // width and moduleSize as well.
    if (index < 0 || index > 2)
        throw std::range_error("FinderPattern::getCenter( " + toString(index) + " ) position out of bound");
    return ptCenters[index];
}

std::unique_ptr<FinderPattern> FinderPattern::findFinderPattern(const Bitmap &image, const Corners &c)
{
    const int s = state().regionScale, cols = image.cols, rows = image.rows;
    // Windows stay inside the image: a region whose corners reach past the
    // binary image still has its patterns looked for where they can be.
    auto col = [&](int v) { return std::clamp(v, 0, cols - 1); };
    auto row = [&](int v) { return std::clamp(v, 0, rows - 1); };
    // The windows are widened by s pixels beyond the corners at the sides; the lower left window
    // gets twice that margin on its left.
    const int xL1 = col(std::min(c.Ox, c.Ax) - s), xR = col(std::max(c.Bx, c.Cx) + s);
    const int xL2 = col(std::min(c.Ox, c.Ax) - 2 * s);
    // The top takes the larger y because rows count upwards in this image.
    const int yTop = row(std::max(c.Ay, c.Cy)), yBottom = row(std::min(c.Oy, c.By));
    const int xMid = (xR + xL1) / 2, yMid = (yBottom + yTop) / 2;

    auto f = std::make_unique<FinderPattern>();
    // Each window runs from its outer corner to the middle of the region, so the first dark pixel
    // met in a row should be the pattern's outer edge. That is why the right window is scanned
    // leftwards and the bottom one upwards.
    bool have[3];
    have[0] = scanFinderWindow(image, xL1, xMid, yTop, yMid, f->ptCenters[0], f->moduleSize[0], f->width[0]);
    have[1] = scanFinderWindow(image, xR, xMid, yTop, yMid, f->ptCenters[1], f->moduleSize[1], f->width[1]);
    have[2] = scanFinderWindow(image, xL2, xMid, yBottom, yMid, f->ptCenters[2], f->moduleSize[2], f->width[2]);
    Tracer &t = tracer();
    t.write(std::string("0 -> [UL] top left corner ") + (have[0] ? "found" : "NOT found") + "\n");
    t.write(std::string("1 -> [UR] top right corner ") + (have[1] ? "found" : "NOT found") + "\n");
    t.write(std::string("2 -> [DL] bottom left ") + (have[2] ? "found" : "NOT found") + "\n\n");
    if (!have[0] && !have[1] && !have[2])
        throw FinderPatternNotFoundException("FinderPattern::findFinderPattern() : any Patterns not found");

    Point &UL = f->ptCenters[0], &UR = f->ptCenters[1], &DL = f->ptCenters[2];
    // A pattern placed by calculation has no measurements of its own, so it borrows those of one
    // that was found. They are needed for the version estimate and the sampling pitch.
    auto take = [&](int to, int from) {
        f->width[to] = f->width[from];
        f->moduleSize[to] = f->moduleSize[from];
    };
    // Missing centres are mirrored from the region's corners, assuming equal distances to the
    // edges. With Ax = 10, Cx = 200 and UL.x = 24, UR.x becomes 200 - 14 = 186. When all three
    // were found, no branch applies.
    if (have[0] && !have[1] && !have[2]) {
        UR = Point(c.Cx - (UL.x - c.Ax), UL.y);
        DL = Point(UL.x, c.Oy + (c.Ay - UL.y));
        take(1, 0), take(2, 0);
    } else if (!have[0] && have[1] && !have[2]) {
        UL = Point(c.Ax + (c.Cx - UR.x), UR.y);
        DL = Point(UL.x, c.Oy + (c.Cy - UR.y));
        take(0, 1), take(2, 1);
    } else if (!have[0] && !have[1] && have[2]) {
        UL = Point(DL.x, c.Ay - (DL.y - c.Oy));
        UR = Point(c.Cx - (DL.x - c.Ox), UL.y);
        take(0, 2), take(1, 2);
    } else if (have[0] && have[1] && !have[2]) {
        DL = Point(UL.x, c.Oy + (c.Ay - UL.y));
        take(2, 0);
    } else if (have[0] && !have[1] && have[2]) {
        UR = Point(c.Cx - (UL.x - c.Ax), UL.y);
        take(1, 0);
    } else if (!have[0] && have[1] && have[2]) {
        // Two opposite corners fix the third: its column comes from below and its row from the
        // right.
        UL = Point(DL.x, UR.y);
        take(0, 2);
    }

    // Squaring: the slice comes de-rotated, so the three centres form a
    // right angle along the image axes.
    UL.x = DL.x = roundHalf((UL.x + DL.x) / 2.0);
    UL.y = UR.y = roundHalf((UL.y + UR.y) / 2.0);
    const double d = std::sqrt(double(UR.x - UL.x) * (UR.x - UL.x) + double(UR.y - UL.y) * (UR.y - UL.y));
    // UL and UR now share a row, so d is their horizontal distance and is zero when the columns
    // coincide. The check must come before the divisions, which give sine 0 and cosine 1 when UR
    // lies to the right.
    if (d <= 0)
        throw FinderPatternNotFoundException("FinderPattern::findFinderPattern() : any Patterns not found");
    f->sinCos[0] = float((UR.y - UL.y) / d);
    f->sinCos[1] = float((UR.x - UL.x) / d);

    // The two widths are the divisor behind the module size in estimateVersion.
    if (f->width[0] + f->width[1] <= 0)
        throw FinderPatternNotFoundException("FinderPattern::findFinderPattern() : any Patterns not found");
    int version = estimateVersion(d, f->width[0], f->width[1]);
    // Symbols carry version information from version 7 on, so a larger estimate is replaced by the
    // value read from the symbol. If neither copy can be read, the exception passes to the caller
    // and the estimate is not used.
    if (version > 6)
        version = calcExactVersion(f->ptCenters, f->sinCos, f->moduleSize, image);
    f->version = version;
    t.markPoints({UL, UR, DL}, 0x0000FF, 1);
    return f;
}

int FinderPattern::estimateVersion(double d, int widthUL, int widthUR)
{
    // The centres of the upper patterns lie 4 v + 10 modules apart.
    const float m = float(widthUL + widthUR) / 14.0f;
    // Each width spans 7 modules, so two of them divided by 14 give pixels per module. Widths of
    // 28 and 28 with d = 72 give 4 pixels and 18 modules, so k = 8 and version 2.
    const int k = roundHalf(d / m) - 10;
    int version = k / 4;
    // Rounds to the nearest version, halves upwards: k = 9 stays at 2, while k = 10 gives 3. The
    // result is not limited to the range of valid versions.
    if (k >= 0 && (k % 4 == 2 || k % 4 == 3))
        ++version;
    return version;
}

// Matches 18 sampled pixels, bit 0 first, against the version words of 7 to 40, a dark pixel (0)
// standing for a 1 bit. Valid words differ in at least 8 bits, so with up to 3 errors no more than
// one can match and the first hit is the answer.
int FinderPattern::checkVersionInfo(const int *samples)
{
    for (int v = 7; v <= 40; ++v) {
        const uint32_t word = versionInfoWord(v);
        int errors = 0;
        for (int k = 0; k < 18; ++k) {
            const bool one = (word >> k) & 1;
            const bool dark = samples[k] == 0;
            errors += one != dark;
        }
        if (errors <= 3)
            return v;
    }
    throw InvalidVersionInfoException("FinderPattern::checkVersionInfo() Too many errors in version information");
}

int FinderPattern::calcExactVersion(const Point *centers, const float *sinCos, const float *moduleSizes,
                                    const Bitmap &image)
{
    int samples[18];
    std::vector<Point> marks;
    ModuleFrame ur(sinCos[0], sinCos[1], moduleSizes[1]);
    ur.setOrigin(centers[1]);
    // The version block beside the upper right pattern is 3 modules wide and 6 high. Measured from
    // that pattern's centre it covers columns -7 to -5 and rows -3 to 2. The index runs from 0 at
    // (-7, -3) to 17 at (-5, 2), matching the bit order of the version word.
    for (int r = -3; r <= 2; ++r)
        for (int c = -7; c <= -5; ++c) {
            const Point p = ur.pointAt(float(c), float(r));
            samples[3 * (r + 3) + (c + 7)] = image(p.y, p.x);
            marks.push_back(p);
        }
    // A failure here is caught so that the second copy of the version information can be tried.
    try {
        const int v = checkVersionInfo(samples);
        tracer().markPoints(marks, 0x00FFFF, 1);
        return v;
    } catch (const InvalidVersionInfoException &) {
        tracer().write("FinderPattern::calcExactVersion() : Version info error. Retrying with DL center\n");
    }
    ModuleFrame dl(sinCos[0], sinCos[1], moduleSizes[2]);
    dl.setOrigin(centers[2]);
    // The copy above the lower left pattern is the transpose of the first: i now counts columns
    // and j rows, so the same index formula yields the same bit order.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) {
            const Point p = dl.pointAt(float(i - 3), float(j - 7));
            samples[3 * i + j] = image(p.y, p.x);
        }
    try {
        return checkVersionInfo(samples);
    } catch (const InvalidVersionInfoException &e) {
        tracer().write("FinderPattern::calcExactVersion() : Version info error. Retrying with DL center\n");
        // Callers get one exception type once both copies have failed, with the message of the
        // second attempt.
        throw VersionInformationException(e.what());
    }
}

std::string FinderPattern::dump() const
{
    std::string s = "ptCenters\n";
    for (int i = 0; i < 3; ++i)
        s += "\t[ " + toString(i) + " ] " + ptCenters[i].text() + (i == 2 ? "\n\n" : "\n");
    s += "Version " + toString(version) + "\n\nSinCos\n\t[ 0 ] " + toString(sinCos[0]) + "\n\t[ 1 ] " +
         toString(sinCos[1]) + "\n\nm_pWidth\n";
    for (int i = 0; i < 3; ++i)
        s += "\t[ " + toString(i) + " ] " + toString(width[i]) + (i == 2 ? "\n\n" : "\n");
    s += "m_pModuleSize\n";
    for (int i = 0; i < 3; ++i)
        s += "\t[ " + toString(i) + " ] " + toString(moduleSize[i]) + (i == 2 ? "\n\n" : "\n");
    return s;
}

// ---- alignment patterns ------------------------------------------------------------------

std::unique_ptr<AlignmentPattern> AlignmentPattern::getLogicalCenter(const Bitmap &image, const FinderPattern &finder)
{
    const QRCodeVector<Point> logical = makeLogicalCenters(finder.version);
    auto a = std::make_unique<AlignmentPattern>();
    // Spacing in modules between the first two columns of centres, so the logical grid must have
    // at least two.
    a->patternDistance = logical(0, 1).x - logical(0, 0).x;
    Tracer &t = tracer();
    if (t.enabled) {
        std::string s = "AlignmentPattern::getLogicalCenter() finder version " + toString(finder.version) + "\n";
        for (int j = 0; j < logical.rows; ++j) {
            for (int i = 0; i < logical.cols; ++i)
                s += "\t[ " + toString(j) + " ][ " + toString(i) + " ] " + logical(j, i).text() + "\t";
            s += "\n";
        }
        t.write(s + "\n");
    }
    a->centers = getCenter(image, finder, logical);
    return a;
}

namespace {

// The middle of the dark run through (x, y) across, then along at that column.
Point runCentre(const Bitmap &image, int x, int y)
{
    // The starting pixel must be dark and inside the image. The runs stop at the first light pixel
    // or at the border.
    int xl = x, xr = x;
    while (xl > 0 && image(y, xl - 1) == 0)
        --xl;
    while (xr < image.cols - 1 && image(y, xr + 1) == 0)
        ++xr;
    // Adding 1 rounds an even run towards the higher column: 10 to 13 gives 12. The result stays
    // within the dark run, so the vertical search also begins on a dark pixel.
    const int cx = (xl + xr + 1) / 2;
    int y0 = y, y1 = y;
    while (y1 < image.rows - 1 && image(y1 + 1, cx) == 0)
        ++y1;
    while (y0 > 0 && image(y0 - 1, cx) == 0)
        --y0;
    return Point(cx, (y0 + y1 + 1) / 2);
}

int distance(const Point &a, const Point &b)
{
    // The fraction is dropped, so a true distance of 3.9 counts as 3 when compared with the limit.
    return int(std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y)));
}

}  // namespace

QRCodeVector<Point> AlignmentPattern::getCenter(const Bitmap &image, const FinderPattern &finder,
                                                const QRCodeVector<Point> &logical)
{
    const int n = logical.rows;
    const float p = (finder.moduleSize[0] + finder.moduleSize[1] + finder.moduleSize[2]) / 3.0f;
    // Module coordinates from the first row of the logical grid, used for the columns and the rows
    // alike because the grid is symmetric.
    std::vector<int> pos(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        pos[size_t(i)] = logical(0, i).x;
    QRCodeVector<Point> result(n, n);
    ModuleFrame frame(finder.sinCos[0], finder.sinCos[1], p);
    // Moves the shared frame to q on each call, so every offset is measured from the point passed
    // in and not from an earlier origin.
    auto from = [&](const Point &q, int dx, int dy) {
        frame.setOrigin(q);
        return frame.pointAt(float(dx), float(dy));
    };
    // A finder centre is 3 modules in from the symbol's edges, so 3 more diagonally inwards reach
    // the crossing of row 6 and column 6, or its counterpart at the other two corners. These
    // entries start the predictions and are not refined.
    result(0, 0) = from(finder.ptCenters[0], 3, 3);
    result(0, n - 1) = from(finder.ptCenters[1], -3, 3);
    result(n - 1, 0) = from(finder.ptCenters[2], 3, -3);
    Tracer &t = tracer();
    t.write("AlignmentPattern::getCenter() for to find " + toString(n * n) + " logical points\n");
    t.markPoints({result(0, 0), result(0, n - 1), result(n - 1, 0)}, 0xFF0000, 2);
    const int limit = state().alignDistLimit;
    // Row by row, left to right is required: each prediction starts from the left or upper
    // neighbour, or both, which must already be filled in.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0))
                continue;
            Point expected;
            if (i == 0) {
                expected = from(result(0, j - 1), pos[size_t(j)] - pos[size_t(j - 1)], 0);
            } else if (j == 0) {
                expected = from(result(i - 1, 0), 0, pos[size_t(i)] - pos[size_t(i - 1)]);
            } else {
                const Point p1 = from(result(i, j - 1), pos[size_t(j)] - pos[size_t(j - 1)], 0);
                const Point p2 = from(result(i - 1, j), 0, pos[size_t(i)] - pos[size_t(i - 1)]);
                // Averages the predictions from the two neighbours: (100, 80) and (104, 82) give
                // (102, 82), with the added row included.
                expected = Point((p1.x + p2.x) / 2, (p1.y + p2.y) / 2 + 1);
            }
            Point stored = expected;
            // Version 1 has no alignment patterns, so there the predicted positions are kept. For
            // the others a refined centre is accepted only when closer than the limit, as a
            // distant dark run probably belongs to something else.
            if (finder.version >= 2) {
                const Point c = getPrecisionCenter(image, expected);
                if (distance(expected, c) < limit) {
                    stored = c;
                    t.write("AlignmentPattern::getCenterAdjust point " + expected.text() + " to " + c.text() + "\n\n");
                }
            }
            // Later predictions build on the stored point, so a correction here keeps errors from
            // adding up across the grid.
            result(i, j) = stored;
            t.markPoint(stored, 0xFF0000, 2);
        }
    return result;
}

Point AlignmentPattern::getPrecisionCenter(const Bitmap &image, const Point &start)
{
    const char *const outside = "AlignmentPattern::getPrecisionCenter() : finder exceeded out of image";
    int x = start.x, y = start.y;
    if (!image.inside(y, x))
        throw AlignmentPatternNotFoundException(outside);
    if (image(y, x) != 0) {
        // The first dark pixel of the smallest square around the point; past
        // the distance at which a refined centre would be kept anyway, the
        // prediction stands.
        const int maxSquare = std::max(4, 2 * state().alignDistLimit);
        // For each k the offsets run from k down to 1 - k, so k = 1 tries (1, 1), (0, 1), (1, 0)
        // and (0, 0). Each larger square covers the previous one again, and its new pixels on the
        // negative side come one step later than those on the positive side.
        for (int k = 1; k <= maxSquare; ++k)
            for (int dy = k; dy >= -k + 1; --dy)
                for (int dx = k; dx >= -k + 1; --dx) {
                    // The search gives up with an exception as soon as it touches a position
                    // outside the image, even if a dark pixel might follow within the square.
                    if (!image.inside(y + dy, x + dx))
                        throw AlignmentPatternNotFoundException(outside);
                    if (image(y + dy, x + dx) == 0)
                        return runCentre(image, x + dx, y + dy);
                }
        return start;
    }
    return runCentre(image, x, y);
}

std::string AlignmentPattern::dump() const
{
    std::string s = "getCenters\n";
    for (int j = 0; j < centers.rows; ++j) {
        for (int i = 0; i < centers.cols; ++i)
            s += "\t[ " + toString(j) + " ][ " + toString(i) + " ]\t" + centers(j, i).text();
        s += "\n";
    }
    return s + "\npatternDistance " + toString(patternDistance) + "\n\n";
}

}  // namespace QRCode
