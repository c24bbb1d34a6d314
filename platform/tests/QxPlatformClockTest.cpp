/*
 * Checks the platform clock in its virtual, fixed and real modes. While a test holds a
 * VirtualClock, sleeps and timed-out waits must move the tick count without taking that long,
 * which steady_clock measures independently. The last test expects real time, so no earlier test
 * may leave a virtual clock in force.
 */
#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

long long realMsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

DWORD WINAPI_setLater(LPVOID param)
{
    SetEvent(static_cast<HANDLE>(param));
    return 0;
}

}  // namespace

TEST(Clock, VirtualSleepCostsNoRealTime)
{
    qxtest::VirtualClock vc;
    ULONGLONG before = GetTickCount64();
    auto start = std::chrono::steady_clock::now();
    Sleep(10000);
    EXPECT_LT(realMsSince(start), 5000);  // far from the 10 s asked for
    EXPECT_EQ(GetTickCount64() - before, 10000u);
}

TEST(Clock, VirtualTimedOutWaitAdvancesTheClock)
{
    qxtest::VirtualClock vc;
    // Nothing ever signals this event, so the wait can end only by its timeout.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONGLONG before = GetTickCount64();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(ev, 6000), WAIT_TIMEOUT);
    EXPECT_LT(realMsSince(start), 5000);
    EXPECT_GE(GetTickCount64() - before, 6000u);
    CloseHandle(ev);
}

// Guards against a virtual clock that jumps to the deadline while another thread is still about to
// signal.
TEST(Clock, VirtualWaitStillEndsWhenSignalled)
{
    qxtest::VirtualClock vc;
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE th = CreateThread(nullptr, 0, WINAPI_setLater, ev, 0, nullptr);
    // An hour of virtual time is far more real time than the setter needs.
    EXPECT_EQ(WaitForSingleObject(ev, 3600000), WAIT_OBJECT_0);
    // The setter must have finished before the event it uses is closed.
    EXPECT_EQ(WaitForSingleObject(th, INFINITE), WAIT_OBJECT_0);
    CloseHandle(th);
    CloseHandle(ev);
}

TEST(Clock, AdvanceAndCounterFollowVirtualTime)
{
    qxtest::VirtualClock vc;
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000);
    QueryPerformanceCounter(&a);
    DWORD t0 = GetTickCount();
    QxClockAdvance(250);
    QueryPerformanceCounter(&b);
    EXPECT_EQ(GetTickCount() - t0, 250u);
    // At 1000000 counts a second, 250 ms is 250 x 1000 = 250000 counts.
    EXPECT_EQ(b.QuadPart - a.QuadPart, 250000);
}

TEST(Clock, FixedLocalTime)
{
    SYSTEMTIME fixed{2020, 10, 2, 27, 14, 3, 7, 45};
    QxClockSetLocalTime(&fixed);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // SYSTEMTIME is eight WORDs without padding, so the byte comparison also covers weekday and
    // milliseconds.
    EXPECT_EQ(std::memcmp(&st, &fixed, sizeof st), 0);
    // Null ends the fixed time; without it later readers in this process would still get 2020.
    QxClockSetLocalTime(nullptr);
    GetLocalTime(&st);
    EXPECT_GE(st.wYear, 2024);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
}

TEST(Clock, RealTimeByDefault)
{
    EXPECT_FALSE(QxClockIsVirtual());
    DWORD a = GetTickCount();
    Sleep(2);
    // One millisecond of slack allows for ticks being whole milliseconds.
    EXPECT_GE(GetTickCount() - a, 1u);
}
