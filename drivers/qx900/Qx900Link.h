// The QX900 USB transport: device slots, the exchanges under the model's
// device lock, and the wrappers by driver handle the rest of the driver
// talks to the unit through.  Replies are transport replies: a sense key
// passed on, or 4, 96, 128 and above.
#ifndef QX900_LINK_H
#define QX900_LINK_H

#include <cstdint>

#include "Qx900Defs.h"

// The record of handles 0..7, else null.
UsbDevice_Qx900 *UsbDeviceFromHandle_Qx900(uint16_t handle);

// Driver-wide words the status bytes depend on.
void Qx900SetExtStatus(int32_t on);
int32_t Qx900ExtStatus();
int32_t Qx900ModulePresent();

// Tests see every block written to the command pipe.
using Qx900WriteObserver = void (*)(const uint8_t *bytes, uint32_t length, void *context);
void Qx900SetWriteObserver(Qx900WriteObserver observer, void *context);

struct Qx900Identity {
    uint8_t config[4]{};
    char productId[12]{};
    char exp[5][12]{};
    char serial[16]{};
    char extVersion[12]{};
    uint8_t moduleId[16]{};
};

uint16_t USB_Open_Qx900(uint16_t *handle, Qx900Identity *identity);
uint16_t USB_Identify_Qx900(uint16_t handle, Qx900Identity *identity);
uint16_t USB_Close_Qx900(uint16_t handle);

uint16_t USB_SetWindow_Qx900(uint16_t handle, const uint8_t *block, uint16_t length, bool waitWhileBusy);
inline uint16_t USB_SetWindow_Qx900(uint16_t handle, const Qx900Bytes &block, bool waitWhileBusy) {
    return USB_SetWindow_Qx900(handle, block.data(), static_cast<uint16_t>(block.size()), waitWhileBusy);
}
uint16_t USB_DiagnosticCmd_Qx900(uint16_t handle, const uint8_t *block, uint16_t length);

// The unit's sense key always comes back; the lengths and fDocExitEncoder
// only when the exchange worked.  Every out pointer may be null.
uint16_t USBQX_ReqSense(uint16_t handle, uint8_t *senseKey, uint8_t *status11, uint16_t *lenCodeline,
                        uint32_t *lenDataFront, uint32_t *lenDataBack, uint32_t *fDocExitEncoder);

// Image read through the data pipe; capacity is what the buffer holds (the
// transfer is the length raised to 512): a read that would not fit is
// refused before the unit sees it.
uint16_t USB_ReadFilm_Qx900(uint16_t handle, uint8_t *buffer, uint32_t capacity, char kind, bool sideFlag,
                            uint32_t length);
uint16_t USB_ReadCodeline_Qx900(uint16_t handle, uint8_t *buffer, uint16_t length);
uint16_t USB_ReadData_Qx900(uint16_t handle, uint8_t *buffer, uint32_t capacity, uint8_t opcode, uint8_t p1,
                            uint8_t p2, uint32_t length, uint32_t p3, uint8_t *senseKey = nullptr);
uint16_t USB_WriteSerialNr_Qx900(uint16_t handle, const char *serial, uint8_t value);
uint16_t USB_Download_Qx900(uint16_t handle, const char *item);

#endif // QX900_LINK_H
