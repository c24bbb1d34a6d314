#include "services/QxNetSlots.h"

#include <array>
#include <mutex>

namespace {
struct Slot {
    QxNetSlotKind kind = QxNetSlotKind::None;
    std::shared_ptr<void> record;
};
std::mutex &TableLock() {
    static std::mutex lock;
    return lock;
}
std::array<Slot, kQxNetSlotCount> &Table() {
    static std::array<Slot, kQxNetSlotCount> table;
    return table;
}
} // namespace

int32_t QxNetSlotAlloc(QxNetSlotKind kind, std::shared_ptr<void> record) {
    if (kind == QxNetSlotKind::None || !record)
        return -1;
    std::lock_guard<std::mutex> hold(TableLock());
    auto &table = Table();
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
        std::lock_guard<std::mutex> hold(TableLock());
        if (slot < 0 || slot >= kQxNetSlotCount)
            return;
        last = std::move(Table()[slot].record);
        Table()[slot].kind = QxNetSlotKind::None;
    }
    // The record's destructor (sockets, TLS) runs outside the lock.
}

std::shared_ptr<void> QxNetSlotLookup(int32_t slot, QxNetSlotKind kind) {
    if (slot < 0 || slot >= kQxNetSlotCount)
        return nullptr;
    std::lock_guard<std::mutex> hold(TableLock());
    const Slot &s = Table()[slot];
    return s.kind == kind ? s.record : nullptr;
}

std::shared_ptr<void> QxNetSlotRemove(int32_t slot, QxNetSlotKind kind) {
    if (slot < 0 || slot >= kQxNetSlotCount)
        return nullptr;
    std::lock_guard<std::mutex> hold(TableLock());
    Slot &s = Table()[slot];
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
    {
        std::lock_guard<std::mutex> hold(TableLock());
        if (slot < 0 || slot >= kQxNetSlotCount)
            return;
        Slot &s = Table()[slot];
        if (s.kind != QxNetSlotKind::Qx120Ip || s.record.get() != record)
            return;
        s.record.reset();
        s.kind = QxNetSlotKind::None;
    }
}
