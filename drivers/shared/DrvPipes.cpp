/*
 * Opens, reads, writes, cancels and closes a unit's USB pipes in one of two ways, chosen by the
 * winUsb flag: WinUSB calls on one interface handle, or file calls on a handle per pipe. The flag
 * must match the way the block was opened, since the same fields hold different things in the two
 * forms. A read either blocks in DrvPipeRead or is posted by DrvPipePost, polled with
 * DrvPipeResult and waited out with DrvPipeSettle. DrvEventHold keeps an event taken until its
 * release signals it again.
 */
#include "DrvPipes.h"

#include <initializer_list>

#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

// In the WinUSB form the pipe fields carry pipe ids, not real handles; the low byte is the id, so
// a field of 0x81 gives pipe 0x81.
UCHAR PipeId(HANDLE h) { return static_cast<UCHAR>(reinterpret_cast<ULONG_PTR>(h)); }

bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

} // namespace

HANDLE DrvPipeHandle(const QxUsbPipeBlock &p, DrvPipe pipe) {
    switch (pipe) {
    case kDrvPipeStatus:
        return p.Read1;
    case kDrvPipeCommand:
        return p.Write;
    default:
        return p.Read2;
    }
}

uint16_t DrvOpenPipes(QxUsbPipeBlock &p, const char *unitId) {
    QxUsbBindSetupApi();
    return OpenUnitPipes(&p, unitId, FALSE);
}

uint16_t DrvOpenWinUsb(QxUsbPipeBlock &p, const char *unitId) {
    return WinUsb_EnumerateHostControllers(&p, unitId, 0);
}

// The WinUSB interface is freed before the file it was opened on. Its pipe fields are ids, so they
// are overwritten but not closed. With null or INVALID_HANDLE_VALUE as the closed mark, a second
// call closes nothing.
void DrvClosePipes(QxUsbPipeBlock &p, bool winUsb, HANDLE closed) {
    if (winUsb) {
        if (Valid(p.WinUsbHandle))
            WinUsb_Free(p.WinUsbHandle);
        if (Valid(p.WinUsbFile))
            QxUsbCloseHandle(p.WinUsbFile);
        p.WinUsbHandle = p.WinUsbFile = closed;
    } else {
        for (HANDLE *h : {&p.Read1, &p.Write, &p.Read2})
            if (Valid(*h))
                QxUsbCloseHandle(*h);
    }
    p.Read1 = p.Write = p.Read2 = closed;
}

bool DrvPipeWrite(QxUsbPipeBlock &p, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *written,
                  uint32_t *err) {
    DWORD n = 0;
    BOOL ok;
    // Cleared first so that a failure which sets no code is not reported with an error left by an
    // earlier call.
    SetLastError(0);
    if (winUsb) {
        ULONG wn = 0;
        ok = WinUsb_WritePipe(p.WinUsbHandle, PipeId(p.Write), const_cast<UCHAR *>(data), length, &wn, nullptr);
        n = wn;
    } else {
        ok = QxUsbWriteFile(p.Write, data, length, &n, nullptr);
    }
    *written = n;
    *err = ok ? 0 : GetLastError();
    return ok != FALSE;
}

// A short write fails too: 10 of 64 bytes accepted gives false with ERROR_GEN_FAILURE, as the
// system itself reported no error.
bool DrvPipeWriteWhole(QxUsbPipeBlock &p, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *err) {
    uint32_t n = 0;
    const bool ok = DrvPipeWrite(p, winUsb, data, length, &n, err);
    if (ok && n != length)
        *err = ERROR_GEN_FAILURE;
    return ok && n == length;
}

bool DrvPipeRead(QxUsbPipeBlock &p, bool winUsb, HANDLE pipe, uint8_t *buffer, uint32_t length, uint32_t *got,
                 uint32_t *err) {
    DWORD n = 0;
    BOOL ok;
    SetLastError(0);
    if (winUsb) {
        ULONG rn = 0;
        ok = WinUsb_ReadPipe(p.WinUsbHandle, PipeId(pipe), buffer, length, &rn, nullptr);
        n = rn;
    } else {
        ok = QxUsbReadFile(pipe, buffer, length, &n, nullptr);
    }
    *got = n;
    *err = ok ? 0 : GetLastError();
    return ok != FALSE;
}

bool DrvPipeCancel(QxUsbPipeBlock &p, bool winUsb, HANDLE pipe) {
    if (winUsb)
        return WinUsb_AbortPipe(p.WinUsbHandle, PipeId(pipe)) != FALSE;
    return QxUsbCancelIo(pipe) != FALSE;
}

// The buffer, the pipe block and r must stay in place until the read has completed, because the
// system writes into them and the later calls use the stored pointer.
bool DrvPipePost(DrvPostedRead &r, QxUsbPipeBlock &p, bool winUsb, uint8_t *buffer, uint32_t length, uint32_t *err) {
    r.pipes = &p;
    r.winUsb = winUsb;
    SetLastError(0);
    BOOL ok;
    if (winUsb) {
        ULONG n = 0;
        ok = WinUsb_ReadPipe(p.WinUsbHandle, PipeId(p.Read2), buffer, length, &n, &r.ov);
    } else {
        DWORD n = 0;
        ok = QxUsbReadFile(p.Read2, buffer, length, &n, &r.ov);
    }
    const DWORD e = ok ? 0 : GetLastError();
    // A pending read is the normal outcome of a post and counts as success.
    if (!ok && e != ERROR_IO_PENDING) {
        *err = e;
        return false;
    }
    *err = 0;
    return true;
}

bool DrvPipeResult(DrvPostedRead &r, uint32_t waitMs, uint32_t *got, uint32_t *err) {
    DWORD n = 0;
    BOOL ok;
    SetLastError(0);
    if (r.winUsb) {
        // This query does not wait, so the slice is slept here; a read that completes during the
        // sleep is reported by the next call.
        ok = WinUsb_GetOverlappedResult(r.pipes->WinUsbHandle, &r.ov, &n, FALSE);
        if (!ok && GetLastError() == ERROR_IO_INCOMPLETE)
            Sleep(waitMs);
    } else {
        ok = QxUsbGetOverlappedResultEx(r.pipes->Read2, &r.ov, &n, waitMs);
    }
    *got = n;
    DWORD e = ok ? 0 : GetLastError();
    if (e == ERROR_TIMEOUT)
        e = ERROR_IO_INCOMPLETE; // still pending after the poll slice
    *err = e;
    return ok != FALSE;
}

// Waits without limit for the read to complete, so a read that may get no data has to be cancelled
// first.
void DrvPipeSettle(DrvPostedRead &r) {
    if (r.ov.Request == nullptr)
        return;
    DWORD n = 0;
    if (r.winUsb)
        WinUsb_GetOverlappedResult(r.pipes->WinUsbHandle, &r.ov, &n, TRUE);
    else
        QxUsbGetOverlappedResult(r.pipes->Read2, &r.ov, &n, TRUE);
}

bool DrvEventHold::Take(HANDLE event, uint32_t sliceMs, uint32_t limitMs, bool pump, const char *model) {
    if (event == nullptr)
        return false;
    const ULONGLONG start = GetTickCount64();
    while (WaitForSingleObject(event, sliceMs) != WAIT_OBJECT_0) {
        if (pump)
            QxPumpMessages();
        // The limit is looked at only after a whole slice: with slices of 300 ms and a limit of
        // 1000 ms, the wait gives up at about 1200 ms.
        if (GetTickCount64() - start > limitMs) {
            TraceText("%s - USB event not free after %u ms", model, limitMs);
            return false;
        }
    }
    held_ = event;
    return true;
}

void DrvEventHold::Release() {
    if (held_ != nullptr)
        SetEvent(held_);
    held_ = nullptr;
}
