// Grey to bitonal converters of the kit, the isolated-pixel clean-up they
// share and the measures of a bitonal page.
//
// Results are new 1-bit DIBs in global memory (set bit = white) keeping the
// source's resolution; the caller owns and frees them.  On an error the
// result pointer holds NULL.
#pragma once

#include <cstdint>

#include "QxWinTypes.h"

// Two-pass recursive low-pass filter.  Threshold is the filter's time
// constant in pixels; Margine 0 means 0.91.  0; -27 a 1-bit source or a
// depth other than 4, 8 or 24; -34 no image; -1 no memory.
int32_t DvkConvertToBW(HANDLE source, HANDLE *result, uint16_t threshold, float margine);
// Block and row-pair thresholds, 4 and 8-bit sources.  0; -16; -34; -1.
int32_t DvkConvertToBW_2(HANDLE source, HANDLE *result);
// Fixed threshold: levels >= threshold are white.  0; -16; -34; -1.
int32_t DvkConvertToBW_3(HANDLE source, HANDLE *result, uint16_t threshold);

// A black pixel whose eight neighbours are white becomes white (in place).
void RemoveIsolatedBlackPixels(HANDLE image);
int32_t StretchGreyLevel(int32_t level);
// Specks (1 to 4 black pixels inside a 2 x 2 box, white around), white and
// black pixels; null pointers are skipped.
void BuildBWReport(HANDLE image, int32_t *specks, int32_t *white, int32_t *black);

constexpr int32_t kBitonalWrongDepth = -27;
constexpr int32_t kBitonalNotGrey = -16;
