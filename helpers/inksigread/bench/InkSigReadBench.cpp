// Read rate and speed of the MICR decoder on a seeded set of degraded
// signals: speed drift, noise, dropouts, weak and strong ink, characters
// off pitch.  Substitutions must stay below 1 in 10 000 characters.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../tests/InkSigEval.h"
#include "InkSigCore.h"

namespace {

// Measures how well and how fast printed codelines are read back from artificially degraded
// signals. DegradedSet builds the samples for a font once and both benchmarks share them, so their
// figures can be compared. DecodeDegraded calls the signal decoder directly, while DecodeCombined
// goes through the built library and adds a drawn picture of each codeline. Both compare the text
// with what was printed, sum the scores over the set, publish them as counters and report an error
// when too many characters were substituted.
struct Sample {
    qxmicr::MicrFont font;
    std::string printed;
    std::vector<uint8_t> signal;
};

// Returns a reference to a static set, slot 0 for E13B and slot 1 for CMC7, filled on first use
// and then kept for the life of the process.
const std::vector<Sample> &DegradedSet(qxmicr::MicrFont font) {
    static std::vector<Sample> sets[2];
    auto &set = sets[font == qxmicr::MicrFont::CMC7];
    if (set.empty()) {
        // Fixed seeds give the same set on each run. The generator is drawn from in a fixed order,
        // so one more or one fewer draw changes all the samples that follow.
        std::mt19937 rng(font == qxmicr::MicrFont::E13B ? 13 : 7);
        for (int i = 0; i < 1500; ++i) {
            // The length asked for lies between 30 and 59.
            Sample s{font, inksigeval::RandomCodeline(font, rng, 30 + rng() % 30), {}};
            s.signal = qxmicr::SynthesiseSamples(font, s.printed, inksigeval::RandomDegradation(rng));
            set.push_back(std::move(s));
        }
    }
    return set;
}

// The set is fetched before the timed loop, so making the signals is not part of the time.
// Preparing, decoding and comparing are.
void DecodeDegraded(benchmark::State &state, qxmicr::MicrFont font) {
    const auto &set = DegradedSet(font);
    inksigeval::Score total;
    double seconds = 0;
    long codelines = 0;
    for (auto _ : state) {
        // Cleared for each pass, so the counters describe the last pass alone and do not grow with
        // the number of iterations.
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
    state.counters["reject_pct"] = 100.0 * static_cast<double>(total.rejected) / static_cast<double>(total.chars);
    state.counters["subst_per_10k"] = 1e4 * static_cast<double>(total.substituted) / static_cast<double>(total.chars);
    state.counters["ms_per_codeline"] = 1e3 * seconds / static_cast<double>(codelines);
    // Multiplying keeps the test in whole numbers: with 66000 characters, 6 substitutions give
    // 60000 and pass, while 7 give 70000 and fail.
    if (total.substituted * 10000 >= total.chars) state.SkipWithError("substitutions reached 1 in 10000 characters");
}

// The same set read as kinds 4 and 5 do: the signal, with its rejects
// filled from the recogniser's reading of the printed codeline, through
// the built library (the recogniser and its fonts beside it).
using MicrDecodeFn = int32_t (*)(int32_t, int32_t, int32_t, const uint8_t *, const uint8_t *, const void *, char *,
                                 int16_t *);

// The library is opened once and stays open, as the function pointer is used until the end. A
// missing library or symbol gives nullptr, which is remembered too, so later calls do not try
// again.
MicrDecodeFn Library() {
    static MicrDecodeFn fn = [] {
        void *lib = dlopen(INKSIG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<MicrDecodeFn>(dlsym(lib, "MICR_Decode")) : nullptr;
    }();
    return fn;
}

// The codeline printed on the cheque's clear band: a 200-dpi grey DIB of
// the bottom 0.7 inch, with seeded noise.
std::vector<uint8_t> BandImage(const Sample &s, uint32_t seed) {
    constexpr int kDpi = 200;
    // The extra 0.6 inch leaves 0.3 inch on either side of the text, which is why drawing starts
    // at 0.3 * 200 = pixel 60.
    const int width = static_cast<int>(std::lround((qxmicr::CodelineWidthInch(s.printed) + 0.6) * kDpi));
    const int height = static_cast<int>(0.7 * kDpi);
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height, 228);
    // The baseline lies 0.1875 inch above the bottom edge: 37.5 pixels round to 38, and in a band
    // 140 rows high that is row 101.
    const int baseline = height - 1 - static_cast<int>(std::lround(0.1875 * kDpi));
    qxmicr::DrawCodeline(grey.data(), width, height, width, kDpi, static_cast<int>(0.3 * kDpi), baseline, s.printed,
                         s.font, 30);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-10, 10);
    // The sum is made as int and clamped before it is narrowed, so a value outside 0 to 255 cannot
    // wrap round.
    for (uint8_t &g : grey) g = static_cast<uint8_t>(std::clamp(g + noise(rng), 0, 255));
    // DIB rows are padded to 4 bytes: a width of 1501 takes 1504.
    const int row = (width + 3) / 4 * 4;
    // The header has 40 bytes and the 256 palette entries 1024, so pixels start at 1064. Header
    // fields not set below stay 0, which means no compression and a full palette.
    std::vector<uint8_t> dib(40 + 1024 + static_cast<size_t>(row) * height, 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(dib.data() + at, &v, 4); };
    put32(0, 40), put32(4, width), put32(8, height);
    dib[12] = 1, dib[14] = 8;
    // 7874 pixels per metre is 200 dpi, matching kDpi.
    put32(20, row * height), put32(24, 7874), put32(28, 7874);
    // Each palette entry is its own index as a grey, so pixel values can be copied unchanged.
    for (int k = 0; k < 256; ++k) dib[40 + 4 * k] = dib[41 + 4 * k] = dib[42 + 4 * k] = static_cast<uint8_t>(k);
    // The positive height means rows are stored bottom first, so the top row of the drawing goes
    // to the end of the buffer.
    for (int y = 0; y < height; ++y)
        std::memcpy(dib.data() + 1064 + static_cast<size_t>(height - 1 - y) * row, grey.data() + static_cast<size_t>(y) * width,
                    static_cast<size_t>(width));
    return dib;
}

void DecodeCombined(benchmark::State &state, qxmicr::MicrFont font) {
    MicrDecodeFn decode = Library();
    if (decode == nullptr) {
        state.SkipWithError("the decoder library is not built");
        return;
    }
    const auto &set = DegradedSet(font);
    std::vector<std::vector<uint8_t>> images;
    // The pictures are drawn before the timed loop. Each has its own seed, from 1 upwards, so the
    // noise differs between codelines but repeats between runs.
    for (size_t i = 0; i < set.size(); ++i) images.push_back(BandImage(set[i], static_cast<uint32_t>(i) + 1));
    const bool cmc7 = font == qxmicr::MicrFont::CMC7;
    inksigeval::Score total;
    double seconds = 0;
    long codelines = 0;
    for (auto _ : state) {
        total = {};
        codelines = 0;
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < set.size(); ++i) {
            std::vector<uint8_t> signal = set[i].signal;
            // The call takes no length for the signal, so a zero byte is added to a copy to mark
            // the end; the shared set stays as it was.
            signal.push_back(0);
            char text[256] = {};
            // Carries the size of the text buffer, 256, into the call. It is set anew for each
            // codeline because the call gets it by address.
            int16_t length = sizeof text;
            // The font decides both the kind, 4 for E13B and 5 for CMC7, and which of the two
            // signal pointers is filled; the other is null. The result code is not looked at: text
            // starts zeroed, so a call that writes nothing is scored as an empty reading.
            decode(1, 2, cmc7 ? 5 : 4, cmc7 ? nullptr : signal.data(), cmc7 ? signal.data() : nullptr,
                   images[i].data(), text, &length);
            inksigeval::Score sc = inksigeval::Compare(set[i].printed, text);
            // Setting INKSIG_BENCH_SHOW prints each codeline with a substitution beside what was
            // read. The printing falls inside the timed part.
            if (sc.substituted > 0 && std::getenv("INKSIG_BENCH_SHOW"))
                std::fprintf(stderr, "printed %s\nread    %s\n", set[i].printed.c_str(), text);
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
    state.counters["reject_pct"] = 100.0 * static_cast<double>(total.rejected) / static_cast<double>(total.chars);
    state.counters["ms_per_codeline"] = 1e3 * seconds / static_cast<double>(codelines);
    // Printed whatever the outcome: an error hides the counters.
    std::fprintf(stderr, "combined %s: %ld chars, %ld rejected (%.2f%%), %ld substituted, %.2f ms per codeline\n",
                 cmc7 ? "CMC7" : "E13B", total.chars, total.rejected,
                 100.0 * static_cast<double>(total.rejected) / static_cast<double>(total.chars), total.substituted,
                 1e3 * seconds / static_cast<double>(codelines));
    // Stricter than DecodeDegraded: a single substituted character is an error here, whatever the
    // size of the set.
    if (total.substituted > 0) state.SkipWithError("the combined reading substituted characters");
}

}  // namespace

// One iteration is one pass over all 1500 codelines. The set is the same on each pass, so
// repeating would refine the time but not the read rates.
BENCHMARK_CAPTURE(DecodeCombined, E13B, qxmicr::MicrFont::E13B)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeCombined, CMC7, qxmicr::MicrFont::CMC7)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeDegraded, E13B, qxmicr::MicrFont::E13B)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeDegraded, CMC7, qxmicr::MicrFont::CMC7)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
