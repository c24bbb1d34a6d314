// Block cipher for image signatures: the standard AES rounds, with the
// number of key words Nk = keyBits / 32 and Nr = Nk + 6 rounds, so that a
// 512-bit key runs 22 rounds.  Every call keeps its state on its own stack.
#pragma once

#include <cstdint>

// Largest key the round-key store takes: 25 round keys of 16 bytes.
constexpr int kAesMaxRoundKeys = 25;

// True for the key lengths signing accepts (128, 256, 512).
bool AesKeyBitsAccepted(int keyBits);

// Encrypts one 16-byte block; false (output untouched) for a key length
// that is not accepted.
bool AesEncryptBlock(const uint8_t *key, int keyBits, const uint8_t in[16], uint8_t out[16]);
