// QX640/QX650 firmware download from a line, "WD20" or sector file.
#ifndef QX6XX_FIRMWARE_H
#define QX6XX_FIRMWARE_H

#include <cstdint>

#include "QxWinTypes.h"

int32_t QX6xx_DownloadFirmware(HWND hWnd, const char *path, void (*progress)(const char *line));

#endif // QX6XX_FIRMWARE_H
