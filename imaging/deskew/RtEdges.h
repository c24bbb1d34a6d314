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

// Order of the bands of one side: the start, then zig-zag outward (start -
// step, start + step, start - 2 step ...); after the first empty band only
// the other side of the start goes on, one step further each time, and a
// second empty band ends the side.  Exposed for tests.
class BandWalk {
public:
    BandWalk(int start, int step) : start_(start), step_(step) {}
    int Position() const;
    // Takes the outcome of the band at Position(); false when the side ends.
    bool Next(bool found);

private:
    int start_, step_;
    int k_ = 0;
    int sign_ = 0;      // 0 start, then -1 / +1
    int onlySide_ = 0;  // after the first empty band: the side that goes on
    int empties_ = 0;
};

// 1 when the angle (radians) is within the limit of the horizontal.
int CheckAngle(float angle, int flag, double limitDegrees);

}  // namespace qx::rt
