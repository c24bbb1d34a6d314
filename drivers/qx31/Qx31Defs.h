// QX31 USB command set: command blocks, answers, read-data types and the
// unit's device record.  The same blocks serve every USB model; the other
// drivers tell only their differences.
#ifndef QX31_DEFS_H
#define QX31_DEFS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Qx31LinkPipes.h"

// ---- identity and limits ---------------------------------------------------

inline constexpr const char *kQx31UnitId = "vid_7d3a&pid_3531";
inline constexpr const char *kQx31UsbEventName = "Global\\QX31_USB_EVENT";
inline constexpr int kQx31DeviceSlots = 8;

// Overlapped pieces of a data-pipe read: 64 KiB, or 512 KiB over WinUSB on
// units that allow large transfers.
inline constexpr uint32_t kQx31PieceSmall = 0x10000;
inline constexpr uint32_t kQx31PieceLarge = 0x80000;
// Data-pipe lengths go to the unit rounded up to the bulk packet size.
inline constexpr uint32_t kQx31DataPipeRound = 512;
// Synchronous status-pipe data reads go in pieces of at most this much.
inline constexpr uint32_t kQx31StatusPiece = 0x10000;
// A data-pipe piece that has not completed by then is given up (reply 133).
inline constexpr uint32_t kQx31PieceLimitMs = 10000;
// Upper bound for taking the USB event when another exchange holds it.
inline constexpr uint32_t kQx31UsbEventLimitMs = 60000;
inline constexpr uint32_t kQx31UsbEventSliceMs = 100;
// A status-pipe data read that keeps bringing nothing is given up after this.
inline constexpr uint32_t kQx31EmptyReadLimitMs = 10000;
// Pause between test-unit polls while a set-window command answers busy.
inline constexpr uint32_t kQx31BusyPollMs = 33;
// Upload blocks and their acknowledgement.
inline constexpr uint32_t kQx31UploadBlock = 32;
inline constexpr uint8_t kQx31Ack = 0x06;
inline constexpr uint8_t kQx31Nak = 0x15;
// Firmware record framing.
inline constexpr uint8_t kQx31Stx = 0x02;
inline constexpr uint8_t kQx31Etx = 0x03;
// Longest print string on the wire: payload 02, font, text, NUL of 73 bytes.
inline constexpr uint32_t kQx31InvalPayloadMax = 73;
inline constexpr uint32_t kQx31InvalTextMax = kQx31InvalPayloadMax - 3;

// ---- link replies ----------------------------------------------------------

enum : uint16_t {
    kQx31ReplyOk = 0,
    kQx31ReplyBusy = 2,
    kQx31ReplyFwUnknownAnswer = 4,
    kQx31ReplyRefused = 96,
    kQx31ReplyWinError = 128,
    kQx31ReplyNotFound = 129,
    kQx31ReplyNoDevice = 131,
    kQx31ReplyNoMemory = 132,
    kQx31ReplyTransfer = 133,
    kQx31ReplyUnknown = 255,
};

// ---- command blocks --------------------------------------------------------

enum : uint8_t {
    kQx31CmdInquiry = 0x12,
    kQx31CmdTestUnit = 0x03,
    kQx31CmdSetWindow = 0x24,
    kQx31CmdReadData = 0x28,
    kQx31CmdWriteSerial = 0x04,
    kQx31CmdMicrError = 0x30,
};

enum ReadDataType_Qx31 : uint8_t {
    kQx31ReadFilm = 0,
    kQx31ReadBadge = 1,
    kQx31ReadPwm = 16,
    kQx31ReadMemory = 242,
    kQx31ReadTimeSampleMicr = 243,
    kQx31ReadE13BTrimmer = 244,
    kQx31ReadHistory = 245,
    kQx31ReadImageValue = 247,
    kQx31ReadUsBytes = 248,
    kQx31ReadScannersData = 249,
    kQx31ReadPhoto = 250,
    kQx31ReadCertificate = 251,
    kQx31ReadInkDetector = 254,
};

// The read-data command, as it goes on the command pipe.
struct ReadDataBlock_Qx31 {
    uint8_t bytes[16];
};
static_assert(sizeof(ReadDataBlock_Qx31) == 16);

ReadDataBlock_Qx31 EncodeReadData_Qx31(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5, uint16_t p6,
                                       uint32_t length);

using Qx31Bytes = std::vector<uint8_t>;

Qx31Bytes EncodeInquiry_Qx31();
Qx31Bytes EncodeTestUnit_Qx31();
// 0x24 in front of the payload.
Qx31Bytes EncodeSetWindow_Qx31(const uint8_t *payload, uint32_t length);
// 0x04, selector, the text (at most 12 characters) with its NUL, zero-filled to
// at least 14 bytes.
Qx31Bytes EncodeWriteSerial_Qx31(const char *serial, uint8_t selector);
Qx31Bytes EncodeMicrError_Qx31(uint16_t first, uint16_t second);
Qx31Bytes EncodeCertificateHeader_Qx31(uint16_t count);

// Set-window payloads (the bytes after 0x24).
Qx31Bytes PayloadDocHandle_Qx31(uint32_t flags);
Qx31Bytes PayloadReset_Qx31(char type);
// 02, font, the text cut to kQx31InvalTextMax characters, NUL.
Qx31Bytes PayloadInvalStr_Qx31(uint8_t font, const char *text, uint32_t length);
Qx31Bytes PayloadBeep_Qx31(uint8_t count, uint16_t onTime, uint16_t offTime);
Qx31Bytes PayloadLed_Qx31(uint8_t mode, uint16_t first, uint16_t second);
Qx31Bytes PayloadSetCfg_Qx31(const uint8_t cfg[4]);
Qx31Bytes PayloadInkDetectorCalibration_Qx31(uint8_t value);
// 80 03 0B, value, bytes 0..58 of the AD record, one unused zero: the unit
// takes the AD write only as a 64-byte payload.
inline constexpr uint32_t kQx31AdRecord = 59;
inline constexpr uint32_t kQx31AdPayload = 64;
Qx31Bytes PayloadWriteAd_Qx31(uint8_t value, const uint8_t record[kQx31AdRecord]);

// A firmware line that begins "WD" becomes STX, the line, ETX and the XOR
// checksum over STX..ETX; any other line goes unchanged.  The text is taken
// up to its NUL.  The checksum byte may be 0, so the frame carries its length.
Qx31Bytes FrameFirmwareRecord_Qx31(const char *line);

// ---- answers ---------------------------------------------------------------

inline constexpr uint32_t kQx31InquiryAnswer = 64;
inline constexpr uint32_t kQx31TestUnitAnswer = 16;
inline constexpr uint32_t kQx31AnswerBlock = 16;

struct TestUnitReply_Qx31 {
    uint8_t senseKey = 0;
    uint8_t status[4] = {};
    uint8_t codelineLength = 0;
    uint32_t frontLength = 0;
    uint32_t rearLength = 0;
};
TestUnitReply_Qx31 DecodeTestUnit_Qx31(const uint8_t answer[kQx31TestUnitAnswer]);

// ---- device record -----------------------------------------------------------

// One per opened unit, zero-filled global memory.  The pipe block comes first:
// the pipe layer fills it.
struct UsbDevice_Qx31 {
    QxUsbPipeBlock pipes;
    uint8_t Config[4];
    char FwName[12];
    char Data_Fw[12];
    char FwVersion[12];
    char InkJet[16];
    char UnitID[16];
    char Feature[4];
    // Which path the open took; a reconnection repeats only that one.
    int32_t winUsb;
};

// Stores the inquiry answer in the record: text fields whose first byte is NUL
// or a blank stay empty; the feature word is copied as it comes.
void StoreInquiry_Qx31(UsbDevice_Qx31 *dev, const uint8_t answer[kQx31InquiryAnswer]);

#endif // QX31_DEFS_H
