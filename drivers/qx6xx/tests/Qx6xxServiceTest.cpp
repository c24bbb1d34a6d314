// Service, diagnostic and print operations of the QX640 and QX650 against
// the simulated units: the command bytes each one writes, the checks made
// before the unit is touched, the firmware conditions, the E13B signal in
// its three forms, the history counters from each source, the unit
// message, the serial number, the four print lines and the logo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MicrSynth.h"
#include "QxApi.h"
#include "QxApiService.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxPrint.h"
#include "Qx6xxService.h"
#include "Qx6xxSim.h"
#include "services/QxReplyTables.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Guards g_blocks, because the write observer can run on two threads at once: one test below calls
// a history read on a worker thread while the main thread reads the status.
std::mutex g_lock;
// The blocks written since the last Take(), in the order the observer saw them. The log is global
// because the observer is a plain function without a context argument, so it outlives a single
// test.
std::vector<Bytes> g_blocks;

// Installed as the write observer by SetUp. It copies the bytes, so the log does not depend on how
// long the driver keeps its own buffer.
void Record(const uint8_t *bytes, uint32_t length)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_blocks.emplace_back(bytes, bytes + length);
}

// Empties the log and returns what it held. Called for its result it gives the blocks since the
// previous call; called alone it discards blocks a test does not want to compare.
std::vector<Bytes> Take()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<Bytes> b;
    b.swap(g_blocks);
    return b;
}

// A read-data block: 28, type, p2, p3, p4 (4), p5, p6 (2 each), length (4).
Bytes ReadBlock(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length)
{
    // The multi-byte fields go low byte first: a length of 1000 is 0x03E8 and ends the 16-byte
    // block as E8 03 00 00. p5 and p6 stay 0 in the reads expected here.
    return {0x28,
            type,
            p2,
            p3,
            static_cast<uint8_t>(p4),
            static_cast<uint8_t>(p4 >> 8),
            static_cast<uint8_t>(p4 >> 16),
            static_cast<uint8_t>(p4 >> 24),
            0,
            0,
            0,
            0,
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
}

// Reads one 32-bit counter in host byte order. The records are plain byte arrays without a
// promised alignment, hence memcpy instead of a cast pointer.
uint32_t At(const uint8_t *record, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, record + offset, 4);
    return v;
}

// The 1-bit DIB of a logo: width x height, bottom-up, rows padded to 32 bits.
std::vector<uint8_t> LogoDib(int width, int height, const std::vector<std::pair<int, int>> &setFromTop)
{
    // Bytes in a row after padding: 10 pixels give (10 + 31) / 32 = 1 word, so 4 bytes; 33 pixels
    // would give 2 words, so 8 bytes.
    const size_t stride = static_cast<size_t>((width + 31) / 32) * 4;
    // The 8 bytes between header and pixels are the two palette entries of a 1-bit DIB. They stay
    // 0, as do the pixels not named in setFromTop.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 8 + stride * static_cast<size_t>(height), 0);
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = 1;
    uint8_t *px = dib.data() + sizeof(BITMAPINFOHEADER) + 8;
    // The points count y from the top, while the rows are stored from the bottom. In a 10 x 20
    // logo the point (3, 9) lands in stored row 10, byte offset 40, as bit 0x80 >> 3 = 0x10.
    // Points must lie inside the logo, since nothing here checks them.
    for (auto [x, y] : setFromTop)
        px[static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x / 8)] |=
            static_cast<uint8_t>(0x80 >> (x % 8));
    return dib;
}

// Fixture that pairs a simulated unit with the write log. SetUp installs the observer, a Connect
// call selects the unit and opens it, and TearDown undoes this in reverse. The driver state behind
// Qx6xx() is shared by the process, so a test must not leave a connection open or the busy flag
// set.
class Qx6xxService : public testing::Test {
protected:
    void SetUp() override
    {
        // The log may still hold blocks from an earlier test.
        Take();
        Qx6xxSetWriteObserver(Record);
    }
    void TearDown() override
    {
        // The observer goes first, so that closing the connection adds nothing to the log.
        Qx6xxSetWriteObserver(nullptr);
        // Connections are counted, so this closes until the count is 0. A test that has already
        // disconnected passes straight through.
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        sim_.Release();
    }
    // Opens a simulated QX640 whose unit and documents are described by the scenario text, one
    // item a line. An ASSERT that fails in here leaves this helper but not the test that called
    // it.
    void Connect(const std::string &scenario)
    {
        sim_.Select("QX640", scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, 602, &h_), 0);
        // Drops what opening the unit wrote, so that a test compares just the blocks of its own
        // calls.
        Take();
    }
    // The same steps as Connect, with the simulator set to the QX650.
    void Connect650(const std::string &scenario)
    {
        sim_.Select("QX650", scenario);
        ASSERT_EQ(QXConnect(nullptr, nullptr, 602, &h_), 0);
        Take();
    }
    Qx6xxSim sim_;
    SHORT h_ = -1;
};

// One row of a wire table: an operation, the reply it must give, and the exact sequence of blocks
// it must write. An empty block list means that nothing may be sent.
struct WireCase {
    const char *name;
    std::function<int32_t()> call;
    int32_t reply;
    std::vector<Bytes> blocks;
};

// Runs the rows in order on one unit, so a value written by one row is still in the unit for the
// next. It uses EXPECT, so a row that fails is reported by name and the rest still run.
void RunTable(const std::vector<WireCase> &cases)
{
    for (const WireCase &c : cases) {
        Take();
        EXPECT_EQ(c.call(), c.reply) << c.name;
        EXPECT_EQ(Take(), c.blocks) << c.name;
        // The busy flag must be free again after every row, refused calls included; left at 1 it
        // would make the next operation that takes it answer -11.
        EXPECT_EQ(Qx6xx().busy.load(), 0) << c.name;
    }
}

// A QX640/6 with firmware 5.21 and the bit-2 head: every feature present.
constexpr const char *kFullUnit = "unit firmware=5.21 config=3B170000\ndocuments 1\n";

TEST_F(Qx6xxService, WireTableOfTheServiceOperations)
{
    Connect(kFullUnit);
    // Must hold the longest answer asked for in the table, the memory dump of 1000 bytes.
    uint8_t buffer[2048] = {};
    // Goes out low byte first, as 55 01 behind the image value command.
    int16_t value = 0x0155;
    // In the unit message block a appears as 02 00 and b as 03, followed by the 17 message bytes
    // with zeros after the text.
    uint16_t a = 2, b = 3;
    uint8_t message[17] = {'H', 'E', 'L', 'L', 'O'};
    // The expected bytes also show what the driver does to the arguments: 150 becomes 0x96, the
    // level 300 is cut to 0xFF and -4 is raised to 0, and the 99 of the UV call appears nowhere in
    // its block. Photo values have a fixed length of 14 bytes. The history read takes 48 bytes,
    // which is twelve 32-bit counters.
    RunTable({
        {"PWM values", [&] { return QX640usbGetPWMValues(3, 0x10, 8, buffer); }, 0, {ReadBlock(253, 3, 0, 0x10, 8)}},
        {"UV PWM", [] { return QX640_ModifyPWMUltraViolet(nullptr, 150, 7, 99); }, 0,
         {{0x23, 0x20, 0x09, 0x96, 0x07, 0x00}}},
        {"speed", [] { return QX640usbSetUnitSpeed(nullptr, 3); }, 0, {{0x23, 0x20, 0x02, 0x03, 0x00, 0x00}}},
        {"AD value", [] { return QX640usbSetdefaulADvalue(0x0234); }, 0, {{0x23, 0x03, 0x04, 0x34, 0x02, 0x00}}},
        {"electromagnet, level clamped", [] { return QX640usbTestElectromagnet(5, 300); }, 0,
         {{0x23, 0x03, 0x03, 0x05, 0xFF, 0x00}}},
        {"electromagnet, negative level", [] { return QX640usbTestElectromagnet(5, -4); }, 0,
         {{0x23, 0x03, 0x03, 0x05, 0x00, 0x00}}},
        {"scanner data", [&] { return QX640usbReadScannerData('B', 2, 1, 16, buffer); }, 0,
         {ReadBlock(252, 'B', 2, 1, 16)}},
        {"trimmer read", [&] { return QX640usbReadTrimmerMICR(nullptr, 1, buffer, 16); }, 0,
         {ReadBlock(244, 1, 0, 0, 16)}},
        {"MICR calibration", [&] { return QX6xx_Calibration_MICR(nullptr, buffer, 32); }, 0,
         {ReadBlock(244, 0, 0, 0, 32)}},
        // Firmware 4 and later: the trimmer read with the selector.
        {"time sample", [&] { return QX6xx_ReadTimeSampleMICR(nullptr, 2, buffer, 8); }, 0,
         {ReadBlock(244, 2, 0, 0, 8)}},
        {"photo values", [&] { return QX6xx_ReadPhotosValue(nullptr, buffer, nullptr); }, 0,
         {ReadBlock(250, 0, 0, 0, 14)}},
        {"image value written", [&] { return QX6xx_ImageCalibration(nullptr, 1, &value); }, 0,
         {{0x24, 0x10, 0x40, 0x55, 0x01}}},
        {"image value read", [&] { return QX6xx_ImageCalibration(nullptr, 0, &value); }, 0,
         {ReadBlock(247, 0, 0, 0, 2)}},
        {"unit message", [&] { return QX6xx_ReadWriteUnitMessage(nullptr, 1, &a, &b, message); }, 0,
         {{0x26, 0x01, 0x02, 0x00, 0x03, 'H', 'E', 'L', 'L', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"memory dump", [&] { return QX6xx_DumpPeripheralMemory(nullptr, buffer, 1000, 3); }, 0,
         {ReadBlock(242, 3, 0, 0, 1000)}},
        {"history erase", [] { return QX6xx_HistoryCommand(nullptr, 2, nullptr); }, 0, {{0x24, 0x10, 0x01, 0x00, 0x00}}},
        {"history read", [&] { return QX6xx_HistoryCommand(nullptr, 1, buffer); }, 0, {ReadBlock(245, 0, 0, 0, 48)}},
    });
}

// What the simulated unit answers arrives in the caller's buffers.
TEST_F(Qx6xxService, ReadsHandTheUnitsAnswersBack)
{
    Connect(kFullUnit);
    uint8_t buffer[64] = {};
    ASSERT_EQ(QX640usbGetPWMValues(3, 0x10, 8, buffer), 0);
    // The simulated unit answers with a pattern made from the selector and the offset: here 3 * 16
    // + 16 = 64 for the first byte up to 71 for the eighth, so a wrong selector or offset would
    // show.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(buffer[i], 3 * 16 + 0x10 + i) << i;
    ASSERT_EQ(QX6xx_ReadPhotosValue(nullptr, buffer, nullptr), 0);
    // Another pattern, from 0x30 in steps of 5: the fourteenth byte is 48 + 65 = 113, which still
    // fits a byte.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(buffer[i], 0x30 + 5 * i) << i;
    int16_t value = 0x0155;
    ASSERT_EQ(QX6xx_ImageCalibration(nullptr, 1, &value), 0);
    // Cleared so that the check below can pass only if the read stores the value again.
    value = 0;
    ASSERT_EQ(QX6xx_ImageCalibration(nullptr, 0, &value), 0);
    EXPECT_EQ(value, 0x0155);
    // The unit keeps the message written and answers it back.
    uint16_t a = 2, b = 3;
    uint8_t message[17] = {'H', 'E', 'L', 'L', 'O'};
    ASSERT_EQ(QX6xx_ReadWriteUnitMessage(nullptr, 1, &a, &b, message), 0);
    uint8_t back[17] = {};
    // Cleared for the same reason: the 3 expected in b and the 2 expected in a must come from the
    // unit.
    a = b = 0;
    ASSERT_EQ(QX6xx_ReadWriteUnitMessage(nullptr, 0, &a, &b, back), 0);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(std::memcmp(back, message, 17), 0);
    ASSERT_EQ(QX6xx_ReadWriteUnitMessage(nullptr, 4, &a, &b, back), 0);
    EXPECT_EQ(a, 2);
    // The last block is the one of command 4. It carries 0 where a goes and 3 where b goes, so the
    // 2 that came back in a is the value the unit kept from the first write, not an echo of this
    // request.
    EXPECT_EQ(Take().back(), (Bytes{0x26, 0x04, 0x00, 0x00, 0x03, 'H', 'E', 'L', 'L', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Arguments are refused before the unit is touched, and features the
// unit's firmware lacks send nothing.
TEST_F(Qx6xxService, ChecksAndMissingFeaturesSendNothing)
{
    // The first table runs before Connect. The UV range is checked ahead of the open state: 0 and
    // 201 answer -102 although no unit is open, while 200 passes the range check and answers -30.
    // The code for a unit that is not open is -30 or -33, depending on the operation.
    uint8_t buffer[64] = {};
    int16_t value = 0;
    // Not open.
    RunTable({
        {"UV PWM 0", [] { return QX640_ModifyPWMUltraViolet(nullptr, 0, 7, 0); }, -102, {}},
        {"UV PWM 201", [] { return QX640_ModifyPWMUltraViolet(nullptr, 201, 7, 0); }, -102, {}},
        {"UV PWM 200, not open", [] { return QX640_ModifyPWMUltraViolet(nullptr, 200, 7, 0); }, -30, {}},
        {"AD value, not open", [] { return QX640usbSetdefaulADvalue(1); }, -30, {}},
        {"electromagnet, not open", [] { return QX640usbTestElectromagnet(1, 1); }, -30, {}},
        {"photo values, not open", [&] { return QX6xx_ReadPhotosValue(nullptr, buffer, nullptr); }, -33, {}},
        {"history, not open", [&] { return QX6xx_HistoryCommand(nullptr, 1, buffer); }, -33, {}},
        {"digital string, not open",
         [] {
             return QX6xx_LoadDigitalStringWithCounter(nullptr, 'F', "N.", 2, 1, 1, "Arial", 10, 0, 0, 0, 0, 0, 1, 1);
         },
         -33, {}},
    });
    // Firmware 4.01 lies below the 4.08 and 5.21 conditions, so one unit serves both the argument
    // checks and the missing features in the table below.
    Connect("unit firmware=4.01\ndocuments 1\n");
    // A 1-bit logo whose header is changed to claim 8 bits. Its 32 pixel bytes are fewer than the
    // 64 that an 8 x 8 image of 8 bits needs, so the refusal has to come from the header, before
    // the pixels are read.
    const auto logo8 = [] {
        std::vector<uint8_t> d = LogoDib(8, 8, {});
        reinterpret_cast<BITMAPINFOHEADER *>(d.data())->biBitCount = 8;
        return d;
    }();
    // Argument checks come before firmware conditions: a bad side answers -33 and a bad type -111,
    // while a valid scanner read on this firmware answers 19. The last row is the counter-check
    // that the unit is open and that an operation it does have reaches the wire.
    RunTable({
        {"scanner side", [&] { return QX640usbReadScannerData('X', 1, 0, 8, buffer); }, -33, {}},
        {"scanner type", [&] { return QX640usbReadScannerData('F', 6, 0, 8, buffer); }, -111, {}},
        {"history type 3", [&] { return QX6xx_HistoryCommand(nullptr, 3, buffer); }, -60, {}},
        {"history without record", [] { return QX6xx_HistoryCommand(nullptr, 1, nullptr); }, -61, {}},
        {"four fonts refused", [] { return QX6xx_LoadMultiStrings(nullptr, 'X', "a", 1, 'X', "b", 1, 'X', "", 0, 'X', "", 0); },
         -38, {}},
        {"digital side", [] { return QX6xx_LoadDigitalStringWithCounter(nullptr, 'Z', "N.", 2, 1, 1, "Arial", 10, 0, 0, 0, 0, 0, 1, 1); },
         -24, {}},
        {"digital mode", [] { return QX6xx_LoadDigitalStringWithCounter(nullptr, 'F', "N.", 2, 1, 1, "Arial", 10, 0, 0, 0, 0, 2, 1, 1); },
         -68, {}},
        {"no logo", [] { return QX6xx_LoadLogoToPrint(nullptr, nullptr); }, -29, {}},
        {"8-bit logo", [&] { return QX6xx_LoadLogoToPrint(nullptr, const_cast<uint8_t *>(logo8.data())); }, -46, {}},
        {"E13B into less than 512 bytes",
         [&] {
             // 100 is below the 512 that the driver insists on, and the buffer itself has just 64
             // bytes, so the refusal must come before anything is stored.
             int32_t n = 100;
             return QX600_ReadE13BSignal(nullptr, buffer, &n);
         },
         -9, {}},
        {"image value without a place", [] { return QX6xx_ImageCalibration(nullptr, 0, nullptr); }, -9, {}},
        {"dump of no bytes", [&] { return QX6xx_DumpPeripheralMemory(nullptr, buffer, 0, 0); }, -9, {}},
        // Firmware 4.01: no PWM or scanner-data reads (19), no speed setting,
        // no UV head (nothing sent, 0).
        {"PWM values before 4.08", [&] { return QX640usbGetPWMValues(1, 0, 8, buffer); }, 19, {}},
        {"scanner data before 4.08", [&] { return QX640usbReadScannerData('F', 1, 0, 8, buffer); }, 19, {}},
        {"speed before 5.21", [] { return QX640usbSetUnitSpeed(nullptr, 3); }, 0, {}},
        {"UV PWM without a UV head", [] { return QX640_ModifyPWMUltraViolet(nullptr, 100, 7, 0); }, 0, {}},
        {"image value", [&] { return QX6xx_ImageCalibration(nullptr, 0, &value); }, 0, {ReadBlock(247, 0, 0, 0, 2)}},
    });
    // The busy flag held elsewhere: -11 without an exchange; the status
    // read still runs.
    Qx6xx().busy.store(1);
    // An operation that takes the flag gives up at once instead of waiting for it.
    EXPECT_EQ(QX640usbSetdefaulADvalue(1), -11);
    EXPECT_EQ(QX6xx_HistoryCommand(nullptr, 2, nullptr), -11);
    // Covers both refused calls above.
    EXPECT_TRUE(Take().empty());
    BYTE sense = 0xEE, status[4] = {};
    EXPECT_EQ(QXPeripheralStatus(h_, nullptr, &sense, status), 0);
    // The status request is the two bytes 03 03. It goes out although the flag is still 1.
    EXPECT_EQ(Take(), (std::vector<Bytes>{{0x03, 0x03}}));
    // The flag is part of the shared driver state, so this test has to give it back, or later
    // operations that take it would answer -11.
    Qx6xx().busy.store(0);
}

// Older firmware keeps its time sample apart: read type 243.
TEST_F(Qx6xxService, TimeSampleOfOlderFirmware)
{
    Connect("unit firmware=3.00\ndocuments 1\n");
    // Gives the unit a known value to return in the read below.
    ASSERT_EQ(QX6xx_SetTimeSampleMICR(nullptr, 0, 0x0145), 0);
    uint8_t buffer[8] = {};
    Take();
    ASSERT_EQ(QX6xx_ReadTimeSampleMICR(nullptr, 2, buffer, 8), 0);
    // The selector 2 passed by the caller does not appear here: read type 243 goes out with p2 at
    // 0, unlike the read of newer firmware.
    EXPECT_EQ(Take(), (std::vector<Bytes>{ReadBlock(243, 0, 0, 0, 8)}));
    // 0x0145 comes back low byte first.
    EXPECT_EQ(buffer[0], 0x45);
    EXPECT_EQ(buffer[1], 0x01);
}

// ---- E13B signal ----------------------------------------------------------------------------------------

struct E13bCase {
    const char *name;
    bool qx650;
    const char *unit;
    std::vector<Bytes> blocks;
};

// The codeline of the document whose signal the unit keeps, and the E13B
// head's samples of it.
const std::string kSignalCodeline = "<123456< :021000021: 87654321<";

// Computes the expected samples with the synthesiser, so that the tests need no stored table and
// follow a change of the codeline.
std::vector<uint8_t> E13BSamples()
{
    return qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, kSignalCodeline, {});
}

// Rounds up to whole 512-byte blocks: 600 gives 1024, 512 stays 512 and 0 stays 0.
uint32_t Round512(uint32_t n)
{
    return (n + 511) / 512 * 512;
}

// Builds the scenario line of a document with a codeline. Without a font word it carries the E13B
// codeline above; with one it carries "1234" and the word is added behind it. The font pointer is
// read at once, so it must not be null.
std::string SignalDocument(const char *font = "")
{
    return std::string("document codeline=\"") + (*font != 0 ? "1234" : kSignalCodeline) + "\" " + font + "\n";
}

TEST_F(Qx6xxService, E13BSignalInEachFirmwaresTwoReads)
{
    // The unit's signal: "E13B", CR, the count (2 + N), the N samples.
    const std::vector<uint8_t> samples = E13BSamples();
    const auto n = static_cast<uint32_t>(samples.size());
    // A longer signal than the first read of 256 or 512 bytes, so that a second read is needed and
    // the subtractions in the table cannot go below 0.
    ASSERT_GT(n, 600u);
    // The 7 is the header: five characters and a two-byte count. With n = 1000, say, the second
    // read is 1024 bytes on firmware 4.01, 7 + 1000 - 256 = 751 unrounded on firmware 3.00, and
    // 495 rounded up to 512 on the QX650 without the flag.
    const E13bCase cases[] = {
        // From firmware 4.01: the header block (selector 2), then the N
        // samples from after its last non-zero byte, on the data pipe.
        {"QX640/6 4.01", false, "unit firmware=4.01\n",
         {ReadBlock(241, 2, 0, 0, 512), ReadBlock(241, 2, 0, 0, Round512(n))}},
        // Older QX640s: 256 bytes, then the rest on the status pipe.
        {"QX640/6 3.00", false, "unit firmware=3.00\n",
         {ReadBlock(241, 0, 0, 0, 256), ReadBlock(241, 0, 0, 0, 7 + n - 256)}},
        // A QX650 without flag 0x20: 512 bytes, then the rest on the data pipe.
        {"QX650", true, "unit firmware=2.00\n",
         {ReadBlock(241, 0, 0, 0, 512), ReadBlock(241, 0, 0, 0, Round512(7 + n - 512))}},
        // A QX650 with flag 0x20 reads as new firmware does, with selector 0.
        {"QX650 flag 0x20", true, "unit firmware=2.00 config=3B330000\n",
         {ReadBlock(241, 0, 0, 0, 512), ReadBlock(241, 0, 0, 0, Round512(n))}},
    };
    for (const E13bCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.qx650)
            Connect650(std::string(c.unit) + SignalDocument());
        else
            Connect(std::string(c.unit) + SignalDocument());
        int32_t nr = 0;
        // The document has to be fed first, since the signal read back is the one of that
        // document. The blocks of the feed are dropped afterwards.
        ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
        Take();
        std::vector<uint8_t> buffer(65536, 0xEE);
        // In and out: the size of the buffer going in, the bytes delivered coming back.
        int32_t length = static_cast<int32_t>(buffer.size());
        ASSERT_EQ(QX600_ReadE13BSignal(nullptr, buffer.data(), &length), 0);
        EXPECT_EQ(Take(), c.blocks);
        // The exact signal length comes back, not the rounded length that was read from the unit.
        EXPECT_EQ(length, static_cast<int32_t>(7 + n));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), 5), "E13B\r");
        // The count includes its own two bytes and is stored low byte first: 1000 samples would
        // give 1002 = 0x03EA, so EA then 03.
        EXPECT_EQ(buffer[5], static_cast<uint8_t>((n + 2) & 0xFF));
        EXPECT_EQ(buffer[6], static_cast<uint8_t>((n + 2) >> 8));
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), buffer.begin() + 7)) << "the head's samples";
        // Each case needs a unit of its own, so the connection is closed and the simulator
        // released inside the loop. Blocks written by closing are dropped by the Take in the next
        // Connect.
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}

TEST_F(Qx6xxService, AnE13BSignalLargerThanTheBufferIsRefused)
{
    const auto n = static_cast<uint32_t>(E13BSamples().size());
    // Makes sure that the signal with its 7 header bytes really exceeds the buffer used here;
    // otherwise the refusal would not be reached.
    ASSERT_GT(n + 7, 1000u);
    Connect("unit firmware=4.01\n" + SignalDocument());
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    Take();
    std::vector<uint8_t> buffer(1000, 0xEE);
    int32_t length = 1000;
    EXPECT_EQ(QX600_ReadE13BSignal(nullptr, buffer.data(), &length), -14);
    // On refusal the length keeps the caller's value; it does not report the size that would be
    // needed.
    EXPECT_EQ(length, 1000);
    // The signal is still read out of the unit, then refused.
    EXPECT_EQ(Take(), (std::vector<Bytes>{ReadBlock(241, 2, 0, 0, 512), ReadBlock(241, 2, 0, 0, Round512(n))}));
    // The next read starts afresh.
    std::vector<uint8_t> large(65536, 0);
    length = static_cast<int32_t>(large.size());
    // The same document is read again without a new feed, so the refused read has neither used up
    // the signal nor left a half-finished state behind.
    EXPECT_EQ(QX600_ReadE13BSignal(nullptr, large.data(), &length), 0);
    EXPECT_EQ(length, static_cast<int32_t>(7 + n));
}

// The CMC7 head's samples of a CMC7 codeline, as many as asked for.
TEST_F(Qx6xxService, Cmc7SignalReadsTheCallersLength)
{
    // No unit line is given, so the simulator's own defaults for the QX640 apply.
    Connect(SignalDocument("cmc7"));
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    Take();
    const std::vector<uint8_t> samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, "1234", {});
    // More samples than the 100 bytes asked for, so the end of the answer is set by the caller's
    // length and not by the end of the signal.
    ASSERT_GT(samples.size(), 100u);
    std::vector<uint8_t> buffer(300, 0xEE);
    // Smaller than the 300-byte buffer on purpose: the bytes behind it keep their 0xEE and show a
    // write past the given length.
    int32_t length = 100;
    ASSERT_EQ(QX6xx_ReadCMC7Signal(nullptr, buffer.data(), &length), 0);
    EXPECT_EQ(Take(), (std::vector<Bytes>{ReadBlock(246, 0, 0, 0, 100)}));
    // 99 samples are compared, not 100, because the last of the 100 bytes is given up for the
    // closing 0.
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 99, buffer.begin()));
    EXPECT_EQ(buffer[99], 0) << "a 0 ends what the read holds";
    EXPECT_EQ(buffer[100], 0xEE);
}

// ---- history ---------------------------------------------------------------------------------------------

struct HistoryCase {
    const char *name;
    bool qx650;
    const char *scenario;
    Bytes read;
    std::vector<std::pair<size_t, uint32_t>> record;
};

TEST_F(Qx6xxService, HistoryCountersFromEachSource)
{
    // The unit's counters: word k is 100 (k + 1) + 7.
    const std::vector<std::pair<size_t, uint32_t>> common = {{4, 107},  {8, 207},  {12, 407}, {16, 307},
                                                             {20, 507}, {24, 607}, {28, 707}, {32, 807},
                                                             {36, 907}};
    // What varies is the tail of the record and the factor at offset 48. The 48-byte read puts
    // word 9 there, 1007 * 300 = 302100. The 52-byte read puts word 11 there, 1207 * 300 = 362100,
    // and the memory reads use 328 on the same word, 395896.
    const HistoryCase cases[] = {
        {"QX640/6 4.00: 48 bytes", false, "unit firmware=4.00\ndocuments 1\n", ReadBlock(245, 0, 0, 0, 48),
         {{40, 0}, {44, 0}, {48, 1007 * 300}, {52, 1107}, {56, 1207}}},
        {"QX650: 52 bytes", true, "documents 1\n", ReadBlock(245, 0, 0, 0, 52),
         {{40, 1007}, {44, 1107}, {48, 1207 * 300}, {52, 1307}, {56, 0}}},
        // Older units: 64 KiB of memory, the counters at 0x9000 (QX640/5) or
        // 0x7000 (QX640), their top bytes masked but the twelfth's.
        {"QX640/5: memory at 0x9000", false, "unit vendor=\"D.V.K.  QX640/5\" firmware=2.00\ndocuments 1\n",
         ReadBlock(242, 0, 0, 0, 65536), {{40, 1007}, {44, 1107}, {48, 1207 * 328}, {52, 1307}, {56, 0}}},
        {"QX640: memory at 0x7000", false, "unit vendor=\"D.V.K.  QX640\" firmware=2.00\ndocuments 1\n",
         ReadBlock(242, 0, 0, 0, 65536), {{40, 1007}, {44, 1107}, {48, 1207 * 328}, {52, 1307}, {56, 0}}},
    };
    for (const HistoryCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.qx650)
            Connect650(c.scenario);
        else
            Connect(c.scenario);
        uint8_t record[60];
        // With this fill, a record word expected to be 0 has to be written by the driver; a
        // skipped word would read 0xEEEEEEEE.
        std::memset(record, 0xEE, sizeof record);
        ASSERT_EQ(QX6xx_HistoryCommand(nullptr, 1, record), 0);
        EXPECT_EQ(Take(), std::vector<Bytes>{c.read});
        EXPECT_EQ(At(record, 0), 0u);
        for (auto [offset, v] : common)
            EXPECT_EQ(At(record, offset), v) << "offset " << offset;
        for (auto [offset, v] : c.record)
            EXPECT_EQ(At(record, offset), v) << "offset " << offset;
        // Erased, the counters read 0.
        ASSERT_EQ(QX6xx_HistoryCommand(nullptr, 2, nullptr), 0);
        // The record still holds the counters of the first read, so the zeros found below must
        // come from this one. The erase therefore works for the units read through their memory
        // too.
        ASSERT_EQ(QX6xx_HistoryCommand(nullptr, 1, record), 0);
        for (size_t offset = 0; offset < 60; offset += 4)
            EXPECT_EQ(At(record, offset), 0u) << "erased, offset " << offset;
        while (Qx6xx().openCount > 0)
            QXDisconnect(h_, nullptr);
        sim_.Release();
    }
}

// The common history record of the export from the QX6xx counters.
TEST_F(Qx6xxService, UnitHistoryThroughTheExport)
{
    Connect(kFullUnit);
    QX_UNIT_HISTORY h;
    // The size is set after the fill, which would otherwise overwrite it. Fields the export does
    // not write would keep the pattern and fail the checks.
    std::memset(&h, 0xEE, sizeof h);
    h.size = sizeof h;
    ASSERT_EQ(QXUnitHistory(h_, nullptr, &h), 0);
    EXPECT_EQ(Take(), std::vector<Bytes>{ReadBlock(245, 0, 0, 0, 48)});
    EXPECT_EQ(h.doc_processed, 107);
    // Several counters are summed: 407 + 307 = 714 retained, 207 + 507 + 607 + 707 = 2028 jams and
    // 807 + 907 = 1714 MICR errors. The work time is the counter already multiplied by 300.
    EXPECT_EQ(h.doc_retained, 407 + 307);
    EXPECT_EQ(h.jam_total, 207 + 507 + 607 + 707);
    EXPECT_EQ(h.micr_err, 807 + 907);
    EXPECT_EQ(h.misc_count_3, 0);
    EXPECT_EQ(h.work_time, 1007 * 300);
    EXPECT_EQ(h.power_on_count, 1107);
}

// Calls the conversion directly on a made-up read, without a unit, because the simulated counters
// are far too small to overflow.
TEST(Qx6xxHistory, TheMultipliedCounterWrapsAsA32BitWord)
{
    uint8_t read[64] = {};
    const uint32_t w9 = 0x01000000;
    // Offset 36 is word 9, the counter that the 48-byte layout multiplies by 300.
    std::memcpy(read + 36, &w9, 4);
    uint8_t record[60];
    Qx6xxHistoryRecord('A', read, 6440, record);
    // The full product is 0x12C000000; cut to 32 bits it leaves 0x2C000000. The expected value is
    // formed in 64 bits first, so the cut is explicit.
    EXPECT_EQ(At(record, 48), static_cast<uint32_t>(0x01000000ull * 300));
}

// ---- serial number ---------------------------------------------------------------------------------------

TEST_F(Qx6xxService, SerialNumberNeedsTheInstallationsCode)
{
    // The process number keeps test processes that run at the same time from sharing one settings
    // file.
    const std::string folder = testing::TempDir() + "qx6xxsn" + std::to_string(GetCurrentProcessId()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    Connect("documents 1\n");
    EXPECT_EQ(QX6xx_SetSerialNumber(nullptr, "SN0001", 4321), -73) << "no code set up: nothing written";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the attach below reads it.
    std::ofstream(folder + "QxApi.ini") << "[QX640]\nSerialNumberCode=4321\n";
    QxProcessAttach(folder.c_str());
    EXPECT_EQ(QX6xx_SetSerialNumber(nullptr, "SN0001", 1234), -73);
    // Covers both refusals, the one without a code and the one with the wrong code 1234.
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(QXSetSerialNumber(h_, nullptr, "SN0001", 4321), 0);
    // The code decides whether the block is sent but is not part of it. The serial number follows
    // the two command bytes, filled with zeros to 12 characters.
    EXPECT_EQ(Take(), (std::vector<Bytes>{{0x04, 0x01, 'S', 'N', '0', '0', '0', '1', 0, 0, 0, 0, 0, 0}}));
    char serial[16] = {};
    EXPECT_EQ(QX6xx_IdentifyEx(nullptr, 'S', nullptr, nullptr, nullptr, nullptr, nullptr, serial, nullptr, nullptr,
                               nullptr),
              0);
    EXPECT_STREQ(serial, "SN0001");
    QxProcessAttach(nullptr);
    std::remove((folder + "QxApi.ini").c_str());
    // A unit before firmware 2 has no serial number to write: 0, nothing sent.
    QXDisconnect(h_, nullptr);
    sim_.Release();
    // Firmware 1.05 is below the 2 that the serial number needs, so this call answers 0 where the
    // missing feature, not the code, decides.
    Connect("unit vendor=\"D.V.K.  QX640\" firmware=1.05\ndocuments 1\n");
    EXPECT_EQ(QX6xx_SetSerialNumber(nullptr, "SN0001", 4321), 0);
    EXPECT_TRUE(Take().empty());
}

// ---- print strings, logo, digital endorsement ---------------------------------------------------------------

TEST_F(Qx6xxService, FourPrintLinesGoOutInOneString)
{
    Connect("documents 1\n");
    // One accepted font is enough; font 0 is 'N'; each line ends with a CR
    // and its font code is translated ('N' -> '0', 'B' -> '1').
    ASSERT_EQ(QX6xx_LoadMultiStrings(nullptr, 'N', "ab", 2, 'B', "cd", 2, 0, "", 0, 'X', "e", 1), 0);
    const std::vector<Bytes> blocks = Take();
    // Only the first block is compared, since loading a string may exchange more with the unit.
    // The ASSERT keeps blocks[0] from being read out of an empty list.
    ASSERT_GE(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (Bytes{0x24, 0x02, '0', 'a', 'b', 0x0D, '1', 'c', 'd', 0x0D, '0', 0x0D, 'X', 'e', 0x0D, 0x00}));
    // A length shorter than the text cuts it; a plain string ends the four lines.
    ASSERT_EQ(QX6xx_LoadMultiStrings(nullptr, 'X', "long", 2, 'Y', "", 0, 'N', "z", 1, 'Z', "", 0), 0);
    // "long" with length 2 sends "lo". An empty line still sends its font code and CR, so there
    // are four line ends in either case, and one 0 closes the whole string.
    EXPECT_EQ(Take()[0], (Bytes{0x24, 0x02, 'X', 'l', 'o', 0x0D, 'Y', 0x0D, '0', 'z', 0x0D, 'Z', 0x0D, 0x00}));
    // The driver remembers which kind of string was loaded last; the plain string below sets this
    // back to 0.
    EXPECT_EQ(Qx6xxPrintString().MultiStrings, 1);
    ASSERT_EQ(QX6xx_LoadString(nullptr, 'S', 'B', 2, "ok"), 0);
    EXPECT_EQ(Qx6xxPrintString().MultiStrings, 0);
    // Through the export.
    Take();
    ASSERT_EQ(QXLoadMultiStrings(h_, nullptr, 'A', "x", 1, 'N', "", 0, 'N', "", 0, 'N', "", 0), 0);
    // Here the font 'A' goes out as '2', beside the 'N' that goes out as '0'.
    EXPECT_EQ(Take()[0], (Bytes{0x24, 0x02, '2', 'x', 0x0D, '0', 0x0D, '0', 0x0D, '0', 0x0D, 0x00}));
}

TEST_F(Qx6xxService, ALogoGoesOutInColumns)
{
    Connect("documents 1\n");
    // 10 x 20: columns of 4 bytes.  The top row is set: bit 0 of the first
    // byte of every column; (3, 9) sets bit 1 of column 3's second byte.
    std::vector<std::pair<int, int>> set;
    // The top row is the last row in the DIB's memory, so this also checks that the driver turns
    // the image over.
    for (int x = 0; x < 10; ++x)
        set.emplace_back(x, 0);
    set.emplace_back(3, 9);
    std::vector<uint8_t> dib = LogoDib(10, 20, set);
    ASSERT_EQ(QXLoadLogoToPrint(h_, nullptr, dib.data()), 0);
    Bytes columns;
    // Within a column the topmost pixel is the low bit, the opposite of the DIB's rows, where the
    // leftmost pixel is the high bit. Row 9 is therefore byte 9 / 8 = 1, bit 9 % 8 = 1, value
    // 0x02. The 20 rows take 3 bytes and are filled up to 4.
    for (int x = 0; x < 10; ++x)
        columns.insert(columns.end(), {0x01, static_cast<uint8_t>(x == 3 ? 0x02 : 0x00), 0x00, 0x00});
    // Two writes: a command with the data length, 10 columns of 4 bytes = 40, low byte first, then
    // the columns as a block of their own.
    EXPECT_EQ(Take(), (std::vector<Bytes>{{0x25, 40, 0, 0, 0}, columns}));
}

TEST_F(Qx6xxService, TheDigitalEndorsementIsKeptNotSent)
{
    Connect("documents 1\n");
    ASSERT_EQ(QXLoadDigitalStringWithCounter(h_, nullptr, 'X', "N.%d", 4, 100, 2, "Courier", 12, 1, 0, 1, 64, 1, 10.7f,
                                             20.2f),
              0);
    EXPECT_TRUE(Take().empty());
    // With nothing sent, the kept settings are the one place where the effect of the call can be
    // seen.
    const DigitalPrint_Qx6xx d = Qx6xxDigitalPrint();
    EXPECT_EQ(d.side, 'X');
    EXPECT_EQ(d.start, 100);
    EXPECT_EQ(d.step, 2);
    EXPECT_EQ(d.active, 1);
    EXPECT_STREQ(d.text, "N.%d");
    EXPECT_EQ(d.length, 4);
    EXPECT_STREQ(d.face, "Courier");
    EXPECT_EQ(d.points, 12);
    EXPECT_EQ(d.bold, 1);
    EXPECT_EQ(d.underline, 1);
    EXPECT_EQ(d.grey, 64);
    EXPECT_EQ(d.mode, 1);
    // The positions are cut, not rounded: 10.7 becomes 10 and 20.2 becomes 20.
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 20);
}

// ---- the exports reach the operations ----------------------------------------------------------------------

TEST_F(Qx6xxService, ExportsReachTheOperations)
{
    Connect(kFullUnit);
    // The number of samples the head gives for an empty codeline, which is what the E13B row reads
    // before a document has been fed.
    const auto quiet = static_cast<uint32_t>(qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, "", {}).size());
    ASSERT_GT(quiet, 0u);
    // The whole signal with its 7 header bytes must fit the buffer below, or the row would be
    // refused with -14.
    ASSERT_LE(7 + quiet, 2048u);
    uint8_t buffer[2048] = {};
    // Shared with the E13B row, which replaces it by the length delivered; that is checked after
    // the table.
    int32_t length = 2048;
    SHORT value = 0x0155;
    char message[17] = {};
    uint8_t builder[288];
    // The values wrap after 255, so byte 256 is 0 again. The position pattern lets the comparison
    // below notice shifted or shortened copies.
    for (size_t i = 0; i < sizeof builder; ++i)
        builder[i] = static_cast<uint8_t>(i);
    // Rows that match the direct calls expect the same bytes as there, so the export layer may
    // drop or reorder its own arguments but not change the block: the handle never appears, nor
    // does the 0 ahead of the electromagnet's values. The builder row sends nothing; its effect is
    // checked below.
    RunTable({
        {"PWM", [&] { return QXGetPWMValues(h_, 3, 0x10, 8, buffer); }, 0, {ReadBlock(253, 3, 0, 0x10, 8)}},
        {"UV", [&] { return QXModifyPWMUltraViolet(h_, nullptr, 150, 7, 0); }, 0, {{0x23, 0x20, 0x09, 0x96, 0x07, 0x00}}},
        {"speed", [&] { return QXSetUnitSpeed(h_, nullptr, 3); }, 0, {{0x23, 0x20, 0x02, 0x03, 0x00, 0x00}}},
        {"electromagnet", [&] { return QXTestElectromagnet2(h_, 0, 5, 9); }, 0, {{0x23, 0x03, 0x03, 0x05, 0x09, 0x00}}},
        {"scanner data", [&] { return QXReadScannerData(h_, 'F', 1, 2, 16, buffer); }, 0, {ReadBlock(252, 'F', 1, 2, 16)}},
        {"trimmer", [&] { return QXReadTrimmerMICR(h_, nullptr, 1, buffer, 16); }, 0, {ReadBlock(244, 1, 0, 0, 16)}},
        {"MICR calibration", [&] { return QXCalibrationMICR(h_, nullptr, buffer, 32); }, 0, {ReadBlock(244, 0, 0, 0, 32)}},
        {"time sample", [&] { return QXReadTimeSampleMICR(h_, nullptr, 2, buffer, 8); }, 0, {ReadBlock(244, 2, 0, 0, 8)}},
        // No document yet: the head's quiet samples alone.
        {"E13B", [&] { return QXReadE13BSignal(h_, nullptr, buffer, &length); }, 0,
         {ReadBlock(241, 2, 0, 0, 512), ReadBlock(241, 2, 0, 0, Round512(quiet))}},
        {"CMC7", [&] {
             int32_t n = 64;
             return QXReadCMC7Signal(h_, nullptr, buffer, &n);
         }, 0, {ReadBlock(246, 0, 0, 0, 64)}},
        {"photos", [&] { return QXReadPhotosValue(h_, nullptr, buffer, nullptr); }, 0, {ReadBlock(250, 0, 0, 0, 14)}},
        {"image value", [&] { return QXImageCalibration(h_, nullptr, 1, &value); }, 0, {{0x24, 0x10, 0x40, 0x55, 0x01}}},
        {"message", [&] { return QXReadWriteUnitMessage(h_, nullptr, 4, 7, 0, message); }, 0,
         {{0x26, 0x04, 0x07, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"dump", [&] { return QXDumpPeripheralMemory(h_, nullptr, buffer, 512, 0, 1); }, 0, {ReadBlock(242, 1, 0, 0, 512)}},
        {"history erase", [&] { return QXHistoryCommand(h_, nullptr, 2, nullptr); }, 0, {{0x24, 0x10, 0x01, 0x00, 0x00}}},
        {"builder", [&] { return QXBuilderSetting(h_, nullptr, builder); }, 0, {}},
    });
    uint8_t kept[288] = {};
    Qx6xxBuilderBlock(kept);
    EXPECT_EQ(std::memcmp(kept, builder, sizeof kept), 0);
    EXPECT_EQ(length, static_cast<int32_t>(7 + quiet));
}

// The status read and the builder block do not take the busy flag: they run
// beside an operation that holds it, the device event ordering the
// exchanges.
TEST_F(Qx6xxService, StatusAndBuilderBlockBesideABusyOperation)
{
    Connect(kFullUnit);
    constexpr int kRounds = 20;
    // Counted on the worker thread, hence atomic; the assertions on it run on the main thread
    // after the join.
    std::atomic<int> historyFailures{0};
    // Starts the operation that holds the busy flag for each of its reads. A status read that
    // tried to take the flag could answer -11 while this thread is inside one.
    std::thread history([&] {
        uint8_t record[60];
        for (int i = 0; i < kRounds; ++i)
            if (QX6xx_HistoryCommand(nullptr, 1, record) != 0)
                ++historyFailures;
    });
    int statusFailures = 0;
    uint8_t block[288] = {};
    for (int i = 0; i < kRounds; ++i) {
        BYTE sense = 0, status[4] = {};
        if (QXPeripheralStatus(h_, nullptr, &sense, status) != 0)
            ++statusFailures;
        // Each round stores a different first byte, so the block kept at the end tells which write
        // came last: 20 rounds leave 19.
        block[0] = static_cast<uint8_t>(i);
        EXPECT_EQ(BuilderSetting_Qx6xx(nullptr, block), 0);
    }
    // The thread uses locals of this test by reference, so it must end before they go away and
    // before its failure count is judged.
    history.join();
    EXPECT_EQ(historyFailures.load(), 0);
    EXPECT_EQ(statusFailures, 0);
    uint8_t kept[288] = {};
    Qx6xxBuilderBlock(kept);
    EXPECT_EQ(kept[0], kRounds - 1);
}

// A reload reads the images of the last document again from the unit's
// bank, with the length the caller gives, and builds the same DIBs.
TEST_F(Qx6xxService, AReloadBuildsTheSameImagesFromTheBank)
{
    Connect("documents 2\n");
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h_, nullptr, 0, 0, 0, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    HANDLE first[4] = {};
    ASSERT_EQ(QXReadImage(h_, nullptr, 0, 'X', 0, 0, &first[0], &first[1], &first[2], &first[3]), 0);
    ASSERT_NE(first[0], nullptr);
    ASSERT_NE(first[1], nullptr);
    auto plane = Qx6xxSim::Entry<decltype(&QxSimQx6xxPlane)>("QxSimQx6xxPlane");
    ASSERT_NE(plane, nullptr);
    int lines = 0, pixels = 0;
    // Called without a buffer, this just reports the lines and pixels of the plane, from which the
    // length for the reload is taken.
    plane(0, 0, 0, nullptr, 0, &lines, &pixels);
    const uint32_t length = static_cast<uint32_t>(lines * pixels);
    ASSERT_GT(length, 0u);
    Take();
    HANDLE again[4] = {};
    ASSERT_EQ(QXReloadImage(h_, nullptr, 0, 'X', 1, static_cast<int32_t>(length), nullptr, &again[0], &again[1],
                            &again[2], &again[3]),
              0);
    const std::vector<Bytes> blocks = Take();
    // At least one read for each of the two sides; further pieces are allowed.
    ASSERT_GE(blocks.size(), 2u);
    // The bank goes in p4 of the piece read; the length is the caller's, rounded.
    EXPECT_EQ(blocks[0], ReadBlock(0, 0, 0, 1, (length + 511) / 512 * 512));
    for (int k = 0; k < 2; ++k) {
        ASSERT_NE(again[k], nullptr) << k;
        const auto *a = static_cast<const BITMAPINFOHEADER *>(first[k]);
        const auto *b = static_cast<const BITMAPINFOHEADER *>(again[k]);
        ASSERT_EQ(a->biWidth, b->biWidth) << k;
        ASSERT_EQ(a->biHeight, b->biHeight) << k;
        // The comparison covers the 40-byte header, the palette of 256 entries at 4 bytes each,
        // and the pixels. The size is taken from the first image, so width and height are asserted
        // equal before.
        EXPECT_EQ(std::memcmp(a, b, 40 + 1024 + a->biSizeImage), 0) << k;
    }
    // The caller owns the images of both reads. The call takes the address of the handle.
    for (HANDLE *h : {&first[0], &first[1], &again[0], &again[1]})
        QXFreeImage(nullptr, h);
    // A length the raw buffers cannot hold is refused, and no length at all.
    HANDLE none[4] = {};
    // The exact code is left open here; what matters is that the call fails and leaves the handle
    // null.
    EXPECT_NE(QX640usbReloadImage(nullptr, 'F', 1, 0x7FFFFFFF, &none[0], &none[1], &none[2], &none[3]), 0);
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(QX640usbReloadImage(nullptr, 'F', 1, 0, &none[0], &none[1], &none[2], &none[3]), -19);
    EXPECT_EQ(QX640usbReloadImage(nullptr, 'Q', 1, 100, &none[0], &none[1], &none[2], &none[3]), -24);
}

// The codeline strip comes as a bitmap file, header first; the host turns
// it a quarter clockwise and inverts it.
TEST_F(Qx6xxService, TheCodelineStripIsTurnedAndInverted)
{
    Connect("documents 1\n");
    HANDLE image = nullptr;
    ASSERT_EQ(QXReadImageOCR(h_, nullptr, &image), 0);
    // File header 14, info header 40, 16 palette entries of 4 bytes, then 300 rows of 40 pixels at
    // 4 bits, 20 bytes a row: 6118 in all. The driver reads the first 14 bytes alone and then the
    // remaining 6104.
    constexpr uint32_t kFile = 14 + 40 + 64 + 20 * 300;
    EXPECT_EQ(Take(), (std::vector<Bytes>{ReadBlock(251, 0, 0, 0, 14), ReadBlock(251, 0, 0, 0, kFile - 14)}));
    ASSERT_NE(image, nullptr);
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    // The unit's strip is 40 x 300: turned, 300 wide and 40 high.
    ASSERT_EQ(h->biWidth, 300);
    ASSERT_EQ(h->biHeight, 40);
    ASSERT_EQ(h->biBitCount, 4);
    const uint8_t *px = static_cast<const uint8_t *>(image) + 40 + 64;
    // A turned row has 300 pixels of 4 bits, 150 bytes, padded to 152.
    const uint32_t stride = (300 + 7) / 8 * 4;
    // Both loops stop after three wrong pixels, so a wrong turn does not flood the report with up
    // to 12000 failures.
    int wrong = 0;
    for (int y = 0; y < 40 && wrong < 3; ++y)
        for (int x = 0; x < 300 && wrong < 3; ++x) {
            // New (x, y) from the top is the unit's (y, 299 - x), inverted.
            const uint8_t b = px[static_cast<size_t>(39 - y) * stride + static_cast<size_t>(x / 2)];
            // Two pixels share a byte, with the left one, at even x, in the high half.
            const int v = x % 2 ? b & 0x0F : b >> 4;
            // The unit's pixel (u, v) is (u + 3v) % 16. The new (0, 0) comes from the unit's (0,
            // 299): 897 % 16 = 1, inverted 14.
            const int want = 15 - (y + 3 * (299 - x)) % 16;
            if (v != want)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << v << " want " << want << " (" << ++wrong << ")";
        }
    // The image is global memory that belongs to the caller.
    GlobalFree(image);
    EXPECT_EQ(QX6xx_ReadImageOCR(nullptr, nullptr), -9);
}

// Reads the live driver state without opening a unit, so it holds as long as nothing run earlier
// in the process has changed the binarization.
TEST(Qx6xxDefaults, BitonalParametersAtLoad)
{
    EXPECT_EQ(Qx6xx().binarization.method, 4);
    EXPECT_EQ(Qx6xx().binarization.threshold, 450);
    EXPECT_EQ(Qx6xx().binarization.margin, 0.0f);
}

} // namespace

// ---- ink cartridge --------------------------------------------------------------------------------------

// The print string's cartridge step reads the unit's drop counter (word 11
// of its history, 1207 here) and the drops of one endorsement (18 a
// character); each endorsed document counts them, and the one that reaches
// the threshold answers 16.  Unendorsed documents count nothing; with the
// check off the warning never comes.
TEST_F(Qx6xxService, TheCartridgeWarningComesWithTheDocumentThatReachesTheThreshold)
{
    EXPECT_EQ(ConvertiReply_Qx6xx(kQx6xxCartridgeWarning), 16);
    EXPECT_EQ(ConvertiReply_Qx6xx(16), 5) << "the driver's own 16 stays 'already open'";
    // The cartridge settings are shared by the process; the copy is put back at the end so that
    // other tests see them unchanged.
    const QxCartridgeSettings kept = QxCartridge();
    // Check on, with a threshold two endorsements above the unit's counter: 1207 + 2 * 54 = 1315.
    // Three characters at 18 drops make the 54.
    QxCartridge() = {1, 1207 + 2 * 54};
    Connect("unit firmware=5.21\ndocuments 5\n");
    // Loading the string is what fetches the drop counter and works out the drops for a document,
    // so it has to come after the settings and before the first feed.
    ASSERT_EQ(QXLoadString(h_, nullptr, 'N', 3, "ABC"), 0);
    EXPECT_EQ(Qx6xx().inkDropsUsed.load(), 1207u);
    EXPECT_EQ(Qx6xx().inkDropsPerDoc.load(), 54u);
    // Feeds one document; validate 1 endorses it and 0 does not.
    auto feed = [&](SHORT validate) {
        int32_t nr = 0;
        return QXDocHandle(h_, nullptr, 0, validate, 0, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr);
    };
    EXPECT_EQ(feed(1), 0);
    EXPECT_EQ(feed(0), 0);
    // The first feed brought the count to 1261 and the unendorsed second left it there.
    EXPECT_EQ(Qx6xx().inkDropsUsed.load(), 1207u + 54);
    // This feed brings the count to 1315, equal to the threshold, and equal is enough for the
    // warning.
    EXPECT_EQ(feed(1), 16);
    EXPECT_EQ(Qx6xx().inkDropsUsed.load(), 1207u + 2 * 54);
    QxCartridge().mode = 0;
    // The count has already reached the threshold, so the plain 0 comes from the check being off.
    EXPECT_EQ(feed(1), 0);
    QxCartridge() = kept;
}
