// QX170 run operations of the front end: start a run, take its documents,
// stop it, wait for its end.
#include "Qx170Run.h"

#include "DrvRunSave.h"
#include "DrvShared.h"

#include <cstdio>
#include <cstring>

#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Ink.h"
#include "Qx170Link.h"
#include "Signature.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

// Carries out a document run in the background for the front end. QX170_AutoDocHandle checks the
// arguments, stores them in the shared run settings and document state, reserves the unit if
// needed and starts the worker on this function. QX170_GetDocData then takes one document per call
// from the shared ring, QX170_StopAutoDocHandle asks the worker to stop, and QX170_Wait pumps
// messages until it has ended. The busy flag is claimed at the start and stays set when the start
// succeeds, so a second start meanwhile is answered with -11.
DWORD WndProcLoop_Qx170(LPVOID);

// A local static, so the ring is built on first use and the caller and the worker share the same
// one.
Qx170Ring &Qx170DocRing() {
    static Qx170Ring ring;
    return ring;
}

Qx170RunState &Qx170Run() {
    static Qx170RunState run;
    return run;
}

namespace {

Qx170State &S = Qx170();

// Lets a return statement trace its reply and hand it on in one step.
int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}

// Code line values are either letters or small numbers in one parameter. The letters begin at 65
// for 'A', just above the barcode codes that end at 62, so the two ranges do not collide.
bool IsOcr(int16_t c) { return (c >= 'A' && c <= 'H') || c == 'M' || c == 'X'; }
bool IsOptical(int16_t c) { return c == 277 || (c >= 321 && c <= 344) || (c >= 833 && c <= 856); }

// A previous run's worker has freed the busy flag in its last statements:
// it is joined before anything of the new run is written.
void JoinPreviousRun() { Qx170Run().worker.Join(); }

// Test and set are one atomic step, so of two threads calling together only one gets true.
bool EnterBusy() { return S.fBusy.exchange(1) == 0; }

void ResetRing() { RunResetRing(Qx170DocRing()); }

} // namespace

// Returns 0 once the worker runs, otherwise a negative code for a rejected argument or the reply
// of a step that failed. Some arguments are replaced on the way: the scan mode by the ini value,
// code lines by what the unit supports.
int32_t QX170_AutoDocHandle(HWND, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                            int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                            const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                            float sizeW, float sizeH, int16_t unit, int32_t Quality, int16_t FileFormat,
                            int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                            int16_t ScanDocType) {
    static const char kName[] = "QX170_AutoDocHandle";
    // Done before the trace below, which therefore shows the mode really used. 0 means the ini
    // file sets none.
    if (int16_t m = ReadIniScanMode())
        ScanMode = m;
    TraceWrite(kName, 0, 1);
    Qx170Trace("QX170_AutoDocHandle( FrontStamp = %d, Validate = %d, CodeLine = %d, ScanMode = %d, Sorter = %d, "
               "NumDocument %d, ClearBlack = %d, Side = %c, WaitTimeout = %d, Beep = %d, SaveImage = %d )",
               FrontStamp, Validate, CodeLine, ScanMode, Sorter, NumDocument, ClearBlack, Side, WaitTimeout, Beep,
               SaveImage);
    Qx170Trace("QX170_AutoDocHandle - pos_x %f, pos_y %f, sizeW %f, sizeH %f", pos_x, pos_y, sizeW, sizeH);
    if (int16_t light = ReadIniLightIntensity("QX170"); light != 0)
        QX170usbSetLightIntensity(light);
    // Must not go through refuse: the flag belongs to someone else here, and clearing it would let
    // a third caller in.
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    // For every rejection between claiming the flag and reserving the unit: it frees the flag,
    // without which later calls would be answered busy.
    auto refuse = [&](int32_t reply) {
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    JoinPreviousRun();
    Qx170RunState &run = Qx170Run();
    Qx170RunSettings &p = run.settings;
    // Some fields, such as the read window and its unit, are set only for certain code lines, so
    // values of the previous run must be wiped first.
    p = Qx170RunSettings{};
    // Only the four sides a run knows.
    p.Side = RunScannedSide(Side);
    if (p.Side == 0)
        return refuse(-33);
    // The letter as given is kept because QX170_GetDocData derives from it which images to expect.
    p.SideAsked = Side;
    if (FrontStamp != 0 && FrontStamp != 1)
        return refuse(-39);
    if (Validate != 0 && Validate != 1 && Validate != 2 && Validate != 4 && Validate != 5)
        return refuse(-41);
    // Comes before the library test, so a hardware-only unit does not need the decoder for 15 and
    // 16.
    if (S.fCodelineHwOnly && (CodeLine == 15 || CodeLine == 16))
        CodeLine = 1;
    const bool optical = (S.ByteCfg[2] & 0x10) != 0;
    if ((CodeLine == 15 || CodeLine == 16) && QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode") == nullptr) {
        TraceWrite("QX170_AutoDocHandle 4", -17, 3);
        return refuse(-17);
    }
    if (IsOcr(CodeLine)) {
        if (QxLibraryModule(QxLib::DvkDecod) == nullptr) {
            TraceWrite("QX170_AutoDocHandle 1", -17, 3);
            return refuse(-17);
        }
        if (unit != 0 && unit != 10 && unit != 20)
            return refuse(-55);
    } else if (!optical && (CodeLine == 61 || CodeLine == 62 || CodeLine == 2 || CodeLine == 60 ||
                            (CodeLine >= 50 && CodeLine <= 54))) {
        const bool bound = CodeLine == 61   ? QxLibraryModule(QxLib::DvkDataMatrix) != nullptr
                           : CodeLine == 62 ? QxLibraryModule(QxLib::DvkQRCode) != nullptr
                           : CodeLine >= 50 ? QxLibraryModule(QxLib::Stripex) != nullptr
                                            : QxLibraryModule(QxLib::DvkPdf) != nullptr;
        if (!bound) {
            const char *t = CodeLine == 61 ? "2a" : CodeLine == 62 ? "2b" : CodeLine < 50 ? "2c" : "3";
            char line[40];
            std::snprintf(line, sizeof line, "QX170_AutoDocHandle %s", t);
            TraceWrite(line, -17, 3);
            return refuse(-17);
        }
        // Code 2 goes on as 60, which brings it into the 50 to 62 range whose read window is
        // copied below.
        if (CodeLine == 2)
            CodeLine = 60;
    } else if (CodeLine != 0 && CodeLine != 1 && CodeLine != 15 && CodeLine != 16 && !IsOptical(CodeLine)) {
        // A unit with the optical bit turns codes it does not know, barcode codes included, into 0
        // instead of refusing them. Without the bit they end in -42.
        if (!optical)
            return refuse(-42);
        CodeLine = 0;
    }
    p.CodeLine = CodeLine;
    if (IsOcr(CodeLine) || (CodeLine >= 50 && CodeLine <= 62)) {
        p.pos_x = pos_x;
        p.pos_y = pos_y;
        p.sizeW = sizeW;
        p.sizeH = sizeH;
        if (IsOcr(CodeLine))
            p.Unit = unit;
    }
    if (Sorter != 1)
        return refuse(-47);
    // Scan mode 24 is taken by the argument list but no builder makes it.
    if (!ScanModeAccepted_Qx170(ScanMode))
        return refuse(-44);
    Qx170Doc &D = Qx170DocState();
    // The document state outlives a run and the switch below sets at most one of these, so old
    // marks have to go first.
    D.toBW = D.halve = D.to120 = D.to240 = D.halveUV = 0;
    int16_t effective = ScanMode;
    // True only when the library offers ResizeImage and the setting word at 276 is 0. The entry is
    // tested first, so without it the setting is not read.
    const bool resize = QxLibraryEntry(QxLib::Pixkit, "ResizeImage") != nullptr && [] {
        int32_t w;
        std::memcpy(&w, Qx170().BuilderSetting + 276, 4);
        return w == 0;
    }();
    // Some modes are scanned as another one and a mark in D notes the difference. Mode 4 runs as
    // 5, that is 200 instead of 100 dpi, with halve set; if resizing is not possible it runs as 4.
    switch (ScanMode) {
    case 1: effective = 5; D.toBW = 1; break;
    case 2: if (resize) { effective = 3; D.halve = 1; } break;
    case 4: if (resize) { effective = 5; D.halve = 1; } break;
    case 10: if (resize) { effective = 11; D.halve = 1; } break;
    case 30: case 31: effective = 5; D.to240 = ScanMode == 31 ? 1 : 2; break;
    case 34: case 35: effective = 5; D.to120 = ScanMode == 35 ? 1 : 2; break;
    case 40: if (S.UVFirmware == 1) { effective = 41; D.halveUV = 1; } break;
    default: break;
    }
    p.ScanMode = effective;
    // Both modes are kept: the effective one for the scan, the requested one for the figures
    // reported in QX170_GetDocData.
    p.RequestedScanMode = ScanMode;
    if (ScanDocType != 0 && ScanDocType != 4)
        return refuse(-100);
    p.ScanDocType = ScanDocType;
    p.NumDocument = NumDocument;
    if (ClearBlack < 0 || ClearBlack > 2)
        return refuse(-32);
    p.ClearBlack = ClearBlack;
    if (int32_t reply = DrvTakeRunFiles(p, SaveImage, QxLibraryModule(QxLib::Pixkit) != nullptr, -17, DirectoryFile,
                                        BaseFilename, FileFormat, Quality, SaveMode, PageNumber);
        reply != 0) {
        if (reply == -17)
            TraceWrite("QX170_AutoDocHandle 4", -17, 3);
        return refuse(reply);
    }
    if (int32_t reply = DrvTakeRunWait(p, WaitTimeout, Beep); reply != 0)
        return refuse(reply);
    p.FrontStamp = FrontStamp;
    p.Validate = Validate;
    // Tested after the arguments, so a wrong argument is reported even when the unit is not open.
    if (S.OpenCount.load() == 0)
        return refuse(-30);
    // The document command takes its arguments from the document state.
    D.FrontStamp = FrontStamp;
    D.Validate = Validate;
    D.CodeLine = static_cast<int16_t>(CodeLine);
    D.Side = D.SideGiven = p.Side;
    D.ImageSide = 'X';
    D.ScanModeRequested = ScanMode;
    D.ScanMode = effective;
    D.Feeder = 0;
    D.Sorter = 1;
    D.Beep = Beep;
    D.ScanDocType = ScanDocType;
    D.fReadImages = 0;
    D.reloadLength = 0;
    // Set before the worker exists, so that a QX170_GetDocData called right after the start does
    // not take the run for finished.
    run.worker.active.store(1, std::memory_order_release);
    // A stop request can arrive with no run going and would otherwise end this one at once.
    run.worker.stop.store(0);
    run.notifications.Clear();
    run.lastReply.store(0);
    run.lastMetrixDoc = 0;
    run.ringWaits.store(0);
    run.progress.store(0);
    // A reservation the caller already holds is left alone. Only one made here is noted in
    // reservedByRun, and only that one is given back later.
    if (!S.fUnitReserved.load()) {
        const int32_t rc = WmUnitReserve(&S.ReservationOwner, S.hReservationEvent, 1000);
        if (rc != 0) {
            run.worker.active.store(0);
            S.fBusy.store(0);
            return Exit("QX170_AutoDocHandle - end 2", rc);
        }
        run.reservedByRun.store(1);
    }
    // Emptied before the worker starts, so no document of an earlier run is handed out and nothing
    // of the new run is lost.
    ResetRing();
    if (!run.worker.Start(WndProcLoop_Qx170)) {
        // exchange reads and clears the mark together, so the reservation cannot be released a
        // second time elsewhere.
        if (run.reservedByRun.exchange(0))
            WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
        S.fBusy.store(0);
        return Exit("QX170_AutoDocHandle - end 2", -1);
    }
    QxStopWorkersAtExit();
    return Exit("QX170_AutoDocHandle - end 2", 0);
}

namespace {

// Waits for a notification while the run goes on; true when one was
// taken, false when the run ended or a WM_QUIT came.
bool PumpRunMessages() {
    Qx170RunState &run = Qx170Run();
    for (;;) {
        // Looked for before the end of the run is tested, so a notification left just before the
        // worker finished is still taken.
        if (run.notifications.TakeOne())
            return true;
        if (run.worker.active.load(std::memory_order_acquire) == 0)
            return false;
        if (!QxPumpMessages())
            return false;
        Sleep(kRunSliceMs);
    }
}

} // namespace

// Waits for the next document while the run is active, takes it from the ring, reports its
// figures, then lets the ink check and the signing work on it. It can be called after the run has
// ended to collect what is left.
int32_t QX170_GetDocData(HWND hWnd, int16_t, int16_t, char *FrontFile, char *RearFile, char *FrontFile2, char *RearFile2,
                         HANDLE *front, HANDLE *rear, HANDLE *frontSecond, HANDLE *rearSecond, char *ocrText,
                         char *codeline, char *barcode, int32_t *NrDoc, char *optical, int32_t *NrPrinted) {
    static const char kName[] = "QX170_GetDocData";
    TraceWrite(kName, 0, 1);
    Qx170RunState &run = Qx170Run();
    // During a run the busy flag is the run's; after it this is an
    // operation like any other.  A worker in its last statements is waited
    // for rather than answered busy.
    bool ownBusy = false;
    if (run.worker.active.load(std::memory_order_acquire) == 0) {
        if (!RunEnterBusyAfterRun(run.worker, EnterBusy))
            return Exit(kName, -11);
        ownBusy = true;
    } else {
        // The result is not needed: whether a notification came or the run ended, the ring is
        // asked next and decides the reply.
        PumpRunMessages();
    }
    const RunDocOut out{NrDoc, NrPrinted, {FrontFile, RearFile, FrontFile2, RearFile2},
                        {front, rear, frontSecond, rearSecond}, ocrText, codeline, barcode, optical};
    const char side = run.settings.SideAsked;
    // 'X' expects both images, 'F' the front and 'B' the rear; any other letter expects neither.
    const RunTakeRules rules{side == 'X' || side == 'F', side == 'X' || side == 'B', 1, true};
    int32_t metrixNumber = 0, metrixFont = 0;
    Qx170Ring &ring = Qx170DocRing();
    Qx170Trace("QX170_GetDocData() - Qx170_infoIndex = %d, Qx170_extractInfoIndex = %d", ring.write.load(),
               ring.read.load());
    int32_t reply = RunTakeDoc(ring, out, rules, [&](const RunDoc &r, int32_t taken) {
        Qx170Trace("QX170_GetDocData() - NrDoc = %ld, NrPrinted = %ld", static_cast<long>(r.NrDoc),
                   static_cast<long>(r.NrPrinted));
        // These four replies count as a delivered document. The ink check and the signing below
        // test the same set, so a change belongs in all three places.
        if (taken == 0 || taken == 7 || taken == 35 || taken == 40) {
            // A document without a number gets the one after the last: after 4 it is reported as
            // 5. Storing it keeps the count going for the next one.
            metrixNumber = r.NrDoc != 0 ? r.NrDoc : run.lastMetrixDoc + 1;
            run.lastMetrixDoc = metrixNumber;
            metrixFont = Qx170MetrixFont(run.settings.CodeLine, r.MicrFont);
            const int32_t c = run.settings.CodeLine;
            if (c == 1 || c == 15 || c == 16)
                Qx170MetrixCodeline(r.CodelineHW, metrixFont);
            else if (c == 66 || c == 67 || c == 70)
                Qx170MetrixCodeline(r.CodelineSW, 4);
            Qx170MetrixDocument(run.settings.RequestedScanMode, front != nullptr ? *front : nullptr,
                                rear != nullptr ? *rear : nullptr, FrontFile, RearFile, metrixFont, metrixNumber);
        }
    });
    const bool over = run.worker.active.load(std::memory_order_acquire) == 0;
    // When no document was taken the number is still 0, and the one that would have come next is
    // reported instead.
    if (reply != 0 || over)
        Qx170MetrixReply(reply, metrixFont, metrixNumber != 0 ? metrixNumber : run.lastMetrixDoc + 1);
    // The ink check may replace the reply. It runs before the signing, so an image is signed only
    // if the new reply still counts as delivered.
    if (run.settings.Validate == 1 && (reply == 0 || reply == 7 || reply == 35 || reply == 40))
        reply = Qx170InkAfterDocument(hWnd, reply, true);
    // Handed-out images carry their signature while signing is on.
    if (const SigningState sig = SigningSnapshot(); sig.on && (reply == 0 || reply == 7 || reply == 35 || reply == 40))
        for (HANDLE *h : {front, rear})
            if (h != nullptr && *h != nullptr)
                SignDIBImage(*h, sig.key, sig.keyBits, S.SerialNumber);
    // The run's reservation goes back once the run is over, not at the
    // first document that carries a warning.
    if (run.worker.active.load(std::memory_order_acquire) == 0 && run.reservedByRun.exchange(0) != 0 &&
        !S.fUnitReserved.load())
        WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
    // Freed only if claimed by this call; during a run the flag must stay set.
    if (ownBusy)
        S.fBusy.store(0);
    return Exit(kName, reply);
}

// Only leaves a request and returns at once. The worker may still be going, so the caller has to
// follow with QX170_Wait to see it end.
int32_t QX170_StopAutoDocHandle(HWND) {
    TraceWrite("QX170_StopAutoDocHandle", 0, 1);
    // The busy flag stays with a run that is still delivering.
    if (S.OpenCount.load() == 0)
        return Exit("QX170_StopAutoDocHandle", -30);
    Qx170Run().worker.stop.store(1, std::memory_order_release);
    return Exit("QX170_StopAutoDocHandle", 0);
}

// The return value is 0 in all cases; how the run ended is told only through reply, which may be
// null.
int32_t QX170_Wait(HWND, int32_t *reply, void *) {
    TraceWrite("QX170_Wait", 0, 1);
    Qx170RunState &run = Qx170Run();
    while (run.worker.running.load(std::memory_order_acquire) != 0) {
        // Messages are handled while waiting, so the calling thread's windows stay responsive.
        if (!QxPumpMessages())
            break;
        Sleep(kRunSliceMs);
    }
    // After a WM_QUIT the worker may still be running, and joining it then would block here
    // without pumping messages.
    if (run.worker.running.load(std::memory_order_acquire) == 0)
        JoinPreviousRun();
    // The reply that ended the run, which the run itself writes.
    if (reply != nullptr)
        *reply = run.lastReply.load();
    S.fBadgeInProgress.store(0);
    return Exit("QX170_Wait", 0);
}

// The worker is joined before the ring is emptied; the other way round it could still touch the
// ring during or after the reset.
void Qx170StopRun() {
    Qx170Run().worker.StopAndJoin();
    ResetRing();
}

namespace {

// Fits QX170_Wait to the one-argument slot of the table; the reply that ended the run is dropped.
int32_t WaitEntry(HWND hWnd) {
    int32_t reply = 0;
    return QX170_Wait(hWnd, &reply, nullptr);
}

// Filled by position, so the order has to match the fields of Qx170RunOps: wait, start, take,
// stop.
const Qx170RunOps kRunOps = {WaitEntry, QX170_AutoDocHandle, QX170_GetDocData, QX170_StopAutoDocHandle};

} // namespace

// The table is constant and lives as long as the program, so the pointer may be kept and must not
// be freed.
const Qx170RunOps *Qx170RunTable() { return &kRunOps; }
