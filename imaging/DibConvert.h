// Depth conversions, the grey histogram and the resamplers from 200 dpi.
//
// Routines that make a new image take (source, &result) and leave the
// result NULL on any failure.  Replies: 0; -1 out of memory; -34 no image or
// no result pointer; -98 a depth the routine does not handle.
#pragma once

#include "Dib.h"

// Counts of each grey level: 16 bins for 4 bits, 256 for 8 bits.
int ImageHistogram(const void *image, int32_t counts[256]);

// New 8-bit images keeping the source's resolution.
int ConvertImage16To256Gray(const void *image, HGLOBAL *result);  // level k -> 16 k
int ConvertImageBWTo256Gray(const void *image, HGLOBAL *result);  // set bit (white) -> 255
int ConvertImageColorTo256Gray(const void *image, HGLOBAL *result);

// 8-bit images rewritten in place, resolution kept.
int ConvertImage256To16Gray(void *image);
int ConvertImage256ToBW(void *image);          // nonzero pixels white
int ConvertImage256ToBWInverted(void *image);  // nonzero pixels black

// Resamplers from 200 dpi: new images.
int ResampleImage200to100(const void *image, HGLOBAL *result);  // 4, 8, 24 bits
int ResampleImage200to120(const void *image, HGLOBAL *result);  // 8 bits
int ResampleImage200to240(const void *image, HGLOBAL *result);  // 8 bits
int ResampleImage200to254(const void *image, HGLOBAL *result);  // 8 bits
