// The run engine's pipeline form: the model's rounds on the run's worker,
// the second stage on a thread of its own.  The stage's queue is handed on
// by its notices: an entry is written before its notice is posted and read
// after the wait that takes it.
#include "RunLoop.h"

#include "QxWin.h"
#include "services/QxTrace.h"

bool RunStage::Start() {
    write_ = read_ = 0;
    handover_.Clear();
    active_.store(1, std::memory_order_release);
    if (!thread_.Start(Body, this)) {
        active_.store(0);
        return false;
    }
    started_ = true;
    TraceText("%s( second stage started )", loop_.who);
    return true;
}

bool RunStage::Hand(uint32_t n, RunImages &images) {
    // A full queue (the model fed past its room) takes nothing: no entry
    // the stage has yet to take is written over.
    const bool room = handed_ - Finished() < kRunStageQueue;
    ++handed_;
    if (loop_.stagePublishes)
        loop_.ring->PublishUpTo(n + 1);
    if (room) {
        queue_[write_] = {images, static_cast<uint8_t>(n & 0xFF)};
        handover_.Post();
        images = RunImages{};
        write_ = write_ == kRunStageQueue - 1 ? 0 : write_ + 1;
        return true;
    }
    TraceText("%s - the second stage takes no document ( its queue is full )", loop_.who);
    images.FreeAll();
    return false;
}

DWORD RunStage::Body(LPVOID self) {
    RunStage &st = *static_cast<RunStage *>(self);
    const RunPipeSteps &s = st.loop_.pipe;
    for (;;) {
        if (!st.handover_.TakeWithin(st.loop_.stageWaitMs, st.active_)) {
            if (st.active_.load(std::memory_order_acquire) == 0)
                break;
            Sleep(st.loop_.stagePauseMs);
            continue;
        }
        Entry e = st.queue_[st.read_];
        st.queue_[st.read_] = {};
        st.read_ = st.read_ == kRunStageQueue - 1 ? 0 : st.read_ + 1;
        s.build(s.unit, st.loop_.ring->records[e.slot], e.images);
        e.images.FreeAll();
        st.finished_.fetch_add(1, std::memory_order_acq_rel);
    }
    TraceText("%s( second stage end )", st.loop_.who);
    return 0;
}

void RunStage::Notices() {
    for (const uint32_t done = Finished(); notified_ != done;) {
        ++notified_;
        if (loop_.stagePublishes)
            RunTellHost(loop_);
    }
}

// Every document handed is finished before the stage ends and before any
// end record goes in.
void RunStage::Drain() {
    while (Finished() != handed_)
        Sleep(1);
    Notices();
    active_.store(0, std::memory_order_release);
    handover_.Wake();
    thread_.Join();
}

void RunStage::Close() {
    handover_.Clear();
}

void RunPipeline(const RunLoop &loop) {
    const RunPipeSteps &s = loop.pipe;
    TraceText("%s( start pipeline )", loop.who);
    RunStage stage(loop);
    s.begin(s.unit, stage);
    if (stage.Started() || loop.roundsWithoutStage) {
        for (;;) {
            Sleep(loop.roundMs);
            if (!s.round(s.unit, stage))
                break;
            stage.Notices();
            if (loop.pump != nullptr)
                loop.pump();
            else
                RunPumpOne();
            if (s.over(s.unit, stage))
                break;
        }
        stage.Drain();
    }
    stage.Close();
    if (s.end != nullptr)
        s.end(s.unit);
    TraceText("%s( end pipeline )", loop.who);
}
