// QX31 firmware records, block uploads and the short commands that answer
// with an answer block.
#include <cstring>
#include <new>

#include "Qx31Link.h"
#include "Qx31LinkFrame.h"

namespace {

// One command and its 16-byte answer block; the reply is the unit's byte.
uint16_t CommandWithAnswer(uint16_t handle, const Qx31Bytes &cmd, const char *operation)
{
    // The handle is resolved before any hold is taken, so an unknown handle costs no USB exchange
    // and gets its own reply.
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Frame f;
    uint8_t answer[kQx31AnswerBlock] = {};
    bool ok = false;
    {
        Qx31UsbEventHold hold;
        // The chain stops at the first step that fails, and that step leaves its reason in the
        // frame. The inner block ends right after it, so the hold is released before Qx31Finish
        // runs.
        ok = hold.Take(f) && Qx31WriteCommand(dev, cmd.data(), uint32_t(cmd.size()), true, f) &&
             Qx31ReadStatus(dev, answer, sizeof answer, f);
    }
    // Only a completed exchange has a filled answer block. After a failure the frame keeps what
    // the failed step stored, and the zeros in the block are not read as a reply.
    if (ok)
        f.reply = UsbIoError_Qx31(answer[1]);
    return Qx31Finish(f, operation);
}

// The blocks of an upload, each acknowledged by one byte.  The last block is
// padded with zeros to 32 bytes instead of reading past the caller's data.
bool SendBlocks(UsbDevice_Qx31 *dev, const uint8_t *data, uint32_t count, const char *name, Qx31Frame &f)
{
    const Qx31PipeOps &ops = Qx31Pipes();
    // A count of 70 goes out as three blocks: 32 bytes, 32 bytes, then 6 bytes followed by 26
    // zeros. A count of 0 skips the loop and succeeds, so a null data pointer with no bytes is
    // never touched.
    for (uint32_t off = 0; off < count; off += kQx31UploadBlock) {
        uint8_t block[kQx31UploadBlock] = {};
        const uint32_t n = count - off < kQx31UploadBlock ? count - off : kQx31UploadBlock;
        std::memcpy(block, data + off, n);
        uint32_t written = 0;
        uint32_t err = 0;
        // A short write fails even when the pipe call reports success. Its error code may then be
        // 0, so ERROR_GEN_FAILURE stands in and the caller always sees a nonzero winErr.
        if (!ops.write(dev, block, sizeof block, &written, &err) || written != sizeof block) {
            f.winErr = err != 0 ? err : ERROR_GEN_FAILURE;
            Qx31Trace("%s - WinErr = %d", name, static_cast<int>(f.winErr));
            return false;
        }
        uint8_t ack = 0;
        uint32_t got = 0;
        // The acknowledgement is read before the next block is written, so the two sides stay in
        // step and a failure stops the upload at the block concerned.
        if (!ops.read(dev, kQx31PipeStatus, &ack, 1, &got, &err)) {
            f.winErr = err != 0 ? err : ERROR_GEN_FAILURE;
            if (Qx31IsTimeout(f.winErr))
                f.reply = kQx31ReplyTransfer;
            Qx31Trace("%s - ReadFile(1) - WinErr = %d", name, static_cast<int>(f.winErr));
            return false;
        }
        // A read that succeeds without a byte is a failure here; it is not asked again as
        // ReadStatusData does for bulk data.
        if (got != 1) {
            f.winErr = ERROR_GEN_FAILURE;
            Qx31Trace("%s - ReadFile(2) - WinErr = %d", name, static_cast<int>(f.winErr));
            return false;
        }
        // The exchange itself worked, so winErr stays as it was and only the reply tells of the
        // refusal. The remaining blocks are not sent.
        if (ack != kQx31Ack) {
            f.reply = kQx31ReplyRefused;
            Qx31Trace("%s - ReadFile(3) - WinErr = %d", name, static_cast<int>(err));
            return false;
        }
    }
    return true;
}

// Header, its answer, then the blocks.  A certificate goes on only when the
// unit took the header; the unit expects the scanner-data blocks whatever it
// answered, and would otherwise take the next commands for them.
enum class UploadBlocks { WhenAccepted, Always };

// Header, answer and blocks all run under one hold, which lasts until the inner block closes. If a
// block fails, the reply and error that SendBlocks put in the frame stand, not the header's
// answer.
uint16_t Upload(uint16_t handle, const uint8_t *header, uint32_t headerLength, const uint8_t *data, uint32_t count,
                UploadBlocks blocks, const char *name)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Frame f;
    {
        Qx31UsbEventHold hold;
        uint8_t answer[kQx31AnswerBlock] = {};
        if (hold.Take(f) && Qx31WriteCommand(dev, header, headerLength, true, f) &&
            Qx31ReadStatus(dev, answer, sizeof answer, f)) {
            const uint16_t unit = UsbIoError_Qx31(answer[1]);
            // With Always and a nonzero answer the blocks still go out, and that answer is
            // returned afterwards: a fully sent upload can therefore still report the unit's
            // refusal.
            const bool send = unit == 0 || blocks == UploadBlocks::Always;
            // With no failed block the header's answer is the reply.
            if (!send || SendBlocks(dev, data, count, name, f))
                f.reply = unit;
        }
    }
    return Qx31Finish(f, name);
}

} // namespace

uint16_t USB_WriteSerialNr_Qx31(uint16_t handle, const char *serial, uint8_t selector)
{
    // The encoder is never handed a null pointer; a null serial is encoded like an empty one.
    if (serial == nullptr)
        serial = "";
    return CommandWithAnswer(handle, EncodeWriteSerial_Qx31(serial, selector), "USB_WriteSerialNr_Qx31");
}

uint16_t USB_Add_MICR_History_Error_Qx31(uint16_t handle, uint16_t first, uint16_t second)
{
    return CommandWithAnswer(handle, EncodeMicrError_Qx31(first, second), "USB_Add_MICR_History_Error_Qx31");
}

uint16_t USB_Download_Qx31(uint16_t handle, const char *record)
{
    UsbDevice_Qx31 *dev = UsbDeviceFromHandle_Qx31(handle);
    if (dev == nullptr)
        return kQx31ReplyNoDevice;
    Qx31Frame f;
    Qx31Bytes framed;
    // Framing allocates, so it happens before the hold is taken: running out of memory returns
    // with nothing sent to the unit.
    try {
        framed = FrameFirmwareRecord_Qx31(record);
    } catch (const std::bad_alloc &) {
        return kQx31ReplyNoMemory;
    }
    uint8_t answer = 0;
    bool ok = false;
    {
        Qx31UsbEventHold hold;
        ok = hold.Take(f) && Qx31WriteCommand(dev, framed.data(), uint32_t(framed.size()), true, f) &&
             Qx31ReadStatus(dev, &answer, 1, f);
    }
    if (ok) {
        Qx31Trace("USB_Download_Qx31 - answer %d ", answer);
        // This command answers with one byte instead of an answer block. The positive and negative
        // acknowledgements have their own replies, and any other byte is reported as unknown,
        // which keeps SendDownloadRecord_Qx31 from resending on it.
        f.reply = answer == kQx31Ack ? 0 : answer == kQx31Nak ? kQx31ReplyRefused : kQx31ReplyFwUnknownAnswer;
    }
    return Qx31Finish(f, "USB_Download_Qx31");
}

uint16_t SendDownloadRecord_Qx31(uint16_t handle, const char *record)
{
    uint16_t rc = USB_Download_Qx31(handle, record);
    // One send plus at most three repeats, so a record goes out four times at the most. Only the
    // refused reply is repeated; any other reply is returned at once.
    for (int again = 0; again < 3 && rc == kQx31ReplyRefused; ++again)
        rc = USB_Download_Qx31(handle, record);
    return rc;
}

uint16_t USB_SendCertificate_Qx31(uint16_t handle, const uint8_t *bytes, uint32_t count)
{
    if (UsbDeviceFromHandle_Qx31(handle) == nullptr)
        return kQx31ReplyNoDevice;
    // The header carries the count as 16 bits.
    if ((bytes == nullptr && count != 0) || count > 0xFFFF)
        return kQx31ReplyWinError;
    // The check above limits the count to 65535, so the cast cannot drop bits.
    const Qx31Bytes header = EncodeCertificateHeader_Qx31(static_cast<uint16_t>(count));
    return Upload(handle, header.data(), uint32_t(header.size()), bytes, count, UploadBlocks::WhenAccepted,
                  "USB_SendCertificate_Qx31");
}

uint16_t USB_SendScannersData_Qx31(uint16_t handle, const uint8_t *buffer, uint32_t total)
{
    if (UsbDeviceFromHandle_Qx31(handle) == nullptr)
        return kQx31ReplyNoDevice;
    constexpr uint32_t kHeader = 6;
    // Besides rejecting a missing header, this keeps total - kHeader from wrapping round to a huge
    // unsigned count.
    if (buffer == nullptr || total < kHeader)
        return kQx31ReplyWinError;
    // The caller's buffer starts with the ready-made header. A total of 40 sends 6 header bytes,
    // then 34 bytes in two blocks, the second holding 2 bytes and padding.
    return Upload(handle, buffer, kHeader, buffer + kHeader, total - kHeader, UploadBlocks::Always,
                  "USB_SendScannersData_Qx31");
}

// The caller owns the returned block and frees it with GlobalFree; the file stays open. The size
// is zeroed first, so it reads 0 after each failure.
HGLOBAL ReadFirmwareFile_Qx31(FILE *file, uint32_t *size)
{
    if (size != nullptr)
        *size = 0;
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0)
        return nullptr;
    const long length = std::ftell(file);
    // The upper bound keeps the length plus the 1000 extra bytes within 32 bits.
    if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX - 1000u || std::fseek(file, 0, SEEK_SET) != 0)
        return nullptr;
    // GPTR zero-fills the block, so at least 1000 zero bytes follow the file's data.
    auto *mem = static_cast<uint8_t *>(GlobalAlloc(GPTR, static_cast<SIZE_T>(length) + 1000));
    if (mem == nullptr)
        return nullptr;
    // A short read is not a failure: the size tells how many bytes arrived, and the rest of the
    // block stays zero.
    const size_t got = std::fread(mem, 1, static_cast<size_t>(length), file);
    if (size != nullptr)
        *size = static_cast<uint32_t>(got);
    return mem;
}
