#include "DrvDecoders.h"

#include <algorithm>
#include <cstring>

namespace {

// The reader clears and may fill the whole of its text room, whatever the
// caller's field holds.
constexpr size_t kPdfLengthAt = 8;
constexpr size_t kPdfTextAt = 12;
constexpr size_t kPdfTextRoom = 2700;

} // namespace

int32_t DrvReadPdf417Result(DrvPdfDecodeFn decode, const void *dib, char *out, size_t capacity)
{
    alignas(8) uint8_t result[kPdfTextAt + kPdfTextRoom] = {};
    const int32_t rc = decode(dib, result);
    if (rc != 0 || out == nullptr || capacity == 0)
        return rc;
    int32_t length = 0;
    std::memcpy(&length, result + kPdfLengthAt, sizeof length);
    const size_t n = std::min({length < 0 ? size_t{0} : static_cast<size_t>(length), kPdfTextRoom, capacity - 1});
    std::memcpy(out, result + kPdfTextAt, n);
    out[n] = '\0';
    return rc;
}
