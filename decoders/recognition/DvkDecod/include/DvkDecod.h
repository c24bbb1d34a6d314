/* DvkDecod: the kit's character recogniser ("DvkDecod.dll", here
 * libDvkDecod.so), loaded by name by QxApi and DvkMicroHole.
 *
 * It reads the characters of a codeline from a window of an image with the
 * fonts found, when the library is loaded, in the folder "font" beside it:
 * files "font*.bin", one per font id letter.  Fonts of this kit:
 *   'E' E13B, 'H' CMC7, 'A' OCR-A, 'B' OCR-B numeric,
 *   'C' OCR-B alphanumeric, 'F' OCR-B Italian, 'M' micro-holes.
 * The font folder is trusted only when neither group nor others may write
 * it; such a folder, and such files, are skipped.
 *
 * Memory: every buffer belongs to the caller.  All calls are plain C calls;
 * errors are negative numbers. */
#ifndef DVKDECOD_H
#define DVKDECOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKDECOD_BUILD)
#define DVKDECOD_API __attribute__((visibility("default")))
#else
#define DVKDECOD_API
#endif

/* Error answers. */
#define DECODE_ERR_REGION (-2)     /* window empty or outside, bad origin, NULL text */
#define DECODE_ERR_READTYPE (-3)   /* readType not 'N'/'X' or space not 'C'/'s'/'S' */
#define DECODE_ERR_NOFONT (-4)     /* font not loaded */
#define DECODE_ERR_FAILED (-5)     /* preparation or recogniser failed, no memory */
#define DECODE_ERR_TRUNCATED (-6)  /* GetVersion: a text was cut to its buffer */
#define DECODE_ERR_IMAGE (-7)      /* depth or resolution not supported */

#pragma pack(push, 1)
/* Options of one read (28 bytes). */
typedef struct ReadTextOptions {
    char font;              /* font id letter */
    char readType;          /* 'N' one font; 'X' E13B switching to CMC7 at 'X' */
    char space;             /* 'C' no blanks, 's' one blank per gap, 'S' one per pitch */
    uint8_t bLocalSearchMode;
    uint8_t bShowErrorsMode;
    uint8_t bMultiRegions;
    uint8_t bUnifyText;
    uint8_t bCheckFont;
    int32_t minRecoPerc;
    int32_t marginLT;
    int32_t marginRT;
    int32_t marginUP;
    int32_t marginDN;
} ReadTextOptions;

/* One character box (20 bytes); the list ends with chr 0xFF. */
typedef struct TextInfo {
    int32_t yi;
    int32_t yf;
    int32_t xi;
    int32_t xf;
    char chr; /* '_' between regions, '!' an unreadable blob */
    uint8_t unused[3];
} TextInfo;

/* Parameter block of the older entries (8 bytes). */
typedef struct DecodeCharParams {
    int32_t spaceMode; /* 0 'C', 1 's', 2 'S' */
    char readType;
    uint8_t unused[3];
} DecodeCharParams;
#pragma pack(pop)

/* Reads the window (start_x, start_y, columns, rows) of a packed DIB
 * (1, 4, 8, 24 or 32 bits; 100, 200 or 300 dpi, the same both ways);
 * start_y counts from the first stored row.  originPosition 0..3 names the
 * corner the reading starts from (0 top right: an upright codeline).
 * szText (maxTextLen bytes, at least 2) gets the font letter, the text and a
 * zero; textInfo, when not NULL, maxTextLen - 1 boxes in the caller's pixels,
 * last character first, ended by chr 0xFF.  Answers the number of '!' in
 * the text, or an error. */
DVKDECOD_API int32_t DECODE_ReadText(const void *pBMP, int32_t start_x, int32_t start_y, int32_t columns,
                                     int32_t rows, int32_t originPosition, const ReadTextOptions *options,
                                     int32_t maxTextLen, char *szText, TextInfo *textInfo);
/* The same on raw rows of 1, 4 or 8 bits (DIB row padding, taken as
 * 200 dpi); the whole image is the window. */
DVKDECOD_API int32_t DECODE_ReadTextDirect(const void *imageDIB, int32_t bitCount, int32_t columns, int32_t rows,
                                           int32_t originPosition, const ReadTextOptions *options,
                                           int32_t maxTextLen, char *szText, TextInfo *textInfo);
/* Older entries: font *pFont, origin 0, local search and '!' on; h 42 is
 * the codeline band at the image's resolution.  A failed read leaves an
 * empty text and answers the read's error. */
DVKDECOD_API int32_t DecodeCharEx(const void *pBMP, const char *pFont, int16_t x, int16_t y, int16_t w, int16_t h,
                                  const DecodeCharParams *params, int32_t maxTextLen, char *szText,
                                  TextInfo *textInfo, void *unused);
/* DecodeCharEx with maxTextLen 256 and no boxes. */
DVKDECOD_API int32_t DecodeChar(const void *pBMP, const char *pFont, int16_t x, int16_t y, int16_t w, int16_t h,
                                const DecodeCharParams *params, char *szText, void *unused);

/* Version text "DvkDecod.dll -- version 9.2.0.1" into `version`
 * (versionLen bytes), then the font list "Font supported : <name> (<id>)
 * dd/mm/yyyy, ..." into `fontList` (fontListLen characters and a zero).
 * 0; -6 when a text was cut, and -6 with nothing written when versionLen
 * is 0 or fontListLen negative; -5 when the list could not be built. */
DVKDECOD_API int32_t DECODE_GetVersion(char *version, int16_t versionLen, char *fontList, int16_t fontListLen);

/* Fast mode: the line search skips ahead faster over unreadable stretches.
 * Both answer 1. */
DVKDECOD_API int32_t DECODE_SetFastModeOn(void);
DVKDECOD_API int32_t DECODE_SetFastModeOff(void);
/* Capture mode stays off: On changes nothing and answers 0, Off answers 1. */
DVKDECOD_API int32_t DECODE_SetCaptureModeOn(void);
DVKDECOD_API int32_t DECODE_SetCaptureModeOff(void);

#ifdef __cplusplus
}
#endif

#endif /* DVKDECOD_H */
