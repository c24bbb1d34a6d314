// The symbology decoders: each reads the kept edge rows of one threshold
// step and one scan direction and stops at the first row that reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stripex {

constexpr int MAX_EDGES = 2048;

// Rows of edge positions in scan order (a fall first, then alternating);
// element i of a row is e[i+1] - e[i], even elements bars.
struct EdgeRows {
    const int32_t *edges = nullptr;  // row r starts at edges + r * MAX_EDGES
    const int32_t *counts = nullptr;
    int rows = 0;
    // Rows of the same slice above and below the kept ones, reached as rows
    // -above .. -1 and rows .. rows + below - 1 (they decode nothing).
    int above = 0, below = 0;
    // Cells of each row of an area the localisation cut out; 0 for a
    // caller's window or rows handed on their own (what lies beyond them is
    // the caller's to judge).
    int width = 0;
    const int32_t *row(int r) const { return edges + ptrdiff_t(r) * MAX_EDGES; }
};

// Each writes at most size - 1 characters and a NUL into text and answers
// 0 for a reading, non-zero for none.
int decodeCode128(const EdgeRows &rows, char *text, int size, bool gs1);
int decodeInterleaved2of5(const EdgeRows &rows, char *text, int size);
int decodeCode39(const EdgeRows &rows, char *text, int size, int32_t xPelsPerMeter);
int decodeEan13(const EdgeRows &rows, char *text, int size);

// A Code 128 row that begins with a start character and holds a stop at a
// character's place before its end: the edges up to the stop's last bar
// (what lies beyond is print in the quiet zone); 0 for none.
int code128EdgesToStop(const int32_t *edges, int count);

// How far the elements of an Interleaved 2 of 5 row stray from their
// kind: over the pairs the decoder reads (between quiet zones as it takes
// them), the largest distance of an element from the median width of the
// elements of its colour and class (narrow or wide, as the decoder classes
// them), over the gap between that colour's two medians; < 0 for a row
// that holds no symbol or no gap.
double i25Stray(const int32_t *edges, int count);

constexpr char FNC1_CHAR = char(0xF7);

// The edges of one row of `width` cells (at most 2048) in scan order, the
// row's binary cells (1 light: above the threshold) into `binary`: the
// cells after which the class changes, from the first fall (light to
// dark) on, at most MAX_EDGES.
void rowEdges(const uint8_t *cells, int width, int threshold, uint8_t *binary, int32_t *edges, int32_t &count);

}  // namespace stripex
