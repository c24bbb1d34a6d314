// The QX120 ink detector on the simulated unit: status texts, command
// files, and the calibration steps on INI fixtures with their report line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Qx120Ink.h"
#include "Qx120SimFixture.h"

namespace {

class Qx120Ink : public Qx120SimFolder {
protected:
    // The base SetUp runs first, because AttachHere builds on the folder that it prepares.
    void SetUp() override {
        Qx120SimFolder::SetUp();
        AttachHere();
    }
    // Each call replaces the whole file, so a test can change limits between steps. Both arguments
    // must end in a newline, or the section header after them would join their last line. The
    // stream is a temporary that closes at the end of the statement, so the text is on disk before
    // the next call reads it.
    void Ini(const std::string &calibration, const std::string &docStats) {
        std::ofstream(Path("InkDetector.ini")) << "[Calibration]\n" << calibration << "[DocStats]\n" << docStats
                                                << "[Files]\nIniID=INI-7\n";
    }
    std::vector<std::string> ReportLines() { return FileLines(Path("Reports/InkDetectorCalibration.txt")); }
    // Empty fields between separators are kept, so the field indexes stay fixed: "a;;b" gives "a",
    // "" and "b". A closing ';' adds no further field.
    static std::vector<std::string> Fields(const std::string &line) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string t; std::getline(ss, t, ';');)
            f.push_back(t);
        return f;
    }
};

const std::string kLimits = "OffsetFluMin=40\nOffsetFluMax=60\nLedCurrentMin=200\nLedCurrentMax=400\n"
                            "OffsetRefMin=90\nOffsetRefMax=110\nTargetRefMin=300\nTargetRefMax=500\nDynamicSteps=3\n";
const std::string kStats = "DocAvgStart=4\nDocAvgEnd=59\nDoc1SH1NegPeakTolerance=10\nDoc1SH1PosPeakTolerance=10\n"
                           "Doc1SH1AvgTolerance=20\nDoc2SH1PeakMin=0\nDoc2SH1PeakMax=100\nDoc2SH1AvgMin=0\n"
                           "Doc2SH1AvgMax=60\n";

} // namespace

TEST(Qx120InkTables, StatusTextsAndCommandLines) {
    EXPECT_STREQ(Qx120InkStatusText(0x40), "Ready");
    EXPECT_STREQ(Qx120InkStatusText(0x41), "Busy");
    EXPECT_STREQ(Qx120InkStatusText(0x42), "UnknownError");
    EXPECT_STREQ(Qx120InkStatusText(35), "CalibrationError");
    // The values are read as hexadecimal, so 00 64 is the 100 that the comment names; text from
    // '#' on adds no bytes.
    EXPECT_EQ(Qx120InkCommandBytes("41 01 00 64 # target 100\n"), (std::vector<uint8_t>{0x41, 0x01, 0x00, 0x64}));
    EXPECT_TRUE(Qx120InkCommandBytes("   # only a comment\n").empty());
    EXPECT_TRUE(Qx120InkCommandBytes(" \t \n").empty());
    // A comma separates values just as a blank does.
    EXPECT_EQ(Qx120InkCommandBytes("55,10\n"), (std::vector<uint8_t>{0x55, 0x10}));
}

// Steps 1 to 4: document 1 is adjusted once, then calibrated (300);
// document 2 without ink passes and the report line says so.
TEST_F(Qx120Ink, CalibrationStepsWriteTheReportLine) {
    Ini(kLimits, kStats);
    Start("documents 2 lines=300\ndocument no-ink lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    uint8_t code = 0;
    char text[32] = {};
    ASSERT_EQ(QX120usbInkDetectorStatus(&code, text), 0);
    EXPECT_STREQ(text, "Ready");
    char result[kQx120InkResultSize] = {};
    // The target is passed in step 1 only. The later steps pass 0, yet the report line carries
    // 400, so the value has to survive between calls.
    EXPECT_EQ(QX120usbInkDetectorCalibration(1, 400, result), 0);
    EXPECT_EQ(QX120usbInkDetectorCalibration(2, 0, result), 0);
    EXPECT_EQ(QX120usbInkDetectorCalibration(3, 0, result), -387);  // average 500 against 400 +- 20
    // The same step is repeated after the adjustment; the first call has to come back with -387
    // before this one can end with 300.
    EXPECT_EQ(QX120usbInkDetectorCalibration(3, 0, result), 300);
    // Neither the passed steps nor the -387 adjustment writes a line; the report appears with step
    // 4.
    EXPECT_TRUE(ReportLines().empty());
    EXPECT_EQ(QX120usbInkDetectorCalibration(4, 0, result), 0);
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = Fields(lines[0]);
    // date, serial, field, two identification texts, product, version, result, INI id
    ASSERT_GE(f.size(), 9u);
    // "ddmm20yy hh:mm:ss"
    ASSERT_EQ(f[0].size(), 17u);
    // The clock value changes with each run, so only the fixed positions are compared: the century
    // at 4 and 5, the blank at 8, the colons at 11 and 14.
    EXPECT_EQ(f[0].substr(4, 2), "20");
    EXPECT_EQ(f[0][8], ' ');
    EXPECT_EQ(f[0][11], ':');
    EXPECT_EQ(f[0][14], ':');
    EXPECT_EQ(f[1], "QX1200012345");
    EXPECT_EQ(f[3], "SIMID001");
    EXPECT_EQ(f[4], "GRMOD001");
    EXPECT_EQ(f[5], "QX120USBA1");
    EXPECT_EQ(f[6], "GRSIM001 010 0202026110212345678");
    EXPECT_EQ(f[7], "Pass");
    EXPECT_EQ(f[8], "INI-7");
    EXPECT_EQ(f[9], "0x40");
    EXPECT_EQ(f[10], "0");
    EXPECT_EQ(f[11], "400");  // the target
    EXPECT_EQ(QX120usbInkDetectorCalibration(5, 0, result), -66);
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}

// A limit that the detector does not meet, and a key the INI file lacks.
TEST_F(Qx120Ink, FailedStepsReportAndNameMissingKeys) {
    // The LED limits are missing here too, but the offset fails first and gives -380. With 40 to
    // 60 below, the offset passes and the same step gets as far as the missing LED keys.
    Ini("OffsetFluMin=60\nOffsetFluMax=70\n", kStats);
    Start("documents 2 lines=300\n");
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    char result[kQx120InkResultSize] = {};
    ASSERT_EQ(QX120usbInkDetectorCalibration(1, 400, result), 0);
    EXPECT_EQ(QX120usbInkDetectorCalibration(2, 0, result), -380);
    // The unit stays open, so step 2 has to read the limits from the file again to give a
    // different result.
    Ini("OffsetFluMin=40\nOffsetFluMax=60\n", kStats);
    EXPECT_EQ(QX120usbInkDetectorCalibration(2, 0, result), -121);
    EXPECT_STREQ(result, "LedCurrentMin or LedCurrentMax");
    const std::vector<std::string> lines = ReportLines();
    // Both failures leave a line, the missing key as well as the unmet limit.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Fields(lines[0])[7], "Fail 2");
    EXPECT_EQ(Fields(lines[0])[10], "-380");
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}

TEST_F(Qx120Ink, CommandFileSendsEachLine) {
    Start();
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    const std::string path = Path("cmds.txt");
    // The file opens with a UTF-8 byte order mark and also holds a comment line, a trailing
    // comment and an empty line; none of them may make the load fail. The bytes 01 90 are 0x0190,
    // which is 400.
    std::ofstream(path) << "\xEF\xBB\xBF# calibration commands\n41 01 01 90 # target 400\n\n54\n";
    EXPECT_EQ(QX120usbInkDetectorLoadCmds(path.c_str()), 0);
    EXPECT_EQ(QX120usbInkDetectorLoadCmds(Path("none.txt").c_str()), -49);
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}

// 70 bytes go up in three blocks and come back whole; a buffer too small
// for the certificate reads nothing.
TEST_F(Qx120Ink, CertificateWrittenAndReadBack) {
    Start();
    ASSERT_EQ(QX120_Open(nullptr, nullptr, 'S'), 0);
    std::vector<uint8_t> cert(70);
    for (size_t i = 0; i < cert.size(); ++i)
        cert[i] = static_cast<uint8_t>(0x24 + i * 7);  // starts like a command block
    ASSERT_EQ(QX120usbWriteCertificate(cert.data(), static_cast<uint16_t>(cert.size())), 0);
    std::vector<uint8_t> back(128, 0);
    // The length goes in as the buffer's capacity and comes back as the certificate's size, here
    // 128 and then 70.
    uint16_t length = static_cast<uint16_t>(back.size());
    ASSERT_EQ(QX120usbReadCertificate(back.data(), &length), 0);
    ASSERT_EQ(length, 70);
    back.resize(70);
    EXPECT_EQ(back, cert);
    uint8_t small[16] = {};
    length = sizeof small;
    EXPECT_EQ(QX120usbReadCertificate(small, &length), -9);
    // Even on failure the length is set to the full size, which tells the caller how large a
    // buffer is needed.
    EXPECT_EQ(length, 70);
    EXPECT_EQ(QX120usbReadCertificate(nullptr, &length), -121);
    EXPECT_EQ(QX120usbWriteCertificate(nullptr, 3), -121);
    EXPECT_EQ(QX120_Close(nullptr, 'S'), 0);
}
