// Host cost of the QX170 builders for one document side (six inches of
// transport): 8-bit grey at 200 dpi (mode 5), colour at 300 dpi (mode 22)
// and grey + UV at 200 dpi with the host's shading (mode 41), against
// Pixkit encoding the mode-5 side as JPEG in the same run.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target qx170_builder_bench
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx170_builder_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "QxWin.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

constexpr uint32_t kLines300 = 1800;

std::vector<uint8_t> Raw(uint32_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = 12345;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(64 + (x >> 24) % 160);
    }
    return v;
}

void Build(benchmark::State &state, int16_t mode, uint32_t planeBytes, bool shaded) {
    Qx170State &s = Qx170();
    s.fSoftShading = shaded ? 1 : 0;
    s.UVFirmware = shaded ? 2 : 0;
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 1296; ++k) {
            Qx170Shading().offset[t][k] = 3;
            Qx170Shading().gain[t][k] = t < 2 ? 136 : 70;
        }
    const std::vector<uint8_t> raw = Raw(3 * planeBytes);
    for (auto _ : state) {
        HANDLE dib = nullptr, dib2 = nullptr;
        RawToDib_Qx170(planeBytes, raw.data(), &dib, &dib2, mode, 0, 10, 0);
        benchmark::DoNotOptimize(dib);
        if (dib)
            GlobalFree(dib);
        if (dib2)
            GlobalFree(dib2);
    }
}

void Mode5Grey200(benchmark::State &state) { Build(state, 5, kLines300 * 2 / 3 * 864, false); }
void Mode22Colour300(benchmark::State &state) { Build(state, 22, kLines300 * 1296, false); }
void Mode41ShadedUV200(benchmark::State &state) { Build(state, 41, kLines300 * 2 / 3 * 1296, true); }
BENCHMARK(Mode5Grey200)->Unit(benchmark::kMillisecond);
BENCHMARK(Mode22Colour300)->Unit(benchmark::kMillisecond);
BENCHMARK(Mode41ShadedUV200)->Unit(benchmark::kMillisecond);

// The same mode-5 side saved as JPEG by Pixkit.
void PixkitJpegOfMode5(benchmark::State &state) {
    const char *given = std::getenv("QX_BIN_DIR");
    char bin[PATH_MAX] = {};
    if (given == nullptr || realpath(given, bin) == nullptr) {
        state.SkipWithError("QX_BIN_DIR");
        return;
    }
    QxProcessAttach(bin);
    CaricamentoLibrerie();
    Qx170().fSoftShading = 0;
    Qx170().UVFirmware = 0;
    const uint32_t bytes = kLines300 * 2 / 3 * 864;
    const std::vector<uint8_t> raw = Raw(bytes);
    HANDLE dib = nullptr;
    RawToDib_Qx170(bytes, raw.data(), &dib, nullptr, 5, 0, 10, 0);
    const std::string name = std::string("/tmp/qx170bench_") + std::to_string(GetCurrentProcessId()) + ".jpg";
    for (auto _ : state) {
        SaveImageRecord rec{};
        rec.quality = 60;
        rec.hImage = dib;
        std::snprintf(rec.filename, sizeof rec.filename, "%s", name.c_str());
        if (WmSaveJPEG(&rec) != 0) {
            state.SkipWithError("Pixkit JPEG");
            break;
        }
    }
    GlobalFree(dib);
    std::remove(name.c_str());
}
BENCHMARK(PixkitJpegOfMode5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
