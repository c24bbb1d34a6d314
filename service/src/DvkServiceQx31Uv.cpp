// QX31 UV and colour units: lamps, segment offsets and gains all live in
// one parameter record that the unit takes as a whole, so every search
// step changes the record, sends it and scans the sheet again.  White and
// dark come from zones of the sheet that the feed motor brings under the
// sensor.
#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Loads the shared handle anew at each use, so no step works with a copy taken earlier.
uint16_t H() { return Qx31().handle.load(); }

constexpr uint32_t kLongMs = 30000;
constexpr uint32_t kShortMs = 3000;
constexpr uint32_t kScanBytes = 65536;
constexpr int kAveragedLines = 8;
// The record length sent on every search step. readRecord keeps this many bytes, and the full UV
// run accepts a stored record only when it has exactly this size.
constexpr int kRecordBytes = 60;

// Record fields.
constexpr int kUvPwm = 24;
// These and the gain constants are bases: the segment index within its side is added to them.
// Front offsets occupy bytes 38 to 40 and rear ones 41 and 42, so a third rear segment would run
// into the grey gains at 43.
constexpr int kOffsetFront = 38, kOffsetRear = 41;
constexpr int kGainGreyFront = 43, kGainColourFront = 46, kGainUvFront = 49, kGainGreyRear = 52,
              kGainColourRear = 54;
constexpr int kUvOffsetByte = 56;
constexpr int kWeakUvMark = 58;

constexpr int kOffsetPasses = 20, kGainPasses = 88, kUvGainPasses = 44, kPwmPasses = 22, kBalancePasses = 222;
// Floor applied after a single-lamp gain search, whether or not that search converged.
constexpr int kLeastSegmentGain = 84;

// The values index Avg::plane and the buffers handed to ReadImage_Qx31, and colourLamps passes its
// side number as a plane, so front must stay 0 and rear 1.
enum Plane { kFront = 0, kRear = 1, kUv = 2 };

// The 8-line averages of one calibration scan; in scan mode 22 every
// line holds the blue, green and red lines one after the other.
struct Avg {
    // Each plane holds `width` averages: one line of pixels, or three in mode 22. The UV plane is
    // filled from the unit in mode 42 alone; in other modes it averages to zeros.
    std::vector<int> plane[3];
    int width = kCisPixels;
    // Both ends of the range are included, hence the + 1. A colour above 0 skips whole lines (1
    // green, 2 red) and may be passed only for a mode 22 scan, since other planes end after one
    // line.
    int max(int p, int first, int last, int colour = 0) const {
        const int *l = plane[p].data() + colour * kCisPixels;
        return *std::max_element(l + first, l + last + 1);
    }
    int min(int p, int first, int last) const {
        const int *l = plane[p].data();
        return *std::min_element(l + first, l + last + 1);
    }
    // Leaves out the leading pixels before kCisCheckedFirst, unlike max over the full line, and
    // divides by the number really summed. The result is truncated to an integer, which matters
    // because checkPwm compares it for equality.
    int mean(int p) const {
        int sum = 0;
        for (int k = kCisCheckedFirst; k < kCisPixels; ++k)
            sum += plane[p][k];
        return sum / (kCisPixels - kCisCheckedFirst);
    }
};

// A run of sensor pixels with its own offset and gain byte. `last` is inclusive.
struct Segment {
    int plane, first, last, index; // index: 0.. within its side
};

class Engine {
public:
    explicit Engine(bool colourUnit) : colour_(colourUnit) {}

    // The record belongs to the module, not to the engine, so changes outlive a run, including the
    // values tried last before a failure. The accessors below do not check bounds: readRecord, or
    // a record kept from earlier, must have filled it first.
    std::vector<uint8_t> &rec() { return SvcQx31Module().record; }
    // Words lie low byte first in the record, and setWord stores them the same way.
    int word(int at) { return rec()[at] | rec()[at + 1] << 8; }
    void setWord(int at, int v) {
        rec()[at] = static_cast<uint8_t>(v);
        rec()[at + 1] = static_cast<uint8_t>(v >> 8);
    }

    // A colour unit has two segments of 648 pixels on each side. Other units split the front into
    // three of 432 and keep two on the rear; both layouts cover pixels 0 to 1295 without gaps.
    std::vector<Segment> segments() const {
        if (colour_)
            return {{kFront, 0, 647, 0}, {kFront, 648, 1295, 1}, {kRear, 0, 647, 0}, {kRear, 648, 1295, 1}};
        return {{kFront, 0, 431, 0}, {kFront, 432, 863, 1}, {kFront, 864, 1295, 2}, {kRear, 0, 647, 0},
                {kRear, 648, 1295, 1}};
    }

    int32_t start(uint8_t full) { return SvcQx31Send({0x80, 0x03, 0x00, full, 0x00}, kShortMs); }

    // Reads twice: first four bytes holding the length, then the record at that length. Only the
    // first 60 bytes are kept, and the module's record is replaced only once both reads have
    // succeeded.
    int32_t readRecord() {
        uint8_t n[4] = {};
        int32_t rc = map(USB_ReadPWM_Qx31(H(), n, 3, 0, sizeof n));
        if (rc != 0)
            return rc;
        // The top byte is widened to unsigned before the shift, because 24 places would otherwise
        // reach the sign bit of an int.
        const uint32_t length = n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24;
        // Checked before the allocation: fewer than 60 bytes could not fill the record, and the
        // upper bound keeps a garbled length from sizing the buffer.
        if (length < kRecordBytes || length > 4096)
            return kSvcPassLimit;
        std::vector<uint8_t> all(length);
        if ((rc = map(USB_ReadPWM_Qx31(H(), all.data(), 3, 1, length))) != 0)
            return rc;
        rec().assign(all.begin(), all.begin() + kRecordBytes);
        return 0;
    }

    // Sends the whole record behind a four-byte header. Selector 0 goes with mode 21, 1 with mode
    // 42 and 2 with mode 22, except in the offset searches, which use 0 with 42 and 2 with 21.
    int32_t sendRecord(uint8_t selector) {
        std::vector<uint8_t> p = {0x80, 0x03, 0x0B, selector};
        p.insert(p.end(), rec().begin(), rec().end());
        return SvcQx31Send(p, kLongMs);
    }

    // The document command for both sides in the scan mode; the unit is
    // told the mode before it scans in it.
    int32_t prepare(int16_t mode) {
        // Reply 6 is not passed on as a failure: the unit is polled, and the outcome of that wait
        // takes its place.
        int32_t rc = DocHandle_Qx31(H(), 0, 0, 0, 'X', mode, 1, 0, 1, 0);
        if (rc == 6)
            rc = WaitReady();
        // Remembered only on success, so after a failed command the next scan in this mode
        // prepares again.
        if (rc == 0)
            prepared_ = mode;
        return rc;
    }

    // The step count travels as 16 bits, low byte first. Direction 0 is used for the forward moves
    // and 1 for the way back.
    int32_t motor(uint8_t direction, int steps, bool wait) {
        return SvcQx31Send({0x80, 0x03, 0x0A, direction, static_cast<uint8_t>(steps), static_cast<uint8_t>(steps >> 8)},
                           kLongMs, wait);
    }

    // Switches the unit to the mode if needed, reads one block and reduces each plane to one
    // averaged line. A failure returns before `a` is touched, so callers must check the result
    // before judging it.
    int32_t scan(int16_t mode, Avg *a) {
        int32_t rc = 0;
        if (prepared_ != mode && (rc = prepare(mode)) != 0)
            return rc;
        if (!CreateInternalBuffer_Qx31(kScanBytes))
            return kSvcNoMemory;
        std::vector<BYTE> stream(Qx31StreamBytes(kScanBytes));
        std::vector<BYTE> planes[3];
        // Zeroed so that a plane the read does not fill averages to 0 rather than to leftovers.
        for (auto &p : planes)
            p.assign(Qx31PlaneBytes(kScanBytes), 0);
        rc = ReadImage_Qx31(H(), mode, 0, stream.data(), kScanBytes, nullptr, nullptr, planes[0].data(),
                            planes[1].data(), mode == 42 ? planes[2].data() : nullptr);
        if (rc != 0)
            return rc;
        // In mode 22 the line stride is three pixel lines, so the sum below adds blue to blue,
        // green to green and red to red.
        a->width = mode == 22 ? 3 * kCisPixels : kCisPixels;
        for (int p = 0; p < 3; ++p) {
            a->plane[p].assign(a->width, 0);
            for (int k = 0; k < a->width; ++k) {
                int sum = 0;
                for (int line = 0; line < kAveragedLines; ++line)
                    sum += planes[p][line * a->width + k];
                // Eight byte values are summed and divided with truncation, so averages stay
                // within 0 to 255.
                a->plane[p][k] = sum / kAveragedLines;
            }
        }
        return 0;
    }

    // Send, scan, judge until every segment is done.
    int32_t offsetSearch(uint8_t selector, int16_t mode) {
        // Every segment is searched in parallel with its own step, starting from the offsets
        // already in the record, which the callers set to 128. Steps run 64, 32, 16 and so on down
        // to 1. For example, a minimum of 40 moves 128 to 192, then 20 moves it to 224, then 10
        // brings it back to 208.
        const std::vector<Segment> segs = segments();
        std::vector<int> step(segs.size(), 64);
        std::vector<bool> done(segs.size(), false);
        for (int pass = 0;; ++pass) {
            // Gives up after 20 scans. The record then holds the offsets computed last, which have
            // not been scanned.
            if (pass == kOffsetPasses)
                return kSvcPassLimit;
            Avg a;
            int32_t rc = sendRecord(selector);
            if (rc != 0 || (rc = scan(mode, &a)) != 0)
                return rc;
            bool all = true;
            for (size_t i = 0; i < segs.size(); ++i) {
                if (done[i])
                    continue;
                const Segment &s = segs[i];
                const int at = (s.plane == kRear ? kOffsetRear : kOffsetFront) + s.index;
                // The darkest pixel decides for the segment, and the target is a minimum of 14 to
                // 16, just above black.
                const int m = a.min(s.plane, s.first, s.last);
                if (m >= 14 && m <= 16) {
                    // A finished segment is frozen. Success therefore comes only on a pass that
                    // changed nothing, so the unit already holds the offsets being accepted.
                    done[i] = true;
                    continue;
                }
                all = false;
                // These converters: a higher offset, a lower dark level.
                rec()[at] = static_cast<uint8_t>(std::clamp(rec()[at] + (m <= 13 ? -step[i] : step[i]), 0, 255));
                // Never falls below 1, so after the halvings the search can still creep one count
                // per pass.
                step[i] = std::max(1, step[i] / 2);
            }
            TraceText("ComputationOffsetScanner_Qx31( Reply = %d ) -*- OFFSET fronte 0 = %d ", 0, rec()[38]);
            TraceText("ComputationOffsetScanner_Qx31( Reply = %d ) -*- OFFSET fronte 1 = %d ", 0, rec()[39]);
            TraceText("ComputationOffsetScanner_Qx31( Reply = %d ) -*- OFFSET fronte 2 = %d ", 0, rec()[40]);
            TraceText("ComputationOffsetScanner_Qx31( Reply = %d ) -*- OFFSET retro 0 = %d ", 0, rec()[41]);
            TraceText("ComputationOffsetScanner_Qx31( Reply = %d ) -*- OFFSET retro 1 = %d ", 0, rec()[42]);
            if (all)
                return 0;
        }
    }

    // Per-segment gain passes.  single: one lamp lit, 210..225 on the
    // maximum; else all lamps, a halving step towards 95..105.  Segments
    // are judged on their side's plane (or colour line).
    int32_t gainSearch(bool single, int gainFront, int gainRear, uint8_t selector, int16_t mode, int passes,
                       int frontPlane, int frontColour, int rearColour, const char *trace) {
        std::vector<Segment> segs = segments();
        // A UV search passes rearColour -1: the rear segments are dropped and gainRear is never
        // written.
        if (rearColour < 0 && frontPlane == kUv)
            segs.erase(std::remove_if(segs.begin(), segs.end(), [](const Segment &s) { return s.plane == kRear; }),
                       segs.end());
        std::vector<int> step(segs.size(), 64);
        std::vector<bool> done(segs.size(), false);
        auto gainAt = [&](const Segment &s) { return (s.plane == kRear ? gainRear : gainFront) + s.index; };
        // Starts from mid-range whatever the record held, so the result does not depend on an
        // earlier gain.
        for (const Segment &s : segs)
            rec()[gainAt(s)] = 128;
        int32_t rc = 0;
        for (int pass = 0;; ++pass) {
            // Out of passes: -351 when a front or UV segment is still open, even if rear ones are
            // too, and -352 when only rear ones remain. It breaks instead of returning so that the
            // single-lamp floor below is still applied.
            if (pass == passes) {
                bool frontLeft = false;
                for (size_t i = 0; i < segs.size(); ++i)
                    frontLeft = frontLeft || (!done[i] && segs[i].plane != kRear);
                rc = frontLeft ? -351 : -352;
                break;
            }
            Avg a;
            if ((rc = sendRecord(selector)) != 0 || (rc = scan(mode, &a)) != 0)
                break;
            bool all = true;
            for (size_t i = 0; i < segs.size(); ++i) {
                if (done[i])
                    continue;
                const Segment &s = segs[i];
                const int plane = s.plane == kRear ? kRear : frontPlane;
                // A colour of -1 means the plane has no colour lines and is read from its start.
                const int colour = s.plane == kRear ? std::max(0, rearColour) : std::max(0, frontColour);
                const int m = a.max(plane, s.first, s.last, colour);
                int g = rec()[gainAt(s)];
                if (single) {
                    // Uneven steps: +10 up to 179, +1 from 180 to 209, and -1 above 225. A maximum
                    // of 150 thus climbs fast, 200 creeps up and 240 creeps down, so a coarse step
                    // is not taken close to the band.
                    if (m >= 210 && m <= 225)
                        done[i] = true;
                    else
                        g += m <= 179 ? 10 : m <= 209 ? 1 : -1;
                } else if (step[i] != 0) {
                    // The steps are 64, 32, 16, 8, 4, 2 and 1; after these seven passes the step
                    // is 0 and the branches below take over.
                    if (m >= 95 && m <= 105)
                        done[i] = true;
                    else
                        g += m <= 94 ? step[i] : -step[i];
                    step[i] /= 2;
                } else if (m <= 100) {
                    // With the steps used up the gain only creeps upward: at 94 or less it gains
                    // one and goes on, from 95 to 100 it gains one last count and ends. Above 100
                    // the segment ends with its gain unchanged.
                    ++g;
                    done[i] = m >= 95;
                } else {
                    done[i] = true;
                }
                // A gain stuck at 0 or 255 is no error by itself; the segment stays open until the
                // passes run out, unless its level ends it.
                rec()[gainAt(s)] = static_cast<uint8_t>(std::clamp(g, 0, 255));
                all = all && done[i];
                TraceText(trace, done[i] ? 1 : 0, rec()[gainAt(s)]);
            }
            if (all)
                break;
        }
        // Raised values, like a last increment above, exist only in the record; the unit gets them
        // with the next sendRecord.
        if (single)
            for (const Segment &s : segs)
                rec()[gainAt(s)] = static_cast<uint8_t>(std::max<int>(rec()[gainAt(s)], kLeastSegmentGain));
        return rc;
    }

    // One lamp's PWM until the judged value equals the target.
    enum class Judge { Max, Mean, Colour };
    int32_t checkPwm(int lampAt, int startPwm, int step, int limit, int target, Judge judge, int plane, int colour,
                     uint8_t selector, int16_t mode, int32_t rangeError) {
        // The result is left in the record at lampAt, where callers read it back with word(). On a
        // range error that field keeps the last value scanned, not the one rejected.
        int pwm = startPwm;
        setWord(lampAt, pwm);
        for (int pass = 0;; ++pass) {
            if (pass == kPwmPasses)
                return kSvcPassLimit;
            Avg a;
            int32_t rc = sendRecord(selector);
            if (rc != 0 || (rc = scan(mode, &a)) != 0)
                return rc;
            // Max and Colour judge the full pixel line, while Mean leaves out the leading pixels.
            const int m = judge == Judge::Mean ? a.mean(plane)
                                               : a.max(plane, 0, kCisPixels - 1, judge == Judge::Colour ? colour : 0);
            // Only an exact match ends the search. The single-count steps at the end make this
            // reachable, as long as one count of PWM does not jump over the target.
            const bool ok = m == target;
            if (judge == Judge::Mean)
                TraceText("CheckPWMperMedia_Qx31( fCalibrationOK = %d ) -*- PixelMedio = %d, PWM_light = %d", ok, m,
                          pwm);
            else if (judge == Judge::Colour)
                TraceText("CheckPWMcolore_Qx31( fCalibrationOK = %d ) -*- PWM_light = %d", ok, pwm);
            else
                TraceText("CheckPWM_Qx31( fCalibrationOK = %d ) -*- PWM_light = %d", ok, pwm);
            if (ok)
                return 0;
            pwm += m < target ? step : -step;
            step = std::max(1, step / 2);
            // Checked before the value is stored. With start 774, step 387 and limit 1548, a lamp
            // that stays too dim goes to 1161, 1354 and so on up to 1544, then by ones to 1549,
            // and fails here before the 22 passes are spent.
            if (pwm <= 0 || pwm > limit)
                return rangeError;
            setWord(lampAt, pwm);
        }
    }

    // The weakest lamp pair of a survey: each pair alone, the smallest
    // maxima win (ties to the earlier).
    int32_t survey(const int pairs[3][2], int pwm, uint8_t selector, int16_t mode, bool colourLines, int *front,
                   int *rear) {
        int frontMax[3], rearMax[3];
        for (int i = 0; i < 3; ++i) {
            // All six fields are written on every round, so lamps lit earlier, by the caller or by
            // the previous round, cannot add to this pair's reading.
            for (int j = 0; j < 3; ++j) {
                setWord(pairs[j][0], j == i ? pwm : 0);
                setWord(pairs[j][1], j == i ? pwm : 0);
            }
            Avg a;
            int32_t rc = sendRecord(selector);
            if (rc != 0 || (rc = scan(mode, &a)) != 0)
                return rc;
            const int colour = colourLines ? 2 - i : 0;
            frontMax[i] = a.max(kFront, 0, kCisPixels - 1, colour);
            rearMax[i] = a.max(kRear, 0, kCisPixels - 1, colour);
        }
        *front = *rear = 0;
        // Front and rear are decided apart and may pick different pairs. The record still has the
        // last pair lit at this point, so callers must set the lamps they want.
        for (int i = 1; i < 3; ++i) {
            if (frontMax[i] < frontMax[*front])
                *front = i;
            if (rearMax[i] < rearMax[*rear])
                *rear = i;
        }
        return 0;
    }

    // The grey lamps as pairs (front, rear) in the survey order.
    static constexpr int kGreyPairs[3][2] = {{4, 30}, {2, 28}, {0, 26}};
    // Same layout for the colour lamps, in the order red, green, blue; 2 minus the pair index
    // gives the line in a mode 22 scan.
    static constexpr int kColourPairs[3][2] = {{16, 36}, {14, 34}, {12, 32}};

    // Finds the weakest grey lamp of each side, then sets the gains with that lamp alone. It must
    // run before rosso1, rosso2 and rosso3, which rely on the weak indices it stores.
    int32_t singleLampMinGain() {
        int32_t rc = prepare(21);
        if (rc != 0)
            return rc;
        // The survey compares lamps at gain 0 in all segments, so gains left from earlier cannot
        // favour one of them.
        for (const Segment &s : segments())
            rec()[(s.plane == kRear ? kGainGreyRear : kGainGreyFront) + s.index] = 0;
        if ((rc = sendRecord(0)) != 0)
            return rc;
        if ((rc = survey(kGreyPairs, colour_ ? 402 : 514, 0, 21, false, &weakFront_, &weakRear_)) != 0)
            return rc;
        // A colour unit is surveyed at 402 but its gain is set at 643; other units use 514 for
        // both.
        const int lit = colour_ ? 643 : 514;
        for (int j = 0; j < 3; ++j) {
            setWord(kGreyPairs[j][0], j == weakFront_ ? lit : 0);
            setWord(kGreyPairs[j][1], j == weakRear_ ? lit : 0);
        }
        return gainSearch(true, kGainGreyFront, kGainGreyRear, 0, 21, kGainPasses, kFront, -1, 0,
                          "ComputationGainMinPer1Luce_Qx31( fCalibrationOK = %d ) -*- Gain_scanner = %d");
    }

    // Restarts the grey gains from 128 with the lamps as the record holds them. It therefore
    // belongs after the lamp steps, once the three lamps of each side have been matched.
    int32_t allLampsMinGain() {
        int32_t rc = prepare(21);
        if (rc != 0)
            return rc;
        return gainSearch(false, kGainGreyFront, kGainGreyRear, 0, 21, kGainPasses, kFront, -1, 0,
                          "ComputationGainMinGray_Qx31( fCalibrationOK = %d ) -*- Gain_scanner = %d");
    }

    // Weakest lamp to 100, the others to its mean, all lit at the end.
    // lamps: the three PWM fields in pair order; weak: index of the weakest.
    int32_t lampStep(const int lamps[3], int weak, int plane, uint8_t selector, int16_t mode, int startPwm,
                     int limit, const char *trace) {
        TraceText("ComputationPWMfronteUV_Qx31UV( %s )", trace);
        // The UV lamp is switched off for the measurement and its word put back at the end, on
        // failure too.
        const int uv = word(kUvPwm);
        setWord(kUvPwm, 0);
        int rearSaved[3] = {}, frontSaved[3] = {};
        for (int j = 0; j < 3; ++j) {
            rearSaved[j] = word(kGreyPairs[j][1]);
            frontSaved[j] = word(kGreyPairs[j][0]);
        }
        // The other side's lamps stay dark while one side is measured.
        for (int j = 0; j < 3; ++j)
            setWord(plane == kRear ? kGreyPairs[j][0] : kGreyPairs[j][1], 0);
        for (int j = 0; j < 3; ++j)
            setWord(lamps[j], 0);
        int pwm[3] = {};
        // The weakest lamp sets the pace: its maximum must equal 100 exactly, starting at half the
        // limit with a first step of half the start value.
        int32_t rc = checkPwm(lamps[weak], startPwm, startPwm / 2, limit, 100, Judge::Max, plane, 0, selector, mode,
                              -368);
        pwm[weak] = word(lamps[weak]);
        Avg a;
        // checkPwm returns only a status, so the lamp is scanned once more at its final PWM to get
        // the mean the other two have to match.
        if (rc == 0 && (rc = sendRecord(selector)) == 0)
            rc = scan(mode, &a);
        const int target = rc == 0 ? a.mean(plane) : 0;
        for (int j = 0; j < 3 && rc == 0; ++j) {
            if (j == weak)
                continue;
            // Each remaining lamp is measured alone. Those already matched go dark too, and their
            // values are kept in pwm until the end.
            setWord(lamps[weak], 0);
            for (int i = 0; i < 3; ++i)
                if (i != j)
                    setWord(lamps[i], 0);
            rc = checkPwm(lamps[j], startPwm, startPwm / 2, limit, target, Judge::Mean, plane, 0, selector, mode, -368);
            pwm[j] = word(lamps[j]);
        }
        // The darkened side is restored whatever happened. The measured side gets its three
        // results only on success; after an error its fields stay as the search left them.
        for (int j = 0; j < 3; ++j) {
            if (plane == kRear)
                setWord(kGreyPairs[j][0], frontSaved[j]);
            else
                setWord(kGreyPairs[j][1], rearSaved[j]);
            if (rc == 0)
                setWord(lamps[j], pwm[j]);
        }
        setWord(kUvPwm, uv);
        return rc;
    }

    int32_t rosso1() {
        // Listed in the order of kGreyPairs, since weakFront_ indexes both; sorting the fields
        // would pick the wrong lamp.
        const int lamps[3] = {4, 2, 0};
        return lampStep(lamps, weakFront_, kFront, 0, 21, 774, 1548, "rosso 1");
    }
    int32_t rosso2() {
        // These fields have no survey of their own: the weakest front lamp found in mode 21 is
        // taken as the weakest here as well.
        const int lamps[3] = {10, 8, 6};
        return lampStep(lamps, weakFront_, kFront, 1, 42, 544, 1088, "rosso 2");
    }
    int32_t rosso3() {
        const int lamps[3] = {30, 28, 26};
        return lampStep(lamps, weakRear_, kRear, 0, 21, 774, 1548, "rosso 3");
    }

    int32_t uvLamp() {
        // Begins at 574 every time, regardless of the word in the record, so the second call in
        // the short run is a complete new search.
        const int32_t rc = checkPwm(kUvPwm, 574, 287, 1148, 229, Judge::Max, kUv, 0, 1, 42, -368);
        TraceText("ComputationPWMfronteUV_Qx31UV() -*- Reply = %d", rc);
        return rc;
    }

    // The three grey-with-UV lamps scaled together until the front
    // maximum lies in 210..225.
    int32_t uvBalance() {
        int32_t rc = prepare(42);
        if (rc != 0)
            return rc;
        const int lamps[3] = {6, 8, 10};
        int start[3];
        // The values rosso2 left, kept unchanged as the base for every pass. Scaling from them
        // rather than from the last rounded result keeps the ratio between the lamps from
        // drifting.
        for (int j = 0; j < 3; ++j)
            start[j] = word(lamps[j]);
        const int f = std::min({start[0], start[1], start[2]});
        // With g equal to f the scale is 1, so the first scan judges the start values themselves.
        int g = f;
        for (int pass = 0; pass < kBalancePasses; ++pass) {
            Avg a;
            if ((rc = sendRecord(1)) != 0 || (rc = scan(42, &a)) != 0)
                return rc;
            int pwm[3];
            const int step = UvBalanceStep(a.max(kFront, 0, kCisPixels - 1), f, start, &g, pwm);
            // 0 means the maximum is in the band, and the record just sent stands; a negative
            // value is an error. Both end the loop here.
            if (step <= 0)
                return step;
            for (int j = 0; j < 3; ++j)
                setWord(lamps[j], pwm[j]);
        }
        return kSvcPassLimit;
    }

    // White (forward `white` steps) or dark (forward first, wait, forward
    // second) under the sensor, then one scan.
    int32_t whiteScan(int steps, int16_t mode, Avg *a) {
        // The motor command goes out with wait off, and a short pause precedes the scan. Steps
        // count from wherever the sheet is, so white, dark and back must keep their order.
        int32_t rc = motor(0, steps, false);
        if (rc != 0)
            return rc;
        Sleep(30);
        return scan(mode, a);
    }
    int32_t darkScan(int first, int second, int16_t mode, Avg *a) {
        int32_t rc = motor(0, first, true);
        if (rc != 0)
            return rc;
        Sleep(60);
        if ((rc = motor(0, second, false)) != 0)
            return rc;
        Sleep(30);
        return scan(mode, a);
    }
    int32_t back() {
        // Returns the sheet between two measuring rounds, as each round starts with a forward move
        // to white. The pause follows even when the move failed.
        const int32_t rc = motor(1, 244, true);
        Sleep(60);
        return rc;
    }

    // Words of one plane; every pixel is examined, the last error stands.
    // guardAll: a narrow pixel from 50 to the end is an error (UV units),
    // else only inside 50..1286.
    static int32_t plane(const int *white, const int *dark, int numerator, int narrow, bool guardAll, int32_t error,
                         const char *trace, std::vector<uint16_t> *words) {
        words->assign(kCisPixels, 0);
        int32_t rc = 0;
        for (int k = 0; k < kCisPixels; ++k) {
            // Averages lie within 0 to 255, so the difference is at most 255; it is zero or
            // negative when white is no brighter than dark, and the test below then catches it
            // before the division.
            const int d = white[k] - dark[k];
            if (d <= narrow) {
                // Edge pixels get the same fallback word but raise no error.
                const bool inside = k >= kCisCheckedFirst && (guardAll || k <= kCisCheckedLast);
                if (inside) {
                    TraceText(trace, 0, dark[k], k);
                    rc = error;
                }
                (*words)[k] = 0x007F;
                continue;
            }
            // With numerator 32767 and limit 64, differences of 65 to 255 give 504 down to 128;
            // with 16383 and 32, differences of 33 to 255 give 496 down to 64. A smaller span
            // between dark and white thus gets a larger multiplier.
            const int m = std::clamp(numerator / d, 64, 511);
            (*words)[k] = CisWord(m, dark[k]);
        }
        return rc;
    }

    // Looks for one exact level over the whole width, edges included: 255 for a saturated white, 0
    // for a dark reading at the bottom. Every hit is traced, not just the first.
    static int32_t checkLevels(const int *l, int width, int bad, int32_t error, const char *trace) {
        int32_t rc = 0;
        for (int k = 0; k < width; ++k)
            if (l[k] == bad) {
                TraceText(trace, l[k], k);
                rc = error;
            }
        return rc;
    }

    // Grey planes of mode 21 (front, rear) from the white and dark zones.
    int32_t greyTables(bool guardAll, const char *name, std::vector<uint16_t> *front, std::vector<uint16_t> *rear) {
        int32_t rc = prepare(21);
        // Sends the record again because the gain search may have changed it after its last scan.
        if (rc == 0)
            rc = sendRecord(0);
        Avg w, d;
        // Without both scans there is nothing to compute, so these errors return at once.
        // Measuring errors below are only collected, so both sides are examined and traced, and
        // the latest one is returned.
        if (rc != 0 || (rc = whiteScan(56, 21, &w)) != 0 || (rc = darkScan(45, 58, 21, &d)) != 0)
            return rc;
        char trace[160];
        // The name is filled in now, while the doubled percent signs leave %d in place for
        // TraceText.
        std::snprintf(trace, sizeof trace, "%s( grigio ) -*- MoltiplicatoreFronte[ii] = %%d, ii = %%d", name);
        int32_t err = checkLevels(w.plane[kFront].data(), kCisPixels, 255, kFrontMeasure, trace);
        int32_t e = checkLevels(w.plane[kRear].data(), kCisPixels, 255, kRearMeasure, trace);
        err = e != 0 ? e : err;
        if ((e = checkLevels(d.plane[kFront].data(), kCisPixels, 0, kFrontMeasure, trace)) != 0)
            err = e;
        if ((e = checkLevels(d.plane[kRear].data(), kCisPixels, 0, kRearMeasure, trace)) != 0)
            err = e;
        std::snprintf(trace, sizeof trace,
                      "%s( grigio ) -*- MoltiplicatoreFronte[ii] = %%d, SottrattoreFronte[ii] = %%d, ii = %%d", name);
        if ((e = plane(w.plane[kFront].data(), d.plane[kFront].data(), 32767, 64, guardAll, kFrontMeasure, trace,
                       front)) != 0)
            err = e;
        if ((e = plane(w.plane[kRear].data(), d.plane[kRear].data(), 32767, 64, guardAll, kRearMeasure, trace,
                       rear)) != 0)
            err = e;
        return err;
    }

    int32_t uvTables(std::vector<uint16_t> *front, std::vector<uint16_t> *rear, std::vector<uint16_t> *greyUv) {
        const char *name = "ScannerSottrattoreMoltiplicatore_Qx31UV";
        // Measures grey with UV first, on the front plane alone, then winds the sheet back and
        // lets greyTables build the plain grey planes from a fresh pass over white and dark.
        int32_t rc = prepare(42);
        if (rc == 0)
            rc = sendRecord(1);
        Avg w, d;
        if (rc != 0 || (rc = whiteScan(77, 42, &w)) != 0)
            return rc;
        int32_t err = checkLevels(w.plane[kFront].data(), kCisPixels, 255, kFrontMeasure,
                                  "ScannerSottrattoreMoltiplicatore_Qx31UV( grigio UV ) -*- MoltiplicatoreFronte[ii] = "
                                  "%d, ii = %d");
        if ((rc = darkScan(55, 66, 42, &d)) != 0)
            return rc;
        int32_t e = checkLevels(d.plane[kFront].data(), kCisPixels, 0, kFrontMeasure,
                                "ScannerSottrattoreMoltiplicatore_Qx31UV( grigio UV ) -*- SottrattoreFronte[ii] = %d, "
                                "ii = %d");
        err = e != 0 ? e : err;
        if ((e = plane(w.plane[kFront].data(), d.plane[kFront].data(), 32767, 64, true, kFrontMeasure,
                       "ScannerSottrattoreMoltiplicatore_Qx31UV( grigio con UV ) -*- MoltiplicatoreFronte[ii] = %d, "
                       "SottrattoreFronte[ii] = %d, ii = %d",
                       greyUv)) != 0)
            err = e;
        // greyTables counts its steps from the start position, so a failed return ends the run
        // before it can measure the wrong zones.
        if ((rc = back()) != 0)
            return rc;
        if ((e = greyTables(true, name, front, rear)) != 0)
            err = e;
        TraceText("ScannerSottrattoreMoltiplicatore_Qx31UV( Reply = %d )", err);
        return err;
    }

    int32_t colourTables(std::vector<uint16_t> planes[8]) {
        const char *name = "ScannerSottrattoreMoltiplicatore_Qx31colore";
        int32_t err = greyTables(false, name, &planes[0], &planes[1]);
        // Running out of memory stops here. Other codes from the grey part are held in err and
        // returned at the end, unless a later error replaces them.
        if (err == kSvcNoMemory)
            return err;
        int32_t rc = back();
        if (rc == 0)
            rc = prepare(22);
        if (rc == 0)
            rc = sendRecord(2);
        Avg w, d;
        if (rc != 0 || (rc = whiteScan(56, 22, &w)) != 0 || (rc = darkScan(55, 58, 22, &d)) != 0)
            return rc;
        // Same order as the lines of a mode 22 scan, so c serves as name index and line number at
        // once.
        static const char *const kNames[3] = {"blu", "verde", "rosso"};
        for (int c = 0; c < 3; ++c)
            for (int side = 0; side < 2; ++side) {
                const int32_t error = side == 0 ? kFrontMeasure : kRearMeasure;
                const int *white = w.plane[side].data() + c * kCisPixels;
                const int *dark = d.plane[side].data() + c * kCisPixels;
                char trace[200];
                std::snprintf(trace, sizeof trace, "%s( %s ) -*- MoltiplicatoreFronte[ii] = %%d, ii = %%d", name,
                              kNames[c]);
                int32_t e = checkLevels(white, kCisPixels, 255, error, trace);
                if (e != 0)
                    err = e;
                if ((e = checkLevels(dark, kCisPixels, 0, error, trace)) != 0)
                    err = e;
                std::snprintf(trace, sizeof trace,
                              "%s( %s ) -*- MoltiplicatoreFronte[ii] = %%d, SottrattoreFronte[ii] = %%d, ii = %%d",
                              name, kNames[c]);
                // Fills planes 2 to 7 in the order blue front, blue rear, green front, green rear,
                // red front, red rear. Numerator and limit are about half of the grey ones.
                if ((e = plane(white, dark, 16383, 32, false, error, trace, &planes[2 + 2 * c + side])) != 0)
                    err = e;
            }
        TraceText("ScannerSottrattoreMoltiplicatore_Qx31colore( Reply = %d )", err);
        return err;
    }

    // The colour counterpart of singleLampMinGain: survey at gain 0, then the weakest lamp of each
    // side lit alone. The indices stay local, so the grey ones remembered for rosso1 and rosso3
    // are not disturbed.
    int32_t colourMinGain() {
        int32_t rc = prepare(22);
        if (rc != 0)
            return rc;
        for (int i = 0; i < 2; ++i)
            rec()[kGainColourFront + i] = rec()[kGainColourRear + i] = 0;
        if ((rc = sendRecord(2)) != 0)
            return rc;
        int front = 0, rear = 0;
        if ((rc = survey(kColourPairs, 551, 2, 22, true, &front, &rear)) != 0)
            return rc;
        for (int j = 0; j < 3; ++j) {
            setWord(kColourPairs[j][0], j == front ? 551 : 0);
            setWord(kColourPairs[j][1], j == rear ? 551 : 0);
        }
        // Each side is judged on the line of the lamp lit there, which may be a different colour
        // front and rear.
        return gainSearch(true, kGainColourFront, kGainColourRear, 2, 22, kGainPasses, kFront, 2 - front, 2 - rear,
                          "ComputationGainMinPer1Luce_Qx31color( fCalibrationOK = %d ) -*- Gain_scanner = %d");
    }

    // Each colour lamp of a side alone to 224 on its colour.
    int32_t colourLamps(int side) {
        int pwm[3] = {}, other[3];
        // The other side's lamps are dark only while this side is measured.
        for (int j = 0; j < 3; ++j)
            other[j] = word(kColourPairs[j][1 - side]);
        int32_t rc = 0;
        for (int j = 0; j < 3 && rc == 0; ++j) {
            for (int i = 0; i < 3; ++i) {
                setWord(kColourPairs[i][0], 0);
                setWord(kColourPairs[i][1], 0);
            }
            const int lamp = kColourPairs[j][side];
            // `side` doubles as the plane to read, and the error code tells front (-368) from rear
            // (-369).
            rc = checkPwm(lamp, 311, 155, 623, 224, Judge::Colour, side, 2 - j, 2, 22, side == 0 ? -368 : -369);
            pwm[j] = word(lamp);
        }
        // Runs after a failure too: the other side is restored, while lamps of this side that were
        // not reached are left at 0.
        for (int j = 0; j < 3; ++j) {
            setWord(kColourPairs[j][side], pwm[j]);
            setWord(kColourPairs[j][1 - side], other[j]);
        }
        return rc;
    }

    // Turns the status of a link call into the reply code the rest of the engine compares with 0.
    static int32_t map(uint16_t link) {
        int32_t reply = 0;
        HandCsuApiErr_Qx31(static_cast<int16_t>(link), 0, &reply);
        return reply;
    }
    // Test unit while the unit answers busy.
    static int32_t WaitReady() {
        return map(USBQX_TestUnit_Qx31(H(), 1, nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    bool colour_;
    // No mode yet, so the first scan of a new engine sends the document command unless prepare was
    // called before.
    int16_t prepared_ = -1;
    // Indices into kGreyPairs, written by singleLampMinGain; until then both name pair 0.
    int weakFront_ = 0, weakRear_ = 0;
};

// The UV or colour packet: grey planes, then the kind's own.
int32_t SendTabelle(const std::vector<uint16_t> *planes[], int count, int uv) {
    // The header announces count times kCisPixels words in bytes, of which 16 bits are sent. Each
    // plane must hold exactly kCisPixels words, or the length and the data that follow disagree.
    const uint32_t length = static_cast<uint32_t>(count * kCisPixels * 2);
    std::vector<uint8_t> p = {0x24, 0x80, 0x03, 0x07, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    for (int i = 0; i < count; ++i)
        for (uint16_t w : *planes[i]) {
            // Low byte first, as in the record.
            p.push_back(static_cast<uint8_t>(w));
            p.push_back(static_cast<uint8_t>(w >> 8));
        }
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(USB_SendScannersData_Qx31(H(), p.data(), static_cast<uint32_t>(p.size()))),
                       0, &reply);
    TraceText("SendTabelle_Qx31( Reply = %d, fUVversion = %d ) ------ Send coefficienti", reply, uv);
    return reply;
}

// The last command of a run that went through: after the default planes in the short UV run, after
// the upload in the full UV and colour runs.
int32_t Closing() { return SvcQx31Send({0x80, 0x02, 0x08, 0x00, 0x00}, kLongMs); }

// Sheet wait, the steps, then (unless told not to) end and signal.
template <class Steps>
int32_t Frame(Steps &&steps) {
    // Without a sheet nothing was started, so neither the end command nor the signal follows.
    int32_t rc = WaitDocument_Qx31(H(), 'W');
    if (rc != 0)
        return rc;
    bool quiet = false;
    rc = steps(&quiet);
    // Quiet counts only for success; a short run that failed still sends the end command and gives
    // the failure signal.
    if (quiet && rc == 0)
        return 0;
    // Sent after failed steps too, but its own result is used only when the steps succeeded, so
    // the first cause is what the caller sees.
    const int32_t end = SvcQx31Send({0x80, 0x03, 0xFF, 0, 0}, kLongMs);
    if (rc == 0)
        rc = end;
    SvcQx31Signal(rc == 0);
    return rc;
}

// The UV planes the upload carries: the library's own, else the unit's
// as the open read them; a unit that never had them gets none.
bool UvPlanes(std::vector<uint16_t> *low, std::vector<uint16_t> *high) {
    Qx31CisModule &m = SvcQx31Module();
    // Both planes must be complete; a single one or a wrong size falls through to the unit's
    // tables.
    if (m.uvLow.size() == kCisPixels && m.uvHigh.size() == kCisPixels) {
        *low = m.uvLow;
        *high = m.uvHigh;
        return true;
    }
    const Qx31Compensation &t = Qx31Tables();
    Qx31State &state = Qx31();
    // Reads the tables only when they are missing or too short and the unit has grey with UV. The
    // check that follows looks at the tables themselves, not at the result of this read.
    if ((!t.valid || t.planes < 5) && state.unit.greyUv)
        state.tablesValid = ReadCompensationTables_Qx31(H(), state.unit.greyUv, state.unit.colour);
    if (!t.valid || t.planes < 5)
        return false;
    low->resize(kCisPixels);
    high->resize(kCisPixels);
    // Planes 3 and 4 are the positions low and high take in the five-plane upload, so the words go
    // back where they came from. The raw bytes are joined low byte first.
    for (int k = 0; k < kCisPixels; ++k) {
        (*low)[k] = static_cast<uint16_t>(t.plane[3].raw[2 * k] | t.plane[3].raw[2 * k + 1] << 8);
        (*high)[k] = static_cast<uint16_t>(t.plane[4].raw[2 * k] | t.plane[4].raw[2 * k + 1] << 8);
    }
    return true;
}

} // namespace

int32_t UvBalanceStep(int m, int f, const int start[3], int *g, int pwm[3]) {
    // Within the band neither g nor pwm is written, so the caller must not use pwm after a 0.
    if (m >= 210 && m <= 225)
        return 0;
    *g += m <= 209 ? -1 : 1;
    // A divisor that reached 0 would divide by zero: the lamps cannot be
    // brought any brighter.
    if (*g < 1)
        return kSvcPassLimit;
    // A smaller divisor makes all three brighter in proportion. With start 300, 360, 420 and f
    // 300, g 299 gives 301, 361, 421 and g 301 gives 299, 358, 418. The product is formed in 64
    // bits so it cannot overflow an int.
    for (int j = 0; j < 3; ++j)
        pwm[j] = static_cast<int>(static_cast<int64_t>(f) * start[j] / *g);
    return 1;
}

Qx31CisModule &SvcQx31Module() {
    // Built on the first call and shared by all callers through the reference; this is how a short
    // run hands its record and planes to a later full run.
    static Qx31CisModule module;
    return module;
}

int32_t ScannerCalibrationUV_Qx31(HWND, int32_t parameter) {
    return Frame([parameter](bool *quiet) -> int32_t {
        Engine e(false);
        Qx31CisModule &m = SvcQx31Module();
        if (parameter == 2) {
            *quiet = true;
            int32_t rc = e.start(0);
            if (rc == 0)
                rc = e.readRecord();
            if (rc != 0)
                return rc;
            e.rec()[kWeakUvMark] = 0;
            // Covers bytes 38 to 42, all front and rear offsets, giving the search a mid-range
            // start.
            for (int at = kOffsetFront; at <= kOffsetRear + 1; ++at)
                e.rec()[at] = 128;
            if ((rc = e.sendRecord(0)) != 0 || (rc = e.prepare(42)) != 0 || (rc = e.offsetSearch(0, 42)) != 0)
                return rc;
            // UV minimum gain: the UV lamp alone on the UV plane.
            e.setWord(kUvPwm, 574);
            // These stay 0 in the stored record after the short run; in the full run rosso2
            // searches new values for them.
            for (int at : {6, 8, 10})
                e.setWord(at, 0);
            if ((rc = e.gainSearch(true, kGainUvFront, kGainGreyRear, 1, 42, kUvGainPasses, kUv, -1, -1,
                                   "ComputationGainMinPer1Luce_Qx31( fCalibrationOK = %d ) -*- Gain_scanner = %d")) !=
                0)
                return rc;
            if ((rc = e.uvLamp()) != 0)
                return rc;
            // A lamp that reaches its target below 300 gets the mark set, and its PWM is searched
            // again with the mark in the record sent to the unit. The second result is kept
            // without another test.
            if (e.word(kUvPwm) < 300) {
                e.rec()[kWeakUvMark] = 1;
                if ((rc = e.uvLamp()) != 0)
                    return rc;
            }
            // Reached only when all searches succeeded, so a failed short run leaves the earlier
            // planes in place.
            m.uvLow.assign(kCisPixels, kUvDefaultWord);
            m.uvHigh.assign(kCisPixels, kUvDefaultWord);
            TraceText("ScannerCalibrationUV_Qx31( Reply = %d ) ------ Default coefficienti", 0);
            return Closing();
        }
        // For other values Frame still sends the end command and signals success.
        if (parameter != 3)
            return 0;
        // The full run corrects what a short run (or a compensation) left;
        // without those the unit's own record and planes are the base.
        int32_t rc = e.start(1);
        if (rc == 0 && m.record.size() != kRecordBytes)
            rc = e.readRecord();
        if (rc != 0)
            return rc;
        std::vector<uint16_t> low, high;
        // Tested before any lamp or motor step, so a missing base ends the run without a
        // measurement.
        if (!UvPlanes(&low, &high))
            return kUvPlanesUnset;
        // The order matters: the first call finds the weakest lamps, and the three that follow
        // match the others to them.
        if ((rc = e.singleLampMinGain()) != 0 || (rc = e.rosso1()) != 0 || (rc = e.rosso3()) != 0 ||
            (rc = e.rosso2()) != 0)
            return rc;
        Sleep(700);
        std::vector<uint16_t> front, rear, greyUv;
        // uvBalance scales what rosso2 produced, and the tables come last because they are valid
        // only for the final lamps and gains. An error here means nothing is uploaded.
        if ((rc = e.allLampsMinGain()) != 0 || (rc = e.uvBalance()) != 0 || (rc = e.uvTables(&front, &rear, &greyUv)) != 0)
            return rc;
        const std::vector<uint16_t> *planes[5] = {&front, &rear, &greyUv, &low, &high};
        if ((rc = SendTabelle(planes, 5, 1)) != 0)
            return rc;
        return Closing();
    });
}

int32_t ScannerCalibrationColor_Qx31(HWND, int32_t parameter) {
    return Frame([parameter](bool *) -> int32_t {
        if (parameter != 4)
            return 0;
        // Engine(true) selects two segments per side and the colour unit's grey lamp levels.
        Engine e(true);
        int32_t rc = e.start(1);
        if (rc == 0)
            rc = e.readRecord();
        if (rc != 0)
            return rc;
        e.rec()[kWeakUvMark] = 0;
        for (int at = kOffsetFront; at <= kOffsetRear + 1; ++at)
            e.rec()[at] = 128;
        // The colour run always searches its offsets anew, in mode 21, instead of relying on a
        // stored record.
        if ((rc = e.sendRecord(0)) != 0 || (rc = e.prepare(21)) != 0 || (rc = e.offsetSearch(2, 21)) != 0)
            return rc;
        Sleep(700);
        // colourMinGain comes before colourLamps, since the lamps are tuned at the gains it sets;
        // front is done before rear.
        if ((rc = e.singleLampMinGain()) != 0 || (rc = e.colourMinGain()) != 0 || (rc = e.rosso1()) != 0 ||
            (rc = e.rosso3()) != 0 || (rc = e.colourLamps(0)) != 0 || (rc = e.colourLamps(1)) != 0)
            return rc;
        Sleep(700);
        std::vector<uint16_t> planes[8];
        // A measuring error in any plane also ends the run here, before the upload.
        if ((rc = e.allLampsMinGain()) != 0 || (rc = e.colourTables(planes)) != 0)
            return rc;
        const std::vector<uint16_t> *order[8];
        // Sent as colourTables numbered them: grey front and rear, then the pairs blue, green and
        // red.
        for (int i = 0; i < 8; ++i)
            order[i] = &planes[i];
        if ((rc = SendTabelle(order, 8, 0)) != 0)
            return rc;
        return Closing();
    });
}
