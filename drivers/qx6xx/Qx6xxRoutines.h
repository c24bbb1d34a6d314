// QX6xx unit commands: the by-handle wrappers, the composed commands and
// the mapping of unit replies to driver replies.
#ifndef QX6XX_ROUTINES_H
#define QX6XX_ROUTINES_H

#include <cstdint>

#include "Qx6xxDefs.h"

// Ignore-mask bits of HandCsuApiErr_Qx6xx.
inline constexpr int kQx6xxIgnore25 = 0x02;
inline constexpr int kQx6xxIgnore6 = 0x04;
inline constexpr int kQx6xxIgnore1 = 0x10;
inline constexpr int kQx6xxIgnore2 = 0x20;
inline constexpr int kQx6xxIgnore9 = 0x40;
inline constexpr int kQx6xxIgnore41 = 0x80;

// 1: the caller stops and reports *reply; 0: it goes on (*reply 0, 13 or 23).
int HandCsuApiErr_Qx6xx(uint16_t unitReply, int mask, int32_t *reply);

// ---- wrappers --------------------------------------------------------------------
uint16_t USBQX_Reset_Qx6xx(uint16_t handle, uint8_t type);
uint16_t USBQX_SetWindow_Qx6xx(uint16_t handle, const uint8_t *payload, uint16_t length, int busyWait);
uint16_t USBQX_Diagnostica_Qx6xx(uint16_t handle, const uint8_t *payload, uint16_t length, int busyWait);
uint16_t USB_SendCmdNoAnswer_Qx640(uint16_t handle, const uint8_t *payload, uint16_t length, int unused);
uint16_t USBQX_SetCfg_Qx6xx(uint16_t handle, const uint8_t *config);
uint16_t USBQX_TestUnit_Qx6xx(uint16_t handle);
uint16_t USBQX_CodeRead_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USBQX_BadgeRead_Qx6xx(uint16_t handle, uint8_t *buffer);  // 256 bytes
// kind: 'F' 'B' 'G' 'C' 'H' 'D' 'I' 'E', 1 (front UV), 2 (rear UV).  The
// buffer holds length rounded up to 512.
uint16_t USBQX_FilmRead_Qx6xx(uint16_t handle, uint8_t *buffer, int kind, int unused, int firstPiece, int endOfSide,
                              uint32_t bank, uint32_t length);
// text: count bytes (at most 510); the payload is 0x02, the text with its
// first characters translated, and a NUL when the text has none at its end.
uint16_t USBQX_InvalStr_Qx6xx(uint16_t handle, const char *text, uint32_t count);

// Sort and print of the document whose codeline was read last: pocket
// (above 1: the second), text (at most 195 bytes), font code.
uint16_t USBQX_SortAndPrint_Qx6xx(uint16_t handle, int16_t pocket, const char *text, uint32_t count, uint8_t font);

// Service reads (status pipe unless dataPipe); the buffer holds length
// bytes (rounded up to 512 on the data pipe).
uint16_t USBQX_DumpMemory_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t address, uint32_t length,
                                uint8_t selector);
uint16_t USBQX_ReadCMC7Signal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USBQX_ReadE13BSignal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length, int dataPipe,
                                    uint8_t selector);
uint16_t USB_ReadE13BTrimmer_Qx6xx(uint16_t handle, uint8_t selector, uint8_t *buffer, uint32_t length);
uint16_t USB_ReadImageValue_Qx6xx(uint16_t handle, uint8_t *buffer);  // 2 bytes
uint16_t USB_ReadMICRData_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_ReadPWM_Qx6xx(uint16_t handle, uint8_t p2, uint32_t p4, uint32_t length, uint8_t *buffer);
uint16_t USB_ReadPhoto_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_ReadScannerData_Qx6xx(uint16_t handle, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length,
                                   uint8_t *buffer);
uint16_t USB_ReadTimeSampleMICR_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USBQX_ReadImageOCR_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length, int dataPipe);

// ---- composed commands ----------------------------------------------------------------
int32_t DocHandle_Qx6xx(uint16_t handle, int16_t frontStamp, int16_t backStamp, int16_t validate, int16_t codeline,
                        int imageFlag, int16_t scanMode, char side, int16_t beep, int16_t feeder, int16_t sorter,
                        int16_t docType);
// The 8-byte payload of the document command.
void Qx6xxDocPayload(uint8_t payload[8], int16_t frontStamp, int16_t backStamp, int16_t validate, int16_t codeline,
                     int imageFlag, int16_t scanMode, char side, int16_t beep, int16_t feeder, int16_t sorter,
                     int16_t docType);
int32_t SendLED_Qx6xx(uint16_t handle, uint16_t mode, uint16_t value1, uint16_t value2);
int32_t SendEnvelopeCommand_Qx6xx(uint16_t handle, uint8_t state);
// criteria: five 24-byte records; their text fields (bytes 3..12, 13..22)
// go up to their first NUL.
int32_t SendSorterCriteria_Qx6xx(uint16_t handle, const uint8_t criteria[5][24]);
// 0 when an envelope window is seen on an 8-bit image, 18 when none (also
// at resolutions other than 100, 200 and 300 dpi), 0 for other depths.
int32_t CheckHole_Qx6xx(HANDLE image);
int32_t LoadCMC7signal_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
int32_t SendBeep_Qx6xx(uint16_t handle, uint16_t count, uint16_t time1, uint16_t time2);
int32_t ReadBadgeTracks_Qx6xx(uint16_t handle, int selection, int16_t *length, char *text);
int32_t ReadImage_Qx6xx(uint16_t handle, char side, int kind, int16_t scanMode, uint32_t length, uint32_t bank,
                        uint8_t *buffer);
int test_offon_Qx6xx(uint16_t handle, uint8_t *statusByte0, int32_t *reply);
int32_t test_peripheral_Qx6xx(uint16_t handle, uint8_t *status, uint16_t *codelineLength, uint32_t *lengthA,
                              uint32_t *lengthB);

// The last print string sent (font code first), sent again after a restart.
void Qx6xxStorePrintString(const char *text, uint32_t count);

#endif // QX6XX_ROUTINES_H
