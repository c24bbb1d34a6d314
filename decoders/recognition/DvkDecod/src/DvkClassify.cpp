#include "DvkClassify.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include "DvkMiddle.h"

namespace dvk {
namespace {

uint32_t LowMask(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0u : (1u << bits) - 1u; }

// The sum of a template's scores, words without ink from their sums, the
// first few words and then every few until the sum reaches `bound`.
template <typename Score>
int32_t PartialSum(const Score *scores, const uint16_t *feature, const uint8_t *blank, const int32_t *blankSum,
                   size_t words, size_t perWord, size_t values, int32_t bound) {
    int32_t partial = 0;
    for (size_t w = 0; w < words && partial < bound;)
        for (const size_t end = std::min(words, w + 4); w < end; ++w) {
            if (blank[w]) {
                partial += blankSum[w];
                continue;
            }
            const Score *s = scores + w * perWord * values;
            const uint16_t *v = feature + w * perWord;
            for (size_t g = 0; g < perWord; ++g, s += values) partial += s[v[g]];
        }
    return partial;
}

// The angles of the read under way in this thread (begin_read_margins).
// Held through a plain pointer and given back when the read ends: a
// thread-local object with a destructor of its own outlives dlclose and
// trips the leak checker's tracer at exit.
struct ReadMargins {
    bool boxPending = false;
    Box box;
    struct Accepted {
        char character;
        uint16_t angle;
        uint16_t needed;
        char second;
        bool alphabet;  // read by a font with an alphabet
        bool doubted;  // read as another class by a second look (kPalerLook, kLostBar and the other looks)
        bool grey = false;  // a reject of a line cut at more than one threshold (kLoneZero only)
    };
    std::map<std::array<int32_t, 4>, Accepted> angles;
    std::map<std::array<int32_t, 4>, Accepted> rejectedFigures;  // kLoneZero
    std::vector<std::pair<int32_t, int32_t>> palePieces;
    std::vector<std::pair<int32_t, int32_t>> hiddenRejects;
    std::vector<std::pair<int32_t, int32_t>> endScrapsAt;
    int32_t endScraps = 0;
    bool figureOverLetter = false;  // kThickFigure held a box of the line
    std::set<std::array<int32_t, 4>> cleanCells;  // kCleanCell
};
thread_local ReadMargins *tMargins = nullptr;

uint16_t AngleOf(const Classification &c) {
    if (c.d1 == 0) return 90;
    const double ratio = (double(c.d2) - double(c.d1)) / double(c.d1);
    return uint16_t(int32_t(std::atan(ratio) * 57.2958));
}

// The angle the best class of `c` must reach at `dpi`.  The entry is a
// signed byte indexed with the unsigned code, so entries of 128 and more
// are never reached.
uint16_t AngleNeeded(const Classification &c, const FontRecord &font, int32_t dpi) {
    return uint16_t(int16_t(int8_t(font.AnglesAt(dpi)[uint8_t(c.best)])));
}

bool AngleReached(const Classification &c, const FontRecord &font, int32_t dpi) {
    return c.d1 == 0 || AngleOf(c) >= AngleNeeded(c, font, dpi);
}

// The distances of the nearest templates `first` and `second` (indices of
// their first scores) summed over the features where they differ; against
// the second only features holding ink count (see kPairEvidence).
void MeasurePair(const ClassifierTable &t, const uint16_t *feature, size_t first, size_t second,
                 Classification &c) {
    const size_t values = size_t(t.tupleValues);
    uint32_t againstFirst = 0, againstSecond = 0;
    for (size_t f = 0; f < size_t(t.featureCount); ++f) {
        const int32_t a = t.Score(first + f * values + feature[f]), b = t.Score(second + f * values + feature[f]);
        if (a > b) againstFirst += uint32_t(a - b);
        else if (feature[f] != 0) againstSecond += uint32_t(b - a);
    }
    c.againstBest = againstFirst;
    c.againstSecond = againstSecond;
}

bool HasAlphabet(const FontRecord &font) {
    std::array<bool, 26> seen{};
    int32_t letters = 0;
    for (const ClassifierTable::Block &b : font.classifier.blocks)
        if (IsLetter(b.code) && !seen[size_t(b.code - 'A')]) {
            seen[size_t(b.code - 'A')] = true;
            ++letters;
        }
    return letters >= kAlphabetLetters;
}

// Keeps what the text assembly asks of an accepted box: its angle, the
// angle it needed, the class next to it and whether the font has an
// alphabet.
void KeepAccepted(const Box &b, const Classification &c, const FontRecord &font, int32_t dpi) {
    if (tMargins)
        tMargins->angles[{b.x0, b.x1, b.y0, b.y1}] = {c.best, AngleOf(c), AngleNeeded(c, font, dpi), c.second,
                                                      HasAlphabet(font), false};
}

// A mark has no strokes for the pair to differ in: it needs its angle.
bool PairDecides(const Classification &c, const FontRecord &font) {
    return c.againstSecond > 0 && uint64_t(c.againstBest) * uint64_t(kPairEvidence.ratio) <= c.againstSecond &&
           !ShortMarks(font)[uint8_t(c.best)];
}

bool Sure(const Classification &c, const FontRecord &font, int32_t dpi) {
    return AngleReached(c, font, dpi) || PairDecides(c, font);
}

}  // namespace

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// ---- doubt in a damaged line ------------------------------------------------------

bool begin_read_margins() {
    end_read_margins();
    tMargins = new (std::nothrow) ReadMargins;
    return tMargins != nullptr;
}

void end_read_margins() {
    delete tMargins;
    tMargins = nullptr;
}

namespace {

// The box read last as another character (another font of the line,
// another cut) says nothing of this one.
const ReadMargins::Accepted *AcceptedOf(const TextInfo &r) {
    if (!tMargins) return nullptr;
    const auto it = tMargins->angles.find({r.yi, r.yf, r.xi, r.xf});
    return it == tMargins->angles.end() || it->second.character != r.chr ? nullptr : &it->second;
}

}  // namespace

int32_t margin_of_record(const TextInfo &r) {
    const ReadMargins::Accepted *a = AcceptedOf(r);
    return a ? int32_t(a->angle) : -1;
}

bool excess_of_record(const TextInfo &r, int32_t &excess) {
    const ReadMargins::Accepted *a = AcceptedOf(r);
    if (!a) return false;
    excess = int32_t(a->angle) - int32_t(a->needed);
    return true;
}

int32_t classification_angle(const Classification &c) { return int32_t(AngleOf(c)); }

bool sure_aside(const Classification &c, const FontRecord &font, int32_t dpi) {
    if (tMargins) tMargins->boxPending = false;
    return Sure(c, font, dpi);
}

bool read_of_record(const TextInfo &r, RecordRead &read) {
    const ReadMargins::Accepted *a = AcceptedOf(r);
    if (!a || !a->alphabet) return false;
    read.excess = int32_t(a->angle) - int32_t(a->needed);
    read.second = a->second;
    return true;
}

namespace {

void DoubtBox(const Classification &read, const Box &box) {
    if (!tMargins) return;
    const auto it = tMargins->angles.find({box.x0, box.x1, box.y0, box.y1});
    if (it != tMargins->angles.end() && it->second.character == read.best) it->second.doubted = true;
}

}  // namespace

bool paler_look_wanted(const Classification &read, const FontRecord &font) {
    return tMargins && IsLetter(read.best) && HasAlphabet(font);
}

void paler_look(const Classification &read, const FontRecord &font, const uint32_t *paler, int32_t dpi,
                const Box &box, int64_t &spent) {
    // The paler frame is no box of the read.
    if (tMargins) tMargins->boxPending = false;
    if (!paler_look_wanted(read, font)) return;
    ++spent;
    const Classification c = classify_character(font, paler, dpi);
    if (!IsDigit(c.best) || !AngleReached(c, font, dpi) ||
        (c.second == read.best && int32_t(AngleOf(c)) < int32_t(AngleNeeded(c, font, dpi)) + kPalerLook.nearMargin))
        return;
    DoubtBox(read, box);
}

const LostBar::Bar *lost_bar_of(char c, char fontId) {
    if (fontId == 0 || !std::strchr(kLostBar.fonts, fontId)) return nullptr;
    for (const LostBar::Bar &b : kLostBar.bars)
        if (b.character == c) return &b;
    return nullptr;
}

void doubt_outline(const Classification &read, const FontRecord &font, const Box &box, const OutlineInk &ink) {
    if (!HasAlphabet(font)) return;
    if (ink.barRows > 0 && lost_bar_of(read.best, font.id) &&
        int64_t(ink.barInk) * 100 < int64_t(ink.barRows) * kLostBar.least)
        DoubtBox(read, box);
}

bool flat_bar_wanted(const Classification &read, const FontRecord &font) {
    return tMargins && read.best == '1' && font.id != 0 && std::strchr(kFlatBar.fonts, font.id);
}

void flat_bar_one(const Classification &read, const FontRecord &font, const Box &box, bool barCorner,
                  bool leftBlank, bool cornerFree) {
    if (flat_bar_wanted(read, font) && barCorner && leftBlank && cornerFree) DoubtBox(read, box);
}

void shut_bowl(const Classification &read, const FontRecord &font, const Box &box, int32_t inkedRows,
               int32_t rows) {
    if (read.best == kShutBowl.character && read.second == kShutBowl.bowl && rows > 0 && inkedRows >= rows &&
        HasAlphabet(font))
        DoubtBox(read, box);
}

void joined_diagonal(const Classification &read, const FontRecord &font, const Box &box, int32_t highWidth,
                     int32_t lowWidth) {
    if (read.best == kJoinedDiagonal.character && highWidth > 0 &&
        int64_t(lowWidth) * kJoinedDiagonal.widening.second >= int64_t(highWidth) * kJoinedDiagonal.widening.first &&
        HasAlphabet(font))
        DoubtBox(read, box);
}

void note_pale_piece(int32_t y0, int32_t y1) {
    if (tMargins) tMargins->palePieces.emplace_back(y0, y1);
}

void note_hidden_reject(int32_t y0, int32_t y1) {
    if (tMargins) tMargins->hiddenRejects.emplace_back(y0, y1);
}

bool figure_or_letter(const Classification &c) {
    const char f = kLoneZero.figure;
    return (c.best == f || c.second == f) && IsLetter(c.best == f ? c.second : c.best);
}

void note_rejected_figure(const Classification &c, const FontRecord &font, int32_t dpi, const Box &box, bool grey) {
    const char f = kLoneZero.figure;
    if (!tMargins || !HasAlphabet(font) || !figure_or_letter(c)) return;
    // Read as the letter, the figure is short of any angle.
    const uint16_t angle = c.best == f ? AngleOf(c) : 0;
    tMargins->rejectedFigures[{box.x0, box.x1, box.y0, box.y1}] = {
        f, angle, uint16_t(int16_t(int8_t(font.AnglesAt(dpi)[uint8_t(f)]))), c.best == f ? c.second : c.best, true,
        false, grey};
}

bool closed_zero_wanted(const Classification &c, const FontRecord &font) {
    const ClosedZero &z = kClosedZero;
    return font.id != 0 && std::strchr(z.fonts, font.id) &&
           ((c.best == z.figure && c.second == z.open) || (c.best == z.open && c.second == z.figure));
}

namespace {
// `c`, or the classes of `frame` with `aside` left out where they name
// `figure` past its angle by `margin`.
Classification FigureWithout(const Classification &c, const FontRecord &font, const uint32_t *frame, int32_t dpi,
                             char aside, char figure, int32_t margin, char alsoAside = 0) {
    const Classification without = classify_character(font, frame, dpi, aside, alsoAside);
    return without.best == figure && int32_t(AngleOf(without)) >= int32_t(AngleNeeded(without, font, dpi)) + margin
               ? without
               : c;
}
}  // namespace

Classification closed_zero(const Classification &c, const FontRecord &font, const uint32_t *frame, int32_t dpi,
                           int32_t ends, int32_t rows) {
    if (Sure(c, font, dpi) || rows <= 0 || int64_t(ends) * kClosedZero.of < int64_t(rows) * kClosedZero.inked)
        return c;
    return FigureWithout(c, font, frame, dpi, kClosedZero.open, kClosedZero.figure, kClosedZero.margin);
}

bool barless_zero_wanted(const Classification &c, const FontRecord &font) {
    const BarlessZero &z = kBarlessZero;
    return font.id != 0 && std::strchr(z.fonts, font.id) &&
           ((c.best == z.figure && c.second == z.barred) || (c.best == z.barred && c.second == z.figure));
}

Classification barless_zero(const Classification &c, const FontRecord &font, const uint32_t *frame, int32_t dpi,
                            int32_t ink, int32_t rows, int32_t ends, int32_t endRows) {
    if (Sure(c, font, dpi) || rows <= 0 || int64_t(ink) * 100 > int64_t(rows) * kBarlessZero.inked ||
        endRows <= 0 || int64_t(ends) * kClosedZero.of < int64_t(endRows) * kClosedZero.inked)
        return c;
    return FigureWithout(c, font, frame, dpi, kBarlessZero.barred, kBarlessZero.figure, kBarlessZero.margin,
                         kClosedZero.open);
}

void note_clean_cell(const Box &box) {
    if (tMargins) tMargins->cleanCells.insert({box.x0, box.x1, box.y0, box.y1});
}

void note_end_scrap(int32_t y0, int32_t y1) {
    note_hidden_reject(y0, y1);
    if (!tMargins) return;
    ++tMargins->endScraps;
    tMargins->endScrapsAt.emplace_back(y0, y1);
}

namespace {

int32_t DoubtAngle(const DamagedLineDoubt &doubt, int32_t rejects) {
    if (rejects <= 0) return 0;
    const int64_t angle = int64_t(doubt.angle) + int64_t(doubt.anglePerReject) * (int64_t(rejects) - 1);
    return int32_t(std::min<int64_t>(angle, doubt.maxAngle));
}

}  // namespace

int32_t damaged_line_angle(int32_t rejects) { return DoubtAngle(kDamagedLineDoubt, rejects); }

int32_t shown_line_angle(int32_t shown) { return DoubtAngle(kShownLineDoubt, shown); }

bool piece_beside_mark(const TextInfo &mark, bool leads, const TextInfo &next, int32_t pitch, int32_t top,
                       int32_t base, int32_t x0, int32_t x1, int64_t pieceInk, int64_t nextInk) {
    if (leads || pitch <= 0 || base <= top || (mark.chr != '<' && mark.chr != '>' && mark.chr != '+') ||
        next.chr == '!' || next.chr == '_' || next.chr == '<' || next.chr == '>' || next.chr == '+')
        return false;
    // Centres doubled.
    const int64_t apart = std::abs(int64_t(next.xi) + next.xf - int64_t(mark.xi) - mark.xf), full = 4 * int64_t(pitch);
    if (std::abs(apart - full) * kRejectBesideMark.spread.second > full * kRejectBesideMark.spread.first ||
        pieceInk * kRejectBesideMark.ink.second > nextInk * kRejectBesideMark.ink.first)
        return false;
    const int64_t height = base - top, outside = std::max(top - x0, x1 - base), span = x1 - x0;
    return outside * kRejectBesideMark.outside.second >= height * kRejectBesideMark.outside.first ||
           span * kRejectBesideMark.within.second <= height * kRejectBesideMark.within.first;
}

// ---- frames -------------------------------------------------------------------

int32_t frame_along_shift(const ClassifierTable &t, int32_t along, bool pairs) {
    const int32_t shift = (t.frameBits - std::min(along, int32_t(t.frameBits))) / 2;
    // Tuples end at frameBits - k x tupleBits: at a shift of the other
    // parity than frameBits every tuple starts and ends inside a pair, and
    // sees one source pixel more than whole pairs would show it.
    return pairs && t.tupleBits % 2 == 0 && shift > 0 && (t.frameBits - shift) % 2 == 0 ? shift - 1 : shift;
}

void frame_from_box(const FontRecord &font, int32_t extentFirstRow, const Box &box, const uint32_t *planes,
                    uint32_t *frame, bool pairs) {
    const ClassifierTable &t = font.classifier;
    if (tMargins) {
        tMargins->boxPending = true;
        tMargins->box = box;
    }
    std::fill(frame, frame + t.frameRows, 0u);
    const int32_t along = std::min(box.y1 - box.y0, int32_t(t.frameBits));
    const int32_t across = std::min(box.x1 - box.x0, int32_t(t.frameRows));
    const int32_t shiftUp = frame_along_shift(t, along, pairs);
    const int32_t first = (t.frameRows - across) / 2;
    const int32_t down = box.y0 - extentFirstRow;
    if (down < 0 || down >= 32) return;
    const uint32_t mask = LowMask(box.y1 - box.y0);
    for (int32_t x = box.x0; x < box.x1; ++x) {
        uint32_t v = (planes[x] >> down) & mask;
        frame[first + (x - box.x0)] = uint32_t(uint64_t(v) << shiftUp);
    }
}

void frame_from_component(const FontRecord &font, const ComponentBox &c, const WorkImage &image,
                          const uint8_t *rowThresholds, uint32_t *frame) {
    const ClassifierTable &t = font.classifier;
    if (tMargins) tMargins->boxPending = false;
    std::fill(frame, frame + t.frameRows, 0u);
    const int32_t along = std::min(c.y1 - c.y0 + 1, int32_t(t.frameBits));
    const int32_t across = std::min(c.x1 - c.x0 + 1, int32_t(t.frameRows));
    const int32_t bit0 = (t.frameBits - along) / 2;
    const int32_t word0 = (t.frameRows - across) / 2;
    for (int32_t k = 0; k < along; ++k) {
        const int32_t row = c.y0 + k;
        for (int32_t q = 0; q < across; ++q)
            if (image.At(row, c.x0 + q) > rowThresholds[row]) frame[word0 + q] |= 1u << (bit0 + k);
    }
}

// ---- classifier -----------------------------------------------------------------

Classification classify_character(const FontRecord &font, const uint32_t *frame, int32_t dpi, char setAside,
                                  char alsoAside) {
    const ClassifierTable &t = font.classifier;
    Classification out;
    std::vector<uint16_t> features;
    std::vector<uint8_t> blank;
    try {
        features.resize(size_t(t.featureCount));
        blank.resize(size_t(t.frameRows));
    } catch (const std::bad_alloc &) {
        return out;
    }
    const uint32_t groupMask = LowMask(t.tupleBits);
    for (int32_t w = 0; w < t.frameRows; ++w) {
        uint32_t any = 0;
        for (int32_t k = 0; k < t.tuplesPerRow; ++k) {
            const uint32_t v = (frame[w] >> (t.frameBits - (k + 1) * t.tupleBits)) & groupMask;
            features[size_t(w * t.tuplesPerRow + k)] = uint16_t(v);
            any |= v;
        }
        blank[size_t(w)] = any == 0;
    }

    const size_t templateSize = t.TemplateSize();
    const size_t values = size_t(t.tupleValues), count = features.size();
    const uint16_t *feature = features.data();
    bool haveBest = false, haveSecond = false;
    uint8_t best = 0, second = 0;
    // Index of the first score of the nearest template of each.
    size_t bestAt = 0, secondAt = 0;
    const size_t perWord = size_t(t.tuplesPerRow), words = size_t(t.frameRows);
    const uint8_t readsBit = font.ReadsFilter(dpi);
    for (const ClassifierTable::Block &b : t.blocks) {
        if ((setAside && b.code == uint8_t(setAside)) || (alsoAside && b.code == uint8_t(alsoAside))) continue;
        uint16_t distance = 0xFFFF;
        size_t nearest = b.first;
        for (int32_t m = 0; m < b.templateCount; ++m) {
            if (readsBit && !(font.templateReads[b.firstTemplate + size_t(m)] & readsBit)) continue;
            if (t.sumsOnlyGrow) {
                // A template whose sum reaches the class's best or the
                // second distance so far changes neither: the rest of its
                // sum can only add.  Checked every few words: a test per
                // feature costs more than it saves.
                const int32_t bound = std::min(distance, out.d2);
                const int32_t *blankSum = t.blankWordSums.data() + (b.firstTemplate + size_t(m)) * words;
                const size_t at = b.first + size_t(m) * templateSize;
                const int32_t partial =
                    t.byteValues.empty()
                        ? PartialSum(t.values.data() + at, feature, blank.data(), blankSum, words, perWord, values, bound)
                        : PartialSum(t.byteValues.data() + at, feature, blank.data(), blankSum, words, perWord, values,
                                     bound);
                if (partial < distance) {
                    distance = uint16_t(partial);
                    nearest = at;
                }
                continue;
            }
            // Other tables: the sum wraps as a 16-bit signed number and
            // its size is the distance.
            const int16_t *scores = t.values.data() + b.first + size_t(m) * templateSize;
            uint16_t sum = 0;
            for (size_t f = 0; f < count; ++f, scores += values) sum = uint16_t(sum + uint16_t(scores[feature[f]]));
            const int32_t d = std::abs(int32_t(int16_t(sum)));
            if (d < distance) {
                distance = uint16_t(d);
                nearest = b.first + size_t(m) * templateSize;
            }
        }
        if (distance < out.d1) {
            out.d2 = out.d1;
            second = best;
            secondAt = bestAt;
            haveSecond = haveBest;
            out.d1 = distance;
            best = b.code;
            bestAt = nearest;
            haveBest = true;
        } else if (distance < out.d2) {
            out.d2 = distance;
            second = b.code;
            secondAt = nearest;
            haveSecond = true;
        }
    }
    out.best = haveBest ? char(best) : '!';
    out.second = haveSecond ? char(second) : '!';
    // Only tables whose sums only grow: elsewhere a feature's share of a
    // wrapped sum says nothing.
    if (haveSecond && t.sumsOnlyGrow && !AngleReached(out, font, dpi)) MeasurePair(t, feature, bestAt, secondAt, out);
    return out;
}

Classification classify_with_unknown(const FontRecord &font, const uint32_t *frame, const uint32_t *unknown,
                                     int32_t dpi) {
    const ClassifierTable &t = font.classifier;
    Classification out;
    if (!t.sumsOnlyGrow) return out;
    const uint32_t groupMask = LowMask(t.tupleBits);
    const size_t templateSize = t.TemplateSize(), values = size_t(t.tupleValues);
    const size_t count = size_t(t.frameRows) * size_t(t.tuplesPerRow);
    const uint8_t readsBit = font.ReadsFilter(dpi);
    uint8_t best = 0, second = 0;
    bool haveBest = false, haveSecond = false;
    for (const ClassifierTable::Block &b : t.blocks) {
        int32_t distance = 0xFFFF;
        for (int32_t m = 0; m < b.templateCount; ++m) {
            if (readsBit && !(font.templateReads[b.firstTemplate + size_t(m)] & readsBit)) continue;
            const size_t at = b.first + size_t(m) * templateSize;
            int32_t sum = 0;
            for (size_t f = 0; f < count && sum < distance; ++f) {
                const int32_t w = int32_t(f) / t.tuplesPerRow, k = int32_t(f) % t.tuplesPerRow;
                const int32_t shift = t.frameBits - (k + 1) * t.tupleBits;
                const uint32_t v = (frame[w] >> shift) & groupMask, u = (unknown[w] >> shift) & groupMask;
                const size_t s0 = at + f * values;
                // Every value the hidden bits may take, the known ones kept.
                int32_t least = t.Score(s0 + (v & ~u));
                for (uint32_t h = u; h != 0; h = (h - 1) & u) least = std::min(least, t.Score(s0 + ((v & ~u) | h)));
                sum += least;
            }
            distance = std::min(distance, sum);
        }
        const uint16_t d = uint16_t(std::min(distance, 0xFFFF));
        if (d < out.d1) {
            out.d2 = out.d1;
            second = best;
            haveSecond = haveBest;
            out.d1 = d;
            best = b.code;
            haveBest = true;
        } else if (d < out.d2) {
            out.d2 = d;
            second = b.code;
            haveSecond = true;
        }
    }
    out.best = haveBest ? char(best) : '!';
    out.second = haveSecond ? char(second) : '!';
    return out;
}

bool confidence_test(const Classification &c, const FontRecord &font, int32_t dpi) {
    const bool confident = Sure(c, font, dpi);
    // Only a confident box can become a character of the text.
    if (tMargins && tMargins->boxPending && confident) KeepAccepted(tMargins->box, c, font, dpi);
    if (tMargins) tMargins->boxPending = false;
    return confident;
}

// ---- a second look ------------------------------------------------------------

int32_t second_look_shortfall(const Classification &c, const FontRecord &font, int32_t dpi) {
    if (c.best == '!' || c.second == '!' || Sure(c, font, dpi) ||
        ShortMarks(font)[uint8_t(c.best)])
        return -1;
    const int32_t angle = int32_t(AngleOf(c)), needed = int32_t(AngleNeeded(c, font, dpi));
    const bool letter = IsLetter(c.best) && HasAlphabet(font);
    const int32_t share = letter ? kSecondLook.letterShare : kSecondLook.leastShare;
    if (needed - angle > kSecondLook.shortBy || angle * 100 < needed * share) return -1;
    return needed - angle;
}

void thicken_strokes(const uint32_t *in, int32_t count, int32_t bits, bool pairs, bool across, uint32_t *out) {
    const int32_t step = pairs ? 2 : 1;
    const uint32_t mask = LowMask(bits);
    for (int32_t w = 0; w < count; ++w)
        out[w] = across ? (in[w] | (w >= step ? in[w - step] : 0u) | (w + step < count ? in[w + step] : 0u)) & mask
                        : (in[w] | (in[w] << step) | (in[w] >> step)) & mask;
}

void thin_strokes(const uint32_t *in, int32_t count, int32_t bits, bool pairs, bool across, uint32_t *out) {
    const int32_t step = pairs ? 2 : 1;
    const uint32_t mask = LowMask(bits);
    for (int32_t w = 0; w < count; ++w)
        out[w] = across ? in[w] & (w >= step ? in[w - step] : 0u) & mask : in[w] & (in[w] << step) & mask;
}

void second_look_frames(const ClassifierTable &t, const uint32_t *frame, bool pairs, uint32_t *variants) {
    thicken_strokes(frame, t.frameRows, t.frameBits, pairs, true, variants);
    thicken_strokes(frame, t.frameRows, t.frameBits, pairs, false, variants + t.frameRows);
}

namespace {

// How many variants of `frame` (second_look_frames, or with `thinner`
// thin_strokes across and along) reach their angle, `margin` degrees
// past it, all of them naming `best`; -1 when one names another class or
// memory runs out.  `spent` counts the variants classified.
int32_t VariantsReaching(char best, const FontRecord &font, const uint32_t *frame, bool pairs, int32_t dpi,
                         int64_t &spent, bool thinner = false, int32_t margin = 0) {
    const ClassifierTable &t = font.classifier;
    const size_t rows = size_t(t.frameRows);
    const int32_t count = thinner ? kThinLookVariants : kSecondLookVariants;
    std::vector<uint32_t> variants;
    try {
        variants.resize(size_t(count) * rows);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (thinner) {
        thin_strokes(frame, t.frameRows, t.frameBits, pairs, true, variants.data());
        thin_strokes(frame, t.frameRows, t.frameBits, pairs, false, variants.data() + rows);
    } else {
        second_look_frames(t, frame, pairs, variants.data());
    }
    int32_t reached = 0;
    for (int32_t k = 0; k < count; ++k) {
        ++spent;
        const Classification v = classify_character(font, variants.data() + size_t(k) * rows, dpi);
        if (v.best != best) return -1;
        reached += v.d1 == 0 || int32_t(AngleOf(v)) >= int32_t(AngleNeeded(v, font, dpi)) + margin ? 1 : 0;
    }
    return reached;
}

}  // namespace

bool second_look(const Classification &c, const FontRecord &font, const uint32_t *frame, bool pairs, int32_t dpi,
                 const Box &box, int64_t &spent, bool thinner) {
    if (second_look_shortfall(c, font, dpi) < 0) return false;
    const bool letter = IsLetter(c.best) && HasAlphabet(font);
    const int32_t reached = VariantsReaching(c.best, font, frame, pairs, dpi, spent);
    if (reached == 0 && HasAlphabet(font) && IsDigit(c.best) && IsLetter(c.second) &&
        int32_t(AngleOf(c)) * 100 >= int32_t(AngleNeeded(c, font, dpi)) * kAgreedFigure.share) {
        KeepAccepted(box, c, font, dpi);
        return true;
    }
    if (reached <= 0 &&
        (!thinner || letter || VariantsReaching(c.best, font, frame, pairs, dpi, spent, true, kThinLook.margin) <= 0))
        return false;
    KeepAccepted(box, c, font, dpi);
    return true;
}

bool thick_look(const Classification &thick, const FontRecord &font, const uint32_t *asScanned, bool pairs,
                int32_t dpi, int64_t &spent, bool *overLetter) {
    if (overLetter) *overLetter = false;
    // The frame as scanned is no box of the read.
    if (tMargins) tMargins->boxPending = false;
    if (ShortMarks(font)[uint8_t(thick.best)]) return false;
    ++spent;
    const Classification c = classify_character(font, asScanned, dpi);
    if (c.best != thick.best && IsDigit(thick.best) && IsLetter(c.best) && c.second == thick.best &&
        int32_t(AngleOf(c)) * 100 < int32_t(AngleNeeded(c, font, dpi)) * kThickFigure.rivalShare) {
        if (overLetter) *overLetter = true;
        return true;
    }
    if (c.best != thick.best) return false;
    if (!IsLetter(c.best) || !HasAlphabet(font)) return true;
    if (!Sure(c, font, dpi) && int32_t(AngleOf(c)) * 100 < int32_t(AngleNeeded(c, font, dpi)) * kThickLook.letterShare)
        return false;
    return VariantsReaching(c.best, font, asScanned, pairs, dpi, spent) >= 0;
}

void take_thick_look(const Classification &thick, const FontRecord &font, int32_t dpi, const Box &box,
                     bool overLetter) {
    KeepAccepted(box, thick, font, dpi);
    if (overLetter && tMargins) tMargins->figureOverLetter = true;
}

bool size_class_accepts(const Box &box, const FontRecord &font, char character) {
    return size_class_accepts(box, font.sizeClasses, character);
}

bool size_class_accepts(const Box &box, const std::vector<SizeClass> &classes, char character) {
    const int32_t along = box.y1 - box.y0, across = box.x1 - box.x0;
    for (const SizeClass &s : classes)
        if (s.minHeight <= across && across <= s.maxHeight && s.minWidth <= along && along <= s.maxWidth &&
            s.characters.find(character) != std::string::npos)
            return true;
    return false;
}

// ---- text -----------------------------------------------------------------------

namespace {

using Spans = std::vector<std::pair<int32_t, int32_t>>;

// Whether the line shows a '!'.
bool ShowsReject(int32_t count, const TextInfo *records) {
    return std::any_of(records, records + std::max(count, 0), [](const TextInfo &r) { return r.chr == '!'; });
}

// The spans along of the records showing a '!'.
Spans ShownRejects(int32_t count, const TextInfo *records) {
    Spans out;
    for (int32_t k = 0; k < count; ++k)
        if (records[k].chr == '!') out.emplace_back(records[k].xi, records[k].xf);
    return out;
}

// How far along the box of `r` lies from the span [y0, y1): 0 where they
// meet.
int64_t GapAlong(const TextInfo &r, int32_t y0, int32_t y1) {
    return std::max<int64_t>({0, int64_t(y0) - r.xf, int64_t(r.xi) - y1});
}

// Whether no foreign ink (a hidden reject, a pale piece, an end scrap) and
// none of `shown` lies within `pitches` pitches of the box of `r`.
bool NothingNear(const TextInfo &r, const Spans &shown, int32_t pitches, int32_t pitch) {
    if (pitch <= 0 || !tMargins) return false;
    const int64_t reach = int64_t(pitches) * pitch;
    for (const Spans *spans : std::initializer_list<const Spans *>{&tMargins->hiddenRejects, &tMargins->palePieces,
                                                                     &tMargins->endScrapsAt, &shown})
        for (const auto &[y0, y1] : *spans)
            if (GapAlong(r, y0, y1) < reach) return false;
    return true;
}

// The angle a doubt asking `needed` asks of `r`: at most
// kDoubtFarFromDamage's far from every '!' of `shown` and foreign ink.
int32_t AskedOf(const TextInfo &r, int32_t needed, const Spans &shown, int32_t pitch) {
    if (needed <= kDoubtFarFromDamage.angle || !NothingNear(r, shown, kDoubtFarFromDamage.pitches, pitch))
        return needed;
    return kDoubtFarFromDamage.angle;
}

// Each region (records between separators) holding a '!': its characters
// accepted at less than the region's angle become '!' too.  A region
// showing none, whose rejects are all hidden and none an end scrap, asks
// kHiddenRejectDoubt's angle at most, and a character far from those
// rejects its own angle (kHiddenFarFromDamage), or closer to it where its
// neighbours vouch for it (kSureNeighbours; counted in `vouched`, none
// when null).  Returns how many characters that easing kept.
int32_t DoubtDamagedRegions(int32_t count, TextInfo *records, const std::vector<uint8_t> &clean, int32_t pitch,
                            int32_t *vouched) {
    const Spans shownBefore = ShownRejects(count, records);
    int32_t eased = 0;
    for (int32_t first = 0; first < count;) {
        int32_t end = first, shown = 0, lo = INT32_MAX, hi = INT32_MIN;
        for (; end < count && records[end].chr != '_'; ++end) {
            shown += records[end].chr == '!' ? 1 : 0;
            lo = std::min(lo, records[end].xi);
            hi = std::max(hi, records[end].xf);
        }
        const auto within = [&](const std::vector<std::pair<int32_t, int32_t>> &spans) {
            int32_t n = 0;
            for (const auto &[y0, y1] : spans) n += y0 >= lo && y1 <= hi ? 1 : 0;
            return n;
        };
        int32_t rejects = shown;
        if (tMargins) rejects += within(tMargins->hiddenRejects);
        if (rejects > 0 && tMargins) rejects += within(tMargins->palePieces);
        const int32_t full = damaged_line_angle(rejects);
        const bool hidden = shown == 0 && (!tMargins || within(tMargins->endScrapsAt) == 0);
        const int32_t needed = hidden ? std::min(full, kHiddenRejectDoubt.angle) : full;
        // Judged on the neighbours as read, before any of them is doubted.
        std::vector<uint8_t> sure(size_t(end - first), 0);
        for (int32_t k = first + 1; k + 1 < end; ++k)
            sure[size_t(k - first)] = std::min(margin_of_record(records[k - 1]), margin_of_record(records[k + 1])) >=
                                      kSureNeighbours.neighbourAngle;
        for (int32_t k = first; k < end && rejects > 0; ++k) {
            const int32_t angle = records[k].chr == '!' ? -1 : margin_of_record(records[k]);
            int32_t excess = 0;
            bool far = hidden && angle >= 0 && angle < needed && excess_of_record(records[k], excess) &&
                       NothingNear(records[k], {}, kHiddenFarFromDamage.pitches, pitch);
            const bool vouch = far && vouched && excess < kHiddenFarFromDamage.excess &&
                               excess >= kSureNeighbours.excess && sure[size_t(k - first)];
            if (vouch) ++*vouched;
            far = far && (excess >= kHiddenFarFromDamage.excess || vouch);
            if (angle >= 0 && angle < AskedOf(records[k], needed, shownBefore, pitch) && !clean[size_t(k)] && !far)
                records[k].chr = '!';
            eased += far || (angle >= needed && angle < full) ? 1 : 0;
        }
        first = end + 1;
    }
    return eased;
}

int32_t BlanksBetween(const TextInfo &r, const TextInfo &next, int32_t pitch);

// The figures that run on from record `k` one way (`step`), within its
// field (no blank, mark or separator between), and whether they reach the
// field's end.
int32_t FiguresRunning(int32_t count, const TextInfo *records, int32_t k, int32_t step, int32_t pitch, bool &toEnd) {
    int32_t n = 0;
    toEnd = false;
    for (int32_t j = k + step;; j += step) {
        if (j < 0 || j >= count) {
            toEnd = true;
            return n;
        }
        // The records run against the text: the higher one is written first.
        const bool blank = BlanksBetween(records[std::max(j, j - step)], records[std::min(j, j - step)], pitch) > 0;
        if (blank || !IsDigit(records[j].chr)) {
            toEnd = blank || !IsLetter(records[j].chr);
            return n;
        }
        ++n;
    }
}

// The rejects of a line's '0' and a letter (kTallZero) read as the figure
// where they stand as tall as the figures read sure beside them.
void TakeTallZeros(int32_t count, TextInfo *records, char fontId, int32_t pitch) {
    if (!tMargins || tMargins->rejectedFigures.empty() || pitch <= 0 || fontId == 0 ||
        !std::strchr(kTallZero.fonts, fontId))
        return;
    std::vector<int32_t> taken, heights, tops, letters;
    for (int32_t k = 0; k < count; ++k) {
        const TextInfo &r = records[k];
        if (r.chr != '!') continue;
        const auto it = tMargins->rejectedFigures.find({r.yi, r.yf, r.xi, r.xf});
        if (it == tMargins->rejectedFigures.end() || it->second.grey) continue;
        heights.clear();
        tops.clear();
        letters.clear();
        // Centres doubled.
        const int64_t centre = int64_t(r.xi) + r.xf, reach = 2 * int64_t(kTallZero.pitches) * pitch;
        for (int32_t j = 0; j < count; ++j) {
            if (std::abs(int64_t(records[j].xi) + records[j].xf - centre) > reach) continue;
            if (IsLetter(records[j].chr)) letters.push_back(records[j].yf - records[j].yi);
            if (!IsDigit(records[j].chr)) continue;
            heights.push_back(records[j].yf - records[j].yi);
            tops.push_back(records[j].yi);
        }
        const int32_t height = r.yf - r.yi;
        if (int32_t(heights.size()) >= kTallZero.figures && height >= MiddleOf(heights.begin(), heights.end()) &&
            r.yi <= LowerMiddleOf(tops.begin(), tops.end()) &&
            (letters.empty() || height > MiddleOf(letters.begin(), letters.end())))
            taken.push_back(k);
    }
    if (taken.empty()) return;
    // The '!' gone would have doubted the rest of the line: each letter
    // with a figure next, a figure's look-alike, must pass that doubt, or
    // they stand.
    RecordRead read;
    for (int32_t j = 0; j < count; ++j)
        if (IsLetter(records[j].chr) && read_of_record(records[j], read) && IsDigit(read.second) &&
            margin_of_record(records[j]) < shown_line_angle(int32_t(taken.size())))
            return;
    for (const int32_t k : taken) {
        TextInfo &r = records[k];
        const auto it = tMargins->rejectedFigures.find({r.yi, r.yf, r.xi, r.xf});
        tMargins->angles[it->first] = it->second;
        r.chr = it->second.character;
    }
}

// The one '!' of a line (kLoneZero) read as its figure where figures run
// on from it each way.
void TakeLoneZero(int32_t count, TextInfo *records, int32_t pitch) {
    if (!tMargins || tMargins->rejectedFigures.empty() || pitch <= 0) return;
    int32_t k = -1;
    for (int32_t j = 0; j < count; ++j) {
        if (records[j].chr != '!') continue;
        if (k >= 0) return;
        k = j;
    }
    if (k < 0) return;
    // Its '!' would have doubted the rest of the line: each letter, the
    // look-alikes a weak read takes, must pass that doubt, or it stands.
    for (int32_t j = 0; j < count; ++j)
        if (j != k && IsLetter(records[j].chr) && margin_of_record(records[j]) < shown_line_angle(1)) return;
    TextInfo &r = records[k];
    const auto it = tMargins->rejectedFigures.find({r.yi, r.yf, r.xi, r.xf});
    if (it == tMargins->rejectedFigures.end() || !NothingNear(r, {}, kLoneZero.pitches, pitch)) return;
    bool leftEnd = false, rightEnd = false;
    const int32_t left = FiguresRunning(count, records, k, -1, pitch, leftEnd);
    const int32_t right = FiguresRunning(count, records, k, 1, pitch, rightEnd);
    if ((left < kLoneZero.run && !leftEnd) || (right < kLoneZero.run && !rightEnd) ||
        left + right < kLoneZero.figures)
        return;
    tMargins->angles[it->first] = it->second;
    r.chr = it->second.character;
}

// Whether the short mark of `r` reached kDashFarFromDamage's angle with no
// foreign ink (a hidden reject, a pale piece, an end scrap) within its
// pitches of its box.
bool FarFromDamage(const TextInfo &r, int32_t pitch) {
    return margin_of_record(r) >= kDashFarFromDamage.angle && NothingNear(r, {}, kDashFarFromDamage.pitches, pitch);
}

// Then the line's as a whole (kShownLineDoubt).  A short mark ('-') in a
// line showing a '!' becomes one first, whatever its angle: a bare bar is
// what a piece of the pen stroke or stamp line that damaged the line reads
// as, and its shape says no more than that.  Only a '!' shown counts:
// hidden rejects and pale pieces make no exact line lose its dash.  Tuned
// and four study draws: characters read from nothing 46 -> 21 and 49..76
// -> 18..27, exact lines, substitutions and losses unchanged.
// A line whose region doubt was eased (kHiddenRejectDoubt) keeps no short
// mark either: it was damaged there all the same, unless the mark lies far
// from that damage (kDashFarFromDamage), nor one whose neighbours vouched
// for a character (kSureNeighbours).
void DoubtShownLine(int32_t count, TextInfo *records, const std::array<uint8_t, 256> &marks, int32_t eased,
                    const std::vector<uint8_t> &clean, int32_t pitch, bool vouched) {
    const bool showing = vouched || ShowsReject(count, records);
    if (eased == 0 && !showing) return;
    // A line showing a '!' keeps the doubt of the end scraps it dropped.
    int32_t shown = tMargins ? tMargins->endScraps : 0;
    for (int32_t k = 0; k < count; ++k) {
        if (records[k].chr != '_' && marks[uint8_t(records[k].chr)] && (showing || !FarFromDamage(records[k], pitch)))
            records[k].chr = '!';
        shown += records[k].chr == '!' ? 1 : 0;
    }
    const int32_t needed = shown_line_angle(shown);
    const Spans shownNow = ShownRejects(count, records);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t angle = records[k].chr == '!' || records[k].chr == '_' ? -1 : margin_of_record(records[k]);
        if (angle >= 0 && angle < AskedOf(records[k], needed, shownNow, pitch) && !clean[size_t(k)])
            records[k].chr = '!';
    }
}

// Which records read (no '!', no separator) stand level with the line:
// their top and bottom within kCleanFarFromDamage's band of the line's
// height from the middle top and bottom of those records.
std::vector<uint8_t> LevelWithLine(int32_t count, const TextInfo *records) {
    std::vector<uint8_t> level(size_t(std::max(count, 0)), 0);
    const auto read = [&](int32_t k) { return records[k].chr != '!' && records[k].chr != '_'; };
    std::vector<int32_t> tops, bottoms;
    for (int32_t k = 0; k < count; ++k) {
        if (!read(k)) continue;
        tops.push_back(records[k].yi);
        bottoms.push_back(records[k].yf);
    }
    if (tops.empty()) return level;
    const int64_t top = MiddleOf(tops.begin(), tops.end()), bottom = MiddleOf(bottoms.begin(), bottoms.end());
    const int64_t height = bottom - top;
    const auto &band = kCleanFarFromDamage.band;
    for (int32_t k = 0; k < count; ++k)
        level[size_t(k)] = read(k) && std::abs(records[k].yi - top) * band.second <= height * band.first &&
                           std::abs(records[k].yf - bottom) * band.second <= height * band.first;
    return level;
}

// The characters that ask at most kCleanFarFromDamage's angle, by the line
// as read before either doubt.
std::vector<uint8_t> CleanFarFromDamageOf(int32_t count, const TextInfo *records, int32_t pitch) {
    std::vector<uint8_t> clean(size_t(std::max(count, 0)), 0);
    if (pitch <= 0 || !tMargins) return clean;
    const auto read = [&](int32_t k) { return records[k].chr != '!' && records[k].chr != '_'; };
    const Spans damage = ShownRejects(count, records);
    const std::vector<uint8_t> level = LevelWithLine(count, records);
    const CleanFarFromDamage &c = kCleanFarFromDamage;
    const auto sure = [&](int32_t k) {
        return k < 0 || k >= count || records[k].chr == '_' ||
               (read(k) && margin_of_record(records[k]) >= c.neighbourAngle);
    };
    for (int32_t k = 0; k < count; ++k) {
        const TextInfo &r = records[k];
        if (!level[size_t(k)] || margin_of_record(r) < c.angle || !sure(k - 1) || !sure(k + 1)) continue;
        clean[size_t(k)] = NothingNear(r, damage, c.pitches, pitch);
    }
    return clean;
}

// The characters of a line showing no '!' that kCleanCell holds: no
// letter, their cell clean, their box level with the line.
std::vector<uint8_t> HeldInCleanCells(int32_t count, const TextInfo *records) {
    std::vector<uint8_t> held(size_t(std::max(count, 0)), 0);
    if (!tMargins || tMargins->cleanCells.empty() || ShowsReject(count, records)) return held;
    const std::vector<uint8_t> level = LevelWithLine(count, records);
    for (int32_t k = 0; k < count; ++k) {
        const TextInfo &r = records[k];
        held[size_t(k)] = level[size_t(k)] && !IsLetter(r.chr) && tMargins->cleanCells.count({r.yi, r.yf, r.xi, r.xf});
    }
    return held;
}

// The records marked in `doubted` become '!' (after all of them were
// judged on their neighbours as read).
void RejectMarked(int32_t count, TextInfo *records, const std::vector<uint8_t> &doubted) {
    for (int32_t k = 0; k < count; ++k)
        if (doubted[size_t(k)]) records[k].chr = '!';
}

// In a line holding a figure read over a letter, any letter passing its
// angle by less than kThickFigure's margin becomes a '!'.
void DoubtLettersOfThickLines(int32_t count, TextInfo *records) {
    if (!tMargins || !tMargins->figureOverLetter) return;
    for (int32_t k = 0; k < count; ++k) {
        RecordRead read;
        if (IsLetter(records[k].chr) && read_of_record(records[k], read) && read.excess < kThickFigure.letterMargin)
            records[k].chr = '!';
    }
}

// The boxes a second look doubted (kPalerLook, kLostBar and the other looks) become '!'.
void DoubtLookedBoxes(int32_t count, TextInfo *records) {
    for (int32_t k = 0; k < count; ++k) {
        const ReadMargins::Accepted *a = AcceptedOf(records[k]);
        if (a && a->doubted) records[k].chr = '!';
    }
}

// The blanks the text shows between record `r` and `next`, the one written
// after it, at the pitch `pitch`.
int32_t BlanksBetween(const TextInfo &r, const TextInfo &next, int32_t pitch) {
    const int32_t gap = r.xi - next.xf - 3;
    return gap / pitch + (gap % pitch >= pitch * 80 / 100 ? 1 : 0);
}

// A letter alone among the digits of a field (no mark, blank or separator
// within) passing its angle by less than kLoneLetter asks of a field that
// long (of a short one, more when a figure came next) becomes '!'; so does
// one deep in a run of the field's figures with a figure next.
void DoubtLoneLetters(int32_t count, TextInfo *records, int32_t pitch) {
    if (pitch <= 0) return;
    const auto inField = [&](int32_t k) {
        return IsDigit(records[k].chr) || IsLetter(records[k].chr) || records[k].chr == '!';
    };
    std::vector<uint8_t> doubted(size_t(std::max(count, 0)), 0);
    for (int32_t k = 0; k < count; ++k) {
        if (!IsLetter(records[k].chr)) continue;
        int32_t lo = k, hi = k;
        while (lo > 0 && inField(lo - 1) && BlanksBetween(records[lo], records[lo - 1], pitch) <= 0) --lo;
        while (hi + 1 < count && inField(hi + 1) && BlanksBetween(records[hi + 1], records[hi], pitch) <= 0) ++hi;
        int32_t digits = 0;
        for (int32_t j = lo; j <= hi; ++j) digits += IsDigit(records[j].chr) ? 1 : 0;
        RecordRead read;
        if (!read_of_record(records[k], read)) continue;
        const int32_t length = hi - lo + 1;
        const bool lone = digits == hi - lo && length >= kLoneLetter.shortLength;
        int32_t before = 0, after = 0;
        while (k - before > lo && IsDigit(records[k - before - 1].chr)) ++before;
        while (k + after < hi && IsDigit(records[k + after + 1].chr)) ++after;
        const bool figureLike = IsDigit(read.second) && ((lone && length >= kLoneLetter.figureLength) ||
                                                         std::min(before, after) >= kLoneLetter.figureRun);
        int32_t margin = INT32_MIN;
        if (lone) margin = length >= kLoneLetter.length ? kLoneLetter.margin : kLoneLetter.shortMargin;
        if (figureLike) margin = std::max(margin, kLoneLetter.figureMargin);
        if (read.excess < margin) doubted[size_t(k)] = 1;
    }
    RejectMarked(count, records, doubted);
}

// The one '!' both doubts left in a line that showed none before them
// (kSoleDoubt) stands as read where it passed its own angle by enough.
void StandSoleDoubt(int32_t count, TextInfo *records, const std::vector<TextInfo> &undoubted,
                    const std::array<uint8_t, 256> &marks) {
    int32_t k = -1;
    for (int32_t j = 0; j < count; ++j) {
        if (undoubted[size_t(j)].chr == '!') return;
        if (records[j].chr != '!') continue;
        if (k >= 0) return;
        k = j;
    }
    if (k < 0) return;
    const TextInfo &was = undoubted[size_t(k)];
    int32_t excess = 0;
    if (was.chr == '_' || IsLetter(was.chr) || marks[uint8_t(was.chr)] || !excess_of_record(was, excess) ||
        excess < kSoleDoubt.excess)
        return;
    records[k].chr = was.chr;
}

}  // namespace

int32_t assemble_text(int32_t &count, const FontRecord &currentFont, char space, int32_t maxTextLen,
                      bool unifyText, TextInfo *records, char *szText) {
    // First compaction: leading separators go, a separator stays only when
    // a character follows it.
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (records[k].chr == '_' && (kept == 0 || k + 1 >= count || records[k + 1].chr == '_')) continue;
        records[kept++] = records[k];
    }
    if (unifyText) {
        // Regions that follow one another along the line are one text.
        int32_t n = 0;
        for (int32_t k = 0; k < kept; ++k) {
            if (records[k].chr == '_' && n > 0 && k + 1 < kept && records[n - 1].xf < records[k + 1].xi) continue;
            records[n++] = records[k];
        }
        kept = n;
    }
    count = kept;
    TakeTallZeros(kept, records, currentFont.id, currentFont.params.charPitch);
    TakeLoneZero(kept, records, currentFont.params.charPitch);
    DoubtLookedBoxes(kept, records);
    DoubtLettersOfThickLines(kept, records);
    DoubtLoneLetters(kept, records, currentFont.params.charPitch);
    const std::vector<uint8_t> clean = CleanFarFromDamageOf(kept, records, currentFont.params.charPitch);
    const int32_t pitch = currentFont.params.charPitch;
    const std::array<uint8_t, 256> marks = ShortMarks(currentFont);
    const std::vector<TextInfo> undoubted(records, records + kept);
    const auto showing = [&] { return ShowsReject(kept, records); };
    const auto doubt = [&](const std::vector<uint8_t> &held) {
        std::copy(undoubted.begin(), undoubted.end(), records);
        int32_t vouched = 0;
        const int32_t eased = DoubtDamagedRegions(kept, records, held, pitch, &vouched);
        DoubtShownLine(kept, records, marks, eased, held, pitch, vouched > 0);
        // Characters vouched for stand only in a line left showing no '!':
        // in one that shows any, the line's doubt asks more of them anyway,
        // and their '!' must keep raising what it asks of the rest.
        if (vouched > 0 && showing()) {
            std::copy(undoubted.begin(), undoubted.end(), records);
            DoubtShownLine(kept, records, marks, DoubtDamagedRegions(kept, records, held, pitch, nullptr), held,
                           pitch, false);
        }
    };
    doubt(clean);
    // Characters in clean cells held through the doubts (kCleanCell): they
    // no longer count as the line's damage.  That stands only where the
    // line is then left showing no '!' and kept no letter and no short mark
    // the doubts took otherwise.
    std::vector<uint8_t> held = HeldInCleanCells(kept, undoubted.data());
    if (showing() && std::find(held.begin(), held.end(), uint8_t(1)) != held.end()) {
        const std::vector<TextInfo> doubted(records, records + kept);
        for (size_t k = 0; k < held.size(); ++k) held[k] |= clean[k];
        doubt(held);
        bool stands = !showing();
        for (int32_t k = 0; k < kept && stands; ++k)
            stands = doubted[size_t(k)].chr != '!' || held[size_t(k)] ||
                     !(IsLetter(records[k].chr) || marks[uint8_t(records[k].chr)]);
        if (!stands) std::copy(doubted.begin(), doubted.end(), records);
    }

    StandSoleDoubt(kept, records, undoubted, marks);
    // A buffer too small for the letter and the zero gets what fits.
    if (maxTextLen < 1 || !szText) return 0;
    if (maxTextLen < 2) {
        szText[0] = 0;
        return 0;
    }
    const char id = currentFont.id;
    szText[0] = (id == 'C' || id == 'F') ? 'B' : id;
    const int32_t limit = maxTextLen - 1;
    int32_t pos = 1, errors = 0;
    bool afterSeparator = false;
    for (int32_t k = kept - 1; k >= 0 && pos < limit; --k) {
        const TextInfo &r = records[k];
        szText[pos++] = r.chr;
        if (r.chr == '!') ++errors;
        const bool blanksMayFollow = r.chr != '_' && k > 0 && !afterSeparator;
        afterSeparator = r.chr == '_';
        if (!blanksMayFollow || space == 'C' || pitch <= 0) continue;
        int32_t n = BlanksBetween(r, records[k - 1], pitch);
        if (n <= 0) continue;
        if (space == 's') n = 1;
        for (; n > 0 && pos < limit; --n) szText[pos++] = ' ';
    }
    szText[pos] = 0;
    return errors;
}

}  // namespace dvk
