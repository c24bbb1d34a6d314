// QX640 / QX650 driver: limits, link replies and the device record.
#ifndef QX6XX_DEFS_H
#define QX6XX_DEFS_H

#include <cstddef>
#include <cstdint>

#include "QxUsb.h"
#include "QxWin.h"

inline constexpr const char *kQx6xxUsbEventName = "Global\\QX6xx_USB_EVENT";
inline constexpr const char *kQx6xxUnitIdA = QXUSB_ID_QX6XX_A;
inline constexpr const char *kQx6xxUnitIdB = QXUSB_ID_QX6XX_B;
inline constexpr int kQx6xxDeviceSlots = 8;

// Link replies below the unit's own sense keys.
inline constexpr uint16_t kQx6xxReplyNoSlot = 128;
inline constexpr uint16_t kQx6xxReplyNotFound = 129;
inline constexpr uint16_t kQx6xxReplyNoDevice = 131;
inline constexpr uint16_t kQx6xxReplyWinError = 133;
inline constexpr uint16_t kQx6xxReplyTransfer = 137;
inline constexpr uint16_t kQx6xxReplyUnknown = 255;
inline constexpr uint16_t kQx6xxReplyFwRefused = 96;
inline constexpr uint16_t kQx6xxReplyFwOther = 4;

// Waits that the unit's answers end: the device event, busy polls and data
// pieces are bounded so that a lost unit cannot hold a caller for ever.
inline constexpr uint32_t kQx6xxUsbEventSliceMs = 100;
inline constexpr uint32_t kQx6xxUsbEventLimitMs = 60000;
inline constexpr uint32_t kQx6xxBusyPauseMs = 33;
inline constexpr uint32_t kQx6xxBusyLimitMs = 60000;
inline constexpr uint32_t kQx6xxPieceLimitMs = 20000;
inline constexpr uint32_t kQx6xxPiecePollMs = 5;
inline constexpr uint32_t kQx6xxPieceBytes = 65536;
inline constexpr uint32_t kQx6xxMaxPieces = 522;
inline constexpr int kQx6xxReadAttempts = 3;

// Raw scan buffers: one per side, four planes at most.
inline constexpr size_t kQx6xxRawBufferBytes = 32u << 20;
inline constexpr size_t kQx6xxCodelineBytes = 256;

inline constexpr size_t kQx6xxStatusBytes = 12;
inline constexpr size_t kQx6xxInquiryBytes = 64;

struct UsbDevice_Qx6xx {
    QxUsbPipeBlock pipes;
    int winUsb;
    uint8_t Config[4];
    char ProductID[12];
    char VendorID[16];
    char Date_FW[12];
    char InkJetID[11];
    char KestroID[11];
    char SerialNumber[13];
    uint8_t ExtByteA;
    uint8_t ExtByteB;
    char ExtText[11];
};

#endif // QX6XX_DEFS_H
