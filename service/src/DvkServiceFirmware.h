// The two QX170 firmware images the library carries (.dwl text: CR LF
// lines, a "WD00" section, Intel HEX records, the end record) and the
// line sender of the firmware swap.
#ifndef DVK_SERVICE_FIRMWARE_H
#define DVK_SERVICE_FIRMWARE_H

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kSvcFirmwareProduction = 101;  // the unit's own 5.02 image
inline constexpr int kSvcFirmwareCalibration = 102; // the calibration image
// A firmware image the library does not carry, or whose lines are not
// sendable: no line goes to the unit.
inline constexpr int32_t kSvcFirmwareMissing = -63;
inline constexpr int32_t kSvcBadArgument = -68;
// Read-data type of the QX170's test data (sub-code 0 length, 1 data).
inline constexpr uint8_t kTestDataType = 254;

// The text of a carried image (null when the id is not one), its size.
const char *SvcFirmwareText(int id, size_t *size);
// The lines of a carried image; false when it is missing, empty, or a line
// is longer than the unit's 511-character line buffer or not plain text.
bool SvcFirmwareLines(int id, std::vector<std::string> *lines);
bool SplitFirmwareLines(const char *text, size_t size, std::vector<std::string> *lines);
// Sends the lines one by one, each up to four times while the unit
// refuses it (96); the first line still refused or failing ends the
// download with its reply.
int32_t QX_DownloadFirmware(const std::vector<std::string> &lines);
// Tests replace a carried image (null restores it).
void SvcSetFirmwareText(int id, const char *text);

#endif // DVK_SERVICE_FIRMWARE_H
