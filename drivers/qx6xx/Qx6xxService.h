// QX640 / QX650 unit settings: double-feed detection and the bitonal
// parameters of the runs.
#ifndef QX6XX_SERVICE_H
#define QX6XX_SERVICE_H

#include <cstdint>

#include "QxWinTypes.h"

// The 8-byte sensor setting of new units: 10 0B, sensitivity, longest and
// shortest length (16 bits each, low byte first).
void Qx6xxDoubleFeedPayload(uint8_t payload[8], int16_t type, uint16_t value, int32_t docMin, int32_t docMax);
int32_t QX6xx_ConfigDoubleLeafingAndDocLength(HWND hWnd, int32_t type, int32_t value, int32_t docMin, int32_t docMax);
int32_t QX6xx_ConfigDoubleLeafing(HWND hWnd, int16_t mode);
int32_t QX6xx_DoubleLeafingSensibility(HWND hWnd, int16_t kind, int16_t level);
int32_t QX640usbSetBinarizationParameters(HWND hWnd, int16_t method, int16_t threshold, float margin);

// The belt's E13B signal without a document: 0 or the mapped reply; the
// length in is the buffer's size, out the bytes read.
int32_t WmTestCinghia_Qx6xx(uint8_t *buffer, uint32_t *length);
int32_t QX640usbTestCinghia(HWND hWnd, uint8_t *buffer, uint32_t *length);

// Thin settings operations, one unit command each.
int32_t QX640usbBeep(HWND hWnd, int16_t count, int16_t on, int16_t off);
int32_t QX640usbLED(HWND hWnd, int16_t led, int16_t first, int16_t second);
int32_t QX6xx_ChangeStampPosition(HWND hWnd, char typeCom, int16_t position, char extra);
int32_t QX6xx_DisableWaitDocument(HWND hWnd, char typeCom, int16_t disable);
int32_t QX6xx_PhotoCalibration(HWND hWnd, int16_t mode);
int32_t QX6xx_ScannerCalibration(int16_t type);
int32_t QX6xx_SetTimeSampleMICR(HWND hWnd, int16_t value, int32_t time);
int32_t QX6xx_SetTrimmerMICR(HWND hWnd, int32_t trimmer, int16_t selector);

#endif // QX6XX_SERVICE_H
