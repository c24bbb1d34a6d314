// The run engine's document loop: the one loop of an automatic run.  A
// model hands it a table of its unit steps (each given the model's own
// context) and the run's shared parts; the loop drives the steps document
// after document with the run's stop, the waits for a ready unit and for
// room in the ring, the filing of each record and the worker's end.
//
// The loop runs on the run's worker thread only.  Every step a model
// leaves null is skipped.  A step that may block (a wait, a transfer)
// must look at the worker's stop itself: the loop sees it only between
// steps and while it waits.
#ifndef RUN_LOOP_H
#define RUN_LOOP_H

#include <atomic>
#include <cstdint>

#include "QxWinTypes.h"
#include "RunRing.h"
#include "RunWorker.h"

// A document's images from its raw data to its save, in the order of
// RunImageKind; what the save did not hand to the record is freed.
struct RunImages {
    HANDLE front = nullptr, rear = nullptr, front2 = nullptr, rear2 = nullptr;
    void FreeAll();
};

// What a step answers the loop.
struct RunStep {
    enum Kind : uint8_t {
        Next,        // the document goes on to the next step
        EndRecord,   // the run ends; the record at the write index carries `reply`
        EndQuiet,    // the run ends with no record (a stop cut the step short)
        FileAsIs,    // the document's build stops; its record is filed as the step left it
    } kind = Next;
    int32_t reply = 0;
};
inline constexpr RunStep RunNext() { return {}; }
inline constexpr RunStep RunEnd(int32_t reply) { return {RunStep::EndRecord, reply}; }
inline constexpr RunStep RunEndQuiet() { return {RunStep::EndQuiet, 0}; }
inline constexpr RunStep RunFileAsIs() { return {RunStep::FileAsIs, 0}; }
// The usual answer of a unit call: 0 goes on, any other reply ends the run.
inline constexpr RunStep RunEndIf(int32_t reply) { return reply == 0 ? RunNext() : RunEnd(reply); }

// One model's unit steps, in the order the loop calls them for each
// document.  `rec` is the record at the write index, which becomes the
// host's once `file` has numbered it.
struct RunUnitSteps {
    void *unit = nullptr;
    // Once, before the first document.
    RunStep (*begin)(void *unit) = nullptr;
    // False while the unit is not yet ready for the next document: asked
    // again every readyPauseMs until the readiness limit.
    bool (*ready)(void *unit) = nullptr;
    // The unit's state before a document (a lost print string reloaded).
    RunStep (*check)(void *unit) = nullptr;
    // The wait for a document in the feeder.  A failure while the stop is
    // raised fed nothing: the run ends with no record.
    RunStep (*waitDocument)(void *unit) = nullptr;
    RunStep (*print)(void *unit, RunDoc &rec) = nullptr;
    RunStep (*feed)(void *unit, RunDoc &rec) = nullptr;
    RunStep (*readRaw)(void *unit, RunDoc &rec) = nullptr;
    // A unit that holds two documents: the next one fed while this one is
    // built.
    RunStep (*feedNext)(void *unit, RunDoc &rec) = nullptr;
    RunStep (*rawToDib)(void *unit, RunDoc &rec, RunImages &images) = nullptr;
    RunStep (*codeline)(void *unit, RunDoc &rec, RunImages &images) = nullptr;
    // The host's sorting call-back, once the codeline is known.
    RunStep (*sort)(void *unit, RunDoc &rec) = nullptr;
    RunStep (*postImage)(void *unit, RunDoc &rec, RunImages &images) = nullptr;
    RunStep (*save)(void *unit, RunDoc &rec, RunImages &images) = nullptr;
    // Numbers the record before it is published and moves the run's
    // counters; EndQuiet when the run ends after this document, EndRecord
    // when a record carrying the reply follows it.  From rawToDib to save
    // a step may answer FileAsIs.
    RunStep (*file)(void *unit, RunDoc &rec) = nullptr;
    // Before a record that ends the run is filed: the model's last reply,
    // and (afterDocument: the record follows a filed document) the record
    // made ready.
    void (*ending)(void *unit, RunDoc &rec, int32_t reply, bool afterDocument) = nullptr;
    // Once, after the last document, before the worker's end.
    void (*end)(void *unit) = nullptr;
};

// The readiness limits a model's loop takes unless it names its own: the
// pause between two asks, and the limit that ends the run with kRunNeverReady.
inline constexpr uint32_t kRunReadyPauseMs = 20;
inline constexpr uint32_t kRunReadyLimitMs = 10000;
inline constexpr int32_t kRunNeverReady = -99;

// ---- the pipeline form ---------------------------------------------------------------------
// A unit that holds more than one document at once: the model's round
// reads the unit's state and moves each document it holds on (codeline,
// planes, the next feed) while the previous one is still being built.  A
// document whose planes are read is handed to the loop's second stage, a
// thread of its own that builds its images (decoders, post-processing,
// save); its record is published when it is handed on, and the host is
// told of it once the second stage is done with it.

inline constexpr int kRunStageQueue = 200;
// The reply of a run whose second stage could not start.
inline constexpr int32_t kRunNoStage = -64;

struct RunLoop;

// The second stage, as the model's steps see it.  Its thread and queue
// live for one run; only the run's worker hands documents to it.
class RunStage {
public:
    explicit RunStage(const RunLoop &loop) : loop_(loop) {}
    RunStage(const RunStage &) = delete;
    RunStage &operator=(const RunStage &) = delete;

    // The stage's thread; false when none could be made (no document could
    // then ever finish).
    bool Start();
    bool Started() const { return started_; }
    // Hands document n on: its record and every one before it published,
    // its images the stage's.  False when the stage cannot take it: the
    // images are freed and the model files it itself, then Dropped.
    bool Hand(uint32_t n, RunImages &images);
    // A document handed that the stage never saw, finished by the model.
    void Dropped() { finished_.fetch_add(1, std::memory_order_acq_rel); }
    // Documents handed, and whether the queue takes one more (the worker's
    // side only).
    uint32_t Handed() const { return handed_; }
    bool HasRoom() const { return handed_ - Finished() < kRunStageQueue; }
    // Documents the stage is done with; the host is told of them a round later.
    uint32_t Finished() const { return finished_.load(std::memory_order_acquire); }
    uint32_t Notified() const { return notified_; }

    // The loop's side: the notices of documents finished, the wait for
    // every document handed and the stage's end.
    void Notices();
    void Drain();
    void Close();

private:
    static DWORD Body(LPVOID self);

    struct Entry {
        RunImages images;
        uint8_t slot = 0;
    };
    const RunLoop &loop_;
    Entry queue_[kRunStageQueue];
    int write_ = 0, read_ = 0;
    uint32_t handed_ = 0, notified_ = 0;
    bool started_ = false;
    // Not the platform's semaphore: every event set anywhere in the process
    // wakes its waiters, dozens of times a document.
    RunNotices handover_;
    RunThread thread_;
    std::atomic<int32_t> active_{0};
    std::atomic<uint32_t> finished_{0};
};

// The model's steps of a pipeline run, each given its context.
struct RunPipeSteps {
    void *unit = nullptr;
    // Once: the first feed, and the stage started (RunStage::Start) when
    // the run goes on; without a started stage no round runs.
    void (*begin)(void *unit, RunStage &stage) = nullptr;
    // One round of the unit every roundMs; false ends the rounds at once.
    bool (*round)(void *unit, RunStage &stage) = nullptr;
    // After the round's notices and one message of the worker's queue:
    // true when the run is over.
    bool (*over)(void *unit, RunStage &stage) = nullptr;
    // On the stage's thread: one document's build.  Its images left over
    // are freed after it.
    void (*build)(void *unit, RunDoc &rec, RunImages &images) = nullptr;
    // Once every document handed is finished and the stage has ended: the
    // records of the documents never read.
    void (*end)(void *unit) = nullptr;
};

// The run's shared parts and its limits, as a model lays them out.
struct RunLoop {
    RunUnitSteps steps;
    RunRing *ring = nullptr;
    RunWorker *worker = nullptr;
    // Counts records filed; the host's waits see progress by it.
    std::atomic<uint32_t> *progress = nullptr;
    // The model's notice of a record filed (its documents-available count).
    void (*notify)() = nullptr;
    // The model's busy flag, freed by the worker's end.
    void (*leave)() = nullptr;
    // Readiness: asked every readyPauseMs; a unit not ready within
    // readyLimitMs ends the run with neverReady.
    uint32_t readyPauseMs = kRunReadyPauseMs, readyLimitMs = kRunReadyLimitMs;
    int32_t neverReady = kRunNeverReady;
    // Room in the ring before each document (RunWaitForRoom); a host that
    // takes nothing for ringFullLimitMs ends the run with kRunRingFull.
    // 0: the model's steps wait for room themselves.
    int feedRoom = 2;
    uint32_t ringFullLimitMs = kRunRingFullLimitMs, sliceMs = kRunSliceMs;
    // One message of the worker's queue dispatched after each document.
    bool pumpAfterDocument = false;
    // The stop looked at before each document; off, a model's steps see it
    // (a document already fed still gets its record).
    bool stopBetweenDocuments = true;
    // Starts the trace lines.
    const char *who = "RunLoop";
    // The pipeline form, when its round is set: `steps` then go unused.
    // The second stage waits stageWaitMs for a document, then pauses
    // stagePauseMs before it looks again.
    RunPipeSteps pipe{};
    uint32_t roundMs = 10, stageWaitMs = 70, stagePauseMs = 30;
    // Off, the second stage neither publishes a document handed nor tells
    // the host of it: the model does both once the stage has built it (its
    // host reads a record as soon as it is there, not at its notice).
    bool stagePublishes = true;
    // The rounds run even without a started stage (a unit whose documents
    // are built on the worker itself): `round` then ends them when begin
    // failed.
    bool roundsWithoutStage = false;
    // The message pump after each round; null: RunPumpOne.
    void (*pump)() = nullptr;
};

// The pipeline form's loop (RunDocuments runs it when `pipe.round` is set).
void RunPipeline(const RunLoop &loop);
// One document more for the host: the progress count moved, the model's
// notice given.
void RunTellHost(const RunLoop &loop);
// One message of the worker's queue dispatched (a quit is left alone).
void RunPumpOne();

// The loop itself (either form), then the worker's end (its `leave` last
// but one).
void RunDocuments(const RunLoop &loop);
// A worker body for RunWorker::Start: `arg` is the RunLoop, which must
// outlive the thread.
DWORD RunLoopThread(LPVOID arg);

// ---- the run start's arguments ---------------------------------------------------------------
// The side a host asks a run for ('F', 'B', 'X' or 'N') as the unit scans
// it: 'X' both sides, 'N' none; 0 for any other letter.
inline constexpr char RunScannedSide(char side) {
    return side == 'N' ? 'N' : side == 'F' || side == 'B' || side == 'X' ? 'X' : '\0';
}

#endif // RUN_LOOP_H
