// Runs without a thread of their own (posted to a model's loop window or
// stepped by the host's calls): their flags crossing the host's threads.
// Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RunWorker.h"

namespace {

// A model's loop window as the tests drive it: it runs each posted run to
// its end on its own thread.
struct LoopRun {
    RunWorker worker;
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> posted{0}, ran{0}, quit{0};
    // Runs that found their own `running` already lowered.
    std::atomic<int32_t> lost{0};
    // Steps of each run; the stop is looked at between them.
    int32_t steps = 50;
};

LoopRun *g_loop = nullptr;
bool EnterBusy() { return g_loop->busy.exchange(1) == 0; }
void LeaveBusy() { g_loop->busy.store(0); }

void LoopWindow(LoopRun &l) {
    while (l.quit.load() == 0) {
        if (l.ran.load() == l.posted.load()) {
            std::this_thread::yield();
            continue;
        }
        for (int32_t s = 0; s < l.steps && !l.worker.StopRequested(); ++s)
            if (l.worker.running.load() == 0)
                l.lost.fetch_add(1);
        l.ran.fetch_add(1);
        l.worker.Finish(LeaveBusy);
    }
}

// The model's start: not over a run that hands out documents, the busy
// flag taken (the last run's last statements waited for), the run raised
// and posted.
bool Post(LoopRun &l) {
    if (l.worker.active.load() != 0 || !RunEnterBusyAfterRun(l.worker, EnterBusy))
        return false;
    RunAwaitEnd(l.worker);
    l.worker.stop.store(0);
    l.worker.active.store(1);
    RunBeginInPlace(l.worker);
    l.posted.fetch_add(1);
    return true;
}

struct RunInPlace : ::testing::Test {
    LoopRun loop;
    void SetUp() override { g_loop = &loop; }
    void TearDown() override { g_loop = nullptr; }
};

// Runs posted again the moment the last one lowers `active`, while a third
// thread keeps stopping them as the unload does: no run's `running` is
// lowered by the last statements of the run before it, every run ends, and
// the flags and the busy flag end down.
TEST_F(RunInPlace, PostsAcrossTheLastRunsEndAndStops) {
    std::thread window([this] { LoopWindow(loop); });
    std::atomic<bool> done{false};
    std::thread unload([this, &done] {
        while (!done.load()) {
            loop.worker.StopAndJoin();
            std::this_thread::yield();
        }
    });
    constexpr int kRuns = 300;
    for (int n = 0; n < kRuns;) {
        if (Post(loop))
            ++n;
        else
            std::this_thread::yield();
    }
    while (loop.ran.load() != kRuns)
        std::this_thread::yield();
    while (loop.worker.running.load() != 0)
        std::this_thread::yield();
    done.store(true);
    unload.join();
    loop.quit.store(1);
    window.join();
    EXPECT_EQ(loop.posted.load(), kRuns);
    EXPECT_EQ(loop.lost.load(), 0);
    EXPECT_EQ(loop.worker.active.load(), 0);
    EXPECT_EQ(loop.busy.load(), 0);
    EXPECT_FALSE(loop.worker.thread.Started());
}

// A run dropped before its first step leaves no `running` behind: a later
// call that needs the busy flag someone else holds is answered at once
// instead of waiting for a run that never ends.
TEST_F(RunInPlace, ADroppedRunLeavesNothingToWaitFor) {
    ASSERT_TRUE(Post(loop));
    RunDropInPlace(loop.worker);
    EXPECT_EQ(loop.worker.active.load(), 0);
    EXPECT_EQ(loop.worker.running.load(), 0);
    EXPECT_FALSE(loop.worker.StopRequested());
    EXPECT_FALSE(RunEnterBusyAfterRun(loop.worker, EnterBusy)) << "the busy flag is still the start's";
    RunAwaitEnd(loop.worker);
    LeaveBusy();
    EXPECT_TRUE(RunEnterBusyAfterRun(loop.worker, EnterBusy));
}

} // namespace
