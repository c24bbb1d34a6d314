// The QX120 USB transport over the pipe layer.
#include "Qx120Link.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "DrvMetrix.h"
#include "DrvPipes.h"
#include "QxWin.h"
#include "services/QxTrace.h"

// Carries commands to the unit and brings answers and scan data back over USB, behind 16-bit
// handles that index a process-wide slot table. A typical call looks up its device, takes the
// cross-process event, writes a command block, reads the status block and, for reads, collects the
// data from the status or data pipe. Transfers go through a replaceable table of pipe calls, while
// opening and closing talk to the pipe layer directly. Replies are small codes with 0 for success,
// and the Windows error travels beside them until TraceSystemReply folds it into the reply. The
// WinUSB and short-status flags are shared by all devices of the process.
struct Qx120Piece : DrvPostedRead {};

namespace {

constexpr uint32_t kErrorHandleEof = 38;

std::mutex g_slotLock;
// The index is the handle given to callers. An entry is set while its open is still running, and
// once the open succeeds the table owns the object until USB_CloseUnit_Qx120 deletes it.
UsbDevice_Qx120 *g_slots[kQx120DeviceSlots] = {};
// Set once OpenPipes has reached a unit through WinUSB and not cleared again here, so later opens,
// reads, writes and closes in this process all take the WinUSB path.
std::atomic<bool> g_winUsb{false};
std::atomic<bool> g_shortStatus{false};

// Qx120SetShortStatus chooses the length. Exchange insists on exactly this many bytes, so a wrong
// setting makes it fail or leaves part of the answer unread.
uint32_t StatusLength() { return g_shortStatus.load() ? kQx120StatusShort : kQx120StatusLong; }

// The event is auto-reset and created signalled, so one waiter at a time gets through and the
// first one need not wait. The name makes every process share the same event, and the static
// handle stays open for the life of the process.
HANDLE UsbEvent() {
    static HANDLE event = CreateEventA(nullptr, FALSE, TRUE, kQx120UsbEventName);
    return event;
}

// Holds the cross-process event of the model for one exchange.
class EventHold : public DrvEventHold {
public:
    // Gives up after the time limit, so a false return must be handled as a timeout and nothing
    // may be sent to the unit.
    bool Take() { return DrvEventHold::Take(UsbEvent(), kQx120UsbEventSliceMs, kQx120UsbEventLimitMs, false, "Qx120"); }
};

// ---- the pipe layer's calls, or a test's table over them ----

HANDLE PipeOf(UsbDevice_Qx120 *dev, Qx120Pipe pipe) { return DrvPipeHandle(dev->pipes, static_cast<DrvPipe>(pipe)); }

bool UsbWrite(UsbDevice_Qx120 *dev, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *err) {
    return DrvPipeWriteWhole(dev->pipes, winUsb, data, length, err);
}

bool UsbRead(UsbDevice_Qx120 *dev, bool winUsb, Qx120Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got,
             uint32_t *err) {
    return DrvPipeRead(dev->pipes, winUsb, PipeOf(dev, pipe), buffer, length, got, err);
}

void UsbCancel(UsbDevice_Qx120 *dev, bool winUsb, Qx120Pipe pipe) { DrvPipeCancel(dev->pipes, winUsb, PipeOf(dev, pipe)); }

std::atomic<const Qx120PipeOps *> g_ops{nullptr};

// Null stands for the real USB pipes. The acquire load pairs with the release store in
// Qx120SetPipes, so a table's contents are visible before its pointer is used.
const Qx120PipeOps &Ops() {
    const Qx120PipeOps *ops = g_ops.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : Qx120UsbPipes();
}

bool Write(UsbDevice_Qx120 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    return Ops().write(dev, g_winUsb.load(), data, length, err);
}

bool Read(UsbDevice_Qx120 *dev, Qx120Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    return Ops().read(dev, g_winUsb.load(), pipe, buffer, length, got, err);
}

void ClosePipes(UsbDevice_Qx120 *dev) { DrvClosePipes(dev->pipes, g_winUsb.load(), nullptr); }

// The ordinary pipes are tried first, and WinUSB only when they report that no unit was found;
// other failures go back unchanged. A WinUSB success is remembered, so the next open skips the
// first attempt.
uint16_t OpenPipes(UsbDevice_Qx120 *dev) {
    if (g_winUsb.load())
        return DrvOpenWinUsb(dev->pipes, kQx120UnitId);
    uint16_t r = DrvOpenPipes(dev->pipes, kQx120UnitId);
    TraceText("USB_Open_Qx120 - EnumerateHostControllers reply %d", r);
    if (r == kQx120ReplyNotFound) {
        r = DrvOpenWinUsb(dev->pipes, kQx120UnitId);
        TraceText("USB_Open_Qx120 - EnumerateHostControllers 2 reply %d", r);
        if (r == 0)
            g_winUsb.store(true);
    }
    return r;
}

// A lost connection (invalid handle, or a command the device no longer
// knows) is repaired by one reopen and one resend.
uint32_t RetryConnection(uint32_t err, UsbDevice_Qx120 *dev, const uint8_t *bytes, uint32_t length) {
    DrvMetrixWriteLog(8, 10, 0, 0, "", "Connection QX120 lost !", static_cast<int32_t>(err), 0);
    if (err == ERROR_INVALID_HANDLE || err == ERROR_BAD_COMMAND) {
        ClosePipes(dev);
        const uint16_t r = OpenPipes(dev);
        TraceText("USB_Open_Qx120 - EnumerateHostControllers Reply = %d, WinErr = %u", r, err);
        // A failed reopen is reported as a missing device whatever the first error was. After a
        // good one, err starts at 0 and the resend below reports through it.
        err = r == 0 ? 0 : ERROR_DEVICE_NOT_CONNECTED;
        if (r == 0) {
            DrvMetrixConnect(120, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            Write(dev, bytes, length, &err);
        }
    }
    TraceText("USBRetryConnection_Qx120 - WinErr = %u", err);
    return err;
}

// Turns a Windows error into the general failure reply, but only where no more specific reply is
// set: reply 0 with ERROR_TIMEOUT becomes kQx120ReplyWinError, while kQx120ReplyTransfer stays.
// ERROR_ALREADY_EXISTS is not counted as a failure. Several callers leave reply at 0 on errors and
// depend on this step.
void TraceSystemReply(uint16_t &reply, uint32_t winErr, const char *name) {
    if (winErr != 0 && winErr != ERROR_ALREADY_EXISTS) {
        if (reply == 0)
            reply = kQx120ReplyWinError;
        TraceText("TraceSystemReply_Qx120 %d, WinErr %u (%s)", reply, winErr, name);
    }
}

// Write the block and read exactly answerLength bytes from the status pipe.
// A failed write goes through the reconnection only when `retry`: the image
// and codeline reads are never sent twice.
bool Exchange(UsbDevice_Qx120 *dev, const Qx120Bytes &block, uint8_t *answer, uint32_t answerLength,
              uint32_t *winErr, bool retry = true) {
    uint32_t err = 0;
    if (!Write(dev, block.data(), static_cast<uint32_t>(block.size()), &err)) {
        if (!retry) {
            TraceText("USB_ReadData_Qx120 - WinErr = %u", err);
            *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
            return false;
        }
        err = RetryConnection(err, dev, block.data(), static_cast<uint32_t>(block.size()));
        if (err != 0) {
            *winErr = err;
            return false;
        }
    }
    uint32_t got = 0;
    // A short answer counts as a failure even if the read itself succeeded, since callers go on to
    // use fixed positions such as answer[1].
    if (!Read(dev, kQx120PipeStatus, answer, answerLength, &got, &err) || got < answerLength) {
        *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
        return false;
    }
    *winErr = 0;
    return true;
}

// A null output means the caller does not want that text. Otherwise the buffer must have room for
// the whole string and its terminator, as no length is passed.
void CopyText(char *out, const char *in) {
    if (out != nullptr)
        std::strcpy(out, in);
}

// Copies what the last inquiry stored in the device object and does not ask the unit. config
// receives four raw bytes, without a terminator.
void CopyIdentity(const UsbDevice_Qx120 &dev, uint8_t *config, char *productId, char *exp1, char *exp2, char *exp3,
                  char *exp4, char *field2) {
    if (config != nullptr)
        std::memcpy(config, dev.Config, 4);
    CopyText(productId, dev.ProductId);
    CopyText(exp1, dev.Exp1);
    CopyText(exp2, dev.Exp2);
    CopyText(exp3, dev.Exp3);
    CopyText(exp4, dev.Exp4);
    CopyText(field2, dev.Field2);
}

} // namespace

namespace {

// The returned record belongs to the caller and must go back through the table's release call. The
// buffer has to stay alive until then, because the read may still be filling it.
Qx120Piece *UsbPost(UsbDevice_Qx120 *dev, bool winUsb, uint8_t *buffer, uint32_t length, uint32_t *err) {
    auto *piece = new (std::nothrow) Qx120Piece;
    if (piece == nullptr) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // 183 counts as started, as the pending code does.
    if (!DrvPipePost(*piece, dev->pipes, winUsb, buffer, length, err) && *err != ERROR_ALREADY_EXISTS) {
        delete piece;
        return nullptr;
    }
    *err = 0;
    return piece;
}

// Waits for at most one poll interval. A false return can mean that the read is still pending, so
// DataTransfer sorts the error codes before giving up.
bool UsbResult(Qx120Piece *piece, uint32_t *got, uint32_t *err) {
    return DrvPipeResult(*piece, kQx120ChunkPollMs, got, err);
}

// The record has to be settled before it is deleted, since the posted read still refers to it
// until then.
void UsbRelease(Qx120Piece *piece) {
    DrvPipeSettle(*piece);
    delete piece;
}

// The entries are matched by position, so their order must follow the members of Qx120PipeOps.
const Qx120PipeOps kUsbPipes = {UsbWrite, UsbRead, UsbPost, UsbResult, UsbCancel, UsbRelease};

} // namespace

const Qx120PipeOps &Qx120UsbPipes() { return kUsbPipes; }

// Only the pointer is kept, so the table must outlive its use; null brings the USB pipes back. A
// data transfer fetches the table once and finishes with it, so a change in mid-transfer does not
// split posts and releases between two tables.
void Qx120SetPipes(const Qx120PipeOps *ops) { g_ops.store(ops, std::memory_order_release); }

void Qx120SetShortStatus(bool shortStatus) { g_shortStatus.store(shortStatus); }

// The lock covers the lookup only. The pointer stays good until the handle is closed, so a handle
// must not be closed while another call is still using it.
UsbDevice_Qx120 *UsbDeviceFromHandle_Qx120(uint16_t handle) {
    if (handle >= kQx120DeviceSlots)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_slotLock);
    return g_slots[handle];
}

uint16_t USB_Open_Qx120(uint16_t *handle, uint8_t *config, char *productId, char *exp1, char *exp2, char *exp3,
                        char *exp4, char *field2, int16_t inquiry) {
    TraceText("USB_Open_Qx120 inizio");
    std::unique_ptr<UsbDevice_Qx120> dev(new (std::nothrow) UsbDevice_Qx120);
    int slot = -1;
    {
        // The slot is claimed under the lock before the slow open starts, so two opens at once
        // cannot get the same handle. If the allocation failed the loop does not run, and slot
        // stays -1 just as it does when the table is full.
        std::lock_guard<std::mutex> lock(g_slotLock);
        for (int i = 0; i < kQx120DeviceSlots && dev; ++i) {
            if (g_slots[i] == nullptr) {
                slot = i;
                g_slots[i] = dev.get();
                break;
            }
        }
    }
    if (slot < 0) {
        TraceText("USB_Open_Qx120 reply %d", kQx120ReplyWinError);
        return kQx120ReplyWinError;
    }
    uint16_t reply = OpenPipes(dev.get());
    uint32_t winErr = 0;
    if (reply == 0) {
        *handle = static_cast<uint16_t>(slot);
        // Without an inquiry the identity outputs are left untouched. *handle is already set at
        // this point, but it is usable only if the final reply is 0.
        if (inquiry != 0) {
            reply = USBInquiry_Qx120(dev.get(), &winErr);
            CopyIdentity(*dev, config, productId, exp1, exp2, exp3, exp4, field2);
        }
    }
    TraceSystemReply(reply, winErr, "USBQX_Open - USBInquiry");
    // On failure the pipes are closed and the slot is freed, then the unique_ptr deletes the
    // object on return. On success release() hands the object to the slot table, otherwise the
    // slot would point to freed memory.
    if (reply != 0) {
        ClosePipes(dev.get());
        std::lock_guard<std::mutex> lock(g_slotLock);
        g_slots[slot] = nullptr;
    } else {
        dev.release();
    }
    TraceText("USB_Open_Qx120 - end reply %d - WinErr %u", reply, winErr);
    return reply;
}

uint16_t USB_CloseUnit_Qx120(uint16_t handle) {
    UsbDevice_Qx120 *dev = nullptr;
    {
        // The slot is emptied under the lock before the pipes are closed, so a second close of the
        // same handle gets kQx120ReplyNoDevice and cannot delete the object twice.
        std::lock_guard<std::mutex> lock(g_slotLock);
        if (handle >= kQx120DeviceSlots || g_slots[handle] == nullptr)
            return kQx120ReplyNoDevice;
        dev = g_slots[handle];
        g_slots[handle] = nullptr;
    }
    ClosePipes(dev);
    delete dev;
    return 0;
}

uint16_t USBInquiry_Qx120(UsbDevice_Qx120 *dev, uint32_t *winErr) {
    uint8_t answer[kQx120InquiryBytes] = {};
    // Nothing below changes reply directly. A timeout or failed exchange shows only in *winErr,
    // and TraceSystemReply turns that into a nonzero reply at the end.
    uint16_t reply = 0;
    {
        EventHold hold;
        if (!hold.Take()) {
            *winErr = ERROR_TIMEOUT;
        } else if (Exchange(dev, Qx120InquiryBlock(), answer, kQx120InquiryBytes, winErr)) {
            Qx120ParseInquiry(answer, *dev);
            TraceText("Inquiry( Config_0: %#x, Config_1: %#x, Config_2: %#x, Config_3: %#x )", dev->Config[0],
                      dev->Config[1], dev->Config[2], dev->Config[3]);
            TraceText("Inquiry( answer.VerQX120 = %s )", dev->ProductId);
        }
    }
    TraceSystemReply(reply, *winErr, "USBInquiry_Qx120");
    return reply;
}

// *out is written only after a complete answer, so after a failure it keeps what the caller had in
// it. A null out is allowed and just checks that the unit answers.
uint16_t USBTestUnit_Qx120(UsbDevice_Qx120 *dev, Qx120TestUnit *out, uint32_t *winErr) {
    uint8_t answer[kQx120StatusLong] = {};
    uint16_t reply = 0;
    {
        EventHold hold;
        const uint32_t n = StatusLength();
        if (!hold.Take())
            *winErr = ERROR_TIMEOUT;
        else if (Exchange(dev, Qx120TestUnitBlock(), answer, n, winErr) && out != nullptr)
            *out = Qx120ParseTestUnit(answer, n);
    }
    TraceSystemReply(reply, *winErr, "USBTestUnit_Qx120");
    return reply;
}

uint16_t USBSetWindow_Qx120(UsbDevice_Qx120 *dev, const uint8_t *payload, uint16_t length, bool wait,
                            uint32_t *winErr) {
    uint8_t answer[kQx120StatusLong] = {};
    uint16_t reply = 0;
    {
        // The hold must end with this block, because the polling below calls USBTestUnit_Qx120,
        // which takes the event itself for each poll.
        EventHold hold;
        if (!hold.Take())
            *winErr = ERROR_TIMEOUT;
        else if (Exchange(dev, Qx120SetWindowBlock(payload, length), answer, StatusLength(), winErr))
            reply = UsbIoError_Qx120(answer[1]);
    }
    // A busy unit is polled with test unit until it stops being busy.
    for (uint32_t polls = 0; *winErr == 0 && wait && reply == kQx120ReplyBusy; ++polls) {
        // When the limit is reached the loop leaves reply at busy, so the caller sees a unit that
        // never became ready as kQx120ReplyBusy.
        if (polls == kQx120BusyPollLimit) {
            TraceText("USBSetWindow_Qx120 - unit busy after %u polls", polls);
            break;
        }
        Qx120TestUnit t;
        const uint16_t r = USBTestUnit_Qx120(dev, &t, winErr);
        reply = r == 0 ? UsbIoError_Qx120(t.sense) : r;
        Sleep(kQx120BusyPollMs);
    }
    TraceSystemReply(reply, *winErr, "USBSetWindow_Qx120");
    return reply;
}

namespace {

// Status-pipe data: synchronous reads of at most one chunk each.
uint16_t StatusTransfer(UsbDevice_Qx120 *dev, uint8_t *buffer, uint32_t length, uint32_t *winErr) {
    uint32_t done = 0, empty = 0;
    while (done < length) {
        const uint32_t want = length - done < kQx120Chunk ? length - done : kQx120Chunk;
        TraceText("QX_ReadData - Inizio a leggere l'immagine di %u bytes", want);
        uint32_t got = 0, err = 0;
        const bool ok = Read(dev, kQx120PipeStatus, buffer + done, want, &got, &err);
        TraceText("QX_ReadData - Esco dalla ReadFile - letti %u bytes - error = %u", got, err);
        if (!ok) {
            *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
            return 0;
        }
        // A unit that keeps answering with empty transfers would hold the caller for ever.
        if (got == 0 && ++empty > kQx120EmptyReadLimit)
            return kQx120ReplyTransfer;
        done += got;
    }
    QxPumpMessages();
    return 0;
}

// A read without a fill: the bytes the unit did not send keep what the
// buffer held.
constexpr int kNoFill = -1;

// Data-pipe data: every chunk read is put in flight first, at consecutive
// places of the buffer, then they are collected in order.  The part of the
// last chunk past `length` (the unit sends whole 512-byte packets) lands in
// a small buffer of its own, so the caller's buffer is filled in place.
// With a fill, every byte of `length` that no collected chunk brought (a
// short chunk's end, chunks not posted or given up on) is set to it.
uint16_t DataTransfer(UsbDevice_Qx120 *dev, uint8_t *buffer, uint32_t length, uint32_t asked, uint32_t *winErr,
                      int fill) {
    const bool winUsb = g_winUsb.load();
    const Qx120PipeOps &ops = Ops();
    // WinUSB gets the whole transfer as a single request, the other path gets pieces of
    // kQx120Chunk. The fill step below uses the same size to find where each chunk starts.
    const uint32_t chunk = winUsb ? asked : kQx120Chunk;
    std::vector<Qx120Piece *> pieces;
    pieces.reserve(kQx120MaxChunks);
    // Bytes each collected chunk brought.
    std::vector<uint32_t> brought;
    brought.reserve(kQx120MaxChunks);
    std::unique_ptr<uint8_t[]> tail;
    uint32_t tailAt = 0;
    uint16_t reply = 0;
    for (uint32_t issued = 0; issued < asked;) {
        QxPumpMessages();
        const uint32_t n = asked - issued < chunk ? asked - issued : chunk;
        uint8_t *into = buffer + issued;
        // For example, under WinUSB with length 1000 and asked 1024, n is 1024 and passes the end,
        // so the request goes to a 1024-byte tail with tailAt 0. After success 1000 bytes are
        // copied back and the other 24 are dropped.
        if (issued + n > length) {
            tail.reset(new (std::nothrow) uint8_t[n]);
            if (!tail) {
                reply = kQx120ReplyWinError;
                *winErr = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            tailAt = issued;
            into = tail.get();
        }
        uint32_t err = 0;
        Qx120Piece *piece = ops.post(dev, winUsb, into, n, &err);
        if (piece == nullptr) {
            TraceText(err == ERROR_GEN_FAILURE ? "ERROR_GEN_FAILURE: %u -----------------------------------------------"
                      : err == kErrorHandleEof ? "ERROR_HANDLE_EOF: %u"
                                                : "default : %u",
                      err);
            reply = kQx120ReplyTransfer;
            *winErr = err;
            break;
        }
        TraceText("ReadFile ok !!! -------------------------------------------");
        pieces.push_back(piece);
        issued += n;
    }
    TraceText("Fine delle ReadFile() -*- nrEvent = %u ,, ihEvent = %d", static_cast<uint32_t>(pieces.size()), 0);
    // Nothing is collected if posting stopped early, even though some chunks are in flight.
    // brought then stays empty, and a fill covers the whole buffer.
    for (Qx120Piece *piece : pieces) {
        if (reply != 0)
            break;
        // The time limit is counted for each chunk from the moment its turn comes, so a long
        // transfer may take several limits as long as chunks keep arriving.
        const ULONGLONG begin = GetTickCount64();
        for (;;) {
            uint32_t got = 0, err = 0;
            if (ops.result(piece, &got, &err)) {
                brought.push_back(got);
                break;
            }
            // These codes, and 0, mean the chunk is not finished yet, so it is polled again until
            // its limit runs out.
            if (err == 0 || err == ERROR_IO_INCOMPLETE || err == ERROR_ALREADY_EXISTS ||
                err == ERROR_FILE_NOT_FOUND) {
                if (GetTickCount64() - begin <= kQx120ChunkLimitMs)
                    continue;
                TraceText("if(eee == ERROR_IO_INCOMPLETE) || (eee == ERROR_ALREADY_EXISTS)------------------------------");
                *winErr = ERROR_SEM_TIMEOUT;
            } else if (err == ERROR_GEN_FAILURE || err == ERROR_OPERATION_ABORTED) {
                TraceText("if(eee == ERROR_GEN_FAILURE) || (eee == ERROR_OPERATION_ABORTED)-----------------------");
            } else {
                TraceText("else Error eee = %u ------------------------------------", err);
                *winErr = err;
            }
            reply = kQx120ReplyTransfer;
            break;
        }
    }
    // Whatever is still in flight is cancelled before its record goes, so
    // that no late data lands in the buffer or is taken for the next read's.
    if (reply != 0 && !pieces.empty())
        ops.cancel(dev, winUsb, kQx120PipeData);
    // Collected and uncollected records alike are released here, before the function returns and
    // tail is freed, because the last request may still point into tail.
    for (Qx120Piece *piece : pieces)
        ops.release(piece);
    // The tail belongs to the last chunk, which is collected only if all the others were. So
    // brought never counts tail bytes that were not copied, and the fill below cannot mistake them
    // for data.
    if (reply == 0 && tail)
        std::memcpy(buffer + tailAt, tail.get(), length - tailAt);
    if (fill != kNoFill)
        DrvFillMissing(buffer, length, chunk, brought.size(), [&](size_t i) { return brought[i]; },
                       static_cast<uint8_t>(fill));
    TraceText("Fine lettura immagine");
    return reply;
}

uint16_t ReadData(UsbDevice_Qx120 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5,
                  uint16_t p6, uint32_t length, uint16_t pipeSelector, uint32_t *winErr, int fill) {
    // Image reads use the data pipe whatever the selector says; other types use it only with
    // selector 1.
    const bool dataPipe = type == kQx120ReadImage || pipeSelector == 1;
    // A read that never reaches its data brings nothing.
    const auto nothing = [&] {
        if (fill != kNoFill && dataPipe)
            std::memset(buffer, fill, length);
    };
    // The limit also keeps DataTransfer within the room it reserves for its chunk records.
    if (dataPipe && Qx120RoundDataLength(length) > kQx120MaxChunks * kQx120Chunk) {
        // More than one unit memory's worth in one read: refused before the unit sees it.
        *winErr = 0;
        TraceText("QX_ReadData - %u bytes is more than %u chunks", length, kQx120MaxChunks);
        nothing();
        return kQx120ReplyTransfer;
    }
    const uint32_t asked = dataPipe ? Qx120RoundDataLength(length) : length;
    // The unit is told the rounded length, not the caller's, so that its packets match the
    // requests posted for them.
    const Qx120Bytes block = Qx120ReadDataBlock(type, p2, p3, p4, p5, p6, asked);
    uint16_t reply = 0;
    *winErr = 0;
    // One hold covers the command, the status and all the data. Letting go between them would
    // allow another process's command to mix with this transfer.
    EventHold hold;
    if (!hold.Take()) {
        *winErr = ERROR_TIMEOUT;
        nothing();
        return kQx120ReplyWinError;
    }
    TraceText("QX_ReadData - Faccio la ReadFile - da leggere %u bytes", length);
    uint8_t status[kQx120StatusLong] = {};
    // An image or codeline read is not sent again after a failed write.
    const bool retry = type != kQx120ReadImage && type != kQx120ReadCodeline;
    if (!Exchange(dev, block, status, StatusLength(), winErr, retry)) {
        TraceSystemReply(reply, *winErr, "USBReadData_Qx120");
        nothing();
        return reply;
    }
    UsbIoError_Qx120(status[1]);
    reply = dataPipe ? DataTransfer(dev, buffer, length, asked, winErr, fill)
                     : StatusTransfer(dev, buffer, length, winErr);
    hold.Release();
    TraceText("QX_ReadData - QXReply = %d, eee = %u", reply, *winErr);
    TraceSystemReply(reply, *winErr, "USBReadData_Qx120");
    return reply;
}

} // namespace

// Missing bytes are not marked in any way here: the buffer keeps its old contents wherever the
// unit sent nothing. Use USB_ReadImageFilled_Qx120 when such gaps must have a known value.
uint16_t USB_ReadData_Qx120(UsbDevice_Qx120 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                            uint16_t p5, uint16_t p6, uint32_t length, uint16_t pipeSelector, uint32_t *winErr) {
    return ReadData(dev, buffer, type, p2, p3, p4, p5, p6, length, pipeSelector, winErr, kNoFill);
}

uint16_t USB_ReadImageFilled_Qx120(UsbDevice_Qx120 *dev, uint8_t *buffer, uint8_t p2, uint8_t p3, uint32_t p4,
                                   uint16_t p5, uint16_t p6, uint32_t length, uint8_t fill, uint32_t *winErr) {
    return ReadData(dev, buffer, kQx120ReadImage, p2, p3, p4, p5, p6, length, 0, winErr, fill);
}

uint16_t USB_Download_Qx120(uint16_t handle, const char *item, bool answer) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    const Qx120Bytes frame = Qx120DownloadFrame(item);
    uint32_t err = 0;
    // Preset to the good answer, so a download sent without asking for an answer is judged by err
    // alone.
    uint8_t byte = 0x06;
    {
        EventHold hold;
        if (!hold.Take()) {
            err = ERROR_TIMEOUT;
        } else {
            if (!Write(dev, frame.data(), static_cast<uint32_t>(frame.size()), &err)) {
                TraceText("USB_Download_Qx120 - WinErr = %u", err);
                err = RetryConnection(err, dev, frame.data(), static_cast<uint32_t>(frame.size()));
            }
            if (err == 0 && answer) {
                uint32_t got = 0;
                if (!Read(dev, kQx120PipeStatus, &byte, 1, &got, &err) || got != 1) {
                    if (err == 0)
                        err = ERROR_GEN_FAILURE;
                }
            }
        }
    }
    TraceText("USB_Download_Qx120 - answer %d ", byte);
    // An answer of 0x15 gives 96, and any other byte except 0x06 gives 4.
    uint16_t reply = byte == 0x06 ? 0 : byte == 0x15 ? 96 : 4;
    TraceSystemReply(reply, err, "USB_Download_Qx120");
    // A Windows error overrides the reply taken from the answer byte, including
    // ERROR_ALREADY_EXISTS, which TraceSystemReply lets pass.
    if (err != 0)
        reply = kQx120ReplyWinError;
    return reply;
}

// The header announces the byte count and is answered by a status block; only if that reports 0 do
// the data blocks follow, each confirmed by one byte. With count 0 just the header and status are
// exchanged.
uint16_t USB_SendCertificate_Qx120(uint16_t handle, const uint8_t *data, uint16_t count) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    constexpr uint32_t kBlock = 32;
    // The count goes low byte first: 300 is 0x012C and is sent as 0x2C, 0x01.
    const uint8_t header[5] = {kQx120CmdSetWindow, 0x20, 0x09, static_cast<uint8_t>(count),
                               static_cast<uint8_t>(count >> 8)};
    uint32_t err = 0;
    uint16_t reply = 0;
    {
        EventHold hold;
        if (!hold.Take())
            return kQx120ReplyWinError;
        if (!Write(dev, header, sizeof header, &err)) {
            TraceText("USB_SendCertificate_Qx120 - WinErr = %u", err);
            err = RetryConnection(err, dev, header, sizeof header);
        }
        // This answer is always the long status block.
        uint8_t status[kQx120StatusLong] = {};
        uint32_t got = 0;
        if (err == 0 && (!Read(dev, kQx120PipeStatus, status, sizeof status, &got, &err) || got < sizeof status)) {
            if (err == 0)
                err = ERROR_GEN_FAILURE;
        }
        if (err == 0 && status[1] == 0) {
            // Each block is sent at full size with zeros after the data: a count of 70 makes
            // blocks at 0, 32 and 64, the last with 6 data bytes and 26 zeros. Unlike the header,
            // a block whose write fails is not resent; the loop stops there.
            for (uint32_t at = 0; at < count && err == 0; at += kBlock) {
                uint8_t block[kBlock] = {};
                std::memcpy(block, data + at, count - at < kBlock ? count - at : kBlock);
                if (!Write(dev, block, kBlock, &err)) {
                    TraceText("USB_SendCertificate_Qx120 - WinErr = %u", err);
                    break;
                }
                uint8_t answer = 0x06;
                if (!Read(dev, kQx120PipeStatus, &answer, 1, &got, &err)) {
                    TraceText("USB_SendCertificate_Qx120 - ReadFile(1) - WinErr = %u", err);
                    break;
                }
                if (got != 1) {
                    err = ERROR_GEN_FAILURE;
                    TraceText("USB_SendCertificate_Qx120 - ReadFile(2) - WinErr = %u", err);
                    break;
                }
                // A different answer means the block was not accepted. The send ends with reply 96
                // and err still 0, which keeps it apart from a transport error.
                if (answer != 0x06) {
                    TraceText("USB_SendCertificate_Qx120 - ReadFile(3) - WinErr = %d", 0);
                    reply = 96;
                    break;
                }
            }
        }
        // Reached with a nonzero status[1] when the unit refused the header, in which case no
        // block was sent and the refusal becomes the reply.
        if (err == 0 && reply == 0)
            reply = UsbIoError_Qx120(status[1]);
    }
    TraceSystemReply(reply, err, "USB_SendCertificate_Qx120");
    return reply;
}

// ---- wrappers --------------------------------------------------------------

uint16_t USBQX_SetWindow_Qx120(uint16_t handle, const uint8_t *payload, uint16_t length, bool wait) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    return USBSetWindow_Qx120(dev, payload, length, wait, &err);
}

// Waits for the unit to stop being busy, so the caller can normally send the next command straight
// away; a busy reply means the poll limit ran out.
uint16_t USBQX_Reset_Qx120(uint16_t handle, uint16_t type) {
    const Qx120Bytes p = Qx120ResetPayload(type);
    return USBQX_SetWindow_Qx120(handle, p.data(), static_cast<uint16_t>(p.size()), true);
}

uint16_t USBQX_CodeRead_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    // The codeline type keeps this read from being resent after a failed write, and selector 0
    // takes the data from the status pipe.
    return USB_ReadData_Qx120(dev, buffer, kQx120ReadCodeline, 0, 0, 0, 0, 0, length, 0, &err);
}

uint16_t USB_TestUnit_Qx120(uint16_t handle, bool wait, Qx120TestUnit *out) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    Qx120TestUnit t;
    uint32_t err = 0;
    uint16_t r = USBTestUnit_Qx120(dev, &t, &err);
    // The polls follow one another without a pause and stop at the first failure, at the first
    // answer that is not busy, or at the limit.
    for (uint32_t polls = 0; wait && r == 0 && t.sense == kQx120ReplyBusy && polls < kQx120BusyPollLimit; ++polls)
        r = USBTestUnit_Qx120(dev, &t, &err);
    if (r != 0)
        return kQx120ReplyWinError;
    // The answer is handed over even when its sense code stands for an error, so the caller can
    // look at the details behind a nonzero return.
    if (out != nullptr)
        *out = t;
    return UsbIoError_Qx120(t.sense);
}

// Asks the unit again and refreshes the stored identity. The outputs are written only if the
// inquiry succeeded.
uint16_t USB_Identify_Qx120(uint16_t handle, uint8_t *config, char *productId, char *exp1, char *exp2, char *exp3,
                            char *exp4, char *field2) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    const uint16_t r = USBInquiry_Qx120(dev, &err);
    if (r != 0)
        return r;
    CopyIdentity(*dev, config, productId, exp1, exp2, exp3, exp4, field2);
    return 0;
}

uint16_t USB_WriteSerialNr_Qx120(uint16_t handle, const char *serial, uint8_t value) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    const Qx120Bytes block = Qx120SerialBlock(serial, value);
    uint8_t status[kQx120StatusLong] = {};
    uint32_t err = 0;
    uint16_t reply = 0;
    {
        EventHold hold;
        // This answer is the long status block on every variant.
        if (!hold.Take())
            err = ERROR_TIMEOUT;
        else if (Exchange(dev, block, status, sizeof status, &err))
            reply = UsbIoError_Qx120(status[1]);
        else
            TraceText("USB_WriteSerialNr_Qx120 - WinErr = %u", err);
    }
    TraceSystemReply(reply, err, "USB_WriteSerialNr_Qx120");
    return reply;
}

uint16_t USBQX_SetOpticalWnd_Qx120(uint16_t handle, const uint16_t *windows, size_t count) {
    const Qx120Bytes p = Qx120OpticalWindowsPayload(windows, count);
    return USBQX_SetWindow_Qx120(handle, p.data(), static_cast<uint16_t>(p.size()), true);
}

namespace {

uint16_t ReadByHandle(uint16_t handle, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t length,
                      uint16_t pipeSelector) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    return USB_ReadData_Qx120(dev, buffer, type, p2, p3, 0, 0, 0, length, pipeSelector, &err);
}

} // namespace

// With selector 1 the signal comes over the data pipe in posted chunks, otherwise over the status
// pipe. The CMC7 read below always uses the status pipe.
uint16_t USBQX_ReadE13BSignal_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length, uint16_t pipeSelector) {
    return ReadByHandle(handle, buffer, kQx120ReadE13B, 0, 0, length, pipeSelector);
}

uint16_t USBQX_ReadCMC7Signal_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length) {
    return ReadByHandle(handle, buffer, kQx120ReadCmc7, 0, 0, length, 0);
}

uint16_t USB_GhostReactorReadValue_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length, uint16_t selector) {
    // The selector travels low byte first in p2 and p3: 0x0102 gives p2 0x02 and p3 0x01.
    return ReadByHandle(handle, buffer, kQx120ReadInkValue, static_cast<uint8_t>(selector),
                        static_cast<uint8_t>(selector >> 8), length, 0);
}

uint16_t USBQX_FilmRead_Qx120(uint16_t handle, uint8_t *buffer, char side, int16_t scanMode, uint16_t pixelsPerMetre,
                              uint32_t p4, uint16_t p5, uint16_t p6, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    // The selector 0 has no effect, since the image type already sends the read to the data pipe.
    // No fill is asked for, so after a short read the rest of the buffer keeps its earlier
    // contents.
    return USB_ReadData_Qx120(dev, buffer, kQx120ReadImage, Qx120FilmP2(scanMode), Qx120FilmP3(side, pixelsPerMetre),
                              p4, p5, p6, length, 0, &err);
}
