/* Stand-in of the PDF/A kit QxApi loads by name as "Img2PdfAPI.dll"
 * (libImg2PdfAPI.so): a document of pages made from images held in
 * memory (BMP, JPEG or TIFF files), written as PDF/A-1b.  Plain C.
 *
 * Objects are opaque; a document and its codecs belong to one thread at a
 * time.  Calls answering int give nonzero on success. */
#ifndef IMG2PDF_API_H
#define IMG2PDF_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(IMG2PDF_BUILD)
#define IMG2PDF_API __attribute__((visibility("default")))
#else
#define IMG2PDF_API
#endif

/* The only compliance the kit makes: PDF/A-1b. */
#define IMG2PDF_PDFA_1B 0x1402

/* Error numbers (Img2PdfGetErrorCode). */
#define IMG2PDF_ERR_NONE 0
#define IMG2PDF_ERR_ARGUMENT 0x0101
#define IMG2PDF_ERR_COMPLIANCE 0x0102
#define IMG2PDF_ERR_STATE 0x0103
#define IMG2PDF_ERR_IMAGE 0x0201
#define IMG2PDF_ERR_WRITE 0x0301
#define IMG2PDF_ERR_MEMORY 0x0401

typedef struct Img2PdfBuffer {
    const uint8_t *bytes;
    int32_t size;
} Img2PdfBuffer;

IMG2PDF_API int32_t Img2PdfInitialize(void);
IMG2PDF_API void Img2PdfUnInitialize(void);
IMG2PDF_API void *Img2PdfCreateObject(void);
IMG2PDF_API void Img2PdfDestroyObject(void *document);
/* IMG2PDF_PDFA_1B; any other code fails. */
IMG2PDF_API int32_t Img2PdfSetCompliance(void *document, int32_t compliance);
IMG2PDF_API int32_t Img2PdfCreateInMemory(void *document);
/* An Info entry, mirrored in the XMP packet where PDF/A names a property
 * for it.  Text is taken as Latin-1. */
IMG2PDF_API int32_t Img2PdfSetInfoEntryA(void *document, const char *key, const char *value);
IMG2PDF_API int32_t Img2PdfCreatePageFromCodec(void *document, void *codec);
IMG2PDF_API int32_t Img2PdfClose(void *document);
/* The written file, owned by the document; NULL before a successful close. */
IMG2PDF_API const Img2PdfBuffer *Img2PdfGetPdf(void *document);
IMG2PDF_API int32_t Img2PdfGetErrorCode(void *document);
IMG2PDF_API const char *Img2PdfGetErrorMessageA(void *document);

IMG2PDF_API void *PdfCodecCreateObject(void);
IMG2PDF_API void PdfCodecDestroyObject(void *codec);
/* A BMP, JPEG or TIFF file image; the bytes are copied. */
IMG2PDF_API int32_t PdfCodecOpenMem(void *codec, const void *data, int32_t size);
/* Page of a multi-page file (1 first). */
IMG2PDF_API int32_t PdfCodecSetPageNo(void *codec, int32_t page);

#ifdef __cplusplus
}
#endif

#endif /* IMG2PDF_API_H */
