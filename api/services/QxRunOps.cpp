// The automatic-run tables: per model, the export's arguments in its
// driver's order.
#include "services/QxRunOps.h"

#include <utility>

#include "services/QxApiState.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxSettings.h"
#include "services/QxSharingState.h"

namespace {

// A run start that returns at once, and the synchronous mode of the waits
// and stops.
constexpr char kStartMode = 'T';
constexpr char kSyncMode = 'S';
// The data calls wait for the next document.
constexpr char kWaitMode = 'W';

// An embedded library's run entry, or -1000 when absent.
template <class R, class... P, class... A>
int32_t CallEmbeddedRun(int16_t model, R (*QxEmbeddedRunOps::*op)(P...), A &&...args) {
    // The model number picks the library, so it has to match the entry asked for. A missing
    // library and a library without this entry give the same -1000, and nothing is called.
    const QxEmbeddedRunOps *ops = QxEmbeddedRun(model);
    if (ops == nullptr || ops->*op == nullptr)
        return -1000;
    // Each argument is cast to the entry's own parameter type, so floats and wider integers narrow
    // without a compiler warning. An int 0 can't be cast to a pointer this way, which is why the
    // callers write nullptr for pointer parameters and 0 for numbers.
    return static_cast<int32_t>((ops->*op)(static_cast<P>(args)...));
}

// The counterpart of CallEmbeddedRun for drivers reached through QxCallDriver. The arguments are
// forwarded with their own types and not cast here.
template <class Ops, class R, class... P, class... A>
int32_t CallRun(R (*Ops::*op)(P...), A &&...args) {
    return QxCallDriver<Ops>(op, std::forward<A>(args)...);
}

// ---- start rewriting ----------------------------------------------------------------

// The units with one stamp: the rear stamp (2) and both (3) print the one.
int16_t SingleStamp(int16_t stamp) { return stamp == 2 || stamp == 3 ? 1 : stamp; }
// The QX6xx units' front and rear stamps; the QX600 numbers its rear stamp
// 1, the QX640 2.
int16_t FrontStamp(int16_t stamp) { return stamp == 1 || stamp == 3 ? 1 : 0; }
// The set argument is the number the unit gives its rear stamp. With stamp 3 on a QX640,
// FrontStamp gives 1 and this gives 2, so both print; with stamp 1 this gives 0 and only the front
// one does.
int16_t RearStamp(int16_t stamp, int16_t set) { return stamp == 2 || stamp == 3 ? set : 0; }
// The embedded QX220 and QX600 libraries number the scan modes otherwise.
int16_t LegacyScanMode(int16_t mode) {
    // Modes other than 2 to 5 go through as they are, so the result is not unique: 3 and 0 both
    // give 0, and 2 and 1 both give 1. Apply it once only, since a second pass would change some
    // results again.
    switch (mode) {
    case 2: return 1;
    case 3: return 0;
    case 4: return 6;
    case 5: return 7;
    default: return mode;
    }
}

// ---- starts ---------------------------------------------------------------------------

int32_t Qx31Start(const QxRunStart &a) {
    // This start takes no kStartMode, and the stamp goes down without SingleStamp. The sorter and
    // the callbacks of the run are not handed on.
    return QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::AutoDocHandle, a.hWnd, a.Stamp, a.Validate, a.CodeLine,
                                       a.ScanMode, a.NumDocument, a.ClearBlack, a.Side, a.SaveImage,
                                       a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH,
                                       a.OriginMeasureDoc, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep,
                                       a.SaveMode, a.PageNumber, nullptr, nullptr, nullptr);
}

// The QX120 over USB and its RS-232 library take the same arguments.
template <class Entry>
int32_t Qx120Start(Entry entry, const QxRunStart &a) {
    // The argument order is kept here once for both libraries, and entry only decides which of
    // them is called. A null goes in just before Callback2, and Callback1 is not handed on.
    return entry(a.hWnd, kStartMode, SingleStamp(a.Stamp), a.Validate, a.CodeLine, a.ScanMode, a.NumDocument,
                 a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y, a.sizeW,
                 a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber,
                 a.OriginMeasureDoc, nullptr, a.Callback2, a.Callback3);
}
int32_t Qx120UsbStart(const QxRunStart &a) {
    // The lambda takes its arguments by value with their deduced types, so the nullptr in
    // Qx120Start stays a nullptr_t and can still become a pointer parameter.
    return Qx120Start([](auto... v) { return CallRun<Qx120RunOps>(&Qx120RunOps::AutoDocHandleEx, v...); }, a);
}
int32_t Qx120RsStart(const QxRunStart &a) {
    // Goes through the embedded library of model 121, so a missing library answers -1000 here.
    return Qx120Start(
        [](auto... v) { return CallEmbeddedRun(121, &QxEmbeddedRunOps::Qx120AutoDocHandleEx, v...); }, a);
}

int32_t Qx130Start(const QxRunStart &a) {
    // Without a network slot the unit is reached by the IP entry, which has no index argument.
    // Neither this call nor the one below takes kStartMode, and both pass the stamp unchanged.
    if (!a.networkSlot)
        return CallRun<Qx120RunOps>(&Qx120RunOps::IpAutoDocHandleEx, a.hWnd, a.Stamp, a.Validate, a.CodeLine,
                                    a.ScanMode, a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile,
                                    a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.Quality, a.FileFormat,
                                    a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, a.OriginMeasureDoc, 0,
                                    a.Callback2, a.Callback3);
    // The network form has the same arguments after a leading netIndex, which tells the driver
    // which unit is meant. Keep the two lists in step when one changes.
    return CallRun<Qx120RunOps>(&Qx120RunOps::EthAutoDocHandle, a.netIndex, a.hWnd, a.Stamp, a.Validate, a.CodeLine,
                                a.ScanMode, a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile,
                                a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.Quality, a.FileFormat,
                                a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, a.OriginMeasureDoc, 0, a.Callback2,
                                a.Callback3);
}

// A QX170 opened in place of a QX120 stamps as its settings say; sorters
// 2 to 4 are its one pocket 2.
int32_t Qx170Start(const QxRunStart &a) {
    // A copy, because the run's arguments are const and the settings may replace the stamp.
    // SingleStamp is applied to the copy further down, so a 2 or 3 from the settings also ends as
    // 1.
    int16_t stamp = a.Stamp;
    if (QxQx170AsQx120().load() != 0) {
        char model[32];
        ReadIniQx170AsQx120(&stamp, model, sizeof model);
    }
    // Sorter 3 becomes 2, for example, while 0, 1 and 5 go down as given.
    const int16_t sorter = a.Sorter >= 2 && a.Sorter <= 4 ? 2 : a.Sorter;
    return CallRun<Qx170RunOps>(&Qx170RunOps::AutoDocHandle, a.hWnd, SingleStamp(stamp), a.Validate, a.CodeLine,
                                a.ScanMode, sorter, a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile,
                                a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.OriginMeasureDoc, a.Quality,
                                a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, a.ScanDocType);
}

// The sharing client numbers its saves from 0 each run and takes the
// window in millimetres (OriginMeasureDoc 20: inches).
int32_t SharingStart(const QxRunStart &a) {
    // Reset before the client is looked up, so the counter is back at 0 even when the start then
    // fails with -1000.
    QxSharingSaveCounter().store(0);
    float x = a.pos_x, y = a.pos_y, w = a.sizeW, h = a.sizeH;
    // Works on copies, so the caller keeps its inches. A pos_x of 2 inches becomes 50.8, and the
    // cast to int16_t in the call drops the fraction, leaving 50. With other origins the values
    // are taken as millimetres already and are only cut to whole numbers.
    if (a.OriginMeasureDoc == 20) {
        x *= 25.4f;
        y *= 25.4f;
        w *= 25.4f;
        h *= 25.4f;
    }
    // The table is fetched and tested here because the call needs a first argument from
    // a.sharing(), which must not be run when the client, its entry or the function itself is
    // absent.
    const QxSharingRunOps *ops = QxDriver<QxSharingRunOps>();
    if (ops == nullptr || ops->AutoDocHandle == nullptr || a.sharing == nullptr)
        return -1000;
    // No folder, file name, file format or save mode is passed at the start. SharingDocument gives
    // the path, format and mode from the run's settings with each document instead.
    return ops->AutoDocHandle(a.sharing(), a.Stamp, a.Validate, a.CodeLine, a.ScanMode, 0, a.Sorter, a.NumDocument,
                              a.ClearBlack, a.Side, a.SaveImage, a.WaitTimeout, a.Beep, a.Quality,
                              static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                              static_cast<int16_t>(h));
}

int32_t Qx220Start(const QxRunStart &a) {
    // Besides the scan mode, ClearBlack is renumbered: 1 becomes 2, and other values, 0 included,
    // go down unchanged. The stamp isn't split into front and rear as it is for the QX600.
    return CallEmbeddedRun(221, &QxEmbeddedRunOps::Qx220AutoDocHandleEx, a.hWnd, kStartMode, a.Stamp, a.Validate,
                           a.CodeLine, a.Sorter, LegacyScanMode(a.ScanMode), a.NumDocument,
                           a.ClearBlack == 1 ? 2 : a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile,
                           a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.Quality, a.FileFormat,
                           a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, a.OriginMeasureDoc, 0, a.Callback2,
                           a.Callback3);
}

// QX600: the plain start passes 0 after Beep, the VB form its ReadMode.
template <bool VB>
int32_t Qx600Start(const QxRunStart &a) {
    // This library has its own numbers for the first two values: 0 becomes 10 and 1 becomes 12. A
    // value above 1 is passed on as given.
    const int16_t clearBlack = a.ClearBlack == 0 ? 10 : a.ClearBlack == 1 ? 12 : a.ClearBlack;
    // VB is a template argument, so one body serves both entries, which must keep the same
    // signature. The window is cut to whole numbers, 10.9 becoming 10, and sizeH has no place in
    // the call. Of the callbacks only Callback1 is handed on.
    return CallEmbeddedRun(600, VB ? &QxEmbeddedRunOps::Qx600AutoDocHandleVB : &QxEmbeddedRunOps::Qx600AutoDocHandle,
                           a.hWnd, kStartMode, FrontStamp(a.Stamp), RearStamp(a.Stamp, 1), a.Validate, a.CodeLine,
                           LegacyScanMode(a.ScanMode), a.Sorter, a.NumDocument, clearBlack, a.Side, a.Beep,
                           VB ? a.ScanDocType : 0, a.SaveImage, a.DirectoryFile, a.BaseFilename,
                           static_cast<int16_t>(a.pos_x), static_cast<int16_t>(a.pos_y),
                           static_cast<int16_t>(a.sizeW), a.Quality, a.FileFormat, a.WaitTimeout, a.Reserved,
                           a.SaveMode, a.PageNumber, a.Callback1);
}

// QX640/650: the plain start and the VB forms take the same arguments; the
// VB forms pass their ReadMode after Beep, the plain start 0.
template <decltype(Qx6xxRunOps::AutoDocHandle) Qx6xxRunOps::*Entry, bool VB>
int32_t Qx6xxStart(const QxRunStart &a) {
    // Entry has the exact type of AutoDocHandle, so an entry with another argument list does not
    // compile here. Unlike Qx600Start, this keeps the scan mode and ClearBlack as given, passes
    // the window uncut with its height and origin, and hands on all three callbacks.
    return CallRun<Qx6xxRunOps>(Entry, a.hWnd, kStartMode, FrontStamp(a.Stamp), RearStamp(a.Stamp, 2), a.Validate,
                                a.CodeLine, a.ScanMode, a.Sorter, a.NumDocument, a.ClearBlack, a.Side, a.Beep,
                                VB ? a.ScanDocType : 0, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x,
                                a.pos_y, a.sizeW, a.sizeH, a.OriginMeasureDoc, a.Quality, a.FileFormat, a.WaitTimeout,
                                a.Reserved, a.SaveMode, a.PageNumber, a.Callback1, a.Callback2, a.Callback3);
}

// Calls no driver and answers 0 whatever the arguments are.
int32_t NoStart(const QxRunStart &) { return 0; }

int32_t Qx900CallbackStart(QxCallbackRunForm form, const Qx900RunArgs *a) {
    // A form other than the first three, including a value added to the enum later, ends at
    // AutoDocHandleWithAllCallback. The four entries must share one type for this choice to
    // compile.
    auto op = form == QxCallbackRunForm::Plain    ? &Qx900RunOps::AutoDocHandle
              : form == QxCallbackRunForm::VB     ? &Qx900RunOps::AutoDocHandleVB
              : form == QxCallbackRunForm::VBSync ? &Qx900RunOps::AutoDocHandleVBSync
                                                  : &Qx900RunOps::AutoDocHandleWithAllCallback;
    // The argument block goes down as the pointer it came in, with no stamp, sorter or scan mode
    // rewritten on the way.
    return QxCallDriver<Qx900RunOps>(op, a);
}

int32_t NetPodStart(const QxRunStart &a) {
    // netIndex names the unit and comes before the window. The stamp is reduced to the single one,
    // but the sorter goes down unchanged, with none of the folding of 2 to 4 that Qx170Start does.
    return CallRun<QxSinglePassRunOps>(&QxSinglePassRunOps::AutoDocHandle, a.netIndex, a.hWnd, SingleStamp(a.Stamp),
                                       a.Validate, a.CodeLine, a.ScanMode, a.Sorter, a.NumDocument, a.ClearBlack,
                                       a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y,
                                       a.sizeW, a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode,
                                       a.PageNumber, a.OriginMeasureDoc, 0, a.Callback2, a.Callback3);
}

// ---- documents ------------------------------------------------------------------------

int32_t Qx31Document(const QxRunDoc &d) {
    // Takes both image pairs and both reserved name arguments, but CodelinesOptical has no place
    // in this call and stays unfilled.
    return QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::GetDocData, d.hWnd, kWaitMode, d.NrDoc, d.FilenameFront,
                                       d.FilenameBack, d.Reserved1, d.Reserved2, d.FrontImage, d.BackImage,
                                       d.FrontImage2, d.BackImage2, d.CodelineSW, d.CodelineHW, d.BarCode,
                                       d.Reserved3, d.NrPrinted, d.Reserved4, nullptr);
}

int32_t Qx120Document(const QxRunDoc &d) {
    // The second image pair and the first two reserved arguments are sent as null, so this call
    // leaves the caller's FrontImage2 and BackImage2 alone.
    return CallRun<Qx120RunOps>(&Qx120RunOps::GetDocData, d.hWnd, kWaitMode, d.NrDoc, d.FilenameFront,
                                d.FilenameBack, nullptr, nullptr, d.FrontImage, d.BackImage, nullptr, nullptr,
                                d.CodelineSW, d.CodelineHW, d.BarCode, d.CodelinesOptical, d.Reserved3, d.NrPrinted,
                                d.Reserved4, nullptr);
}

int32_t Qx121Document(const QxRunDoc &d) {
    // The same order as Qx120Document, except that null goes in for Reserved4 as well.
    return CallEmbeddedRun(121, &QxEmbeddedRunOps::Qx120GetDocData, d.hWnd, kWaitMode, d.NrDoc, d.FilenameFront,
                           d.FilenameBack, nullptr, nullptr, d.FrontImage, d.BackImage, nullptr, nullptr,
                           d.CodelineSW, d.CodelineHW, d.BarCode, d.CodelinesOptical, d.Reserved3, d.NrPrinted,
                           nullptr, nullptr);
}

int32_t Qx130Document(const QxRunDoc &d) {
    // The choice matches the one in Qx130Start, so a run has to be read with the same networkSlot
    // and netIndex it was started with. The network entry takes neither a wait mode nor NrDoc, so
    // the document number is not handed on.
    if (d.networkSlot)
        return CallRun<Qx120RunOps>(&Qx120RunOps::EthGetDocData, d.netIndex, d.hWnd, d.FilenameFront,
                                    d.FilenameBack, nullptr, nullptr, d.FrontImage, d.BackImage, nullptr, nullptr,
                                    d.CodelineSW, d.CodelineHW, d.BarCode, d.CodelinesOptical, d.Reserved3,
                                    d.NrPrinted, d.Reserved4, nullptr);
    // The IP entry does take the wait mode and NrDoc, in the same order as the USB one.
    return CallRun<Qx120RunOps>(&Qx120RunOps::IpGetDocData, d.hWnd, kWaitMode, d.NrDoc, d.FilenameFront,
                                d.FilenameBack, nullptr, nullptr, d.FrontImage, d.BackImage, nullptr, nullptr,
                                d.CodelineSW, d.CodelineHW, d.BarCode, d.CodelinesOptical, d.Reserved3, d.NrPrinted,
                                d.Reserved4, nullptr);
}

int32_t Qx170Document(const QxRunDoc &d) {
    // This driver wants CodeLine and ClearBlack again with each document, so they come from the
    // stored run settings. No wait mode is passed, and NrDoc stands after the bar code, not near
    // the front as for the QX120.
    return CallRun<Qx170RunOps>(&Qx170RunOps::GetDocData, d.hWnd, d.settings.CodeLine, d.settings.ClearBlack,
                                d.FilenameFront, d.FilenameBack, d.Reserved1, d.Reserved2, d.FrontImage, d.BackImage,
                                d.FrontImage2, d.BackImage2, d.CodelineSW, d.CodelineHW, d.BarCode, d.NrDoc,
                                d.CodelinesOptical, d.NrPrinted);
}

// The sharing client saves the images itself, by the run's settings.
int32_t SharingDocument(const QxRunDoc &d) {
    // The same guard as in SharingStart: d.sharing() is run only once the client and its entry are
    // known to be there, and otherwise the reply is -1000.
    const QxSharingRunOps *ops = QxDriver<QxSharingRunOps>();
    if (ops == nullptr || ops->GetDocData == nullptr || d.sharing == nullptr)
        return -1000;
    const QxRunSettings &s = d.settings;
    // The settings must be those of the run in progress, since side, scan mode, path, format and
    // quality are taken from them for each document. Only the hardware codeline is asked for.
    return ops->GetDocData(d.sharing(), s.Side, s.ScanMode, s.SaveImage, s.FileFormat, s.ImagePath, s.Quality,
                           s.SaveMode, s.PageNumber, d.CodelineHW, d.FrontImage, d.BackImage, d.FrontImage2,
                           d.BackImage2, d.FilenameFront, d.FilenameBack, d.Reserved1, d.Reserved2, d.NrPrinted,
                           d.NrDoc);
}

int32_t SharingCodeline(const QxRunDoc &d) {
    // Reads the codeline and the document number without the images. It tests its own entry,
    // ShrGetDocData, so a client may offer GetDocData and still answer -1000 here.
    const QxSharingRunOps *ops = QxDriver<QxSharingRunOps>();
    if (ops == nullptr || ops->ShrGetDocData == nullptr || d.sharing == nullptr)
        return -1000;
    return ops->ShrGetDocData(d.sharing(), d.settings.Side, d.settings.ScanMode, d.CodelineHW, d.NrDoc);
}

int32_t Qx221Document(const QxRunDoc &d) {
    // The library has room for one extra image only: FrontImage2 is passed, while BackImage2,
    // Reserved2 and NrDoc are not handed on.
    return CallEmbeddedRun(221, &QxEmbeddedRunOps::Qx220GetDocData, d.hWnd, kWaitMode, d.FilenameFront,
                           d.FilenameBack, d.Reserved1, d.FrontImage, d.BackImage, d.FrontImage2, d.CodelineSW,
                           d.CodelineHW, d.BarCode, d.CodelinesOptical, d.Reserved3, d.NrPrinted, nullptr, 0);
}

// The QX600 library and the QX640 driver take the same arguments.
template <class Entry>
int32_t Qx6xxDocument(Entry entry, const QxRunDoc &d) {
    // NrDoc comes after NrPrinted here. As both callers share this list, a change to the order
    // reaches the embedded QX600 library and the QX640 driver together.
    return entry(d.hWnd, kWaitMode, d.FilenameFront, d.FilenameBack, d.Reserved1, d.Reserved2, d.FrontImage,
                 d.BackImage, d.FrontImage2, d.BackImage2, d.CodelineSW, d.CodelineHW, d.BarCode, d.CodelinesOptical,
                 d.Reserved3, d.NrPrinted, d.NrDoc, nullptr, 0);
}
int32_t Qx600Document(const QxRunDoc &d) {
    return Qx6xxDocument([](auto... v) { return CallEmbeddedRun(600, &QxEmbeddedRunOps::Qx600GetDocData, v...); },
                         d);
}
// Serves GetDocData and GetDocDataSync, which have the same type. Because Entry is a template
// argument, the lambda can use it without a capture.
template <decltype(Qx6xxRunOps::GetDocData) Qx6xxRunOps::*Entry>
int32_t Qx602Document(const QxRunDoc &d) {
    return Qx6xxDocument([](auto... v) { return CallRun<Qx6xxRunOps>(Entry, v...); }, d);
}

// The QX900 answers a reply word the API does not hand on.
template <decltype(Qx900RunOps::GetDocData) Qx900RunOps::*Entry>
int32_t Qx900Document(const QxRunDoc &d) {
    int16_t word = 0;
    // Zeros fill the places of the reserved names and the second image pair, so FrontImage2 and
    // BackImage2 are not handed on.
    return CallRun<Qx900RunOps>(Entry, d.hWnd, d.FilenameFront, d.FilenameBack, 0, 0, d.FrontImage, d.BackImage, 0, 0,
                                d.CodelineSW, d.CodelineHW, &word, d.NrDoc, 0);
}

int32_t NetPodDocument(const QxRunDoc &d) {
    // Each of the four image pointers is followed by a null argument. Keep the pairs together when
    // editing, or an image lands in the wrong place. NrDoc, the bar code and the software codeline
    // are not passed.
    return CallRun<QxSinglePassRunOps>(&QxSinglePassRunOps::GetDocDataImageBMP, d.netIndex, d.hWnd, d.CodelineHW, 0,
                                       0, 0, d.FrontImage, nullptr, d.BackImage, nullptr, d.FrontImage2, nullptr,
                                       d.BackImage2, nullptr, d.FilenameFront, d.FilenameBack, d.Reserved1,
                                       d.Reserved2, d.NrPrinted);
}

int32_t NetPodEncoded(const QxEncodedDoc &d) {
    // The groups run JPEG, TIFF, BMP, UV. JPEG and TIFF images each come with a size, the BMP ones
    // have none, and UV has a front image only.
    return QxCallDriver<QxSinglePassServiceOps>(
        &QxSinglePassServiceOps::GetDocDataEx, d.netIndex, d.hWnd, d.flags, d.CodelineHW, d.DpiImagesJPEG,
        d.FrontImageJPEG, d.FrontSizeJPEG, d.RearImageJPEG, d.RearSizeJPEG, d.DpiImagesTIFF, d.FrontImageTIFF,
        d.FrontSizeTIFF, d.RearImageTIFF, d.RearSizeTIFF, d.DpiImagesBMP, d.FrontImageBMP, d.RearImageBMP,
        d.TypeImageUV, d.FrontImageUV, d.FrontSizeUV, d.NrPrinted);
}

// ---- waits and stops ------------------------------------------------------------------

template <int16_t Model>
void EmbeddedWait(HWND hWnd) {
    // The reply is dropped because a wait returns nothing, so a missing library, -1000 inside,
    // looks to the caller like a wait that ended at once.
    CallEmbeddedRun(Model, &QxEmbeddedRunOps::Wait, hWnd, kSyncMode);
}
template <int16_t Model>
constexpr QxServiceOp<int32_t (*)(int16_t, HWND)> kEmbeddedStop{[](int16_t, HWND hWnd) {
    // Model is a template argument, so the lambda captures nothing and can turn into the plain
    // function pointer the table holds. The unnamed first parameter is the network index, which
    // matters only to the single-pass client's stop.
    return CallEmbeddedRun(Model, &QxEmbeddedRunOps::StopAutoDocHandle, hWnd, kSyncMode);
}};
// The drivers whose wait and stop take the window alone.
template <class Ops>
void Wait(HWND hWnd) {
    // As with EmbeddedWait, the driver's reply is lost here.
    CallRun<Ops>(&Ops::Wait, hWnd);
}
// Fits only drivers whose StopAutoDocHandle takes the window and nothing else. The QX120 also
// wants a mode and so has its own lambda in its table.
template <class Ops>
constexpr QxServiceOp<int32_t (*)(int16_t, HWND)> kStop{
    [](int16_t, HWND hWnd) { return CallRun<Ops>(&Ops::StopAutoDocHandle, hWnd); }};

// The false marks a reply still in the driver's own numbering.
template <auto Fn>
constexpr QxServiceOp<decltype(Fn)> kDriver{Fn, false};
// The true marks a reply that is already an API reply, as from the single-pass client or the fixed
// 0 of NoStart. Choosing the wrong one of the two wrappers would mislabel the reply: a driver's
// 13, for one, means 19 for a QX120.
template <auto Fn>
constexpr QxServiceOp<decltype(Fn)> kApi{Fn, true};

} // namespace

// clang-format off
constexpr QxRunOps kQx31RunOps{
    [](HWND hWnd) {
        // The driver wants somewhere to put a reply, but a wait has no way to return it, so it
        // ends with this call.
        int32_t reply = 0;
        QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Wait, hWnd, &reply, nullptr);
    },
    kDriver<&Qx31Start>, {}, {}, false, false,
    // The run stops before its next document; the host drains the ring
    // with QXGetDocData until the end is reported.
    kStop<Qx31RunOps>,
    kDriver<&Qx31Document>, 0, QxQuietWhile::Never,
    {}, {}, {}, {}};

// Wait and stop are written out because this driver takes kSyncMode after the window, which Wait
// and kStop do not pass. The plain and the VB start share one function, so ScanDocType has no
// effect on either.
constexpr QxRunOps kQx120RunOps{
    [](HWND hWnd) { CallRun<Qx120RunOps>(&Qx120RunOps::Wait, hWnd, kSyncMode); },
    kDriver<&Qx120UsbStart>, kDriver<&Qx120UsbStart>, {}, false, false,
    {[](int16_t, HWND hWnd) { return CallRun<Qx120RunOps>(&Qx120RunOps::StopAutoDocHandle, hWnd, kSyncMode); }},
    kDriver<&Qx120Document>, 0, QxQuietWhile::Never,
    {}, {}, {}, {}};

// Every call here goes to the embedded library of model 121, so without that library the start,
// stop and document calls give -1000, while the wait returns silently.
constexpr QxRunOps kQx121RunOps{
    &EmbeddedWait<121>,
    kDriver<&Qx120RsStart>, kDriver<&Qx120RsStart>, {}, false, false,
    kEmbeddedStop<121>,
    kDriver<&Qx121Document>, 0, QxQuietWhile::Never,
    {}, {}, {}, {}};

// The IP unit's run ends by itself: no wait, no stop.
constexpr QxRunOps kQx130RunOps{
    nullptr,
    kDriver<&Qx130Start>, {}, {}, false, false,
    {},
    kDriver<&Qx130Document>, 0, QxQuietWhile::Never,
    {}, {}, {}, {}};

// Both VB starts are empty, though Qx170Start itself passes ScanDocType to the driver with the
// plain start.
constexpr QxRunOps kQx170RunOps{
    &Wait<Qx170RunOps>,
    kDriver<&Qx170Start>, {}, {}, false, false,
    kStop<Qx170RunOps>,
    kDriver<&Qx170Document>, 35, QxQuietWhile::Qx170AsQx120,
    {}, {}, {}, {}};

// Everything goes through the sharing client. This is the only table that fills the codeline
// entry, and it has neither a wait nor a stop, so users of the table must test for the null wait.
constexpr QxRunOps kQx171RunOps{
    nullptr,
    kDriver<&SharingStart>, {}, {}, false, true,
    {},
    kDriver<&SharingDocument>, 0, QxQuietWhile::Never,
    kDriver<&SharingCodeline>, {}, {}, {}};

// The stop is empty although there is a wait, so having one does not imply the other. The plain
// and the VB start are the same function.
constexpr QxRunOps kQx221RunOps{
    &EmbeddedWait<221>,
    kDriver<&Qx220Start>, kDriver<&Qx220Start>, {}, true, false,
    {},
    kDriver<&Qx221Document>, 0, QxQuietWhile::Never,
    {}, {}, {}, {}};

// The two starts differ in the library entry they reach and in whether ScanDocType or 0 follows
// Beep.
constexpr QxRunOps kQx600RunOps{
    &EmbeddedWait<600>,
    kDriver<&Qx600Start<false>>, kDriver<&Qx600Start<true>>, {}, true, false,
    kEmbeddedStop<600>,
    kDriver<&Qx600Document>, 0, QxQuietWhile::Never,
    {}, {}, {}, {}};

// The one table with all three starts. The plain and VB runs are read with GetDocData, while the
// synchronous reading, GetDocDataSync, has an entry of its own near the end.
constexpr QxRunOps kQx602RunOps{
    &Wait<Qx6xxRunOps>,
    kDriver<&Qx6xxStart<&Qx6xxRunOps::AutoDocHandle, false>>,
    kDriver<&Qx6xxStart<&Qx6xxRunOps::AutoDocHandleVBEx, true>>,
    kDriver<&Qx6xxStart<&Qx6xxRunOps::AutoDocHandleVBSync, true>>, true, false,
    kStop<Qx6xxRunOps>,
    kDriver<&Qx602Document<&Qx6xxRunOps::GetDocData>>, 7, QxQuietWhile::IgnoreDoubleLeafing,
    {}, {}, kDriver<&Qx602Document<&Qx6xxRunOps::GetDocDataSync>>, {}};

// QXAutoDocHandle starts nothing: the QX900 runs start with its own forms.
constexpr QxRunOps kQx901RunOps{
    nullptr,
    kApi<&NoStart>, {}, {}, false, false,
    kStop<Qx900RunOps>,
    kDriver<&Qx900Document<&Qx900RunOps::GetDocData>>, 0, QxQuietWhile::Never,
    {}, {}, kDriver<&Qx900Document<&Qx900RunOps::GetDocDataSync>>,
    kDriver<&Qx900CallbackStart>};

// The single-pass client answers in API terms already.
constexpr QxRunOps kNetPodRunOps{
    nullptr,
    kApi<&NetPodStart>, {}, {}, false, false,
    {[](int16_t netIndex, HWND) {
         // The reverse of the other stops: the client finds the run by netIndex and the window is
         // ignored.
         return CallRun<QxSinglePassRunOps>(&QxSinglePassRunOps::StopAutoDocHandle, netIndex);
     }, true},
    kApi<&NetPodDocument>, 0, QxQuietWhile::Never,
    {}, kApi<&NetPodEncoded>, {}, {}};
// clang-format on
