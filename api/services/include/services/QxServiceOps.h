// The diagnostics, calibration and settings operations of a unit, one table per
// model that its record points to.  Each entry takes the export's own
// arguments and puts them in its driver's order; a null entry means the
// export has no meaning for the model.
//
// An entry answers the driver's reply, which the model's reply table then
// translates, unless apiReply says it is an API reply already.  -1000 (the
// driver or its member absent) stays -1000.
#ifndef QX_SERVICE_OPS_H
#define QX_SERVICE_OPS_H

#include <cstddef>
#include <cstdint>

#include "QxWinTypes.h"

// Room of each identify text the firmware update reads: every driver
// writes less.
constexpr size_t kQxFwIdentText = 256;

template <class Fn>
struct QxServiceOp {
    Fn call = nullptr;
    bool apiReply = false;
};

struct QxServiceOps {
    QxServiceOp<int32_t (*)(SHORT Action)> pinchRoller;
    QxServiceOp<int32_t (*)(int32_t Value, int32_t *Result)> setConfiguration;
    // Besides the record's unit operations, for the models that have none.
    QxServiceOp<int32_t (*)(HWND hWnd, void *Setting)> builderSetting;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE *Buffer, int32_t Length)> calibrationMICR;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE *Buffer, int32_t V1, int32_t V2, int32_t V3)> dumpPeripheralMemory;
    QxServiceOp<int32_t (*)(uint8_t Selector, int32_t Parameter, int32_t Length, BYTE *Buffer)> getPWMValues;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Flag, SHORT *Value)> imageCalibration;
    QxServiceOp<int32_t (*)(BYTE *Buffer, int32_t Count, int32_t Timeout)> inkDetectionReadBytes;
    QxServiceOp<int32_t (*)(const BYTE *Bytes, int32_t Count)> inkDetectionSendCmd;
    QxServiceOp<int32_t (*)(int32_t Step, int32_t Target, LPSTR Message)> inkDetectorCalibration;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, int32_t Value, int32_t Contrast, int32_t Extra)>
        modifyPWMUltraViolet;
    QxServiceOp<int32_t (*)(uint8_t Direction, int32_t Steps, int32_t Wait)> moveMotor;
    QxServiceOp<int32_t (*)(HWND hWnd, int16_t Type, int32_t Extra)> photosCalibration;
    QxServiceOp<int32_t (*)(BYTE *Record)> readAD;
    QxServiceOp<int32_t (*)(uint8_t Value, const BYTE *Record)> writeAD;
    QxServiceOp<int32_t (*)(HWND hWnd, int32_t Selector, uint16_t Room, BYTE *Buffer)> readBytesDoubleLeafing;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE *Buffer, int32_t *Length)> readCMC7Signal;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE *Buffer, int32_t *Length)> readE13BSignal;
    QxServiceOp<int32_t (*)(HWND hWnd, LPSTR Codeline, SHORT *Length, LPSTR CodelineOCR, SHORT *LengthOCR)>
        readCodelineWhitOCR;
    QxServiceOp<int32_t (*)(HWND hWnd, int32_t *Value)> readFeederMotorAD;
    QxServiceOp<int32_t (*)(HWND hWnd, HANDLE *Image)> readImageOCR;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE *Values1, BYTE *Values2)> readPhotosValue;
    QxServiceOp<int32_t (*)(char Side, SHORT Table, SHORT Copy, int32_t Size, void *Output)> readScannerData;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length)> readTimeSampleMICR;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE Type, BYTE *Buffer, int32_t Length)> readTrimmerMICR;
    QxServiceOp<int32_t (*)(BYTE *Buffer, int32_t Count, int32_t Timeout)> receiveBytes;
    QxServiceOp<int32_t (*)(const BYTE *Bytes, int32_t Count)> sendBytes;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT ClearBlack, CHAR Side, int32_t Bank, int32_t Length, HANDLE *FrontImage,
                            HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2)>
        reloadImage;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Type)> scannerCalibration;
    QxServiceOp<int32_t (*)(SHORT Mode, int32_t Value)> setDiagnosticMode;
    QxServiceOp<int32_t (*)(int32_t Value)> setInImageCalibration;
    QxServiceOp<int32_t (*)(BYTE Selector, const BYTE *Data, int32_t Length)> setPWMValues;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Value)> setScannerLight;
    // Besides the record's unit operations, for the models that have none.
    QxServiceOp<int32_t (*)(HWND hWnd, const char *Serial, int16_t AccessCode)> setSerialNumber;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE Type, int32_t Value)> setTimeSampleMICR;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Type, int32_t Value)> setTrimmerMICR;
    QxServiceOp<int32_t (*)(HWND hWnd, BYTE *Buffer, int32_t *Length)> testCinghia;
    QxServiceOp<int32_t (*)(void *Record)> testCinghiaEx;
    QxServiceOp<int32_t (*)(int32_t Value, int32_t Extra)> testElectromagnet;
    QxServiceOp<int32_t (*)(int32_t V1, int32_t V2, int32_t V3)> testMotor;
    QxServiceOp<int32_t (*)(int32_t Step, const char *DocName, LPSTR Message)> ultrasonicCalibration;

    // The unit settings.  netIndex is hConnect - 16, negative for a unit
    // outside the network slots.
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT NrBeep, SHORT OnTime, SHORT OffTime)> beep;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Type, SHORT Time1, SHORT Time2)> led;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, int32_t Position, CHAR Side)> changeStampPosition;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, SHORT UnitSpeed)> setUnitSpeed;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, SHORT Disable)> disableWaitDocument;
    QxServiceOp<int32_t (*)(SHORT Intensity)> setLightIntensity;
    QxServiceOp<int32_t (*)(SHORT Value)> testPWMScanner;
    QxServiceOp<int32_t (*)(HWND hWnd, void *Windows, int32_t Count)> setOpticalWindows;
    QxServiceOp<int32_t (*)(HWND hWnd, void *Criteria, SHORT Count)> setSorterCriteria;
    // Besides the embedded libraries and the units that crop in the kit.
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, SHORT Threshold)> setThresholdClearBlack;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Mode, int32_t Param1, int32_t Param2, LPSTR Message)>
        readWriteUnitMessage;
    QxServiceOp<int32_t (*)(BYTE *Certificate, SHORT *Length)> readCertificate;
    QxServiceOp<int32_t (*)(const BYTE *Certificate, int32_t Length)> writeCertificate;
    QxServiceOp<int32_t (*)(const char *Name)> inkDetectorLoadCmds;
    QxServiceOp<int32_t (*)(BYTE *Status, LPSTR StatusNames)> inkDetectorStatus;
    QxServiceOp<int32_t (*)(LPSTR Name, LPSTR Version1, LPSTR Version2, LPSTR Date, LPSTR Serial)>
        inkDetectorVersion;
    QxServiceOp<int32_t (*)(const char *Name)> ultrasonicLoadCmds;
    QxServiceOp<int32_t (*)(BYTE *Status, LPSTR StatusNames)> ultrasonicDLStatus;
    QxServiceOp<int32_t (*)(LPSTR Name, LPSTR Version1, LPSTR Version2, LPSTR Date, LPSTR Serial)>
        ultrasonicSensorVersion;
    QxServiceOp<int32_t (*)(int32_t *Presence)> getPresenceInkCartridge;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, int16_t Method, int16_t Threshold, float Margin)>
        setBinarizationParameters;

    // The double-feed sensor and the document lengths; sharing gives the
    // sharing client's connection.
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd, SHORT Type, SHORT Value,
                            int32_t DocMin, int32_t DocMax, int32_t DocMinAccepted)>
        configDoubleLeafingAndDocLength;
    QxServiceOp<int32_t (*)(HWND hWnd, SHORT Value)> configDoubleLeafing;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, SHORT Type, SHORT Value, int32_t Reserved)>
        configDoubleLeafingEx;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, SHORT Value)> doubleLeafingSensibility;
    // 1 while the unit's firmware has the older double feed.
    QxServiceOp<int32_t (*)()> olderDoubleLeafing;
    QxServiceOp<int32_t (*)(SHORT DeltaThrust)> setLeaferDeltaThrust;

    // The plain USB connect's open, for the units that have one.
    QxServiceOp<int32_t (*)()> openUSB;
    // Besides the record's unit operations.
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, const char *Path, void (*Progress)(const char *))>
        downloadFirmware;
    QxServiceOp<int32_t (*)(int16_t netIndex, const char *Path, int32_t Value, LPSTR Text,
                            void (*Progress)(const char *))>
        downloadDVKModule;
    QxServiceOp<int32_t (*)(int32_t V1, int32_t V2, int32_t V3, int32_t V4, int32_t V5, int32_t V6)>
        rs232Configuration;
    // Besides the record's unit operations; sharing gives the sharing
    // client's connection.
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd, int16_t Type, uint8_t *Record)>
        historyCommand;

    // The calibration library drives the unit with its own copy of the
    // driver: ours lets go of the unit before and opens it again after; the
    // units that have these go through it.
    QxServiceOp<int32_t (*)()> letGo;
    QxServiceOp<int32_t (*)()> reopen;
    // Reads back what the library calibrated, for later images.
    QxServiceOp<int32_t (*)()> reloadCompensation;

    // The automatic firmware update's own calls: the identify texts it
    // compares (A the ink-jet or module text, B the firmware version; each
    // kQxFwIdentText bytes), the close and the open around the unit's reset.
    QxServiceOp<int32_t (*)(HWND hWnd, char *TextA, char *TextB)> fwIdentify;
    QxServiceOp<int32_t (*)(HWND hWnd)> fwClose;
    QxServiceOp<int32_t (*)(HWND hWnd, HINSTANCE Module)> fwOpen;

    // The reservation of the network units, besides the record's unit
    // operations; sharing gives the sharing client's connection.
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd, int32_t Timeout)> reserve;
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd)> release;

    // Endorsement printing.  Besides the embedded libraries' print string.
    QxServiceOp<int32_t (*)(int16_t netIndex, uint16_t (*sharing)(), HWND hWnd, CHAR Format, SHORT Length,
                            const char *String)>
        loadString;
    // The counter forms of the models that take a limit; the others' one.
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, CHAR Format, const char *String, SHORT Length,
                            int32_t StartNumber, SHORT Step)>
        loadStringWithCounter;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, CHAR Format, const char *String, SHORT Length,
                            int32_t StartNumber, SHORT Step, int32_t Limit, int32_t Reserved)>
        loadStringWithCounterLimit;
    QxServiceOp<int32_t (*)(HWND hWnd, CHAR Format, const char *String, SHORT Length, int32_t StartNumber,
                            SHORT Step)>
        loadStringWithCounterNoLimit;
    QxServiceOp<int32_t (*)(HWND hWnd, CHAR Side, const char *String, SHORT Length, int32_t StartNumber, SHORT Step,
                            const char *font, int32_t dim, int32_t bold, int32_t italic, int32_t underline,
                            int32_t TextColor, int32_t Unit, float pos_x, float pos_y)>
        loadDigitalStringWithCounter;
    QxServiceOp<int32_t (*)(HWND hWnd, CHAR Font1, const char *String1, SHORT Length1, CHAR Font2,
                            const char *String2, SHORT Length2, CHAR Font3, const char *String3, SHORT Length3,
                            CHAR Font4, const char *String4, SHORT Length4)>
        loadMultiStrings;
    QxServiceOp<int32_t (*)(HWND hWnd, CHAR Font1, const char *String1, SHORT Length1, CHAR Font2,
                            const char *String2, SHORT Length2, CHAR Font3, const char *String3, SHORT Length3,
                            CHAR Font4, const char *String4, SHORT Length4)>
        loadMixedString;
    QxServiceOp<int32_t (*)(HWND hWnd, HANDLE Logo)> loadLogoToPrint;
    // The ink cartridge: the history record that holds the unit's drop
    // counter, and the driver's counters.
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd, uint8_t *Record)> cartridgeHistory;
    QxServiceOp<int32_t (*)(int16_t netIndex, uint32_t Drops, uint32_t DropsPerDocument)> setCartridgeCounters;
};

// The tables the records point to.
extern const QxServiceOps kQx31ServiceOps;
extern const QxServiceOps kQx120ServiceOps;
extern const QxServiceOps kQx121ServiceOps;
extern const QxServiceOps kQx130ServiceOps;
extern const QxServiceOps kQx221ServiceOps;
extern const QxServiceOps kQx170ServiceOps;
extern const QxServiceOps kQx171ServiceOps;
extern const QxServiceOps kQx600ServiceOps;
extern const QxServiceOps kQx602ServiceOps;
extern const QxServiceOps kQx901ServiceOps;
extern const QxServiceOps kNetPodServiceOps;

#endif // QX_SERVICE_OPS_H
