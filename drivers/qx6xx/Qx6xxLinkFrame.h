// The exchange frame of the QX6xx link layer: the cross-process device
// event, the command write with its reconnection, the answer read.
#ifndef QX6XX_LINK_FRAME_H
#define QX6XX_LINK_FRAME_H

#include <cstdint>

#include "Qx6xxDefs.h"

// Holds Global\QX6xx_USB_EVENT from Take() to destruction.  The wait goes
// in 100 ms slices with the caller's messages pumped between them, and
// gives up (ERROR_SEM_TIMEOUT) after kQx6xxUsbEventLimitMs.
class Qx6xxUsbEventHold {
public:
    Qx6xxUsbEventHold() = default;
    Qx6xxUsbEventHold(const Qx6xxUsbEventHold &) = delete;
    Qx6xxUsbEventHold &operator=(const Qx6xxUsbEventHold &) = delete;
    ~Qx6xxUsbEventHold();
    bool Take(uint32_t *winErr);
    void Release();

private:
    HANDLE held_ = nullptr;
};

bool Qx6xxPipeWrite(UsbDevice_Qx6xx *dev, const uint8_t *data, uint32_t length, uint32_t *err);
bool Qx6xxPipeRead(UsbDevice_Qx6xx *dev, bool data, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err);
// A failed write goes through the reconnection when retry is set.
bool Qx6xxWriteBlock(UsbDevice_Qx6xx *dev, const uint8_t *block, uint32_t length, bool retry, uint32_t *winErr);
// Exactly length bytes from the status pipe.
bool Qx6xxReadAnswer(UsbDevice_Qx6xx *dev, uint8_t *buffer, uint32_t length, uint32_t *winErr);

#endif // QX6XX_LINK_FRAME_H
