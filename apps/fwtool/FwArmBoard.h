// The ARM network board: its settings in QxFwDwl.ini, the MAC address
// rules, the UART boot of u-boot and the console script, run as one job on
// a worker thread that "Stop" ends cooperatively.
#ifndef QX_FW_ARM_BOARD_H
#define QX_FW_ARM_BOARD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FwSerial.h"
#include "FwSink.h"
#include "FwUscript.h"

namespace fwdwl {

struct ArmProduct {
    int index = 0;
    std::string name = "QX170ETH: WIFI + LAN";
    // Left to us: the production network's addresses.
    std::string ipaddr = "192.168.0.200";
    std::string netmask = "255.255.255.0";
    std::string gatewayip = "192.168.0.1";
    std::string serverip = "192.168.0.10";
    std::string uboot = "u-boot.DVK.kwb";
    std::string rootfs = "rootfs_wifi.ubifs";
    std::string ethaddr = "02:5A:3C:52:00:00";
    uint64_t macBase = 0x025A3C520000ull;
    uint64_t macMask = 0xFFFF;
};

struct ArmSettings {
    int console = 1, update = 0, reset = 1, autocount = 1, mode = 0, productIdx = 0;
    std::vector<ArmProduct> products;
};

bool LoadArmSettings(const std::string &iniPath, ArmSettings *out);
bool SaveArmSettings(const std::string &iniPath, const ArmSettings &s);

bool ParseMacAddress(const std::string &text, uint64_t *value);
std::string FormatMacAddress(uint64_t value);
uint64_t MacMaskOfType(long type);
bool CheckMacForProduct(const std::string &text, const ArmProduct &p);
// The next address inside the product's range; false (text untouched)
// when the range is used up: counting on would hand out used addresses.
bool IncrementMacAddress(std::string &text, uint64_t mask);

// The script of a mode and its arguments; false when a value is not what
// its argument must be (an IPv4 address, a MAC text, a file name), so
// nothing unchecked reaches the boot loader's command line.
const char *ArmScriptForMode(int mode);
bool ArmScriptArguments(const ArmProduct &p, int mode, std::vector<std::string> *args, std::string *bad);
bool IsIpv4(const std::string &s);
bool IsPlainFileName(const std::string &s);

// Dialog 109's "OK": true when the job may start.
bool ArmConfirm(ArmSettings &s, int mode, int productIdx, const std::string &typedMac, const std::string &iniPath,
                FwSink &sink);

struct BoardTimings {
    int resetBeforeMs = 127, resetDtrMs = 1777, resetAfterMs = 127;
    int patternSilenceMs = 88, patternWriteMs = 2000;
    int blockFirstMs = 2000, blockSilenceMs = 33;
};

struct ArmJobConfig {
    int mode = 0;
    int port = 0;                  // COMn
    std::string device;            // its device path; empty when not mapped
    std::string folder = "./UBootProgrammer/";
    ArmProduct product;
    bool console = false;
    BoardTimings timings;
};

class ArmBoardJob {
public:
    ~ArmBoardJob();
    // Refuses when a job runs or the port number is below 1.
    bool start(const ArmJobConfig &cfg, FwSink &sink, std::function<void(int)> done = {});
    // Ends the job's current wait; byte 3 goes to the board and the port
    // closes before the thread ends.
    void stop();
    void join();
    bool running() const { return running_.load(); }
    // The board's console output (when the console is on).
    std::string console() const;

    // The pieces, on the caller's thread.
    int uartBoot(const ArmJobConfig &cfg, FwSink &sink);
    int runScript(const ArmJobConfig &cfg, FwSink &sink);

private:
    void run(ArmJobConfig cfg, FwSink *sink, std::function<void(int)> done);
    std::thread thread_;
    std::atomic<bool> running_{false};
    CancelEvent cancel_;
    Uscript script_;
    mutable std::mutex consoleMutex_;
    std::string console_;
};

} // namespace fwdwl

#endif // QX_FW_ARM_BOARD_H
