// Event log on syslog, operator prompts, and file attribute helpers.
#include "QxPlatformInternal.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace qxp {
namespace {

struct EventSource : Object {
    std::string name;
    bool ready() override { return false; }
};

// Process-wide callbacks, each stored with the context handed back to it. The one lock guards all
// fields, including the growth of idents.
struct Hooks {
    std::mutex lock;
    QxOperatorPrompt prompt = nullptr;
    void *promptContext = nullptr;
    QxEventLogSink sink = nullptr;
    void *sinkContext = nullptr;
    // syslog keeps the ident pointer: the texts live as long as the process.
    std::set<std::string> idents;
};

// The object is never deleted, so logging stays possible while other static objects are being
// destroyed at exit.
Hooks &hooks()
{
    static Hooks *h = new Hooks;
    return *h;
}

int priorityOf(WORD type)
{
    // The type is tested as bits and the most severe wins: error and warning set together give
    // LOG_ERR. Anything else, zero included, logs as LOG_INFO.
    if (type & EVENTLOG_ERROR_TYPE)
        return LOG_ERR;
    if (type & EVENTLOG_WARNING_TYPE)
        return LOG_WARNING;
    return LOG_INFO;
}

DWORD fileError(int err)
{
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

// Hands the event to the installed sink, or to syslog when there is none.
void systemLog(const std::string &source, WORD type, DWORD eventId, const std::string &text)
{
    Hooks &h = hooks();
    std::unique_lock<std::mutex> lk(h.lock);
    if (h.sink) {
        QxEventLogSink sink = h.sink;
        void *context = h.sinkContext;
        // The lock is not recursive, so it is released before the call; a sink that sets hooks or
        // logs again would otherwise deadlock. A call under way may still use the old context
        // after a swap.
        lk.unlock();
        sink(context, source.c_str(), type, eventId, text.c_str());
        return;
    }
    // Set nodes never move, so the pointer given to openlog stays good as more names arrive, and a
    // repeated source reuses its first copy. The lock is held through syslog so another thread
    // cannot switch the ident in between.
    const std::string &ident = *h.idents.insert(source).first;
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    // The fixed format keeps percent signs in the text from being read as conversions.
    syslog(priorityOf(type), "%s", text.c_str());
}

}  // namespace qxp

using namespace qxp;

extern "C" {

// ---- event log ---------------------------------------------------------------
HANDLE RegisterEventSourceA(LPCSTR, LPCSTR sourceName)
{
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto src = std::make_shared<EventSource>();
        src->name = sourceName;
        return handleInsert(std::move(src));
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}


BOOL ReportEventA(HANDLE source, WORD type, WORD, DWORD eventId, void *, WORD numStrings, DWORD, LPCSTR *strings,
                  LPVOID)
{
    // The cast turns away handles of other kinds, and the shared pointer keeps the name alive if
    // the source is deregistered meanwhile.
    auto src = std::dynamic_pointer_cast<EventSource>(handleGet(source));
    if (!src) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    try {
        std::string text;
        // Strings are joined by single spaces and a null entry counts as empty, so "a", null, "b"
        // gives two spaces between a and b. A null array logs an empty text.
        for (WORD i = 0; strings && i < numStrings; ++i) {
            if (i)
                text += ' ';
            text += strings[i] ? strings[i] : "";
        }
        systemLog(src->name, type, eventId, text);
        return TRUE;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL DeregisterEventSource(HANDLE source)
{
    // Checks the kind first, so that this call cannot close some other type of handle.
    if (!std::dynamic_pointer_cast<EventSource>(handleGet(source))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(source);
}

void QxSetEventLogSink(QxEventLogSink sink, void *context)
{
    // Sink and context change under one lock, so systemLog never pairs a new sink with an old
    // context. A null sink brings syslog back.
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().sink = sink;
    hooks().sinkContext = context;
}

// ---- operator prompts ----------------------------------------------------------
void QxSetOperatorPrompt(QxOperatorPrompt prompt, void *context)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().prompt = prompt;
    hooks().promptContext = context;
}

int QxAskOperator(LPCSTR text, LPCSTR caption, UINT type, int defaultAnswer)
{
    QxOperatorPrompt prompt;
    void *context;
    {
        // Copied under the lock but called outside it, so a prompt waiting for an answer does not
        // hold up logging.
        std::lock_guard<std::mutex> g(hooks().lock);
        prompt = hooks().prompt;
        context = hooks().promptContext;
    }
    if (!prompt)
        return defaultAnswer;
    return prompt(context, text ? text : "", caption ? caption : "", type);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    // Unattended, a question is answered no and an OK/Cancel box cancelled.
    UINT buttons = type & 0xFu;
    // Only the low four bits choose the buttons: 0x24 masks to 4, MB_YESNO, and so defaults to
    // IDNO.
    int answer = buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
    return QxAskOperator(text, caption, type, answer);
}

// ---- files and folders ---------------------------------------------------------
DWORD GetFileAttributesA(LPCSTR path)
{
    struct stat st{};
    if (!path || stat(path, &st) != 0) {
        SetLastError(path ? fileError(errno) : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Directories return before the write test, so one without write permission is not reported as
    // read-only.
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return access(path, W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (!path || mkdir(path, 0777) != 0) {
        // ENOENT from mkdir means a missing parent, hence path-not-found instead of the
        // file-not-found that fileError would give.
        SetLastError(path ? (errno == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(errno)) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path)
{
    struct stat st{};
    // lstat looks at a link itself, so a dangling link can still be deleted and a link to a
    // directory is not taken for one.
    if (!path || lstat(path, &st) != 0) {
        SetLastError(path ? fileError(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || unlink(path) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
