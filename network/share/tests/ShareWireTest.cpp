// The sharing client's blocks, written out byte for byte.
#include <gtest/gtest.h>

#include "ShareScript.h"
#include "ShareWire.h"

using namespace qxshare;

namespace {

// Pins down the exact bytes of the client's request blocks and the size worked out from the head
// of an image. The first test runs a table of BlockCase rows, the second covers a block of fixed
// length, and the third feeds good and damaged DIB heads to DibTotalFromHead.
struct BlockCase {
    const char *what;
    Block block;
    const char *bytes;
};

} // namespace

// Numbers go out with the low byte first: 500 is 0x1F4, so Reserve(500) ends in F4 01 00 00, and
// -2 in the run start becomes FE FF.
TEST(ShareWire, BlocksByteForByte) {
    const BlockCase cases[] = {
        {"open from QXConnect", OpenRequest(0), "43 31 00 00"},
        {"open from an address", OpenRequest(171), "43 31 AB 00"},
        {"next document", NextDocument(), "47 00 00 00 00 00"},
        {"reserve without limit", Reserve(-1), "73 65 74 52 31 FF FF FF FF"},
        {"reserve 500 ms", Reserve(500), "73 65 74 52 31 F4 01 00 00"},
        {"release", Release(), "73 65 74 52 32"},
        {"double leafing", DoubleLeafing(1, 50, 0x01020304, 0x0A0B0C0D),
         "64 01 00 00 00 32 00 04 03 02 01 0D 0C 0B 0A"},
        {"one document", DocHandle(1, 0, 1, 'X', 5, 0, 2, 'W', 1, 0),
         "48 01 00 00 00 01 00 58 05 00 00 00 02 00 57 00 01 00 00 00"},
        {"read image", ReadImageRaw(1, 'F'), "69 72 61 77 01 00 46 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"codeline", Codeline(), "63 00"},
        {"status", Status(), "53"},
        {"identify", Identify(), "49"},
        {"disconnect", Disconnect(), "44"},
        {"history", ReadHistory(), "68 31"},
        {"history erased", ClearHistory(), "68 32"},
        {"reset", Reset('1'), "52 31"},
        {"run start", AutoDocRaw(1, 0, 1, 5, 0, 2, 20, 1, 'X', 'W', 0, 60, 38, -2, 300, 0x7FFF),
         "41 72 61 77 01 00 00 00 01 00 05 00 00 00 02 00 14 00 01 00 58 57 00 00 00 3C 00 26 00 FE FF 2C 01 FF 7F 00"},
    };
    // Both sides pass through HexOf, so a mismatch prints as readable hex.
    for (const BlockCase &c : cases)
        EXPECT_EQ(HexOf(c.block), HexOf(Hex(c.bytes))) << c.what;
}

TEST(ShareWire, PrintStringFillsItsBlock) {
    const Block b = LoadString('N', 3, "ABC");
    ASSERT_EQ(b.size(), 160u);
    EXPECT_EQ(HexOf(Block(b.begin(), b.begin() + 8)), "4C 4E 03 00 41 42 43 00");
    // Index 7 is the first byte after the text, so 160 - 7 = 153 means the rest is all zero.
    EXPECT_EQ(std::count(b.begin() + 7, b.end(), 0), 153);
}

// A total of 0 means the head is refused. Rows are padded to 4 bytes: width 101 takes 104 per row,
// so three rows give 40 + 1024 + 312 = 1376.
TEST(ShareWire, ImageHeads) {
    struct Case {
        const char *what;
        Bytes head;
        uint32_t total;
    } cases[] = {
        {"grey 8-bit", GreyDib(100, 10, 200), 40 + 1024 + 1000},
        {"width not a multiple of 4", GreyDib(101, 3, 1), 40 + 1024 + 104 * 3},
        {"huge biSizeImage", [] { Bytes b = GreyDib(8, 8, 0); b[20] = 0xF0; b[21] = 0xFF; b[22] = 0xFF; b[23] = 0x7F; return b; }(), 0},
        {"rows past biSizeImage", [] { Bytes b = GreyDib(8, 8, 0); b[20] = 8; return b; }(), 0},
        {"12 bits per pixel", [] { Bytes b = GreyDib(8, 8, 0); b[14] = 12; return b; }(), 0},
        {"header of 12 bytes", [] { Bytes b = GreyDib(8, 8, 0); b[0] = 12; return b; }(), 0},
        {"no rows", [] { Bytes b = GreyDib(8, 8, 0); b[8] = b[9] = 0; return b; }(), 0},
        {"compressed", [] { Bytes b = GreyDib(8, 8, 0); b[16] = 1; return b; }(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DibTotalFromHead(c.head.data(), c.head.size()), c.total) << c.what;
}
