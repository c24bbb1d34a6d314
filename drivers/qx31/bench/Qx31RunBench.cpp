// Host cost of one document of a QX31 run at 200 dpi: the raw stream to
// front and rear DIBs, the magnetic codeline, the resolution step and both
// images saved as JPEG, against libjpeg-turbo alone writing the same two
// images.  The stream is one cheque of the simulated unit, read once.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target qx31_run_bench
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx31_run_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Dib.h"
#include "Qx31Front.h"
#include "Qx31Loop.h"
#include "Qx31Raw.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "Tasks.h"

namespace {

constexpr int16_t kScanMode200 = 5;  // 256 greys at 200 dpi
constexpr int32_t kKitQuality = 60;  // the kit's scale: 2 best .. 255
constexpr int kLibjpegQuality = 77;  // what the kit's 60 becomes for libjpeg

std::string Folder() {
    const char *shm = "/dev/shm";
    return GetFileAttributesA(shm) != INVALID_FILE_ATTRIBUTES ? shm : "/tmp";
}

// One document in the internal buffers; false when the unit cannot be had.
bool Document() {
    static const bool ready = [] {
        // The libraries are found from an absolute folder only.
        const char *given = std::getenv("QX_BIN_DIR");
        char bin[PATH_MAX] = {};
        if (given == nullptr || realpath(given, bin) == nullptr)
            return false;
        QxProcessDetach();
        QxProcessAttach(bin);
        CaricamentoLibrerie();
        QxUsbSetSimulatorFolder(bin);
        setenv("QX_SIMULATOR", "QX31", 1);
        setenv("QX_SIMULATOR_DOCUMENTS", "1", 1);
        QxUsbResetBackend();
        if (QX31_Open(nullptr, nullptr) != 0)
            return false;
        return QX31_DocHandle(nullptr, 0, 0, 1, 'X', kScanMode200, 0, 0, 'G', 0, 0, nullptr, 0) == 0;
    }();
    return ready;
}

// Both sides of the document as the run hands them on at 200 dpi; false
// (the benchmark skipped) without a simulated unit.
bool ImagesAt200Dpi(benchmark::State &state, HANDLE *f, HANDLE *r, HANDLE *uv) {
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return false;
    }
    Qx31Parts().rawToDib('X', kScanMode200, 0, 0, 0, f, r, uv);
    ConvertScanResolution_Qx31(kScanMode200, *f);
    ConvertScanResolution_Qx31(kScanMode200, *r);
    return true;
}

void HostPerDocument(benchmark::State &state) {
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    const Qx31PartsOps &parts = Qx31Parts();
    auto decode = reinterpret_cast<Qx31MicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    const std::string front = Folder() + "/qx31bench_FF.JPG";
    const std::string rear = Folder() + "/qx31bench_BB.JPG";
    for (auto _ : state) {
        HANDLE f = nullptr, r = nullptr, uv = nullptr;
        parts.rawToDib('X', kScanMode200, 0, 0, 0, &f, &r, &uv);
        char codeline[256] = {};
        int16_t length = sizeof codeline;
        if (decode != nullptr)
            decode(1, 1, 3, parts.e13bSignal(), parts.cmc7Signal(), f, codeline, &length);
        ConvertScanResolution_Qx31(kScanMode200, f);
        ConvertScanResolution_Qx31(kScanMode200, r);
        for (auto [image, name] : {std::pair{f, &front}, std::pair{r, &rear}}) {
            SaveImageRecord rec{};
            rec.quality = kKitQuality;
            rec.hImage = image;
            std::snprintf(rec.filename, sizeof rec.filename, "%s", name->c_str());
            WmSaveJPEG(&rec);
        }
        for (HANDLE h : {f, r, uv})
            if (h != nullptr)
                GlobalFree(h);
    }
    std::remove(front.c_str());
    std::remove(rear.c_str());
}
BENCHMARK(HostPerDocument)->Unit(benchmark::kMillisecond);

// The steps one at a time, to see where a document's time goes.
void StepRawToDibs(benchmark::State &state) {
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    for (auto _ : state) {
        HANDLE f = nullptr, r = nullptr, uv = nullptr;
        Qx31Parts().rawToDib('X', kScanMode200, 0, 0, 0, &f, &r, &uv);
        for (HANDLE h : {f, r, uv})
            if (h != nullptr)
                GlobalFree(h);
    }
}
BENCHMARK(StepRawToDibs)->Unit(benchmark::kMillisecond);

// The unit's stream split into the signals and the two planes, as each read
// does before the images are built.
void StepSplit(benchmark::State &state) {
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    const Qx31RawBuffers &r = Qx31Raw();
    for (auto _ : state)
        SplitFilmGray_Qx31(r.size, r.stream, r.e13b, r.cmc7, r.front, r.rear);
}
BENCHMARK(StepSplit)->Unit(benchmark::kMillisecond);

void StepCodeline(benchmark::State &state) {
    // The libraries are bound by the first document: look the decoder up after it.
    const bool ready = Document();
    auto decode = reinterpret_cast<Qx31MicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    if (!ready || decode == nullptr) {
        state.SkipWithError("no simulated unit or no MICR decoder");
        return;
    }
    const Qx31PartsOps &parts = Qx31Parts();
    for (auto _ : state) {
        char codeline[256] = {};
        int16_t length = sizeof codeline;
        decode(1, 1, 3, parts.e13bSignal(), parts.cmc7Signal(), nullptr, codeline, &length);
        benchmark::DoNotOptimize(codeline);
    }
}
BENCHMARK(StepCodeline)->Unit(benchmark::kMillisecond);

void StepResolution(benchmark::State &state) {
    if (!Document()) {
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        HANDLE f = nullptr, r = nullptr, uv = nullptr;
        Qx31Parts().rawToDib('X', kScanMode200, 0, 0, 0, &f, &r, &uv);
        state.ResumeTiming();
        ConvertScanResolution_Qx31(kScanMode200, f);
        ConvertScanResolution_Qx31(kScanMode200, r);
        state.PauseTiming();
        for (HANDLE h : {f, r, uv})
            if (h != nullptr)
                GlobalFree(h);
        state.ResumeTiming();
    }
}
BENCHMARK(StepResolution)->Unit(benchmark::kMillisecond);

void StepSaveTwoJpegs(benchmark::State &state) {
    HANDLE f = nullptr, r = nullptr, uv = nullptr;
    if (!ImagesAt200Dpi(state, &f, &r, &uv))
        return;
    const std::string name = Folder() + "/qx31bench_save.JPG";
    for (auto _ : state) {
        for (HANDLE image : {f, r}) {
            SaveImageRecord rec{};
            rec.quality = kKitQuality;
            rec.hImage = image;
            std::snprintf(rec.filename, sizeof rec.filename, "%s", name.c_str());
            WmSaveJPEG(&rec);
        }
    }
    for (HANDLE h : {f, r, uv})
        if (h != nullptr)
            GlobalFree(h);
    std::remove(name.c_str());
}
BENCHMARK(StepSaveTwoJpegs)->Unit(benchmark::kMillisecond);

// libjpeg-turbo writing an 8-bit grey DIB, bottom-up rows as the DIB keeps them.
void WriteJpeg(HANDLE dib, const char *path) {
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    const int width = bih->biWidth;
    const int height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    const int stride = (width + 3) & ~3;
    const uint8_t *bits = reinterpret_cast<const uint8_t *>(bih) + bih->biSize + 256 * sizeof(RGBQUAD);
    FILE *out = std::fopen(path, "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kLibjpegQuality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bits + static_cast<size_t>(height - 1 - c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    GlobalUnlock(dib);
}

void LibjpegTwoImages(benchmark::State &state) {
    HANDLE f = nullptr, r = nullptr, uv = nullptr;
    if (!ImagesAt200Dpi(state, &f, &r, &uv))
        return;
    const std::string front = Folder() + "/qx31bench_ref_FF.JPG";
    const std::string rear = Folder() + "/qx31bench_ref_BB.JPG";
    for (auto _ : state) {
        WriteJpeg(f, front.c_str());
        WriteJpeg(r, rear.c_str());
    }
    for (HANDLE h : {f, r, uv})
        if (h != nullptr)
            GlobalFree(h);
    std::remove(front.c_str());
    std::remove(rear.c_str());
}
BENCHMARK(LibjpegTwoImages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
