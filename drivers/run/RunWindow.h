// The run engine's loop window: a thread with a hidden window that lives
// from a unit's open to its close and runs the model's rounds in place
// (RunRoundsInPlace) each time a run is posted to it.  The close ends a run
// under way at the run's next pump (Quitting), then joins the thread; it is
// never killed.
#ifndef RUN_WINDOW_H
#define RUN_WINDOW_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "QxWinTypes.h"
#include "RunRounds.h"
#include "RunWorker.h"

class RunWindow {
public:
    // `message` is the one a start posts; `rounds` must outlive the window.
    RunWindow(RunRounds &rounds, UINT message) : rounds_(rounds), message_(message) {}
    RunWindow(const RunWindow &) = delete;
    RunWindow &operator=(const RunWindow &) = delete;

    // The thread and its window (nothing when they run): 0, or -1 when no
    // window came within the limit.
    int32_t Start();
    // The window closed and the thread joined; false when none ran.
    bool Stop();
    bool Started();
    // A run to the window; false when there is none or the post failed.
    bool Post();
    // True once the thread is to end: a run in place ends at its next pump.
    bool Quitting() const { return quit_.load() != 0; }
    // A run's pump on the window's thread: its messages dispatched, a quit
    // kept for its message loop; false once the thread is to end.
    bool Pump() const;

private:
    static DWORD Body(LPVOID self);
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    RunRounds &rounds_;
    const UINT message_;
    std::mutex lock_;
    // A host that exits with the unit still open: the process ends the
    // thread, nothing at static destruction.
    RunThread thread_;
    std::atomic<HWND> window_{nullptr};
    std::atomic<int32_t> quit_{0};
    HANDLE ready_ = nullptr;
};

// Stopped by the kit's exit hook, which may run after static destruction.
static_assert(std::is_trivially_destructible_v<RunWindow>);

// The limit a start waits for the window.
inline constexpr uint32_t kRunWindowReadyMs = 5000;

#endif // RUN_WINDOW_H
