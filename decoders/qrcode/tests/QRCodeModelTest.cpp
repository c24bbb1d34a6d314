// The standard's tables, the symbol model and every version, level and
// mask read from the module matrices that qrencode and zint make.
#include "QRCodeTestSupport.h"

#include <gtest/gtest.h>

using namespace QRCode;

TEST(QRCodeTables, AlignmentPositionsOfTheStandard)
{
    EXPECT_EQ(alignmentPositions(1), (std::vector<int>{6, 14}));
    EXPECT_EQ(alignmentPositions(2), (std::vector<int>{6, 18}));
    EXPECT_EQ(alignmentPositions(7), (std::vector<int>{6, 22, 38}));
    EXPECT_EQ(alignmentPositions(32), (std::vector<int>{6, 34, 60, 86, 112, 138}));
    EXPECT_EQ(alignmentPositions(40), (std::vector<int>{6, 30, 58, 86, 114, 142, 170}));
    // The last position lies seven modules short of the width 17 + 4 * v, and the list grows by
    // one at every seventh version: version 7 is 45 wide, ends at 38 and has 7 / 7 + 2 = 3
    // positions.
    for (int v = 2; v <= 40; ++v) {
        EXPECT_EQ(int(alignmentPositions(v).size()), v / 7 + 2) << v;
        EXPECT_EQ(alignmentPositions(v).back(), 17 + 4 * v - 7) << v;
    }
}

TEST(QRCodeTables, BlocksAndCodewordsOfTheStandard)
{
    // Level is an index, 0 to 3 for L, M, Q and H, and totalEC covers all blocks together: 5-Q has
    // 4 blocks of 18 error correction codewords, so 72.
    struct Case {
        int version, level, blocks, totalEC;
    } cases[] = {{1, 0, 1, 7},      {1, 1, 1, 10},     {1, 2, 1, 13},     {1, 3, 1, 17},
                 {5, 2, 4, 72},     {7, 3, 5, 130},    {40, 0, 25, 750},  {40, 1, 49, 1372},
                 {40, 2, 68, 2040}, {40, 3, 81, 2430}, {10, 1, 5, 130},   {22, 3, 34, 816}};
    for (const Case &c : cases) {
        const RsBlocks rs = rsBlockTable(c.version, c.level);
        EXPECT_EQ(rs.blocks, c.blocks) << c.version << "-" << c.level;
        EXPECT_EQ(rs.totalEC, c.totalEC) << c.version << "-" << c.level;
    }
    // Data and error correction codewords together, so the level plays no part: version 1 holds
    // 26, of which 10 are error correction at M and 17 at H.
    const int totals[][2] = {{1, 26}, {2, 44}, {3, 70}, {5, 134}, {6, 172}, {7, 196}, {10, 346}, {14, 581},
                             {21, 1156}, {27, 1828}, {40, 3706}};
    for (const auto &t : totals)
        EXPECT_EQ(totalCodewords(t[0]), t[1]) << t[0];
    // The version stands above twelve check bits: 0x07C94 >> 12 is 7, and 0x28C69 >> 12 is 0x28,
    // or 40.
    EXPECT_EQ(versionInfoWord(7), 0x07C94u);
    EXPECT_EQ(versionInfoWord(21), 0x15683u);
    EXPECT_EQ(versionInfoWord(40), 0x28C69u);
    // In the standard's coding M and mask 0 are all zero bits, so this word is just the XOR mask
    // laid over each format word.
    EXPECT_EQ(formatWord(1, 0), 0x5412u);  // M, mask 0
    EXPECT_EQ(formatWord(0, 0), 0x77C4u);  // L, mask 0
    EXPECT_EQ(formatWord(3, 7), 0x083Bu);  // H, mask 7
}

TEST(QRCodeTables, AdjustmentStepsVisitTheNeighbourhoodOnce)
{
    std::vector<Point> steps;
    initQRCodeDecoder(steps);
    ASSERT_EQ(steps.size(), 9u);
    // A list that is already filled is refused. The comparison below also shows that the refused
    // call left the steps as they were.
    EXPECT_THROW(initQRCodeDecoder(steps), std::logic_error);
    Point at;
    std::vector<Point> seen;
    // One point is carried through the whole loop, and the places are compared in order: centre,
    // four sides, then four corners.
    for (const Point &s : steps) {
        at.move(s.x, s.y);
        seen.push_back(at);
    }
    const std::vector<Point> expected = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    EXPECT_EQ(seen, expected);
}

TEST(QRCodeFormat, NearestWordFromEitherCopyWithinThreeBits)
{
    const uint32_t w = formatWord(2, 5);  // Q, mask 5
    // Level and mask come back as one number, level * 8 + mask, here 21.
    EXPECT_EQ(decodeFormat(w, w), 2 * 8 + 5);
    EXPECT_EQ(decodeFormat(w ^ 0x7, w ^ 0x7), 2 * 8 + 5);         // three flipped bits
    EXPECT_EQ(decodeFormat(w ^ 0x7F00, w ^ 0x0001), 2 * 8 + 5);   // first copy ruined, second nearly clean
    // A word four or more bits from every valid one: fail, no guess.
    uint32_t far = 0;
    // The 32 valid words differ from each other in at least seven bits, so those within three bits
    // of one make 32 * 576 = 18432 of the 32768 values and the search must end with a find. Zero
    // doubles as "none found yet".
    for (uint32_t x = 0; x < 0x8000 && !far; ++x) {
        int nearest = 15;
        for (int l = 0; l < 4; ++l)
            for (int k = 0; k < 8; ++k)
                nearest = std::min(nearest, __builtin_popcount(x ^ formatWord(l, k)));
        if (nearest >= 4)
            far = x;
    }
    ASSERT_NE(far, 0u);
    EXPECT_EQ(decodeFormat(far, far), -1);
}

TEST(QRCodeSymbolModel, SizesCapacitiesAndFunctionModules)
{
    qxfix::Matrix m;
    ASSERT_EQ(qrtest::qrencode("HELLO", 'M', 1, m), "");
    const QRCodeSymbol v1(qrtest::toBitmap(m));
    EXPECT_EQ(v1.version, 1);
    EXPECT_EQ(v1.dataCapacity, 26);
    EXPECT_EQ(v1.alignmentCenters.rows, 0);
    EXPECT_TRUE(v1.formatValid);
    EXPECT_EQ(int(v1.getDataBlocks().size()), 26);

    ASSERT_EQ(qrtest::qrencode("HELLO", 'L', 40, m), "");
    const QRCodeSymbol v40(qrtest::toBitmap(m));
    EXPECT_EQ(v40.version, 40);
    EXPECT_EQ(v40.dataCapacity, 3706);
    EXPECT_EQ(int(v40.getDataBlocks().size()), 3706);
    // Version information blocks are function modules from version 7 on only.
    EXPECT_TRUE(v40.isFunctionModule(v40.width - 11, 0));
    EXPECT_TRUE(v40.isFunctionModule(0, v40.height - 11));
    // Version 6 is the largest without version information: in its width of 41, column 30 of the
    // top row is an ordinary module.
    ASSERT_EQ(qrtest::qrencode("HELLO", 'L', 6, m), "");
    const QRCodeSymbol v6(qrtest::toBitmap(m));
    EXPECT_FALSE(v6.isFunctionModule(v6.width - 11, 0));
    EXPECT_FALSE(v6.isFunctionModule(0, v6.height - 11));
}

// Every version and level from qrencode, sampled at one pixel a module.
TEST(QRCodeSymbolModel, EveryVersionAndLevelOfQrencodeReadsExactly)
{
    for (int v = 1; v <= 40; ++v)
        for (char level : {'L', 'M', 'Q', 'H'}) {
            // The long text is 21 bytes at version 3, which fits the 24 that level H holds there
            // but not the 14 of version 2.
            const std::string text = "V" + std::to_string(v) + level + (v >= 3 ? " QX kit 0123456789" : "");
            qxfix::Matrix m;
            ASSERT_EQ(qrtest::qrencode(text, level, v, m), "");
            ASSERT_EQ(m.width, 17 + 4 * v);
            EXPECT_EQ(qrtest::decodeMatrix(m), text) << v << level;
        }
}

// Every mask at every level from zint, numeric, alphanumeric and byte texts.
TEST(QRCodeSymbolModel, EveryMaskOfZintReadsExactly)
{
    const std::string texts[] = {"01234567890123456789", "QX-KIT $%*+-./: 42", "cheque n. 0042 / lower case"};
    for (int mask = 0; mask < 8; ++mask)
        for (int level = 1; level <= 4; ++level)
            for (const std::string &text : texts) {
                qxfix::Matrix m;
                // Version 0 lets zint pick the size. Zint counts levels from 1 and the symbol
                // model from 0, hence level - 1 below.
                ASSERT_EQ(qrtest::zintQR(text, level, 0, mask, m), "");
                const QRCodeSymbol s(qrtest::toBitmap(m));
                EXPECT_EQ(s.maskPattern, mask);
                EXPECT_EQ(s.errorCorrectionLevel, level - 1);
                EXPECT_EQ(qrtest::decodeMatrix(m), text) << mask << " " << level;
            }
}
