// Data Matrix symbols made by the outside tools, for the tests.
#pragma once

#include "SymbolFixtures.h"

#include <string>
#include <vector>

namespace dmtest {

struct SizeName {
    int rows, columns;
    int dataWords;
    std::string dmtx() const { return std::to_string(rows) + "x" + std::to_string(columns); }
};
// The 30 ECC 200 sizes, squares then rectangles.
const std::vector<SizeName> &allSizes();

// dmtxwrite with an encodation (-e a, c, t, x, e, 8, b) and size.
std::string dmtxwrite(const std::string &text, const std::string &size, char scheme, qxfix::Matrix &m);
// zint -b 71 --vers=<1..30>: 1..24 the squares, 25..30 the rectangles.
std::string zintDataMatrix(const std::string &text, int version, int rows, int columns, qxfix::Matrix &m);

// The interior of a printed symbol (no finder, no clock tracks) as the
// pipeline hands it over: column-major, 144 rows a column, row 0 the row
// next to the solid bottom edge.
std::vector<uint8_t> moduleMatrix(const qxfix::Matrix &m);

// dmtxwrite's symbol of the size in the scheme with the longest seeded
// text of about four fifths of its capacity that it accepts; "" when made.
std::string fittingSymbol(const SizeName &size, char scheme, unsigned seed, std::string &text,
                          qxfix::Matrix &m);

// A text of `n` characters that fits the size in the scheme.
std::string textFor(char scheme, int n, unsigned seed);

}  // namespace dmtest
