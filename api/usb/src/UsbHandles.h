// Handles of the pipe layer made from backend connections.
#pragma once

#include "QxWin.h"
#include "UsbBackend.h"

namespace qxusb {
// A pipe file (PIPE00 ...) on one endpoint of the connection.
HANDLE openPipeHandle(std::shared_ptr<Connection> conn, uint8_t endpoint, bool overlapped);
// A device-interface file (checked for openability, or WinUSB's file).
HANDLE openDeviceFile(std::shared_ptr<Connection> conn);
// Handles of this layer still open (tests check that nothing leaks).
size_t openHandleCount();
}  // namespace qxusb
