// The pipe calls of the link layer over the USB pipe layer: pipe handles on
// the kernel-driver path, pipe identifiers on the WinUSB path.
#include "Qx31LinkPipes.h"

#include <atomic>
#include <new>

#include "Qx31Defs.h"

struct Qx31Piece {
    QxUsbOverlapped ov{};
    UsbDevice_Qx31 *dev = nullptr;
};

namespace {

UCHAR PipeId(HANDLE h)
{
    return static_cast<UCHAR>(reinterpret_cast<ULONG_PTR>(h));
}

HANDLE PipeOf(UsbDevice_Qx31 *dev, Qx31Pipe pipe)
{
    switch (pipe) {
    case kQx31PipeStatus:
        return dev->pipes.Read1;
    case kQx31PipeCommand:
        return dev->pipes.Write;
    default:
        return dev->pipes.Read2;
    }
}

uint16_t Open(UsbDevice_Qx31 *dev, const char *unitId)
{
    QxUsbBindSetupApi();
    // The data pipe is always opened overlapped.
    return OpenUnitPipes(&dev->pipes, unitId, FALSE);
}

uint16_t OpenWinUsb(UsbDevice_Qx31 *dev, const char *unitId)
{
    return WinUsb_EnumerateHostControllers(&dev->pipes, unitId, 0);
}

// Closed fields go back to null, so that the next transfer fails with
// ERROR_INVALID_HANDLE and the exchange reconnects.
void Close(UsbDevice_Qx31 *dev)
{
    QxUsbPipeBlock &p = dev->pipes;
    if (dev->winUsb) {
        if (p.WinUsbHandle != nullptr)
            WinUsb_Free(p.WinUsbHandle);
        if (p.WinUsbFile != nullptr && p.WinUsbFile != INVALID_HANDLE_VALUE)
            QxUsbCloseHandle(p.WinUsbFile);
        p.WinUsbHandle = nullptr;
        p.WinUsbFile = nullptr;
    } else {
        for (HANDLE *h : {&p.Read1, &p.Write, &p.Read2}) {
            if (*h != nullptr && *h != INVALID_HANDLE_VALUE)
                QxUsbCloseHandle(*h);
        }
    }
    p.Read1 = p.Write = p.Read2 = nullptr;
}

uint16_t ReopenStatus(UsbDevice_Qx31 *dev, const char *unitId, bool overlapped)
{
    // Over WinUSB the status pipe is an endpoint of the open interface.
    if (dev->winUsb)
        return 0;
    if (dev->pipes.Read1 != nullptr && dev->pipes.Read1 != INVALID_HANDLE_VALUE)
        QxUsbCloseHandle(dev->pipes.Read1);
    HANDLE h = open_file(QXUSB_PIPE_STATUS, unitId, overlapped ? TRUE : FALSE);
    dev->pipes.Read1 = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return dev->pipes.Read1 != nullptr ? 0 : kQx31ReplyNotFound;
}

bool Write(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err)
{
    DWORD n = 0;
    BOOL ok;
    SetLastError(0);
    if (dev->winUsb) {
        ULONG wn = 0;
        ok = WinUsb_WritePipe(dev->pipes.WinUsbHandle, PipeId(dev->pipes.Write), const_cast<UCHAR *>(data), length,
                              &wn, nullptr);
        n = wn;
    } else {
        ok = QxUsbWriteFile(dev->pipes.Write, data, length, &n, nullptr);
    }
    *written = n;
    *err = ok ? 0 : GetLastError();
    return ok != FALSE;
}

bool Read(UsbDevice_Qx31 *dev, Qx31Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err)
{
    DWORD n = 0;
    BOOL ok;
    SetLastError(0);
    if (dev->winUsb) {
        ULONG rn = 0;
        ok = WinUsb_ReadPipe(dev->pipes.WinUsbHandle, PipeId(PipeOf(dev, pipe)), buffer, length, &rn, nullptr);
        n = rn;
    } else {
        ok = QxUsbReadFile(PipeOf(dev, pipe), buffer, length, &n, nullptr);
    }
    *got = n;
    *err = ok ? 0 : GetLastError();
    return ok != FALSE;
}

Qx31Piece *Post(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, uint32_t *err)
{
    auto *piece = new (std::nothrow) Qx31Piece;
    if (piece == nullptr) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    piece->dev = dev;
    SetLastError(0);
    BOOL ok;
    if (dev->winUsb) {
        ULONG n = 0;
        ok = WinUsb_ReadPipe(dev->pipes.WinUsbHandle, PipeId(dev->pipes.Read2), buffer, length, &n, &piece->ov);
    } else {
        DWORD n = 0;
        ok = QxUsbReadFile(dev->pipes.Read2, buffer, length, &n, &piece->ov);
    }
    const DWORD e = ok ? 0 : GetLastError();
    if (!ok && e != ERROR_IO_PENDING) {
        delete piece;
        *err = e;
        return nullptr;
    }
    *err = 0;
    return piece;
}

bool Result(Qx31Piece *piece, uint32_t waitMs, uint32_t *got, uint32_t *err)
{
    UsbDevice_Qx31 *dev = piece->dev;
    DWORD n = 0;
    BOOL ok;
    SetLastError(0);
    if (dev->winUsb) {
        ok = WinUsb_GetOverlappedResult(dev->pipes.WinUsbHandle, &piece->ov, &n, FALSE);
        if (!ok && GetLastError() == ERROR_IO_INCOMPLETE)
            Sleep(waitMs);
    } else {
        ok = QxUsbGetOverlappedResultEx(dev->pipes.Read2, &piece->ov, &n, waitMs);
    }
    *got = n;
    DWORD e = ok ? 0 : GetLastError();
    if (e == ERROR_TIMEOUT)
        e = ERROR_IO_INCOMPLETE; // still pending after the poll slice
    *err = e;
    return ok != FALSE;
}

bool Cancel(UsbDevice_Qx31 *dev, Qx31Pipe pipe)
{
    if (dev->winUsb)
        return WinUsb_AbortPipe(dev->pipes.WinUsbHandle, PipeId(PipeOf(dev, pipe))) != FALSE;
    return QxUsbCancelIo(PipeOf(dev, pipe)) != FALSE;
}

// A read not collected yet was cancelled by the caller: wait for the layer to
// let go of the overlapped record before it is freed.
void Release(Qx31Piece *piece)
{
    if (piece->ov.Request != nullptr) {
        DWORD n = 0;
        UsbDevice_Qx31 *dev = piece->dev;
        if (dev->winUsb)
            WinUsb_GetOverlappedResult(dev->pipes.WinUsbHandle, &piece->ov, &n, TRUE);
        else
            QxUsbGetOverlappedResult(dev->pipes.Read2, &piece->ov, &n, TRUE);
    }
    delete piece;
}

const Qx31PipeOps kUsbPipes = {Open, OpenWinUsb, Close, ReopenStatus, Write, Read, Post, Result, Cancel, Release};

std::atomic<const Qx31PipeOps *> g_ops{nullptr};

} // namespace

const Qx31PipeOps &Qx31Pipes()
{
    const Qx31PipeOps *ops = g_ops.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : kUsbPipes;
}

const Qx31PipeOps &Qx31UsbPipes()
{
    return kUsbPipes;
}

void Qx31SetPipes(const Qx31PipeOps *ops)
{
    g_ops.store(ops, std::memory_order_release);
}
