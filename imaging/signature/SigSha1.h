// Message digest for image signatures (FIPS 180-1).
#pragma once

#include <cstddef>
#include <cstdint>

class SHA1 {
public:
    SHA1() { Reset(); }
    virtual ~SHA1() = default;

    void Reset();
    void Input(const uint8_t *data, size_t length);
    SHA1 &operator<<(char c);
    SHA1 &operator<<(const char *text);
    // The five chaining words; false when the message overflowed or was fed
    // after its result had been taken.
    bool Result(uint32_t words[5]);

private:
    void ProcessBlock();
    void Pad();

    uint32_t h_[5];
    uint32_t lengthLow_;
    uint32_t lengthHigh_;
    uint8_t block_[64];
    int index_;
    bool computed_;
    bool corrupted_;
};
