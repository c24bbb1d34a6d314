// Calls let in until the gate closes; once closed, new calls are refused
// and the closer waits, for a bound, for those inside to leave.  Plain
// atomics: exit and unload use a gate after static objects are gone.
#ifndef QX_CALL_GATE_H
#define QX_CALL_GATE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <type_traits>

struct QxCallGate {
    std::atomic<int32_t> inside{0};
    std::atomic<bool> closed{false};

    bool Enter() {
        inside.fetch_add(1);
        if (!closed.load())
            return true;
        inside.fetch_sub(1);
        return false;
    }
    void Leave() { inside.fetch_sub(1); }
    void Close() { closed.store(true); }
    // True when no call is left inside within waitMs; nudge (may be null)
    // runs before each pause, for calls that wait on something of their own.
    bool WaitOut(int32_t waitMs, void (*nudge)() = nullptr) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (inside.load() > 0 && std::chrono::steady_clock::now() < until) {
            if (nudge != nullptr)
                nudge();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return inside.load() == 0;
    }
};

// A fixed list of functions to run at exit or unload; a function is kept
// once however often it is added.
template <int N>
struct QxHookList {
    std::atomic<void (*)()> slots[N];

    void Add(void (*fn)()) {
        for (auto &slot : slots) {
            void (*none)() = nullptr;
            if (slot.load() == fn || slot.compare_exchange_strong(none, fn))
                return;
        }
    }
    void RunAll() {
        for (auto &slot : slots)
            if (void (*fn)() = slot.load(); fn != nullptr)
                fn();
    }
};

static_assert(std::is_trivially_destructible_v<QxCallGate>);
static_assert(std::is_trivially_destructible_v<QxHookList<1>>);

#endif // QX_CALL_GATE_H
