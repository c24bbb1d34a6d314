// QX6xx read-data exchange: the 16-byte block, the status block, then the
// data on the status pipe or, in posted 64 KiB pieces, on the data pipe.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "DrvPipes.h"
#include "Qx6xxLink.h"
#include "Qx6xxLinkFrame.h"

namespace {

// Reads data from the unit as one exchange: USBReadData_Qx6xx builds the command block, takes the
// device event, writes the block, reads the status bytes and leaves the rest to StatusTransfer or
// DataTransfer. DataTransfer first posts its reads and then collects them in the same order, while
// StatusTransfer reads one piece after another. Only the reply kQx6xxReplyTransfer makes the loop
// send the block again. Link errors reach the caller through winErr, beside the reply.
void Put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first: 0x00012345 goes out as 45 23 01 00.
void Put32(uint8_t *p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Each record has its own unique_ptr, so it stays at one address while the vector grows and the
// read is pending.
struct Piece : DrvPostedRead {
    bool posted = false;
};

void Cancel(UsbDevice_Qx6xx *dev)
{
    DrvPipeCancel(dev->pipes, dev->winUsb != 0, dev->pipes.Read2);
}

// Lets the layer finish with a cancelled piece before its record goes.
void Settle(Piece &piece)
{
    if (piece.posted)
        DrvPipeSettle(piece);
}

// Status-pipe transfer: synchronous reads until the whole length arrived.
uint16_t StatusTransfer(UsbDevice_Qx6xx *dev, uint8_t *buffer, uint32_t length, uint32_t *winErr)
{
    uint32_t done = 0;
    while (done < length) {
        uint32_t want = length - done < kQx6xxPieceBytes ? length - done : kQx6xxPieceBytes;
        uint32_t got = 0;
        uint32_t err = 0;
        // Failure is told through winErr alone, as the return is 0 in every case.
        if (!Qx6xxPipeRead(dev, false, buffer + done, want, &got, &err)) {
            *winErr = err != 0 ? err : ERROR_GEN_FAILURE;
            return 0;
        }
        if (got == 0) {
            // An empty answer would repeat for ever.
            *winErr = ERROR_GEN_FAILURE;
            return 0;
        }
        done += got;
    }
    QxPumpMessages();
    return 0;
}

uint16_t DataTransfer(UsbDevice_Qx6xx *dev, uint8_t *buffer, uint32_t length, uint32_t *winErr)
{
    uint16_t reply = 0;
    // With WinUSB the whole length is one piece; otherwise 153600 bytes go as 65536, 65536 and
    // 22528.
    const uint32_t pieceBytes = dev->winUsb ? length : kQx6xxPieceBytes;
    std::vector<std::unique_ptr<Piece>> pieces;
    uint32_t issued = 0;
    while (issued < length) {
        QxPumpMessages();
        const uint32_t n = length - issued < pieceBytes ? length - issued : pieceBytes;
        auto piece = std::make_unique<Piece>();
        uint32_t e = 0;
        piece->posted = DrvPipePost(*piece, dev->pipes, dev->winUsb != 0, buffer + issued, n, &e);
        if (piece->posted)
            pieces.push_back(std::move(piece));
        else if (e != 0 && e != ERROR_ALREADY_EXISTS) {
            // Posting stops here, but the pieces already posted are still collected and settled
            // below.
            reply = e == ERROR_GEN_FAILURE ? kQx6xxReplyTransfer : kQx6xxReplyWinError;
            *winErr = e;
            break;
        }
        issued += n;
    }
    // The time limit starts anew for each piece when its turn comes. After a failure the loop
    // still goes through the remaining pieces, so that each is settled before its record is freed.
    for (auto &piece : pieces) {
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            uint32_t got = 0;
            uint32_t e = 0;
            if (DrvPipeResult(*piece, kQx6xxPiecePollMs, &got, &e))
                break;
            if (e == 0 || e == ERROR_IO_INCOMPLETE || e == ERROR_ALREADY_EXISTS) {
                if (GetTickCount64() - start <= kQx6xxPieceLimitMs)
                    continue;
                Cancel(dev);
                reply = kQx6xxReplyWinError;
                *winErr = ERROR_SEM_TIMEOUT;
                break;
            }
            // These two errors become the reply that USBReadData_Qx6xx answers with a new attempt.
            if (e == ERROR_GEN_FAILURE || e == ERROR_OPERATION_ABORTED) {
                reply = kQx6xxReplyTransfer;
                Cancel(dev);
            } else {
                reply = kQx6xxReplyWinError;
                *winErr = e;
            }
            break;
        }
        Settle(*piece);
    }
    return reply;
}

} // namespace

uint32_t Qx6xxRoundedLength(uint32_t length)
{
    // Up to the next multiple of 512: 1 gives 512, 512 stays, 513 gives 1024. A length above
    // 0xFFFFFFFF - 511 would wrap to 0, so the caller must rule it out first.
    return (length + 511u) & ~511u;
}

// On the data pipe the buffer must have room for the rounded length, as that is what DataTransfer
// asks for.
uint16_t USBReadData_Qx6xx(UsbDevice_Qx6xx *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                           uint16_t p5, uint16_t p6, uint32_t length, int dataPipe, uint32_t *winErr)
{
    *winErr = 0;
    const bool onData = type == 0 || dataPipe == 1;
    if (onData) {
        if (length > 0xFFFFFFFFu - 511u || Qx6xxRoundedLength(length) / kQx6xxPieceBytes >= kQx6xxMaxPieces) {
            *winErr = ERROR_INVALID_PARAMETER;
            return kQx6xxReplyWinError;
        }
        length = Qx6xxRoundedLength(length);
    }
    uint8_t block[16] = {0x28, type, p2, p3};
    Put32(block + 4, p4);
    Put16(block + 8, p5);
    Put16(block + 10, p6);
    Put32(block + 12, length);

    // Held over all attempts, so that another holder of the event cannot put its exchange between
    // the block, the status and the data.
    Qx6xxUsbEventHold hold;
    if (!hold.Take(winErr))
        return kQx6xxReplyWinError;
    uint16_t reply = kQx6xxReplyTransfer;
    int attempt = 0;
    for (; attempt < kQx6xxReadAttempts; ++attempt) {
        *winErr = 0;
        if (!Qx6xxWriteBlock(dev, block, sizeof block, type != 0 && type != 1, winErr)) {
            reply = 0;
            break;
        }
        uint8_t a[kQx6xxStatusBytes] = {};
        if (!Qx6xxReadAnswer(dev, a, sizeof a, winErr)) {
            reply = 0;
            break;
        }
        Qx6xxTrace("USBReadData_Qx6xx - sense key %d", a[1]);
        // The reply of a read reports the transfer, not the unit's sense key.
        reply = 0;
        if (length == 0)
            break;
        if (!onData) {
            reply = StatusTransfer(dev, buffer, length, winErr);
            break;
        }
        reply = DataTransfer(dev, buffer, length, winErr);
        Qx6xxTrace("QXReply = %d,  fRetry_cmd = %d", reply, attempt);
        if (reply != kQx6xxReplyTransfer)
            break;
    }
    hold.Release();
    TraceSystemReply_Qx6xx(&reply, *winErr, "USBReadData_Qx6xx");
    return reply;
}
