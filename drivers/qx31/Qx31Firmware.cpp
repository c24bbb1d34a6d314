// The QX31's firmware download, offered to the automatic update at connect
// by the kit's wiring.
#include "Qx31Service.h"
#include "services/QxDriverWiring.h"

int32_t Qx31FirmwareDownload(HWND hWnd, const char *path, QxFwProgress progress) {
    return QX31_DownloadFirmware(hWnd, path, progress);
}
