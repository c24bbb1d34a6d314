// QX31 front end: module state, the busy flag, the reservation around
// operations, the DvkMetrix hooks and the shared argument helpers.
#include "Qx31Front.h"

#include <cstdio>
#include <cstring>

#include "DrvMetrix.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "QxWin.h"

// Keeps the one state record the driver's operations share, with the busy flag, the reservation
// and the argument checks built on it. An operation enters through the busy flag, takes the unit's
// reservation once readiness is 0, and gives both back when it ends. The binarization values have
// a lock of their own, since they can change while a run holds the busy flag. The metrix functions
// pass their data on to the DrvMetrix calls.
Qx31State &Qx31() {
    static Qx31State state;
    return state;
}

// ---- busy flag and frame traces -----------------------------------------------------

bool Qx31EnterBusy() {
    int32_t expected = 0;
    // Swaps 0 for 1 in one atomic step. The flag records no owner, so a second entry from the same
    // thread gets false too.
    return Qx31().busy.compare_exchange_strong(expected, 1);
}

namespace {
// Calibration steps of this thread holding the flag across their calls.
thread_local int t_busyHold = 0;
} // namespace

void Qx31LeaveBusy() {
    if (t_busyHold == 0)
        Qx31().busy.store(0);
}

// Holds nest and are counted per thread, so each true needs a false on the same thread. Dropping
// the last hold does not clear the flag; the next Qx31LeaveBusy does.
void Qx31HoldBusy(bool hold) { t_busyHold += hold ? 1 : -1; }

void Qx31TraceEnter(const char *name, int32_t value) { TraceWrite(name, value, QX_TRACE_ENTRY); }
void Qx31TraceExit(const char *name, int32_t reply) { TraceWrite(name, reply, QX_TRACE_EXIT); }

// ---- bitonal parameters -------------------------------------------------------------------

void Qx31SetBinarization(const Qx31Binarization &b) {
    Qx31State &s = Qx31();
    std::lock_guard<std::mutex> lock(s.binarizationLock);
    s.binarization = b;
}

Qx31Binarization Qx31BinarizationNow() {
    Qx31State &s = Qx31();
    std::lock_guard<std::mutex> lock(s.binarizationLock);
    // The copy is made under the lock, so method, threshold and value come from one setting.
    return s.binarization;
}

// ---- reservation ---------------------------------------------------------------------------

int32_t Qx31TakeReservation() {
    Qx31State &s = Qx31();
    if (s.heldByCaller.load())
        return 0;
    return WmUnitReserve(&s.reservationOwner, s.reservationEvent, kQx31ReserveMs);
}

void Qx31GiveReservation() {
    Qx31State &s = Qx31();
    // Mirrors the test in Qx31TakeReservation, so a reservation made by the caller outlives the
    // operation.
    if (!s.heldByCaller.load())
        WmUnitRelease(&s.reservationOwner, s.reservationEvent, 0);
}

int32_t Qx31ReadyThenReserve(int32_t readiness) {
    // A unit that answered anything but ready is not handed to a document
    // operation, whatever the reservation would have answered.
    if (readiness != 0)
        return readiness;
    return Qx31TakeReservation();
}

// ---- DvkMetrix -----------------------------------------------------------------------------

bool Qx31MetrixBound(const char *entry) { return DrvMetrixBound(entry); }

int32_t Qx31MetrixFont(int16_t codeLine) {
    // Type 4 gets the configured font, type 66 gets 4, and an unlisted type such as 2 gets 0.
    switch (codeLine) {
    case 1: case 4: case 5: case 15: case 16:
        return QxDvkMetrixMicrFont();
    case 66: case 67: case 70:
        return 4;
    default:
        return 0;
    }
}

void Qx31MetrixSendReply(int32_t reply, int32_t docnum) { DrvMetrixSendReply(reply, docnum); }

void Qx31MetrixWriteLog(int32_t a, int32_t b, int32_t font, int32_t docnum) {
    DrvMetrixWriteLog(a, b, font, docnum, "", "", 0, 0);
}

void Qx31MetrixCheckImages(int16_t scanMode, HANDLE front, HANDLE rear, const char *frontFile, const char *rearFile) {
    DrvMetrixCheckImages(scanMode, front, rear, frontFile, rearFile);
}

void Qx31MetrixCheckCodeline(const char *codeline, int32_t font) { DrvMetrixCheckCodeline(codeline, font); }

void Qx31MetrixConnect(int32_t result) {
    const Qx31UnitInfo &u = Qx31().unit;
    DrvMetrixConnect(31, result, u.config, u.fwName, u.fwVersion, u.dataFw, u.unitId);
}

void Qx31MetrixDisconnect() { DrvMetrixDisconnect(); }

// ---- argument helpers -------------------------------------------------------------------------

bool Qx31AcceptScanMode(int16_t scanMode) {
    switch (scanMode) {
    case 1: case 2: case 3: case 4: case 5: case 10: case 11: case 20: case 21: case 22:
    case 30: case 31: case 34: case 35: case 40: case 41: case 42:
        break;
    default:
        return false;
    }
    // State changes start here, after the check, so a refused mode leaves the earlier mode and
    // flags as they were.
    Qx31State &s = Qx31();
    s.modeFlag1 = s.modeFlag2 = s.modeFlag3 = 0;
    s.doc.callerScanMode = scanMode;
    switch (scanMode) {
    case 1: s.modeFlag1 = 1; break;
    case 30: s.modeFlag2 = 2; break;
    case 31: s.modeFlag2 = 1; break;
    case 34: s.modeFlag3 = 2; break;
    case 35: s.modeFlag3 = 1; break;
    default: break;
    }
    // Mode 30 sets modeFlag2 to 2 and runs as mode 5, with 30 kept in callerScanMode; mode 10
    // stays 10 with the flags at 0.
    const bool grey5 = scanMode == 1 || scanMode == 30 || scanMode == 31 || scanMode == 34 || scanMode == 35;
    s.doc.scanMode = grey5 ? 5 : scanMode;
    return true;
}

double Qx31VersionNumber(const char *fwVersion) {
    double value = 0;
    // Stays 0 until the point is met, then holds the weight of the next decimal: "3.50" adds 3, 5
    // * 0.1 and 0 * 0.01. A second point or another character ends the number; null or empty text
    // gives 0.
    double scale = 0;
    for (const char *p = fwVersion; p != nullptr && *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (scale == 0) {
                value = value * 10 + (*p - '0');
            } else {
                value += (*p - '0') * scale;
                scale /= 10;
            }
        } else if (*p == '.' && scale == 0) {
            scale = 0.1;
        } else {
            break;
        }
    }
    return value;
}
