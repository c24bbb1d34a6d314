// What the QX31 engines of the library share: the calibration command, the
// outcome signal, the UV and colour engines and the module data they keep
// while the library stays loaded.
#ifndef DVK_SERVICE_QX31_CAL_H
#define DVK_SERVICE_QX31_CAL_H

#include <cstdint>
#include <vector>

#include "QxWinTypes.h"

// A set-window payload through the unit reply table.
int32_t SvcQx31Send(const std::vector<uint8_t> &payload, uint32_t timeoutMs, bool wait = true);
// LED and beeps: one long beep for success, three short ones for failure.
void SvcQx31Signal(bool ok);

int32_t ScannerCalibrationGray_Qx31(HWND hWnd, int32_t parameter);
int32_t ScannerCalibrationMinGain_Qx31(HWND hWnd, int32_t parameter);
// Parameter 2: short UV calibration, 3: full; other values run no step.
int32_t ScannerCalibrationUV_Qx31(HWND hWnd, int32_t parameter);
// Parameter 4: colour calibration; other values run no step.
int32_t ScannerCalibrationColor_Qx31(HWND hWnd, int32_t parameter);

// The parameter record (60 bytes) and the two UV contrast planes as the
// library holds them; empty before a run (or a compensation) filled them.
struct Qx31CisModule {
    std::vector<uint8_t> record;
    std::vector<uint16_t> uvLow, uvHigh;
};
Qx31CisModule &SvcQx31Module();

// One pass of the UV lamp balance: the maximum m judged, f the smallest
// start PWM, g the divisor.  0 balanced, 1 go on with pwm, -66 when g
// would reach 0.
int32_t UvBalanceStep(int m, int f, const int start[3], int *g, int pwm[3]);

inline constexpr int32_t kUvPlanesUnset = -353;
inline constexpr uint16_t kUvDefaultWord = 0x2000;

#endif // DVK_SERVICE_QX31_CAL_H
