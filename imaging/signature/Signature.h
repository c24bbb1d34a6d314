// Image signatures: the signing state, the 32-byte block that stands behind
// a DIB's pixels or inside a BMP, JPEG or TIFF file, and its checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QxWinTypes.h"

constexpr int kSignatureBlockSize = 32;
constexpr int kSignatureInfoSize = 12;

constexpr int32_t kSigKeyRefused = -401;
constexpr int32_t kSigMismatch = -402;
constexpr int32_t kSigNoBlock = -403;
constexpr int32_t kSigFileUnreadable = -63;

// Copy of the process-wide signing state, taken under its lock so that a
// driver thread signing while the host changes the key sees one whole key.
struct SigningState {
    bool on = false;
    uint8_t key[64] = {};
    uint16_t keyBits = 0;
    uint16_t blockLength = 0;
    char info[16] = {};
};
SigningState SigningSnapshot();

// Sets or clears the key; serial is the unit's serial text for the block's
// information bytes (NULL or "" leaves them empty).  0 or -401.
int32_t SigSetKey(const uint8_t *key64, int keyBits, const char *serial);

// Encrypted first 16 bytes of the SHA-1 words H0..H3 (each low byte first).
// 0, or 1 when the digest cannot be taken or the key length is refused.
int32_t SignImageDigest(const uint8_t *data, size_t length, const uint8_t *key, int keyBits, uint8_t out[16]);

// Bytes a DIB's header, palette and pixels take (0 when the header is not
// one the kit builds).
size_t DibSignedLength(const BITMAPINFOHEADER *bih);

// Writes the block behind the pixels of a DIB in a block of `capacity`
// bytes.  0; 1 digest failed (block still written); -1 no image or no room.
int32_t SignDIBImage(HGLOBAL image, const uint8_t *key, int keyBits, const char *information);
int32_t SignDIBImageIn(uint8_t *dib, size_t capacity, const uint8_t *key, int keyBits, const char *information);

// 0 when the block behind the pixels verifies; -402 when not; -1 no image.
int32_t CheckDIBSignature(HGLOBAL image, const uint8_t *key, int keyBits, int32_t reserved);
int32_t CheckDIBSignatureIn(const uint8_t *dib, size_t capacity, const uint8_t *key, int keyBits);

int32_t MakeJpegSignatureBlock(const uint8_t *jpeg, size_t size, const uint8_t *key, int keyBits,
                               const char *information, uint8_t block[32]);
int32_t MakeTiffSignatureBlock(const uint8_t *tiff, size_t size, const uint8_t *key, int keyBits,
                               const char *information, uint8_t block[32]);

// Checks a JPEG, BMP or TIFF held in memory; cuts the block out of it.
// 0, -402, -403.  *length becomes the length without the block.
int32_t CheckSignatureBuffer(uint8_t *data, size_t *length, const uint8_t *key, int keyBits, uint8_t info[12]);

// 0, or 2 when the output was cut.  No NUL is written.
int32_t Base64Encode(const uint8_t *input, uint16_t length, char *output, uint16_t capacity);
// 0; 2 output cut; 15 incomplete last group; -10 invalid character.
int32_t Base64Decode(const char *text, uint16_t length, uint8_t *output, uint16_t capacity);
