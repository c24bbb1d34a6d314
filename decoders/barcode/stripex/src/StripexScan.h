// Scan lines across the whole page: a quick first pass for calls that ask
// the library to find the symbols itself.
#pragma once

#include "QxDibView.h"
#include "Stripex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stripex {

struct ScanReading {
    BarRegion region;
    std::string text;
    bool reversed = false;
};

// A part of the page worth localising: the columns of a cluster of
// light-to-dark steps on a scan row, with a margin, over the rows around
// that scan row; `steps` counts the cluster's steps.
struct BarPlace {
    int32_t x0, x1, y0, y1;  // both ends included
    int steps;
};

// Symbols of one kind read on rows across the page, each confirmed on a
// second row, at most 10, sorted by decreasing first row as the
// localisation sorts its areas; empty when none is confirmed.  Only
// symbols whose rows cross them whole are seen (a few degrees of skew).
// `places`, when given, receives the parts of the page around scan rows
// that cross a bar-like cluster of light-to-dark edges (the only parts
// where the localisation can keep an area); none: no bars.
// When the rows read nothing, the page's columns are scanned the same way
// for symbols printed across it; their areas are given in page columns and
// stored rows, cut to the record's limits.  Once a pass reads, the later
// passes the same way read on near bar-like clusters outside the symbols
// read, for a second symbol that pass did not read.
std::vector<ScanReading> scanLines(const ConstDibView &view, int barcodeType, std::vector<BarPlace> *places = nullptr);

// Off: whole-page calls go straight to the localisation (tests compare).
extern bool scanLinesFirst;
// Off: symbols across the page (bars along the rows) are not looked for.
extern bool scanAcross;
// Off: no slanted rows or columns.
extern bool scanSlanted;
// Off: a scan row is one row of the page, not the mean of a band of rows.
extern bool scanBands;
// Off: light runs are not split at the dip of a blurred narrow bar.
extern bool splitLightRuns;
// Off: slanted rows and columns at one phase of the stride only.
extern bool slantedPhases;
// Off: Code 128 parts are not read again between their steepest steps.
extern bool stepRuns;
// Off: scan rows are gathered and searched for steps and splits a pixel
// at a time, and an Interleaved 2 of 5 text's vote reads all its rows, as
// the quicker paths must match (tests compare).
extern bool quickRows;

}  // namespace stripex
