// Sampling grids (corner pitch and timing pattern), the timing scanner, the
// quadrilateral mapping, module sampling and the image reader.
#include "QRCodeReader.h"

#include <algorithm>
#include <cmath>

namespace QRCode {

using namespace ExceptionHandler;

namespace {

const char *const kBanner = "******************************\n";

// The differences are taken in 64 bits, so subtracting two int coordinates cannot overflow before
// the root.
double distance(const Point &a, const Point &b)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    return std::sqrt(double(dx * dx + dy * dy));
}

std::string cornerText(const Point &ul, const Point &ur, const Point &dl, const Point &dr)
{
    return "\tupperLeftPoint : " + ul.text() + "\t\tupperRightPoint : " + ur.text() + "\n\tlowerLeftPoint : " +
           dl.text() + "\t\tlowerRightPoint : " + dr.text() + "\n\n";
}

}  // namespace

// ---- corner-pitch grid -------------------------------------------------------------------

std::unique_ptr<SamplingGrid> QRCodeImageReader::getSamplingGrid(const FinderPattern &finder,
                                                                 AlignmentPattern &alignment)
{
    // R is the number of areas along one side of the symbol: versions 1 to 6 give 1, version 7
    // gives 2 and version 40 gives 6. R areas need R + 1 corner points per side, which is why the
    // check below asks for more than R rows and columns.
    const int V = finder.version, R = V / 7 + 1;
    QRCodeVector<Point> &work = alignment.centers;
    if (work.empty() || work.rows <= R || work.cols <= R)
        throw std::out_of_range("QRCodeVector::operator() bad param");
    // The three finder centres are written into the caller's alignment.centers, not into a copy.
    // After this call its (0, 0), (0, R) and (R, 0) entries hold finder centres, and the offsets
    // chosen further down depend on that.
    work(0, 0) = finder.ptCenters[0];
    work(0, R) = finder.ptCenters[1];
    work(R, 0) = finder.ptCenters[2];
    auto grid = std::make_unique<SamplingGrid>(R);
    Tracer &t = tracer();
    t.write("QRCodeImageReader::getSamplingGrid -- found corner points x Module Pitch Area **********\nNumArea " +
            toString(R * R) + "\n");
    // One mean pitch serves to push corners outwards; the pitches used for the grid lines are
    // measured again per area side, further down.
    const float p = (finder.moduleSize[0] + finder.moduleSize[1] + finder.moduleSize[2]) / 3.0f;
    ModuleFrame frame(finder.sinCos[0], finder.sinCos[1], p);
    // The frame is shared with the line loops below, which leave their own pitch and origin in it.
    // Both are therefore set again on each call, otherwise the second area would be moved with the
    // last right-hand pitch of the first.
    auto moved = [&](const Point &o, int a, int b) {
        frame.pitch = p;
        frame.setOrigin(o);
        return frame.pointAt(float(a), float(b));
    };
    for (int ay = 0; ay < R; ++ay)
        for (int ax = 0; ax < R; ++ax) {
            t.write("ax " + toString(ax) + " ay " + toString(ay) + "\n");
            const QRCodeVector<Point> logical = makeLogicalCenters(V);
            Point UL = work(ay, ax), UR = work(ay, ax + 1), DL = work(ay + 1, ax), DR = work(ay + 1, ax + 1);
            Point LUL = logical(ay, ax), LUR = logical(ay, ax + 1), LDL = logical(ay + 1, ax),
                  LDR = logical(ay + 1, ax + 1);
            t.markPoints({UL, UR, DL, DR}, 0x0000FF, 3);
            t.print("Start\n\n");
            t.write(cornerText(UL, UR, DL, DR));
            // Offsets (modules) that push border corners out to the outermost modules.
            int off[4][2] = {};  // UL, UR, DL, DR
            auto set = [&](int k, int a, int b) { off[k][0] = a, off[k][1] = b; };
            // These flags mark which sides of the area lie on the symbol's border. With R == 1 all
            // four are true, so that case has its own offsets.
            const bool left = ax == 0, right = ax == R - 1, top = ay == 0, bottom = ay == R - 1;
            // A finder centre lies 3 modules from the outermost module in both axes, an alignment
            // centre on the border lies 6 from it in one axis. With a single area, three corners
            // are finder centres and move by 3, while the lower right one moves by 6 both ways.
            if (R == 1) {
                set(0, -3, -3), set(1, 3, -3), set(2, -3, 3), set(3, 6, 6);
            } else {
                // Corner areas must be tested before the plain border cases, because a corner area
                // also satisfies left, right, top or bottom alone. Areas inside the symbol match
                // none of these and keep zero offsets, so their lines run from centre to centre.
                if (left && top)
                    set(0, -3, -3), set(1, 0, -6), set(2, -6, 0), set(3, 0, 0);
                else if (right && top)
                    set(0, 0, -6), set(1, 3, -3), set(2, 0, 0), set(3, 6, 0);
                else if (left && bottom)
                    set(0, -6, 0), set(1, 0, 0), set(2, -3, 3), set(3, 0, 6);
                else if (right && bottom)
                    set(0, 0, 0), set(1, 6, 0), set(2, 0, 6), set(3, 6, 6);
                else if (left)
                    set(0, -6, 0), set(1, 0, 0), set(2, -6, 0), set(3, 0, 0);
                else if (right)
                    set(0, 0, 0), set(1, 6, 0), set(2, 0, 0), set(3, 6, 0);
                else if (top)
                    set(0, 0, -6), set(1, 0, -6), set(2, 0, 0), set(3, 0, 0);
                else if (bottom)
                    set(0, 0, 0), set(1, 0, 0), set(2, 0, 6), set(3, 0, 6);
            }
            UL = moved(UL, off[0][0], off[0][1]);
            UR = moved(UR, off[1][0], off[1][1]);
            DL = moved(DL, off[2][0], off[2][1]);
            DR = moved(DR, off[3][0], off[3][1]);
            // The logical corners follow the image corners outwards, but count in alignment
            // positions, where the corner entry lies 6 modules from the edge. An offset of 3 from
            // a finder centre is therefore doubled. With R == 1 only the upper left corner is
            // doubled, and the 3 modules still lacking are added to w and h below.
            Point *L[4] = {&LUL, &LUR, &LDL, &LDR};
            for (int k = 0; k < 4; ++k) {
                int a = off[k][0], b = off[k][1];
                const bool finderOffset = std::abs(a) == 3 && std::abs(b) == 3;
                if (finderOffset && (R > 1 || k == 0))
                    a *= 2, b *= 2;
                L[k]->move(a, b);
            }
            // The shift by one turns a difference of positions into a count that includes both
            // ends. With logical centres 6, 22 and 38, the first area spans 0 to 22 and gets 23 -
            // 0 = 23 lines; the second spans 22 to 44 and gets 44 - 21 = 23. Both areas include
            // module 22.
            if (left)
                LUR.x += 1, LDR.x += 1;
            else
                LUL.x -= 1, LDL.x -= 1;
            if (top)
                LDL.y += 1, LDR.y += 1;
            else
                LUL.y -= 1, LUR.y -= 1;
            // Worked for a single area with logical centres 6 and 18: the left corner moves to 0,
            // the right one to 18 + 3 + 1 = 22, and adding 3 gives 25, the side of a version 2
            // symbol.
            int w = LUR.x - LUL.x, h = LDL.y - LUL.y;
            if (V < 7)
                w += 3, h += 3;
            // At least two lines are needed each way, since the pitches below divide by w - 1 and
            // h - 1.
            if (w < 2 || h < 2)
                throw std::out_of_range("QRCodeVector::operator() bad param");
            // Each side of the area has its own pitch, its pixel length over the number of steps
            // between its modules: 23 modules make 22 steps. Opposite sides may differ, which lets
            // the lines spread when the symbol is seen at a slant.
            const float top_ = float(distance(UL, UR) / (w - 1)), leftP = float(distance(UL, DL) / (h - 1));
            const float bottomP = float(distance(DL, DR) / (w - 1)), rightP = float(distance(UR, DR) / (h - 1));
            t.markPoints({UL, UR, DL, DR}, 0x0000AA, 3);
            t.print("End\n\n");
            t.write(cornerText(UL, UR, DL, DR));
            t.write("\tlogicalUpperLeftPoint : " + LUL.text() + "\tlogicalUpperRightPoint : " + LUR.text() +
                    "\n\tlogicalLowerLeftPoint : " + LDL.text() + "\tlogicalLowerRightPoint : " + LDR.text() +
                    "\n\n");
            t.write("ModulePitch\n\ttop " + toString(top_) + "\tleft " + toString(leftP) + "\tbottom " +
                    toString(bottomP) + "\tright " + toString(rightP) + "\n\n");
            grid->initArea(ax, ay);
            // Line i joins the i-th module of the top side to the i-th module of the bottom side.
            // Both ends are stepped in the frame's direction from the left corners, so UR and DR
            // influence these lines only through the pitch. Pitch and origin have to be set before
            // each pointAt call.
            for (int i = 0; i < w; ++i) {
                frame.pitch = top_;
                frame.setOrigin(UL);
                const Point s = frame.pointAt(float(i), 0);
                frame.pitch = bottomP;
                frame.setOrigin(DL);
                grid->addXLine(ax, ay, Line(s, frame.pointAt(float(i), 0)));
            }
            // The same for rows: line j joins the left side, stepped from UL with its pitch, to
            // the right side, stepped from UR.
            for (int j = 0; j < h; ++j) {
                frame.pitch = leftP;
                frame.setOrigin(UL);
                const Point s = frame.pointAt(0, float(j));
                frame.pitch = rightP;
                frame.setOrigin(UR);
                grid->addYLine(ax, ay, Line(s, frame.pointAt(0, float(j))));
            }
        }
    if (t.enabled)
        for (int ay = 0; ay < R; ++ay)
            for (int ax = 0; ax < R; ++ax) {
                t.drawLines(grid->getXLines(ax, ay), 4);
                t.drawLines(grid->getYLines(ax, ay), 4);
            }
    return grid;
}

// ---- module sampling ---------------------------------------------------------------------

namespace {

// Crossing of two lines; lines that do not cross fail the attempt.
Point crossing(const Line &a, const Line &b)
{
    // Each line is written as a * x + b * y = c and the pair is solved by Cramer's rule. For the
    // upright line x = 10 from (10, 0) to (10, 20), a, b, c are 20, 0, 200; for y = 5 from (0, 5)
    // to (20, 5) they are 0, -20, -100. Then d = -400, x = -4000 / -400 = 10 and y = -2000 / -400
    // = 5. The lines count as endless, so a crossing may lie beyond the end points.
    const int64_t a1 = int64_t(a.y2) - a.y1, b1 = int64_t(a.x1) - a.x2,
                  c1 = int64_t(a.x1) * a.y2 - int64_t(a.x2) * a.y1;
    const int64_t a2 = int64_t(b.y2) - b.y1, b2 = int64_t(b.x1) - b.x2,
                  c2 = int64_t(b.x1) * b.y2 - int64_t(b.x2) * b.y1;
    const int64_t d = a1 * b2 - a2 * b1;
    // Parallel lines and lines whose two ends coincide give d == 0. The exception is a
    // std::logic_error, which sampleSymbol() turns into SymbolNotFoundException.
    if (d == 0)
        throw std::out_of_range("QRCodeImageReader::getQRCodeMatrix() grid lines do not cross");
    const int64_t x = (c1 * b2 - c2 * b1) / d, y = (a1 * c2 - a2 * c1) / d;
    // Half the int range leaves room for callers to add the -1 to 1 pixel offsets without
    // overflow.
    if (x < INT32_MIN / 2 || x > INT32_MAX / 2 || y < INT32_MIN / 2 || y > INT32_MAX / 2)
        throw std::out_of_range("QRCodeImageReader::getQRCodeMatrix() out_of_range point of image");
    return Point(int(x), int(y));
}

// A value for each crossing of the grid's lines, in the matrix's place of
// the module there.
template <typename Cell>
Bitmap sampleCrossings(const SamplingGrid &grid, Cell cell)
{
    // The matrix covers the whole symbol, while i and j count lines within one area; getX and getY
    // turn them into matrix positions. Cells are addressed row first. An exception from crossing()
    // or from cell abandons the whole matrix.
    Bitmap matrix(grid.getTotalWidth(), grid.getTotalHeight());
    const int R = grid.sqrtNumArea();
    Tracer &t = tracer();
    std::vector<Point> marks;
    for (int ay = 0; ay < R; ++ay)
        for (int ax = 0; ax < R; ++ax) {
            const std::vector<Line> &xs = grid.getXLines(ax, ay), &ys = grid.getYLines(ax, ay);
            for (size_t j = 0; j < ys.size(); ++j)
                for (size_t i = 0; i < xs.size(); ++i) {
                    const Point p = crossing(xs[i], ys[j]);
                    matrix(grid.getY(ay, int(j)), grid.getX(ax, int(i))) = cell(p);
                    if (t.enabled)
                        marks.push_back(p);
                }
            if (t.enabled) {
                t.markPoints(marks, 0x00FF00, 7);
                marks.clear();
            }
        }
    return matrix;
}

// The module at each crossing of the grid's lines: light (1) unless at
// least 7 of the 3 x 3 pixels around it are dark.
template <typename Dark>
Bitmap sampleGrid(const SamplingGrid &grid, Dark dark)
{
    // The dark callback returns 1 or 0 and also does its own bounds check, so a sample that leaves
    // the image ends the sampling by exception. Six dark pixels of nine still count as light;
    // seven make the module dark, stored as 0.
    return sampleCrossings(grid, [&](const Point &p) {
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                count += dark(p.x + dx, p.y + dy);
        return uint8_t(count <= 6 ? 1 : 0);
    });
}

}  // namespace

// Gives a grey level per module instead of a bit, so that a later comparison with a threshold
// yields the same module as sampleGrid() would at that threshold. getQRCodeMatrix(image,
// threshold) keeps the result and reuses it while the grid stays the same.
Bitmap QRCodeImageReader::moduleLevels(const QRCodeImage &image, const SamplingGrid &grid)
{
    const int w = image.getWidth(), h = image.getHeight();
    return sampleCrossings(grid, [&](const Point &p) {
        uint8_t v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = p.x + dx, y = p.y + dy;
                if (x > w - 1 || y > h - 1) {
                    // The flag in the module state outlives the exception and tells that this
                    // attempt failed because the grid ran off the image, not because its lines did
                    // not cross.
                    state().gridLeftImage = true;
                    throw std::out_of_range("QRCodeImageReader::getQRCodeMatrix() out_of_range point of image");
                }
                v[n++] = image.getPixel(x, y);
            }
        // Seven of the nine are below a threshold exactly when the seventh
        // lowest is.
        std::nth_element(v, v + 6, v + 9);
        // For the pixels 40, 50, 60, 70, 80, 90, 100, 200, 210 the result is 100. At threshold 101
        // seven pixels are below and the module is dark; at threshold 100 only six are, and it is
        // light.
        return v[6];
    });
}

// Samples an already thresholded bitmap, in which 0 is dark. The callback gets x before y, whereas
// the bitmap takes row before column, hence the swapped arguments.
Bitmap QRCodeImageReader::getQRCodeMatrix(const Bitmap &bitmap, const SamplingGrid &grid)
{
    return sampleGrid(grid, [&](int x, int y) {
        if (!bitmap.inside(y, x)) {
            state().gridLeftImage = true;
            throw std::out_of_range("QRCodeImageReader::getQRCodeMatrix() out_of_range point of image");
        }
        return bitmap(y, x) == 0 ? 1 : 0;
    });
}

// Thresholds the grey image pixel by pixel during sampling, without building a bitmap first. A
// pixel equal to the threshold is light.
Bitmap QRCodeImageReader::getQRCodeMatrix(const QRCodeImage &image, int threshold, const SamplingGrid &grid)
{
    const int w = image.getWidth(), h = image.getHeight();
    return sampleGrid(grid, [&](int x, int y) {
        if (x > w - 1 || y > h - 1) {
            state().gridLeftImage = true;
            throw std::out_of_range("QRCodeImageReader::getQRCodeMatrix() out_of_range point of image");
        }
        return image.getPixel(x, y) < threshold ? 1 : 0;
    });
}

// ---- timing scanner ----------------------------------------------------------------------

TimingScanner::TimingScanner(const Bitmap &image, float pitch, const Point &p0, const Point &p1, const Point &p2)
    : image_(image)
{
    // Run lengths are in pixels, so their variance grows with the square of the scale; the limit
    // is scaled to match.
    const float s = state().regionScaleF;
    varianceLimit = 1.5625f * s * s;
    // The scan band reaches half a module to either side of the line joining the two corner
    // points, and is clamped to the image. If the corners differ in height, the band widens to
    // hold both.
    const int h = roundHalf(pitch / 2.0);
    Direction &H = dir[0], &Vd = dir[1];
    H.firstLine = std::max(0, std::min(p0.y, p1.y) - h);
    H.lastLine = std::min(image.rows - 1, std::max(p0.y, p1.y) + h);
    H.alongStart = p0.x;
    H.alongEnd = p1.x;
    Vd.firstLine = std::max(0, std::min(p0.x, p2.x) - h);
    Vd.lastLine = std::min(image.cols - 1, std::max(p0.x, p2.x) + h);
    // The second direction runs from p2.y up to p0.y, so it expects p2 at the smaller y. If the
    // order is the other way round, scanTimingLines() returns at once and leaves the runs empty.
    Vd.alongStart = p2.y;
    Vd.alongEnd = p0.y;
    // A limit of about one run per two pixels of the longer span, shared by both directions. A
    // span of 100 pixels gives 50 + 1 = 51 runs.
    runCapacity = size_t(std::max((p1.x - p0.x + 1) / 2, (p0.y - p2.y + 1) / 2) + 1);
    scanTimingLines(0);
    scanTimingLines(1);
}

// Looks for the scan line in the band that most resembles a timing pattern: it splits each line
// into runs of one colour, rejects implausible counts, then compares how even the run lengths are.
// The winner goes into dir[d]; with no winner its runs stay empty, which getSamplingGrid() tests
// for.
void TimingScanner::scanTimingLines(int d)
{
    Direction &D = dir[d];
    float bestDarkVariance = varianceLimit;
    std::vector<TimingRun> runs;
    if (D.alongEnd < D.alongStart)
        return;
    for (int line = D.firstLine; line <= D.lastLine; ++line) {
        runs.clear();
        // Direction 0 scans along a row, direction 1 along a column; the rest of the loop need not
        // know which.
        auto at = [&](int pos) { return d == 0 ? image_(line, pos) : image_(pos, line); };
        int colour = at(D.alongStart), first = D.alongStart;
        // The loop goes one position past the end, where the colour -1 differs from both real
        // colours and so closes the last run. Pixels 1, 1, 0 from position 5 give a light run 5 to
        // 6 of length 2 and a dark run 7 to 7 of length 1.
        for (int pos = D.alongStart + 1; pos <= D.alongEnd + 1; ++pos) {
            const int c = pos <= D.alongEnd ? at(pos) : -1;
            if (c != colour) {
                runs.push_back({colour, first, pos - 1, pos - first});
                colour = c;
                first = pos;
            }
        }
        // Dark runs at the ends are cut off, so the list starts and ends with a light one. As
        // colours alternate, even indexes are then light and odd ones dark, which the sums below
        // and the total count rely on.
        if (!runs.empty() && runs.front().light == 0)
            runs.erase(runs.begin());
        if (!runs.empty() && runs.back().light == 0)
            runs.pop_back();
        // expandTimingRuns() adds 7 positions at each end, so 7 runs stand for 21 modules and 163
        // runs for 177, the sides of versions 1 and 40.
        const size_t k = runs.size();
        // A line of more runs than a timing pattern of this span can hold is noise.
        if (k < 7 || k > 163 || k > runCapacity)
            continue;
        double dSum = 0, dSq = 0, lSum = 0, lSq = 0;
        int dn = 0, ln = 0;
        for (size_t i = 0; i < k; ++i) {
            const double len = runs[i].length;
            if (i % 2) {
                dSum += len, dSq += len * len, ++dn;
            } else {
                lSum += len, lSq += len * len, ++ln;
            }
        }
        // The variance is the mean of the squares minus the square of the mean. Dark lengths 4, 5,
        // 4 have mean 4.33 and mean square 19, so a variance of about 0.22.
        const float dMean = dn ? float(dSum / dn) : 0, lMean = ln ? float(lSum / ln) : 0;
        const float dVar = dn ? float(dSq / dn - double(dMean) * dMean) : 0;
        const float lVar = ln ? float(lSq / ln - double(lMean) * lMean) : 0;
        // A line replaces the best so far only if it has at least as many runs and also a smaller
        // dark variance; more runs alone are not enough, and on a tie the earlier line stays. The
        // light variance is merely held to the limit. Since bestDarkVariance starts at the limit,
        // the first accepted line meets it too.
        if (k >= D.runs.size() && dVar < bestDarkVariance && lVar <= varianceLimit) {
            bestDarkVariance = dVar;
            D.runs = runs;
            D.bestLine = line;
            D.darkMean = dMean;
            D.lightMean = lMean;
        }
    }
}

// Turns the timing runs into one centre position per module along the symbol's side. Each run
// counts as one module, and the 7 modules before the first and after the last run are extrapolated
// with pitch s. With s = 4 and a first centre at 40, the leading positions are 12, 16 and so on to
// 36. The result has runs.size() + 14 entries in ascending order.
std::vector<int> expandTimingRuns(const std::vector<TimingRun> &runs, float s)
{
    if (runs.empty())
        throw std::out_of_range("invalid vector<T> subscript");
    const int first = (runs.front().first + runs.front().last) / 2, last = (runs.back().first + runs.back().last) / 2;
    std::vector<int> out;
    float f = float(first) - 7 * s;
    for (int i = 0; i < 7; ++i, f += s)
        out.push_back(roundHalf(f));
    for (const TimingRun &r : runs)
        out.push_back((r.first + r.last) / 2);
    f = float(last) + s;
    for (int i = 0; i < 7; ++i, f += s)
        out.push_back(roundHalf(f));
    return out;
}

// ---- quadrilateral mapping -------------------------------------------------------------------

QuadMapping makeQuadMapping(int corner, bool secondAxisFans, const GridQuad &q)
{
    const float pi = float(M_PI);
    const float *a = q.a;
    auto len = [&](int i, int j) { return float(distance(q.p[i], q.p[j])); };
    QuadMapping m{};
    // beta is the direction of the first axis as seen from the chosen corner. For corners 1 and 2
    // the side is walked against its stored angle, hence the half turn.
    float beta = 0, perp = 0;
    switch (corner) {
    case 0: beta = a[0]; perp = beta + pi / 2; break;
    case 1: beta = a[0] + pi; perp = beta - pi / 2; break;
    case 2: beta = a[2] + pi; perp = beta + pi / 2; break;
    default: beta = a[2]; perp = beta - pi / 2; break;
    }
    m.cosBeta = std::cos(beta), m.sinBeta = std::sin(beta), m.cosPerp = std::cos(perp), m.sinPerp = std::sin(perp);
    m.reserved0 = m.reserved1 = 0;
    const int c = corner & 3;
    static const int kOrigin[4] = {0, 1, 2, 3};
    const Point &o = q.p[kOrigin[c]];
    m.ox = float(o.x), m.oy = float(o.y);
    // Here the second axis fans: at d = 0 it has the angle alpha2 and scale 1, at d = u the angle
    // alpha2b and scale v / t. Thus (0, t) lands on the far end of the near side and (u, t) on the
    // opposite corner. With t = 100, v = 110 and u = 200, halfway along the scale is 1.05, so e =
    // 100 reaches 105 pixels.
    if (secondAxisFans) {
        // origin, alpha1, u, alpha2 -> alpha2', t, v
        float alpha1, u, alpha2, alpha2b, t, v;
        switch (c) {
        case 0: alpha1 = a[0], u = len(0, 1), alpha2 = a[3], alpha2b = a[1], t = len(0, 3), v = len(1, 2); break;
        case 1: alpha1 = a[0] + pi, u = len(1, 0), alpha2 = a[1], alpha2b = a[3], t = len(1, 2), v = len(0, 3); break;
        case 2:
            alpha1 = a[2] + pi, u = len(2, 3), alpha2 = a[1] + pi, alpha2b = a[3] + pi, t = len(2, 1), v = len(3, 0);
            break;
        default:
            alpha1 = a[2], u = len(3, 2), alpha2 = a[3] + pi, alpha2b = a[1] + pi, t = len(3, 0), v = len(2, 1);
            break;
        }
        m.L1kd = 0, m.L1ke = 0, m.L1kc = 1;
        m.T1kd = 0, m.T1ke = 0, m.T1kc = alpha1;
        m.L2kd = (v / t - 1) / u, m.L2ke = 0, m.L2kc = 1;
        m.T2kd = (alpha2b - alpha2) / u, m.T2ke = 0, m.T2kc = alpha2;
        m.extent1 = u, m.extent2 = t;
        m.cos1 = std::cos(alpha1), m.sin1 = std::sin(alpha1), m.cos2 = std::cos(alpha2), m.sin2 = std::sin(alpha2);
    } else {
        // The mirrored case: the first axis turns from alpha1 to alpha1b and scales from 1 to v /
        // t as e goes from 0 to u, while the second stays fixed.
        float alpha1, alpha1b, t, alpha2, u, v;
        switch (c) {
        case 0: alpha1 = a[0], alpha1b = a[2], t = len(0, 1), alpha2 = a[3], u = len(0, 3), v = len(3, 2); break;
        case 1:
            alpha1 = a[0] + pi, alpha1b = a[2] + pi, t = len(1, 0), alpha2 = a[1], u = len(1, 2), v = len(2, 3);
            break;
        case 2:
            alpha1 = a[2] + pi, alpha1b = a[0] + pi, t = len(2, 3), alpha2 = a[1] + pi, u = len(2, 1), v = len(1, 0);
            break;
        default: alpha1 = a[2], alpha1b = a[0], t = len(3, 2), alpha2 = a[3] + pi, u = len(3, 0), v = len(0, 1); break;
        }
        m.L1kd = 0, m.L1ke = (v / t - 1) / u, m.L1kc = 1;
        m.T1kd = 0, m.T1ke = (alpha1b - alpha1) / u, m.T1kc = alpha1;
        m.L2kd = 0, m.L2ke = 0, m.L2kc = 1;
        m.T2kd = 0, m.T2ke = 0, m.T2kc = alpha2;
        m.extent1 = t, m.extent2 = u;
        m.cos1 = std::cos(alpha1), m.sin1 = std::sin(alpha1), m.cos2 = std::cos(alpha2), m.sin2 = std::sin(alpha2);
    }
    return m;
}

// Converts in place: d and e come in as distances along the two axes and go out as image x and y.
// Both results are computed before either argument is overwritten, because each depends on both
// inputs. Values outside the extents are accepted and extrapolate the mapping.
void mapQuadPoint(const QuadMapping &m, float &d, float &e)
{
    const float L1 = m.L1kd * d + m.L1ke * e + m.L1kc, T1 = m.T1kd * d + m.T1ke * e + m.T1kc;
    const float L2 = m.L2kd * d + m.L2ke * e + m.L2kc, T2 = m.T2kd * d + m.T2ke * e + m.T2kc;
    const float x = m.ox + d * L1 * std::cos(T1) + e * L2 * std::cos(T2);
    const float y = m.oy + d * L1 * std::sin(T1) + e * L2 * std::sin(T2);
    d = x;
    e = y;
}

// ---- timing-pattern grid ---------------------------------------------------------------------

std::unique_ptr<SamplingGrid> QRCodeImageReader::getSamplingGrid(const FinderPattern &finder,
                                                                 const AlignmentPattern &alignment,
                                                                 const Bitmap &bitmap)
{
    const int V = finder.version, N = 17 + 4 * V;
    const QRCodeVector<Point> &A = alignment.centers;
    const int R = A.rows - 1;
    const float pitch = (finder.moduleSize[0] + finder.moduleSize[1] + finder.moduleSize[2]) / 3.0f;
    if (A.empty() || R < 1 || A.cols < R + 1)
        throw std::out_of_range("QRCodeVector::operator() bad param");
    const Point P0 = A(0, 0), P1 = A(0, R), P2 = A(R, 0);
    const TimingScanner scanner(bitmap, pitch, P0, P1, P2);
    // No usable timing line in one direction yields a null grid, not an exception;
    // getQRCodeSymbolWithTiming() treats it as a miss and tries its next level.
    if (scanner.dir[0].runs.empty() || scanner.dir[1].runs.empty())
        return nullptr;
    // The mean of the dark and light run lengths is the module pitch even when dark modules have
    // swollen at the cost of light ones: 5 and 3 pixels still give 4.
    const float sH = (scanner.dir[0].darkMean + scanner.dir[0].lightMean) / 2;
    const float sV = (scanner.dir[1].darkMean + scanner.dir[1].lightMean) / 2;
    const std::vector<int> columnPositions = expandTimingRuns(scanner.dir[0].runs, sH);
    const std::vector<int> rowPositions = expandTimingRuns(scanner.dir[1].runs, sV);
    Tracer &t = tracer();
    // The symbol is square, so both directions must give the same number of modules. The message
    // says that the horizontal timing differs from the vertical.
    if (columnPositions.size() != rowPositions.size()) {
        t.print("QRCodeImageReader::getSamplingGrid() -- Timing orizzontale diverso dal verticale\n");
        throw SymbolNotFoundException("Timing orizzontale diverso dal verticale");
    }
    const int M = int(columnPositions.size());
    // Fewer positions than modules would index past the lists below.
    if (M != N)
        throw SymbolNotFoundException("Timing: " + toString(M) + " positions for " + toString(N) + " modules");
    // The vertical scan lists positions by rising image y, but module row 0 lies at the largest y,
    // so the list is read backwards.
    auto rowY = [&](int r) { return rowPositions[size_t(M - 1 - r)]; };
    std::vector<Point> timingRowPoints(static_cast<size_t>(M)), timingColumnPoints(static_cast<size_t>(M));
    // These are the points of module row 6 and module column 6, the lines the timing patterns run
    // along: rowPositions[M - 7] is rowY(6). They are the starting points for the areas of the top
    // row and the left column.
    for (int c = 0; c < M; ++c)
        timingRowPoints[size_t(c)] = Point(columnPositions[size_t(c)], rowPositions[size_t(M - 7)]);
    for (int r = 0; r < M; ++r)
        timingColumnPoints[size_t(r)] = Point(columnPositions[6], rowY(r));
    // Both tables are indexed by area border, then by module. rowPoints[k] holds where the column
    // lines ended at border k, columnPoints[k] where the row lines ended; the next area starts its
    // lines there.
    std::vector<std::vector<Point>> rowPoints(size_t(R + 1), std::vector<Point>(size_t(M + 12)));
    std::vector<std::vector<Point>> columnPoints(size_t(R + 1), std::vector<Point>(size_t(M + 12)));
    const std::vector<int> &p = alignmentPositions(V);
    if (int(p.size()) != R + 1)
        throw std::out_of_range("QRCodeVector::operator() bad param");
    auto P = [&](int i) { return p[size_t(i)]; };
    auto tx = [&](int i) { return columnPositions[size_t(P(i))]; };
    auto ty = [&](int j) { return rowY(P(j)); };
    auto grid = std::make_unique<SamplingGrid>(R);
    t.write("QRCodeImageReader::getSamplingGrid() -- found corner points\nNumArea " + toString(R * R) + "\n");
    for (int ay = 0; ay < R; ++ay)
        for (int ax = 0; ax < R; ++ax) {
            t.write("ax " + toString(ax) + " ay " + toString(ay) + "\n");
            // An area runs between two alignment positions, and border areas reach 6 modules
            // further to the symbol's edge. For version 7 with positions 6, 22 and 38, the areas
            // cover columns 0 to 22 and 22 to 44.
            const int c0 = P(ax) - (ax == 0 ? 6 : 0), c1 = P(ax + 1) + (ax == R - 1 ? 6 : 0);
            const int r0 = P(ay) - (ay == 0 ? 6 : 0), r1 = P(ay + 1) + (ay == R - 1 ? 6 : 0);
            // An area reads what its upper and left neighbours wrote, so the loops must go row by
            // row from the top and left to right within a row. Starting where the neighbour ended
            // keeps the lines joined across borders.
            const std::vector<Point> &colStart = ay == 0 ? timingRowPoints : rowPoints[size_t(ay)];
            std::vector<Point> &colEnd = rowPoints[size_t(ay + 1)];
            const std::vector<Point> &rowStart = ax == 0 ? timingColumnPoints : columnPoints[size_t(ax)];
            std::vector<Point> &rowEnd = columnPoints[size_t(ax + 1)];
            Point UL, UR, LR, LL;
            // Corners on the outer borders mix sources: one coordinate may come from the timing
            // positions and the other from a detected centre. With R == 1 this is the only branch
            // taken.
            if (ax == 0 && ay == 0) {
                UL = Point(tx(0), ty(0));
                UR = Point(tx(1), A(0, 1).y);
                LR = A(1, 1);
                LL = Point(A(1, 0).x, ty(1));
            } else if (ay == 0 && ax < R - 1) {
                UL = Point(tx(ax), A(0, ax).y);
                UR = Point(tx(ax + 1), A(0, ax + 1).y);
                LR = A(1, ax + 1);
                LL = A(1, ax);
            } else if (ay == 0) {
                // The top right area has no alignment centre in its upper right corner. The y is
                // taken from the end of the module row P(0) line in the area to the left, which
                // has been filled already because R is at least 2 here.
                UL = Point(tx(R - 1), A(0, R - 1).y);
                UR = Point(tx(R), columnPoints[size_t(R - 1)][size_t(P(0))].y);
                LR = A(1, R);
                LL = A(1, R - 1);
            } else if (ax == 0 && ay < R - 1) {
                // For the left border the x is where the line of module column P(0) ended in the
                // area above, so this branch needs that area to be done first.
                UL = Point(rowPoints[size_t(ay)][size_t(P(0))].x, A(ay, 0).y);
                UR = A(ay, 1);
                LR = A(ay + 1, 1);
                LL = Point(rowPoints[size_t(ay)][size_t(P(0))].x, A(ay + 1, 0).y);
            } else if (ax == 0) {
                UL = Point(A(R - 1, 0).x, ty(R - 1));
                UR = A(R - 1, 1);
                LR = A(R, 1);
                LL = Point(A(R, 0).x, ty(R));
            } else {
                UL = A(ay, ax);
                UR = A(ay, ax + 1);
                LR = A(ay + 1, ax + 1);
                LL = A(ay + 1, ax);
            }
            t.print("\tupperLeftPoint ( P1 ) : ( %d, %d )\n", UL.x, UL.y);
            t.print("\tupperRightPoint( P2 ) : ( %d, %d )\n", UR.x, UR.y);
            t.print("\tlowerRightPoint( P3 ) : ( %d, %d )\n", LR.x, LR.y);
            t.print("\tlowerLeftPoint ( P4 ) : ( %d, %d )\n", LL.x, LL.y);
            grid->initArea(ax, ay);
            GridQuad quad;
            quad.p[0] = UL, quad.p[1] = UR, quad.p[2] = LR, quad.p[3] = LL;
            auto angle = [](const Point &from, const Point &to) {
                return std::atan2(float(to.y - from.y), float(to.x - from.x));
            };
            quad.a[0] = angle(UL, UR), quad.a[1] = angle(UR, LR), quad.a[2] = angle(LL, LR), quad.a[3] = angle(UL, LL);
            // A quadrilateral with a side of no length maps nothing.
            if (UL == UR || UR == LR || LL == LR || UL == LL)
                throw SymbolNotFoundException("degenerate grid area");
            // In this mapping the left and right sides are the ends of the fan, which suits lines
            // running from top to bottom.
            const QuadMapping cm = makeQuadMapping(0, true, quad);
            for (int c = c0; c <= c1; ++c) {
                const Point S = colStart.at(size_t(c));
                // The start point is projected on the top side to get its distance d from UL, and
                // e is the full length of the left side, so the mapped point falls on the lower
                // border. Columns left of UL have a negative d and are extrapolated.
                float d = float(S.x - UL.x) * cm.cos1 + float(S.y - UL.y) * cm.sin1, e = cm.extent2;
                mapQuadPoint(cm, d, e);
                const Point E(roundHalf(d), roundHalf(e));
                colEnd.at(size_t(c)) = E;
                // In the top row of areas the line starts at module row 6, not at row 0. Rows 0 to
                // 5 are still sampled, since crossing() extends the lines beyond their ends.
                grid->addXLine(ax, ay, Line(S, E));
            }
            if (t.enabled)
                t.drawAreaLines(ax, ay, grid->getXLines(ax, ay), 4);
            // For the rows the roles change: the top and bottom sides fan, the start point is
            // projected on the left side, and d is the full length of the top side, so the end
            // falls on the right border.
            const QuadMapping rm = makeQuadMapping(0, false, quad);
            for (int r = r0; r <= r1; ++r) {
                const Point S = rowStart.at(size_t(r));
                float e = float(S.x - UL.x) * rm.cos2 + float(S.y - UL.y) * rm.sin2, d = rm.extent1;
                mapQuadPoint(rm, d, e);
                const Point E(roundHalf(d), roundHalf(e));
                rowEnd.at(size_t(r)) = E;
                grid->addYLine(ax, ay, Line(S, E));
            }
            if (t.enabled)
                t.drawAreaLines(ax, ay, grid->getYLines(ax, ay), 4);
        }
    if (t.enabled)
        for (int ay = 0; ay < R; ++ay)
            for (int ax = 0; ax < R; ++ax) {
                t.drawLines(grid->getXLines(ax, ay), 4);
                t.drawLines(grid->getYLines(ax, ay), 4);
            }
    return grid;
}

// ---- image reader ---------------------------------------------------------------------------

void QRCodeImageReader::release()
{
    dropBitmap();
    samplingGrid.reset();
    finderPattern.reset();
    alignmentPattern.reset();
    levels_.clear();
    lastMatrix_.clear();
}

std::unique_ptr<QRCodeSymbol> QRCodeImageReader::sampleSymbol(bool skipRepeat)
{
    // The cached grey levels belong to the grid they were sampled with. The grid may be new or
    // moved when this is called, so they go first.
    levels_.clear();
    Bitmap matrix;
    try {
        matrix = getQRCodeMatrix(*bitmap, *samplingGrid);
    } catch (const std::logic_error &e) {
        // Failures of crossing() and of the bounds check are both std::out_of_range, hence logic
        // errors, and leave here as SymbolNotFoundException.
        tracer().print("%s\n", e.what());
        throw SymbolNotFoundException(e.what());
    }
    tracer().write(std::string("QRCodeMatrix ") + kBanner);
    tracer().saveMatrix(matrix, 0);
    // With skipRepeat a null result means that the modules equal those of the last symbol, so
    // there is nothing new to decode. Without it a symbol is built even for equal modules.
    if (skipRepeat && matrix == lastMatrix_)
        return nullptr;
    lastMatrix_ = matrix;
    return std::make_unique<QRCodeSymbol>(matrix);
}

// Fills finderPattern and then alignmentPattern, which needs the finder's version, from the
// current bitmap. Detection failures are rethrown as SymbolNotFoundException, the one type the
// level loop in getQRCodeSymbolWithTiming() catches.
void QRCodeImageReader::findPatterns(const Corners &corners, bool timing)
{
    Tracer &t = tracer();
    try {
        finderPattern = FinderPattern::findFinderPattern(*bitmap, corners);
    } catch (const FinderPatternNotFoundException &e) {
        t.write(std::string(e.what()) + "\n");
        throw SymbolNotFoundException(e.what());
    } catch (const VersionInformationException &e) {
        t.write(std::string(e.what()) + "\n");
        throw SymbolNotFoundException(e.what());
    }
    if (t.enabled)
        t.write(std::string("FinderPattern ") + kBanner + finderPattern->dump());
    // With timing the bad version counts as a miss, so another threshold level can still be tried;
    // without it the caller learns the distinct reason.
    if (finderPattern->version < 1 || finderPattern->version > 40) {
        if (timing)
            throw SymbolNotFoundException("version");
        throw InvalidVersionException("version");
    }
    try {
        alignmentPattern = AlignmentPattern::getLogicalCenter(*bitmap, *finderPattern);
    } catch (const AlignmentPatternNotFoundException &e) {
        throw SymbolNotFoundException(e.what());
    }
    if (t.enabled)
        t.write(std::string("AlignmentPatterns ") + kBanner + alignmentPattern->dump());
}

void QRCodeImageReader::dropBitmap()
{
    // The storage must be taken out of the bitmap before the reset destroys it; it goes to the
    // module state's spare bits.
    if (bitmap)
        ModuleState::keep(state().spareBits, bitmap->release());
    bitmap.reset();
}

QRCodeImageReader::~QRCodeImageReader()
{
    dropBitmap();
}

// Called before each binarisation of a whole image, so a page over its budget is refused before
// the work is done and nothing is counted for it. The product is formed in double, which avoids
// int overflow on large images.
void QRCodeImageReader::spendBinarisation(const QRCodeImage &image)
{
    ModuleState &s = state();
    const double pixels = double(image.getWidth()) * image.getHeight();
    if (s.pageBudget && !s.budgetLeft(pixels))
        throw SymbolNotFoundException("Binarisations of the page used up");
    ++s.binarisations;
    s.binarisedPixels += pixels;
}

std::unique_ptr<QRCodeSymbol> QRCodeImageReader::getQRCodeSymbolWithTiming(const QRCodeImage &image,
                                                                           const Corners &corners,
                                                                           const std::vector<int> &levels)
{
    Tracer &t = tracer();
    size_t k = 0;
    // Tries the levels in order until one gives a grid. A grid already held skips the search and
    // is sampled as it is, so release() has to come first for a new symbol. An empty list of
    // levels ends in the std::out_of_range of at(), which the handler below does not catch.
    while (!samplingGrid) {
        try {
            t.print("Threshold level %d\n\n", levels.at(k));
            // The old bitmap is dropped before the budget is checked, so a refused attempt leaves
            // no bitmap behind. The refusal itself is caught below like any other miss.
            dropBitmap();
            spendBinarisation(image);
            bitmap = std::make_unique<Bitmap>(
                image.binarize(0, 0, image.getWidth(), image.getHeight(), levels.at(k)));
            t.write(std::string("binarization ") + kBanner);
            t.saveMatrix(*bitmap, 1);
            findPatterns(corners, true);
            samplingGrid = getSamplingGrid(*finderPattern, *alignmentPattern, *bitmap);
            if (!samplingGrid)
                throw SymbolNotFoundException("FinderPattern");
        } catch (const SymbolNotFoundException &) {
            if (t.enabled) {
                t.print("getQRCodeSymbolWithTiming() : pattern/grid Not Found\n");
                ++t.stepNo;
            }
            // After the last level the search gives up. Otherwise the partial results of the
            // failed level are cleared, so that the next one starts afresh.
            if (++k >= levels.size())
                throw SymbolNotFoundException("FinderPattern");
            samplingGrid.reset();
            finderPattern.reset();
            alignmentPattern.reset();
        }
    }
    // Keeps the index of the level that worked, not its value.
    thresholdIndex = int(k);
    if (t.enabled)
        t.write(std::string("Sampling Grid ") + kBanner + samplingGrid->dump());
    return sampleSymbol();
}

std::unique_ptr<QRCodeSymbol> QRCodeImageReader::getQRCodeSymbol(const QRCodeImage &image, const Corners &corners,
                                                                 int threshold)
{
    Tracer &t = tracer();
    t.print("Theshold level %d\n\n", threshold);
    dropBitmap();
    spendBinarisation(image);
    bitmap = std::make_unique<Bitmap>(image.binarize(0, 0, image.getWidth(), image.getHeight(), threshold));
    t.write(std::string("binarination ") + kBanner);
    t.saveMatrix(*bitmap, 1);
    findPatterns(corners, false);
    // Passing the non-const alignment pattern without a bitmap selects the corner-pitch grid,
    // which also writes the finder centres into that pattern. Unlike the timing variant, there is
    // one threshold and no retry, and a grid already held is replaced.
    samplingGrid = getSamplingGrid(*finderPattern, *alignmentPattern);
    if (t.enabled)
        t.write(std::string("Sampling Grid ") + kBanner + samplingGrid->dump());
    return sampleSymbol();
}

std::unique_ptr<QRCodeSymbol> QRCodeImageReader::getQRCodeSymbolWithAdjustedGrid(const Point &step)
{
    if (!samplingGrid || !bitmap)
        throw SymbolNotFoundException(
            "QRCodeImageReader::getQRCodeSymbolWithAdjustedGrid() : FinderPattern sampling grid is null");
    tracer().write("QRCodeImageReader::getQRCodeSymbolWithAdjustedGrid() Sampling grid adjusted of " + step.text() +
                   "\n");
    // The held grid itself is moved, not a copy, so later samplings start from the moved one. The
    // existing bitmap is sampled again without a new binarisation, and null comes back when the
    // step changed no module.
    samplingGrid->adjust(step);
    return sampleSymbol(true);
}

// Samples the held grid again at another threshold, without searching for patterns. It returns
// null when the modules equal the last ones, which lets a caller sweep thresholds and decode only
// what differs.
std::unique_ptr<QRCodeSymbol> QRCodeImageReader::getQRCodeMatrix(const QRCodeImage &image, int threshold)
{
    if (!samplingGrid)
        throw DecodingFailedException("QRCodeImageReader::getQRCodeMatrix() : FinderPattern sampling grid is null");
    Tracer &t = tracer();
    t.write("QRCodeImageReader::getQRCodeMatrix() threshold value " + toString(threshold) + "\n");
    Bitmap matrix;
    if (t.enabled) {
        matrix = getQRCodeMatrix(image, threshold, *samplingGrid);
    } else {
        // The grid stays while the thresholds are swept: its crossings and
        // pixels are looked at once, each threshold then a comparison.
        if (levels_.empty())
            levels_ = moduleLevels(image, *samplingGrid);
        // A module is dark when its stored level is below the threshold, the same rule that
        // sampleGrid() applies by counting pixels: level 100 is light at threshold 100 and dark at
        // 101.
        matrix.resize(levels_.rows, levels_.cols);
        for (int r = 0; r < levels_.rows; ++r) {
            const uint8_t *in = levels_.row(r);
            uint8_t *out = matrix.rowData(r);
            for (int c = 0; c < levels_.cols; ++c)
                out[c] = in[c] < threshold ? 0 : 1;
        }
    }
    t.write(std::string("QRCodeMatrix ") + kBanner);
    t.saveMatrix(matrix, 0);
    // The same modules as the last symbol sampled decode as they did.
    if (matrix == lastMatrix_)
        return nullptr;
    lastMatrix_ = matrix;
    return std::make_unique<QRCodeSymbol>(matrix);
}

}  // namespace QRCode
