/* A stand-in helper library for the binding tests: exports only the entry
 * points its build switches name. */
#define EXPORT __attribute__((visibility("default")))

#ifdef HAS_DECODECHAR
EXPORT int DecodeChar(void) { return 1; }
#endif
#ifdef HAS_DECODE_READTEXT
EXPORT int DECODE_ReadText(void) { return 2; }
#endif
#ifdef HAS_DECODE_GETVERSION
EXPORT int DECODE_GetVersion(void) { return 3; }
#endif
#ifdef HAS_IMG_FROMDIB
/* Numbering starts again at 1 here, so 1, 2 and 3 are also the results of the three decode entries
   above; a result tells entries apart only within its own group. */
EXPORT int IMGConvertFromDIB(void) { return 1; }
#endif
#ifdef HAS_IMG_NICK
EXPORT int IMGBinarizeNick(void) { return 2; }
#endif
#ifdef HAS_IMG_WOLF
EXPORT int IMGBinarizeWolf(void) { return 3; }
#endif
#ifdef HAS_IMG_SAUVOLA
EXPORT int IMGBinarizeSauvola(void) { return 4; }
#endif
#ifdef HAS_IMG_TODIB
EXPORT int IMGConvertToDIB(void) { return 5; }
#endif
#ifdef HAS_IMG_FREE
EXPORT int IMGFree(void) { return 6; }
#endif
#ifdef HAS_AXPDF417
EXPORT int AxPdf417ReadDIB(void) { return 7; }
#endif
#ifdef HAS_QRCODE
EXPORT int QRCODE_Decode(void) { return 8; }
#endif
/* Stands outside the build switches, so the file still holds a declaration when none is set; ISO C
   does not allow an empty translation unit. */
int QxTestLibraryUnused_(void);
int QxTestLibraryUnused_(void) { return 0; }
