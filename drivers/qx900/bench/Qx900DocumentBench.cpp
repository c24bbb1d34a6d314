// Host cost of one QX900 document of a run at 200 dpi: the scan lines of
// both sides to DIBs with their dark borders cut and both images saved as
// JPEG, against libjpeg-turbo alone writing the same two images.  The
// lines are one cheque of the simulated unit, read once.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=ON
//   cmake --build build-bench --target qx900_document_bench QxSim Pixkit
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx900_document_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Dib.h"
#include "DrvBench.h"
#include "Qx900Front.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "Tasks.h"

namespace {

constexpr int16_t kMode200 = 5;  // 256 greys at 200 dpi
constexpr int16_t kCrop = 1;
constexpr int32_t kBenchKitQuality = 60;  // the kit's scale: 2 best .. 255

// One document's lines in the driver's raw buffers; false without a unit.
bool Document() {
    static const bool ready = [] {
        char bin[PATH_MAX] = {};
        if (!BenchAttachKit(bin))
            return false;
        BenchSimulate(bin, "QX900");
        if (QX900_OpenDiagnostica(nullptr, nullptr, 'S') != 0)
            return false;
        if (QX900_DocHandle(nullptr, 0, 0, 'X', kMode200, kMode200, 0, 0, 0, 0) != 0)
            return false;
        HANDLE f = nullptr, r = nullptr;
        if (QX900_ReadImage(nullptr, 0, 'F', &f, nullptr, 0, 0) != 0)
            return false;
        if (QX900_DocPrintAndSort(nullptr, 1, 'N', nullptr, 'N', nullptr, 'N', nullptr, 'N', nullptr, 0) != 0)
            return false;
        if (QX900_ReadImage(nullptr, 0, 'B', nullptr, &r, 0, 0) != 0)
            return false;
        GlobalFree(f);
        GlobalFree(r);
        return true;
    }();
    return ready;
}

void Dibs(HANDLE *f, HANDLE *r) {
    const Qx900State &s = Qx900();
    RawToDib_Qx900(s.lenFront, s.frontBuffer, f, kMode200, 10, kCrop);
    RawToDib_Qx900(s.lenBack, s.backBuffer, r, kMode200, 12, kCrop);
}

void HostPerDocument(benchmark::State &state) {
    if (BenchReady(state, Document()))
        BenchHostPerDocument(state, Dibs, BenchScratchBase() + "/qx900bench_FB.JPG",
                             BenchScratchBase() + "/qx900bench_BB.JPG");
}
BENCHMARK(HostPerDocument)->Unit(benchmark::kMillisecond);

void StepLinesToCroppedDibs(benchmark::State &state) {
    if (BenchReady(state, Document()))
        BenchDibsAlone(state, Dibs);
}
BENCHMARK(StepLinesToCroppedDibs)->Unit(benchmark::kMillisecond);

void LibjpegTwoImages(benchmark::State &state) {
    if (BenchReady(state, Document()))
        BenchLibjpegDocument(state, Dibs, BenchScratchBase() + "/qx900bench_ref_FB.JPG",
                             BenchScratchBase() + "/qx900bench_ref_BB.JPG");
}
BENCHMARK(LibjpegTwoImages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
