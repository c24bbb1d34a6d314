/* libDvkQRCode.so: finds and decodes the QR Code symbols inside a rectangle
 * of a packed DIB.
 *
 * Memory: the caller owns the DIB and the text buffer; the library keeps
 * nothing of a call.
 *
 * DIBs: BITMAPINFOHEADER (40 bytes), colour table, rows; 1, 4, 8, 24 or 32
 * bits per pixel, uncompressed, at 100, 200 or 300 dpi (3937, 7874 or 11811
 * pixels per metre, the same on both axes), biSizeImage stating at least
 * the bytes of the rows.
 *
 * The library loads libDvkRS.so and libDvkBarcodeLocate.so from its own
 * folder when it is loaded by name (the platform's LoadLibraryA); loaded
 * any other way its exports answer QRCODE_SYSTEM_ERROR.
 *
 * One call runs at a time: every export holds a module-wide lock. */
#ifndef DVK_QRCODE_H
#define DVK_QRCODE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKQRCODE_BUILD)
#define DVKQRCODE_API __attribute__((visibility("default")))
#else
#define DVKQRCODE_API
#endif

#define QRCODE_OK 0
#define QRCODE_STRING_TRUNCATED 1
#define QRCODE_SYSTEM_ERROR (-3)
#define QRCODE_BAD_BITMAP (-5)
#define QRCODE_BAD_REGION (-6)
#define QRCODE_NOT_DECODABLE (-7)

/* "DvkQRCode v1.4.0.0 | based on visulib v3.7.0.0 | <DvkRS> | <locator>":
 * 0 when it fits with its NUL; else 1 with the own version cut to
 * length - 1 characters.  length below 1 or no buffer: 1, nothing written. */
DVKQRCODE_API int QRCODE_GetVersion(char *buffer, int length);

/* pBMP: the packed DIB (read only).  reserved: 0.
 * x, y, width, height: the search rectangle in whole millimetres; x from
 * the RIGHT edge of the image to the rectangle's right edge, y the first
 * row in the DIB's stored order.  All four 0: the whole image.  A
 * rectangle reaching outside the image is clipped to it.
 * maxTextLen: in, the capacity of szText in bytes; out on QRCODE_OK, the
 * capacity left over.  szText: each text followed by a NUL, then one more.
 * Answers QRCODE_OK, QRCODE_STRING_TRUNCATED (nothing copied), -3, -5 (no
 * bitmap, unsupported depth or resolution, a DIB whose stated size is
 * short of its rows), -6 (negative or oversized rectangle, nothing left
 * after clipping, negative capacity, no text buffer), -7 (no symbol). */
DVKQRCODE_API int QRCODE_Decode(const void *pBMP, int reserved, int x, int y, int width, int height,
                                int *maxTextLen, char *szText);

#ifdef __cplusplus
}
#endif

#endif /* DVK_QRCODE_H */
