// Per kind: read rate, misreads and median time per cheque at 200 and 300
// dpi for Stripex (bound by name as the kit binds it, window all zero),
// zxing-cpp and zbar given the same format on the same seeded cheques; the
// time to answer "no symbol" on cheques without one, beside libdmtx's.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target stripex_bench && build-bench/bench/stripex_bench
#include "Stripex.h"

#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include <zbar.h>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>
#include <benchmark/benchmark.h>
#include <dmtx.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kCheques = 16;

enum Kind { I2of5, Code39, Code128, Ean13, Gs1_128, None };

struct KindInfo {
    int type;       // barcodeType
    int symbology;  // zint -b
    ZXing::BarcodeFormat zxing;
    zbar::zbar_symbol_type_t zbar;
};

const KindInfo kInfo[] = {
    {BAR_TYPE_I2OF5, 3, ZXing::BarcodeFormat::ITF, zbar::ZBAR_I25},
    {BAR_TYPE_CODE39, 8, ZXing::BarcodeFormat::Code39, zbar::ZBAR_CODE39},
    {BAR_TYPE_CODE128, 20, ZXing::BarcodeFormat::Code128, zbar::ZBAR_CODE128},
    {BAR_TYPE_EAN13, 13, ZXing::BarcodeFormat::EAN13, zbar::ZBAR_EAN13},
    {BAR_TYPE_GS1_128, 16, ZXing::BarcodeFormat::Code128, zbar::ZBAR_CODE128},
    {BAR_TYPE_CODE128, 20, ZXing::BarcodeFormat::Code128, zbar::ZBAR_CODE128},
};

struct Cheque {
    qxfix::Fixture fixture;
    std::vector<uint8_t> grey;  // top row first, for the peers
    int width = 0, height = 0;
    std::string text;           // as compared: GS between GS1 fields, no leading FNC1
    double angle = 0;
};

std::string digits(std::mt19937 &rng, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char('0' + rng() % 10);
    return s;
}

std::string from(std::mt19937 &rng, const char *set, int n)
{
    std::string s;
    const size_t len = strlen(set);
    for (int i = 0; i < n; ++i)
        s += set[rng() % len];
    return s;
}

char ean13Check(const std::string &twelve)
{
    int sum = 0;
    for (size_t i = 0; i < 12; ++i)
        sum += (twelve[i] - '0') * (i % 2 ? 3 : 1);
    return char('0' + (10 - sum % 10) % 10);
}

// The zint data and the text every reader should give, in the compared form.
void makeData(Kind kind, std::mt19937 &rng, std::string &data, std::string &text)
{
    switch (kind) {
    case I2of5:
        data = text = digits(rng, 8 + 2 * int(rng() % 4));
        break;
    case Code39:
        data = text = from(rng, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.$/+%", 6 + int(rng() % 8));
        break;
    case Code128:
        data = text = rng() % 2 ? digits(rng, 8 + 2 * int(rng() % 5))
                                : from(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -/", 6 + int(rng() % 8));
        break;
    case Ean13: {
        const std::string twelve = digits(rng, 12);
        data = twelve;
        text = twelve + ean13Check(twelve);
        break;
    }
    case Gs1_128: {
        const std::string lot = from(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3 + int(rng() % 6));
        const std::string serial = digits(rng, 4 + int(rng() % 6));
        data = "[01]09501101530003[10]" + lot + "[21]" + serial;
        text = "0109501101530003" "10" + lot + "\x1d" "21" + serial;
        break;
    }
    case None:
        break;
    }
}

// Seeded: text, module, height, place, a few degrees of skew (a quarter of
// them upside down), blur, noise and the security background per cheque.
const std::vector<Cheque> &cheques(Kind kind, int dpi)
{
    static std::vector<Cheque> sets[6][2];
    std::vector<Cheque> &set = sets[kind][dpi == 300];
    if (!set.empty())
        return set;
    std::mt19937 rng(uint32_t(dpi * 16 + kind));
    for (int i = 0; i < kCheques; ++i) {
        qxfix::ChequeSpec spec;
        spec.dpi = dpi;
        spec.depth = 8;
        spec.seed = rng();
        spec.blurSigmaPx = 0.4 + 0.1 * double(rng() % 5);
        spec.noise = 4 + int(rng() % 12);
        spec.background = i % 2 == 1;
        Cheque c;
        if (kind != None) {
            qxfix::Symbol s;
            s.kind = qxfix::Kind::Linear;
            makeData(kind, rng, s.text, c.text);
            if (qxfix::zintLinear(kInfo[kind].symbology, s.text, s.matrix) != "")
                continue;
            s.moduleMm = 0.28 + 0.02 * double(rng() % 5);
            s.barHeightMm = 9 + double(rng() % 5);
            s.centreXmm = 60 + double(rng() % 30);
            s.centreYmm = 30 + double(rng() % 30);
            s.angleDeg = -3 + 0.5 * double(rng() % 13) + (rng() % 4 == 0 ? 180 : 0);
            s.quietModules = 12;
            c.angle = s.angleDeg;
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

// Each reader in its own FNC1 form: a leading FNC1 or symbology identifier
// dropped, the separating FNC1 as GS.
std::string compared(std::string t)
{
    if (t.rfind("]C1", 0) == 0)
        t.erase(0, 3);
    if (!t.empty() && (uint8_t(t[0]) == BAR_FNC1_CHAR || t[0] == '\x1d'))
        t.erase(0, 1);
    for (char &ch : t)
        if (uint8_t(ch) == BAR_FNC1_CHAR)
            ch = '\x1d';
    return t;
}

// Every reader answers the texts it found on one cheque.
using Reader = std::vector<std::string> (*)(const Cheque &, Kind);

std::vector<std::string> stripex(const Cheque &c, Kind kind)
{
    using Decode = int (*)(const void *, int, int, int, int, int, int, int, char *, int *);
    static Decode decode = [] {
        HMODULE m = LoadLibraryA(QX_BIN_DIR "/Stripex.DLL");
        return m ? reinterpret_cast<Decode>(GetProcAddress(m, "BAR_DecodeImage")) : nullptr;
    }();
    std::vector<std::string> out;
    if (!decode)
        return out;
    char text[1024];
    int direction = 0;
    if (decode(c.fixture.dib.data(), 0, 0, 0, 0, 0, kInfo[kind].type, sizeof text, text, &direction) == BAR_OK)
        out.push_back(compared(text));
    return out;
}

std::vector<std::string> zxingRead(const Cheque &c, Kind kind)
{
    ZXing::DecodeHints hints;
    hints.setFormats(kInfo[kind].zxing);
    std::vector<std::string> out;
    // One symbol a cheque: the many-symbol search trips an assertion of
    // the packaged build on linear symbols.
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(c.grey.data(), c.width, c.height, ZXing::ImageFormat::Lum), hints);
    if (r.isValid())
        out.push_back(compared(ZXing::TextUtfEncoding::ToUtf8(r.text())));
    return out;
}

std::vector<std::string> zbarRead(const Cheque &c, Kind kind)
{
    zbar::zbar_image_scanner_t *scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, kInfo[kind].zbar, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t *image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(c.width), unsigned(c.height));
    zbar::zbar_image_set_data(image, c.grey.data(), c.grey.size(), nullptr);
    std::vector<std::string> out;
    if (zbar::zbar_scan_image(scanner, image) > 0)
        for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s))
            out.push_back(compared(std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s))));
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return out;
}

std::vector<std::string> libdmtx(const Cheque &c, Kind)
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
// read rate, the misreads and the median thread time a cheque.  "No symbol" sets
// time Code 128 reads.
void readSet(benchmark::State &state, Reader reader, Kind kind, int dpi)
{
    std::vector<Cheque> const &all = cheques(kind, dpi);
    // libdmtx spends seconds on each cheque: its median comes from the first four.
    const std::vector<Cheque> set(all.begin(), reader == libdmtx ? all.begin() + 4 : all.end());
    std::vector<double> times;
    int read = 0, misread = 0;
    // QX_BENCH_VERBOSE=1: the misses and misreads of the first round.
    bool tell = getenv("QX_BENCH_VERBOSE") != nullptr;
    for (auto _ : state) {
        read = misread = 0;
        for (const Cheque &c : set) {
            const double t0 = threadMs();
            const std::vector<std::string> texts = reader(c, kind);
            times.push_back(threadMs() - t0);
            bool got = false;
            for (const std::string &t : texts) {
                if (t == c.text)
                    got = true;
                else
                    ++misread;
            }
            read += got;
            if (tell && (!got || texts.size() > 1))
                for (size_t i = 0; i <= texts.size(); ++i)
                    if (i < texts.size() || !got)
                        fprintf(stderr, "  cheque %d at %.1f degrees: wanted \"%s\" got \"%s\"\n", int(&c - set.data()), c.angle,
                                c.text.c_str(),
                                i < texts.size() ? texts[i].c_str() : "");
        }
        tell = false;
    }
    std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
    state.counters["read"] = read;
    state.counters["of"] = double(set.size());
    state.counters["misread"] = misread;
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
}

#define KIND_AT(name, kind, dpi)                                                                                  \
    BENCHMARK_CAPTURE(readSet, stripex_##name##_##dpi, stripex, kind, dpi)->Unit(benchmark::kMillisecond)->Iterations(3); \
    BENCHMARK_CAPTURE(readSet, zxing_##name##_##dpi, zxingRead, kind, dpi)->Unit(benchmark::kMillisecond)->Iterations(3); \
    BENCHMARK_CAPTURE(readSet, zbar_##name##_##dpi, zbarRead, kind, dpi)->Unit(benchmark::kMillisecond)->Iterations(3)

KIND_AT(i2of5, I2of5, 200);
KIND_AT(i2of5, I2of5, 300);
KIND_AT(code39, Code39, 200);
KIND_AT(code39, Code39, 300);
KIND_AT(code128, Code128, 200);
KIND_AT(code128, Code128, 300);
KIND_AT(ean13, Ean13, 200);
KIND_AT(ean13, Ean13, 300);
KIND_AT(gs1_128, Gs1_128, 200);
KIND_AT(gs1_128, Gs1_128, 300);
BENCHMARK_CAPTURE(readSet, stripex_none_200, stripex, None, 200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, zxing_none_200, zxingRead, None, 200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, libdmtx_none_200, libdmtx, None, 200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(readSet, stripex_none_300, stripex, None, 300)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, zxing_none_300, zxingRead, None, 300)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(readSet, libdmtx_none_300, libdmtx, None, 300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
