/* Stand-ins of the two levelling bitonal converters (libDvkTopImage.so and
 * libDvkClearPIX.so, built from one source), loaded by name by QxApi for
 * bitonal methods 7 and 9.  Plain C; safe from any thread. */
#ifndef DVK_TOP_IMAGE_H
#define DVK_TOP_IMAGE_H

#include <stdint.h>

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKTOPIMAGE_BUILD)
#define DVKTOPIMAGE_API __attribute__((visibility("default")))
#else
#define DVKTOPIMAGE_API
#endif

/* Default threshold, used when `threshold` is outside 16..240. */
#define DVKTOPIMAGE_DEFAULT_THRESHOLD 150

/* An 8-bit grey DIB to a new 1-bit DIB in global memory (set bit = white),
 * keeping the resolution; the caller frees it.  The paper's brightness is
 * first levelled to one white (from the brightest tenth of every 64 x 64
 * block and its neighbours), then pixels below the threshold are black.
 * The ClearPIX build also drops black specks of 4 pixels or fewer.
 * `margin` is accepted and not used.  0; -1 no image, another depth, no
 * result pointer or no memory. */
DVKTOPIMAGE_API int32_t BWkelpin(const BITMAPINFOHEADER *grey, int32_t threshold, double margin,
                                 BITMAPINFOHEADER **result);

#ifdef __cplusplus
}
#endif

#endif /* DVK_TOP_IMAGE_H */
