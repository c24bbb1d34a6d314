// Start-up and shut-down of libQxApi.so, run by its constructor and
// destructor, and the library's version text.
#include "services/QxStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QxApi.h"
#include "services/QxCallGate.h"
#include "services/QxDriverTable.h"
#include "services/QxLegacyDrivers.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"
#include "services/QxTraceState.h"
#include "QxWin.h"

#ifndef QX_FILE_VERSION
#define QX_FILE_VERSION "1, 0, 0, 0"
#endif

namespace {

char g_libraryFolder[kQxPathSize];
char g_settingsPath[kQxPathSize];
char g_tmpFolder[kQxPathSize];
const char *g_objectPrefix = "";
int32_t g_ntFlag = 1;
int32_t g_metrixEnabled = 0;
int32_t g_metrixMicrFont = 8;
HMODULE g_slotLibraries[kSlotLibraryCount];

const char *const kRegistryKey = "SOFTWARE\\MIDEL Technologies";
const char *const kBuildDate = __DATE__;
const char *const kBuildTime = __TIME__;

bool FolderExists(const char *folder, const char *name) {
    char path[kQxPathSize + 64];
    snprintf(path, sizeof path, "%s%s", folder, name);
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Registry values of the kit's key; false when the key or value is missing.
bool RegistryDword(const char *name, uint32_t *out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE, size = sizeof(uint32_t);
    uint32_t value = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != sizeof(uint32_t))
        return false;
    *out = value;
    return true;
}

// String value cut to capacity - 1 characters and terminated.
bool RegistryString(const char *name, char *out, size_t capacity, LONG *openError, LONG *queryError) {
    out[0] = '\0';
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_READ, &key);
    if (openError != nullptr)
        *openError = rc;
    if (rc != ERROR_SUCCESS)
        return false;
    char value[kQxPathSize + 1] = {};
    DWORD type = REG_NONE, size = static_cast<DWORD>(kQxPathSize);
    rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    if (queryError != nullptr)
        *queryError = rc;
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    value[kQxPathSize] = '\0';
    snprintf(out, capacity, "%s", value);
    return true;
}

void SetFileTrace(int32_t mode, const char *file) {
    QxTraceState &trace = QxTraceStateRef();
    snprintf(trace.traceFile, sizeof trace.traceFile, "%s", file);
    trace.mode.store(mode);
}

// Trace mode: [Logging], then the marker folders, then the registry.
void ChooseTraceMode() {
    QxTraceState &trace = QxTraceStateRef();
    QxLoggingSettings logging{};
    if (ReadIniLogging(&logging) == 1) {
        snprintf(trace.tracePath, sizeof trace.tracePath, "%s", logging.tracePath);
        trace.maxSize = logging.maxSize;
        SetFileTrace(logging.mode, logging.traceFile);
        return;
    }
    char file[kQxPathSize + 64];
    bool chosen = false;
    if (FolderExists(g_libraryFolder, "DvkTrace")) {
        snprintf(file, sizeof file, "%s%s/%s", g_libraryFolder, "DvkTrace", "QxApiTrace.txt");
        SetFileTrace(QX_TRACE_FILE, file);
        chosen = true;
    } else if (FolderExists(g_libraryFolder, "DvkTrace_Batch")) {
        snprintf(file, sizeof file, "%s%s/%s", g_libraryFolder, "DvkTrace_Batch", "QxApiTrace.txt");
        SetFileTrace(QX_TRACE_BATCH, file);
        chosen = true;
    } else {
        uint32_t enabled = 0;
        char path[kQxPathSize];
        if (RegistryDword("TraceEnabled", &enabled) && enabled == 1 &&
            RegistryString("TracePath", path, sizeof path, nullptr, nullptr)) {
            snprintf(trace.tracePath, sizeof trace.tracePath, "%s", path);
            snprintf(file, sizeof file, "%s/%s", path, "QxApiTrace.txt");
            SetFileTrace(QX_TRACE_BATCH, file);
            chosen = true;
        }
    }
    if (chosen) {
        uint32_t maxSize = 0;
        if (RegistryDword("MaxSizeTraceFile", &maxSize))
            trace.maxSize = maxSize < QX_TRACE_MAX_SIZE_MIN ? QX_TRACE_MAX_SIZE_MIN : maxSize;
    } else if (FolderExists(g_libraryFolder, "DvkTrace_DbgView")) {
        trace.mode.store(QX_TRACE_DEBUGGER);
    }
}

void ChooseTmpFolder() {
    LONG openError = 0, queryError = 0;
    char path[kQxPathSize];
    bool read = RegistryString("QxApiPath", path, sizeof path - 1, &openError, &queryError);
    TraceText("DllMain()  -*- RegOpenKeyEx( %#x ) - GetLastError( %d )", static_cast<unsigned>(openError),
              static_cast<int>(openError));
    TraceText("DllMain()  -*- RegQueryValueEx( %d ) - GetLastError( %d )", static_cast<int>(queryError),
              static_cast<int>(queryError));
    g_tmpFolder[0] = '\0';
    if (read && path[0] != '\0')
        QxSetTmpFolder(path);
    if (g_tmpFolder[0] == '\0')
        snprintf(g_tmpFolder, sizeof g_tmpFolder, "%s", g_libraryFolder);
    TraceText("DllMain()  -*- TmpFolder = %s", g_tmpFolder);
}

void AttachFolder(const char *folderOverride) {
    char folder[kQxPathSize] = {};
    if (folderOverride != nullptr)
        snprintf(folder, sizeof folder, "%s", folderOverride);
    else
        QxModuleFolder(reinterpret_cast<const void *>(&QxProcessAttach), folder, sizeof folder);
    size_t n = strlen(folder);
    if (n > 0 && folder[n - 1] != '/' && n + 1 < sizeof folder) {
        folder[n] = '/';
        folder[n + 1] = '\0';
    }
    memcpy(g_libraryFolder, folder, sizeof folder);
    // A folder too long for the settings name leaves the file unread.
    if (snprintf(g_settingsPath, sizeof g_settingsPath, "%s%s", g_libraryFolder, "QxApi.ini") >=
        static_cast<int>(sizeof g_settingsPath))
        g_settingsPath[0] = '\0';
}

} // namespace

// ---- worker stops ------------------------------------------------------------------

namespace {

// Plain atomics: the detach may run after static objects are destroyed.
QxHookList<8> g_workerStops;
std::atomic<bool> g_exitHookArmed{false};
std::atomic<bool> g_callsHookArmed{false};
std::atomic<bool> g_processExiting{false};
// Set while the library's own destructor runs the detach (tests run the
// detach by hand and go on using the drivers).
std::atomic<bool> g_libraryUnload{false};

// Plain atomics too: a host thread may be at the door after the exit
// handlers have run.
QxCallGate g_hostCalls;
// A call inside waits at most one document's time once the workers are
// stopped; past this the exit goes on without it.
constexpr int kHostCallsLeaveMs = 10000;

// The exit hook, and the first step of the library's own detach.
void EndHostCallsAndWorkers() {
    g_hostCalls.Close();
    QxStopWorkers();
    g_hostCalls.WaitOut(kHostCallsLeaveMs);
}

// Registered at load inside the library: at exit it runs before the
// loader's finalisers, at an unload only after the detach.
void NoteProcessExit() { g_processExiting.store(true); }

} // namespace

void QxAddWorkerStop(void (*stop)()) { g_workerStops.Add(stop); }

void QxStopWorkers() { g_workerStops.RunAll(); }

void QxStopWorkersAtExit() {
    // Exit handlers run in the reverse order of their registration: one
    // registered after the worker's objects were made runs before they are
    // destroyed.  Inside the library it is bound to the library, so an
    // unload runs it too.
    if (!g_exitHookArmed.exchange(true))
        std::atexit(EndHostCallsAndWorkers);
}

bool QxHostCallEnter() { return g_hostCalls.Enter(); }

void QxHostCallLeave() { g_hostCalls.Leave(); }

void QxHostCallsAtExit() {
    // Apart from the workers' hook: each runs before the objects made
    // before it, and the hook is harmless twice.
    if (!g_callsHookArmed.load(std::memory_order_relaxed) && !g_callsHookArmed.exchange(true))
        std::atexit(EndHostCallsAndWorkers);
}

bool QxProcessUnloading() { return g_libraryUnload.load() && !g_processExiting.load(); }

const char *const kEmbeddedDriverFiles[4] = {"libQx120_rs.so", "libQx220_usb.so", "libQx600_scsi.so",
                                             "libScsiqx.so"};

const char *QxLibraryFolder() { return g_libraryFolder; }
const char *QxSettingsPath() { return g_settingsPath; }
const char *QxTmpFolder() { return g_tmpFolder; }
const char *QxObjectPrefix() { return g_objectPrefix; }
int32_t QxNtFlag() { return g_ntFlag; }
int32_t QxDvkMetrixEnabled() { return g_metrixEnabled; }
int32_t QxDvkMetrixMicrFont() { return g_metrixMicrFont; }
const char *QxBuildDate() { return kBuildDate; }
const char *QxBuildTime() { return kBuildTime; }

HMODULE &QxSlotLibrary(int slot) {
    static HMODULE none;
    if (slot < 0 || slot >= kSlotLibraryCount) {
        none = nullptr;
        return none;
    }
    return g_slotLibraries[slot];
}

bool QxSetTmpFolder(const char *folder) {
    if (folder == nullptr)
        return false;
    size_t n = strlen(folder);
    bool slash = n > 0 && folder[n - 1] == '/';
    if (n + (slash ? 0 : 1) >= sizeof g_tmpFolder)
        return false;
    memcpy(g_tmpFolder, folder, n);
    if (!slash)
        g_tmpFolder[n++] = '/';
    g_tmpFolder[n] = '\0';
    return true;
}

extern "C" int32_t GetLibraryVersionString(char *buffer, int16_t size) {
    if (buffer == nullptr || size < 1)
        return QX_TEXT_TRUNCATED;
    buffer[0] = '\0';
    // The file version "1, 4, 0, 0" as 1.4.0.0.
    char version[64];
    size_t n = 0;
    for (const char *p = QX_FILE_VERSION; *p != '\0' && n + 1 < sizeof version; ++p) {
        if (*p == ' ')
            continue;
        version[n++] = *p == ',' ? '.' : *p;
    }
    version[n] = '\0';
    char text[160];
    snprintf(text, sizeof text, "QXAPI.dll -- Ver. %s - date : %s", version, kBuildDate);
    size_t len = strlen(text);
    if (len < static_cast<size_t>(size)) {
        memcpy(buffer, text, len + 1);
        return 0;
    }
    memcpy(buffer, text, static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return QX_TEXT_TRUNCATED;
}

extern "C" QXAPI QX_Reply QXGetVersion(LPSTR Version, SHORT Size) {
    TraceWrite("QXGetVersion", Size, QX_TRACE_ENTRY);
    int32_t reply = GetLibraryVersionString(Version, Size);
    TraceWrite("QXGetVersion", reply, QX_TRACE_EXIT);
    return reply;
}

void QxProcessAttach(const char *folderOverride) {
    QxDebugOutput("QxAPI - DllMain( DLL_PROCESS_ATTACH ) -*- Inizio \n");
    QxTraceOpenLock();
    static std::atomic<bool> exitNoted{false};
    if (!exitNoted.exchange(true))
        std::atexit(NoteProcessExit);
    AttachFolder(folderOverride);
    QxTraceReset();
    ChooseTraceMode();

    char version[256];
    GetLibraryVersionString(version, static_cast<int16_t>(sizeof version));
    char line[512];
    snprintf(line, sizeof line, "%s - time : %s", version, kBuildTime);
    TraceWriteNewFile(1, line, 0, QX_TRACE_EXIT);
    snprintf(line, sizeof line, "PID = %d - QxApi.dll path : %s", static_cast<int>(GetCurrentProcessId()),
             g_libraryFolder);
    TraceWrite(line, 0, QX_TRACE_EXIT);

    // Named objects need no "Global\" name space here.
    g_ntFlag = 1;
    g_objectPrefix = "";
    TraceText("DllMain()  -*- GetVersionEx()  GetLastError( %d )", 0);

    ChooseTmpFolder();
    Sleep(111);

    g_metrixEnabled = ReadIniDvkMetrixEnabled();
    g_metrixMicrFont = ReadIniLogFontForMICR();
    TraceText("DllMain()  -*- DvkMetrix Enabled = %d", static_cast<int>(g_metrixEnabled));
    ReadIniFwDownload();

    TraceWrite("DllMain - case DLL_PROCESS_ATTACH", 0, QX_TRACE_EXIT);
    TraceText("QxAPI ---- Esco da DllMain( reason_called = DLL_PROCESS_ATTACH - Process ID = %d)\n",
              static_cast<int>(GetCurrentProcessId()));
}

void QxProcessDetach() {
    // Before anything a worker uses is given back or unloaded.
    QxStopWorkers();
    TraceWrite("DllMain - case DLL_PROCESS_DETACH", 0, QX_TRACE_ENTRY);
    using MetrixDetach = void (*)();
    if (FARPROC detach = QxLibraryEntry(QxLib::DvkMetrix, "MD_Dlldetach"))
        reinterpret_cast<MetrixDetach>(detach)();

    // Reservations of this process and the drivers' buffers.
    if (const Qx31DriverOps *ops = QxDriver<Qx31DriverOps>(); ops && ops->ProcessDetach)
        ops->ProcessDetach();
    if (const Qx120DriverOps *ops = QxDriver<Qx120DriverOps>(); ops && ops->ProcessDetach)
        ops->ProcessDetach();
    if (const Qx170DriverOps *ops = QxDriver<Qx170DriverOps>(); ops && ops->ProcessDetach)
        ops->ProcessDetach();
    if (const Qx6xxDriverOps *ops = QxDriver<Qx6xxDriverOps>(); ops && ops->ProcessDetach)
        ops->ProcessDetach();
    if (const Qx900DriverOps *ops = QxDriver<Qx900DriverOps>(); ops && ops->ProcessDetach)
        ops->ProcessDetach();

    QxLibrariesUnloadAtDetach();
    QxTraceCloseLock();

    // The embedded drivers go with the files this process wrote for them;
    // files of those names that it did not write are not its own.
    QxLegacyUnloadAll();
    for (HMODULE &module : g_slotLibraries) {
        if (module != nullptr)
            FreeLibrary(module);
        module = nullptr;
    }
    QxFwDownloadFree();
    if (QxFwTempFilesCleanup != nullptr)
        QxFwTempFilesCleanup();

    TraceWrite("DllMain - case DLL_PROCESS_DETACH", 0, QX_TRACE_EXIT);
    TraceText("QxAPI ---- Esco da DllMain( reason_called = DLL_PROCESS_DETACH - Process ID = %d)\n",
              static_cast<int>(GetCurrentProcessId()));
}

namespace {

__attribute__((constructor)) void QxApiLoad() noexcept {
    try {
        QxProcessAttach(nullptr);
    } catch (...) {
        // Nothing in the load makes it fail.
    }
}

__attribute__((destructor)) void QxApiUnload() noexcept {
    try {
        g_libraryUnload.store(true);
        EndHostCallsAndWorkers();
        QxProcessDetach();
    } catch (...) {
    }
}

} // namespace
