// Documents of single-pass units: one document, automatic runs and the
// images that come with them.
#include "NetPodCalls.h"
#include "NetPodClient.h"
#include "NetPodWire.h"

#include "DibConvert.h"
#include "QxWin.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace netpod {

namespace {
// Largest codeline a unit may send: the host's codeline buffers hold 256
// bytes with their terminator.
constexpr uint16_t kCodelineCapacity = 255;

// Modes in which the unit follows the front image with a second one. ReceiveDocumentImages reads
// by this list and QXspEth_GetDocDataImageBMP hands over by it, so a mode added here changes what
// is expected on the link. Mode 43 is absent, and TranslateScanMode refuses it as well.
bool SecondFront(int16_t scanMode) {
    return scanMode == 40 || scanMode == 41 || scanMode == 42 || scanMode == 44 || scanMode == 45 || scanMode == 46;
}
// 'X' means both sides, so it satisfies Front and Rear alike. 'N' satisfies neither, and then no
// image is read from the link.
bool Front(char side) { return side == 'F' || side == 'X'; }
bool Rear(char side) { return side == 'B' || side == 'X'; }

// The scan mode sent to the unit and the host post-processing it needs;
// false for a mode the unit does not know.
bool TranslateScanMode(UnitEntry &u, int16_t asked, int16_t *sent) {
    // The entry keeps these flags between calls, so they are cleared before the new mode sets its
    // own. At most one is set afterwards: asking for 34 sends 5 with resample120 at 2, and asking
    // for 4 next sends 4 with all three at zero.
    u.hostBitonal = u.resample120 = u.resample240 = 0;
    switch (asked) {
    case 1:
        // Mode 1 goes to the unit as it is when the setting leaves the black and white conversion
        // on board. Otherwise the unit scans in mode 5 and PostProcess makes the image bitonal
        // here.
        if (ReadIniBWOnBoard()) {
            *sent = 1;
        } else {
            *sent = 5;
            u.hostBitonal = 1;
        }
        return true;
    case 30: *sent = 5; u.resample240 = 2; return true;
    case 31: *sent = 5; u.resample240 = 1; return true;
    case 34: *sent = 5; u.resample120 = 2; return true;
    case 35: *sent = 5; u.resample120 = 1; return true;
    case 2: case 3: case 4: case 5: case 10: case 11: case 20: case 21: case 22:
    case 40: case 41: case 42: case 44: case 45: case 46:
        *sent = asked;
        return true;
    default:
        return false;
    }
}

bool SideOk(char s) { return s == 'B' || s == 'F' || s == 'N' || s == 'X'; }
// strchr also finds the terminator of its string, so a zero character would count as a match
// without the second test. The callers test these letters before the general side check, which is
// why they answer 13 and not -33.
bool Side13(char s) { return std::strchr("CDEGHIWYZ", s) != nullptr && s != 0; }

// Frees the old image and puts the new one in its place, so the caller's variable owns exactly one
// block before and after. The callers check that the new handle is not null first, or a failed
// conversion would lose the image.
void Replace(HANDLE *image, HANDLE made) {
    GlobalFree(*image);
    *image = made;
}

// Post-processing of a received front or rear DIB; a failed conversion
// leaves the image as it came.
void PostProcess(const UnitEntry &u, char sideLetter, HANDLE *image) {
    // A side that was not scanned has no image, so callers may pass both sides without checking.
    if (*image == nullptr)
        return;
    if (u.hostBitonal) {
        int16_t method, threshold;
        float margin;
        Bitonal().get(&method, &threshold, &margin);
        HANDLE bw = nullptr;
        // The record reads the image from *image and returns its result through bw. The source
        // still belongs to *image until Replace frees it, which is what lets a failure leave it
        // untouched.
        ConvertBWRecord r{sideLetter == 'F' ? kSideFront : kSideRear, method, *image, &bw,
                          static_cast<uint16_t>(threshold), margin};
        if (WmConvertImageToBW(&r) == 0 && bw != nullptr)
            Replace(image, bw);
    }
    if (u.resample120) {
        HGLOBAL out = nullptr;
        if (ResampleImage200to120(*image, &out) == 0 && out != nullptr) {
            Replace(image, out);
            // A value of 2 adds a second step on the resampled image, from 256 to 16 greys. So
            // mode 34 ends with 16 greys, while mode 35 stops after the resampling.
            if (u.resample120 == 2)
                ConvertImage256To16Gray(*image);
        }
    }
    // The same two steps for the other resolution: mode 30 sets 2 and ends with 16 greys, mode 31
    // sets 1 and keeps the resampled image as it is.
    if (u.resample240) {
        HGLOBAL out = nullptr;
        if (ResampleImage200to240(*image, &out) == 0 && out != nullptr) {
            Replace(image, out);
            if (u.resample240 == 2)
                ConvertImage256To16Gray(*image);
        }
    }
}

} // namespace

// Reads a two-byte little-endian length on the plain link, then the text through recvSecure. It
// returns 0, or -2 with the link shut down. A caller's buffer must hold 256 bytes, terminator
// included; with a null buffer the text is still taken off the link, so that what follows is read
// from the right place.
int32_t ReadCodelineLimited(NetLink &link, char *codeline) {
    uint8_t len[2];
    if (!link.recvExact(len, 2, NetTimeouts().reply.load()))
        return -2;
    const uint16_t n = Le16(len);
    // The length is checked before any text is read, since it decides how much goes into the fixed
    // buffer. A length of 300, for instance, is refused, and the link is shut down because the
    // unread text would be taken for the next item.
    if (n > kCodelineCapacity) {
        TraceText("NetPod - codeline of %u bytes refused", n);
        link.shutdown();
        return -2;
    }
    // The buffer starts zeroed and has one byte more than the longest text, so the codeline is
    // terminated whatever its length. A length of 0 skips the read and gives an empty string.
    char text[kCodelineCapacity + 1] = {};
    if (n != 0 && !link.recvExact(text, n, NetTimeouts().reply.load(), true))
        return -2;
    // One byte more than the length is copied to take the terminator along: 255 characters fill
    // 256 bytes.
    if (codeline != nullptr)
        std::memcpy(codeline, text, n + 1u);
    TraceText("NetPod - codeline of %u bytes", n);
    return 0;
}

// Frees whatever is still held and nulls it, so it may be called twice. An image that was handed
// to a caller must be nulled here first, or it would be freed under its new owner.
void DocImages::release() {
    for (HANDLE *h : {&front, &rear, &front2}) {
        if (*h != nullptr)
            GlobalFree(*h);
        *h = nullptr;
    }
}

// A DIB: its head (TLS when encrypted), then the rest on the plain link.
// Null with *failed set when the head was short or not a sound one.
HANDLE ReceiveDib(NetLink &link, int32_t timeoutMs, bool *failed) {
    *failed = false;
    uint8_t head[kImageHead];
    // recvSecure returns a count and does not mark the link broken, unlike recvExact. A short head
    // therefore needs the explicit shutdown below.
    if (link.recvSecure(head, sizeof head, timeoutMs) != sizeof head) {
        *failed = true;
        link.shutdown();
        return nullptr;
    }
    // The full length is worked out from the head alone, with 0 meaning that the head was not
    // accepted. Nothing is allocated before this is known.
    const uint32_t total = DibLengthFromHead(head, sizeof head);
    if (total == 0) {
        TraceText("NetPod - image head refused");
        *failed = true;
        link.shutdown();
        return nullptr;
    }
    // The block is zeroed and has 2000 bytes beyond the image, so its size is larger than the
    // length of the DIB.
    HANDLE dib = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, total + 2000u);
    if (dib == nullptr) {
        *failed = true;
        link.shutdown();
        return nullptr;
    }
    uint8_t *bytes = static_cast<uint8_t *>(dib);
    // The head buffer has a fixed size and the image may be shorter than it, so only the image's
    // own bytes are copied.
    std::memcpy(bytes, head, std::min<uint32_t>(total, kImageHead));
    // Only what lies beyond the head is still to come. recvExact shuts the link down itself on a
    // short read, so this path just frees the block.
    if (total > kImageHead && !link.recvExact(bytes + kImageHead, total - kImageHead, NetTimeouts().reply.load())) {
        GlobalFree(dib);
        *failed = true;
        return nullptr;
    }
    return dib;
}

// Reads the images in the order the unit sends them: front, second front, rear. On -2 the images
// received so far stay in out, and the caller must release them. Side 'N' reads nothing and
// returns 0.
int32_t ReceiveDocumentImages(NetLink &link, char side, int16_t scanMode, int32_t reply, DocImages *out) {
    bool failed = false;
    const int32_t t = NetTimeouts().reply.load();
    if (Front(side)) {
        out->front = ReceiveDib(link, t, &failed);
        // A lost front image is no document: the link is broken now.
        if (failed)
            return -2;
        // The second front is expected only with reply 0. With another reply that still carries a
        // document, such as 7, waiting for it would take the rear image for it or run into the
        // time-out.
        if (SecondFront(scanMode) && reply == 0) {
            out->front2 = ReceiveDib(link, t, &failed);
            if (failed)
                return -2;
        }
    }
    if (Rear(side)) {
        out->rear = ReceiveDib(link, t, &failed);
        if (failed)
            return -2;
    }
    return 0;
}

// ---- ink cartridge -------------------------------------------------------------
namespace {
// One pair of counters for the whole process, not one for each unit. Both numbers are read and
// written only under the lock.
struct InkCounters {
    std::mutex lock;
    int32_t count = 0;
    int16_t perDocument = 0;
};
// Created on first use, which the language makes safe between threads, so the counters are ready
// whichever call comes first.
InkCounters &Ink() {
    static InkCounters ink;
    return ink;
}
} // namespace

void SetInkDrops(int32_t count, int16_t perDocument) {
    std::lock_guard<std::mutex> hold(Ink().lock);
    Ink().count = count;
    Ink().perDocument = perDocument;
}

int32_t InkDropCount() {
    std::lock_guard<std::mutex> hold(Ink().lock);
    return Ink().count;
}

// After a printed document: the drops it took, and the operator told when
// the cartridge is spent.  Without an operator prompt the question is the
// report of mode 1.
int32_t CartridgeCheck(NetLink &link, const UnitEntry &u, int32_t result, bool runReply) {
    const int32_t mode = ReadIniCheckCartridge();  // reads the threshold too
    bool spent;
    {
        // The lock covers only the addition and the comparison. It is released before the operator
        // is asked, since an open question would otherwise block SetInkDrops and InkDropCount for
        // as long as it stays unanswered. With a count of 990, 20 drops a document and a threshold
        // of 1000, the count becomes 1010 and the cartridge is spent.
        std::lock_guard<std::mutex> hold(Ink().lock);
        Ink().count += Ink().perDocument;
        spent = Ink().count >= QxCartridge().thresholdInkDrops;
    }
    // Only replies that stand for a handled document may be changed into a cartridge report; an
    // error goes back as it came. Reply 40 counts as a document in an automatic run alone, which
    // the caller tells through runReply.
    const bool document = result == 0 || result == 7 || result == 35 || (runReply && result == 40);
    if (!document || !spent)
        return result;
    if (mode == 1)
        return 16;
    if (mode != 2)
        return result;
    constexpr UINT kBox = MB_YESNO | MB_ICONINFORMATION;
    // The last argument is what comes back when the operator cannot be asked. -1 is neither
    // button's value, so it can be told apart from a real answer and leads to 16, as in mode 1.
    int answer = QxAskOperator("WARNING !!!\n\nPlease Replace Cartridge !\n\nHave you done ?", "QX UNIT message",
                               kBox, -1);
    if (answer == -1)
        return 16;
    // A second question guards the reset, and its fallback is No, so the counter is cleared only
    // after two explicit answers of Yes.
    if (answer == IDYES &&
        QxAskOperator("Confirm the reset of the printer counter ?", "QX UNIT message", kBox, IDNO) == IDYES) {
        Exchange(link, Reset('3', u.clientAddress), NetTimeouts().reply.load());
        // The lock is taken after the exchange with the unit, so no other thread waits on the
        // counters while the network is busy.
        std::lock_guard<std::mutex> hold(Ink().lock);
        Ink().count = 0;
    }
    return result;
}

// ---- one document ------------------------------------------------------------
int32_t QXspEth_DocHandle(int16_t slot, HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                          int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                          int16_t ScanDocType, int32_t) {
    // The mode for the unit is worked out in the check callable and used in the one that sends, so
    // it has to live outside both.
    int16_t sent = 0;
    return FrameLink("QXspEth_DocHandle", slot,
                 [&](UnitEntry &u) {
                     if (Stamp != 0 && Stamp != 1) return -39;
                     if (Validate != 0 && Validate != 1) return -41;
                     if (CodeLine != 0 && CodeLine != 1 && CodeLine != 15 && CodeLine != 16) return -42;
                     if (!SideOk(Side)) return -33;
                     if (!TranslateScanMode(u, ScanMode, &sent)) return -44;
                     if (Feeder != 0 && Feeder != 1) return -46;
                     if (Sorter < 0 || Sorter > 5) return -47;
                     // The wait argument carries a character code in an integer, 'G' or 'W', not a
                     // time.
                     if (WaitTimeout != 'G' && WaitTimeout != 'W') return -40;
                     if (Beep != 0 && Beep != 1) return -45;
                     return 0;
                 },
                 [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                     // The entry remembers the mode really sent, not the one asked for.
                     // QXspEth_ReadImageFormat later puts it in its request and uses it to tell
                     // whether a second front image follows.
                     u.ScanMode = sent;
                     DocHandleFields f;
                     f.FrontStamp = static_cast<uint16_t>(Stamp);
                     f.Validate = static_cast<uint16_t>(Validate);
                     f.CodeLine = static_cast<uint16_t>(CodeLine);
                     f.Side = static_cast<uint8_t>(Side);
                     f.ScanMode = static_cast<uint16_t>(sent);
                     f.Feeder = static_cast<uint16_t>(Feeder);
                     f.Sorter = static_cast<uint16_t>(Sorter);
                     f.WaitTimeout = static_cast<uint16_t>(WaitTimeout);
                     f.Beep = static_cast<uint16_t>(Beep);
                     // Other values are sent as 0 and not refused, unlike the arguments checked
                     // above.
                     f.ScanDocType = ScanDocType == 0 || ScanDocType == 1 ? static_cast<uint16_t>(ScanDocType) : 0;
                     int32_t reply = Exchange(*link, DocHandle(f), NetTimeouts().reply.load());
                     // Ink is counted only when printing was asked for. With false as the last
                     // argument, reply 40 is not taken for a printed document here.
                     return Validate == 1 ? CartridgeCheck(*link, u, reply, false) : reply;
                 });
}

int32_t QXspEth_ReadCodeline(int16_t slot, HWND, char *Codeline, int16_t *Length, char *, int16_t *) {
    return FrameLink("QXspEth_ReadCodeline", slot, [](UnitEntry &) { return 0; },
                 [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                     int32_t r = Exchange(*link, netpod::Codeline(), NetTimeouts().reply.load());
                     if (r != 0)
                         return r;
                     // The text goes into a local buffer first, so the caller's buffer and length
                     // change only when the whole codeline has arrived.
                     char text[kCodelineCapacity + 1] = {};
                     r = ReadCodelineLimited(*link, text);
                     if (r == 0) {
                         if (Codeline)
                             std::strcpy(Codeline, text);
                         // This is the length up to the first zero byte, which is shorter than the
                         // length on the link if the text contains one.
                         if (Length)
                             *Length = static_cast<int16_t>(std::strlen(text));
                     }
                     return r;
                 });
}

int32_t QXspEth_StopAutoDocHandle(int16_t slot) {
    return FrameLink("QXspEth_StopAutoDocHandle", slot, [](UnitEntry &) { return 0; },
                 [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                     return Exchange(*link, AutoStop(), NetTimeouts().reply.load());
                 });
}

// ---- image reads ----------------------------------------------------------------
int32_t QXspEth_ReadImageFormat(int16_t slot, HWND, int16_t ClearBlack, char Side, int16_t ImageFormat,
                                int16_t Quality, int16_t Method, int16_t Threshold, HANDLE *FrontImage,
                                int32_t *FrontSize, HANDLE *RearImage, int32_t *RearSize, HANDLE *FrontImage2,
                                int32_t *Front2Size, HANDLE *RearImage2, int32_t *Rear2Size) {
    // The check callable may replace this value for a TIFF, and the request is built from it
    // later. Threshold itself keeps what the caller passed.
    int16_t tiffThreshold = Threshold;
    return Frame("QXspEth_ReadImageFormat", slot,
                 [&](UnitEntry &) {
                     if (ClearBlack < 0 || ClearBlack > 2) return -32;
                     if (Side13(Side)) return 13;
                     if (Side != 'B' && Side != 'F' && Side != 'X') return -33;
                     if (ImageFormat == 1 && (Quality < 2 || Quality > 255)) return -50;
                     // For a TIFF the meaning of Threshold depends on Method. Method 4 takes 50 to
                     // 600 and sends it unchanged; method 6 takes a small grade and turns it
                     // round, so that grade 5 becomes 240 - 80 = 160. Other methods answer -54.
                     if (ImageFormat == 2) {
                         if (Method == 4 && Threshold >= 50 && Threshold <= 600) return 0;
                         if (Method == 6 && Threshold >= 0 && Threshold <= 16) {
                             tiffThreshold = static_cast<int16_t>(240 - 16 * Threshold);
                             return 0;
                         }
                         return -54;
                     }
                     if (ImageFormat != 0 && ImageFormat != 4 && ImageFormat != 1) return -106;
                     return 0;
                 },
                 [&](UnitEntry &u) {
                     // The outputs are cleared before the link is looked at, so a unit that cannot
                     // be used or refuses the read leaves null handles and zero sizes.
                     for (HANDLE *h : {FrontImage, RearImage, FrontImage2, RearImage2})
                         if (h) *h = nullptr;
                     for (int32_t *s : {FrontSize, RearSize, Front2Size, Rear2Size})
                         if (s) *s = 0;
                     std::shared_ptr<NetLink> link;
                     if (int32_t why = Usable(slot, &link))
                         return why;
                     const uint16_t side = static_cast<uint16_t>(Side);
                     if (ImageFormat == 0 || ImageFormat == 4) {
                         int32_t r = Exchange(*link, ReadImageDib(static_cast<uint16_t>(ClearBlack), side,
                                                                  static_cast<uint16_t>(u.ScanMode)),
                                              NetTimeouts().reply.load());
                         if (r != 0)
                             return r;
                         if (Side == 'B') {
                             // A rear-only read leads with one head that is not the image's.
                             uint8_t unused[kImageHead];
                             if (!link->recvExact(unused, sizeof unused, NetTimeouts().reply.load(), true))
                                 return -2;
                         }
                         DocImages images;
                         // The reply passed on is 0 because the exchange above has already
                         // succeeded, so a second front image is expected whenever the mode has
                         // one. Images that arrived before a failure are released here.
                         r = ReceiveDocumentImages(*link, Side, u.ScanMode, 0, &images);
                         if (r != 0) {
                             images.release();
                             return r;
                         }
                         PostProcess(u, 'F', &images.front);
                         PostProcess(u, 'B', &images.rear);
                         // Moves an image to the caller. Nulling the source is what keeps the
                         // release below from freeing it again, and an image nobody asked for
                         // stays behind and is freed there. The size is that of the memory block,
                         // so for an image that was not converted it includes the spare bytes
                         // ReceiveDib adds.
                         auto hand = [](HANDLE *to, int32_t *size, HANDLE &from) {
                             if (to != nullptr && from != nullptr) {
                                 *to = from;
                                 if (size) *size = static_cast<int32_t>(GlobalSize(from));
                                 from = nullptr;
                             }
                         };
                         hand(FrontImage, FrontSize, images.front);
                         hand(RearImage, RearSize, images.rear);
                         hand(FrontImage2, Front2Size, images.front2);
                         images.release();
                         return 0;
                     }
                     // JPEG quality is turned round for the unit: 255 gives 100 - 100 = 0, 128
                     // gives 100 - 50 = 50, and 2 gives 100, because the integer division drops
                     // the fraction.
                     const auto block = ImageFormat == 1
                                            ? ReadImageJpeg(static_cast<uint16_t>(ClearBlack), side,
                                                            static_cast<uint16_t>(100 - Quality * 100 / 255))
                                            : ReadImageTiff(static_cast<uint16_t>(ClearBlack), side,
                                                            static_cast<uint16_t>(Method),
                                                            static_cast<uint16_t>(tiffThreshold));
                     // The unit's answer is awaited with the image time-out here, while the DIB
                     // request above uses the reply time-out.
                     int32_t r = Exchange(*link, block, NetTimeouts().image.load());
                     if (r != 0)
                         return r;
                     struct Out { bool want; HANDLE *image; int32_t *size; };
                     const Out outs[] = {{Front(Side), FrontImage, FrontSize}, {Rear(Side), RearImage, RearSize}};
                     // Front comes before rear, and a side that was not requested sends nothing,
                     // so it is skipped without a read. If the rear fails, a front already stored
                     // stays with the caller, who must free it.
                     for (const Out &o : outs) {
                         if (!o.want)
                             continue;
                         uint8_t len[4];
                         if (!link->recvExact(len, 4, NetTimeouts().reply.load()))
                             return -2;
                         const uint32_t n = Le32(len);
                         // The length comes from the link and decides an allocation, so it is
                         // bounded first. After a refusal the position in the stream is lost,
                         // hence the shutdown.
                         if (n == 0 || n > kMaxImageBytes) {
                             link->shutdown();
                             return -2;
                         }
                         // A full head always comes, whatever the length.
                         HANDLE buffer = GlobalAlloc(GMEM_FIXED, std::max<uint32_t>(n, kImageHead));
                         if (buffer == nullptr) {
                             link->shutdown();
                             return -2;
                         }
                         uint8_t *b = static_cast<uint8_t *>(buffer);
                         // The head comes through recvSecure and the rest on the plain link, as
                         // with a DIB. For an image shorter than the head the second read is
                         // skipped, but the reported size is still n.
                         if (!link->recvExact(b, kImageHead, NetTimeouts().reply.load(), true) ||
                             (n > kImageHead && !link->recvExact(b + kImageHead, n - kImageHead,
                                                                  NetTimeouts().reply.load()))) {
                             GlobalFree(buffer);
                             return -2;
                         }
                         if (o.image) {
                             *o.image = buffer;
                             if (o.size) *o.size = static_cast<int32_t>(n);
                         } else {
                             // The image had to be read even though the caller gave no place for
                             // it, or its bytes would be taken for the next length.
                             GlobalFree(buffer);
                         }
                     }
                     return 0;
                 });
}

// ---- automatic runs -----------------------------------------------------------
namespace {
bool StripexBound() { return QxLibraryModule(QxLib::Stripex) != nullptr; }
bool DecodBound() { return QxLibraryModule(QxLib::DvkDecod) != nullptr; }
bool PixkitBound() { return QxLibraryModule(QxLib::Pixkit) != nullptr; }

// Folder and base name of a run's files, '/' between the parts; false
// when the result would not fit the 260-byte field.
bool BuildBaseFilename(const char *directory, const char *base, char out[260]) {
    std::string d = directory == nullptr ? "" : std::string(directory).substr(0, 259);
    size_t from = 0;
    // The two leading backslashes before a numeric host are kept: the conversion below starts
    // after them and the address. In other paths it starts at the first character, so "C:\scans"
    // with base "run" becomes "C:/scans/run".
    if (d.size() > 2 && d[0] == '\\' && d[1] == '\\' && d[2] >= '0' && d[2] <= '9') {
        from = 2;
        while (from < d.size() && ((d[from] >= '0' && d[from] <= '9') || d[from] == '.'))
            ++from;
        if (from < d.size() && d[from] == '/')
            d[from++] = '\\';
    }
    for (size_t i = from; i < d.size(); ++i)
        if (d[i] == '\\')
            d[i] = '/';
    if (d.empty() || d.back() != '/')
        d += '/';
    d += base == nullptr ? "" : base;
    // The terminator needs a byte too, so 259 characters are the most that fit.
    if (d.size() >= 260)
        return false;
    std::memcpy(out, d.c_str(), d.size() + 1);
    return true;
}
} // namespace

// Only JPEG files that are really saved use the quality; everything else counts as 0 and gives
// 100. A quality of 200 gives 100 - 78 = 22, since 20000 / 255 is cut to 78.
uint16_t RunQualityIndex(int16_t SaveImage, int16_t FileFormat, int32_t Quality) {
    const bool jpeg = (FileFormat == 8 || FileFormat == 10) && (SaveImage == 4 || SaveImage == 6);
    const int32_t q = jpeg ? Quality : 0;
    return static_cast<uint16_t>(100 - q * 100 / 255);
}

// Number of the next saved document in a run. A run's start sets it to 0, and
// QXspEth_GetDocDataImageBMP raises it after each successful save. There is one counter for the
// process, not one for each slot.
std::atomic<uint32_t> &DocumentCounter() {
    static std::atomic<uint32_t> counter{0};
    return counter;
}

int32_t QXspEth_AutoDocHandle(int16_t slot, HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                              int16_t ScanMode, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side,
                              int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,
                              float pos_y, float sizeW, float sizeH, int32_t Quality, int16_t FileFormat,
                              int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                              int16_t OriginMeasureDoc, int32_t, void *, void *) {
    int16_t sent = 0;
    char base[260] = {};
    // The range is wider than the codes accepted: 68 lies in it, but the switch below refuses it
    // with -42. So it only decides whether the window is sent.
    const bool windowed = (CodeLine >= 50 && CodeLine <= 52) || (CodeLine >= 65 && CodeLine <= 88);
    return FrameLink(
        "QXspEth_AutoDocHandle", slot,
        [&](UnitEntry &u) {
            if (Stamp != 0 && Stamp != 1) return -9;
            if (Validate != 0 && Validate != 1) return -9;
            if (Sorter < 1 || Sorter > 4) return -47;
            switch (CodeLine) {
            case 0: case 1: case 15: case 16: break;
            case 2: case 60: return -17;  // no optical code-line facility here
            case 50: case 51: case 52:
                if (!StripexBound()) return -17;
                break;
            case 65: case 66: case 67: case 69: case 70: case 71: case 88:
                if (!DecodBound()) return -17;
                if (OriginMeasureDoc != 0 && OriginMeasureDoc != 10 && OriginMeasureDoc != 20) return -56;
                break;
            default: return -42;
            }
            if (OriginMeasureDoc != 0 && OriginMeasureDoc != 10 && OriginMeasureDoc != 20) return -55;
            if (!TranslateScanMode(u, ScanMode, &sent)) return -44;
            if (ClearBlack < 0 || ClearBlack > 2) return -9;
            if (Side13(Side)) return 13;
            if (!SideOk(Side)) return -33;
            // The later document reads act on this value: 4 writes files, 5 hands images to the
            // caller, 6 does both and 7 does neither.
            if (SaveImage < 4 || SaveImage > 7) return -67;
            if (SaveImage == 4 || SaveImage == 6) {
                // Files need the Pixkit library and a base name, so both are checked before the
                // unit starts moving documents.
                if (!PixkitBound()) return -17;
                if (BaseFilename == nullptr || *BaseFilename == 0) return -49;
                if (FileFormat == 10) {
                    if (Quality < 2 || Quality > 255) return -50;
                } else if (FileFormat != 3 && FileFormat != 8 && FileFormat != 25 && FileFormat != 27 &&
                           FileFormat != 28 && FileFormat != 29 && FileFormat != 11) {
                    return -51;
                }
                if (!BuildBaseFilename(DirectoryFile, BaseFilename, base)) return -49;
            }
            if (WaitTimeout != 'G' && WaitTimeout != 'W') return -40;
            if (Beep != 0 && Beep != 1) return -45;
            return 0;
        },
        [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
            // The run's settings stay in the entry because QXspEth_GetDocDataImageBMP takes no
            // such arguments. It reads side, mode, saving and printing from here for each
            // document.
            u.Validate = Validate;
            u.ScanMode = sent;
            u.Side = Side;
            u.SaveImage = SaveImage;
            u.Quality = Quality;
            if (SaveImage == 4 || SaveImage == 6) {
                u.FileFormat = FileFormat;
                std::memcpy(u.BaseFilename, base, sizeof base);
            }
            if (FileFormat == 3 || FileFormat == 8 || (FileFormat >= 25 && FileFormat <= 29 && FileFormat != 26)) {
                u.SaveMode = SaveMode;
                u.PageNumber = PageNumber;
            }
            DocumentCounter().store(0);
            AutoStartFields f;
            f.FrontStamp = static_cast<uint16_t>(Stamp);
            f.Validate = static_cast<uint16_t>(Validate);
            f.CodeLine = static_cast<uint16_t>(CodeLine == 60 ? 2 : CodeLine);
            f.ScanMode = static_cast<uint16_t>(sent);
            f.Sorter = static_cast<uint16_t>(Sorter);
            f.NumDocument = static_cast<uint16_t>(NumDocument);
            f.ClearBlack = static_cast<uint16_t>(ClearBlack);
            f.Side = static_cast<uint8_t>(Side);
            f.WaitTimeout = static_cast<uint16_t>(WaitTimeout);
            f.Beep = static_cast<uint16_t>(Beep);
            f.QualityIndex = RunQualityIndex(SaveImage, FileFormat, Quality);
            // The window goes out only for codeline types that read from one; otherwise the fields
            // keep their initial values and the caller's numbers are ignored.
            if (windowed) {
                f.window[0] = pos_x;
                f.window[1] = pos_y;
                f.window[2] = sizeW;
                f.window[3] = sizeH;
            }
            f.OriginMeasureDoc = static_cast<uint16_t>(OriginMeasureDoc);
            return Exchange(*link, AutoStart(f), NetTimeouts().reply.load());
        });
}

int32_t QXspEth_GetDocDataImageBMP(int16_t slot, HWND, char *CodelineHW, int32_t, int32_t, int32_t,
                                   HANDLE *FrontImage, int32_t *FrontSize, HANDLE *BackImage, int32_t *BackSize,
                                   HANDLE *FrontImage2, int32_t *Front2Size, HANDLE *BackImage2, int32_t *Back2Size,
                                   char *FilenameFront, char *FilenameBack, char *, char *, int32_t *NrPrinted) {
    // Cleared before anything else, so that a failure of any kind leaves null handles and zero
    // counts.
    for (HANDLE *h : {FrontImage, BackImage, FrontImage2, BackImage2})
        if (h) *h = nullptr;
    for (int32_t *s : {FrontSize, BackSize, Front2Size, Back2Size, NrPrinted})
        if (s) *s = 0;
    return FrameLink("QXspEth_GetDocDataImageBMP", slot, [](UnitEntry &) { return 0; },
                 [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                     int32_t reply = Exchange(*link, NextDocument(), NetTimeouts().reply.load());
                     // Replies after which the unit still sends a codeline and images. They must
                     // then be read in full, even when the reply is not a success, or the next
                     // exchange would start in the middle of them.
                     const bool carries = reply == 0 || reply == 7 || reply == 16 || reply == 35 || reply == 40;
                     if (!carries)
                         return reply;
                     if (ReadCodelineLimited(*link, CodelineHW) != 0)
                         return -2;
                     DocImages images;
                     if (ReceiveDocumentImages(*link, u.Side, u.ScanMode, reply, &images) != 0) {
                         images.release();
                         return -2;
                     }
                     // With reply 16 the images are read only to empty the link. They are not
                     // converted, saved or handed over, and the release below frees them.
                     const bool processed = reply != 16;
                     if (processed) {
                         PostProcess(u, 'F', &images.front);
                         PostProcess(u, 'B', &images.rear);
                     }
                     if (FilenameFront) FilenameFront[0] = 0;
                     if (FilenameBack) FilenameBack[0] = 0;
                     int32_t saved = 0;
                     if (processed && (u.SaveImage == 4 || u.SaveImage == 6)) {
                         // A host conversion has made the images bitonal although the entry holds
                         // the mode sent, which is 5. Mode 1 is passed instead so that the files
                         // match the images.
                         saved = SalvataggioImmagini(u.hostBitonal ? 1 : u.ScanMode, u.SaveImage, u.Side,
                                                     u.FileFormat, u.BaseFilename, u.Quality, u.SaveMode,
                                                     u.PageNumber, DocumentCounter().load(), images.front,
                                                     images.rear, images.front2, nullptr, FilenameFront,
                                                     FilenameBack, nullptr, nullptr);
                         // The number advances only after a successful save, so a failed one
                         // leaves no gap: the next document uses the same number.
                         if (saved == 0)
                             DocumentCounter().fetch_add(1);
                     }
                     if (NrPrinted != nullptr) {
                         int32_t n = 0;
                         if (ReadDocumentCounter(*link, &n) == 0)
                             *NrPrinted = n;
                     }
                     // This comes after saving, which still needs the handles. Each one handed
                     // over is nulled, so the release below frees only what the caller did not
                     // take.
                     if (processed && (u.SaveImage == 5 || u.SaveImage == 6)) {
                         if (Front(u.Side) && FrontImage) { *FrontImage = images.front; images.front = nullptr; }
                         if (Rear(u.Side) && BackImage) { *BackImage = images.rear; images.rear = nullptr; }
                         if (SecondFront(u.ScanMode) && Front(u.Side) && FrontImage2) {
                             *FrontImage2 = images.front2;
                             images.front2 = nullptr;
                         }
                     }
                     images.release();
                     // The check comes last because it may wait for the operator, and by then the
                     // link has been emptied and the images are with the caller. It may turn a
                     // good reply into 16.
                     if (u.Validate == 1)
                         reply = CartridgeCheck(*link, u, reply, true);
                     // A document whose files were not written is not a success.
                     return reply == 0 && saved != 0 ? saved : reply;
                 });
}

} // namespace netpod
