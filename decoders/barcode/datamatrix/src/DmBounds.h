// The reader's bounds on the work of one page (the benchmark prints them).
#pragma once

namespace dm::bounds {

// Locator searches a page: the 200-dpi image; a 300-dpi page that gave
// nothing, as scanned; a page that still gave nothing, lifted.
constexpr int kSearchesPerPage = 3;
// Regions a search hands in (the locator's most).
constexpr int kRegionsPerSearch = 10;
// Module grids a located region is sampled on: the two clock tracks as
// found and with short runs joined, each on the separable and on the
// projective grid, then on slanted tracks with and without joining.
constexpr int kGridsPerRegion = 6;
// Thresholds a grid is read at: 64 below the Otsu level to 32 above, 8 apart.
constexpr int kThresholdsPerGrid = 13;

}  // namespace dm::bounds
