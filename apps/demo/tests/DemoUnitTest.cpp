// Opening, identification and the unit-information commands against the
// scripted kit: the calls made, in order, and what the operator sees.
#include "DemoUnit.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace qxw31;
using qxw31test::Joined;

namespace {

// Drives the demo's open, identify, status and reset commands against a scripted port and a
// scripted operator, so neither hardware nor a screen is needed. A test sets fields or canned
// replies on the port, runs commands through the shared context, then compares two journals: the
// port's calls with their arguments and replies, and the operator's boxes. Status dialogs are
// collected apart, as views. Because the journals are compared as text, the order of calls is part
// of what is tested, above all what is closed after a failure. The functions that only build text
// are called directly, without a rig.
struct Rig {
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    // Must stay below port, op and st, because members are initialised in declaration order. The
    // context works on this st itself, so a test can change r.st between two commands.
    DemoContext c{port, op, st};
    Rig() { SetDefaults(st.settings); }
};

}  // namespace

// In these rows model 30 needs a name beginning with QX31 and firmware 1.1x; 1.25, 2.10 and the
// short name QX3 give 31. The ATM flag needs bit 0x20 in the second config byte and a high enough
// firmware: 3.50 sets it, 2.50 does not.
TEST(DemoUnit, SetModelFlags) {
    struct Case {
        const char *device, *firmware;
        uint8_t config1;
        uint16_t model;
        int atm;
    };
    const Case cases[] = {
        {"QX31", "1.15", 0x00, 30, 0},
        {"QX31", "1.25", 0x00, 31, 0},
        {"QX31 ATM", "1.19", 0x00, 30, 0},  // only the first four characters count
        {"QX3", "1.15", 0x00, 31, 0},
        {"QX31", "2.10", 0x00, 31, 0},
        {"QX31", "3.50", 0x20, 31, 1},
        {"QX31", "2.50", 0x20, 31, 0},
        {"QX31", "1", 0x00, 31, 0},          // nothing after the '1' to read
    };
    for (const Case &k : cases) {
        DemoState st;
        // Starts from a value that is neither outcome, so a row expecting 0 proves that the flag
        // is written and not merely left alone.
        st.atmFw3Flag = 7;
        const uint8_t config[4] = {0, k.config1, 0, 0};
        EXPECT_EQ(SetModelFlags(st, k.device, k.firmware, config), k.model) << k.device << " " << k.firmware;
        EXPECT_EQ(st.atmFw3Flag, k.atm) << k.firmware;
    }
}

// The second argument chooses the open call: 0 leads to QXConnect, 1 to QXConnectDiagnostica. A
// refused network name (-109) puts up a box but does not stop the open, and the result is still 0.
TEST(DemoUnit, UsbUnitsStillSetTheAddressBeforeTheOpen) {
    Rig r;
    EXPECT_EQ(ConnectUnit(r.c, 0), 0);
    r.st.settings.NetByName = 1;
    r.port.replies["QXSetNetworkName"] = {-109};
    r.st.connectModelCode = 30;
    EXPECT_EQ(ConnectUnit(r.c, 1), 0);
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
              "QXConnect(31) -> 0\n"
              "QXSetNetworkName(30, QXconnect, 4000) -> -109\n"
              "QXConnectDiagnostica(30) -> 0\n");
    EXPECT_EQ(Joined(r.op.journal), "box [QX31 ERROR] QXSetNetworkNodeName\n\nQXConnect Box IP address not founded !\n");
}

TEST(DemoUnit, ConfigurationReport) {
    Rig r;
    r.port.board = 0x4105;  // board release 5, FPGA 'A'
    r.port.drawer = "TM-2.1";
    // Reserve and release bracket the queries, inside open and disconnect, and everything found is
    // gathered into a single box.
    EXPECT_EQ(ShowUnitConfiguration(r.c, 1), 0);
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXUnitReserve(2000) -> 0\n"
              "QXUnitConfiguration(132) -> 0\n"
              "TL_DrawerStatus() -> 0\n"
              "QXUltrasonicSensorVersion() -> 0\n"
              "QXInkDetectorVersion() -> 0\n"
              "QXUnitRelease() -> 0\n"
              "QXDisconnect() -> 0\n");
    ASSERT_EQ(r.op.journal.size(), 1u);
    // Compared as one string, so line order and blank lines are fixed too. The board word 0x4105
    // is split: the low byte prints as 0x5, without a leading zero, and the high byte 0x41 as the
    // letter A.
    EXPECT_EQ(r.op.journal[0],
              "box [Peripheral identify] "
              "Device Name : QX31\n"
              "Firmware Version : 3.50\n"
              "Release Date : 2026-01-15\n"
              "Peripheral Internal Number : QX31SIM00001\n\n"
              "Printer Expansion FW Version : INKJET000001\n"
              "Board Release : 0x5\n"
              "FPGA Release : A\n"
              "TillMate Drawer FW Version : TM-2.1\n"
              "\nDL Ultrasonic FW release : R1\n"
              "DL Ultrasonic HW level : H2\n"
              "DL Ultrasonic FW revision : V3\n"
              "DL Ultrasonic FW date : 2026-01-01\n"
              "DL Ultrasonic Sensor ID : US0001\n"
              "\nInk Detector FW release : R4\n"
              "Ink Detector HW level : H5\n"
              "Ink Detector FW revision : V6\n"
              "Ink Detector FW date : 2026-02-02\n"
              "Ink Detector Sensor ID : INK0001\n"
              "\n" +
                  std::string(qxw31test::kAtmUnitFeatures));
}

TEST(DemoUnit, AUnitWithoutFeaturesReportsNone) {
    Rig r;
    // Clearing these bytes also removes the ultrasonic and ink detector blocks, although the
    // port's sensor versions are untouched. None then takes the place of the feature lines.
    std::memset(r.port.config, 0, sizeof r.port.config);
    r.port.serial = r.port.inkJet = "";
    EXPECT_EQ(ShowUnitConfiguration(r.c, 1), 0);
    ASSERT_EQ(r.op.journal.size(), 1u);
    EXPECT_EQ(r.op.journal[0],
              "box [Peripheral identify] Device Name : QX31\nFirmware Version : 3.50\nRelease Date : 2026-01-15\n"
              "\nNone\n");
}

TEST(DemoUnit, FeatureLinesAndBadgeTracks) {
    struct Case {
        uint8_t b0, b1, b2;
        const char *features;
    };
    // Each higher badge bit of the second byte replaces the text of the one before: 0x05 has only
    // 0x04 and gives tracks 1/2, 0x0E adds 0x08 and gives 2/3, 0x1C adds 0x10 and gives 1/2/3.
    const Case cases[] = {
        {0x32, 0x05, 0x00, "Card Processing\nUSB Powered\nVoiding front stamp\nScanner FRONT\nBadge reader tracks 1/2\n"},
        {0x00, 0x0E, 0x02, "Scanner BACK\nColor version\nBadge reader tracks 2/3\n"},
        {0x00, 0x00, 0x03, "Scanner FRONT with Ultra Violet\nColor version\n"},
        {0x00, 0x1C, 0x00, "Badge reader tracks 1/2/3\n"},  // the last bit wins
    };
    for (const Case &k : cases) {
        DemoState st;
        st.unitConfig[0] = k.b0;
        st.unitConfig[1] = k.b1;
        st.unitConfig[2] = k.b2;
        // Decoding must come first: the report is handed no config bytes and takes the features
        // from what this leaves in the state.
        DecodeUnitConfig(st);
        const uint8_t board[4] = {};
        const std::string report = UnitIdentifyReport(st, board, "", SensorVersions{}, SensorVersions{});
        EXPECT_EQ(report, std::string("\n") + k.features);
    }
}

TEST(DemoUnit, ConfigurationFailures) {
    {
        // Refused by the lock folder: the reply's own text, and why below it.
        Rig r;
        r.port.replies["QXConnectDiagnostica"] = {-1};
        r.port.lockProblem = "lock folder \"/run/lock/qxkit\" (owner root, group scanner, mode 2770) cannot be used "
                             "by user ann: no write access: Permission denied; add the user to group scanner";
        EXPECT_EQ(ShowUnitConfiguration(r.c, 1), -1);
        ASSERT_EQ(r.op.journal.size(), 1u);
        EXPECT_EQ(r.op.journal[0], "box [QX31 ERROR] QXConnect\n\nThe module was unable to execute command due to a "
                                   "system error.\n\nPossible reasons: memory allocation error.\n\nWhy: " +
                                       r.port.lockProblem);
        // Only an open says it: another call's failure is not the folder's.
        ShowReplyMessage(r.c, -1, "QX31_ReadImage");
        EXPECT_EQ(r.op.journal.back().find("Why:"), std::string::npos);
    }
    {
        Rig r;
        r.port.replies["QXConnectDiagnostica"] = {-3};
        EXPECT_EQ(ShowUnitConfiguration(r.c, 1), -3);
        // Nothing follows a failed open, as there is no connection to release or disconnect.
        EXPECT_EQ(r.port.journal.back(), "QXConnectDiagnostica(31) -> -3");
        ASSERT_EQ(r.op.journal.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the rest of the message free.
        EXPECT_EQ(r.op.journal[0].rfind("box [QX31 ERROR] QXConnect\n\nPeripheral not found.", 0), 0u);
    }
    {
        Rig r;
        r.port.replies["QXUnitReserve"] = {-80};
        EXPECT_EQ(ShowUnitConfiguration(r.c, 1), -80);
        // The open had succeeded, so a refused reserve must still end in a disconnect, or the unit
        // would stay open.
        EXPECT_EQ(r.port.journal.back(), "QXDisconnect() -> 0");
        EXPECT_EQ(r.op.journal[0].rfind("box [QX31 ERROR] QXUnitReserve\n\nUnit already reserved !", 0), 0u);
    }
    {
        // Closed without a release.
        Rig r;
        r.port.replies["QXUnitConfiguration"] = {-4};
        EXPECT_EQ(ShowUnitConfiguration(r.c, 1), -4);
        // The last two entries are enough, since a release would have to stand between them.
        EXPECT_EQ(Joined(std::vector<std::string>(r.port.journal.end() - 2, r.port.journal.end())),
                  "QXUnitConfiguration(132) -> -4\nQXDisconnect() -> 0\n");
        EXPECT_EQ(r.op.journal[0], "box [QX31 ERROR] QXUnitIdentify\n\nPeripheral hardware error.");
    }
    {
        // Already connected: opened all the same.
        Rig r;
        r.port.replies["QXConnectDiagnostica"] = {5};
        // The positive reply 5 counts as success and is not passed on: the result is 0. With 0 as
        // second argument the operator sees no box.
        EXPECT_EQ(ShowUnitConfiguration(r.c, 0), 0);
        EXPECT_TRUE(r.op.journal.empty());
    }
}

TEST(DemoUnit, SenseKeyTexts) {
    std::map<int, std::string> table;
    for (const auto &[sense, text] : qxw31test::FixtureTable("sense-texts.tsv"))
        table[std::stoi(sense, nullptr, 16)] = text;
    // A map merges repeated sense values, so the size check catches a duplicate row as well as a
    // missing one.
    EXPECT_EQ(table.size(), 30u);
    for (int sense = 0; sense < 256; ++sense) {
        char other[64];
        // The width of 2 includes the 0x prefix, so 1 prints as 0x1 and not 0x01. The fallback
        // text must have the same form.
        std::snprintf(other, sizeof other, "Error %#02x, not contempled", sense);
        const auto it = table.find(sense);
        EXPECT_EQ(SenseKeyText(static_cast<uint8_t>(sense)), it != table.end() ? it->second : std::string(other))
            << sense;
    }
    EXPECT_EQ(SenseKeyText(0x01), "Error 0x1, not contempled");
}

TEST(DemoUnit, SensorStatusTexts) {
    const uint8_t all[2] = {0xF3, 0x07};
    // 0xF3 has six bits set and 0x07 three, which accounts for the nine lines.
    EXPECT_EQ(SensorStatusText(all, false),
              "Sensor status value :   0xf3   0x07\n\n"
              "Document present in the feeder\nTrigger photo covered\nDocument with Security Ink !\n"
              "Inkjet board don't answer !\nDocument retained\nUnit just ON\nAlign 2 sensor covered\n"
              "Pinch sensor covered\nRestart sensor covered");
    const uint8_t none[2] = {0x00, 0x00};
    EXPECT_EQ(SensorStatusText(none, false), "Sensor status value :   0x00   0x00\n");
    // The 0x30 bits are read together as one value, not as two flags: 0x30 is a failed preset, not
    // double leafing plus a document. Zero has its own line too.
    const std::pair<uint8_t, const char *> ultrasonic[] = {
        {0x30, "Ultrasonic Preset failed or not done"},
        {0x20, "Double Leafing in Ultrasonic sensor"},
        {0x10, "Document present in Ultrasonic sensor"},
        {0x00, "No document in Ultrasonic sensor"},
    };
    for (const auto &[bits, line] : ultrasonic) {
        const uint8_t s[2] = {0x00, bits};
        const std::string text = SensorStatusText(s, true);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), line);
    }
}

TEST(DemoUnit, PeripheralStatusOfAnUltrasonicUnit) {
    Rig r;
    r.port.status[1] = 0x10;
    r.port.sensorStatus = 0x21;
    r.port.drawerReply = 0;
    r.port.drawerStatus = 3;
    // Unlike the configuration report, this command makes no reservation. The drawer's description
    // is asked for after the ultrasonic status, with the value 3 read earlier.
    ShowPeripheralStatus(r.c);
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXUnitConfiguration(no record) -> 0\n"
              "QXPeripheralStatus() -> 0\n"
              "TL_DrawerStatus() -> 0\n"
              "QXUltrasonicDLStatus() -> 0\n"
              "TL_DrawerErrorDescription(3) -> 0\n"
              "QXDisconnect() -> 0\n");
    ASSERT_EQ(r.op.statusViews.size(), 1u);
    const PeripheralStatusView &v = r.op.statusViews[0];
    EXPECT_EQ(v.dialogId, 324);
    EXPECT_EQ(v.senseText, "Peripheral Ok !");
    EXPECT_EQ(v.sensorText, "Sensor status value :   0x00   0x10\n\nDocument present in Ultrasonic sensor");
    EXPECT_EQ(v.ultrasonicText, "Status value : 0x21   -   Ok");
    EXPECT_TRUE(v.drawerShown);
    EXPECT_EQ(v.drawerText, "Status 0x03  -  Drawer closed");
}

TEST(DemoUnit, PeripheralStatusDialogsByUnit) {
    {
        Rig r;
        r.port.config[1] = 0x13;  // no ATM: the ink detector's dialog
        r.port.sense = 0x01;
        ShowPeripheralStatus(r.c);
        ASSERT_EQ(r.op.statusViews.size(), 1u);
        EXPECT_EQ(r.op.statusViews[0].dialogId, 327);
        EXPECT_EQ(r.op.statusViews[0].senseText, "Error 0x1, not contempled");
        EXPECT_EQ(r.op.statusViews[0].inkText, "Status value : 0x00   -   Ok");
        EXPECT_FALSE(r.op.statusViews[0].drawerShown);
    }
    {
        Rig r;
        r.port.config[1] = 0x13;
        r.port.config[2] = 0x00;
        // Already open: another command's unit stays open.
        r.port.replies["QXConnectDiagnostica"] = {5};
        ShowPeripheralStatus(r.c);
        // at(0) throws when no dialog was shown, which fails the test where a plain index would be
        // undefined behaviour.
        EXPECT_EQ(r.op.statusViews.at(0).dialogId, 127);
        EXPECT_EQ(r.port.journal.back(), "TL_DrawerStatus() -> 0");
    }
    {
        Rig r;
        r.port.replies["QXConnectDiagnostica"] = {14};
        // Reply 14 lets the command go on to its dialog, as 5 does.
        ShowPeripheralStatus(r.c);
        EXPECT_EQ(r.op.statusViews.size(), 1u);
    }
    {
        Rig r;
        r.port.replies["QXConnectDiagnostica"] = {-3};
        ShowPeripheralStatus(r.c);
        EXPECT_TRUE(r.op.statusViews.empty());
        EXPECT_EQ(r.op.journal.at(0).rfind("box [QX31 ERROR] QX31_Open\n\n", 0), 0u);
    }
}

TEST(DemoUnit, Resets) {
    Rig r;
    // One reply is taken per call, across both resets: the first gets 0 and the second -7.
    r.port.replies["QXReset"] = {0, -7};
    EXPECT_EQ(ResetUnit(r.c, '1'), 0);
    // A reset goes on even when the open failed.
    r.port.replies["QXConnectDiagnostica"] = {-3};
    // The result is 0 despite a failed open and a failed reset. Only the box reports the jam, and
    // the failed open puts up none.
    EXPECT_EQ(ResetUnit(r.c, 'Q'), 0);
    EXPECT_EQ(Joined(r.port.journal),
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXReset(1) -> 0\n"
              "QXDisconnect() -> 0\n"
              "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
              "QXConnectDiagnostica(31) -> -3\n"
              "QXReset(Q) -> -7\n"
              "QXDisconnect() -> 0\n");
    EXPECT_EQ(Joined(r.op.journal), "box [Qxw31 tool test] Reset OK !\nbox [QX31 ERROR] QX31_Reset\n\nDocument jammed.\n");
}
