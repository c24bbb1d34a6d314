// The pipe calls of the QX170 link over the drivers' shared pipe calls.
#include <atomic>
#include <new>

#include "DrvPipes.h"
#include "Qx170Link.h"

// Adapts the link's table of pipe calls to the shared Drv functions, handing them the device's
// pipe block and, for transfers, whether winUsb is nonzero. Callers reach the table through
// Qx170Pipes, which answers the installed replacement or else this default. A piece obtained from
// post belongs to the caller, who polls it with result and must end with release.
struct Qx170Piece : DrvPostedRead {};

namespace {

// The cast keeps the number, so DrvPipe must number the pipes as Qx170Pipe does: answer 0, command
// 1, data 2.
HANDLE PipeOf(UsbDevice_Qx170 *dev, Qx170Pipe pipe) { return DrvPipeHandle(dev->pipes, static_cast<DrvPipe>(pipe)); }

uint16_t Open(UsbDevice_Qx170 *dev) { return DrvOpenPipes(dev->pipes, kQx170UnitId); }

uint16_t OpenWinUsb(UsbDevice_Qx170 *dev) { return DrvOpenWinUsb(dev->pipes, kQx170UnitId); }

// Closed fields become -1, so that the next transfer fails with an invalid
// handle and the exchange reconnects.
void Close(UsbDevice_Qx170 *dev) { DrvClosePipes(dev->pipes, dev->winUsb != 0, INVALID_HANDLE_VALUE); }

bool Write(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err) {
    uint32_t written = 0;
    return DrvPipeWrite(dev->pipes, dev->winUsb != 0, data, length, &written, err);
}

bool Read(UsbDevice_Qx170 *dev, Qx170Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err) {
    return DrvPipeRead(dev->pipes, dev->winUsb != 0, PipeOf(dev, pipe), buffer, length, got, err);
}

Qx170Piece *Post(UsbDevice_Qx170 *dev, uint8_t *buffer, uint32_t length, uint32_t *err) {
    auto *piece = new (std::nothrow) Qx170Piece;
    if (piece == nullptr) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // 183 counts as started, as the pending code does.
    if (!DrvPipePost(*piece, dev->pipes, dev->winUsb != 0, buffer, length, err) && *err != ERROR_ALREADY_EXISTS) {
        delete piece;
        return nullptr;
    }
    *err = 0;
    return piece;
}

bool Result(Qx170Piece *piece, uint32_t waitMs, uint32_t *err) {
    uint32_t got = 0;
    return DrvPipeResult(*piece, waitMs, &got, err);
}

void Cancel(UsbDevice_Qx170 *dev, Qx170Pipe pipe) { DrvPipeCancel(dev->pipes, dev->winUsb != 0, PipeOf(dev, pipe)); }

void Release(Qx170Piece *piece) {
    // Settling works on the piece, so it must come before the delete.
    DrvPipeSettle(*piece);
    delete piece;
}

// Filled by position: Open and OpenWinUsb share a signature, so swapping them would still compile.
const Qx170PipeOps kUsbPipes = {Open, OpenWinUsb, Close, Write, Read, Post, Result, Cancel, Release};
std::atomic<const Qx170PipeOps *> g_ops{nullptr};

} // namespace

const Qx170PipeOps &Qx170Pipes() {
    // Loaded once, so a concurrent reset to null cannot slip between test and dereference.
    const Qx170PipeOps *ops = g_ops.load(std::memory_order_acquire);
    return ops != nullptr ? *ops : kUsbPipes;
}

const Qx170PipeOps &Qx170UsbPipes() { return kUsbPipes; }

// Only the pointer is stored; the table must outlive its use.
void Qx170SetPipes(const Qx170PipeOps *ops) { g_ops.store(ops, std::memory_order_release); }
