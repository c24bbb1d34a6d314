// The QX900's calibration, signal, history, memory, serial-number,
// diagnostic and firmware operations.
#ifndef QX900_SERVICE_H
#define QX900_SERVICE_H

#include <cstdint>

#include "QxApiQx900.h"
#include "QxWinTypes.h"

// The history record: a cleared word, then thirteen counters.
inline constexpr uint32_t kQx900HistoryBytes = 56;

int32_t QX900_CalibrationMICR(HWND hWnd, uint8_t *buffer, int16_t length);
int32_t QX900_DiagnosticCommand(HWND hWnd, uint8_t value);
int32_t QX900_DoubleLeafingSensibility(HWND hWnd, uint8_t level);
int32_t QX900_DumpPeripheralMemory(HWND hWnd, uint8_t *buffer, int32_t length, int32_t address);
int32_t QX900_HistoryCommand(HWND hWnd, int16_t type, uint8_t *record);
int32_t QX900_ImageCalibration(HWND hWnd, uint16_t value);
int32_t QX900_ReadCMC7Signal(HWND hWnd, uint8_t *buffer, int32_t length);
// The buffer holds the first 512-byte block and the rest raised to a
// multiple of 512; *total gets the signal's length.
int32_t QX900_ReadE13BSignal(HWND hWnd, uint8_t *buffer, int32_t capacity, int32_t *total);
int32_t QX900_ScannerCalibration(HWND hWnd, int16_t type);
int32_t QX900_SetSerialNumber(HWND hWnd, const char *serial, int16_t code);
int32_t QX900_SetTrimmerMICR(HWND hWnd, uint8_t value, int16_t flag);
int32_t QX900_DownloadFirmware(HWND hWnd, const char *path, void (*progress)(const char *item));

#endif // QX900_SERVICE_H
