/* DvkMicroHole: judges the micro-perforated text of a document
 * ("DvkMicroHole.dll", here libDvkMicroHole.so, loaded by QxApi from its
 * own folder).  The caller hands both sides as packed DIBs (4, 8, 24 or
 * 32 bits, 200 or 300 dpi, same depth and resolution); reads go through
 * the DvkDecod module the caller already loaded.  Sides are aligned by
 * the deskew library (libGyrolib.so), which this library imports: it
 * loads only from a folder that holds both.
 *
 * Handles are opaque.  Errors are negative numbers; every int *rc and
 * byte output is written on every path.  Texts returned by MH_GetTextFront
 * and MH_GetTextBack live inside their read instance.
 */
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
/* Kept for callers that know it; this build no longer answers it. */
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

/* Records written into the trace files: their layouts are file formats
 * (little-endian, no padding beyond what is shown). */

/* Segments of the perforation band, rows of the input side as stored. */
typedef struct MhPatternRecord {
    int32_t threshold;
    int32_t lightCount; /* 0..100 */
    int32_t light[100][2]; /* first row, last row */
    int32_t darkCount;
    int32_t dark[100][2];
} MhPatternRecord;

/* Ties an aligned side to its input: aligned (x, y) lies at
 * o + x*u1 + y*u2 of the input.  applyMode .. transformKind are the
 * aligner's transform, handed back to it to align the colour planes. */
typedef struct MhReferenceSystem {
    float u1[2];
    float u2[2];
    float o[2];
    uint8_t cornerFlag; /* o is the aligner's second corner */
    uint8_t zero[3];
    int32_t applyMode; /* 1: the transform that follows is present */
    int32_t originX, originY;
    int32_t cornerSelector;
    float angleA, angleB;
    int32_t width, height;
    int32_t pairFlag;
    int32_t corner1[2], corner2[2];
    float transform[3];
    int32_t transformKind;
} MhReferenceSystem;

typedef struct MhCriteria {
    int32_t mode;     /* 0: 200 dpi, 1: 300 dpi */
    int32_t bitCount; /* 8 */
    int32_t side;     /* 0 front, 1 back */
    int32_t method;
    float minScore;
    float darkFraction;
    float foundFraction;
    int32_t contrast;
    float scaleTolerance;
    float minCorrelation;
    float meanTolerance;
    float deviationTolerance;
    float maxDistanceMm;
} MhCriteria;

typedef struct MhHoleRecord {
    int32_t grey; /* darkest value found */
    int32_t x, y; /* in the box cut */
    uint8_t cls;  /* 'B' dark band segment or none, 'W' light */
    uint8_t unused[3];
} MhHoleRecord;

typedef struct MhHoleCandidate {
    float meanBox, deviationBox, meanTemplate, deviationTemplate;
    int32_t x0, x1, y0, y1; /* window in the box cut, inclusive */
    float correlation;
} MhHoleCandidate;

#define MH_SIZE_CHECK(name, type, size) typedef char name[(sizeof(type) == (size)) ? 1 : -1]
MH_SIZE_CHECK(mh_size_pattern, MhPatternRecord, 1612);
MH_SIZE_CHECK(mh_size_reference, MhReferenceSystem, 96);
MH_SIZE_CHECK(mh_size_criteria, MhCriteria, 52);
MH_SIZE_CHECK(mh_size_hole, MhHoleRecord, 16);
MH_SIZE_CHECK(mh_size_candidate, MhHoleCandidate, 36);
#undef MH_SIZE_CHECK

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
