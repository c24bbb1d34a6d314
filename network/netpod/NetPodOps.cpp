// The single-pass client's operation tables, filled when libQxApi.so loads.
#include "NetPodCalls.h"

#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"

namespace netpod {
namespace {

int32_t Identify(int16_t index, HWND hWnd, BYTE *answer, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6,
                 char *t7, char *t8, char *t9) {
    return QXpEth_Identify(index, hWnd, answer, t1, t2, t3, t4, t5, t6, t7, t8, t9);
}

int32_t AutoDoc(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y, float sizeW,
                float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout, int16_t Beep,
                int32_t SaveMode, int32_t PageNumber, int16_t OriginMeasureDoc, int32_t zero, QxRunCallback c2,
                QxRunCallback c3) {
    return QXspEth_AutoDocHandle(index, hWnd, Stamp, Validate, CodeLine, ScanMode, Sorter, NumDocument, ClearBlack,
                                 Side, SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y, sizeW, sizeH, Quality,
                                 FileFormat, WaitTimeout, Beep, SaveMode, PageNumber, OriginMeasureDoc, zero, c2, c3);
}

// The host's progress call-back for the module download running on this
// thread (the client's call-back takes no context).
thread_local void (*t_moduleProgress)(const char *) = nullptr;

void ModuleProgress(char *text) {
    if (t_moduleProgress != nullptr)
        t_moduleProgress(text);
}

// The export passes the target path as its text and the access attributes
// as an octal number; the unit takes the path as the module text and the
// attributes as their three octal digits.
int32_t DownloadModule(int16_t index, const char *Path, int32_t Value, char *Text, void (*Progress)(const char *)) {
    if (Value < 0 || Value > 0777)
        return -9;
    const uint8_t attributes[3] = {static_cast<uint8_t>('0' + ((Value >> 6) & 7)),
                                   static_cast<uint8_t>('0' + ((Value >> 3) & 7)),
                                   static_cast<uint8_t>('0' + (Value & 7))};
    t_moduleProgress = Progress;
    const int32_t reply = QXspEth_DownloadDVKmodule(index, Path, Text, attributes, &ModuleProgress);
    t_moduleProgress = nullptr;
    return reply;
}

const QxSinglePassOps kOps = [] {
    QxSinglePassOps o{};
    o.Open = &QXspEth_Open;
    o.OpenDiagnostica = &QXspOpenDiagnostica;
    o.Close = &QXspEth_Close;
    o.SetIPAddress = &QXspSetIPAddress;
    o.SetNetworkNodeName = &QXspSetNetworkNodeName;
    o.ResolveName = &QXspEth_ResolveName;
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
    return o;
}();

const QxSinglePassRunOps kRunOps = [] {
    QxSinglePassRunOps o{};
    o.AutoDocHandle = &AutoDoc;
    o.GetDocDataImageBMP = &QXspEth_GetDocDataImageBMP;
    o.StopAutoDocHandle = &QXspEth_StopAutoDocHandle;
    return o;
}();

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
    o.SetInkDrops = &SetInkDrops;
    return o;
}();

} // namespace
} // namespace netpod

namespace {
[[maybe_unused]] const bool g_registered = [] {
    QxRegisterDriver(&netpod::kOps);
    QxRegisterDriver(&netpod::kRunOps);
    QxRegisterDriver(&netpod::kServiceOps);
    return true;
}();
} // namespace
