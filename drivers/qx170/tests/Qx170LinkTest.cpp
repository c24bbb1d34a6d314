// The QX170 link layer: command bytes written out, the unit's answers from
// the simulated QX170.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Qx170Link.h"
#include "Qx170Support.h"

namespace {

// Open starts the simulated unit, opens the link and empties the record of written bytes, so a
// test's first Tapped() holds just its own traffic. Tests that check the open itself call
// StartUnit directly instead. TearDown closes the handle before the base class takes down its
// part.
class Qx170Link : public Qx170Sim {
protected:
    void Open(const std::string &scenario = "") {
        StartUnit(scenario);
        ASSERT_EQ(USB_Open_Qx170(&handle_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 0);
        ClearTapped();
    }
    void TearDown() override {
        // The reply is ignored on purpose: a test that never fills handle_ arrives here with
        // 0xFFFF.
        USB_Close_Qx170(handle_);
        Qx170Sim::TearDown();
    }
    // One document in hand: the document command of a 200-dpi grey scan.
    void Feed() {
        // GarbageAndBusyAnswers repeats these bytes for its second document; keep the two in step.
        const uint8_t payload[12] = {0x00, 0x03, 0x0F, 0x00, 0, 0, 0, 15, 1, 0xEA, 0x07, 0};
        ASSERT_EQ(USBQX_SetWindow_Qx170(handle_, payload, sizeof payload, 0), 0);
        ClearTapped();
    }
    // 0xFFFF until an open succeeds; the first open in a test gives 0.
    uint16_t handle_ = 0xFFFF;
};

// The accepted bytes are scattered, not a range: 56 passes while its neighbour 57 becomes 255, and
// 1 is refused between 0 and 2. A new reply code needs its own row here.
TEST(Qx170LinkReplies, UnitBytesPassOrBecome255) {
    const struct {
        uint8_t byte;
        uint16_t reply;
    } cases[] = {{0, 0}, {2, 2}, {0x08, 255}, {25, 25}, {48, 48}, {56, 56}, {57, 255}, {63, 63}, {66, 66},
                 {0xA0, 160}, {0xA1, 161}, {0xEE, 255}, {1, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(UsbIoReply_Qx170(c.byte), c.reply) << int(c.byte);
}

// No fixture and no unit: the missing record alone must decide the answer, for the close as well
// as for the commands.
TEST(Qx170LinkReplies, HandlesWithoutARecordAnswer131) {
    uint8_t buffer[512] = {};
    EXPECT_EQ(USBQX_Reset_Qx170(7, '0'), 131);
    EXPECT_EQ(USBQX_Reset_Qx170(8, '0'), 131);
    EXPECT_EQ(USBQX_FilmRead_Qx170(8, buffer, 'F', 5, 1, 1, 0, 512), 131);
    EXPECT_EQ(USB_Close_Qx170(7), 131);
}

// The code letter chooses p2, and an unlisted code such as 'Z' is passed through as p2 itself. p3
// is a set of bits: 0x02 for the second code of each pair, 0x10 when last is set, 0x01 when
// imageFlag is 0. So 'E' with last set gives 0x02 + 0x10 = 0x12.
TEST(Qx170LinkBlocks, FilmPlanesAndFlags) {
    const struct {
        uint8_t code;
        int imageFlag, last;
        uint8_t p2, p3;
    } cases[] = {{'F', 1, 0, 0, 0x00}, {'B', 1, 0, 0, 0x02}, {'I', 1, 0, 1, 0x00}, {'E', 1, 1, 1, 0x12},
                 {'H', 1, 0, 2, 0x00}, {'D', 1, 0, 2, 0x02}, {'G', 0, 0, 4, 0x01}, {'C', 1, 0, 4, 0x02},
                 {'f', 1, 0, 7, 0x00}, {'r', 1, 0, 7, 0x02}, {1, 1, 1, 8, 0x10},   {2, 1, 0, 8, 0x02},
                 {'Z', 1, 0, 'Z', 0x00}};
    for (const auto &c : cases) {
        uint8_t p2 = 0, p3 = 0;
        FilmPlane_Qx170(c.code, c.imageFlag, c.last, &p2, &p3);
        EXPECT_EQ(p2, c.p2) << c.code;
        EXPECT_EQ(p3, c.p3) << c.code;
    }
    uint8_t block[16];
    // The length goes out low byte first from offset 12: 2592 is 0x0A20, hence 20 0A 00 00. The
    // 252 is the FC in the second byte.
    EncodeReadData_Qx170(block, 252, 'F', 4, 1, 0, 0, 2592);
    EXPECT_EQ(HexOf(block, 16), "28 FC 46 04 01 00 00 00 00 00 00 00 20 0A 00 00");
}

TEST_F(Qx170Link, OpenReadsTheInquiry) {
    StartUnit();
    uint8_t cfg[4] = {};
    char product[12] = {}, version[12] = {}, date[12] = {}, serial[16] = {};
    uint8_t b30 = 0;
    ASSERT_EQ(USB_Open_Qx170(&handle_, cfg, product, version, date, serial, &b30, 1), 0);
    EXPECT_EQ(handle_, 0);
    // The tap is not cleared after this open, so the single inquiry command is still in it. Open()
    // throws the same entry away.
    EXPECT_EQ(Tapped(), std::vector<std::string>{"12 12"});
    EXPECT_EQ(HexOf(cfg, 4), "08 00 11 00");
    // The unit's trailing blanks are kept, so callers get the padded eight characters.
    EXPECT_STREQ(product, "QX170   ");
    EXPECT_STREQ(version, "1.40    ");
    EXPECT_STREQ(date, "2026-01-15");
    EXPECT_STREQ(serial, "QX170SIM0001");
    EXPECT_EQ(b30, 0x31);
}

TEST_F(Qx170Link, NoUnitAnswers129AndFreesTheSlot) {
    StartUnit();
    // The simulator is switched to another model and the backend reset, so the open that follows
    // finds no QX170.
    setenv("QX_SIMULATOR", "QX31", 1);
    QxUsbResetBackend();
    uint16_t h = 0xFFFF;
    EXPECT_EQ(USB_Open_Qx170(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 129);
    // Slot 0 is the one a first open takes, so a record left behind by the failed open would show
    // up here.
    EXPECT_EQ(UsbDeviceFromHandle_Qx170(0), nullptr);
}

TEST_F(Qx170Link, IdentifyAsksTheExpansionWhenTheUnitHasIt) {
    Open();
    // Each buffer is one longer than the text expected in it, leaving room for the NUL: ten
    // characters in 11 bytes, eight in 9.
    char exp1[11] = {}, exp2[11] = {}, text34[11] = {}, text56[9] = {};
    uint8_t b31 = 0;
    ASSERT_EQ(USB_Identify_Qx170(handle_, nullptr, nullptr, nullptr, nullptr, nullptr, &b31, nullptr, text34, exp1,
                                 exp2, text56),
              0);
    // The expansion texts cost a second command, 13 13, sent after the ordinary inquiry.
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"12 12", "13 13"}));
    EXPECT_STREQ(exp1, "EXPANS-001");
    EXPECT_STREQ(exp2, "EXPANS-002");
    EXPECT_STREQ(text34, "TEXTA-0170");
    EXPECT_STREQ(text56, "TEXTB-17");
    EXPECT_EQ(b31, 1);
}

// All rows run in order on one open handle, so a row can be affected by those before it. Film
// reads round the length up to a multiple of 512: 1000 becomes 1024, sent as 00 04 00 00, which is
// why that row's buffer holds 1024 bytes. The codeline and lamp reads send their 40 and 30
// unrounded.
TEST_F(Qx170Link, GoldenTranscripts) {
    Open();
    const struct {
        const char *name;
        std::function<uint16_t(uint16_t)> call;
        uint16_t reply;
        // Every write of the call in order, so an extra or repeated write fails the row too. The
        // unknown payload is written even though its reply is 5.
        std::vector<std::string> wire;
    } cases[] = {
        {"reset 0", [](uint16_t h) { return USBQX_Reset_Qx170(h, '0'); }, 0, {"24 01 00 00 00 00"}},
        {"reset 1", [](uint16_t h) { return USBQX_Reset_Qx170(h, '1'); }, 0, {"24 01 01 00 00 00"}},
        {"reset 3 goes as 4", [](uint16_t h) { return USBQX_Reset_Qx170(h, '3'); }, 0, {"24 01 04 00 00 00"}},
        {"test unit", [](uint16_t h) { return USBQX_TestUnit_Qx170(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, 0, {"03 03"}},
        {"configuration", [](uint16_t h) { const uint8_t c[4] = {1, 2, 3, 4}; return USBQX_SetCfg_Qx170(h, c); }, 0,
         {"24 20 01 01 02 03 04"}},
        {"beep, no answer", [](uint16_t h) { const uint8_t p[3] = {0x10, 0x02, 0x05}; return USBSendCmd_Qx170(h, p, 3); }, 0,
         {"23 10 02 05"}},
        {"codeline read", [](uint16_t h) { uint8_t b[40]; return USBQX_CodeRead_Qx170(h, b, 40); }, 0,
         {"28 01 00 00 00 00 00 00 00 00 00 00 28 00 00 00"}},
        {"1000 bytes ask for 1024", [](uint16_t h) { std::vector<uint8_t> b(1024); return USBQX_FilmRead_Qx170(h, b.data(), 'F', 5, 1, 1, 0, 1000); }, 0,
         {"28 00 00 10 00 00 00 00 00 00 00 00 00 04 00 00"}},
        {"lamp bytes", [](uint16_t h) { uint8_t b[30]; return USB_ReadPWM_Qx170(h, 0x46, 1, 30, b); }, 0,
         {"28 FD 46 00 01 00 00 00 00 00 00 00 1E 00 00 00"}},
        {"shading length", [](uint16_t h) { uint8_t b[4]; return USB_ReadScannerData_Qx170(h, 'B', 0, 0, 4, b); }, 0,
         {"28 FC 42 00 00 00 00 00 00 00 00 00 04 00 00 00"}},
        {"UV run set-up", [](uint16_t h) { const uint8_t p[5] = {0x20, 0x0F, 1, 0, 0}; return USBQX_SetWindow_Qx170(h, p, 5, 1); }, 0,
         {"24 20 0F 01 00 00"}},
        {"unknown payload", [](uint16_t h) { const uint8_t p[2] = {0x77, 0x01}; return USBQX_SetWindow_Qx170(h, p, 2, 0); }, 5,
         {"24 77 01"}},
    };
    for (const auto &c : cases) {
        ClearTapped();
        EXPECT_EQ(c.call(handle_), c.reply) << c.name;
        EXPECT_EQ(Tapped(), c.wire) << c.name;
    }
}

TEST_F(Qx170Link, PrintStrings) {
    Open();
    // 139 characters and the NUL fill the 140 bytes that may follow 24 02. The 200 characters are
    // cut to 140, and then no NUL is sent.
    const std::string t139(139, 'x'), t200(200, 'y');
    ASSERT_EQ(USBQX_InvalStr_Qx170(handle_, t139.c_str(), 139, 0), 0);
    ASSERT_EQ(Tapped().size(), 1u);
    EXPECT_EQ(Tapped()[0], "24 02 " + HexOf(reinterpret_cast<const uint8_t *>(t139.data()), 139) + " 00");
    ClearTapped();
    ASSERT_EQ(USBQX_InvalStr_Qx170(handle_, t200.c_str(), 200, 0), 0);
    EXPECT_EQ(Tapped()[0], "24 02 " + HexOf(reinterpret_cast<const uint8_t *>(t200.data()), 140));
    // A letter after a CR is a printer control: 'A' goes as '2'; the first
    // character counts as one after a CR too; a CR at the end stays.
    ClearTapped();
    // The two 32 bytes have different origins: the first is the converted 'A', the second the
    // plain digit '2'.
    ASSERT_EQ(USBQX_InvalStr_Qx170(handle_, "\rA12\r", 5, 0), 0);
    EXPECT_EQ(Tapped()[0], "24 02 0D 32 31 32 0D 00");
    ClearTapped();
    ASSERT_EQ(USBQX_InvalStr_Qx170(handle_, "b", 1, 0), 0);
    EXPECT_EQ(Tapped()[0], "24 02 41 00");
    // The 4-line printer: header 03 n, then the text, its NUL and a spare byte.
    ClearTapped();
    // The count in the header is 2, the text alone, without the NUL and the spare byte. The
    // first-character rule holds here too: 'A' goes as 32 while 'B' stays 42.
    ASSERT_EQ(USBQX_InvalStr_Qx170(handle_, "AB", 2, 1), 0);
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"26 03 02 00", "32 42 00 00"}));
    // Longer than the buffer holds: refused before any write.
    ClearTapped();
    const std::string t1021(1021, 'z');
    EXPECT_NE(USBQX_InvalStr_Qx170(handle_, t1021.c_str(), 1021, 1), 0);
    EXPECT_TRUE(Tapped().empty());
}

TEST_F(Qx170Link, DataPipeReadsAPlaneOfTheDocument) {
    Open();
    Feed();
    uint32_t front = 0, rear = 0;
    ASSERT_EQ(USBQX_TestUnit_Qx170(handle_, 1, nullptr, nullptr, nullptr, &front, &rear), 0);
    EXPECT_GT(front, 100000u);
    // The read asks for whole blocks of 512, so the buffer must be rounded up as well: 100001
    // bytes would need 196 blocks, 100352 bytes.
    std::vector<uint8_t> buf((front + 511) / 512 * 512);
    EXPECT_EQ(USBQX_FilmRead_Qx170(handle_, buf.data(), 'F', 5, 1, 0, 0, front), 0);
    // Paper is brighter than nothing.
    size_t bright = 0;
    for (uint8_t b : buf)
        bright += b > 128;
    // The buffer starts as zeros, so a read that reports success without delivering the plane
    // fails here.
    EXPECT_GT(bright, front / 4);
}

TEST_F(Qx170Link, AShortAnswerReadGoesOnWithTheRest) {
    Open("qx170 short-read\ndocuments 1\n");
    Feed();
    // Zeroed and longer than the 40 bytes asked for, so strlen finds an end even if the whole
    // answer is filled.
    uint8_t text[64] = {};
    EXPECT_EQ(USBQX_CodeRead_Qx170(handle_, text, 40), 0);
    EXPECT_GT(std::strlen(reinterpret_cast<char *>(text)), 10u);
}

TEST_F(Qx170Link, AStallGives133UnderTheVirtualClock) {
    Open("document stall=data\n");
    Feed();
    // Switched after the feed, so only the stalled read and what follows run on the virtual clock.
    QxClockSetVirtual(TRUE);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(USBQX_FilmRead_Qx170(handle_, buf.data(), 'F', 5, 1, 1, 0, 4096), 133);
    // The unit is still there for the next command.
    EXPECT_EQ(USBQX_TestUnit_Qx170(handle_, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Qx170Link, AnUnplugReconnects) {
    Open("document unplug=200\n");
    Feed();
    QxClockSetVirtual(TRUE);
    std::vector<uint8_t> buf(1 << 20);
    EXPECT_NE(USBQX_FilmRead_Qx170(handle_, buf.data(), 'F', 5, 1, 1, 0, 1 << 20), 0);
    // The unit comes back after 200 ms of the platform clock, on its own
    // thread: give that thread real time to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Drops what the failed read wrote, so the comparison below sees the reset alone.
    ClearTapped();
    // The reconnect happens inside this call and the caller just gets 0.
    EXPECT_EQ(USBQX_Reset_Qx170(handle_, '0'), 0);
    // The first write met the old handle, the rewrite went to the new one.
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"24 01 00 00 00 00", "24 01 00 00 00 00"}));
}

TEST_F(Qx170Link, GarbageAndBusyAnswers) {
    Open("document busy=3\ndocument garbage\n");
    Feed();
    uint8_t sense = 0;
    // With 0 as second argument the unit is asked once and busy comes back as 2. With 1 the call
    // repeats until the unit is ready. Of the three busy answers one is used up here and two by
    // the poll, whose third question succeeds: three writes.
    EXPECT_EQ(USBQX_TestUnit_Qx170(handle_, 0, &sense, nullptr, nullptr, nullptr, nullptr), 2);
    ClearTapped();
    EXPECT_EQ(USBQX_TestUnit_Qx170(handle_, 1, &sense, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Tapped().size(), 3u);
    // A bounded poll: the busy unit is given up after the set number.
    USBQX_Reset_Qx170(handle_, '0');
    const uint8_t payload[12] = {0x00, 0x03, 0x0F, 0x00, 0, 0, 0, 15, 1, 0xEA, 0x07, 0};
    // The garbled answer comes once the document is in hand.
    EXPECT_EQ(USBQX_SetWindow_Qx170(handle_, payload, sizeof payload, 0), 0);
    // The garbled byte is not a known reply, so it becomes 255 like the unknown bytes in
    // UnitBytesPassOrBecome255.
    EXPECT_EQ(USBQX_TestUnit_Qx170(handle_, 0, &sense, nullptr, nullptr, nullptr, nullptr), 255);
}

} // namespace

namespace {

TEST_F(Qx170Link, UploadTranscripts) {
    Open();
    // Password: 30, op, sub-code, n, the text.
    EXPECT_EQ(USB_HandlePassword_Qx170(handle_, 1, 2, "abc", 3), 0);
    EXPECT_EQ(Tapped(), std::vector<std::string>{"30 01 02 03 61 62 63"});
    ClearTapped();
    const std::string long61(61, 'p');
    EXPECT_NE(USB_HandlePassword_Qx170(handle_, 1, 0, long61.c_str(), 61), 0);
    EXPECT_TRUE(Tapped().empty());
    // Serial number: 04, code, twelve characters NUL-padded.
    EXPECT_EQ(USB_WriteSerialNr_Qx170(handle_, "SN42", 7), 0);
    EXPECT_EQ(Tapped(), std::vector<std::string>{"04 07 53 4E 34 32 00 00 00 00 00 00 00 00"});
    // Byte blocks: header 35 + u32, then pieces of 180.
    ClearTapped();
    std::vector<uint8_t> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // 400 is 0x190, sent as 90 01 00 00, and splits into 180 + 180 + 40: a header and three
    // pieces, four writes.
    EXPECT_EQ(USB_SendNrBytes_Qx170(handle_, bytes.data(), 400), 0);
    auto wire = Tapped();
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire[0], "35 90 01 00 00");
    EXPECT_EQ(wire[1], HexOf(bytes.data(), 180));
    EXPECT_EQ(wire[3], HexOf(bytes.data() + 360, 40));
    // Flash tables: 24 20 30 and a 3-byte count, then blocks of 128.
    ClearTapped();
    // 300 is 0x12C, sent as 2C 01 00, and splits into 128 + 128 + 44.
    EXPECT_EQ(USB_WriteFlashScannerData_Qx170(handle_, bytes.data(), 300), 0);
    wire = Tapped();
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire[0], "24 20 30 2C 01 00");
    EXPECT_EQ(wire[3], HexOf(bytes.data() + 256, 44));
    // Firmware records: "WD" framed STX .. ETX checksum; others as they are.
    ClearTapped();
    // The checksum is the XOR of the whole frame, STX and ETX included: for "WD12" it is 0x11.
    EXPECT_EQ(USB_Download_Qx170(handle_, "WD12", 0), 0);
    EXPECT_EQ(USB_Download_Qx170(handle_, "S0030000FC", 0), 0);
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"02 57 44 31 32 03 " + HexOf(std::vector<uint8_t>{
                                                        static_cast<uint8_t>(0x02 ^ 0x57 ^ 0x44 ^ 0x31 ^ 0x32 ^ 0x03)}.data(), 1),
                                                    "53 30 30 33 30 30 30 30 46 43"}));
}

TEST(Qx170LinkFraming, AChecksumOfZeroIsSent) {
    // A record whose bytes XOR to 0: STX, W, D, x, ETX and the checksum 00.
    const uint8_t base = 0x02 ^ 'W' ^ 'D' ^ 0x03;
    const char text[4] = {'W', 'D', static_cast<char>(base), 0};
    const std::vector<uint8_t> framed = FrameFirmwareRecord_Qx170(text, 0);
    EXPECT_EQ(HexOf(framed.data(), framed.size()), "02 57 44 " + HexOf(&base, 1) + " 03 00");
    EXPECT_EQ(FrameFirmwareRecord_Qx170("WD1", 0).size(), 6u);
    // A data record keeps its NUL bytes.
    const char data[6] = {':', '0', '3', 0x00, 0x41, 0x00};
    // An explicit length of 6 is used as given; 0, as above, means text that ends at its NUL.
    // Measured as text, this record would stop after three bytes.
    EXPECT_EQ(FrameFirmwareRecord_Qx170(data, 6).size(), 6u);
}

} // namespace
