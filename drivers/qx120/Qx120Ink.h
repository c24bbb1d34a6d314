// QX120 ink detector: status, command files and the four-step calibration
// with its report line ("Reports/InkDetectorCalibration.txt" beside the
// library, limits from "InkDetector.ini" there).
#ifndef QX120_INK_H
#define QX120_INK_H

#include <cstdint>
#include <vector>

#include "Qx120Front.h"

// Room the calibration's result record needs for the name of a missing key.
inline constexpr size_t kQx120InkResultSize = 96;

const char *Qx120InkStatusText(uint8_t code);
// The command bytes of one line of a command file (two hex digits and a
// separator each; blanks skipped; '#' where a token starts ends the line).
std::vector<uint8_t> Qx120InkCommandBytes(const char *line);

int32_t QX120usbInkDetectorStatus(uint8_t *code, char *text);
int32_t QX120usbInkDetectorLoadCmds(const char *fileName);
// The detector's 32-byte version record: bytes 0..7, 9..11, 13..15, 16..23
// and 24..31 into the five outputs (8, 3, 3, 8, 8 bytes, given ones only).
int32_t QX120usbInkDetectorVersion(char *name8, char *v3a, char *v3b, char *date8, char *serial8);
// Step 1..4; 300 calibrated, -387 feed document 1 again, -380..-389, -121
// with the missing key named in result (kQx120InkResultSize bytes).
int32_t QX120usbInkDetectorCalibration(int16_t step, int32_t target, char *result);

// The certificate area: *length in, the buffer's room; out, the
// certificate's length (-9 when it does not fit, nothing read).
int32_t QX120usbReadCertificate(uint8_t *buffer, uint16_t *length);
int32_t QX120usbWriteCertificate(const uint8_t *data, uint16_t count);

#endif // QX120_INK_H
