/** @file
 * Deskew, crop, shading and small image exports of libQxApi.so (included by
 * QxApiImaging.h).  Images are packed DIBs in GlobalAlloc blocks; an image a
 * call hands out belongs to the caller, who frees it with GlobalFree. */
#ifndef QX_API_DESKEW_H
#define QX_API_DESKEW_H

#include "QxWinTypes.h"

#include "QxApiExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Cuts the dark border of a 1, 4, 8 or 24-bit image in place; an 8-bit
 * companion of the same size (8 and 24-bit images only) loses the same rows
 * and columns.  1 when the trace dump after the cut was written, else 0. */
QXAPI int DVKClearAllBlack(HANDLE hImage, HANDLE hCompanion);

/** One colour plane (0 blue, 1 green, 2 red) of a 24-bit image as a new 8-bit
 * image.  0 (also for other depths, without an image); -1 out of memory;
 * -34 no image or no result pointer; -98 a plane other than 0, 1, 2. */
QXAPI int DVKExtractColor(HANDLE hImage, SHORT plane, HANDLE *result);

/** A mirrored copy of an 8-bit image: mode 0 left-right, 1 top-bottom.
 * 0 (also for other modes and depths, without an image); -1 out of memory;
 * -34 no image or no result pointer. */
QXAPI int DVKMirrorImage(HANDLE hImage, SHORT mode, HANDLE *result);

#ifdef __cplusplus
}
#endif

#endif
