// QX31 link layer: device table, exchange frame, test unit, set window,
// reconnection and reply mapping.
#include "Qx31Link.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>

#include "Qx31LinkFrame.h"
#include "DrvMetrix.h"
#include "DrvTrace.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// ---- trace -------------------------------------------------------------------

void Qx31Trace(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    DrvTraceV(format, args);
    va_end(args);
}

bool Qx31IsTimeout(uint32_t winErr)
{
    // Windows has two codes for an expired wait and both count here. Qx31ReadStatus uses the
    // answer to decide whether to cancel the pipe.
    return winErr == ERROR_SEM_TIMEOUT || winErr == ERROR_TIMEOUT;
}

// ---- stop request --------------------------------------------------------------

namespace {
// Atomic because the query may be set on one thread and asked on another; null means nobody can
// request a stop.
std::atomic<bool (*)()> g_stopQuery{nullptr};
} // namespace

void Qx31SetStopQuery(bool (*stopRequested)())
{
    g_stopQuery.store(stopRequested);
}

bool Qx31StopRequested()
{
    // Loaded once, so the null test and the call use the same pointer even if the query is
    // replaced in between.
    bool (*query)() = g_stopQuery.load();
    return query != nullptr && query();
}

// ---- device table --------------------------------------------------------------

namespace {

// The table owns the records, and a slot's index is the handle given to callers. A null entry is a
// free slot.
UsbDevice_Qx31 *g_devices[kQx31DeviceSlots] = {};
// Process-wide mark that an open went through WinUSB. A reconnection goes by the device's own
// winUsb field instead.
bool g_winUsbMode = false;
bool g_largeTransfers = false;

void CopyText(char *out, const char *zone, size_t zoneSize)
{
    if (out == nullptr)
        return;
    // The zone need not be zero-ended, so the search stops at zoneSize. The output needs zoneSize
    // + 1 bytes: a full zone of 8 characters writes 9.
    size_t n = strnlen(zone, zoneSize);
    std::memcpy(out, zone, n);
    out[n] = 0;
}

void CopyIdentity(const UsbDevice_Qx31 *dev, uint8_t *config, char *fwName, char *fwVersion, char *dataFw,
                  char *inkJet, char *unitId, char *feature)
{
    // Config and Feature are raw bytes copied without a terminator, unlike the text fields between
    // them. A null output is skipped.
    if (config != nullptr)
        std::memcpy(config, dev->Config, 4);
    // With one byte taken off, text and terminator together fit a buffer as large as the record's
    // own field.
    CopyText(fwName, dev->FwName, sizeof dev->FwName - 1);
    CopyText(fwVersion, dev->FwVersion, sizeof dev->FwVersion - 1);
    CopyText(dataFw, dev->Data_Fw, sizeof dev->Data_Fw - 1);
    CopyText(inkJet, dev->InkJet, sizeof dev->InkJet - 1);
    CopyText(unitId, dev->UnitID, sizeof dev->UnitID - 1);
    if (feature != nullptr)
        std::memcpy(feature, dev->Feature, sizeof dev->Feature);
}

// Kernel-driver path first, then WinUSB; a reconnection repeats only the path
// that the open took.
uint16_t FindUnit(UsbDevice_Qx31 *dev, bool reconnect)
{
    const Qx31PipeOps &ops = Qx31Pipes();
    // The record remembers the path of its open, so a unit opened through WinUSB is not looked for
    // on the kernel-driver path again.
    if (reconnect && dev->winUsb)
        return ops.winUsbEnumerate(dev, kQx31UnitId);
    uint16_t rc = ops.openUnitPipes(dev, kQx31UnitId);
    // Just "not found" leads on to WinUSB; another failure of the kernel-driver path is the answer
    // as it stands.
    if (rc == kQx31ReplyNotFound && !reconnect) {
        rc = ops.winUsbEnumerate(dev, kQx31UnitId);
        if (rc == 0) {
            dev->winUsb = 1;
            g_winUsbMode = true;
        }
    }
    return rc;
}

} // namespace

bool Qx31WinUsbMode()
{
    return g_winUsbMode;
}

void Qx31SetLargeTransfers(bool allowed)
{
    g_largeTransfers = allowed;
}

bool Qx31LargeTransfers()
{
    return g_largeTransfers;
}

uint16_t AllocUsbDevice_Qx31(UsbDevice_Qx31 **dev, uint16_t *slot)
{
    // Takes the lowest free slot, so the handle of a closed unit can be given out again.
    for (uint16_t i = 0; i < kQx31DeviceSlots; ++i) {
        if (g_devices[i] != nullptr)
            continue;
        // GPTR gives zero-filled memory, so a new record starts with winUsb at 0, the
        // kernel-driver path.
        auto *rec = static_cast<UsbDevice_Qx31 *>(GlobalAlloc(GPTR, sizeof(UsbDevice_Qx31)));
        if (rec == nullptr)
            return kQx31ReplyWinError;
        g_devices[i] = rec;
        *dev = rec;
        *slot = i;
        return 0;
    }
    // A full table gives the same reply as a failed allocation; dev and slot are then left
    // untouched.
    return kQx31ReplyWinError;
}

void CloseUnitPipes_Qx31(UsbDevice_Qx31 *dev)
{
    // Closes the pipes but keeps the record in its slot, which lets a reconnection reopen them
    // under the same handle.
    if (dev != nullptr)
        Qx31Pipes().closePipes(dev);
}

void FreeUsbDevice_Qx31(uint16_t slot)
{
    // An unused or out-of-range slot is ignored, so freeing a slot twice does nothing the second
    // time.
    if (slot >= kQx31DeviceSlots || g_devices[slot] == nullptr)
        return;
    // The pipes are closed first because closePipes works on the record that is freed next.
    CloseUnitPipes_Qx31(g_devices[slot]);
    GlobalFree(g_devices[slot]);
    g_devices[slot] = nullptr;
}

UsbDevice_Qx31 *UsbDeviceFromHandle_Qx31(uint16_t handle)
{
    // Gives null for a handle beyond the table as well as for a free slot, so callers need one
    // test for both.
    return handle < kQx31DeviceSlots ? g_devices[handle] : nullptr;
}

uint16_t ReopenStatusPipe_Qx31(uint16_t handle, const char *unitId)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    // A null unitId stands for the default unit. The last argument is the one difference from the
    // overlapped variant below.
    return Qx31Pipes().reopenStatus(dev, unitId != nullptr ? unitId : kQx31UnitId, false);
}

uint16_t ReopenStatusPipeOverlapped_Qx31(uint16_t handle, const char *unitId)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    return Qx31Pipes().reopenStatus(dev, unitId != nullptr ? unitId : kQx31UnitId, true);
}

// ---- exchange frame --------------------------------------------------------------

namespace {

HANDLE UsbEvent()
{
    // An auto-reset event that starts signalled works as a lock: one successful wait takes it and
    // SetEvent gives it back. Being named, it is shared with other processes that open the same
    // name. The static makes one creation attempt per process, and a failed one stays null.
    static HANDLE event = CreateEventA(nullptr, FALSE, TRUE, kQx31UsbEventName);
    return event;
}

} // namespace

Qx31UsbEventHold::~Qx31UsbEventHold()
{
    // Gives the event back on whatever path the exchange leaves its scope.
    Release();
}

bool Qx31UsbEventHold::Take(Qx31Frame &frame)
{
    HANDLE event = UsbEvent();
    if (event == nullptr)
        return true; // no event could be made: exchanges go unserialised
    // The limit is tested after a slice has run out, so the real wait can pass it by a slice plus
    // the time spent on messages.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD w = WaitForSingleObject(event, kQx31UsbEventSliceMs);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            held_ = event;
            return true;
        }
        if (w == WAIT_FAILED) {
            frame.winErr = GetLastError();
            // A winErr of 0 would read as success in Qx31Finish, so a failed wait must carry some
            // error.
            if (frame.winErr == 0)
                frame.winErr = ERROR_INVALID_HANDLE;
            return false;
        }
        // Waiting in slices lets the thread handle its messages while another exchange holds the
        // event.
        QxPumpMessages();
        if (GetTickCount64() - start > kQx31UsbEventLimitMs) {
            Qx31Trace("Qx31 - USB event not free after %u ms", kQx31UsbEventLimitMs);
            // With the reply already set, TraceSystemReply_Qx31 keeps it and does not replace it
            // with the general Windows error reply.
            frame.reply = kQx31ReplyTransfer;
            frame.winErr = ERROR_SEM_TIMEOUT;
            return false;
        }
    }
}

void Qx31UsbEventHold::Release()
{
    // Clearing held_ makes a second Release, such as the destructor's after an explicit one, do
    // nothing. A second SetEvent could free the event while another exchange holds it.
    if (held_ != nullptr) {
        SetEvent(held_);
        held_ = nullptr;
    }
}

bool Qx31WriteCommand(UsbDevice_Qx31 *dev, const uint8_t *command, uint32_t length, bool retry, Qx31Frame &frame)
{
    uint32_t written = 0;
    uint32_t err = 0;
    // Success needs the full length: a 6-byte command with 4 bytes written goes on to the error
    // path.
    if (Qx31Pipes().write(dev, command, length, &written, &err) && written == length)
        return true;
    if (err == 0)
        err = ERROR_GEN_FAILURE; // a short write lost part of the command
    frame.winErr = err;
    if (!retry)
        return false;
    // The retry sends the command again itself once the unit is found, so it is not written a
    // second time here.
    uint32_t rc = USBRetryConnection_Qx31(err, dev, command, length);
    if (rc == 0) {
        // The first error is dropped, or Qx31Finish would turn the recovered exchange into a
        // failure.
        frame.winErr = 0;
        return true;
    }
    // An rc equal to err means no reconnection was tried, and winErr alone tells the failure.
    // Another value is the reply of the search for the unit.
    if (rc != err)
        frame.reply = static_cast<uint16_t>(rc);
    return false;
}

bool Qx31ReadStatus(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, Qx31Frame &frame)
{
    uint32_t got = 0;
    uint32_t err = 0;
    const Qx31PipeOps &ops = Qx31Pipes();
    if (!ops.read(dev, kQx31PipeStatus, buffer, length, &got, &err)) {
        frame.winErr = err != 0 ? err : ERROR_GEN_FAILURE;
        // A time-out cancels what is pending on the status pipe and sets its own reply. For other
        // errors the reply stays as it was and winErr carries the failure.
        if (Qx31IsTimeout(frame.winErr)) {
            ops.cancel(dev, kQx31PipeStatus);
            frame.reply = kQx31ReplyTransfer;
        }
        return false;
    }
    if (got != length) {
        // An answer cut short is not an answer.
        frame.winErr = ERROR_GEN_FAILURE;
        return false;
    }
    return true;
}

uint16_t Qx31Finish(const Qx31Frame &frame, const char *operation)
{
    // The frame is const, so the reply is merged with winErr in a copy.
    uint16_t reply = frame.reply;
    TraceSystemReply_Qx31(&reply, frame.winErr, operation);
    return reply;
}

// ---- replies -----------------------------------------------------------------------

uint16_t UsbIoError_Qx31(uint8_t unitReply)
{
    Qx31Trace("UsbIoError_Qx31 - QX reply %#x", unitReply);
    // Known unit replies pass through unchanged and the rest become kQx31ReplyUnknown: 50 lies in
    // 48 to 54 and is kept, while 55 and 84 are not.
    switch (unitReply) {
    case 0:
    case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 11: case 12:
    case 16: case 17: case 25: case 32: case 33: case 34: case 35: case 36:
    case 63: case 133:
        return unitReply;
    default:
        break;
    }
    if ((unitReply >= 48 && unitReply <= 54) || (unitReply >= 65 && unitReply <= 83))
        return unitReply;
    return kQx31ReplyUnknown;
}

int TraceSystemReply_Qx31(uint16_t *reply, uint32_t winErr, const char *operation)
{
    // A Windows error fills in only a reply that is still 0, so a more exact reply wins.
    // ERROR_ALREADY_EXISTS is left out because Windows also sets it when a named object is opened
    // successfully.
    if (winErr != 0 && winErr != ERROR_ALREADY_EXISTS && *reply == 0)
        *reply = kQx31ReplyWinError;
    Qx31Trace("TraceSystemReply_Qx31( %s ), Reply = %d, WinErr %ld", operation, *reply, static_cast<long>(winErr));
    return 0;
}

// ---- reconnection ----------------------------------------------------------------

uint32_t USBRetryConnection_Qx31(uint32_t winErr, UsbDevice_Qx31 *dev, const uint8_t *command, uint32_t length)
{
    // Starts as the incoming error, so an error that does not count as a lost unit comes back
    // unchanged; Qx31WriteCommand recognises that case by comparing the two.
    uint32_t reply = winErr;
    DrvMetrixWriteLog(8, 10, 0, 0, "", "Connection QX31 lost !", static_cast<int32_t>(winErr), 0);
    if (winErr == ERROR_INVALID_HANDLE || winErr == ERROR_BAD_COMMAND) {
        // The old handles are closed before the search, which stores new ones in the same record.
        CloseUnitPipes_Qx31(dev);
        reply = FindUnit(dev, true);
        if (reply == 0) {
            // No inquiry is made here, so there is no identity to pass on.
            DrvMetrixConnect(31, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            // The unit needs a moment after it shows up again.
            Sleep(400);
            uint32_t written = 0;
            uint32_t err = 0;
            if (!Qx31Pipes().write(dev, command, length, &written, &err) || written != length)
                Qx31Trace("USBRetryConnection_Qx31 - re-send failed, WinErr = %u", err);
        }
    }
    Qx31Trace("USBRetryConnection_Qx31 - QXReply = %d, WinErr = %d", static_cast<int>(reply), static_cast<int>(winErr));
    return reply;
}

// ---- open, close, inquiry ---------------------------------------------------------

uint16_t USBInquiry_Qx31(UsbDevice_Qx31 *dev, uint32_t *winErr)
{
    Qx31Frame f;
    uint8_t answer[kQx31InquiryAnswer] = {};
    const Qx31Bytes cmd = EncodeInquiry_Qx31();
    {
        // The event is held from the command to its answer, so another exchange cannot slip in and
        // take the status bytes.
        Qx31UsbEventHold hold;
        // The steps stop at the first failure, and the record is updated only from a complete
        // answer.
        if (hold.Take(f) && Qx31WriteCommand(dev, cmd.data(), uint32_t(cmd.size()), true, f) &&
            Qx31ReadStatus(dev, answer, sizeof answer, f))
            StoreInquiry_Qx31(dev, answer);
    }
    if (winErr != nullptr)
        *winErr = f.winErr;
    return Qx31Finish(f, "USBInquiry_Qx31");
}

uint16_t USB_Open_Qx31(uint16_t *handle, uint8_t *config, char *fwName, char *fwVersion, char *dataFw, char *inkJet,
                       void * /*unused*/, char *unitId, char *feature, int inquiry)
{
    Qx31Trace("USB_Open_Qx31");
    UsbDevice_Qx31 *dev = nullptr;
    uint16_t slot = 0;
    if (AllocUsbDevice_Qx31(&dev, &slot) != 0)
        return kQx31ReplyWinError;
    uint16_t reply = FindUnit(dev, false);
    if (reply == 0) {
        // Written before the inquiry, which can still fail and free the slot, so the handle counts
        // only when the reply is 0.
        if (handle != nullptr)
            *handle = slot;
        if (inquiry) {
            uint32_t err = 0;
            reply = USBInquiry_Qx31(dev, &err);
            CopyIdentity(dev, config, fwName, fwVersion, dataFw, inkJet, unitId, feature);
        }
    } else {
        CloseUnitPipes_Qx31(dev);
    }
    // One clean-up for a failed search and a failed inquiry; it closes the pipes and frees the
    // record.
    if (reply != 0)
        FreeUsbDevice_Qx31(slot);
    Qx31Trace("USB_Open_Qx31 - reply = %d", reply);
    return reply;
}

uint16_t USB_Close_Qx31(uint16_t handle)
{
    // Tested here because FreeUsbDevice_Qx31 ignores an unknown slot without a reply.
    if (UsbDeviceFromHandle_Qx31(handle) == nullptr)
        return kQx31ReplyNoDevice;
    FreeUsbDevice_Qx31(handle);
    return 0;
}

uint16_t USB_Identify_Qx31(uint16_t handle, uint8_t *config, char *fwName, char *fwVersion, char *dataFw,
                           char *inkJet, char *unitId, char *feature)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    uint32_t err = 0;
    uint16_t reply = USBInquiry_Qx31(dev, &err);
    // After a failed inquiry this copies what the record held before, so the reply tells whether
    // the values are fresh.
    CopyIdentity(dev, config, fwName, fwVersion, dataFw, inkJet, unitId, feature);
    return reply;
}

// ---- test unit ---------------------------------------------------------------------

uint16_t USBTestUnit_Qx31(UsbDevice_Qx31 *dev, uint32_t /*timeoutMs*/, uint8_t *senseKey, uint8_t *status,
                          uint16_t *codelineLength, uint32_t *frontLength, uint32_t *rearLength, uint32_t *winErr)
{
    Qx31Frame f;
    uint8_t answer[kQx31TestUnitAnswer] = {};
    const Qx31Bytes cmd = EncodeTestUnit_Qx31();
    bool ok = false;
    {
        Qx31UsbEventHold hold;
        ok = hold.Take(f) && Qx31WriteCommand(dev, cmd.data(), uint32_t(cmd.size()), true, f) &&
             Qx31ReadStatus(dev, answer, sizeof answer, f);
    }
    // Outputs are written only after a full answer; callers pass null for those they do not need.
    if (ok) {
        const TestUnitReply_Qx31 r = DecodeTestUnit_Qx31(answer);
        if (senseKey != nullptr)
            *senseKey = r.senseKey;
        if (status != nullptr)
            std::memcpy(status, r.status, 4);
        if (codelineLength != nullptr)
            *codelineLength = r.codelineLength;
        if (frontLength != nullptr)
            *frontLength = r.frontLength;
        if (rearLength != nullptr)
            *rearLength = r.rearLength;
    }
    if (winErr != nullptr)
        *winErr = f.winErr;
    // The reply is not merged with the Windows error here, so callers must look at winErr as well:
    // a failed write can leave the reply at 0.
    return f.reply;
}

uint16_t USBQX_TestUnit_Qx31(uint16_t handle, int wait, uint8_t *senseKey, uint8_t *status, uint8_t *codelineLength,
                             uint32_t *frontLength, uint32_t *rearLength)
{
    // Cleared before the handle is tested, so the outputs are 0 on every failure, including an
    // unknown handle.
    if (senseKey != nullptr)
        *senseKey = 0;
    if (status != nullptr)
        std::memset(status, 0, 4);
    if (codelineLength != nullptr)
        *codelineLength = 0;
    if (frontLength != nullptr)
        *frontLength = 0;
    if (rearLength != nullptr)
        *rearLength = 0;
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;

    uint8_t sense = 0;
    uint8_t st[4] = {};
    uint16_t cl = 0;
    uint32_t front = 0;
    uint32_t rear = 0;
    uint32_t err = 0;
    uint16_t rc = 0;
    do {
        rc = USBTestUnit_Qx31(dev, 0, &sense, st, &cl, &front, &rear, &err);
        // Turns a Windows error into a nonzero rc, which also ends the loop; without it a failed
        // exchange could pass for an answer.
        TraceSystemReply_Qx31(&rc, err, "USBQX_TestUnit_Qx31");
    } while (wait && rc == 0 && sense == kQx31ReplyBusy);
    // A failed exchange (lost unit, Windows error, time-out) is answered as it
    // is, with the outputs left cleared.
    if (rc != 0)
        return rc;
    if (senseKey != nullptr)
        *senseKey = sense;
    if (status != nullptr)
        std::memcpy(status, st, 4);
    if (codelineLength != nullptr)
        *codelineLength = static_cast<uint8_t>(cl);
    if (frontLength != nullptr)
        *frontLength = front;
    if (rearLength != nullptr)
        *rearLength = rear;
    // The exchange worked, so the result is now the unit's own state: a nonzero reply here comes
    // with filled outputs.
    return UsbIoError_Qx31(sense);
}

// ---- set window ---------------------------------------------------------------------

uint16_t USBSetWindow_Qx31(UsbDevice_Qx31 *dev, const uint8_t *payload, uint32_t length, int wait,
                           uint32_t /*timeoutMs*/, uint32_t *winErr)
{
    Qx31Frame f;
    Qx31Bytes cmd;
    // The command is built before the event is taken, so running out of memory leaves nothing to
    // give back.
    try {
        cmd = EncodeSetWindow_Qx31(payload, length);
    } catch (const std::bad_alloc &) {
        return kQx31ReplyNoMemory;
    }
    Qx31Trace("USBSetWindow_Qx31 - %02x %02x %02x %02x %02x %02x", cmd[0], cmd.size() > 1 ? cmd[1] : 0,
              cmd.size() > 2 ? cmd[2] : 0, cmd.size() > 3 ? cmd[3] : 0, cmd.size() > 4 ? cmd[4] : 0,
              cmd.size() > 5 ? cmd[5] : 0);
    uint8_t answer[kQx31AnswerBlock] = {};
    bool ok = false;
    {
        // This scope must close before the polling below: USBTestUnit_Qx31 takes the same event,
        // and a thread that still held it would wait for itself until the limit.
        Qx31UsbEventHold hold;
        ok = hold.Take(f) && Qx31WriteCommand(dev, cmd.data(), uint32_t(cmd.size()), true, f) &&
             Qx31ReadStatus(dev, answer, sizeof answer, f);
    }
    if (ok) {
        // The second byte of the answer block is the unit's reply to the command.
        f.reply = UsbIoError_Qx31(answer[1]);
        // Polls with test units until the unit reports something other than busy. With wait at 0
        // the busy reply goes straight back to the caller.
        while (wait && f.reply == kQx31ReplyBusy) {
            uint8_t sense = 0;
            uint32_t err = 0;
            uint16_t rc = USBTestUnit_Qx31(dev, 0, &sense, nullptr, nullptr, nullptr, nullptr, &err);
            // Either value ends the polling. An rc of 0 with err set becomes a Windows error reply
            // later, in Qx31Finish.
            if (rc != 0 || err != 0) {
                f.reply = rc;
                f.winErr = err;
                break;
            }
            f.reply = UsbIoError_Qx31(sense);
            Sleep(kQx31BusyPollMs);
        }
    }
    if (winErr != nullptr)
        *winErr = f.winErr;
    return f.reply;
}

uint16_t USB_SetWindow_Qx31(uint16_t handle, const uint8_t *payload, uint32_t length, int wait, uint32_t timeoutMs)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Frame f;
    // winErr goes into the frame so that Qx31Finish can merge it with the reply.
    f.reply = USBSetWindow_Qx31(dev, payload, length, wait, timeoutMs, &f.winErr);
    return Qx31Finish(f, "USB_SetWindow_Qx31");
}

namespace {

uint16_t SetWindowPayload(uint16_t handle, const Qx31Bytes &payload, int wait, const char *operation)
{
    // Common path of the commands below: find the device, run the set window, then trace the
    // result under the caller's operation name.
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Frame f;
    f.reply = USBSetWindow_Qx31(dev, payload.data(), uint32_t(payload.size()), wait, 0, &f.winErr);
    return Qx31Finish(f, operation);
}

} // namespace

uint16_t USBQX_Reset_Qx31(uint16_t handle, char type)
{
    // The 1 asks for the wait, so the call returns once the unit is no longer busy or an exchange
    // fails.
    return SetWindowPayload(handle, PayloadReset_Qx31(type), 1, "USBQX_Reset_Qx31");
}

uint16_t USBQX_SetCfg_Qx31(uint16_t handle, const uint8_t *config)
{
    // Tested before the payload is built from the configuration bytes.
    if (config == nullptr)
        return kQx31ReplyWinError;
    return SetWindowPayload(handle, PayloadSetCfg_Qx31(config), 1, "USBQX_SetCfg_Qx31");
}

uint16_t USBQX_InvalStr_Qx31(uint16_t handle, uint8_t font, const char *text, uint32_t length)
{
    // Tested ahead of the payload, so an unknown handle is reported as such without allocating for
    // the text.
    if (UsbDeviceFromHandle_Qx31(handle) == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Bytes payload;
    try {
        payload = PayloadInvalStr_Qx31(font, text, length);
    } catch (const std::bad_alloc &) {
        return kQx31ReplyNoMemory;
    }
    return SetWindowPayload(handle, payload, 1, "USBQX_InvalStr_Qx31");
}
