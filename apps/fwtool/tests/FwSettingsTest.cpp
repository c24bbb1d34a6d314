// QxFwDwl.cfg, QxFwDwl.ini, the family table, the module targets, the
// firmware list and the reply texts.
#include <gtest/gtest.h>

#include <cstring>

#include "FwDispatch.h"
#include "FwMainModel.h"
#include "FwRecords.h"
#include "FwSettings.h"
#include "FwTestSupport.h"

using namespace fwdwl;

// Pins the byte layout of the saved settings. A text field takes 516 bytes, so OutputFile at 1032
// ends at 1548, where the numbers begin, and JoinBoot follows them at 1564. A field that moves
// would make existing files read wrongly.
TEST(FwSettings, CfgFieldsLieAtTheirOffsets) {
    fwtest::Scratch s;
    // Each field is given its own offset as text, so a value that lands in the wrong place shows
    // where it belongs.
    auto name = [](size_t offset) {
        std::string n = "f";
        n += std::to_string(offset);
        return n;
    };
    ToolSettings t;
    struct Case {
        ToolField field;
        size_t offset;
    } cases[] = {{ToolField::CpuFile, 0},       {ToolField::FpgaFile, 516},     {ToolField::OutputFile, 1032},
                 {ToolField::JoinBoot, 1564},   {ToolField::JoinProgram, 2080}, {ToolField::JoinOutput, 2596},
                 {ToolField::ExpansionFile, 3112}, {ToolField::PrimaryCpu, 3628}, {ToolField::MultiFpga, 4144},
                 {ToolField::FpgaSpi, 4660},    {ToolField::FeederCpu, 5176},   {ToolField::SorterCpu, 5692},
                 {ToolField::InkJetCpu, 6208},  {ToolField::MotorsCpu, 6724},   {ToolField::E13bCpu, 7240},
                 {ToolField::DwlOutput, 7756},  {ToolField::EscrowFile, 8272},  {ToolField::AisFirst, 8808},
                 {ToolField::AisSecond, 9324}};
    for (const auto &c : cases) t.setText(c.field, name(c.offset));
    t.setFamily(13);
    t.setPortIndex(49);
    t.setConnection(3);
    t.setAddress("10.1.2.3");
    ASSERT_TRUE(t.save(s.path("QxFwDwl.cfg")));
    std::string raw = fwtest::Read(s.path("QxFwDwl.cfg"));
    // The last field starts at 9324 and takes 516 bytes, which gives 9840 with nothing after it.
    ASSERT_EQ(raw.size(), 9840u);
    // The comparison runs up to the first NUL, so it also proves that each text is terminated
    // inside the file.
    for (const auto &c : cases) EXPECT_STREQ(raw.c_str() + c.offset, name(c.offset).c_str());
    // The numbers are four bytes with the lowest first: family 13 is 0d 00 00 00 and port index 49
    // is 31 00 00 00. The explicit length of 4 is needed because the zeros would otherwise end the
    // string.
    EXPECT_EQ(std::string(raw.data() + 1548, 4), std::string("\x0d\0\0\0", 4));
    EXPECT_EQ(std::string(raw.data() + 1556, 4), std::string("\x31\0\0\0", 4));
    EXPECT_EQ(std::string(raw.data() + 1560, 4), std::string("\x03\0\0\0", 4));
    // The address sits between EscrowFile, which ends at 8272 + 516 = 8788, and AisFirst at 8808,
    // so it has 20 bytes.
    EXPECT_STREQ(raw.c_str() + 8788, "10.1.2.3");
    ToolSettings back;
    ASSERT_TRUE(back.load(s.path("QxFwDwl.cfg")));
    EXPECT_EQ(back.text(ToolField::AisSecond), "f9324");
    EXPECT_EQ(back.portIndex(), 49);
}

TEST(FwSettings, CfgOfAnotherSizeOrWithoutNulIsRefused) {
    fwtest::Scratch s;
    ToolSettings t;
    // The size must match exactly; one byte less or more is refused.
    EXPECT_FALSE(t.load(s.write("short.cfg", std::string(9839, '\0'))));
    EXPECT_FALSE(t.load(s.write("long.cfg", std::string(9841, '\0'))));
    std::string full(9840, '\0');
    // Fills the whole FpgaFile field, so no NUL is left to end its text although the file size is
    // right.
    std::memset(&full[516], 'A', 516);
    EXPECT_FALSE(t.load(s.write("nonul.cfg", full)));
    // A refused load takes nothing over: the text is still empty and the address is still the
    // default.
    EXPECT_EQ(t.text(ToolField::FpgaFile), "");
    EXPECT_EQ(t.address(), kDefaultDeviceAddress);
    ToolSettings u;
    // Text that is too long is cut to 515 characters, which leaves the last of the 516 bytes for
    // the NUL.
    u.setText(ToolField::CpuFile, std::string(600, 'x'));
    EXPECT_EQ(u.text(ToolField::CpuFile).size(), 515u);
}

TEST(FwSettings, ProjectModeAndPortNames) {
    fwtest::Scratch s;
    EXPECT_TRUE(ReadProjectMode(s.write("a.ini", "[Project]\r\nProject = 1\r\n")));
    EXPECT_FALSE(ReadProjectMode(s.write("b.ini", "[Project]\r\nProject = 0\r\n")));
    EXPECT_FALSE(ReadProjectMode(s.write("c.ini", "[arm]\r\nconsole=1\r\n")));
    // A missing file, like a missing [Project] section, means that the mode is off.
    EXPECT_FALSE(ReadProjectMode(s.path("none.ini")));
    // Only the [ports] section counts, so the earlier COM3 under [arm] must not win, and key names
    // match in either case. COM5 lies outside /dev, and COM6 starts there but climbs out through
    // "..". Both give an empty path, the same answer as for COM7, which isn't listed.
    auto ini = s.write("p.ini", "[arm]\r\nCOM3=/dev/wrong\r\n[ports]\r\nCOM3 = /dev/ttyUSB0\r\ncom4=/dev/pts/7\r\n"
                                "COM5=/tmp/x\r\nCOM6=/dev/../etc/passwd\r\n");
    EXPECT_EQ(PortDevicePath(ini, 3), "/dev/ttyUSB0");
    EXPECT_EQ(PortDevicePath(ini, 4), "/dev/pts/7");
    EXPECT_EQ(PortDevicePath(ini, 5), "");
    EXPECT_EQ(PortDevicePath(ini, 6), "");
    EXPECT_EQ(PortDevicePath(ini, 7), "");
}

// GetPeripheralCode gives the slot and PeripheralCodeOf the model code. Neither leads back to one
// family: 7 and 12 share slot 13 over USB, and code 602 belongs to both family 3 and family 11.
// Family 10 over Ethernet gives slot 0, while the unknown family 0 gives -1.
TEST(FwSettings, FamilyAndConnectionGiveSlotAndModelCode) {
    struct Case {
        int family, connection, slot, code;
    } cases[] = {
        {2, kRs232, 2, 121}, {2, kUsb, 3, 120},  {2, kEthernet, 4, 130}, {3, kScsi, 7, 600},  {3, kUsb, 8, 602},
        {4, kScsi, 9, 0},    {4, kUsb, 10, 0},   {5, kScsi, 11, 0},      {5, kUsb, 12, 901},  {16, kRs232, 0, 0},
        {7, kUsb, 13, 0},    {7, kRs232, 14, 0}, {12, kUsb, 13, 0},      {8, kUsb, 15, 0},    {9, kUsb, 17, 0},
        {10, kUsb, 19, 31},  {11, kUsb, 21, 602}, {13, kUsb, 23, 170},   {13, kEthernet, 31, 169},
        {14, kUsb, 26, 10},  {15, kUsb, 28, 20}, {17, kEthernet, 31, 169}, {10, kEthernet, 0, 0}, {0, kUsb, -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetPeripheralCode(c.family, c.connection), c.slot) << c.family << "/" << c.connection;
        EXPECT_EQ(PeripheralCodeOf(c.family, c.connection), c.code) << c.family << "/" << c.connection;
    }
    // The lookup answers with a pointer that is null for an id without a family, so callers have
    // to test it before use.
    EXPECT_EQ(FamilyByRadio(1028)->family, 17);
    EXPECT_EQ(FamilyByRadio(1018), nullptr);
}

// The target is chosen by the last part of the path, after either kind of slash, and takes the
// spelling of the table: "changeaddressip_sp" becomes "ChangeAddressIP_sp". A name that isn't
// known gets just the folder "/root/" with 644.
TEST(FwSettings, ModuleTargetsAndTheirCheck) {
    struct Case {
        const char *file, *path, *attributes;
    } cases[] = {
        {"C:\\x\\DvkQxMonitor", "/root/DvkQxMonitor", "744"},
        {"/a/changeaddressip_sp", "/root/ChangeAddressIP_sp", "744"},
        {"QxApiSp.so", "/usr/local/lib/QxApiSp.so", "444"},
        {"libDvkDecod.so", "/usr/local/lib/libDvkDecod.so", "444"},
        {"libInkSigRead.so", "/usr/local/lib/libInkSigRead.so", "444"},
        {"libStripex.so", "/usr/local/lib/libStripex.so", "444"},
        {"rc.local", "/etc/rc.local", "755"},
        {"hostname", "/etc/hostname", "644"},
        {"interfaces", "/etc/network/interfaces", "644"},
        {"other.bin", "/root/", "644"},
    };
    for (const auto &c : cases) {
        auto t = ModuleTargetFor(c.file);
        EXPECT_EQ(t.path, c.path) << c.file;
        EXPECT_EQ(t.attributes, c.attributes) << c.file;
        // Each proposed target must also pass the check, so a new entry in one has to be matched
        // in the other.
        EXPECT_TRUE(ModuleTargetAllowed(t.path, t.attributes)) << c.file;
    }
    // Attributes must be three octal digits, so "7444", "748" and "u+x" fail. The paths fail for
    // climbing with "..", for a folder that isn't accepted, for a semicolon or a blank, for a
    // sub-folder of /root, or for being empty.
    struct Bad {
        const char *path, *attributes;
    } bad[] = {{"/root/x", "7444"}, {"/root/x", "748"}, {"/root/x", "u+x"}, {"/etc/../root/x", "644"},
               {"/bin/sh", "755"},  {"/root/a;b", "644"}, {"/root/a b", "644"}, {"/root/sub/x", "644"}, {"", "644"}};
    for (const auto &b : bad) EXPECT_FALSE(ModuleTargetAllowed(b.path, b.attributes)) << b.path << " " << b.attributes;
}

// The name of the call heads the explained replies, but "DVK_OKAY" and the text for an unknown
// code stand without it.
TEST(FwSettings, ReplyTexts) {
    struct Case {
        int reply;
        const char *text;
    } cases[] = {
        {0, "DVK_OKAY"},
        {5, "DVK_Open\n\nPeripheral already connected !\n Do reset command before continue test."},
        {-12, "DVK_Open\n\nConnection Broken !\nThe unit has been lost !"},
        {-4, "DVK_Open\n\nPeripheral hardware error."},
        {-3, "DVK_Open\n\nPeripheral not found.\n\nPossible reasons: peripheral is switched off or not connected to the "
             "USB bus."},
        {-17, "UNKNOWN REPLY CODE NUMBER -17"},
    };
    for (const auto &c : cases) EXPECT_EQ(ReplyCodeText(c.reply, "DVK_Open"), c.text) << c.reply;
}

// In the QX9VMT pairs the major number decides: a unit at 2.10 refuses a 1.10 file, while one at
// 1.05 takes 1.07. For "QX9/2" the separator matters, as 2_1 passes and 2.1 doesn't. A product
// outside this group, such as QX640, takes a file of any name.
TEST(FwSettings, Qx900NameRules) {
    struct Case {
        const char *product, *file;
        bool ok;
    } cases[] = {
        {"QX9VMT 2.10", "C:\\fw\\QX9VMT_1.10.dwl", false}, {"QX9VMT 2.10", "QX9VMT_2.10.dwl", true},
        {"QX9VMT 1.05", "QX9VMT_1.07.dwl", true},          {"QX9VMT 3", "QX900_2.1.dwl", false},
        {"QX900 Ba", "QX900_4.1.dwl", false},              {"QX900 Ba", "QX900_3.1.dwl", true},
        {"QX900 2.4", "QX900_3.1.dwl", false},             {"QX900 3.4", "QX900_3.1.dwl", true},
        {"QX9/2", "QX900_2_1.dwl", true},                  {"QX9/2", "QX900_2.1.dwl", false},
        {"QX640", "anything.dwl", true},
    };
    for (const auto &c : cases) EXPECT_EQ(Qx900NameAllowed(c.product, c.file), c.ok) << c.product << " " << c.file;
}

TEST(FwSettings, FirmwareListKeysAndLists) {
    fwtest::Scratch s;
    // The list is made awkward on purpose: a lower-case section name, blanks inside a key, a
    // doubled equals sign, and keys repeated under another model. A lookup that strayed out of its
    // section would return "x" or "z".
    auto db = s.write("FIRMWARE_DB.txt", "[QX640]\r\n4.07 = x\r\n]\r\n[qx170]\r\n4 . 07 = a,b\r\n4.08 == c,b\r\n"
                                         "4.09=b,a\r\nQX120/1_2.dwl = z\r\n]\r\n[QX120]\r\n1.0 = z,y\r\nQX120/1_2.dwl=q,y\r\n]\r\n");
    // A version ends at the next underscore, so "QX170_4_07_B.dwl" gives 4.07, while without a
    // suffix the extension stays in the key as "4.07.dwl". For QX120 the key is the file name with
    // its first underscore turned into a slash.
    struct Key {
        const char *model, *file, *key;
    } keys[] = {{"QX170", "QX170_4_07_B.dwl", "4.07"}, {"QX120", "QX120_1_2.dwl", "QX120/1_2.dwl"},
                {"QX170", "QX170_4_07.dwl", "4.07.dwl"}};
    for (const auto &k : keys) EXPECT_EQ(FirmwareFileKey(k.model, k.file), k.key) << k.file;
    std::string v;
    // The result is 0 for a value found, 1 for a key that isn't in the section and -1 for a list
    // that can't be read.
    EXPECT_EQ(ReadDbValue(db, "QX170", "4.07", &v), 0);
    EXPECT_EQ(v, "a,b");
    EXPECT_EQ(ReadDbValue(db, "QX170", "4.08", &v), 0);
    EXPECT_EQ(v, "c,b");
    EXPECT_EQ(ReadDbValue(db, "QX170", "9.99", &v), 1);
    EXPECT_EQ(ReadDbValue(s.path("none"), "QX170", "4.07", &v), -1);
    // Two firmwares go together when their lists have the same letter in the same place. 4.09 is
    // b,a and 4.07 is a,b: the letters are the same but none is in its place, so the result is 1.
    // A file for another model gives -2, and a version that isn't listed gives -1.
    struct Check {
        const char *product, *firmware, *file;
        int result;
    } checks[] = {
        {"QX170_C 123", "4.07  ", "/x/QX170_4_08_B.dwl", 0},  // a,b against c,b: b in place 1
        {"QX170", "4.09", "QX170_4_07_B.dwl", 1},             // b,a against a,b
        {"QX640", "4.07", "QX170_4_07.dwl", -2},
        {"QX170", "4.07", "QX170_5_00_B.dwl", -1},
        {"QX120/7", "1.0", "QX120_1_2.dwl", 0},
    };
    for (const auto &c : checks) EXPECT_EQ(CheckFirmwareDb(c.product, c.firmware, c.file, db), c.result) << c.file;
    // A missing list gives -1 as well, the same as an unlisted version.
    EXPECT_EQ(CheckFirmwareDb("QX170", "4.07", "QX170_4_07_B.dwl", s.path("none")), -1);
    // The firmware version takes part in the name: "QX640/6" becomes QX640SE at 4.1 but keeps its
    // name at 3.9. A suffix after an underscore is dropped.
    EXPECT_EQ(FirmwareModelName("QX640/6", "4.1"), "QX640SE");
    EXPECT_EQ(FirmwareModelName("QX640/6", "3.9"), "QX640/6");
    EXPECT_EQ(FirmwareModelName("QX170_UV", ""), "QX170");
}

// An installed tool: the record shipped beside the program counts until the
// user keeps his own, which goes to his folder and never beside the program.
TEST(FwSettings, TheRecordIsKeptInTheUsersFolder) {
    // Two separate folders, so that a save to the wrong one shows up as a change in the program's
    // copy.
    fwtest::Scratch program, user;
    ToolSettings shipped;
    shipped.setText(ToolField::OutputFile, "shipped.dwl");
    ASSERT_TRUE(shipped.save(program.path(kSettingsFile)));
    const std::string before = fwtest::Read(program.path(kSettingsFile));

    FwMainModel m;
    // dir() has no slash at its end, so the test adds the one that start is given and dataDir
    // returns.
    m.start(program.dir() + "/", user.dir() + "/");
    EXPECT_EQ(m.dataDir(), user.dir() + "/");
    EXPECT_EQ(m.settings().text(ToolField::OutputFile), "shipped.dwl");
    m.settings().setText(ToolField::OutputFile, "mine.dwl");
    ASSERT_TRUE(m.saveSettings());
    EXPECT_EQ(fwtest::Read(program.path(kSettingsFile)), before);

    // A second model stands for the next start of the tool: with both records present, the user's
    // must win.
    FwMainModel again;
    again.start(program.dir() + "/", user.dir() + "/");
    EXPECT_EQ(again.settings().text(ToolField::OutputFile), "mine.dwl");
    // Without a folder of the user's the program's own serves, as before.
    FwMainModel plain;
    // Reading "shipped.dwl" here shows again that the user's change never reached the program's
    // folder.
    plain.start(program.dir() + "/");
    EXPECT_EQ(plain.dataDir(), program.dir() + "/");
    EXPECT_EQ(plain.settings().text(ToolField::OutputFile), "shipped.dwl");
}
