// The QX6xx driver's table for the export frame, filled at library load.
#include <cstdlib>
#include <cstring>

#include "Qx6xxFirmware.h"
#include "Qx6xxFront.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRun.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxService.h"
#include "services/QxDriverTable.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

// Gathers the driver's entry points into one constant table, kOps, whose address Qx6xxDriverTable
// hands out. Many entries are the driver's own functions; the rest are the small wrappers here,
// which convert types, drop arguments the driver does not use, or check what the caller passed
// before going on. The wrappers that need to know about the unit read the shared state behind
// Qx6xx(), where an openCount of 0 means that no unit of this driver is open.
constexpr int16_t kQx6xxBadgeMinLength = 4;

// The arguments keep their order; the wrapper is needed for extBytes, which comes in as char * and
// goes on as BYTE *.
int32_t IdentifyEx(HWND hWnd, char mode, BYTE *config, char *model, char *fwVersion, char *kestroId, char *inkJetId,
                   char *serialNumber, char *dateFw, char *extBytes, char *extText)
{
    return QX6xx_IdentifyEx(hWnd, mode, config, model, fwVersion, kestroId, inkJetId, serialNumber, dateFw,
                            reinterpret_cast<BYTE *>(extBytes), extText);
}

// With no unit open the reply is -33 and neither output is touched. With one open, both outputs
// are written whatever the reply is, so the caller has to look at the reply before using them.
int32_t PeriphStatus(HWND, BYTE *senseKey, BYTE *statusBytes)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_PeriphStatus", 0, QX_TRACE_ENTRY);
    // Runs beside a call that holds the busy flag (a run, a waiting badge):
    // the device event orders the exchanges.  The open count stays a
    // condition: without it the slot may be another driver's unit.
    int32_t reply = -33;
    if (s.openCount != 0) {
        // The answer goes into locals first, so either output may be null. They start at zero,
        // which is what the caller gets if the request stores nothing.
        uint8_t sense = 0;
        uint8_t status[4] = {};
        HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(s.deviceIndex, &sense, status, nullptr, nullptr, nullptr), 1, &reply);
        if (senseKey != nullptr)
            *senseKey = sense;
        if (statusBytes != nullptr)
            std::memcpy(statusBytes, status, 4);
    }
    TraceWrite("QX6xx_PeriphStatus", reply, QX_TRACE_EXIT);
    return reply;
}

int32_t DocHandle(HWND hWnd, char mode, int16_t frontStamp, int16_t rearStamp, int16_t validate, int16_t feeder,
                  int16_t codeline, char side, int16_t scanMode, int16_t sorter, int16_t waitTimeout, int16_t beep,
                  int16_t scanDocType, int32_t internal)
{
    return QX640usbDocHandle(hWnd, mode, frontStamp, rearStamp, validate, feeder, codeline, side, scanMode, sorter,
                             waitTimeout, beep, scanDocType, internal);
}

int32_t ReadImage(HWND hWnd, char mode, int16_t clearBlack, char side, int32_t readMode, QxImageOut front,
                  QxImageOut back, QxImageOut front2, QxImageOut back2)
{
    return QX640usbReadImage(hWnd, mode, clearBlack, side, readMode, front, back, front2, back2);
}

// The three unnamed values, two after beep and one after imageSide, are accepted and dropped: they
// have no effect on this driver.
int32_t DocHandleAndReadImage(HWND hWnd, char mode, int16_t frontStamp, int16_t rearStamp, int16_t validate,
                              int16_t feeder, int16_t codeline, char side, int16_t scanMode, int16_t sorter,
                              int16_t waitTimeout, int16_t beep, int32_t, int32_t, int16_t clearBlack, char imageSide,
                              int32_t, QxImageOut front, QxImageOut back, QxImageOut front2, QxImageOut back2)
{
    return QX6xx_DocHandleAndReadImage(hWnd, mode, frontStamp, rearStamp, validate, feeder, codeline, side, scanMode,
                                       sorter, waitTimeout, beep, clearBlack, imageSide, front, back, front2, back2);
}

// Library detach: the reservation this process holds goes back; the raw
// buffers go when no unit is open, or when the library is unloaded (the
// run was joined and no host call can come any more).
void ProcessDetach()
{
    Qx6xxState &s = Qx6xx();
    // The event is set only while there is a reservation to give back, so a process without one
    // skips the release.
    if (s.reservationEvent != nullptr)
        WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
    if (s.openCount == 0 || QxProcessUnloading()) {
        std::free(s.rawFront);
        std::free(s.rawBack);
        // Cleared so that a second detach frees null pointers, which does nothing, and so that no
        // later code takes the old buffers for live ones.
        s.rawFront = s.rawBack = nullptr;
    }
}

// Hands out the text kept in the driver's state, not a copy, so the caller must not free it. Null
// means that no unit is open.
const char *InquiryText()
{
    const Qx6xxState &s = Qx6xx();
    return s.openCount != 0 ? s.vendorId : nullptr;
}

// Answers from the stored identification, with no exchange with the unit. Both conditions must
// hold: model 6440 with older firmware gives 0, and so does any other model.
int32_t IsQx640_6Fw4()
{
    const Qx6xxState &s = Qx6xx();
    return s.info.model == 6440 && s.info.fwFrom4 ? 1 : 0;
}

// A negative room is no room: nothing is written (the QX170's answer).
int32_t TestCinghia(HWND hWnd, uint8_t *buffer, int32_t *length)
{
    // A null length is passed on as null, since there is no room to convert and nowhere to write
    // the result.
    if (length == nullptr)
        return QX640usbTestCinghia(hWnd, buffer, nullptr);
    // The sign is tested before the cast, because -1 as an unsigned room would read as 4294967295
    // bytes.
    uint32_t room = *length > 0 ? static_cast<uint32_t>(*length) : 0;
    const int32_t reply = QX640usbTestCinghia(hWnd, buffer, &room);
    // Without a buffer the caller's length keeps its value, whatever the test put into room.
    if (buffer != nullptr)
        *length = static_cast<int32_t>(room);
    return reply;
}

// The badge text needs a place to go (the QX170's minimum and reply).
int32_t ReadBadge(HWND hWnd, char mode, char format, int16_t maxLength, char *buffer, int16_t *length)
{
    // A maxLength of 3 is refused with -68 before the reader is touched; 4 is the smallest that
    // goes through.
    if (buffer == nullptr || maxLength < kQx6xxBadgeMinLength)
        return -68;
    return QX600_ReadBadge(hWnd, mode, format, maxLength, buffer, length);
}

// Images the caller gives no place for are read all the same and freed.
int32_t ReloadImage(HWND hWnd, char side, int32_t bank, int32_t length, HANDLE *front, HANDLE *back, HANDLE *front2,
                    HANDLE *back2)
{
    HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
    const int32_t reply = QX640usbReloadImage(hWnd, side, bank, length, &f, &b, &f2, &b2);
    // Passes ownership on: an image stored in the caller's place is the caller's to free. A null
    // image is stored as well, so after a failed reload the places hold null and not an old
    // handle.
    auto hand = [](HANDLE *to, HANDLE image) {
        if (to != nullptr)
            *to = image;
        else if (image != nullptr)
            GlobalFree(image);
    };
    hand(front, f);
    hand(back, b);
    hand(front2, f2);
    hand(back2, b2);
    return reply;
}

int32_t SetSorterCriteria(HWND hWnd, char mode, void *criteria, int16_t count)
{
    return QX6xx_SetSorterCriteria(hWnd, mode, static_cast<const uint8_t *>(criteria), count);
}

// The export's two values are values, not places: what the unit answers
// for them is not handed back.
int32_t ReadWriteUnitMessage(HWND hWnd, int16_t mode, int32_t param1, int32_t param2, char *message)
{
    // Only the low 16 bits go on: 0x12345 becomes 0x2345 and -1 becomes 0xFFFF. The locals exist
    // because the call takes addresses.
    uint16_t a = static_cast<uint16_t>(param1);
    uint16_t b = static_cast<uint16_t>(param2);
    return QX6xx_ReadWriteUnitMessage(hWnd, mode, &a, &b, reinterpret_cast<uint8_t *>(message));
}

int32_t BuilderSetting(HWND hWnd, void *block)
{
    return BuilderSetting_Qx6xx(hWnd, block);
}

int32_t ReadScannerData(char side, int16_t table, int16_t copy, int32_t size, void *output)
{
    return QX640usbReadScannerData(side, table, copy, size, output);
}

// The lambda runs once and the result is const, so the table can be read from any thread without a
// lock. It starts value-initialised: an entry without a line here stays null unless the struct
// gives it a default. A new entry therefore needs both its field and its line.
const Qx6xxDriverOps kOps = [] {
    Qx6xxDriverOps o{};
    o.Open = QX6xx_Open;
    o.OpenDiagnostica = QX6xx_OpenDiagnostica;
    o.Close = QX6xx_Close;
    o.IdentifyEx = IdentifyEx;
    o.PeriphStatus = PeriphStatus;
    o.Reserved = Qx640usbReserved;
    o.Release = Qx640usbRelease;
    o.ProcessDetach = ProcessDetach;
    o.DocHandle = DocHandle;
    o.ReadCodeline = QX640usbReadCodeline;
    o.ReadImage = ReadImage;
    // This is the wrapper above, so the check of the buffer and its minimum comes before
    // QX600_ReadBadge. The same goes for ReloadImage, TestCinghia and the other wrapped names:
    // assigning the driver's function directly would lose the conversion or check.
    o.ReadBadge = ReadBadge;
    o.Reset = QX6xx_Reset;
    o.DocHandleAndReadImage = DocHandleAndReadImage;
    o.InquiryText = InquiryText;
    o.IsQx640_6Fw4 = IsQx640_6Fw4;
    o.SetBinarizationParameters = QX640usbSetBinarizationParameters;
    o.Beep = QX640usbBeep;
    o.LED = QX640usbLED;
    o.ChangeStampPosition = QX6xx_ChangeStampPosition;
    o.DisableWaitDocument = QX6xx_DisableWaitDocument;
    o.SetSorterCriteria = SetSorterCriteria;
    o.ConfigDoubleLeafing = QX6xx_ConfigDoubleLeafing;
    o.DoubleLeafingSensibility = QX6xx_DoubleLeafingSensibility;
    o.ConfigDoubleLeafingAndDocLength = QX6xx_ConfigDoubleLeafingAndDocLength;
    o.LoadString = QX6xx_LoadString;
    o.LoadStringWithCounterEx = QX6xx_LoadStringWithCounterEx;
    o.DownloadFirmware = QX6xx_DownloadFirmware;
    o.PhotoCalibration = QX6xx_PhotoCalibration;
    o.ScannerCalibration = QX6xx_ScannerCalibration;
    o.TestCinghia = TestCinghia;
    o.SetTimeSampleMICR = QX6xx_SetTimeSampleMICR;
    o.SetTrimmerMICR = QX6xx_SetTrimmerMICR;
    o.SetUnitSpeed = QX640usbSetUnitSpeed;
    o.ReadWriteUnitMessage = ReadWriteUnitMessage;
    o.LoadDigitalStringWithCounter = QX6xx_LoadDigitalStringWithCounter;
    o.LoadMultiStrings = QX6xx_LoadMultiStrings;
    o.LoadLogoToPrint = QX6xx_LoadLogoToPrint;
    o.HistoryCommand = QX6xx_HistoryCommand;
    o.BuilderSetting = BuilderSetting;
    o.CalibrationMICR = QX6xx_Calibration_MICR;
    o.DumpPeripheralMemory = QX6xx_DumpPeripheralMemory;
    o.GetPWMValues = QX640usbGetPWMValues;
    o.ImageCalibration = QX6xx_ImageCalibration;
    o.ModifyPWMUltraViolet = QX640_ModifyPWMUltraViolet;
    o.ReadCMC7Signal = QX6xx_ReadCMC7Signal;
    o.ReadE13BSignal = QX600_ReadE13BSignal;
    o.ReadPhotosValue = QX6xx_ReadPhotosValue;
    o.ReadScannerData = ReadScannerData;
    o.ReadTimeSampleMICR = QX6xx_ReadTimeSampleMICR;
    o.ReadTrimmerMICR = QX640usbReadTrimmerMICR;
    o.SetSerialNumber = QX6xx_SetSerialNumber;
    o.TestElectromagnet = QX640usbTestElectromagnet;
    o.ReloadImage = ReloadImage;
    o.ReadImageOCR = QX6xx_ReadImageOCR;
    o.ReadCodelineWhitOCR = QX6xx_ReadCodelineWhitOCR;
    o.SetCartridgeCounters = Qx6xxSetCartridgeCounters;
    return o;
}();

} // namespace

// The table is static and lives as long as the library is loaded; callers keep the pointer and
// never free it.
const Qx6xxDriverOps *Qx6xxDriverTable() { return &kOps; }
