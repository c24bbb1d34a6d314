// Pieces of the library shared between its sources and its tests.
#pragma once

#include "DvkMicroHole.h"

#include <cstdint>
#include <string>

namespace mh {

// "<folder of exe>/Images_DvkMicroHole"; empty when unknown or too long.
// Null: the running host program.
std::string mh_capture_folder_for(const char *exePath);
// Region in mm to pixels of one side, mirrored on the back, clipped to the
// image; false when nothing is left.
bool mh_region_to_rect(bool front, const void *dib, const MhRegion *region, MhRect *out);

} // namespace mh
