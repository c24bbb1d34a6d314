// QX170 USB link layer: the device table, the command lock and one
// primitive per command of the unit.  Every primitive answers a unit reply
// byte (the unit's own codes plus the few of this layer below); the front
// end maps them with HandCsuApiErr_Qx170.
#ifndef QX170_LINK_H
#define QX170_LINK_H

#include <cstdint>
#include <vector>

#include "QxUsb.h"

inline constexpr const char *kQx170UnitId = "vid_7d3a&pid_3232";
inline constexpr int kQx170DeviceSlots = 8;

// Link replies of this layer.
enum : uint16_t {
    kQx170ReplyOk = 0,
    kQx170ReplyBusy = 2,
    kQx170ReplyAckUnknown = 4,
    kQx170ReplyNak = 96,
    kQx170ReplyWinError = 128,
    kQx170ReplyNotFound = 129,
    kQx170ReplyNoDevice = 131,
    kQx170ReplyTransfer = 133,
    kQx170ReplyUnknown = 255,
};

// Answer sizes.
inline constexpr uint32_t kQx170Answer = 16;
inline constexpr uint32_t kQx170Inquiry = 64;
inline constexpr uint32_t kQx170InquiryExp = 66;
// Data-pipe lengths go to the unit raised to the bulk packet size.
inline constexpr uint32_t kQx170DataRound = 512;
// Pieces of a data-pipe read over the kernel driver, and the most that may
// be pending at once.
inline constexpr uint32_t kQx170Piece = 65536;
inline constexpr uint32_t kQx170MaxPieces = 277;
// Print strings: the one-piece payload and the two-piece buffer.
inline constexpr uint32_t kQx170InvalOnePiece = 141;
inline constexpr uint32_t kQx170InvalBuffer = 1024;
inline constexpr uint32_t kQx170InvalTwoPieceMax = 1020;

struct UsbDevice_Qx170 {
    QxUsbPipeBlock pipes; // answer (Read1), command (Write), data (Read2)
    uint8_t ByteCfg[4];
    char ProductID[9];
    char Versione[9];
    char Data_Fw[11];
    char Text56[9];
    char SerialNumber[13];
    uint8_t Byte30;
    uint8_t Byte31;
    char Text34[11];
    char Expansion1[11];
    char Expansion2[11];
    int32_t winUsb;
};

// ---- pipe calls ------------------------------------------------------------
// One table; the default reaches the USB pipe layer, tests wrap it (a tap
// that records the command bytes, or a filter on the answers).

enum Qx170Pipe : int { kQx170PipeAnswer = 0, kQx170PipeCommand = 1, kQx170PipeData = 2 };
struct Qx170Piece;

struct Qx170PipeOps {
    uint16_t (*openUnitPipes)(UsbDevice_Qx170 *dev);
    uint16_t (*winUsbEnumerate)(UsbDevice_Qx170 *dev);
    void (*closePipes)(UsbDevice_Qx170 *dev);
    bool (*write)(UsbDevice_Qx170 *dev, const uint8_t *data, uint32_t length, uint32_t *err);
    // One synchronous read; *got may be short of length.
    bool (*read)(UsbDevice_Qx170 *dev, Qx170Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got,
                 uint32_t *err);
    Qx170Piece *(*post)(UsbDevice_Qx170 *dev, uint8_t *buffer, uint32_t length, uint32_t *err);
    // Waits at most waitMs of the platform clock: true when done;
    // false with ERROR_IO_INCOMPLETE while pending, or the read's error.
    bool (*result)(Qx170Piece *piece, uint32_t waitMs, uint32_t *err);
    void (*cancel)(UsbDevice_Qx170 *dev, Qx170Pipe pipe);
    void (*release)(Qx170Piece *piece);
};
const Qx170PipeOps &Qx170Pipes();
const Qx170PipeOps &Qx170UsbPipes();
void Qx170SetPipes(const Qx170PipeOps *ops); // null: the pipe layer's

// ---- limits (settings) -------------------------------------------------------
struct Qx170LinkLimits {
    uint32_t lockWaitMs = 60000;   // the command lock, taken in 100 ms slices
    uint32_t busyPolls = 1000;     // test units while a command answers busy
    uint32_t stallMs = 7000;       // a data-pipe piece that does not finish
};
Qx170LinkLimits &Qx170Limits();

// ---- device table ------------------------------------------------------------
UsbDevice_Qx170 *UsbDeviceFromHandle_Qx170(uint16_t handle);
uint16_t USB_Open_Qx170(uint16_t *handle, uint8_t cfg[4], char *productId, char *version, char *date, char *serial,
                        uint8_t *byte30, int doInquiry);
uint16_t USB_Close_Qx170(uint16_t handle);
bool Qx170WinUsbMode();

// ---- primitives ----------------------------------------------------------------
uint16_t UsbIoReply_Qx170(uint8_t byte);
uint16_t USBInquiry_Qx170(UsbDevice_Qx170 *dev, uint32_t *winErr);
uint16_t USBInquiry_Exp_Qx170(UsbDevice_Qx170 *dev, uint32_t *winErr);
uint16_t USB_Identify_Qx170(uint16_t handle, uint8_t cfg[4], char *productId, char *version, char *date,
                            uint8_t *byte30, uint8_t *byte31, char *serial, char *text34, char *expansion1,
                            char *expansion2, char *text56);
uint16_t USBTestUnit_Qx170(UsbDevice_Qx170 *dev, uint8_t *sense, uint8_t status[4], uint16_t *codeline,
                           uint32_t *front, uint32_t *rear, uint32_t *winErr);
uint16_t USBQX_TestUnit_Qx170(uint16_t handle, int waitWhileBusy, uint8_t *sense, uint8_t status[4],
                              uint16_t *codeline, uint32_t *front, uint32_t *rear);
// waitBusy: 0 answer at once, 1 poll while busy up to the busy-poll limit,
// kQx170WaitUntilReady without a limit (a badge read waits for a swipe or
// a reset, however long).
inline constexpr int kQx170WaitUntilReady = 2;
uint16_t USBSetWindow_Qx170(UsbDevice_Qx170 *dev, const uint8_t *payload, uint32_t length, int waitBusy,
                            int reconnect, uint32_t *winErr);
uint16_t USBSetWindow2Pezzi_Qx170(UsbDevice_Qx170 *dev, const uint8_t *payload, uint32_t first, uint32_t second,
                                  int reconnect, uint32_t *winErr);
uint16_t USBReadData_Qx170(UsbDevice_Qx170 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                           uint16_t p5, uint16_t p6, uint32_t length, int viaDataPipe, uint32_t *winErr);
uint16_t USB_SendCmdNoAnswer_Qx170ve(UsbDevice_Qx170 *dev, const uint8_t *bytes, uint32_t count, int readAnswer,
                                     int pollBusy, int reconnect, uint32_t *winErr);
uint16_t USBSendCmd_Qx170(uint16_t handle, const uint8_t *payload, uint32_t length);

// ---- wrappers (driver handle first; 131 for an empty slot) ---------------------
uint16_t USBQX_SetWindow_Qx170(uint16_t handle, const uint8_t *payload, uint32_t length, int waitBusy);
uint16_t USBQX_Reset_Qx170(uint16_t handle, char type);
uint16_t USBQX_SetCfg_Qx170(uint16_t handle, const uint8_t cfg[4]);
uint16_t USBQX_InvalStr_Qx170(uint16_t handle, const char *text, uint32_t n, int printerHD);
uint16_t USBQX_FilmRead_Qx170(uint16_t handle, uint8_t *buffer, uint8_t plane, int16_t scanMode, int imageFlag,
                              int lastRead, uint8_t nrBank, uint32_t length);
uint16_t USBQX_CodeRead_Qx170(uint16_t handle, uint8_t *buffer, uint16_t length);
uint16_t USBQX_ReadE13BSignal_Qx170(uint16_t handle, uint8_t *buffer, const uint32_t *length, int viaDataPipe);
uint16_t USBQX_ReadCMC7Signal_Qx170(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USBQX_ReadImageOCR_Qx170(uint16_t handle, uint8_t *buffer, uint32_t length, int viaDataPipe);
uint16_t USB_ReadScannerData_Qx170(uint16_t handle, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length,
                                   uint8_t *buffer);
// Any read-data request on the answer pipe: type, p2, p3, p4, length.
uint16_t ReadDataBlock_Qx170(uint16_t handle, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                             uint32_t length);
uint16_t USB_ReadPWM_Qx170(uint16_t handle, uint8_t selector, uint32_t p4, uint32_t length, uint8_t *buffer);

// Password (op, sub-code, text of at most 60 bytes), serial number, byte
// blocks in pieces of 180 with an acknowledge each, flash tables in blocks
// of 128, and firmware records ("WD" records framed STX .. ETX checksum).
uint16_t USB_HandlePassword_Qx170(uint16_t handle, uint8_t op, uint8_t subCode, const char *text, uint32_t length);
uint16_t USB_WriteSerialNr_Qx170(uint16_t handle, const char *text, uint8_t code);
uint16_t USB_SendNrBytes_Qx170(uint16_t handle, const uint8_t *bytes, uint32_t count);
uint16_t USB_WriteFlashScannerData_Qx170(uint16_t handle, const uint8_t *bytes, uint32_t count);
uint16_t USB_Download_Qx170(uint16_t handle, const char *text, uint32_t count);
std::vector<uint8_t> FrameFirmwareRecord_Qx170(const char *text, uint32_t count);

// The 16-byte read-data block as it goes on the wire.
void EncodeReadData_Qx170(uint8_t block[16], uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5,
                          uint16_t p6, uint32_t length);
// p2 and p3 of a film read of a plane code.
void FilmPlane_Qx170(uint8_t code, int imageFlag, int lastRead, uint8_t *p2, uint8_t *p3);

void Qx170Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif // QX170_LINK_H
