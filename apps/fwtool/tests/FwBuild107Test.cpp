// The multi-processor, FPGA sector, join, check-word and ROJ builders.
#include <gtest/gtest.h>

#include "FwBuild.h"
#include "FwRecords.h"
#include "FwTestSupport.h"

using namespace fwdwl;
using fwtest::Lines;

namespace {
// Builds one record with its checksum, so inputs and expected lines come from the same formatter
// and the tests only spell out the checksums that matter to them.
std::string Rec(uint16_t a, std::vector<uint8_t> d, uint8_t type = 0) { return FormatHexRecord(a, type, d.data(), d.size()); }
// Counting bytes from first, wrapping after 255. A different first value tells the records of the
// parts from one another in the output.
std::vector<uint8_t> Bytes(int n, uint8_t first = 0) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + i));
    return v;
}
} // namespace

TEST(FwBuild107, MultiCpuSectionsInOrderAndTheSorterFromAddress1000) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    MultiCpuInputs in;
    in.family = 10;
    in.output = s.path("multi.dwl");
    in.primary = {true, s.writeLines("p.hex", {Rec(0x0100, Bytes(32)), ":00000001FF"})};
    // The record at 0x0800 must be missing from the output: the sorter's part starts at 0x1000.
    in.sorter = {true, s.writeLines("s.hex", {Rec(0x0800, Bytes(32)), Rec(0x1000, Bytes(32, 1)), ":00000001FF"})};
    in.e13b = {true, s.writeLines("e.hex", {Rec(0x0200, Bytes(32, 2)), ":00000001FF"})};
    // The file exists and is sound, but its flag is false, so no section may appear for it.
    in.feeder = {false, s.writeLines("f.hex", {Rec(0x0300, Bytes(32)), ":00000001FF"})};
    ASSERT_TRUE(BuildMultiCpu(in, sink));
    // Each part opens with its own WD line and closes with its own end record.
    const std::vector<std::string> expected = {
        "WD00", Rec(0x0100, Bytes(32)), ":00000001FF",
        "WD03", Rec(0x1000, Bytes(32, 1)), ":00000001FF",
        "WD06", Rec(0x0200, Bytes(32, 2)), ":00000001FF",
    };
    EXPECT_EQ(Lines(in.output), expected);
    EXPECT_TRUE(sink.saw("File DWL Created"));
    std::string why;
    EXPECT_TRUE(ValidateDwlFile(in.output, &why)) << why;
}

TEST(FwBuild107, Qx900PrimaryCpuMovesThe7F40RecordBeforeItsEnd) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    // A full 32-byte record at 0x7F40, placed in the middle of the input so that the move can be
    // seen.
    const std::string r7f40 = ":207F4000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE1";
    MultiCpuInputs in;
    in.family = 5;
    in.output = s.path("qx900.dwl");
    in.primary = {true, s.writeLines("p.hex", {Rec(0x0000, Bytes(32)), r7f40, Rec(0x8000, Bytes(32)), ":00000001FF"})};
    ASSERT_TRUE(BuildMultiCpu(in, sink));
    // The record at 0x7F40 comes last, just before the end record. The address record in front of
    // it sets the upper 16 bits to zero, so that it lands at 0x7F40 whatever upper address was in
    // force before.
    const std::vector<std::string> expected = {"WD00", Rec(0x0000, Bytes(32)), Rec(0x8000, Bytes(32)),
                                               ":020000040000FA", r7f40, ":00000001FF"};
    EXPECT_EQ(Lines(in.output), expected);
    EXPECT_TRUE(sink.saw("End"));
}

TEST(FwBuild107, MultiCpuRefusesABadPartAndLeavesNoFile) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    MultiCpuInputs in;
    in.family = 10;
    in.output = s.path("multi.dwl");
    // The bytes of an end record add up to 1, so its checksum is 0xFF. With FE the whole part is
    // refused, although its data record is sound.
    in.primary = {true, s.writeLines("p.hex", {Rec(0x0100, Bytes(32)), ":00000001FE"})};
    EXPECT_FALSE(BuildMultiCpu(in, sink));
    EXPECT_FALSE(fwtest::Exists(in.output));
    EXPECT_FALSE(sink.saw("File DWL Created"));
    // With no output name the build stops with a message of its own.
    in.output.clear();
    EXPECT_FALSE(BuildMultiCpu(in, sink));
    EXPECT_TRUE(sink.saw("FILE Name MISSING !!! File not created !!!!"));
}

TEST(FwBuild107, SectorOffsetAndJoinOfShortRecords) {
    fwtest::Scratch s;
    auto mcs = s.writeLines("a.mcs", {":020000040001F9", ":10000000000102030405060708090A0B0C0D0E0F78",
                                 ":10001000101112131415161718191A1B1C1D1E1F68", ":00000001FF"});
    auto out = s.path("final.dwl");
    uint32_t end = 0;
    // The offset counts 64 KB sectors and is added to the upper address: 1 + 2 = 3, and the
    // checksum of the address record becomes 0xF7. The two 16-byte records touch at 0x0010, so
    // they are written as one of 32 bytes.
    ASSERT_TRUE(AppendHexWithOffset(mcs, out, 2, false, &end));
    EXPECT_EQ(Lines(out), (std::vector<std::string>{
                              ":020000040003F7",
                              ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0"}));
    // end is the address after the last data: sector 3, offset 0, plus 32 bytes.
    EXPECT_EQ(end, 3u * 65536u + 0u + 32u);
}

TEST(FwBuild107, ShortRecordsJoinOnlyWithContiguousData) {
    fwtest::Scratch s;
    auto a = Rec(0x0000, Bytes(16));
    // The record before it ends at 0x0010 and this one starts at 0x0020. It ends at 0x0030, while
    // the tail starts at 0x0040, so no two data records touch.
    auto gap = Rec(0x0020, Bytes(16, 16));
    auto tail = Rec(0x0040, Bytes(8));
    // A short record before an address record, one before a gap, a short
    // last record: none of them is joined or lost.
    auto mcs = s.writeLines("a.mcs", {a, ":020000040000FA", a, gap, tail});
    auto out = s.path("final.dwl");
    uint32_t end = 0;
    ASSERT_TRUE(AppendHexWithOffset(mcs, out, 0, true, &end));
    EXPECT_EQ(Lines(out), (std::vector<std::string>{a, ":020000040000FA", a, gap, tail}));
    // The last record is counted as 32 bytes although it holds 8, so end is 0x60 and not 0x48.
    EXPECT_EQ(end, 0x40u + 32u);
}

TEST(FwBuild107, ControlCodeAfterTheDataAndBeforeIt) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    std::vector<std::string> mcs = {":020000040000FA"};
    // Nine records of 32 bytes, the last at 0x0100, so the data ends at 0x0120.
    for (uint16_t a = 0; a <= 0x100; a += 0x20) mcs.push_back(Rec(a, Bytes(32)));
    mcs.push_back(":00000001FF");
    auto file = s.writeLines("a.mcs", mcs);
    auto fin = s.path("sector.dwl");
    FpgaSectorBuilder b;
    // The data goes to sector 3, and the control code "ABC" to offset 0x0200 of the same sector,
    // beyond the data's end at 0x0120.
    SectorAdd add{fin, file, "3", false, '0', true, "3", "0200", "ABC"};
    ASSERT_TRUE(b.add(add, sink));
    ASSERT_TRUE(b.finish(fin));
    auto lines = Lines(fin);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], ":020000040003F7");
    // The address record is written again in front of the control code, so the code's place does
    // not depend on the records before it.
    EXPECT_EQ(lines[lines.size() - 3], ":020000040003F7");
    // The code is stored as ASCII, 41 42 43, and filled with zeros to 16 bytes.
    EXPECT_EQ(lines[lines.size() - 2], ":100200004142430000000000000000000000000028");
    EXPECT_EQ(lines.back(), ":00000001FF");
    ASSERT_EQ(sink.lines.size(), 2u);
    // The reported address is in hex and is the one after the data: 0x30000 + 0x0100 + 0x20 =
    // 0x30120.
    EXPECT_EQ(sink.lines[0], "--Ultimo indirizzo MCS: -- 30120  -- Nome File : " + file + "  --");

    FpgaSectorBuilder again;
    // 0x0100 lies inside the data, which reaches 0x0120, so the code would overwrite image bytes.
    add.ctlAddress = "0100";
    EXPECT_FALSE(again.add(add, sink));
    EXPECT_TRUE(sink.saw("Indirizzo del codice di controllo errato...."));
    // The first builder had finished a file at this path. After the refused add nothing is left
    // there, so an old result cannot be taken for the new one.
    EXPECT_FALSE(fwtest::Exists(fin));
}

TEST(FwBuild107, CheckWordFileHoldsEveryLineOnceAndReplacesTheOldWord) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    auto f = s.writeLines("cfg.dwl", {"AB"});
    ASSERT_TRUE(CreateCrcFile(f, sink));
    // "AB\n": 0x4241 + 0x000A, two's complement.
    EXPECT_EQ(Lines(f), (std::vector<std::string>{"FRC : 0xbdb5", "AB"}));
    EXPECT_TRUE(sink.saw("File Create!"));
    // Run again on its own output: the old word goes, the lines stay once.
    s.write("cfg.dwl", std::string("FRC : 0x1234\r\nAB\r\nCD\r\n"));
    ASSERT_TRUE(CreateCrcFile(f, sink));
    auto lines = Lines(f);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "AB");
    EXPECT_EQ(lines[2], "CD");
    // The input lines end in CR LF, but only the LF is counted. The old FRC line is left out of
    // the sum as well. The total is 0x8698, so the word is 0x7968.
    uint16_t sum = 0x4241 + 0x000A + 0x4443 + 0x000A;
    char want[32];
    snprintf(want, sizeof want, "FRC : %#04x", static_cast<uint16_t>(0x10000 - sum));
    EXPECT_EQ(lines[0], want);
    EXPECT_FALSE(CreateCrcFile(s.path("none.dwl"), sink));
    EXPECT_TRUE(sink.saw("File not selected!"));
}

TEST(FwBuild107, RojRewritesLinearRecordsAndIsNotAppendedOnARerun) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    auto in = s.writeLines("fw.hex", {Rec(0, Bytes(4)), ":00000001FF", ":020000040023D7", Rec(0x10, Bytes(4)), ":00000001FF"});
    std::string out;
    ASSERT_TRUE(ConvertHexToRoj(in, &out, sink));
    EXPECT_EQ(out, s.path("fw.ROJ"));
    // What stands before the linear address record, including the first end record, is not carried
    // over. The upper address 0x0023 is rewritten as 0x0006 with a new checksum, and the data
    // record passes unchanged.
    const std::vector<std::string> expected = {":020000040006F4", Rec(0x10, Bytes(4)), ":00000001FF"};
    EXPECT_EQ(Lines(out), expected);
    ASSERT_TRUE(ConvertHexToRoj(in, &out, sink));
    EXPECT_EQ(Lines(out), expected);
    // The message is about the extension, so ".Hex" in mixed case is not taken for ".hex".
    EXPECT_FALSE(ConvertHexToRoj(s.path("fw.Hex"), &out, sink));
    EXPECT_TRUE(sink.saw("Bad Extension File !!!"));
}

TEST(FwBuild107, JoinMotAndTheQx120Filter) {
    fwtest::Scratch s;
    auto boot = s.writeLines("boot.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9"});
    auto prog = s.writeLines("prog.mot", {"S00600004844521B", "S804000000FB"});
    auto out = s.path("JOIN.mot");
    ASSERT_TRUE(JoinMotFiles(boot, prog, out));
    // The second run must replace the first result; appending would double the lines.
    ASSERT_TRUE(JoinMotFiles(boot, prog, out));
    // One header is kept. The second file's header is dropped and its end record closes the joined
    // file.
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"S00600004844521B",
                                                    "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9"}));
    auto hex = s.writeLines("q.hex", {Rec(0x0040, Bytes(4)), Rec(0x0080, Bytes(4)), ":020000040001F9", Rec(0x1000, Bytes(4)),
                                 Rec(0xD000, Bytes(4)), ":00000001FF"});
    // The output starts with a WD00 line. Of the input, the record at 0x0040 and the one at offset
    // 0xD000 after the address record are dropped; the rest keep their order.
    ASSERT_TRUE(FilterWD00(hex, s.path("q.dwl")));
    EXPECT_EQ(Lines(s.path("q.dwl")), (std::vector<std::string>{"WD00", Rec(0x0080, Bytes(4)), ":020000040001F9",
                                                                Rec(0x1000, Bytes(4)), ":00000001FF"}));
}
