// Qxw31.Cfg: the defaults against a fixture written from the file's table,
// short files, bytes outside the fields, texts without their NUL.
#include "DemoSettings.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

#include "DemoState.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qxw31;

namespace {

// Reads lines of hex bytes with an optional offset and colon in front; blank lines and those
// starting with # are skipped. Without a colon find gives npos, and npos + 1 wraps to 0, so the
// whole line is taken as bytes.
std::vector<uint8_t> ReadHexFixture(const std::string &name) {
    std::ifstream in(std::string(QXW31_FIXTURES) + "/" + name);
    std::vector<uint8_t> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w;
        while (words >> w)
            out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
    }
    return out;
}

// A file that cannot be opened gives an empty vector, which the size checks of the callers then
// report.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The defaults are checked twice: a few fields by value, then the saved file byte by byte against
// the fixture, which also covers the gaps between fields.
TEST(DemoSettings, MissingFileGivesTheDefaultsOfTheFixture) {
    const std::string folder = qxw31test::TempFolder("defaults");
    DemoSettings s;
    LoadSettings(folder, s);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.SignKey), "plumtree_garden");
    EXPECT_EQ(s.SignKeyBits, 0);
    EXPECT_EQ(s.SignImages, 0);
    EXPECT_STREQ(s.NetAddress, "127.0.0.1");
    ASSERT_TRUE(SaveSettings(folder, s));
    const std::vector<uint8_t> fixture = ReadHexFixture("Qxw31-defaults.hex");
    ASSERT_EQ(fixture.size(), 2064u);
    const std::vector<uint8_t> file = ReadFile(folder + "Qxw31.Cfg");
    // Both sizes must be settled before the loop, which indexes the two vectors together.
    ASSERT_EQ(file.size(), 2064u);
    for (size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(file[i], fixture[i]) << "offset " << i;
}

TEST(DemoSettings, FieldsSitAtTheirOffsets) {
    DemoSettings s;
    SetDefaults(s);
    // The bytes of these values differ, so their order shows: 0x1234 must be stored as 34 12, low
    // byte first.
    s.NetPort = 0x1234;
    s.DocumentCounter = 0x01020304;
    // These three entries are neighbours in the array but not in the file, where they sit at 576,
    // 1984 and 2044.
    s.UnitSetupSelections[7] = 7;   // "Double Leafing"
    s.UnitSetupSelections[8] = 8;   // "ATM Configuration"
    s.UnitSetupSelections[9] = 9;   // "Security Paper"
    s.Side = 'F';
    s.BarcodeType = 0x55;
    s.ReadOptions = 0x3F;
    // A negative value proves the sign is kept: -2 is FFFFFFFE, so FE comes first and FF last.
    s.UvImageCounter = -2;
    const auto b = EncodeSettings(s);
    EXPECT_EQ(b[1470], 0x34);
    EXPECT_EQ(b[1471], 0x12);
    EXPECT_EQ(b[1832], 0x04);
    EXPECT_EQ(b[1835], 0x01);
    EXPECT_EQ(b[576], 7);
    EXPECT_EQ(b[1984], 8);
    EXPECT_EQ(b[2044], 9);
    EXPECT_EQ(b[228], 'F');
    EXPECT_EQ(b[1086], 0x55);
    EXPECT_EQ(b[1087], 0x3F);
    EXPECT_EQ(b[2060], 0xFE);
    EXPECT_EQ(b[2063], 0xFF);
    // DigitalY 21.0f and OcrWindow's 10.5f as IEEE singles.
    EXPECT_EQ((std::vector<uint8_t>{b[1808], b[1809], b[1810], b[1811]}), (std::vector<uint8_t>{0x00, 0x00, 0xA8, 0x41}));
    // 10.5 is 41280000 as a single, hence 00 00 28 41 with the low byte first.
    EXPECT_EQ((std::vector<uint8_t>{b[260], b[261], b[262], b[263]}), (std::vector<uint8_t>{0x00, 0x00, 0x28, 0x41}));
}

// Fields past the end of the file become zero and do not take their defaults. The 100 bytes end
// inside the front text, which starts at offset 12 and so receives 100 - 12 = 88 letters.
TEST(DemoSettings, AShortFileLeavesTheRestZero) {
    const std::string folder = qxw31test::TempFolder("short");
    WriteFile(folder + "Qxw31.Cfg", std::vector<uint8_t>(100, 0x41));
    DemoSettings s;
    LoadSettings(folder, s);
    EXPECT_EQ(s.Stamp, 0x4141);
    EXPECT_EQ(s.FrontPrintBold, 0x41414141);
    EXPECT_EQ(std::string(s.FrontPrintText), std::string(88, 'A'));
    EXPECT_EQ(s.NetPort, 0);
    EXPECT_EQ(s.OcrWindow[0], 0.0f);
    EXPECT_EQ(s.OcrWindow[3], 0.0f);
    EXPECT_EQ(s.DocumentCounter, 0);
    EXPECT_EQ(s.SignKey[0], 0);
    ASSERT_TRUE(SaveSettings(folder, s));
    // Saving writes the full length again, however short the file was that was loaded.
    EXPECT_EQ(ReadFile(folder + "Qxw31.Cfg").size(), 2064u);
}

TEST(DemoSettings, BytesOutsideTheFieldsSurviveALoadAndASave) {
    const std::string folder = qxw31test::TempFolder("reserved");
    std::vector<uint8_t> file = ReadHexFixture("Qxw31-defaults.hex");
    // Gaps between fields: after Stamp, after Beep, after OcrUnit, after
    // MicrCalGoodReads, and the last two bytes.
    for (size_t at : {2u, 3u, 245u, 246u, 247u, 266u, 271u, 1124u, 1143u, 1162u, 2062u, 2063u})
        file[at] = static_cast<uint8_t>(0xA0 + at % 16);
    WriteFile(folder + "Qxw31.Cfg", file);
    DemoSettings s;
    LoadSettings(folder, s);
    // One real field changes too, to show that the save takes fields from the struct and only the
    // gaps from the loaded file.
    s.DocumentCounter = 5;
    ASSERT_TRUE(SaveSettings(folder, s));
    std::vector<uint8_t> expected = file;
    expected[1832] = 5;
    EXPECT_EQ(ReadFile(folder + "Qxw31.Cfg"), expected);
}

// With no NUL anywhere in the file, each text must lose its last byte to one: a field of 200 bytes
// keeps 199 characters. Without that, strlen would run on into the next field.
TEST(DemoSettings, TextsWithoutTheirNulEndInsideTheirField) {
    std::vector<uint8_t> file(2064, 'X');
    DemoSettings s;
    DecodeSettings(file.data(), file.size(), s);
    EXPECT_EQ(std::strlen(s.FrontPrintText), 199u);
    EXPECT_EQ(std::strlen(s.OcrCodelineType), 3u);
    EXPECT_EQ(std::strlen(s.CodelineBase), 255u);
    EXPECT_EQ(std::strlen(s.NetAddress), 19u);
    EXPECT_EQ(std::strlen(s.NetName), 39u);
    EXPECT_EQ(std::strlen(s.UsLotText), 15u);
    EXPECT_EQ(std::strlen(s.QualityImagePath), 259u);
    // The key is bytes, not text: a 512-bit key fills all 64.
    EXPECT_EQ(s.SignKey[63], 'X');
}

// The first start finds no file and gets the default 1. Each later one reads what the one before
// saved, so the counter runs 1, 2, 3.
TEST(DemoSettings, DocumentCounterCountsOnAcrossStarts) {
    const std::string folder = qxw31test::TempFolder("counter");
    for (int start = 1; start <= 3; ++start) {
        DemoSettings s;
        LoadSettings(folder, s);
        EXPECT_EQ(s.DocumentCounter, start);
        ++s.DocumentCounter;
        ASSERT_TRUE(SaveSettings(folder, s));
    }
}

TEST(DemoSettings, TheFileIsOwnerOnly) {
    const std::string folder = qxw31test::TempFolder("mode");
    const std::string path = folder + "Qxw31.Cfg";
    WriteFile(path, std::vector<uint8_t>(2064, 0));
    // The file exists with wider rights beforehand, so the test covers tightening an old file and
    // not only the mode given to a new one.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    DemoSettings s;
    LoadSettings(folder, s);
    ASSERT_TRUE(SaveSettings(folder, s));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DemoSettings, AnUnwritableFolderIsReportedToTheCallerOnly) {
    DemoSettings s;
    SetDefaults(s);
    // Nothing can be created under /proc, not even by root, so the save fails whoever runs the
    // tests.
    EXPECT_FALSE(SaveSettings("/proc/no-such-folder/", s));
}

// ---- an installed copy run by a normal user ------------------------------------------

namespace {

// Serves as both user id and group id in the child.
constexpr uid_t kNobody = 65534;

// Runs body in a child that cannot write to the program's folder: as another
// user when the tests run as root, else with the folder made read-only.
int AsUserWithoutProgramFolder(const std::string &program, const std::string &home, const std::function<int()> &body) {
    // Root may write whatever the mode bits say, so a read-only folder would not stop it; only a
    // change of user does.
    const bool root = geteuid() == 0;
    ::chmod(program.c_str(), root ? 0755 : 0555);
    struct stat info {};
    // The child must be able to write in its home once it is no longer root. A home that does not
    // exist is passed over, which the test with a home under /proc relies on.
    if (root && ::stat(home.c_str(), &info) == 0 && ::chown(home.c_str(), kNobody, kNobody) != 0)
        return 91;
    // The user id and the environment change in the child only, so the tests after this one keep
    // theirs. The child leaves through _exit, which runs none of the exit handlers it inherited
    // from the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Groups and group id go first: after setuid the process no longer has the right to change
        // them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    // A failed fork or a child ended by a signal gives -1. Otherwise the caller sees the body's
    // own code, or 90 or 91 when the change of user could not be prepared.
    const bool done = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    ::chmod(program.c_str(), 0755);
    return done ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DemoFolders, AWritableProgramFolderKeepsEverything) {
    DemoState st;
    st.programFolder = qxw31test::TempFolder("own");
    std::string problem;
    ASSERT_TRUE(ChooseFolders(st, &problem)) << problem;
    // All files stay together when the program's folder can be written: settings and data both go
    // there.
    EXPECT_EQ(st.settingsFolder, st.programFolder);
    EXPECT_EQ(st.dataFolder, st.programFolder);
}

TEST(DemoFolders, AnInstalledCopyWritesInTheUsersFolders) {
    // The folders above the program's get mode 0755 below, because another user needs search
    // permission on each of them to reach it.
    const std::string program = qxw31test::TempFolder("installed");
    const std::string home = qxw31test::TempFolder("home");
    ::chmod(std::filesystem::path(program).parent_path().parent_path().c_str(), 0755);
    ::chmod(std::filesystem::path(program).parent_path().c_str(), 0755);
    // The copy ships its settings: they count until the user saves his own.
    DemoSettings shipped;
    SetDefaults(shipped);
    shipped.DocumentCounter = 7;
    // A save leaves the file readable by its owner only, so the mode is widened next; otherwise
    // the child could not read the shipped counter.
    ASSERT_TRUE(SaveSettings(program, shipped));
    ::chmod((program + kSettingsFile).c_str(), 0644);
    // The checks run in another process, whose failed expectations would not reach this one. Each
    // step therefore returns its own number, and rc tells which one failed.
    const int rc = AsUserWithoutProgramFolder(program, home, [&] {
        DemoState st;
        st.programFolder = program;
        std::string problem;
        if (!ChooseFolders(st, &problem))
            return 1;
        // With the XDG variables removed the folders follow from HOME alone.
        if (st.settingsFolder != home + ".config/Qxw31/" || st.dataFolder != home + ".local/share/Qxw31/" ||
            st.writeFolder() != st.dataFolder)
            return 2;
        // The user has no settings yet, so the shipped 7 must be found. The 8 is then saved in the
        // user's folder.
        LoadSettingsOf(st);
        if (st.settings.DocumentCounter != 7)
            return 3;
        st.settings.DocumentCounter = 8;
        if (!SaveSettings(st.settingsFolder, st.settings))
            return 4;
        // A second state plays the next start, which must prefer the user's 8 to the shipped 7.
        DemoState again;
        again.programFolder = program;
        ChooseFolders(again, &problem);
        LoadSettingsOf(again);
        return again.settings.DocumentCounter == 8 ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
}

TEST(DemoFolders, NowhereToWriteIsSaid) {
    const std::string program = qxw31test::TempFolder("installed-nohome");
    ::chmod(std::filesystem::path(program).parent_path().c_str(), 0755);
    // No folder can be made under /proc, so the fallback in the user's home fails as well as the
    // program's folder.
    const std::string home = "/proc/qxw31-no-home/";
    const int rc = AsUserWithoutProgramFolder(program, home, [&] {
        DemoState st;
        st.programFolder = program;
        std::string problem;
        // The message has to name both places that were tried. The program's folder is searched
        // for without its closing slash, so either spelling matches.
        return !ChooseFolders(st, &problem) && problem.find(program.substr(0, program.size() - 1)) != std::string::npos &&
                       problem.find(home + ".config/Qxw31") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(rc, 0);
}
