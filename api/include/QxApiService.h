/** @file
 * libQxApi.so: unit settings, printing, diagnostics and service calls.
 *
 * Plain C, included by QxApi.h.  Every call takes the handle of a connected
 * unit first (unless said otherwise) and answers a QX_Reply: -1000 for a
 * handle that is not connected, 0 without doing anything for a model that
 * has no such operation.  Buffers are the caller's and are written within
 * the sizes the caller gives. */
#ifndef QX_API_SERVICE_H
#define QX_API_SERVICE_H
/* No BOOL from here (see QxWinTypes.h). */
#define QX_API_SERVICE_HOLDS_BOOL

#include "QxWinTypes.h"
#include "QxApiExport.h"
#include "QxApiQx31.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Progress of a firmware or module download: one text per record sent. */
typedef void (*QXPROGRESSPROC)(const char *text);

/** One sorting criterion (24 bytes): NrCharCheck codeline characters from
 * position CharToStart on, compared with String1 / String2 (texts of at
 * most 10 bytes, ended by a zero byte when shorter); matches go to Bin. */
typedef struct {
    unsigned char TypeCriteria; /**< kind of comparison, as the unit defines it */
    unsigned char CharToStart;  /**< position of the first codeline character compared */
    unsigned char NrCharCheck;  /**< number of characters compared */
    char String1[10];           /**< first text compared */
    char String2[10];           /**< second text compared */
    unsigned char Bin;          /**< the pocket of a match */
} QX_SORTER_CRITERIA;

/** The unit's counters in one form for every model.  The caller sets size
 * (bytes of its record); fields past size are never written, fields a
 * model does not count are left as they were.  The date fields need a size
 * of at least 124. */
typedef struct {
    int32_t size;                 /**< bytes of the record, set by the caller */
    int32_t doc_processed;        /**< documents processed successfully */
    int32_t doc_retained;         /**< documents retained (QX6xx: the sum of its two counters) */
    int32_t doc_retained_1;       /**< QX6xx: first retained counter */
    int32_t doc_retained_2;       /**< QX6xx: second retained counter */
    int32_t doc_printed;          /**< documents printed by the endorsement printer */
    int32_t doc_stamped;          /**< documents stamped */
    int32_t jam_total;            /**< jams (QX31: in the feeder; others: the sum of their jam counters) */
    int32_t jam_1;                /**< a jam counter of jam_total, as the unit defines it */
    int32_t jam_2;                /**< a jam counter of jam_total, as the unit defines it */
    int32_t jam_3;                /**< a jam counter of jam_total, as the unit defines it */
    int32_t jam_4;                /**< a jam counter of jam_total, as the unit defines it */
    int32_t jam_5;                /**< a jam counter of jam_total, as the unit defines it */
    int32_t misc_count_1;         /**< QX170: a further counter */
    int32_t misc_count_2;         /**< QX900: a further counter */
    int32_t micr_err;             /**< codeline (MICR) reading errors, in all */
    int32_t doc_cmc7_err;         /**< CMC7 reading errors */
    int32_t doc_e13b_err;         /**< E13B reading errors */
    int32_t misc_count_3;         /**< QX6xx: a further counter */
    int32_t misc_count_4;         /**< QX6xx: a further counter */
    int32_t power_on_count;       /**< times the unit was switched on */
    int32_t work_time;            /**< working time as the unit counts it (QX31: units of 300 seconds) */
    int32_t jam_6;                /**< QX900: a further jam counter */
    int32_t jam_7;                /**< QX900: a further jam counter */
    int32_t jam_8;                /**< QX900: a further jam counter */
    int32_t jam_9;                /**< QX900: a further jam counter */
    int32_t jam_10;               /**< QX900: a further jam counter */
    int32_t misc_count_5;         /**< QX170 and QX6xx: a further counter */
    int32_t first_power_on_day;   /**< day of the first power-on, where the unit reports it */
    int32_t first_power_on_month; /**< month of the first power-on */
    int32_t first_power_on_year;  /**< year of the first power-on */
} QX_UNIT_HISTORY;

/* ---- unit controls -------------------------------------------------------- */
/** Sounds the beeper NrBeep times (OnTime, OffTime in ms).  Models 31, 170, 602; others 0. */
QXAPI QX_Reply QXBeep(SHORT hConnect, HWND hWnd, SHORT NrBeep, SHORT OnTime, SHORT OffTime);
/** QX31: Type 0 lamp on with both times 444, 1 off, 2 blink, 4 third mode. */
QXAPI QX_Reply QXLED(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Time1, SHORT Time2);
/** Moves the stamp to Position on Side.  Models 170, 600, 602, 999; others 0. */
QXAPI QX_Reply QXChangeStampPosition(SHORT hConnect, HWND hWnd, int32_t Position, CHAR Side);
/** The transport speed of the next documents.  Models 170, 602, 999; others 0. */
QXAPI QX_Reply QXSetUnitSpeed(SHORT hConnect, HWND hWnd, SHORT UnitSpeed);
/** Disable 1: document calls do not wait for a document in the feeder.
 * Models 120, 130, 170, 602, 999; others 0. */
QXAPI QX_Reply QXDisableWaitDocument(SHORT hConnect, HWND hWnd, SHORT Disable);
/** QX31: 0 to 30 (-72 outside). */
QXAPI QX_Reply QXSetLightIntensity(SHORT hConnect, HWND hWnd, SHORT Intensity);
/** QX31 lamp test: 0 to 200. */
QXAPI QX_Reply MIDELTestPWMScanner(SHORT hConnect, HWND hWnd, SHORT Value);
/** The optical-reader windows (Count records).  Models 120, 121; others 0. */
QXAPI QX_Reply QXSetOpticalWindows(SHORT hConnect, HWND hWnd, void *Windows, int32_t Count);
/** Count sorting criteria of the codeline (QX_SORTER_CRITERIA), passed
 * unchanged to the unit.  Models 221, 600, 602; others 0. */
QXAPI QX_Reply QXSetSorterCriteria(SHORT hConnect, HWND hWnd, QX_SORTER_CRITERIA *Criteria, SHORT Count);
/** Dark-border and deskew thresholds of every later document (no unit
 * exchange on the QX31, QX120, QX170 and QX6xx over USB). */
QXAPI QX_Reply QXSetThresholdClearBlack(SHORT hConnect, HWND hWnd, SHORT Threshold);
/** Reads or writes (Mode) the unit's message text.  Model 602; others 0. */
QXAPI QX_Reply QXReadWriteUnitMessage(SHORT hConnect, HWND hWnd, SHORT Mode, int32_t Param1, int32_t Param2,
                                      LPSTR Message);
/** *Length: in, the room in Certificate; out, the certificate's size. */
QXAPI QX_Reply QXReadCertificate(SHORT hConnect, HWND hWnd, BYTE *Certificate, SHORT *Length);
/** Stores Length bytes of Certificate in the unit.  Models 31, 120; others 0. */
QXAPI QX_Reply QXWriteCertificate(SHORT hConnect, HWND hWnd, const BYTE *Certificate, int32_t Length);

/* ---- ink detector and ultrasonic double-feed sensor ------------------------ */
/** Sends the ink-detector command file pFname line by line (hexadecimal
 * bytes, '#' comments).  Models 31, 120; others 0.  The first failing
 * line's reply; -9 for a line of more than 256 bytes. */
QXAPI QX_Reply QXInkDetectorLoadCmds(SHORT hConnect, const char *pFname);
/** StatusByte: the detector's status; StatusNames: 20 bytes. */
QXAPI QX_Reply QXInkDetectorStatus(SHORT hConnect, BYTE *StatusByte, LPSTR StatusNames);
/** Outputs of 8, 3, 3, 8 and 8 bytes, not terminated. */
QXAPI QX_Reply QXInkDetectorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2, LPSTR Date,
                                    LPSTR Serial, void *Reserved);
/** Sends the ultrasonic-sensor command file pFname as
 * QXInkDetectorLoadCmds does.  Model 31; others 0. */
QXAPI QX_Reply QXUltrasonicLoadCmds(SHORT hConnect, const char *pFname);
/** Status byte and status names (20 bytes) of the ultrasonic sensor.
 * Model 31; others 0. */
QXAPI QX_Reply QXUltrasonicDLStatus(SHORT hConnect, BYTE *StatusByte, LPSTR StatusNames);
/** Name, versions, date and serial of the ultrasonic sensor (8, 3, 3, 8
 * and 8 bytes, not terminated).  Model 31; others 0. */
QXAPI QX_Reply QXUltrasonicSensorVersion(SHORT hConnect, LPSTR Name, LPSTR Version1, LPSTR Version2, LPSTR Date,
                                         LPSTR Serial, void *Reserved);
/** *Presence: 1 when the ink cartridge is in place.  Models with a
 * printer; others 0. */
QXAPI QX_Reply QXGetPresenceInkCartridge(SHORT hConnect, int32_t *Presence);

/* ---- double-feed sensor ---------------------------------------------------- */
/** Double-feed sensor level Value.  Models 221, 600, 602; others 0. */
QXAPI QX_Reply QXConfigDoubleLeafing(SHORT hConnect, HWND hWnd, SHORT Value);
/** QX640/650: Type 0 with Value 7 mutes the double-feed warnings until the
 * next double-feed call. */
QXAPI QX_Reply QXConfigDoubleLeafingEx(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value, int32_t Reserved);

/* ---- print strings ---------------------------------------------------------
 * An empty String makes the next documents go through unprinted. */
/** The endorsement text (Length bytes, font letter Format) printed on
 * the next documents; an empty text prints nothing and makes the next
 * starts pass Validate 0.  Models 31, 120, 121, 130, 170, 171, 221, 600,
 * 602, 999; 901 answers 0. */
QXAPI QX_Reply QXLoadString(SHORT hConnect, HWND hWnd, CHAR Format, SHORT Length, const char *String);
/** QXLoadStringWithCounterEx with the length of String. */
QXAPI QX_Reply QXLoadStringWithCounter(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                       int32_t StartNumber, SHORT Step);
/** An endorsement text with a counter (a printf-style number in String)
 * starting at StartNumber, raised by Step per document.  Models 31, 120,
 * 170, 221, 600, 602, 999; 121, 130, 171, 901 answer 0. */
QXAPI QX_Reply QXLoadStringWithCounterEx(SHORT hConnect, HWND hWnd, CHAR Format, const char *String, SHORT Length,
                                         int32_t StartNumber, SHORT Step);
/** QXLoadStringWithCounterEx whose counter stops at Limit (models 120,
 * 170, 999; 31, 221, 600, 602 without the limit). */
QXAPI QX_Reply QXLoadStringWithCounterLimit(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                            SHORT Length, int32_t StartNumber, SHORT Step, int32_t Limit,
                                            int32_t Reserved);
/** A text with a counter written into the images of each document on
 * Side ('F', 'B', 'X') at pos_x, pos_y (Unit QX_MEASURE_), in the font,
 * size and style given.  Models 31, 120, 170, 602; others 0. */
QXAPI QX_Reply QXLoadDigitalStringWithCounter(SHORT hConnect, HWND hWnd, CHAR Side, const char *String,
                                              SHORT Length, int32_t StartNumber, SHORT Step, const char *font,
                                              int32_t dim, int32_t bold, int32_t italic, int32_t underline,
                                              int32_t TextColor, int32_t Unit, float pos_x, float pos_y);
/** Up to four print lines, a font letter each.  Models 170, 602; others 0. */
QXAPI QX_Reply QXLoadMultiStrings(SHORT hConnect, HWND hWnd, CHAR Font1, const char *String1, SHORT Length1,
                                  CHAR Font2, const char *String2, SHORT Length2, CHAR Font3, const char *String3,
                                  SHORT Length3, CHAR Font4, const char *String4, SHORT Length4);
/** Four print strings mixed on one line.  Model 170; others 0. */
QXAPI QX_Reply QXLoadMixedString(SHORT hConnect, HWND hWnd, int32_t Reserved1, int32_t Reserved2, CHAR Font1,
                                 const char *String1, SHORT Length1, CHAR Font2, const char *String2,
                                 SHORT Length2, CHAR Font3, const char *String3, SHORT Length3, CHAR Font4,
                                 const char *String4, SHORT Length4);
/** Logo: a 1-bit DIB. */
QXAPI QX_Reply QXLoadLogoToPrint(SHORT hConnect, HWND hWnd, HANDLE Logo);
/** No handle: Mode 0 off, 1 on, 2 on with a prompt (above 2: -120);
 * Threshold 0 keeps the threshold. */
QXAPI QX_Reply DVKSetCartridgeWarning(uint32_t Mode, int32_t Threshold);

/* ---- diagnostics and calibration ------------------------------------------- */
/** Opens or closes the pinch roller (Action).  Model 31; others 0. */
QXAPI QX_Reply MIDELPinchRoller(SHORT hConnect, SHORT Action);
/** Sets a configuration Value of the unit; *Result gets its answer.
 * Models 121, 130, 999; others 0. */
QXAPI QX_Reply DVK_F1(SHORT hConnect, int32_t Value, int32_t *Result);
/** Setting: the 288-byte builder-setting record. */
QXAPI QX_Reply QXBuilderSetting(SHORT hConnect, HWND hWnd, void *Setting);
/** Calibrates the magnetic head on a test document; Buffer gets the
 * readings.  Models 120, 121, 130, 600, 602, 901; others 0. */
QXAPI QX_Reply QXCalibrationMICR(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t Length);
/** Copies unit memory (address and length in V1..V3) into Buffer.
 * Models 120, 130, 170, 602, 901; others 0. */
QXAPI QX_Reply QXDumpPeripheralMemory(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t V1, int32_t V2, int32_t V3);
/** Lamp PWM values of the Selector into Buffer (Length bytes).
 * Models 31, 170, 602; others 0. */
QXAPI QX_Reply QXGetPWMValues(SHORT hConnect, int32_t Selector, int32_t Parameter, int32_t Length, BYTE *Buffer);
/** Image calibration step Flag; *Value gets the result.  Models 31, 120,
 * 121, 130, 170, 602, 901, 999; others 0. */
QXAPI QX_Reply QXImageCalibration(SHORT hConnect, HWND hWnd, SHORT Flag, SHORT *Value);
/** Reads Count bytes from the ink detector within Timeout ms.  Models 31,
 * 120; others 0. */
QXAPI QX_Reply QXInkDetectionReadBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout);
/** Sends Count command bytes to the ink detector.  Models 31, 120;
 * others 0. */
QXAPI QX_Reply QXInkDetectionSendCmd(SHORT hConnect, const BYTE *Bytes, int32_t Count);
/** One step of the ink-detector calibration towards Target; Message
 * gets the operator text.  Models 31, 120; others 0. */
QXAPI QX_Reply QXInkDetectorCalibration(SHORT hConnect, int32_t Step, int32_t Target, LPSTR Message);
/** Contrast is kept for the ultraviolet images of every unit. */
QXAPI QX_Reply QXModifyPWMUltraViolet(SHORT hConnect, HWND hWnd, int32_t Value, int32_t Contrast, int32_t Extra);
/** Moves the transport motor Steps in Direction (Wait: until done).
 * Model 31; others 0. */
QXAPI QX_Reply QXMoveMotor(SHORT hConnect, int32_t Direction, int32_t Steps, int32_t Wait);
/** QXTestMotor(hConnect, 0, Value, 0). */
QXAPI QX_Reply QXMoveMotorFeeder(SHORT hConnect, int32_t Ignored, int32_t Value);
/** QXPhotosCalibrationEx with Extra 0. */
QXAPI QX_Reply QXPhotosCalibration(SHORT hConnect, HWND hWnd, int32_t Type);
/** Calibrates the photo sensors (Type).  Models 31, 120, 121, 130, 170,
 * 602, 999; others 0. */
QXAPI QX_Reply QXPhotosCalibrationEx(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra);
/** Record: the unit's A/D record (60 bytes on the QX31). */
QXAPI QX_Reply QXReadAD(SHORT hConnect, BYTE *Record);
/** Writes the A/D record with Value.  Model 31; others 0. */
QXAPI QX_Reply QXWriteAD(SHORT hConnect, int32_t Value, const BYTE *Record);
/** The double-feed sensor's bytes of the selector into Buffer (Length
 * bytes, cut to 16 bits; QX170). */
QXAPI QX_Reply QXReadBytesDoubleleafing(SHORT hConnect, HWND hWnd, int32_t Selector, int32_t Length, BYTE *Buffer);
/** The magnetic signal of the last CMC7 codeline into Buffer; *Length:
 * room in, bytes out.  Models 31, 120, 130, 170, 602, 901, 999; others 0. */
QXAPI QX_Reply QXReadCMC7Signal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length);
/** The magnetic signal of the last E13B codeline into Buffer; *Length:
 * room in, bytes out.  Models 31, 120, 130, 170, 602, 901, 999; others 0. */
QXAPI QX_Reply QXReadE13BSignal(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length);
/** The magnetic and the optical codeline of the last document (each
 * length: room in, text length out).  Models 31, 120, 170, 602; others 0. */
QXAPI QX_Reply QXReadCodelineWhitOCR(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length, LPSTR CodelineOCR,
                                     SHORT *LengthOCR);
/** The feeder motor's A/D value.  Model 170; others 0. */
QXAPI QX_Reply QXReadFeederMotorAD(SHORT hConnect, HWND hWnd, int32_t *Value);
/** The optical reader's image of the last document (a DIB, freed with
 * QXFreeImage).  Models 170, 602; others 0. */
QXAPI QX_Reply QXReadImageOCR(SHORT hConnect, HWND hWnd, HANDLE *Image);
/** The photo sensors' values (two 4-byte records).  Models 31, 170, 602;
 * others 0. */
QXAPI QX_Reply QXReadPhotosValue(SHORT hConnect, HWND hWnd, BYTE *Values1, BYTE *Values2);
/** A calibration table of the scanner of Side into Output (Size bytes).
 * Models 31, 170, 602; others 0. */
QXAPI QX_Reply QXReadScannerData(SHORT hConnect, int32_t Side, SHORT Table, SHORT Copy, int32_t Size,
                                 void *Output);
/** The magnetic head's sampling times of Type into Buffer.  Models 31,
 * 120, 121, 130, 170, 602, 999; others 0. */
QXAPI QX_Reply QXReadTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length);
/** The magnetic head's trimmer values of Type into Buffer.  Models 31,
 * 120, 121, 130, 170, 602, 999; others 0. */
QXAPI QX_Reply QXReadTrimmerMICR(SHORT hConnect, HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length);
/** Reads Count bytes from the ultrasonic sensor within Timeout ms.
 * Model 31; others 0. */
QXAPI QX_Reply QXReceiveBytes(SHORT hConnect, BYTE *Buffer, int32_t Count, int32_t Timeout);
/** Sends Count bytes to the ultrasonic sensor.  Model 31; others 0. */
QXAPI QX_Reply QXSendBytes(SHORT hConnect, const BYTE *Bytes, int32_t Count);
/** The images of image bank Bank again, as DIBs (freed with
 * QXFreeImage).  Models 130, 170, 602; others 0. */
QXAPI QX_Reply QXReloadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, int32_t Bank, int32_t Length,
                             void *Ignored, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                             HANDLE *BackImage2);
/** QXScannerCalibration2 with Extra -1. */
QXAPI QX_Reply QXScannerCalibration(SHORT hConnect, HWND hWnd, int32_t Type);
/** Calibrates the scanner (Type): models 31 and 170 through the
 * calibration service library (QX_LIBRARY_MISSING without it); 120, 121,
 * 130, 602, 901, 999 through their drivers. */
QXAPI QX_Reply QXScannerCalibration2(SHORT hConnect, HWND hWnd, int32_t Type, int32_t Extra);
/** The drivers' own scanner calibration (Type).  Models 31, 120, 121,
 * 130, 170, 602, 901, 999; others 0. */
QXAPI QX_Reply QXScannerCalibrationOld(SHORT hConnect, HWND hWnd, SHORT Type);
/** Switches the unit's diagnostic Mode with Value.  Models 120, 121, 130,
 * 170, 999; others 0. */
QXAPI QX_Reply QXSetDiagnosticMode(SHORT hConnect, SHORT Mode, int32_t Value);
/** Image calibration value.  Models 120, 121, 130; others 0. */
QXAPI QX_Reply QXSetInImageCalibration(SHORT hConnect, int32_t Value);
/** The lamp PWM values of the selector: Length bytes of Data (cut to 16
 * bits; QX170).  The older interface named both arguments buffers: the
 * second one carries the length. */
QXAPI QX_Reply QXSetPWMValues(SHORT hConnect, BYTE Selector, const BYTE *Data, int32_t Length);
/** The double-feed sensor's PWM values: Length bytes of Data (cut to 16
 * bits).  A QX170 call under its own name, outside the connection-handle
 * frame: it acts on the QX170 that is open. */
QXAPI int32_t QX170usbSetPWMDoubleLeafing(const BYTE *Data, int32_t Length);
/** The scanner lamp level.  Models 120, 170; others 0. */
QXAPI QX_Reply QXSetScannerLight(SHORT hConnect, HWND hWnd, SHORT Value);
/** Writes the unit's serial number (AccessCode: the service code).
 * Models 31, 120, 121, 130, 170, 602, 901, 999; others 0. */
QXAPI QX_Reply QXSetSerialNumber(SHORT hConnect, HWND hWnd, const char *Serial, int32_t AccessCode);
/** The magnetic head's sampling time of Type.  Models 31, 120, 121, 130,
 * 170, 602, 999; others 0. */
QXAPI QX_Reply QXSetTimeSampleMICR(SHORT hConnect, HWND hWnd, BYTE Type, int32_t Value);
/** The magnetic head's trimmer of Type.  Models 31, 120, 121, 130, 170,
 * 602, 901, 999; others 0. */
QXAPI QX_Reply QXSetTrimmerMICR(SHORT hConnect, HWND hWnd, SHORT Type, int32_t Value);
/** Belt test: the readings into Buffer; *Length: room in, bytes out.
 * Models 31, 120, 170, 602; others 0. */
QXAPI QX_Reply QXTestCinghia(SHORT hConnect, HWND hWnd, BYTE *Buffer, int32_t *Length);
/** Belt test into the model's belt-test record.  Models 31, 170;
 * others 0. */
QXAPI QX_Reply QXTestCinghiaEx(SHORT hConnect, void *Ignored, void *Record);
/** QXTestElectromagnet2(hConnect, A, Value, 0). */
QXAPI QX_Reply QXTestElectromagnet(SHORT hConnect, int32_t A, int32_t Value);
/** Drives the feeder electromagnet with Value.  Models 170, 602;
 * others 0. */
QXAPI QX_Reply QXTestElectromagnet2(SHORT hConnect, int32_t Ignored, int32_t Value, int32_t Extra);
/** Runs the motors test with three values.  Model 170; others 0. */
QXAPI QX_Reply QXTestMotor(SHORT hConnect, int32_t V1, int32_t V2, int32_t V3);
/** One step of the ultrasonic double-feed sensor's calibration on the
 * document DocName; Message gets the operator text.  Model 31; others 0. */
QXAPI QX_Reply QXUltrasonicCalibration(SHORT hConnect, int32_t Step, const char *DocName, LPSTR Message);
/** QXCISCompensationEx with Value -1. */
QXAPI QX_Reply QXCISCompensation(SHORT hConnect, HWND hWnd, int32_t Parameter, void *Buffer1, void *Buffer2);
/** Scanner (CIS) compensation through the calibration service library
 * (QX_LIBRARY_MISSING without it).  Models 31, 170; others 0. */
QXAPI QX_Reply QXCISCompensationEx(SHORT hConnect, HWND hWnd, int32_t Parameter, void *Buffer1, void *Buffer2,
                                   int32_t Value);
/** Reads scanner data kept in the unit's flash.  Model 170 (through the
 * calibration service library); 602 answers -1000; others 0. */
QXAPI QX_Reply QXReadFlashScannerData(SHORT hConnect, int32_t Value8, int32_t Value16, void *Buffer1,
                                      void *Buffer2);
/** Writes Count bytes of scanner data into the unit's flash.  Model 170
 * (through the calibration service library); others 0. */
QXAPI QX_Reply QXWriteFlashScannerData(SHORT hConnect, int32_t Value8, int32_t Value16, void *Buffer1,
                                       void *Buffer2, int32_t Count);
/** Sends a test Command with Count 16-bit Words.  Model 170 (through the
 * calibration service library); others 0. */
QXAPI QX_Reply QXSendTestCommand(SHORT hConnect, int32_t Command, SHORT *Words, int32_t Count);
/** *Size: in, the room in Buffer; out, the bytes read. */
QXAPI QX_Reply QXReadDataTestCommand(SHORT hConnect, int32_t Command, BYTE *Buffer, SHORT *Size);
/** Reference readings of the SAMPLDOC 309 test document for the QX170's CIS
 * compensation.  No handle; always 0. */
QXAPI QX_Reply QXSetSampldoc309Values(int32_t V1, int32_t V2, int32_t V3, int32_t V4);
/** No effect: 0 for a connected unit, -1000 otherwise. */
QXAPI QX_Reply QXEnableImageCorrection(SHORT hConnect, int32_t Ignored1, int32_t Ignored2);
/** Always 0. */
QXAPI QX_Reply QXSetConfiguration(int32_t Ignored1, int32_t Ignored2, int32_t Ignored3);

/* ---- connects, downloads and counters --------------------------------------- */
/** The QX31 opened for plain USB access; other known models answer 0 and
 * set *hConnect to QX_INVALID_CONNECTION. */
QXAPI QX_Reply QXUSBConnect(SHORT QxUnit, SHORT *hConnect);
/** Downloads the firmware file Path to the unit (connect with
 * QXConnectDownload); Progress receives a text per record.  Models 31,
 * 120, 121, 170, 221, 600, 602, 901; the driver's reply. */
QXAPI QX_Reply QXDownloadFirmware(SHORT hConnect, HWND hWnd, const char *Path, QXPROGRESSPROC Progress);
/** Downloads a module file to a network single-pass unit (999); others 0. */
QXAPI QX_Reply QXDownloadDVKModule(SHORT hConnect, const char *Path, int32_t Value, LPSTR Text,
                                   QXPROGRESSPROC Progress);
/** No handle: the serial line of the QX120 over RS-232. */
QXAPI QX_Reply QXRS232Configuration(SHORT QxUnit, int32_t V1, int32_t V2, int32_t V3, int32_t V4, int32_t V5,
                                    int32_t V6);
/** Type 1 reads, 2 clears the counters into the model's own record. */
QXAPI QX_Reply QXHistoryCommand(SHORT hConnect, HWND hWnd, int32_t Type, void *Record);
/** The unit's counters in the common QX_UNIT_HISTORY form (the caller
 * sets size).  Models 31, 120, 121, 170, 221, 600, 602, 901, 999; a failed
 * read leaves the record as it was. */
QXAPI QX_Reply QXUnitHistory(SHORT hConnect, HWND hWnd, QX_UNIT_HISTORY *History);

#ifdef __cplusplus
}
#endif

#undef QX_API_SERVICE_HOLDS_BOOL
#endif /* QX_API_SERVICE_H */
