// The older exports of the QX6xx runs (QX600_Wait, QX6xx_AutoDocHandle,
// QX6xx_AutoDocHandleEx, QX6xx_GetDocData, QX6xx_StopAutoDocHandle): they
// drive the driver without a connection handle.
#ifndef QX6XX_RUN_EXPORTS_H
#define QX6XX_RUN_EXPORTS_H

#include "Qx6xxRun.h"

// Pairs with extern "C" below: the symbols stay visible even in a build that hides them by
// default, and keep plain names a host can look up. Such names carry no parameter types, so a
// changed signature still links with old callers.
#define QX6XX_EXPORT __attribute__((visibility("default")))

extern "C" {
QX6XX_EXPORT int32_t QX600_Wait(HWND hWnd, int32_t *Reply);
// In the QX640 loop NumDocument 0 feeds until the feeder is empty or something stops the run; with
// 3, up to three feeds go out at the start and none follow. Sorter 4 fills pocket 1, then moves to
// pocket 2; Sorter 3 ends the run with 5 or 6 once a pocket is full.
QX6XX_EXPORT int32_t QX6xx_AutoDocHandleEx(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp,
                                           int16_t Validate, int16_t CodeLine, int16_t ScanMode, int16_t Sorter,
                                           int16_t NumDocument, int16_t ClearBlack, char Side, int16_t Beep,
                                           int16_t ReadMode, int16_t SaveImage, const char *DirectoryFile,
                                           const char *BaseFilename, float pos_x, float pos_y, float sizeW,
                                           float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                                           int16_t FileFormat, int16_t WaitTimeout, int32_t Reserved,
                                           int32_t SaveMode, int32_t PageNumber, Qx6xxRunCallback Callback1,
                                           Qx6xxRunCallback Callback2, Qx6xxRunCallback Callback3);
// Positions and width are whole numbers here, floats in the Ex form, which also takes a height, a
// measuring origin and two more callbacks.
QX6XX_EXPORT int32_t QX6xx_AutoDocHandle(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp,
                                         int16_t Validate, int16_t CodeLine, int16_t ScanMode, int16_t Sorter,
                                         int16_t NumDocument, int16_t ClearBlack, char Side, int16_t Beep,
                                         int16_t ReadMode, int16_t SaveImage, const char *DirectoryFile,
                                         const char *BaseFilename, int16_t pos_x, int16_t pos_y, int16_t sizeW,
                                         int32_t Quality, int16_t FileFormat, int16_t WaitTimeout, int32_t Reserved,
                                         int32_t SaveMode, int32_t PageNumber, Qx6xxRunCallback Callback1);
// Documents have to be collected while the run goes on: with the ring full the loop stops feeding,
// and after kRunRingFullLimitMs it ends with kRunRingFull. The text buffers come without lengths,
// so the caller must size them for the run's fields.
QX6XX_EXPORT int32_t QX6xx_GetDocData(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack,
                                      char *FilenameFront2, char *FilenameBack2, HANDLE *FrontImage,
                                      HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2, char *CodelineSW,
                                      char *CodelineHW, char *BarCode, char *CodelinesOptical, int16_t *Remaining,
                                      int32_t *NrPrinted, int32_t *NrDoc, void *unused1, int32_t unused2);
// The automatic loop looks for a stop request only after reading a document. Those already under
// way are still read, and kQx6xxStopped then normally gets a record of its own behind them.
QX6XX_EXPORT int32_t QX6xx_StopAutoDocHandle(HWND hWnd, int32_t unused);
}

#endif // QX6XX_RUN_EXPORTS_H
