// What each exchange puts on the command pipe, and the tables that turn the
// unit's answers into driver replies and variants.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Qx120Defs.h"
#include "Qx120Front.h"
#include "Qx120Signals.h"
#include "QxWin.h"

namespace {

// Checks, with no unit attached, the byte blocks the driver builds and the structures it makes of
// a unit's answers. Most tests are tables whose rows pair an input with its expected result.
// Blocks are compared as hex text, so a wrong byte is easy to find; bare payloads go through
// SetWindow first, which puts 24 in front, so the expected text is the full block. The plane-image
// test sets the variant in the driver's shared state and puts it back at its end.
std::string Hex(const Qx120Bytes &b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        // Four bytes hold a blank, two digits and the closing zero. The first byte gets no blank,
        // so the text compares without trimming; an empty block gives an empty string.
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
    // Numbers travel low byte first: in the image read the address 0x3FF000 is 00 F0 3F 00, 848 is
    // 50 03 and the length 512 is 00 02 00 00. Reset takes a character, so 48 ('0') goes as 0 and
    // 0x31 ('1') as 1. The firmware header sits between 02 and 03, and its last byte, 0x12, is the
    // exclusive-or of the six before it; the record that starts with a colon goes out as it
    // stands.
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

// Lengths rise to the next multiple of 512: 513 needs a second packet and gives 1024, while 0
// stays 0 rather than growing to a packet.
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

    // A piece holds 63 bytes: 02, the type letter, 60 characters and a closing zero. The 61st
    // character takes the place of that zero, which then follows in a second piece that is just 02
    // 00.
    const std::string sixtyOne(61, 'B');
    auto two = Qx120PrintPieces(sixtyOne.c_str(), sixtyOne.size(), 'N');
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(two[0].size(), 63u);
    EXPECT_EQ(two[0][62], 'B');
    EXPECT_EQ(Hex(SetWindow(two[1])), "24 02 00");
}

TEST(Qx120Wire, TestUnitAnswerOfTwelveAndSixteenBytes) {
    // Byte 1 is the sense, 2 to 5 the status, then the codeline, front and back lengths, low byte
    // first. All sixteen bytes are there in both calls, so the second shows that the length passed
    // in decides: with 12 the back length is 0.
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
    // These answers pass unchanged; the ones tried below become 255, which HandCsuApiErr_Qx120
    // maps to -2 with a return of 1.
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
    // The last column is the function's return value. A mapped reply other than 0 need not count
    // as an error: 2, 25, 32 and 33 return 0. The flags are varied for 6 alone, which gives 1 with
    // flags 3 and 0 with flags 7 or 5. The last row is a negative value cut to 16 bits; it ends at
    // -2 like 255.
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
    // The digit behind the slash picks the variant and the characters behind the underscore switch
    // single features: on the 123, PR brings the serial number, I2 the extended print formats, 45
    // both and 44 neither. On the 127, 0B adds the MICR signal to what 0A has, and 0C the document
    // length check as well. An unknown id gives variant 0 and the larger memory. QX120COLOR counts
    // as a 124 and is renamed in the caller's buffer.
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
        // The id can be rewritten, so the call gets a writable copy. strncpy puts no closing zero
        // behind ten characters; the zeroed buffer supplies it.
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

// The blocks of the signal reads, belt test, optical windows, serial number
// and ink-detector commands, as the command pipe carries them.
TEST(Qx120Wire, ServiceBlocks) {
    struct Case {
        const char *what;
        Qx120Bytes got;
        const char *want;
    };
    // A set is five numbers: a count of 1 stops behind the 13 (0D 00), a count of 2 sends the
    // other five as well.
    const uint16_t windows[10] = {1, 2, 3, 4, 13, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A};
    const uint8_t status[] = {'T'};
    const uint8_t target[] = {0x41, 0x01, 0x01, 0x90};
    // The ink commands carry the length of their data in front of it, 01 00 or 04 00. The serial
    // number fills twelve bytes, with zeros behind a short text. The caller splits selector 3000,
    // 0x0BB8, into B8 and 0B.
    const Case cases[] = {
        {"one optical window", SetWindow(Qx120OpticalWindowsPayload(windows, 1)), "24 10 10 01 00 02 00 03 00 04 00 0D 00"},
        {"two optical windows", SetWindow(Qx120OpticalWindowsPayload(windows, 2)),
         "24 10 10 01 00 02 00 03 00 04 00 0D 00 02 01 04 03 06 05 08 07 0A 09"},
        {"serial number, value 1", Qx120SerialBlock("QX12SN77", 1), "04 01 51 58 31 32 53 4E 37 37 00 00 00 00"},
        {"serial number cut to twelve", Qx120SerialBlock("ABCDEFGHIJKLMNOP", 1), "04 01 41 42 43 44 45 46 47 48 49 4A 4B 4C"},
        {"belt test", SetWindow(Qx120BeltPayload()), "24 20 06 00 00 00"},
        {"ink detector status", SetWindow(Qx120InkPayload(status, 1)), "24 20 0D 01 00 54"},
        {"ink detector target 400", SetWindow(Qx120InkPayload(target, 4)), "24 20 0D 04 00 41 01 01 90"},
        {"E13B signal, first 512", Qx120ReadDataBlock(0xF1, 0, 0, 0, 0, 0, 512),
         "28 F1 00 00 00 00 00 00 00 00 00 00 00 02 00 00"},
        {"E13B signal, 700 more on the data pipe", Qx120ReadDataBlock(0xF1, 0, 0, 0, 0, 0, Qx120RoundDataLength(700)),
         "28 F1 00 00 00 00 00 00 00 00 00 00 00 04 00 00"},
        {"CMC7 signal", Qx120ReadDataBlock(0xF6, 0, 0, 0, 0, 0, 1024), "28 F6 00 00 00 00 00 00 00 00 00 00 00 04 00 00"},
        {"ink detector answer, selector 3000", Qx120ReadDataBlock(0xF8, 3000 & 0xFF, 3000 >> 8, 0, 0, 0, 1),
         "28 F8 B8 0B 00 00 00 00 00 00 00 00 01 00 00 00"},
        {"belt signal: front, mode 5, 200 dpi, address 0",
         Qx120ReadDataBlock(0x00, Qx120FilmP2(5), Qx120FilmP3('F', 7874), 0, 0, 0, 2560),
         "28 00 00 10 00 00 00 00 00 00 00 00 00 0A 00 00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hex(c.got), c.want) << c.what;
    // p2 and p3 of an image read.
    EXPECT_EQ(Qx120FilmP3('B', 7874), 0x11);
    EXPECT_EQ(Qx120FilmP3('F', 3937), 0x00);
    EXPECT_EQ(Qx120FilmP2(2), 1);
    EXPECT_EQ(Qx120FilmP2(3), 1);
    EXPECT_EQ(Qx120FilmP2(69), 2);
    EXPECT_EQ(Qx120FilmP2(5), 0);
}

// Where the second read of an E13B block goes and how much it brings: a
// text header, carriage return at i, the data length L, the data.
TEST(Qx120Wire, E13BSignalLayout) {
    struct Case {
        const char *what;
        int16_t variant;
        int cr;  // -1: none in the first 512 bytes
        uint16_t data;
        uint32_t restAt, rest, total;
        bool cut;
    };
    // With the return at 11 the length sits at 12 and 13 and the data start at 14: 14 + 700 = 714
    // bytes in all, 202 of them behind the first 512. With it at 509 the length just fits, at 510
    // and 511. The long blocks stop at 65536, which leaves 65536 - 512 = 65024 bytes to read, or
    // 65536 - 14 = 65522 where the data come apart.
    const Case cases[] = {
        // The rest of the block (L + i - 509 bytes) behind the first 512.
        {"whole block, longer than 512", 121, 11, 700, 512, 202, 714, false},
        {"whole block within 512", 123, 11, 100, 512, 0, 114, false},
        {"carriage return at 509", 124, 509, 10, 512, 10, 522, false},
        {"no carriage return", 121, -1, 0, 512, 0, 512, false},
        {"carriage return at 510: no length", 121, 510, 0, 512, 0, 512, false},
        {"past the 64 KiB buffer", 121, 11, 65535, 512, 65024, 65536, true},
        // The 127 and 128 send the data apart; they go behind the length field.
        {"data apart", 127, 11, 700, 14, 700, 714, false},
        {"data apart, none", 128, 0, 0, 3, 0, 3, false},
        {"data apart, past the buffer", 128, 11, 65535, 14, 65522, 65536, true},
    };
    for (const Case &c : cases) {
        uint8_t first[512] = {};
        // The filler must not hold a 13, or a carriage return would be found before the one placed
        // below.
        std::memset(first, 'H', sizeof first);
        if (c.cr >= 0) {
            first[c.cr] = 13;
            if (c.cr + 2 < 512) {
                first[c.cr + 1] = static_cast<uint8_t>(c.data);
                first[c.cr + 2] = static_cast<uint8_t>(c.data >> 8);
            }
        }
        const Qx120E13BLayout l = Qx120E13BLayoutOf(first, c.variant);
        EXPECT_EQ(l.restAt, c.restAt) << c.what;
        EXPECT_EQ(l.rest, c.rest) << c.what;
        EXPECT_EQ(l.total, c.total) << c.what;
        EXPECT_EQ(l.cut, c.cut) << c.what;
    }
}

// Mode 101 on the colour unit: three scan lines of two samples become eight
// columns (3 x 2 raised to a multiple of 4); each line fills a pair, the
// pair's column next to the previous pair the mean of its neighbours
// (remainder dropped); the front mirrored, the rear in order.  Other
// variants build mode 101 as plain 256 greys.
TEST(Qx120Wire, PlaneImagesOfTheColourUnitFillColumnPairsWithTheirMeans) {
    // The bottom row takes the first sample of each line. 10 has no pair before it and fills both
    // its columns; then come 20 (the mean of 10 and 30), 30, 40 (the mean of 30 and 50) and 50,
    // and the last two columns stay 0. In the row above, (40 + 61) / 2 gives 50.
    const uint8_t raw[] = {10, 20, 30, 40, 50, 61};
    const struct {
        int16_t variant, sideCode;
        int32_t width;
        std::vector<uint8_t> rows;  // bottom row first
    } cases[] = {
        {124, 12, 8, {10, 10, 20, 30, 40, 50, 0, 0, /**/ 20, 20, 30, 40, 50, 61, 0, 0}},
        {124, 10, 8, {0, 0, 50, 40, 30, 20, 10, 10, /**/ 0, 0, 61, 50, 40, 30, 20, 20}},
        {125, 12, 0, {}},  // three lines lowered to a multiple of 4: nothing to build
    };
    const int16_t kept = Qx120().features.variant;
    for (const auto &c : cases) {
        Qx120().features.variant = c.variant;
        HANDLE image = nullptr;
        const int32_t r = RawToDib_Qx120(sizeof raw, 2, raw, &image, 101, c.sideCode, 0);
        if (c.width == 0) {
            EXPECT_EQ(r, -22) << c.variant;
            continue;
        }
        ASSERT_EQ(r, 0) << c.variant << " side " << c.sideCode;
        ASSERT_NE(image, nullptr);
        const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
        EXPECT_EQ(h->biWidth, c.width);
        EXPECT_EQ(h->biHeight, 2);
        EXPECT_EQ(h->biBitCount, 8);
        EXPECT_EQ(h->biXPelsPerMeter, 7874);
        // The pixels start behind the 40-byte header and 256 palette entries of four bytes. Rows
        // of eight bytes need no padding, so both compare in one piece.
        const auto *px = static_cast<const uint8_t *>(image) + 40 + 1024;
        EXPECT_EQ(std::vector<uint8_t>(px, px + c.rows.size()), c.rows) << "side " << c.sideCode;
        GlobalFree(image);
    }
    Qx120().features.variant = kept;
}
