// The ECC 200 decoder on module matrices at one pixel a module: the size
// table, the encodation schemes, de-interleaving and correction.
#include "DmEcc200.h"
#include "DmSymbols.h"

#include "DvkRS.h"
#include "common/DvkDecoderFrame.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <random>

using namespace dm;

namespace {

RsEnv *dmEnv()
{
    static RsEnv *env = [] {
        RsEnv *e = nullptr;
        EXPECT_EQ(DVKRS_CreateEnviroment(2, 256, 301, 1, &e), 0);
        return e;
    }();
    return env;
}

RsBinding binding()
{
    RsBinding b;
    b.correct = &DVKRS_CorrectErrors;
    b.env = dmEnv();
    return b;
}

// The text of a codeword list as the data decoder reads it, padded with 129.
std::string decodeWords(std::vector<uint8_t> words, int size = 29)
{
    words.resize(size_t(kSymbols[size].dataWords), 129);
    return dm_decode_data(size, words.data());
}

// Which modules (mapping-matrix indices) each codeword came from, told by
// the placement's own trace lines.
class PlacementRecorder : public cTrace {
public:
    std::vector<std::vector<int>> words;
    void write(const char *format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        if (strncmp(format, "\nPatternShape", 13) == 0)
            words.emplace_back();
        else if (strncmp(format, "modules[", 8) == 0 && !words.empty())
            words.back().push_back(va_arg(ap, int));
        va_end(ap);
    }
    void flush(bool) override {}
    void setFlush(bool) override {}
};

// The matrix module (column-major) of a mapping-matrix index.
size_t matrixIndex(int size, int mappingIndex)
{
    const SymbolAttributes &s = kSymbols[size];
    const int mr = mappingIndex / s.mappingColumns(), mc = mappingIndex % s.mappingColumns();
    const int fromTop = s.mappingRows() - 1 - mr;
    const int row = (fromTop / s.regionRows) * (s.regionRows + 2) + fromTop % s.regionRows;
    const int col = (mc / s.regionColumns) * (s.regionColumns + 2) + mc % s.regionColumns;
    return size_t(kMatrixSide) * size_t(col) + size_t(row);
}

}  // namespace

// ---- table --------------------------------------------------------------------------

TEST(DmEcc200, AttributeTableAgreesWithItsGeometry)
{
    // Values written out from the standard's table for a few sizes.
    struct Row {
        int index, rows, cols, rr, rc, h, blocks, data, ecc;
    };
    const Row pinned[] = {{0, 10, 10, 8, 8, 1, 1, 3, 5},         {9, 32, 32, 14, 14, 2, 1, 62, 36},
                          {14, 52, 52, 24, 24, 2, 2, 204, 42},    {20, 104, 104, 24, 24, 4, 6, 816, 56},
                          {23, 144, 144, 22, 22, 6, 10, 1558, 62}, {24, 8, 18, 6, 16, 1, 1, 5, 7},
                          {25, 8, 32, 6, 14, 2, 1, 10, 11},       {29, 16, 48, 14, 22, 2, 1, 49, 28}};
    for (const Row &r : pinned) {
        const SymbolAttributes &s = kSymbols[r.index];
        EXPECT_EQ(s.rows, r.rows);
        EXPECT_EQ(s.columns, r.cols);
        EXPECT_EQ(s.regionRows, r.rr);
        EXPECT_EQ(s.regionColumns, r.rc);
        EXPECT_EQ(s.horizontalRegions, r.h);
        EXPECT_EQ(s.blocks, r.blocks);
        EXPECT_EQ(s.dataWords, r.data);
        EXPECT_EQ(s.eccPerBlock, r.ecc);
    }
    for (int i = 0; i < kSymbolSizes; ++i) {
        const SymbolAttributes &s = kSymbols[i];
        SCOPED_TRACE(i);
        // Every module of the mapping matrix but the fixed corner holds a bit.
        EXPECT_EQ((s.mappingRows() * s.mappingColumns()) / 8, s.dataWords + s.eccWords());
        EXPECT_EQ(s.rows, s.verticalRegions() * (s.regionRows + 2));
        EXPECT_EQ(s.columns, s.horizontalRegions * (s.regionColumns + 2));
        EXPECT_EQ(s.maxCorrections(), s.eccPerBlock / 2);
    }
    EXPECT_EQ(kSymbols[23].blocks * kSymbols[23].eccPerBlock, 620);
}

TEST(DmEcc200, SizeLookup)
{
    const int cases[][3] = {{10, 12, 0}, {12, 14, -1}, {10, 10, 0},  {14, 99, 2},  {144, 144, 23}, {144, 1, 23},
                            {8, 18, 24}, {8, 32, 25},  {8, 8, -1},   {12, 12, 1},  {12, 26, 26},   {12, 36, 27},
                            {16, 16, 3}, {16, 36, 28}, {16, 48, 29}, {16, 18, -1}, {11, 11, -1},   {0, 0, -1},
                            {132, 132, 22}, {-2, 10, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(dm_symbol_index(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
}

// ---- encodation schemes -----------------------------------------------------------

TEST(DmEcc200, DataStreamTable)
{
    struct Case {
        std::vector<uint8_t> words;
        std::string text;
    };
    const Case cases[] = {
        {{66, 67, 68, 129, 70}, "ABC"},                        // the pad ends the stream
        {{142}, "12"},
        {{130}, "00"},
        {{229}, "99"},
        {{236, 66, 67}, std::string("[)>\x1e" "05\x1d" "AB\x1e\x04")},
        {{237, 66}, std::string("[)>\x1e" "06\x1d" "A\x1e\x04")},
        {{230, 92, 157, 254}, "ASO"},                          // C40: values 14, 32, 28
        {{239, 92, 157, 254}, "aso"},                          // Text
        {{235, 66}, "\xc1"},                                   // upper shift
        {{235, 230, 92, 157, 254}, "ASO"},                     // a latch after the shift drops it
        {{232, 50, 51, 232, 52}, std::string("12\x1d" "3")},  // FNC1: first nothing, later GS
        {{50, 1, 51}, std::string("1")},                       // a NUL ends the text (cut by the caller)
        {{241, 4, 66}, std::string("\x03" "A")},              // ECI designator read as ASCII
        {{240, 0x10, 0x11, 0x1F, 66}, "DADA"},               // EDIFACT "DAD", then unlatch (31)
        {{238, 89, 233, 254}, "ABC"},                          // X12
        {{230, 254, 76}, "K"},                                 // C40 latched and left at once
    };
    for (const Case &c : cases) {
        std::string got = decodeWords(c.words);
        const size_t nul = got.find('\0');
        if (nul != std::string::npos)
            got.resize(nul);
        EXPECT_EQ(got, c.text) << testing::PrintToString(c.words);
    }
}

TEST(DmEcc200, C40AndTextShiftSets)
{
    // Shift 2 value 27 (FNC1) gives GS; shift 2 value 30 makes the next
    // value 128 higher; shift 3 in Text gives the capitals.
    auto pair = [](int a, int b, int c) {
        const int v = 1600 * a + 40 * b + c + 1;
        return std::vector<uint8_t>{uint8_t(v / 256), uint8_t(v % 256)};
    };
    std::vector<uint8_t> w = {230};
    for (auto p : {pair(14, 1, 27), pair(1, 30, 14)})
        w.insert(w.end(), p.begin(), p.end());
    w.push_back(254);
    EXPECT_EQ(decodeWords(w), std::string("A\x1d") + char(0x80 + 'A'));
    std::vector<uint8_t> t = {239};
    for (auto p : {pair(2, 1, 14), pair(3, 3, 3)})  // shift 3 value 1 = 'A', then 'a', then three spaces
        t.insert(t.end(), p.begin(), p.end());
    t.push_back(254);
    EXPECT_EQ(decodeWords(t), "Aa   ");
}

TEST(DmEcc200, Base256Lengths)
{
    // Randomised as the 255-state rule does at each 1-based position.
    auto randomise = [](int value, int position) { return uint8_t((value + (149 * position) % 255 + 1) % 256); };
    const int size = 26;  // 12 x 26: 16 data codewords
    std::vector<uint8_t> w(16);
    w[0] = 231;
    w[1] = randomise(0, 2);  // length 0: up to the end of the data
    for (int i = 2; i < 16; ++i)
        w[size_t(i)] = randomise('a' + i, i + 1);
    std::string expect;
    for (int i = 2; i < 16; ++i)
        expect += char('a' + i);
    EXPECT_EQ(dm_decode_data(size, w.data()), expect);
    w[1] = randomise(3, 2);  // length 3, then ASCII
    w[5] = 66;
    for (int i = 6; i < 16; ++i)
        w[size_t(i)] = 129;
    EXPECT_EQ(dm_decode_data(size, w.data()), "cdeA");
    w[1] = randomise(20, 2);  // past the end of the data
    EXPECT_THROW(dm_decode_data(size, w.data()), std::runtime_error);
}

// ---- correction -------------------------------------------------------------------

namespace {
int g_rsCalls = 0;
int countingCorrect(RsEnv *env, int *s, int n, int k, const char *name, int *corrected)
{
    ++g_rsCalls;
    return DVKRS_CorrectErrors(env, s, n, k, name, corrected);
}
}  // namespace

TEST(DmEcc200, AllZeroBlockIsRefusedWithoutCorrection)
{
    std::vector<uint8_t> matrix(144 * 144, kLight);
    RsBinding b = binding();
    b.correct = &countingCorrect;
    g_rsCalls = 0;
    int remaining = 100;
    EXPECT_EQ(DecodeMatrix(matrix.data(), 0, b, nullptr, &remaining, nullptr, nullptr), -1);
    EXPECT_EQ(g_rsCalls, 0);
    EXPECT_EQ(remaining, 100);
}

TEST(DmEcc200, CapacityTenWithSevenAndEightCharacters)
{
    // The pipeline keeps two bytes back: 8 remain of a capacity of 10.
    for (const auto &[text, rc, left] : {std::tuple{std::string("ABCDEFG"), 0, 0}, {std::string("ABCDEFGH"), 1, 8}}) {
        qxfix::Matrix m;
        ASSERT_EQ(dmtest::dmtxwrite(text, "16x16", 'a', m), "");
        const std::vector<uint8_t> matrix = dmtest::moduleMatrix(m);
        int remaining = 8;
        char out[16];
        memset(out, 'x', sizeof out);
        std::string decoded;
        EXPECT_EQ(DecodeMatrix(matrix.data(), 3, binding(), nullptr, &remaining, out, &decoded), rc);
        EXPECT_EQ(remaining, left);
        EXPECT_EQ(decoded, text);
        if (rc == 0)
            EXPECT_STREQ(out, text.c_str());
        else
            EXPECT_EQ(out[0], 'x');
    }
}

// Every size in every encodation of dmtxwrite, and every size from zint.
TEST(DmEcc200, EverySizeAndEncodationReadsExactly)
{
    unsigned seed = 1;
    for (const auto &sz : dmtest::allSizes()) {
        const int size = dm_symbol_index(sz.rows, sz.columns);
        ASSERT_GE(size, 0);
        ASSERT_EQ(kSymbols[size].dataWords, sz.dataWords);
        for (char scheme : {'a', 'c', 't', 'x', 'e', '8'}) {
            qxfix::Matrix m;
            std::string text;
            ASSERT_EQ(dmtest::fittingSymbol(sz, scheme, seed++, text, m), "")
                << sz.dmtx() << " " << scheme;
            ASSERT_EQ(m.height, sz.rows);
            ASSERT_EQ(m.width, sz.columns);
            const std::vector<uint8_t> matrix = dmtest::moduleMatrix(m);
            int remaining = 4096;
            std::vector<char> out(4096);
            std::string decoded;
            EXPECT_EQ(DecodeMatrix(matrix.data(), size, binding(), nullptr, &remaining, out.data(), &decoded), 0)
                << sz.dmtx() << " -e " << scheme;
            EXPECT_EQ(decoded, text) << sz.dmtx() << " -e " << scheme;
        }
    }
    int version = 1;
    for (const auto &sz : dmtest::allSizes()) {
        const int size = dm_symbol_index(sz.rows, sz.columns);
        const std::string text = kSymbols[size].dataWords < 12 ? "z" + std::to_string(version) : "zint " + sz.dmtx();
        qxfix::Matrix m;
        ASSERT_EQ(dmtest::zintDataMatrix(text, version++, sz.rows, sz.columns, m), "") << sz.dmtx();
        const std::vector<uint8_t> matrix = dmtest::moduleMatrix(m);
        int remaining = 4096;
        std::string decoded;
        EXPECT_EQ(DecodeMatrix(matrix.data(), size, binding(), nullptr, &remaining, nullptr, &decoded), 0) << sz.dmtx();
        EXPECT_EQ(decoded, text) << sz.dmtx();
    }
}

// Half the check codewords of every block wrong still read; one more in a
// block with many check codewords does not, and never gives a wrong text.
TEST(DmEcc200, CorrectsUpToHalfTheCheckCodewordsOfEachBlock)
{
    std::mt19937 rng(7);
    for (const char *name : {"10x10", "24x24", "52x52", "72x72", "144x144", "8x32", "16x48"}) {
        SCOPED_TRACE(name);
        int rows = 0, cols = 0;
        sscanf(name, "%dx%d", &rows, &cols);
        const int size = dm_symbol_index(rows, cols);
        const SymbolAttributes &s = kSymbols[size];
        qxfix::Matrix m;
        const std::string text = dmtest::textFor('a', std::max(1, (s.dataWords - 2) / 2), 99);
        ASSERT_EQ(dmtest::dmtxwrite(text, name, 'a', m), "");
        const std::vector<uint8_t> clean = dmtest::moduleMatrix(m);
        // Codeword -> modules, from the placement itself.
        PlacementRecorder rec;
        {
            std::vector<uint8_t> mapping(size_t(s.mappingRows() * s.mappingColumns()), kLight);
            std::vector<uint8_t> words(size_t(s.dataWords + s.eccWords()));
            ModulePlacementEcc200Ex(size, mapping.data(), words.data(), &rec);
        }
        ASSERT_EQ(int(rec.words.size()), s.dataWords + s.eccWords());
        for (int extra : {0, 1}) {
            if (extra && s.eccPerBlock < 14)
                continue;  // few check words: a wrong codeword within reach is no longer unlikely
            std::vector<uint8_t> matrix = clean;
            for (int b = 0; b < s.blocks; ++b) {
                std::vector<int> owned;
                for (int i = b; i < s.dataWords; i += s.blocks)
                    owned.push_back(i);
                for (int i = b; i < s.eccWords(); i += s.blocks)
                    owned.push_back(s.dataWords + i);
                std::shuffle(owned.begin(), owned.end(), rng);
                for (int e = 0; e < s.maxCorrections() + extra; ++e) {
                    const auto &mods = rec.words[size_t(owned[size_t(e)])];
                    const unsigned flip = 1 + rng() % 255;
                    for (size_t k = 0; k < mods.size(); ++k)
                        if (flip >> k & 1)
                            matrix[matrixIndex(size, mods[k])] ^= kDarkMask;
                }
            }
            int remaining = 4096;
            std::string decoded;
            const int rc = DecodeMatrix(matrix.data(), size, binding(), nullptr, &remaining, nullptr, &decoded);
            if (extra) {
                EXPECT_EQ(rc, -1);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(decoded, text);
            }
        }
    }
}
