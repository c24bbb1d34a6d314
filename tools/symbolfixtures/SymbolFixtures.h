// Test cheques carrying symbols: module matrices made by the Debian
// symbol tools (qrencode, zint, dmtxwrite), printed into the simulator's
// synthetic cheque at 100, 200 or 300 dpi, rotated, blurred and noised
// from a seed, written as packed DIBs at 1 to 32 bits with each symbol's
// text and corners beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxfix {

// Modules as printed: row 0 the top row, column 0 the left column.
struct Matrix {
    int width = 0, height = 0;
    std::vector<uint8_t> dark;
    bool at(int x, int y) const { return dark[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

// Runs a program (no shell) with `input` on its standard input; its
// standard output, or false when it cannot be run or fails.
bool runTool(const std::vector<std::string> &argv, const std::string &input, std::string &output);

// "" when made; else why not.
std::string qrencodeMatrix(const std::string &text, char level, int version, Matrix &m);
std::string dmtxwriteMatrix(const std::string &text, const std::string &size, Matrix &m);
// zint --dump of a square symbol (-b 58 QR Code, -b 71 Data Matrix).
std::string zintMatrix(int symbology, const std::string &text, Matrix &m);
// The square matrix of a zint --dump output.
std::string matrixFromZintDump(const std::string &dump, Matrix &m);
// zint --dump of a linear symbol (-b 20 Code 128, -b 3 Interleaved 2 of 5,
// -b 8 Code 39, -b 13 EAN-13, -b 16 GS1-128): one row of modules, as wide
// as its last bar.
std::string zintLinear(int symbology, const std::string &text, Matrix &m);

enum class Kind { QR, DataMatrix, Linear };

struct Symbol {
    Kind kind = Kind::QR;
    std::string text;
    Matrix matrix;
    double moduleMm = 0.75;               // the narrowest module's width
    double barHeightMm = 0;               // linear symbols: the bars' height
    double centreXmm = 0, centreYmm = 0;  // on the page, from its left and top edges
    double angleDeg = 0;                  // counter-clockwise as seen
    int quietModules = 2;
    bool smudgeClockTracks = false;       // Data Matrix: the clock tracks' light modules inked over
    double finderScale = 1.0;             // QR: the top-right finder pattern drawn this much larger
    double keystone = 0;                  // perspective: the bottom edge this fraction wider than the top
};

struct ChequeSpec {
    int dpi = 200;
    int depth = 8;
    uint32_t seed = 1;
    double blurSigmaPx = 0;  // at the target resolution
    int noise = 0;           // +- grey levels
    bool background = false; // the simulator's security pattern
    bool blank = false;      // a white page of the cheque's size, no cheque
    std::vector<Symbol> symbols;
};

// Where a symbol landed, in the DIB's coordinates: x the column, y the row
// in storage order (row 0 the bottom row), continuous pixel units.
struct Placed {
    Kind kind;
    std::string text;
    double corners[4][2];  // the symbol's top-left, top-right, bottom-right, bottom-left as printed
    double modulePx;
};

struct Fixture {
    std::vector<uint8_t> dib;  // packed DIB, bottom-up
    std::vector<Placed> placed;
};

Fixture buildCheque(const ChequeSpec &spec);

// "<name>.bmp" and "<name>.txt" (one line per symbol: kind, module size,
// corners, text) in folder; false when a file cannot be written.
bool writeFixture(const std::string &folder, const std::string &name, const Fixture &f);
// Reads the side file back.
bool readPlaced(const std::string &txtPath, std::vector<Placed> &placed);

}  // namespace qxfix
