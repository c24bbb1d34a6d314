// The QX120 USB transport over the pipe layer.
#include "Qx120Link.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "DrvPipes.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

std::mutex g_slotLock;
UsbDevice_Qx120 *g_slots[kQx120DeviceSlots] = {};
std::atomic<bool> g_winUsb{false};
std::atomic<bool> g_shortStatus{false};

uint32_t StatusLength() { return g_shortStatus.load() ? kQx120StatusShort : kQx120StatusLong; }

HANDLE UsbEvent() {
    static HANDLE event = CreateEventA(nullptr, FALSE, TRUE, kQx120UsbEventName);
    return event;
}

// Holds the cross-process event of the model for one exchange.
class EventHold : public DrvEventHold {
public:
    bool Take() { return DrvEventHold::Take(UsbEvent(), kQx120UsbEventSliceMs, kQx120UsbEventLimitMs, false, "Qx120"); }
};

bool Write(UsbDevice_Qx120 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    return DrvPipeWriteWhole(dev->pipes, g_winUsb.load(), data, length, err);
}

bool Read(UsbDevice_Qx120 *dev, HANDLE pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    return DrvPipeRead(dev->pipes, g_winUsb.load(), pipe, buffer, length, got, err);
}

void ClosePipes(UsbDevice_Qx120 *dev) { DrvClosePipes(dev->pipes, g_winUsb.load(), nullptr); }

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
    if (err == ERROR_INVALID_HANDLE || err == ERROR_BAD_COMMAND) {
        ClosePipes(dev);
        const uint16_t r = OpenPipes(dev);
        TraceText("USB_Open_Qx120 - EnumerateHostControllers Reply = %d, WinErr = %u", r, err);
        err = r == 0 ? 0 : ERROR_DEVICE_NOT_CONNECTED;
        if (r == 0)
            Write(dev, bytes, length, &err);
    }
    TraceText("USBRetryConnection_Qx120 - WinErr = %u", err);
    return err;
}

void TraceSystemReply(uint16_t &reply, uint32_t winErr, const char *name) {
    if (winErr != 0 && winErr != ERROR_ALREADY_EXISTS) {
        if (reply == 0)
            reply = kQx120ReplyWinError;
        TraceText("TraceSystemReply_Qx120 %d, WinErr %u (%s)", reply, winErr, name);
    }
}

// Write the block and read exactly answerLength bytes from the status pipe.
bool Exchange(UsbDevice_Qx120 *dev, const Qx120Bytes &block, uint8_t *answer, uint32_t answerLength,
              uint32_t *winErr) {
    uint32_t err = 0;
    if (!Write(dev, block.data(), static_cast<uint32_t>(block.size()), &err)) {
        err = RetryConnection(err, dev, block.data(), static_cast<uint32_t>(block.size()));
        if (err != 0) {
            *winErr = err;
            return false;
        }
    }
    uint32_t got = 0;
    if (!Read(dev, dev->pipes.Read1, answer, answerLength, &got, &err) || got < answerLength) {
        *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
        return false;
    }
    *winErr = 0;
    return true;
}

void CopyText(char *out, const char *in) {
    if (out != nullptr)
        std::strcpy(out, in);
}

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

void Qx120SetShortStatus(bool shortStatus) { g_shortStatus.store(shortStatus); }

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
        if (inquiry != 0) {
            reply = USBInquiry_Qx120(dev.get(), &winErr);
            CopyIdentity(*dev, config, productId, exp1, exp2, exp3, exp4, field2);
        }
    }
    TraceSystemReply(reply, winErr, "USBQX_Open - USBInquiry");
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
        EventHold hold;
        if (!hold.Take())
            *winErr = ERROR_TIMEOUT;
        else if (Exchange(dev, Qx120SetWindowBlock(payload, length), answer, StatusLength(), winErr))
            reply = UsbIoError_Qx120(answer[1]);
    }
    // A busy unit is polled with test unit until it stops being busy.
    for (uint32_t polls = 0; *winErr == 0 && wait && reply == kQx120ReplyBusy; ++polls) {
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

uint16_t USB_ReadData_Qx120(UsbDevice_Qx120 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                            uint16_t p5, uint16_t p6, uint32_t length, uint16_t pipeSelector, uint32_t *winErr) {
    const bool dataPipe = type == kQx120ReadImage || pipeSelector == 1;
    if (dataPipe && Qx120RoundDataLength(length) > kQx120MaxChunks * kQx120Chunk) {
        // More than one unit memory's worth in one read: refused before the unit sees it.
        *winErr = 0;
        TraceText("QX_ReadData - %u bytes is more than %u chunks", length, kQx120MaxChunks);
        return kQx120ReplyTransfer;
    }
    const uint32_t asked = dataPipe ? Qx120RoundDataLength(length) : length;
    const Qx120Bytes block = Qx120ReadDataBlock(type, p2, p3, p4, p5, p6, asked);
    uint16_t reply = 0;
    *winErr = 0;
    EventHold hold;
    if (!hold.Take()) {
        *winErr = ERROR_TIMEOUT;
        return kQx120ReplyWinError;
    }
    TraceText("QX_ReadData - Faccio la ReadFile - da leggere %u bytes", length);
    uint8_t status[kQx120StatusLong] = {};
    if (!Exchange(dev, block, status, StatusLength(), winErr)) {
        TraceSystemReply(reply, *winErr, "USBReadData_Qx120");
        return reply;
    }
    UsbIoError_Qx120(status[1]);
    HANDLE pipe = dataPipe ? dev->pipes.Read2 : dev->pipes.Read1;
    // The unit sends the rounded length on the data pipe; a caller's buffer
    // that holds less gets the data through a buffer of the rounded size.
    std::unique_ptr<uint8_t[]> rounded;
    uint8_t *target = buffer;
    if (asked > length) {
        rounded.reset(new (std::nothrow) uint8_t[asked]);
        if (!rounded)
            return kQx120ReplyWinError;
        target = rounded.get();
    }
    uint32_t done = 0, empty = 0;
    while (done < asked) {
        const uint32_t want = asked - done < kQx120Chunk ? asked - done : kQx120Chunk;
        uint32_t got = 0, err = 0;
        if (!Read(dev, pipe, target + done, want, &got, &err)) {
            *winErr = err;
            if (dataPipe) {
                // Whatever the unit still sends of this read is dropped, so
                // that it cannot be taken for the next read's data.
                DrvPipeCancel(dev->pipes, g_winUsb.load(), pipe);
                reply = kQx120ReplyTransfer;
            }
            break;
        }
        if (got == 0 && ++empty > kQx120EmptyReadLimit) {
            reply = kQx120ReplyTransfer;
            break;
        }
        done += got;
    }
    if (rounded)
        std::memcpy(buffer, rounded.get(), done < length ? done : length);
    hold.Release();
    TraceText("QX_ReadData - QXReply = %d, eee = %u", reply, *winErr);
    TraceSystemReply(reply, *winErr, "USBReadData_Qx120");
    return reply;
}

uint16_t USB_Download_Qx120(uint16_t handle, const char *item, bool answer) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    const Qx120Bytes frame = Qx120DownloadFrame(item);
    uint32_t err = 0;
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
                if (!Read(dev, dev->pipes.Read1, &byte, 1, &got, &err) || got != 1) {
                    if (err == 0)
                        err = ERROR_GEN_FAILURE;
                }
            }
        }
    }
    TraceText("USB_Download_Qx120 - answer %d ", byte);
    uint16_t reply = byte == 0x06 ? 0 : byte == 0x15 ? 96 : 4;
    TraceSystemReply(reply, err, "USB_Download_Qx120");
    if (err != 0)
        reply = kQx120ReplyWinError;
    return reply;
}

uint16_t USB_SendCertificate_Qx120(uint16_t handle, const uint8_t *data, uint16_t count) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    constexpr uint32_t kBlock = 32;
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
        if (err == 0 && (!Read(dev, dev->pipes.Read1, status, sizeof status, &got, &err) || got < sizeof status)) {
            if (err == 0)
                err = ERROR_GEN_FAILURE;
        }
        if (err == 0 && status[1] == 0) {
            for (uint32_t at = 0; at < count && err == 0; at += kBlock) {
                uint8_t block[kBlock] = {};
                std::memcpy(block, data + at, count - at < kBlock ? count - at : kBlock);
                if (!Write(dev, block, kBlock, &err)) {
                    TraceText("USB_SendCertificate_Qx120 - WinErr = %u", err);
                    break;
                }
                uint8_t answer = 0x06;
                if (!Read(dev, dev->pipes.Read1, &answer, 1, &got, &err)) {
                    TraceText("USB_SendCertificate_Qx120 - ReadFile(1) - WinErr = %u", err);
                    break;
                }
                if (got != 1) {
                    err = ERROR_GEN_FAILURE;
                    TraceText("USB_SendCertificate_Qx120 - ReadFile(2) - WinErr = %u", err);
                    break;
                }
                if (answer != 0x06) {
                    TraceText("USB_SendCertificate_Qx120 - ReadFile(3) - WinErr = %d", 0);
                    reply = 96;
                    break;
                }
            }
        }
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

uint16_t USBQX_Reset_Qx120(uint16_t handle, uint16_t type) {
    const Qx120Bytes p = Qx120ResetPayload(type);
    return USBQX_SetWindow_Qx120(handle, p.data(), static_cast<uint16_t>(p.size()), true);
}

uint16_t USBQX_CodeRead_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    return USB_ReadData_Qx120(dev, buffer, kQx120ReadCodeline, 0, 0, 0, 0, 0, length, 0, &err);
}

uint16_t USB_TestUnit_Qx120(uint16_t handle, bool wait, Qx120TestUnit *out) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    Qx120TestUnit t;
    uint32_t err = 0;
    uint16_t r = USBTestUnit_Qx120(dev, &t, &err);
    for (uint32_t polls = 0; wait && r == 0 && t.sense == kQx120ReplyBusy && polls < kQx120BusyPollLimit; ++polls)
        r = USBTestUnit_Qx120(dev, &t, &err);
    if (r != 0)
        return kQx120ReplyWinError;
    if (out != nullptr)
        *out = t;
    return UsbIoError_Qx120(t.sense);
}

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

uint16_t USBQX_ReadE13BSignal_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length, uint16_t pipeSelector) {
    return ReadByHandle(handle, buffer, kQx120ReadE13B, 0, 0, length, pipeSelector);
}

uint16_t USBQX_ReadCMC7Signal_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length) {
    return ReadByHandle(handle, buffer, kQx120ReadCmc7, 0, 0, length, 0);
}

uint16_t USB_GhostReactorReadValue_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length, uint16_t selector) {
    return ReadByHandle(handle, buffer, kQx120ReadInkValue, static_cast<uint8_t>(selector),
                        static_cast<uint8_t>(selector >> 8), length, 0);
}

uint16_t USBQX_FilmRead_Qx120(uint16_t handle, uint8_t *buffer, char side, int16_t scanMode, uint16_t pixelsPerMetre,
                              uint32_t p4, uint16_t p5, uint16_t p6, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    return USB_ReadData_Qx120(dev, buffer, kQx120ReadImage, Qx120FilmP2(scanMode), Qx120FilmP3(side, pixelsPerMetre),
                              p4, p5, p6, length, 0, &err);
}
