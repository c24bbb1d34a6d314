// Accuracy and speed of the deskew library on seeded synthetic cheques
// (a sheet with print, 200 dpi, skewed up to 10 degrees either way, on a
// noisy dark track).  Reports the mean and worst angle error in degrees and
// the time per cheque side.
#include "Gyrolib.h"
#include "SyntheticCheque.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kCheques = 40;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

const std::vector<qx::testing::SyntheticSheet> &Cheques() {
    static const std::vector<qx::testing::SyntheticSheet> sheets = [] {
        std::vector<qx::testing::SyntheticSheet> v;
        std::mt19937 rng(20261212);
        std::uniform_real_distribution<double> angle(-10, 10), jitter(-30, 30);
        for (int i = 0; i < kCheques; ++i) {
            qx::testing::SheetSpec s;
            s.width = 1600;
            s.height = 900;
            s.sheetW = 1260;  // about 160 x 70 mm at 200 dpi
            s.sheetH = 550;
            s.angleDegrees = angle(rng);
            s.centreX = 800 + jitter(rng);
            s.centreY = 450 + jitter(rng) / 3;
            s.paper = 190 + static_cast<int>(rng() % 40);
            s.track = 8 + static_cast<int>(rng() % 20);
            s.noise = 8;
            s.print = true;
            s.seed = static_cast<uint32_t>(1000 + i);
            v.push_back(qx::testing::MakeSheet(s));
        }
        return v;
    }();
    return sheets;
}

void BM_DeskewChequeSide(benchmark::State &state) {
    const auto &sheets = Cheques();
    std::vector<double> errors(sheets.size(), -1);
    size_t i = 0;
    for (auto _ : state) {
        const auto &s = sheets[i % sheets.size()];
        GyroParams p{};
        p.xResolution = p.yResolution = 1;
        BYTE *out = RTAdjustImageEx(s.pixels.data(), s.width, s.height, 1, &p);
        benchmark::DoNotOptimize(out);
        if (errors[i % sheets.size()] < 0)
            errors[i % sheets.size()] = out ? std::fabs(p.baseAngle / kDeg - s.angleDegrees) : 90.0;
        RTFreeBuffer(out);
        ++i;
    }
    double sum = 0, worst = 0;
    int n = 0;
    for (double e : errors)
        if (e >= 0) {
            sum += e;
            worst = std::max(worst, e);
            ++n;
        }
    state.counters["mean_err_deg"] = n ? sum / n : 0;
    state.counters["worst_err_deg"] = worst;
    state.counters["cheques"] = n;
}
BENCHMARK(BM_DeskewChequeSide)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
