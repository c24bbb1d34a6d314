// Signals straight from a unit: any bytes, in the buffers the drivers hand
// over (the QX170's 65 536 and 4096 bytes, the QX31's zero-ended ones).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "InkSigRead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 70000) return 0;
    const int32_t units[] = {MICR_UNIT_QX31, MICR_UNIT_QX120, MICR_UNIT_QX170, MICR_UNIT_QX6XX};
    int32_t unit = units[data[0] & 3];
    int32_t kind = 1 + (data[0] >> 2) % 5;
    int32_t blanks = data[1] % 3;
    std::vector<uint8_t> e13b(65536 + 1, 0), cmc7(4096 + 1, 0);
    size_t n = size - 2;
    std::memcpy(e13b.data(), data + 2, std::min(n, size_t{65536}));
    std::memcpy(cmc7.data(), data + 2, std::min(n, size_t{4096}));
    char out[256];
    int16_t length = sizeof out;
    MICR_Decode(unit, blanks, kind, e13b.data(), cmc7.data(), nullptr, out, &length);
    return 0;
}
