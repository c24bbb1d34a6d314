// Host threads inside exports as the process exits: a status call waiting
// on its unit and a settings call made over and over.  The kit's exit hook
// closes the door of every export, lets the calls inside out and only then
// lets the exit go on; every later call answers -1000 without reaching a
// driver.  Each case runs in a child of its own (the door stays shut in the
// process that closed it).  The threads cross the gate's counter while it
// closes: built for ThreadSanitizer too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "QxApi.h"
#include "QxApiService.h"
#include "QxConnectionTable.h"
#include "services/QxDriverTable.h"
#include "services/QxStartup.h"

namespace {

// Plain atomics: read by an exit handler after the test's objects are gone.
std::atomic<bool> g_unitReleased{false};
std::atomic<bool> g_statusInside{false};
std::atomic<int> g_statusReply{1};
std::atomic<bool> g_statusLeft{false};
std::atomic<int> g_settingsCalls{0};
std::atomic<int> g_settingsLastReply{1};
std::atomic<bool> g_settingsLeft{false};
std::atomic<int> g_driverCallsAfterClose{0};
std::atomic<bool> g_closed{false};

// The simulated unit answers the status only once the kit stops its
// workers (as a unit's transfer ends when the run is stopped).
void ReleaseUnit() { g_unitReleased.store(true); }

int32_t StatusOnUnit(HWND, BYTE *senseKey, BYTE *) {
    if (g_closed.load())
        g_driverCallsAfterClose.fetch_add(1);
    g_statusInside.store(true);
    while (!g_unitReleased.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (senseKey != nullptr)
        *senseKey = 0;
    return 0;
}

int32_t SettingOnUnit(HWND, int16_t, int16_t, int16_t) {
    if (g_closed.load())
        g_driverCallsAfterClose.fetch_add(1);
    g_settingsCalls.fetch_add(1);
    return 0;
}

const Qx31DriverOps kUnit = [] {
    Qx31DriverOps ops{};
    ops.PeripheralStatus = &StatusOnUnit;
    ops.Beep = &SettingOnUnit;
    return ops;
}();

constexpr SHORT kHandle = 0;

// Registered before the kit's hook, so it runs after it: both threads are
// out by then, and the door answers -1000 without reaching the unit.
void CheckAfterTheKitsHook() {
    g_closed.store(true);
    int code = 0;
    if (!g_statusLeft.load() || g_statusReply.load() != 0)
        code = 11;
    else if (!g_settingsLeft.load())
        code = 12;
    else if (g_settingsLastReply.load() != QX_INVALID_CONNECTION)
        code = 13;
    BYTE senseKey = 0, status[16] = {};
    if (code == 0 && QXPeripheralStatus(kHandle, nullptr, &senseKey, status) != QX_INVALID_CONNECTION)
        code = 14;
    SHORT h = 0;
    if (code == 0 && QXConnect(nullptr, nullptr, QX_UNIT_QX31, &h) != QX_INVALID_CONNECTION)
        code = 15;
    if (code == 0 && g_driverCallsAfterClose.load() != 0)
        code = 16;
    std::_Exit(code);
}

[[noreturn]] void ExitWithCallsInside() {
    std::memset(ConnectionTable, 0, sizeof ConnectionTable);
    ConnectionTable[kHandle].Connected = kRecordConnected;
    ConnectionTable[kHandle].Model = QX_UNIT_QX31;
    QxRegisterDriver(&kUnit);
    QxAddWorkerStop(ReleaseUnit);
    std::atexit(CheckAfterTheKitsHook);
    // A first call arms the kit's hook as it leaves.
    if (QXBeep(kHandle, nullptr, 1, 10, 10) != 0)
        std::_Exit(20);
    std::thread([] {
        BYTE senseKey = 0, status[16] = {};
        g_statusReply.store(QXPeripheralStatus(kHandle, nullptr, &senseKey, status));
        g_statusLeft.store(true);
    }).detach();
    std::thread([] {
        int32_t reply = 0;
        while ((reply = QXBeep(kHandle, nullptr, 1, 10, 10)) == 0) {
        }
        g_settingsLastReply.store(reply);
        g_settingsLeft.store(true);
    }).detach();
    while (!g_statusInside.load() || g_settingsCalls.load() < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(0);
}

TEST(ExitGate, CallsInsideLeaveBeforeTheExitGoesOnAndLaterCallsAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithCallsInside(), ::testing::ExitedWithCode(0), "");
}

} // namespace
