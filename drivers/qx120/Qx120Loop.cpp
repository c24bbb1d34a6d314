// QX120 automatic runs: the start with its checks, the auto-feed thread,
// and the host's side of the ring (next document, stop, wait).
#include "Qx120Loop.h"

#include <cstdio>
#include <cstring>

#include "DrvMetrix.h"
#include "Qx120Doc.h"
#include "Qx120Link.h"
#include "Qx120Print.h"
#include "Qx120Signals.h"
#include "ip/Qx120ipFront.h"
#include "QxWin.h"
#include "RunLoop.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

constexpr uint32_t kReserveMs = 1000;
constexpr int32_t kReplyStopped = 40;
constexpr int32_t kReplyNotBound = -17;
// A busy unit after a document is polled at most this many times (each
// poll itself waits out the unit's busy answers).
constexpr int kBusyTests = 100;

bool IsOcr(int16_t c) { return (c >= 'A' && c <= 'H') || c == 'M' || c == 'X'; }
bool IsBarcode(int16_t c) { return c >= '2' && c <= '6'; }

bool ValidScanMode(int16_t m) {
    return (m >= 1 && m <= 6) || (m >= 10 && m <= 13) || m == 20 || m == 21 || m == 30 || m == 31 || m == 34 ||
           m == 35;
}

bool NeedsReset(const Qx120State &s, int16_t unitScanMode) { return !Qx120MemoryMode(s, unitScanMode); }

// Frees the images of the records the host never took and empties the ring
// (no thread running).  The records keep where the unit holds their
// documents: the next document's place follows the last one's.
void ForgetRing(Qx120State &s) {
    RunResetRing(s.ring, static_cast<uint8_t>(s.nrDoc), [](RunDoc &d) { d.NrPrinted = 0; });
}

// Lets go of the run's reservation once, whoever sees the end first.
void ReleaseRunReservation(Qx120State &s, Qx120RunState &run) {
    if (run.holdsReservation.exchange(0) != 0 && s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
}

// ---- the thread's pieces ------------------------------------------------------------------

// After the producer moved: the record before it is complete.
void Inserted() {
    Qx120RunState &run = Qx120Run();
    if (run.Waiting() == kQx120RingMaxWaiting) {
        // Cannot happen while feeding waits for room; kept as the last guard.
        run.endOfRun = 1;
        Qx120().lastReply.store(kRunRingFull);
    }
    if (run.params.saveImage == 4 || run.params.saveImage == 6)
        ++run.savedCount;
    WmInsertDocNotify_Qx120();
}

// A record that ends the run with nothing of a document: only what was
// printed for it stays.
RunStep EmptyEnd(Qx120InfoDoc &rec, int32_t reply) {
    const int32_t printed = rec.NrPrinted;
    rec = Qx120InfoDoc{};
    rec.NrPrinted = printed;
    return RunEnd(reply);
}

void ClearRecord(Qx120InfoDoc &rec) {
    for (char *t : {rec.FilenameFront, rec.FilenameFront2, rec.FilenameBack, rec.FilenameBack2, rec.CodelineSW,
                    rec.CodelineHW, rec.BarCode, rec.CodelineOptical})
        std::memset(t, 0, kQx120TextField);
    rec.FrontImage = rec.FrontImage2 = rec.BackImage = rec.BackImage2 = nullptr;
    rec.Reply = 0;
    rec.PaperGhostReactor = 0;
    rec.NrDoc = 0;
    rec.DocState = 0;
}

// Before the next document is fed: room for it and for a record that may
// end the run.  0 room; 1 a stop came; 2 the host took nothing in time.
int WaitForRoom(Qx120RunState &run) {
    switch (RunWaitForRoom(Qx120().ring, kQx120RingFeedRoom, run.ringFullLimitMs.load(), kRunSliceMs,
                           run.worker.stop, "WndProcLoop_Qx120")) {
    case RunRoom::Room: return 0;
    case RunRoom::Stopped: return 1;
    case RunRoom::TimedOut: return 2;
    }
    return 2;
}

Qx120DocRequest RunRequest(const Qx120LoopParams &p) {
    Qx120DocRequest d;
    d.stamp = p.stamp;
    d.validate = p.validate;
    d.codeline = p.codeline;
    d.side = p.side;
    d.scanMode = p.scanMode;
    d.unitScanMode = p.unitScanMode;
    d.beep = p.beep;
    d.feeder = 0;
    d.sorter = 1;
    d.waitMode = p.waitMode;
    return d;
}

bool Prints(const Qx120State &s, const Qx120LoopParams &p) { return p.validate != 0 && s.print.counterOn; }

// Reset (when the mode asks for it), the next document's string and the
// document command.  *unfed: a string went out for a document not fed.
int32_t FeedNext(Qx120State &s, const Qx120LoopParams &p, int32_t *printed, bool *unfed) {
    int32_t m = 0;
    if (NeedsReset(s, p.unitScanMode) && HandCsuApiErr_Qx120(USBQX_Reset_Qx120(s.handle, '0'), 3, &m) != 0)
        return m;
    if (Prints(s, p)) {
        if (const int32_t r = SendPrintString_Qx120(s, printed); r != 0)
            return r;
        *unfed = true;
    }
    const int32_t r = DocHandle_Qx120(s, RunRequest(p));
    if (r != 0 && r != 6)
        return r;
    *unfed = false;
    return 0;
}

bool ReadsImages(const Qx120State &s, int16_t unitScanMode) {
    // Mode 6, and mode 1 on the 122, leave nothing to read in a run.
    return unitScanMode != 6 && !(unitScanMode == 1 && s.features.variant == 122);
}

// ---- the unit steps of a run ------------------------------------------------------------------

// The worker's view of the run: the document in hand between its steps.
struct Unit {
    Qx120State &s = Qx120();
    Qx120RunState &run = Qx120Run();
    const Qx120LoopParams &p = Qx120Run().params;
    // A string went out for a document never fed.
    bool unfed = false;
    bool memoryMode = false;
    int32_t fontMicr = 0;
    uint32_t lenF = 0, widthF = 0, lenB = 0, widthB = 0;
    uint8_t status0 = 0;
    // The reply of a record that follows this document's and ends the run.
    int32_t ending = 0;
    bool fedBehind = false;
    bool buildFailed = false;
};

Unit &U(void *unit) { return *static_cast<Unit *>(unit); }

// The run's first document: reset (when the mode asks for it), its string
// and the document command.
RunStep Begin(void *unit) {
    Unit &u = U(unit);
    Qx120State &s = u.s;
    const Qx120LoopParams &p = u.p;
    u.run.endOfRun = 0;
    u.run.savedCount = 0;
    u.unfed = false;
    u.memoryMode = Qx120MemoryMode(s, p.unitScanMode);
    int32_t m = 0;
    if (NeedsReset(s, p.unitScanMode) && HandCsuApiErr_Qx120(USBQX_Reset_Qx120(s.handle, '0'), 3, &m) != 0)
        return EmptyEnd(s.ring.AtWrite(), m);
    if (Prints(s, p)) {
        if (int32_t r = SendPrintString_Qx120(s, &s.ring.AtWrite().NrPrinted); r != 0)
            return EmptyEnd(s.ring.AtWrite(), r);
    }
    if (int32_t r = DocHandle_Qx120(s, RunRequest(p)); r != 0 && r != 6)
        return EmptyEnd(s.ring.AtWrite(), r);
    u.run.fedCount = 1;
    u.fontMicr = ReadIniLogFontForMICR();
    return RunNext();
}

// The document in hand: the unit's state (busy answers waited out), its
// place in the unit's memory, codeline, signal and planes.
RunStep ReadRaw(void *unit, RunDoc &rec) {
    Unit &u = U(unit);
    Qx120State &s = u.s;
    Qx120RunState &run = u.run;
    const Qx120LoopParams &p = u.p;
    const uint8_t slot = s.ring.write.load();
    ClearRecord(rec);
    int32_t r = 0;
    for (int tests = 0; tests < kBusyTests; ++tests) {
        r = ExecTestUnit_Qx120(s, slot, u.memoryMode);
        if (r != 6)
            break;
    }
    TraceText("WndProcLoop_Qx120 - ReplyUnit = %d, Qx120_infoIndex %d", r, slot);
    if (r != 0 && r != 7)
        return EmptyEnd(rec, r);
    rec.Reply = static_cast<int16_t>(r);
    rec.MicrFont = u.fontMicr;
    if (p.side != 'N') {
        rec.NrDoc = s.nrDoc;
        rec.DocState = p.side == 'X' ? 1 : 2;
        rec.side = p.side;
        rec.scanMode = p.unitScanMode;
    }
    ++s.nrDoc;
    if (p.codeline == 1 || p.codeline == 21 || p.codeline == 22 || p.codeline == 15 || p.codeline == 16) {
        int16_t n = static_cast<int16_t>(kQx120TextField), no = static_cast<int16_t>(kQx120TextField);
        const int16_t type = p.codeline == 15 || p.codeline == 16 ? 1 : p.codeline;
        // A text cut to the field (2) is still the document's codeline.
        if (int32_t cr = ReadCodeLineHW_Qx120(s, type, rec.CodelineHW, &n, rec.CodelineOptical, &no);
            cr != 0 && cr != 2)
            return RunEnd(cr);
    }
    // The document's magnetic signal, decoded once its front is built.
    if (p.codeline == 15 || p.codeline == 16) {
        if (int32_t sr = Qx120LoadSignal(s, p.codeline); sr != 0 && sr != 2)
            return RunEnd(sr);
    }
    if (p.numDocument != 0 && run.fedCount >= p.numDocument)
        run.endOfRun = 1;
    u.status0 = 0;
    if (TestUnitAndReloadString_Qx120(s, &u.status0, &r) != 0)
        return RunEnd(r);
    if ((s.byteCfg[1] & 0x20) != 0)
        rec.PaperGhostReactor = (u.status0 >> 5) & 1;
    u.lenF = u.widthF = u.lenB = u.widthB = 0;
    if (ReadsImages(s, p.unitScanMode)) {
        if (p.side == 'F' || p.side == 'X')
            r = ReadImage_Qx120(s, rec, 'F', s.rawFront, &u.lenF, &u.widthF, p.clearBlack);
        if (r == 0 && (p.side == 'B' || p.side == 'X'))
            r = ReadImage_Qx120(s, rec, 'B', s.rawBack, &u.lenB, &u.widthB, p.clearBlack);
        if (Qx120IsPlaneSide(p.side))
            r = Qx120ReadPlanes(s, rec, p.side, &u.lenF, &u.widthF, &u.lenB, &u.widthB);
        if (r != 0)
            return RunEnd(r);
    } else if (rec.DocState != 0) {
        rec.DocState = 3;
        s.freePerifMemory += static_cast<int32_t>(rec.NrBytesImageFront);
    }
    return RunNext();
}

// The next document goes through the unit while this one is built.  A
// stop (or the host's stop while feeding waits for room) ends the run on
// this document.
RunStep FeedBehind(void *unit, RunDoc &rec) {
    Unit &u = U(unit);
    u.ending = 0;
    u.fedBehind = false;
    u.buildFailed = false;
    const auto stopped = [&] {
        rec.Reply = kReplyStopped;
        u.s.lastReply.store(kReplyStopped);
        u.run.endOfRun = 1;
    };
    if (u.run.worker.stop.load() != 0) {
        stopped();
    } else if (u.run.endOfRun == 0) {
        RunRing &ring = u.s.ring;
        if (u.p.waitMode == 'G' && (u.status0 & 0x03) != 0x03) {
            u.ending = 1;
        } else if (const int room = WaitForRoom(u.run); room == 1) {
            stopped();
        } else if (room == 2) {
            u.ending = kRunRingFull;
        } else if (const int32_t fr = FeedNext(u.s, u.p, &ring.At(ring.write.load() + 1u).NrPrinted, &u.unfed);
                   fr != 0) {
            u.ending = fr;
        } else {
            ++u.run.fedCount;
            u.fedBehind = true;
        }
    }
    return RunNext();
}

// A failure while the document is built ends the run on it; with the
// next document already in the unit that one is still read.
RunStep BuildFailed(Unit &u, RunDoc &rec, int32_t reply) {
    if (reply == 0)
        return RunNext();
    if (!u.fedBehind)
        return RunEnd(reply);
    rec.Reply = static_cast<int16_t>(reply);
    u.s.lastReply.store(reply);
    u.run.endOfRun = 1;
    u.buildFailed = true;
    return RunFileAsIs();
}

RunStep RawToDib(void *unit, RunDoc &rec, RunImages &im) {
    Unit &u = U(unit);
    Qx120State &s = u.s;
    const Qx120LoopParams &p = u.p;
    if (!ReadsImages(s, p.unitScanMode))
        return RunFileAsIs();
    int32_t r = 0;
    if (Qx120IsPlaneSide(p.side))
        r = Qx120BuildPlanes(s, rec, p.side, u.lenF, u.widthF, u.lenB, u.widthB, p.clearBlack, &im.front, &im.rear);
    if (p.side == 'F' || p.side == 'X')
        r = RawToDib_Qx120(u.lenF, static_cast<uint16_t>(u.widthF), s.rawFront, &im.front, &im.front2, p.unitScanMode,
                           10, p.clearBlack);
    if (r == 0 && (p.side == 'B' || p.side == 'X'))
        r = RawToDib_Qx120(u.lenB, static_cast<uint16_t>(u.widthB), s.rawBack, &im.rear, &im.rear2, p.unitScanMode,
                           12, p.clearBlack);
    return BuildFailed(u, rec, r);
}

RunStep Codeline(void *unit, RunDoc &rec, RunImages &im) {
    Unit &u = U(unit);
    const Qx120LoopParams &p = u.p;
    if (p.codeline != 15 && p.codeline != 16)
        return RunNext();
    char kept[kQx120TextField] = {};
    std::memcpy(kept, rec.CodelineHW, sizeof kept - 1);
    int16_t size = kQx120TextField - 1;
    return BuildFailed(u, rec, Qx120DecodeSignal(p.codeline, im.front, kept, rec.CodelineHW, &size, &rec.MicrFont));
}

RunStep PostImage(void *unit, RunDoc &rec, RunImages &im) {
    Unit &u = U(unit);
    const Qx120LoopParams &p = u.p;
    if (p.validate == 2)
        Qx120DrawDigitalString(im.front, im.rear);
    int32_t r = 0;
    if (im.front != nullptr)
        r = Qx120ConvertImage(p, 'F', &im.front);
    if (r == 0 && im.rear != nullptr)
        r = Qx120ConvertImage(p, 'B', &im.rear);
    return BuildFailed(u, rec, r);
}

RunStep Save(void *unit, RunDoc &rec, RunImages &im) {
    return BuildFailed(U(unit), rec, SalvataggioImmagini_Qx120(&im.front, &im.rear, &im.front2, &im.rear2, rec));
}

// The record is numbered already (its place in the unit's memory); the
// run goes on while a document was fed behind it.
RunStep File(void *unit, RunDoc &) {
    Unit &u = U(unit);
    if (u.ending != 0)
        return RunEnd(u.ending);
    return u.run.endOfRun != 0 && !u.buildFailed ? RunEndQuiet() : RunNext();
}

void Ending(void *unit, RunDoc &rec, int32_t reply, bool afterDocument) {
    Unit &u = U(unit);
    if (afterDocument)
        EmptyEnd(rec, reply);
    u.s.lastReply.store(reply);
    u.run.endOfRun = 1;
}

// A string that went out for a document never fed is printed again on
// the next one: the counter goes back by its step.
void End(void *unit) {
    Unit &u = U(unit);
    if (u.unfed)
        u.s.print.start -= u.s.print.step;
}

// StopRunActive_Qx120, then EndRun_Qx120.
void Leave() {
    TraceText("WndProcLoop_Qx120 - end of run, Qx120_LastReply = %d", Qx120().lastReply.load());
    Qx120Run().waitRun.store(0);
    Qx120().busy.store(0);
}

} // namespace

Qx120RunState &Qx120Run() {
    static Qx120RunState state;
    return state;
}

Qx120LoopParams Qx120ConversionsOf(int16_t scanMode, int16_t variant) {
    Qx120LoopParams p;
    p.scanMode = p.unitScanMode = scanMode;
    if (scanMode == 1 && variant != 122) {
        p.unitScanMode = 5;
        p.bitonal = true;
    } else if (scanMode == 20 || scanMode == 21) {
        p.unitScanMode = 5;
        p.dpi300 = true;
    } else if (scanMode == 30 || scanMode == 31) {
        p.unitScanMode = 5;
        p.dpi240 = scanMode == 30 ? 2 : 1;
    } else if (scanMode == 34 || scanMode == 35) {
        p.unitScanMode = 5;
        p.dpi120 = scanMode == 34 ? 2 : 1;
    }
    return p;
}

void WmInsertDocNotify_Qx120() {
    Qx120RunState &run = Qx120Run();
    run.docsAvailable.Post();
    TraceText("WmInsertDocNotify_Qx120( %d )", run.insertCount);
    ++run.insertCount;
}

DWORD WndProcLoop_Qx120(LPVOID) {
    static Unit unit;
    static const RunLoop loop = {
        .steps = {.unit = &unit, .begin = Begin, .readRaw = ReadRaw, .feedNext = FeedBehind, .rawToDib = RawToDib,
                  .codeline = Codeline, .postImage = PostImage, .save = Save, .file = File, .ending = Ending,
                  .end = End},
        .ring = &Qx120().ring,
        .worker = &Qx120Run().worker,
        .notify = Inserted,
        .leave = Leave,
        .feedRoom = 0,
        .stopBetweenDocuments = false,
        .who = "WndProcLoop_Qx120",
    };
    RunDocuments(loop);
    return 0;
}

namespace {

// Pumps the thread's messages in 20 ms slices while cond holds; false when
// a WM_QUIT ended the wait.
template <class Cond>
bool PumpWhile(Cond cond) {
    while (cond()) {
        if (!QxPumpMessages())
            return false;
        Sleep(kRunSliceMs);
    }
    return true;
}

} // namespace

bool WaitDocumentAvailable_Qx120() {
    Qx120RunState &run = Qx120Run();
    if (run.docsAvailable.TakeOne())
        return true;
    bool taken = false;
    PumpWhile([&] {
        if (run.docsAvailable.TakeOne()) {
            taken = true;
            return false;
        }
        return run.worker.active.load() != 0;
    });
    return taken || run.docsAvailable.TakeOne();
}

// ---- the run start ----------------------------------------------------------------------------

int32_t QX120_AutoDocHandleEx(HWND, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                              int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                              const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                              float sizeW, float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                              int16_t Beep, int32_t SaveMode, int32_t PageNumber, int16_t OriginMeasureDoc, void *,
                              void *, void *) {
    static const char *const kName = "QX120_AutoDocHandleEx";
    Qx120State &s = Qx120();
    Qx120RunState &run = Qx120Run();
    TraceWrite(kName, 0, 1);
    TraceText("QX120_AutoDocHandleEx( Stamp = %d, Validate = %d, CodeLine = %d, NumDocument %d, ClearBlack = %d, "
              "ScanMode = %d, Side = %c, SaveImage = %d, FileFormat = %d, Quality = %d, SaveMode = %d, "
              "PageNumber = %d, Beep = %d )",
              Stamp, Validate, CodeLine, NumDocument, ClearBlack, ScanMode, Side != 0 ? Side : ' ', SaveImage,
              FileFormat, Quality, SaveMode, PageNumber, Beep);
    TraceText("QX120_AutoDocHandleEx - pos_x %f, pos_y %f, sizeW %f, sizeH %f", pos_x, pos_y, sizeW, sizeH);
    if (s.busy.exchange(1) != 0) {
        TraceWrite(kName, -11, 2);
        return -11;
    }
    auto refuse = [&](int32_t reply) {
        s.busy.store(0);
        TraceWrite(kName, reply, 2);
        return reply;
    };
    Qx120LoopParams p;
    if (Stamp != 0 && Stamp != 1)
        return refuse(-39);
    p.stamp = Stamp;
    if (Validate < 0 || Validate > 2)
        return refuse(-41);
    p.validate = Validate;
    int16_t codeline = CodeLine;
    if (codeline == 0 || codeline == 1 || codeline == 21 || codeline == 22) {
    } else if (codeline == 15 || codeline == 16) {
        if (Side != 'F' && Side != 'X')
            return refuse(-33);
        if (s.features.micrSignalAvailable == 0)
            codeline = 1;
    } else if (IsOcr(codeline)) {
        if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
            return refuse(kReplyNotBound);
        if (OriginMeasureDoc != 0 && OriginMeasureDoc != 10 && OriginMeasureDoc != 20)
            return refuse(-55);
        const float want = OriginMeasureDoc == 20 ? 0.41f : 10.5f;
        if (sizeH != want)
            return refuse(-56);
        p.posX = pos_x, p.posY = pos_y, p.sizeW = sizeW, p.sizeH = 42.0f;
    } else if (IsBarcode(codeline) || codeline == '<' || codeline == 2 || codeline == '=' || codeline == '>') {
        const QxLib lib = IsBarcode(codeline) ? QxLib::Stripex
                          : codeline == '=' ? QxLib::DvkDataMatrix
                          : codeline == '>' ? QxLib::DvkQRCode
                                            : QxLib::DvkPdf;
        if (QxLibraryModule(lib) == nullptr)
            return refuse(kReplyNotBound);
        if (codeline == 2)
            codeline = '<';
        p.posX = pos_x, p.posY = pos_y, p.sizeW = sizeW, p.sizeH = sizeH;
    } else {
        return refuse(-42);
    }
    p.codeline = codeline;
    p.origin = OriginMeasureDoc;
    if (!ValidScanMode(ScanMode))
        return refuse(-44);
    {
        const Qx120LoopParams c = Qx120ConversionsOf(ScanMode, s.features.variant);
        p.scanMode = c.scanMode;
        p.unitScanMode = c.unitScanMode;
        p.bitonal = c.bitonal;
        p.dpi120 = c.dpi120;
        p.dpi240 = c.dpi240;
        p.dpi300 = c.dpi300;
    }
    p.numDocument = NumDocument;
    if (ClearBlack < 0 || ClearBlack > 2)
        return refuse(-32);
    p.clearBlack = ClearBlack;
    if (Side == 'N' || Side == 'F' || Side == 'B' || Side == 'X') {
    } else if (Side != 0 && std::strchr("GCYHDWIEZ", Side) != nullptr) {
        if (s.features.variant != 124 && s.features.variant != 125)
            return refuse(13);
    } else {
        return refuse(-33);
    }
    p.side = Side;
    if (SaveImage < 4 || SaveImage > 7)
        return refuse(-67);
    p.saveImage = SaveImage;
    if (SaveImage == 4 || SaveImage == 6) {
        if (QxLibraryModule(QxLib::Pixkit) == nullptr)
            return refuse(kReplyNotBound);
        if (BaseFilename == nullptr || BaseFilename[0] == '\0')
            return refuse(-49);
        if (!Qx120FilePrefix(DirectoryFile != nullptr ? DirectoryFile : "", BaseFilename, p.prefix, sizeof p.prefix))
            return refuse(-49);
        switch (FileFormat) {
        case 10:
            if (Quality < 2 || Quality > 255)
                return refuse(-50);
            break;
        case 11:
            break;
        case 3: case 8: case 25: case 27: case 28: case 29:
            break;
        case 75:
            if (Quality < 0 || Quality > 9)
                return refuse(-50);
            break;
        default:
            return refuse(-51);
        }
        p.fileFormat = FileFormat;
        p.quality = Quality;
        p.saveMode = SaveMode;
        p.pageNumber = PageNumber;
    }
    if (WaitTimeout != 'G' && WaitTimeout != 'W')
        return refuse(-40);
    p.waitMode = static_cast<char>(WaitTimeout);
    if (Beep != 0 && Beep != 1)
        return refuse(-45);
    p.beep = Beep;
    if (s.openCount == 0)
        return refuse(-30);
    // The previous run's thread has cleared the busy flag: it is in its
    // last statements, and is joined before this run touches its state.
    run.worker.Join();
    ForgetRing(s);
    run.params = p;
    if (mode == 'T')
        run.waitRun.store(1);
    run.worker.active.store(1);
    run.worker.stop.store(0);
    run.docsAvailable.Clear();
    run.fedCount = 0;
    run.metrixDocNumber = 0;
    s.lastReply.store(0);
    if (s.reservedByCaller.load() == 0) {
        const int32_t r = WmUnitReserve(&s.owner, s.reservation, kReserveMs);
        if (r != 0) {
            run.waitRun.store(0);
            run.worker.active.store(0);
            return refuse(r);
        }
        run.holdsReservation.store(1);
    }
    if (!run.worker.Start(WndProcLoop_Qx120)) {
        // Reported, not left as a run that never ends.
        run.waitRun.store(0);
        ReleaseRunReservation(s, run);
        return refuse(-1);
    }
    QxStopWorkersAtExit();
    TraceText("QX120_AutoDocHandleEx - end 2");
    TraceWrite(kName, 0, 2);
    return 0;
}

// ---- the host's side ----------------------------------------------------------------------------

int32_t QX120_GetDocData(HWND, char mode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                         void *FilenameFront2, void *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage,
                         void *FrontImage2, void *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                         char *CodelinesOptical, int16_t *DocToRead, int32_t *PrintedCounter,
                         int32_t *PaperGhostReactor, void *) {
    static const char *const kName = "QX120_GetDocData";
    Qx120State &s = Qx120();
    Qx120RunState &run = Qx120Run();
    TraceWrite(kName, 0, 1);
    if (s.busy.exchange(1) != 0 && run.worker.active.load() == 0) {
        TraceWrite(kName, -11, 2);
        return -11;
    }
    if (mode == 'S')
        mode = 'W';
    if (mode != 'W' && mode != 'G' && mode != 'T') {
        s.busy.store(0);
        TraceWrite(kName, -40, 2);
        return -40;
    }
    if (mode == 'W' && run.worker.active.load() != 0)
        WaitDocumentAvailable_Qx120();
    // The ink detector's units hand out the optical field's raw bytes.
    const bool rawOptical = (s.byteCfg[1] & 0x20) != 0;
    const RunDocOut out{NrDoc,
                        PrintedCounter,
                        {FilenameFront, FilenameBack, static_cast<char *>(FilenameFront2),
                         static_cast<char *>(FilenameBack2)},
                        {FrontImage, BackImage, static_cast<HANDLE *>(FrontImage2), static_cast<HANDLE *>(BackImage2)},
                        CodelineSW,
                        CodelineHW,
                        BarCode,
                        rawOptical ? nullptr : CodelinesOptical,
                        PaperGhostReactor};
    if (rawOptical && CodelinesOptical != nullptr)
        CodelinesOptical[0] = '\0';
    if (DocToRead != nullptr)
        *DocToRead = 0;
    // Every image the host gives no place for stays with its record, and
    // the record stays for the single documents' reads by number.
    RunTakeRules rules;
    rules.keepUntaken = true;
    rules.keepRecord = true;
    // What the report is told of the record taken.
    struct {
        int32_t nrDoc = 0, font = 0;
        HANDLE front = nullptr, back = nullptr;
        char hw[kQx120TextField] = {}, sw[kQx120TextField] = {}, fileFront[kQx120TextField] = {},
             fileBack[kQx120TextField] = {};
    } seen;
    TraceText("QX120_GetDocData() - Qx120_infoIndex = %d, Qx120_extractInfoIndex = %d", s.ring.write.load(),
              s.ring.read.load());
    const int32_t reply = RunTakeDoc(s.ring, out, rules, [&](const Qx120InfoDoc &rec, int32_t) {
        if (rawOptical && CodelinesOptical != nullptr)
            std::memcpy(CodelinesOptical, rec.CodelineOptical, 64);
        seen.nrDoc = rec.NrDoc;
        seen.font = rec.MicrFont;
        // An image handed out has left the record; one not taken is still in it.
        seen.front = FrontImage != nullptr ? *FrontImage : rec.FrontImage;
        seen.back = BackImage != nullptr ? *BackImage : rec.BackImage;
        std::memcpy(seen.hw, rec.CodelineHW, sizeof seen.hw - 1);
        std::memcpy(seen.sw, rec.CodelineSW, sizeof seen.sw - 1);
        std::memcpy(seen.fileFront, rec.FilenameFront, sizeof seen.fileFront - 1);
        std::memcpy(seen.fileBack, rec.FilenameBack, sizeof seen.fileBack - 1);
        TraceText("QX120_GetDocData() - PaperGhostReactor = %d", rec.PaperGhostReactor);
    });
    // The report's document number and font for this run's codeline type.
    const int16_t type = run.params.codeline;
    const bool micr = type == 1 || type == 15 || type == 16;
    const bool ocrB = type == 'B' || type == 'C' || type == 'F';
    const int32_t font = micr ? (seen.font != 0 ? seen.font : ReadIniLogFontForMICR())
                         : ocrB ? 4
                         : (type == 'E' || type == 'X') ? 32
                                                         : 0;
    if (reply == 0 || reply == 7 || reply == 35 || reply == 40) {
        if (DrvMetrixBound("CheckRMSCodeline")) {
            run.metrixDocNumber = seen.nrDoc != 0 ? seen.nrDoc : run.metrixDocNumber + 1;
            if (micr)
                DrvMetrixCheckCodeline(seen.hw, font);
            else if (ocrB)
                DrvMetrixCheckCodeline(seen.sw, 4);
            DrvMetrixCheckImages(run.params.scanMode, seen.front, seen.back, seen.fileFront, seen.fileBack);
            DrvMetrixWriteLog(128, 128, font, run.metrixDocNumber, "", "", 0, 0);
        }
    }
    const int waiting = run.Waiting();
    if (DocToRead != nullptr)
        *DocToRead = static_cast<int16_t>(waiting);
    // The end: a record that ends the run, or nothing more to come.  An
    // empty ring while the thread still feeds is no end (the reservation
    // stays held), nor is a double leafing.
    const bool active = run.worker.active.load() != 0;
    const bool end = (reply != 0 && reply != 7 && reply != kRunNoDocument) || (!active && waiting == 0);
    s.busy.store(0);
    if (end) {
        if (DocToRead != nullptr)
            *DocToRead = 0;
        ReleaseRunReservation(s, run);
        if (DrvMetrixBound("MD_SendReply") && DrvMetrixBound("WriteRMSLogExt")) {
            DrvMetrixSendReply(reply, run.metrixDocNumber);
            DrvMetrixWriteLog(256, 256, font, run.metrixDocNumber, "", "", 0, 0);
        }
    }
    TraceWrite(kName, reply, 2);
    return reply;
}

int32_t QX120_StopAutoDocHandle(HWND, char mode) {
    static const char *const kName = "QX120_StopAutoDocHandle";
    Qx120State &s = Qx120();
    TraceWrite(kName, 0, 1);
    if (mode != 'S' && mode != 'T') {
        s.busy.store(0);
        TraceWrite(kName, -31, 2);
        return -31;
    }
    // Only a run's busy flag is cleared: another operation keeps its own.
    if (Qx120Run().worker.active.load() != 0)
        s.busy.store(0);
    if (s.openCount == 0) {
        TraceWrite(kName, -30, 2);
        return -30;
    }
    Qx120Run().worker.stop.store(1);
    TraceWrite(kName, 0, 2);
    return 0;
}

int32_t QX120_WaitReply(HWND, int32_t *reply) {
    Qx120RunState &run = Qx120Run();
    TraceWrite("QX120_Wait", 0, 1);
    if (run.waitRun.load() != 0)
        PumpWhile([&] { return run.waitRun.load() != 0; });
    if (reply != nullptr)
        *reply = Qx120().lastReply.load();
    // A host that took the last record while the thread was finishing
    // has seen the end already.
    if (run.worker.active.load() == 0 && run.Waiting() == 0)
        ReleaseRunReservation(Qx120(), run);
    TraceWrite("QX120_Wait", 0, 2);
    return 0;
}

int32_t QX120_Wait(HWND hWnd, char) { return QX120_WaitReply(hWnd, nullptr); }

void Qx120StopRun() { Qx120Run().worker.StopAndJoin(); }

// ---- the run table ------------------------------------------------------------------------------

namespace {

int32_t GetDocDataOp(HWND hWnd, char mode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack, void *null1,
                     void *null2, QxImageOut FrontImage, QxImageOut BackImage, void *zero1, void *zero2,
                     char *CodelineSW, char *CodelineHW, char *BarCode, char *CodelinesOptical, int16_t *Reserved3,
                     int32_t *NrPrinted, int32_t *Reserved4, void *null3) {
    return QX120_GetDocData(hWnd, mode, NrDoc, FilenameFront, FilenameBack, null1, null2, FrontImage, BackImage,
                            zero1, zero2, CodelineSW, CodelineHW, BarCode, CodelinesOptical, Reserved3, NrPrinted,
                            Reserved4, null3);
}

Qx120RunOps MakeRunOps() {
    Qx120RunOps o{};
    o.Wait = QX120_Wait;
    o.AutoDocHandleEx = QX120_AutoDocHandleEx;
    o.GetDocData = GetDocDataOp;
    o.StopAutoDocHandle = QX120_StopAutoDocHandle;
    Qx120ipFillRunOps(o);
    return o;
}

const Qx120RunOps kRunOps = MakeRunOps();

} // namespace

const Qx120RunOps *Qx120RunTable() { return &kRunOps; }
