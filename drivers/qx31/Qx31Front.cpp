// QX31 front end: the operations the export frame reaches through the
// driver table, with their argument checks in the driver's order.
#include "Qx31Front.h"
#include "Qx31Calibration.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Qx31Defs.h"
#include "Qx31Link.h"
#include "Qx31Routines.h"
#include "Qx31Service.h"
#include "Qx31Settings.h"
#include "services/QxApiState.h"
#include "services/QxDriverTable.h"
#include "services/QxLibraries.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxDriverWiring.h"
#include "QxWin.h"
#include "SigSerial.h"
#include "Signature.h"

namespace {

// Checks the arguments of the driver's operations, stores them in the shared Qx31State and passes
// control to the Wm workers. Many operations run inside Qx31Operation, while QX31_DocHandle and
// QX31_ReadImage handle the busy flag themselves. An open must come first; QX31_DocHandle then
// takes the unit's reservation and, on success, leaves it for the codeline or image read that ends
// the document. The automatic runs are forwarded to functions plugged in through Qx31Parts, under
// the ring lock. The table at the end is how the export frame reaches all of this.
constexpr int32_t kLightMin = 0;
constexpr int32_t kLightMax = 30;
// Offset of the document-wait seconds in the 288-byte builder record.
constexpr size_t kBuilderWaitOffset = 284;

// Characters are compared as int, so a char above 0x7F must be cast to uint8_t by the caller
// before it can match a positive list value.
bool OneOf(int v, std::initializer_list<int> values) {
    for (int x : values)
        if (v == x)
            return true;
    return false;
}

// A zero from the INI reader leaves the unit's light as it is; other values are passed on together
// with the limits 0 and 30.
void ApplyLightIntensity() {
    if (int16_t light = ReadIniLightIntensity("QX31"); light != 0)
        QX31usbSetLightIntensity(light, kLightMin, kLightMax);
}

// The attach and the library loading run before the operation starts, on every open, even one that
// finds the unit already open. The three flags go unchanged to WmOpen_Qx31 and are all that sets
// the named opens apart.
int32_t OpenWith(const char *name, int inquiry, int reset, int tables) {
    DllMain_Qx31(1);
    CaricamentoLibrerie();
    return Qx31Operation(name, 0, 0, [&]() -> int32_t {
        // A second open only raises the count and answers kQx31AlreadyOpen, not 0; the open worker
        // is not run again, so the flags of the second call have no effect.
        if (Qx31IsOpen()) {
            Qx31().openCount.fetch_add(1);
            return kQx31AlreadyOpen;
        }
        return WmOpen_Qx31(inquiry, reset, 0, tables);
    });
}

// The reset that the reply mapping orders after a lost transfer: the reset
// worker's, so the teller drawer is reset with the unit.
uint16_t MappingReset(char type) { return static_cast<uint16_t>(WmReset_Qx31(type, 0)); }

// Hands out the unit id of the shared state, cut to capacity with its terminator.
void SerialSource(char *out, size_t capacity) {
    std::snprintf(out, capacity, "%s", Qx31().unit.unitId);
}

} // namespace

// ---- attach ---------------------------------------------------------------------------------

int32_t DllMain_Qx31(int32_t reason) {
    // Every open calls the attach before its busy test: two opens from two
    // threads must not both create the events.
    static std::mutex attachLock;
    std::lock_guard<std::mutex> lock(attachLock);
    Qx31State &s = Qx31();
    if (reason == 1) {
        char name[128];
        std::snprintf(name, sizeof name, "%s%s", QxObjectPrefix(), "QX31_USB_EVENT");
        // Attach runs on every open, so each event is made only while its handle is null;
        // otherwise the handle from the earlier attach would be lost.
        if (s.usbEvent == nullptr) {
            // The event resets itself and starts signalled: the first wait passes at once and
            // later ones need a SetEvent. The name lets several processes share one event.
            s.usbEvent = CreateEventA(nullptr, FALSE, TRUE, name);
            // Creating a named event that exists asks for full access and can be refused; opening
            // it by name is the second attempt.
            if (s.usbEvent == nullptr)
                s.usbEvent = OpenEventA(EVENT_ALL_ACCESS, TRUE, name);
        }
        if (s.reservationEvent == nullptr)
            s.reservationEvent = QxOpenReservationEvent(kQx31ReservationGuid);
        SigRegisterSerialSource(0, SerialSource);
        Qx31SetResetWorker(MappingReset);
    } else if (reason == 0) {
        // Only reason 0 tears down; reasons other than 0 and 1 change nothing and still return 1.
        if (s.usbEvent != nullptr)
            CloseHandle(s.usbEvent);
        if (s.reservationEvent != nullptr)
            CloseHandle(s.reservationEvent);
        // Cleared handles let a later attach create the events again and keep a repeated detach
        // from closing them twice.
        s.usbEvent = s.reservationEvent = nullptr;
        Qx31SetResetWorker(nullptr);
    }
    return 1;
}

// ---- opens and close ----------------------------------------------------------------------------

extern "C" int32_t QX31_Open(HWND, HINSTANCE) { return OpenWith("QX31_Open", 1, 1, 1); }
// Same as the normal open but without the reset: inquiry and tables stay on.
extern "C" int32_t QX31_OpenDiagnostica(HWND, HINSTANCE) { return OpenWith("QX31_OpenDiagnostica", 1, 0, 1); }
// Only the inquiry is asked for; neither the reset nor the tables step is requested.
extern "C" int32_t QX31usbOpenDownload(HWND, HINSTANCE) { return OpenWith("QX31usbOpenDownload", 1, 0, 0); }

// Goes to the worker directly, with all flags 0: there is no Qx31Operation frame and no
// already-open test here, and openCount is not raised.
extern "C" int32_t QX31usbOpenUSB() {
    DllMain_Qx31(1);
    CaricamentoLibrerie();
    return WmOpen_Qx31(0, 0, 0, 0);
}

extern "C" int32_t QX31_Close(HWND) {
    return Qx31Operation("QX31_Close", 0, 0, []() -> int32_t {
        if (!Qx31IsOpen())
            return kQx31NotOpen;
        return WmClose_Qx31();
    });
}

// ---- one document ------------------------------------------------------------------------------

extern "C" int32_t QX31_DocHandle(HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                                  int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                                  int16_t ScanDocType, int32_t *fPaperGhostReactor, int32_t internal) {
    Qx31TraceEnter("QX31_DocHandle", Stamp);
    TraceText("QX31_DocHandle( FrontStamp = %d, Validate = %d, CodeLine = %d, Side = %c, ScanMode = %d)", Stamp,
              Validate, CodeLine, Side, ScanMode);
    TraceText("QX31_DocHandle( Feeder = %d, Sorter = %d, WaitTimeout = %d, Beep = %d, ScanDocType = %d, "
              "fPaperGhostReactor = %p)",
              Feeder, Sorter, WaitTimeout, Beep, ScanDocType, static_cast<void *>(fPaperGhostReactor));
    ApplyLightIntensity();
    Qx31State &s = Qx31();
    // An internal caller sets the flag without testing it, so it is not turned away when the flag
    // is already up. The flag is lowered at the end for this caller too.
    if (internal) {
        s.busy.store(1);
    } else if (!Qx31EnterBusy()) {
        Qx31TraceExit("QX31_DocHandle", kQx31Busy);
        return kQx31Busy;
    }
    // The checks return from this lambda, not from the function, so every refusal still passes the
    // busy release, the metrics and the closing trace below.
    auto body = [&]() -> int32_t {
        // The order of the checks decides the reply when several arguments are wrong: Stamp 2 with
        // Feeder 7 gives -39, not -46. No parameter is copied to s.doc below until all checks have
        // passed.
        if (!OneOf(Stamp, {0, 1})) return -39;
        if (!OneOf(Validate, {0, 1, 2})) return -41;
        if (!OneOf(CodeLine, {0, 1, 4, 5, 15, 16})) return -42;
        if (!OneOf(Side, {'X', 'F', 'B', 'N'})) return -33;
        // ScanMode is handed over here and is not among the parameters copied below.
        if (!Qx31AcceptScanMode(ScanMode)) return -44;
        if (!OneOf(Feeder, {0, 1})) return -46;
        if (ScanDocType < 0 || ScanDocType > 3) return -100;
        if (!OneOf(Sorter, {0, 1, 5})) return -47;
        // The argument is a 16-bit integer but carries a letter, so a number of seconds is refused
        // with -40.
        if (!OneOf(WaitTimeout, {'G', 'W'})) return -40;
        if (!OneOf(Beep, {0, 1})) return -45;
        // The record outlives this call: the codeline and image reads look up side and codeLine in
        // it later. It is filled before the open test, so a call on a closed unit replaces it too.
        Qx31DocParams &d = s.doc;
        d.stamp = Stamp;
        d.validate = Validate;
        d.codeLine = CodeLine;
        d.side = Side;
        d.feeder = Feeder;
        d.sorter = Sorter;
        d.waitTimeout = WaitTimeout;
        d.beep = Beep;
        d.scanDocType = ScanDocType;
        d.fPaperGhostReactor = fPaperGhostReactor;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // The ready test runs first, as its result is the argument of the reserving call; a
        // nonzero result ends the document before the worker starts.
        if (int32_t rc = Qx31ReadyThenReserve(CheckUnitReady_Qx31(s.handle)); rc != 0) return rc;
        const int32_t reply = WmDocHandle_Qx31();
        // After success the reservation stays for the reads that follow. It is given back at once
        // when the document failed or left nothing to read: Side 'N' with CodeLine 0 ends here,
        // while Side 'N' with CodeLine 1 is ended by QX31_ReadCodeline.
        if (reply != 0 || (Side == 'N' && CodeLine == 0))
            Qx31GiveReservation();
        return reply;
    };
    const int32_t reply = body();
    Qx31LeaveBusy();
    // Only failures are reported here; a successful document is reported by the read calls. Both
    // entry points must be bound before either is used.
    if (reply != 0 && Qx31MetrixBound("MD_SendReply") && Qx31MetrixBound("WriteRMSLogExt")) {
        Qx31MetrixSendReply(reply, 1);
        Qx31MetrixWriteLog(256, 256, Qx31MetrixFont(CodeLine), 1);
    }
    Qx31TraceExit("QX31_DocHandle", reply);
    return reply;
}

// ---- codeline and images ------------------------------------------------------------------------

namespace {

// Both codeline exports end up here. With ocr set, the reservation is left alone and no metrics
// are sent.
int32_t ReadCodelineWith(const char *name, char *Codeline, int16_t *Length, char *Ocr, int16_t *OcrLength, int ocr) {
    // The document's side as this call saw it: once the busy flag is free
    // another thread's document may change it.
    char side = 'X';
    const int32_t reply = Qx31Operation(name, 0, 0, [&]() -> int32_t {
        Qx31State &s = Qx31();
        side = s.doc.side;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // These are the caller's own buffers, passed on without a check; the worker takes no
        // arguments and finds them in the shared request.
        s.request.codeline = Codeline;
        s.request.codelineLength = Length;
        s.request.codelineOcr = Ocr;
        s.request.codelineOcrLength = OcrLength;
        s.request.ocr = ocr;
        const int32_t rc = WmReadCodeline_Qx31();
        // With Side 'N' no image read will follow, so the plain codeline read is the document's
        // last step and gives the reservation back, whatever its reply. For another side
        // QX31_ReadImage does it.
        if (!ocr && s.doc.side == 'N')
            Qx31GiveReservation();
        return rc;
    });
    if (!ocr && Qx31MetrixBound("MD_SendReply") && Qx31MetrixBound("WriteRMSLogExt")) {
        Qx31MetrixSendReply(reply, 1);
        // The log is written once at the document's last read: here for Side 'N', otherwise in
        // QX31_ReadImage. If the body above did not run, side is still 'X' and no log is written.
        if (side == 'N')
            Qx31MetrixWriteLog(256, 256, QxDvkMetrixMicrFont(), 1);
    }
    return reply;
}

} // namespace

extern "C" int32_t QX31_ReadCodeline(HWND, char *Codeline, int16_t *Length) {
    return ReadCodelineWith("QX31_ReadCodeline", Codeline, Length, nullptr, nullptr, 0);
}

extern "C" int32_t QX31_ReadCodelineWhitOCR(HWND, char *Codeline, int16_t *Length, char *CodelineOCR,
                                            int16_t *LengthOCR) {
    return ReadCodelineWith("QX31_ReadCodelineWhitOCR", Codeline, Length, CodelineOCR, LengthOCR, 1);
}

extern "C" int32_t QX31_ReadImage(HWND, int16_t ClearBlack, char Side, HANDLE *FrontImage, HANDLE *BackImage,
                                  HANDLE *FrontImageUV, int32_t *zeroed) {
    Qx31TraceEnter("QX31_ReadImage", ClearBlack);
    if (!Qx31EnterBusy()) {
        Qx31TraceExit("QX31_ReadImage", kQx31Busy);
        return kQx31Busy;
    }
    Qx31State &s = Qx31();
    // Kept before the arguments are checked, so a refused call changes it as well.
    s.lastSide = Side;
    // What the hooks report of the document, read while the busy flag is
    // still this call's.
    const int16_t callerScanMode = s.doc.callerScanMode;
    const int16_t codeLine = s.doc.codeLine;
    int32_t reply = 0;
    HANDLE front = nullptr, rear = nullptr;
    // ClearBlack is tested before Side, so a call with both wrong gets -32.
    if (!OneOf(ClearBlack, {0, 1, 2})) {
        reply = -32;
    } else if (Side == 'N') {
        reply = -33;
    } else {
        // The outputs are cleared only once the arguments are accepted; a call refused with -32,
        // -33 or busy leaves the caller's handles as they were.
        if (FrontImage != nullptr) *FrontImage = nullptr;
        if (BackImage != nullptr) *BackImage = nullptr;
        if (FrontImageUV != nullptr) *FrontImageUV = nullptr;
        if (zeroed != nullptr) *zeroed = 0;
        if (!Qx31IsOpen()) {
            reply = kQx31NotOpen;
        } else {
            Qx31Request &q = s.request;
            q.clearBlack = ClearBlack;
            q.side = Side;
            // Front and rear arrive in locals, so that a side the caller did not ask for can be
            // freed before anything is handed out. The UV image goes straight to the caller's
            // pointer.
            q.front = &front;
            q.rear = &rear;
            q.frontUv = FrontImageUV;
            reply = WmReadImage_Qx31();
            // The worker may deliver both sides. For Side 'F' the rear is freed and nulled, so
            // BackImage receives null; Side 'B' does the same with the front.
            if (Side == 'F' && rear != nullptr) {
                GlobalFree(rear);
                rear = nullptr;
            }
            if (Side == 'B' && front != nullptr) {
                GlobalFree(front);
                front = nullptr;
            }
            // A handle stored through the pointer belongs to the caller from here on. With a null
            // pointer nobody would own the image, so it is freed; the null local keeps the signing
            // and metrics below from touching it.
            if (FrontImage != nullptr) {
                *FrontImage = front;
            } else if (front != nullptr) {
                GlobalFree(front);
                front = nullptr;
            }
            if (BackImage != nullptr) {
                *BackImage = rear;
            } else if (rear != nullptr) {
                GlobalFree(rear);
                rear = nullptr;
            }
            // The image read ends the document, so the reservation goes back even when the worker
            // failed.
            Qx31GiveReservation();
        }
    }
    // From here on only locals are used, so another thread may start its document while this one
    // signs and reports.
    Qx31LeaveBusy();
    // Images handed out are signed when signing is on; a signing failure
    // becomes the reply.
    if (const SigningState sig = SigningSnapshot(); sig.on) {
        for (HANDLE image : {front, rear})
            if (image != nullptr)
                reply = SignDIBImage(image, sig.key, sig.keyBits, sig.info);
    }
    if (Qx31MetrixBound("MD_SendReply") && Qx31MetrixBound("WriteRMSLogExt")) {
        Qx31MetrixSendReply(reply, 1);
        // The handles passed are those left after the freeing above: a side that was dropped or
        // not delivered arrives as null.
        Qx31MetrixCheckImages(callerScanMode, front, rear);
        Qx31MetrixWriteLog(128, 128, 0, 0);
        Qx31MetrixWriteLog(256, 256, Qx31MetrixFont(codeLine), 1);
    }
    Qx31TraceExit("QX31_ReadImage end", reply);
    return reply;
}

// ---- badges -------------------------------------------------------------------------------------------

namespace {

// A null timeout pointer selects the read without a timeout; the two exports differ in nothing
// else but the traced name.
int32_t ReadBadgeWith(const char *name, char Format, int16_t MaxLength, char *String, int16_t *Length,
                      const int32_t *timeout) {
    return Qx31Operation(name, static_cast<uint8_t>(Format), 0, [&]() -> int32_t {
        // The cast matters where char is signed: 0x80 would otherwise be compared as -128 and
        // never match.
        if (!OneOf(static_cast<uint8_t>(Format), {0x20, 0x40, 0x60, 0x80, 0xC0, 0xE0})) return -48;
        // The lowest accepted timeout is 500; 499 gives -86.
        if (timeout != nullptr && *timeout < 500) return -86;
        // Clears MaxLength bytes, so String must really be that large. It happens before the open
        // test: a read that fails later leaves an empty text and a zero length.
        if (String != nullptr && MaxLength > 0) std::memset(String, 0, static_cast<size_t>(MaxLength));
        if (Length != nullptr) *Length = 0;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        // Raised before the reservation is taken, so that QX31_Reset can tell a badge read from
        // other work and pass by the busy flag. It is lowered on the failing path too.
        QxUnitInUseFlag().store(1);
        int32_t rc = Qx31TakeReservation();
        if (rc == 0) {
            Qx31Request &q = Qx31().request;
            q.badgeFormat = static_cast<uint8_t>(Format);
            q.badgeMax = MaxLength;
            q.badge = String;
            q.badgeLength = Length;
            rc = timeout != nullptr ? WmReadBadgeWithTimeout_Qx31(static_cast<uint32_t>(*timeout))
                                    : WmReadBadge_Qx31();
            // Given back only when it was taken; a failed reservation skips this block.
            Qx31GiveReservation();
        }
        QxUnitInUseFlag().store(0);
        return rc;
    });
}

} // namespace

extern "C" int32_t QX31_ReadBadge(HWND, char Format, int16_t MaxLength, char *String, int16_t *Length) {
    return ReadBadgeWith("QX31_ReadBadge", Format, MaxLength, String, Length, nullptr);
}

extern "C" int32_t QX31_ReadBadgeWithTimeout(HWND, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                             int32_t Timeout) {
    return ReadBadgeWith("QX31_ReadBadgeWithTimeout", Format, MaxLength, String, Length, &Timeout);
}

// ---- reset and reservation -----------------------------------------------------------------------------

extern "C" int32_t QX31_Reset(HWND, char ResetType) {
    Qx31State &s = Qx31();
    // This must be tested before entering Qx31Operation: the badge read holds the busy flag, and a
    // reset sent the usual way would be refused as busy.
    if (QxUnitInUseFlag().load()) {
        // A badge read holds the unit: only the reserving process may reset
        // it, and the reset is the full one.
        Qx31TraceEnter("QX31_Reset", ResetType);
        int32_t reply;
        // Another process's reservation is answered with kReserveTimeout, before the open test and
        // without touching the unit.
        if (!QxOwnsReservation(&s.reservationOwner)) {
            reply = kReserveTimeout;
        } else if (!Qx31IsOpen()) {
            reply = kQx31NotOpen;
        } else {
            // ResetType is neither checked nor used on this path: a call with '1' also sends '0',
            // and s.resetType keeps its old value.
            reply = WmReset_Qx31('0', 1);
            // Lowered here without waiting for the badge read to return, so the next reset takes
            // the ordinary path.
            QxUnitInUseFlag().store(0);
        }
        Qx31TraceExit("QX31_Reset", reply);
        return reply;
    }
    return Qx31Operation("QX31_Reset", ResetType, 0, [&]() -> int32_t {
        if (!OneOf(ResetType, {'0', '1', '9', 'Q', 0x60})) return -87;
        s.resetType = ResetType;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        const int32_t rc = WmReset_Qx31(ResetType, 1);
        // Every accepted type but 0x60 gives the reservation back, even if the reset itself
        // failed.
        if (ResetType != 0x60)
            Qx31GiveReservation();
        return rc;
    });
}

extern "C" int32_t Qx31usbReserved(HWND, int32_t Timeout) {
    const int32_t reply = Qx31Operation("Qx31usbReserved", Timeout, 0, [&]() -> int32_t {
        if (!Qx31IsOpen()) return kQx31NotOpen;
        Qx31State &s = Qx31();
        // The timeout is passed on unsigned: -1 arrives as 4294967295, not as an error.
        const int32_t rc = WmUnitReserve(&s.reservationOwner, s.reservationEvent, static_cast<uint32_t>(Timeout));
        // The mark is set only after a successful reserve, so a timed-out attempt does not look
        // like a held unit.
        if (rc == 0)
            s.heldByCaller.store(1);
        return rc;
    });
    TraceText("Qx31usbReserved - end");
    return reply;
}

extern "C" int32_t Qx31usbRelease(HWND) {
    const int32_t reply = Qx31Operation("Qx31usbRelease", 0, 0, []() -> int32_t {
        if (!Qx31IsOpen()) return kQx31NotOpen;
        Qx31State &s = Qx31();
        const int32_t rc = WmUnitRelease(&s.reservationOwner, s.reservationEvent, 0);
        // A failed release keeps the mark, as the caller may still hold the unit.
        if (rc == 0)
            s.heldByCaller.store(0);
        return rc;
    });
    TraceText("Qx31usbRelease - end");
    return reply;
}

// ---- print strings ---------------------------------------------------------------------------------------

extern "C" int32_t QX31_LoadString(HWND, char Format, int16_t Length, const char *String) {
    return Qx31Operation("QX31_LoadString", Length, 0, [&]() -> int32_t {
        if (!OneOf(Format, {'A', 'B', 'N'})) return -57;
        // One print set serves this call and the counter variant, so the later call replaces the
        // earlier string. The set is filled before the open test and keeps the new text even when
        // the reply is kQx31NotOpen.
        Qx31PrintStringSet &p = Qx31PrintSet();
        p.length = Length;
        p.format = Format;
        // A null String is stored as empty text; a longer one is cut to the field, terminator
        // included. Length is kept as given, apart from the text.
        std::snprintf(p.text, sizeof p.text, "%s", String != nullptr ? String : "");
        // Marks a plain string; the counter variant sets 1, and without this line its mark would
        // survive into this one.
        p.counter = 0;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return WmLoadString_Qx31();
    });
}

extern "C" int32_t QX31_LoadStringWithCounter(HWND hWnd, char Format, const char *String, int16_t Length,
                                              int32_t StartNumber, int16_t Step) {
    return Qx31Operation("QX31_LoadStringWithCounter", Length, 0, [&]() -> int32_t {
        TraceText("QX31_LoadStringWithCounterEx( hWnd = %p, Format = %#x, Length = %d, String = %s, StartNumber = "
                  "%ld, Step = %d )",
                  static_cast<void *>(hWnd), Format, Length, String != nullptr ? String : "",
                  static_cast<long>(StartNumber), Step);
        if (!OneOf(Format, {'A', 'B', 'N'})) return -57;
        Qx31PrintStringSet &p = Qx31PrintSet();
        p.format = Format;
        std::snprintf(p.text, sizeof p.text, "%s", String != nullptr ? String : "");
        p.length = Length;
        p.startNumber = StartNumber;
        p.step = Step;
        p.counter = 1;
        // Unlike QX31_LoadString, no worker is called: the string, start number and step only wait
        // in the print set.
        return Qx31IsOpen() ? 0 : kQx31NotOpen;
    });
}

extern "C" int32_t QX31_LoadDigitalStringWithCounter(HWND, char Side, const char *String, int16_t Length,
                                                     int32_t StartNumber, int16_t Step, const char *FontName,
                                                     int32_t dim, int32_t bold, int32_t italic, int32_t underline,
                                                     int32_t TextColor, int32_t Unit, float pos_x, float pos_y) {
    return Qx31Operation("QX31_LoadDigitalStringWithCounter", Length, 0, [&]() -> int32_t {
        if (!OneOf(Side, {'B', 'F', 'X'})) return -33;
        if (!OneOf(Unit, {0, 1})) return -68;
        // Tested before anything is stored, unlike in the other two string loads, so a refused
        // call keeps the digital string already set.
        if (!Qx31IsOpen()) return kQx31NotOpen;
        Qx31DigitalString &d = Qx31().digital;
        d.side = Side;
        std::snprintf(d.text, sizeof d.text, "%s", String != nullptr ? String : "");
        d.length = Length;
        d.startNumber = StartNumber;
        d.step = Step;
        std::snprintf(d.fontName, sizeof d.fontName, "%s", FontName != nullptr ? FontName : "");
        d.dim = dim;
        d.bold = bold;
        d.italic = italic;
        d.underline = underline;
        d.textColor = TextColor;
        d.unit = Unit;
        // The cast drops the fraction towards zero: 12.7 becomes 12 and -0.5 becomes 0.
        d.posX = static_cast<int32_t>(pos_x);
        d.posY = static_cast<int32_t>(pos_y);
        // Raised last, once every field of the record is filled.
        d.set = 1;
        return 0;
    });
}

// ---- settings without the busy flag ---------------------------------------------------------------------

extern "C" int32_t BuilderSetting_Qx31(HWND, void *setting288) {
    // A null record is accepted and changes nothing; the reply is 0 either way.
    if (setting288 != nullptr) {
        uint16_t seconds = 0;
        // Copied bytewise because the record comes as an untyped pointer with no promise of
        // alignment. Bytes 284 and 285 are read in the machine's own byte order, so the record
        // must reach at least that far.
        std::memcpy(&seconds, static_cast<const uint8_t *>(setting288) + kBuilderWaitOffset, sizeof seconds);
        Qx31SetBuilderWaitSeconds(seconds);
    }
    return 0;
}

extern "C" int32_t QX31usbSetBinarizationParameters(HWND, int16_t Method, int16_t Threshold, float value) {
    // Refused while the unit is closed, and the settings in force then stay; BuilderSetting_Qx31
    // has no such test.
    if (!Qx31IsOpen())
        return kQx31NotOpen;
    Qx31SetBinarization({Method, Threshold, value});
    return 0;
}

// ---- identification and status ----------------------------------------------------------------------------

extern "C" int32_t QX31_Identify(HWND, BYTE *Configuration, char *FwName, char *FwVersion, char *FwDate,
                                 char *SerialNumber, int16_t *value, char *IdentText, char *DrawerRelease) {
    return Qx31Operation("QX31_Identify", 0, 0, [&]() -> int32_t {
        // The outputs are emptied before the open test, so a failed call does not leave old texts
        // in the caller's buffers.
        for (char *text : {FwName, FwVersion, FwDate, SerialNumber, IdentText, DrawerRelease})
            if (text != nullptr) text[0] = '\0';
        // Configuration must have room for at least four bytes.
        if (Configuration != nullptr) std::memset(Configuration, 0, 4);
        if (value != nullptr) *value = 0;
        Qx31Request &q = Qx31().request;
        // The pointers are passed on as they came, null ones included: null means the caller does
        // not want that field.
        q.configuration = Configuration;
        q.fwName = FwName;
        q.fwVersion = FwVersion;
        q.fwDate = FwDate;
        q.serialNumber = SerialNumber;
        q.featureValue = value;
        q.inkJet = IdentText;
        q.drawerRelease = DrawerRelease;
        if (!Qx31IsOpen()) return kQx31NotOpen;
        return WmIdentify_Qx31();
    });
}

extern "C" int32_t QX31_PeripheralStatus(HWND, BYTE *SenseKey, BYTE *StatusBytes) {
    // Neither the busy flag nor the open test is used, so the status can be asked while another
    // operation is running.
    Qx31TraceEnter("QX31_PeripheralStatus", 0);
    uint8_t sense = 0;
    uint8_t status[4] = {};
    int32_t reply = 0;
    // The 16-bit code of the test goes through the error mapping, which writes the driver reply
    // into reply.
    HandCsuApiErr_Qx31(
        static_cast<int16_t>(USBQX_TestUnit_Qx31(Qx31().handle, 0, &sense, status, nullptr, nullptr, nullptr)), 0,
        &reply);
    // Both outputs are filled whatever the reply is; they hold zeros if the test wrote nothing.
    // StatusBytes must have room for four bytes.
    if (SenseKey != nullptr) *SenseKey = sense;
    if (StatusBytes != nullptr) std::memcpy(StatusBytes, status, sizeof status);
    if (SenseKey != nullptr || StatusBytes != nullptr) {
        char line[160] = {};
        // Length of the first part and so the place where the second begins; it stays 0 when only
        // StatusBytes was asked for. snprintf returns the length it wanted to write, hence the
        // comparison with the buffer size before n is used as an offset.
        int n = 0;
        if (SenseKey != nullptr)
            n = std::snprintf(line, sizeof line, "QX31_PeriphStatus( SenseKey = %#x ) - ", sense);
        if (StatusBytes != nullptr && n >= 0 && static_cast<size_t>(n) < sizeof line)
            std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                          "StatusByte[ 0 = %#02x, 1 = %#02x, 2 = %#02x, 3 = %#02x ]", status[0], status[1], status[2],
                          status[3]);
        TraceText("%s", line);
    }
    Qx31TraceExit("QX31_PeripheralStatus", reply);
    return reply;
}

// ---- automatic runs: the run code plugs in here --------------------------------------------------------------

extern "C" int32_t QX31_AutoDocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                                      int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                                      const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                                      float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                                      int16_t FileFormat, int16_t WaitTimeout, int16_t Beep, int32_t SaveMode,
                                      int32_t PageNumber, void *, void *, void *) {
    // A null entry means no run code was plugged in, and the call answers kQx31NotBuilt.
    auto run = Qx31Parts().autoDocHandle;
    // A data call of another thread still taking a record of the last run
    // finishes before the start sets the ring up again.
    std::lock_guard<std::recursive_mutex> ring(Qx31().ringLock);
    if (run == nullptr) {
        Qx31TraceEnter("QX31_AutoDocHandle", Stamp);
        Qx31TraceExit("QX31_AutoDocHandle", kQx31NotBuilt);
        return kQx31NotBuilt;
    }
    // The lock is held until run returns; being recursive, it can be taken again by the run code
    // on this thread. The three unnamed pointers are not passed on.
    return run(hWnd, Stamp, Validate, CodeLine, ScanMode, NumDocument, ClearBlack, Side, SaveImage, DirectoryFile,
               BaseFilename, pos_x, pos_y, sizeW, sizeH, OriginMeasureDoc, Quality, FileFormat, WaitTimeout, Beep,
               SaveMode, PageNumber);
}

extern "C" int32_t QX31_GetDocData(HWND hWnd, char waitMode, int32_t *NrDoc, char *FilenameFront,
                                   char *FilenameBack, char *FilenameFront2, char *FilenameBack2, HANDLE *FrontImage,
                                   HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2, char *CodelineSW,
                                   char *CodelineHW, char *BarCode, int16_t *zeroed, void *, int32_t *PaperGhostReactor,
                                   void *) {
    auto get = Qx31Parts().getDocData;
    if (get == nullptr)
        return kQx31NotBuilt;
    // Two threads taking records at once would hand one record out twice:
    // the second is busy.
    std::unique_lock<std::recursive_mutex> ring(Qx31().ringLock, std::try_to_lock);
    // The lock also fails while a start or QX31_Wait in another thread holds it, and those calls
    // are answered busy too. The same thread is let through, as the mutex is recursive.
    if (!ring.owns_lock()) {
        Qx31TraceEnter("QX31_GetDocData", waitMode);
        Qx31TraceExit("QX31_GetDocData", kQx31Busy);
        return kQx31Busy;
    }
    return get(hWnd, waitMode, NrDoc, FilenameFront, FilenameBack, FilenameFront2, FilenameBack2, FrontImage,
               BackImage, FrontImage2, BackImage2, CodelineSW, CodelineHW, BarCode, zeroed, PaperGhostReactor);
}

extern "C" int32_t QX31_Wait(HWND hWnd, int32_t *Reply, void *) {
    auto wait = Qx31Parts().wait;
    if (wait == nullptr)
        return kQx31NotBuilt;
    // The run's reply is read from the record a data call may be taking.
    std::lock_guard<std::recursive_mutex> ring(Qx31().ringLock);
    // The ring lock is kept for the whole wait, so a data call from another thread gets kQx31Busy
    // in the meantime.
    return wait(hWnd, Reply);
}

// ---- the driver table ----------------------------------------------------------------------------------------

namespace {

// Tries to give back a reservation this process may still hold. It needs the event, so it has to
// run before DllMain_Qx31(0) closes and clears that handle.
void ProcessDetach() {
    Qx31State &s = Qx31();
    if (s.reservationEvent != nullptr)
        WmUnitRelease(&s.reservationOwner, s.reservationEvent, 0);
}

// The entries are matched to the fields of Qx31DriverOps by position alone, so a new one must go
// in at the same place in both. The compiler does not notice a swap of entries with equal
// signatures, such as QX31_Open and QX31_OpenDiagnostica.
const Qx31DriverOps kOps = {
    DllMain_Qx31,
    QX31_Open,
    QX31_OpenDiagnostica,
    QX31usbOpenDownload,
    QX31usbOpenUSB,
    QX31_Close,
    QX31_DocHandle,
    QX31_AutoDocHandle,
    QX31_GetDocData,
    QX31_Wait,
    QX31_ReadCodeline,
    QX31_ReadCodelineWhitOCR,
    QX31_ReadImage,
    QX31_ReadBadge,
    QX31_ReadBadgeWithTimeout,
    QX31_Reset,
    Qx31usbReserved,
    Qx31usbRelease,
    QX31_LoadString,
    QX31_LoadStringWithCounter,
    QX31_LoadDigitalStringWithCounter,
    BuilderSetting_Qx31,
    QX31usbSetBinarizationParameters,
    QX31_Identify,
    QX31_PeripheralStatus,
    ProcessDetach,
    QX31usbConfigDoubleLeafingAndDocLength,
    // settings, printing, diagnostics and service
    QX31_Beep,
    QX31_LED,
    QX31usbSetLightIntensity,
    QX31usbReadCertificate,
    QX31usbWriteCertificate,
    QX31usbInkDetectorLoadCmds,
    QX31usbInkDetectorStatus,
    QX31usbInkDetectorVersion,
    QX31usbUltrasonicLoadCmds,
    QX31usbUltrasonicDLStatus,
    QX31usbUltrasonicVersion,
    QX31usbPinchRoller,
    QX31usbGetPWMValues,
    QX31_ImageCalibration,
    QX31usbGhostReactorReadValue,
    QX31usbGhostReactorSendCmd,
    QX31usbInkDetectorCalibration,
    QX31usbUltrasonicCalibration,
    QX31usbMoveMotor,
    QX31usbPhotosCalibration,
    QX31usbReadAD,
    QX31usbWriteAD,
    QX31usbReadCMC7Signal,
    QX31_ReadE13BSignal,
    QX31usbReadPhotosValue,
    QX31usbReadScannerData,
    QX31_ReadTimeSampleMICR,
    QX31_ReadTrimmerMICR,
    QX31usbUltrasonicReceiveBytes,
    QX31usbUltrasonicSendBytes,
    Qx31ScannerCalibrationForApi,
    QX31_SetSerialNumber,
    QX31_SetTimeSampleMICR,
    QX31_SetTrimmerMICR,
    QX31_TestCinghia,
    Qx31TestCinghiaExForApi,
    QX31_DownloadFirmware,
    QX31_HistoryCommand,
    Qx31WmCloseForApi,
    Qx31WmOpenForApi,
    Qx31ReadCompensationTablesForApi,
};

} // namespace

// The table is constant and lives as long as the library, so the pointer may be kept and must not
// be freed.
const Qx31DriverOps *Qx31DriverTable() { return &kOps; }
