// Time per cheque side (8-bit grey, 300 dpi: 2480 x 1040; 200 dpi: 1654 x 694)
// of the resamplers, the in-place reductions and the rotation engine.
#include "DibConvert.h"
#include "DibReduce.h"
#include "RTBuffers.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace qx::img;

namespace {
// Fills the pixels with a repeating ramp kept to its low byte: x = 40, y = 0 gives 280 & 255 = 24.
// The caller frees the block.
HGLOBAL Cheque(int32_t width, int32_t height) {
    HGLOBAL block = AllocateDib(8, width, height, 300);
    const DibView v = DibViewOf(block);
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x) v.row(y)[x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
    return block;
}

// One source serves all iterations, while each result is freed inside the timed loop, so its
// release counts towards the measured time.
void Resample(benchmark::State &state, int (*fn)(const void *, HGLOBAL *)) {
    HGLOBAL src = Cheque(1654, 694);
    for (auto _ : state) {
        HGLOBAL out = nullptr;
        fn(src, &out);
        GlobalFree(out);
    }
    GlobalFree(src);
}

void Reduce(benchmark::State &state, int (*fn)(void *)) {
    HGLOBAL master = Cheque(2480, 1040);
    const size_t bytes = GlobalSize(master);
    HGLOBAL work = GlobalAlloc(GPTR, bytes);
    for (auto _ : state) {
        state.PauseTiming();
        // The reduction overwrites its input, so every pass starts from a fresh copy of the whole
        // block; the clock is stopped to keep the copy out of the figure.
        std::memcpy(work, master, bytes);
        state.ResumeTiming();
        fn(work);
    }
    GlobalFree(work);
    GlobalFree(master);
}

void Rotate(benchmark::State &state) {
    // 1656 is the 1654-pixel row rounded up to a multiple of four, and the stride below must match
    // it.
    std::vector<uint8_t> src(static_cast<size_t>(1656) * 694, 128);
    RotateLTArgs a;
    a.source = src.data();
    a.sourceStride = 1656;
    a.sourceHeight = 694;
    a.originX = 20;
    a.originY = 10;
    a.destWidth = 1600;
    a.destHeight = 660;
    a.baseAngle = 0.01f;
    // A right angle beyond baseAngle: 0.01 + 1.5707963, which keeps the two directions
    // perpendicular.
    a.heightAngle = 1.5807963f;
    for (auto _ : state) {
        RTFreeBuffer(RotateLT(a));
    }
}
}  // namespace

BENCHMARK_CAPTURE(Resample, to100, ResampleImage200to100);
BENCHMARK_CAPTURE(Resample, to120, ResampleImage200to120);
BENCHMARK_CAPTURE(Resample, to240, ResampleImage200to240);
BENCHMARK_CAPTURE(Resample, to254, ResampleImage200to254);
BENCHMARK_CAPTURE(Reduce, to100dpi, Reduce300to100dpi);
BENCHMARK_CAPTURE(Reduce, to200dpi, Reduce300to200dpi);
BENCHMARK_CAPTURE(Reduce, to200dpi16Gray, Reduce300to200dpi16Gray);
BENCHMARK_CAPTURE(Reduce, rows, Reduce300to200dpiRows);
BENCHMARK(Rotate);
BENCHMARK_MAIN();
