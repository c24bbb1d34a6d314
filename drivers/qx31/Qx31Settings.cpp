// Adapters between the API's settings and service exports and the QX31
// front end's operations.
#include "Qx31Settings.h"

#include "Qx31Front.h"
#include "Qx31Service.h"

// Thin forwarding layer that adapts arguments and passes replies through; the table read alone
// builds its own reply, turning the flag into 0 or -1.
int32_t Qx31ScannerCalibrationForApi(HWND, int16_t type) { return QX31_ScannerCalibration(type, 0); }

int32_t Qx31TestCinghiaExForApi(void *record, uint8_t *buffer, int32_t *length) {
    return QX31_TestCinghiaEx(static_cast<Qx31BeltResult *>(record), buffer, length);
}

int32_t Qx31ReadCompensationTablesForApi() {
    Qx31State &s = Qx31();
    // The flag is stored on failure too, so the next open that wants tables reads them again.
    s.tablesValid = Qx31Parts().readCompensationTables(s.handle, s.unit.greyUv, s.unit.colour);
    return s.tablesValid ? 0 : -1;
}

int32_t Qx31WmCloseForApi() { return WmClose_Qx31(); }

int32_t Qx31WmOpenForApi(int32_t inquiry, int32_t reset, int32_t unused, int32_t tables) {
    return WmOpen_Qx31(inquiry, reset, unused, tables);
}
