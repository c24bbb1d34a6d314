// QX31 service, sensor and settings operations: one short exchange each in
// the front end's frame.  The API's settings, printing, diagnostics and
// service exports call them.
#ifndef QX31_SERVICE_H
#define QX31_SERVICE_H

#include <cstdint>

#include "Qx31Front.h"
#include "QxWinTypes.h"

// Progress of a firmware download: called with each record sent.
using Qx31DownloadProgress = void (*)(const char *record);

// Default of the [QX31] SerialNumberAccessCode setting.
inline constexpr int32_t kQx31SerialAccessCodeDefault = 8427;
inline constexpr uint32_t kQx31ScannerTableBytes = 2592;
inline constexpr uint32_t kQx31SensorCommandMax = 256;
inline constexpr size_t kQx31CommandLineMax = 2048;

extern "C" {
// Exported under its own name.
__attribute__((visibility("default"))) int32_t MIDEL_QX31_ALT_F12(void);
}

int32_t QX31_Beep(HWND hWnd, int16_t count, int16_t onTime, int16_t offTime);
int32_t QX31_LED(HWND hWnd, int16_t mode, int16_t first, int16_t second);
int32_t QX31usbSetLightIntensity(int16_t intensity, int16_t minimum, int16_t maximum);
int32_t QX31usbConfigDoubleLeafingAndDocLength(HWND hWnd, int32_t type, int32_t value, int32_t docMin,
                                               int32_t docMax);
int32_t QX31_SetTimeSampleMICR(HWND hWnd, int16_t value, int16_t second);
int32_t QX31_SetTrimmerMICR(HWND hWnd, int16_t value, int16_t second);
int32_t QX31_ReadTimeSampleMICR(HWND hWnd, int16_t parameter, uint8_t *buffer, int32_t length);
int32_t QX31_ReadTrimmerMICR(HWND hWnd, int16_t parameter, uint8_t *buffer, int32_t length);
int32_t QX31_ImageCalibration(HWND hWnd, int16_t write, int16_t *value);
int32_t QX31usbPhotosCalibration(HWND hWnd, int16_t type);
int32_t QX31usbReadPhotosValue(HWND hWnd, uint8_t *first4, uint8_t *second4);
int32_t QX31usbGetPWMValues(int16_t selector, int32_t parameter, int32_t length, uint8_t *buffer);
int32_t QX31usbReadAD(uint8_t *record60);
int32_t QX31usbWriteAD(int16_t value, const uint8_t *record);
int32_t QX31_ReadE13BSignal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX31usbReadCMC7Signal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX31usbReadScannerData(char side, int16_t table, int16_t copy, int32_t size, void *output);
int32_t QX31_ScannerCalibration(int32_t first, int32_t second);
int32_t QX31_HistoryCommand(HWND hWnd, int16_t type, uint8_t *record40);
int32_t QX31_SetSerialNumber(HWND hWnd, const char *serial, int16_t accessCode);
// *size: in, the buffer's size in bytes; out, the certificate's size.
int32_t QX31usbReadCertificate(uint8_t *buffer, int16_t *size);
int32_t QX31usbWriteCertificate(const uint8_t *bytes, int32_t count);
int32_t QX31_TestCinghia(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX31_TestCinghiaEx(Qx31BeltResult *record, uint8_t *buffer, int32_t *length);
int32_t QX31_DownloadFirmware(HWND hWnd, const char *path, Qx31DownloadProgress progress);
int32_t QX31usbPinchRoller(int16_t action, int32_t internal);
int32_t QX31usbMoveMotor(int16_t direction, int16_t steps, int16_t wait, int32_t internal);
int32_t QX31usbGhostReactorSendCmd(const uint8_t *bytes, int32_t count, int32_t internal);
int32_t QX31usbGhostReactorReadValue(uint8_t *buffer, int16_t count, int32_t timeoutMs);
int32_t QX31usbUltrasonicSendBytes(const uint8_t *bytes, int32_t count, int32_t internal);
int32_t QX31usbUltrasonicReceiveBytes(uint8_t *buffer, int16_t count, int32_t timeoutMs, int32_t internal);
int32_t QX31usbInkDetectorStatus(uint8_t *status, char *name20);
int32_t QX31usbUltrasonicDLStatus(uint8_t *status, char *name20);
int32_t QX31usbInkDetectorVersion(char *name8, char *v3a, char *v3b, char *date8, char *serial8);
int32_t QX31usbUltrasonicVersion(char *name8, char *v3a, char *v3b, char *date8, char *serial8);
int32_t QX31usbInkDetectorLoadCmds(const char *fileName);
int32_t QX31usbUltrasonicLoadCmds(const char *fileName);

// Names of the sensors' status codes.
const char *Qx31InkDetectorStatusName(uint8_t code);
const char *Qx31UltrasonicStatusName(uint8_t code);

// The command bytes of one command-file line (bounded to the line): 0, or
// -9 for more than kQx31SensorCommandMax bytes.  count 0 for comments.
int32_t Qx31ParseCommandLine(const char *line, size_t length, uint8_t *bytes, uint32_t *count);

// X of the double-feed payload from the document length range.
int16_t Qx31DoubleLeafingX(int32_t docMin, int32_t docMax);

#endif // QX31_SERVICE_H
