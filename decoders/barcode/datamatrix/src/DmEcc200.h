// ECC 200: the symbol attribute table, module placement, de-interleaving
// and correction of the blocks, and the encodation schemes of the data.
#pragma once

#include "DvkRS.h"

#include <cstdint>
#include <string>

class cTrace;

namespace dm {

// The module matrix handed over by the pipeline: column-major, byte
// kMatrixSide x column + row; row 0 is the interior row next to the O-B side.
constexpr int kMatrixSide = 144;
constexpr int kSymbolSizes = 30;
constexpr uint8_t kAssigned = 0x10;
constexpr uint8_t kDarkMask = 0x07;
constexpr uint8_t kVisited = 0x20;
constexpr uint8_t kLight = kAssigned;
constexpr uint8_t kDark = kAssigned | kDarkMask;

struct SymbolAttributes {
    int rows, columns;            // with finder and clock tracks
    int regionRows, regionColumns;
    int horizontalRegions;        // vertical: the same for squares, 1 for rectangles
    int blocks;                   // interleaved blocks
    int dataWords;                // the whole symbol's
    int eccPerBlock;
    int verticalRegions() const { return rows == columns ? horizontalRegions : 1; }
    int mappingRows() const { return verticalRegions() * regionRows; }
    int mappingColumns() const { return horizontalRegions * regionColumns; }
    int eccWords() const { return blocks * eccPerBlock; }
    int maxCorrections() const { return eccPerBlock / 2; }
};

// Indices 0..23 the squares 10 .. 144, 24..29 the rectangles 8x18, 8x32,
// 12x26, 12x36, 16x36, 16x48 (ISO/IEC 16022, ECC 200 symbol attributes).
extern const SymbolAttributes kSymbols[kSymbolSizes];

// Index of the size, or -1.  Square row counts other than 8, 12 and 16
// give their square whatever the column count.
int dm_symbol_index(int rows, int columns);

// What the decoder needs of DvkRS.
struct RsBinding {
    decltype(&DVKRS_CorrectErrors) correct = nullptr;
    RsEnv *env = nullptr;
    const char *name = nullptr;  // the trace sub-folder of DvkRS, or NULL
};

// Fills the codewords (data then check) from the mapping matrix
// (mappingRows x mappingColumns bytes, row-major); marks each module read.
void ModulePlacementEcc200Ex(int size, uint8_t *mapping, uint8_t *codewords, cTrace *trace);
// 1 every block clean or corrected, 0 a block refused or uncorrectable.
int RsDecode(cTrace *trace, uint8_t *codewords, int size, const RsBinding &rs);
// The same with check codeword k in block (k + eccShift) mod blocks.
int RsDecode(cTrace *trace, uint8_t *codewords, int size, const RsBinding &rs, int eccShift);
// The text of the data codewords (may hold NULs; the caller cuts at the
// first).  Throws std::runtime_error on a Base256 length past the data.
std::string dm_decode_data(int size, const uint8_t *codewords);

// -1 failure, 0 text stored at `textPos` (remaining reduced by length + 1),
// 1 decoded but not stored (length + 1 above *remaining).  `decoded`
// receives the text whenever the answer is 0 or 1.
int DecodeMatrix(const uint8_t *matrix, int size, const RsBinding &rs, cTrace *trace, int *remaining, char *textPos,
                 std::string *decoded);

}  // namespace dm
