#include "services/QxNetSlots.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

std::mutex g_takeMutex;
std::array<std::atomic<void *>, kQxNetSlots> g_slots{};

} // namespace

int32_t QxNetSlotTake(void *record) {
    if (record == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_takeMutex);
    for (int32_t i = 0; i < kQxNetSlots; ++i) {
        if (g_slots[static_cast<size_t>(i)].load(std::memory_order_acquire) == nullptr) {
            g_slots[static_cast<size_t>(i)].store(record, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void *QxNetSlotGet(int32_t slot) {
    if (slot < 0 || slot >= kQxNetSlots)
        return nullptr;
    return g_slots[static_cast<size_t>(slot)].load(std::memory_order_acquire);
}

void QxNetSlotRelease(int32_t slot, const void *record) {
    if (slot < 0 || slot >= kQxNetSlots)
        return;
    std::lock_guard<std::mutex> lock(g_takeMutex);
    void *expected = const_cast<void *>(record);
    g_slots[static_cast<size_t>(slot)].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}
