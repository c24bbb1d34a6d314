#include "services/QxNetSlots.h"

#include "services/QxCallGate.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>


namespace {
struct Slot {
    QxNetSlotKind kind = QxNetSlotKind::None;
    std::shared_ptr<void> record;
};
struct Table {
    std::mutex lock;
    std::array<Slot, kQxNetSlotCount> slots;
};
// Never destroyed: a host thread may still be inside a network call while
// the process's static objects go at exit.  Not on the heap either: an
// unload takes the storage with the library (its records are let go first).
Table &Slots() {
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table *table = new (storage) Table();
    return *table;
}

// ---- calls in flight ----
// Plain atomics: read at exit after static objects are gone.
QxCallGate g_calls;
QxHookList<4> g_wakers;
std::atomic<bool> g_exitHookArmed{false};
// Long enough for a woken reader to leave under the sanitizers on a loaded
// machine; a call still inside then keeps all it uses.
constexpr int32_t kLeaveWaitMs = 10000;

void WakeAll() { g_wakers.RunAll(); }

void EndCallsAtExit() { QxNetCallsEnd(kLeaveWaitMs); }

} // namespace

int32_t QxNetSlotAlloc(QxNetSlotKind kind, std::shared_ptr<void> record) {
    if (kind == QxNetSlotKind::None || !record)
        return -1;
    std::lock_guard<std::mutex> hold(Slots().lock);
    auto &table = Slots().slots;
    for (int32_t i = 0; i < kQxNetSlotCount; ++i) {
        if (table[i].record == nullptr) {
            table[i].kind = kind;
            table[i].record = std::move(record);
            return i;
        }
    }
    return -1;
}

void QxNetSlotFree(int32_t slot) {
    std::shared_ptr<void> last;
    {
        std::lock_guard<std::mutex> hold(Slots().lock);
        if (slot < 0 || slot >= kQxNetSlotCount)
            return;
        last = std::move(Slots().slots[slot].record);
        Slots().slots[slot].kind = QxNetSlotKind::None;
    }
    // The record's destructor (sockets, TLS) runs outside the lock.
}

std::shared_ptr<void> QxNetSlotLookup(int32_t slot, QxNetSlotKind kind) {
    if (slot < 0 || slot >= kQxNetSlotCount)
        return nullptr;
    std::lock_guard<std::mutex> hold(Slots().lock);
    const Slot &s = Slots().slots[slot];
    return s.kind == kind ? s.record : nullptr;
}

std::shared_ptr<void> QxNetSlotRemove(int32_t slot, QxNetSlotKind kind) {
    if (slot < 0 || slot >= kQxNetSlotCount)
        return nullptr;
    std::lock_guard<std::mutex> hold(Slots().lock);
    Slot &s = Slots().slots[slot];
    if (s.kind != kind || kind == QxNetSlotKind::None)
        return nullptr;
    s.kind = QxNetSlotKind::None;
    return std::move(s.record);
}

int32_t QxNetSlotTake(void *record) {
    if (record == nullptr)
        return -1;
    // Lent, not owned: the QX120 IP layer frees its own records.
    return QxNetSlotAlloc(QxNetSlotKind::Qx120Ip, std::shared_ptr<void>(record, [](void *) {}));
}

void *QxNetSlotGet(int32_t slot) { return QxNetSlotLookup(slot, QxNetSlotKind::Qx120Ip).get(); }

void QxNetSlotRelease(int32_t slot, const void *record) {
    std::lock_guard<std::mutex> hold(Slots().lock);
    if (slot < 0 || slot >= kQxNetSlotCount)
        return;
    Slot &s = Slots().slots[slot];
    if (s.kind != QxNetSlotKind::Qx120Ip || s.record.get() != record)
        return;
    s.record.reset();
    s.kind = QxNetSlotKind::None;
}

// ---- calls in flight -------------------------------------------------------------

bool QxNetCallEnter() { return g_calls.Enter(); }

void QxNetCallLeave() { g_calls.Leave(); }

bool QxNetCallsEnded() { return g_calls.closed.load(); }

void QxNetAddWaker(void (*wake)()) { g_wakers.Add(wake); }

void QxNetArmExitHook() {
    // Registered after OpenSSL's own exit handler (a link was just made),
    // so it runs before OpenSSL and the static objects are let go.
    if (!g_exitHookArmed.exchange(true))
        std::atexit(EndCallsAtExit);
}

bool QxNetCallsEnd(int32_t waitMs) {
    g_calls.Close();
    // A call may reach its wait after a wake: wake again until all left.
    return g_calls.WaitOut(waitMs, WakeAll);
}

bool QxNetEndAtUnload() {
    if (!QxNetCallsEnd(kLeaveWaitMs))
        return false;
    // The library's storage that holds the records is about to be unmapped.
    std::array<std::shared_ptr<void>, kQxNetSlotCount> last;
    std::lock_guard<std::mutex> hold(Slots().lock);
    for (int32_t i = 0; i < kQxNetSlotCount; ++i) {
        Slot &s = Slots().slots[i];
        if (s.kind == QxNetSlotKind::SinglePass || s.kind == QxNetSlotKind::Sharing) {
            last[i] = std::move(s.record);
            s.kind = QxNetSlotKind::None;
        }
    }
    return true;
}
