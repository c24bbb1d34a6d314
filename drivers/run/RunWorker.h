// The run engine's worker: the thread of a model's automatic run and the
// flags the host's calls share with it.  A model's start raises `active`,
// takes what it needs (reservation, ring) and starts the thread; the thread
// runs the model's unit steps document after document and ends with
// Finish, which frees the host's waits last.  The stop at close and at
// library unload is StopAndJoin.
#ifndef RUN_WORKER_H
#define RUN_WORKER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "QxWinTypes.h"

// A thread of a run: started once, joined by whoever starts the next one
// or stops the run.  A host may wait from two threads at once: one of them
// joins, the other finds the handle gone.
struct RunThread {
    HANDLE handle = nullptr;
    std::mutex joining;

    // False when no thread could be made.
    bool Start(DWORD (*body)(LPVOID), LPVOID arg = nullptr);
    // Waits for the thread's end and lets the handle go (nothing when none
    // was started).
    void Join();
    bool Started() const { return handle != nullptr; }
};

struct RunWorker {
    // 1 while the run hands out documents: the host's data calls then share
    // the run's busy flag instead of taking it.
    std::atomic<int32_t> active{0};
    // 1 from the start until the thread's last statement: the host's waits
    // end on it.
    std::atomic<int32_t> running{0};
    // The host's stop (or the unload's); the thread looks at it between
    // documents and while it waits.
    std::atomic<int32_t> stop{0};
    RunThread thread;

    // Joins the previous run's thread, raises `running` and starts `body`
    // (the model clears the stop where its start takes the run's flags).  When no thread can be made, `active` and
    // `running` are lowered again and the answer is false.
    bool Start(DWORD (*body)(LPVOID), LPVOID arg = nullptr);
    // The thread's last statements: `active` lowered, `leave` (the model's
    // busy flag) run, and `running` lowered last, so that a host whose wait
    // ends on it finds the busy flag free.
    void Finish(void (*leave)() = nullptr);
    void Join() { thread.Join(); }
    // Only the run's own stop, and only while its thread runs: a stop left
    // raised after the run never cuts a later single-document step short.
    bool StopRequested() const { return stop.load() != 0 && running.load() != 0; }
    // The stop at close and at unload: raised while the thread runs, then
    // the thread joined (nothing when none runs).
    void StopAndJoin();
};
// Read by the kit's detach, which may run after static destruction.
static_assert(std::is_trivially_destructible_v<RunWorker>);

// A run that files nothing for this long (platform clock, ms) is given
// up: the host's waits stop waiting on it (the QX31's beyond its document
// wait), the QX900's loop stops.
inline constexpr uint32_t kRunNoProgressLimitMs = 120000;

// The host's waits on a run: a thread whose count of records filed has
// not moved for the limit is not waited for any longer.
class RunProgressWatch {
public:
    RunProgressWatch(const std::atomic<uint32_t> &progress, uint32_t limitMs);
    // True once the count has stood still for the limit, counted from its
    // last move or the last Restart.
    bool Stalled();
    void Restart();

private:
    const std::atomic<uint32_t> &progress_;
    const uint32_t limitMs_;
    uint32_t seen_;
    DWORD since_;
};

// A host call that needs the busy flag outside a run.  The thread lowers
// `active` a few statements before it frees the busy flag: a call in that
// gap waits for it rather than answering busy to a host that only polls
// its run.  False when the flag belongs to someone else (or a new run).
bool RunEnterBusyAfterRun(const RunWorker &worker, bool (*enterBusy)());

// ---- runs stepped on a thread not their own ------------------------------------------------------
// A run dispatched to a model's loop window or stepped from the host's data
// calls has no worker thread, but the same flags: raised here as Start
// raises them, ended by Finish.  The stop at close and unload then finds
// it running and raises its stop (StopAndJoin has nothing to join).
void RunBeginInPlace(RunWorker &worker);
// A run that never began (or was abandoned before its first step): both
// flags down without a thread's last statements.
void RunDropInPlace(RunWorker &worker);
// A start that found `active` down may meet the previous run in its last
// statements (Finish, or a run without a thread of its own): it waits for
// them, so that they never lower the `running` it raises.
void RunAwaitEnd(const RunWorker &worker);

#endif // RUN_WORKER_H
