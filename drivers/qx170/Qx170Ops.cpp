// The QX170 operation table, registered when the library loads.
#include "Qx170Badge.h"
#include "Qx170Front.h"
#include "services/QxDriverTable.h"

namespace {

const Qx170DriverOps kOps = {
    QX170_Open,
    QX170_OpenDiagnostica,
    QX170_Close,
    QX170_Identify,
    QX170_PeripheralStatus,
    QX170usbReserved,
    QX170usbRelease,
    QX170usbSetPassword,
    Qx170ProcessDetach,
    QX170_DocHandle,
    QX170_ReadCodeline,
    QX170_ReadImage,
    QX170_ReadBadge,
    QX170_ReadBadgeWithTimeout,
    QX170_Reset,
    QX170usbOpenDownload,
    QX170usbDocHandleAndReadImage,
    QX170usbSetBinarizationParameters,
    QX170usbSetLeaferDeltaThrust,
    QX170_ConfigDoubleLeafingAndDocLength,
    QX170_DoubleLeafingSensibility,
};

} // namespace

QX_REGISTER_DRIVER(kOps)
