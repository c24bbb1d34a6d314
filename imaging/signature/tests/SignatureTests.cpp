/*
 * Tests the digest, the cipher, the signature blocks and Base64. SHA-1 and AES are compared with
 * OpenSSL or fixed values, because signing and then checking with the same code would not show an
 * error common to both. The format tests build a small image in memory, sign it, put the block in
 * place by hand and check the result both whole and damaged. A check edits its input, so the
 * buffer tests work on a fresh copy each time. The key tests go through the process-wide signing
 * state and therefore set a key before they look at it.
 */
#include <gtest/gtest.h>

#include "QxReadOnlyFile.h"
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QxApiSignature.h"
#include "QxWin.h"
#include "SigAes.h"
#include "SigSerial.h"
#include "SigSha1.h"
#include "Signature.h"

namespace {

// Takes two digits at a time; a single digit left at the end is dropped.
std::vector<uint8_t> Hex(const char *hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Reference for one block: ECB on a single block without padding is the bare cipher. Any length
// other than 128 is run as 256, so callers pass only these two.
std::vector<uint8_t> OpenSslAes(const uint8_t *key, int bits, const uint8_t in[16])
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, bits == 128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Larger than the one block of output, to leave the library room; cut to 16 bytes at the end.
    std::vector<uint8_t> out(32);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in, 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// Gives the full 64-byte area that QXSetSignatureKey reads. Different first bytes give different
// keys: Key(3) starts 3, 10, 17.
std::vector<uint8_t> Key(uint8_t first)
{
    std::vector<uint8_t> key(64);
    for (int i = 0; i < 64; ++i)
        key[i] = uint8_t(first + 7 * i);
    return key;
}

}  // namespace

TEST(Sha1, AgreesWithOpenSsl)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    // The lengths sit around the padding limits: 55 bytes still fit one block with the length
    // field, 56 need a second; 119 and 120 are the same pair one block later.
    for (size_t len : {0u, 1u, 3u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4099u}) {
        std::vector<uint8_t> data(len);
        for (auto &b : data)
            b = uint8_t(rng());
        // OpenSSL declares a function named SHA1, which hides the class name; the word class picks
        // the type, and ::SHA1 below is the function.
        class SHA1 sha;
        sha.Input(data.data(), data.size());
        uint32_t words[5];
        ASSERT_TRUE(sha.Result(words));
        uint8_t ref[20];
        ::SHA1(data.data(), data.size(), ref);
        // OpenSSL returns bytes with the high byte of each word first, while Result returns whole
        // words.
        for (int w = 0; w < 5; ++w)
            EXPECT_EQ(words[w], uint32_t(ref[4 * w]) << 24 | uint32_t(ref[4 * w + 1]) << 16 |
                                    uint32_t(ref[4 * w + 2]) << 8 | ref[4 * w + 3])
                << "length " << len;
    }
}

TEST(Sha1, InputAfterResultCorrupts)
{
    class SHA1 sha;
    sha << "abc";
    uint32_t w[5];
    ASSERT_TRUE(sha.Result(w));
    EXPECT_EQ(w[0], 0xa9993e36u);
    EXPECT_EQ(w[4], 0x9cd0d89du);
    // The first Result has closed the message, so this input sets the corrupted flag instead of
    // being hashed.
    sha << "d";
    EXPECT_FALSE(sha.Result(w));
}

TEST(Aes, StandardVectors)
{
    // One plaintext under a short and a long key with known ciphertexts, which does not depend on
    // a second implementation.
    const auto pt = Hex("00112233445566778899aabbccddeeff");
    uint8_t out[16];
    const auto k128 = Hex("000102030405060708090a0b0c0d0e0f");
    ASSERT_TRUE(AesEncryptBlock(k128.data(), 128, pt.data(), out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    const auto k256 = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ASSERT_TRUE(AesEncryptBlock(k256.data(), 256, pt.data(), out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex("8ea2b7ca516745bfeafc49904b496089"));
}

TEST(Aes, AgreesWithOpenSslOnRandomInputs)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        // The key is always 64 random bytes; the 128-bit run uses the first 16 and the 256-bit run
        // the first 32.
        uint8_t key[64], in[16], out[16];
        for (auto &b : key)
            b = uint8_t(rng());
        for (auto &b : in)
            b = uint8_t(rng());
        for (int bits : {128, 256}) {
            ASSERT_TRUE(AesEncryptBlock(key, bits, in, out));
            EXPECT_EQ(std::vector<uint8_t>(out, out + 16), OpenSslAes(key, bits, in));
        }
    }
}

TEST(Aes, KeyLengths)
{
    // Only the first key byte is nonzero, so the 512-bit and 256-bit keys differ in nothing but
    // length.
    uint8_t key[64] = {1}, in[16] = {}, out[16], out256[16];
    // 192 is a regular AES length, yet signing does not accept it.
    for (int bits : {0, 64, 192, 576, 1024})
        EXPECT_FALSE(AesEncryptBlock(key, bits, in, out)) << bits;
    ASSERT_TRUE(AesEncryptBlock(key, 512, in, out));
    ASSERT_TRUE(AesEncryptBlock(key, 256, in, out256));
    // OpenSSL has no 512-bit AES to compare with, so the test only shows that the longer key gives
    // a different result.
    EXPECT_NE(0, std::memcmp(out, out256, 16));
}

TEST(Signature, DigestWordsAreEncryptedLowByteFirst)
{
    // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c ...; the cipher
    // sees each word with its low byte first.
    const auto key = Hex("000102030405060708090a0b0c0d0e0f");
    // The first four digest words with the bytes of each reversed: a9993e36 becomes 363e99a9.
    const auto expectedInput = Hex("363e99a96a81064771253eba6cc25078");
    const uint8_t abc[] = {'a', 'b', 'c'};
    uint8_t sig[16];
    ASSERT_EQ(0, SignImageDigest(abc, 3, key.data(), 128, sig));
    EXPECT_EQ(std::vector<uint8_t>(sig, sig + 16), OpenSslAes(key.data(), 128, expectedInput.data()));
}

namespace {
HGLOBAL MakeDib(int width, int height, int bpp)
{
    const int stride = ((width * bpp + 31) / 32) * 4;
    const int palette = bpp == 24 ? 0 : (1 << bpp);
    const size_t size = 40 + 4 * palette + size_t(stride) * height;
    // GHND zeroes the memory, so header fields not set below are 0. The 5000 spare bytes give
    // SignDIBImage room for its block, which it writes in place.
    HGLOBAL h = GlobalAlloc(GHND, size + 5000);
    auto *bih = static_cast<BITMAPINFOHEADER *>(GlobalLock(h));
    bih->biSize = 40;
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = WORD(bpp);
    bih->biSizeImage = DWORD(stride * height);
    bih->biXPelsPerMeter = bih->biYPelsPerMeter = 7874;
    auto *pal = reinterpret_cast<RGBQUAD *>(bih + 1);
    // Grey ramp: steps of 17 for 16 colours, 0 and 255 for 2. With 24 bits the palette is empty
    // and the loop never divides.
    for (int i = 0; i < palette; ++i)
        pal[i].rgbBlue = pal[i].rgbGreen = pal[i].rgbRed = BYTE(i * 255 / (palette - 1));
    auto *px = reinterpret_cast<uint8_t *>(pal + palette);
    for (int i = 0; i < stride * height; ++i)
        px[i] = uint8_t(i * 31);
    return h;
}
}  // namespace

TEST(Signature, DibSignThenCheck)
{
    const auto key = Key(3);
    for (int bpp : {1, 4, 8, 24}) {
        // A width of 37 leaves padding at the end of the rows at each of these depths: 8, 20, 40
        // and 112 bytes per row.
        HGLOBAL dib = MakeDib(37, 11, bpp);
        ASSERT_EQ(0, SignDIBImage(dib, key.data(), 256, "SN123456789012"));
        auto *bytes = static_cast<uint8_t *>(GlobalLock(dib));
        const size_t signedLen = DibSignedLength(reinterpret_cast<BITMAPINFOHEADER *>(bytes));
        EXPECT_EQ(0, std::memcmp(bytes + signedLen, "DVK_SN1234567890", 16)) << "12 information bytes only";
        EXPECT_EQ(0, CheckDIBSignature(dib, key.data(), 256, 0));
        EXPECT_EQ(-402, CheckDIBSignature(dib, Key(4).data(), 256, 0));
        // The last signed byte is row padding at this width, and the signature covers it like the
        // rest.
        bytes[signedLen - 1] ^= 1;  // one pixel
        EXPECT_EQ(-402, CheckDIBSignature(dib, key.data(), 256, 0)) << bpp;
        GlobalFree(dib);
    }
    EXPECT_EQ(-1, CheckDIBSignature(nullptr, key.data(), 256, 0));
    // The address never came from GlobalAlloc, so the liveness test must turn it away before it is
    // used as an image.
    int notAnImage = 0;
    EXPECT_EQ(-1, SignDIBImage(&notAnImage, key.data(), 256, ""));
}

TEST(Signature, DibWithoutRoomForTheBlockIsRefused)
{
    // 40 + 1024 + 16 = 1080 bytes are signed and the block needs 32 more; the allocation ends at
    // 1111.
    HGLOBAL h = GlobalAlloc(GHND, 40 + 1024 + 4 * 4 + 31);  // one byte short of the block
    auto *bih = static_cast<BITMAPINFOHEADER *>(GlobalLock(h));
    *bih = BITMAPINFOHEADER{40, 4, 4, 1, 8, 0, 16, 0, 0, 0, 0};
    EXPECT_EQ(-1, SignDIBImage(h, Key(1).data(), 128, ""));
    // A nonzero size is taken from the header as it stands, so the signed length runs far past the
    // allocation and must be refused before any hashing.
    bih->biSizeImage = 0x7fffffff;  // lying size
    EXPECT_EQ(-402, CheckDIBSignature(h, Key(1).data(), 128, 0));
    GlobalFree(h);
}

namespace {
// Puts a 14-byte file header before the signed DIB and its block. Only "BM" and the file size are
// filled in, as the check reads nothing else there.
std::vector<uint8_t> BmpFile(HGLOBAL dib)
{
    auto *bytes = static_cast<uint8_t *>(GlobalLock(dib));
    const size_t len = DibSignedLength(reinterpret_cast<BITMAPINFOHEADER *>(bytes)) + 32;
    std::vector<uint8_t> file(14 + len);
    const uint32_t size = uint32_t(file.size());
    file[0] = 'B';
    file[1] = 'M';
    std::memcpy(&file[2], &size, 4);
    std::memcpy(&file[14], bytes, len);
    return file;
}
}  // namespace

TEST(Signature, BmpBufferCheck)
{
    const auto key = Key(9);
    HGLOBAL dib = MakeDib(20, 5, 8);
    ASSERT_EQ(0, SignDIBImage(dib, key.data(), 128, "UNIT01"));
    auto file = BmpFile(dib);
    uint8_t info[12];
    auto copy = file;
    EXPECT_EQ(0, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 128, info));
    EXPECT_EQ(0, std::memcmp(info, "UNIT01\0\0\0\0\0\0", 12));
    uint32_t shown;
    std::memcpy(&shown, &copy[2], 4);
    // The stated size shrinks by 32 although the vector keeps its length.
    EXPECT_EQ(file.size() - 32, shown) << "the file size in the buffer loses the block";

    copy = file;
    // Spoils the marker. A BMP without a block reports -402, where JPEG and TIFF report -403.
    copy[copy.size() - 32] = 'X';
    EXPECT_EQ(-402, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 128, info));
    copy = file;
    // A stated size beyond the buffer has to be refused before the block is looked for at its end.
    const uint32_t lying = uint32_t(file.size() + 100);
    std::memcpy(&copy[2], &lying, 4);
    EXPECT_EQ(-402, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 128, info));
    GlobalFree(dib);
}

namespace {
std::vector<uint8_t> FakeJpeg()
{
    // Start marker (2 bytes) and JFIF segment (18 bytes); the rest is filler that no decoder could
    // read, which is enough since the check only searches bytes.
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    for (int i = 0; i < 300; ++i)
        j.push_back(uint8_t(i * 13));
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}
}  // namespace

TEST(Signature, JpegCommentSegment)
{
    const auto key = Key(5);
    const auto jpeg = FakeJpeg();
    uint8_t block[32];
    ASSERT_EQ(0, MakeJpegSignatureBlock(jpeg.data(), jpeg.size(), key.data(), 256, "SERIAL", block));
    EXPECT_EQ(0, std::memcmp(block, "DVK_SERIAL\0\0\0\0\0\0", 16));
    std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + 20);
    // 34 is the 32-byte block plus the two length bytes, stored high byte first.
    const uint8_t seg[4] = {0xFF, 0xFE, 0x00, 34};
    file.insert(file.end(), seg, seg + 4);
    file.insert(file.end(), block, block + 32);
    // The segment stands at offset 20, behind the JFIF segment, and takes up bytes 20 to 55.
    file.insert(file.end(), jpeg.begin() + 20, jpeg.end());

    uint8_t info[12];
    auto copy = file;
    EXPECT_EQ(0, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 256, info));
    EXPECT_EQ(0, std::memcmp(copy.data(), jpeg.data(), jpeg.size())) << "the segment is cut out";

    copy = file;
    // Byte 200 lies behind the segment, so the block is still found and only the hashed data
    // differs.
    copy[200] ^= 0x40;
    EXPECT_EQ(-402, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 256, info));
    copy = jpeg;
    EXPECT_EQ(-403, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 256, info));
    copy = file;
    // Makes the length 0x7F22, or 32546, in a file of 358 bytes.
    copy[22] = 0x7F;  // segment length past the end
    EXPECT_EQ(-403, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 256, info));
    // Marker and length survive, but the segment needs data up to byte 56, so it is found and then
    // not cut.
    copy = std::vector<uint8_t>(file.begin(), file.begin() + 40);  // truncated inside the block
    EXPECT_EQ(-403, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 256, info));
}

namespace {
// Little-endian TIFF: header, one directory at 8 with `entries` entries of
// which the last is tag 270 pointing at `descAt`, then filler data.
std::vector<uint8_t> FakeTiff(uint16_t entries, size_t tail)
{
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    t.push_back(uint8_t(entries));
    t.push_back(0);
    // Header, entry count, entries and the 4-byte offset of the next directory: with 4 entries
    // this is 8 + 2 + 48 + 4 = 62.
    const uint32_t descAt = uint32_t(8 + 2 + 12 * entries + 4);
    for (uint16_t e = 0; e < entries; ++e) {
        // Tags rise from 256, and the last one is always the description tag, wherever the count
        // ends.
        const uint16_t tag = e + 1 == entries ? 270 : uint16_t(256 + e);
        // Low byte first: tag, type 2 (text), count 32, then the offset, which is filled in for
        // tag 270 only.
        uint8_t entry[12] = {uint8_t(tag), uint8_t(tag >> 8), 2, 0, 32, 0, 0, 0};
        if (tag == 270)
            std::memcpy(entry + 8, &descAt, 4);
        t.insert(t.end(), entry, entry + 12);
    }
    t.insert(t.end(), {0, 0, 0, 0});
    for (size_t i = 0; i < tail; ++i)
        t.push_back(uint8_t(i * 7 + 1));
    return t;
}
}  // namespace

TEST(Signature, TiffDescriptionTag)
{
    const auto key = Key(21);
    // The description entry already points at 62, where the block will go. Inserting it changes no
    // earlier byte, so cutting it out restores this buffer exactly.
    const auto unsignedTiff = FakeTiff(4, 500);  // what the file is without the block
    uint8_t block[32];
    ASSERT_EQ(0, MakeTiffSignatureBlock(unsignedTiff.data(), unsignedTiff.size(), key.data(), 512, "T1", block));
    const size_t descAt = 8 + 2 + 12 * 4 + 4;
    auto file = unsignedTiff;
    file.insert(file.begin() + long(descAt), block, block + 32);

    uint8_t info[12];
    auto copy = file;
    EXPECT_EQ(0, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 512, info));
    // Three bytes, so the zero behind "T1" is compared too.
    EXPECT_EQ(0, std::memcmp(info, "T1", 3));
    copy = file;
    // Lies in the filler, inside the hashed range and behind the block.
    copy[copy.size() - 3] ^= 1;
    EXPECT_EQ(-402, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 512, info));
    copy = unsignedTiff;
    EXPECT_EQ(-403, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 512, info));
    copy = file;
    // Offset 240 lands in the filler, whose bytes FF 06 read as 1791 entries, more than the 594
    // bytes can hold.
    copy[4] = 0xF0;  // directory offset past the end
    EXPECT_EQ(-403, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 512, info));
    copy = file;
    // 255 entries would end at 10 + 3060 = 3070.
    copy[8] = 0xFF;  // entry count past the end
    EXPECT_EQ(-403, DVKCheckSignature(copy.data(), uint32_t(copy.size()), key.data(), 512, info));
}

TEST(Signature, CheckFileIsReadOnlyAndMissingFileIs63)
{
    uint8_t info[12];
    const auto key = Key(2);
    EXPECT_EQ(-63, DVKCheckImageSignature("/nonexistent/x.jpg", key.data(), 128, info));
    HGLOBAL dib = MakeDib(16, 4, 8);
    SignDIBImage(dib, key.data(), 128, "F");
    const auto file = BmpFile(dib);
    char path[] = "/tmp/qxsigXXXXXX";
    // Creates the file and replaces the X's in path with its real name, which the later calls use.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(file.size()), write(fd, file.data(), file.size()));
    close(fd);
    // A check opens the file for reading only, whoever checks.
    EXPECT_EQ(0, qxtest::WithReadOnlyFile(path, [&](const char *name) {
                  return DVKCheckImageSignature(name, key.data(), 128, info) == 0;
              }));
    // The check lowers the size field of a BMP in its own memory; comparing every byte shows that
    // this never reaches the file.
    std::FILE *f = std::fopen(path, "rb");
    std::vector<uint8_t> back(file.size());
    ASSERT_EQ(file.size(), std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_EQ(file, back) << "the file is left as it was";
    unlink(path);
    GlobalFree(dib);
}

TEST(Signature, KeySetting)
{
    auto key = Key(1);
    ASSERT_EQ(0, QXSetSignatureKey(0, 0, key.data(), 256, 0));
    EXPECT_TRUE(SigningSnapshot().on);
    EXPECT_EQ(-401, QXSetSignatureKey(0, 0, key.data(), 192, 0));
    EXPECT_TRUE(SigningSnapshot().on) << "a refused length changes nothing";
    EXPECT_EQ(256, SigningSnapshot().keyBits);
    // Key(1) begins 1, 8, 15, so the third byte is still nonzero here.
    key[0] = key[1] = 0;
    ASSERT_EQ(0, QXSetSignatureKey(0, 0, key.data(), 128, 0));
    EXPECT_TRUE(SigningSnapshot().on) << "two leading zero bytes are still a key";
    EXPECT_EQ(128, SigningSnapshot().keyBits);
    // The rest of the key stays nonzero: the first three bytes alone decide.
    key[2] = 0;
    ASSERT_EQ(0, QXSetSignatureKey(0, 0, key.data(), 256, 0));
    EXPECT_FALSE(SigningSnapshot().on) << "three leading zero bytes switch signing off";
    // This call passed 256, but switching off returns before the length is stored, so the 128 of
    // the last real key remains.
    EXPECT_EQ(128, SigningSnapshot().keyBits) << "switching off keeps the length";
    EXPECT_EQ(32, SigningSnapshot().blockLength);
}

TEST(Signature, IdentityTakesTheUnitSerial)
{
    // A lambda without captures converts to the plain function pointer that the slot holds.
    SigRegisterSerialSource(0, [](char *out, size_t cap) { std::snprintf(out, cap, "QX31-0042"); });
    const auto key = Key(1);
    ASSERT_EQ(0, QXSetSignatureKey(0, 0, key.data(), 128, 1));
    EXPECT_STREQ("QX31-0042", SigningSnapshot().info);
    // Nothing is looked up for slot 3, so the serial is empty; the new key must also clear the
    // serial left by the call before.
    ASSERT_EQ(0, QXSetSignatureKey(3, 0, key.data(), 128, 1));
    EXPECT_STREQ("", SigningSnapshot().info);
    // Clears the slot so that the source does not reach later tests.
    SigRegisterSerialSource(0, nullptr);
}

TEST(Base64, EncodeCases)
{
    struct Case {
        const char *in;
        uint16_t cap;
        const char *out;
        // The last two rows have too little room: output is cut at a character, not at a group,
        // and the result is 2.
        int32_t rc;
    } cases[] = {
        {"", 10, "", 0},
        {"f", 10, "Zg==", 0},
        {"fo", 10, "Zm8=", 0},
        {"foo", 10, "Zm9v", 0},
        {"foobar", 10, "Zm9vYmFy", 0},
        {"fo", 3, "Zm8", 2},
        {"foo", 0, "", 2},
    };
    for (const auto &c : cases) {
        // Zero-filled because Base64Encode writes no terminator and the string comparison needs
        // one.
        char out[16] = {};
        EXPECT_EQ(c.rc, Base64Encode(reinterpret_cast<const uint8_t *>(c.in), uint16_t(std::strlen(c.in)), out, c.cap))
            << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST(Base64, DecodeCases)
{
    struct Case {
        const char *text;
        uint16_t cap;
        int32_t rc;
        const char *out;
    } cases[] = {
        {"Zm9v", 4, 0, "foo"},
        {"Zm9v", 3, 2, ""},      // the running total must stay below the capacity
        {"Zm9", 10, 15, ""},     // ends inside a group
        {"Zg==Zm9v", 10, 0, "f"},  // a short group ends the decoding
        {"Zm8=", 10, 0, "fo"},
        {"Zm9vYmFy", 10, 0, "foobar"},
        {"Zm9vYm*y", 10, -10, "foo"},
        {"Zm\xc3\xa9", 10, -10, ""},
    };
    for (const auto &c : cases) {
        // The zeros end the decoded text for the comparison. In the row with '*' the output still
        // holds "foo", since the first group was written before the bad character was met.
        uint8_t out[16] = {};
        EXPECT_EQ(c.rc, DVKBase64decode(c.text, int32_t(std::strlen(c.text)), out, c.cap)) << c.text;
        EXPECT_STREQ(c.out, reinterpret_cast<char *>(out)) << c.text;
    }
}
