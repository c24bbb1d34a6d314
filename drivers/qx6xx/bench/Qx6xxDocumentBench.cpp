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
#include "DrvBenchJpeg.h"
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
constexpr int32_t kKitQuality = 60; // the kit's scale: 2 best .. 255

std::string Folder()
{
    const char *shm = "/dev/shm";
    return GetFileAttributesA(shm) != INVALID_FILE_ATTRIBUTES ? shm : "/tmp";
}

// One document's planes in the driver's raw buffers; false without a unit.
bool Document()
{
    static const bool ready = [] {
        const char *given = std::getenv("QX_BIN_DIR");
        char bin[PATH_MAX] = {};
        if (given == nullptr || realpath(given, bin) == nullptr)
            return false;
        QxProcessDetach();
        QxProcessAttach(bin);
        CaricamentoLibrerie();
        QxUsbSetSimulatorFolder(bin);
        setenv("QX_SIMULATOR", "QX640", 1);
        setenv("QX_SIMULATOR_DOCUMENTS", "1", 1);
        QxUsbResetBackend();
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

void SaveKit(HANDLE image, const std::string &name)
{
    SaveImageRecord rec{};
    rec.quality = kKitQuality;
    rec.hImage = image;
    std::snprintf(rec.filename, sizeof rec.filename, "%s", name.c_str());
    WmSaveJPEG(&rec);
}

void HostPerDocument(benchmark::State &state)
{
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    const std::string front = Folder() + "/qx6xxbench_FF.JPG";
    const std::string rear = Folder() + "/qx6xxbench_BB.JPG";
    for (auto _ : state) {
        HANDLE f = nullptr, r = nullptr;
        Dibs(&f, &r);
        SaveKit(f, front);
        SaveKit(r, rear);
        GlobalFree(f);
        GlobalFree(r);
    }
    std::remove(front.c_str());
    std::remove(rear.c_str());
}
BENCHMARK(HostPerDocument)->Unit(benchmark::kMillisecond);

void StepPlanesToCroppedDibs(benchmark::State &state)
{
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    for (auto _ : state) {
        HANDLE f = nullptr, r = nullptr;
        Dibs(&f, &r);
        GlobalFree(f);
        GlobalFree(r);
    }
}
BENCHMARK(StepPlanesToCroppedDibs)->Unit(benchmark::kMillisecond);

// One document of a run after the unit's data are in: the builders, the
// image stage (the run's own step) and both JPEG files written by it.
void RunDocumentImageStage(benchmark::State &state)
{
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    Qx6xxResetRing();
    Qx6xxRunParams &p = Qx6xxRun().params;
    p = Qx6xxRunParams{};
    p.Side = 'X';
    p.UnitScanMode = kUnitMode200;
    p.ScanMode = kUnitMode200;
    p.ClearBlack = kCrop;
    p.SaveImage = 4;
    p.FileFormat = 10;
    p.Quality = kKitQuality;
    std::snprintf(p.BaseFilename, sizeof p.BaseFilename, "%s/qx6xxrun", Folder().c_str());
    const Qx6xxState &s = Qx6xx();
    for (auto _ : state) {
        Qx6xxPending pending;
        Qx6xxBuildImages(s.lenFront, s.lenBack, true, pending);
        Qx6xxQueueImages(pending, false);
    }
    Qx6xxResetRing();
    std::remove((Folder() + "/qx6xxrun0000FF.JPG").c_str());
    std::remove((Folder() + "/qx6xxrun0000BB.JPG").c_str());
}
BENCHMARK(RunDocumentImageStage)->Unit(benchmark::kMillisecond);


void LibjpegTwoImages(benchmark::State &state)
{
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    HANDLE f = nullptr, r = nullptr;
    Dibs(&f, &r);
    const std::string front = Folder() + "/qx6xxbench_ref_FF.JPG";
    const std::string rear = Folder() + "/qx6xxbench_ref_BB.JPG";
    for (auto _ : state) {
        BenchWriteJpeg(f, front.c_str());
        BenchWriteJpeg(r, rear.c_str());
    }
    GlobalFree(f);
    GlobalFree(r);
    std::remove(front.c_str());
    std::remove(rear.c_str());
}
BENCHMARK(LibjpegTwoImages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
