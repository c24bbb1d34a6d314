// The QX120's reset, reservation, status, stored settings, calibration,
// MICR, history and memory operations.
#ifndef QX120_SERVICE_H
#define QX120_SERVICE_H

#include <cstdint>
#include <vector>

#include "QxWinTypes.h"

inline constexpr uint32_t kQx120HistoryBytes = 48;

// What the host stores for the document runs and the unit commands.
struct Qx120Settings {
    int16_t bitonalMethod = 4;
    int16_t bitonalThreshold = 450;
    float bitonalThird = 0.0f;
    uint8_t builder[288] = {};
    bool waitDocumentOff = false;
    bool diagnosticMode = false;
};
Qx120Settings &Qx120StoredSettings();

int32_t QX120_ResetEx(HWND hWnd, char mode, char type);
int32_t Qx120usbReserved(HWND hWnd, int32_t timeout);
int32_t Qx120usbRelease(HWND hWnd);
int32_t QX120_PeripheralStatus(HWND hWnd, BYTE *senseKey, BYTE *status);
int32_t QX120usbSetBinarizationParameters(HWND hWnd, int16_t method, int16_t threshold, float third);
int32_t BuilderSetting_Qx120(HWND hWnd, const void *record);
int32_t QX120_DisableWaitDocument(HWND hWnd, char mode, int16_t disable);
int32_t QX120_DoubleLeafingSensibility(HWND hWnd, uint8_t level);
int32_t QX120_ScannerCalibration(HWND hWnd, uint8_t value);
int32_t QX120_SetTrimmerMICR(HWND hWnd, uint8_t value);
int32_t QX120_SetTimeSampleMICR(HWND hWnd, uint8_t value, uint8_t value2);
int32_t QX120_SetScannerLight(HWND hWnd, uint8_t level);
int32_t QX120_SetInImageCalibration(HWND hWnd);
int32_t QX120_SetDiagnosticMode(HWND hWnd, int16_t value);
int32_t QX120_PhotosCalibration(HWND hWnd, int16_t type, uint8_t value, int32_t bypass);
int32_t QX120_ImageCalibration(HWND hWnd, int16_t write, uint16_t *value);
int32_t QX120_HistoryCommand(HWND hWnd, int16_t type, uint8_t *record);
int32_t QX120_DumpPeripheralMemory(HWND hWnd, uint8_t *buffer, int32_t address, int32_t length);
int32_t QX120_CalibrationMICR(HWND hWnd, uint8_t *buffer, int32_t length);
int32_t QX120_ReadTimeSampleMICR(HWND hWnd, int16_t selector, uint8_t *buffer, int32_t length);
int32_t QX120_ReadTrimmerMICR(HWND hWnd, uint8_t *buffer, int32_t length);

// The double-feed command with a document length (when the unit checks
// lengths) or the level code of the plain double-feed command.
std::vector<uint8_t> Qx120DocLengthPayload(int variant, bool docLengthCheck, int16_t type, uint16_t level,
                                           int32_t docMin, int32_t docMax);
int32_t QX120_ConfigDoubleLeafing(HWND hWnd, int16_t flag, int16_t type, int16_t value);
int32_t QX120_ConfigDoubleLeafingAndDocLength(HWND hWnd, int16_t type, int16_t level, int32_t docMin,
                                              int32_t docMax);

#endif // QX120_SERVICE_H
