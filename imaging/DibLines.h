// Scan lines that are image columns: the drivers whose sensor reads across
// the document lay each line down a column of the DIB.
#pragma once

#include <cstdint>

namespace qx::img {

// Line k of `lines` (each `lineBytes` long, back to back in `raw`) becomes
// column k of `px` (rows of `stride` bytes, row m taking byte m of every
// line, or row rowOf[m] when a map of lineBytes rows is given), or column
// lines - 1 - k when `mirrored`.  Moved in blocks of 16 x 16 or 8 x 8
// bytes, so that rows are written many bytes at a time.
void ColumnsFromLines(const uint8_t *raw, uint32_t lines, uint32_t lineBytes, bool mirrored, uint8_t *px,
                      uint32_t stride, const uint32_t *rowOf = nullptr);

} // namespace qx::img
