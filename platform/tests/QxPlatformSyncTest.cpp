/*
 * Exercises the waitable objects, threads, critical sections, interlocked operations and the
 * per-thread last error. A wait with timeout 0 serves as a probe: it answers at once whether the
 * object is signalled, but a successful one also takes the signal, count or ownership, so the
 * order of the waits is part of each test. Second threads come in where ownership or thread-local
 * state matters, and they are joined or waited for before their results are read.
 */
#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The number travels in the pointer value itself, which is never dereferenced.
DWORD returnParam(LPVOID param)
{
    return DWORD(reinterpret_cast<uintptr_t>(param));
}

// The caller must signal the handle passed in, or the thread never ends.
DWORD waitThenReturn(LPVOID param)
{
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 7;
}

// Returns while still owning the mutex, which is what makes it abandoned for the next waiter.
DWORD takeMutexAndEnd(LPVOID param)
{
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 0;
}

}  // namespace

TEST(Events, AutoResetWakesOneWaitAndResets)
{
    // The event starts signalled, so the first wait succeeds without SetEvent and uses the signal
    // up.
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(ev));
    EXPECT_TRUE(SetEvent(ev));  // no count: still one wait
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(ev));
}

// SetEvent wakes after letting go of the lock: two threads passing the turn
// back and forth, each waiting all along, never miss it.
TEST(Events, SetWakesAWaitOnAnotherThreadEveryTime)
{
    constexpr int kRounds = 500;
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(pong, nullptr);
    // Atomic because both threads count into it. The 5000 ms limit turns a lost wake into a count
    // instead of a hang.
    std::atomic<int> missed{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(ping, 5000) != WAIT_OBJECT_0)
                ++missed;
            SetEvent(pong);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0)
            ++missed;
    }
    // The join comes first, since the other thread uses missed and both handles until its last
    // round.
    other.join();
    EXPECT_EQ(missed.load(), 0);
    CloseHandle(ping);
    CloseHandle(pong);
}

TEST(Events, ManualResetStaysSignalled)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    ResetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST(Handles, BadHandlesAreRefused)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(ev));
    // Cleared so that the code read below must come from the failed close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));
    // A semaphore is not an event.
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(sem));
    EXPECT_FALSE(ReleaseMutex(sem));
    CloseHandle(sem);
}

TEST(Semaphores, CountAndMaximum)
{
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // The count goes from 0 to its maximum of 2, and previous receives the 0.
    EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
    EXPECT_EQ(previous, 0);
    // 2 + 1 would pass the maximum, so nothing is added: exactly two of the waits below succeed.
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));  // over the maximum
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    CloseHandle(sem);
}

TEST(Mutexes, RecursiveOwnershipAndAbandonment)
{
    // Created as owned by this thread, so the wait makes a second hold. Two releases free it and
    // the third is refused.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner again
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    HANDLE th = CreateThread(nullptr, 0, takeMutexAndEnd, m, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
    // The thread ended holding it.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(Waits, MultipleAnyAndAll)
{
    // Both events are manual-reset, so successful waits do not use up the signals the later lines
    // rely on.
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE both[2] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(a);
    // With both signalled, the lower index is reported.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Threads, ExitCodeAndIds)
{
    DWORD tid = 0;
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The closed gate keeps the thread running, so STILL_ACTIVE and the timeout below do not
    // depend on timing.
    HANDLE th = CreateThread(nullptr, 0, waitThenReturn, gate, 0, &tid);
    ASSERT_NE(th, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_TIMEOUT);
    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(th, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(th);
    CloseHandle(gate);

    th = CreateThread(nullptr, 128 * 1024, returnParam, reinterpret_cast<LPVOID>(uintptr_t(99)), 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, 99u);
    CloseHandle(th);
    EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
}

TEST(CriticalSections, RecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<int> other{-1};
    // The attempt needs another thread, because the owner would simply be let in again. The start
    // value -1 is neither FALSE nor TRUE, so the result must come from that thread.
    std::thread t([&] { other = TryEnterCriticalSection(&cs); });
    t.join();
    EXPECT_EQ(other, FALSE);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread t2([&] {
        other = TryEnterCriticalSection(&cs);
        // Leaves only if it got in, so that nobody owns the section when it is deleted.
        if (other)
            LeaveCriticalSection(&cs);
    });
    t2.join();
    EXPECT_EQ(other, TRUE);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, Operations)
{
    LONG volatile v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    // The result is the old value whether or not it matched, so success shows only by comparing it
    // with the third argument.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
}

TEST(LastError, IsPerThread)
{
    SetLastError(1234);
    // Starts at 1 so that the expected 0 must come from the new thread, whose own 5 must not
    // replace the 1234 here.
    DWORD seen = 1;
    std::thread t([&] { seen = GetLastError(); SetLastError(5); });
    t.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}
