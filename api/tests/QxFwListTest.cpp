// The firmware list split at load, the update log and the text
// conversions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QxApiTestSupport.h"
#include "services/QxFwUpdate.h"
#include "services/QxPrivateFolder.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

// Turns firmware list files into entries and temporary data files, then covers the lines written
// to an update log and the conversions between Windows-1252 and UTF-16 text. A list test writes a
// file into dir_, parses it, and reads the outcome through QxFwList and the files that its entries
// name. The parsed list and the temporary folder are process-wide state, so the fixture frees the
// list both before and after a test. The log and conversion tests stand apart from the fixture and
// set up what they need themselves.
class FwListTest : public ::testing::Test {
protected:
    void SetUp() override {
        QxFwListFree();
        ASSERT_TRUE(QxSetTmpFolder(tmp_.path().c_str()));
    }
    // Runs before dir_ and tmp_ are destroyed, so the list's data files are removed while the
    // folder that holds them still exists.
    void TearDown() override { QxFwListFree(); }

    // The list file, mode 0644 unless told.
    std::string List(const std::string &text, mode_t mode = 0644) {
        std::string path = dir_ / "fwlist.txt";
        WriteFile(path, text);
        // The umask can take bits away from a newly created file, so the exact mode is set
        // afterwards. Without this the group-writable and world-writable cases could be tested
        // with an ordinary 0644 file.
        chmod(path.c_str(), mode);
        return path;
    }

    // Lists go into dir_ and the parser's own files under tmp_, so a path check can tell where the
    // private folder was made.
    TempFolder dir_, tmp_;
};

// The first entry fills in every header field used here and has two data lines; the second has no
// card code and no data. In "3.50 old release" the value ends at the first blank, so the entry
// holds "3.50".
const char *const kTwoEntries =
    "text before the entries is ignored\n"
    "//-------init-------\n"
    "// Fw to Replace : 3.50 old release\n"
    "// Fw Name : QX31FW_351\n"
    "// Card Code Expected : 4711\n"
    "// Reset Unit : yes\n"
    "//-------Fw-------\n"
    "WD20 QX31 firmware\n"
    ":10000000AABBCCDD\n"
    "//-------end-------\n"
    "//-------init-------\n"
    "// Fw to Replace : INKJET0000\n"
    "// Fw Name : INK_2\n"
    "// Reset Unit : no\n"
    "//-------Fw-------\n"
    "//-------end-------\n";

TEST_F(FwListTest, TwoEntriesGiveTwoFilesWithTheirExactLines) {
    FwListParse(List(kTwoEntries).c_str());
    const std::vector<FwListEntry> &list = QxFwList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].fwToReplace, "3.50");
    EXPECT_STREQ(list[0].fwName, "QX31FW_351");
    EXPECT_EQ(list[0].cardCodeExpected, 4711);
    EXPECT_STREQ(list[0].resetWord, "YES") << "the word is upper-cased: yes asks for the reset wait";
    EXPECT_STREQ(list[1].fwToReplace, "INKJET0000");
    EXPECT_STREQ(list[1].resetWord, "NO");

    std::string folder = QxPrivateFolder();
    // A search from the end limited to position 0 is a prefix test. The rest of the folder's name
    // differs from run to run and is left open.
    EXPECT_EQ(folder.rfind(tmp_.path() + "/QxApi-", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that stat also puts in st_mode, leaving the permissions:
    // full access for the owner, none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::string(list[0].tmpFile), folder + "FileFwTmp_01.dwl");
    EXPECT_EQ(std::string(list[1].tmpFile), folder + "FileFwTmp_02.dwl");
    // Neither the header nor the marker lines reach the data file, and each data line keeps its
    // newline.
    EXPECT_EQ(ReadFile(list[0].tmpFile), "WD20 QX31 firmware\n:10000000AABBCCDD\n");
    EXPECT_TRUE(FileExists(list[1].tmpFile));
    EXPECT_EQ(ReadFile(list[1].tmpFile), "") << "empty data give an empty file";

    // The path is copied into its own string because it is still needed after the entry has been
    // freed.
    const std::string first = list[0].tmpFile;
    QxFwListFree();
    EXPECT_FALSE(FileExists(first));
    EXPECT_FALSE(FileExists(folder)) << "the private folder goes with its last file";
}

// The three modes give write access to the group (0664), to others (0646) and to both (0666). The
// same text with 0600 then loads both entries, which shows that the mode caused the refusals and
// not the content.
TEST_F(FwListTest, ListsThatOthersMayWriteAreRefused) {
    // Modes only: the test holds as root, whose access nothing denies.
    for (mode_t mode : {0664, 0646, 0666}) {
        SCOPED_TRACE(mode);
        FwListParse(List(kTwoEntries, mode).c_str());
        EXPECT_TRUE(QxFwList().empty());
    }
    FwListParse(List(kTwoEntries, 0600).c_str());
    EXPECT_EQ(QxFwList().size(), 2u);
}

TEST_F(FwListTest, EntriesWithALineOver255CharactersAreDropped) {
    struct Case {
        const char *where;
        std::string entry;
        bool kept;
    };
    // The limit counts characters without the newline: 255 fit and 256 do not. The header case is
    // longer still, 259 with its leading "// ". A long line outside an entry costs nothing, since
    // such lines are ignored.
    const std::string fit(255, 'A'), over(256, 'A');
    const std::string head = "//-------init-------\n// Fw to Replace : 1.2\n// Fw Name : N\n";
    const std::vector<Case> cases = {
        {"data line of 255", head + "//-------Fw-------\n" + fit + "\n//-------end-------\n", true},
        {"data line of 256", head + "//-------Fw-------\n" + over + "\n//-------end-------\n", false},
        {"header line of 256", head + "// " + over + "\n//-------Fw-------\nS0\n//-------end-------\n", false},
        {"no end line", head + "//-------Fw-------\nS0\n", false},
        {"outside line of 256", over + "\n" + head + "//-------Fw-------\nS0\n//-------end-------\n", true},
    };
    const std::string next = "//-------init-------\n// Fw to Replace : 9.9\n// Fw Name : NEXT\n"
                             "//-------Fw-------\nS9\n//-------end-------\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        // An entry without its end line can only be the last one.
        const bool last = std::string(c.where) == "no end line";
        // The entry under test normally comes first, so the parser has to recover from it to load
        // NEXT. The entry without an end line goes last, and NEXT is then the front of the list.
        FwListParse(List(last ? next + c.entry : c.entry + next).c_str());
        const std::vector<FwListEntry> &list = QxFwList();
        ASSERT_EQ(list.size(), c.kept ? 2u : 1u);
        const FwListEntry &other = last ? list.front() : list.back();
        EXPECT_STREQ(other.fwName, "NEXT") << "the entry beside a dropped one is kept";
        EXPECT_EQ(ReadFile(other.tmpFile), "S9\n");
        // A kept entry is at index 0: its file is 255 characters plus the newline, 256 bytes, or
        // "S0" plus the newline, 3 bytes. A dropped entry's file number follows its place in the
        // list file, 01 when first and 02 when last.
        if (c.kept)
            EXPECT_EQ(ReadFile(list[0].tmpFile).size(), std::string(c.where) == "data line of 255" ? 256u : 3u);
        else
            EXPECT_FALSE(FileExists(QxPrivateFolder() + (last ? "FileFwTmp_02.dwl" : "FileFwTmp_01.dwl")))
                << "its file is removed";
        QxFwListFree();
    }
}

// The second init line arrives while FIRST still waits for its data. One entry comes out, holding
// SECOND's values, and no file remains for FIRST.
TEST_F(FwListTest, AnEntryThatNeverReachesItsDataTakesTheNextOnesHeader) {
    FwListParse(List("//-------init-------\n// Fw to Replace : 1.0\n// Fw Name : FIRST\n"
                     "//-------init-------\n// Fw to Replace : 2.0\n// Fw Name : SECOND\n"
                     "//-------Fw-------\nS2\n//-------end-------\n")
                    .c_str());
    ASSERT_EQ(QxFwList().size(), 1u);
    EXPECT_STREQ(QxFwList()[0].fwToReplace, "2.0");
    // The surviving entry is number 02 although it is alone in the list: the first init line had
    // used up 01.
    EXPECT_EQ(std::string(QxFwList()[0].tmpFile), QxPrivateFolder() + "FileFwTmp_02.dwl");
    EXPECT_FALSE(FileExists(QxPrivateFolder() + "FileFwTmp_01.dwl"));
}

TEST_F(FwListTest, MissingListAndAnUnusableTmpFolder) {
    FwListParse((dir_ / "none.txt").c_str());
    EXPECT_TRUE(QxFwList().empty());
    // On Linux a folder can be opened for reading and fails at the first read, so this takes
    // another path than the missing file above.
    FwListParse(dir_.path().c_str());
    EXPECT_TRUE(QxFwList().empty()) << "a folder is not a list";

    // TmpFolder naming a file: the private folder goes to $TMPDIR.
    TempFolder other;
    std::string file = dir_ / "plain";
    WriteFile(file, "x");
    ASSERT_TRUE(QxSetTmpFolder(file.c_str()));
    const char *saved = getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the string that getenv returned.
    // Later the old pointer serves just to tell an unset variable from an empty one.
    std::string keep = saved != nullptr ? saved : "";
    setenv("TMPDIR", other.path().c_str(), 1);
    FwListParse(List(kTwoEntries).c_str());
    ASSERT_EQ(QxFwList().size(), 2u);
    EXPECT_EQ(std::string(QxFwList()[0].tmpFile).rfind(other.path() + "/QxApi-", 0), 0u);
    // Freed here and not left to TearDown, because the data files lie in other, which is destroyed
    // when this test body ends.
    QxFwListFree();
    if (saved != nullptr)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// ---- log ---------------------------------------------------------------------

struct EventLine {
    std::string source;
    WORD type;
    DWORD id;
    std::string text;
};

// The context is the vector handed to QxSetEventLogSink. The strings are copied into the
// EventLine, so nothing depends on the caller's pointers after the return.
void Collect(void *context, LPCSTR source, WORD type, DWORD eventId, LPCSTR text) {
    static_cast<std::vector<EventLine> *>(context)->push_back({source, type, eventId, text});
}

TEST(FwLogTest, FileLinesCarryTheTickCountAndTheText) {
    TempFolder dir;
    std::string log = dir / "update.log";
    ReportToLog(log.c_str(), "DVK download - Start check Fw version", kFwLogInformation);
    ReportToLog(log.c_str(), "DVK download - Ended", kFwLogError);
    std::istringstream lines(ReadFile(log));
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line))
        got.push_back(line);
    ASSERT_EQ(got.size(), 2u);
    // regex_match must cover the whole line, so the tick count, the separator and the text are all
    // that a line may hold. The second line was reported as an error yet has the same form: the
    // type does not show in a file.
    EXPECT_TRUE(std::regex_match(got[0], std::regex("[0-9]+ - DVK download - Start check Fw version"))) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], std::regex("[0-9]+ - DVK download - Ended"))) << got[1];

    ReportToLog("", "nothing", kFwLogInformation);
    ReportToLog(dir.path().c_str(), "a folder cannot be opened", kFwLogInformation);
    EXPECT_FALSE(FileExists(dir / "nothing"));
}

TEST(FwLogTest, EventLogLinesReachTheEventSinkAndRegisterTheSourceOnce) {
    TempFolder dir;
    std::string registry = dir / "registry.ini";
    setenv("QX_REGISTRY_FILE", registry.c_str(), 1);
    std::vector<EventLine> lines;
    QxSetEventLogSink(&Collect, &lines);
    ReportToLog("Event Log", "DVK download - Start check Fw version", kFwLogInformation);
    ReportToLog("Event Log (application)", "DVK download - File sent = x, reply = -49", kFwLogError);
    ReportToLog("event log", "a file named so", kFwLogInformation);
    // The sink is taken off before the first ASSERT, which leaves the function when it fails and
    // would leave the library holding a pointer to the local vector.
    QxSetEventLogSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 2u) << "the prefix is compared with case";
    EXPECT_EQ(lines[0].source, "Dvk_Qxapi");
    EXPECT_EQ(lines[0].type, 4);
    EXPECT_EQ(lines[0].id, 0xC0000001u);
    EXPECT_EQ(lines[0].text, "DVK download - Start check Fw version");
    EXPECT_EQ(lines[1].type, 1);

    // The registration is read back from the registry file, where the key path is the section name
    // and the number is stored as text with a "dword:" prefix.
    char value[300] = {};
    EXPECT_GT(GetPrivateProfileStringA("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Dvk_Qxapi",
                                       "TypesSupported", "", value, sizeof value, registry.c_str()),
              0u);
    EXPECT_STREQ(value, "dword:00000007");
    // The lower-case name counted as a relative file path, so that line went to a file in the
    // working directory, which is removed here.
    unlink("event log");
    unsetenv("QX_REGISTRY_FILE");
}

// ---- conversions ----------------------------------------------------------------

TEST(FwTextTest, AnsiToWideInWindows1252) {
    struct Case {
        std::string ansi;
        std::u16string wide;
        int32_t count;
    };
    // The count includes the terminating zero: "" gives 1 and "QX31" gives 5. The longest text is
    // 255 characters (count 256); one more gives 0 and an empty result, not a cut text. The five
    // bytes that Windows-1252 leaves undefined keep their value as code points.
    const std::vector<Case> cases = {
        {"", u"", 1},
        {"QX31", u"QX31", 5},
        {"Caf\xE9 \x80", u"Caf\u00E9 \u20AC", 7},
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D", 6},
        {"\x9F\xFF", u"\u0178\u00FF", 3},
        {std::string(255, 'a'), std::u16string(255, u'a'), 256},
        {std::string(256, 'a'), u"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ansi.size());
        char16_t out[kWideTextUnits];
        EXPECT_EQ(ConvertAnsiToWide(c.ansi.c_str(), out), c.count);
        EXPECT_EQ(std::u16string(out), c.wide);
    }
}

TEST(FwTextTest, WideToAnsiInWindows1252) {
    struct Case {
        std::u16string wide;
        size_t capacity;
        std::string ansi;
    };
    // A character outside Windows-1252 becomes one "?", and so does a surrogate pair, though it is
    // two units. Capacity counts the terminator: "ABCD" fits in 5, while "ABCDE" needs 6 and gives
    // an empty text.
    const std::vector<Case> cases = {
        {u"QX31", 16, "QX31"},
        {u"Caf\u00E9 \u20AC\u2122", 16, "Caf\xE9 \x80\x99"},
        {u"A\u4E2DB", 16, "A?B"},
        {u"A\U0001F600B", 16, "A?B"},
        {u"ABCD", 5, "ABCD"},
        {u"ABCDE", 5, ""},
        {u"", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ansi);
        // The old content makes the empty results meaningful: a conversion that wrote nothing
        // would leave "stale" behind.
        char out[32] = "stale";
        ConvertWideToAnsi(c.wide.c_str(), out, c.capacity);
        EXPECT_EQ(std::string(out), c.ansi);
    }
}

} // namespace
