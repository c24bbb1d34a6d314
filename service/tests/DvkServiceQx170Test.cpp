// QX170 calibration, firmware swap and test commands on the simulated unit.
#include <cstring>

#include "DvkService.h"
#include "DvkServiceFirmware.h"
#include "DvkServiceInternal.h"
#include "DvkServiceSupport.h"
#include "Qx170Front.h"

namespace {

using Qx170Service = ServiceSim;

// The characters of a recorded block.
std::string AsText(const std::string &hex) {
    std::string t;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        t += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return t;
}

TEST_F(Qx170Service, SelfCalibrationCommandAndExtraValue) {
    struct Case {
        int16_t parameter, extra;
        std::vector<std::string> sent; // window commands 20 0D and 10 80, in order
    } cases[] = {
        {0x21, -1, {"24 10 80 01 02 00"}},
        {1, 300, {"24 20 0D 2C 01 00", "24 10 80 01 00 00"}},
        {1, -1, {"24 10 80 01 00 00"}},
        {2, 300, {"24 10 80 02 00 00"}},
    };
    for (const Case &c : cases) {
        StartUnit("QX170", "documents 1\n");
        EXPECT_EQ(DvkScannerCalibration2(170, nullptr, c.parameter, c.extra), 0);
        std::vector<std::string> sent;
        for (const std::string &s : Written())
            if (s.rfind("24 20 0D", 0) == 0 || s.rfind("24 10 80", 0) == 0)
                sent.push_back(s);
        EXPECT_EQ(sent, c.sent) << c.parameter << " " << c.extra;
        EXPECT_EQ(Qx170().OpenCount.load(), 0);
    }
    // The short form is the long one without an extra value.
    StartUnit("QX170", "documents 1\n");
    EXPECT_EQ(DvkScannerCalibration(170, nullptr, 1), 0);
    EXPECT_TRUE(WrittenStarting("24 20 0D").empty());
}

TEST_F(Qx170Service, TestCommandWordsComeBackAsTestData) {
    StartUnit("QX170", "documents 1\n");
    const uint16_t words[2] = {0x1234, 0xABCD};
    EXPECT_EQ(QXSendTestCommand(170, 0x33, words, 2), 0);
    EXPECT_EQ(WrittenStarting("24 20 40"), std::vector<std::string>{"24 20 40 33 34 12 CD AB"});

    uint8_t data[16] = {};
    uint16_t size = sizeof data;
    EXPECT_EQ(QXReadDataTestCommand(170, 0x33, data, &size), 0);
    ASSERT_EQ(size, 5);
    const uint8_t want[5] = {0x33, 0x34, 0x12, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(data, want, 5), 0);

    // A smaller buffer takes what fits.
    std::memset(data, 0, sizeof data);
    size = 2;
    EXPECT_EQ(QXReadDataTestCommand(170, 0x33, data, &size), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(data[2], 0);

    // No words: nothing pending, nothing read, the size stays.
    EXPECT_EQ(QXSendTestCommand(170, 0x01, nullptr, 0), 0);
    size = 7;
    uint8_t one[8] = {};
    EXPECT_EQ(QXReadDataTestCommand(170, 1, one, &size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(one[0], 0x01);
}

TEST_F(Qx170Service, SwapOnFiveZeroTwoEndsOnTheProductionImage) {
    StartUnit("QX170", "qx170 firmware=5.02\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(170, nullptr, 0x21, -1), 0);
    // Calibration image, the command, the production image.
    const std::vector<std::string> w = Written();
    // "QX170FW CAL1" and "QX170FW 5.02" as the images' first records carry them.
    size_t calImage = w.size(), command = w.size(), production = w.size();
    for (size_t i = 0; i < w.size(); ++i) {
        const std::string t = AsText(w[i]);
        if (t.find("43414C31") != std::string::npos && calImage == w.size())
            calImage = i;
        if (t.find("352E3032") != std::string::npos)
            production = i;
        if (w[i] == "24 10 80 01 02 00")
            command = i;
    }
    EXPECT_LT(calImage, command);
    EXPECT_LT(command, production);
    EXPECT_LT(production, w.size());
    // The unit came back with its own firmware.
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    EXPECT_EQ(std::string(Qx170().FwVersion).substr(0, 4), "5.02");
    QX170_Close(nullptr);
}

TEST_F(Qx170Service, FailedCalibrationStillEndsOnTheProductionImage) {
    // A calibration image whose calibration fails ("NOCAL1").
    const char failing[] = "WD00\r\n"
                           ":2000000051583137304657204E4F43414C31202010171E252C333A41484F565D646B7279BC\r\n"
                           ":2000200005121F2C394653606D7A8794A1AEBBC8D5E2EFFC091623303D4A5764717E8B98F0\r\n"
                           ":00000001FF\r\n";
    StartUnit("QX170", "qx170 firmware=5.02\ndocuments 1\n");
    SvcSetFirmwareText(kSvcFirmwareCalibration, failing);
    const int32_t reply = DvkScannerCalibration2(170, nullptr, 0x21, -1);
    SvcSetFirmwareText(kSvcFirmwareCalibration, nullptr);
    int32_t refused = 0;
    HandCsuApiErr_Qx170(5, 0, &refused);
    EXPECT_NE(reply, 0);
    EXPECT_EQ(reply, refused);
    // The command went out, then the production image; the unit is back on 5.02.
    const std::vector<std::string> w = Written();
    size_t command = w.size(), production = w.size();
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == "24 10 80 01 02 00")
            command = i;
        if (AsText(w[i]).find("352E3032") != std::string::npos)
            production = i;
    }
    EXPECT_LT(command, production);
    EXPECT_LT(production, w.size());
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    EXPECT_EQ(std::string(Qx170().FwVersion).substr(0, 4), "5.02");
    QX170_Close(nullptr);
}

TEST_F(Qx170Service, SwapFaults) {
    // A refused line is sent four times, then the download ends with 96
    // and the unit is not told to calibrate.
    StartUnit("QX170", "qx170 firmware=5.02 nak=2\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(170, nullptr, 0x21, -1), 96);
    EXPECT_TRUE(WrittenStarting("24 10 80").empty());

    // A unit that does not come back after the calibration image.
    StartUnit("QX170", "qx170 firmware=5.02\ncis no-return\ndocuments 1\n");
    EXPECT_NE(DvkScannerCalibration2(170, nullptr, 0x21, -1), 0);
    EXPECT_TRUE(WrittenStarting("24 10 80").empty());

    // An image the library cannot send: nothing goes to the unit.
    StartUnit("QX170", "qx170 firmware=5.02\ndocuments 1\n");
    SvcSetFirmwareText(kSvcFirmwareProduction, "");
    EXPECT_EQ(DvkScannerCalibration2(170, nullptr, 0x21, -1), kSvcFirmwareMissing);
    SvcSetFirmwareText(kSvcFirmwareProduction, nullptr);
    for (const std::string &s : Written())
        EXPECT_TRUE(s.rfind("02 57 44", 0) != 0 && s.rfind("24 10 80", 0) != 0) << s;

    // A line too long for the unit's buffer is refused before anything is sent.
    std::vector<std::string> lines;
    const std::string longLine = "WD00\r\n" + std::string(512, 'A') + "\r\n";
    EXPECT_FALSE(SplitFirmwareLines(longLine.data(), longLine.size(), &lines));
    const std::string fits = "WD00\r\n" + std::string(511, 'A') + "\r\n:00000001FF\r\n";
    EXPECT_TRUE(SplitFirmwareLines(fits.data(), fits.size(), &lines));
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(Qx170Service, BusyAndClosedInstance) {
    StartUnit("QX170", "documents 1\n");
    EXPECT_EQ(QX170usbScannerCalibration(nullptr, 1, -1), -30);
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    Qx170().fBusy.store(1);
    EXPECT_EQ(QX170usbScannerCalibration(nullptr, 1, -1), -11);
    EXPECT_EQ(QX170usbSendTestCommand(1, nullptr, 0), -11);
    Qx170().fBusy.store(0);
    QX170_Close(nullptr);
}

} // namespace


// ---- the VE variant, calibrated by the library ----------------------------------------------

#include "SimCis.h"

namespace {

TEST_F(Qx170Service, VeVariantIsCalibratedByTheHost) {
    StartUnit("QX170", "seed 3\nqx170 product=QX170-VE\ndocuments 1\n");
    ASSERT_EQ(DvkScannerCalibration2(170, nullptr, 1, -1), 0);
    // No self-calibration; the host's commands went with 0x25.
    EXPECT_TRUE(WrittenStarting("24 10 80").empty());
    EXPECT_EQ(WrittenStarting("25 80 03 00").front(), "25 80 03 00 16 16");

    // The upload: the header, then 162 pieces; every word from the levels
    // the same sensor gives under the same commands.
    qxsim::CisSetup setup;
    qxsim::SimCis31 cis(3, setup);
    cis.shareLamps();
    std::vector<int> dark[2], white[2];
    for (const std::string &s : Written()) {
        const std::vector<uint8_t> b = HexBytes(s);
        if (b.size() < 4 || b[0] != 0x25 || b.size() == 32)
            continue;
        uint8_t reply = 0;
        cis.command(b.data() + 1, b.size() - 1, &reply);
        if (b[1] == 0x80 && b[2] == 0x03 && (b[3] == 0x05 || b[3] == 0x06))
            for (int side = 0; side < 2; ++side) {
                std::vector<int> &out = b[3] == 0x05 ? dark[side] : white[side];
                out.clear();
                for (int k = 0; k < 1296; ++k)
                    out.push_back(cis.level(side, k));
            }
    }
    const Upload up = Uploaded(0x25);
    EXPECT_EQ(up.header[4] | up.header[5] << 8, 5184);
    const std::vector<uint8_t> &tables = up.tables;
    ASSERT_EQ(tables.size(), 5184u);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 1296; ++k) {
            const int d = white[side][k] - dark[side][k];
            const int m = std::max(128, 32767 / d);
            const size_t at = (side * 1296 + k) * 2;
            ASSERT_EQ(tables[at] | tables[at + 1] << 8, m * 128 + (dark[side][k] & 127)) << side << " " << k;
        }
}

TEST_F(Qx170Service, VeFaults) {
    // A refused piece ends the upload: nothing after it, the refusal reported.
    StartUnit("QX170", "seed 3\nqx170 product=QX170-VE\ncis nak=3\ndocuments 1\n");
    const int32_t reply = DvkScannerCalibration2(170, nullptr, 1, -1);
    int32_t refused = 0;
    HandCsuApiErr_Qx170(96, 0, &refused);
    EXPECT_EQ(reply, refused);
    const int pieces = Uploaded(0x25).pieces;
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(WrittenStarting("25 80 03 FF").size(), 1u);

    StartUnit("QX170", "qx170 product=QX170-VE\ncis offset-unreachable\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(170, nullptr, 1, -1), -66);
    StartUnit("QX170", "qx170 product=QX170-VE\ncis zero-dark=700\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(170, nullptr, 1, -1), -66);
    StartUnit("QX170", "qx170 product=QX170-VE\ncis dead=20\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(170, nullptr, 1, -1), 0);
}

} // namespace
