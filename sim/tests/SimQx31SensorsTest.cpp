// The QX31's ink detector and ultrasonic sensor models on their own: what
// each command answers, how the signals follow the gain and the document,
// and how the acquisitions follow the transport.
#include "SimQx31Sensors.h"
#include "SimScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

using namespace qxsim;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Ask(InkDetector &d, Bytes c) { return d.command(c.data(), c.size()); }
Bytes Ask(UltrasonicSensor &u, Bytes c) { return u.command(c.data(), c.size()); }
unsigned Word(const Bytes &b, size_t i) { return b[2 * i] | b[2 * i + 1] << 8; }

// Average of samples 4..59 of a signal block.
unsigned Middle(const Bytes &b) {
    unsigned sum = 0;
    for (size_t i = 4; i < 60; ++i) sum += Word(b, i);
    return sum / 56;
}

Bytes Acquire(UltrasonicSensor &u) {
    Bytes all;
    for (uint8_t i = 0; i < 16; ++i) {
        Bytes b = Ask(u, {'U', static_cast<uint8_t>(0x60 + i)});
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

}  // namespace

TEST(SimQx31Sensors, ScenarioOptions) {
    Scenario s;
    std::string err;
    ASSERT_TRUE(parseScenario("inkdetector offset-flu=900 corrections=3 busy=2 plain-inked drift-led=5\n"
                              "ultrasonic photo2=200 flight=9 average=-20 not-ready empty-not-ready noise-peaks=6\n",
                              s, err))
        << err;
    EXPECT_EQ(s.inkDetector.offsetFlu, 900);
    EXPECT_EQ(s.inkDetector.corrections, 3);
    EXPECT_EQ(s.inkDetector.neverReady, 2);
    EXPECT_TRUE(s.inkDetector.plainInked);
    EXPECT_EQ(s.inkDetector.driftLed, 5);
    EXPECT_EQ(s.ultrasonic.photo[1], 200);
    EXPECT_EQ(s.ultrasonic.flightTime, 9);
    EXPECT_EQ(s.ultrasonic.averageOffset, -20);
    EXPECT_TRUE(s.ultrasonic.notReady);
    EXPECT_TRUE(s.ultrasonic.emptyNotReady);
    EXPECT_EQ(s.ultrasonic.noisePeaks, 6);
    EXPECT_FALSE(parseScenario("inkdetector busy=4\n", s, err));
    EXPECT_EQ(err, "scenario line 1: bad inkdetector option 'busy=4'");
    EXPECT_FALSE(parseScenario("\nultrasonic photo1=256\n", s, err));
    EXPECT_EQ(err, "scenario line 2: bad ultrasonic option 'photo1=256'");
}

TEST(SimQx31Sensors, InkDetectorActionsNeedTheCalibrationMode) {
    InkDetector d({}, 1);
    EXPECT_EQ(Ask(d, {'A', 1, 0x03, 0xE8}), Bytes{65});
    Bytes v = Ask(d, {'U', 0x10});
    ASSERT_EQ(v.size(), 128u);
    EXPECT_EQ(Word(v, 1), 52u);
    EXPECT_EQ(Word(v, 3), 310u);
    EXPECT_EQ(Word(v, 0), 0u);  // not calibrated yet
    EXPECT_EQ(Word(v, 4), 0u);
    EXPECT_EQ(std::string(v.begin() + 64, v.begin() + 72), "GRV-SIM1");
    d.calibrationMode(true);
    EXPECT_EQ(Ask(d, {'A', 1, 0x03, 0xE8}), Bytes{64});
    EXPECT_EQ(Ask(d, {'A', 2, 0, 0}), Bytes{64});
    EXPECT_EQ(Ask(d, {'A', 3, 0, 0}), Bytes{64});
    v = Ask(d, {'U', 0x10});
    EXPECT_EQ(Word(v, 0), 104u);
    EXPECT_EQ(Word(v, 4), 1850u);
    Bytes id = Ask(d, {'U', 0x00});
    EXPECT_EQ(std::string(id.begin() + 96, id.begin() + 104), "GR000031");
    EXPECT_EQ(std::string(id.begin() + 112, id.begin() + 120), "GRMOD-A1");
    EXPECT_TRUE(Ask(d, {0xAA}).empty());

    InkDetectorSetup busy;
    busy.neverReady = 3;
    InkDetector b(busy, 1);
    b.calibrationMode(true);
    EXPECT_EQ(Ask(b, {'A', 2, 0, 0}), Bytes{64});
    EXPECT_EQ(Ask(b, {'A', 3, 0, 0}), Bytes{65});
}

// Target 1000: the inked document reads a quarter high until the gain
// write that it needs lands; the corrections before it are not taken.
TEST(SimQx31Sensors, InkSignalsFollowTheGainAfterTheCorrectionsNeeded) {
    for (int k : {0, 1, 3}) {
        InkDetectorSetup s;
        s.corrections = k;
        s.noisePercent = 0;
        InkDetector d(s, 5);
        d.calibrationMode(true);
        Ask(d, {'A', 1, 0x03, 0xE8});
        for (int write = 0; write <= k; ++write) {
            EXPECT_TRUE(d.document(true));
            const unsigned avg = Middle(Ask(d, {'U', 'l'}));
            if (write < k) {
                EXPECT_EQ(avg, 1250u) << k;
                Bytes g = Ask(d, {'R', 0, 'N'});
                const unsigned gain = g[0] << 8 | g[1];
                const unsigned next = gain * 1000 / avg;
                EXPECT_EQ(Ask(d, {'W', 0, 'N', static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(next)}),
                          Bytes{64});
            } else {
                EXPECT_EQ(avg, 1000u) << k;
            }
        }
        Bytes a = Ask(d, {'U', 'l'});
        EXPECT_EQ(Word(a, 0), 100u);  // the edge, a tenth
        EXPECT_EQ(Middle(Ask(d, {'U', 'p'})), 600u);       // signal B, three fifths of A
        // A plain document reads low, and as plain.
        EXPECT_FALSE(d.document(false));
        EXPECT_EQ(Middle(Ask(d, {'U', 'l'})), k ? 24u : 30u);
    }
    InkDetectorSetup inked;
    inked.plainInked = true;
    InkDetector d(inked, 1);
    EXPECT_TRUE(d.document(false));
}

TEST(SimQx31Sensors, UltrasonicBlocksAndStatus) {
    UltrasonicSensor u({}, 1);
    EXPECT_EQ(Ask(u, {'A', 0x10}), (Bytes{64, 0, 0, 0}));
    Bytes p = Ask(u, {'U', 0x00});
    ASSERT_EQ(p.size(), 128u);
    EXPECT_EQ(p[84], 60);
    EXPECT_EQ(p[85], 63);
    EXPECT_EQ(p[86], 58);
    EXPECT_EQ(p[3], 0);  // before the preset
    EXPECT_EQ(p[9], 0);
    EXPECT_EQ(Ask(u, {'U', 0x10})[16], 0);
    EXPECT_EQ(Ask(u, {'S', 0, 7, 120}), (Bytes{64, 0, 0, 0}));
    for (uint8_t a = 1; a <= 3; ++a) EXPECT_EQ(Ask(u, {'A', a}), (Bytes{64, 0, 0, 0}));
    p = Ask(u, {'U', 0x00});
    EXPECT_EQ(p[3], 121);
    EXPECT_EQ(p[9], 140);
    EXPECT_EQ(Ask(u, {'U', 0x10})[16], 87);
    EXPECT_TRUE(Ask(u, {0xAA}).empty());
    EXPECT_EQ(Ask(u, {0x43}), (Bytes{64, 0, 0, 0}));

    UltrasonicSetup s;
    s.notReady = true;
    s.neverReady = 2;
    s.emptyNotReady = true;
    UltrasonicSensor b(s, 1);
    EXPECT_EQ(Ask(b, {'A', 0x10}), (Bytes{65, 0, 0, 0}));
    EXPECT_EQ(Ask(b, {'T'}), Bytes{65});
    EXPECT_EQ(Ask(b, {'A', 2}), (Bytes{65, 0, 0, 0}));
    EXPECT_EQ(Ask(b, {0x43}), (Bytes{65, 0, 0, 0}));
}

// The document stands under the sensor, passes it while the motor moves
// it, or nothing is there; with the transmitter off only noise comes.
TEST(SimQx31Sensors, AcquisitionsFollowWhatLiesUnderTheSensor) {
    UltrasonicSetup s;
    s.noisePeaks = 4;
    UltrasonicSensor u(s, 3);
    u.loaded(true);
    Ask(u, {'S', 0, 7, 120});
    u.move(0, 1500);  // the document has passed the sensor
    Ask(u, {'!'});
    Bytes empty = Acquire(u);
    EXPECT_GE(*std::min_element(empty.begin(), empty.end()), 232);
    u.move(1, 500);  // back onto it
    Ask(u, {'!'});
    Bytes standing = Acquire(u);
    EXPECT_GE(*std::min_element(standing.begin(), standing.end()), 118);
    EXPECT_LE(*std::max_element(standing.begin(), standing.end()), 122);
    u.move(1, 1000);  // its leading edge short of the sensor
    Ask(u, {'!'});
    u.move(0, 1600);  // enters at 400, leaves at 1400 steps
    Bytes moving = Acquire(u);
    EXPECT_GE(moving[400], 232);
    EXPECT_LE(moving[1000], 122);
    EXPECT_GE(moving[2000], 232);
    Ask(u, {'E', 1, 0x11});
    Ask(u, {'!'});
    u.move(0, 400);
    Ask(u, {'E', 1, 0x10});
    Bytes noise = Acquire(u);
    EXPECT_EQ(std::count(noise.begin(), noise.end(), 90), 4);
    EXPECT_LE(*std::min_element(noise.begin(), noise.end()), 5);
    // Unloaded: nothing under the sensor wherever the transport stands.
    u.loaded(false);
    Ask(u, {'!'});
    Bytes none = Acquire(u);
    EXPECT_GE(*std::min_element(none.begin(), none.end()), 232);
}
