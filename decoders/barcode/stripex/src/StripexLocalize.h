// Localisation of bar-like areas: edge segments of light-to-dark steps,
// grouped along rows of bars.
#pragma once

#include "Stripex.h"
#include "StripexScan.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace stripex {

using ListAllocator = BarRegion *(*)(size_t records);

// Per stored row, the column spans (first, last) the localisation looks
// at, sorted and disjoint: the places with the most steps first, each
// clipped to the page, as long as all of them together cover at most the
// page's budget of pixels (a place that does not fit is left out, and a
// smaller one after it may still fit).
using Spans = std::vector<std::vector<std::pair<int32_t, int32_t>>>;
Spans spansToLook(std::vector<BarPlace> places, int32_t width, int32_t height);

// At most 10 areas, sorted by decreasing first row, then the closing
// record; NULL for a refused DIB or when memory runs out.
// `places`, when given, are the parts of the page worth looking at: edges
// are looked for only there (the rest counts as plain), the places with
// the most steps first, within the page's pixel budget, and only the
// strongest of them are kept (bounds::EDGE_SHARE_CAP).
BarRegion *localizeRegions(const void *dib, int barcodeType, ListAllocator allocate,
                           const std::vector<BarPlace> *places = nullptr);

// The window of a decode call in pixels: (width - x - w, y, w, h); false
// when it starts outside the image or a value does not fit an int.
bool windowRegion(const ConstDibView &view, int unit, int pos_x, int pos_y, int sizeW, int sizeH, BarRegion &region);
}  // namespace stripex
