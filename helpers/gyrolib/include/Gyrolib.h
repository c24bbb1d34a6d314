/* libGyrolib.so: the deskew library that libQxApi.so and DvkMicroHole load
 * by name ("Gyrolib.dll").  It finds the sheet's edges against the dark
 * scanner track, measures the skew, turns the sheet upright with
 * interpolation and cuts it out.
 *
 * Memory: buffers returned by RTAdjustImageEx are freed with RTFreeBuffer;
 * blocks that RTAdjustBitmap puts in place of the caller's are GlobalAlloc
 * blocks the caller frees with GlobalFree.  No call keeps state between
 * calls, so calls may run on several threads at once.
 *
 * The entries DvkMicroHole imports by number are RTAdjustImageEx (2) and
 * RTFreeBuffer (10). */
#ifndef GYROLIB_H
#define GYROLIB_H

#include "QxWinTypes.h"

#if defined(GYROLIB_BUILD)
#define GYROLIB_API __attribute__((visibility("default")))
#else
#define GYROLIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* RTAdjustBitmap answers this when the image is of a depth it leaves to
 * the caller's own deskew (1 and 4 bits). */
#define GYRO_USE_CALLER_DESKEW (-23)

/* The parameter record: 108 bytes in the 32-bit layout; the work-area
 * address at offset 8 is a 64-bit pointer here, so the fields behind it
 * sit 4 bytes further and the record is 112 bytes.  Callers zero it. */
typedef struct tagGyroParams {
    WORD convert16;       /* not used */
    WORD reserved0;
    BYTE greyThreshold;   /* not used: the levels are measured */
    BYTE convThreshold;   /* not used */
    WORD reserved1;
    WORD *workArea;       /* 256 counters: histogram of the result, or NULL */
    INT marginLeft;       /* not used */
    INT marginRight;
    INT marginTop;
    INT marginBottom;
    INT xResolution;      /* resolution code: 1 200 dpi, 2 100 dpi, 11 300 dpi */
    INT yResolution;
    INT usePreset;        /* 0 find the transform, 1 apply the one held below */
    INT originX;          /* out: corner where the cut starts (pixels, y up) */
    INT originY;
    INT rotation;         /* out: 0 (the cut starts at corner1) */
    FLOAT baseAngle;      /* out: direction of the result rows (radians) */
    FLOAT heightAngle;    /* out: direction of the result columns */
    INT width;            /* out: result width */
    INT height;           /* out: result height */
    INT pairFlag;         /* 0 */
    INT corner1[2];       /* out: first corner (bottom-left) */
    INT corner2[2];       /* out: second corner (bottom-right) */
    FLOAT transform[3];   /* out: exact origin x, y and angle */
    INT transformKind;    /* out: 1 when transform[] holds the above */
    INT bitCount;         /* in: 8 (0 is taken as 8) */
} GyroParams;

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(GyroParams) == 112, "GyroParams: 108 bytes plus the wider work-area pointer");
#endif

/* Deskews and crops the front and (when *rear is not NULL) the rear DIB.
 * minWidthMm and minHeightMm (0: 20 and 10) set the smallest sheet taken
 * for a document.  A deskewed image replaces the block, and the old block
 * is freed.  1 done; 0 no sheet found on the front (blocks unchanged);
 * GYRO_USE_CALLER_DESKEW for 1 and 4-bit images; -1 bad arguments or out
 * of memory. */
GYROLIB_API int RTAdjustBitmap(HGLOBAL *front, HGLOBAL *rear, int threshold1, int threshold2, int minWidthMm,
                               int minHeightMm);

/* Deskews 8-bit rows (stride: width rounded up to 4).  A new buffer of the
 * result's rows at the 4-byte stride of its width, the width and height in
 * the record; NULL when no sheet is found or on bad arguments. */
GYROLIB_API BYTE *RTAdjustImageEx(const BYTE *source, INT width, INT height, INT type, GyroParams *params);

/* Releases a buffer of RTAdjustImageEx; NULL is ignored. */
GYROLIB_API void RTFreeBuffer(void *buffer);

#ifdef __cplusplus
}
#endif

#endif
