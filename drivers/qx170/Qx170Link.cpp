// QX170 link layer: device table, command lock, the exchanges and their
// wrappers.
#include "Qx170Link.h"
#include "Qx170LinkLock.h"
#include "DrvMetrix.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DrvTrace.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// Carries commands to the unit over USB and turns the outcome into a 16-bit reply. A handle is a
// slot in a small device table; the wrappers look the device up, build the payload and call one of
// the exchange functions. An exchange takes the command lock, writes the command, reads its
// fixed-size answer or streamed data and gives the lock back. Windows errors travel in a separate
// output and are folded into the reply by Qx170TraceSystemReply_Qx170-style tracing at the end.
// Waiting for a busy unit happens after the lock is given back, because the test unit command
// takes the lock itself.
void Qx170Trace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    DrvTraceV(format, args);
    va_end(args);
}

// The limits are shared and handed out by reference. The waiting loops read them again on each
// pass, so a changed limit also affects a wait that has already begun.
Qx170LinkLimits &Qx170Limits() {
    static Qx170LinkLimits limits;
    return limits;
}

namespace {

// The index is the handle given to callers, and a null entry is a free slot. The table owns the
// memory of its devices: USB_Open_Qx170 allocates it, and USB_Close_Qx170 or a failed open frees
// it.
UsbDevice_Qx170 *g_devices[kQx170DeviceSlots] = {};
// Set when a first search finds its unit through WinUSB, and not cleared when that device closes.
// The reconnect path goes by the device's own winUsb flag instead.
bool g_winUsb = false;
constexpr uint32_t kLockSliceMs = 100;
constexpr uint32_t kBusyPollMs = 33;
constexpr uint32_t kAnswerPiece = 65536;
constexpr uint32_t kPieceSliceMs = 50;

// ---- command lock ------------------------------------------------------------

HANDLE UsbEvent() {
    // Created once, on first use. The event is auto-reset and starts signalled, so it works as a
    // lock with one place: a successful wait takes the signal and SetEvent puts it back. It has a
    // name, so processes that build the same name share one lock.
    static HANDLE event = [] {
        std::string name = std::string(QxObjectPrefix()) + "QX170_USB_EVENT";
        return CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    }();
    return event;
}

} // namespace

// Taken in slices, pumping the caller's messages between them; bounded by
// a setting so that a peer that never lets go cannot hang the host.
bool Qx170Lock::Take(uint32_t *winErr) {
    HANDLE event = UsbEvent();
    // Without an event the command still goes ahead. Take answers true and does not set held_.
    if (event == nullptr)
        return true;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD w = WaitForSingleObject(event, kLockSliceMs);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            held_ = event;
            return true;
        }
        if (w == WAIT_FAILED) {
            *winErr = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_HANDLE;
            return false;
        }
        Qx170Trace("USB_EVENT_Qx170 - waiting");
        // Message handlers of the host can run inside this call, before the command has been sent.
        QxPumpMessages();
        // The time is tested after a slice, so the limit is met in steps of roughly 100 ms: a
        // limit of 250 gives up at about 300. Even a limit of 0 allows one full slice.
        if (GetTickCount64() - start >= Qx170Limits().lockWaitMs) {
            *winErr = ERROR_TIMEOUT;
            return false;
        }
    }
}

// Clearing held_ makes a second call harmless, and USB_SendCmdNoAnswer_Qx170ve relies on that. A
// second SetEvent could admit another command while a new holder is still in its exchange.
void Qx170Lock::Give() {
    if (held_ != nullptr)
        SetEvent(held_);
    held_ = nullptr;
}

// A Windows error turns reply 0 into kQx170ReplyWinError, while a reply that is already set stays
// as it is. The function can therefore be applied at each level of a call: the inner call sets the
// reply and the outer ones only add their trace line. ERROR_ALREADY_EXISTS does not count as a
// failure here.
uint16_t Qx170TraceSystemReply(uint16_t reply, uint32_t winErr, const char *name) {
    if (winErr != 0 && winErr != ERROR_ALREADY_EXISTS) {
        if (reply == 0)
            reply = kQx170ReplyWinError;
        Qx170Trace("TraceSystemReply_Qx170( %s ) Reply = %d, WinErr = %ld", name, reply, static_cast<long>(winErr));
    }
    return reply;
}

namespace {

// A first search tries the unit's own pipes and turns to WinUSB only when they answer not found;
// another error is handed back at once. A reconnect stays with the path that worked before, so a
// WinUSB device goes straight to the WinUSB search.
uint16_t FindUnit(UsbDevice_Qx170 *dev, bool reconnect) {
    const Qx170PipeOps &ops = Qx170Pipes();
    if (reconnect && dev->winUsb)
        return ops.winUsbEnumerate(dev);
    uint16_t rc = ops.openUnitPipes(dev);
    if (rc == kQx170ReplyNotFound && !reconnect) {
        rc = ops.winUsbEnumerate(dev);
        if (rc == 0) {
            dev->winUsb = 1;
            g_winUsb = true;
        }
    }
    return rc;
}

// Errors 6 and 22 mean the unit went away and may be back: reopen by the
// same path and send the command once more.
uint32_t RetryConnection(uint32_t winErr, UsbDevice_Qx170 *dev, const uint8_t *bytes, uint32_t count) {
    // The reporting library logs every failed write, not only the ones
    // that reconnect.
    DrvMetrixWriteLog(8, 10, 0, 0, "", "Connection QX170 lost !", static_cast<int32_t>(winErr), 0);
    // Other errors go back unchanged and the command is not repeated.
    if (winErr != ERROR_INVALID_HANDLE && winErr != ERROR_BAD_COMMAND)
        return winErr;
    Qx170Trace("USBRetryConnection_Qx170 - Connection QX170 lost ! (%u)", winErr);
    // The old pipes must be closed before the search opens new ones in the same device record.
    Qx170Pipes().closePipes(dev);
    // If the search fails without a Windows error, one is supplied, since a 0 from here would read
    // as a command that was sent.
    if (FindUnit(dev, true) != 0)
        return GetLastError() != 0 ? GetLastError() : ERROR_DEVICE_NOT_CONNECTED;
    DrvMetrixConnect(170, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    uint32_t err = 0;
    // The second attempt calls the pipe write directly and not Qx170WriteCommand, so a further
    // failure ends here with its error and cannot start another reconnect.
    Qx170Pipes().write(dev, bytes, count, &err);
    return err;
}

} // namespace

// The answer is the Windows error of the last attempt. With reconnect false a failed write is
// neither reported to DvkMetrix nor tried again.
uint32_t Qx170WriteCommand(UsbDevice_Qx170 *dev, const uint8_t *bytes, uint32_t count, bool reconnect) {
    uint32_t err = 0;
    if (!Qx170Pipes().write(dev, bytes, count, &err) && reconnect)
        err = RetryConnection(err, dev, bytes, count);
    return err;
}

// A fixed-size answer; a short one is an error.
uint32_t Qx170ReadAnswer(UsbDevice_Qx170 *dev, uint8_t *answer, uint32_t length) {
    uint32_t got = 0, err = 0;
    // A failed read that left no error code still has to answer something other than 0, because
    // callers take 0 for a whole answer.
    if (!Qx170Pipes().read(dev, kQx170PipeAnswer, answer, length, &got, &err))
        return err != 0 ? err : ERROR_GEN_FAILURE;
    return got == length ? 0 : ERROR_GEN_FAILURE;
}

namespace {

// Copies at most outSize - 1 bytes into a zeroed field, so the text always ends in a NUL even when
// the unit fills its whole width. Eight bytes copied into a field of 12 leave four zeros. outSize
// must be at least 1, otherwise the subtraction wraps.
void CopyField(char *out, size_t outSize, const uint8_t *from, size_t n) {
    std::memset(out, 0, outSize);
    std::memcpy(out, from, std::min(n, outSize - 1));
}

// A null target means the caller does not want the field. Otherwise the caller's buffer must hold
// the whole text and its NUL, since no size is passed.
void CopyOut(char *out, const char *field) {
    if (out != nullptr)
        std::strcpy(out, field);
}

// Rounds up to a multiple of kQx170DataRound; an exact multiple and 0 stay as they are. With a
// step of 512, 1000 becomes 1024. The sum must not pass 32 bits, so lengths close to that limit
// cannot be used.
uint32_t Round512(uint32_t n) { return (n + kQx170DataRound - 1) / kQx170DataRound * kQx170DataRound; }

} // namespace

bool Qx170WinUsbMode() { return g_winUsb; }

// A fixed list of the reply bytes that are passed on; a byte outside it, 1 or 8 for example,
// becomes kQx170ReplyUnknown. The byte is traced first, so the log still shows what the unit
// really sent.
uint16_t UsbIoReply_Qx170(uint8_t byte) {
    Qx170Trace("UsbIoReply_Qx170 - QX reply %#x", byte);
    switch (byte) {
    case 0: case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 11: case 16: case 25: case 32:
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56:
    case 63: case 64: case 65: case 66: case 160: case 161:
        return byte;
    default:
        return kQx170ReplyUnknown;
    }
}

// ---- device table --------------------------------------------------------------

UsbDevice_Qx170 *UsbDeviceFromHandle_Qx170(uint16_t handle) {
    // A handle out of range and a free slot give the same answer, nullptr, so callers need one
    // test.
    return handle < kQx170DeviceSlots ? g_devices[handle] : nullptr;
}

// Takes the lowest free slot, allocates the device, finds the unit and, if asked, runs an inquiry.
// The handle and the other outputs are written only when all of that worked. On failure they keep
// what the caller had in them.
uint16_t USB_Open_Qx170(uint16_t *handle, uint8_t cfg[4], char *productId, char *version, char *date, char *serial,
                        uint8_t *byte30, int doInquiry) {
    uint16_t slot = kQx170DeviceSlots;
    // A slot equal to kQx170DeviceSlots means none found yet. The loop stops at the first free
    // entry, and if the value survives the loop the table is full, which gets the same reply as a
    // failed allocation.
    for (uint16_t i = 0; i < kQx170DeviceSlots && slot == kQx170DeviceSlots; ++i)
        if (g_devices[i] == nullptr)
            slot = i;
    // GPTR zeroes the memory, so the text fields start as empty strings and can be copied out even
    // when no inquiry is made.
    auto *dev = slot < kQx170DeviceSlots ? static_cast<UsbDevice_Qx170 *>(GlobalAlloc(GPTR, sizeof(UsbDevice_Qx170)))
                                         : nullptr;
    if (dev == nullptr) {
        Qx170Trace("USB_Open_Qx170 reply %d", kQx170ReplyWinError);
        return kQx170ReplyWinError;
    }
    g_devices[slot] = dev;
    uint16_t rc = FindUnit(dev, false);
    if (rc == 0 && doInquiry) {
        uint32_t err = 0;
        rc = Qx170TraceSystemReply(USBInquiry_Qx170(dev, &err), err, "USBQX_Open - USBInquiry_Qx170");
    }
    if (rc != 0) {
        // Undoes the steps in reverse: the pipes are closed while the record still exists, then
        // the memory goes, then the slot becomes free.
        Qx170Pipes().closePipes(dev);
        GlobalFree(dev);
        g_devices[slot] = nullptr;
        Qx170Trace("USB_Open_Qx170 reply %d", rc);
        return rc;
    }
    *handle = slot;
    if (cfg != nullptr)
        std::memcpy(cfg, dev->ByteCfg, 4);
    CopyOut(productId, dev->ProductID);
    CopyOut(version, dev->Versione);
    CopyOut(date, dev->Data_Fw);
    CopyOut(serial, dev->SerialNumber);
    if (byte30 != nullptr)
        *byte30 = dev->Byte30;
    return 0;
}

// The pipes are closed through the record, so that comes before the free. Afterwards the slot can
// go to the next open, which means an old handle may then name a different device, and a device
// pointer kept from before is no longer valid.
uint16_t USB_Close_Qx170(uint16_t handle) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    Qx170Pipes().closePipes(dev);
    GlobalFree(dev);
    g_devices[handle] = nullptr;
    return 0;
}

// ---- inquiry and test unit --------------------------------------------------------

namespace {

// A two-byte command and its fixed answer, under the lock; the Windows
// error of the exchange, 0 when the answer is whole.
uint32_t FixedExchange(UsbDevice_Qx170 *dev, uint8_t command, uint8_t *answer, uint32_t length) {
    uint32_t err = 0;
    // Held over both the write and the read, so another command cannot come between this one and
    // its answer.
    Qx170Lock lock;
    if (!lock.Take(&err))
        return err;
    // The command byte is sent twice: an inquiry goes out as 0x12 0x12.
    const uint8_t cmd[2] = {command, command};
    err = Qx170WriteCommand(dev, cmd, 2, true);
    if (err == 0)
        err = Qx170ReadAnswer(dev, answer, length);
    return err;
}

} // namespace

// The answer is cut up by fixed offsets: configuration at 0, product at 4, version at 12, date at
// 20, single bytes at 30 and 31, then text at 34, serial number at 44 and text at 56. The last
// field ends at byte 63. The device record changes only after a whole answer, so a failed inquiry
// leaves the earlier values in place.
uint16_t USBInquiry_Qx170(UsbDevice_Qx170 *dev, uint32_t *winErr) {
    uint8_t a[kQx170Inquiry] = {};
    *winErr = FixedExchange(dev, 0x12, a, sizeof a);
    if (*winErr == 0) {
        std::memcpy(dev->ByteCfg, a, 4);
        CopyField(dev->ProductID, sizeof dev->ProductID, a + 4, 8);
        CopyField(dev->Versione, sizeof dev->Versione, a + 12, 8);
        CopyField(dev->Data_Fw, sizeof dev->Data_Fw, a + 20, 10);
        dev->Byte30 = a[30];
        dev->Byte31 = a[31];
        CopyField(dev->Text34, sizeof dev->Text34, a + 34, 10);
        CopyField(dev->SerialNumber, sizeof dev->SerialNumber, a + 44, 12);
        CopyField(dev->Text56, sizeof dev->Text56, a + 56, 8);
    }
    return Qx170TraceSystemReply(0, *winErr, "USBInquiry_Qx170");
}

// Two texts of 10 bytes, at 4 and 14. The only caller here first looks at the configuration bit
// that announces them.
uint16_t USBInquiry_Exp_Qx170(UsbDevice_Qx170 *dev, uint32_t *winErr) {
    uint8_t a[kQx170InquiryExp] = {};
    *winErr = FixedExchange(dev, 0x13, a, sizeof a);
    if (*winErr == 0) {
        CopyField(dev->Expansion1, sizeof dev->Expansion1, a + 4, 10);
        CopyField(dev->Expansion2, sizeof dev->Expansion2, a + 14, 10);
    }
    return Qx170TraceSystemReply(0, *winErr, "USBInquiry_Exp_Qx170");
}

uint16_t USB_Identify_Qx170(uint16_t handle, uint8_t cfg[4], char *productId, char *version, char *date,
                            uint8_t *byte30, uint8_t *byte31, char *serial, char *text34, char *expansion1,
                            char *expansion2, char *text56) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint32_t err = 0;
    uint16_t rc = Qx170TraceSystemReply(USBInquiry_Qx170(dev, &err), err, "USB_Identify_Qx170 - USBInquiry_Qx170");
    if (rc != 0)
        return rc;
    // Bit 0x10 of the third configuration byte decides: 0x30 asks for the expansion texts, 0x2F
    // does not. Without the bit expansion1 and expansion2 are not written, so the caller should
    // set them beforehand.
    if (dev->ByteCfg[2] & 0x10) {
        rc = Qx170TraceSystemReply(USBInquiry_Exp_Qx170(dev, &err), err, "USB_Identify_Qx170 - USBInquiry_Exp_Qx170");
        if (rc != 0)
            return rc;
        CopyOut(expansion1, dev->Expansion1);
        CopyOut(expansion2, dev->Expansion2);
    }
    if (cfg != nullptr)
        std::memcpy(cfg, dev->ByteCfg, 4);
    CopyOut(productId, dev->ProductID);
    CopyOut(version, dev->Versione);
    CopyOut(date, dev->Data_Fw);
    CopyOut(serial, dev->SerialNumber);
    CopyOut(text34, dev->Text34);
    CopyOut(text56, dev->Text56);
    if (byte30 != nullptr)
        *byte30 = dev->Byte30;
    if (byte31 != nullptr)
        *byte31 = dev->Byte31;
    return 0;
}

// Byte 1 of the answer is the sense key, bytes 2 to 5 the status, 6 and 7 the codeline value and 8
// to 15 the two side values, low byte first. A null output is skipped. On an error nothing is
// written to the outputs.
uint16_t USBTestUnit_Qx170(UsbDevice_Qx170 *dev, uint8_t *sense, uint8_t status[4], uint16_t *codeline,
                           uint32_t *front, uint32_t *rear, uint32_t *winErr) {
    uint8_t a[kQx170Answer] = {};
    *winErr = FixedExchange(dev, 0x03, a, sizeof a);
    if (*winErr == 0) {
        if (sense != nullptr)
            *sense = a[1];
        if (status != nullptr)
            std::memcpy(status, a + 2, 4);
        if (codeline != nullptr)
            *codeline = static_cast<uint16_t>(a[6] | (a[7] << 8));
        // The top byte is widened to unsigned before the shift, so a value of 0x80 or more does
        // not reach the sign bit of an int. The bytes 00 00 00 02 give 33554432.
        auto u32 = [&](int at) { return static_cast<uint32_t>(a[at] | (a[at + 1] << 8) | (a[at + 2] << 16)) | (static_cast<uint32_t>(a[at + 3]) << 24); };
        if (front != nullptr)
            *front = u32(8);
        if (rear != nullptr)
            *rear = u32(12);
    }
    return Qx170TraceSystemReply(0, *winErr, "USBTestUnit_Qx170");
}

uint16_t USBQX_TestUnit_Qx170(uint16_t handle, int waitWhileBusy, uint8_t *sense, uint8_t status[4],
                              uint16_t *codeline, uint32_t *front, uint32_t *rear) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    // These outputs are cleared first so that a failed exchange leaves zeros in them. The status
    // bytes are not cleared.
    if (codeline != nullptr)
        *codeline = 0;
    if (front != nullptr)
        *front = 0;
    if (rear != nullptr)
        *rear = 0;
    uint8_t key = 0;
    uint32_t err = 0;
    uint32_t polls = 0;
    uint16_t rc;
    // With waitWhileBusy the test is repeated at once, without a pause. The count includes the
    // first test: a limit of 3 allows three tests, and then the busy reply goes back to the
    // caller. At least one test is made even with a limit of 0.
    do {
        rc = USBTestUnit_Qx170(dev, &key, status, codeline, front, rear, &err);
    } while (waitWhileBusy && rc == 0 && key == kQx170ReplyBusy && ++polls < Qx170Limits().busyPolls);
    if (sense != nullptr)
        *sense = key;
    if (rc != 0)
        return Qx170TraceSystemReply(rc, err, "USBQX_TestUnit - USBTestUnit_Qx170");
    return UsbIoReply_Qx170(key);
}

// ---- set window ---------------------------------------------------------------------

namespace {

// While the unit answers busy: test unit every 33 ms, at most the set
// number of times.
uint16_t PollWhileBusy(UsbDevice_Qx170 *dev, uint16_t reply, uint32_t *winErr, bool unbounded) {
    // A reply other than busy passes straight through. The caller must have given the lock back
    // before this call: each test unit takes it again, and an event already held by the same
    // caller would only time out. When the polls run out, the busy reply is returned.
    for (uint32_t polls = 0; reply == kQx170ReplyBusy && (unbounded || polls < Qx170Limits().busyPolls); ++polls) {
        uint8_t key = 0;
        uint16_t rc = USBTestUnit_Qx170(dev, &key, nullptr, nullptr, nullptr, nullptr, winErr);
        // An exchange that failed ends the loop with its own reply, because that is no longer the
        // busy code.
        reply = rc == 0 && *winErr == 0 ? UsbIoReply_Qx170(key) : rc;
        if (reply == kQx170ReplyBusy)
            Sleep(kBusyPollMs);
    }
    return reply;
}

} // namespace

// Sends 0x24 and the payload, then reads the answer whose second byte is the reply. waitBusy 0
// hands a busy reply back to the caller, kQx170WaitUntilReady polls without a limit, and another
// nonzero value polls up to the set number of times.
uint16_t USBSetWindow_Qx170(UsbDevice_Qx170 *dev, const uint8_t *payload, uint32_t length, int waitBusy,
                            int reconnect, uint32_t *winErr) {
    *winErr = 0;
    std::vector<uint8_t> cmd(length + 1, 0);
    cmd[0] = 0x24;
    if (length)
        std::memcpy(cmd.data() + 1, payload, length);
    Qx170Lock lock;
    if (!lock.Take(winErr))
        return Qx170TraceSystemReply(0, *winErr, "USBSetWindow_Qx170");
    uint8_t a[kQx170Answer] = {};
    *winErr = Qx170WriteCommand(dev, cmd.data(), length + 1, reconnect != 0);
    // The read is made even after a failed write, and its error replaces that of the write. If
    // only the write failed, its own error stands.
    uint32_t readErr = Qx170ReadAnswer(dev, a, sizeof a);
    if (readErr != 0)
        *winErr = readErr;
    // Given back before the polling, which takes the lock again for each test.
    lock.Give();
    uint16_t reply = *winErr == 0 ? UsbIoReply_Qx170(a[1]) : 0;
    if (waitBusy && *winErr == 0)
        reply = PollWhileBusy(dev, reply, winErr, waitBusy == kQx170WaitUntilReady);
    return Qx170TraceSystemReply(reply, *winErr, "USBSetWindow_Qx170");
}

// Sends 0x26 with the first piece, waits for the answer, then sends the second piece without a
// command byte in front. The lock stays held across both, since the unit would otherwise take a
// foreign command for the second piece.
uint16_t USBSetWindow2Pezzi_Qx170(UsbDevice_Qx170 *dev, const uint8_t *payload, uint32_t first, uint32_t second,
                                  int reconnect, uint32_t *winErr) {
    *winErr = 0;
    // Sized for both uses: the first write needs first + 1 bytes and the second, which reuses the
    // buffer from its start, second + 1.
    std::vector<uint8_t> buf(first + second + 1, 0);
    buf[0] = 0x26;
    std::memcpy(buf.data() + 1, payload, first);
    Qx170Lock lock;
    if (!lock.Take(winErr))
        return Qx170TraceSystemReply(0, *winErr, "USBSetWindow2Pezzi_Qx170");
    uint8_t a[kQx170Answer] = {};
    *winErr = Qx170WriteCommand(dev, buf.data(), first + 1, reconnect != 0);
    uint32_t readErr = Qx170ReadAnswer(dev, a, sizeof a);
    if (readErr != 0)
        *winErr = readErr;
    uint16_t reply = *winErr == 0 ? UsbIoReply_Qx170(a[1]) : 0;
    // A refusal of the first piece ends the exchange with that reply. Only 0 or busy lets the
    // second piece go.
    if (*winErr == 0 && (reply == 0 || reply == kQx170ReplyBusy)) {
        // The second piece from the start of the buffer, with the byte after it.
        std::memcpy(buf.data(), payload + first, second);
        buf[second] = 0;
        *winErr = Qx170WriteCommand(dev, buf.data(), second + 1, reconnect != 0);
        // After a first reply of 0 the second piece has an answer to read. After busy none is read
        // here, and the polling below finds the final reply.
        if (*winErr == 0 && reply == 0) {
            *winErr = Qx170ReadAnswer(dev, a, sizeof a);
            if (*winErr == 0)
                reply = UsbIoReply_Qx170(a[1]);
        }
    }
    lock.Give();
    if (*winErr == 0)
        reply = PollWhileBusy(dev, reply, winErr, false);
    return Qx170TraceSystemReply(reply, *winErr, "USBSetWindow2Pezzi_Qx170");
}

// ---- read data ------------------------------------------------------------------------

void EncodeReadData_Qx170(uint8_t b[16], uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5, uint16_t p6,
                          uint32_t length) {
    // Sixteen bytes, with the wider numbers low byte first: p4 at 4, p5 at 8, p6 at 10 and the
    // length at 12. A length of 0x12000 goes as 00 20 01 00.
    b[0] = 0x28;
    b[1] = type;
    b[2] = p2;
    b[3] = p3;
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(p4 >> (8 * i));
        b[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    b[8] = static_cast<uint8_t>(p5);
    b[9] = static_cast<uint8_t>(p5 >> 8);
    b[10] = static_cast<uint8_t>(p6);
    b[11] = static_cast<uint8_t>(p6 >> 8);
}

uint16_t USBReadData_Qx170(UsbDevice_Qx170 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                           uint16_t p5, uint16_t p6, uint32_t length, int viaDataPipe, uint32_t *winErr) {
    *winErr = 0;
    const Qx170PipeOps &ops = Qx170Pipes();
    const bool dataPipe = type == 0 || viaDataPipe == 1;
    // On the data pipe the unit is asked for a rounded length and the pieces cover all of it, so
    // the buffer must have room for the rounded size and not only for the length passed in. With a
    // step of 512 a request for 1000 bytes needs 1024.
    if (dataPipe)
        length = Round512(length);
    Qx170Lock lock;
    if (!lock.Take(winErr))
        return Qx170TraceSystemReply(0, *winErr, "USBReadData_Qx170");
    uint8_t block[16];
    EncodeReadData_Qx170(block, type, p2, p3, p4, p5, p6, length);

    // Every piece is posted before the command goes, so the unit can stream
    // the whole plane.  A plane that would need more than the pieces the
    // table holds gets larger pieces.
    std::vector<Qx170Piece *> pieces;
    uint16_t reply = 0;
    if (dataPipe && length > 0) {
        // WinUSB gets the whole plane as one piece.
        uint32_t piece = dev->winUsb ? length : kQx170Piece;
        // The divisions round up. As an illustration, with at most 4 pieces of 1024 bytes, 6000
        // bytes would need 6; the piece then becomes 1500, rounded to 1536, and 4 are enough.
        if ((length + piece - 1) / piece > kQx170MaxPieces)
            piece = Round512((length + kQx170MaxPieces - 1) / kQx170MaxPieces);
        for (uint32_t at = 0; at < length && *winErr == 0; at += piece) {
            Qx170Piece *p = ops.post(dev, buffer + at, std::min(piece, length - at), winErr);
            if (p != nullptr)
                pieces.push_back(p);
            else
                reply = kQx170ReplyTransfer;
        }
    }
    uint8_t status[kQx170Answer] = {};
    // Types 0 and 1 are sent without a reconnect, so a failed write ends the read with its Windows
    // error.
    if (*winErr == 0)
        *winErr = Qx170WriteCommand(dev, block, sizeof block, type != 0 && type != 1);
    if (*winErr == 0) {
        *winErr = Qx170ReadAnswer(dev, status, sizeof status);
        // Called for its trace line; the status byte does not enter the reply of the read.
        if (*winErr == 0)
            UsbIoReply_Qx170(status[1]);
    }
    if (*winErr != 0 || reply != 0) {
        // A piece that could not be posted answers 133; a failed write or
        // status read leaves 0 for the Windows error to make 128.
        ops.cancel(dev, dataPipe ? kQx170PipeData : kQx170PipeAnswer);
    } else if (dataPipe) {
        // The pieces are awaited in the order they were posted, and each gets a fresh stall time.
        // A long plane may thus take longer than stallMs in total as long as no single piece does.
        for (Qx170Piece *p : pieces) {
            const ULONGLONG start = GetTickCount64();
            uint32_t err = 0;
            while (!ops.result(p, kPieceSliceMs, &err)) {
                // These codes mean the piece is still under way, so the loop asks again until the
                // stall limit. Other errors end the wait. A general failure or an aborted transfer
                // gives only the transfer reply, while the rest are also handed to the caller as
                // the Windows error.
                if (err == ERROR_IO_INCOMPLETE || err == ERROR_ALREADY_EXISTS || err == 0) {
                    if (GetTickCount64() - start <= Qx170Limits().stallMs)
                        continue;
                    Qx170Trace("USBReadData_Qx170 - piece stalled");
                } else if (err != ERROR_GEN_FAILURE && err != ERROR_OPERATION_ABORTED) {
                    *winErr = err;
                }
                reply = kQx170ReplyTransfer;
                break;
            }
            // One lost piece spoils the plane, so the remaining ones are cancelled instead of
            // awaited.
            if (reply != 0) {
                ops.cancel(dev, kQx170PipeData);
                break;
            }
        }
    } else {
        // Asks for at most 65536 bytes at a time, so 150000 go as 65536, 65536 and 18928. The
        // position moves by what really arrived, which allows short reads. A read of nothing
        // counts as an error, as the loop would otherwise never end.
        for (uint32_t at = 0; at < length;) {
            uint32_t got = 0, err = 0;
            if (!ops.read(dev, kQx170PipeAnswer, buffer + at, std::min(kAnswerPiece, length - at), &got, &err) ||
                got == 0) {
                *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
                break;
            }
            at += got;
        }
    }
    // Runs on success and failure alike, after any cancel and before the lock is given back, so no
    // piece outlives its read.
    for (Qx170Piece *p : pieces)
        ops.release(p);
    lock.Give();
    return Qx170TraceSystemReply(reply, *winErr, "USBReadData_Qx170");
}

// ---- command 0x23 -----------------------------------------------------------------------

uint16_t USB_SendCmdNoAnswer_Qx170ve(UsbDevice_Qx170 *dev, const uint8_t *bytes, uint32_t count, int readAnswer,
                                     int pollBusy, int reconnect, uint32_t *winErr) {
    *winErr = 0;
    Qx170Lock lock;
    if (!lock.Take(winErr))
        return Qx170TraceSystemReply(0, *winErr, "USB_SendCmdNoAnswer_Qx170ve");
    *winErr = Qx170WriteCommand(dev, bytes, count, reconnect != 0);
    uint16_t reply = 0;
    if (readAnswer && *winErr == 0) {
        uint8_t a[kQx170Answer] = {};
        *winErr = Qx170ReadAnswer(dev, a, sizeof a);
        // Given back early because the polling below takes the lock for each test. The later Give
        // then does nothing and serves the path that reads no answer.
        lock.Give();
        if (*winErr == 0)
            reply = UsbIoReply_Qx170(a[1]);
        if (pollBusy && *winErr == 0)
            reply = PollWhileBusy(dev, reply, winErr, false);
    }
    lock.Give();
    return Qx170TraceSystemReply(reply, *winErr, "USB_SendCmdNoAnswer_Qx170ve");
}

// Puts 0x23 in front of the payload and reads no answer. Reply 0 therefore says only that the
// bytes were written, not that the unit accepted them.
uint16_t USBSendCmd_Qx170(uint16_t handle, const uint8_t *payload, uint32_t length) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    std::vector<uint8_t> cmd(length + 1, 0);
    cmd[0] = 0x23;
    if (length)
        std::memcpy(cmd.data() + 1, payload, length);
    uint32_t err = 0;
    uint16_t rc = USB_SendCmdNoAnswer_Qx170ve(dev, cmd.data(), length + 1, 0, 0, 1, &err);
    return Qx170TraceSystemReply(rc, err, "USBSendCmd_Qx170 - USB_SendCmdNoAnswer_Qx170ve");
}

// ---- wrappers --------------------------------------------------------------------------

uint16_t USBQX_SetWindow_Qx170(uint16_t handle, const uint8_t *payload, uint32_t length, int waitBusy) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint32_t err = 0;
    uint16_t rc = USBSetWindow_Qx170(dev, payload, length, waitBusy, 1, &err);
    return Qx170TraceSystemReply(rc, err, "USBQX_SetWindow - USBSetWindow_Qx170");
}

// The low four bits turn '1', which is 0x31, into 1 and '5' into 5. The call waits while the unit
// is busy, up to the set number of polls.
uint16_t USBQX_Reset_Qx170(uint16_t handle, char type) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    // Type '3' goes as 4, any other as its low four bits.
    const uint8_t t = type == '3' ? 4 : static_cast<uint8_t>(type & 0x0F);
    const uint8_t payload[5] = {0x01, t, 0, 0, 0};
    uint32_t err = 0;
    uint16_t rc = USBSetWindow_Qx170(dev, payload, sizeof payload, 1, 1, &err);
    return Qx170TraceSystemReply(rc, err, "USBQX_Reset - USBSetWindow_Qx170");
}

uint16_t USBQX_SetCfg_Qx170(uint16_t handle, const uint8_t cfg[4]) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    const uint8_t payload[6] = {0x20, 0x01, cfg[0], cfg[1], cfg[2], cfg[3]};
    uint32_t err = 0;
    // Waits for a busy unit but passes 0 for reconnect, so a lost connection is reported and the
    // configuration is not sent again.
    uint16_t rc = USBSetWindow_Qx170(dev, payload, sizeof payload, 1, 0, &err);
    return Qx170TraceSystemReply(rc, err, "USBQX_SetCfg - USBSetWindow_Qx170");
}

uint16_t USBQX_InvalStr_Qx170(uint16_t handle, const char *text, uint32_t n, int printerHD) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    const uint32_t start = printerHD ? 2 : 0;
    // The two-piece text must leave room for its header and NUL; a longer
    // one would run past the buffer.
    if (printerHD && n > kQx170InvalTwoPieceMax)
        return 11;
    uint8_t buf[kQx170InvalBuffer] = {};
    // The CR stands for a moment where a header byte will go. It makes the first character of the
    // text count as one after a CR, so the loop below translates it too; the header is written
    // only afterwards and replaces it.
    buf[start] = 0x0D;
    // Two bytes are kept free besides the start offset, one for the byte before the text and one
    // for the closing NUL. A longer one-piece text is cut.
    const uint32_t take = std::min<uint32_t>(n, kQx170InvalBuffer - start - 2);
    std::memcpy(buf + start + 1, text, take);
    // A character after a CR is the printer's control letter.
    for (uint32_t i = start; i + 1 < kQx170InvalBuffer && buf[i] != 0; ++i) {
        // A CR at the very end is left alone. Without that test strchr would match the NUL that
        // closes its own list.
        if (buf[i] != 0x0D || buf[i + 1] == 0)
            continue;
        // The two strings pair up by position: after a CR, B becomes 1 and N becomes 0. A letter
        // not in the first string stays as it is.
        static const char from[] = " ABDNabn", to[] = "U2130BA@";
        if (const char *f = std::strchr(from, buf[i + 1]))
            buf[i + 1] = static_cast<uint8_t>(to[f - from]);
    }
    uint32_t err = 0;
    uint16_t rc;
    if (!printerHD) {
        buf[0] = 0x02;
        // The type byte, the text and its NUL make take + 2 bytes. If the cap applies, the end of
        // the text is not sent.
        const uint32_t len = std::min<uint32_t>(take + 2, kQx170InvalOnePiece);
        rc = USBSetWindow_Qx170(dev, buf, len, 0, 1, &err);
    } else {
        buf[0] = 0x03;
        // The length counts the text without its NUL, low byte first: 300 would go as 2C 01. The
        // second piece is one byte longer, since it includes the NUL.
        buf[1] = static_cast<uint8_t>(take);
        buf[2] = static_cast<uint8_t>(take >> 8);
        rc = USBSetWindow2Pezzi_Qx170(dev, buf, 3, take + 1, 1, &err);
    }
    return Qx170TraceSystemReply(rc, err, "USBQX_InvalStr - USBSetWindow_Qx170");
}

// Turns a plane letter into a mask in p2 and flag bits in p3: 0x02 for the rear side, 0x01 when
// imageFlag is 0, and 0x10 for the last read. 'B' gives mask 0 and 0x02; with imageFlag 0 and
// lastRead set p3 becomes 0x13. A code missing from the table goes out unchanged in p2 as a front
// plane.
void FilmPlane_Qx170(uint8_t code, int imageFlag, int lastRead, uint8_t *p2, uint8_t *p3) {
    static const struct {
        uint8_t code, mask, rear;
    } kPlanes[] = {{'F', 0, 0}, {'B', 0, 1}, {'I', 1, 0}, {'E', 1, 1}, {'H', 2, 0}, {'D', 2, 1},
                   {'G', 4, 0}, {'C', 4, 1}, {'f', 7, 0}, {'r', 7, 1}, {1, 8, 0},   {2, 8, 1}};
    *p2 = code;
    *p3 = 0;
    for (const auto &p : kPlanes)
        if (p.code == code) {
            *p2 = p.mask;
            *p3 = p.rear ? 0x02 : 0;
        }
    if (imageFlag == 0)
        *p3 |= 0x01;
    if (lastRead)
        *p3 |= 0x10;
}

// Planes are read as type 0, which uses the data pipe, so the buffer needs room for the rounded
// length. The bank number travels in p4.
uint16_t USBQX_FilmRead_Qx170(uint16_t handle, uint8_t *buffer, uint8_t plane, int16_t, int imageFlag, int lastRead,
                              uint8_t nrBank, uint32_t length) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint8_t p2 = 0, p3 = 0;
    FilmPlane_Qx170(plane, imageFlag, lastRead, &p2, &p3);
    uint32_t err = 0;
    uint16_t rc = USBReadData_Qx170(dev, buffer, 0, p2, p3, nrBank, 0, 0, length, 1, &err);
    return Qx170TraceSystemReply(rc, err, "USBQX_FilmRead - USBReadData_Qx170");
}

namespace {

// Common path of the reads below: look the device up, read with p5 and p6 at 0, and trace under
// the caller's name. With viaDataPipe 1 the rounded length applies to the buffer here as well.
uint16_t SimpleRead(uint16_t handle, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                    uint32_t length, int viaDataPipe, const char *name) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint32_t err = 0;
    uint16_t rc = USBReadData_Qx170(dev, buffer, type, p2, p3, p4, 0, 0, length, viaDataPipe, &err);
    return Qx170TraceSystemReply(rc, err, name);
}

} // namespace

uint16_t USBQX_CodeRead_Qx170(uint16_t handle, uint8_t *buffer, uint16_t length) {
    // A 16-bit length is at most 65535, so the first request already asks for all of it.
    return SimpleRead(handle, buffer, 1, 0, 0, 0, length, 0, "USBQX_CodeRead - USBReadData_Qx170");
}

uint16_t USBQX_ReadE13BSignal_Qx170(uint16_t handle, uint8_t *buffer, const uint32_t *length, int viaDataPipe) {
    // The length is read through the pointer without a test, so it must not be null.
    return SimpleRead(handle, buffer, 241, 0, 0, 0, *length, viaDataPipe, "USBQX_ReadE13BSignal - USBReadData_Qx170");
}

uint16_t USBQX_ReadCMC7Signal_Qx170(uint16_t handle, uint8_t *buffer, uint32_t length) {
    return SimpleRead(handle, buffer, 246, 0, 0, 0, length, 0, "USBQX_ReadCMC7Signal - USBReadData_Qx170");
}

uint16_t USBQX_ReadImageOCR_Qx170(uint16_t handle, uint8_t *buffer, uint32_t length, int viaDataPipe) {
    return SimpleRead(handle, buffer, 251, 0, 0, 0, length, viaDataPipe, "USBQX_ReadImageOCR - USBReadData_Qx170");
}

uint16_t USB_ReadScannerData_Qx170(uint16_t handle, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length,
                                   uint8_t *buffer) {
    return SimpleRead(handle, buffer, 252, p2, p3, p4, length, 0, "USB_ReadScannerData_Qx170 - USBReadData_Qx170");
}

uint16_t USB_ReadPWM_Qx170(uint16_t handle, uint8_t selector, uint32_t p4, uint32_t length, uint8_t *buffer) {
    return SimpleRead(handle, buffer, 253, selector, 0, p4, length, 0, "USB_ReadPWM_Qx170 - USBReadData_Qx170");
}

uint16_t ReadDataBlock_Qx170(uint16_t handle, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                             uint32_t length) {
    // A type of 0 still goes over the data pipe despite the 0 passed for viaDataPipe, and then the
    // buffer needs the rounded size.
    return SimpleRead(handle, buffer, type, p2, p3, p4, length, 0, "ReadDataBlock_Qx170 - USBReadData_Qx170");
}
