// What each exchange puts on the command pipe, and the tables that turn the
// unit's answers into driver replies and variants.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Qx120Defs.h"
#include "Qx120Front.h"

namespace {

std::string Hex(const Qx120Bytes &b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i == 0 ? "%02X" : " %02X", b[i]);
        s += t;
    }
    return s;
}

Qx120Bytes SetWindow(const Qx120Bytes &payload) { return Qx120SetWindowBlock(payload.data(), payload.size()); }

} // namespace

TEST(Qx120Wire, CommandBlocks) {
    struct Case {
        const char *what;
        Qx120Bytes got;
        const char *want;
    };
    const Case cases[] = {
        {"inquiry", Qx120InquiryBlock(), "12 12"},
        {"test unit", Qx120TestUnitBlock(), "03 03"},
        {"reset 48", SetWindow(Qx120ResetPayload(48)), "24 01 00 00 00 00"},
        {"reset '1'", SetWindow(Qx120ResetPayload(0x31)), "24 01 01 00 00 00"},
        {"document X/10/22, stamp, no beep, feeder 0, sorter 0",
         SetWindow(Qx120DocPayload(Qx120DocOptionWord(1, 0, 22, 'X', 10, 0, 0, 0))), "24 00 73 1F 01 00"},
        {"document stamp, validate 1, beep, MICR, X, mode 5, feeder 1, sorter 1",
         SetWindow(Qx120DocPayload(Qx120DocOptionWord(1, 1, 1, 'X', 5, 1, 1, 1))), "24 00 05 1F 00 00"},
        {"document side N keeps no scan-mode bits",
         SetWindow(Qx120DocPayload(Qx120DocOptionWord(0, 0, 0, 'N', 1, 1, 1, 5))), "24 00 80 00 00 00"},
        {"codeline read 256", Qx120ReadDataBlock(0x01, 0, 0, 0, 0, 0, 256),
         "28 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00"},
        {"image read rear 200 dpi at 0x3FF000, p5 0x10, p6 848",
         Qx120ReadDataBlock(0x00, 0, 0x11, 0x3FF000, 0x10, 848, Qx120RoundDataLength(1)),
         "28 00 00 11 00 F0 3F 00 10 00 50 03 00 02 00 00"},
        {"firmware section header", Qx120DownloadFrame("WD00"), "02 57 44 30 30 03 12"},
        {"firmware record, unframed", Qx120DownloadFrame(":0200000400F00A"),
         "3A 30 32 30 30 30 30 30 34 30 30 46 30 30 41"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hex(c.got), c.want) << c.what;
    EXPECT_EQ(Qx120DocOptionWord(1, 1, 1, 'X', 5, 1, 1, 1), 0x1F0500u);
}

TEST(Qx120Wire, DataLengthsRoundToWholePackets) {
    EXPECT_EQ(Qx120RoundDataLength(512), 512u);
    EXPECT_EQ(Qx120RoundDataLength(1), 512u);
    EXPECT_EQ(Qx120RoundDataLength(513), 1024u);
    EXPECT_EQ(Qx120RoundDataLength(0), 0u);
}

TEST(Qx120Wire, PrintStringsOfSixtyAndSixtyOneCharacters) {
    const std::string sixty(60, 'A');
    auto one = Qx120PrintPieces(sixty.c_str(), sixty.size(), 'N');
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].size(), 63u);
    EXPECT_EQ(one[0][0], 0x02);
    EXPECT_EQ(one[0][1], 'N');
    EXPECT_EQ(one[0][62], 0x00);

    const std::string sixtyOne(61, 'B');
    auto two = Qx120PrintPieces(sixtyOne.c_str(), sixtyOne.size(), 'N');
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(two[0].size(), 63u);
    EXPECT_EQ(two[0][62], 'B');
    EXPECT_EQ(Hex(SetWindow(two[1])), "24 02 00");
}

TEST(Qx120Wire, TestUnitAnswerOfTwelveAndSixteenBytes) {
    const uint8_t a[16] = {0, 2, 0x11, 0x22, 0x33, 0x44, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4};
    Qx120TestUnit longBlock = Qx120ParseTestUnit(a, 16);
    EXPECT_EQ(longBlock.sense, 2);
    EXPECT_EQ(longBlock.status[3], 0x44);
    EXPECT_EQ(longBlock.lenCodeline, 0x1234);
    EXPECT_EQ(longBlock.lenFront, 0x12345678u);
    EXPECT_EQ(longBlock.lenBack, 0x04030201u);
    EXPECT_EQ(Qx120ParseTestUnit(a, 12).lenBack, 0u);
}

TEST(Qx120Wire, InquiryFieldsStartingBlankAreEmpty) {
    uint8_t a[64];
    std::memset(a, ' ', sizeof a);
    a[0] = 0x05;
    std::memcpy(a + 14, "2026/11/02", 10);
    std::memcpy(a + 44, "QX1200012345", 12);
    UsbDevice_Qx120 dev;
    Qx120ParseInquiry(a, dev);
    EXPECT_EQ(dev.Config[0], 0x05);
    EXPECT_STREQ(dev.ProductId, "");
    EXPECT_STREQ(dev.Exp1, "2026/11/02");
    EXPECT_STREQ(dev.Exp4, "QX1200012345");
}

TEST(Qx120Wire, UnitReplyBytesOutsideTheKnownSetAre255) {
    for (int b : {0, 2, 3, 7, 9, 11, 16, 25, 32, 33, 48, 54, 63, 65})
        EXPECT_EQ(UsbIoError_Qx120(static_cast<uint8_t>(b)), b);
    for (int b : {1, 8, 10, 12, 47, 55, 64, 66, 128, 255})
        EXPECT_EQ(UsbIoError_Qx120(static_cast<uint8_t>(b)), 255) << b;
}

TEST(Qx120Replies, HandCsuApiErrTable) {
    struct Case {
        int unit;
        int flags;
        int mapped;
        int error;
    };
    const Case cases[] = {
        {0, 3, 0, 0},      {2, 3, 6, 0},      {3, 3, -7, 1},     {4, 3, -4, 1},     {128, 3, -4, 1},
        {5, 3, -9, 1},     {11, 3, -9, 1},    {6, 3, 1, 1},      {6, 7, 0, 0},      {6, 5, 0, 0},
        {7, 3, -85, 1},    {9, 3, 13, 1},     {16, 3, -66, 1},   {25, 3, 7, 0},     {32, 3, -126, 0},
        {33, 3, -127, 0},  {48, 3, -348, 1},  {54, 3, -354, 1},  {63, 3, -363, 1},  {65, 3, -202, 1},
        {96, 3, -1, 1},    {129, 3, -3, 1},   {131, 3, -16, 1},  {0xFFFF, 3, -2, 1}, {255, 3, -2, 1},
        {-73 & 0xFFFF, 3, -2, 1},
    };
    for (const Case &c : cases) {
        int32_t m = 99;
        EXPECT_EQ(HandCsuApiErr_Qx120(static_cast<uint16_t>(c.unit), c.flags, &m), c.error) << c.unit;
        EXPECT_EQ(m, c.mapped) << c.unit << " flags " << c.flags;
    }
}

TEST(Qx120Variants, ProductIdsAndRevisions) {
    struct Case {
        const char *id;
        int variant;
        int printExt, serial, docLength, micr;
        int memory;
        const char *reported;
    };
    const Case cases[] = {
        {"QX120USBA1", 121, 0, 0, 0, 0, 0x800000, "QX120USBA1"},
        {"QX120RS_A1", 122, 0, 0, 0, 0, 0x800000, "QX120RS_A1"},
        {"QX120/3_PR", 123, 0, 1, 0, 0, 0x400000, "QX120/3_PR"},
        {"QX120/3_I2", 123, 1, 0, 0, 0, 0x400000, "QX120/3_I2"},
        {"QX120/3_45", 123, 1, 1, 0, 0, 0x400000, "QX120/3_45"},
        {"QX120/3_44", 123, 0, 0, 0, 0, 0x400000, "QX120/3_44"},
        {"QX120/3_J0", 123, 1, 1, 0, 0, 0x400000, "QX120/3_J0"},
        {"QX120/4_A1", 124, 0, 0, 0, 0, 0x400000, "QX120/4_A1"},
        {"QX120COLOR", 124, 0, 0, 0, 0, 0x400000, "QX120/4_"},
        {"QX120/5_0Z", 125, 0, 0, 0, 0, 0x800000, "QX120/5_0Z"},
        {"QX120/5_1A", 125, 0, 1, 0, 0, 0x800000, "QX120/5_1A"},
        {"QX120/7_0B", 127, 1, 1, 0, 1, 0x800000, "QX120/7_0B"},
        {"QX120/7_0C", 127, 1, 1, 1, 1, 0x800000, "QX120/7_0C"},
        {"QX120/7_1A", 127, 1, 1, 1, 1, 0x800000, "QX120/7_1A"},
        {"QX120/7_0A", 127, 1, 1, 0, 0, 0x800000, "QX120/7_0A"},
        {"QX120/8_00", 128, 1, 1, 0, 1, 0x800000, "QX120/8_00"},
        {"QX999XYZ", 0, 0, 0, 0, 0, 0x800000, "QX999XYZ"},
    };
    for (const Case &c : cases) {
        char id[12] = {};
        std::strncpy(id, c.id, 10);
        const Qx120Features f = Qx120FeaturesOf(id);
        EXPECT_EQ(f.variant, c.variant) << c.id;
        EXPECT_EQ(f.printFormatsExt, c.printExt) << c.id;
        EXPECT_EQ(f.serialNrAvailable, c.serial) << c.id;
        EXPECT_EQ(f.docLengthCheck, c.docLength) << c.id;
        EXPECT_EQ(f.micrSignalAvailable, c.micr) << c.id;
        EXPECT_EQ(f.memorySize, c.memory) << c.id;
        EXPECT_STREQ(id, c.reported);
    }
}

TEST(Qx120Wire, FirmwareEndRecords) {
    EXPECT_TRUE(Qx120IsEndRecord(":203FE0005CC10F005CC1"));
    EXPECT_TRUE(Qx120IsEndRecord(":203FE00027C10F0027C1"));
    EXPECT_FALSE(Qx120IsEndRecord(":203FE0005CC10F005CC2"));
    EXPECT_FALSE(Qx120IsEndRecord("WD00"));
}
