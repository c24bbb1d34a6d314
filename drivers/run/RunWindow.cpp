/*
 * Runs posted rounds on a thread of its own: Body makes the hidden window and signals ready_, and
 * Post queues message_, which Proc turns into one RunRoundsInPlace call. The whole run happens
 * inside that dispatch, so Body's own loop takes no message until it ends. window_ and quit_ cross
 * threads as atomics, while lock_ keeps Start, Stop and Started apart.
 */
#include "RunWindow.h"

#include <cstdio>

#include "DrvPump.h"
#include "QxWin.h"

namespace {

// The window of the thread a message is dispatched on.
thread_local RunWindow *t_window = nullptr;

} // namespace

LRESULT RunWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RunWindow *w = t_window;
    if (w != nullptr && msg == WM_CLOSE) {
        w->quit_.store(1);
        PostQuitMessage(0);
        return 0;
    }
    if (w != nullptr && msg == w->message_) {
        RunRoundsInPlace(w->rounds_);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

DWORD RunWindow::Body(LPVOID self) {
    RunWindow &l = *static_cast<RunWindow *>(self);
    // Set before the window is made, since CreateWindowExA already calls Proc on this thread.
    t_window = &l;
    char name[32];
    std::snprintf(name, sizeof name, "WLoop_%ld", static_cast<long>(GetTickCount()));
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = name;
    if (RegisterClassA(&wc) == 0)
        return 0;
    HWND w = CreateWindowExA(0, name, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (w == nullptr) {
        UnregisterClassA(name, nullptr);
        return 0;
    }
    l.window_.store(w);
    SetEvent(l.ready_);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Cleared before the window goes, so a later Post reads null and answers false.
    l.window_.store(nullptr);
    DestroyWindow(w);
    UnregisterClassA(name, nullptr);
    return 0;
}

bool RunWindow::Started() {
    std::lock_guard<std::mutex> g(lock_);
    return thread_.Started();
}

int32_t RunWindow::Start() {
    std::lock_guard<std::mutex> g(lock_);
    if (thread_.Started())
        return 0;
    if (ready_ == nullptr)
        ready_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    quit_.store(0);
    if (!thread_.Start(Body, this))
        return -1;
    // A Body that returns before SetEvent leaves this wait to run its full 5000 ms.
    if (WaitForSingleObject(ready_, kRunWindowReadyMs) != WAIT_OBJECT_0) {
        quit_.store(1);
        if (HWND w = window_.load())
            PostMessageA(w, WM_CLOSE, 0, 0);
        thread_.Join();
        return -1;
    }
    return 0;
}

bool RunWindow::Stop() {
    std::lock_guard<std::mutex> g(lock_);
    if (!thread_.Started())
        return false;
    // Raised before the message, so a run under way ends at its next Pump; SendMessageA returns
    // once Proc has handled the close.
    quit_.store(1);
    if (HWND w = window_.load())
        SendMessageA(w, WM_CLOSE, 0, 0);
    thread_.Join();
    return true;
}

bool RunWindow::Pump() const { return DrvPumpKeepingQuit() && !Quitting(); }

bool RunWindow::Post() {
    HWND w = window_.load();
    return w != nullptr && PostMessageA(w, message_, 0, 0);
}
