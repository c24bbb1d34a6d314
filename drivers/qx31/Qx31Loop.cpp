// QX31 document loop: the worker thread of an automatic run and the ring
// of document records it fills.
#include "Qx31Loop.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "DibConvert.h"
#include "DrvShared.h"
#include "ImgPost.h"
#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Raw.h"
#include "Qx31Routines.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"
#include "QxWin.h"
#include "ReplyTranslate.h"
#include "RunLoop.h"
#include "Tasks.h"

// The one run state, built on first use. The worker's steps and the host's wait both reach it
// through here, so they share the same ring, counters and parameters.
Qx31RunState &Qx31Run() {
    static Qx31RunState run;
    return run;
}

Qx31Ring &Qx31DocRing() { return Qx31Run().ring; }

void Qx31ResetRing() { RunResetRing(Qx31DocRing()); }

// ---- the unit's steps ---------------------------------------------------------------------------

namespace {

// These forwarders look up Qx31Parts() at each call, so filling the default table during static
// initialisation does not touch the parts.
int DefaultCreateBuffer(uint32_t n) { return Qx31Parts().createInternalBuffer(n); }
int32_t DefaultReadImage(uint16_t h, int16_t scanMode, int16_t sorter) { return Qx31Parts().readImage(h, scanMode, sorter); }
int32_t DefaultRawToDib(char side, int16_t scanMode, int type, int reduce, int mode, HANDLE *f, HANDLE *r, HANDLE *u) {
    return Qx31Parts().rawToDib(side, scanMode, type, reduce, mode, f, r, u);
}
const uint8_t *DefaultE13b() { return Qx31Parts().e13bSignal(); }
const uint8_t *DefaultCmc7() { return Qx31Parts().cmc7Signal(); }
// The library entry is asked for at each call and may be null; DecodeMicr checks for that before
// it decodes.
Qx31MicrDecodeFn DefaultMicr() {
    return reinterpret_cast<Qx31MicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
}

// The entries are matched by position, so their order must follow the fields of Qx31LoopUnitOps.
const Qx31LoopUnitOps kUnitDefaults = {
    CheckUnitReady_Qx31, test_offon_Qx31, WaitDocument_Qx31, SendPrintString_Qx31, DocHandle_Qx31,
    test_peripheral_Qx31, DefaultCreateBuffer, DefaultReadImage, DefaultRawToDib, DefaultE13b,
    DefaultCmc7, DefaultMicr,
};

Qx31LoopUnitOps g_unit = kUnitDefaults;
std::mutex g_unitLock;

template <class T>
void Take(T &slot, T given, T fallback) {
    slot = given != nullptr ? given : fallback;
}

} // namespace

// Replaces the steps the loop calls. A null table restores all defaults; a null entry in a given
// table gets its default, not the entry set by an earlier call.
void Qx31SetLoopUnit(const Qx31LoopUnitOps *ops) {
    std::lock_guard<std::mutex> lock(g_unitLock);
    if (ops == nullptr) {
        g_unit = kUnitDefaults;
        return;
    }
    Take(g_unit.checkReady, ops->checkReady, kUnitDefaults.checkReady);
    Take(g_unit.testOffOn, ops->testOffOn, kUnitDefaults.testOffOn);
    Take(g_unit.waitDocument, ops->waitDocument, kUnitDefaults.waitDocument);
    Take(g_unit.sendPrintString, ops->sendPrintString, kUnitDefaults.sendPrintString);
    Take(g_unit.docHandle, ops->docHandle, kUnitDefaults.docHandle);
    Take(g_unit.testPeripheral, ops->testPeripheral, kUnitDefaults.testPeripheral);
    Take(g_unit.createInternalBuffer, ops->createInternalBuffer, kUnitDefaults.createInternalBuffer);
    Take(g_unit.readImage, ops->readImage, kUnitDefaults.readImage);
    Take(g_unit.rawToDib, ops->rawToDib, kUnitDefaults.rawToDib);
    Take(g_unit.e13bSignal, ops->e13bSignal, kUnitDefaults.e13bSignal);
    Take(g_unit.cmc7Signal, ops->cmc7Signal, kUnitDefaults.cmc7Signal);
    Take(g_unit.micrDecode, ops->micrDecode, kUnitDefaults.micrDecode);
}

const Qx31LoopUnitOps &Qx31LoopUnit() { return g_unit; }

// ---- documents-available signalling ---------------------------------------------------------------

void WmInsertDocNotify_Qx31() {
    Qx31RunState &run = Qx31Run();
    // The host's side takes what is posted here, one at a time, in WaitDocumentsAvailable_Qx31.
    run.docsAvailable.Post();
    ++run.notifyCount;
    TraceText("WmInsertDocNotify_Qx31( %d )", run.notifyCount);
}

// The limit is the document wait of the run plus a margin, so a worker that is merely waiting for
// paper as configured is not taken for a stalled one. The sum is made in 64 bits and capped:
// 3,000,000,000 ms would come back as 2,147,483,647.
uint32_t Qx31NoProgressLimit() {
    const uint64_t limit =
        uint64_t(Qx31DocumentWaitMs(static_cast<char>(Qx31Run().params.WaitTimeout))) + kRunNoProgressLimitMs;
    return limit > UINT32_MAX / 2 ? UINT32_MAX / 2 : static_cast<uint32_t>(limit);
}

namespace {

// The run's thread frees the busy flag, then the host's waits.
void LeaveRun() {
    // The order matters: a host woken before the busy flag is cleared could call straight back and
    // still find the unit busy.
    Qx31LeaveBusy();
    Qx31Run().docsAvailable.Wake();
}

} // namespace

// Called on the host's side to take one posted document. True means one was taken; false means the
// run ended with none left, the message pump asked to stop, or the worker made no progress within
// the limit.
bool WaitDocumentsAvailable_Qx31() {
    Qx31RunState &run = Qx31Run();
    // A document already posted is handed over without pumping messages, even when the worker has
    // ended.
    if (run.docsAvailable.TakeOne())
        return true;
    const uint32_t limit = Qx31NoProgressLimit();
    RunProgressWatch watch(run.progress, limit);
    while (run.worker.active.load() == 1) {
        if (!QxPumpMessages())
            return false;
        // The wait is cut into slices so that messages are pumped and the stall check runs between
        // them.
        if (run.docsAvailable.TakeWithin(kRunSliceMs, run.worker.active))
            return true;
        // A worker that files nothing for the limit is not waited for
        // any longer: the host gets its answer instead of hanging.
        if (watch.Stalled()) {
            TraceText("WaitDocumentsAvailable_Qx31() - no document within %u ms", limit);
            return false;
        }
    }
    // The worker may post its last document and go inactive between the timed wait and the loop's
    // test. This last try picks that document up.
    return run.docsAvailable.TakeOne();
}

// ---- the unit steps of a run ------------------------------------------------------------------

namespace {

constexpr int32_t kMicrUnitQx31 = 1;
constexpr int32_t kBufferFailed = -1;

// Counts the '!' characters, which mark rejected characters in a codeline. DecodeMicr uses the
// counts to weigh two readings against each other.
int16_t Rejects(const char *text) {
    int16_t n = 0;
    for (const char *p = text; *p != '\0'; ++p)
        n += *p == '!';
    return n;
}

// The CodeLine values for which the Codeline step calls the decoder; for the others it goes on
// without touching the record.
bool IsMicrCodeline(int32_t c) { return c == 1 || c == 4 || c == 5 || c == 15 || c == 16; }

// The magnetic codeline into the record; the mapped reply.
int32_t DecodeMicr(const Qx31LoopParams &p, HANDLE front, RunDoc &rec) {
    const Qx31LoopUnitOps &u = Qx31LoopUnit();
    Qx31MicrDecodeFn decode = u.micrDecode();
    if (decode == nullptr)
        return kQx31LibraryMissing;
    // CodeLine 5 gives kind 2 and only the CMC7 signal, 4 gives kind 1 and only the E13B signal,
    // and 1, 15 and 16 give kind 3 with both. The signal a kind does not use is passed as null.
    const int32_t kind = p.CodeLine == 5 ? 2 : p.CodeLine == 4 ? 1 : 3;
    const uint8_t *e13b = kind == 2 ? nullptr : u.e13bSignal();
    const uint8_t *cmc7 = kind == 1 ? nullptr : u.cmc7Signal();
    const int32_t blanks = Qx31Run().blankMode;
    // The decoder receives the length by address. It goes in as the size of the text field, which
    // is why it is set again before the second pass.
    int16_t length = kQx31TextField;
    StartElapsedTime();
    int32_t rc = decode(kMicrUnitQx31, blanks, kind, e13b, cmc7, front, rec.CodelineHW, &length);
    Qx31Run().lastStepMs = static_cast<double>(GetElapsedTime());
    // The last byte is forced to zero so that the trace and the string searches below stop inside
    // the field, however much the decoder wrote.
    rec.CodelineHW[kQx31TextField - 1] = '\0';
    TraceText("WmAutoDocHandle() - MICR CodeLine = %s", rec.CodelineHW);
    // These two modes decode a second time, 15 as kind 4 and 16 as kind 5, into the same field.
    // The first text and its length are therefore set aside before the call, to be compared
    // afterwards.
    if (p.CodeLine == 15 || p.CodeLine == 16) {
        char first[kQx31TextField];
        std::memcpy(first, rec.CodelineHW, sizeof first);
        const int16_t firstLength = length;
        length = kQx31TextField;
        rc = decode(kMicrUnitQx31, blanks, p.CodeLine == 15 ? 4 : 5, u.e13bSignal(), u.cmc7Signal(), front,
                    rec.CodelineHW, &length);
        rec.CodelineHW[kQx31TextField - 1] = '\0';
        TraceText("WmAutoDocHandle() - MOCR CodeLine = %s", rec.CodelineHW);
        rec.MicrFont = 1;
        // A result of 1 means the first reading wins: its text is copied back and the font becomes
        // 8. Otherwise the second reading stays with font 1.
        if (ChooseMICRorOCR(firstLength, Rejects(first), length, Rejects(rec.CodelineHW)) == 1) {
            std::memcpy(rec.CodelineHW, first, sizeof first);
            rec.MicrFont = 8;
        }
    }
    // Looks at the text finally kept, so a reject that occurs only in the discarded reading is not
    // logged. The replies of the history and beep commands are ignored and do not affect the run.
    if (std::strchr(rec.CodelineHW, '!') != nullptr) {
        USB_Add_MICR_History_Error_Qx31(Qx31().handle, 1, 1);
        if (p.Beep == 1)
            SendBeep_Qx31(Qx31().handle, 1, 500, 0);
    }
    TraceText("WmAutoDocHandle() - CodeLine = %s", rec.CodelineHW);
    return ConvertiReplyMocrDecode(rc);
}

// Resampling of the 120 and 240 dpi scan modes; flag 2 also 16 grey levels.
int32_t Resample(HANDLE *image, int (*fn)(const void *, HGLOBAL *), int16_t flag) {
    // A side without an image is no error, so PostImage can call this for front and rear alike.
    if (*image == nullptr)
        return 0;
    HGLOBAL out = nullptr;
    // The source is freed only after the resampling succeeded. On failure the handle still names
    // the old image and the caller still owns it.
    if (int rc = fn(*image, &out); rc != 0)
        return rc;
    GlobalFree(*image);
    *image = out;
    return flag == 2 ? ConvertImage256To16Gray(*image) : 0;
}

// Replaces the image by its bitonal version under the same ownership rule as Resample: null is
// skipped, and a failed conversion leaves the old image in place.
int32_t ToBitonal(HANDLE *image, int32_t side) {
    if (*image == nullptr)
        return 0;
    HANDLE bw = nullptr;
    ConvertBWRecord r = Qx31BitonalRecord(side, *image, &bw);
    StartElapsedTime();
    const int32_t rc = WmConvertImageToBW(&r);
    Qx31Run().lastStepMs = static_cast<double>(GetElapsedTime());
    if (rc != 0)
        return rc;
    GlobalFree(*image);
    *image = bw;
    return 0;
}

// 'X' stands for both sides, so it satisfies both tests; a value such as 'N' satisfies neither.
bool SideHasFront(int16_t side) { return side == 'F' || side == 'X'; }
bool SideHasRear(int16_t side) { return side == 'B' || side == 'X'; }

Qx31RunState &Run(void *unit) { return *static_cast<Qx31RunState *>(unit); }

// The unit's test with its print string reloaded when it lost it.
RunStep TestUnit(void *) {
    // The return value only tells whether the test failed; the code that ends the run comes back
    // through reply.
    int32_t reply = 0;
    uint8_t status0 = 0;
    return Qx31LoopUnit().testOffOn(Qx31().handle, &status0, &reply) != 0 ? RunEnd(reply) : RunNext();
}

RunStep Begin(void *unit) {
    // The setting is kept in the run state, where DecodeMicr picks it up for its decoder calls.
    Run(unit).blankMode = ReadIniBlankInCodeline();
    return TestUnit(unit);
}

// Only the not-ready-yet reply holds the loop back. Any other reply, a failure included, counts as
// ready here, so errors have to surface in the other steps.
bool Ready(void *) { return Qx31LoopUnit().checkReady(Qx31().handle) != kQx31NotReadyYet; }

RunStep WaitDocument(void *unit) {
    return RunEndIf(Qx31LoopUnit().waitDocument(Qx31().handle, static_cast<char>(Run(unit).params.WaitTimeout)));
}

RunStep Print(void *unit, RunDoc &) {
    // The string is sent again only when printing is on and the print set has its counter flag.
    // The result is not looked at, so a failed send does not end the run here.
    if (Run(unit).params.Validate != 0 && Qx31PrintSet().counter)
        Qx31LoopUnit().sendPrintString();
    return RunNext();
}

RunStep Feed(void *unit, RunDoc &) {
    Qx31RunState &run = Run(unit);
    const Qx31LoopParams &p = run.params;
    if (int32_t rc = Qx31LoopUnit().docHandle(Qx31().handle, p.Stamp, p.Validate, static_cast<int16_t>(p.CodeLine),
                                              static_cast<char>(p.Side), p.ScanMode, p.Beep, 0, p.Sorter, 0);
        rc != 0)
        return RunEnd(rc);
    // Counted only after the feed succeeded, because File compares this number with the requested
    // number of documents.
    ++run.fedCount;
    return RunNext();
}

// The document's stream, then the unit's state after it: a warning (7, 1)
// stays in the record, any other failure ends the run.
RunStep ReadRaw(void *unit, RunDoc &rec) {
    const Qx31LoopParams &p = Run(unit).params;
    const Qx31LoopUnitOps &u = Qx31LoopUnit();
    Qx31State &s = Qx31();
    uint32_t reported = 0;
    int32_t rc = u.testPeripheral(s.handle, nullptr, &reported, nullptr);
    uint32_t lenData = 0;
    // Turns the reply and the reported length into the number of bytes to expect. A nonzero result
    // ends the run before anything is allocated or read.
    const int32_t lengthReply = Qx31DocumentStreamLength(rc, reported, p.ScanMode, &lenData);
    TraceText("WndProcLoop( rc doc = %d), LenData = %ld", rc, static_cast<long>(reported));
    if (lengthReply != 0)
        return RunEnd(lengthReply);
    // The buffer must exist at the right size before readImage runs; here zero means failure,
    // unlike most of the other unit steps.
    if (!u.createInternalBuffer(lenData))
        return RunEnd(kBufferFailed);
    StartElapsedTime();
    rc = u.readImage(s.handle, p.ScanMode, p.Sorter);
    s.lastReadMs = GetElapsedTime();
    if (rc != 0)
        return RunEnd(rc);
    // Asked again after the read, this time for the status bytes: the earlier call only served to
    // get the length.
    uint8_t status[4] = {};
    rc = u.testPeripheral(s.handle, status, nullptr, nullptr);
    // Filled only when bit 2 of config[2] is set; otherwise the record keeps its value. The flag
    // is bit 4 of the first status byte, so 0x10 gives 1 and 0x0F gives 0.
    if (s.unit.config[2] & 0x04)
        rec.PaperGhostReactor = (status[0] >> 4) & 1;
    if (rc == 7 || rc == 1)
        rec.Reply = static_cast<int16_t>(rc);
    return rc != 0 && rc != 7 ? RunEnd(rc) : RunNext();
}

RunStep RawToDib(void *unit, RunDoc &, RunImages &im) {
    Qx31RunState &run = Run(unit);
    const Qx31LoopParams &p = run.params;
    StartElapsedTime();
    // Fills front, rear and the second front image; rear2 is not produced by this step.
    const int32_t rc = Qx31LoopUnit().rawToDib(static_cast<char>(p.Side), p.ScanMode, 0, 0, 0, &im.front, &im.rear,
                                               &im.front2);
    run.lastStepMs = static_cast<double>(GetElapsedTime());
    if (rc != 0)
        return RunEnd(rc);
    // Both sides are cleared in one call before either is aligned. In the UV modes the second
    // front image goes into the same alignment call as the first; in other modes null is passed
    // for it.
    if (p.ClearBlack != 0 && p.Side != 'N') {
        ClearCISSerigrafy(im.front, im.rear);
        if (im.front != nullptr)
            AlignImageEx(im.front, Qx31IsUvMode(p.ScanMode) ? im.front2 : nullptr, 0);
        if (im.rear != nullptr)
            AlignImageEx(im.rear, nullptr, 0);
    }
    return RunNext();
}

RunStep Codeline(void *unit, RunDoc &rec, RunImages &im) {
    // A decoder reply that maps to an error ends the run here, whereas a failed image decode in
    // PostImage is only noted in the record.
    const Qx31LoopParams &p = Run(unit).params;
    return IsMicrCodeline(p.CodeLine) ? RunEndIf(DecodeMicr(p, im.front, rec)) : RunNext();
}

// The caller's side decides which images are decoded and converted; the
// unit scanned both.  A decoder's failure stays in the record.
RunStep PostImage(void *unit, RunDoc &rec, RunImages &im) {
    const Qx31LoopParams &p = Run(unit).params;
    const Qx31State &s = Qx31();
    Qx31DrawDigitalString(p.Validate, im.front, im.rear);
    const int16_t side = static_cast<int16_t>(s.lastSide);
    if (SideHasFront(side) && im.front != nullptr) {
        // Decoding comes before the conversions below, so the decoder gets the image before its
        // resolution or depth is changed.
        if (int32_t d = Qx31LoopDecodeImage(p, im.front, &rec); d != 0)
            rec.Reply = static_cast<int16_t>(d);
    }
    if (SideHasFront(side)) {
        ConvertScanResolution_Qx31(p.ScanMode, im.front);
        ConvertScanResolution_Qx31(p.ScanMode, im.front2);
    }
    if (SideHasRear(side)) {
        ConvertScanResolution_Qx31(p.ScanMode, im.rear);
        ConvertScanResolution_Qx31(p.ScanMode, im.rear2);
    }
    // The steps from here on replace the images in a fixed order: bitonal, then 120 dpi, then 240
    // dpi. Each runs only while post is 0, so the first failure skips the rest and ends the run
    // with its code.
    int32_t post = 0;
    if (s.modeFlag1 != 0) {
        post = ToBitonal(&im.front, kSideFront);
        if (post == 0)
            post = ToBitonal(&im.rear, kSideRear);
    }
    // The mode flag both enables the step and is handed on: with the value 2, Resample also
    // reduces the result to 16 grey levels.
    if (post == 0 && s.modeFlag3 != 0) {
        post = Resample(&im.front, ResampleImage200to120, s.modeFlag3);
        if (post == 0)
            post = Resample(&im.rear, ResampleImage200to120, s.modeFlag3);
    }
    if (post == 0 && s.modeFlag2 != 0) {
        post = Resample(&im.front, ResampleImage200to240, s.modeFlag2);
        if (post == 0)
            post = Resample(&im.rear, ResampleImage200to240, s.modeFlag2);
    }
    return RunEndIf(post);
}

RunStep Save(void *, RunDoc &rec, RunImages &im) {
    // The handles are passed by address, and a nonzero reply from saving ends the run.
    return RunEndIf(SalvataggioImmagini_Qx31(&im.front, &im.rear, &im.front2, &im.rear2, &rec));
}

// Documents are numbered 1, 3, 5...; the file names count 0, 1, 2...
RunStep File(void *unit, RunDoc &rec) {
    Qx31RunState &run = Run(unit);
    // The record gets its number before the counter moves on, so this document carries the current
    // value and the next one a value two higher.
    rec.NrDoc = run.nrDoc;
    ++run.fileCounter;
    run.nrDoc += 2;
    // A NumDocument of 0 sets no limit. With 3, the run ends quietly when the third fed document
    // is filed.
    return run.params.NumDocument != 0 && run.fedCount >= run.params.NumDocument ? RunEndQuiet() : RunNext();
}

// Binds the steps above to the shared run loop. The table holds pointers to the static run state,
// which the steps get back as their unit argument.
RunLoop MakeLoop() {
    Qx31RunState &run = Qx31Run();
    return {
        .steps = {.unit = &run, .begin = Begin, .ready = Ready, .check = TestUnit, .waitDocument = WaitDocument,
                  .print = Print, .feed = Feed, .readRaw = ReadRaw, .rawToDib = RawToDib, .codeline = Codeline,
                  .postImage = PostImage, .save = Save, .file = File},
        .ring = &Qx31DocRing(),
        .worker = &run.worker,
        .progress = &run.progress,
        .notify = WmInsertDocNotify_Qx31,
        .leave = LeaveRun,
        .feedRoom = kQx31RingFeedRoom,
        .pumpAfterDocument = true,
        .who = "WmAutoDocHandle_Qx31",
    };
}

} // namespace

// The ring and the run counters were reset by the start before this
// thread existed: a data call right after the start finds them empty.
DWORD WndProcLoop_Qx31(LPVOID) {
    // Built once and reused by later runs. That works because it stores addresses, not values: the
    // steps read the parameters and counters from the run state when they are called.
    static const RunLoop loop = MakeLoop();
    RunDocuments(loop);
    return 0;
}
