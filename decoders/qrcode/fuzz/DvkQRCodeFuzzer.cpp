// DIBs and rectangles come from hosts: any header, pixels and rectangle,
// in a block as long as its header states, must give an answer code and
// never a text past the capacity.  The library is bound by name beside the
// fuzzer, as the kit binds it.
#include "DvkQRCode.h"
#include "FuzzDib.h"

#include "QxWin.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr size_t kMaxInput = 1 << 18;
// Pages of any size are valid; the fuzzer keeps to small ones for speed.
constexpr int64_t kMaxFuzzPixels = 240 * 240;
constexpr size_t kHead = 5;  // capacity byte, four rectangle bytes

using Decode = int (*)(const void *, int, int, int, int, int, int *, char *);
Decode decode = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    HMODULE module = LoadLibraryA("DvkQRCode.DLL");
    decode = module ? reinterpret_cast<Decode>(GetProcAddress(module, "QRCODE_Decode")) : nullptr;
    if (!decode)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(BITMAPINFOHEADER) + kHead || size > kMaxInput)
        return 0;
    std::vector<uint8_t> dib;
    if (!fuzzDib(data + kHead, size - kHead, kMaxFuzzPixels, dib))
        return 0;
    // Capacity 0..255 and a rectangle of 0..63 mm a side (0 is common: the whole image).
    const int capacity = data[0];
    std::vector<char> text(size_t(capacity) + 16, '\x5A');
    int left = capacity;
    const int rc = decode(dib.data(), 0, data[1] & 63, data[2] & 63, data[3] & 63, data[4] & 63, &left, text.data());
    if (rc != QRCODE_OK && rc != QRCODE_STRING_TRUNCATED && rc != QRCODE_SYSTEM_ERROR && rc != QRCODE_BAD_BITMAP &&
        rc != QRCODE_BAD_REGION && rc != QRCODE_NOT_DECODABLE)
        __builtin_trap();
    if (rc == QRCODE_OK && (left < 0 || left > capacity))
        __builtin_trap();
    for (size_t i = size_t(capacity); i < text.size(); ++i)
        if (text[i] != '\x5A')
            __builtin_trap();
    return 0;
}
