/*
 * Checks how QxApi.ini is read and how its values reach the rest of the library. Each test writes
 * its own file into a temporary folder in which the library has been restarted, calls a reader or
 * applier, and compares the reply, the caller's buffers and the library's shared settings. Tables
 * cover the general parsing rules and the single keys; separate tests follow the settings that
 * keep state between calls. The appliers are run against recording functions in place of the real
 * exports, so no unit is needed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QxApiTestSupport.h"
#include "QxDocExports.h"
#include "services/QxModels.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

namespace {

// The readers write to settings shared by the whole process, so every test starts from the fixed
// values set here and not from what the previous test left.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFixedClock();
        RestartLibraryIn(dir.path());
        // A mode of -1 means the cartridge check has not been read yet; any value already read
        // would keep the reader away from the file.
        QxCartridge() = QxCartridgeSettings{-1, 106000000};
        QxThresholds() = QxImageThresholds{68, 4, 70, 50};
        // Several expected results further down rest on these three numbers, value 50, minimum 150
        // and maximum 215.
        QxStoredDoubleLeafing() = QxDoubleLeafingSetting{50, 150, 215};
    }
    void TearDown() override {
        // Takes out the recording functions a test may have installed. Detaching and attaching
        // again then gives the library a new start while the temporary folder still exists, since
        // the member is destroyed only after TearDown.
        QxIniApplyTargets() = QxIniTargets{};
        QxProcessDetach();
        QxProcessAttach(nullptr);
        UseRealClock();
    }
    // Replaces the whole file. The readers take in the new text without a restart, which is what
    // lets one test go through many files; the cartridge mode is the exception.
    void Ini(const std::string &text) { WriteFile(dir / "QxApi.ini", text); }
    std::string Value(const char *section, const char *key, size_t capacity = 260) {
        // Everything is filled with a marker, and the extra room past the capacity lets an overrun
        // by the reader be seen without damaging other memory.
        std::vector<char> buffer(capacity + 8, '#');
        int found = ReadIniValue(section, key, buffer.data(), capacity);
        EXPECT_EQ(buffer[capacity], '#') << "written past the capacity";
        // The buffer's text is included even when the key is missing, so an expected "<absent:>"
        // also demands that the reader emptied the buffer.
        return found ? std::string(buffer.data()) : std::string("<absent:") + buffer.data() + ">";
    }
    TempFolder dir;
};

struct ValueCase {
    const char *ini;
    const char *section;
    const char *key;
    const char *expected; // "<absent:>" when the reader answers 0
};

// Section and key names ignore case. Spaces inside a key are dropped but tabs count, so "De skew"
// is Deskew and "Desk<tab>ew" is not. Blanks and extra equals signs before a value are skipped,
// while blanks after it are kept. The first of two equal keys wins, and a key before the first
// header belongs to no section. "Key=" counts as found with an empty value, whereas a line without
// an equals sign is not found.
const ValueCase kValues[] = {
    // Only the first section whose header begins with the name is read.
    {"[QX1200]\nDeskew=FALSE\n[QX120]\nDeskew=TRUE\n", "QX120", "Deskew", "FALSE"},
    {"[QX1200]\nOther=1\n[QX120]\nDeskew=TRUE\n", "QX120", "Deskew", "<absent:>"},
    {"[qx31 old]\nMocr = CMC7\n", "QX31", "Mocr", "CMC7"},
    {"[QX31]\nDeskew = TRUE\nDeskew = FALSE\n", "QX31", "Deskew", "TRUE"},
    {"[QxSharing]\nComputer_Name = PC1  \n", "QxSharing", "Computer_Name", "PC1  "},
    {"[QX31]\n  De skew ==  = v a l \n", "QX31", "Deskew", "v a l "},
    {"[QX31]\nDesk\tew=TRUE\n", "QX31", "Deskew", "<absent:>"},
    {"[QX31]\nDesk\tew=TRUE\n", "QX31", "Desk\tew", "TRUE"},
    {"[QX31]\ndeskew=1\n", "qx31", "DESKEW", "1"},
    {"[QX31]\nDeskew\n", "QX31", "Deskew", "<absent:>"},
    {"[QX31]\n[QX170]\nDeskew=TRUE\n", "QX31", "Deskew", "<absent:>"},
    {"Deskew=TRUE\n[QX31]\n", "QX31", "Deskew", "<absent:>"},
    {"[QX31]\r\nDeskew=TRUE\r\n", "QX31", "Deskew", "TRUE"},
    {"[QX31]\nKey=\n", "QX31", "Key", ""},
    {"", "QX31", "Deskew", "<absent:>"},
};

TEST_F(SettingsTest, ReadIniValueFollowsTheFileRules) {
    for (const ValueCase &c : kValues) {
        Ini(c.ini);
        EXPECT_EQ(Value(c.section, c.key), c.expected) << c.ini;
    }
}

TEST_F(SettingsTest, MissingFileAnswersZeroWithAnEmptyBuffer) {
    // No file is written in this test. The buffer starts with text so that the empty result must
    // come from the reader.
    char buffer[8] = "junk";
    EXPECT_EQ(ReadIniValue("QX31", "Deskew", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(SettingsTest, ValuesAreCutToTheCallersCapacity) {
    Ini("[QX170]\nQx120_Model = ABCDEFGHIJKLMNOPQRSTUVWXYZ\n");
    // The capacity includes the terminating zero: 5 leaves four letters, and the eight-byte model
    // buffer below leaves seven.
    EXPECT_EQ(Value("QX170", "Qx120_Model", 5), "ABCD");
    char model[8];
    int16_t stamp = -1;
    EXPECT_EQ(ReadIniQx170AsQx120(&stamp, model, sizeof model), 1);
    EXPECT_STREQ(model, "ABCDEFG");
    // The section has no stamp key, so the -1 must have been overwritten with 0.
    EXPECT_EQ(stamp, 0);
}

TEST_F(SettingsTest, LongLinesAreReadInPiecesAndLongKeysMatchNothing) {
    // One line of 4095 filler characters followed by the key. The key is found only because the
    // reader takes at most 4095 characters at a time and treats the rest as a new line; one filler
    // character more or less would move the split.
    Ini("[QX31]\n" + std::string(4095, 'x') + "Deskew=TRUE\n");
    EXPECT_EQ(ReadIniDeskew("QX31"), 1);
    // Key names match up to 127 characters. The 128-character key is not found even though the
    // file contains it exactly, and it is not cut down to match the shorter one.
    std::string longKey(128, 'k');
    Ini("[QX31]\n" + longKey + "=1\n" + std::string(127, 'k') + "=2\n");
    EXPECT_EQ(Value("QX31", longKey.c_str()), "<absent:>");
    EXPECT_EQ(Value("QX31", std::string(127, 'k').c_str()), "2");
}

// Readers without arguments fit the table directly; the small functions below supply a section or
// key name to those that need one.
struct FlagCase {
    const char *ini;
    int32_t (*reader)();
    int32_t expected;
};

int32_t Deskew31() { return ReadIniDeskew("QX31"); }
int32_t Mocr170() { return ReadIniMocr("QX170"); }
int32_t Light31() { return ReadIniLightIntensity("QX31"); }
int32_t Scan170() { return ReadIniScanMode(); }
int32_t Qx31AsQx120() { return ReadIniConnectFlag("QX31", "Qx31_as_Qx120"); }
int32_t NetPodAsIp() { return ReadIniConnectFlag("QX120", "Qx120_NetPod_as_Qx120_Ip"); }
int32_t Stamp170() {
    // Starts at a value no row expects, so a reader that leaves the stamp alone fails in both the
    // 1 and the 0 case.
    int16_t stamp = -1;
    char model[20];
    ReadIniQx170AsQx120(&stamp, model, sizeof model);
    return stamp;
}

// A switch is on when its first four letters are TRUE in any case, so TRUEX counts and "tru" does
// not. The NetPod switch compares fewer letters and accepts Truth, while the stamp value must
// match in case. Numbers stop at the first character that is no digit and are kept in 16 bits:
// 70000 - 65536 = 4464. For BlankInCodeline, a missing or unknown word gives 1, not 0.
const FlagCase kFlags[] = {
    {"[QX31]\nDeskew = true\n", &Deskew31, 1},
    {"[QX31]\nDeskew=TRUE\n", &Deskew31, 1},
    {"[QX31]\nDeskew=TRUEX\n", &Deskew31, 1},
    {"[QX31]\nDeskew = yes\n", &Deskew31, 0},
    {"[QX31]\nDeskew = tru\n", &Deskew31, 0},
    {"", &Deskew31, 0},
    {"[QX170]\nMocr=E13B\n", &Mocr170, 1},
    {"[QX170]\nMocr=true\n", &Mocr170, 1},
    {"[QX170]\nMocr=cmc7\n", &Mocr170, 2},
    {"[QX170]\nMocr=OCR\n", &Mocr170, 0},
    {"[QX31]\nBlankInCodeline=NO_BLANK\n", &ReadIniBlankInCodeline, 0},
    {"[QX31]\nBlankInCodeline=all_blanks\n", &ReadIniBlankInCodeline, 2},
    {"[QX31]\nBlankInCodeline=SOME\n", &ReadIniBlankInCodeline, 1},
    {"", &ReadIniBlankInCodeline, 1},
    {"[QX31]\nLightIntensity =  -12abc\n", &Light31, -12},
    {"[QX31]\nLightIntensity = abc\n", &Light31, 0},
    {"[QX31]\nLightIntensity = 70000\n", &Light31, 4464},
    {"[QX170]\nScanMode=+21\n", &Scan170, 21},
    {"[QX170]\nLenDocMinAccepted=95\n", &ReadIniLenDocMinAccepted, 95},
    {"[QX170]\nPocketFullAfterNrDoc=300\n", &ReadIniPocketFullAfterNrDoc, 300},
    {"[QX170]\nEndorsement_Amount_In_Bold=TRUE\n", &ReadIniEndorsementAmountInBold, 1},
    {"[QX170]\nQx170_Stamp=FRONT_STAMP\n", &Stamp170, 1},
    {"[QX170]\nQx170_Stamp=front_stamp\n", &Stamp170, 0},
    {"[QX640]\nNoBlanksInCodeline=True\n", &ReadIniNoBlanksInCodeline, 1},
    {"[QX640]\nDecreaseSpeed=TRUE\n", &ReadIniDecreaseSpeed, 1},
    {"[NetPod]\nBW_OnBoard=true\n", &ReadIniBWOnBoard, 1},
    {"[QX31]\nQx31_as_Qx120=True\n", &Qx31AsQx120, 1},
    {"[QX31]\nQx31_as_Qx120=Truth\n", &Qx31AsQx120, 0},
    {"[QX120]\nQx120_NetPod_as_Qx120_Ip=Truth\n", &NetPodAsIp, 1},
    {"[DvkMetrix]\nEnabled=TRUE\n", &ReadIniDvkMetrixEnabled, 1},
    {"[DvkMetrix]\nLogFontForMICR=CMC7\n", &ReadIniLogFontForMICR, 1},
    {"[DvkMetrix]\nLogFontForMICR=E13B\n", &ReadIniLogFontForMICR, 8},
};

TEST_F(SettingsTest, KeyReadersGiveTheirValues) {
    for (const FlagCase &c : kFlags) {
        Ini(c.ini);
        // The file's text is printed on failure because it is what tells the rows apart.
        EXPECT_EQ(c.reader(), c.expected) << c.ini;
    }
}

// Software MICR at a document start: E13B turns CodeLine 1 into 15, CMC7
// into 16, except in the QX640's and QX900's sections, which know only E13B.
TEST_F(SettingsTest, SoftwareMicrTurnsCodeline1ByItsSectionsAlphabet) {
    // Besides the two alphabets, the rows show that a CodeLine other than 1 stays as it is, and
    // that a Mocr word naming neither alphabet changes nothing.
    const struct {
        uint16_t model;
        const char *ini;
        int16_t codeLine, expected;
    } cases[] = {
        {170, "[QX170]\nMocr=E13B\n", 1, 15}, {170, "[QX170]\nMocr=CMC7\n", 1, 16},
        {170, "[QX170]\nMocr=CMC7\n", 2, 2},  {170, "[QX170]\nMocr=OCR\n", 1, 1},
        {602, "[QX640]\nMocr=E13B\n", 1, 15}, {602, "[QX640]\nMocr=CMC7\n", 1, 1},
        {901, "[QX900]\nMocr=E13B\n", 1, 15}, {901, "[QX900]\nMocr=CMC7\n", 1, 1},
        {31, "[QX31]\nMocr=CMC7\n", 1, 16},
    };
    for (const auto &c : cases) {
        Ini(c.ini);
        // The section is looked up from the model number, and the two need not look alike: 602
        // reads [QX640] and 901 reads [QX900].
        QxUnitSection start = QxSectionOf(c.model, 0);
        start.steps = 1;
        // The call changes the value in place, so it gets a copy and the message can still print
        // the row's original.
        int16_t codeLine = c.codeLine;
        QxDocumentStartSettings(start, 0, &codeLine);
        EXPECT_EQ(codeLine, c.expected) << c.model << " " << c.ini << " CodeLine " << c.codeLine;
    }
}

TEST_F(SettingsTest, CheckCartridgeComparesThreeCharactersAndStaysUnreadWhenAbsent) {
    const struct {
        const char *ini;
        int32_t mode;
    } cases[] = {{"[Global]\nCheckCartridge=Trust\n", 1},
                 {"[Global]\nCheckCartridge=Popcorn\n", 2},
                 {"[Global]\nCheckCartridge=no\n", 0},
                 {"[Global]\n", -1}};
    for (const auto &c : cases) {
        // Without this, the first row's mode would be kept and the later files would not be looked
        // at.
        QxCartridge().mode = -1;
        Ini(c.ini);
        EXPECT_EQ(ReadIniCheckCartridge(), c.mode) << c.ini;
    }
    // Once read it is not read again.
    QxCartridge().mode = -1;
    // The reply is only the mode; the same read also stores the ink drop threshold.
    Ini("[Global]\nCheckCartridge=true\nThresholdInkDropsCartridge=5000\n");
    EXPECT_EQ(ReadIniCheckCartridge(), 1);
    EXPECT_EQ(QxCartridge().thresholdInkDrops, 5000);
    // This file would give 2 if it were read, so the 1 below shows the kept value.
    Ini("[Global]\nCheckCartridge=Pop\n");
    EXPECT_EQ(ReadIniCheckCartridge(), 1);
}

TEST_F(SettingsTest, ThresholdBackgroundSetsTheThreeThresholdsFromItsLowByte) {
    // 300 does not fit in a byte: 300 - 256 = 44, which both the black and the deskew threshold
    // take. The 16-level threshold is not part of this setting and keeps the 4 from SetUp.
    Ini("[QX31]\nThresholdBackground=300\n");
    EXPECT_EQ(ReadIniThresholdBackground("QX31"), 1);
    EXPECT_EQ(QxThresholds().clearBlack256, 44);
    EXPECT_EQ(QxThresholds().deskewBackground, 44);
    EXPECT_EQ(QxThresholds().deskewSecond, 30);
    EXPECT_EQ(QxThresholds().clearBlack16, 4);
    // A missing key answers 0 and leaves the thresholds from the previous read in place; it does
    // not bring back the starting values.
    Ini("[QX31]\n");
    EXPECT_EQ(ReadIniThresholdBackground("QX31"), 0);
    EXPECT_EQ(QxThresholds().clearBlack256, 44);
}

TEST_F(SettingsTest, StringToPrintReadsTheFontOnlyWithAText) {
    // Deliberately short buffers: five characters of text, which ends in the blank after PAID, and
    // seven of the font name.
    char text[6], font[8];
    Ini("[QX120]\nStringToPrint=PAID IN FULL\nFontToUse=Courier New\n");
    EXPECT_EQ(ReadIniStringToPrint(text, sizeof text, font, sizeof font), 1);
    EXPECT_STREQ(text, "PAID ");
    EXPECT_STREQ(font, "Courier");
    // An empty text answers 0 and also empties the font buffer, which still held Courier, although
    // the file names a font.
    Ini("[QX120]\nStringToPrint=\nFontToUse=Arial\n");
    EXPECT_EQ(ReadIniStringToPrint(text, sizeof text, font, sizeof font), 0);
    EXPECT_STREQ(font, "");
}

TEST_F(SettingsTest, LoggingSwitchesTracingOnWithItsKeys) {
    QxLoggingSettings out{};
    Ini("[Logging]\nEnable=false\nBatchMode=TRUE\n");
    EXPECT_EQ(ReadIniLogging(&out), 0);
    // A size below the minimum is raised: 1000 becomes 0x100000, that is 1048576. The larger
    // 5000000 further down is kept, and a missing key gives 0x400000. Without LogDir, the trace
    // goes to a DvkTrace folder under the library's own.
    Ini("[Logging]\nEnable=True\nMaxSize=1000\n");
    ASSERT_EQ(ReadIniLogging(&out), 1);
    EXPECT_EQ(out.mode, 10);
    EXPECT_EQ(out.maxSize, 0x100000u);
    EXPECT_EQ(std::string(out.traceFile), dir.path() + "/DvkTrace/QxApiTrace.txt");
    Ini("[Logging]\nEnable=TRUE\nBatchMode=true\nLogDir=/var/log/qx\nMaxSize=5000000\n");
    ASSERT_EQ(ReadIniLogging(&out), 1);
    // BatchMode adds 1 to the mode of 10 seen above.
    EXPECT_EQ(out.mode, 11);
    EXPECT_EQ(out.maxSize, 5000000u);
    EXPECT_STREQ(out.tracePath, "/var/log/qx");
    EXPECT_STREQ(out.traceFile, "/var/log/qx/QxApiTrace.txt");
    Ini("[Logging]\nEnable=TRUE\n");
    ASSERT_EQ(ReadIniLogging(&out), 1);
    EXPECT_EQ(out.maxSize, 0x400000u);
}

TEST_F(SettingsTest, FwDownloadSectionRules) {
    // The settings belong to the process, so earlier texts are released and the switch is turned
    // off before the first read.
    QxFwDownloadFree();
    QxFwDownload().updateOn = false;
    // The order of the keys matters: the list file stands before the switch and is lost, the log
    // name after it is taken. The notice holds a backslash and an n as two characters, which the
    // reader turns into CR LF after dropping the quotes.
    Ini("[FwDownload]\nFwDownloadFile = /early.lst\nQX_Fw_Update = yes\nFileLogDownload = Event Log\n"
        "[Other]\nQxModel = QX31\nMessageBoxDwl = \"Line one\\nLine two\"\n");
    EXPECT_EQ(ReadIniFwDownload(), 1);
    QxFwDownloadSettings &fw = QxFwDownload();
    EXPECT_TRUE(fw.updateOn);
    EXPECT_STREQ(fw.listFile, "") << "a list file before the switch is ignored";
    EXPECT_STREQ(fw.logName, "Event Log");
    EXPECT_STREQ(fw.qxModel, "QX31") << "later headers do not end the section";
    ASSERT_NE(fw.notice, nullptr);
    EXPECT_STREQ(fw.notice, "Line one\r\nLine two");

    QxFwDownloadFree();
    fw.updateOn = false;
    Ini("[fwdownload]\nQX_Fw_Update = YES\n");
    // The reply is 1 although the section was not recognised, so it does not tell whether updating
    // is on; that has to be read from updateOn.
    EXPECT_EQ(ReadIniFwDownload(), 1);
    EXPECT_FALSE(fw.updateOn) << "the header is compared with case";

    // Blanks inside the brackets are ignored even though letter case is not. No notice is given
    // here, so the default one is supplied.
    Ini("[ Fw Download ]\nQX_Fw_Update = Yes\nFwDownloadFile = /fw/list.txt\n");
    EXPECT_EQ(ReadIniFwDownload(), 1);
    EXPECT_TRUE(fw.updateOn);
    EXPECT_STREQ(fw.listFile, "/fw/list.txt");
    ASSERT_NE(fw.notice, nullptr);
    EXPECT_STREQ(fw.notice, kFwDownloadDefaultNotice);
    // Fixes the default notice's length, so a change to its wording has to be made here too.
    EXPECT_EQ(strlen(kFwDownloadDefaultNotice), 120u);

    // The settings are not released before this read. The switch and the list file left by the
    // previous one must therefore be cleared by the reader itself.
    Ini("[FwDownload]\nQX_Fw_Update = NO\nFwDownloadFile = /fw/other.txt\n");
    EXPECT_EQ(ReadIniFwDownload(), 1);
    EXPECT_FALSE(fw.updateOn);
    EXPECT_STREQ(fw.listFile, "");
    QxFwDownloadFree();
}

// Recorders of the appliers' targets.
std::vector<std::string> g_applied;

TEST_F(SettingsTest, AppliersHandTheirValuesToTheExports) {
    g_applied.clear();
    QxIniTargets &t = QxIniApplyTargets();
    t.setIPAddress = [](int16_t model, const char *address, int16_t port) {
        g_applied.push_back("ip " + std::to_string(model) + " " + address + " " + std::to_string(port));
        return 0;
    };
    t.setNetworkName = [](int16_t model, const char *name, int16_t port) {
        g_applied.push_back("name " + std::to_string(model) + " " + name + " " + std::to_string(port));
        return 0;
    };
    t.configDoubleLeafingAndDocLength = [](int16_t h, void *, int32_t type, int32_t value, int32_t mn, int32_t mx) {
        g_applied.push_back("dl " + std::to_string(h) + " " + std::to_string(type) + " " + std::to_string(value) +
                            " " + std::to_string(mn) + " " + std::to_string(mx));
        return 0;
    };
    t.setBinarizationParameters = [](int16_t h, void *, int16_t method, int16_t threshold, float margin) {
        // The margin is stored as a whole number of hundredths, 2.5 as 250, so that the comparison
        // does not depend on how a float is printed.
        g_applied.push_back("bw " + std::to_string(h) + " " + std::to_string(method) + " " +
                            std::to_string(threshold) + " " + std::to_string(static_cast<int>(margin * 100)));
        return 0;
    };
    t.setLeaferDeltaThrust = [](int16_t h, void *, int16_t value) {
        g_applied.push_back("thrust " + std::to_string(h) + " " + std::to_string(value));
        return 0;
    };
    // The empty network name makes the NetPod applier fall back to the address, while the sharing
    // section has both and its computer name is preferred. No port is given, so the 4000 in the
    // records comes from the appliers.
    Ini("[NetPod]\nNetPod_NetworkName=\nNetPod_Address=10.0.0.7\n"
        "[QxSharing]\nComputer_Name=SHARER\nPC_IPAddress=10.0.0.9\n"
        "[QX170]\nBitonalMethod=3\nBitonalThreshold=120\nMargin=2.5\nDoubleLeafingMinLength=100\n"
        "LeaferDeltaThrust=7\n"
        "[QX640]\nBitonalMethod=2\nMargin=1.5\n");
    EXPECT_EQ(ApplyIniNetPodAddress(30), 1);
    EXPECT_EQ(ApplyIniSharingAddress(), 1);
    ApplyIniBitonalParameters("QX170", 5);
    // This section has no threshold, which is passed as 0, and its margin of 1.5 is recorded as 0
    // too. The QX900 call after it finds no section and leaves no record.
    ApplyIniBitonalParameters("QX640", 9);
    ApplyIniBitonalParameters("QX900", 10);
    // Only the minimum length is in the file. It replaces the stored 150 with 100, while value 50
    // and maximum 215 come from the stored setting.
    EXPECT_EQ(ApplyIniDoubleLeafing("QX170", 5, 1), 2);
    EXPECT_EQ(ApplyIniDoubleLeafing("QX900", 10, 1), 0) << "nothing in the section";
    t.doubleLeafingSensibilityType = [] { return 1; };
    // Handed on as type 7 after the sensibility function above answers 1. The record shows a
    // minimum of 100 and not SetUp's 150, so the QX170 call before it changed the stored setting;
    // swapping the two calls would change this result.
    EXPECT_EQ(ApplyIniDoubleLeafing("QX900", 10, 2), 2) << "type 2 uses the stored setting";
    EXPECT_EQ(ApplyIniDoubleLeafing("QX170", 5, 3), 0);
    EXPECT_EQ(ApplyIniLeaferDeltaThrust("QX170", 5), 1);
    EXPECT_EQ(ApplyIniLeaferDeltaThrust("QX31", 0), 0);
    // Comparing the whole list checks the order as well, and shows that the calls answering 0
    // reached no export.
    EXPECT_EQ(g_applied, (std::vector<std::string>{"ip 30 10.0.0.7 4000", "name 171 SHARER 4000", "bw 5 3 120 250",
                                                   "bw 9 2 0 0", "dl 5 1 50 100 215", "dl 10 7 50 100 215",
                                                   "thrust 5 7"}));
}

TEST_F(SettingsTest, GetPrivateProfileValueCutsTrailingComments) {
    // This reader takes the path of a file, so the test uses one of its own instead of QxApi.ini.
    std::string file = dir / "InkDetector.ini";
    WriteFile(file, "[Limits]\nDoc1 = 12 # comment\nDoc2 = 7\t\t#x\nDoc3 = plain\n");
    char buffer[32];
    // The reply is the length after the cut: the hash, what follows it and the blanks or tabs
    // before it are gone, leaving 2 for "12". A value without a hash comes back whole.
    EXPECT_EQ(GetPrivateProfileValue("Limits", "Doc1", "", buffer, sizeof buffer, file.c_str()), 2u);
    EXPECT_STREQ(buffer, "12");
    EXPECT_EQ(GetPrivateProfileValue("Limits", "Doc2", "", buffer, sizeof buffer, file.c_str()), 1u);
    EXPECT_STREQ(buffer, "7");
    EXPECT_EQ(GetPrivateProfileValue("Limits", "Doc3", "", buffer, sizeof buffer, file.c_str()), 5u);
    EXPECT_STREQ(buffer, "plain");
}

} // namespace
