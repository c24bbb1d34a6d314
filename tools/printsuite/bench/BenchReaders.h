// The two readers of the benchmarks: the recogniser through its exported
// read call, loaded as a cheque application loads it, and Tesseract in
// single-line mode with a whitelist (when the build found it).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "PrintSuiteRead.h"

#ifdef QX_WITH_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace printsuite {

// DECODE_ReadText of the built library, or of QX_BENCH_LIBRARY (a figure
// before a change); nothing, with the reason printed, when it cannot load.
inline decltype(&DECODE_ReadText) OpenRecogniser(const char *builtLibrary) {
    const char *library = std::getenv("QX_BENCH_LIBRARY");
    void *lib = dlopen(library ? library : builtLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<decltype(&DECODE_ReadText)>(dlsym(lib, "DECODE_ReadText"));
}

// Tesseract beside it; QX_BENCH_ALONE=1 (or a build without it) leaves it
// out, and then Read is never asked.
class OtherReader {
public:
    // False with a message when it is wanted and cannot start.
    bool Start() {
        wanted_ = std::getenv("QX_BENCH_ALONE") == nullptr;
#ifdef QX_WITH_TESSERACT
        if (!wanted_) return true;
        if (api_.Init(nullptr, "eng") != 0) {
            std::fprintf(stderr, "Tesseract: no English data\n");
            return false;
        }
        api_.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
#else
        wanted_ = false;
#endif
        return true;
    }
    bool Wanted() const { return wanted_; }
    // The line read from the strip, blanks and line ends dropped.
    std::string Read([[maybe_unused]] const std::vector<uint8_t> &dib, [[maybe_unused]] const char *whitelist,
                     [[maybe_unused]] int32_t dpi) {
        std::string out;
#ifdef QX_WITH_TESSERACT
        int32_t w = 0, h = 0;
        const auto grey = Grey(dib, w, h);
        api_.SetVariable("tessedit_char_whitelist", whitelist);
        api_.SetImage(grey.data(), w, h, 1, w);
        api_.SetSourceResolution(dpi);
        char *t = api_.GetUTF8Text();
        for (const char *p = t; p && *p; ++p)
            if (*p != ' ' && *p != '\n') out += *p;
        delete[] t;
#endif
        return out;
    }

private:
    bool wanted_ = false;
#ifdef QX_WITH_TESSERACT
    tesseract::TessBaseAPI api_;
#endif
};

// What every benchmark starts with: lines of output as they come, the
// strips of the set, and both readers.
struct Bench {
    decltype(&DECODE_ReadText) readText = nullptr;
    std::vector<Strip> strips;
    OtherReader tesseract;
    // False with a message when something is missing.
    bool Open(const std::string &dir, const char *builtLibrary) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        readText = OpenRecogniser(builtLibrary);
        strips = LoadManifest(dir);
        if (strips.empty() || !readText) {
            std::fprintf(stderr, "no strips in %s\n", dir.c_str());
            return false;
        }
        return tesseract.Start();
    }
};

}  // namespace printsuite
