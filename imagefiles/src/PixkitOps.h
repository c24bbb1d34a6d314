// Image operations behind the adjust, bitonal, rotate and resize exports.
#pragma once

#include "PixkitImage.h"

namespace pixkit {

// Bitonal methods, taken from bits 16..23 of the conversion flags.
enum BitonalMethod : int {
    kBwThreshold = 0,     // fixed threshold at mid grey
    kBwDiffusion = 1,     // Floyd-Steinberg error diffusion
    kBwOrdered8 = 2,      // 8x8 ordered dither
    kBwOtsu = 3,          // threshold from the histogram (Otsu)
    kBwMean = 4,          // threshold at the mean grey
    kBwOrdered4 = 5,      // 4x4 ordered dither
    kBwStucki = 6,        // Stucki error diffusion
};

int convertToBitonal(const Bitmap &src, uint32_t flags, Bitmap &out);
// change -1000..1000: +-1000 is a shift by a full white / black.
int changeBrightness(Bitmap &b, int change);
// change -1000..1000: -1000 flattens to mid grey, +1000 is a hard threshold.
int changeContrast(Bitmap &b, int change);
// Clockwise by hundredths of a degree; the result grows to hold the whole
// turned image and new corners are black.
int rotateBitmap(const Bitmap &src, int hundredths, Bitmap &out);
int resizeBitmap(const Bitmap &src, int width, int height, Bitmap &out);

}  // namespace pixkit
