// Host cost of one QX640 document at 200 dpi: the raw planes of both sides
// to cropped DIBs and both images saved as JPEG, against libjpeg-turbo
// alone writing the same two images.  The planes are one cheque of the
// simulated unit, read once.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target qx6xx_document_bench
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx6xx_document_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Dib.h"
#include "DrvBench.h"
#include "Qx6xxFront.h"
#include "Qx6xxRunParts.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "Tasks.h"

namespace {

constexpr int16_t kUnitMode200 = 5; // 256 greys at 200 dpi
constexpr int16_t kCrop = 1;

// One document's planes in the driver's raw buffers; false without a unit.
bool Document()
{
    static const bool ready = [] {
        char bin[PATH_MAX] = {};
        if (!BenchAttachKit(bin))
            return false;
        BenchSimulate(bin, "QX640");
        if (QX6xx_Open(nullptr, nullptr, 'S') != 0)
            return false;
        if (QX640usbDocHandle(nullptr, 'S', 0, 0, 0, 0, 1, 'X', kUnitMode200, 0, 'W', 0, 0, 0) != 0)
            return false;
        HANDLE f = nullptr, r = nullptr;
        if (QX640usbReadImage(nullptr, 'S', 0, 'X', 0, &f, &r, nullptr, nullptr) != 0)
            return false;
        GlobalFree(f);
        GlobalFree(r);
        return true;
    }();
    return ready;
}

void Dibs(HANDLE *f, HANDLE *r)
{
    const Qx6xxState &s = Qx6xx();
    RawToDib_Qx6xx(s.lenFront, s.rawFront, f, nullptr, kUnitMode200, 10, kCrop);
    RawToDib_Qx6xx(s.lenBack, s.rawBack, r, nullptr, kUnitMode200, 12, kCrop);
}

void HostPerDocument(benchmark::State &state)
{
    if (BenchReady(state, Document()))
        BenchHostPerDocument(state, Dibs, BenchScratchBase() + "/qx6xxbench_FF.JPG",
                             BenchScratchBase() + "/qx6xxbench_BB.JPG");
}
BENCHMARK(HostPerDocument)->Unit(benchmark::kMillisecond);

void StepPlanesToCroppedDibs(benchmark::State &state)
{
    if (BenchReady(state, Document()))
        BenchDibsAlone(state, Dibs);
}
BENCHMARK(StepPlanesToCroppedDibs)->Unit(benchmark::kMillisecond);

// One document of a run after the unit's data are in: the builders, the
// image stage (the run's own step) and both JPEG files written by it.
void RunDocumentImageStage(benchmark::State &state)
{
    if (!BenchReady(state, Document()))
        return;
    Qx6xxResetRing();
    Qx6xxRunParams &p = Qx6xxRun().params;
    p = Qx6xxRunParams{};
    p.Side = 'X';
    p.UnitScanMode = kUnitMode200;
    p.ScanMode = kUnitMode200;
    p.ClearBlack = kCrop;
    p.SaveImage = 4;
    p.FileFormat = 10;
    p.Quality = kBenchKitQuality;
    std::snprintf(p.BaseFilename, sizeof p.BaseFilename, "%s/qx6xxrun", BenchScratchBase().c_str());
    const Qx6xxState &s = Qx6xx();
    for (auto _ : state) {
        RunImages pending;
        Qx6xxBuildImages(s.lenFront, s.lenBack, true, pending);
        Qx6xxQueueImages(pending);
    }
    Qx6xxResetRing();
    std::remove((BenchScratchBase() + "/qx6xxrun0000FF.JPG").c_str());
    std::remove((BenchScratchBase() + "/qx6xxrun0000BB.JPG").c_str());
}
BENCHMARK(RunDocumentImageStage)->Unit(benchmark::kMillisecond);

void LibjpegTwoImages(benchmark::State &state)
{
    if (BenchReady(state, Document()))
        BenchLibjpegDocument(state, Dibs, BenchScratchBase() + "/qx6xxbench_ref_FF.JPG",
                             BenchScratchBase() + "/qx6xxbench_ref_BB.JPG");
}
BENCHMARK(LibjpegTwoImages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
