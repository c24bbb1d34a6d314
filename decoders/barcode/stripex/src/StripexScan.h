// Scan lines across the whole page: a quick first pass for calls that ask
// the library to find the symbols itself.
#pragma once

#include "Stripex.h"

#include <cstdint>
#include <string>
#include <vector>

struct DibView;

namespace stripex {

struct ScanReading {
    BarRegion region;
    std::string text;
    bool reversed = false;
};

// Symbols of one kind read on rows across the page, each confirmed on a
// second row, at most 10, sorted by decreasing first row as the
// localisation sorts its areas; empty when none is confirmed.  Only
// symbols whose rows cross them whole are seen (a few degrees of skew).
// `barRows`, when given, is sized to the page's rows and marks those near a
// scan row that crosses a bar-like cluster of light-to-dark edges (the
// only rows where the localisation can keep an area); all zero: no bars.
// When the rows read nothing, the page's columns are scanned the same way
// for symbols printed across it; their areas are given in page columns and
// stored rows, cut to the record's limits.
std::vector<ScanReading> scanLines(const DibView &view, int barcodeType, std::vector<uint8_t> *barRows = nullptr);

// Off: whole-page calls go straight to the localisation (tests compare).
extern bool scanLinesFirst;
// Off: symbols across the page (bars along the rows) are not looked for.
extern bool scanAcross;

}  // namespace stripex
