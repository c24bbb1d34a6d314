/*
 * Sends a firmware file or a module to a connected unit and reports every outcome through an
 * FwSink. load() binds the general library from the first place that works, and ExecuteDownload
 * then picks a route from the job's family and connection: that library, or one of three kinds of
 * device library. On each route the job is checked before a device is opened, and the device is
 * released again after the download. The progress callback carries no context argument, so
 * StartProgress and Finish set and clear shared file-level state around the library call, which
 * allows one download at a time.
 */
#include "FwDispatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>
#include <vector>

#include "FwRecords.h"
#include "FwSettings.h"

namespace fwdwl {

// ---- binding --------------------------------------------------------------------------

bool QxApiBinding::bindFrom(const std::string &file) {
    // RTLD_NOW makes an unresolved symbol fail here, where load() can still try the next place,
    // and not in the middle of a download. RTLD_LOCAL keeps the library's symbols from serving
    // libraries loaded later.
    void *m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) return false;
    auto sym = [&](const char *name) { return dlsym(m, name); };
    GetVersion = reinterpret_cast<GetVersionFn>(sym("QXGetVersion"));
    DownloadFirmware = reinterpret_cast<DownloadFirmwareFn>(sym("QXDownloadFirmware"));
    ConnectDownload = reinterpret_cast<ConnectDownloadFn>(sym("QXConnectDownload"));
    Disconnect = reinterpret_cast<DisconnectFn>(sym("QXDisconnect"));
    SetIPAddress = reinterpret_cast<SetIPAddressFn>(sym("QXSetIPAddress"));
    UnitIdentify = reinterpret_cast<UnitIdentifyFn>(sym("QXUnitIdentify"));
    RS232Configuration = reinterpret_cast<RS232ConfigurationFn>(sym("QXRS232Configuration"));
    DownloadDVKModule = reinterpret_cast<DownloadDVKModuleFn>(sym("QXDownloadDVKModule"));
    LockFolderProblem = reinterpret_cast<LockFolderProblemFn>(sym("QxLockFolderProblem"));
    char version[256] = {};
    // Seven entry points are required, and the version call must answer 0. DownloadDVKModule and
    // LockFolderProblem may stay null, so their callers test them first.
    if (!GetVersion || !DownloadFirmware || !ConnectDownload || !Disconnect || !SetIPAddress || !UnitIdentify ||
        !RS232Configuration || GetVersion(version, sizeof version) != 0) {
        // The handle is not yet in `module`, so unload() would not close it; it only clears the
        // pointers that now lead into a closed library.
        dlclose(m);
        unload();
        return false;
    }
    // Set only after every check has passed, because bound() looks at nothing but this pointer.
    module = m;
    path = file;
    return true;
}

namespace {

// The soname the tool's eight calls are bound to: a kit whose interface
// broke carries another major number.
constexpr const char *kQxApiSoname = "libQxApi.so.1";

#ifndef QXFW_BIN_TO_LIB
// A build can name another folder relative to the programs. With the default, Places() meets the
// same path twice and keeps one.
#define QXFW_BIN_TO_LIB "../lib"
#endif

// "/usr/local/bin/" + "../lib/x86_64-linux-gnu" -> "/usr/local/lib/x86_64-linux-gnu/".
std::string Beside(const std::string &dir, std::string relative) {
    std::string base = dir;
    // Each leading "../" takes one folder off the base: "/usr/local/bin/" loses its slash, is cut
    // after the last remaining one and becomes "/usr/local/". At the root the base stays "/".
    while (relative.compare(0, 3, "../") == 0 || relative == "..") {
        relative.erase(0, relative.size() > 2 ? 3 : 2);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        const size_t cut = base.find_last_of('/');
        // A base such as "bin/" has no slash left once trimmed, so its parent is the current
        // folder.
        base = cut == std::string::npos ? std::string("./") : base.substr(0, cut + 1);
    }
    if (!relative.empty() && relative.back() != '/') relative += '/';
    return base + relative;
}

} // namespace

// The order is the priority: copies beside the program win over installed ones, and those over the
// loader's search.
std::vector<std::string> QxApiBinding::Places(const std::string &programDir, LoaderSearch search) {
    std::vector<std::string> places = {programDir + "USB/libQxApi.so", programDir + "libQxApi.so"};
    // Installed: the programs in bin/, the kit in lib/ (or the multiarch
    // folder the install chose).
    for (const char *relative : {"../lib", QXFW_BIN_TO_LIB}) {
        const std::string file = Beside(programDir, relative) + "libQxApi.so";
        // A path already listed is skipped, so it is neither opened twice nor named twice in
        // failureText().
        if (std::find(places.begin(), places.end(), file) == places.end()) places.push_back(file);
    }
    // A name without a slash makes dlopen use the loader's own search path; failureText()
    // recognises this entry in the same way.
    if (search == LoaderSearch::Yes) places.emplace_back(kQxApiSoname);
    return places;
}

// Drops an earlier binding first, so a failed load leaves the object unbound and not on the old
// library. After a success, `tried` ends with the place that worked.
bool QxApiBinding::load(const std::string &programDir, LoaderSearch search) {
    unload();
    const std::vector<std::string> places = Places(programDir, search);
    tried.clear();
    for (const std::string &file : places) {
        tried.push_back(file);
        if (bindFrom(file)) return true;
    }
    return false;
}

std::string QxApiBinding::failureText() const {
    std::string text = "no libQxApi.so with the tool's calls could be loaded; tried";
    for (size_t i = 0; i < tried.size(); ++i)
        text += (i == 0 ? " " : ", ") +
                (tried[i].find('/') == std::string::npos ? tried[i] + " (the loader's search path)" : tried[i]);
    return text;
}

// Can be called repeatedly or with nothing loaded. The pointers are cleared because their code may
// be unmapped after dlclose; `tried` is kept so that failureText() still works.
void QxApiBinding::unload() {
    if (module) dlclose(module);
    module = nullptr;
    path.clear();
    GetVersion = nullptr;
    ConnectDownload = nullptr;
    Disconnect = nullptr;
    SetIPAddress = nullptr;
    UnitIdentify = nullptr;
    RS232Configuration = nullptr;
    DownloadFirmware = nullptr;
    DownloadDVKModule = nullptr;
    LockFolderProblem = nullptr;
}

// ---- replies ---------------------------------------------------------------------------

std::string ReplyCodeText(int32_t reply, const std::string &label) {
    // The label appears only in the known error texts; reply 0 and unknown numbers ignore it.
    switch (reply) {
    case 0: return "DVK_OKAY";
    case 5: return label + "\n\nPeripheral already connected !\n Do reset command before continue test.";
    case -12: return label + "\n\nConnection Broken !\nThe unit has been lost !";
    case -4: return label + "\n\nPeripheral hardware error.";
    case -3:
        return label + "\n\nPeripheral not found.\n\nPossible reasons: peripheral is switched off or not connected to "
                       "the USB bus.";
    default: return "UNKNOWN REPLY CODE NUMBER " + std::to_string(reply);
    }
}

// Reply 5 gets the error icon and result 1 here, so the open steps, which accept 5 as usable, must
// test for it before calling this.
int ShowReplyCode(FwSink &sink, int32_t reply, const std::string &label) {
    sink.message("MIDEL Download Tool", ReplyCodeText(reply, label), reply == 0 ? FwIcon::Information : FwIcon::Error);
    return reply == 0 ? 0 : 1;
}

namespace {

// A refused open says why beside the reply's text: a user outside group
// scanner is kept out by the kit's lock folder, which the reply cannot name.
void ShowOpenReply(FwSink &sink, const QxApiBinding &api, int32_t reply) {
    char why[1024] = "";
    // The reason is asked for only after a negative reply, and only a positive result means there
    // is text to show. Otherwise the plain reply box below is used.
    if (reply < 0 && api.LockFolderProblem && api.LockFolderProblem(why, sizeof why) > 0) {
        sink.message("MIDEL Download Tool", ReplyCodeText(reply, "DVK_Open") + "\n\nWhy: " + why, FwIcon::Error);
        return;
    }
    ShowReplyCode(sink, reply, "DVK_Open");
}

} // namespace

// ---- firmware list ---------------------------------------------------------------------

int ReadDbValue(const std::string &listPath, const std::string &section, const std::string &key, std::string *value) {
    FILE *f = std::fopen(listPath.c_str(), "rb");
    // CheckFirmwareDb puts errno into its message after this return, so nothing that could change
    // errno belongs between the failed open and here.
    if (!f) return -1;
    // fgets takes at most 4095 characters at a time, so a longer line arrives in pieces, each
    // handled as a line of its own.
    std::vector<char> line(4096);
    bool inSection = false, seen = false;
    int result = 1;
    while (std::fgets(line.data(), static_cast<int>(line.size()), f)) {
        std::string l(line.data());
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (!inSection) {
            if (!seen && !l.empty() && l[0] == '[' && strncasecmp(l.c_str() + 1, section.c_str(), section.size()) == 0)
                inSection = seen = true;
            continue;
        }
        if (!l.empty() && l[0] == ']') break;
        size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string k;
        for (size_t i = 0; i < eq; ++i)
            if (l[i] != ' ') k += l[i];
        // Spaces are removed from the file's key but not from the caller's, and case counts: "4.07
        // = A,B" is found by "4.07". The first match ends the search.
        if (k != key) continue;
        // Skips every '=' and space after the key, so "4.07 == A,B" gives "A,B". Spaces at the end
        // of the value stay, and *value is untouched when no key matches.
        size_t v = eq;
        while (v < l.size() && (l[v] == '=' || l[v] == ' ')) ++v;
        *value = l.substr(v);
        result = 0;
        break;
    }
    std::fclose(f);
    return result;
}

// Turns the unit's product text into the name that serves both as list section and as required
// start of the file name. Products without a rule pass through unchanged.
std::string FirmwareModelName(std::string product, const std::string &firmware) {
    if (product == "QX170_C" || product == "QX170_UV") return "QX170";
    // Only the first character of the firmware text decides: "4.10" gives QX640SE, while "3.90"
    // leaves the product as it is.
    if (product == "QX640/6" && !firmware.empty() && firmware[0] >= '4') return "QX640SE";
    if (product.compare(0, 5, "QX120") == 0) return "QX120";
    return product;
}

// Copying starts after the first underscore and stops at the third; the second becomes a dot, or
// stays an underscore for QX120. So "QX120_4_07_B.dwl" gives "QX120/4_07". Without a third
// underscore the extension stays in the key: "QX170_4_07.dwl" gives "4.07.dwl".
std::string FirmwareFileKey(const std::string &model, const std::string &fileName) {
    const bool qx120 = model == "QX120";
    std::string key = qx120 ? "QX120/" : "";
    int underscores = 0;
    for (char c : fileName) {
        if (c == '_') {
            ++underscores;
            if (underscores == 2) key += qx120 ? '_' : '.';
            if (underscores >= 3) break;
            continue;
        }
        if (underscores >= 1) key += c;
    }
    return key;
}

// Looks up one comma-separated list for the unit's firmware and one for the file's key, then
// compares them field by field.
int CheckFirmwareDb(std::string product, std::string firmware, const std::string &file, const std::string &listPath,
                    std::string *why) {
    std::string unused;
    if (why == nullptr) why = &unused;
    size_t blank = product.find(' ');
    // Only the first word of the product text counts, so anything after a blank is cut off before
    // the model is derived.
    if (blank != std::string::npos) product.resize(blank);
    while (!firmware.empty() && firmware.back() == ' ') firmware.pop_back();
    const std::string model = FirmwareModelName(product, firmware);
    const std::string name = file.substr(file.find_last_of("/\\") == std::string::npos ? 0 : file.find_last_of("/\\") + 1);
    // An empty model would match any file name, so it is refused explicitly. The comparison is
    // case-sensitive.
    if (model.empty() || name.compare(0, model.size(), model) != 0) {
        *why = "the file name " + name + " does not begin with the unit's model " +
               (model.empty() ? std::string("(the unit gave none)") : model);
        return -2;
    }
    const std::string fileKey = FirmwareFileKey(model, name);
    std::string a, b;
    // The unit's firmware is looked up first, so `why` names that key when both are absent.
    for (const auto &[key, value] : {std::pair<const std::string &, std::string *>{firmware, &a}, {fileKey, &b}}) {
        const int found = ReadDbValue(listPath, model, key, value);
        if (found == 0) continue;
        *why = found < 0 ? listPath + " cannot be read: " + std::strerror(errno)
                         : listPath + " has no key \"" + key + "\" in its [" + model + "] section";
        return -1;
    }
    // Empty fields are kept, since positions matter to the comparison: "A,,C" gives three fields.
    auto split = [](const std::string &s) {
        std::vector<std::string> out;
        size_t p = 0;
        for (;;) {
            size_t c = s.find(',', p);
            out.push_back(s.substr(p, c == std::string::npos ? std::string::npos : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        return out;
    };
    auto la = split(a), lb = split(b);
    // Fields match only at the same position: "A,B" and "C,B" agree in the second, while "A,B" and
    // "B,A" do not. Fields beyond the shorter list are ignored.
    for (size_t i = 0; i < la.size() && i < lb.size(); ++i)
        if (la[i] == lb[i]) return 0;
    return 1;
}

// Tests are plain, case-sensitive substring searches, with p the unit's product text and n the
// file. A product that fits none of the families is allowed.
bool Qx900NameAllowed(const std::string &p, const std::string &n) {
    auto has = [](const std::string &s, const char *t) { return s.find(t) != std::string::npos; };
    // For example, product "QX9VMT 2.0" accepts a name containing "QX9VMT_2." and refuses
    // "QX9VMT_1.".
    if (has(p, "QX9VMT")) {
        if (!has(n, "QX9VMT_")) return false;
        if (has(p, "1.")) return has(n, "QX9VMT_1.");
        if (has(p, "2.")) return has(n, "QX9VMT_2.");
        return true;
    }
    if (has(p, "QX900")) {
        // Passing this test does not end the check: "QX900 Ba" accepts a 2. or 3. file, but a
        // product text that also holds "2." is narrowed to QX900_2. just below.
        if (has(p, "0.") || has(p, "Ba") || has(p, "Xi"))
            if (!has(n, "QX900_2.") && !has(n, "QX900_3.")) return false;
        if (has(p, "2.")) return has(n, "QX900_2.");
        if (has(p, "3.")) return has(n, "QX900_3.");
        return true;
    }
    if (has(p, "QX9/2")) return has(n, "QX900_2_1.");
    return true;
}

// ---- the download ------------------------------------------------------------------------

namespace {

// The library calls back on the dialog's thread; one download at a time.
FwSink *g_progressSink = nullptr;
// Chooses between counted item lines and the library's own text in DownloadProgress.
bool g_progressModule = false;
int g_progressItem = 1;

// Does nothing once Finish has cleared the sink. The first line takes down the wait window that
// StartProgress opened; a null text is logged as an empty line, and strnlen bounds the read at
// 4096 characters.
void DownloadProgress(const char *text) {
    if (!g_progressSink) return;
    g_progressSink->waitClose();
    // The library's buffer stays the library's: the item line is our own.
    if (g_progressModule)
        g_progressSink->log("Item " + std::to_string(g_progressItem++) + " sended !");
    else
        g_progressSink->log(text ? std::string(text, strnlen(text, 4096)) : std::string());
}

// Buffers for UnitIdentify. Index 1 is the product and 2 the firmware; PeripheralInformation shows
// 1 to 10 with their labels.
struct Identity {
    char s[11][256] = {};
    char extra[2][256] = {};
    const char *product() const { return s[1]; }
    const char *firmware() const { return s[2]; }
};

// Needs the handle of an open connection. The buffers are emptied first, so texts of an earlier
// identification cannot pass for those of this one.
QX_Reply Identify(QxApiBinding &api, SHORT h, Identity *id) {
    *id = {};
    return api.UnitIdentify(h, nullptr, id->s[0], id->s[1], id->s[2], id->s[3], id->s[4], id->s[5], id->s[6],
                            id->s[7], id->s[8], id->s[9], id->s[10], nullptr, nullptr);
}

} // namespace

namespace {

// Must run before the library's download call, because the callback reads this state while that
// call is in progress. Each call is paired with Finish.
void StartProgress(FwSink &sink, bool module) {
    g_progressSink = &sink;
    g_progressModule = module;
    g_progressItem = 1;
    sink.waitOpen();
}

// Detaches the sink before anything else, so a late callback is ignored. Only reply 0 counts as
// success here; 5 is shown as an error.
void Finish(FwSink &sink, int32_t r) {
    g_progressSink = nullptr;
    // A library that answers without a progress line leaves no window up.
    sink.waitClose();
    if (r == 0)
        sink.message("QxFwDwl utility", "Download OK !", FwIcon::Information);
    else
        ShowReplyCode(sink, r, "DVK_Download");
}

int32_t DownloadMapiDevice(const DownloadJob &job, const DeviceSlot &m, FwSink &sink) {
    // The index counts from 0, so index 0 is "COM1".
    const std::string port = "COM" + std::to_string(job.portIndex + 1);
    if (m.MRS232Configuration(nullptr, port.c_str(), 9600, 0, 8, 0) != 0) return -1;
    int16_t h = -1;
    int32_t r = m.MConnect(nullptr, nullptr, job.family == 12 ? kMapiDeviceM82 : kMapiDeviceM47, &h);
    // Reply 5 means already connected, and the work goes on with it. The other open steps follow
    // the same rule.
    if (r != 0 && r != 5) {
        ShowReplyCode(sink, r, "DVK_Open");
        return r;
    }
    m.MStandardWorking(h, 52);
    StartProgress(sink, false);
    r = m.MDownloadFirmware(h, nullptr, job.file.c_str(), &DownloadProgress);
    Finish(sink, r);
    // Runs after a failed download too. Its reply is dropped so that the caller gets the
    // download's.
    m.MDisconnect(h, nullptr);
    return r;
}

// Opens the device, stops the service, downloads, closes, then starts the service again. The
// returned reply is the download's; later close or start failures only show a box.
int32_t DownloadVrx(const DownloadJob &job, const DeviceSlot &v, DeviceSlots &devices, FwSink &sink) {
    int32_t r = v.VrxOpen(0);
    if (r != 0 && r != 5) {
        ShowReplyCode(sink, r, "DVK_Open");
        return r;
    }
    // The service holds the device: no download while it may still run.
    if (int e = devices.serviceControl("stop"); e != 0) {
        sink.message("QxFwDwl utility", "Fatal System Error " + std::to_string(e), FwIcon::Error);
        // The device is already open at this point, so this early exit has to close it.
        v.VrxClose();
        return -1;
    }
    // Gives the service time to let go of the device after the stop request.
    std::this_thread::sleep_for(std::chrono::milliseconds(devices.serviceWaitMs));
    StartProgress(sink, false);
    r = v.VrxDownload(job.file.c_str(), &DownloadProgress);
    Finish(sink, r);
    int32_t c = v.VrxClose();
    if (c != 0 && c != 5) ShowReplyCode(sink, c, "DVK_Close");
    // Reached after a failed download as well, so the service is not left stopped because of it.
    if (int e = devices.serviceControl("start"); e != 0)
        sink.message("QxFwDwl utility", "Fatal System Error " + std::to_string(e), FwIcon::Error);
    std::this_thread::sleep_for(std::chrono::milliseconds(devices.serviceWaitMs));
    return r;
}

int32_t DownloadPrefixDevice(const DownloadJob &job, const DeviceSlot &d, FwSink &sink) {
    int32_t r = d.Open(nullptr, nullptr, 83);
    if (r != 0 && r != 5) {
        ShowReplyCode(sink, r, "DVK_Open");
        return r;
    }
    StartProgress(sink, false);
    r = d.Download(nullptr, job.file.c_str(), &DownloadProgress);
    Finish(sink, r);
    // Close is given the same device number as Open.
    int32_t c = d.Close(nullptr, 83);
    if (c != 0 && c != 5) ShowReplyCode(sink, c, "DVK_Close");
    return r;
}

} // namespace

// Refusals come first, from the cheapest test to the reading of the file, and only then does a
// route open its device.
int32_t ExecuteDownload(const DownloadJob &job, QxApiBinding &api, FwSink &sink, DeviceSlots *devices) {
    const int slot = GetPeripheralCode(job.family, job.connection);
    if (slot == -1) {
        sink.message("ERROR", "Periph not selected", FwIcon::Error);
        return -1;
    }
    const int code = PeripheralCodeOf(job.family, job.connection);
    const bool mapi = job.family == 7 || job.family == 12;
    // Code 20 normally means the Vrx route, but slot 15 takes the prefix route whatever its code.
    const bool vrx = code == 20 && slot != 15;
    const bool prefix = code == 10 || slot == 15;
    const bool viaDevice = mapi || vrx || prefix;
    // Families without a model code here (TR800) would reach the unit of
    // an earlier selection; a family whose library is absent has nothing
    // to go through: both refused.
    const int deviceSlot = vrx ? 28 : slot;
    // Device routes need their own slot bound and do not depend on `api`; the others need a model
    // code and a bound `api`.
    if ((viaDevice && (!devices || !devices->bound(deviceSlot))) || (!viaDevice && (code == 0 || !api.bound()))) {
        sink.message("ERROR", "Not Yet Implemented..", FwIcon::Error);
        return -1;
    }
    // Nothing goes out before the whole file was read and found sound.
    if (job.module) {
        // DownloadDVKModule is optional in the binding, so it is tested here before the call below
        // relies on it.
        if (!ModuleTargetAllowed(job.targetPath, job.attributes) || !api.DownloadDVKModule) {
            sink.message("ERROR", "Bad module target or attributes !!!", FwIcon::Error);
            return -1;
        }
    } else {
        std::string why;
        if (!ValidateDwlFile(job.file, &why)) {
            sink.message("ERROR", "Firmware file not correct !!! " + why, FwIcon::Error);
            return -1;
        }
    }
    if (mapi) return DownloadMapiDevice(job, devices->slot(deviceSlot), sink);
    if (vrx) return DownloadVrx(job, devices->slot(deviceSlot), *devices, sink);
    if (prefix) return DownloadPrefixDevice(job, devices->slot(deviceSlot), sink);
    // Must come before the connect, which takes only the code and no address. At most 19
    // characters are passed on, enough for any dotted IPv4 address.
    if (code == 169 || code == 130) api.SetIPAddress(static_cast<SHORT>(code), job.address.substr(0, 19).c_str(), 4000);
    if (code == 121) {
        // The serial line is set before the connect uses it.
        QX_Reply r = api.RS232Configuration(121, 0, job.portIndex + 1, 115200, 0, 8, 0);
        if (r != 0) {
            ShowReplyCode(sink, r, "DVK_Open");
            return r;
        }
    }
    SHORT h = QX_INVALID_CONNECTION;
    QX_Reply r = api.ConnectDownload(nullptr, nullptr, static_cast<SHORT>(code), &h);
    if (r != 0 && r != 5) {
        ShowOpenReply(sink, api, r);
        return r;
    }
    // There is no automatic release: every return from here on has to call this first, or the
    // connection stays open.
    auto close = [&] { api.Disconnect(h, nullptr); };
    Identity id;
    // Code 901 alone has file-name rules based on the product text, so a failed identification
    // ends the job here.
    if (code == 901) {
        r = Identify(api, h, &id);
        if (r != 0) {
            // Without the unit's texts the name rules cannot hold.
            ShowReplyCode(sink, r, "DVK_Identify");
            close();
            return r;
        }
        if (!Qx900NameAllowed(id.product(), job.file)) {
            sink.message("ERROR", "Download File Name Error", FwIcon::Error);
            close();
            return -1;
        }
    }
    // The reply is not looked at. If the product text stays empty, CheckFirmwareDb answers -2 and
    // a checked firmware download is refused.
    Identify(api, h, &id);
    if (job.checkFirmware && !job.module) {
        std::string product = id.product();
        // For code 602 the model starts at the ninth character. A text of eight characters or
        // fewer becomes empty, which the check refuses with -2.
        if (code == 602) product = product.size() > 8 ? product.substr(8) : std::string();
        std::string why;
        // The folder and the list's name are joined directly, which is why programDir has to end
        // with '/'.
        int c = CheckFirmwareDb(product, id.firmware(), job.file, job.programDir + "FIRMWARE_DB.txt", &why);
        const char *text = c == -2 ? "File Name not correct  DB Not present"
                           : c == -1 ? "Firmware DB Not present"
                           : c == 1  ? "Download not possible ! Firmare and Dwl file are not Compatibiles "
                                     : nullptr;
        // Result 0 leaves `text` null and lets the download go on; any other result ends the job
        // with the connection closed.
        if (text) {
            sink.message("ERROR", why.empty() ? std::string(text) : std::string(text) + "\n\n" + why, FwIcon::Error);
            close();
            return -1;
        }
    }
    StartProgress(sink, job.module);
    if (job.module) {
        // The library takes the target as a writable char pointer, so it gets a terminated copy
        // and the job's string stays untouched.
        std::vector<char> target(job.targetPath.begin(), job.targetPath.end());
        target.push_back(0);
        // The attributes are read as octal digits: "644" becomes 420 in decimal.
        const int32_t attributes = static_cast<int32_t>(std::strtol(job.attributes.c_str(), nullptr, 8));
        r = api.DownloadDVKModule(h, job.file.c_str(), attributes, target.data(), &DownloadProgress);
    } else {
        r = api.DownloadFirmware(h, nullptr, job.file.c_str(), &DownloadProgress);
    }
    // Progress is detached and the result shown before the connection is closed; the returned
    // reply is still the download's.
    Finish(sink, r);
    close();
    return r;
}

void PeripheralInformation(const DownloadJob &job, QxApiBinding &api, FwSink &sink) {
    // These two families are served by device libraries in ExecuteDownload, and this function
    // talks only to `api`.
    if (job.family == 7 || job.family == 12) {
        sink.message("Attention", "Not Yet Implemented...", FwIcon::Warning);
        return;
    }
    if (GetPeripheralCode(job.family, job.connection) == -1) {
        sink.message("ERROR", "Periph not selected", FwIcon::Error);
        return;
    }
    const int code = PeripheralCodeOf(job.family, job.connection);
    if (code == 0 || !api.bound()) {
        sink.message("ERROR", "Not Yet Implemented..", FwIcon::Error);
        return;
    }
    SHORT h = QX_INVALID_CONNECTION;
    QX_Reply r = api.ConnectDownload(nullptr, nullptr, static_cast<SHORT>(code), &h);
    if (r != 0 && r != 5) {
        ShowOpenReply(sink, api, r);
        return;
    }
    Identity id;
    r = Identify(api, h, &id);
    if (r != 0) {
        ShowReplyCode(sink, r, "DVK_Identify");
    } else {
        // Large enough for ten texts of up to 255 characters, 2550 in all, plus the labels;
        // snprintf would cut anything longer.
        char text[4096];
        std::snprintf(text, sizeof text,
                      "ProductVersion: %s \n Fw_Version: %s\n Fw_Date: %s \n PeripheralID: %s \n BoardAndFPGANr: %s "
                      "\n DecoderExpVersion: %s \n InkJetVersion: %s \n FeederVersion: %s \n SorterVersion: %s \n "
                      "MotorVersion: %s",
                      id.s[1], id.s[2], id.s[3], id.s[4], id.s[5], id.s[6], id.s[7], id.s[8], id.s[9], id.s[10]);
        sink.message("", text, FwIcon::Error);
    }
    // Reached after a failed identification too, so every successful connect is matched by a
    // disconnect.
    api.Disconnect(h, nullptr);
}

} // namespace fwdwl
