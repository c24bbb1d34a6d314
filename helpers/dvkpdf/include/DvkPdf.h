/* Stand-ins of the PDF417 readers QxApi loads by name: "DVKPdf.DLL"
 * (libDVKPdf.so: PDF_DecodeFileBmp, AxPdf417ReadDIB) and
 * "DVKPdfDriverLicense.DLL" (libDVKPdfDriverLicense.so:
 * ReadPDF417DriverLicense).  Plain C; safe from any thread.
 *
 * Images are packed DIBs of 1, 4, 8 or 24 bits.  Replies: 0 a symbol
 * read; DVKPDF_NOTHING no symbol found; DVKPDF_BAD_IMAGE no image, a depth
 * or size not taken, a block shorter than its header says;
 * DVKPDF_NO_MEMORY; DVKPDF_BAD_ARGUMENT a missing pointer or capacity. */
#ifndef DVK_PDF_H
#define DVK_PDF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKPDF_BUILD)
#define DVKPDF_API __attribute__((visibility("default")))
#else
#define DVKPDF_API
#endif

#define DVKPDF_OK 0
#define DVKPDF_NOTHING (-1)
#define DVKPDF_BAD_IMAGE (-2)
#define DVKPDF_NO_MEMORY (-3)
#define DVKPDF_BAD_ARGUMENT (-4)

/* Longest text a result area holds. */
#define DVKPDF_TEXT_LIMIT 2700

/* Result area of PDF_DecodeFileBmp: the symbol's error-correction level
 * (0..8), the text's length and the text (not NUL-terminated when it is
 * DVKPDF_TEXT_LIMIT long; cut there when longer). */
typedef struct DvkPdfResult {
    uint8_t level;
    uint8_t unused[7];
    int32_t length;
    char text[DVKPDF_TEXT_LIMIT];
} DvkPdfResult;

DVKPDF_API int32_t PDF_DecodeFileBmp(const void *dib, DvkPdfResult *result);

/* The DIB entry: the image described (see QxApiReads.h), options whose
 * word at byte 40 receives a pointer to a result record of the calling
 * thread: level at byte 9, NUL-terminated text from byte 40, valid until
 * the thread's next call. */
DVKPDF_API int32_t AxPdf417ReadDIB(void *description, void *options, const void *dib);

/* Identity cards: the symbol's bytes as read (no character set applied)
 * into text, at most *length bytes (in: capacity, out: bytes read, 16-bit);
 * *level the error-correction level. */
DVKPDF_API int32_t ReadPDF417DriverLicense(const void *dib, char *text, int16_t *length, int16_t *level);

#ifdef __cplusplus
}
#endif

#endif /* DVK_PDF_H */
