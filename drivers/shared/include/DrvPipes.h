// The USB pipe calls every driver makes on one unit's three pipes: pipe
// handles on the kernel-driver path, endpoint identifiers in the same fields
// on the WinUSB path.  Each call keeps the Windows error of its transfer, so
// that a driver's link layer decides on reconnection as its unit needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QxUsb.h"

enum DrvPipe : int { kDrvPipeStatus = 0, kDrvPipeCommand = 1, kDrvPipeData = 2 };

HANDLE DrvPipeHandle(const QxUsbPipeBlock &p, DrvPipe pipe);

// The kernel-driver path (the data pipe overlapped) and the WinUSB path;
// 0 or the pipe layer's reply.
uint16_t DrvOpenPipes(QxUsbPipeBlock &p, const char *unitId);
uint16_t DrvOpenWinUsb(QxUsbPipeBlock &p, const char *unitId);

// Closes whatever the block holds and leaves `closed` in its fields, so that
// the next transfer fails with an invalid handle and the exchange reconnects.
void DrvClosePipes(QxUsbPipeBlock &p, bool winUsb, HANDLE closed);

// One transfer each; false with the Windows error in *err.
bool DrvPipeWrite(QxUsbPipeBlock &p, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *written,
                  uint32_t *err);
// A block written in part fails with ERROR_GEN_FAILURE: the unit lost the rest.
bool DrvPipeWriteWhole(QxUsbPipeBlock &p, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *err);
bool DrvPipeRead(QxUsbPipeBlock &p, bool winUsb, HANDLE pipe, uint8_t *buffer, uint32_t length, uint32_t *got,
                 uint32_t *err);
// Cancels a pipe's I/O; true when the cancel was taken.
bool DrvPipeCancel(QxUsbPipeBlock &p, bool winUsb, HANDLE pipe);

// One overlapped read on the data pipe.
struct DrvPostedRead {
    QxUsbOverlapped ov{};
    QxUsbPipeBlock *pipes = nullptr;
    bool winUsb = false;
};

// Posts the read: true once it runs (done or pending); false with the
// Windows error in *err (0 when the layer set none).
bool DrvPipePost(DrvPostedRead &r, QxUsbPipeBlock &p, bool winUsb, uint8_t *buffer, uint32_t length, uint32_t *err);
// Its result, waiting at most waitMs: true when done (bytes in *got); false
// with ERROR_IO_INCOMPLETE while it runs, or its error.
bool DrvPipeResult(DrvPostedRead &r, uint32_t waitMs, uint32_t *got, uint32_t *err);
// A read not collected yet was cancelled by the caller: waits for the layer
// to let go of the overlapped record before the record is freed.
void DrvPipeSettle(DrvPostedRead &r);

// Holds a model's cross-process USB event for one exchange.  The wait goes
// in slices and ends after limitMs, so that a peer that never lets go cannot
// hang the host; `pump` runs the caller's messages between the slices.
class DrvEventHold {
public:
    DrvEventHold() = default;
    DrvEventHold(const DrvEventHold &) = delete;
    DrvEventHold &operator=(const DrvEventHold &) = delete;
    ~DrvEventHold() { Release(); }
    // `model` names the unit in the trace of a wait that ran out.
    bool Take(HANDLE event, uint32_t sliceMs, uint32_t limitMs, bool pump, const char *model);
    void Release();

private:
    HANDLE held_ = nullptr;
};

// A read made of pieces of `pieceSize` bytes: `fill` over every byte of
// `length` that no collected piece brought (a short piece's end, pieces not
// posted or given up on).  `landed(i)` is what piece i brought, for the
// first `collected` pieces.
template <class Landed>
void DrvFillMissing(uint8_t *buffer, uint32_t length, uint32_t pieceSize, size_t collected, Landed landed,
                    uint8_t fill) {
    size_t i = 0;
    for (uint32_t at = 0; at < length; at += pieceSize, ++i) {
        const uint32_t fits = length - at < pieceSize ? length - at : pieceSize;
        const uint32_t got = i < collected ? landed(i) : 0;
        if (got < fits)
            std::memset(buffer + at + got, fill, fits - got);
        if (fits < pieceSize)
            break;
    }
}
