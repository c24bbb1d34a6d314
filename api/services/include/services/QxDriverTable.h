// How the export frame reaches each model's driver and network client.
//
// Every driver fills one table of its operations (arguments in the driver's
// own order, the call-mode character included where the driver takes it)
// and hands it out through a plain function (services/QxDriverWiring.h);
// the kit's wiring (api/QxKitWiring.cpp) installs every table with
// QxRegisterDriver when the library loads.
//
// A driver that is not built (or not wired) leaves its table null; the
// frame then answers -1000 for that model.  A member left null answers -1000
// the same way, so a driver can fill its table one operation at a time.
// Tests install recording doubles through the same QxRegisterDriver and
// take them out again with QxRegisterDriver<Ops>(nullptr).
//
// Replies are driver replies; the frame translates them with the model's
// table.  16-bit arguments are passed as int16_t, characters as char.
#ifndef QX_DRIVER_TABLE_H
#define QX_DRIVER_TABLE_H

#include <atomic>
#include <cstdint>

#include "QxWinTypes.h"

// Image handle out-argument: a packed DIB in global memory, owned by whoever
// receives it.
using QxImageOut = HANDLE *;

// ---- QX31 (drivers/qx31) -------------------------------------------------
struct Qx31DriverOps {
    // reason: 1 attach, 0 detach; always 1.
    int32_t (*DllMain)(int32_t reason);
    // Open, OpenDiagnostica and OpenDownload have one signature, so only the member name tells
    // them apart; a table filled with two of them exchanged still builds. The second argument has
    // to be given although it is ignored, because the call helper matches arguments to parameters
    // one for one.
    int32_t (*Open)(HWND hWnd, HINSTANCE ignored);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE ignored);
    int32_t (*OpenDownload)(HWND hWnd, HINSTANCE ignored);
    // Takes neither window nor instance, so an entry that receives QxOpenArgs drops both before
    // calling it.
    int32_t (*OpenUSB)();
    int32_t (*Close)(HWND hWnd);
    // ScanDocType comes before the int32_t pointer here, while QxDocOps::docHandle receives NrDoc
    // first and ScanDocType after it. The run of int16_t arguments gives no type protection:
    // Feeder and Sorter exchanged would still build, so compare the order name by name when
    // editing a call.
    int32_t (*DocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                         int32_t *fPaperGhostReactor, int32_t internal);
    // Position and size are floats here but int32_t in QxOneDocumentArgs; QxCallDriver converts
    // them by static_cast, so a pos_x of 100 arrives as 100.0f. Sorter from those arguments has no
    // place in this call, and NumDocument and OriginMeasureDoc have no field of that name there,
    // so the entry must supply them itself.
    int32_t (*AutoDocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                             int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                             const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                             float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat,
                             int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber, void *ignored1,
                             void *ignored2, void *ignored3);
    // Results come back through the pointers, while the return value is only the reply. No buffer
    // size travels with the file name and codeline buffers, so the caller has to provide ones as
    // large as the driver writes. When the helper answers -1000 nothing was called and every
    // out-argument keeps its earlier content.
    int32_t (*GetDocData)(HWND hWnd, char waitMode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                          char *FilenameFront2, char *FilenameBack2, QxImageOut FrontImage, QxImageOut BackImage,
                          QxImageOut FrontImage2, QxImageOut BackImage2, char *CodelineSW, char *CodelineHW,
                          char *BarCode, int16_t *zeroed, void *ignored1, int32_t *PaperGhostReactor, void *ignored2);
    // Gives two results: the returned value tells how the call went, and *Reply is written through
    // the pointer. After a -1000 from QxCallDriver *Reply has not been touched, so set it before
    // the call if it is read regardless.
    int32_t (*Wait)(HWND hWnd, int32_t *Reply, void *ignored);
    // Has room for one text and its length. QxDocOps::readCodeline also brings a bar code pair and
    // an optical pair, which an entry for this driver cannot pass on.
    int32_t (*ReadCodeline)(HWND hWnd, char *Codeline, int16_t *Length);
    int32_t (*ReadCodelineWhitOCR)(HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOCR, int16_t *LengthOCR);
    // Three image handles, not four: the last pointer is an int32_t *, so images[3] of
    // QxDocOps::readImages cannot be passed in its place; the cast in QxCallDriver refuses the
    // type. That fourth handle stays as the caller set it.
    int32_t (*ReadImage)(HWND hWnd, int16_t ClearBlack, char Side, QxImageOut FrontImage, QxImageOut BackImage,
                         QxImageOut FrontImageUV, int32_t *zeroed);
    // Format is a char here and an int16_t in QxDocOps::readBadge. The cast keeps the number, so 2
    // arrives as the character code 2 and not as the digit '2'.
    int32_t (*ReadBadge)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                    int32_t Timeout);
    int32_t (*Reset)(HWND hWnd, char ResetType);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    // Length stands before String here but after it in LoadStringWithCounter. A mix-up is caught
    // when building, since a pointer cannot be cast to int16_t by static_cast.
    int32_t (*LoadString)(HWND hWnd, char Format, int16_t Length, const char *String);
    int32_t (*LoadStringWithCounter)(HWND hWnd, char Format, const char *String, int16_t Length, int32_t StartNumber,
                                     int16_t Step);
    int32_t (*LoadDigitalStringWithCounter)(HWND hWnd, char Side, const char *String, int16_t Length,
                                            int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                            int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                            int32_t Unit, float pos_x, float pos_y);
    // The record travels as void *, so any object pointer is accepted; the caller alone answers
    // for its layout and size.
    int32_t (*BuilderSetting)(HWND hWnd, void *setting288);
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float value);
    // The outputs are of three types: BYTE *, char * and, in the middle, an int16_t *.
    // QxConnectOps::identify receives only char * slots, so the number needs a local int16_t that
    // the entry turns into text or copies out afterwards; a text slot cannot be handed over
    // directly.
    int32_t (*Identify)(HWND hWnd, BYTE *Configuration, char *FwName, char *FwVersion, char *FwDate, char *SerialNumber,
                        int16_t *value, char *IdentText, char *DrawerRelease);
    // SenseKey and StatusBytes have the same type, so exchanging them builds and fills the wrong
    // buffers. The order matches K, then S, in QxConnectOps::peripheralStatus.
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    // At library unload: give back this process's reservation, free buffers.
    void (*ProcessDetach)();
    // Four int32_t in a row after the window: Type, Value, DocMin, DocMax. Qx170DriverOps has a
    // member of the same name with a fifth, DocMinAccepted, so a call cannot be copied between the
    // two tables unchanged.
    int32_t (*ConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*Beep)(HWND hWnd, int16_t NrBeep, int16_t OnTime, int16_t OffTime);
    int32_t (*LED)(HWND hWnd, int16_t Type, int16_t Time1, int16_t Time2);
    // Takes the two bounds along with the intensity; the QX170 member of this name takes the
    // intensity alone. Neither has a window argument.
    int32_t (*SetLightIntensity)(int16_t Intensity, int16_t Minimum, int16_t Maximum);
    int32_t (*ReadCertificate)(uint8_t *Certificate, int16_t *Length);
    // Length is an int32_t by value here, while ReadCertificate reports it through an int16_t *.
    // To write back what was read, pass the value the pointer was filled with, not the pointer.
    int32_t (*WriteCertificate)(const uint8_t *Certificate, int32_t Length);
    int32_t (*InkDetectorLoadCmds)(const char *FileName);
    int32_t (*InkDetectorStatus)(uint8_t *Status, char *StatusName);
    int32_t (*InkDetectorVersion)(char *v1, char *v2, char *v3, char *v4, char *v5);
    int32_t (*UltrasonicLoadCmds)(const char *FileName);
    int32_t (*UltrasonicDLStatus)(uint8_t *Status, char *StatusName);
    int32_t (*UltrasonicVersion)(char *v1, char *v2, char *v3, char *v4, char *v5);
    int32_t (*PinchRoller)(int16_t Action, int32_t internal);
    // Length comes before Buffer here, whereas the signal and sample reads further down take the
    // buffer first.
    int32_t (*GetPWMValues)(int16_t Selector, int32_t Parameter, int32_t Length, uint8_t *Buffer);
    int32_t (*ImageCalibration)(HWND hWnd, int16_t Flag, int16_t *Value);
    // Count is an int16_t. QxCallDriver narrows without a warning, so a count of 40000 would
    // arrive as 40000 - 65536 = -25536; keep it within 32767.
    int32_t (*GhostReactorReadValue)(uint8_t *Buffer, int16_t Count, int32_t TimeoutMs);
    int32_t (*GhostReactorSendCmd)(const uint8_t *Bytes, int32_t Count, int32_t internal);
    // The sensor calibration procedures fill these two.
    int32_t (*InkDetectorCalibration)(int32_t Step, int32_t Target, char *Message);
    // Same Step and Message as InkDetectorCalibration, but the middle argument is a document name
    // instead of an int32_t target. Message is a writable buffer whose size is not passed, so the
    // caller must make it large enough.
    int32_t (*UltrasonicCalibration)(int32_t Step, const char *DocName, char *Message);
    int32_t (*MoveMotor)(int16_t Direction, int16_t Steps, int16_t Wait, int32_t internal);
    int32_t (*PhotosCalibration)(HWND hWnd, int16_t Type);
    int32_t (*ReadAD)(uint8_t *Record);
    int32_t (*WriteAD)(int16_t Value, const uint8_t *Record);
    // Length is a pointer for the two signal reads, so the driver can hand a length back.
    // ReadTimeSampleMICR and ReadTrimmerMICR take it by value and can report nothing through it.
    int32_t (*ReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadPhotosValue)(HWND hWnd, uint8_t *Values1, uint8_t *Values2);
    // Size is given before the untyped Output pointer, and there is no window argument. Because
    // Output is void *, the caller must see to it that the memory really holds Size as the driver
    // counts it.
    int32_t (*ReadScannerData)(char Side, int16_t Table, int16_t Copy, int32_t Size, void *Output);
    int32_t (*ReadTimeSampleMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*ReadTrimmerMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*UltrasonicReceiveBytes)(uint8_t *Buffer, int16_t Count, int32_t TimeoutMs, int32_t internal);
    int32_t (*UltrasonicSendBytes)(const uint8_t *Bytes, int32_t Count, int32_t internal);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Type);
    int32_t (*SetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    // Value comes before Type here, and in SetTrimmerMICR below. Qx170DriverOps takes Type before
    // Value in both. With Type 1 and Value 50, this driver is called (hWnd, 50, 1) and the QX170
    // (hWnd, 1, 50); either order builds for either driver, so nothing but the declaration guards
    // it.
    int32_t (*SetTimeSampleMICR)(HWND hWnd, int16_t Value, int16_t Type);
    int32_t (*SetTrimmerMICR)(HWND hWnd, int16_t Value, int16_t Type);
    int32_t (*TestCinghia)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    // Unlike TestCinghia above, the first argument is a record and not the window. On Windows
    // types a window handle is itself a pointer and converts to void *, so passing hWnd here by
    // habit would build.
    int32_t (*TestCinghiaEx)(void *Record, uint8_t *Buffer, int32_t *Length);
    // Progress is a plain function pointer without a context argument. A capturing lambda cannot
    // be passed, and whatever the callback needs to know has to sit in static or global state that
    // outlives the download.
    int32_t (*DownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    int32_t (*HistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    // Service-library calls: the unit closed and opened again around them,
    // then its compensation tables read anew.
    int32_t (*WmClose)();
    int32_t (*WmOpen)(int32_t a, int32_t b, int32_t c, int32_t d);
    int32_t (*ReadCompensationTables)();
};

// ---- USB models with the open/close shape of one driver ------------------
// QX170 (no mode character), QX6xx and QX900 (mode 'S'; QX900 close takes 0).
struct Qx170DriverOps {
    // Same argument form as the QX31 opens, but hInst is not marked as ignored, so pass the
    // caller's real instance handle.
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst);
    int32_t (*Close)(HWND hWnd);
    // Configuration is followed by eight text buffers of one type. Their order is the only thing
    // that tells them apart, so the entry that spreads them over S[1..13] in
    // QxConnectOps::identify has to place each one by position.
    int32_t (*Identify)(HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6,
                        char *t7, char *t8);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    // Matches QxConnectOps::setPassword argument for argument, so that entry can pass its
    // arguments straight through. The password goes with an explicit Length.
    int32_t (*SetPassword)(HWND hWnd, int16_t Type, int16_t SubCode, const char *Password, int16_t Length);
    // Returns void, so it cannot go through QxCallDriver, which casts the result to int32_t. A
    // caller takes the table from QxDriver<Qx170DriverOps>() and tests both the table and this
    // member for null before calling. The same holds for ProcessDetach of the other tables.
    void (*ProcessDetach)();
    // Single-document operations.
    int32_t (*DocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                         int32_t internal);
    int32_t (*ReadCodeline)(HWND hWnd, char *Codeline, int16_t *Length);
    // The four handles are in the order of the images array of QxDocOps::readImages: front, rear,
    // second front, second rear, so images[0] to images[3] go in unchanged. NrDoc from that entry
    // has no place here.
    int32_t (*ReadImage)(HWND hWnd, int16_t ClearBlack, char Side, QxImageOut FrontImage, QxImageOut BackImage,
                         QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*ReadBadge)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                    int32_t Timeout);
    int32_t (*Reset)(HWND hWnd, char ResetType);
    // Same form as Open and OpenDiagnostica, kept apart from them in the table; check the member
    // name when filling it.
    int32_t (*OpenDownload)(HWND hWnd, HINSTANCE hInst);
    // Identical in order and types to QxDocOps::docHandleAndReadImage, 17 arguments in both, so
    // the entry only needs to forward them. Changing either list means changing the other, since a
    // run of equal int16_t arguments would hide a shift.
    int32_t (*DocHandleAndReadImage)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                                     int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout,
                                     int16_t Beep, int16_t ScanDocType, int32_t Reserved2, int16_t ClearBlack,
                                     QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                                     QxImageOut BackImage2);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
    // Unit settings.
    int32_t (*SetLeaferDeltaThrust)(int16_t DeltaThrust);
    // One argument longer than the QX31 and QX6xx forms: DocMinAccepted at the end. A call with
    // the shorter list does not build, because the helper pairs arguments and parameters one for
    // one.
    int32_t (*ConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin, int32_t DocMax,
                                               int32_t DocMinAccepted);
    int32_t (*DoubleLeafingSensibility)(HWND hWnd, int16_t Value);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*Beep)(HWND hWnd, int16_t NrBeep, int16_t OnTime, int16_t OffTime);
    int32_t (*LED)(HWND hWnd, int16_t Type, int16_t Time1, int16_t Time2);
    int32_t (*ChangeStampPosition)(HWND hWnd, int16_t Position, char Side);
    int32_t (*SetUnitSpeed)(HWND hWnd, int16_t UnitSpeed);
    int32_t (*DisableWaitDocument)(HWND hWnd, int16_t Disable);
    int32_t (*SetLightIntensity)(int16_t Intensity);
    // The answer comes in *Presence, not in the returned reply. If the member or driver is absent,
    // the reply is -1000 and *Presence is unchanged, so look at the reply first.
    int32_t (*GetPresenceInkCartridge)(int32_t *Presence);
    int32_t (*ConfigDoubleLeafing)(HWND hWnd, int32_t Type, int32_t Value, int32_t Reserved);
    int32_t (*LoadString)(HWND hWnd, char Format, int16_t Length, const char *String);
    int32_t (*LoadStringWithCounter)(HWND hWnd, char Format, const char *String, int16_t Length, int32_t StartNumber,
                                     int16_t Step);
    // The counter call with Limit and Reserved added at the end; the arguments up to Step are the
    // same as in LoadStringWithCounter. A caller without a limit uses the shorter member rather
    // than a made-up limit value.
    int32_t (*LoadStringWithCounterLimit)(HWND hWnd, char Format, const char *String, int16_t Length,
                                          int32_t StartNumber, int16_t Step, int32_t Limit, int32_t Reserved);
    int32_t (*LoadDigitalStringWithCounter)(HWND hWnd, char Side, const char *String, int16_t Length,
                                            int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                            int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                            int32_t Unit, float pos_x, float pos_y);
    // Four groups of font, string and length. The lengths belong to the string just before them,
    // and shifting one group against another is not caught by the types.
    int32_t (*LoadMultiStrings)(HWND hWnd, char Font1, const char *String1, int16_t Length1, char Font2,
                                const char *String2, int16_t Length2, char Font3, const char *String3,
                                int16_t Length3, char Font4, const char *String4, int16_t Length4);
    // Exactly the signature of LoadMultiStrings, so a table that fills one with the other's
    // function still builds. Check the name on both sides of the assignment.
    int32_t (*LoadMixedString)(HWND hWnd, char Font1, const char *String1, int16_t Length1, char Font2,
                               const char *String2, int16_t Length2, char Font3, const char *String3,
                               int16_t Length3, char Font4, const char *String4, int16_t Length4);
    int32_t (*LoadLogoToPrint)(HWND hWnd, HANDLE Logo);
    // The cartridge warning's ink drops counted by the unit and expected
    // per document.
    int32_t (*SetCartridgeCounters)(uint32_t InkDrops, uint32_t DropsPerDocument);
    int32_t (*HistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    // The unit's firmware version text as its identification read it, and
    // 1 while that firmware is older than 1.25.
    const char *(*FirmwareVersion)();
    // Compare the result with 1 instead of testing it for non-zero: through QxCallDriver an absent
    // driver or member answers -1000, which would otherwise count as old firmware.
    // FirmwareVersion, returning a pointer, cannot go through that helper at all and needs its own
    // null checks.
    int32_t (*FirmwareBefore125)();
    int32_t (*DownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    int32_t (*BuilderSetting)(HWND hWnd, void *Setting288);
    // Takes three values after the buffer. The members of this name in the other tables take two,
    // and which two differs: V1 and V3 for the QX6xx, V1 and V2 for the QX900 and QX120. An export
    // that has all three must drop the right one for its model.
    int32_t (*DumpPeripheralMemory)(HWND hWnd, uint8_t *Buffer, int32_t V1, int32_t V2, int32_t V3);
    int32_t (*GetPWMValues)(int16_t Selector, int32_t Parameter, int32_t Length, uint8_t *Buffer);
    int32_t (*ImageCalibration)(HWND hWnd, int16_t Flag, int16_t *Value);
    int32_t (*ModifyPWMUltraViolet)(HWND hWnd, int32_t Value, int32_t Contrast, int32_t Extra);
    // Has an Extra argument that the QX31 and QX6xx calls lack.
    int32_t (*PhotosCalibration)(HWND hWnd, int16_t Type, int32_t Extra);
    // Length is unsigned 16-bit and stands before Buffer. A larger value wraps in the cast: 70000
    // would arrive as 70000 - 65536 = 4464.
    int32_t (*ReadBytesDoubleLeafing)(HWND hWnd, int16_t Selector, uint16_t Length, uint8_t *Buffer);
    int32_t (*ReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadCodelineWhitOCR)(HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOCR,
                                   int16_t *LengthOCR);
    int32_t (*ReadFeederMotorAD)(HWND hWnd, int32_t *Value);
    int32_t (*ReadImageOCR)(HWND hWnd, QxImageOut Image);
    int32_t (*ReadPhotosValue)(HWND hWnd, uint8_t *Values1, uint8_t *Values2);
    int32_t (*ReadScannerData)(char Side, int16_t Table, int16_t Copy, int32_t Size, void *Output);
    int32_t (*ReadTimeSampleMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*ReadTrimmerMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    // Bank and Length are both int32_t and stand next to each other, so an exchange builds. The
    // four handles follow in the same order as in ReadImage.
    int32_t (*ReloadImage)(HWND hWnd, char Side, int32_t Bank, int32_t Length, QxImageOut FrontImage,
                           QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Type);
    int32_t (*SetDiagnosticMode)(int16_t Mode, int32_t Value);
    // Data before Length, the reverse of GetPWMValues, where Length precedes Buffer. The pointer
    // and the number cannot be swapped unnoticed, but the order must be changed when one call is
    // modelled on the other.
    int32_t (*SetPWMValues)(int16_t Selector, const uint8_t *Data, uint16_t Length);
    int32_t (*SetScannerLight)(HWND hWnd, int16_t Value);
    int32_t (*SetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    // Type before Value, for this member and SetTrimmerMICR: the opposite of the QX31 table. Value
    // is also 32 bits wide here instead of 16.
    int32_t (*SetTimeSampleMICR)(HWND hWnd, int16_t Type, int32_t Value);
    int32_t (*SetTrimmerMICR)(HWND hWnd, int16_t Type, int32_t Value);
    // Takes the record form that the QX31 table calls TestCinghiaEx, not the window form of its
    // TestCinghia. The shared name does not mean a shared first argument.
    int32_t (*TestCinghia)(void *Record, uint8_t *Buffer, int32_t *Length);
    int32_t (*TestElectromagnet)(int32_t Value);
    int32_t (*TestMotors)(int32_t V1, int32_t V2, int32_t V3);
    // Service-library calls: the unit closed and opened again around them.
    int32_t (*WmClose)();
    int32_t (*WmOpen)(int32_t a, int32_t b, int32_t c, int32_t d);
};

// The mode character is not in every member. Where a member has it, it follows hWnd or, in the
// opens, hInst; PeriphStatus, Beep, LoadLogoToPrint and others go without. It is an ordinary char,
// so in a call that also has a char Format or ResetType next to it, the two can be exchanged
// without an error. Read each signature instead of adding mode by rule.
struct Qx6xxDriverOps {
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, char mode);
    int32_t (*IdentifyEx)(HWND hWnd, char mode, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4,
                          char *t5, char *t6, char *t7, char *t8);
    // Spelt PeriphStatus here and PeripheralStatus in the other tables, so a template that names
    // the member cannot be shared with them as it stands.
    int32_t (*PeriphStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    void (*ProcessDetach)();
    // Single-document operations (mode 'S'); stamps are front and rear flags.
    int32_t (*DocHandle)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                         int16_t Feeder, int16_t CodeLine, char Side, int16_t ScanMode, int16_t Sorter,
                         int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType, int32_t internal);
    // The three text and length pairs come in the order codeline, bar code, optical, the same as
    // in QxDocOps::readCodeline. The QX120 call has no bar code pair and puts the optical one
    // second, with the same types, so do not copy argument lists between the two.
    int32_t (*ReadCodeline)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *BarCode,
                            int16_t *LengthBarCode, char *CodelineOptical, int16_t *LengthOptical);
    // An int32_t zero sits between Side and the handles, in the position where the QX120 read
    // takes NrDoc. Passing a document number here would build.
    int32_t (*ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t zero, QxImageOut FrontImage,
                         QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*ReadBadge)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*Reset)(HWND hWnd, char mode, char ResetType);
    // What the last open learnt: the unit's inquiry text ("D.V.K.  QX650"...;
    // null when none) and 1 for a QX640/6 with firmware 4 or later.
    const char *(*InquiryText)();
    // As with FirmwareBefore125, test for exactly 1: an absent driver answers -1000 through
    // QxCallDriver, and that is not a yes.
    int32_t (*IsQx640_6Fw4)();
    // Stamp is split into two flags and Feeder moves ahead of CodeLine, so the arguments of
    // QxDocOps::docHandleAndReadImage cannot be passed in their own order. With QxFrontStamp and
    // QxRearStamp and a rear value of 1, stamp 3 gives 1 and 1, stamp 2 gives 0 and 1, and stamp 1
    // gives 1 and 0. The side is needed twice: Side for the feed and ImageSide for the read.
    int32_t (*DocHandleAndReadImage)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                                     int16_t Feeder, int16_t CodeLine, char Side, int16_t ScanMode, int16_t Sorter,
                                     int16_t WaitTimeout, int16_t Beep, int32_t zero1, int32_t zero2,
                                     int16_t ClearBlack, char ImageSide, int32_t zero3, QxImageOut FrontImage,
                                     QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*Beep)(HWND hWnd, int16_t NrBeep, int16_t OnTime, int16_t OffTime);
    int32_t (*LED)(HWND hWnd, int16_t Type, int16_t Time1, int16_t Time2);
    int32_t (*ChangeStampPosition)(HWND hWnd, char mode, int16_t Position, char Side);
    int32_t (*SetUnitSpeed)(HWND hWnd, int16_t UnitSpeed);
    // Takes mode between the window and the flag; the QX170 call of this name does not.
    int32_t (*DisableWaitDocument)(HWND hWnd, char mode, int16_t Disable);
    int32_t (*SetSorterCriteria)(HWND hWnd, char mode, void *Criteria, int16_t Count);
    // Message is a writable char *, so a string literal cannot be given, even for a call that is
    // meant to send text. Its size is not passed; the buffer must suit the driver.
    int32_t (*ReadWriteUnitMessage)(HWND hWnd, int16_t Mode, int32_t Param1, int32_t Param2, char *Message);
    // Value with the plain export, Type with the extended one.
    int32_t (*ConfigDoubleLeafing)(HWND hWnd, int16_t TypeOrValue);
    // Has a Sensor before the Value, which the QX170 and QX900 members lack. Both are int16_t, so
    // an exchange would set the wrong sensor without any error.
    int32_t (*DoubleLeafingSensibility)(HWND hWnd, int16_t Sensor, int16_t Value);
    int32_t (*ConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
    int32_t (*LoadString)(HWND hWnd, char mode, char Format, int16_t Length, const char *String);
    int32_t (*LoadStringWithCounterEx)(HWND hWnd, char mode, char Format, const char *String, int16_t Length,
                                       int32_t StartNumber, int16_t Step);
    int32_t (*LoadDigitalStringWithCounter)(HWND hWnd, char Side, const char *String, int16_t Length,
                                            int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                            int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                            int32_t Unit, float pos_x, float pos_y);
    int32_t (*LoadMultiStrings)(HWND hWnd, char Font1, const char *String1, int16_t Length1, char Font2,
                                const char *String2, int16_t Length2, char Font3, const char *String3,
                                int16_t Length3, char Font4, const char *String4, int16_t Length4);
    int32_t (*LoadLogoToPrint)(HWND hWnd, HANDLE Logo);
    // No window and no mode: two unsigned 32-bit counts only. A negative signed value would arrive
    // as a very large one, -1 as 4294967295.
    int32_t (*SetCartridgeCounters)(uint32_t InkDrops, uint32_t DropsPerDocument);
    int32_t (*HistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    int32_t (*DownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    int32_t (*BuilderSetting)(HWND hWnd, void *Setting288);
    int32_t (*CalibrationMICR)(HWND hWnd, uint8_t *Buffer, int32_t Length);
    // Two values after the buffer, named V1 and V3: the middle one of the QX170's three is left
    // out, not the last.
    int32_t (*DumpPeripheralMemory)(HWND hWnd, uint8_t *Buffer, int32_t V1, int32_t V3);
    int32_t (*GetPWMValues)(int16_t Selector, int32_t Parameter, int32_t Length, uint8_t *Buffer);
    int32_t (*ImageCalibration)(HWND hWnd, int16_t Flag, int16_t *Value);
    int32_t (*ModifyPWMUltraViolet)(HWND hWnd, int32_t Value, int32_t Contrast, int32_t Extra);
    // Named PhotoCalibration, without the s that the other tables have, and without the QX170's
    // Extra.
    int32_t (*PhotoCalibration)(HWND hWnd, int16_t Type);
    int32_t (*ReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadCodelineWhitOCR)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *CodelineOCR,
                                   int16_t *LengthOCR);
    int32_t (*ReadImageOCR)(HWND hWnd, QxImageOut Image);
    int32_t (*ReadPhotosValue)(HWND hWnd, uint8_t *Values1, uint8_t *Values2);
    int32_t (*ReadScannerData)(char Side, int16_t Table, int16_t Copy, int32_t Size, void *Output);
    int32_t (*ReadTimeSampleMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*ReadTrimmerMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*ReloadImage)(HWND hWnd, char Side, int32_t Bank, int32_t Length, QxImageOut FrontImage,
                           QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    // Takes the type alone; the members of this name in the other tables take the window first.
    int32_t (*ScannerCalibration)(int16_t Type);
    int32_t (*SetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    int32_t (*SetTimeSampleMICR)(HWND hWnd, int16_t Type, int32_t Value);
    // Value before Type here, although SetTimeSampleMICR just above has Type before Value. Both
    // numbers would convert either way round, so a call copied from the line above builds and
    // sends them exchanged.
    int32_t (*SetTrimmerMICR)(HWND hWnd, int32_t Value, int16_t Type);
    int32_t (*TestCinghia)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*TestElectromagnet)(int32_t Value, int32_t Extra);
};

// Holds no document feed, codeline, image or badge entry, so document exports have nothing to call
// here; Reset is the only operation of that kind. The opens take a mode character, but the later
// calls do not.
struct Qx900DriverOps {
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    // The second argument is a number, not the mode character. Passing 'S', as the opens want,
    // would still build, because a char widens to int32_t, and would arrive as 83 instead of 0.
    int32_t (*Close)(HWND hWnd, int32_t zero);
    // No mode character, unlike IdentifyEx of the QX6xx, so the two calls need separate adapters
    // in spite of the shared name.
    int32_t (*IdentifyEx)(HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6,
                          char *t7, char *t8);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    void (*ProcessDetach)();
    int32_t (*Reset)(HWND hWnd, char ResetType);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*DoubleLeafingSensibility)(HWND hWnd, int16_t Value);
    int32_t (*HistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    int32_t (*DownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    int32_t (*CalibrationMICR)(HWND hWnd, uint8_t *Buffer, int32_t Length);
    int32_t (*DumpPeripheralMemory)(HWND hWnd, uint8_t *Buffer, int32_t V1, int32_t V2);
    // Takes the value itself and no flag or pointer, so nothing can be read back through it. The
    // QX31, QX170, QX6xx and QX120 forms pass an int16_t * after a Flag.
    int32_t (*ImageCalibration)(HWND hWnd, int16_t Value);
    int32_t (*ReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Type);
    int32_t (*SetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    // Value first and 32 bits wide, then Type, as in the QX6xx table and unlike the QX170's.
    int32_t (*SetTrimmerMICR)(HWND hWnd, int32_t Value, int16_t Type);
};

// ---- QX120: USB front end, the single IP unit, network IP units ----------
struct Qx120DriverOps {
    // Three ways to reach a unit share this table: the plain members, the Ip members for the
    // single IP unit and the Eth members for network units, which take the index first except in
    // EthOpen. A handle opened one way belongs with the operations and the close of that way; the
    // table itself does not check it.
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, char mode);
    // The IP opens take a mode character, yet IpClose and the other Ip calls do not, so mode is
    // not a mark of the whole group.
    int32_t (*IpOpen)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*IpOpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*IpClose)(HWND hWnd);
    // index: in, an index this caller already uses; out, the opened one (-1).
    int32_t (*EthOpen)(HWND hWnd, HINSTANCE hInst, const char *Address, uint16_t Port, int16_t *index);
    // The index is passed by value and first, whereas EthOpen returns it through its last
    // argument. It is hConnect - 16: handle 16 gives 0, 17 gives 1, and 15 gives -1, which lies
    // outside the network slots, so a caller must test the sign before choosing an Eth member.
    int32_t (*EthClose)(int16_t index, HWND hWnd);
    int32_t (*SetIPAddress)(const char *Address, uint16_t Port);
    int32_t (*Identify)(HWND hWnd, char mode, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5,
                        char *t6);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    void (*ProcessDetach)();
    // The single IP unit and the network IP units (index first).
    int32_t (*IpIdentify)(HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6);
    // Same outputs as IpIdentify, with the index in front and an extra int32_t zero behind the
    // texts that the other two forms do not have.
    int32_t (*EthIdentify)(int16_t index, HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4,
                           char *t5, char *t6, int32_t zero);
    int32_t (*IpPeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*EthPeripheralStatus)(int16_t index, HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    // Single-document operations.
    int32_t (*DocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc,
                         int32_t zero1, void *Reserved2, int32_t internal);
    // Ends in two int32_t zeros after NrDoc, while the USB form ends in a zero, a pointer and an
    // internal value. The entry has to drop Reserved2 here.
    int32_t (*IpDocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                           int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc,
                           int32_t zero1, int32_t zero2);
    // There is no NrDoc pointer, so this form cannot report the document number; *NrDoc of
    // QxDocOps::docHandle keeps what it held unless the entry writes it.
    int32_t (*EthDocHandle)(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                            int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                            int32_t zero1, int32_t zero2);
    // The second text pair is the optical codeline, not a bar code. The types are those of the bar
    // code pair in QxDocOps::readCodeline, so passing that pair builds and puts the optical text
    // into the wrong buffer.
    int32_t (*ReadCodeline)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *CodelineOptical,
                            int16_t *LengthOptical);
    int32_t (*IpReadCodeline)(HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOptical,
                              int16_t *LengthOptical);
    int32_t (*EthReadCodeline)(int16_t index, HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOptical,
                               int16_t *LengthOptical);
    int32_t (*ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t NrDoc, QxImageOut FrontImage,
                         QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*IpReadImage)(HWND hWnd, int16_t ClearBlack, char Side, int32_t NrDoc, QxImageOut FrontImage,
                           QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    // Returns only front and rear, and takes no NrDoc. The two further handles of
    // QxDocOps::readImages are never written by this call, so they have to be null beforehand if
    // code after it tests them.
    int32_t (*EthReadImage)(int16_t index, HWND hWnd, int16_t ClearBlack, char Side, QxImageOut FrontImage,
                            QxImageOut BackImage);
    int32_t (*ReadBadge)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*IpReadBadge)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*EthReadBadge)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String,
                            int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String,
                                    int16_t *Length, int32_t Timeout);
    int32_t (*IpReadBadgeWithTimeout)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                      int32_t Timeout);
    int32_t (*EthReadBadgeWithTimeout)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String,
                                       int16_t *Length, int32_t Timeout);
    // mode and ResetType are two chars side by side; exchanged they build and ask for a different
    // reset. IpReset and EthReset have only ResetType.
    int32_t (*ResetEx)(HWND hWnd, char mode, char ResetType);
    int32_t (*IpReset)(HWND hWnd, char ResetType);
    int32_t (*EthReset)(int16_t index, HWND hWnd, char ResetType);
    // One document started, reported through the three callbacks.
    int32_t (*DocHandleOverlapped)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                                   char Side, int16_t ScanMode, int16_t ClearBlack, char WaitMode, int16_t Beep,
                                   int32_t Reserved1, int32_t Reserved2, int32_t Reserved3, void *Callback1,
                                   void *Callback2, void *Callback3, int32_t Reserved4);
    // A rectangle (pixels) of an image of document NrDoc.
    int32_t (*ReadImagePiece)(HWND hWnd, char mode, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y,
                              int32_t sizeW, int32_t sizeH, QxImageOut hImage);
    // The same rectangle as ReadImagePiece, position first and then size, without the mode
    // character. The four int32_t are not told apart by type.
    int32_t (*IpReadImagePiece)(HWND hWnd, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y, int32_t sizeW,
                                int32_t sizeH, QxImageOut hImage);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*DisableWaitDocument)(HWND hWnd, char mode, int16_t Disable);
    int32_t (*SetOpticalWindows)(HWND hWnd, char mode, void *Windows, int16_t Count);
    int32_t (*ReadCertificate)(uint8_t *Certificate, int16_t *Length);
    int32_t (*WriteCertificate)(const uint8_t *Certificate, int32_t Length);
    int32_t (*InkDetectorLoadCmds)(const char *FileName);
    int32_t (*InkDetectorStatus)(uint8_t *Status, char *StatusName);
    int32_t (*InkDetectorVersion)(char *v1, char *v2, char *v3, char *v4, char *v5);
    int32_t (*ConfigDoubleLeafing)(HWND hWnd, int32_t Type, int32_t Value, int32_t Reserved);
    int32_t (*ConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
    int32_t (*DoubleLeafingSensibility)(HWND hWnd, int16_t Value);
    int32_t (*LoadString)(HWND hWnd, char mode, char Format, int16_t Length, const char *String);
    int32_t (*LoadStringWithCounter)(HWND hWnd, char mode, char Format, const char *String, int16_t Length,
                                     int32_t StartNumber, int16_t Step);
    // Has no mode character although LoadStringWithCounter just above has one. Adding it by
    // analogy shifts the list and does not build.
    int32_t (*LoadStringWithCounterLimit)(HWND hWnd, char Format, const char *String, int16_t Length,
                                          int32_t StartNumber, int16_t Step, int32_t Limit, int32_t Reserved);
    int32_t (*LoadDigitalStringWithCounter)(HWND hWnd, char Side, const char *String, int16_t Length,
                                            int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                            int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                            int32_t Unit, float pos_x, float pos_y);
    int32_t (*HistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    int32_t (*DownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    int32_t (*BuilderSetting)(HWND hWnd, void *Setting288);
    int32_t (*CalibrationMICR)(HWND hWnd, uint8_t *Buffer, int32_t Length);
    int32_t (*DumpPeripheralMemory)(HWND hWnd, uint8_t *Buffer, int32_t V1, int32_t V2);
    int32_t (*GhostReactorReadValue)(uint8_t *Buffer, int16_t Count, int32_t TimeoutMs);
    int32_t (*GhostReactorSendCmd)(const uint8_t *Bytes, int32_t Count, int32_t internal);
    int32_t (*InkDetectorCalibration)(int32_t Step, int32_t Target, char *Message);
    int32_t (*ImageCalibration)(HWND hWnd, int16_t Flag, int16_t *Value);
    // Has no window: Type comes first, then Extra and a zero. The QX170 form starts with the
    // window, and IpPhotosCalibration below takes the window and Type only.
    int32_t (*PhotosCalibration)(int16_t Type, int32_t Extra, int32_t zero);
    int32_t (*ReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadCodelineWhitOCR)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *CodelineOCR,
                                   int16_t *LengthOCR);
    int32_t (*ReadTimeSampleMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    // No Type argument here, while ReadTimeSampleMICR above still has one. An export that receives
    // a Type has to drop it for this unit.
    int32_t (*ReadTrimmerMICR)(HWND hWnd, uint8_t *Buffer, int32_t Length);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Type);
    int32_t (*SetDiagnosticMode)(int16_t Mode, int32_t Value);
    int32_t (*SetInImageCalibration)(int32_t Value);
    int32_t (*SetScannerLight)(HWND hWnd, int16_t Value);
    int32_t (*SetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    int32_t (*SetTimeSampleMICR)(HWND hWnd, int16_t Type, int32_t Value);
    // Value alone, with no Type, so the caller's type cannot reach the driver.
    int32_t (*SetTrimmerMICR)(HWND hWnd, int32_t Value);
    int32_t (*TestCinghia)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    // The single IP unit.
    int32_t (*IpDisableWaitDocument)(HWND hWnd, int16_t Disable);
    int32_t (*IpSetThresholdClearBlack)(HWND hWnd, int16_t Threshold);
    int32_t (*IpDoubleLeafingSensibility)(HWND hWnd, int16_t Value);
    int32_t (*IpConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin,
                                                 int32_t DocMax);
    int32_t (*IpLoadString)(HWND hWnd, char Format, int16_t Length, const char *String);
    int32_t (*IpHistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    int32_t (*IpDownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    // Has two results: the returned reply and *Result. The pointer is written only if the call is
    // made, so after -1000 its content is the caller's own.
    int32_t (*IpSetConfiguration)(int32_t Value, int32_t *Result);
    int32_t (*IpBuilderSetting)(HWND hWnd, void *Setting288);
    int32_t (*IpCalibrationMICR)(HWND hWnd, uint8_t *Buffer, int32_t Length);
    int32_t (*IpDumpPeripheralMemory)(HWND hWnd, uint8_t *Buffer, int32_t V1, int32_t V2);
    int32_t (*IpImageCalibration)(HWND hWnd, int16_t Flag, int16_t *Value);
    int32_t (*IpPhotosCalibration)(HWND hWnd, int16_t Type);
    int32_t (*IpReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*IpReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*IpReadTimeSampleMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*IpReadTrimmerMICR)(HWND hWnd, uint8_t *Buffer, int32_t Length);
    // ClearBlack is passed and there is no Length, the reverse of the QX170 and QX6xx ReloadImage.
    // Bank is the only number before the handles.
    int32_t (*IpReloadImage)(HWND hWnd, int16_t ClearBlack, char Side, int32_t Bank, QxImageOut FrontImage,
                             QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*IpScannerCalibration)(HWND hWnd, int16_t Type);
    int32_t (*IpSetDiagnosticMode)(int16_t Mode, int32_t Value);
    int32_t (*IpSetInImageCalibration)(int32_t Value);
    int32_t (*IpSetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    int32_t (*IpSetTimeSampleMICR)(HWND hWnd, int16_t Type, int32_t Value);
    int32_t (*IpSetTrimmerMICR)(HWND hWnd, int32_t Value);
    // The network IP units (index first).
    int32_t (*EthDisableWaitDocument)(int16_t index, HWND hWnd, int16_t Disable);
    int32_t (*EthSetThresholdClearBlack)(int16_t index, HWND hWnd, int16_t Threshold);
    int32_t (*EthDoubleLeafingSensibility)(int16_t index, HWND hWnd, int16_t Value);
    // The IP form with the index in front. The index is an int16_t before the window, so
    // forgetting it is caught by the argument count.
    int32_t (*EthConfigDoubleLeafingAndDocLength)(int16_t index, HWND hWnd, int32_t Type, int32_t Value,
                                                  int32_t DocMin, int32_t DocMax);
    int32_t (*EthLoadString)(int16_t index, HWND hWnd, char Format, int16_t Length, const char *String);
    int32_t (*EthHistoryCommand)(int16_t index, HWND hWnd, int16_t Type, uint8_t *Record);
    int32_t (*EthDownloadFirmware)(int16_t index, HWND hWnd, const char *Path, void (*Progress)(const char *));
};

// ---- network single-pass client (units behind a NetPod, Model 999) ------
// Its replies are API replies already.
struct QxSinglePassOps {
    // The model comes first and the opened index comes back through the last argument. The other
    // members that take an index take it by value and in front, so it must be kept from here for
    // the later calls and for Close.
    int32_t (*Open)(int16_t model, HWND hWnd, HINSTANCE hInst, const char *Address, uint16_t Port, int16_t *index);
    // Takes no HINSTANCE, unlike Open, so QxOpenArgs::hInst is dropped here.
    int32_t (*OpenDiagnostica)(int16_t model, HWND hWnd, const char *Address, uint16_t Port, int16_t *index);
    int32_t (*Close)(int16_t index, HWND hWnd);
    int32_t (*SetIPAddress)(const char *Address, uint16_t Port);
    int32_t (*SetNetworkNodeName)(const char *Name, uint16_t Port);
    // Writes the answer into Address, whose size is not passed. The caller provides a buffer large
    // enough for the text and reads it only after a good reply.
    int32_t (*ResolveName)(const char *Name, char *Address);
    // Nine text buffers after the Answer bytes, more than the driver tables have, so an adapter
    // for this client cannot share their argument list.
    int32_t (*Identify)(int16_t index, HWND hWnd, BYTE *Answer, char *t1, char *t2, char *t3, char *t4, char *t5,
                        char *t6, char *t7, char *t8, char *t9);
    int32_t (*PeripheralStatus)(int16_t index, HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserve)(int16_t index, HWND hWnd, int32_t Timeout);
    int32_t (*Release)(int16_t index, HWND hWnd);
    // The bar code, document number and reserved pointers of the export do not appear; the list
    // ends with a zero after ScanDocType.
    int32_t (*DocHandle)(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                         int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                         int16_t ScanDocType, int32_t zero);
    int32_t (*ReadCodeline)(int16_t index, HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOptical,
                            int16_t *LengthOptical);
    // Images in the caller's format (0/4 DIB, 1 JPEG, 2 TIFF), with sizes.
    int32_t (*ReadImageFormat)(int16_t index, HWND hWnd, int16_t ClearBlack, char Side, int16_t ImageFormat,
                               int16_t Quality, int16_t Method, int16_t Threshold, QxImageOut FrontImage,
                               int32_t *FrontSize, QxImageOut RearImage, int32_t *RearSize, QxImageOut FrontImage2,
                               int32_t *Front2Size, QxImageOut RearImage2, int32_t *Rear2Size);
    int32_t (*ReadBadge)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String,
                                    int16_t *Length, int32_t Timeout);
    int32_t (*Reset)(int16_t index, HWND hWnd, char ResetType);
    // Bitonal parameters: a unit opened by address (index) or the single
    // unit of the plain connect.
    int32_t (*EthSetBinarizationParameters)(int16_t index, HWND hWnd, int16_t Method, int16_t Threshold,
                                            float Margine);
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*ChangeStampPosition)(int16_t index, HWND hWnd, int16_t Position, char Side);
    int32_t (*SetUnitSpeed)(int16_t index, HWND hWnd, int16_t UnitSpeed);
    int32_t (*DisableWaitDocument)(int16_t index, HWND hWnd, int16_t Disable);
    int32_t (*SetThresholdClearBlack)(int16_t index, HWND hWnd, int16_t Threshold);
    int32_t (*DoubleLeafingSensibility)(int16_t index, HWND hWnd, int16_t Value);
    int32_t (*ConfigDoubleLeafingAndDocLength)(int16_t index, HWND hWnd, int32_t Type, int32_t Value,
                                               int32_t DocMin, int32_t DocMax);
    int32_t (*LoadString)(int16_t index, HWND hWnd, char Format, int16_t Length, const char *String);
    // One member serves counters with and without a limit, where the QX170 and QX120 tables have
    // two. WithLimit is the switch between the forms, and the arguments behind it must be given in
    // either case.
    int32_t (*LoadStringWithCounter)(int16_t index, HWND hWnd, char Format, const char *String, int16_t Length,
                                     int32_t StartNumber, int16_t Step, int32_t WithLimit, int32_t Limit,
                                     int32_t Reserved);
    // Takes the index but no window, as do HistoryCommand, the downloads and SetPWMContrastUV
    // below, whereas the settings above take both.
    int32_t (*SetCartridgeCounters)(int16_t index, uint32_t InkDrops, uint32_t DropsPerDocument);
    int32_t (*HistoryCommand)(int16_t index, int16_t Type, uint8_t *Record);
    int32_t (*DownloadFirmware)(int16_t index, const char *Path, void (*Progress)(const char *));
    // Value stands between the path and the writable Text. The member of this name in
    // QxSinglePassServiceOps has another list, with a const text and a byte array, so a function
    // written for one cannot fill the other.
    int32_t (*DownloadDVKmodule)(int16_t index, const char *Path, int32_t Value, char *Text,
                                 void (*Progress)(const char *));
    int32_t (*SetPWMContrastUV)(int16_t index, int32_t Value, int32_t Contrast);
    // The unit of the plain connect.
    int32_t (*SetConfiguration)(int32_t Value, int32_t *Result);
    int32_t (*ImageCalibration)(int16_t Flag, int16_t *Value);
    int32_t (*PhotosCalibration)(HWND hWnd, int16_t Type);
    int32_t (*ReadCMC7Signal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadE13BSignal)(HWND hWnd, uint8_t *Buffer, int32_t *Length);
    int32_t (*ReadTimeSampleMICR)(int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*ReadTrimmerMICR)(int16_t Type, uint8_t *Buffer, int32_t Length);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Type);
    // Takes the value only; the Mode that the driver tables put first is not passed on.
    int32_t (*SetDiagnosticMode)(int32_t Value);
    int32_t (*SetSerialNumber)(const char *Serial, int16_t AccessCode);
    int32_t (*SetTimeSampleMICR)(int16_t Type, int32_t Value);
    int32_t (*SetTrimmerMICR)(int16_t Type, int32_t Value);
};

// ---- network-sharing client (a QX170 shared by another PC, Model 171) ---
// 16-bit replies; the frame widens them with their sign.
struct QxSharingOps {
    // Hands out the connection number through the last pointer, and the calls below begin with
    // that number in place of a window. A reply is 16 bits: -1000 has the bit pattern 0xFC18,
    // which widened with its sign stays -1000 but read as unsigned would become 64536. The cast to
    // int32_t in QxCallDriver keeps the sign.
    int16_t (*Open)(const char *Address, uint16_t Port, int16_t model, uint16_t *connection);
    int16_t (*Close)(uint16_t connection);
    int16_t (*Identify)(uint16_t connection, BYTE *Answer, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6);
    int16_t (*PeripheralStatus)(uint16_t connection, BYTE *SenseKey, BYTE *StatusBytes);
    int16_t (*Reserve)(uint16_t connection, int32_t Timeout);
    int16_t (*Release)(uint16_t connection);
    // Neither window nor trailing reserved value: the arguments run from Stamp to ScanDocType
    // after the connection.
    int16_t (*DocHandle)(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                         int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                         int16_t ScanDocType);
    int16_t (*ReadCodeline)(uint16_t connection, char *Codeline, int16_t *Length);
    // Needs ScanMode, which QxDocOps::readImages does not receive as an argument.
    // QxDocUnit::scanMode carries it from the connection's record, so the entry takes it from
    // there.
    int16_t (*ReadImage)(uint16_t connection, int16_t ClearBlack, char Side, int16_t ScanMode, QxImageOut FrontImage,
                         QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int16_t (*Reset)(uint16_t connection, char ResetType);
    // Print string, double leafing, history (Count bytes of the 512 the
    // server sends).
    int16_t (*LoadString)(uint16_t connection, char Format, int16_t Length, const char *String);
    int16_t (*ConfigDoubleLeafingAndDocLength)(uint16_t connection, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
    // Reads Count bytes into an untyped buffer, which must hold at least that many. Clearing is a
    // separate call here, while the driver tables have one HistoryCommand with a Type.
    int16_t (*ReadHistory)(uint16_t connection, void *Buffer, int32_t Count);
    int16_t (*ClearHistory)(uint16_t connection);
};

// ---- embedded driver libraries (QX120 over RS-232, QX220, QX600) --------
// Written out and bound at the first connect; one table per model code,
// registered by the code that binds them.  They get no connection handle.
struct QxEmbeddedDriverOps {
    // Says which model the table is for. QxRegisterEmbeddedDriver receives nothing but the table,
    // and several models share this one struct type, so this field is the only thing in the call
    // that can name the slot; set it before registering.
    int16_t model; // 121, 221 or 600
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, char mode);
    // Entries every embedded driver has (mode 'S').
    int32_t (*Identify)(HWND hWnd, char mode, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4);
    // Takes the mode character, unlike the status calls of the USB driver tables, although the
    // rest of the list is the same.
    int32_t (*PeripheralStatus)(HWND hWnd, char mode, BYTE *SenseKey, BYTE *StatusBytes);
    // Codeline, bar code and optical pairs in the order of QxDocOps::readCodeline, so the pairs
    // can be passed as they come, with mode added after the window.
    int32_t (*ReadCodeline)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *BarCode,
                            int16_t *LengthBarCode, char *CodelineOptical, int16_t *LengthOptical);
    int32_t (*ReadBadge)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
    // The document entry, image read and reset of each library keep their
    // own argument lines: one member per form, the model's own filled.
    // Qx120_rs
    int32_t (*Qx120DocHandle)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                              int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                              int32_t *NrDoc, int32_t zero1, int32_t zero2);
    // The last two arguments are pointers, so pass nullptr and not 0. Once a literal 0 has gone
    // through the helper's parameter pack it is an ordinary int, and static_cast cannot make a
    // pointer of it.
    int32_t (*Qx120ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t NrDoc,
                              QxImageOut FrontImage, QxImageOut BackImage, QxImageOut zero1, QxImageOut zero2);
    int32_t (*Qx120ReadBadgeWithTimeout)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String,
                                         int16_t *Length, int32_t Timeout);
    // Takes no reset type, so the one given by the caller cannot reach this library. The Qx220
    // form is the same, and the Qx600 form has a char in that place that is named zero.
    int32_t (*Qx120Reset)(HWND hWnd, char mode);
    // Qx220_usb
    int32_t (*Qx220DocHandle)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                              int16_t ScanMode, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t Feeder);
    // Like the Qx120 form but without NrDoc between Side and the handles. The two last handles are
    // passed as null pointers here too, while the Qx600 form returns images in them.
    int32_t (*Qx220ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, QxImageOut FrontImage,
                              QxImageOut BackImage, QxImageOut zero1, QxImageOut zero2);
    int32_t (*Qx220Reset)(HWND hWnd, char mode);
    // Qx600_scsi
    int32_t (*Qx600DocHandle)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                              int16_t Feeder, int16_t CodeLine, char Side, int16_t ScanMode, int16_t Sorter,
                              int16_t WaitTimeout, int16_t Beep, int32_t zero1, int32_t zero2);
    int32_t (*Qx600ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t zero,
                              QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                              QxImageOut BackImage2);
    int32_t (*Qx600Reset)(HWND hWnd, char mode, char zero);
    // Qx120_rs: 16-bit arguments widened with their sign.
    int32_t (*Qx120DocHandleOverlapped)(HWND hWnd, char mode, int32_t Stamp, int32_t Validate, int32_t CodeLine,
                                        char Side, int32_t ScanMode, int32_t ClearBlack, int32_t WaitMode,
                                        int32_t Beep, int32_t Reserved1, int32_t Reserved2, int32_t Reserved3,
                                        void *Callback1, void *Callback2, void *Callback3, int32_t Reserved4);
    // Argument for argument the list of Qx120DriverOps::ReadImagePiece, so one adapter order
    // serves both tables.
    int32_t (*Qx120ReadImagePiece)(HWND hWnd, char mode, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y,
                                   int32_t sizeW, int32_t sizeH, QxImageOut hImage);
    // ---- settings, printing, diagnostics and service ----
    int32_t (*ChangeStampPosition)(HWND hWnd, char mode, int16_t Position, char Side);
    int32_t (*SetOpticalWindows)(HWND hWnd, char mode, void *Windows, int16_t Count);
    int32_t (*SetSorterCriteria)(HWND hWnd, char mode, void *Criteria, int16_t Count);
    // Threshold is a single unsigned byte. The cast keeps only the low eight bits: 300 would
    // arrive as 44 and -1 as 255, so check the range before the call.
    int32_t (*SetThresholdClearBlack)(HWND hWnd, char mode, uint8_t Threshold);
    // Qx220_usb and Qx600_scsi: the type (or the plain export's value),
    // then the sensitivity of sensor 11.
    int32_t (*ConfigDoubleLeafing)(HWND hWnd, int16_t TypeOrValue);
    int32_t (*DoubleLeafingSensibility)(HWND hWnd, int16_t Sensor, int16_t Value);
    // Qx120_rs
    int32_t (*Qx120ConfigDoubleLeafing)(HWND hWnd, int16_t Type, int16_t Value, int16_t Reserved);
    // One byte again, and no Sensor, unlike DoubleLeafingSensibility above, which serves the other
    // two libraries.
    int32_t (*Qx120DoubleLeafingSensibility)(HWND hWnd, uint8_t Value);
    int32_t (*LoadString)(HWND hWnd, char mode, char Format, int16_t Length, const char *String);
    // There is no Length between String and StartNumber, unlike the USB drivers. The length given
    // by the caller is not passed on, so the text itself has to end where it should.
    int32_t (*LoadStringWithCounter)(HWND hWnd, char mode, char Format, const char *String, int32_t StartNumber,
                                     int16_t Step);
    int32_t (*HistoryCommand)(HWND hWnd, int16_t Type, uint8_t *Record);
    int32_t (*DownloadFirmware)(HWND hWnd, const char *Path, void (*Progress)(const char *));
    // Three int32_t followed by three single bytes. The last three are narrowed by the cast and
    // keep only the values 0 to 255.
    int32_t (*RS232Configuration)(int32_t v1, int32_t v2, int32_t v3, uint8_t v4, uint8_t v5, uint8_t v6);
    int32_t (*SetConfiguration)(int32_t Value, int32_t *Result);
    int32_t (*BuilderSetting)(HWND hWnd, void *Setting288);
    // Length is 16 bits here and in the two MICR reads below, but 32 bits in the USB tables. An
    // export's int32_t length above 32767 would change sign in the cast.
    int32_t (*CalibrationMICR)(HWND hWnd, uint8_t *Buffer, int16_t Length);
    int32_t (*ImageCalibration)(HWND hWnd, int16_t Flag, int16_t *Value);
    int32_t (*PhotosCalibration)(HWND hWnd, int16_t Type);
    int32_t (*ReadTimeSampleMICR)(HWND hWnd, int16_t Type, uint8_t *Buffer, int16_t Length);
    int32_t (*ReadTrimmerMICR)(HWND hWnd, uint8_t *Buffer, int16_t Length);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Type);
    int32_t (*SetDiagnosticMode)(int16_t Mode, int32_t Value);
    int32_t (*SetInImageCalibration)(int32_t Value);
    int32_t (*SetSerialNumber)(HWND hWnd, const char *Serial, int16_t AccessCode);
    // Value is an int16_t here, while the QX170, QX6xx and QX120 tables take it as int32_t; a
    // larger value loses its upper half.
    int32_t (*SetTimeSampleMICR)(HWND hWnd, int16_t Type, int16_t Value);
    int32_t (*SetTrimmerMICR)(HWND hWnd, int16_t Value);
};

// ---- registration --------------------------------------------------------
// One slot per table type; the embedded drivers have one slot per model.
template <class Ops>
inline std::atomic<const Ops *> &QxDriverSlot() {
    // A static in a function template gives one slot for each Ops type, shared by every source
    // file that includes this header. The atomic starts from a constant null pointer, so the slot
    // is usable even while other static objects are still being set up, which matters because
    // tables are installed when the library loads.
    static std::atomic<const Ops *> slot{nullptr};
    // Returned by reference so that storing and loading work on the same atomic. Two tables of one
    // type cannot be installed together: the later one replaces the earlier.
    return slot;
}

// Keeps the pointer and copies nothing, so the table must stay alive and unchanged as long as it
// is installed and as long as a call through it may still be running. Null takes the driver out
// again.
template <class Ops>
inline void QxRegisterDriver(const Ops *ops) {
    // The release store pairs with the acquire load in QxDriver: a thread that sees the new
    // pointer also sees the members written before it was registered. Fill the table first and
    // register it last.
    QxDriverSlot<Ops>().store(ops, std::memory_order_release);
}

// Answers null until a table is registered. Code that uses it directly, for members that do not
// return a number, has to check the table and the member itself.
template <class Ops>
inline const Ops *QxDriver() {
    return QxDriverSlot<Ops>().load(std::memory_order_acquire);
}

// Embedded drivers by stored model code (121, 221, 600); null when unbound.
const QxEmbeddedDriverOps *QxEmbeddedDriver(int16_t model);
// Takes only the table, without a model argument, so there is no way here to install a null for
// one model as QxRegisterDriver<Ops>(nullptr) does for a driver.
void QxRegisterEmbeddedDriver(const QxEmbeddedDriverOps *ops);

// Calls a driver operation, or answers -1000 when the driver or that
// operation is absent: Ops is the table type, op the member.
//     int32_t r = QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Close, hWnd);
template <class Ops, class R, class... P, class... A>
inline int32_t QxCallDriver(R (*Ops::*op)(P...), A &&...args) {
    // The slot is read once into a local, so the null test and the call see the same table even if
    // another thread registers a different one in between.
    const Ops *ops = QxDriver<Ops>();
    // The order of the two tests matters: the table must be known to exist before a member is read
    // from it. The answer -1000 looks the same for a missing table and a missing member, and also
    // the same as a driver that replies -1000 itself.
    if (ops == nullptr || ops->*op == nullptr)
        return -1000;
    // Casts each argument to its parameter's type, pairing the two packs one for one, so a wrong
    // number of arguments does not build. Number conversions are silent: 32769 for an int16_t
    // becomes -32767. Unrelated pointer types are refused. The result is cast too, which widens
    // the sharing client's int16_t with its sign.
    return static_cast<int32_t>((ops->*op)(static_cast<P>(args)...));
}

// The same for an embedded driver's entry, by stored model code.
template <class R, class... P, class... A>
inline int32_t QxCallEmbedded(int16_t model, R (*QxEmbeddedDriverOps::*op)(P...), A &&...args) {
    // The table depends on the model code at run time, not on the type, so the lookup takes the
    // model. A library that has not been bound yet gives null here and the caller gets -1000; this
    // helper does not bind it.
    const QxEmbeddedDriverOps *ops = QxEmbeddedDriver(model);
    // The second test also catches a member of another library: with model 221, Qx120Reset is null
    // if the table fills only its own forms, and the answer is -1000 instead of a call with the
    // wrong arguments.
    if (ops == nullptr || ops->*op == nullptr)
        return -1000;
    // model only selects the table and is not passed on; args starts with the library's own first
    // argument, usually the window.
    return static_cast<int32_t>((ops->*op)(static_cast<P>(args)...));
}


// ---- network single-pass client: settings, badge, service, downloads -----
// The calls of the single-pass client that the settings, service and image
// exports reach (index = hConnect - 16; the handle-less ones address the
// unit opened last).  Replies are API replies already.
struct QxSinglePassServiceOps {
    // The JPEG and TIFF groups have the same form: resolution, front handle and size, rear handle
    // and size. The BMP group has a resolution and two handles but no sizes, and the UV group has
    // a type, one front handle and its size. Because the groups differ in length, count the
    // arguments from the start of a group when editing a call.
    int32_t (*GetDocDataEx)(int16_t index, HWND hWnd, int32_t flags, char *CodelineHW, int16_t DpiImagesJPEG,
                            HANDLE *FrontJPEG, int32_t *FrontSizeJPEG, HANDLE *RearJPEG, int32_t *RearSizeJPEG,
                            int16_t DpiImagesTIFF, HANDLE *FrontTIFF, int32_t *FrontSizeTIFF, HANDLE *RearTIFF,
                            int32_t *RearSizeTIFF, int16_t DpiImagesBMP, HANDLE *FrontBMP, HANDLE *RearBMP,
                            int16_t TypeImageUV, HANDLE *FrontUV, int32_t *FrontSizeUV, int32_t *NrPrinted);
    // The last argument is an unused int16_t, where QxSinglePassOps::ChangeStampPosition takes a
    // char Side. A side passed here would be accepted by the cast and not used.
    int32_t (*ChangeStampPosition)(int16_t index, HWND hWnd, int16_t Position, int16_t unused);
    int32_t (*ConfigDoubleLeafingAndDocLength)(int16_t index, HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
    int32_t (*DisableWaitDocument)(int16_t index, HWND hWnd, int16_t Disable);
    int32_t (*DoubleLeafingSensibility)(int16_t index, HWND hWnd, int16_t Value);
    // Both numbers are int16_t, while QxSinglePassOps takes int32_t for them. Values outside
    // -32768 to 32767 do not survive the cast.
    int32_t (*SetPWMContrastUV)(int16_t index, int16_t Pwm, int16_t Contrast);
    int32_t (*SetThresholdClearBlack)(int16_t index, HWND hWnd, int16_t Threshold);
    int32_t (*SetUnitSpeed)(int16_t index, HWND hWnd, int16_t Speed);
    int32_t (*HistoryCommand)(int16_t index, int16_t Type, void *Record);
    int32_t (*LoadString)(int16_t index, HWND hWnd, char Format, int16_t Length, const char *String);
    // Has the same ten arguments as the member in QxSinglePassOps, but the last is called
    // LastValue here and Reserved there. LimitFlag and Limit must be given even for a counter
    // without a limit.
    int32_t (*LoadStringWithCounter)(int16_t index, HWND hWnd, char Format, const char *String, int16_t Length,
                                     int32_t StartNumber, int16_t Step, int32_t LimitFlag, int32_t Limit,
                                     int32_t LastValue);
    // Progress takes char * here and const char * in the driver tables. Function pointers of the
    // two kinds do not convert into each other, so a caller's callback needs a small function in
    // between that passes the text on.
    int32_t (*DownloadFirmware)(int16_t index, const char *FileName, void (*Progress)(char *text));
    // ModuleBytes[3] as a parameter is really a pointer, so the 3 is not enforced: a shorter array
    // or null would be accepted. The caller has to give three readable bytes.
    int32_t (*DownloadDVKmodule)(int16_t index, const char *FileName, const char *ModuleText,
                                 const uint8_t ModuleBytes[3], void (*Progress)(char *text));
    int32_t (*ImageCalibration)(int16_t Write, int16_t *Value);
    int32_t (*PhotosCalibration)(HWND hWnd, int16_t Flag);
    int32_t (*ScannerCalibration)(HWND hWnd, int16_t Flag);
    // The first argument is not used; the int32_t behind Word is what the call works on, so its
    // address must be valid.
    int32_t (*SetConfiguration)(int32_t unused, int32_t *Word);
    int32_t (*SetDiagnosticMode)(int16_t Mode);
    // AccessCode is text here and an int16_t in QxSinglePassOps and the driver tables. The cast
    // cannot turn a number into a string, so the entry must format it first and keep the buffer
    // alive during the call.
    int32_t (*SetSerialNumber)(const char *Serial, const char *AccessCode);
    int32_t (*SetTimeSampleMICR)(int16_t Selector, int16_t Value);
    int32_t (*SetTrimmerMICR)(int16_t Selector, int16_t Value);
    // Buffer is a char * for the four reads from here on, while the driver tables use uint8_t *.
    // static_cast does not convert between the two, so an export holding a uint8_t * has to
    // reinterpret it before using the helper.
    int32_t (*ReadE13BSignal)(HWND hWnd, char *Buffer, int32_t *Length);
    int32_t (*ReadCMC7Signal)(HWND hWnd, char *Buffer, int32_t *Length);
    int32_t (*ReadTimeSampleMICR)(int16_t Selector, char *Buffer, int32_t Length);
    int32_t (*ReadTrimmerMICR)(int16_t Selector, char *Buffer, int32_t Length);
    // Ink of the unit's printer, from the print-string exports: the
    // running drop count and the drops one printed document takes.
    void (*SetInkDrops)(int32_t DropCount, int16_t DropsPerDocument);
};

#endif // QX_DRIVER_TABLE_H
