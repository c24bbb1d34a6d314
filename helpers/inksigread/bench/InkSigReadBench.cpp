// Read rate and speed of the MICR decoder on a seeded set of degraded
// signals: speed drift, noise, dropouts, weak and strong ink, characters
// off pitch.  Substitutions must stay below 1 in 10 000 characters.
#include <benchmark/benchmark.h>

#include <chrono>

#include "../tests/InkSigEval.h"
#include "InkSigCore.h"

namespace {

struct Sample {
    qxmicr::MicrFont font;
    std::string printed;
    std::vector<uint8_t> signal;
};

const std::vector<Sample> &DegradedSet(qxmicr::MicrFont font) {
    static std::vector<Sample> sets[2];
    auto &set = sets[font == qxmicr::MicrFont::CMC7];
    if (set.empty()) {
        std::mt19937 rng(font == qxmicr::MicrFont::E13B ? 13 : 7);
        for (int i = 0; i < 1500; ++i) {
            Sample s{font, inksigeval::RandomCodeline(font, rng, 30 + rng() % 30), {}};
            s.signal = qxmicr::SynthesiseSamples(font, s.printed, inksigeval::RandomDegradation(rng));
            set.push_back(std::move(s));
        }
    }
    return set;
}

void DecodeDegraded(benchmark::State &state, qxmicr::MicrFont font) {
    const auto &set = DegradedSet(font);
    inksigeval::Score total;
    double seconds = 0;
    long codelines = 0;
    for (auto _ : state) {
        total = {};
        codelines = 0;
        auto start = std::chrono::steady_clock::now();
        for (const Sample &s : set) {
            inksig::Signal sig = inksig::Prepare(s.signal.data(), s.signal.size());
            inksig::Reading r = font == qxmicr::MicrFont::E13B ? inksig::DecodeE13B(sig) : inksig::DecodeCmc7(sig);
            inksigeval::Score sc = inksigeval::Compare(s.printed, r.Text(inksig::Blanks::All));
            total.chars += sc.chars, total.read += sc.read, total.rejected += sc.rejected;
            total.substituted += sc.substituted, total.misplaced += sc.misplaced;
            ++codelines;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["codelines"] = static_cast<double>(codelines);
    state.counters["chars"] = static_cast<double>(total.chars);
    state.counters["read"] = static_cast<double>(total.read);
    state.counters["rejected"] = static_cast<double>(total.rejected);
    state.counters["substituted"] = static_cast<double>(total.substituted);
    state.counters["misplaced"] = static_cast<double>(total.misplaced);
    state.counters["subst_per_10k"] = 1e4 * static_cast<double>(total.substituted) / static_cast<double>(total.chars);
    state.counters["ms_per_codeline"] = 1e3 * seconds / static_cast<double>(codelines);
    if (total.substituted * 10000 >= total.chars) state.SkipWithError("substitutions reached 1 in 10000 characters");
}

}  // namespace

BENCHMARK_CAPTURE(DecodeDegraded, E13B, qxmicr::MicrFont::E13B)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeDegraded, CMC7, qxmicr::MicrFont::CMC7)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
