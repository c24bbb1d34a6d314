/*
 * Signs images and checks their signatures. SignImageDigest hashes a byte range with SHA-1 and
 * encrypts 16 bytes of the digest; FillBlock packs the result into a 32-byte block. The hashed
 * range is the DIB from its header to its last pixel byte, the whole JPEG, or a TIFF from the end
 * of its first directory's entries. For JPEG and TIFF the check cuts the block out before hashing,
 * since it must see the same bytes that were signed. The signing functions take the key as an
 * argument; the process-wide state is reached only through SigSetKey and SigningSnapshot.
 */
#include "Signature.h"

#include <cstring>
#include <mutex>

#include "Dib.h"
#include "QxWin.h"
#include "SigAes.h"
#include "SigSha1.h"

namespace {

void TellBmpWriter(uint32_t bytes)
{
    qx::img::SetDibSignatureBlockBytes(bytes);
}

// Held for every read and write of g_state.
std::mutex g_stateLock;
SigningState g_state;

// Built from single bytes, so p needs no alignment and the host's byte order does not matter.
uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void PutLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Block layout: bytes 0 to 3 marker, 4 to 15 information padded with zeros, 16 to 31 signature.
// Longer information is cut to 12 bytes and then has no terminator.
void FillBlock(uint8_t block[32], const char *information, const uint8_t signature[16])
{
    std::memcpy(block, "DVK_", 4);
    std::memset(block + 4, 0, kSignatureInfoSize);
    if (information)
        std::memcpy(block + 4, information, strnlen(information, kSignatureInfoSize));
    std::memcpy(block + 16, signature, 16);
}

bool IsMagic(const uint8_t *p) { return std::memcmp(p, "DVK_", 4) == 0; }

// The bit depth alone decides: an 8-bit image counts 256 entries (1024 bytes), whatever number of
// used colours its header gives.
size_t DibPaletteEntries(const BITMAPINFOHEADER *bih)
{
    switch (bih->biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

}  // namespace

SigningState SigningSnapshot()
{
    std::lock_guard<std::mutex> lock(g_stateLock);
    return g_state;
}

int32_t SigSetKey(const uint8_t *key64, int keyBits, const char *serial)
{
    // Tested before anything is touched, so a refused length leaves the old key in force.
    // Switching signing off needs an accepted length too.
    if (!AesKeyBitsAccepted(keyBits))
        return kSigKeyRefused;
    std::lock_guard<std::mutex> lock(g_stateLock);
    std::memset(g_state.key, 0, sizeof g_state.key);
    // Hosts switch signing off by passing a key that begins with three zero
    // bytes; the rest of the area is whatever they left in it.
    if (!key64 || (key64[0] == 0 && key64[1] == 0 && key64[2] == 0)) {
        // Only the key bytes and the flag are cleared; keyBits, blockLength and info keep their
        // last values.
        g_state.on = false;
        TellBmpWriter(0);
        return 0;
    }
    // Copies 64 bytes whatever the key length, so the caller's area must be that large even for a
    // 128-bit key.
    std::memcpy(g_state.key, key64, 64);
    g_state.keyBits = uint16_t(keyBits);
    g_state.blockLength = kSignatureBlockSize;
    g_state.on = true;
    // Told while the lock is held, so that the writer's block size and the state change in the
    // same order when two threads set keys.
    TellBmpWriter(kSignatureBlockSize);
    std::memset(g_state.info, 0, sizeof g_state.info);
    // The test proves a terminator within the 16 bytes, which strcpy relies on. A longer serial
    // leaves info empty instead of being cut.
    if (serial && strnlen(serial, sizeof g_state.info) < sizeof g_state.info)
        std::strcpy(g_state.info, serial);
    return 0;
}

int32_t SignImageDigest(const uint8_t *data, size_t length, const uint8_t *key, int keyBits, uint8_t out[16])
{
    SHA1 sha;
    sha.Input(data, length);
    uint32_t h[5];
    if (!sha.Result(h))
        return 1;
    uint8_t digest[64] = {};
    // H0 = A9993E36 becomes the bytes 36 3E 99 A9. The cipher takes one 16-byte block, so H4, at
    // bytes 16 to 19, does not enter the signature.
    for (int w = 0; w < 5; ++w)
        for (int b = 0; b < 4; ++b)
            digest[w * 4 + b] = uint8_t(h[w] >> (8 * b));
    uint8_t enc[16];
    if (!AesEncryptBlock(key, keyBits, digest, enc))
        return 1;
    std::memcpy(out, enc, 16);
    return 0;
}

size_t DibSignedLength(const BITMAPINFOHEADER *bih)
{
    if (!bih || bih->biSize != sizeof(BITMAPINFOHEADER) || bih->biWidth <= 0 || bih->biHeight == 0)
        return 0;
    const int bpp = bih->biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
        return 0;
    size_t pixels = bih->biSizeImage;
    // A nonzero biSizeImage is used as it stands; only a zero one is worked out from the
    // dimensions.
    if (pixels == 0) {
        // Rows are padded to 4 bytes: 37 pixels at 24 bits are 888 bits, (888 + 31) / 32 = 28
        // words, 112 bytes.
        const uint64_t stride = ((uint64_t(bih->biWidth) * bpp + 31) / 32) * 4;
        // A negative height marks a top-down image. It is widened before the sign change so that
        // the lowest 32-bit value does not overflow.
        const int64_t h = bih->biHeight < 0 ? -int64_t(bih->biHeight) : bih->biHeight;
        pixels = size_t(stride * uint64_t(h));
    }
    return sizeof(BITMAPINFOHEADER) + 4 * DibPaletteEntries(bih) + pixels;
}

namespace {
// The header may sit at any byte offset (inside a BMP file in memory).
size_t SignedLengthAt(const uint8_t *dib)
{
    BITMAPINFOHEADER bih;
    // Reads a whole header, so callers first make sure that the capacity covers one.
    std::memcpy(&bih, dib, sizeof bih);
    return DibSignedLength(&bih);
}
}  // namespace

int32_t SignDIBImageIn(uint8_t *dib, size_t capacity, const uint8_t *key, int keyBits, const char *information)
{
    if (!dib || capacity < sizeof(BITMAPINFOHEADER))
        return -1;
    const size_t signedLen = SignedLengthAt(dib);
    // The block may end exactly at the capacity; one byte less is refused.
    if (signedLen == 0 || signedLen + kSignatureBlockSize > capacity)
        return -1;
    uint8_t sig[16] = {};
    const int32_t rc = SignImageDigest(dib, signedLen, key, keyBits, sig);
    FillBlock(dib + signedLen, information, sig);
    return rc;
}

int32_t SignDIBImage(HGLOBAL image, const uint8_t *key, int keyBits, const char *information)
{
    if (!image || !QxGlobalIsLive(image))
        return -1;
    // The allocation's size serves as the capacity: an image allocated without 32 spare bytes is
    // refused, never grown.
    return SignDIBImageIn(static_cast<uint8_t *>(GlobalLock(image)), GlobalSize(image), key, keyBits, information);
}

int32_t CheckDIBSignatureIn(const uint8_t *dib, size_t capacity, const uint8_t *key, int keyBits)
{
    if (!dib || capacity < sizeof(BITMAPINFOHEADER))
        return -1;
    const size_t signedLen = SignedLengthAt(dib);
    // Unlike signing, which returns -1 here, a check reports an odd header or missing room as a
    // mismatch.
    if (signedLen == 0 || signedLen + kSignatureBlockSize > capacity)
        return kSigMismatch;
    uint8_t sig[16] = {};
    SignImageDigest(dib, signedLen, key, keyBits, sig);
    return std::memcmp(sig, dib + signedLen + 16, 16) == 0 ? 0 : kSigMismatch;
}

int32_t CheckDIBSignature(HGLOBAL image, const uint8_t *key, int keyBits, int32_t /*reserved*/)
{
    if (!image || !QxGlobalIsLive(image))
        return -1;
    return CheckDIBSignatureIn(static_cast<const uint8_t *>(GlobalLock(image)), GlobalSize(image), key, keyBits);
}

int32_t MakeJpegSignatureBlock(const uint8_t *jpeg, size_t size, const uint8_t *key, int keyBits,
                               const char *information, uint8_t block[32])
{
    if (!jpeg)
        return -1;
    // The hash covers the JPEG as it is before the block goes in. The caller wraps the block in a
    // comment segment, which the check later cuts out again.
    uint8_t sig[16];
    if (SignImageDigest(jpeg, size, key, keyBits, sig) != 0)
        return 1;
    FillBlock(block, information, sig);
    return 0;
}

namespace {
// End of the first directory's entries, or 0 when the header or directory
// does not lie inside the data.
size_t TiffIfdEntriesEnd(const uint8_t *tiff, size_t size, size_t *ifdOffset, uint16_t *count)
{
    if (size < 8)
        return 0;
    const size_t off = Le32(tiff + 4);
    // size is at least 8 here, so size - 2 cannot wrap, and the two count bytes lie inside the
    // data.
    if (off < 8 || off > size - 2)
        return 0;
    const uint16_t n = Le16(tiff + off);
    // Each entry takes 12 bytes: a directory at 8 with 4 entries ends at 8 + 2 + 48 = 58, where
    // the offset of the next directory begins.
    const size_t end = off + 2 + size_t(12) * n;
    if (end > size)
        return 0;
    if (ifdOffset)
        *ifdOffset = off;
    if (count)
        *count = n;
    return end;
}

// Finds FF FE len len "DVK_" from `from`; returns the offset or SIZE_MAX.
size_t FindJpegBlockSegment(const uint8_t *data, size_t length, size_t from)
{
    // The limit of 8 covers marker, length and "DVK_". The search goes byte by byte without
    // following the segment structure, and the first match wins.
    for (size_t i = from; i + 8 <= length; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xFE && IsMagic(data + i + 4))
            return i;
    return SIZE_MAX;
}

// Cuts a comment segment that carries a block; false when it does not fit.
bool CutJpegSegment(uint8_t *data, size_t *length, size_t at, uint8_t info[12], uint8_t sig[16])
{
    // The length is stored high byte first and counts its own two bytes but not FF FE, so a bare
    // block gives 34 and the cut removes 36.
    const size_t segLen = size_t(data[at + 2]) << 8 | data[at + 3];
    if (segLen < 2 + kSignatureBlockSize || at + 2 + segLen > *length)
        return false;
    if (info)
        std::memcpy(info, data + at + 8, kSignatureInfoSize);
    if (sig)
        std::memcpy(sig, data + at + 20, 16);
    const size_t cut = segLen + 2;
    // Closes the gap; source and target overlap, which memmove allows.
    std::memmove(data + at, data + at + cut, *length - at - cut);
    *length -= cut;
    return true;
}
}  // namespace

int32_t MakeTiffSignatureBlock(const uint8_t *tiff, size_t size, const uint8_t *key, int keyBits,
                               const char *information, uint8_t block[32])
{
    if (!tiff)
        return -1;
    // Header and entries stay out of the hash. The check finds this start again once it has cut
    // the block out.
    const size_t start = TiffIfdEntriesEnd(tiff, size, nullptr, nullptr);
    if (start == 0)
        return 1;
    uint8_t sig[16];
    if (SignImageDigest(tiff + start, size - start, key, keyBits, sig) != 0)
        return 1;
    FillBlock(block, information, sig);
    return 0;
}

// The first two bytes choose the format, and whatever is neither JPEG nor BMP is tried as TIFF.
// info is filled before the signature is compared, so it can hold the block's text even when the
// result is -402.
int32_t CheckSignatureBuffer(uint8_t *data, size_t *length, const uint8_t *key, int keyBits, uint8_t info[12])
{
    if (info)
        std::memset(info, 0, kSignatureInfoSize);
    if (!data || !length || *length < 8)
        return kSigNoBlock;
    uint8_t sig[16] = {};
    uint8_t computed[16] = {};
    size_t len = *length;

    if (data[0] == 0xFF && data[1] == 0xD8) {
        const size_t at = FindJpegBlockSegment(data, len, 0);
        if (at == SIZE_MAX || !CutJpegSegment(data, &len, at, info, sig))
            return kSigNoBlock;
        *length = len;
        SignImageDigest(data, len, key, keyBits, computed);
        return std::memcmp(sig, computed, 16) == 0 ? 0 : kSigMismatch;
    }

    if (data[0] == 'B' && data[1] == 'M') {
        const size_t fileSize = Le32(data + 2);
        // Bytes behind the stated file size are ignored. The smallest size accepted is 14 + 40 +
        // 32 = 86.
        if (fileSize > len || fileSize < 14 + sizeof(BITMAPINFOHEADER) + kSignatureBlockSize)
            return kSigMismatch;
        const uint8_t *block = data + fileSize - kSignatureBlockSize;
        if (!IsMagic(block))
            return kSigMismatch;
        if (info)
            std::memcpy(info, block + 4, kSignatureInfoSize);
        // The size field lies in the 14 bytes before the DIB, outside the hashed range, so
        // changing it first does not disturb the check. The block itself stays in the buffer.
        PutLe32(data + 2, uint32_t(fileSize - kSignatureBlockSize));
        return CheckDIBSignatureIn(data + 14, fileSize - 14, key, keyBits) == 0 ? 0 : kSigMismatch;
    }

    size_t ifdOff = 0;
    uint16_t count = 0;
    if (TiffIfdEntriesEnd(data, len, &ifdOff, &count) == 0)
        return kSigNoBlock;
    size_t from = ifdOff + size_t(12) * count;
    for (uint16_t e = 0; e < count; ++e) {
        const uint8_t *entry = data + ifdOff + 2 + size_t(12) * e;
        // Tag 270 is the TIFF image description; bytes 8 to 11 of its entry hold the offset of the
        // text, where the search starts.
        if (Le16(entry) == 270) {
            from = Le32(entry + 8);
            break;
        }
    }
    size_t at = SIZE_MAX;
    // The length test keeps the subtraction from wrapping. An offset beyond the data just means no
    // pass through the loop and ends in -403.
    for (size_t i = from; len >= kSignatureBlockSize && i <= len - kSignatureBlockSize; ++i)
        if (IsMagic(data + i)) {
            at = i;
            break;
        }
    if (at == SIZE_MAX)
        return kSigNoBlock;
    if (info)
        std::memcpy(info, data + at + 4, kSignatureInfoSize);
    std::memcpy(sig, data + at + 16, 16);
    std::memmove(data + at, data + at + kSignatureBlockSize, len - at - kSignatureBlockSize);
    len -= kSignatureBlockSize;
    // JPEG data inside the TIFF may carry a block segment of its own. It is cut as well, without
    // touching the info and signature already taken.
    const size_t seg = FindJpegBlockSegment(data, len, 0);
    if (seg != SIZE_MAX)
        CutJpegSegment(data, &len, seg, nullptr, nullptr);
    *length = len;
    // Worked out again because the data is now shorter and the directory may no longer fit.
    const size_t start = TiffIfdEntriesEnd(data, len, nullptr, nullptr);
    if (start == 0)
        return kSigMismatch;
    SignImageDigest(data + start, len - start, key, keyBits, computed);
    return std::memcmp(sig, computed, 16) == 0 ? 0 : kSigMismatch;
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Padding counts as value 0 so that it passes the lookup; Base64Decode looks at the characters
    // themselves to find the group's length.
    if (c == '=') return 0;
    return -1;
}
}  // namespace

int32_t Base64Encode(const uint8_t *input, uint16_t length, char *output, uint16_t capacity)
{
    int32_t rc = 0;
    uint32_t written = 0;
    auto put = [&](char c) {
        if (written < capacity)
            output[written++] = c;
        else
            rc = 2;
    };
    for (uint32_t i = 0; i < length; i += 3) {
        const uint32_t n = length - i < 3 ? length - i : 3;
        // "fo" gives 0x666F00, whose four 6-bit values 25, 38, 60 and 0 become "Zm8" and a padding
        // sign in place of the last.
        const uint32_t v = uint32_t(input[i]) << 16 | (n > 1 ? uint32_t(input[i + 1]) << 8 : 0) | (n > 2 ? input[i + 2] : 0);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        put(n > 2 ? kAlphabet[v & 63] : '=');
    }
    return rc;
}

int32_t Base64Decode(const char *text, uint16_t length, uint8_t *output, uint16_t capacity)
{
    int32_t rc = 0;
    uint32_t total = 0;
    uint32_t i = 0;
    while (i < length) {
        int values[4];
        uint32_t got = 0;
        for (; got < 4 && i < length; ++got, ++i) {
            values[got] = Base64Value(static_cast<unsigned char>(text[i]));
            // Stops at once, but bytes of earlier groups are already in the output.
            if (values[got] < 0)
                return -10;
        }
        if (got < 4)
            return 15;
        const char c3 = text[i - 2], c4 = text[i - 1];
        // "Zg==" yields 1 byte, "Zm8=" 2 and "Zm9v" 3. i already stands behind the group, hence
        // the -2 and -1 above.
        const uint32_t n = c3 == '=' ? 1 : (c4 == '=' ? 2 : 3);
        const uint32_t v = uint32_t(values[0]) << 18 | uint32_t(values[1]) << 12 | uint32_t(values[2]) << 6 | uint32_t(values[3]);
        // The running total must stay below the capacity, as hosts size
        // their buffers with one byte to spare.
        if (total + n < capacity) {
            for (uint32_t k = 0; k < n; ++k)
                output[total++] = uint8_t(v >> (16 - 8 * k));
        } else {
            // The group is dropped whole and decoding goes on, so a later bad character or
            // incomplete group still replaces this code.
            rc = 2;
        }
        // A padded group ends the decoding; text behind it is not even looked at.
        if (n < 3)
            break;
    }
    return rc;
}
