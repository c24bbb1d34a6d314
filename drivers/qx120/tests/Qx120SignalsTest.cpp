// The QX120's MICR signal reads, belt test, optical windows, serial number,
// raw ink-detector commands, the overlapped document's checks and the
// counter and digital strings, through the exports against the simulated
// unit (which takes each command only in its exact shape).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Qx120Defs.h"
#include "Qx120Ink.h"
#include "Qx120Print.h"
#include "Qx120Service.h"
#include "Qx120Signals.h"
#include "Qx120SimFixture.h"
#include "QxApiService.h"
#include "SimQx120.h"

namespace {

// Goes into the scenario between double quotes, so it must not contain one. It is also the text
// that the reads are compared with.
const std::string kCodeline = "<123456< :021000021: 87654321<";

// Settings, when a test needs it, comes before Open, so the unit is connected with that folder
// already attached. Open starts the scenario and connects, and Feed runs one document. Tests that
// loop over units call TearDown themselves before the next Open.
class Qx120Signal : public Qx120Sim {
protected:
    // May run several times in one test: by hand between two units and once more from the test
    // framework. The base part goes first, so the run is stopped and the unit closed before the
    // settings folder is removed.
    void TearDown() override {
        Qx120Sim::TearDown();
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not break the teardown.
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
        // An empty dir_ means that Settings attached nothing, and then the process attachment is
        // left as it is.
        if (!dir_.empty())
            QxProcessDetach();
        // Makes a second TearDown skip the folder and the detach.
        dir_.clear();
    }
    // The unit text is put straight in front of the document line, so when it is not empty it must
    // end with a newline.
    SHORT Open(const std::string &unit = "") {
        Start(unit + "document codeline=\"" + kCodeline + "\"\ndocuments 2\n");
        SHORT h = -1;
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one. After a failed connect the caller normally still gets the -1
        // set above.
        EXPECT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
        return h;
    }
    // One document read for its codeline only, so the unit holds its signals.
    void Feed(SHORT h) {
        // A failed ASSERT in here ends Feed alone; the calling test is marked as failed but runs
        // on.
        int32_t nr = 0;
        ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
        char text[64] = {};
        // The length goes in as the room, 64 bytes here, and comes back as the length of the text.
        SHORT len = sizeof text;
        ASSERT_EQ(QXReadCodeline(h, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(std::string(text), kCodeline);
    }
    // A folder of our own as the library's folder, with this QxApi.ini.
    void Settings(const std::string &ini) {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qx120_signal_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The closing slash is needed because file names are appended directly and the path is
        // handed to QxProcessAttach as it stands.
        dir_ = std::string(tmpl) + "/";
        // The temporary stream is closed at the end of this statement, so the settings are in the
        // file before the attach below.
        std::ofstream(dir_ + "QxApi.ini") << ini;
        // Ends the earlier attachment first, so that the attach starts afresh with this folder.
        QxProcessDetach();
        QxProcessAttach(dir_.c_str());
    }
    std::string dir_;
};

// The E13B block as the unit describes it: header, carriage return, the
// data length, the head's samples of the codeline.
std::vector<uint8_t> E13BBlock(const std::string &codeline) {
    // Eleven characters. With the carriage return at index 11 and the length at 12 and 13, the
    // samples start at index 14.
    const std::string header = "E13B SIGNAL";
    const std::vector<uint8_t> samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, codeline, {});
    std::vector<uint8_t> b(header.begin(), header.end());
    b.push_back(13);
    // The length is 16 bits, low byte first: 600 samples give the bytes 88 and 2 (2 * 256 + 88).
    // It counts the samples alone, not the 14 bytes before them.
    b.push_back(static_cast<uint8_t>(samples.size()));
    b.push_back(static_cast<uint8_t>(samples.size() >> 8));
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// More than 512 bytes: the rest comes in the second read, behind the first
// 512 bytes, or (QX120/7_) behind the length field.
TEST_F(Qx120Signal, E13BSignalOfTheLastDocumentInTwoReads) {
    // An empty unit text leaves the simulated unit's product at its default; the second pass names
    // the product whose second read is laid out differently.
    for (const std::string unit : {"", "unit product=QX120/7_0C\n"}) {
        SCOPED_TRACE(unit);
        const SHORT h = Open(unit);
        Feed(h);
        const std::vector<uint8_t> want = E13BBlock(kCodeline);
        // Guards the test itself: with a block of 512 bytes or less the second read would not be
        // exercised.
        ASSERT_GT(want.size(), 512u);
        // The 600 spare bytes keep the 0xEE fill, so a write past the block shows at index len
        // instead of running off the vector.
        std::vector<uint8_t> buffer(want.size() + 600, 0xEE);
        int32_t len = static_cast<int32_t>(buffer.size());
        ASSERT_EQ(QXReadE13BSignal(h, nullptr, buffer.data(), &len), 0);
        ASSERT_EQ(len, static_cast<int32_t>(want.size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + len), want);
        EXPECT_EQ(buffer[static_cast<size_t>(len)], 0xEE) << "nothing past the block";
        // A buffer without room for the block gets nothing.
        std::vector<uint8_t> small(100, 0xEE);
        len = 100;
        EXPECT_EQ(QXReadE13BSignal(h, nullptr, small.data(), &len), -2);
        EXPECT_EQ(small[0], 0xEE);
        // The refused read must also give the busy flag back, or the next command would be turned
        // away.
        EXPECT_EQ(Qx120().busy.load(), 0);
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
        TearDown();
    }
}

// A CMC7 codeline has no E13B signal: the block is its header alone.
TEST_F(Qx120Signal, E13BSignalOfACmc7DocumentIsEmpty) {
    Start("document codeline=\"1234567A\" cmc7\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    std::vector<uint8_t> buffer(600, 0xEE);
    int32_t len = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(QX120_ReadE13BSignal(nullptr, buffer.data(), &len), 0);
    // 14 is the 11 header characters, the carriage return and the two length bytes, with no
    // samples behind them.
    ASSERT_EQ(len, 14);
    EXPECT_EQ(buffer[11], 13);
    EXPECT_EQ(buffer[12] | (buffer[13] << 8), 0);
    // Its CMC7 signal: the head's samples, ended by a 0 within the 1024 bytes.
    std::vector<uint8_t> cmc7(1024, 0xEE);
    len = 1024;
    ASSERT_EQ(QX120_ReadCMC7Signal(nullptr, cmc7.data(), &len), 0);
    ASSERT_EQ(len, 1024);
    const std::vector<uint8_t> samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, "1234567A", {});
    // Capped at 1023 so that one of the 1024 bytes is left for the ending 0. With 2000 samples n
    // would be 1023 and the 0 would be expected in the last byte.
    const size_t n = std::min<size_t>(samples.size(), 1023);
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + static_cast<long>(n), cmc7.begin()));
    EXPECT_EQ(cmc7[n], 0);
}

TEST_F(Qx120Signal, Cmc7SignalOfAThousandBytesWithinTheCallersRoom) {
    const SHORT h = Open();
    std::vector<uint8_t> buffer(1100, 0xEE);
    // The room offered is 1100, yet the length must come back as 1024, and the byte at index 1024
    // must keep its fill.
    int32_t len = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(QXReadCMC7Signal(h, nullptr, buffer.data(), &len), 0);
    EXPECT_EQ(len, 1024);
    EXPECT_EQ(buffer[5], 0) << "an E13B document has no CMC7 signal";
    EXPECT_EQ(buffer[1024], 0xEE);
    std::vector<uint8_t> small(10, 0xEE);
    // The call is told of 8 bytes while the vector has 10, so index 8 can show a write beyond the
    // stated room.
    len = 8;
    ASSERT_EQ(QXReadCMC7Signal(h, nullptr, small.data(), &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(small[8], 0xEE) << "at most the caller's room";
}

TEST_F(Qx120Signal, BeltTestSignalWithinTheCallersRoom) {
    const SHORT h = Open();
    char tmpl[] = "/tmp/qx120_belt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path work(tmpl);
    // The signal file is checked below the current folder, in Dati, so the test moves into a
    // folder of its own and keeps the old one to return to.
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::create_directory(work / "Dati");
    std::filesystem::current_path(work);
    struct Case {
        int32_t room, length;
    };
    // The unit's signal is 3000 bytes: a smaller room takes whole 512-byte packets.
    for (const Case c : {Case{4096, 3000}, Case{3000, 2560}, Case{2000, 1536}, Case{100, 0}}) {
        // The 16 extra bytes keep index c.length inside the vector and give it a fill byte to
        // check.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.room) + 16, 0xEE);
        int32_t len = c.room;
        ASSERT_EQ(QXTestCinghia(h, nullptr, buffer.data(), &len), 0) << c.room;
        ASSERT_EQ(len, c.length) << c.room;
        for (int32_t i : {0, 1, c.length - 1}) {
            // For a length of 0 the list is 0, 1 and -1, and all three are skipped.
            if (i >= 0 && i < c.length) {
                // The simulated signal repeats every 61 bytes between 98 and 158. Index 0 gives
                // 98, index 1 gives 135 and index 2999 gives 102.
                EXPECT_EQ(buffer[static_cast<size_t>(i)], static_cast<uint8_t>(128 + ((i * 37) % 61) - 30)) << i;
            }
        }
        EXPECT_EQ(buffer[static_cast<size_t>(c.length)], 0xEE) << c.room;
        if (c.length > 0) {
            // The expected sizes fall from case to case (3000, 2560, 1536), so the file must be
            // written anew by each run and not appended to.
            EXPECT_EQ(std::filesystem::file_size(work / "Dati" / "SgnE13B_QX120_cinghia.dvk"),
                      static_cast<uintmax_t>(c.length));
        }
    }
    // Back to the old folder before the removal, so that the process is not left in a folder that
    // no longer exists.
    std::filesystem::current_path(back);
    std::filesystem::remove_all(work);
    int32_t len = 10;
    EXPECT_EQ(QX120_TestCinghia(nullptr, nullptr, &len), -9);
    EXPECT_EQ(Qx120().busy.load(), 0);
}

TEST_F(Qx120Signal, OpticalWindows) {
    // Room for six windows of five values, so the refused count of 6 below still has real memory
    // behind it.
    uint16_t windows[30] = {};
    for (int i = 0; i < 30; ++i)
        windows[i] = static_cast<uint16_t>(i + 1);
    // Asked before Open, so the answer is the one for a unit that is not connected.
    EXPECT_EQ(QX120_SetOpticalWindows(nullptr, 'S', windows, 1), -30);
    const SHORT h = Open();
    // Counts 0 and 6 lie just outside the accepted range of 1 to 5.
    EXPECT_EQ(QXSetOpticalWindows(h, nullptr, windows, 0), -71);
    EXPECT_EQ(QXSetOpticalWindows(h, nullptr, windows, 6), -71);
    ASSERT_EQ(QXSetOpticalWindows(h, nullptr, windows, 2), 0);
    // The first window's fifth value goes as its third + 10 (3 + 10).
    EXPECT_EQ(Qx120OpticalWindowsPayloadStored(),
              (std::vector<uint8_t>{0x10, 0x10, 1, 0, 2, 0, 3, 0, 4, 0, 13, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0}));
    EXPECT_EQ(windows[4], 5) << "the caller's record stays as it was";
    ASSERT_EQ(QXSetOpticalWindows(h, nullptr, windows, 5), 0) << "five windows, 52 bytes";
    EXPECT_EQ(Qx120OpticalWindowsPayloadStored().size(), 52u);
    EXPECT_EQ(Qx120().busy.load(), 0);
}

TEST_F(Qx120Signal, SerialNumberOnlyWithTheServiceCode) {
    Settings("[QX120]\nSerialNumberCode=4321\n");
    const SHORT h = Open("unit product=QX120/7_0C\n");
    ASSERT_EQ(Qx120().features.serialNrAvailable, 1);
    char serial[16] = {};
    // Clears the buffer before each read, so a serial number left from the read before cannot
    // satisfy the next check.
    auto identify = [&] {
        std::memset(serial, 0, sizeof serial);
        return QX120_Identify(nullptr, 'S', nullptr, nullptr, nullptr, nullptr, nullptr, serial, nullptr);
    };
    EXPECT_EQ(QXSetSerialNumber(h, nullptr, "QX12SN77", 1234), -2) << "a wrong code";
    // Read back from the unit: the answer -2 alone would not show that the old number was left in
    // place.
    ASSERT_EQ(identify(), 0);
    EXPECT_STREQ(serial, "QX1200012345");
    EXPECT_EQ(QXSetSerialNumber(h, nullptr, "QX12SN77", 4321), 0);
    ASSERT_EQ(identify(), 0);
    // Eight characters were written over a number of twelve; what follows the first eight is not
    // fixed by this test.
    EXPECT_EQ(std::string(serial).substr(0, 8), "QX12SN77");
    EXPECT_EQ(Qx120().busy.load(), 0);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    // Without the setting nothing is written.
    TearDown();
    // The TearDown just before has removed the first folder and cleared dir_, so a new one can be
    // made without leaving the old one behind.
    Settings("[QX120]\n");
    const SHORT h2 = Open("unit product=QX120/7_0C\n");
    // The code 0 is offered on purpose: an absent setting must not count as a code of 0 that
    // matches.
    EXPECT_EQ(QXSetSerialNumber(h2, nullptr, "QX12SN88", 0), -2);
}

TEST_F(Qx120Signal, SerialNumberOnAUnitWithoutOneAnswersAtOnce) {
    Open();
    ASSERT_EQ(Qx120().features.serialNrAvailable, 0);
    // With the flag set by hand, an answer of 0 shows that the missing serial number is noticed
    // before the busy check. The flag is cleared again because the driver's state outlives the
    // test.
    Qx120().busy.store(1);
    EXPECT_EQ(QX120_SetSerialNumber(nullptr, "QX12SN77", 4321), 0);
    Qx120().busy.store(0);
}

TEST_F(Qx120Signal, InkDetectorCommandsAndAnswers) {
    const SHORT h = Open();
    const uint8_t status[] = {'T'};
    ASSERT_EQ(QXInkDetectionSendCmd(h, status, 1), 0);
    uint8_t answer[4] = {};
    ASSERT_EQ(QXInkDetectionReadBytes(h, answer, 1, 3000), 0);
    EXPECT_EQ(answer[0], 64) << "Ready";
    // The fields come back at fixed widths and are not taken to be terminated, so each is compared
    // with an explicit length.
    char name[8], v1[3], v2[3], date[8], serial[8];
    ASSERT_EQ(QXInkDetectorVersion(h, name, v1, v2, date, serial, nullptr), 0);
    EXPECT_EQ(std::string(name, 8), "GRSIM001");
    EXPECT_EQ(std::string(v1, 3), "010");
    EXPECT_EQ(std::string(v2, 3), "020");
    EXPECT_EQ(std::string(date, 8), "20261102");
    EXPECT_EQ(std::string(serial, 8), "12345678");
    // One byte over the limit: the table sends it whole, which is refused, and then its first 256
    // bytes, which are accepted.
    const std::vector<uint8_t> big(257, 'T');
    const struct {
        const char *name;
        std::function<int32_t()> call;
        int32_t reply;
    } cases[] = {
        {"257 bytes", [&] { return QX120usbGhostReactorSendCmd(big.data(), 257, 0); }, -9},
        {"256 bytes", [&] { return QX120usbGhostReactorSendCmd(big.data(), 256, 0); }, 0},
        {"no bytes", [] { return QX120usbGhostReactorSendCmd(nullptr, 1, 0); }, -9},
        {"read into nothing", [] { return QX120usbGhostReactorReadValue(nullptr, 1, 3000); }, -121},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.reply) << c.name;
        // Checked after refusals and success alike, since a flag left set would block the next
        // case.
        EXPECT_EQ(Qx120().busy.load(), 0) << c.name;
    }
    // A busy driver: only the command with the bypass goes, and it leaves the flag.
    Qx120().busy.store(1);
    EXPECT_EQ(QX120usbGhostReactorSendCmd(status, 1, 0), -11);
    EXPECT_EQ(QX120usbGhostReactorSendCmd(status, 1, 1), 0);
    // The read takes no bypass argument, so it is refused while the driver is busy.
    EXPECT_EQ(QX120usbGhostReactorReadValue(answer, 1, 3000), -11);
    EXPECT_EQ(Qx120().busy.load(), 1);
    Qx120().busy.store(0);
}

TEST_F(Qx120Signal, OverlappedDocumentChecksItsArgumentsAndFeedsNothing) {
    EXPECT_EQ(QX120_DocHandleOverlapped(nullptr, 'S', 0, 0, 0, 'X', 5, 0, 'W', 0), -30);
    const SHORT h = Open();
    // Each refused row changes a single argument of an otherwise valid call, so its reply can come
    // from that check alone. The last row passes other accepted values, such as codeline 22 and
    // value 2, to show that the checks do not refuse too much.
    const struct {
        const char *name;
        int16_t stamp, validate, codeline;
        char side;
        int16_t scanMode, value;
        char wait;
        int16_t beep;
        int32_t reply;
    } cases[] = {
        {"stamp 2", 2, 0, 0, 'X', 5, 0, 'W', 0, -39},
        {"validate 2", 0, 2, 0, 'X', 5, 0, 'W', 0, -41},
        {"codeline 15", 0, 0, 15, 'X', 5, 0, 'W', 0, -42},
        {"side G", 0, 0, 0, 'G', 5, 0, 'W', 0, -33},
        {"scan mode 6", 0, 0, 0, 'X', 6, 0, 'W', 0, -44},
        {"value 3", 0, 0, 0, 'X', 5, 3, 'W', 0, -32},
        {"wait T", 0, 0, 0, 'X', 5, 0, 'T', 0, -40},
        {"beep 2", 0, 0, 0, 'X', 5, 0, 'W', 2, -45},
        {"valid", 1, 1, 22, 'F', 1, 2, 'G', 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QX120_DocHandleOverlapped(nullptr, 'S', c.stamp, c.validate, c.codeline, c.side, c.scanMode,
                                            c.value, c.wait, c.beep),
                  c.reply)
            << c.name;
        EXPECT_EQ(Qx120().busy.load(), 0) << c.name;
    }
    // Through the export (stamp 3 goes as 1); then the next document runs.
    EXPECT_EQ(QXDocHandleOverlapped(h, nullptr, 3, 0, 1, 'X', 5, 0, 'W', 0, 0, 0, 0, nullptr, nullptr, nullptr, 0), 0);
    Feed(h);
}

TEST_F(Qx120Signal, CounterWithALimitStartsAgainAtZero) {
    Open();
    // The 7 is the length of the format text, not of the printed result. The counter starts at 98
    // with step 1 and limit 99.
    ASSERT_EQ(QX120usbLoadStringWithCounterLimit(nullptr, 'N', "No %03d", 7, 98, 1, 99, 0), 0);
    EXPECT_TRUE(Qx120().print.limitOn);
    int32_t printed = -1;
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SendPrintString_Qx120(Qx120(), &printed), 0);
        numbers.push_back(printed);
    }
    // 99 itself is still printed; the number after it would be 100, over the limit, so the count
    // goes on from 0.
    EXPECT_EQ(numbers, (std::vector<int32_t>{98, 99, 0}));
    EXPECT_STREQ(Qx120().printString, "No 000");
    EXPECT_EQ(QX120usbLoadStringWithCounterLimit(nullptr, 'Z', "x", 1, 0, 1, 5, 0), -57);
}

TEST_F(Qx120Signal, DigitalStringArgumentsAndStore) {
    EXPECT_EQ(QX120_LoadDigitalStringWithCounter(nullptr, 'F', "x", 1, 0, 1, "f", 10, 0, 0, 0, 0, 0, 0, 0), -30);
    Open();
    EXPECT_EQ(QX120_LoadDigitalStringWithCounter(nullptr, 'N', "x", 1, 0, 1, "f", 10, 0, 0, 0, 0, 0, 0, 0), -33);
    // The same call with 1 in the place of this 2 is accepted below, so 2 is just outside the
    // range.
    EXPECT_EQ(QX120_LoadDigitalStringWithCounter(nullptr, 'F', "x", 1, 0, 1, "f", 10, 0, 0, 0, 0, 2, 0, 0), -68);
    EXPECT_EQ(Qx120().busy.load(), 0);
    ASSERT_EQ(QX120_LoadDigitalStringWithCounter(nullptr, 'B', "Paid %d", 7, 5, 2, "DejaVu Sans", 12, 1, 0, 0, 0, 1,
                                                 10.7f, 20.2f),
              0);
    // A reference to the driver's own store, not a copy, so the checks must come before the reset
    // at the end.
    const Qx120DigitalString &d = Qx120Digital();
    EXPECT_TRUE(d.set);
    EXPECT_EQ(d.side, 'B');
    EXPECT_STREQ(d.text, "Paid %d");
    EXPECT_EQ(d.start, 5);
    EXPECT_EQ(d.step, 2);
    EXPECT_STREQ(d.font, "DejaVu Sans");
    // The position is cut to whole numbers and not rounded: 10.7 becomes 10, where rounding would
    // give 11.
    EXPECT_EQ(d.posX, 10);
    EXPECT_EQ(d.posY, 20);
    // The store outlives the test, so it is emptied to keep this string out of later documents.
    Qx120Digital() = Qx120DigitalString{};
}

} // namespace

namespace {

// Validate 2: the digital string goes into the image of its side, with the
// counter's number, before any conversion; the other side stays the scan.
TEST_F(Qx120Signal, DigitalEndorsementOnTheFrontOfASingleDocument) {
    const std::string scenario = "document codeline=\"<000123<\" lines=1500\n";
    qxsim::Scenario parsed;
    SHORT h = -1;
    // Connect asserts inside itself, which would end only Connect; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(Connect(scenario, parsed, h));
    ASSERT_EQ(QX120_LoadDigitalStringWithCounter(nullptr, 'F', "PAID %04d", 9, 7, 3, "DejaVu Sans", 24, 1, 0, 0, 0, 0,
                                                 40.0f, 40.0f),
              0);
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 2, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    HANDLE f = nullptr, b = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    // Rendered from the parsed scenario and not read from the driver, so it shows the document
    // without the drawn text.
    const qxsim::DocumentImage source = qxsim::renderDocument(parsed.documents.at(0));
    uint32_t lines = 0;
    const std::vector<uint8_t> front = qxsim::qx120Plane(source, 'F', &lines);
    const std::vector<uint8_t> rear = qxsim::qx120Plane(source, 'B', &lines);
    // Counts the pixels that differ. lines is captured by value, so the lambda has to come after
    // the qx120Plane calls that set it.
    auto differing = [lines](HANDLE image, const std::vector<uint8_t> &plane, bool isFront) {
        // Skips the 40-byte bitmap header and a palette of 256 entries of 4 bytes.
        const auto *px = static_cast<const uint8_t *>(image) + 40 + 1024;
        int wrong = 0;
        for (uint32_t k = 0; k < lines; ++k)
            for (uint32_t m = 0; m < 848; ++m)
                wrong += px[m * lines + (isFront ? lines - 1 - k : k)] != plane[k * 848 + m];
        return wrong;
    };
    // A lower bound and not an exact count, so the test does not depend on how the font draws its
    // letters.
    EXPECT_GT(differing(f, front, true), 100) << "the text drawn on the front";
    EXPECT_EQ(differing(b, rear, false), 0) << "the rear as scanned";
    // Started at 7 with step 3, so one document leaves 10.
    EXPECT_EQ(Qx120Digital().start, 10) << "the counter moved on by its step";
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    Qx120Digital() = Qx120DigitalString{};
}

} // namespace

namespace {

// Codeline types 15 and 16 and the OCR read: the signal decoder reads the
// document's magnetic signal; without it the read answers -17.
TEST_F(Qx120Signal, CodelineDecodedFromTheSignal) {
    // Comes before Open because it detaches and attaches the library again, which should not
    // happen under a connected unit.
    BindLibraries();
    for (const std::string unit : {"unit product=QX120/8_01\n", "unit product=QX120/7_0C\n"}) {
        SCOPED_TRACE(unit);
        const SHORT h = Open(unit);
        ASSERT_EQ(Qx120().features.micrSignalAvailable, 1);
        int32_t nr = 0;
        ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 15, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
        char text[64] = {};
        SHORT len = sizeof text;
        ASSERT_EQ(QXReadCodeline(h, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(std::string(text), kCodeline);
        // The returned length counts the characters without the terminator.
        EXPECT_EQ(len, static_cast<SHORT>(kCodeline.size()));
        // The document's images are still there, whole.
        HANDLE f = nullptr, b = nullptr;
        EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
        EXPECT_NE(f, nullptr);
        EXPECT_NE(b, nullptr);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        // Checked after both the codeline and the images were read: memory not given back would
        // leave the figure below memorySize, and memory given back twice would put it above.
        EXPECT_EQ(Qx120().freePerifMemory, Qx120().features.memorySize) << "the stretch is free once";
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
        TearDown();
    }
}

TEST_F(Qx120Signal, OcrReadGivesTheDecodersTextBesideTheUnits) {
    BindLibraries();
    Open();
    int32_t nr = 0;
    // Codeline type 1, so the unit reads the line itself and its text can be set beside the
    // decoder's.
    ASSERT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr, 0), 0);
    char text[64] = {}, ocr[64] = {};
    int16_t len = sizeof text, lenOcr = sizeof ocr;
    ASSERT_EQ(QX120_ReadCodelineWhitOCR(nullptr, 'S', text, &len, ocr, &lenOcr), 0);
    EXPECT_EQ(std::string(text), kCodeline) << "the unit's reading";
    EXPECT_EQ(std::string(ocr), kCodeline) << "the decoder's reading";
    EXPECT_EQ(lenOcr, static_cast<int16_t>(kCodeline.size()));
    // A room too small for the decoder's text: cut, terminated, 2.
    ASSERT_EQ(QX120_DocHandle(nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr, 0), 0);
    char small[8];
    // Filled with Z so that the 0 found in the last place must have been written by the call. Of
    // the 8 bytes, 7 are left for text.
    std::memset(small, 'Z', sizeof small);
    len = sizeof text;
    lenOcr = sizeof small;
    EXPECT_EQ(QX120_ReadCodelineWhitOCR(nullptr, 'S', text, &len, small, &lenOcr), 2);
    EXPECT_EQ(small[7], '\0');
}

TEST_F(Qx120Signal, WithoutTheDecoderTheReadAnswersMinus17) {
    const SHORT h = Open("unit product=QX120/8_01\n");
    // Unloaded after the connect and just before the document, so the decoder is gone by the time
    // the codeline is read.
    QxLibrariesUnloadAll();
    int32_t nr = 0;
    // The document itself still succeeds; the missing decoder shows only when the codeline is
    // read.
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 15, 'F', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    char text[64] = {};
    int16_t len = sizeof text;
    EXPECT_EQ(QX120_ReadCodeline(nullptr, 'S', text, &len, nullptr, nullptr), -17);
    EXPECT_EQ(Qx120().busy.load(), 0);
}

} // namespace

namespace {

// The host's binarisation values reach the bitonal conversion of scan mode 1.
TEST_F(Qx120Signal, BinarizationParametersReachTheBitonalConversion) {
    BindLibraries();
    Open();
    int32_t nr = 0;
    ASSERT_EQ(QX120_DocHandle(nullptr, 0, 0, 0, 'F', 1, 0, 1, 'W', 0, &nr, 0, nullptr, 0), 0);
    // Reads the same document again with another threshold, so a difference between two results
    // comes from the threshold. Returns an empty vector when no image came.
    auto read = [nr](int16_t threshold) {
        EXPECT_EQ(QX120usbSetBinarizationParameters(nullptr, 4, threshold, 0.0f), 0);
        HANDLE f = nullptr;
        EXPECT_EQ(QX120_ReadImage(nullptr, 'S', 0, 'F', nr, &f, nullptr, nullptr, nullptr), 0);
        std::vector<uint8_t> bytes;
        if (f != nullptr) {
            EXPECT_EQ(static_cast<const BITMAPINFOHEADER *>(f)->biBitCount, 1);
            // The handle is used directly as the address of the block. The bytes are copied out
            // before the block is freed.
            bytes.assign(static_cast<const uint8_t *>(f), static_cast<const uint8_t *>(f) + GlobalSize(f));
            GlobalFree(f);
        }
        return bytes;
    };
    // The two reads run in the order written, so 900 is the last threshold set, which the check of
    // bwThreshold below relies on.
    const std::vector<uint8_t> dark = read(50), light = read(900);
    ASSERT_FALSE(dark.empty());
    EXPECT_NE(dark, light);
    EXPECT_EQ(::Qx120Run().bwThreshold.load(), 900);
    // The value is held in the run's shared state, so 900 is not left behind for later tests.
    QX120usbSetBinarizationParameters(nullptr, 4, 450, 0.0f);
}

} // namespace

namespace {

// Type 16: the CMC7 signal (1024 bytes) decoded; a short codeline fits it.
TEST_F(Qx120Signal, Cmc7CodelineDecodedFromItsSignal) {
    BindLibraries();
    Start("unit product=QX120/8_01\ndocument codeline=\"1234\" cmc7\n");
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, QX_UNIT_QX120, &h), 0);
    // Guards the test itself: the signal is 1024 bytes with an ending 0, so a codeline with more
    // than 1023 samples would reach the decoder cut short.
    ASSERT_LE(qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, "1234", {}).size(), 1023u);
    int32_t nr = 0;
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 16, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr), 0);
    char text[64] = {};
    SHORT len = sizeof text;
    ASSERT_EQ(QXReadCodeline(h, nullptr, text, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "1234");
    HANDLE f = nullptr, b = nullptr;
    EXPECT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, nr, &f, &b, nullptr, nullptr), 0);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
}

} // namespace
