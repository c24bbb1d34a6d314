// The device libraries of the other families of the product line, bound
// by name beside the program when they are there (none ships for this
// system: their families then stay disabled), and the control of the
// cash-control service that the VRX download stops and starts.
#ifndef QX_FW_DEVICES_H
#define QX_FW_DEVICES_H

#include <cstdint>
#include <functional>
#include <string>

#include "QxWinTypes.h"

namespace fwdwl {

using DeviceProgress = void (*)(const char *text);

struct DeviceSlot {
    void *module = nullptr;
    // Prefix libraries (TR800, TR60, TrvScan, PWK70) and VRX.
    int32_t (*Download)(HWND, const char *, DeviceProgress) = nullptr;
    int32_t (*Open)(HWND, HINSTANCE, int32_t) = nullptr;
    int32_t (*Close)(HWND, int32_t) = nullptr;
    int32_t (*VrxDownload)(const char *, DeviceProgress) = nullptr;
    int32_t (*VrxOpen)(int32_t) = nullptr;
    int32_t (*VrxClose)() = nullptr;
    // DvkMapi.
    int32_t (*MDownloadFirmware)(int16_t, HWND, const char *, DeviceProgress) = nullptr;
    int32_t (*MConnect)(HWND, HINSTANCE, int32_t, int16_t *) = nullptr;
    int32_t (*MDisconnect)(int16_t, HWND) = nullptr;
    int32_t (*MRS232Configuration)(HWND, const char *, int32_t, int32_t, int32_t, int32_t) = nullptr;
    int32_t (*MStandardWorking)(int16_t, int32_t) = nullptr;
    bool bound() const { return module != nullptr; }
};

// Left to us: the device codes of the M47 and the M82.
constexpr int32_t kMapiDeviceM47 = 47, kMapiDeviceM82 = 82;

class DeviceSlots {
public:
    static constexpr int kSlots = 30;
    DeviceSlots() = default;
    DeviceSlots(const DeviceSlots &) = delete;
    DeviceSlots &operator=(const DeviceSlots &) = delete;
    ~DeviceSlots() { unload(); }
    // Binds every library found in programDir (ends with '/').
    void load(const std::string &programDir);
    void unload();
    const DeviceSlot &slot(int n) const { return slots_[n]; }
    bool bound(int n) const { return n > 0 && n < kSlots && slots_[n].bound(); }

    // Runs "stop" or "start" on the cash-control service; 0 when done.
    // Fixed arguments, no shell.  Tests put in their own.
    std::function<int(const char *verb)> serviceControl = DefaultServiceControl;
    int serviceWaitMs = 2000;
    static int DefaultServiceControl(const char *verb);

private:
    bool bindPrefix(int n, const std::string &file, const std::string &prefix, bool trvScan);
    bool bindVrx(int n, const std::string &file);
    bool bindMapi(int n, const std::string &file, const char *interfaceWord);
    DeviceSlot slots_[kSlots];
};

} // namespace fwdwl

#endif // QX_FW_DEVICES_H
