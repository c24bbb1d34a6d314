// The QX170 operation table, registered when the library loads.  Where the
// export frame hands its own argument shapes, a small adapter passes them on
// as the driver's operation takes them.
#include <cstring>

#include "Qx170Badge.h"
#include "Qx170Doc.h"
#include "Qx170Flash.h"
#include "Qx170Front.h"
#include "Qx170Ink.h"
#include "Qx170Print.h"
#include "services/QxDriverTable.h"
#include "services/QxDriverWiring.h"

namespace {

// A function pointer does not convert to one with other parameter types, even where each argument
// would convert by itself. Hence a wrapper with the slot's own shape for such a plain call.
int32_t Beep(HWND h, int16_t count, int16_t on, int16_t off) { return QX170usbBeep(h, count, on, off); }

int32_t Led(HWND h, int16_t type, int16_t first, int16_t second) { return QX170usbLED(h, type, first, second); }

int32_t ChangeStampPosition(HWND h, int16_t position, char side) {
    // The side is widened only to fit the signature: QX170_ChangeStampPosition leaves that
    // parameter unnamed, so it has no effect on what is sent.
    return QX170_ChangeStampPosition(h, position, static_cast<int16_t>(side));
}

int32_t DisableWaitDocument(HWND h, int16_t disable) { return QX170_DisableWaitDocument(h, disable); }

// Keeps the caller's text pointer and does not copy the text. That holds because LoadLines copies
// it into the print store before the call returns.
Qx170Line Line(char font, const char *text, int16_t length) { return Qx170Line{font, text, length}; }

int32_t LoadMultiStrings(HWND h, char f1, const char *s1, int16_t l1, char f2, const char *s2, int16_t l2, char f3,
                         const char *s3, int16_t l3, char f4, const char *s4, int16_t l4) {
    // The order matters: the first line becomes the store's leading text and the other three its
    // segments. Lengths are passed unchecked, since LoadLines refuses negative or too long ones
    // with -57.
    const Qx170Line lines[4] = {Line(f1, s1, l1), Line(f2, s2, l2), Line(f3, s3, l3), Line(f4, s4, l4)};
    return Qx170_LoadMultiStrings(h, lines);
}

int32_t LoadMixedString(HWND h, char f1, const char *s1, int16_t l1, char f2, const char *s2, int16_t l2, char f3,
                        const char *s3, int16_t l3, char f4, const char *s4, int16_t l4) {
    // Same packing as LoadMultiStrings, but the mixed call accepts other fonts and leaves empty
    // segments after the first out of the string.
    const Qx170Line lines[4] = {Line(f1, s1, l1), Line(f2, s2, l2), Line(f3, s3, l3), Line(f4, s4, l4)};
    return QX170usbLoadMixedString(h, lines);
}

int32_t SetCartridgeCounters(uint32_t drops, uint32_t perDocument) {
    Qx170InkCounter &ink = Qx170Ink();
    ink.drops.store(drops);
    // The per-document count is kept in 16 bits, so larger values stop at the top: 70000 is stored
    // as 65535, where a bare cast would give 4464.
    ink.perDocument.store(static_cast<uint16_t>(perDocument > 0xFFFF ? 0xFFFF : perDocument));
    return 0;
}

const char *FirmwareVersion() {
    const Qx170State &s = Qx170();
    // With no open connection the answer is null, so callers must test it before use. Otherwise
    // the pointer leads into the shared state and must not be freed.
    return s.OpenCount.load() != 0 ? s.FwVersion : nullptr;
}

// No version is compared here: the answer is a flag of the shared state, brought to exactly 0 or
// 1.
int32_t FirmwareBefore125() { return Qx170().fDoubleLeafingOld != 0 ? 1 : 0; }

int32_t BuilderSetting(HWND h, void *block) { return BuilderSetting_Qx170(h, block); }

int32_t ImageCalibration(HWND h, int16_t write, int16_t *value) {
    // The same 16 bits are seen as unsigned: a caller's -1 is 0xFFFF to the driver. Nothing is
    // copied, so the pointer must stay valid for the call.
    return QX170_ImageCalibration(h, write, reinterpret_cast<uint16_t *>(value));
}

int32_t ModifyPWMUltraViolet(HWND h, int32_t pwm, int32_t contrast, int32_t extra) {
    // Only pwm is narrowed to 16 bits; contrast and extra keep their full width.
    return QX170_ModifyPWMUltraViolet(h, static_cast<int16_t>(pwm), contrast, extra);
}

int32_t PhotosCalibration(HWND h, int16_t type, int32_t value) {
    // The value must fit a signed 16-bit number, as only its low 16 bits get through: 65537 would
    // arrive as 1.
    return QX170_PhotosCalibration(h, type, static_cast<int16_t>(value));
}

int32_t ReadCMC7Signal(HWND h, uint8_t *buffer, int32_t *length) {
    // The buffer size is passed by value; a null length counts as size 0.
    return QX170_ReadCMC7Signal(h, buffer, length != nullptr ? *length : 0);
}

// Two bytes of the unit into the caller's 32-bit value.
int32_t ReadFeederMotorAD(HWND h, int32_t *value) {
    // The bytes are collected in a local array first, so a failed read leaves the caller's value
    // as it was. The low byte comes first: 0x34, 0x12 gives 0x1234, or 4660.
    uint8_t ad[2] = {};
    const int32_t reply = QX170_ReadFeederMotorAD(h, ad);
    if (value != nullptr && reply == 0)
        *value = ad[0] | (ad[1] << 8);
    return reply;
}

int32_t ReadScannerData(char side, int16_t table, int16_t copy, int32_t size, void *output) {
    return QX170usbReadScannerData(side, table, copy, size, static_cast<uint8_t *>(output));
}

int32_t ReloadImage(HWND h, char side, int32_t bank, int32_t length, HANDLE *front, HANDLE *rear,
                    HANDLE *frontSecond, HANDLE *rearSecond) {
    // The four image handles are outputs passed straight through; only the bank is narrowed to 16
    // bits.
    return QX170_ReloadImage(h, side, static_cast<int16_t>(bank), length, front, rear, frontSecond, rearSecond);
}

// The unit's switch is the export's value; its mode word names the call.
int32_t SetDiagnosticMode(int16_t, int32_t value) {
    // The export has no window to give, so null is passed, and its first argument is dropped.
    return QX170_SetDiagnosticMode(nullptr, static_cast<int16_t>(value));
}

int32_t SetSerialNumber(HWND h, const char *serial, int16_t code) { return QX170_SetSerialNumber(h, serial, code); }

int32_t SetTimeSampleMICR(HWND h, int16_t value, int32_t sample) {
    return QX170_SetTimeSampleMICR(h, value, static_cast<int16_t>(sample));
}

int32_t SetTrimmerMICR(HWND h, int16_t value, int32_t trimmer) {
    return QX170_SetTrimmerMICR(h, value, static_cast<int16_t>(trimmer));
}

int32_t TestCinghia(void *record, uint8_t *buffer, int32_t *length) {
    // The cast checks nothing: record must really point to a BeltTestResult.
    return QX170_TestCinghia(static_cast<BeltTestResult *>(record), buffer, length);
}

int32_t TestElectromagnet(int32_t value) { return QX170usbTestElectromagnet(static_cast<int16_t>(value)); }

int32_t TestMotors(int32_t first, int32_t second, int32_t third) {
    return QX170_TestMotors(static_cast<int16_t>(first), static_cast<int16_t>(second), static_cast<int16_t>(third));
}

// Built once by a lambda during static initialization and const afterwards, so it can be read
// without a lock. The table starts zeroed, which leaves an operation not set here null. A slot
// takes the driver's function directly where the signatures agree, and one of the adapters above
// where they do not; a new operation needs its line here to be reachable through the table.
const Qx170DriverOps kOps = [] {
    Qx170DriverOps o{};
    o.Open = QX170_Open;
    o.OpenDiagnostica = QX170_OpenDiagnostica;
    o.Close = QX170_Close;
    o.Identify = QX170_Identify;
    o.PeripheralStatus = QX170_PeripheralStatus;
    o.Reserved = QX170usbReserved;
    o.Release = QX170usbRelease;
    o.SetPassword = QX170usbSetPassword;
    o.ProcessDetach = Qx170ProcessDetach;
    o.DocHandle = QX170_DocHandle;
    o.ReadCodeline = QX170_ReadCodeline;
    o.ReadImage = QX170_ReadImage;
    o.ReadBadge = QX170_ReadBadge;
    o.ReadBadgeWithTimeout = QX170_ReadBadgeWithTimeout;
    o.Reset = QX170_Reset;
    o.OpenDownload = QX170usbOpenDownload;
    o.DocHandleAndReadImage = QX170usbDocHandleAndReadImage;
    o.SetBinarizationParameters = QX170usbSetBinarizationParameters;
    o.SetLeaferDeltaThrust = QX170usbSetLeaferDeltaThrust;
    o.ConfigDoubleLeafingAndDocLength = QX170_ConfigDoubleLeafingAndDocLength;
    o.DoubleLeafingSensibility = QX170_DoubleLeafingSensibility;
    o.Beep = Beep;
    o.LED = Led;
    o.ChangeStampPosition = ChangeStampPosition;
    o.SetUnitSpeed = QX170_SetUnitSpeed;
    o.DisableWaitDocument = DisableWaitDocument;
    o.SetLightIntensity = QX170usbSetLightIntensity;
    o.GetPresenceInkCartridge = QX170usbGetPresenceInkCartridge;
    o.ConfigDoubleLeafing = QX170_ConfigDoubleLeafing;
    o.LoadString = QX170_LoadString;
    o.LoadStringWithCounter = QX170_LoadStringWithCounter;
    o.LoadStringWithCounterLimit = QX170usbLoadStringWithCounterLimit;
    o.LoadDigitalStringWithCounter = QX170_LoadDigitalStringWithCounter;
    o.LoadMultiStrings = LoadMultiStrings;
    o.LoadMixedString = LoadMixedString;
    o.LoadLogoToPrint = QX170_LoadLogoToPrint;
    o.SetCartridgeCounters = SetCartridgeCounters;
    o.HistoryCommand = QX170_HistoryCommand;
    o.FirmwareVersion = FirmwareVersion;
    o.FirmwareBefore125 = FirmwareBefore125;
    o.DownloadFirmware = QX170_DownloadFirmware;
    o.BuilderSetting = BuilderSetting;
    o.DumpPeripheralMemory = QX170_DumpPeripheralMemory;
    o.GetPWMValues = QX170usbGetPWMValues;
    o.ReadBytesDoubleLeafing = QX170usbReadBytesDoubleLeafing;
    o.SetPWMValues = QX170usbSetPWMValues;
    o.ImageCalibration = ImageCalibration;
    o.ModifyPWMUltraViolet = ModifyPWMUltraViolet;
    o.PhotosCalibration = PhotosCalibration;
    o.ReadCMC7Signal = ReadCMC7Signal;
    o.ReadE13BSignal = QX170_ReadE13BSignal;
    o.ReadCodelineWhitOCR = QX170_ReadCodelineWhitOCR;
    o.ReadFeederMotorAD = ReadFeederMotorAD;
    o.ReadImageOCR = QX170_ReadImageOCR;
    o.ReadPhotosValue = QX170_ReadPhotosValue;
    o.ReadScannerData = ReadScannerData;
    o.ReadTimeSampleMICR = QX170_ReadTimeSampleMICR;
    o.ReadTrimmerMICR = QX170_ReadTrimmerMICR;
    o.ReloadImage = ReloadImage;
    o.ScannerCalibration = QX170_ScannerCalibration;
    o.SetDiagnosticMode = SetDiagnosticMode;
    o.SetScannerLight = QX170_SetScannerLight;
    o.SetSerialNumber = SetSerialNumber;
    o.SetTimeSampleMICR = SetTimeSampleMICR;
    o.SetTrimmerMICR = SetTrimmerMICR;
    o.TestCinghia = TestCinghia;
    o.TestElectromagnet = TestElectromagnet;
    o.TestMotors = TestMotors;
    o.WmClose = WmClose_Qx170;
    o.WmOpen = WmOpen_Qx170;
    return o;
}();

} // namespace

// Returns the address of the one static table, valid as long as the library is loaded; the caller
// does not own it.
const Qx170DriverOps *Qx170DriverTable() { return &kOps; }
