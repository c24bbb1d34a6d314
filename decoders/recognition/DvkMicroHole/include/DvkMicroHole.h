/* DvkMicroHole: judges the micro-perforated text of a document
 * ("DvkMicroHole.dll", here libDvkMicroHole.so, loaded by QxApi from its
 * own folder).  The caller hands both sides as packed DIBs (4, 8, 24 or
 * 32 bits, 200 or 300 dpi, same depth and resolution); reads go through
 * the DvkDecod module the caller already loaded.
 *
 * Handles are opaque.  Errors are negative numbers; every int *rc and
 * byte output is written on every path.  Texts returned by MH_GetTextFront
 * and MH_GetTextBack live inside their read instance.
 *
 * This build does not yet search the perforation pattern, align the sides
 * or judge holes: a document instance holds its sides as they came
 * (8-bit grey copies, the 24-bit input kept as the colour side) with no
 * pattern found (-5), and every read answers MH_ERR_NOT_AVAILABLE after
 * its argument checks, never a verdict. */
#ifndef DVKMICROHOLE_H
#define DVKMICROHOLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKMICROHOLE_BUILD)
#define DVKMICROHOLE_API __attribute__((visibility("default")))
#else
#define DVKMICROHOLE_API
#endif

#define MH_OK 0
#define MH_ERR_NO_INSTANCE (-1)
#define MH_ERR_IMAGES (-2)      /* not a usable pair, or a null image */
#define MH_ERR_REGION (-3)      /* region empty once in pixels and clipped */
#define MH_ERR_RESOURCE (-4)    /* memory, lock, host program path */
#define MH_ERR_NO_PATTERN (-5)  /* instance made all the same */
#define MH_ERR_ALIGN (-6)
#define MH_ERR_NO_READTEXT (-7) /* module has no DECODE_ReadText */
#define MH_ERR_READ (-8)
#define MH_ERR_NO_FONT (-9)     /* recogniser has no font 'M' */
#define MH_ERR_METHOD (-13)
/* The hole judgement is not part of this build: reads and region checks
 * answer this once their arguments pass. */
#define MH_ERR_NOT_AVAILABLE (-14)

#define MH_HOLES_AREA_METHOD 0
#define MH_HOLES_RECOGNITION_METHOD 1
#define MH_CHARS_MATCHING_METHOD 2

#define MH_LIBRARY_VERSION "1.6.1.0_20180126"

/* Millimetres; x and width across (columns), y and height down (rows).
 * On the back x counts from the right-hand edge. */
typedef struct MhRegion {
    float x;
    float y;
    float width;
    float height;
} MhRegion;

/* Pixels of one side. */
typedef struct MhRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} MhRect;

typedef struct MhDocProcInstance MhDocProcInstance;
typedef struct MhDocReadInstance MhDocReadInstance;

DVKMICROHOLE_API MhDocProcInstance *MH_CreateDocProcInstance(const void *front, const void *back, int *rc);
DVKMICROHOLE_API void MH_CloseDocProcInstance(MhDocProcInstance *doc);
DVKMICROHOLE_API const void *MH_GetDocFront(const MhDocProcInstance *doc);
DVKMICROHOLE_API const void *MH_GetDocBack(const MhDocProcInstance *doc);
/* module: a DvkDecod module handle the caller loaded and owns.  reserved:
 * the kit passes a handle here that has no use; it is ignored. */
DVKMICROHOLE_API MhDocReadInstance *MH_CreateDocReadInstance(MhDocProcInstance *doc, void *module, void *reserved,
                                                             const MhRegion *region, int *rc);
DVKMICROHOLE_API MhDocReadInstance *MH_CreateDocReadInstanceEx(MhDocProcInstance *doc, void *module,
                                                               const MhRegion *region, int method, int *rc);
DVKMICROHOLE_API void MH_CloseDocReadInstance(MhDocReadInstance *read);
DVKMICROHOLE_API const char *MH_GetTextFront(const MhDocReadInstance *read);
DVKMICROHOLE_API const char *MH_GetTextBack(const MhDocReadInstance *read);
DVKMICROHOLE_API int MH_IsAuthenticText(const MhDocReadInstance *read, uint8_t *authentic);
DVKMICROHOLE_API int MH_GetScore(const MhDocReadInstance *read, int *method, float *score);
DVKMICROHOLE_API int MH_IsAuthenticRgn(MhDocProcInstance *doc, const MhRegion *region, uint8_t *authentic);
/* Tracing starts only when "Images_DvkMicroHole" exists beside the host
 * program; the document counter restarts at 0 then. */
DVKMICROHOLE_API int MH_EnableTracing(void);
DVKMICROHOLE_API int MH_DisableTracing(void);
DVKMICROHOLE_API const char *MH_GetLibraryVersion(void);

#ifdef __cplusplus
}
#endif

#endif
