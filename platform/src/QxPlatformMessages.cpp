// Per-thread message queues, hidden windows, timers and the host's pump.
#include "QxPlatformInternal.h"

#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

namespace qxp {
namespace {

// Windows raises shorter timer periods to this.
constexpr UINT kTimerMinimum = 10;

// Gives each thread a message queue, made on first use, and lets windows, timers and other threads
// feed it. Posted messages wait in the queue until Peek, Get or the pump takes them, and Dispatch
// then calls the window's procedure; a message sent across threads is run by the owner thread
// while the sender waits for its result. One State holds everything under one lock and one
// condition variable. Procedures are called with that lock released, since they call back into
// these functions and the mutex is not recursive.
struct Window {
    HWND hwnd;
    DWORD tid;
    WNDPROC proc;
    LONG_PTR userData = 0;
};

// A message sent from one thread to another. Sender and receiver share it, so it outlives
// whichever lets go first; result counts only once done is set, and both are written under
// State::lock.
struct Sent {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

// A timer is a record, not a queued message: WM_TIMER is made up when the queue is read and due
// has passed. Due is a time of the kit clock in milliseconds, so virtual time drives timers too.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;
};

// What one thread has waiting. Quit is a flag beside the posted messages, so a quit request is
// seen only after they have been taken, however early it was made.
struct Queue {
    DWORD tid;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
};

// All queues, windows and classes of the process. The condition variable is shared by all waiting
// threads, so changes are announced with notify_all and each woken thread looks again at its own
// queue; notify_one could wake the wrong one.
struct State {
    std::mutex lock;
    std::condition_variable cond;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::map<std::string, WNDCLASSA> classes;  // by lower-case name
    uintptr_t nextWindow = 0x20000;
    WORD nextAtom = 0xC000;
    UINT_PTR nextThreadTimer = 0x7000;
    QxMessagePump pump = nullptr;
    void *pumpContext = nullptr;
};

// Never destroyed: a thread that ends late still runs its QueueGuard, which needs the lock and the
// maps.
State &state()
{
    static State *s = new State;
    return *s;
}

std::string lower(LPCSTR s)
{
    std::string out(s ? s : "");
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (auto &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void dropQueue(DWORD tid);

// Removes the thread's queue and windows when the thread ends, whichever
// way it was started.
struct QueueGuard {
    // Stays 0 until myQueue makes a queue, so threads that never used messages have nothing to
    // drop.
    DWORD tid = 0;
    ~QueueGuard()
    {
        if (tid)
            dropQueue(tid);
    }
};
thread_local QueueGuard t_guard;

// Under State::lock.
std::shared_ptr<Queue> queueOf(DWORD tid)
{
    auto it = state().queues.find(tid);
    return it == state().queues.end() ? nullptr : it->second;
}

// Finds or makes the calling thread's queue and arms the guard that removes it. The argument is
// not used; it reminds callers that they must hold State::lock. Until a thread has come through
// here, others cannot post to it.
std::shared_ptr<Queue> myQueue(std::unique_lock<std::mutex> &)
{
    DWORD tid = GetCurrentThreadId();
    auto q = queueOf(tid);
    if (!q) {
        q = std::make_shared<Queue>();
        q->tid = tid;
        state().queues[tid] = q;
        t_guard.tid = tid;
    }
    return q;
}

std::shared_ptr<Window> windowOf(HWND hwnd)
{
    auto it = state().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == state().windows.end() ? nullptr : it->second;
}

// Safe to call twice for a thread, as messagesThreadExit and the guard may do: the second call
// finds no queue and returns. The windows disappear without a WM_DESTROY.
void dropQueue(DWORD tid)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto q = queueOf(tid);
    if (!q)
        return;
    // Without this, a sender waiting in SendMessageA for this thread would wait forever, as nobody
    // is left to run its message.
    for (auto &sent : q->sent)
        sent->done = true;  // senders to a dead thread get 0
    s.queues.erase(tid);
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (it->second->tid == tid)
            it = s.windows.erase(it);
        else
            ++it;
    }
    s.cond.notify_all();
}

bool inFilter(const MSG &m, HWND hwnd, UINT lo, UINT hi)
{
    // The handle -1 asks for messages that belong to no window, while a null handle lets all
    // windows through.
    if (hwnd == reinterpret_cast<HWND>(-1)) {
        if (m.hwnd)
            return false;
    } else if (hwnd && m.hwnd != hwnd) {
        return false;
    }
    // Two zeros mean no range at all, not just message 0.
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

// Runs the messages sent to this thread's windows by other threads.  Called
// without the lock, from every Peek, Get and pumping wait.
void serveSent()
{
    State &s = state();
    for (;;) {
        std::shared_ptr<Sent> sent;
        {
            std::unique_lock<std::mutex> lk(s.lock);
            auto q = myQueue(lk);
            if (q->sent.empty())
                return;
            sent = q->sent.front();
            q->sent.pop_front();
        }
        // The window belongs to this thread, so SendMessageA calls the procedure directly. If the
        // window has gone meanwhile or the procedure throws, it answers 0, so the waiting sender
        // is released in those cases too.
        LRESULT r = SendMessageA(sent->hwnd, sent->msg, sent->wParam, sent->lParam);
        std::lock_guard<std::mutex> g(s.lock);
        sent->result = r;
        sent->done = true;
        s.cond.notify_all();
    }
}

// Under the lock: the next message the filter lets through, in Windows'
// order: posted messages, then WM_QUIT, then due timers.
bool nextMessage(Queue &q, MSG *out, HWND hwnd, UINT lo, UINT hi, bool remove)
{
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (inFilter(*it, hwnd, lo, hi)) {
            *out = *it;
            // Erasing ends the use of the iterator, so the message is copied out first and the
            // loop is left at once.
            if (remove)
                q.posted.erase(it);
            return true;
        }
    }
    MSG quit{};
    quit.message = WM_QUIT;
    quit.wParam = WPARAM(q.quitCode);
    quit.time = GetTickCount();
    // WM_QUIT passes any message range, but no window filter: it belongs
    // to the thread.
    if (q.quit && (hwnd == nullptr || hwnd == reinterpret_cast<HWND>(-1))) {
        *out = quit;
        if (remove)
            q.quit = false;
        return true;
    }
    uint64_t now = clockNowMs();
    for (auto &t : q.timers) {
        MSG m{};
        m.hwnd = t.hwnd;
        m.message = WM_TIMER;
        m.wParam = t.id;
        m.lParam = reinterpret_cast<LPARAM>(t.proc);
        m.time = DWORD(now);
        // Due timers are tried in the order they were set, not by how late they are.
        if (t.due <= now && inFilter(m, hwnd, lo, hi)) {
            *out = m;
            // The next period counts from now, so missed periods melt into one message: a 100 ms
            // timer due at 1000 but read at 1350 fires once and is next due at 1450. A peek
            // without removal leaves it due.
            if (remove)
                t.due = now + t.elapse;
            return true;
        }
    }
    return false;
}

// Under the lock: how long until this thread's next timer falls due.
DWORD untilNextTimer(const Queue &q)
{
    DWORD best = INFINITE;
    uint64_t now = clockNowMs();
    for (auto &t : q.timers) {
        DWORD d = t.due <= now ? 0 : DWORD(t.due - now);
        if (d < best)
            best = d;
    }
    return best;
}

// The caller holds State::lock. Running out of memory is caught here, so callers see a plain false
// with the error already set.
bool post(const std::shared_ptr<Queue> &q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    try {
        q->posted.push_back(m);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    state().cond.notify_all();
    return true;
}

}  // namespace

void messagesThreadExit()
{
    dropQueue(GetCurrentThreadId());
}

}  // namespace qxp

using namespace qxp;

extern "C" {

// ---- classes and windows ---------------------------------------------------
WORD RegisterClassA(const WNDCLASSA *wc)
{
    return guarded<WORD>(0, [&]() -> WORD {
        if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        State &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        std::string key = lower(wc->lpszClassName);
        // Names are compared in lower case, so "Main" and "MAIN" are the same class and the second
        // registration fails.
        if (s.classes.count(key)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        WNDCLASSA copy = *wc;
        copy.lpszClassName = nullptr;  // the key holds the name
        copy.lpszMenuName = nullptr;
        s.classes[key] = copy;
        return s.nextAtom++;
    });
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Windows already made keep working, because each holds its own copy of the procedure.
    if (!s.classes.erase(lower(className))) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return TRUE;
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR, DWORD, int, int, int, int, HWND, HANDLE, HINSTANCE,
                     LPVOID param)
{
    State &s = state();
    HWND hwnd;
    WNDPROC proc;
    try {
        std::unique_lock<std::mutex> lk(s.lock);
        auto cls = s.classes.find(lower(className));
        if (cls == s.classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        proc = cls->second.lpfnWndProc;
        // The window's thread must have a queue before others can see the window, or posts to it
        // would be refused.
        myQueue(lk);
        auto w = std::make_shared<Window>();
        w->hwnd = reinterpret_cast<HWND>(s.nextWindow);
        // Handles count up from 0x20000 in steps of 2 (0x20000, 0x20002, ...) and are not handed
        // out again after a window is destroyed.
        s.nextWindow += 2;
        w->tid = GetCurrentThreadId();
        w->proc = proc;
        s.windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
        hwnd = w->hwnd;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.lpszClass = className;
    // The window is registered by now and the lock released, so the procedure may already use the
    // handle, for example to store its user data. An answer of -1 refuses the creation;
    // DestroyWindow then sends WM_DESTROY before the handle is dropped.
    if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        State &s = state();
        WNDPROC proc;
        {
            std::lock_guard<std::mutex> g(s.lock);
            auto w = windowOf(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // Only the owner may destroy a window, since its procedure has to run on the thread
            // that made it.
            if (w->tid != GetCurrentThreadId()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            proc = w->proc;
        }
        // The window stays registered while WM_DESTROY runs, so the procedure can still read its
        // user data; the entry is erased afterwards.
        proc(hwnd, WM_DESTROY, 0, 0);
        std::lock_guard<std::mutex> g(s.lock);
        if (auto q = queueOf(GetCurrentThreadId())) {
            // Posted messages and timers of the window go with it, or the thread's loop would
            // later receive them for a dead handle.
            std::erase_if(q->posted, [&](const MSG &m) { return m.hwnd == hwnd; });
            std::erase_if(q->timers, [&](const Timer &t) { return t.hwnd == hwnd; });
        }
        s.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
        return TRUE;
    });
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> g(state().lock);
    return windowOf(hwnd) ? TRUE : FALSE;
}

// Answering 0 to WM_CREATE lets a creation go on; only -1 would stop it.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    std::lock_guard<std::mutex> g(state().lock);
    auto w = windowOf(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old;
    if (index == GWLP_USERDATA) {
        old = w->userData;
        w->userData = value;
    } else if (index == GWLP_WNDPROC && value) {
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The old value may itself be 0, so a caller tells success from failure by the last error,
    // which is cleared here.
    SetLastError(ERROR_SUCCESS);
    return old;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index)
{
    std::lock_guard<std::mutex> g(state().lock);
    auto w = windowOf(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index == GWLP_USERDATA)
        return w->userData;
    if (index == GWLP_WNDPROC)
        return reinterpret_cast<LONG_PTR>(w->proc);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// ---- posting and sending -----------------------------------------------------
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd)
        return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto w = windowOf(hwnd);
    auto q = w ? queueOf(w->tid) : nullptr;
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return post(q, hwnd, msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        State &s = state();
        std::unique_lock<std::mutex> lk(s.lock);
        // The calling thread gets a queue on demand, while another thread must already have one;
        // otherwise the post fails with ERROR_INVALID_THREAD_ID.
        auto q = threadId == GetCurrentThreadId() ? myQueue(lk) : queueOf(threadId);
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return post(q, nullptr, msg, wParam, lParam) ? TRUE : FALSE;
    });
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return guarded<LRESULT>(0, [&]() -> LRESULT {
        State &s = state();
        std::shared_ptr<Sent> sent;
        {
            std::unique_lock<std::mutex> lk(s.lock);
            auto w = windowOf(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (w->tid == GetCurrentThreadId()) {
                WNDPROC proc = w->proc;
                // The lock goes before the call because the procedure may post, send or set timers
                // itself, each of which takes it again.
                lk.unlock();
                return proc(hwnd, msg, wParam, lParam);
            }
            auto q = queueOf(w->tid);
            if (!q)
                return 0;
            sent = std::make_shared<Sent>(Sent{hwnd, msg, wParam, lParam});
            q->sent.push_back(sent);
            s.cond.notify_all();
        }
        // While waiting for the answer, serve what others send to this thread,
        // so two threads sending to each other do not lock up.
        for (;;) {
            serveSent();
            std::unique_lock<std::mutex> lk(s.lock);
            if (sent->done)
                return sent->result;
            auto mine = myQueue(lk);
            // A message may have come in between serveSent and taking the lock. Its notification
            // is already spent, so waiting now could leave both threads waiting for each other.
            if (!mine->sent.empty())
                continue;
            s.cond.wait(lk);
        }
    });
}

// ---- reading the queue ---------------------------------------------------------
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg)
{
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!msg) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Messages from other threads are run even when the filter matches nothing or the caller
        // only peeks.
        serveSent();
        State &s = state();
        std::unique_lock<std::mutex> lk(s.lock);
        auto q = myQueue(lk);
        return nextMessage(*q, msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
    });
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    return guarded<BOOL>(-1, [&]() -> BOOL {
        if (!msg) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        State &s = state();
        for (;;) {
            serveSent();
            std::unique_lock<std::mutex> lk(s.lock);
            // Checked on every round, because a message served above may have destroyed the
            // window, and the wait would then never end.
            if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !windowOf(hwnd)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
            auto q = myQueue(lk);
            if (nextMessage(*q, msg, hwnd, filterMin, filterMax, true))
                return msg->message == WM_QUIT ? FALSE : TRUE;
            if (!q->sent.empty())
                continue;
            // Sleep until something is posted or the next timer falls due;
            // in virtual time the timer's wait advances the clock.
            WaitClock clock(untilNextTimer(*q));
            auto rest = clock.left(std::chrono::hours(1));
            // A time-out may also mean that just the one-hour slice ran out; expired() tells the
            // two apart, so the clock moves only when the timer's own wait is over.
            if (rest.count() == 0 || (s.cond.wait_for(lk, rest) == std::cv_status::timeout && clock.expired()))
                clock.timedOut();
        }
    });
}

BOOL TranslateMessage(const MSG *)
{
    return FALSE;
}

LRESULT DispatchMessageA(const MSG *msg)
{
    return guarded<LRESULT>(0, [&]() -> LRESULT {
        if (!msg)
            return 0;
        // A timer with its own procedure bypasses the window, so it works for thread timers, which
        // have none.
        if (msg->message == WM_TIMER && msg->lParam) {
            reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
        if (!msg->hwnd)
            return 0;
        WNDPROC proc;
        {
            std::lock_guard<std::mutex> g(state().lock);
            auto w = windowOf(msg->hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // The procedure is looked up at dispatch, so a change made through SetWindowLongPtrA
            // also applies to messages queued before it.
            proc = w->proc;
        }
        return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    });
}

void PostQuitMessage(int exitCode)
{
    guarded<bool>(false, [&] {
        State &s = state();
        std::unique_lock<std::mutex> lk(s.lock);
        auto q = myQueue(lk);
        // Only a flag is set, so calling this again before the quit is read replaces the exit code
        // and still yields one WM_QUIT.
        q->quit = true;
        q->quitCode = exitCode;
        s.cond.notify_all();
        return true;
    });
}

// ---- timers ------------------------------------------------------------------
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    return guarded<UINT_PTR>(0, [&]() -> UINT_PTR {
        State &s = state();
        std::unique_lock<std::mutex> lk(s.lock);
        std::shared_ptr<Queue> q;
        if (hwnd) {
            auto w = windowOf(hwnd);
            // A window's timer goes into the queue of the window's thread, whichever thread sets
            // it; a timer without a window goes to the caller's.
            q = w ? queueOf(w->tid) : nullptr;
            if (!q) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
        } else {
            q = myQueue(lk);
            id = s.nextThreadTimer++;  // thread timers get a new id, as on Windows
        }
        if (elapse < kTimerMinimum)
            elapse = kTimerMinimum;
        Timer t{hwnd, id, elapse, proc, clockNowMs() + elapse};
        try {
            // Setting a timer again with the same window and id replaces it and starts its period
            // afresh.
            for (auto &old : q->timers) {
                if (old.hwnd == hwnd && old.id == id) {
                    old = t;
                    s.cond.notify_all();
                    // Zero would mean failure, so a window timer with id 0 is answered with 1
                    // while it stays stored under 0.
                    return id ? id : 1;
                }
            }
            q->timers.push_back(t);
        } catch (const std::bad_alloc &) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        s.cond.notify_all();
        return id ? id : 1;
    });
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // All queues are searched, so a timer can be stopped from another thread. Thread timers draw
    // their ids from one counter for the whole process, so a null window with such an id finds the
    // right one.
    for (auto &entry : s.queues) {
        auto &timers = entry.second->timers;
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->hwnd == hwnd && it->id == id) {
                timers.erase(it);
                return TRUE;
            }
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// ---- the host's pump ----------------------------------------------------------
void QxSetMessagePump(QxMessagePump pump, void *context)
{
    std::lock_guard<std::mutex> g(state().lock);
    // Pump and context change under one lock, so QxPumpMessages reads a matching pair. A null pump
    // turns the host's part off.
    state().pump = pump;
    state().pumpContext = context;
}

BOOL QxPumpMessages(void)
{
    // Answers FALSE when a quit is waiting. The failure value is TRUE, so an exception is not
    // taken for a quit.
    return guarded<BOOL>(TRUE, [&]() -> BOOL {
        State &s = state();
        QxMessagePump pump;
        void *context;
        {
            std::lock_guard<std::mutex> g(s.lock);
            pump = s.pump;
            context = s.pumpContext;
        }
        if (pump)
            pump(context);
        serveSent();
        // Only what is waiting now: a procedure that posts again does not keep
        // the wait from its next slice.
        size_t budget;
        {
            std::unique_lock<std::mutex> lk(s.lock);
            auto q = myQueue(lk);
            // With 3 posted messages and 2 timers, at most 5 messages are dispatched in this call.
            budget = q->posted.size() + q->timers.size();
        }
        MSG msg;
        for (; budget > 0; --budget) {
            {
                std::unique_lock<std::mutex> lk(s.lock);
                auto q = myQueue(lk);
                // Tested before nextMessage, which would clear the flag on taking the quit.
                if (q->posted.empty() && q->quit)
                    return FALSE;  // left in the queue for the host's own loop
                if (!nextMessage(*q, &msg, nullptr, 0, 0, true))
                    break;
                // Catches a WM_QUIT that was posted like an ordinary message: it has left the
                // queue, so it is turned into the flag, which keeps its exit code for the host's
                // loop.
                if (msg.message == WM_QUIT) {
                    q->quit = true;
                    q->quitCode = int(msg.wParam);
                    return FALSE;
                }
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::unique_lock<std::mutex> lk(s.lock);
        // Looks once more, since a procedure dispatched above may have asked to quit with the last
        // of the budget.
        return myQueue(lk)->quit ? FALSE : TRUE;
    });
}

}  // extern "C"
