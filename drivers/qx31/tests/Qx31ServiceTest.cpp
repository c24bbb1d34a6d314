// Service, sensor and settings operations: the bytes that reach the
// simulated unit, and the answers they bring back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Qx31Front.h"
#include "Qx31FrontSupport.h"
#include "Qx31Service.h"
#include "QxWin.h"

namespace {

// One row of a table-driven test: the call to make and the hex text of the first write it must
// cause. The call is a plain function pointer, so the lambdas in the tables cannot capture
// anything; their buffers are locals or file-level arrays. The same type serves the payload table
// and the read-command table further down.
struct PayloadCase {
    const char *name;
    int32_t (*call)();
    const char *bytes; // the first write: 0x24 and the payload
};

uint8_t g_record[64];

// 80 03 0B, the value, the 59 record bytes (all zero here) and the unused
// 64th payload byte.
const char *WriteAdBytes() {
    // Built once, on the first call, and not changed afterwards, so the pointer kept in the table
    // stays valid. Five bytes plus 60 zeros give 65: 0x24 and a full 64-byte payload.
    static std::string bytes = [] {
        std::string b = "24 80 03 0B A5";
        for (int i = 0; i < 60; ++i)
            b += " 00";
        return b;
    }();
    return bytes.c_str();
}

const PayloadCase kPayloadCases[] = {
    {"alt_f12", [] { return MIDEL_QX31_ALT_F12(); }, "24 20 10 00 00 00"},
    {"double_leafing", [] { return QX31usbConfigDoubleLeafingAndDocLength(nullptr, 1, 50, 100, 200); },
     // c = 214, X = 190 - 214 below 10: 10
     "24 20 0B 01 32 00 C8 00 0A 00 64 00 00 00 00 00 00"},
    {"double_leafing_c_capped", [] { return QX31usbConfigDoubleLeafingAndDocLength(nullptr, 7, 100, 300, 400); },
     // c = 330, X = 2 x 285 - 330 = 240
     "24 20 0B 07 64 00 90 01 F0 00 2C 01 00 00 00 00 00"},
    {"ink_detector_command", [] { return QX31usbGhostReactorSendCmd(reinterpret_cast<const uint8_t *>("\x41\x02"), 2, 0); },
     "24 20 0E 02 00 41 02"},
    {"ultrasonic_bytes", [] { return QX31usbUltrasonicSendBytes(reinterpret_cast<const uint8_t *>("T"), 1, 0); },
     "24 20 0D 01 00 54"},
    {"pinch_roller", [] { return QX31usbPinchRoller(1, 0); }, "24 20 0F 01 00 00"},
    {"light_intensity_30", [] { return QX31usbSetLightIntensity(30, 0, 30); }, "24 20 08 82 00 00"},
    {"time_sample", [] { return QX31_SetTimeSampleMICR(nullptr, 0x0123, 4); }, "24 20 07 23 01 04"},
    {"trimmer", [] { return QX31_SetTrimmerMICR(nullptr, 0x40, 2); }, "24 10 20 40 02 00"},
    {"photo_calibration", [] { return QX31usbPhotosCalibration(nullptr, 3); }, "24 10 02 03 00 00"},
    {"image_calibration_write",
     [] {
         // Two different bytes make the order visible: 0x0201 must arrive as 01 02.
         int16_t v = 0x0201;
         return QX31_ImageCalibration(nullptr, 1, &v);
     },
     "24 10 40 01 02"},
    {"history_clear", [] { return QX31_HistoryCommand(nullptr, 2, nullptr); }, "24 30 00 00 00 00"},
    {"move_motor", [] { return QX31usbMoveMotor(1, 0x0203, 1, 0); }, "24 80 03 0A 01 03 02 00 00"},
    {"beep", [] { return QX31_Beep(nullptr, 3, 0x0201, 0x0403); }, "24 03 01 03 01 02 03 04"},
    {"led", [] { return QX31_LED(nullptr, 2, 5, 0x0100); }, "24 03 02 02 05 00 00 01"},
    {"write_ad",
     [] {
         std::memset(g_record, 0, sizeof g_record);
         return QX31usbWriteAD(0xA5, g_record);
     },
     WriteAdBytes()},
    {"serial_number", [] { return QX31_SetSerialNumber(nullptr, "AB12", 8427); },
     "04 00 41 42 31 32 00 00 00 00 00 00 00 00"},
};

// The parameter comes in as a mixin because Qx31Front itself is also used by the plain TEST_F
// cases.
class Qx31Payloads : public Qx31Front, public ::testing::WithParamInterface<PayloadCase> {};

} // namespace

TEST_P(Qx31Payloads, BytesReachTheUnitAndItAccepts) {
    StartUnit();
    EXPECT_EQ(GetParam().call(), 0);
    // Stops the test here when nothing was written, since front() on an empty list is undefined.
    // Only the first write is compared; a call may send more after it.
    ASSERT_FALSE(Tapped().empty());
    EXPECT_EQ(Tapped().front(), GetParam().bytes);
    EXPECT_EQ(Qx31().busy.load(), 0);
}

// The row name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Qx31, Qx31Payloads, ::testing::ValuesIn(kPayloadCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Qx31Front, SerialNumberAccessCodeComesFromTheSettings) {
    StartUnit();
    EXPECT_EQ(QX31_SetSerialNumber(nullptr, "AB12", 1234), -2);
    // The refusal must come before any write, not as an answer from the unit.
    EXPECT_TRUE(Tapped().empty());
}

TEST_F(Qx31Front, ReadsBringTheUnitsValuesBack) {
    StartUnit();
    int16_t value = 0;
    EXPECT_EQ(QX31_ImageCalibration(nullptr, 0, &value), 0);
    EXPECT_EQ(value, 512);
    uint8_t history[40];
    // Filled with a value other than the expected one, so the zeros below can only have come from
    // the read.
    std::memset(history, 0xFF, sizeof history);
    EXPECT_EQ(QX31_HistoryCommand(nullptr, 1, history), 0);
    EXPECT_EQ(HexOf(history, 4), "00 00 00 00");
    // Both arrays are filled by one read of 8 bytes, four for each.
    uint8_t a[4] = {}, b[4] = {};
    EXPECT_EQ(QX31usbReadPhotosValue(nullptr, a, b), 0);
    EXPECT_EQ(HexOf(a, 4), "C8 C8 C8 C8"); // 200: documents in the feeder
    EXPECT_EQ(HexOf(b, 4), "C8 C8 80 00");
    int32_t size = 0;
    EXPECT_EQ(QX31usbReadScannerData('F', 0, 0, 0, &size), 0);
    EXPECT_EQ(size, 2592);
    uint8_t rear[2592] = {};
    EXPECT_EQ(QX31usbReadScannerData('B', 4, 1, sizeof rear, rear), 0);
    // The numbers fit 138 x 128 + 3 = 17667 = 0x4503, sent low byte first as 03 45.
    EXPECT_EQ(HexOf(rear, 2), "03 45"); // the unit's rear plane: offset 3, gain 138 (word 0x4503)
}

TEST_F(Qx31Front, SensorStatusAndVersion) {
    StartUnit();
    uint8_t status = 0;
    char name[20] = {};
    EXPECT_EQ(QX31usbInkDetectorStatus(&status, name), 0);
    EXPECT_EQ(status, 64);
    EXPECT_STREQ(name, "Ready");
    // Each buffer has one char more than its text, for the terminating zero.
    char n8[9] = {}, v1[4] = {}, v2[4] = {}, d8[9] = {}, s8[9] = {};
    EXPECT_EQ(QX31usbUltrasonicVersion(n8, v1, v2, d8, s8), 0);
    EXPECT_STREQ(n8, "ULTRAS01");
    EXPECT_STREQ(v1, "1.0");
    EXPECT_STREQ(v2, "2.1");
    EXPECT_STREQ(d8, "20260115");
    EXPECT_STREQ(s8, "SN000002");
    // The two sensors number their states differently: 20 has a name of its own for the ink
    // detector and 83 for the ultrasonic sensor, and in each case the other table answers
    // UnknownError.
    EXPECT_STREQ(Qx31UltrasonicStatusName(20), "UnknownError");
    EXPECT_STREQ(Qx31InkDetectorStatusName(20), "PowerFault");
    EXPECT_STREQ(Qx31UltrasonicStatusName(83), "FotoNotFreeError");
    EXPECT_STREQ(Qx31InkDetectorStatusName(83), "UnknownError");
}

TEST_F(Qx31Front, CertificateNeverOverrunsTheCallersBuffer) {
    StartUnit();
    const uint8_t cert[64] = {1, 2, 3};
    EXPECT_EQ(QX31usbWriteCertificate(cert, sizeof cert), 0);
    uint8_t small[8];
    // The size goes both ways: buffer size in, certificate size out. After the -9 it holds 64,
    // which tells the caller how much room a second try needs.
    int16_t size = sizeof small;
    EXPECT_EQ(QX31usbReadCertificate(small, &size), -9);
    EXPECT_EQ(size, 64);
    uint8_t big[128] = {};
    // Must be set again, because the failed call left 64 in it.
    size = sizeof big;
    EXPECT_EQ(QX31usbReadCertificate(big, &size), 0);
    EXPECT_EQ(HexOf(big, 3), "01 02 03");
}

// ---- command files -----------------------------------------------------------------------------------------

TEST(Qx31CommandLine, TokensCommentsAndBounds) {
    uint8_t bytes[kQx31SensorCommandMax];
    uint32_t n = 0;
    const char line[] = "41 02 # comment\n";
    ASSERT_EQ(Qx31ParseCommandLine(line, std::strlen(line), bytes, &n), 0);
    EXPECT_EQ(HexOf(bytes, n), "41 02");
    const char comment[] = "#41 02\n";
    ASSERT_EQ(Qx31ParseCommandLine(comment, std::strlen(comment), bytes, &n), 0);
    // A line with only a comment is a success with zero bytes, not an error.
    EXPECT_EQ(n, 0u);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, 7F
    // would become part of the last escape. The three bytes are the UTF-8 byte order mark, which
    // the parser skips.
    const char bom[] = "\xEF\xBB\xBF" "7F\n";
    ASSERT_EQ(Qx31ParseCommandLine(bom, std::strlen(bom), bytes, &n), 0);
    EXPECT_EQ(HexOf(bytes, n), "7F");
    // A last token of one digit at the very end: nothing past the line.
    const char tail[] = {'4', '1', ' ', 'A'};
    // This array has no terminating zero, so the parser has to stop by the length alone.
    ASSERT_EQ(Qx31ParseCommandLine(tail, sizeof tail, bytes, &n), 0);
    EXPECT_EQ(HexOf(bytes, n), "41 0A");
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += "01 ";
    EXPECT_EQ(Qx31ParseCommandLine(many.c_str(), many.size(), bytes, &n), -9);
}

TEST_F(Qx31Front, CommandFileSendsEachLine) {
    StartUnit();
    const std::string path = testing::TempDir() + "qx31_cmds_" + std::to_string(GetCurrentProcessId()) + ".txt";
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before it is loaded. The comment line and the blank line must not make the load
    // fail.
    std::ofstream(path) << "# setup\n41 02 # two bytes\n\n54\n";
    EXPECT_EQ(QX31usbInkDetectorLoadCmds(path.c_str()), 0);
    EXPECT_EQ(CountTapped("24 20 0E 02 00 41 02"), 1u);
    EXPECT_EQ(CountTapped("24 20 0E 01 00 54"), 1u);
    std::remove(path.c_str());
    EXPECT_EQ(QX31usbInkDetectorLoadCmds("/nonexistent/qx31.txt"), -49);
}

// In these cases X is twice 95 % of the first argument, less c, and not below 10: 190 - 214 gives
// 10, 570 - 330 gives 240, and 380 - 215 gives 165.
TEST_F(Qx31Front, DoubleLeafingX) {
    EXPECT_EQ(Qx31DoubleLeafingX(100, 200), 10);
    EXPECT_EQ(Qx31DoubleLeafingX(300, 400), 240);
    EXPECT_EQ(Qx31DoubleLeafingX(200, 50), 2 * 190 - 215); // c below 100 becomes 215
}

// ---- belt test ---------------------------------------------------------------------------------------------

TEST_F(Qx31Front, BeltTestFindsTheFiftyMinimaOfTheBeltSignal) {
    StartUnit();
    Qx31BeltResult result = {};
    // These three fields are inputs and must be set before the call; minima, pass and percent are
    // checked as its results.
    result.reference = 100;
    result.upper = 255;
    result.lower = 0;
    uint8_t signal[8192] = {};
    int32_t length = sizeof signal;
    EXPECT_EQ(QX31_TestCinghiaEx(&result, signal, &length), 0);
    // The flag goes low byte first, so 0x80000 becomes 00 00 08 00 after the 0x24.
    EXPECT_EQ(CountTapped("24 00 00 08 00 00"), 1u); // flag 0x80000 alone
    EXPECT_EQ(result.minima, 50);
    EXPECT_EQ(result.pass, 1);
    EXPECT_GT(result.percent, 0.0f);
    EXPECT_EQ(length, static_cast<int32_t>(sizeof signal)); // the buffer size, a multiple of 512
    EXPECT_NE(signal[0], 0);
}

// ---- firmware download ---------------------------------------------------------------------------------------

namespace {
// The callback is a plain function without a context argument, so its count has to live at file
// level and be reset before each download.
int g_progress = 0;
void CountProgress(const char *) { ++g_progress; }
} // namespace

TEST_F(Qx31Front, FirmwareRecordsGoOneByOneUntilTheEndMark) {
    StartUnit();
    const std::string path = testing::TempDir() + "qx31_fw_" + std::to_string(GetCurrentProcessId()) + ".hex";
    // Binary mode keeps the CR and the 0x1A as written. The records cover trailing text after a
    // blank, leading blanks and the 0x1A end mark; WD04 lies behind that mark, hence three
    // progress calls and not four.
    std::ofstream(path, std::ios::binary) << "WD01 first\r\n  WD02\nWD03\n\x1AWD04\n";
    g_progress = 0;
    EXPECT_EQ(QX31_DownloadFirmware(nullptr, path.c_str(), CountProgress), 0);
    EXPECT_EQ(g_progress, 3);
    // STX, the record, ETX and the XOR checksum.
    EXPECT_EQ(CountTapped("02 57 44 30 31 03 13"), 1u);
    // The checksum includes STX and ETX: 02 ^ 57 ^ 44 ^ 30 ^ 32 ^ 03 = 10. Without those two it
    // would be 11.
    EXPECT_EQ(CountTapped("02 57 44 30 32 03 10"), 1u);
    std::remove(path.c_str());
    EXPECT_EQ(QX31_DownloadFirmware(nullptr, "/nonexistent/qx31.hex", nullptr), -63);
}

// ---- read commands ----------------------------------------------------------------------------------------

namespace {

// Shared target for the reads below. Its contents are not checked there, only the command that
// asked for them.
uint8_t g_read[512];

// 28, read type, selector bytes, zeros, the length (32-bit) at byte 12.
const PayloadCase kReadCases[] = {
    {"time_sample", [] { return QX31_ReadTimeSampleMICR(nullptr, 7, g_read, 2); },
     "28 F3 07 00 00 00 00 00 00 00 00 00 02 00 00 00"},
    {"trimmer", [] { return QX31_ReadTrimmerMICR(nullptr, 9, g_read, 3); },
     "28 F4 09 00 00 00 00 00 00 00 00 00 03 00 00 00"},
    {"pwm", [] { return QX31usbGetPWMValues(3, 1, 60, g_read); }, "28 10 03 00 01 00 00 00 00 00 00 00 3C 00 00 00"},
    {"history", [] { return QX31_HistoryCommand(nullptr, 1, g_read); },
     "28 F5 00 00 00 00 00 00 00 00 00 00 24 00 00 00"},
    {"image_value",
     [] {
         int16_t v = 0;
         return QX31_ImageCalibration(nullptr, 0, &v);
     },
     "28 F7 00 00 00 00 00 00 00 00 00 00 02 00 00 00"},
    {"photos", [] { return QX31usbReadPhotosValue(nullptr, g_read, g_read + 4); },
     "28 FA 00 00 00 00 00 00 00 00 00 00 08 00 00 00"},
    {"ultrasonic_answer", [] { return QX31usbUltrasonicReceiveBytes(g_read, 10, 700, 0); },
     "28 F8 0A 00 00 00 00 00 00 00 00 00 0A 00 00 00"},
    {"ink_detector_answer", [] { return QX31usbGhostReactorReadValue(g_read, 4, 3000); },
     "28 FE 04 00 00 00 00 00 00 00 00 00 04 00 00 00"},
    {"certificate_size",
     [] {
         // The size is fetched first by a read of its own, so the first command asks for just 2
         // bytes although the buffer holds 512.
         int16_t size = sizeof g_read;
         return QX31usbReadCertificate(g_read, &size);
     },
     "28 FB 00 00 00 00 00 00 00 00 00 00 02 00 00 00"},
};

class Qx31ReadCommands : public Qx31Front, public ::testing::WithParamInterface<PayloadCase> {};

} // namespace

TEST_P(Qx31ReadCommands, ReadCommandReachesTheUnit) {
    StartUnit();
    EXPECT_EQ(GetParam().call(), 0);
    ASSERT_FALSE(Tapped().empty());
    // The whole 16-byte command is compared, so stray bytes in the zero part also fail. For pwm, 3
    // and 1 land at bytes 2 and 4, and the length 60 at byte 12 as 3C 00 00 00.
    EXPECT_EQ(Tapped().front(), GetParam().bytes);
}

// The prefix matches the payload suite, but the suite name differs, so rows such as trimmer and
// time_sample may appear in both tables.
INSTANTIATE_TEST_SUITE_P(Qx31, Qx31ReadCommands, ::testing::ValuesIn(kReadCases),
                         [](const auto &p) { return std::string(p.param.name); });
