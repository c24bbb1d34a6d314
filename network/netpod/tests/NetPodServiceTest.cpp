// Parameters, badges, history, print strings and downloads.
#include "NetPodSupport.h"
#include "NetPodWire.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

using namespace netpod;

// The tests share one flow: start a simulated unit, open it through the client, call the client,
// then compare the return code and the bytes the simulator recorded. Those bytes show what reached
// the unit, which a return code of 0 alone would not.
class NetPodService : public NetPodFixture {
protected:
    // The model name configures the simulator while the code is what the client asks for, so a
    // caller must pass a matching pair, such as "QX170" with 169. The server has to start first
    // because its port is needed for the open.
    void OpenUnit(const char *model, int16_t code) {
        server_ = Start(model, Identity());
        ASSERT_EQ(Open(code, server_->port(), &slot_), 0);
    }
};

// The value is turned into a small level before it is sent: 50 becomes 4, 33 becomes 2 and 80
// becomes 7. The type sits in the byte after "setPD" and the level four bytes later. Type 7 goes
// out as 0.
TEST_F(NetPodService, DoubleLeafingLevelsOnALevelUnit) {
    OpenUnit("QX120", 129);
    const struct {
        int32_t type, value;
        const char *hex;
    } cases[] = {
        {0, 50, "73 65 74 50 44 00 00 00 00 04 00 00 00 00 00"},
        {1, 33, "73 65 74 50 44 01 00 00 00 02 00 00 00 00 00"},
        {0, 34, "73 65 74 50 44 00 00 00 00 03 00 00 00 00 00"},
        {0, 51, "73 65 74 50 44 00 00 00 00 05 00 00 00 00 00"},
        {7, 80, "73 65 74 50 44 00 00 00 00 07 00 00 00 00 00"},
    };
    // The pairs 33/34 and 50/51 sit on either side of a step, giving levels 2/3 and 4/5, so a
    // boundary moved by one fails here.
    for (const auto &c : cases) {
        EXPECT_EQ(QXspEth_ConfigDoubleLeafingAndDocLength(slot_, nullptr, c.type, c.value, 0, 0), 0);
        EXPECT_EQ(Hex(server_->commands().back()), c.hex) << c.value;
    }
    // Each refusal has its own code: an unknown type, a value out of range, and a first length
    // (200) greater than the second (100).
    EXPECT_EQ(QXspEth_ConfigDoubleLeafingAndDocLength(slot_, nullptr, 2, 50, 0, 0), -35);
    EXPECT_EQ(QXspEth_ConfigDoubleLeafingAndDocLength(slot_, nullptr, 0, 101, 0, 0), -72);
    EXPECT_EQ(QXspEth_ConfigDoubleLeafingAndDocLength(slot_, nullptr, 0, 50, 200, 100), -96);
}

// On this unit the same call sends "setPF" and the value goes out unconverted: 40 is 28 00, then
// the lengths 100 and 200 follow as four bytes each, low byte first.
TEST_F(NetPodService, OtherUnitsTakeLengths) {
    OpenUnit("QX170", 169);
    EXPECT_EQ(QXspEth_ConfigDoubleLeafingAndDocLength(slot_, nullptr, 1, 40, 100, 200), 0);
    EXPECT_EQ(Hex(server_->commands().back()), "73 65 74 50 46 01 00 00 00 28 00 64 00 00 00 C8 00 00 00");
}

TEST_F(NetPodService, BitonalParameters) {
    // Methods 7 and 8 only store: no unit needed.
    EXPECT_EQ(QXspEth_SetBinarizationParameters(0, nullptr, 8, 3, 0.5f), 0);
    OpenUnit("QX31", 30);
    // The 2 is converted on the way and leaves as D0 (208), and the float 1.0 follows as its four
    // raw bytes, 0x3F800000 with the low byte first.
    EXPECT_EQ(QXspEth_SetBinarizationParameters(slot_, nullptr, 6, 2, 1.0f), 0);
    EXPECT_EQ(Hex(server_->commands().back()), "73 65 74 50 47 06 00 D0 00 00 00 80 3F");
    // The accepted range depends on the method: 49 is refused for method 4 and 17 for method 6,
    // while 300 passes for method 4 and is kept in the unit's record.
    EXPECT_EQ(QXspEth_SetBinarizationParameters(slot_, nullptr, 4, 49, 0), -107);
    EXPECT_EQ(QXspEth_SetBinarizationParameters(slot_, nullptr, 6, 17, 0), -107);
    EXPECT_EQ(QXspEth_SetBinarizationParameters(slot_, nullptr, 5, 100, 0), -65);
    EXPECT_EQ(QXspEth_SetBinarizationParameters(slot_, nullptr, 4, 300, 0), 0);
    EXPECT_EQ(Unit(slot_).threshold, 300);
}

TEST_F(NetPodService, SettingsCommands) {
    OpenUnit("QX170", 169);
    // The calls run while this table is being built, in the order written, since a braced list is
    // evaluated left to right. A new row must therefore send exactly one command, or the rows stop
    // lining up with the recorded commands.
    const struct {
        const char *what;
        int32_t reply;
        const char *hex;
    } cases[] = {
        {"stamp", QXspEth_ChangeStampPosition(slot_, nullptr, 300, 0), "73 65 74 50 48 2C 01"},
        {"wait", QXspEth_DisableWaitDocument(slot_, nullptr, 5), "73 65 74 50 42 01"},
        {"sensitivity", QXspEth_DoubleLeafingSensibility(slot_, nullptr, 3), "73 65 74 50 39 03"},
        {"uv", QXspEth_SetPWMContrastUV(slot_, 500, 9), "73 65 74 50 4A F4 01 09"},
        {"clear black", QXspEth_SetThresholdClearBlack(slot_, nullptr, 40), "73 65 74 50 41 28"},
        {"speed", QXspEth_SetUnitSpeed(slot_, nullptr, 2), "73 65 74 50 49 02 00"},
        {"diagnostic", QXspSetDiagnosticMode(3), "73 65 74 50 34 03 00"},
        {"trimmer", QXspSetTrimmerMICR(1, 77), "73 65 74 50 35 01 00 4D 00"},
        {"time sample", QXspSetTimeSampleMICR(2, 9), "73 65 74 50 43 02 09 00"},
        {"photos", QXspPhotosCalibration(nullptr, 1), "73 65 74 50 32 01"},
    };
    const auto sent = server_->commands();
    // Counting back from the end skips whatever the open sent, without needing to know how many
    // commands that was.
    size_t at = sent.size() - std::size(cases);
    for (const auto &c : cases) {
        EXPECT_EQ(c.reply, 0) << c.what;
        EXPECT_EQ(Hex(sent[at++]), c.hex) << c.what;
    }
    EXPECT_EQ(QXspEth_DoubleLeafingSensibility(slot_, nullptr, 8), -72);
    EXPECT_EQ(QXspPhotosCalibration(nullptr, 2), -9);
    int16_t value = 0;
    EXPECT_EQ(QXspImageCalibration(0, &value), 0);
    EXPECT_EQ(value, 321);
    char buffer[64];
    // The length works both ways: the buffer's size goes in and the number of bytes received comes
    // out.
    int32_t length = sizeof buffer;
    EXPECT_EQ(QXspReadE13BSignal(nullptr, buffer, &length), 0);
    EXPECT_EQ(length, 64);
    // A signal larger than the caller's buffer is refused, never copied.
    char small[16];
    // The earlier call wrote 64 here, so the length must be set again or it would claim more room
    // than this buffer has.
    length = sizeof small;
    EXPECT_EQ(QXspReadE13BSignal(nullptr, small, &length), -2);
    EXPECT_EQ(length, 0);
}

TEST_F(NetPodService, Badges) {
    OpenUnit("QX31", 30);
    char text[16];
    int16_t length = -1;
    server_->setBadge("1234567");
    EXPECT_EQ(QXspEth_ReadBadge(slot_, nullptr, 64, sizeof text, text, &length), 0);
    EXPECT_EQ(length, 7);
    // The text is compared by the returned length, so the test does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(text, 7), "1234567");
    EXPECT_EQ(Hex(server_->commands().back()), "62 40 00 00 00 00");
    // Exactly the buffer's length: it did not fit with room to spare.
    server_->setBadge(std::string(16, '9'));
    EXPECT_EQ(QXspEth_ReadBadge(slot_, nullptr, 64, sizeof text, text, &length), 2);
    EXPECT_EQ(length, 16);
    // 65 is refused where 64 is accepted, and 499 lies just under the 500 that the watchdog test
    // uses successfully.
    EXPECT_EQ(QXspEth_ReadBadge(slot_, nullptr, 65, sizeof text, text, &length), -48);
    EXPECT_EQ(QXspEth_ReadBadgeWithTimeout(slot_, nullptr, 64, sizeof text, text, &length, 499), -86);
    // 257 bytes can be no badge: refused, the link is broken.
    server_->setFault(qxsim::NetPodFault::LongBadge);
    EXPECT_EQ(QXspEth_ReadBadge(slot_, nullptr, 64, sizeof text, text, &length), -2);
    // The -3 shows that the broken state outlives the failing call, so nothing on this slot can
    // succeed after this step.
    EXPECT_EQ(QXspEth_SetUnitSpeed(slot_, nullptr, 2), -3);
}

TEST_F(NetPodService, WatchdogEndsAWaitingBadgeAndTheLinkStaysInStep) {
    OpenUnit("QX31", 30);
    char text[16];
    int16_t length = -1;
    // No badge comes: the watchdog's reset ends the read.
    EXPECT_EQ(QXspEth_ReadBadgeWithTimeout(slot_, nullptr, 64, sizeof text, text, &length, 500), 4);
    EXPECT_EQ(length, 0);
    auto sent = server_->commands();
    // This is 'R', then '0', then sixteen zero bytes.
    EXPECT_EQ(Hex(sent.back()), "52 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The reset's reply was taken off the link: the next command reads its own.
    EXPECT_EQ(QXspEth_SetUnitSpeed(slot_, nullptr, 2), 0);
    // A host reset from another thread ends it the same way.
    std::atomic<bool> done{false};
    // The thread writes to locals of this test by reference, so it must be joined before they go
    // out of scope. Its 10 tells a host reset apart from the watchdog's 4.
    std::thread reader([&] {
        EXPECT_EQ(QXspEth_ReadBadge(slot_, nullptr, 64, sizeof text, text, &length), 10);
        done = true;
    });
    // Without this wait the reset could be sent before the read has begun, and would then have no
    // waiting read to end.
    while (Unit(slot_).badgeWaiting.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(QXspEth_Reset(slot_, nullptr, '2'), 0);
    reader.join();
    // The caller asked for reset '2', yet the command that went out while a badge was awaited
    // carries '0'.
    EXPECT_EQ(server_->commands().back()[1], '0');
    EXPECT_EQ(QXspEth_SetUnitSpeed(slot_, nullptr, 2), 0);
}

TEST_F(NetPodService, HistoryPrintStringsDownloads) {
    OpenUnit("QX170", 169);
    // The record is zeroed and longer than 48 bytes, so a write past the 48th would show at index
    // 48.
    uint8_t record[60] = {};
    EXPECT_EQ(QXspEth_HistoryCommand(slot_, 1, record), 0);
    // A size of 0 reads 48 bytes.
    EXPECT_EQ(record[47], 47);
    EXPECT_EQ(record[48], 0);
    EXPECT_EQ(QXspEth_HistoryCommand(slot_, 1, nullptr), -61);
    EXPECT_EQ(QXspEth_HistoryCommand(slot_, 3, record), -60);
    EXPECT_EQ(QXspEth_HistoryCommand(slot_, 2, record), 0);
    EXPECT_EQ(Hex(server_->commands().back()), "68 32");

    EXPECT_EQ(QXspEth_LoadString(slot_, nullptr, 'X', 2, "AB"), -57);
    EXPECT_EQ(QXspEth_LoadString(slot_, nullptr, 'N', 151, std::string(151, 'A').c_str()), -9);
    // The caller's values follow the text, low byte first: 1000 is E8 03 00 00, 5 is 05 00 and
    // 2000 is D0 07 00 00. The first 01 is a flag that the call sets itself; the second is the
    // argument 1.
    EXPECT_EQ(QXspEth_LoadStringWithCounter(slot_, nullptr, 'N', "AB", 2, 1000, 5, 1, 2000, 7), 0);
    auto l = server_->commands().back();
    EXPECT_EQ(Hex(std::vector<uint8_t>(l.begin(), l.begin() + 24)),
              "4C 4E 02 00 41 42 00 00 01 E8 03 00 00 05 00 01 D0 07 00 00 07 00 00 00");

    EXPECT_EQ(QXspEth_DownloadFirmware(slot_, "", nullptr), -49);
    // The count taken here proves that a file that cannot be read sends nothing to the unit.
    const size_t before = server_->commands().size();
    EXPECT_EQ(QXspEth_DownloadFirmware(slot_, "/nonexistent/fw.dwl", nullptr), -63);
    EXPECT_EQ(server_->commands().size(), before);
    const std::string fw = folder_ + "fw.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // download reads it.
    std::ofstream(fw) << "S0AA\nS1BB\n";
    EXPECT_EQ(QXspEth_DownloadFirmware(slot_, fw.c_str(), nullptr), 0);
    auto sent = server_->commands();
    ASSERT_GE(sent.size(), before + 3);
    // Each line travels without its line break: the first after "dwlI", the next after "dwli", and
    // a bare "dwlW" ends the transfer.
    EXPECT_EQ(Hex(sent[before]), "64 77 6C 49 53 30 41 41");
    EXPECT_EQ(Hex(sent[before + 1]), "64 77 6C 69 53 31 42 42");
    EXPECT_EQ(Hex(sent[before + 2]), "64 77 6C 57");
}
