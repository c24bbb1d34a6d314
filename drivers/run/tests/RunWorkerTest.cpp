// The run engine's worker: its start, stop, join and end crossing the
// host's threads.  Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "QxWin.h"
#include "RunRing.h"
#include "RunWorker.h"

namespace {

// One model's run as the tests drive it: the worker, its busy flag and a
// ring it files documents into.
struct FakeRun {
    // Documents the thread files before it ends by itself (0: until stopped).
    int32_t documents = 0;
    // Chunks of one document's transfer; the stop is looked at between them.
    int32_t chunksPerDocument = 1;
    RunWorker worker;
    std::atomic<int32_t> busy{0};
    RunRing ring;
    // What the thread has done so far, for the host's side to watch.
    std::atomic<int32_t> filed{0}, chunks{0};
};

// The single run the busy callbacks see (one test at a time).
FakeRun *g_run = nullptr;
bool EnterBusy() { return g_run->busy.exchange(1) == 0; }
void LeaveBusy() { g_run->busy.store(0); }

// A model's thread: room, a transfer in chunks, a record filed; a stop
// ends it between chunks or while it waits for room.
DWORD Body(LPVOID arg) {
    FakeRun &r = *static_cast<FakeRun *>(arg);
    for (int32_t n = 1; r.documents == 0 || n <= r.documents; ++n) {
        if (r.worker.StopRequested())
            break;
        if (RunWaitForRoom(r.ring, 2, 60000, 1, r.worker.stop, "test") != RunRoom::Room)
            break;
        bool cut = false;
        for (int32_t c = 0; c < r.chunksPerDocument && !cut; ++c) {
            r.chunks.fetch_add(1);
            cut = r.worker.StopRequested();
        }
        if (cut)
            break;
        RunDoc &rec = r.ring.AtWrite();
        rec.NrDoc = n;
        rec.FrontImage = GlobalAlloc(GMEM_FIXED, 64);
        r.ring.Publish();
        r.filed.fetch_add(1);
    }
    r.worker.Finish(LeaveBusy);
    return 0;
}

// The model's start: busy taken, run raised, thread started.
bool StartRun(FakeRun &r) {
    if (!EnterBusy())
        return false;
    r.worker.stop.store(0);
    r.worker.active.store(1);
    if (r.worker.Start(Body, &r))
        return true;
    LeaveBusy();
    return false;
}

struct RunFixture : ::testing::Test {
    std::unique_ptr<FakeRun> run = std::make_unique<FakeRun>();
    void SetUp() override { g_run = run.get(); }
    void TearDown() override {
        run->worker.StopAndJoin();
        RunResetRing(run->ring);
        g_run = nullptr;
    }
};

using RunWorkerThreads = RunFixture;

// Runs that end by themselves are started again at once, while another
// thread keeps raising the stop: every start joins the run before it, each
// run ends with both flags down and the busy flag free.
TEST_F(RunWorkerThreads, StartAndStopCross) {
    run->documents = 3;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load()) {
            run->worker.stop.store(1);
            std::this_thread::yield();
        }
    });
    int started = 0;
    for (int round = 0; round < 200; ++round) {
        // The previous run frees the busy flag in its last statements.
        while (!StartRun(*run))
            std::this_thread::yield();
        ++started;
        if (round % 2 == 0)
            run->worker.StopAndJoin();
        else
            while (run->worker.running.load() != 0)
                std::this_thread::yield();
        RunResetRing(run->ring);
    }
    done.store(true);
    stopper.join();
    run->worker.Join();
    EXPECT_EQ(started, 200);
    EXPECT_EQ(run->worker.running.load(), 0);
    EXPECT_EQ(run->worker.active.load(), 0);
    EXPECT_EQ(run->busy.load(), 0);
    EXPECT_FALSE(run->worker.thread.Started());
}

// A stop while a document is being transferred ends the thread between
// two chunks: that document is never filed, those before it all are.
TEST_F(RunWorkerThreads, StopMidTransfer) {
    run->chunksPerDocument = 1 << 30;
    ASSERT_TRUE(StartRun(*run));
    while (run->chunks.load() < 1000)
        std::this_thread::yield();
    run->worker.StopAndJoin();
    EXPECT_EQ(run->filed.load(), 0);
    EXPECT_EQ(run->ring.Waiting(), 0);
    EXPECT_EQ(run->worker.running.load(), 0);
    EXPECT_EQ(run->busy.load(), 0);
    // The stop stays raised but is no longer the run's.
    EXPECT_EQ(run->worker.stop.load(), 1);
    EXPECT_FALSE(run->worker.StopRequested());
}

// The unload's stop while a run waits for the host to take records: the
// thread leaves its wait for room and is joined; the records filed stay
// for the ring's reset to free.
TEST_F(RunWorkerThreads, UnloadStopWhileARunWaitsForRoom) {
    ASSERT_TRUE(StartRun(*run));
    while (run->filed.load() < kRunRingMaxWaiting - 1)
        std::this_thread::yield();
    EXPECT_EQ(run->worker.active.load(), 1);
    run->worker.StopAndJoin();
    EXPECT_EQ(run->filed.load(), kRunRingMaxWaiting - 1);
    EXPECT_EQ(run->ring.Waiting(), kRunRingMaxWaiting - 1);
    EXPECT_EQ(run->worker.active.load(), 0);
    EXPECT_EQ(run->busy.load(), 0);
    // A second stop (the exit hook after the unload) finds nothing to do.
    run->worker.StopAndJoin();
    EXPECT_FALSE(run->worker.thread.Started());
}

// A data call in the gap between the run's end and its freeing of the
// busy flag waits for the flag; one during a run is refused.
TEST_F(RunWorkerThreads, BusyAfterRunWaitsForTheThreadsLastStatements) {
    for (int round = 0; round < 100; ++round) {
        run->documents = 1;
        ASSERT_TRUE(StartRun(*run));
        while (run->worker.active.load() != 0)
            std::this_thread::yield();
        EXPECT_TRUE(RunEnterBusyAfterRun(run->worker, EnterBusy));
        LeaveBusy();
        run->worker.Join();
        RunResetRing(run->ring);
    }
    run->documents = 0;
    ASSERT_TRUE(StartRun(*run));
    EXPECT_FALSE(RunEnterBusyAfterRun(run->worker, EnterBusy));
}

// A run whose count moves is never stalled; one that stands still is
// once the limit has passed.
TEST(RunProgressWatch, StalledOnlyWhileTheCountStandsStill) {
    std::atomic<uint32_t> progress{0};
    RunProgressWatch watch(progress, 0);
    Sleep(5);
    progress.fetch_add(1);
    EXPECT_FALSE(watch.Stalled());
    Sleep(5);
    EXPECT_TRUE(watch.Stalled());
    RunProgressWatch patient(progress, 600000);
    EXPECT_FALSE(patient.Stalled());
}

} // namespace
