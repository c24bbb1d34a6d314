// Localisation of bar-like areas: edge segments of light-to-dark steps,
// grouped along rows of bars.
#pragma once

#include "Stripex.h"
#include "StripexScan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stripex {

using ListAllocator = BarRegion *(*)(size_t records);

// At most 10 areas, sorted by decreasing first row, then the closing
// record; NULL for a refused DIB or when memory runs out.
// `places`, when given, are the parts of the page worth looking at: edges
// are looked for only there (the rest counts as plain), the places with
// the most steps first, within the page's pixel budget.
BarRegion *localizeRegions(const void *dib, int barcodeType, ListAllocator allocate,
                           const std::vector<BarPlace> *places = nullptr);

}  // namespace stripex

struct DibView;
namespace stripex {
// The window of a decode call in pixels: (width - x - w, y, w, h); false
// when it starts outside the image or a value does not fit an int.
bool windowRegion(const DibView &view, int unit, int pos_x, int pos_y, int sizeW, int sizeH, BarRegion &region);
}  // namespace stripex
