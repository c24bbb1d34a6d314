// A two-side cheque at 200 dpi saved as one PDF/A document, against the
// same two sides saved as JPEG files, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "Dib.h"
#include "QxApi.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace fs = std::filesystem;

namespace {

// Shared state of both benchmarks: the loaded libraries, the two sides and a scratch directory. It
// is built once and cleaned up at exit.
struct Kit {
    HGLOBAL front = nullptr, rear = nullptr;
    fs::path dir;
    Kit() {
        QxProcessAttach(PDFA_BENCH_BIN_DIR);
        CaricamentoLibrerie();
        // The process id keeps two runs at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("qx_pdfa_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        front = Side(1);
        rear = Side(2);
    }
    ~Kit() {
        GlobalFree(front);
        GlobalFree(rear);
        // The error_code form of remove_all reports a file system error without throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // 6 x 2.75 inches of 256 greys: paper with a print pattern, noise and
    // dark strokes.
    static HGLOBAL Side(uint32_t seed) {
        // 6 x 200 = 1200 and 2.75 x 200 = 550 pixels.
        constexpr int w = 1200, h = 550;
        HGLOBAL dib = qx::img::AllocateDib(8, w, h, 200);
        const qx::img::DibView v = qx::img::DibViewOf(dib);
        // A fixed seed gives the same noise on every run, so times and file sizes can be compared;
        // different seeds make the two sides differ.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < h; ++y) {
            uint8_t *row = v.row(y);
            for (int x = 0; x < w; ++x) {
                // The pattern adds 0 to 8 and the noise -6 to 6, so paper lies between 214 and 234
                // and fits a byte.
                int g = 220 + ((x / 7 + y / 5) % 9) + noise(rng);
                if ((y % 60 < 3 && x > 100 && x < 1100) || (x % 150 < 3 && y > 80 && y < 400))
                    g = 30;
                row[x] = static_cast<uint8_t>(g);
            }
        }
        return dib;
    }
};

Kit &TheKit() {
    // Built on first use. Both benchmarks ask for it before their loop, so loading and drawing are
    // not timed.
    static Kit kit;
    return kit;
}

void PdfaDocument(benchmark::State &state) {
    Kit &k = TheKit();
    const std::string file = (k.dir / "doc.pdf").string();
    for (auto _ : state) {
        if (QXPDFASaveDoc(nullptr, nullptr, file.c_str(), 1, k.front, 0, k.rear, 0) != 0) {
            state.SkipWithError("the PDF/A document was not written");
            return;
        }
    }
    // Every pass writes the same path, so this is the size of the last document.
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}

void JpegSides(benchmark::State &state) {
    Kit &k = TheKit();
    const std::string front = (k.dir / "front.jpg").string(), rear = (k.dir / "rear.jpg").string();
    for (auto _ : state) {
        if (QXSaveJPEG(nullptr, k.front, 80, front.c_str()) != 0 || QXSaveJPEG(nullptr, k.rear, 80, rear.c_str()) != 0) {
            state.SkipWithError("the JPEG files were not written");
            return;
        }
    }
    // The two files are added up to stand against the one document that holds both sides.
    state.counters["bytes"] = static_cast<double>(fs::file_size(front) + fs::file_size(rear));
}

}  // namespace

BENCHMARK(PdfaDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegSides)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
