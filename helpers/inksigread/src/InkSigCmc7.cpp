// CMC7: each stroke gives a rising and a falling pulse; the distances
// between the strokes' axes make the code.  Seven strokes with two wide
// and four narrow gaps are one character; anything else is a reject.
// Only ratios inside a character are used, so the document speed cancels.
#include <algorithm>
#include <cmath>

#include "InkSigCore.h"
#include "MicrSynth.h"

namespace inksig {
namespace {

struct Stroke {
    double axis;  // sample position of the stroke's axis
    float height;
};

// A rising pulse followed, within a stroke's width, by a falling one.
std::vector<Stroke> FindStrokes(const Signal &s) {
    std::vector<Stroke> strokes;
    // A [1 2 1] smoothing keeps 85 % of a stroke's pulse and 61 % of the
    // noise.
    const long size = static_cast<long>(s.x.size());
    std::vector<float> x(s.x.size());
    for (long i = 0; i < size; ++i) {
        float a = s.x[static_cast<size_t>(std::max(0L, i - 1))], c = s.x[static_cast<size_t>(std::min(size - 1, i + 1))];
        x[static_cast<size_t>(i)] = (a + 2 * s.x[static_cast<size_t>(i)] + c) / 4;
    }
    const float level = std::max(4.0f * 0.61f * s.sigma, 0.22f * 0.85f * s.peak);
    const long reach = std::lround(2.2 * qxmicr::kCmc7StrokeInch * qxmicr::kSamplesPerInch);
    for (long i = 1; i + 1 < size; ++i) {
        float v = x[static_cast<size_t>(i)];
        if (v < level || v < x[static_cast<size_t>(i - 1)] || v <= x[static_cast<size_t>(i + 1)]) continue;
        long low = -1;
        float lowValue = 0;
        for (long k = i + 1; k < std::min(size, i + reach); ++k) {
            if (x[static_cast<size_t>(k)] < lowValue) lowValue = x[static_cast<size_t>(k)], low = k;
            // A second rising pulse before the fall belongs to the next stroke.
            if (x[static_cast<size_t>(k)] > v) break;
        }
        if (low < 0 || -lowValue < level) continue;
        // Peaks refined to a fraction of a sample by a parabola.
        auto refine = [&](long k) {
            float a = x[static_cast<size_t>(k - 1)], b = x[static_cast<size_t>(k)], c = x[static_cast<size_t>(std::min(size - 1, k + 1))];
            float den = a - 2 * b + c;
            return static_cast<double>(k) + (den != 0 ? 0.5 * (a - c) / den : 0.0);
        };
        strokes.push_back({(refine(i) + refine(low)) / 2, (v - lowValue) / 2});
        i = low;
    }
    return strokes;
}

// The character of seven strokes, 0 when their gaps are not two clearly
// wide ones among four narrow ones.
char Classify(const std::vector<Stroke> &st, size_t first, double narrow) {
    double gap[6];
    for (size_t g = 0; g < 6; ++g) gap[g] = st[first + g + 1].axis - st[first + g].axis;
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::sort(order, order + 6, [&](int a, int b) { return gap[a] > gap[b]; });
    double wideLo = gap[order[1]], wideHi = gap[order[0]];
    double narrowHi = gap[order[2]], narrowLo = gap[order[5]];
    if (narrowLo <= 0) return 0;
    const double nominal = qxmicr::kCmc7WideInch / qxmicr::kCmc7NarrowInch;  // 1.67
    double narrowMean = (gap[order[2]] + gap[order[3]] + gap[order[4]] + gap[order[5]]) / 4;
    double wideMean = (wideLo + wideHi) / 2;
    double ratio = wideMean / narrowMean;
    if (ratio < nominal * 0.85 || ratio > nominal * 1.2) return 0;
    // The narrow gaps as wide as the codeline's (the speed changes but
    // slowly): stray strokes seldom fall that regularly.
    if (narrowMean < narrow * 0.8 || narrowMean > narrow * 1.25) return 0;
    // Every narrow gap well below every wide one, each kind consistent.
    if (wideLo < narrowHi * 1.35) return 0;
    if (narrowHi > narrowLo * 1.3 || wideHi > wideLo * 1.3) return 0;
    return qxmicr::Cmc7CharOf(order[0], order[1]);
}

}  // namespace

Reading DecodeCmc7(const Signal &s) {
    Reading out;
    if (s.peak <= 0 || s.x.empty()) return out;
    std::vector<Stroke> st = FindStrokes(s);
    if (st.empty()) return out;
    // The narrow gap is the commonest distance between strokes; a distance
    // well above a wide gap ends a character.
    double narrow = qxmicr::kCmc7NarrowInch * qxmicr::kSamplesPerInch;
    if (st.size() > 1) {
        std::vector<double> d;
        for (size_t i = 1; i < st.size(); ++i) d.push_back(st[i].axis - st[i - 1].axis);
        size_t q = d.size() / 3;
        std::nth_element(d.begin(), d.begin() + static_cast<ptrdiff_t>(q), d.end());
        narrow = d[q];
    }
    const double split = narrow * 2.35;
    std::vector<float> heights;
    for (const Stroke &k : st) heights.push_back(k.height);
    std::nth_element(heights.begin(), heights.begin() + static_cast<ptrdiff_t>(heights.size() / 2), heights.end());
    const float typical = heights[heights.size() / 2];

    // Characters and rejects along the signal, each at its first stroke.
    struct Item {
        double axis;  // first stroke
        double last;  // last stroke
        char c;       // 0: reject
    };
    std::vector<Item> items;
    size_t start = 0;
    for (size_t end = 1; end <= st.size(); ++end) {
        if (end < st.size() && st[end].axis - st[end - 1].axis <= split) continue;
        // Strokes [start, end): characters that stand close (a character
        // printed off pitch) are taken seven strokes at a time.
        size_t i = start;
        while (i < end) {
            size_t left = end - i;
            if (left >= 7) {
                char c = Classify(st, i, narrow);
                // Set apart from its neighbours by more than its own widest
                // gap, or a stroke of a neighbour may have stood in for one.
                double widest = 0;
                for (size_t g = i; g + 1 < i + 7; ++g) widest = std::max(widest, st[g + 1].axis - st[g].axis);
                if (c && i > 0 && st[i].axis - st[i - 1].axis < 1.25 * widest) c = 0;
                if (c && i + 7 < st.size() && st[i + 7].axis - st[i + 6].axis < 1.25 * widest) c = 0;
                if (c) {
                    items.push_back({st[i].axis, st[i + 6].axis, c});
                    i += 7;
                    continue;
                }
                // A faint stray stroke ahead of a good character.
                if (left >= 8 && st[i].height < 0.5f * typical && Classify(st, i + 1, narrow)) {
                    ++i;
                    continue;
                }
            }
            // A broken character; a lone faint stroke far from any
            // character is noise.
            bool lone = left == 1 && start + 1 == end && st[i].height < 0.5f * typical;
            if (!lone) items.push_back({st[i].axis, st[i + std::min<size_t>(left, 7) - 1].axis, 0});
            i += std::min<size_t>(left, 7);
        }
        start = end;
    }

    const double spanInch = 4 * qxmicr::kCmc7NarrowInch + 2 * qxmicr::kCmc7WideInch;
    double pitch = narrow / qxmicr::kCmc7NarrowInch * qxmicr::kCharPitchInch;  // samples per pitch
    double prevAxis = 0;
    long prevIndex = -1;
    for (size_t n = 0; n < items.size(); ++n) {
        const Item &it = items[n];
        long step = prevIndex < 0 ? 0 : std::lround((it.axis - prevAxis) / pitch);
        // Pieces of one broken character make one reject.
        if (!it.c && prevIndex >= 0 && out.cells.back().c == '!' &&
            (step == 0 || it.last - prevAxis < pitch * (spanInch + 0.01) / qxmicr::kCharPitchInch))
            continue;
        if (it.c) pitch = (it.last - it.axis) / spanInch * qxmicr::kCharPitchInch;
        long index = prevIndex < 0 ? 0 : prevIndex + std::max(1L, step);
        Cell cell;
        cell.blanksBefore = prevIndex < 0 ? 0 : static_cast<int>(index - prevIndex - 1);
        cell.c = it.c ? it.c : '!';
        it.c ? ++out.read : ++out.rejects;
        out.cells.push_back(cell);
        prevAxis = it.axis;
        prevIndex = index;
    }
    // Where most of a codeline cannot be read, the few patterns that pass
    // are as likely stray strokes that fell into place: reject them too.
    if (out.rejects > out.read) {
        for (Cell &cell : out.cells) cell.c = '!';
        out.rejects += out.read;
        out.read = 0;
    }
    return out;
}

}  // namespace inksig
