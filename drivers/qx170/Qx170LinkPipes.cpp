// The pipe calls of the QX170 link over the USB pipe layer: pipe handles on
// the kernel-driver path, endpoint identifiers on the WinUSB path.
#include <atomic>
#include <new>

#include "Qx170Link.h"

struct Qx170Piece {
    QxUsbOverlapped ov{};
    UsbDevice_Qx170 *dev = nullptr;
};

namespace {

UCHAR PipeId(HANDLE h) { return static_cast<UCHAR>(reinterpret_cast<ULONG_PTR>(h)); }

HANDLE PipeOf(UsbDevice_Qx170 *dev, Qx170Pipe pipe) {
    return pipe == kQx170PipeAnswer ? dev->pipes.Read1 : pipe == kQx170PipeCommand ? dev->pipes.Write : dev->pipes.Read2;
}

uint16_t Open(UsbDevice_Qx170 *dev) {
    QxUsbBindSetupApi();
    return OpenUnitPipes(&dev->pipes, kQx170UnitId, FALSE);
}

uint16_t OpenWinUsb(UsbDevice_Qx170 *dev) { return WinUsb_EnumerateHostControllers(&dev->pipes, kQx170UnitId, 0); }

// Closed fields become -1, so that the next transfer fails with an invalid
// handle and the exchange reconnects.
void Close(UsbDevice_Qx170 *dev) {
    QxUsbPipeBlock &p = dev->pipes;
    auto valid = [](HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; };
    if (dev->winUsb) {
        if (valid(p.WinUsbHandle))
            WinUsb_Free(p.WinUsbHandle);
        if (valid(p.WinUsbFile))
            QxUsbCloseHandle(p.WinUsbFile);
        p.WinUsbHandle = p.WinUsbFile = INVALID_HANDLE_VALUE;
    } else {
        for (HANDLE *h : {&p.Read1, &p.Write, &p.Read2})
            if (valid(*h))
                QxUsbCloseHandle(*h);
    }
    p.Read1 = p.Write = p.Read2 = INVALID_HANDLE_VALUE;
}

bool Write(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    SetLastError(0);
    BOOL ok;
    if (dev->winUsb) {
        ULONG n = 0;
        ok = WinUsb_WritePipe(dev->pipes.WinUsbHandle, PipeId(dev->pipes.Write), const_cast<UCHAR *>(data), length, &n,
                              nullptr);
    } else {
        DWORD n = 0;
        ok = QxUsbWriteFile(dev->pipes.Write, data, length, &n, nullptr);
    }
    *err = ok ? 0 : GetLastError();
    return ok != FALSE;
}

bool Read(UsbDevice_Qx170 *dev, Qx170Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    SetLastError(0);
    BOOL ok;
    DWORD n = 0;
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

Qx170Piece *Post(UsbDevice_Qx170 *dev, uint8_t *buffer, uint32_t length, uint32_t *err) {
    auto *piece = new (std::nothrow) Qx170Piece;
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
    // 183 counts as started, as the pending code does.
    if (!ok && e != ERROR_IO_PENDING && e != ERROR_ALREADY_EXISTS) {
        delete piece;
        *err = e;
        return nullptr;
    }
    *err = 0;
    return piece;
}

bool Result(Qx170Piece *piece, uint32_t waitMs, uint32_t *err) {
    UsbDevice_Qx170 *dev = piece->dev;
    DWORD n = 0;
    SetLastError(0);
    BOOL ok;
    if (dev->winUsb) {
        ok = WinUsb_GetOverlappedResult(dev->pipes.WinUsbHandle, &piece->ov, &n, FALSE);
        if (!ok && GetLastError() == ERROR_IO_INCOMPLETE)
            Sleep(waitMs);
    } else {
        ok = QxUsbGetOverlappedResultEx(dev->pipes.Read2, &piece->ov, &n, waitMs);
    }
    DWORD e = ok ? 0 : GetLastError();
    if (e == ERROR_TIMEOUT)
        e = ERROR_IO_INCOMPLETE;
    *err = e;
    return ok != FALSE;
}

void Cancel(UsbDevice_Qx170 *dev, Qx170Pipe pipe) {
    if (dev->winUsb)
        WinUsb_AbortPipe(dev->pipes.WinUsbHandle, PipeId(PipeOf(dev, pipe)));
    else
        QxUsbCancelIo(PipeOf(dev, pipe));
}

// A read still posted was cancelled: wait for the layer to let go of its
// record before it is freed.
void Release(Qx170Piece *piece) {
    if (piece->ov.Request != nullptr) {
        DWORD n = 0;
        if (piece->dev->winUsb)
            WinUsb_GetOverlappedResult(piece->dev->pipes.WinUsbHandle, &piece->ov, &n, TRUE);
        else
            QxUsbGetOverlappedResult(piece->dev->pipes.Read2, &piece->ov, &n, TRUE);
    }
    delete piece;
}

const Qx170PipeOps kUsbPipes = {Open, OpenWinUsb, Close, Write, Read, Post, Result, Cancel, Release};
std::atomic<const Qx170PipeOps *> g_ops{nullptr};

} // namespace

const Qx170PipeOps &Qx170Pipes() {
    const Qx170PipeOps *ops = g_ops.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : kUsbPipes;
}

const Qx170PipeOps &Qx170UsbPipes() { return kUsbPipes; }

void Qx170SetPipes(const Qx170PipeOps *ops) { g_ops.store(ops, std::memory_order_release); }
