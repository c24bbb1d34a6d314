// The one clock behind tick counts, sleeps, the performance counter, the
// local time and every timed wait; tests switch it to virtual time.
#include "QxPlatformInternal.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace qxp {
namespace {

// Answers the time from one of two sources: the kernel's monotonic clock, or a virtual millisecond
// counter that moves when a sleep, an explicit advance or a timed-out wait pushes it. Atomics hold
// the mode, the counter and the speed, so readers take no lock; a mutex guards just the pinned
// local time. A WaitClock is built when a wait starts, asked for the time left while it lasts, and
// told when it runs out, which moves virtual time on.
std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualMs{0};
// Virtual milliseconds of waiting per real one. It is used as a divisor, so it must not become 0.
std::atomic<DWORD> g_speed{100};
// Real-time seconds at the moment virtual time started (for the local time).
std::atomic<int64_t> g_virtualEpochMs{0};
std::atomic<uint64_t> g_virtualStartMs{0};

std::mutex g_fixedLock;
bool g_fixedSet = false;
SYSTEMTIME g_fixed{};

uint64_t realMonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

int64_t realEpochMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// At the default speed of 100, a 50 ms wait gives 50 * 1000 / 100 = 500 microseconds. The product
// is made in 64 bits because a large DWORD times 1000 would overflow 32.
std::chrono::microseconds realShare(DWORD ms)
{
    return std::chrono::microseconds(uint64_t(ms) * 1000u / g_speed.load());
}

void toSystemTime(int64_t epochMs, bool local, SYSTEMTIME *st)
{
    time_t secs = time_t(epochMs / 1000);
    tm t{};
    if (local)
        localtime_r(&secs, &t);
    else
        gmtime_r(&secs, &t);
    st->wYear = WORD(t.tm_year + 1900);
    st->wMonth = WORD(t.tm_mon + 1);
    st->wDayOfWeek = WORD(t.tm_wday);
    st->wDay = WORD(t.tm_mday);
    st->wHour = WORD(t.tm_hour);
    st->wMinute = WORD(t.tm_min);
    st->wSecond = WORD(t.tm_sec);
    st->wMilliseconds = WORD(epochMs % 1000);
}

// Under the virtual clock this is the real time at the switch plus what the counter has gained
// since, so 1500 ms of virtual sleeps move the local time by 1.5 seconds.
int64_t kitEpochMs()
{
    if (!g_virtual.load())
        return realEpochMs();
    return g_virtualEpochMs.load() + int64_t(g_virtualMs.load() - g_virtualStartMs.load());
}

}  // namespace

uint64_t clockNowMs()
{
    return g_virtual.load() ? g_virtualMs.load() : realMonotonicMs();
}

bool clockIsVirtual()
{
    return g_virtual.load();
}

// Several waits may time out at once, so the counter is only raised: a failed exchange reloads
// cur, and the loop ends once another thread has reached or passed ms.
void clockAdvanceTo(uint64_t ms)
{
    uint64_t cur = g_virtualMs.load();
    while (cur < ms && !g_virtualMs.compare_exchange_weak(cur, ms)) {
    }
}

// The mode is read once, so a wait keeps the kind of clock it began with. At speed 100, a virtual
// wait of 2000 ms lasts 20 ms of real time.
WaitClock::WaitClock(DWORD ms)
    : infinite_(ms == INFINITE), virtual_(g_virtual.load()), virtualDeadline_(0)
{
    auto now = std::chrono::steady_clock::now();
    if (infinite_) {
        realDeadline_ = now;
    } else if (virtual_) {
        virtualDeadline_ = g_virtualMs.load() + ms;
        realDeadline_ = now + realShare(ms);
    } else {
        realDeadline_ = now + std::chrono::milliseconds(ms);
    }
}

std::chrono::microseconds WaitClock::left(std::chrono::microseconds slice) const
{
    if (infinite_)
        return slice;
    auto rest = std::chrono::duration_cast<std::chrono::microseconds>(realDeadline_ - std::chrono::steady_clock::now());
    if (rest.count() <= 0)
        return std::chrono::microseconds(0);
    return rest < slice ? rest : slice;
}

bool WaitClock::expired() const
{
    return !infinite_ && std::chrono::steady_clock::now() >= realDeadline_;
}

void WaitClock::timedOut() const
{
    if (virtual_ && !infinite_)
        clockAdvanceTo(virtualDeadline_);
}

}  // namespace qxp

using namespace qxp;

extern "C" {

DWORD GetTickCount(void)
{
    return DWORD(clockNowMs());
}

ULONGLONG GetTickCount64(void)
{
    return clockNowMs();
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (!g_virtual.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    // Virtual time jumps by the whole sleep at once, before the capped real pause.
    g_virtualMs.fetch_add(milliseconds);
    // A short real pause keeps a polling loop from starving the thread it
    // polls for.
    auto pause = realShare(milliseconds);
    if (pause > std::chrono::milliseconds(1))
        pause = std::chrono::milliseconds(1);
    if (pause.count() > 0)
        std::this_thread::sleep_for(pause);
    else
        std::this_thread::yield();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count)
{
    if (!count)
        return FALSE;
    if (g_virtual.load()) {
        // Milliseconds times 1000 match the fixed rate of 1000000 counts a second, whichever clock
        // runs.
        count->QuadPart = LONGLONG(g_virtualMs.load() * 1000u);
    } else {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        count->QuadPart = LONGLONG(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000;
    return TRUE;
}

void GetLocalTime(LPSYSTEMTIME st)
{
    if (!st)
        return;
    {
        // A pinned time is returned unchanged in either mode and does not move on; GetSystemTime
        // does not look at it.
        std::lock_guard<std::mutex> g(g_fixedLock);
        if (g_fixedSet) {
            *st = g_fixed;
            return;
        }
    }
    toSystemTime(kitEpochMs(), true, st);
}

void GetSystemTime(LPSYSTEMTIME st)
{
    if (st)
        toSystemTime(kitEpochMs(), false, st);
}

void QxClockSetVirtual(BOOL enable)
{
    // Enabling twice keeps the running virtual time. The counter starts at the real monotonic
    // value so that tick counts do not jump, and the flag is stored last so that a reader who sees
    // it set finds the bases filled.
    if (enable && !g_virtual.load()) {
        uint64_t now = realMonotonicMs();
        g_virtualMs.store(now);
        g_virtualStartMs.store(now);
        g_virtualEpochMs.store(realEpochMs());
        g_virtual.store(true);
    } else if (!enable) {
        g_virtual.store(false);
    }
}

BOOL QxClockIsVirtual(void)
{
    return g_virtual.load() ? TRUE : FALSE;
}

void QxClockAdvance(DWORD milliseconds)
{
    if (g_virtual.load())
        g_virtualMs.fetch_add(milliseconds);
}

void QxClockSetVirtualSpeed(DWORD factor)
{
    g_speed.store(factor ? factor : 1);
}

void QxClockSetLocalTime(const SYSTEMTIME *st)
{
    std::lock_guard<std::mutex> g(g_fixedLock);
    g_fixedSet = st != nullptr;
    if (st)
        g_fixed = *st;
}

}  // extern "C"
