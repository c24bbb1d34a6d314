// Recognition benchmark: per font, seeded degraded cheques at 200 dpi in
// 8 bits read by the recogniser; characters read, rejected and
// substituted, codelines read exactly, time per codeline; and, when built
// with Tesseract, the same codeline windows read by it in single-line mode
// with the font's characters as its whitelist.
//
//   RecognitionBench [DOCS_PER_FONT [FONTS]]   (default 300, every font)
//   RecognitionBench hostile [LARGEST_WIDTH]     (default 60000)
// Each read's work is counted against the recogniser's bound (visits and
// boxes per pixel, ReadWorkBound); the codelines' largest share of it is
// printed.  The hostile windows (all ink, random grey, random specks, at
// sizes up to 60000 x 600) show where reads no printer makes end.
// QX_BENCH_VERBOSE=1 lists the codelines with a substitution;
// QX_BENCH_ONLY=SEED reads that one document alone; QX_BENCH_ALONE=1
// leaves Tesseract out (its reads take most of the run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DvkRead.h"
#include "FontBuilder.h"

#ifdef QX_WITH_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Score {
    long chars = 0, read = 0, rejected = 0, substituted = 0;
    long codelines = 0, exact = 0;
    double seconds = 0;
    // The largest share of the bound a codeline took.
    double visitShare = 0, boxShare = 0;
    void Add(const dvk::ReadWork &w) {
        visitShare = std::max(visitShare, double(w.visits) / double(w.visitLimit));
        boxShare = std::max(boxShare, double(w.boxes) / double(w.boxLimit));
    }
};

// Characters right, and characters read as another one (an alignment in
// which a truth character may be missing and '!' is never a substitution).
void Count(const std::string &truth, const std::string &got, Score &s) {
    const size_t n = truth.size(), m = got.size();
    // cost: substitutions x 1000 - characters right
    std::vector<std::vector<long>> d(n + 1, std::vector<long>(m + 1, 1L << 40));
    std::vector<std::vector<std::pair<long, long>>> c(n + 1, std::vector<std::pair<long, long>>(m + 1));
    d[0][0] = 0;
    auto relax = [&](size_t i, size_t j, size_t pi, size_t pj, long subs, long right) {
        const long cost = d[pi][pj] + subs * 1000 - right;
        if (cost < d[i][j]) {
            d[i][j] = cost;
            c[i][j] = {c[pi][pj].first + subs, c[pi][pj].second + right};
        }
    };
    for (size_t i = 0; i <= n; ++i)
        for (size_t j = 0; j <= m; ++j) {
            if (i > 0) relax(i, j, i - 1, j, 0, 0);
            // A '!' of its own (a blot beside the text) is an error mark,
            // not a character read wrong.
            if (j > 0) relax(i, j, i, j - 1, got[j - 1] == '!' ? 0 : 1, 0);
            if (i > 0 && j > 0) {
                const bool right = got[j - 1] == truth[i - 1];
                relax(i, j, i - 1, j - 1, right || got[j - 1] == '!' ? 0 : 1, right ? 1 : 0);
            }
        }
    s.chars += long(n);
    s.substituted += c[n][m].first;
    s.read += c[n][m].second;
    s.rejected += long(n) - c[n][m].second - std::min<long>(c[n][m].first, long(n) - c[n][m].second);
    ++s.codelines;
    if (got == truth) ++s.exact;
}

std::string NoBlanks(const char *t) {
    std::string s;
    for (; *t; ++t)
        if (*t != ' ' && *t != '\n') s += *t;
    return s;
}

#ifdef QX_WITH_TESSERACT
// The codeline band as 8-bit grey rows, top row first.
std::string Tesseract(tesseract::TessBaseAPI &api, const fontbuilder::CodelineDoc &doc) {
    const auto *h = dvk::DibHeader(doc.dib);
    const int32_t row = dvk::dib_row_size(h->biWidth, 7);
    const uint8_t *px = doc.dib.data() + 40 + 1024;
    std::vector<uint8_t> grey(size_t(doc.w) * size_t(doc.h));
    for (int32_t y = 0; y < doc.h; ++y) {
        const uint8_t *src = px + size_t(doc.y + doc.h - 1 - y) * size_t(row) + size_t(doc.x);
        std::copy(src, src + doc.w, grey.begin() + long(y) * doc.w);
    }
    api.SetImage(grey.data(), doc.w, doc.h, 1, doc.w);
    api.SetSourceResolution(200);
    char *text = api.GetUTF8Text();
    std::string out = text ? NoBlanks(text) : std::string();
    delete[] text;
    return out;
}
#endif

// An upright DIB at 200 dpi of 1 or 8 bits, pixel (stored row, column).
template <typename F>
std::vector<uint8_t> MakeDib(int32_t w, int32_t h, int32_t bits, F pixel) {
    const int32_t row = dvk::dib_row_size(w, bits - 1);
    const size_t palette = size_t(dvk::dib_palette_entries(bits)) * 4;
    std::vector<uint8_t> d(40 + palette + size_t(row) * size_t(h), 0);
    auto *hd = reinterpret_cast<BITMAPINFOHEADER *>(d.data());
    *hd = {40, w, h, 1, WORD(bits), 0, DWORD(row * h), dvk::kPelsPerMeter200, dvk::kPelsPerMeter200, 0, 0};
    uint8_t *px = d.data() + 40 + palette;
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            uint8_t *r = px + size_t(i) * size_t(row);
            const uint32_t v = pixel(i, j);
            if (bits == 1) {
                if (v) r[j / 8] |= uint8_t(0x80 >> (j % 8));
            } else {
                r[j] = uint8_t(v);
            }
        }
    return d;
}

// Windows no printer makes, read with each font: the answer, the time, and
// the work against the bound.
int Hostile(const dvk::Module &module, int32_t largest) {
    struct Kind {
        const char *what;
        int32_t bits;
        int kind;  // 0 all ink, 1 random grey, 2 specks on a tenth, 3 specks on a third
    };
    const Kind kinds[] = {{"all ink, 1 bit", 1, 0}, {"all ink, 8 bits", 8, 0}, {"random grey", 8, 1},
                          {"specks 10%, 1 bit", 1, 2}, {"specks 33%, 1 bit", 1, 3}, {"grey specks 10%", 8, 2}};
    const std::pair<int32_t, int32_t> sizes[] = {{2400, 200}, {12000, 300}, {60000, 600}};
    std::printf("hostile windows (answer, ms, ms per megapixel, visits and boxes per pixel, share of the bound)\n");
    double worst = 0;
    for (const auto &[w, h] : sizes) {
        if (w > largest) continue;
        for (const Kind &k : kinds) {
            uint32_t seed = 12345;
            const auto dib = MakeDib(w, h, k.bits, [&](int32_t, int32_t) {
                const uint32_t v = (seed = seed * 1664525u + 1013904223u) >> 24;
                const bool ink = k.kind == 0 || (k.kind == 2 && v < 26) || (k.kind == 3 && v < 85);
                if (k.kind == 1) return v;
                return k.bits == 1 ? (ink ? 0u : 1u) : (ink ? v / 4 : 230u);
            });
            for (const char font : {'E', 'H', 'A', 'B'}) {
                if (!module.fonts.Get(static_cast<unsigned char>(font))) continue;
                ReadTextOptions o{};
                o.font = font;
                o.readType = 'N';
                o.space = 'C';
                o.bLocalSearchMode = 1;
                o.bShowErrorsMode = 1;
                char text[256] = {};
                dvk::ReadWork work;
                const auto t0 = Clock::now();
                const int32_t rc = dvk::ReadText(const_cast<dvk::Module &>(module), dib.data(), 0, 0, w, h, 0, &o,
                                                 256, text, nullptr, &work);
                const double ms = 1000.0 * std::chrono::duration<double>(Clock::now() - t0).count();
                const double px = double(w) * double(h);
                worst = std::max(worst, ms * 1e6 / px);
                std::printf("  %5d x %3d %-18s %c  rc %3d  %9.1f ms  %6.1f ms/Mpx  visits/px %6.1f  boxes/px %.4f  "
                            "bound %.2f / %.2f\n",
                            w, h, k.what, font, rc, ms, ms * 1e6 / px, double(work.visits) / px,
                            double(work.boxes) / px, double(work.visits) / double(work.visitLimit),
                            double(work.boxes) / double(work.boxLimit));
            }
        }
    }
    std::printf("slowest: %.1f ms per megapixel of window\n", worst);
    return 0;
}

void Print(const char *who, char id, const Score &s) {
    std::printf("%-9s %c  chars %6ld  read %6.2f%%  rejected %6.2f%%  substituted %ld (%.2f per 10000)  "
                "exact %4ld/%ld (%.1f%%)  %.2f ms/codeline\n",
                who, id, s.chars, 100.0 * double(s.read) / double(s.chars), 100.0 * double(s.rejected) / double(s.chars),
                s.substituted, 10000.0 * double(s.substituted) / double(s.chars), s.exact, s.codelines,
                100.0 * double(s.exact) / double(s.codelines), 1000.0 * s.seconds / double(s.codelines));
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int docs = argc > 1 ? std::atoi(argv[1]) : 300;
    fontbuilder::GlyphRenderer renderer;
    std::string error;
    if (!renderer.Ready(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    dvk::Module module;
    module.Attach(std::string(QX_BIN_DIR) + "/libDvkDecod.so");
    if (argc > 1 && std::string(argv[1]) == "hostile") return Hostile(module, argc > 2 ? std::atoi(argv[2]) : 60000);
#ifdef QX_WITH_TESSERACT
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng") != 0) {
        std::fprintf(stderr, "Tesseract: no English data\n");
        return 1;
    }
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
#endif
    [[maybe_unused]] const bool alone = std::getenv("QX_BENCH_ALONE") != nullptr;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const fontbuilder::FontSpec &spec : fontbuilder::FontSpecs()) {
        if (!only.empty() && only.find(spec.id) == std::string::npos) continue;
        Score ours, theirs;
#ifdef QX_WITH_TESSERACT
        api.SetVariable("tessedit_char_whitelist", spec.characters);
#endif
        for (int k = 0; k < docs; ++k) {
            const uint64_t seed = 900000000ull + uint64_t(spec.id) * 100000ull + uint64_t(k);
            const char *onlySeed = std::getenv("QX_BENCH_ONLY");
            if (onlySeed && std::to_string(seed) != onlySeed) continue;
            const auto style = fontbuilder::SeededStyle(seed, 200, 8, true);
            const auto doc = fontbuilder::SeededDoc(renderer, spec, style, seed, false);
            ReadTextOptions o{};
            o.font = spec.id;
            o.readType = 'N';
            o.space = 'C';
            o.bLocalSearchMode = 1;
            o.bShowErrorsMode = 1;
            char text[128] = {};
            const auto t0 = Clock::now();
            dvk::ReadWork work;
            dvk::ReadText(module, doc.dib.data(), doc.x, doc.y, doc.w, doc.h, 0, &o, 128, text, nullptr, &work);
            ours.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            ours.Add(work);
            const long before = ours.substituted;
            Count(doc.truth.substr(1), text[0] ? std::string(text + 1) : std::string(), ours);
            const std::string got = text[0] ? std::string(text + 1) : std::string();
            if (std::getenv("QX_BENCH_VERBOSE") &&
                (ours.substituted != before || (std::getenv("QX_BENCH_VERBOSE")[0] == '2' && got != doc.truth.substr(1))))
                std::printf("  seed %llu: %s -> %s\n", static_cast<unsigned long long>(seed), doc.truth.c_str(), text);
#ifdef QX_WITH_TESSERACT
            if (alone) continue;
            const auto t1 = Clock::now();
            const std::string t = Tesseract(api, doc);
            theirs.seconds += std::chrono::duration<double>(Clock::now() - t1).count();
            Count(doc.truth.substr(1), t, theirs);
#endif
        }
        Print("DvkDecod", spec.id, ours);
        std::printf("          %c  largest share of the work bound: visits %.3f, boxes %.3f\n", spec.id,
                    ours.visitShare, ours.boxShare);
#ifdef QX_WITH_TESSERACT
        if (alone) continue;
        Print("Tesseract", spec.id, theirs);
        std::printf("          %c  time ratio DvkDecod/Tesseract %.3f\n", spec.id, ours.seconds / theirs.seconds);
#endif
    }
    return 0;
}
