// QX640 / QX650 unit settings: double-feed detection and the bitonal
// parameters of the runs.
#ifndef QX6XX_SERVICE_H
#define QX6XX_SERVICE_H

#include <cstddef>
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


// ---- service and diagnostic reads ------------------------------------------------------------
inline constexpr size_t kQx6xxBuilderBytes = 288;
inline constexpr uint32_t kQx6xxPhotoBytes = 14;
inline constexpr size_t kQx6xxHistoryBytes = 60;
inline constexpr uint32_t kQx6xxDumpBytes = 65536;
inline constexpr size_t kQx6xxHistoryReadBytes = 64;

int32_t QX640usbGetPWMValues(int16_t selector, int32_t p2, int32_t p3, uint8_t *buffer);
int32_t QX640_ModifyPWMUltraViolet(HWND hWnd, int32_t pwm, int32_t value, int32_t extra);
int32_t QX640usbSetUnitSpeed(HWND hWnd, int16_t speed);
extern "C" __attribute__((visibility("default"))) int32_t QX640usbSetdefaulADvalue(int16_t value);
int32_t QX640usbTestElectromagnet(int32_t code, int32_t level);
int32_t QX640usbReadScannerData(char side, int16_t type, int32_t p3, int32_t p4, void *buffer);
int32_t QX640usbReadTrimmerMICR(HWND hWnd, int16_t selector, uint8_t *buffer, int32_t length);
int32_t QX6xx_Calibration_MICR(HWND hWnd, uint8_t *buffer, int32_t length);
int32_t QX6xx_ReadTimeSampleMICR(HWND hWnd, int16_t selector, uint8_t *buffer, int32_t length);
// The E13B signal in two reads: room is the buffer's size (512 at least);
// *total the bytes it then holds.
// *dataAt (may be null): where the samples start, behind the count.
int32_t LoadE13Bsignal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t room, uint32_t *total,
                             uint32_t *dataAt = nullptr);
// length: in, the buffer's size; out, the bytes read.
int32_t QX600_ReadE13BSignal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX6xx_ReadCMC7Signal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX6xx_ReadPhotosValue(HWND hWnd, uint8_t *values, uint8_t *values2);
int32_t QX6xx_ImageCalibration(HWND hWnd, int16_t write, int16_t *value);
int32_t QX6xx_ReadWriteUnitMessage(HWND hWnd, int16_t operation, uint16_t *length, uint16_t *length2,
                                   uint8_t *message);
// The code the caller gives is compared with [QX640] SerialNumberCode.
int32_t QX6xx_SetSerialNumber(HWND hWnd, const char *serial, int16_t serviceCode);
int32_t BuilderSetting_Qx6xx(HWND hWnd, const void *block);
void Qx6xxBuilderBlock(uint8_t out[kQx6xxBuilderBytes]);
// 32-bit word n of the block.
int32_t Qx6xxBuilderWord(int n);
// Words the runs read: stop after a codeline with a rejected character
// (and let the sort call-back stop the run), and keep every document's
// E13B signal in "Dati".
inline constexpr int kQx6xxBuilderStopOnReject = 1;
inline constexpr int kQx6xxBuilderSignalDump = 2;
int32_t QX6xx_DumpPeripheralMemory(HWND hWnd, uint8_t *buffer, int32_t length, int32_t selector);
// The caller's 60-byte record from the counters read: source 'A' (48-byte
// history), 'Q' (52-byte history of a QX650), 'B' (memory dump of older units).
void Qx6xxHistoryRecord(int source, const uint8_t *read, uint16_t model, uint8_t record[kQx6xxHistoryBytes]);
int32_t QX6xx_HistoryCommand(HWND hWnd, int16_t type, uint8_t *record);

// The codeline strip: a 4-bit image turned a quarter clockwise, light on dark.
int32_t QX6xx_ReadImageOCR(HWND hWnd, HANDLE *image);
// The quarter turn clockwise of a 4-bit DIB (null when out of memory).
HANDLE Qx6xxTurnStrip(const uint8_t *dib);

#endif // QX6XX_SERVICE_H
