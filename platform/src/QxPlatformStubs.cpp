// Placeholders until each piece lands.
#include "QxWin.h"

extern "C" {

// The calls that create or open an object return a null handle and leave the last error as it was;
// only SetLastError() changes it here.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name) { return nullptr; }
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name) { return nullptr; }
BOOL SetEvent(HANDLE event) { return 0; }
BOOL ResetEvent(HANDLE event) { return 0; }
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name) { return nullptr; }
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) { return 0; }
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) { return nullptr; }
BOOL ReleaseMutex(HANDLE mutex) { return 0; }
BOOL CloseHandle(HANDLE object) { return 0; }
// Zero is WAIT_OBJECT_0: the caller sees a wait that succeeded at once, whatever the handle or
// timeout. Nothing blocks here.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return 0; }
// Zero reads as the first object being signalled, or all of them when waitAll is set.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD milliseconds) { return 0; }
DWORD QxNamedEventHolder(HANDLE event) { return 0; }
// The start routine is not called, so whatever param points to stays with the caller to free.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags, LPDWORD threadId) { return nullptr; }
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) { return 0; }
// All threads get the id 0, so ids cannot tell one thread from another.
DWORD GetCurrentThreadId(void) { return 0; }
DWORD GetCurrentProcessId(void) { return 0; }
// These calls leave the structure untouched. Entering returns at once and keeps no other thread
// out.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) {}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {}
void EnterCriticalSection(LPCRITICAL_SECTION cs) {}
// Zero means the section was not entered, so a caller takes its busy path and must not call
// LeaveCriticalSection.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return 0; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {}
// The interlocked calls return 0 and leave the variable as it was, so the result says nothing
// about its value.
LONG InterlockedIncrement(LONG volatile *value) { return 0; }
LONG InterlockedDecrement(LONG volatile *value) { return 0; }
LONG InterlockedExchange(LONG volatile *target, LONG value) { return 0; }
LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand) { return 0; }
// The tick count stands at 0, so the difference of two readings is 0 too and a loop waiting for
// time to pass does not end by itself.
DWORD GetTickCount(void) { return 0; }
ULONGLONG GetTickCount64(void) { return 0; }
void Sleep(DWORD milliseconds) {}
BOOL QueryPerformanceCounter(LARGE_INTEGER *count) { return 0; }
// Returns FALSE without writing the frequency; a caller must check the result before dividing by
// it.
BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency) { return 0; }
// The structure keeps what the caller had in it.
void GetLocalTime(LPSYSTEMTIME st) {}
void GetSystemTime(LPSYSTEMTIME st) {}
void QxClockSetVirtual(BOOL enable) {}
BOOL QxClockIsVirtual(void) { return 0; }
void QxClockAdvance(DWORD milliseconds) {}
void QxClockSetLocalTime(const SYSTEMTIME *st) {}
WORD RegisterClassA(const WNDCLASSA *wc) { return 0; }
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) { return 0; }
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height, HWND parent, HANDLE menu, HINSTANCE instance, LPVOID param) { return nullptr; }
BOOL DestroyWindow(HWND hwnd) { return 0; }
BOOL IsWindow(HWND hwnd) { return 0; }
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return 0; }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) { return 0; }
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return 0; }
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return 0; }
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) { return 0; }
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return 0; }
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) { return 0; }
// Zero is what GetMessageA returns for WM_QUIT, so the usual message loop ends at its first call.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) { return 0; }
BOOL TranslateMessage(const MSG *msg) { return 0; }
LRESULT DispatchMessageA(const MSG *msg) { return 0; }
void PostQuitMessage(int exitCode) {}
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) { return 0; }
BOOL KillTimer(HWND hwnd, UINT_PTR id) { return 0; }
void QxSetMessagePump(QxMessagePump pump, void *context) {}
BOOL QxPumpMessages(void) { return 0; }
HMODULE LoadLibraryA(LPCSTR name) { return nullptr; }
FARPROC GetProcAddress(HMODULE module, LPCSTR name) { return nullptr; }
BOOL FreeLibrary(HMODULE module) { return 0; }
// Zero characters and an untouched buffer, not even a closing NUL; the buffer may be read only if
// the caller filled it before.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) { return 0; }
HMODULE QxModuleOfAddress(const void *address) { return nullptr; }
DWORD QxModuleFolder(const void *address, LPSTR buffer, DWORD size) { return 0; }
// Zero differs from INVALID_FILE_ATTRIBUTES, so a path looks present, with no attribute bit set
// and thus not as a folder.
DWORD GetFileAttributesA(LPCSTR path) { return 0; }
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) { return 0; }
BOOL DeleteFileA(LPCSTR path) { return 0; }
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size, LPCSTR fileName) { return 0; }
// The result is 0 and not the caller's default; the string variant likewise does not copy its
// default.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) { return 0; }
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) { return 0; }
// Zero is ERROR_SUCCESS for the registry calls, yet no output argument is written, so callers
// should set theirs beforehand.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD access, PHKEY result) { return 0; }
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options, DWORD access, LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition) { return 0; }
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) { return 0; }
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD size) { return 0; }
LONG RegCloseKey(HKEY key) { return 0; }
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR sourceName) { return nullptr; }
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, void *sid, WORD numStrings, DWORD dataSize, LPCSTR *strings, LPVOID rawData) { return 0; }
BOOL DeregisterEventSource(HANDLE source) { return 0; }
void QxSetOperatorPrompt(QxOperatorPrompt prompt, void *context) {}
int QxAskOperator(LPCSTR text, LPCSTR caption, UINT type, int defaultAnswer) { return 0; }
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) { return 0; }

// One code for each thread, starting at 0, so a failure on one thread does not overwrite what
// another is about to read.
static thread_local DWORD t_lastError;
DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

}
