// The QX31's firmware download, offered to the automatic update at connect.
#include "Qx31Service.h"
#include "services/QxFwUpdate.h"

namespace {

[[maybe_unused]] const bool g_registered = [] {
    QxRegisterFwDownload(31, [](HWND hWnd, const char *path, QxFwProgress progress) {
        return QX31_DownloadFirmware(hWnd, path, progress);
    });
    return true;
}();

} // namespace
