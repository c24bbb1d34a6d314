// QX170 link: the password, serial-number, byte-block, flash-table and
// firmware-record exchanges.
#include <algorithm>
#include <cstring>
#include <vector>

#include "DrvShared.h"
#include "Qx170Link.h"
#include "Qx170LinkLock.h"

namespace {

// Piece sizes for the two bulk senders. USB_SendNrBytes_Qx170 cuts its data into runs of at most
// 180 bytes and sends a short last piece as it is; USB_WriteFlashScannerData_Qx170 sends full
// 128-byte blocks and pads the last with zeros.
constexpr uint32_t kUploadPiece = 180;
constexpr uint32_t kFlashBlock = 128;
constexpr uint8_t kAck = 0x06, kNak = 0x15, kStx = 0x02, kEtx = 0x03;

// Maps the unit's one-byte answer to a driver reply: ACK gives 0, NAK the NAK reply, and another
// value the unknown-acknowledge reply.
uint16_t AckReply(uint8_t byte) { return byte == kAck ? 0 : byte == kNak ? kQx170ReplyNak : kQx170ReplyAckUnknown; }

// A command and its 16-byte answer; the reply byte, or 0 with the error.
uint16_t CommandAnswer(UsbDevice_Qx170 *dev, const uint8_t *cmd, uint32_t n, uint32_t *err, const char *name) {
    // The lock spans both the write and the read, so another exchange that takes it cannot slip in
    // between and pick up this command's answer.
    Qx170Lock lock;
    if (!lock.Take(err))
        return Qx170TraceSystemReply(0, *err, name);
    uint8_t a[kQx170Answer] = {};
    *err = Qx170WriteCommand(dev, cmd, n, true);
    // The answer is awaited only if the command went out; the first error is the one reported.
    if (*err == 0)
        *err = Qx170ReadAnswer(dev, a, sizeof a);
    lock.Give();
    // Byte 1 of the answer holds the reply. After a failed transfer it means nothing, so 0 is
    // passed with the error beside it.
    return Qx170TraceSystemReply(*err == 0 ? UsbIoReply_Qx170(a[1]) : 0, *err, name);
}

} // namespace

uint16_t USB_HandlePassword_Qx170(uint16_t handle, uint8_t op, uint8_t subCode, const char *text, uint32_t length) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    // The text must fit its 64-byte command.
    if (length > 60)
        return 11;
    uint8_t cmd[64] = {0x30, op, subCode, static_cast<uint8_t>(length)};
    // With length 0 the text is not touched, so it may then be null.
    if (length)
        std::memcpy(cmd + 4, text, length);
    uint32_t err = 0;
    // Only the used part of the command goes out: a 6-character text makes 10 bytes, the 4-byte
    // head included.
    return CommandAnswer(dev, cmd, length + 4, &err, "USB_HandlePassword_Qx170");
}

uint16_t USB_WriteSerialNr_Qx170(uint16_t handle, const char *text, uint8_t code) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    // The command is 14 bytes whatever the text: up to 12 characters after the head, the rest
    // zero. A longer serial number is cut, and one of exactly 12 goes out without a NUL.
    uint8_t cmd[14] = {0x04, code};
    std::memcpy(cmd + 2, text, strnlen(text, 12));
    uint32_t err = 0;
    return CommandAnswer(dev, cmd, sizeof cmd, &err, "USB_WriteSerialNr_Qx170");
}

uint16_t USB_SendNrBytes_Qx170(uint16_t handle, const uint8_t *bytes, uint32_t count) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint32_t err = 0;
    Qx170Lock lock;
    if (!lock.Take(&err))
        return Qx170TraceSystemReply(0, err, "USB_SendNrBytes_Qx170");
    // The total length goes ahead, low byte first: 400 bytes are announced as 0x90 0x01 0x00 0x00.
    const uint8_t header[5] = {0x35, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    uint8_t a[kQx170Answer] = {};
    err = Qx170WriteCommand(dev, header, sizeof header, true);
    if (err == 0)
        err = Qx170ReadAnswer(dev, a, sizeof a);
    uint16_t reply = err == 0 ? UsbIoReply_Qx170(a[1]) : 0;
    // Data follows only when the unit answered the header with 0 or busy; another reply goes back
    // to the caller with no piece sent.
    if (err == 0 && (reply == 0 || reply == kQx170ReplyBusy)) {
        for (uint32_t at = 0; at < count;) {
            // 400 bytes go as 180, 180 and 40, each waiting for its own acknowledge byte before
            // the next.
            const uint32_t piece = std::min(kUploadPiece, count - at);
            uint32_t werr = 0;
            const bool wrote = Qx170Pipes().write(dev, bytes + at, piece, &werr);
            if (!wrote)
                Qx170Trace("USB_SendNrBytes_Qx170 - piece write failed %u", werr);
            uint8_t ack = 0;
            uint32_t got = 0;
            // A read can succeed with no byte and leave the error at 0; that case is turned into a
            // general failure so it does not pass for success.
            if (!Qx170Pipes().read(dev, kQx170PipeAnswer, &ack, 1, &got, &err) || got == 0) {
                if (err == 0)
                    err = ERROR_GEN_FAILURE;
                break;
            }
            if (ack != kAck) {
                reply = kQx170ReplyNak;
                break;
            }
            if (!wrote)
                break;
            at += piece;
        }
    }
    lock.Give();
    return Qx170TraceSystemReply(reply, err, "USB_SendNrBytes_Qx170");
}

uint16_t USB_WriteFlashScannerData_Qx170(uint16_t handle, const uint8_t *bytes, uint32_t count) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint32_t err = 0;
    Qx170Lock lock;
    if (!lock.Take(&err))
        return Qx170TraceSystemReply(0, err, "USB_WriteFlashScannerData_Qx170");
    // The length has three bytes here, low byte first, so count must stay below 0x1000000.
    const uint8_t header[6] = {0x24, 0x20, 0x30, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16)};
    err = Qx170WriteCommand(dev, header, sizeof header, true);
    uint8_t byte = 0;
    uint32_t got = 0;
    if (err == 0 && (!Qx170Pipes().read(dev, kQx170PipeAnswer, &byte, 1, &got, &err) || got == 0) && err == 0)
        err = ERROR_GEN_FAILURE;
    uint16_t result = 0;
    for (uint32_t at = 0; err == 0 && at < count && result == 0;) {
        // The block is cleared on each round so the last one is padded with zeros: 300 bytes go as
        // 128, 128, and 44 followed by 84 zeros.
        uint8_t block[kFlashBlock] = {};
        const uint32_t n = std::min(kFlashBlock, count - at);
        std::memcpy(block, bytes + at, n);
        uint32_t werr = Qx170WriteCommand(dev, block, n, true);
        // A transfer that fails inside the block loop is reported through the reply, while err
        // keeps describing the opening exchange.
        if (werr != 0 || !Qx170Pipes().read(dev, kQx170PipeAnswer, &byte, 1, &got, &werr) || got == 0) {
            result = kQx170ReplyAckUnknown;
            break;
        }
        result = AckReply(byte);
        at += n;
    }
    // After a full run of acknowledged blocks the unit's 16-byte answer is taken off the pipe
    // before the lock is given back.
    if (err == 0 && result == 0) {
        uint8_t a[kQx170Answer];
        Qx170ReadAnswer(dev, a, sizeof a);
    }
    lock.Give();
    return Qx170TraceSystemReply(result, err, "USB_WriteFlashScannerData_Qx170");
}

std::vector<uint8_t> FrameFirmwareRecord_Qx170(const char *text, uint32_t count) {
    // A data record has no NUL of its own: its count is its length.
    const size_t n = count != 0 ? count : std::strlen(text);
    std::vector<uint8_t> out;
    // Only a record that begins with "WD" is framed. "WD" alone becomes 02 57 44 03 and then the
    // checksum over those four bytes, STX and ETX included.
    if (n >= 2 && text[0] == 'W' && text[1] == 'D') {
        out.push_back(kStx);
        out.insert(out.end(), text, text + strnlen(text, n));
        out.push_back(kEtx);
        // The checksum goes out whatever its value, 0 included: the unit
        // checks every record by it.
        out.push_back(ComputeXorChecksum(out.data(), static_cast<int32_t>(out.size())));
        return out;
    }
    // A data record carries raw bytes, NULs among them: its count says how
    // many; a text record ends at its NUL.
    out.assign(text, text + n);
    return out;
}

uint16_t USB_Download_Qx170(uint16_t handle, const char *text, uint32_t count) {
    UsbDevice_Qx170 *dev = UsbDeviceFromHandle_Qx170(handle);
    if (dev == nullptr)
        return kQx170ReplyNoDevice;
    uint32_t err = 0;
    Qx170Lock lock;
    if (!lock.Take(&err))
        return Qx170TraceSystemReply(0, err, "USB_Download_Qx170");
    // One call sends one record and waits for one acknowledge byte, so the caller feeds a firmware
    // file record by record and can stop at the first reply that is not 0.
    const std::vector<uint8_t> record = FrameFirmwareRecord_Qx170(text, count);
    err = Qx170WriteCommand(dev, record.data(), static_cast<uint32_t>(record.size()), true);
    uint16_t reply = 0;
    if (err == 0) {
        uint8_t ack = 0;
        uint32_t got = 0;
        if (!Qx170Pipes().read(dev, kQx170PipeAnswer, &ack, 1, &got, &err) || got == 0) {
            if (err == 0)
                err = ERROR_GEN_FAILURE;
        } else {
            reply = AckReply(ack);
        }
    }
    lock.Give();
    return Qx170TraceSystemReply(reply, err, "USB_Download_Qx170");
}
