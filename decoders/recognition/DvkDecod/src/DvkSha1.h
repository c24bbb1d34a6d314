// SHA-1 (FIPS 180-4) of the font files' bodies.  The library carries its own
// so that it needs nothing beyond the C++ runtime.
#ifndef DVK_SHA1_H
#define DVK_SHA1_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace dvk {

using Sha1Digest = std::array<uint8_t, 20>;

// A digest fed piece by piece.
class Sha1Stream {
public:
    // `portable`: never the processor's SHA instructions.
    explicit Sha1Stream(bool portable = false);
    void Update(const uint8_t *data, size_t size);
    Sha1Digest Final();

private:
    uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t block_[64] = {};
    size_t pending_ = 0;
    uint64_t total_ = 0;

public:
    using BlocksFn = void (*)(uint32_t h[5], const uint8_t *p, size_t blocks);

private:
    BlocksFn blocks_ = nullptr;
};

// With the processor's SHA instructions where it has them.
Sha1Digest Sha1(const uint8_t *data, size_t size);
// Always the portable code (for comparing the two).
Sha1Digest Sha1Portable(const uint8_t *data, size_t size);
bool Sha1UsesProcessorInstructions();

}  // namespace dvk

#endif
