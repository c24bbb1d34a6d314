// Locator time and peak memory per cheque at 200 and 300 dpi, with and
// without symbols, beside zxing-cpp reading the same cheques and libdmtx's
// time to find nothing; DvkRS's worst blocks.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target dvkbarcode_bench && build-bench/bench/dvkbarcode_bench
#include "DvkBarcodeLocate.h"
#include "DvkRS.h"
#include "imagelayer/DvkImageLayer.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <dmtx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Cheque {
    void *dib = nullptr;
    std::vector<uint8_t> grey;  // top row first, for the peers
    int width = 0, height = 0;
};

const Cheque &cheque(const std::string &name)
{
    static std::vector<std::pair<std::string, Cheque>> cache;
    for (auto &c : cache)
        if (c.first == name)
            return c.second;
    Cheque c;
    c.dib = IMGReadBMP((std::string(QX_SYMBOL_CORPUS) + "/" + name + ".bmp").c_str());
    if (!c.dib) {
        fprintf(stderr, "no %s in %s\n", name.c_str(), QX_SYMBOL_CORPUS);
        exit(1);
    }
    GreyImage g;
    IMGConvertFromBMP(c.dib, g);
    c.width = g.width;
    c.height = g.height;
    c.grey.resize(g.pixels.size());
    for (int y = 0; y < g.height; ++y)
        memcpy(&c.grey[size_t(g.height - 1 - y) * size_t(g.width)], &g.pixels[size_t(y) * size_t(g.width)], size_t(g.width));
    cache.emplace_back(name, std::move(c));
    return cache.back().second;
}

// Peak of the C++ heap while a search runs: every operator new of the
// process (the locator's included) goes through the counting pair below.
std::atomic<size_t> heapNow{0}, heapPeak{0};

double peakMegabytes(const void *dib, int type)
{
    heapPeak = heapNow.load();
    const size_t before = heapNow;
    RgnSet *set = nullptr;
    DVKBARCODELOCATE_Find(dib, type, &set);
    DVKBARCODELOCATE_FreeRgnSet(&set);
    return double(heapPeak - before) / (1024.0 * 1024.0);
}

void locate(benchmark::State &state, const char *name, int type)
{
    const Cheque &c = cheque(name);
    int regions = 0;
    for (auto _ : state) {
        RgnSet *set = nullptr;
        regions = DVKBARCODELOCATE_Find(c.dib, type, &set) == 0 ? set->count : 0;
        DVKBARCODELOCATE_FreeRgnSet(&set);
    }
    state.counters["regions"] = regions;
    state.counters["peak_MB"] = peakMegabytes(c.dib, type);
}

void zxing(benchmark::State &state, const char *name, ZXing::BarcodeFormat format)
{
    const Cheque &c = cheque(name);
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    int read = 0;
    for (auto _ : state) {
        const auto results = ZXing::ReadBarcodes(ZXing::ImageView(c.grey.data(), c.width, c.height, ZXing::ImageFormat::Lum), hints);
        read = int(results.size());
    }
    state.counters["read"] = read;
}

// libdmtx's search for Data Matrix regions on the cheque: every region it
// proposes is tried.
void libdmtx(benchmark::State &state, const char *name)
{
    const Cheque &c = cheque(name);
    std::vector<uint8_t> pixels = c.grey;
    int read = 0;
    for (auto _ : state) {
        DmtxImage *img = dmtxImageCreate(pixels.data(), c.width, c.height, DmtxPack8bppK);
        DmtxDecode *dec = dmtxDecodeCreate(img, 1);
        read = 0;
        while (DmtxRegion *reg = dmtxRegionFindNext(dec, nullptr)) {
            if (DmtxMessage *msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined)) {
                ++read;
                dmtxMessageDestroy(&msg);
            }
            dmtxRegionDestroy(&reg);
        }
        dmtxDecodeDestroy(&dec);
        dmtxImageDestroy(&img);
    }
    state.counters["read"] = read;
}

// The worst a block asks of DvkRS: the most check symbols a word can carry
// and as many errors as they correct.
void rsWorst(benchmark::State &state, int length, int nCheck, int poly, int fcr)
{
    RsEnv *env = nullptr;
    DVKRS_CreateEnviroment(2, 256, poly, fcr, &env);
    std::mt19937 rng(3);
    std::vector<int> zero(size_t(length), 0), word;
    int corrected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        word = zero;  // the zero word is a codeword of every such code
        for (int e = 0; e < nCheck / 2; ++e)
            word[size_t(e * (length / (nCheck / 2)))] = 1 + int(rng() % 255u);
        state.ResumeTiming();
        DVKRS_CorrectErrors(env, word.data(), length, nCheck, nullptr, &corrected);
    }
    state.counters["corrected"] = corrected;
    DVKRS_ReleaseEnv(&env);
}

}  // namespace

// Sizes kept in front of each block; visible so that the libraries' calls
// land here too.
__attribute__((visibility("default"))) void *operator new(size_t n)
{
    auto *p = static_cast<size_t *>(malloc(n + 16));
    if (!p)
        throw std::bad_alloc();
    *p = n;
    const size_t now = heapNow += n;
    size_t peak = heapPeak;
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return reinterpret_cast<char *>(p) + 16;
}
__attribute__((visibility("default"))) void operator delete(void *q) noexcept
{
    if (!q)
        return;
    auto *p = reinterpret_cast<size_t *>(static_cast<char *>(q) - 16);
    heapNow -= *p;
    free(p);
}
__attribute__((visibility("default"))) void operator delete(void *q, size_t) noexcept { operator delete(q); }

BENCHMARK_CAPTURE(locate, dm_200_symbol, "cheque_200_8", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, dm_200_none, "plain_200", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, dm_300_symbol, "cheque_300_8", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, dm_300_none, "plain_300", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, qr_200_symbol, "cheque_200_8", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, qr_200_none, "plain_200", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, qr_300_symbol, "cheque_300_8", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(locate, qr_300_none, "plain_300", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zxing, dm_200_symbol, "cheque_200_8", ZXing::BarcodeFormat::DataMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zxing, dm_300_symbol, "cheque_300_8", ZXing::BarcodeFormat::DataMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zxing, qr_200_symbol, "cheque_200_8", ZXing::BarcodeFormat::QRCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zxing, qr_300_symbol, "cheque_300_8", ZXing::BarcodeFormat::QRCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libdmtx, none_200, "plain_200")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(libdmtx, none_300, "plain_300")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(rsWorst, dm_218_62, 218, 62, 301, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rsWorst, qr_153_30, 153, 30, 285, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rsWorst, full_255_64, 255, 64, 285, 0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
