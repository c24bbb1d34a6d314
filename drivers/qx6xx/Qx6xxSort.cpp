// QX640 / QX650 sort on codeline: the host's call-back per codeline, the
// sort command while the document is still in the track, the run that
// feeds as the codelines come (also the QX650 envelope run with sorting),
// and the sorter criteria.
#include <cstring>
#include <mutex>

#include "DrvShared.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxRunParts.h"
#include "Qx6xxService.h"
#include "Qx6xxSortParts.h"
#include "services/QxTrace.h"

namespace {

// Texts cross to the wide records as Latin-1.
void ToWide(const char *in, uint16_t *out, size_t room)
{
    size_t i = 0;
    // Stops one place early to keep room for the NUL. The unsigned cast prevents sign extension:
    // byte E9 becomes 00E9, not FFE9.
    for (; i + 1 < room && in[i] != 0; ++i)
        out[i] = static_cast<uint8_t>(in[i]);
    out[i] = 0;
}

void FromWide(const uint16_t *in, size_t inRoom, char *out, size_t outRoom)
{
    size_t i = 0;
    // Bounded by both rooms, so a source without a NUL ends at inRoom. Characters from 256 up have
    // no 8-bit form here and become '?'.
    for (; i + 1 < outRoom && i < inRoom && in[i] != 0; ++i)
        out[i] = in[i] < 256 ? static_cast<char>(in[i]) : '?';
    out[i] = 0;
}

} // namespace

// Reads the codeline into the record at codelineIndex, lets the host choose pocket and print text,
// then sends the sort command or holds it back when the document is already too far. Without a
// call-back it returns after the read and sends no sort. Host stop, 5 and 6 are replies that
// HandleCodeline treats specially.
int32_t ReadCodelineAndSort_Qx6xx(int32_t callbackDoc)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = run.params;
    const uint16_t h = s.deviceIndex;
    RunDoc &rec = run.ring.records[run.codelineIndex];
    int32_t reply = 0;
    if (p.CodeLine == 1 || p.CodeLine == 4) {
        rec.MicrFont = p.MicrFont;
        reply = Qx6xxReadCodeline(run.codelineIndex);
    }
    InfoCodeline_Qx6xx info{};
    InfoCodelineVB_Qx6xx wide{};
    const int16_t length = static_cast<int16_t>(strnlen(rec.CodelineHW, kQx6xxTextField));
    if (p.SortCallback != nullptr) {
        info.Size = sizeof info;
        info.NrDoc = callbackDoc;
        std::memcpy(info.Codeline, rec.CodelineHW, sizeof info.Codeline);
        info.Codeline[sizeof info.Codeline - 1] = 0;
        info.LenCodeline = length;
        TraceText("Call-back function address %p", reinterpret_cast<void *>(p.SortCallback));
        StartElapsedTime();
        p.SortCallback(&info);
        TraceText("Call-back doc %d time elapsed %ld milliseconds", callbackDoc, static_cast<long>(GetElapsedTime()));
    } else if (p.SortCallbackWide != nullptr) {
        wide.Size = sizeof wide;
        wide.NrDoc = callbackDoc;
        ToWide(rec.CodelineHW, wide.Codeline, 256);
        wide.LenCodeline = length;
        TraceText("Call-back function address %p", reinterpret_cast<void *>(p.SortCallbackWide));
        StartElapsedTime();
        p.SortCallbackWide(&wide);
        TraceText("Call-back doc %d time elapsed %ld milliseconds", callbackDoc, static_cast<long>(GetElapsedTime()));
        // The wide answer is folded into the 8-bit record, so the code below handles one form. The
        // format is taken over only together with a text.
        info.Sorter = wide.Sorter;
        if (wide.StringToPrint[0] != 0) {
            info.FormatString = wide.FormatString;
            // 80 characters and the NUL: the 8-bit field is 81 bytes.
            FromWide(wide.StringToPrint, 80, info.StringToPrint, sizeof info.StringToPrint);
        }
    } else {
        return reply;
    }
    // Only the 8-bit record carries the host's stop back.
    if (info.StopFlag != 0 && Qx6xxBuilderWord(kQx6xxBuilderStopOnReject) != 0)
        return kQx6xxHostStop;
    // The host may have filled the whole field; the traces and strlen below need the NUL.
    info.StringToPrint[sizeof info.StringToPrint - 1] = 0;
    uint8_t sense = 0;
    uint8_t st[4] = {};
    // Asked after the call-back, because the document moves on while the host decides; this sense
    // tells whether the sort can still be sent.
    USB_ReqSense_Qx6xx(h, &sense, st, nullptr, nullptr, nullptr);
    if ((info.Sorter == 1 && (st[1] & 0x02)) || (info.Sorter == 2 && (st[1] & 0x04))) {
        reply = info.Sorter == 1 ? 5 : 6;
        // The record keeps the first reply it was given. The sort command below is still sent for
        // this document.
        if (rec.Reply == 0)
            Qx6xxStoreReply(run.codelineIndex, reply);
    }
    TraceText("ReadCodelineAndSort_Qx6xx - infoCodeline.Sorter = %d", info.Sorter);
    TraceText("ReadCodelineAndSort_Qx6xx - infoCodeline.StringToPrint = %s", info.StringToPrint);
    TraceText("ReadCodelineAndSort_Qx6xx - infoCodeline.FormatString = %#x", info.FormatString);
    // Cleared before the decision, so that a sort held for an earlier document in the same ring
    // slot cannot be sent for this one.
    run.pendingSortFlag = 0;
    run.heldSortFlag[run.codelineIndex] = 0;
    if (info.StringToPrint[0] == 0)
        info.FormatString = 0;
    if (sense == kQx6xxSenseSortLate) {
        // The document is past the sorter's decision point: held back.
        run.pendingSort = info;
        run.pendingSortFlag = 1;
        // Kept by record, since further codelines may come before this document's images are read;
        // Qx6xxSortPass looks it up under the record being filled.
        run.heldSort[run.codelineIndex] = info;
        run.heldSortFlag[run.codelineIndex] = 1;
        return reply;
    }
    const uint16_t csu = USBQX_SortAndPrint_Qx6xx(h, info.Sorter, info.StringToPrint,
                                                  static_cast<uint32_t>(std::strlen(info.StringToPrint)),
                                                  info.FormatString);
    s.lastCsuErr = static_cast<int16_t>(csu);
    // A reply from the codeline read or the status bits is not overwritten by the sort command's
    // result.
    if (reply == 0)
        HandCsuApiErr_Qx6xx(csu, 35, &reply);
    return reply;
}

namespace {

int32_t FeedNextDoc_Qx6xx()
{
    const Qx6xxRunParams &p = Qx6xxRun().params;
    int32_t reply = 0;
    // The unit's state is asked before the feed, so that an error already present is returned
    // instead of feeding into it.
    if (HandCsuApiErr_Qx6xx(USB_ReqSense_Qx6xx(Qx6xx().deviceIndex, nullptr, nullptr, nullptr, nullptr, nullptr), 161,
                            &reply))
        return reply == 18 ? 0 : reply;
    return Qx6xxFeed(p.Sorter, -1);
}

// Feeds one document and counts it. False means that the end reply is already filed, so the caller
// only has to leave the loop.
bool Fed(Qx6xxSortLoop &l)
{
    const int32_t rc = FeedNextDoc_Qx6xx();
    if (rc != 0) {
        Qx6xxEndHere(rc);
        return false;
    }
    ++l.fed;
    ++l.underWay;
    l.owed = false;
    return true;
}

// The codeline just reported: sort it and feed the next document.
int32_t HandleCodeline(Qx6xxSortLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    const Qx6xxRunParams &p = run.params;
    const int32_t rc = ReadCodelineAndSort_Qx6xx(run.callbackDoc);
    if (rc == kQx6xxHostStop) {
        // The host's stop goes with the document it stopped at, and the
        // documents fed before it are still read: none is left in the unit.
        Qx6xxStoreReply(run.codelineIndex, rc);
        run.stopLoop.store(1);
    } else if (rc != 0 && rc != 13) {
        // Except for 13, a reply stops further feeding. With 5 and 6 the run still reads the
        // documents under way, as their reply was already offered to the record; other replies end
        // the run here.
        run.stopLoop.store(1);
        if (rc != 5 && rc != 6) {
            Qx6xxEndHere(rc);
            return rc;
        }
    }
    // The codeline index moves on by itself: a codeline is reported before its images are read, so
    // it may run ahead of infoIndex.
    ++run.codelineIndex;
    ++run.callbackDoc;
    // 0 means no limit. With 3 documents asked and 3 fed, no further feed is made, and the loop
    // goes on until those 3 are read.
    if (p.NumDocument != 0 && l.fed >= p.NumDocument)
        run.stopLoop.store(1);
    if (run.worker.StopRequested()) {
        Qx6xxEndLater(kQx6xxStopped);
    } else if (run.stopLoop.load() == 0) {
        if (l.underWay < l.limit && Qx6xxRingHasRoom(l.underWay)) {
            if (!Fed(l))
                return -1;
        } else {
            // No room in the track or the ring: the feed is remembered, and Qx6xxSortPass makes it
            // up after reading a document's images.
            l.owed = true;
        }
    }
    return 0;
}

// A codeline step between image pieces.
int32_t SortOnCodelineStep_Qx6xx(Qx6xxSortLoop &l)
{
    uint16_t lenCl = 0;
    const int32_t rc = test_peripheral_Qx6xx(Qx6xx().deviceIndex, nullptr, &lenCl, nullptr, nullptr);
    // These replies do not end the run at this point; others are filed as the run's end.
    if (rc != 0 && rc != 1 && rc != 13 && rc != 18 && rc != 22 && rc != 23) {
        Qx6xxEndHere(rc);
        return rc;
    }
    if (lenCl != 0)
        return HandleCodeline(l);
    return 0;
}

} // namespace

// Prepares the unit and feeds the first document. On false the end reply is filed and no pass may
// run.
bool Qx6xxSortStart(Qx6xxSortLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = run.params;
    const uint16_t h = s.deviceIndex;
    run.callbackDoc = 1;
    uint8_t status0 = 0;
    int32_t reply = 0;
    if (test_offon_Qx6xx(h, &status0, &reply) != 0) {
        Qx6xxEndHere(reply);
        return false;
    }
    const int16_t m = p.UnitScanMode;
    // The most documents allowed under way when a codeline triggers a feed: 4 for scan modes 2 to
    // 5, 20 and 21, otherwise 2.
    l.limit = (m >= 2 && m <= 5) || m == 20 || m == 21 ? 4 : 2;
    // Sent with 0 as well, so a plain sort run does not inherit the envelope mode of a run before
    // it.
    if (s.info.model == 6500 && !l.sync)
        SendEnvelopeCommand_Qx6xx(h, l.envelope ? 1 : 0);
    if (HandCsuApiErr_Qx6xx(USBQX_Reset_Qx6xx(h, 0), 3, &reply) != 0) {
        Qx6xxEndHere(reply);
        return false;
    }
    const int32_t first = Qx6xxFeed(p.Sorter, -1);
    if (first != 0) {
        Qx6xxEndHere(first);
        return false;
    }
    // The first feed does not go through Fed, so its counts are set here.
    l.fed = 1;
    l.underWay = 1;
    l.lastData = GetTickCount();
    return true;
}

bool Qx6xxSortGoesOn(const Qx6xxSortLoop &l)
{
    // A stop ends the feeding, not the reading: with 3 fed and 1 read, the loop goes on for the
    // other 2.
    return Qx6xxRun().stopLoop.load() == 0 || l.fed != l.read;
}

// One poll of the unit: a waiting codeline is sorted first, then a document's images are read,
// built and queued. It returns 1 for a completed document, 0 when no images are ready and -1 when
// the run ends.
int Qx6xxSortPass(Qx6xxSortLoop &l)
{
    Qx6xxRunState &run = Qx6xxRun();
    Qx6xxState &s = Qx6xx();
    const Qx6xxRunParams &p = run.params;
    const uint16_t h = s.deviceIndex;
    // The unsigned difference stays right when the tick count wraps: from FFFFFF00 to 00000100 is
    // 512 ms. A plain sort run on the worker has no such limit.
    if ((l.sync || l.envelope) && GetTickCount() - l.lastData > kQx6xxStepNoDataMs) {
        TraceText("WndProcLoop_Qx6xx(Dispatch) - Timeout wait document expired ! - GetLastError( %ld )", 0L);
        Qx6xxEndHere(kQx6xxNoData);
        return -1;
    }
    Sleep(kQx6xxPollMs);
    uint8_t st[4] = {};
    uint16_t lenCl = 0;
    uint32_t lenF = 0, lenB = 0;
    int32_t rc = test_peripheral_Qx6xx(h, st, &lenCl, &lenF, &lenB);
    if (rc == 23 && l.envelope)
        rc = 0;
    if (rc == 13) {
        // Reply 13 is noted in the record being filled and the run goes on.
        Qx6xxStoreReply(run.infoIndex.load(std::memory_order_relaxed), 13);
    } else if (rc != 0 && rc != 22) {
        Qx6xxEndHere(rc);
        return -1;
    }
    TraceText("WndProcLoop_Qx6xx(Sort) - LenCodeline = %d, LenDataFront = %ld, LenDataBack = %ld", lenCl,
              static_cast<long>(lenF), static_cast<long>(lenB));
    // While this status bit is set the image lengths are ignored; a later pass asks again.
    if ((lenF != 0 || lenB != 0) && (st[0] & 0x10))
        lenF = lenB = 0;
    // Before the images, because the sort command must reach the unit while the document is still
    // ahead of the sorter.
    if (lenCl != 0) {
        rc = HandleCodeline(l);
        if (rc != 0 && rc != 5 && rc != 6)
            return -1;
    }
    if (lenF == 0 && lenB == 0)
        return 0;
    l.lastData = GetTickCount();
    // Fixed here because Qx6xxAdvance moves infoIndex on, while the replies and the held sort
    // below belong to this document.
    const uint8_t at = run.infoIndex.load(std::memory_order_relaxed);
    int32_t r = 0;
    if (p.Side == 'F' || p.Side == 'X') {
        if (lenF == 0xFFFFFFFFu) {
            run.lastReply.store(kQx6xxImageLength);
            Qx6xxAdvance();
            run.stopLoop.store(1);
            return -1;
        }
        // Reading a side takes time in which another document's codeline can arrive; the step
        // between the pieces sorts it without waiting for the image to finish.
        r = Qx6xxReadSide(false, lenF, [&] { SortOnCodelineStep_Qx6xx(l); });
        if (r == 23 && l.envelope)
            r = 0;
        if (r == 0 || r == 13)
            SortOnCodelineStep_Qx6xx(l);
    }
    if ((r == 0 || r == 13) && (p.Side == 'B' || p.Side == 'X'))
        r = Qx6xxReadSide(true, lenB, nullptr);
    if (p.Side == 'N')
        r = ReadImage_Qx6xx(h, 'N', 'B', p.UnitScanMode, 0, 0, s.rawFront);
    if (r == 23 && l.envelope)
        r = 0;
    if (r != 0) {
        Qx6xxStoreReply(at, r);
        if (r != 13) {
            Qx6xxAdvance();
            run.stopLoop.store(1);
            return -1;
        }
    }
    // The rear side is read without codeline steps, so one may be waiting by now.
    SortOnCodelineStep_Qx6xx(l);
    if (l.owed && run.stopLoop.load() == 0 && Qx6xxRingHasRoom(l.underWay) && !Fed(l))
        return -1;
    ++l.read;
    ++run.docsRead;
    --l.underWay;
    r = Qx6xxBuildImages(lenF, lenB, !l.sync, l.pending);
    // Only envelopes wait for their held sort until the images exist, since the hole check needs
    // the front image.
    if (r == 0 && l.envelope && run.heldSortFlag[at]) {
        // The envelope's window, then the sort the unit held back.
        Qx6xxTraceEnvelope(l.pending.front);
        const int32_t found = CheckHole_Qx6xx(l.pending.front);
        SendEnvelopeCommand_Qx6xx(h, found != 0 ? 2 : 3);
        if (found != 0) {
            // A failed check becomes the document's reply and ends the run below; the held sort is
            // then not sent.
            r = found;
        } else {
            const InfoCodeline_Qx6xx &ps = run.heldSort[at];
            const uint16_t csu = USBQX_SortAndPrint_Qx6xx(
                h, ps.Sorter, ps.StringToPrint, static_cast<uint32_t>(strnlen(ps.StringToPrint, 80)),
                ps.FormatString);
            run.heldSortFlag[at] = 0;
            int32_t mapped = 0;
            HandCsuApiErr_Qx6xx(csu, 35, &mapped);
            if (run.ring.records[at].Reply == 0 && mapped != 0)
                Qx6xxStoreReply(at, mapped);
        }
    }
    if (r != 0) {
        // Images that will not be queued still belong to the loop and must be freed here.
        l.pending.FreeAll();
        Qx6xxEndHere(r);
        return -1;
    }
    // Queued before the advance, because the images go to the record being filled; after it they
    // would land on the next one.
    Qx6xxQueueImages(l.pending);
    Qx6xxAdvance();
    ++run.indexFile;
    TraceText("WmSortOnCodeline() - Qx6xx_infoIndex = %d", run.infoIndex.load());
    // The stepped run ends itself after the last document asked for. The end reply goes in the
    // record after it, hence after the advance.
    if (l.sync && p.NumDocument != 0 && run.infoIndex.load() >= p.NumDocument)
        Qx6xxEndLater(kQx6xxFeederEmpty);
    Qx6xxPublishCompleted();
    return 1;
}

namespace {

// The sort run as the engine's steps: every document built on the loop's
// own thread, as its sort needs.
using SortRun = Qx6xxPasses<Qx6xxSortLoop, Qx6xxSortPass, Qx6xxSortGoesOn>;

void SortBegin(void *unit, RunStage &)
{
    SortRun &r = SortRun::Of(unit);
    // A failed start is passed on through `going`: Round then returns false before any pass is
    // made.
    r.going = Qx6xxSortStart(r.l);
}

void SortEnd(void *unit)
{
    Qx6xxSortLoop &l = SortRun::Of(unit).l;
    // Frees what a pass left behind when it ended before queuing, then files the end records.
    l.pending.FreeAll();
    TraceText(l.envelope ? "WndProcLoop_Qx6xx(WM_QX650_BUSTE_ON_CODELINE) - Qx6xx_StopLoop %d"
                         : "WndProcLoop_Qx6xx(WM_QX640_SORT_ON_CODELINE) - Qx6xx_StopLoop %d",
              Qx6xxRun().stopLoop.load());
    Qx6xxFileEnd();
}

} // namespace

void Qx6xxSortRun(bool envelope)
{
    // Lives on this stack frame; the engine's steps reach it through the unit pointer, so it must
    // outlast Qx6xxRunPasses.
    SortRun r;
    r.l.envelope = envelope;
    Qx6xxRunPasses({.unit = &r, .begin = SortBegin, .round = SortRun::Round, .over = SortRun::Over, .end = SortEnd},
                   "WmSortOnCodeline");
}

DWORD WmSortOnCodeline(LPVOID)
{
    Qx6xxSortRun(false);
    return 0;
}

void WmEnvelopeRun_Qx650(bool sort)
{
    TraceText(sort ? "WndProcLoop_Qx6xx( WM_QX650_BUSTE_ON_CODELINE )" : "WndProcLoop_Qx6xx( WM_QX650_WITH_BUSTE )");
    if (sort)
        Qx6xxSortRun(true);
    else
        Qx6xxAutoRun(true);
}

// ---- sorter criteria -----------------------------------------------------------------------------

namespace {

// Five entries of 24 bytes, kept between calls; g_criteriaLock guards them.
uint8_t g_criteria[5][24];
std::mutex g_criteriaLock;

} // namespace

// Replaces the first `count` entries and sends the whole table. After a call with 5, a call with 2
// changes entries 0 and 1 and sends 2 to 4 as they were. The entries are kept even when no unit is
// open and the reply is -33.
int32_t QX6xx_SetSorterCriteria(HWND, char, const uint8_t *criteria, int16_t count)
{
    Qx6xxState &s = Qx6xx();
    TraceWrite("QX6xx_SetSorterCriteria", count, QX_TRACE_ENTRY);
    if (!Qx6xxEnterBusy())
        return Qx6xxExit("QX6xx_SetSorterCriteria", -11);
    if (count > 5) {
        Qx6xxLeaveBusy();
        return Qx6xxExit("QX6xx_SetSorterCriteria", -59);
    }
    // A negative count sends the table as it is.
    if (count < 0 || criteria == nullptr)
        count = 0;
    uint8_t table[5][24];
    {
        std::lock_guard<std::mutex> lock(g_criteriaLock);
        if (count > 0)
            std::memcpy(g_criteria, criteria, static_cast<size_t>(count) * 24);
        // The copy lets the unit command run without holding the lock.
        std::memcpy(table, g_criteria, sizeof table);
    }
    int32_t reply = -33;
    if (s.openCount != 0) {
        reply = SendSorterCriteria_Qx6xx(s.deviceIndex, table);
        Qx6xxRun().lastReply.store(reply);
    }
    Qx6xxLeaveBusy();
    return Qx6xxExit("QX6xx_SetSorterCriteria end", reply);
}
