// Reed-Solomon blocks and the data bit stream: segments, counts, modes,
// correction up to each block's capacity and refusal beyond it.
#include "QRCodeTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace QRCode;
using namespace QRCode::ExceptionHandler;

namespace {

// Codewords from bit fields: {value, bits}, padded to `count` codewords.
std::vector<int> stream(std::initializer_list<std::pair<int, int>> fields, int count)
{
    std::vector<int> out(size_t(count), 0);
    int bit = 0;
    for (const auto &[value, bits] : fields)
        for (int i = bits - 1; i >= 0; --i, ++bit)
            if ((value >> i) & 1)
                out[size_t(bit / 8)] |= 1 << (7 - bit % 8);
    return out;
}

std::string read(const std::vector<int> &codewords, int version, int totalEC)
{
    QRCodeDataBlockReader r(codewords.data(), int(codewords.size()), version, totalEC);
    return r.getDataByte();
}

}  // namespace

TEST(QRCodeData, SegmentsAsTheStandardCodesThem)
{
    // Version 1-M: 26 codewords, 10 of them check codewords.
    struct Case {
        std::vector<int> codewords;
        std::string text;
    } cases[] = {
        {stream({{1, 4}, {3, 10}, {7, 10}}, 26), "007"},
        {stream({{1, 4}, {2, 10}, {5, 7}}, 26), "05"},
        {stream({{1, 4}, {1, 10}, {8, 4}}, 26), "8"},
        {stream({{2, 4}, {3, 9}, {10 * 45 + 11, 11}, {42, 6}}, 26), "AB."},
        {stream({{1, 4}, {2, 10}, {12, 7}, {2, 4}, {1, 9}, {36, 6}}, 26), "12 "},  // numeric then alphanumeric
        {stream({{4, 4}, {2, 8}, {'h', 8}, {'i', 8}}, 26), "hi"},
        {stream({{4, 4}, {3, 8}, {'a', 8}, {0, 8}, {'b', 8}}, 26), "a"},  // a NUL byte ends the text
    };
    for (const Case &c : cases)
        EXPECT_EQ(read(c.codewords, 1, 10), c.text);
}

TEST(QRCodeData, KanjiGivesTheShiftJisBytes)
{
    // 0x935F: 0x935F - 0x8140 = 0x121F -> 0x12 * 0xC0 + 0x1F = 0xD9F;
    // 0xE4AA: 0xE4AA - 0xC140 = 0x236A -> 0x23 * 0xC0 + 0x6A = 0x1AAA.
    const std::vector<int> c = stream({{8, 4}, {2, 8}, {0xD9F, 13}, {0x1AAA, 13}}, 26);
    EXPECT_EQ(read(c, 1, 10), "\x93\x5F\xE4\xAA");
    // From qrencode -k: the text comes back as the Shift JIS bytes it was given.
    const std::string sjis = "\x93\x5F\xE4\xAA\x82\xA0";
    qxfix::Matrix m;
    ASSERT_EQ(qrtest::qrencode(sjis, 'M', 1, m, {"-k"}), "");
    EXPECT_EQ(qrtest::decodeMatrix(m), sjis);
}

TEST(QRCodeData, CountsFollowTheVersionRange)
{
    // Version 10: the 8-bit count is 16 bits, numeric 12, alphanumeric 11.
    EXPECT_EQ(read(stream({{4, 4}, {2, 16}, {'o', 8}, {'k', 8}}, 346), 10, 260), "ok");
    EXPECT_EQ(read(stream({{1, 4}, {3, 12}, {123, 10}}, 346), 10, 260), "123");
    EXPECT_EQ(read(stream({{2, 4}, {1, 11}, {33, 6}}, 346), 26, 260), "X");
    EXPECT_EQ(read(stream({{4, 4}, {1, 16}, {'z', 8}}, 1901), 27, 1000), "z");
    qxfix::Matrix m;
    ASSERT_EQ(qrtest::qrencode("version ten", 'L', 10, m, {"-8"}), "");
    EXPECT_EQ(qrtest::decodeMatrix(m), "version ten");
}

TEST(QRCodeData, RefusedStreams)
{
    struct Case {
        std::vector<int> codewords;
        const char *message;
    } cases[] = {
        {stream({{0, 4}}, 26), "Empty data block"},
        {stream({{7, 4}, {26, 8}}, 26), "Invalid mode: 7"},             // ECI
        {stream({{3, 4}}, 26), "Invalid mode: 3"},                      // structured append
        {stream({{1, 4}, {0, 10}}, 26), "Invalid data length: 0"},
        {stream({{1, 4}, {3, 10}, {1000, 10}}, 26), "Invalid numeric group: 1000"},
        {stream({{1, 4}, {2, 10}, {100, 7}}, 26), "Invalid numeric group: 100"},
        {stream({{1, 4}, {1, 10}, {10, 4}}, 26), "Invalid numeric group: 10"},
        {stream({{2, 4}, {1, 9}, {45, 6}}, 26), "invalid string position"},
        // 200 bytes asked of 16 data codewords: no reading past the data.
        {stream({{4, 4}, {200, 8}}, 26), "Segment runs past the data codewords"},
    };
    for (const Case &c : cases) {
        try {
            read(c.codewords, 1, 10);
            ADD_FAILURE() << c.message;
        } catch (const InvalidDataBlockException &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(QRCodeData, EciSymbolOfZintIsRefused)
{
    qxfix::Matrix m;
    ASSERT_EQ(qrtest::zintQR("ECI text", 2, 0, -1, m, {"--eci=26"}), "");
    try {
        qrtest::decodeMatrix(m);
        ADD_FAILURE() << "decoded";
    } catch (const InvalidDataBlockException &e) {
        EXPECT_STREQ(e.what(), "Invalid mode: 7");
    }
}

TEST(QRCodeData, FiveQBlocksAreDeinterleavedAsTheStandardDoes)
{
    // 134 codewords in 4 blocks with 18 check codewords each: 33, 33, 34, 34.
    std::vector<int> cw(134);
    for (int i = 0; i < 134; ++i)
        cw[size_t(i)] = i;
    static std::vector<std::vector<int>> seen;
    seen.clear();
    auto record = [](int *block, int length, int, int *corrected) {
        seen.emplace_back(block, block + length);
        *corrected = 0;
        return 0;
    };
    int corrected = -1;
    ASSERT_TRUE(correctDataBlocks(cw.data(), 134, 72, 4, &corrected, record));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].size(), 33u);
    EXPECT_EQ(seen[3].size(), 34u);
    // Block 0: data 0, 4, ..., 56; check 62, 66, ...
    EXPECT_EQ(seen[0][0], 0);
    EXPECT_EQ(seen[0][1], 4);
    EXPECT_EQ(seen[0][14], 56);
    EXPECT_EQ(seen[0][15], 62);
    // Block 2 (long): data 2, 6, ..., 58, then its extra data codeword 60.
    EXPECT_EQ(seen[2][14], 58);
    EXPECT_EQ(seen[2][15], 60);
    EXPECT_EQ(seen[2][16], 64);
    EXPECT_EQ(seen[3][15], 61);
    EXPECT_EQ(seen[3][33], 133);
    // Data 15 + 15 + 16 + 16 at the start, block 0 first; zeros after.
    EXPECT_EQ(cw[0], 0);
    EXPECT_EQ(cw[14], 56);
    EXPECT_EQ(cw[15], 1);
    EXPECT_EQ(cw[30], 2);
    EXPECT_EQ(cw[45], 60);
    EXPECT_EQ(cw[46], 3);
    EXPECT_EQ(cw[61], 61);
    EXPECT_EQ(cw[62], 0);
    EXPECT_EQ(cw[133], 0);
}

// Codewords corrupted up to each block's capacity still read; one more in
// a block fails, and never gives another text.
TEST(QRCodeData, CorrectionUpToEachBlocksCapacityAndNoFurther)
{
    qrtest::useSupportLibraries();
    std::mt19937 rng(22);
    struct Case {
        int version;
        char level;
    } cases[] = {{1, 'M'}, {1, 'H'}, {5, 'Q'}, {7, 'H'}, {10, 'M'}, {15, 'L'}, {27, 'Q'}, {40, 'H'}};
    for (const Case &c : cases) {
        const std::string text = c.version < 5 ? "0042" : "correction V" + std::to_string(c.version) + c.level;
        qxfix::Matrix m;
        ASSERT_EQ(qrtest::qrencode(text, c.level, c.version, m), "");
        const QRCodeSymbol symbol(qrtest::toBitmap(m));
        const RsBlocks rs = rsBlockTable(symbol.version, symbol.errorCorrectionLevel);
        const int n = symbol.dataCapacity, b = rs.blocks, e = rs.totalEC / b, s = n / b, l = n % b;
        // The codeword indices of block j, as the standard interleaves them.
        auto indices = [&](int j) {
            std::vector<int> out;
            const bool longBlock = j >= b - l;
            for (int k = 0; k < (longBlock ? s + 1 : s); ++k)
                out.push_back(k < s - e ? k * b + j : longBlock ? k * b + j - (b - l) : k * b + j + l);
            return out;
        };
        for (int extra = 0; extra <= 1; ++extra) {
            std::vector<int> cw = symbol.getDataBlocks();
            int expectedCorrected = 0;
            for (int j = 0; j < b; ++j) {
                std::vector<int> idx = indices(j);
                std::shuffle(idx.begin(), idx.end(), rng);
                const int bad = e / 2 + (extra && j == b / 2 ? 1 : 0);
                for (int k = 0; k < bad; ++k)
                    cw[size_t(idx[size_t(k)])] ^= 1 + int(rng() % 255);
                expectedCorrected += bad;
            }
            int corrected = 0;
            const bool ok = correctDataBlocks(cw.data(), n, rs.totalEC, b, &corrected);
            if (!extra) {
                ASSERT_TRUE(ok) << c.version << c.level;
                EXPECT_EQ(corrected, expectedCorrected);
                EXPECT_EQ(read(cw, symbol.version, rs.totalEC), text);
            } else if (ok) {
                // A word within reach of another codeword is not this text.
                EXPECT_NE(read(cw, symbol.version, rs.totalEC), text);
            }
        }
    }
}

TEST(QRCodeData, OneMWithFiveWrongCodewordsThroughTheSymbol)
{
    qxfix::Matrix m;
    ASSERT_EQ(qrtest::qrencode("01234567", 'M', 1, m), "");
    // Codewords 0 to 2 fill columns 19 and 20 from row 20 up to row 9,
    // codewords 3 and 4 columns 17 and 18 from row 9 down to row 16: ink
    // every bit of them over.
    for (int y = 9; y <= 20; ++y)
        for (int x = 19; x <= 20; ++x)
            m.dark[size_t(y) * 21 + size_t(x)] ^= 1;
    for (int y = 9; y <= 16; ++y)
        for (int x = 17; x <= 18; ++x)
            m.dark[size_t(y) * 21 + size_t(x)] ^= 1;
    int corrected = 0;
    EXPECT_EQ(qrtest::decodeMatrix(m, &corrected), "01234567");
    EXPECT_EQ(corrected, 5);
}
