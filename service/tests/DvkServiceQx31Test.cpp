// QX31 grey calibration on the simulated unit's CIS.
#include <algorithm>
#include <cstring>

#include "DvkService.h"
#include "DvkServiceInternal.h"
#include "DvkServiceSupport.h"
#include "Qx31Front.h"
#include "Qx31Raw.h"
#include "Qx31Routines.h"
#include "SimCis.h"

namespace {

using Qx31Service = ServiceSim;

TEST_F(Qx31Service, GreyCalibrationUploadsWordsOfTheSensor) {
    const char *scenario = "seed 7\nunit grey\ndocuments 1\n";
    StartUnit("QX31", scenario);
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 0);

    // Exactly 6 + 5184 bytes: the header, then 162 pieces.
    const Upload u = Uploaded(0x24);
    const std::vector<uint8_t> head = {0x24, 0x80, 0x03, 0x07, 0x40, 0x14};
    EXPECT_EQ(u.header, head);
    EXPECT_EQ(u.pieces, 162);
    ASSERT_EQ(u.tables.size(), 5184u);

    // The same sensor, told the same commands, gives the dark and white
    // levels the words must come from.
    qxsim::CisSetup setup;
    qxsim::SimCis31 cis(7, setup);
    std::vector<int> dark[2], white[2];
    for (const std::string &s : Written()) {
        const std::vector<uint8_t> b = HexBytes(s);
        if (b.size() < 4 || b.size() == 32 || b[0] != 0x24 || b[1] != 0x80)
            continue;
        uint8_t reply = 0;
        cis.command(b.data() + 1, b.size() - 1, &reply);
        if (b[2] == 0x03 && (b[3] == 0x05 || b[3] == 0x06))
            for (int side = 0; side < 2; ++side) {
                std::vector<int> &out = b[3] == 0x05 ? dark[side] : white[side];
                out.clear();
                for (int k = 0; k < 1296; ++k)
                    out.push_back(cis.level(side, k));
            }
    }
    ASSERT_EQ(dark[1].size(), 1296u);
    ASSERT_EQ(white[1].size(), 1296u);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 1296; ++k) {
            const int d = white[side][k] - dark[side][k];
            ASSERT_GT(d, 64) << side << " " << k;
            int m = 32767 / d;
            if (m < 128)
                m = 128;
            const uint16_t want = static_cast<uint16_t>(m * 128 + (dark[side][k] & 127));
            const size_t at = (side * 1296 + k) * 2;
            const uint16_t got = static_cast<uint16_t>(u.tables[at] | u.tables[at + 1] << 8);
            ASSERT_EQ(got, want) << side << " " << k;
            // The sheet comes out near full white through its words.
            EXPECT_NEAR(d * m / 128.0, 255.0, 4.0);
        }
    // The search reached the windows: the white maxima lie in 230..250.
    for (int side = 0; side < 2; ++side) {
        const int top = *std::max_element(white[side].begin(), white[side].end());
        EXPECT_GE(top, 230);
        EXPECT_LE(top, 250);
    }
    // The driver instance read the new tables back from the unit.
    EXPECT_EQ(Qx31Tables().plane[0].raw[0], u.tables[0]);
    EXPECT_EQ(std::memcmp(Qx31Tables().plane[1].raw, u.tables.data() + 2592, 2592), 0);
    // Start first, end and the success signal last.
    EXPECT_EQ(WrittenStarting("24 80 03 00").front(), "24 80 03 00 16 16");
    EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u);
}

TEST_F(Qx31Service, SensorFaultsGiveTheirReplies) {
    struct Case {
        const char *cis;
        int32_t reply;
        bool uploads;
    } cases[] = {
        {"dead=700", -353, false},      // a narrow pixel inside 50..1286
        {"dead=20", 0, true},           // outside: forgiven
        {"saturated=700", -353, false}, // white 255
        {"zero-dark=700", -353, false}, // dark 0
        {"offset-unreachable", -348, false},
        {"weak-lamp", -368, false},
        {"steep", -66, false},          // the exact PWM level is never met
        {"rear-dead=700", -354, false},
        {"rear-saturated=700", -354, false},
        {"rear-zero-dark=700", -354, false},
        {"rear-offset-unreachable", -349, false},
        {"rear-weak-lamp", -369, false},
        {"bright-background", -370, true}, // after the upload
    };
    for (const Case &c : cases) {
        StartUnit("QX31", std::string("seed 7\nunit grey\ndocuments 1\ncis ") + c.cis + "\n");
        EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), c.reply) << c.cis;
        EXPECT_EQ(!Uploaded(0x24).header.empty(), c.uploads) << c.cis;
        // The end command and the signal follow whatever happened.
        EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u) << c.cis;
        EXPECT_EQ(Qx31().openCount.load(), 0);
    }
    // dead=20 gets the forgiven word at pixel 20 of the front plane.
    StartUnit("QX31", "seed 7\nunit grey\ndocuments 1\ncis dead=20\n");
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 0);
    const Upload u = Uploaded(0x24);
    EXPECT_EQ(u.tables[40], 0x7F);
    EXPECT_EQ(u.tables[41], 0x40);
}

TEST_F(Qx31Service, OffsetSearchEndsOnFourteenToSixteen) {
    // The darkest pixel's level at the first offset, 128, and the offsets
    // the search then sends to the front (side 1).
    struct Case {
        int dark;
        std::vector<std::string> front;
    } cases[] = {
        {14, {}},
        {15, {}},
        {16, {}},
        {13, {"24 80 01 01 C0 00", "24 80 01 01 A0 00", "24 80 01 01 90 00", "24 80 01 01 88 00", "24 80 01 01 84 00"}},
        {17, {"24 80 01 01 40 00", "24 80 01 01 60 00", "24 80 01 01 70 00", "24 80 01 01 78 00", "24 80 01 01 7C 00"}},
    };
    for (const Case &c : cases) {
        StartUnit("QX31", "seed 7\nunit grey\ndocuments 1\ncis dark=" + std::to_string(c.dark) + "\n");
        ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 0) << c.dark;
        const std::vector<std::string> front = WrittenStarting("24 80 01 01");
        // The front's own offsets; the weakest-light and PWM steps address lights, not "01 01".
        std::vector<std::string> offsets;
        for (const std::string &s : front)
            if (s.size() == 17)
                offsets.push_back(s);
        EXPECT_EQ(offsets, c.front) << c.dark;
    }
}

TEST_F(Qx31Service, RefusedPieceStopsTheUpload) {
    StartUnit("QX31", "seed 7\nunit grey\ndocuments 1\ncis nak=5\n");
    const int32_t reply = DvkScannerCalibration2(31, nullptr, 0, -1);
    EXPECT_NE(reply, 0);
    const Upload u = Uploaded(0x24);
    EXPECT_EQ(u.pieces, 5); // nothing after the refused piece
    // The link's 96 (a refused piece), through the unit reply table.
    int32_t mapped = 0;
    HandCsuApiErr_Qx31(96, 0, &mapped);
    EXPECT_EQ(reply, mapped);
}

TEST_F(Qx31Service, MinimumGainEngineOfTheOlderUnits) {
    // Firmware 1.30: scanner type 1, one lamp bar for both sides.
    StartUnit("QX31", "seed 3\nunit grey\nqx31 firmware=1.30\ndocuments 1\n");
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 0);
    EXPECT_EQ(Qx31().unit.scannerType, 1);
    EXPECT_EQ(Uploaded(0x24).pieces, 162);
    // The front lamps at 1034 with gain 10 (selector 1) start the
    // minimum-gain search; the PWM search starts from 740.
    const std::vector<std::string> pwm = WrittenStarting("24 80 01 03");
    ASSERT_GE(pwm.size(), 2u);
    EXPECT_EQ(pwm[0], "24 80 01 03 0A 04");
    EXPECT_EQ(pwm[1], "24 80 01 03 E4 02");
    EXPECT_EQ(WrittenStarting("24 80 01 04 01").front(), "24 80 01 04 01 0A");
    EXPECT_EQ(WrittenStarting("24 80 01 04 02").size(), 1u);
    EXPECT_FALSE(WrittenStarting("24 80 02 04 01").empty());
    EXPECT_FALSE(WrittenStarting("24 80 02 04 02").empty());
    // No single lights, no rear background step.
    EXPECT_TRUE(WrittenStarting("24 80 11").empty());
    EXPECT_TRUE(WrittenStarting("24 80 02 08").empty());

    // Weak lamps: the gain search fails at 254 (and the steps go on), then
    // the front PWM leaves its range; a weak rear: the rear gain ends at
    // its limit.
    const struct {
        const char *cis;
        int32_t reply;
    } faults[] = {{"weak-lamp", -350}, {"rear-weak-lamp", -352}};
    for (const auto &f : faults) {
        StartUnit("QX31", std::string("seed 3\nunit grey\nqx31 firmware=1.30\ndocuments 1\ncis ") + f.cis + "\n");
        EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), f.reply) << f.cis;
        EXPECT_TRUE(Uploaded(0x24).header.empty()) << f.cis;
        EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u) << f.cis;
    }
}

TEST_F(Qx31Service, NoSheetAnswersOneAndSendsNothing) {
    StartUnit("QX31", "unit grey\ndocuments 0\n");
    EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 1);
    EXPECT_TRUE(WrittenStarting("24 80").empty());
    EXPECT_EQ(Qx31().openCount.load(), 0);
}

TEST_F(Qx31Service, BusyAndClosedInstance) {
    StartUnit("QX31", "unit grey\ndocuments 1\n");
    EXPECT_EQ(SvcQx31ScannerCalibration(nullptr, 0), -30);
    Qx31().busy.store(1);
    EXPECT_EQ(SvcQx31ScannerCalibration(nullptr, 0), -11);
    Qx31().busy.store(0);
}

} // namespace
