// Training: templates from the feature counts of the training samples, size
// classes and line parameters from their boxes, confidence angles from a
// second, independent set of samples.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include "FontBuilder.h"

namespace fontbuilder {
namespace {

constexpr char kRejectCode = '!';
constexpr int32_t kTrainingPerCase = 12;
// Where a stroke is a pixel or two one character takes shapes too far
// apart for one template: three, each from a third of three times the
// samples, sorted by their ink.
constexpr int32_t kTrainingPerThinCase = 3 * kTrainingPerCase;
constexpr int32_t kThinTemplates = 3;
// At 300 dpi in 1 bit, samples at every place in the recogniser's blocks
// of three pixels: two templates, the lighter and the heavier half.
constexpr int32_t kBlockTemplates = 2;
// OCR-A and OCR-B are printed up to 8 % off their size: at every
// resolution their samples are split by box size into this many classes
// before ink, each with its own templates.  Two left a large '0' as near a
// small 'O' or 'U' as its own (623 of the 632 seeded codelines read), three
// read 627; each class costs every read its templates' time.
constexpr int32_t kSizeTemplates = 3;
constexpr int32_t kTuningPerCase = 24;
// features x top score must stay below 32768 so that the recogniser's
// 16-bit sums never wrap: 256 x 127 = 32512.
constexpr int16_t kTopScore = 127;
constexpr double kScorePerNat = 18.0;
constexpr double kCountPrior = 0.05;
// The least angle any character needs, in degrees.
constexpr int32_t kBaseAngle = 10;
// E13B's, once its pairs fall in the reject class and raise no angle:
// its characters stand far apart, and worn pieces of two neighbours came
// at the least angle.
constexpr int32_t kE13BBaseAngle = 15;
constexpr int32_t kMaxAngle = 100;
// Degrees above the best wrong reading of the tuning set.
constexpr int32_t kAngleMargin = 8;
// Degrees above the best box over two neighbours that fits a size class.
constexpr int32_t kJunkMargin = 0;
// The same, for the last angles, when such a box is read as the character
// it holds whole: the reading is right about that one, and only the sliver
// of its neighbour is at stake.
constexpr int32_t kSliverMargin = -4;
// The same, at the other resolutions than the box's.
constexpr int32_t kOtherDpiMargin = -4;
// CMC7's bars stand one to three rows apart, its neighbours five or more
// at its pitch: a whole character with its neighbour's bar fewer rows
// after it than this is one more pattern of bars, not a pair the line
// search cuts.  Read as another character it says nothing of that
// character (a '0' and the next bar looked an 'E' surer than 1-bit 'E's
// at 200 dpi are read); read as itself it still guards its angle (the
// '1''s kept a worn piece of a '5' from being read as a '1').
constexpr int32_t kCmc7PairGap = 2;
// Rounds of templates added for training samples still not read.
constexpr int32_t kRefineRounds = 4;
constexpr int32_t kRefineEpochs = 3;
// Degrees a training sample must clear its character's angle by.
constexpr int32_t kRefineMargin = 2;
constexpr int32_t kSizeSlack = 2;
// Room below the shortest sample along the line: a box shorter than that
// is mostly a piece of a wider character.
constexpr int32_t kShortSlack = 1;
// Marks of at most this many pixels each way are the size of dirt.
constexpr int32_t kSpeckSize = 10;
// Boxes of scattered specks: one per this many tuning samples, each pixel
// inked with a chance between these percentages.
constexpr size_t kSpeckStride = 4;
constexpr uint64_t kSpeckLeast = 8, kSpeckMost = 24;
// Pieces of worn characters: one per this many tuning samples, the part
// kept between these percentages of the character's length or height.
constexpr size_t kPieceStride = 2;
constexpr int32_t kPieceLeast = 30, kPieceMost = 70;
// Degrees above the best piece read as another character.
constexpr int32_t kPieceMargin = 0;
// No piece raises an angle past this: a piece read surer is the shape of
// the character itself (the base of a '2' is a '-'), which only its place
// on the line tells apart.
constexpr int32_t kPieceMostAngle = 30;
// The same for a piece cut from a sample drawn under the wide conditions,
// which raises only its own resolution's angles: the worn tops of OCR-B
// '0', '2', '7' and '9' at 300 dpi in 1 bit, read with the templates of
// a font trained wide from 200 dpi, passed for a '-' at 31 to 44 degrees.
// At 45 the printed strips read as many codelines (tuned 283, study 378)
// with fewer substituted (3 + 5 against 5 + 5); 38 read the same, and at
// 60 (fewer extra characters) a whole '-' of training was refused.
constexpr int32_t kWidePieceMostAngle = 45;
static_assert(kPieceMostAngle <= kWidePieceMostAngle && kWidePieceMostAngle <= kMaxAngle,
              "a wide piece's angle bound outside the narrow one's and the classifier's");
// The reject class's templates (boxes over two neighbours) serve every
// read, whatever their own resolution.
constexpr uint8_t kRejectReads = dvk::kReadsAtAny;

const std::vector<FontSpec> kSpecs = {
    {'A', "OCRA", Source::OcrA, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+-/", 0.1, "", 100, 100},
    {'B', "OCRB", Source::OcrB, "0123456789<>+-", 0.1, "", 100, 100},
    {'C', "OCRB AlphaNuMeric", Source::OcrB, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+&%#", 0.1, "", 100, 100},
    {'E', "E13B Optical", Source::E13B, "0123456789:;<-X", 0.125, "", 100, 100},
    {'F', "OCRB Italy", Source::OcrB, "0123456789<>+", 0.1, "", 100, 100},
    // CMC7 strokes are 0.006 inch: a 1-bit window needs 200 dpi to hold them.
    {'H', "CMC7 Optical", Source::CMC7, "0123456789ABCDE", 0.125, "", 100, 200},
    // Micro-holes are read at 200 and 300 dpi only.
    {'M', "Micro Holes", Source::MicroHoles, "#&'*-/0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0.12, "dilate3x3SQ", 200, 200},
};

struct Range {
    int32_t lo = 1 << 30, hi = -(1 << 30);
    void Add(int32_t v) { lo = std::min(lo, v), hi = std::max(hi, v); }
    bool Empty() const { return hi < lo; }
};

struct CharStats {
    Range along, across;
    int32_t innerGap = 0;                      // longest blank run along
    std::vector<std::vector<int32_t>> runs;    // along runs of each sample
};

// Gaps between the runs of ink along one character that still belong to
// one run: a broken stroke, never the space between two characters.
constexpr int32_t kRunTolerance = 1;
// Share of a character's samples that must show the same number of runs
// for the runs to become its along rules.
constexpr double kRunAgreement = 0.75;
// Inner gaps up to this stay inside one run: narrower than the space
// between two characters of any font.
constexpr int32_t kMaxBridgedGap = 3;

// Longest blank run strictly inside the box, along (rows) or across.
int32_t InnerGap(const Sample &s, bool along) {
    const int32_t n = along ? s.box.y1 - s.box.y0 : s.box.x1 - s.box.x0;
    std::vector<bool> inked(size_t(std::max(n, 0)), false);
    const int32_t shift = s.FirstBit();
    const int32_t first = (32 - std::min(s.box.x1 - s.box.x0, 32)) / 2;
    for (int32_t x = 0; x < std::min(s.box.x1 - s.box.x0, 32); ++x) {
        const uint32_t w = s.frame[size_t(first + x)] >> shift;
        if (!along) {
            inked[size_t(x)] = w != 0;
            continue;
        }
        for (int32_t k = 0; k < std::min(n, 32); ++k)
            if (w & (1u << k)) inked[size_t(k)] = true;
    }
    int32_t best = 0, run = 0;
    for (bool v : inked) {
        run = v ? 0 : run + 1;
        best = std::max(best, run);
    }
    return best;
}

// Lengths of the runs of ink along the character, gaps up to `tolerance`
// bridged.
std::vector<int32_t> AlongRuns(const Sample &s, int32_t tolerance) {
    const int32_t n = std::min(s.box.y1 - s.box.y0, 32);
    const int32_t shift = s.FirstBit();
    const int32_t first = (32 - std::min(s.box.x1 - s.box.x0, 32)) / 2;
    uint32_t any = 0;
    for (int32_t x = 0; x < std::min(s.box.x1 - s.box.x0, 32); ++x) any |= s.frame[size_t(first + x)] >> shift;
    std::vector<int32_t> runs;
    int32_t start = -1, end = -1;
    for (int32_t k = 0; k < n; ++k) {
        if (!(any & (1u << k))) continue;
        if (start >= 0 && k - end > tolerance) {
            runs.push_back(end - start);
            start = -1;
        }
        if (start < 0) start = k;
        end = k + 1;
    }
    if (start >= 0) runs.push_back(end - start);
    return runs;
}

int32_t BoxArea(const Sample &s) { return (s.box.y1 - s.box.y0) * (s.box.x1 - s.box.x0); }

int32_t InkCount(const Sample &s) {
    int32_t n = 0;
    for (uint32_t w : s.frame) n += __builtin_popcount(w);
    return n;
}

std::vector<int16_t> TemplateFrom(const std::vector<const Sample *> &samples, const dvk::ClassifierTable &t) {
    std::vector<double> counts(t.TemplateSize(), 0.0);
    for (const Sample *s : samples)
        for (int32_t w = 0; w < t.frameRows; ++w)
            for (int32_t k = 0; k < t.tuplesPerRow; ++k) {
                const uint32_t v = (s->frame[size_t(w)] >> (t.frameBits - (k + 1) * t.tupleBits)) & 0xFu;
                counts[size_t(w * t.tuplesPerRow + k) * size_t(t.tupleValues) + v] += 1.0;
            }
    std::vector<int16_t> scores(counts.size());
    const double total = double(samples.size()) + kCountPrior * t.tupleValues;
    for (size_t i = 0; i < counts.size(); ++i) {
        const double p = (counts[i] + kCountPrior) / total;
        scores[i] = int16_t(std::min<long>(kTopScore, std::lround(-kScorePerNat * std::log(p))));
    }
    return scores;
}

void SetParameters(dvk::FontRecord &f, const FontSpec &spec, const std::vector<Sample> &training,
                   const std::map<char, CharStats> &stats) {
    Range along;
    for (const auto &[c, st] : stats) along.Add(st.along.lo), along.Add(st.along.hi);
    int32_t alongGap = 0, acrossGap = 0;
    for (const Sample &s : training) {
        if (!s.found) continue;
        alongGap = std::max(alongGap, InnerGap(s, true));
        acrossGap = std::max(acrossGap, InnerGap(s, false));
    }
    const int32_t pitch = int32_t(std::lround(spec.pitchInch * 200));
    dvk::FontParams &p = f.params;
    p.maxCharWidth = std::min(dvk::kMaxCharWidth, along.hi + kSizeSlack);
    p.minCharWidth = std::max(1, along.lo - kSizeSlack);
    p.charPitch = pitch;
    p.charGap = std::max(2, pitch - along.hi);
    p.maxInnerGap = alongGap;
    p.alongGapTolerance = alongGap;
    p.acrossGapTolerance = acrossGap;
    p.touchLookAhead = 1;
    p.fastStepBase = 2;
}

// The line search marks a box of lineBandBase + 8 or more across tall, and
// a tall box is no character: the band is set from the size classes the
// font ships, so that every size they take can be read.
int32_t LineBandBaseOf(const std::vector<dvk::SizeClass> &classes) {
    int32_t tallest = 0;
    for (const dvk::SizeClass &c : classes) tallest = std::max(tallest, c.maxHeight);
    return tallest + 1 - 8;
}

// The along rules of one character: its runs when most samples agree on
// more than one (E13B's transit, amount and dash), else one run bridging
// only its own inner gaps.
std::vector<dvk::SegmentRule> AlongRules(const CharStats &st) {
    std::map<size_t, int32_t> counts;
    for (const auto &r : st.runs) ++counts[r.size()];
    size_t mode = 1;
    int32_t best = 0;
    for (const auto &[k, n] : counts)
        if (n > best) best = n, mode = k;
    const bool agreed = !st.runs.empty() && best >= kRunAgreement * double(st.runs.size());
    if (agreed && mode > 1 && st.innerGap > kMaxBridgedGap) {
        std::vector<Range> lengths(mode);
        for (const auto &r : st.runs)
            if (r.size() == mode)
                for (size_t k = 0; k < mode; ++k) lengths[k].Add(r[k]);
        std::vector<dvk::SegmentRule> rules;
        for (const Range &l : lengths) rules.push_back({std::max(1, l.lo - 1), l.hi + 1, kRunTolerance});
        return rules;
    }
    const int32_t tolerance = agreed && mode == 1 ? kRunTolerance : std::max(kRunTolerance, std::min(st.innerGap, kMaxBridgedGap));
    return {{st.along.lo - kSizeSlack, st.along.hi + kSizeSlack, tolerance}};
}

// Characters of about the same size share the size ranges; those among
// them with the same along rules share a class.  Classes of several runs
// come first, then single runs by falling gap tolerance: the along cut
// takes the first class that fits, and when none does it skips the run of
// the last class tried, which is then the tightest.
std::vector<dvk::SizeClass> SizeClasses(const FontSpec &spec, const std::map<char, CharStats> &stats,
                                        int32_t acrossTolerance) {
    std::vector<dvk::SizeClass> groups;
    for (const char *p = spec.characters; *p; ++p) {
        auto it = stats.find(*p);
        if (it == stats.end()) continue;
        const CharStats &st = it->second;
        // A mark no larger than a speck of dirt gets no room below its
        // smallest sample: smaller ones are dirt.
        const bool speck = st.along.hi <= kSpeckSize && st.across.hi <= kSpeckSize;
        const int32_t lowSlack = speck ? 0 : kSizeSlack;
        const int32_t minW = st.along.lo - std::min(lowSlack, kShortSlack), maxW = st.along.hi + kSizeSlack;
        const int32_t minH = st.across.lo - lowSlack, maxH = st.across.hi + kSizeSlack;
        bool joined = false;
        for (dvk::SizeClass &c : groups) {
            if (std::abs(c.minWidth - minW) <= 2 && std::abs(c.maxWidth - maxW) <= 2 &&
                std::abs(c.minHeight - minH) <= 2 && std::abs(c.maxHeight - maxH) <= 2) {
                c.characters += *p;
                c.minWidth = std::min(c.minWidth, minW), c.maxWidth = std::max(c.maxWidth, maxW);
                c.minHeight = std::min(c.minHeight, minH), c.maxHeight = std::max(c.maxHeight, maxH);
                joined = true;
                break;
            }
        }
        if (!joined) groups.push_back({std::string(1, *p), minW, minH, maxW, maxH, {}, {}});
    }
    std::vector<dvk::SizeClass> classes;
    for (const dvk::SizeClass &g : groups) {
        const size_t first = classes.size();
        for (char c : g.characters) {
            std::vector<dvk::SegmentRule> along = AlongRules(stats.at(c));
            if (along.size() == 1) along[0].minLength = g.minWidth, along[0].maxLength = g.maxWidth;
            bool joined = false;
            for (size_t k = first; k < classes.size() && !joined; ++k)
                if (along.size() == 1 && classes[k].along.size() == 1 &&
                    classes[k].along[0].gapTolerance == along[0].gapTolerance) {
                    classes[k].characters += c;
                    joined = true;
                }
            if (!joined) classes.push_back({std::string(1, c), g.minWidth, g.minHeight, g.maxWidth, g.maxHeight, along, {}});
        }
    }
    for (dvk::SizeClass &c : classes) c.across = {{c.minHeight, c.maxHeight, acrossTolerance}};
    std::stable_sort(classes.begin(), classes.end(), [](const dvk::SizeClass &a, const dvk::SizeClass &b) {
        if (a.along.size() != b.along.size()) return a.along.size() > b.along.size();
        return a.along[0].gapTolerance > b.along[0].gapTolerance;
    });
    return classes;
}

int32_t AngleOf(const dvk::Classification &c) {
    if (c.d1 == 0) return 90;
    return int32_t(std::atan((double(c.d2) - double(c.d1)) / double(c.d1)) * 57.2958);
}

std::vector<uint16_t> Features(const Sample &s, const dvk::ClassifierTable &t) {
    std::vector<uint16_t> out(size_t(t.featureCount));
    for (int32_t w = 0; w < t.frameRows; ++w)
        for (int32_t k = 0; k < t.tuplesPerRow; ++k)
            out[size_t(w * t.tuplesPerRow + k)] =
                uint16_t((s.frame[size_t(w)] >> (t.frameBits - (k + 1) * t.tupleBits)) & ((1u << t.tupleBits) - 1));
    return out;
}

int32_t Distance(const std::vector<int16_t> &scores, const std::vector<uint16_t> &features, int32_t values) {
    int32_t sum = 0;
    const int16_t *row = scores.data();
    for (size_t f = 0; f < features.size(); ++f, row += values) sum += row[features[f]];
    return sum;
}

// The resolution and depth of the samples each template of a class was
// made from, in the order of its templates.
using TemplateCases = std::map<uint8_t, std::vector<std::pair<int32_t, int32_t>>>;
// The reads each template of a class serves (dvk::kReadsAt100 ...), in the
// order of its templates.
using TemplateReads = std::map<uint8_t, std::vector<uint8_t>>;

// Those of a class; none for a class without templates.
const std::vector<uint8_t> &ReadsOfClass(const TemplateReads &reads, uint8_t code) {
    static const std::vector<uint8_t> none;
    const auto it = reads.find(code);
    return it == reads.end() ? none : it->second;
}

// The font's table of them, in stored order: class lastClass first.
std::vector<uint8_t> StoredReads(const std::vector<dvk::ClassTemplates> &classes, const TemplateReads &reads) {
    std::vector<uint8_t> out;
    for (size_t k = classes.size(); k-- > 0;) {
        const std::vector<uint8_t> &of = ReadsOfClass(reads, classes[k].code);
        out.insert(out.end(), of.begin(), of.end());
    }
    return out;
}

// One perceptron step for a training sample; true when scores changed.
// With `cases`, the templates moved are the nearest of the sample's own
// resolution and depth.
// Only the templates that the sample's reads match take part, as in the
// recogniser.
bool Refine(std::vector<dvk::ClassTemplates> &classes, const std::vector<uint16_t> &features, const Sample &s,
            const dvk::FontRecord &f, const TemplateReads &reads, const TemplateCases *cases) {
    const int32_t values = f.classifier.tupleValues;
    const char truth = s.truth;
    const uint8_t readsBit = f.ReadsFilter(s.dpi);
    std::vector<int16_t> *own = nullptr, *rival = nullptr;
    int32_t dOwn = 1 << 30, dRival = 1 << 30, dPulled = 1 << 30, dPushed = 1 << 30;
    for (dvk::ClassTemplates &c : classes) {
        const auto at = cases ? cases->find(c.code) : TemplateCases::const_iterator{};
        const std::vector<uint8_t> &served = ReadsOfClass(reads, c.code);
        for (size_t i = 0; i < c.templates.size(); ++i) {
            if (readsBit && !(served[i] & readsBit)) continue;
            std::vector<int16_t> &t = c.templates[i];
            const int32_t d = Distance(t, features, values);
            const bool sameCase = !cases || (at != cases->end() && at->second[i] == std::pair{s.dpi, s.bits});
            if (char(c.code) == truth) {
                dOwn = std::min(dOwn, d);
                if (sameCase && d < dPulled) dPulled = d, own = &t;
            } else {
                dRival = std::min(dRival, d);
                if (sameCase && d < dPushed) dPushed = d, rival = &t;
            }
        }
    }
    if (!own || !rival) return false;
    const int32_t need = f.AnglesAt(s.dpi)[uint8_t(truth)] + kRefineMargin;
    if (dOwn < dRival && (dOwn == 0 || std::atan(double(dRival - dOwn) / dOwn) * 57.2958 >= need)) return false;
    for (size_t k = 0; k < features.size(); ++k) {
        int16_t &o = (*own)[k * size_t(values) + features[k]];
        int16_t &r = (*rival)[k * size_t(values) + features[k]];
        o = int16_t(std::max(0, o - 1));
        r = int16_t(std::min<int32_t>(kTopScore, r + 1));
    }
    return true;
}

}  // namespace

Verdict Judge(const dvk::FontRecord &font, const Sample &s) {
    Verdict v;
    if (!s.found) return v;
    v.c = dvk::classify_character(font, s.frame.data(), s.dpi);
    v.confident = dvk::confidence_test(v.c, font, s.dpi);
    v.sizeFits = dvk::size_class_accepts(s.box, font, v.c.best);
    return v;
}

namespace {

// The ink of a sample: one word per position across, bit k the k-th row
// along of its box.
std::vector<uint32_t> InkOf(const Sample &s) {
    const int32_t along = std::min(s.box.y1 - s.box.y0, 32), across = std::min(s.box.x1 - s.box.x0, 32);
    const int32_t shift = s.FirstBit(), first = (32 - across) / 2;
    std::vector<uint32_t> ink(static_cast<size_t>(across));
    const uint32_t mask = along >= 32 ? ~0u : (1u << along) - 1u;
    for (int32_t x = 0; x < across; ++x) ink[size_t(x)] = (s.frame[size_t(first + x)] >> shift) & mask;
    return ink;
}

// A sample of `along` rows from its ink (one word per position across),
// tight across.
Sample FromInk(const std::vector<uint32_t> &ink, int32_t along, char truth, int32_t dpi, int32_t bits) {
    Sample j;
    j.dpi = dpi, j.bits = bits;
    int32_t x0 = 0, x1 = int32_t(ink.size());
    while (x0 < x1 && !ink[size_t(x0)]) ++x0;
    while (x1 > x0 && !ink[size_t(x1 - 1)]) --x1;
    if (x1 <= x0 || x1 - x0 > 32 || along > 32) return j;
    j.found = true;
    j.truth = truth;
    j.box = {0, x1 - x0, 0, along};
    j.frame.assign(32, 0);
    const int32_t shift = j.FirstBit(), first = (32 - (x1 - x0)) / 2;
    for (int32_t x = x0; x < x1; ++x) j.frame[size_t(first + x - x0)] = ink[size_t(x)] << shift;
    return j;
}

// The same, tight along too: the line search cuts a box at its first and
// last ink.  Nothing found when no ink is left.
Sample TightFromInk(std::vector<uint32_t> ink, char truth, int32_t dpi, int32_t bits) {
    uint32_t any = 0;
    for (uint32_t w : ink) any |= w;
    if (!any) return {};
    const int32_t first = __builtin_ctz(any), last = 32 - __builtin_clz(any);
    for (uint32_t &w : ink) w >>= first;
    return FromInk(ink, last - first, truth, dpi, bits);
}

// A box the line search may cut over two neighbours: `a` whole with the
// first `head` rows of `b` after a gap (or the last `head` rows of `b`
// before `a`), the two centred across as on a codeline.  Its truth is
// `a`'s.
Sample PairJunk(const Sample &a, const Sample &b, int32_t gap, int32_t head, bool before) {
    const std::vector<uint32_t> ia = InkOf(a), ib = InkOf(b);
    const int32_t la = a.box.y1 - a.box.y0, lb = b.box.y1 - b.box.y0;
    const int32_t along = la + gap + head;
    if (along > 32 || head >= lb || ia.empty() || ib.empty()) return {};
    const int32_t across = int32_t(std::max(ia.size(), ib.size()));
    std::vector<uint32_t> ink(size_t(across), 0);
    const uint32_t headMask = (1u << head) - 1u;
    for (int32_t x = 0; x < across; ++x) {
        const int32_t xa = x - (across - int32_t(ia.size())) / 2, xb = x - (across - int32_t(ib.size())) / 2;
        const uint32_t wa = xa >= 0 && xa < int32_t(ia.size()) ? ia[size_t(xa)] : 0;
        const uint32_t wb = xb >= 0 && xb < int32_t(ib.size()) ? ib[size_t(xb)] : 0;
        ink[size_t(x)] = before ? ((wb >> (lb - head)) & headMask) | (wa << (head + gap))
                                : wa | ((wb & headMask) << (la + gap));
    }
    Sample j = FromInk(ink, along, a.truth, a.dpi, a.bits);
    j.wide = a.wide;
    return j;
}

// Pairs of neighbours of one resolution and depth, drawn from the tuning
// set, at the gaps the along cut could bridge; `gaps`, when given, gets
// the blank rows between the two pieces of each.
std::vector<Sample> JunkSamples(const std::vector<Sample> &tuning, std::vector<int32_t> *gaps = nullptr) {
    std::vector<Sample> out;
    Random rnd(0x5EEDu);
    for (size_t i = 0; i < tuning.size(); ++i) {
        const Sample &a = tuning[i];
        if (!a.found) continue;
        for (int32_t k = 0; k < 2; ++k) {
            const Sample &b = tuning[rnd.Next() % tuning.size()];
            if (!b.found || b.dpi != a.dpi || b.bits != a.bits) continue;
            const int32_t lb = b.box.y1 - b.box.y0;
            int32_t gap = 1 + int32_t(rnd.Next() % 3), head = 2 + int32_t(rnd.Next() % std::max(1, lb / 2));
            // Doubled from 100 dpi, blanks and pieces are whole pairs of rows.
            if (a.Pairs()) gap += gap % 2, head += head % 2;
            Sample j = PairJunk(a, b, gap, head, rnd.Next() % 2 == 0);
            if (!j.found) continue;
            out.push_back(std::move(j));
            if (gaps) gaps->push_back(gap);
        }
    }
    return out;
}

// Boxes of no character: specks scattered over a box the size of a
// sample, as the grain of a pale cheque comes out in 1 bit (at 100 dpi
// each speck two rows by two).  One read as a character raises that
// character's angle, as a box over two neighbours does.
std::vector<Sample> SpeckSamples(const std::vector<Sample> &tuning) {
    std::vector<Sample> out;
    Random rnd(0x5BEC5u);
    for (size_t i = 0; i < tuning.size(); i += kSpeckStride) {
        const Sample &a = tuning[i];
        if (!a.found) continue;
        const int32_t cell = a.dpi == 100 ? 2 : 1;
        const int32_t along = std::min(a.box.y1 - a.box.y0, 32) / cell;
        const int32_t across = std::min(a.box.x1 - a.box.x0, 32) / cell;
        const uint64_t percent = kSpeckLeast + rnd.Next() % (kSpeckMost - kSpeckLeast + 1);
        std::vector<uint32_t> ink(size_t(across * cell), 0);
        for (int32_t x = 0; x < across; ++x)
            for (int32_t k = 0; k < along; ++k)
                if (rnd.Next() % 100 < percent)
                    for (int32_t d = 0; d < cell; ++d) ink[size_t(x * cell + d)] |= (cell == 2 ? 3u : 1u) << (k * cell);
        Sample j = TightFromInk(std::move(ink), 0, a.dpi, a.bits);
        j.wide = a.wide;
        if (j.found) out.push_back(std::move(j));
    }
    return out;
}

// What wear leaves of a character: its first or its last rows along the
// line, or its top or its base across, the rest of it lost, as a worn
// glyph comes apart into pieces the line search boxes one by one.
// Pieces of 100-dpi samples are whole pairs of rows.
std::vector<Sample> PieceSamples(const std::vector<Sample> &tuning) {
    std::vector<Sample> out;
    Random rnd(0x91ECEu);
    for (size_t i = 0; i < tuning.size(); i += kPieceStride) {
        const Sample &a = tuning[i];
        if (!a.found) continue;
        const std::vector<uint32_t> whole = InkOf(a);
        const int32_t along = std::min(a.box.y1 - a.box.y0, 32), across = int32_t(whole.size());
        const bool alongCut = rnd.Next() % 2 == 0, head = rnd.Next() % 2 == 0;
        const int32_t n = alongCut ? along : across;
        const int32_t lo = n * kPieceLeast / 100, hi = n * kPieceMost / 100;
        if (hi <= lo || lo < 1) continue;
        int32_t cut = lo + int32_t(rnd.Next() % uint64_t(hi - lo + 1));
        if (alongCut && a.Pairs()) cut += cut % 2;
        const uint32_t first = cut >= 32 ? ~0u : (1u << cut) - 1u;
        std::vector<uint32_t> ink(whole.size(), 0);
        for (int32_t x = 0; x < across; ++x)
            if (alongCut)
                ink[size_t(x)] = whole[size_t(x)] & (head ? first : ~first);
            else if (head ? x < cut : x >= cut)
                ink[size_t(x)] = whole[size_t(x)];
        Sample j = TightFromInk(std::move(ink), a.truth, a.dpi, a.bits);
        j.wide = a.wide;
        if (j.found) out.push_back(std::move(j));
    }
    return out;
}

// The tallest box across the line of each character of the font's size
// classes.
std::map<uint8_t, int32_t> TallestBoxes(const dvk::FontRecord &f) {
    std::map<uint8_t, int32_t> out;
    for (const dvk::SizeClass &c : f.sizeClasses)
        for (char ch : c.characters) out[uint8_t(ch)] = std::max(out[uint8_t(ch)], c.maxHeight);
    return out;
}

// `last`: the angles the font keeps, after the refinement.  Every round
// keeps them per resolution too, which the refinement aims at.  A box over
// a character and a sliver of its neighbour read as that character raises
// its angle less at another resolution than at its own, where such boxes
// come; elsewhere the character comes out otherwise and a sure read of it
// alone may fall under the box's angle.  A wrong read raises the angle at
// its own resolution and at those whose reads share a template with it,
// but one of a sample drawn under the wide conditions (or cut from one)
// only at its own: such shapes come at no other resolution, and their
// angles refused sure 100-dpi reads.  A sliver's angle reaches the other
// resolutions that share templates with its own when neither is trained
// wide, and from a narrow one the next resolution up trained wide too: the
// 100-dpi '1' with a sliver of its neighbour, read surely, set the 200-dpi
// '1''s angle (61 degrees), and without it the round end of an OCR-B '0'
// cut off by print touching the line passed for a '1' at 200 dpi once 200
// was trained wide (34).  Reaching 300 dpi as well, it refused sure 1-bit
// '1's there: printed strips tuned 282 exact against 283, and one more
// substituted over the two draws of our own.
void SetConfidence(dvk::FontRecord &f, const FontSpec &spec, const std::vector<Sample> &tuning,
                   const std::vector<Sample> &junk, const std::vector<int32_t> &junkGaps, bool last,
                   const std::vector<Sample> &pieces = {}, const std::vector<Sample> &wide = {}) {
    std::map<uint8_t, int32_t> sliverAt[dvk::kDpiClasses];
    std::map<uint8_t, int32_t> wrongAt[dvk::kDpiClasses];
    const auto shares = [&](int32_t dpi, size_t k) {
        const int32_t other = int32_t(100 * (k + 1));
        return dpi == other || ReadsShareTemplates(spec, dpi, other);
    };
    // The angle a wrong read of `s` asks of `c`.
    const auto raise = [&](const Sample &s, uint8_t c, int32_t angle) {
        for (size_t k = 0; k < dvk::kDpiClasses; ++k)
            if (s.wide ? s.dpi == int32_t(100 * (k + 1)) : shares(s.dpi, k))
                wrongAt[k][c] = std::max(wrongAt[k][c], angle);
    };
    for (const Sample &s : tuning) {
        Verdict v = Judge(f, s);
        if (!s.found || v.c.best == s.truth || !v.sizeFits) continue;
        raise(s, uint8_t(v.c.best), AngleOf(v.c) + kAngleMargin);
    }
    for (const Sample &s : wide) {
        Verdict v = Judge(f, s);
        if (!s.found || v.c.best == s.truth || !v.sizeFits) continue;
        raise(s, uint8_t(v.c.best), AngleOf(v.c) + kAngleMargin);
    }
    for (size_t i = 0; i < junk.size(); ++i) {
        const Sample &s = junk[i];
        Verdict v = Judge(f, s);
        if (!v.sizeFits) continue;
        if (spec.source == Source::CMC7 && v.c.best != s.truth && i < junkGaps.size() && junkGaps[i] < kCmc7PairGap)
            continue;
        if (last && v.c.best == s.truth) {
            int32_t &w = sliverAt[size_t(s.dpi / 100 - 1)][uint8_t(v.c.best)];
            w = std::max(w, AngleOf(v.c) + kSliverMargin);
        } else {
            raise(s, uint8_t(v.c.best), AngleOf(v.c) + kJunkMargin);
        }
    }
    // A piece passes for a mark shorter than its own character (the top of
    // an OCR-B '5' or '2' for a '<'): read as one, it raises the mark's
    // angle as a box over two neighbours does.  Read as a character as tall as its own (a '6' cut
    // short as a '5'), it is the wear of a whole glyph, which the templates
    // and the refinement answer: raising the digits' angles for it refused
    // their seeded reads.
    const std::map<uint8_t, int32_t> tallest = TallestBoxes(f);
    for (const Sample &s : pieces) {
        Verdict v = Judge(f, s);
        if (!v.sizeFits || v.c.best == s.truth) continue;
        const auto read = tallest.find(uint8_t(v.c.best)), own = tallest.find(uint8_t(s.truth));
        if (read == tallest.end() || own == tallest.end() || read->second >= own->second) continue;
        raise(s, uint8_t(v.c.best), std::min(AngleOf(v.c) + kPieceMargin, s.wide ? kWidePieceMostAngle : kPieceMostAngle));
    }
    const int32_t base = spec.source == Source::E13B ? kE13BBaseAngle : kBaseAngle;
    // `at`: a resolution class, or none when the resolution is not known.
    const auto anglesOf = [&](std::optional<size_t> at) {
        std::array<uint8_t, 256> angles{};
        for (const char *p = spec.characters; *p; ++p) {
            const uint8_t c = uint8_t(*p);
            int32_t need = base;
            for (size_t k = 0; k < dvk::kDpiClasses; ++k)
                if ((!at || *at == k) && wrongAt[k].count(c)) need = std::max(need, wrongAt[k][c]);
            for (size_t k = 0; k < dvk::kDpiClasses; ++k)
                if (sliverAt[k].count(c) &&
                    (!at || *at == k ||
                     (!WideAt(spec, int32_t(100 * (k + 1))) && shares(int32_t(100 * (k + 1)), *at) &&
                      (!WideAt(spec, int32_t(100 * (*at + 1))) || *at == k + 1))))
                    need = std::max(need, sliverAt[k][c] + (at && *at != k ? kOtherDpiMargin : 0));
            angles[c] = uint8_t(std::clamp(need, 0, kMaxAngle));
        }
        // More than any angle: the reject class is never a confident read.
        angles[uint8_t(kRejectCode)] = kMaxAngle;
        return angles;
    };
    f.confidence = anglesOf(std::nullopt);
    f.confidenceByDpi.clear();
    for (size_t k = 0; k < dvk::kDpiClasses; ++k) f.confidenceByDpi.push_back(anglesOf(k));
}

// The templates of `classes` trained at `dpi` and the angles of reads at
// `dpi` taken from `from`, a build of the same font whose classes have the
// same templates in the same order there; false when they do not.
bool TakeTemplatesAt(dvk::FontRecord &f, std::vector<dvk::ClassTemplates> &classes, const TemplateCases &cases,
                     const dvk::FontRecord &from, int32_t dpi) {
    const dvk::ClassifierTable &t = from.classifier;
    const size_t size = t.TemplateSize();
    for (dvk::ClassTemplates &c : classes) {
        const auto at = cases.find(c.code);
        if (at == cases.end()) continue;
        const auto block = std::find_if(t.blocks.begin(), t.blocks.end(),
                                        [&](const dvk::ClassifierTable::Block &b) { return b.code == c.code; });
        if (block == t.blocks.end() || size != f.classifier.TemplateSize()) return false;
        for (size_t i = 0; i < c.templates.size() && i < at->second.size(); ++i) {
            if (at->second[i].first != dpi) continue;
            if (int32_t(i) >= block->templateCount) return false;
            const auto first = t.values.begin() + ptrdiff_t(block->first + i * size);
            c.templates[i].assign(first, first + ptrdiff_t(size));
        }
    }
    const size_t k = size_t(dpi / 100 - 1);
    if (from.confidenceByDpi.size() != dvk::kDpiClasses || f.confidenceByDpi.size() != dvk::kDpiClasses) return false;
    f.confidenceByDpi[k] = from.confidenceByDpi[k];
    return dvk::BuildClassifierTable(f.classifier, classes);
}

}  // namespace

const std::vector<FontSpec> &FontSpecs() { return kSpecs; }

const FontSpec *FindSpec(char id) {
    for (const FontSpec &s : kSpecs)
        if (s.id == id) return &s;
    return nullptr;
}

std::string FontFileName(char id) { return std::string("font") + id + ".bin"; }

std::unique_ptr<dvk::FontRecord> BuildFont(const GlyphRenderer &renderer, const FontSpec &spec, BuildReport *report) {
    std::string error;
    if (!renderer.Ready(error)) return nullptr;
    auto f = std::make_unique<dvk::FontRecord>();
    f->year = kBuilderYear;
    f->month = kBuilderMonth;
    f->day = kBuilderDay;
    f->name = spec.name;
    f->id = spec.id;
    f->filterName = spec.filter;
    SetFrameHeader(f->classifier);
    // A font trained wide at some resolution reads 100-dpi windows with the
    // templates and angles the narrow training gives: every sample of
    // another resolution moves them a little, and 100 dpi, whose templates
    // are its own, lost lines and read worn ones as nothing.
    std::unique_ptr<dvk::FontRecord> narrow;
    if (WideAt(spec, 300) && !WideAt(spec, 100)) {
        FontSpec twin = spec;
        twin.narrow = true;
        narrow = BuildFont(renderer, twin);
        if (!narrow) return nullptr;
    }

    const std::vector<Sample> training =
        MakeSamples(renderer, spec, *f, SampleSet::Training, kTrainingPerCase, kTrainingPerThinCase);
    // One template per character, resolution and depth; three where the
    // strokes are thin, two at 300 dpi in 1 bit.
    // Sizes come from the first dozen samples of each case, as at the
    // other resolutions: more samples would only let blots fit.  They are
    // drawn under the narrow conditions: the size classes and the line's
    // parameters serve every resolution, and a resolution trained wide
    // leaves them as they were.
    const std::vector<Sample> narrowTraining =
        WideAt(spec, 300)
            ? MakeSamples(renderer, spec, *f, SampleSet::Training, kTrainingPerCase, kTrainingPerThinCase, true)
            : std::vector<Sample>{};
    std::vector<Sample> dozens;
    std::map<std::tuple<char, int32_t, int32_t>, int32_t> taken;
    for (const Sample &s : narrowTraining.empty() ? training : narrowTraining)
        if (taken[{s.truth, s.dpi, s.bits}]++ < kTrainingPerCase) dozens.push_back(s);
    std::vector<dvk::ClassTemplates> classes;
    TemplateCases templateCases;
    TemplateReads templateReads;
    std::map<char, CharStats> stats;
    for (const char *p = spec.characters; *p; ++p) {
        dvk::ClassTemplates cls;
        cls.code = uint8_t(*p);
        for (int32_t dpi : {100, 200, 300})
            for (int32_t bits : {1, 4}) {
                std::vector<const Sample *> group;
                for (const Sample &s : dozens) {
                    if (!s.found || s.truth != *p || s.dpi != dpi || s.bits != bits) continue;
                    CharStats &st = stats[*p];
                    st.along.Add(s.box.y1 - s.box.y0);
                    st.across.Add(s.box.x1 - s.box.x0);
                    st.innerGap = std::max(st.innerGap, InnerGap(s, true));
                    st.runs.push_back(AlongRuns(s, kRunTolerance));
                }
                for (const Sample &s : training)
                    if (s.found && s.truth == *p && s.dpi == dpi && s.bits == bits) group.push_back(&s);
                // Thin strokes at 300 dpi take one, of all their samples:
                // the recogniser brings the window to 200 dpi, where the
                // thinnest shapes are those the 200-dpi templates hold, and
                // every template costs each read its time.  OCR-A's strokes
                // at 100 dpi in 1 bit fall one or two pixels wide, and a '0'
                // whose top came out one pixel thin sits between three
                // templates and the 'U''s: it takes a fourth.
                const bool oneBitOcrA = spec.source == Source::OcrA && dpi == 100 && bits == 1;
                // OCR-A and OCR-B are printed up to 8 % off their size, and
                // a large '0' is a small 'O' or 'U' to one template: the
                // samples are first split by the size of their box into
                // kSizeTemplates classes, and each class by its ink.
                const bool sized = spec.source == Source::OcrA || spec.source == Source::OcrB;
                const int32_t sizeParts = sized ? kSizeTemplates : 1;
                const int32_t inkParts = spec.ThinStrokes(dpi, bits) && dpi != 300 ? kThinTemplates + (oneBitOcrA ? 1 : 0)
                                         : FontSpec::BlockShapes(dpi, bits)           ? kBlockTemplates
                                                                                      : 1;
                std::stable_sort(group.begin(), group.end(),
                                 [](const Sample *a, const Sample *b) { return BoxArea(*a) < BoxArea(*b); });
                for (int32_t sizePart = 0; sizePart < sizeParts; ++sizePart) {
                    std::vector<const Sample *> size(
                        group.begin() + ptrdiff_t(group.size() * size_t(sizePart) / size_t(sizeParts)),
                        group.begin() + ptrdiff_t(group.size() * size_t(sizePart + 1) / size_t(sizeParts)));
                    std::stable_sort(size.begin(), size.end(),
                                     [](const Sample *a, const Sample *b) { return InkCount(*a) < InkCount(*b); });
                    for (int32_t part = 0; part < inkParts; ++part) {
                        const size_t from = size.size() * size_t(part) / size_t(inkParts);
                        const size_t to = size.size() * size_t(part + 1) / size_t(inkParts);
                        if (to > from) {
                            templateCases[cls.code].push_back({dpi, bits});
                            templateReads[cls.code].push_back(ReadsOfTemplates(spec, dpi));
                            cls.templates.push_back(TemplateFrom(
                                std::vector<const Sample *>(size.begin() + ptrdiff_t(from), size.begin() + ptrdiff_t(to)),
                                f->classifier));
                        }
                    }
                }
            }
        classes.push_back(std::move(cls));
    }
    // A class of boxes cut over two neighbours at 100 dpi, where a piece of
    // one character with a piece of the next looks most like a third: read
    // as itself, such a box stays a '!' and raises no character's angle.
    // Only for the fonts whose pairs raised angles enough to reject good
    // reads; the others keep the higher angles as their guard.  E13B takes
    // it at 200 dpi too: a '1' with the first bar of a dash after it, worn
    // by a higher threshold, is nearest a 100-dpi template of another
    // character whatever the resolution of the window.  A 300-dpi window
    // is read at 200, and another template costs every read its time.
    if (spec.source == Source::OcrA || spec.source == Source::CMC7 || spec.source == Source::E13B) {
        dvk::ClassTemplates reject;
        reject.code = uint8_t(kRejectCode);
        const std::vector<Sample> pairs = JunkSamples(dozens);
        for (int32_t dpi : {100, 200}) {
            if (dpi == 200 && spec.source != Source::E13B) continue;
            for (int32_t bits : {1, 4}) {
                std::vector<const Sample *> group;
                for (const Sample &s : pairs)
                    if (s.dpi == dpi && s.bits == bits) group.push_back(&s);
                if (group.empty()) continue;
                reject.templates.push_back(TemplateFrom(group, f->classifier));
                templateReads[reject.code].push_back(kRejectReads);
            }
        }
        if (!reject.templates.empty()) classes.insert(classes.begin(), std::move(reject));
    }
    if (!dvk::BuildClassifierTable(f->classifier, classes)) return nullptr;
    f->templateReads = StoredReads(classes, templateReads);
    // The least sizes also take the tuning set: a dozen samples per case
    // miss some of the narrower widths a character takes on the pixel grid
    // of 100 dpi.  The greatest stay those of training, so that blots and
    // joined pairs do not fit; no size goes under the least of any
    // character in training (a box narrower than the narrowest character
    // is a piece of a wider one), and marks the size of dirt keep theirs.
    Range trainedAlong, trainedAcross;
    for (const auto &[c, st] : stats) trainedAlong.Add(st.along.lo), trainedAcross.Add(st.across.lo);
    const std::vector<Sample> tuning = MakeSamples(renderer, spec, *f, SampleSet::Tuning, kTuningPerCase);
    std::vector<Sample> wideTuning;
    if (WideAt(spec, 300))
        for (Sample &s : MakeSamples(renderer, spec, *f, SampleSet::WideTuning, kTuningPerCase))
            if (WideAt(spec, s.dpi)) wideTuning.push_back(std::move(s));
    for (const Sample &s : tuning) {
        auto it = stats.find(s.truth);
        if (!s.found || it == stats.end()) continue;
        CharStats &st = it->second;
        if (st.along.hi <= kSpeckSize && st.across.hi <= kSpeckSize) continue;
        st.along.lo = std::min(st.along.lo, std::max(s.box.y1 - s.box.y0, trainedAlong.lo));
        st.across.lo = std::min(st.across.lo, std::max(s.box.x1 - s.box.x0, trainedAcross.lo));
    }
    SetParameters(*f, spec, dozens, stats);
    f->sizeClasses = SizeClasses(spec, stats, f->params.acrossGapTolerance);
    f->params.lineBandBase = LineBandBaseOf(f->sizeClasses);

    // Each character needs more than the best angle at which another
    // character of the tuning set was taken for it.  Training samples read
    // with less than that then move their own templates toward them and
    // the rival's away (a perceptron step on the scores), and the angles
    // are worked out again.  The refinement aims at the full angles; a box
    // over a character and a sliver of its neighbour lowers the kept angle
    // only afterwards, so the templates stay as far apart as before.
    std::vector<int32_t> junkGaps;
    // Boxes over two neighbours and worn pieces come of every stroke weight
    // the font is trained on: the wide samples' raise the angles that keep
    // their slivers and pieces from being read.  Each set is cut on its
    // own, so that the narrow samples' boxes stay those of a font trained
    // narrow.
    const auto bothSets = [&](auto cut) {
        std::vector<Sample> out = cut(tuning);
        const std::vector<Sample> wide = cut(wideTuning);
        out.insert(out.end(), wide.begin(), wide.end());
        return out;
    };
    const std::vector<Sample> junk =
        bothSets([&](const std::vector<Sample> &set) { return JunkSamples(set, &junkGaps); });
    // A sample moves the templates of its own resolution and depth only
    // in OCR-A (a 1-bit 100-dpi 'U' none of its own templates holds was
    // nearest the 200-dpi 'U', and pulled it toward the 200-dpi '0') and at
    // a resolution trained wide, whose samples would otherwise move the
    // templates the other resolutions read with.
    const auto pullOwnCase = [&](const Sample &s) {
        return spec.source == Source::OcrA || WideAt(spec, s.dpi) ? &templateCases : nullptr;
    };
    std::vector<std::vector<uint16_t>> features;
    for (const Sample &s : training) features.push_back(s.found ? Features(s, f->classifier) : std::vector<uint16_t>{});
    for (int32_t round = 0;; ++round) {
        SetConfidence(*f, spec, tuning, junk, junkGaps, false, {}, wideTuning);
        if (round == kRefineRounds) break;
        bool changed = false;
        for (int32_t epoch = 0; epoch < kRefineEpochs; ++epoch)
            for (size_t i = 0; i < training.size(); ++i)
                if (training[i].found)
                    changed |= Refine(classes, features[i], training[i], *f, templateReads, pullOwnCase(training[i]));
        if (!changed) break;
        if (!dvk::BuildClassifierTable(f->classifier, classes)) return nullptr;
    }
    // OCR-A's 100-dpi templates, from samples of every way its strokes
    // fall, read grain as a '-' more surely than a '-' with a sliver of its
    // neighbour, which alone set the '-''s angle.  Grain raises only the
    // kept angles: the refinement cannot move a template away from noise.
    std::vector<Sample> kept = junk;
    if (spec.source == Source::OcrA) {
        const std::vector<Sample> specks = SpeckSamples(tuning);
        kept.insert(kept.end(), specks.begin(), specks.end());
    }
    // The numeric OCR-B fonts' marks are shorter than their digits, and
    // worn digits read as them.  Among letters a piece of one passes for
    // more: OCR-A's '0' is shorter than its 'Q', and the alphanumeric
    // OCR-B's '<' rose over a seeded '<' at 100 dpi, for no fewer
    // substitutions on worn strips.
    const bool numeric = std::none_of(spec.characters, spec.characters + std::strlen(spec.characters),
                                      [](char c) { return c >= 'A' && c <= 'Z'; });
    const std::vector<Sample> pieces =
        spec.source == Source::OcrB && numeric ? bothSets(PieceSamples) : std::vector<Sample>{};
    SetConfidence(*f, spec, tuning, kept, junkGaps, true, pieces, wideTuning);
    if (narrow && !TakeTemplatesAt(*f, classes, templateCases, *narrow, 100)) return nullptr;

    if (std::getenv("QX_FONTBUILDER_VERBOSE")) {
        const dvk::FontParams &fp = f->params;
        std::printf("  params width %d..%d pitch %d gap %d inner %d band %d\n", fp.minCharWidth, fp.maxCharWidth,
                    fp.charPitch, fp.charGap, fp.maxInnerGap, fp.lineBandBase);
        for (const dvk::SizeClass &c : f->sizeClasses)
            std::printf("  class %s along %d..%d across %d..%d\n", c.characters.c_str(), c.minWidth, c.maxWidth,
                        c.minHeight, c.maxHeight);
        for (const char *c = spec.characters; *c; ++c)
            std::printf("  angle %c %d/%d/%d\n", *c, f->AnglesAt(100)[uint8_t(*c)], f->AnglesAt(200)[uint8_t(*c)],
                        f->AnglesAt(300)[uint8_t(*c)]);
    }
    if (report) {
        *report = {};
        for (const Sample &s : training) {
            if (!s.found) continue;
            ++report->trainingSamples;
            Verdict v = Judge(*f, s);
            if (v.c.best != s.truth)
                ++report->trainingWrong;
            else if (!v.Accepted())
                ++report->trainingUnconfident;
            if (std::getenv("QX_FONTBUILDER_VERBOSE") && !(v.c.best == s.truth && v.Accepted()))
                std::printf("  %c -> %c/%c @%d/%d d %d/%d angle %d need %d size %d box %dx%d\n", s.truth, v.c.best,
                            v.c.second, s.dpi, s.bits, v.c.d1, v.c.d2, AngleOf(v.c), f->AnglesAt(s.dpi)[uint8_t(v.c.best)],
                            v.sizeFits, s.box.y1 - s.box.y0, s.box.x1 - s.box.x0);
        }
    }
    return f;
}

int WriteFonts(const std::string &folder, std::string &error, const std::string &only) {
    GlyphRenderer renderer;
    if (!renderer.Ready(error)) return 1;
    mkdir(folder.c_str(), 0755);
    // Owner-writable while we write; nobody else ever.
    chmod(folder.c_str(), 0755);
    for (const FontSpec &spec : kSpecs) {
        if (!only.empty() && only.find(spec.id) == std::string::npos) continue;
        BuildReport report;
        std::unique_ptr<dvk::FontRecord> font = BuildFont(renderer, spec, &report);
        if (!font) {
            error = std::string("font ") + spec.id + " could not be built";
            return 1;
        }
        std::printf("font %c %-18s %d samples, %d taken for another character, %d not accepted\n", spec.id,
                    spec.name, report.trainingSamples, report.trainingWrong, report.trainingUnconfident);
        const std::vector<uint8_t> bytes = dvk::FontFileBytes(*font);
        const std::string path = folder + "/" + FontFileName(spec.id), temp = path + ".new";
        unlink(temp.c_str());
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            return 1;
        }
        bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        ok = close(fd) == 0 && ok;
        if (!ok || fchmodat(AT_FDCWD, temp.c_str(), 0444, 0) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            unlink(temp.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace fontbuilder
