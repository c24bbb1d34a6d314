// The connection table and the model codes behind it.
#include "QxConnectionTable.h"

// Keeps one record per connection, indexed by the handle itself, with one mutex around the reads
// and changes made here. A connect marks its slot through QxRecordConnected, a disconnect releases
// it through QxRecordDisconnected, and QxConnectedSnapshot hands out a copy. Slots that count
// opens stay connected until the last open is released.
static_assert(sizeof(int16_t) == 2 && sizeof(uint16_t) == 2, "16-bit fields");

ConnectionRecord ConnectionTable[kConnectionTableSize];

std::mutex &QxConnectionTableLock() {
    // Constant-initialised: usable by exports called from other libraries'
    // constructors and destructors.
    static constinit std::mutex lock;
    return lock;
}

bool QxConnectedSnapshot(int32_t hConnect, ConnectionRecord *copy) {
    // The handle is the signed 16-bit value the host passed.
    int16_t index = static_cast<int16_t>(hConnect);
    // After the cast, 65539 reads as slot 3, while 65535 becomes -1 and is refused.
    if (index < 0 || index >= kConnectionTableSize)
        return false;
    std::lock_guard<std::mutex> lock(QxConnectionTableLock());
    const ConnectionRecord &record = ConnectionTable[index];
    if (record.Connected != kRecordConnected)
        return false;
    // A null copy only asks whether the slot is connected.
    if (copy != nullptr)
        *copy = record;
    return true;
}

int16_t QxFixedSlot(uint16_t storedModel) {
    const QxModelRecord *m = QxModelFor(storedModel);
    return m != nullptr ? m->slot : -1;
}

bool QxIsCountingSlot(int16_t slot) {
    // The first model found with this slot decides for every model sharing it.
    for (const QxModelRecord &m : QxModels())
        if (m.slot == slot)
            return m.Has(kModelCountsOpens);
    return false;
}

namespace {

// The record of a slot in range, under the table's lock.
template <class F>
void WithSlot(int16_t slot, F &&f) {
    // An unknown model's -1 from QxFixedSlot ends here without effect.
    if (slot < 0 || slot >= kConnectionTableSize)
        return;
    std::lock_guard<std::mutex> lock(QxConnectionTableLock());
    // f runs with the non-recursive lock held, so it must not call QxConnectedSnapshot or another
    // QxRecord function.
    f(ConnectionTable[slot]);
}

} // namespace

void QxRecordConnected(int16_t slot, uint16_t model, uint16_t netModel) {
    WithSlot(slot, [&](ConnectionRecord &record) {
        record.Connected = kRecordConnected;
        record.Model = model;
        record.NetModel = netModel;
        if (QxIsCountingSlot(slot))
            ++record.OpenCount;
    });
}

void QxRecordDisconnected(int16_t slot) {
    WithSlot(slot, [&](ConnectionRecord &record) {
        if (QxIsCountingSlot(slot)) {
            int16_t was = record.OpenCount;
            if (was > 0)
                --record.OpenCount;
            // With two opens, the first disconnect leaves the count at 1 and returns; the second
            // finds 1 and closes the record.
            if (was > 1)
                return;
        }
        record.Connected = kRecordClosed;
        record.Model = 0;
        record.NetModel = 0;
    });
}

void QxRecordOpenFailed(int16_t slot) {
    WithSlot(slot, [](ConnectionRecord &record) {
        if (record.Connected != kRecordConnected)
            record.Model = 0;
    });
}
