// The magnetic signal of a printed codeline.  A read head answers to the
// change of magnetised ink under its gap, so each ink edge across a column
// gives one pulse, positive where ink starts and negative where it ends,
// as wide as the head's gap.
#include "MicrSignal.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace qxmicr {

namespace detail {

double HeadSigmaInch(MicrFont head) { return head == MicrFont::E13B ? 0.0030 : 0.0015; }

std::vector<InkEdge> CodelineEdges(MicrFont font, std::string_view text, const std::vector<double> &cellOffset,
                                   const std::vector<double> &inkFactor) {
    std::vector<InkEdge> edges;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == ' ') continue;
        double cell = static_cast<double>(k) * kCharPitchInch + (k < cellOffset.size() ? cellOffset[k] : 0.0);
        double ink = k < inkFactor.size() ? inkFactor[k] : 1.0;
        for (const InkColumn &col : GlyphColumns(font, text[k])) {
            double amount = ink * col.rows / static_cast<double>(kE13BRows);
            if (amount == 0.0) continue;
            edges.push_back({cell + col.x0, amount});
            edges.push_back({cell + col.x1, -amount});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const InkEdge &a, const InkEdge &b) { return a.x < b.x; });
    // Coinciding edges of neighbouring columns are one edge to the head.
    std::vector<InkEdge> merged;
    for (const InkEdge &e : edges) {
        if (!merged.empty() && std::fabs(merged.back().x - e.x) < 1e-9)
            merged.back().delta += e.delta;
        else
            merged.push_back(e);
    }
    merged.erase(std::remove_if(merged.begin(), merged.end(), [](const InkEdge &e) { return std::fabs(e.delta) < 1e-9; }),
                 merged.end());
    return merged;
}

void HeadResponse(const std::vector<InkEdge> &edges, double sigma, const double *x, size_t count, double *out) {
    const double reach = 5.0 * sigma;
    const double k = -1.0 / (2.0 * sigma * sigma);
    size_t first = 0;
    for (size_t n = 0; n < count; ++n) {
        double v = 0.0;
        // Sample positions may go back and forth a little; restart the
        // window when they do.
        if (first > 0 && edges[first - 1].x > x[n] - reach) first = 0;
        while (first < edges.size() && edges[first].x < x[n] - reach) ++first;
        for (size_t e = first; e < edges.size() && edges[e].x <= x[n] + reach; ++e) {
            double u = x[n] - edges[e].x;
            v += edges[e].delta * std::exp(k * u * u);
        }
        out[n] = v;
    }
}

}  // namespace detail

namespace {

using detail::InkEdge;

constexpr double kQuietInch = 0.25;

// Everything that the seed decides about one codeline.
struct Degradation {
    std::vector<double> cellOffset;
    std::vector<double> inkFactor;
    std::vector<std::pair<double, double>> dropouts;  // [from, to) in codeline inches
    double driftPhase = 0.0;
    double driftTilt = 0.0;
};

Degradation Roll(std::string_view text, const SignalOptions &o, std::mt19937 &rng) {
    Degradation d;
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    d.driftPhase = uni(rng) * 6.283185307179586;
    d.driftTilt = uni(rng) * 2.0 - 1.0;
    for (size_t k = 0; k < text.size(); ++k) {
        double shift = o.pitchJitter > 0 ? (uni(rng) * 2.0 - 1.0) * o.pitchJitter * kCharPitchInch : 0.0;
        d.cellOffset.push_back(shift);
        // Real print varies a little from character to character.
        double ink = o.inkStrength * (o.noise > 0 ? 1.0 + 0.15 * (uni(rng) * 2.0 - 1.0) : 1.0);
        d.inkFactor.push_back(ink);
        if (o.dropout > 0 && text[k] != ' ' && uni(rng) < o.dropout) {
            double from = static_cast<double>(k) * kCharPitchInch + uni(rng) * 0.08;
            double len = 0.015 + uni(rng) * 0.04;
            d.dropouts.emplace_back(from, from + len);
        }
    }
    return d;
}

// Speed relative to nominal at a codeline position: a slow swing plus a
// tilt from one end to the other, together within +-speedDrift.
double Speed(const SignalOptions &o, const Degradation &d, double x, double width) {
    if (o.speedDrift <= 0) return 1.0;
    double swing = std::sin(6.283185307179586 * x / 2.7 + d.driftPhase);
    double tilt = width > 0 ? (2.0 * x / width - 1.0) * d.driftTilt : 0.0;
    return 1.0 + o.speedDrift * (0.6 * swing + 0.4 * tilt);
}

// Positions (codeline inches) of successive head samples from `from` to `to`.
std::vector<double> SamplePositions(const SignalOptions &o, const Degradation &d, double from, double to, double width) {
    std::vector<double> xs;
    for (double x = from; x < to; x += Speed(o, d, x, width) / kSamplesPerInch) xs.push_back(x);
    return xs;
}

uint8_t ToSample(double v) {
    long s = std::lround(kQuietLevel + v);
    return static_cast<uint8_t>(std::clamp(s, 1L, 255L));
}

// Head output at the given positions, degraded.
std::vector<uint8_t> Render(MicrFont printed, MicrFont head, std::string_view text, const SignalOptions &o,
                            const Degradation &d, std::mt19937 &rng, const std::vector<double> &xs) {
    std::vector<InkEdge> edges = detail::CodelineEdges(printed, text, d.cellOffset, d.inkFactor);
    std::vector<double> v(xs.size());
    detail::HeadResponse(edges, detail::HeadSigmaInch(head), xs.data(), xs.size(), v.data());
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<uint8_t> out(xs.size());
    for (size_t n = 0; n < xs.size(); ++n) {
        double a = kEdgeCounts * v[n];
        for (const auto &drop : d.dropouts)
            if (xs[n] >= drop.first && xs[n] < drop.second) a *= 0.25;
        if (o.noise > 0) a += gauss(rng) * o.noise * kEdgeCounts;
        out[n] = ToSample(a);
    }
    return out;
}

}  // namespace

std::vector<double> GlyphWaveform(MicrFont printed, MicrFont head, char c, double samplesPerInch, double startInch,
                                  size_t count) {
    std::vector<double> out(count, 0.0);
    if (samplesPerInch <= 0 || c == ' ' || !IsValidCodeline(printed, std::string_view(&c, 1))) return out;
    std::vector<InkEdge> edges = detail::CodelineEdges(printed, std::string_view(&c, 1), {}, {});
    std::vector<double> xs(count);
    for (size_t n = 0; n < count; ++n) xs[n] = startInch + static_cast<double>(n) / samplesPerInch;
    detail::HeadResponse(edges, detail::HeadSigmaInch(head), xs.data(), count, out.data());
    return out;
}

std::vector<uint8_t> SynthesiseSamples(MicrFont printed, std::string_view text, const SignalOptions &options,
                                       MicrFont head) {
    if (!IsValidCodeline(printed, text)) return {};
    std::mt19937 rng(options.seed);
    Degradation d = Roll(text, options, rng);
    double width = CodelineWidthInch(text);
    std::vector<double> xs = SamplePositions(options, d, -kQuietInch, width + kQuietInch, width);
    return Render(printed, head, text, options, d, rng, xs);
}

StreamSignals SynthesiseStreamSignals(MicrFont printed, std::string_view text, const StreamPlacement &placement,
                                      const SignalOptions &options) {
    StreamSignals out;
    if (!IsValidCodeline(printed, text) || placement.blocksPerInch <= 0) return out;
    out.e13bWords.assign(placement.blockCount, 0);
    out.cmc7Words.assign(placement.blockCount, 0);
    const double slotsPerSample = 2.0 * placement.blocksPerInch / kSamplesPerInch;
    if (slotsPerSample <= 1.0) return out;  // the head cannot be sampled slower than the blocks come

    std::mt19937 rng(options.seed);
    Degradation d = Roll(text, options, rng);
    double width = CodelineWidthInch(text);
    // Travel positions of the samples over the whole stream, then turned
    // into codeline positions.
    double travelEnd = placement.blockCount / placement.blocksPerInch;
    double origin = placement.codelineStartInch;
    std::vector<double> travel;
    for (double t = 0; t < travelEnd;) {
        travel.push_back(t);
        t += Speed(options, d, t - origin, width) / kSamplesPerInch;
    }
    std::vector<double> xs(travel.size());
    for (size_t n = 0; n < travel.size(); ++n) xs[n] = travel[n] - origin;

    std::mt19937 rngC(options.seed ^ 0x9E3779B9u);
    std::vector<uint8_t> e13b = Render(printed, MicrFont::E13B, text, options, d, rng, xs);
    std::vector<uint8_t> cmc7 = Render(printed, MicrFont::CMC7, text, options, d, rngC, xs);
    // Sample n falls due in slot n * slotsPerSample; two slots per block.
    for (size_t n = 0; n < xs.size(); ++n) {
        size_t slot = static_cast<size_t>(static_cast<double>(n) * slotsPerSample);
        size_t block = slot / 2;
        if (block >= placement.blockCount) break;
        unsigned shift = (slot % 2) ? 8u : 0u;
        out.e13bWords[block] = static_cast<uint16_t>(out.e13bWords[block] | (e13b[n] << shift));
        out.cmc7Words[block] = static_cast<uint16_t>(out.cmc7Words[block] | (cmc7[n] << shift));
    }
    return out;
}

}  // namespace qxmicr
