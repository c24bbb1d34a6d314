// QX900 command blocks, status block and reply tables, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Qx900Defs.h"
#include "Qx900Front.h"
#include "Qx900Link.h"
#include "QxApiQx900.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a block into text such as "12 12", so a failed comparison prints readable bytes.
std::string Hex(const Bytes &b) {
    std::string s;
    // Two digits, a space and the terminator fill this exactly.
    char t[4];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    // Drops the space after the last byte. An empty block has none, and pop_back on an empty
    // string is undefined.
    if (!s.empty())
        s.pop_back();
    return s;
}

} // namespace

TEST(Qx900Wire, BlocksAsTheUnitReadsThem) {
    struct Case {
        const char *what;
        Bytes block;
        const char *expected;
    };
    // Multi-byte numbers go out low byte first: 300 documents become 2C 01. In the print block the
    // third byte counts what follows it: format, "AB" and the closing 0D make 4; without text, or
    // with the four-line printer, it is 0 and the block ends there. Image lengths round up to a
    // multiple of 512, so 1000 becomes 00 04, while a codeline read keeps its exact E8 03. For
    // "WDx" the checksum is 02 ^ 57 ^ 44 ^ 78 ^ 03 = 6A.
    const Case cases[] = {
        {"inquiry", Qx900InquiryBlock(), "12 12"},
        {"extended inquiry", Qx900InquiryExBlock(), "14 14"},
        {"serial number", Qx900SerialBlock(), "13 13"},
        {"test unit", Qx900TestUnitBlock(), "03 03"},
        {"reset at open", Qx900ResetBlock('0'), "25 30 00 00 00 00 00 00"},
        {"sort", Qx900SortBlock(), "20 02 00"},
        {"codeline taken", Qx900AckBlock(0x04), "21 04"},
        {"front taken", Qx900AckBlock(0x01), "21 01"},
        {"rear taken", Qx900AckBlock(0x02), "21 02"},
        {"encoder exit", Qx900AckBlock(0x08), "21 08"},
        {"stop", Qx900StopBlock(), "22 22"},
        // Mode 5 both sides, FeedOption1 0 -> byte 3 = 1, 30 documents.
        {"feed 5/5", Qx900DocHandleBlock(5, 5, 30, 0, 0), "24 00 00 01 1E 00 00 00"},
        {"feed 2/3, option 1", Qx900DocHandleBlock(2, 3, 1, 1, 1), "24 03 01 00 01 00 01 00"},
        {"feed 10/11", Qx900DocHandleBlock(10, 11, 300, 0, 0), "24 11 10 01 2C 01 00 00"},
        {"feed 14/15 of 4", Qx900DocHandleBlock(14, 15, 0, 0, 0), "24 11 10 01 00 00 00 00"},
        {"print AB 'N'", Qx900PrintBlock(5, 'N', "AB", 79, false), "23 05 04 4E 41 42 0D"},
        {"print, no text", Qx900PrintBlock(7, 0x30, "", 127, false), "23 07 00"},
        {"print, four-line printer", Qx900PrintBlock(7, 0x31, "X", 127, true), "23 07 00"},
        {"print, pocket -1", Qx900PrintBlock(0xFF, 0x20, "", 275, false), "23 FF 00"},
        // Image reads: 1000 bytes go out as 1024 on the data pipe.
        {"image 1000", Qx900ReadDataBlock(0x28, 1, 0, 1000, 0), "28 01 00 00 04 00 00 00 00 00 00 00 00 00 00 00"},
        {"codeline 1000", Qx900ReadDataBlock(0x29, 0, 0, 1000, 0), "29 00 00 E8 03 00 00 00 00 00 00 00 00 00 00 00"},
        {"dump", Qx900ReadDataBlock(0x2A, 0, 0, 16, 0x12345678),
         "2A 00 00 10 00 00 00 78 56 34 12 00 00 00 00 00"},
        {"serial write", Qx900WriteSerialBlock("ABC", 1), "04 01 41 42 43 00 00 00 00 00 00 00 00 00"},
        // "WD" framed: STX, text, ETX, XOR of them all - sent when it is 0 too.
        {"WD item", Qx900FirmwareItem("WDx"), "02 57 44 78 03 6A"},
        {"WD checksum 0", Qx900FirmwareItem("WD" "\x12"), "02 57 44 12 03 00"},
        {"plain item", Qx900FirmwareItem("SX12"), "53 58 31 32"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hex(c.block), c.expected) << c.what;
}

TEST(Qx900Wire, ScanModeCodesAndPrintFormats) {
    // Read in step with codes by index. Modes 14 and 15 share the codes of 10 and 11, and the last
    // two, 1 and 6, fall back to 0x00, the code of mode 5.
    const int16_t modes[] = {2, 3, 4, 5, 10, 11, 14, 15, 1, 6};
    const uint8_t codes[] = {0x03, 0x01, 0x02, 0x00, 0x11, 0x10, 0x11, 0x10, 0x00, 0x00};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i)
        EXPECT_EQ(Qx900ScanModeCode(modes[i]), codes[i]) << modes[i];
    // Case matters: 'b' gives 0x21 but 'B' gives 0x31. Characters that already are codes, such as
    // '!' or '1', map to themselves. The closing 0 is a tested value, not a terminator, and is
    // sent like 'N'.
    const char formats[] = {'n', ' ', 'b', '!', 'a', '"', 'B', '1', 'A', '2', 'N', 0};
    const uint8_t sent[] = {0x20, 0x20, 0x21, 0x21, 0x22, 0x22, 0x31, 0x31, 0x32, 0x32, 0x30, 0x30};
    for (size_t i = 0; i < sizeof formats; ++i)
        EXPECT_EQ(Qx900PrintFormatCode(formats[i]), sent[i]) << formats[i];
}

TEST(Qx900Wire, FilmKindsAndPocketBits) {
    struct Kind {
        char kind;
        bool flag;
        uint8_t p1, p2;
    };
    // In these rows p1 is 3 or 2 without the flag and 1 or 0 with it: 'B' goes from 3 to 1, 'F'
    // from 2 to 0. The flag leaves p2 unchanged for both.
    const Kind kinds[] = {{'B', false, 3, 0}, {'B', true, 1, 0},  {'C', true, 1, 18}, {'D', false, 3, 17},
                          {'E', true, 1, 16}, {'F', false, 2, 0}, {'F', true, 0, 0},  {'G', true, 0, 18},
                          {'H', false, 2, 17}, {'I', true, 0, 16}};
    for (const Kind &k : kinds) {
        // 0 is a valid answer for either output, so they start at 99 to expose one that was never
        // written.
        uint8_t p1 = 99, p2 = 99;
        ASSERT_TRUE(Qx900FilmKind(k.kind, k.flag, &p1, &p2)) << k.kind;
        EXPECT_EQ(p1, k.p1) << k.kind << k.flag;
        EXPECT_EQ(p2, k.p2) << k.kind << k.flag;
    }
    uint8_t p1 = 0, p2 = 0;
    // A kind outside the table is refused by the return value.
    EXPECT_FALSE(Qx900FilmKind('A', false, &p1, &p2));
    struct Pocket {
        int pocket, index;
        uint8_t mask;
    };
    // Three pockets share a status byte, on bits 0x02, 0x08 and 0x20. Up to 15 the rows fit index
    // (pocket - 1) / 3: pocket 5 gives 4 / 3 = 1, and remainder 1 picks 0x08. From 16 the index
    // lies 4 higher, so pocket 16 is at 9 instead of 5.
    const Pocket pockets[] = {{1, 0, 0x02}, {2, 0, 0x08}, {3, 0, 0x20}, {5, 1, 0x08}, {15, 4, 0x20},
                              {16, 9, 0x02}, {18, 9, 0x20}, {19, 10, 0x02}, {21, 10, 0x20}};
    for (const Pocket &p : pockets) {
        int index = -1;
        uint8_t mask = 0;
        ASSERT_TRUE(Qx900PocketBit(p.pocket, &index, &mask)) << p.pocket;
        EXPECT_EQ(index, p.index) << p.pocket;
        EXPECT_EQ(mask, p.mask) << p.pocket;
    }
    int index = 0;
    uint8_t mask = 0;
    // 0 and 22 are the neighbours of the lowest and highest pockets accepted above.
    EXPECT_FALSE(Qx900PocketBit(0, &index, &mask));
    EXPECT_FALSE(Qx900PocketBit(22, &index, &mask));
}

TEST(Qx900Wire, StatusBlockFields) {
    // Byte 0 is the key, byte 1 the codeline length, then come two 4-byte lengths, low byte first:
    // 00 10 02 00 reads as 0x21000. The status bytes run from 10 to 20. The three EE bytes lie
    // behind them and must not show up in any field.
    const uint8_t b[24] = {0x02, 0x2A, 0x00, 0x10, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02,
                           0x03, 0x04, 0x05, 0x01, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0xEE, 0xEE, 0xEE};
    const SenseBlock_Qx900 s = Qx900ParseSense(b);
    EXPECT_EQ(s.senseKey, 2);
    EXPECT_EQ(s.lenCodeline, 42);
    EXPECT_EQ(s.lenDataFront, 0x21000u);
    // All bits set must stay a large unsigned length and not turn into -1.
    EXPECT_EQ(s.lenDataBack, 0xFFFFFFFFu);
    const uint8_t status[11] = {1, 2, 3, 4, 5, 1, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(s.status, status, 11), 0);
}

TEST(Qx900Wire, SenseKeysPassedOn) {
    // Every byte value is tried. The counter is an int because a uint8_t would wrap from 255 to 0
    // and the loop would never end.
    for (int k = 0; k < 256; ++k) {
        // Keys outside this set, 1 and 7 among them, become 255, which the table in the next test
        // turns into reply -2.
        const bool passes = k == 0 || (k >= 2 && k <= 6) || k == 9 || k == 11 || k == 16 || k == 32 ||
                            (k >= 64 && k <= 90);
        EXPECT_EQ(SenseKeyToReply_Qx900(static_cast<uint8_t>(k)), passes ? k : 255) << k;
    }
}

TEST(Qx900Wire, HandCsuApiErrTable) {
    struct Row {
        uint16_t code;
        int32_t flags, reply, result;
    };
    // Result 0 goes with a reply of 0 or more, except that code 6 without flag 4 gives reply 1 and
    // result 1. With the flag, code 6 counts as success, while code 2 answers 6 either way. Code
    // and reply move together from 64 to 68 (-200 to -204) and from 69 to 89 (-210 to -230), with
    // a jump between the two runs. Codes without a reply of their own, such as 1, 63 or 130, end
    // at -2.
    const Row rows[] = {
        {0, 0, 0, 0},       {2, 0, 6, 0},       {3, 0, -7, 1},      {4, 0, -4, 1},      {5, 0, -9, 1},
        {11, 0, -9, 1},     {6, 4, 0, 0},       {6, 0, 1, 1},       {9, 0, -85, 1},     {16, 0, -66, 1},
        {32, 0, -800, 1},   {64, 0, -200, 1},   {68, 0, -204, 1},   {69, 0, -210, 1},   {89, 0, -230, 1},
        {90, 0, -802, 1},   {96, 0, -90, 1},    {128, 0, -1, 1},    {129, 0, -3, 1},    {131, 0, -16, 1},
        {133, 0, -14, 1},   {137, 0, -2, 1},    {255, 0, -2, 1},    {1, 0, -2, 1},      {7, 0, -2, 1},
        {10, 0, -2, 1},     {63, 0, -2, 1},     {91, 0, -2, 1},     {130, 0, -2, 1},    {2, 4, 6, 0},
    };
    for (const Row &r : rows) {
        // No row expects 12345, so a reply that was never written fails.
        int32_t reply = 12345;
        EXPECT_EQ(HandCsuApiErr_Qx900(r.code, r.flags, &reply), r.result) << r.code;
        EXPECT_EQ(reply, r.reply) << r.code;
    }
}

TEST(Qx900Wire, HandlesWithoutARecordAnswer131) {
    uint8_t buffer[1024] = {};
    // The casts give the list one element type, which the loop needs to deduce it.
    for (uint16_t h : {uint16_t(7), uint16_t(8), uint16_t(200)}) {
        EXPECT_EQ(USB_SetWindow_Qx900(h, Qx900StopBlock(), false), 131);
        EXPECT_EQ(USB_ReadFilm_Qx900(h, buffer, sizeof buffer, 'F', true, 100), 131);
        EXPECT_EQ(USB_ReadCodeline_Qx900(h, buffer, 10), 131);
        // The handle is looked up before the outputs matter, so null pointers are enough here.
        EXPECT_EQ(USBQX_ReqSense(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 131);
        EXPECT_EQ(USB_Download_Qx900(h, "WDx"), 131);
        EXPECT_EQ(USB_Close_Qx900(h), 131);
    }
}

// The callback records the host compiles against: the codeline records keep
// the kit's layout; the image records hold an 8-byte handle at offset 8.
TEST(Qx900Wire, CallbackRecordOffsets) {
    // The offsets fix the field sizes too: the codeline text takes 264 - 8 = 256 bytes, and the
    // format a single byte, 274 to 275.
    EXPECT_EQ(sizeof(infoCodeline), 600u);
    EXPECT_EQ(offsetof(infoCodeline, NrDoc), 4u);
    EXPECT_EQ(offsetof(infoCodeline, Codeline), 8u);
    EXPECT_EQ(offsetof(infoCodeline, NrBytes), 264u);
    EXPECT_EQ(offsetof(infoCodeline, Sorter), 272u);
    EXPECT_EQ(offsetof(infoCodeline, FormatString1), 274u);
    EXPECT_EQ(offsetof(infoCodeline, StringToPrint1), 275u);

    // Text fields take two bytes a character here: the codeline grows to 520 - 8 = 512 bytes and
    // the format to two, 530 to 532.
    EXPECT_EQ(sizeof(infoCodeline_VB), 1180u);
    EXPECT_EQ(offsetof(infoCodeline_VB, Codeline), 8u);
    EXPECT_EQ(offsetof(infoCodeline_VB, NrBytes), 520u);
    EXPECT_EQ(offsetof(infoCodeline_VB, Sorter), 528u);
    EXPECT_EQ(offsetof(infoCodeline_VB, FormatString1), 530u);
    EXPECT_EQ(offsetof(infoCodeline_VB, StringToPrint1), 532u);

    EXPECT_EQ(offsetof(infoImage, hImage), 8u);
    EXPECT_EQ(offsetof(infoImage, ImageSize), 16u);
    EXPECT_EQ(offsetof(infoImage, BitCount), 32u);
    EXPECT_EQ(offsetof(infoImage, CodelineRead), 36u);
    EXPECT_EQ(offsetof(infoImage, NrBytes), 292u);
    EXPECT_EQ(offsetof(infoImage, Sorter), 300u);
    EXPECT_EQ(offsetof(infoImage, FormatString1), 302u);
    EXPECT_EQ(offsetof(infoImage, StringToPrint1), 303u);
    // The 8-byte handle makes the record's size a multiple of 8, so padding may follow the last
    // field.
    EXPECT_EQ(sizeof(infoImage), 632u);

    EXPECT_EQ(offsetof(infoImage_VB, hImage), 8u);
    EXPECT_EQ(offsetof(infoImage_VB, CodelineRead), 36u);
    // 36 + 512 = 548, against 36 + 256 = 292 in infoImage; the fields before the codeline do not
    // move.
    EXPECT_EQ(offsetof(infoImage_VB, NrBytes), 548u);
    EXPECT_EQ(offsetof(infoImage_VB, Reserved), 552u);
    EXPECT_EQ(offsetof(infoImage_VB, Sorter), 556u);
    EXPECT_EQ(offsetof(infoImage_VB, FormatString1), 558u);
    EXPECT_EQ(offsetof(infoImage_VB, StringToPrint1), 560u);
    EXPECT_EQ(sizeof(infoImage_VB), 1208u);
}
