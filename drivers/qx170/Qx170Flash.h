// QX170 firmware download, scanner data, flash calibration tables and the
// serial number.
#ifndef QX170_FLASH_H
#define QX170_FLASH_H

#include <cstdint>
#include <string>
#include <vector>

#include "QxWin.h"

// A firmware file refused whole, before any record went to the unit.
inline constexpr int32_t kQx170FirmwareCorrupt = -63;
// A serial number with a service code that is not the installation's.
inline constexpr int32_t kQx170WrongServiceCode = -73;
// The flash block reaches past the last table (offset 45824 + 2592).
inline constexpr uint32_t kQx170FlashBlockMin = 48416;
inline constexpr uint32_t kQx170FlashEntries = 1296;

// One record as it goes to the unit: its bytes and the length the link
// gets (0 for a NUL-ended text record).
struct Qx170FwRecord {
    std::vector<uint8_t> bytes;
    uint32_t length = 0;
};
// Every record of a firmware file; false for a file the unit must not get.
bool ParseFirmware_Qx170(const std::string &file, std::vector<Qx170FwRecord> *records);
// A table file's pairs into the block of a side; true when a table was named.
bool ApplyTableFile_Qx170(const std::string &text, char side, std::vector<uint8_t> *block);

int32_t QX170_DownloadFirmware(HWND hWnd, const char *path, void (*progress)(const char *record));
int32_t QX170usbReadScannerData(char side, int16_t type, int32_t value, int32_t length, uint8_t *buffer);
int32_t QX170usbReadFlashScannerData(char side, int16_t type, uint16_t *subtractors, uint16_t *multipliers);
int32_t QX170usbWriteFlashScannerData(char side, int16_t type, const uint16_t *subtractors,
                                      const uint16_t *multipliers, const char *tableFile);
int32_t QX170_SetSerialNumber(HWND hWnd, const char *serial, int32_t code);

#endif
