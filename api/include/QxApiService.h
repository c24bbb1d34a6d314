/* libQxApi.so: unit settings, printing, diagnostics and service calls.
 *
 * Plain C, included by QxApi.h.  Every call takes the handle of a connected
 * unit first (unless said otherwise) and answers a QX_Reply: -1000 for a
 * handle that is not connected, 0 without doing anything for a model that
 * has no such operation.  Buffers are the caller's and are written within
 * the sizes the caller gives. */
#ifndef QX_API_SERVICE_H
#define QX_API_SERVICE_H

#include "QxWinTypes.h"
#include "QxApiExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a firmware or module download: one text per record sent. */
typedef void (*QXPROGRESSPROC)(const char *text);

/* One sorting criterion (24 bytes): codeline characters CharToStart ..
 * CharToStart + NrCharCheck - 1 compared with String1 / String2 (texts of at
 * most 10 bytes, ended by a zero byte when shorter); matches go to Bin. */
typedef struct {
    unsigned char TypeCriteria;
    unsigned char CharToStart;
    unsigned char NrCharCheck;
    char String1[10];
    char String2[10];
    unsigned char Bin;
} QX_SORTER_CRITERIA;

/* The unit's counters in one form for every model.  The caller sets size
 * (bytes of its record); fields past size are never written, fields a
 * model does not count are left as they were.  The date fields need a size
 * of at least 124. */
typedef struct {
    int32_t size;
    int32_t doc_processed;
    int32_t doc_retained;
    int32_t doc_retained_1;
    int32_t doc_retained_2;
    int32_t doc_printed;
    int32_t doc_stamped;
    int32_t jam_total;
    int32_t jam_1, jam_2, jam_3, jam_4, jam_5;
    int32_t misc_count_1;
    int32_t misc_count_2;
    int32_t micr_err;
    int32_t doc_cmc7_err;
    int32_t doc_e13b_err;
    int32_t misc_count_3, misc_count_4;
    int32_t power_on_count;
    int32_t work_time; /* QX31: units of 300 seconds */
    int32_t jam_6, jam_7, jam_8, jam_9, jam_10;
    int32_t misc_count_5;
    int32_t first_power_on_day;
    int32_t first_power_on_month;
    int32_t first_power_on_year;
} QX_UNIT_HISTORY;

/* ---- unit controls -------------------------------------------------------- */
QXAPI QX_Reply QXBeep(SHORT hConnect, HWND hWnd, SHORT NrBeep, SHORT OnTime, SHORT OffTime);
/* QX31: Type 0 lamp on with both times 444, 1 off, 2 blink, 4 third mode. */
QXAPI QX_Reply QXLED(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Time1, SHORT Time2);
QXAPI QX_Reply QXChangeStampPosition(SHORT hConnect, HWND hWnd, int32_t Position, CHAR Side);
QXAPI QX_Reply QXSetUnitSpeed(SHORT hConnect, HWND hWnd, SHORT UnitSpeed);
QXAPI QX_Reply QXDisableWaitDocument(SHORT hConnect, HWND hWnd, SHORT Disable);
/* QX31: 0 to 30 (-72 outside). */
QXAPI QX_Reply QXSetLightIntensity(SHORT hConnect, HWND hWnd, SHORT Intensity);
/* QX31 lamp test: 0 to 200. */
QXAPI QX_Reply MIDELTestPWMScanner(SHORT hConnect, HWND hWnd, SHORT Value);
QXAPI QX_Reply QXSetOpticalWindows(SHORT hConnect, HWND hWnd, void *Windows, int32_t Count);
QXAPI QX_Reply QXSetSorterCriteria(SHORT hConnect, HWND hWnd, QX_SORTER_CRITERIA *Criteria, SHORT Count);
/* Dark-border and deskew thresholds of every later document (no unit
 * exchange on the QX31, QX120, QX170 and QX6xx over USB). */
QXAPI QX_Reply QXSetThresholdClearBlack(SHORT hConnect, HWND hWnd, SHORT Threshold);
QXAPI QX_Reply QXReadWriteUnitMessage(SHORT hConnect, HWND hWnd, SHORT Mode, int32_t Param1, int32_t Param2,
                                      LPSTR Message);
/* *Length: in, the room in Certificate; out, the certificate's size. */
QXAPI QX_Reply QXReadCertificate(SHORT hConnect, HWND hWnd, BYTE *Certificate, SHORT *Length);
QXAPI QX_Reply QXWriteCertificate(SHORT hConnect, HWND hWnd, const BYTE *Certificate, int32_t Length);

/* ---- ink detector and ultrasonic double-feed sensor ------------------------ */
QXAPI QX_Reply QXInkDetectorLoadCmds(SHORT hConnect, const char *pFname);
/* StatusNames: 20 bytes. */
QXAPI QX_Reply QXInkDetectorStatus(SHORT hConnect, BYTE *Status, LPSTR StatusNames);
/* Outputs of 8, 3, 3, 8 and 8 bytes, not terminated. */
QXAPI QX_Reply QXInkDetectorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2, LPSTR Date,
                                    LPSTR Serial, void *Reserved);
QXAPI QX_Reply QXUltrasonicLoadCmds(SHORT hConnect, const char *pFname);
QXAPI QX_Reply QXUltrasonicDLStatus(SHORT hConnect, BYTE *Status, LPSTR StatusNames);
QXAPI QX_Reply QXUltrasonicSensorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2, LPSTR Date,
                                         LPSTR Serial, void *Reserved);
QXAPI QX_Reply QXGetPresenceInkCartridge(SHORT hConnect, int32_t *Presence);

/* ---- double-feed sensor ---------------------------------------------------- */
QXAPI QX_Reply QXConfigDoubleLeafing(SHORT hConnect, HWND hWnd, SHORT Value);
/* QX640/650: Type 0 with Value 7 mutes the double-feed warnings until the
 * next double-feed call. */
QXAPI QX_Reply QXConfigDoubleLeafingEx(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value, int32_t Reserved);

/* ---- print strings ---------------------------------------------------------
 * An empty String makes the next documents go through unprinted. */
QXAPI QX_Reply QXLoadString(SHORT hConnect, HWND hWnd, CHAR Format, SHORT Length, const char *String);
QXAPI QX_Reply QXLoadStringWithCounter(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                       int32_t StartNumber, SHORT Step);
QXAPI QX_Reply QXLoadStringWithCounterEx(SHORT hConnect, HWND hWnd, CHAR Format, const char *String, SHORT Length,
                                         int32_t StartNumber, SHORT Step);
QXAPI QX_Reply QXLoadStringWithCounterLimit(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                            SHORT Length, int32_t StartNumber, SHORT Step, int32_t Limit,
                                            int32_t Reserved);
QXAPI QX_Reply QXLoadDigitalStringWithCounter(SHORT hConnect, HWND hWnd, CHAR Side, const char *String,
                                              SHORT Length, int32_t StartNumber, SHORT Step, const char *font,
                                              int32_t dim, int32_t bold, int32_t italic, int32_t underline,
                                              int32_t TextColor, int32_t Unit, float pos_x, float pos_y);
QXAPI QX_Reply QXLoadMultiStrings(SHORT hConnect, HWND hWnd, CHAR Font1, const char *String1, SHORT Length1,
                                  CHAR Font2, const char *String2, SHORT Length2, CHAR Font3, const char *String3,
                                  SHORT Length3, CHAR Font4, const char *String4, SHORT Length4);
QXAPI QX_Reply QXLoadMixedString(SHORT hConnect, HWND hWnd, int32_t Reserved1, int32_t Reserved2, CHAR Font1,
                                 const char *String1, SHORT Length1, CHAR Font2, const char *String2,
                                 SHORT Length2, CHAR Font3, const char *String3, SHORT Length3, CHAR Font4,
                                 const char *String4, SHORT Length4);
/* Logo: a 1-bit DIB. */
QXAPI QX_Reply QXLoadLogoToPrint(SHORT hConnect, HWND hWnd, HANDLE Logo);
/* No handle: Mode 0 off, 1 on, 2 on with a prompt (above 2: -120);
 * Threshold 0 keeps the threshold. */
QXAPI QX_Reply DVKSetCartridgeWarning(uint32_t Mode, int32_t Threshold);

/* ---- diagnostics and calibration ------------------------------------------- */
QXAPI QX_Reply MIDELPinchRoller(SHORT hConnect, SHORT Action);
QXAPI QX_Reply DVK_F1(SHORT hConnect, int32_t Value, int32_t *Result);
/* Setting: the 288-byte builder-setting record. */
QXAPI QX_Reply QXBuilderSetting(SHORT hConnect, HWND hWnd, void *Setting);
QXAPI QX_Reply QXCalibrationMICR(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t Length);
QXAPI QX_Reply QXDumpPeripheralMemory(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t V1, int32_t V2, int32_t V3);
QXAPI QX_Reply QXGetPWMValues(SHORT hConnect, int32_t Selector, int32_t Parameter, int32_t Length, BYTE *Buffer);
QXAPI QX_Reply QXImageCalibration(SHORT hConnect, HWND hWnd, SHORT Flag, SHORT *Value);
QXAPI QX_Reply QXInkDetectionReadBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout);
QXAPI QX_Reply QXInkDetectionSendCmd(SHORT hConnect, const BYTE *Bytes, int32_t Count);
QXAPI QX_Reply QXInkDetectorCalibration(SHORT hConnect, int32_t Step, int32_t Target, LPSTR Message);
/* Contrast is kept for the ultraviolet images of every unit. */
QXAPI QX_Reply QXModifyPWMUltraViolet(SHORT hConnect, HWND hWnd, int32_t Value, int32_t Contrast, int32_t Extra);
QXAPI QX_Reply QXMoveMotor(SHORT hConnect, int32_t Direction, int32_t Steps, int32_t Wait);
QXAPI QX_Reply QXMoveMotorFeeder(SHORT hConnect, int32_t Ignored, int32_t Value);
QXAPI QX_Reply QXPhotosCalibration(SHORT hConnect, HWND hWnd, int32_t Type);
QXAPI QX_Reply QXPhotosCalibrationEx(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra);
/* Record: the unit's A/D record (60 bytes on the QX31). */
QXAPI QX_Reply QXReadAD(SHORT hConnect, BYTE *Record);
QXAPI QX_Reply QXWriteAD(SHORT hConnect, int32_t Value, const BYTE *Record);
/* The double-feed sensor's bytes of the selector into Buffer (Length
 * bytes, cut to 16 bits; QX170). */
QXAPI QX_Reply QXReadBytesDoubleleafing(SHORT hConnect, HWND hWnd, int32_t Selector, int32_t Length, BYTE *Buffer);
QXAPI QX_Reply QXReadCMC7Signal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length);
QXAPI QX_Reply QXReadE13BSignal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length);
QXAPI QX_Reply QXReadCodelineWhitOCR(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length, LPSTR CodelineOCR,
                                     SHORT *LengthOCR);
QXAPI QX_Reply QXReadFeederMotorAD(SHORT hConnect, HWND hWnd, int32_t *Value);
QXAPI QX_Reply QXReadImageOCR(SHORT hConnect, HWND hWnd, HANDLE *Image);
QXAPI QX_Reply QXReadPhotosValue(SHORT hConnect, HWND hWnd, BYTE *Values1, BYTE *Values2);
QXAPI QX_Reply QXReadScannerData(SHORT hConnect, int32_t Side, SHORT Table, SHORT Copy, int32_t Size,
                                 void *Output);
QXAPI QX_Reply QXReadTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length);
QXAPI QX_Reply QXReadTrimmerMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length);
QXAPI QX_Reply QXReceiveBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout);
QXAPI QX_Reply QXSendBytes(SHORT hConnect, const BYTE *Bytes, int32_t Count);
QXAPI QX_Reply QXReloadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, int32_t Bank, int32_t Length,
                             void *Ignored, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                             HANDLE *BackImage2);
QXAPI QX_Reply QXScannerCalibration(SHORT hConnect, HWND hWnd, int32_t Type);
QXAPI QX_Reply QXScannerCalibration2(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra);
QXAPI QX_Reply QXScannerCalibrationOld(SHORT hConnect, HWND hWnd, SHORT Type);
QXAPI QX_Reply QXSetDiagnosticMode(SHORT hConnect, SHORT Mode, int32_t Value);
QXAPI QX_Reply QXSetInImageCalibration(SHORT hConnect, int32_t Value);
/* The lamp PWM values of the selector: Length bytes of Data (cut to 16
 * bits; QX170).  The older interface named both arguments buffers: the
 * second one carries the length. */
QXAPI QX_Reply QXSetPWMValues(SHORT hConnect, BYTE Selector, const BYTE *Data, int32_t Length);
/* The double-feed sensor's PWM values: Length bytes of Data (cut to 16
 * bits).  A QX170 call under its own name, outside the connection-handle
 * frame: it acts on the QX170 that is open. */
QXAPI int32_t QX170usbSetPWMDoubleLeafing(const BYTE *Data, int32_t Length);
QXAPI QX_Reply QXSetScannerLight(SHORT hConnect, HWND hWnd, SHORT Value);
QXAPI QX_Reply QXSetSerialNumber(SHORT hConnect, HWND hWnd, const char *Serial, int32_t AccessCode);
QXAPI QX_Reply QXSetTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, int32_t Value);
QXAPI QX_Reply QXSetTrimmerMICR(SHORT hConnect, HWND hWnd, SHORT Type, int32_t Value);
QXAPI QX_Reply QXTestCinghia(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length);
QXAPI QX_Reply QXTestCinghiaEx(SHORT hConnect, void *Ignored, void *Record);
QXAPI QX_Reply QXTestElectromagnet(SHORT hConnect, int32_t A, int32_t Value);
QXAPI QX_Reply QXTestElectromagnet2(SHORT hConnect, int32_t Ignored, int32_t Value, int32_t Extra);
QXAPI QX_Reply QXTestMotor(SHORT hConnect, int32_t V1, int32_t V2, int32_t V3);
QXAPI QX_Reply QXUltrasonicCalibration(SHORT hConnect, int32_t Step, const char *DocName, LPSTR Message);
QXAPI QX_Reply QXCISCompensation(SHORT hConnect, HWND hWnd, int32_t Parameter, void *Buffer1, void *Buffer2);
QXAPI QX_Reply QXCISCompensationEx(SHORT hConnect, HWND hWnd, int32_t Parameter, void *Buffer1, void *Buffer2,
                                   int32_t Value);
QXAPI QX_Reply QXReadFlashScannerData(SHORT hConnect, int32_t Value8, int32_t Value16, void *Buffer1,
                                      void *Buffer2);
QXAPI QX_Reply QXWriteFlashScannerData(SHORT hConnect, int32_t Value8, int32_t Value16, void *Buffer1,
                                       void *Buffer2, int32_t Count);
QXAPI QX_Reply QXSendTestCommand(SHORT hConnect, int32_t Command, SHORT *Words, int32_t Count);
/* *Size: in, the room in Buffer; out, the bytes read. */
QXAPI QX_Reply QXReadDataTestCommand(SHORT hConnect, int32_t Command, BYTE *Buffer, SHORT *Size);
/* Reference readings of the SAMPLDOC 309 test document for the QX170's CIS
 * compensation.  No handle; always 0. */
QXAPI QX_Reply QXSetSampldoc309Values(int32_t V1, int32_t V2, int32_t V3, int32_t V4);
QXAPI QX_Reply QXEnableImageCorrection(SHORT hConnect, int32_t Ignored1, int32_t Ignored2);
/* Always 0. */
QXAPI QX_Reply QXSetConfiguration(int32_t Ignored1, int32_t Ignored2, int32_t Ignored3);

/* ---- connects, downloads and counters --------------------------------------- */
/* The QX31 opened for plain USB access; other known models answer 0 and
 * set *hConnect to QX_INVALID_CONNECTION. */
QXAPI QX_Reply QXUSBConnect(SHORT QxUnit, SHORT *hConnect);
QXAPI QX_Reply QXDownloadFirmware(SHORT hConnect, HWND hWnd, const char *Path, QXPROGRESSPROC Progress);
QXAPI QX_Reply QXDownloadDVKModule(SHORT hConnect, const char *Path, int32_t Value, LPSTR Text,
                                   QXPROGRESSPROC Progress);
/* No handle: the serial line of the QX120 over RS-232. */
QXAPI QX_Reply QXRS232Configuration(SHORT QxUnit, int32_t V1, int32_t V2, int32_t V3, int32_t V4, int32_t V5,
                                    int32_t V6);
/* Type 1 reads, 2 clears the counters into the model's own record. */
QXAPI QX_Reply QXHistoryCommand(SHORT hConnect, HWND hWnd, int32_t Type, void *Record);
QXAPI QX_Reply QXUnitHistory(SHORT hConnect, HWND hWnd, QX_UNIT_HISTORY *History);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_SERVICE_H */
