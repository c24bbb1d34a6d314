// Bare pixel buffers of the RT calls and the rotation engine RotateLT that
// the copy and the deskew share.
#pragma once

#include "QxApiImaging.h"

#include <cstdint>

namespace qx::img {
// Positions are Q14 fixed point held in 32 bits and multiplied by 16 for
// the 1/16-pixel weights, so a source may be at most this wide and high.
constexpr int32_t kRTMaxSourceSide = 8191;
// The 4-bit conversions count rows and columns in 16-bit signed words.
constexpr int32_t kRTMaxConvertSide = 32767;

// RotateLT's inputs.  Steps are sampling steps (the resolution codes).
struct RotateLTArgs {
    const uint8_t *source = nullptr;
    int32_t sourceStride = 0;
    int32_t sourceHeight = 0;  // buffer rows (both images of a pair)
    int32_t originX = 0;       // whole pixels
    int32_t originY = 0;
    int32_t destWidth = 0;     // n: destination stride is RTBytesPerRow(8, n)
    int32_t destHeight = 0;    // m
    float baseAngle = 0.0f;    // direction of destination rows
    float heightAngle = 0.0f;  // direction of destination columns
    bool mirrored = false;
    int32_t marginLeft = 0;
    int32_t marginBottom = 0;
    int32_t stepX = 1;
    int32_t stepY = 1;
    bool convert16 = false;
    bool pair = false;
    uint8_t **second = nullptr;  // pair mode: receives the second image's buffer
    uint16_t *histogram = nullptr;
};

// New buffer (RTFreeBuffer) of RTBytesPerRow(8, destWidth) x destHeight, or
// NULL when memory is short or the arguments are out of range (source wider
// or higher than kRTMaxSourceSide, steps below 1, negative sizes).
uint8_t *RotateLT(const RotateLTArgs &args);
}  // namespace qx::img

// Row stride of an RT buffer: 1, 4, 8, 24 bits padded to 4 bytes; 32 bits
// 4 x width; any other code the width itself.  -1 when the width is
// negative or the stride would not fit 31 bits.
int32_t RTBytesPerRow(int32_t depth, int32_t width);
// Zero-filled buffer that RTFreeBuffer frees (NULL when bytes is 0 or too large).
uint8_t *RTNewBuffer(size_t bytes);
