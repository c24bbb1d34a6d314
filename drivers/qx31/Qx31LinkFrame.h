// The exchange frame shared by every QX31 exchange: the cross-process USB
// event, the command write with its reconnection, the bounded answer read.
#ifndef QX31_LINK_FRAME_H
#define QX31_LINK_FRAME_H

#include <cstdint>

#include "Qx31Defs.h"

// What one exchange ended with: a link reply and the Windows error.
struct Qx31Frame {
    uint16_t reply = 0;
    uint32_t winErr = 0;
};

// Holds Global\QX31_USB_EVENT from Take() to destruction.  The wait goes in
// 100 ms slices with the caller's messages pumped between them, and gives up
// with 133 after kQx31UsbEventLimitMs.
class Qx31UsbEventHold {
public:
    Qx31UsbEventHold() = default;
    Qx31UsbEventHold(const Qx31UsbEventHold &) = delete;
    Qx31UsbEventHold &operator=(const Qx31UsbEventHold &) = delete;
    ~Qx31UsbEventHold();
    bool Take(Qx31Frame &frame);
    void Release();

private:
    HANDLE held_ = nullptr;
};

// Write the command block; a failed write goes through the reconnection when
// retry is set.  False ends the exchange (frame set).
bool Qx31WriteCommand(UsbDevice_Qx31 *dev, const uint8_t *command, uint32_t length, bool retry, Qx31Frame &frame);

// Read exactly length bytes from the status pipe.  A unit that stays silent
// past the pipe layer's read limit answers 133; a failed or short read ends
// with the Windows error.  False ends the exchange (frame set).
bool Qx31ReadStatus(UsbDevice_Qx31 *dev, uint8_t *buffer, uint32_t length, Qx31Frame &frame);

// A handle-level wrapper: the reply with TraceSystemReply_Qx31 applied.
uint16_t Qx31Finish(const Qx31Frame &frame, const char *operation);

bool Qx31IsTimeout(uint32_t winErr);

void Qx31Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif // QX31_LINK_FRAME_H
