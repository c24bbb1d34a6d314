// Which run a command starts, and for how many documents.
#include "DemoRuns.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

using namespace qxw31;

// The table pins when NumDocument counts and when it is overridden. Command 40002 reads one
// document even with NumDocument 9. A NumDocument of 0 becomes 1000000 in an automatic run and
// 65535 in the others shown, and with Sorter 5 and StatusAfterDocument set even a NumDocument of 4
// becomes 65535.
TEST(DemoRuns, PlanByCommandAndSettings) {
    struct Case {
        const char *name;
        int command;
        std::function<void(DemoSettings &)> set;
        bool automatic;
        uint32_t count;
    };
    const Case cases[] = {
        {"read one doc", 40002, [](DemoSettings &s) { s.NumDocument = 9; }, false, 1},
        {"manual, sorted", 40005, [](DemoSettings &s) { s.NumDocument = 3; }, true, 3},
        {"manual, feeder until empty", 40005, [](DemoSettings &s) { s.NumDocument = 0; }, true, 1000000},
        {"repeat manual, sorted", 40026, [](DemoSettings &s) { s.NumDocument = 2; }, true, 2},
        {"retained", 40005, [](DemoSettings &s) { s.Sorter = 0; s.NumDocument = 4; }, false, 4},
        {"ejected", 40005, [](DemoSettings &s) { s.Sorter = 5; s.NumDocument = 0; }, false, 65535},
        {"ejected one by one", 40026,
         [](DemoSettings &s) { s.Sorter = 5; s.NumDocument = 4; s.StatusAfterDocument = 1; }, false, 65535},
        {"card", 40005, [](DemoSettings &s) { s.ScanDocType = 1; s.NumDocument = 2; }, false, 2},
        {"long document", 40005, [](DemoSettings &s) { s.ScanDocType = 3; }, false, 1},
        {"ink diagnostic", 40005, [](DemoSettings &s) { s.InkDiagnostic = 1; }, false, 1},
        {"ink stop rule", 40026, [](DemoSettings &s) { s.InkStopMode = 1; s.NumDocument = 0; }, false, 65535},
    };
    // Each case starts from fresh defaults, so its lambda names only what differs and nothing
    // leaks from the case before.
    for (const Case &c : cases) {
        DemoSettings s;
        SetDefaults(s);
        c.set(s);
        const RunPlan plan = PlanRun(c.command, s);
        EXPECT_EQ(plan.automatic, c.automatic) << c.name;
        EXPECT_EQ(plan.count, c.count) << c.name;
    }
}

TEST(DemoRuns, EndorsementLetterAndCodelineArgument) {
    DemoSettings s;
    SetDefaults(s);
    struct Letter {
        int bold, mode, high;
        char letter;
    };
    // Mode 65 outranks bold: bold with mode 1 gives B, bold with mode 65 gives A. High print turns
    // the letter to lower case, so N becomes n and A becomes a.
    for (const Letter &l : {Letter{0, 1, 0, 'N'}, Letter{1, 1, 0, 'B'}, Letter{1, 65, 0, 'A'}, Letter{0, 1, 1, 'n'},
                            Letter{1, 65, 1, 'a'}}) {
        s.FrontPrintBold = l.bold;
        s.FrontPrintMode = static_cast<uint16_t>(l.mode);
        s.FrontPrintHigh = static_cast<uint16_t>(l.high);
        EXPECT_EQ(EndorsementLetter(s), l.letter);
    }
    struct Arg {
        uint8_t options;
        char font;
        int automatic, oneDocument;
    };
    // The two values differ from each other and from the fixed answers, so a result shows which
    // setting it came from.
    s.MicrCodelineType = 15;
    s.BarcodeType = '3';
    // Bit 0x01 alone returns MicrCodelineType, 15 here. With 0x02 added, font M turns the answer
    // into 6 while font B leaves it at 15. Bit 0x02 alone returns the font's character code, 77
    // for M, but for one document the fonts B and X give 0. Bit 0x04 returns BarcodeType and wins
    // over 0x08, as 0x0C shows.
    for (const Arg &a : {Arg{0x01, 'B', 15, 15}, Arg{0x03, 'M', 6, 6}, Arg{0x03, 'B', 15, 15}, Arg{0x02, 'M', 77, 77},
                         Arg{0x02, 'B', 66, 0}, Arg{0x02, 'X', 'X', 0}, Arg{0x04, 'B', '3', 0}, Arg{0x08, 'B', 2, 0},
                         Arg{0x0C, 'B', '3', 0}, Arg{0x30, 'B', 0, 0}}) {
        s.ReadOptions = a.options;
        s.OcrCodelineType[0] = a.font;
        EXPECT_EQ(CodelineArgument(s, true), a.automatic) << int(a.options) << a.font;
        EXPECT_EQ(CodelineArgument(s, false), a.oneDocument) << int(a.options) << a.font;
    }
}

// The first text that is not empty wins, in argument order, and when all three are empty the
// earlier codeline stays.
TEST(DemoRuns, LastCodelineAndInkRule) {
    std::string last = "old";
    UpdateLastCodeline(last, "", "", "");
    EXPECT_EQ(last, "old");
    UpdateLastCodeline(last, "", "<12345<", "BAR");
    EXPECT_EQ(last, "<12345<");
    UpdateLastCodeline(last, "OCR", "<12345<", "BAR");
    EXPECT_EQ(last, "OCR");
    UpdateLastCodeline(last, "", "", "BAR");
    EXPECT_EQ(last, "BAR");
    DemoSettings s;
    SetDefaults(s);
    struct Ink {
        int mode, ink, reply, answer;
    };
    // Mode 0 hands the reply through, 7 staying 7. Mode 1 answers 40 when ink is 0, mode 2 when
    // ink is 1, and there the 40 replaces even a reply of 7.
    for (const Ink &i : {Ink{0, 0, 0, 0}, Ink{0, 1, 7, 7}, Ink{1, 0, 0, 40}, Ink{1, 1, 0, 0}, Ink{2, 1, 7, 40},
                         Ink{2, 0, 0, 0}}) {
        s.InkStopMode = static_cast<uint16_t>(i.mode);
        EXPECT_EQ(InkRule(s, i.ink, i.reply), i.answer) << i.mode << i.ink;
    }
}

// Texts are appended behind each other's NUL and a read never gets more
// room than is left, so a long further barcode cannot run past the buffer.
TEST(DemoRuns, BarcodeTextsStayInTheirBuffer) {
    // Of the 16 bytes, FIRST and its NUL take 6 and leave 10, then SECOND takes 7 and leaves 3.
    // Those 3 are filled with Z, of which two survive as text.
    BarcodeTexts b(16);
    std::strcpy(b.first(), "FIRST");
    b.commit();
    EXPECT_EQ(b.room(), 10);
    // strncpy fills the rest of the room with zeros, so it may be given no more than room() or it
    // would write past the buffer.
    std::strncpy(b.next(), "SECOND", static_cast<size_t>(b.room()));
    b.commit();
    EXPECT_EQ(b.room(), 3);
    // A reader filling all of its room: the last byte becomes the NUL.
    std::memset(b.next(), 'Z', static_cast<size_t>(b.room()));
    b.commit();
    EXPECT_EQ(b.room(), 0);
    EXPECT_EQ(b.next(), nullptr);
    // With no room left a further commit must change nothing: the list below still has three
    // texts.
    b.commit();
    const std::vector<std::string> want = {"FIRST", "SECOND", "ZZ"};
    EXPECT_EQ(b.texts(), want);
    b.clear();
    EXPECT_EQ(b.room(), 16);
    EXPECT_TRUE(b.texts().empty());
}

// NewCodelineFile 1 starts the file afresh and 0 appends to it. The second argument picks between
// the plain file and the micro hole file, which alone has a heading line.
TEST(DemoRuns, CodelineFilesGolden) {
    const std::string folder = qxw31test::TempFolder("codelines");
    DemoSettings s;
    SetDefaults(s);
    // Reads the whole file back. It is called only after fclose, since text still in the stream's
    // buffer would be absent.
    auto read = [&](const char *name) {
        std::ifstream in(folder + name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    s.NewCodelineFile = 1;
    std::FILE *f = OpenCodelineFile(folder, false, s);
    ASSERT_NE(f, nullptr);
    std::fputs(CodelineLines("<0123<", "", "BAR1").c_str(), f);
    std::fclose(f);
    s.NewCodelineFile = 0;
    f = OpenCodelineFile(folder, false, s);
    std::fputs(CodelineLines("", "OCR2", "").c_str(), f);
    std::fclose(f);
    EXPECT_EQ(read("CodelineQX31.txt"), "<0123<\nBAR1\nOCR2\n");
    // The file is opened twice in append mode, yet the heading may appear once only. The first
    // pass writes a Y line, the second an N line.
    for (int i = 0; i < 2; ++i) {
        f = OpenCodelineFile(folder, true, s);
        ASSERT_NE(f, nullptr);
        std::fputs(MicroHoleLine(i == 0, "F1", "R1", "A1", "<9<").c_str(), f);
        std::fclose(f);
    }
    EXPECT_EQ(read("CodelineMicroHolesQX31.txt"),
              "Validation,Codeline Front,Codeline Rear,Codeline Arabic,Codeline MICR\n"
              "Y,F1,R1,A1,<9<\n"
              "N,F1,R1,A1,<9<\n");
    // Starting afresh drops the two lines but must write the heading again, so the file holds it
    // even before the first document.
    s.NewCodelineFile = 1;
    f = OpenCodelineFile(folder, true, s);
    std::fclose(f);
    EXPECT_EQ(read("CodelineMicroHolesQX31.txt"),
              "Validation,Codeline Front,Codeline Rear,Codeline Arabic,Codeline MICR\n");
}

// A block that was read adds its fields, one that was sent but not read adds a single comma, and
// one that was not sent adds nothing. The marker bytes in the failed block would show up if its
// contents were printed.
TEST(DemoRuns, InkDetectorLines) {
    InkBlock none, failed, table, state;
    failed.sent = true;
    std::memset(failed.bytes, 0xEE, sizeof failed.bytes);  // what a failed read left
    table.sent = table.read = true;
    table.bytes[0] = 0x34;
    table.bytes[1] = 0x12;  // 4660
    table.bytes[126] = 1;   // last word
    state.sent = state.read = true;
    // The state block starts with eleven little-endian words, here 1 to 11. The byte at 22 gives
    // the next field, and the one after that comes from offset 32: bytes 24 to 31 have no field of
    // their own.
    for (int i = 0; i < 11; ++i)
        state.bytes[2 * i] = static_cast<uint8_t>(i + 1);
    state.bytes[22] = 9;
    state.bytes[32] = 7;
    state.bytes[48] = 8;
    std::memset(state.bytes + 64, 'S', 64);  // a text with no NUL of its own
    // The 128 table bytes are 64 words: 4660, then 62 zeros, then the 1 from offset 126.
    std::string tableWords = "4660,";
    for (int i = 1; i < 63; ++i)
        tableWords += "0,";
    tableWords += "1,";
    const std::string stateFields =
        "1,2,3,4,5,6,7,8,9,10,11,9,7,0,0,0,0,0,0,0,8,0,0,0,0,0,0,0," + std::string(64, 'S') + ",";
    // 1700 lines at 7874 per metre are 1700 x 1000 / 7874 = 215.9 millimetres. With the flag
    // before them false, as in the next call, that field stays empty.
    EXPECT_EQ(InkDetectorLine("20261213_005500", "<123<", 1, true, 1700, 7874, table, failed, state),
              "20261213_005500,<123<,1,215.9," + tableWords + "," + stateFields + "\n");
    EXPECT_EQ(InkDetectorLine("20261213_005500", "", 0, false, 0, 0, none, none, failed),
              "20261213_005500,,0,,,\n");
    EXPECT_EQ(InkDetectorLine("s", "c", 0, true, 100, 5000, none, none, none), "s,c,0,0.0,\n");
}

TEST(DemoRuns, InkImagesOfOneSecondKeepTheirOwnNames) {
    const std::string folder = qxw31test::TempFolder("inkimages");
    for (const char *want : {"20261213_005500.jpg", "20261213_005500_2.jpg", "20261213_005500_3.jpg"}) {
        // The call only looks for a free name. The file must be written before the next pass, or
        // the same name would come back instead of _2 and _3.
        const std::string path = InkImagePath(folder, "20261213_005500");
        EXPECT_EQ(path, folder + want);
        std::ofstream(path) << "x";
    }
}
