// QX31 UV and colour calibration on the simulated unit's segmented CIS.
#include <algorithm>
#include <map>

#include "DvkService.h"
#include "DvkServiceInternal.h"
#include "DvkServiceQx31Cal.h"
#include "DvkServiceSupport.h"
#include "Qx31Front.h"
#include "Qx31Routines.h"
#include "SimCis.h"

namespace {

using Qx31UvService = ServiceSim;

// The levels the sensor showed at each sheet position of a scan mode,
// found by telling a sensor of the same seed the commands the library
// wrote: key mode x 1000 + position, value [plane][pixel] (colour: 3 x
// 1296 per side).
using Seen = std::map<int, std::vector<std::vector<int>>>;

Seen Replay(uint32_t seed, bool colourUnit) {
    qxsim::CisSetup setup;
    qxsim::SimCis31 cis(seed, setup);
    std::vector<uint8_t> record;
    Seen seen;
    for (const std::string &s : Written()) {
        const std::vector<uint8_t> b = HexBytes(s);
        if (b.size() < 6 || b.size() == 32 || b[0] != 0x24)
            continue;
        uint8_t reply = 0;
        if (!cis.command(b.data() + 1, b.size() - 1, &reply) && cis.active())
            cis.window(b.data() + 1, b.size() - 1, colourUnit, record);
        if (b.size() == 7 && b[1] == 0x80 && b[2] == 0x03 && b[3] == 0x0A) {
            const int lines = cis.scanMode() == 22 ? 3 : 1;
            std::vector<std::vector<int>> l(3);
            for (int plane = 0; plane < 3; ++plane)
                for (int x = 0; x < 1296 * lines; ++x)
                    l[plane].push_back(cis.segmentLevel(plane, x % 1296, x / 1296));
            seen[cis.scanMode() * 1000 + cis.position()] = l;
        }
    }
    return seen;
}

uint16_t Word(const std::vector<uint8_t> &tables, int plane, int k) {
    const size_t at = (static_cast<size_t>(plane) * 1296 + k) * 2;
    return static_cast<uint16_t>(tables[at] | tables[at + 1] << 8);
}

// Words of a plane as the unit's levels give them.
void ExpectPlane(const std::vector<uint8_t> &tables, int plane, const std::vector<int> &white,
                 const std::vector<int> &dark, int numerator, int narrow, const char *what) {
    for (int k = 0; k < 1296; ++k) {
        const int d = white[k] - dark[k];
        uint16_t want = 0x007F;
        if (d > narrow)
            want = static_cast<uint16_t>(std::clamp(numerator / d, 64, 511) * 128 + (dark[k] & 127));
        ASSERT_EQ(Word(tables, plane, k), want) << what << " pixel " << k;
    }
}

std::vector<int> Part(const std::vector<int> &line, int colour) {
    return {line.begin() + colour * 1296, line.begin() + (colour + 1) * 1296};
}

TEST_F(Qx31UvService, ShortThenFullUvCalibration) {
    StartUnit("QX31", "seed 5\nunit uv\ndocuments 1\n");
    // Short: default UV words, the closing command, no end and no signal.
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 2, -1), 0);
    EXPECT_TRUE(Uploaded(0x24).header.empty());
    EXPECT_EQ(WrittenStarting("24 80 02 08").size(), 1u);
    EXPECT_TRUE(WrittenStarting("24 80 03 FF").empty());
    EXPECT_EQ(SvcQx31Module().uvHigh, std::vector<uint16_t>(1296, 0x2000));
    EXPECT_EQ(SvcQx31Module().uvLow, std::vector<uint16_t>(1296, 0x2000));
    // Each segment's offset ended its search on 14..16 under the strips.
    const std::vector<uint8_t> record = SvcQx31Module().record;
    ASSERT_EQ(record.size(), 60u);
    EXPECT_EQ(record[58], 0); // the UV lamp was not weak

    ClearWritten();
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 3, -1), 0);
    const Upload u = Uploaded(0x24);
    const std::vector<uint8_t> head = {0x24, 0x80, 0x03, 0x07, 0xA0, 0x32};
    EXPECT_EQ(u.header, head);
    EXPECT_EQ(u.pieces, 405);
    ASSERT_EQ(u.tables.size(), 12960u);
    for (int k = 0; k < 1296; ++k) {
        ASSERT_EQ(Word(u.tables, 3, k), 0x2000);
        ASSERT_EQ(Word(u.tables, 4, k), 0x2000);
    }
    // Grey planes from the white (56) and dark (159) zones in mode 21;
    // grey-with-UV from 77 and 198 in mode 42.
    const Seen seen = Replay(5, false);
    ASSERT_TRUE(seen.count(21056) && seen.count(21159) && seen.count(42077) && seen.count(42198));
    ExpectPlane(u.tables, 0, seen.at(21056)[0], seen.at(21159)[0], 32767, 64, "front");
    ExpectPlane(u.tables, 1, seen.at(21056)[1], seen.at(21159)[1], 32767, 64, "rear");
    ExpectPlane(u.tables, 2, seen.at(42077)[0], seen.at(42198)[0], 32767, 64, "grey with UV");
    // The balance brought the grey-with-UV maximum into 210..225.
    const int top = *std::max_element(seen.at(42077)[0].begin(), seen.at(42077)[0].end());
    EXPECT_GE(top, 210);
    EXPECT_LE(top, 225);
    EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u);
    EXPECT_EQ(WrittenStarting("24 80 02 08").size(), 1u);
    EXPECT_EQ(Qx31().openCount.load(), 0);
}

TEST_F(Qx31UvService, ColourCalibration) {
    StartUnit("QX31", "seed 9\nunit colour\ndocuments 1\n");
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 4, -1), 0);
    const Upload u = Uploaded(0x24);
    const std::vector<uint8_t> head = {0x24, 0x80, 0x03, 0x07, 0x00, 0x51};
    EXPECT_EQ(u.header, head);
    EXPECT_EQ(u.pieces, 648);
    ASSERT_EQ(u.tables.size(), 20736u);
    const Seen seen = Replay(9, true);
    ASSERT_TRUE(seen.count(21056) && seen.count(21159) && seen.count(22056) && seen.count(22169));
    ExpectPlane(u.tables, 0, seen.at(21056)[0], seen.at(21159)[0], 32767, 64, "front grey");
    ExpectPlane(u.tables, 1, seen.at(21056)[1], seen.at(21159)[1], 32767, 64, "rear grey");
    for (int c = 0; c < 3; ++c)
        for (int side = 0; side < 2; ++side) {
            const std::vector<int> white = Part(seen.at(22056)[side], c), dark = Part(seen.at(22169)[side], c);
            ExpectPlane(u.tables, 2 + 2 * c + side, white, dark, 16383, 32, "colour");
            // Each colour lamp reached 224 on its own colour.
            EXPECT_EQ(*std::max_element(white.begin(), white.end()), 224) << c << " " << side;
        }
    EXPECT_EQ(WrittenStarting("24 80 02 08").size(), 1u);
    EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u);
}

TEST_F(Qx31UvService, FaultsGiveTheirReplies) {
    struct Case {
        const char *unit;
        int parameter;
        const char *cis;
        int32_t reply;
    } cases[] = {
        {"uv", 2, "offset-unreachable", -66}, // 20 offset passes
        {"uv", 2, "steep", -66},              // the exact UV level is never met
        {"uv", 2, "weak-lamp", -351},         // the UV gain cannot reach 210
        {"colour", 4, "steep", -66},
        {"colour", 4, "dead=700", -353},      // every plane computed, nothing sent
        {"colour", 4, "dead=20", 0},          // outside 50..1286: forgiven
        {"colour", 4, "zero-dark=600", -353},
        {"colour", 4, "saturated=600", -353},
        {"colour", 4, "rear-dead=700", -354},
        {"colour", 4, "rear-offset-unreachable", -66},
    };
    for (const Case &c : cases) {
        StartUnit("QX31", std::string("seed 5\nunit ") + c.unit + "\ndocuments 1\ncis " + c.cis + "\n");
        EXPECT_EQ(DvkScannerCalibration2(31, nullptr, static_cast<int16_t>(c.parameter), -1), c.reply) << c.cis;
        EXPECT_EQ(!Uploaded(0x24).header.empty(), c.reply == 0) << c.cis;
        // A failure sends the end command and the three-beep signal.
        if (c.reply != 0) {
            EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u) << c.cis;
        }
    }
}

TEST_F(Qx31UvService, FullUvRunsOnTheUnitsOwnPlanesAndRefusedPieceStops) {
    // The library holds the record of a short run but no UV planes: the
    // upload carries the ones the unit holds.
    StartUnit("QX31", "seed 5\nunit uv\ndocuments 1\ncis nak=7\n");
    ASSERT_EQ(DvkScannerCalibration2(31, nullptr, 2, -1), 0);
    SvcQx31Module().uvLow.clear();
    SvcQx31Module().uvHigh.clear();
    const int32_t reply = DvkScannerCalibration2(31, nullptr, 3, -1);
    int32_t mapped = 0;
    HandCsuApiErr_Qx31(96, 0, &mapped);
    EXPECT_EQ(reply, mapped);
    EXPECT_EQ(Uploaded(0x24).pieces, 7);
    EXPECT_EQ(SvcQx31Module().record.size(), 60u);
}

TEST(UvBalance, DivisorStopsAtOne) {
    const int start[3] = {3, 5, 9};
    int g = 3, pwm[3] = {};
    // Too dark: the divisor falls, the lamps grow as f x start / g.
    EXPECT_EQ(UvBalanceStep(100, 3, start, &g, pwm), 1);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(pwm[0], 4);
    EXPECT_EQ(pwm[2], 13);
    EXPECT_EQ(UvBalanceStep(209, 3, start, &g, pwm), 1);
    EXPECT_EQ(g, 1);
    EXPECT_EQ(pwm[1], 15);
    // One more step would divide by zero.
    EXPECT_EQ(UvBalanceStep(150, 3, start, &g, pwm), -66);
    // Too bright: the divisor grows; 210..225 is balanced.
    g = 3;
    EXPECT_EQ(UvBalanceStep(226, 3, start, &g, pwm), 1);
    EXPECT_EQ(g, 4);
    EXPECT_EQ(pwm[2], 6);
    EXPECT_EQ(UvBalanceStep(210, 3, start, &g, pwm), 0);
    EXPECT_EQ(UvBalanceStep(225, 3, start, &g, pwm), 0);
}

TEST_F(Qx31UvService, OtherParametersRunNoStep) {
    StartUnit("QX31", "seed 5\nunit uv\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 4, -1), 0);
    EXPECT_TRUE(WrittenStarting("24 80 03 00").empty());
    EXPECT_EQ(WrittenStarting("24 80 03 FF").size(), 1u);
    StartUnit("QX31", "seed 5\nunit colour\ndocuments 1\n");
    EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 2, -1), 0);
    EXPECT_TRUE(WrittenStarting("24 80 03 00").empty());
}

} // namespace
