// The process-wide table of network connections: 256 slots whose index is
// the connection's transport handle, so a slot number is unique across the
// single-pass client, the QX120 IP layer and the sharing client.
//
// A record lives as long as the table or a caller holds it: a lookup hands
// out a shared reference, so a record freed by one thread stays valid for
// the thread that is still using it.  One lock guards the table.
#ifndef QX_NET_SLOTS_H
#define QX_NET_SLOTS_H

#include <cstdint>
#include <memory>

constexpr int kQxNetSlotCount = 256;

// Kinds of record, so that one client never takes another's record.
enum class QxNetSlotKind : uint8_t { None = 0, SinglePass = 1, Qx120Ip = 2, Sharing = 3 };

// Puts the record in the first empty slot; answers the slot, or -1 when
// every slot is taken.
int32_t QxNetSlotAlloc(QxNetSlotKind kind, std::shared_ptr<void> record);
// Empties the slot; the record goes when its last holder lets it go.
void QxNetSlotFree(int32_t slot);
// The record of a slot of that kind; empty for any other slot or kind.
std::shared_ptr<void> QxNetSlotLookup(int32_t slot, QxNetSlotKind kind);
// Takes the record of a slot of that kind out of the table in one step
// (empty, and the slot left alone, for any other slot or kind).
std::shared_ptr<void> QxNetSlotRemove(int32_t slot, QxNetSlotKind kind);

template <class T>
std::shared_ptr<T> QxNetSlotGet(int32_t slot, QxNetSlotKind kind) {
    return std::static_pointer_cast<T>(QxNetSlotLookup(slot, kind));
}

// The QX120 IP layer keeps its records itself and lends them to the table.
constexpr int32_t kQxNetSlots = kQxNetSlotCount;
// Lends the record to the first empty slot; -1 when every slot is taken.
int32_t QxNetSlotTake(void *record);
// The lent record of a slot; null outside 0..255 or for any other slot.
void *QxNetSlotGet(int32_t slot);
// Empties the slot when it still holds this lent record.
void QxNetSlotRelease(int32_t slot, const void *record);

// ---- calls in flight ----
// A host thread inside a network call counts itself in.  At exit or unload
// the calls are ended: new ones are refused, every link is woken (each
// client registers its waker) and the detach waits for the calls inside to
// leave before anything they use is let go; a call that does not leave in
// time keeps all of it.
//
// Enter: false once the calls were ended (the call answers its "closed"
// reply at once); every true is matched by one Leave.
bool QxNetCallEnter();
void QxNetCallLeave();
bool QxNetCallsEnded();
// At most four wakers (one per client): each shuts its links so a reader
// waiting on one returns at once.
void QxNetAddWaker(void (*wake)());
// Ends the calls at exit too; called once a link is up.
void QxNetArmExitHook();
// Ends the calls and waits up to waitMs for those inside; true when none
// is left.
bool QxNetCallsEnd(int32_t waitMs);

// At an unload: ends the calls and, when none is left inside, lets go of
// the links the table owns (the QX120 IP layer closes the ones it lends);
// false when a call is still inside (everything stays).
bool QxNetEndAtUnload();

// One call's stay, for the frames of the clients.
class QxNetCall {
public:
    QxNetCall() : admitted_(QxNetCallEnter()) {}
    ~QxNetCall() {
        if (admitted_)
            QxNetCallLeave();
    }
    QxNetCall(const QxNetCall &) = delete;
    QxNetCall &operator=(const QxNetCall &) = delete;
    bool admitted() const { return admitted_; }

private:
    bool admitted_;
};

#endif // QX_NET_SLOTS_H
