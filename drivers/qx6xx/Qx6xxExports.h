// The older QX600_ and QX6xx_ exports of the single document and of
// images: they drive the QX6xx driver without a connection handle.
#ifndef QX6XX_EXPORTS_H
#define QX6XX_EXPORTS_H

#include <cstdint>

#include "QxWinTypes.h"

#define QX6XX_EXPORT __attribute__((visibility("default")))

// Older argument values: scan modes 0, 1, 6, 7 are 3, 2, 4, 5; clear-black
// 10 and 12 are 0 and 1.
int16_t Qx6xxOldScanMode(int16_t scanMode);
int16_t Qx6xxOldClearBlack(int16_t clearBlack);

extern "C" {
QX6XX_EXPORT int32_t QX600_Open(HWND hWnd, HINSTANCE hInst, char typeCom);
QX6XX_EXPORT int32_t QX600_Close(HWND hWnd, char typeCom);
QX6XX_EXPORT int32_t QX600_Reset(HWND hWnd, char typeCom);
QX6XX_EXPORT int32_t QX600_DocHandle(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp,
                                     int16_t Validate, int16_t Feeder, int16_t Codeline, int16_t Sorter,
                                     int16_t Images, int16_t ScanMode);
QX6XX_EXPORT int32_t QX600_ReadCodeline(HWND hWnd, char typeCom, int16_t Length, char *Codeline,
                                        int16_t *LenCodeline);
QX6XX_EXPORT int32_t QX600_ReadImage(HWND hWnd, char typeCom, int16_t ClearBlack, char Side, int32_t ReadMode,
                                     HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2);
QX6XX_EXPORT int32_t QX600_FreeImage(HWND hWnd, HANDLE *Image);
QX6XX_EXPORT int32_t QX600_SaveJPEG(HWND hWnd, char typeCom, HANDLE Image, int32_t Quality, const char *FileName);
QX6XX_EXPORT int32_t QX6xx_Identify(HWND hWnd, char typeCom, BYTE *Config, char *Model, char *FwVersion,
                                    char *KestroID, char *InkJetID);
QX6XX_EXPORT int32_t QX6xx_DocHandle(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp,
                                     int16_t Validate, int16_t Feeder, int16_t Codeline, char Side, int16_t ScanMode,
                                     int16_t Sorter, int16_t WaitTimeout, int16_t Beep, void *Reserved1,
                                     void *Reserved2);
QX6XX_EXPORT int32_t QX6xx_ReadCodeline(HWND hWnd, char typeCom, char *Codeline, int16_t *LenCodeline,
                                        char *BarCode, int16_t *LenBarCode, char *Optical, int16_t *LenOptical);
QX6XX_EXPORT int32_t QX6xx_ReadImage(HWND hWnd, char typeCom, int16_t ClearBlack, char Side, int32_t ReadMode,
                                     HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                                     HANDLE *BackImage2);
// A codeline read from an image: the window in millimetres (-1 a default),
// Options the space mode and the read type (may be NULL), Length in the
// size of Codeline, out the characters read.
QX6XX_EXPORT int32_t QX600_ReadCodelineFromBitmapEx(HWND hWnd, char typeCom, HANDLE Image, const char *CodelineType,
                                                    int32_t PosX, int32_t PosY, int32_t SizeW, int32_t SizeH,
                                                    const int32_t *Options, char *Codeline, int16_t *Length);
QX6XX_EXPORT int32_t QX6xx_ImageBrightness(HWND hWnd, char typeCom, HANDLE Image, int32_t Level, HANDLE *NewImage);
QX6XX_EXPORT int32_t QX6xx_ImageContrast(HWND hWnd, char typeCom, HANDLE Image, int32_t Level, HANDLE *NewImage);
}

#endif // QX6XX_EXPORTS_H
