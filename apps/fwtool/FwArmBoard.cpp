/*
 * Keeps the ARM board's download settings and runs the download on a worker thread. Settings come
 * from the ini file, ArmConfirm applies the operator's choice and saves it, and ArmBoardJob::start
 * checks the script arguments before it launches run. Mode 0 first sends u-boot over the serial
 * port and then runs its script; modes 1 and 2 run only a script. stop() merely asks for the end
 * through cancel_ and script_, while join() waits for it; console_ is shared between threads under
 * consoleMutex_.
 */
#include "FwArmBoard.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FwIni.h"
#include "FwRecords.h"

namespace fwdwl {

namespace {
const char *kArm = "ARM DOWNLOAD";
const char *kBox = " Message ";

// Both values are passed as long, so fmt needs long conversions such as %ld; a format that uses
// only the first ignores the second. Text beyond 159 characters is cut.
std::string Fmt(const char *fmt, long a, long b = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}
} // namespace

// ---- MAC addresses ------------------------------------------------------------------

bool ParseMacAddress(const std::string &t, uint64_t *value) {
    // Six pairs of digits and five colons make 17 characters, with the colons at indexes 2, 5, 8,
    // 11 and 14, where i % 3 is 2.
    if (t.size() != 17) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < 17; ++i) {
        if (i % 3 == 2) {
            if (t[i] != ':') return false;
            continue;
        }
        if (!IsHexDigit(t[i])) return false;
        v = v << 4 | HexValue(std::string_view(&t[i], 1));
    }
    // A null value asks for the check alone; on failure the caller's variable is left as it was.
    if (value) *value = v;
    return true;
}

std::string FormatMacAddress(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(v >> 40 & 0xFF),
                  static_cast<unsigned>(v >> 32 & 0xFF), static_cast<unsigned>(v >> 24 & 0xFF),
                  static_cast<unsigned>(v >> 16 & 0xFF), static_cast<unsigned>(v >> 8 & 0xFF),
                  static_cast<unsigned>(v & 0xFF));
    return buf;
}

// The type is the number of low bytes that may vary: 0 gives mask 0, 1 gives 0xFF, 2 gives 0xFFFF.
// Types outside 0 to 5 are treated as 2.
uint64_t MacMaskOfType(long type) {
    if (type < 0 || type > 5) return 0xFFFF;
    return type == 0 ? 0 : (uint64_t(1) << (8 * type)) - 1;
}

namespace {
// The reverse of MacMaskOfType, for saving; a mask that matches no type is stored as 2.
long TypeOfMask(uint64_t mask) {
    for (long n = 0; n <= 5; ++n)
        if (MacMaskOfType(n) == mask) return n;
    return 2;
}
} // namespace

// Only the bits under the mask may differ from the product's base. With mask 0xFFFF the first four
// bytes must match and the last two are free.
bool CheckMacForProduct(const std::string &text, const ArmProduct &p) {
    uint64_t v;
    return ParseMacAddress(text, &v) && (v & ~p.macMask) == p.macBase;
}

bool IncrementMacAddress(std::string &text, uint64_t mask) {
    uint64_t v;
    if (!ParseMacAddress(text, &v)) return false;
    // The range ends where the masked part would wrap: with mask 0xFFFF, low bytes FF FF plus 1
    // give 0 there, so text stays unchanged and the higher bytes are never touched. Mask 0 leaves
    // nothing to count, so the call fails.
    if (((v + 1) & mask) == 0) return false;
    text = FormatMacAddress(v + 1);
    return true;
}

// ---- settings ------------------------------------------------------------------------------

bool LoadArmSettings(const std::string &iniPath, ArmSettings *out) {
    IniFile ini;
    ini.load(iniPath);
    ArmSettings s;
    s.console = ini.getInt("arm", "console", 1) != 0 ? 1 : 0;
    s.update = static_cast<int>(ini.getInt("arm", "update", 0));
    s.reset = static_cast<int>(ini.getInt("arm", "reset", 1));
    s.autocount = static_cast<int>(ini.getInt("arm", "autocount", 1));
    long mode = ini.getInt("arm", "mode", 0);
    // A stored mode counts only while update is set: update 0 with mode 2 loads as mode 0.
    s.mode = s.update && mode >= 0 && mode <= 2 ? static_cast<int>(mode) : 0;
    for (int n = 0; n <= 9; ++n) {
        const std::string sec = "armproduct_" + std::to_string(n);
        if (!ini.sectionHasKeys(sec)) continue;
        ArmProduct p;
        // Keeps the section number, which can differ from the position in the vector: with only
        // sections 0 and 3 present, section 3 sits at position 1, and saving must still find
        // armproduct_3.
        p.index = n;
        auto text = [&](const char *key, std::string &field) { field = ini.get(sec, key, field).substr(0, 128); };
        text("name", p.name);
        text("ipaddr", p.ipaddr);
        text("netmask", p.netmask);
        text("gatewayip", p.gatewayip);
        text("serverip", p.serverip);
        text("uboot", p.uboot);
        text("rootfs", p.rootfs);
        p.ethaddr = ini.get(sec, "ethaddr", p.ethaddr).substr(0, 17);
        uint64_t v = 0;
        // An unreadable address is replaced by a built-in one and parsed again, because v is
        // needed for macBase below.
        if (!ParseMacAddress(p.ethaddr, &v)) {
            p.ethaddr = "02:5A:3C:52:00:00";
            ParseMacAddress(p.ethaddr, &v);
        }
        p.macMask = MacMaskOfType(ini.getInt(sec, "ethaddrtype", 2));
        p.macBase = v & ~p.macMask;
        s.products.push_back(p);
    }
    // At least one product remains, so the fallback position 0 below is valid.
    if (s.products.empty()) s.products.push_back(ArmProduct{});
    long idx = ini.getInt("arm", "productidx", 0);
    s.productIdx = idx >= 0 && idx < static_cast<long>(s.products.size()) ? static_cast<int>(idx) : 0;
    *out = s;
    return true;
}

bool SaveArmSettings(const std::string &iniPath, const ArmSettings &s) {
    IniFile ini;
    // Loaded first because only the general keys and the selected product's section are set below;
    // the rest comes from the file.
    ini.load(iniPath);
    ini.set("arm", "console", std::to_string(s.console));
    ini.set("arm", "update", std::to_string(s.update));
    ini.set("arm", "reset", std::to_string(s.reset));
    ini.set("arm", "autocount", std::to_string(s.autocount));
    ini.set("arm", "mode", std::to_string(s.mode));
    ini.set("arm", "productidx", std::to_string(s.productIdx));
    if (s.productIdx >= 0 && s.productIdx < static_cast<int>(s.products.size())) {
        const ArmProduct &p = s.products[static_cast<size_t>(s.productIdx)];
        const std::string sec = "armproduct_" + std::to_string(p.index);
        ini.set(sec, "name", p.name);
        ini.set(sec, "ipaddr", p.ipaddr);
        ini.set(sec, "netmask", p.netmask);
        ini.set(sec, "gatewayip", p.gatewayip);
        ini.set(sec, "serverip", p.serverip);
        ini.set(sec, "uboot", p.uboot);
        ini.set(sec, "rootfs", p.rootfs);
        ini.set(sec, "ethaddr", p.ethaddr);
        ini.set(sec, "ethaddrtype", std::to_string(TypeOfMask(p.macMask)));
    }
    return ini.save(iniPath);
}

// ---- script arguments ---------------------------------------------------------------------

bool IsIpv4(const std::string &s) {
    int parts = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        // The length is tested before stoi, which therefore sees at most three digits and cannot
        // overflow. A trailing dot sets i to the size, and the extra pass then finds no digits and
        // refuses it.
        if (j == i || j - i > 3 || std::stoi(s.substr(i, j - i)) > 255) return false;
        ++parts;
        if (j == s.size()) break;
        if (s[j] != '.') return false;
        i = j + 1;
    }
    return parts == 4;
}

bool IsPlainFileName(const std::string &s) {
    // Dots are allowed characters, so the two folder names made only of dots need their own test;
    // a slash or a blank fails in the loop.
    if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
    // unsigned char matters: isalnum is undefined for negative values other than EOF.
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

const char *ArmScriptForMode(int mode) {
    switch (mode) {
    case 0: return "boot.txt";
    case 1: return "u-boot_update.txt";
    case 2: return "update.txt";
    default: return nullptr;
    }
}

bool ArmScriptArguments(const ArmProduct &p, int mode, std::vector<std::string> *args, std::string *bad) {
    struct Arg {
        const std::string *value;
        const char *key;
        int kind; // 0 IPv4, 1 MAC, 2 file name
    };
    // The list order is the order of the script's arguments, so it must agree with the scripts.
    // Mode 0 yields 7 arguments, mode 1 yields 6 and mode 2 yields 5.
    std::vector<Arg> list = {{&p.ipaddr, "ipaddr", 0}, {&p.netmask, "netmask", 0}, {&p.gatewayip, "gatewayip", 0},
                             {&p.serverip, "serverip", 0}};
    if (mode == 0 || mode == 1) list.push_back({&p.ethaddr, "ethaddr", 1});
    if (mode == 0 || mode == 1) list.push_back({&p.uboot, "uboot", 2});
    if (mode == 0 || mode == 2) list.push_back({&p.rootfs, "rootfs", 2});
    if (mode < 0 || mode > 2) return false;
    // On a refused value args keeps those accepted before it, so use it only when the result is
    // true.
    args->clear();
    for (const auto &a : list) {
        bool ok = a.kind == 0 ? IsIpv4(*a.value) : a.kind == 1 ? ParseMacAddress(*a.value, nullptr) : IsPlainFileName(*a.value);
        if (!ok) {
            if (bad) *bad = a.key;
            return false;
        }
        args->push_back(*a.value);
    }
    return true;
}

// typedMac must not refer to the product's own ethaddr, which is changed here before typedMac is
// read again.
bool ArmConfirm(ArmSettings &s, int mode, int productIdx, const std::string &typedMac, const std::string &iniPath,
                FwSink &sink) {
    if (productIdx < 0 || productIdx >= static_cast<int>(s.products.size()) || mode < 0 || mode > 2) return false;
    ArmProduct &p = s.products[static_cast<size_t>(productIdx)];
    if (!CheckMacForProduct(typedMac, p)) {
        sink.message(kArm, "INDIRIZZO MAC: FORMATO INVALIDO", FwIcon::Warning);
        return false;
    }
    s.mode = mode;
    s.productIdx = productIdx;
    p.ethaddr = typedMac;
    // With autocount in mode 0 the file receives the next address while memory gets the typed one
    // back for this download: typed ending 04, saved ending 05. At the end of the range nothing is
    // saved and the call fails.
    if (s.autocount && mode == 0 && !IncrementMacAddress(p.ethaddr, p.macMask)) {
        p.ethaddr = typedMac;
        sink.message(kArm, "INDIRIZZO MAC: FINE INTERVALLO", FwIcon::Warning);
        return false;
    }
    SaveArmSettings(iniPath, s);
    p.ethaddr = typedMac;
    return true;
}

// ---- the job --------------------------------------------------------------------------------

ArmBoardJob::~ArmBoardJob() {
    // The order matters: join() alone would wait for the job to finish by itself, and destroying a
    // thread that is still joinable terminates the program.
    stop();
    join();
}

std::string ArmBoardJob::console() const {
    // Returns a copy made under the lock, since the worker may be appending characters meanwhile.
    std::lock_guard<std::mutex> l(consoleMutex_);
    return console_;
}

int ArmBoardJob::uartBoot(const ArmJobConfig &cfg, FwSink &sink) {
    SerialPort port;
    // Ties the port to cancel_, so that stop() can end its waits.
    port.watch(&cancel_);
    if (cfg.device.empty() || !port.open(cfg.device, 115200, 0, 1)) {
        sink.message(kBox, Fmt("Error on open COM !!  - error %ld", errno), FwIcon::Error);
        return -1;
    }
    const BoardTimings &t = cfg.timings;
    // The reset pulse; a pty has no DTR, which is not an error.
    if (!cancel_.sleep(t.resetBeforeMs)) return kPortCancelled;
    if (port.setDtr(true) == LineControl::Unsupported) sink.log("DTR not supported by the port");
    sink.log("Wait reset board !");
    if (!cancel_.sleep(t.resetDtrMs)) return kPortCancelled;
    port.purge();
    port.setDtr(false);
    if (!cancel_.sleep(t.resetAfterMs)) return kPortCancelled;

    static const uint8_t kPattern[8] = {0xBB, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    uint8_t answer[256];
    int n = 0;
    auto fail = [&](const std::string &text) {
        sink.message(kBox, text, FwIcon::Error);
        port.close();
        return -1;
    };
    // Repeats the pattern for as long as the board stays silent; only an answer, a port error or a
    // cancel leaves the loop. The purge drops old bytes, so that answer[0] belongs to this
    // attempt.
    while (n == 0) {
        port.purge();
        int w = port.write(kPattern, sizeof kPattern, t.patternWriteMs);
        if (w == kPortCancelled) return w;
        if (w != static_cast<int>(sizeof kPattern)) return fail("Send comando di switch U-boot fallito !");
        n = port.readPiece(answer, sizeof answer, t.patternSilenceMs, t.patternSilenceMs);
        if (n == kPortCancelled) return n;
        if (n < 0) return fail("Send comando di switch U-boot fallito !");
    }
    // 0x15 is NAK, with which an XMODEM receiver asks for the first block.
    if (answer[0] != 0x15) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "Sheeva not answer[0] = %#x correctly to switch to receive u-boot !", answer[0]);
        return fail(buf);
    }
    sink.log("Start download !");
    FILE *image = std::fopen((cfg.folder + "u-boot_uart.bin").c_str(), "rb");
    if (!image) return fail("File NOT found or invalid name !!!");
    int result = 0, blocks = 0;
    for (;;) {
        // 3 header bytes, 128 of data and 1 checksum. The rest of the array starts as zeros, so a
        // short last read is padded: 300 bytes make three blocks, the last with 44 bytes of data
        // and 84 zeros.
        uint8_t block[132] = {0x01, 0x01, 0xFE};
        size_t got = std::fread(block + 3, 1, 128, image);
        uint8_t sum = 0;
        // Only the low 8 bits are kept: 128 bytes of 0x01 give 0x80, and 128 bytes of 0x02 add up
        // to 256 and give 0.
        for (int i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + block[3 + i]);
        block[131] = sum;
        for (int retry = 0;; ++retry) {
            int w = port.write(block, sizeof block, t.patternWriteMs);
            if (w == kPortCancelled) {
                result = w;
                break;
            }
            if (w != static_cast<int>(sizeof block)) {
                sink.message(kBox, "Send data error !", FwIcon::Error);
                result = -1;
                break;
            }
            uint8_t a[16];
            int r = port.readPiece(a, sizeof a, t.blockFirstMs, t.blockSilenceMs);
            if (r == kPortCancelled) {
                result = r;
                break;
            }
            if (r < 0) {
                sink.message(kBox, "Received COM error", FwIcon::Error);
                result = -1;
                break;
            }
            if (r == 0) {
                sink.message(kBox, "Received - byteRead = 0", FwIcon::Error);
                result = -1;
                break;
            }
            if (a[0] == 0x06) {
                sink.log(Fmt("Item %ld sent !", ++blocks));
                break;
            }
            // Retries 0 to 3 send the same block again, so a block goes out at most five times; a
            // fifth NAK is reported as an error.
            if (a[0] == 0x15 && retry < 4) {
                sink.log(Fmt("Received NAK !  - Retry %ld", retry + 1));
                continue;
            }
            sink.message(kBox, Fmt("Received answer %#02lx - error %ld !", a[0], 0), FwIcon::Error);
            result = -1;
            break;
        }
        if (result != 0 || got < 128) break;
    }
    std::fclose(image);
    const uint8_t eot = 0x04;
    // EOT closes the transfer, after an error too; after a cancel nothing more is sent.
    if (result != kPortCancelled) port.write(&eot, 1, t.patternWriteMs);
    port.close();
    return result;
}

int ArmBoardJob::runScript(const ArmJobConfig &cfg, FwSink &sink) {
    ScriptParams params;
    params.port = cfg.port;
    params.device = cfg.device;
    std::string bad;
    // Also refuses modes outside 0 to 2, for which ArmScriptForMode would return a null name
    // below.
    if (!ArmScriptArguments(cfg.product, cfg.mode, &params.args, &bad)) return -1;
    if (cfg.console)
        params.echo = [this](char c) {
            std::lock_guard<std::mutex> l(consoleMutex_);
            console_ += c;
        };
    // Code 0 goes to the log, 1 and -1 open a message, and other codes are dropped.
    params.message = [&sink](int code, const std::string &text) {
        if (code == 0) sink.log(text);
        else if (code == 1) sink.message(kArm, text, FwIcon::Information);
        else if (code == -1) sink.message(kArm, text, FwIcon::Warning);
    };
    sink.clearLog();
    sink.log(" << RIAVVIO, ATTENDERE PREGO...");
    int r = script_.run(params, cfg.folder + ArmScriptForMode(cfg.mode));
    sink.clearLog();
    return r;
}

void ArmBoardJob::run(ArmJobConfig cfg, FwSink *sink, std::function<void(int)> done) {
    int r = 0;
    if (cfg.mode == 0) r = uartBoot(cfg, *sink);
    if (r == 0 && !cancel_.isSet()) r = runScript(cfg, *sink);
    // A stop can show up as a port result, a script result or just the set event; all three are
    // reported to done as kUscriptStopped.
    if (r == kPortCancelled || r == kUscriptStopped || cancel_.isSet()) {
        r = kUscriptStopped;
        sink->message(kArm, "OPERAZIONE INTERROTTA, SPEGNERE LA PERIFERICA", FwIcon::Warning);
        sink->clearLog();
    }
    // Cleared before done, so that start() is no longer refused once done has been called. done
    // runs on this worker thread, so it must not call start() or join(), which would make the
    // thread wait for itself.
    running_.store(false);
    if (done) done(r);
}

bool ArmBoardJob::start(const ArmJobConfig &cfg, FwSink &sink, std::function<void(int)> done) {
    if (running_.load() || cfg.port < 1) return false;
    std::vector<std::string> args;
    std::string bad;
    // Checked before a byte goes to the board.
    if (!ArmScriptArguments(cfg.product, cfg.mode, &args, &bad)) {
        sink.message(kArm, "Valore non valido in QxFwDwl.ini: " + bad, FwIcon::Warning);
        return false;
    }
    // The previous worker has finished but may still be joinable, and assigning to a joinable
    // std::thread terminates the program. Only after this can the cancel event and the script be
    // reset without disturbing it.
    join();
    cancel_.reset();
    script_.rearm();
    {
        std::lock_guard<std::mutex> l(consoleMutex_);
        console_.clear();
    }
    // Set before the thread exists; otherwise a quick worker could clear the flag first and it
    // would then stay true. The worker has its own copy of cfg but only a pointer to sink, which
    // must outlive it.
    running_.store(true);
    thread_ = std::thread(&ArmBoardJob::run, this, cfg, &sink, std::move(done));
    return true;
}

// Sets both because the job may be in either phase: cancel_ ends the serial boot's waits,
// script_.stop() the script. It returns without waiting for the worker.
void ArmBoardJob::stop() {
    cancel_.set();
    script_.stop();
}

void ArmBoardJob::join() {
    if (thread_.joinable()) thread_.join();
}

} // namespace fwdwl
