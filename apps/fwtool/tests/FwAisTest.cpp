// The expansion board's serial boot against an AIS ROM on a pty.
#include <gtest/gtest.h>

#include "FwAis.h"
#include "FwTestSupport.h"
#include "PtyBoard.h"

using namespace fwdwl;

namespace {
// The whole line must be equal; a part of it is not enough.
bool Has(const std::vector<std::string> &lines, const std::string &l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}
// Only the silence cases wait this out; it stays well above any delay of
// the board thread.
AisTimings Silence() {
    AisTimings t;
    t.readTotalMs = 4000;
    return t;
}
} // namespace

// Both letter cases and line breaks between digits are accepted. An odd number of digits, a
// non-hex letter and a blank within the text are each refused.
TEST(FwAis, HexTextAndCount) {
    std::vector<uint8_t> b;
    ASSERT_TRUE(ParseAisHex("0A1B2C", &b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0x0A, 0x1B, 0x2C}));
    ASSERT_TRUE(ParseAisHex("0a1b\r\n2C\r\n", &b));
    EXPECT_EQ(b.size(), 3u);
    EXPECT_FALSE(ParseAisHex("0A1B2", &b));
    EXPECT_FALSE(ParseAisHex("0A\r1G", &b));
    EXPECT_FALSE(ParseAisHex("0A 1", &b));
    const uint8_t rx[6] = {'R', 'X', 0x00, 0x00, 0x01, 0x2C};
    // The count is the four bytes after "RX", highest first: 0x0000012C is 256 + 44 = 300.
    EXPECT_EQ(AisRxCount(rx), 300u);
}

TEST(FwAis, ProgrammerAndImageOk) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    fwtest::PtyBoard board;
    auto first = s.write("prog.ais", std::string(101, 'p'));   // the last odd byte stays
    auto second = s.write("image.ais", "0A1B2C\r\n");
    fwtest::AisConfig c;
    // One less than the 101 bytes in the file, so the board gets its full programmer only if the
    // even part is sent and nothing more.
    c.firstBytes = 100;
    // Counts decoded bytes: the six hex digits of the image make three.
    c.secondBytes = 3;
    board.startAis(c);
    EXPECT_EQ(UartBootAis(board.device(), first, second, sink), 1);
    EXPECT_EQ(board.image(), (std::vector<uint8_t>{0x0A, 0x1B, 0x2C}));
    for (const char *l : {"BOOTME", "DONE", "dvkboot", "Ricezione OK!", "Cancellazione Flash Ok", "Programmazione Flash Ok"})
        EXPECT_TRUE(Has(sink.history, l)) << l;
    EXPECT_TRUE(sink.saw("ValoreAtteso : 3"));
    EXPECT_TRUE(sink.saw("Valore Ricevuto : 3"));
}

// Each case breaks one step of the exchange and leaves the others in order, so the expected line
// shows where the boot stopped. In the erase column 0x06 is ASCII ACK, 0x15 is NAK and -1 is no
// answer. No case may go on to report a programmed flash.
TEST(FwAis, KoPaths) {
    struct Case {
        const char *name;
        fwtest::AisConfig board;
        const char *line;
        bool silence;
    } cases[] = {
        {"count differs", {"BOOTME", 4, 3, 4, 0x06, true}, "Ricezione KO!", false},
        {"erase refused", {"BOOTME", 4, 3, -1, 0x15, true}, "Cancellazione Flash Ko", false},
        {"program fails", {"BOOTME", 4, 3, -1, 0x06, false}, "Programmazione Flash Ko", false},
        {"no erase answer", {"BOOTME", 4, 3, -1, -1, true}, "Non ho letto ne' ack ne' nack", true},
        {"split BOOTME", {"xxBOOTME", 4, 3, -1, 0x06, true}, "Uart Boot Failed!", true},
    };
    for (const auto &c : cases) {
        fwtest::Scratch s;
        fwtest::RecordingSink sink;
        fwtest::PtyBoard board;
        auto first = s.write("prog.ais", "abcd");
        auto second = s.write("image.ais", "0A1B2C");
        board.startAis(c.board);
        // Only cases that end in a timeout get the longer read limit; the rest run with the
        // default timings.
        EXPECT_EQ(UartBootAis(board.device(), first, second, sink, c.silence ? Silence() : AisTimings{}), 0) << c.name;
        EXPECT_TRUE(Has(sink.history, c.line)) << c.name;
        EXPECT_FALSE(Has(sink.history, "Programmazione Flash Ok")) << c.name;
    }
}

TEST(FwAis, BadImageIsRefusedBeforeTheBoardHearsAByte) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    fwtest::PtyBoard board;
    fwtest::AisConfig c;
    c.firstBytes = 4;
    c.secondBytes = 3;
    board.startAis(c);
    auto first = s.write("prog.ais", "abcd");
    // The fault sits in the last digits, so the zero byte count below shows that the whole image
    // is checked before anything is sent.
    auto second = s.write("image.ais", "0A1BZZ");
    EXPECT_EQ(UartBootAis(board.device(), first, second, sink, AisTimings{}), 0);
    EXPECT_EQ(board.bytesSeen(), 0u);
    EXPECT_TRUE(sink.saw("File Ais non valido!"));
    // The port and the image are both missing here, and the port error must be among the messages.
    EXPECT_EQ(UartBootAis(s.path("no-port"), first, s.path("none"), sink, AisTimings{}), 0);
    EXPECT_TRUE(sink.saw("Errore Apertura Porta Com"));
}

// The programmer loses its last 32 characters and the image its first 200, and the jump text goes
// between what is left: 40 + 16 + 6 characters.
TEST(FwAis, JoinCutsTheProgrammerAndTheImageHead) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    const std::string first = s.write("p.ais", std::string(40, 'A') + std::string(32, 'B'));
    const std::string second = s.write("i.ais", std::string(200, 'C') + "0A1B2C");
    const std::string out = s.path("AisJoined.ais");
    // The output already exists with other content; the exact comparison below fails if any of it
    // survives the new join.
    s.write("AisJoined.ais", "an older join, longer than the new one ...........................................");
    ASSERT_TRUE(JoinAisFiles(first, second, out, sink));
    EXPECT_EQ(fwtest::Read(out), std::string(40, 'A') + "5853590510810000" + "0A1B2C");
    EXPECT_TRUE(sink.boxes.empty());
    // Files shorter than the cuts leave only the jump.
    const std::string tiny = s.write("t.ais", "AB");
    ASSERT_TRUE(JoinAisFiles(tiny, tiny, out, sink));
    EXPECT_EQ(fwtest::Read(out), "5853590510810000");
    // A missing input gives one error box and leaves the earlier output as it was, which the read
    // further down confirms.
    EXPECT_FALSE(JoinAisFiles(first, s.path("none.ais"), out, sink));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "QxFwDwl utility");
    EXPECT_EQ(sink.boxes[0].text, "File da concatenare nn aperti ");
    EXPECT_EQ(fwtest::Read(out), "5853590510810000");
    // With both inputs present but no folder for the output, the box must name the file and the
    // folder that is missing.
    EXPECT_FALSE(JoinAisFiles(first, second, s.path("no/such/folder/j.ais"), sink));
    EXPECT_EQ(sink.boxes.back().text, "Creazione file Finale KO\n" + s.path("no/such/folder/j.ais") +
                                          ": the folder " + s.path("no/such/folder") + " does not exist");
}
