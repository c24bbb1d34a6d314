// Downloads through libQxApi.so (bound by name at run time), the firmware
// list check, the QX900 file-name rules and the reply texts.
#ifndef QX_FW_DISPATCH_H
#define QX_FW_DISPATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "FwDevices.h"
#include "FwSink.h"
#include "QxApi.h"
#include "QxApiService.h"

namespace fwdwl {

// The eight calls the tool uses, bound from "USB/libQxApi.so" beside the
// program first, then from "libQxApi.so" beside it (an unpacked copy),
// then from the kit's library folder of an installed layout (bin/ beside
// lib/), and last by its soname through the loader's own search.
struct QxApiBinding {
    using GetVersionFn = QX_Reply (*)(LPSTR, SHORT);
    using ConnectDownloadFn = QX_Reply (*)(HWND, HINSTANCE, SHORT, SHORT *);
    using DisconnectFn = QX_Reply (*)(SHORT, HWND);
    using SetIPAddressFn = QX_Reply (*)(SHORT, const char *, uint16_t);
    using UnitIdentifyFn = QX_Reply (*)(SHORT, HWND, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR,
                                        LPSTR, LPSTR, LPSTR, LPSTR);
    using RS232ConfigurationFn = QX_Reply (*)(SHORT, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    using DownloadFirmwareFn = QX_Reply (*)(SHORT, HWND, const char *, QXPROGRESSPROC);
    using DownloadDVKModuleFn = QX_Reply (*)(SHORT, const char *, int32_t, LPSTR, QXPROGRESSPROC);

    void *module = nullptr;
    std::string path;
    GetVersionFn GetVersion = nullptr;
    ConnectDownloadFn ConnectDownload = nullptr;
    DisconnectFn Disconnect = nullptr;
    SetIPAddressFn SetIPAddress = nullptr;
    UnitIdentifyFn UnitIdentify = nullptr;
    RS232ConfigurationFn RS232Configuration = nullptr;
    DownloadFirmwareFn DownloadFirmware = nullptr;
    DownloadDVKModuleFn DownloadDVKModule = nullptr;   // optional
    // The platform layer's reason for a refused open (the lock folder), from
    // the library QxApi brings along; optional.
    using LockFolderProblemFn = DWORD (*)(LPSTR, DWORD);
    LockFolderProblemFn LockFolderProblem = nullptr;

    QxApiBinding() = default;
    QxApiBinding(const QxApiBinding &) = delete;
    QxApiBinding &operator=(const QxApiBinding &) = delete;
    ~QxApiBinding() { unload(); }
    bool bound() const { return module != nullptr; }
    enum class LoaderSearch { Yes, No };
    // programDir ends with '/'.  Every place tried, in order, is kept in
    // `tried` for the message of a failure.
    bool load(const std::string &programDir, LoaderSearch search = LoaderSearch::Yes);
    void unload();
    // The places load() tries, the soname alone (the loader's search) last.
    static std::vector<std::string> Places(const std::string &programDir, LoaderSearch search = LoaderSearch::Yes);
    // Which places were tried, for the operator.
    std::string failureText() const;
    std::vector<std::string> tried;

private:
    bool bindFrom(const std::string &file);
};

// The box of a library reply; 0 for reply 0, else 1.
int ShowReplyCode(FwSink &sink, int32_t reply, const std::string &label);
std::string ReplyCodeText(int32_t reply, const std::string &label);

// 0 found, 1 not found, -1 file not readable.
int ReadDbValue(const std::string &listPath, const std::string &section, const std::string &key, std::string *value);
// 0 compatible, 1 not, -1 list or entry missing, -2 the file name does not
// begin with the model name.
// why (when given) gets what the answer rests on: the list that cannot be
// read, the key it lacks, the model the file name does not begin with.
int CheckFirmwareDb(std::string product, std::string firmware, const std::string &file, const std::string &listPath,
                    std::string *why = nullptr);
// The key the file name gives ("QX170_4_07_B.dwl" -> "4.07").
std::string FirmwareFileKey(const std::string &model, const std::string &fileName);
std::string FirmwareModelName(std::string product, const std::string &firmware);
bool Qx900NameAllowed(const std::string &product, const std::string &file);

struct DownloadJob {
    int family = 0;
    int connection = 0;
    int portIndex = 0;
    std::string address;
    std::string file;
    bool checkFirmware = true;
    bool module = false;
    std::string targetPath, attributes;
    std::string programDir;   // ends with '/'
};

// Runs the download of the job; reports everything through the sink.
// Answers the last library reply (0 after "Download OK !"), or -1 when it
// stopped before a download.
// The other families go through their device libraries when `devices`
// holds them bound.
int32_t ExecuteDownload(const DownloadJob &job, QxApiBinding &api, FwSink &sink, DeviceSlots *devices = nullptr);

// The identification box of "Periferal Information".
void PeripheralInformation(const DownloadJob &job, QxApiBinding &api, FwSink &sink);

} // namespace fwdwl

#endif // QX_FW_DISPATCH_H
