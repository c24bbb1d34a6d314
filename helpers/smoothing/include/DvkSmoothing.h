/* Stand-in of the smoothing library (libDvkSmoothing.so), loaded by name by
 * QxApi for QXSmoothingImage.  Plain C; safe from any thread. */
#ifndef DVK_SMOOTHING_H
#define DVK_SMOOTHING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKSMOOTHING_BUILD)
#define DVKSMOOTHING_API __attribute__((visibility("default")))
#else
#define DVKSMOOTHING_API
#endif

#define DVKSMOOTHING_MIN_RADIUS 1
#define DVKSMOOTHING_MAX_RADIUS 10

/* A Gaussian of radius `radius` (1..10 pixels, sigma = radius / 2) over an
 * 8- or 24-bit packed DIB, edges repeated.  The result is a new block of
 * global memory with the source's header and palette; the caller frees it.
 * 0; -1 no memory; -2 radius out of range; -27 another depth; -34 no image
 * or result pointer. */
DVKSMOOTHING_API int32_t fnDvkSmoothing(const void *image, int32_t radius, void **result);

#ifdef __cplusplus
}
#endif

#endif /* DVK_SMOOTHING_H */
