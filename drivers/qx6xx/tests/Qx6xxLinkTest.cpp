// The QX6xx link layer and unit commands against the simulated units: the
// bytes each operation writes, the answers it takes apart, and the reply
// mapping.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxSim.h"

namespace {

// Guards g_written, which outlives the fixture objects and is filled by the write observer. Record
// and Take each hold it for their whole body.
std::mutex g_lock;
std::vector<std::string> g_written;

// Gives n bytes as two-digit hex parted by single spaces, with no leading space, so n bytes make
// 3n - 1 characters (none for n = 0). The sorter test counts on that when it cuts out the first 18
// bytes. The scratch buffer of 4 just holds a space, two digits and the NUL.
std::string Hex(const uint8_t *b, uint32_t n)
{
    std::string s;
    char x[4];
    for (uint32_t i = 0; i < n; ++i) {
        snprintf(x, sizeof x, i == 0 ? "%02X" : " %02X", b[i]);
        s += x;
    }
    return s;
}

void Record(const uint8_t *bytes, uint32_t length)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_written.push_back(Hex(bytes, length));
}

// Hands over what was written since the last call and leaves the list empty, as the swap moves the
// entries out under the lock. Tests therefore also call it for its side effect alone, to drop
// traffic from the set-up before the step they check.
std::vector<std::string> Take()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<std::string> w;
    w.swap(g_written);
    return w;
}

class Qx6xxLink : public testing::Test {
protected:
    // Drops the inquiry traffic of the open, so a test sees just the bytes of its own commands. A
    // failed ASSERT leaves only this helper; the test body still goes on, with h_ as the open left
    // it.
    void Open(const char *models = "QX640", const std::string &scenario = "")
    {
        sim_.Select(models, scenario);
        ASSERT_EQ(USB_Open_Qx640(&h_, cfg_, vendor_, product_, date_, kestro_, ink_, serial_), 0);
        Take();
    }
    // The observer goes in before any open, so that a test can also check the bytes of the open
    // itself.
    void SetUp() override { Qx6xxSetWriteObserver(Record); }
    // The unit is closed while the observer is still in place, and the list is emptied afterwards,
    // so the bytes of the close don't reach the next test. Where no open succeeded, the reply of
    // the close is ignored.
    void TearDown() override
    {
        USB_Close_Qx6xx(h_);
        Qx6xxSetWriteObserver(nullptr);
        Take();
        sim_.Release();
    }
    Qx6xxSim sim_;
    uint16_t h_ = 0xFFFF;
    uint8_t cfg_[4] = {};
    char vendor_[16] = {}, product_[12] = {}, date_[12] = {}, kestro_[12] = {}, ink_[12] = {}, serial_[16] = {};
};

} // namespace

// ---- wire table ----------------------------------------------------------------------

TEST_F(Qx6xxLink, OpenSendsTheInquiryAndReadsTheIdentity)
{
    // Open() isn't used here because it throws away the very inquiry this test compares.
    sim_.Select("QX640", "");
    Take();
    ASSERT_EQ(USB_Open_Qx640(&h_, cfg_, vendor_, product_, date_, kestro_, ink_, serial_), 0);
    EXPECT_EQ(Take(), std::vector<std::string>{"12 12"});
    EXPECT_STREQ(vendor_, "D.V.K.  QX640/6");
    EXPECT_STREQ(product_, "4.01");
    EXPECT_STREQ(date_, "20261201");
    EXPECT_EQ(std::strlen(serial_), 12u);
}

// Pins the exact bytes of each command. Numbers wider than a byte go out low byte first: the
// beep's 0x0102 and 0x0304 appear as 02 01 04 03, and the option word 0xC004 of the first document
// command as 04 C0 00 00.
TEST_F(Qx6xxLink, WireTable)
{
    Open();
    struct Case {
        const char *name;
        std::function<void()> run;
        std::vector<std::string> bytes;
    };
    const Case cases[] = {
        {"document command, beep 0, feeder 1, sorter 0, no image",
         [&] { DocHandle_Qx6xx(h_, 0, 0, 0, 0, 0, 0, 'N', 0, 1, 0, 0); },
         {"24 04 C0 00 00 00 00 00 00"}},
        {"document command, both sides, 200 dpi grey, codeline 15, feeder 0, pocket 2",
         [&] { DocHandle_Qx6xx(h_, 1, 2, 0, 15, 1, 5, 'X', 1, 0, 2, 3); },
         {"24 80 63 27 00 01 00 00 00"}},
        {"print string B + ok", [&] { USBQX_InvalStr_Qx6xx(h_, "Bok", 3); }, {"24 02 31 6F 6B 00"}},
        {"reset type 2", [&] { USBQX_Reset_Qx6xx(h_, '2'); }, {"24 01 02 00 00 00"}},
        {"test unit", [&] { USBQX_TestUnit_Qx6xx(h_); }, {"03 03"}},
        {"beep", [&] { SendBeep_Qx6xx(h_, 2, 0x0102, 0x0304); }, {"23 03 01 02 02 01 04 03"}},
        {"set configuration", [&] {
             const uint8_t c[4] = {1, 2, 3, 4};
             USBQX_SetCfg_Qx6xx(h_, c);
         },
         {"23 20 01 01 02 03 04"}},
        {"firmware line WDx", [&] {
             // With length 0 the bare text is framed on the way out: 02 in front, 03 behind, then
             // a check byte that is the XOR of all bytes before it. 02 ^ 57 ^ 44 ^ 78 ^ 03 gives
             // 6A.
             char line[8] = "WDx";
             USB_Download_Qx640(h_, line, 0);
         },
         {"02 57 44 78 03 6A"}},
        {"a 1000-byte front image piece asks for 1024", [&] {
             // The buffer has to hold the length asked of the unit, not the 1000 passed in: the
             // last four bytes, 00 04 00 00, are 1024.
             static uint8_t buf[1024];
             USBQX_FilmRead_Qx6xx(h_, buf, 'F', 0, 1, 0, 0, 1000);
         },
         {"28 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00"}},
        {"closing read of the rear, bank 3 ignored", [&] {
             static uint8_t buf[16];
             USBQX_FilmRead_Qx6xx(h_, buf, 'B', 0, 0, 1, 0, 0);
         },
         {"28 00 00 13 00 00 00 00 00 00 00 00 00 00 00 00"}},
        {"codeline read of 40 bytes", [&] {
             // Unlike the image read, the codeline read passes its length on unrounded: 40 goes
             // out as 28 00 00 00.
             static uint8_t buf[64];
             USBQX_CodeRead_Qx6xx(h_, buf, 40);
         },
         {"28 01 00 00 00 00 00 00 00 00 00 00 28 00 00 00"}},
        {"LED with values", [&] { SendLED_Qx6xx(h_, 3, 0x0102, 0x0304); }, {"23 03 02 03 02 01 04 03"}},
        {"LED mode only", [&] { SendLED_Qx6xx(h_, 0x0105, 0xFFFF, 0xFFFF); }, {"23 20 10 05 01 00 00"}},
        {"envelope state 2", [&] { SendEnvelopeCommand_Qx6xx(h_, 2); }, {"24 10 10 02 00 00"}},
        {"serial number", [&] { USB_WriteSerialNr_Qx6xx(h_, "AB12", 7); },
         {"04 07 41 42 31 32 00 00 00 00 00 00 00 00"}},
    };
    // The list is taken after each case, so extra or missing writes show up under the name of the
    // case that caused them.
    for (const Case &c : cases) {
        c.run();
        EXPECT_EQ(Take(), c.bytes) << c.name;
    }
}

// ---- link behaviour ------------------------------------------------------------------------

TEST_F(Qx6xxLink, EveryByHandleCallRefusesAHandleWithoutRecord)
{
    // No unit is opened in this test, so handle 3 has no record either. The empty list at the end
    // shows that the refusal comes before anything is written.
    uint8_t buf[256] = {};
    EXPECT_EQ(USB_ReqSense_Qx6xx(8, nullptr, nullptr, nullptr, nullptr, nullptr), 131);
    EXPECT_EQ(USBQX_Reset_Qx6xx(8, 0), 131);
    EXPECT_EQ(USBQX_CodeRead_Qx6xx(8, buf, 10), 131);
    EXPECT_EQ(USB_Close_Qx6xx(3), 131);
    char line[8] = "WD";
    EXPECT_EQ(USB_Download_Qx640(9, line, 0), 131);
    EXPECT_TRUE(Take().empty());
}

TEST_F(Qx6xxLink, NoUnitAnswers129AndLeavesNoRecord)
{
    // The simulated model is one that the QX640 open doesn't accept. The loop then checks that the
    // failed open left none of the handles 0 to 7 taken.
    sim_.Select("QX31", "");
    EXPECT_EQ(USB_Open_Qx640(&h_, cfg_, vendor_, product_, date_, kestro_, ink_, serial_), 129);
    for (uint16_t i = 0; i < 8; ++i)
        EXPECT_EQ(UsbDeviceFromHandle_Qx6xx(i), nullptr);
}

TEST_F(Qx6xxLink, AQx650IsFoundByItsSecondProductIdAndIdentifiesWithoutTheExtendedInquiry)
{
    Open("QX650");
    EXPECT_STREQ(vendor_, "D.V.K.  QX650");
    // The preset text and 0xEE show that outputs which only the extended inquiry fills are left
    // alone, rather than cleared, when that inquiry isn't sent.
    char date[12] = "untouched";
    uint8_t a = 0xEE;
    EXPECT_EQ(USB_Identify_Qx6xx(h_, cfg_, vendor_, product_, date, kestro_, ink_, serial_, &a, nullptr, nullptr), 0);
    EXPECT_STREQ(date, "untouched");
    EXPECT_EQ(a, 0xEE);
    EXPECT_EQ(Take(), std::vector<std::string>{"12 12"});
}

TEST_F(Qx6xxLink, AQx640_6WithFirmware4IdentifiesWithTheExtendedInquiry)
{
    Open();
    char date[12] = {};
    uint8_t a = 0, b = 0;
    char ext[12] = {};
    EXPECT_EQ(USB_Identify_Qx6xx(h_, cfg_, vendor_, product_, date, kestro_, ink_, serial_, &a, &b, ext), 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"12 12", "14 14"}));
    // After the extended inquiry the date comes with slashes, ten characters, where the open alone
    // gave the eight digits 20261201. Callers need room for the longer form and its NUL.
    EXPECT_STREQ(date, "2026/12/01");
    EXPECT_EQ(a, 0xA4);
    EXPECT_EQ(b, 0x5B);
    EXPECT_STREQ(ext, "EXT6XX0001");
}

TEST_F(Qx6xxLink, BusyWaitAnswersOnlyOnceTheUnitIsFree)
{
    Open("QX640", "document busy=3\n");
    DocHandle_Qx6xx(h_, 0, 0, 0, 0, 0, 0, 'N', 0, 1, 0, 0);
    Take();
    // The unit's busy polls are used up by the busy wait of the reset.
    EXPECT_EQ(USBQX_Reset_Qx6xx(h_, 0), 0);
    const auto w = Take();
    // Only the first write is compared, so the test doesn't depend on what the wait itself sends
    // after the reset.
    EXPECT_EQ(w.front(), "24 01 00 00 00 00");
    EXPECT_EQ(USB_ReqSense_Qx6xx(h_, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Qx6xxLink, AStalledDataPipeIsReadAgainWhole)
{
    Open("QX640", "document stall=data\n");
    int32_t reply = 0;
    reply = DocHandle_Qx6xx(h_, 0, 0, 0, 0, 1, 5, 'F', 1, 1, 0, 0);
    ASSERT_EQ(reply, 0);
    // The order matters: the sense request after this test-unit command reports the length of the
    // image data waiting, and that length sizes the read below.
    USBQX_TestUnit_Qx6xx(h_);
    uint32_t len = 0;
    ASSERT_EQ(USB_ReqSense_Qx6xx(h_, nullptr, nullptr, nullptr, &len, nullptr), 0);
    ASSERT_GT(len, 0u);
    // Sized with the rounded length because the image read asks the unit for more than len when
    // len isn't already a rounded size.
    std::vector<uint8_t> buf(Qx6xxRoundedLength(len));
    Take();
    EXPECT_EQ(USBQX_FilmRead_Qx6xx(h_, buf.data(), 'F', 0, 1, 0, 0, len), 0);
    EXPECT_EQ(Take().size(), 2u); // the block written twice
}

TEST_F(Qx6xxLink, ARefusedFirmwareLineAnswers96)
{
    Open();
    // A line with a wrong checksum, sent as it is.
    char line[8] = {0x02, 'W', 'D', 'x', 0x03, 0x00, 0};
    // A length other than 0 means the line is already framed and goes out unchanged. The right
    // check byte for WDx would be 6A, so the 00 makes the unit refuse it.
    EXPECT_EQ(USB_Download_Qx640(h_, line, 6), 96);
}

TEST_F(Qx6xxLink, AUnitReplugedBetweenCommandsIsReopenedAndTheCommandSentAgain)
{
    Open();
    auto unplug = Qx6xxSim::Entry<decltype(&QxSimUnplug)>("QxSimUnplug");
    auto replug = Qx6xxSim::Entry<decltype(&QxSimReplug)>("QxSimReplug");
    ASSERT_NE(unplug, nullptr);
    unplug(0);
    replug(0);
    EXPECT_EQ(USBQX_Reset_Qx6xx(h_, 0), 0);
    // The observer sees the failed attempt as well as the repeat, hence two equal entries. The
    // reopening in between adds no inquiry of its own.
    EXPECT_EQ(Take(), (std::vector<std::string>{"24 01 00 00 00 00", "24 01 00 00 00 00"}));
    EXPECT_EQ(USB_ReqSense_Qx6xx(h_, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Qx6xxLink, ARestartedUnitGetsItsResetAndStoredPrintStringAgain)
{
    Open("QX640", "unit restarted\n");
    // The stored string is kept outside the handle, as the call takes none. It therefore has to be
    // emptied again at the end, or a later restart would send it in another test.
    Qx6xxStorePrintString("Bok", 3);
    uint8_t status0 = 0;
    int32_t reply = 0;
    EXPECT_EQ(test_offon_Qx6xx(h_, &status0, &reply), 0);
    EXPECT_EQ(status0 & 0x80, 0x80);
    EXPECT_EQ(Take(), (std::vector<std::string>{"03 03", "24 01 00 00 00 00", "24 02 31 6F 6B 00"}));
    // Once reset, the unit no longer reports the restart.
    EXPECT_EQ(test_offon_Qx6xx(h_, &status0, &reply), 0);
    EXPECT_EQ(status0 & 0x80, 0);
    EXPECT_EQ(Take(), std::vector<std::string>{"03 03"});
    Qx6xxStorePrintString("", 0);
}

TEST_F(Qx6xxLink, GarbageFromTheUnitIsAnErrorNotASuccess)
{
    Open("QX640", "document garbage\n");
    // -2 is also the reply that the mapping table below gives for codes such as 7 and 255.
    EXPECT_EQ(DocHandle_Qx6xx(h_, 0, 0, 0, 0, 0, 0, 'N', 0, 1, 0, 0), -2);
}

TEST_F(Qx6xxLink, BadgeTracksAreReadAndTheUnitReset)
{
    Open("QX640", "unit badge=%B12345?\n");
    char text[64] = {};
    int16_t len = sizeof text;
    // len goes in as the room in text and comes back as the length read, 8 here. The trailing
    // reset in the expected bytes belongs to the badge read itself.
    EXPECT_EQ(ReadBadgeTracks_Qx6xx(h_, 0xC0, &len, text), 0);
    EXPECT_STREQ(text, "%B12345?");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(Take(), (std::vector<std::string>{"24 00 00 C0 00", "03 03", "28 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00",
                                                "24 01 00 00 00 00"}));
    // A text as long as the caller's buffer is cut and answers 2.
    len = 4;
    EXPECT_EQ(ReadBadgeTracks_Qx6xx(h_, 0x40, &len, text), 2);
}

TEST_F(Qx6xxLink, SorterCriteriaTextsEndAtTheirNul)
{
    Open();
    uint8_t criteria[5][24];
    std::memset(criteria, 0xAA, sizeof criteria);
    // Copies exactly ten bytes, leaving out the literal's own NUL. The X's after the inner NUL
    // must not reach the unit: they go out as zeros.
    std::memcpy(&criteria[0][3], "AB\0XXXXXXX", 10);
    EXPECT_EQ(SendSorterCriteria_Qx6xx(h_, criteria), 0);
    const auto w = Take();
    ASSERT_EQ(w.size(), 1u);
    // 0x24, 10 08, then record 0: AA AA AA, "AB" and eight NULs, ten AA (no NUL: kept whole)...
    EXPECT_EQ(w[0].substr(0, 3 * 18 - 1), "24 10 08 AA AA AA 41 42 00 00 00 00 00 00 00 00 AA AA");
    // The whole command is 128 bytes, hence 3 * 128 - 1 characters of hex.
    EXPECT_EQ(w[0].size(), 3u * 128 - 1);
}

// ---- reply mapping ------------------------------------------------------------------------

TEST(Qx6xxReplies, HandCsuApiErrTable)
{
    // The result and the reply are separate: 25 and 41 give the replies 13 and 23 with result 0,
    // while the other nonzero replies come with result 1. A mask bit can silence a code, as 0x10
    // does for 1, which then gives 0 and 0. The rows 48, 54 and 63 follow -(300 + code), so 48
    // gives -348.
    struct Row {
        uint16_t unit;
        int mask;
        int32_t reply;
        int result;
    };
    const Row rows[] = {
        {0, 0, 0, 0},     {1, 0, 17, 1},     {1, 0x10, 0, 0},   {2, 1, 22, 1},     {2, 33, 0, 0},
        {3, 0, -7, 1},    {4, 0, -4, 1},     {5, 0, -73, 1},    {6, 0, 1, 1},      {6, 0x04, 0, 0},
        {9, 0, 18, 1},    {9, 0x40, 0, 0},   {11, 0, -9, 1},    {16, 0, -66, 1},   {25, 1, 13, 0},
        {25, 3, 0, 0},    {32, 0, -95, 1},   {41, 0, 23, 0},    {41, 0x80, 0, 0},  {48, 0, -348, 1},
        {54, 0, -354, 1}, {63, 0, -363, 1},  {96, 0, -1, 1},    {128, 0, -4, 1},   {129, 0, -3, 1},
        {131, 0, -16, 1}, {133, 0, -14, 1},  {255, 0, -2, 1},   {0xFFFF, 0, -2, 1}, {7, 0, -2, 1},
        // A transfer that failed its repeats is an error, not a success.
        {137, 0, -14, 1},
    };
    for (const Row &r : rows) {
        // The odd start value shows that the reply is written in every row, including those that
        // answer 0.
        int32_t reply = 12345;
        EXPECT_EQ(HandCsuApiErr_Qx6xx(r.unit, r.mask, &reply), r.result) << r.unit << " mask " << r.mask;
        EXPECT_EQ(reply, r.reply) << r.unit << " mask " << r.mask;
    }
}

TEST(Qx6xxEnvelope, CheckHoleFindsADarkWindowOnlyOnGreyImages)
{
    // 200 dpi grey: 1500 x 700, paper bright; a dark square around the
    // first template point (113 mm, 50 mm).
    const int w = 1500, h = 700;
    // Laid out as a packed 8-bit DIB: a 40-byte header, 256 palette entries of 4 bytes, then the
    // pixels. The width of 1500 is a multiple of 4, so rows need no padding and yy * w + xx finds
    // a pixel.
    std::vector<uint8_t> block(40 + 1024 + static_cast<size_t>(w) * h, 200);
    auto *bih = reinterpret_cast<BITMAPINFOHEADER *>(block.data());
    std::memset(bih, 0, 40);
    bih->biSize = 40;
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biBitCount = 8;
    bih->biPlanes = 1;
    bih->biXPelsPerMeter = bih->biYPelsPerMeter = 7874;
    uint8_t *px = block.data() + 40 + 1024;
    EXPECT_EQ(CheckHole_Qx6xx(block.data()), 18);
    // 113 mm and 50 mm at 200 dpi are cut to pixel 889 and row 393. The loops darken 10 pixels to
    // each side, a square of 21 by 21. With a positive height, rows count from the bottom edge.
    const int x = static_cast<int>(113 * 200 / 25.4), y = static_cast<int>(50 * 200 / 25.4);
    for (int yy = y - 10; yy <= y + 10; ++yy)
        for (int xx = x - 10; xx <= x + 10; ++xx)
            px[static_cast<size_t>(yy) * w + xx] = 10;
    EXPECT_EQ(CheckHole_Qx6xx(block.data()), 0);
    // The dark square is still there, so the 18 comes from the resolution alone.
    bih->biXPelsPerMeter = 5000; // no rule for this resolution
    EXPECT_EQ(CheckHole_Qx6xx(block.data()), 18);
    bih->biXPelsPerMeter = 7874;
    bih->biBitCount = 24;
    EXPECT_EQ(CheckHole_Qx6xx(block.data()), 0);
}

TEST(Qx6xxReplies, SenseKeysOutsideThePassListBecome255)
{
    for (int k : {0, 1, 2, 3, 4, 5, 6, 9, 11, 16, 25, 32, 41, 48, 54, 63, 133})
        EXPECT_EQ(UsbIoError_Qx6xx(static_cast<uint8_t>(k)), k);
    // 128 and 137 have replies of their own in the table above, but as a sense key from the unit
    // they become 255 and so end as -2.
    for (int k : {7, 8, 10, 47, 55, 64, 128, 137, 0xEE})
        EXPECT_EQ(UsbIoError_Qx6xx(static_cast<uint8_t>(k)), 255);
}

TEST(Qx6xxReplies, DocumentOptionWordTable)
{
    struct Row {
        int16_t fs, bs, val, codeline;
        int image;
        int16_t mode;
        char side;
        int16_t beep, feeder, sorter, type;
        uint32_t word;
        uint8_t codelineByte;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 0, 0, 'N', 0, 1, 0, 0, 0xC004, 0},
        {1, 2, 5, 1, 1, 5, 'F', 1, 0, 7, 0, 0x0021AF80, 0},
        {0, 0, 4, 6, 1, 3, 'B', 1, 1, 3, 0, 0x00131860, 0},
        {0, 0, 1, 7, 1, 9, 'X', 1, 1, 2, 3, 0x003744C0, 0},
        {0, 0, 0, 16, 1, 42, 'F', 1, 1, 1, 0, 0x05210000, 1},
        {0, 0, 0, 321, 1, 44, 'X', 1, 1, 1, 0, 0x090B0000, 0x41},
        {0, 0, 0, 856, 0, 22, 'X', 1, 1, 1, 0, 0x03280000, 0x58},
    };
    for (const Row &r : rows) {
        uint8_t p[8];
        Qx6xxDocPayload(p, r.fs, r.bs, r.val, r.codeline, r.image, r.mode, r.side, r.beep, r.feeder, r.sorter,
                        r.type);
        // Puts the first four payload bytes together low byte first. The fifth is checked apart:
        // codelines 321 (0x141) and 856 (0x358) leave their low bytes 0x41 and 0x58 there, 16
        // gives 1, and 6 and 7 give 0.
        uint32_t w = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
        EXPECT_EQ(w, r.word) << "codeline " << r.codeline << " mode " << r.mode;
        EXPECT_EQ(p[4], r.codelineByte);
    }
}
