// The QX900 USB transport over the pipe layer.
#include "Qx900Link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "DrvPipes.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

// Sends command blocks to the unit and brings back its answers and image data. A handle is an
// index into g_slots; the public calls look up the record, then go through Exchange or ReadData,
// which take the cross-process lock, write the block and read the status pipe Read1, while bulk
// data comes in overlapped pieces from Read2. Two results travel side by side, the reply and the
// Windows error, and TraceSystemReply_Qx900 joins them. The slot mutex protects the table but not
// the records, so a handle must not be closed while another call is using it.
std::mutex g_slotLock;
UsbDevice_Qx900 *g_slots[kQx900DeviceSlots] = {};
// One flag for the whole process, set by the latest inquiry of any device and read by FillStatus.
std::atomic<int32_t> g_modulePresent{0};
std::atomic<int32_t> g_extStatus{0};
std::atomic<Qx900WriteObserver> g_observer{nullptr};
std::atomic<void *> g_observerContext{nullptr};

HANDLE UsbEvent() {
    // The event resets itself and starts signalled, so one successful wait takes it and it works
    // as a lock. Its name makes every process that asks for it share the same one.
    static HANDLE event = CreateEventA(nullptr, FALSE, TRUE, kQx900UsbEventName);
    return event;
}

// Holds the cross-process device lock for one exchange; the caller's
// messages are pumped between the slices of the wait.
class LockHold : public DrvEventHold {
public:
    bool Take() { return DrvEventHold::Take(UsbEvent(), kQx900EventSliceMs, kQx900EventLimitMs, true, "QX900"); }
};

void ClosePipes_Qx900(UsbDevice_Qx900 *dev) { DrvClosePipes(dev->pipes, false, INVALID_HANDLE_VALUE); }

bool WriteOnce(UsbDevice_Qx900 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    // The observer sees the block before it is written, so it also sees blocks that fail, and sees
    // a block twice when Write repairs the pipe.
    if (Qx900WriteObserver o = g_observer.load())
        o(data, length, g_observerContext.load());
    uint32_t n = 0;
    const bool ok = DrvPipeWrite(dev->pipes, false, data, length, &n, err);
    // A short write counts as a failure, and *err alone decides the result.
    if (ok && n != length)
        *err = ERROR_GEN_FAILURE;
    return *err == 0;
}

// A broken pipe (invalid handle, or a device that no longer knows the
// command) is repaired by one reopen and one second write.
bool Write(UsbDevice_Qx900 *dev, const uint8_t *data, uint32_t length, uint32_t *err, uint16_t *reply) {
    if (WriteOnce(dev, data, length, err))
        return true;
    if (*err != ERROR_INVALID_HANDLE && *err != ERROR_BAD_COMMAND)
        return false;
    // The old pipes go before the new ones are opened into the same record, so the device keeps
    // its slot and its handle.
    ClosePipes_Qx900(dev);
    const uint16_t r = EnumerateHostControllers_Qx900(&dev->pipes, kQx900UnitId, FALSE);
    TraceText("QX900 - reopen after WinErr %u: %d", *err, r);
    *reply = r;
    *err = 0;
    if (r != 0) {
        *err = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    // The second write is not repaired again, which keeps a dead device from causing an endless
    // loop.
    return WriteOnce(dev, data, length, err);
}

// Exactly length bytes from a synchronous pipe, one transfer per piece of
// at most 64 KiB; a short piece is a failure even when the layer reported
// none (the unit answers each piece whole).
bool ReadAll(HANDLE pipe, uint8_t *buffer, uint32_t length, uint32_t *err) {
    uint32_t done = 0;
    while (done < length) {
        // A length of 150000 is read as 65536, 65536 and 18928 bytes.
        const uint32_t want = length - done < kQx900Piece ? length - done : kQx900Piece;
        DWORD got = 0;
        // Clearing the last error keeps a stale code from being reported; a failure that sets none
        // becomes ERROR_GEN_FAILURE, so a failed read leaves *err nonzero.
        SetLastError(0);
        if (!QxUsbReadFile(pipe, buffer + done, want, &got, nullptr)) {
            *err = GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
            return false;
        }
        if (got != want) {
            TraceText("QX900 - short answer: %lu of %u bytes", static_cast<unsigned long>(got), want);
            *err = ERROR_GEN_FAILURE;
            return false;
        }
        done += got;
    }
    *err = 0;
    return true;
}

// Does more than trace: a Windows error with no reply yet becomes kQx900ReplyWinError in the
// caller's variable. A reply already set is kept, and ERROR_ALREADY_EXISTS is not counted as an
// error. Callers that test only the reply must call this first.
void TraceSystemReply_Qx900(uint16_t &reply, uint32_t winErr, const char *where) {
    if (winErr != 0 && winErr != ERROR_ALREADY_EXISTS && reply == 0)
        reply = kQx900ReplyWinError;
    TraceText("TraceSystemReply_Qx900 %d, WinErr %ld (%s)", reply, static_cast<long>(winErr), where);
}

// Write a block and read a fixed answer from the status pipe, under the lock.
uint16_t Exchange(UsbDevice_Qx900 *dev, const Qx900Bytes &block, uint8_t *answer, uint32_t answerLength,
                  uint32_t *winErr) {
    // The lock covers both the write and the read, so no other process can send a block in between
    // and take this answer.
    LockHold hold;
    if (!hold.Take()) {
        *winErr = ERROR_TIMEOUT;
        return kQx900ReplyWinError;
    }
    uint16_t reply = 0;
    *winErr = 0;
    if (!Write(dev, block.data(), static_cast<uint32_t>(block.size()), winErr, &reply))
        return reply;
    // A failed read shows only in *winErr while the reply stays 0, so callers must look at both
    // before they use the answer.
    if (answerLength > 0)
        ReadAll(dev->pipes.Read1, answer, answerLength, winErr);
    return reply;
}

// Bytes 0 to 7 are copied on every call; byte 8 needs configuration bit 0x04 or a module, and
// bytes 8 to 10 need the extended status switch. Bytes that do not apply keep what the caller had
// there, so the array should be set beforehand and must hold 11 bytes.
void FillStatus(const UsbDevice_Qx900 &dev, const SenseBlock_Qx900 &s, uint8_t *status11) {
    if (status11 == nullptr)
        return;
    std::memcpy(status11, s.status, 8);
    if ((dev.Config[0] & 0x04) != 0 || g_modulePresent.load() == 1)
        status11[8] = s.status[8];
    if (g_extStatus.load() == 1)
        std::memcpy(status11 + 8, s.status + 8, 3);
}

uint16_t QX_TestUnit(UsbDevice_Qx900 *dev, SenseBlock_Qx900 *out, uint32_t *winErr) {
    uint8_t answer[kQx900SenseBytes] = {};
    uint16_t reply = Exchange(dev, Qx900TestUnitBlock(), answer, kQx900SenseBytes, winErr);
    // The output is filled only from a complete answer; after a failure it keeps its earlier
    // content.
    if (*winErr == 0 && reply == 0 && out != nullptr)
        *out = Qx900ParseSense(answer);
    TraceSystemReply_Qx900(reply, *winErr, "QX_TestUnit");
    return reply;
}

uint16_t QX_Inquiry(UsbDevice_Qx900 *dev, uint32_t *winErr) {
    TraceText("QX.dll - QX_Inquiry ---------------- inizio");
    // Exchange is not used because some models send a second answer to the same command, and both
    // must be read under one lock.
    LockHold hold;
    if (!hold.Take()) {
        *winErr = ERROR_TIMEOUT;
        return kQx900ReplyWinError;
    }
    uint16_t reply = 0;
    uint8_t a[kQx900InquiryBytes] = {};
    uint8_t module[kQx900ModuleIdBytes] = {};
    *winErr = 0;
    const Qx900Bytes block = Qx900InquiryBlock();
    if (!Write(dev, block.data(), 2, winErr, &reply))
        return reply;
    if (!ReadAll(dev->pipes.Read1, a, kQx900InquiryBytes, winErr))
        return reply;
    g_modulePresent.store(0);
    // These models follow the inquiry answer with a module ID. Left unread, it would stay in the
    // pipe and be taken for the answer to the next command.
    if (std::memcmp(a + 4, "QX9VMT", 6) == 0 || std::memcmp(a + 4, "QX9BRQ", 6) == 0) {
        // A short read continues with the rest; a failed one is tried again,
        // a few times only.
        uint32_t done = 0;
        // Each read uses up one try, whether it is short, empty or failed, so the loop ends even
        // when the unit stays silent.
        for (uint32_t tries = 0; done < kQx900ModuleIdBytes && tries < kQx900ModuleIdTries; ++tries) {
            DWORD got = 0;
            SetLastError(0);
            if (QxUsbReadFile(dev->pipes.Read1, module + done, kQx900ModuleIdBytes - done, &got, nullptr))
                done += got;
        }
        if (done < kQx900ModuleIdBytes) {
            *winErr = ERROR_GEN_FAILURE;
            return reply;
        }
        g_modulePresent.store(1);
    }
    hold.Release();
    // The record changes only after all answers are in, so a failed inquiry leaves the former
    // identity. The answer holds 4 configuration bytes, a 10-byte product ID and five 10-byte
    // fields at offsets 14, 24, 34, 44 and 54.
    std::memcpy(dev->Config, a, 4);
    std::memset(dev->ProductId, 0, sizeof dev->ProductId);
    std::memcpy(dev->ProductId, a + 4, 10);
    for (int i = 0; i < 5; ++i) {
        // Each field has 12 bytes for 10 characters; the cleared rest ends the string.
        std::memset(dev->Exp[i], 0, 12);
        std::memcpy(dev->Exp[i], a + 14 + 10 * i, 10);
    }
    std::memcpy(dev->VMTModuloID, module, sizeof module);
    TraceText("QX.dll - QX_Inquiry ---------------- fine");
    return reply;
}

// The version is the number from the seventh character of the product ID on: "QX900 2.05" gives
// 2.05. Text without a number gives 0, which turns off the extra inquiries.
double Version(const char *productId) { return std::atof(productId + 6); }

void CopyIdentity(const UsbDevice_Qx900 &dev, Qx900Identity *id) {
    std::memcpy(id->config, dev.Config, 4);
    std::memcpy(id->productId, dev.ProductId, sizeof id->productId);
    std::memcpy(id->exp, dev.Exp, sizeof id->exp);
    std::memcpy(id->moduleId, dev.VMTModuloID, sizeof id->moduleId);
}

// Inquiry, then the extended inquiry and the serial number where the
// model and its firmware have them.
uint16_t Identify(UsbDevice_Qx900 *dev, Qx900Identity *id, uint32_t *winErr) {
    uint16_t reply = QX_Inquiry(dev, winErr);
    // Copied before the result is checked, so after a failure the caller receives what the record
    // held before.
    CopyIdentity(*dev, id);
    if (reply != 0 || *winErr != 0)
        return reply;
    const double v = Version(dev->ProductId);
    const bool qx900 = std::strncmp(dev->ProductId, "QX900", 5) == 0;
    // The tiny margin lets a version equal to the limit pass despite floating-point rounding.
    if (qx900 && (dev->Config[0] & 0x04) != 0 && v >= 2.05 - 1e-9) {
        uint8_t a[kQx900InquiryExBytes] = {};
        reply = Exchange(dev, Qx900InquiryExBlock(), a, sizeof a, winErr);
        if (*winErr == 0) {
            std::memset(dev->ExtVersion, 0, sizeof dev->ExtVersion);
            std::memcpy(dev->ExtVersion, a, 10);
            std::memcpy(id->extVersion, dev->ExtVersion, sizeof id->extVersion);
        }
    }
    // Both extra exchanges fill their field only when no Windows error occurred, and the reply of
    // the last one that ran is returned.
    if ((qx900 && v >= 2.01 - 1e-9) || (std::strncmp(dev->ProductId, "QX9VMT", 6) == 0 && v >= 1.01 - 1e-9)) {
        uint8_t a[kQx900SerialBytes] = {};
        reply = Exchange(dev, Qx900SerialBlock(), a, sizeof a, winErr);
        if (*winErr == 0)
            std::memcpy(id->serial, a, sizeof a);
    }
    return reply;
}

} // namespace

void Qx900SetExtStatus(int32_t on) { g_extStatus.store(on); }
int32_t Qx900ExtStatus() { return g_extStatus.load(); }
int32_t Qx900ModulePresent() { return g_modulePresent.load(); }

void Qx900SetWriteObserver(Qx900WriteObserver observer, void *context) {
    // The context goes first, so a write that already sees the new observer also finds its
    // context.
    g_observerContext.store(context);
    g_observer.store(observer);
}

UsbDevice_Qx900 *UsbDeviceFromHandle_Qx900(uint16_t handle) {
    if (handle >= kQx900DeviceSlots)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_slotLock);
    return g_slots[handle];
}

// The slot is claimed before the USB search, so two opens at once cannot get the same handle.
// Until the end the unique_ptr owns the record and the table only points to it.
uint16_t USB_Open_Qx900(uint16_t *handle, Qx900Identity *id) {
    std::unique_ptr<UsbDevice_Qx900> dev(new (std::nothrow) UsbDevice_Qx900);
    int slot = -1;
    if (dev) {
        std::lock_guard<std::mutex> lock(g_slotLock);
        for (int i = 0; i < kQx900DeviceSlots; ++i) {
            if (g_slots[i] == nullptr) {
                slot = i;
                g_slots[i] = dev.get();
                break;
            }
        }
    }
    // A full table and a failed allocation both end here with the same reply.
    if (slot < 0) {
        TraceText("USB_Open_Qx900 - CreateQXInfo failed");
        return kQx900ReplyNoRecord;
    }
    QxUsbBindSetupApi();
    uint16_t reply = EnumerateHostControllers_Qx900(&dev->pipes, kQx900UnitId, FALSE);
    uint32_t winErr = 0;
    if (reply == 0) {
        *handle = static_cast<uint16_t>(slot);
        reply = Identify(dev.get(), id, &winErr);
    }
    // Must come before the test of reply: an inquiry that failed with only a Windows error would
    // otherwise count as a successful open.
    TraceSystemReply_Qx900(reply, winErr, "USBQX_Open - USBInquiry");
    if (reply != 0) {
        ClosePipes_Qx900(dev.get());
        // The slot is emptied before the unique_ptr frees the record on return, so the table never
        // points to freed memory.
        std::lock_guard<std::mutex> lock(g_slotLock);
        g_slots[slot] = nullptr;
    } else {
        // From here the table owns the record, and USB_Close_Qx900 deletes it.
        dev.release();
    }
    return reply;
}

uint16_t USB_Identify_Qx900(uint16_t handle, Qx900Identity *id) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr)
        return kQx900ReplyNoDevice;
    uint32_t winErr = 0;
    uint16_t reply = Identify(dev, id, &winErr);
    TraceSystemReply_Qx900(reply, winErr, "USB_Identify_Qx900 - USBInquiry");
    return reply;
}

uint16_t USB_Close_Qx900(uint16_t handle) {
    UsbDevice_Qx900 *dev = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_slotLock);
        if (handle >= kQx900DeviceSlots || g_slots[handle] == nullptr)
            return kQx900ReplyNoDevice;
        dev = g_slots[handle];
        // Taking the record out under the lock means that of two closes at the same time only one
        // gets to delete it.
        g_slots[handle] = nullptr;
    }
    ClosePipes_Qx900(dev);
    delete dev;
    return 0;
}

uint16_t USB_SetWindow_Qx900(uint16_t handle, const uint8_t *block, uint16_t length, bool waitWhileBusy) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr) {
        TraceText("USB_SetWindow_Qx900 - QXHandle = %d", handle);
        return kQx900ReplyNoDevice;
    }
    TraceText("QX.dll - QX_SetWindow( cmd %#x - %#x )------------ inizio", length > 0 ? block[0] : 0,
              length > 1 ? block[1] : 0);
    uint8_t answer[kQx900SenseBytes] = {};
    uint32_t winErr = 0;
    uint16_t reply = Exchange(dev, Qx900Bytes(block, block + length), answer, kQx900SenseBytes, &winErr);
    // The first answer byte is the sense key, and its mapped value becomes the reply; 2 means
    // busy.
    if (reply == 0 && winErr == 0)
        reply = SenseKeyToReply_Qx900(answer[0]);
    // A busy unit is polled, with a pause and a limit.
    for (uint32_t polls = 0; waitWhileBusy && winErr == 0 && reply == 2; ++polls) {
        // When the limit is reached the reply stays 2, so the caller learns that the unit is still
        // busy.
        if (polls == kQx900BusyPollLimit) {
            TraceText("QX_SetWindow - unit busy after %u polls", polls);
            break;
        }
        // The pause runs without the device lock, so other processes can reach the unit between
        // polls.
        Sleep(kQx900BusyPollMs);
        SenseBlock_Qx900 s;
        const uint16_t r = QX_TestUnit(dev, &s, &winErr);
        // A transport failure takes precedence, because s holds a fresh sense key only when the
        // test went through.
        reply = r != 0 ? r : SenseKeyToReply_Qx900(s.senseKey);
    }
    TraceSystemReply_Qx900(reply, winErr, "USBQX_SetWindow - QX_SetWindow");
    TraceText("QX_SetWindow end - QXReply = %d", reply);
    return reply;
}

uint16_t USB_DiagnosticCmd_Qx900(uint16_t handle, const uint8_t *block, uint16_t length) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr) {
        TraceText("USB_DiagnosticCmd_Qx900 - QXHandle = %d", handle);
        return kQx900ReplyNoDevice;
    }
    uint32_t winErr = 0;
    // With an answer length of 0 nothing is read back, so reply 0 means that the block was
    // written, not that the unit carried it out.
    uint16_t reply = Exchange(dev, Qx900Bytes(block, block + length), nullptr, 0, &winErr);
    TraceSystemReply_Qx900(reply, winErr, "USBQX_DiagnosticCmd - QX_SetWindow");
    return reply;
}

uint16_t USBQX_ReqSense(uint16_t handle, uint8_t *senseKey, uint8_t *status11, uint16_t *lenCodeline,
                        uint32_t *lenDataFront, uint32_t *lenDataBack, uint32_t *fDocExitEncoder) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr)
        return kQx900ReplyNoDevice;
    SenseBlock_Qx900 s;
    uint32_t winErr = 0;
    uint16_t reply = QX_TestUnit(dev, &s, &winErr);
    // The sense key is written even after a failure; the other outputs change only when the reply
    // is 0.
    if (senseKey != nullptr)
        *senseKey = s.senseKey;
    if (reply == 0) {
        FillStatus(*dev, s, status11);
        if (lenCodeline != nullptr)
            *lenCodeline = s.lenCodeline;
        if (lenDataFront != nullptr)
            *lenDataFront = s.lenDataFront;
        if (lenDataBack != nullptr)
            *lenDataBack = s.lenDataBack;
        if (fDocExitEncoder != nullptr)
            *fDocExitEncoder = s.status[5] & 0x01;
    }
    return reply;
}

namespace {

struct Piece {
    QxUsbOverlapped ov{};
    uint32_t at = 0, size = 0;
};

// The records of one transfer's pieces, made once per thread: a transfer
// takes them under the device lock, and never needs more than these.
Piece *PieceRecords() {
    // The extra record is for the partial last piece: 150000 bytes hold two full pieces but need
    // three records. The vector is never resized, so the overlapped structures keep their
    // addresses while reads are pending.
    static thread_local std::vector<Piece> pieces(kQx900MaxPieces + 1);
    return pieces.data();
}

// Bytes of a piece below padTo that the unit did not send read as 0xFF.
void PadShortPiece(uint8_t *buffer, const Piece &p, DWORD got, uint32_t padTo) {
    // Piece at 65536, size 65536, 1000 bytes received, padTo 100000: bytes 66536 to 99999 become
    // 0xFF. With padTo 0 nothing is filled.
    const uint32_t end = p.at + p.size < padTo ? p.at + p.size : padTo;
    if (got < p.size && p.at + got < end)
        std::memset(buffer + p.at + got, 0xFF, end - (p.at + got));
}

// Posted pieces of at most 64 KiB, collected oldest first, each within a
// limit of the platform clock.
uint16_t DataTransfer(UsbDevice_Qx900 *dev, uint8_t *buffer, uint32_t length, uint32_t padTo, uint32_t *winErr) {
    // Works in two passes: post every piece, then collect them in the same order. No path leaves a
    // posted read pending, since its record and the caller's buffer must outlive it.
    Piece *pieces = PieceRecords();
    uint32_t posted = 0;
    uint16_t reply = 0;
    for (uint32_t at = 0; at < length && reply == 0; at += kQx900Piece) {
        QxPumpMessages();
        Piece &p = pieces[posted];
        p = Piece{};
        p.at = at;
        p.size = length - at < kQx900Piece ? length - at : kQx900Piece;
        DWORD got = 0;
        SetLastError(0);
        const BOOL ok = QxUsbReadFile(dev->pipes.Read2, buffer + at, p.size, &got, &p.ov);
        const DWORD e = ok ? 0 : GetLastError();
        // A read that finishes at once is also counted as posted, so its byte count is collected
        // and its gap padded in the second pass like the rest.
        if (ok || e == ERROR_IO_PENDING || e == ERROR_ALREADY_EXISTS) {
            ++posted;
            continue;
        }
        *winErr = e;
        reply = e == ERROR_GEN_FAILURE ? kQx900ReplyTransfer : kQx900ReplyWinError;
    }
    bool cancelled = false;
    for (uint32_t i = 0; i < posted; ++i) {
        Piece &p = pieces[i];
        DWORD got = 0;
        // After the first failure the remaining pieces are only waited for; their data and results
        // no longer count.
        if (!cancelled && reply == 0) {
            SetLastError(0);
            if (QxUsbGetOverlappedResultEx(dev->pipes.Read2, &p.ov, &got, kQx900PieceLimitMs)) {
                PadShortPiece(buffer, p, got, padTo);
                continue;
            }
            const DWORD e = GetLastError();
            *winErr = e;
            // These two errors give the reply that makes ReadData try again; others, such as a
            // timeout, end the read.
            reply = e == ERROR_GEN_FAILURE || e == ERROR_OPERATION_ABORTED ? kQx900ReplyTransfer
                                                                            : kQx900ReplyWinError;
            QxUsbCancelIo(dev->pipes.Read2);
            cancelled = true;
        }
        // Let the layer finish with a cancelled piece before its record goes.
        QxUsbGetOverlappedResult(dev->pipes.Read2, &p.ov, &got, TRUE);
    }
    return reply;
}

// padTo: the first bytes of the buffer that read as 0xFF where the unit
// sent nothing.
uint16_t ReadData(uint16_t handle, uint8_t *buffer, uint32_t capacity, uint8_t opcode, uint8_t p1, uint8_t p2,
                  uint32_t length, uint32_t p3, uint8_t *senseKey, uint32_t padTo) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr)
        return kQx900ReplyNoDevice;
    const bool dataPipe = Qx900ReadsDataPipe(opcode);
    // The unit is told the plain length, while the data pipe is read with the rounded one. The
    // size check therefore has to use the rounded value.
    const uint32_t transfer = dataPipe ? Qx900RoundData(length) : length;
    if (transfer > capacity || (dataPipe && transfer / kQx900Piece > kQx900MaxPieces)) {
        // Never past the caller's buffer, whatever the unit reported.
        TraceText("QX_ReadData - %u bytes do not fit %u", transfer, capacity);
        return kQx900ReplyWinError;
    }
    const Qx900Bytes block = Qx900ReadDataBlock(opcode, p1, p2, length, p3);
    uint16_t reply = 0;
    uint32_t winErr = 0;
    // Each attempt takes the lock anew and sends the whole command again; only kQx900ReplyTransfer
    // leads to another one.
    for (uint32_t attempt = 0; attempt < kQx900ReadAttempts; ++attempt) {
        LockHold hold;
        if (!hold.Take()) {
            winErr = ERROR_TIMEOUT;
            break;
        }
        // Results of an earlier attempt are cleared so that a successful retry does not report
        // them.
        reply = 0;
        winErr = 0;
        uint8_t sense[kQx900SenseBytes] = {};
        // The sense answer has to be taken from Read1 before any data. A failure here ends the
        // read without a retry.
        if (!Write(dev, block.data(), kQx900ReadBlockBytes, &winErr, &reply) ||
            !ReadAll(dev->pipes.Read1, sense, kQx900SenseBytes, &winErr))
            break;
        if (senseKey != nullptr)
            *senseKey = sense[0];
        if (transfer > 0) {
            if (dataPipe) {
                reply = DataTransfer(dev, buffer, transfer, padTo, &winErr);
            } else if (!ReadAll(dev->pipes.Read1, buffer, transfer, &winErr)) {
                // Other errors leave the reply at 0 here, and the closing TraceSystemReply_Qx900
                // turns them into a reply.
                reply = winErr == ERROR_GEN_FAILURE ? kQx900ReplyTransfer : 0;
            }
        }
        TraceText("QXReply = %d,  fRetry_cmd = %u", reply, attempt);
        if (reply != kQx900ReplyTransfer)
            break;
    }
    TraceSystemReply_Qx900(reply, winErr, "QX_ReadData");
    return reply;
}

} // namespace

uint16_t USB_ReadData_Qx900(uint16_t handle, uint8_t *buffer, uint32_t capacity, uint8_t opcode, uint8_t p1,
                            uint8_t p2, uint32_t length, uint32_t p3, uint8_t *senseKey) {
    // With padTo 0, bytes the unit did not send keep the buffer's earlier content.
    return ReadData(handle, buffer, capacity, opcode, p1, p2, length, p3, senseKey, 0);
}

uint16_t USB_ReadFilm_Qx900(uint16_t handle, uint8_t *buffer, uint32_t capacity, char kind, bool sideFlag,
                            uint32_t length) {
    uint8_t p1 = 0, p2 = 0;
    // Checked here as well as in ReadData, so that a missing device is reported before an unknown
    // kind.
    if (UsbDeviceFromHandle_Qx900(handle) == nullptr) {
        TraceText("USB_ReadFilm_Qx900 - QXHandle = %d", handle);
        return kQx900ReplyNoDevice;
    }
    if (!Qx900FilmKind(kind, sideFlag, &p1, &p2))
        return kQx900ReplyUnknown;
    // A piece the unit sent short leaves white where its bytes are missing.
    return ReadData(handle, buffer, capacity, kQx900ReadImage, p1, p2, length, 0, nullptr, length);
}

uint16_t USB_ReadCodeline_Qx900(uint16_t handle, uint8_t *buffer, uint16_t length) {
    // The length is also the capacity, so the caller's buffer must hold at least that many bytes.
    return USB_ReadData_Qx900(handle, buffer, length, kQx900ReadCodeline, 0, 0, length, 0);
}

uint16_t USB_WriteSerialNr_Qx900(uint16_t handle, const char *serial, uint8_t value) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr)
        return kQx900ReplyNoDevice;
    uint8_t answer[kQx900SenseBytes] = {};
    uint32_t winErr = 0;
    uint16_t reply = Exchange(dev, Qx900WriteSerialBlock(serial, value), answer, kQx900SenseBytes, &winErr);
    // The sense key is looked at only after a clean exchange; otherwise answer still holds zeros
    // and would hide the failure.
    if (reply == 0 && winErr == 0)
        reply = SenseKeyToReply_Qx900(answer[0]);
    TraceSystemReply_Qx900(reply, winErr, "USB_WriteSerialNr_Qx900");
    return reply;
}

uint16_t USB_Download_Qx900(uint16_t handle, const char *item) {
    UsbDevice_Qx900 *dev = UsbDeviceFromHandle_Qx900(handle);
    if (dev == nullptr)
        return kQx900ReplyNoDevice;
    TraceText("USB_Download_Qx900() WriteFile - Item = %s", item);
    uint8_t answer = 0;
    uint32_t winErr = 0;
    uint16_t reply = Exchange(dev, Qx900FirmwareItem(item), &answer, 1, &winErr);
    // The unit answers an item with a single byte: 0x06 accepts it, 0x15 refuses it, and any other
    // value is reported as unexpected.
    if (reply == 0 && winErr == 0)
        reply = answer == 0x06 ? 0 : answer == 0x15 ? kQx900ReplyRefused : kQx900ReplyUnexpected;
    TraceSystemReply_Qx900(reply, winErr, "USB_Download_Qx900");
    return reply;
}
