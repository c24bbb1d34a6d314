// QX640 / QX650 automatic run: the feeding loop on its thread, handing
// documents to the engine's second stage, and the pieces every loop shares
// (records, publishing, reads).
#include <cstring>

#include "DrvPump.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxRunParts.h"
#include "Qx6xxService.h"
#include "services/QxTrace.h"

Qx6xxRunState &Qx6xxRun()
{
    static Qx6xxRunState run;
    return run;
}

// ---- records ---------------------------------------------------------------------------------

int32_t Qx6xxStoreReply(uint8_t index, int32_t reply)
{
    Qx6xxRunState &run = Qx6xxRun();
    run.ring.records[index].Reply = static_cast<int16_t>(reply);
    run.lastReply.store(reply);
    return reply;
}

void Qx6xxAdvance()
{
    Qx6xxRunState &run = Qx6xxRun();
    run.infoIndex.store(static_cast<uint8_t>(run.infoIndex.load(std::memory_order_relaxed) + 1),
                        std::memory_order_release);
    ++run.filed;
}

void Qx6xxEndHere(int32_t reply)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxStoreReply(run.infoIndex.load(std::memory_order_relaxed), reply);
    Qx6xxAdvance();
    run.stopLoop.store(1);
}

void Qx6xxEndLater(int32_t reply)
{
    Qx6xxRunState &run = Qx6xxRun();
    if (run.endReply == 0)
        run.endReply = reply;
    run.lastReply.store(reply);
    run.stopLoop.store(1);
}

void WmInsertDocNotify_Qx6xx()
{
    Qx6xxRunState &run = Qx6xxRun();
    run.docsAvailable.Post();
    const int32_t n = run.docsAvailable.count.load();
    TraceText("WmInsertDocNotify_Qx6xx( %d )", n);
}

void Qx6xxPublishUpTo(uint8_t index)
{
    Qx6xxRunState &run = Qx6xxRun();
    while (run.ring.write.load(std::memory_order_relaxed) != index) {
        run.publishedReply = run.ring.records[run.ring.write.load(std::memory_order_relaxed)].Reply;
        run.ring.Publish();
        run.progress.fetch_add(1);
        WmInsertDocNotify_Qx6xx();
    }
}

void Qx6xxPublishCompleted()
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxPublishUpTo(run.complete.load(std::memory_order_acquire));
}

// The end of a run on any thread: the reply that waited for its own record
// gets it, the last record ends the run for the host, everything is
// published, and the worker's flags go (Qx6xxRunEpilogue).
bool Qx6xxEndsRun(int32_t reply)
{
    return reply != 0 && reply != 5 && reply != 6 && reply != 7 && reply != 13;
}

namespace {

// The records of documents that end without images (the one a fault hit,
// those the unit took behind it) carry their number in the run, so the
// host knows which they were even when the unit never read their codeline.
// Record n of a run (from 0) is its document n + 1; only records the host
// cannot see yet are touched.
void NameUnreadDocuments(uint8_t end, int issued)
{
    Qx6xxRunState &run = Qx6xxRun();
    for (uint8_t i = run.ring.write.load(); i != end; ++i) {
        const int number = run.filed - static_cast<uint8_t>(end - i) + 1;
        RunDoc &rec = run.ring.records[i];
        if (number >= 1 && number <= issued && rec.NrDoc == 0) {
            rec.NrDoc = number;
            rec.state |= kQx6xxNamed;
        }
    }
}

} // namespace

void Qx6xxFileEnd()
{
    Qx6xxRunState &run = Qx6xxRun();
    // Strings made for documents that never came were not printed.
    for (; run.stringsSent > run.docsRead; --run.stringsSent)
        Qx6xxCounterStepBack();
    uint8_t end = run.infoIndex.load(std::memory_order_relaxed);
    // Documents the unit took and the run never read (a jam, an unplug, a
    // document that never reached the scanner): one record each, with the
    // reply that ended the run, so that the host can account for them.
    // Feeds that met an empty feeder took nothing.
    const int32_t last = run.lastReply.load();
    if (run.unread > 0 && last != kQx6xxFeederEmpty && last != 18) {
        int32_t why = run.endReply != 0 ? run.endReply : last;
        if (why == 0)
            why = kQx6xxNoData;
        for (; run.unread > 0; --run.unread) {
            Qx6xxStoreReply(end, why);
            Qx6xxAdvance();
            ++end;
        }
        run.endReply = 0;
    }
    run.unread = 0;
    // Feeds that met an empty feeder took nothing.
    NameUnreadDocuments(end, last == kQx6xxFeederEmpty || last == 18 ? run.docsRead : run.issued);
    // A run that already handed the host a record ending it needs no
    // second one.  A record published may be the host's already (taken and
    // cleared): its reply as it was published.
    const int16_t lastFiled =
        run.ring.write.load() == end ? run.publishedReply : run.ring.records[static_cast<uint8_t>(end - 1)].Reply;
    if (run.endReply != 0 && run.filed > 0 && Qx6xxEndsRun(lastFiled))
        run.endReply = 0;
    if (run.endReply != 0) {
        Qx6xxStoreReply(end, run.endReply);
        Qx6xxAdvance();
        ++end;
    }
    // Only a record the host cannot see yet is touched.
    if (run.ring.write.load() != end)
        run.ring.records[static_cast<uint8_t>(end - 1)].state |= kQx6xxFinal;
    Qx6xxPublishUpTo(end);
}

void Qx6xxFinishRun()
{
    Qx6xxFileEnd();
    Qx6xxRunEpilogue();
}

void Qx6xxLeaveRun()
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxLeaveBusy();
    if (run.replyPending.load()) {
        run.waitReply.store(run.lastReply.load());
        run.replyPending.store(0);
    }
}

void Qx6xxRunEpilogue()
{
    // The busy flag goes before the pending reply, `running` last: a host
    // whose wait ends on either finds the busy flag free.
    Qx6xxRun().worker.Finish(Qx6xxLeaveRun);
}

void Qx6xxRunPasses(const RunPipeSteps &steps, const char *who)
{
    Qx6xxRunState &run = Qx6xxRun();
    // The stage publishes nothing: a record is published once built
    // (Qx6xxPublishCompleted).  A quit met between passes is kept for the
    // loop window's own message loop.
    const RunLoop loop{.steps = {},
                       .ring = &run.ring,
                       .worker = &run.worker,
                       .leave = Qx6xxLeaveRun,
                       .who = who,
                       .pipe = steps,
                       .roundMs = 0,
                       .stagePublishes = false,
                       .roundsWithoutStage = true,
                       .pump = [] { DrvPumpKeepingQuit(1); }};
    RunDocuments(loop);
}

// ---- the unit's pieces --------------------------------------------------------------------------

bool Qx6xxHasSecondFront(int16_t m)
{
    return m == 8 || m == 9 || m == 12 || m == 13 || (m >= 40 && m <= 42) || (m >= 44 && m <= 46);
}

bool Qx6xxHasSecondRear(int16_t m)
{
    return m == 8 || m == 9 || m == 12 || m == 13;
}

namespace {

struct Piece {
    int kind;
    int plane;
};

int PiecesOf(int16_t mode, bool rear, Piece *out)
{
    int n = 0;
    switch (mode) {
    case 2: case 3: case 4: case 5: case 20: case 21:
        out[n++] = {rear ? 'B' : 'F', 0};
        break;
    case 40: case 41: case 42:
        out[n++] = {rear ? 'B' : 'F', 0};
        if (!rear)
            out[n++] = {1, 1};
        break;
    case 8: case 9: case 10: case 11: case 12: case 13: case 22: case 44: case 45: case 46:
        out[n++] = {rear ? 'C' : 'G', 0};
        out[n++] = {rear ? 'D' : 'H', 1};
        out[n++] = {rear ? 'E' : 'I', 2};
        if (!rear && mode >= 44)
            out[n++] = {1, 3};
        break;
    case 14: case 15:
        out[n++] = {rear ? 'E' : 'I', 0};
        break;
    default:
        break;
    }
    return n;
}

} // namespace

int32_t Qx6xxReadSide(bool rear, uint32_t length, const std::function<void()> &between)
{
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = Qx6xxRun().params;
    Piece pieces[4];
    const int count = PiecesOf(p.UnitScanMode, rear, pieces);
    if (count == 0)
        return -1;
    uint8_t *buffer = rear ? s.rawBack : s.rawFront;
    // The unit's lengths are not trusted: every plane and its rounding must fit.
    const uint64_t need =
        static_cast<uint64_t>(pieces[count - 1].plane) * length + Qx6xxRoundedLength(length);
    if (length == 0 || length > 0xFFFFFE00u || need > kQx6xxRawBufferBytes)
        return -2;
    std::memset(buffer, 0, 4);
    int32_t reply = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && between)
            between();
        uint8_t *piece = buffer + static_cast<size_t>(pieces[i].plane) * length;
        reply = ReadImage_Qx6xx(s.deviceIndex, p.Side, pieces[i].kind, p.UnitScanMode, length, 0, piece);
        if (reply != 0 && reply != 13)
            break;
        Qx6xxDumpPiece(pieces[i].kind, p.UnitScanMode, piece, length);
    }
    return reply;
}

int32_t Qx6xxBuildImages(uint32_t lenFront, uint32_t lenBack, bool secondFront, RunImages &pending)
{
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = Qx6xxRun().params;
    const int16_t m = p.UnitScanMode;
    int32_t rc = 0;
    if (p.Side == 'F' || p.Side == 'X')
        rc = RawToDib_Qx6xx(lenFront, s.rawFront, &pending.front,
                            secondFront && Qx6xxHasSecondFront(m) ? &pending.front2 : nullptr, m, 10, p.ClearBlack);
    if (rc == 0 && (p.Side == 'B' || p.Side == 'X'))
        rc = RawToDib_Qx6xx(lenBack, s.rawBack, &pending.rear, Qx6xxHasSecondRear(m) ? &pending.rear2 : nullptr, m,
                            12, p.ClearBlack);
    return rc;
}

// ---- the image stage ------------------------------------------------------------------------------

namespace {

void BuildStaged(void *, RunDoc &rec, RunImages &images)
{
    Qx6xxRunState &run = Qx6xxRun();
    const auto index = static_cast<uint8_t>(&rec - run.ring.records);
    Qx6xxBuildDocument(index, run.recordFile[index], images);
}

} // namespace

bool Qx6xxQueueImages(RunImages &pending)
{
    Qx6xxRunState &run = Qx6xxRun();
    const uint8_t index = run.infoIndex.load(std::memory_order_relaxed);
    RunStage *stage = run.stage.load(std::memory_order_relaxed);
    TraceText("WmAutoDocHandle_Qx640() - infoIndex %d, indexFile = %d", index, run.indexFile);
    if (stage == nullptr) {
        Qx6xxBuildDocument(index, run.indexFile, pending);
        return true;
    }
    // A full queue makes the loop wait for the image stage; one that does
    // not move for the limit ends the run.
    const DWORD start = GetTickCount();
    while (!stage->HasRoom()) {
        if (GetTickCount() - start > kRunRingFullLimitMs) {
            pending.FreeAll();
            return false;
        }
        Sleep(kQx6xxPollMs);
    }
    run.recordFile[index] = run.indexFile;
    if (!stage->Hand(index, pending)) {
        // Its images are gone: the document ends as one its stage failed.
        stage->Dropped();
        RunImages none;
        Qx6xxBuildDocument(index, run.indexFile, none);
    }
    return true;
}

// ---- feeding --------------------------------------------------------------------------------------

int32_t Qx6xxFeed(int16_t pocket, int ahead)
{
    Qx6xxRunState &run = Qx6xxRun();
    const Qx6xxRunParams &p = run.params;
    if (p.Validate != 0 && Qx6xxCounterStringLoaded()) {
        // The counter printed goes to the record the document will fill.
        int32_t *into = nullptr;
        if (ahead >= 0)
            into = &run.ring.records[static_cast<uint8_t>(run.infoIndex.load(std::memory_order_relaxed) + ahead)]
                        .NrPrinted;
        uint32_t printed = into != nullptr ? static_cast<uint32_t>(*into) : 0;
        const int32_t rc = SendPrintString_Qx6xx(0, into != nullptr ? &printed : nullptr);
        if (into != nullptr)
            *into = static_cast<int32_t>(printed);
        if (rc != 0)
            return rc;
        ++run.stringsSent;
    }
    return DocHandle_Qx6xx(Qx6xx().deviceIndex, p.FrontStamp, p.BackStamp, p.Validate,
                           static_cast<int16_t>(p.CodeLine), p.FeedWord, p.UnitScanMode, p.Side, p.Beep, p.Reserved,
                           pocket, 0);
}

bool Qx6xxRingHasRoom(int underWay)
{
    const Qx6xxRunState &run = Qx6xxRun();
    const int waiting = static_cast<uint8_t>(run.infoIndex.load(std::memory_order_relaxed) -
                                             run.ring.read.load(std::memory_order_acquire));
    // Room for every document under way, the next one and the record that
    // may end the run: a record is never written over one not taken.
    return waiting + underWay + 2 <= kRunRingMaxWaiting;
}

int32_t Qx6xxReadCodeline(uint8_t index)
{
    RunDoc &rec = Qx6xxRun().ring.records[index];
    int16_t l1 = kQx6xxTextField, l2 = kQx6xxTextField, l3 = kQx6xxTextField;
    const int32_t rc = ReadCodeLineHW_Qx6xx(Qx6xx().deviceIndex, 0, static_cast<int16_t>(Qx6xxRun().params.CodeLine),
                                            rec.CodelineHW, &l1, rec.BarCode, &l2, rec.CodelineOptical, &l3);
    rec.CodelineHW[kQx6xxTextField - 1] = rec.BarCode[kQx6xxTextField - 1] = 0;
    rec.CodelineOptical[kQx6xxTextField - 1] = 0;
    // 2: a field cut to its 256 bytes, still a codeline.
    return rc == 2 ? 0 : rc;
}

// ---- the automatic loop ---------------------------------------------------------------------------

namespace {

bool IsEarlyModel(uint16_t m)
{
    return m == 6400 || m == 6401 || m == 6410 || m == 6411;
}

} // namespace

// Feeds what is owed while the ring has room.
void Qx6xxFeedOwed(Qx6xxAutoLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    while (l.owed > 0 && run.stopLoop.load() == 0) {
        if (!Qx6xxRingHasRoom(l.issued - l.read)) {
            if (GetTickCount() - l.owedSince > kRunRingFullLimitMs) {
                TraceText("WmAutoDocHandle_Qx640() - ring full for %u ms", kRunRingFullLimitMs);
                Qx6xxEndLater(kRunRingFull);
            }
            return;
        }
        const int32_t rc = Qx6xxFeed(l.pocket, l.issued - l.read);
        --l.owed;
        l.owedSince = GetTickCount();
        if (rc == kQx6xxFeederEmpty) {
            // Nothing more to feed: the documents under way end the run.
            run.stopLoop.store(1);
            return;
        }
        if (rc == kQx6xxAnswerGarbled || rc == kQx6xxNoData) {
            // The answer to the feed was lost, not the feed: the unit may
            // well have taken the document.  It is counted as under way;
            // one that never shows ends the run by the no-data limit.
            TraceText("WmAutoDocHandle_Qx640( DocHandle_Qx6xx() ) - rc = %d, document counted", rc);
            ++l.issued;
            l.lastFeed = GetTickCount();
            continue;
        }
        if (rc != 0) {
            TraceText("WmAutoDocHandle_Qx640( DocHandle_Qx6xx() ) - rc = %d", rc);
            Qx6xxEndLater(rc);
            return;
        }
        ++l.issued;
        l.lastFeed = GetTickCount();
    }
}

namespace {

// Pocket changes and pocket-full stops after a document.
void Pockets(Qx6xxAutoLoop &l, const uint8_t *st)
{
    const Qx6xxRunParams &p = Qx6xxRun().params;
    const bool full1 = (st[1] & 0x02) != 0;
    const bool full2 = (st[1] & 0x04) != 0;
    if (p.Sorter == 3) {
        if (full2)
            Qx6xxEndLater(6);
        else if (full1)
            Qx6xxEndLater(5);
        return;
    }
    if (full1 && l.pocket == 1) {
        if (p.Sorter == 4)
            l.pocket = 2;
        else
            Qx6xxEndLater(5);
    }
    if (full2 && l.pocket == 2)
        Qx6xxEndLater(p.Sorter == 4 ? 7 : 6);
}

// The automatic run keeps files of the signals it reads and takes the
// E13B signal with the images; the stepped and envelope runs take every
// signal with the codeline and keep no file.
bool Automatic(const Qx6xxAutoLoop &l)
{
    return !l.sync && !l.envelope;
}

bool SignalWithCodeline(const Qx6xxAutoLoop &l)
{
    const int32_t c = Qx6xxRun().params.CodeLine;
    if (Automatic(l))
        return c == 16;
    return l.envelope ? c == 15 : Qx6xxRunDecodesSignal();
}

// Only these types and units have the unit's codeline read.
bool HardwareCodeline()
{
    const int32_t c = Qx6xxRun().params.CodeLine;
    const uint16_t m = Qx6xx().info.model;
    return c == 1 || c == 4 || m == 6430 || m == 6440 || m == 6500;
}

// One pass's codeline; false when the run ends.
bool CodelineStep(const Qx6xxAutoLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    if (Automatic(l))
        run.ring.records[run.codelineIndex].MicrFont = run.params.MicrFont;
    // The signal the unit holds now is this document's.
    if (SignalWithCodeline(l))
        Qx6xxRunLoadSignal(run.codelineIndex, Automatic(l));
    if (HardwareCodeline()) {
        const int32_t rc = Qx6xxReadCodeline(run.codelineIndex);
        if (rc != 0) {
            Qx6xxStoreReply(run.codelineIndex, rc);
            if (rc != 13) {
                Qx6xxEndHere(rc);
                return false;
            }
        }
    }
    ++run.codelineIndex;
    return true;
}

bool HasReject(const char *text)
{
    return std::memchr(text, '!', strnlen(text, kQx6xxTextField)) != nullptr;
}

} // namespace

bool Qx6xxAutoStart(Qx6xxAutoLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = run.params;
    const uint16_t h = s.deviceIndex;
    uint8_t status0 = 0;
    int32_t reply = 0;
    if (test_offon_Qx6xx(h, &status0, &reply) != 0) {
        Qx6xxEndHere(reply);
        return false;
    }
    if (s.info.model == 6500 && !l.sync)
        SendEnvelopeCommand_Qx6xx(h, l.envelope ? 1 : 0);
    if (HandCsuApiErr_Qx6xx(USBQX_Reset_Qx6xx(h, 0), 3, &reply) != 0) {
        Qx6xxEndHere(reply);
        return false;
    }
    l.pocket = p.Sorter == 4 ? 1 : p.Sorter;
    if (l.envelope)
        l.pocket = p.Sorter == 4 ? 2 : 1;
    uint8_t st[4] = {};
    USB_ReqSense_Qx6xx(h, nullptr, st, nullptr, nullptr, nullptr);
    if (!l.envelope) {
        if ((st[1] & 0x02) && l.pocket == 1 && p.Sorter == 4)
            l.pocket = 2;
        if (p.Sorter == 3 && (st[1] & 0x04)) {
            Qx6xxEndHere(6);
            return false;
        }
        if (p.Sorter == 3 && (st[1] & 0x02)) {
            Qx6xxEndHere(5);
            return false;
        }
    }
    const int32_t first = Qx6xxFeed(l.pocket, 0);
    if (first != 0) {
        // A lost answer may hide a document taken: the run still ends, and
        // its record stands for that document.
        if (first == kQx6xxAnswerGarbled || first == kQx6xxNoData)
            l.issued = 1;
        Qx6xxEndHere(first);
        return false;
    }
    l.issued = 1;
    if (p.NumDocument == 0 || p.NumDocument >= 2)
        l.owed = 1;
    const bool third = !(l.envelope || l.sync) || s.info.model == 6430 || s.info.model == 6440 || s.info.model == 6500;
    if (third && p.UnitScanMode != 22 && (p.NumDocument == 0 || p.NumDocument > 2))
        l.owed += 1;
    l.owedSince = GetTickCount();
    Qx6xxFeedOwed(l);
    l.lastData = l.lastFeed = GetTickCount();
    return true;
}

bool Qx6xxAutoGoesOn(const Qx6xxAutoLoop &l)
{
    const Qx6xxRunState &run = Qx6xxRun();
    // A document the unit took on a garbled answer may be read beyond the
    // count: the run waits only for documents it knows to be under way.
    const RunStage *stage = run.stage.load(std::memory_order_relaxed);
    return run.stopLoop.load() == 0 || (stage != nullptr && stage->Finished() != stage->Handed()) ||
           l.issued > l.read;
}

int Qx6xxAutoPass(Qx6xxAutoLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = run.params;
    const uint16_t h = s.deviceIndex;
    const bool early = s.info.earlyFirmware != 0;
    const bool codelineStep = HardwareCodeline() || SignalWithCodeline(l);
    const uint32_t noData = l.envelope || l.sync ? kQx6xxStepNoDataMs : kQx6xxNoDataMs;
    // With the image thread the unit is not timed while it idles (a full
    // ring feeds nothing), but a document under way that never shows its
    // data ends the run all the same: nothing else would.
    const DWORD now = GetTickCount();
    const DWORD since = static_cast<int32_t>(l.lastFeed - l.lastData) > 0 ? l.lastFeed : l.lastData;
    const bool timed = !l.thread || l.envelope || l.sync;
    if ((timed && now - l.lastData > noData) || (!timed && l.issued > l.read && now - since > noData)) {
        TraceText("WmAutoDocHandle_Qx640() - Timeout wait document expired ! - GetLastError( %ld )", 0L);
        Qx6xxEndHere(kQx6xxNoData);
        return -1;
    }
    Sleep(kQx6xxPollMs);
    uint8_t st[4] = {};
    uint16_t lenCl = 0;
    uint32_t lenF = 0, lenB = 0;
    int32_t rc = test_peripheral_Qx6xx(h, st, &lenCl, &lenF, &lenB);
    TraceText("WmAutoDocHandle_Qx640() - LenCodeline = %d, LenDataFront = %ld, LenDataBack = %ld", lenCl,
              static_cast<long>(lenF), static_cast<long>(lenB));
    if (rc == 23 && l.envelope) {
        rc = 0;
        l.holeRequest = true;
    }
    if (rc == 13) {
        Qx6xxStoreReply(run.infoIndex.load(std::memory_order_relaxed), 13);
    } else if (rc != 0 && rc != 22) {
        // Documents still in the image stage finish first.
        const RunStage *stage = run.stage.load(std::memory_order_relaxed);
        if (stage != nullptr && stage->Finished() != stage->Handed())
            return 0;
        Qx6xxEndHere(rc);
        return -1;
    }
    if ((s.info.model == 6401 || s.info.model == 6411) && rc == 22)
        lenF = lenB = 0;
    l.lastLenCodeline = lenCl;
    if (lenCl != 0 && !early && codelineStep && !CodelineStep(l))
        return -1;
    int done = 0;
    if (lenF != 0 || lenB != 0) {
        const uint8_t at = run.infoIndex.load(std::memory_order_relaxed);
        if (Automatic(l)) {
            if (p.CodeLine == 15)
                Qx6xxRunLoadSignal(at, true);
            else if (Qx6xxBuilderWord(kQx6xxBuilderSignalDump) != 0)
                Qx6xxRunDumpSignal();
        }
        l.lastData = GetTickCount();
        if (early && (p.CodeLine == 1 || p.CodeLine == 4)) {
            run.codelineIndex = at;
            if (!CodelineStep(l))
                return -1;
        }
        int32_t r = 0;
        if (p.Side == 'F' || p.Side == 'X') {
            if (lenF == 0xFFFFFFFFu) {
                run.lastReply.store(kQx6xxImageLength);
                Qx6xxAdvance();
                run.stopLoop.store(1);
                return -1;
            }
            r = Qx6xxReadSide(false, lenF, nullptr);
            if (r == 23 && l.envelope) {
                r = 0;
                l.holeRequest = true;
            }
            if (r == 0 || r == 13)
                Sleep(kQx6xxPollMs);
        }
        if ((r == 0 || r == 13) && (p.Side == 'B' || p.Side == 'X')) {
            r = Qx6xxReadSide(true, lenB, nullptr);
            if (r == 0 || r == 13)
                Sleep(kQx6xxPollMs);
        }
        if (p.Side == 'N')
            r = ReadImage_Qx6xx(h, 'N', 'B', p.UnitScanMode, 0, 0, s.rawFront);
        if (r == 23 && l.envelope) {
            // The unit asks for the envelope's window to be checked.
            r = 0;
            l.holeRequest = true;
        }
        if (r == 13) {
            Qx6xxStoreReply(at, 13);
        } else if (r != 0) {
            Qx6xxEndHere(r);
            return -1;
        }
        ++l.read;
        ++run.docsRead;
        if (s.info.model == 6401)
            Sleep(400);
        int32_t end = 0;
        const int mask = l.sync ? 33 : l.envelope ? 101 : 161;
        if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(h, nullptr, st, nullptr, nullptr, nullptr), mask, &end)) {
            run.stopLoop.store(1);
            if (end != 18 && end != 1 && end != 23)
                Qx6xxEndLater(end);
        } else if (end == 23 && l.envelope) {
            // The next envelope asks for its window to be checked.
            l.nextHoleRequest = true;
        } else if (end == 13) {
            // The next document went in double: it carries the reply.
            Qx6xxStoreReply(static_cast<uint8_t>(at + 1), 13);
        }
        Pockets(l, st);
        if (p.NumDocument != 0 && l.issued >= p.NumDocument)
            run.stopLoop.store(1);
        // A rejected character stops the feeding after this document; the
        // envelope runs do not look.
        if (!l.envelope && Qx6xxBuilderWord(kQx6xxBuilderStopOnReject) != 0 &&
            (HasReject(run.ring.records[at].CodelineHW) || HasReject(run.ring.records[at].BarCode)))
            run.stopLoop.store(1);
        if (run.worker.StopRequested()) {
            Qx6xxEndLater(kQx6xxStopped);
        } else if (run.stopLoop.load() == 0 && (p.NumDocument == 0 || l.issued + l.owed < p.NumDocument)) {
            if (l.owed == 0)
                l.owedSince = GetTickCount();
            ++l.owed;
        }
        r = Qx6xxBuildImages(lenF, lenB, !l.sync, l.pending);
        if (r == 0 && l.holeRequest) {
            // The envelope's window: a hole found stops the envelope here.
            Qx6xxTraceEnvelope(l.pending.front);
            const int32_t found = CheckHole_Qx6xx(l.pending.front);
            SendEnvelopeCommand_Qx6xx(h, found != 0 ? 2 : 3);
            if (found != 0)
                r = found;
        }
        l.holeRequest = l.nextHoleRequest;
        l.nextHoleRequest = false;
        if (r == 0 && Qx6xxRunDecodesSignal())
            r = Qx6xxRunDecodeSignal(at, l.pending.front, !l.sync);
        if (r != 0) {
            l.pending.FreeAll();
            Qx6xxEndHere(r);
            return -1;
        }
        if (!Qx6xxQueueImages(l.pending)) {
            Qx6xxEndLater(kRunRingFull);
            return -1;
        }
        Qx6xxAdvance();
        ++run.indexFile;
        TraceText("WmAutoDocHandle_Qx640() - Qx6xx_infoIndex = %d, Qx6xx_indexFile = %d", run.infoIndex.load(),
                  run.indexFile);
        done = 1;
    }
    Qx6xxFeedOwed(l);
    {
        std::lock_guard<std::mutex> lock(run.section);
        if (l.lastLenCodeline == 255 && IsEarlyModel(s.info.model))
            run.codelineIndex = run.infoIndex.load(std::memory_order_relaxed);
    }
    Qx6xxPublishCompleted();
    return done;
}

namespace {

// The automatic run as the engine's steps: the start and its first feeds,
// one pass a round, the images on the second stage when the unit's
// firmware has the thread.
using AutoRun = Qx6xxPasses<Qx6xxAutoLoop, Qx6xxAutoPass, Qx6xxAutoGoesOn>;

void AutoBegin(void *unit, RunStage &stage)
{
    AutoRun &a = AutoRun::Of(unit);
    a.going = Qx6xxAutoStart(a.l);
    if (!a.going)
        return;
    if (a.l.thread && !stage.Start()) {
        a.l.thread = false;
        Qx6xxEndLater(-1);
    }
    if (stage.Started())
        Qx6xxRun().stage.store(&stage, std::memory_order_relaxed);
}

// After the stage built every document handed.
void AutoEnd(void *unit)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxAutoLoop &l = AutoRun::Of(unit).l;
    run.stage.store(nullptr, std::memory_order_relaxed);
    l.pending.FreeAll();
    run.issued = l.issued;
    run.unread = l.issued - run.filed;
    TraceText(l.envelope ? "WndProcLoop_Qx6xx(WM_QX640_AUTODOCHANDLE) - Qx6xx_StopLoop %d"
                         : "WmAutoDocHandle_Qx640(WM_QX640_AUTODOCHANDLE) - Qx6xx_StopLoop %d",
              run.stopLoop.load());
    Qx6xxFileEnd();
}

} // namespace

void Qx6xxAutoRun(bool envelope)
{
    AutoRun a;
    a.l.envelope = envelope;
    a.l.thread = !envelope && Qx6xx().info.fwFrom4 != 0;
    Qx6xxRunPasses({.unit = &a, .begin = AutoBegin, .round = AutoRun::Round, .over = AutoRun::Over,
                    .build = BuildStaged, .end = AutoEnd},
                   "WmAutoDocHandle_Qx640");
}

DWORD WmAutoDocHandle_Qx640(LPVOID)
{
    TraceText("WmAutoDocHandle_Qx640( WM_QX640_AUTODOCHANDLE )");
    Qx6xxAutoRun(false);
    return 0;
}
