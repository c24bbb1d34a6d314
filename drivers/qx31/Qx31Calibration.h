// QX31 ink-detector and ultrasonic double-feed sensor calibrations: the
// host calls one step at a time, feeding the reference documents each step
// asks for; each step measures, compares with the limits file beside the
// library and answers a reply; failed and finished runs append a line to
// the report files in "Reports" beside the library.
//
// Message (may be null) holds kQx31CalibrationMessageSize bytes; it is
// written, terminated, only when a limits key is missing or a sample range
// of the limits file is unusable (reply -121).
#ifndef QX31_CALIBRATION_H
#define QX31_CALIBRATION_H

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kQx31CalibrationMessageSize = 128;

// Replies of the procedures.
inline constexpr int32_t kQx31CalDocumentAccepted = 300;
inline constexpr int32_t kQx31CalGainCorrected = -387;
inline constexpr int32_t kQx31CalStepInvalid = -66;
inline constexpr int32_t kQx31CalKeyMissing = -121;

inline constexpr const char *kQx31InkLimitsFile = "Qx31_InkDetector.ini";
inline constexpr const char *kQx31UltrasonicLimitsFile = "Ultrasonic.ini";
inline constexpr const char *kQx31InkReportFile = "Qx31_InkDetectorCalibration.txt";
inline constexpr const char *kQx31UltrasonicReportFile = "UltrasonicCalibration.txt";

// Step 1 (target, 16 bits), 2 (offsets, current, reference), 3 (inked
// document 1, repeated while it answers -387), 4 (plain document 2).  The
// argument types are those of the QX31 driver table's members.
int32_t QX31usbInkDetectorCalibration(int32_t step, int32_t target, char *message);
// Step 1 (photo currents), 2 (reference document by name), 3 (the full
// measurement with the reference document in the feeder).
int32_t QX31usbUltrasonicCalibration(int32_t step, const char *documentName, char *message);

extern "C" {
// One passage 0..10 of the ultrasonic calibration; *status receives the
// sensor's status.  Exported under its own name.
__attribute__((visibility("default"))) int32_t QX31usbUltrasonicCalibrationOnePassage(int16_t passage,
                                                                                     const char *documentName,
                                                                                     int32_t *status, char *message);
}

// Pinch roller closed, then the transport moved (direction 0 forward, 1
// back) and a pause of a second for it to settle.
int32_t MoveMotorSteps_Qx31(int16_t direction, uint16_t steps);

// ---- what the procedures keep between steps (read by the tests) ------------------

struct Qx31InkStats {
    uint16_t min = 0, max = 0;
    int32_t avg = 0, stdDev = 0;
};

struct Qx31InkCalibrationState {
    uint16_t target = 0;
    uint16_t fluMin = 0, fluMax = 0, ledMin = 0, ledMax = 0, refMin = 0, refMax = 0, tgtMin = 0, tgtMax = 0;
    uint16_t dynamicSteps = 0;
    uint16_t avgStart = 0, avgEnd = 0, negTol = 0, posTol = 0, avgTol = 0;
    uint16_t peakMin = 0, peakMax = 0, avgMin = 0, avgMax = 0;
    uint8_t values[128] = {};
    uint8_t lastStatus = 0;
    uint16_t signal[2][2][64] = {}; // document, signal A/B, sample
    Qx31InkStats stats[2][2];
    uint16_t targetRefDoc1 = 0;
    uint16_t low = 0, high = 0;
    int32_t corrections = 0;
};
const Qx31InkCalibrationState &Qx31InkCalibration();

inline constexpr size_t kQx31UsSamples = 2048;

struct Qx31UltrasonicCalibrationState {
    std::string documentName;
    uint8_t documentValue = 0;
    uint8_t parameters[128] = {};
    uint8_t timing[128] = {};
    uint32_t status = 0;
    uint8_t currentMin = 0, currentMax = 0, flyMin = 0, flyMax = 0, pwmMin = 0, pwmMax = 0;
    uint8_t avgNeg = 0, avgPos = 0, emptyPeakMin = 0;
    uint8_t staticNeg = 0, staticPos = 0, dynPeakMin = 0, dynNeg = 0, dynPos = 0;
    uint8_t noiseMultiPeakMax = 0, numMultiPeak = 0, noisePeakMax = 0, noiseAvgMax = 0;
    float staticStdMax = 0, dynStdMax = 0, noiseStdMax = 0;
    int32_t dynStart = 0, dynEnd = 0;
    uint8_t emptyMin = 0;
    uint8_t standing[kQx31UsSamples] = {};
    uint8_t moving[kQx31UsSamples] = {};
    uint8_t noise[kQx31UsSamples] = {};
    float standingAvg = 0, standingStd = 0;
    uint8_t dynMin = 0, dynMax = 0;
    float dynAvg = 0, dynStd = 0;
    int32_t peakCount = 0;
    uint8_t noiseMax = 0;
    float noiseAvg = 0, noiseStd = 0;
};
const Qx31UltrasonicCalibrationState &Qx31UltrasonicCalibration();

#endif // QX31_CALIBRATION_H
