// Device libraries of the other families for the tests: they append each
// call to the file named by FW_FAKE_DEVICE_LOG and answer the replies set
// in FW_FAKE_OPEN and FW_FAKE_DOWNLOAD.  One source, built as the VRX, a
// prefix library (FAKE_PREFIX) or DvkMapi (FAKE_MAPI).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// C linkage keeps the plain names, so the functions can be looked up by name at run time; the
// attribute exports them even in a build that hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Opens and closes the file for each line, so a test can read a full log after any call and
// several libraries can append to the same file. Without the variable nothing is recorded.
void Log(const std::string &line) {
    const char *p = std::getenv("FW_FAKE_DEVICE_LOG");
    if (!p) return;
    if (FILE *f = std::fopen(p, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}
// Unset or non-numeric values give 0. The variable is read at each call, so a test can change it
// between calls.
int32_t Reply(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}
using Progress = void (*)(const char *);
void Steps(Progress p) {
    if (p) p("step");
}
} // namespace

#if defined(FAKE_VRX)
EXPORT int32_t VRX_Open(int32_t v) { Log("VRX_Open(" + std::to_string(v) + ")"); return Reply("FW_FAKE_OPEN"); }
EXPORT int32_t VRX_Close() { Log("VRX_Close()"); return 0; }
// The progress step comes before the reply, even when the reply set is an error.
EXPORT int32_t VRX_DownloadFirmware(const char *file, Progress p) {
    Log(std::string("VRX_DownloadFirmware(") + file + ")");
    Steps(p);
    return Reply("FW_FAKE_DOWNLOAD");
}
#elif defined(FAKE_MAPI)
EXPORT int32_t MGetVersion(char *text, int32_t size) { std::snprintf(text, static_cast<size_t>(size), "DvkMapi 2.1 USB"); return 0; }
EXPORT int32_t MRS232Configuration(void *, const char *port, int32_t baud, int32_t, int32_t, int32_t) {
    Log(std::string("MRS232Configuration(") + port + "," + std::to_string(baud) + ")");
    return 0;
}
// Handle 4 is handed out whatever the reply, so later log lines show it as their first argument.
EXPORT int32_t MConnect(void *, void *, int32_t device, int16_t *h) {
    Log("MConnect(" + std::to_string(device) + ")");
    *h = 4;
    return Reply("FW_FAKE_OPEN");
}
EXPORT int32_t MStandardWorking(int16_t h, int32_t v) { Log("MStandardWorking(" + std::to_string(h) + "," + std::to_string(v) + ")"); return 0; }
EXPORT int32_t MDownloadFirmware(int16_t h, void *, const char *file, Progress p) {
    Log("MDownloadFirmware(" + std::to_string(h) + "," + file + ")");
    Steps(p);
    return Reply("FW_FAKE_DOWNLOAD");
}
EXPORT int32_t MDisconnect(int16_t h, void *) { Log("MDisconnect(" + std::to_string(h) + ")"); return 0; }
#else
// Two levels are needed because ## does not expand its operands: with FAKE_PREFIX set to ABC this
// gives ABC_Open, while a single level would give FAKE_PREFIX_Open. STR needs the same detour for
// #.
#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define STR2(a) #a
#define STR(a) STR2(a)
EXPORT int32_t CAT(FAKE_PREFIX, _Open)(void *, void *, int32_t v) {
    Log(std::string(STR(FAKE_PREFIX)) + "_Open(" + std::to_string(v) + ")");
    return Reply("FW_FAKE_OPEN");
}
EXPORT int32_t CAT(FAKE_PREFIX, _Close)(void *, int32_t v) {
    Log(std::string(STR(FAKE_PREFIX)) + "_Close(" + std::to_string(v) + ")");
    return 0;
}
EXPORT int32_t CAT(FAKE_PREFIX, _DownloadFirmware)(void *, const char *file, Progress p) {
    Log(std::string(STR(FAKE_PREFIX)) + "_DownloadFirmware(" + file + ")");
    Steps(p);
    return Reply("FW_FAKE_DOWNLOAD");
}
#endif
