// Unit reservation primitives and the reserve/release exports.
#include "QxReservation.h"

#include <atomic>
#include <cstdio>

#include "QxApi.h"
#include "QxDriverTable.h"
#include "QxFrame.h"
#include "QxStartup.h"
#include "QxTrace.h"
#include "QxWin.h"

// The connect calls keep the sharing client's connection number.
uint16_t QxSharingConnection() __attribute__((weak));

namespace {

// Process-wide flag set by IamDvkSharing. While it is not 0, WmUnitReserve waits on the event even
// if this process is already the owner.
std::atomic<int32_t> g_sharingServer{0};

// The weak function has a null address when nothing linked in defines it; the connection number is
// then 0.
uint16_t SharingConnection() { return QxSharingConnection != nullptr ? QxSharingConnection() : 0; }

// A host's Timeout of -1 becomes this value when cast to unsigned.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Answer of models 171 and 999 to a request to wait without end.
constexpr int32_t kEndlessOnNetwork = -86;
// The single-pass client's "nothing to do" answer counts as success.
constexpr int32_t kSinglePassNothingToDo = -9;

// Signed, to compare directly with the owner record, where 0 stands for no owner.
int32_t OwnPid() { return static_cast<int32_t>(GetCurrentProcessId()); }

// The owner record is read and written by the driver's thread and by its
// badge watchdog.
std::atomic_ref<int32_t> Owner(int32_t *ownerPid) { return std::atomic_ref<int32_t>(*ownerPid); }

int32_t SinglePassReply(int32_t reply) { return reply == kSinglePassNothingToDo ? 0 : reply; }

} // namespace

// Opens the named event that processes share to take turns on a unit. The caller gets the handle,
// or null when neither creating nor opening works.
HANDLE QxOpenReservationEvent(const char *guid) {
    char name[128];
    std::snprintf(name, sizeof name, "%s%s", QxObjectPrefix(), guid);
    // Auto-reset and signalled at creation: the first wait succeeds at once, and each later
    // release lets one waiter through. If the event already exists, its current state is kept.
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name);
    if (event == nullptr)
        event = OpenEventA(EVENT_ALL_ACCESS, TRUE, name);
    return event;
}

// A null record counts as not owned. The const_cast is there for atomic_ref; the record is only
// read.
bool QxOwnsReservation(const int32_t *ownerPid) {
    return ownerPid != nullptr &&
           std::atomic_ref<int32_t>(*const_cast<int32_t *>(ownerPid)).load() == OwnPid();
}

int32_t QxDvkSharingFlag() { return g_sharingServer.load(); }

// Takes the unit by waiting on the event, then records this process as owner. On a timeout or a
// failed wait the owner record is left alone.
int32_t WmUnitReserve(int32_t *ownerPid, HANDLE event, uint32_t timeoutMs) {
    TraceText("WmUnitReserve() - Qx_ProcessID = %d, ProcessID = %d, Qx_event = %p, Timeout = %d",
              Owner(ownerPid).load(), OwnPid(), event, static_cast<int32_t>(timeoutMs));
    // Reservations are not counted: an owner that reserves twice gets 0 both times, and a single
    // release frees the unit. Without this test the second call would wait for an event its own
    // process has to set.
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

// Frees the unit for the owner, or for anyone when force is not 0. Releasing twice without force
// gives 0 and then kReleaseNotOwner, since the first call cleared the owner.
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

// Needs no connection and answers 0 for any flag; the value applies to the whole process.
extern "C" QXAPI QX_Reply IamDvkSharing(int32_t flag) {
    TraceWrite("IamDvkSharing", flag, QX_TRACE_ENTRY);
    g_sharingServer.store(flag);
    TraceWrite("IamDvkSharing", 0, QX_TRACE_EXIT);
    return 0;
}

// Picks the reservation call by model. Driver replies go through QxDriverReply for translation,
// while 171 and 999 give final answers.
extern "C" QXAPI QX_Reply QXUnitReserve(SHORT hConnect, HWND hWnd, int32_t Timeout) {
    return QxFrame("QXUnitReserve", Timeout, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Reserved, hWnd, Timeout));
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Reserved, hWnd, Timeout));
        case 170:
            return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Reserved, hWnd, Timeout));
        case 602:
            return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Reserved, hWnd, Timeout));
        case 901:
            return QxDriverReply(QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Reserved, hWnd, Timeout));
        case 171: {
            // Refused before the client is called.
            if (static_cast<uint32_t>(Timeout) == kInfinite)
                return QxFinalReply(kEndlessOnNetwork);
            // The table is fetched by hand here, so a missing table or member has to be turned
            // into -1000 here too.
            const QxSharingOps *ops = QxDriver<QxSharingOps>();
            if (ops == nullptr || ops->Reserve == nullptr)
                return QxFinalReply(-1000);
            // Keeps the low 16 bits as a signed number: 65450 would become -86.
            return QxFinalReply(static_cast<int16_t>(ops->Reserve(SharingConnection(), Timeout)));
        }
        case 999:
            if (static_cast<uint32_t>(Timeout) == kInfinite)
                return QxFinalReply(kEndlessOnNetwork);
            return QxFinalReply(
                SinglePassReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Reserve, c.netIndex, hWnd, Timeout)));
        // These models have nothing to reserve and report success without a driver call.
        case 121:
        case 130:
        case 221:
        case 600:
            return QxFinalReply(0);
        default:
            return QxUnhandled();
        }
    });
}

// Mirrors QXUnitReserve model by model, without a timeout and so without the endless-wait refusal.
extern "C" QXAPI QX_Reply QXUnitRelease(SHORT hConnect, HWND hWnd) {
    return QxFrame("QXUnitRelease", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 31:
            return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Release, hWnd));
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::Release, hWnd));
        case 170:
            return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Release, hWnd));
        case 602:
            return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Release, hWnd));
        case 901:
            return QxDriverReply(QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Release, hWnd));
        case 171: {
            const QxSharingOps *ops = QxDriver<QxSharingOps>();
            if (ops == nullptr || ops->Release == nullptr)
                return QxFinalReply(-1000);
            return QxFinalReply(static_cast<int16_t>(ops->Release(SharingConnection())));
        }
        case 999:
            // A -9 from the client, nothing to release, reaches the host as 0.
            return QxFinalReply(
                SinglePassReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Release, c.netIndex, hWnd)));
        case 121:
        case 130:
        case 221:
        case 600:
            return QxFinalReply(0);
        default:
            return QxUnhandled();
        }
    });
}
