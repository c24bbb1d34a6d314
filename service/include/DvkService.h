/* DvkService: calibration and service calls of the QX31 and QX170.
 *
 * QxApi loads this library by name and binds the eight service calls; the
 * library opens the unit itself with its own copy of the model drivers,
 * runs one routine and closes the unit again, so the caller must have
 * released its own connection to the unit first.
 *
 * Memory: every buffer and image belongs to the caller; the library never
 * keeps or frees one.  Images are packed DIBs (HANDLE from GlobalAlloc).
 *
 * The first argument of each call is the model code (31 QX31, 170 QX170;
 * only its low 16 bits are looked at).  Replies: 0 success, others as the
 * model's driver answers them.
 *
 * The library also exports the 17 deskew calls (RTAdjustImage and the
 * others) with the arguments and results of QxApiImaging.h.
 */
#ifndef DVK_SERVICE_H
#define DVK_SERVICE_H

#include <stdint.h>

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKSERVICE_BUILD)
#define DVKSERVICE_API __attribute__((visibility("default")))
#else
#define DVKSERVICE_API
#endif

/* extra -1: no extra value. */
DVKSERVICE_API int32_t DvkScannerCalibration(int32_t model, HWND hWnd, int32_t parameter);
DVKSERVICE_API int32_t DvkScannerCalibration2(int32_t model, HWND hWnd, int16_t parameter, int16_t extra);

/* QX31: selector traced only, the first image the ultraviolet SAMPLDOC 069
 * scan.  QX170: selector 11 ultraviolet, 'F' or 'B' grey/colour of that
 * side from a SAMPLDOC 309 scan; lot -1 asks the operator for the lot;
 * four levels all non-zero are used as they stand. */
DVKSERVICE_API int32_t QxCISCompensation(int32_t model, HWND hWnd, int16_t selector, HANDLE firstImage,
                                         HANDLE secondImage, int32_t lot);
DVKSERVICE_API int32_t QxCISCompensationEx(int32_t model, HWND hWnd, int16_t selector, HANDLE firstImage,
                                           HANDLE secondImage, int32_t lot, int16_t grey, int16_t red,
                                           int16_t green, int16_t blue);

/* QX170 flash tables: side 'F' or 'B', table 0..9 or 64 (all tables of the
 * side: 12960 values front, 5184 rear); 1296 values per table in each array.
 * The last argument of the write is the table file used for table 64. */
DVKSERVICE_API int32_t QXReadFlashScannerData(int32_t model, char side, int16_t table, uint16_t *subtractors,
                                              uint16_t *multipliers);
DVKSERVICE_API int32_t QXWriteFlashScannerData(int32_t model, char side, int16_t table, uint16_t *subtractors,
                                               uint16_t *multipliers, const char *tableFile);

/* QX170 test commands: count 16-bit words after the command byte; the
 * read fills at most *size bytes and sets *size to the count read.  Both
 * answer unmapped. */
DVKSERVICE_API int32_t QXSendTestCommand(int32_t model, uint8_t command, const uint16_t *words, int16_t count);
DVKSERVICE_API int32_t QXReadDataTestCommand(int32_t model, uint8_t tag, uint8_t *buffer, uint16_t *size);

#ifdef __cplusplus
}
#endif

#endif /* DVK_SERVICE_H */
