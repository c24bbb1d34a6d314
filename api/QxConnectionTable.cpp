// The connection table and the model codes behind it.
#include "QxConnectionTable.h"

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
    if (index < 0 || index >= kConnectionTableSize)
        return false;
    std::lock_guard<std::mutex> lock(QxConnectionTableLock());
    const ConnectionRecord &record = ConnectionTable[index];
    if (record.Connected != kRecordConnected)
        return false;
    if (copy != nullptr)
        *copy = record;
    return true;
}

bool QxIsNetPodCode(int32_t code) { return code == 30 || code == 129 || code == 169 || code == 601; }

uint16_t QxStoredModel(int32_t acceptedCode) {
    switch (acceptedCode) {
    case 31:
    case 120:
    case 121:
    case 130:
    case 170:
    case 171:
    case 221:
    case 600:
    case 602:
    case 901:
        return static_cast<uint16_t>(acceptedCode);
    case 650:
        return 602;
    case 30:
    case 129:
    case 169:
    case 601:
        return 999;
    default:
        return 0;
    }
}

int16_t QxFixedSlot(uint16_t storedModel) {
    switch (storedModel) {
    case 31:
        return kSlotQx31;
    case 120:
        return kSlotQx120Usb;
    case 121:
        return kSlotQx120Rs232;
    case 130:
        return kSlotQx120Ip;
    case 170:
        return kSlotQx170Usb;
    case 171:
        return kSlotQx170Shared;
    case 221:
        return kSlotQx220;
    case 600:
        return kSlotQx600;
    case 602:
        return kSlotQx6xxUsb;
    case 901:
        return kSlotQx900;
    default:
        return -1;
    }
}

bool QxIsCountingSlot(int16_t slot) {
    return slot == kSlotQx31 || slot == kSlotQx120Usb || slot == kSlotQx170Usb || slot == kSlotQx6xxUsb;
}

namespace {

// The record of a slot in range, under the table's lock.
template <class F>
void WithSlot(int16_t slot, F &&f) {
    if (slot < 0 || slot >= kConnectionTableSize)
        return;
    std::lock_guard<std::mutex> lock(QxConnectionTableLock());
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
