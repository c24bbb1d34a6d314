// CIS compensation with the test documents, and the host-driven
// calibration of the QX170 VE variant: not part of this library yet; the
// calls check the driver instance and answer -1000 without touching the unit.
#include "DvkServiceInternal.h"
#include "Qx170Front.h"
#include "Qx31Front.h"

int32_t QX31usbCISCompensation(HWND, int16_t, HANDLE, HANDLE) {
    if (!Qx31EnterBusy())
        return kSvcBusy;
    const int32_t rc = Qx31IsOpen() ? kSvcNoModel : kSvcNotOpen;
    Qx31LeaveBusy();
    return rc;
}

int32_t QX170usbCISCompensation(HWND, int16_t, HANDLE, HANDLE, int32_t, int16_t, int16_t, int16_t, int16_t) {
    if (!SvcQx170EnterBusy())
        return kSvcBusy;
    const int32_t rc = Qx170().OpenCount.load() > 0 ? kSvcNoModel : kSvcNotOpen;
    SvcQx170LeaveBusy();
    return rc;
}

int32_t ScannerCalibrationDirect_Qx170(HWND, int16_t) { return kSvcNoModel; }

bool SvcQx170EnterBusy() {
    int32_t idle = 0;
    return Qx170().fBusy.compare_exchange_strong(idle, 1);
}

void SvcQx170LeaveBusy() { Qx170().fBusy.store(0); }
