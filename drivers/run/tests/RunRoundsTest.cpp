// The run engine's rounds form with a stand-in unit: a run in place on a
// loop window's thread and a run stepped by the host's data calls, and the
// edges between them and the host's other threads (a stop mid-transfer,
// the window closed mid-run, data calls across run starts, two data calls
// at once, the window's own pumping).  Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "QxWin.h"
#include "RunHostFixture.h"
#include "RunRounds.h"
#include "RunWindow.h"

namespace {

constexpr int32_t kStopped = 40;
constexpr int32_t kFeederEmpty = 1;
constexpr int32_t kClosed = -30;

// A unit that gives a document every second round; the transfer of
// document `holdAt` (1 on) lasts until the worker's stop.
struct StandIn : RunHostUnit {
    RunNotices docs;
    RunRounds rounds;
    int32_t documents = 0;  // in the feeder (0: endless)
    int32_t holdAt = 0;
    // The window's thread is to end (its queue's quit).
    std::atomic<int32_t> quit{0};
    // The pump dispatches the run's message again (the window's own pumping).
    bool pumpReenters = false;
    // The loop window the run goes on, whose pump it then is.
    RunWindow *window = nullptr;
    // Rounds' side.
    uint32_t rounds_ = 0;
    int32_t filed = 0;
    bool begun = false;
    // Seen from every thread.
    std::atomic<int32_t> inRound{0}, overlaps{0}, roundsUnbegun{0}, begins{0}, ends{0};
    std::atomic<int32_t> inTransfer{0}, filedSeen{0};
};

StandIn &U(void *unit) { return *static_cast<StandIn *>(unit); }

void FileEnd(StandIn &u, int32_t reply) {
    RunDoc &rec = u.ring.AtWrite();
    rec.Reply = static_cast<int16_t>(reply);
    u.ring.Publish();
    u.docs.Post();
}

bool Begin(void *unit) {
    StandIn &u = U(unit);
    u.begins.fetch_add(1);
    u.begun = true;
    u.rounds_ = 0;
    u.filed = 0;
    return true;
}

bool RoundBody(StandIn &u) {
    if (!u.begun)
        u.roundsUnbegun.fetch_add(1);
    if (u.worker.stop.load() != 0) {
        FileEnd(u, kStopped);
        return false;
    }
    // The document waits in the unit while the ring has no room for it
    // and a record after it.
    if (++u.rounds_ % 2 != 0 || u.ring.Free() < 2)
        return true;
    if (u.filed + 1 == u.holdAt) {
        u.inTransfer.store(1);
        while (u.worker.stop.load() == 0)
            std::this_thread::yield();
        u.inTransfer.store(0);
        FileEnd(u, kStopped);
        return false;
    }
    RunDoc &rec = u.ring.AtWrite();
    rec.NrDoc = ++u.filed;
    u.filedSeen.store(u.filed);
    u.ring.Publish();
    u.docs.Post();
    if (u.documents != 0 && u.filed == u.documents) {
        FileEnd(u, kFeederEmpty);
        return false;
    }
    return true;
}

bool Round(void *unit) {
    StandIn &u = U(unit);
    if (u.inRound.fetch_add(1) != 0)
        u.overlaps.fetch_add(1);
    const bool on = RoundBody(u);
    u.inRound.fetch_sub(1);
    return on;
}

bool Pump(void *unit) {
    StandIn &u = U(unit);
    if (u.pumpReenters)
        RunRoundsInPlace(u.rounds);
    if (u.window != nullptr ? u.window->Pump() : u.quit.load() == 0) {
        std::this_thread::yield();
        return true;
    }
    FileEnd(u, kClosed);
    return false;
}

void End(void *unit) {
    StandIn &u = U(unit);
    u.begun = false;
    u.ends.fetch_add(1);
}

struct RunRoundsFixture : RunHostFixture<StandIn> {
    void SetUp() override {
        RunHostFixture::SetUp();
        RunRounds &r = unit->rounds;
        r.steps = {.unit = unit.get(), .begin = Begin, .round = Round, .pump = Pump, .end = End};
        r.worker = &unit->worker;
        r.ring = &unit->ring;
        r.notices = &unit->docs;
        r.leave = [] { current->busy.store(0); };
        r.who = "test";
    }
    // The model's start: the busy flag taken, the stop cleared, the run armed.
    void Arm(int32_t documents) {
        unit->documents = documents;
        unit->busy.store(1);
        unit->worker.stop.store(0);
        RunRoundsArm(unit->rounds);
    }
    // The host's data call of the stepped form: one step while a run is
    // under way, then the records waiting taken.
    void DataCall(RunTaken &got) {
        if (unit->worker.active.load() != 0)
            RunRoundsStep(unit->rounds);
        Take(got);
    }
    void ExpectDocuments(const RunTaken &got, size_t from, int32_t count, int32_t end) {
        ASSERT_GE(got.size(), from + static_cast<size_t>(count) + 1);
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(got[from + i].first, i + 1) << i;
        EXPECT_EQ(got[from + count].second, end);
    }
};

// The stepped form: each data call files one record; the last document's
// step files the record that ends the run too, and ends it; a data call
// after it steps nothing.
TEST_F(RunRoundsFixture, EachStepFilesOneRecordUntilTheRunEnds) {
    Arm(5);
    RunTaken got;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(RunRoundsStep(unit->rounds)) << i;
        Take(got);
        ASSERT_EQ(got.size(), static_cast<size_t>(i + 1));
    }
    EXPECT_FALSE(RunRoundsStep(unit->rounds));
    EXPECT_EQ(unit->worker.active.load(), 0);
    EXPECT_FALSE(RunRoundsStep(unit->rounds));
    Take(got);
    ExpectDocuments(got, 0, 5, kFeederEmpty);
    EXPECT_EQ(unit->begins.load(), 1);
    EXPECT_EQ(unit->ends.load(), 1);
    EXPECT_EQ(unit->busy.load(), 1) << "a stepped run leaves the busy flag to the data call";
    unit->busy.store(0);
    ExpectEnded();
}

// Data calls from the host's thread while another thread starts a run the
// moment the last one ended: every run is begun once before its first
// round and ended once, and each gives its own documents.
TEST_F(RunRoundsFixture, DataCallsAcrossRunStarts) {
    constexpr int kRuns = 200;
    std::atomic<bool> done{false};
    std::atomic<int32_t> started{0};
    std::thread starter([&] {
        for (int n = 0; n < kRuns; ++n) {
            while (unit->worker.running.load() != 0 || unit->ring.Waiting() != 0)
                std::this_thread::yield();
            Arm(3);
            started.fetch_add(1);
        }
        done.store(true);
    });
    RunTaken got;
    while (!done.load() || unit->worker.running.load() != 0 || unit->ring.Waiting() != 0)
        DataCall(got);
    starter.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(kRuns * 4));
    for (int n = 0; n < kRuns; ++n)
        ExpectDocuments(got, static_cast<size_t>(n * 4), 3, kFeederEmpty);
    EXPECT_EQ(unit->begins.load(), kRuns);
    EXPECT_EQ(unit->ends.load(), kRuns);
    EXPECT_EQ(unit->roundsUnbegun.load(), 0);
    unit->busy.store(0);
    ExpectEnded();
}

// Two data calls at once step one round at a time; between them they take
// every record once.
TEST_F(RunRoundsFixture, TwoDataCallsAtOnceNeverRoundTogether) {
    Arm(300);
    RunTaken got[2];
    std::thread second([&] {
        while (unit->worker.running.load() != 0)
            DataCall(got[1]);
    });
    while (unit->worker.running.load() != 0)
        DataCall(got[0]);
    second.join();
    Take(got[0]);
    EXPECT_EQ(unit->overlaps.load(), 0);
    EXPECT_EQ(got[0].size() + got[1].size(), 301u);
    EXPECT_EQ(unit->ends.load(), 1);
}

// In place: the host's stop from another thread while a transfer is under
// way ends the run with its record; the busy flag is freed by the end.
TEST_F(RunRoundsFixture, AStopMidTransferEndsARunInPlace) {
    Arm(0);
    unit->holdAt = 4;
    std::thread window([this] { RunRoundsInPlace(unit->rounds); });
    while (unit->inTransfer.load() == 0)
        std::this_thread::yield();
    unit->worker.StopAndJoin();
    window.join();
    const RunTaken got = TakeAll();
    ExpectDocuments(got, 0, 3, kStopped);
    EXPECT_EQ(unit->ends.load(), 1);
    ExpectEnded();
}

// In place: the window closed under the run (the unload) while the host
// waits for documents: its pump files the run's last record, the flags and
// the busy flag end down and the host's wait ends.
TEST_F(RunRoundsFixture, TheWindowClosedMidRunWhileTheHostWaits) {
    Arm(0);
    std::thread window([this] { RunRoundsInPlace(unit->rounds); });
    std::thread unload([this] {
        while (unit->filedSeen.load() < 10)
            std::this_thread::yield();
        unit->quit.store(1);
        unit->worker.StopAndJoin();
    });
    RunTaken got;
    while (unit->docs.TakeWithin(1000, unit->worker.active) || unit->worker.active.load() != 0)
        Take(got);
    window.join();
    unload.join();
    Take(got);
    ASSERT_GE(got.size(), 11u);
    for (size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i].first, static_cast<int32_t>(i + 1));
    const int32_t end = got.back().second;
    EXPECT_TRUE(end == kClosed || end == kStopped) << end;
    ExpectEnded();
}

// The window's own pumping dispatches the run's message again: no round
// runs inside another, and the run ends once.
TEST_F(RunRoundsFixture, TheWindowsOwnPumpingNeverReentersTheRun) {
    Arm(20);
    unit->pumpReenters = true;
    RunRoundsInPlace(unit->rounds);
    ExpectDocuments(TakeAll(), 0, 20, kFeederEmpty);
    EXPECT_EQ(unit->overlaps.load(), 0);
    EXPECT_EQ(unit->begins.load(), 1);
    EXPECT_EQ(unit->ends.load(), 1);
    ExpectEnded();
}

constexpr UINT kRunMessage = 0x400 + 300;

// The loop window: runs posted to it go on its thread one after another;
// its close in the middle of a run (the unload) ends the run at its next
// pump with the window's own record while the host waits, joins the
// thread, and a post after it finds no window.
TEST_F(RunRoundsFixture, RunsPostedToTheLoopWindowAndItsCloseMidRun) {
    RunWindow window(unit->rounds, kRunMessage);
    unit->window = &window;
    EXPECT_FALSE(window.Post()) << "no window before the start";
    ASSERT_EQ(window.Start(), 0);
    EXPECT_TRUE(window.Started());
    EXPECT_EQ(window.Start(), 0) << "a second start changes nothing";
    for (int run = 0; run < 3; ++run) {
        Arm(4);
        ASSERT_TRUE(window.Post());
        RunTaken got;
        while (unit->docs.TakeWithin(1000, unit->worker.active) || unit->worker.active.load() != 0)
            Take(got);
        while (unit->worker.running.load() != 0)
            std::this_thread::yield();
        Take(got);
        ExpectDocuments(got, 0, 4, kFeederEmpty);
        ExpectEnded();
    }
    Arm(0);
    ASSERT_TRUE(window.Post());
    std::thread unload([&] {
        while (unit->filedSeen.load() < 10)
            std::this_thread::yield();
        EXPECT_TRUE(window.Stop());
    });
    RunTaken got;
    while (unit->docs.TakeWithin(1000, unit->worker.active) || unit->worker.active.load() != 0)
        Take(got);
    unload.join();
    Take(got);
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(got.back().second, kClosed);
    ExpectEnded();
    EXPECT_FALSE(window.Started());
    EXPECT_FALSE(window.Post());
    EXPECT_FALSE(window.Stop()) << "a second close finds nothing to do";
}

// A track of three stations: a station takes only documents the one before
// passed; a document is done once past every station in use, in order.
TEST(RunTrackTest, DocumentsAreDoneOncePastEveryStationInUse) {
    RunTrack<3> t;
    EXPECT_FALSE(t.Waiting(1));
    t.Pass(0);
    t.Pass(0);
    EXPECT_TRUE(t.Waiting(1));
    EXPECT_FALSE(t.Waiting(2));
    EXPECT_EQ(t.Next(1), 0u);
    t.Pass(1);
    EXPECT_FALSE(t.NextDone(3));
    EXPECT_TRUE(t.NextDone(2)) << "the first document is past the first two stations";
    EXPECT_FALSE(t.NextDone(2)) << "the second has not passed the second station";
    t.Pass(1);
    t.Pass(2);
    t.Pass(2);
    EXPECT_FALSE(t.Waiting(2));
    EXPECT_TRUE(t.NextDone(3));
    EXPECT_EQ(t.done, 2u);
    EXPECT_FALSE(t.NextDone(3));
    t.Clear();
    EXPECT_EQ(t.Next(0), 0u);
    EXPECT_EQ(t.done, 0u);
}

} // namespace
