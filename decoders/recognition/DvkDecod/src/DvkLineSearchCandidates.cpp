// The second stage's tries at what the codeline reader's search left
// unread, and its checks of a line once read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "DvkLineSearchCore.h"
#include "DvkMiddle.h"
#include "DvkTextLines.h"
#include "DvkThresholds.h"

namespace dvk::line_search {

// The candidates for one extent.  Each generator proposes a box and its
// character for an extent in a state it is meant for; the rule of Better
// takes or leaves it; a line's candidates are held to one per cell (kCandidateFloor).
// In order:
//  - WideRows: an extent split off a wide one by a higher offset, its box
//    looked for at the lower offsets in the rows of the wide one;
//  - Narrower: a symbol box that may hold a narrow character and the
//    start of the next one, cut narrower;
//  - InCell: a character that lost its first bars, in the cell the pitch
//    from the character before gives it;
//  - LevelUnder: bars worn to the rows' thresholds, a level under them;
//  - InLineBand: a character joined to a rule or a stroke running along
//    the line just over or under it (a stamp's frame, an underline), its
//    boxes walked within the band of the characters read before it;
//  - WithoutStroke: a character crossed by a stroke that leaves the band
//    (DvkLineSearchStroke.cpp), the stroke's pixels taken out;
//  - PartedAcross: a glyph worn apart across, its box grown to the band.

namespace {

// A read that lost its outer bars to a higher offset is worth less than a
// whole one, and nothing is worth least.
enum class Worth { None, Worn, Whole };

// A candidate (always a whole read) is taken over the extent's reading
// when it is worth more and, over a worn one, stands on the same rows.
bool Better(Worth current, const Box &currentBox, const Box &candidate) {
    if (current == Worth::None) return true;
    return current == Worth::Worn && candidate.y0 < currentBox.y1 && candidate.y1 > currentBox.y0;
}

}  // namespace

void LineSearch::Reconsider(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                            Outcome &out) {
    using Generator = bool (LineSearch::*)(const Extent &, int32_t, int32_t, int32_t, const ExtentTrace &,
                                           const Outcome &, Candidate &);
    static constexpr Generator kGenerators[] = {&LineSearch::WideRows, &LineSearch::Narrower,
                                                &LineSearch::InCellCandidate, &LineSearch::LevelUnderCandidate,
                                                &LineSearch::InLineBandCandidate, &LineSearch::WithoutStroke,
                                                &LineSearch::PartedAcrossCandidate};
    const int32_t limit = CandidateLimit(region_.y1 - region_.y0, font_->params.charPitch);
    for (const Generator g : kGenerators) {
        const Worth worth = !out.accepted ? Worth::None : t.worn ? Worth::Worn : Worth::Whole;
        if (worth == Worth::Whole || lineCandidates_ >= limit) return;
        Candidate c;
        if (!(this->*g)(e, a, b, regionEnd, t, out, c)) continue;
        work_.lineCandidates = std::max(work_.lineCandidates, ++lineCandidates_);
        if (!Better(worth, out.box, c.box)) continue;
        out.accepted = true;
        out.box = c.box;
        out.chr = c.chr;
        if (worth == Worth::Worn) return;
    }
}

bool LineSearch::WideRows(const Extent &e, int32_t a, int32_t b, int32_t, const ExtentTrace &, const Outcome &out,
                          Candidate &c) {
    if (out.accepted || e.wideEnd <= e.wideFirst) return false;
    // Split off its neighbour only at an offset that wears its edges
    // away: its box is looked for at the lower offsets too, in the rows the
    // two share.
    Extent w = e;
    w.first = e.wideFirst;
    w.end = e.wideEnd;
    w.wide = true;
    w.offset = 0;
    w.wideFirst = w.wideEnd = 0;
    w.bridge = 0;
    ExtentTrace wt;
    wt.smallestStart = w.end;
    int32_t end = 0;
    return Passes(w, a, b, false, wt, c, end) && c.box.y0 < e.end && c.box.y1 > e.first;
}

bool LineSearch::Narrower(const Extent &e, int32_t a, int32_t b, int32_t regionEnd, const ExtentTrace &t,
                          const Outcome &out, Candidate &c) {
    // The walk of the narrower boxes is the extent's walk once more: with
    // no symbol box in it there is none.
    if (out.accepted || !t.symbol) return false;
    // Its narrower box counts only when the next character is then read
    // across the rest of the symbol box, so a piece of a symbol is never
    // read alone.
    ExtentTrace nt = t;
    int32_t symbolEnd = 0;
    if (!Passes(e, a, b, true, nt, c, symbolEnd)) return false;
    const int32_t next = c.box.y1 + lp_.nextGap;
    int32_t na = a, nb = b;
    if (o_.bLocalSearchMode) {
        const int32_t centre = (c.box.x0 + c.box.x1) / 2;
        na = std::max(region_.x0, centre - lp_.bandHalfWidth);
        nb = std::min(region_.x1, centre + lp_.bandHalfWidth + 1);
    }
    const Extent ne = FindExtent(na, nb, next, regionEnd);
    const Outcome after = ne.found ? SearchExtent(ne, na, nb, regionEnd, true) : Outcome{};
    return after.accepted && after.box.y0 < symbolEnd && after.box.y1 > symbolEnd;
}

bool LineSearch::InCellCandidate(const Extent &e, int32_t a, int32_t b, int32_t, const ExtentTrace &t,
                                 const Outcome &out, Candidate &c) {
    return !out.accepted && t.classified && !e.wide && !t.tall && InCell(e, a, b, t.fallback, c.box, c.chr);
}

bool LineSearch::LevelUnderCandidate(const Extent &e, int32_t a, int32_t b, int32_t, const ExtentTrace &t,
                                     const Outcome &out, Candidate &c) {
    // A box read only worn at both ends shows its outer bars there, and a
    // read of it there wins; a character classified but not read may show
    // its worn bars.
    if (!(out.accepted ? t.worn : t.classified && !e.wide && !t.tall)) return false;
    return LevelUnder(e, a, b, out.accepted ? out.box : t.fallback, c.box, c.chr);
}

bool LineSearch::InLineBandCandidate(const Extent &e, int32_t a, int32_t b, int32_t, const ExtentTrace &,
                                     const Outcome &out, Candidate &c) {
    int32_t top = 0, base = 0;
    if (out.accepted || !BandOf(std::max(regionFirst_, count_ - kBandCharacters), count_, -1, top, base)) return false;
    const int32_t la = std::max(a, top - kLineBandMargin), lb = std::min(b, base + kLineBandMargin);
    if ((la == a && lb == b) || lb - la < 3) return false;
    ExtentTrace bt;
    bt.smallestStart = e.end;
    int32_t end = 0;
    return Passes(e, la, lb, false, bt, c, end);
}

bool LineSearch::PartedAcrossCandidate(const Extent &e, int32_t a, int32_t b, int32_t, const ExtentTrace &t,
                                       const Outcome &out, Candidate &c) {
    if (out.accepted || !t.classified || e.wide || t.tall || e.end - e.first > kMaxFrameBits) return false;
    int32_t top = 0, base = 0;
    if (!BandOf(std::max(regionFirst_, count_ - kBandCharacters), count_, -1, top, base)) return false;
    const Box &piece = t.fallback;
    if (piece.y0 < e.first || piece.y1 > e.end || piece.y1 <= piece.y0 ||
        (piece.x1 - piece.x0) * kPartedAcross.share.second > (base - top) * kPartedAcross.share.first)
        return false;
    const int32_t la = std::max(a, top - kLineBandMargin), lb = std::min(b, base + kLineBandMargin);
    if (piece.x0 < la || piece.x1 > lb) return false;
    BuildPlanes(e, a, b, 0, 0, 0);
    // Ink just outside the band in `box`'s rows is a stroke's, that the
    // walk may have cut apart: a glyph worn apart stays within the band.
    auto clear = [&](const Box &box) { return !InkOutsideBand(la, lb, box.y0, box.y1); };
    // The piece grown over blanks of at most `gap` positions each way, to
    // the ink in `rows` (bits from the extent's first row).
    auto grown = [&](uint32_t rows) {
        Box box = piece;
        for (int32_t x = piece.x0 - 1, blank = 0; x >= la && blank <= kPartedAcross.gap; --x) {
            if (planes_[size_t(x)] & rows) {
                box.x0 = x;
                blank = 0;
            } else {
                ++blank;
            }
        }
        for (int32_t x = piece.x1, blank = 0; x < lb && blank <= kPartedAcross.gap; ++x) {
            if (planes_[size_t(x)] & rows) {
                box.x1 = x + 1;
                blank = 0;
            } else {
                ++blank;
            }
        }
        return box;
    };
    auto read = [&](const Box &box) {
        Classification cl;
        if (!Classify(e, box, cl) || classification_angle(cl) < damaged_line_angle(1)) return false;
        c.box = box;
        c.chr = cl.best;
        return true;
    };
    if (!clear(piece)) return false;
    const int32_t length = piece.y1 - piece.y0;
    const uint32_t rows = (length >= 32 ? ~0u : (1u << length) - 1u) << (piece.y0 - e.first);
    const Box box = grown(rows);
    if ((box.x0 != piece.x0 || box.x1 != piece.x1) && read(box)) return true;
    // Else in the extent's rows: a bar the wear parted from a stem may run
    // along past it (a '7' whose top bar a pale diagonal cut off); the box
    // takes the rows of the ink it holds.  Tuned +1 exact line, six study
    // draws +3 and about 60 lines with fewer '!', no substitution or lost
    // character more.
    const int32_t all = e.end - e.first;
    const uint32_t extentRows = all >= 32 ? ~0u : (1u << all) - 1u;
    if (extentRows == rows) return false;
    Box whole = grown(extentRows);
    if (whole.x0 == box.x0 && whole.x1 == box.x1) return false;
    uint32_t held = 0;
    for (int32_t x = whole.x0; x < whole.x1; ++x) held |= planes_[size_t(x)] & extentRows;
    if (held == 0) return false;
    whole.y0 = std::min(piece.y0, e.first + __builtin_ctz(held));
    whole.y1 = std::max(piece.y1, e.first + 32 - __builtin_clz(held));
    return clear(whole) && read(whole);
}

// A clean extent shorter than a character: in an image doubled from 100
// dpi it may be the first piece of a character a blank parts (JoinedEnd),
// then `e` becomes the two; else, when as high as a character, it is noted
// in `dropped` (the pieces of a character broken apart).  True for a
// joined extent.
bool LineSearch::ShortExtent(int32_t a, int32_t b, int32_t to, bool afterWide, Extent &e, Box *dropped) {
    if (doubled_) {
        const int32_t joined = JoinedEnd(a, b, e.first, e.end, to, e.offset, e.bridge);
        if (joined > 0) {
            e.end = joined;
            return true;
        }
    }
    if (dropped && e.offset == 0 && !afterWide) {
        const Box ink = InkBox(a, b, e.first, e.end, e.offset);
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
    return false;
}

// Ink that reaches the end of a wide extent goes on past it: the start of
// the next character, cut off there.  Its rows would widen the boxes of the
// one before or pass for its last bar, so the boxes are looked for before
// the blank in front of it.
int32_t LineSearch::EndBeforeNext(const Extent &e, int32_t a, int32_t b, uint32_t all) const {
    uint32_t rows = 0;
    for (int32_t p = a; p < b; ++p) rows |= planes_[size_t(p)];
    rows &= all;
    int32_t r = e.end - 1;
    while (r > e.first && (rows >> (r - e.first) & 1u)) --r;
    return r > e.first && r < e.end - 1 ? r : e.end;
}

// Rows of at least half the widest row's ink (measured only when a
// symbol's runs do not fit).  In 1 bit at 100 dpi thick print may join two
// bars of a symbol by a line a source pixel or two across, where grey
// would part them.
bool LineSearch::ThickRows::operator()(int32_t r) const {
    auto rowCount = [&](int32_t q) { return search->InkIn(*e, Box{cand.x0, cand.x1, q, q + 1}); };
    if (widest < 0)
        for (int32_t q = cand.y0; q < cand.y1; ++q) widest = std::max(widest, rowCount(q));
    return 2 * rowCount(r) >= widest;
}

bool LineSearch::UseThickRows() const { return doubled_ && levels_ <= 2; }

// Boxes not read at a lower offset: a box a higher one wore at both ends
// along lost its outer bars, and a thin-barred character without them may
// look like another.
bool LineSearch::WithinDoubtful(const std::vector<Box> &doubtful, const Box &box) const {
    bool within = false;
    for (const Box &d : doubtful)
        within = within || (d.y0 < box.y0 && box.y1 < d.y1 && d.x0 < box.x1 && box.x0 < d.x1);
    return within;
}

// A box read within one not read at a lower offset, or that lost a bar
// inside it to a higher offset (in grey; the planes of the first offset
// kept by KeepLowest).
bool LineSearch::WornRead(const Extent &e, const Box &box, bool within, int32_t mode, int32_t planeOffset) const {
    return within || (levels_ > 2 && (mode > 0 || planeOffset > 1) && LostInnerBar(e, box));
}

void LineSearch::KeepLowest(int32_t a, int32_t b) {
    if (levels_ > 2) std::copy(planes_.begin() + a, planes_.begin() + b, lowest_.begin() + a);
}

// The font's size classes in this image's rows, and which of its
// characters are marks.
void LineSearch::MeasureFont(const FontRecord &f) {
    sizes_ = f.sizeClasses;
    smallMark_ = ShortMarks(f);
    if (doubled_) {
        // Across the line a height of 2n doubled rows was n source pixels,
        // 2n - 1 to 2n + 1 rows at 200 dpi: each bound of a class gives a
        // row.
        for (SizeClass &k : sizes_) {
            --k.minHeight;
            ++k.maxHeight;
            for (SegmentRule &r : k.across) {
                --r.minLength;
                ++r.maxLength;
            }
        }
    }
}

// Checks along the line as the search goes, at the points the search
// calls them.

void LineSearch::NoteDropped(LineNotes &n, const Box &dropped) const {
    if (dropped.y1 <= dropped.y0 || count_ <= regionFirst_) return;
    n.lostBox = n.lost ? Box{std::min(n.lostBox.x0, dropped.x0), std::max(n.lostBox.x1, dropped.x1), n.lostBox.y0,
                             dropped.y1}
                       : dropped;
    n.lost = true;
}

// The part after the switch to the second font has its own thresholds,
// lower than the line's: on a noisy or patterned cheque they let in specks
// that join characters or make their ink too tall.  What they do not read
// is read at the line's; a character read there as another is doubtful, a
// '!'.  False when no extent is left at the line's.
bool LineSearch::AtLineThresholds(int32_t a, int32_t b, int32_t pos, int32_t before, const LineNotes &notesBefore,
                                  LineNotes &notes, Extent &e, Outcome &out) {
    const uint8_t *own = thr_;
    thr_ = lineThr_;
    if (!out.accepted) {
        count_ = before;
        notes = notesBefore;
        Box dropped{};
        e = FindExtent(a, b, pos, region_.y1, &dropped);
        NoteDropped(notes, dropped);
        if (!e.found) {
            thr_ = own;
            return false;
        }
        out = SearchExtent(e, a, b, region_.y1);
    } else if (count_ > before && records_[count_ - 1].chr != '!') {
        const Extent le = FindExtent(a, b, pos, region_.y1);
        const Outcome atLine = le.found ? Tried(le, a, b, region_.y1) : Outcome{};
        if (atLine.accepted && atLine.chr != out.chr && atLine.box.y0 < out.box.y1 && out.box.y0 < atLine.box.y1) {
            records_[count_ - 1].chr = '!';
            marks_[size_t(count_ - 1)] = 0;
        }
    }
    thr_ = own;
    return true;
}

// The first character read sets the local band.  One read off the line
// the window's characters stand on (a stroke or a stamp's frame read as
// '-', a figure of background print beside the codeline in its margin)
// would keep the codeline out of it: less than half of it across lies in
// the line's ink, so it is left out and the band [a, b) becomes that
// line's, with the margin of a line finder's region.
bool LineSearch::LeavesLine(const Outcome &out, int32_t &a, int32_t &b) {
    if (!out.accepted || !o_.bLocalSearchMode || a != region_.x0 || b != region_.x1 ||
        (out.chr == 'X' && o_.readType == 'X'))
        return false;
    int32_t l0 = 0, l1 = 0;
    if (!CodelineBand(region_, out.box, l0, l1)) return false;
    const int32_t within = std::min(out.box.x1, l1) - std::max(out.box.x0, l0);
    if (2 * within >= out.box.x1 - out.box.x0) return false;
    a = std::max(region_.x0, l0 - kRegionMargin);
    b = std::min(region_.x1, l1 + kRegionMargin);
    return true;
}

void LineSearch::NoteOutcome(LineNotes &n, const Outcome &out, int32_t before) {
    const int32_t first = regionFirst_;
    if (out.unread || out.missed) NoteDropped(n, out.box);
    if (out.unread && count_ <= first) {
        n.lead = true;
        n.leadBox = out.box;
    }
    if (count_ > before && before == first && n.lead) {
        // An unread extent as long as a character, within a pitch of the
        // first character read and level with it on one side across and
        // under two tall limits across, is the line's last character;
        // blots and streaks beyond the text are left alone.
        const FontParams &f = font_->params;
        const TextInfo &r = records_[before];
        const Box &lb = n.leadBox;
        const bool level = std::abs(lb.x0 - r.yi) <= f.charGap || std::abs(lb.x1 - r.yf) <= f.charGap;
        if (o_.bShowErrorsMode && r.chr != '!' && level && lb.x1 - lb.x0 < 2 * lp_.tallLimit &&
            lb.y1 - lb.y0 >= f.minCharWidth && r.xi - lb.y1 <= f.charPitch)
            Insert(before, lb, '!');
    }
    if (count_ > before && n.lost) {
        // Pieces of ink the height of a character, each too narrow to be
        // one but as long as one together, between read characters with
        // room for one more, are a character broken apart: its loss is
        // shown where it was.  A sliver beside a character is a piece of
        // its edge or a streak.  So is a shorter piece within the cell the
        // pitch gives the character after the one before, when the one
        // after starts a whole pitch later: the rest of it too faint to be
        // ink.  Pieces paler than the print (kPaleInk) are a stamp's or
        // background print's: no '!', yet the line may be damaged there,
        // and a region holding a reject counts them as rejects too (tuned
        // +5 exact lines, three study draws +31, no substitution more;
        // counted nowhere, two damaged lines read a wrong character).
        const FontParams &f = font_->params;
        const TextInfo &prev = records_[before - 1], &next = records_[before];
        const int32_t due = prev.xi + f.charPitch;
        const bool inCell = f.charPitch > 0 && next.xi - due >= f.charPitch - f.charGap &&
                            n.lostBox.y0 >= due - f.charGap && n.lostBox.y1 <= due + f.charPitch;
        const bool room = next.xi - prev.xf >= f.minCharWidth + f.charGap &&
                          (n.lostBox.y1 - n.lostBox.y0 >= f.minCharWidth || inCell);
        if (room && o_.bShowErrorsMode && records_[before].chr != '!') {
            if (PaleInk(n.lostBox))
                note_pale_piece(n.lostBox.y0, n.lostBox.y1);
            else
                Insert(before, n.lostBox, '!');
        }
        n.lost = false;
    }
}

void LineSearch::EndOfLine() {
    const int32_t first = regionFirst_;
    // The stretches and cells (DvkLineSearchSecond.cpp).  A mixed line's
    // stretches would be searched in the font it ended with.
    const LineGeometry g = Geometry();
    if (o_.bLocalSearchMode && o_.readType != 'X') SearchUnreadStretches(*this, first, g);
    CheckMarks(first);
    DropOffBandRejects(first);
    DropStrayReads(first);
    if (o_.bShowErrorsMode) {
        dvk::ShowUnreadCells(*this, first, g);
        dvk::ShowWornLine(*this, first, g);
        ReadSqueezedCells(first);
        ReadWornCells(first);
    }
    // After the cells are shown: the stroke's cells hold no character.
    DropEndStrokes(first);
    DropEndScraps(first);
    DropLoneMarks(first);
    DoubtCutShort(first);
    DoubtStamped(first);
}

bool LineSearch::ReadCell(int32_t top, int32_t base, int32_t y0, int32_t y1, int32_t angle, Box &box, char &chr) {
    top = std::max(top, region_.x0);
    base = std::min(base, region_.x1);
    y0 = std::max(y0, region_.y0);
    y1 = std::min(y1, region_.y1);
    if (base - top < 3 || y1 <= y0) return false;
    while (y0 < y1 && !RowInk(y0, top, base, 0)) ++y0;
    while (y1 > y0 && !RowInk(y1 - 1, top, base, 0)) --y1;
    if (y1 - y0 < font_->params.minCharWidth || y1 - y0 > kMaxFrameBits || work_.boxes >= work_.boxLimit) return false;
    box = InkBox(top, base, y0, y1, 0);
    box.y0 = y0;
    box.y1 = y1;
    if (box.x1 <= box.x0) return false;
    Extent e;
    e.found = true;
    e.first = y0;
    e.end = y1;
    BuildPlanes(e, top, base, 0, 0, 0);
    Classification c;
    if (Classify(e, box, c) && !SmallMark(c.best) && classification_angle(c) >= angle) {
        chr = c.best;
        return true;
    }
    if (ReadPalerCell(e, top, base, angle, box, chr)) return true;
    // A stroke crossing the glyph leaves its ink in the band: taken out
    // where it leaves it, in the cell's rows alone.
    Candidate without;
    if (work_.boxes >= work_.boxLimit ||
        !WithoutStroke(e, region_.x0, region_.x1, region_.y1, ExtentTrace{}, Outcome{}, without) ||
        SmallMark(without.chr))
        return false;
    const TextInfo read{without.box.x0, without.box.x1, without.box.y0, without.box.y1, without.chr, {}};
    if (margin_of_record(read) < angle) return false;
    box = without.box;
    chr = without.chr;
    return true;
}

bool LineSearch::ReadPalerCell(const Extent &e, int32_t top, int32_t base, int32_t angle, Box &box, char &chr) {
    if (levels_ <= 2 || !std::strchr(kFadedCell.fonts, font_->id)) return false;
    for (int32_t offset = -1; offset >= -kFadedCell.levels; --offset) {
        int32_t y0 = e.first, y1 = e.end;
        while (y0 < y1 && !RowInk(y0, top, base, offset)) ++y0;
        while (y1 > y0 && !RowInk(y1 - 1, top, base, offset)) --y1;
        if (y1 - y0 < font_->params.minCharWidth) continue;
        const Box ink = InkBox(top, base, y0, y1, offset);
        if (ink.x1 <= ink.x0) continue;
        BuildPlanes(e, top, base, 0, offset, 0);
        Classification c;
        if (Classify(e, ink, c) && !SmallMark(c.best) && classification_angle(c) >= angle) {
            box = ink;
            chr = c.best;
            return true;
        }
    }
    // The stroke's look reads the cell at the line's thresholds.
    BuildPlanes(e, top, base, 0, 0, 0);
    return false;
}

void LineSearch::ReadSqueezedCells(int32_t first) {
    const int64_t pitch = font_->params.charPitch;
    if (pitch <= 0) return;
    // The line's rejects, and the characters its doubt would make rejects
    // once it shows one.
    int32_t shown = 0;
    const auto doubted = [&](const TextInfo &r) {
        return r.chr == '!' || (r.chr != '_' && margin_of_record(r) < kSqueezedCell.angle);
    };
    for (int32_t k = 0; k < count_; ++k) shown += doubted(records_[k]) ? 1 : 0;
    if (shown > kSqueezedCell.rejects) return;
    for (int32_t k = first + 1; k + 1 < count_; ++k) {
        const TextInfo &prev = records_[k - 1], &next = records_[k + 1];
        if (records_[k].chr != '!' || !Character(prev) || !Character(next) || doubted(prev) || doubted(next))
            continue;
        // Doubled centres: two pitches are four.
        const int64_t apart = int64_t(next.xi) + next.xf - prev.xi - prev.xf;
        int32_t top = 0, base = 0;
        if (std::abs(apart - 4 * pitch) * kSqueezedCell.spread.second > 2 * pitch * kSqueezedCell.spread.first ||
            !BandOf(std::max(first, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), k, top, base))
            continue;
        // The angle the line's doubt would ask of it with its rejects.
        const int32_t needed = std::max(kSqueezedCell.angle, shown_line_angle(shown));
        Box box{};
        char chr = 0;
        // As long as the longest character about it, about the middle of
        // the two: a stroke's ink in the blanks beside it is left out.
        int32_t longest = 0;
        for (int32_t j = std::max(first, k - kBandCharacters); j < std::min(count_, k + kBandCharacters + 1); ++j)
            if (Character(records_[j])) longest = std::max(longest, records_[j].xf - records_[j].xi);
        const int32_t middle = int32_t((int64_t(prev.xi) + prev.xf + next.xi + next.xf) / 4);
        const int32_t y0 = std::max(prev.xf + 1, middle - longest / 2 - 1);
        const int32_t y1 = std::min(next.xi - 1, middle + (longest + 1) / 2 + 1);
        if (!ReadCell(top, base, y0, y1, needed, box, chr) &&
            (shown != 1 || !ReadCell(top, base, y0, y1, kSoleCell.angle, box, chr) || !IsDigit(chr)))
            continue;
        // Its region was damaged there all the same.
        note_hidden_reject(records_[k].xi, records_[k].xf);
        records_[k] = TextInfo{box.x0, box.x1, box.y0, box.y1, chr, {}};
        marks_[size_t(k)] = IsMark(chr);
        --shown;
    }
}

void LineSearch::ReadWornCells(int32_t first) {
    const int64_t pitch = font_->params.charPitch;
    if (levels_ <= 2 || pitch <= 0 || !std::strchr(kWornCell.fonts, font_->id)) return;
    int32_t rejects = 0, shown = 0;
    for (int32_t k = 0; k < count_; ++k) {
        const TextInfo &r = records_[k];
        if (r.chr == '_') continue;
        const int32_t margin = r.chr == '!' ? 0 : margin_of_record(r);
        if (r.chr != '!' && margin < kWornCell.floor) return;
        rejects += r.chr == '!' ? 1 : 0;
        shown += r.chr == '!' || margin < kSqueezedCell.angle ? 1 : 0;
    }
    if (rejects == 0 || rejects > kWornCell.rejects || shown > kWornCell.shown) return;
    const int32_t needed = std::max(kWornCell.angle, shown_line_angle(shown));
    for (int32_t k = first; k < count_; ++k) {
        const TextInfo r = records_[k];
        if (r.chr != '!' || r.xf - r.xi > kMaxFrameBits || r.xf - r.xi < font_->params.minCharWidth ||
            r.yf <= r.yi || r.yi < 0 || r.yf > img_.rowLength || r.xi < 0 || r.xf > img_.rowCount ||
            work_.boxes >= work_.boxLimit)
            continue;
        int32_t top = 0, base = 0;
        if (!BandOf(std::max(first, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), k, top, base))
            continue;
        const int32_t above = r.yi - top, below = base - r.yf;
        const bool whole = std::abs(above) <= kWornCell.band && std::abs(below) <= kWornCell.band;
        const bool centred = above >= kWornCell.band && below >= kWornCell.band && std::abs(above - below) <= 1;
        const bool faded = !whole && !centred && rejects <= kFadedCell.rejects && above >= -kWornCell.band &&
                           below >= -kWornCell.band;
        if (!whole && !centred && !faded) continue;
        // Doubled centres: a pitch is two.
        const int64_t centre = int64_t(r.xi) + r.xf;
        bool atPitch = false, clear = true;
        for (int32_t j = first; j < count_; ++j) {
            const TextInfo &o = records_[j];
            if (j == k || o.chr == '_') continue;
            const int64_t d = std::abs(int64_t(o.xi) + o.xf - centre);
            if (d * kWornCell.clear.second < 2 * pitch * kWornCell.clear.first) clear = false;
            if (std::abs(d - 2 * pitch) * kWornCell.pitch.second <= 2 * pitch * kWornCell.pitch.first) atPitch = true;
        }
        if (!atPitch || !clear) continue;
        const Box box{r.yi, r.yf, r.xi, r.xf};
        Extent e;
        e.found = true;
        e.first = r.xi;
        e.end = r.xf;
        if (faded) {
            ReadFadedCell(k, e, top, base, needed);
            continue;
        }
        // One level paler first, its angle not kept: the read must not hang
        // on the threshold.
        BuildPlanes(e, box.x0, box.x1, 0, -1, 0);
        frame_from_box(*font_, e.first, box, planes_.data(), frame_.data(), doubled_);
        const Classification paler = classify_character(*font_, frame_.data(), dpi_);
        if (!sure_aside(paler, *font_, dpi_) || classification_angle(paler) < needed) continue;
        BuildPlanes(e, box.x0, box.x1, 0, 0, 0);
        Classification c;
        if (!Classify(e, box, c) || c.best != paler.best || classification_angle(c) < needed ||
            !(whole ? IsDigit(c.best) : std::strchr(kNarrowFieldMark.marks, c.best) != nullptr))
            continue;
        records_[k] = TextInfo{box.x0, box.x1, box.y0, box.y1, c.best, {}};
        marks_[size_t(k)] = IsMark(c.best);
    }
}

void LineSearch::ReadFadedCell(int32_t k, const Extent &e, int32_t top, int32_t base, int32_t needed) {
    for (int32_t offset = -1; offset >= -kFadedCell.levels; --offset) {
        const Box ink = InkBox(std::max(top - kWornCell.band, region_.x0), std::min(base + kWornCell.band, region_.x1),
                               e.first, e.end, offset);
        if (ink.x1 <= ink.x0 || std::abs(ink.x0 - top) > kWornCell.band || std::abs(ink.x1 - base) > kWornCell.band)
            continue;
        BuildPlanes(e, ink.x0, ink.x1, 0, offset, 0);
        Classification c;
        if (Classify(e, ink, c) && IsDigit(c.best) && classification_angle(c) >= needed) {
            records_[k] = TextInfo{ink.x0, ink.x1, ink.y0, ink.y1, c.best, {}};
            marks_[size_t(k)] = false;
        }
        return;
    }
}

bool LineSearch::InkOutsideBand(int32_t la, int32_t lb, int32_t y0, int32_t y1) {
    y0 = std::max(y0, region_.y0);
    y1 = std::min(y1, region_.y1);
    for (const int32_t x : {la - 1, lb}) {
        if (x < region_.x0 || x >= region_.x1) continue;
        Spend(std::max(y1 - y0, 0));
        for (int32_t r = y0; r < y1; ++r)
            if (img_.At(r, x) > int32_t(thr_[r])) return true;
    }
    return false;
}

void LineSearch::DropEndStrokes(int32_t first) {
    const int64_t pitch = font_->params.charPitch;
    if (pitch <= 0) return;
    auto stroke = [&](int32_t k) {
        const TextInfo &r = records_[k];
        const int32_t angle = margin_of_record(r);
        int32_t top = 0, base = 0;
        if (!Character(r) || angle < 0 || angle >= damaged_line_angle(1) ||
            !BandOf(std::max(first, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), k, top, base))
            return false;
        // Centres doubled, as InCellOf keeps them; a reject beside it is
        // a piece of the line.
        const int64_t at = int64_t(r.xi) + r.xf;
        int64_t nearest = INT64_MAX;
        for (int32_t j = first; j < count_; ++j)
            if (j != k && records_[j].chr != '_')
                nearest = std::min(nearest, std::abs(int64_t(records_[j].xi) + records_[j].xf - at));
        if (nearest == INT64_MAX || nearest * kEndStroke.apart.second <= 2 * pitch * kEndStroke.apart.first)
            return false;
        return InkOutsideBand(top - kLineBandMargin, base + kLineBandMargin, r.xi, r.xf + 1);
    };
    // Only the outermost records: a stroke within the line is read between
    // characters.
    int32_t lo = first, hi = count_ - 1;
    while (lo <= hi && records_[lo].chr == '_') ++lo;
    while (hi >= lo && records_[hi].chr == '_') --hi;
    if (lo > hi) return;
    const bool dropHi = hi > lo && stroke(hi), dropLo = stroke(lo);
    int32_t kept = first;
    for (int32_t k = first; k < count_; ++k) {
        if ((k == lo && dropLo) || (k == hi && dropHi)) continue;
        marks_[size_t(kept)] = marks_[size_t(k)];
        records_[kept++] = records_[k];
    }
    count_ = kept;
}

bool LineSearch::EndScrapOf(const TextInfo &r, int32_t top, int32_t base, int64_t characterInk,
                             int32_t printWidth, bool paleScraps) {
    const int32_t height = base - top, pitch = font_->params.charPitch;
    const int32_t beyond = std::max(int32_t(1), height * kEndScrap.beyond.first / kEndScrap.beyond.second);
    const int32_t x0 = std::max(region_.x0, top - height / 2), x1 = std::min(region_.x1, base + height / 2);
    const int32_t y0 = std::max(region_.y0, r.xi - pitch), y1 = std::min(region_.y1, r.xf + pitch);
    if (x1 <= x0 || y1 <= y0) return false;
    const int32_t w = x1 - x0;
    Spend(int64_t(w) * (y1 - y0));
    // 0 paper, 1 ink, 2 ink joined to the ink beyond the band.
    std::vector<uint8_t> at(size_t(w) * size_t(y1 - y0), 0);
    std::vector<int32_t> stack;
    for (int32_t row = y0; row < y1; ++row)
        for (int32_t p = x0; p < x1; ++p) {
            if (img_.At(row, p) <= int32_t(thr_[row])) continue;
            const int32_t i = (row - y0) * w + (p - x0);
            const bool outside = p < top - beyond || p >= base + beyond;
            at[size_t(i)] = outside ? 2 : 1;
            if (outside) stack.push_back(i);
        }
    while (!stack.empty()) {
        const int32_t i = stack.back();
        stack.pop_back();
        const int32_t row = i / w, p = i % w;
        for (int32_t dr = -1; dr <= 1; ++dr)
            for (int32_t dp = -1; dp <= 1; ++dp) {
                const int32_t rr = row + dr, pp = p + dp;
                if (rr < 0 || rr >= y1 - y0 || pp < 0 || pp >= w) continue;
                const int32_t j = rr * w + pp;
                if (at[size_t(j)] != 1) continue;
                at[size_t(j)] = 2;
                stack.push_back(j);
            }
    }
    int64_t ink = 0, joined = 0;
    for (int32_t row = std::max(y0, r.xi); row < std::min(y1, r.xf); ++row)
        for (int32_t p = std::max(x0, top); p < std::min(x1, base); ++p) {
            const uint8_t v = at[size_t((row - y0) * w + (p - x0))];
            ink += v != 0;
            joined += v == 2;
        }
    if (ink == 0 || joined * kEndScrap.joined.second < ink * kEndScrap.joined.first) return false;
    if (paleScraps && r.xf - r.xi <= pitch && r.yf - r.yi <= height &&
        PaleInk(Box{r.yi, r.yf, r.xi, r.xf}, kEndScrap.pale))
        return true;
    if (ink * kEndScrap.ink.second >= characterInk * kEndScrap.ink.first) return false;
    const int32_t width = StrokeWidth(Box{top, base, r.xi, r.xf});
    return width > 0 && width * kEndScrap.thin.second <= printWidth * kEndScrap.thin.first;
}

int32_t LineSearch::StrokeWidth(const Box &box) {
    auto ink = [&](int32_t row, int32_t p) {
        return row >= region_.y0 && row < region_.y1 && p >= region_.x0 && p < region_.x1 &&
               img_.At(row, p) > int32_t(thr_[row]);
    };
    const int32_t cap = 2 * (box.x1 - box.x0);
    auto run = [&](int32_t row, int32_t p, int32_t dr, int32_t dp) {
        int32_t n = 1;
        for (int32_t k = 1; k < cap && ink(row + k * dr, p + k * dp); ++k) ++n;
        for (int32_t k = 1; k < cap && ink(row - k * dr, p - k * dp); ++k) ++n;
        return n;
    };
    std::vector<int32_t> widths;
    for (int32_t row = box.y0; row < box.y1; ++row)
        for (int32_t p = box.x0; p < box.x1; ++p)
            if (ink(row, p))
                widths.push_back(std::min({run(row, p, 0, 1), run(row, p, 1, 0), run(row, p, 1, 1), run(row, p, 1, -1)}));
    Spend(int64_t(widths.size()) * 4 * cap + int64_t(box.x1 - box.x0) * (box.y1 - box.y0));
    if (widths.empty()) return 0;
    return MiddleOf(widths.begin(), widths.end());
}

void LineSearch::DropEndScraps(int32_t first) {
    if (font_->params.charPitch <= 0) return;
    std::vector<int64_t> inks;
    for (int32_t k = first; k < count_; ++k)
        if (Character(records_[k]))
            inks.push_back(InkPixels(Box{records_[k].yi, records_[k].yf, records_[k].xi, records_[k].xf}, 0, nullptr));
    int32_t top = 0, base = 0;
    if (int32_t(inks.size()) < kOffBandReject.characters || !BandOf(first, count_, -1, top, base) || base <= top) return;
    const int64_t characterInk = MiddleOf(inks.begin(), inks.end());
    std::vector<int32_t> widths;
    for (int32_t k = first; k < count_; ++k)
        if (Character(records_[k]))
            widths.push_back(StrokeWidth(Box{records_[k].yi, records_[k].yf, records_[k].xi, records_[k].xf}));
    const int32_t printWidth = MiddleOf(widths.begin(), widths.end());
    // The rejects between the line's outermost characters.
    int32_t lo = first, hi = count_ - 1, inner = 0;
    while (lo < hi && !Character(records_[lo])) ++lo;
    while (hi > lo && !Character(records_[hi])) --hi;
    for (int32_t k = lo; k <= hi; ++k) inner += records_[k].chr == '!' ? 1 : 0;
    auto scrap = [&](int32_t k) {
        const TextInfo &r = records_[k];
        return r.chr == '!' && EndScrapOf(r, top, base, characterInk, printWidth, inner <= kEndScrap.rejects);
    };
    auto drop = [&](int32_t k) {
        for (int32_t j = k; j + 1 < count_; ++j) {
            records_[j] = records_[j + 1];
            marks_[size_t(j)] = marks_[size_t(j + 1)];
        }
        --count_;
    };
    // The records run against the text: `first` is its last character.
    int32_t atEnd = 0, atStart = 0;
    for (; count_ > first && scrap(first); ++atEnd) drop(first);
    for (; count_ > first && scrap(count_ - 1); ++atStart) drop(count_ - 1);
    // Each counts as a reject of the region at its own end, as a reject
    // clear of the band does (DropOffBandRejects): the stroke may have
    // touched the line's characters too.
    if (count_ <= first) return;
    for (int32_t k = 0; k < atEnd; ++k) note_end_scrap(records_[first].xi, records_[first].xi);
    for (int32_t k = 0; k < atStart; ++k) note_end_scrap(records_[count_ - 1].xf, records_[count_ - 1].xf);
}

void LineSearch::DoubtCutShort(int32_t first) {
    auto ink = [&](int32_t r, int32_t p) { return img_.At(r, p) > int32_t(thr_[r]); };
    std::vector<int32_t> doubted;
    for (int32_t k = first; k < count_; ++k) {
        const TextInfo &r = records_[k];
        int32_t excess = 0, top = 0, base = 0;
        if (r.chr == '!' || r.chr == '_' || !excess_of_record(r, excess) || excess >= kInkBeside.margin ||
            !BandOf(std::max(first, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), -1, top, base))
            continue;
        top = std::max(region_.x0, std::min(top, r.yi));
        base = std::min(region_.x1, std::max(base, r.yf));
        const int32_t from = std::max({region_.y0, r.xi - kInkBeside.reach, k > first ? records_[k - 1].xf : r.xi});
        const int32_t to = std::min({region_.y1, r.xf + kInkBeside.reach, k + 1 < count_ ? records_[k + 1].xi : r.xf});
        Spend(int64_t(std::max(to - from, 0)) * std::max(base - top, 0));
        Box whole{r.yi, r.yf, r.xi, r.xf};
        bool beside = false;
        for (int32_t row = from; row < to; ++row)
            for (int32_t p = top; p < base; ++p) {
                if ((row >= r.xi && row < r.xf && p >= r.yi && p < r.yf) || !ink(row, p)) continue;
                beside = true;
                whole = Box{std::min(whole.x0, p), std::max(whole.x1, p + 1), std::min(whole.y0, row),
                            std::max(whole.y1, row + 1)};
            }
        // A look costs a box of the read's bound; past it the box stands.
        if (!beside || whole.y1 - whole.y0 > kMaxFrameBits || work_.boxes >= work_.boxLimit) continue;
        ++work_.boxes;
        Extent e;
        e.found = true;
        e.first = whole.y0;
        e.end = whole.y1;
        BuildPlanes(e, whole.x0, whole.x1, 0, 0, 0);
        frame_from_box(*font_, e.first, whole, planes_.data(), frame_.data(), doubled_);
        const Classification c = classify_character(*font_, frame_.data(), dpi_);
        if (c.best != '!' && c.best != r.chr && sure_aside(c, *font_, dpi_) &&
            classification_angle(c) >= margin_of_record(r) && size_class_accepts(whole, sizes_, c.best))
            doubted.push_back(k);
    }
    for (const int32_t k : doubted) records_[k].chr = '!';
}

void LineSearch::DoubtStamped(int32_t first) {
    if (levels_ <= 2) return;
    const int32_t level = PrintLevel(*this, first, count_);
    const int32_t pale = level * kStampedBox.dark.first / kStampedBox.dark.second;
    if (pale <= 0) return;
    // The share of each box's ink at or under `pale`, and the line's median.
    std::vector<int32_t> share(size_t(std::max(count_, 0)), -1), shares;
    for (int32_t k = first; k < count_; ++k) {
        const TextInfo &r = records_[k];
        if (r.chr == '!' || r.chr == '_') continue;
        const Box b{r.yi, r.yf, r.xi, r.xf};
        const int64_t all = InkPixels(b, 0, nullptr);
        if (all <= 0) continue;
        share[size_t(k)] = int32_t((all - InkPixels(b, pale, nullptr)) * 100 / all);
        shares.push_back(share[size_t(k)]);
    }
    if (shares.empty()) return;
    const int32_t median = MiddleOf(shares.begin(), shares.end());
    const auto isPale = [&](int32_t row, int32_t p) {
        const int32_t v = img_.At(row, p) - int32_t(thr_[row]);
        return v > 0 && v <= pale;
    };
    std::vector<int32_t> doubted;
    for (int32_t k = first; k < count_; ++k) {
        const TextInfo &r = records_[k];
        if (share[size_t(k)] < 0 || share[size_t(k)] - median < kStampedBox.excess) continue;
        // Pale ink in the blanks beside the box, across its span.
        const int32_t reach = std::max(font_->params.charPitch / 2, 1);
        const int32_t from = std::max({0, r.xi - reach, k > first ? records_[k - 1].xf : 0});
        const int32_t to = std::min({img_.rowCount, r.xf + reach, k + 1 < count_ ? records_[k + 1].xi : img_.rowCount});
        Spend(int64_t(std::max(to - from, 0)) * (r.yf - r.yi));
        int32_t beside = 0;
        for (int32_t row = from; row < to; ++row)
            for (int32_t p = r.yi; p < r.yf && (row < r.xi || row >= r.xf); ++p) beside += isPale(row, p) ? 1 : 0;
        if (beside < kStampedBox.beside) continue;
        // The box of the dark ink alone, read again.
        Box d{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
        for (int32_t row = r.xi; row < r.xf; ++row)
            for (int32_t p = r.yi; p < r.yf; ++p)
                if (img_.At(row, p) > int32_t(thr_[row]) + pale)
                    d = Box{std::min(d.x0, p), std::max(d.x1, p + 1), std::min(d.y0, row), std::max(d.y1, row + 1)};
        if (d.x0 >= d.x1 || d.y1 - d.y0 > kMaxFrameBits || work_.boxes >= work_.boxLimit) continue;
        ++work_.boxes;
        Extent e;
        e.found = true;
        e.first = d.y0;
        e.end = d.y1;
        BuildPlanes(e, d.x0, d.x1, 0, pale, 0);
        frame_from_box(*font_, e.first, d, planes_.data(), frame_.data(), doubled_);
        const Classification cc = classify_character(*font_, frame_.data(), dpi_);
        if (cc.best != r.chr && classification_angle(cc) >= kStampedBox.darkAngle) doubted.push_back(k);
    }
    for (const int32_t k : doubted) records_[k].chr = '!';
}

bool LineSearch::CodelineBand(const Box &region, const Box &box, int32_t &x0, int32_t &x1) {
    constexpr int32_t kLinePitches = 12;
    const int32_t pitch = std::max(font_->params.charPitch, font_->params.maxCharWidth);
    const int32_t from = std::max(region.y0, box.y0 - pitch);
    const int32_t to = std::min(region.y1, box.y1 + kLinePitches * pitch);
    return CodelineBandOver(region, from, to, x0, x1) || CodelineBandOver(region, region.y0, region.y1, x0, x1, true);
}

void LineSearch::KeepCharacters(int32_t first, int32_t from) {
    // A mark found in the stretches stays only between two characters of
    // the line: beyond its ends it is a stroke or dirt.  The checks of the
    // marks then place it.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t k = first; k < count_; ++k)
        if (Character(records_[k])) {
            lo = std::min(lo, records_[k].xi);
            hi = std::max(hi, records_[k].xf);
        }
    int32_t kept = from;
    for (int32_t k = from; k < count_; ++k) {
        const TextInfo &r = records_[k];
        if (r.chr == '!' || (SmallMark(r.chr) && (r.xi < lo || r.xf > hi))) continue;
        marks_[size_t(kept)] = marks_[size_t(k)];
        records_[kept++] = r;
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

void LineSearch::SearchRows(int32_t a, int32_t b, int32_t from, int32_t to) {
    int32_t pos = from;
    while (pos < to) {
        const Extent e = FindExtent(a, b, pos, to);
        if (!e.found) break;
        const Outcome out = SearchExtent(e, a, b, to);
        pos = std::max(out.next, e.first + 1);
    }
}

void LineSearch::NoteCleanCells() {
    const int32_t pitch = font_->params.charPitch;
    if (pitch <= 0) return;
    const CleanCell &cc = kCleanCell;
    // A pitch along by the band and its margins across for each record:
    // no more than the line's boxes were read from, so the pixels are not
    // held to the work bound (the search has ended).
    for (int32_t k = 0; k < count_; ++k) {
        const TextInfo &r = records_[k];
        int32_t top = 0, base = 0;
        if (!Character(r) ||
            !BandOf(std::max(0, k - kBandCharacters), std::min(count_, k + kBandCharacters + 1), k, top, base))
            continue;
        const int32_t margin = (base - top) * cc.margin.first / cc.margin.second, centre = (r.xi + r.xf) / 2;
        const int32_t x0 = std::max(top - margin, 0), x1 = std::min(base + margin, img_.rowLength);
        const int32_t y0 = std::max(centre - pitch / 2, 0), y1 = std::min(centre + (pitch + 1) / 2, img_.rowCount);
        bool clear = true;
        for (int32_t y = y0; y < y1 && clear; ++y) {
            const bool inRows = y >= r.xi - cc.grown && y < r.xf + cc.grown;
            for (int32_t x = x0; x < x1; ++x)
                if (img_.At(y, x) > int32_t(thr_[y]) && !(inRows && x >= r.yi - cc.grown && x < r.yf + cc.grown)) {
                    clear = false;
                    break;
                }
        }
        if (clear) note_clean_cell(Box{r.yi, r.yf, r.xi, r.xf});
    }
}

bool LineSearch::LineBand(int32_t first, bool orBusiest, int32_t &top, int32_t &base) {
    return BandOf(first, count_, -1, top, base) ||
           (orBusiest && CodelineBandOver(region_, region_.y0, region_.y1, top, base, true));
}

int64_t LineSearch::InkPixels(const Box &box, int32_t offset, int64_t *over) {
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

bool LineSearch::InkBand(int32_t height, int32_t &top, int32_t &base) {
    const Box &r = region_;
    const int32_t len = r.x1 - r.x0;
    if (height <= 0 || len < height) return false;
    Spend(2 * int64_t(len) * (r.y1 - r.y0));
    // Per start across, the stretches a pitch long along the region with
    // ink in the `height` positions from it: a line runs the window's
    // length, a stroke or a stamp's edge only part of it.
    const int32_t pitch = std::max(font_->params.charPitch, int32_t(1));
    std::vector<int32_t> rows(size_t(len - height + 1), 0), last(rows.size(), -1), prefix(size_t(len) + 1, 0);
    for (int32_t y = r.y0; y < r.y1; ++y) {
        for (int32_t p = r.x0; p < r.x1; ++p)
            prefix[size_t(p - r.x0) + 1] = prefix[size_t(p - r.x0)] + (img_.At(y, p) > int32_t(thr_[y]));
        const int32_t stretch = (y - r.y0) / pitch;
        for (size_t p = 0; p < rows.size(); ++p)
            if (prefix[p + size_t(height)] > prefix[p] && last[p] != stretch) {
                last[p] = stretch;
                ++rows[p];
            }
    }
    const auto most = std::max_element(rows.begin(), rows.end());
    if (*most == 0) return false;
    top = r.x0 + int32_t(most - rows.begin());
    base = top + height;
    return true;
}

LineGeometry LineSearch::Geometry() const {
    const FontParams &f = font_->params;
    LineGeometry g;
    g.region = region_;
    g.pitch = f.charPitch;
    g.gap = f.charGap;
    g.minWidth = f.minCharWidth;
    g.nextGap = lp_.nextGap;
    g.height = CharacterHeight();
    for (const SizeClass &k : sizes_) g.tallest = std::max(g.tallest, k.maxHeight);
    return g;
}

bool LineSearch::CodelineBandOver(const Box &region, int32_t from, int32_t to, int32_t &x0, int32_t &x1,
                                  bool recognised) {
    const std::vector<TextLineBand> lines = TextLinesOver(region, from, to, recognised);
    if (lines.empty()) return false;
    x0 = lines.front().x0;
    x1 = lines.front().x1;
    return true;
}

std::vector<TextLineBand> LineSearch::TextLinesOver(const Box &region, int32_t from, int32_t to, bool recognised) {
    if (to - from < 3) return {};
    WorkImage rows;
    rows.rowLength = img_.rowLength;
    rows.rowCount = to - from;
    rows.pixels.assign(img_.pixels.begin() + ptrdiff_t(size_t(from) * size_t(img_.rowLength)),
                       img_.pixels.begin() + ptrdiff_t(size_t(to) * size_t(img_.rowLength)));
    Spend(int64_t(rows.rowLength) * rows.rowCount);
    const FontList fonts{fonts_.first, fonts_.second};
    int64_t classified = 0;
    std::vector<TextLineBand> lines = text_lines_by_count(rows, lineThr_ + from, fonts, lp_.bandHalfWidth / 2,
                                                          region.x0, region.x1, kLineMembers, recognised,
                                                          &classified, dpi_);
    work_.boxes += classified;
    if (work_.boxes > work_.boxLimit) throw WorkBoundExceeded{};
    return lines;
}

bool LineSearch::IsMark(char c) const {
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

void LineSearch::DropLoneMarks(int32_t first) {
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

int32_t LineSearch::CharacterHeight() const {
    int32_t tallest = 0, least = INT32_MAX;
    for (const SizeClass &k : font_->sizeClasses) tallest = std::max(tallest, k.maxHeight);
    for (const SizeClass &k : font_->sizeClasses)
        if (k.maxHeight * 2 > tallest) least = std::min(least, k.minHeight);
    return least == INT32_MAX ? 0 : least;
}

int32_t LineSearch::JoinedEnd(int32_t a, int32_t b, int32_t first, int32_t end, int32_t to, int32_t offset,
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

bool LineSearch::BandOf(int32_t k0, int32_t k1, int32_t skip, int32_t &top, int32_t &base) const {
    int32_t tops[2 * kBandCharacters], bases[2 * kBandCharacters], n = 0;
    for (int32_t k = k0; k < k1 && n < 2 * kBandCharacters; ++k) {
        if (k == skip || !Character(records_[k])) continue;
        tops[n] = records_[k].yi;
        bases[n] = records_[k].yf;
        ++n;
    }
    if (n == 0) return false;
    top = MiddleOf(tops, tops + n);
    base = MiddleOf(bases, bases + n);
    return true;
}

bool LineSearch::InCellOf(const TextInfo &r, int32_t y0, int32_t y1) const {
    const int32_t pitch = font_->params.charPitch;
    return Character(r) && pitch > 0 && std::abs(r.xi + r.xf - y0 - y1) < pitch;
}

LineSearch::MarkFit LineSearch::PlaceOfMark(const Box &box, char chr) {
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

LineSearch::MarkFit LineSearch::PlaceInBand(int32_t x0, int32_t x1, char chr, int32_t top, int32_t base) const {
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

bool LineSearch::NarrowMark(int32_t first, int32_t k) const {
    const TextInfo &r = records_[k];
    if (font_->id == 0 || !std::strchr(kFieldMarkFonts, font_->id) || !std::strchr(kNarrowFieldMark.marks, r.chr))
        return false;
    int32_t wider = 0;
    for (int32_t j : {k - 1, k + 1})
        if (j >= first && j < count_ && Character(records_[j]) && !std::strchr(kNarrowFieldMark.marks, records_[j].chr))
            wider = std::max(wider, records_[j].xf - records_[j].xi);
    return int64_t(r.xf - r.xi) * kNarrowFieldMark.width.second < int64_t(wider) * kNarrowFieldMark.width.first;
}

bool LineSearch::OffCentreMark(int32_t first, int32_t k) const {
    const TextInfo &r = records_[k];
    if (font_->id == 0 || !std::strchr(kFieldMarkFonts, font_->id) || !std::strchr(kOffCentreMark.marks, r.chr))
        return false;
    int32_t tops[kBandCharacters + 1], bases[kBandCharacters + 1], n = 0;
    for (int32_t j = std::max(first, k - kBandCharacters / 2); j <= std::min(count_ - 1, k + kBandCharacters / 2); ++j)
        if (j != k && Character(records_[j]) && !std::strchr(kOffCentreMark.marks, records_[j].chr)) {
            tops[n] = records_[j].yi;
            bases[n] = records_[j].yf;
            ++n;
        }
    if (n < kOffCentreMark.figures) return false;
    const int32_t top = MiddleOf(tops, tops + n), base = MiddleOf(bases, bases + n);
    const int64_t band = base - top;
    // Wholly within the band: one reaching out of it is left to the rules of ink off the band.
    if (band <= 0 || r.yi < top || r.yf > base) return false;
    const int64_t off = std::abs(int64_t(r.yi - top) - (base - r.yf));
    return off * kOffCentreMark.offset.second >= band * kOffCentreMark.offset.first;
}

void LineSearch::CheckMarks(int32_t first) {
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
            else {
                if (!BandOf(std::max(first, k - kBandCharacters / 2), std::min(count_, k + kBandCharacters / 2 + 1),
                            k, top, base)) {
                    top = lineTop;
                    base = lineBase;
                }
                fit = PlaceInBand(r.yi, r.yf, r.chr, top, base);
            }
            if (fit == MarkFit::Fits && LostUpright(r, top, base)) fit = MarkFit::OutOfPlace;
            if (fit == MarkFit::OffLine) continue;
            if (fit == MarkFit::OutOfPlace) {
                if (!o_.bShowErrorsMode) continue;
                r.chr = '!';
            }
        } else if (NarrowMark(first, k) || OffCentreMark(first, k)) {
            if (!o_.bShowErrorsMode) continue;
            r.chr = '!';
        }
        marks_[size_t(kept)] = marks_[size_t(k)];
        records_[kept++] = r;
    }
    count_ = kept;
}

int32_t LineSearch::UprightReach(const TextInfo &r, int32_t from, int32_t step, int32_t limit) const {
    const int32_t mid = (r.xi + r.xf) / 2;
    int32_t reach = 0;
    for (int32_t p = from; p != limit && p >= 0 && p < img_.rowLength; p += step, ++reach) {
        bool ink = false;
        for (int32_t q = std::max(0, mid - kLostUpright.halfWidth);
             q <= std::min(img_.rowCount - 1, mid + kLostUpright.halfWidth) && !ink; ++q)
            ink = img_.At(q, p) > int32_t(thr_[q]) - kLostUpright.paler;
        if (!ink) break;
    }
    return reach;
}

bool LineSearch::LostUpright(const TextInfo &r, int32_t top, int32_t base) {
    // A 1-bit line keeps no ink under its threshold to look at.
    if (r.chr != '-' || levels_ <= 2 || font_->id == 0 || !std::strchr(kLostUpright.fonts, font_->id) || base <= top)
        return false;
    Spend(int64_t(base - top) * (2 * kLostUpright.halfWidth + 1));
    const int32_t least = std::max(1, (base - top) * kLostUpright.reach.first / kLostUpright.reach.second);
    return UprightReach(r, r.yi - 1, -1, top - 1) >= least && UprightReach(r, r.yf, 1, base + 1) >= least;
}

int32_t LineSearch::InkIn(const Extent &e, const Box &l) {
    Spend(int64_t(l.x1 - l.x0) * (l.y1 - l.y0));
    int32_t n = 0;
    for (int32_t p = l.x0; p < l.x1; ++p)
        for (int32_t r = l.y0; r < l.y1; ++r) n += planes_[size_t(p)] >> (r - e.first) & 1u;
    return n;
}

bool LineSearch::LostInnerBar(const Extent &e, const Box &box) const {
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

bool LineSearch::WithoutSpeck(const Extent &e, Box &box, Classification &c) {
    if (levels_ > 2) return false;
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

bool LineSearch::LevelUnder(const Extent &e, int32_t a, int32_t b, const Box &near, Box &accepted, char &chr) {
    if (levels_ <= 2) return false;
    BuildPlanes(e, a, b, 0, -1, 0);
    auto walk = [&](int32_t wa, int32_t wb) {
        PassMarks marks;
        return Walk(e, wa, wb, false, marks, [&](const Box &box, const Box &) {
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

void LineSearch::ThresholdPartFrom(int32_t row) {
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

Outcome LineSearch::Tried(const Extent &e, int32_t a, int32_t b, int32_t end) {
    const int32_t count = count_;
    const Outcome out = SearchExtent(e, a, b, end);
    count_ = count;
    return out;
}

bool LineSearch::InCell(const Extent &e, int32_t a, int32_t b, const Box &box, Box &accepted, char &chr) {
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

void LineSearch::Unread(const Extent &e, int32_t a, int32_t b, bool underTall, Outcome &out) {
    const Box ink = InkBox(a, b, e.first, e.end, e.offset);
    const int32_t height = CharacterHeight();
    const int32_t across = ink.x1 - ink.x0;
    if (height > 0 && across * 4 >= height * 3 && (!underTall || across < lp_.tallLimit)) {
        out.unread = true;
        out.box = ink;
    }
}

}  // namespace dvk::line_search
