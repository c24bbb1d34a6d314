// The printed cheque strips of the benchmark set read by the recogniser
// and by Tesseract (single-line mode, the font's characters as its
// whitelist), per part (tuned, held out), font, resolution, depth and
// pitch; with the longest read of the recogniser.
//
//   PrintedChequeBench [DIR]   (default: the set the build printed)
// QX_BENCH_ALONE=1 leaves Tesseract out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <string>

#include "PrintSuiteRead.h"

#ifdef QX_WITH_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace {

using printsuite::Tally;

struct Pair {
    Tally ours, theirs;
    double slowest = 0, seconds = 0;
};

void Print(const std::string &key, const Pair &p) {
    auto line = [&](const char *who, const Tally &t) {
        std::printf("%-30s %-9s lines %5ld exact %5ld (%5.1f%%) chars %6ld subst %4ld (%6.1f/10000) lost %5ld "
                    "extra %4ld rejects %5ld\n",
                    key.c_str(), who, t.lines, t.exact, t.lines ? 100.0 * double(t.exact) / double(t.lines) : 0.0,
                    t.chars, t.substituted, t.chars ? 10000.0 * double(t.substituted) / double(t.chars) : 0.0, t.lost,
                    t.extra, t.rejects);
    };
    line("ours", p.ours);
    if (p.theirs.lines) line("tesseract", p.theirs);
    std::printf("%-30s %-9s %.2f ms per line, slowest %.1f ms\n", key.c_str(), "ours",
                p.ours.lines ? 1000.0 * p.seconds / double(p.ours.lines) : 0.0, 1000.0 * p.slowest);
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string dir = argc > 1 ? argv[1] : QX_PRINTSUITE_DIR;
    void *lib = dlopen(DVK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto readText = reinterpret_cast<decltype(&DECODE_ReadText)>(dlsym(lib, "DECODE_ReadText"));
    const auto strips = printsuite::LoadManifest(dir);
    if (strips.empty() || !readText) {
        std::fprintf(stderr, "no strips in %s\n", dir.c_str());
        return 1;
    }
#ifdef QX_WITH_TESSERACT
    const bool alone = std::getenv("QX_BENCH_ALONE") != nullptr;
    tesseract::TessBaseAPI api;
    if (!alone && api.Init(nullptr, "eng") != 0) {
        std::fprintf(stderr, "Tesseract: no English data\n");
        return 1;
    }
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
#endif
    std::map<std::string, Pair> groups;
    for (const auto &s : strips) {
        const auto dib = printsuite::LoadDib(s.file);
        if (dib.empty()) continue;
        std::string ours;
        int32_t rc = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = printsuite::ReadStrip(readText, s, dib, ours, rc);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string theirs;
        bool asked = false;
#ifdef QX_WITH_TESSERACT
        if (!alone) {
            int32_t w = 0, h = 0;
            const auto grey = printsuite::Grey(dib, w, h);
            api.SetVariable("tessedit_char_whitelist", printsuite::Alphabet(s.font));
            api.SetImage(grey.data(), w, h, 1, w);
            api.SetSourceResolution(s.dpi);
            char *t = api.GetUTF8Text();
            for (const char *p = t; p && *p; ++p)
                if (*p != ' ' && *p != '\n') theirs += *p;
            delete[] t;
            asked = true;
        }
#endif
        const std::string part = s.held ? "held" : "tuned";
        const std::string keys[] = {
            part,
            part + " " + s.font + " " + std::to_string(s.dpi) + "dpi " + std::to_string(s.bits) + "b " + s.cpi + "cpi",
            part + " level " + std::to_string(s.level),
        };
        for (const auto &k : keys) {
            Pair &p = groups[k];
            p.ours.Add(s.truth, ours, ok);
            if (asked) p.theirs.Add(s.truth, theirs, true);
            p.seconds += took;
            p.slowest = std::max(p.slowest, took);
        }
    }
    for (const auto &[k, p] : groups) Print(k, p);
    dlclose(lib);
    return 0;
}
