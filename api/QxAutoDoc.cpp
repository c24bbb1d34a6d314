// Automatic document runs: the run starts of every model, their stop, and
// the wait for the end of a run.
#include "QxAutoDoc.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "services/QxAutoDocDrivers.h"
#include "QxConnect.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "services/QxDriverTable.h"
#include "services/QxSettings.h"
#include "services/QxSharingState.h"
#include "services/QxTrace.h"
#include "QxWin.h"

// ---- counters and embedded run tables -------------------------------------------------

namespace {

QxRunCounters g_runs[kConnectionTableSize];

} // namespace

QxRunCounters &QxRunOf(int16_t hConnect) {
    static QxRunCounters outside;
    if (hConnect < 0 || hConnect >= kConnectionTableSize)
        return outside;
    return g_runs[hConnect];
}


namespace {

constexpr char kStartMode = 'T';
constexpr char kSyncMode = 'S';

// An embedded driver's run entry, or -1000 when absent.
template <class R, class... P, class... A>
int32_t CallEmbeddedRun(int16_t model, R (*QxEmbeddedRunOps::*op)(P...), A &&...args) {
    const QxEmbeddedRunOps *ops = QxEmbeddedRun(model);
    if (ops == nullptr || ops->*op == nullptr)
        return -1000;
    return static_cast<int32_t>((ops->*op)(static_cast<P>(args)...));
}

template <class Ops, class R, class... P, class... A>
int32_t CallRun(R (*Ops::*op)(P...), A &&...args) {
    return QxCallDriver<Ops>(op, std::forward<A>(args)...);
}

} // namespace

void QxWaitEndOfRun(const QxFrameCall &c, HWND hWnd) {
    int32_t reply = 0;
    if (QxEmbeddedUnit(c)) {
        CallEmbeddedRun(static_cast<int16_t>(c.model), &QxEmbeddedRunOps::Wait, hWnd, kSyncMode);
        return;
    }
    switch (c.model) {
    case 31:
        QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Wait, hWnd, &reply, nullptr);
        break;
    case 120:
        CallRun<Qx120RunOps>(&Qx120RunOps::Wait, hWnd, kSyncMode);
        break;
    case 170:
        CallRun<Qx170RunOps>(&Qx170RunOps::Wait, hWnd);
        break;
    case 602:
        CallRun<Qx6xxRunOps>(&Qx6xxRunOps::Wait, hWnd);
        break;
    default:
        break;
    }
}

// ---- the run start ---------------------------------------------------------------------------

namespace {

struct RunArgs {
    HWND hWnd;
    int16_t Stamp, Validate, CodeLine, ScanMode, Feeder, Sorter, NumDocument, ClearBlack;
    char Side;
    int16_t ScanDocType, SaveImage;
    const char *DirectoryFile, *BaseFilename;
    float pos_x, pos_y, sizeW, sizeH;
    int16_t OriginMeasureDoc;
    int32_t Reserved;
    int16_t FileFormat;
    int32_t Quality, SaveMode, PageNumber;
    int16_t WaitTimeout, Beep;
    QxRunCallback Callback1, Callback2, Callback3;
};

int16_t SingleStamp(int16_t stamp) { return stamp == 2 || stamp == 3 ? 1 : stamp; }
int16_t FrontStamp(int16_t stamp) { return stamp == 1 || stamp == 3 ? 1 : 0; }
int16_t RearStamp(int16_t stamp, int16_t set) { return stamp == 2 || stamp == 3 ? set : 0; }
int16_t LegacyScanMode(int16_t mode) {
    switch (mode) {
    case 2: return 1;
    case 3: return 0;
    case 4: return 6;
    case 5: return 7;
    default: return mode;
    }
}

// The sharing client's image path: DirectoryFile, '/', BaseFilename (a
// backslash names no folder here).  A path that does not fit in the
// record is refused: a cut one would save the files somewhere else.
bool SharingImagePath(ConnectionRecord &r, const RunArgs &a) {
    std::memset(r.ImagePath, 0, sizeof r.ImagePath);
    if (a.SaveImage != 4 && a.SaveImage != 6)
        return true;
    const char *dir = a.DirectoryFile != nullptr ? a.DirectoryFile : "";
    const char *base = a.BaseFilename != nullptr ? a.BaseFilename : "";
    const int n = std::snprintf(r.ImagePath, sizeof r.ImagePath, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", base);
    if (n < 0 || n >= static_cast<int>(sizeof r.ImagePath)) {
        std::memset(r.ImagePath, 0, sizeof r.ImagePath);
        return false;
    }
    return true;
}

// The model's refusals of a run start's Stamp (-39) and Sorter (-47), made
// before any unit input or output; false when the start goes on.
bool RefusedStart(const QxFrameCall &c, const RunArgs &a, QxAnswer *answer) {
    if (c.unit->runRefusals.RefusesStamp(a.Stamp))
        *answer = QxFinalReply(-39);
    else if (c.unit->runRefusals.RefusesSorter(a.Sorter))
        *answer = QxFinalReply(-47);
    else
        return false;
    return true;
}

// The start calls that the plain and the VB forms share.
QxAnswer StartQx120(uint16_t model, const RunArgs &a) {
    const int16_t stamp = SingleStamp(a.Stamp);
    if (model == 120)
        return QxDriverReply(CallRun<Qx120RunOps>(
            &Qx120RunOps::AutoDocHandleEx, a.hWnd, kStartMode, stamp, a.Validate, a.CodeLine, a.ScanMode,
            a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y,
            a.sizeW, a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber,
            a.OriginMeasureDoc, nullptr, a.Callback2, a.Callback3));
    return QxDriverReply(CallEmbeddedRun(
        121, &QxEmbeddedRunOps::Qx120AutoDocHandleEx, a.hWnd, kStartMode, stamp, a.Validate, a.CodeLine, a.ScanMode,
        a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y, a.sizeW,
        a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, a.OriginMeasureDoc,
        nullptr, a.Callback2, a.Callback3));
}

// QX220: the start with the legacy scan modes.
QxAnswer StartQx220(const RunArgs &a, const std::function<void()> &count) {
    count();
    return QxDriverReply(CallEmbeddedRun(
        221, &QxEmbeddedRunOps::Qx220AutoDocHandleEx, a.hWnd, kStartMode, a.Stamp, a.Validate, a.CodeLine, a.Sorter,
        LegacyScanMode(a.ScanMode), a.NumDocument, a.ClearBlack == 1 ? 2 : a.ClearBlack, a.Side, a.SaveImage,
        a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout,
        a.Beep, a.SaveMode, a.PageNumber, a.OriginMeasureDoc, 0, a.Callback2, a.Callback3));
}

// QX600: the plain start passes 0 after Beep, the VB form its ReadMode.
QxAnswer StartQx600(const RunArgs &a, bool vb, const std::function<void()> &count) {
    count();
    const int16_t clearBlack = a.ClearBlack == 0 ? 10 : a.ClearBlack == 1 ? 12 : a.ClearBlack;
    return QxDriverReply(CallEmbeddedRun(
        600, vb ? &QxEmbeddedRunOps::Qx600AutoDocHandleVB : &QxEmbeddedRunOps::Qx600AutoDocHandle, a.hWnd,
        kStartMode, FrontStamp(a.Stamp), RearStamp(a.Stamp, 1), a.Validate, a.CodeLine, LegacyScanMode(a.ScanMode),
        a.Sorter, a.NumDocument, clearBlack, a.Side, a.Beep, vb ? a.ScanDocType : 0, a.SaveImage, a.DirectoryFile,
        a.BaseFilename, static_cast<int16_t>(a.pos_x), static_cast<int16_t>(a.pos_y), static_cast<int16_t>(a.sizeW),
        a.Quality, a.FileFormat, a.WaitTimeout, a.Reserved, a.SaveMode, a.PageNumber, a.Callback1));
}

// QX640/650: the plain start and the VB forms take the same arguments.
QxAnswer StartQx6xx(const RunArgs &a, decltype(Qx6xxRunOps::AutoDocHandle) Qx6xxRunOps::*entry, int16_t readMode,
                    const std::function<void()> &count) {
    count();
    return QxDriverReply(CallRun<Qx6xxRunOps>(
        entry, a.hWnd, kStartMode, FrontStamp(a.Stamp), RearStamp(a.Stamp, 2), a.Validate, a.CodeLine, a.ScanMode,
        a.Sorter, a.NumDocument, a.ClearBlack, a.Side, a.Beep, readMode, a.SaveImage, a.DirectoryFile, a.BaseFilename,
        a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.OriginMeasureDoc, a.Quality, a.FileFormat, a.WaitTimeout, a.Reserved,
        a.SaveMode, a.PageNumber, a.Callback1, a.Callback2, a.Callback3));
}

QxAnswer StartRun(QxFrameCall &c, RunArgs a) {
    if (QxEmptyPrintString().load() != 0 && QxQx170OlOpened().load() == 0)
        a.Validate = 0;
    QxRunCounters &run = QxRunOf(c.hConnect);
    run.numDocument = a.NumDocument;
    run.docCount = 0;
    QxWriteCallRecord(c, [&](ConnectionRecord &r) {
        r.Quality = a.Quality;
        r.Side = a.Side;
        r.SaveImage = a.SaveImage;
        r.SaveMode = a.SaveMode;
        r.FileFormat = a.FileFormat;
        r.ScanMode = a.ScanMode;
        r.CodeLine = a.CodeLine;
        r.ClearBlack = a.ClearBlack;
        r.PageNumber = a.PageNumber;
    });
    if (c.unit == nullptr)
        return QxUnhandled();
    // Micro-hole codelines: 300-dpi images that reach QXGetDocDataMH.
    if (a.CodeLine == 6 || a.CodeLine == 7 || a.CodeLine == 77) {
        a.CodeLine = a.CodeLine == 6 ? 1 : a.CodeLine == 7 ? 16 : 0;
        if (c.unit->Has(kModelMicroHoleScanModes)) {
            if (a.ScanMode == 2 || a.ScanMode == 3)
                a.ScanMode = 20;
            else if (a.ScanMode == 4 || a.ScanMode == 5)
                a.ScanMode = 21;
            else if (a.ScanMode == 10 || a.ScanMode == 11)
                a.ScanMode = 22;
        }
        a.ClearBlack = 0;
        if (a.SaveImage == 4)
            a.SaveImage = 6;
    }
    const QxUnitSection start = QxSectionOf(c.model, c.record->NetModel);
    const char *section = start.steps > 0 ? start.section : nullptr;
    if (section != nullptr && ReadIniDeskew(section) != 0)
        a.ClearBlack = 2;
    QxDocumentStartSettings(start, c.hConnect, &a.CodeLine);
    if (c.unit->Has(kModelThresholdBackground))
        ReadIniThresholdBackground(section);
    if (c.unit->Has(kModelRunWaits))
        QxWaitEndOfRun(c, a.hWnd);
    if (QxAnswer refused; RefusedStart(c, a, &refused))
        return refused;

    switch (c.model) {
    case 31:
        return QxDriverReply(QxCallDriver<Qx31DriverOps>(
            &Qx31DriverOps::AutoDocHandle, a.hWnd, a.Stamp, a.Validate, a.CodeLine, a.ScanMode, a.NumDocument,
            a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y, a.sizeW, a.sizeH,
            a.OriginMeasureDoc, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, nullptr,
            nullptr, nullptr));
    case 120:
    case 121:
        return StartQx120(c.model, a);
    case 130: {
        run.netDocNumber = 1;
        if (!c.isNetworkSlot)
            return QxDriverReply(CallRun<Qx120RunOps>(
                &Qx120RunOps::IpAutoDocHandleEx, a.hWnd, a.Stamp, a.Validate, a.CodeLine, a.ScanMode, a.NumDocument,
                a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y, a.sizeW,
                a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber,
                a.OriginMeasureDoc, 0, a.Callback2, a.Callback3));
        return QxDriverReply(CallRun<Qx120RunOps>(
            &Qx120RunOps::EthAutoDocHandle, c.netIndex, a.hWnd, a.Stamp, a.Validate, a.CodeLine, a.ScanMode,
            a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y,
            a.sizeW, a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber,
            a.OriginMeasureDoc, 0, a.Callback2, a.Callback3));
    }
    case 170: {
        int16_t stamp = a.Stamp;
        if (QxQx170AsQx120().load() != 0) {
            char model[32];
            ReadIniQx170AsQx120(&stamp, model, sizeof model);
        }
        const int16_t sorter = a.Sorter >= 2 && a.Sorter <= 4 ? 2 : a.Sorter;
        return QxDriverReply(CallRun<Qx170RunOps>(
            &Qx170RunOps::AutoDocHandle, a.hWnd, SingleStamp(stamp), a.Validate, a.CodeLine, a.ScanMode, sorter,
            a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, a.pos_x, a.pos_y,
            a.sizeW, a.sizeH, a.OriginMeasureDoc, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode,
            a.PageNumber, a.ScanDocType));
    }
    case 171: {
        bool fits = true;
        QxWriteCallRecord(c, [&](ConnectionRecord &r) { fits = SharingImagePath(r, a); });
        if (!fits)
            return QxFinalReply(-49);
        QxSharingSaveCounter().store(0);
        float x = a.pos_x, y = a.pos_y, w = a.sizeW, h = a.sizeH;
        if (a.OriginMeasureDoc == 20) {
            x *= 25.4f;
            y *= 25.4f;
            w *= 25.4f;
            h *= 25.4f;
        }
        const QxSharingRunOps *ops = QxDriver<QxSharingRunOps>();
        if (ops == nullptr || ops->AutoDocHandle == nullptr)
            return QxDriverReply(-1000);
        return QxDriverReply(ops->AutoDocHandle(QxSharingConnection(), a.Stamp, a.Validate, a.CodeLine, a.ScanMode,
                                                0, a.Sorter, a.NumDocument, a.ClearBlack, a.Side, a.SaveImage,
                                                a.WaitTimeout, a.Beep, a.Quality, static_cast<int16_t>(x),
                                                static_cast<int16_t>(y), static_cast<int16_t>(w),
                                                static_cast<int16_t>(h)));
    }
    case 221:
        return StartQx220(a, [] {});
    case 600:
        return StartQx600(a, false, [] {});
    case 602:
        return StartQx6xx(a, &Qx6xxRunOps::AutoDocHandle, 0, [] {});
    case 901:
        return QxFinalReply(0);
    case 999:
        run.netDocNumber = 1;
        return QxFinalReply(CallRun<QxSinglePassRunOps>(
            &QxSinglePassRunOps::AutoDocHandle, c.netIndex, a.hWnd, SingleStamp(a.Stamp), a.Validate, a.CodeLine,
            a.ScanMode, a.Sorter, a.NumDocument, a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename,
            a.pos_x, a.pos_y, a.sizeW, a.sizeH, a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode,
            a.PageNumber, a.OriginMeasureDoc, 0, a.Callback2, a.Callback3));
    default:
        return QxUnhandled();
    }
}

// The VB form: no settings, no rewriting; counters set just before the start.
QxAnswer StartRunVB(QxFrameCall &c, RunArgs a, bool sync) {
    QxRunCounters &run = QxRunOf(c.hConnect);
    const std::function<void()> count = [&] {
        run.numDocument = a.NumDocument;
        run.docCount = 0;
    };
    QxAnswer refused;
    if (sync) {
        if (c.model != 602)
            return QxNoOperation(c.model);
        CallRun<Qx6xxRunOps>(&Qx6xxRunOps::Wait, a.hWnd);
        if (RefusedStart(c, a, &refused))
            return refused;
        return StartQx6xx(a, &Qx6xxRunOps::AutoDocHandleVBSync, a.ScanDocType, count);
    }
    switch (c.model) {
    case 120:
    case 121:
        QxWaitEndOfRun(c, a.hWnd);
        count();
        return StartQx120(c.model, a);
    case 221:
        QxWaitEndOfRun(c, a.hWnd);
        return RefusedStart(c, a, &refused) ? refused : StartQx220(a, count);
    case 600:
        QxWaitEndOfRun(c, a.hWnd);
        return RefusedStart(c, a, &refused) ? refused : StartQx600(a, true, count);
    case 602:
        CallRun<Qx6xxRunOps>(&Qx6xxRunOps::Wait, a.hWnd);
        return RefusedStart(c, a, &refused) ? refused
                                            : StartQx6xx(a, &Qx6xxRunOps::AutoDocHandleVBEx, a.ScanDocType, count);
    default:
        // The runs of the other models start otherwise.
        return QxNoOperation(c.model);
    }
}

} // namespace

extern "C" QXAPI QX_Reply QXAutoDocHandle(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                          SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT NumDocument,
                                          SHORT ClearBlack, CHAR Side, SHORT ScanDocType, SHORT SaveImage,
                                          const char *DirectoryFile, const char *BaseFilename, float pos_x,
                                          float pos_y, float sizeW, float sizeH, SHORT OriginMeasureDoc,
                                          int32_t Reserved, SHORT FileFormat, int32_t Quality, int32_t SaveMode,
                                          int32_t PageNumber, SHORT WaitTimeout, SHORT Beep, void *Callback1,
                                          void *Callback2, void *Callback3) {
    const std::string l1 = QxArgumentLine(
        "QXAutoDocHandle",
        "( hWnd = %p, Stamp = %d, Validate = %d, CodeLine = %d, ScanMode = %d, Feeder = %d, Sorter = %d, "
        "NumDocument %d, ClearBlack = %d, Side = %c, ScanDocType = %d, Beep = %d, WaitTimeout = %d )",
        static_cast<void *>(hWnd), Stamp, Validate, CodeLine, ScanMode, Feeder, Sorter, NumDocument, ClearBlack,
        Side, ScanDocType, Beep, WaitTimeout);
    const std::string l2 = QxArgumentLine(
        "QXAutoDocHandle",
        "( SaveImage = %d, FileFormat = %d, Quality = %d, SaveMode = %d, PageNumber = %d, DirectoryFile = %s, "
        "BaseFilename = %s )",
        SaveImage, FileFormat, Quality, SaveMode, PageNumber, DirectoryFile != nullptr ? DirectoryFile : "",
        BaseFilename != nullptr ? BaseFilename : "");
    const std::string l3 = QxArgumentLine("QXAutoDocHandle", " - OriginMeasureDoc = %d, pos_x %f, pos_y %f, sizeW %f, sizeH %f",
                                          OriginMeasureDoc, pos_x, pos_y, sizeW, sizeH);
    const char *lines[3] = {l1.c_str(), l2.c_str(), l3.c_str()};
    RunArgs a{hWnd,      Stamp,        Validate, CodeLine, ScanMode, Feeder,    Sorter,   NumDocument,
              ClearBlack, Side,        ScanDocType, SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y,
              sizeW,     sizeH,        OriginMeasureDoc, Reserved, FileFormat, Quality, SaveMode, PageNumber,
              WaitTimeout, Beep,       Callback1, Callback2, Callback3};
    return QxFrameWithEntry("QXAutoDocHandle", hConnect, QxFrameEntry{true, lines, 3}, hConnect,
                    [&](QxFrameCall &c) { return StartRun(c, a); });
}

namespace {

int32_t VbForm(const char *name, bool sync, SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
               SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT NumDocument, SHORT ClearBlack, CHAR Side,
               SHORT ReadMode, SHORT SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,
               float pos_y, float sizeW, float sizeH, SHORT OriginMeasureDoc, int32_t Reserved, SHORT FileFormat,
               int32_t Quality, int32_t SaveMode, int32_t PageNumber, SHORT WaitTimeout, SHORT Beep, void *Callback1,
               void *Callback2, void *Callback3) {
    const std::string l1 = QxArgumentLine(
        name,
        "( hWnd = %p, Stamp = %d, Validate = %d, CodeLine = %d, ScanMode = %d, Feeder = %d, Sorter = %d, "
        "NumDocument %d, ClearBlack = %d, Side = %c, ReadMode = %d, SaveImage = %d, FileFormat = %d, Quality = %d, "
        "SaveMode = %d, PageNumber = %d, Beep = %d )",
        static_cast<void *>(hWnd), Stamp, Validate, CodeLine, ScanMode, Feeder, Sorter, NumDocument, ClearBlack,
        Side, ReadMode, SaveImage, FileFormat, Quality, SaveMode, PageNumber, Beep);
    const std::string l2 = QxArgumentLine(name, " - OriginMeasureDoc = %d, pos_x %f, pos_y %f, sizeW %f, sizeH %f",
                                          OriginMeasureDoc, pos_x, pos_y, sizeW, sizeH);
    const char *lines[2] = {l1.c_str(), l2.c_str()};
    // ReadMode travels where the plain start has ScanDocType.
    RunArgs a{hWnd,      Stamp,    Validate, CodeLine,     ScanMode,     Feeder, Sorter, NumDocument,
              ClearBlack, Side,    ReadMode, SaveImage,    DirectoryFile, BaseFilename, pos_x, pos_y,
              sizeW,     sizeH,    OriginMeasureDoc, Reserved, FileFormat, Quality, SaveMode, PageNumber,
              WaitTimeout, Beep,   Callback1, Callback2, Callback3};
    return QxFrameWithEntry(name, hConnect, QxFrameEntry{false, lines, 2}, hConnect,
                            [&](QxFrameCall &c) { return StartRunVB(c, a, sync); });
}

} // namespace

#define QX_VB_PARAMS                                                                                            \
    SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine, SHORT ScanMode, SHORT Feeder,      \
        SHORT Sorter, SHORT NumDocument, SHORT ClearBlack, CHAR Side, SHORT ReadMode, SHORT SaveImage,         \
        const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH, \
        SHORT OriginMeasureDoc, int32_t Reserved, SHORT FileFormat, int32_t Quality, int32_t SaveMode,          \
        int32_t PageNumber, SHORT WaitTimeout, SHORT Beep, void *Callback1, void *Callback2, void *Callback3
#define QX_VB_ARGS                                                                                              \
    hConnect, hWnd, Stamp, Validate, CodeLine, ScanMode, Feeder, Sorter, NumDocument, ClearBlack, Side, ReadMode, \
        SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y, sizeW, sizeH, OriginMeasureDoc, Reserved,          \
        FileFormat, Quality, SaveMode, PageNumber, WaitTimeout, Beep, Callback1, Callback2, Callback3

extern "C" QXAPI QX_Reply QXAutoDocHandleVB(QX_VB_PARAMS) { return VbForm("QXAutoDocHandleVB", false, QX_VB_ARGS); }

extern "C" QXAPI QX_Reply QXAutoDocHandleVBSync(QX_VB_PARAMS) {
    return VbForm("QXAutoDocHandleVBSync", true, QX_VB_ARGS);
}

// ---- stop ------------------------------------------------------------------------------------

extern "C" QXAPI QX_Reply QXStopAutoDocHandle(SHORT hConnect, HWND hWnd) {
    return QxFrame("QXStopAutoDocHandle", hConnect, hConnect, [&](QxFrameCall &c) {
        switch (c.model) {
        case 31:
            // The run stops before its next document; the host drains the
            // ring with QXGetDocData until the end is reported.
            return QxDriverReply(CallRun<Qx31RunOps>(&Qx31RunOps::StopAutoDocHandle, hWnd));
        case 120:
            return QxDriverReply(CallRun<Qx120RunOps>(&Qx120RunOps::StopAutoDocHandle, hWnd, kSyncMode));
        case 121:
        case 600:
            return QxDriverReply(CallEmbeddedRun(static_cast<int16_t>(c.model), &QxEmbeddedRunOps::StopAutoDocHandle,
                                                 hWnd, kSyncMode));
        case 170:
            return QxDriverReply(CallRun<Qx170RunOps>(&Qx170RunOps::StopAutoDocHandle, hWnd));
        case 602:
            return QxDriverReply(CallRun<Qx6xxRunOps>(&Qx6xxRunOps::StopAutoDocHandle, hWnd));
        case 901:
            return QxDriverReply(CallRun<Qx900RunOps>(&Qx900RunOps::StopAutoDocHandle, hWnd));
        case 999:
            return QxFinalReply(CallRun<QxSinglePassRunOps>(&QxSinglePassRunOps::StopAutoDocHandle, c.netIndex));
        default:
            // The QX120 IP, shared QX170 and QX220 runs end by themselves.
            return QxNoOperation(c.model);
        }
    });
}
