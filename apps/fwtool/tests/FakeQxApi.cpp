// A libQxApi.so that records the firmware tool's calls and answers what
// the test sets.  Built twice: whole, and without QXUnitIdentify (a library
// that must not be bound).
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "QxApi.h"
#include "QxApiService.h"

namespace {
std::mutex g_mutex;
std::string g_log;
// Keyed by function name; a function without an entry answers 0.
std::map<std::string, int> g_replies;
// Keyed by the words Put() is given, plus "lock" for QxLockFolderProblem().
std::map<std::string, std::string> g_texts;
// Progress calls per download; 0 means none.
int g_progressSteps = 3;

int Reply(const char *name) {
    auto it = g_replies.find(name);
    return it == g_replies.end() ? 0 : it->second;
}

void Log(const std::string &line) { g_log += line + "\n"; }

// Copies at most 255 characters and the NUL, so a caller's buffer needs 256 bytes. A null buffer
// is skipped, and a text that was not set comes out empty.
void Put(LPSTR out, const char *key) {
    if (!out) return;
    auto it = g_texts.find(key);
    std::strcpy(out, it == g_texts.end() ? "" : it->second.substr(0, 255).c_str());
}
} // namespace

extern "C" {

// The state is global and lives as long as the library stays loaded, so without this call replies
// and log lines carry over from one test to the next.
__attribute__((visibility("default"))) void FakeQxApiReset() {
    std::lock_guard<std::mutex> l(g_mutex);
    g_log.clear();
    g_replies.clear();
    g_texts.clear();
    g_progressSteps = 3;
}
__attribute__((visibility("default"))) void FakeQxApiSteps(int steps) { g_progressSteps = steps; }
__attribute__((visibility("default"))) void FakeQxApiReply(const char *name, int reply) { g_replies[name] = reply; }
__attribute__((visibility("default"))) void FakeQxApiText(const char *name, const char *text) { g_texts[name] = text; }
// Points into the live log: the next recorded call or a reset may invalidate it, so copy the text
// to keep it.
__attribute__((visibility("default"))) const char *FakeQxApiLog() { return g_log.c_str(); }

QXAPI QX_Reply QXGetVersion(LPSTR Version, SHORT Size) {
    if (Version && Size > 0) std::snprintf(Version, static_cast<size_t>(Size), "fake");
    return Reply("QXGetVersion");
}

// The platform layer's reason for a refused open, as libQxPlatform.so
// answers it beside the real kit.
__attribute__((visibility("default"))) DWORD QxLockFolderProblem(LPSTR text, DWORD size) {
    auto it = g_texts.find("lock");
    const std::string why = it == g_texts.end() ? std::string() : it->second;
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s", why.c_str());
    // Gives the full length even if the copy was cut to size; 0 means there is no problem to
    // report.
    return static_cast<DWORD>(why.size());
}

// Replies 0 and 5 both yield the usable handle 3; any other reply yields -1000. A test can thus
// set 5 to get a non-zero reply on an open connection.
QXAPI QX_Reply QXConnectDownload(HWND, HINSTANCE, SHORT QxUnit, SHORT *hConnect) {
    Log("QXConnectDownload(" + std::to_string(QxUnit) + ")");
    int r = Reply("QXConnectDownload");
    *hConnect = r == 0 || r == 5 ? 3 : -1000;
    return r;
}

QXAPI QX_Reply QXDisconnect(SHORT hConnect, HWND) {
    Log("QXDisconnect(" + std::to_string(hConnect) + ")");
    return 0;
}

QXAPI QX_Reply QXSetIPAddress(SHORT QxUnit, const char *Address, uint16_t Port) {
    Log("QXSetIPAddress(" + std::to_string(QxUnit) + "," + Address + "," + std::to_string(Port) + ")");
    return 0;
}

#ifndef FAKE_QXAPI_PARTIAL
// Seven of the texts share the key "other". The last two pointers are expected to be null, and a
// caller passing anything else leaves an extra line in the log for the test to find.
QXAPI QX_Reply QXUnitIdentify(SHORT hConnect, HWND, LPSTR S1, LPSTR S2, LPSTR S3, LPSTR S4, LPSTR S5, LPSTR S6,
                              LPSTR S7, LPSTR S8, LPSTR S9, LPSTR S10, LPSTR S11, LPSTR S12, LPSTR S13) {
    Log("QXUnitIdentify(" + std::to_string(hConnect) + ")");
    Put(S1, "config");
    Put(S2, "product");
    Put(S3, "firmware");
    Put(S4, "date");
    LPSTR rest[] = {S5, S6, S7, S8, S9, S10, S11};
    for (LPSTR s : rest) Put(s, "other");
    if (S12 || S13) Log("QXUnitIdentify: trailing arguments not zero");
    return Reply("QXUnitIdentify");
}
#endif

QXAPI QX_Reply QXRS232Configuration(SHORT QxUnit, int32_t V1, int32_t V2, int32_t V3, int32_t V4, int32_t V5,
                                    int32_t V6) {
    // All seven values are logged in call order, so swapped arguments show up in a comparison.
    Log("QXRS232Configuration(" + std::to_string(QxUnit) + "," + std::to_string(V1) + "," + std::to_string(V2) + "," +
        std::to_string(V3) + "," + std::to_string(V4) + "," + std::to_string(V5) + "," + std::to_string(V6) + ")");
    return Reply("QXRS232Configuration");
}

QXAPI QX_Reply QXDownloadFirmware(SHORT hConnect, HWND, const char *Path, QXPROGRESSPROC Progress) {
    Log("QXDownloadFirmware(" + std::to_string(hConnect) + "," + Path + ")");
    char text[32];
    // Steps count from 1: the default gives "record 1" to "record 3". The buffer is reused, so a
    // callback must copy the text to keep it.
    for (int i = 1; i <= g_progressSteps && Progress; ++i) {
        std::snprintf(text, sizeof text, "record %d", i);
        Progress(text);
    }
    return Reply("QXDownloadFirmware");
}

QXAPI QX_Reply QXDownloadDVKModule(SHORT hConnect, const char *Path, int32_t Value, LPSTR Text,
                                   QXPROGRESSPROC Progress) {
    char v[16];
    // Written in octal, as file permissions are read: 420 is logged as 644. Path and Text are
    // joined into the log line and must not be null.
    std::snprintf(v, sizeof v, "%o", static_cast<unsigned>(Value));
    Log("QXDownloadDVKModule(" + std::to_string(hConnect) + "," + Path + "," + v + "," + Text + ")");
    for (int i = 1; i <= g_progressSteps && Progress; ++i) Progress("block");
    return Reply("QXDownloadDVKModule");
}

} // extern "C"
