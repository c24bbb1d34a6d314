// Settings, printing, history, downloads and the service exports on a
// NetPod unit: each export's block as the unit receives it.
#include "NetPodSupport.h"
#include "QxApi.h"
#include "QxApiService.h"

#include "services/QxSettings.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

using namespace netpod;

namespace {

// The firmware download reports through a function pointer without a context, so its lines are
// collected in a global; TearDown clears it.
std::vector<std::string> g_progress;
void CollectProgress(const char *text) { g_progress.emplace_back(text); }

} // namespace

class NetPodServiceExports : public NetPodFixture {
protected:
    // A unit behind a NetPod, connected through the exports.
    SHORT Connect(const char *unit, int16_t model) {
        // The new server replaces the one in server_, and the old one is destroyed. A test with
        // two units has to move the first out before it connects the second.
        server_ = Start(unit, Identity());
        // These are EXPECT and not ASSERT because a fatal assertion needs a function that returns
        // nothing. After a failure the handle stays -1 and the calls of the test fail in turn.
        EXPECT_EQ(QXSetIPAddress(model, "127.0.0.1", server_->port()), 0);
        SHORT h = -1;
        EXPECT_EQ(QXConnect(nullptr, nullptr, model, &h), 0);
        EXPECT_GE(h, 16);
        return h;
    }
    // The blocks the unit got after the first skip.
    std::vector<std::string> SentAfter(size_t skip) {
        // The skip is the command count taken just before the calls in question, so the traffic of
        // connecting does not show up in the comparison.
        std::vector<std::string> out;
        for (const auto &b : After(*server_, skip))
            out.push_back(Hex(b));
        return out;
    }
    void TearDown() override {
        // The cartridge mode and the drop count belong to the process and not to the fixture, so
        // what one test leaves there would reach the next.
        QxCartridge().mode = -1;
        SetInkDrops(0, 0);
        g_progress.clear();
        NetPodFixture::TearDown();
    }
};

TEST_F(NetPodServiceExports, EachExportSendsItsBlockAndAnswersTheUnitsReply) {
    const SHORT h = Connect("QX31", 30);
    // Marks a word the call must leave alone: any write to it would change the pattern, which is
    // compared after the loop.
    int32_t result = 0x55AA;
    // The calibration write sends this value with its low byte first, 34 12.
    int16_t value = 0x1234;
    // The blocks begin with "setP" and a character for the setting, except the history's "h2".
    // Numbers go low byte first: 300 is 2C 01, 500 is F4 01. Some arguments are changed on the
    // way: a wait of 5 goes out as 01, and of "SN0123456789XYZ" only the first twelve characters
    // are sent. The calls hold references, so the handle and both words have to live until the
    // loop is done.
    const struct {
        const char *what;
        std::function<QX_Reply()> call;
        const char *hex;
    } cases[] = {
        {"stamp position", [&] { return QXChangeStampPosition(h, nullptr, 300, 'F'); }, "73 65 74 50 48 2C 01"},
        {"unit speed", [&] { return QXSetUnitSpeed(h, nullptr, 2); }, "73 65 74 50 49 02 00"},
        {"wait for document", [&] { return QXDisableWaitDocument(h, nullptr, 5); }, "73 65 74 50 42 01"},
        {"clear black", [&] { return QXSetThresholdClearBlack(h, nullptr, 40); }, "73 65 74 50 41 28"},
        {"sensitivity", [&] { return QXDoubleLeafingSensibility(h, nullptr, 0, 3); }, "73 65 74 50 39 03"},
        {"double leafing with lengths", [&] { return QXConfigDoubleLeafingAndDocLength(h, nullptr, 1, 40, 100, 200); },
         "73 65 74 50 46 01 00 00 00 28 00 64 00 00 00 C8 00 00 00"},
        {"ultraviolet", [&] { return QXModifyPWMUltraViolet(h, nullptr, 500, 9, 0); }, "73 65 74 50 4A F4 01 09"},
        {"erase history", [&] { return QXHistoryCommand(h, nullptr, 2, nullptr); }, "68 32"},
        {"configuration word", [&] { return DVK_F1(h, 0x01020304, &result); }, "73 65 74 50 31 04 03 02 01"},
        {"image calibration write", [&] { return QXImageCalibration(h, nullptr, 1, &value); },
         "73 65 74 50 38 34 12"},
        {"photo sensors", [&] { return QXPhotosCalibrationEx(h, nullptr, 1, 0); }, "73 65 74 50 32 01"},
        {"scanner calibration", [&] { return QXScannerCalibrationOld(h, nullptr, 1); }, "73 65 74 50 33 01"},
        {"scanner calibration 2", [&] { return QXScannerCalibration(h, nullptr, 0); }, "73 65 74 50 33 00"},
        {"diagnostic mode", [&] { return QXSetDiagnosticMode(h, 9, 3); }, "73 65 74 50 34 03 00"},
        {"serial number", [&] { return QXSetSerialNumber(h, nullptr, "SN0123456789XYZ", 77); },
         "73 65 74 50 36 01 53 4E 30 31 32 33 34 35 36 37 38 39"},
        {"time sample", [&] { return QXSetTimeSampleMICR(h, nullptr, 2, 9); }, "73 65 74 50 43 02 09 00"},
        {"trimmer", [&] { return QXSetTrimmerMICR(h, nullptr, 1, 77); }, "73 65 74 50 35 01 00 4D 00"},
    };
    // The count is taken anew for each case and the result compared with a list of one, so an
    // extra block fails the case as surely as a wrong one.
    for (const auto &c : cases) {
        const size_t before = server_->commands().size();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(SentAfter(before), std::vector<std::string>{c.hex}) << c.what;
    }
    // The result word is the caller's: nothing is written into it.
    EXPECT_EQ(result, 0x55AA);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(NetPodServiceExports, ServiceReadsFillTheCallersBuffers) {
    const SHORT h = Connect("QX31", 30);
    size_t before = server_->commands().size();
    int16_t value = 0;
    // A 0 in this place reads the calibration into value; the 1 in the test above writes it.
    EXPECT_EQ(QXImageCalibration(h, nullptr, 0, &value), 0);
    EXPECT_EQ(value, 321);
    // Larger than the 64 bytes asked for, so that byte 64 can show whether the read went past the
    // length it was given.
    BYTE buffer[80];
    std::memset(buffer, 0, sizeof buffer);
    // The length works both ways: the room in the buffer going in, the bytes received coming out.
    int32_t length = 64;
    EXPECT_EQ(QXReadE13BSignal(h, nullptr, buffer, &length), 0);
    EXPECT_EQ(length, 64);
    EXPECT_EQ(buffer[63], 0x55);
    EXPECT_EQ(buffer[64], 0);
    length = 32;
    EXPECT_EQ(QXReadCMC7Signal(h, nullptr, buffer, &length), 0);
    EXPECT_EQ(buffer[31], 0x77);
    EXPECT_EQ(QXReadTimeSampleMICR(h, nullptr, 3, buffer, 16), 0);
    EXPECT_EQ(buffer[15], 0x22);
    EXPECT_EQ(QXReadTrimmerMICR(h, nullptr, 4, buffer, 10), 0);
    // One block for each of the five reads, in the order of the calls: "read" and a digit, then
    // what the read needs. The CMC7 request carries its length of 32 as 20 00 00 00, while the
    // E13B request carries none, so the unit alone decides how much it sends.
    EXPECT_EQ(SentAfter(before), (std::vector<std::string>{"72 65 61 64 33", "72 65 61 64 31",
                                                           "72 65 61 64 37 20 00 00 00", "72 65 61 64 35 03 10 00",
                                                           "72 65 61 64 32 04 0A 00"}));
    // An E13B signal longer than the caller's buffer is refused, not copied.
    length = 16;
    EXPECT_EQ(QXReadE13BSignal(h, nullptr, buffer, &length), -2);
    // The length comes back as 0, so a caller that goes by it takes nothing from the buffer.
    EXPECT_EQ(length, 0);
    // The rest of it still waits on the link, which is closed: the
    // disconnect frees the handle and says so.
    EXPECT_EQ(QXSetUnitSpeed(h, nullptr, 2), -3);
    EXPECT_EQ(QXDisconnect(h, nullptr), -3);
    // -1000 and no longer -3: the handle itself is gone now, although the disconnect reported an
    // error. It must not be disconnected again.
    EXPECT_EQ(QXSetUnitSpeed(h, nullptr, 2), -1000);
}

TEST_F(NetPodServiceExports, PrintStringsAndTheirRefusals) {
    const SHORT h = Connect("QX31", 30);
    // Each block starts with 'L', the format 'N', the text's length as 02 00 and the text. The
    // counter puts 01 at offset 8, then 1000 as E8 03 00 00 and the step 5. The limit adds 01 at
    // offset 15, then 2000 as D0 07 00 00 and 7.
    const struct {
        const char *what;
        std::function<QX_Reply()> call;
        const char *head;  // the first 24 of the 180 bytes; the rest are zero
    } cases[] = {
        {"plain", [&] { return QXLoadString(h, nullptr, 'N', 2, "AB"); },
         "4C 4E 02 00 41 42 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"counter", [&] { return QXLoadStringWithCounterEx(h, nullptr, 'N', "AB", 2, 1000, 5); },
         "4C 4E 02 00 41 42 00 00 01 E8 03 00 00 05 00 00 00 00 00 00 00 00 00 00"},
        {"counter with limit", [&] { return QXLoadStringWithCounterLimit(h, nullptr, 'N', "AB", 2, 1000, 5, 2000, 7); },
         "4C 4E 02 00 41 42 00 00 01 E8 03 00 00 05 00 01 D0 07 00 00 07 00 00 00"},
    };
    for (const auto &c : cases) {
        const size_t before = server_->commands().size();
        EXPECT_EQ(c.call(), 0) << c.what;
        const auto sent = After(*server_, before);
        // Fatal, as is the next check: the iterators below run 24 bytes into the first block,
        // which has to exist and be that long.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        ASSERT_EQ(sent[0].size(), 180u) << c.what;
        EXPECT_EQ(Hex(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 24)), c.head) << c.what;
        // 180 less the 24 bytes compared above is 156, so all the rest has to be zero.
        EXPECT_EQ(std::count(sent[0].begin() + 24, sent[0].end(), 0), 156) << c.what;
    }
    // Refused before anything goes out: a format the printer has not, a
    // text longer than its field.
    const size_t before = server_->commands().size();
    EXPECT_EQ(QXLoadString(h, nullptr, 'X', 2, "AB"), -57);
    EXPECT_EQ(QXLoadString(h, nullptr, 'N', 151, std::string(151, 'A').c_str()), -9);
    EXPECT_EQ(server_->commands().size(), before);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(NetPodServiceExports, HistoryOfTheUnitTheHandleNames) {
    // Two units: the history of each handle comes from its own unit.
    const SHORT first = Connect("QX31", 30);
    // Moved out of the fixture because the next Connect puts its own server into server_, which
    // would end this one while its handle is still open.
    auto firstServer = std::move(server_);
    const SHORT second = Connect("QX120", 129);
    ASSERT_NE(first, second);
    const size_t firstBefore = firstServer->commands().size();
    const size_t secondBefore = server_->commands().size();
    uint8_t record[64];
    // A filler the unit's counting bytes do not have at this place, so byte 40 shows whether the
    // copy stopped at the size asked for.
    std::memset(record, 0xEE, sizeof record);
    // The first two bytes are the size the caller has room for, low byte first: 40 and 0. The copy
    // then covers them too, which is why record[1] becomes 1.
    record[0] = 40;
    record[1] = 0;
    EXPECT_EQ(QXHistoryCommand(first, nullptr, 1, record), 0);
    // The unit's 512 bytes count up from 0; 40 of them are copied, the
    // size word included.
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(record[39], 39);
    EXPECT_EQ(record[40], 0xEE);
    const auto sentFirst = After(*firstServer, firstBefore);
    ASSERT_EQ(sentFirst.size(), 1u);
    EXPECT_EQ(Hex(sentFirst[0]), "68 31");
    // The second unit was connected last, so an export that used the latest connection would have
    // raised this count.
    EXPECT_EQ(server_->commands().size(), secondBefore);
    // An unknown command and a missing record have answers of their own, -60 and -61.
    EXPECT_EQ(QXHistoryCommand(first, nullptr, 3, record), -60);
    EXPECT_EQ(QXHistoryCommand(first, nullptr, 1, nullptr), -61);
    EXPECT_EQ(QXDisconnect(second, nullptr), 0);
    EXPECT_EQ(QXDisconnect(first, nullptr), 0);
    // TearDown of the fixture knows only server_, so the server moved out is stopped here, after
    // its handle is closed.
    firstServer->stop();
}

TEST_F(NetPodServiceExports, ReserveAndReleaseActOnTheUnitTheHandleNames) {
    // Two units: the first handle's reservation goes to the first unit,
    // not to the one opened last.
    const SHORT first = Connect("QX31", 30);
    auto firstServer = std::move(server_);
    const SHORT second = Connect("QX120", 129);
    ASSERT_NE(first, second);
    // Both handles take a turn as the named one, so neither "the first" nor "the last" unit can
    // pass for the right one.
    for (const SHORT h : {first, second}) {
        // Adds the handle to a failure's message; without it the two rounds could not be told
        // apart.
        SCOPED_TRACE(h);
        qxsim::NetPodServer &named = h == first ? *firstServer : *server_;
        qxsim::NetPodServer &other = h == first ? *server_ : *firstServer;
        const size_t namedBefore = named.commands().size();
        const size_t otherBefore = other.commands().size();
        EXPECT_EQ(QXUnitReserve(h, nullptr, 0x01020304), 0);
        EXPECT_EQ(QXUnitRelease(h, nullptr), 0);
        const auto sent = After(named, namedBefore);
        ASSERT_EQ(sent.size(), 2u);
        // "setR1", the PC's address in 16 bytes, the time-out; "setR2"
        // and the address.
        ASSERT_EQ(sent[0].size(), 25u);
        EXPECT_EQ(std::string(sent[0].begin(), sent[0].begin() + 5), "setR1");
        // The time-out 0x01020304 with its low byte first, at offset 21: 5 bytes of "setR1" and 16
        // of address come before it, which with these 4 makes 25. The release has no time-out and
        // ends at 21.
        EXPECT_EQ(Hex(std::vector<uint8_t>(sent[0].begin() + 21, sent[0].end())), "04 03 02 01");
        ASSERT_EQ(sent[1].size(), 21u);
        EXPECT_EQ(std::string(sent[1].begin(), sent[1].begin() + 5), "setR2");
        EXPECT_EQ(other.commands().size(), otherBefore);
    }
    EXPECT_EQ(QXDisconnect(second, nullptr), 0);
    EXPECT_EQ(QXDisconnect(first, nullptr), 0);
    firstServer->stop();
}

TEST_F(NetPodServiceExports, AStringLoadedWithTheCartridgeCheckTakesTheUnitsDropCounter) {
    // The check is switched on by the settings, so they are written before the connection and
    // before the string is loaded.
    WriteSettings("[Global]\nCheckCartridge=True\n");
    QxCartridge().mode = -1;
    const SHORT h = Connect("QX170", 169);
    const size_t before = server_->commands().size();
    EXPECT_EQ(QXLoadString(h, nullptr, 'N', 3, "ABC"), 0);
    const auto sent = After(*server_, before);
    // One export, two commands: the history is asked for with "h1" before the string goes out with
    // 'L'. The tests above, without this setting, see the string alone.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Hex(sent[0]), "68 31");
    EXPECT_EQ(sent[1][0], 'L');
    // The 56-byte record of a QX170 unit keeps the drops at offset 48; the
    // unit's bytes 48 to 51 are 30 31 32 33.
    EXPECT_EQ(InkDropCount(), 0x33323130);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(NetPodServiceExports, FirmwareLinesWithTheHostsProgress) {
    const SHORT h = Connect("QX31", 30);
    const std::string fw = folder_ + "fw.dwl";
    // The last two records share a line with two spaces between them, so the expected blocks show
    // that records are split at any white space and that no empty record comes of it.
    std::ofstream(fw) << "S0AA\nS1BB  S9CC\n";
    const size_t before = server_->commands().size();
    EXPECT_EQ(QXDownloadFirmware(h, nullptr, fw.c_str(), &CollectProgress), 0);
    // The first record goes out under 'I', the later ones under 'i', and 'W' closes the download
    // without data.
    EXPECT_EQ(SentAfter(before), (std::vector<std::string>{"64 77 6C 49 53 30 41 41", "64 77 6C 69 53 31 42 42",
                                                           "64 77 6C 69 53 39 43 43", "64 77 6C 57"}));
    // The host gets the text of each record without the command in front; the closing command is
    // not reported.
    EXPECT_EQ(g_progress, (std::vector<std::string>{"S0AA", "S1BB", "S9CC"}));
    // A file that cannot be opened sends nothing.
    const size_t after = server_->commands().size();
    EXPECT_EQ(QXDownloadFirmware(h, nullptr, (folder_ + "none.dwl").c_str(), &CollectProgress), -63);
    EXPECT_EQ(server_->commands().size(), after);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

namespace {
// The 32-bit counter at an offset of the simulated unit's history, whose
// bytes count up from 0.
int32_t F(int offset) {
    // Low byte first, so offset 4 gives 0x07060504. The casts to unsigned come before the shifts,
    // as a signed value shifted into the top bit would be out of range.
    return static_cast<int32_t>(static_cast<uint32_t>(offset) | static_cast<uint32_t>(offset + 1) << 8 |
                                static_cast<uint32_t>(offset + 2) << 16 | static_cast<uint32_t>(offset + 3) << 24);
}
} // namespace

TEST_F(NetPodServiceExports, UnitHistoryTakesTheCountersOfTheNetPodModel) {
    struct Expect {
        // A pointer to a member lets one table name different counters and one loop compare them;
        // it fits only fields of type int32_t.
        int32_t QX_UNIT_HISTORY::*field;
        int32_t value;
    };
    // -7 is the filler set below and stands for a field the model does not supply and the call
    // leaves alone. For the QX170, jam_total is the sum of jam_2 and jam_3, added as unsigned to
    // keep clear of signed overflow. Its day and month are the single bytes 24 and 25, and the
    // year is the two bytes 26 and 27, low byte first: 0x1B1A.
    const struct {
        const char *unit;
        int16_t model;
        std::vector<Expect> fields;
    } cases[] = {
        {"QX31", 30,
         {{&QX_UNIT_HISTORY::doc_processed, F(4)}, {&QX_UNIT_HISTORY::doc_retained, F(16)},
          {&QX_UNIT_HISTORY::doc_printed, F(8)}, {&QX_UNIT_HISTORY::doc_stamped, F(12)},
          {&QX_UNIT_HISTORY::jam_total, F(20)}, {&QX_UNIT_HISTORY::micr_err, F(24)},
          {&QX_UNIT_HISTORY::power_on_count, F(32)}, {&QX_UNIT_HISTORY::work_time, F(36)},
          {&QX_UNIT_HISTORY::misc_count_5, -7}, {&QX_UNIT_HISTORY::first_power_on_day, -7}}},
        {"QX170", 169,
         {{&QX_UNIT_HISTORY::doc_processed, F(4)}, {&QX_UNIT_HISTORY::doc_retained, -7},
          {&QX_UNIT_HISTORY::doc_printed, F(40)}, {&QX_UNIT_HISTORY::doc_stamped, F(44)},
          {&QX_UNIT_HISTORY::jam_total, static_cast<int32_t>(static_cast<uint32_t>(F(16)) + static_cast<uint32_t>(F(20)))},
          {&QX_UNIT_HISTORY::jam_2, F(16)}, {&QX_UNIT_HISTORY::jam_3, F(20)},
          {&QX_UNIT_HISTORY::misc_count_1, F(12)}, {&QX_UNIT_HISTORY::micr_err, F(28)},
          {&QX_UNIT_HISTORY::doc_cmc7_err, -7}, {&QX_UNIT_HISTORY::doc_e13b_err, F(28)},
          {&QX_UNIT_HISTORY::power_on_count, F(36)}, {&QX_UNIT_HISTORY::work_time, F(32)},
          {&QX_UNIT_HISTORY::misc_count_5, F(48)}, {&QX_UNIT_HISTORY::first_power_on_day, 24},
          {&QX_UNIT_HISTORY::first_power_on_month, 25}, {&QX_UNIT_HISTORY::first_power_on_year, 0x1B1A}}},
    };
    for (const auto &c : cases) {
        const SHORT h = Connect(c.unit, c.model);
        QX_UNIT_HISTORY history;
        // Walks the record as a row of int32_t from the first field to the last, which holds only
        // while the fields between are of that type too. A field of another type needs this loop
        // changed.
        for (int32_t *p = &history.size; p <= &history.first_power_on_year; ++p)
            *p = -7;
        // Set after the loop, which has just written -7 over it as well.
        history.size = sizeof history;
        const size_t before = server_->commands().size();
        EXPECT_EQ(QXUnitHistory(h, nullptr, &history), 0) << c.unit;
        EXPECT_EQ(SentAfter(before), std::vector<std::string>{"68 31"}) << c.unit;
        for (const auto &e : c.fields)
            EXPECT_EQ(history.*e.field, e.value) << c.unit << " field at " << (&(history.*e.field) - &history.size);
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
        // The next case connects another model, so the server and the client's state are dropped
        // here, after the handle is closed.
        server_->stop();
        server_.reset();
        ResetClientForTests();
    }
}
