// QX31 run operations of the front end: start a run, take its documents,
// wait for its end, stop it.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "DrvRunSave.h"
#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Loop.h"
#include "RunLoop.h"
#include "Qx31Routines.h"
#include "Qx31Service.h"
#include "services/QxApiState.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"
#include "QxWin.h"
#include "Signature.h"
#include "TaskRead.h"

namespace {

// Both bounds go with the ini value to QX31usbSetLightIntensity; a value of zero never gets that
// far.
constexpr int16_t kLightMin = 0;
constexpr int16_t kLightMax = 30;

// Codeline types of a run and the library each needs.
bool CodelineKnown(int16_t c) {
    return c == 0 || c == 1 || c == 2 || c == 4 || c == 5 || c == 15 || c == 16 || (c >= 50 && c <= 54) ||
           c == 60 || c == 61 || c == 62 || (c >= 65 && c <= 72) || c == 77 || c == 88;
}

// Runs on the caller's own type after CodelineKnown has let it through, so the closing true is
// reached only by 0, 1, 4, 5, 15 and 16. For 61 and 62 the entry point itself must be found; for
// the others a bound module is enough.
bool CodelineLibraryBound(int16_t c) {
    if (c == 2 || c == 60)
        return QxLibraryModule(QxLib::DvkPdf) != nullptr;
    if (c >= 50 && c <= 54)
        return QxLibraryModule(QxLib::Stripex) != nullptr;
    if (c == 61)
        return QxLibraryEntry(QxLib::DvkDataMatrix, "DATAMATRIX_Decode") != nullptr;
    if (c == 62)
        return QxLibraryEntry(QxLib::DvkQRCode, "QRCODE_Decode") != nullptr;
    if ((c >= 65 && c <= 72) || c == 77 || c == 88)
        return QxLibraryModule(QxLib::DvkDecod) != nullptr;
    return true;
}

// The same set stands in CodelineLibraryBound and in Qx31LoopDecodeImage. A type added to only one
// of them would be decoded without its origin checked, or accepted without its library.
bool IsOcr(int16_t c) { return (c >= 65 && c <= 72) || c == 77 || c == 88; }

// Looks at the record under the read index without moving the index, so the host can still take
// that record. Index and record are read under one hold of the take lock.
int32_t RecordReplyAtRead() {
    Qx31Ring &ring = Qx31DocRing();
    std::lock_guard<std::mutex> lock(ring.take);
    return ring.records[ring.read.load()].Reply;
}

} // namespace

// Goes from the busy flag through the parameter checks, the unit's readiness, the ring reset and
// the reservation to the thread start. Once the busy flag is taken, a failing step leaves through
// refuse, which frees it. A successful start returns with the flag still taken, because it then
// belongs to the run.
int32_t Qx31LoopAutoDocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                              int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                              const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                              float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                              int16_t FileFormat, int16_t WaitTimeout, int16_t Beep, int32_t SaveMode,
                              int32_t PageNumber) {
    static const char kName[] = "QX31_AutoDocHandle";
    Qx31TraceEnter(kName, Stamp);
    TraceText("QX31_AutoDocHandle( hWnd = %p, Stamp = %d, Validate = %d, CodeLine = %d, NumDocument %d, "
              "ClearBlack = %d, ScanMode = %d, Side = %c, SaveImage = %d, FileFormat = %d, Quality = %d, "
              "SaveMode = %d, PageNumber = %d, Beep = %d )",
              static_cast<void *>(hWnd), Stamp, Validate, CodeLine, NumDocument, ClearBlack, ScanMode, Side,
              SaveImage, FileFormat, Quality, SaveMode, PageNumber, Beep);
    TraceText("QX31_AutoDocHandle - pos_x %f, pos_y %f, sizeW %f, sizeH %f", pos_x, pos_y, sizeW, sizeH);
    if (int16_t light = ReadIniLightIntensity("QX31"); light != 0)
        QX31usbSetLightIntensity(light, kLightMin, kLightMax);
    if (!Qx31EnterBusy()) {
        Qx31TraceExit(kName, kQx31Busy);
        return kQx31Busy;
    }
    auto refuse = [&](int32_t reply) {
        Qx31LeaveBusy();
        Qx31TraceExit(kName, reply);
        return reply;
    };
    // The previous run's thread has freed the busy flag, so it is in its
    // last statements: it is joined before the new run writes any run state.
    Qx31Run().worker.Join();
    Qx31State &s = Qx31();
    Qx31RunState &run = Qx31Run();
    Qx31LoopParams &p = run.params;
    // The last run's values are wiped first, so what a codeline type does not use (crop window,
    // origin) stays zero. This may only happen after the join above, since the worker reads the
    // same block.
    p = Qx31LoopParams{};
    // Only the four sides the run knows; another letter would scan both
    // sides and then hand out nothing.
    p.Side = RunScannedSide(Side);
    if (p.Side == 0)
        return refuse(-33);
    // The caller's letter is kept beside p.Side, which tells only what the unit scans. Saving and
    // the data call choose the images by this one: 'F' or 'X' for the front, 'B' or 'X' for the
    // rear.
    s.lastSide = Side;
    if (Stamp != 0 && Stamp != 1)
        return refuse(-39);
    if (Validate < 0 || Validate > 2)
        return refuse(-41);
    p.Stamp = Stamp;
    p.Validate = Validate;
    if (!CodelineKnown(CodeLine))
        return refuse(-42);
    if (!CodelineLibraryBound(CodeLine))
        return refuse(kQx31LibraryMissing);
    // Type 2 runs as 60, so the decoders need to know only 60. The library check above still sees
    // the caller's 2 and therefore lists both.
    p.CodeLine = CodeLine == 2 ? 60 : CodeLine;
    // Only types read from the image need a window. For type 1, say, the four values stay zero
    // whatever the caller passed.
    if (CodeLine >= 50 || CodeLine == 2) {
        p.pos_x = pos_x;
        p.pos_y = pos_y;
        p.sizeW = sizeW;
        p.sizeH = sizeH;
    }
    // The origin sets the unit of the window in Qx31OcrWindow: 10 for millimetres, 20 for inches,
    // 0 for pixels. For other types it is neither checked nor stored.
    if (IsOcr(CodeLine)) {
        if (OriginMeasureDoc != 0 && OriginMeasureDoc != 10 && OriginMeasureDoc != 20)
            return refuse(-55);
        p.OriginMeasureDoc = OriginMeasureDoc;
    }
    if (!Qx31AcceptScanMode(ScanMode))
        return refuse(-44);
    // Qx31AcceptScanMode has to come first, as the effective mode is taken from the state after
    // it. The caller's mode is kept as well, because the bitonal TIFF conversion and the image
    // checks of the data call go by that one.
    p.ScanMode = s.doc.scanMode;
    p.CallerScanMode = ScanMode;
    p.NumDocument = NumDocument;
    if (ClearBlack < 0 || ClearBlack > 2)
        return refuse(-32);
    p.ClearBlack = ClearBlack;
    if (int32_t reply = DrvTakeRunFiles(p, SaveImage, QxLibraryModule(QxLib::Pixkit) != nullptr, kQx31LibraryMissing,
                                        DirectoryFile, BaseFilename, FileFormat, Quality, SaveMode, PageNumber);
        reply != 0)
        return refuse(reply);
    if (int32_t reply = DrvTakeRunWait(p, WaitTimeout, Beep); reply != 0)
        return refuse(reply);
    p.Sorter = 0;
    // The link is looked at after the parameters, so a wrong parameter gets its own reply even
    // when the unit is not open.
    if (!Qx31IsOpen())
        return refuse(kQx31NotOpen);
    // A unit that answered anything but ready does not start a run, whatever
    // the reservation would have answered.
    int32_t rc = Qx31LoopUnit().checkReady(s.handle);
    if (rc != 0)
        return refuse(rc);
    // The previous run's worker is joined: the ring is emptied here, before
    // the start returns, so no data call can take a record of that run or
    // see the indices move under it, and the images never taken are freed.
    Qx31ResetRing();
    run.nrDoc = 1;
    run.fileCounter = 0;
    run.fedCount = 0;
    // Raised before the thread exists: a data call made as soon as the start returns must find the
    // run active, or it would try to take the busy flag the run holds.
    run.worker.active.store(1);
    run.docsAvailable.Clear();
    run.notifyCount = 0;
    // Clears a stop raised against the previous run, which would otherwise end this one before its
    // first document.
    run.worker.stop.store(0);
    s.metrixDocCounter = 0;
    // When the caller already holds the unit nothing is reserved, and rc is still the 0 that
    // checkReady gave.
    if (!s.heldByCaller.load())
        rc = Qx31TakeReservation();
    if (rc != 0) {
        run.worker.active.store(0);
        return refuse(rc);
    }
    // The thread starts last, because it works from the parameters, ring, counters and flags set
    // above without any further handshake.
    if (!run.worker.Start(WndProcLoop_Qx31)) {
        Qx31GiveReservation();
        return refuse(-1);
    }
    QxStopWorkersAtExit();
    Qx31TraceExit(kName, 0);
    return 0;
}

// Takes one record from the ring, with 'W' after waiting for it, with 'G' at once. While the run
// goes on, a reply of 0 returns early; any other reply, or a run that is over, goes on to the
// closing steps, which may give back the reservation.
int32_t Qx31LoopGetDocData(HWND, char waitMode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                           char *FilenameFront2, char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage,
                           HANDLE *FrontImage2, HANDLE *BackImage2, char *CodelineSW, char *CodelineHW,
                           char *BarCode, int16_t *zeroed, int32_t *PaperGhostReactor) {
    static const char kName[] = "QX31_GetDocData";
    Qx31State &s = Qx31();
    Qx31RunState &run = Qx31Run();
    Qx31TraceEnter(kName, waitMode);
    // During a run the busy flag belongs to the run: the data call is let in.
    const bool active = run.worker.active.load() == 1;
    if (!active && !RunEnterBusyAfterRun(run.worker, Qx31EnterBusy)) {
        Qx31TraceExit(kName, kQx31Busy);
        return kQx31Busy;
    }
    // Goes by the value of active read on entry, not a fresh one: the run may end during this
    // call, and then a flag this call never took would be released.
    auto leave = [&] {
        if (!active)
            Qx31LeaveBusy();
    };
    // The wait's answer is not needed, since RunTakeDoc runs either way and its reply tells the
    // host what was found.
    if (waitMode == 'W') {
        WaitDocumentsAvailable_Qx31();
    } else if (waitMode != 'G') {
        leave();
        Qx31TraceExit(kName, -40);
        return -40;
    }
    const RunDocOut out{NrDoc, nullptr, {FilenameFront, FilenameBack, FilenameFront2, FilenameBack2},
                        {FrontImage, BackImage, FrontImage2, BackImage2}, CodelineSW, CodelineHW, BarCode, nullptr,
                        PaperGhostReactor};
    // The images of the sides the caller asked for; four bytes of each
    // text emptied, the numbers left as they were.
    const char side = s.lastSide;
    // Side 'F' gives front only, 'B' rear only, 'X' both, and 'N' no images at all.
    const RunTakeRules rules{side == 'F' || side == 'X', side == 'B' || side == 'X', 4, false};
    int32_t docnum = 0;
    int32_t font = 0;
    // The callback works on the record being taken and leaves font and docnum for the closing log.
    // If it is not called, both stay 0.
    const int32_t reply = RunTakeDoc(Qx31DocRing(), out, rules, [&](const RunDoc &rec, int32_t taken) {
        // The other texts wait in the kit's barcode list for QXGetNextBarcode.
        if (BarCode != nullptr)
            BarcodeListLoad(rec.BarCode, sizeof rec.BarCode);
        if (PaperGhostReactor != nullptr)
            TraceText("QX31_GetDocData() - PaperGhostReactor = %d", rec.PaperGhostReactor);
        const int16_t codeLine = static_cast<int16_t>(run.params.CodeLine);
        font = rec.MicrFont != 0 ? rec.MicrFont : Qx31MetrixFont(codeLine);
        // A record without a number of its own is counted here. The counter is zeroed at each
        // start, so the first such record of a run gets 1.
        docnum = rec.NrDoc != 0 ? rec.NrDoc : ++s.metrixDocCounter;
        if (taken == 0 || taken == 7 || taken == 40) {
            // Types 1, 4, 5, 15 and 16 are checked on the hardware codeline with the font found
            // above; 66, 67 and 70 on the software codeline, with font 4 fixed.
            if (codeLine == 1 || codeLine == 4 || codeLine == 5 || codeLine == 15 || codeLine == 16)
                Qx31MetrixCheckCodeline(rec.CodelineHW, font);
            else if (codeLine == 66 || codeLine == 67 || codeLine == 70)
                Qx31MetrixCheckCodeline(rec.CodelineSW, 4);
            Qx31MetrixCheckImages(run.params.CallerScanMode, FrontImage != nullptr ? *FrontImage : nullptr,
                                  BackImage != nullptr ? *BackImage : nullptr, FilenameFront, FilenameBack);
            Qx31MetrixWriteLog(128, 128, font, docnum);
        }
    });
    leave();
    const SigningState sig = SigningSnapshot();
    if (sig.on) {
        // Only the first two images are signed, in the caller's own handles, so this must follow
        // the take that fills them.
        for (HANDLE *h : {FrontImage, BackImage})
            if (h != nullptr && *h != nullptr)
                SignDIBImage(*h, sig.key, sig.keyBits, s.unit.unitId);
    }
    // The flag is read afresh, as the worker may have finished during the call. Records can
    // outlast their run, so a reply of 0 may also pass on to the steps below.
    if (reply == 0 && run.worker.active.load() == 1) {
        Qx31TraceExit(kName, 0);
        return 0;
    }
    if (zeroed != nullptr)
        *zeroed = 0;
    // The run's reservation goes once the run is over; while the worker
    // still feeds it keeps the unit.
    if (run.worker.active.load() == 0)
        Qx31GiveReservation();
    Qx31MetrixSendReply(reply, docnum);
    Qx31MetrixWriteLog(256, 256, reply == kQx31NoDocumentWaiting ? 0 : font, docnum);
    Qx31TraceExit(kName, reply);
    return reply;
}

// Keeps the host's messages moving while the worker runs. The return value is 0 in every case; the
// outcome is told only through Reply.
int32_t Qx31LoopWait(HWND, int32_t *Reply) {
    static const char kName[] = "QX31_Wait";
    Qx31RunState &run = Qx31Run();
    Qx31TraceEnter(kName, 0);
    if (run.worker.running.load() == 1) {
        // Bounded: a worker that files nothing for the limit is asked to
        // stop, and after as long again the wait gives up.
        const uint32_t limit = Qx31NoProgressLimit();
        RunProgressWatch watch(run.progress, limit);
        bool asked = false;
        while (run.worker.running.load() == 1) {
            // A false from the pump ends the wait at once, without asking the run to stop.
            if (!QxPumpMessages())
                break;
            Sleep(kRunSliceMs);
            if (watch.Stalled()) {
                if (asked) {
                    TraceText("QX31_Wait() - run still going after its stop, not waited for");
                    break;
                }
                TraceText("QX31_Wait() - no document within %u ms, run asked to stop", limit);
                run.worker.stop.store(1);
                asked = true;
                // The worker gets a whole new limit to come to its end. With a limit of 20000 ms,
                // a run that files nothing is asked to stop after about 20 s and given up after
                // about 40 s.
                watch.Restart();
            }
        }
        QxUnitInUseFlag().store(0);
    }
    if (Reply != nullptr)
        *Reply = RecordReplyAtRead();
    Qx31TraceExit(kName, 0);
    return 0;
}

// Only raises the flag and returns, without waiting for the worker. With no active run it does
// nothing and still answers 0.
extern "C" int32_t QX31_StopAutoDocHandle(HWND) {
    Qx31TraceEnter("QX31_StopAutoDocHandle", 0);
    Qx31RunState &run = Qx31Run();
    if (run.worker.active.load() == 1)
        run.worker.stop.store(1);
    Qx31TraceExit("QX31_StopAutoDocHandle", 0);
    return 0;
}

// ---- installation --------------------------------------------------------------------------

namespace {

// Hands the arguments on unchanged. Many neighbours share the type int16_t, so the compiler would
// not notice two of them swapped; keep the order the same in both lists.
int32_t AutoDocSlot(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                    int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage, const char *DirectoryFile,
                    const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH,
                    int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout, int16_t Beep,
                    int32_t SaveMode, int32_t PageNumber) {
    return Qx31LoopAutoDocHandle(hWnd, Stamp, Validate, CodeLine, ScanMode, NumDocument, ClearBlack, Side, SaveImage,
                                 DirectoryFile, BaseFilename, pos_x, pos_y, sizeW, sizeH, OriginMeasureDoc, Quality,
                                 FileFormat, WaitTimeout, Beep, SaveMode, PageNumber);
}

const Qx31RunOps kRunOps = {QX31_StopAutoDocHandle};

} // namespace

const Qx31RunOps *Qx31RunTable() { return &kRunOps; }

namespace {

// A plain function around the member call, so that its address can be given to Qx31SetStopQuery.
bool RunStopRequested() { return Qx31Run().worker.StopRequested(); }

} // namespace

void Qx31InstallLoopParts() {
    Qx31SetStopQuery(RunStopRequested);
    // Zeroed first, so a slot not filled here is null and not garbage.
    Qx31PartsOps ops{};
    ops.autoDocHandle = AutoDocSlot;
    ops.getDocData = Qx31LoopGetDocData;
    ops.wait = Qx31LoopWait;
    Qx31SetParts(&ops);
}

void Qx31StopRun() { Qx31Run().worker.StopAndJoin(); }

// The worker is joined before the ring is emptied, because it is the one writing the records. The
// flags are cleared last, when no thread can set them again.
void Qx31LoopForget() {
    Qx31StopRun();
    Qx31ResetRing();
    Qx31RunState &run = Qx31Run();
    run.worker.active.store(0);
    run.worker.running.store(0);
    run.worker.stop.store(0);
    run.docsAvailable.Clear();
}
