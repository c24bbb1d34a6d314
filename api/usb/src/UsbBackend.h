// Backends of the USB pipe layer: where units come from and how bytes
// reach their endpoints.  Three implementations: null (no units),
// libusb (real units) and sim (libQxSim.so, loaded by name).
#pragma once

#include "QxWin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxusb {

// One unit as the host sees it.
struct UnitDesc {
    std::string path;            // holds the identity text "vid_7d3a&pid_XXXX"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool kernelDriver = true;    // reachable through the pipe files
    bool winUsb = true;          // reachable through WinUSB
    bool commonClass = false;    // installed under the common classes
    std::vector<uint8_t> endpoints; // bulk endpoints in interface order
};

// An open connection to one unit.  Every call may run on any thread;
// read blocks, and abort() ends blocked reads of that endpoint.
// Results are Win32 error codes (0 success).
class Connection {
public:
    virtual ~Connection() = default;
    // One transfer to an OUT endpoint.  Called by the write calls, no
    // lock of the layer held.
    virtual DWORD write(uint8_t endpoint, const uint8_t *data, DWORD length, DWORD *written) = 0;
    // Waits up to timeoutMs (real time, INFINITE for none) for the unit
    // and copies up to length bytes of its transfer.  Called by the
    // synchronous reads and by the pipe's reader thread.
    virtual DWORD read(uint8_t endpoint, uint8_t *data, DWORD length, DWORD *got, DWORD timeoutMs) = 0;
    // Ends blocked reads of the endpoint with ERROR_OPERATION_ABORTED.
    virtual void abort(uint8_t endpoint) = 0;
    // The endpoints of the unit as this connection found them.
    virtual const std::vector<uint8_t> &endpoints() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char *name() const = 0;
    // Present units, called at each SetupDiGetClassDevsA (no lock held).
    virtual std::vector<UnitDesc> units() = 0;
    // Opens the unit with this path; nullptr and *error when it cannot.
    virtual std::shared_ptr<Connection> open(const std::string &path, DWORD *error) = 0;
};

// The backend of the process, chosen at the first call.
Backend &backend();
void resetBackend();
// Puts a backend of the caller's in place (tests of the lookup rules).
void setBackend(std::unique_ptr<Backend> b);
void setSimulatorFolder(const char *folder);

std::unique_ptr<Backend> makeNullBackend();
std::unique_ptr<Backend> makeLibusbBackend();  // nullptr when libusb cannot start
std::unique_ptr<Backend> makeSimBackend(const std::string &models, const std::string &folder);  // nullptr when absent

// Identity text of a product id.
std::string identityOf(uint16_t productId);

}  // namespace qxusb
