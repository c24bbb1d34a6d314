/** @file
 * Image exports of libQxApi.so (included by QxApi.h).
 *
 * Images (hImage) are packed DIBs in one GlobalAlloc block: a 40-byte
 * BITMAPINFOHEADER, a grey palette (2, 16 or 256 entries; none for 24
 * bits), then bottom-up rows padded to 4 bytes.  An image a call hands
 * out belongs to the caller, who frees it with GlobalFree (QXFreeImage).
 *
 * The RT calls work on bare pixel buffers instead: rows first-in-memory
 * first, padded to RTBytesPerRow.  Buffers they return are the caller's,
 * freed with RTFreeBuffer. */
#ifndef QX_API_IMAGING_H
#define QX_API_IMAGING_H

#include "QxWinTypes.h"

#include "QxApiExport.h"

#include "QxApiDeskew.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- packed DIBs -------------------------------------------------------- */

/** Stores header + palette + biSizeImage of the image (0 for a depth other
 * than 1, 4, 8 or 24).  0; -34 no image; -121 no size pointer. */
QXAPI int DVKImageSize(HANDLE hImage, LONG *size);

/** Loads a .bmp file (uncompressed, 1, 4, 8, 24 or 32 bits, bottom-up) as
 * an hImage; the file header is dropped.  0; -34 no result pointer; -49
 * the file cannot be opened, is empty or is not such a BMP; -1 out of
 * memory.  On failure *hImage is NULL. */
QXAPI int DVKLoadDIBimage(LPCSTR path, HANDLE *hImage);

/* ---- RT buffers, rotation and deskew ----------------------------------- */

/** The geometry of a cut: found by the deskew, or given with usePreset. */
typedef struct tagRTGeometry {
    INT usePreset;         /**< nonzero: skip the search, take the fields below */
    INT originX;           /**< column of the corner where the cut starts */
    INT originY;           /**< row of that corner */
    INT rotation;          /**< 1: the corners come in the other order and the rows are walked mirrored */
    FLOAT baseAngle;       /**< direction of destination rows */
    FLOAT heightAngle;     /**< direction of destination columns */
    INT width;             /**< destination width in pixels */
    INT height;            /**< nonzero forces the destination height */
    INT pairFlag;          /**< the source is an interleaved pair of images */
} RTGeometry;

/** RTParams is 72 bytes in the 32-bit layout; here the histogram field is
 * a 64-bit pointer, so the fields behind it sit 4 bytes further and the
 * record is 80 bytes. */
typedef struct tagRTParams {
    WORD convert16;        /**< store the upper four bits of each value */
    WORD reserved0;        /**< 0 */
    BYTE greyThreshold;    /**< an edge pixel must be brighter than this */
    BYTE convThreshold;    /**< its edge convolution must be above this */
    WORD reserved1;        /**< 0 */
    WORD *histogram;       /**< 256 counters filled by the rotation, or NULL */
    INT marginLeft;        /**< pixels left out at the start of each row */
    INT marginRight;       /**< pixels left out at the end of each row */
    INT marginTop;         /**< rows left out at the top */
    INT marginBottom;      /**< rows left out at the bottom, where the cut starts */
    INT xResolution;       /**< resolution codes (RTGetResolution) */
    INT yResolution;       /**< the same, across the rows */
    RTGeometry geometry;   /**< the cut: found by the deskew or preset */
} RTParams;

/** The by-value block of RTCopyImage: the parameters and one spare word. */
typedef struct tagRTCopyBlock {
    RTParams params;       /**< the copy's parameters */
    INT spare;             /**< not read */
} RTCopyBlock;

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(RTGeometry) == 36, "RTGeometry is 36 bytes");
static_assert(sizeof(RTParams) == 80, "RTParams: 72 bytes plus the wider histogram pointer");
#endif

/** The document in an 8-bit grey buffer found and cut out upright (always
 * 84 rows high); the geometry found is written back.  A new buffer
 * (RTFreeBuffer), or NULL when no document edge or a too steep angle. */
QXAPI BYTE *RTAdjustImage(const BYTE *source, INT width, INT height, INT type, RTGeometry *geometry);
/** RTAdjustImageExi without the second image of a pair. */
QXAPI BYTE *RTAdjustImageEx(const BYTE *source, INT width, INT height, INT type, RTParams *params);
/** The document cut out upright with the thresholds, margins and
 * geometry of params: a new buffer of RTBytesPerRow(8, width) x height
 * (RTFreeBuffer), or NULL; for an interleaved pair the second image goes
 * to *secondImage. */
QXAPI BYTE *RTAdjustImageExi(const BYTE *source, INT width, INT height, INT type, RTParams *params,
                             BYTE **secondImage);
/** A new zero-filled buffer of a x b bytes (RTFreeBuffer), NULL when
 * memory is short. */
QXAPI BYTE *RTAllocateBuffer(INT a, INT b);
/** As RTAllocateBuffer. */
QXAPI BYTE *RTAllocateBuffer2Zero(INT a, INT b);
/** 8-bit buffer of values 0..15 to a 4-bit buffer. */
QXAPI BYTE *RTBuiltTo16Gray(const BYTE *source, INT width, INT rows);
/** 1 when angle (radians) lies within 10 degrees of the horizontal (of
 * 180 degrees with flag), else 0. */
QXAPI INT RTCheckAngle(FLOAT angle, INT flag);
/** RTCheckAngle with the angle given as the bits of a float and a limit
 * of 20 degrees. */
QXAPI INT RTCheckiAngle(INT angleBits, INT flag);
/** 8-bit buffer to a 4-bit buffer of the upper four bits. */
QXAPI BYTE *RTConvertTo16Gray(const BYTE *source, INT width, INT rows);
/** Copies (and may sub-sample) the rectangle the margins of the block leave;
 * NULL when the rectangle is empty or outside the source. */
QXAPI BYTE *RTCopyImage(const BYTE *source, INT width, INT height, RTCopyBlock block, INT *destWidth,
                        INT *destHeight);
/** Frees a buffer of the RT calls; NULL is ignored. */
QXAPI void RTFreeBuffer(void *buffer);
/** RTGetCornersEx with thresholds 50 and 70, resolution codes 1, no pair. */
QXAPI INT RTGetCorners(const BYTE *source, INT width, INT height, INT type, POINT *p1, POINT *p2, POINT *p3,
                       POINT *p4, INT *widthOut, INT *heightOut, FLOAT *baseAngle, FLOAT *heightAngle,
                       FLOAT *error);
/** The four corners of the document, its width and height in pixels and
 * its angles: 1 found, 0 not (the corners then untouched, the other
 * outputs 0). */
QXAPI INT RTGetCornersEx(const BYTE *source, INT width, INT height, INT type, RTParams *params, POINT *p1,
                         POINT *p2, POINT *p3, POINT *p4, INT *widthOut, INT *heightOut, FLOAT *baseAngle,
                         FLOAT *heightAngle, FLOAT *error);
/** Pixels per metre of a resolution code (7874 for an unknown code). */
QXAPI INT RTGetPelsPerMeterResolution(INT code);
/** The resolution code of a pixels-per-metre value (1 for any other). */
QXAPI INT RTGetResolution(INT pelsPerMeter);
/** type 0 top-bottom, 1 left-right, 2 both, other: copy.  NULL when the
 * first column or row lies outside the image. */
QXAPI BYTE *RTMirrorImage(const BYTE *source, INT firstColumn, INT firstRow, INT width, INT rows, INT type);
/** 4-bit buffer to an 8-bit buffer of the levels 0..15. */
QXAPI BYTE *RTReverseTo16Gray(const BYTE *source, INT width, INT rows);

#ifdef __cplusplus
}
#endif

#endif
