// Host cost of one document of a QX31 run at 200 dpi, as a host runs it by
// default (crop and deskew on): the raw stream to front and rear DIBs, the
// serigraphy clean-up and the deskew of both sides, the magnetic codeline,
// the resolution step and both images saved as JPEG; each step on its own;
// and libjpeg-turbo alone writing the same two images.  The stream is one
// cheque of the simulated unit, read once.  Every file (JPEGs, lock files)
// goes to a private folder that is removed at exit.  The last lines printed
// compare a document with libjpeg-turbo alone (CPU time: the least of the
// repetitions, or their median when only aggregates are reported).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON
//   cmake --build build-bench --target qx31_run_bench
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx31_run_bench
//       --benchmark_repetitions=5 --benchmark_display_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DrvBench.h"

#include <sys/resource.h>

#include "Dib.h"
#include "ImgPost.h"
#include "Qx31Front.h"
#include "Qx31Loop.h"
#include "Qx31Raw.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "SyntheticCheque.h"
#include "Tasks.h"

namespace {

constexpr int16_t kScanMode200 = 5;  // 256 greys at 200 dpi
constexpr int32_t kMicrUnit = 1;
constexpr int32_t kMicrBlanks = 1;
constexpr int32_t kMicrBoth = 3;     // E13B and CMC7, the run's default codeline

// ---- the private folder -----------------------------------------------------------

class Scratch {
public:
    Scratch() {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = BenchScratchBase();
        if (tmp != nullptr && *tmp != '\0')
            base = tmp;
        std::string pattern = base + "/qx31bench.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            dir_ = buf.data();
    }
    ~Scratch() { Remove(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    bool ok() const { return !dir_.empty(); }
    std::string Path(const char *name) const { return dir_ + "/" + name; }
    void Remove() {
        if (dir_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }

private:
    std::string dir_;
};

Scratch &Folder() {
    static Scratch s;
    return s;
}

// The kit's cross-process locks are files (its trace lock is made by its
// start-up, a constructor of this program): they go to the folder that is
// removed at exit.  A constructor with a priority runs before the others.
__attribute__((constructor(101))) void PrivateLockFolder() {
    if (!Folder().ok())
        return;
    const std::string locks = Folder().Path("locks");
    CreateDirectoryA(locks.c_str(), nullptr);
    setenv("QX_LOCK_DIR", locks.c_str(), 1);
}

// ---- one document of the simulated unit ---------------------------------------------

// One document in the internal buffers; false when the unit cannot be had.
bool Document() {
    static const bool ready = [] {
        char bin[PATH_MAX] = {};
        if (!Folder().ok() || !BenchAttachKit(bin))
            return false;
        BenchSimulate(bin, "QX31");
        if (QX31_Open(nullptr, nullptr) != 0)
            return false;
        return QX31_DocHandle(nullptr, 0, 0, 1, 'X', kScanMode200, 0, 0, 'G', 0, 0, nullptr, 0) == 0;
    }();
    return ready;
}

bool Ready(benchmark::State &state) {
    if (Document())
        return true;
    state.SkipWithError("no simulated unit (QX_BIN_DIR) or no private folder");
    return false;
}

struct Sides {
    HANDLE front = nullptr, rear = nullptr, uv = nullptr;
    Sides() = default;
    Sides(const Sides &) = delete;
    Sides &operator=(const Sides &) = delete;
    ~Sides() { Free(); }
    void Free() {
        for (HANDLE *h : {&front, &rear, &uv}) {
            if (*h != nullptr)
                GlobalFree(*h);
            *h = nullptr;
        }
    }
};

// The steps of a default document, in the run's order.
void BuildSides(Sides &s) { Qx31Parts().rawToDib('X', kScanMode200, 0, 0, 0, &s.front, &s.rear, &s.uv); }

void CleanSerigraphy(Sides &s) { ClearCISSerigrafy(s.front, s.rear); }

void Deskew(Sides &s) {
    AlignImageEx(s.front, nullptr, 0);
    AlignImageEx(s.rear, nullptr, 0);
}

void ReadCodeline(HANDLE front) {
    static const auto decode = reinterpret_cast<Qx31MicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    if (decode == nullptr)
        return;
    const Qx31PartsOps &parts = Qx31Parts();
    char codeline[256] = {};
    int16_t length = sizeof codeline;
    decode(kMicrUnit, kMicrBlanks, kMicrBoth, parts.e13bSignal(), parts.cmc7Signal(), front, codeline, &length);
    benchmark::DoNotOptimize(codeline);
}

void ToResolution(Sides &s) {
    ConvertScanResolution_Qx31(kScanMode200, s.front);
    ConvertScanResolution_Qx31(kScanMode200, s.rear);
}

// false when the kit answered an error: a benchmark of failures measures nothing.
bool SaveBoth(const Sides &s) {
    static const std::string names[2] = {Folder().Path("Doc0000FF.JPG"), Folder().Path("Doc0000BB.JPG")};
    bool ok = true;
    int i = 0;
    for (HANDLE image : {s.front, s.rear})
        ok = BenchKitJpeg(image, names[i++]) == 0 && ok;
    return ok;
}

// A copy of a block, of the block's own size.
HANDLE Copy(HANDLE h) {
    const SIZE_T n = GlobalSize(h);
    HANDLE c = GlobalAlloc(GMEM_FIXED, n);
    if (c != nullptr)
        std::memcpy(c, h, n);
    return c;
}

void CopyInto(const Sides &from, Sides &to) {
    to.Free();
    to.front = Copy(from.front);
    to.rear = Copy(from.rear);
}

// The two sides as a document has them after `steps` of the run.
enum class Upto { Built, Cleaned, Deskewed, Finished };
void Prepare(Sides &s, Upto upto) {
    BuildSides(s);
    if (upto == Upto::Built)
        return;
    CleanSerigraphy(s);
    if (upto == Upto::Cleaned)
        return;
    Deskew(s);
    if (upto == Upto::Deskewed)
        return;
    ToResolution(s);
}

// Page faults of the process so far: a large buffer mapped afresh for each
// call shows here.
long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void CountFaults(benchmark::State &state, long before) {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - before),
                                                  benchmark::Counter::kAvgIterations);
}

// ---- the whole document --------------------------------------------------------------

void DefaultDocument(benchmark::State &state) {
    if (!Ready(state))
        return;
    const long faults = MinorFaults();
    for (auto _ : state) {
        Sides s;
        BuildSides(s);
        CleanSerigraphy(s);
        Deskew(s);
        ReadCodeline(s.front);
        ToResolution(s);
        if (!SaveBoth(s)) {
            state.SkipWithError("the JPEG save failed");
            break;
        }
    }
    CountFaults(state, faults);
}
BENCHMARK(DefaultDocument)->Unit(benchmark::kMillisecond);

// ---- the steps one at a time, each on what the step before left ---------------------------

void StepSplit(benchmark::State &state) {
    if (!Ready(state))
        return;
    const Qx31RawBuffers &r = Qx31Raw();
    for (auto _ : state)
        SplitFilmGray_Qx31(r.size, r.stream, r.e13b, r.cmc7, r.front, r.rear);
}
BENCHMARK(StepSplit)->Unit(benchmark::kMillisecond);

void StepRawToDibs(benchmark::State &state) {
    if (!Ready(state))
        return;
    for (auto _ : state) {
        Sides s;
        BuildSides(s);
    }
}
BENCHMARK(StepRawToDibs)->Unit(benchmark::kMillisecond);

// Runs `step` on fresh copies of the sides that `upto` prepared.
template <typename Step>
void OnCopies(benchmark::State &state, Upto upto, Step step) {
    if (!Ready(state))
        return;
    Sides input, work;
    Prepare(input, upto);
    for (auto _ : state) {
        state.PauseTiming();
        CopyInto(input, work);
        state.ResumeTiming();
        step(work);
    }
}

void StepSerigraphy(benchmark::State &state) { OnCopies(state, Upto::Built, CleanSerigraphy); }
BENCHMARK(StepSerigraphy)->Unit(benchmark::kMillisecond);

void StepDeskewTwoSides(benchmark::State &state) {
    OnCopies(state, Upto::Cleaned, Deskew);
    // the front's size before and after, for the record
    Sides s;
    if (!Document())
        return;
    Prepare(s, Upto::Cleaned);
    const auto *h = static_cast<const BITMAPINFOHEADER *>(s.front);
    state.counters["in_w"] = h->biWidth;
    state.counters["in_h"] = h->biHeight;
    Deskew(s);
    state.counters["out_w"] = h->biWidth;
    state.counters["out_h"] = h->biHeight;
}
BENCHMARK(StepDeskewTwoSides)->Unit(benchmark::kMillisecond);

// The simulated unit feeds its cheques straight, so the deskew above cuts an
// unturned sheet.  Real cheques come turned by a degree or two: the same
// step on two sides of the simulated size (300 dpi, 1800 x 1296, the sheet
// 825 rows high) turned by 1.2 and -0.8 degrees.
HANDLE TurnedSide(double degrees, uint32_t seed) {
    qx::testing::SheetSpec spec;
    spec.width = 1800;
    spec.height = 1296;
    spec.sheetW = 1700;
    spec.sheetH = 825;
    spec.angleDegrees = degrees;
    spec.paper = 205;
    spec.track = 14;
    spec.noise = 6;
    spec.print = true;
    spec.seed = seed;
    const qx::testing::SyntheticSheet sheet = qx::testing::MakeSheet(spec);
    const size_t bytes = static_cast<size_t>(sheet.stride) * sheet.height;
    HANDLE dib = GlobalAlloc(GPTR, qx::img::DibHeaderBytes(8) + bytes + kQx31DibSpare);
    if (dib == nullptr)
        return nullptr;
    BuildDIBHeader256Gray(dib, sheet.width, sheet.height, 300);
    std::memcpy(static_cast<uint8_t *>(dib) + qx::img::DibHeaderBytes(8), sheet.pixels.data(), bytes);
    return dib;
}

void StepDeskewTwoTurnedSides(benchmark::State &state) {
    if (!Ready(state))
        return;
    Sides input, work;
    input.front = TurnedSide(1.2, 11);
    input.rear = TurnedSide(-0.8, 12);
    for (auto _ : state) {
        state.PauseTiming();
        CopyInto(input, work);
        state.ResumeTiming();
        Deskew(work);
    }
}
BENCHMARK(StepDeskewTwoTurnedSides)->Unit(benchmark::kMillisecond);

void StepCodeline(benchmark::State &state) {
    if (!Ready(state))
        return;
    Sides s;
    Prepare(s, Upto::Deskewed);
    for (auto _ : state)
        ReadCodeline(s.front);
}
BENCHMARK(StepCodeline)->Unit(benchmark::kMillisecond);

void StepResolution(benchmark::State &state) { OnCopies(state, Upto::Deskewed, ToResolution); }
BENCHMARK(StepResolution)->Unit(benchmark::kMillisecond);

void StepSaveTwoJpegs(benchmark::State &state) {
    if (!Ready(state))
        return;
    Sides s;
    Prepare(s, Upto::Finished);
    const long faults = MinorFaults();
    for (auto _ : state)
        if (!SaveBoth(s)) {
            state.SkipWithError("the JPEG save failed");
            break;
        }
    CountFaults(state, faults);
}
BENCHMARK(StepSaveTwoJpegs)->Unit(benchmark::kMillisecond);

// ---- libjpeg-turbo alone ---------------------------------------------------------------


void Libjpeg(benchmark::State &state, Upto upto) {
    if (!Ready(state))
        return;
    Sides s;
    Prepare(s, upto);
    if (upto == Upto::Built)
        ToResolution(s);
    const std::string front = Folder().Path("ref_FF.JPG"), rear = Folder().Path("ref_BB.JPG");
    for (auto _ : state) {
        BenchWriteJpeg(s.front, front.c_str());
        BenchWriteJpeg(s.rear, rear.c_str());
    }
}

// The two images a default document saves (deskewed and cropped).
void LibjpegTwoImages(benchmark::State &state) { Libjpeg(state, Upto::Finished); }
BENCHMARK(LibjpegTwoImages)->Unit(benchmark::kMillisecond);

// The two images before any crop or deskew, as the unit scanned them.
void LibjpegTwoImagesUncropped(benchmark::State &state) { Libjpeg(state, Upto::Built); }
BENCHMARK(LibjpegTwoImagesUncropped)->Unit(benchmark::kMillisecond);

// ---- the summary ------------------------------------------------------------------------

// Prints what the console reporter prints and keeps each benchmark's CPU
// time per iteration, for the ratios at the end.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                cpu_[r.run_name.function_name].push_back(r.GetAdjustedCPUTime());
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_[r.run_name.function_name] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        const double doc = Least("DefaultDocument");
        if (doc <= 0)
            return;
        std::printf("\nDefault document: %.2f ms CPU\n", doc);
        for (const char *ref : {"LibjpegTwoImages", "LibjpegTwoImagesUncropped"}) {
            const double r = Least(ref);
            if (r > 0)
                std::printf("  %.2f times %s (%.2f ms)\n", doc / r, ref, r);
        }
        // the same document with turned sides: its deskew step swapped
        const double straight = Least("StepDeskewTwoSides"), turned = Least("StepDeskewTwoTurnedSides");
        const double ref = Least("LibjpegTwoImages");
        if (straight > 0 && turned > 0 && ref > 0)
            std::printf("With turned sides (deskew %.2f ms instead of %.2f): about %.2f ms, %.2f times LibjpegTwoImages\n",
                        turned, straight, doc - straight + turned, (doc - straight + turned) / ref);
    }

private:
    // The least of the repetitions: on a shared machine the others carry
    // whatever else ran; the median when only aggregates were reported.
    double Least(const char *name) const {
        auto it = cpu_.find(name);
        if (it != cpu_.end() && !it->second.empty())
            return *std::min_element(it->second.begin(), it->second.end());
        if (auto m = median_.find(name); m != median_.end())
            return m->second;
        return 0;
    }

    std::map<std::string, std::vector<double>> cpu_;
    std::map<std::string, double> median_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.PrintRatios();
    benchmark::Shutdown();
    Folder().Remove();
    return 0;
}
