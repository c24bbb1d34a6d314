// Command blocks byte for byte, and the image-head check.
#include "NetPodSupport.h"
#include "NetPodWire.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using namespace netpod;

// Each block builder is called with known values and its whole output compared, so a field that
// moves, changes width or swaps its bytes shows up under the name of its case. Numbers wider than
// a byte go low byte first.
TEST(NetPodWire, CommandBlocksAsTheUnitReadsThem) {
    AutoStartFields a;
    a.FrontStamp = 1;
    a.Validate = 0;
    a.CodeLine = 2;
    a.ScanMode = 5;
    a.Sorter = 1;
    a.NumDocument = 50;
    a.ClearBlack = 2;
    a.Side = 'X';
    a.WaitTimeout = 'W';
    a.Beep = 1;
    a.QualityIndex = 50;
    // Only the low half of each float reaches the block: 1.0 and 1.5 both leave as 00 00, and 0.1
    // leaves as CD CC.
    a.window[0] = 1.0f;  // 0x3F800000: low half 0
    a.window[1] = 1.5f;  // 0x3FC00000
    a.window[2] = 0.1f;  // 0x3DCCCCCD: low half CCCD
    a.OriginMeasureDoc = 20;
    DocHandleFields h;
    h.FrontStamp = 1;
    h.Validate = 1;
    h.CodeLine = 16;
    h.Side = 'F';
    h.ScanMode = 5;
    h.Feeder = 1;
    h.Sorter = 3;
    h.WaitTimeout = 'G';
    h.Beep = 1;
    h.ScanDocType = 1;
    // Values above 255 make the byte order visible: the threshold 290 is 22 01, and 0x80C8 leaves
    // as C8 80 with its top bit kept.
    NextAllFields g;
    g.flags = 5;
    g.dibSide = 'X';
    g.dpiBmp = 200;
    g.jpegSide = 'F';
    g.dpiJpeg = 0x80C8;
    g.tiffSide = 'N';
    g.dpiTiff = 0;
    g.ScanMode = 41;
    g.QualityIndex = 99;
    g.Threshold = 290;
    g.TypeImageUV = 11;
    // These bytes go between the letter and the text of the "module end" block. The 'D' block
    // carries a two-byte length in that place, and the 'I' block has nothing there.
    const uint8_t three[3] = {1, 2, 3};
    // The unit code sent is not the number asked for: 30 leaves as 31 (1F 00) and 601 as 602 (5A
    // 02). The second byte of the open is 'c' for an encrypted link and '1' for a plain one.
    const struct {
        const char *what;
        std::vector<uint8_t> block;
        const char *hex;
    } cases[] = {
        {"open 30 encrypted", OpenRequest(true, UnitCodeFor(30)), "43 63 1F 00"},
        {"open 601 plain", OpenRequest(false, UnitCodeFor(601)), "43 31 5A 02"},
        {"preamble", Preamble(true), "44 41 54 49 5F 45 4E 43 52 59 50 54 45 44"},
        {"double-leafing sensitivity 3", ParamU8('9', 3), "73 65 74 50 39 03"},
        {"auto start",
         AutoStart(a),
         "41 00 00 00 01 00 00 00 02 00 05 00 00 00 01 00 32 00 02 00 58 57 00 01 00 32 00 00 00 00 00 CD CC "
         "00 00 14 00 00"},
        {"one document", DocHandle(h), "48 01 00 01 00 10 00 46 05 00 01 00 03 00 47 00 01 00 01 00 00 00"},
        {"next document", NextDocument(), "47 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"next document, all",
         NextDocumentAll(g),
         "47 61 6C 6C 05 00 58 C8 00 46 C8 80 4E 00 00 29 00 63 00 22 01 0B 00"},
        {"tiff read", ReadImageTiff(1, 'X', 6, 192),
         "69 74 69 66 01 00 58 00 06 00 C0 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"reset", Reset('2', "10.0.0.5"), "52 32 31 30 2E 30 2E 30 2E 35 00 00 00 00 00 00 00 00"},
        {"reserve", Reserve("10.0.0.5", 0x01020304),
         "73 65 74 52 31 31 30 2E 30 2E 30 2E 35 00 00 00 00 00 00 00 00 04 03 02 01"},
        {"counter", ReadService(8), "72 65 61 64 38"},
        {"trimmer read", ReadService(2, 4, 300), "72 65 61 64 32 04 2C 01"},
        {"cmc7 signal", ReadService(7, 0, 70000), "72 65 61 64 37 70 11 01 00"},
        {"bitonal", ParamG(6, 208, 1.0f), "73 65 74 50 47 06 00 D0 00 00 00 80 3F"},
        {"double leafing level", ParamD(0, 4, 0), "73 65 74 50 44 00 00 00 00 04 00 00 00 00 00"},
        {"double leafing lengths", ParamF(1, 40, 100, 200),
         "73 65 74 50 46 01 00 00 00 28 00 64 00 00 00 C8 00 00 00"},
        {"serial", Param6(1, "ABCDEFGHIJKLMN"), "73 65 74 50 36 01 41 42 43 44 45 46 47 48 49 4A 4B 4C"},
        {"uv", ParamJ(500, 9), "73 65 74 50 4A F4 01 09"},
        {"module block", DownloadLine('D', "xyz", 3), "64 77 6C 44 03 00 78 79 7A"},
        {"module end", DownloadLine('w', "m", 1, three), "64 77 6C 77 01 02 03 6D"},
        {"firmware line", DownloadLine('I', "S0", 2), "64 77 6C 49 53 30"},
    };
    // Some cases pin down widths and limits: the fourteen letters of the serial are cut to twelve,
    // and service 7 sends 70000 in four bytes (70 11 01 00) where service 2 sends 300 in two (2C
    // 01).
    for (const auto &c : cases)
        EXPECT_EQ(Hex(c.block), c.hex) << c.what;
}

TEST(NetPodWire, PrintStringFieldsFollowTheText) {
    auto b = PrintString('N', "AB", 2, true, 1000, 5, true, 2000, 7);
    // The block keeps a fixed size of 180 bytes, but the fields inside it move: with two
    // characters at bytes 4 and 5 they begin at byte 6, and a longer text would push them further
    // back.
    ASSERT_EQ(b.size(), 180u);
    EXPECT_EQ(Hex(std::vector<uint8_t>(b.begin(), b.begin() + 26)),
              "4C 4E 02 00 41 42 00 00 01 E8 03 00 00 05 00 01 D0 07 00 00 07 00 00 00 00 00");
}

TEST(NetPodWire, ImageHeadsAreCheckedBeforeAnyAllocation) {
    // Fills only the fields that matter here, at their places in a Windows BITMAPINFOHEADER: size
    // at 0, width at 4, height at 8, bits at 14 and image size at 20. The rest stay zero.
    auto head = [](uint32_t biSize, int32_t w, int32_t h, uint16_t bits, uint32_t sizeImage) {
        std::vector<uint8_t> b(kImageHead, 0);
        std::memcpy(&b[0], &biSize, 4);
        std::memcpy(&b[4], &w, 4);
        std::memcpy(&b[8], &h, 4);
        std::memcpy(&b[14], &bits, 2);
        std::memcpy(&b[20], &sizeImage, 4);
        return b;
    };
    // A good head gives image bytes plus the 40-byte header plus the palette: 256 entries of 4
    // bytes for grey, 2 for bitonal, none for 24 bits. Rows are padded to 4 bytes, so 3 pixels of
    // 24 bits take 12 bytes, not 9, and 33 bitonal pixels take 8. A total of 0 means the head was
    // refused.
    const struct {
        const char *what;
        std::vector<uint8_t> head;
        uint32_t total;
    } cases[] = {
        {"8-bit grey", head(40, 100, 10, 8, 1000), 1000 + 40 + 1024},
        {"24-bit, padded rows", head(40, 3, 2, 24, 24), 24 + 40},
        {"bitonal", head(40, 33, 2, 1, 16), 16 + 40 + 8},
        {"a header of another size", head(44, 100, 10, 8, 1000), 0},
        {"16 bits a pixel", head(40, 100, 10, 16, 2000), 0},
        {"fewer bytes than the rows", head(40, 100, 10, 8, 999), 0},
        {"huge size", head(40, 100, 10, 8, 0x7FFFFFF0u), 0},
        {"negative width", head(40, -100, 10, 8, 1000), 0},
        {"rows beyond the cap", head(40, 60000, 60000, 24, 0xFFFFFFFFu), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DibLengthFromHead(c.head.data(), c.head.size()), c.total) << c.what;
}

// A unit behind a NetPod answers with the kit's reply codes; a word outside
// them is no reply: the exchange answers -2, the link is marked broken and
// never read on (what follows the word is not taken for the answer).
TEST(NetPodWire, AReplyWordOutsideTheKitsCodesBreaksTheLink) {
    // The word is read as a signed 16-bit number, so 0xFFF9 is -7 and 0xFC18 is -1000. Being in
    // the signed range is not enough: 400 is accepted while 1000 (0x03E8) and -2000 (0xF830) are
    // not.
    const struct {
        uint16_t word;
        int32_t answer;
    } cases[] = {
        {0x0000, 0},    {0x0005, 5},    {0x0007, 7},    {0x0010, 16},   {0x0028, 40},   {0xFFF9, -7},
        {0xFC18, -1000}, {0xFA13, -1517}, {0x0190, 400}, {0xA72F, -2},   {0x46D7, -2},   {0x66D3, -2},
        {0x03E8, -2},   {0xF830, -2},   {0x8000, -2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.word);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        NetLink link;
        // The link takes over this end of the pair; the test closes only the other one.
        link.adoptPlain(sv[0]);
        // The word goes low byte first. The two zero bytes after it form a second, valid reply
        // that already waits in the socket.
        const uint8_t reply[] = {static_cast<uint8_t>(k.word), static_cast<uint8_t>(k.word >> 8), 0x00, 0x00};
        ASSERT_EQ(::send(sv[1], reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
        EXPECT_EQ(Exchange(link, {'h', '2'}, 1000), k.answer);
        EXPECT_EQ(link.open(), k.answer != -2);
        // A sound link reads the waiting zero word and answers 0. A broken one must answer -2
        // again, although a good reply is there to be read.
        EXPECT_EQ(Exchange(link, {'h', '2'}, 1000), k.answer != -2 ? 0 : -2);
        ::close(sv[1]);
    }
}
