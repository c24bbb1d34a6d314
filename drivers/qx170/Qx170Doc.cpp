// QX170 single documents: argument checks, the document command and its
// option word, the waits, the hardware codeline and the images.
#include "Qx170Doc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DibConvert.h"
#include "DrvDecoders.h"
#include "ImgPost.h"
#include "Qx170Front.h"
#include "Qx170Ink.h"
#include "Qx170Print.h"
#include "ReplyTranslate.h"
#include "Tasks.h"
#include "Qx170Link.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// Takes one document through the unit, from the arguments to the codeline and the images.
// CheckDocument turns the host's arguments into the fields of one shared Qx170Doc, WmDocHandle
// sends the 12-byte command built from them and waits, and the codeline and image calls then work
// from the same fields, so they need a document before them. Raw planes land in the buffers of the
// shared unit state and are converted to DIBs there. The front ends that talk to the unit hold a
// busy flag meanwhile, and a unit reservation taken for a document is given back by the call that
// finishes it.
Qx170Doc &Qx170DocState() {
    static Qx170Doc doc;
    return doc;
}

namespace {

Qx170State &S = Qx170();
Qx170Doc &D = Qx170DocState();

// The short wait sleeps 14 times 30 ms at the most, about 420 ms.
constexpr uint32_t kWaitPollMs = 30;
constexpr int kWaitShortTests = 14;

bool In(int16_t v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s)
            return true;
    return false;
}

// The exchange returns the old value, so only the caller that finds 0 gets in. A second caller is
// not made to wait: its front end returns -11. Whoever got in must reach LeaveBusy on every way
// out, or all later calls are refused.
bool EnterBusy() { return S.fBusy.exchange(1) == 0; }
void LeaveBusy() { S.fBusy.store(0); }
int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}
// A reservation marked in fUnitReserved outlasts the single document, so it stays. QX170_DocHandle
// tests the same flag before it reserves, which keeps reserve and release in pairs.
void ReleaseUnlessHeld() {
    if (!S.fUnitReserved.load())
        WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
}

// The offset counts bytes in a plain byte record, so the value is copied rather than read through
// a cast pointer that might not be aligned.
int32_t Word(const uint8_t *record, int at) {
    int32_t v;
    std::memcpy(&v, record + at, 4);
    return v;
}

// These types have one text only, the optical one; ReadCodeLineHW then takes the first text of the
// unit's answer as optical.
bool Optical(int16_t c) { return In(c, {321, 322, 323, 325, 326, 344}); }
// Each value is its optical counterpart plus 512, as 833 is 321 + 512, so both have the same low
// byte, which DocPayload_Qx170 sends.
bool MicrAndOptical(int16_t c) { return In(c, {833, 834, 835, 837, 838, 856}); }

// Acceptance here is about what the host may ask. Modes 1, 30, 31, 34 and 35 are not sent to the
// unit as such: CheckDocument replaces them by mode 5 and a conversion afterwards.
bool ValidMode(int16_t m) {
    return (m >= 1 && m <= 5) || (m >= 8 && m <= 16) || (m >= 20 && m <= 23) || In(m, {30, 31, 34, 35}) ||
           (m >= 40 && m <= 42) || (m >= 44 && m <= 46) || (m >= 60 && m <= 65);
}

// The last print string again, after a reset that made the unit lose it.
void ReloadPrintString() {
    const char *last = Qx170LastPrintString();
    // The length is bounded by the field, since a text that fills it needs no NUL inside it.
    const size_t n = strnlen(last, kQx170PrintField);
    if (n == 0)
        return;
    // The reply is dropped on purpose of the flow: a string that cannot be reloaded does not stop
    // the document.
    int32_t ignored = 0;
    HandCsuApiErr_Qx170(USBQX_InvalStr_Qx170(S.QXHandle, last, static_cast<uint32_t>(n), S.fPrinterHD), 0x23,
                        &ignored);
}

// ---- unit waits -----------------------------------------------------------------

int32_t TestPeripheral(uint8_t status[4], uint16_t *codeline, uint32_t *front, uint32_t *rear) {
    // Pointers the caller does not need are passed as null. The unit's code is translated into the
    // driver's reply, and the lengths are filled beside it, so a caller can use them even with a
    // busy reply.
    int32_t reply = 0;
    HandCsuApiErr_Qx170(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, status, codeline, front, rear), 1, &reply);
    return reply;
}

// Sleeps before each test and stops at the first answer other than busy. When all tests find the
// unit busy, the last busy code is translated and returned like any other.
int32_t WaitUnitReadyShort() {
    uint16_t rc = 0;
    for (int i = 0; i < kWaitShortTests; ++i) {
        Sleep(kWaitPollMs);
        rc = USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != kQx170ReplyBusy)
            break;
    }
    int32_t reply = 0;
    HandCsuApiErr_Qx170(rc, 4, &reply);
    return reply;
}

// Waits while the unit is busy and the data are not all there yet.
int32_t WaitDocHandled(int noCodelineWait) {
    // Starting as busy makes the first pass sleep before it asks.
    uint16_t rc = kQx170ReplyBusy;
    uint8_t status[4] = {};
    uint16_t codeline = 0;
    uint32_t front = 0, rear = 0;
    for (uint32_t polls = 0; polls < Qx170Limits().busyPolls; ++polls) {
        if (rc == kQx170ReplyBusy)
            Sleep(kWaitPollMs);
        rc = USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, status, &codeline, &front, &rear);
        // With no codeline to wait for, a non-zero stand-by length satisfies the codeline half of
        // the loop condition, so only the rear length decides.
        if (D.ScanDocType == 1 || noCodelineWait)
            codeline = 255;
        // Polling goes on only while the unit answers busy or 25 and one of the two lengths is
        // still 0. A busy unit with codeline 30 and rear 80000 ends the wait; with rear 0 it is
        // asked again, up to the poll limit.
        if (!((rc == kQx170ReplyBusy || rc == 25) && (codeline == 0 || rear == 0)))
            break;
    }
    int32_t reply = 0;
    HandCsuApiErr_Qx170(rc, 0, &reply);
    // Reply 6 counts as success once the rear length is known, because the data can be fetched
    // already. Without it the wait ran out and 6 is returned.
    if (reply == 6)
        return rear != 0 ? 0 : 6;
    if (reply != 0)
        return reply;
    return (status[0] & 0x10) ? 35 : 0;
}

// ---- raw planes -------------------------------------------------------------------

// The last plane a side and mode deliver carries the document's end mark.
uint8_t LastPlane(char side, int16_t mode) {
    // The value is compared with the plane being read. In mode 22 it is 'I' for a front-only read
    // and 'E' otherwise, which works because WmReadImage reads the front planes before the rear
    // ones.
    const bool f = side == 'F';
    if (In(mode, {8, 9, 10, 11, 14, 15, 16, 22, 23}))
        return f ? 'I' : 'E';
    if (In(mode, {44, 45, 46}))
        return f ? 1 : 'E';
    if (In(mode, {40, 41, 42}))
        return f ? 1 : 'B';
    if (In(mode, {60, 61, 62}))
        return f ? 'H' : 'D';
    if (In(mode, {63, 64, 65}))
        return f ? 'G' : 'C';
    return f ? 'F' : 'B';
}

int32_t ReadImagePlane(char side, uint8_t plane, int16_t mode, uint32_t len, uint8_t *buffer) {
    Qx170Trace("ReadImage() -*- ImageLen %ld", static_cast<long>(len));
    // The side comes from D.ImageSide, not from the plane's own side: when both are read, the
    // front's final plane is not yet the end. Side 'N' carries the mark at once, which lets a read
    // of length 0 close a document whose image nobody wants.
    const int last = side == 'N' || plane == LastPlane(D.ImageSide == 'F' ? 'F' : 'X', mode);
    int32_t reply = 0;
    HandCsuApiErr_Qx170(USBQX_FilmRead_Qx170(S.QXHandle, buffer, plane, mode, 1, last, 0, len), 7, &reply);
    Qx170Trace("ReadImage() -*- end");
    return reply;
}

struct PlaneRead {
    uint8_t plane;
    uint32_t offsetLs, lengthDiv; // offset in units of L; length L / lengthDiv
};

// Reads the planes of one side into its raw buffer.  A length the buffer
// cannot take is refused before any read.
int32_t ReadRaw(char side, int16_t mode, uint32_t len, uint8_t *raw) {
    const bool front = side == 'F';
    // Each plane has its place in units of the plane length. For mode 44 and a length of 100000
    // the front gets 'G' as 50000 bytes at 0, 'H' as 100000 at 100000, 'I' as 50000 at 200000 and
    // plane 1 as 100000 at 300000. The entries must stay in rising order, since the size check
    // looks at the last one.
    std::vector<PlaneRead> planes;
    if (In(mode, {2, 3, 4, 5, 20, 21}))
        planes = {{static_cast<uint8_t>(front ? 'F' : 'B'), 0, 1}};
    else if (In(mode, {40, 41, 42}))
        planes = front ? std::vector<PlaneRead>{{'F', 0, 1}, {1, 1, 1}} : std::vector<PlaneRead>{{'B', 0, 1}};
    else if (In(mode, {8, 9, 10, 11, 22, 23}))
        planes = front ? std::vector<PlaneRead>{{'G', 0, 1}, {'H', 1, 1}, {'I', 2, 1}}
                       : std::vector<PlaneRead>{{'C', 0, 1}, {'D', 1, 1}, {'E', 2, 1}};
    else if (In(mode, {44, 45, 46}))
        planes = front ? std::vector<PlaneRead>{{'G', 0, 2}, {'H', 1, 1}, {'I', 2, 2}, {1, 3, 1}}
                       : std::vector<PlaneRead>{{'C', 0, 1}, {'D', 1, 1}, {'E', 2, 1}};
    else if (In(mode, {14, 15, 16}))
        planes = {{static_cast<uint8_t>(front ? 'I' : 'E'), 0, 1}};
    else if (In(mode, {60, 61, 62}))
        planes = {{static_cast<uint8_t>(front ? 'H' : 'D'), 0, 1}};
    else if (In(mode, {63, 64, 65}))
        planes = {{static_cast<uint8_t>(front ? 'G' : 'C'), 0, 1}};
    else
        return -1;
    // The last plane lies furthest out, so its end bounds them all, with the length rounded up to
    // whole 512-byte blocks. Three planes of 1000 bytes need 3 * 1024 = 3072. The sum is done in
    // 64 bits so that a huge length cannot wrap and pass.
    const uint64_t need = static_cast<uint64_t>(planes.back().offsetLs + 1) * ((uint64_t(len) + 511) / 512 * 512);
    if (need > kQx170RawBuffer) {
        Qx170Trace("ReadRaw_Qx170 - plane length %u refused", len);
        return -22;
    }
    // Only the start is cleared; the rest of the buffer holds older data until the reads overwrite
    // it.
    std::memset(raw, 0, 4);
    int32_t result = 0;
    for (const PlaneRead &p : planes) {
        const bool uv = p.plane == 1;
        // Reply 7 does not stop the reading, any other failure skips the remaining ordinary
        // planes. Plane 1 is read even then, as it is the plane that carries the end mark of a
        // front-only read in its modes.
        if (result != 0 && result != 7 && !uv)
            continue;
        int32_t r = ReadImagePlane(side, p.plane, mode, len / p.lengthDiv, raw + p.offsetLs * len);
        if (uv || result == 0 || result == 7)
            result = r == 0 && result == 7 ? 7 : r;
    }
    return result;
}

// ---- post-processing ----------------------------------------------------------------

// Each step replaces the image; a failed step leaves no image.  A failed
// 120/240-dpi resample keeps the image and its reply.
int32_t PostProcess(HANDLE *image, HANDLE *second, bool front) {
    // A side that was not read has an empty slot and counts as done.
    if (image == nullptr || *image == nullptr)
        return 0;
    // Owns the swap of one slot: on success the old image is freed and the new one put in, so the
    // slot never holds a freed handle. A step that reports 0 but yields no image is turned into
    // -1.
    auto replace = [&](HANDLE *slot, int32_t rc, HANDLE result, bool keepOnFailure) -> int32_t {
        if (rc == 0 && result != nullptr) {
            GlobalFree(*slot);
            *slot = result;
            return 0;
        }
        if (!keepOnFailure) {
            GlobalFree(*slot);
            *slot = nullptr;
        }
        return rc != 0 ? rc : -1;
    };
    int32_t pending = 0;
    // Black and white comes first because the conversion works on the grey image as scanned, at
    // full size.
    if (D.toBW) {
        HANDLE bw = nullptr;
        ConvertBWRecord r{front ? kSideFront : kSideRear, D.bwMethod, *image, &bw,
                          static_cast<uint16_t>(D.bwThreshold), D.bwFactor};
        const int32_t done = WmConvertImageToBW(&r);
        if (int32_t rc = replace(image, done, bw, false))
            return rc;
    }
    if (D.halve) {
        HANDLE small = nullptr;
        ResizeRecord r{*image, &small, 100};
        const int32_t done = WmResizeImage(&r);
        if (int32_t rc = replace(image, done, small, false))
            return rc;
    }
    if (D.to120 || D.to240) {
        HGLOBAL out = nullptr;
        // CheckDocument sets at most one of the two targets, so the order of the test does not
        // matter there.
        const int rc = D.to120 ? ResampleImage200to120(*image, &out) : ResampleImage200to240(*image, &out);
        pending = replace(image, rc, out, true);
        // The value 2 stands for modes 30 and 34, which want 16 grey levels; 31 and 35 set 1 and
        // keep 256. The reduction needs the resampled image, so it is skipped when the resample
        // failed.
        if (pending == 0 && (D.to120 == 2 || D.to240 == 2))
            ConvertImage256To16Gray(*image);
    }
    if (D.halveUV) {
        // Both images of the front shrink together so that they still match in size. The rear
        // passes no second slot and the loop steps over it.
        for (HANDLE *slot : {image, second}) {
            if (slot == nullptr || *slot == nullptr)
                continue;
            HGLOBAL out = nullptr;
            const int done = ResampleImage200to100(*slot, &out);
            if (int32_t rc = replace(slot, done, out, false))
                return rc;
        }
    }
    // A kept resample failure is passed on for the front only. For the rear the image stays as
    // scanned and the reply is 0.
    return front ? pending : 0;
}

// ---- image worker -------------------------------------------------------------------

int32_t WmReadImage(HANDLE *front, HANDLE *frontSecond, HANDLE *rear, HANDLE *rearSecond) {
    Qx170Trace("WmReadImage_Qx170() -*- inizio");
    uint32_t lenFront = 0, lenRear = 0;
    int32_t rc = 0;
    char side = D.ImageSide;
    int16_t mode = D.ScanMode;
    // A reload uses the caller's length for both sides and does not ask the unit. The defaults,
    // both sides and mode 22, serve a process that has not set them by a document yet.
    if (D.reloadLength != 0) {
        lenFront = lenRear = static_cast<uint32_t>(D.reloadLength);
        if (side == 0)
            side = 'X';
        if (mode == 0)
            mode = 22;
    } else {
        rc = TestPeripheral(nullptr, nullptr, &lenFront, &lenRear);
    }
    Qx170Trace("WmReadImage( rc = %d ) -*- LenFront = %ld, LenBack = %ld, dim-reload = %ld", rc,
               static_cast<long>(lenFront), static_cast<long>(lenRear), static_cast<long>(D.reloadLength));
    const bool wantFront = side == 'F' || side == 'X', wantRear = side == 'B' || side == 'X';
    int32_t r = 0;
    if (wantFront) {
        // The codeline's decoder may have read the front planes already.
        if ((In(D.CodeLine, {15, 16}) || D.fOcrWithCodeline) && D.frontDataLength != 0)
            lenFront = D.frontDataLength;
        else
            r = ReadRaw('F', mode, lenFront, S.RawFront);
        // Reply 7 still leaves planes worth converting; anything else ends the work before an
        // image exists.
        if (r != 0 && r != 7)
            return r;
    }
    if (wantRear) {
        r = ReadRaw('B', mode, lenRear, S.RawRear);
        if (r != 0 && r != 7)
            return r;
    }
    // Conversion starts after all wanted planes are read. If the rear fails here, the front image
    // is already in its slot and belongs to the caller, who hands it out or frees it.
    if (wantFront && (r = RawToDib_Qx170(lenFront, S.RawFront, front, frontSecond, mode, D.ScanDocType, 10, 0)) != 0)
        return r;
    if (wantRear && (r = RawToDib_Qx170(lenRear, S.RawRear, rear, rearSecond, mode, D.ScanDocType, 12, 0)) != 0)
        return r;
    int32_t post = 0;
    if (wantFront)
        post = PostProcess(front, frontSecond, true);
    // The rear is processed only after the front came through without a reply, so the first
    // failure is the one returned.
    if (wantRear && post == 0)
        post = PostProcess(rear, nullptr, false);
    // The unit is given time to settle even when processing failed, so that the next command does
    // not meet it busy. Its reply counts only if processing went well.
    r = WaitUnitReadyShort();
    if (post != 0)
        return post;
    // A busy reply from the length test is no error any more once the images are here.
    return r != 0 ? r : (rc == 6 ? 0 : rc);
}

// ---- document ---------------------------------------------------------------------------

std::array<HANDLE *, 4> g_slots{};

// Builds the command from the fields of the current document and sends it. It does not wait for
// the paper: the caller has to do that before it reads anything.
int32_t DocHandleCommand() {
    uint8_t sense = 0;
    USBQX_TestUnit_Qx170(S.QXHandle, 0, &sense, nullptr, nullptr, nullptr, nullptr);
    const uint32_t option = DocOptionWord_Qx170(D.FrontStamp, D.Validate, D.CodeLine, D.Side, D.ScanMode, D.Beep,
                                                D.Feeder, D.Sorter, D.ScanDocType, S.fOL);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    uint8_t payload[12];
    DocPayload_Qx170(payload, option, D.CodeLine, now, Word(S.BuilderSetting, 280));
    Qx170Trace("DocHandle_Qx170() -*- via Doc");
    int32_t reply = 0;
    // The last argument 0 marks the document command; the shading window below goes through the
    // same call with 1.
    if (HandCsuApiErr_Qx170(USBQX_SetWindow_Qx170(S.QXHandle, payload, sizeof payload, 0), 3, &reply))
        return reply;
    return 0;
}

int32_t WmDocHandle() {
    // Forgets the last document's front planes. Left non-zero, this length would make WmReadImage
    // reuse the old raw front and ReadE13BSignalKept_Qx170 return the old signal.
    D.frontDataLength = 0;
    uint8_t status[4] = {};
    int32_t reply = 0;
    if (HandCsuApiErr_Qx170(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, status, nullptr, nullptr, nullptr), 5,
                            &reply))
        return reply;
    if (status[0] & 0x80) {
        // The unit was reset and lost its print string: reset it and give
        // it the string again.
        if (HandCsuApiErr_Qx170(USBQX_Reset_Qx170(S.QXHandle, '0'), 1, &reply))
            return reply;
        ReloadPrintString();
    }
    // Taken from the status before the command, since the feeder may look different once the paper
    // has moved.
    const bool inFeeder = (status[0] & 0x01) != 0;
    // With 'G' an empty feeder is answered with 1 at once and nothing is sent. The combined call
    // goes on instead, because it may still have images to fetch, and returns 1 after them.
    if (D.WaitTimeout == 'G' && D.Feeder == 0 && !D.fReadImages && !inFeeder)
        return 1;
    if (Word(S.BuilderSetting, 272) == 1) {
        S.fSoftShading = 0;
    } else if (S.fSoftShading) {
        // The third byte is 1 for modes 40 to 42 only. The reply is not acted on, so a refused
        // window does not stop the document.
        const uint8_t uv[5] = {0x20, 0x0F, static_cast<uint8_t>(In(D.ScanMode, {40, 41, 42}) ? 1 : 0), 0, 0};
        HandCsuApiErr_Qx170(USBQX_SetWindow_Qx170(S.QXHandle, uv, sizeof uv, 1), 0, &reply);
    }
    // The unit prints what it holds: the next counter text goes first.
    if (!(D.fReadImages && !inFeeder) && D.Validate != 0 && Qx170CounterMode()) {
        // Reply 1 is accepted beside 0; any other ends the call before the document moves, so no
        // paper passes with the wrong counter text.
        const int32_t rc = SendPrintString_Qx170(nullptr);
        if (rc != 0 && rc != 1)
            return rc;
    }
    int32_t r = DocHandleCommand();
    // Busy is let through, as WaitDocHandled is there to wait it out.
    if (r != 0 && r != 6)
        return r;
    // The combined call delivers no codeline, so its wait looks at the rear length alone.
    r = WaitDocHandled(D.fReadImages);
    if (D.fReadImages) {
        // Replies 7 and 35 come with a document whose images can be read. They are kept in r and
        // returned after the images.
        if (r != 0 && r != 7 && r != 35)
            return r;
        const int32_t images = WmReadImage(g_slots[0], g_slots[1], g_slots[2], g_slots[3]);
        if (images != 0)
            return images;
        if (!inFeeder)
            return 1;
    }
    // Without image or codeline no later call would close the document, so the empty last-plane
    // read does it here. When a codeline was asked for, ReadCodelineCommon does it after reading
    // the text.
    if (D.Side == 'N' && D.CodeLine == 0) {
        ReadImagePlane('N', 'B', D.ScanMode, 0, S.RawFront);
        WaitUnitReadyShort();
    }
    return r;
}

// ---- codeline ---------------------------------------------------------------------------

// Copies at most capacity - 1 characters and a NUL; 2 when cut.
int32_t CopyCodeline(const char *text, char *out, int16_t *length) {
    // A missing buffer or length means the caller does not want this text, which is no error.
    if (out == nullptr || length == nullptr)
        return 0;
    const size_t n = std::strlen(text);
    const size_t capacity = *length > 0 ? static_cast<size_t>(*length) : 0;
    // With no room nothing is written, not even a NUL. The reply is 2 only if there was text to
    // lose.
    if (capacity == 0)
        return n ? 2 : 0;
    // A length of 8 and a text of 10 characters give 7 characters and the NUL. The caller's length
    // stays at 8 in that case; it becomes the text's length only when the text fits.
    if (n >= capacity) {
        std::memcpy(out, text, capacity - 1);
        out[capacity - 1] = 0;
        return 2;
    }
    std::memcpy(out, text, n + 1);
    *length = static_cast<int16_t>(n);
    return 0;
}

// Fetches the unit's own reading. The answer is one or two NUL-ended texts, magnetic first, and
// the codeline type decides which of them go to which buffer. Both lengths come in as capacities
// and go out as text lengths, or 0 when nothing was read.
int32_t ReadCodeLineHW(char *micr, int16_t *micrLength, char *optical, int16_t *opticalLength) {
    Qx170Trace("ReadCodeLineHW_Qx170() - inizio");
    char work[256] = {};
    if (micr != nullptr && micrLength != nullptr && *micrLength > 0)
        std::memset(micr, 0, static_cast<size_t>(*micrLength));
    if (optical != nullptr && opticalLength != nullptr && *opticalLength > 0)
        std::memset(optical, 0, static_cast<size_t>(*opticalLength));
    // Zeroes the lengths on the ways out without a text, so a caller does not take its own
    // capacity for a length.
    auto none = [&] {
        if (micrLength != nullptr)
            *micrLength = 0;
        if (opticalLength != nullptr)
            *opticalLength = 0;
    };
    uint16_t len = 0;
    int32_t reply = 0;
    if (HandCsuApiErr_Qx170(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, nullptr, &len, nullptr, nullptr), 7,
                            &reply)) {
        none();
        return reply;
    }
    Qx170Trace("ReadCodeLineHW_Qx170( LenData = %d )", len);
    if (len == 0) {
        none();
        return 0;
    }
    // The length 255 is passed on to the read as 0.
    if (len == 255)
        len = 0;
    // The unit's text stays inside the work buffer, ended by its NUL.
    len = static_cast<uint16_t>(std::min<int>(len, sizeof work - 1));
    if (HandCsuApiErr_Qx170(USBQX_CodeRead_Qx170(S.QXHandle, reinterpret_cast<uint8_t *>(work), len), 7, &reply)) {
        none();
        return reply;
    }
    // Two NULs at the start mean that both texts are empty. One alone is not enough, as an optical
    // text may follow an empty magnetic one.
    if (work[0] == 0 && work[1] == 0) {
        none();
        return 0;
    }
    int32_t result = 0;
    const char *p = work;
    if (!Optical(D.CodeLine)) {
        // The codeline carries a customer's account: the trace gets its
        // length and its last four characters only.
        const size_t n = std::strlen(p);
        Qx170Trace("ReadCodeLineHW_Qx170 - CsuReply = %d, CodelineHW = (%zu) ...%s", reply, n,
                   n > 4 ? p + n - 4 : "");
        result = CopyCodeline(p, micr, micrLength);
        // Steps over the first text and its NUL: with "123", NUL, "AB" it moves by 4 and stands on
        // the 'A'.
        p += std::strlen(p) + 1;
    }
    // A first text that fills the work buffer leaves the pointer just past its end, and then there
    // is no second text to look at.
    if ((Optical(D.CodeLine) || MicrAndOptical(D.CodeLine) || D.CodeLine == 277) && p < work + sizeof work) {
        int32_t r = CopyCodeline(p, optical, opticalLength);
        // A cut first text keeps its reply 2 even if the second one fits.
        if (result == 0)
            result = r;
    }
    Qx170Trace("ReadCodeLineHW_Qx170( end ) - QX170_Reply = %d", result);
    return result;
}

// ---- magnetic signals ----------------------------------------------------------------

constexpr uint32_t kE13BBuffer = 65536;
constexpr uint32_t kCmc7Buffer = 4096;
constexpr uint32_t kE13BHead = 512;
// The decoder's code of this model.
constexpr int32_t kMicrUnit = 3;
// Stays filled after decoding, so that ReadE13BSignalKept_Qx170 can copy the signal the unit gives
// only once.
uint8_t g_e13b[kE13BBuffer];
// Bytes of the last signal read from the unit: the head block, the
// samples and the unit's trailing byte.
int32_t g_e13bKept = 0;
uint8_t g_cmc7[kCmc7Buffer];

// The head block ends its text with a CR and the count of samples still to
// come; they go from byte 6n + 3 on.  A count that would run past the
// buffer is refused.
int32_t LoadE13Bsignal(uint8_t *dest, int32_t *length = nullptr) {
    // The whole buffer size is cleared, so the destination must have kE13BBuffer bytes whatever
    // the signal's length.
    std::memset(dest, 0, kE13BBuffer);
    int32_t reply = 0;
    const uint32_t head = kE13BHead;
    if (HandCsuApiErr_Qx170(USBQX_ReadE13BSignal_Qx170(S.QXHandle, dest, &head, 0), 7, &reply))
        return reply;
    uint32_t n = 0;
    // Searches the head block only; without a CR, n ends at 512 and the count stays 0.
    while (n < kE13BHead && dest[n] != 0x0D)
        ++n;
    uint32_t count = 0, at = 0;
    // The two count bytes after the CR must lie inside the head block as well, so n may be 509 at
    // the most.
    if (n < kE13BHead - 2) {
        // Low byte first. With the CR at 10 followed by 0x00 and 0x20, 8192 samples are expected,
        // and they go to 6 * 10 + 3 = 63, over the rest of the head block.
        count = dest[n + 1] | (dest[n + 2] << 8);
        at = 6 * n + 3;
    }
    Qx170Trace("LoadE13Bsignal() - BytesRead to read %ld", static_cast<long>(count));
    // The read is counted in whole 512-byte blocks. The example above ends at 63 + 8192 = 8255 and
    // fits; a count of 65535 rounds up to 65536 and is refused at any position but 0.
    if (static_cast<uint64_t>(at) + (count + 511) / 512 * 512 > kE13BBuffer) {
        Qx170Trace("LoadE13Bsignal() - count %u at %u refused", count, at);
        return -22;
    }
    const int32_t handedOut = static_cast<int32_t>(count) + 513;
    HandCsuApiErr_Qx170(USBQX_ReadE13BSignal_Qx170(S.QXHandle, dest + at, &count, 1), 7, &reply);
    g_e13bKept = handedOut;
    if (length != nullptr)
        *length = handedOut;
    return reply;
}

// The decoder's reading replaces the unit's when it is the better one; read
// with OCR it goes to its own text beside the unit's, and nothing is chosen.
// font: the reading's MICR font for the reporting library (1 CMC7, 8 E13B).
int32_t SoftwareCodeline(char *codeline, int16_t *length, int16_t capacity, const char *hardware, int32_t *font,
                         char *ocr, int16_t *ocrLength, int16_t ocrCapacity) {
    // The decoder is looked up before the unit is touched, so a missing library costs no signal.
    auto decode = reinterpret_cast<DrvMicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    if (decode == nullptr)
        return -17;
    // Only type 16 takes the CMC7 signal. All others, also the types that come here for the OCR
    // text, use the E13B one.
    const bool cmc7 = D.CodeLine == 16;
    *font = cmc7 ? 1 : 8;
    int32_t reply = 0;
    if (cmc7) {
        std::memset(g_cmc7, 0, sizeof g_cmc7);
        HandCsuApiErr_Qx170(USBQX_ReadCMC7Signal_Qx170(S.QXHandle, g_cmc7, kCmc7Buffer), 7, &reply);
    } else {
        reply = LoadE13Bsignal(g_e13b);
    }
    if (reply != 0)
        return reply;
    uint32_t front = 0;
    TestPeripheral(nullptr, nullptr, &front, nullptr);
    // Tells later calls that the raw front buffer and the signal belong to this document, so that
    // they do not ask the unit for them again.
    D.frontDataLength = front;
    HANDLE dib = nullptr;
    // The decoder also gets the front image when the front was scanned; otherwise it works with a
    // null image from the signal alone.
    if (D.Side == 'F' || D.Side == 'X') {
        if ((reply = ReadRaw('F', D.ScanMode, front, S.RawFront)) != 0 && reply != 7)
            return reply;
        if ((reply = RawToDib_Qx170(front, S.RawFront, &dib, nullptr, D.ScanMode, 0, 10, 0)) != 0)
            return reply;
    }
    const bool toOcr = D.fOcrWithCodeline != 0;
    char *text = toOcr ? ocr : codeline;
    int16_t *textLength = toOcr ? ocrLength : length;
    // With nowhere to put the text the image made for the decoder still has to be freed.
    if (text == nullptr || textLength == nullptr) {
        if (dib != nullptr)
            GlobalFree(dib);
        return 0;
    }
    *textLength = toOcr ? ocrCapacity : capacity;
    // Exactly one of the two signals is passed, the other is null. The text length goes in as
    // capacity and comes back as the length of the reading.
    reply = ConvertiReplyMocrDecode(decode(kMicrUnit, kDrvMicrBlanks, cmc7 ? kDrvMicrCmc7 : kDrvMicrE13B,
                                           cmc7 ? nullptr : g_e13b, cmc7 ? g_cmc7 : nullptr, dib, text, textLength));
    if (dib != nullptr)
        GlobalFree(dib);
    if (toOcr)
        return reply;
    // Counts the characters marked '!' as not recognised.
    auto rejects = [](const char *t) {
        int16_t n = 0;
        for (; *t; ++t)
            n += *t == '!';
        return n;
    };
    const int16_t hwLength = static_cast<int16_t>(std::strlen(hardware));
    // The decoder has written over the unit's text in the caller's buffer, so the saved copy is
    // put back when it wins. The length is set to the capacity first because CopyCodeline reads it
    // as such.
    if (ChooseMICRorOCR(hwLength, rejects(hardware), *length, rejects(codeline)) == 1) {
        *length = capacity;
        // The reply is now that of the copy, 0 or 2, and no longer the decoder's.
        reply = CopyCodeline(hardware, codeline, length);
        *font = *font == 1 ? 8 : 1;
    }
    return reply;
}

// Common path of both codeline calls. A null ocr marks the plain call, where the decoder may
// replace the unit's text; with ocr both readings are returned side by side.
int32_t ReadCodelineCommon(char *codeline, int16_t *length, char *ocr, int16_t *ocrLength) {
    TraceWrite("QX170_ReadCodeline", 0, 1);
    if (!EnterBusy())
        return Exit("QX170_ReadCodeline", -11);
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170_ReadCodeline", -30);
    }
    int32_t reply = 0;
    // Saved before the hardware read, which overwrites the lengths with those of the texts.
    const int16_t capacity = length != nullptr ? *length : 0;
    const int16_t ocrCapacity = ocrLength != nullptr ? *ocrLength : 0;
    // Other types have no codeline in the unit, and the caller gets the length 0 instead of its
    // capacity.
    if (In(D.CodeLine, {1, 15, 16}) || Optical(D.CodeLine) || MicrAndOptical(D.CodeLine) || D.CodeLine == 277)
        reply = ReadCodeLineHW(codeline, length, ocr, ocrLength);
    else if (length != nullptr)
        *length = 0;
    int32_t font = QxDvkMetrixMicrFont();
    // A cut text (2) still goes to the decoder; after a real failure no signal is asked for.
    if ((In(D.CodeLine, {15, 16}) || D.fOcrWithCodeline) && (reply == 0 || reply == 2)) {
        char hardware[256] = {};
        // Copied because the decoder writes to the same buffer. The precision keeps the copy
        // within the caller's length, and at most 255 characters are taken.
        if (codeline != nullptr && length != nullptr)
            std::snprintf(hardware, sizeof hardware, "%.*s", static_cast<int>(*length), codeline);
        const int32_t decoded = SoftwareCodeline(codeline, length, capacity, hardware, &font, ocr, ocrLength,
                                                 ocrCapacity);
        // A unit's text cut to the caller's length stays reported beside the OCR reading.
        if (!(D.fOcrWithCodeline && decoded == 0))
            reply = decoded;
    }
    // With side 'N' no image call follows, so the document is closed and the reservation given
    // back here. For other sides both are left to QX170_ReadImage.
    const bool documentEnds = D.Side == 'N';
    if (documentEnds) {
        ReadImagePlane('N', 'B', D.ScanMode, 0, S.RawFront);
        WaitUnitReadyShort();
        ReleaseUnlessHeld();
    }
    Qx170MetrixCodeline(codeline != nullptr ? codeline : "", font);
    LeaveBusy();
    Exit("QX170_ReadCodeline", reply);
    // The OCR read reports nothing of the document.
    if (ocr == nullptr)
        Qx170MetrixCodelineRead(reply, documentEnds);
    return reply;
}

} // namespace

// ---- what the run shares with single documents ---------------------------------------------

int32_t ReadRawSide_Qx170(char side, int16_t mode, uint32_t len, uint8_t *raw) { return ReadRaw(side, mode, len, raw); }

// Ends a document without taking its image: side 'N' sets the end mark and the length is 0.
int32_t ReadLastPlaneOnly_Qx170(int16_t mode, uint8_t *raw) { return ReadImagePlane('N', 'B', mode, 0, raw); }

// The destination must hold kE13BBuffer bytes, since all of it is cleared first.
int32_t LoadE13Bsignal_Qx170(uint8_t *dest) { return LoadE13Bsignal(dest); }

int32_t ReadE13BSignalKept_Qx170(uint8_t *dest, int32_t *length) {
    // A software-decoded E13B codeline already read this document's
    // signal: the unit has no second copy to give.  A CMC7 one read the
    // other head, and the kept E13B signal is an older document's.
    if (D.frontDataLength != 0 && D.CodeLine != 16) {
        std::memcpy(dest, g_e13b, std::min<size_t>(static_cast<size_t>(std::max(g_e13bKept, 0)), kE13BBuffer));
        return 0;
    }
    return LoadE13Bsignal(dest, length);
}

int32_t PostProcess_Qx170(HANDLE *image, HANDLE *second, bool front) { return PostProcess(image, second, front); }

bool ScanModeAccepted_Qx170(int16_t mode) { return ValidMode(mode); }

// Sends the document command with the fields already in the shared document, and returns without
// waiting. With testFirst the unit's reset status is looked at before, and the print string is
// restored if needed, as in WmDocHandle.
int32_t DocCommand_Qx170(int testFirst) {
    if (testFirst) {
        uint8_t status[4] = {};
        int32_t reply = 0;
        if (HandCsuApiErr_Qx170(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, status, nullptr, nullptr, nullptr), 5,
                                &reply))
            return reply;
        if (status[0] & 0x80) {
            if (HandCsuApiErr_Qx170(USBQX_Reset_Qx170(S.QXHandle, '0'), 1, &reply))
                return reply;
            ReloadPrintString();
        }
    }
    return DocHandleCommand();
}

// ---- option word ----------------------------------------------------------------------------

uint32_t DocOptionWord_Qx170(int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                             int16_t Beep, int16_t Feeder, int16_t Sorter, int16_t ScanDocType, int32_t fOL) {
    // The values are bits of the unit's word: OR them, so that two that
    // share a bit (the optical reader) cannot carry into a third.
    uint32_t w = 0;
    const int16_t m = ScanMode;
    // Beep, feeder and sorter work the other way round: their bits are set for 0.
    if (Beep == 0) w |= 0x200;
    if (Validate == 1 || Validate == 5) w |= 0x400;
    // Value 5 is 1 and 4 together and sets both bits; 2 sets neither.
    if (Validate == 4 || Validate == 5) w |= 0x08000000;
    if (FrontStamp != 0) w |= 0x01000000;
    if (Feeder == 0) w |= 0x2000;
    if (Feeder == 1 || Feeder == 2) w |= 0x10000000;
    if (In(CodeLine, {1, 15, 16})) w |= 0x100;
    if (CodeLine == 277 || MicrAndOptical(CodeLine)) w |= 0x04000100;
    if (Optical(CodeLine)) w |= 0x04000000;
    if (Side == 'F' || Side == 'X') w |= 0x10000;
    if (Side == 'B' || Side == 'X') w |= 0x20000;
    if (!In(m, {2, 3, 20})) w |= 0x40000;
    if (In(m, {10, 11, 22})) w |= 0x800;
    // With fOL the bit 0x1000 is left out for these modes, so the same mode gives a different
    // word.
    if (In(m, {8, 9, 14, 15, 16, 23}) || (m >= 60 && m <= 65)) w |= fOL ? 0x800 : 0x1800;
    if (In(m, {40, 41, 42})) w |= 0x1000;
    if (In(m, {44, 45, 46})) w |= 0x1800;
    // This bit and the next never meet: mode 3 sets the first, mode 20 the second and mode 2 none.
    // For mode 22, side 'X', codeline 1, validate 1 and the other values 0 the whole word is
    // 0x00176F00.
    if (In(m, {3, 5, 9, 11, 15, 41, 45, 61, 64})) w |= 0x80000;
    if (In(m, {16, 20, 21, 22, 23, 42, 46, 62, 65})) w |= 0x100000;
    if (Sorter == 0) w |= 0x4000;
    if (ScanDocType == 3) w |= 0x04000000;
    if (ScanDocType == 4) w |= 0x20000000;
    return w;
}

void DocPayload_Qx170(uint8_t p[12], uint32_t option, int16_t CodeLine, const SYSTEMTIME &now, int32_t word280) {
    std::memset(p, 0, 12);
    // Low byte first, whatever the order of the PC: the word 0x00176F00 goes out as 00 6F 17 00.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(option >> (8 * i));
    // Only the low byte is sent; 321 and 833 both give 0x41. The magnetic part of the latter is
    // already in the option word.
    if (Optical(CodeLine) || MicrAndOptical(CodeLine))
        p[4] = static_cast<uint8_t>(CodeLine & 0xFF);
    p[7] = static_cast<uint8_t>(now.wDay);
    p[8] = static_cast<uint8_t>(now.wMonth);
    p[9] = static_cast<uint8_t>(now.wYear);
    p[10] = static_cast<uint8_t>(now.wYear >> 8);
    p[11] = word280 != 0 ? 1 : 0;
}

// Compares two codelines without regard to blanks. Returns 0 for a blank reference or equal texts,
// else a position in the read text, blanks included in the count.
uint16_t CompareCodeline_Qx170(const char *reference, const char *read) {
    size_t ra = std::strlen(reference), rb = std::strlen(read);
    while (ra > 0 && reference[ra - 1] == ' ')
        --ra;
    while (rb > 0 && read[rb - 1] == ' ')
        --rb;
    if (ra == 0)
        return 0;
    size_t i = 0, j = 0;
    uint16_t pos = 0;
    for (;;) {
        while (i < ra && reference[i] == ' ')
            ++i;
        while (j < rb && read[j] == ' ')
            ++j;
        if (i >= ra && j >= rb)
            return pos;
        // One text ended before the other: the position reached in the read text is returned, in
        // place of any earlier mismatch. "1234" against a read "12" gives 2.
        if (i >= ra || j >= rb)
            return static_cast<uint16_t>(j);
        // Counted from 1, and a later mismatch replaces an earlier one. "12 34" against "1254"
        // differs at the '5' and gives 3.
        if (reference[i] != read[j])
            pos = static_cast<uint16_t>(j + 1);
        ++i;
        ++j;
    }
}

// ---- front ends -------------------------------------------------------------------------------

namespace {

// Checks the arguments of a document in the order the unit's callers
// expect the replies, and keeps them for the document.  0 or the reply.
int32_t CheckDocument(bool combined, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side,
                      int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                      int16_t ScanDocType, int16_t ClearBlack) {
    // Kept apart from the side really scanned, because QX170_ReadImage later drops the side the
    // host did not ask for.
    const char given = Side;
    // The single call scans both sides whatever it is asked; the combined
    // call scans the side asked.
    const char side = combined || ScanDocType == 3 || Side == 'N' ? Side : 'X';
    if (FrontStamp != 0 && FrontStamp != 1)
        return -39;
    if (!In(Validate, {0, 1, 2, 4, 5}))
        return -41;
    // Types 15 and 16 fall back to the unit's own reading. This comes before the library test
    // below, so a forced fallback does not fail for want of the decoder.
    if (S.fCodelineHwOnly && In(CodeLine, {15, 16}))
        CodeLine = 1;
    // The decoder works with the front image, which a rear-only request does not ask for.
    if (given == 'B' && In(CodeLine, {15, 16}))
        CodeLine = 1;
    D.fOcrWithCodeline = 0;
    const bool known = In(CodeLine, {0, 1, 15, 16, 277}) || Optical(CodeLine) || MicrAndOptical(CodeLine);
    if (In(CodeLine, {15, 16}) && QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode") == nullptr)
        return -17;
    if (!known && !(S.ByteCfg[2] & 0x10))
        return -42;
    // The side as given must be one of the four, whatever is scanned.
    if ((given != 'X' && given != 'F' && given != 'B' && given != 'N') ||
        (side != 'X' && side != 'F' && side != 'B' && side != 'N'))
        return -33;
    // The combined call refuses modes 10 to 13 and 22. In the single call, document type 1 takes
    // 10, 11 and 22 only if fIdCardColour or fOL allows it.
    if (!ValidMode(ScanMode) || (combined && In(ScanMode, {10, 11, 12, 13, 22})) ||
        (In(ScanMode, {10, 11, 22}) && ScanDocType == 1 && !S.fIdCardColour && S.fOL == 0))
        return -44;
    int16_t effective = ScanMode;
    // Cleared for each document, as the switch only ever sets them and PostProcess would otherwise
    // repeat the last document's conversions.
    D.toBW = D.halve = D.to120 = D.to240 = D.halveUV = 0;
    // The combined call halves only when the resize entry is there and the
    // builder setting lets it; otherwise 2 and 4 are scanned as asked.
    const bool remap = !combined || (QxLibraryEntry(QxLib::Pixkit, "ResizeImage") != nullptr &&
                                     Word(S.BuilderSetting, 276) == 0);
    // A mode whose halving is not possible is turned into 0 to reach the default branch, which
    // leaves effective as asked.
    switch (In(ScanMode, {2, 4, 10}) && !remap ? 0 : ScanMode) {
    // The unit scans mode 5 and PostProcess makes the black and white image from it.
    case 1: effective = 5; D.toBW = 1; break;
    case 2: effective = 3; D.halve = 1; break;
    case 4: effective = 5; D.halve = 1; break;
    case 10: effective = 11; D.halve = 1; break;
    // The unit scans mode 5 and the image is resampled to 240 dpi; mode 30 gets the value 2 for 16
    // grey levels, 31 keeps 256. Modes 34 and 35 do the same for 120 dpi.
    case 30: case 31: effective = 5; D.to240 = ScanMode == 31 ? 1 : 2; break;
    case 34: case 35: effective = 5; D.to120 = ScanMode == 35 ? 1 : 2; break;
    // When UVFirmware is 1, mode 41 is scanned in place of 40 and both images are brought down to
    // 100 dpi afterwards.
    case 40: if (S.UVFirmware == 1) { effective = 41; D.halveUV = 1; } break;
    default: break;
    }
    if (Feeder != 0 && Feeder != 1)
        return -46;
    if (ScanDocType < 0 || ScanDocType > (combined ? 1 : 4))
        return -100;
    // Document type 1 does not use the feeder, whatever was asked. The single call also drops the
    // magnetic codeline types, so that no later step waits for one.
    if (ScanDocType == 1) {
        Feeder = 1;
        if (!combined && In(CodeLine, {1, 15, 16}))
            CodeLine = 0;
    }
    if (Sorter != 0 && Sorter != 1)
        return -47;
    if (WaitTimeout != 'G' && WaitTimeout != 'W')
        return -40;
    if (Beep != 0 && Beep != 1)
        return -45;
    if (ClearBlack < 0 || ClearBlack > 2)
        return -32;
    // An unknown type that the configuration let through does not replace the type kept from
    // before.
    if (known)
        D.CodeLine = CodeLine;
    // These fields are written after the last check, so a refused call leaves those of the
    // previous document standing.
    D.FrontStamp = FrontStamp;
    D.Validate = Validate;
    D.SideGiven = given;
    D.Side = side;
    D.ScanModeRequested = ScanMode;
    D.ScanMode = effective;
    D.Feeder = Feeder;
    D.Sorter = Sorter;
    D.WaitTimeout = WaitTimeout;
    D.Beep = Beep;
    D.ScanDocType = ScanDocType;
    D.ClearBlack = ClearBlack;
    return 0;
}

} // namespace


int32_t QX170_DocHandle(HWND hWnd, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                        int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                        int32_t Reserved2) {
    // A mode set in the ini file replaces the host's and then goes through the same checks.
    if (int16_t m = ReadIniScanMode())
        ScanMode = m;
    TraceWrite("QX170_DocHandle", 0, 1);
    Qx170Trace("QX170_DocHandle( FrontStamp = %d, Validate = %d, CodeLine = %d, Side = %c, ScanMode = %d)",
               FrontStamp, Validate, CodeLine, Side, ScanMode);
    Qx170Trace("QX170_DocHandle( Feeder = %d, Sorter = %d, WaitTimeout = %d, Beep = %d, ScanDocType = %d, "
               "Reserved2 = %ld)",
               Feeder, Sorter, WaitTimeout, Beep, ScanDocType, static_cast<long>(Reserved2));
    if (!EnterBusy())
        return Exit("QX170_DocHandle", -11);
    auto fail = [](int32_t reply) {
        LeaveBusy();
        return Exit("QX170_DocHandle", reply);
    };
    if (int32_t rc = CheckDocument(false, FrontStamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter,
                                   WaitTimeout, Beep, ScanDocType, 0))
        return fail(rc);
    const char side = D.Side;
    D.fReadImages = 0;
    // Tested after the arguments, so a wrong argument is reported even when no unit is open.
    if (S.OpenCount.load() == 0)
        return fail(-30);
    int32_t reply = 0;
    // Without the reservation nothing is sent, and its reply becomes the call's.
    if (!S.fUnitReserved.load())
        reply = WmUnitReserve(&S.ReservationOwner, S.hReservationEvent, 1000);
    if (reply == 0) {
        reply = WmDocHandle();
        // The reservation is kept while the host still has a codeline or an image to fetch, so
        // that nobody else's document comes between. The call that fetches the last of them
        // releases it.
        const bool more = (reply == 0 || reply == 7 || reply == 35) && (side != 'N' || D.CodeLine != 0);
        if (!more)
            ReleaseUnlessHeld();
        if (Validate == 1)
            reply = Qx170InkAfterDocument(hWnd, reply, false);
    }
    LeaveBusy();
    // Failures are reported to the statistics here; the codeline and image calls report their own
    // results.
    if (reply != 0)
        Qx170MetrixReply(reply, Qx170MetrixFont(D.CodeLine, 0), 1);
    return Exit("QX170_DocHandle", reply);
}

int32_t QX170usbDocHandleAndReadImage(HWND, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side,
                                      int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout,
                                      int16_t Beep, int16_t ScanDocType, int32_t, int16_t ClearBlack, HANDLE *front,
                                      HANDLE *rear, HANDLE *frontSecond, HANDLE *rearSecond) {
    if (int16_t m = ReadIniScanMode())
        ScanMode = m;
    TraceWrite("QX170usbDocHandleAndReadImage", 0, 1);
    if (!EnterBusy())
        return Exit("QX170usbDocHandleAndReadImage", -11);
    auto done = [](int32_t reply) {
        LeaveBusy();
        return Exit("QX170usbDocHandleAndReadImage", reply);
    };
    // Checked before the output handles are cleared, so a refused call leaves the host's variables
    // untouched.
    if (int32_t rc = CheckDocument(true, FrontStamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter,
                                   WaitTimeout, Beep, ScanDocType, ClearBlack)) {
        if (rc == -17)
            Qx170Trace("QX170_DocHandleAndReadImage 4");
        return done(rc);
    }
    for (HANDLE *h : {front, rear, frontSecond, rearSecond})
        if (h != nullptr)
            *h = nullptr;
    if (S.OpenCount.load() == 0)
        return done(-30);
    D.fReadImages = 1;
    D.reloadLength = 0;
    // Side 'N' reads both sides here. WmReadImage follows ImageSide, not Side.
    D.ImageSide = D.Side == 'N' ? 'X' : D.Side;
    HANDLE f = nullptr, r = nullptr, f2 = nullptr, r2 = nullptr;
    // The worker reads the images into these slots (WmDocHandle -> WmReadImage).
    g_slots = {&f, &f2, &r, &r2};
    const int32_t reply = WmDocHandle();
    // The slots point to locals of this call and must not outlive it.
    g_slots = {};
    // An image for which the host gave no pointer is freed, as nobody else could. This also runs
    // after a failure, when one side may already have been converted.
    auto hand = [](HANDLE *to, HANDLE image) {
        if (to != nullptr)
            *to = image;
        else if (image != nullptr)
            GlobalFree(image);
    };
    hand(front, f);
    hand(rear, r);
    hand(frontSecond, f2);
    hand(rearSecond, r2);
    return done(reply);
}

int32_t QX170_ReadCodeline(HWND, char *codeline, int16_t *length) {
    // The flag may still be set from an earlier OCR read and would send this reading to a text
    // that does not exist.
    D.fOcrWithCodeline = 0;
    return ReadCodelineCommon(codeline, length, nullptr, nullptr);
}

int32_t QX170_ReadCodelineWhitOCR(HWND, char *codeline, int16_t *length, char *ocr, int16_t *ocrLength) {
    // The signal is decoded for every codeline type, into the OCR text.
    D.fOcrWithCodeline = 1;
    return ReadCodelineCommon(codeline, length, ocr, ocrLength);
}

int32_t QX170_ReadImage(HWND, int16_t ClearBlack, char Side, HANDLE *front, HANDLE *rear, HANDLE *frontSecond,
                        HANDLE *rearSecond) {
    TraceWrite("QX170_ReadImage", 0, 1);
    Qx170Trace("QX170_ReadImage( ClearBlack = %d, Side = %c)", ClearBlack, Side);
    if (!EnterBusy())
        return Exit("QX170_ReadImage", -11);
    // The two sides can be fetched by two calls: the first reads both from the unit and keeps the
    // one not asked for, the second is served from it without the unit. Ownership passes to the
    // host here.
    if ((Side == 'F' || Side == 'B') && D.pending != nullptr) {
        HANDLE *to = Side == 'F' ? front : rear;
        if (to != nullptr)
            *to = D.pending;
        else
            GlobalFree(D.pending);
        D.pending = nullptr;
        LeaveBusy();
        return Exit("QX170_ReadImage", 0);
    }
    // A pending image of an earlier document goes now, not to the host.
    if (D.pending != nullptr)
        GlobalFree(D.pending);
    D.pending = nullptr;
    auto fail = [](int32_t reply) {
        LeaveBusy();
        return Exit("QX170_ReadImage", reply);
    };
    if (ClearBlack < 0 || ClearBlack > 2)
        return fail(-32);
    if (Side == 'N')
        return fail(-33);
    if (S.OpenCount.load() == 0)
        return fail(-30);
    for (HANDLE *h : {front, rear, frontSecond, rearSecond})
        if (h != nullptr)
            *h = nullptr;
    HANDLE f = nullptr, r = nullptr, f2 = nullptr, r2 = nullptr;
    D.ClearBlack = ClearBlack;
    // Both sides are read whatever is asked, since the end mark goes with the last rear plane.
    // Unwanted images are sorted out below.
    D.ImageSide = 'X';
    D.reloadLength = 0;
    int32_t reply = WmReadImage(&f, &f2, &r, &r2);
    ReleaseUnlessHeld();
    if (frontSecond != nullptr) *frontSecond = f2; else if (f2) GlobalFree(f2);
    if (rearSecond != nullptr) *rearSecond = r2; else if (r2) GlobalFree(r2);
    // The side asked for with the document comes first: the other image is freed for good. Only a
    // document taken with both sides can leave one pending.
    if (D.SideGiven == 'F') {
        if (r) GlobalFree(r);
        r = nullptr;
    } else if (D.SideGiven == 'B') {
        if (f) GlobalFree(f);
        f = nullptr;
    } else if (Side == 'F') {
        D.pending = r;
        r = nullptr;
    } else if (Side == 'B') {
        D.pending = f;
        f = nullptr;
    }
    // Must come before the images are handed out, because one without a host pointer is freed
    // right after.
    Qx170MetrixImageRead(reply, D.ScanModeRequested, f, r, Qx170MetrixFont(D.CodeLine, 0));
    if (front != nullptr) *front = f; else if (f) GlobalFree(f);
    if (rear != nullptr) *rear = r; else if (r) GlobalFree(r);
    LeaveBusy();
    return Exit("QX170_ReadImage", reply);
}

// The planes of the last document read again with a length the caller
// gives (the unit keeps them until the next document).
int32_t QX170_ReloadImage(HWND, char Side, int16_t nrBank, int32_t ImageLen, HANDLE *front, HANDLE *rear,
                          HANDLE *frontSecond, HANDLE *rearSecond) {
    TraceWrite("QX170_ReloadImage", 0, 1);
    Qx170Trace("QX170_ReloadImage( Side = %c, ImageLen = %ld, nrBank = %d )", Side, static_cast<long>(ImageLen),
               nrBank);
    if ((Side != 'F' && Side != 'B' && Side != 'X') || (nrBank != 0 && nrBank != 1))
        return -33;
    if (!EnterBusy())
        return Exit("QX170_ReloadImage", -11);
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170_ReloadImage", -30);
    }
    for (HANDLE *h : {front, rear, frontSecond, rearSecond})
        if (h != nullptr)
            *h = nullptr;
    // A zero or negative length becomes 0, which below gives -22 without any read.
    D.reloadLength = ImageLen > 0 ? ImageLen : 0;
    D.ImageSide = Side;
    HANDLE f = nullptr, r = nullptr, f2 = nullptr, r2 = nullptr;
    const int32_t reply = D.reloadLength != 0 ? WmReadImage(&f, &f2, &r, &r2) : -22;
    // Set back, or the next ordinary read would use this length instead of asking the unit.
    D.reloadLength = 0;
    auto hand = [](HANDLE *to, HANDLE image) {
        if (to != nullptr)
            *to = image;
        else if (image != nullptr)
            GlobalFree(image);
    };
    hand(front, f);
    hand(rear, r);
    hand(frontSecond, f2);
    hand(rearSecond, r2);
    LeaveBusy();
    return Exit("QX170_ReloadImage", reply);
}

// The strip the optical reader captured: a bitmap file of a 4-bit image,
// its header read first for the size.  The size is checked against what a
// strip can be before any memory is taken for it.
int32_t QX170_ReadImageOCR(HWND, HANDLE *image) {
    TraceWrite("QX170_ReadImageOCR", 0, 1);
    if (!EnterBusy())
        return Exit("QX170_ReadImageOCR", -11);
    auto done = [](int32_t reply) {
        LeaveBusy();
        return Exit("QX170_ReadImageOCR", reply);
    };
    if (image == nullptr)
        return done(-32);
    *image = nullptr;
    if (S.OpenCount.load() == 0)
        return done(-30);
    // The smallest file is the 14-byte file header, the 40-byte info header and a palette of 16
    // entries of 4 bytes, 118 bytes in all.
    constexpr uint32_t kFileHeader = 14, kSmallest = kFileHeader + 40 + 64, kLargest = 4u << 20;
    uint8_t header[kFileHeader] = {};
    int32_t reply = 0;
    if (HandCsuApiErr_Qx170(USBQX_ReadImageOCR_Qx170(S.QXHandle, header, kFileHeader, 0), 5, &reply))
        return done(reply);
    // The file size is stored low byte first. The top byte is made unsigned before the shift so
    // that it cannot run into a sign bit.
    const uint32_t size = header[2] | (header[3] << 8) | (header[4] << 16) | (static_cast<uint32_t>(header[5]) << 24);
    Qx170Trace("QX170_ReadImageOCR() - BytesRead to read = %x", size);
    if (header[0] != 'B' || header[1] != 'M' || size < kSmallest || size > kLargest)
        return done(-22);
    // The 512 spare bytes leave room for a last block that arrives whole.
    auto *dib = static_cast<uint8_t *>(GlobalAlloc(GPTR, size + 512));
    if (dib == nullptr)
        return done(-1);
    // The file header has been read already, so the rest starts with the info header and the
    // buffer is a DIB from its first byte.
    if (HandCsuApiErr_Qx170(USBQX_ReadImageOCR_Qx170(S.QXHandle, dib, size - kFileHeader, 0), 5, &reply)) {
        GlobalFree(dib);
        return done(reply);
    }
    // The header must describe a 4-bit image that lies inside what came.
    int32_t w = 0, h = 0;
    uint16_t bits = 0;
    std::memcpy(&w, dib + 4, 4);
    std::memcpy(&h, dib + 8, 4);
    std::memcpy(&bits, dib + 14, 2);
    // Rows of 4-bit pixels are padded to 4 bytes: a width of 100 gives 431 / 32 = 13 words, 52
    // bytes. With a height of 200 the strip needs 104 + 10400 bytes.
    const uint64_t need = 40 + 64 + uint64_t((uint32_t(w) * 4 + 31) / 32 * 4) * uint32_t(h);
    if (bits != 4 || w <= 0 || h <= 0 || need > size - kFileHeader) {
        GlobalFree(dib);
        return done(-22);
    }
    HANDLE turned = nullptr;
    // The source is freed whatever the reply, as the turned image is a separate one.
    const int32_t rc = TransposeImageOCR_Qx170(dib, &turned);
    GlobalFree(dib);
    if (rc != 0)
        return done(rc);
    // White on black as the recogniser wants it.
    uint8_t *px = static_cast<uint8_t *>(turned) + 40 + 64;
    // Width and height have changed places, so a row now has h pixels. With h = 50 that is rounded
    // up to 56 pixels, 28 bytes, and there are w such rows.
    const size_t stride = ((static_cast<size_t>(h) + 7) & ~size_t(7)) / 2;
    for (size_t i = 0; i < stride * static_cast<size_t>(w); ++i)
        px[i] = static_cast<uint8_t>(255 - px[i]);
    *image = turned;
    return done(0);
}

// Copies as many bytes as the stored setting has, so the record must be at least that long. A null
// record leaves the setting as it was. The words at 272, 276 and 280 are looked up for each
// document, so a change counts from the next one.
int32_t BuilderSetting_Qx170(HWND, const void *record) {
    if (record != nullptr)
        std::memcpy(S.BuilderSetting, record, sizeof S.BuilderSetting);
    return 0;
}
