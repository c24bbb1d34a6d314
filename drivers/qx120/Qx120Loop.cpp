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

void FreeHandle(HANDLE &h) {
    if (h != nullptr) {
        GlobalFree(h);
        h = nullptr;
    }
}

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

// The images of the document in hand.
struct Slots {
    HANDLE front = nullptr, front2 = nullptr, back = nullptr, back2 = nullptr;
    void FreeAll() {
        FreeHandle(front);
        FreeHandle(front2);
        FreeHandle(back);
        FreeHandle(back2);
    }
};

// Advances the producer: the record at it is complete.
void Insert(Qx120RunState &run) {
    Qx120().ring.Publish();
    if (run.Waiting() == kQx120RingMaxWaiting) {
        // Cannot happen while feeding waits for room; kept as the last guard.
        run.endOfRun = 1;
        Qx120().lastReply.store(kRunRingFull);
    }
    if (run.params.saveImage == 4 || run.params.saveImage == 6)
        ++run.savedCount;
}

// A record that ends the run: the reply goes into the record at the
// producer (the document in hand, or an empty one after it) and into the
// last reply.
void EndWith(Qx120State &s, Qx120RunState &run, int32_t reply, bool emptyRecord) {
    Qx120InfoDoc &rec = s.ring.AtWrite();
    if (emptyRecord) {
        const int32_t printed = rec.NrPrinted;
        rec = Qx120InfoDoc{};
        rec.NrPrinted = printed;
    }
    rec.Reply = static_cast<int16_t>(reply);
    s.lastReply.store(reply);
    run.endOfRun = 1;
    Insert(run);
    WmInsertDocNotify_Qx120();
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
    switch (RunWaitForRoom(Qx120().ring, kQx120RingFeedRoom, run.ringFullLimitMs.load(), kQx120PumpSliceMs,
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

// Steps 13 to 18 for the document in hand: images, conversions, saving.
int32_t FinishDocument(Qx120State &s, const Qx120LoopParams &p, Qx120InfoDoc &rec, uint32_t lenF, uint32_t widthF,
                       uint32_t lenB, uint32_t widthB, Slots &slots) {
    const bool front = p.side == 'F' || p.side == 'X';
    const bool rear = p.side == 'B' || p.side == 'X';
    if (!ReadsImages(s, p.unitScanMode))
        return 0;
    int32_t r = 0;
    if (Qx120IsPlaneSide(p.side))
        r = Qx120BuildPlanes(s, rec, p.side, lenF, widthF, lenB, widthB, p.clearBlack, &slots.front, &slots.back);
    if (front)
        r = RawToDib_Qx120(lenF, static_cast<uint16_t>(widthF), s.rawFront, &slots.front, &slots.front2, p.unitScanMode, 10,
                           p.clearBlack);
    if (r == 0 && rear)
        r = RawToDib_Qx120(lenB, static_cast<uint16_t>(widthB), s.rawBack, &slots.back, &slots.back2, p.unitScanMode, 12,
                           p.clearBlack);
    if (r != 0)
        return r;
    if (p.codeline == 15 || p.codeline == 16) {
        char kept[kQx120TextField] = {};
        std::memcpy(kept, rec.CodelineHW, sizeof kept - 1);
        int16_t size = kQx120TextField - 1;
        if ((r = Qx120DecodeSignal(p.codeline, slots.front, kept, rec.CodelineHW, &size, &rec.MicrFont)) != 0)
            return r;
    }
    if (p.validate == 2)
        Qx120DrawDigitalString(slots.front, slots.back);
    if (slots.front != nullptr)
        r = Qx120ConvertImage(p, 'F', &slots.front);
    if (r == 0 && slots.back != nullptr)
        r = Qx120ConvertImage(p, 'B', &slots.back);
    if (r != 0)
        return r;
    return SalvataggioImmagini_Qx120(&slots.front, &slots.back, &slots.front2, &slots.back2, rec);
}

void RunDocuments(Qx120State &s, Qx120RunState &run, bool *unfed) {
    const Qx120LoopParams &p = run.params;
    const bool memoryMode = Qx120MemoryMode(s, p.unitScanMode);
    int32_t m = 0;
    if (NeedsReset(s, p.unitScanMode) && HandCsuApiErr_Qx120(USBQX_Reset_Qx120(s.handle, '0'), 3, &m) != 0)
        return EndWith(s, run, m, true);
    if (Prints(s, p)) {
        if (int32_t r = SendPrintString_Qx120(s, &s.ring.AtWrite().NrPrinted); r != 0)
            return EndWith(s, run, r, true);
    }
    if (int32_t r = DocHandle_Qx120(s, RunRequest(p)); r != 0 && r != 6)
        return EndWith(s, run, r, true);
    run.fedCount = 1;
    const int32_t fontMicr = ReadIniLogFontForMICR();
    for (;;) {
        const uint8_t slot = s.ring.write.load();
        Qx120InfoDoc &rec = s.ring.AtWrite();
        ClearRecord(rec);
        int32_t r = 0;
        for (int tests = 0; tests < kBusyTests; ++tests) {
            r = ExecTestUnit_Qx120(s, slot, memoryMode);
            if (r != 6)
                break;
        }
        TraceText("WndProcLoop_Qx120 - ReplyUnit = %d, Qx120_infoIndex %d", r, slot);
        if (r != 0 && r != 7)
            return EndWith(s, run, r, true);
        rec.Reply = static_cast<int16_t>(r);
        rec.MicrFont = fontMicr;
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
                return EndWith(s, run, cr, false);
        }
        // The document's magnetic signal, decoded once its front is built.
        if (p.codeline == 15 || p.codeline == 16) {
            if (int32_t sr = Qx120LoadSignal(s, p.codeline); sr != 0 && sr != 2)
                return EndWith(s, run, sr, false);
        }
        if (p.numDocument != 0 && run.fedCount >= p.numDocument)
            run.endOfRun = 1;
        uint8_t status0 = 0;
        if (TestUnitAndReloadString_Qx120(s, &status0, &r) != 0)
            return EndWith(s, run, r, false);
        if ((s.byteCfg[1] & 0x20) != 0)
            rec.PaperGhostReactor = (status0 >> 5) & 1;
        uint32_t lenF = 0, widthF = 0, lenB = 0, widthB = 0;
        if (ReadsImages(s, p.unitScanMode)) {
            if (p.side == 'F' || p.side == 'X')
                r = ReadImage_Qx120(s, rec, 'F', s.rawFront, &lenF, &widthF, p.clearBlack);
            if (r == 0 && (p.side == 'B' || p.side == 'X'))
                r = ReadImage_Qx120(s, rec, 'B', s.rawBack, &lenB, &widthB, p.clearBlack);
            if (Qx120IsPlaneSide(p.side))
                r = Qx120ReadPlanes(s, rec, p.side, &lenF, &widthF, &lenB, &widthB);
            if (r != 0)
                return EndWith(s, run, r, false);
        } else if (rec.DocState != 0) {
            rec.DocState = 3;
            s.freePerifMemory += static_cast<int32_t>(rec.NrBytesImageFront);
        }
        // The next document goes through the unit while this one is built.
        int32_t ending = 0;
        bool fedBehind = false;
        if (run.worker.stop.load() != 0) {
            rec.Reply = kReplyStopped;
            s.lastReply.store(kReplyStopped);
            run.endOfRun = 1;
        } else if (run.endOfRun == 0) {
            if (p.waitMode == 'G' && (status0 & 0x03) != 0x03) {
                ending = 1;
            } else if (const int room = WaitForRoom(run); room == 1) {
                rec.Reply = kReplyStopped;
                s.lastReply.store(kReplyStopped);
                run.endOfRun = 1;
            } else if (room == 2) {
                ending = kRunRingFull;
            } else if (const int32_t fr = FeedNext(
                           s, p, &s.ring.At(s.ring.write.load() + 1u).NrPrinted, unfed);
                       fr != 0) {
                ending = fr;
            } else {
                ++run.fedCount;
                fedBehind = true;
            }
        }
        Slots slots;
        const int32_t fr = FinishDocument(s, p, rec, lenF, widthF, lenB, widthB, slots);
        slots.FreeAll();
        if (fr != 0 && !fedBehind)
            return EndWith(s, run, fr, false);
        if (fr != 0) {
            // The run ends on this document's reply, but the document fed
            // behind it is already in the unit: it still gets its record.
            rec.Reply = static_cast<int16_t>(fr);
            s.lastReply.store(fr);
            run.endOfRun = 1;
        }
        Insert(run);
        WmInsertDocNotify_Qx120();
        if (ending != 0)
            return EndWith(s, run, ending, true);
        // After a failed document the one fed behind it is still read.
        if (run.endOfRun != 0 && fr == 0)
            return;
    }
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
    Qx120State &s = Qx120();
    Qx120RunState &run = Qx120Run();
    run.endOfRun = 0;
    run.savedCount = 0;
    bool unfed = false;
    RunDocuments(s, run, &unfed);
    // A string that went out for a document never fed is printed again on
    // the next one: the counter goes back by its step.
    if (unfed)
        s.print.start -= s.print.step;
    // StopRunActive_Qx120, then EndRun_Qx120.
    run.worker.Finish([] {
        TraceText("WndProcLoop_Qx120 - end of run, Qx120_LastReply = %d", Qx120().lastReply.load());
        Qx120Run().waitRun.store(0);
        Qx120().busy.store(0);
    });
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
        Sleep(kQx120PumpSliceMs);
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
