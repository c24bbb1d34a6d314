/* Stand-in of the image-quality analysis library (libDvkIqa.so), loaded by
 * name by QxApi for the QXIQA exports.  Plain C.  The results of the last
 * analysis are process-wide; calls are serialised inside.
 *
 * Limits are read at every analysis from "DvkIqa.ini" beside the library
 * (one ships with it); a missing file or a bad value leaves the built-in
 * default of that limit and is reported by GetIQALoadIniError.
 *
 *   [Document]    DocumentLevel   grey above which a pixel is document, not transport (64)
 *   [DocTypeN]    MinWidthMM, MaxWidthMM, MinHeightMM, MaxHeightMM for document type N;
 *                 types without a section use [DocTypeDefault] (140, 240, 60, 120)
 *   [Brightness]  MinPaperGrey  the paper (brightest tenth) must reach it (150)
 *                 MaxInkGrey    the darkest hundredth must lie below it (200)
 *   [Skew]        MaxSkewHundredths  of a degree (200)
 *   [Compression] MinBytesPerSqInch, MaxBytesPerSqInch (600, 400000); only for
 *                 the images whose file or buffer is given
 *   [FrontRear]   MaxDifferenceMM  of width and height between the sides (6) */
#ifndef DVK_IQA_H
#define DVK_IQA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKIQA_BUILD)
#define DVKIQA_API __attribute__((visibility("default")))
#else
#define DVKIQA_API
#endif

/* One side's results.  The caller sets Size to sizeof(DVKIQA_TESTS_ERRORS);
 * a flag is 1 when its test failed. */
typedef struct DVKIQA_TESTS_ERRORS {
    int32_t Size;
    int32_t Function_Paramiter_Error; /* the last analysis had a bad argument for this side */
    int32_t DocumentSize_Error;
    int32_t TooLight_Error;
    int32_t TooDark_Error;
    int32_t Skew_Error;
    int32_t Compression_Error;
    int32_t FrontRear_Error;
    /* What was measured. */
    int32_t WidthMM;
    int32_t HeightMM;
    int32_t SkewHundredths;
    int32_t PaperGrey;
    int32_t BytesPerSqInch; /* 0 when not measured */
} DVKIQA_TESTS_ERRORS;

#define DVKIQA_PASSED 0
#define DVKIQA_FAILED 1             /* at least one test failed */
#define DVKIQA_BAD_ARGUMENT (-1)    /* no image, or an image that is not a DIB */
#define DVKIQA_BAD_RECORD (-2)      /* a record's Size is not the record's */

#define DVKIQA_INI_OK 0
#define DVKIQA_INI_MISSING 1
#define DVKIQA_INI_BAD_VALUE 2

/* Analyses the front and/or rear image (4-, 8- or 24-bit DIBs; either may
 * be NULL, not both) of the document type; the file names (or NULL) give
 * the compressed sizes. */
DVKIQA_API int32_t DVKIQACheckImageIQA(int32_t docType, const void *front, const void *rear, const char *frontFile,
                                       const char *rearFile);
/* The same with the compressed images in memory (size 0: not given). */
DVKIQA_API int32_t DVKIQACheckImageIQAMemory(int32_t docType, const void *front, const void *rear,
                                             const void *frontBuffer, int32_t frontSize, const void *rearBuffer,
                                             int32_t rearSize);
/* Copies the last results into the records (either may be NULL). */
DVKIQA_API int32_t GetIQATestsErrors(DVKIQA_TESTS_ERRORS *front, DVKIQA_TESTS_ERRORS *rear);
/* "DvkIqa 1.0.0"; -1 when it does not fit with its NUL. */
DVKIQA_API int32_t DVKIQALibraryVersion(char *buffer, int32_t length);
/* The state of the last limit file read (DVKIQA_INI_*) and the key that was
 * bad (empty when none; 64 bytes). */
DVKIQA_API int32_t GetIQALoadIniError(int32_t *error, char *badKey);

#ifdef __cplusplus
}
#endif

#endif /* DVK_IQA_H */
