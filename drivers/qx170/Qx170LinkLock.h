// Inside the QX170 link: the command lock and the common exchange steps.
#ifndef QX170_LINK_LOCK_H
#define QX170_LINK_LOCK_H

#include <cstdint>

#include "Qx170Link.h"

// "QX170_USB_EVENT": serialises every exchange of every process.
class Qx170Lock {
public:
    bool Take(uint32_t *winErr);
    void Give();
    ~Qx170Lock() { Give(); }

private:
    HANDLE held_ = nullptr;
};

// A Windows error with the reply still 0 becomes 128; 183 is no error.
uint16_t Qx170TraceSystemReply(uint16_t reply, uint32_t winErr, const char *name);
// Writes a command; on errors 6 and 22 reconnects and writes it once more.
uint32_t Qx170WriteCommand(UsbDevice_Qx170 *dev, const uint8_t *bytes, uint32_t count, bool reconnect);
// A fixed-size answer from the answer pipe; a short one is an error.
uint32_t Qx170ReadAnswer(UsbDevice_Qx170 *dev, uint8_t *answer, uint32_t length);

#endif
