// Ultrasonic double-feed sensor calibration: photo currents, the reference
// document's value, and the measurement (preset, flight time and PWM,
// empty sensor, standing and moving document, noise), whole or one
// passage at a time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Qx31Calibration.h"
#include "Qx31CalibrationParts.h"
#include "Qx31Front.h"
#include "QxWin.h"
#include "services/QxStartup.h"

using namespace qx31cal;

namespace {

// ReadSamples fetches kSampleBlocks blocks of this size, 16 * 128 = 2048 samples, so the sample
// arrays it fills must hold at least that many bytes.
constexpr size_t kBlock = 128;
constexpr int kSampleBlocks = 16;
// Fixed waits in milliseconds. After the '!' command nothing asks the sensor whether it has
// finished, so the samples are read only once the wait is over.
constexpr uint32_t kEmptyArmMs = 444;
constexpr uint32_t kEmptyAcquireMs = 3333;
constexpr uint32_t kDocumentAcquireMs = 4444;
// The full procedure's passage number in its report lines.
constexpr int kFullProcedure = 11;
constexpr int16_t kForward = 0, kBack = 1;

// The gaps are used. PhotoCurrents subtracts an index from kPhoto1 and can return -310, -311 or
// -312, and Preset does the same from kAction1, giving -326 to -328. A new code must stay out of
// both ranges.
enum : int32_t {
    kPhoto1 = -310, kFlightTime = -313, kPwm = -314, kSensorAverage = -315, kEmptyLow = -316,
    kStandingAverage = -317, kStandingSpread = -318, kMovingPeak = -319, kMovingAverage = -320,
    kMovingSpread = -321, kNoisePeaks = -322, kNoiseAverage = -323, kNoiseSpread = -324, kNotReady = -325,
    kAction1 = -326,
};

// The one state behind all steps and passages, kept between calls. The reference document stores
// documentValue here and later checks build their ranges on it; the report prints limits and
// results from here. Only Step1 clears it.
Qx31UltrasonicCalibrationState g_us;

// What one call carries through its parts: the limits file and the caller's message buffer. Both
// entry points fill it by position, so the order of the members matters.
struct Run {
    const Limits limits;
    char *message;

    // Keys read together; Message names them all when one is missing.
    template <class T>
    bool Keys(const char *section, std::initializer_list<std::pair<const char *, T *>> keys) const {
        // The values are collected first and written to the targets only when every key was found,
        // so a missing key leaves all targets as they were. After the first miss no further key is
        // looked up.
        bool all = true;
        std::vector<long> values;
        for (const auto &k : keys) {
            long v = 0;
            all = all && limits.Integer(section, k.first, &v);
            values.push_back(v);
        }
        if (!all) {
            // Builds, for example, "CurrentMin or CurrentMax"; it does not tell which of the two
            // was absent.
            std::string names;
            for (const auto &k : keys)
                names += (names.empty() ? "" : " or ") + std::string(k.first);
            SetMessage(message, "%s", names.c_str());
            return false;
        }
        size_t i = 0;
        for (const auto &k : keys)
            *k.second = static_cast<T>(values[i++]);
        return true;
    }
    bool Real(const char *section, const char *key, float *value) const {
        if (limits.Real(section, key, value))
            return true;
        SetMessage(message, "%s", key);
        return false;
    }
};

// Compares the whole status word, so any further bit set beside the value 64 also counts as not
// ready.
bool Ready() { return g_us.status == kReady; }

// A command answered by the 4-byte status.
int32_t Status(std::initializer_list<uint8_t> bytes) {
    uint8_t a[4] = {};
    const int32_t rc = Ask(Sensor::Ultrasonic, bytes, a, sizeof a);
    // The word arrives low byte first: 40 00 00 00 (hex) gives 64, which is kReady. When the
    // exchange fails, the former status stays in g_us, so callers check the reply before they call
    // Ready.
    if (rc == 0)
        g_us.status = static_cast<uint32_t>(a[0] | a[1] << 8 | a[2] << 16 | static_cast<uint32_t>(a[3]) << 24);
    return rc;
}

int32_t ReadParameters() { return Ask(Sensor::Ultrasonic, {'U', 0x00}, g_us.parameters, kBlock); }
int32_t ReadTiming() { return Ask(Sensor::Ultrasonic, {'U', 0x10}, g_us.timing, kBlock); }

int32_t ReadSamples(uint8_t *samples) {
    // Block i is asked for as 'U' 0x60 + i, up to 0x6F, and lands at samples + i * 128. The first
    // failing block ends the loop and leaves the rest of the buffer untouched.
    for (int i = 0; i < kSampleBlocks; ++i)
        if (int32_t rc = Ask(Sensor::Ultrasonic, {'U', static_cast<uint8_t>(0x60 + i)}, samples + i * kBlock, kBlock);
            rc != 0)
            return rc;
    return 0;
}

struct Spread {
    // The start values are reversed so that the first sample replaces both.
    uint8_t min = 255, max = 0;
    float avg = 0, std = 0;
};

// Covers v[from] up to but not including v[to], and needs at least two samples because the spread
// divides by count - 1. For 10, 12, 14 the average is 12, the squares add up to 8 and the
// deviation is sqrt(8 / 2) = 2.
Spread SpreadOf(const uint8_t *v, size_t from, size_t to) {
    Spread s;
    int32_t sum = 0;
    for (size_t i = from; i < to; ++i) {
        sum += v[i];
        s.min = std::min(s.min, v[i]);
        s.max = std::max(s.max, v[i]);
    }
    const float count = static_cast<float>(to - from);
    s.avg = static_cast<float>(sum) / count;
    float squares = 0;
    for (size_t i = from; i < to; ++i)
        squares += (v[i] - s.avg) * (v[i] - s.avg);
    s.std = std::sqrt(squares / (count - 1));
    return s;
}

// Limits in the file are distances from the reference document's value. They are computed as int
// so that they cannot wrap: value 20 with distance 30 gives -10, not 246.
int Low(uint8_t neg) { return int(g_us.documentValue) - neg; }
int High(uint8_t pos) { return int(g_us.documentValue) + pos; }
// For the report only; the checks compare the unrounded average. With an upper limit of 110, an
// average of 110.3 fails although the line shows 110.
int Rounded(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

// ---- the report line -------------------------------------------------------------------------------

void NoiseGroup(ReportLine &l) {
    const Qx31UltrasonicCalibrationState &c = g_us;
    for (uint8_t v : c.noise)
        l.Number(v);
    l.Number(c.noiseMultiPeakMax).Number(c.numMultiPeak).Number(c.peakCount).Number(c.noisePeakMax);
    l.Number(c.noiseMax).Number(c.noiseAvgMax).Number(Rounded(c.noiseAvg)).Decimal1(c.noiseStdMax).Decimal1(c.noiseStd);
}

// The passage picks the form of the line: kFullProcedure writes the full one, passage 9 the noise
// group alone, and any other passage adds no fields, so an empty line is appended.
void Report(const Run &run, const char *result, int32_t reply, int step, int passage) {
    Qx31UltrasonicCalibrationState &c = g_us;
    ReportLine l;
    if (passage == kFullProcedure) {
        ReportHead(l, Sensor::Ultrasonic, Qx31().unit.fwVersion, result, run.limits);
        l.Hex(c.status).Number(reply).Text(c.documentName.c_str()).Number(c.documentValue);
        // Reads both blocks again so that the line shows what the sensor holds after the failure;
        // a step 1 that failed early would otherwise print the zeros left by its own clearing.
        // Their replies are ignored and the reported reply stays that of the step.
        if (reply != 0 || c.status != kReady) {
            ReadParameters();
            ReadTiming();
        }
        const uint8_t *b = c.parameters;
        // Two bytes, low one first: 34 12 (hex) becomes 0x1234, printed as 4660.
        auto word = [](const uint8_t *x, int at) { return long(x[at] | x[at + 1] << 8); };
        for (int i = 0; i < 24; ++i)
            l.Number(b[i]);
        l.Number(word(b, 24));
        // Bytes 96 to 103 and 112 to 122 are printed as signed numbers, so 0xFF appears as -1; the
        // others run from 0 to 255.
        for (int i = 26; i <= 123; ++i)
            l.Number((i >= 96 && i <= 103) || (i >= 112 && i <= 122) ? long(int8_t(b[i])) : long(b[i]));
        l.Number(word(b, 124)).Number(word(b, 126));
        const uint8_t *t = c.timing;
        for (int i = 0; i < 48; ++i)
            l.Number(t[i]);
        l.Number(word(t, 48)).Number(t[50]).Number(t[51]).Number(word(t, 52)).Number(word(t, 54));
        for (int i = 56; i < 128; ++i)
            l.Number(t[i]);
        l.Number(c.currentMin).Number(c.currentMax).Number(b[84]).Number(b[85]).Number(b[86]);
        // Steps 1 and 2 have no measurement, but their lines keep the same number of fields. The
        // 6178 empty ones stand for three arrays of 2048 samples (6144) and 34 single values, so a
        // field added to or taken from the other branch or NoiseGroup changes this number too.
        if (step < 3) {
            l.Empty(6178);
        } else {
            l.Number(c.flyMin).Number(c.flyMax).Number(t[16]).Number(c.pwmMin).Number(c.pwmMax).Number(b[9]);
            l.Number(Low(c.avgNeg)).Number(High(c.avgPos)).Number(b[3]).Number(c.emptyPeakMin).Number(c.emptyMin);
            for (uint8_t v : c.standing)
                l.Number(v);
            l.Number(Low(c.staticNeg)).Number(High(c.staticPos)).Number(Rounded(c.standingAvg));
            l.Decimal1(c.staticStdMax).Decimal1(c.standingStd);
            for (uint8_t v : c.moving)
                l.Number(v);
            // The empty field holds the place before the maximum, for which no limit is read.
            l.Number(c.dynPeakMin).Number(c.dynMin).Empty().Number(c.dynMax).Number(Low(c.dynNeg)).Number(High(c.dynPos));
            l.Number(Rounded(c.dynAvg)).Decimal1(c.dynStdMax).Decimal1(c.dynStd);
            NoiseGroup(l);
        }
    } else if (passage == 9) {
        NoiseGroup(l);
    }
    AppendReport(kQx31UltrasonicReportFile, l.str());
}

// ---- steps and their parts -------------------------------------------------------------------------

int32_t PhotoCurrents(const Run &r) {
    if (int32_t rc = ReadParameters(); rc != 0)
        return rc;
    if (!r.Keys<uint8_t>("FotoCalibration", {{"CurrentMin", &g_us.currentMin}, {"CurrentMax", &g_us.currentMax}}))
        return kQx31CalKeyMissing;
    for (int k = 0; k < 3; ++k) {
        // Bytes 84 to 86 are checked in turn, limits included, and the first one outside decides
        // the code: a bad byte 86 gives -310 - 2 = -312.
        const uint8_t v = g_us.parameters[84 + k];
        if (v < g_us.currentMin || v > g_us.currentMax)
            return kPhoto1 - k;
    }
    return 0;
}

int32_t Step1(const Run &r) {
    // Clears the previous run first, so none of its results can appear in this one's report. This
    // also drops the reference document, so step 2 has to follow before step 3.
    g_us = Qx31UltrasonicCalibrationState{};
    if (int32_t rc = Status({'A', 0x10}); rc != 0)
        return rc;
    if (!Ready())
        return kNotReady;
    return PhotoCurrents(r);
}

int32_t ReferenceDocument(const Run &r, const char *name) {
    // A null name becomes an empty one, and strnlen bounds the copy for a name without a
    // terminator.
    g_us.documentName = name != nullptr ? std::string(name, strnlen(name, kQx31CalibrationMessageSize)) : "";
    const std::string doc1 = r.limits.Text("DocStats", "Doc1");
    if (doc1.empty()) {
        SetMessage(r.message, "Doc1");
        return kQx31CalKeyMissing;
    }
    long value = 0;
    // Two files are involved: Doc1 in the limits file names a second one beside the library, in
    // which the document's name is the section. With Doc1=Docs the value comes from Docs.ini,
    // section documentName, key Value.
    const Limits documents(std::string(QxLibraryFolder()) + doc1 + ".ini");
    if (!documents.Integer(g_us.documentName.c_str(), "Value", &value)) {
        SetMessage(r.message, "%s not found in %s or Value parameter", g_us.documentName.c_str(), doc1.c_str());
        return kQx31CalKeyMissing;
    }
    g_us.documentValue = static_cast<uint8_t>(value);
    // The sensor gets the same value that Low and High use later, so both sides refer to one
    // document.
    return Status({'S', 0x00, 0x07, g_us.documentValue});
}

int32_t Move(const Run &r, const char *key, int16_t direction) {
    uint16_t steps = 0;
    if (!r.Keys<uint16_t>("Motor", {{key, &steps}}))
        return kQx31CalKeyMissing;
    return MoveMotorSteps_Qx31(direction, steps);
}

// Three rounds of a motor move followed by the sensor action of the same number. Each move starts
// where the last one ended, so neither the rows nor the rounds can be reordered. A sensor not
// ready after action 2 gives -326 - 1 = -327.
int32_t Preset(const Run &r) {
    const struct {
        const char *key;
        int16_t direction;
    } moves[] = {{"FlyTimeFwdSteps", kForward}, {"PwmRevSteps", kBack}, {"PresetFwdSteps", kForward}};
    for (uint8_t action = 1; action <= 3; ++action) {
        if (int32_t rc = Move(r, moves[action - 1].key, moves[action - 1].direction); rc != 0)
            return rc;
        if (int32_t rc = Status({'A', action}); rc != 0)
            return rc;
        if (!Ready())
            return kAction1 - (action - 1);
    }
    return 0;
}

// Reads both blocks once, then checks three values, each right after its own limits are read. A
// failure therefore leaves the later limits in g_us unread. The last check needs documentValue:
// with 100 and distances 10 and 15, byte 3 may be 90 to 115.
int32_t FlightTimeAndPwm(const Run &r) {
    Qx31UltrasonicCalibrationState &c = g_us;
    if (int32_t rc = ReadParameters(); rc != 0)
        return rc;
    if (int32_t rc = ReadTiming(); rc != 0)
        return rc;
    if (!r.Keys<uint8_t>("UsCalibration", {{"FlyTimeMin", &c.flyMin}, {"FlyTimeMax", &c.flyMax}}))
        return kQx31CalKeyMissing;
    if (c.timing[16] < c.flyMin || c.timing[16] > c.flyMax)
        return kFlightTime;
    if (!r.Keys<uint8_t>("UsCalibration", {{"PwmMin", &c.pwmMin}, {"PwmMax", &c.pwmMax}}))
        return kQx31CalKeyMissing;
    if (c.parameters[9] < c.pwmMin || c.parameters[9] > c.pwmMax)
        return kPwm;
    if (!r.Keys<uint8_t>("UsCalibration", {{"SensorAvgDNeg", &c.avgNeg}, {"SensorAvgDPos", &c.avgPos}}))
        return kQx31CalKeyMissing;
    if (c.parameters[3] < Low(c.avgNeg) || c.parameters[3] > High(c.avgPos))
        return kSensorAverage;
    return 0;
}

int32_t EmptySensor(const Run &r) {
    Qx31UltrasonicCalibrationState &c = g_us;
    if (int32_t rc = Send(Sensor::Ultrasonic, {0xAA}); rc != 0)
        return rc;
    Sleep(kEmptyArmMs);
    if (int32_t rc = Status({0x43}); rc != 0)
        return rc;
    const bool ready = Ready();
    // The timing block is read whether or not the sensor is ready, since the report prints it. In
    // the skipped case the status stays other than 64, which also makes the full report read both
    // blocks again.
    if (int32_t rc = ReadTiming(); rc != 0)
        return rc;
    // A sensor not ready for it skips the empty measurement.
    if (!ready)
        return 0;
    if (int32_t rc = Send(Sensor::Ultrasonic, {'!'}); rc != 0)
        return rc;
    Sleep(kEmptyAcquireMs);
    // Kept local because only the minimum is stored and reported. A minimum equal to EmptyPeakMin
    // still passes.
    uint8_t samples[kQx31UsSamples];
    if (int32_t rc = ReadSamples(samples); rc != 0)
        return rc;
    c.emptyMin = *std::min_element(samples, samples + kQx31UsSamples);
    if (!r.Keys<uint8_t>("UsCalibration", {{"EmptyPeakMin", &c.emptyPeakMin}}))
        return kQx31CalKeyMissing;
    return c.emptyMin < c.emptyPeakMin ? kEmptyLow : 0;
}

// Back onto the document, an acquisition (with a move forward during it
// when forwardKey is given), the samples.
int32_t Acquire(const Run &r, const char *backKey, const char *forwardKey, uint8_t *samples) {
    if (int32_t rc = Move(r, backKey, kBack); rc != 0)
        return rc;
    // The acquisition must be started before the forward move, or the samples would not cover the
    // document in motion.
    if (int32_t rc = Send(Sensor::Ultrasonic, {'!'}); rc != 0)
        return rc;
    if (forwardKey != nullptr)
        if (int32_t rc = Move(r, forwardKey, kForward); rc != 0)
            return rc;
    Sleep(kDocumentAcquireMs);
    return ReadSamples(samples);
}

int32_t StandingDocument(const Run &r) {
    Qx31UltrasonicCalibrationState &c = g_us;
    if (int32_t rc = Acquire(r, "StaticDocRevSteps", nullptr, c.standing); rc != 0)
        return rc;
    const Spread s = SpreadOf(c.standing, 0, kQx31UsSamples);
    // Stored before the limits are read and checked, so that the report has the figures of a
    // failing measurement too.
    c.standingAvg = s.avg;
    c.standingStd = s.std;
    if (!r.Keys<uint8_t>("DocStats", {{"StaticDocAvgDNeg", &c.staticNeg}, {"StaticDocAvgDPos", &c.staticPos}}) ||
        !r.Real("DocStats", "StaticDocStDevMax", &c.staticStdMax))
        return kQx31CalKeyMissing;
    if (s.avg < Low(c.staticNeg) || s.avg > High(c.staticPos))
        return kStandingAverage;
    return s.std > c.staticStdMax ? kStandingSpread : 0;
}

int32_t MovingDocument(const Run &r) {
    Qx31UltrasonicCalibrationState &c = g_us;
    if (int32_t rc = Acquire(r, "DynDocRevSteps", "DynDocFwdSteps", c.moving); rc != 0)
        return rc;
    // The range is checked as written in the file, against the samples
    // there are: fewer than two would divide by zero.
    if (!r.Keys<int32_t>("DocStats", {{"DynDocStart", &c.dynStart}, {"DynDocEnd", &c.dynEnd}}))
        return kQx31CalKeyMissing;
    // DynDocEnd is exclusive: 100 and 102 give two samples and pass, 100 and 101 give one and are
    // refused. All samples are still reported; only this window counts for the figures.
    if (c.dynStart < 0 || c.dynEnd > int32_t(kQx31UsSamples) || c.dynEnd - c.dynStart < 2) {
        SetMessage(r.message, "DynDocStart or DynDocEnd");
        return kQx31CalKeyMissing;
    }
    const Spread s = SpreadOf(c.moving, size_t(c.dynStart), size_t(c.dynEnd));
    c.dynMin = s.min;
    c.dynMax = s.max;
    c.dynAvg = s.avg;
    c.dynStd = s.std;
    if (!r.Keys<uint8_t>("DocStats", {{"DynDocPeakMin", &c.dynPeakMin}}) ||
        !r.Keys<uint8_t>("DocStats", {{"DynDocAvgDNeg", &c.dynNeg}, {"DynDocAvgDPos", &c.dynPos}}) ||
        !r.Real("DocStats", "DynDocStDevMax", &c.dynStdMax))
        return kQx31CalKeyMissing;
    // When several limits are broken, the first check decides the code: lowest sample, then
    // average, then spread.
    if (s.min < c.dynPeakMin)
        return kMovingPeak;
    if (s.avg < Low(c.dynNeg) || s.avg > High(c.dynPos))
        return kMovingAverage;
    return s.std > c.dynStdMax ? kMovingSpread : 0;
}

int32_t Noise(const Run &r) {
    Qx31UltrasonicCalibrationState &c = g_us;
    if (int32_t rc = Send(Sensor::Ultrasonic, {'E', 0x01, 0x11}); rc != 0)
        return rc;
    if (int32_t rc = Send(Sensor::Ultrasonic, {'!'}); rc != 0)
        return rc;
    if (int32_t rc = Move(r, "NoiseFwdSteps", kForward); rc != 0)
        return rc;
    if (int32_t rc = Send(Sensor::Ultrasonic, {'E', 0x01, 0x10}); rc != 0)
        return rc;
    if (int32_t rc = ReadSamples(c.noise); rc != 0)
        return rc;
    if (!r.Keys<uint8_t>("UsNoise", {{"NoiseMultiPeakMax", &c.noiseMultiPeakMax}, {"NumMultiPeakNoise", &c.numMultiPeak}}))
        return kQx31CalKeyMissing;
    // A sample equal to NoiseMultiPeakMax already counts as a peak, while NoisePeakMax must be
    // exceeded to fail. With 20 and NumMultiPeakNoise 3, the samples 20, 21 and 25 pass and a
    // fourth of 20 or more fails.
    c.peakCount = static_cast<int32_t>(
        std::count_if(c.noise, c.noise + kQx31UsSamples, [&](uint8_t v) { return v >= c.noiseMultiPeakMax; }));
    const Spread s = SpreadOf(c.noise, 0, kQx31UsSamples);
    c.noiseMax = s.max;
    c.noiseAvg = s.avg;
    c.noiseStd = s.std;
    if (!r.Keys<uint8_t>("UsNoise", {{"NoisePeakMax", &c.noisePeakMax}}) ||
        !r.Keys<uint8_t>("UsNoise", {{"NoiseAvgMax", &c.noiseAvgMax}}) ||
        !r.Real("UsNoise", "NoiseStDevMax", &c.noiseStdMax))
        return kQx31CalKeyMissing;
    if (s.max > c.noisePeakMax || c.peakCount > c.numMultiPeak)
        return kNoisePeaks;
    if (s.avg > c.noiseAvgMax)
        return kNoiseAverage;
    return s.std > c.noiseStdMax ? kNoiseSpread : 0;
}

int32_t Measurement(const Run &r) {
    // The order is fixed by the paper path, as each part moves the document on from where the
    // previous one left it. The first part that fails ends the measurement.
    for (auto part : {Preset, FlightTimeAndPwm, EmptySensor, StandingDocument, MovingDocument, Noise})
        if (int32_t rc = part(r); rc != 0)
            return rc;
    return 0;
}

// The sensor's status byte ('T').
int32_t SensorStatusByte() {
    // The reply is not passed on; the byte starts at 0, which is what the caller gets when the
    // command cannot be sent.
    uint8_t b = 0;
    Ask(Sensor::Ultrasonic, {'T'}, &b, 1);
    return b;
}

} // namespace

// Refers to the live state, not a copy, so its contents change while a step runs.
const Qx31UltrasonicCalibrationState &Qx31UltrasonicCalibration() { return g_us; }

// To be called with 1, 2 and 3 in that order, since each step builds on what the earlier ones left
// in g_us. Steps 1 and 2 write a line only when they fail, step 3 in either case; another step
// number returns kQx31CalStepInvalid with no report.
int32_t QX31usbUltrasonicCalibration(int32_t step, const char *documentName, char *message) {
    return Frame("QX31usbUltrasonicCalibration", "QX31usbUltrasonicCalibration", step, [&]() -> int32_t {
        const Run r{Limits(kQx31UltrasonicLimitsFile), message};
        int32_t rc = kQx31CalStepInvalid;
        switch (step) {
        case 1:
            if ((rc = Step1(r)) != 0)
                Report(r, "Fail 1", rc, 1, kFullProcedure);
            return rc;
        case 2:
            if ((rc = ReferenceDocument(r, documentName)) != 0)
                Report(r, "Fail 2", rc, 2, kFullProcedure);
            return rc;
        case 3:
            rc = Measurement(r);
            Report(r, rc == 0 ? "Pass" : "Fail 3", rc, 3, kFullProcedure);
            // Comes after the report, which may still read from the sensor. Its reply is dropped
            // so that the caller gets the result of the measurement.
            WmReset_Qx31('1', 0);
            return rc;
        default: return rc;
        }
    });
}

// Runs one part at a time on the same g_us and never clears it, so passages 5, 7 and 8 use the
// document value left by passage 3 or by step 2.
extern "C" int32_t QX31usbUltrasonicCalibrationOnePassage(int16_t passage, const char *documentName, int32_t *status,
                                                          char *message) {
    return Frame("QX31usbUltrasonicCalibrationOnePassage", "QX31usbUltrasonicCalibrationOnePassage", passage,
                 [&]() -> int32_t {
                     int32_t ignored = 0;
                     int32_t &out = status != nullptr ? *status : ignored;
                     out = 0;
                     // Refused before anything is sent or reported; the status is 0 by then.
                     if (passage < 0 || passage > 10)
                         return kQx31CalStepInvalid;
                     const Run r{Limits(kQx31UltrasonicLimitsFile), message};
                     int32_t rc = 0;
                     bool statusByte = true;
                     switch (passage) {
                     case 0:
                         rc = Status({'A', 0x10});
                         out = static_cast<int32_t>(g_us.status);
                         statusByte = false;
                         break;
                     case 1: rc = Send(Sensor::Ultrasonic, {'U', 0x00}); break;
                     case 2: rc = PhotoCurrents(r); break;
                     case 3:
                     case 4:
                     case 6:
                         rc = passage == 3 ? ReferenceDocument(r, documentName)
                                           : passage == 4 ? Preset(r) : EmptySensor(r);
                         // These passages ask for the 4-byte status themselves, so that word is
                         // handed out instead of the 'T' byte. For passage 6 it is how a caller
                         // can tell a skipped empty measurement, which also returns 0. If passage
                         // 3 stops at a missing key, the word is the one from an earlier command.
                         out = static_cast<int32_t>(g_us.status);
                         statusByte = false;
                         break;
                     case 5: rc = FlightTimeAndPwm(r); break;
                     case 7: rc = StandingDocument(r); break;
                     case 8: rc = MovingDocument(r); break;
                     case 9: rc = Noise(r); break;
                     case 10: rc = WmReset_Qx31('1', 0); break;
                     default: break;
                     }
                     if (statusByte)
                         out = SensorStatusByte();
                     // Written for failed passages too. The step argument has no effect here, as
                     // only the full form of the line looks at it.
                     Report(r, "Passage", rc, 3, passage);
                     return rc;
                 });
}
