// SHA-256, for the digests of the driver libraries the kit carries inside
// itself (checked after they are written out, before they are loaded).
#ifndef QX_SHA256_H
#define QX_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class QxSha256 {
public:
    using Digest = std::array<uint8_t, 32>;
    QxSha256();
    void Update(const void *data, size_t length);
    Digest Final();
    static Digest Of(const void *data, size_t length);
    // Lower-case hexadecimal, as sha256sum prints it.
    static std::string Hex(const Digest &digest);

private:
    void Block(const uint8_t *block);
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

#endif // QX_SHA256_H
