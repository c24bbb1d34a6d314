// QX170 badge reads, the watchdog of the timed read, and the belt test on
// the simulated unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Qx170Badge.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Support.h"

namespace {

// Runs badge and belt calls against a unit scripted by scenario text and checks the reply, the
// bytes left in the caller's buffer and the commands seen on the wire. Open starts the unit, opens
// the driver and clears the tap, so Tapped() then holds just the exchanges of the call under test.
// Loops over several scenarios close the driver and run the base TearDown themselves before the
// next Open.
class Qx170Badge : public Qx170Sim {
protected:
    void Open(const std::string &scenario) {
        StartUnit(scenario);
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
        ClearTapped();
    }
};

TEST(Qx170BadgeCommand, FormatAndDate) {
    SYSTEMTIME now{};
    now.wDay = 12;
    now.wMonth = 12;
    now.wYear = 2026;
    uint8_t b[12];
    BadgeCommand_Qx170(0x20, now, b);
    // Day 12 and month 12 are both 0C, and the year 2026 is 0x07EA, stored low byte first as EA
    // 07.
    EXPECT_EQ(HexOf(b, 12), "00 00 20 00 00 00 00 0C 0C EA 07 00");
}

TEST_F(Qx170Badge, ArgumentsBeforeAnyExchange) {
    Open("documents 1\n");
    char text[64];
    int16_t length = 77;
    // Each row breaks one argument. A time-out of 499 is refused, while TheWatchdog below passes
    // 500 and is accepted; a buffer of 3 is refused, while QX170_ReadBadge takes 4.
    const struct {
        int format;
        int16_t max;
        int32_t timeout;
        int32_t reply;
    } cases[] = {{0xA0, 64, 600, -48}, {0, 64, 600, -48}, {0x20, 64, 499, -86}, {0x20, 3, 600, -68}};
    for (const auto &c : cases) {
        std::memset(text, 'q', sizeof text);
        EXPECT_EQ(QX170_ReadBadgeWithTimeout(nullptr, static_cast<char>(c.format), c.max, text, &length, c.timeout),
                  c.reply);
        EXPECT_EQ(text[0], 'q'); // untouched
        EXPECT_EQ(length, 77);
        EXPECT_EQ(Qx170().fBusy.load(), 0);
    }
    EXPECT_TRUE(Tapped().empty());
}

TEST_F(Qx170Badge, SwipesAndTheirTexts) {
    const std::string tracks = "%B4000123456789010^SIM/TEST^2912?;4000123456789010=2912?";
    // The track text is 56 characters long. A buffer of 57 takes it with its NUL and answers 0;
    // one of 56 gets 55 characters and answers 2. The three-character text of an empty badge just
    // fills a buffer of 4.
    const struct {
        const char *scenario;
        int16_t max;
        int32_t reply;
        std::string text;
    } cases[] = {
        {"", 200, 0, tracks},
        // One character short of the text: cut, with its NUL inside the buffer.
        {"", static_cast<int16_t>(tracks.size()), 2, tracks.substr(0, tracks.size() - 1)},
        {"", static_cast<int16_t>(tracks.size() + 1), 0, tracks},
        {"qx170 badge-empty\n", 4, 0, "ttt"},
    };
    for (const auto &c : cases) {
        Open(c.scenario);
        // Eight guard bytes follow the size told to the driver, so a write at index max shows up
        // in the check below.
        std::vector<char> text(static_cast<size_t>(c.max) + 8, 'q');
        int16_t length = 0;
        // 0x1E0 is taken by its low byte, tracks 1, 2 and 3.
        EXPECT_EQ(QX170_ReadBadge(nullptr, static_cast<char>(0x1E0), c.max, text.data(), &length), c.reply);
        EXPECT_EQ(std::string(text.data()), c.text);
        EXPECT_EQ(length, static_cast<int16_t>(c.text.size()));
        EXPECT_EQ(text[static_cast<size_t>(c.max)], 'q'); // nothing past the caller's buffer
        EXPECT_EQ(Tapped().front().substr(0, 11), "24 00 00 E0");
        EXPECT_EQ(Qx170().fBusy.load(), 0);
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
}

// No swipe: the watchdog resets the unit once the time-out has passed; a
// swipe in time ends the watchdog without a reset.
TEST_F(Qx170Badge, TheWatchdog) {
    for (bool swipe : {false, true}) {
        Open(swipe ? "qx170 badge-polls=2\n" : "qx170 badge-never\n");
        char text[64] = {};
        int16_t length = 0;
        // The call answers 0 whether or not a badge was swiped, so just the text and the reset on
        // the wire tell the two cases apart.
        EXPECT_EQ(QX170_ReadBadgeWithTimeout(nullptr, 0x40, sizeof text, text, &length, 500), 0);
        bool reset = false;
        for (const std::string &w : Tapped())
            reset |= w.rfind("24 01", 0) == 0;
        EXPECT_EQ(reset, !swipe);
        EXPECT_EQ(std::string(text), swipe ? std::string("%B4000123456789010^SIM/TEST^2912?;4000123456789010=2912?")
                                           : std::string("ttt"));
        EXPECT_EQ(Qx170().fBusy.load(), 0);
        EXPECT_EQ(Qx170().fBadgeInProgress.load(), 0);
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
}

TEST_F(Qx170Badge, BeltSignalIntoTheCallersBuffer) {
    // 9728 is 19 * 512, the largest multiple of 512 within the 10000-byte buffer. A signal of 5000
    // fits and is read whole, although it is no multiple of 512.
    EXPECT_EQ(BeltReadLength_Qx170(20000, 10000), 9728u);
    EXPECT_EQ(BeltReadLength_Qx170(5000, 10000), 5000u);
    const struct {
        const char *scenario;
        int32_t read;
    } cases[] = {{"qx170 belt=20000\n", 9728}, {"qx170 belt=5000\n", 5000}};
    for (const auto &c : cases) {
        Open(c.scenario);
        std::vector<uint8_t> buf(10000, 0xEE);
        int32_t length = 10000;
        ASSERT_EQ(QX170_TestCinghia(nullptr, buf.data(), &length), 0);
        EXPECT_EQ(length, c.read);
        EXPECT_EQ(Tapped().front(), "24 20 07 00 00 00");
        EXPECT_NE(buf[100], 0xEE);
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
}

TEST_F(Qx170Badge, BeltTestJudgesTheSignal) {
    Open("qx170 belt=20000\n");
    BeltTestResult r{};
    r.reference = 50;
    r.upperLimit = 200;
    r.lowerLimit = 40;
    ASSERT_EQ(QX170_TestCinghia(&r, nullptr, nullptr), 0);
    EXPECT_GT(r.minima, 50); // more than 50: the raw check
    EXPECT_EQ(r.amplitude, 0.0f);
    EXPECT_FLOAT_EQ(r.lowest, 60.0f);
    EXPECT_FLOAT_EQ(r.highest, 169.0f);
    EXPECT_EQ(r.passed, 1);
    // The lowest value found above is 60, so raising the limit from 40 to 61 is enough to turn the
    // verdict.
    r.lowerLimit = 61;
    ASSERT_EQ(QX170_TestCinghia(&r, nullptr, nullptr), 0);
    EXPECT_EQ(r.passed, 0);
}

} // namespace
