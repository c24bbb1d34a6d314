// Opening the unit, its identification and the unit-information commands:
// configuration report, peripheral status, resets.
#pragma once

#include "DemoState.h"

#include <string>

namespace qxw31 {

// Shows a failed call's box; 0 when nothing was shown (replies 0 and 7).
int ShowReplyMessage(DemoContext &c, int32_t reply, const std::string &apiName);
// Beeps and warns when the codeline differs from the settings' reference.
uint16_t CompareCodelines(DemoContext &c, const char *read, int warn);

QX_Reply ConnectUnit(DemoContext &c, int diagnostic);
// 31, or 30 for a QX31 whose firmware 1.x is older than 1.20.
uint16_t SetModelFlags(DemoState &st, const char *deviceName, const char *firmware, const uint8_t *config);
void DecodeUnitConfig(DemoState &st);

// Sensor versions of the report: release, hardware level, revision, date,
// sensor id.
struct SensorVersions {
    char text[5][16] = {};
};

std::string UnitIdentifyReport(const DemoState &st, const uint8_t board[4], const char *drawerVersion,
                               const SensorVersions &ultrasonic, const SensorVersions &ink);
QX_Reply ShowUnitConfiguration(DemoContext &c, int withReport);

std::string SenseKeyText(uint8_t sense);
std::string SensorStatusText(const uint8_t status[2], bool ultrasonicUnit);
void ShowPeripheralStatus(DemoContext &c);

QX_Reply ResetUnit(DemoContext &c, char resetType);

}  // namespace qxw31
