/* Stand-in of the local-threshold binarisation library (libDvkImagePro.so),
 * loaded by name by QxApi for bitonal method 8 and the ultraviolet
 * conversion.  Plain C; calls are safe from any thread.
 *
 * Images of the library are opaque 8-bit grey images made by
 * IMGConvertFromDIB or a binarisation and given back with IMGFree.  A
 * binarisation makes a new image of the same size: 0 where the pixel is
 * foreground, 255 elsewhere (also outside the rectangle).  Window means and
 * deviations come from summed-area tables, so the window size does not
 * change the time taken. */
#ifndef DVK_IMAGE_PRO_H
#define DVK_IMAGE_PRO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKIMAGEPRO_BUILD)
#define DVKIMAGEPRO_API __attribute__((visibility("default")))
#else
#define DVKIMAGEPRO_API
#endif

/* First and last column, first and last row (rows from the picture's top),
 * all inclusive. */
typedef struct IMG_RECT {
    int32_t left, right, top, bottom;
} IMG_RECT;

typedef struct IMGImage IMGImage;

#define IMG_OK 0
#define IMG_BAD_ARGUMENT (-1)
#define IMG_BLOCK_TOO_SMALL (-2)

/* A 4-, 8- or 24-bit packed DIB as grey; NULL for other images. */
DVKIMAGEPRO_API IMGImage *IMGConvertFromDIB(const void *dib);
/* Arguments of the three: image, rectangle, window width and height
 * (pixels, 1 or more, at most 66051 pixels together), k, darkForeground
 * (1: foreground darker than the paper).  NULL when an argument is bad or
 * the rectangle leaves the image.
 *   Niblack: T = m - k s (dark foreground) or m + k s; a pixel must also
 *            lie 20 levels beyond the mean, so flat paper stays white.
 *   Sauvola: T = m (1 + k (s / 128 - 1)); light foreground on the
 *            inverted levels.
 *   Wolf:    T = m - k (1 - s / R) (m - M), M the darkest level of the
 *            image and R the largest window deviation. */
DVKIMAGEPRO_API IMGImage *IMGBinarizeNick(const IMGImage *image, const IMG_RECT *rect, int32_t windowWidth,
                                          int32_t windowHeight, double k, int32_t darkForeground);
DVKIMAGEPRO_API IMGImage *IMGBinarizeSauvola(const IMGImage *image, const IMG_RECT *rect, int32_t windowWidth,
                                             int32_t windowHeight, double k, int32_t darkForeground);
DVKIMAGEPRO_API IMGImage *IMGBinarizeWolf(const IMGImage *image, const IMG_RECT *rect, int32_t windowWidth,
                                          int32_t windowHeight, double k, int32_t darkForeground);
/* Writes the image as an 8-bit grey DIB (header, 256-entry palette, rows)
 * into a global memory block of the caller, keeping its resolution fields.
 * IMG_OK; IMG_BAD_ARGUMENT; IMG_BLOCK_TOO_SMALL when the block cannot hold
 * it (nothing is written). */
DVKIMAGEPRO_API int32_t IMGConvertToDIB(const IMGImage *image, void *block);
DVKIMAGEPRO_API void IMGFree(IMGImage *image);

#ifdef __cplusplus
}
#endif

#endif /* DVK_IMAGE_PRO_H */
