// Ink-detector calibration: target, offsets and reference, the inked
// reference document (with gain corrections), the plain one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Qx31Calibration.h"
#include "Qx31CalibrationParts.h"
#include "Qx31Front.h"
#include "QxWin.h"

using namespace qx31cal;

namespace {

constexpr int kSamples = 64;
// 64 samples of two bytes each.
constexpr size_t kBlock = 128;
constexpr uint16_t kStatusUnread = 0xFF;
constexpr uint32_t kStatusMs = 30;
// The document feed and the sends after it take "no document" as done.
constexpr int32_t kFeedNoDocument = -126;
constexpr uint32_t kBeforePlainMs = 444;

// Each limits check has a reply of its own. The Step2 names belong to checks made before a
// document is fed, the Doc1 names to the same limits checked again with the first document's
// values.
enum : int32_t {
    kFluStep2 = -380, kFluDoc1 = -381, kLedStep2 = -382, kLedDoc1 = -383, kRefOffset = -384,
    kTargetStep2 = -385, kTargetDoc1 = -386, kPlainInked = -388, kPlainOutside = -389,
};

// Carries the run from step to step, so the order matters: step 1 clears it and keeps the target,
// step 2 fills the limits that step 3 checks again, and step 3 reads the sample range that step 4
// uses.
Qx31InkCalibrationState g_ink;

// Word i of the value block, low byte first: bytes 0x34, 0x12 give 0x1234. The block has 128
// bytes, so i runs from 0 to 63.
uint16_t Value(int i) { return static_cast<uint16_t>(g_ink.values[2 * i] | g_ink.values[2 * i + 1] << 8); }

bool Fed(int32_t rc) { return rc == 0 || rc == kFeedNoDocument; }

// A step's failure with its report: the step's line, then the reset '4'.
struct Step {
    int32_t step;
    const Limits limits;
    char *message;

    // Stores both limits or neither; when one is missing the message names the two keys together.
    // Values are cut to 16 bits, so the file's limits have to lie within 0 to 65535.
    bool Pair(const char *section, const char *a, const char *b, uint16_t *lo, uint16_t *hi) const {
        long x = 0, y = 0;
        if (!limits.Integer(section, a, &x) || !limits.Integer(section, b, &y)) {
            SetMessage(message, "%s or %s", a, b);
            return false;
        }
        *lo = static_cast<uint16_t>(x);
        *hi = static_cast<uint16_t>(y);
        return true;
    }
};

// Writes one report line from what g_ink holds at that moment. It also talks to the detector, for
// the head and the status, so it has to run before the closing reset.
void Report(const Step &s, const char *result, int32_t reply) {
    ReportLine l;
    ReportHead(l, Sensor::Ink, Qx31().unit.fwName, result, s.limits);
    const Qx31InkCalibrationState &c = g_ink;
    if (s.step >= 2) {
        uint8_t status = 0;
        // A detector that does not answer is reported with the unread mark, and the line is still
        // written.
        if (Ask(Sensor::Ink, {'T'}, &status, 1, kStatusMs) != 0)
            status = kStatusUnread;
        l.Hex(status).Number(reply).Number(c.target);
        for (int i = 0; i <= 10; ++i)
            l.Number(Value(i));
        l.Number(c.values[22]);
        for (int i = 16; i <= 31; ++i)
            l.Number(Value(i));
        l.Text(reinterpret_cast<const char *>(c.values + 64), kBlock - 64);
        l.Number(c.fluMin).Number(c.fluMax).Number(Value(1));
        l.Number(c.ledMin).Number(c.ledMax).Number(Value(3));
        l.Number(c.refMin).Number(c.refMax).Number(Value(0));
        l.Number(c.tgtMin).Number(c.tgtMax).Number(Value(4));
    } else {
        l.Empty(44);
    }
    // Signal B is measured but not compared with limits, so the places where signal A shows its
    // limits stay blank here.
    auto stats = [&](const Qx31InkStats &b) {
        l.Empty(2).Number(b.avg).Empty().Number(b.max).Empty().Number(b.min).Empty().Number(b.stdDev);
    };
    if (s.step >= 3) {
        for (int i = 0; i < kSamples; ++i)
            l.Number(c.signal[0][0][i]);
        const Qx31InkStats &a = c.stats[0][0];
        l.Number(c.targetRefDoc1).Number(int32_t(c.target) - c.avgTol).Number(int32_t(c.target) + c.avgTol);
        l.Number(a.avg).Number(c.high).Number(a.max).Number(c.low).Number(a.min).Empty().Number(a.stdDev);
        stats(c.stats[0][1]);
        l.Number(c.dynamicSteps).Number(c.corrections);
    } else {
        l.Empty(84);
    }
    if (s.step == 4) {
        const Qx31InkStats &a = c.stats[1][0];
        l.Number(c.avgMin).Number(c.avgMax).Number(a.avg).Number(c.peakMax).Number(a.max).Number(c.peakMin);
        l.Number(a.min).Empty().Number(a.stdDev);
        stats(c.stats[1][1]);
        for (int i = 0; i < kSamples; ++i)
            l.Number(c.signal[1][0][i]);
    } else {
        // As many blanks as the branch above writes: 9 fields for signal A, 9 for signal B and 64
        // samples.
        l.Empty(82);
    }
    AppendReport(kQx31InkReportFile, l.str());
}

int32_t Fail(const Step &s, int32_t reply) {
    char text[16];
    std::snprintf(text, sizeof text, "Fail %d", static_cast<int>(s.step));
    // The report comes first because it asks the detector for its status, which the reset could
    // change. The reply is handed back so that a step can fail in one return.
    Report(s, text, reply);
    WmReset_Qx31('4', 0);
    return reply;
}

bool Within(uint16_t v, uint16_t lo, uint16_t hi) { return lo <= v && v <= hi; }

// Integer statistics over samples from..to (inclusive; at least two).
Qx31InkStats StatsOf(const uint16_t *v, int from, int to) {
    Qx31InkStats st;
    st.min = 65535;
    const int32_t count = to - from + 1;
    // 64 samples of at most 65535 add up to about 4.2 million, well inside 32 bits.
    int32_t sum = 0;
    for (int i = from; i <= to; ++i) {
        sum += v[i];
        st.min = std::min(st.min, v[i]);
        st.max = std::max(st.max, v[i]);
    }
    st.avg = sum / count;
    // One squared difference can reach about 4.3 thousand million, too much for int32_t, hence the
    // 64-bit sum.
    int64_t squares = 0;
    for (int i = from; i <= to; ++i)
        squares += int64_t(v[i] - st.avg) * (v[i] - st.avg);
    // Sample deviation, divided by count - 1 and cut to whole numbers throughout. Samples 10, 13
    // and 12 give an average of 11, squares 1 + 4 + 1 = 6, then 6 / 2 = 3, and a deviation of 1.
    st.stdDev = static_cast<int32_t>(std::sqrt(static_cast<double>(squares / (count - 1))));
    return st;
}

// The sample range of the limits file, checked against the 64 samples of
// a signal: fewer than two samples would divide by zero below.
bool RangeUsable() { return g_ink.avgEnd < kSamples && g_ink.avgStart + 1 <= g_ink.avgEnd; }

// Signal A, signal B and the value block of the document just fed.
int32_t ReadDocument(int doc) {
    for (int k = 0; k < 2; ++k) {
        if (int32_t rc = Send(Sensor::Ink, {'U', static_cast<uint8_t>(k == 0 ? 'l' : 'p')}); !Fed(rc))
            return rc;
        uint8_t b[kBlock] = {};
        Read(Sensor::Ink, b, kBlock);
        // Samples arrive low byte first, like the value block.
        for (int i = 0; i < kSamples; ++i)
            g_ink.signal[doc][k][i] = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
    }
    // This replaces the block read in an earlier step, so Value() and the report now show the
    // detector as it was after this document.
    if (int32_t rc = Send(Sensor::Ink, {'U', 0x10}); !Fed(rc))
        return rc;
    Read(Sensor::Ink, g_ink.values, kBlock);
    return 0;
}

void ComputeStats(int doc) {
    // StatsOf does not check its range, so RangeUsable must have passed before this is called.
    for (int k = 0; k < 2; ++k)
        g_ink.stats[doc][k] = StatsOf(g_ink.signal[doc][k], g_ink.avgStart, g_ink.avgEnd);
}

int32_t FeedDocument(int32_t *inked) {
    return QX31_DocHandle(nullptr, 0, 0, 0, 'N', 5, 0, 1, 'W', 0, 0, inked, 1);
}

// An action with calibration mode on: its status byte, or a reply.
int32_t Action(uint8_t action, const uint8_t *argument, uint8_t *status) {
    // If the mode cannot be switched on, nothing else is sent. Once it is on, it is switched off
    // again even when the send or the read fails, and the earlier failure is the one returned.
    if (int32_t rc = InkMode(true); rc != 0)
        return rc;
    int32_t rc = Send(Sensor::Ink, {'A', action, argument[0], argument[1]});
    if (rc == 0)
        rc = Read(Sensor::Ink, status, 1);
    // Copied even when nothing was read, so callers must set *status to a start value first.
    g_ink.lastStatus = *status;
    const int32_t off = InkMode(false);
    return rc != 0 ? rc : off;
}

int32_t ReadValues() { return Ask(Sensor::Ink, {'U', 0x10}, g_ink.values, kBlock); }

// ---- steps -----------------------------------------------------------------------------------------

int32_t Step1(uint16_t target) {
    // A new run starts from zeros, which also gives back the full number of gain corrections.
    g_ink = Qx31InkCalibrationState{};
    g_ink.target = target;
    // Arguments go out high byte first, the opposite of the value block: 0x1234 is sent as 0x12,
    // 0x34.
    const uint8_t t[2] = {static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target)};
    uint8_t status = 0;
    const int32_t rc = Action(0x01, t, &status);
    // Sent whether or not the action succeeded; the action's reply is still the one returned.
    WmReset_Qx31('1', 0);
    return rc;
}

// Checks words 1 and 3 first, runs actions 2 and 3, then checks words 0 and 4. Limits go into
// g_ink just before each check, so a failure's report already shows the pair it failed on.
int32_t Step2(const Step &s) {
    Qx31InkCalibrationState &c = g_ink;
    if (int32_t rc = ReadValues(); rc != 0)
        return Fail(s, rc);
    if (!s.Pair("Calibration", "OffsetFluMin", "OffsetFluMax", &c.fluMin, &c.fluMax))
        return Fail(s, kQx31CalKeyMissing);
    if (!Within(Value(1), c.fluMin, c.fluMax))
        return Fail(s, kFluStep2);
    if (!s.Pair("Calibration", "LedCurrentMin", "LedCurrentMax", &c.ledMin, &c.ledMax))
        return Fail(s, kQx31CalKeyMissing);
    if (!Within(Value(3), c.ledMin, c.ledMax))
        return Fail(s, kLedStep2);
    // A detector that does not come ready has not calibrated: the step
    // fails (with the mode off again) rather than passing unmeasured.
    const uint8_t zero[2] = {0, 0};
    for (uint8_t action : {0x02, 0x03}) {
        uint8_t status = 0;
        if (int32_t rc = Action(action, zero, &status); rc != 0)
            return Fail(s, rc);
        if (status != kReady)
            return Fail(s, kQx31CalStepInvalid);
    }
    // Read again so that the reference and target checks see the values from after the two
    // actions, not those from the start of the step.
    if (int32_t rc = ReadValues(); rc != 0)
        return Fail(s, rc);
    if (!s.Pair("Calibration", "OffsetRefMin", "OffsetRefMax", &c.refMin, &c.refMax))
        return Fail(s, kQx31CalKeyMissing);
    if (!Within(Value(0), c.refMin, c.refMax))
        return Fail(s, kRefOffset);
    if (!s.Pair("Calibration", "TargetRefMin", "TargetRefMax", &c.tgtMin, &c.tgtMax))
        return Fail(s, kQx31CalKeyMissing);
    if (!Within(Value(4), c.tgtMin, c.tgtMax))
        return Fail(s, kTargetStep2);
    // The number of gain corrections step 3 may make in a run. With 3, up to three documents can
    // answer -387; a fourth that still needs correcting fails with -66.
    long steps = 0;
    if (!s.limits.Integer("Calibration", "DynamicSteps", &steps)) {
        SetMessage(s.message, "DynamicSteps");
        return Fail(s, kQx31CalKeyMissing);
    }
    c.dynamicSteps = static_cast<uint16_t>(steps);
    return 0;
}

bool ReadRange(const Step &s) {
    if (!s.Pair("DocStats", "DocAvgStart", "DocAvgEnd", &g_ink.avgStart, &g_ink.avgEnd))
        return false;
    // The end must be at most 63 and lie above the start: 10 to 63 is usable, 10 to 64 and 10 to
    // 10 are not. An unusable range gets the same reply as a missing key, with its own message.
    if (RangeUsable())
        return true;
    SetMessage(s.message, "DocAvgStart or DocAvgEnd");
    return false;
}

int32_t Step3(const Step &s) {
    Qx31InkCalibrationState &c = g_ink;
    if (int32_t rc = FeedDocument(nullptr); !Fed(rc))
        return Fail(s, rc);
    if (int32_t rc = ReadDocument(0); rc != 0)
        return Fail(s, rc);
    // Kept apart for the report, because step 4 reads the value block anew.
    c.targetRefDoc1 = Value(4);
    if (!Within(Value(1), c.fluMin, c.fluMax))
        return Fail(s, kFluDoc1);
    if (!Within(Value(3), c.ledMin, c.ledMax))
        return Fail(s, kLedDoc1);
    if (!Within(Value(4), c.tgtMin, c.tgtMax))
        return Fail(s, kTargetDoc1);
    if (!ReadRange(s))
        return Fail(s, kQx31CalKeyMissing);
    ComputeStats(0);
    long neg = 0, pos = 0, tol = 0;
    if (!s.limits.Integer("DocStats", "Doc1SH1NegPeakTolerance", &neg) ||
        !s.limits.Integer("DocStats", "Doc1SH1PosPeakTolerance", &pos) ||
        !s.limits.Integer("DocStats", "Doc1SH1AvgTolerance", &tol)) {
        SetMessage(s.message, "Doc1SH1NegPeakTolerance or Doc1SH1PosPeakTolerance or Doc1SH1AvgTolerance");
        return Fail(s, kQx31CalKeyMissing);
    }
    c.negTol = static_cast<uint16_t>(neg);
    c.posTol = static_cast<uint16_t>(pos);
    c.avgTol = static_cast<uint16_t>(tol);
    const Qx31InkStats &a = c.stats[0][0];
    // The bounds are percentages of the measured average, with the fraction dropped. For an
    // average of 205 and tolerances of 10 and 15, 20 comes off and 30 goes on, giving 185 to 235.
    c.low = static_cast<uint16_t>(a.avg - c.negTol * a.avg / 100);
    c.high = static_cast<uint16_t>(a.avg + c.posTol * a.avg / 100);
    const int32_t target = c.target;
    // Signal A passes when its lowest and highest samples lie within those bounds and its average
    // is near the target. The average's tolerance is in signal units, not per cent.
    if (a.avg != 0 && c.low <= a.min && a.max <= c.high && target - c.avgTol <= a.avg && a.avg <= target + c.avgTol) {
        const uint8_t zero[2] = {0, 0};
        uint8_t status = 0;
        if (int32_t rc = Action(0x03, zero, &status); !Fed(rc))
            return Fail(s, rc);
        // Only a ready detector makes the document accepted; any other status answers 0.
        return status == kReady ? kQx31CalDocumentAccepted : 0;
    }
    // No signal at all: a gain correction would divide by it.
    if (a.avg == 0 || c.corrections >= c.dynamicSteps)
        return Fail(s, kQx31CalStepInvalid);
    uint8_t g[2] = {};
    if (int32_t rc = Send(Sensor::Ink, {'R', 0x00, 'N'}); !Fed(rc))
        return Fail(s, rc);
    Read(Sensor::Ink, g, 2);
    // Scales the stored gain by target over average: 512 with target 1000 and average 800 becomes
    // 640. The largest product, 65535 times 65535, still fits 32 bits, but the quotient may exceed
    // the 16-bit field and is held at 0xFFFF.
    const uint32_t gain = static_cast<uint32_t>(g[0] << 8 | g[1]) * c.target / static_cast<uint32_t>(a.avg);
    const uint16_t next = static_cast<uint16_t>(std::min<uint32_t>(gain, 0xFFFF));
    if (int32_t rc = Send(Sensor::Ink, {'W', 0x00, 'N', static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(next)});
        !Fed(rc))
        return Fail(s, rc);
    Read(Sensor::Ink, &c.lastStatus, 1);
    // Counted only once the new gain has been sent, so a failed write does not use up a
    // correction.
    ++c.corrections;
    return kQx31CalGainCorrected;
}

int32_t Step4(const Step &s) {
    Qx31InkCalibrationState &c = g_ink;
    // A failure here resets the detector but writes no report line, unlike the later ones.
    if (int32_t rc = Send(Sensor::Ink, {0xAA}); rc != 0) {
        WmReset_Qx31('4', 0);
        return rc;
    }
    Sleep(kBeforePlainMs);
    // Starts as inked, so a feed that never sets the flag fails the step instead of passing the
    // document as plain.
    int32_t inked = 1;
    FeedDocument(&inked);
    if (inked != 0)
        return Fail(s, kPlainInked);
    if (int32_t rc = ReadDocument(1); rc != 0)
        return Fail(s, rc);
    // The range step 3 read; a step 4 without it has none.
    if (!RangeUsable()) {
        SetMessage(s.message, "DocAvgStart or DocAvgEnd");
        return Fail(s, kQx31CalKeyMissing);
    }
    ComputeStats(1);
    if (!s.Pair("DocStats", "Doc2SH1PeakMin", "Doc2SH1PeakMax", &c.peakMin, &c.peakMax) ||
        !s.Pair("DocStats", "Doc2SH1AvgMin", "Doc2SH1AvgMax", &c.avgMin, &c.avgMax))
        return Fail(s, kQx31CalKeyMissing);
    const Qx31InkStats &a = c.stats[1][0];
    // The plain document is held to fixed limits from the file: the lowest and highest samples and
    // the average of signal A, without regard to the target.
    const bool pass = a.min >= c.peakMin && a.max <= c.peakMax && c.avgMin <= a.avg && a.avg <= c.avgMax;
    // A pass is reported as well as a failure, so this does not go through Fail; the reset follows
    // either way.
    Report(s, pass ? "Pass" : "Fail 4", pass ? 0 : kPlainOutside);
    WmReset_Qx31('4', 0);
    return pass ? 0 : kPlainOutside;
}

} // namespace

const Qx31InkCalibrationState &Qx31InkCalibration() { return g_ink; }

int32_t QX31usbInkDetectorCalibration(int32_t step, int32_t target, char *message) {
    return Frame("QX31usbInkDetectorCalibration", "QX31usbInkDetectorCalibration end", step, [&]() -> int32_t {
        const Step s{step, Limits(kQx31InkLimitsFile), message};
        switch (step) {
        // Only step 1 uses the target, cut to its low 16 bits. The later steps take it from g_ink.
        case 1: return Step1(static_cast<uint16_t>(target));
        case 2: return Step2(s);
        case 3: return Step3(s);
        case 4: return Step4(s);
        default: return kQx31CalStepInvalid;
        }
    });
}
