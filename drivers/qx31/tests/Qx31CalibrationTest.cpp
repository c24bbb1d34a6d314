// Ink-detector and ultrasonic calibrations on the simulated QX31: each step
// with the example limits files, each reply from the sensor setting that
// poses it, the report lines, and the resets the unit sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Qx31Calibration.h"
#include "QxApiQx31.h"  // the public prototype agrees with the driver's
#include "Qx31FrontSupport.h"
#include "Qx31Service.h"
#include "QxWin.h"
#include "services/QxStartup.h"

namespace {

const char *const kResetOne = "24 01 01 00 00 00";
const char *const kResetFour = "24 01 04 00 00 00";
const char *const kInkModeOn = "24 20 11 01 00 00";
const char *const kInkModeOff = "24 20 11 00 00 00";

std::string Repeat(const std::string &field, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += field;
    return s;
}

class Qx31Calibrations : public Qx31Front {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx31_cal_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        for (const char *f : {"Qx31_InkDetector.ini", "Ultrasonic.ini", "UsReferenceDocuments.ini"})
            std::filesystem::copy_file(std::string(QX31_CALIBRATION_EXAMPLES) + "/" + f, dir_ + f);
        // The library's folder: the limits files and the reports live there.
        QxProcessDetach();
        QxProcessAttach(dir_.c_str());
        QxClockSetVirtual(TRUE);
        // The driver polls the unit's data with short sleeps; a slower virtual
        // clock gives a busy machine's simulated unit its real time to answer.
        QxClockSetVirtualSpeed(10);
        const SYSTEMTIME t = {2026, 12, 0, 13, 1, 58, 21, 0};
        QxClockSetLocalTime(&t);
    }
    void TearDown() override {
        Qx31Front::TearDown();
        QxClockSetVirtualSpeed(100);
        QxClockSetLocalTime(nullptr);
        QxProcessDetach();
        QxProcessAttach(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The key's line replaced by "key = value" (value null: the line goes).
    void SetKey(const char *file, const std::string &key, const char *value) {
        std::ifstream in(dir_ + file);
        std::string out;
        for (std::string l; std::getline(in, l);) {
            if (l.rfind(key + " ", 0) == 0 || l.rfind(key + "=", 0) == 0) {
                if (value == nullptr)
                    continue;
                l = key + " = " + value;
            }
            out += l + "\n";
        }
        std::ofstream(dir_ + file) << out;
    }
    std::vector<std::string> Lines(const char *file) { return FileLines(dir_ + "Reports/" + file); }
    static std::vector<std::string> Fields(const std::string &line) {
        std::vector<std::string> f;
        std::string cur;
        for (char c : line) {
            if (c == ';') {
                f.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        EXPECT_TRUE(cur.empty()) << "a line ends with ';'";
        return f;
    }
    int32_t Ink(int16_t step, uint16_t target = 0) { return QX31usbInkDetectorCalibration(step, target, message_); }
    int32_t Us(int16_t step, const char *name = nullptr) { return QX31usbUltrasonicCalibration(step, name, message_); }
    std::string dir_;
    char message_[kQx31CalibrationMessageSize] = {};
};

// The fields the report lines share before their step groups.
const std::string kInkHead = "13122026 01:58:21;QX31SIM00001;16;GR000031;GRMOD-A1;QX31    ;INKDET01 1.2 3.420260115SN000001;";

// Step 2's group with the values the simulated detector gives once
// calibrated: 0x40 ready, reply, target 1000, values 0..10, byte 22,
// values 16..31, the text at byte 64 and the four limits with their values.
std::string InkStep2Group(const char *reply, const char *ref, const char *target, const char *limits) {
    return std::string("0x40;") + reply + ";1000;" + ref + ";52;106;310;" + target +
           ";115;118;121;124;127;130;133;148;151;154;157;160;163;166;169;172;175;178;181;184;187;190;193;GRV-SIM1;" +
           limits;
}

} // namespace

// ---- ink detector --------------------------------------------------------------------------------

TEST_F(Qx31Calibrations, InkDetectorGoodUnitPassesStepByStep) {
    StartUnit("inkdetector noise=0\ndocuments 2\ndocument no-ink\n");
    ASSERT_EQ(Ink(1, 1000), 0);
    // Mode on, action 1 with the target big-endian, its status, mode off, reset '1'.
    const std::vector<std::string> step1 = {kInkModeOn, "24 20 0E 04 00 41 01 03 E8",
                                            "28 FE 01 00 00 00 00 00 00 00 00 00 01 00 00 00", kInkModeOff,
                                            kResetOne};
    EXPECT_EQ(Tapped(), step1);
    ASSERT_EQ(Ink(2), 0);
    ClearTapped();
    ASSERT_EQ(Ink(3), kQx31CalGainCorrected);
    // The gain 1000 read back, 1000 x 1000 / 1250 written big-endian.
    EXPECT_EQ(CountTapped("24 20 0E 03 00 52 00 4E"), 1u);
    EXPECT_EQ(CountTapped("24 20 0E 05 00 57 00 4E 03 20"), 1u);
    ASSERT_EQ(Ink(3), kQx31CalDocumentAccepted);
    EXPECT_TRUE(Lines(kQx31InkReportFile).empty());
    EXPECT_EQ(CountTapped(kResetFour), 0u);
    ASSERT_EQ(Ink(4), 0);
    EXPECT_EQ(CountTapped(kResetFour), 1u);
    EXPECT_EQ(Tapped().back(), kResetFour);
    const std::vector<std::string> lines = Lines(kQx31InkReportFile);
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected =
        kInkHead + "Pass;QX31-INK-EXAMPLE-1;" +
        InkStep2Group("0", "104", "1850", "20;120;52;200;450;310;60;160;104;1500;2200;1850;") +
        // Document 1 after its correction: the edges a tenth of the level.
        Repeat("100;", 4) + Repeat("1000;", 56) + Repeat("100;", 4) +
        "1850;950;1050;1000;1100;1000;900;1000;;0;;;600;;600;;600;;0;3;1;" +
        // Document 2, plain: 30 at the start gain, 24 at 800.
        "0;60;24;100;24;0;24;;0;;;14;;14;;14;;0;" + Repeat("2;", 4) + Repeat("24;", 56) + Repeat("2;", 4);
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(Fields(lines[0]).size(), 9u + 44 + 85 + 82);
}

// A missing LedCurrentMax: its pair named in Message, a "Fail 2" line of
// 9 + 44 fields and 166 empty ones, then the reset '4'.
TEST_F(Qx31Calibrations, InkStepTwoFailureLine) {
    StartUnit();
    SetKey(kQx31InkLimitsFile, "LedCurrentMax", nullptr);
    ASSERT_EQ(Ink(1, 1000), 0);
    ClearTapped();
    EXPECT_EQ(Ink(2), kQx31CalKeyMissing);
    EXPECT_STREQ(message_, "LedCurrentMin or LedCurrentMax");
    EXPECT_EQ(Tapped().back(), kResetFour);
    const std::vector<std::string> lines = Lines(kQx31InkReportFile);
    ASSERT_EQ(lines.size(), 1u);
    // Before the actions: reference offset and target not calibrated yet.
    EXPECT_EQ(lines[0], kInkHead + "Fail 2;QX31-INK-EXAMPLE-1;" +
                            InkStep2Group("-121", "0", "0", "20;120;52;0;0;310;0;0;0;0;0;0;") + Repeat(";", 166));
}

struct InkCase {
    const char *name;
    const char *scenario;
    int16_t step;     // the step that answers
    int32_t reply;
    const char *line; // its report line's result, or "" for none
};

const InkCase kInkCases[] = {
    {"flu_offset_step2", "inkdetector offset-flu=200\n", 2, -380, "Fail 2"},
    {"led_step2", "inkdetector led=900\n", 2, -382, "Fail 2"},
    {"ref_offset", "inkdetector offset-ref=5\n", 2, -384, "Fail 2"},
    {"target_step2", "inkdetector target-ref=9000\n", 2, -385, "Fail 2"},
    // A detector that never comes ready at action 2 fails the step.
    {"action_never_ready", "inkdetector busy=2\n", 2, -66, "Fail 2"},
    {"flu_offset_doc1", "inkdetector drift-flu=200\n", 3, -381, "Fail 3"},
    {"led_doc1", "inkdetector drift-led=900\n", 3, -383, "Fail 3"},
    {"target_doc1", "inkdetector drift-target=9000\n", 3, -386, "Fail 3"},
    {"gain_corrected", "", 3, -387, ""},
    {"accepted", "inkdetector corrections=0\n", 3, 300, ""},
    {"plain_seen_inked", "inkdetector corrections=0 plain-inked\n", 4, -388, "Fail 4"},
    {"plain_outside", "inkdetector corrections=0 plain-level=200\n", 4, -389, "Fail 4"},
};

class Qx31InkReplies : public Qx31Calibrations, public ::testing::WithParamInterface<InkCase> {};

TEST_P(Qx31InkReplies, ComeFromTheDetectorSettingThatPosesThem) {
    const InkCase &c = GetParam();
    // Inked documents, the plain one second after an accepted first.
    StartUnit(std::string(c.scenario) + (c.step == 4 ? "document\ndocument no-ink\n" : "documents 3\n"));
    ASSERT_EQ(Ink(1, 1000), 0);
    const int32_t expected[] = {0, 0, 300, 0};
    for (int16_t step = 2; step < c.step; ++step)
        ASSERT_EQ(Ink(step), expected[step - 1]) << step;
    ClearTapped();
    EXPECT_EQ(Ink(c.step), c.reply);
    const std::vector<std::string> lines = Lines(kQx31InkReportFile);
    if (*c.line == '\0') {
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(CountTapped(kResetFour), 0u);
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Fields(lines[0])[7], c.line);
        EXPECT_EQ(Fields(lines[0])[10], std::to_string(c.reply));
        EXPECT_EQ(Tapped().back(), kResetFour);
    }
    // Whatever the step did, the detector is out of calibration mode.
    if (c.step == 2 && c.reply == -66)
        EXPECT_EQ(CountTapped(kInkModeOff), 1u);
    EXPECT_EQ(Qx31().busy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31InkReplies, ::testing::ValuesIn(kInkCases),
                         [](const auto &p) { return std::string(p.param.name); });

struct InkStep3Edge {
    const char *name;
    const char *scenario;
    const char *key; // a key of the limits file set to value
    const char *value;
    std::vector<int32_t> replies; // of step 3, called in turn
    size_t failLines;
    const char *message;
};

const InkStep3Edge kInkEdges[] = {
    // The inked document reads 1250 against the target 1000: inclusive bounds.
    {"average_at_target_plus_tolerance", "", "Doc1SH1AvgTolerance", "250", {300}, 0, ""},
    {"average_past_target_plus_tolerance", "", "Doc1SH1AvgTolerance", "249", {-387}, 0, ""},
    {"gain_corrections_used_up", "inkdetector corrections=3\n", "DynamicSteps", "2", {-387, -387, -66}, 1, ""},
    {"range_past_the_samples", "", "DocAvgEnd", "64", {-121}, 1, "DocAvgStart or DocAvgEnd"},
    {"range_of_one_sample", "", "DocAvgStart", "59", {-121}, 1, "DocAvgStart or DocAvgEnd"},
    {"tolerance_missing", "", "Doc1SH1AvgTolerance", nullptr, {-121}, 1,
     "Doc1SH1NegPeakTolerance or Doc1SH1PosPeakTolerance or Doc1SH1AvgTolerance"},
};

class Qx31InkEdges : public Qx31Calibrations, public ::testing::WithParamInterface<InkStep3Edge> {};

TEST_P(Qx31InkEdges, StepThree) {
    const InkStep3Edge &e = GetParam();
    StartUnit(std::string("inkdetector noise=0\ndocuments 4\n") + e.scenario);
    SetKey(kQx31InkLimitsFile, e.key, e.value);
    ASSERT_EQ(Ink(1, 1000), 0);
    ASSERT_EQ(Ink(2), 0);
    for (size_t i = 0; i < e.replies.size(); ++i)
        EXPECT_EQ(Ink(3), e.replies[i]) << i;
    const std::vector<std::string> lines = Lines(kQx31InkReportFile);
    ASSERT_EQ(lines.size(), e.failLines);
    if (e.failLines) {
        EXPECT_EQ(Fields(lines[0])[7], "Fail 3");
        EXPECT_EQ(Fields(lines[0]).size(), 9u + 44 + 85 + 82);
        EXPECT_STREQ(message_, e.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31InkEdges, ::testing::ValuesIn(kInkEdges),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Qx31Calibrations, InkPeakLimitsFollowTheAverage) {
    StartUnit("inkdetector noise=0 corrections=0\ndocuments 2\n");
    ASSERT_EQ(Ink(1, 1000), 0);
    ASSERT_EQ(Ink(2), 0);
    ASSERT_EQ(Ink(3), 300);
    // NegPeakTolerance 10 at an average of 1000.
    EXPECT_EQ(Qx31InkCalibration().stats[0][0].avg, 1000);
    EXPECT_EQ(Qx31InkCalibration().low, 900);
    EXPECT_EQ(Qx31InkCalibration().high, 1100);
}

// Without any signal the gain correction would divide by zero.
TEST_F(Qx31Calibrations, InkDocumentWithoutSignalFailsStepThree) {
    StartUnit("inkdetector noise=0\ndocuments 2\n");
    ASSERT_EQ(Ink(1, 0), 0);
    ASSERT_EQ(Ink(2), 0);
    EXPECT_EQ(Ink(3), kQx31CalStepInvalid);
    const std::vector<std::string> lines = Lines(kQx31InkReportFile);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0])[7], "Fail 3");
}

TEST_F(Qx31Calibrations, InkFrameStepAndMessageBound) {
    EXPECT_EQ(Ink(1, 1000), -30);
    StartUnit();
    EXPECT_EQ(Ink(5), kQx31CalStepInvalid);
    EXPECT_EQ(Ink(0), kQx31CalStepInvalid);
    EXPECT_TRUE(Lines(kQx31InkReportFile).empty());
    Qx31().busy.store(1);
    EXPECT_EQ(Ink(1, 1000), -11);
    Qx31().busy.store(0);
    // A missing key with no Message buffer still answers.
    SetKey(kQx31InkLimitsFile, "OffsetFluMin", nullptr);
    EXPECT_EQ(QX31usbInkDetectorCalibration(2, 0, nullptr), kQx31CalKeyMissing);
}

// ---- ultrasonic sensor -----------------------------------------------------------------------

namespace {

// Parameter block of the simulated sensor after its actions (document
// value 120), and its timing block, as the report writes them.
std::string UsBlocks(int average, int pwm, int flight) {
    std::string s;
    auto n = [&](long v) { s += std::to_string(v) + ";"; };
    for (int i = 0; i < 24; ++i)
        n(i == 3 ? average : i == 9 ? pwm : (i * 7 + 3) & 0xFF);
    n(0x1234);
    const char *texts = "USSN0002\0\0\0\0\0\0\0\0USMOD-B1";
    for (int i = 26; i <= 123; ++i) {
        long v = (i * 7 + 3) & 0xFF;
        if (i >= 84 && i <= 86) v = i == 84 ? 60 : i == 85 ? 63 : 58;
        if (i >= 96 && i <= 119 && (i < 104 || i >= 112)) v = texts[i - 96];
        if (i >= 104 && i < 112) v = (i * 7 + 3) & 0xFF;
        if (i >= 120 && i <= 122) v = 0xF0 + (i - 120);
        if ((i >= 96 && i <= 103) || (i >= 112 && i <= 122)) v = static_cast<int8_t>(v);
        n(v);
    }
    n(500);
    n(1000);
    for (int i = 0; i < 48; ++i)
        n(i == 16 ? flight : (i * 5 + 1) & 0xFF);
    n(3000);
    n((50 * 5 + 1) & 0xFF);
    n((51 * 5 + 1) & 0xFF);
    n(250);
    n(1);
    for (int i = 56; i < 128; ++i)
        n((i * 5 + 1) & 0xFF);
    return s;
}

const std::string kUsHead = "13122026 01:58:21;QX31SIM00001;16;USSN0002;USMOD-B1;3.50    ;ULTRAS01 1.0 2.120260115SN000002;";

} // namespace

TEST_F(Qx31Calibrations, UltrasonicGoodUnitPassesStepByStep) {
    StartUnit();
    ASSERT_EQ(Us(1), 0);
    ASSERT_EQ(Us(2, "LOT-A"), 0);
    // The document value 120 sent to the sensor.
    EXPECT_EQ(CountTapped("24 20 0D 04 00 53 00 07 78"), 1u);
    EXPECT_TRUE(Lines(kQx31UltrasonicReportFile).empty());
    ClearTapped();
    const DWORD start = GetTickCount();
    ASSERT_EQ(Us(3), 0);
    // Seven moves of a second, the empty sensor's 444 + 3333 ms, two
    // documents of 4444 ms: all of it on the virtual clock.
    EXPECT_GE(GetTickCount() - start, 7u * 1000 + 444 + 3333 + 2 * 4444);
    EXPECT_EQ(Tapped().back(), kResetOne);
    // The preset: pinch roller closed, forward 1500 steps, action 1.
    EXPECT_EQ(Tapped()[0], "24 20 0F 01 00 00");
    EXPECT_EQ(Tapped()[1], "24 80 03 0A 00 DC 05 00 00");
    EXPECT_EQ(Tapped()[2], "24 20 0D 02 00 41 01");
    const std::vector<std::string> lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = Fields(lines[0]);
    ASSERT_EQ(f.size(), 268u + 4121 + 2057);
    const std::string head = kUsHead + "Pass;QX31-US-EXAMPLE-1;0x40;0;LOT-A;120;" + UsBlocks(121, 140, 87) +
                             "40;90;60;63;58;60;110;87;100;180;140;115;125;121;200;";
    EXPECT_EQ(lines[0].substr(0, head.size()), head);
    const auto &c = Qx31UltrasonicCalibration();
    // The summaries after the standing samples, the moving samples, the noise.
    size_t at = 268 + 11 + 2048;
    EXPECT_EQ(f[at], "110");
    EXPECT_EQ(f[at + 1], "130");
    EXPECT_EQ(f[at + 2], "120");
    EXPECT_EQ(f[at + 3], "3.0");
    at += 5 + 2048;
    EXPECT_EQ(f[at], "100");
    EXPECT_EQ(f[at + 2], "");
    EXPECT_EQ(f[at + 4], "110");
    EXPECT_EQ(f[at + 5], "130");
    EXPECT_EQ(f[at + 7], "3.0");
    at += 9 + 2048;
    EXPECT_EQ(f[at], "40");
    EXPECT_EQ(f[at + 1], "3");
    EXPECT_EQ(f[at + 2], "0");
    EXPECT_EQ(f[at + 3], "60");
    EXPECT_EQ(f[at + 5], "10");
    EXPECT_EQ(f[at + 7], "4.0");
    char std[16];
    std::snprintf(std, sizeof std, "%.01f", static_cast<double>(c.noiseStd));
    EXPECT_EQ(f[at + 8], std);
    // The moving document entered and left within the acquisition.
    EXPECT_GE(c.moving[100], 232);
    EXPECT_LE(c.moving[1000], 122);
    EXPECT_GE(c.moving[2000], 232);
}

TEST_F(Qx31Calibrations, UltrasonicStepOneFailureLine) {
    StartUnit("ultrasonic not-ready\n");
    EXPECT_EQ(Us(1), -325);
    const std::vector<std::string> lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 1u);
    // Status busy (65); nothing calibrated yet; no limits read.
    EXPECT_EQ(lines[0], kUsHead + "Fail 1;QX31-US-EXAMPLE-1;0x41;-325;;0;" + UsBlocks(0, 0, 0) + "0;0;60;63;58;" +
                            Repeat(";", 6178));
}

struct UsCase {
    const char *name;
    const char *scenario;
    int16_t step;
    int32_t reply;
};

const UsCase kUsCases[] = {
    {"photo1", "ultrasonic photo1=10\n", 1, -310},
    {"photo2", "ultrasonic photo2=200\n", 1, -311},
    {"photo3", "ultrasonic photo3=5\n", 1, -312},
    {"not_ready", "ultrasonic not-ready\n", 1, -325},
    {"action1", "ultrasonic busy=1\n", 3, -326},
    {"action2", "ultrasonic busy=2\n", 3, -327},
    {"action3", "ultrasonic busy=3\n", 3, -328},
    {"flight_time", "ultrasonic flight=20\n", 3, -313},
    {"pwm", "ultrasonic pwm=250\n", 3, -314},
    {"sensor_average", "ultrasonic average=20\n", 3, -315},
    {"empty_peak", "ultrasonic empty-level=150\n", 3, -316},
    {"standing_average", "ultrasonic doc-offset=30\n", 3, -317},
    {"standing_spread", "ultrasonic doc-noise=10\n", 3, -318},
    {"moving_peak", "ultrasonic dip=60\n", 3, -319},
    {"moving_average", "ultrasonic moving-offset=30\n", 3, -320},
    {"moving_spread", "ultrasonic moving-noise=10\n", 3, -321},
    {"noise_peaks", "ultrasonic noise-peaks=5\n", 3, -322},
    {"noise_average", "ultrasonic noise-floor=20\n", 3, -323},
    {"noise_spread", "ultrasonic noise-floor=8 noise-spread=9\n", 3, -324},
    // A sensor not ready for the empty measurement goes on to the document.
    {"empty_not_ready", "ultrasonic empty-not-ready\n", 3, 0},
};

class Qx31UltrasonicReplies : public Qx31Calibrations, public ::testing::WithParamInterface<UsCase> {};

TEST_P(Qx31UltrasonicReplies, ComeFromTheSensorSettingThatPosesThem) {
    const UsCase &c = GetParam();
    // The reference document in the feeder.
    StartUnit(std::string(c.scenario) + "document\n");
    if (c.step == 3) {
        ASSERT_EQ(Us(1), 0);
        ASSERT_EQ(Us(2, "LOT-A"), 0);
    }
    ClearTapped();
    EXPECT_EQ(Us(c.step), c.reply);
    const std::vector<std::string> lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = Fields(lines[0]);
    EXPECT_EQ(f[7], c.reply == 0 ? "Pass" : c.step == 1 ? "Fail 1" : "Fail 3");
    EXPECT_EQ(f[10], std::to_string(c.reply));
    EXPECT_EQ(f.size(), 268u + 6178);
    if (c.step == 3)
        EXPECT_EQ(Tapped().back(), kResetOne);
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31UltrasonicReplies, ::testing::ValuesIn(kUsCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Qx31Calibrations, UltrasonicReferenceDocumentNotFound) {
    StartUnit();
    ASSERT_EQ(Us(1), 0);
    EXPECT_EQ(Us(2, "LOT-Z"), -121);
    EXPECT_STREQ(message_, "LOT-Z not found in UsReferenceDocuments or Value parameter");
    const std::vector<std::string> lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0])[7], "Fail 2");
    EXPECT_EQ(Fields(lines[0])[11], "LOT-Z");
    EXPECT_EQ(Us(4), -66);
    EXPECT_EQ(Lines(kQx31UltrasonicReportFile).size(), 1u);
    // A name that would split the line or its fields is written with blanks.
    EXPECT_EQ(Us(2, "A;B\nC"), -121);
    const std::vector<std::string> more = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(Fields(more[1])[11], "A B C");
    EXPECT_EQ(Fields(more[1]).size(), 268u + 6178);
}

// A host's long document name: Message holds 128 bytes and no more.
TEST_F(Qx31Calibrations, MessageNeverPassesItsSize) {
    StartUnit();
    const std::string name(300, 'N');
    char buffer[kQx31CalibrationMessageSize + 8];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(QX31usbUltrasonicCalibration(2, name.c_str(), buffer), -121);
    EXPECT_EQ(std::strlen(buffer), kQx31CalibrationMessageSize - 1);
    for (size_t i = kQx31CalibrationMessageSize; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0x5A);
}

struct UsRange {
    const char *name;
    const char *start;
    const char *end;
};

const UsRange kUsRanges[] = {
    {"past_the_samples", "600", "2049"},
    {"one_sample", "600", "601"},
    {"reversed", "700", "600"},
    {"negative", "-1", "100"},
};

class Qx31UltrasonicRanges : public Qx31Calibrations, public ::testing::WithParamInterface<UsRange> {};

TEST_P(Qx31UltrasonicRanges, AnswerMinus121) {
    StartUnit();
    SetKey(kQx31UltrasonicLimitsFile, "DynDocStart", GetParam().start);
    SetKey(kQx31UltrasonicLimitsFile, "DynDocEnd", GetParam().end);
    ASSERT_EQ(Us(1), 0);
    ASSERT_EQ(Us(2, "LOT-A"), 0);
    EXPECT_EQ(Us(3), -121);
    EXPECT_STREQ(message_, "DynDocStart or DynDocEnd");
    const std::vector<std::string> lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0])[7], "Fail 3");
}

INSTANTIATE_TEST_SUITE_P(Qx31, Qx31UltrasonicRanges, ::testing::ValuesIn(kUsRanges),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Qx31Calibrations, UltrasonicPassages) {
    StartUnit();
    int32_t status = -1;
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(0, nullptr, &status, message_), 0);
    EXPECT_EQ(status, 64);
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(3, "LOT-A", &status, message_), 0);
    EXPECT_EQ(status, 64);
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(4, nullptr, &status, message_), 0);
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(5, nullptr, &status, message_), 0);
    EXPECT_EQ(status, 64);
    std::vector<std::string> lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string &l : lines)
        EXPECT_EQ(l, "");
    for (int16_t p : {6, 7, 8})
        EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(p, nullptr, &status, message_), 0) << p;
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(9, nullptr, &status, message_), 0);
    lines = Lines(kQx31UltrasonicReportFile);
    ASSERT_EQ(lines.size(), 8u);
    // Passage 9: the noise group alone.
    const std::vector<std::string> f = Fields(lines[7]);
    ASSERT_EQ(f.size(), 2057u);
    EXPECT_EQ(f[2048], "40");
    EXPECT_EQ(f[2049], "3");
    EXPECT_EQ(f[2050], "0");
    ClearTapped();
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(10, nullptr, &status, message_), 0);
    EXPECT_EQ(Tapped().front(), kResetOne);
    EXPECT_EQ(QX31usbUltrasonicCalibrationOnePassage(11, nullptr, &status, message_), -66);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Lines(kQx31UltrasonicReportFile).size(), 9u);
}

// ---- two threads -----------------------------------------------------------------------------

// While a step runs, the operations it calls leave the busy flag held: a
// second thread's sensor exchange never lands between the step's command
// and its answer.  Every reply of the steps is the one of a lone run.
TEST_F(Qx31Calibrations, AnotherThreadStaysOutOfARunningStep) {
    StartUnit("inkdetector noise=0\ndocuments 6\ndocument no-ink\n");
    std::atomic<bool> stop{false};
    std::atomic<int> others{0};
    std::thread other([&] {
        while (!stop.load()) {
            uint8_t status = 0;
            const int32_t rc = QX31usbInkDetectorStatus(&status, nullptr);
            EXPECT_TRUE(rc == 0 || rc == -11) << rc;
            if (rc == 0) {
                EXPECT_EQ(status, 64);
                ++others;
            }
        }
    });
    for (int round = 0; round < 2; ++round) {
        int32_t rc;
        while ((rc = Ink(1, 1000)) == -11) {
        }
        EXPECT_EQ(rc, 0);
        while ((rc = Ink(2)) == -11) {
        }
        EXPECT_EQ(rc, 0);
        while ((rc = Ink(3)) == -11) {
        }
        EXPECT_EQ(rc, -387);
        while ((rc = Ink(3)) == -11) {
        }
        EXPECT_EQ(rc, 300);
    }
    stop = true;
    other.join();
    EXPECT_TRUE(Lines(kQx31InkReportFile).empty());
}
