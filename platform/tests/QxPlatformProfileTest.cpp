/*
 * Runs the INI-file calls and the registry calls, both of which keep their data as text, against
 * files in temporary folders. Each Profile test starts from a new copy of kIni, then reads it by
 * section and key or changes it and compares the resulting text. The Registry tests work on the
 * file named by QX_REGISTRY_FILE: one writes the text and reads typed values from it, another sets
 * typed values and checks the text. Expected strings and lengths follow from the exact bytes of
 * kIni, so a change there must be carried into the tables and lists.
 */
#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// [Main] comes back later as [main]. Names match without regard to case and the first section
// wins, so Name reads as "Value One" and never as "second section".
const char kIni[] =
    "; settings of the calibration\n"
    "[Main]\n"
    "Name = Value One  \n"
    "Quoted = \"  spaced  \"\n"
    "Single='x'\n"
    "Empty=\n"
    "NoEquals\n"
    ";Commented=1\n"
    "Number = 42abc\n"
    "Hex = 0x1F\n"
    "Negative = -5\n"
    "\n"
    "[main]\n"
    "Name = second section\n"
    "[ Other Section ]\n"
    "key=other\n";

// size is the buffer length told to the call, closing NUL included, while result counts the
// characters copied without it: size 5 cuts "Value One" to "Valu" and gives 4.
struct StringCase {
    const char *section;
    const char *key;
    const char *def;
    DWORD size;
    const char *expected;
    DWORD result;
};

const StringCase kStringCases[] = {
    {"Main", "Name", "d", 64, "Value One", 9},
    {"MAIN", "nAmE", "d", 64, "Value One", 9},              // case of section and key
    {"Main", "Missing", "dflt", 64, "dflt", 4},              // missing key
    {"Missing", "Name", "dflt", 64, "dflt", 4},              // missing section
    {"Main", "Missing", "dflt   ", 64, "dflt", 4},           // default loses trailing blanks
    {"Main", "Missing", nullptr, 64, "", 0},                 // no default
    {"Main", "Name", "d", 5, "Valu", 4},                     // cut to the buffer
    {"Main", "Name", "d", 10, "Value One", 9},               // exactly fits
    {"Main", "Name", "d", 9, "Value On", 8},                 // one short
    {"Main", "Name", "d", 1, "", 0},
    {"Nope", "Name", "abcdef", 4, "abc", 3},                 // the default is cut too
    {"Main", "Quoted", "d", 64, "  spaced  ", 10},           // quotes removed, inside kept
    {"Main", "Single", "d", 64, "x", 1},
    {"Main", "Empty", "d", 64, "", 0},                       // present but empty: not the default
    {"Main", "NoEquals", "d", 64, "d", 1},                   // no "=": no value
    {"Main", ";Commented", "d", 64, "d", 1},                 // comments are not keys
    {"Other Section", "KEY", "d", 64, "other", 5},           // blanks inside the brackets
};

// GoogleTest builds a new fixture for each test, so what one test writes to the file cannot reach
// the next.
class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = dir_.file("cal.ini");
        qxtest::writeFile(file_, kIni);
    }
    qxtest::TempDir dir_;
    std::string file_;
};

std::string list(const char *buf, DWORD n)
{
    // The explicit length keeps inner NULs, where building from the pointer alone would stop at
    // the first one.
    return std::string(buf, n);
}

// A literal with its inner NULs.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    // N counts the NUL the compiler adds, so N - 1 drops just that one and "key\0\0" gives 5
    // characters.
    return std::string(text, N - 1);
}

}  // namespace

TEST_F(Profile, StringLookups)
{
    for (const auto &c : kStringCases) {
        char buf[64];
        // The filler holds no NUL, so the string compare can match only if the call ended the text
        // itself. No size in kStringCases may exceed these 64 bytes, because the call is told
        // c.size and not the real length.
        std::memset(buf, '#', sizeof buf);
        DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, c.size, file_.c_str());
        EXPECT_EQ(n, c.result) << c.section << "/" << c.key << " size " << c.size;
        EXPECT_STREQ(buf, c.expected) << c.section << "/" << c.key << " size " << c.size;
    }
}

TEST_F(Profile, MissingFileGivesDefaults)
{
    std::string missing = dir_.file("absent.ini");
    char buf[16];
    EXPECT_EQ(GetPrivateProfileStringA("Main", "Name", "dflt", buf, sizeof buf, missing.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(GetPrivateProfileIntA("Main", "Number", 17, missing.c_str()), 17u);
}

TEST_F(Profile, IntegerLookups)
{
    // The result is unsigned, so negative values and negative defaults wrap: -5 is expected as
    // 4294967291.
    struct {
        const char *key;
        INT def;
        UINT expected;
    } cases[] = {
        {"Number", 1, 42},          // digits up to the first other character
        {"Hex", 1, 31},
        {"Negative", 1, UINT(-5)},
        {"Empty", 77, 77},          // empty value: the default
        {"Missing", -3, UINT(-3)},
        {"Name", 5, 0},             // not a number: 0, not the default
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetPrivateProfileIntA("main", c.key, c.def, file_.c_str()), c.expected) << c.key;
}

TEST_F(Profile, SectionAndKeyLists)
{
    char buf[256];
    // A null section asks for the section names, each ended by a NUL, with one more NUL closing
    // the list. The result leaves out that last one: 5 bytes for Main and 14 for Other Section
    // give 19, hence n + 1 to compare it too. [main] is not listed again after [Main].
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(list(buf, n + 1), bytes("Main\0Other Section\0\0"));
    n = GetPrivateProfileStringA("Other Section", nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(list(buf, n + 1), bytes("key\0\0"));
    // A null key asks for the key names of the section. NoEquals is listed though it has no value,
    // the commented line is not, and nothing is added from the second [main].
    n = GetPrivateProfileStringA("main", nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(list(buf, n), bytes("Name\0Quoted\0Single\0Empty\0NoEquals\0Number\0Hex\0Negative\0"));
    // Cut short: two NULs at the end, size - 2 back.
    std::memset(buf, '#', sizeof buf);
    // Of 8 bytes two go to the closing NULs, which leaves 6 for "Main", its NUL and the "O" of the
    // next name.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 8, file_.c_str());
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(list(buf, 8), bytes("Main\0O\0\0"));
}

TEST_F(Profile, WritesReplaceAddAndDelete)
{
    // The header is found despite its case and inner blanks and stays as written; only the key's
    // line is replaced.
    EXPECT_TRUE(WritePrivateProfileStringA("other section", "key", "changed", file_.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Added", "new", file_.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Fresh", "k", "v", file_.c_str()));
    // A null value deletes the key.
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Single", nullptr, file_.c_str()));
    // A null key deletes the whole section, with the Added line, the comment and the blank line
    // inside it. The second [main] stays, as does the comment above the first header.
    EXPECT_TRUE(WritePrivateProfileStringA("main", nullptr, nullptr, file_.c_str()));  // the first [Main]
    EXPECT_EQ(qxtest::readFile(file_),
              "; settings of the calibration\n"
              "[main]\n"
              "Name = second section\n"
              "[ Other Section ]\n"
              "key=changed\n"
              "[Fresh]\n"
              "k=v\n");
}

TEST_F(Profile, WriteInsertsAtTheEndOfItsSection)
{
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Added", "new", file_.c_str()));
    std::string text = qxtest::readFile(file_);
    // The new key goes after the last entry, ahead of the blank line that parts the sections.
    EXPECT_NE(text.find("Negative = -5\nAdded=new\n\n[main]"), std::string::npos) << text;
}

TEST_F(Profile, WriteCreatesTheFileAndKeepsCrLf)
{
    std::string fresh = dir_.file("new.ini");
    EXPECT_TRUE(WritePrivateProfileStringA("S", "a", "1", fresh.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("S", "b", "2", fresh.c_str()));
    EXPECT_EQ(qxtest::readFile(fresh), "[S]\na=1\nb=2\n");

    std::string dos = dir_.file("dos.ini");
    qxtest::writeFile(dos, "[S]\r\na=1\r\n");
    // "A" matches the existing "a", whose spelling stays in the file along with the CR LF line
    // end.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "A", "2", dos.c_str()));
    EXPECT_EQ(qxtest::readFile(dos), "[S]\r\na=2\r\n");
    char buf[8];
    // A length of 1 shows that the CR is not taken as part of the value.
    EXPECT_EQ(GetPrivateProfileStringA("s", "a", "", buf, sizeof buf, dos.c_str()), 1u);
    EXPECT_STREQ(buf, "2");
}

TEST_F(Profile, WriteRefusesLineBreaksAndMissingFolders)
{
    // Written as it is, this value would put a new section header into the file. The call must
    // refuse it and leave the text untouched.
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "k", "1\n[Injected]", file_.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qxtest::readFile(file_), kIni);
    std::string nowhere = dir_.file("no/such/folder.ini");
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", nowhere.c_str()));
}

// ---- registry ----------------------------------------------------------------
class Registry : public qxtest::EnvPathTest {
protected:
    // The base class only names the path; the file does not exist until a test or a registry call
    // creates it.
    Registry() : EnvPathTest("QX_REGISTRY_FILE", "registry.ini") {}
    // Another name for the base's path_, which is already built when this reference is bound.
    const std::string &file_ = path_;
};

TEST_F(Registry, ReadsTypedValues)
{
    // A section is the key's path without the root key. "dword:" is followed by hex digits, and a
    // string may stand with or without quotes.
    qxtest::writeFile(file_,
                      "[SOFTWARE\\MIDEL Technologies]\n"
                      "TraceEnabled=dword:00000001\n"
                      "MaxSizeTraceFile=dword:000003e8\n"
                      "TracePath=\"/var/log/qxkit\"\n"
                      "QxApiPath=/opt/qx\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\midel technologies", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "TraceEnabled", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(size, 4u);
    // size is read and written by each query, so it must be set to the buffer's length again
    // before the next one.
    size = sizeof value;
    RegQueryValueExA(key, "MaxSizeTraceFile", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    // 0x3e8 is 1000.
    EXPECT_EQ(value, 1000u);

    char text[260];
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "TracePath", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, "/var/log/qxkit");
    EXPECT_EQ(size, 15u);  // with its NUL

    // "/opt/qx" needs 7 characters and a NUL, so the failed call reports 8 as the size to provide.
    size = 4;  // too small
    EXPECT_EQ(RegQueryValueExA(key, "QxApiPath", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // key still held the closed handle, so the null must come from the failed open.
    EXPECT_EQ(key, nullptr);
}

TEST_F(Registry, WritesInTheFileFormat)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Log\\Dvk_Qxapi", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    DWORD types = 7;
    const char file[] = "%SystemRoot%\\x.dll";
    const BYTE blob[] = {0x01, 0xFF};
    EXPECT_EQ(RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(file),
                             sizeof file),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, 2), ERROR_SUCCESS);
    // A REG_DWORD must be 4 bytes long. The refused call leaves the stored 7 alone, as the file
    // text below shows.
    EXPECT_EQ(RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types), 2),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    EXPECT_EQ(qxtest::readFile(file_),
              "[SYSTEM\\Log\\Dvk_Qxapi]\n"
              "TypesSupported=dword:00000007\n"
              "EventMessageFile=expand:\"%SystemRoot%\\x.dll\"\n"
              "Blob=hex:01,ff\n");
    // The path in another case finds the key just written instead of making a second one.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "system\\log\\dvk_qxapi", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD type = 0;
    BYTE back[4];
    DWORD size = sizeof back;
    EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(back[1], 0xFF);
    RegCloseKey(key);
}

TEST_F(Registry, UnwritableFileIsAnError)
{
    // Replaces the path set by the fixture with one whose folder is missing, so a new key cannot
    // be saved. The base destructor still unsets the variable.
    setenv("QX_REGISTRY_FILE", dir_.file("no/folder/registry.ini").c_str(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // The failed create must not leave a key that a later open would find.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}
