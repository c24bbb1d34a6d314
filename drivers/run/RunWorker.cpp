/*
 * Keeps a run's flags in step between its thread and the host's. RunWorker::Start raises running
 * and launches the body; Finish lowers active, runs leave, then lowers running.
 * RunEnterBusyAfterRun and RunAwaitEnd yield through the gap where active is 0 and running still
 * 1. The in-place functions set the same flags without a thread.
 */
#include "RunWorker.h"

#include <thread>

#include "QxWin.h"

bool RunThread::Start(DWORD (*body)(LPVOID), LPVOID arg) {
    Join();
    DWORD id = 0;
    handle = CreateThread(nullptr, 0, body, arg, 0, &id);
    return handle != nullptr;
}

void RunThread::Join() {
    std::lock_guard<std::mutex> lock(joining);
    if (handle == nullptr)
        return;
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    handle = nullptr;
}

bool RunWorker::Start(DWORD (*body)(LPVOID), LPVOID arg) {
    thread.Join();
    // Raised before the thread exists: a body that finishes at once would otherwise have its
    // lowered flag raised again, and waits on it would never end.
    running.store(1);
    if (thread.Start(body, arg))
        return true;
    active.store(0);
    running.store(0);
    return false;
}

void RunWorker::Finish(void (*leave)()) {
    active.store(0);
    if (leave != nullptr)
        leave();
    running.store(0);
}

void RunWorker::StopAndJoin() {
    if (running.load() != 0)
        stop.store(1);
    thread.Join();
}

RunProgressWatch::RunProgressWatch(const std::atomic<uint32_t> &progress, uint32_t limitMs)
    : progress_(progress), limitMs_(limitMs), seen_(progress.load()), since_(GetTickCount()) {}

bool RunProgressWatch::Stalled() {
    if (const uint32_t now = progress_.load(); now != seen_) {
        seen_ = now;
        since_ = GetTickCount();
        return false;
    }
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // Exactly limitMs_ is not yet stalled.
    return GetTickCount() - since_ > limitMs_;
}

void RunProgressWatch::Restart() { since_ = GetTickCount(); }

bool RunEnterBusyAfterRun(const RunWorker &worker, bool (*enterBusy)()) {
    for (;;) {
        if (enterBusy())
            return true;
        if (worker.active.load() != 0)
            return false;
        // The thread may have freed the flag since the try above.
        if (worker.running.load() == 0)
            return enterBusy();
        std::this_thread::yield();
    }
}

// ---- runs stepped on a thread not their own ------------------------------------------------------

void RunBeginInPlace(RunWorker &worker) { worker.running.store(1); }

void RunDropInPlace(RunWorker &worker) {
    worker.active.store(0);
    worker.running.store(0);
}

// Returns at once when active is up, so it never waits out a whole run.
void RunAwaitEnd(const RunWorker &worker) {
    while (worker.active.load() == 0 && worker.running.load() != 0)
        std::this_thread::yield();
}
