/* libDvkDataMatrix.so: reads Data Matrix (ECC 200) symbols in a region of a
 * packed DIB.  Loaded by name ("DvkDataMatrix.dll") beside its host; at its
 * load it loads libDvkRS.so and libDvkBarcodeLocate.so from its own folder
 * and refuses to load without them.
 *
 * DIBs: BITMAPINFOHEADER (40 bytes), colour table, rows stored bottom-up;
 * 1, 4, 8, 24 or 32 bits per pixel, uncompressed, at 100, 200 or 300 dpi
 * (3937, 7874 or 11811 pixels per metre, the same on both axes),
 * biSizeImage stating at least the bytes of the rows.
 *
 * Memory: the caller owns the text buffer; the library keeps nothing of a
 * call.  Calls are served one at a time (a module-wide lock). */
#ifndef DVK_DATA_MATRIX_H
#define DVK_DATA_MATRIX_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKDATAMATRIX_BUILD)
#define DVKDATAMATRIX_API __attribute__((visibility("default")))
#else
#define DVKDATAMATRIX_API
#endif

#define DATAMATRIX_OK 0
#define DATAMATRIX_TEXT_NOT_STORED 1 /* a text did not fit the capacity */
#define DATAMATRIX_SYSTEM_ERROR (-3)
#define DATAMATRIX_BAD_IMAGE (-5)
#define DATAMATRIX_BAD_REGION (-6)
#define DATAMATRIX_NOT_FOUND (-7)

/* Region in millimetres: x from the image's right edge to the region's
 * right edge, y from the first stored row; x = width = 0 (and y = height =
 * 0) take the whole width (height).  A region reaching outside the image is
 * clipped to it.
 * *capacity: in, the bytes of text; out, what was left unused.  The texts
 * are stored NUL-terminated one after the other and the list is closed by
 * one more NUL.  A capacity below 2, a NULL capacity or text, or a negative
 * coordinate or size: -6 with the buffer untouched. */
DVKDATAMATRIX_API int DATAMATRIX_Decode(const void *dib, int reserved, int x, int y, int width, int height,
                                        int *capacity, char *text);

/* "DvkDataMatrix v1.3.0.0 | based on visulib library v3.7.0.0 | <DvkRS> |
 * <DvkBarcodeLocate>": 0 when it fits with its NUL, else 1 with the own
 * version cut to length - 1 characters. */
DVKDATAMATRIX_API int DATAMATRIX_GetVersion(char *buffer, int length);

#ifdef __cplusplus
}
#endif

#endif /* DVK_DATA_MATRIX_H */
