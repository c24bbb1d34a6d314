// QX170 endorsement on the simulated unit: what each loader stores and
// the bytes its sender puts on the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Qx170Front.h"
#include "Qx170Ink.h"
#include "Qx170Print.h"
#include "Qx170Support.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

namespace {

class Qx170Print : public Qx170Sim {
protected:
    void Open() {
        StartUnit("qx170 cfg=00000100\ndocuments 1\n"); // one-piece print strings
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
        ClearTapped();
    }
    void TearDown() override {
        Qx170PrintString() = Qx170PrintStore{};
        Qx170Sim::TearDown();
    }
    // The print-string payload of the last set window: what follows 24 02.
    static std::string LastPrinted() {
        const std::vector<std::string> tapped = Tapped();
        for (auto it = tapped.rbegin(); it != tapped.rend(); ++it)
            if (it->rfind("24 02", 0) == 0)
                return it->substr(6);
        return "";
    }
};

TEST_F(Qx170Print, AmountInBoldSplitsAtTheDollar) {
    const std::string folder = testing::TempDir() + "qx170printini" + std::to_string(GetCurrentProcessId()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    std::ofstream(folder + "QxApi.ini") << "[QX170]\nEndorsement_Amount_In_Bold=True\n";
    QxProcessAttach(folder.c_str());
    Open();
    const struct {
        char format;
        const char *fonts;
    } cases[] = {{'N', "NBN"}, {'a', "nbn"}};
    for (const auto &c : cases) {
        const char *text = "PAY $ 12.50 ONLY";
        ASSERT_EQ(QX170_LoadString(nullptr, c.format, static_cast<int16_t>(std::strlen(text)), text), 0);
        const Qx170PrintStore &st = Qx170PrintString();
        EXPECT_EQ(st.mixedMode, 1);
        EXPECT_EQ(std::string(st.text1, st.length1), "PAY ");
        EXPECT_EQ(std::string(st.seg[0].text, st.seg[0].length), "$ 12.50");
        EXPECT_EQ(std::string(st.seg[1].text, st.seg[1].length), " ONLY");
        EXPECT_EQ(st.seg[2].length, 0);
        EXPECT_EQ(std::string({st.font1, st.seg[0].font, st.seg[1].font}), c.fonts);
    }
    QxProcessAttach(nullptr);
    std::remove((folder + "QxApi.ini").c_str());
    // Without the key the same text goes as one plain string.
    ASSERT_EQ(QX170_LoadString(nullptr, 'N', 16, "PAY $ 12.50 ONLY"), 0);
    EXPECT_EQ(Qx170PrintString().mixedMode, 0);
    EXPECT_EQ(LastPrinted(), "30 50 41 59 20 24 20 31 32 2E 35 30 20 4F 4E 4C 59 00");
}

TEST_F(Qx170Print, CounterWithALimitPrints9Then10Then0) {
    Open();
    ASSERT_EQ(QX170usbLoadStringWithCounterLimit(nullptr, 'N', "%d", 2, 9, 1, 10, 0), 0);
    std::vector<int32_t> printed;
    for (int i = 0; i < 3; ++i) {
        int32_t n = -1;
        ASSERT_EQ(SendPrintString_Qx170(&n), 0);
        printed.push_back(n);
    }
    EXPECT_EQ(printed, (std::vector<int32_t>{9, 10, 0}));
    EXPECT_EQ(LastPrinted(), "30 30 00");
    // Step 0 takes a limit below the start.
    EXPECT_EQ(QX170usbLoadStringWithCounterLimit(nullptr, 'N', "%d", 2, 9, 0, 5, 0), 0);
    EXPECT_EQ(QX170usbLoadStringWithCounterLimit(nullptr, 'N', "%d", 2, 9, 1, 5, 0), -119);
}

// The caller's counter text is never a printf format.
TEST_F(Qx170Print, CounterTextsRefused) {
    Open();
    const std::string long149(149, 'x'), long150(150, 'x');
    const struct {
        std::string text;
        int32_t reply;
    } cases[] = {{"%s", -57}, {"%n", -57}, {"NR %d %d", -57}, {"none", -57}, {long150 + "%d", -57},
                 {"NR %05u", 0}, {long149.substr(0, 146) + "%d", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(QX170_LoadStringWithCounter(nullptr, 'N', c.text.c_str(), static_cast<int16_t>(c.text.size()), 1, 1),
                  c.reply)
            << c.text;
    EXPECT_TRUE(Tapped().empty());
    EXPECT_EQ(QX170_LoadString(nullptr, 'N', 150, long150.c_str()), -57);
    EXPECT_EQ(QX170_LoadString(nullptr, 'X', 3, "abc"), -57);
    EXPECT_EQ(Qx170PrintString().length1, 0); // the store stays cleared
}

// Lines of 3, 0, 2 and 0 characters: 13 bytes as multi-line, 8 as mixed.
TEST_F(Qx170Print, MultiLineAgainstMixed) {
    Open();
    const Qx170Line lines[4] = {{'N', "ABC", 3}, {'B', "", 0}, {'N', "DE", 2}, {'B', "", 0}};
    ASSERT_EQ(Qx170_LoadMultiStrings(nullptr, lines), 0);
    // Thirteen bytes and the NUL; every font letter goes out as the
    // printer's control letter ('N' 0x30, 'B' 0x31).
    EXPECT_EQ(LastPrinted(), "30 41 42 43 0D 31 0D 30 44 45 0D 31 0D 00");
    ASSERT_EQ(QX170usbLoadMixedString(nullptr, lines), 0);
    EXPECT_EQ(LastPrinted(), "30 41 42 43 0D 30 44 45 00"); // eight bytes
    const Qx170Line bad[4] = {{'X', "A", 1}, {'X', "", 0}, {'X', "", 0}, {'X', "", 0}};
    EXPECT_EQ(QX170usbLoadMixedString(nullptr, bad), -57);
    const Qx170Line one[4] = {{'X', "A", 1}, {'N', "", 0}, {'X', "", 0}, {'X', "", 0}};
    EXPECT_EQ(QX170usbLoadMixedString(nullptr, one), 0);
}

// A 1-bit DIB of 3 x 10 pixels: columns of the rows from the top down,
// least significant bit first, 4 bytes each.
TEST_F(Qx170Print, LogoBits) {
    std::vector<uint8_t> dib(40 + 8 + 4 * 10, 0);
    auto *bih = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    bih->biSize = 40;
    bih->biWidth = 3;
    bih->biHeight = 10;
    bih->biPlanes = 1;
    bih->biBitCount = 1;
    uint8_t *px = dib.data() + 48;
    px[9 * 4] = 0x80;          // top row, x 0
    px[0 * 4] = 0x40;          // bottom row, x 1
    px[1 * 4] = 0x20 | 0x80;   // second row from the bottom, x 2 and x 0
    const std::vector<uint8_t> cols = LogoColumns_Qx170(dib.data());
    EXPECT_EQ(HexOf(cols.data(), cols.size()), "01 01 00 00 00 02 00 00 00 01 00 00");
    Open();
    EXPECT_EQ(QX170_LoadLogoToPrint(nullptr, nullptr), -34);
    bih->biBitCount = 4;
    EXPECT_EQ(QX170_LoadLogoToPrint(nullptr, dib.data()), -27);
    bih->biBitCount = 1;
    EXPECT_EQ(QX170_LoadLogoToPrint(nullptr, dib.data()), 0);
    const std::vector<std::string> tapped = Tapped();
    ASSERT_GE(tapped.size(), 2u);
    EXPECT_EQ(tapped[0], "35 0C 00 00 00");
    EXPECT_EQ(tapped[1], "01 01 00 00 00 02 00 00 00 01 00 00");
    QX170_Close(nullptr);
    bih->biBitCount = 4;
    EXPECT_EQ(QX170_LoadLogoToPrint(nullptr, dib.data()), -30);
}

} // namespace

namespace {

// A unit that lost its settings gets its reset and then the last print
// string again before the document.
TEST_F(Qx170Print, TheStringGoesAgainAfterAReset) {
    StartUnit("qx170 cfg=00000100\ndocuments 2\n");
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    ASSERT_EQ(QX170_LoadString(nullptr, 'N', 3, "ABC"), 0);
    ASSERT_EQ(QX170_Close(nullptr), 0);
    Qx170Sim::TearDown();
    StartUnit("qx170 cfg=00000100 reset-lost\ndocuments 2\n");
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    ClearTapped();
    ASSERT_EQ(QX170_DocHandle(nullptr, 0, 0, 0, 'X', 5, 0, 1, 'W', 1, 0, 0), 0);
    const std::vector<std::string> t = Tapped();
    size_t reset = t.size(), string = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == "24 01 00 00 00 00" && reset == t.size())
            reset = i;
        if (t[i] == "24 02 30 41 42 43 00")
            string = i;
    }
    ASSERT_LT(reset, t.size());
    EXPECT_GT(string, reset);
    EXPECT_LT(string, t.size());
}

} // namespace

namespace {

int Yes(void *, LPCSTR, LPCSTR, UINT) { return IDYES; }

// Endorsed documents count their ink; at the threshold the cartridge check
// answers 16 (mode "true") or, on two yeses of the operator, resets the
// printer counter (mode "Popup").
TEST_F(Qx170Print, TheInkCounterAndTheCartridgeCheck) {
    const std::string folder = testing::TempDir() + "qx170ink" + std::to_string(GetCurrentProcessId()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    const struct {
        const char *mode;
        uint32_t drops;
        int32_t reply;
        uint32_t after;
    } cases[] = {{"true", 95, 16, 105}, {"true", 50, 0, 60}, {"Popup", 95, 0, 0}};
    for (const auto &c : cases) {
        std::ofstream(folder + "QxApi.ini") << "[Global]\nCheckCartridge=" << c.mode
                                            << "\nThresholdInkDropsCartridge=100\n";
        QxProcessAttach(folder.c_str());
        QxCartridge().mode = -1;
        QxSetOperatorPrompt(Yes, nullptr);
        StartUnit("qx170 cfg=00000100\ndocuments 1\n");
        ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
        Qx170Ink().drops = c.drops;
        Qx170Ink().perDocument = 10;
        ClearTapped();
        EXPECT_EQ(QX170_DocHandle(nullptr, 0, 1, 0, 'X', 5, 0, 1, 'W', 1, 0, 0), c.reply) << c.mode;
        EXPECT_EQ(Qx170Ink().drops.load(), c.after) << c.mode;
        bool reset3 = false;
        for (const std::string &w : Tapped())
            reset3 |= w == "24 01 04 00 00 00";
        EXPECT_EQ(reset3, c.after == 0) << c.mode;
        QxSetOperatorPrompt(nullptr, nullptr);
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
    QxProcessAttach(nullptr);
    QxCartridge().mode = -1;
    Qx170Ink().drops = 0;
    Qx170Ink().perDocument = 0;
    std::remove((folder + "QxApi.ini").c_str());
}

} // namespace
