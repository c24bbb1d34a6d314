/*
 * Loads device libraries into numbered slots and runs systemctl for the cash-control service.
 * load() empties the table, then hands each library to a binder, which opens it, looks up the
 * functions it needs and fills the slot only when all of them are found. A slot is therefore
 * either completely bound or empty, and unload() closes whatever the slots hold.
 */
#include "FwDevices.h"

#include <cstring>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

namespace fwdwl {

namespace {
// The signature comes from the slot field passed as out, so that field's declaration must match
// the library's function.
template <typename F> bool Sym(void *m, const std::string &name, F *out) {
    *out = reinterpret_cast<F>(dlsym(m, name.c_str()));
    return *out != nullptr;
}
} // namespace

bool DeviceSlots::bindPrefix(int n, const std::string &file, const std::string &prefix, bool trvScan) {
    void *m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) return false;
    DeviceSlot s;
    // With trvScan the open function has no underscore: "Tsc" gives "TscOpen", but still
    // "Tsc_Close".
    if (!Sym(m, prefix + "_DownloadFirmware", &s.Download) || !Sym(m, prefix + (trvScan ? "Open" : "_Open"), &s.Open) ||
        !Sym(m, prefix + "_Close", &s.Close)) {
        dlclose(m);
        return false;
    }
    s.module = m;
    slots_[n] = s;
    return true;
}

bool DeviceSlots::bindVrx(int n, const std::string &file) {
    void *m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) return false;
    DeviceSlot s;
    if (!Sym(m, "VRX_DownloadFirmware", &s.VrxDownload) || !Sym(m, "VRX_Open", &s.VrxOpen) ||
        !Sym(m, "VRX_Close", &s.VrxClose)) {
        dlclose(m);
        return false;
    }
    s.module = m;
    slots_[n] = s;
    return true;
}

bool DeviceSlots::bindMapi(int n, const std::string &file, const char *word) {
    void *m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) return false;
    DeviceSlot s;
    int32_t (*version)(char *, int32_t) = nullptr;
    char text[256] = {};
    bool ok = Sym(m, "MGetVersion", &version);
    if (ok) {
        // One library file serves two slots; its version text must contain the slot's word, or the
        // slot stays empty.
        version(text, sizeof text);
        text[sizeof text - 1] = 0;
        ok = std::strstr(text, word) != nullptr;
    }
    ok = ok && Sym(m, "MDownloadFirmware", &s.MDownloadFirmware) && Sym(m, "MConnect", &s.MConnect) &&
         Sym(m, "MDisconnect", &s.MDisconnect) && Sym(m, "MRS232Configuration", &s.MRS232Configuration) &&
         Sym(m, "MStandardWorking", &s.MStandardWorking);
    if (!ok) {
        dlclose(m);
        return false;
    }
    s.module = m;
    slots_[n] = s;
    return true;
}

void DeviceSlots::load(const std::string &dir) {
    unload();
    bindVrx(28, dir + "libVRX.so");
    bindPrefix(9, dir + "libtr800.so", "TR800", false);
    // Slots 9 and 10 open the same file. dlopen counts the openings, so each slot closes its own
    // handle once.
    bindPrefix(10, dir + "libtr800.so", "TR800", false);
    bindMapi(13, dir + "libDvkMapi.so", "USB");
    bindMapi(14, dir + "libDvkMapi.so", "RS-232");
    bindPrefix(15, dir + "libTR60.so", "TR60", false);
    bindPrefix(17, dir + "libTrvScan.so", "Tsc", true);
    bindPrefix(26, dir + "libpwk70.so", "PWK70", false);
}

void DeviceSlots::unload() {
    for (auto &s : slots_) {
        if (s.module) dlclose(s.module);
        s = DeviceSlot{};
    }
}

int DeviceSlots::DefaultServiceControl(const char *verb) {
    if (std::strcmp(verb, "stop") != 0 && std::strcmp(verb, "start") != 0) return -1;
    char arg0[] = "systemctl", unit[] = "dvk-cash-control.service";
    std::string v = verb;
    char *argv[] = {arg0, v.data(), unit, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, nullptr) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // The exit code counts only after a normal end; a systemctl killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace fwdwl
