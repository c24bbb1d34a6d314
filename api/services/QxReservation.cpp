// Unit reservation primitives that every USB driver calls.
#include "services/QxReservation.h"

#include <atomic>
#include <cstdio>

#include "QxApi.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

std::atomic<int32_t> g_sharingServer{0};

int32_t OwnPid() { return static_cast<int32_t>(GetCurrentProcessId()); }

// The owner record is read and written by the driver's thread and by its
// badge watchdog.
std::atomic_ref<int32_t> Owner(int32_t *ownerPid) { return std::atomic_ref<int32_t>(*ownerPid); }

} // namespace

HANDLE QxOpenReservationEvent(const char *guid) {
    char name[128];
    std::snprintf(name, sizeof name, "%s%s", QxObjectPrefix(), guid);
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name);
    if (event == nullptr)
        event = OpenEventA(EVENT_ALL_ACCESS, TRUE, name);
    return event;
}

bool QxOwnsReservation(const int32_t *ownerPid) {
    return ownerPid != nullptr &&
           std::atomic_ref<int32_t>(*const_cast<int32_t *>(ownerPid)).load() == OwnPid();
}

int32_t QxDvkSharingFlag() { return g_sharingServer.load(); }

int32_t WmUnitReserve(int32_t *ownerPid, HANDLE event, uint32_t timeoutMs) {
    TraceText("WmUnitReserve() - Qx_ProcessID = %d, ProcessID = %d, Qx_event = %p, Timeout = %d",
              Owner(ownerPid).load(), OwnPid(), event, static_cast<int32_t>(timeoutMs));
    if (Owner(ownerPid).load() == OwnPid() && g_sharingServer.load() == 0)
        return 0;
    switch (WaitForSingleObject(event, timeoutMs)) {
    case WAIT_OBJECT_0:
        Owner(ownerPid).store(OwnPid());
        return 0;
    case WAIT_TIMEOUT:
        return kReserveTimeout;
    default:
        return kReserveWaitFailed;
    }
}

int32_t WmUnitRelease(int32_t *ownerPid, HANDLE event, int32_t force) {
    TraceText("WmUnitRelease( fForce = %d ) - Qx_ProcessID = %d, ProcessID = %d, Qx_event = %p", force,
              Owner(ownerPid).load(), OwnPid(), event);
    int32_t rc = kReleaseNotOwner;
    // A forced release frees the unit whoever holds it: it is how a host
    // takes a unit back from a process that hangs on to it.
    if (force != 0 || Owner(ownerPid).load() == OwnPid()) {
        SetEvent(event);
        Owner(ownerPid).store(0);
        rc = 0;
    }
    TraceText("WmUnitRelease(end) - rc = %d", rc);
    return rc;
}

extern "C" QXAPI QX_Reply IamDvkSharing(int32_t flag) {
    TraceWrite("IamDvkSharing", flag, QX_TRACE_ENTRY);
    g_sharingServer.store(flag);
    TraceWrite("IamDvkSharing", 0, QX_TRACE_EXIT);
    return 0;
}
