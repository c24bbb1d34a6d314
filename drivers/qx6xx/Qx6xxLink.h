// QX640 / QX650 link layer: the device table, the command blocks on the
// three pipes under the model's cross-process device event, reconnection
// after a lost unit, firmware lines.  Results are 16-bit unit replies: 0,
// the unit's sense key (through UsbIoError_Qx6xx), 255 for an unknown key,
// and the link's own 128, 129, 131, 133, 137, 96 and 4.
#ifndef QX6XX_LINK_H
#define QX6XX_LINK_H

#include <cstdint>

#include "Qx6xxDefs.h"

// ---- device table --------------------------------------------------------------
uint16_t AllocUsbDevice_Qx6xx(UsbDevice_Qx6xx **dev, uint16_t *handle);  // 0 or 0xFFFF
uint16_t FreeUsbDevice_Qx6xx(uint16_t handle);
UsbDevice_Qx6xx *UsbDeviceFromHandle_Qx6xx(uint16_t handle);
uint16_t CloseUsbPipes_Qx6xx(UsbDevice_Qx6xx *dev);
bool Qx6xxWinUsbMode();

// ---- open, close, identification -------------------------------------------------
// Text outputs: VendorID 16, the others 12 bytes at least; any may be null.
uint16_t USB_Open_Qx640(uint16_t *handle, uint8_t *config, char *vendorId, char *productId, char *dateFw,
                        char *kestroId, char *inkJetId, char *serialNumber);
uint16_t USB_Close_Qx6xx(uint16_t handle);
uint16_t USBInquiry_Qx6xx(UsbDevice_Qx6xx *dev, uint32_t *winErr);
uint16_t USBInquiry_Exp_Qx6xx(UsbDevice_Qx6xx *dev, uint32_t *winErr);
uint16_t USB_Identify_Qx6xx(uint16_t handle, uint8_t *config, char *vendorId, char *productId, char *dateFw,
                            char *kestroId, char *inkJetId, char *serialNumber, uint8_t *extByteA,
                            uint8_t *extByteB, char *extText);

// ---- status, set window, diagnostic commands ---------------------------------------
uint16_t USBTestUnit_Qx6xx(UsbDevice_Qx6xx *dev, uint8_t *senseKey, uint8_t *status, uint16_t *codelineLength,
                           uint32_t *lengthA, uint32_t *lengthB, uint32_t *winErr);
uint16_t USB_ReqSense_Qx6xx(uint16_t handle, uint8_t *senseKey, uint8_t *status, uint16_t *codelineLength,
                            uint32_t *lengthA, uint32_t *lengthB);
// With busyWait the command is answered only once the unit stops being busy
// (test units 33 ms apart, for at most kQx6xxBusyLimitMs).
uint16_t USBSetWindow_Qx6xx(UsbDevice_Qx6xx *dev, const uint8_t *payload, uint16_t length, int busyWait,
                            uint32_t *winErr);
uint16_t USBSendCmd2_Qx6xx(UsbDevice_Qx6xx *dev, const uint8_t *payload, uint16_t length, int busyWait,
                           uint32_t *winErr);
// Diagnostic command without answer.
uint16_t USBSendCmd_Qx6xx(UsbDevice_Qx6xx *dev, const uint8_t *payload, uint16_t length, uint32_t *winErr);

// ---- read data -----------------------------------------------------------------------
// Data-pipe reads (type 0 or dataPipe 1) ask for and receive the length
// rounded up to 512: the buffer must hold that many bytes.
uint16_t USBReadData_Qx6xx(UsbDevice_Qx6xx *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                           uint16_t p5, uint16_t p6, uint32_t length, int dataPipe, uint32_t *winErr);
uint32_t Qx6xxRoundedLength(uint32_t length);

// ---- reconnection, firmware, messages --------------------------------------------------
uint32_t USBRetryConnection_Qx640(uint32_t winErr, UsbDevice_Qx6xx *dev, const uint8_t *bytes, uint32_t count);
// line: writable with room for 3 more bytes than its text; length 0 = text length.
uint16_t USB_Download_Qx640(uint16_t handle, char *line, uint32_t length);
uint16_t USB_WriteSerialNr_Qx6xx(uint16_t handle, const char *serial, uint8_t value);
uint16_t USB_ReadHistory_Qx6xx(uint16_t handle, uint8_t *buffer, uint32_t length);
// Unit message: operation 0 answers value B and the 17 message bytes,
// operation 4 value A; the others answer nothing but their status.
uint16_t USB_SendMessage_Qx6xx(uint16_t handle, uint8_t operation, uint16_t *valueA, uint16_t *valueB,
                               uint8_t *message);
// A header with the count, then the bytes in one write (no answer follows them).
uint16_t USB_SendNrBytes_Qx6xx(uint16_t handle, const uint8_t *bytes, uint32_t count);

// ---- replies ---------------------------------------------------------------------------
uint16_t UsbIoError_Qx6xx(uint8_t senseKey);
int TraceSystemReply_Qx6xx(uint16_t *reply, uint32_t winErr, const char *label);

void Qx6xxTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Tests: every command block written, in order (null: none).
using Qx6xxWriteObserver = void (*)(const uint8_t *bytes, uint32_t length);
void Qx6xxSetWriteObserver(Qx6xxWriteObserver observer);

#endif // QX6XX_LINK_H
