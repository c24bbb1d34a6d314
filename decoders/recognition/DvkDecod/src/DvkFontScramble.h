// The byte permutation that font bodies are stored under.  The font builder
// scrambles with it and the library unscrambles with its inverse, so both
// include this one header: a font file made with another table does not
// load.  Each stored byte depends only on its own plain value.
#ifndef DVK_FONT_SCRAMBLE_H
#define DVK_FONT_SCRAMBLE_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace dvk {

// A fixed shuffle of 0..255 (Fisher-Yates driven by a 32-bit xorshift with
// a constant seed), computed at compile time.
constexpr std::array<uint8_t, 256> MakeScrambleTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
    uint32_t s = 0x44564B46u;  // "DVKF"
    for (int i = 255; i > 0; --i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        int j = int(s % uint32_t(i + 1));
        uint8_t tmp = t[size_t(i)];
        t[size_t(i)] = t[size_t(j)];
        t[size_t(j)] = tmp;
    }
    return t;
}

constexpr std::array<uint8_t, 256> MakeUnscrambleTable() {
    std::array<uint8_t, 256> s = MakeScrambleTable();
    std::array<uint8_t, 256> u{};
    for (int i = 0; i < 256; ++i) u[s[size_t(i)]] = uint8_t(i);
    return u;
}

// plain -> stored
inline constexpr std::array<uint8_t, 256> kFontScramble = MakeScrambleTable();
// stored -> plain
inline constexpr std::array<uint8_t, 256> kFontUnscramble = MakeUnscrambleTable();

}  // namespace dvk

#endif
