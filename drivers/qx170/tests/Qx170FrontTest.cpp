// The QX170 front end: connect through the export layer, open variants,
// identify, reservation, reset and the reply table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Support.h"
#include "QxApi.h"
#include "services/QxReservation.h"
#include "services/QxStartup.h"

#include <fstream>

namespace {

// Runs HandCsuApiErr_Qx170 row by row: the return value is the error mark, the reply comes back
// through the pointer. Flags can change the answer for the same code: 2 replies 6, but 0 with flag
// 0x20; 6 is an error replying 1, but with flag 4 it is no error and replies 0.
TEST(Qx170Replies, TheUnitCodeTable) {
    const struct {
        // A set error mark does not mean a negative reply: codes 6 and 11 are errors that reply 1
        // and 19. Codes without an entry of their own, such as 1, 200 and -5, fall to -2. 0x10002
        // answers as 2 does, so the upper half of the code does not count.
        int32_t code, flags, reply, error;
    } cases[] = {
        {0, 0, 0, 0},       {2, 0, 6, 0},       {2, 0x20, 0, 0},    {3, 0, -7, 1},      {4, 0, -4, 1},
        {5, 0, -9, 1},      {6, 0, 1, 1},       {6, 4, 0, 0},       {9, 0, -85, 1},     {11, 0, 19, 1},
        {16, 0, -66, 1},    {25, 1, 7, 0},      {25, 3, 0, 0},      {32, 0, -95, 1},    {48, 0, -348, 1},
        {54, 0, -354, 1},   {55, 0, -368, 1},   {56, 0, -369, 1},   {63, 0, -363, 1},   {64, 0, -201, 1},
        {65, 0, -202, 1},   {66, 0, -203, 1},   {96, 0, -1, 1},     {128, 0, -1, 1},    {129, 0, -3, 1},
        {131, 0, -16, 1},   {160, 0, -104, 1},  {161, 0, -105, 1},  {1, 0, -2, 1},      {200, 0, -2, 1},
        {-5, 0, -2, 1},     {255, 0, -2, 1},    {0x10002, 0, 6, 0},
    };
    for (const auto &c : cases) {
        // 12345 is no reply in the table, so a call that leaves the reply unwritten fails its row,
        // even where 0 is expected.
        int32_t reply = 12345;
        EXPECT_EQ(HandCsuApiErr_Qx170(c.code, c.flags, &reply), c.error) << c.code << "/" << c.flags;
        EXPECT_EQ(reply, c.reply) << c.code << "/" << c.flags;
    }
}

class Qx170Front : public Qx170Sim {
protected:
    // The handle has to be given back while the simulated unit still runs, so the disconnect comes
    // before the base tear-down. Tests that open through QX170_Open leave hConnect_ at -1 and
    // close for themselves if they need to.
    void TearDown() override {
        if (hConnect_ >= 0)
            QXDisconnect(hConnect_, nullptr);
        Qx170Sim::TearDown();
    }
    SHORT hConnect_ = -1;
};

TEST_F(Qx170Front, ConnectAnswers0WithHandle5ThenASecondConnectAnswers5) {
    StartUnit();
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX170, &hConnect_), 0);
    EXPECT_EQ(hConnect_, 5);
    // The open: inquiry, then reset '0'.
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"12 12", "24 01 00 00 00 00"}));
    // The second connect gets its own variable, so hConnect_ keeps the handle for TearDown. Answer
    // 5 still counts as an open: the count goes to 2, and the QX170_Close below takes that one
    // back.
    SHORT second = -1;
    EXPECT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX170, &second), 5);
    EXPECT_EQ(Qx170().OpenCount.load(), 2);
    EXPECT_EQ(QX170_Close(nullptr), 0);
    EXPECT_EQ(Qx170().OpenCount.load(), 1);
}

// Only QX170_Open sends reset '0' after the inquiry; the other two leave the unit as it was.
// Answers 0 and 5 both add an open, so two closes succeed and the third answers -30.
TEST_F(Qx170Front, OpenVariantsTable) {
    StartUnit();
    const struct {
        int32_t (*open)(HWND, HINSTANCE);
        std::vector<std::string> wire;
    } cases[] = {
        {QX170_Open, {"12 12", "24 01 00 00 00 00"}},
        {QX170_OpenDiagnostica, {"12 12"}},
        {QX170usbOpenDownload, {"12 12"}},
    };
    for (const auto &c : cases) {
        ClearTapped();
        ASSERT_EQ(c.open(nullptr, nullptr), 0);
        // Compared before the second open, so the list holds just what the first one sent.
        EXPECT_EQ(Tapped(), c.wire);
        EXPECT_EQ(c.open(nullptr, nullptr), 5);
        EXPECT_EQ(QX170_Close(nullptr), 0);
        EXPECT_EQ(QX170_Close(nullptr), 0);
        EXPECT_EQ(QX170_Close(nullptr), -30);
    }
}

// Opens a fresh simulated unit per row and checks what the open derived from product name,
// firmware and configuration. The rows sit on both sides of the limits: 1.24, 1.26 and 1.27 clear
// fDiagnosticByCfg and then fCodelineHwOnly, while soft shading is on at 1.32 and 7.53 but off at
// 1.31, 7.52 and 8.00. Configuration 00200000 gives fOL 1 with the OL product and 2 with firmware
// 2.20.
TEST_F(Qx170Front, ProductAndFirmwareGiveTheVariant) {
    const struct {
        const char *scenario;
        uint16_t model;
        int32_t fA4, fOL, uv, soft, hwOnly, diag, printerHD;
        uint8_t uvAd;
    } cases[] = {
        {"qx170 product=QX170_A4", 0, 1, 0, 0, 0, 0, 0, 1, 0},
        {"qx170 product=QX170-RD", 168, 0, 0, 0, 0, 0, 0, 1, 0},
        {"qx170 product=QX170_OL cfg=08000000", 170, 0, 0, 0, 0, 0, 0, 0, 0},
        {"qx170 product=QX170_OL cfg=08200000", 170, 0, 1, 0, 0, 0, 0, 0, 0},
        {"qx170 firmware=1.24 cfg=00000000", 170, 0, 0, 0, 0, 1, 1, 0, 0},
        {"qx170 firmware=1.26 cfg=00000000", 170, 0, 0, 0, 0, 1, 0, 0, 0},
        {"qx170 firmware=1.27 cfg=00000000", 170, 0, 0, 0, 0, 0, 0, 0, 0},
        {"qx170 firmware=2.20 cfg=00200000", 170, 0, 2, 0, 0, 0, 0, 0, 0},
        {"qx170 firmware=7.53 cfg=00040000", 170, 0, 0, 2, 1, 0, 0, 0, 5},
        {"qx170 firmware=7.52 cfg=00040000", 170, 0, 0, 2, 0, 0, 0, 0, 0},
        {"qx170 firmware=8.00 cfg=00040000", 170, 0, 0, 2, 0, 0, 0, 0, 0},
        {"qx170 firmware=1.30 cfg=00040000", 170, 0, 0, 1, 0, 1, 0, 0, 0},
        {"qx170 firmware=1.31 cfg=00040000", 170, 0, 0, 3, 0, 0, 0, 0, 0},
        {"qx170 firmware=1.32 cfg=00040000", 170, 0, 0, 3, 1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        StartUnit(c.scenario);
        ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0) << c.scenario;
        const Qx170State &s = Qx170();
        EXPECT_EQ(s.UnitModel, c.model) << c.scenario;
        EXPECT_EQ(s.fA4, c.fA4) << c.scenario;
        EXPECT_EQ(s.fOL, c.fOL) << c.scenario;
        EXPECT_EQ(s.UVFirmware, c.uv) << c.scenario;
        EXPECT_EQ(s.fSoftShading, c.soft) << c.scenario;
        EXPECT_EQ(s.fCodelineHwOnly, c.hwOnly) << c.scenario;
        EXPECT_EQ(s.fDiagnosticByCfg, c.diag) << c.scenario;
        EXPECT_EQ(s.fPrinterHD, c.printerHD) << c.scenario;
        EXPECT_EQ(s.UVADValue, c.uvAd) << c.scenario;
        // Soft shading reads the four tables at open (entries from the unit).
        if (c.soft)
            EXPECT_NE(Qx170Shading().gain[kQx170ShadeUVH][100], 0) << c.scenario;
        else
            EXPECT_EQ(Qx170Shading().gain[kQx170ShadeFront][100], 0) << c.scenario;
        // Close and base tear-down end the row, so that the next StartUnit begins anew. Rows
        // without soft shading come after rows with it and expect a zero front gain, so no table
        // may survive from an earlier row. The base tear-down runs once more after the last row
        // and must bear that.
        QX170_Close(nullptr);
        Qx170Sim::TearDown();
    }
}

TEST_F(Qx170Front, TheWinUsbPathWhenTheKernelDriverIsAbsent) {
    StartUnit("unit winusb-only\n");
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    EXPECT_TRUE(Qx170WinUsbMode());
    char product[13] = {};
    // Outputs the caller does not want are passed as null; only the product is filled here, padded
    // with blanks to eight characters.
    EXPECT_EQ(QX170_Identify(nullptr, nullptr, product, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(product, "QX170   ");
    EXPECT_EQ(QX170_Reset(nullptr, '1'), 0);
}

// A table that is not 2592 bytes is not taken: the old one stays, and the
// reader says so.
TEST_F(Qx170Front, AShadingTableOfAnotherSizeIsKept) {
    StartUnit("qx170 firmware=7.53 cfg=00040000");
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    const uint16_t before = Qx170Shading().gain[kQx170ShadeRear][7];
    ASSERT_NE(before, 0);
    // The length comes in a 4-byte answer, low byte first: 20 0A is 0x0A20 = 2592, and 00 08 makes
    // it 2048. The filter acts on matching answers until it is taken off.
    SetAnswerFilter([](uint8_t *data, uint32_t length) {
        if (length == 4 && data[0] == 0x20 && data[1] == 0x0A) {
            data[0] = 0x00;
            data[1] = 0x08; // 2048
        }
    });
    // The tables are wiped and one entry set to 77, so that a kept entry can be told from one read
    // again. After the filter is removed, the same read must bring back the value seen at open.
    std::memset(&Qx170Shading(), 0, sizeof(ShadingTables_Qx170));
    Qx170Shading().gain[kQx170ShadeRear][7] = 77;
    EXPECT_EQ(ReadCompensationTables_Qx170(Qx170().QXHandle), -22);
    EXPECT_EQ(Qx170Shading().gain[kQx170ShadeRear][7], 77);
    SetAnswerFilter(nullptr);
    EXPECT_EQ(ReadCompensationTables_Qx170(Qx170().QXHandle), 0);
    EXPECT_EQ(Qx170Shading().gain[kQx170ShadeRear][7], before);
}

// The busy-poll limit is a setting of [QX170].
TEST_F(Qx170Front, BusyPollLimitFromTheSettings) {
    // The process number in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::string folder = testing::TempDir() + "qx170ini" + std::to_string(GetCurrentProcessId()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    std::ofstream(folder + "QxApi.ini") << "[QX170]\nQx170_BusyPolls=3\n";
    QxProcessAttach(folder.c_str());
    StartUnit("document busy=10\n");
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    EXPECT_EQ(Qx170Limits().busyPolls, 3u);
    const uint8_t payload[12] = {0x00, 0x03, 0x0F, 0x00, 0, 0, 0, 15, 1, 0xEA, 0x07, 0};
    ASSERT_EQ(USBQX_SetWindow_Qx170(Qx170().QXHandle, payload, sizeof payload, 0), 0);
    ClearTapped();
    // The document would stay busy for 10 polls but the limit is 3, so the wait ends with answer 2
    // after exactly three commands on the wire.
    EXPECT_EQ(USBQX_TestUnit_Qx170(Qx170().QXHandle, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(Tapped().size(), 3u);
    // Detaches the settings folder before its file goes, so that later tests do not run on with a
    // limit of 3.
    QxProcessAttach(nullptr);
    std::remove((folder + "QxApi.ini").c_str());
}

TEST_F(Qx170Front, IdentifyFillsTheBuffers) {
    StartUnit();
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    BYTE cfg[4] = {};
    // The text buffers start unset, so the string checks also prove that the call ends each text
    // with a zero. Sizes leave room for it: date 10 + 1, serial 12 + 1. The two ids are plain
    // bytes without an end mark.
    char product[13], version[13], date[11], ids[2], textA[11], textB[13], serial[13], expansion[24];
    ClearTapped();
    ASSERT_EQ(QX170_Identify(nullptr, cfg, product, version, date, ids, textA, textB, serial, expansion), 0);
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"12 12", "13 13"}));
    // Colour identity cards on, reduced speed off.
    EXPECT_EQ(HexOf(cfg, 4), "08 00 13 00");
    EXPECT_STREQ(product, "QX170   ");
    EXPECT_STREQ(version, "1.40    ");
    EXPECT_STREQ(date, "2026-01-15");
    EXPECT_STREQ(serial, "QX170SIM0001");
    EXPECT_STREQ(textA, "TEXTA-0170");
    EXPECT_STREQ(textB, "TEXTB-17");
    EXPECT_STREQ(expansion, "EXPANS-001_EXPANS-002");
    EXPECT_EQ(ids[0], 0x31);
    EXPECT_EQ(ids[1], 1);
}

// This unit gets inquiry 12 only, not 13. The texts must still be written, hence the "x" they
// start with: textA becomes empty, and expansion keeps just the "_" that otherwise joins its two
// parts.
TEST_F(Qx170Front, IdentifyOfAVeUnitWithoutExpansion) {
    StartUnit("qx170 product=QX170-VE cfg=08000000");
    ASSERT_EQ(QX170_Open(nullptr, nullptr), 0);
    char textA[11] = "x", expansion[24] = "x";
    ClearTapped();
    ASSERT_EQ(QX170_Identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, textA, nullptr, nullptr, expansion),
              0);
    EXPECT_EQ(Tapped(), std::vector<std::string>{"12 12"});
    EXPECT_STREQ(textA, "");
    EXPECT_STREQ(expansion, "_");
}

TEST_F(Qx170Front, ClosedUnitAndBusyFlag) {
    StartUnit();
    EXPECT_EQ(QX170_Close(nullptr), -30);
    EXPECT_EQ(QX170_Identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -30);
    EXPECT_EQ(QX170_Reset(nullptr, '0'), -30);
    EXPECT_EQ(QX170usbReserved(nullptr, 100), -30);
    // Sets the busy flag by hand to stand for a call in progress. The open is turned away with -11
    // before it counts, and the flag is cleared again so that the unit is not left busy.
    Qx170().fBusy.store(1);
    EXPECT_EQ(QX170_Open(nullptr, nullptr), -11);
    EXPECT_EQ(Qx170().OpenCount.load(), 0);
    Qx170().fBusy.store(0);
}

// A reset first asks for the sense (03 03), then sends the type as a code: '0' to '2' go as 00 to
// 02, but '3' goes as 04. An unknown type answers -87 with nothing sent, and 0x60 stops after the
// sense request.
TEST_F(Qx170Front, ResetTypes) {
    StartUnit();
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    const struct {
        char type;
        int32_t reply;
        std::vector<std::string> wire;
    } cases[] = {
        {'0', 0, {"03 03", "24 01 00 00 00 00"}},
        {'1', 0, {"03 03", "24 01 01 00 00 00"}},
        {'2', 0, {"03 03", "24 01 02 00 00 00"}},
        {'3', 0, {"03 03", "24 01 04 00 00 00"}},
        {'A', -87, {}},
        {static_cast<char>(0x60), 0, {"03 03"}},
    };
    for (const auto &c : cases) {
        ClearTapped();
        EXPECT_EQ(QX170_Reset(nullptr, c.type), c.reply) << c.type;
        EXPECT_EQ(Tapped(), c.wire) << c.type;
    }
}

TEST_F(Qx170Front, AJammedUnitGetsResetOneWhateverTypeWasAsked) {
    StartUnit("document jam\n");
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    const uint8_t payload[12] = {0x00, 0x03, 0x0F, 0x00, 0, 0, 0, 15, 1, 0xEA, 0x07, 0};
    // The unit takes the document, which jams inside: the polls say so.
    EXPECT_EQ(USBQX_SetWindow_Qx170(Qx170().QXHandle, payload, sizeof payload, 0), 0);
    uint8_t sense = 0;
    // Answer 3 shows that the jam has been seen before the reset is asked for. The reset's own
    // sense request then turns the asked type '2' into 01 on the wire.
    EXPECT_EQ(USBQX_TestUnit_Qx170(Qx170().QXHandle, 0, &sense, nullptr, nullptr, nullptr, nullptr), 3);
    ClearTapped();
    EXPECT_EQ(QX170_Reset(nullptr, '2'), 0);
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"03 03", "24 01 01 00 00 00"}));
}

TEST_F(Qx170Front, ReservationAndItsForcedRelease) {
    StartUnit();
    ASSERT_EQ(QX170_OpenDiagnostica(nullptr, nullptr), 0);
    ASSERT_EQ(QX170usbReserved(nullptr, 100), 0);
    EXPECT_EQ(Qx170().fUnitReserved.load(), 1);
    // Held by the caller: close and open neither wait nor release.
    EXPECT_EQ(QX170_Open(nullptr, nullptr), 5);
    // Only undoes the open above, which answered 5; the unit stays open, as the release below
    // needs.
    EXPECT_EQ(QX170_Close(nullptr), 0);
    EXPECT_TRUE(QxOwnsReservation(&Qx170().ReservationOwner));
    EXPECT_EQ(QX170usbRelease(nullptr), 0);
    EXPECT_EQ(Qx170().fUnitReserved.load(), 0);
    EXPECT_EQ(QX170usbRelease(nullptr), -73);
    // 0x60 frees the unit whoever holds it, and answers 0 when nobody does.
    ASSERT_EQ(WmUnitReserve(&Qx170().ReservationOwner, Qx170().hReservationEvent, 0), 0);
    // Called below the export layer, on a reservation taken directly with WmUnitReserve rather
    // than through QX170usbReserved.
    EXPECT_EQ(WmReset_Qx170(static_cast<char>(0x60)), 0);
    EXPECT_FALSE(QxOwnsReservation(&Qx170().ReservationOwner));
    EXPECT_EQ(WmReset_Qx170(static_cast<char>(0x60)), 0);
}

// Expected words are written as the bits that make them up, so a bit named twice does no harm.
// Side 'F' sets 0x10000, 'B' 0x20000, 'X' both and 'N' neither. The two mode 9 rows differ only in
// fOL: with 1 the word has 0x800, with 0 it has 0x1800.
TEST_F(Qx170Front, OptionWordTable) {
    const struct {
        int16_t stamp, validate, codeline;
        char side;
        int16_t mode, beep, feeder, sorter, docType;
        int32_t fOL;
        uint32_t word;
    } cases[] = {
        {0, 0, 0, 'X', 5, 1, 0, 1, 0, 0, 0x000C2000 | 0x30000},
        {1, 1, 1, 'F', 21, 0, 1, 0, 0, 0, 0x01000000 | 0x200 | 0x400 | 0x10000000 | 0x100 | 0x10000 | 0x40000 |
                                              0x100000 | 0x4000},
        {0, 5, 833, 'B', 3, 1, 0, 1, 3, 0, 0x400 | 0x08000000 | 0x2000 | 0x04000100 | 0x20000 | 0x80000 | 0x04000000},
        {0, 4, 321, 'N', 2, 1, 0, 1, 4, 0, 0x08000000 | 0x2000 | 0x04000000 | 0x20000000},
        {0, 0, 0, 'X', 9, 1, 0, 1, 0, 1, 0x2000 | 0x30000 | 0x40000 | 0x800 | 0x80000},
        {0, 0, 0, 'X', 9, 1, 0, 1, 0, 0, 0x2000 | 0x30000 | 0x40000 | 0x1800 | 0x80000},
        {0, 0, 0, 'X', 22, 1, 0, 1, 0, 0, 0x2000 | 0x30000 | 0x40000 | 0x800 | 0x100000},
        {0, 0, 0, 'X', 41, 1, 0, 1, 0, 0, 0x2000 | 0x30000 | 0x40000 | 0x1000 | 0x80000},
        {0, 0, 0, 'X', 46, 1, 0, 1, 0, 0, 0x2000 | 0x30000 | 0x40000 | 0x1800 | 0x100000},
        {0, 0, 277, 'X', 20, 1, 0, 1, 0, 0, 0x2000 | 0x04000100 | 0x30000 | 0x100000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DocOptionWord_Qx170(c.stamp, c.validate, c.codeline, c.side, c.mode, c.beep, c.feeder, c.sorter,
                                      c.docType, c.fOL),
                  c.word)
            << c.mode << " " << c.codeline;
    uint8_t payload[12];
    SYSTEMTIME now{};
    now.wYear = 2026;
    now.wMonth = 12;
    now.wDay = 12;
    // The word 0x000F2000 goes low byte first as 00 20 0F 00. Of codeline 834 = 0x342 only the low
    // byte 42 is kept, followed by two zeros. Then come day and month, the year 2026 = 0x07EA as
    // EA 07, and the last argument.
    DocPayload_Qx170(payload, 0x000C2000 | 0x30000, 834, now, 1);
    EXPECT_EQ(HexOf(payload, 12), "00 20 0F 00 42 00 00 0C 0C EA 07 01");
}

} // namespace
