// DIBs and windows come from hosts: any header, pixels and window, in a
// block as long as its header states, must give a reply code and a list
// that frees cleanly.  STRIPEX_FUZZ_LOCALIZE picks the localisation export.
#include "Stripex.h"

#include "../../fuzz/FuzzDib.h"

#include "QxWinTypes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr size_t kMaxInput = 1 << 18;
constexpr int64_t kMaxFuzzPixels = 300 * 300;
constexpr size_t kHead = 1 + 4 * 6;  // flags, unit, pos_x, pos_y, sizeW, sizeH, type
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHead + sizeof(BITMAPINFOHEADER) || size > kMaxInput)
        return 0;
    int32_t args[6];
    memcpy(args, data + 1, sizeof args);
    std::vector<uint8_t> dib;
    if (!fuzzDib(data + kHead, size - kHead, kMaxFuzzPixels, dib))
        return 0;
#ifdef STRIPEX_FUZZ_LOCALIZE
    BarRegion *list = BAR_LocalizeRegionEx(dib.data(), 50 + data[0] % 6);
    if (list) {
        int n = 0;
        while (list[n].height != 0)
            ++n;
        if (n > 10)
            __builtin_trap();
        BAR_FreeRegion(list);
    }
#else
    // Whole image, localisation or the window the input gives.
    const int mode = data[0] % 3;
    if (mode == 0)
        args[1] = args[2] = args[3] = args[4] = -1;
    else if (mode == 1)
        args[1] = args[2] = args[3] = args[4] = 0;
    char text[64];
    BarRegion *regions = nullptr;
    int direction = 0;
    const int rc = BAR_DecodeImageEx(dib.data(), args[0], args[1], args[2], args[3], args[4], 50 + (args[5] & 7),
                                     sizeof text, text, &regions, &direction);
    if (rc != 0 && rc != -2 && rc != -4 && rc != -5)
        __builtin_trap();
    if ((rc == 0 || rc == -2) != (regions != nullptr))
        __builtin_trap();
    if (regions)
        BAR_FreeRegion(regions);
#endif
    return 0;
}
