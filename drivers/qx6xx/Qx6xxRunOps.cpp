// QX640 / QX650 run operations of the front end: the three starts, taking
// documents, the waits, stop; the synchronous steps; the table for the
// export frame and the older exports that reach the runs.
#include <cstdio>
#include <cstring>

#include "DrvMetrix.h"
#include "DrvRunSave.h"
#include "Qx6xxExports.h"
#include "DrvPump.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxRunExports.h"
#include "Qx6xxRunParts.h"
#include "Qx6xxSortParts.h"
#include "Signature.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

// Milliseconds a start hands to WmUnitReserve when it claims the unit; a nonzero answer ends the
// start with that reply.
constexpr uint32_t kReserveMs = 1000;
// Pause in milliseconds between two looks at replyPending in Wait_Qx6xx; the caller's messages are
// pumped once per pause.
constexpr uint32_t kWaitMs = 40;

// The kinds differ in where the run executes. Auto uses a worker thread, or the loop window for an
// envelope run; VBEx posts to the loop window; VBSync launches nothing and is carried forward by
// the caller's own GetDocDataSync calls.
enum class Start { Auto, VBEx, VBSync };

// DirectoryFile '/' BaseFilename, backslashes made slashes; false when it
// does not fit the 260-byte field.
bool BuildFileBase(const char *directory, const char *base, char *out)
{
    // Zeroed, so a null directory leaves an empty string and the result is the base name alone. A
    // directory too long for the field is refused before the copy, because snprintf would cut it
    // silently.
    char dir[kQx6xxNameField] = {};
    if (directory != nullptr && std::strlen(directory) >= sizeof dir)
        return false;
    if (directory != nullptr)
        std::snprintf(dir, sizeof dir, "%s", directory);
    for (char *c = dir; *c != 0; ++c)
        if (*c == '\\')
            *c = '/';
    // The separator is added just where it is needed: "C:\out" and "doc" give "C:/out/doc", and
    // "C:/out/" gets no second slash. An empty directory gets none either, which would otherwise
    // turn the name into one at the root.
    const size_t n = std::strlen(dir);
    const char *sep = n == 0 || dir[n - 1] == '/' ? "" : "/";
    // snprintf returns the length the whole text needs, even when it had to cut it, so the test
    // below also catches a cut name. With a 260-byte field the longest base accepted is 248
    // characters: ten more for the suffix and one for the terminator.
    const int w = std::snprintf(out, kQx6xxNameField, "%s%s%s", dir, sep, base);
    // Room for "0000FF.JPG" after it.
    return w > 0 && static_cast<size_t>(w) + 11 < kQx6xxNameField;
}

// Codeline types given as letters. 'D' passes for the Auto start but not for the two VB starts,
// which call this with withD false.
bool ImageCodeline(int16_t c, bool withD)
{
    return (c >= 'A' && c <= 'H' && (withD || c != 'D')) || c == 'M' || c == 'X';
}

// Numeric codeline types taken by the Auto start when qx650Cfg20 is set. The second row is the
// first without 277 and with 512 added, for example 321 and 833. A value not listed is not an
// error there: StartCommon turns it into 0.
bool ExtendedCodeline(int16_t c)
{
    switch (c) {
    case 277: case 321: case 322: case 323: case 325: case 326: case 344:
    case 833: case 834: case 835: case 837: case 838: case 856:
        return true;
    default:
        return false;
    }
}

// The modes have gaps: 6, 7, 16 to 19 and 43, for example, are refused with -52. StartCommon
// narrows the set further for the VB starts, which may not use 40 to 46.
bool ScanModeKnown(int16_t m)
{
    return (m >= 1 && m <= 5) || (m >= 8 && m <= 15) || (m >= 20 && m <= 22) || m == 34 || m == 35 ||
           (m >= 40 && m <= 42) || (m >= 44 && m <= 46);
}

} // namespace

// Puts the ring and the counters of a run back to their start values. It must run while no run is
// active, since it rewrites what the run and the data calls share; StartCommon calls it after
// joining the old worker and before raising worker.active.
void Qx6xxResetRing()
{
    Qx6xxRunState &run = Qx6xxRun();
    RunResetRing(run.ring);
    run.infoIndex.store(0);
    run.complete.store(0);
    run.codelineIndex = 0;
    run.indexFile = 0;
    run.nrDocProcessed.store(1);
    run.stopLoop.store(0);
    run.endReply = 0;
    run.stringsSent = 0;
    run.docsRead = 0;
    run.filed = 0;
    run.unread = 0;
    run.issued = 0;
    run.publishedReply = 0;
    // Signals still held belong to documents of the run before. The slots are used again from the
    // beginning, so a leftover would sit beside a record it does not belong to.
    Qx6xxRunDropSignals();
    run.callbackDoc = 1;
    run.pendingSortFlag = 0;
    std::memset(run.heldSortFlag, 0, sizeof run.heldSortFlag);
    run.lastReply.store(0);
}

namespace {

// Common body of the three starts. It enters busy, checks the arguments into a local parameter
// block, resets the ring, marks the run active, claims the unit and then launches the run in the
// way its kind asks for. A reply of 0 means the run was set up; documents and their replies come
// later through the data calls.
int32_t StartCommon(Start kind, HWND, char typeCom, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                    int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack,
                    char Side, int16_t Beep, int16_t ReadMode, int16_t SaveImage, const char *DirectoryFile,
                    const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH,
                    int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                    int32_t Reserved, int32_t SaveMode, int32_t PageNumber, Qx6xxRunCallback Callback1)
{
    Qx6xxState &s = Qx6xx();
    Qx6xxRunState &run = Qx6xxRun();
    const char *name = kind == Start::Auto ? "QX6xx_AutoDocHandle" : kind == Start::VBEx ? "QX6xx_AutoDocHandleVBEx"
                                                                                           : "QX6xx_AutoDocHandleVBSync";
    TraceWrite(kind == Start::Auto ? "QX6xx_AutoDocHandleEx" : name, 0, QX_TRACE_ENTRY);
    TraceText("QX6xx_AutoDocHandleEx( Type_com %c, FrontStamp = %d, BackStamp = %d, Validate = %d, CodeLine = %d, "
              "ScanMode = %d, Sorter = %d, NumDocument %d, ClearBlack = %d, Side = %c, Beep = %d, ReadMode = %d, "
              "SaveImage = %d )",
              typeCom, FrontStamp, BackStamp, Validate, CodeLine, ScanMode, Sorter, NumDocument, ClearBlack, Side,
              Beep, ReadMode, SaveImage);
    TraceText("QX6xx_AutoDocHandle - pos_x %f, pos_y %f, sizeW %f, sizeH %f", pos_x, pos_y, sizeW, sizeH);
    // A run still going keeps its flag: no second run over it.
    if (run.worker.active.load() != 0 || !RunEnterBusyAfterRun(run.worker, Qx6xxEnterBusy))
        return Qx6xxExit(name, -11);
    RunAwaitEnd(run.worker);
    // From here on this call holds the busy flag, so a refusal has to leave through this lambda; a
    // plain return would keep the flag up and shut out later calls.
    auto refuse = [&](int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, reply);
    };
    const bool vb = kind != Start::Auto;
    // The previous worker thread is joined before run.params and the ring, which it may still be
    // using, are written again.
    run.worker.Join();
    // The checks fill this local copy, and run.params receives it after the last of them. A
    // refused start therefore leaves the parameters of the previous run as they were.
    Qx6xxRunParams p{};
    if (WaitTimeout != 'W' && WaitTimeout != 'G')
        return refuse(-54);
    p.WaitMode = static_cast<char>(WaitTimeout);
    if (FrontStamp != 0 && FrontStamp != 1)
        return refuse(-47);
    if (BackStamp != 0 && BackStamp != 2)
        return refuse(-48);
    // The VB starts take 0 and 1; the Auto start also takes 2, 4 and 5.
    const bool validateOk = vb ? (Validate == 0 || Validate == 1)
                               : (Validate == 0 || Validate == 1 || Validate == 2 || Validate == 4 || Validate == 5);
    if (!validateOk)
        return refuse(-39);
    p.FrontStamp = FrontStamp;
    p.BackStamp = BackStamp;
    p.Validate = Validate;
    // Without fwFrom4_01 the signal types fall back to 1. The argument itself is changed, so the
    // tests below see 1 too: a sorter that needs CodeLine 1 is then accepted for a caller who
    // asked for 15.
    if (!s.info.fwFrom4_01 && (CodeLine == 15 || CodeLine == 16))
        CodeLine = 1;
    // Three groups, tested in this order: plain numbers that need no reading area, the extended
    // numbers of a qx650Cfg20 unit, and the letters, which need the DvkDecod library and an area
    // on the document.
    if (CodeLine == 0 || CodeLine == 1 || CodeLine == 6 || CodeLine == 7 || CodeLine == 14 || CodeLine == 15 ||
        CodeLine == 16) {
        // Qx6xxRunDecodeSignal works with the front image as well as the signal; the Auto start
        // refuses these two types together with Side 'N'.
        if (!vb && (CodeLine == 15 || CodeLine == 16) && Side == 'N')
            return refuse(-9);
        p.CodeLine = CodeLine;
    } else if (!vb && s.info.qx650Cfg20) {
        // This branch takes whatever the plain numbers left over, letters included: 277 is kept,
        // while 300 or 'A' (65) becomes 0 and the run starts without a refusal.
        p.CodeLine = ExtendedCodeline(CodeLine) ? CodeLine : 0;
    } else {
        if (!ImageCodeline(CodeLine, !vb))
            return refuse(-51);
        if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
            return refuse(-17);
        p.pos_x = pos_x;
        p.pos_y = pos_y;
        p.sizeW = sizeW;
        // The height is fixed and must come in the form that matches the origin: 42.0 with 0, 10.5
        // with 10, 0.41 with 20. The floats are compared exactly, so 0.4 with origin 20 is refused
        // with -62. Whichever form came in, the run is given 42.0.
        const bool form = (sizeH == 0.41f && OriginMeasureDoc == 20) || (sizeH == 42.0f && OriginMeasureDoc == 0) ||
                          (sizeH == 10.5f && OriginMeasureDoc == 10);
        if (!form)
            return refuse(-62);
        p.sizeH = 42.0f;
        p.CodeLine = CodeLine;
    }
    // Reached with a wrong origin just for the numeric codeline types; with a letter the height
    // test above has already answered -62.
    if (OriginMeasureDoc != 0 && OriginMeasureDoc != 10 && OriginMeasureDoc != 20)
        return refuse(-43);
    p.OriginMeasureDoc = OriginMeasureDoc;
    if (Beep != 0 && Beep != 1)
        return refuse(-55);
    p.Beep = Beep;
    // With fwFrom4 set, a request for 6 is handled as 7 throughout the rest of the start.
    if (s.info.fwFrom4 && Sorter == 6)
        Sorter = 7;
    if (Sorter >= 1 && Sorter <= 4) {
        p.Sorter = Sorter;
    } else if (Sorter == 6 || Sorter == 7) {
        const uint16_t m = s.info.model;
        // Sorting on the codeline needs type 1 and one of these three models; -53 is also the
        // reply to an unknown sorter, so the two cases look alike to the caller.
        if (CodeLine != 1 || (m != 6430 && m != 6440 && m != 6500))
            return refuse(-53);
        if (Callback1 == nullptr)
            return refuse(-88);
        // The host's callback goes into one of two fields according to the kind of start; the
        // other stays null because p is zero-initialised.
        if (vb)
            p.SortCallbackWide = reinterpret_cast<void (*)(void *)>(Callback1);
        else
            p.SortCallback = reinterpret_cast<void (*)(void *)>(Callback1);
        // The stored value can differ from the request: 7 is kept with fwFrom2_2, otherwise 0 is
        // stored. A request for 6 without fwFrom4 also stores 0.
        p.Sorter = Sorter == 7 && s.info.fwFrom2_2 ? 7 : 0;
    } else {
        return refuse(-53);
    }
    // Taken from the argument and not from p.Sorter, which may be 0 for a sort run; this flag
    // picks the sort routine at the launch below.
    const bool sortRun = Sorter == 6 || Sorter == 7;
    p.FeedWord = 1;
    // A mode can be known and still be refused here: 44 is good for the Auto start and gives -52
    // to a VB start.
    if (!ScanModeKnown(ScanMode) || (vb && ScanMode >= 40 && ScanMode <= 46))
        return refuse(-52);
    p.ScanMode = ScanMode;
    p.UnitScanMode = ScanMode;
    // VBSync checks that the library offers ResizeImage. Without it modes 2, 4, 10, 40 and 44 go
    // to the unit unchanged and to100Dpi stays 0.
    const bool resize = kind != Start::VBSync || QxLibraryEntry(QxLib::Pixkit, "ResizeImage") != nullptr;
    // ScanMode keeps what the caller asked for and UnitScanMode what the unit is told; the flags
    // note the conversion that makes up the difference. Mode 1 scans as 5 with bwFromGrey, 34 and
    // 35 scan as 5 with to120Dpi 2 and 1, and the resized modes move up by one: 2 to 3, 4 to 5, 10
    // to 11, 40 to 41, 44 to 45.
    switch (ScanMode) {
    case 1: p.UnitScanMode = 5; p.bwFromGrey = 1; break;
    case 34: p.UnitScanMode = 5; p.to120Dpi = 2; break;
    case 35: p.UnitScanMode = 5; p.to120Dpi = 1; break;
    case 2: case 4: case 10: case 40: case 44:
        if (resize) {
            p.UnitScanMode = static_cast<int16_t>(ScanMode == 2 ? 3 : ScanMode == 4 ? 5 : ScanMode + 1);
            p.to100Dpi = 1;
        }
        break;
    default: break;
    }
    p.NumDocument = NumDocument;
    if (ClearBlack != 0 && ClearBlack != 1 && ClearBlack != 2 && ClearBlack != 11)
        return refuse(-56);
    p.ClearBlack = ClearBlack;
    if (Side != 'F' && Side != 'B' && Side != 'X' && Side != 'N')
        return refuse(-24);
    p.Side = Side;
    if (Reserved != 0)
        return refuse(Reserved == 1 ? -51 : -58);
    if (SaveImage < 4 || SaveImage > 7)
        return refuse(-67);
    p.SaveImage = SaveImage;
    // Just 4 and 6 need the Pixkit library, a base name and a save format. With 5 and 7 those
    // arguments are not looked at and p.BaseFilename stays empty.
    if (SaveImage == 4 || SaveImage == 6) {
        if (QxLibraryModule(QxLib::Pixkit) == nullptr)
            return refuse(-17);
        if (BaseFilename == nullptr || BaseFilename[0] == 0)
            return refuse(-49);
        if (!BuildFileBase(DirectoryFile, BaseFilename, p.BaseFilename))
            return refuse(-49);
        // The synchronous run of the VB entries has no PNG writer.
        if (kind == Start::VBSync && FileFormat == 75)
            return refuse(-35);
        switch (DrvTakeSaveFormat(p, FileFormat, Quality, SaveMode, PageNumber)) {
        case DrvSaveFormatCheck::BadQuality: return refuse(-34);
        case DrvSaveFormatCheck::UnknownFormat: return refuse(-35);
        case DrvSaveFormatCheck::Accepted: break;
        }
    }
    // The last of the checks, so a closed unit answers -33 only when the arguments are good; a
    // wrong argument is reported first.
    if (s.openCount == 0)
        return refuse(-33);

    // The ring and the counters of the run, before the run exists: a data
    // call right after the start finds them empty.
    Qx6xxResetRing();
    // Font from the settings, used by ReportDocument when a record carries no font of its own.
    p.MicrFont = ReadIniLogFontForMICR();
    run.params = p;
    run.metrixDoc = 0;
    run.metrixFont = 0;
    // A stop request stays set until the next start clears it: StopAutoDocHandle_Qx6xx raises it
    // even when no run is active, and Wait_Qx6xx raises it for a stalled run.
    run.worker.stop.store(0);
    run.docsAvailable.Clear();
    run.endDoc.store(0);
    // Both flags go up before the launch. Wait_Qx6xx returns at once when replyPending is 0, so a
    // wait made right after the start would otherwise miss the run.
    if (kind != Start::VBSync && typeCom == 'T') {
        run.suspensive.store(1);
        run.replyPending.store(1);
    }
    // Must precede the launch: Qx6xxRunPosted treats a message that finds active at 0 as a run
    // that is not to start.
    run.worker.active.store(1);
    // Takes back the run marks for a failure after active was raised, then refuses as before. Once
    // the unit has been claimed, giveBack has to be used instead, since it releases the unit
    // first.
    auto undo = [&](int32_t reply) {
        RunDropInPlace(run.worker);
        run.replyPending.store(0);
        run.pendingRun = 0;
        return refuse(reply);
    };
    if (!s.reservedByCaller.load()) {
        // A unit held by another process starts nothing and says so.
        if (const int32_t r = WmUnitReserve(&s.unitOwner, s.reservationEvent, kReserveMs); r != 0)
            return undo(r);
    }
    // A reservation made by the caller itself outlives the run, so the unit is released here only
    // when this start claimed it.
    auto giveBack = [&](int32_t reply) {
        if (!s.reservedByCaller.load())
            WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
        return undo(reply);
    };
    // Envelope runs exist for the Auto start on model 6500 with ReadMode 4. They go to the loop
    // window like the VBEx runs, with messages of their own.
    const bool envelope = kind == Start::Auto && s.info.model == 6500 && ReadMode == 4;
    // Nothing executes yet. pendingRun names the kind of run and firstStep makes
    // GetDocDataSyncStep_Qx6xx set up its loop on the first GetDocDataSync call with mode 'W' or
    // 'S'.
    if (kind == Start::VBSync) {
        run.pendingRun = sortRun ? kWmQx640SortOnCodeline : kWmQx640AutoDocHandle;
        run.firstStep = 1;
        RunBeginInPlace(run.worker);
    } else if (envelope || kind == Start::VBEx) {
        const UINT message = envelope ? (sortRun ? kWmQx650BusteOnCodeline : kWmQx650WithBuste)
                                      : (sortRun ? kWmQx640SortOnCodeline : kWmQx640AutoDocHandle);
        // Raised before the post: the loop window may run it at once.
        RunBeginInPlace(run.worker);
        if (!s.loop.Post(message))
            return giveBack(-1);
    } else {
        // The same two routines serve as thread body here and as message handlers in
        // Qx6xxRunPosted.
        if (!run.worker.Start(sortRun ? WmSortOnCodeline : WmAutoDocHandle_Qx640))
            return giveBack(-1);
        QxStopWorkersAtExit();
    }
    run.lastReply.store(0);
    return Qx6xxExit(kind == Start::Auto ? "QX6xx_AutoDocHandle end 2" : kind == Start::VBEx
                                                                            ? "QX6xx_AutoDocHandleVBEx end 2"
                                                                            : "QX6xx_AutoDocHandleVBSync end",
                     0);
}

} // namespace

// Parameter list shared by the starts and their table entries. The last two callbacks have no
// name: they are accepted to keep the signature and then dropped.
#define QX6XX_START_ARGS                                                                                         \
    HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp, int16_t Validate, int16_t CodeLine,          \
        int16_t ScanMode, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t Beep,       \
        int16_t ReadMode, int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,     \
        float pos_y, float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat,     \
        int16_t WaitTimeout, int32_t Reserved, int32_t SaveMode, int32_t PageNumber, Qx6xxRunCallback Callback1, \
        Qx6xxRunCallback, Qx6xxRunCallback
// Hands the arguments on up to Callback1, so a call to a function declared with QX6XX_START_ARGS
// must add two more for the unnamed callbacks. The order has to follow that list exactly: many
// neighbours are int16_t, and a swapped pair would still compile.
#define QX6XX_START_PASS                                                                                          \
    hWnd, typeCom, FrontStamp, BackStamp, Validate, CodeLine, ScanMode, Sorter, NumDocument, ClearBlack, Side, Beep, \
        ReadMode, SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y, sizeW, sizeH, OriginMeasureDoc, Quality,     \
        FileFormat, WaitTimeout, Reserved, SaveMode, PageNumber, Callback1

int32_t AutoDocHandle_Qx6xx(QX6XX_START_ARGS)
{
    return StartCommon(Start::Auto, QX6XX_START_PASS);
}

int32_t QX6xx_AutoDocHandleVBEx(QX6XX_START_ARGS)
{
    return StartCommon(Start::VBEx, QX6XX_START_PASS);
}

int32_t QX6xx_AutoDocHandleVBSync(QX6XX_START_ARGS)
{
    return StartCommon(Start::VBSync, QX6XX_START_PASS);
}

// ---- posted runs and the loop window -------------------------------------------------------

void Qx6xxRunPosted(UINT message)
{
    Qx6xxRunState &run = Qx6xxRun();
    if (run.closing.load() != 0 || run.worker.active.load() == 0) {
        // The unit is closing: the run never starts, its flags go.
        Qx6xxRunLostWithWindow();
        return;
    }
    // The run executes inside this call, on the thread of the loop window, through the same four
    // messages that StartCommon posts.
    switch (message) {
    case kWmQx640AutoDocHandle: WmAutoDocHandle_Qx640(nullptr); break;
    case kWmQx640SortOnCodeline: WmSortOnCodeline(nullptr); break;
    case kWmQx650WithBuste: WmEnvelopeRun_Qx650(false); break;
    case kWmQx650BusteOnCodeline: WmEnvelopeRun_Qx650(true); break;
    default: break;
    }
    TraceText("WndProcLoop_Qx6xx(end) - Qx6xx_StopLoop %d", run.stopLoop.load());
}

// Cleans up after a posted run that will not execute. Such a run is active, has no worker thread
// and no pendingRun; the other two kinds fail this test because their thread or their synchronous
// step ends them. With no active run nothing happens, so a second call does no harm.
void Qx6xxRunLostWithWindow()
{
    Qx6xxRunState &run = Qx6xxRun();
    if (run.worker.active.load() != 0 && !run.worker.thread.Started() && run.pendingRun == 0) {
        Qx6xxState &s = Qx6xx();
        if (!s.reservedByCaller.load())
            WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
        Qx6xxRunEpilogue();
    }
}

void Qx6xxStopRun()
{
    Qx6xxRun().worker.StopAndJoin();
    // The library goes (or the process ends): the loop thread too.
    Qx6xx().loop.Stop();
}

// ---- waits ----------------------------------------------------------------------------------------

namespace {

bool RingEmpty()
{
    const Qx6xxRunState &run = Qx6xxRun();
    return run.ring.Waiting() == 0;
}

// Waits, pumping the caller's messages, until a record is there or the run
// ended; a run that publishes nothing for the limit is not waited for.
void PumpUntilDocReady_Qx6xx(HWND)
{
    Qx6xxRunState &run = Qx6xxRun();
    RunProgressWatch watch(run.progress, kQx6xxNoProgressLimitMs);
    // Four things end the wait: a record in the ring, a run no longer active, QxPumpMessages
    // returning false, and a stall. The caller therefore has to look at the ring again and cannot
    // take a document for granted.
    while (RingEmpty() && run.worker.active.load() == 1) {
        if (!QxPumpMessages())
            break;
        Sleep(kRunSliceMs);
        if (watch.Stalled()) {
            TraceText("PumpUntilDocReady_Qx6xx() - no document within %u ms", kQx6xxNoProgressLimitMs);
            break;
        }
    }
    // The loop watches the ring and not docsAvailable, so TakeOne is called separately here,
    // whichever way the loop ended.
    run.docsAvailable.TakeOne();
}

} // namespace

// Waits until the run drops replyPending. The return value is 0 in every case; the outcome of the
// run goes into *reply, which may be null.
int32_t Wait_Qx6xx(HWND, int32_t *reply)
{
    Qx6xxRunState &run = Qx6xxRun();
    TraceWrite("QX600_Wait", 0, QX_TRACE_ENTRY);
    if (run.replyPending.load() != 0) {
        // The watch is used twice. The first stall raises the stop flag and restarts it, the
        // second gives up, so a run without progress is left after about two limits. The reply is
        // then whatever waitReply holds at that moment.
        RunProgressWatch watch(run.progress, kQx6xxNoProgressLimitMs);
        bool asked = false;
        while (run.replyPending.load() != 0) {
            if (!QxPumpMessages())
                break;
            Sleep(kWaitMs);
            if (watch.Stalled()) {
                // A run that files nothing is asked to stop, then left.
                if (asked)
                    break;
                run.worker.stop.store(1);
                asked = true;
                watch.Restart();
            }
        }
    }
    if (reply != nullptr)
        *reply = run.waitReply.load();
    Qx6xx().badgeWaiting.store(0);
    TraceWrite("QX600_Wait", 0, QX_TRACE_EXIT);
    return 0;
}

int32_t StopAutoDocHandle_Qx6xx(HWND)
{
    TraceWrite("QX6xx_StopAutoDocHandle", 0, QX_TRACE_ENTRY);
    if (Qx6xx().openCount == 0) {
        Qx6xxLeaveBusy();
        return Qx6xxExit("QX6xx_StopAutoDocHandle", -33);
    }
    // Just raises the flag and returns without waiting for the run to end. The data calls can
    // still collect the records already in the ring.
    Qx6xxRun().worker.stop.store(1);
    return Qx6xxExit("QX6xx_StopAutoDocHandle", 0);
}

// ---- taking documents ------------------------------------------------------------------------------

namespace {

// The caller's output pointers of one data call, bundled so that both calls share the code below.
// Pointers may be null where the caller wants no value; the synchronous call passes a null
// NrPrinted.
struct TakeOut {
    char *FilenameFront, *FilenameBack, *FilenameFront2, *FilenameBack2;
    HANDLE *FrontImage, *BackImage, *FrontImage2, *BackImage2;
    char *CodelineSW, *CodelineHW, *BarCode, *CodelinesOptical;
    int16_t *Remaining;
    int32_t *NrPrinted, *NrDoc;
};

// -1 means not read yet. The first GetDocData reads the setting and the value is then kept, so a
// later change of the setting is not noticed. 1 removes the blanks from the unit's codeline.
int g_noBlanks = -1;

// The quality report of a handed-out document, for the replies that carry one.
void ReportDocument(const RunDoc &rec, const TakeOut &o)
{
    Qx6xxRunState &run = Qx6xxRun();
    const int32_t r = rec.Reply;
    if (!DrvMetrixBound("CheckRMSCodeline") || !Qx6xxWentThrough(r, true))
        return;
    // A record without a number counts on from the last one reported: after 7 it becomes 8.
    // StartCommon sets metrixDoc to 0, so such a record at the start of a run becomes 1.
    run.metrixDoc = rec.NrDoc != 0 ? rec.NrDoc : run.metrixDoc + 1;
    const int32_t c = run.params.CodeLine;
    const bool micr = c == 1 || c == 15 || c == 16;
    const bool optical = c == 66 || c == 67 || c == 70;
    // For MICR types the font found for this document wins over the one from the settings. The
    // other numbers are letters: 66, 67 and 70 are 'B', 'C' and 'F' and give 4, 69 and 88 are 'E'
    // and 'X' and give 32. The remaining types give 0.
    const int32_t font = micr ? (rec.MicrFont != 0 ? rec.MicrFont : run.params.MicrFont)
                              : optical ? 4 : (c == 69 || c == 88) ? 32 : 0;
    run.metrixFont = font;
    // MICR types are checked on the unit's codeline field and optical ones on the software field.
    // With font 32 or 0 no codeline is checked, but the images still are.
    if (micr)
        DrvMetrixCheckCodeline(rec.CodelineHW, font);
    else if (optical)
        DrvMetrixCheckCodeline(rec.CodelineSW, 4);
    DrvMetrixCheckImages(run.params.ScanMode, o.FrontImage != nullptr ? *o.FrontImage : nullptr,
                         o.BackImage != nullptr ? *o.BackImage : nullptr, rec.FilenameFront, rec.FilenameBack);
    DrvMetrixWriteLog(128, 128, font, run.metrixDoc, "", "", 0, 0);
}

// The data call's copy-out: texts emptied to 4 bytes, numbers left as
// they are; every image goes to the host or back to the heap.
constexpr RunTakeRules kTakeRules = [] {
    RunTakeRules r;
    r.textClear = 4;
    r.clearNumbers = false;
    return r;
}();

// The next record into the caller's outputs; false when there is none.
bool TakeRecord(const TakeOut &o, const char *name, bool full, int32_t *reply, bool *final, bool *named)
{
    Qx6xxRunState &run = Qx6xxRun();
    const RunDocOut out{o.NrDoc,
                        full ? o.NrPrinted : nullptr,
                        {o.FilenameFront, o.FilenameBack, o.FilenameFront2, o.FilenameBack2},
                        {o.FrontImage, o.BackImage, o.FrontImage2, o.BackImage2},
                        o.CodelineSW,
                        o.CodelineHW,
                        o.BarCode,
                        o.CodelinesOptical};
    // Set by the callback, which tells a record that was taken from an empty ring; the reply value
    // of RunTakeDoc is not used for that.
    bool took = false;
    const int32_t r = RunTakeDoc(run.ring, out, kTakeRules, [&](const RunDoc &rec, int32_t) {
        took = true;
        // The slot number comes from the distance between the record and the start of the array,
        // so rec must be the ring's own element and not a copy.
        const int at = static_cast<int>(&rec - run.ring.records);
        TraceText("QX640usbGetDocData() - Qx6xx_extractInfoIndex = %d, FilenameFront = %s", at, rec.FilenameFront);
        TraceText("QX640usbGetDocData() - Qx6xx_extractInfoIndex = %d, FilenameBack = %s", at, rec.FilenameBack);
        TraceText("%s( Qx6xx_extractInfoIndex = %d ) - Codeline = %s", name, at, rec.CodelineSW);
        // Squeezes the blanks out in the caller's buffer: "12 34 5" becomes "12345". The write
        // position never passes the read position, so no second buffer is needed. The record keeps
        // its blanks, and ReportDocument below checks that text.
        if (o.CodelineHW != nullptr && full && g_noBlanks == 1) {
            char *w = o.CodelineHW;
            for (const char *c = o.CodelineHW; *c != 0; ++c)
                if (*c != ' ')
                    *w++ = *c;
            *w = 0;
        }
        if (full)
            ReportDocument(rec, o);
        *final = (rec.state & kQx6xxFinal) != 0;
        *named = (rec.state & kQx6xxNamed) != 0;
        TraceText("%s( Doc nr. = %ld )", name, static_cast<long>(rec.NrDoc));
    });
    if (!took)
        return false;
    *reply = r;
    // The cast to one byte keeps the count right when the indexes have wrapped: infoIndex 2 and
    // read 254 give 4.
    if (o.Remaining != nullptr)
        *o.Remaining = static_cast<uint8_t>(run.infoIndex.load() - run.ring.read.load());
    run.endDoc.store(0);
    return true;
}

// Body of both data calls. It first answers for a run that is over and emptied, then checks the
// mode, waits for or produces a document, takes one record and finally decides whether that was
// the end of the run. The synchronous call drives the run itself, while the other waits for a run
// on another thread.
int32_t GetDocDataCommon(bool sync, HWND hWnd, char mode, const TakeOut &o)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxState &s = Qx6xx();
    const char *name = sync ? "QX6xx_GetDocDataSync" : "QX6xx_GetDocData";
    TraceWrite(name, mode, QX_TRACE_ENTRY);
    // During a run the busy flag does not keep the data call out; entering busy in the normal way,
    // with -11 on failure, is required only when no run is active.
    const bool active = run.worker.active.load() != 0;
    if (!active && !RunEnterBusyAfterRun(run.worker, Qx6xxEnterBusy)) {
        TraceText("%s 1", name);
        return Qx6xxExit(name, -11);
    }
    s.busy.store(1);
    if (!sync && g_noBlanks == -1)
        g_noBlanks = ReadIniNoBlanksInCodeline();
    TraceText("%s - Qx6xx_extractInfoIndex %d, Qx6xx_infoIndex %d", name, run.ring.read.load(),
              run.infoIndex.load());
    TraceText("%s - fSuspensiveMode %d, fEndDoc %d", name, run.suspensive.load(), run.endDoc.load());
    auto release = [&] {
        if (!s.reservedByCaller.load())
            WmUnitRelease(&s.unitOwner, s.reservationEvent, 0);
    };
    // After the run, with everything taken: the feeder says what is left.
    if (RingEmpty() && run.worker.active.load() == 0 && (run.endDoc.load() != 0 || (sync && run.pendingRun == 0))) {
        Qx6xxLeaveBusy();
        TraceText("%s 2a", name);
        uint8_t st[4] = {};
        int32_t ignored = 0;
        HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(s.deviceIndex, nullptr, st, nullptr, nullptr, nullptr), 3, &ignored);
        if (sync)
            release();
        // Bit 0 of the first sense byte picks the answer: 10 when it is set, otherwise 1. The
        // outcome of the sense request itself is ignored, and st starts zeroed.
        return Qx6xxExit(sync ? "QX6xx_GetDocDataSync 2" : "QX6xx_GetDocData 2", (st[0] & 0x01) ? 10 : 1);
    }
    // 'W' and 'S' wait for a document, 'G' and 'T' take what is there. An unknown mode gets -54,
    // but not after an emptied run, which has already been answered above.
    const bool wait = mode == 'W' || mode == 'S';
    if (!wait && mode != 'G' && mode != 'T') {
        Qx6xxLeaveBusy();
        return Qx6xxExit(name, -54);
    }
    TraceText("%s - Qx6xx_flagLoop %d", name, run.worker.active.load());
    if (wait && run.worker.active.load() == 1) {
        if (sync)
            GetDocDataSyncStep_Qx6xx();
        else
            PumpUntilDocReady_Qx6xx(hWnd);
    }
    int32_t reply = kRunNoDocument;
    bool final = false;
    // The document number the image stage gave tells a document from a
    // record with a reply only (one named at the run's end had no images).
    int32_t nrDoc = 0;
    // The endorsement step below needs the document number even if the caller did not ask for it,
    // so a local variable stands in for a null pointer.
    TakeOut out = o;
    if (out.NrDoc == nullptr)
        out.NrDoc = &nrDoc;
    bool named = false;
    const bool took = TakeRecord(out, name, !sync, &reply, &final, &named);
    Qx6xxLeaveBusy();
    // Looked at after the take, so the last record of a finished run already counts as the end and
    // the caller needs no extra call to learn it.
    const bool over = run.worker.active.load() == 0 && RingEmpty();
    // An empty ring while the run still feeds is no end (modes 'G', 'T').
    const bool end = took ? (final || Qx6xxEndsRun(reply) || over)
                          : run.worker.active.load() == 0;
    if (end) {
        // Replaces the count TakeRecord stored: at the end of the run the caller is told that
        // nothing more follows.
        if (o.Remaining != nullptr)
            *o.Remaining = 0;
        // With the ring empty and the run over, this flag sends the next data call to the feeder
        // question near the top.
        run.endDoc.store(1);
        // A synchronous run has no thread to end it, so its marks are dropped here. This comes
        // before the test of active, on which the release of the unit depends.
        if (sync)
            RunDropInPlace(run.worker);
        if (run.worker.active.load() == 0)
            release();
        if (!sync && DrvMetrixBound("CheckRMSCodeline") && DrvMetrixBound("MD_SendReply") &&
            DrvMetrixBound("WriteRMSLogExt")) {
            // Closes the quality log of the run: the last reply, then an entry with code 256,
            // where ReportDocument writes 128 for a document. It needs three library functions and
            // is skipped if one is missing.
            DrvMetrixSendReply(reply, run.metrixDoc);
            DrvMetrixWriteLog(256, 256, run.metrixFont, run.metrixDoc, "", "", 0, 0);
        }
    }
    // Endorsed documents count their ink as they are handed out.
    if (!sync && took && *out.NrDoc != 0 && !named && run.params.Validate == 1)
        reply = Qx6xxCartridgeStep(hWnd, reply, true);
    if (!sync) {
        // One snapshot serves both images, so they are signed with the same key and length. The
        // handles are those already placed in the caller's outputs; the second front and back
        // images are not signed.
        const SigningState sig = SigningSnapshot();
        if (sig.on) {
            for (HANDLE *h : {o.FrontImage, o.BackImage})
                if (h != nullptr && *h != nullptr)
                    SignDIBImage(*h, sig.key, sig.keyBits, s.serialNumber);
        }
    }
    TraceText(sync ? "QX6xx_GetDocDataSync end" : "QX6xx_GetDocData end");
    return Qx6xxExit(name, reply);
}

} // namespace

int32_t GetDocData_Qx6xx(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                         char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                         HANDLE *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                         char *CodelinesOptical, int16_t *Remaining, int32_t *NrPrinted, int32_t *NrDoc, void *,
                         int32_t)
{
    const TakeOut o{FilenameFront, FilenameBack, FilenameFront2, FilenameBack2, FrontImage, BackImage, FrontImage2,
                    BackImage2,    CodelineSW,   CodelineHW,     BarCode,       CodelinesOptical, Remaining,
                    NrPrinted,     NrDoc};
    return GetDocDataCommon(false, hWnd, mode, o);
}

int32_t QX6xx_GetDocDataSync(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                             char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                             HANDLE *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                             char *CodelinesOptical, int16_t *Remaining, int32_t *, int32_t *NrDoc, void *, int32_t)
{
    // The unnamed int32_t pointer is where GetDocData has NrPrinted; here it is ignored and the
    // caller's number stays as it was.
    const TakeOut o{FilenameFront, FilenameBack, FilenameFront2, FilenameBack2, FrontImage, BackImage, FrontImage2,
                    BackImage2,    CodelineSW,   CodelineHW,     BarCode,       CodelinesOptical, Remaining,
                    nullptr,       NrDoc};
    return GetDocDataCommon(true, hWnd, mode, o);
}

// ---- the synchronous steps -----------------------------------------------------------------------

namespace {

// The loop state has to outlive a single call, because a synchronous run returns to the host after
// a document and resumes at the next GetDocDataSync. The first step of a run replaces it with a
// fresh one.
Qx6xxAutoLoop g_syncAuto;
Qx6xxSortLoop g_syncSort;

} // namespace

// Carries a synchronous run forward on the caller's thread until a document is ready or the run
// ends. After a document it returns with pendingRun still set; otherwise it falls through to the
// clean-up and finishes the run.
void GetDocDataSyncStep_Qx6xx()
{
    Qx6xxRunState &run = Qx6xxRun();
    const bool sort = run.pendingRun == kWmQx640SortOnCodeline;
    if (run.pendingRun != kWmQx640AutoDocHandle && !sort)
        return;
    bool going = true;
    if (run.firstStep) {
        run.firstStep = 0;
        if (sort) {
            g_syncSort = Qx6xxSortLoop{};
            g_syncSort.sync = true;
            going = Qx6xxSortStart(g_syncSort);
        } else {
            g_syncAuto = Qx6xxAutoLoop{};
            g_syncAuto.sync = true;
            going = Qx6xxAutoStart(g_syncAuto);
        }
    }
    // A pass below 0 breaks the run off, above 0 means a document was produced, and 0 means
    // nothing yet: messages are pumped and the next pass follows.
    while (going && (sort ? Qx6xxSortGoesOn(g_syncSort) : Qx6xxAutoGoesOn(g_syncAuto))) {
        const int pass = sort ? Qx6xxSortPass(g_syncSort) : Qx6xxAutoPass(g_syncAuto);
        if (pass < 0)
            break;
        if (pass > 0) {
            // The document limit applies to automatic runs, and 0 means no limit. With NumDocument
            // 3, the pass that brings infoIndex to 3 asks for the end with the same code as an
            // empty feeder.
            if (!sort && Qx6xxRun().params.NumDocument != 0 &&
                run.infoIndex.load() >= Qx6xxRun().params.NumDocument)
                Qx6xxEndLater(kQx6xxFeederEmpty);
            // Asked again after the document, since the limit above may have ended the run. In
            // that case the run is finished in this same call, and the caller takes the last
            // document with the run already closed.
            if (sort ? Qx6xxSortGoesOn(g_syncSort) : Qx6xxAutoGoesOn(g_syncAuto))
                return;
            break;
        }
        DrvPumpKeepingQuit(1);
    }
    (sort ? g_syncSort.pending : g_syncAuto.pending).FreeAll();
    if (!sort) {
        // The counters of the loop go to the shared state before the run is finished. What was
        // issued but not filed counts as unread: 5 issued and 3 filed leave 2.
        run.issued = g_syncAuto.issued;
        run.unread = g_syncAuto.issued - run.filed;
    }
    TraceText("WndProcLoop_Qx6xx(end) - Qx6xx_StopLoop %d", run.stopLoop.load());
    // From now on a further step returns at its first test, and the data call can recognise an
    // emptied synchronous run by this 0.
    run.pendingRun = 0;
    Qx6xxFinishRun();
    // The step's caller holds the busy flag until it returns.
    Qx6xx().busy.store(1);
}

// ---- the table and the older exports ----------------------------------------------------------------

extern "C" {

int32_t QX600_Wait(HWND hWnd, int32_t *Reply)
{
    return Wait_Qx6xx(hWnd, Reply);
}


// Translates older argument values before the common start: BackStamp 1 becomes 2 and CodeLine 4
// becomes 1, while scan mode and ClearBlack go through their own helpers. Untranslated, BackStamp
// 1 would be refused with -48.
int32_t QX6xx_AutoDocHandleEx(QX6XX_START_ARGS)
{
    TraceWrite("QX6xx_AutoDocHandleEx", 0, QX_TRACE_ENTRY);
    return AutoDocHandle_Qx6xx(hWnd, typeCom, FrontStamp, BackStamp == 1 ? 2 : BackStamp, Validate,
                               CodeLine == 4 ? 1 : CodeLine, Qx6xxOldScanMode(ScanMode), Sorter, NumDocument,
                               Qx6xxOldClearBlack(ClearBlack), Side, Beep, ReadMode, SaveImage, DirectoryFile,
                               BaseFilename, pos_x, pos_y, sizeW, sizeH, OriginMeasureDoc, Quality, FileFormat,
                               WaitTimeout, Reserved, SaveMode, PageNumber, Callback1, nullptr, nullptr);
}

// An older form with whole-number positions and neither height nor origin. It supplies 42.0 and 0,
// one of the pairs StartCommon accepts for a letter codeline; the other translations are those of
// the Ex form.
int32_t QX6xx_AutoDocHandle(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                            int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t NumDocument,
                            int16_t ClearBlack, char Side, int16_t Beep, int16_t ReadMode, int16_t SaveImage,
                            const char *DirectoryFile, const char *BaseFilename, int16_t pos_x, int16_t pos_y,
                            int16_t sizeW, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                            int32_t Reserved, int32_t SaveMode, int32_t PageNumber, Qx6xxRunCallback Callback1)
{
    TraceWrite("QX6xx_AutoDocHandle", 0, QX_TRACE_ENTRY);
    return AutoDocHandle_Qx6xx(hWnd, typeCom, FrontStamp, BackStamp == 1 ? 2 : BackStamp, Validate,
                               CodeLine == 4 ? 1 : CodeLine, Qx6xxOldScanMode(ScanMode), Sorter, NumDocument,
                               Qx6xxOldClearBlack(ClearBlack), Side, Beep, ReadMode, SaveImage, DirectoryFile,
                               BaseFilename, pos_x, pos_y, sizeW, 42.0f, 0, Quality, FileFormat, WaitTimeout,
                               Reserved, SaveMode, PageNumber, Callback1, nullptr, nullptr);
}

int32_t QX6xx_GetDocData(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                         char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                         HANDLE *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                         char *CodelinesOptical, int16_t *Remaining, int32_t *NrPrinted, int32_t *NrDoc, void *a,
                         int32_t b)
{
    return GetDocData_Qx6xx(hWnd, mode, FilenameFront, FilenameBack, FilenameFront2, FilenameBack2, FrontImage,
                            BackImage, FrontImage2, BackImage2, CodelineSW, CodelineHW, BarCode, CodelinesOptical,
                            Remaining, NrPrinted, NrDoc, a, b);
}

// The second argument is accepted for the signature and ignored.
int32_t QX6xx_StopAutoDocHandle(HWND hWnd, int32_t)
{
    return StopAutoDocHandle_Qx6xx(hWnd);
}

} // extern "C"

namespace {

// Fits the wait to the table's signature. The reply of the run is dropped, so a caller using the
// table learns that the wait is over but not how the run ended.
int32_t WaitOp(HWND hWnd)
{
    int32_t reply = 0;
    Wait_Qx6xx(hWnd, &reply);
    return 0;
}

// This and the next two wrappers pass null for the last two callbacks, which QX6XX_START_ARGS
// leaves unnamed.
int32_t RunStartOp(QX6XX_START_ARGS)
{
    return AutoDocHandle_Qx6xx(QX6XX_START_PASS, nullptr, nullptr);
}

int32_t RunVBExOp(QX6XX_START_ARGS)
{
    return QX6xx_AutoDocHandleVBEx(QX6XX_START_PASS, nullptr, nullptr);
}

int32_t RunVBSyncOp(QX6XX_START_ARGS)
{
    return QX6xx_AutoDocHandleVBSync(QX6XX_START_PASS, nullptr, nullptr);
}

// Functions whose signature already fits are entered directly, the others through the wrappers
// above. A member not named here would be null.
const Qx6xxRunOps kRunOps{.Wait = WaitOp, .AutoDocHandle = RunStartOp, .AutoDocHandleVBEx = RunVBExOp,
                          .AutoDocHandleVBSync = RunVBSyncOp, .GetDocData = GetDocData_Qx6xx,
                          .GetDocDataSync = QX6xx_GetDocDataSync, .StopAutoDocHandle = StopAutoDocHandle_Qx6xx};

} // namespace

// The table is constant and lives as long as the library is loaded; the caller must not free it.
const Qx6xxRunOps *Qx6xxRunTable() { return &kRunOps; }
