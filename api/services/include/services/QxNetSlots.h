// The network connection table: 256 slots shared by every network client of
// the library, so that a slot number names one connection whichever client
// opened it.  A slot holds the client's own record; the client owns it.
#ifndef QX_NET_SLOTS_H
#define QX_NET_SLOTS_H

#include <cstdint>

constexpr int32_t kQxNetSlots = 256;

// Stores the record in the first free slot from 0 upwards; -1 when all are taken.
int32_t QxNetSlotTake(void *record);
// The record of a slot; null outside 0..255 or for an empty slot.
void *QxNetSlotGet(int32_t slot);
// Empties the slot when it still holds this record.
void QxNetSlotRelease(int32_t slot, const void *record);

#endif // QX_NET_SLOTS_H
