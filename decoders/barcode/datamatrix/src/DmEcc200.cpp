// ECC 200 decoding of one sampled module matrix.
#include "DmEcc200.h"

#include "common/DvkDecoderFrame.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace dm {

// Each entry gives rows, columns, rows and columns of one region, regions across, Reed-Solomon
// blocks, data codewords in all and check codewords per block. The 24 squares come first, then six
// rectangles; dm_symbol_index returns positions as literals, so the order must stay. The numbers
// of an entry depend on each other: 64 x 64 has 4 regions of 14 + 2 modules across, and its 56 x
// 56 inner modules hold 392 codewords, which is 280 + 2 * 56.
const SymbolAttributes kSymbols[kSymbolSizes] = {
    {10, 10, 8, 8, 1, 1, 3, 5},           {12, 12, 10, 10, 1, 1, 5, 7},
    {14, 14, 12, 12, 1, 1, 8, 10},        {16, 16, 14, 14, 1, 1, 12, 12},
    {18, 18, 16, 16, 1, 1, 18, 14},       {20, 20, 18, 18, 1, 1, 22, 18},
    {22, 22, 20, 20, 1, 1, 30, 20},       {24, 24, 22, 22, 1, 1, 36, 24},
    {26, 26, 24, 24, 1, 1, 44, 28},       {32, 32, 14, 14, 2, 1, 62, 36},
    {36, 36, 16, 16, 2, 1, 86, 42},       {40, 40, 18, 18, 2, 1, 114, 48},
    {44, 44, 20, 20, 2, 1, 144, 56},      {48, 48, 22, 22, 2, 1, 174, 68},
    {52, 52, 24, 24, 2, 2, 204, 42},      {64, 64, 14, 14, 4, 2, 280, 56},
    {72, 72, 16, 16, 4, 4, 368, 36},      {80, 80, 18, 18, 4, 4, 456, 48},
    {88, 88, 20, 20, 4, 4, 576, 56},      {96, 96, 22, 22, 4, 4, 696, 68},
    {104, 104, 24, 24, 4, 6, 816, 56},    {120, 120, 18, 18, 6, 6, 1050, 68},
    {132, 132, 20, 20, 6, 8, 1304, 62},   {144, 144, 22, 22, 6, 10, 1558, 62},
    {8, 18, 6, 16, 1, 1, 5, 7},           {8, 32, 6, 14, 2, 1, 10, 11},
    {12, 26, 10, 24, 1, 1, 16, 14},       {12, 36, 10, 16, 2, 1, 22, 18},
    {16, 36, 14, 16, 2, 1, 32, 24},       {16, 48, 14, 22, 2, 1, 49, 28},
};

// Returns the position in kSymbols, or -1. Rows of 8, 12 and 16 occur in rectangles, so there the
// columns decide. Any other row count belongs to a square and the columns are not compared, so the
// caller must know that they match.
int dm_symbol_index(int rows, int columns)
{
    switch (rows) {
    case 8: return columns == 18 ? 24 : columns == 32 ? 25 : -1;
    case 12: return columns == 12 ? 1 : columns == 26 ? 26 : columns == 36 ? 27 : -1;
    case 16: return columns == 16 ? 3 : columns == 36 ? 28 : columns == 48 ? 29 : -1;
    default:
        for (int i = 0; i < 24; ++i)
            if (kSymbols[i].rows == rows)
                return i;
        return -1;
    }
}

// ---- placement -------------------------------------------------------------------

namespace {

// Works on the mapping matrix, which is the symbol without its region borders. Each byte carries a
// dark flag, which is read, and a visited flag, which is set here. Codeword bits are only ever
// ORed in, so the codewords must start at zero.
struct Placement {
    int rows, columns;
    uint8_t *mapping;
    uint8_t *codewords;
    cTrace *trace;

    // Reads the module for bit `mask` of codeword `index`; out-of-matrix
    // positions wrap as the standard's placement does.
    void module(int row, int col, int index, uint8_t mask)
    {
        // In a mapping matrix of 10 rows the column shift is 4 - 14 % 8 = -2, so module (-1, 5) is
        // read at (9, 3). The row is wrapped first because its shift can make the column negative,
        // which the next test then handles.
        if (row < 0) {
            row += rows;
            col += 4 - ((rows + 4) % 8);
        }
        if (col < 0) {
            col += columns;
            row += 4 - ((columns + 4) % 8);
        }
        // Whatever is still outside after wrapping is dropped, so neither array is touched for it.
        if (row < 0 || row >= rows || col < 0 || col >= columns)
            return;
        const int at = row * columns + col;
        if (mapping[at] & kDarkMask)
            codewords[index] |= mask;
        // Light modules are marked too: the flag says that a shape has claimed the module, not
        // what was read there.
        mapping[at] |= kVisited;
        if (trace)
            trace->write("modules[ %d ] = %02x\n", at, mapping[at]);
    }
    bool visited(int row, int col) const { return mapping[row * columns + col] & kVisited; }

    // The position given is the bottom right module and holds the lowest bit. Above it the shape
    // has two modules in its top row and three in each of the other two, and parts beyond the top
    // or left edge are wrapped by module().
    void standard(int r, int c, int index)
    {
        if (trace)
            trace->write("\nPatternShapeStandard row( %d ), col( %d ), codeword\n", r, c);
        module(r - 2, c - 2, index, 128);
        module(r - 2, c - 1, index, 64);
        module(r - 1, c - 2, index, 32);
        module(r - 1, c - 1, index, 16);
        module(r - 1, c, index, 8);
        module(r, c - 2, index, 4);
        module(r, c - 1, index, 2);
        module(r, c, index, 1);
    }
    // The four corner shapes gather their eight modules from opposite corners of the matrix. All
    // positions are given from the edges, so none of them needs wrapping.
    void corner(int which, int index)
    {
        if (trace) {
            switch (which) {
            case 1: trace->write("\nPatternShapeSpecial1 row( %d ), col( %d ), codeword\n", rows, columns); break;
            case 2: trace->write("\nPatternShapeSpecial2Ex row( %d ), col( %d ), codeword\n", rows, columns); break;
            case 3: trace->write("\nPatternShapeSpecial3Ex row( %d ), col( %d ), codeword\n", rows, columns); break;
            default: trace->write("\nPatternShapeSpecial4Ex row( %d ), col( %d ), codeword\n", rows, columns); break;
            }
        }
        const int R = rows, C = columns;
        struct P {
            int r, c;
        };
        P p[8];
        switch (which) {
        case 1: {
            const P q[8] = {{R - 1, 0}, {R - 1, 1}, {R - 1, 2}, {0, C - 2}, {0, C - 1}, {1, C - 1}, {2, C - 1}, {3, C - 1}};
            memcpy(p, q, sizeof p);
            break;
        }
        case 2: {
            const P q[8] = {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 4}, {0, C - 3}, {0, C - 2}, {0, C - 1}, {1, C - 1}};
            memcpy(p, q, sizeof p);
            break;
        }
        case 3: {
            const P q[8] = {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 2}, {0, C - 1}, {1, C - 1}, {2, C - 1}, {3, C - 1}};
            memcpy(p, q, sizeof p);
            break;
        }
        default: {
            const P q[8] = {{R - 1, 0}, {R - 1, C - 1}, {0, C - 3}, {0, C - 2}, {0, C - 1}, {1, C - 3}, {1, C - 2}, {1, C - 1}};
            memcpy(p, q, sizeof p);
            break;
        }
        }
        // The lists run from the highest bit to the lowest: p[0] supplies 128 and p[7] supplies 1.
        for (int b = 0; b < 8; ++b)
            module(p[b].r, p[b].c, index, uint8_t(128 >> b));
    }
};

}  // namespace

// Fills codewords from the mapping matrix by sweeping diagonals up to the right and back down to
// the left. Size must be a valid index, mapping must hold the inner modules and codewords must be
// zeroed with room for data and check words. For an 8 x 8 mapping the first upward sweep places
// codewords 0 to 2 at (4,0), (2,2) and (0,4), the downward one places 3 to 6 at (1,7), (3,5),
// (5,3) and (7,1), and the next upward one places 7 at (6,6).
void ModulePlacementEcc200Ex(int size, uint8_t *mapping, uint8_t *codewords, cTrace *trace)
{
    const SymbolAttributes &s = kSymbols[size];
    Placement pl{s.mappingRows(), s.mappingColumns(), mapping, codewords, trace};
    const int rows = pl.rows, cols = pl.columns;
    const int total = s.dataWords + s.eccWords();
    if (trace)
        trace->write("\nModulePlacementEcc200Ex\n");
    int index = 0, row = 4, col = 0;
    // Each codeword is 8 modules; the count of shapes cannot pass `total`
    // for a table size, but a bound keeps a wrong table from writing on.
    auto next = [&]() { return index < total ? index++ : total; };
    auto place = [&](auto &&shape) {
        const int i = next();
        if (i < total)
            shape(i);
    };
    do {
        // The corner tests come before the sweep. Shapes 2 and 3 cover module (rows - 2, 0), where
        // that sweep would start, so it finds the module visited and puts no standard shape over
        // it. Their column conditions exclude each other: cols % 8 == 4 implies cols % 4 == 0.
        if (row == rows && col == 0)
            place([&](int i) { pl.corner(1, i); });
        if (row == rows - 2 && col == 0 && cols % 4 != 0)
            place([&](int i) { pl.corner(2, i); });
        if (row == rows - 2 && col == 0 && cols % 8 == 4)
            place([&](int i) { pl.corner(3, i); });
        if (row == rows + 4 && col == 2 && cols % 8 == 0)
            place([&](int i) { pl.corner(4, i); });
        do {
            if (row < rows && col >= 0 && !pl.visited(row, col))
                place([&](int i) { pl.standard(row, col, i); });
            row -= 2;
            col += 2;
        } while (row >= 0 && col < cols);
        // These steps move to the start of the next diagonal, which may lie outside the matrix;
        // the range tests in the sweeps skip such positions.
        row += 1;
        col += 3;
        do {
            if (row >= 0 && col < cols && !pl.visited(row, col))
                place([&](int i) { pl.standard(row, col, i); });
            row += 2;
            col -= 2;
        } while (row < rows && col >= 0);
        row += 3;
        // Some sizes leave modules unread: a 10 x 10 mapping has 100, and its 12 codewords use 96.
        col += 1;
    } while (row < rows || col < cols);
}

// ---- Reed-Solomon -----------------------------------------------------------------

int RsDecode(cTrace *trace, uint8_t *codewords, int size, const RsBinding &rs) { return RsDecode(trace, codewords, size, rs, 0); }

// Corrects the codewords in place, block by block, and returns 1 when all blocks succeeded, else
// 0. After a 0, earlier blocks may already have been changed, so a caller that wants another
// attempt must keep a copy.
int RsDecode(cTrace *trace, uint8_t *codewords, int size, const RsBinding &rs, int eccShift)
{
    const SymbolAttributes &s = kSymbols[size];
    const int blocks = s.blocks, nCheck = s.eccPerBlock;
    // Check codeword k belongs to block (k + eccShift) mod blocks.
    const int eccFirst = ((0 - eccShift) % blocks + blocks) % blocks;
    uint8_t *ecc = codewords + s.dataWords;
    for (int b = 0; b < blocks; ++b) {
        // With 10 blocks and a shift of 8, eccFirst is 2: block 0 takes its check codewords from
        // position 2 on and block 8 from position 0.
        const int e0 = (b + eccFirst) % blocks;
        // Block b owns codewords b, b + blocks, ... of each part; the word
        // goes in last codeword first, as DvkRS reads it.
        std::vector<int> dataPos, word;
        // Blocks may differ in length. The 1558 data codewords of the largest symbol give blocks 0
        // to 7 156 each and blocks 8 and 9 155 each, so nData is counted and not computed from the
        // table.
        for (int i = b; i < s.dataWords; i += blocks)
            dataPos.push_back(i);
        const int nData = int(dataPos.size());
        for (int k = nCheck - 1; k >= 0; --k)
            word.push_back(ecc[e0 + k * blocks]);
        for (int k = nData - 1; k >= 0; --k)
            word.push_back(codewords[dataPos[size_t(k)]]);
        const int length = nData + nCheck;
        int zeros = 0;
        for (int v : word)
            zeros += v == 0;
        // The all-zero word is itself a valid codeword, so a block within nCheck / 2 symbols of it
        // would be "corrected" to zeros and pass as read. With length 8 and 5 check codewords, six
        // zeros are enough to refuse it.
        if (zeros >= length - nCheck / 2) {
            if (trace)
                trace->write("\ndmtxreedsol::RsDecode\n\tlunghezza del dataBlock : %d\n\tNumero di zeri nel messaggio : "
                             "%d\n\tnumero massimo di correzione : %d\n\tDvkRs non chiamata\n",
                             length, zeros, nCheck / 2);
            return 0;
        }
        // Starts at -1 so that a call which reports success without setting a count is treated as
        // a failure.
        int corrected = -1;
        if (!rs.correct || rs.correct(rs.env, word.data(), length, nCheck, rs.name, &corrected) != 0 || corrected < 0)
            return 0;
        // Undoes the reversal: word[0] is the block's last check codeword and word[length - 1] its
        // first data codeword.
        for (int k = 0; k < nCheck; ++k)
            ecc[e0 + k * blocks] = uint8_t(word[size_t(nCheck - 1 - k)]);
        for (int k = 0; k < nData; ++k)
            codewords[dataPos[size_t(k)]] = uint8_t(word[size_t(length - 1 - k)]);
    }
    return 1;
}

// ---- encodation schemes ---------------------------------------------------------

namespace {

constexpr char kGS = 29, kRS = 30, kEOT = 4;

// Decodes the data codewords scheme by scheme. Each scheme method starts at the position after its
// latch, appends to out and returns where decoding goes on; control then returns to
// dm_decode_data. Positions are absolute in the stream, which unrandomise and the FNC1 test depend
// on.
struct DataStream {
    const uint8_t *cw;
    int n;
    std::string out;
    bool padded = false;  // the pad codeword ended the stream

    bool isLatch(uint8_t c) const { return c == 230 || c == 231 || c == 238 || c == 239 || c == 240; }

    int ascii(int p)
    {
        while (p < n) {
            const uint8_t c = cw[p];
            // Returned without being consumed, since dm_decode_data must see the latch to choose
            // the scheme.
            if (isLatch(c))
                return p;
            ++p;
            if (c >= 1 && c <= 128) {
                // Plain characters are stored plus one: codeword 66 is 'A' (65).
                out += char(c - 1);
            } else if (c >= 130 && c <= 229) {
                // One codeword holds two digits, leading zero included: 142 gives "12" and 135
                // gives "05".
                out += char('0' + (c - 130) / 10);
                out += char('0' + (c - 130) % 10);
            } else if (c == 129) {
                // What follows a pad is filler, so the flag also ends the loop in dm_decode_data.
                padded = true;
                return n;
            } else if (c == 235) {
                if (p >= n)
                    return p;
                if (isLatch(cw[p]))
                    return p;  // the shift is dropped
                // The shift raises the next character by 128: codeword 66 after it gives byte 193.
                out += char(uint8_t(cw[p] - 1 + 128));
                ++p;
            } else if (c == 232) {
                // FNC1 first in the symbol marks GS1 data; elsewhere it
                // separates fields.
                if (p - 1 != 0)
                    out += kGS;
            } else if (c == 0) {
                out += char(uint8_t(255));
            }
            // 233, 234, 236, 237, 241, 242..255: nothing.
        }
        return p;
    }

    // C40 and Text share the packing and differ only in which letter case is unshifted. Shift and
    // upper are kept across pairs, because a shift can be the last value of one pair and its
    // character the first of the next.
    int c40text(int p, bool text)
    {
        int shift = 0;
        bool upper = false;
        auto emit = [&](int byte) {
            out += char(uint8_t(upper ? byte + 128 : byte));
            upper = false;
            shift = 0;
        };
        // An unlatch may stand where a pair would begin, also right after
        // the latch (encoders do that for a lone character).
        while (p + 1 < n && cw[p] != 254) {
            // Two codewords hold three values in base 40, plus one. The pair 89, 233 gives 23016,
            // which splits into 14, 15 and 16: "ABC" in C40 and "abc" in Text.
            const int v = 256 * cw[p] + cw[p + 1] - 1;
            p += 2;
            const int values[3] = {v / 1600, (v / 40) % 40, v % 40};
            for (int value : values) {
                if (value >= 40)
                    continue;  // a pair above 64000 carries no valid first value
                switch (shift) {
                // Values 0 to 2 select shift set 1 to 3 for one character. Of the others 3 is the
                // space, 4 to 13 are the digits and 14 to 39 the letters.
                case 0:
                    if (value <= 2)
                        shift = value + 1;
                    else if (value == 3)
                        emit(' ');
                    else if (value <= 13)
                        emit(value + 44);
                    else
                        emit(text ? value + 83 : value + 51);
                    break;
                case 1: emit(value); break;
                case 2:
                    // This set holds the punctuation between the digits and letters of ASCII: 0 to
                    // 14 give '!' to '/', 15 to 21 give ':' to '@', and 22 to 26 give '[' to '_'.
                    if (value <= 14)
                        emit(value + 33);
                    else if (value <= 21)
                        emit(value + 43);
                    else if (value <= 26)
                        emit(value + 69);
                    else if (value == 27)
                        emit(kGS);
                    else if (value == 30) {
                        // The extra 128 waits for the next character emitted. The shift is cleared
                        // so that this character can come from any set, through a shift of its
                        // own.
                        upper = true;
                        shift = 0;
                    }
                    break;
                default:
                    // C40 finds the small letters here. Text finds the capitals, 1 to 26 giving
                    // 'A' to 'Z', while the remaining values mean the same in both.
                    if (!text)
                        emit(value + 96);
                    else if (value == 0)
                        emit(96);
                    else if (value <= 26)
                        emit(value + 64);
                    else
                        emit(value + 96);
                    break;
                }
            }
        }
        // An unlatch is consumed. A single codeword left at the end cannot form a pair, so it
        // stays and is decoded as ASCII.
        return p < n && cw[p] == 254 ? p + 1 : p;
    }

    // Packed like C40 but without shifts, so each value is a character by itself: 4 to 13 are
    // digits and 14 to 39 capitals. A value of 40, possible only as the first of a pair, matches
    // no branch and is dropped.
    int x12(int p)
    {
        while (p + 1 < n && cw[p] != 254) {
            const int v = 256 * cw[p] + cw[p + 1] - 1;
            p += 2;
            const int values[3] = {v / 1600, (v / 40) % 40, v % 40};
            for (int value : values) {
                if (value == 0)
                    out += char(13);
                else if (value == 1)
                    out += '*';
                else if (value == 2)
                    out += '>';
                else if (value == 3)
                    out += ' ';
                else if (value <= 13)
                    out += char(value + 44);
                else if (value <= 39)
                    out += char(value + 51);
            }
        }
        return p < n && cw[p] == 254 ? p + 1 : p;
    }

    int edifact(int p)
    {
        // Four 6-bit values fill three codewords. When fewer than three remain, no group can
        // follow and the rest goes back to ASCII.
        while (p + 2 < n) {
            const uint32_t bits = uint32_t(cw[p]) << 16 | uint32_t(cw[p + 1]) << 8 | cw[p + 2];
            for (int k = 0; k < 4; ++k) {
                const int value = int(bits >> (18 - 6 * k)) & 0x3F;
                if (value == 31) {
                    // Continue after the codeword holding the value's last bit.
                    static const int kAfter[4] = {1, 2, 3, 3};
                    return p + kAfter[k];
                }
                // Values below 32 stand for 64 to 94 and the others for themselves: 1 is 'A' and
                // 48 is '0'.
                out += char(value < 32 ? value + 64 : value);
            }
            p += 3;
        }
        return p;
    }

    // Removes the position-dependent offset from a Base 256 codeword. At p = 1 the offset is 298 %
    // 255 + 1 = 44, so codeword 47 gives 3, and codeword 10 gives -34, which wraps to 222. The
    // position counts from the start of the data, not of the Base 256 run.
    int unrandomise(int p) const
    {
        int v = cw[p] - ((149 * (p + 1)) % 255) - 1;
        return v < 0 ? v + 256 : v;
    }

    int base256(int p)
    {
        if (p >= n)
            return p;
        // The length is scrambled like the data. 0 means up to the end, 1 to 249 is the length
        // itself, and larger values take a second codeword: 250 followed by 50 gives 250 * 1 + 50
        // = 300.
        const int first = unrandomise(p++);
        int length;
        if (first == 0)
            length = n - p;
        else if (first <= 249)
            length = first;
        else {
            if (p >= n)
                throw std::runtime_error("Error decoding scheme base 256");
            length = 250 * (first - 249) + unrandomise(p++);
        }
        // Tested before the first byte is read, so the loop stays within the data codewords. The
        // exception makes DecodeMatrix give up the whole matrix rather than return part of a text.
        if (length > n - p)
            throw std::runtime_error("Error decoding scheme base 256");
        for (int k = 0; k < length; ++k)
            out += char(uint8_t(unrandomise(p++)));
        return p;
    }
};

}  // namespace

// Starts in ASCII and hands each latch to its scheme; whatever the scheme leaves is looked at
// afresh here. Only the data codewords are read, and size must be a valid index.
std::string dm_decode_data(int size, const uint8_t *codewords)
{
    DataStream d{codewords, kSymbols[size].dataWords, {}};
    bool macro = false;
    // A macro codeword stands for a fixed header, written here, and a trailer, written after the
    // loop. The codeword itself is still in the stream, where ascii passes over it.
    if (d.n > 0 && (codewords[0] == 236 || codewords[0] == 237)) {
        d.out = std::string("[)>\x1E") + (codewords[0] == 236 ? "05" : "06") + kGS;
        macro = true;
    }
    int p = 0;
    while (p < d.n && !d.padded) {
        const uint8_t c = codewords[p];
        int q;
        if (c == 230)
            q = d.c40text(p + 1, false);
        else if (c == 231)
            q = d.base256(p + 1);
        else if (c == 238)
            q = d.x12(p + 1);
        else if (c == 239)
            q = d.c40text(p + 1, true);
        else if (c == 240)
            q = d.edifact(p + 1);
        else
            q = d.ascii(p);
        // A scheme that consumed nothing (a lone codeword it cannot use)
        // is passed over, so the loop always moves on.
        p = q > p ? q : p + 1;
    }
    if (macro) {
        d.out += kRS;
        d.out += kEOT;
    }
    return d.out;
}

// ---- one matrix -------------------------------------------------------------------

int DecodeMatrix(const uint8_t *matrix, int size, const RsBinding &rs, cTrace *trace, int *remaining, char *textPos,
                 std::string *decoded)
{
    // Returns 0 for a stored text, 1 for a text that does not fit and -1 when the matrix cannot be
    // decoded or an argument is unusable. The trace may be null.
    if (size < 0 || size >= kSymbolSizes || !matrix || !remaining)
        return -1;
    const SymbolAttributes &s = kSymbols[size];
    const int vRegions = s.verticalRegions(), hRegions = s.horizontalRegions;
    const int mRows = s.mappingRows(), mCols = s.mappingColumns();
    std::vector<uint8_t> mapping(size_t(mRows) * size_t(mCols), 0);
    std::vector<uint8_t> codewords(size_t(s.dataWords + s.eccWords()), 0);
    if (trace) {
        trace->write("\nDmtxImageDecoder::DecodeMatrix");
        trace->write("\nnumber of regions present in barcode H( %d ), V( %d )", hRegions, vRegions);
        trace->write("\nCapture region dimensions (not including border modules) W( %d ), h( %d )\n", s.regionColumns,
                     s.regionRows);
    }
    for (int v = 0; v < vRegions; ++v)
        for (int h = 0; h < hRegions; ++h) {
            for (int j = 0; j < s.regionRows; ++j) {
                if (trace)
                    trace->write("\n%02d.", j);
                for (int k = 0; k < s.regionColumns; ++k) {
                    // The sampled matrix is stored column by column with a fixed stride of
                    // kMatrixSide, and its row 0 becomes the last row of the mapping. The + 2
                    // steps over the two border lines between neighbouring regions: in a 32 x 32
                    // symbol the first column of the second region is read at 16 and goes to
                    // mapping column 14. The outermost border is not part of the matrix, so region
                    // 0 starts at index 0.
                    const int mr = mRows - 1 - (v * s.regionRows + j);
                    const int mc = h * s.regionColumns + k;
                    const int row = v * (s.regionRows + 2) + j, col = h * (s.regionColumns + 2) + k;
                    const uint8_t m = matrix[size_t(kMatrixSide) * size_t(col) + size_t(row)];
                    mapping[size_t(mr) * size_t(mCols) + size_t(mc)] = m;
                    if (trace)
                        trace->write(" %02x ", m);
                }
            }
            if (trace)
                trace->write("\n");
        }
    ModulePlacementEcc200Ex(size, mapping.data(), codewords.data(), trace);
    // RsDecode may change some blocks before it fails on another, so the second attempt must start
    // from the codewords as placed.
    const std::vector<uint8_t> placed = codewords;
    if (RsDecode(trace, codewords.data(), size, rs) != 1) {
        // The 144 x 144 symbol splits its data unevenly, and encoders differ
        // in where its check codewords start: with the block that owns the
        // next codeword of the whole stream (the standard), or with block 0.
        const int shift = s.dataWords % s.blocks;
        if (shift == 0)
            return -1;
        codewords = placed;
        if (RsDecode(trace, codewords.data(), size, rs, shift) != 1)
            return -1;
    }
    std::string text;
    try {
        text = dm_decode_data(size, codewords.data());
    } catch (const std::runtime_error &e) {
        if (trace)
            trace->write("\n%s\n", e.what());
        return -1;
    }
    // Texts are NUL-terminated for the caller, so one with a NUL inside is cut there; otherwise
    // its tail would look like a further text.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    // Set before the room is checked, so the caller gets the text even when the result is 1.
    if (decoded)
        *decoded = text;
    // The NUL counts: "ABC" needs 4 and exactly fills a remaining 4.
    const int64_t need = int64_t(text.size()) + 1;
    if (need > *remaining)
        return 1;
    // Without a buffer the room is still charged. textPos is passed by value, so it is for the
    // caller to move on to the next free position.
    if (textPos)
        memcpy(textPos, text.c_str(), size_t(need));
    *remaining -= int(need);
    return 0;
}

}  // namespace dm
