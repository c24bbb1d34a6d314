/*
 * Computes SHA-1 digests, fed whole or piece by piece, with a block routine picked at run time:
 * the processor's SHA instructions where an x86 machine has them, plain C++ otherwise. Update
 * hashes full 64-byte blocks straight from the caller's data and carries the remainder in block_,
 * counted by pending_; Final pads that remainder and writes the state out as bytes. Both block
 * routines take and leave h in the same form, so either can serve a stream. Final runs its padding
 * through h_ itself, so a stream gives one digest, taken after the last Update.
 */
#include "DvkSha1.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define DVK_SHA1_X86 1
#endif

namespace dvk {
namespace {

// n must lie between 1 and 31: at 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
constexpr uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Block(uint32_t h[5], const uint8_t *p) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(p[4 * t]) << 24 | uint32_t(p[4 * t + 1]) << 16 | uint32_t(p[4 * t + 2]) << 8 | p[4 * t + 3];
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t tmp = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

using BlocksFn = Sha1Stream::BlocksFn;

void PortableBlocks(uint32_t h[5], const uint8_t *p, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) Block(h, p + 64 * i);
}

#ifdef DVK_SHA1_X86
#define DVK_SHA_NI __attribute__((target("sha,sse4.1,ssse3")))
// Group G of four rounds takes schedule words 4G..4G+3 (kept four groups at
// a time in w) and its E from the A of four rounds before.  Every index
// and round function is known when compiled: the whole block unrolls with
// w in registers.
template <int G>
DVK_SHA_NI inline void Groups(__m128i &abcd, __m128i &before, __m128i w[4]) {
    __m128i wg;
    if constexpr (G < 4) {
        wg = w[G];
    } else {
        // w is a ring of the last four groups, the oldest at G % 4. For G = 5 the new words come
        // from groups 1, 2, 3 and 4, and replace group 1 in w[1].
        wg = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]), w[(G + 2) % 4]),
                                w[(G + 3) % 4]);
        w[G % 4] = wg;
    }
    // Must come before the update of `before`, which still holds the state one group back; its A
    // rotated by 30 is this group's E.
    const __m128i e = _mm_sha1nexte_epu32(before, wg);
    before = abcd;
    // The round function and constant change after 20 rounds, which is five groups: G = 5 to 9
    // give 1.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    if constexpr (G < 19) Groups<G + 1>(abcd, before, w);
}

// The processor's SHA instructions: the font files are megabytes, and the
// digest is checked in every process that loads the library.
DVK_SHA_NI void ShaNiBlocks(uint32_t h[5], const uint8_t *p, size_t blocks) {
    // Reverses all 16 bytes: the big-endian words become native ones and the first word lands in
    // the highest lane, as the SHA instructions expect. The 0x1B shuffles do the same to the order
    // of a to d.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (size_t i = 0; i < blocks; ++i, p += 64) {
        const __m128i abcdSaved = abcd, eSaved = e0;
        __m128i w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k)), byteSwap);
        __m128i before = abcd;
        // The first group adds E as it stands; later groups derive theirs from an earlier A.
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w[0]), 0);
        Groups<1>(abcd, before, w);
        e0 = _mm_sha1nexte_epu32(before, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool HasShaNi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Taken now, because the query of leaf 7 overwrites c.
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA);
}
#endif

BlocksFn ChooseBlocks() {
#ifdef DVK_SHA1_X86
    if (HasShaNi()) return ShaNiBlocks;
#endif
    return PortableBlocks;
}

}  // namespace

Sha1Stream::Sha1Stream(bool portable) {
    static const BlocksFn chosen = ChooseBlocks();
    blocks_ = portable ? PortableBlocks : chosen;
}

void Sha1Stream::Update(const uint8_t *data, size_t size) {
    const BlocksFn blocks = blocks_;
    total_ += size;
    if (pending_ > 0) {
        const size_t take = std::min(size, sizeof block_ - pending_);
        std::memcpy(block_ + pending_, data, take);
        pending_ += take, data += take, size -= take;
        // Still short of a block: going on would reset pending_ and lose the bytes gathered.
        if (pending_ < sizeof block_) return;
        blocks(h_, block_, 1);
        pending_ = 0;
    }
    // With 10 bytes pending and 100 new ones, 54 complete the block above, this call gets 0 blocks
    // and the last 46 become pending.
    blocks(h_, data, size / 64);
    data += size - size % 64;
    pending_ = size % 64;
    if (pending_) std::memcpy(block_, data, pending_);
}

Sha1Digest Sha1Stream::Final() {
    // The rest, a 1 bit, zeros and the length in bits, big-endian.
    uint8_t tail[128] = {};
    if (pending_) std::memcpy(tail, block_, pending_);
    tail[pending_] = 0x80;
    // The 1 bit's byte and the 8 length bytes must fit behind the rest: 55 pending bytes fill one
    // block exactly, 56 need a second.
    const size_t tailLen = pending_ + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t bits = total_ * 8;
    for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = uint8_t(bits >> (8 * i));
    blocks_(h_, tail, tailLen / 64);
    Sha1Digest out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = uint8_t(h_[i] >> (24 - 8 * j));
    return out;
}

Sha1Digest Sha1(const uint8_t *data, size_t size) {
    Sha1Stream s;
    s.Update(data, size);
    return s.Final();
}

Sha1Digest Sha1Portable(const uint8_t *data, size_t size) {
    Sha1Stream s(true);
    s.Update(data, size);
    return s.Final();
}

bool Sha1UsesProcessorInstructions() {
#ifdef DVK_SHA1_X86
    return HasShaNi();
#else
    return false;
#endif
}

}  // namespace dvk
