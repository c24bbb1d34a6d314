// QX120 ink detector: its commands through the unit, status and version,
// command files, the four-step calibration on the limits of
// "InkDetector.ini" with its report line, and the certificate area.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DrvShared.h"
#include "ImgPost.h"
#include "Qx120Doc.h"
#include "Qx120Ink.h"
#include "Qx120Link.h"
#include "QxWin.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

// Sent to the unit split into two byte arguments, 0xB8 low and 0x0B high, since 3000 is 0x0BB8.
constexpr uint16_t kAnswerSelector = 3000;
// Limit for the command bytes alone; the four header bytes that Send puts in front come on top, so
// a payload reaches 260 bytes.
constexpr size_t kMaxCommand = 256;
// One sample array arrives as a 128-byte block of 16-bit words, which gives 64 samples.
constexpr int kSamples = 64;
// Returned for a missing or empty INI key, and also when the certificate calls get a null pointer.
constexpr int32_t kReplyMissingKey = -121;
// Step 3 ends with this positive reply once the average is on target; although it is not 0, it
// does not count as a failure and writes no report.
constexpr int32_t kReplyCalibrated = 300;
// Step 3 has written a new setting and has to be run again with a document; no report is written
// for it.
constexpr int32_t kReplyAdjust = -387;
constexpr uint8_t kAnswerDone = 0x40;

// Result of StatsOf over one stretch of samples, in raw sample units; avg and dev are cut to whole
// numbers.
struct Stats {
    int32_t min = 0, max = 0, avg = 0, dev = 0;
};

// Kept from step 1 to step 4 of one calibration.
struct Calibration {
    int32_t target = 0;
    int16_t fluMin = 0, fluMax = 0, ledMin = 0, ledMax = 0, refMin = 0, refMax = 0, tgtMin = 0, tgtMax = 0;
    // Upper limit for adjustments, read in step 2 and applied in step 3.
    int16_t dynamicSteps = 0;
    int16_t avgStart = 0, avgEnd = 0;
    // neg and pos are percentages of the measured average, while avgTol is an absolute distance
    // from target.
    int16_t neg = 0, pos = 0, avgTol = 0;
    // Absolute limits for the second document, unlike the relative ones for the first.
    int16_t peakMin = 0, peakMax = 0, avgMin = 0, avgMax = 0;
    // Peak window of the first document, worked out in step 3 from its average and the two
    // percentages.
    int32_t low = 0, high = 0;
    // Latest 0x55 0x10 block. Steps 2 and 3 check its words 0, 1, 3 and 4, and Report prints words
    // 0 to 4.
    uint8_t status[128] = {};
    uint16_t samples[2][2][kSamples] = {};  // document, array, sample
    Stats stats[2][2];
    // Counts settings written by step 3 across repeated calls; step 1 sets it back to 0.
    int32_t adjustments = 0;
    uint8_t lastStatus = 0;
};

// Shared by all steps and by Report, so the steps have to run in order: step 3 compares against
// limits that step 2 loaded, and step 1 wipes everything.
Calibration g_cal;

// Blocks from the detector hold words low byte first: bytes 0x34 0x12 at index 0 give 0x1234. The
// index counts words, not bytes.
uint16_t Word(const uint8_t *block, int i) { return static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8)); }

// The name is appended directly, so the library folder must already end with a separator.
std::string IniPath() { return std::string(QxLibraryFolder()) + "InkDetector.ini"; }

// A decimal value of the INI file kept in 16 bits; false when the key is missing.
bool IniValue(const char *section, const char *key, int16_t *out) {
    // An empty default makes a missing key and a key without a value look the same. Text that is
    // no number still counts as present and gives 0.
    char text[64] = {};
    GetPrivateProfileValue(section, key, "", text, sizeof text, IniPath().c_str());
    if (text[0] == '\0')
        return false;
    *out = static_cast<int16_t>(std::strtol(text, nullptr, 10));
    return true;
}

// Both values must be present. On failure, result names the two keys together, since the caller is
// not told which was missing, and lo may already have been overwritten.
bool IniPair(const char *section, const char *a, const char *b, int16_t *lo, int16_t *hi, char *result) {
    if (IniValue(section, a, lo) && IniValue(section, b, hi))
        return true;
    if (result != nullptr)
        std::snprintf(result, kQx120InkResultSize, "%s or %s", a, b);
    return false;
}

// Wraps a detector command in a window write: 0x20 0x0D, the length low byte first, then the
// command. The command 55 6C goes out as 20 0D 02 00 55 6C. Returns 0 on success, -9 for a command
// that is too long.
int32_t Send(Qx120State &s, const uint8_t *bytes, size_t length) {
    if (length > kMaxCommand)
        return -9;
    std::vector<uint8_t> payload = {0x20, 0x0D, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    payload.insert(payload.end(), bytes, bytes + length);
    int32_t m = 0;
    HandCsuApiErr_Qx120(USBQX_SetWindow_Qx120(s.handle, payload.data(), static_cast<uint16_t>(payload.size()), true),
                        0, &m);
    return m;
}

// Fetches the answer to the command sent before it, so it belongs directly after Send. Returns -16
// when the handle has no device.
int32_t Read(Qx120State &s, uint8_t *buffer, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(s.handle);
    if (dev == nullptr)
        return -16;
    uint32_t err = 0;
    int32_t m = 0;
    HandCsuApiErr_Qx120(USB_ReadData_Qx120(dev, buffer, kQx120ReadInkValue, kAnswerSelector & 0xFF,
                                           kAnswerSelector >> 8, 0, 0, 0, length, 0, &err),
                        3, &m);
    return m;
}

// One command and its answer.
int32_t Exchange(Qx120State &s, std::initializer_list<uint8_t> command, uint8_t *answer, uint32_t length) {
    const std::vector<uint8_t> bytes(command);
    int32_t r = Send(s, bytes.data(), bytes.size());
    if (r == 0 && length > 0)
        r = Read(s, answer, length);
    return r;
}

// Minimum, maximum, average and spread of the samples from..to, both ends included.
Stats StatsOf(const uint16_t *v, int from, int to) {
    Stats st;
    // The bounds come from the INI file, so they are forced into 0..63 and to is raised to at
    // least from. With from 20 and to 10 just sample 20 is used, so count is never 0.
    from = std::clamp(from, 0, kSamples - 1);
    to = std::clamp(to, from, kSamples - 1);
    const int count = to - from + 1;
    int64_t sum = 0;
    st.min = st.max = v[from];
    for (int i = from; i <= to; ++i) {
        sum += v[i];
        st.min = std::min<int32_t>(st.min, v[i]);
        st.max = std::max<int32_t>(st.max, v[i]);
    }
    // The division drops the fraction, and the spread is taken around that whole number. Samples
    // 10, 12 and 15 give 37 / 3 = 12, squares 4 + 0 + 9 = 13, and a spread of sqrt(13 / 2) cut to
    // 2.
    st.avg = static_cast<int32_t>(sum / count);
    double sq = 0;
    for (int i = from; i <= to; ++i)
        sq += double(v[i] - st.avg) * double(v[i] - st.avg);
    // A single sample has no spread (the formula would divide by zero).
    st.dev = count > 1 ? static_cast<int32_t>(std::sqrt(sq / (count - 1))) : 0;
    return st;
}

// The document of steps 3 and 4 and its two sample arrays and status block.
int32_t MeasureDocument(Qx120State &s, int doc, int32_t *inkFlag, bool lookAtFeed) {
    int32_t nr = 0;
    // inkFlag is filled by the feed, and the callers judge it in opposite ways: the first document
    // must set it, the second must not.
    const int32_t fed = QX120_DocHandle(nullptr, 0, 0, 0, 'N', 5, 0, 1, 'W', 0, &nr, 0, inkFlag, 1);
    // With lookAtFeed false a feed reply other than 0 does not stop the measurement, and the
    // arrays are still read.
    if (lookAtFeed && fed != 0)
        return fed;
    uint8_t block[128];
    for (int a = 0; a < 2; ++a) {
        // 0x6C asks for array 0 and 0x70 for array 1; the 128 bytes of each become 64 words.
        if (int32_t r = Exchange(s, {0x55, static_cast<uint8_t>(a == 0 ? 0x6C : 0x70)}, block, sizeof block); r != 0)
            return r;
        for (int i = 0; i < kSamples; ++i)
            g_cal.samples[doc][a][i] = Word(block, i);
    }
    // Read last, so the status block describes the detector after the document has passed.
    return Exchange(s, {0x55, 0x10}, g_cal.status, sizeof g_cal.status);
}

// Text fields have a fixed width and may fill it without a terminator, so the copy stops at the
// first zero byte or after n bytes.
std::string Field(const uint8_t *bytes, size_t n) {
    std::string t(reinterpret_cast<const char *>(bytes), strnlen(reinterpret_cast<const char *>(bytes), n));
    return t;
}

// Appends one semicolon-separated line to the report file. It talks to the detector itself for
// identity and version, so it must run while the unit is still held, before Qx120Leave.
void Report(Qx120State &s, const char *result, int32_t reply, int step) {
    const std::string folder = std::string(QxLibraryFolder()) + "Reports";
    // The result is not looked at because the folder usually exists already; if it cannot be used,
    // fopen fails and the report is dropped without changing the calibration reply.
    CreateDirectoryA(folder.c_str(), nullptr);
    FILE *f = std::fopen((folder + "/InkDetectorCalibration.txt").c_str(), "a");
    if (f == nullptr)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[32];
    // tm_year counts from 1900, so 2025 is 125, and 125 % 100 after the fixed "20" prints 2025.
    std::snprintf(date, sizeof date, "%02d%02d20%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = std::string(date) + ";" + s.serialNumber + ";" + s.identity + ";";
    // When this exchange fails, two empty fields take the place of the two texts so that later
    // columns do not shift.
    uint8_t ident[128] = {};
    if (Exchange(s, {0x55, 0x00}, ident, sizeof ident) == 0)
        line += Field(ident + 96, 8) + ";" + Field(ident + 112, 8) + ";";
    else
        line += ";;";
    line += std::string(s.productId) + ";";
    uint8_t version[33] = {};
    line += (Exchange(s, {'?'}, version, 32) == 0 ? Field(version, 32) : std::string()) + ";";
    char iniId[64] = {};
    GetPrivateProfileValue("Files", "IniID", "", iniId, sizeof iniId, IniPath().c_str());
    line += std::string(result) + ";" + iniId + ";";
    char buf[64];
    auto add = [&](long v) {
        std::snprintf(buf, sizeof buf, "%ld;", v);
        line += buf;
    };
    auto blanks = [&](int n) { line.append(static_cast<size_t>(n), ';'); };
    // The parts build on each other: a step 4 line also carries the values of steps 2 and 3. If a
    // step stopped early, values it did not reach are the zeros from step 1 or those of an earlier
    // pass.
    if (step >= 2) {
        std::snprintf(buf, sizeof buf, "%#x;%d;", g_cal.lastStatus, reply);
        line += buf;
        add(g_cal.target);
        for (int i = 0; i <= 4; ++i)
            add(Word(g_cal.status, i));
        // Each row is minimum, maximum and measured word. The status words are not in row order:
        // 1, 3, 0 and 4.
        const long limits[4][3] = {{g_cal.fluMin, g_cal.fluMax, Word(g_cal.status, 1)},
                                   {g_cal.ledMin, g_cal.ledMax, Word(g_cal.status, 3)},
                                   {g_cal.refMin, g_cal.refMax, Word(g_cal.status, 0)},
                                   {g_cal.tgtMin, g_cal.tgtMax, Word(g_cal.status, 4)}};
        for (const auto &l : limits) {
            add(l[0]);
            add(l[1]);
            add(l[2]);
        }
    } else {
        blanks(211);
    }
    if (step >= 3) {
        // Samples are listed for array 0 alone, while the statistics that follow cover both
        // arrays.
        for (int i = 0; i < kSamples; ++i)
            add(g_cal.samples[0][0][i]);
        for (const Stats &st : g_cal.stats[0]) {
            add(st.min);
            add(st.max);
            add(st.avg);
            add(st.dev);
        }
        add(g_cal.target - g_cal.avgTol);
        add(g_cal.target + g_cal.avgTol);
        add(g_cal.low);
        add(g_cal.high);
        add(g_cal.dynamicSteps);
        add(g_cal.adjustments);
    } else {
        blanks(167);
    }
    if (step >= 4) {
        add(g_cal.peakMin);
        add(g_cal.peakMax);
        add(g_cal.avgMin);
        add(g_cal.avgMax);
        for (const Stats &st : g_cal.stats[1]) {
            add(st.min);
            add(st.max);
            add(st.avg);
            add(st.dev);
        }
        for (int i = 0; i < kSamples; ++i)
            add(g_cal.samples[1][0][i]);
    } else {
        blanks(83);
    }
    line += "\n";
    std::fputs(line.c_str(), f);
    std::fclose(f);
}

// Both limits belong to the range. They are signed 16-bit values, so a status word above 32767
// fits no range.
bool Within(int32_t v, int16_t lo, int16_t hi) { return v >= lo && v <= hi; }

// Checks the detector before a document is fed, loading each limit pair just before its use, so
// the first failure decides the reply. Returns 0 when all is in range, 1 when the detector is not
// done.
int32_t Step2(Qx120State &s, char *result) {
    int32_t r = Exchange(s, {0x55, 0x10}, g_cal.status, sizeof g_cal.status);
    if (r != 0)
        return r;
    if (!IniPair("Calibration", "OffsetFluMin", "OffsetFluMax", &g_cal.fluMin, &g_cal.fluMax, result))
        return kReplyMissingKey;
    if (!Within(Word(g_cal.status, 1), g_cal.fluMin, g_cal.fluMax))
        return -380;
    if (!IniPair("Calibration", "LedCurrentMin", "LedCurrentMax", &g_cal.ledMin, &g_cal.ledMax, result))
        return kReplyMissingKey;
    if (!Within(Word(g_cal.status, 3), g_cal.ledMin, g_cal.ledMax))
        return -382;
    uint8_t a = 0, b = 0;
    // The second command goes out only if the first exchange worked. Of the two answers, the
    // report later shows the second.
    if ((r = Exchange(s, {0x41, 0x02, 0x00, 0x00}, &a, 1)) != 0 || (r = Exchange(s, {0x41, 0x03, 0x00, 0x00}, &b, 1)) != 0)
        return r;
    g_cal.lastStatus = b;
    if (a != kAnswerDone || b != kAnswerDone)
        return 1;  // the detector is not done: step over, no report
    // The block is read anew because the two commands above have run since the first read; the
    // reference words are judged on this fresh copy.
    if ((r = Exchange(s, {0x55, 0x10}, g_cal.status, sizeof g_cal.status)) != 0)
        return r;
    if (!IniPair("Calibration", "OffsetRefMin", "OffsetRefMax", &g_cal.refMin, &g_cal.refMax, result))
        return kReplyMissingKey;
    if (!Within(Word(g_cal.status, 0), g_cal.refMin, g_cal.refMax))
        return -384;
    if (!IniPair("Calibration", "TargetRefMin", "TargetRefMax", &g_cal.tgtMin, &g_cal.tgtMax, result))
        return kReplyMissingKey;
    if (!Within(Word(g_cal.status, 4), g_cal.tgtMin, g_cal.tgtMax))
        return -385;
    // Read here although step 3 uses it, so a missing key shows up before a document is fed.
    if (!IniValue("Calibration", "DynamicSteps", &g_cal.dynamicSteps)) {
        if (result != nullptr)
            std::snprintf(result, kQx120InkResultSize, "DynamicSteps");
        return kReplyMissingKey;
    }
    return 0;
}

// Sample range for the statistics of both documents; StatsOf brings values outside the array back
// into it.
bool SampleRange(char *result) {
    if (IniValue("DocStats", "DocAvgStart", &g_cal.avgStart) && IniValue("DocStats", "DocAvgEnd", &g_cal.avgEnd))
        return true;
    if (result != nullptr)
        std::snprintf(result, kQx120InkResultSize, "DocAvgStart or DocAvgEnd");
    return false;
}

// Feeds one document and changes the setting at most once per call. The reply tells the caller how
// to go on: 300 is finished, -387 asks for another pass, 0 means on target but the detector did
// not answer done.
int32_t Step3(Qx120State &s, char *result) {
    int32_t ink = 0;
    int32_t r = MeasureDocument(s, 0, &ink, true);
    if (r != 0)
        return r;
    // The same limits as in step 2, now against the status taken after the feed. Separate replies,
    // such as -381 instead of -380, show at which step the value left its range.
    if (!Within(Word(g_cal.status, 1), g_cal.fluMin, g_cal.fluMax))
        return -381;
    if (!Within(Word(g_cal.status, 3), g_cal.ledMin, g_cal.ledMax))
        return -383;
    if (!Within(Word(g_cal.status, 4), g_cal.tgtMin, g_cal.tgtMax))
        return -386;
    if (!SampleRange(result))
        return kReplyMissingKey;
    // Both arrays get statistics, but the decisions below rest on array 0; the values of array 1
    // serve the report.
    for (int a = 0; a < 2; ++a)
        g_cal.stats[0][a] = StatsOf(g_cal.samples[0][a], g_cal.avgStart, g_cal.avgEnd);
    if (!IniValue("DocStats", "Doc1SH1NegPeakTolerance", &g_cal.neg) ||
        !IniValue("DocStats", "Doc1SH1PosPeakTolerance", &g_cal.pos) ||
        !IniValue("DocStats", "Doc1SH1AvgTolerance", &g_cal.avgTol)) {
        if (result != nullptr)
            std::snprintf(result, kQx120InkResultSize, "Doc1SH1NegPeakTolerance, Doc1SH1PosPeakTolerance or "
                                                       "Doc1SH1AvgTolerance");
        return kReplyMissingKey;
    }
    const Stats &st = g_cal.stats[0][0];
    // With an average of 1000, neg 10 and pos 15, the window is 1000 - 100 = 900 to 1000 + 150 =
    // 1150. A single sample outside it rejects the document.
    g_cal.low = st.avg - g_cal.neg * st.avg / 100;
    g_cal.high = st.avg + st.avg * g_cal.pos / 100;
    if (st.min < g_cal.low || st.max > g_cal.high)
        return -66;
    // Success needs the average inside the tolerance and the ink flag set. On target without the
    // flag, the code goes on to adjust.
    if (st.avg >= g_cal.target - g_cal.avgTol && st.avg <= g_cal.target + g_cal.avgTol && ink != 0) {
        uint8_t b = 0;
        if ((r = Exchange(s, {0x41, 0x03, 0x00, 0x00}, &b, 1)) != 0)
            return r;
        g_cal.lastStatus = b;
        return b == kAnswerDone ? kReplyCalibrated : 0;
    }
    // With DynamicSteps at 3, three adjustments are allowed, and a fourth pass that still misses
    // the target ends with -66.
    if (g_cal.adjustments >= g_cal.dynamicSteps)
        return -66;
    // The average is never 0 here: a zero average fails the peak window above
    // only when samples differ; with all samples 0 the setting cannot be scaled.
    if (st.avg == 0)
        return -66;
    uint8_t setting[2] = {};
    Exchange(s, {'R', 0x00, 'N'}, setting, 2);
    // Scales the present setting by target / average, multiplying first so the whole-number
    // division loses little. Target 1200, average 1000 and setting 0x01F4 (500) give 600, sent as
    // 0x02 0x58. Setting bytes are high byte first, unlike the words of the sample blocks.
    const int32_t v = g_cal.target * ((setting[0] << 8) | setting[1]) / st.avg;
    uint8_t b = 0;
    if ((r = Exchange(s, {'W', 0x00, 'N', static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}, &b, 1)) != 0)
        return r;
    // Counted after the write has succeeded, so a failed write does not use up an attempt.
    ++g_cal.adjustments;
    return kReplyAdjust;
}

// Checks a second document that must not raise the ink flag, then compares array 0 with fixed
// limits from the INI file. Nothing is adjusted here.
int32_t Step4(Qx120State &s, char *result) {
    int32_t ink = 0;
    MeasureDocument(s, 1, &ink, false);
    if (ink != 0)
        return -388;
    if (!SampleRange(result))
        return kReplyMissingKey;
    for (int a = 0; a < 2; ++a)
        g_cal.stats[1][a] = StatsOf(g_cal.samples[1][a], g_cal.avgStart, g_cal.avgEnd);
    if (!IniPair("DocStats", "Doc2SH1PeakMin", "Doc2SH1PeakMax", &g_cal.peakMin, &g_cal.peakMax, result) ||
        !IniPair("DocStats", "Doc2SH1AvgMin", "Doc2SH1AvgMax", &g_cal.avgMin, &g_cal.avgMax, result))
        return kReplyMissingKey;
    const Stats &st = g_cal.stats[1][0];
    // All samples of the range must lie within the peak limits and the average within its own,
    // usually tighter, pair; otherwise the reply is -389.
    if (st.min >= g_cal.peakMin && st.max <= g_cal.peakMax && Within(st.avg, g_cal.avgMin, g_cal.avgMax))
        return 0;
    return -389;
}

const char *StatusText(uint8_t code) { return DrvInkDetectorStatusName(code); }

} // namespace

const char *Qx120InkStatusText(uint8_t code) { return StatusText(code); }

// Both outputs are optional and stay untouched on failure. The buffer for text must have room for
// the status name and its terminator.
int32_t QX120usbInkDetectorStatus(uint8_t *code, char *text) {
    static const char *const kName = "QX120usbInkDetectorStatus";
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    uint8_t c = 0;
    reply = Exchange(Qx120(), {'T'}, &c, 1);
    if (reply == 0) {
        if (code != nullptr)
            *code = c;
        if (text != nullptr)
            std::strcpy(text, StatusText(c));
    }
    TraceText("QX120usbInkDetectorStatus end");
    return Qx120Leave(kName, reply);
}

// Cuts the 32-byte version answer into its fields. They are copied raw without a terminator, so
// the caller adds one if strings are needed; null pointers skip a field.
int32_t QX120usbInkDetectorVersion(char *name8, char *v3a, char *v3b, char *date8, char *serial8) {
    static const char *const kName = "QX120usbInkDetectorVersion";
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    uint8_t v[32] = {};
    reply = Exchange(Qx120(), {'?'}, v, sizeof v);
    if (reply == 0) {
        auto field = [&v](char *out, size_t at, size_t n) {
            if (out != nullptr)
                std::memcpy(out, v + at, n);
        };
        field(name8, 0, 8);
        // Bytes 8 and 12, next to the two three-byte fields, are not handed out.
        field(v3a, 9, 3);
        field(v3b, 13, 3);
        field(date8, 16, 8);
        field(serial8, 24, 8);
    }
    return Qx120Leave(kName, reply);
}

// Sends the file's commands line by line and reads an answer after each. The first failure ends
// the run, and commands already sent stay in effect.
int32_t QX120usbInkDetectorLoadCmds(const char *fileName) {
    static const char *const kName = "QX120usbInkDetectorLoadCmds";
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    FILE *f = fileName != nullptr ? std::fopen(fileName, "r") : nullptr;
    // Begin has succeeded by now, so even this early exit goes through Qx120Leave.
    if (f == nullptr)
        return Qx120Leave(kName, -49);
    char line[2049];
    while (reply == 0 && std::fgets(line, sizeof line, f) != nullptr) {
        TraceText("QX120usbInkDetectorLoadCmds() - buff = %s", line);
        const char *p = line;
        // Steps over a UTF-8 byte order mark, which would otherwise hide a leading # or be taken
        // for hex digits.
        if (static_cast<uint8_t>(p[0]) == 0xEF && static_cast<uint8_t>(p[1]) == 0xBB && static_cast<uint8_t>(p[2]) == 0xBF)
            p += 3;
        if (*p == '#')
            continue;
        const std::vector<uint8_t> bytes = Qx120InkCommandBytes(p);
        // Blank lines and lines with nothing but an indented comment give no bytes and are not
        // sent.
        if (bytes.empty())
            continue;
        reply = Send(Qx120(), bytes.data(), bytes.size());
        uint8_t answer[256];
        if (reply == 0)
            reply = Read(Qx120(), answer, sizeof answer);
    }
    std::fclose(f);
    return Qx120Leave(kName, reply);
}

// Turns a line of two-digit hex values into bytes, ending at a # or at the end of the line: "55 6C
// # text" gives 0x55 0x6C.
std::vector<uint8_t> Qx120InkCommandBytes(const char *p) {
    std::vector<uint8_t> bytes;
    const size_t n = std::strlen(p);
    size_t i = 0;
    while (i < n && p[i] != '\n' && p[i] != '\0') {
        if (p[i] == ' ' || p[i] == '\t' || p[i] == '\r') {
            ++i;
            continue;
        }
        if (p[i] == '#')
            break;
        char digits[3] = {p[i], i + 1 < n ? p[i + 1] : '\0', '\0'};
        if (digits[1] == '\n' || digits[1] == '\r' || digits[1] == ' ' || digits[1] == '\t')
            digits[1] = '\0';
        bytes.push_back(static_cast<uint8_t>(HexStringToInt(digits) & 0xFF));
        // Moves past two digits and one separator, so values must be written as "55 6C" and not
        // run together.
        i += 3;
    }
    return bytes;
}

// Runs one step per call; the caller goes through steps 1 to 4 and may repeat step 3. result must
// hold kQx120InkResultSize characters or be null, and gets the names of missing INI keys,
// otherwise an empty string.
int32_t QX120usbInkDetectorCalibration(int16_t step, int32_t target, char *result) {
    static const char *const kName = "QX120usbInkDetectorCalibration";
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    Qx120State &s = Qx120();
    if (result != nullptr)
        result[0] = '\0';
    switch (step) {
    case 1: {
        // Starting over clears limits, samples and the adjustment count of the previous run before
        // the new target is kept.
        g_cal = Calibration{};
        g_cal.target = target;
        uint8_t b = 0;
        // The low 16 bits of the target travel high byte first: 1200 is 0x04B0 and goes out as
        // 0x04 0xB0.
        reply = Exchange(s, {0x41, 0x01, static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target)}, &b, 1);
        g_cal.lastStatus = b;
        WmReset_Qx120('1');
        break;
    }
    case 2:
        reply = Step2(s, result);
        if (reply == 1)
            reply = 0;  // the detector was not done: no report
        else if (reply != 0)
            Report(s, "Fail 2", reply, 2);
        break;
    case 3:
        reply = Step3(s, result);
        // Calibrated and adjust are normal outcomes of this step, so only other replies write a
        // failure line.
        if (reply != 0 && reply != kReplyCalibrated && reply != kReplyAdjust)
            Report(s, "Fail 3", reply, 3);
        break;
    case 4: {
        const uint8_t aa = 0xAA;
        reply = Send(s, &aa, 1);
        // If this command cannot be sent, the step ends before a document is fed and without a
        // report.
        if (reply != 0)
            break;
        Sleep(444);
        reply = Step4(s, result);
        // Step 4 reports success as well as failure, so a completed calibration leaves a "Pass"
        // line with the values of all steps.
        Report(s, reply == 0 ? "Pass" : "Fail 4", reply, 4);
        break;
    }
    default:
        // The same reply as a failed peak window or used-up adjustments in step 3.
        reply = -66;
        break;
    }
    TraceText("QX120usbInkDetectorCalibration end");
    return Qx120Leave(kName, reply);
}

// ---- certificates ------------------------------------------------------------------------------

namespace {

// Block 0 holds the size of the certificate and block 1 its contents. Returns the raw link reply,
// which the caller still has to pass through HandCsuApiErr_Qx120.
uint16_t ReadCertificateBlock(Qx120State &s, uint8_t block, uint8_t *buffer, uint32_t length) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(s.handle);
    if (dev == nullptr)
        return kQx120ReplyNoDevice;
    uint32_t err = 0;
    return USB_ReadData_Qx120(dev, buffer, kQx120ReadCertificate, block, 0, 0, 0, 0, length, 0, &err);
}

} // namespace

// On entry *length is the room in buffer, on return the size of the stored certificate.
int32_t QX120usbReadCertificate(uint8_t *buffer, uint16_t *length) {
    static const char *const kName = "QX120usbReadCertificate";
    // Checked before Qx120Begin, so this return needs no matching Qx120Leave.
    if (buffer == nullptr || length == nullptr) {
        TraceWrite(kName, kReplyMissingKey, 2);
        return kReplyMissingKey;
    }
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    Qx120State &s = Qx120();
    // The caller's buffer holds *length bytes at most: a longer certificate is refused.
    const uint16_t room = *length;
    uint8_t size[2] = {};
    if (HandCsuApiErr_Qx120(ReadCertificateBlock(s, 0, size, sizeof size), 1, &reply) != 0)
        return Qx120Leave(kName, reply);
    // The size comes low byte first. It is handed back even when the buffer is too small: with
    // room 256 and size 300 the reply is -9, *length becomes 300, and buffer stays untouched.
    const uint16_t n = static_cast<uint16_t>(size[0] | (size[1] << 8));
    *length = n;
    if (n > room)
        return Qx120Leave(kName, -9);
    // A size of 0 succeeds without a second read.
    if (n > 0)
        HandCsuApiErr_Qx120(ReadCertificateBlock(s, 1, buffer, n), 1, &reply);
    return Qx120Leave(kName, reply);
}

int32_t QX120usbWriteCertificate(const uint8_t *data, uint16_t count) {
    static const char *const kName = "QX120usbWriteCertificate";
    if (data == nullptr) {
        TraceWrite(kName, kReplyMissingKey, 2);
        return kReplyMissingKey;
    }
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    // count goes to the link unchecked, so the caller must make sure that data really holds that
    // many bytes.
    HandCsuApiErr_Qx120(USB_SendCertificate_Qx120(Qx120().handle, data, count), 1, &reply);
    return Qx120Leave(kName, reply);
}
