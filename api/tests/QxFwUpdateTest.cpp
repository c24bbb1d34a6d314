// The walk over the firmware list after a connect, against recording
// doubles of the QX120, QX170 and QX6xx drivers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "QxApiTestSupport.h"
#include "services/QxDriverTable.h"
#include "services/QxFwUpdate.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

// What the doubles saw and answer.
struct Unit {
    // One line for each call of a double, in order. Tests compare the whole list, so an extra,
    // missing or misplaced call fails them.
    std::vector<std::string> calls;
    std::string textA, textB;
    // Left empty, these mean that the unit comes back from a reset with its old text.
    std::string textAAfterReset, textBAfterReset;
    std::deque<int32_t> downloads;  // replies in turn, then 0
    int opensToFail = 0;            // opens answering -3 before one answers 0
    bool reset = false;
};
// Global because the driver tables hold plain function pointers: lambdas without captures have
// nowhere else to keep state. A test that runs several cases assigns a fresh Unit between them.
Unit g_unit;

// Writes at most 63 characters and the terminator, so the caller's buffer has to hold the text
// within that bound.
void Put(char *to, const std::string &text) { snprintf(to, 64, "%s", text.c_str()); }

// The new text shows once Closed has set the reset flag and a replacement was given; otherwise the
// old one is repeated. The two texts are chosen independently.
int32_t Identified(char *a, char *b) {
    g_unit.calls.push_back("identify");
    Put(a, g_unit.reset && !g_unit.textAAfterReset.empty() ? g_unit.textAAfterReset : g_unit.textA);
    Put(b, g_unit.reset && !g_unit.textBAfterReset.empty() ? g_unit.textBAfterReset : g_unit.textB);
    return 0;
}
int32_t Closed() {
    g_unit.calls.push_back("close");
    g_unit.reset = true;
    return 0;
}
// With opensToFail at 3, three opens answer -3 and the fourth answers 0. Failed opens are recorded
// too, so tests can count the tries.
int32_t Opened() {
    g_unit.calls.push_back("open");
    if (g_unit.opensToFail > 0) {
        --g_unit.opensToFail;
        return -3;
    }
    return 0;
}
int32_t Download(HWND, const char *path, QxFwProgress progress) {
    std::string name = path;
    // The folder part changes from run to run and is cut off. For a name without a slash, rfind
    // gives npos, and adding 1 wraps to 0, which keeps the whole name.
    g_unit.calls.push_back("download " + name.substr(name.rfind('/') + 1));
    // Reports one record before the reply is chosen, so a progress line can be expected in the log
    // for a failed download too.
    progress("S9030000FC");
    int32_t reply = 0;
    if (!g_unit.downloads.empty()) {
        reply = g_unit.downloads.front();
        g_unit.downloads.pop_front();
    }
    return reply;
}

// QX120: text A is S7, text B S3 (a copy of S2).
const Qx120DriverOps kQx120 = [] {
    Qx120DriverOps ops{};
    // A mode other than 'S' answers -99, so a wrong mode shows up as a failed call and is missing
    // from the recorded calls.
    ops.Open = [](HWND, HINSTANCE, char mode) { return mode == 'S' ? Opened() : -99; };
    ops.Close = [](HWND, char mode) { return mode == 'S' ? Closed() : -99; };
    ops.Identify = [](HWND, char mode, BYTE *, char *s2, char *, char *s7, char *, char *, char *) {
        return mode == 'S' ? Identified(s7, s2) : -99;
    };
    return ops;
}();
// QX170: A is S8 (t6), B is S3 (t2).
const Qx170DriverOps kQx170 = [] {
    Qx170DriverOps ops{};
    ops.Open = [](HWND, HINSTANCE) { return Opened(); };
    ops.Close = [](HWND) { return Closed(); };
    ops.Identify = [](HWND, BYTE *, char *, char *t2, char *, char *, char *, char *t6, char *, char *) {
        return Identified(t6, t2);
    };
    return ops;
}();
// QX6xx: A is S8 (t4), B is S3 (t2).
const Qx6xxDriverOps kQx6xx = [] {
    Qx6xxDriverOps ops{};
    ops.Open = [](HWND, HINSTANCE, char) { return Opened(); };
    ops.Close = [](HWND, char) { return Closed(); };
    ops.IdentifyEx = [](HWND, char, BYTE *, char *, char *t2, char *, char *t4, char *, char *, char *, char *) {
        return Identified(t4, t2);
    };
    return ops;
}();

struct Event {
    WORD type;
    std::string text;
};
void Collect(void *context, LPCSTR, WORD type, DWORD, LPCSTR text) {
    static_cast<std::vector<Event> *>(context)->push_back({type, text});
}
// Caption and text are joined with "|" so one string comparison covers both. Answering IDOK at
// once keeps the test from waiting for an operator.
int Prompt(void *context, LPCSTR text, LPCSTR caption, UINT) {
    static_cast<std::vector<std::string> *>(context)->push_back(std::string(caption) + "|" + text);
    return IDOK;
}

// Fixture that puts the recording doubles in place of the drivers and download functions, and
// collects log lines and operator notices. List loads the entries, then a test calls
// AutoFirmwareUpdate and compares the recorded calls.
class FwUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFixedClock();
        g_unit = Unit{};
        QxRegisterDriver(&kQx120);
        QxRegisterDriver(&kQx170);
        QxRegisterDriver(&kQx6xx);
        // The download for the QX6xx models is registered under 602 alone, yet a test below
        // updates model 650 through it.
        for (int16_t family : {120, 170, 602})
            QxRegisterFwDownload(family, &Download);
        QxFwListFree();
        ASSERT_TRUE(QxSetTmpFolder(dir_.path().c_str()));
        // This name sends the log lines to the event sink, and so into events_, where their type
        // can be tested as well.
        snprintf(QxFwDownload().logName, sizeof QxFwDownload().logName, "Event Log");
        QxSetEventLogSink(&Collect, &events_);
        QxSetOperatorPrompt(&Prompt, &prompts_);
    }
    // The sink and the prompt hold pointers to members of this fixture, so they are taken off
    // before those members are destroyed. The driver type is spelled out in the calls below
    // because nullptr alone cannot tell which table to clear.
    void TearDown() override {
        QxSetEventLogSink(nullptr, nullptr);
        QxSetOperatorPrompt(nullptr, nullptr);
        QxFwListFree();
        QxFwDownload().logName[0] = '\0';
        QxRegisterDriver<Qx120DriverOps>(nullptr);
        QxRegisterDriver<Qx170DriverOps>(nullptr);
        QxRegisterDriver<Qx6xxDriverOps>(nullptr);
        for (int16_t family : {120, 170, 602})
            QxRegisterFwDownload(family, nullptr);
        UseRealClock();
    }

    // Entries "replace reset" in order, each with one data line.
    void List(const std::vector<std::pair<std::string, std::string>> &entries) {
        std::string text;
        for (const auto &[replace, reset] : entries)
            text += "//-------init-------\n// Fw to Replace : " + replace + "\n// Fw Name : FW_" + replace +
                    "\n// Reset Unit : " + reset + "\n//-------Fw-------\nS00600004844521B\n//-------end-------\n";
        std::string path = dir_ / "list.txt";
        WriteFile(path, text);
        chmod(path.c_str(), 0644);
        FwListParse(path.c_str());
    }

    // Takes the folder from the first entry, so it has to be called while the list is loaded. With
    // an empty list it returns the bare file name.
    std::string File(int n) const {
        char name[32];
        snprintf(name, sizeof name, "FileFwTmp_%02d.dwl", n);
        std::string folder = QxFwList().empty() ? "" : QxFwList()[0].tmpFile;
        return folder.substr(0, folder.rfind('/') + 1) + name;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Event &e : events_)
            texts.push_back(std::to_string(e.type) + " " + e.text);
        return texts;
    }

    TempFolder dir_;
    std::vector<Event> events_;
    std::vector<std::string> prompts_;
};

TEST_F(FwUpdateTest, TheEntryAppliesWhenTheUnitsTextBeginsWithIt) {
    struct Case {
        const char *textA;
        bool sent;
    };
    // The entry asks for "1.2". "1.25" begins with it and "1.2" equals it, so both get the file;
    // "v1.2" contains it further on and does not. An empty unit text matches nothing.
    for (const Case &c : {Case{"1.25", true}, Case{"1.2", true}, Case{"1.3", false}, Case{"v1.2", false},
                          Case{"", false}}) {
        SCOPED_TRACE(c.textA);
        List({{"1.2", "no"}});
        g_unit = Unit{};
        g_unit.textA = c.textA;
        g_unit.textB = "7.00";
        events_.clear();
        prompts_.clear();
        int32_t openReply = 99;
        EXPECT_EQ(AutoFirmwareUpdate(nullptr, 120, &openReply), 0);
        // Without a reset wait there is no open, and the caller's 99 stays untouched.
        EXPECT_EQ(openReply, 99);
        if (c.sent) {
            EXPECT_EQ(g_unit.calls, (std::vector<std::string>{"identify", "download FileFwTmp_01.dwl"}));
            EXPECT_EQ(Texts(), (std::vector<std::string>{
                                   "4 DVK download - Start check Fw version",
                                   "4 fDownloadInProgres = 1 -*- S9030000FC",
                                   "4 DVK download - File sent = " + File(1) + ", reply = 0",
                                   "4 DVK download - Ended",
                               }));
            ASSERT_EQ(prompts_.size(), 1u);
            EXPECT_EQ(prompts_[0], std::string("QxApi Automatic Firmware Update|") + kFwDownloadDefaultNotice);
        } else {
            EXPECT_EQ(g_unit.calls, std::vector<std::string>{"identify"});
            EXPECT_EQ(Texts(), (std::vector<std::string>{"4 DVK download - Start check Fw version",
                                                         "4 DVK download - Ended"}));
            EXPECT_TRUE(prompts_.empty());
        }
        QxFwListFree();
    }
}

TEST_F(FwUpdateTest, AnEntryMatchingBothTextsIsSentOnceAndTextBAlone) {
    // Both "2.01" and "2.0" begin with the entry's "2.0", yet one download is expected. In the
    // second half "INK" does not match, so text B alone has to trigger it.
    List({{"2.0", "no"}});
    g_unit.textA = "2.01";
    g_unit.textB = "2.0";
    AutoFirmwareUpdate(nullptr, 170, nullptr);
    EXPECT_EQ(g_unit.calls, (std::vector<std::string>{"identify", "download FileFwTmp_01.dwl"}));

    g_unit = Unit{};
    g_unit.textA = "INK";
    g_unit.textB = "2.0";
    events_.clear();
    AutoFirmwareUpdate(nullptr, 650, nullptr);
    EXPECT_EQ(g_unit.calls, (std::vector<std::string>{"identify", "download FileFwTmp_01.dwl"}));
    ASSERT_EQ(events_.size(), 4u);
    // The wording depends on the model: "sended" for 650 here, "sent" for 120 in the tests around
    // it. The comparison is exact, so changing either text breaks a test.
    EXPECT_EQ(events_[2].text, "DVK download - File sended = " + File(1) + ", reply = 0");
}

TEST_F(FwUpdateTest, AFailedDownloadEndsTheWalkBeforeTheNextIdentify) {
    // Both entries match the unit's text, so the missing second download comes from the failure
    // and not from the comparison. The -30 also turns the type of the file line from 4 to 1, while
    // the lines around it stay 4.
    List({{"1.0", "yes"}, {"1.0", "no"}});
    g_unit.textA = "1.0";
    g_unit.downloads = {-30};
    AutoFirmwareUpdate(nullptr, 120, nullptr);
    EXPECT_EQ(g_unit.calls, (std::vector<std::string>{"identify", "download FileFwTmp_01.dwl"}))
        << "no reset wait after a failure";
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "4 DVK download - Start check Fw version",
                           "4 fDownloadInProgres = 0 -*- S9030000FC",
                           "1 DVK download - File sent = " + File(1) + ", reply = -30",
                           "4 DVK download - Ended",
                       }));
}

TEST_F(FwUpdateTest, AResetWaitOpensUntilTheUnitIsBackAndIdentifiesItAgain) {
    List({{"1.0", "yes"}, {"INK2", "no"}});
    g_unit.textA = "1.0";
    g_unit.textAAfterReset = "INK2";
    g_unit.opensToFail = 3;
    int32_t openReply = 99;
    EXPECT_EQ(AutoFirmwareUpdate(nullptr, 120, &openReply), 0);
    // The four opens are three failures and the one that succeeds. The first identify after them
    // belongs to the reset wait and looks for the new text; the second belongs to the next entry,
    // which now matches "INK2".
    EXPECT_EQ(g_unit.calls, (std::vector<std::string>{"identify", "download FileFwTmp_01.dwl", "close", "open",
                                                      "open", "open", "open", "identify", "identify",
                                                      "download FileFwTmp_02.dwl"}));
    EXPECT_EQ(prompts_.size(), 1u) << "one notice for the whole update";
}

TEST_F(FwUpdateTest, AUnitThatComesBackWithTheSameTextEndsTheWalk) {
    List({{"1.0", "yes"}, {"1.0", "no"}});
    g_unit.textA = "1.0";
    // No text was set for after the reset, so the unit still answers "1.0". Going on would send
    // the second entry to a unit that did not take the first.
    AutoFirmwareUpdate(nullptr, 170, nullptr);
    EXPECT_EQ(g_unit.calls, (std::vector<std::string>{"identify", "download FileFwTmp_01.dwl", "close", "open",
                                                      "identify"}));
    ASSERT_EQ(events_.size(), 5u);
    // The report has the error type although its reply is 0, and it comes directly after the start
    // line, ahead of the lines about the download itself.
    EXPECT_EQ(events_[1].type, 1);
    EXPECT_EQ(events_[1].text, "DVK download - Fw 1.0 still on the unit after the reset, reply = 0");
}

TEST_F(FwUpdateTest, AUnitThatNeverComesBackIsReportedWithTheLastOpensReply) {
    List({{"1.0", "yes"}, {"2.0", "no"}});
    g_unit.textA = "1.0";
    // Far more failures than the wait allows, so it ends through its own limit of 100 opens and
    // not because the unit answers.
    g_unit.opensToFail = 1000;
    int32_t openReply = 0;
    // The return value 1 tells the caller that the unit is lost, and openReply then carries the -3
    // of the last open. The updates that end with the unit present return 0.
    EXPECT_EQ(AutoFirmwareUpdate(nullptr, 602, &openReply), 1);
    EXPECT_EQ(openReply, -3);
    EXPECT_EQ(std::count(g_unit.calls.begin(), g_unit.calls.end(), "open"), 100);
    EXPECT_EQ(g_unit.calls.back(), "open") << "nothing after the lost unit";
}

TEST_F(FwUpdateTest, ModelsWithoutAnUpdateAreNotIdentified) {
    List({{"1.0", "no"}});
    g_unit.textA = "1.0";
    // The entry matches the unit's text, so the model alone decides. The calls are not cleared
    // between rounds: one identify for any of these models would fail the rest too. The start and
    // end lines are still logged, which makes 2.
    for (int16_t model : {901, 600, 221, 130, 30}) {
        SCOPED_TRACE(model);
        events_.clear();
        EXPECT_EQ(AutoFirmwareUpdate(nullptr, model, nullptr), 0);
        EXPECT_TRUE(g_unit.calls.empty());
        EXPECT_EQ(events_.size(), 2u);
    }
    EXPECT_EQ(DownloadFirmwareByModel(nullptr, 901, "x"), 901) << "the model is its own failing reply";
}

} // namespace
