// QX120 USB command set: command blocks, payloads, replies and the unit's
// device record.
#ifndef QX120_DEFS_H
#define QX120_DEFS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QxUsb.h"

// ---- identity and limits ---------------------------------------------------

inline constexpr const char *kQx120UnitId = "vid_7d3a&pid_3231";
inline constexpr const char *kQx120UsbEventName = "Global\\QX120_USB_EVENT";
inline constexpr int kQx120DeviceSlots = 8;
inline constexpr uint32_t kQx120InquiryBytes = 64;
// The QX120USB answers with a 12-byte status block, every other variant 16.
inline constexpr uint32_t kQx120StatusShort = 12;
inline constexpr uint32_t kQx120StatusLong = 16;
inline constexpr uint32_t kQx120DataPipeRound = 512;
inline constexpr uint32_t kQx120Chunk = 0x10000;
// One data-pipe read never holds more chunks than the largest unit memory.
inline constexpr uint32_t kQx120MaxChunks = 128;
// A data-pipe chunk that has not arrived this long after its wait began
// ends the read; its completion is polled in slices of this size.
inline constexpr uint32_t kQx120ChunkLimitMs = 3000;
inline constexpr uint32_t kQx120ChunkPollMs = 5;
inline constexpr uint32_t kQx120UsbEventSliceMs = 100;
// The event and the busy polls are bounded, so a unit that never answers
// cannot hang a caller for ever.
inline constexpr uint32_t kQx120UsbEventLimitMs = 60000;
inline constexpr uint32_t kQx120BusyPollMs = 33;
inline constexpr uint32_t kQx120BusyPollLimit = 1800;  // about a minute
inline constexpr uint32_t kQx120EmptyReadLimit = 64;
// A firmware item holds at most this many characters.
inline constexpr size_t kQx120DownloadItemMax = 256;

// ---- link replies ----------------------------------------------------------

enum : uint16_t {
    kQx120ReplyOk = 0,
    kQx120ReplyBusy = 2,
    kQx120ReplyWinError = 128,
    kQx120ReplyNotFound = 129,
    kQx120ReplyNoDevice = 131,
    kQx120ReplyNoMemory = 132,
    kQx120ReplyTransfer = 133,
    kQx120ReplyUnknown = 255,
};

// ---- command blocks --------------------------------------------------------

enum : uint8_t {
    kQx120CmdInquiry = 0x12,
    kQx120CmdTestUnit = 0x03,
    kQx120CmdSetWindow = 0x24,
    kQx120CmdReadData = 0x28,
    kQx120CmdWriteSerial = 0x04,
};

inline constexpr size_t kQx120SerialBlockBytes = 14;
inline constexpr size_t kQx120OpticalWindowsMax = 5;

enum ReadDataType_Qx120 : uint8_t {
    kQx120ReadImage = 0x00,
    kQx120ReadCodeline = 0x01,
    kQx120ReadE13B = 0xF1,
    kQx120ReadDump = 0xF2,
    kQx120ReadTimeSample = 0xF3,
    kQx120ReadMicrData = 0xF4,
    kQx120ReadHistory = 0xF5,
    kQx120ReadCmc7 = 0xF6,
    kQx120ReadImageValue = 0xF7,
    kQx120ReadInkValue = 0xF8,
    kQx120ReadCertificate = 0xFB,
};

// ---- device record ---------------------------------------------------------

struct UsbDevice_Qx120 {
    QxUsbPipeBlock pipes{};
    uint8_t Config[4]{};
    char ProductId[11]{};
    char Exp1[11]{};
    char Exp2[11]{};
    char Exp3[11]{};
    char Exp4[13]{};
    char Field2[3]{};
};

// The test-unit answer, unpacked.
struct Qx120TestUnit {
    uint8_t sense = 0;
    uint8_t status[4]{};
    uint16_t lenCodeline = 0;
    uint32_t lenFront = 0;
    uint32_t lenBack = 0;
};

// ---- wire blocks (pure; pinned by the wire tests) --------------------------

using Qx120Bytes = std::vector<uint8_t>;

Qx120Bytes Qx120InquiryBlock();
Qx120Bytes Qx120TestUnitBlock();
// 0x24 followed by the payload.
Qx120Bytes Qx120SetWindowBlock(const uint8_t *payload, size_t length);
// The 16-byte read-data block; the length as given (rounding is the caller's).
Qx120Bytes Qx120ReadDataBlock(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5, uint16_t p6,
                              uint32_t length);
// Data-pipe reads ask the unit for whole 512-byte packets.
uint32_t Qx120RoundDataLength(uint32_t length);
// Reset payload: type 48 ('0') goes as 0, '1' as 1.
Qx120Bytes Qx120ResetPayload(uint16_t type);
// Option word of the document command.
uint32_t Qx120DocOptionWord(int16_t stamp, int16_t validate, int16_t codeline, char side, int16_t scanMode,
                            int16_t beep, int16_t feeder, int16_t sorter);
Qx120Bytes Qx120DocPayload(uint32_t optionWord);
// The print string in one piece (up to 60 characters) or two; text without
// its terminator.
std::vector<Qx120Bytes> Qx120PrintPieces(const char *text, size_t length, uint8_t font);
// Unpacks a 12- or 16-byte test-unit answer.
Qx120TestUnit Qx120ParseTestUnit(const uint8_t *block, size_t length);
// Unpacks a 64-byte inquiry answer into the record's identity fields.
void Qx120ParseInquiry(const uint8_t *answer, UsbDevice_Qx120 &dev);
// A firmware item as it goes out: "WD" items framed STX, text, ETX and the
// XOR of STX..ETX; every other item (Intel-HEX records) as its text alone.
Qx120Bytes Qx120DownloadFrame(const char *item);
// The two records that end a download; the unit restarts without answering.
bool Qx120IsEndRecord(const char *item);
// Known unit reply bytes pass, every other byte is 255.
uint16_t UsbIoError_Qx120(uint8_t reply);
// Optical windows: count windows of five 16-bit values after 0x10 0x10.
Qx120Bytes Qx120OpticalWindowsPayload(const uint16_t *windows, size_t count);
// The serial-number block: 0x04, the value byte, twelve text bytes
// (zero-padded, a longer text cut).
Qx120Bytes Qx120SerialBlock(const char *serial, uint8_t value);
// The belt test's command.
Qx120Bytes Qx120BeltPayload();
// An ink-detector command: 0x20 0x0D, its length (16 bits), its bytes.
Qx120Bytes Qx120InkPayload(const uint8_t *bytes, size_t length);
// p2 and p3 of an image read: the scan mode's grey levels, the side, and
// bit 4 for a resolution other than 100 dpi (3937 pixels per metre).
uint8_t Qx120FilmP2(int16_t scanMode);
uint8_t Qx120FilmP3(char side, uint16_t pixelsPerMetre);

#endif // QX120_DEFS_H
