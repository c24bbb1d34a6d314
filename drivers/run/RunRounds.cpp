#include "RunRounds.h"

#include "services/QxTrace.h"

namespace {

// The run's end: the model's last statements, the worker's flags lowered
// (and, in place, the busy flag freed), then the host's waits woken.
void End(RunRounds &run, void (*leave)()) {
    const RunRoundSteps &s = run.steps;
    if (s.end != nullptr)
        s.end(s.unit);
    TraceText("%s( end rounds )", run.who);
    run.worker->Finish(leave);
    if (run.notices != nullptr)
        run.notices->Wake();
}

// The begin a start left owed; false when the run ended in it.
bool Begin(RunRounds &run) {
    const RunRoundSteps &s = run.steps;
    if (run.owed.exchange(0) == 0)
        return true;
    TraceText("%s( start rounds )", run.who);
    return s.begin == nullptr || s.begin(s.unit);
}

} // namespace

// The begin is owed before `active` rises: a step that sees the run
// begins it.
void RunRoundsArm(RunRounds &run) {
    run.owed.store(1);
    RunBeginInPlace(*run.worker);
    run.worker->active.store(1);
}

void RunRoundsInPlace(RunRounds &run) {
    if (run.inRound.exchange(1) != 0)
        return;
    const RunRoundSteps &s = run.steps;
    if (Begin(run))
        while (s.round(s.unit) && (s.pump == nullptr || s.pump(s.unit))) {
        }
    End(run, run.leave);
    run.inRound.store(0);
}

bool RunRoundsStep(RunRounds &run) {
    if (run.inRound.exchange(1) != 0)
        return false;
    // Looked at inside the guard: a step that ended the run just before
    // leaves nothing to step.
    if (run.worker->active.load() == 0) {
        run.inRound.store(0);
        return false;
    }
    const RunRoundSteps &s = run.steps;
    bool filed = false;
    if (Begin(run)) {
        const uint8_t before = run.ring->write.load(std::memory_order_acquire);
        while (s.round(s.unit)) {
            if (run.ring->write.load(std::memory_order_acquire) != before) {
                filed = true;
                break;
            }
            if (s.pump != nullptr && !s.pump(s.unit))
                break;
        }
    }
    if (!filed)
        End(run, nullptr);
    run.inRound.store(0);
    return filed;
}
