// QX640 / QX650 link layer: device table, exchange frame, open and
// identification, test unit, set window, diagnostic commands, firmware
// lines and reply mapping.
#include "Qx6xxLink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Qx6xxLinkFrame.h"
#include "DrvMetrix.h"
#include "DrvPipes.h"
#include "DrvTrace.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// Turns handle-based calls into command blocks for a USB unit, and the unit's answers into 16-bit
// replies. A handle is an index into a table of device records, so USB_Open_Qx640 has to succeed
// before the other handle calls can find a unit. A command takes a Qx6xxUsbEventHold, writes its
// block and, where the unit answers, reads a fixed-length answer under the same hold. A failed
// write goes through USBRetryConnection_Qx640, which may reopen the pipes and send the block
// again. Transport errors travel apart from replies, in winErr, until TraceSystemReply_Qx6xx folds
// them into the reply.
void Qx6xxTrace(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    DrvTraceV(format, args);
    va_end(args);
}

// ---- pipes -------------------------------------------------------------------------

namespace {

// Atomic, so the observer can be swapped while another thread is writing.
std::atomic<Qx6xxWriteObserver> g_observer{nullptr};
// The index is the handle given to callers; a null entry is a free slot.
UsbDevice_Qx6xx *g_devices[kQx6xxDeviceSlots] = {};
// Process-wide flag, set once an open succeeds through WinUSB. The choice of pipe calls does not
// depend on it but on the winUsb field of each record.
bool g_winUsbMode = false;
// The identifier tried last by USB_Open_Qx640. USBRetryConnection_Qx640 reopens with it, so it has
// to outlive the open call.
char g_unitId[32] = QXUSB_ID_QX6XX_A;

} // namespace

void Qx6xxSetWriteObserver(Qx6xxWriteObserver observer)
{
    g_observer.store(observer);
}

// Every block leaves through here, including the resend after a reconnection. The observer runs
// before the write, so it also sees blocks that then fail: a block that is lost and sent again is
// reported twice.
bool Qx6xxPipeWrite(UsbDevice_Qx6xx *dev, const uint8_t *data, uint32_t length, uint32_t *err)
{
    // Loaded once into a local, so the pointer tested is the pointer called even if the observer
    // is changed in between.
    if (Qx6xxWriteObserver obs = g_observer.load())
        obs(data, length);
    return DrvPipeWriteWhole(dev->pipes, dev->winUsb != 0, data, length, err);
}

bool Qx6xxPipeRead(UsbDevice_Qx6xx *dev, bool data, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err)
{
    // Command answers come in on Read1; Read2 is used only when the caller asks for the data pipe.
    HANDLE pipe = data ? dev->pipes.Read2 : dev->pipes.Read1;
    return DrvPipeRead(dev->pipes, dev->winUsb != 0, pipe, buffer, length, got, err);
}

// ---- device table ------------------------------------------------------------------

uint16_t AllocUsbDevice_Qx6xx(UsbDevice_Qx6xx **dev, uint16_t *handle)
{
    // The lowest free slot wins, so a handle number comes back into use after its device is freed.
    // A full table and a failed allocation both give 0xFFFF, and then neither output is written.
    for (uint16_t i = 0; i < kQx6xxDeviceSlots; ++i) {
        if (g_devices[i] != nullptr)
            continue;
        // GPTR zeroes the record: winUsb starts at 0, and the text fields are empty until the
        // first inquiry fills them.
        auto *rec = static_cast<UsbDevice_Qx6xx *>(GlobalAlloc(GPTR, sizeof(UsbDevice_Qx6xx)));
        if (rec == nullptr)
            return 0xFFFF;
        g_devices[i] = rec;
        *dev = rec;
        *handle = i;
        return 0;
    }
    return 0xFFFF;
}

UsbDevice_Qx6xx *UsbDeviceFromHandle_Qx6xx(uint16_t handle)
{
    return handle < kQx6xxDeviceSlots ? g_devices[handle] : nullptr;
}

uint16_t CloseUsbPipes_Qx6xx(UsbDevice_Qx6xx *dev)
{
    if (dev == nullptr)
        return 0;
    DrvClosePipes(dev->pipes, dev->winUsb != 0, nullptr);
    return 0;
}

// An unknown or already freed handle is accepted quietly with 0. The pipes are closed first
// because they are stored in the record that GlobalFree releases.
uint16_t FreeUsbDevice_Qx6xx(uint16_t handle)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return 0;
    CloseUsbPipes_Qx6xx(dev);
    GlobalFree(dev);
    g_devices[handle] = nullptr;
    return 0;
}

bool Qx6xxWinUsbMode()
{
    return g_winUsbMode;
}

// ---- exchange frame ----------------------------------------------------------------

namespace {

HANDLE UsbEvent()
{
    // An auto-reset event that starts signalled works as a lock: one successful wait consumes the
    // signal and SetEvent gives it back. The name makes it common to all processes that open it.
    // The handle is created once, on first use, and kept for the life of the process.
    static HANDLE event = CreateEventA(nullptr, FALSE, TRUE, kQx6xxUsbEventName);
    return event;
}

} // namespace

Qx6xxUsbEventHold::~Qx6xxUsbEventHold()
{
    Release();
}

// Waits in slices so that messages are pumped between them and the calling thread's windows stay
// responsive. If the event could not be created, Take returns true with held_ still null: the
// exchange goes on without the lock and Release has nothing to signal. On false, winErr is set and
// nothing is held.
bool Qx6xxUsbEventHold::Take(uint32_t *winErr)
{
    HANDLE event = UsbEvent();
    if (event == nullptr)
        return true;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // The event has no owning thread, so a second Take made while this thread already holds it
        // would wait until the limit. That is why helpers that run under a hold must not take one
        // themselves.
        DWORD w = WaitForSingleObject(event, kQx6xxUsbEventSliceMs);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            held_ = event;
            return true;
        }
        QxPumpMessages();
        // Another process holding the event for a minute has lost its unit.
        if (w == WAIT_FAILED || GetTickCount64() - start > kQx6xxUsbEventLimitMs) {
            *winErr = ERROR_SEM_TIMEOUT;
            return false;
        }
    }
}

// Clearing held_ makes a second call harmless, so an explicit Release followed by the destructor
// signals the event only once. A doubled signal could let in a waiter while another holder is
// still at work.
void Qx6xxUsbEventHold::Release()
{
    if (held_ != nullptr) {
        SetEvent(held_);
        held_ = nullptr;
    }
}

// Returns true if the block went out, either at once or after a reconnection; in the second case
// winErr is back to 0. With retry false the first error is final. The caller should already hold
// the device event, because the resend happens inside this call.
bool Qx6xxWriteBlock(UsbDevice_Qx6xx *dev, const uint8_t *block, uint32_t length, bool retry, uint32_t *winErr)
{
    uint32_t err = 0;
    if (Qx6xxPipeWrite(dev, block, length, &err))
        return true;
    *winErr = err;
    if (!retry)
        return false;
    *winErr = USBRetryConnection_Qx640(err, dev, block, length);
    return *winErr == 0;
}

bool Qx6xxReadAnswer(UsbDevice_Qx6xx *dev, uint8_t *buffer, uint32_t length, uint32_t *winErr)
{
    uint32_t got = 0;
    uint32_t err = 0;
    // A failed read that brought no error code becomes ERROR_GEN_FAILURE, since callers detect
    // failure by winErr being non-zero.
    if (!Qx6xxPipeRead(dev, false, buffer, length, &got, &err)) {
        *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
        return false;
    }
    if (got != length) {
        *winErr = ERROR_GEN_FAILURE; // an answer cut short is not an answer
        return false;
    }
    return true;
}

// ---- replies -----------------------------------------------------------------------

uint16_t UsbIoError_Qx6xx(uint8_t senseKey)
{
    Qx6xxTrace("UsbIoError_Qx6xx - QX reply %#x", senseKey);
    // Keys in this list pass through unchanged, so 2 stays 2, which is the value the busy loop in
    // CommandWithStatus tests for. A key such as 7 is not listed and becomes kQx6xxReplyUnknown.
    switch (senseKey) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 11: case 16: case 25: case 32:
    case 41: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 63: case 133:
        return senseKey;
    default:
        return kQx6xxReplyUnknown;
    }
}

// Merges the transport error into the reply. ERROR_ALREADY_EXISTS counts as success, like 0. A
// reply the unit has already given is kept: reply 2 with an error stays 2, while reply 0 with an
// error becomes kQx6xxReplyWinError. The return value is always 0; the result is in *reply.
int TraceSystemReply_Qx6xx(uint16_t *reply, uint32_t winErr, const char *label)
{
    if (winErr == 0 || winErr == ERROR_ALREADY_EXISTS)
        return 0;
    if (*reply == 0)
        *reply = kQx6xxReplyWinError;
    Qx6xxTrace("TraceSystemReply_Qx6xx %d, WinErr %ld (%s)", *reply, static_cast<long>(winErr), label);
    return 0;
}

// ---- reconnection --------------------------------------------------------------------

namespace {

uint16_t OpenPath(UsbDevice_Qx6xx *dev, const char *unitId, bool winUsb, uint32_t *err)
{
    // Clears any older error of this thread, so that a failed open which sets no code reports 0
    // and not an unrelated earlier error.
    SetLastError(0);
    uint16_t rc = winUsb ? DrvOpenWinUsb(dev->pipes, unitId) : DrvOpenPipes(dev->pipes, unitId);
    *err = rc == 0 ? 0 : GetLastError();
    return rc;
}

} // namespace

// Returns 0 once the block has been sent again, otherwise an error code. It writes through
// Qx6xxPipeWrite and not Qx6xxWriteBlock, so a second failure ends here and does not start another
// reconnection.
uint32_t USBRetryConnection_Qx640(uint32_t winErr, UsbDevice_Qx6xx *dev, const uint8_t *bytes, uint32_t count)
{
    DrvMetrixWriteLog(8, 10, 0, 0, "", "Connection QX640 lost !", static_cast<int32_t>(winErr), 0);
    // Only these two codes lead to a reopen. Any other error goes back unchanged with the pipes
    // left as they are.
    if (winErr != ERROR_INVALID_HANDLE && winErr != ERROR_BAD_COMMAND)
        return winErr;
    CloseUsbPipes_Qx6xx(dev);
    uint32_t err = 0;
    uint16_t rc = OpenPath(dev, g_unitId, dev->winUsb != 0, &err);
    Qx6xxTrace(dev->winUsb ? "USB_Open_Qx640 - EnumerateHostControllers WinUsb Reply = %d, WinErr = %d"
                           : "USB_Open_Qx640 - EnumerateHostControllers Reply = %d, WinErr = %d",
               rc, static_cast<int>(err));
    // Falls back on the original error when the open gave none, so a failed reopen is never taken
    // for success.
    if (rc != 0)
        return err != 0 ? err : winErr;
    DrvMetrixConnect(602, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    uint32_t werr = 0;
    return Qx6xxPipeWrite(dev, bytes, count, &werr) ? 0 : werr;
}

// ---- open, close, identification ----------------------------------------------------

namespace {

// Zeroes the whole field and copies at most fieldSize - 1 bytes, so the text is always terminated:
// 15 source bytes in a 16-byte field leave the last byte 0. Clearing first also removes the tail
// of a longer earlier text.
void CopyField(char *field, size_t fieldSize, const uint8_t *src, size_t count)
{
    std::memset(field, 0, fieldSize);
    std::memcpy(field, src, count < fieldSize ? count : fieldSize - 1);
}

// The length is bounded by the field, not by the output, whose size is unknown here: the caller's
// buffer must hold the text and its terminator. A null output is skipped.
void CopyOut(char *out, const char *field, size_t fieldSize)
{
    if (out == nullptr)
        return;
    size_t n = strnlen(field, fieldSize - 1);
    std::memcpy(out, field, n);
    out[n] = 0;
}

// Always returns 0; success shows only in winErr being 0. The hold covers both the write and the
// read, so no other exchange that takes the event can come between the request and its answer.
uint16_t Inquiry(UsbDevice_Qx6xx *dev, uint8_t opcode, uint8_t *answer, uint32_t *winErr)
{
    Qx6xxUsbEventHold hold;
    *winErr = 0;
    if (!hold.Take(winErr))
        return 0;
    const uint8_t block[2] = {opcode, opcode};
    if (!Qx6xxWriteBlock(dev, block, 2, true, winErr))
        return 0;
    Qx6xxReadAnswer(dev, answer, kQx6xxInquiryBytes, winErr);
    return 0;
}

// The inquiry's texts to the caller's outputs (the date goes apart: the
// identification takes it from the extended inquiry only).
void CopyIdentity(const UsbDevice_Qx6xx *dev, uint8_t *config, char *vendorId, char *productId, char *kestroId,
                  char *inkJetId, char *serialNumber)
{
    if (config != nullptr)
        std::memcpy(config, dev->Config, 4);
    CopyOut(vendorId, dev->VendorID, sizeof dev->VendorID);
    CopyOut(productId, dev->ProductID, sizeof dev->ProductID);
    CopyOut(kestroId, dev->KestroID, sizeof dev->KestroID);
    CopyOut(inkJetId, dev->InkJetID, sizeof dev->InkJetID);
    CopyOut(serialNumber, dev->SerialNumber, sizeof dev->SerialNumber);
}

} // namespace

// Cuts the answer into adjacent fixed-width fields: 4 + 15 = 19, then 24, 34, 44, 52, ending at
// byte 64. On an error the record keeps what it held before, so callers may still copy out older
// texts, or empty ones on a new record.
uint16_t USBInquiry_Qx6xx(UsbDevice_Qx6xx *dev, uint32_t *winErr)
{
    uint8_t a[kQx6xxInquiryBytes] = {};
    Inquiry(dev, 0x12, a, winErr);
    if (*winErr != 0)
        return 0;
    std::memcpy(dev->Config, a, 4);
    CopyField(dev->VendorID, sizeof dev->VendorID, a + 4, 15);
    CopyField(dev->ProductID, sizeof dev->ProductID, a + 19, 5);
    CopyField(dev->KestroID, sizeof dev->KestroID, a + 24, 10);
    CopyField(dev->InkJetID, sizeof dev->InkJetID, a + 34, 10);
    CopyField(dev->Date_FW, sizeof dev->Date_FW, a + 44, 8);
    CopyField(dev->SerialNumber, sizeof dev->SerialNumber, a + 52, 12);
    return 0;
}

// Replaces the Date_FW that the plain inquiry stored, so it has to run after USBInquiry_Qx6xx for
// its own date to remain. Byte B comes before byte A in the answer.
uint16_t USBInquiry_Exp_Qx6xx(UsbDevice_Qx6xx *dev, uint32_t *winErr)
{
    uint8_t a[kQx6xxInquiryBytes] = {};
    Inquiry(dev, 0x14, a, winErr);
    if (*winErr != 0)
        return 0;
    CopyField(dev->Date_FW, sizeof dev->Date_FW, a, 10);
    dev->ExtByteB = a[10];
    dev->ExtByteA = a[11];
    CopyField(dev->ExtText, sizeof dev->ExtText, a + 12, 10);
    return 0;
}

// Tries both identifiers through the ordinary driver, then both through WinUSB. An inquiry that
// fails after the pipes are open does not undo the open: the handle is set and stays valid
// although the reply is non-zero, so the caller still has to close it.
uint16_t USB_Open_Qx640(uint16_t *handle, uint8_t *config, char *vendorId, char *productId, char *dateFw,
                        char *kestroId, char *inkJetId, char *serialNumber)
{
    UsbDevice_Qx6xx *dev = nullptr;
    uint16_t slot = 0;
    if (AllocUsbDevice_Qx6xx(&dev, &slot) != 0)
        return kQx6xxReplyNoSlot;
    uint32_t err = 0;
    uint16_t rc = kQx6xxReplyNotFound;
    for (const char *id : {kQx6xxUnitIdA, kQx6xxUnitIdB}) {
        snprintf(g_unitId, sizeof g_unitId, "%s", id);
        rc = OpenPath(dev, id, false, &err);
        // Only "not found" moves on to the next identifier. Success or any other failure ends the
        // search, and the WinUSB pass is then skipped as well.
        if (rc != kQx6xxReplyNotFound)
            break;
    }
    Qx6xxTrace("USB_Open_Qx640 - EnumerateHostControllers( reply = %d )", rc);
    if (rc == kQx6xxReplyNotFound) {
        for (const char *id : {kQx6xxUnitIdA, kQx6xxUnitIdB}) {
            snprintf(g_unitId, sizeof g_unitId, "%s", id);
            rc = OpenPath(dev, id, true, &err);
            if (rc != kQx6xxReplyNotFound)
                break;
        }
        Qx6xxTrace("USB_Open_Qx640 - EnumerateHostControllers 2 reply %d", rc);
        if (rc == 0) {
            // Set only after the WinUSB open has succeeded, and before the inquiry, because reads,
            // writes, closing and reconnection all choose their calls by this field.
            dev->winUsb = 1;
            g_winUsbMode = true;
        }
    }
    // Whatever the open failure was, the caller gets kQx6xxReplyNotFound; the exact code appears
    // only in the trace. Freeing the slot here keeps failed opens from filling the table.
    if (rc != 0) {
        FreeUsbDevice_Qx6xx(slot);
        return kQx6xxReplyNotFound;
    }
    *handle = slot;
    uint32_t winErr = 0;
    USBInquiry_Qx6xx(dev, &winErr);
    CopyIdentity(dev, config, vendorId, productId, kestroId, inkJetId, serialNumber);
    CopyOut(dateFw, dev->Date_FW, sizeof dev->Date_FW);
    uint16_t reply = 0;
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_Open_Qx640");
    return reply;
}

uint16_t USB_Close_Qx6xx(uint16_t handle)
{
    if (UsbDeviceFromHandle_Qx6xx(handle) == nullptr)
        return kQx6xxReplyNoDevice;
    return FreeUsbDevice_Qx6xx(handle);
}

// Asks the unit again rather than returning stored texts. The date, both extra bytes and the extra
// text are written only for units that pass the extended check, so callers should preset those
// outputs.
uint16_t USB_Identify_Qx6xx(uint16_t handle, uint8_t *config, char *vendorId, char *productId, char *dateFw,
                            char *kestroId, char *inkJetId, char *serialNumber, uint8_t *extByteA,
                            uint8_t *extByteB, char *extText)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    uint32_t winErr = 0;
    USBInquiry_Qx6xx(dev, &winErr);
    CopyIdentity(dev, config, vendorId, productId, kestroId, inkJetId, serialNumber);
    // The check reads the caller's own buffers, so passing null for vendorId or productId also
    // turns the extended inquiry off. The product text is compared by its first character alone:
    // "4.10" passes, "3.90" does not.
    if (vendorId != nullptr && std::strncmp(vendorId, "D.V.K.  QX640/6", 15) == 0 && productId != nullptr &&
        productId[0] >= '4') {
        uint32_t extErr = 0;
        USBInquiry_Exp_Qx6xx(dev, &extErr);
        // The first error wins; the extended one is reported only if the plain inquiry succeeded.
        if (winErr == 0)
            winErr = extErr;
        CopyOut(dateFw, dev->Date_FW, sizeof dev->Date_FW);
        if (extByteA != nullptr)
            *extByteA = dev->ExtByteA;
        if (extByteB != nullptr)
            *extByteB = dev->ExtByteB;
        CopyOut(extText, dev->ExtText, sizeof dev->ExtText);
    }
    uint16_t reply = 0;
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_Identify_Qx6xx");
    return reply;
}

// ---- test unit, set window, diagnostic commands ----------------------------------------

namespace {

// Expects the caller to hold the device event and takes none itself. On a transport error it
// returns 0 with winErr set and leaves the outputs alone. Without a senseKey pointer the reply
// stays 0 whatever the unit reported, so a caller that needs the unit's state must pass one.
uint16_t TestUnitLocked(UsbDevice_Qx6xx *dev, uint8_t *senseKey, uint8_t *status, uint16_t *codelineLength,
                        uint32_t *lengthA, uint32_t *lengthB, uint32_t *winErr)
{
    const uint8_t block[2] = {0x03, 0x03};
    uint8_t a[kQx6xxStatusBytes] = {};
    if (!Qx6xxWriteBlock(dev, block, 2, true, winErr) || !Qx6xxReadAnswer(dev, a, sizeof a, winErr))
        return 0;
    uint16_t reply = 0;
    if (senseKey != nullptr) {
        *senseKey = a[1];
        reply = UsbIoError_Qx6xx(a[1]);
    }
    if (status != nullptr)
        std::memcpy(status, a + 2, 4);
    if (codelineLength != nullptr)
        *codelineLength = static_cast<uint16_t>(a[6] | (a[7] << 8));
    // Little-endian, low byte first: 00 02 00 00 gives 512. The casts come before the shifts so
    // that a top byte of 0x80 or more is not shifted into the sign bit of an int. Both length
    // outputs receive this same value.
    const uint32_t len = static_cast<uint32_t>(a[8]) | (static_cast<uint32_t>(a[9]) << 8) |
                         (static_cast<uint32_t>(a[10]) << 16) | (static_cast<uint32_t>(a[11]) << 24);
    if (lengthA != nullptr)
        *lengthA = len;
    if (lengthB != nullptr)
        *lengthB = len;
    return reply;
}

// Sends the opcode and payload as one block, then maps the second byte of the status answer to a
// reply. On a transport error it returns 0 with winErr set, so the reply means nothing until
// winErr has been checked.
uint16_t CommandWithStatus(UsbDevice_Qx6xx *dev, uint8_t opcode, const uint8_t *payload, uint16_t length,
                           int busyWait, uint32_t *winErr)
{
    *winErr = 0;
    // Widened before adding 1, so a length of 65535 gives 65536 bytes.
    std::vector<uint8_t> block(static_cast<size_t>(length) + 1);
    block[0] = opcode;
    if (length != 0)
        std::memcpy(block.data() + 1, payload, length);
    uint16_t reply = 0;
    {
        // This scope ends before the polling starts. If the hold were still alive, the Take in the
        // loop below would wait on an event that this very thread had consumed.
        Qx6xxUsbEventHold hold;
        if (!hold.Take(winErr))
            return 0;
        uint8_t a[kQx6xxStatusBytes] = {};
        if (!Qx6xxWriteBlock(dev, block.data(), static_cast<uint32_t>(block.size()), true, winErr) ||
            !Qx6xxReadAnswer(dev, a, sizeof a, winErr))
            return 0;
        reply = UsbIoError_Qx6xx(a[1]);
    }
    if (!busyWait)
        return reply;
    // Busy polling takes the device event anew for every poll.
    const ULONGLONG start = GetTickCount64();
    // Polls at once and then pauses between polls. If the limit runs out the reply is still 2, so
    // the caller can tell that the unit remained busy.
    while (reply == 2 && GetTickCount64() - start < kQx6xxBusyLimitMs) {
        uint8_t sense = 0;
        uint32_t err = 0;
        {
            Qx6xxUsbEventHold hold;
            if (!hold.Take(&err)) {
                *winErr = err;
                return 0;
            }
            // The sense pointer has to be passed although its value is not used here: with null,
            // TestUnitLocked would return 0 and the loop would end while the unit was still busy.
            reply = TestUnitLocked(dev, &sense, nullptr, nullptr, nullptr, nullptr, &err);
        }
        if (err != 0) {
            *winErr = err;
            return reply;
        }
        if (reply == 2)
            Sleep(kQx6xxBusyPauseMs);
    }
    return reply;
}

} // namespace

// winErr may be null here, but then a transport error cannot be told from success, since both can
// return 0.
uint16_t USBTestUnit_Qx6xx(UsbDevice_Qx6xx *dev, uint8_t *senseKey, uint8_t *status, uint16_t *codelineLength,
                           uint32_t *lengthA, uint32_t *lengthB, uint32_t *winErr)
{
    uint32_t localErr = 0;
    uint32_t *err = winErr != nullptr ? winErr : &localErr;
    *err = 0;
    Qx6xxUsbEventHold hold;
    if (!hold.Take(err))
        return 0;
    return TestUnitLocked(dev, senseKey, status, codelineLength, lengthA, lengthB, err);
}

// The answer goes into locals first and reaches the caller only if the transport worked. On an
// error the two lengths and the codeline length read 0, while senseKey and status keep what the
// caller had in them.
uint16_t USB_ReqSense_Qx6xx(uint16_t handle, uint8_t *senseKey, uint8_t *status, uint16_t *codelineLength,
                            uint32_t *lengthA, uint32_t *lengthB)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    if (codelineLength != nullptr)
        *codelineLength = 0;
    if (lengthA != nullptr)
        *lengthA = 0;
    if (lengthB != nullptr)
        *lengthB = 0;
    uint8_t sense = 0;
    uint8_t st[4] = {};
    uint16_t cl = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t winErr = 0;
    // The sense key is always asked for: a unit error must not read as success.
    uint16_t reply = USBTestUnit_Qx6xx(dev, &sense, st, &cl, &a, &b, &winErr);
    if (winErr == 0) {
        if (senseKey != nullptr)
            *senseKey = sense;
        if (status != nullptr)
            std::memcpy(status, st, 4);
        if (codelineLength != nullptr)
            *codelineLength = cl;
        if (lengthA != nullptr)
            *lengthA = a;
        if (lengthB != nullptr)
            *lengthB = b;
    }
    Qx6xxTrace("USB_ReqSense_Qx6xx( Status = %#x, StatusByte[ 0 = %#02x, 1 = %#02x, 2 = %#02x, 3 = %#02x ])", reply,
               st[0], st[1], st[2], st[3]);
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_ReqSense_Qx6xx");
    return reply;
}

// winErr must not be null in this call and the two below, because it is written and read without a
// check.
uint16_t USBSetWindow_Qx6xx(UsbDevice_Qx6xx *dev, const uint8_t *payload, uint16_t length, int busyWait,
                            uint32_t *winErr)
{
    uint16_t reply = CommandWithStatus(dev, 0x24, payload, length, busyWait, winErr);
    TraceSystemReply_Qx6xx(&reply, *winErr, "USBSetWindow_Qx6xx");
    return reply;
}

uint16_t USBSendCmd2_Qx6xx(UsbDevice_Qx6xx *dev, const uint8_t *payload, uint16_t length, int busyWait,
                           uint32_t *winErr)
{
    uint16_t reply = CommandWithStatus(dev, 0x23, payload, length, busyWait, winErr);
    TraceSystemReply_Qx6xx(&reply, *winErr, "USBSendCmd2_Qx6xx");
    return reply;
}

// No answer is read, so reply 0 means only that the block was written, not that the unit accepted
// it.
uint16_t USBSendCmd_Qx6xx(UsbDevice_Qx6xx *dev, const uint8_t *payload, uint16_t length, uint32_t *winErr)
{
    *winErr = 0;
    std::vector<uint8_t> block(static_cast<size_t>(length) + 1);
    block[0] = 0x23;
    if (length != 0)
        std::memcpy(block.data() + 1, payload, length);
    Qx6xxUsbEventHold hold;
    if (!hold.Take(winErr))
        return kQx6xxReplyWinError;
    uint16_t reply = 0;
    Qx6xxWriteBlock(dev, block.data(), static_cast<uint32_t>(block.size()), true, winErr);
    TraceSystemReply_Qx6xx(&reply, *winErr, "USBSendCmd_Qx6xx");
    return reply;
}

// ---- firmware line, serial number, history ------------------------------------------------

uint16_t USB_Download_Qx640(uint16_t handle, char *line, uint32_t length)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    // Only lines that start with "WD" are framed, as STX, text, ETX and a checksum that XORs
    // everything before it. "WD01" becomes 02 57 44 30 31 03 13, 7 bytes from 4. The caller's
    // buffer is changed in place. Other lines go out as they are.
    if (line[0] == 'W' && line[1] == 'D') {
        const size_t n = std::strlen(line);
        // Copies n + 1 bytes so the terminator moves too; memmove is needed because source and
        // target overlap.
        std::memmove(line + 1, line, n + 1);
        line[0] = 0x02;
        line[n + 1] = 0x03;
        uint8_t x = 0;
        for (size_t i = 0; i <= n + 1; ++i)
            x ^= static_cast<uint8_t>(line[i]);
        line[n + 2] = static_cast<char>(x);
        line[n + 3] = 0;
        // The checksum may be 0: the framed length is counted, not measured.
        if (length == 0)
            length = static_cast<uint32_t>(n + 3);
    } else if (length == 0) {
        length = static_cast<uint32_t>(std::strlen(line));
    }
    uint32_t winErr = 0;
    uint16_t reply = 0;
    {
        Qx6xxUsbEventHold hold;
        if (!hold.Take(&winErr))
            return kQx6xxReplyWinError;
        uint8_t answer = 0;
        if (Qx6xxWriteBlock(dev, reinterpret_cast<const uint8_t *>(line), length, true, &winErr) &&
            Qx6xxReadAnswer(dev, &answer, 1, &winErr))
            reply = answer == 0x06 ? 0 : answer == 0x15 ? kQx6xxReplyFwRefused : kQx6xxReplyFwOther;
    }
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_Download_Qx640");
    return reply;
}

uint16_t USB_WriteSerialNr_Qx6xx(uint16_t handle, const char *serial, uint8_t value)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    uint8_t block[14] = {0x04, value};
    // The serial number has 12 bytes in the block. A shorter one is padded with zeros, so "ABC123"
    // leaves six, and a longer one is cut at 12 without a terminator.
    std::memcpy(block + 2, serial, strnlen(serial, 12));
    uint32_t winErr = 0;
    uint16_t reply = 0;
    {
        Qx6xxUsbEventHold hold;
        if (!hold.Take(&winErr))
            return kQx6xxReplyWinError;
        uint8_t a[kQx6xxStatusBytes] = {};
        if (Qx6xxWriteBlock(dev, block, sizeof block, true, &winErr) && Qx6xxReadAnswer(dev, a, sizeof a, &winErr))
            reply = UsbIoError_Qx6xx(a[1]);
    }
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_WriteSerialNr_Qx6xx");
    return reply;
}

uint16_t USB_ReadHistory_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    uint32_t winErr = 0;
    // Type 245 with dataPipe 0 lies outside the header's rounding rule, so length is asked for as
    // given.
    uint16_t reply = USBReadData_Qx6xx(dev, buffer, 245, 0, 0, 0, 0, 0, length, 0, &winErr);
    Qx6xxTrace("USB_ReadHistory_Qx6xx - QXReply = %d", reply);
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_ReadHistory_Qx6xx");
    return reply;
}

// ---- unit message, byte blocks ------------------------------------------------------------

uint16_t USB_SendMessage_Qx6xx(uint16_t handle, uint8_t operation, uint16_t *valueA, uint16_t *valueB,
                               uint8_t *message)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    // Only the low byte of each value is sent: 300 goes out as 44. Bytes not listed are zero, so a
    // null message sends 17 zeros. 5 + 17 fills the 22 bytes exactly.
    uint8_t block[22] = {0x26, operation, static_cast<uint8_t>(valueA != nullptr ? *valueA : 0), 0x00,
                         static_cast<uint8_t>(valueB != nullptr ? *valueB : 0)};
    // A message that is given must always be 17 bytes long, for reading here and for writing back
    // under operation 0.
    if (message != nullptr)
        std::memcpy(block + 5, message, 17);
    uint32_t winErr = 0;
    uint16_t reply = 0;
    {
        Qx6xxUsbEventHold hold;
        if (!hold.Take(&winErr))
            return kQx6xxReplyWinError;
        uint8_t a[kQx6xxStatusBytes] = {};
        if (Qx6xxWriteBlock(dev, block, sizeof block, true, &winErr) && Qx6xxReadAnswer(dev, a, sizeof a, &winErr)) {
            reply = UsbIoError_Qx6xx(a[1]);
            // Only a unit that took the command (or is busy with it) answers.
            if (reply == 0 || reply == 2) {
                uint8_t answer[18] = {};
                // The second answer is read under the same hold as the command, so that another
                // exchange cannot take it from the pipe.
                if (operation == 0) {
                    // A short answer is an error, but what came is kept.
                    Qx6xxReadAnswer(dev, answer, 18, &winErr);
                    if (valueB != nullptr)
                        *valueB = answer[0];
                    if (message != nullptr)
                        std::memcpy(message, answer + 1, 17);
                } else if (operation == 4) {
                    Qx6xxReadAnswer(dev, answer, 1, &winErr);
                    if (valueA != nullptr)
                        *valueA = answer[0];
                }
            }
        }
    }
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_SendMessage_Qx6xx");
    return reply;
}

uint16_t USB_SendNrBytes_Qx6xx(uint16_t handle, const uint8_t *bytes, uint32_t count)
{
    UsbDevice_Qx6xx *dev = UsbDeviceFromHandle_Qx6xx(handle);
    if (dev == nullptr)
        return kQx6xxReplyNoDevice;
    // The count goes out low byte first: 1000 is sent as E8 03 00 00.
    const uint8_t header[5] = {0x25, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    uint32_t winErr = 0;
    uint16_t reply = 0;
    {
        Qx6xxUsbEventHold hold;
        if (!hold.Take(&winErr))
            return kQx6xxReplyWinError;
        uint8_t a[kQx6xxStatusBytes] = {};
        if (Qx6xxWriteBlock(dev, header, sizeof header, true, &winErr) &&
            Qx6xxReadAnswer(dev, a, sizeof a, &winErr)) {
            reply = UsbIoError_Qx6xx(a[1]);
            // The bytes follow only if the unit accepted the header or is busy with it; any other
            // sense key ends the exchange there. A count of 0 sends the header alone, and bytes is
            // then not used.
            if ((reply == 0 || reply == 2) && count != 0)
                Qx6xxWriteBlock(dev, bytes, count, true, &winErr);
        }
    }
    TraceSystemReply_Qx6xx(&reply, winErr, "USB_SendNrBytes_Qx6xx");
    return reply;
}
