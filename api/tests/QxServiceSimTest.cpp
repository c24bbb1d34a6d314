// The settings, printing, diagnostics and service exports end to end through
// the QX31 front end against the simulated QX31: the payload bytes the
// unit receives, written out as the unit's command set defines them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QxApi.h"
#include "services/QxLibraries.h"
#include "QxApiTestSupport.h"
#include "QxSim.h"
#include "QxSimulatedQx31.h"
#include "QxWin.h"

// Declared at global scope on purpose: inside the unnamed namespace below, the same line would
// name a different variable and would not link to the library's one. The ultraviolet test reads it
// to see what a call has set.
extern int UVHighContrast;

namespace {

// The function-local static loads the module on the first call and keeps that one handle for later
// calls, so every lookup goes to the same simulator instance.
HMODULE SimModule() {
    static HMODULE module = LoadLibraryA((QxTestBinDir() + "/QxSim.dll").c_str());
    return module;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    // Four characters hold the longest piece, a space, two digits and the terminator. The space
    // goes before each byte but the first, so the result has no blank at either end and can be
    // compared with the table's strings directly.
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
        s += b;
    }
    return s;
}

// The payload of the last set window the unit took.
std::string LastPayload() {
    // The control function is looked up by name at run time, and decltype takes its pointer type
    // from the declaration. The two bracketed answers below are no hex text, so a comparison with
    // an expected payload fails and shows the reason.
    auto last = reinterpret_cast<decltype(&QxSimQx31LastSetWindow)>(GetProcAddress(SimModule(), "QxSimQx31LastSetWindow"));
    if (last == nullptr)
        return "(no control)";
    std::vector<uint8_t> p(512);
    // The reply is the payload's length, or negative when there is no unit. The buffer is cut to
    // that length before it is turned into text, so none of the 512 prepared zeros are taken for
    // payload.
    const INT n = last(0, p.data(), static_cast<DWORD>(p.size()));
    if (n < 0)
        return "(no unit)";
    p.resize(static_cast<size_t>(n));
    return Hex(p);
}

// Restarts the library once for the suite, then connects a simulated unit for each test and closes
// it afterwards. The tests address the unit as handle 0, so a test that leaves another connection
// open would disturb the next one if TearDown did not empty that slot.
class Qx31Service : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RestartLibraryIn(QxTestBinDir()); }

    void SetUp() override {
        sim_.SelectAndConnect(3, "qx_service");
        // A skip or fatal failure raised inside SelectAndConnect only leaves that helper, so it
        // has to be asked for here. GoogleTest then passes over the test body but still runs
        // TearDown.
        if (IsSkipped() || HasFatalFailure())
            return;
        DVKSetCartridgeWarning(0, 0);
    }

    void TearDown() override {
        // Disconnects until the call answers something other than 0, which also covers a test that
        // opened the unit itself. The simulator is released only after that.
        while (QXDisconnect(0, nullptr) == 0) {
        }
        sim_.Release();
    }

    // Runs one document through the unit with fixed settings; only validate varies. The print test
    // passes 1 to have the loaded string printed, the tests that just need a document to have
    // passed give 0.
    static int32_t Feed(SHORT validate) {
        return QXDocHandle(0, nullptr, 0, validate, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr);
    }

    // The size field is filled in before the call, after the memset that would wipe it. EXPECT is
    // used because the ASSERT macros return without a value and do not compile in a function that
    // returns a structure.
    static QX_UNIT_HISTORY History() {
        QX_UNIT_HISTORY u;
        memset(&u, 0, sizeof u);
        u.size = sizeof u;
        EXPECT_EQ(QXUnitHistory(0, nullptr, &u), 0);
        return u;
    }

    SimulatedQx31 sim_;
};

// One call with its expected reply and payload. The lambdas capture nothing, so they convert to
// the plain function pointer, and the payload must be spelled as Hex writes it: capitals, single
// spaces.
struct PayloadCase {
    const char *name;
    int32_t (*call)();
    int32_t reply;
    const char *payload;
};

// Two-byte numbers go out low byte first, so 444 is BC 01 and 300 is 2C 01; the exception is
// QXMoveMotor, whose 0x0123 stays 01 23. Arguments may also change places: QXSetTrimmerMICR takes
// 7, 0x41 and sends 41 07. The two sensor commands carry a two-byte length before their data.
const PayloadCase kPayloads[] = {
    // LED mode 0 with both times 444 (0x01BC).
    {"QXLED type 0", [] { return QXLED(0, nullptr, 0, 5, 6); }, 0, "03 02 00 BC 01 BC 01"},
    {"QXLED type 2", [] { return QXLED(0, nullptr, 2, 5, 6); }, 0, "03 02 01 05 00 06 00"},
    {"QXBeep", [] { return QXBeep(0, nullptr, 2, 100, 50); }, 0, "03 01 02 64 00 32 00"},
    // The lamp takes intensity + 100.
    {"QXSetLightIntensity 30", [] { return QXSetLightIntensity(0, nullptr, 30); }, 0, "20 08 82 00 00"},
    {"MIDELTestPWMScanner 150", [] { return MIDELTestPWMScanner(0, nullptr, 150); }, 0, "20 08 96 00 00"},
    {"MIDELTestPWMScanner 0", [] { return MIDELTestPWMScanner(0, nullptr, 0); }, 0, "20 08 00 00 00"},
    // Type, Value, 0, DocMax 200, X 10 (2 x 95 - 214 raised to 10), DocMin 100, five zeros.
    {"QXConfigDoubleLeafingAndDocLength",
     [] { return QXConfigDoubleLeafingAndDocLength(0, nullptr, 1, 50, 100, 200); }, 0,
     "20 0B 01 32 00 C8 00 0A 00 64 00 00 00 00 00 00"},
    // DocMax 400: c is held at 330; X = 2 x 285 - 330 = 240.
    {"QXConfigDoubleLeafingAndDocLengthEx long",
     [] { return QXConfigDoubleLeafingAndDocLengthEx(0, nullptr, 0, 70, 300, 400, 0); }, 0,
     "20 0B 00 46 00 90 01 F0 00 2C 01 00 00 00 00 00"},
    {"MIDELPinchRoller", [] { return MIDELPinchRoller(0, 1); }, 0, "20 0F 01 00 00"},
    {"QXMoveMotor", [] { return QXMoveMotor(0, 1, 0x0123, 1); }, 0, "80 03 0A 01 23 01 00 00"},
    {"QXPhotosCalibration", [] { return QXPhotosCalibration(0, nullptr, 3); }, 0, "10 02 03 00 00"},
    {"QXSetTrimmerMICR", [] { return QXSetTrimmerMICR(0, nullptr, 7, 0x41); }, 0, "10 20 41 07 00"},
    {"QXSetTimeSampleMICR", [] { return QXSetTimeSampleMICR(0, nullptr, 9, 0x0302); }, 0, "20 07 02 03 09"},
    {"QXImageCalibration write",
     [] {
         // The value is passed by address because the same call also reads it: third argument 1
         // writes, 0 reads, as the MICR test does.
         SHORT v = 0x0234;
         return QXImageCalibration(0, nullptr, 1, &v);
     },
     0, "10 40 34 02"},
    {"QXInkDetectionSendCmd", [] { static const BYTE c[] = {'V', 1}; return QXInkDetectionSendCmd(0, c, 2); }, 0,
     "20 0E 02 00 56 01"},
    {"QXSendBytes", [] { static const BYTE c[] = {'S', 2, 3}; return QXSendBytes(0, c, 3); }, 0,
     "20 0D 03 00 53 02 03"},
};

TEST_F(Qx31Service, PayloadsTheUnitReceives) {
    for (const PayloadCase &k : kPayloads) {
        // Names the row in a failure message, which would otherwise give only the shared line of
        // the loop.
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.call(), k.reply);
        // The simulator hands out only the last set window, so the payload has to be read before
        // the next row's call replaces it.
        EXPECT_EQ(LastPayload(), k.payload);
    }
}

TEST_F(Qx31Service, RefusedArgumentsReachNoUnit) {
    // The accepted beep leaves a known payload behind. A refused call that still sent its own set
    // window would replace it and fail the comparison after the refusals.
    ASSERT_EQ(QXBeep(0, nullptr, 1, 10, 10), 0);
    const std::string before = LastPayload();
    // One step past the limit: the table above shows 30 being accepted.
    EXPECT_EQ(QXSetLightIntensity(0, nullptr, 31), -72);
    EXPECT_EQ(MIDELTestPWMScanner(0, nullptr, 201), -72);
    EXPECT_EQ(QXMoveMotor(0, 2, 10, 1), -128);
    EXPECT_EQ(QXConfigDoubleLeafingAndDocLength(0, nullptr, 1, 101, 100, 200), -72);
    // Both lengths are given in the wrong order here, minimum 150 above maximum 100, which has its
    // own reply apart from the out-of-range -72.
    EXPECT_EQ(QXConfigDoubleLeafingAndDocLength(0, nullptr, 1, 50, 150, 100), -96);
    EXPECT_EQ(QXLED(0, nullptr, 5, 0, 0), -125);
    EXPECT_EQ(LastPayload(), before);
    // The refusals left the driver free.
    EXPECT_EQ(QXBeep(0, nullptr, 1, 10, 10), 0);
}

TEST_F(Qx31Service, AnEmptyPrintStringPrintsNothing) {
    // The counter may already hold earlier prints, so the test compares with this starting value
    // and not with a fixed number.
    const int32_t printed = History().doc_printed;
    ASSERT_EQ(QXLoadString(0, nullptr, 'N', 5, "HELLO"), 0);
    ASSERT_EQ(Feed(1), 0);
    EXPECT_EQ(History().doc_printed, printed + 1);
    // Length 0 takes back the string loaded before. The second document is fed with the same
    // validate value as the first, so the unchanged counter can only come from the emptied string.
    QXLoadString(0, nullptr, 'N', 0, "");
    ASSERT_EQ(Feed(1), 0);
    EXPECT_EQ(History().doc_printed, printed + 1);
    EXPECT_EQ(LastPayload().substr(0, 2), "00") << "the last set window was the document";
}

TEST_F(Qx31Service, HistoryReadAndClear) {
    // Feeding a document first makes the count at least 1, so the zero after the clear shows a
    // change.
    ASSERT_EQ(Feed(0), 0);
    QX_UNIT_HISTORY u = History();
    EXPECT_GE(u.doc_processed, 1);
    BYTE record[40];
    // Command 2 clears the counters. A command outside the known ones and a null record are
    // refused with different replies at the end.
    EXPECT_EQ(QXHistoryCommand(0, nullptr, 2, record), 0);
    EXPECT_EQ(LastPayload(), "30 00 00 00 00");
    u = History();
    EXPECT_EQ(u.doc_processed, 0);
    EXPECT_EQ(u.power_on_count, 0);
    EXPECT_EQ(QXHistoryCommand(0, nullptr, 3, record), -60);
    EXPECT_EQ(QXHistoryCommand(0, nullptr, 1, nullptr), -61);
}

TEST_F(Qx31Service, SerialNumberNeedsItsAccessCode) {
    ASSERT_EQ(QXBeep(0, nullptr, 1, 10, 10), 0);
    // The refused code must stop the call before anything is sent, so the beep's payload is still
    // the last one.
    const std::string before = LastPayload();
    EXPECT_EQ(QXSetSerialNumber(0, nullptr, "QX31TEST0001", 1234), -2);
    EXPECT_EQ(LastPayload(), before);
    EXPECT_EQ(QXSetSerialNumber(0, nullptr, "QX31TEST0001", 8427), 0);
}

TEST_F(Qx31Service, CertificateWrittenAndReadBack) {
    std::vector<BYTE> cert(100);
    // Multiplying by 7 wraps at 256, for example 37 x 7 = 259 is stored as 3. Since 7 is odd, all
    // 100 bytes differ, and a shifted or repeated part would show up in the comparison.
    for (size_t i = 0; i < cert.size(); ++i)
        cert[i] = static_cast<BYTE>(i * 7);
    EXPECT_EQ(QXWriteCertificate(0, nullptr, cert.data(), static_cast<int32_t>(cert.size())), 0);
    std::vector<BYTE> back(256);
    // Goes in as the buffer's capacity, 256, and comes back as the certificate's length, 100.
    SHORT length = static_cast<SHORT>(back.size());
    EXPECT_EQ(QXReadCertificate(0, nullptr, back.data(), &length), 0);
    ASSERT_EQ(length, 100);
    back.resize(100);
    EXPECT_EQ(back, cert);
    EXPECT_EQ(QXReadCertificate(0, nullptr, nullptr, &length), -121);
}

TEST_F(Qx31Service, SensorStatusVersionAndByteChannels) {
    BYTE status = 0;
    char name[20] = {};
    EXPECT_EQ(QXInkDetectorStatus(0, &status, name), 0);
    EXPECT_EQ(status, 64);
    EXPECT_STREQ(name, "Ready");
    EXPECT_EQ(QXUltrasonicDLStatus(0, &status, name), 0);
    EXPECT_STREQ(name, "Ready");
    // Each row has room for eight characters and a zero byte. The checks build strings of a fixed
    // width, so they look only at that many characters and not at what follows them.
    char v[5][9] = {};
    EXPECT_EQ(QXInkDetectorVersion(0, v[0], v[1], v[2], v[3], v[4], nullptr), 0);
    EXPECT_EQ(std::string(v[0], 8), "INKDET01");
    EXPECT_EQ(std::string(v[1], 3), "1.2");
    EXPECT_EQ(std::string(v[2], 3), "3.4");
    EXPECT_EQ(std::string(v[3], 8), "20260115");
    EXPECT_EQ(std::string(v[4], 8), "SN000001");
    // Wiped so that the second sensor's version cannot be satisfied by text left from the first.
    memset(v, 0, sizeof v);
    EXPECT_EQ(QXUltrasonicSensorVersion(0, v[0], v[1], v[2], v[3], v[4], nullptr), 0);
    EXPECT_EQ(std::string(v[0], 8), "ULTRAS01");
    // A command and the sensor's answer to it.
    static const BYTE cmd[] = {'T'};
    BYTE answer[1] = {};
    EXPECT_EQ(QXInkDetectionSendCmd(0, cmd, 1), 0);
    EXPECT_EQ(QXInkDetectionReadBytes(0, answer, 1, 3000), 0);
    EXPECT_EQ(answer[0], 64);
    EXPECT_EQ(QXSendBytes(0, cmd, 1), 0);
    // Both sensors answer 64, so the old answer is cleared before the second channel is read.
    answer[0] = 0;
    EXPECT_EQ(QXReceiveBytes(0, answer, 1, 700), 0);
    EXPECT_EQ(answer[0], 64);
    EXPECT_EQ(QXSendBytes(0, cmd, 0), -121);
}

TEST_F(Qx31Service, SensorCommandFiles) {
    TempFolder folder;
    // The hash ends a line's data wherever it stands, and the rest is read as hex bytes. The same
    // file goes to both sensors and differs only in the second payload byte, 0E or 0D.
    WriteFile(folder / "ink.txt", "# a comment line sends nothing\n41 02 # two bytes\n");
    EXPECT_EQ(QXInkDetectorLoadCmds(0, (folder / "ink.txt").c_str()), 0);
    EXPECT_EQ(LastPayload(), "20 0E 02 00 41 02");
    EXPECT_EQ(QXUltrasonicLoadCmds(0, (folder / "ink.txt").c_str()), 0);
    EXPECT_EQ(LastPayload(), "20 0D 02 00 41 02");
    EXPECT_EQ(QXInkDetectorLoadCmds(0, (folder / "none.txt").c_str()), -49);
}

TEST_F(Qx31Service, ADRecordWrittenAndReadBack) {
    BYTE record[64] = {};
    // Reads the record before changing it, so the bytes not touched here go back as the unit gave
    // them. Bytes 0 and 58 are then read into a fresh, zeroed buffer.
    EXPECT_EQ(QXReadAD(0, record), 0);
    EXPECT_EQ(record[0], 0x40);
    record[0] = 0x11;
    record[58] = 0x22;
    EXPECT_EQ(QXWriteAD(0, 0x155, record), 0);
    BYTE again[64] = {};
    EXPECT_EQ(QXReadAD(0, again), 0);
    EXPECT_EQ(again[0], 0x11);
    EXPECT_EQ(again[58], 0x22);
}

TEST_F(Qx31Service, PhotoSensorsAndPwm) {
    BYTE first[4] = {}, second[4] = {};
    EXPECT_EQ(QXReadPhotosValue(0, nullptr, first, second), 0);
    EXPECT_EQ(first[0], 0xC8) << "documents in the feeder";
    EXPECT_EQ(second[2], 0x80);
    BYTE pwm[16] = {};
    EXPECT_EQ(QXGetPWMValues(0, 2, 0, 16, pwm), 0);
    EXPECT_EQ(pwm[0], 32);
    // The last of the sixteen requested bytes is checked as well as the first, which shows that
    // the whole range was filled.
    EXPECT_EQ(pwm[15], 47);
}

TEST_F(Qx31Service, MicrValuesAndSignalOfADocument) {
    BYTE trimmer[2] = {};
    ASSERT_EQ(QXSetTrimmerMICR(0, nullptr, 3, 0x55), 0);
    EXPECT_EQ(QXReadTrimmerMICR(0, nullptr, 0, trimmer, 2), 0);
    // The two values come back in payload order, the second argument of the set call first.
    EXPECT_EQ(trimmer[0], 0x55);
    EXPECT_EQ(trimmer[1], 3);
    SHORT value = 0;
    EXPECT_EQ(QXImageCalibration(0, nullptr, 0, &value), 0);
    EXPECT_EQ(value, 512);
    ASSERT_EQ(Feed(0), 0);
    std::vector<BYTE> signal(8192);
    // In goes the buffer's capacity, out comes the number of signal bytes.
    int32_t length = static_cast<int32_t>(signal.size());
    EXPECT_EQ(QXReadE13BSignal(0, nullptr, signal.data(), &length), 0);
    EXPECT_GT(length, 0);
}

TEST_F(Qx31Service, BeltTestAndScannerData) {
    std::vector<BYTE> signal(8192);
    int32_t length = static_cast<int32_t>(signal.size());
    EXPECT_EQ(QXTestCinghia(0, nullptr, signal.data(), &length), 0);
    EXPECT_NE(signal[0], 0);
    int32_t size = 0;
    EXPECT_EQ(QXReadScannerData(0, 'F', 0, 0, 0, &size), 0);
    EXPECT_EQ(size, 2592);
    EXPECT_EQ(QXReadScannerData(0, 'F', 1, 0, 0, &size), -111);
}

TEST_F(Qx31Service, FirmwareRecordsReachTheUnitWithProgress) {
    TempFolder folder;
    WriteFile(folder / "fw.hex", "WD01 first\r\nWD02\n");
    // A lambda that becomes a function pointer cannot capture a local, but it may use a static.
    // The initial value is given only once per process, so the counter is set to 0 separately for
    // repeated runs.
    static int progress;
    progress = 0;
    EXPECT_EQ(QXDownloadFirmware(0, nullptr, (folder / "fw.hex").c_str(), [](const char *) { ++progress; }), 0);
    // One call per record: the file has two, one ending in CR LF with text after the record and
    // one ending in LF.
    EXPECT_EQ(progress, 2);
    EXPECT_EQ(QXDownloadFirmware(0, nullptr, (folder / "none.hex").c_str(), nullptr), -63);
}

TEST_F(Qx31Service, UltravioletContrastReachesTheImageBuilders) {
    const int was = UVHighContrast;
    EXPECT_EQ(QXModifyPWMUltraViolet(0, nullptr, 50, 1, 0), 0);
    EXPECT_EQ(UVHighContrast, 1);
    // The variable outlives the test, so its former value is put back through the same call.
    QXModifyPWMUltraViolet(0, nullptr, 50, was, 0);
}

TEST_F(Qx31Service, ScannerCalibrationWithoutTheServiceLibraryLeavesTheUnitOpen) {
    const int32_t reply = QXScannerCalibration2(0, nullptr, 1, 0);
    // The build puts the real service library beside QxApi; without it the
    // call must answer -17 before the unit is touched.
    if (QxLibraryModule(QxLib::DvkService) == nullptr)
        EXPECT_EQ(reply, -17);
    // Whichever way the calibration answered, the unit must still take commands.
    EXPECT_EQ(QXBeep(0, nullptr, 1, 10, 10), 0);
}

TEST_F(Qx31Service, UsbConnectFillsSlotZero) {
    // Empties the slot SetUp filled, so that the new connection can get number 0. The handle
    // starts at 77 so that a 0 must have been written by the call.
    while (QXDisconnect(0, nullptr) == 0) {
    }
    SHORT h = 77;
    EXPECT_EQ(QXUSBConnect(31, &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(QXBeep(h, nullptr, 1, 10, 10), 0);
}

}  // namespace
