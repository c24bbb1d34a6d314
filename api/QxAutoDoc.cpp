// Automatic document runs: the run starts of every model, their stop, and
// the wait for the end of a run.
#include "QxAutoDoc.h"

#include <cstdio>
#include <cstring>

#include "QxApi.h"
#include "QxConnect.h"
#include "QxConnectionTable.h"
#include "QxDocExports.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

// ---- counters and the end of a run ------------------------------------------------------

namespace {

// Indexed by hConnect itself. Entries begin with numDocument 0, docCount 0 and netDocNumber 1, so
// a data call made before a run start reads defined counters.
QxRunCounters g_runs[kConnectionTableSize];

} // namespace

// Gives a reference for every handle, so callers need no check. Handles below 0 or from
// kConnectionTableSize up share one spare entry, and what is counted there belongs to no
// connection.
QxRunCounters &QxRunOf(int16_t hConnect) {
    static QxRunCounters outside;
    if (hConnect < 0 || hConnect >= kConnectionTableSize)
        return outside;
    return g_runs[hConnect];
}

// Returns at once without a unit, a run table or a wait entry, so callers need not test for them;
// otherwise it blocks until run->wait returns.
void QxWaitEndOfRun(const QxFrameCall &c, HWND hWnd) {
    const QxRunOps *run = c.unit != nullptr ? c.unit->run : nullptr;
    if (run != nullptr && run->wait != nullptr)
        run->wait(hWnd);
}

// ---- the run start ---------------------------------------------------------------------------

namespace {

// The sharing client's image path: DirectoryFile, '/', BaseFilename (a
// backslash names no folder here).  A path that does not fit in the
// record is refused: a cut one would save the files somewhere else.
bool SharingImagePath(ConnectionRecord &r, const QxRunStart &a) {
    std::memset(r.ImagePath, 0, sizeof r.ImagePath);
    // Values other than 4 and 6 count as success with the path left empty; the data calls pass an
    // empty path on as nullptr.
    if (a.SaveImage != 4 && a.SaveImage != 6)
        return true;
    const char *dir = a.DirectoryFile != nullptr ? a.DirectoryFile : "";
    const char *base = a.BaseFilename != nullptr ? a.BaseFilename : "";
    // Directory "out" and base "chk" give "out/chk"; with a null or empty directory the slash is
    // dropped and the path is "chk".
    const int n = std::snprintf(r.ImagePath, sizeof r.ImagePath, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", base);
    // snprintf returns the length the whole text needs, without its end zero, so n equal to the
    // size of ImagePath already means a lost character.
    if (n < 0 || n >= static_cast<int>(sizeof r.ImagePath)) {
        std::memset(r.ImagePath, 0, sizeof r.ImagePath);
        return false;
    }
    return true;
}

// The model's refusals of a run start's Stamp (-39) and Sorter (-47), made
// before any unit input or output; false when the start goes on.
bool RefusedStart(const QxFrameCall &c, const QxRunStart &a, QxAnswer *answer) {
    // Needs a non-null c.unit. The Stamp is asked first: a start with both a refused Stamp and a
    // refused Sorter answers -39. *answer is left alone when false is returned.
    if (c.unit->runRefusals.RefusesStamp(a.Stamp))
        *answer = QxFinalReply(-39);
    else if (c.unit->runRefusals.RefusesSorter(a.Sorter))
        *answer = QxFinalReply(-47);
    else
        return false;
    return true;
}

// Where the unit is reached, for the model's start entry.
void Reach(const QxFrameCall &c, QxRunStart &a) {
    a.netIndex = c.netIndex;
    a.networkSlot = c.isNetworkSlot;
    a.sharing = &QxSharingConnection;
}

QxAnswer StartRun(QxFrameCall &c, QxRunStart a) {
    // Validate is forced to 0 when the first setting is non-zero and the second is 0. The change
    // is made on this function's own copy, after the trace lines were built, so the trace shows
    // the value the caller asked for.
    if (QxEmptyPrintString().load() != 0 && QxQx170OlOpened().load() == 0)
        a.Validate = 0;
    // The counters start over before any refusal below, so a start that is turned down has already
    // replaced the counts of the run before it.
    QxRunCounters &run = QxRunOf(c.hConnect);
    run.numDocument = a.NumDocument;
    run.docCount = 0;
    // The record takes the values as asked for, so this must stay ahead of the rewriting below.
    // For a micro-hole run it keeps CodeLine 6, 7 or 77, by which QXGetDocDataMH knows such a run,
    // along with the original ScanMode, SaveImage and ClearBlack that it works from.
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
            // Modes that differ in resolution fall together: 4 and 5 both go out as 21.
            // ToScanModeResolution later uses the recorded mode to bring the images back, 4 to 100
            // dpi and 5 to 200 dpi. Other modes go out unchanged.
            if (a.ScanMode == 2 || a.ScanMode == 3)
                a.ScanMode = 20;
            else if (a.ScanMode == 4 || a.ScanMode == 5)
                a.ScanMode = 21;
            else if (a.ScanMode == 10 || a.ScanMode == 11)
                a.ScanMode = 22;
        }
        // The requested value stays in the record and is handed to the micro-hole check instead.
        // The deskew setting read below can still turn this 0 into 2.
        a.ClearBlack = 0;
        // QXGetDocDataMH still finds 4 in the record, and from that it saves the files itself and
        // frees the images afterwards.
        if (a.SaveImage == 4)
            a.SaveImage = 6;
    }
    const QxUnitSection start = QxSectionOf(c.model, c.record->NetModel);
    const char *section = start.steps > 0 ? start.section : nullptr;
    if (section != nullptr && ReadIniDeskew(section) != 0)
        a.ClearBlack = 2;
    // Gets the address of CodeLine and so may replace it; it runs after the micro-hole change and
    // has the last word on the value sent.
    QxDocumentStartSettings(start, c.hConnect, &a.CodeLine);
    if (c.unit->Has(kModelThresholdBackground))
        ReadIniThresholdBackground(section);
    // Models with this flag wait here for an earlier run to finish, ahead of the refusals, so even
    // a start that is then refused may block.
    if (c.unit->Has(kModelRunWaits))
        QxWaitEndOfRun(c, a.hWnd);
    if (QxAnswer refused; RefusedStart(c, a, &refused))
        return refused;

    const QxRunOps *ops = c.unit->run;
    if (ops == nullptr || ops->start.call == nullptr)
        return QxUnhandled();
    if (ops->keepsImagePath) {
        bool fits = true;
        QxWriteCallRecord(c, [&](ConnectionRecord &r) { fits = SharingImagePath(r, a); });
        if (!fits)
            return QxFinalReply(-49);
    }
    // These units number no documents: the API does, from 1 each run.
    if (c.unit->Has(kModelNumbersDocuments))
        run.netDocNumber = 1;
    Reach(c, a);
    return QxEntryAnswer(ops->start, ops->start.call(a));
}

// The VB form: no settings, no rewriting; counters set just before the start.
QxAnswer StartRunVB(QxFrameCall &c, QxRunStart a, bool sync) {
    const QxRunOps *ops = c.unit != nullptr ? c.unit->run : nullptr;
    // A null entry stands for both a missing unit and a missing run table, so the one test below
    // covers them and an empty start call.
    const auto *entry = ops == nullptr ? nullptr : sync ? &ops->startVBSync : &ops->startVB;
    // The runs of the other models start otherwise.
    if (entry == nullptr || entry->call == nullptr)
        return QxNoOperation(c.model);
    // Here the wait does not depend on kModelRunWaits as it does in StartRun. c.unit and ops are
    // non-null from this point, because entry was taken from them.
    QxWaitEndOfRun(c, a.hWnd);
    if (QxAnswer refused; ops->vbRefusals && RefusedStart(c, a, &refused))
        return refused;
    // Set after the refusals, so a refused VB start leaves the counts of the run before it as they
    // were. netDocNumber is not restarted here.
    QxRunCounters &run = QxRunOf(c.hConnect);
    run.numDocument = a.NumDocument;
    run.docCount = 0;
    Reach(c, a);
    return QxEntryAnswer(*entry, entry->call(a));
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
    // The values are matched to QxRunStart's fields by position. Many neighbours share the type
    // SHORT, so a swapped pair would still compile and reach the unit in the wrong field.
    QxRunStart a{hWnd,      Stamp,        Validate, CodeLine, ScanMode, Feeder,    Sorter,   NumDocument,
              ClearBlack, Side,        ScanDocType, SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y,
              sizeW,     sizeH,        OriginMeasureDoc, Reserved, FileFormat, Quality, SaveMode, PageNumber,
              WaitTimeout, Beep,       Callback1, Callback2, Callback3};
    return QxFrameWithEntry("QXAutoDocHandle", hConnect, QxFrameEntry{true, lines, 3}, hConnect,
                    [&](QxFrameCall &c) { return StartRun(c, a); });
}

namespace {

// Common body of the two VB exports; sync travels on to StartRunVB, which picks the entry by it.
// name is the export's own name, so that the trace tells the two apart.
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
    QxRunStart a{hWnd,      Stamp,    Validate, CodeLine,     ScanMode,     Feeder, Sorter, NumDocument,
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
// Passes the parameters on in the order VbForm declares them after name and sync; a change to one
// list has to be made in all three places.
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
        const QxRunOps *ops = c.unit != nullptr ? c.unit->run : nullptr;
        // The QX120 IP, shared QX170 and QX220 runs end by themselves.
        if (ops == nullptr || ops->stop.call == nullptr)
            return QxNoOperation(c.model);
        // This function itself does not wait for the run to end and leaves its counters as they
        // are.
        return QxEntryAnswer(ops->stop, ops->stop.call(c.netIndex, hWnd));
    });
}
