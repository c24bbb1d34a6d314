// Edge and corner search of the RT deskew on bare 8-bit grey buffers.
#pragma once

#include <cstdint>

namespace qx::rt {

// Search modes: four sides, three sides, and their interleaved-pair forms.
constexpr int kModeFourSides = 0;
constexpr int kModeFourSidesPair = 3;
constexpr int kModeThreeSides = 2;
constexpr int kModeThreeSidesPair = 5;

struct SearchInput {
    const uint8_t *src = nullptr;
    int stride = 0;   // bytes per row
    int height = 0;   // buffer rows (both images for a pair)
    int greyThreshold = 50;
    int convThreshold = 70;
    int mode = 0;
    int xResolution = 7874;  // px/m
    int yResolution = 7874;
};

struct Corner {
    int32_t x = 0;
    int32_t y = 0;
};

struct SearchResult {
    Corner p[4];  // P1 base-left, P2 base-right, P3 top-right, P4 top-left
    float baseAngle = 0;
    float heightAngle = 0;
    int rotation = 0;
    float error = 0;
};

// Search mode for an RT type and pair flag.
int SearchModeForType(int type, bool pair);

// Finds the document's sides and corners; false when they cannot be found.
// All state lives in the call, so searches may run on several threads.
bool FindDocumentEdges(const SearchInput &in, SearchResult &out);

// Edge response of one side's kernel at (x, y), y counted upward from the
// first row in memory. Exposed for tests.
enum class Side { Base, Top, Left, Right };
int EdgeConvolution(const uint8_t *src, int stride, Side side, int x, int y);

// 1 when the angle (radians) is within the limit of the horizontal.
int CheckAngle(float angle, int flag, double limitDegrees);

}  // namespace qx::rt
