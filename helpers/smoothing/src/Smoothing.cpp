// Separable Gaussian smoothing of 8- and 24-bit packed DIBs.
#include "DvkSmoothing.h"

#include <new>

#include "helpers/HelperGrey.h"

namespace {

// Fixed-point weights summing exactly to 1 << kShift, so that a uniform
// image stays uniform.
constexpr int kShift = 16;

// Returns 2 x radius + 1 weights with the centre at index radius. The radius must be at least 1,
// because 0 would make sigma 0 and the exponent a division by zero; fnDvkSmoothing checks this
// before calling. Radius 1 gives sigma 0.5 and the weights 6980, 51576, 6980.
std::vector<int32_t> Weights(int radius) {
    const double sigma = radius / 2.0;
    std::vector<double> w(size_t(2 * radius + 1));
    double total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += w[size_t(i + radius)] = std::exp(-double(i * i) / (2 * sigma * sigma));
    std::vector<int32_t> fixed(w.size());
    int32_t sum = 0;
    for (size_t i = 0; i < w.size(); ++i)
        sum += fixed[i] = int32_t(std::lround(w[i] / total * (1 << kShift)));
    // Rounding each weight on its own can leave the sum a few units off 65536. The centre takes
    // the difference, which keeps the kernel symmetric.
    fixed[size_t(radius)] += (1 << kShift) - sum;
    return fixed;
}

}  // namespace

extern "C" DVKSMOOTHING_API int32_t fnDvkSmoothing(const void *image, int32_t radius, void **result) {
    if (!image || !result)
        return -34;
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    const int32_t bits = h->biBitCount;
    // The format is judged before the radius, so an image of another depth answers -27 whatever
    // the radius is. Top-down images (negative height) are refused here too.
    if (h->biSize != 40 || h->biWidth <= 0 || h->biHeight <= 0 || h->biWidth > qxhelp::kMaxSide ||
        h->biHeight > qxhelp::kMaxSide || (bits != 8 && bits != 24))
        return -27;
    if (radius < DVKSMOOTHING_MIN_RADIUS || radius > DVKSMOOTHING_MAX_RADIUS)
        return -2;
    try {
        const int32_t w = h->biWidth, ht = h->biHeight, bpp = bits / 8;
        const int32_t stride = qxhelp::Stride(bits, w);
        const size_t header = 40 + qxhelp::PaletteBytes(bits);
        if (!qxhelp::BlockHolds(image, header + size_t(stride) * size_t(ht)))
            return -34;
        // The block comes zeroed, and the passes write only w x bpp bytes of each row, so the row
        // padding of the result is 0.
        HGLOBAL out = GlobalAlloc(GPTR, header + size_t(stride) * size_t(ht));
        if (!out)
            return -1;
        std::memcpy(out, image, header);
        const uint8_t *src = static_cast<const uint8_t *>(image) + header;
        uint8_t *dst = static_cast<uint8_t *>(out) + header;
        const std::vector<int32_t> k = Weights(radius);
        std::vector<uint8_t> pass(size_t(stride) * size_t(ht));
        // Half a unit, so that the shift rounds to nearest. White gives (255 x 65536 + 32768) >>
        // 16 = 255, which still fits a byte.
        const int64_t round = int64_t(1) << (kShift - 1);
        for (int32_t y = 0; y < ht; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < bpp; ++c) {
                    int64_t acc = 0;
                    for (int i = -radius; i <= radius; ++i) {
                        // At x = 0 with radius 2, column 0 is read three times, then columns 1 and
                        // 2.
                        const int32_t xx = std::clamp(x + i, 0, w - 1);
                        acc += int64_t(k[size_t(i + radius)]) * src[size_t(y) * size_t(stride) + size_t(xx * bpp + c)];
                    }
                    pass[size_t(y) * size_t(stride) + size_t(x * bpp + c)] = uint8_t((acc + round) >> kShift);
                }
        // The vertical pass reads the finished horizontal pass, not its own output, or rows
        // already smoothed would feed into the next ones. Samples of one channel lie exactly above
        // each other, so plain byte columns do and no channel loop is needed.
        for (int32_t y = 0; y < ht; ++y)
            for (int32_t x = 0; x < w * bpp; ++x) {
                int64_t acc = 0;
                for (int i = -radius; i <= radius; ++i) {
                    const int32_t yy = std::clamp(y + i, 0, ht - 1);
                    acc += int64_t(k[size_t(i + radius)]) * pass[size_t(yy) * size_t(stride) + size_t(x)];
                }
                dst[size_t(y) * size_t(stride) + size_t(x)] = uint8_t((acc + round) >> kShift);
            }
        *result = out;
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
