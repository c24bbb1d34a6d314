// QX31 scanner calibration of the library's driver instance: the frame
// (sheet wait, start, steps, end, LED and beeps) and the grey engines.  The
// unit only executes the commands; every control loop closes here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "DvkServiceInternal.h"
#include "DvkServiceQx31Cal.h"
#include "DvkServiceWords.h"
#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Raw.h"
#include "Qx31Routines.h"
#include "services/QxTrace.h"

namespace {

uint16_t H() { return Qx31().handle.load(); }

constexpr uint32_t kLongMs = 30000;
constexpr uint32_t kShortMs = 3000;
// One calibration scan: 65536 bytes of grey film data, 25 lines a side.
constexpr uint32_t kScanBytes = 65536;
// Only the first 8 of the 25 lines enter the averages.
constexpr int kAveragedLines = 8;
// Pixels 0 to 49 are left out of the mean, though max and min still include them.
constexpr int kMeanFirst = 50;
// Searches that need an exact level may never meet it on a steep unit.
constexpr int kPwmPasses = 22;

// Sends one command in waiting mode and turns the driver's return into the service reply, 0
// meaning success. The control loops run on while this is 0.
int32_t Send(std::initializer_list<uint8_t> bytes, uint32_t timeoutMs) {
    const std::vector<uint8_t> p(bytes);
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(USB_SetWindow_Qx31(H(), p.data(), static_cast<uint32_t>(p.size()), 1,
                                                               timeoutMs)),
                       0, &reply);
    return reply;
}
// Splits the value low byte first: 1034 is 0x040A and goes out as 0A 04.
int32_t Send16(uint8_t light, uint8_t fn, int value, uint32_t timeoutMs) {
    return Send({0x80, light, fn, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}, timeoutMs);
}

// Line averages of both sides from one calibration scan.
struct Lines {
    uint8_t front[kCisPixels];
    uint8_t rear[kCisPixels];
    int max(int side) const { return *std::max_element(side == 1 ? front : rear, (side == 1 ? front : rear) + kCisPixels); }
    int min(int side) const { return *std::min_element(side == 1 ? front : rear, (side == 1 ? front : rear) + kCisPixels); }
    // Divides by the 1246 pixels summed, not by the full line, and drops the fraction.
    // LightToTarget compares this whole number for equality.
    int mean(int side) const {
        const uint8_t *l = side == 1 ? front : rear;
        int sum = 0;
        for (int k = kMeanFirst; k < kCisPixels; ++k)
            sum += l[k];
        return sum / (kCisPixels - kMeanFirst);
    }
};

// One calibration scan split into its front and rear lines.
int32_t ScanPlanes(std::vector<BYTE> *front, std::vector<BYTE> *rear) {
    // The internal buffer has to exist before the read; if it can't be made, the scan ends here
    // and the unit is not asked for data.
    if (!CreateInternalBuffer_Qx31(kScanBytes))
        return kSvcNoMemory;
    std::vector<BYTE> stream(Qx31StreamBytes(kScanBytes));
    // Sizes both planes before their raw pointers are handed to the read, and zeroes them so that
    // unwritten pixels count as black.
    front->assign(Qx31PlaneBytes(kScanBytes), 0);
    rear->assign(Qx31PlaneBytes(kScanBytes), 0);
    return ReadImage_Qx31(H(), 5, 0, stream.data(), kScanBytes, nullptr, nullptr, front->data(), rear->data(),
                          nullptr);
}

// Averages pixel by pixel over the first lines of each plane. After a nonzero reply *lines has not
// been filled, so callers must test the reply before using it.
int32_t Scan(Lines *lines) {
    std::vector<BYTE> front, rear;
    const int32_t reply = ScanPlanes(&front, &rear);
    if (reply != 0)
        return reply;
    for (int k = 0; k < kCisPixels; ++k) {
        int f = 0, r = 0;
        for (int line = 0; line < kAveragedLines; ++line) {
            f += front[line * kCisPixels + k];
            r += rear[line * kCisPixels + k];
        }
        lines->front[k] = static_cast<uint8_t>(f / kAveragedLines);
        lines->rear[k] = static_cast<uint8_t>(r / kAveragedLines);
    }
    return 0;
}

// ---- module state of one run ----------------------------------------------------------------

struct Run {
    // The arrays are indexed by side, 1 for front and 2 for rear; entry 0 is unused. The start
    // values must match what the searches send first, since later corrections are added to these
    // numbers and not read back from the unit.
    int offset[3] = {0, 128, 128};
    int offsetStep[3] = {0, 64, 64};
    int gain[3] = {0, 22, 22};
    int pwm[3][3] = {};   // [side][light]
    int lightMax[3][3] = {};
    // Index 0..2 of the light with the lowest maximum, set by WeakestLight and needed by
    // PwmAndGain.
    int weakest[3] = {};
};

// The low bits name the side and one higher bit the light: side 1 gives 0x11, 0x21 and 0x41, side
// 2 gives 0x12, 0x22 and 0x42. A plain 1 or 2 addresses the side without a light bit.
uint8_t Light(int side, int i) { return static_cast<uint8_t>(side + (16 << i)); }

// ---- offset search ------------------------------------------------------------------------------

int32_t OffsetSearch(Run &run) {
    int32_t rc = Send({0x80, 0x03, 0x01, 128, 0x00}, kShortMs);
    bool done[3] = {false, false, false};
    while (rc == 0 && !(done[1] && done[2])) {
        Lines lines;
        if ((rc = Scan(&lines)) != 0)
            break;
        for (int side = 1; side <= 2 && rc == 0; ++side) {
            if (done[side])
                continue;
            TraceText(side == 1 ? "ScannerSetOffsetScanner() -*- Calibro OFFSET fronte"
                                : "ScannerSetOffsetScanner() -*- Calibro OFFSET retro");
            const int m = lines.min(side);
            if (m >= 14 && m <= 16) {
                done[side] = true;
                TraceText("ScannerSetOffsetValue( fCalibrationOK = %d ) -*- OffsetValueFront = %d, OffsetValueRear = %d",
                          1, run.offset[1], run.offset[2]);
                continue;
            }
            // With a minimum of 40 the offset drops from 128 to 64; if the next minimum is 5, it
            // rises by 32 to 96. The clamp comes before the send because the value travels as one
            // byte.
            run.offset[side] += m <= 13 ? run.offsetStep[side] : -run.offsetStep[side];
            run.offset[side] = std::clamp(run.offset[side], 0, 255);
            run.offsetStep[side] = std::max(1, run.offsetStep[side] / 2);
            rc = Send({0x80, static_cast<uint8_t>(side), 0x01, static_cast<uint8_t>(run.offset[side]), 0x00}, kShortMs);
            // The end of the range counts as failure even though the value was sent, and the code
            // tells which side it was.
            if (rc == 0 && (run.offset[side] == 0 || run.offset[side] == 255))
                rc = side == 1 ? -348 : -349;
        }
    }
    return rc;
}

// ---- lamps and gains (grey engine) -----------------------------------------------------------

int32_t SetLights(int side, const int pwm[3]) {
    int32_t rc = 0;
    for (int i = 0; i < 3 && rc == 0; ++i)
        rc = Send16(Light(side, i), 0x03, pwm[i], kShortMs);
    return rc;
}

int32_t SendGain(uint8_t target, int gain, uint32_t timeoutMs) {
    return Send({0x80, target, 0x04, 0x02, static_cast<uint8_t>(gain)}, timeoutMs);
}

// Weakest light: each light alone at 1034, the smallest maximum wins; then
// the gain rises until that light alone reaches 230.
int32_t WeakestLight(Run &run, int side) {
    // The comparison needs one common, low gain for the three lights, so it goes to the whole
    // side. The later increases are addressed to the weakest light only.
    run.gain[side] = 10;
    int32_t rc = SendGain(static_cast<uint8_t>(side), run.gain[side], kLongMs);
    for (int i = 0; i < 3 && rc == 0; ++i) {
        int pwm[3] = {0, 0, 0};
        pwm[i] = 1034;
        Lines lines;
        if ((rc = SetLights(side, pwm)) == 0 && (rc = Scan(&lines)) == 0)
            run.lightMax[side][i] = lines.max(side);
    }
    if (rc != 0)
        return rc;
    run.weakest[side] = 0;
    // The strict comparison keeps the lower index on a tie: maxima of 180, 150 and 150 choose
    // light 1.
    for (int i = 1; i < 3; ++i)
        if (run.lightMax[side][i] < run.lightMax[side][run.weakest[side]])
            run.weakest[side] = i;
    int pwm[3] = {0, 0, 0};
    pwm[run.weakest[side]] = 1034;
    if ((rc = SetLights(side, pwm)) != 0)
        return rc;
    for (;;) {
        Lines lines;
        if ((rc = Scan(&lines)) != 0)
            break;
        const int m = lines.max(side);
        TraceText("ScannerGainMin( fCalibrationOK = %d ) -*- Gain_scanner = %d", m >= 230, run.gain[side]);
        if (m >= 230)
            break;
        // Tested before the increment, so 254 is the highest gain sent. The loop is left by break
        // and not by return, because the lights still have to be switched off below.
        if (run.gain[side] == 254) {
            rc = side == 1 ? -351 : -352;
            break;
        }
        ++run.gain[side];
        if ((rc = SendGain(Light(side, run.weakest[side]), run.gain[side], kShortMs)) != 0)
            break;
        Sleep(1);
    }
    const int off[3] = {0, 0, 0};
    // The lights are turned off whether or not the gain was found. An error from the loop takes
    // precedence over one from switching off.
    const int32_t lightsOff = SetLights(side, off);
    return rc != 0 ? rc : lightsOff;
}

// One light alone until the maximum (or the mean) equals the target.
int32_t LightToTarget(int side, int light, int target, bool byMean, int *pwmOut) {
    // Only the chosen light gets a value; the two zeros darken the others for the whole search.
    int pwm[3] = {0, 0, 0};
    int value = 740, step = 370;
    pwm[light] = value;
    int32_t rc = SetLights(side, pwm);
    for (int pass = 0; rc == 0; ++pass) {
        // Leaving by a return, here or at the range check, does not write *pwmOut, so the caller
        // keeps the value it had.
        if (pass == kPwmPasses)
            return kSvcPassLimit;
        Lines lines;
        if ((rc = Scan(&lines)) != 0)
            break;
        // The mean suits matching lights to each other, as it is not decided by one bright pixel;
        // the maximum is used to set the first light's level.
        const int m = byMean ? lines.mean(side) : lines.max(side);
        if (byMean)
            TraceText("ControlloPWMperMedia( fCalibrationOK = %d ) -*- PixelMedio = %d, PWM_light = %d", m == target, m,
                      value);
        else
            TraceText("ControlloPWM( fCalibrationOK = %d ) -*- PWM_light = %d", m == target, value);
        if (m == target)
            break;
        // The target must be met exactly. A dark first scan moves 740 to 1110, and a bright second
        // one moves it back by 185 to 925. From the ninth move on the step is 1.
        value += m < target ? step : -step;
        step = std::max(1, step / 2);
        // Checked before the send, so the unit gets only values within 60..1478.
        if (value < 60 || value > 1478)
            return side == 2 ? -369 : -368;
        rc = Send16(Light(side, light), 0x03, value, kShortMs);
    }
    *pwmOut = value;
    return rc;
}

int32_t PwmAndGain(Run &run, int side) {
    const int w = run.weakest[side];
    int pwm[3] = {0, 0, 0};
    int32_t rc = LightToTarget(side, w, 100, false, &pwm[w]);
    Lines lines;
    // The weakest light was set by its maximum, but the others are matched by mean. It is
    // therefore scanned once more alone, the other entries of pwm still being 0, to get that mean.
    if (rc != 0 || (rc = SetLights(side, pwm)) != 0 || (rc = Scan(&lines)) != 0)
        return rc;
    const int target = lines.mean(side);
    for (int i = 0; i < 3 && rc == 0; ++i)
        if (i != w)
            rc = LightToTarget(side, i, target, true, &pwm[i]);
    // The searches ran with single lights, so all three found values have to be sent again before
    // the gain is judged on their sum.
    if (rc == 0)
        rc = SetLights(side, pwm);
    while (rc == 0) {
        if ((rc = Scan(&lines)) != 0)
            break;
        const int m = lines.max(side);
        TraceText("ScannerGainCheck( fCalibrationOK = %d ) -*- Gain_scanner = %d", m >= 230 && m <= 250,
                  run.gain[side]);
        if (m >= 230 && m <= 250)
            break;
        // Stops at the end of the range the gain would have to leave. A gain of 254 with a scan
        // that is too bright may still go down.
        if ((m < 230 && run.gain[side] == 254) || (m > 250 && run.gain[side] == 1)) {
            rc = side == 1 ? -351 : -352;
            break;
        }
        run.gain[side] += m < 230 ? 1 : -1;
        rc = SendGain(Light(side, w), run.gain[side], kShortMs);
    }
    // Stored even if the gain loop failed; the early return above skips it.
    std::copy(pwm, pwm + 3, run.pwm[side]);
    TraceText("ScannerSetPWMandGain() -*- Reply = %d", rc);
    return rc;
}

// ---- minimum gain and the front PWM (scanner type 1) -------------------------------------

// The gain rises from 10 until the front lamps at 1034 reach 230.
int32_t MinGain(Run &run) {
    // Starts low and only rises, so the first gain that reaches 230 is the smallest one tried that
    // does. PwmAndGainSearch later takes it as the starting point for the rear.
    run.gain[1] = 10;
    int32_t rc = Send16(0x01, 0x03, 1034, kShortMs);
    if (rc == 0)
        rc = Send({0x80, 0x01, 0x04, 0x01, static_cast<uint8_t>(run.gain[1])}, kLongMs);
    while (rc == 0) {
        Lines lines;
        if ((rc = Scan(&lines)) != 0)
            break;
        TraceText("ScannerSetOffsetScanner() -*- Calibro il GAIN retro LOW");
        if (lines.max(1) >= 230)
            break;
        if (run.gain[1] == 254) {
            rc = -351;
            break;
        }
        ++run.gain[1];
        rc = Send({0x80, 0x01, 0x04, 0x01, static_cast<uint8_t>(run.gain[1])}, kShortMs);
    }
    // The loop worked with selector 1. Selector 2 gets the same gain, but only when the search
    // succeeded.
    if (rc == 0)
        rc = Send({0x80, 0x01, 0x04, 0x02, static_cast<uint8_t>(run.gain[1])}, kLongMs);
    TraceText("ScannerSetMinGain() -*- Reply = %d", rc);
    return rc;
}

// Front PWM into 230..250 (type 0: its low range first), then the rear
// gain with selector 1 and 2.
int32_t PwmAndGainSearch(Run &run, int scannerType) {
    int32_t rc = 0;
    // Reports through the captured rc: a plain return with rc still 0 means the level was met. The
    // caller must have sent the starting value already, because the first step here is a scan.
    auto pwmLoop = [&](int value, int step, bool lowRange) {
        for (;;) {
            Lines lines;
            if ((rc = Scan(&lines)) != 0)
                return;
            const int m = lines.max(1);
            TraceText("ScannerPWMfronte( fCalibrationOK = %d ) -*- PWM_scanner = %d", m >= 230 && m <= 250, value);
            if (m >= 230 && m <= 250)
                return;
            value += m < 230 ? step : -step;
            step = std::max(1, step / 2);
            // Type 0 sends the value as one byte with a zero behind it, so it has to stay within
            // 1..254. Other types send two bytes and may go up to 1478.
            const bool inRange = scannerType == 0 ? value >= 1 && value <= 254 : value >= 60 && value <= 1478;
            if (!inRange) {
                rc = -350;
                return;
            }
            rc = lowRange ? Send({0x80, 0x01, 0x02, static_cast<uint8_t>(value), 0}, kShortMs)
                 : scannerType == 0 ? Send({0x80, 0x01, 0x03, static_cast<uint8_t>(value), 0}, kShortMs)
                                    : Send16(0x01, 0x03, value, kShortMs);
            if (rc != 0)
                return;
        }
    };
    if (scannerType == 0) {
        TraceText("ScannerSetOffsetScanner() -*- Calibro il PWM fronte LOW");
        if ((rc = Send({0x80, 0x01, 0x02, 128, 0}, kShortMs)) == 0)
            pwmLoop(128, 64, true);
    }
    if (rc == 0) {
        TraceText("ScannerSetOffsetScanner() -*- Calibro il PWM fronte NORMAL");
        // The first step is half the starting value, so the search can go either way: 128 moves to
        // 64 or 192, 740 to 370 or 1110.
        const int start = scannerType == 0 ? 128 : 740;
        if ((rc = Send16(0x01, 0x03, start, kShortMs)) == 0)
            pwmLoop(start, scannerType == 0 ? 64 : 370, false);
    }
    for (uint8_t selector = 1; selector <= 2 && rc == 0; ++selector) {
        TraceText(selector == 1 ? "ScannerSetOffsetScanner() -*- Calibro il GAIN retro LOW"
                                : "ScannerSetOffsetScanner() -*- Calibro il GAIN retro NORMAL");
        // Only selector 1 starts from the front gain. Selector 2 goes on from the gain just found
        // for selector 1, so the order of the two rounds matters.
        if (selector == 1)
            run.gain[2] = run.gain[1];
        rc = Send({0x80, 0x02, 0x04, selector, static_cast<uint8_t>(run.gain[2])}, kLongMs);
        while (rc == 0) {
            Lines lines;
            if ((rc = Scan(&lines)) != 0)
                break;
            const int m = lines.max(2);
            TraceText("ScannerGainRetro( fCalibrationOK = %d ) -*- Gain_scanner_retro = %d", m >= 230 && m <= 250,
                      run.gain[2]);
            if (m >= 230 && m <= 250)
                break;
            // Checked before the step to keep the gain within 1..254.
            if ((m < 230 && run.gain[2] == 254) || (m > 250 && run.gain[2] == 1)) {
                rc = -352;
                break;
            }
            run.gain[2] += m < 230 ? 1 : -1;
            rc = Send({0x80, 0x02, 0x04, selector, static_cast<uint8_t>(run.gain[2])}, kShortMs);
        }
    }
    TraceText("ScannerCheckPWMandGain() -*- Reply = %d", rc);
    return rc;
}

// ---- tables --------------------------------------------------------------------------------------

int32_t WaitUnit() {
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_TestUnit_Qx31(H(), 1, nullptr, nullptr, nullptr, nullptr, nullptr)),
                       0, &reply);
    return reply;
}

// Returns 0 only if command, scan and the unit test after it all succeed, so a caller may use
// *lines on 0 alone.
int32_t MeasureScan(uint8_t fn, Lines *lines) {
    int32_t rc = Send({0x80, 0x03, fn, 0, 0}, kLongMs);
    if (rc != 0)
        return rc;
    Sleep(200);
    if ((rc = Scan(lines)) != 0)
        return rc;
    return WaitUnit();
}

// Takes the dark lines, then the white ones, and builds both planes from the pairs. *packet is
// written only at the very end; after any failure it is as the caller passed it.
int32_t Tables(std::vector<uint8_t> *packet) {
    Lines dark, white;
    int32_t rc = MeasureScan(0x05, &dark);
    if (rc != 0)
        return rc;
    // The loop does not stop at the first bad pixel, so all of them are traced. The reply comes
    // from the last one found: a front zero at pixel 3 and a rear zero at pixel 7 give
    // kRearMeasure.
    for (int k = 0; k < kCisPixels; ++k) {
        if (dark.front[k] == 0) {
            TraceText("ScannerSottrattoreMoltiplicatore( 1 ) -*- SottrattoreFronte[ii] = %d, ii = %d", 0, k);
            rc = kFrontMeasure;
        }
        if (dark.rear[k] == 0) {
            TraceText("ScannerSottrattoreMoltiplicatore( 2 ) -*- SottrattoreRetro[ii] = %d, ii = %d", 0, k);
            rc = kRearMeasure;
        }
    }
    // The white scan is skipped if the dark one had a zero, since no table could be built anyway.
    if (rc != 0 || (rc = MeasureScan(0x06, &white)) != 0)
        return rc;
    for (int k = 0; k < kCisPixels; ++k) {
        // 255 is the top of the byte, so the pixel's true brightness can't be told and no factor
        // may rest on it.
        if (white.front[k] == 255) {
            TraceText("ScannerSottrattoreMoltiplicatore( 3 ) -*- MoltiplicatoreFronte[ii] = %d, ii = %d", 255, k);
            rc = kFrontMeasure;
        }
        if (white.rear[k] == 255) {
            TraceText("ScannerSottrattoreMoltiplicatore( 4 ) -*- MoltiplicatoreRetro[ii] = %d, ii = %d", 255, k);
            rc = kRearMeasure;
        }
    }
    if (rc != 0)
        return rc;
    std::vector<uint16_t> front, rear;
    // Each side hands in its own error code, which keeps front and rear failures apart in the
    // reply.
    if ((rc = CisGreyPlane(white.front, dark.front, kFrontMeasure, &front)) != 0 ||
        (rc = CisGreyPlane(white.rear, dark.rear, kRearMeasure, &rear)) != 0)
        return rc;
    *packet = CisPacket(0x24, {&front, &rear});
    return 0;
}

int32_t Upload(const std::vector<uint8_t> &packet) {
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(USB_SendScannersData_Qx31(H(), packet.data(),
                                                                       static_cast<uint32_t>(packet.size()))),
                       0, &reply);
    TraceText("ScannerSottrattoreMoltiplicatore( Reply = %d )", reply);
    return reply;
}

// Rear background: the brightest 16-pixel stretch of the rear lines.
int32_t RearBackground() {
    int32_t rc = Send({0x80, 0x02, 0x08, 0, 0}, kLongMs);
    if (rc != 0)
        return rc;
    std::vector<BYTE> front, rear;
    if ((rc = ScanPlanes(&front, &rear)) != 0)
        return rc;
    int best = 0;
    // Lines are judged one by one, not averaged, so a bright stretch in a single line is enough to
    // set the result.
    for (int line = 0; line < kAveragedLines; ++line) {
        const BYTE *l = rear.data() + line * kCisPixels;
        int means[kCisPixels];
        for (int k = 0; k < kCisPixels; ++k) {
            int sum = 0, n = 0;
            // Mean of the pixel and up to 15 before it. Near the start fewer exist, so n counts
            // them: pixel 0 is divided by 1, pixel 20 averages pixels 5 to 20.
            for (int j = std::max(0, k - 15); j <= k; ++j, ++n)
                sum += l[j];
            means[k] = sum / n;
        }
        // A stretch counts with its lowest mean, which damps single bright pixels: one 255 on a
        // line of zeros gives only 255 / 16 = 15.
        for (int s = 0; s < kCisPixels - 16; ++s)
            best = std::max(best, *std::min_element(means + s, means + s + 16));
    }
    // A background at half the range or above is refused. What remains is at most 127, so the
    // added tenth gives at most 139 and fits the byte; 100 is sent as 110.
    if (best >= 128)
        return -370;
    return Send({0x80, 0x02, 0x09, static_cast<uint8_t>(best * 11 / 10), 0}, kLongMs);
}

// ---- the frame ------------------------------------------------------------------------------------

template <class Steps>
int32_t Frame(Steps &&steps) {
    // Nothing has been started yet, so a failed wait returns without the end command and without
    // light or beep. The same goes for a failed start command below.
    int32_t rc = WaitDocument_Qx31(H(), 'W');
    if (rc != 0)
        return rc;
    if ((rc = Send({0x80, 0x03, 0x00, 22, 22}, kLongMs)) != 0)
        return rc;
    rc = steps();
    // Sent after failed steps as well, to close what the start command opened. The first error is
    // kept, but a failing end command alone also turns the run into a failure, which is why the
    // signals come after it.
    const int32_t end = Send({0x80, 0x03, 0xFF, 0, 0}, kLongMs);
    if (rc == 0)
        rc = end;
    if (rc == 0) {
        SendLED_Qx31(H(), 0, 0xFFFF, 0);
        Sleep(7);
        SendBeep_Qx31(H(), 1, 500, 0);
    } else {
        SendLED_Qx31(H(), 1, 0xFFFF, 0);
        Sleep(7);
        SendBeep_Qx31(H(), 3, 300, 300);
    }
    return rc;
}

} // namespace

// Builds the 6-byte header and the planes behind it, in the order given. The length field is
// worked out from kCisPixels and not from the vectors, so a plane must hold exactly that many
// words. Two planes give 5184, or 0x1440, sent as 40 14; the packet is then 5190 bytes long.
std::vector<uint8_t> CisPacket(uint8_t command, std::initializer_list<const std::vector<uint16_t> *> planes) {
    const uint32_t length = static_cast<uint32_t>(planes.size() * kCisPixels * 2);
    std::vector<uint8_t> p = {command, 0x80, 0x03, 0x07, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    for (const std::vector<uint16_t> *plane : planes)
        for (uint16_t w : *plane) {
            // Low byte first, like the length: 0x1234 becomes 34 12.
            p.push_back(static_cast<uint8_t>(w));
            p.push_back(static_cast<uint8_t>(w >> 8));
        }
    return p;
}

// Offsets are found for both sides before any light is set, then each side is balanced in turn.
// The rear background comes last, after the upload, so that it is measured with the new tables
// sent.
int32_t ScannerCalibrationGray_Qx31(HWND, int32_t) {
    return Frame([] {
        Run run;
        std::vector<uint8_t> packet;
        int32_t rc = OffsetSearch(run);
        for (int side = 1; side <= 2 && rc == 0; ++side) {
            WeakestLight(run, side); // a weak light is still calibrated
            rc = PwmAndGain(run, side);
        }
        // The chain stops at the first failure, so an incomplete packet is not uploaded.
        if (rc == 0 && (rc = Tables(&packet)) == 0 && (rc = Upload(packet)) == 0)
            rc = RearBackground();
        return rc;
    });
}

int32_t ScannerCalibrationMinGain_Qx31(HWND, int32_t) {
    return Frame([] {
        Run run;
        std::vector<uint8_t> packet;
        int32_t rc = OffsetSearch(run);
        if (rc == 0) {
            MinGain(run); // the PWM search still runs after a gain at its limit
            rc = PwmAndGainSearch(run, Qx31().unit.scannerType);
        }
        // Tables runs after the last gain command because the packet describes the unit at exactly
        // these settings.
        if (rc == 0 && (rc = Tables(&packet)) == 0)
            rc = Upload(packet);
        return rc;
    });
}

int32_t SvcQx31Send(const std::vector<uint8_t> &payload, uint32_t timeoutMs, bool wait) {
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(USB_SetWindow_Qx31(H(), payload.data(),
                                                               static_cast<uint32_t>(payload.size()), wait ? 1 : 0,
                                                               timeoutMs)),
                       0, &reply);
    return reply;
}

// Gives the same signals as the end of Frame; change both together so that success and failure
// keep sounding alike.
void SvcQx31Signal(bool ok) {
    if (ok) {
        SendLED_Qx31(H(), 0, 0xFFFF, 0);
        Sleep(7);
        SendBeep_Qx31(H(), 1, 500, 0);
    } else {
        SendLED_Qx31(H(), 1, 0xFFFF, 0);
        Sleep(7);
        SendBeep_Qx31(H(), 3, 300, 300);
    }
}

int32_t SvcQx31ScannerCalibration(HWND hWnd, int32_t parameter) {
    if (!Qx31EnterBusy())
        return kSvcBusy;
    // Declared only after the busy mark was obtained, so a caller turned away above does not clear
    // another one's mark. From here on it is released on every return.
    struct Leave {
        ~Leave() { Qx31LeaveBusy(); }
    } leave;
    if (!Qx31IsOpen())
        return kSvcNotOpen;
    Qx31State &s = Qx31();
    int32_t rc;
    // The scanner type picks the engine; types without a case of their own, 0 among them, take the
    // grey one.
    switch (s.unit.scannerType) {
    case 3: rc = ScannerCalibrationUV_Qx31(hWnd, parameter); break;
    case 4: rc = ScannerCalibrationColor_Qx31(hWnd, parameter); break;
    case 1: rc = ScannerCalibrationMinGain_Qx31(hWnd, parameter); break;
    default: rc = ScannerCalibrationGray_Qx31(hWnd, parameter); break;
    }
    // The unit's tables have changed, so they are read back. A failed read shows only in
    // tablesValid and not in the reply; after a failed calibration tablesValid is not touched
    // here.
    if (rc == 0)
        s.tablesValid = ReadCompensationTables_Qx31(H(), s.unit.greyUv, s.unit.colour);
    return rc;
}
