// Read rate, misreads and median time per cheque (whole image) of
// DvkDataMatrix, zxing-cpp and libdmtx on the same seeded cheques at 200
// and 300 dpi, and the time each takes to find nothing on cheques without
// a symbol.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON -DQX_TESTS=OFF
//   cmake --build build-bench --target dvkdatamatrix_bench && build-bench/bench/dvkdatamatrix_bench
#include "DmSymbols.h"
#include "DvkDataMatrix.h"

#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <dmtx.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCheques = 12;  // per resolution
constexpr int kBlanks = 3;

// Carries the same picture twice: the DIB for DvkDataMatrix and packed grey rows for the other two
// readers.
struct Cheque {
    qxfix::Fixture fixture;
    std::vector<uint8_t> grey;  // top row first, for the peers
    int width = 0, height = 0;
    std::string text;           // "" on a cheque without a symbol
};

// Stored DIB rows run bottom-up and are padded to a stride, while the peers take them top-down
// without padding. Stored row y therefore goes to height - 1 - y: of 100 rows, row 0 lands at 99.
// The fixture must be 8 bits deep, and its bytes are taken as grey levels without a look at the
// colour table.
void greyOf(Cheque &c)
{
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(c.fixture.dib.data());
    c.width = h->biWidth;
    c.height = h->biHeight;
    const int stride = IMGRowStride(8, c.width);
    const uint8_t *bits = c.fixture.dib.data() + IMGBitsOffset(8);
    c.grey.resize(size_t(c.width) * size_t(c.height));
    for (int y = 0; y < c.height; ++y)
        memcpy(&c.grey[size_t(c.height - 1 - y) * size_t(c.width)], bits + size_t(y) * size_t(stride), size_t(c.width));
}

// Seeded cheques with one symbol each: sizes up to 64 x 64, every
// encodation, any angle, some blurred and noised.
const std::vector<Cheque> &cheques(int dpi, bool blank)
{
    // Each set is built once and kept, so the readers all see identical images. The slot is 2 for
    // 300 dpi plus 1 for blanks; any other dpi shares the slots of 200.
    static std::vector<Cheque> sets[4];
    std::vector<Cheque> &set = sets[(dpi == 300 ? 2 : 0) + (blank ? 1 : 0)];
    if (!set.empty())
        return set;
    const auto &sizes = dmtest::allSizes();
    const char schemes[] = {'a', 'c', 't', 'x', 'e', '8'};
    const int n = blank ? kBlanks : kCheques;
    for (int i = 0; i < n; ++i) {
        Cheque c;
        qxfix::ChequeSpec spec;
        spec.dpi = dpi;
        spec.depth = 8;
        // The seed depends on i alone, so cheque i has the same seed at both resolutions, with or
        // without a symbol.
        spec.seed = uint32_t(100 + i);
        spec.background = i % 2 == 0;
        // The remainder by 3 picks a plain, a blurred or a noisy cheque, never both effects; the
        // three blanks get one of each.
        spec.blurSigmaPx = i % 3 == 1 ? 0.6 : 0;
        spec.noise = i % 3 == 2 ? 10 : 0;
        if (!blank) {
            // Cheques 4 and 9 take entries 28 and 27, the others walk entries 0 to 15 in steps of
            // 7. The twelve thus use 0, 7, 14, 5, 28, 3, 10, 1, 8, 27, 6 and 13, none twice.
            const dmtest::SizeName &sz = i % 5 == 4 ? sizes[size_t(24 + i % 6)] : sizes[size_t(i * 7) % 16];
            qxfix::Symbol s;
            s.kind = qxfix::Kind::DataMatrix;
            // A non-empty return is treated as an error and ends the run, since a cheque without
            // its symbol would falsify the counts.
            if (!dmtest::fittingSymbol(sz, schemes[i % 6], unsigned(i + 1), s.text, s.matrix).empty()) {
                fprintf(stderr, "dmtxwrite failed\n");
                exit(1);
            }
            // Limits the symbol's width to 40 mm. The limit takes effect from 67 columns on; 64
            // columns keep 0.6 mm modules and span 38.4 mm.
            s.moduleMm = std::min(0.6, 40.0 / sz.columns);
            s.centreXmm = 60 + 8 * (i % 10);
            s.centreYmm = 35 + 2 * (i % 7);
            s.angleDeg = double((i * 53) % 360);
            c.text = s.text;
            spec.symbols.push_back(s);
        }
        c.fixture = qxfix::buildCheque(spec);
        greyOf(c);
        set.push_back(std::move(c));
    }
    return set;
}

using DecodeFn = int (*)(const void *, int, int, int, int, int, int *, char *);
// Loads on the first call and keeps the pointer. That call comes from within a timed read, so the
// cost of loading falls on one cheque, which a median tolerates.
DecodeFn ours()
{
    static DecodeFn fn = [] {
        HMODULE m = LoadLibraryA(QX_BIN "/DvkDataMatrix.DLL");
        auto f = m ? reinterpret_cast<DecodeFn>(GetProcAddress(m, "DATAMATRIX_Decode")) : nullptr;
        if (!f) {
            fprintf(stderr, "DvkDataMatrix not loaded from %s\n", QX_BIN);
            exit(1);
        }
        return f;
    }();
    return fn;
}

// One reader: the text it read from a cheque, "" for none.
using Reader = std::string (*)(const Cheque &);

// Zero coordinates and sizes ask for the whole image. Any reply but 0 counts as nothing read, and
// of several NUL-separated texts only the first is returned.
std::string readOurs(const Cheque &c)
{
    std::vector<char> buf(4096);
    int capacity = int(buf.size());
    return ours()(c.fixture.dib.data(), 0, 0, 0, 0, 0, &capacity, buf.data()) == 0 ? std::string(buf.data()) : "";
}

std::string readZxing(const Cheque &c)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    const auto results =
        ZXing::ReadBarcodes(ZXing::ImageView(c.grey.data(), c.width, c.height, ZXing::ImageFormat::Lum), hints);
    if (results.empty())
        return "";
    // Raw bytes rather than converted text, so that the comparison with the encoded text involves
    // no character set. Only the first result counts.
    const auto &b = results.front().bytes();
    return std::string(b.begin(), b.end());
}

std::string readLibdmtx(const Cheque &c)
{
    // libdmtx takes a writable pointer and keeps it without copying the pixels, so this copy has
    // to outlive img. The copying is part of the measured time.
    std::vector<uint8_t> pixels = c.grey;
    DmtxImage *img = dmtxImageCreate(pixels.data(), c.width, c.height, DmtxPack8bppK);
    DmtxDecode *dec = dmtxDecodeCreate(img, 1);
    std::string out;
    // Every region it proposes is tried until one decodes.
    while (out.empty()) {
        DmtxRegion *reg = dmtxRegionFindNext(dec, nullptr);
        if (!reg)
            break;
        if (DmtxMessage *msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined)) {
            // Assigned with its length, so a NUL inside the message does not cut it.
            out.assign(reinterpret_cast<const char *>(msg->output), msg->outputIdx);
            dmtxMessageDestroy(&msg);
        }
        dmtxRegionDestroy(&reg);
    }
    dmtxDecodeDestroy(&dec);
    dmtxImageDestroy(&img);
    return out;
}

// The reading thread's own time: the machine is shared, and wall time
// moves with everything else that runs on it.
double threadMs()
{
    // Covers the calling thread only; work done on other threads would not show.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void run(benchmark::State &state, Reader reader, int dpi, bool blank)
{
    // Fetched before the loop, which keeps the building of the cheques out of the measured time.
    const std::vector<Cheque> &set = cheques(dpi, blank);
    std::vector<double> ms;
    int read = 0, misread = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counters describe the last pass and not a sum.
        ms.clear();
        read = misread = 0;
        for (const Cheque &c : set) {
            const double t0 = threadMs();
            const std::string text = reader(c);
            ms.push_back(threadMs() - t0);
            // A blank cheque has an empty text, so anything read from it is a misread. An empty
            // result is neither: misses are images minus read minus misread.
            if (!text.empty() && text == c.text)
                ++read;
            else if (!text.empty())
                ++misread;
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["images"] = double(set.size());
    state.counters["read"] = read;
    state.counters["misread"] = misread;
    // With an even count this is the upper of the two middle values: index 6 of twelve, index 1 of
    // the three blanks.
    state.counters["median_cpu_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}

}  // namespace

// One iteration is one pass over the whole set; without the fixed count the library would repeat
// passes to fill its minimum time.
BENCHMARK_CAPTURE(run, ours_200, readOurs, 200, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, zxing_200, readZxing, 200, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, libdmtx_200, readLibdmtx, 200, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ours_300, readOurs, 300, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, zxing_300, readZxing, 300, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, libdmtx_300, readLibdmtx, 300, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ours_200_none, readOurs, 200, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, zxing_200_none, readZxing, 200, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, libdmtx_200_none, readLibdmtx, 200, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ours_300_none, readOurs, 300, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, zxing_300_none, readZxing, 300, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, libdmtx_300_none, readLibdmtx, 300, true)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
