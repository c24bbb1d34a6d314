/*
 * Turns a 16-level image into one ink threshold per row. A single pass fills a histogram for each
 * row and one for the whole image; the whole-image one gives the global threshold T, and each
 * later row moves T halfway toward a level taken from the mean and spread of its neighbourhood.
 * Row 0 keeps T unchanged.
 */
#include "DvkThresholds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace dvk {
namespace {

using Histogram = std::array<uint32_t, 16>;

// Otsu over the bins from the lowest non-empty one to the one below the
// highest, in single precision; the first maximum wins.
int32_t OtsuThreshold(const Histogram &h) {
    int32_t lo = -1, hi = -1;
    uint64_t total = 0;
    for (int32_t b = 0; b < 16; ++b) {
        if (!h[size_t(b)]) continue;
        if (lo < 0) lo = b;
        hi = b;
        total += h[size_t(b)];
    }
    if (lo < 0) return 0;
    float mean = 0;
    for (int32_t b = 0; b < 16; ++b) mean += float(b) * (float(h[size_t(b)]) / float(total));
    // With a single occupied bin the loop below scores nothing, so that bin itself is returned.
    int32_t best = lo;
    float bestScore = -1.0f;
    float w = 0, m = 0;
    for (int32_t t = 0; t < hi; ++t) {
        const float share = float(h[size_t(t)]) / float(total);
        w += share;
        m += float(t) * share;
        if (t < lo) continue;
        const float denom = w * (1.0f - w);
        // Rounding can bring w to 1 before the last occupied bin, which would divide by zero.
        if (denom <= 0.0f) continue;
        const float num = mean * w - m;
        const float score = num * num / denom;
        if (score > bestScore) {
            bestScore = score;
            best = t;
        }
    }
    return best;
}

}  // namespace

std::vector<uint8_t> RowThresholds(const WorkImage &image, int32_t levels) {
    std::vector<uint8_t> out;
    try {
        out.assign(size_t(image.rowCount), 0);
        if (levels != 16 || image.rowCount <= 0) return out;
        std::vector<Histogram> rows(size_t(image.rowCount), Histogram{});
        Histogram all{};
        for (int32_t r = 0; r < image.rowCount; ++r)
            for (int32_t p = 0; p < image.rowLength; ++p) {
                // Values above 15 count as 15, which keeps the index inside the histogram.
                const uint8_t v = std::min<uint8_t>(image.At(r, p), 15);
                ++rows[size_t(r)][v];
                ++all[v];
            }
        // The floor of 2 keeps levels 0 to 2 from being ink, even on a blank image where Otsu
        // gives 0.
        const int32_t T = std::max(OtsuThreshold(all), 2);
        out[0] = uint8_t(T);
        for (int32_t i = 1; i < image.rowCount; ++i) {
            Histogram h{};
            // The window is this row and up to three after it, shorter at the bottom edge.
            for (int32_t k = i; k < std::min(i + 4, image.rowCount); ++k)
                for (size_t b = 0; b < 16; ++b) h[b] += rows[size_t(k)][b];
            uint64_t n = 0;
            float sum = 0;
            for (size_t b = 0; b < 16; ++b) {
                n += h[b];
                sum += float(b) * float(h[b]);
            }
            float m = n ? sum / float(n) : 0.0f, var = 0;
            for (size_t b = 0; b < 16; ++b) var += (float(b) - m) * (float(b) - m) * float(h[b]);
            const float s = n ? std::sqrt(var / float(n)) : 0.0f;
            const float local = std::clamp(m + 0.2f * s, 2.0f, 15.0f);
            // The cast truncates toward zero, so the shift favours T: T = 8 and local = 5 give
            // -1.5, cut to -1, hence 7.
            const int32_t t = T + int32_t(0.5f * (local - float(T)));
            out[size_t(i)] = uint8_t(std::clamp(t, 2, 15));
        }
        return out;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

}  // namespace dvk
