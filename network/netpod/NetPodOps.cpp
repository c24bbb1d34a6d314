// The single-pass client's operation tables, filled when libQxApi.so loads.
#include "NetPodCalls.h"

#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxDriverWiring.h"

namespace netpod {
namespace {

// Publishes the single-pass client as three constant tables of function pointers, handed out by
// the functions at the end. Where a client function already has the signature of a table entry,
// its address goes in directly; otherwise a small adapter converts, drops or adds arguments and
// forwards the call. Download progress takes a detour through a thread-local pointer, because the
// client's call-back carries no context. The tables are built once and not changed afterwards.
int32_t Identify(int16_t index, HWND hWnd, BYTE *answer, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6,
                 char *t7, char *t8, char *t9) {
    // The names shift here: t5 lands in the client's value parameter and receives raw bytes
    // instead of text, t6 to t8 become its t5 to t7, and t9 receives the version, which can take
    // 256 bytes with its terminator.
    return QXpEth_Identify(index, hWnd, answer, t1, t2, t3, t4, t5, t6, t7, t8, t9);
}

int32_t AutoDoc(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y, float sizeW,
                float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout, int16_t Beep,
                int32_t SaveMode, int32_t PageNumber, int16_t OriginMeasureDoc, int32_t zero, QxRunCallback c2,
                QxRunCallback c3) {
    // Passes everything on in the same order. Many neighbouring arguments share the type int16_t,
    // so two swapped by mistake would still compile.
    return QXspEth_AutoDocHandle(index, hWnd, Stamp, Validate, CodeLine, ScanMode, Sorter, NumDocument, ClearBlack,
                                 Side, SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y, sizeW, sizeH, Quality,
                                 FileFormat, WaitTimeout, Beep, SaveMode, PageNumber, OriginMeasureDoc, zero, c2, c3);
}

// The host's progress call-back for the download running on this thread
// (the client's call-back takes no context).
thread_local void (*t_progress)(const char *) = nullptr;

// The function the client really calls. It looks the host's call-back up in the thread that runs
// it, so on another thread, or with a null call-back, the text is dropped.
void Progress(char *text) {
    if (t_progress != nullptr)
        t_progress(text);
}

// Hands the host's call-back to the client for the duration of one call.
class ProgressScope {
public:
    // One scope per thread at a time: a nested one would replace the outer call-back, and its end
    // would clear the pointer instead of restoring it.
    explicit ProgressScope(void (*progress)(const char *)) { t_progress = progress; }
    // Runs on every way out of the download, so no later call on this thread can reach a call-back
    // the host has since given up.
    ~ProgressScope() { t_progress = nullptr; }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
};

// The export passes the target path as its text and the access attributes
// as an octal number; the unit takes the path as the module text and the
// attributes as their three octal digits.
int32_t DownloadModule(int16_t index, const char *Path, int32_t Value, char *Text, void (*progress)(const char *)) {
    // 0777 is the largest value that fits three octal digits. The test stands before the scope, so
    // a refused value never sets the call-back.
    if (Value < 0 || Value > 0777)
        return -9;
    // Each digit is three bits, highest first: 0644 is 420, where 420 >> 6 gives 6, (420 >> 3) & 7
    // gives 4 and 420 & 7 gives 4, sent as the characters '6', '4', '4'. The array has no
    // terminator.
    const uint8_t attributes[3] = {static_cast<uint8_t>('0' + ((Value >> 6) & 7)),
                                   static_cast<uint8_t>('0' + ((Value >> 3) & 7)),
                                   static_cast<uint8_t>('0' + (Value & 7))};
    ProgressScope scope(progress);
    return QXspEth_DownloadDVKmodule(index, Path, Text, attributes, &Progress);
}

int32_t DownloadFirmware(int16_t index, const char *Path, void (*progress)(const char *)) {
    // Has to live until the download returns, since Progress reads the pointer during the call.
    ProgressScope scope(progress);
    return QXspEth_DownloadFirmware(index, Path, &Progress);
}

// The side argument of the export has no place in the unit's command.
int32_t ChangeStampPosition(int16_t index, HWND hWnd, int16_t Position, char) {
    return QXspEth_ChangeStampPosition(index, hWnd, Position, 0);
}

int32_t SetCartridgeCounters(int16_t, uint32_t InkDrops, uint32_t DropsPerDocument) {
    // The client function takes no unit, so the index is dropped and the counters are not set per
    // handle. The answer is 0 in every case.
    SetInkDrops(static_cast<int32_t>(InkDrops), static_cast<int16_t>(DropsPerDocument));
    return 0;
}

int32_t HistoryCommand(int16_t index, int16_t Type, uint8_t *Record) {
    return QXspEth_HistoryCommand(index, Type, Record);
}

int32_t SetPWMContrastUV(int16_t index, int32_t Value, int32_t Contrast) {
    // Both numbers are narrowed to 16 bits without a check, so only -32768 to 32767 arrive
    // unchanged. The same holds for the other adapters that cast an int32_t to int16_t.
    return QXspEth_SetPWMContrastUV(index, static_cast<int16_t>(Value), static_cast<int16_t>(Contrast));
}

// The caller's Value is the configuration word; the result word is the
// caller's to read, not something to send.
int32_t SetConfiguration(int32_t Value, int32_t *) {
    // The client function takes a pointer, so it gets the address of a local copy that is valid
    // only during the call.
    int32_t word = Value;
    return QXspSetConfiguration(0, &word);
}

int32_t SetDiagnosticMode(int32_t Value) { return QXspSetDiagnosticMode(static_cast<int16_t>(Value)); }

// The unit takes the serial number alone; the access code goes nowhere.
int32_t SetSerialNumber(const char *Serial, int16_t) { return QXspSetSerialNumber(Serial, nullptr); }

int32_t SetTimeSampleMICR(int16_t Type, int32_t Value) {
    return QXspSetTimeSampleMICR(Type, static_cast<int16_t>(Value));
}

int32_t SetTrimmerMICR(int16_t Type, int32_t Value) { return QXspSetTrimmerMICR(Type, static_cast<int16_t>(Value)); }

int32_t ReadCMC7Signal(HWND hWnd, uint8_t *Buffer, int32_t *Length) {
    // The cast changes only the pointer type; the bytes stay as they are and may contain zeros, so
    // Length and not a terminator tells their extent.
    return QXspReadCMC7Signal(hWnd, reinterpret_cast<char *>(Buffer), Length);
}

int32_t ReadE13BSignal(HWND hWnd, uint8_t *Buffer, int32_t *Length) {
    return QXspReadE13BSignal(hWnd, reinterpret_cast<char *>(Buffer), Length);
}

int32_t ReadTimeSampleMICR(int16_t Type, uint8_t *Buffer, int32_t Length) {
    // Length is passed by value here, unlike in the two signal readers, so the caller gets no
    // count back through it.
    return QXspReadTimeSampleMICR(Type, reinterpret_cast<char *>(Buffer), Length);
}

int32_t ReadTrimmerMICR(int16_t Type, uint8_t *Buffer, int32_t Length) {
    return QXspReadTrimmerMICR(Type, reinterpret_cast<char *>(Buffer), Length);
}

// The lambda lets the table be const and still be filled by field name, so the order of the fields
// doesn't matter. o{} sets the fields to null first; a field without a line here stays null. Code
// that runs during static initialisation elsewhere may still find the table empty.
const QxSinglePassOps kOps = [] {
    QxSinglePassOps o{};
    o.Open = &QXspEth_Open;
    o.OpenDiagnostica = &QXspOpenDiagnostica;
    o.Close = &QXspEth_Close;
    o.SetIPAddress = &QXspSetIPAddress;
    o.SetNetworkNodeName = &QXspSetNetworkNodeName;
    o.ResolveName = &QXspEth_ResolveName;
    // Names the adapter above, not the client function. The compiler compares each signature with
    // its field, so a mismatch shows up at build time and calls for an adapter.
    o.Identify = &Identify;
    o.PeripheralStatus = &QXspEth_PeripheralStatus;
    o.Reserve = &QXspEth_Reserve;
    o.Release = &QXspEth_Release;
    o.DocHandle = &QXspEth_DocHandle;
    o.ReadCodeline = &QXspEth_ReadCodeline;
    o.ReadImageFormat = &QXspEth_ReadImageFormat;
    o.ReadBadge = &QXspEth_ReadBadge;
    o.ReadBadgeWithTimeout = &QXspEth_ReadBadgeWithTimeout;
    o.Reset = &QXspEth_Reset;
    o.EthSetBinarizationParameters = &QXspEth_SetBinarizationParameters;
    o.SetBinarizationParameters = &QXspSetBinarizationParameters;
    o.DownloadDVKmodule = &DownloadModule;
    o.ChangeStampPosition = &ChangeStampPosition;
    o.SetUnitSpeed = &QXspEth_SetUnitSpeed;
    o.DisableWaitDocument = &QXspEth_DisableWaitDocument;
    o.SetThresholdClearBlack = &QXspEth_SetThresholdClearBlack;
    o.DoubleLeafingSensibility = &QXspEth_DoubleLeafingSensibility;
    o.ConfigDoubleLeafingAndDocLength = &QXspEth_ConfigDoubleLeafingAndDocLength;
    o.LoadString = &QXspEth_LoadString;
    o.LoadStringWithCounter = &QXspEth_LoadStringWithCounter;
    o.SetCartridgeCounters = &SetCartridgeCounters;
    o.HistoryCommand = &HistoryCommand;
    o.DownloadFirmware = &DownloadFirmware;
    o.SetPWMContrastUV = &SetPWMContrastUV;
    o.SetConfiguration = &SetConfiguration;
    o.ImageCalibration = &QXspImageCalibration;
    o.PhotosCalibration = &QXspPhotosCalibration;
    o.ReadCMC7Signal = &ReadCMC7Signal;
    o.ReadE13BSignal = &ReadE13BSignal;
    o.ReadTimeSampleMICR = &ReadTimeSampleMICR;
    o.ReadTrimmerMICR = &ReadTrimmerMICR;
    o.ScannerCalibration = &QXspScannerCalibration;
    o.SetDiagnosticMode = &SetDiagnosticMode;
    o.SetSerialNumber = &SetSerialNumber;
    o.SetTimeSampleMICR = &SetTimeSampleMICR;
    o.SetTrimmerMICR = &SetTrimmerMICR;
    return o;
}();

// The automatic document run has its own table; only AutoDocHandle goes through an adapter.
const QxSinglePassRunOps kRunOps = [] {
    QxSinglePassRunOps o{};
    o.AutoDocHandle = &AutoDoc;
    o.GetDocDataImageBMP = &QXspEth_GetDocDataImageBMP;
    o.StopAutoDocHandle = &QXspEth_StopAutoDocHandle;
    return o;
}();

// Takes the client's functions without adapters, also where kOps uses one. ChangeStampPosition,
// SetPWMContrastUV and the downloads thus have other parameters here than under the same names in
// kOps, and the caller must pass a progress call-back of the client's own type.
const QxSinglePassServiceOps kServiceOps = [] {
    QxSinglePassServiceOps o{};
    o.GetDocDataEx = &QXspEth_GetDocDataEx;
    o.ChangeStampPosition = &QXspEth_ChangeStampPosition;
    o.ConfigDoubleLeafingAndDocLength = &QXspEth_ConfigDoubleLeafingAndDocLength;
    o.DisableWaitDocument = &QXspEth_DisableWaitDocument;
    o.DoubleLeafingSensibility = &QXspEth_DoubleLeafingSensibility;
    o.SetPWMContrastUV = &QXspEth_SetPWMContrastUV;
    o.SetThresholdClearBlack = &QXspEth_SetThresholdClearBlack;
    o.SetUnitSpeed = &QXspEth_SetUnitSpeed;
    o.HistoryCommand = &QXspEth_HistoryCommand;
    o.LoadString = &QXspEth_LoadString;
    o.LoadStringWithCounter = &QXspEth_LoadStringWithCounter;
    o.DownloadFirmware = &QXspEth_DownloadFirmware;
    o.DownloadDVKmodule = &QXspEth_DownloadDVKmodule;
    o.ImageCalibration = &QXspImageCalibration;
    o.PhotosCalibration = &QXspPhotosCalibration;
    o.ScannerCalibration = &QXspScannerCalibration;
    o.SetConfiguration = &QXspSetConfiguration;
    o.SetDiagnosticMode = &QXspSetDiagnosticMode;
    o.SetSerialNumber = &QXspSetSerialNumber;
    o.SetTimeSampleMICR = &QXspSetTimeSampleMICR;
    o.SetTrimmerMICR = &QXspSetTrimmerMICR;
    o.ReadE13BSignal = &QXspReadE13BSignal;
    o.ReadCMC7Signal = &QXspReadCMC7Signal;
    o.ReadTimeSampleMICR = &QXspReadTimeSampleMICR;
    o.ReadTrimmerMICR = &QXspReadTrimmerMICR;
    // The client function itself, where kOps reaches it through SetCartridgeCounters with an index
    // that is ignored.
    o.SetInkDrops = &SetInkDrops;
    return o;
}();

} // namespace
} // namespace netpod

// Points to a static object that lives as long as the library is loaded, so callers may keep the
// pointer and must not free it.
const QxSinglePassOps *NetPodDriverTable() { return &netpod::kOps; }
const QxSinglePassRunOps *NetPodRunTable() { return &netpod::kRunOps; }
const QxSinglePassServiceOps *NetPodServiceTable() { return &netpod::kServiceOps; }
