// QX31 read-data exchanges: data-pipe reads posted in pieces before the
// command, synchronous status-pipe reads, the film read and the read wrappers.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "DrvPipes.h"
#include "Qx31Link.h"
#include "Qx31LinkFrame.h"

namespace {

// How long one poll of a posted piece may block: short enough to keep the
// caller's messages flowing.
constexpr uint32_t kPiecePollMs = 10;
// Pause before asking again after a status-pipe read that brought nothing.
constexpr uint32_t kEmptyReadPauseMs = 10;

struct PostedPiece {
    Qx31Piece *piece = nullptr;
    uint8_t *target = nullptr; // where the bytes land in the caller's buffer
    uint32_t length = 0;
    // A piece that runs past the caller's buffer (the 512-byte rounding) reads
    // into a scratch block and only what fits is copied.
    std::unique_ptr<uint8_t[]> scratch;
    uint32_t fits = 0;
    // Bytes of the caller's buffer the piece filled, once collected.
    uint32_t landed = 0;
};

// No fill: the bytes the unit did not send keep what the buffer held.
constexpr int kNoFill = -1;

class DataPipeRead {
public:
    explicit DataPipeRead(UsbDevice_Qx31 *dev) : dev_(dev) {}
    ~DataPipeRead() { ReleaseAll(); }

    // Post the whole rounded transfer; false with the frame set.
    bool Post(uint8_t *buffer, uint32_t length, uint32_t rounded, uint32_t pieceSize, Qx31Frame &f)
    {
        const Qx31PipeOps &ops = Qx31Pipes();
        try {
            pieces_.reserve(rounded / pieceSize + 1);
            for (uint32_t off = 0; off < rounded; off += pieceSize) {
                PostedPiece p;
                p.length = rounded - off < pieceSize ? rounded - off : pieceSize;
                if (off + p.length <= length) {
                    p.target = buffer + off;
                    p.fits = p.length;
                } else {
                    p.scratch.reset(new uint8_t[p.length]);
                    p.fits = off < length ? length - off : 0;
                    p.target = buffer + off;
                }
                uint32_t err = 0;
                p.piece = ops.post(dev_, p.scratch ? p.scratch.get() : p.target, p.length, &err);
                if (p.piece == nullptr) {
                    f.reply = kQx31ReplyTransfer;
                    f.winErr = err != 0 ? err : ERROR_GEN_FAILURE;
                    return false;
                }
                pieces_.push_back(std::move(p));
            }
        } catch (const std::bad_alloc &) {
            f.winErr = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        return true;
    }

    // Collect the pieces in order; each has kQx31PieceLimitMs from the moment
    // its collection starts.
    void Collect(Qx31Frame &f)
    {
        const Qx31PipeOps &ops = Qx31Pipes();
        while (collected_ < pieces_.size()) {
            PostedPiece &p = pieces_[collected_];
            const ULONGLONG start = GetTickCount64();
            for (;;) {
                QxPumpMessages();
                SetLastError(0);
                uint32_t got = 0;
                uint32_t err = 0;
                if (ops.result(p.piece, kPiecePollMs, &got, &err)) {
                    Finish(p, got);
                    ++collected_;
                    break;
                }
                if (err == 0 || err == ERROR_IO_INCOMPLETE || err == ERROR_ALREADY_EXISTS) {
                    if (GetTickCount64() - start <= kQx31PieceLimitMs && !Qx31StopRequested())
                        continue;
                    f.reply = kQx31ReplyTransfer;
                    if (ops.cancel(dev_, kQx31PipeData))
                        return;
                    continue;
                }
                f.reply = kQx31ReplyTransfer;
                if (err == ERROR_GEN_FAILURE || err == ERROR_OPERATION_ABORTED)
                    ops.cancel(dev_, kQx31PipeData);
                else
                    f.winErr = err;
                return;
            }
        }
    }

    void Cancel()
    {
        if (collected_ < pieces_.size())
            Qx31Pipes().cancel(dev_, kQx31PipeData);
    }

    size_t Posted() const { return pieces_.size(); }
    size_t Collected() const { return collected_; }

    // Writes `fill` over every byte of the buffer no collected piece brought.
    void FillMissing(uint8_t *buffer, uint32_t length, uint32_t pieceSize, uint8_t fill) const
    {
        DrvFillMissing(buffer, length, pieceSize, collected_, [this](size_t i) { return pieces_[i].landed; }, fill);
    }

private:
    void Finish(PostedPiece &p, uint32_t got)
    {
        if (p.scratch && p.fits > 0)
            std::memcpy(p.target, p.scratch.get(), p.fits);
        p.landed = got < p.fits ? got : p.fits;
        Qx31Pipes().release(p.piece);
        p.piece = nullptr;
    }

    void ReleaseAll()
    {
        for (PostedPiece &p : pieces_) {
            if (p.piece != nullptr)
                Qx31Pipes().release(p.piece);
            p.piece = nullptr;
        }
    }

    UsbDevice_Qx31 *dev_;
    std::vector<PostedPiece> pieces_;
    size_t collected_ = 0;
};

// Synchronous status-pipe data in pieces of at most 64 KiB.  A read that
// brings nothing is asked again until kQx31EmptyReadLimitMs pass without
// progress, then the read gives up with 133.
void ReadStatusData(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, Qx31Frame &f)
{
    const Qx31PipeOps &ops = Qx31Pipes();
    uint32_t done = 0;
    ULONGLONG lastProgress = GetTickCount64();
    while (done < length) {
        const uint32_t want = length - done < kQx31StatusPiece ? length - done : kQx31StatusPiece;
        uint32_t got = 0;
        uint32_t err = 0;
        if (!ops.read(dev, kQx31PipeStatus, buffer + done, want, &got, &err)) {
            f.winErr = err != 0 ? err : ERROR_GEN_FAILURE;
            if (Qx31IsTimeout(f.winErr)) {
                ops.cancel(dev, kQx31PipeStatus);
                f.reply = kQx31ReplyTransfer;
            }
            return;
        }
        if (got > want)
            got = want;
        if (got == 0) {
            if (GetTickCount64() - lastProgress > kQx31EmptyReadLimitMs || Qx31StopRequested()) {
                f.reply = kQx31ReplyTransfer;
                f.winErr = ERROR_SEM_TIMEOUT;
                return;
            }
            Sleep(kEmptyReadPauseMs);
            continue;
        }
        done += got;
        lastProgress = GetTickCount64();
    }
}

} // namespace

namespace {

uint16_t ReadData(UsbDevice_Qx31 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5,
                  uint16_t p6, uint32_t length, int dataPipe, uint32_t *winErr, int fill)
{
    Qx31Frame f;
    const bool useData = type == kQx31ReadFilm || dataPipe == 1;
    uint64_t rounded = length;
    if (useData)
        rounded = (uint64_t(length) + kQx31DataPipeRound - 1) / kQx31DataPipeRound * kQx31DataPipeRound;
    if ((buffer == nullptr && length != 0) || rounded > UINT32_MAX) {
        if (winErr != nullptr)
            *winErr = ERROR_INVALID_PARAMETER;
        return kQx31ReplyWinError;
    }
    const uint32_t pieceSize = Qx31WinUsbMode() && Qx31LargeTransfers() ? kQx31PieceLarge : kQx31PieceSmall;
    const ReadDataBlock_Qx31 block =
        EncodeReadData_Qx31(type, p2, p3, p4, p5, p6, static_cast<uint32_t>(rounded));

    DataPipeRead pieces(dev);
    {
        Qx31UsbEventHold hold;
        // The thread priority stays as it is: the pieces are queued before
        // the command, so the host cannot fall behind the unit.
        bool ok = hold.Take(f);
        if (ok && useData)
            ok = pieces.Post(buffer, length, static_cast<uint32_t>(rounded), pieceSize, f);
        const bool retry = type != kQx31ReadFilm && type != kQx31ReadBadge;
        ok = ok && Qx31WriteCommand(dev, block.bytes, sizeof block.bytes, retry, f);
        uint8_t answer[kQx31AnswerBlock] = {};
        ok = ok && Qx31ReadStatus(dev, answer, sizeof answer, f);
        // The unit sends the data whatever its reply byte says (it may tell
        // busy while the document is still moving), so the byte is only
        // traced; data that never come end in the transfer's own limits.
        if (ok)
            static_cast<void>(UsbIoError_Qx31(answer[1]));
        if (ok && useData) {
            pieces.Collect(f);
            Qx31Trace("Fine lettura immagine -*- nrEvent = %d, ihEvent = %d", static_cast<int>(pieces.Posted()),
                      static_cast<int>(pieces.Collected()));
        } else if (ok) {
            ReadStatusData(dev, buffer, length, f);
            QxPumpMessages();
        }
        if (useData && pieces.Collected() < pieces.Posted())
            pieces.Cancel();
    }
    if (useData && fill != kNoFill && buffer != nullptr)
        pieces.FillMissing(buffer, length, pieceSize, static_cast<uint8_t>(fill));
    if (winErr != nullptr)
        *winErr = f.winErr;
    uint16_t reply = f.reply;
    TraceSystemReply_Qx31(&reply, f.winErr, "USBReadData_Qx31");
    Qx31Trace("QX_ReadData - QXReply = %d, eee = %ld", reply, static_cast<long>(f.winErr));
    return reply;
}

uint16_t ReadWrapped(uint16_t handle, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                     uint32_t length, const char *operation, int fill = kNoFill)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Frame f;
    f.reply = ReadData(dev, buffer, type, p2, p3, p4, 0, 0, length, 0, &f.winErr, fill);
    return Qx31Finish(f, operation);
}

void Fill(uint8_t *buffer, uint32_t length, int fill)
{
    if (fill != kNoFill && buffer != nullptr && length != 0)
        std::memset(buffer, fill, length);
}

uint16_t FilmRead(uint16_t handle, uint8_t *buffer, uint32_t length, int fill)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr) {
        Fill(buffer, length, fill);
        return kQx31ReplyNoDevice;
    }
    if (!Qx31WinUsbMode() || !Qx31LargeTransfers())
        return ReadWrapped(handle, buffer, kQx31ReadFilm, 0, 0, 0, length, "USBQX_FilmRead_Qx31", fill);

    // Large transfers: 512 KiB pieces, first flagged 0/1, later ones 1/0, then
    // a closing exchange.  A failed piece stays the answer: the closing
    // exchange only ends the stream on the unit.
    uint16_t first = 0;
    uint32_t off = 0;
    bool firstPiece = true;
    while (off < length) {
        const uint32_t n = length - off < kQx31PieceLarge ? length - off : kQx31PieceLarge;
        const uint16_t rc = ReadWrapped(handle, buffer + off, kQx31ReadFilm, firstPiece ? 0 : 1, firstPiece ? 1 : 0,
                                        0, n, "USBQX_FilmRead_Qx31", fill);
        firstPiece = false;
        off += n;
        if (rc != 0) {
            first = rc;
            break;
        }
    }
    Fill(buffer + off, length - off, fill);
    const uint16_t closing = ReadWrapped(handle, nullptr, kQx31ReadFilm, 2, 0, 0, 0, "USBQX_FilmRead_Qx31");
    return first != 0 ? first : closing;
}

} // namespace

uint16_t USBReadData_Qx31(UsbDevice_Qx31 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                          uint16_t p5, uint16_t p6, uint32_t length, int dataPipe, uint32_t *winErr)
{
    return ReadData(dev, buffer, type, p2, p3, p4, p5, p6, length, dataPipe, winErr, kNoFill);
}

uint16_t USBQX_FilmRead_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return FilmRead(handle, buffer, length, kNoFill);
}

uint16_t USBQX_FilmReadFilled_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length, uint8_t fill)
{
    return FilmRead(handle, buffer, length, fill);
}

uint16_t USBQX_BadgeRead_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadBadge, 0, 0, 0, length, "USBQX_BadgeRead_Qx31");
}

uint16_t USB_ReadCMC7data_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadBadge, 0, 0, 0, length, "USB_ReadCMC7data_Qx31");
}

uint16_t USB_ReadPWM_Qx31(uint16_t handle, uint8_t *buffer, uint8_t selector, uint32_t subSelector, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadPwm, selector, 0, subSelector, length, "USB_ReadPWM_Qx31");
}

uint16_t USB_ReadTimeSampleMICR_Qx31(uint16_t handle, uint8_t *buffer, uint8_t value, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadTimeSampleMicr, value, 0, 0, length, "USB_ReadTimeSampleMICR_Qx31");
}

uint16_t USB_ReadE13BTrimmer_Qx31(uint16_t handle, uint8_t *buffer, uint8_t value, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadE13BTrimmer, value, 0, 0, length, "USB_ReadE13BTrimmer_Qx31");
}

uint16_t USBQX_ReadHistory_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadHistory, 0, 0, 0, length, "USBQX_ReadHistory_Qx31");
}

uint16_t USB_ReadImageValue_Qx31(uint16_t handle, uint8_t *buffer)
{
    return ReadWrapped(handle, buffer, kQx31ReadImageValue, 0, 0, 0, 2, "USB_ReadImageValue_Qx31");
}

uint16_t USB_ReadUSBytes_Qx31(uint16_t handle, uint8_t *buffer, uint16_t selector, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadUsBytes, static_cast<uint8_t>(selector),
                       static_cast<uint8_t>(selector >> 8), 0, length, "USB_ReadUSBytes_Qx31");
}

uint16_t USB_ReadScannersData_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadScannersData, 0, 0, 0, length, "USB_ReadScannersData_Qx31");
}

uint16_t USB_ReadPhoto_Qx31(uint16_t handle, uint8_t *sensors, uint16_t *value)
{
    uint8_t raw[8] = {};
    const uint16_t rc = ReadWrapped(handle, raw, kQx31ReadPhoto, 0, 0, 0, sizeof raw, "USB_ReadPhoto_Qx31");
    if (sensors != nullptr)
        std::memcpy(sensors, raw, 6);
    if (value != nullptr)
        *value = static_cast<uint16_t>(raw[6] | raw[7] << 8);
    return rc;
}

uint16_t USB_ReadCertificate_Qx31(uint16_t handle, uint8_t *buffer, uint8_t number, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadCertificate, number, 0, 0, length, "USB_ReadCertificate_Qx31");
}

uint16_t USB_GhostReactorReadValue_Qx31(uint16_t handle, uint8_t *buffer, uint16_t selector, uint32_t length)
{
    return ReadWrapped(handle, buffer, kQx31ReadInkDetector, static_cast<uint8_t>(selector),
                       static_cast<uint8_t>(selector >> 8), 0, length, "USB_GhostReactorReadValue_Qx31");
}
