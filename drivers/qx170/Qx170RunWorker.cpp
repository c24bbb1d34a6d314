// QX170 automatic runs on the run engine's pipeline form: the worker's
// rounds keep up to two documents in the unit, read their codelines and
// planes and build their images; the second stage decodes, converts and
// saves them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ImgPost.h"
#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Print.h"
#include "Qx170Run.h"
#include "ReplyTranslate.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"
#include "DrvDecoders.h"
#include "DrvDigitalPrint.h"

namespace {

Qx170State &S = Qx170();

constexpr uint32_t kE13BBuffer = 65536;
constexpr uint32_t kCmc7Buffer = 4096;
// The decoder's code of this model.
constexpr int32_t kMicrUnit = 3;
// The barcode readers write up to 512 bytes whatever the field.
constexpr size_t kDecoderText = 512;

// CodelineStage fills these and ImageStage decodes them, both on the worker's thread, so no lock
// is needed. Each holds one document's signal, and the next codeline overwrites it.
uint8_t g_e13b[kE13BBuffer];
uint8_t g_cmc7[kCmc7Buffer];

// CodeLine holds either a number or a letter's character code. 'A' is 65, above the numeric
// choices tested here (15, 16, 50 to 54, 60 to 62), so the two kinds do not collide.
bool IsOcr(int32_t c) { return (c >= 'A' && c <= 'H') || c == 'M' || c == 'X'; }

// The offset is in bytes. The copy avoids reading the settings block through a pointer of another
// type or alignment.
int32_t Word(int at) {
    int32_t v;
    std::memcpy(&v, S.BuilderSetting + at, 4);
    return v;
}

RunDoc &Record(uint32_t n) { return Qx170DocRing().At(n); }

// ---- the worker's view of the run ----------------------------------------------------

struct Worker {
    Qx170RunState &run = Qx170Run();
    Qx170Ring &ring = Qx170DocRing();
    const Qx170RunSettings &p = Qx170Run().settings;
    // Documents fed, codelines read, planes read (all since the run began:
    // document n has record n mod 256).
    uint32_t fed = 0, codelines = 0, read = 0;
    // The notices the last round gave.
    uint32_t noticed = 0;
    // The first non-zero reply given to End; Finish writes it to the documents that were never
    // read. run.lastReply, by contrast, takes the latest one.
    int32_t endReply = 0;
    // decoderFirst moves the next feed from ImageStage to CodelineStage. oneAtATime holds back
    // only the second feed in Begin. feedOwed marks a feed put off for lack of room, which Round
    // tries again. feederEmpty ends all further feed commands.
    bool decoderFirst = false, oneAtATime = false, feedOwed = false, feederEmpty = false;
    // The documents still in the unit will never come (it jammed, went
    // away or restarted): they get the end reply instead of their images.
    bool abandoned = false;
    // Tick counts. They are compared by unsigned subtraction, which stays right when GetTickCount
    // wraps round.
    DWORD ringWaitSince = 0, lastProgress = 0;
    // pocketFullRun counts documents in a row that reported a full pocket; one without the report
    // sets it back to 0.
    int32_t pocketFullRun = 0, pocketLimit = 0, micrFont = 8;
    RunStage *stage = nullptr;

    // Stops feeding only. Documents already in the unit are still read and finished, because Over
    // waits for them.
    void Stop() { run.stopLoop.store(1, std::memory_order_release); }
    bool Stopping() const { return run.stopLoop.load(std::memory_order_acquire) != 0; }
    void End(int32_t reply) {
        if (endReply == 0)
            endReply = reply;
        run.lastReply.store(reply);
        Stop();
    }
    uint32_t Finished() const { return stage->Finished(); }

    // Room for one more document: its record, the end record, the
    // documents already in flight, and a place in the image queue.
    bool RoomToFeed() const {
        // With fed 5, read 3 and 2 finished, two documents are in the unit and one is in the
        // second stage: the ring must have room for waiting + 2 + 2 records and the queue for 1 +
        // 2 + 1 places.
        const int inFlight = static_cast<int>(fed - read);
        const int waiting = ring.Waiting();
        const int queued = static_cast<int>(read - Finished());
        return waiting + inFlight + kQx170RingFeedRoom <= kRunRingMaxWaiting &&
               queued + inFlight + 1 <= kRunStageQueue;
    }

    int32_t Feed(int testFirst);
    void FeedNext();
    void CodelineStage(int32_t rc, uint16_t codelineLength);
    void ImageStage(uint8_t status0, uint32_t frontLength, uint32_t rearLength);
    void Queue(uint32_t n, RunImages images);
    void Finish();
};

// One document command; the counter endorsement goes first when the run
// validates with a counter string.
int32_t Worker::Feed(int testFirst) {
    // The record the document will own if the unit takes it. The caller raises fed only on a 0
    // reply, so a refused feed leaves the same record for the next try.
    RunDoc &rec = Record(fed);
    if (p.Validate != 0 && Qx170CounterMode()) {
        int32_t printed = 0;
        // Replies 0 and 1 both let the document go in; any other comes back before the document
        // command is sent.
        const int32_t rc = SendPrintString_Qx170(&printed);
        if (rc != 0 && rc != 1)
            return rc;
        rec.NrPrinted = printed;
    }
    return DocCommand_Qx170(testFirst);
}

// The next document after the one in hand, when the run goes on.
void Worker::FeedNext() {
    if (Stopping())
        return;
    // The host's stop is looked at only here, so it takes effect when the next document would be
    // fed. A run that is already stopping keeps its own reply, since the test above returns first.
    if (run.worker.stop.load(std::memory_order_acquire)) {
        Qx170Trace("WndProcLoop() - Qx170_fStopAutoDocHandle = %d", 1);
        End(40);
        return;
    }
    if (!RoomToFeed()) {
        // The host has not taken its records: feed when it has.
        if (!feedOwed)
            ringWaitSince = GetTickCount();
        // Round calls again once there is room, or ends the run with kRunRingFull after the limit.
        // While this is set, Over does not apply its no-progress limit.
        feedOwed = true;
        run.ringWaits.fetch_add(1);
        return;
    }
    feedOwed = false;
    if (feederEmpty)
        return;
    const int32_t rc = Feed(0);
    // 0 means a document went in and 1 that none did; any other reply ends the run.
    if (rc != 0 && rc != 1) {
        Qx170Trace("WndProcLoop() - DocHandle( rc = %d )", rc);
        End(rc);
        return;
    }
    // An empty feeder takes nothing in; the unit says so at the next test.
    if (rc == 0)
        ++fed;
    else
        feederEmpty = true;
}

// The three strings of the run's hardware codeline: MICR, a second one
// the unit leaves empty, and the optical reader's.
int32_t ReadCodelineStrings(RunDoc &rec, uint16_t length) {
    char work[3 * kQx170Text] = {};
    // A length of 255 counts as no codeline. The cap leaves the last byte of the zeroed buffer
    // alone, so the last string has its end.
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length == 255 ? 0 : length, sizeof work - 1));
    int32_t reply = 0;
    if (HandCsuApiErr_Qx170(USBQX_CodeRead_Qx170(S.QXHandle, reinterpret_cast<uint8_t *>(work), n), 7, &reply))
        return reply;
    const char *at = work;
    const char *end = work + sizeof work;
    char *fields[3] = {rec.CodelineHW, rec.BarCode, rec.CodelineOptical};
    for (char *field : fields) {
        if (at >= end)
            break;
        const size_t len = strnlen(at, static_cast<size_t>(end - at));
        // A long string is cut to its field, but the step below uses its full length, so the next
        // one is still found. The bytes "12", NUL, NUL, "AB" give "12", an empty string and "AB".
        const size_t keep = std::min(len, kQx170Text - 1);
        std::memcpy(field, at, keep);
        field[keep] = '\0';
        at += len + 1;
    }
    const size_t micr = std::strlen(rec.CodelineHW);
    // Only the last four characters are traced, and a codeline of four or fewer by its length
    // alone.
    Qx170Trace("ReadCodeLineHW_Qx170 - CodelineHW = (%zu) ...%s", micr, micr > 4 ? rec.CodelineHW + micr - 4 : "");
    return reply;
}

// '!' stands for a character that was not recognised; ImageStage counts the same mark when it
// weighs two readings.
bool HasReject(const char *t) { return std::strchr(t, '!') != nullptr; }

// Takes the codeline of the oldest document that has none yet. A failed read stops the feeding but
// still counts the document, so that its planes are read next.
void Worker::CodelineStage(int32_t rc, uint16_t codelineLength) {
    if (codelines >= fed)
        return;
    RunDoc &rec = Record(codelines);
    lastProgress = GetTickCount();
    if (rc == 7)
        rec.Reply = 7;
    rec.MicrFont = micrFont;
    // Reply 7 is kept in the record and the run goes on; any other non-zero reply stops it.
    if (int32_t r = ReadCodelineStrings(rec, codelineLength); r != 0) {
        rec.Reply = static_cast<int16_t>(r);
        if (r != 7) {
            Qx170Trace("WndProcLoop() - ReadCodeLineHW_Qx170( rc = %d )", r);
            run.lastReply.store(r);
            Stop();
        }
    }
    if (Word(4) != 0) {
        const char *reference = reinterpret_cast<const char *>(S.BuilderSetting + 16);
        // The reference fills bytes 16 to 271 of the settings, 256 in all; the extra zero byte
        // ends it when it uses every one.
        char ref[272 - 16 + 1] = {};
        std::memcpy(ref, reference, sizeof ref - 1);
        if (CompareCodeline_Qx170(ref, rec.CodelineHW) != 0 || HasReject(rec.CodelineHW) ||
            HasReject(rec.BarCode) || HasReject(rec.CodelineOptical))
            Stop();
    }
    if (Word(4) != 0 && Stopping()) {
        rec.Reply = -6;
        run.lastReply.store(-6);
    }
    // The signal is fetched while this document's codeline is in hand and decoded later in
    // ImageStage, which needs the front image as well.
    if (p.CodeLine == 15 || p.CodeLine == 16) {
        int32_t r = 0;
        if (p.CodeLine == 15) {
            r = LoadE13Bsignal_Qx170(g_e13b);
        } else {
            // Clears the previous document's signal, so that a short read leaves no old bytes
            // behind the new ones.
            std::memset(g_cmc7, 0, sizeof g_cmc7);
            HandCsuApiErr_Qx170(USBQX_ReadCMC7Signal_Qx170(S.QXHandle, g_cmc7, kCmc7Buffer), 7, &r);
        }
        if (r != 0 && r != 7) {
            rec.Reply = static_cast<int16_t>(r);
            run.lastReply.store(r);
            Stop();
        }
    }
    // This must come before FeedNext below. With NumDocument 2 and fed 2 the run stops feeding,
    // yet both documents are still read; 0 means no limit.
    if (p.NumDocument != 0 && fed >= static_cast<uint32_t>(p.NumDocument)) {
        Qx170Trace("WndProcLoop() - NumDocument = %d", p.NumDocument);
        Stop();
    }
    rec.state = 1;
    // ImageStage accepts planes only for documents counted here.
    ++codelines;
    if (decoderFirst)
        FeedNext();
}

void Worker::Queue(uint32_t n, RunImages images) {
    // Counted before the second stage can finish the document, so that Finished() does not
    // overtake read and the differences in RoomToFeed stay positive or zero.
    ++read;
    if (!stage->Hand(n, images)) {
        // The second stage never sees this document: it is finished here.
        Record(n).Reply = -1;
        End(-1);
        // Over waits until Finished() equals read; a document left uncounted here would keep the
        // run from ending.
        stage->Dropped();
    }
}

// Reads the planes of the oldest unread document, lets the next one in, then builds the images and
// queues them. The raw buffers are used again for each document, so the build has to end before
// the next call.
void Worker::ImageStage(uint8_t status0, uint32_t frontLength, uint32_t rearLength) {
    if (read >= codelines)
        return;
    lastProgress = GetTickCount();
    const uint32_t n = read;
    RunDoc &rec = Record(n);
    int32_t r = 0;
    // Both planes are read even when the front answers 7. For other sides a single plane is read
    // and no image is built from it, so the document is queued without images.
    if (p.Side == 'X') {
        r = ReadRawSide_Qx170('F', p.ScanMode, frontLength, S.RawFront);
        if (r == 0 || r == 7)
            if (int32_t rr = ReadRawSide_Qx170('B', p.ScanMode, rearLength, S.RawRear); rr != 0)
                r = rr;
    } else {
        r = ReadLastPlaneOnly_Qx170(p.ScanMode, S.RawFront);
    }
    if (r != 0 && r != 7) {
        Qx170Trace("WndProcLoop() - ReadImage( rc = %d ) - %s", r, p.Side == 'X' ? "Front" : "None");
        rec.Reply = static_cast<int16_t>(r);
        // A plane read that failed leaves no telling which document the
        // unit holds now: the ones behind end with this reply unread.
        abandoned = true;
        End(r);
        // The failed document still passes through the queue, without images, so that it is
        // counted as finished in its turn.
        Queue(n, {});
        return;
    }
    if (r == 7)
        rec.Reply = 7;
    // A full pocket does not spoil the document: HandleDocument lets reply 35 through, so it is
    // decoded and saved as usual.
    if (status0 & 0x10) {
        Qx170Trace("WndProcLoop() - Sorter 1 Full");
        rec.Reply = 35;
        run.lastReply.store(35);
        // With a limit of 3, full, full, not full, full leaves the count at 1 and the run goes on.
        // A limit of 0 never matches, as the count is at least 1 here.
        if (++pocketFullRun == pocketLimit)
            Stop();
    } else {
        pocketFullRun = 0;
    }
    // The same limit as in CodelineStage, tested again because this stage feeds the next document
    // when decoderFirst is off.
    if (p.NumDocument != 0 && fed >= static_cast<uint32_t>(p.NumDocument)) {
        Qx170Trace("WndProcLoop() - NumDocument = %d", p.NumDocument);
        Stop();
    }
    // The planes are in the host's buffers: the unit may take the next
    // document while the images are built.
    if (!decoderFirst)
        FeedNext();
    HANDLE f = nullptr, f2 = nullptr, b = nullptr, b2 = nullptr;
    if (p.Side == 'X') {
        // If the front fails, the rear is not built. Whatever was built is still queued below, so
        // its handles keep an owner.
        r = RawToDib_Qx170(frontLength, S.RawFront, &f, &f2, p.ScanMode, 0, 10, 0);
        if (r == 0)
            r = RawToDib_Qx170(rearLength, S.RawRear, &b, &b2, p.ScanMode, 0, 12, 0);
        if (r != 0) {
            rec.Reply = static_cast<int16_t>(r);
            run.lastReply.store(r);
            Stop();
        }
    }
    if (r == 0 && p.ClearBlack != 0 && p.Side == 'X') {
        ClearCISSerigrafy(f, b);
        const bool uv = (p.ScanMode >= 40 && p.ScanMode <= 42) || (p.ScanMode >= 44 && p.ScanMode <= 46);
        AlignImageEx(f, uv ? f2 : nullptr, p.ScanDocType);
        AlignImageEx(b, nullptr, p.ScanDocType);
    }
    // The digital endorsement on the sides it names.
    const Qx170DigitalString &d = Qx170Digital();
    // Drawn after the alignment and before the queue, so the saved files and the images handed to
    // the host both carry it. A side not asked for is passed as null.
    if (r == 0 && p.Validate == 2 && d.enabled)
        DrvDrawDigitalPrint(d, static_cast<uint16_t>(d.flag), p.SideAsked == 'F' || p.SideAsked == 'X' ? f : nullptr,
                            p.SideAsked == 'B' || p.SideAsked == 'X' ? b : nullptr, WmDigitalPrint);
    if (r == 0 && (p.CodeLine == 15 || p.CodeLine == 16)) {
        // Decoded here and not in the second stage: the signal buffers hold only this document
        // until the worker returns to its next round.
        auto decode = reinterpret_cast<DrvMicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
        Qx170Trace("WmAutoDocHandle_Qx170() - read MOCR");
        // Keeps the unit's own reading, since the decoder writes into the same field; the choice
        // below may put it back.
        char hardware[kQx170Text];
        std::memcpy(hardware, rec.CodelineHW, sizeof hardware);
        const bool cmc7 = p.CodeLine == 16;
        rec.MicrFont = cmc7 ? 1 : 8;
        std::memset(rec.CodelineHW, 0, sizeof rec.CodelineHW);
        int16_t length = static_cast<int16_t>(kQx170Text - 1);
        const int32_t kind = cmc7 ? kDrvMicrCmc7 : kDrvMicrE13B;
        int32_t dr = decode == nullptr ? -17
                                       : ConvertiReplyMocrDecode(decode(kMicrUnit, kDrvMicrBlanks, kind,
                                                                        cmc7 ? nullptr : g_e13b,
                                                                        cmc7 ? g_cmc7 : nullptr, f, rec.CodelineHW,
                                                                        &length));
        rec.CodelineHW[kQx170Text - 1] = '\0';
        // A failed decode stops the feeding, but the comparison below still runs and can restore
        // the hardware codeline.
        if (dr != 0) {
            rec.Reply = static_cast<int16_t>(dr);
            run.lastReply.store(dr);
            Stop();
        }
        auto rejects = [](const char *t) {
            int16_t k = 0;
            for (; *t; ++t)
                k += *t == '!';
            return k;
        };
        // 1 means the hardware reading wins. MicrFont then changes to the other of its two values:
        // for CodeLine 15 it was set to 8 above and becomes 1.
        if (ChooseMICRorOCR(static_cast<int16_t>(std::strlen(hardware)), rejects(hardware),
                            static_cast<int16_t>(std::strlen(rec.CodelineHW)), rejects(rec.CodelineHW)) == 1) {
            Qx170Trace("WmAutoDocHandle_Qx170() - MICRonMOCR");
            std::memcpy(rec.CodelineHW, hardware, sizeof hardware);
            rec.MicrFont = rec.MicrFont == 1 ? 8 : 1;
        }
    }
    // The record has to be complete by now, because the second stage writes to it from here on.
    // The four handles leave the worker too.
    Queue(n, {.front = f, .rear = b, .front2 = f2, .rear2 = b2});
}

// ---- the second stage ---------------------------------------------------------------------

// The recogniser's read options as its interface lays them out.
#pragma pack(push, 1)
struct ReadTextOptions_Qx170 {
    // Eight single bytes and five 32-bit values, 28 bytes in all. The library reads them by
    // position, so order and sizes must stay.
    char font, readType, space;
    uint8_t bLocalSearchMode, bShowErrorsMode, bMultiRegions, bUnifyText, bCheckFont;
    int32_t minRecoPerc, marginLT, marginRT, marginUP, marginDN;
};
#pragma pack(pop)

int32_t Truncate(float v) { return static_cast<int32_t>(v); }

// Works on a copy, because straightening changes the pixels and the original is still to be saved.
// With neither library entry present it answers 0 and leaves CodelineSW alone.
int32_t DecodeOcr(const Qx170RunSettings &p, HANDLE image, RunDoc &rec) {
    auto readText = reinterpret_cast<DrvReadTextFn>(QxLibraryEntry(QxLib::DvkDecod, "DECODE_ReadText"));
    auto decodeChar = reinterpret_cast<DrvDecodeCharFn>(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"));
    if (readText == nullptr && decodeChar == nullptr)
        return 0;
    const SIZE_T size = GlobalSize(image);
    HANDLE copy = GlobalAlloc(GMEM_FIXED, size);
    if (copy == nullptr)
        return -1;
    std::memcpy(copy, image, size);
    // A GMEM_FIXED handle is the block's address, so it can be used as a pointer without locking.
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(copy);
    if (bih->biBitCount == 24) {
        // A straightened image comes back as a new block that replaces the copy; on null the copy
        // is used as it is.
        if (HANDLE turned = AutoDeskewImage(copy)) {
            GlobalFree(copy);
            copy = turned;
        }
    } else {
        RotateImage(copy, nullptr, 0);
    }
    // Taken again because copy may now be another block with another width.
    bih = static_cast<const BITMAPINFOHEADER *>(copy);
    float x = 0, y = 0, w = 0, h = 0;
    Qx170OcrWindow(p.Unit, p.pos_x, p.pos_y, p.sizeW, p.sizeH, bih->biWidth, bih->biXPelsPerMeter, &x, &y, &w, &h);
    Qx170Trace("thHandleImages_Qx170(before decode OCR 2) - Curr_pos_x %f - Curr_pos_y %f - Curr_sizeW %f - "
               "Curr_sizeH %f",
               x, y, w, h);
    char text[kDecoderText] = {};
    int32_t rc = 0;
    const char letter = static_cast<char>(p.CodeLine);
    if (readText != nullptr) {
        // A height of 42 is scaled to the resolution for this reader: 84 at 7874 pixels per metre
        // (200 dpi), 126 at 11811 (300 dpi). The older entry below gets 42 unchanged.
        if (h == 42.0f) {
            const int32_t ppm = bih->biXPelsPerMeter;
            h = ppm == 7874 ? 84.0f : ppm == 11811 ? 126.0f : h;
        }
        ReadTextOptions_Qx170 o{};
        // 'X' is not passed as a font: it becomes font 'E' with read type 'X', and "EF" for the
        // other entry.
        o.font = letter == 'X' ? 'E' : letter;
        o.readType = letter == 'X' ? 'X' : 'N';
        o.space = 's';
        o.bLocalSearchMode = 1;
        o.bShowErrorsMode = 1;
        rc = readText(copy, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                      static_cast<int32_t>(h), 0, &o, static_cast<int32_t>(kQx170Text), text, nullptr);
        // This entry reports success with any value from 0 up, so only negative replies reach the
        // conversion.
        if (rc >= 0)
            rc = 0;
    } else {
        const char type[3] = {letter == 'X' ? 'E' : letter, letter == 'X' ? 'F' : '\0', '\0'};
        int32_t mode = 1;
        rc = decodeChar(copy, type, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                        static_cast<int16_t>(h), &mode, text, nullptr);
    }
    GlobalFree(copy);
    Qx170Trace("thHandleImages_Qx170( OCR rc = %d )", rc);
    Qx170CopyField(rec.CodelineSW, text);
    return ConvertiReplyOcrDecode(rc);
}

// The window goes to the library as set, cut to whole numbers, without the unit conversion the OCR
// window gets. A missing library counts as nothing to decode.
int32_t DecodeBarcode(const Qx170RunSettings &p, HANDLE image, RunDoc &rec) {
    auto fn = reinterpret_cast<DrvBarDecodeFn>(QxLibraryEntry(QxLib::Stripex, "BAR_DecodeFileBmp"));
    if (fn == nullptr)
        return 0;
    char text[kDecoderText + 1] = {};
    const int32_t rc = fn(image, 0, Truncate(p.pos_x), Truncate(p.pos_y), Truncate(p.sizeW), Truncate(p.sizeH),
                          p.CodeLine, text);
    Qx170CopyField(rec.BarCode, text);
    return ConvertiReplyBarcode(rc);
}

// CodeLine 62 reads a QR code, 61 a Data Matrix; each has its own library and its own reply table.
int32_t DecodeMatrix(const Qx170RunSettings &p, HANDLE image, RunDoc &rec) {
    const bool qr = p.CodeLine == 62;
    auto fn = reinterpret_cast<DrvMatrixDecodeFn>(qr ? QxLibraryEntry(QxLib::DvkQRCode, "QRCODE_Decode")
                                                  : QxLibraryEntry(QxLib::DvkDataMatrix, "DATAMATRIX_Decode"));
    if (fn == nullptr)
        return 0;
    char text[kDecoderText + 1] = {};
    int32_t capacity = static_cast<int32_t>(kQx170Text);
    const int32_t rc = fn(image, 0, Truncate(p.pos_x), Truncate(p.pos_y), Truncate(p.sizeW), Truncate(p.sizeH),
                          &capacity, text);
    Qx170CopyField(rec.BarCode, text);
    return qr ? ConvertiReplyQrCode(rc) : ConvertiReplyDataMatrix(rc);
}

int32_t DecodePdf417(HANDLE image, RunDoc &rec) {
    auto fn = reinterpret_cast<DrvPdfDecodeFn>(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp"));
    if (fn == nullptr)
        return 0;
    const int32_t rc = DrvReadPdf417Result(fn, image, rec.BarCode, kQx170Text);
    return rc != 0 ? ConvertiReplyPdf417(rc) : 0;
}

// One document of the second stage: decoders, post-processing, saving.  0
// or the reply that stops the run.
int32_t HandleDocument(RunDoc &rec, RunImages &im) {
    Qx170RunState &run = Qx170Run();
    const Qx170RunSettings &p = run.settings;
    if (rec.Reply != 0 && rec.Reply != 7 && rec.Reply != 35)
        return 0; // the worker's failure: the record ends the run as it is
    // ImageStage builds images only for side 'X'. For other sides this is null and the decoders
    // are skipped.
    const HANDLE decode = p.Side == 'X' ? im.front : im.rear;
    int32_t rc = 0;
    if (decode != nullptr) {
        if (IsOcr(p.CodeLine))
            rc = DecodeOcr(p, decode, rec);
        else if (p.CodeLine >= 50 && p.CodeLine <= 54) {
            // A barcode failure stays in the record, and the images are still processed and saved.
            if (int32_t b = DecodeBarcode(p, decode, rec); b != 0)
                rec.Reply = static_cast<int16_t>(b); // the run goes on
        } else if (p.CodeLine == 60)
            rc = DecodePdf417(decode, rec);
        else if (p.CodeLine == 61 || p.CodeLine == 62)
            rc = DecodeMatrix(p, decode, rec);
    }
    // A failure of the other decoders returns before the save: no file is written, and the images
    // stay in im for the engine.
    if (rc != 0)
        return rc;
    if ((rc = PostProcess_Qx170(&im.front, &im.front2, true)) != 0)
        return rc;
    if ((rc = PostProcess_Qx170(&im.rear, nullptr, false)) != 0)
        return rc;
    // The file number starts at 0 and the document number at 1, so the run's first document has
    // savedCounter 0 and NrDoc 1.
    rc = SalvataggioImmagini_Qx170(rec, run.savedCounter, im);
    if (rc != 0)
        Qx170Trace("thHandleImages_Qx170() - SalvataggioImmagini_Qx170( rc = %d )", rc);
    return rc;
}

// Numbered once built, whatever the build answered: the engine frees the
// images left over.
void Build(void *, RunDoc &rec, RunImages &images) {
    // Runs on the second stage's thread, which has no Worker, so a failure sets the shared stop
    // flag directly. The two counters are not atomic: the worker touches them only before this
    // stage starts and after it has ended.
    Qx170RunState &run = Qx170Run();
    if (const int32_t rc = HandleDocument(rec, images); rc != 0) {
        rec.Reply = static_cast<int16_t>(rc);
        run.lastReply.store(rc);
        run.stopLoop.store(1, std::memory_order_release);
    }
    Qx170Trace("thHandleImages_Qx170() - NrDocProcessed = %d", run.nrDocProcessed);
    if (Word(8) == 0)
        rec.NrDoc = run.nrDocProcessed;
    ++run.nrDocProcessed;
    ++run.savedCounter;
}

// The end of the run once every document queued is done: each document
// the unit took and never gave up gets its record with the reply that
// ended the run (what it read of the codeline stays) and its number in the
// run, so the host knows which document it was; with none such, one end
// record carries that reply.
void Worker::Finish() {
    // A run that ended by Stop alone, for instance at its NumDocument, gets no extra record.
    if (endReply == 0)
        return;
    // With fed 7 and read 5, records 5 and 6 get the reply and the ring is published up to 7. With
    // both at 5, record 5 becomes the end record and fed goes to 6, so the loop below fills it
    // too.
    const bool endRecordOnly = read == fed;
    if (endRecordOnly) {
        RunDoc &rec = Record(read);
        // The record may still hold a document from an earlier turn of the ring, whose fields must
        // not reach the host again.
        std::memset(&rec, 0, sizeof rec);
        ++fed;
    }
    for (; read != fed; ++read) {
        RunDoc &rec = Record(read);
        Qx170Trace("WndProcLoop() - document %u never read ( rc = %d )", read, static_cast<int>(endReply));
        rec.Reply = static_cast<int16_t>(endReply);
        // The second stage has ended: its count goes on here.
        if (!endRecordOnly && Word(8) == 0)
            rec.NrDoc = run.nrDocProcessed++;
    }
    // Published last, so the host sees these records only once their replies are in.
    ring.PublishUpTo(read);
}

// ---- the worker's steps -----------------------------------------------------------------

Worker &W(void *unit) { return *static_cast<Worker *>(unit); }

void Begin(void *unit, RunStage &stage) {
    Worker &w = W(unit);
    Qx170RunState &run = w.run;
    const Qx170RunSettings &p = w.p;
    w.stage = &stage;
    run.stopLoop.store(0);
    run.nrDocProcessed = 1;
    run.savedCounter = 0;
    w.pocketLimit = ReadIniPocketFullAfterNrDoc();
    w.micrFont = ReadIniLogFontForMICR();
    // Runs that decode a signal feed the next document once the codeline is read, except on a unit
    // with fOL 1 in scan modes 22 and 23, which also go one at a time.
    w.decoderFirst = (p.CodeLine == 15 || p.CodeLine == 16) && !(S.fOL == 1 && (p.ScanMode == 22 || p.ScanMode == 23));
    w.oneAtATime = (S.fOL == 1 && (p.ScanMode == 22 || p.ScanMode == 23)) || p.NumDocument == 1;
    w.lastProgress = GetTickCount();
    if (Word(272) == 1) {
        S.fSoftShading = 0;
    } else if (S.fSoftShading) {
        const uint8_t uv[5] = {0x20, 0x0F, static_cast<uint8_t>(p.ScanMode >= 40 && p.ScanMode <= 42 ? 1 : 0), 0, 0};
        int32_t ignored = 0;
        HandCsuApiErr_Qx170(USBQX_SetWindow_Qx170(S.QXHandle, uv, sizeof uv, 1), 0, &ignored);
    }
    // Any non-zero reply ends the run here, even the 1 that FeedNext takes as an empty feeder. fed
    // is still 0, so Finish writes a single end record.
    if (int32_t rc = w.Feed(1); rc != 0) {
        w.End(rc);
        return;
    }
    w.fed = 1;
    if (!stage.Start()) {
        // Without the second stage no document could ever finish.
        Qx170Trace("WndProcLoop( rc doc = %d) - Qx170_fThreadImagesActive = %d", 0, 0);
        w.End(kRunNoStage);
    } else if (!w.decoderFirst && !w.oneAtATime) {
        w.read = 0;
        // Puts a second document in behind the first; from then on each stage call replaces the
        // one it has read.
        w.FeedNext();
    }
}

// Asks the unit what it has ready and runs the codeline stage before the image stage, so one round
// can do both for the same document. False ends the rounds at once; otherwise Over decides.
bool Round(void *unit, RunStage &) {
    Worker &w = W(unit);
    uint8_t status[4] = {};
    uint16_t codeline = 0;
    uint32_t front = 0, rear = 0;
    int32_t rc = 0;
    HandCsuApiErr_Qx170(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, status, &codeline, &front, &rear), 1, &rc);
    Qx170Trace("WndProcLoop( rc doc = %d) - LenCodeline = %d, LenDataFront = %ld, LenDataBack = %ld ", rc, codeline,
               static_cast<long>(front), static_cast<long>(rear));
    const bool caughtUp = w.Finished() == w.read;
    if (rc != 0 && rc != 6 && rc != 7) {
        Qx170Trace("WndProcLoop() - test_peripheral_Qx170( rc = %d ) - Qx170_handleDoc = %d, currDoc = %u", rc,
                   static_cast<int>(w.Finished()), w.read);
        // The error ends the run only when the second stage has finished every document read.
        // Until then the round counts as empty and the unit is asked again.
        if (caughtUp) {
            w.End(rc);
            return false;
        }
        rc = 0;
        front = rear = codeline = 0;
    } else if ((status[0] & 0x80) && w.fed != w.read) {
        // The unit restarted (it was off the bus): what it held is gone.
        Qx170Trace("WndProcLoop() - unit restarted with %u documents inside", w.fed - w.read);
        w.abandoned = true;
        w.End(kRunNeverReady);
        front = rear = codeline = 0;
    }
    if (w.abandoned)
        codeline = front = rear = 0; // what the unit reports now is no document of ours
    if (codeline != 0 && w.codelines < w.fed)
        w.CodelineStage(rc, codeline);
    if ((front != 0 || rear != 0) && w.read < w.fed)
        w.ImageStage(status[0], front, rear);
    if (w.feedOwed && !w.Stopping()) {
        // A feed put off earlier is tried in every round until the host has taken enough records
        // or the limit passes.
        if (w.RoomToFeed()) {
            w.FeedNext();
        } else if (GetTickCount() - w.ringWaitSince > kRunRingFullLimitMs) {
            Qx170Trace("WndProcLoop() - ring full");
            w.feedOwed = false;
            w.End(kRunRingFull);
        }
    }
    return true;
}

bool Over(void *unit, RunStage &stage) {
    Worker &w = W(unit);
    // Records reaching the host count as progress, as codelines and planes do, and restart the
    // time limit.
    if (stage.Notified() != w.noticed) {
        w.noticed = stage.Notified();
        w.lastProgress = GetTickCount();
    }
    const bool inUnit = w.fed > w.read;
    if (inUnit && !w.feedOwed && GetTickCount() - w.lastProgress > kQx170NoProgressLimitMs) {
        Qx170Trace("WndProcLoop() - no document within %u ms", kQx170NoProgressLimitMs);
        w.abandoned = true;
        w.End(kRunNeverReady);
    }
    // The second stage must have caught up even when documents are abandoned, because Finish goes
    // on with its counters and publishes the records behind its own.
    return w.Stopping() && (w.fed == w.read || w.abandoned) && w.Finished() == w.read;
}

void EndRun(void *unit) {
    Worker &w = W(unit);
    w.Finish();
    Qx170Trace("WndProcLoop(WM_QX170_AUTODOCHANDLE) - Qx170_StopLoop %d", w.run.stopLoop.load());
    // The counter steps back once after a run without a document limit or one with a non-zero last
    // reply; a limited run that ended with 0 keeps it.
    if (w.p.NumDocument == 0 || w.run.lastReply.load() != 0)
        Qx170CounterStepBack();
}

void Notice() {
    Qx170Trace("WmInsertDocNotify_Qx170( %d )", static_cast<int>(Qx170Run().progress.load()));
    Qx170Run().notifications.Post();
}

} // namespace

DWORD WndProcLoop_Qx170(LPVOID) {
    // The loop below holds pointers into this object, so it has to live until RunDocuments
    // returns.
    Worker w;
    const RunLoop loop{
        .steps = {},
        .ring = &w.ring,
        .worker = &w.run.worker,
        .progress = &w.run.progress,
        .notify = Notice,
        .leave = [] { S.fBusy.store(0); },
        .who = "WndProcLoop_Qx170",
        .pipe = {.unit = &w, .begin = Begin, .round = Round, .over = Over, .build = Build, .end = EndRun},
        .roundMs = kQx170RoundMs,
    };
    RunDocuments(loop);
    return 0;
}

void Qx170CopyField(char *field, const char *text) {
    const size_t n = strnlen(text, kQx170Text - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void Qx170OcrWindow(int16_t unit, float posX, float posY, float sizeW, float sizeH, int32_t imageWidth,
                    int32_t xPelsPerMeter, float *x, float *y, float *w, float *h) {
    // 3937 and 7874 pixels per metre are 100 and 200 dpi; every other value is taken as 300.
    const float dpi = xPelsPerMeter == 3937 ? 100.0f : xPelsPerMeter == 7874 ? 200.0f : 300.0f;
    const float margin = dpi == 100.0f ? 16.0f : dpi == 200.0f ? 32.0f : 48.0f;
    const float width = static_cast<float>(imageWidth);
    // Unit 10 is millimetres, 20 inches, anything else pixels. The first two measure x from the
    // right edge: at 200 dpi, width 1600, posX 0.5 and sizeW 2 inches, w is 400 and x is 1600 -
    // (100 + 400) = 1100.
    if (unit == 10) {
        // -1 asks for the defaults. At 200 dpi and width 1600, r is 32, w is 1600 - 32 - 16 = 1552
        // and x comes out as 16.
        const float r = posX == -1.0f ? margin : posX * dpi / 25.4f;
        *w = sizeW == -1.0f ? width - r - 16.0f : sizeW * dpi / 25.4f;
        *y = posY * dpi / 25.4f;
        *x = width - (r + *w);
        *h = sizeH == 10.5f || sizeH == 42.0f ? 42.0f : sizeH * dpi / 25.4f;
    } else if (unit == 20) {
        *w = sizeW * dpi;
        *h = sizeH * dpi;
        *y = posY * dpi;
        *x = width - (posX * dpi + *w);
    } else {
        *x = posX;
        *y = posY;
        *w = sizeW;
        *h = sizeH;
    }
    // Keeps a full-width window inside the image: width 1000 with x 0 and w 1000 gives x 2 and w
    // 998. y and h are not limited here.
    if (*w >= width)
        *w = width - 2.0f;
    if (*x <= 0.0f)
        *x = 2.0f;
}
