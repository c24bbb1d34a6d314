// The QX900 run starts: their arguments go unchanged to the QX900
// driver; every other known model answers 0.
#include "QxApiQx900.h"
#include "QxAutoDoc.h"
#include "QxDocExports.h"
#include "services/QxAutoDocDrivers.h"

namespace {

// A plain run start applies the section's deskew and the document-start
// settings up to the double feed (software MICR, bitonal, double feed)
// before the driver looks at its arguments.
constexpr int kRunStartSteps = 3;

// Works out the deskew and document-start settings of the model's section and writes them into the
// run's arguments. Just two members can change: ClearBlack through the value QxDeskewClearBlack
// returns, CodeLine through the pointer given to QxDocumentStartSettings. StartQx900 calls this
// for the Plain form alone; the other forms reach the driver with the values the host passed.
void ApplySectionSettings(const QxFrameCall &c, Qx900RunArgs &a) {
    // The section depends on the model and on the record's NetModel, so c.record has to point at a
    // record by the time a Plain start gets here.
    QxUnitSection start = QxSectionOf(c.model, c.record->NetModel);
    // With no section there is nothing to apply, and the host's ClearBlack and CodeLine stay as
    // they are.
    if (start.section == nullptr)
        return;
    a.ClearBlack = QxDeskewClearBlack(start.section, a.ClearBlack);
    // Has to come before the next call, which receives start with this step count; otherwise it
    // would work with the count QxSectionOf returned.
    start.steps = kRunStartSteps;
    // CodeLine goes by address so that a setting can replace it in the arguments the driver is
    // about to get.
    QxDocumentStartSettings(start, c.hConnect, &a.CodeLine);
}

// Common path of the four exports: format the trace line, enter the frame, find the model's
// callbackStart and call it. The arguments come by value, so what the section settings change
// stays in this copy.
int32_t StartQx900(const char *name, bool newTraceFile, SHORT hConnect, QxCallbackRunForm form,
                   Qx900RunArgs a) {
    // Built before the frame runs, so it shows ClearBlack and CodeLine as the host passed them,
    // even when a Plain start replaces them afterwards. Each conversion in the text must match the
    // argument at the same position, in type as well as order.
    const std::string line = QxArgumentLine(
        name,
        "( hWnd = %p, Validate = %d, CodeLine = %d, Side = %c, ScanModeFront = %d, ScanModeBack = %d, "
        "ClearBlack = %d, NumDocument %d, SaveImage = %d )",
        static_cast<void *>(a.hWnd), a.Validate, a.CodeLine, a.Side, a.ScanModeFront, a.ScanModeBack,
        a.ClearBlack, a.NumDocument, a.SaveImage);
    // Points into the characters of line, which therefore has to stay alive and unchanged until
    // the frame call returns.
    const char *lines[1] = {line.c_str()};
    return QxFrameWithEntry(name, hConnect, QxFrameEntry{newTraceFile, lines, 1}, hConnect, [&](QxFrameCall &c) {
        // The record, its run table and the callbackStart entry can each be missing; in all three
        // cases the answer is QxNoOperation and no driver is called.
        const QxRunOps *ops = c.unit != nullptr ? c.unit->run : nullptr;
        if (ops == nullptr || ops->callbackStart.call == nullptr)
            return QxNoOperation(c.model);
        // Done only once a start entry is known to exist, so a model without one gets no
        // document-start settings either.
        if (form == QxCallbackRunForm::Plain)
            ApplySectionSettings(c, a);
        // The form travels with the arguments, so one driver entry serves all four exports.
        // QxEntryAnswer gets the entry as well as its reply.
        return QxEntryAnswer(ops->callbackStart, ops->callbackStart.call(form, &a));
    });
}

// Gathers the arguments the four exports have in common. The callbacks, Sorter and FeedOption2 are
// left for the exports to fill in. Many neighbouring parameters share a type or convert silently,
// so two swapped arguments would still compile.
Qx900RunArgs Args(HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side, SHORT ScanModeFront, SHORT ScanModeBack,
                  SHORT ClearBlack, SHORT NumDocument, SHORT SaveImage, const char *DirectoryFile,
                  const char *BaseFilename, SHORT OriginMeasureDoc, float pos_x, float pos_y, float sizeW,
                  float sizeH, SHORT FileFormat, int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                  SHORT FeedOption1) {
    // The empty braces value-initialise the struct, so members that an export leaves out, such as
    // FeedOption2 in the VB forms, hold no stray data when the driver reads them.
    Qx900RunArgs a{};
    a.hWnd = hWnd;
    a.Validate = Validate;
    a.CodeLine = CodeLine;
    a.Side = Side;
    a.ScanModeFront = ScanModeFront;
    a.ScanModeBack = ScanModeBack;
    a.ClearBlack = ClearBlack;
    a.NumDocument = NumDocument;
    a.SaveImage = SaveImage;
    a.DirectoryFile = DirectoryFile;
    a.BaseFilename = BaseFilename;
    a.OriginMeasureDoc = OriginMeasureDoc;
    a.pos_x = pos_x;
    a.pos_y = pos_y;
    a.sizeW = sizeW;
    a.sizeH = sizeH;
    a.FileFormat = FileFormat;
    a.Quality = Quality;
    a.SaveMode = SaveMode;
    a.PageNumber = PageNumber;
    a.FeedOption1 = FeedOption1;
    return a;
}

} // namespace

// The Plain start, the one form that gets the section settings. The unnamed parameters hold their
// places in the exported signature; whatever the host passes there is dropped.
extern "C" QXAPI QX_Reply QX900AutoDocHandle(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side,
                                             SHORT ScanModeFront, SHORT ScanModeBack, SHORT ClearBlack,
                                             SHORT NumDocument, SHORT SaveImage, const char *DirectoryFile,
                                             const char *BaseFilename, SHORT OriginMeasureDoc, float pos_x,
                                             float pos_y, float sizeW, float sizeH, int32_t, SHORT FileFormat,
                                             int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                                             SHORT FeedOption1, void *Callback1, void *Callback2, void *,
                                             SHORT FeedOption2, int32_t, int32_t) {
    Qx900RunArgs a = Args(hWnd, Validate, CodeLine, Side, ScanModeFront, ScanModeBack, ClearBlack, NumDocument,
                          SaveImage, DirectoryFile, BaseFilename, OriginMeasureDoc, pos_x, pos_y, sizeW, sizeH,
                          FileFormat, Quality, SaveMode, PageNumber, FeedOption1);
    a.Callback1 = Callback1;
    a.Callback2 = Callback2;
    // The other three exports have no such parameter and leave the member at its initial value.
    a.FeedOption2 = FeedOption2;
    return StartQx900("QX900AutoDocHandle", true, hConnect, QxCallbackRunForm::Plain, a);
}

// Takes two callbacks like the Plain start but no FeedOption2, and its arguments reach the driver
// without section settings. It passes false for newTraceFile.
extern "C" QXAPI QX_Reply QX900AutoDocHandleVBSync(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine,
                                                   CHAR Side, SHORT ScanModeFront, SHORT ScanModeBack,
                                                   SHORT ClearBlack, SHORT NumDocument, SHORT SaveImage,
                                                   const char *DirectoryFile, const char *BaseFilename,
                                                   SHORT OriginMeasureDoc, float pos_x, float pos_y, float sizeW,
                                                   float sizeH, int32_t, SHORT FileFormat, int32_t Quality,
                                                   int32_t SaveMode, int32_t PageNumber, SHORT FeedOption1,
                                                   void *Callback1, void *Callback2, void *, int32_t, int32_t,
                                                   int32_t) {
    Qx900RunArgs a = Args(hWnd, Validate, CodeLine, Side, ScanModeFront, ScanModeBack, ClearBlack, NumDocument,
                          SaveImage, DirectoryFile, BaseFilename, OriginMeasureDoc, pos_x, pos_y, sizeW, sizeH,
                          FileFormat, Quality, SaveMode, PageNumber, FeedOption1);
    a.Callback1 = Callback1;
    a.Callback2 = Callback2;
    return StartQx900("QX900AutoDocHandleVBSync", false, hConnect, QxCallbackRunForm::VBSync, a);
}

// Same parameters and same handling as the VBSync export; the driver tells the two apart by the
// form alone.
extern "C" QXAPI QX_Reply QX900AutoDocHandleVB(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side,
                                               SHORT ScanModeFront, SHORT ScanModeBack, SHORT ClearBlack,
                                               SHORT NumDocument, SHORT SaveImage, const char *DirectoryFile,
                                               const char *BaseFilename, SHORT OriginMeasureDoc, float pos_x,
                                               float pos_y, float sizeW, float sizeH, int32_t, SHORT FileFormat,
                                               int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                                               SHORT FeedOption1, void *Callback1, void *Callback2, void *, int32_t,
                                               int32_t, int32_t) {
    Qx900RunArgs a = Args(hWnd, Validate, CodeLine, Side, ScanModeFront, ScanModeBack, ClearBlack, NumDocument,
                          SaveImage, DirectoryFile, BaseFilename, OriginMeasureDoc, pos_x, pos_y, sizeW, sizeH,
                          FileFormat, Quality, SaveMode, PageNumber, FeedOption1);
    a.Callback1 = Callback1;
    a.Callback2 = Callback2;
    return StartQx900("QX900AutoDocHandleVB", false, hConnect, QxCallbackRunForm::VB, a);
}

// Takes a sorter choice and three separate callbacks in place of the usual pair. Like the Plain
// start it passes true for newTraceFile, but it skips the section settings.
extern "C" QXAPI QX_Reply QX900AutoDocHandleWithAllCallback(
    SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side, SHORT ScanModeFront, SHORT ScanModeBack,
    SHORT ClearBlack, SHORT NumDocument, SHORT SaveImage, const char *DirectoryFile, const char *BaseFilename,
    SHORT OriginMeasureDoc, float pos_x, float pos_y, float sizeW, float sizeH, int32_t, SHORT FileFormat,
    int32_t Quality, int32_t SaveMode, int32_t PageNumber, SHORT FeedOption1, SHORT SortOnChoice,
    void *CodelineCallback, void *FrontImageCallback, void *RearImageCallback, int32_t, int32_t, int32_t) {
    Qx900RunArgs a = Args(hWnd, Validate, CodeLine, Side, ScanModeFront, ScanModeBack, ClearBlack, NumDocument,
                          SaveImage, DirectoryFile, BaseFilename, OriginMeasureDoc, pos_x, pos_y, sizeW, sizeH,
                          FileFormat, Quality, SaveMode, PageNumber, FeedOption1);
    a.Sorter = SortOnChoice;
    // The three callbacks fill slots 2 to 4 and Callback1 keeps its initial value; moving them up
    // by one would hand the driver each callback in the wrong slot.
    a.Callback2 = CodelineCallback;
    a.Callback3 = FrontImageCallback;
    a.Callback4 = RearImageCallback;
    return StartQx900("QX900AutoDocHandleWithAllCallback", true, hConnect, QxCallbackRunForm::AllCallback, a);
}
