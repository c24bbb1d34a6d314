// The host's side of a test of the run engine with a stand-in unit: the
// start a model's start makes, the data call's take of records and the
// flags a finished run leaves.
#ifndef RUN_HOST_FIXTURE_H
#define RUN_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "QxWin.h"
#include "RunLoop.h"

using RunTaken = std::vector<std::pair<int32_t, int32_t>>;

// What a stand-in unit holds of the run beside its own steps' state.
struct RunHostUnit {
    RunWorker worker;
    RunRing ring;
    std::atomic<uint32_t> progress{0};
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> notices{0};
    RunLoop loop;
};

// Unit: a RunHostUnit.
template <class Unit>
struct RunHostFixture : ::testing::Test {
    std::unique_ptr<Unit> unit = std::make_unique<Unit>();
    // The unit the loop's notices and busy flag's leave go to.
    static inline Unit *current = nullptr;

    // The loop's shared parts wired to the unit; the model's steps are the
    // test's.
    void SetUp() override {
        current = unit.get();
        RunLoop &l = unit->loop;
        l.ring = &unit->ring;
        l.worker = &unit->worker;
        l.progress = &unit->progress;
        l.notify = [] { current->notices.fetch_add(1); };
        l.leave = [] { current->busy.store(0); };
        l.who = "test";
    }
    void TearDown() override {
        unit->worker.StopAndJoin();
        RunResetRing(unit->ring);
        current = nullptr;
    }

    void Start() {
        unit->busy.store(1);
        unit->worker.stop.store(0);
        unit->worker.active.store(1);
        ASSERT_TRUE(unit->worker.Start(RunLoopThread, &unit->loop));
    }
    // The host's take of the records waiting, at most `limit`: their
    // (NrDoc, Reply) added to `got`.
    void Take(RunTaken &got, size_t limit = SIZE_MAX) {
        int32_t nr = 0;
        HANDLE front = nullptr;
        RunDocOut out;
        out.NrDoc = &nr;
        out.images[kRunFront] = &front;
        for (size_t n = 0; n < limit; ++n) {
            const int32_t reply = RunTakeDoc(unit->ring, out, RunTakeRules{}, [](RunDoc &, int32_t) {});
            if (reply == kRunNoDocument)
                return;
            if (front != nullptr)
                GlobalFree(front);
            got.emplace_back(nr, reply);
        }
    }
    RunTaken TakeAll() {
        RunTaken got;
        Take(got);
        return got;
    }
    void ExpectEnded() {
        EXPECT_EQ(unit->worker.running.load(), 0);
        EXPECT_EQ(unit->worker.active.load(), 0);
        EXPECT_EQ(unit->busy.load(), 0);
    }
};

#endif // RUN_HOST_FIXTURE_H
