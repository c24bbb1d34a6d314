// The second stage's candidate for a character crossed by a pen stroke or
// a stamp's line as dark as the print (WithoutStroke).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "DvkClassify.h"
#include "DvkLineSearchCore.h"

namespace dvk::line_search {

namespace {

// A flatter stroke's run along at the band's edge, where it leaves it.
struct EdgeRun {
    int32_t edge = 0, first = 0, end = 0;
};

// A stroke met where it leaves the band: its run along at the band's edge,
// and how many rows along it moves per position into the band.
struct Crossing {
    int32_t edge = 0, dir = 0;  // the edge position outside the band; -1 over it, 1 under it
    double centre = 0, slope = 0;
    int32_t width = 0;  // rows taken out on each side of its centre
    int32_t depth = 0;  // positions into the band it is followed, at most
    bool flat = false;  // flatter than kStroke.flattest (kFlatStroke)
};

}  // namespace

// A character crossed by a stroke holds the stroke's pixels in its box and
// is rejected.  Outside the line's band only the stroke has ink: where ink
// leaves the band through its top or base as a thin run that runs on, it
// is a crossing, and its line followed outwards is carried on straight
// through the band while its path holds ink; the pixels on that path are
// taken out of the planes and the ink left classified once more.  A
// character does not stick out of the band so far; a stroke alone leaves
// too little ink, and what is left of it in a gap is a mark at most.
bool LineSearch::WithoutStroke(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &,
                               const Outcome &out, Candidate &c) {
    if (out.accepted || e.end - e.first > kMaxFrameBits) return false;
    int32_t top = 0, base = 0;
    if (!BandOf(std::max(regionFirst_, count_ - kBandCharacters), count_, -1, top, base)) return false;
    const int32_t la = std::max(a, top - kLineBandMargin), lb = std::min(b, base + kLineBandMargin);
    const int32_t height = lb - la;
    if (height < 3) return false;
    const int32_t least = std::max(kStroke.traceMin, height * kStroke.outside.first / kStroke.outside.second);
    const int32_t reach = std::max(height / 2, least);
    // Only in a 1-bit image are a flatter stroke followed into the band and
    // a steep one past the extent passed over: there a thin pen's line and
    // the print merge, where grey keeps the levels that part them (a grey
    // 'V' on a '3' turned in the band, and other print under a line, read
    // worse so).
    const bool oneBit = levels_ == 2;
    const int32_t flatDepth = height * kFlatStroke.depth.first / kFlatStroke.depth.second;
    auto ink = [&](int32_t r, int32_t p) { return img_.At(r, p) > int32_t(thr_[r]); };
    // Each run of ink at position p in rows [first, end): f(run's first row, its end).
    auto eachRun = [&](int32_t p, int32_t first, int32_t end, auto &&f) {
        for (int32_t r = first; r < end;) {
            if (!ink(r, p)) {
                ++r;
                continue;
            }
            int32_t r1 = r;
            while (r1 < end && ink(r1, p)) ++r1;
            f(r, r1);
            r = r1;
        }
    };
    // A run at the band's edge followed outwards while it runs on, each
    // step at most kStroke.slope rows along: the steps it ran, and in
    // `near` its centre `least` steps out, as a pen stroke bends further out.
    // With `point` (the 'V' look) it keeps, where the two arms of a 'V' part
    // outwards, to the arm nearest its course, and `fork` is the step they
    // parted at; `pointSeen` tells a look that a 'V' was met.
    bool point = false, pointSeen = false;
    auto outward = [&](int32_t p0, int32_t dir, int32_t run, double c0, double &near, int32_t &fork) {
        const int32_t half = run / 2 + kStroke.slope;
        double centre = c0, drift = 0;
        int32_t steps = 0;
        fork = 0;
        for (int32_t d = 1; d <= reach; ++d) {
            const int32_t p = p0 + dir * d;
            if (p < region_.x0 || p >= region_.x1) break;
            const int32_t q = int32_t(std::lround(centre + drift));
            const int32_t q0 = std::max(region_.y0, q - half), q1 = std::min(region_.y1, q + half + 1);
            Spend(std::max(q1 - q0, 0));
            int64_t sum = 0;
            int32_t rows = 0, pieces = 0, nearest = 0;
            double best = 0, bestOff = 0;
            eachRun(p, q0, q1, [&](int32_t y, int32_t y1) {
                const double mid = (y + y1 - 1) / 2.0, off = std::abs(mid - (centre + drift));
                if (pieces++ == 0 || off < bestOff) {
                    bestOff = off;
                    best = mid;
                    nearest = y1 - y;
                }
                sum += int64_t(y + y1 - 1) * (y1 - y);
                rows += y1 - y;
            });
            if (pieces > 1 && d <= kStrokePoint.fork) {
                pointSeen = true;
                if (fork == 0) fork = d;
            }
            if (point) rows = nearest;
            if (rows == 0 || rows > run + 2 * kStroke.slope) break;
            const double next = point ? best : double(sum) / (2.0 * rows);
            if (point) drift = next - centre;
            centre = next;
            steps = d;
            if (d == least) near = centre;
        }
        return steps;
    };
    // A steep stroke's run there: one that crosses the band.
    auto steepRun = [&](int32_t p0, int32_t dir, int32_t r, int32_t r1) {
        const int32_t run = r1 - r;
        if (run * kStroke.run.second >= font_->params.maxCharWidth * kStroke.run.first) return false;
        const double c0 = (r + r1 - 1) / 2.0;
        double near = c0;
        int32_t fork = 0;
        return outward(p0, dir, run, c0, near, fork) >= least &&
               std::abs(near - c0) * kStroke.flattest.second <= least * kStroke.flattest.first;
    };
    // One look at the extent: the character left without the strokes found,
    // and its angle.
    auto look = [&](Candidate &got, double &angle) -> bool {
        // A wide extent begun by a stroke before the character cuts it off
        // at the extent's end: then once more from the character's first row.
        Extent cut = e;
        for (;;) {
            std::vector<Crossing> crossings;
            std::vector<EdgeRun> leaving;  // the edge runs of flatter strokes
            bool touched[2] = {false, false};  // by a flatter stroke, over and under the band
            for (const int32_t dir : {-1, 1}) {
                const int32_t p0 = dir < 0 ? la - 1 : lb;
                if (p0 < region_.x0 || p0 >= region_.x1) continue;
                // A flatter stroke may leave the band beside the extent and run
                // on into it, over its neighbour's top.
                const int32_t beside =
                    font_->params.maxCharWidth * kFlatStroke.beside.first / kFlatStroke.beside.second;
                const int32_t lo = std::max(region_.y0, cut.first - beside),
                              hi = std::min(region_.y1, cut.end + beside);
                Spend(hi - lo);
                const std::pair<int32_t, int32_t> spans[] = {{cut.first, cut.end}, {lo, cut.first}, {cut.end, hi}};
                for (const auto &[first, end] : spans) {
                    eachRun(p0, first, end, [&](int32_t r, int32_t r1) {
                        const bool within = first == cut.first;
                        const int32_t run = r1 - r;
                        const double c0 = (r + r1 - 1) / 2.0;
                        // A bar or a rule along the line runs on; a stroke meeting
                        // the band at a slant, or turning on a character's top,
                        // leaves a longer run than its width.
                        if (run * kStroke.run.second >= font_->params.maxCharWidth * kStroke.run.first) return;
                        double near = c0;
                        int32_t fork = 0;
                        const int32_t steps = outward(p0, dir, run, c0, near, fork);
                        // A flatter stroke runs along a character's bars, and what is
                        // left of the character without them may be another: it is
                        // taken out where it touches the band, below, and followed
                        // into it only so far (kFlatStroke).
                        if (steps < least) return;
                        const bool flatter =
                            std::abs(near - c0) * kStroke.flattest.second > least * kStroke.flattest.first;
                        if (!within && !(flatter && oneBit)) return;
                        if (flatter) {
                            if (within) {
                                touched[dir > 0] = true;
                                leaving.push_back({p0, r, r1});
                            }
                            if (oneBit)
                                crossings.push_back(Crossing{p0, dir, c0, (c0 - near) / least,
                                                             run / 2 + kStroke.margin, flatDepth, true});
                            return;
                        }
                        // In the 'V' look, two arms parting just out of the
                        // band meet at its edge: the point goes no further in.
                        crossings.push_back(Crossing{p0, dir, c0, (c0 - near) / least, run / 2 + kStroke.margin,
                                                     point && fork > 0 ? kStrokePoint.past : height});
                    });
                }
            }
            // Two arms leaving by the same edge whose paths meet in the band
            // are a 'V' with its point there: the pen turned, and what lies
            // past the point is the character's.
            for (Crossing &k : crossings)
                for (const Crossing &o : crossings) {
                    if (!point || &k == &o || k.flat || o.flat || k.edge != o.edge || k.slope == o.slope) continue;
                    const double meet = (o.centre - k.centre) / (k.slope - o.slope);
                    if (meet > 0 && meet < k.depth)
                        k.depth = std::min(k.depth, int32_t(std::ceil(meet)) + kStrokePoint.past);
                }
            if (crossings.empty() && !touched[0] && !touched[1]) return false;
            BuildPlanes(cut, a, b, 0, 0, 0);
            std::vector<uint32_t> taken(size_t(height), 0u);
            // A flatter stroke running on out of the band that touches it: the
            // ink of the band's edge position next to its ink is taken out (and
            // its path further in, as a crossing's, only so far).
            for (const int32_t dir : {-1, 1}) {
                if (!touched[dir > 0]) continue;
                const int32_t p0 = dir < 0 ? la - 1 : lb, edge = dir < 0 ? la : lb - 1;
                Spend(cut.end - cut.first);
                uint32_t outside = 0;
                for (int32_t r = cut.first; r < cut.end; ++r) outside |= uint32_t(ink(r, p0)) << (r - cut.first);
                taken[size_t(edge - la)] |= planes_[size_t(edge)] & (outside | outside << 1 | outside >> 1);
            }
            // A steep stroke whose ink goes on across the whole band: where it
            // crosses a character's bars it hides them (UnderStroke).
            bool through = false;
            for (const Crossing &k : crossings)
                for (int32_t step = 1, gap = 0; step <= k.depth && gap <= kStroke.gap; ++step) {
                    const int32_t x = k.edge - k.dir * step;
                    const int32_t cx = int32_t(std::lround(k.centre + k.slope * step));
                    const int32_t q0 = std::max(cut.first, cx - k.width), q1 = std::min(cut.end, cx + k.width + 1);
                    uint32_t path = 0;
                    for (int32_t q = q0; q < q1; ++q) path |= 1u << (q - cut.first);
                    const uint32_t hit = planes_[size_t(x)] & path;
                    // Outside the extent's rows (a flatter stroke from beside it)
                    // its path holds nothing to end it.
                    gap = hit || q0 >= q1 ? 0 : gap + 1;
                    taken[size_t(x - la)] |= hit;
                    through = through || (!k.flat && hit && step >= height - kStroke.gap);
                }
            for (int32_t x = la; x < lb; ++x) planes_[size_t(x)] &= ~taken[size_t(x - la)];
            // The character's box is that of the ink left, from its first row on
            // as long as a character at most: the stroke's path leaves blanks in
            // it, across and along, that a walk of boxes would cut at.
            int32_t bridge = font_->params.alongGapTolerance;
            // A flatter stroke's path crosses the character's bars more along
            // than across: bridged, the blank to the next character would be.
            for (const Crossing &k : crossings)
                if (!k.flat) bridge = std::max(bridge, 2 * k.width + 1);
            uint32_t left = 0;
            for (int32_t x = la; x < lb; ++x) left |= planes_[size_t(x)];
            if (left == 0) return false;
            const int32_t r0 = __builtin_ctz(left);
            // It ends at a blank, or at the end of an extent that is not wide:
            // else the character runs on past the rows searched.
            int32_t last = r0;
            bool closed = !cut.wide;
            int32_t blank = 0;
            for (int32_t r = r0 + 1; r < cut.end - cut.first; ++r) {
                if (left >> r & 1u) {
                    last = r;
                    blank = 0;
                    if (r - r0 >= font_->params.maxCharWidth) {
                        closed = false;
                        break;
                    }
                } else if (++blank > bridge) {
                    closed = true;
                    break;
                }
            }
            // A blank that reaches the end of a wide extent is looked for on
            // past it, in the band: the next character may stand just after.
            if (!closed && cut.wide && blank > 0 && last - r0 < font_->params.maxCharWidth) {
                for (int32_t r = cut.end; r < region_.y1 && blank <= bridge; ++r, ++blank) {
                    Spend(lb - la);
                    bool any = false;
                    for (int32_t p = la; p < lb && !any; ++p) any = ink(r, p);
                    if (any) break;
                }
                closed = blank > bridge;
            }
            Box box{lb, la, cut.first + r0, cut.first + last + 1};
            const uint32_t rows = (last - r0 + 1 >= 32 ? ~0u : (1u << (last - r0 + 1)) - 1u) << r0;
            // A stroke that only touched the character's end took no pixel of
            // its box, but a row next to it.
            const uint32_t touching = rows | rows << 1 | rows >> 1;
            int64_t inBox = 0, beside = 0;
            for (int32_t x = la; x < lb; ++x) {
                inBox += __builtin_popcount(taken[size_t(x - la)] & rows);
                beside += __builtin_popcount(taken[size_t(x - la)] & touching & ~rows);
                if (!(planes_[size_t(x)] & rows)) continue;
                box.x0 = std::min(box.x0, x);
                box.x1 = x + 1;
            }
            if (!closed && cut.wide && r0 > 0 && cut.first == e.first) {
                cut.first += r0;
                cut.end = std::min(regionEnd, cut.first + (e.end - e.first));
                continue;
            }
            if (!closed || box.y1 - box.y0 < font_->params.minCharWidth) return false;
            // Ink at the band's edge past the character, up to the next one, other
            // than a stroke's own run: a stroke running on there touches the
            // next character, and read after this one without its pixels taken
            // out it may pass for another.  This one stays a '!' with it.  A
            // stroke turning away outside the band touches neither.  A flatter
            // stroke's run that reaches the box's end is its own as far as it
            // runs on unbroken and no longer than a stroke's run (kStroke.run):
            // the extent cut it at its end, and it leaves the band there.
            const int32_t nextEnd = std::min(region_.y1, box.y1 + font_->params.charPitch);
            bool passed = false;  // a steep stroke past the extent was passed over
            for (const int32_t dir : {-1, 1}) {
                const int32_t p = dir < 0 ? la - 1 : lb;
                if (p < region_.x0 || p >= region_.x1) continue;
                Spend(std::max(nextEnd - box.y1, 0));
                int32_t runFirst = -1;
                for (const EdgeRun &k : leaving)
                    if (k.edge == p && k.first < box.y1 && k.end >= box.y1) runFirst = k.first;
                for (int32_t r = box.y1; r < nextEnd; ++r) {
                    const int32_t run = r + 1 - runFirst;
                    if (runFirst >= 0 && (run * kStroke.run.second >= font_->params.maxCharWidth * kStroke.run.first ||
                                          !ink(r, p)))
                        runFirst = -1;
                    bool own = runFirst >= 0;
                    for (const Crossing &k : crossings) own = own || (k.edge == p && std::abs(r - k.centre) <= k.width);
                    // A steep stroke of its own begun past the extent (which
                    // this one's search did not see) crosses the band at the
                    // next character, not along it from this one.
                    if (!own && oneBit && ink(r, p) && r >= cut.end && !ink(r - 1, p)) {
                        int32_t r1 = r;
                        while (r1 < region_.y1 && ink(r1, p)) ++r1;
                        if (steepRun(p, dir, r, r1)) {
                            passed = true;
                            r = r1 - 1;
                            continue;
                        }
                    }
                    if (!own && ink(r, p)) return false;
                }
            }
            // The stroke's pixels taken out of the box, against the ink left: a
            // box mostly stroke is no character, nor one the stroke missed.
            const int64_t stroke = inBox + beside;
            if (stroke == 0) return false;
            // What is left of a stroke in a gap has the shape of a mark.  A box
            // the stroke only touched (beside it, or a flatter one at its edge)
            // is read apart from ink that was one with it, some of which may
            // have been its own: it must reach the angle of a damaged line.
            Classification cl;
            // So must one a flatter stroke was taken out of (over it), or one
            // with a stroke past it passed over.
            const bool steep =
                std::any_of(crossings.begin(), crossings.end(), [](const Crossing &k) { return !k.flat; });
            const bool flat =
                std::any_of(crossings.begin(), crossings.end(), [](const Crossing &k) { return k.flat; });
            const bool read = stroke * kStroke.share.second <= InkIn(cut, box) * kStroke.share.first &&
                              Classify(cut, box, cl) && !SmallMark(cl.best) &&
                              !((inBox == 0 || !steep || flat || passed) &&
                                classification_angle(cl) < damaged_line_angle(1));
            // At 200 dpi a pen's line is as wide as the bars it crosses, and
            // the ink left of a character it crossed is no character.
            if (!read &&
                !(inBox > 0 && steep && !flat && !passed && through && UnderStroke(cut, box, taken, la, inBox, cl)))
                return false;
            got.box = box;
            got.chr = cl.best;
            angle = classification_angle(cl);
            return true;
        }
    };
    Candidate plain;
    double plainAngle = 0;
    const bool read = look(plain, plainAngle);
    if (read) c = plain;
    // A 'V' met near the band, and the character read short of a damaged
    // line's angle or not at all: looked at once more with its point ended
    // (kStrokePoint), which must reach that angle and do better.
    if (!pointSeen || (read && plainAngle >= damaged_line_angle(1))) return read;
    point = true;
    Candidate v;
    double vAngle = 0;
    if (!look(v, vAngle) || vAngle < damaged_line_angle(1) || (read && vAngle <= plainAngle)) return read;
    c = v;
    return true;
}

// The ink left is read as before, and once more with the stroke's pixels
// hidden: each class is scored at what its bars under the stroke would
// need.  Both must name the same class.
bool LineSearch::UnderStroke(const Extent &e, const Box &box, const std::vector<uint32_t> &taken, int32_t la,
                             int64_t hidden, Classification &c) {
    const int64_t area = int64_t(box.x1 - box.x0) * (box.y1 - box.y0);
    if (hidden * kCrossedGlyph.hidden.second > area * kCrossedGlyph.hidden.first) return false;
    // A box begun or ended at the extent's own ends with ink past them: the
    // character went on there, and only some of it would be read.
    for (const int32_t r : {e.first - 1, e.end}) {
        if ((r != box.y0 - 1 && r != box.y1) || r < region_.y0 || r >= region_.y1) continue;
        Spend(box.x1 - box.x0);
        for (int32_t x = box.x0; x < box.x1; ++x)
            if (img_.At(r, x) > int32_t(thr_[r])) return false;
    }
    // Nor may the character run on under the stroke's pixels past the box's
    // ends further than its class allows (a bar left of a '9' is no '1').
    uint32_t inkOrStroke = 0;
    for (int32_t x = box.x0; x < box.x1; ++x) inkOrStroke |= taken[size_t(x - la)] | planes_[size_t(x)];
    int32_t w0 = box.y0 - e.first, w1 = box.y1 - e.first;
    while (w0 > 0 && (inkOrStroke >> (w0 - 1) & 1u)) --w0;
    while (w1 < 32 && (inkOrStroke >> w1 & 1u)) ++w1;
    const Box whole{box.x0, box.x1, e.first + w0, e.first + w1};
    if (++work_.boxes > work_.boxLimit) throw WorkBoundExceeded{};
    const ClassifierTable &t = font_->classifier;
    Spend(int64_t(t.frameRows) * t.tuplesPerRow * int64_t(t.blocks.size()));
    std::vector<uint32_t> stroke(planes_.size(), 0u), unknown(frame_.size(), 0u);
    for (int32_t x = box.x0; x < box.x1; ++x) stroke[size_t(x)] = taken[size_t(x - la)];
    frame_from_box(*font_, e.first, box, stroke.data(), unknown.data(), doubled_);
    frame_from_box(*font_, e.first, box, planes_.data(), frame_.data(), doubled_);
    const Classification left = classify_character(*font_, frame_.data(), dpi_);
    c = classify_with_unknown(*font_, frame_.data(), unknown.data(), dpi_);
    if (c.best == '!' || c.best != left.best || SmallMark(c.best) || !size_class_accepts(box, sizes_, c.best) ||
        !size_class_accepts(whole, sizes_, c.best))
        return false;
    if (!confidence_test(c, *font_, dpi_) || classification_angle(c) < damaged_line_angle(1)) return false;
    return PlaceOfMark(box, c.best) == MarkFit::Fits;
}

}  // namespace dvk::line_search
