/*
 * Produces Data Matrix symbols and seeded texts for the tests. The two writers run an outside
 * encoder, parse its text dump into a row-major matrix with the top row first, and return an empty
 * string on success or a message on failure. The fitting routine draws a text, tries it on one of
 * those writers and shortens it until it is accepted. A last step turns a matrix into the reader's
 * own layout.
 */
#include "DmSymbols.h"

#include <random>
#include <sstream>

namespace dmtest {

const std::vector<SizeName> &allSizes()
{
    // The order matters: index + 1 is the zint version, so 16 x 16 at index 3 is version 4.
    static const std::vector<SizeName> sizes = {
        {10, 10, 3},      {12, 12, 5},      {14, 14, 8},      {16, 16, 12},     {18, 18, 18},     {20, 20, 22},
        {22, 22, 30},     {24, 24, 36},     {26, 26, 44},     {32, 32, 62},     {36, 36, 86},     {40, 40, 114},
        {44, 44, 144},    {48, 48, 174},    {52, 52, 204},    {64, 64, 280},    {72, 72, 368},    {80, 80, 456},
        {88, 88, 576},    {96, 96, 696},    {104, 104, 816},  {120, 120, 1050}, {132, 132, 1304}, {144, 144, 1558},
        {8, 18, 5},       {8, 32, 10},      {12, 26, 16},     {12, 36, 22},     {16, 36, 32},     {16, 48, 49}};
    return sizes;
}

std::string dmtxwrite(const std::string &text, const std::string &size, char scheme, qxfix::Matrix &m)
{
    std::string out;
    if (!qxfix::runTool({"dmtxwrite", "-p", "-m", "1", "-d", "1", "-s", size, "-e", std::string(1, scheme)}, text,
                        out))
        return "dmtxwrite failed for " + size + " -e " + scheme;
    // Two characters a module, the margin module shown as 4 blanks.
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string l;
    // A symbol's solid left edge puts an X in each of its rows, so this filter drops only margin
    // lines.
    while (std::getline(in, l))
        if (l.find('X') != std::string::npos)
            rows.push_back(l.size() > 4 ? l.substr(4) : "");
    if (rows.empty())
        return "no modules";
    size_t width = 0;
    for (const auto &r : rows)
        width = std::max(width, (r.size() + 1) / 2);
    m.width = int(width);
    m.height = int(rows.size());
    m.dark.assign(width * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < width; ++x)
            m.dark[y * width + x] = 2 * x < rows[y].size() && rows[y][2 * x] == 'X';
    return "";
}

std::string zintDataMatrix(const std::string &text, int version, int rows, int columns, qxfix::Matrix &m)
{
    std::string out;
    if (!qxfix::runTool({"zint", "-b", "71", "--vers=" + std::to_string(version), "--dump", "--data=" + text}, "", out))
        return "zint failed";
    std::istringstream in(out);
    std::string l;
    m.width = columns;
    m.height = rows;
    m.dark.assign(size_t(rows) * size_t(columns), 0);
    int y = 0;
    while (std::getline(in, l) && y < rows) {
        if (l.empty())
            continue;
        int x = 0;
        for (char c : l) {
            // Separators between the hex digits are skipped.
            if (!isxdigit(static_cast<unsigned char>(c)))
                continue;
            const int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
            // Highest bit is leftmost. Ten columns take three digits, and the x test discards the
            // two padding bits.
            for (int b = 3; b >= 0 && x < columns; --b, ++x)
                m.dark[size_t(y) * size_t(columns) + size_t(x)] = (v >> b) & 1;
        }
        ++y;
    }
    return y == rows ? "" : "zint gave " + std::to_string(y) + " rows";
}

std::vector<uint8_t> moduleMatrix(const qxfix::Matrix &m)
{
    std::vector<uint8_t> out(144 * 144, 0);
    // Only the outer border is dropped, so larger sizes keep the finder bars between their
    // regions. In a 10 x 10 symbol, r = 0 reads row 8 and c = 0 reads column 1; cells beyond the
    // interior stay 0.
    for (int r = 0; r < m.height - 2; ++r)
        for (int c = 0; c < m.width - 2; ++c)
            out[size_t(144 * c + r)] = m.at(c + 1, m.height - 2 - r) ? 0x17 : 0x10;
    return out;
}

std::string fittingSymbol(const SizeName &size, char scheme, unsigned seed, std::string &text, qxfix::Matrix &m)
{
    const int dataWords = size.dataWords;
    const int usable = std::max(1, dataWords - 2);
    int n;
    switch (scheme) {
    // Three characters pack into two codewords. For 18 data words: 16 usable, 24 characters, four
    // fifths gives 19.
    case 'c': case 't': case 'x': n = usable * 3 / 2 * 4 / 5; break;
    case 'e': n = usable * 4 / 3 * 4 / 5; break;
    case '8': n = (dataWords - 3) * 4 / 5; break;
    default: n = usable * 4 / 5; break;
    }
    std::string err = "none tried";
    // Starts at one or more, so something is tried even for 10 x 10, where the estimate is 0.
    // Refusals halve it: 19, 9, 4, 2, 1.
    for (n = std::max(1, n); n >= 1 && !err.empty(); n /= 2) {
        text = textFor(scheme, n, seed);
        err = dmtxwrite(text, size.dmtx(), scheme, m);
    }
    return err;
}

std::string textFor(char scheme, int n, unsigned seed)
{
    // Reseeding on each call makes a shorter text a prefix of the longer one.
    std::mt19937 rng(seed);
    std::string alphabet;
    switch (scheme) {
    case 'c': alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "; break;
    case 't': alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 "; break;
    case 'x': alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789*> \r"; break;
    case 'e': alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^"; break;
    // The dash ends the last hex escape, which would otherwise swallow the digits.
    case '8': alphabet = "Bytes\x01\x7f\x80\xfe\xff-0123456789"; break;
    default: alphabet = "Hello, Data Matrix! 0123456789 abc"; break;
    }
    std::string s;
    // A plain remainder keeps texts identical across standard libraries, unlike a distribution.
    for (int i = 0; i < n; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

}  // namespace dmtest
