/*
 * Exercises the message side of the platform layer: posting and sending to windows, quit handling,
 * filtered peeks, the host pump hook and timers. Each window gets a pointer to a record at
 * creation, and its procedure logs what it receives there for the test to compare. One test runs
 * the window on its own thread; the others use the test thread, whose queue outlives each test.
 * Destroying a window posts WM_QUIT, so those tests take it out before ending, or a later loop
 * would stop early.
 */
#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The two vectors grow in step: params[i] is the wParam of messages[i]. The window keeps a bare
// pointer to this, so it must outlive the window.
struct Seen {
    std::vector<UINT> messages;
    std::vector<WPARAM> params;
};

LRESULT recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_CREATE has stored the pointer, so anything delivered earlier goes unrecorded.
    auto *seen = reinterpret_cast<Seen *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (msg == WM_CREATE) {
        auto *cs = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return 0;
    }
    // WM_DESTROY is left out, which keeps WM_CLOSE the last entry of a closed window.
    if (seen && msg != WM_DESTROY) {
        seen->messages.push_back(msg);
        seen->params.push_back(wParam);
    }
    if (msg == WM_USER + 50)
        return LRESULT(wParam * 2);
    if (msg == WM_DESTROY)
        PostQuitMessage(3);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void registerClass()
{
    static bool done = false;
    if (done)
        return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "QxRecorder";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Registering twice is deliberate: the second try must fail and name the reason.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    done = true;
}

HWND makeWindow(Seen *seen)
{
    registerClass();
    // The class was registered as "QxRecorder"; the lower-case spelling checks that the lookup
    // ignores case.
    return CreateWindowExA(0, "qxrecorder", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, seen);
}

// A window thread: creates its window, reports it, runs its loop until
// WM_QUIT and answers the quit code.
struct WindowThread {
    Seen seen;
    HWND hwnd = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static DWORD run(LPVOID param)
    {
        auto *self = static_cast<WindowThread *>(param);
        // A window's messages go to the thread that created it, so creation has to happen here and
        // not in the test thread.
        self->hwnd = makeWindow(&self->seen);
        // Set only after hwnd is written, since the test reads hwnd as soon as this wait ends.
        SetEvent(self->ready);
        MSG msg;
        // GetMessageA gives 0 for WM_QUIT and -1 on error, so the comparison ends the loop for
        // both.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        return DWORD(msg.wParam);
    }
};

int g_pumpCalls = 0;
void countingPump(void *context)
{
    ++g_pumpCalls;
    if (g_pumpCalls == 3)
        SetEvent(static_cast<HANDLE>(context));
}

int g_timerProcCalls = 0;
void timerProc(HWND, UINT msg, UINT_PTR, DWORD)
{
    if (msg == WM_TIMER)
        ++g_timerProcCalls;
}

}  // namespace

TEST(Messages, PostedMessagesReachTheProcedureInOrder)
{
    WindowThread wt;
    HANDLE th = CreateThread(nullptr, 0, WindowThread::run, &wt, 0, nullptr);
    WaitForSingleObject(wt.ready, INFINITE);
    ASSERT_TRUE(IsWindow(wt.hwnd));
    // The messages cycle through WM_USER + 1 to + 3 while wParam counts 0 to 99, so the order
    // shows across different messages.
    for (WPARAM i = 0; i < 100; ++i)
        ASSERT_TRUE(PostMessageA(wt.hwnd, WM_USER + 1 + UINT(i % 3), i, 0));
    EXPECT_EQ(SendMessageA(wt.hwnd, WM_USER + 50, 21, 0), 42);  // served by the window's thread
    PostMessageA(wt.hwnd, WM_CLOSE, 0, 0);  // DefWindowProc destroys, WM_DESTROY quits
    EXPECT_EQ(WaitForSingleObject(th, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, 3u);
    // 100 posted, the one sent and WM_CLOSE make 102.
    ASSERT_EQ(wt.seen.messages.size(), 102u);
    // The sent message may overtake posted ones; the posted ones keep
    // their order.
    std::vector<WPARAM> posted;
    for (size_t i = 0; i < wt.seen.messages.size(); ++i)
        if (wt.seen.messages[i] != WM_USER + 50 && wt.seen.messages[i] != WM_CLOSE)
            posted.push_back(wt.seen.params[i]);
    ASSERT_EQ(posted.size(), 100u);
    for (WPARAM i = 0; i < 100; ++i)
        EXPECT_EQ(posted[i], i);
    EXPECT_EQ(wt.seen.messages.back(), WM_CLOSE);
    EXPECT_FALSE(IsWindow(wt.hwnd));
    EXPECT_FALSE(PostMessageA(wt.hwnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    CloseHandle(th);
    CloseHandle(wt.ready);
}

TEST(Messages, QuitComesAfterPostedMessages)
{
    MSG msg;
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 1, 2);
    // Posted before anything is read, yet the quit must wait until the queued message has been
    // taken.
    PostQuitMessage(9);
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_USER + 7);
    EXPECT_EQ(msg.hwnd, nullptr);
    // Any message range lets WM_QUIT through.
    EXPECT_EQ(GetMessageA(&msg, nullptr, WM_USER, WM_USER + 5), FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, PeekFiltersAndKeeps)
{
    Seen seen;
    HWND hwnd = makeWindow(&seen);
    PostMessageA(hwnd, WM_USER + 1, 1, 0);
    PostMessageA(hwnd, WM_USER + 2, 2, 0);
    MSG msg;
    // The filter skips the older message, and PM_NOREMOVE leaves the match queued for the next
    // peek to find again.
    ASSERT_TRUE(PeekMessageA(&msg, hwnd, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessageA(&msg, hwnd, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.hwnd, hwnd);
    DispatchMessageA(&msg);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // Message 2 was removed but not dispatched, so the procedure saw only message 1.
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // from WM_DESTROY
}

TEST(Messages, PostThreadMessageNeedsAQueue)
{
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
}

TEST(Messages, PumpingWaitCallsTheHostPumpAndDispatches)
{
    Seen seen;
    HWND hwnd = makeWindow(&seen);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_pumpCalls = 0;
    QxSetMessagePump(countingPump, done);
    PostMessageA(hwnd, WM_USER + 1, 5, 0);
    // The shape of a driver's wait that pumps the caller's messages.
    int slices = 0;
    // The third pump call sets the event, so the fourth check ends the loop; the limit of 100
    // stops a pump that is never called from hanging the test.
    while (WaitForSingleObject(done, 0) == WAIT_TIMEOUT && slices < 100) {
        ASSERT_TRUE(QxPumpMessages());
        ++slices;
    }
    QxSetMessagePump(nullptr, nullptr);
    EXPECT_EQ(g_pumpCalls, 3);
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.params[0], 5u);

    // WM_QUIT ends the wait and stays for the host's own loop.
    PostQuitMessage(0);
    // Asked twice to show that the pump reports WM_QUIT without consuming it; GetMessageA below
    // takes it, and pumping succeeds again.
    EXPECT_FALSE(QxPumpMessages());
    EXPECT_FALSE(QxPumpMessages());
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_TRUE(QxPumpMessages());
    DestroyWindow(hwnd);
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);  // the WM_QUIT of WM_DESTROY
    CloseHandle(done);
}

TEST(Messages, TimersFireOnTheClock)
{
    qxtest::VirtualClock vc;
    Seen seen;
    HWND hwnd = makeWindow(&seen);
    ASSERT_NE(SetTimer(hwnd, 7, 1000, nullptr), 0u);
    DWORD start = GetTickCount();
    MSG msg;
    int timers = 0;
    while (timers < 3 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) {
            EXPECT_EQ(msg.wParam, 7u);
            ++timers;
        }
        DispatchMessageA(&msg);
    }
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_EQ(seen.messages, (std::vector<UINT>{WM_TIMER, WM_TIMER, WM_TIMER}));
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));

    // A thread timer with its own procedure.
    g_timerProcCalls = 0;
    // Without a window the system picks the id, so the returned value is the one to kill.
    UINT_PTR id = SetTimer(nullptr, 0, 500, timerProc);
    ASSERT_NE(id, 0u);
    // 600 ms covers one period of 500 but not the second at 1000, hence exactly one call.
    Sleep(600);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    DispatchMessageA(&msg);
    EXPECT_EQ(g_timerProcCalls, 1);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // not due again yet
    EXPECT_TRUE(KillTimer(nullptr, id));
    DestroyWindow(hwnd);
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
}
