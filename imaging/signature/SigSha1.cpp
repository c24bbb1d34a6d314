/*
 * Computes SHA-1 over a message that may arrive in pieces: Input gathers bytes in a 64-byte block,
 * and ProcessBlock folds each full block into the five chaining words. Result pads the message on
 * its first call and returns the same words on later ones. Input after that, or a bit count that
 * overflows, marks the object corrupted, and Result then fails until Reset.
 */
#include "SigSha1.h"

namespace {
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
}

void SHA1::Reset()
{
    h_[0] = 0x67452301u;
    h_[1] = 0xEFCDAB89u;
    h_[2] = 0x98BADCFEu;
    h_[3] = 0x10325476u;
    h_[4] = 0xC3D2E1F0u;
    lengthLow_ = lengthHigh_ = 0;
    index_ = 0;
    computed_ = corrupted_ = false;
}

void SHA1::Input(const uint8_t *data, size_t length)
{
    // Returning first means an empty input may come with a null pointer and does not corrupt a
    // finished digest.
    if (length == 0)
        return;
    if (computed_ || corrupted_) {
        corrupted_ = true;
        return;
    }
    while (length-- && !corrupted_) {
        block_[index_++] = *data++;
        lengthLow_ += 8;
        // The count grows in steps of 8, so the low word wraps to exactly 0 after 2^32 bits and
        // carries into the high word.
        if (lengthLow_ == 0 && ++lengthHigh_ == 0)
            corrupted_ = true;  // more than 2^64 bits
        if (index_ == 64)
            ProcessBlock();
    }
}

SHA1 &SHA1::operator<<(char c)
{
    const uint8_t b = static_cast<uint8_t>(c);
    Input(&b, 1);
    return *this;
}

SHA1 &SHA1::operator<<(const char *text)
{
    while (text && *text)
        *this << *text++;
    return *this;
}

bool SHA1::Result(uint32_t words[5])
{
    if (corrupted_)
        return false;
    if (!computed_) {
        Pad();
        computed_ = true;
    }
    for (int i = 0; i < 5; ++i)
        words[i] = h_[i];
    return true;
}

void SHA1::ProcessBlock()
{
    static const uint32_t K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block_[t * 4]) << 24 | uint32_t(block_[t * 4 + 1]) << 16 | uint32_t(block_[t * 4 + 2]) << 8 |
               uint32_t(block_[t * 4 + 3]);
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40)
            f = b ^ c ^ d;
        else if (t < 60)
            f = (b & c) | (b & d) | (c & d);
        else
            f = b ^ c ^ d;
        const uint32_t tmp = Rotl(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = tmp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    index_ = 0;
}

void SHA1::Pad()
{
    block_[index_++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message reaches index 56 and fits one block; 56
    // bytes reach 57, so this block is zero-filled and processed and the length goes into another.
    if (index_ > 56) {
        while (index_ < 64)
            block_[index_++] = 0;
        ProcessBlock();
    }
    while (index_ < 56)
        block_[index_++] = 0;
    const uint32_t hi = lengthHigh_, lo = lengthLow_;
    for (int i = 0; i < 4; ++i) {
        block_[56 + i] = uint8_t(hi >> (24 - 8 * i));
        block_[60 + i] = uint8_t(lo >> (24 - 8 * i));
    }
    ProcessBlock();
}
