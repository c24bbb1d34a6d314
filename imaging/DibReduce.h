// Resolution and depth reductions done in place, inside the image's own
// block (the drivers apply them to a finished scan before handing it out).
// Replies: 0; -34 no image; -98 a depth the reduction does not handle (the
// image is then left as it was).
#pragma once

#include "Dib.h"

int Reduce256To16Gray(void *image);        // 8 -> 4 bits, same size
int Reduce300to200dpi16Gray(void *image);  // 8 -> 4 bits, 2/3 size, 200 dpi
int Reduce300to100dpi(void *image);        // 8 or 24 bits, 1/3 size, 100 dpi
int Reduce300to100dpi16Gray(void *image);  // 8 -> 4 bits, 1/3 size, 100 dpi
int Reduce200x300to100dpi(void *image);    // 8 bits, width / 2, height / 3, 100 dpi
int Reduce300to200dpi(void *image);        // 8 or 24 bits, 2/3 size, 200 dpi
int Reduce300to200dpiRows(void *image);    // 8 bits, height x 2/3, 200 dpi
