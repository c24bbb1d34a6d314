// The pipe calls of the link layer over the drivers' shared pipe calls.
#include "Qx31LinkPipes.h"

#include <atomic>
#include <new>

#include "DrvPipes.h"
#include "Qx31Defs.h"

// Adds nothing to the shared posted read; it gives the type declared in the header a body, so a
// piece can be passed straight to the shared calls.
struct Qx31Piece : DrvPostedRead {};

namespace {

HANDLE PipeOf(UsbDevice_Qx31 *dev, Qx31Pipe pipe)
{
    // The cast relies on DrvPipe numbering the pipes as Qx31Pipe does: status 0, command 1, data
    // 2.
    return DrvPipeHandle(dev->pipes, static_cast<DrvPipe>(pipe));
}

uint16_t Open(UsbDevice_Qx31 *dev, const char *unitId)
{
    // The data pipe is always opened overlapped.
    return DrvOpenPipes(dev->pipes, unitId);
}

uint16_t OpenWinUsb(UsbDevice_Qx31 *dev, const char *unitId)
{
    return DrvOpenWinUsb(dev->pipes, unitId);
}

// Closed fields go back to null, so that the next transfer fails with
// ERROR_INVALID_HANDLE and the exchange reconnects.
void Close(UsbDevice_Qx31 *dev)
{
    DrvClosePipes(dev->pipes, dev->winUsb != 0, nullptr);
}

uint16_t ReopenStatus(UsbDevice_Qx31 *dev, const char *unitId, bool overlapped)
{
    // Over WinUSB the status pipe is an endpoint of the open interface.
    if (dev->winUsb)
        return 0;
    if (dev->pipes.Read1 != nullptr && dev->pipes.Read1 != INVALID_HANDLE_VALUE)
        QxUsbCloseHandle(dev->pipes.Read1);
    HANDLE h = open_file(QXUSB_PIPE_STATUS, unitId, overlapped ? TRUE : FALSE);
    // A failed open is stored as null, not INVALID_HANDLE_VALUE. The old handle is closed by then,
    // so after a 129 the unit has no status pipe.
    dev->pipes.Read1 = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return dev->pipes.Read1 != nullptr ? 0 : kQx31ReplyNotFound;
}

bool Write(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err)
{
    return DrvPipeWrite(dev->pipes, dev->winUsb != 0, data, length, written, err);
}

bool Read(UsbDevice_Qx31 *dev, Qx31Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err)
{
    return DrvPipeRead(dev->pipes, dev->winUsb != 0, PipeOf(dev, pipe), buffer, length, got, err);
}

Qx31Piece *Post(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, uint32_t *err)
{
    // Without nothrow a failed allocation would throw past callers that expect null and an error
    // code.
    auto *piece = new (std::nothrow) Qx31Piece;
    if (piece == nullptr) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (!DrvPipePost(*piece, dev->pipes, dev->winUsb != 0, buffer, length, err)) {
        // A piece that was not posted is freed here, so the caller gets null and has nothing to
        // release.
        delete piece;
        return nullptr;
    }
    return piece;
}

bool Result(Qx31Piece *piece, uint32_t waitMs, uint32_t *got, uint32_t *err)
{
    // The piece stays allocated whatever the result; Release must still be called once for it.
    return DrvPipeResult(*piece, waitMs, got, err);
}

bool Cancel(UsbDevice_Qx31 *dev, Qx31Pipe pipe)
{
    return DrvPipeCancel(dev->pipes, dev->winUsb != 0, PipeOf(dev, pipe));
}

void Release(Qx31Piece *piece)
{
    // Must come before the delete: the piece holds the state of the overlapped read and has to
    // outlive it.
    DrvPipeSettle(*piece);
    delete piece;
}

// Filled by position, so the order must match the fields of Qx31PipeOps.
const Qx31PipeOps kUsbPipes = {Open, OpenWinUsb, Close, ReopenStatus, Write, Read, Post, Result, Cancel, Release};

// Null stands for kUsbPipes. Only the pointer is kept, so an installed table must outlive its use.
std::atomic<const Qx31PipeOps *> g_ops{nullptr};

} // namespace

const Qx31PipeOps &Qx31Pipes()
{
    const Qx31PipeOps *ops = g_ops.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : kUsbPipes;
}

const Qx31PipeOps &Qx31UsbPipes()
{
    // Ignores any installed table, so a wrapping table can call these without calling itself.
    return kUsbPipes;
}

void Qx31SetPipes(const Qx31PipeOps *ops)
{
    g_ops.store(ops, std::memory_order_release);
}
