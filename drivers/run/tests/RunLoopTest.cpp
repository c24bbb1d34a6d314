// The run engine's document loop with a stand-in unit: the order of the
// steps, the records a step's answer files, and the loop crossing the
// host's threads (a stop mid-document, the wait for room at the ring's end,
// the unload while a step runs).  Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QxWin.h"
#include "RunHostFixture.h"
#include "RunLoop.h"

namespace {

enum Step {
    kBegin, kReady, kCheck, kWait, kPrint, kFeed, kRead, kFeedNext, kDib, kCodeline, kSort, kPost, kSave, kFile, kSteps
};
const char kLetters[kSteps + 1] = "brcwpfRndlsoSF";

// A unit that answers every step at once, but for the step and document
// a test picks: that one answers `answer`, or (with `hold`) spins until
// the worker's stop and then answers `answer`.
struct StandIn : RunHostUnit {
    // Documents the unit holds (0: endless); the run ends after the last.
    int32_t documents = 0;
    int32_t notReadyAsks = 0;  // asks before the unit says ready
    Step at = kSteps;          // the step that answers differently
    int32_t atDocument = 1;
    RunStep answer = RunNext();
    bool hold = false;
    std::atomic<int32_t> inStep{0};  // 1 while a held step spins
    // Worker's side: documents begun, readiness asks, the steps' trace.
    int32_t document = 0;
    int32_t asks = 0;
    std::string trace;
    // The ending hook's calls: (reply, after a filed document).
    std::vector<std::pair<int32_t, bool>> endings;
};

StandIn &U(void *unit) { return *static_cast<StandIn *>(unit); }

RunStep Answer(void *unit, Step step) {
    StandIn &u = U(unit);
    u.trace += kLetters[step];
    if (step != u.at || u.document != u.atDocument)
        return RunNext();
    if (u.hold) {
        u.inStep.store(1);
        while (u.worker.stop.load() == 0)
            std::this_thread::yield();
    }
    return u.answer;
}

RunStep Begin(void *unit) { return Answer(unit, kBegin); }
bool Ready(void *unit) {
    StandIn &u = U(unit);
    u.trace += kLetters[kReady];
    return ++u.asks > u.notReadyAsks;
}
// The first step of a document after the unit is ready.
RunStep Check(void *unit) {
    ++U(unit).document;
    return Answer(unit, kCheck);
}
RunStep Wait(void *unit) { return Answer(unit, kWait); }
RunStep Print(void *unit, RunDoc &rec) {
    rec.NrPrinted = U(unit).document;
    return Answer(unit, kPrint);
}
RunStep Feed(void *unit, RunDoc &) { return Answer(unit, kFeed); }
RunStep Read(void *unit, RunDoc &) { return Answer(unit, kRead); }
RunStep FeedNext(void *unit, RunDoc &) { return Answer(unit, kFeedNext); }
RunStep Dib(void *unit, RunDoc &, RunImages &im) {
    im.front = GlobalAlloc(GMEM_FIXED, 64);
    im.rear = GlobalAlloc(GMEM_FIXED, 64);
    return Answer(unit, kDib);
}
RunStep Codeline(void *unit, RunDoc &, RunImages &) { return Answer(unit, kCodeline); }
RunStep Sort(void *unit, RunDoc &) { return Answer(unit, kSort); }
RunStep Post(void *unit, RunDoc &, RunImages &) { return Answer(unit, kPost); }
// The front goes to the record; the rear is left for the loop to free.
RunStep Save(void *unit, RunDoc &rec, RunImages &im) {
    rec.FrontImage = im.front;
    im.front = nullptr;
    return Answer(unit, kSave);
}
RunStep File(void *unit, RunDoc &rec) {
    StandIn &u = U(unit);
    rec.NrDoc = u.document;
    const RunStep step = Answer(unit, kFile);
    if (step.kind != RunStep::Next)
        return step;
    return u.documents != 0 && u.document >= u.documents ? RunEndQuiet() : RunNext();
}

void Ending(void *unit, RunDoc &, int32_t reply, bool afterDocument) {
    U(unit).endings.emplace_back(reply, afterDocument);
}
void End(void *unit) { U(unit).trace += 'E'; }

struct RunLoopFixture : RunHostFixture<StandIn> {
    void SetUp() override {
        RunHostFixture::SetUp();
        RunLoop &l = unit->loop;
        l.steps = {.unit = unit.get(), .begin = Begin, .ready = Ready, .check = Check, .waitDocument = Wait,
                   .print = Print, .feed = Feed, .readRaw = Read, .feedNext = FeedNext, .rawToDib = Dib,
                   .codeline = Codeline, .sort = Sort, .postImage = Post, .save = Save, .file = File,
                   .ending = Ending, .end = End};
        l.readyPauseMs = 1;
        l.readyLimitMs = 60000;
        l.sliceMs = 1;
    }
    void RunToEnd() {
        Start();
        unit->worker.Join();
    }
    // Documents 1 to n, each with reply 0.
    void ExpectDocuments(size_t n) {
        const auto got = TakeAll();
        ASSERT_EQ(got.size(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(got[i], std::make_pair(static_cast<int32_t>(i + 1), 0));
    }
};

using RunLoopSteps = RunLoopFixture;
using RunLoopThreads = RunLoopFixture;

// Each document goes through the steps in the unit's order; begin comes
// once, a unit not yet ready is asked again.
TEST_F(RunLoopSteps, OrderOfTheSteps) {
    unit->documents = 2;
    unit->notReadyAsks = 2;
    RunToEnd();
    EXPECT_EQ(unit->trace, "brrrcwpfRndlsoSF" "rcwpfRndlsoSF" "E");
    ExpectDocuments(2);
    EXPECT_EQ(unit->progress.load(), 2u);
    EXPECT_EQ(unit->notices.load(), 2);
    ExpectEnded();
}

// A step's end on the second document: a record carrying its reply (with
// what that document's steps wrote) or none at all; the file step's end
// comes after the document's record.  Never a further document.
TEST_F(RunLoopSteps, WhatAStepsEndFiles) {
    struct Case {
        Step at;
        RunStep answer;
        size_t records;
        int32_t lastReply;
    };
    const Case cases[] = {
        {kBegin, RunEnd(-5), 1, -5},   {kBegin, RunEndQuiet(), 0, 0},  {kCheck, RunEnd(3), 2, 3},
        {kWait, RunEnd(4), 2, 4},      {kPrint, RunEnd(-1), 2, -1},    {kFeed, RunEnd(9), 2, 9},
        {kRead, RunEnd(0), 2, 0},      {kDib, RunEnd(-12), 2, -12},    {kCodeline, RunEnd(-3), 2, -3},
        {kSort, RunEnd(70), 2, 70},    {kPost, RunEndQuiet(), 1, 0},   {kSave, RunEnd(-19), 2, -19},
        {kFile, RunEndQuiet(), 2, 0},  {kFeedNext, RunEnd(6), 2, 6},  {kFile, RunEnd(8), 3, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(kLetters[c.at]);
        TearDown();
        unit = std::make_unique<StandIn>();
        SetUp();
        unit->at = c.at;
        unit->atDocument = c.at == kBegin ? 0 : 2;
        unit->answer = c.answer;
        RunToEnd();
        const auto got = TakeAll();
        ASSERT_EQ(got.size(), c.records);
        if (c.records != 0) {
            EXPECT_EQ(got.back().second, c.lastReply);
        }
        if (c.answer.kind == RunStep::EndRecord) {
            EXPECT_EQ(got.back().first, 0); // an end record has no number
            ASSERT_EQ(unit->endings.size(), 1u);
            EXPECT_EQ(unit->endings[0], std::make_pair(c.lastReply, c.at == kFile));
        } else {
            EXPECT_TRUE(unit->endings.empty());
        }
        EXPECT_EQ(unit->trace.back(), 'E');
        ExpectEnded();
    }
}

// A build step that files its document as it is: the steps after it are
// skipped, the document keeps its number and the run goes on.
TEST_F(RunLoopSteps, FileAsIsSkipsTheRestOfTheBuild) {
    unit->documents = 2;
    unit->at = kDib;
    unit->answer = RunFileAsIs();
    RunToEnd();
    EXPECT_EQ(unit->trace, "brcwpfRndF" "rcwpfRndlsoSF" "E");
    ExpectDocuments(2);
    ExpectEnded();
}

// A unit that never becomes ready ends the run with the model's reply.
TEST_F(RunLoopSteps, NeverReady) {
    unit->notReadyAsks = 1 << 30;
    unit->loop.readyLimitMs = 30;
    unit->loop.neverReady = -99;
    RunToEnd();
    const auto got = TakeAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, -99);
    ExpectEnded();
}

// A stop raised while a document is in a step: that document files no
// record, those before it all do, the images in hand are freed.
TEST_F(RunLoopThreads, StopMidDocument) {
    for (Step at : {kRead, kDib, kPost, kWait}) {
        SCOPED_TRACE(kLetters[at]);
        TearDown();
        unit = std::make_unique<StandIn>();
        SetUp();
        unit->at = at;
        unit->atDocument = 3;
        unit->hold = true;
        // The wait's failure under a stop files nothing either.
        unit->answer = at == kWait ? RunEnd(4) : RunEndQuiet();
        Start();
        while (unit->inStep.load() == 0)
            std::this_thread::yield();
        unit->worker.stop.store(1);
        unit->worker.Join();
        const auto got = TakeAll();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], std::make_pair(2, 0));
        ExpectEnded();
    }
}

// A stop raised while a document is being saved: that document gets its
// record; the loop stops before the next one unless the model's steps
// look at the stop themselves (a document already fed is still read).
TEST_F(RunLoopThreads, StopBetweenDocuments) {
    for (bool between : {true, false}) {
        SCOPED_TRACE(between);
        TearDown();
        unit = std::make_unique<StandIn>();
        SetUp();
        unit->loop.stopBetweenDocuments = between;
        unit->documents = 3;
        unit->at = kSave;
        unit->atDocument = 2;
        unit->hold = true;
        Start();
        while (unit->inStep.load() == 0)
            std::this_thread::yield();
        unit->worker.stop.store(1);
        unit->worker.Join();
        EXPECT_EQ(TakeAll().size(), between ? 2u : 3u);
        ExpectEnded();
    }
}

// At the ring's end the loop waits for the host: a host taking records
// while the loop fills gets every document once, in order, none written
// over; the ring never holds more than the feed room leaves.
TEST_F(RunLoopThreads, RoomAtTheRingsEnd) {
    constexpr int32_t kDocuments = 3 * kRunRingSize;
    unit->documents = kDocuments;
    Start();
    while (unit->ring.Waiting() < kRunRingMaxWaiting - unit->loop.feedRoom + 1 && unit->worker.running.load() != 0)
        std::this_thread::yield();
    EXPECT_EQ(unit->ring.Waiting(), kRunRingMaxWaiting - unit->loop.feedRoom + 1);
    std::vector<int32_t> numbers;
    while (numbers.size() < static_cast<size_t>(kDocuments)) {
        for (const auto &[nr, reply] : TakeAll()) {
            EXPECT_EQ(reply, 0);
            numbers.push_back(nr);
        }
        EXPECT_LE(unit->ring.Waiting(), kRunRingMaxWaiting - 1);
        std::this_thread::yield();
    }
    unit->worker.Join();
    for (int32_t i = 0; i < kDocuments; ++i)
        ASSERT_EQ(numbers[i], i + 1);
    ExpectEnded();
}

// A host that takes nothing for the limit: the run ends with a record
// that says so, every document read before it stays.
TEST_F(RunLoopThreads, RingFullEndsTheRun) {
    unit->loop.ringFullLimitMs = 20;
    RunToEnd();
    const auto got = TakeAll();
    ASSERT_EQ(got.size(), static_cast<size_t>(kRunRingMaxWaiting - unit->loop.feedRoom + 2));
    EXPECT_EQ(got.back().second, kRunRingFull);
    EXPECT_EQ(got[got.size() - 2].first, static_cast<int32_t>(got.size() - 1));
    ExpectEnded();
}

// The unload's stop while a step runs (and while the loop waits for room):
// the thread leaves, is joined, and the busy flag is free.
TEST_F(RunLoopThreads, UnloadDuringAStep) {
    unit->at = kCodeline;
    unit->atDocument = 5;
    unit->hold = true;
    unit->answer = RunEndQuiet();
    Start();
    while (unit->inStep.load() == 0)
        std::this_thread::yield();
    unit->worker.StopAndJoin();
    EXPECT_EQ(unit->ring.Waiting(), 4);
    ExpectEnded();

    RunResetRing(unit->ring);
    unit->at = kSteps;
    unit->document = 0;
    Start();
    while (unit->ring.Waiting() < kRunRingMaxWaiting - unit->loop.feedRoom + 1)
        std::this_thread::yield();
    unit->worker.StopAndJoin();
    EXPECT_EQ(unit->ring.Waiting(), kRunRingMaxWaiting - unit->loop.feedRoom + 1);
    ExpectEnded();
    // A second stop (the exit hook after the unload) finds nothing to do.
    unit->worker.StopAndJoin();
    EXPECT_FALSE(unit->worker.thread.Started());
}

} // namespace
