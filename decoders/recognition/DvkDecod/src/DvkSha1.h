// SHA-1 (FIPS 180-4) of the font files' bodies.  The library carries its own
// so that it needs nothing beyond the C++ runtime.
#ifndef DVK_SHA1_H
#define DVK_SHA1_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace dvk {

using Sha1Digest = std::array<uint8_t, 20>;

Sha1Digest Sha1(const uint8_t *data, size_t size);

}  // namespace dvk

#endif
