/* The kit's stand-ins for the Win32 calls the libraries make, on POSIX.
 *
 * Names, arguments and results follow Win32 so that code written against
 * it reads the same; only what the kit calls is here.  Everything lives in
 * libQxPlatform.so, shared by every library of the kit, so that a global
 * memory block allocated by one library can be freed by another.
 *
 * Memory: GlobalAlloc blocks are fixed (the handle is the pointer).  The
 * platform keeps a registry of live blocks: GlobalFree of a pointer it
 * never handed out, or of one already freed, is refused (returns the
 * handle, GetLastError() == ERROR_INVALID_HANDLE) and touches nothing. */
#ifndef QX_WIN_H
#define QX_WIN_H

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QXPLATFORM_BUILD)
#define QXWIN_API __attribute__((visibility("default")))
#else
#define QXWIN_API
#endif

/* ---- errors ---------------------------------------------------------- */
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_COMMAND 22L
#define ERROR_GEN_FAILURE 31L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L
#define ERROR_IO_PENDING 997L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_TIMEOUT 1460L

QXWIN_API DWORD GetLastError(void);
QXWIN_API void SetLastError(DWORD code);

/* ---- global memory --------------------------------------------------- */
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

QXWIN_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QXWIN_API HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
QXWIN_API LPVOID GlobalLock(HGLOBAL mem);
QXWIN_API BOOL GlobalUnlock(HGLOBAL mem);
QXWIN_API SIZE_T GlobalSize(HGLOBAL mem);
/* NULL on success; the handle back (and ERROR_INVALID_HANDLE) when it is
 * not a live block of the kit. */
QXWIN_API HGLOBAL GlobalFree(HGLOBAL mem);
/* TRUE when the pointer is the start of a live GlobalAlloc block. */
QXWIN_API BOOL QxGlobalIsLive(LPCVOID mem);

/* ---- handles, events, semaphores, mutexes, threads -------------------- */
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define MAXIMUM_WAIT_OBJECTS 64
#define EVENT_ALL_ACCESS 0x1F0003u
#define EVENT_MODIFY_STATE 0x0002u
#define SYNCHRONIZE 0x00100000u
#define SEMAPHORE_ALL_ACCESS 0x1F0003u

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);

/* Unnamed events live in the process.  A named event is shared by every
 * process of the machine: it is a lock file in the kit's lock folder
 * (QX_LOCK_DIR, by default /run/lock/qxkit or /tmp/qxkit-locks), held with
 * flock while the event is "taken", so a process that dies releases it.
 * Named events are meant to be used as the kit uses them: auto-reset,
 * initially signalled, waited to take and set to give back.  A leading
 * "Global\" or "Local\" is part of the name space only: both name the
 * same event as the bare name.
 *
 * - Inside one process all handles of a name share one state, so two
 *   threads of the process exclude each other too.
 * - SetEvent by the process that holds it gives it back; SetEvent by any
 *   other process (a forced release) frees it as well, for the next waiter.
 * - CreateEventA with initialState FALSE holds the event for its creator
 *   when the name is new.  manualReset is ignored for named events.
 * - A wait on a named event polls it every millisecond; WaitForMultiple-
 *   Objects with waitAll refuses named events (ERROR_INVALID_PARAMETER).
 * - The folder is created 2770 for the group "scanner" (0770 for the
 *   creator's group where there is no such group) and the files 0660, so
 *   every member of the group may use what any other made; a folder of an
 *   older kit is put right by its owner.  A folder that anyone may write
 *   to, or that is not a real folder, or that this user cannot write to,
 *   is refused (ERROR_ACCESS_DENIED).  Characters of a name other than letters,
 *   digits, '_', '-', '{' and '}' are written %XX, so a name never leaves
 *   the folder.
 * Semaphores and mutexes are named inside the process only. */
QXWIN_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
QXWIN_API HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
QXWIN_API BOOL SetEvent(HANDLE event);
QXWIN_API BOOL ResetEvent(HANDLE event);
QXWIN_API HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
QXWIN_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
QXWIN_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
QXWIN_API BOOL ReleaseMutex(HANDLE mutex);
QXWIN_API BOOL CloseHandle(HANDLE object);
QXWIN_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
QXWIN_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD milliseconds);
/* Pid of the process that holds a named event now, 0 when it is free or
 * unnamed. */
QXWIN_API DWORD QxNamedEventHolder(HANDLE event);
/* Why the last named event of this process could not be made or opened
 * (its folder, owner, group, mode and the system's reason), or "" when the
 * last one could.  Copies at most size-1 bytes and a NUL; answers the
 * whole length.  The same line goes to the system log each time, and
 * names what to put right (for a user outside group scanner, joining it). */
QXWIN_API DWORD QxLockFolderProblem(LPSTR text, DWORD size);

QXWIN_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                              LPVOID param, DWORD flags, LPDWORD threadId);
QXWIN_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QXWIN_API DWORD GetCurrentThreadId(void);
QXWIN_API DWORD GetCurrentProcessId(void);

QXWIN_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
QXWIN_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
QXWIN_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
QXWIN_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
QXWIN_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

QXWIN_API LONG InterlockedIncrement(LONG volatile *value);
QXWIN_API LONG InterlockedDecrement(LONG volatile *value);
QXWIN_API LONG InterlockedExchange(LONG volatile *target, LONG value);
QXWIN_API LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand);

/* ---- time --------------------------------------------------------------
 * One clock behind GetTickCount, Sleep, the performance counter, the local
 * time and every timed wait.  Tests switch it to virtual time: then Sleep
 * and timed waits that run out advance the virtual clock instead of
 * waiting, so a 10-second driver wait costs no real time, while an object
 * signalled by another thread still ends a wait at once.
 *
 * How virtual time passes: a timed wait (WaitFor..., GetMessageA for a
 * timer) that nothing satisfies lasts 1/speed of its time-out in real time
 * (speed 100 by default: a 6000 ms wait takes 60 ms), then moves the
 * virtual clock to its own deadline and reports the time-out.  Advances
 * made meanwhile by other threads do not cut it short, so a thread that
 * sleeps in a loop cannot make a peer's wait time out before the peer's
 * partner had its real-time share to answer.  Sleep adds its time to the
 * virtual clock at once and pauses for 1/speed of it, at most 1 ms, so a
 * polling loop does not starve the thread it waits for.  INFINITE waits
 * are real.  The virtual clock starts at the real tick count when it is
 * switched on; QxClockAdvance moves it on by hand. */
QXWIN_API DWORD GetTickCount(void);
QXWIN_API ULONGLONG GetTickCount64(void);
QXWIN_API void Sleep(DWORD milliseconds);
QXWIN_API BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
QXWIN_API BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);
QXWIN_API void GetLocalTime(LPSYSTEMTIME st);
QXWIN_API void GetSystemTime(LPSYSTEMTIME st);

QXWIN_API void QxClockSetVirtual(BOOL enable);
QXWIN_API BOOL QxClockIsVirtual(void);
QXWIN_API void QxClockAdvance(DWORD milliseconds);
/* Real-time share of a virtual wait: a wait of T ms lasts T / factor real
 * ms at most (factor 0 counts as 1). */
QXWIN_API void QxClockSetVirtualSpeed(DWORD factor);
/* Fixed local time for tests: GetLocalTime answers exactly this until
 * called with NULL, which restores the running one. */
QXWIN_API void QxClockSetLocalTime(const SYSTEMTIME *st);

/* ---- windows and messages ----------------------------------------------
 * Hidden windows only: a window belongs to the thread that created it and
 * its procedure runs in that thread when the thread dispatches. */
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HANDLE hIcon;
    HANDLE hCursor;
    HANDLE hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

/* WM_CREATE's lParam points to this record. */
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HANDLE hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

QXWIN_API WORD RegisterClassA(const WNDCLASSA *wc);
QXWIN_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
QXWIN_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HANDLE menu, HINSTANCE instance, LPVOID param);
QXWIN_API BOOL DestroyWindow(HWND hwnd);
QXWIN_API BOOL IsWindow(HWND hwnd);
QXWIN_API LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
QXWIN_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
QXWIN_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
QXWIN_API BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
QXWIN_API BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
QXWIN_API LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
QXWIN_API BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
QXWIN_API BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
QXWIN_API BOOL TranslateMessage(const MSG *msg);
QXWIN_API LRESULT DispatchMessageA(const MSG *msg);
QXWIN_API void PostQuitMessage(int exitCode);
QXWIN_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
QXWIN_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

/* Queues: a thread gets its queue at its first message call (or window);
 * PostThreadMessageA to a thread without one fails with
 * ERROR_INVALID_THREAD_ID.  Messages come in Windows' order: messages sent
 * from other threads (run inside Peek/Get), posted messages in order, then
 * WM_QUIT, then due timers (WM_TIMER; periods under 10 ms count as 10).
 * A window's queue, windows and timers go when its thread ends.
 *
 * A host with its own event loop (a Qt program) registers a pump; every
 * wait that pumps the caller's messages calls QxPumpMessages() in each
 * slice, which runs the host's pump (on the pumping thread) and then
 * dispatches what the thread's own queue holds at that moment.  Returns
 * FALSE while a WM_QUIT is pending on this thread; the WM_QUIT stays in the
 * queue, so the host's own GetMessageA loop still ends on it. */
typedef void (*QxMessagePump)(void *context);
QXWIN_API void QxSetMessagePump(QxMessagePump pump, void *context);
QXWIN_API BOOL QxPumpMessages(void);

/* ---- libraries ---------------------------------------------------------
 * "X.dll" (or "X") names libX.so in the folder of the library whose code
 * calls LoadLibraryA; an absolute folder part is kept, a relative one is
 * taken from that folder.  A name that is already a shared object name
 * without a folder ("libssl.so.3") goes to the system's search.  The
 * current directory is never used or changed.  A module handle is the
 * loader's handle of the library; GetProcAddress and GetModuleFileNameA
 * refuse handles of modules that are not loaded.
 *
 * Attach: a library cannot refuse dlopen from its constructor, so the
 * first LoadLibraryA of a module that exports QX_MODULE_ATTACH_ENTRY
 * (BOOL (void)) calls it; FALSE unloads the module again and answers NULL
 * with ERROR_DLL_INIT_FAILED, as a failed DllMain would.  Later loads of a
 * module already in the process do not call it.  Detach is the module's
 * destructor. */
#define QX_MODULE_ATTACH_ENTRY "QxModuleAttach"
QXWIN_API HMODULE LoadLibraryA(LPCSTR name);
/* The same, beside the module that holds `anchor`.  Code of the kit calls
 * LoadLibraryA through the macro below, which anchors the call in the
 * calling module itself: a return address names the wrong module when the
 * compiler turns the call into a tail call. */
QXWIN_API HMODULE QxLoadLibraryBeside(LPCSTR name, const void *anchor);
#if !defined(QXPLATFORM_BUILD) && defined(__GNUC__)
extern void *__dso_handle; /* one per module, from the compiler's start files */
#define LoadLibraryA(name) QxLoadLibraryBeside((name), &__dso_handle)
#endif
QXWIN_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
QXWIN_API BOOL FreeLibrary(HMODULE module);
/* NULL module: the host program (/proc/self/exe). */
QXWIN_API DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
/* The module that holds an address (a function of the asking library). */
QXWIN_API HMODULE QxModuleOfAddress(const void *address);
/* Folder of the module holding an address, without a trailing '/'. */
QXWIN_API DWORD QxModuleFolder(const void *address, LPSTR buffer, DWORD size);

/* ---- files and folders ------------------------------------------------ */
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
QXWIN_API DWORD GetFileAttributesA(LPCSTR path);
QXWIN_API BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
QXWIN_API BOOL DeleteFileA(LPCSTR path);

/* ---- the user's own folders --------------------------------------------
 * Where a program keeps what it writes (settings, images, reports): its own
 * folder when this user may write there and the program is not installed,
 * else the user's folder of the kind with the program's name under it.
 * Installed means: the folder holds no libQxPlatform.so* itself (a build
 * tree or an unpacked copy keeps the kit beside its programs) and is a
 * system folder (under /usr, /bin, /sbin, /lib, /opt or /etc) or a bin/
 * whose sibling lib/ or lib64/ (or a multiarch folder in it) holds the kit;
 * every user, root included, then writes to the user's folders.
 * QX_USER_CONFIG is $XDG_CONFIG_HOME (default ~/.config), QX_USER_DATA $XDG_DATA_HOME
 * (default ~/.local/share); a relative XDG value is ignored, as the XDG
 * rules say.  The user's folder is made 0700 when missing.  The answer is
 * the length of the folder written to buffer with a trailing '/'; 0 when
 * neither folder can be written, and buffer then says which and why.
 */
#define QX_USER_CONFIG 0
#define QX_USER_DATA 1
QXWIN_API DWORD QxWritableFolder(LPCSTR ownFolder, int kind, LPCSTR program, LPSTR buffer, DWORD size);

/* ---- INI files ----------------------------------------------------------
 * Windows semantics: sections and keys match without regard to case (the
 * first section and key of a name count), lines whose first non-blank is
 * ';' are comments, values are trimmed, quotes around a value are removed,
 * the result is cut to the caller's size (size - 1 characters and a NUL;
 * the result is the count copied), a missing file reads as empty.  The
 * default loses its trailing blanks.  A NULL section lists the section
 * names, a NULL key the keys of the section (each with its NUL, then one
 * more NUL; a list cut short ends in two NULs and answers size - 2).
 * GetPrivateProfileIntA: a missing or empty value gives the default;
 * otherwise blanks, a sign and decimal (or 0x hex) digits up to the first
 * other character.  WritePrivateProfileStringA creates the file, the
 * section and the key as needed; a NULL value deletes the key, a NULL key
 * the section; texts holding a line break are refused. */
QXWIN_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                                         DWORD size, LPCSTR fileName);
QXWIN_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
QXWIN_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

/* ---- registry ------------------------------------------------------------
 * HKEY_LOCAL_MACHINE only, kept in an INI-format file: the key path is the
 * section, the value name the key.  The file is QX_REGISTRY_FILE, by
 * default /etc/qxkit/registry.ini.  Values are written
 *     [SOFTWARE\MIDEL Technologies]
 *     TracePath="/var/log/qxkit"       REG_SZ (an unquoted text is one too)
 *     TraceEnabled=dword:00000001      REG_DWORD, hexadecimal
 *     EventMessageFile=expand:"..."    REG_EXPAND_SZ
 *     Blob=hex:01,ff                   REG_BINARY
 * and "@" names the key's default value.  Results are Win32 error codes. */
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
QXWIN_API LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD access, PHKEY result);
QXWIN_API LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options, DWORD access,
                               LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
QXWIN_API LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);
QXWIN_API LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                              DWORD size);
QXWIN_API LONG RegCloseKey(HKEY key);

/* ---- event log, on syslog --------------------------------------------- */
#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
QXWIN_API HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName);
QXWIN_API BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, void *sid, WORD numStrings,
                            DWORD dataSize, LPCSTR *strings, LPVOID rawData);
QXWIN_API BOOL DeregisterEventSource(HANDLE source);
/* Tests (or a host) may take the event lines instead of syslog; the ident
 * of a syslog line is the source name, the text the strings joined by
 * blanks.  NULL restores syslog. */
typedef void (*QxEventLogSink)(void *context, LPCSTR source, WORD type, DWORD eventId, LPCSTR text);
QXWIN_API void QxSetEventLogSink(QxEventLogSink sink, void *context);

/* ---- operator prompts ----------------------------------------------------
 * In place of the few message boxes the libraries show.  The host sets a
 * prompt; without one, MessageBoxA answers the default the caller gives in
 * QxAskOperator (MessageBoxA itself answers IDOK for MB_OK boxes, IDNO for
 * yes/no questions, IDCANCEL for OK/Cancel ones). */
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_YESNO 0x4u
#define MB_ICONERROR 0x10u
#define MB_ICONQUESTION 0x20u
#define MB_ICONWARNING 0x30u
#define MB_ICONINFORMATION 0x40u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
typedef int (*QxOperatorPrompt)(void *context, LPCSTR text, LPCSTR caption, UINT type);
QXWIN_API void QxSetOperatorPrompt(QxOperatorPrompt prompt, void *context);
QXWIN_API int QxAskOperator(LPCSTR text, LPCSTR caption, UINT type, int defaultAnswer);
QXWIN_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
/* A number asked of the operator (a dialog with a caption, a text and one
 * number field).  The prompt answers IDOK with *number set, or IDCANCEL.
 * QxAskNumber: IDOK (number set), IDCANCEL, or 0 when no prompt is set. */
typedef int (*QxNumberPrompt)(void *context, LPCSTR caption, LPCSTR text, INT *number);
QXWIN_API void QxSetNumberPrompt(QxNumberPrompt prompt, void *context);
QXWIN_API int QxAskNumber(LPCSTR caption, LPCSTR text, INT *number);

#ifdef __cplusplus
}
#endif

#endif /* QX_WIN_H */
