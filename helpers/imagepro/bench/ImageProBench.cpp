// Local thresholds of the binarisation stand-in against the kit's built-in
// filter (bitonal method 4) on one 300-dpi cheque side (1800 x 1296).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Bitonal.h"
#include "DvkImagePro.h"
#include "QxWin.h"

namespace {

// 1800 is a multiple of 4, so the rows need no padding and the stride equals the width.
constexpr int kW = 1800, kH = 1296;

// Paper with a security print, dark strokes and a codeline.
HGLOBAL Side() {
    // DIB rows take a multiple of 4 bytes. The 1064 below is the 40-byte header plus 256 palette
    // entries of 4 bytes.
    const int stride = (kW + 3) / 4 * 4;
    HGLOBAL b = GlobalAlloc(GPTR, 1064 + size_t(stride) * kH + 7000);
    auto *h = static_cast<BITMAPINFOHEADER *>(b);
    h->biSize = 40, h->biWidth = kW, h->biHeight = kH, h->biPlanes = 1, h->biBitCount = 8;
    h->biSizeImage = DWORD(stride) * kH;
    h->biXPelsPerMeter = h->biYPelsPerMeter = 11811;
    auto *pal = reinterpret_cast<RGBQUAD *>(h + 1);
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t *rows = static_cast<uint8_t *>(b) + 1064;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double v = std::sin(x * 0.09 + 6.0 * std::sin(y * 0.021)) + std::sin(y * 0.13 - x * 0.017);
            // Both sines stay within -1 to 1, so v * 7 moves the paper between 198 and 226 and the
            // cast to a byte cannot wrap. A DIB of positive height stores its lowest line first,
            // so y > 825 is the dark top of the picture.
            uint8_t g = y > 825 ? 20 : uint8_t(212 + int(v * 7.0));
            if ((y > 100 && y < 136 && x % 24 < 5) || (y == 400 && x > 100))
                g = 8;
            rows[size_t(y) * stride + x] = g;
        }
    return b;
}

// Building the page and converting it to grey happen before the loop, so the time covers one
// binarisation and the freeing of its result.
void Local(benchmark::State &state, IMGImage *(*binarize)(const IMGImage *, const IMG_RECT *, int32_t, int32_t,
                                                          double, int32_t),
           int ww, int wh, double k) {
    HGLOBAL side = Side();
    IMGImage *im = IMGConvertFromDIB(side);
    // Bounds are inclusive, hence the - 1; kW itself would be refused.
    const IMG_RECT all{0, kW - 1, 0, kH - 1};
    for (auto _ : state) {
        IMGImage *bin = binarize(im, &all, ww, wh, k, 1);
        benchmark::DoNotOptimize(bin);
        IMGFree(bin);
    }
    IMGFree(im);
    GlobalFree(side);
}

void BM_Sauvola221x41(benchmark::State &state) { Local(state, &IMGBinarizeSauvola, 221, 41, 0.11); }
// IMGBinarizeNick runs the Niblack rule.
void BM_Niblack15x15(benchmark::State &state) { Local(state, &IMGBinarizeNick, 15, 15, 0.24); }

void BM_BuiltInFilterMethod4(benchmark::State &state) {
    HGLOBAL side = Side();
    // The filter takes the DIB handle itself, so each pass starts from the DIB, while Local times
    // work on a grey image converted beforehand.
    for (auto _ : state) {
        HANDLE bw = nullptr;
        benchmark::DoNotOptimize(DvkConvertToBW(side, &bw, 150, 0.0f));
        GlobalFree(bw);
    }
    GlobalFree(side);
}

}  // namespace

BENCHMARK(BM_Sauvola221x41)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Niblack15x15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInFilterMethod4)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
