/*
 * Reads characters from a grey or 1-bit working image whose rows run along the text line.
 * read_text_core picks the fonts, lets the font's filter change the image, takes a threshold per
 * row, chooses regions, and hands them to one LineSearch. ReadAlong then repeats a cycle:
 * FindExtent finds a run of inked rows, BuildPlanes packs it into 32-bit words, WalkStep cuts
 * boxes from them, and Classify judges a box, which SearchExtent records. Records, font,
 * thresholds and work counters are shared members, so a second attempt at a line must first rewind
 * them. A read that exceeds its work limit is abandoned by an exception.
 */
#include "DvkLineSearch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "DvkCapture.h"
#include "DvkMiddle.h"
#include "DvkClassify.h"
#include "DvkLineSearchCore.h"
#include "DvkLineSearchSecond.h"
#include "DvkTextLines.h"
#include "DvkThresholds.h"

namespace dvk {

// Type 'N' takes one font by its id and 'X' needs two: if the second is not loaded the first is
// dropped too, so a mixed read never starts with half its fonts. For another type nothing is
// looked up. read_text_core refuses the read when `first` is null.
ReadFonts FontsOfRead(const FontTable &table, const ReadTextOptions &options) {
    ReadFonts f;
    if (options.readType == 'N') {
        // Without the cast a byte above 127 could become a negative index where char is signed; as
        // unsigned, 0xE9 is 233, beyond the font slots, and Get answers null.
        f.first = table.Get(static_cast<unsigned char>(options.font));
    } else if (options.readType == 'X') {
        f.first = table.Get(kMixedFirstFont);
        f.second = table.Get(kMixedSecondFont);
        if (!f.second) f.first = nullptr;
    }
    return f;
}

// Turns the font's geometry into the distances the search uses; SetFont calls it again at a change
// of font, so these values must not be kept across one.
LineParams MakeLineParams(const FontRecord &font, bool fastMode) {
    const FontParams &f = font.params;
    LineParams lp;
    lp.bandHalfWidth = f.lineBandBase + 5;
    lp.tallLimit = f.lineBandBase + 8;
    lp.nextGap = f.charGap / 2;
    lp.step = 1;
    if (fastMode) {
        const int32_t c = f.maxCharWidth - f.alongGapTolerance - f.fastStepBase + 1;
        // The fast step is the smaller of c and minCharWidth, with a floor of 1 when c is the
        // smaller. With maxCharWidth 20, alongGapTolerance 2 and fastStepBase 10, c is 9, and a
        // minCharWidth of 6 gives a step of 6; with fastStepBase 16, c is 3 and so is the step.
        lp.step = c < f.minCharWidth ? std::max(c, 1) : f.minCharWidth;
    }
    return lp;
}

namespace line_search {

// Reads one region and appends its records, closed by a '_' record that carries the region's box.
// Up to three kinds of reading compete for the same stretch of the record array: the first, the
// one from the fork, and those of ReadOtherLines. The end-of-line work runs after the winner is in
// place, so it sees the records that stay.
void LineSearch::ReadRegion(const Box &region) {
    region_ = region;
    regionFirst_ = count_;
    lineCandidates_ = 0;
    Along start;
    start.a = region.x0;
    start.b = region.x1;
    start.pos = region.y0;
    start.count = count_;
    start.font = font_;
    start.thr = thr_;
    start.partThr = partThr_;
    start.lineCandidates = lineCandidates_;
    Along stay;
    if (ReadAlong(start, &stay)) {
        // The band was moved off the first character read.  Which of the
        // two lines is the codeline shows only in what each reads: the
        // rest of the line is read once more with the band left on that
        // character, and the reading with more characters on its own line
        // stands (the moved band on a tie).  A reading's line is the
        // median band of its characters: a figure of other print read
        // first, or a stroke read as a mark, is off the line the reading
        // went on along, and counts for neither; fewer than kLineMembers
        // characters make no line, and the line's search at its end then
        // reads the region.
        const int32_t from = stay.count;
        // Saved before RestoreFork sets count_ back, because the reading from the fork overwrites
        // these same records.
        const LineTry moved = SaveTry(from);
        RestoreFork(stay);
        ReadAlong(stay, nullptr);
        const int32_t kept = CharactersOnLine(from);
        if (kept <= moved.characters || kept < kLineMembers) RestoreTry(from, moved);
    }
    // The start state still describes the untouched region, so the other lines are tried from its
    // first row, whatever font or thresholds the readings above ended with.
    if (o_.bLocalSearchMode && CharactersOnLine(regionFirst_) < kLineMembers) ReadOtherLines(start);
    EndOfLine();
    Add(region, '_');
    // A mixed read may have gone over to the second font and to thresholds of its own part.
    // Separate regions begin afresh with the first font; when the regions are unified into one
    // text, the state carries over to the next.
    if (o_.bMultiRegions && !o_.bUnifyText) {
        SetFont(fonts_.first);
        thr_ = lineThr_;
    }
}

// Moves along the region from extent to extent until no ink is left. The state comes by value, and
// a, b, pos and notes are references into that copy, so the caller's start can be used for another
// reading. Returns true when `*fork` was filled with the state for an alternative reading.
bool LineSearch::ReadAlong(Along s, Along *fork) {
    bool forked = false;
    LineNotes &notes = s.notes;
    int32_t &a = s.a, &b = s.b, &pos = s.pos;
    while (pos < region_.y1) {
        const int32_t before = count_;
        const LineNotes notesBefore = notes;
        // Compares pointers, and before the search: SearchExtent may itself switch to thresholds
        // for the part that follows, and this flag must tell which ones found the present extent.
        const bool part = thr_ != lineThr_;
        Box dropped{};
        Extent e = FindExtent(a, b, pos, region_.y1, &dropped);
        NoteDropped(notes, dropped);
        if (!e.found) break;
        Outcome out = SearchExtent(e, a, b, region_.y1);
        if (part && !AtLineThresholds(a, b, pos, before, notesBefore, notes, e, out)) break;
        if (fork && !notes.keptToLine && LeavesLine(out, a, b)) {
            // Undoes the extent just searched by cutting its records off and restoring the notes.
            // keptToLine is set before the notes are copied into the fork, so neither this reading
            // nor the one from the fork can fork again. pos has not moved, so the loop searches
            // from the same row once more.
            count_ = before;
            notes = notesBefore;
            notes.keptToLine = true;
            *fork = Along{notes, region_.x0, region_.x1, pos, before, font_, thr_, partThr_, lineCandidates_};
            forked = true;
            continue;
        }
        NoteOutcome(notes, out, before);
        // Forces at least one row of progress even if the outcome asks for none; otherwise the
        // same extent would be found forever.
        pos = std::max(out.next, e.first + 1);
        // A mark is no guide to the line: a stroke or a stamp's frame
        // read as one would lead the band off it.
        if (out.accepted && o_.bLocalSearchMode && !SmallMark(out.chr)) {
            const int32_t centre = (out.box.x0 + out.box.x1) / 2;
            // Centres the band on the character just read, clipped to the region. The end is
            // exclusive, hence the 1: a box at 30..50 has its centre at 40, and a half width of 20
            // gives the band 20..61, twenty positions to either side of the centre.
            a = std::max(region_.x0, centre - lp_.bandHalfWidth);
            b = std::min(region_.x1, centre + lp_.bandHalfWidth + 1);
        }
    }
    return forked;
}

// Gives the text lines found in the region a reading of their own, up to a fixed number, and keeps
// the best. The reading already made is the one to beat, and a try must have strictly more
// characters on its line, so on a tie the earlier reading stands.
void LineSearch::ReadOtherLines(const Along &start) {
    const int32_t from = start.count;
    LineTry best = SaveTry(from);
    const int64_t visitLimit = work_.visitLimit, boxLimit = work_.boxLimit;
    // Lowers the limit to a share of what is left, not of the whole. Were the share 1/2, 40 visits
    // spent of 100 would give a temporary limit of 70. The counters themselves go on, so work
    // spent here stays charged to the read.
    work_.visitLimit = work_.visits + (visitLimit - work_.visits) * kOtherLines.share.first / kOtherLines.share.second;
    work_.boxLimit = work_.boxes + (boxLimit - work_.boxes) * kOtherLines.share.first / kOtherLines.share.second;
    try {
        const std::vector<TextLineBand> lines = TextLinesOver(region_, region_.y0, region_.y1, true);
        for (size_t k = 0; k < lines.size() && k < size_t(kOtherLines.lines); ++k) {
            // Rewinds the members; the local copy of `start` below does the same for the band,
            // position and notes. Both are needed, since the previous try has changed the font,
            // thresholds and count.
            RestoreFork(start);
            Along s = start;
            s.a = std::max(region_.x0, lines[k].x0 - kRegionMargin);
            s.b = std::min(region_.x1, lines[k].x1 + kRegionMargin);
            ReadAlong(s, nullptr);
            const int32_t n = CharactersOnLine(from);
            if (n >= kLineMembers && n > best.characters) best = SaveTry(from);
        }
    } catch (const WorkBoundExceeded &) {
        // The readings so far stand; the rest of the read keeps its share.
    }
    // Reached with or without the exception. The full limits come back first, then the best
    // reading replaces whatever a broken-off try left in the records.
    work_.visitLimit = visitLimit;
    work_.boxLimit = boxLimit;
    RestoreTry(from, best);
}

// Rewinds the members to a saved state. Records past s.count are not erased, merely no longer
// counted, so a caller that wants them must have called SaveTry. SetFont is skipped for the same
// font because it measures the font again.
void LineSearch::RestoreFork(const Along &s) {
    count_ = s.count;
    if (font_ != s.font) SetFont(s.font);
    partThr_ = s.partThr;
    // The saved pointer serves to tell which thresholds were in use, not to read through. For a
    // part's own, data() is taken after the copy above, so that it points into the member as it
    // now stands.
    thr_ = s.thr == lineThr_ ? lineThr_ : partThr_.data();
    lineCandidates_ = s.lineCandidates;
}

// Copies the records from `from` on with the font and thresholds they ended under. The thresholds
// are noted as a flag plus their values rather than as a pointer, since the member they live in is
// overwritten by the next try.
LineSearch::LineTry LineSearch::SaveTry(int32_t from) const {
    LineTry t;
    t.records.assign(records_ + from, records_ + count_);
    t.marks.assign(marks_.begin() + from, marks_.begin() + count_);
    t.characters = CharactersOnLine(from);
    t.font = font_;
    t.partThr = partThr_;
    t.ownThr = thr_ != lineThr_;
    return t;
}

// Puts a saved try back at the same `from` it was taken from; its records fitted there before, so
// no check for room is made. Records below `from` are untouched.
void LineSearch::RestoreTry(int32_t from, const LineTry &t) {
    std::copy(t.records.begin(), t.records.end(), records_ + from);
    std::copy(t.marks.begin(), t.marks.end(), marks_.begin() + from);
    count_ = from + int32_t(t.records.size());
    if (font_ != t.font) SetFont(t.font);
    partThr_ = t.partThr;
    thr_ = t.ownThr ? partThr_.data() : lineThr_;
}

// Counts characters whose centre across the line lies in the band of these records, upper end
// excluded. With a band of 30..50, a character at 28..48 has its centre at 39 less a half, rounded
// to 38, and counts; one at 48..60, centre 54, does not. Without a band the answer is 0, so such a
// reading loses to one that makes a line.
int32_t LineSearch::CharactersOnLine(int32_t from) const {
    int32_t top = 0, base = 0, n = 0;
    if (!BandOf(from, count_, -1, top, base)) return 0;
    for (int32_t k = from; k < count_; ++k) {
        const TextInfo &r = records_[k];
        const int32_t centre = (r.yi + r.yf) / 2;
        n += Character(r) && centre >= top && centre < base;
    }
    return n;
}

// The way to change fonts: the line parameters and the measurements are derived from the font, and
// assigning font_ alone would leave those of the previous one in force. The font must not be null.
void LineSearch::SetFont(const FontRecord *f) {
    font_ = f;
    lp_ = MakeLineParams(*f, m_.fastMode);
    MeasureFont(*f);
}

// Opens a gap at `at`, which must lie within 0..count_. Records and marks are moved together, from
// the last one down, so that none is overwritten before it has been copied.
void LineSearch::Insert(int32_t at, const Box &b, char c) {
    // Two entries of the table stay free, and read_text_core needs room there for the end record.
    // With maxTextLen_ 10 at most 8 records are held; a further one is dropped without a sign to
    // the caller.
    if (count_ >= maxTextLen_ - 2) return;
    for (int32_t k = count_; k > at; --k) {
        records_[k] = records_[k - 1];
        marks_[size_t(k)] = marks_[size_t(k - 1)];
    }
    ++count_;
    marks_[size_t(at)] = 0;
    TextInfo &r = records_[at];
    // The axes swap between the two types: a box's x range is the position across the line and
    // goes to yi and yf, while its y range counts rows along the line and goes to xi and xf.
    r.yi = b.x0;
    r.yf = b.x1;
    r.xi = b.y0;
    r.xf = b.y1;
    r.chr = c;
}

// Appends a record under the same limit as Insert. Whether the character is a mark is settled here
// and kept beside the record; rejects and region ends count as none.
void LineSearch::Add(const Box &b, char c) {
    if (count_ >= maxTextLen_ - 2) return;
    marks_[size_t(count_)] = c != '!' && c != '_' && IsMark(c);
    TextInfo &r = records_[count_++];
    r.yi = b.x0;
    r.yf = b.x1;
    r.xi = b.y0;
    r.xf = b.y1;
    r.chr = c;
}

// Remembers one result per row, for the last band asked about. FindExtent asks for the same rows
// at rising offsets, and since the maximum does not depend on the offset the repeats cost no
// visits. A new band replaces the entry. The result is never below 0.
int32_t LineSearch::RowMax(int32_t row, int32_t a, int32_t b) {
    if (cacheA_[size_t(row)] == a && cacheB_[size_t(row)] == b) return cacheMax_[size_t(row)];
    Spend(b - a);
    int32_t mx = 0;
    for (int32_t p = a; p < b; ++p) mx = std::max<int32_t>(mx, img_.At(row, p));
    cacheA_[size_t(row)] = a;
    cacheB_[size_t(row)] = b;
    cacheMax_[size_t(row)] = mx;
    return mx;
}

bool LineSearch::RowInk(int32_t row, int32_t a, int32_t b, int32_t offset) {
    return RowMax(row, a, b) > int32_t(thr_[row]) + offset;
}

// Narrows the box across the line to its ink; the rows stay as given. Without ink the result is
// inverted, x0 = b and x1 = a, which a caller must expect.
Box LineSearch::InkBox(int32_t a, int32_t b, int32_t first, int32_t end, int32_t offset) {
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

// Finds the next run of inked rows in the band a..b. A run as long as the widest character may be
// several that touch, so it is tried again at rising offsets above the thresholds, where pale
// joins vanish and a shorter run may come free. If that fails, the first wide run is returned,
// marked wide. `found` is false when no ink remains.
Extent LineSearch::FindExtent(int32_t a, int32_t b, int32_t from, int32_t to, Box *dropped) {
    const FontParams &f = font_->params;
    int32_t offset = 0, start = from;
    Extent firstWide;
    int32_t splitLimit = 0;
    for (;;) {
        int32_t first = start;
        while (first < to && !RowInk(first, a, b, offset)) ++first;
        if (first >= to) return firstWide;  // a wide extent noted earlier stands
        int32_t last = first, blank = 0;
        // The limit is inclusive, so an extent holds at most maxCharWidth rows: with a width of 20
        // and first ink at row 100 the last row looked at is 119. BuildPlanes needs this, having
        // one bit per row in a 32-bit word.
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
            // Ink this soon after the run suggests that the character goes on. The extent is
            // stretched to full width and returned as wide at once, without trying higher offsets.
            for (int32_t r = e.end; r < std::min(e.end + f.touchLookAhead, to); ++r)
                if (RowInk(r, a, b, offset)) {
                    e.end = std::min(first + f.maxCharWidth, to);
                    e.wide = true;
                    return e;
                }
        }
        if (!wide) {
            // The narrow run came free of a wide one, whose range is handed on with it so that the
            // caller still knows how far the joined ink went.
            if (firstWide.found) {
                e.wideFirst = firstWide.first;
                e.wideEnd = firstWide.end;
            }
            if (e.end - e.first < f.minCharWidth) {
                if (ShortExtent(a, b, to, firstWide.found, e, dropped)) return e;
                // A short run that ShortExtent does not take is stepped over. The offset returns
                // to 0 for the ink beyond it, but firstWide is kept as the answer should nothing
                // better follow.
                start = e.end;
                offset = 0;
                continue;
            }
            return e;
        }
        e.wide = true;
        if (offset == 0) {
            // A later wide run does not replace the first, so no ink before it is lost; the split
            // limit, however, is worked out anew for the run at hand.
            if (!firstWide.found) firstWide = e;
            int32_t mx = 0;
            for (int32_t r = e.first; r < e.end; ++r) mx = std::max(mx, RowMax(r, a, b));
            // Half the distance from the threshold to the darkest ink. A maximum of 13 over a
            // threshold of 3 gives 5: offsets 1 to 5 are tried, and then the wide extent goes back
            // with offset 6, from which Passes sets how many planes it builds.
            splitLimit = std::clamp((mx - int32_t(thr_[0])) / 2, 0, levels_ - 1);
        }
        ++offset;
        if (offset > splitLimit) {
            firstWide.offset = offset;
            return firstWide;
        }
        // The search starts over from the same first row; at the higher offset that row may be
        // blank, and the run then begins later.
        start = first;
    }
}

// Packs the extent into one word per position across the line, bit r - e.first standing for row r:
// with an extent from row 100, ink in row 103 sets bit 3. Mode 0 compares with the row's threshold
// plus the offset, mode 1 with one mean for all. The extent must not exceed 32 rows.
void LineSearch::BuildPlanes(const Extent &e, int32_t a, int32_t b, int32_t mode, int32_t planeOffset, int32_t mean) {
    // A 1-bit image has no ink past the first offset: the next two read
    // its strokes thickened instead (kThickLook), while no box is held.
    thick_ = levels_ == 2 && mode == 0 && planeOffset >= 1 && planeOffset <= kThickLookVariants && thickWanted_ &&
             !thickHeld_.held && work_.boxes * 100 < work_.boxLimit * kThickLook.boundPercent;
    const int32_t offset = thick_ ? 0 : planeOffset;
    Spend(int64_t(b - a) * (e.end - e.first));
    for (int32_t p = a; p < b; ++p) {
        uint32_t w = 0;
        for (int32_t r = e.first; r < e.end; ++r) {
            const int32_t v = img_.At(r, p);
            const bool ink = mode == 0 ? v > int32_t(thr_[r]) + offset : v > mean;
            if (ink) w |= 1u << (r - e.first);
        }
        planes_[size_t(p)] = w;
    }
    if (!thick_) return;
    // The strokes as scanned are kept beside the thickened ones, because Classify checks a
    // thickened reading against them.
    std::copy(planes_.begin() + a, planes_.begin() + b, thinPlanes_.begin() + a);
    thicken_strokes(thinPlanes_.data() + a, b - a, e.end - e.first, false, planeOffset == 1, planes_.data() + a);
}

// The average of the ink above the thresholds, rounded down, or 0 without ink. As the level for
// mode 1 it keeps the darker strokes: values 6, 8 and 13 give 9, and just the 13 remains. Ink of
// one single value leaves that plane blank.
int32_t LineSearch::MeanOfInk(const Extent &e, int32_t a, int32_t b) {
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

// Shrinks a candidate starting at ra by turns: a cut across the line, then a cut along it over the
// columns that are left, and again across, because fewer rows can show new blank columns. It ends
// when a cut finds nothing or the box keeps its length, and then asks whether a size class fits.
LineSearch::Step LineSearch::WalkStep(const Extent &e, int32_t ra, int32_t b, uint32_t all, size_t alongFirst, int32_t end) {
    Step st;
    Box &cand = st.cand;
    cand = Box{ra, b, e.first, end};
    bool acrossFaint = true, alongRan = false, alongFaint = true;
    for (;;) {
        // A mask of the candidate's own rows, so ink outside them cannot hold a column together.
        // In an extent from row 100, rows 104..110 give six bits shifted by four, 0x3F0. A full 32
        // rows is handled apart, as shifting a 32-bit word by 32 is undefined.
        const uint32_t rows = cand.y1 - cand.y0 >= 32
                                  ? ~0u
                                  : (((1u << (cand.y1 - cand.y0)) - 1u) << (cand.y0 - e.first));
        auto colInk = [&](int32_t p) { return (planes_[size_t(p)] & rows & all) != 0; };
        const int32_t before = cand.x1 - cand.x0;
        const CutResult ac = Cut(work_.visits, colInk, cand.x0, cand.x1, font_->params, sizes_, true, lp_.tallLimit);
        if (ac.tall) st.tall = true;
        if (!ac.faint) acrossFaint = false;
        if (!ac.found) {
            // Stretching the box to the band's end marks the failure: Passes turns down a box that
            // touches b.
            cand.x1 = b;
            break;
        }
        cand.x0 = ac.start;
        cand.x1 = ac.end;
        if (cand.x1 - cand.x0 != before) {
            uint32_t rowUnion = 0;
            for (int32_t p = cand.x0; p < cand.x1; ++p) rowUnion |= planes_[size_t(p)];
            Spend(cand.x1 - cand.x0);
            auto rowInk = [&](int32_t r) { return (rowUnion >> (r - e.first) & 1u) != 0; };
            const ThickRows thick{this, &e, cand};
            const int32_t alongBefore = cand.y1 - cand.y0;
            const CutResult al = Cut(work_.visits, rowInk, cand.y0, cand.y1, font_->params, sizes_, false, lp_.tallLimit,
                                     alongFirst, e.bridge, UseThickRows() ? &thick : nullptr);
            alongRan = true;
            if (!al.faint) alongFaint = false;
            if (!al.found) break;
            // Remembers the class that made the cut when it has more than one rule along the line,
            // since another of its rules could cut differently; SIZE_MAX stands for none.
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
        // The font's widths run along the line and its heights across, so rows are compared with
        // widths. The first class that fits both ways is enough.
        for (const SizeClass &c : sizes_)
            if (c.minWidth <= along && along <= c.maxWidth && c.minHeight <= across && across <= c.maxHeight) {
                st.reported = true;
                break;
            }
        break;
    }
    // Faint means that all cuts of one direction were faint; one solid cut clears that direction.
    // Passes answers a faint mark by going straight to the plane of the mean.
    st.faint = acrossFaint || (alongRan && alongFaint);
    return st;
}

// Reads one box and says whether it can be taken. True needs a confident reading, a size class
// that lists the character at this size, and a place on the line that suits it. Boxes that fall
// short may be held for later, and thickened planes never give true, whatever they read.
bool LineSearch::Classify(const Extent &e, const Box &box, Classification &c) {
    if (++work_.boxes > work_.boxLimit) throw WorkBoundExceeded{};
    // Cleared for each box, because Passes consults it after a refusal and must not see the answer
    // for an earlier one.
    offLine_ = false;
    frame_from_box(*font_, e.first, box, planes_.data(), frame_.data(), doubled_);
    c = classify_character(*font_, frame_.data(), dpi_);
    // A 1-bit line has one threshold: the ends of the box show the print.
    if (!thick_ && levels_ <= 2 && closed_zero_wanted(c, *font_)) {
        int32_t rows = 0;
        const int32_t ends = InkedEnds(box, rows);
        c = closed_zero(c, *font_, frame_.data(), dpi_, ends, rows);
    }
    if (!thick_ && levels_ <= 2 && barless_zero_wanted(c, *font_)) {
        int32_t rows = 0;
        const int32_t ink = BarInk(box, kBarlessZero.barred, rows);
        int32_t endRows = 0;
        const int32_t ends = InkedEnds(box, endRows);
        c = barless_zero(c, *font_, frame_.data(), dpi_, ink, rows, ends, endRows);
    }
    const bool confident = confidence_test(c, *font_, dpi_);
    if (!size_class_accepts(box, sizes_, c.best)) return false;
    if (thick_) {
        // One thickened box is held per search. The looks are counted before they are spent,
        // leaving room for the scanned strokes' second look, and a mark must fit its place as in
        // the normal course.
        if (!confident || thickHeld_.held || work_.looks + 1 + kSecondLookVariants > work_.lookLimit ||
            PlaceOfMark(box, c.best) != MarkFit::Fits)
            return false;
        frame_from_box(*font_, e.first, box, thinPlanes_.data(), thinFrame_.data(), doubled_);
        bool overLetter = false;
        if (thick_look(c, *font_, thinFrame_.data(), doubled_, dpi_, work_.looks, &overLetter)) {
            thickHeld_.held = true;
            thickHeld_.box = box;
            thickHeld_.c = c;
            thickHeld_.overLetter = overLetter;
        }
        return false;
    }
    if (!confident) {
        HoldShort(box, c);
        return false;
    }
    const MarkFit fit = PlaceOfMark(box, c.best);
    offLine_ = fit == MarkFit::OffLine;
    // These looks receive the reading as const: the character returned stays what the classifier
    // chose, and what they find is noted elsewhere.
    if (fit == MarkFit::Fits) {
        PalerLook(e, box, c);
        OutlineLook(box, c);
        FlatBarLook(box, c);
        ShutBowlLook(box, c);
        JoinedDiagonalLook(box, c);
    }
    return fit == MarkFit::Fits;
}

// Takes the middle half of the box along the line and returns the most inked rows found at any one
// position in p0..p1. For a box over rows 100..120 the quarters are 5, so rows 105..115 are read
// and `rows` is 10, the most possible. There is no bounds check, so callers confirm first that the
// box lies in the image.
int32_t LineSearch::MiddleBarInk(const Box &box, int32_t p0, int32_t p1, int32_t &rows) {
    const int32_t along = box.y1 - box.y0;
    const int32_t r0 = box.y0 + along / 4, r1 = box.y1 - along / 4;
    rows = r1 - r0;
    Spend(int64_t(r1 - r0) * (p1 - p0));
    int32_t most = 0;
    for (int32_t p = p0; p < p1; ++p) {
        int32_t n = 0;
        for (int32_t r = r0; r < r1; ++r) n += img_.At(r, p) > int32_t(thr_[r]) ? 1 : 0;
        most = std::max(most, n);
    }
    return most;
}

// The weaker of the two ends counts, so a high result means that both are inked. A box 24 across
// is tested in its first and last 6 positions; one less than 4 across has empty ends and gives 0.
int32_t LineSearch::InkedEnds(const Box &box, int32_t &rows) {
    rows = 0;
    if (box.y0 < 0 || box.y1 > img_.rowCount || box.x0 < 0 || box.x1 > img_.rowLength || box.y1 <= box.y0) return 0;
    const int32_t quarter = (box.x1 - box.x0) / 4;
    return std::min(MiddleBarInk(box, box.x0, box.x0 + quarter, rows), MiddleBarInk(box, box.x1 - quarter, box.x1, rows));
}

int32_t LineSearch::BarInk(const Box &box, char character, int32_t &rows) {
    rows = 0;
    const LostBar::Bar *bar = lost_bar_of(character, font_->id);
    if (!bar || box.y0 < 0 || box.y1 > img_.rowCount || box.x0 < 0 || box.x1 > img_.rowLength || box.y1 <= box.y0)
        return 0;
    const int32_t across = box.x1 - box.x0;
    // The bar's place is kept in eighths of the height, the start rounded down and the end up so
    // that a thin bar is not missed. For a bar from 3 to 5 in a box 20 across, the positions are
    // 7..13.
    return MiddleBarInk(box, box.x0 + across * bar->from / 8, box.x0 + (across * bar->to + 7) / 8, rows);
}

void LineSearch::OutlineLook(const Box &box, const Classification &c) {
    const LostBar::Bar *bar = lost_bar_of(c.best, font_->id);
    // The same conditions as in BarInk are tested here, since its answer of 0 would otherwise pass
    // for a bar measured blank.
    if (!bar || box.y0 < 0 || box.y1 > img_.rowCount || box.x0 < 0 || box.x1 > img_.rowLength || box.y1 <= box.y0)
        return;
    OutlineInk ink;
    ink.barInk = BarInk(box, c.best, ink.barRows);
    doubt_outline(c, *font_, box, ink);
}

// Measures three places for flat_bar_one: ink in the top left corner, blank paper below it on the
// left, and blank paper outside the box to the left and above. The last guards against taking a
// neighbour's ink for part of the glyph.
void LineSearch::FlatBarLook(const Box &box, const Classification &c) {
    const int32_t height = box.x1 - box.x0, width = box.y1 - box.y0;
    if (!flat_bar_wanted(c, *font_) || height < 10 || width < 1) return;
    // Glyph row i, column j (from the left): position x0 + i, row y1 - 1 - j
    // along.  Off the image is blank.
    auto ink = [&](int32_t i, int32_t j) {
        const int32_t p = box.x0 + i, r = box.y1 - 1 - j;
        return p >= 0 && p < img_.rowLength && r >= 0 && r < img_.rowCount && img_.At(r, p) > int32_t(thr_[r]);
    };
    auto anyInk = [&](int32_t i0, int32_t i1, int32_t j0, int32_t j1) {
        Spend(int64_t(i1 - i0) * (j1 - j0));
        for (int32_t i = i0; i < i1; ++i)
            for (int32_t j = j0; j < j1; ++j)
                if (ink(i, j)) return true;
        return false;
    };
    // Rounds to the nearest pixel, and to at least one: at three tenths a height of 24 gives (72 +
    // 5) / 10 = 7.
    const int32_t corner = std::max<int32_t>(1, (height * kFlatBar.cornerTenths + 5) / 10);
    const int32_t blankFrom = height * kFlatBar.blankFromTenths / 10;
    const int32_t clear = std::max<int32_t>(1, height * kFlatBar.clearSixths / 6);
    const bool barCorner = anyInk(0, corner, 0, corner);
    const bool leftBlank = !anyInk(blankFrom, height, 0, corner);
    // Negative indices reach outside the box. The first area is the strip to its left, including
    // the corner above, and the second is the strip over its whole width.
    const bool cornerFree = !anyInk(-clear, blankFrom, -clear, 0) && !anyInk(-clear, 0, 0, width);
    flat_bar_one(c, *font_, box, barCorner, leftBlank, cornerFree);
}

void LineSearch::ShutBowlLook(const Box &box, const Classification &c) {
    const int32_t height = box.x1 - box.x0;
    // The first rows along are the glyph's right columns.
    if (c.best != kShutBowl.character || c.second != kShutBowl.bowl || box.x0 < 0 || box.x1 > img_.rowLength ||
        box.y0 < 0 || box.y1 - box.y0 < kShutBowl.columns || box.y0 + kShutBowl.columns > img_.rowCount)
        return;
    const int32_t from = box.x0 + height * kShutBowl.fromPercent / 100;
    const int32_t to = box.x0 + height * kShutBowl.toPercent / 100;
    Spend(int64_t(to - from) * kShutBowl.columns);
    // A position counts once however many of its columns are inked, so the total can be compared
    // with to - from, the number of positions.
    int32_t inked = 0;
    for (int32_t p = from; p < to; ++p) {
        bool ink = false;
        for (int32_t r = box.y0; r < box.y0 + kShutBowl.columns; ++r) ink = ink || img_.At(r, p) > int32_t(thr_[r]);
        inked += ink ? 1 : 0;
    }
    shut_bowl(c, *font_, box, inked, to - from);
}

// Measures the rightmost stroke in an upper and a lower part of the glyph and passes both widths
// on. Medians are used so that a few torn or blotted positions do not decide.
void LineSearch::JoinedDiagonalLook(const Box &box, const Classification &c) {
    const int32_t height = box.x1 - box.x0;
    if (c.best != kJoinedDiagonal.character || height < 10 || box.x0 < 0 || box.x1 > img_.rowLength || box.y0 < 0 ||
        box.y1 > img_.rowCount || box.y1 <= box.y0)
        return;
    // The median width, over the rows [from, to) hundredths of the height, of
    // the rightmost stroke: the first rows along are the glyph's right.
    auto medianWidth = [&](const std::pair<int32_t, int32_t> &rows) {
        std::vector<int32_t> widths;
        const int32_t from = box.x0 + height * rows.first / 100, to = box.x0 + height * rows.second / 100;
        Spend(int64_t(to - from) * (box.y1 - box.y0));
        for (int32_t p = from; p < to; ++p) {
            int32_t r = box.y0;
            while (r < box.y1 && img_.At(r, p) <= int32_t(thr_[r])) ++r;
            // Blank is passed first, then the run of ink is measured: ink in rows 103 to 107 gives
            // 5. A position without ink adds a width of 0 and so pulls the median down.
            const int32_t first = r;
            while (r < box.y1 && img_.At(r, p) > int32_t(thr_[r])) ++r;
            widths.push_back(r - first);
        }
        return widths.empty() ? 0 : MiddleOf(widths.begin(), widths.end());
    };
    joined_diagonal(c, *font_, box, medianWidth(kJoinedDiagonal.upper), medianWidth(kJoinedDiagonal.lower));
}

// Reads the box again with the thresholds lowered by a few levels, so that ink too pale for the
// normal planes shows. It works on buffers of its own, because planes_ and frame_ are still in use
// by the walk that called Classify. If they cannot be allocated the look is left out and the
// reading stands.
void LineSearch::PalerLook(const Extent &e, const Box &box, const Classification &c) {
    // A 1-bit line has no paler ink.
    if (levels_ <= 2 || !paler_look_wanted(c, *font_) || box.x0 < 0 || box.y0 < e.first || box.y1 - e.first > 32)
        return;
    std::vector<uint32_t> planes, frame;
    try {
        planes.assign(size_t(box.x1), 0u);
        frame.assign(size_t(font_->classifier.frameRows), 0u);
    } catch (const std::bad_alloc &) {
        return;
    }
    Spend(int64_t(box.x1 - box.x0) * (box.y1 - box.y0));
    for (int32_t p = box.x0; p < box.x1; ++p)
        for (int32_t r = box.y0; r < box.y1; ++r)
            if (img_.At(r, p) > int32_t(thr_[r]) - kPalerLook.levels) planes[size_t(p)] |= 1u << (r - e.first);
    frame_from_box(*font_, e.first, box, planes.data(), frame.data(), doubled_);
    paler_look(c, *font_, frame.data(), dpi_, box, work_.looks);
}

// Reads an extent from a series of planes until a box is sure: rising offsets first, then the
// mean. With e.offset 0 these are offsets 0, 1, 2 and 3 and the mean, five walks at most; a faint
// walk skips to the mean. With `narrower` set, the trace of the first search is left nearly as it
// was.
bool LineSearch::Passes(const Extent &e, int32_t a, int32_t b, bool narrower, ExtentTrace &t, Candidate &c,
                        int32_t &symbolEnd, bool judgeWorn) {
    const int32_t maxOffset = e.offset + 3;
    int32_t mode = 0, planeOffset = 0;
    std::vector<Box> doubtful;  // boxes not read at a lower offset
    while (mode < 2) {
        int32_t nextMode = mode;
        if (mode == 0) {
            BuildPlanes(e, a, b, 0, planeOffset, 0);
            // Must come before the next BuildPlanes, which overwrites the planes of offset 0.
            if (planeOffset == 0 && judgeWorn) KeepLowest(a, b);
            // Raised before the walk, so inside it planeOffset is one more than the offset of the
            // planes: WornRead gets 1 for the first plane.
            ++planeOffset;
            if (planeOffset > maxOffset) nextMode = 1;
        } else {
            BuildPlanes(e, a, b, 1, 0, MeanOfInk(e, a, b));
            nextMode = 2;
        }
        PassMarks marks;
        const bool hit = Walk(e, a, b, narrower, marks, [&](const Box &walked, const Box &symbol) {
            Box box = walked;
            // A box touching the edge of the band may go on outside it, so its true shape is
            // unknown and it is not classified.
            if (box.x0 == a || box.x1 == b) return false;
            // A wide extent was cut off at its end, perhaps in mid character. The start of such a
            // box is noted, and SearchExtent resumes there, where the whole character may fit.
            if (e.wide && box.y1 == e.end) {
                if (!narrower && box.y0 < t.smallestStart) t.smallestStart = box.y0;
                return false;
            }
            Classification cl;
            // Thickened strokes only hold a box for the end of the search
            // and leave its trace as the scanned strokes left it.
            if (thick_) return Classify(e, box, cl);
            bool sure = Classify(e, box, cl);
            // Dirt off the line is no character left unread, and notes no
            // start to search from again: the search would go on row by
            // row through what is left of that dirt, pieces of a mark
            // shorter than any the font is sure of.
            if (!sure && offLine_) return false;
            if (!narrower && box.y0 < t.smallestStart) t.smallestStart = box.y0;
            sure = sure || WithoutSpeck(e, box, cl);
            if (!narrower) t.classified = true;
            const bool within = WithinDoubtful(doubtful, box);
            if (sure) {
                if (judgeWorn) t.worn = WornRead(e, box, within, mode, planeOffset);
                c.box = box;
                c.chr = cl.best;
                symbolEnd = symbol.y1;
                return true;
            }
            // Keeps the last box left unread, for a reject, but the first figure-or-letter
            // reading, which comes from the lowest offset that gave one.
            if (!narrower) {
                t.fallback = box;
                t.fallbackRead = cl;
                if (mode == 0 && !t.zeroNoted && figure_or_letter(cl)) {
                    t.zeroNoted = true;
                    t.zeroRead = cl;
                }
            }
            if (mode == 0 && !within) doubtful.push_back(box);
            return false;
        });
        // Everything below works on the marks of scanned strokes, so a thickened walk goes
        // straight to the next plane.
        if (thick_) {
            mode = nextMode;
            continue;
        }
        if (!narrower && marks.tall) t.tall = true;
        if (marks.symbol) t.symbol = true;
        if (hit) return true;
        if (marks.faint && mode == 0) nextMode = 1;
        mode = nextMode;
    }
    return false;
}

// Holds the box that missed confidence by the least; a negative shortfall means it does not
// qualify, and on a tie the first stays. The frame is copied because the next Classify overwrites
// it.
void LineSearch::HoldShort(const Box &box, const Classification &c) {
    const int32_t shortBy = second_look_shortfall(c, *font_, dpi_);
    if (shortBy < 0 || (short_.held && short_.shortBy <= shortBy)) return;
    short_.held = true;
    short_.box = box;
    short_.c = c;
    short_.shortBy = shortBy;
    short_.frame.assign(frame_.begin(), frame_.begin() + font_->classifier.frameRows);
}

bool LineSearch::SecondLook(const ShortBox &held, Outcome &out) {
    // The order of the tests matters: the budget is checked before second_look spends any of it.
    // The last argument allows the thin variants as well when the limit has room for both sets. On
    // failure `out` is unchanged.
    if (!held.held || work_.looks + kSecondLookVariants > work_.lookLimit ||
        !second_look(held.c, *font_, held.frame.data(), doubled_, dpi_, held.box, work_.looks,
                     work_.looks + kSecondLookVariants + kThinLookVariants <= work_.lookLimit))
        return false;
    out.accepted = true;
    out.box = held.box;
    out.chr = held.c.best;
    return true;
}

bool LineSearch::TakeThick(const ShortBox &held, Outcome &out) {
    if (!held.held) return false;
    take_thick_look(held.c, *font_, dpi_, held.box, held.overLetter);
    out.accepted = true;
    out.box = held.box;
    out.chr = held.c.best;
    return true;
}

// Searches one extent, records what it finds and sets where to go on. A trial merely asks whether
// the extent reads: it adds no record, changes no font and, when accepted, returns without setting
// `next`.
Outcome LineSearch::SearchExtent(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, bool trial) {
    ExtentTrace t;
    t.smallestStart = e.end;
    t.fallback = Box{a, b, e.first, e.end};
    Outcome out;
    int32_t symbolEnd = 0;
    Candidate read;
    short_.held = false;
    thickHeld_.held = false;
    thickWanted_ = !trial;
    out.accepted = Passes(e, a, b, false, t, read, symbolEnd, true);
    // Copied before Reconsider, because a further search through this method clears the held
    // boxes. Thickening is switched off for the same span, so those searches hold none.
    const ShortBox held = short_;
    const ShortBox thick = thickHeld_;
    thickWanted_ = false;
    out.box = read.box;
    out.chr = read.chr;
    if (!trial) Reconsider(e, a, b, regionEnd, t, out);
    // Only a box the search would leave a reject gets a second look or
    // its thickened read: a box taken sooner would stop the search of
    // cuts that read it sure.
    if (!out.accepted && !trial && t.classified && !e.wide && !t.tall && !TakeThick(thick, out)) SecondLook(held, out);
    if (out.accepted) {
        if (trial) return out;
        // Recorded before the font changes below, so that the character is judged under the font
        // that read it.
        Add(out.box, out.chr);
        out.next = out.box.y1 + lp_.nextGap;
        // In a mixed read an 'X' read in the first font ends that font's part; the rest of the
        // line is read in the second, with thresholds taken from the row after the 'X'.
        if (out.chr == 'X' && o_.readType == 'X' && font_->id == kMixedFirstFont && fonts_.second) {
            SetFont(fonts_.second);
            ThresholdPartFrom(out.box.y1);
        }
        return out;
    }
    const bool noted = t.smallestStart < e.end;
    if (t.classified && !e.wide) {
        if (o_.bShowErrorsMode && !t.tall && !trial) {
            Add(t.fallback, '!');
            // No cut the search tried read the box: at one threshold (1
            // bit) or at any of a grey line's.
            if (size_class_accepts(t.fallback, sizes_, kLoneZero.figure))
                note_rejected_figure(t.zeroNoted ? t.zeroRead : t.fallbackRead, *font_, dpi_, t.fallback, levels_ > 2);
        }
        // Tall only at a lower threshold (a streak across a character):
        // at its own offset the ink is a character's height, shown like
        // a worn one between characters read.
        if (t.tall && !trial) Unread(e, a, b, true, out);
        out.next = e.end;
    } else if (t.classified || noted) {
        if (t.classified && e.wide && !trial) {
            out.missed = true;
            out.box = t.fallback;
        }
        // Resumes at the earliest box noted. In an extent from row 100 a box starting at 108 gives
        // 108; one starting at 100 gives 101, as going back to the same row would repeat the
        // search.
        out.next = t.smallestStart > e.first ? t.smallestStart : e.first + 1;
    } else if (e.wide) {
        out.next = e.first + lp_.step;
    } else {
        // As long as a character and nearly as high, yet no box of it
        // fits a class (a worn character a little under the least
        // height): the caller shows it between characters read.
        if (!t.tall && !trial) Unread(e, a, b, false, out);
        out.next = e.end;
    }
    return out;
}

// Removes characters that are doubtful and off the line, or too pale for its print. Strays are
// first marked against the full list and removed afterwards, so a removal does not shift the band
// its neighbours are judged by. Lines with few characters are left alone, having too little to
// judge from.
void LineSearch::DropStrayReads(int32_t first) {
    int32_t characters = 0;
    for (int32_t k = first; k < count_; ++k) characters += Character(records_[k]) ? 1 : 0;
    if (characters < kOffBandReject.characters) return;
    std::vector<uint8_t> stray(size_t(count_), 0);
    for (int32_t k = first; k < count_; ++k) {
        const TextInfo &r = records_[k];
        if (r.chr == '!' || r.chr == '_') continue;
        const int32_t angle = margin_of_record(r);
        int32_t top = 0, base = 0;
        if (!SmallMark(r.chr) && angle >= 0 && angle < kDamagedLineDoubt.angle &&
            BandOf(std::max(first, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), k, top, base) &&
            base > top) {
            // Doubled centres against the band's doubled centre.
            const int64_t off = std::abs(int64_t(r.yi) + r.yf - top - base);
            // Both sides are doubled to avoid halves. With a band of 30..50 and a limit of 1/2, a
            // read at 42..58 lies 10 off the centre: 20 x 2 = 40 reaches 2 x 20 x 1 = 40, and it
            // is a stray.
            stray[size_t(k)] = off * kStrayRead.off.second >= 2 * int64_t(base - top) * kStrayRead.off.first;
        }
        if (!stray[size_t(k)]) stray[size_t(k)] = PaleInk(Box{r.yi, r.yf, r.xi, r.xf});
    }
    int32_t kept = first;
    // Closes the gaps in place; `kept` never passes k, so nothing is overwritten before it is
    // read. Marks move with their records.
    for (int32_t k = first; k < count_; ++k) {
        if (stray[size_t(k)]) continue;
        marks_[size_t(kept)] = marks_[size_t(k)];
        records_[kept++] = records_[k];
    }
    count_ = kept;
}

// Takes out rejects that are probably no lost character: off the band, without room between
// neighbours, pale, or the last one left beside a mark. They are not forgotten, but noted at their
// place along the line. Characters are never removed here.
void LineSearch::DropOffBandRejects(int32_t first) {
    int32_t characters = 0;
    for (int32_t k = first; k < count_; ++k) characters += Character(records_[k]) ? 1 : 0;
    if (characters < kOffBandReject.characters) return;
    std::vector<uint8_t> clear(size_t(count_), 0), paleBlank(size_t(count_), 0);
    // The one reject left beside a field's end mark (kRejectBesideMark).
    int32_t left = -1, rejects = 0;
    for (int32_t k = first; k < count_; ++k) {
        const TextInfo &r = records_[k];
        int32_t top = 0, base = 0;
        if (r.chr != '!') continue;
        // Without a band there is nothing to judge by, so the reject stays and counts as left
        // over.
        if (!BandOf(std::max(first, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), -1, top, base)) {
            left = k;
            ++rejects;
            continue;
        }
        // Negative when the two do not meet, which also passes the test. With a band of 30..50, a
        // reject at 46..60 overlaps by 4; a limit of 1/4 allows 5, so it is cleared.
        const int32_t overlap = std::min(base, r.yf) - std::max(top, r.yi);
        bool own = true;
        for (int32_t j = first; j < count_ && own; ++j) own = !InCellOf(records_[j], r.xi, r.xf);
        clear[size_t(k)] = own && int64_t(overlap) * kOffBandReject.overlap.second <=
                                      int64_t(base - top) * kOffBandReject.overlap.first;
        if (!clear[size_t(k)]) clear[size_t(k)] = Squeezed(first, r);
        bool between = false;
        if (!clear[size_t(k)]) clear[size_t(k)] = PaleReject(first, r, between);
        paleBlank[size_t(k)] = clear[size_t(k)] && between;
        if (!clear[size_t(k)]) {
            left = k;
            ++rejects;
        }
    }
    // Applies when exactly one reject has survived the other tests. Its band is asked for again,
    // as it may be here precisely because it had none.
    if (rejects == 1 && left >= first) {
        int32_t top = 0, base = 0;
        clear[size_t(left)] = BandOf(std::max(first, left - kBandCharacters),
                                     std::min(count_, left + kBandCharacters + 1), -1, top, base) &&
                              BesideMark(first, records_[left], top, base);
    }
    // A reject beyond the ends of the line counts at the nearer end.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    // The span of what stays. Characters are never cleared, so they give lo and hi their values.
    // With a span of 100..400, a reject centred at 430 is noted at 400.
    for (int32_t k = first; k < count_; ++k)
        if (!clear[size_t(k)]) {
            lo = std::min(lo, records_[k].xi);
            hi = std::max(hi, records_[k].xf);
        }
    int32_t kept = first;
    for (int32_t k = first; k < count_; ++k) {
        if (clear[size_t(k)]) {
            const int32_t at = std::clamp((records_[k].xi + records_[k].xf) / 2, lo, hi);
            if (paleBlank[size_t(k)])
                note_pale_piece(at, at);
            else
                note_hidden_reject(at, at);
            continue;
        }
        marks_[size_t(kept)] = marks_[size_t(k)];
        records_[kept++] = records_[k];
    }
    count_ = kept;
}

// Finds the nearest characters before and after r along the line. A missing side stays at the
// extreme value, and its index is not written, so callers set it to -1 first. A character with the
// same centre belongs to neither side.
void LineSearch::CentresBeside(int32_t first, const TextInfo &r, int64_t &left, int64_t &right, int32_t *leftAt,
                               int32_t *rightAt) const {
    // Centres doubled, as InCellOf keeps them.
    const int64_t at = int64_t(r.xi) + r.xf;
    left = INT64_MIN;
    right = INT64_MAX;
    for (int32_t j = first; j < count_; ++j) {
        if (!Character(records_[j])) continue;
        const int64_t c = int64_t(records_[j].xi) + records_[j].xf;
        if (c < at && c > left) {
            left = c;
            if (leftAt) *leftAt = j;
        }
        if (c > at && c < right) {
            right = c;
            if (rightAt) *rightAt = j;
        }
    }
}

bool LineSearch::Squeezed(int32_t first, const TextInfo &r) const {
    const int64_t pitch = font_->params.charPitch;
    if (pitch <= 0) return false;
    int64_t left = 0, right = 0;
    CentresBeside(first, r, left, right);
    if (left == INT64_MIN || right == INT64_MAX) return false;
    const int64_t apart = right - left, full = 2 * pitch;
    // True when the neighbours stand about one pitch apart, which leaves no room for a character
    // between them. With a pitch of 16 and centres 17 apart, the doubled values are 34 and 32; a
    // spread of 1/8 allows 4, and they differ by 2.
    return std::abs(apart - full) * kSqueezedReject.spread.second <= full * kSqueezedReject.spread.first;
}

// Between two characters a reject must be pale and the space wide enough for one; beyond the ends,
// paleness is enough. `between` tells the caller which note to write and is not set when the line
// has no characters on either side.
bool LineSearch::PaleReject(int32_t first, const TextInfo &r, bool &between) {
    int64_t left = 0, right = 0;
    CentresBeside(first, r, left, right);
    if (left == INT64_MIN && right == INT64_MAX) return false;
    const bool beyondEnds = left == INT64_MIN || right == INT64_MAX;
    between = !beyondEnds;
    const int64_t full = 2 * int64_t(font_->params.charPitch);
    if (!beyondEnds && (right - left) * kPaleReject.blank.second < full * kPaleReject.blank.first) return false;
    return PaleInk(Box{r.yi, r.yf, r.xi, r.xf});
}

bool LineSearch::BesideMark(int32_t first, const TextInfo &r, int32_t top, int32_t base) {
    // The records run against the text: the character after the reject
    // along precedes it in the text.
    int64_t left = 0, right = 0;
    int32_t next = -1, mark = -1;
    CentresBeside(first, r, left, right, &next, &mark);
    if (next < 0 || mark < 0) return false;
    // The mark leads when no character lies farther along than it, which makes it the first in the
    // text.
    bool leads = true;
    for (int32_t j = first; j < count_ && leads; ++j)
        leads = !Character(records_[j]) || int64_t(records_[j].xi) + records_[j].xf <= right;
    const TextInfo &n = records_[next];
    // Both counts of ink are taken over the band's height rather than the boxes' own, so the piece
    // and its neighbour are measured over the same span.
    return piece_beside_mark(records_[mark], leads, n, font_->params.charPitch, top, base, r.yi, r.yf,
                             InkPixels(Box{top, base, r.xi, r.xf}, 0, nullptr),
                             InkPixels(Box{top, base, n.xi, n.xf}, 0, nullptr));
}

bool LineSearch::PaleInk(const Box &box) { return PaleInk(box, kPaleInk); }

bool LineSearch::PaleInk(const Box &box, std::pair<int32_t, int32_t> share) {
    // The level comes from the latest records of this region, so another region's print has no
    // say. Without a level nothing is called pale. With a level of 10 and a share of 1/2, the box
    // is pale when no ink is counted at 5.
    const int32_t level = PrintLevel(*this, std::max(regionFirst_, count_ - kLevelCharacters), count_);
    return level > 0 && InkPixels(box, level * share.first / share.second, nullptr) == 0;
}

// Methods charge a loop's full cost here, mostly before running it, so a huge one is stopped
// before it starts. The exception is caught in ReadOtherLines, which keeps its best reading, or in
// read_text_core, which fails the read.
void LineSearch::Spend(int64_t visits) {
    work_.visits += visits;
    if (work_.visits > work_.visitLimit) throw WorkBoundExceeded{};
}


}  // namespace line_search

// The bound on one read.  Measured with the kit's fonts on every seeded
// codeline of the CI set (at most 15 visits per pixel and one box
// classified per 1,400 pixels) and on the printed strips, worn, signed and
// stamped (at most 132 visits per pixel, a grey strip under a stamp and a
// signature with the rest of its line read twice; one box per 160 pixels,
// within the floor, on windows tight around the line): the visits leave
// real print half as much again.  Windows no printer makes cost more:
// 190-260 visits per pixel for all ink or specks in 1 bit, 590-860 for
// random grey (measured before a symbol box was needed for the narrower
// boxes), and up to one box per 35 pixels for specks the size of a
// stroke.  The floors let a window of a few characters read whatever its
// ink.
constexpr int64_t kVisitsPerPixel = 200;
constexpr int64_t kPixelsPerBox = 200;
constexpr int64_t kVisitFloor = int64_t(1) << 20;
constexpr int64_t kBoxFloor = 1024;

// An image of 1000 by 100 may cost 1,048,576 + 20,000,000 visits and 1024 + 500 boxes. The second
// looks are a fraction of the boxes and have a limit of their own.
ReadWork ReadWorkBound(int64_t pixels) {
    ReadWork w;
    w.visitLimit = kVisitFloor + kVisitsPerPixel * pixels;
    w.boxLimit = kBoxFloor + pixels / kPixelsPerBox;
    w.lookLimit = w.boxLimit / kSecondLook.boxesPerVariant;
    return w;
}

// Returns the number of errors assemble_text reports, -1 when a font is not loaded, or
// DECODE_ERR_FAILED. The image is changed by the font's filter. textInfo may be null, and a table
// of maxTextLen records is then made for the read; otherwise it needs that much room.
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
        // Asked before the font's filter spreads the ink over the pairs.
        const bool pairs = in_pairs(image);
        // A filter that is not registered is passed over and the image read as it is. The
        // thresholds below must follow the filter, since they are taken from the ink it leaves.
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
            // When no font matches, no region is added: the search then reads nothing, and the
            // text is assembled from an empty list.
            if (check_font_match(thresholds.data(), image, list, options.minRecoPerc)) regions[regionCount++] = whole;
        } else {
            regions[regionCount++] = whole;
        }
        ReadWork bound = ReadWorkBound(int64_t(image.rowLength) * image.rowCount);
        // The caller's counters, if given, are reset to this image's limits and used directly, so
        // what was spent can be read from them afterwards, even when the read fails.
        ReadWork &counted = work ? *work : bound;
        if (work) *work = bound;
        line_search::LineSearch search(m, image, thresholds.data(), levels, options, fonts, maxTextLen, records, dpi, pairs,
                                         counted);
        try {
            for (int32_t k = 0; k < regionCount; ++k) search.ReadRegion(regions[k]);
        } catch (const line_search::WorkBoundExceeded &) {
            // No partial boxes: the caller's table shows none.
            if (textInfo) textInfo[0].chr = char(0xFF);
            return DECODE_ERR_FAILED;
        }
        search.NoteCleanCells();
        int32_t count = search.Count();
        const int32_t errors =
            assemble_text(count, search.Current(), options.space, maxTextLen, options.bUnifyText != 0, records, szText);
        // Written last, because assemble_text takes the count by name and may change it; this
        // record ends the table for whoever walks through it.
        records[count].chr = char(0xFF);
        CaptureText(m, captureNumber, szText, errors, records, count);
        return errors;
    } catch (const std::bad_alloc &) {
        if (textInfo) textInfo[0].chr = char(0xFF);
        return DECODE_ERR_FAILED;
    }
}

}  // namespace dvk
