#include "RunLoop.h"

#include "QxWin.h"
#include "services/QxTrace.h"

void RunImages::FreeAll() {
    for (HANDLE *h : {&front, &rear, &front2, &rear2}) {
        if (*h != nullptr)
            GlobalFree(*h);
        *h = nullptr;
    }
}

namespace {

class Driver {
public:
    explicit Driver(const RunLoop &loop) : loop_(loop), s_(loop.steps) {}

    void Run() {
        TraceText("%s( start loop )", loop_.who);
        if (!Ends(Call(s_.begin))) {
            for (;;) {
                // A stop files no record: the host's next read finds the
                // ring drained and the run over.
                if (loop_.stopBetweenDocuments && Stopped()) {
                    TraceText("%s( stop requested )", loop_.who);
                    break;
                }
                if (!Room() || !OneDocument())
                    break;
            }
        }
        images_.FreeAll();
        if (s_.end != nullptr)
            s_.end(s_.unit);
        TraceText("%s( end loop )", loop_.who);
    }

private:
    bool Stopped() const { return loop_.worker->stop.load() != 0; }

    void Publish() {
        loop_.ring->Publish();
        RunTellHost(loop_);
    }

    // True when the answer ends the run; an ending record is filed here.
    bool Ends(RunStep step, bool afterDocument = false) {
        switch (step.kind) {
        case RunStep::Next:
        case RunStep::FileAsIs: return false;
        case RunStep::EndQuiet: return true;
        case RunStep::EndRecord: {
            RunDoc &rec = loop_.ring->AtWrite();
            if (s_.ending != nullptr)
                s_.ending(s_.unit, rec, step.reply, afterDocument);
            rec.Reply = static_cast<int16_t>(step.reply);
            Publish();
            return true;
        }
        }
        return true;
    }

    // Before each document the ring must hold room for it and for a
    // record that may end the run after it.
    bool Room() {
        if (loop_.feedRoom == 0)
            return true;
        switch (RunWaitForRoom(*loop_.ring, loop_.feedRoom, loop_.ringFullLimitMs, loop_.sliceMs,
                               loop_.worker->stop, loop_.who)) {
        case RunRoom::Room: return true;
        case RunRoom::TimedOut: Ends(RunEnd(kRunRingFull)); return false;
        case RunRoom::Stopped: return false;
        }
        return false;
    }

    // Pauses between asks and gives up, so a unit that never becomes
    // ready neither spins a core nor holds the run for ever.
    RunStep WaitReady() {
        if (s_.ready == nullptr)
            return RunNext();
        const DWORD start = GetTickCount();
        while (!s_.ready(s_.unit)) {
            if (Stopped())
                return RunEndQuiet();
            if (GetTickCount() - start > loop_.readyLimitMs) {
                TraceText("%s - unit not ready within %u ms", loop_.who, loop_.readyLimitMs);
                return RunEnd(loop_.neverReady);
            }
            Sleep(loop_.readyPauseMs);
        }
        return RunNext();
    }

    RunStep WaitDocument() {
        if (s_.waitDocument == nullptr)
            return RunNext();
        const RunStep step = s_.waitDocument(s_.unit);
        return step.kind == RunStep::EndRecord && Stopped() ? RunEndQuiet() : step;
    }

    // A step the model left null goes on.
    RunStep Call(RunStep (*fn)(void *)) { return fn != nullptr ? fn(s_.unit) : RunNext(); }
    RunStep Call(RunStep (*fn)(void *, RunDoc &), RunDoc &rec) { return fn != nullptr ? fn(s_.unit, rec) : RunNext(); }
    RunStep Call(RunStep (*fn)(void *, RunDoc &, RunImages &), RunDoc &rec) {
        return fn != nullptr ? fn(s_.unit, rec, images_) : RunNext();
    }

    // One document from the ready unit to its record; false when the run ends.
    bool OneDocument() {
        if (Ends(WaitReady()) || Ends(Call(s_.check)) || Ends(WaitDocument()))
            return false;
        RunDoc &rec = loop_.ring->AtWrite();
        if (Ends(Call(s_.print, rec)) || Ends(Call(s_.feed, rec)) ||
            Ends(Call(s_.readRaw, rec)) || Ends(Call(s_.feedNext, rec)))
            return false;
        // From the raw data on the images are the document's until the save
        // hands them to its record; whatever is left goes with the document.
        if (!Build(rec))
            return false;
        const RunStep filed = Call(s_.file, rec);
        Publish();
        if (loop_.pumpAfterDocument)
            RunPumpOne();
        if (filed.kind == RunStep::EndRecord) {
            Ends(filed, true);
            return false;
        }
        return filed.kind == RunStep::Next;
    }

    // The image steps; false when the run ended.  The images left over
    // go with the document whatever the answers.
    bool Build(RunDoc &rec) {
        RunStep step = Call(s_.rawToDib, rec);
        if (step.kind == RunStep::Next)
            step = Call(s_.codeline, rec);
        if (step.kind == RunStep::Next)
            step = Call(s_.sort, rec);
        if (step.kind == RunStep::Next)
            step = Call(s_.postImage, rec);
        if (step.kind == RunStep::Next)
            step = Call(s_.save, rec);
        images_.FreeAll();
        return !Ends(step);
    }

    const RunLoop &loop_;
    const RunUnitSteps &s_;
    RunImages images_;
};

} // namespace

void RunTellHost(const RunLoop &loop) {
    if (loop.progress != nullptr)
        loop.progress->fetch_add(1);
    if (loop.notify != nullptr)
        loop.notify();
}

void RunPumpOne() {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT)
        DispatchMessageA(&msg);
}

void RunDocuments(const RunLoop &loop) {
    if (loop.pipe.round != nullptr)
        RunPipeline(loop);
    else
        Driver(loop).Run();
    // Last: the host's waits end on it, and by then the busy flag is free.
    // A new run joins this thread before it writes any run state.
    loop.worker->Finish(loop.leave);
}

DWORD RunLoopThread(LPVOID arg) {
    RunDocuments(*static_cast<const RunLoop *>(arg));
    return 0;
}
