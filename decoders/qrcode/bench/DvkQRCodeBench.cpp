// Read rate, misreads and median time per whole cheque at 200 and 300 dpi
// for DvkQRCode (bound by name, as the kit binds it), zxing-cpp and zbar on
// the same seeded cheques; time to answer "no symbol" on cheques without
// one, beside libdmtx's; the locator alone on the same cheques, for the
// share of DvkQRCode's own work.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target dvkqrcode_bench && build-bench/bench/dvkqrcode_bench
#include "DvkQRCode.h"

#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

// zbar's C++ wrapper names a class that ZXing's headers define as a macro.
#include <zbar.h>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>
#include <benchmark/benchmark.h>
#include <dmtx.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kCheques = 16;

struct Cheque {
    qxfix::Fixture fixture;
    std::vector<uint8_t> grey;  // top row first, for the peers
    int width = 0, height = 0;
    std::string text;
};

// Seeded: version 1 to 10, level, angle, blur and noise change per cheque.
const std::vector<Cheque> &cheques(int dpi, bool withSymbol)
{
    static std::vector<Cheque> sets[2][2];
    std::vector<Cheque> &set = sets[dpi == 300][withSymbol];
    if (!set.empty())
        return set;
    std::mt19937 rng(uint32_t(dpi * 2 + withSymbol));
    const char levels[] = {'L', 'M', 'Q', 'H'};
    for (int i = 0; i < kCheques; ++i) {
        qxfix::ChequeSpec spec;
        spec.dpi = dpi;
        spec.depth = 8;
        spec.seed = rng();
        spec.blurSigmaPx = 0.4 + 0.1 * double(rng() % 5);
        spec.noise = 4 + int(rng() % 12);
        spec.background = i % 2 == 1;
        Cheque c;
        if (withSymbol) {
            qxfix::Symbol s;
            s.kind = qxfix::Kind::QR;
            c.text = "QX cheque " + std::to_string(rng() % 1000000) + " / " + std::to_string(i);
            s.text = c.text;
            qxfix::qrencodeMatrix(s.text, levels[rng() % 4], 1 + int(rng() % 10), s.matrix);
            s.moduleMm = 0.5 + 0.05 * double(rng() % 6);
            s.centreXmm = 60 + double(rng() % 50);
            s.centreYmm = 50 + double(rng() % 20);
            s.angleDeg = double(rng() % 360);
            s.quietModules = 4;
            spec.symbols = {s};
        }
        c.fixture = qxfix::buildCheque(spec);
        GreyImage g;
        IMGConvertFromBMP(c.fixture.dib.data(), g);
        c.width = g.width;
        c.height = g.height;
        c.grey.resize(g.pixels.size());
        for (int y = 0; y < g.height; ++y)
            memcpy(&c.grey[size_t(g.height - 1 - y) * size_t(g.width)], &g.pixels[size_t(y) * size_t(g.width)],
                   size_t(g.width));
        set.push_back(std::move(c));
    }
    return set;
}

// Every reader answers the texts it found on one cheque.
using Reader = std::vector<std::string> (*)(const Cheque &);

std::vector<std::string> dvkqrcode(const Cheque &c)
{
    using Decode = int (*)(const void *, int, int, int, int, int, int *, char *);
    static Decode decode = [] {
        HMODULE m = LoadLibraryA(QX_BIN_DIR "/DvkQRCode.DLL");
        return m ? reinterpret_cast<Decode>(GetProcAddress(m, "QRCODE_Decode")) : nullptr;
    }();
    std::vector<std::string> out;
    if (!decode)
        return out;
    char text[4096];
    int capacity = sizeof text;
    if (decode(c.fixture.dib.data(), 0, 0, 0, 0, 0, &capacity, text) == QRCODE_OK)
        for (const char *p = text; *p; p += strlen(p) + 1)
            out.emplace_back(p);
    return out;
}

// The locator alone on the page DvkQRCode hands it (the cheques are 8-bit
// grey, which goes to it as it is): the rest of DvkQRCode's time is its own.
std::vector<std::string> locatorOnly(const Cheque &c)
{
    using Find = int (*)(const void *, int, void **);
    using Free = int (*)(void **);
    static HMODULE m = LoadLibraryA(QX_BIN_DIR "/DvkBarcodeLocate.DLL");
    static Find find = m ? reinterpret_cast<Find>(GetProcAddress(m, "DVKBARCODELOCATE_Find")) : nullptr;
    static Free release = m ? reinterpret_cast<Free>(GetProcAddress(m, "DVKBARCODELOCATE_FreeRgnSet")) : nullptr;
    if (find && release) {
        void *set = nullptr;
        if (find(c.fixture.dib.data(), 1, &set) == 0)
            release(&set);
    }
    return {};
}

std::vector<std::string> zxingRead(const Cheque &c)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    std::vector<std::string> out;
    for (const auto &r : ZXing::ReadBarcodes(ZXing::ImageView(c.grey.data(), c.width, c.height,
                                                              ZXing::ImageFormat::Lum),
                                             hints))
        out.push_back(ZXing::TextUtfEncoding::ToUtf8(r.text()));
    return out;
}

std::vector<std::string> zbarRead(const Cheque &c)
{
    zbar::zbar_image_scanner_t *scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t *image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(c.width), unsigned(c.height));
    zbar::zbar_image_set_data(image, c.grey.data(), c.grey.size(), nullptr);
    std::vector<std::string> out;
    if (zbar::zbar_scan_image(scanner, image) > 0)
        for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s))
            out.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return out;
}

std::vector<std::string> libdmtx(const Cheque &c)
{
    std::vector<uint8_t> pixels = c.grey;
    std::vector<std::string> out;
    DmtxImage *img = dmtxImageCreate(pixels.data(), c.width, c.height, DmtxPack8bppK);
    DmtxDecode *dec = dmtxDecodeCreate(img, 1);
    while (DmtxRegion *reg = dmtxRegionFindNext(dec, nullptr)) {
        if (DmtxMessage *msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined)) {
            out.emplace_back(reinterpret_cast<const char *>(msg->output), msg->outputIdx);
            dmtxMessageDestroy(&msg);
        }
        dmtxRegionDestroy(&reg);
    }
    dmtxDecodeDestroy(&dec);
    dmtxImageDestroy(&img);
    return out;
}

// The reading thread's own time: the machine is shared, and wall time
// would mostly measure the other programs.
double threadMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Each iteration reads every cheque of the set once; counters give the
// read rate, the misreads and the median thread time a cheque.
void readSet(benchmark::State &state, Reader reader, int dpi, bool withSymbol)
{
    const std::vector<Cheque> &set = cheques(dpi, withSymbol);
    std::vector<double> times;
    int read = 0, misread = 0, runs = 0;
    for (auto _ : state) {
        read = misread = 0;
        for (const Cheque &c : set) {
            const double t0 = threadMs();
            const std::vector<std::string> texts = reader(c);
            times.push_back(threadMs() - t0);
            for (const std::string &t : texts)
                (t == c.text ? read : misread) += 1;
        }
        ++runs;
    }
    std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
    state.counters["read"] = read;
    state.counters["of"] = double(set.size());
    state.counters["misread"] = misread;
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
}

}  // namespace

BENCHMARK_CAPTURE(readSet, dvkqrcode_200, dvkqrcode, 200, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, locator_only_200, locatorOnly, 200, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, zxing_200, zxingRead, 200, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, zbar_200, zbarRead, 200, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, dvkqrcode_300, dvkqrcode, 300, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, locator_only_300, locatorOnly, 300, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, zxing_300, zxingRead, 300, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, zbar_300, zbarRead, 300, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, dvkqrcode_none_200, dvkqrcode, 200, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, libdmtx_none_200, libdmtx, 200, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(readSet, dvkqrcode_none_300, dvkqrcode, 300, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, libdmtx_none_300, libdmtx, 300, false)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
