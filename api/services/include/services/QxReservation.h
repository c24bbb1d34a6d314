// Cross-process unit reservation: one named event per model (signalled
// means free) plus, in every process, the id of the process that holds it.
// Every USB driver calls these two primitives around its open and its
// document operations; QXUnitReserve/QXUnitRelease hand the unit to the
// host for longer stretches.
#ifndef QX_RESERVATION_H
#define QX_RESERVATION_H

#include <cstdint>

#include "QxWinTypes.h"

// Names of the five reservation events (after the object-name prefix).
// The same in every process of the kit.
inline constexpr const char *kQx31ReservationGuid = "{5B3E0C31-7D3A-4F31-A1C0-0031E5E7A0B1}";
inline constexpr const char *kQx120ReservationGuid = "{5B3E0C31-7D3A-4F31-A1C0-0120E5E7A0B1}";
inline constexpr const char *kQx170ReservationGuid = "{5B3E0C31-7D3A-4F31-A1C0-0170E5E7A0B1}";
inline constexpr const char *kQx6xxReservationGuid = "{5B3E0C31-7D3A-4F31-A1C0-0640E5E7A0B1}";
inline constexpr const char *kQx900ReservationGuid = "{5B3E0C31-7D3A-4F31-A1C0-0900E5E7A0B1}";

// Replies of the primitives.
inline constexpr int32_t kReserveTimeout = -80;
inline constexpr int32_t kReserveWaitFailed = -1;
inline constexpr int32_t kReleaseNotOwner = -73;

// The model's event: created auto-reset and signalled, or opened when it
// exists already.  Null when neither works.
HANDLE QxOpenReservationEvent(const char *guid);

// 0 reserved (or this process owns it already), -80 time-out, -1 the wait
// failed.  ownerPid is the driver's record; timeoutMs may be INFINITE.
int32_t WmUnitReserve(int32_t *ownerPid, HANDLE event, uint32_t timeoutMs);

// 0 released; -73 when this process does not own the unit.  A forced
// release frees the unit even when another process holds it.
int32_t WmUnitRelease(int32_t *ownerPid, HANDLE event, int32_t force);

// True when the record says this process holds the unit.
bool QxOwnsReservation(const int32_t *ownerPid);

// The sharing-server flag set by IamDvkSharing.
int32_t QxDvkSharingFlag();

#endif // QX_RESERVATION_H
