// QX900 wire facts: the device record, the command blocks, the 24-byte
// status block, and the transport replies.  Nothing here talks to a unit.
#ifndef QX900_DEFS_H
#define QX900_DEFS_H

#include <cstdint>
#include <string>
#include <vector>

#include "QxUsb.h"

using Qx900Bytes = std::vector<uint8_t>;

inline constexpr const char *kQx900UnitId = "vid_7d3a&pid_3831";
inline constexpr const char *kQx900UsbEventName = "Global\\QX900_USB_EVENT";
inline constexpr int kQx900DeviceSlots = 8;

// Transport replies below the unit's sense keys.
inline constexpr uint16_t kQx900ReplyUnexpected = 4;   // firmware item answered neither ACK nor NAK
inline constexpr uint16_t kQx900ReplyRefused = 96;     // firmware item refused (NAK)
inline constexpr uint16_t kQx900ReplyNoRecord = 128;
inline constexpr uint16_t kQx900ReplyNotFound = 129;
inline constexpr uint16_t kQx900ReplyNoDevice = 131;
inline constexpr uint16_t kQx900ReplyWinError = 133;
inline constexpr uint16_t kQx900ReplyTransfer = 137;
inline constexpr uint16_t kQx900ReplyUnknown = 255;

inline constexpr uint32_t kQx900InquiryBytes = 64;
inline constexpr uint32_t kQx900ModuleIdBytes = 16;
inline constexpr uint32_t kQx900InquiryExBytes = 20;
inline constexpr uint32_t kQx900SerialBytes = 12;
inline constexpr uint32_t kQx900SenseBytes = 24;
inline constexpr uint32_t kQx900ReadBlockBytes = 16;
inline constexpr uint32_t kQx900Piece = 65536;
// One data-pipe transfer never needs more pieces than the largest raw
// buffer holds (32 MiB).
inline constexpr uint32_t kQx900MaxPieces = 512;

// Read-data opcodes.
inline constexpr uint8_t kQx900ReadImage = 0x28;
inline constexpr uint8_t kQx900ReadCodeline = 0x29;
inline constexpr uint8_t kQx900ReadDump = 0x2A;
inline constexpr uint8_t kQx900ReadE13B = 0x2B;
inline constexpr uint8_t kQx900ReadE13BData = 0x2C;
inline constexpr uint8_t kQx900ReadMicr = 0x2D;
inline constexpr uint8_t kQx900ReadHistory = 0x2E;
inline constexpr uint8_t kQx900ReadCmc7 = 0x2F;

// Limits the unit's slowness may not pass.
inline constexpr uint32_t kQx900EventSliceMs = 100;
inline constexpr uint32_t kQx900EventLimitMs = 60000;
inline constexpr uint32_t kQx900BusyPollMs = 33;
inline constexpr uint32_t kQx900BusyPollLimit = 1800;    // about a minute of 33 ms pauses
inline constexpr uint32_t kQx900PieceLimitMs = 3000;
inline constexpr uint32_t kQx900ModuleIdTries = 4;
inline constexpr uint32_t kQx900ReadAttempts = 3;

struct UsbDevice_Qx900 {
    QxUsbPipeBlock pipes{};  // Read1 status, Write command, Read2 data
    uint8_t Config[4]{};
    char ProductId[12]{};
    char Exp[5][12]{};
    uint8_t VMTModuloID[16]{};
    char ExtVersion[12]{};
};

// The status block as the driver reads it.
struct SenseBlock_Qx900 {
    uint8_t senseKey = 0;
    uint8_t lenCodeline = 0;
    uint32_t lenDataFront = 0;
    uint32_t lenDataBack = 0;
    uint8_t status[11]{};  // bytes 10..20 of the block
};
SenseBlock_Qx900 Qx900ParseSense(const uint8_t *block);

// ---- command blocks --------------------------------------------------------
Qx900Bytes Qx900InquiryBlock();
Qx900Bytes Qx900InquiryExBlock();
Qx900Bytes Qx900SerialBlock();
Qx900Bytes Qx900TestUnitBlock();
// Transfer length raised to a multiple of 512 for the data-pipe opcodes.
Qx900Bytes Qx900ReadDataBlock(uint8_t opcode, uint8_t p1, uint8_t p2, uint32_t length, uint32_t p3);
bool Qx900ReadsDataPipe(uint8_t opcode);
uint32_t Qx900RoundData(uint32_t length);
Qx900Bytes Qx900WriteSerialBlock(const char *serial, uint8_t value);
// A "WD" item framed as STX text ETX checksum; other items unchanged.
Qx900Bytes Qx900FirmwareItem(const char *item);
// p1 and p2 of an image read by kind letter; false for another letter.
bool Qx900FilmKind(char kind, bool sideFlag, uint8_t *p1, uint8_t *p2);

// 0x24: start of feeding.
uint8_t Qx900ScanModeCode(int16_t mode);
Qx900Bytes Qx900DocHandleBlock(int16_t scanFront, int16_t scanBack, uint16_t count, int16_t feedOption1,
                               int16_t feedOption2);
// 0x23: pocket and print text; 3 bytes when there is no text or the unit
// prints four lines.  text is cut to maxText characters.
Qx900Bytes Qx900PrintBlock(uint8_t pocket, uint8_t formatCode, const char *text, size_t maxText, bool noText);
Qx900Bytes Qx900SortBlock();
uint8_t Qx900PrintFormatCode(char format);
Qx900Bytes Qx900ResetBlock(char type);
inline Qx900Bytes Qx900AckBlock(uint8_t which) { return {0x21, which}; }
inline Qx900Bytes Qx900StopBlock() { return {0x22, 0x22}; }

// Sense key as the transport passes it on.
uint16_t SenseKeyToReply_Qx900(uint8_t senseKey);

// The pocket condition bit of pocket 1..21 in the status bytes: byte index
// and mask; false for other pockets.
bool Qx900PocketBit(int pocket, int *byteIndex, uint8_t *mask);

#endif // QX900_DEFS_H
