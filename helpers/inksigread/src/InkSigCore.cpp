// Signal preparation and the reading record shared by both fonts.
#include <algorithm>
#include <array>
#include <cmath>

#include "InkSigCore.h"

namespace inksig {
namespace {

// Value below which `fraction` of a histogram's weight lies.
int Percentile(const std::array<size_t, 256> &hist, size_t total, double fraction) {
    size_t want = static_cast<size_t>(fraction * static_cast<double>(total));
    size_t acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += hist[static_cast<size_t>(v)];
        if (acc > want) return v;
    }
    return 255;
}

}  // namespace

std::string Reading::Text(Blanks blanks) const {
    std::string text;
    for (const Cell &cell : cells) {
        if (!text.empty() && cell.blanksBefore > 0) {
            if (blanks == Blanks::One) text += ' ';
            if (blanks == Blanks::All) text.append(static_cast<size_t>(cell.blanksBefore), ' ');
        }
        text += cell.c;
    }
    return text;
}

bool Reading::BetterThan(const Reading &other) const {
    if (read != other.read) return read > other.read;
    return rejects < other.rejects;
}

Signal Prepare(const uint8_t *samples, size_t count) {
    Signal s;
    if (!samples || count == 0) return s;
    // The head is quiet most of the time, so the median is the quiet level
    // and the spread around it is the noise.
    std::array<size_t, 256> hist{};
    for (size_t i = 0; i < count; ++i) ++hist[samples[i]];
    int quiet = Percentile(hist, count, 0.5);
    s.x.resize(count);
    for (size_t i = 0; i < count; ++i) s.x[i] = static_cast<float>(samples[i] - quiet);
    // Noise from the quietest stretches: a dense codeline leaves few quiet
    // samples, but the paper before and between its characters is quiet.
    constexpr size_t kBlock = 24;
    std::vector<float> rms;
    for (size_t b = 0; b + kBlock <= count; b += kBlock) {
        double e = 0;
        for (size_t i = b; i < b + kBlock; ++i) e += static_cast<double>(s.x[i]) * s.x[i];
        rms.push_back(static_cast<float>(std::sqrt(e / kBlock)));
    }
    if (!rms.empty()) {
        size_t q = rms.size() / 10;
        std::nth_element(rms.begin(), rms.begin() + static_cast<ptrdiff_t>(q), rms.end());
        s.sigma = rms[q];
    }
    s.sigma = std::max(0.5f, s.sigma);
    // Typical pulse height: the upper quartile of the clear local peaks.
    std::vector<float> peaks;
    float floor = std::max(6.0f * s.sigma, 8.0f);
    for (size_t i = 1; i + 1 < count; ++i) {
        float a = std::fabs(s.x[i]);
        if (a >= floor && a >= std::fabs(s.x[i - 1]) && a > std::fabs(s.x[i + 1])) peaks.push_back(a);
    }
    if (!peaks.empty()) {
        size_t q = peaks.size() * 3 / 4;
        std::nth_element(peaks.begin(), peaks.begin() + static_cast<ptrdiff_t>(q), peaks.end());
        s.peak = peaks[q];
    }
    return s;
}

}  // namespace inksig
