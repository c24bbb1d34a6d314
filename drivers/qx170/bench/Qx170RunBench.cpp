// Host cost of one document of a QX170 run at 200 dpi grey with both sides
// saved as JPEG (scan mode 5, SaveImage 4, FileFormat 10), against the same
// work of a QX31 run on the same kind of cheque in the same program: the
// raw planes to front and rear DIBs, then both written as JPEG by the
// kit's save task.  Each unit's planes come from one document of its
// simulated unit, read once.  Files go to a private folder removed at exit.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target qx170_run_bench
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx170_run_bench --benchmark_repetitions=5
//       --benchmark_display_aggregates_only=true
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DrvBench.h"
#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx31Front.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

constexpr int16_t kGrey200 = 5;

BenchFolder &Scratch() {
    static BenchFolder f("/tmp/qx170bench.XXXXXX");
    return f;
}

const std::string &Folder() { return Scratch().dir(); }

// The kit's locks go to the private folder before its start-up makes any.
__attribute__((constructor(101))) void PrivateLocks() { Scratch(); }

// The raw planes of one document of each unit.
struct Planes {
    std::vector<uint8_t> front, rear;
    uint32_t frontLength = 0, rearLength = 0;
};

bool Units() {
    static const bool ready = [] {
        char bin[PATH_MAX] = {};
        if (Folder().empty() || !BenchAttachKit(bin))
            return false;
        BenchSimulate(bin, "QX31,QX170");
        if (QX31_Open(nullptr, nullptr) != 0 ||
            QX31_DocHandle(nullptr, 0, 0, 1, 'X', kGrey200, 0, 0, 'G', 0, 0, nullptr, 0) != 0)
            return false;
        if (QX170_Open(nullptr, nullptr) != 0 ||
            QX170_DocHandle(nullptr, 0, 0, 1, 'X', kGrey200, 0, 1, 'W', 1, 0, 0) != 0)
            return false;
        return true;
    }();
    return ready;
}

const Planes &Qx170Planes() {
    static const Planes p = [] {
        Planes out;
        HANDLE f = nullptr, b = nullptr;
        if (QX170_ReadImage(nullptr, 0, 'X', &f, &b, nullptr, nullptr) != 0 || f == nullptr || b == nullptr)
            return out;
        // The raw buffers still hold the planes just built: a mode-5 plane
        // is one byte per pixel, one line per column of the image.
        const auto *fh = static_cast<const BITMAPINFOHEADER *>(f);
        const auto *bh = static_cast<const BITMAPINFOHEADER *>(b);
        out.frontLength = static_cast<uint32_t>(fh->biWidth) * static_cast<uint32_t>(fh->biHeight);
        out.rearLength = static_cast<uint32_t>(bh->biWidth) * static_cast<uint32_t>(bh->biHeight);
        out.front.assign(Qx170().RawFront, Qx170().RawFront + out.frontLength);
        out.rear.assign(Qx170().RawRear, Qx170().RawRear + out.rearLength);
        GlobalFree(f);
        GlobalFree(b);
        return out;
    }();
    return p;
}

int32_t SaveJpeg(HANDLE image, const char *letters) {
    return BenchKitJpeg(image, Folder() + "/doc0000" + letters + ".JPG");
}

void Qx170Document(benchmark::State &state) {
    if (!Units() || Qx170Planes().front.empty()) {
        state.SkipWithError("no simulated units (QX_BIN_DIR)");
        return;
    }
    const Planes &p = Qx170Planes();
    for (auto _ : state) {
        HANDLE f = nullptr, f2 = nullptr, b = nullptr, b2 = nullptr;
        RawToDib_Qx170(p.frontLength, p.front.data(), &f, &f2, kGrey200, 0, 10, 0);
        RawToDib_Qx170(p.rearLength, p.rear.data(), &b, &b2, kGrey200, 0, 12, 0);
        benchmark::DoNotOptimize(SaveJpeg(f, "FF"));
        benchmark::DoNotOptimize(SaveJpeg(b, "BB"));
        for (HANDLE h : {f, f2, b, b2})
            if (h != nullptr)
                GlobalFree(h);
    }
    state.SetItemsProcessed(state.iterations());
}

void Qx31Document(benchmark::State &state) {
    if (!Units()) {
        state.SkipWithError("no simulated units (QX_BIN_DIR)");
        return;
    }
    for (auto _ : state) {
        HANDLE f = nullptr, b = nullptr, uv = nullptr;
        Qx31Parts().rawToDib('X', kGrey200, 0, 0, 0, &f, &b, &uv);
        benchmark::DoNotOptimize(SaveJpeg(f, "FF"));
        benchmark::DoNotOptimize(SaveJpeg(b, "BB"));
        for (HANDLE h : {f, b, uv})
            if (h != nullptr)
                GlobalFree(h);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Qx170Document)->Unit(benchmark::kMillisecond);
BENCHMARK(Qx31Document)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
