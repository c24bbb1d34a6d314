// Row thresholds of the working image: a pixel is ink when it is above its
// row's threshold.  One 16-level window gets a global Otsu threshold pulled
// toward each row's local level; a 2-level one has 0 everywhere.
#ifndef DVK_THRESHOLDS_H
#define DVK_THRESHOLDS_H

#include <cstdint>
#include <vector>

#include "DvkPrepare.h"

namespace dvk {

// levels: 2 (1-bit source) or 16 (4-bit source).  Empty when memory runs out.
std::vector<uint8_t> RowThresholds(const WorkImage &image, int32_t levels);

}  // namespace dvk

#endif
