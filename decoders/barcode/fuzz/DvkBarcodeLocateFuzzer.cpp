// DIBs come from hosts and scanners: any header and pixels, in a block as
// long as its header states, must give regions, none or -2, and a set that
// frees cleanly.
#include "DvkBarcodeLocate.h"
#include "FuzzDib.h"

#include "QxWinTypes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr size_t kMaxInput = 1 << 18;
// Pages of any size are valid; the fuzzer keeps to small ones for speed.
constexpr int64_t kMaxFuzzPixels = 200 * 200;

// A 200-dpi page large enough for the block-by-block look first, its
// grey levels the input's bytes over and over.
constexpr int32_t kPageWidth = 1024, kPageHeight = 520;
std::vector<uint8_t> largePage(const uint8_t *data, size_t size)
{
    const size_t offset = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    std::vector<uint8_t> dib(offset + size_t(kPageWidth) * kPageHeight);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = kPageWidth;
    h.biHeight = kPageHeight;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biSizeImage = DWORD(kPageWidth) * kPageHeight;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 7874;
    memcpy(dib.data(), &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        RGBQUAD q{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        memcpy(dib.data() + sizeof h + size_t(i) * sizeof q, &q, sizeof q);
    }
    for (size_t k = 0; k < size_t(kPageWidth) * kPageHeight; ++k)
        dib[offset + k] = data[k % size];
    return dib;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(BITMAPINFOHEADER) + 1 || size > kMaxInput)
        return 0;
    std::vector<uint8_t> dib;
    if (data[0] & 4)
        dib = largePage(data + 1, size - 1);
    else if (!fuzzDib(data + 1, size - 1, kMaxFuzzPixels, dib))
        return 0;
    RgnSet *set = nullptr;
    const int rc = (data[0] & 1) ? DVKBARCODELOCATE_FindHV(dib.data(), data[0] >> 1 & 1, &set)
                                 : DVKBARCODELOCATE_Find(dib.data(), data[0] >> 1 & 1, &set);
    if ((rc == 0) != (set != nullptr))
        __builtin_trap();
    DVKBARCODELOCATE_FreeRgnSet(&set);
    return 0;
}
