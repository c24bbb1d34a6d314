// The automatic firmware update at QXConnect, end to end through the QX31
// front end against the simulated QX31.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "QxSimulatedQx31.h"
#include "QxUsb.h"
#include "QxWin.h"

namespace {

// Records as the kit's download tool writes a QX31 .dwl: one a line.
const char *const kEntry =
    "//-------init-------\n"
    "// Fw to Replace : 3.5\n"
    "// Fw Name : QX31_360\n"
    "// Reset Unit : Yes\n"
    "//-------Fw-------\n"
    "S00600004844521B\n"
    ":10000000214601360121470136007EFE09D2190140\n"
    ":100010002146017E17C20001FF5F16002148011928\n"
    ":00000001FF\n"
    "//-------end-------\n";

// Fixture for whole connects through the public calls. A test names the simulated unit's
// behaviour, the list and the log target in Start, connects, and then compares the log and the
// firmware text that the unit reports.
class FwUpdateSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QX_REGISTRY_FILE", (dir_ / "registry.ini").c_str(), 1);
        UseFixedClock();
    }
    // The test body has returned by now, so a sink that points to its local vector must go before
    // the library restarts. The restart uses a folder that was not created, so no QxApi.ini
    // carries this test's settings over to the next one.
    void TearDown() override {
        QxSetEventLogSink(nullptr, nullptr);
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_SCENARIO");
        RestartLibraryIn(dir_.path() + "/none");
        UseRealClock();
        unsetenv("QX_REGISTRY_FILE");
    }

    // The unit, the list and the settings; the library starts again so
    // that its load reads them.
    void Start(const std::string &qx31, const std::string &list, const std::string &log) {
        WriteFile(dir_ / "scenario.txt", "qx31 " + qx31 + "\ndocuments 1\n");
        QxUsbSetSimulatorFolder(QxTestBinDir().c_str());
        setenv("QX_SIMULATOR", "QX31", 1);
        setenv("QX_SIMULATOR_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
        // The reset follows the two setenv calls, so a backend made from here on sees the
        // simulator settings.
        QxUsbResetBackend();
        WriteFile(dir_ / "list.txt", list);
        // A list that group or others may write is refused, and a loose umask could create one, so
        // the mode is fixed before the library loads it.
        chmod((dir_ / "list.txt").c_str(), 0644);
        WriteFile(dir_ / "QxApi.ini", "[FwDownload]\nQX_Fw_Update = YES\nFwDownloadFile = " + (dir_ / "list.txt") +
                                          "\nFileLogDownload = " + log + "\n");
        // Must stay last: the scenario, the list and QxApi.ini have to be on disk before the load
        // that reads them.
        RestartLibraryIn(dir_.path());
    }

    // The log's lines without their tick counts.
    std::vector<std::string> Log() const {
        // A line without the tick count is kept and marked MALFORMED, so it fails the comparison
        // in a test and is not silently lost.
        std::istringstream in(ReadFile(dir_ / "update.log"));
        std::vector<std::string> lines;
        std::string line;
        std::smatch m;
        static const std::regex kLine("[0-9]+ - (.*)");
        while (std::getline(in, line))
            lines.push_back(std::regex_match(line, m, kLine) ? m[1].str() : "MALFORMED " + line);
        return lines;
    }

    std::string FirmwareVersion(SHORT h) {
        // Row 0 is left unused so that the index equals the number of the text; the firmware
        // version is text 3.
        char s[14][256] = {};
        EXPECT_EQ(QXUnitIdentify(h, nullptr, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                                 s[12], s[13]),
                  0);
        return s[3];
    }

    TempFolder dir_;
};

TEST_F(FwUpdateSimTest, TheUnitTakesItsFirmwareRestartsAndComesBackWithTheNewText) {
    // The entry asks for "3.5", which the unit's old "3.50" begins with. After the update it
    // reports 3.60, which no longer matches, and that is what stops the second connect from
    // sending again.
    Start("restart=3000 new-firmware=3.60", kEntry, dir_ / "update.log");
    // 77 is neither a handle expected here nor the failure value, so the later check proves that
    // QXConnect wrote to h.
    SHORT h = 77;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FirmwareVersion(h), "3.60    ") << "the unit restarted with its new firmware";
    std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "DVK download - Start check Fw version");
    EXPECT_EQ(log[1], "fDownloadInProgres = 1 -*- :00000001FF") << "the last record went through";
    // The six dots stand for the part of the private folder's name that changes with each run.
    EXPECT_TRUE(std::regex_match(log[2], std::regex("DVK download - File sended = " + dir_.path() +
                                                    "/QxApi-....../FileFwTmp_01\\.dwl, reply = 0")))
        << log[2];
    EXPECT_EQ(log[3], "DVK download - Ended");
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);

    // The next connect finds the new firmware: nothing is sent again.
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    // The log is appended to: 4 lines from the first connect plus a start and an end line make 6,
    // with no download lines between them.
    EXPECT_EQ(Log().size(), 6u);
    EXPECT_EQ(Log()[4], "DVK download - Start check Fw version");
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(FwUpdateSimTest, ARefusedRecordEndsTheWalk) {
    // The S0 record is the first one and the ":10000000" record the second, so refuse=2 hits the
    // latter. The list holds the same entry twice, so a walk that went on would add lines for a
    // second file.
    Start("refuse=2 restart=3000 new-firmware=3.60", std::string(kEntry) + kEntry, dir_ / "update.log");
    SHORT h = 77;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0) << "the connection itself stands";
    EXPECT_EQ(FirmwareVersion(h), "3.50    ") << "the inquiry pads the text to 8";
    std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u) << "the second entry is not tried";
    EXPECT_EQ(log[1], "fDownloadInProgres = 0 -*- :10000000214601360121470136007EFE09D2190140");
    // The pattern accepts any reply but 0, with or without a sign; the exact code is left open.
    EXPECT_TRUE(std::regex_search(log[2], std::regex("FileFwTmp_01\\.dwl, reply = -?[1-9][0-9]*$"))) << log[2];
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(FwUpdateSimTest, AUnitThatNeverComesBackIsNotConnected) {
    Start("restart=never", kEntry, dir_ / "update.log");
    SHORT h = 77;
    // The failed reopen becomes the result of the connect itself, and the handle is overwritten
    // with -1000. The log still gets its closing line.
    EXPECT_EQ(QXConnect(nullptr, nullptr, 31, &h), -3);
    EXPECT_EQ(h, -1000);
    EXPECT_EQ(QXDisconnect(0, nullptr), -1000) << "the record is closed";
    ASSERT_EQ(Log().size(), 4u);
    EXPECT_EQ(Log()[3], "DVK download - Ended");
}

struct Event {
    WORD type;
    DWORD id;
    std::string text;
};
void Collect(void *context, LPCSTR, WORD type, DWORD id, LPCSTR text) {
    static_cast<std::vector<Event> *>(context)->push_back({type, id, text});
}

TEST_F(FwUpdateSimTest, EventLogLinesReachTheEventSink) {
    std::vector<Event> events;
    // Set before Start, so that lines written during the restart would be caught as well. TearDown
    // takes the sink off again.
    QxSetEventLogSink(&Collect, &events);
    Start("restart=1000 new-firmware=3.60", kEntry, "Event Log");
    SHORT h = 77;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    ASSERT_EQ(events.size(), 4u);
    for (const Event &e : events) {
        EXPECT_EQ(e.type, 4);
        EXPECT_EQ(e.id, 0xC0000001u);
    }
    EXPECT_EQ(events[0].text, "DVK download - Start check Fw version");
    EXPECT_EQ(events[3].text, "DVK download - Ended");
    EXPECT_FALSE(FileExists(dir_ / "update.log"));
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

} // namespace
