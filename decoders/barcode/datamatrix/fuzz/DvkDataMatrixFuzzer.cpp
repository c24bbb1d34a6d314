// DIBs, regions and capacities come from hosts: any header, pixels, region
// and capacity, in a block as long as its header states, must give one of
// the documented replies and keep every write inside the capacity.
#include "DvkDataMatrix.h"

#include "../../fuzz/FuzzDib.h"

#include "QxWinTypes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" BOOL QxModuleAttach(void);

namespace {
constexpr size_t kMaxInput = 1 << 18;
constexpr int64_t kMaxFuzzPixels = 320 * 320;
constexpr size_t kHead = 2 + 4 * 4;  // flags, capacity, x, y, width, height
constexpr int kGuard = 16;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Linked rather than loaded by name: run the attach the loader would run.
    if (!QxModuleAttach())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHead + sizeof(BITMAPINFOHEADER) || size > kMaxInput)
        return 0;
    const uint8_t flags = data[0];
    int32_t args[4];
    memcpy(args, data + 2, sizeof args);
    std::vector<uint8_t> dib;
    if (!fuzzDib(data + kHead, size - kHead, kMaxFuzzPixels, dib))
        return 0;
    // Most inputs get a resolution the library takes, so the work behind
    // the checks is reached.
    if (flags & 1) {
        static const int32_t kPpm[3] = {3937, 7874, 11811};
        BITMAPINFOHEADER h;
        memcpy(&h, dib.data(), sizeof h);
        h.biXPelsPerMeter = h.biYPelsPerMeter = kPpm[(flags >> 1) % 3];
        memcpy(dib.data(), &h, sizeof h);
    }
    if (flags & 8)
        args[0] = args[1] = args[2] = args[3] = 0;  // the whole image
    const int capacity = int(data[1]) - 8;          // also below 2
    std::vector<char> text(size_t(capacity > 0 ? capacity : 0) + kGuard, 'g');
    int left = capacity;
    const int rc = DATAMATRIX_Decode(dib.data(), 0, args[0], args[1], args[2], args[3], &left, text.data());
    if (rc != 0 && rc != 1 && rc != -3 && rc != -5 && rc != -6 && rc != -7)
        __builtin_trap();
    for (size_t i = size_t(capacity > 0 ? capacity : 0); i < text.size(); ++i)
        if (text[i] != 'g')
            __builtin_trap();
    if ((rc == -5 || rc == -6) && left != capacity)
        __builtin_trap();
    if (rc == 0 || rc == 1 || rc == -7) {
        if (left < 0 || left > capacity - 2)
            __builtin_trap();
    }
    return 0;
}
