// QX900 automatic runs: the unit steps of the run engine's rounds (the
// four-station track, the call-backs, the sorting, printing and saving),
// the run start and the data calls.
#include "Qx900Loop.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Dib.h"
#include "Qx900Front.h"
#include "QxWin.h"
#include "RunRounds.h"
#include "RunWindow.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"

namespace {

constexpr uint32_t kReadyLimitMs = 5000;
constexpr uint32_t kIdlePauseMs = 1;
constexpr uint32_t kDrainLimitMs = 60000;
constexpr size_t kSyncPrintText = 275;
// The longest text printed on a document: the host's synchronous steps
// take more than a run on the loop window.
constexpr size_t PrintText(bool sync) { return sync ? kSyncPrintText : 127; }
constexpr int32_t kReplyNoProgress = -99;
constexpr int32_t kReplyGarbled = -2;  // an answer the unit sent that could not be read
constexpr int kGarbledLimit = 3;
constexpr int32_t kReplyNoUnit = -3;       // the unit left the bus
constexpr int32_t kReplyLinkFailed = -14;  // a transfer failed (a stalled pipe)

// The link failed under the run: the unit's answers, and with them what it
// did since its last one, are lost.
bool LinkFailure(int32_t reply) {
    return reply == kReplyGarbled || reply == kReplyNoUnit || reply == kReplyLinkFailed;
}

// ---- run state ---------------------------------------------------------------------------------------

// The stations of the track, in the order a document passes them; the
// encoder only on units that have one.
enum Station { kCodeline, kFront, kRear, kEncoder, kStations };

// The unit steps the engine's rounds call (defined with the stations).
bool BeginStep(void *);
bool RoundStep(void *);
bool PumpStep(void *);
void EndStep(void *);
void LeaveBusy();

struct Qx900Run {
    Qx900Run() {
        rounds.steps = {.unit = this, .begin = BeginStep, .round = RoundStep, .pump = PumpStep, .end = EndStep};
        rounds.worker = &worker;
        rounds.ring = &ring;
        rounds.notices = &docsAvailable;
        rounds.leave = LeaveBusy;
        rounds.who = "WndProcLoop_Qx900";
    }
    Qx900RunParams p;
    RunRing ring;
    std::atomic<int32_t> endAt{-1};  // the ring index of the record that ends the run
    // `active` while the run hands out documents, `running` until its last
    // statement, the host's stop.
    RunWorker worker;
    RunNotices docsAvailable;
    // The engine's rounds: on the loop window's thread, or stepped by the
    // host's synchronous data calls (syncRun).
    RunRounds rounds;
    std::atomic<int32_t> runOver{0};
    std::atomic<int32_t> syncRun{0};
    // The documents in the unit's track, station by station.
    RunTrack<kStations> track;
    int garbled = 0;  // status answers in a row that could not be read
    // The feed command went out (the unit may be feeding), and the reply of
    // a start whose answer was lost.
    bool feeding = false;
    int32_t startLost = 0;
    int32_t docCounter = 1;
    int16_t notify = 1;
    ULONGLONG ringFullSince = 0;
    ULONGLONG lastProgress = 0;
    HANDLE frontDib = nullptr, backDib = nullptr;
    uint8_t status[11]{};
    // Answers of the callback of the current stage.
    int16_t sorter = 0;
    char format = 0;
    char print[kSyncPrintText + 1]{};
};

Qx900Run &Run() {
    static Qx900Run run;
    return run;
}

// Documents the unit gave the codeline of that have no record published
// yet; the ring guard keeps it below the ring's size.
uint32_t Unfiled(const Qx900Run &r) {
    return static_cast<uint8_t>(r.track.Next(kCodeline) - r.ring.write.load(std::memory_order_relaxed));
}

// Publishes the record being filled and counts it for the waiting host.
void File(Qx900Run &r) {
    r.ring.Publish();
    r.docsAvailable.Post();
}

void FreeImage(HANDLE &h) {
    if (h != nullptr)
        GlobalFree(h);
    h = nullptr;
}

// ---- loop window ---------------------------------------------------------------------------------------

// The engine's loop window the window-driven runs go on, from open to close.
RunWindow &Window() {
    static RunWindow window(Run().rounds, kQx900RunMessage);
    return window;
}

// ---- records -------------------------------------------------------------------------------------------

void ClearRecord(RunDoc &d) {
    FreeImage(d.FrontImage);
    FreeImage(d.BackImage);
    d = RunDoc{};
}

// The reply that ends the run goes into the record of the first unfinished
// document, which the ring always keeps free.
void EndRecord(int32_t reply) {
    Qx900Run &r = Run();
    // The unit feeds the next document as soon as it has handed out the
    // newest codeline: when the link fails while it is still feeding, one
    // document it took may not have shown its codeline yet.  That one gets
    // a record of its own after the track's, carrying the reply; with the
    // feeder empty it is the run's end record.
    const bool mayHaveFed = r.feeding && LinkFailure(reply) && !r.worker.StopRequested() &&
                            (r.p.numDocument == 0 || r.track.Next(kCodeline) < static_cast<uint32_t>(r.p.numDocument));
    RunDoc &d = r.ring.AtWrite();
    if (Unfiled(r) == 0) {
        // No document of the track behind it: a clean record.
        ClearRecord(d);
        d.NrDoc = 0;
    }
    d.Reply = static_cast<int16_t>(reply);
    // Documents behind it whose codeline the unit gave are in the track:
    // each gets its record, with the reply that says why it has no more.
    while (Unfiled(r) > 1) {
        r.ring.AtWrite().NrDoc = r.docCounter++;
        File(r);
        r.ring.AtWrite().Reply = static_cast<int16_t>(reply);
    }
    if (Unfiled(r) > 0) {
        r.ring.AtWrite().NrDoc = r.docCounter++;
        if (mayHaveFed) {
            File(r);
            RunDoc &unseen = r.ring.AtWrite();
            ClearRecord(unseen);
            // Its codeline never came: its number names it.
            unseen.NrDoc = r.docCounter++;
            unseen.Reply = static_cast<int16_t>(reply);
        }
    }
    r.endAt.store(r.ring.write.load(std::memory_order_relaxed));
    File(r);
    Qx900().lastReply = reply;
}

void WmInsertDocNotify_Qx900() {
    Qx900Run &r = Run();
    TraceText("WmInsertDocNotify( %d )", r.notify);
    ++r.notify;
    r.docsAvailable.Post();
}

bool Send(const Qx900Bytes &block, const char *trace, int32_t *reply) {
    int32_t m = 0;
    if (HandCsuApiErr_Qx900(USB_SetWindow_Qx900(Qx900().handle, block, false), 0, &m) != 0) {
        if (trace != nullptr)
            TraceText("%s - QX900_Reply = %d", trace, m);
        *reply = m;
        return false;
    }
    return true;
}

// ---- callbacks -----------------------------------------------------------------------------------------

void Widen(uint16_t *out, const char *in, size_t n) {
    size_t i = 0;
    for (; i + 1 < n && in[i] != 0; ++i)
        out[i] = static_cast<uint8_t>(in[i]);
    out[i] = 0;
}

void Narrow(char *out, const uint16_t *in, size_t n, size_t outSize) {
    size_t i = 0;
    for (; i < n && i + 1 < outSize && in[i] != 0; ++i)
        out[i] = in[i] < 256 ? static_cast<char>(in[i]) : '?';
    out[i] = 0;
}

void TakeAnswer(Qx900Run &r, int16_t sorter, char format, const char *text, size_t maxText) {
    r.sorter = sorter;
    r.format = format;
    const size_t n = strnlen(text, maxText);
    std::memcpy(r.print, text, n);
    r.print[n] = 0;
}

// A call-back record's answers: its pocket, print format and text.
template <class Rec>
void TakeAnswers(Qx900Run &r, Rec &rec, size_t maxText) {
    rec.StringToPrint1[sizeof rec.StringToPrint1 - 1] = 0;
    TakeAnswer(r, rec.Sorter, rec.FormatString1, rec.StringToPrint1, maxText);
}

// A wide record's: its pocket always, its format and text when it gave one.
template <class Rec>
void TakeAnswersVB(Qx900Run &r, const Rec &rec, size_t maxText) {
    r.sorter = rec.Sorter;
    if (rec.StringToPrint1[0] != 0) {
        char text[kSyncPrintText + 1];
        Narrow(text, rec.StringToPrint1, 324, sizeof text);
        TakeAnswer(r, rec.Sorter, static_cast<char>(rec.FormatString1 & 0xFF), text, maxText);
    }
}

// The codeline callback; its answers are taken at the stage the run
// decides at, ignored at the other.  sizeFromLayout: the synchronous step.
void CallbackCodeline_Qx900(Qx900Run &r, const char *codeline, uint16_t length, int32_t nrDoc, size_t maxText) {
    r.print[0] = 0;
    if (r.p.codeline != nullptr) {
        infoCodeline rec{};
        rec.Size = sizeof rec;
        rec.NrDoc = nrDoc;
        std::memcpy(rec.Codeline, codeline, strnlen(codeline, 255));
        rec.NrBytes = length;
        TraceText("WndProcLoop_Qx900 - Codeline returned : %s", rec.Codeline);
        TraceText("WndProcLoop_Qx900 - Call callback on Codeline");
        r.p.codeline(&rec);
        TakeAnswers(r, rec, maxText);
        TraceText("WndProcLoop_Qx900 - infoCodeline.Sorter = %d", rec.Sorter);
    } else if (r.p.codelineVB != nullptr) {
        infoCodeline_VB rec{};
        rec.Size = sizeof rec;
        rec.NrDoc = nrDoc;
        Widen(rec.Codeline, codeline, 256);
        rec.NrBytes = length;
        TraceText("WndProcLoop_Qx900 - Call callback on Codeline VB");
        r.p.codelineVB(&rec);
        TakeAnswersVB(r, rec, maxText);
        TraceText("WndProcLoop_Qx900 - infoCodeline_VB.Sorter = %d", rec.Sorter);
    }
}

template <class Rec>
void FillImage(Rec &rec, HANDLE dib, int32_t nrDoc) {
    rec.Size = sizeof rec;
    rec.NrDoc = nrDoc;
    rec.hImage = dib;
    if (dib == nullptr)
        return;
    const BITMAPINFOHEADER *h = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    rec.ImageSize = static_cast<int32_t>(h->biSizeImage);
    rec.Width = h->biWidth;
    rec.Height = h->biHeight;
    rec.Resolution = h->biXPelsPerMeter;
    rec.BitCount = h->biBitCount;
    GlobalUnlock(dib);
}

void CallbackFrontImage_Qx900(Qx900Run &r, HANDLE dib, int32_t nrDoc, const RunDoc &doc, size_t maxText) {
    r.print[0] = 0;
    const char *read = doc.CodelineSW[0] != 0 ? doc.CodelineSW : doc.CodelineHW;
    if (r.p.front != nullptr) {
        infoImage rec{};
        FillImage(rec, dib, nrDoc);
        std::memcpy(rec.CodelineRead, read, strnlen(read, 255));
        rec.NrBytes = static_cast<uint16_t>(strnlen(read, 255));
        TraceText("WndProcLoop_Qx900 - Call callback on Front Image");
        r.p.front(&rec);
        TakeAnswers(r, rec, maxText);
        TraceText("WndProcLoop_Qx900 - infoImage.Sorter = %d", rec.Sorter);
    } else if (r.p.frontVB != nullptr) {
        infoImage_VB rec{};
        FillImage(rec, dib, nrDoc);
        Widen(rec.CodelineRead, read, 256);
        rec.NrBytes = static_cast<uint16_t>(strnlen(read, 255));
        TraceText("WndProcLoop_Qx900 - Call callback on Front Image VB");
        r.p.frontVB(&rec);
        TakeAnswersVB(r, rec, maxText);
        TraceText("WndProcLoop_Qx900 - infoImage_VB.Reserved = %d", rec.Reserved);
    }
}

void CallbackRearImage(Qx900Run &r, HANDLE dib, bool sync) {
    const int32_t nr = static_cast<int32_t>(r.track.Next(kRear) & 0xFF) + 1;
    if (r.p.rear != nullptr) {
        infoImage rec{};
        FillImage(rec, dib, nr);
        if (!sync)
            TraceText("WndProcLoop_Qx900 - Call callback on Back Image");
        r.p.rear(&rec);
    } else if (r.p.rearVB != nullptr) {
        infoImage_VB rec{};
        FillImage(rec, dib, nr);
        if (!sync)
            TraceText("WndProcLoop_Qx900 - Call callback on Back Image VB");
        r.p.rearVB(&rec);
    }
}

// ---- saving --------------------------------------------------------------------------------------------

int32_t SalvataggioImmagini_Qx900(Qx900Run &r, HANDLE dib, RunDoc &doc, int32_t fileNumber, bool front) {
    if (dib == nullptr)
        return 0;
    const int16_t f = r.p.fileFormat;
    const char *suffix = f == 10 ? (front ? "FB.JPG" : "BB.JPG")
                         : f == 11 ? (front ? "FF.BMP" : "BB.BMP")
                                   : (front ? "FF.TIF" : "BB.TIF");
    SaveImageRecord rec{};
    std::snprintf(rec.filename, sizeof rec.filename, "%.*s%04d%s", static_cast<int>(kQx900BasePathMax), r.p.basePath, static_cast<int>(fileNumber % 10000), suffix);
    rec.hImage = dib;
    rec.quality = r.p.quality;
    rec.Type = f;
    rec.SaveMode = r.p.saveMode;
    rec.PageNumber = r.p.pageNumber;
    int32_t reply = 0;
    if (f == 10)
        reply = WmSaveJPEG(&rec) != 0 ? -12 : 0;
    else if (f == 11)
        reply = WmSaveDIB(&rec) != 0 ? -18 : 0;
    else
        reply = WmSaveTIFF(&rec) != 0 ? -19 : 0;
    // The record names the file as it was written: '/' separators, which
    // a host on this system can open.
    char *name = front ? doc.FilenameFront : doc.FilenameBack;
    std::snprintf(name, kRunText, "%.255s", rec.filename);
    if (reply != 0) {
        // The run goes on, but the host learns of it with the document.
        TraceText("SalvataggioImmagini_Qx900 - %s not written (%d)", rec.filename, reply);
        if (doc.Reply == 0)
            doc.Reply = static_cast<int16_t>(reply);
    }
    return reply;
}

void KeepOrFree(Qx900Run &r, HANDLE &dib, HANDLE &slot) {
    if (r.p.saveImage == 5 || r.p.saveImage == 6) {
        slot = dib;
        dib = nullptr;
    } else {
        FreeImage(dib);
    }
}

// ---- pipeline ------------------------------------------------------------------------------------------

void SetPocketCondition_Qx900(Qx900Run &r, int16_t sorter, RunDoc &doc) {
    int index = 0;
    uint8_t mask = 0;
    if (Qx900PocketBit(sorter, &index, &mask) && (r.status[index] & mask) != 0)
        doc.Reply = static_cast<int16_t>(100 + sorter);
}

// Sort (encoder units, window-driven runs only), pocket condition, print.
bool SortAndPrint(Qx900Run &r, RunDoc &doc, bool sync, const char *sortTrace, const char *printTrace,
                  int32_t *reply) {
    if (!sync && Qx900HasEncoder() && !Send(Qx900SortBlock(), sortTrace, reply))
        return false;
    SetPocketCondition_Qx900(r, r.sorter, doc);
    if (r.print[0] != 0)
        TraceText("WndProcLoop_Qx900 - StringToPrint1 = %s", r.print);
    const Qx900Bytes b = Qx900PrintBlock(static_cast<uint8_t>(r.sorter & 0xFF), Qx900PrintFormatCode(r.format),
                                         r.print, PrintText(sync), Qx900().printNoText != 0);
    return Send(b, printTrace, reply);
}

int32_t Check_Encoder() {
    if (!Qx900HasEncoder())
        return 0;
    Qx900Run &r = Run();
    uint32_t exit = 0;
    int32_t reply = test_peripheral_Qx900(Qx900().handle, nullptr, nullptr, nullptr, nullptr, &exit);
    TraceText("Check_Encoder() - fDocExitEncoder = %d", exit);
    if (reply == 6 && exit == 1) {
        int32_t m = 0;
        if (!Send(Qx900AckBlock(0x08), "WndProcLoop_Qx900 6", &m))
            return m;
        r.track.Pass(kEncoder);
    }
    Qx900().lastReply = reply;
    return reply;
}

bool CodelineStage(Qx900Run &r, uint16_t len, bool sync) {
    const uint32_t at = r.track.Next(kCodeline);
    RunDoc &doc = r.ring.At(at);
    // The ring guard keeps this record free: it starts clean.
    ClearRecord(doc);
    int32_t reply = 0;
    if (r.p.codeLine == 1) {
        if (len == 255)
            len = 0;
        if (len > 0) {
            reply = ReadCodelineHW_Qx900(Qx900().handle, doc.CodelineHW, len);
            doc.CodelineHW[255] = 0;
            if (reply != 0) {
                EndRecord(reply);
                return false;
            }
        }
        CallbackCodeline_Qx900(r, doc.CodelineHW, len, static_cast<int32_t>(at) + 1, PrintText(sync));
        const bool decide = sync ? (r.p.codeline != nullptr || r.p.codelineVB != nullptr)
                                 : (r.p.stage == 1 && r.sorter != -1 &&
                                    (r.p.codeline != nullptr || r.p.codelineVB != nullptr));
        if (decide && !SortAndPrint(r, doc, sync, "WndProcLoop_Qx900 1a", "WndProcLoop_Qx900 1", &reply)) {
            EndRecord(reply);
            return false;
        }
    }
    if (!Send(Qx900AckBlock(0x04), "WndProcLoop_Qx900 2", &reply)) {
        EndRecord(reply);
        return false;
    }
    r.track.Pass(kCodeline);
    return true;
}

bool WantsFront(char side) { return side == 'F' || side == 'X'; }
bool WantsRear(char side) { return side == 'B' || side == 'X'; }

void BetweenPlanes() { Check_Encoder(); }

// The front image's call-back, and the host's decision when the run
// takes it at the front image; false when the run ended.
bool FrontDecision(Qx900Run &r, RunDoc &doc, uint32_t at, bool sync) {
    CallbackFrontImage_Qx900(r, r.frontDib, static_cast<int32_t>(at) + 1, doc, PrintText(sync));
    const bool installed = r.p.front != nullptr || r.p.frontVB != nullptr;
    const bool decide = sync ? installed : (r.p.stage == 2 && r.sorter != -1 && installed);
    int32_t reply = 0;
    if (decide && !SortAndPrint(r, doc, sync, "WndProcLoop_Qx900 4a", "WndProcLoop_Qx900 4", &reply)) {
        EndRecord(reply);
        return false;
    }
    return true;
}

// One side's station: its planes read and acknowledged, its image built
// (bitonal when asked), the call-backs, the save, and the image kept or
// freed.  False when the run ended.
bool SideStage(Qx900Run &r, uint32_t len, bool sync, bool front) {
    Qx900State &s = Qx900();
    const Station station = front ? kFront : kRear;
    const uint32_t at = r.track.Next(station);
    RunDoc &doc = r.ring.At(at);
    const int16_t scanMode = front ? r.p.scanFront : r.p.scanBack;
    uint8_t *raw = front ? s.frontBuffer : s.backBuffer;
    HANDLE &dib = front ? r.frontDib : r.backDib;
    auto end = [](int32_t reply) {
        EndRecord(reply);
        return false;
    };
    int32_t reply = 0;
    // -1: the unit has no image of this side.
    const bool build = (front ? WantsFront(r.p.side) : WantsRear(r.p.side)) && len != 0xFFFFFFFFu;
    if (build) {
        reply = ReadSide_Qx900(s.handle, front, scanMode, len, raw, s.bufferBytes, sync ? nullptr : BetweenPlanes);
        if (reply != 0)
            return end(reply);
    }
    if (!Send(Qx900AckBlock(front ? 0x01 : 0x02), front ? "WndProcLoop_Qx900 3" : "WndProcLoop_Qx900 5", &reply))
        return end(reply);
    if (!build) {
        r.track.Pass(station);
        return true;
    }
    reply = RawToDib_Qx900(len, raw, &dib, scanMode, front ? 10 : 12, r.p.clearBlack);
    if (reply != 0)
        return end(reply);
    if (front) {
        // The decoders' answers are only traced: the run goes on.
        const int32_t decoded = Qx900CodelineFromImage(r.p, dib, doc.CodelineSW);
        if (decoded != 0)
            TraceText("WndProcLoop_Qx900 - codeline from the image, reply = %d", decoded);
    }
    if ((front ? r.p.bitonalFront : r.p.bitonalBack) && dib != nullptr) {
        HANDLE bw = nullptr;
        ConvertBWRecord c{front ? kSideFront : kSideRear, s.bitonalMethod, dib, &bw,
                          static_cast<uint16_t>(s.bitonalThreshold), s.bitonalFactor};
        reply = WmConvertImageToBW(&c);
        if (reply != 0)
            return end(reply);
        FreeImage(dib);
        dib = bw;
    }
    if (front && !FrontDecision(r, doc, at, sync))
        return false;
    if (!front)
        CallbackRearImage(r, dib, sync);
    if (r.p.saveImage == 4 || r.p.saveImage == 6)
        SalvataggioImmagini_Qx900(r, dib, doc, static_cast<int32_t>(at), front);
    KeepOrFree(r, dib, front ? doc.FrontImage : doc.BackImage);
    r.track.Pass(station);
    return true;
}

// Documents that passed every station become records; true when the run
// ended on reaching NumDocument.
bool CompleteDocuments(Qx900Run &r, bool *completedOne) {
    const int inUse = Qx900HasEncoder() ? kStations : kEncoder;
    while (r.track.NextDone(inUse)) {
        RunDoc &doc = r.ring.AtWrite();
        doc.NrDoc = r.docCounter++;
        *completedOne = true;
        if (r.p.numDocument != 0 && r.track.done >= r.p.numDocument) {
            // The track empties before the run ends; a condition the unit
            // then reports goes with the last document.
            const ULONGLONG start = GetTickCount64();
            int32_t reply = 6;
            while (reply == 6 && GetTickCount64() - start <= kDrainLimitMs) {
                reply = test_peripheral_Qx900(Qx900().handle, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (reply == 6)
                    Sleep(kIdlePauseMs);
            }
            if (reply != 0)
                doc.Reply = static_cast<int16_t>(reply);
            r.endAt.store(r.ring.write.load(std::memory_order_relaxed));
            r.ring.Publish();
            WmInsertDocNotify_Qx900();
            return true;
        }
        r.ring.Publish();
        WmInsertDocNotify_Qx900();
    }
    return false;
}

// One pass over the stations.  False when the run ended.
bool Pass(Qx900Run &r, bool sync) {
    Qx900State &s = Qx900();
    uint16_t lenC = 0;
    uint32_t lenF = 0, lenB = 0, exitEnc = 0;
    std::memset(r.status, 0, sizeof r.status);
    int32_t reply = test_peripheral_Qx900(s.handle, r.status, &lenC, &lenF, &lenB, &exitEnc);
    TraceText("WndProcLoop_Qx900 - LenCodeline = %d, LenDataFront = %d, LenDataBack = %d, fDocExitEncoder = %d", lenC,
              static_cast<int32_t>(lenF), static_cast<int32_t>(lenB), exitEnc);
    if (reply == kReplyGarbled && ++r.garbled <= kGarbledLimit) {
        // An answer that could not be read says nothing of the unit: the
        // next poll asks again.
        Sleep(kIdlePauseMs);
        return true;
    }
    if (reply != kReplyGarbled)
        r.garbled = 0;
    if (reply == 0 && r.startLost != 0 && r.track.Next(kCodeline) == 0) {
        // The start's answer was lost and the unit has nothing in its
        // track: it never started feeding.
        r.feeding = false;
        reply = r.startLost;
    }
    r.startLost = 0;
    if (reply != 6) {
        if (r.worker.StopRequested() && reply >= 0)
            reply = kQx900ReplyStopped;
        EndRecord(reply);
        return false;
    }
    bool progress = false;
    if (lenC != 0) {
        // A new document only while the ring holds every document in the
        // track and the end record; the unit waits unacknowledged.
        if (static_cast<uint8_t>(r.track.Next(kCodeline) - r.ring.read.load()) + 2 <= kRunRingMaxWaiting) {
            r.ringFullSince = 0;
            if (!CodelineStage(r, lenC, sync))
                return false;
            progress = true;
        } else if (r.ringFullSince == 0) {
            r.ringFullSince = GetTickCount64();
        } else if (GetTickCount64() - r.ringFullSince > kRunRingFullLimitMs) {
            TraceText("WndProcLoop_Qx900 - ring full for %u ms: the run stops", kRunRingFullLimitMs);
            int32_t ignored = 0;
            Send(Qx900StopBlock(), nullptr, &ignored);
            EndRecord(kQx900ReplyRingFull);
            return false;
        }
    }
    if (!sync)
        Check_Encoder();
    if (lenF != 0 && r.track.Waiting(kFront)) {
        if (!SideStage(r, lenF, sync, true))
            return false;
        progress = true;
    }
    if (!sync)
        Check_Encoder();
    if (lenB != 0 && r.track.Waiting(kRear)) {
        if (!SideStage(r, lenB, sync, false))
            return false;
        progress = true;
    }
    if (!sync) {
        Check_Encoder();
    } else if (Qx900HasEncoder() && exitEnc == 1 && r.track.Waiting(kEncoder)) {
        if (!Send(Qx900AckBlock(0x08), "WndProcLoop_Qx900 6", &reply)) {
            EndRecord(reply);
            return false;
        }
        r.track.Pass(kEncoder);
        progress = true;
    }
    TraceText("WndProcLoop_Qx900 - iCodeline = %u, ifImages = %u, ibImages = %u, iEncoder = %u",
              r.track.Next(kCodeline), r.track.Next(kFront), r.track.Next(kRear), r.track.Next(kEncoder));
    bool completed = false;
    if (CompleteDocuments(r, &completed))
        return false;
    if (progress || completed || r.ringFullSince != 0) {
        r.lastProgress = GetTickCount64();
    } else {
        // A unit that reports documents in its track yet offers nothing for
        // this long is stopped.
        if (GetTickCount64() - r.lastProgress > kRunNoProgressLimitMs) {
            TraceText("WndProcLoop_Qx900 - nothing from the unit for %u ms: the run stops", kRunNoProgressLimitMs);
            int32_t ignored = 0;
            Send(Qx900StopBlock(), nullptr, &ignored);
            EndRecord(kReplyNoProgress);
            return false;
        }
        Sleep(kIdlePauseMs);
    }
    return true;
}

void FreeHeld(Qx900Run &r) {
    FreeImage(r.frontDib);
    FreeImage(r.backDib);
}

// The ring of a new run, on the starting thread before the run is handed
// on, so no reader meets it half cleared.
void ResetRing(Qx900Run &r) {
    RunResetRing(r.ring);
    r.endAt.store(-1);
}

// Start state, unit test and start of feeding; false when the run ended.
bool StartRun(Qx900Run &r) {
    r.track.Clear();
    r.garbled = 0;
    r.feeding = false;
    r.startLost = 0;
    r.docCounter = 1;
    r.notify = 1;
    r.ringFullSince = 0;
    r.lastProgress = GetTickCount64();
    Qx900State &s = Qx900();
    int32_t reply = test_peripheral_Qx900(s.handle, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (reply == 0) {
        reply = DocHandleCmd_Qx900(s.handle, r.p.side, r.p.scanFront, r.p.scanBack, r.p.numDocument,
                                   r.p.feedOption1, static_cast<int16_t>(r.p.feedOption2));
        r.feeding = true;
        // The start's answer could not be read or was lost on the pipe: the
        // unit may be feeding, and its status polls tell.
        if (reply == kReplyGarbled || reply == kReplyLinkFailed) {
            r.startLost = reply;
            reply = 0;
        }
    }
    if (reply != 0) {
        EndRecord(reply);
        return false;
    }
    return true;
}

void LeaveBusy() { Qx900().busy.store(0); }
// The data calls outside a run take the busy flag; during one they share it.
bool EnterBusy() { return Qx900().busy.exchange(1) == 0; }

// ---- the unit steps of the engine's rounds -------------------------------------------------------------

Qx900Run &R(void *unit) { return *static_cast<Qx900Run *>(unit); }

bool BeginStep(void *unit) { return StartRun(R(unit)); }

bool RoundStep(void *unit) {
    Qx900Run &r = R(unit);
    return Pass(r, r.syncRun.load() != 0);
}

// The synchronous form pumps the caller's messages; the loop window its
// own queue, and a window being closed under the run ends it.
bool PumpStep(void *unit) {
    if (R(unit).syncRun.load() != 0) {
        QxPumpMessages();
        return true;
    }
    if (Window().Pump())
        return true;
    EndRecord(-30);
    return false;
}

void EndStep(void *unit) { FreeHeld(R(unit)); }

} // namespace

// ---- the loop window's life ----------------------------------------------------------------------------

bool Qx900HasLoopThread() { return Window().Started(); }

int32_t CreateLoopThread_Qx900() {
    const int32_t reply = Window().Start();
    if (reply == 0)
        QxStopWorkersAtExit();
    return reply;
}

int32_t DestroyLoopThread_Qx900() {
    // The loop ends its run at its next pump and leaves its message loop.
    // A window-driven run ended with its window; a synchronous one left
    // between two steps is told to stop at its next.
    if (Window().Stop())
        Run().worker.StopAndJoin();
    return 1;
}

// ---- run start ------------------------------------------------------------------------------------------

namespace {

enum class Form { Plain, VB, VBSync, AllCallback };

bool OcrLetter(int32_t c, Form f) {
    return Qx900OcrCodeline(c) && (c != 0x48 || f != Form::VB);
}

// Base path: the directory with '/' separators (a network address keeps its
// two backslashes), a '/' at its end, then the base name.  False when it is
// too long for the file names to be handed out whole.
bool BasePath(char *out, size_t size, const char *dir, const char *base) {
    std::string path = dir != nullptr ? dir : "";
    size_t i = 0;
    if (path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] >= '0' && path[2] <= '9') {
        i = 2;
        while (i < path.size() && ((path[i] >= '0' && path[i] <= '9') || path[i] == '.'))
            ++i;
        if (i < path.size() && path[i] == '/')
            path[i] = '\\';
        if (i < path.size())
            ++i;
    }
    for (; i < path.size(); ++i)
        if (path[i] == '\\')
            path[i] = '/';
    if (path.empty() || path.back() != '/')
        path += '/';
    path += base;
    if (path.size() > kQx900BasePathMax || path.size() >= size)
        return false;
    std::snprintf(out, size, "%s", path.c_str());
    return true;
}

int32_t Start(const Qx900RunArgs *a, Form form) {
    const char *name = form == Form::Plain         ? "QX900_AutoDocHandle"
                       : form == Form::VB          ? "QX900_AutoDocHandleVB"
                       : form == Form::VBSync      ? "QX900_AutoDocHandleVBSync"
                                                   : "QX900_AutoDocHandleWithAllCallback";
    Qx900State &s = Qx900();
    Qx900Run &r = Run();
    TraceWrite(name, 0, 1);
    if (a == nullptr)
        return -1;
    if (s.busy.exchange(1) != 0)
        return -11;
    auto refuse = [&](int32_t reply) {
        s.busy.store(0);
        TraceWrite(name, reply, 2);
        return reply;
    };
    // The host may have taken the record that ends the last run while the
    // loop is still clearing up after it: that takes moments.
    if (r.worker.active.load() != 0 && r.runOver.load() == 1) {
        const ULONGLONG since = GetTickCount64();
        while (r.worker.active.load() != 0 && GetTickCount64() - since < kReadyLimitMs)
            Sleep(1);
    }
    // A run already under way is not started twice.
    if (r.worker.active.load() != 0)
        return refuse(-11);
    // The last run's last statements may free the busy flag taken above.
    RunAwaitEnd(r.worker);
    s.busy.store(1);
    Qx900RunParams p;
    if (a->Validate < 0 || a->Validate > 3)
        return refuse(-41);
    p.validate = static_cast<uint8_t>(a->Validate);
    const int32_t cl = a->CodeLine;
    const bool ocr = OcrLetter(cl, form) || (cl == 0x4D && (form == Form::VB || form == Form::VBSync));
    if (cl == 0 || cl == 1) {
        p.codeLine = cl;
    } else if (ocr || Qx900BarcodeCodeline(cl)) {
        if (QxLibraryModule(ocr ? QxLib::DvkDecod : QxLib::Stripex) == nullptr)
            return refuse(-17);
        // 'M' is taken, and reads nothing in the run.
        p.codeLine = cl;
        if (a->OriginMeasureDoc != 0 && a->OriginMeasureDoc != 1)
            return refuse(-68);
        p.unitFactor = a->OriginMeasureDoc == 0 ? 25.4f : 1.0f;
        p.pos_x = a->pos_x;
        p.pos_y = a->pos_y;
        p.sizeW = a->sizeW;
        p.sizeH = a->sizeH;
    } else if (cl == 2 || cl == 60) {
        if (QxLibraryModule(QxLib::DvkPdf) == nullptr)
            return refuse(-17);
        p.codeLine = 2;
    } else {
        return refuse(-42);
    }
    const char side = a->Side;
    if (!((side >= 'B' && side <= 'I') || side == 'N' || (side >= 'W' && side <= 'Z')))
        return refuse(-33);
    p.side = side;
    if (!Qx900ValidScanMode(a->ScanModeFront) || !Qx900ValidScanMode(a->ScanModeBack))
        return refuse(-44);
    p.bitonalFront = a->ScanModeFront == 1;
    p.bitonalBack = a->ScanModeBack == 1;
    p.scanFront = a->ScanModeFront == 1 ? 5 : a->ScanModeFront;
    p.scanBack = a->ScanModeBack == 1 ? 5 : a->ScanModeBack;
    p.numDocument = static_cast<uint16_t>(a->NumDocument);
    if (a->ClearBlack < 0 || a->ClearBlack > 2)
        return refuse(-32);
    p.clearBlack = a->ClearBlack;
    if (a->SaveImage < 4 || a->SaveImage > 7)
        return refuse(-36);
    p.saveImage = a->SaveImage;
    if (p.saveImage == 4 || p.saveImage == 6) {
        if (a->BaseFilename == nullptr || a->BaseFilename[0] == 0)
            return refuse(-49);
        if (!BasePath(p.basePath, sizeof p.basePath, a->DirectoryFile, a->BaseFilename))
            return refuse(-49);
        const int16_t f = a->FileFormat;
        if (f != 3 && f != 8 && f != 10 && f != 11 && f != 25 && f != 27 && f != 28 && f != 29)
            return refuse(-51);
        if (f == 10 && (a->Quality < 2 || a->Quality > 255))
            return refuse(-50);
        p.fileFormat = f;
        p.quality = f == 10 || f == 8 ? a->Quality : 0;
        p.saveMode = a->SaveMode;
        p.pageNumber = a->PageNumber;
    }
    if (a->FeedOption1 != 0 && a->FeedOption1 != 1)
        return refuse(-45);
    p.feedOption1 = a->FeedOption1;
    if (form == Form::Plain) {
        if (a->FeedOption2 != 0 && a->FeedOption2 != 1)
            return refuse(-97);
        p.feedOption2 = a->FeedOption2;
    }
    if (form == Form::AllCallback) {
        if (a->Sorter != 1 && a->Sorter != 2)
            return refuse(-91);
        p.stage = a->Sorter;
        if (p.codeLine == 1) {
            if (a->Callback2 == nullptr)
                return refuse(-88);
            p.codeline = reinterpret_cast<QX900CodelineCallback>(a->Callback2);
        }
        if (WantsFront(side)) {
            if (a->Callback3 == nullptr)
                return refuse(-88);
            p.front = reinterpret_cast<QX900ImageCallback>(a->Callback3);
        }
        if (WantsRear(side)) {
            if (a->Callback4 == nullptr)
                return refuse(-88);
            p.rear = reinterpret_cast<QX900ImageCallback>(a->Callback4);
        }
    } else {
        if ((a->Callback1 == nullptr) == (a->Callback2 == nullptr))
            return refuse(-88);
        p.stage = a->Callback1 != nullptr ? 1 : 2;
        if (form == Form::Plain) {
            p.codeline = reinterpret_cast<QX900CodelineCallback>(a->Callback1);
            p.front = reinterpret_cast<QX900ImageCallback>(a->Callback2);
        } else {
            p.codelineVB = reinterpret_cast<QX900CodelineCallbackVB>(a->Callback1);
            p.frontVB = reinterpret_cast<QX900ImageCallbackVB>(a->Callback2);
        }
    }
    if (s.opened.load() == 0)
        return refuse(-30);
    if (s.frontBuffer == nullptr || s.backBuffer == nullptr)
        return refuse(-1);
    if (s.reservedByCaller.load() == 0) {
        // No run without the unit: the reservation's own reply.
        const int32_t rr = WmUnitReserve(&s.owner, s.reservation, 1000);
        if (rr != 0)
            return refuse(rr);
    }
    r.p = p;
    ResetRing(r);
    r.runOver.store(0);
    r.worker.stop.store(0);
    r.docsAvailable.Clear();
    r.syncRun.store(form == Form::VBSync ? 1 : 0);
    // Raised before the post: the loop window may run it at once.
    RunRoundsArm(r.rounds);
    if (form != Form::VBSync) {
        if (!Window().Post()) {
            RunDropInPlace(r.worker);
            if (s.reservedByCaller.load() == 0)
                WmUnitRelease(&s.owner, s.reservation, 0);
            return refuse(-1);
        }
    }
    TraceWrite(name, 0, 2);
    return 0;
}

// The host's destinations of a data call; each may be null.
struct HostOut {
    char *fileFront, *fileRear;
    HANDLE *front, *rear;
    char *codelineSW, *codelineHW;
    int32_t *nrDoc;
};

// Empties the host's destinations and hands out the next record, its
// images the host's; false when none waits (the reply then stays).
bool TakeRecord(Qx900Run &r, const HostOut &h, int32_t *reply) {
    RunDocOut out;
    out.NrDoc = h.nrDoc;
    out.files[kRunFront] = h.fileFront;
    out.files[kRunRear] = h.fileRear;
    out.images[kRunFront] = h.front;
    out.images[kRunRear] = h.rear;
    out.CodelineSW = h.codelineSW;
    out.CodelineHW = h.codelineHW;
    RunTakeRules rules;
    rules.textClear = 4;
    rules.clearNumbers = false;
    bool took = false;
    const int32_t handed = RunTakeDoc(r.ring, out, rules, [&](const RunDoc &d, int32_t) {
        took = true;
        TraceText("QX900_GetDocData -*- NrDoc = %d", d.NrDoc);
        // Once the record that ends the run is out, the run is over for the
        // reader, whether or not the loop has finished its own clearing up.
        if (r.ring.read.load(std::memory_order_relaxed) == r.endAt.load())
            r.runOver.store(1);
    });
    if (took)
        *reply = handed;
    return took;
}

// Waits for a record while the loop runs, the caller's messages pumped.
void PumpUntilDocReady_Qx900(Qx900Run &r) {
    for (;;) {
        if (r.docsAvailable.TakeOne())
            return;
        if (r.worker.active.load() == 0)
            return;
        if (!QxPumpMessages())
            return;
        if (r.docsAvailable.TakeWithin(kRunSliceMs, r.worker.active))
            return;
    }
}

void AfterTake(Qx900Run &r) {
    Qx900State &s = Qx900();
    s.busy.store(0);
    if (r.worker.active.load() == 0 || r.runOver.load() == 1) {
        r.runOver.store(1);
        if (s.reservedByCaller.load() == 0)
            WmUnitRelease(&s.owner, s.reservation, 0);
    }
}

// A data call of either form.  Its entry: the busy flag shared with a run
// that hands out documents, or taken after one.  The synchronous form
// steps its run here; the other waits for the loop window's next record.
int32_t DataCall(bool sync, const HostOut &h) {
    const char *const name = sync ? "QX900_GetDocDataSync" : "QX900_GetDocData";
    Qx900State &s = Qx900();
    Qx900Run &r = Run();
    TraceWrite(name, 0, 1);
    const std::string at = name;
    if (r.worker.active.load() == 0 && !RunEnterBusyAfterRun(r.worker, EnterBusy)) {
        TraceWrite((at + " 1").c_str(), -11, 2);
        return -11;
    }
    s.busy.store(1);
    if (r.ring.Waiting() == 0 && r.runOver.load() == 1) {
        s.busy.store(0);
        TraceWrite((at + " 3").c_str(), -13, 2);
        return -13;
    }
    int32_t reply = 1;
    if (sync) {
        // The window-driven run is not stepped from here.
        if (r.worker.active.load() == 1 && r.syncRun.load() == 1)
            RunRoundsStep(r.rounds);
        if (TakeRecord(r, h, &reply))
            r.docsAvailable.TakeOne();
        else
            TraceText("QX900_GetDocDataSync - QX900_FEEDER_EMPTY");
        AfterTake(r);
    } else {
        if (r.worker.active.load() == 1)
            PumpUntilDocReady_Qx900(r);
        TakeRecord(r, h, &reply);
        AfterTake(r);
    }
    if (!sync && reply >= 101 && reply <= 121) {
        // A pocket condition that has cleared by now is no longer reported.
        uint8_t st[11] = {};
        uint8_t key = 0;
        int index = 0;
        uint8_t mask = 0;
        if (USBQX_ReqSense(s.handle, &key, st, nullptr, nullptr, nullptr, nullptr) == 0 &&
            Qx900PocketBit(reply - 100, &index, &mask) && (st[index] & mask) == 0)
            reply = 0;
    }
    TraceWrite(name, reply, 2);
    return reply;
}

} // namespace

int32_t QX900_AutoDocHandle(const Qx900RunArgs *a) { return Start(a, Form::Plain); }
int32_t QX900_AutoDocHandleVB(const Qx900RunArgs *a) { return Start(a, Form::VB); }
int32_t QX900_AutoDocHandleVBSync(const Qx900RunArgs *a) { return Start(a, Form::VBSync); }
int32_t QX900_AutoDocHandleWithAllCallback(const Qx900RunArgs *a) { return Start(a, Form::AllCallback); }

int32_t QX900_StopAutoDocHandle(HWND) {
    TraceWrite("QX900_StopAutoDocHandle", 0, 1);
    Qx900State &s = Qx900();
    if (s.opened.load() == 0) {
        s.busy.store(0);
        return -30;
    }
    int32_t reply = 0;
    HandCsuApiErr_Qx900(USB_SetWindow_Qx900(s.handle, Qx900StopBlock(), false), 0, &reply);
    s.lastReply = reply;
    Run().worker.stop.store(1);
    if (reply == 6)
        reply = 0;
    TraceWrite("QX900_StopAutoDocHandle", reply, 2);
    return reply;
}

int32_t QX900_GetDocData(HWND, char *FilenameFront, char *FilenameBack, int32_t, int32_t, HANDLE *FrontImage,
                         HANDLE *BackImage, int32_t, int32_t, char *CodelineSW, char *CodelineHW, int16_t *,
                         int32_t *NrDoc, int32_t) {
    return DataCall(false, {FilenameFront, FilenameBack, FrontImage, BackImage, CodelineSW, CodelineHW, NrDoc});
}

int32_t QX900_GetDocDataSync(HWND, char *FilenameFront, char *FilenameBack, int32_t, int32_t, HANDLE *FrontImage,
                             HANDLE *BackImage, int32_t, int32_t, char *CodelineSW, char *CodelineHW, int16_t *,
                             int32_t *NrDoc, int32_t) {
    return DataCall(true, {FilenameFront, FilenameBack, FrontImage, BackImage, CodelineSW, CodelineHW, NrDoc});
}

uint32_t Qx900RingWritten() { return Run().ring.write.load(); }
uint32_t Qx900RingTaken() { return Run().ring.read.load(); }
bool Qx900RunActive() { return Run().worker.active.load() != 0; }
const RunWorker &Qx900RunWorker() { return Run().worker; }
const Qx900RunParams &Qx900RunParameters() { return Run().p; }

// ---- the run table ---------------------------------------------------------------------------------------

namespace {

const Qx900RunOps kRunOps{.AutoDocHandle = QX900_AutoDocHandle, .AutoDocHandleVB = QX900_AutoDocHandleVB,
                          .AutoDocHandleVBSync = QX900_AutoDocHandleVBSync,
                          .AutoDocHandleWithAllCallback = QX900_AutoDocHandleWithAllCallback,
                          .GetDocData = QX900_GetDocData, .GetDocDataSync = QX900_GetDocDataSync,
                          .StopAutoDocHandle = QX900_StopAutoDocHandle};

} // namespace

const Qx900RunOps *Qx900RunTable() { return &kRunOps; }

void Qx900StopLoop() { DestroyLoopThread_Qx900(); }
