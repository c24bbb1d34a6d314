// The connection table behind hConnect: 512 records, zero at load, indexed
// by the signed 16-bit handle.  Written by the connect and disconnect calls
// and by the document exports; hosts call them from several threads, so
// every field is read and written under one lock, held only for the copy
// or the write and never across a driver call.
#ifndef QX_CONNECTION_TABLE_H
#define QX_CONNECTION_TABLE_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "services/QxModels.h"

constexpr int kConnectionTableSize = 512;
constexpr int kImagePathSize = 519;
// Network units: 16 plus their index in the network client's unit table.
constexpr int16_t kNetworkSlotBase = 16;

// Connected states.
constexpr int16_t kRecordUnused = 0;
constexpr int16_t kRecordConnected = 1;
constexpr int16_t kRecordClosed = 2;

// Fixed slots of the units reached over USB, RS-232 or one IP address.
enum QxSlot : int16_t {
    kSlotQx31 = 0,
    kSlotQx120Usb = 1,
    kSlotQx120Ip = 3,
    kSlotQx120Rs232 = 4,
    kSlotQx170Usb = 5,
    kSlotQx170Shared = 6,
    kSlotQx220 = 7,
    kSlotQx600 = 8,
    kSlotQx6xxUsb = 9,
    kSlotQx900 = 10,
};

struct ConnectionRecord {
    int16_t Connected;     // 0 never used, 1 connected, 2 closed again
    int16_t OpenCount;     // counting slots only (0, 1, 5, 9)
    uint16_t Model;        // stored QxUnit code; 999 single-pass network unit
    uint16_t NetModel;     // with Model 999: the code the host asked for
    int32_t LastDocReply;  // QX31: translated reply of the last QXDocHandle
    int32_t Quality;
    int16_t ScanMode;
    int16_t BitonalThreshold;
    int16_t CodeLine;
    int16_t ClearBlack;
    int16_t SaveImage;
    int32_t SaveMode;
    int16_t FileFormat;
    int32_t PageNumber;
    char Side;
    char ImagePath[kImagePathSize];
};

// The library-wide table.  Outside the functions below, touch it only
// while holding QxConnectionTableLock().
extern ConnectionRecord ConnectionTable[kConnectionTableSize];
std::mutex &QxConnectionTableLock();

// A copy of the record of a handle taken under the lock; false (copy left
// alone) when the handle is out of range or not connected.
bool QxConnectedSnapshot(int32_t hConnect, ConnectionRecord *copy);

// Writes fields of a connected record under the lock.  The record must
// still be connected with the model the caller saw; a record closed or
// taken over meanwhile is left alone (answers false).
template <class F>
bool QxWriteRecord(int16_t hConnect, uint16_t model, F &&write) {
    if (hConnect < 0 || hConnect >= kConnectionTableSize)
        return false;
    std::lock_guard<std::mutex> lock(QxConnectionTableLock());
    ConnectionRecord &record = ConnectionTable[hConnect];
    if (record.Connected != kRecordConnected || record.Model != model)
        return false;
    write(record);
    return true;
}

// Fixed slot of a stored model (-1 for 999 and unknown codes).
int16_t QxFixedSlot(uint16_t storedModel);
// Slots whose OpenCount counts connects: 0, 1, 5, 9.
bool QxIsCountingSlot(int16_t slot);

// Connect and disconnect bookkeeping.
void QxRecordConnected(int16_t slot, uint16_t model, uint16_t netModel);
// Ends one use of the slot; the last one closes the record.
void QxRecordDisconnected(int16_t slot);
// A connect that failed: the slot's Model goes to 0 unless the record is
// still connected (a failed second open must not break the first).
void QxRecordOpenFailed(int16_t slot);

#endif // QX_CONNECTION_TABLE_H
