/* libStripex.so: reads 1-D barcodes (Interleaved 2 of 5, Code 39, Code 128,
 * EAN-13, GS1-128) from a packed DIB.
 *
 * DIBs: BITMAPINFOHEADER (40 bytes), colour table, rows; 1, 4, 8, 24 or 32
 * bits per pixel, uncompressed, at 100, 200 or 300 dpi (3937, 7874 or 11811
 * pixels per metre, the same on both axes), biSizeImage stating at least
 * the bytes of the rows.  Indices are taken as grey levels.
 *
 * Region lists are GlobalAlloc blocks of the kit's platform: BAR_FreeRegion
 * or GlobalFree releases them.  Readers stop at the first record whose
 * height is 0.
 *
 * One call runs at a time: every export that uses the work area waits up to
 * 5000 ms for it and answers BAR_BUSY (NULL from the localisation) after. */
#ifndef STRIPEX_H
#define STRIPEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(STRIPEX_BUILD)
#define STRIPEX_API __attribute__((visibility("default")))
#else
#define STRIPEX_API
#endif

#define BAR_OK 0
#define BAR_NOTHING_DECODED (-2)
#define BAR_BAD_IMAGE (-4)
#define BAR_NO_MEMORY (-5)
#define BAR_BUSY (-8)

#define BAR_TYPE_I2OF5 50
#define BAR_TYPE_CODE39 51
#define BAR_TYPE_CODE128 52
#define BAR_TYPE_EAN13 53
#define BAR_TYPE_GS1_128 54

/* GS1-128's FNC1 in a decoded text. */
#define BAR_FNC1_CHAR 0xF7

#define BAR_MAX_WIDTH 2048
#define BAR_MAX_HEIGHT 256

typedef struct BarRegion {
    int32_t x;      /* first column, from the left edge */
    int32_t y;      /* first row in storage order */
    int32_t width;  /* at most 2048 */
    int32_t height; /* at most 256; 0 closes a list */
} BarRegion;

STRIPEX_API int BAR_DecodeFileBmp(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                  int barcodeType, char *mszCodeline);
STRIPEX_API int BAR_DecodeFileBmpEx(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                    int barcodeType, char *mszCodeline, BarRegion **regions);
STRIPEX_API int BAR_DecodeImage(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                int barcodeType, int maxBufferSize, char *mszCodeline, int *direction);
STRIPEX_API int BAR_DecodeImageEx(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                  int barcodeType, int maxBufferSize, char *mszCodeline, BarRegion **regions,
                                  int *direction);
STRIPEX_API int BAR_FreeRegion(void *list);
STRIPEX_API int BAR_GetVersion(char *buffer, int length);
STRIPEX_API BarRegion *BAR_LocalizeRegion(const void *pBMP);
STRIPEX_API BarRegion *BAR_LocalizeRegionEx(const void *pBMP, int barcodeType);

#ifdef __cplusplus
}
#endif

#endif
