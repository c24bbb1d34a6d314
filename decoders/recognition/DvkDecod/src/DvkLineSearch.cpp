#include "DvkLineSearch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "DvkCapture.h"
#include "DvkClassify.h"
#include "DvkLineSearchSecond.h"
#include "DvkTextLines.h"
#include "DvkThresholds.h"

namespace dvk {

ReadFonts FontsOfRead(const FontTable &table, const ReadTextOptions &options) {
    ReadFonts f;
    if (options.readType == 'N') {
        f.first = table.Get(static_cast<unsigned char>(options.font));
    } else if (options.readType == 'X') {
        f.first = table.Get(kMixedFirstFont);
        f.second = table.Get(kMixedSecondFont);
        if (!f.second) f.first = nullptr;
    }
    return f;
}

LineParams MakeLineParams(const FontRecord &font, bool fastMode) {
    const FontParams &f = font.params;
    LineParams lp;
    lp.bandHalfWidth = f.lineBandBase + 5;
    lp.tallLimit = f.lineBandBase + 8;
    lp.nextGap = f.charGap / 2;
    lp.step = 1;
    if (fastMode) {
        const int32_t c = f.maxCharWidth - f.alongGapTolerance - f.fastStepBase + 1;
        lp.step = c < f.minCharWidth ? std::max(c, 1) : f.minCharWidth;
    }
    return lp;
}

namespace {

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

// The search along one region, in three layers:
//  1. The search of the codeline reader: extents along the line
//     (FindExtent, offsets raised on a wide one), their passes of bit
//     planes (Passes), the walk of candidate boxes by alternating cuts
//     (Walk, WalkStep, Cut) and the classifier's verdict on each box
//     (Classify: sure, fits a size class and, for a mark, its place).
//  2. A second try at an extent the first did not read, one step each:
//     the rows of the wide extent an offset split it from, a symbol box
//     cut narrower, the cell the pitch gives after the last character
//     (InCell), a level under the thresholds (LevelUnder).
//  3. Checks of the line once read: marks in their place (CheckMarks),
//     a '!' for the pieces of a character broken apart noted along the
//     way, lone marks beside the text (DropLoneMarks).
// Then the second stage (DvkLineSearchSecond.cpp): the stretches no
// character was read in searched again in the line's own band, and a '!'
// for every cell at the pitch with ink and no character.
// All of it is held to the read's work bound (Spend, Classify).
class LineSearch final : public LineAccess {
public:
    LineSearch(const Module &m, const WorkImage &image, const uint8_t *thresholds, int32_t levels,
               const ReadTextOptions &o, const ReadFonts &fonts, int32_t maxTextLen, TextInfo *records, int32_t dpi,
               ReadWork &work)
        : work_(work), m_(m), img_(image), thr_(thresholds), lineThr_(thresholds), levels_(levels), o_(o), fonts_(fonts),
          maxTextLen_(maxTextLen), records_(records), dpi_(dpi), doubled_(dpi == 100),
          planes_(size_t(image.rowLength) + kMaxFrameBits, 0u), frame_(size_t(image.rowLength) + kMaxFrameBits, 0u),
          lowest_(planes_.size(), 0u),
          cacheMax_(size_t(image.rowCount), 0),
          cacheA_(size_t(image.rowCount), -1), cacheB_(size_t(image.rowCount), -1),
          marks_(size_t(std::max(maxTextLen, 0)), 0) {
        SetFont(fonts.first);
    }

    void ReadRegion(const Box &region) {
        region_ = region;
        regionFirst_ = count_;
        const int32_t first = count_;
        int32_t a = region.x0, b = region.x1;
        int32_t pos = region.y0;
        bool lost = false;  // a piece the height of a character was dropped
        Box lostBox{};
        bool lead = false;  // an extent before the first character was not read
        Box leadBox{};
        bool keptToLine = false;
        while (pos < region.y1) {
            auto note = [&](const Box &dropped) {
                if (dropped.y1 <= dropped.y0 || count_ <= first) return;
                lostBox = lost ? Box{std::min(lostBox.x0, dropped.x0), std::max(lostBox.x1, dropped.x1),
                                     lostBox.y0, dropped.y1}
                               : dropped;
                lost = true;
            };
            const bool part = thr_ != lineThr_;
            const bool lostBefore = lost;
            const Box lostBoxBefore = lostBox;
            Box dropped{};
            Extent e = FindExtent(a, b, pos, region.y1, &dropped);
            note(dropped);
            if (!e.found) break;
            const int32_t before = count_;
            Outcome out = SearchExtent(e, a, b, region.y1);
            if (part) {
                // The part's own thresholds are lower than the line's: on a
                // noisy or patterned cheque they let in specks that join
                // characters or make their ink too tall.  What they do not
                // read is read at the line's; a character read there as
                // another is doubtful, a '!'.
                const uint8_t *own = thr_;
                thr_ = lineThr_;
                if (!out.accepted) {
                    count_ = before;
                    lost = lostBefore;
                    lostBox = lostBoxBefore;
                    dropped = Box{};
                    e = FindExtent(a, b, pos, region.y1, &dropped);
                    note(dropped);
                    if (!e.found) {
                        thr_ = own;
                        break;
                    }
                    out = SearchExtent(e, a, b, region.y1);
                } else if (count_ > before && records_[count_ - 1].chr != '!') {
                    const Extent le = FindExtent(a, b, pos, region.y1);
                    const Outcome atLine = le.found ? Tried(le, a, b, region.y1) : Outcome{};
                    if (atLine.accepted && atLine.chr != out.chr && atLine.box.y0 < out.box.y1 &&
                        out.box.y0 < atLine.box.y1) {
                        records_[count_ - 1].chr = '!';
                        marks_[size_t(count_ - 1)] = 0;
                    }
                }
                thr_ = own;
            }
            if (out.accepted && o_.bLocalSearchMode && a == region.x0 && b == region.x1 && !keptToLine &&
                !(out.chr == 'X' && o_.readType == 'X')) {
                // The first character read sets the local band.  One read
                // off the line the window's characters stand on (a stroke
                // or a stamp's frame read as '-') would keep the codeline
                // out of it: it is left out, and the band is that line's.
                int32_t l0 = 0, l1 = 0;
                if (CodelineBand(region, out.box, l0, l1) && (out.box.x1 <= l0 || out.box.x0 >= l1)) {
                    count_ = before;
                    lost = lostBefore;
                    lostBox = lostBoxBefore;
                    a = l0;
                    b = l1;
                    keptToLine = true;
                    continue;
                }
            }
            if (out.unread || out.missed) note(out.box);
            if (out.unread && count_ <= first) {
                lead = true;
                leadBox = out.box;
            }
            if (count_ > before && before == first && lead) {
                // An unread extent as long as a character, within a pitch of
                // the first character read and level with it on one side
                // across and under two tall limits across, is the line's last
                // character; blots and streaks beyond the text are left alone.
                const FontParams &f = font_->params;
                const TextInfo &r = records_[before];
                const bool level = std::abs(leadBox.x0 - r.yi) <= f.charGap || std::abs(leadBox.x1 - r.yf) <= f.charGap;
                if (o_.bShowErrorsMode && r.chr != '!' && level && leadBox.x1 - leadBox.x0 < 2 * lp_.tallLimit &&
                    leadBox.y1 - leadBox.y0 >= f.minCharWidth &&
                    r.xi - leadBox.y1 <= f.charPitch)
                    Insert(before, leadBox, '!');
            }
            if (count_ > before && lost) {
                // Pieces of ink the height of a character, each too narrow to
                // be one but as long as one together, between read characters
                // with room for one more, are a character broken apart: its
                // loss is shown where it was.  A sliver beside a character
                // is a piece of its edge or a streak.  So is a shorter piece
                // within the cell the pitch gives the character after the
                // one before, when the one after starts a whole pitch later:
                // the rest of it too faint to be ink.
                const FontParams &f = font_->params;
                const TextInfo &prev = records_[before - 1], &next = records_[before];
                const int32_t due = prev.xi + f.charPitch;
                const bool inCell = f.charPitch > 0 && next.xi - due >= f.charPitch - f.charGap &&
                                    lostBox.y0 >= due - f.charGap && lostBox.y1 <= due + f.charPitch;
                const bool room = next.xi - prev.xf >= f.minCharWidth + f.charGap &&
                                  (lostBox.y1 - lostBox.y0 >= f.minCharWidth || inCell);
                if (room && o_.bShowErrorsMode && records_[before].chr != '!') Insert(before, lostBox, '!');
                lost = false;
            }
            pos = std::max(out.next, e.first + 1);
            // A mark is no guide to the line: a stroke or a stamp's frame
            // read as one would lead the band off it.
            if (out.accepted && o_.bLocalSearchMode && !SmallMark(out.chr)) {
                const int32_t centre = (out.box.x0 + out.box.x1) / 2;
                a = std::max(region.x0, centre - lp_.bandHalfWidth);
                b = std::min(region.x1, centre + lp_.bandHalfWidth + 1);
            }
        }
        if (lost && o_.bShowErrorsMode && count_ > first) {
            // The same pieces after the last character read, a gap and less
            // than a pitch beyond it, level with it, the ink from the first
            // of them on as long as a character and no longer: the line's
            // last character broken apart.  Other pieces are dirt beyond
            // the text.
            const FontParams &f = font_->params;
            const TextInfo &r = records_[count_ - 1];
            int32_t from = r.xf;
            while (from < lostBox.y0 && !RowInk(from, a, b, 0)) ++from;
            const bool level = std::abs(lostBox.x0 - r.yi) <= f.charGap || std::abs(lostBox.x1 - r.yf) <= f.charGap;
            if (r.chr != '!' && level && from - r.xf >= f.charGap && lostBox.y1 - from >= f.minCharWidth &&
                lostBox.y1 - from <= f.maxCharWidth && lostBox.y0 - r.xf <= f.charPitch)
                Add(Box{lostBox.x0, lostBox.x1, from, lostBox.y1}, '!');
        }
        // The second stage (DvkLineSearchSecond.cpp).  A mixed line's
        // stretches would be searched in the font it ended with.
        const LineGeometry g = Geometry();
        if (o_.bLocalSearchMode && o_.readType != 'X') SearchUnreadStretches(*this, first, g);
        CheckMarks(first);
        if (o_.bShowErrorsMode) dvk::ShowUnreadCells(*this, first, g);
        DropLoneMarks(first);
        Add(region, '_');
        if (o_.bMultiRegions && !o_.bUnifyText) {
            SetFont(fonts_.first);
            thr_ = lineThr_;
        }
    }

    // The across band of the text line in `region` with the most pieces
    // of ink the size of a character, along the rows from a pitch before
    // `box` to kLinePitches after it, with the margin of a line finder's
    // region; false when no line has kLineMembers of them.
    bool CodelineBand(const Box &region, const Box &box, int32_t &x0, int32_t &x1) {
        constexpr int32_t kLinePitches = 12;
        const int32_t pitch = std::max(font_->params.charPitch, font_->params.maxCharWidth);
        const int32_t from = std::max(region.y0, box.y0 - pitch);
        const int32_t to = std::min(region.y1, box.y1 + kLinePitches * pitch);
        if (!CodelineBandOver(region, from, to, x0, x1)) return false;
        x0 = std::max(region.x0, x0 - 4);
        x1 = std::min(region.x1, x1 + 4);
        return true;
    }

    // The second stage's access to the line (DvkLineSearchSecond.h).
    const TextInfo &Record(int32_t k) const override { return records_[k]; }

    void KeepCharacters(int32_t first, int32_t from) override {
        int32_t kept = from;
        for (int32_t k = from; k < count_; ++k)
            if (records_[k].chr != '!' && !SmallMark(records_[k].chr)) {
                marks_[size_t(kept)] = marks_[size_t(k)];
                records_[kept++] = records_[k];
            }
        if (kept == from) {
            count_ = kept;
            return;
        }
        count_ = kept;
        std::vector<std::pair<TextInfo, uint8_t>> all;
        for (int32_t k = first; k < count_; ++k) all.emplace_back(records_[k], marks_[size_t(k)]);
        std::stable_sort(all.begin(), all.end(), [](const auto &l, const auto &r) { return l.first.xi < r.first.xi; });
        for (size_t k = 0; k < all.size(); ++k) {
            records_[first + int32_t(k)] = all[k].first;
            marks_[size_t(first) + k] = all[k].second;
        }
    }

    void SearchRows(int32_t a, int32_t b, int32_t from, int32_t to) override {
        int32_t pos = from;
        while (pos < to) {
            const Extent e = FindExtent(a, b, pos, to);
            if (!e.found) break;
            const Outcome out = SearchExtent(e, a, b, to);
            pos = std::max(out.next, e.first + 1);
        }
    }

    bool LineBand(int32_t first, bool orBusiest, int32_t &top, int32_t &base) override {
        return BandOf(first, count_, -1, top, base) ||
               (orBusiest && CodelineBandOver(region_, region_.y0, region_.y1, top, base));
    }

    int64_t InkPixels(const Box &box, int32_t offset, int64_t *over) override {
        Spend(int64_t(box.x1 - box.x0) * (box.y1 - box.y0));
        int64_t n = 0, sum = 0;
        for (int32_t r = box.y0; r < box.y1; ++r)
            for (int32_t p = box.x0; p < box.x1; ++p) {
                const int32_t v = img_.At(r, p) - int32_t(thr_[r]);
                if (v > offset) {
                    ++n;
                    sum += v;
                }
            }
        if (over) *over = sum;
        return n;
    }

    LineGeometry Geometry() const {
        const FontParams &f = font_->params;
        LineGeometry g;
        g.region = region_;
        g.pitch = f.charPitch;
        g.gap = f.charGap;
        g.minWidth = f.minCharWidth;
        g.nextGap = lp_.nextGap;
        g.height = CharacterHeight();
        return g;
    }

    // The band of the busiest text line of rows [from, to) of `region`,
    // with kLineMembers pieces of ink the size of a character at least.
    bool CodelineBandOver(const Box &region, int32_t from, int32_t to, int32_t &x0, int32_t &x1) {
        constexpr int32_t kLineMembers = 3;
        if (to - from < 3) return false;
        WorkImage rows;
        rows.rowLength = img_.rowLength;
        rows.rowCount = to - from;
        rows.pixels.assign(img_.pixels.begin() + ptrdiff_t(size_t(from) * size_t(img_.rowLength)),
                           img_.pixels.begin() + ptrdiff_t(size_t(to) * size_t(img_.rowLength)));
        Spend(int64_t(rows.rowLength) * rows.rowCount);
        const FontList fonts{fonts_.first, fonts_.second};
        return busiest_text_line(rows, lineThr_ + from, fonts, lp_.bandHalfWidth / 2, region.x0, region.x1,
                                 kLineMembers, x0, x1);
    }

    const FontRecord &Current() const { return *font_; }
    int32_t Count() const override { return count_; }

private:
    void SetFont(const FontRecord *f) {
        font_ = f;
        lp_ = MakeLineParams(*f, m_.fastMode);
        sizes_ = f->sizeClasses;
        int32_t tallest = 0;
        for (const SizeClass &k : f->sizeClasses) tallest = std::max(tallest, k.maxHeight);
        smallMark_.fill(0);
        std::array<uint8_t, 256> listed{};
        for (const SizeClass &k : f->sizeClasses)
            for (const char c : k.characters) {
                const auto u = static_cast<unsigned char>(c);
                smallMark_[u] = (listed[u] ? smallMark_[u] : uint8_t(1)) & uint8_t(k.maxHeight * 2 <= tallest);
                listed[u] = 1;
            }
        if (doubled_) {
            // Across the line a height of 2n doubled rows was n source
            // pixels, 2n - 1 to 2n + 1 rows at 200 dpi: each bound of a
            // class gives a row.
            for (SizeClass &c : sizes_) {
                --c.minHeight;
                ++c.maxHeight;
                for (SegmentRule &r : c.across) {
                    --r.minLength;
                    ++r.maxLength;
                }
            }
        }
    }

    // A character whose every size class is under half a pitch along and
    // half the tallest character across (an apostrophe): a blot of dirt
    // looks the same to the classifier.
    bool IsMark(char c) const {
        int32_t tallest = 0;
        bool any = false, small = true;
        for (const SizeClass &k : font_->sizeClasses) tallest = std::max(tallest, k.maxHeight);
        for (const SizeClass &k : font_->sizeClasses) {
            if (k.characters.find(c) == std::string::npos) continue;
            any = true;
            if (k.maxWidth * 2 > font_->params.charPitch || k.maxHeight * 2 > tallest) small = false;
        }
        return any && small;
    }

    // Marks read in this region with no character within a pitch of them
    // along the line are blots beside the text: the font prints a mark in
    // a character cell, next to its neighbours.
    void DropLoneMarks(int32_t first) {
        const int32_t pitch = font_->params.charPitch;
        if (pitch <= 0) return;
        int32_t kept = first;
        for (int32_t k = first; k < count_; ++k) {
            bool keep = !marks_[size_t(k)];
            for (int32_t j = first; j < count_ && !keep; ++j) {
                if (j == k || marks_[size_t(j)]) continue;
                const int32_t gap = std::max(records_[j].xi - records_[k].xf, records_[k].xi - records_[j].xf);
                keep = gap <= pitch;
            }
            if (!keep) continue;
            marks_[size_t(kept)] = marks_[size_t(k)];
            records_[kept++] = records_[k];
        }
        count_ = kept;
    }

    void Insert(int32_t at, const Box &b, char c) override {
        if (count_ >= maxTextLen_ - 2) return;
        for (int32_t k = count_; k > at; --k) {
            records_[k] = records_[k - 1];
            marks_[size_t(k)] = marks_[size_t(k - 1)];
        }
        ++count_;
        marks_[size_t(at)] = 0;
        TextInfo &r = records_[at];
        r.yi = b.x0;
        r.yf = b.x1;
        r.xi = b.y0;
        r.xf = b.y1;
        r.chr = c;
    }

    void Add(const Box &b, char c) override {
        if (count_ >= maxTextLen_ - 2) return;
        marks_[size_t(count_)] = c != '!' && c != '_' && IsMark(c);
        TextInfo &r = records_[count_++];
        r.yi = b.x0;
        r.yf = b.x1;
        r.xi = b.y0;
        r.xf = b.y1;
        r.chr = c;
    }

    int32_t RowMax(int32_t row, int32_t a, int32_t b) {
        if (cacheA_[size_t(row)] == a && cacheB_[size_t(row)] == b) return cacheMax_[size_t(row)];
        Spend(b - a);
        int32_t mx = 0;
        for (int32_t p = a; p < b; ++p) mx = std::max<int32_t>(mx, img_.At(row, p));
        cacheA_[size_t(row)] = a;
        cacheB_[size_t(row)] = b;
        cacheMax_[size_t(row)] = mx;
        return mx;
    }
    bool RowInk(int32_t row, int32_t a, int32_t b, int32_t offset) override {
        return RowMax(row, a, b) > int32_t(thr_[row]) + offset;
    }

    // The across span of the ink of rows [first, end) at `offset`; empty
    // when there is none.
    Box InkBox(int32_t a, int32_t b, int32_t first, int32_t end, int32_t offset) override {
        Spend(int64_t(b - a) * (end - first));
        Box box{b, a, first, end};
        for (int32_t r = first; r < end; ++r)
            for (int32_t p = a; p < b; ++p)
                if (img_.At(r, p) > int32_t(thr_[r]) + offset) {
                    box.x0 = std::min(box.x0, p);
                    box.x1 = std::max(box.x1, p + 1);
                }
        return box;
    }

    // The least height of the size classes of characters (not marks under
    // half the tallest class across).
    int32_t CharacterHeight() const {
        int32_t tallest = 0, least = INT32_MAX;
        for (const SizeClass &k : font_->sizeClasses) tallest = std::max(tallest, k.maxHeight);
        for (const SizeClass &k : font_->sizeClasses)
            if (k.maxHeight * 2 > tallest) least = std::min(least, k.minHeight);
        return least == INT32_MAX ? 0 : least;
    }

    // `dropped`, when given, gets the rows and across span of the pieces
    // as high as a character that were passed over as too narrow.
    Extent FindExtent(int32_t a, int32_t b, int32_t from, int32_t to, Box *dropped = nullptr) {
        const FontParams &f = font_->params;
        int32_t offset = 0, start = from;
        Extent firstWide;
        int32_t splitLimit = 0;
        for (;;) {
            int32_t first = start;
            while (first < to && !RowInk(first, a, b, offset)) ++first;
            if (first >= to) return firstWide;  // a wide extent noted earlier stands
            int32_t last = first, blank = 0;
            const int32_t limit = std::min(first + f.maxCharWidth - 1, to - 1);
            for (int32_t r = first + 1; r <= limit; ++r) {
                if (RowInk(r, a, b, offset)) {
                    last = r;
                    blank = 0;
                } else if (++blank > f.maxInnerGap) {
                    break;
                }
            }
            Extent e;
            e.found = true;
            e.first = first;
            e.end = last + 1;
            e.offset = offset;
            bool wide = e.end - e.first >= f.maxCharWidth;
            if (!wide && f.touchLookAhead > 0) {
                for (int32_t r = e.end; r < std::min(e.end + f.touchLookAhead, to); ++r)
                    if (RowInk(r, a, b, offset)) {
                        e.end = std::min(first + f.maxCharWidth, to);
                        e.wide = true;
                        return e;
                    }
            }
            if (!wide) {
                if (firstWide.found) {
                    e.wideFirst = firstWide.first;
                    e.wideEnd = firstWide.end;
                }
                if (e.end - e.first < f.minCharWidth) {
                    if (doubled_) {
                        const int32_t joined = JoinedEnd(a, b, e.first, e.end, to, offset, e.bridge);
                        if (joined > 0) {
                            e.end = joined;
                            return e;
                        }
                    }
                    if (dropped && offset == 0 && !firstWide.found) {
                        const Box ink = InkBox(a, b, e.first, e.end, offset);
                        const int32_t height = CharacterHeight();
                        if (height > 0 && ink.x1 - ink.x0 >= height) {
                            if (dropped->y1 > dropped->y0) {
                                dropped->x0 = std::min(dropped->x0, ink.x0);
                                dropped->x1 = std::max(dropped->x1, ink.x1);
                                dropped->y1 = ink.y1;
                            } else {
                                *dropped = ink;
                            }
                        }
                    }
                    start = e.end;
                    offset = 0;
                    continue;
                }
                return e;
            }
            e.wide = true;
            if (offset == 0) {
                if (!firstWide.found) firstWide = e;
                int32_t mx = 0;
                for (int32_t r = e.first; r < e.end; ++r) mx = std::max(mx, RowMax(r, a, b));
                splitLimit = std::clamp((mx - int32_t(thr_[0])) / 2, 0, levels_ - 1);
            }
            ++offset;
            if (offset > splitLimit) {
                firstWide.offset = offset;
                return firstWide;
            }
            start = first;
        }
    }

    // In an image doubled from 100 dpi a blank one source pixel wider than
    // the font's inner gap is two rows over it: the character it parts is
    // two pieces, each narrower than a character.  The piece after a narrow
    // one belongs to it when it is narrow too, the two together are as long
    // as a character, and no ink comes before the next character is due, a
    // pitch less a gap from the first piece.  The end of the two, or -1;
    // `bridge` gets the blank between them.
    int32_t JoinedEnd(int32_t a, int32_t b, int32_t first, int32_t end, int32_t to, int32_t offset,
                      int32_t &bridge) {
        const FontParams &f = font_->params;
        int32_t r = end;
        const int32_t cell = std::min(first + f.maxCharWidth, to);
        while (r < cell && !RowInk(r, a, b, offset)) ++r;
        if (r >= cell) return -1;
        const int32_t piece = r;
        int32_t last = r, blank = 0;
        for (++r; r < to && r - first <= f.maxCharWidth; ++r) {
            if (RowInk(r, a, b, offset)) {
                last = r;
                blank = 0;
            } else if (++blank > f.maxInnerGap) {
                break;
            }
        }
        const int32_t joined = last + 1;
        if (joined - piece >= f.minCharWidth || joined - first < f.minCharWidth || joined - first >= f.maxCharWidth)
            return -1;
        const int32_t due = std::min(first + f.charPitch - f.charGap, to);
        for (r = joined; r < due; ++r)
            if (RowInk(r, a, b, offset)) return -1;
        bridge = piece - end;
        return joined;
    }

    void BuildPlanes(const Extent &e, int32_t a, int32_t b, int32_t mode, int32_t planeOffset, int32_t mean) {
        Spend(int64_t(b - a) * (e.end - e.first));
        for (int32_t p = a; p < b; ++p) {
            uint32_t w = 0;
            for (int32_t r = e.first; r < e.end; ++r) {
                const int32_t v = img_.At(r, p);
                const bool ink = mode == 0 ? v > int32_t(thr_[r]) + planeOffset : v > mean;
                if (ink) w |= 1u << (r - e.first);
            }
            planes_[size_t(p)] = w;
        }
    }

    int32_t MeanOfInk(const Extent &e, int32_t a, int32_t b) {
        Spend(int64_t(b - a) * (e.end - e.first));
        int64_t sum = 0, n = 0;
        for (int32_t r = e.first; r < e.end; ++r)
            for (int32_t p = a; p < b; ++p)
                if (img_.At(r, p) > thr_[r]) {
                    sum += img_.At(r, p);
                    ++n;
                }
        return n ? int32_t(sum / n) : 0;
    }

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
    Step WalkStep(const Extent &e, int32_t ra, int32_t b, uint32_t all, size_t alongFirst, int32_t end) {
        Step st;
        Box &cand = st.cand;
        cand = Box{ra, b, e.first, end};
        bool acrossFaint = true, alongRan = false, alongFaint = true;
        for (;;) {
            const uint32_t rows = cand.y1 - cand.y0 >= 32
                                      ? ~0u
                                      : (((1u << (cand.y1 - cand.y0)) - 1u) << (cand.y0 - e.first));
            auto colInk = [&](int32_t p) { return (planes_[size_t(p)] & rows & all) != 0; };
            const int32_t before = cand.x1 - cand.x0;
            const CutResult ac = Cut(work_.visits, colInk, cand.x0, cand.x1, font_->params, sizes_, true, lp_.tallLimit);
            if (ac.tall) st.tall = true;
            if (!ac.faint) acrossFaint = false;
            if (!ac.found) {
                cand.x1 = b;
                break;
            }
            cand.x0 = ac.start;
            cand.x1 = ac.end;
            if (cand.x1 - cand.x0 != before) {
                auto rowCount = [&](int32_t r) { return InkIn(e, Box{cand.x0, cand.x1, r, r + 1}); };
                uint32_t rowUnion = 0;
                for (int32_t p = cand.x0; p < cand.x1; ++p) rowUnion |= planes_[size_t(p)];
                Spend(cand.x1 - cand.x0);
                auto rowInk = [&](int32_t r) { return (rowUnion >> (r - e.first) & 1u) != 0; };
                // Rows of at least half the widest row's ink (measured
                // only when a symbol's runs do not fit).  In 1 bit at 100
                // dpi thick print may join two bars of a symbol by a line a
                // source pixel or two across, where grey would part them.
                int32_t widest = -1;
                auto thickInk = [&](int32_t r) {
                    if (widest < 0)
                        for (int32_t q = cand.y0; q < cand.y1; ++q) widest = std::max(widest, rowCount(q));
                    return 2 * rowCount(r) >= widest;
                };
                const int32_t alongBefore = cand.y1 - cand.y0;
                const CutResult al = Cut(work_.visits, rowInk, cand.y0, cand.y1, font_->params, sizes_, false, lp_.tallLimit,
                                         alongFirst, e.bridge, doubled_ && levels_ <= 2 ? &thickInk : nullptr);
                alongRan = true;
                if (!al.faint) alongFaint = false;
                if (!al.found) break;
                st.alongClass = al.sizeClass < font_->sizeClasses.size() &&
                                        font_->sizeClasses[al.sizeClass].along.size() > 1
                                    ? al.sizeClass
                                    : SIZE_MAX;
                cand.y0 = al.start;
                cand.y1 = al.end;
                if (cand.y1 - cand.y0 != alongBefore) continue;
            }
            // Size check.
            const int32_t along = cand.y1 - cand.y0, across = cand.x1 - cand.x0;
            for (const SizeClass &c : sizes_)
                if (c.minWidth <= along && along <= c.maxWidth && c.minHeight <= across && across <= c.maxHeight) {
                    st.reported = true;
                    break;
                }
            break;
        }
        st.faint = acrossFaint || (alongRan && alongFaint);
        return st;
    }

    // The boxes of one pass (the walk of candidate boxes); `visit` answers
    // true to stop at an accepted box.  With `narrower`, only the boxes of
    // the second try are visited: a box cut along by the runs of a symbol
    // (several runs) may be a narrow character followed by a piece of the
    // next one, so that step is cut again with the classes after that
    // symbol's.
    template <typename Visit>
    bool Walk(const Extent &e, int32_t a, int32_t b, bool narrower, bool &passFaint, bool &passTall, Visit visit) {
        const uint32_t all = e.end - e.first >= 32 ? ~0u : ((1u << (e.end - e.first)) - 1u);
        // Ink that reaches the end of a wide extent goes on past it: the
        // start of the next character, cut off there.  Its rows would widen
        // the boxes of the one before or pass for its last bar, so the
        // boxes are looked for before the blank in front of it.
        int32_t end = e.end;
        if (e.wide) {
            uint32_t rows = 0;
            for (int32_t p = a; p < b; ++p) rows |= planes_[size_t(p)];
            rows &= all;
            int32_t r = e.end - 1;
            while (r > e.first && (rows >> (r - e.first) & 1u)) --r;
            if (r > e.first && r < e.end - 1) end = r;
        }
        int32_t ra = a;
        while (ra < b) {
            Step st = WalkStep(e, ra, b, all, 0, end);
            if (st.tall) passTall = true;
            if (!st.faint) passFaint = false;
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
    bool Classify(const Extent &e, const Box &box, Classification &c) {
        if (++work_.boxes > work_.boxLimit) throw WorkBoundExceeded{};
        offLine_ = false;
        frame_from_box(*font_, e.first, box, planes_.data(), frame_.data(), doubled_);
        c = classify_character(*font_, frame_.data());
        if (!confidence_test(c, *font_, dpi_) || !size_class_accepts(box, sizes_, c.best)) return false;
        const MarkFit fit = PlaceOfMark(box, c.best);
        offLine_ = fit == MarkFit::OffLine;
        return fit == MarkFit::Fits;
    }

    enum class MarkFit { Fits, OffLine, OutOfPlace };

    bool SmallMark(char c) const { return smallMark_[static_cast<unsigned char>(c)] != 0; }
    bool Character(const TextInfo &r) const { return r.chr != '!' && r.chr != '_' && !SmallMark(r.chr); }

    // The median top and base across of the characters among the records
    // [k0, k1) but `skip`; false when there is none.
    bool BandOf(int32_t k0, int32_t k1, int32_t skip, int32_t &top, int32_t &base) const {
        int32_t tops[2 * kBandCharacters], bases[2 * kBandCharacters], n = 0;
        for (int32_t k = k0; k < k1 && n < 2 * kBandCharacters; ++k) {
            if (k == skip || !Character(records_[k])) continue;
            tops[n] = records_[k].yi;
            bases[n] = records_[k].yf;
            ++n;
        }
        if (n == 0) return false;
        std::nth_element(tops, tops + n / 2, tops + n);
        std::nth_element(bases, bases + n / 2, bases + n);
        top = tops[n / 2];
        base = bases[n / 2];
        return true;
    }

    // Whether the character record `r` holds the cell at the line's pitch
    // of a box whose along span is [y0, y1).
    bool InCellOf(const TextInfo &r, int32_t y0, int32_t y1) const {
        const int32_t pitch = font_->params.charPitch;
        return Character(r) && pitch > 0 && std::abs(r.xi + r.xf - y0 - y1) < pitch;
    }

    // The rule of kMarkPlaces for a box read as `chr` as the search meets
    // it: the band of the characters read before it on the line.
    MarkFit PlaceOfMark(const Box &box, char chr) {
        if (!SmallMark(chr)) return MarkFit::Fits;
        for (int32_t k = count_ - 1; k >= regionFirst_; --k)
            if (Character(records_[k])) {
                if (InCellOf(records_[k], box.y0, box.y1)) return MarkFit::OffLine;
                break;
            }
        // Before any character there is no band to place it in: it waits
        // for the line to show where it stands (CheckMarks).
        int32_t top = 0, base = 0;
        if (!BandOf(std::max(regionFirst_, count_ - kBandCharacters), count_, -1, top, base)) return MarkFit::Fits;
        return PlaceInBand(box.x0, box.x1, chr, top, base);
    }

    MarkFit PlaceInBand(int32_t x0, int32_t x1, char chr, int32_t top, int32_t base) const {
        if (base <= top || x1 <= top || x0 >= base) return MarkFit::OffLine;
        const int32_t centre4 = 2 * (x0 + x1);  // four times the centre across
        // The centre's place in quarters of the band, times 4 (base - top).
        const int32_t place = 4 * (centre4 - 4 * top), band = 4 * (base - top);
        for (const MarkPlace &m : kMarkPlaces)
            if (m.mark == chr && font_->id != 0 && std::strchr(m.fonts, font_->id))
                return place >= m.fromQuarter * band && place <= m.toQuarter * band ? MarkFit::Fits
                                                                                    : MarkFit::OutOfPlace;
        return MarkFit::Fits;
    }

    // The same rule once the whole line is read: each mark against the
    // characters on both sides of it (or the line's, when none is near).  A
    // mark off the line goes; one out of its place is a character not read,
    // a '!'.
    void CheckMarks(int32_t first) {
        int32_t lineTop = 0, lineBase = 0;
        const bool any = BandOf(first, count_, -1, lineTop, lineBase);
        int32_t kept = first;
        for (int32_t k = first; k < count_; ++k) {
            TextInfo r = records_[k];
            if (SmallMark(r.chr)) {
                int32_t top = lineTop, base = lineBase;
                MarkFit fit = MarkFit::Fits;
                if ((k > first && InCellOf(records_[k - 1], r.xi, r.xf)) ||
                    (k + 1 < count_ && InCellOf(records_[k + 1], r.xi, r.xf)))
                    fit = MarkFit::OffLine;
                else if (!any)
                    fit = MarkFit::OutOfPlace;  // a line of marks alone shows no place for them
                else
                    fit = BandOf(std::max(first, k - kBandCharacters / 2), std::min(count_, k + kBandCharacters / 2 + 1),
                                 k, top, base)
                              ? PlaceInBand(r.yi, r.yf, r.chr, top, base)
                              : PlaceInBand(r.yi, r.yf, r.chr, lineTop, lineBase);
                if (fit == MarkFit::OffLine) continue;
                if (fit == MarkFit::OutOfPlace) {
                    if (!o_.bShowErrorsMode) continue;
                    r.chr = '!';
                }
            }
            marks_[size_t(kept)] = marks_[size_t(k)];
            records_[kept++] = r;
        }
        count_ = kept;
    }

    // The ink pixels of the planes within `l`.
    int32_t InkIn(const Extent &e, const Box &l) {
        Spend(int64_t(l.x1 - l.x0) * (l.y1 - l.y0));
        int32_t n = 0;
        for (int32_t p = l.x0; p < l.x1; ++p)
            for (int32_t r = l.y0; r < l.y1; ++r) n += planes_[size_t(p)] >> (r - e.first) & 1u;
        return n;
    }

    // Whether a higher offset wiped a bar inside the box: a row between its
    // first and last that was ink across a third of the box at the first
    // offset and is blank now.  At 100 dpi a CMC7 bar falls on pixels of
    // partial grey, a level or two over the thresholds, and without it a
    // 'B' takes the shape of an 'A'.
    bool LostInnerBar(const Extent &e, const Box &box) const {
        const int32_t across = box.x1 - box.x0;
        for (int32_t r = box.y0 + 1; r < box.y1 - 1; ++r) {
            const uint32_t bit = 1u << (r - e.first);
            int32_t was = 0;
            bool now = false;
            for (int32_t p = box.x0; p < box.x1 && !now; ++p) {
                was += (lowest_[size_t(p)] & bit) != 0;
                now = (planes_[size_t(p)] & bit) != 0;
            }
            if (!now && was * 3 >= across) return true;
        }
        return false;
    }

    // A speck against a character's side widens its box by a line of
    // pixels, so the glyph is framed a bit over and may look like another:
    // a box not sure is classified once more without an end line (along or
    // across) of a pixel or two.  Only in 1 bit and not at 100 dpi: in grey,
    // or where a source pixel is two lines, such a line is what is left of a
    // worn stroke, and a character worn that far is not read.
    bool WithoutSpeck(const Extent &e, Box &box, Classification &c) {
        if (doubled_ || levels_ > 2) return false;
        const Box ends[] = {{box.x0, box.x0 + 1, box.y0, box.y1},
                            {box.x1 - 1, box.x1, box.y0, box.y1},
                            {box.x0, box.x1, box.y0, box.y0 + 1},
                            {box.x0, box.x1, box.y1 - 1, box.y1}};
        for (int32_t side = 0; side < 4; ++side) {
            if (InkIn(e, ends[side]) > 2) continue;
            Box t = box;
            (side == 0 ? t.x0 : side == 1 ? t.x1 : side == 2 ? t.y0 : t.y1) += side % 2 ? -1 : 1;
            Classification tc;
            if (!Classify(e, t, tc)) continue;
            box = t;
            c = tc;
            return true;
        }
        return false;
    }

    // The passes over one extent; the accepted box, if any.  `symbolEnd`
    // gets the along end of the symbol box a narrower box was cut from.
    // `worn`, when given, tells whether the box accepted lies within one
    // a lower offset did not read, worn at both ends along, or lost a bar
    // inside it to a higher offset.
    bool Passes(const Extent &e, int32_t a, int32_t b, bool narrower, int32_t &smallestStart, Box &fallback,
                bool &classified, bool &tall, Box &accepted, char &chr, int32_t &symbolEnd, bool *worn = nullptr) {
        const int32_t maxOffset = e.offset + 3;
        int32_t mode = 0, planeOffset = 0;
        // Boxes not read at a lower offset: a box a higher one wore at both
        // ends along lost its outer bars, and a thin-barred character without
        // them may look like another.
        std::vector<Box> doubtful;
        while (mode < 2) {
            int32_t nextMode = mode;
            if (mode == 0) {
                BuildPlanes(e, a, b, 0, planeOffset, 0);
                if (planeOffset == 0 && worn && levels_ > 2)
                    std::copy(planes_.begin() + a, planes_.begin() + b, lowest_.begin() + a);
                ++planeOffset;
                if (planeOffset > maxOffset) nextMode = 1;
            } else {
                BuildPlanes(e, a, b, 1, 0, MeanOfInk(e, a, b));
                nextMode = 2;
            }
            bool passFaint = true, passTall = false;
            const bool hit =
                Walk(e, a, b, narrower, passFaint, passTall, [&](const Box &walked, const Box &symbol) {
                    Box box = walked;
                    if (box.x0 == a || box.x1 == b) return false;
                    if (!narrower && box.y0 < smallestStart) smallestStart = box.y0;
                    if (e.wide && box.y1 == e.end) return false;
                    Classification c;
                    bool sure = Classify(e, box, c);
                    // Dirt off the line is no character left unread.
                    if (!sure && offLine_) return false;
                    sure = sure || WithoutSpeck(e, box, c);
                    if (!narrower) classified = true;
                    bool within = false;
                    for (const Box &d : doubtful)
                        within = within || (d.y0 < box.y0 && box.y1 < d.y1 && d.x0 < box.x1 && box.x0 < d.x1);
                    if (sure) {
                        if (worn)
                            *worn = within || (levels_ > 2 && (mode > 0 || planeOffset > 1) && LostInnerBar(e, box));
                        accepted = box;
                        chr = c.best;
                        symbolEnd = symbol.y1;
                        return true;
                    }
                    if (!narrower) fallback = box;
                    if (mode == 0 && !within) doubtful.push_back(box);
                    return false;
                });
            if (!narrower && passTall) tall = true;
            if (hit) return true;
            if (passFaint && mode == 0) nextMode = 1;
            mode = nextMode;
        }
        return false;
    }

    // Bars worn to a level of grey over the paper sit at the rows'
    // thresholds: the extent's boxes walked once a level under them (in
    // grey only; in 1 bit that level is all ink).  A speck of the paper
    // that level shows within the across gap of the character joins it and
    // makes it too tall: then the walk is tried again across `near` (the
    // box classified at the thresholds) widened by one row more than that
    // gap, which leaves such specks out.
    bool LevelUnder(const Extent &e, int32_t a, int32_t b, const Box &near, Box &accepted, char &chr) {
        if (levels_ <= 2) return false;
        BuildPlanes(e, a, b, 0, -1, 0);
        auto walk = [&](int32_t wa, int32_t wb) {
            bool faint = true, tall = false;
            return Walk(e, wa, wb, false, faint, tall, [&](const Box &box, const Box &) {
                Classification c;
                if (box.x0 == wa || box.x1 == wb || (e.wide && box.y1 == e.end) || !Classify(e, box, c))
                    return false;
                accepted = box;
                chr = c.best;
                return true;
            });
        };
        if (walk(a, b)) return true;
        const int32_t margin = font_->params.acrossGapTolerance + 1;
        const int32_t na = std::max(a, near.x0 - margin), nb = std::min(b, near.x1 + margin);
        return (na > a || nb < b) && walk(na, nb);
    }

    // With `trial`, nothing is recorded, the font stays and no narrower box
    // is tried.
    Outcome SearchExtent(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, bool trial = false) {
        int32_t smallestStart = e.end, symbolEnd = 0;
        Box fallback{a, b, e.first, e.end};
        bool classified = false, tall = false;
        Outcome out;
        bool worn = false;
        out.accepted =
            Passes(e, a, b, false, smallestStart, fallback, classified, tall, out.box, out.chr, symbolEnd, &worn);
        if (!out.accepted && !trial && e.wideEnd > e.wideFirst) {
            // Split off its neighbour only at an offset that wears its
            // edges away: its box is looked for at the lower offsets too,
            // in the rows the two share.
            Extent w = e;
            w.first = e.wideFirst;
            w.end = e.wideEnd;
            w.wide = true;
            w.offset = 0;
            w.wideFirst = w.wideEnd = 0;
            w.bridge = 0;
            int32_t start = w.end, end = 0;
            Box fb{};
            bool cl = false, tl = false;
            Box box{};
            char chr = 0;
            if (Passes(w, a, b, false, start, fb, cl, tl, box, chr, end) && box.y0 < e.end && box.y1 > e.first) {
                out.accepted = true;
                out.box = box;
                out.chr = chr;
            }
        }
        // None accepted: a symbol box may hold a narrow character and the
        // start of the next one.  Its narrower box counts only when the next
        // character is then read across the rest of the symbol box, so a
        // piece of a symbol is never read alone.
        if (!out.accepted && !trial &&
            Passes(e, a, b, true, smallestStart, fallback, classified, tall, out.box, out.chr, symbolEnd)) {
            const int32_t next = out.box.y1 + lp_.nextGap;
            int32_t na = a, nb = b;
            if (o_.bLocalSearchMode) {
                const int32_t centre = (out.box.x0 + out.box.x1) / 2;
                na = std::max(region_.x0, centre - lp_.bandHalfWidth);
                nb = std::min(region_.x1, centre + lp_.bandHalfWidth + 1);
            }
            const Extent ne = FindExtent(na, nb, next, regionEnd);
            const Outcome after = ne.found ? SearchExtent(ne, na, nb, regionEnd, true) : Outcome{};
            out.accepted = after.accepted && after.box.y0 < symbolEnd && after.box.y1 > symbolEnd;
        }
        if (!out.accepted && !trial && classified && !e.wide && !tall)
            out.accepted = InCell(e, a, b, fallback, out.box, out.chr);
        if (!trial && (out.accepted ? worn : classified && !e.wide && !tall)) {
            // A level under the thresholds: a box read only worn at both
            // ends shows its outer bars there, and a read of it there wins;
            // a character classified but not read may show its worn bars.
            Box box{};
            char chr = 0;
            if (LevelUnder(e, a, b, out.accepted ? out.box : fallback, box, chr) &&
                (!out.accepted || (box.y0 < out.box.y1 && box.y1 > out.box.y0))) {
                out.accepted = true;
                out.box = box;
                out.chr = chr;
            }
        }
        if (out.accepted) {
            if (trial) return out;
            Add(out.box, out.chr);
            out.next = out.box.y1 + lp_.nextGap;
            if (out.chr == 'X' && o_.readType == 'X' && font_->id == kMixedFirstFont && fonts_.second) {
                SetFont(fonts_.second);
                ThresholdPartFrom(out.box.y1);
            }
            return out;
        }
        const bool noted = smallestStart < e.end;
        if (classified && !e.wide) {
            if (o_.bShowErrorsMode && !tall && !trial) Add(fallback, '!');
            // Tall only at a lower threshold (a streak across a character):
            // at its own offset the ink is a character's height, shown like
            // a worn one between characters read.
            if (tall && !trial) Unread(e, a, b, true, out);
            out.next = e.end;
        } else if (classified || noted) {
            if (classified && e.wide && !trial) {
                out.missed = true;
                out.box = fallback;
            }
            out.next = smallestStart > e.first ? smallestStart : e.first + 1;
        } else if (e.wide) {
            out.next = e.first + lp_.step;
        } else {
            // As long as a character and nearly as high, yet no box of it
            // fits a class (a worn character a little under the least
            // height): the caller shows it between characters read.
            if (!tall && !trial) Unread(e, a, b, false, out);
            out.next = e.end;
        }
        return out;
    }

    // The part after the switch is printed in the second font: CMC7 bars,
    // thinner than a pixel at 100 dpi, come out far lighter than the E13B
    // strokes that set the line's thresholds, and their faint bars drop
    // under them.  There its rows get thresholds of their own; at 200 and
    // 300 dpi the bars are whole pixels and the line's serve better.
    void ThresholdPartFrom(int32_t row) {
        if (!doubled_ || levels_ <= 2 || row <= 0 || row >= img_.rowCount) return;
        WorkImage part;
        part.rowLength = img_.rowLength;
        part.rowCount = img_.rowCount - row;
        part.pixels.assign(img_.pixels.begin() + ptrdiff_t(size_t(row) * size_t(img_.rowLength)), img_.pixels.end());
        const std::vector<uint8_t> own = RowThresholds(part, levels_);
        if (own.empty()) return;
        partThr_.assign(lineThr_, lineThr_ + row);
        partThr_.insert(partThr_.end(), own.begin(), own.end());
        thr_ = partThr_.data();
    }

    // The extent searched as it would be, nothing recorded.
    Outcome Tried(const Extent &e, int32_t a, int32_t b, int32_t end) {
        const int32_t count = count_;
        const Outcome out = SearchExtent(e, a, b, end);
        count_ = count;
        return out;
    }

    // A character that lost its first bars is centred wrong in the frame.
    // When its ink starts later than the pitch from the character before
    // says, and a box as long as that character, ending where the ink
    // ends, starts where the pitch says (a row either way, as the pitch
    // falls on whole rows), it is classified once more in that box; in
    // grey also a level under the rows' thresholds, as its worn bars may be.
    bool InCell(const Extent &e, int32_t a, int32_t b, const Box &box, Box &accepted, char &chr) {
        if (count_ <= regionFirst_) return false;
        const TextInfo &prev = records_[count_ - 1];
        bool ours = false;
        for (const SizeClass &k : font_->sizeClasses) ours = ours || k.characters.find(prev.chr) != std::string::npos;
        const int32_t length = prev.xf - prev.xi, due = prev.xi + font_->params.charPitch;
        Box cell = box;
        cell.y0 = box.y1 - length;
        if (!ours || box.y0 - due <= 1 || std::abs(cell.y0 - due) > 1 || length > kMaxFrameBits ||
            cell.y0 < prev.xf)
            return false;
        for (int32_t r = cell.y0; r < box.y0; ++r)
            if (RowInk(r, a, b, 0)) return false;
        Extent ce = e;
        ce.first = cell.y0;
        ce.end = cell.y1;
        for (int32_t offset = 0; offset >= (levels_ > 2 ? -1 : 0); --offset) {
            BuildPlanes(ce, a, b, 0, offset, 0);
            Classification c;
            if (!Classify(ce, cell, c)) continue;
            accepted = cell;
            chr = c.best;
            return true;
        }
        return false;
    }

    // Ink of an extent nearly as high as a character (and, with
    // `underTall`, under the tall limit) is noted as unread.
    void Unread(const Extent &e, int32_t a, int32_t b, bool underTall, Outcome &out) {
        const Box ink = InkBox(a, b, e.first, e.end, e.offset);
        const int32_t height = CharacterHeight();
        const int32_t across = ink.x1 - ink.x0;
        if (height > 0 && across * 4 >= height * 3 && (!underTall || across < lp_.tallLimit)) {
            out.unread = true;
            out.box = ink;
        }
    }

    void Spend(int64_t visits) {
        work_.visits += visits;
        if (work_.visits > work_.visitLimit) throw WorkBoundExceeded{};
    }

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
    int32_t dpi_;  // of the window the image came from
    bool doubled_;
    int32_t count_ = 0;
    const FontRecord *font_ = nullptr;
    LineParams lp_;
    std::vector<SizeClass> sizes_;  // the font's, measured in this image's rows
    std::vector<uint32_t> planes_, frame_;
    std::vector<uint32_t> lowest_;  // the planes of a pass's first offset
    std::vector<int32_t> cacheMax_, cacheA_, cacheB_;
    std::vector<uint8_t> marks_;  // per record: a mark the size of dirt
    std::array<uint8_t, 256> smallMark_{};  // per character of the font: under half the tallest across
    bool offLine_ = false;                   // the last box classified was a mark off the line
};

}  // namespace

// The bound on one read.  Measured with the kit's fonts on every seeded
// codeline of the CI set (at most 15 visits per pixel and one box
// classified per 1,400 pixels) and on the printed strips, worn, signed and
// stamped (at most 79 visits per pixel and one box per 470 pixels, on
// windows tight around the line): the limits leave real print over twice
// that.  Windows no printer makes cost more: 190-260 visits per pixel for
// all ink or specks in 1 bit, 590-860 for random grey, and up to one box
// per 35 pixels for specks the size of a stroke.  The floors let a window
// of a few characters read whatever its ink.
constexpr int64_t kVisitsPerPixel = 200;
constexpr int64_t kPixelsPerBox = 200;
constexpr int64_t kVisitFloor = int64_t(1) << 20;
constexpr int64_t kBoxFloor = 1024;

ReadWork ReadWorkBound(int64_t pixels) {
    ReadWork w;
    w.visitLimit = kVisitFloor + kVisitsPerPixel * pixels;
    w.boxLimit = kBoxFloor + pixels / kPixelsPerBox;
    return w;
}

int32_t read_text_core(const Module &m, int32_t captureNumber, WorkImage &image, int32_t depth,
                       const ReadTextOptions &options, int32_t maxTextLen, char *szText, TextInfo *textInfo,
                       int32_t dpi, ReadWork *work) {
    if (depth != 1 && depth != 4) return DECODE_ERR_FAILED;
    const ReadFonts fonts = FontsOfRead(m.fonts, options);
    if (!fonts.first) return -1;
    try {
        std::vector<TextInfo> own;
        TextInfo *records = textInfo;
        if (!records) {
            own.resize(size_t(maxTextLen));
            records = own.data();
        }
        if (!fonts.first->filterName.empty()) {
            if (FilterFn filter = find_filter(m.filters, fonts.first->filterName.c_str()))
                filter(fonts.first->filterArg.c_str(), image);
        }
        const int32_t levels = depth == 1 ? 2 : 16;
        std::vector<uint8_t> thresholds = RowThresholds(image, levels);
        if (thresholds.empty() && image.rowCount > 0) return DECODE_ERR_FAILED;

        const FontList list{fonts.first, fonts.second};
        Box regions[kMaxTextLines];
        int32_t regionCount = 0;
        const Box whole{0, image.rowLength, 0, image.rowCount};
        if (options.bMultiRegions) {
            const int32_t tolerance = MakeLineParams(*fonts.first, m.fastMode).bandHalfWidth / 2;
            // The finder's sort is quadratic in the components: its steps
            // are held to the read's visits.
            regionCount = find_text_lines(image, thresholds.data(), options.bUnifyText == 0, options.bCheckFont != 0,
                                          list, options.minRecoPerc, tolerance, kMaxTextLines, regions,
                                          ReadWorkBound(int64_t(image.rowLength) * image.rowCount).visitLimit);
            if (regionCount < 0) {
                if (textInfo) textInfo[0].chr = char(0xFF);
                return DECODE_ERR_FAILED;
            }
        } else if (options.bCheckFont) {
            if (check_font_match(thresholds.data(), image, list, options.minRecoPerc)) regions[regionCount++] = whole;
        } else {
            regions[regionCount++] = whole;
        }
        ReadWork bound = ReadWorkBound(int64_t(image.rowLength) * image.rowCount);
        ReadWork &counted = work ? *work : bound;
        if (work) *work = bound;
        LineSearch search(m, image, thresholds.data(), levels, options, fonts, maxTextLen, records, dpi, counted);
        try {
            for (int32_t k = 0; k < regionCount; ++k) search.ReadRegion(regions[k]);
        } catch (const WorkBoundExceeded &) {
            // No partial boxes: the caller's table shows none.
            if (textInfo) textInfo[0].chr = char(0xFF);
            return DECODE_ERR_FAILED;
        }
        int32_t count = search.Count();
        const int32_t errors =
            assemble_text(count, search.Current(), options.space, maxTextLen, options.bUnifyText != 0, records, szText);
        records[count].chr = char(0xFF);
        CaptureText(m, captureNumber, szText, errors, records, count);
        return errors;
    } catch (const std::bad_alloc &) {
        if (textInfo) textInfo[0].chr = char(0xFF);
        return DECODE_ERR_FAILED;
    }
}

}  // namespace dvk
