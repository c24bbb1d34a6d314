// QX31 link layer: the device table, the exchanges on the three pipes, the
// busy polling, bulk reads in overlapped pieces, reconnection after a lost
// unit, firmware records and block uploads.  Every operation that takes a
// driver handle answers 131 when there is no record, and a 16-bit reply
// (0 success, unit codes through UsbIoError_Qx31, link replies 96, 128, 129,
// 131, 132, 133).
#ifndef QX31_LINK_H
#define QX31_LINK_H

#include <cstdint>
#include <cstdio>

#include "Qx31Defs.h"

// ---- device table --------------------------------------------------------

// First free of the 8 slots for a new zeroed record; 0, or 128 when none is free.
uint16_t AllocUsbDevice_Qx31(UsbDevice_Qx31 **dev, uint16_t *slot);
// Close the pipes, free the record, empty the slot.
void FreeUsbDevice_Qx31(uint16_t slot);
// The record of handles 0..7; null for any other value or an empty slot.
UsbDevice_Qx31 *UsbDeviceFromHandle_Qx31(uint16_t handle);
void CloseUnitPipes_Qx31(UsbDevice_Qx31 *dev);

// Close the status pipe and open it again (overlapped for the firmware
// download, plain afterwards); 0, 129 when it cannot be opened, 131.
uint16_t ReopenStatusPipe_Qx31(uint16_t handle, const char *unitId);
uint16_t ReopenStatusPipeOverlapped_Qx31(uint16_t handle, const char *unitId);

// Process-wide: set the first time a unit is found only through WinUSB.
bool Qx31WinUsbMode();
// The open of the unit tells whether the film read may use 512 KiB pieces.
void Qx31SetLargeTransfers(bool allowed);
bool Qx31LargeTransfers();

// ---- stop request of a run ---------------------------------------------------

// Looked at between the polls of a data transfer and of a document wait:
// true makes them give up at once (a transfer is cancelled and answers
// 133), so a run's stop does not wait for a long transfer or wait to end.
// The run code sets it; null (the default) never stops.
void Qx31SetStopQuery(bool (*stopRequested)());
bool Qx31StopRequested();

// ---- open, close, identification ------------------------------------------

// Output texts are copied with their NUL; the callers' buffers hold at least
// 16 bytes (4 for the feature word).  Any output may be null.
uint16_t USB_Open_Qx31(uint16_t *handle, uint8_t *config, char *fwName, char *fwVersion, char *dataFw, char *inkJet,
                       void *unused, char *unitId, char *feature, int inquiry);
uint16_t USB_Close_Qx31(uint16_t handle);
uint16_t USBInquiry_Qx31(UsbDevice_Qx31 *dev, uint32_t *winErr);
uint16_t USB_Identify_Qx31(uint16_t handle, uint8_t *config, char *fwName, char *fwVersion, char *dataFw,
                           char *inkJet, char *unitId, char *feature);

// ---- test unit, set window ------------------------------------------------

// The time-outs are not applied here: the pipe layer's read limit bounds every
// answer, and a unit silent past it answers 133.
uint16_t USBTestUnit_Qx31(UsbDevice_Qx31 *dev, uint32_t timeoutMs, uint8_t *senseKey, uint8_t *status,
                          uint16_t *codelineLength, uint32_t *frontLength, uint32_t *rearLength, uint32_t *winErr);
// Outputs optional; with wait the test repeats while the unit answers busy.
uint16_t USBQX_TestUnit_Qx31(uint16_t handle, int wait, uint8_t *senseKey, uint8_t *status, uint8_t *codelineLength,
                             uint32_t *frontLength, uint32_t *rearLength);
uint16_t USBSetWindow_Qx31(UsbDevice_Qx31 *dev, const uint8_t *payload, uint32_t length, int wait,
                           uint32_t timeoutMs, uint32_t *winErr);
uint16_t USB_SetWindow_Qx31(uint16_t handle, const uint8_t *payload, uint32_t length, int wait, uint32_t timeoutMs);

// ---- read data -------------------------------------------------------------

// The buffer holds length bytes.  Data-pipe reads (type 0, or dataPipe 1) go
// to the unit rounded up to 512 and are posted in pieces before the command.
uint16_t USBReadData_Qx31(UsbDevice_Qx31 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                          uint16_t p5, uint16_t p6, uint32_t length, int dataPipe, uint32_t *winErr);
uint16_t USBQX_FilmRead_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length);
// The same, every byte the unit did not send (a short piece, a piece given
// up on, a read that never started) set to `fill`: no fill of the whole
// stream before each read.
uint16_t USBQX_FilmReadFilled_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length, uint8_t fill);
uint16_t USBQX_BadgeRead_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_ReadCMC7data_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_ReadPWM_Qx31(uint16_t handle, uint8_t *buffer, uint8_t selector, uint32_t subSelector, uint32_t length);
uint16_t USB_ReadTimeSampleMICR_Qx31(uint16_t handle, uint8_t *buffer, uint8_t value, uint32_t length);
uint16_t USB_ReadE13BTrimmer_Qx31(uint16_t handle, uint8_t *buffer, uint8_t value, uint32_t length);
uint16_t USBQX_ReadHistory_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_ReadImageValue_Qx31(uint16_t handle, uint8_t *buffer);
uint16_t USB_ReadUSBytes_Qx31(uint16_t handle, uint8_t *buffer, uint16_t selector, uint32_t length);
uint16_t USB_ReadScannersData_Qx31(uint16_t handle, uint8_t *buffer, uint32_t length);
// Bytes 0..5 to sensors, bytes 6..7 to value.
uint16_t USB_ReadPhoto_Qx31(uint16_t handle, uint8_t *sensors, uint16_t *value);
uint16_t USB_ReadCertificate_Qx31(uint16_t handle, uint8_t *buffer, uint8_t number, uint32_t length);
uint16_t USB_GhostReactorReadValue_Qx31(uint16_t handle, uint8_t *buffer, uint16_t selector, uint32_t length);

// ---- reconnection ----------------------------------------------------------

// After a failed command write: for errors 6 and 22 the unit is found again
// and the command sent once more (0 = go on reading the answer); 129 when it
// is not there; any other error comes back unchanged.
uint32_t USBRetryConnection_Qx31(uint32_t winErr, UsbDevice_Qx31 *dev, const uint8_t *command, uint32_t length);

// ---- commands with an answer block --------------------------------------------

uint16_t USB_WriteSerialNr_Qx31(uint16_t handle, const char *serial, uint8_t selector);
uint16_t USB_Add_MICR_History_Error_Qx31(uint16_t handle, uint16_t first, uint16_t second);
uint16_t USBQX_Reset_Qx31(uint16_t handle, char type);
uint16_t USBQX_SetCfg_Qx31(uint16_t handle, const uint8_t *config);
uint16_t USBQX_InvalStr_Qx31(uint16_t handle, uint8_t font, const char *text, uint32_t length);

// ---- firmware records and uploads -------------------------------------------

// 0 accepted, 96 refused, 4 any other answer.
uint16_t USB_Download_Qx31(uint16_t handle, const char *record);
// One record with the download's retries: sent again up to three more times
// while the unit refuses it.
uint16_t SendDownloadRecord_Qx31(uint16_t handle, const char *record);
uint16_t USB_SendCertificate_Qx31(uint16_t handle, const uint8_t *bytes, uint32_t count);
// buffer: the 6-byte header (24 80 03 07 and the table length) and the tables.
uint16_t USB_SendScannersData_Qx31(uint16_t handle, const uint8_t *buffer, uint32_t total);
// The whole file in new zeroed global memory of its size + 1000 bytes; null
// when that fails.
HGLOBAL ReadFirmwareFile_Qx31(FILE *file, uint32_t *size);

// ---- replies ---------------------------------------------------------------

uint16_t UsbIoError_Qx31(uint8_t unitReply);
// A Windows error other than 0 and 183 in an exchange whose reply is still 0
// makes the reply 128.  Always 0.
int TraceSystemReply_Qx31(uint16_t *reply, uint32_t winErr, const char *operation);

#endif // QX31_LINK_H
