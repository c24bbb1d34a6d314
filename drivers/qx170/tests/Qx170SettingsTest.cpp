// QX170 settings operations: the bytes each sends, its argument checks
// before any exchange, and the replies of its edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Run.h"
#include "Qx170Support.h"
#include "QxApi.h"

namespace {

// Fixture for checking settings operations by the bytes they write. The tests start the simulated
// unit, empty the tapped write log, call an operation and compare its reply and the logged hex
// text. Because refusals are expected to leave the log empty, the same log also shows that an
// argument check came before any exchange.
class Qx170Settings : public Qx170Sim {
protected:
    // The log is cleared last so that the writes made while opening do not count as the
    // operation's own. A failed ASSERT here only returns from this helper, not from the test that
    // called it.
    void Open(const std::string &scenario = "documents 1\n") {
        StartUnit(scenario);
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
        ClearTapped();
    }
    // Gives an empty string when nothing was written, so the comparison fails normally instead of
    // calling back() on an empty vector.
    static std::string Last() {
        const std::vector<std::string> t = Tapped();
        return t.empty() ? "" : t.back();
    }
};

// Arguments are chosen so that each conversion shows in the bytes. Words go low byte first (0x0102
// as 02 01), intensity 30 is sent as 0x82, or 130, and the wait flag 9 is reduced to 01.
// Sensibility 0x105 keeps only its low byte 05, motors 1, 2, 3 go out as 02 01 03, and calibration
// 0x1AB is split into its two low nibbles, 0B and 0A.
TEST_F(Qx170Settings, CommandBytes) {
    Open();
    const struct {
        std::function<int32_t()> call;
        const char *wire; // the last command written
    } cases[] = {
        {[] { return QX170usbSetLightIntensity(30); }, "24 20 0C 82 00 00"},
        {[] { return QX170usbBeep(nullptr, 3, 0x0102, 0x0304); }, "23 03 01 03 02 01 04 03"},
        {[] { return QX170usbLED(nullptr, 2, 5, 6); }, "23 03 02 02 05 00 06 00"},
        {[] { return QX170_DisableWaitDocument(nullptr, 9); }, "24 20 02 01 00 00"},
        {[] { return QX170_DoubleLeafingSensibility(nullptr, 0x105); }, "24 20 04 05 00 00"},
        {[] { return QX170usbSetLeaferDeltaThrust(0x0203); }, "24 20 0E 03 02 00"},
        {[] { return QX170_SetScannerLight(nullptr, 7); }, "24 20 05 07 00 00"},
        {[] { return QX170_SetUnitSpeed(nullptr, 1); }, "24 20 20 01 00 00"},
        {[] { return QX170usbTestElectromagnet(4); }, "24 20 03 04 00 00"},
        {[] { return QX170_TestMotors(1, 2, 3); }, "24 20 06 02 01 03"},
        {[] { return QX170_PhotosCalibration(nullptr, 1, 9); }, "24 10 01 01 09 00"},
        {[] { return QX170_ScannerCalibration(nullptr, 0x1AB); }, "24 10 80 0B 0A 00"},
        {[] { return QX170_ConfigDoubleLeafing(nullptr, 0, 5, 0); }, "24 20 08 01 00 00"},
        {[] { return QX170_HistoryCommand(nullptr, 2, nullptr); }, "24 20 80 00 00 00"},
        {[] { return QX170_SetDiagnosticMode(nullptr, 2); }, "24 20 0A 02 00 00"},
        {[] {
             // The selector 3 comes before the data here, and one zero fills the command to seven
             // bytes.
             const uint8_t d[2] = {7, 8};
             return QX170usbSetPWMValues(3, d, 2);
         },
         "24 10 10 03 07 08 00"},
        {[] {
             // Without a selector the data starts right after the operation byte, so two zeros are
             // needed to reach the same seven bytes.
             const uint8_t d[2] = {7, 8};
             return QX170usbSetPWMDoubleLeafing(d, 2);
         },
         "24 20 11 07 08 00 00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.wire;
        // The log is not cleared between rows. No two rows expect the same bytes, so a call that
        // writes nothing is still caught by the previous row's command.
        EXPECT_EQ(Last(), c.wire);
    }
}

// Argument errors answer before any exchange, and the busy flag is free
// again after each.
TEST_F(Qx170Settings, ArgumentErrors) {
    Open();
    // Several rows sit one step past a value that CommandBytes accepts: intensity 31 after 30, LED
    // 3 after 2, scanner light 8 after 7, speed 2 after 1. The first row has type 2 together with
    // value 99 and must answer -35, so the type is judged before the value. In the -96 row the
    // minimum length 3 exceeds the maximum 2.
    const struct {
        std::function<int32_t()> call;
        int32_t reply;
    } cases[] = {
        {[] { return QX170_ConfigDoubleLeafing(nullptr, 2, 99, 0); }, -35},
        {[] { return QX170_ConfigDoubleLeafing(nullptr, 0, 8, 0); }, -72},
        {[] { return QX170_ConfigDoubleLeafingAndDocLength(nullptr, 2, 0, 1, 2, 0); }, -35},
        {[] { return QX170_ConfigDoubleLeafingAndDocLength(nullptr, 0, 101, 1, 2, 0); }, -72},
        {[] { return QX170_ConfigDoubleLeafingAndDocLength(nullptr, 0, 50, 3, 2, 0); }, -96},
        {[] { return QX170usbSetLightIntensity(31); }, -72},
        {[] { return QX170usbLED(nullptr, 3, 0, 0); }, -125},
        {[] { return QX170_SetScannerLight(nullptr, 8); }, -9},
        {[] { return QX170_PhotosCalibration(nullptr, 3, 0); }, -9},
        {[] { return QX170_SetUnitSpeed(nullptr, 2); }, -93},
        {[] { return QX170_HistoryCommand(nullptr, 1, nullptr); }, -61},
        {[] { return QX170_HistoryCommand(nullptr, 3, nullptr); }, -60},
        {[] { return QX170_ModifyPWMUltraViolet(nullptr, 0, 1, 0); }, -102},
        {[] { return QX170_ModifyPWMUltraViolet(nullptr, 201, 1, 0); }, -102},
        // A password type the unit has no command for is the caller's error.
        {[] { return QX170usbSetPassword(nullptr, 5, 0, "x", 1); }, -68},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.reply);
        EXPECT_EQ(Qx170().fBusy.load(), 0);
    }
    // Checked once after the loop, since the log gathers the writes of every row.
    EXPECT_TRUE(Tapped().empty());
    QX170_Close(nullptr);
    // On a closed unit a bad argument still answers -72, and only a valid one gets as far as -30;
    // this fixes the order of the two checks.
    EXPECT_EQ(QX170usbSetLightIntensity(31), -72);
    EXPECT_EQ(QX170usbSetLightIntensity(30), -30);
}

TEST_F(Qx170Settings, DoubleFeedAndDocumentLength) {
    Open();
    // Newer firmware: docMax 200 and docMin 100 give L 214 and M 10, and
    // the step counts 616 and 28.
    uint8_t cmd[14];
    EXPECT_EQ(Qx170DocLengthCommand(0, 50, 100, 200, 0, cmd), 10);
    // After 20 0B come six words, low byte first: the value 50, the steps 616 and 28, L 214, M 10
    // and the minimum length 100.
    EXPECT_EQ(HexOf(cmd, 14), "20 0B 32 00 68 02 1C 00 D6 00 0A 00 64 00");
    ASSERT_EQ(QX170_ConfigDoubleLeafingAndDocLength(nullptr, 7, 50, 100, 200, 0), 0);
    const std::vector<std::string> t = Tapped();
    ASSERT_EQ(t.size(), 2u);
    // Type 7 sends FF FF in place of the value 50 but keeps the length words, and a second
    // command, 08 with 00, must follow.
    EXPECT_EQ(t[0], "24 20 0B FF FF 68 02 1C 00 D6 00 0A 00 64 00");
    EXPECT_EQ(t[1], "24 20 08 00 00 00");
    // Older firmware: one level from the value.
    Qx170().fDoubleLeafingOld = 1;
    // The pair 50 and 51 pins a boundary between levels 4 and 5; 33 and 68 give levels 2 and 6.
    const struct {
        int32_t value;
        const char *wire;
    } old[] = {{50, "24 20 04 04 00 00"}, {51, "24 20 04 05 00 00"}, {33, "24 20 04 02 00 00"},
               {68, "24 20 04 06 00 00"}};
    for (const auto &c : old) {
        // Clearing for each row makes front() the first command of this call.
        ClearTapped();
        ASSERT_EQ(QX170_ConfigDoubleLeafingAndDocLength(nullptr, 1, c.value, 100, 200, 0), 0);
        EXPECT_EQ(Tapped().front(), c.wire) << c.value;
    }
    // The flag lives in the driver state behind Qx170(), not in the fixture, so the test puts it
    // back itself.
    Qx170().fDoubleLeafingOld = 0;
}

// The history lands inside the caller's record: a 52-byte one keeps its
// offset 52, a 56-byte one gets the counter of offset 24 there too.
TEST_F(Qx170Settings, HistoryStaysInsideTheRecord) {
    Open();
    for (int16_t size : {52, 56, 8}) {
        // The buffer is larger than any size announced in its first two bytes, and the 0xEE fill
        // reveals writes beyond that size.
        std::vector<uint8_t> record(64, 0xEE);
        std::memcpy(record.data(), &size, 2);
        ASSERT_EQ(QX170_HistoryCommand(nullptr, 1, record.data()), 0);
        uint32_t at4 = 0, at24 = 0, at48 = 0, at52 = 0;
        std::memcpy(&at4, &record[4], 4);
        std::memcpy(&at24, &record[24], 4);
        std::memcpy(&at48, &record[48], 4);
        std::memcpy(&at52, &record[52], 4);
        EXPECT_EQ(at4, 1001u);
        // Eight bytes have room only for the counter at offset 4, which ends at 4 + 4 = 8; the
        // later offsets must still hold the fill.
        if (size == 8) {
            EXPECT_EQ(record[8], 0xEE);
            continue;
        }
        EXPECT_EQ(at24, 1006u);
        EXPECT_EQ(at48, 1004u);
        // The counter at 52 needs 52 + 4 = 56 bytes, so a 52-byte record keeps its fill there.
        EXPECT_EQ(at52, size == 56 ? 1006u : 0xEEEEEEEEu);
        EXPECT_EQ(record[8], 0xEE); // never written
        EXPECT_EQ(record[56], 0xEE);
    }
}

// The status call takes no busy flag: it answers while a run holds it.
TEST_F(Qx170Settings, StatusWhileARunHoldsTheUnit) {
    Open("documents 3 lines=300\n");
    ASSERT_EQ(QX170_AutoDocHandle(nullptr, 0, 0, 1, 2, 1, 0, 0, 'X', 7, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 10, 'W', 0,
                                  0, 0, 0),
              0);
    BYTE sense = 0xFF, status[4] = {};
    EXPECT_EQ(QX170_PeripheralStatus(nullptr, &sense, status), 0);
    // Intensity 3 is within range, so -11 can only come from the busy flag. Ask before draining,
    // because the flag is released when the run ends.
    EXPECT_EQ(QX170usbSetLightIntensity(3), -11);
    // Three documents and the end record take four calls; the bound of ten keeps a run that never
    // reports its end from looping forever.
    for (int i = 0; i < 10; ++i) {
        char codeline[256];
        if (QX170_GetDocData(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, codeline, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
    }
    int32_t r = 0;
    QX170_Wait(nullptr, &r, nullptr);
    // 1 is the reply of a run that ended on an empty feeder.
    EXPECT_EQ(r, 1);
    Qx170StopRun();
}

} // namespace

namespace {

// The settings, printing and service exports reach the driver's operations
// through its table: the unit gets the operation's bytes, and the
// driver's argument checks answer through the frame.
TEST_F(Qx170Settings, ExportsReachTheOperations) {
    // Only the unit is started here, since QXConnect has to do the opening through the exports.
    StartUnit("documents 1\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX170, &h), 0);
    // Bytes and refusals match the direct calls in the tests above for the same arguments, so a
    // mismatch only here points to the export path.
    ExpectWires({
        {"beep", [h] { return QXBeep(h, nullptr, 3, 0x0102, 0x0304); }, 0, "23 03 01 03 02 01 04 03"},
        {"LED", [h] { return QXLED(h, nullptr, 2, 5, 6); }, 0, "23 03 02 02 05 00 06 00"},
        {"LED 3", [h] { return QXLED(h, nullptr, 3, 5, 6); }, -125, ""},
        {"speed", [h] { return QXSetUnitSpeed(h, nullptr, 1); }, 0, "24 20 20 01 00 00"},
        {"speed 2", [h] { return QXSetUnitSpeed(h, nullptr, 2); }, -93, ""},
        {"no wait", [h] { return QXDisableWaitDocument(h, nullptr, 9); }, 0, "24 20 02 01 00 00"},
        {"light", [h] { return QXSetScannerLight(h, nullptr, 7); }, 0, "24 20 05 07 00 00"},
        {"intensity", [h] { return QXSetLightIntensity(h, nullptr, 30); }, 0, "24 20 0C 82 00 00"},
        {"magnet", [h] { return QXTestElectromagnet2(h, 0, 4, 0); }, 0, "24 20 03 04 00 00"},
        {"motors", [h] { return QXTestMotor(h, 1, 2, 3); }, 0, "24 20 06 02 01 03"},
        {"photos", [h] { return QXPhotosCalibrationEx(h, nullptr, 1, 9); }, 0, "24 10 01 01 09 00"},
        {"diagnostic", [h] { return QXSetDiagnosticMode(h, 0, 2); }, 0, "24 20 0A 02 00 00"},
        {"multi-line", [h] {
             return QXLoadMultiStrings(h, nullptr, 'N', "AB", 2, 'X', nullptr, 0, 'X', nullptr, 0, 'X', nullptr, 0);
         },
         0, nullptr},
    });
    // Starting from -1 makes the lower bound fail if the call reports success without storing a
    // reading.
    int32_t value = -1;
    EXPECT_EQ(QXReadFeederMotorAD(h, nullptr, &value), 0);
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 0xFFFF);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace
