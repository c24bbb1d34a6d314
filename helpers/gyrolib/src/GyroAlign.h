// Sheet measurement and upright cut of the deskew library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gyro {

// Grey rows, y counted upward from the first row in memory.
struct GreyView {
    const uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    uint8_t at(int x, int y) const { return data[static_cast<size_t>(y) * stride + x]; }
};

// The sheet as a rectangle turned by `angle` (radians, counter-clockwise):
// its lower-left corner at (originX, originY) and its size in pixels.
struct SheetGeometry {
    double originX = 0, originY = 0;
    double angle = 0;
    double width = 0, height = 0;
};

struct MeasureLimits {
    double minWidth = 0;   // pixels
    double minHeight = 0;
};

// Finds the sheet; false when no bright sheet stands out of a dark track.
bool MeasureSheet(const GreyView &img, const MeasureLimits &limits, SheetGeometry &out);

// Output size of a cut: the geometry's size rounded, at least 1.
int CutWidth(const SheetGeometry &g);
int CutHeight(const SheetGeometry &g);

// Samples one plane along the geometry into dst (rows of dstStride bytes,
// CutWidth x CutHeight); `pixelStep` and `channel` pick a byte of
// interleaved pixels (1, 0 for grey; 3, c for a colour byte).
void CutUpright(const uint8_t *src, int srcWidth, int srcHeight, int srcStride, int pixelStep, int channel,
                const SheetGeometry &g, uint8_t *dst, int dstStride, int dstPixelStep);

// The widest vector unit the cut may use, when the CPU has it (the default:
// the widest); every choice gives the same bytes.
enum class CutVector { None, Avx2, Avx512 };
void SetCutVector(CutVector widest);

}  // namespace gyro
