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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(BITMAPINFOHEADER) + 1 || size > kMaxInput)
        return 0;
    std::vector<uint8_t> dib;
    if (!fuzzDib(data + 1, size - 1, kMaxFuzzPixels, dib))
        return 0;
    RgnSet *set = nullptr;
    const int rc = (data[0] & 1) ? DVKBARCODELOCATE_FindHV(dib.data(), data[0] >> 1 & 1, &set)
                                 : DVKBARCODELOCATE_Find(dib.data(), data[0] >> 1 & 1, &set);
    if ((rc == 0) != (set != nullptr))
        __builtin_trap();
    DVKBARCODELOCATE_FreeRgnSet(&set);
    return 0;
}
