// The run engine's rounds form: a unit polled round after round on a
// thread that is not the run's own.  Either a model's loop window runs the
// whole run in one call (RunRoundsInPlace), or the host's synchronous data
// call steps it, one record at a time (RunRoundsStep).  The model's round
// reads the unit's state and moves each document it holds on, filing the
// records into the ring itself; the engine owns the start that is owed,
// the rounds, what happens between them and the run's end.
//
// Its flags are the worker's in-place ones: RunRoundsArm raises them as a
// start does, and the run's end (RunWorker::Finish) lowers them.  One
// round at a time: a call that meets a round under way (the loop window's
// own pumping, a second host thread) runs none.
#ifndef RUN_ROUNDS_H
#define RUN_ROUNDS_H

#include <atomic>
#include <cstdint>

#include "RunRing.h"
#include "RunWorker.h"

struct RunRoundSteps {
    void *unit = nullptr;
    // Once, before the first round: false when the run ended at once.
    bool (*begin)(void *unit) = nullptr;
    // One round of the unit: false when the run ended.
    bool (*round)(void *unit) = nullptr;
    // Between two rounds (the thread's messages): false when the thread is
    // to end, the step having filed the run's last record itself.
    bool (*pump)(void *unit) = nullptr;
    // Once, after the last round, before the worker's end.
    void (*end)(void *unit) = nullptr;
};

struct RunRounds {
    RunRoundSteps steps;
    RunWorker *worker = nullptr;
    // A step ends once the ring's write index moved.
    const RunRing *ring = nullptr;
    // Woken after the worker's end: the host's waits look again.
    RunNotices *notices = nullptr;
    // The model's busy flag, freed by the end of a run in place; a stepped
    // run's end leaves it to the data call that holds it.
    void (*leave)() = nullptr;
    const char *who = "RunRounds";

    // 1 from the start until the first step has begun the run.
    std::atomic<int32_t> owed{0};
    // 1 while a thread is in the rounds.
    std::atomic<int32_t> inRound{0};
};

// The start (the stop cleared, the busy flag the model's): the run's
// begin owed, then the worker's flags raised.
void RunRoundsArm(RunRounds &run);
// The whole run on the calling thread, then its end.
void RunRoundsInPlace(RunRounds &run);
// Rounds on the calling thread until one more record is filed, the run
// going on (true), or the run ended (false: its records filed, its end
// done).  Nothing while no run is under way or a round is.
bool RunRoundsStep(RunRounds &run);

// ---- a polled unit's track --------------------------------------------------------------------------
// The documents inside a unit that works on several at once, station by
// station (codeline, each side's planes, an encoder): each station counts
// the documents that passed it, in feed order; a document is done once it
// passed every station in use.  The rounds' side only.
template <int Stations>
struct RunTrack {
    uint32_t passed[Stations] = {};
    uint32_t done = 0;

    void Clear() { *this = RunTrack{}; }
    // The index of the next document the station takes (0 on).
    uint32_t Next(int station) const { return passed[station]; }
    void Pass(int station) { ++passed[station]; }
    // A document the station before has passed waits at this one.
    bool Waiting(int station) const { return passed[station] < passed[station - 1]; }
    // True, and the document counted done, when the next document has
    // passed the first `inUse` stations.
    bool NextDone(int inUse) {
        for (int s = 0; s < inUse; ++s)
            if (passed[s] <= done)
                return false;
        ++done;
        return true;
    }
};

#endif // RUN_ROUNDS_H
