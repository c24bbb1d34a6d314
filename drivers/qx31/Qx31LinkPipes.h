// The pipe calls of the QX31 link layer.  One table of calls: the default binds
// to the USB pipe layer; tests of single exchanges install a scripted table
// (expected command bytes, canned answers).
#ifndef QX31_LINK_PIPES_H
#define QX31_LINK_PIPES_H

#include <cstdint>

#include "QxUsb.h"

struct UsbDevice_Qx31;

enum Qx31Pipe : int { kQx31PipeStatus = 0, kQx31PipeCommand = 1, kQx31PipeData = 2 };

// An overlapped read posted on the data pipe.
struct Qx31Piece;

// Every call runs on the exchanging thread while it holds the USB event.
// Failures answer false (or null) with the Windows error in *err.
struct Qx31PipeOps {
    // Open the three pipes over the scanner kernel driver; 0 or 129.
    uint16_t (*openUnitPipes)(UsbDevice_Qx31 *dev, const char *unitId);
    // Open the unit through WinUSB and fill the pipe block; 0 or 129.
    uint16_t (*winUsbEnumerate)(UsbDevice_Qx31 *dev, const char *unitId);
    // Close whatever the pipe block holds.
    void (*closePipes)(UsbDevice_Qx31 *dev);
    // Close the status pipe and open it again, overlapped or not; 0 or 129.
    uint16_t (*reopenStatus)(UsbDevice_Qx31 *dev, const char *unitId, bool overlapped);
    // One write on the command pipe.
    bool (*write)(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err);
    // One synchronous read of up to length bytes; a unit that sends nothing
    // within the pipe layer's read limit fails it with ERROR_SEM_TIMEOUT.
    bool (*read)(UsbDevice_Qx31 *dev, Qx31Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got,
                 uint32_t *err);
    // Post one overlapped read on the data pipe.
    Qx31Piece *(*post)(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, uint32_t *err);
    // Result of a posted read, waiting at most waitMs: true when done (bytes in
    // *got); false with ERROR_IO_INCOMPLETE while it runs, or its error.
    bool (*result)(Qx31Piece *piece, uint32_t waitMs, uint32_t *got, uint32_t *err);
    // Cancel the I/O of a pipe; true when the cancel was taken.
    bool (*cancel)(UsbDevice_Qx31 *dev, Qx31Pipe pipe);
    // Release a posted read (after its result, or after a cancel).
    void (*release)(Qx31Piece *piece);
};

// The calls in use; null restores the pipe layer's.
const Qx31PipeOps &Qx31Pipes();
void Qx31SetPipes(const Qx31PipeOps *ops);
// The pipe layer's own calls, for a table that wraps them.
const Qx31PipeOps &Qx31UsbPipes();

#endif // QX31_LINK_PIPES_H
