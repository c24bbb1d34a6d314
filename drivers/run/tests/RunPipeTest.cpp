// The run engine's pipeline form with a stand-in unit that holds two
// documents: records published as documents are handed on and told to the
// host once built, and the edges between the worker, the second stage and
// the host's threads (a stop while the stage holds a document, the unload
// mid-stage, a full ring with a document in the unit).  Then the same unit
// as a model that publishes its records itself once built.  Built for
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "QxWin.h"
#include "RunHostFixture.h"
#include "RunLoop.h"

namespace {

constexpr int32_t kStopped = 40;
constexpr int32_t kFeederEmpty = 1;
// Records a feed needs free besides the documents in the unit.
constexpr int kFeedRoom = 2;

// A unit that takes a document in at each round it has room for one (two
// at most inside) and gives the planes of the oldest one at the next.
struct StandIn : RunHostUnit {
    int32_t documents = 0;  // in the feeder (0: endless)
    // The build of this document (1 on) spins until the worker's stop.
    int32_t holdAt = 0;
    // Feeds without looking at the room in the stage's queue.
    bool pastTheQueue = false;
    // The stage publishes nothing: the unit publishes each record built
    // and tells the host of it; a document waits for room in the queue.
    bool held = false;
    uint32_t published = 0;
    std::atomic<uint32_t> queueWaits{0};
    // Most documents the stage held at once.
    std::atomic<uint32_t> mostHeld{0};
    // Builds each document on the worker itself: no stage is started, the
    // rounds run without one (held: the unit publishes).
    bool onWorker = false;
    std::atomic<uint32_t> pumps{0};
    std::atomic<int32_t> inBuild{0};
    std::atomic<uint32_t> ringWaits{0};
    // Waits for room while a document was in the unit.
    std::atomic<uint32_t> waitsWithADocumentIn{0};
    // The worker's side: documents taken in and read, the reply that ends.
    uint32_t fed = 0, read = 0;
    int32_t endReply = 0;
    // The stage's side: documents built, in the order it built them.
    int32_t built = 0;
    RunStage *stage = nullptr;
};

StandIn &U(void *unit) { return *static_cast<StandIn *>(unit); }

// Documents built so far.
uint32_t Done(const StandIn &u, const RunStage &stage) { return u.onWorker ? u.read : stage.Finished(); }

// Room in the ring for the documents in the unit, one more and the end
// record, and in the stage's queue for all of them.
bool Room(const StandIn &u) {
    const int inUnit = static_cast<int>(u.fed - u.read);
    const int queued = static_cast<int>(u.read - Done(u, *u.stage));
    const int unpublished = u.held ? static_cast<int>(u.read - u.published) : 0;
    return u.ring.Waiting() + unpublished + inUnit + kFeedRoom <= kRunRingMaxWaiting &&
           (u.pastTheQueue || queued + inUnit + 1 <= kRunStageQueue);
}

void FeedOne(StandIn &u) {
    if (u.endReply != 0)
        return;
    if (u.worker.stop.load() != 0) {
        u.endReply = kStopped;
        return;
    }
    if (u.documents != 0 && u.fed >= static_cast<uint32_t>(u.documents)) {
        u.endReply = kFeederEmpty;
        return;
    }
    if (!Room(u)) {
        u.ringWaits.fetch_add(1);
        return;
    }
    u.ring.At(u.fed).NrPrinted = static_cast<int32_t>(u.fed + 1);
    ++u.fed;
}

// A held stage's records go out in order: it builds them in the order handed.
void PublishBuilt(StandIn &u, uint32_t done) {
    for (; u.published != done; ++u.published) {
        u.ring.PublishUpTo(u.published + 1);
        RunTellHost(u.loop);
    }
}

void Begin(void *unit, RunStage &stage) {
    StandIn &u = U(unit);
    u.fed = u.read = u.published = 0;
    u.endReply = 0;
    u.built = 0;
    u.stage = &stage;
    FeedOne(u);
    if (!u.onWorker && !stage.Start())
        u.endReply = -1;
}

void Build(void *unit, RunDoc &rec, RunImages &images);

bool Round(void *unit, RunStage &stage) {
    StandIn &u = U(unit);
    if (u.held)
        PublishBuilt(u, Done(u, stage));
    if (u.held && u.read < u.fed && !u.onWorker && !stage.HasRoom()) {
        u.queueWaits.fetch_add(1);
    } else if (u.read < u.fed && u.onWorker) {
        RunImages images;
        images.front = GlobalAlloc(GMEM_FIXED, 64);
        Build(unit, u.ring.At(u.read), images);
        images.FreeAll();
        ++u.read;
    } else if (u.read < u.fed) {
        RunImages images;
        images.front = GlobalAlloc(GMEM_FIXED, 64);
        images.rear = GlobalAlloc(GMEM_FIXED, 64);
        if (!stage.Hand(u.read, images)) {
            u.ring.At(u.read).Reply = -1;
            stage.Dropped();
        }
        ++u.read;
        if (u.read - stage.Finished() > u.mostHeld.load())
            u.mostHeld.store(u.read - stage.Finished());
    }
    while (u.fed - u.read < 2 && u.endReply == 0 && Room(u))
        FeedOne(u);
    if (u.fed - u.read < 2 && !Room(u)) {
        u.ringWaits.fetch_add(1);
        if (u.fed != u.read)
            u.waitsWithADocumentIn.fetch_add(1);
    }
    if (u.fed == u.read && u.endReply == 0 && u.worker.stop.load() != 0)
        u.endReply = kStopped;
    return true;
}

bool Over(void *unit, RunStage &stage) {
    const StandIn &u = U(unit);
    return u.endReply != 0 && u.fed == u.read && Done(u, stage) == u.read;
}

// Numbered in the order built; the front goes to the record, the rear is
// left for the engine to free.
void Build(void *unit, RunDoc &rec, RunImages &images) {
    StandIn &u = U(unit);
    rec.NrDoc = ++u.built;
    if (rec.NrDoc == u.holdAt) {
        u.inBuild.store(1);
        while (u.worker.stop.load() == 0)
            std::this_thread::yield();
    }
    rec.FrontImage = images.front;
    images.front = nullptr;
}

// The record that ends the run after every document.
void End(void *unit) {
    StandIn &u = U(unit);
    if (u.held)
        PublishBuilt(u, u.read);
    u.ring.At(u.read).Reply = static_cast<int16_t>(u.endReply);
    u.ring.PublishUpTo(u.read + 1);
}

struct RunPipeFixture : RunHostFixture<StandIn> {
    void SetUp() override {
        RunHostFixture::SetUp();
        RunLoop &l = unit->loop;
        l.pipe = {.unit = unit.get(), .begin = Begin, .round = Round, .over = Over, .build = Build, .end = End};
        l.roundMs = 0;
        l.stageWaitMs = 5;
        l.stagePauseMs = 1;
    }
    // While the run goes on, the host takes only the documents it was told
    // of: the others may still be built (or, a held stage, every record the
    // moment it is in the ring).  Then the rest once it ended.
    RunTaken TakeAsToldThenAll() {
        RunTaken got;
        while (unit->worker.running.load() != 0) {
            const int32_t told = unit->notices.load();
            Take(got, unit->held ? SIZE_MAX : static_cast<size_t>(told) - got.size());
            std::this_thread::yield();
        }
        unit->worker.Join();
        Take(got);
        return got;
    }
    // Documents 1 to n in order, each with reply 0, then the end record.
    void ExpectDocuments(const RunTaken &got, size_t n, int32_t endReply) {
        ASSERT_EQ(got.size(), n + 1);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(got[i], std::make_pair(static_cast<int32_t>(i + 1), 0)) << i;
        EXPECT_EQ(got[n], std::make_pair(0, endReply));
        EXPECT_EQ(unit->notices.load(), static_cast<int32_t>(n));
        EXPECT_EQ(unit->progress.load(), n);
    }
    // A new run of the stand-in from an empty ring.
    void Restart(int32_t documents, int32_t holdAt) {
        RunResetRing(unit->ring);
        unit->notices.store(0);
        unit->progress.store(0);
        unit->inBuild.store(0);
        unit->queueWaits.store(0);
        unit->mostHeld.store(0);
        unit->holdAt = holdAt;
        unit->documents = documents;
        Start();
    }
    // An endless run, once its document `holdAt` is being built.
    void RestartUntilInBuild(int32_t holdAt) {
        Restart(0, holdAt);
        while (unit->inBuild.load() == 0)
            std::this_thread::yield();
    }
    // The host's stop or the unload: both threads end, every document the
    // run had (more than `least`) reaches the host in order, then the
    // stop's record; a second stop (the exit hook after the unload) finds
    // nothing to do, and a later run starts clean.
    void StopOrUnloadThenRestart(bool unload, size_t least) {
        if (unload) {
            unit->worker.StopAndJoin();
        } else {
            unit->worker.stop.store(1);
            unit->worker.Join();
        }
        ExpectEnded();
        const auto got = TakeAll();
        ASSERT_GE(got.size(), least + 1);
        ExpectDocuments(got, got.size() - 1, kStopped);
        unit->worker.StopAndJoin();
        EXPECT_FALSE(unit->worker.thread.Started());

        Restart(3, 0);
        unit->worker.Join();
        ExpectDocuments(TakeAll(), 3, kFeederEmpty);
        ExpectEnded();
    }
};

using RunPipeSteps = RunPipeFixture;
using RunPipeThreads = RunPipeFixture;

// Every document fed is built once, numbered in order, told to the host
// once; the end record comes after the last.
TEST_F(RunPipeSteps, DocumentsInOrderThenTheEnd) {
    unit->documents = 7;
    Start();
    unit->worker.Join();
    ExpectDocuments(TakeAll(), 7, kFeederEmpty);
    ExpectEnded();
}

// The host takes records while the run goes on: a record published before
// it is built is never seen half-made, as the host waits for its notice; a
// held stage's record, taken the moment it is there, already carries its
// build.
TEST_F(RunPipeThreads, HostTakesWhileTheStageBuilds) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "published when handed");
        unit->held = held;
        unit->loop.stagePublishes = !held;
        Restart(300, 0);
        ExpectDocuments(TakeAsToldThenAll(), 300, kFeederEmpty);
        ExpectEnded();
    }
}

// The host's stop, or the unload's, while the second stage holds a
// document and the unit another: the worker waits for the stage, both are
// built and reach the host, then the stop's record; both threads end, the
// busy flag is free, and a later run starts clean.
TEST_F(RunPipeThreads, StopOrUnloadWhileTheStageHoldsADocument) {
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "stop");
        RestartUntilInBuild(4);
        StopOrUnloadThenRestart(unload, 4);
    }
}

// A host that takes nothing until the ring is full while the unit still
// holds a document: the feed waits, the document in the unit is still
// built, and once the host takes its records every document arrives once,
// in order.  The same with a held stage: no record is written over.
TEST_F(RunPipeThreads, RingFullWithADocumentInTheUnit) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "published when handed");
        unit->held = held;
        unit->loop.stagePublishes = !held;
        unit->waitsWithADocumentIn.store(0);
        constexpr int32_t kDocuments = 2 * kRunRingSize;
        Restart(kDocuments, 0);
        constexpr int kFull = kRunRingMaxWaiting - kFeedRoom + 1;
        while (unit->notices.load() < kFull)
            std::this_thread::yield();
        EXPECT_EQ(unit->ring.Waiting(), kFull);
        EXPECT_GT(unit->waitsWithADocumentIn.load(), 0u);
        ExpectDocuments(TakeAsToldThenAll(), kDocuments, kFeederEmpty);
        ExpectEnded();
    }
}

// A document the stage's full queue cannot take: its images are freed, the
// model files it with its own reply, and the host is still told of it;
// the documents built keep their order.
TEST_F(RunPipeThreads, StageQueueFull) {
    unit->pastTheQueue = true;
    unit->holdAt = 1;
    Start();
    while (unit->notices.load() == 0)
        std::this_thread::yield();
    unit->worker.stop.store(1);
    unit->worker.Join();
    const auto got = TakeAll();
    ASSERT_EQ(got.size(), static_cast<size_t>(unit->notices.load()) + 1);
    EXPECT_EQ(got.back().second, kStopped);
    int32_t built = 0, dropped = 0;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        if (got[i].second == -1) {
            EXPECT_EQ(got[i].first, 0);
            ++dropped;
        } else {
            EXPECT_EQ(got[i], std::make_pair(built + 1, 0)) << i;
            ++built;
        }
    }
    EXPECT_GT(dropped, 0);
    EXPECT_GE(built, kRunStageQueue);
    ExpectEnded();
}

// A unit that builds on the worker itself: the rounds run with no stage,
// the model's pump after each; a stop or the unload mid-build still files
// every document fed, then the stop's record.
TEST_F(RunPipeThreads, RoundsWithoutAStage) {
    unit->held = true;
    unit->onWorker = true;
    unit->loop.roundsWithoutStage = true;
    unit->loop.pump = [] { current->pumps.fetch_add(1); };
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "stop");
        RestartUntilInBuild(4);
        StopOrUnloadThenRestart(unload, 3);
        EXPECT_GT(unit->pumps.load(), 3u);
    }
}

// ---- a model that publishes its own records -----------------------------------------------

struct RunPipeHeldFixture : RunPipeFixture {
    void SetUp() override {
        RunPipeFixture::SetUp();
        unit->held = true;
        unit->loop.stagePublishes = false;
    }
};

using RunPipeHeld = RunPipeHeldFixture;

// A build that does not end fills the stage's queue: the worker waits for
// room and drops nothing, and the host sees no record past the one being
// built.  The stop, or the unload, then lets every document handed be built
// and reach the host in order; a later run starts clean.
TEST_F(RunPipeHeld, FullQueueThenStopOrUnload) {
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "stop");
        unit->pastTheQueue = true;
        Restart(0, 1);
        while (unit->queueWaits.load() == 0)
            std::this_thread::yield();
        EXPECT_EQ(unit->mostHeld.load(), static_cast<uint32_t>(kRunStageQueue));
        EXPECT_EQ(unit->ring.Waiting(), 0);
        StopOrUnloadThenRestart(unload, kRunStageQueue);
        unit->pastTheQueue = false;
    }
}

} // namespace
