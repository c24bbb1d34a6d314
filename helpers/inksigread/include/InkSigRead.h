/* InkSigRead: the MICR signal decoder that QxApi and the demo program load
 * by name ("InkSigReadlib.dll", here libInkSigReadlib.so beside QxApi).
 *
 * It turns the magnetic signal of a codeline, as a scanner's E13B and CMC7
 * read heads deliver it, into codeline text.  Memory: every buffer belongs
 * to the caller; the library keeps only a copy of the last E13B signal it
 * decoded, for MICR_GenerateDump.  Both calls are thread safe.
 *
 * Codeline text: digits and the special symbols spelt
 *   E13B: transit ':', amount ';', on-us '<', dash '-'
 *   CMC7: SI 'A', SII 'B', SIII 'C', SIV 'D', SV 'E'
 * '!' for a character that could not be read, blanks for empty pitch
 * positions as the blank mode asks. */
#ifndef INKSIGREAD_H
#define INKSIGREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(INKSIGREAD_BUILD)
#define INKSIGREAD_API __attribute__((visibility("default")))
#else
#define INKSIGREAD_API
#endif

/* First argument of MICR_Decode: the unit, which fixes how its signals are
 * laid out.  QX31, QX120, QX6xx: 8-bit samples (quiet level 128) up to the
 * first 0 byte.  QX170: the E13B buffer as its driver loads it (a header
 * ended by a carriage return and a 16-bit count, the samples from byte
 * 6n + 3); its CMC7 buffer 8-bit samples up to the first 0 within 4096
 * bytes.  Any other value reads the signals as the QX31's. */
#define MICR_UNIT_QX31 1
#define MICR_UNIT_QX120 2
#define MICR_UNIT_QX170 3
#define MICR_UNIT_QX6XX 7

/* Second argument: blanks in the text.  0 none, 1 one blank for each gap
 * of one or more empty pitch positions, 2 one blank per empty position.
 * Any other value counts as 1. */
#define MICR_BLANKS_NONE 0
#define MICR_BLANKS_ONE 1
#define MICR_BLANKS_ALL 2

/* Third argument: what to decode. */
#define MICR_KIND_E13B 1       /* the E13B signal */
#define MICR_KIND_CMC7 2       /* the CMC7 signal */
#define MICR_KIND_BOTH 3       /* each signal given, the better reading wins */
#define MICR_KIND_E13B_OCR 4   /* E13B signal, gaps filled from the image */
#define MICR_KIND_CMC7_OCR 5   /* CMC7 signal, gaps filled from the image */

/* Replies (the API maps them into its MICR decoder range). */
#define MICR_OK 0
#define MICR_ERR_ARGUMENT (-1)    /* no output buffer or length, length < 1, unknown kind */
#define MICR_ERR_NO_SIGNAL (-2)   /* the signal the kind needs was not given */
#define MICR_ERR_NO_CODELINE (-3) /* no character found in the signal */
#define MICR_ERR_INTERNAL (-4)    /* out of memory or another internal failure */
#define MICR_WARN_TRUNCATED (-5)  /* the text did not fit; cut to length - 1 */

/* Decodes one codeline.  e13b and cmc7 may be NULL when the kind does not
 * need them; frontDib (a packed DIB, may be NULL) is used by kinds 4 and 5
 * only when the recogniser DvkDecod is present beside this library.
 * *length: in, the size of codeline in bytes (only its low 16 bits are
 * read, so a 16-bit or a 32-bit length both work); out, the length of the
 * text written (NUL-terminated).  On a reply other than 0 and -5 the text
 * is empty. */
INKSIGREAD_API int32_t MICR_Decode(int32_t unit, int32_t blankMode, int32_t kind, const uint8_t *e13b,
                                   const uint8_t *cmc7, const void *frontDib, char *codeline, int16_t *length);

/* Writes the E13B signal of the last MICR_Decode that had one, as raw
 * 8-bit samples, into the named file (created or replaced).  0 written;
 * -1 no name; -2 no signal decoded yet; -3 the file cannot be written. */
INKSIGREAD_API int32_t MICR_GenerateDump(const char *fileName);

#ifdef __cplusplus
}
#endif

#endif /* INKSIGREAD_H */
