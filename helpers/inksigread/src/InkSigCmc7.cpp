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
    const std::vector<float> &x = s.x;
    const long size = static_cast<long>(x.size());
    const float level = std::max(4.0f * s.sigma, 0.22f * s.peak);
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
char Classify(const std::vector<Stroke> &st, size_t first) {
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
    if (ratio < nominal * 0.8 || ratio > nominal * 1.25) return 0;
    // Every narrow gap well below every wide one, each kind consistent.
    if (wideLo < narrowHi * 1.3) return 0;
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
    std::vector<double> d;
    for (size_t i = 1; i < st.size(); ++i) d.push_back(st[i].axis - st[i - 1].axis);
    double narrow = qxmicr::kCmc7NarrowInch * qxmicr::kSamplesPerInch;
    if (!d.empty()) {
        std::vector<double> sorted = d;
        size_t q = sorted.size() / 3;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(q), sorted.end());
        narrow = sorted[q];
    }
    const double split = narrow * 2.35;
    // Groups of strokes, each a character or a reject.
    std::vector<std::pair<size_t, size_t>> groups;  // [first, last]
    size_t start = 0;
    for (size_t i = 1; i <= st.size(); ++i) {
        if (i == st.size() || st[i].axis - st[i - 1].axis > split) {
            groups.emplace_back(start, i - 1);
            start = i;
        }
    }
    const double spanInch = 4 * qxmicr::kCmc7NarrowInch + 2 * qxmicr::kCmc7WideInch;
    double pitch = narrow / qxmicr::kCmc7NarrowInch * qxmicr::kCharPitchInch;  // samples per pitch
    double prevAxis = 0;
    long prevIndex = -1;
    for (const auto &[first, last] : groups) {
        size_t count = last - first + 1;
        char c = count == 7 ? Classify(st, first) : 0;
        if (c) pitch = (st[last].axis - st[first].axis) / spanInch * qxmicr::kCharPitchInch;
        // A stray stroke far from any character is noise, not a reject.
        if (count == 1) {
            bool alone = true;
            if (first > 0 && st[first].axis - st[first - 1].axis < pitch) alone = false;
            if (last + 1 < st.size() && st[last + 1].axis - st[last].axis < pitch) alone = false;
            if (alone) continue;
        }
        long step = prevIndex < 0 ? 0 : std::lround((st[first].axis - prevAxis) / pitch);
        if (!c && prevIndex >= 0 && step == 0 && !out.cells.empty() && out.cells.back().c == '!')
            continue;  // another piece of a broken character already rejected
        long index = prevIndex < 0 ? 0 : prevIndex + std::max(1L, step);
        Cell cell;
        cell.blanksBefore = prevIndex < 0 ? 0 : static_cast<int>(index - prevIndex - 1);
        cell.c = c ? c : '!';
        // A group much longer than a character holds several.
        if (!c && count > 7) {
            long extra = std::lround((st[last].axis - st[first].axis) / pitch);
            for (long e = 0; e < extra; ++e) {
                out.cells.push_back(cell);
                ++out.rejects;
                cell.blanksBefore = 0;
            }
            index += extra;
        }
        out.cells.push_back(cell);
        c ? ++out.read : ++out.rejects;
        prevAxis = st[first].axis;
        prevIndex = index;
    }
    return out;
}

}  // namespace inksig
