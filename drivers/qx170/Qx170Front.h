// QX170 front end: the driver's module state, the operation frame and the
// operations the export layer reaches through the QX170 operation table.
#ifndef QX170_FRONT_H
#define QX170_FRONT_H

#include <atomic>
#include <cstdint>

#include "QxWin.h"

// Size of each raw side buffer, and so the longest plane a unit may report.
inline constexpr uint32_t kQx170RawBuffer = 32u << 20;

// One record holds the driver's working state, and Qx170() hands it out by reference. The atomic
// members can be tested and changed from several threads without a lock. The plain members have no
// such protection of their own, so a thread that changes one needs some other agreement with its
// readers.
struct Qx170State {
    std::atomic<int32_t> fBusy{0};
    std::atomic<int32_t> OpenCount{0};
    // A slot index into the device table of the link layer. 0xFFFF lies outside that table, so
    // UsbDeviceFromHandle_Qx170 answers nullptr for it and the wrappers reply kQx170ReplyNoDevice
    // until a real slot is stored.
    uint16_t QXHandle = 0xFFFF;
    int32_t LastReply = 0;
    std::atomic<int32_t> fUnitReserved{0};
    int32_t ReservationOwner = 0;
    HANDLE hReservationEvent = nullptr;
    uint8_t ByteCfg[4] = {};
    // An inquiry yields at most 8 characters for the product id and the version, 10 for the date
    // and 12 for the serial number. With the closing NUL that is 9, 9, 11 and 13 bytes, so these
    // four arrays are large enough. Keep that margin if one is resized, because the link copies
    // out with strcpy and checks no size.
    char ProductID[12] = {};
    char FwVersion[12] = {};
    char FwDate[12] = {};
    char SerialNumber[16] = {};
    uint16_t UnitModel = 0;
    int32_t fA4 = 0;
    int32_t fProductOL = 0;
    int32_t fOL = 0;
    int32_t UVFirmware = 0;
    int32_t fSoftShading = 0;
    uint8_t UVADValue = 0;
    int32_t fIdCardColour = 0;
    int32_t fCodelineHwOnly = 0;
    int32_t fDoubleLeafingOld = 0;
    int32_t fDiagnosticByCfg = 0;
    int32_t fPrinterHD = 0;
    // Plain pointers, null at the start: destroying the state frees nothing, so whoever allocates
    // the two buffers must also free them. Each is meant to hold kQx170RawBuffer bytes, that is
    // 33554432.
    uint8_t *RawFront = nullptr;
    uint8_t *RawRear = nullptr;
    std::atomic<int32_t> fBadgeInProgress{0};
    // The 288-byte builder-setting record of the host.
    uint8_t BuilderSetting[288] = {};
};
// The answer is a reference, so a change made through it is seen by the other users. Keep the
// reference rather than a copy; the atomic members rule out copying the struct anyway.
Qx170State &Qx170();

// The reply table of the unit's reply bytes; 1 when the code is an error.
int HandCsuApiErr_Qx170(int32_t code, int32_t flags, int32_t *reply);

// ---- front-end operations ---------------------------------------------------
int32_t DllMain_Qx170(int32_t reason);
int32_t QX170_Open(HWND hWnd, HINSTANCE hInst);
int32_t QX170_OpenDiagnostica(HWND hWnd, HINSTANCE hInst);
int32_t QX170usbOpenDownload(HWND hWnd, HINSTANCE hInst);
int32_t QX170_Close(HWND hWnd);
// No sizes come with the text buffers, so the caller must give room for the longest text of each
// field and its NUL.
int32_t QX170_Identify(HWND hWnd, BYTE *cfg, char *productId, char *fwVersion, char *fwDate, char *idBytes,
                       char *textA, char *textB, char *serial, char *expansion);
int32_t QX170usbReserved(HWND hWnd, int32_t timeout);
int32_t QX170usbRelease(HWND hWnd);
int32_t QX170_Reset(HWND hWnd, char type);

// A buffer and length the host gave that cannot be used: no buffer for
// bytes, or a negative length passed on as a huge one.
inline constexpr int32_t kQx170BadBuffer = -68;
// The length is tested as unsigned: a host's -1 arrives as 0xFFFFFFFF, which is above 0x7FFFFFFF,
// and is refused. A null buffer passes with length 0 and fails with length 10. The test cannot
// tell whether a non-null buffer really has that many bytes; that remains the host's duty.
inline bool HostBufferUsable(const void *buffer, uint32_t length) {
    return length <= 0x7FFFFFFFu && (buffer != nullptr || length == 0);
}
int32_t QX170_PeripheralStatus(HWND hWnd, BYTE *senseKey, BYTE *statusBytes);

// ---- workers --------------------------------------------------------------------
int32_t WmOpen_Qx170(int inquire, int reset, int third, int fourth);
int32_t WmClose_Qx170();
int32_t WmReset_Qx170(char type);
void Qx170ProcessDetach();

// ---- single documents (Qx170Doc.cpp) -------------------------------------------
int32_t QX170_DocHandle(HWND hWnd, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side,
                        int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                        int16_t ScanDocType, int32_t Reserved2);
int32_t QX170usbDocHandleAndReadImage(HWND hWnd, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side,
                                      int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout,
                                      int16_t Beep, int16_t ScanDocType, int32_t Reserved2, int16_t ClearBlack,
                                      HANDLE *front, HANDLE *rear, HANDLE *frontSecond, HANDLE *rearSecond);
int32_t QX170_ReadCodeline(HWND hWnd, char *codeline, int16_t *length);
int32_t QX170_ReadCodelineWhitOCR(HWND hWnd, char *codeline, int16_t *length, char *ocr, int16_t *ocrLength);
int32_t QX170_ReadImage(HWND hWnd, int16_t ClearBlack, char Side, HANDLE *front, HANDLE *rear, HANDLE *frontSecond,
                        HANDLE *rearSecond);
int32_t BuilderSetting_Qx170(HWND hWnd, const void *record);
int32_t QX170_ReadImageOCR(HWND hWnd, HANDLE *image);
int32_t QX170_ReloadImage(HWND hWnd, char Side, int16_t nrBank, int32_t ImageLen, HANDLE *front, HANDLE *rear,
                          HANDLE *frontSecond, HANDLE *rearSecond);

// 32-bit option word and the 12-byte payload of the document command.
uint32_t DocOptionWord_Qx170(int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                             int16_t Beep, int16_t Feeder, int16_t Sorter, int16_t ScanDocType, int32_t fOL);
// The array bound in the parameter is only a note to the reader, since C++ passes a pointer here.
// The caller has to supply 12 writable bytes. The time comes in as an argument, so one reading of
// the clock can serve the whole command.
void DocPayload_Qx170(uint8_t payload[12], uint32_t option, int16_t CodeLine, const SYSTEMTIME &now,
                      int32_t builderWord280);
uint16_t CompareCodeline_Qx170(const char *reference, const char *read);

// ---- shading tables (Qx170Shading.cpp) -----------------------------------------
struct ShadingTables_Qx170 {
    // One row of 1296 entries for each of the four kQx170Shade indices, one byte an entry, 5184
    // bytes in all.
    uint8_t offset[4][1296];
    // Same rows and columns as offset, so one pair of indices finds both values of an entry. With
    // two bytes an entry a row takes 2592 bytes and the table 10368; do not mix byte counts with
    // entry counts when filling it.
    uint16_t gain[4][1296];
};
// These are the row numbers of both shading tables, so they must stay 0 to 3 while the tables have
// four rows. The enum is unscoped and can index the arrays without a cast.
enum : int { kQx170ShadeFront = 0, kQx170ShadeRear = 1, kQx170ShadeUVL = 2, kQx170ShadeUVH = 3 };
ShadingTables_Qx170 &Qx170Shading();
void ClearShadingTables_Qx170();
int32_t ReadCompensationTables_Qx170(uint16_t handle);

// ---- settings, sensor and diagnostic operations (Qx170Settings.cpp) -------------
int32_t QX170usbSetLightIntensity(int16_t intensity);
int32_t QX170usbBeep(HWND hWnd, int32_t count, int32_t onTime, int32_t offTime);
int32_t QX170usbLED(HWND hWnd, int32_t mode, int32_t value1, int32_t value2);
int32_t QX170_ConfigDoubleLeafing(HWND hWnd, int32_t type, int32_t level, int32_t ignored);
int32_t QX170_ConfigDoubleLeafingAndDocLength(HWND hWnd, int32_t type, int32_t value, int32_t docMin, int32_t docMax,
                                              int32_t minAccepted);
// The 14-byte double-feed and length command; answers the overlap M.
int32_t Qx170DocLengthCommand(int32_t type, uint16_t value, int32_t docMin, int32_t docMax, int32_t minAccepted,
                              uint8_t out[14]);
int32_t QX170_DisableWaitDocument(HWND hWnd, int32_t flag);
int32_t QX170_DoubleLeafingSensibility(HWND hWnd, int16_t level);
int32_t QX170usbSetLeaferDeltaThrust(int16_t delta);
int32_t QX170_SetScannerLight(HWND hWnd, int16_t light);
int32_t QX170_SetUnitSpeed(HWND hWnd, int16_t speed);
int32_t QX170usbTestElectromagnet(int16_t value);
int32_t QX170_TestMotors(int16_t first, int16_t second, int16_t third);
int32_t QX170_PhotosCalibration(HWND hWnd, int16_t type, int16_t value);
int32_t QX170_ScannerCalibration(HWND hWnd, int16_t value);
int32_t QX170_ImageCalibration(HWND hWnd, int32_t write, uint16_t *value);
int32_t QX170_SetTimeSampleMICR(HWND hWnd, int16_t value, int16_t sample);
int32_t QX170_SetTrimmerMICR(HWND hWnd, int16_t value, int16_t trimmer);
int32_t QX170_ReadTimeSampleMICR(HWND hWnd, int16_t selector, uint8_t *buffer, int32_t length);
int32_t QX170_ReadTrimmerMICR(HWND hWnd, int16_t selector, uint8_t *buffer, int32_t length);
int32_t QX170_DumpPeripheralMemory(HWND hWnd, uint8_t *buffer, int32_t length, int32_t address, int32_t selector);
int32_t QX170usbGetPWMValues(int16_t selector, int32_t value, int32_t length, uint8_t *buffer);
// The length is 16 bits wide. A larger count is cut on the way in, so 65537 arrives as 1; a caller
// with a wider length must check it before the call.
int32_t QX170usbReadBytesDoubleLeafing(HWND hWnd, int16_t selector, uint16_t length, uint8_t *buffer);
int32_t QX170_ReadFeederMotorAD(HWND hWnd, uint8_t *buffer);
int32_t QX170_ReadPhotosValue(HWND hWnd, uint8_t *first, uint8_t *second);
int32_t QX170usbGetPresenceInkCartridge(int32_t *presence);
// Exported under its own name for hosts that call it directly; the length
// is cut to 16 bits.
extern "C" __attribute__((visibility("default"))) int32_t QX170usbSetPWMDoubleLeafing(const uint8_t *data,
                                                                                      int32_t length);
// As with the other 16-bit lengths, a count of 65536 would arrive here as 0, so the range has to
// be checked while the value is still wide.
int32_t QX170usbSetPWMValues(int16_t selector, const uint8_t *data, uint16_t length);
// The length is signed. A value of -1 widened to the unsigned parameter of HostBufferUsable
// becomes 0xFFFFFFFF and is refused there.
int32_t QX170usbSetPassword(HWND hWnd, int16_t type, int16_t subCode, const char *text, int16_t length);
int32_t QX170_SetDiagnosticMode(HWND hWnd, int16_t mode);
int32_t QX170_HistoryCommand(HWND hWnd, int16_t type, uint8_t *record);
int32_t QX170_ModifyPWMUltraViolet(HWND hWnd, int16_t pwm, int32_t contrast, int32_t fourth);
int32_t QX170usbSetBinarizationParameters(HWND hWnd, int16_t method, int16_t threshold, float margin);

#endif // QX170_FRONT_H
