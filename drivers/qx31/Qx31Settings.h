// The QX31's operations in the shape the API's settings and service
// exports call them (adapters where the operation's own arguments differ).
#ifndef QX31_SETTINGS_H
#define QX31_SETTINGS_H

#include <cstdint>

#include "QxWinTypes.h"

// QXScannerCalibrationOld passes the window and the type.
int32_t Qx31ScannerCalibrationForApi(HWND hWnd, int16_t type);
// The belt-test record as the API passes it.
int32_t Qx31TestCinghiaExForApi(void *record, uint8_t *buffer, int32_t *length);
// After the calibration service library worked on the unit: the unit's
// compensation tables with the flags of the open.  0, or -1 when they could
// not be read.
int32_t Qx31ReadCompensationTablesForApi();
int32_t Qx31WmCloseForApi();
int32_t Qx31WmOpenForApi(int32_t inquiry, int32_t reset, int32_t unused, int32_t tables);

#endif // QX31_SETTINGS_H
