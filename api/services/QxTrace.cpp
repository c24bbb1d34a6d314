// The trace writer: one line per call to the API trace file, a batch file,
// the debugger output or the host's function.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/QxStartup.h"
#include "services/QxTraceState.h"
#include "QxWin.h"

namespace {

QxTraceState g_trace;
std::atomic<QxDebugSink> g_debugSink{nullptr};

// A line waits for the lock at most this many times 1 ms, then goes anyway.
constexpr int kLockWaits = 101;

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Formats twice: once to measure, once to write. The first pass uses up its argument list, hence
// the copy. An empty result or a format error gives an empty string.
std::string FormatV(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

void TakeLock() {
    HANDLE lock = g_trace.lock;
    if (lock == nullptr)
        return;
    for (int i = 0; i < kLockWaits; ++i) {
        // Anything but a timeout ends the wait, including a failed wait, so a bad handle does not
        // cost all the tries.
        if (WaitForSingleObject(lock, 1) != WAIT_TIMEOUT)
            return;
    }
}

void GiveLock() {
    if (g_trace.lock != nullptr)
        SetEvent(g_trace.lock);
}

// Appends one line; the file is created for its owner only.
void AppendToFile(const char *path, const std::string &line) {
    // Opened anew for each line, so a file renamed by the rotation is simply created again;
    // O_APPEND puts each write at the current end.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    // write may accept only part of the line, so the rest is offered again; an error drops what
    // remains.
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Host lines carry no closing line feed, the other modes do. An unknown kind gives null, which
// WriteLine turns into an empty line.
const char *LineFormat(int32_t mode, int16_t kind) {
    bool host = mode == QX_TRACE_HOST;
    switch (kind) {
    case QX_TRACE_ENTRY:
        return host ? "\n%s - %d - Function called %s, Parameter = %d" : "\n%s - %d - Function called %s, Parameter = %d\n";
    case QX_TRACE_EXIT:
        return host ? "%s - %d - %s, reply = %d" : "%s - %d - %s, reply = %d\n";
    case QX_TRACE_TEXT:
        return host ? "%s - %d - %s" : "%s - %d - %s\n";
    default:
        return nullptr;
    }
}

void WriteLine(int32_t mode, const char *text, int32_t value, int16_t kind) {
    if (text == nullptr)
        text = "";
    char stamp[32];
    QxTraceStamp(stamp, sizeof stamp);
    int thread = static_cast<int>(GetCurrentThreadId());
    const char *format = LineFormat(mode, kind);

    std::string line;
    if (format != nullptr) {
        // The text format has three placeholders and the others four, so value is passed only
        // where it is printed.
        line = kind == QX_TRACE_TEXT ? Format(format, stamp, thread, text) : Format(format, stamp, thread, text, value);
    }
    // The line is built before the lock is taken, so other writers wait only for the output
    // itself.
    TakeLock();
    switch (mode) {
    case QX_TRACE_FILE:
    case QX_TRACE_BATCH:
        // The size is checked before the append and under the lock, so a file can pass maxSize by
        // its last line before it is moved away.
        RotateTraceFile(g_trace.traceFile);
        AppendToFile(g_trace.traceFile, line);
        break;
    case QX_TRACE_DEBUGGER:
        if (format != nullptr) {
            // The limit counts the terminator, so a cut line keeps QX_TRACE_LINE_BUFFER - 1
            // characters and loses its line feed.
            if (line.size() >= QX_TRACE_LINE_BUFFER)
                line.resize(QX_TRACE_LINE_BUFFER - 1);
            QxDebugOutput(line.c_str());
        }
        break;
    case QX_TRACE_HOST: {
        // Loaded once, because QXEnableRangerTrace may clear it between the test and the call. The
        // function runs with the lock held, so its running time delays other writers.
        QXTRACEPROC host = g_trace.host.load();
        if (line.size() >= QX_TRACE_LINE_BUFFER)
            line.resize(QX_TRACE_LINE_BUFFER - 1);
        if (host != nullptr)
            host(line.c_str());
        break;
    }
    default:
        break;
    }
    GiveLock();
}

} // namespace

QxTraceState &QxTraceStateRef() { return g_trace; }

const char *const kTraceLockName = "{6E1F3A52-9C4B-4D27-8B1E-5A0C7D2F4E91}";

void QxTraceOpenLock() {
    if (g_trace.lock != nullptr)
        return;
    // Auto-reset and initially signalled: the first waiter passes, and each SetEvent lets one more
    // through. The fixed name makes every opener share one event; opening it is the fallback when
    // creation is refused.
    HANDLE lock = CreateEventA(nullptr, FALSE, TRUE, kTraceLockName);
    if (lock == nullptr)
        lock = OpenEventA(EVENT_ALL_ACCESS, FALSE, kTraceLockName);
    g_trace.lock = lock;
}

void QxTraceCloseLock() {
    if (g_trace.lock != nullptr)
        CloseHandle(g_trace.lock);
    // With a null handle TakeLock and GiveLock do nothing, so the lines QxProcessDetach writes
    // after this call still go out, without the lock.
    g_trace.lock = nullptr;
}

void QxSetDebugSink(QxDebugSink sink) { g_debugSink.store(sink); }

void QxDebugOutput(const char *text) {
    QxDebugSink sink = g_debugSink.load();
    if (sink != nullptr)
        sink(text);
    else
        syslog(LOG_USER | LOG_DEBUG, "%s", text);
}

void QxTraceStamp(char *out, size_t capacity) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    // Values out of range fall back to the first entry, which keeps the index inside the name
    // tables.
    unsigned month = st.wMonth >= 1 && st.wMonth <= 12 ? st.wMonth - 1u : 0u;
    unsigned weekday = st.wDayOfWeek <= 6 ? st.wDayOfWeek : 0u;
    // The standard 24-character text of a time: "Wed Oct 27 14:03:07 2020\n".
    char text[64];
    snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kWeekdays[weekday], kMonths[month],
             static_cast<int>(st.wDay), static_cast<int>(st.wHour), static_cast<int>(st.wMinute),
             static_cast<int>(st.wSecond), static_cast<int>(st.wYear));
    char stamp[64];
    // Drops the weekday and puts the milliseconds before the year: "Wed Oct 27 14:03:07 2020" at
    // 123 ms becomes "Oct 27 14:03:07.123 2020". Offsets 4 and 20 rely on the fixed widths above.
    snprintf(stamp, sizeof stamp, "%.15s.%hu %4s", text + 4, static_cast<unsigned short>(st.wMilliseconds),
             text + 20);
    size_t len = strlen(stamp);
    if (len > 0)
        stamp[len - 1] = '\0'; // the line feed of the time text
    snprintf(out, capacity, "%.31s", stamp);
}

// Must run before ChooseTraceMode, which sets only the fields of the mode it picks. The lock is
// left alone, since QxProcessAttach has opened it by then.
void QxTraceReset() {
    g_trace.mode.store(QX_TRACE_OFF);
    g_trace.traceFile[0] = '\0';
    g_trace.maxSize = QX_TRACE_MAX_SIZE_DEFAULT;
    g_trace.tracePath[0] = '\0';
    g_trace.rotationCounter = 1;
    g_trace.host.store(nullptr);
}

extern "C" {

int QxTraceIsOn(void) { return g_trace.mode.load(std::memory_order_relaxed) != QX_TRACE_OFF; }

const char *QxTraceFileName(void) { return g_trace.traceFile; }

void TraceWrite(const char *text, int32_t value, int16_t kind) {
    // Read once and handed on, so a line's format and its destination agree even if another thread
    // switches the mode meanwhile.
    int32_t mode = g_trace.mode.load(std::memory_order_relaxed);
    if (mode == QX_TRACE_OFF)
        return;
    try {
        WriteLine(mode, text, value, kind);
    } catch (...) {
        // The writer never fails its caller; a line without memory is lost.
    }
}


void TraceText(const char *format, ...) {
    // Tested before formatting, so a call costs little while tracing is off.
    if (g_trace.mode.load(std::memory_order_relaxed) == QX_TRACE_OFF)
        return;
    va_list args;
    va_start(args, format);
    try {
        std::string text = FormatV(format, args);
        TraceWrite(text.c_str(), 0, QX_TRACE_TEXT);
    } catch (...) {
        // A line without memory is lost; the caller goes on.
    }
    va_end(args);
}

// A nonzero start opens a new time-stamped file in batch mode only; in other modes the line is
// just written.
void TraceWriteNewFile(int32_t start, const char *text, int32_t value, int16_t kind) {
    if (start != 0 && g_trace.mode.load() == QX_TRACE_BATCH) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        // Date as month/day/two-digit year and time as hh:mm:ss, then the
        // stamp "20yymmdd_hhmmss".
        char date[16], time[16], stamp[32];
        snprintf(date, sizeof date, "%02u/%02u/%02u", st.wMonth % 100u, st.wDay % 100u, st.wYear % 100u);
        snprintf(time, sizeof time, "%02u:%02u:%02u", st.wHour % 100u, st.wMinute % 100u, st.wSecond % 100u);
        // Picks the digits by fixed offsets: "10/27/20" and "14:03:07" give "20201027_140307". The
        // % 100 above keeps every field at two digits, which the offsets need.
        snprintf(stamp, sizeof stamp, "20%.2s%.2s%.2s_%.2s%.2s%.2s", date + 6, date, date + 3, time, time + 3,
                 time + 6);
        char name[QX_TRACE_PATH_MAX];
        int n;
        if (g_trace.tracePath[0] != '\0')
            n = snprintf(name, sizeof name, "%s/%s_%s.txt", g_trace.tracePath, "QxApiTrace", stamp);
        else
            n = snprintf(name, sizeof name, "%s%s/%s_%s.txt", QxLibraryFolder(), "DvkTrace_Batch", "QxApiTrace",
                         stamp);
        // A name that does not fit keeps the current file.
        if (n > 0 && static_cast<size_t>(n) < sizeof name) {
            memcpy(g_trace.traceFile, name, static_cast<size_t>(n) + 1);
            // Rotated parts of the new file count from _001 again.
            g_trace.rotationCounter = 1;
        }
    }
    TraceWrite(text, value, kind);
}

void RotateTraceFile(const char *path) {
    if (path == nullptr || path[0] == '\0')
        return;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (static_cast<uint64_t>(st.st_size) <= g_trace.maxSize)
        return;
    size_t len = strlen(path);
    if (len < 4)
        return;
    // Cuts the last four characters, taken to be ".txt" without a check: "QxApiTrace.txt" becomes
    // "QxApiTrace_old.txt" in file mode, or "QxApiTrace_001.txt" otherwise.
    std::string base(path, len - 4);
    int32_t mode = g_trace.mode.load();
    std::string rotated;
    if (mode == QX_TRACE_FILE) {
        rotated = base + "_old.txt";
    } else {
        char number[16];
        snprintf(number, sizeof number, "_%03d.txt", static_cast<int>(g_trace.rotationCounter));
        rotated = base + number;
    }
    // In file mode this discards the previous _old file, so one older part is kept; the numbered
    // names keep several. The next append creates path afresh.
    unlink(rotated.c_str());
    rename(path, rotated.c_str());
    if (mode != QX_TRACE_FILE)
        ++g_trace.rotationCounter;
}

QX_Reply QXAPI QXEnableRangerTrace(QXTRACEPROC TraceProc) {
    TraceWrite("QXEnableRangerTrace", 0, QX_TRACE_ENTRY);
    // A null function, or any trace already on, clears the host function. The exchange then
    // switches off host mode alone, so a file, batch or debugger trace goes on. A second enabling
    // call therefore ends host tracing.
    if (TraceProc == nullptr || g_trace.mode.load() != QX_TRACE_OFF) {
        g_trace.host.store(nullptr);
        int32_t expected = QX_TRACE_HOST;
        g_trace.mode.compare_exchange_strong(expected, QX_TRACE_OFF);
    } else {
        // Stored before the mode, so host mode is not switched on without a function to call.
        g_trace.host.store(TraceProc);
        g_trace.mode.store(QX_TRACE_HOST);
        char version[256];
        GetLibraryVersionString(version, static_cast<int16_t>(sizeof version));
        TraceWriteNewFile(1, version, 0, QX_TRACE_ENTRY);
        char line[QX_TRACE_PATH_MAX + 64];
        snprintf(line, sizeof line, "QxApi.dll created at : %s, %s", QxBuildDate(), QxBuildTime());
        TraceWrite(line, 0, QX_TRACE_EXIT);
        snprintf(line, sizeof line, "QxApi.dll path : %s", QxLibraryFolder());
        TraceWrite(line, 0, QX_TRACE_EXIT);
    }
    // Reaches the host when tracing was just enabled; after host mode was switched off it writes
    // nothing.
    TraceWrite("QXEnableRangerTrace", 0, QX_TRACE_EXIT);
    return 0;
}

} // extern "C"
