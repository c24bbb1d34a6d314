/* Stand-in for the outside binarisation library, for the task tests,
 * loaded by name like the real one.  (The filter converters' entry name
 * holds "@@", which the linker reads as a symbol version, so no stand-in of
 * them can be linked.) */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "QxWin.h"

#define EXPORT __attribute__((visibility("default")))


#ifdef STUB_IMAGEPRO
/* An 8-bit image of its own: width, height, top-down rows. */
typedef struct {
    int32_t width, height;
    uint8_t *pixels;
} StubImage;
typedef struct {
    int32_t left, right, top, bottom;
} StubRect;

/* Rounds a row up to a multiple of four bytes: a width of 5 gives 8, and 8 stays 8. */
static int32_t Stride8(int32_t w) { return (w + 3) / 4 * 4; }

EXPORT void *IMGConvertFromDIB(const BITMAPINFOHEADER *dib) {
    if (!dib || dib->biBitCount != 8)
        return NULL;
    StubImage *im = calloc(1, sizeof *im);
    im->width = dib->biWidth;
    im->height = dib->biHeight;
    im->pixels = malloc((size_t)im->width * (size_t)im->height);
    /* Pixels start after the 40-byte header and a full palette of 256 entries of 4 bytes: 40 +
       1024 = 1064. */
    const uint8_t *rows = (const uint8_t *)dib + 1064;
    /* DIB rows lie bottom-up, so the order is flipped: with 3 rows, y = 0 reads stored row 2.
       Copying just the width drops the padding. */
    for (int32_t y = 0; y < im->height; ++y)
        memcpy(im->pixels + (size_t)y * (size_t)im->width, rows + (size_t)(im->height - 1 - y) * Stride8(im->width),
               (size_t)im->width);
    return im;
}

static void *Binarize(const StubImage *in, const StubRect *r) {
    /* The right and bottom edges are inclusive, so an image 100 pixels wide needs right = 99. A
       caller that passes the width itself gets NULL. */
    if (!in || !r || r->right != in->width - 1 || r->bottom != in->height - 1)
        return NULL;
    StubImage *out = calloc(1, sizeof *out);
    *out = *in;
    /* The struct copy above also took over the input's pixel pointer. Without a buffer of its own,
       the result would overwrite the input and IMGFree would free the same block twice. */
    out->pixels = malloc((size_t)in->width * (size_t)in->height);
    for (size_t i = 0; i < (size_t)in->width * (size_t)in->height; ++i)
        out->pixels[i] = in->pixels[i] >= 128 ? 255 : 0;
    return out;
}

/* Window, factor and flag are ignored, so this entry and the Sauvola one give the same image for
   the same input. */
EXPORT void *IMGBinarizeNick(void *im, const StubRect *r, int w, int h, double k, int f) {
    (void)w, (void)h, (void)k, (void)f;
    return Binarize(im, r);
}
EXPORT void *IMGBinarizeSauvola(void *im, const StubRect *r, int w, int h, double k, int f) {
    (void)w, (void)h, (void)k, (void)f;
    return Binarize(im, r);
}

/* The caller supplies the whole block: 1064 bytes plus stride times height. An image of 5 x 2
   needs 1064 + 16 bytes. */
EXPORT int IMGConvertToDIB(const StubImage *im, BITMAPINFOHEADER *dib) {
    memset(dib, 0, sizeof *dib);
    dib->biSize = 40;
    dib->biWidth = im->width;
    dib->biHeight = im->height;
    dib->biPlanes = 1;
    dib->biBitCount = 8;
    dib->biSizeImage = (DWORD)(Stride8(im->width) * im->height);
    RGBQUAD *pal = (RGBQUAD *)(dib + 1);
    for (int i = 0; i < 256; ++i)
        pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = (BYTE)i;
    uint8_t *rows = (uint8_t *)dib + 1064;
    for (int32_t y = 0; y < im->height; ++y)
        memcpy(rows + (size_t)(im->height - 1 - y) * Stride8(im->width), im->pixels + (size_t)y * (size_t)im->width,
               (size_t)im->width);
    return 0;
}

EXPORT void IMGFree(StubImage *im) {
    if (im) {
        free(im->pixels);
        free(im);
    }
}
#endif
