// The fixture builder: the tools' matrices read right (two independent
// encoders agree, one against a literal), linear symbols as wide as their
// bars, and a printed symbol where its recorded corners say.
#include "SymbolFixtures.h"

#include "imagelayer/DvkImageLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

std::string rowsOf(const qxfix::Matrix &m)
{
    std::string s;
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x)
            s += m.at(x, y) ? '1' : '0';
        s += '\n';
    }
    return s;
}

// dmtxwrite's 10 x 10 "123456", as printed.
const char kDm123456[] =
    "1010101010\n1100101101\n1100000100\n1100011101\n1100001000\n"
    "1000001111\n1110110000\n1111011001\n1001110100\n1111111111\n";

TEST(SymbolFixtures, DataMatrixFromDmtxwriteAndZintAgree)
{
    qxfix::Matrix a, b;
    ASSERT_EQ("", qxfix::dmtxwriteMatrix("123456", "10x10", a));
    ASSERT_EQ("", qxfix::zintMatrix(71, "123456", b));
    EXPECT_EQ(kDm123456, rowsOf(a));
    EXPECT_EQ(kDm123456, rowsOf(b));
    qxfix::Matrix r;
    ASSERT_EQ("", qxfix::dmtxwriteMatrix("HELLO", "8x18", r));
    EXPECT_EQ(18, r.width);
    EXPECT_EQ(8, r.height);
    EXPECT_EQ("101010101010101010", rowsOf(r).substr(0, 18));  // the clock track
}

TEST(SymbolFixtures, QrAndLinearSymbols)
{
    qxfix::Matrix q;
    ASSERT_EQ("", qxfix::qrencodeMatrix("01234567", 'M', 1, q));
    EXPECT_EQ(21, q.width);
    EXPECT_EQ(21, q.height);
    EXPECT_EQ("1111111", rowsOf(q).substr(0, 7));  // a finder pattern's top
    // A symbol with an all-light row (its eighth) keeps it.
    qxfix::Matrix light;
    ASSERT_EQ("", qxfix::qrencodeMatrix("ANGLE 32", 'M', 0, light));
    EXPECT_EQ(21, light.height);
    EXPECT_EQ(std::string(21, '0'), rowsOf(light).substr(7 * 22, 21));
    EXPECT_EQ("1111111", rowsOf(light).substr(14 * 22, 7));  // the lower finder's top
    qxfix::Matrix c;
    ASSERT_EQ("", qxfix::zintLinear(20, "QX31", c));
    EXPECT_EQ(11 * 6 + 13, c.width);  // start B, four characters, check, stop
    EXPECT_EQ("11010010000", rowsOf(c).substr(0, 11));  // start B
    EXPECT_EQ("1100011101011", rowsOf(c).substr(size_t(c.width) - 13, 13));  // stop
    qxfix::Matrix none;
    EXPECT_NE("", qxfix::dmtxwriteMatrix("TOO LONG FOR TEN", "10x10", none));
}

TEST(SymbolFixtures, PrintedWhereTheCornersSay)
{
    qxfix::ChequeSpec spec;
    spec.dpi = 200;
    spec.depth = 8;
    qxfix::Symbol s;
    s.kind = qxfix::Kind::DataMatrix;
    s.text = "123456";
    ASSERT_EQ("", qxfix::dmtxwriteMatrix("123456", "10x10", s.matrix));
    s.moduleMm = 1.27;  // 10 pixels at 200 dpi
    s.centreXmm = 50.8, s.centreYmm = 76.2;  // (400, 600) from the top left
    spec.symbols = {s};
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    ASSERT_FALSE(f.dib.empty());
    ASSERT_EQ(1u, f.placed.size());
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
    EXPECT_EQ(7874, h->biXPelsPerMeter);
    const double height = h->biHeight;
    EXPECT_NEAR(350, f.placed[0].corners[0][0], 1e-6);           // top-left x
    EXPECT_NEAR(height - 550, f.placed[0].corners[0][1], 1e-6);  // its stored row
    EXPECT_NEAR(450, f.placed[0].corners[2][0], 1e-6);           // bottom-right
    EXPECT_NEAR(height - 650, f.placed[0].corners[2][1], 1e-6);
    // Module (0, 0) dark, (1, 0) light, in the stored rows.
    const uint8_t *bits = f.dib.data() + IMGBitsOffset(8);
    const int stride = IMGRowStride(8, h->biWidth);
    auto at = [&](int x, int yFromTop) { return bits[size_t(h->biHeight - 1 - yFromTop) * size_t(stride) + size_t(x)]; };
    EXPECT_LT(at(355, 555), 60);
    EXPECT_GT(at(365, 555), 180);
}

}  // namespace
