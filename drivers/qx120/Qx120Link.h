// The QX120 USB transport: device slots, the five exchanges, and the wrappers
// the rest of the driver talks to the unit through.  Replies are transport
// replies (the unit's reply byte, or 128 and above).
#ifndef QX120_LINK_H
#define QX120_LINK_H

#include <cstdint>

#include "Qx120Defs.h"

// ---- pipe calls ------------------------------------------------------------
// One table; the default reaches the USB pipe layer, tests wrap it (a tap
// that records the command bytes and the data reads in flight, or a write
// that fails).

enum Qx120Pipe : int { kQx120PipeStatus = 0, kQx120PipeCommand = 1, kQx120PipeData = 2 };
struct Qx120Piece;

struct Qx120PipeOps {
    bool (*write)(UsbDevice_Qx120 *dev, bool winUsb, const uint8_t *data, uint32_t length, uint32_t *err);
    // One synchronous read; *got may be short of length.
    bool (*read)(UsbDevice_Qx120 *dev, bool winUsb, Qx120Pipe pipe, uint8_t *buffer, uint32_t length,
                 uint32_t *got, uint32_t *err);
    // One data-pipe read put in flight: null with the Windows error in *err.
    Qx120Piece *(*post)(UsbDevice_Qx120 *dev, bool winUsb, uint8_t *buffer, uint32_t length, uint32_t *err);
    // Polls a piece without blocking: true when done; false with
    // ERROR_IO_INCOMPLETE while it runs, or the read's error.
    bool (*result)(Qx120Piece *piece, uint32_t *got, uint32_t *err);
    void (*cancel)(UsbDevice_Qx120 *dev, bool winUsb, Qx120Pipe pipe);
    // Waits until the layer lets go of the piece, then frees it.
    void (*release)(Qx120Piece *piece);
};
const Qx120PipeOps &Qx120UsbPipes();
void Qx120SetPipes(const Qx120PipeOps *ops);  // null: the pipe layer's

// The record of handles 0..7, else null.
UsbDevice_Qx120 *UsbDeviceFromHandle_Qx120(uint16_t handle);

// The status block length the unit answers with: 12 on the QX120USB.
void Qx120SetShortStatus(bool shortStatus);

uint16_t USB_Open_Qx120(uint16_t *handle, uint8_t *config, char *productId, char *exp1, char *exp2, char *exp3,
                        char *exp4, char *field2, int16_t inquiry);
uint16_t USB_CloseUnit_Qx120(uint16_t handle);

uint16_t USBInquiry_Qx120(UsbDevice_Qx120 *dev, uint32_t *winErr);
uint16_t USBTestUnit_Qx120(UsbDevice_Qx120 *dev, Qx120TestUnit *out, uint32_t *winErr);
uint16_t USBSetWindow_Qx120(UsbDevice_Qx120 *dev, const uint8_t *payload, uint16_t length, bool wait,
                            uint32_t *winErr);
// pipeSelector 1 forces the data pipe.
uint16_t USB_ReadData_Qx120(UsbDevice_Qx120 *dev, uint8_t *buffer, uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4,
                            uint16_t p5, uint16_t p6, uint32_t length, uint16_t pipeSelector, uint32_t *winErr);
// An image read whose bytes the unit did not send (a short chunk's end, a
// chunk given up on, a read that never started) are set to `fill`: the
// buffer needs no fill of its whole length first.
uint16_t USB_ReadImageFilled_Qx120(UsbDevice_Qx120 *dev, uint8_t *buffer, uint8_t p2, uint8_t p3, uint32_t p4,
                                   uint16_t p5, uint16_t p6, uint32_t length, uint8_t fill, uint32_t *winErr);

// One firmware item; with answer, the unit's one-byte answer: 0 acknowledged,
// 96 refused, 4 anything else.
uint16_t USB_Download_Qx120(uint16_t handle, const char *item, bool answer);

// Uploads count bytes to the unit's certificate area in 32-byte blocks,
// each acknowledged; 96 when a block is refused.
uint16_t USB_SendCertificate_Qx120(uint16_t handle, const uint8_t *data, uint16_t count);

// ---- wrappers by handle (131 for a handle without a record) ----------------

uint16_t USBQX_SetWindow_Qx120(uint16_t handle, const uint8_t *payload, uint16_t length, bool wait);
uint16_t USBQX_Reset_Qx120(uint16_t handle, uint16_t type);
uint16_t USBQX_CodeRead_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_TestUnit_Qx120(uint16_t handle, bool wait, Qx120TestUnit *out);
uint16_t USB_Identify_Qx120(uint16_t handle, uint8_t *config, char *productId, char *exp1, char *exp2, char *exp3,
                            char *exp4, char *field2);

// Writes the unit's serial number (the 14-byte block); the unit's reply
// from the long status block.
uint16_t USB_WriteSerialNr_Qx120(uint16_t handle, const char *serial, uint8_t value);
uint16_t USBQX_SetOpticalWnd_Qx120(uint16_t handle, const uint16_t *windows, size_t count);
// pipeSelector 1 reads the rest of the signal from the data pipe.
uint16_t USBQX_ReadE13BSignal_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length, uint16_t pipeSelector);
uint16_t USBQX_ReadCMC7Signal_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length);
uint16_t USB_GhostReactorReadValue_Qx120(uint16_t handle, uint8_t *buffer, uint32_t length, uint16_t selector);
// An image read of length bytes at unit address p4.
uint16_t USBQX_FilmRead_Qx120(uint16_t handle, uint8_t *buffer, char side, int16_t scanMode, uint16_t pixelsPerMetre,
                              uint32_t p4, uint16_t p5, uint16_t p6, uint32_t length);

#endif // QX120_LINK_H
