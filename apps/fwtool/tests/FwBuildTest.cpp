// The CPU and FPGA builder: pages, sections, compression, fill records,
// the join of two images, the expansion wrapper.
#include <gtest/gtest.h>

#include <random>

#include "FwBuild.h"
#include "FwRecords.h"
#include "FwTestSupport.h"

using namespace fwdwl;
using fwtest::Lines;

namespace {

// 64 hex digits, the data of one 32-byte record of erased flash.
const std::string kFF32 = std::string(64, 'F');

// The reader's side of the compressed image: masks first, then the kept
// bytes; a 0 bit puts the key byte.
std::vector<uint8_t> Decompress(const std::vector<std::string> &dwl, size_t imageBytes, uint8_t key) {
    std::vector<uint8_t> stream;
    for (const auto &l : dwl) {
        HexRecord r;
        // Lines that are not data records are skipped, so the stream is the plain sequence of data
        // bytes.
        if (ParseHexRecord(l, &r) && r.type == 0) stream.insert(stream.end(), r.data.begin(), r.data.end());
    }
    // One 16-bit mask stands for 16 image bytes, with a part group rounded up: 3000 bytes give 188
    // groups, so the kept bytes begin at offset 376.
    const size_t groups = (imageBytes + 15) / 16;
    size_t next = groups * 2;
    std::vector<uint8_t> out;
    for (size_t g = 0; g < groups; ++g) {
        // The mask is stored high byte first, and its top bit stands for the first byte of the
        // group.
        const uint16_t mask = static_cast<uint16_t>(stream.at(2 * g) << 8 | stream.at(2 * g + 1));
        // The size test stops inside the last group when the image is no multiple of 16. Page
        // filling after the kept bytes is never read, and at() throws if the stream is too short.
        for (int i = 0; i < 16 && out.size() < imageBytes; ++i)
            out.push_back(mask & (1u << (15 - i)) ? stream.at(next++) : key);
    }
    return out;
}

// Cuts an image into 16-byte records from address 0 and closes it with an end record; the last
// record may be shorter. The address has 16 bits and no address record is written, so an image
// must not exceed 64 KB.
std::vector<std::string> HexImage(const std::vector<uint8_t> &image) {
    std::vector<std::string> out;
    for (size_t a = 0; a < image.size(); a += 16)
        out.push_back(FormatHexRecord(static_cast<uint16_t>(a), 0, image.data() + a, std::min<size_t>(16, image.size() - a)));
    out.push_back(":00000001FF");
    return out;
}

} // namespace

TEST(FwBuild, TwentyByteRecordGivesOneWholePageInWD06) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    // The count 0x18 covers three address bytes, 20 data bytes and the checksum. The data starts
    // at 0xC0010, in the middle of the first 32-byte line of its page.
    auto cpu = s.writeLines("prog.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                    "S804000000FB"});
    auto out = s.path("prog.dwl");
    ASSERT_EQ(CreateDwlFile(kDwlCpu, cpu, "", out, sink), 1);
    // The block at 0xC0000 goes to WD06 with addresses relative to the block. The page is written
    // whole, as eight lines of 32 bytes: 16 bytes of FF before the data, 16 data bytes in the
    // first line, four in the second, and FF up to 0x00FF.
    const std::vector<std::string> expected = {
        "WD06",
        ":20000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0102030405060708090A0B0C0D0E0F1068",
        ":2000200011121314FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF92",
        ":20004000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC0",
        ":20006000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA0",
        ":20008000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF80",
        ":2000A000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF60",
        ":2000C000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF40",
        ":2000E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF20",
        ":00000001FF",
    };
    EXPECT_EQ(Lines(out), expected);
    // Nothing was made beside the operator's files.
    EXPECT_FALSE(fwtest::Exists(s.path("prog.mhx")));
    EXPECT_FALSE(fwtest::Exists(s.path("prog.fff")));
    std::string why;
    EXPECT_TRUE(ValidateDwlFile(out, &why)) << why;
}

TEST(FwBuild, TopBlockOnlyGivesOneSectionAndOneEndLine) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    // 4 bytes at 0xFC100 and 4 at 0xFFF00: two pages of block 0xFC000.
    // Built with the record routines so the checksums hold.
    auto srec = [](uint32_t a, std::vector<uint8_t> d) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(d.size() + 4), static_cast<uint8_t>(a >> 16),
                                  static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
        b.insert(b.end(), d.begin(), d.end());
        uint8_t sum = 0;
        std::string t = "S2";
        char h[3];
        for (uint8_t v : b) {
            sum = static_cast<uint8_t>(sum + v);
            snprintf(h, sizeof h, "%02X", v);
            t += h;
        }
        // S-records use the one's complement of the sum, unlike the two's complement of hex
        // records. For 1, 2, 3, 4 at 0xFC100 the sum is 08 + 0F + C1 + 00 + 0A = E2, so the
        // checksum is 1D.
        snprintf(h, sizeof h, "%02X", static_cast<uint8_t>(~sum));
        return t + h;
    };
    auto cpu = s.writeLines("top.mot", {"S00600004844521B", srec(0xFC100, {1, 2, 3, 4}), srec(0xFFF00, {5, 6, 7, 8}),
                              "S804000000FB"});
    auto out = s.path("top.dwl");
    ASSERT_EQ(CreateDwlFile(kDwlCpu, cpu, "", out, sink), 1);
    auto lines = Lines(out);
    // One section line, two pages of eight lines, one end record. The empty pages between the two
    // are not written.
    ASSERT_EQ(lines.size(), 1u + 16u + 1u);
    EXPECT_EQ(lines.front(), "WD00");
    EXPECT_EQ(lines.back(), ":00000001FF");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ":00000001FF"), 1);
    EXPECT_EQ(lines[1].substr(0, 7), ":200100");   // 0xFC100 - 0xFC000
    EXPECT_EQ(lines[9].substr(0, 7), ":203F00");   // 0xFFF00 - 0xFC000
}

TEST(FwBuild, CompressionOfZerosIsMasksOnly) {
    fwtest::Scratch s;
    // 64 zero bytes are four groups made of the key byte alone, so the result is four zero masks,
    // eight bytes, and no kept bytes. The rest of the 256-byte page is FF.
    auto fpga = s.writeLines("z.mcs", HexImage(std::vector<uint8_t>(64, 0)));
    auto cmp = s.path("z.cmp");
    ASSERT_TRUE(CompressHexFile(fpga, 0, cmp, '0'));
    auto lines = Lines(cmp);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], ":200000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF8");
    EXPECT_EQ(lines[7], ":2000E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF20");
}

TEST(FwBuild, CompressionMask4001KeepsTheTwoBytes) {
    fwtest::Scratch s;
    // Only byte 1 (0x11) and byte 15 (0xFF) differ from the key 0x00. Counted from the top bit
    // they give 0x4000 + 0x0001 = 0x4001.
    auto fpga = s.writeLines("m.mcs", {":10000000001100000000000000000000000000FFE0", ":00000001FF"});
    auto cmp = s.path("m.cmp");
    ASSERT_TRUE(CompressHexFile(fpga, 0, cmp, '0'));
    // The stream is 40 01 11 FF. The kept FF looks just like the filling after it; only the mask
    // tells the reader that it is data.
    EXPECT_EQ(Lines(cmp).at(0), ":20000000400111FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFAB");
    // With key F the FF byte is the key and 00 bytes are kept.
    ASSERT_TRUE(CompressHexFile(fpga, 0, cmp, 'F'));
    HexRecord r;
    ASSERT_TRUE(ParseHexRecord(Lines(cmp).at(0), &r));
    EXPECT_EQ(r.data[0], 0xFF);
    // Only the last byte equals the key now, so all the mask bits but the lowest are set: 0xFFFE.
    EXPECT_EQ(r.data[1], 0xFE);
}

TEST(FwBuild, CompressedImageRestoresByTheReader) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    // The fixed seed gives the same image on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> image(3000);
    // About two bytes in three are zero, which mixes key bytes and kept bytes within the groups.
    for (auto &b : image) b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
    auto fpga = s.writeLines("f.mcs", HexImage(image));
    auto out = s.path("f.dwl");
    ASSERT_EQ(CreateDwlFile(kDwlFpga, "", fpga, out, sink), 1);
    auto lines = Lines(out);
    EXPECT_EQ(lines.back(), ":00000001FF");
    for (const auto &l : lines) {
        HexRecord r;
        // Each line has to parse as a hex record, so a file built from an FPGA image alone carries
        // no WD line.
        ASSERT_TRUE(ParseHexRecord(l, &r)) << l;
        if (r.type == 0) {
            EXPECT_EQ(r.data.size(), 32u);
        }
    }
    // The round trip checks masks, order and kept bytes together. The size is passed in because
    // the stream does not tell where the filling begins.
    EXPECT_EQ(Decompress(lines, image.size(), 0), image);
}

TEST(FwBuild, FillRecordsCompleteThePage) {
    std::string text = ":020000040000FA\r\n:0C014000000102030405060708090A0B71\r\n";
    ASSERT_TRUE(WriteFillRecords(text));
    // The 12-byte record is widened to 32 bytes, then five records of FF take the page from 0x0160
    // to 0x01FF. The checksum stays 71: the count grows by 20, and 20 bytes of FF take 20 away
    // modulo 256.
    EXPECT_EQ(text,
              ":020000040000FA\r\n"
              ":20014000000102030405060708090A0BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF71\r\n"
              ":20016000" + kFF32 + "9F\r\n:20018000" + kFF32 + "7F\r\n:2001A000" + kFF32 + "5F\r\n:2001C000" + kFF32 +
                  "3F\r\n:2001E000" + kFF32 + "1F\r\n");
    // The last 32 bytes of a page get no fill.
    std::string last = ":2001E000" + kFF32 + "1F\r\n";
    ASSERT_TRUE(WriteFillRecords(last));
    EXPECT_EQ(last, ":2001E000" + kFF32 + "1F\r\n");
}

TEST(FwBuild, OverlappedJoinFailsAndLeavesNoFile) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    auto cpu = s.writeLines("p.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                 "S804000000FB"});
    // An FPGA image placed by its segment record on the CPU's first page.
    std::vector<std::string> fpga = {":02000002C0003C"};
    auto img = HexImage(std::vector<uint8_t>(32, 0x5A));
    fpga.insert(fpga.end(), img.begin(), img.end());
    auto fp = s.writeLines("f.mcs", fpga);
    auto out = s.path("p.dwl");
    EXPECT_EQ(CreateDwlFile(kDwlCpuFpga, cpu, fp, out, sink), 0);
    EXPECT_TRUE(sink.saw("Files are overlapped!! "));
    // A failed join must not leave a half-made file that could be sent to a device.
    EXPECT_FALSE(fwtest::Exists(out));
}

TEST(FwBuild, JoinKeepsAddressOrderAndFlagsLowFpgaData) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    auto cpu = s.writeLines("p.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                 "S804000000FB"});
    // The image has no address record, so it lies at 0x0000, far below the CPU data.
    auto fp = s.writeLines("f.mcs", HexImage(std::vector<uint8_t>(16, 0)));
    auto out = s.path("p.dwl");
    ASSERT_EQ(CreateDwlFile(kDwlCpuFpga, cpu, fp, out, sink), 1);
    auto lines = Lines(out);
    // The compressed image at 0x0000 (its own section), then the CPU page.
    EXPECT_EQ(lines.at(0), "WD00");
    // A single line stands between WD00 and its end record, and WD32 opens the next section.
    EXPECT_EQ(lines.at(2), ":00000001FF");
    EXPECT_EQ(lines.at(3), "WD32");
    auto wd06 = std::find(lines.begin(), lines.end(), "WD06");
    // This must stop the test when WD06 is missing. From there on a single end record may follow,
    // the one that closes the file.
    ASSERT_NE(wd06, lines.end());
    EXPECT_EQ(std::count(wd06, lines.end(), ":00000001FF"), 1);
    EXPECT_EQ(lines.back(), ":00000001FF");
    // FPGA data at a low address is only reported as a line in the sink; the build still succeeds.
    ASSERT_FALSE(sink.lines.empty());
    std::string why;
    EXPECT_TRUE(ValidateDwlFile(out, &why)) << why;
}

TEST(FwBuild, BadInputsAreRefusedWithTheirMessages) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    // The right checksum is F9, so one wrong digit at the end is enough to refuse the file. Two
    // messages are shown, one for the base file and one for the CPU file.
    auto badCpu = s.writeLines("b.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F8"});
    EXPECT_EQ(CreateDwlFile(kDwlCpu, badCpu, "", s.path("b.dwl"), sink), 0);
    EXPECT_TRUE(sink.saw("File Base is not correct !!"));
    EXPECT_TRUE(sink.saw("Cpu file is not correct !!"));
    // The same record as in the mask test, with E1 in place of E0.
    auto badFpga = s.writeLines("b.mcs", {":10000000001100000000000000000000000000FFE1"});
    // Cleared so that a box from the case before cannot satisfy the next check.
    sink.boxes.clear();
    EXPECT_EQ(CreateDwlFile(kDwlFpga, "", badFpga, s.path("b.dwl"), sink), 0);
    EXPECT_TRUE(sink.saw("Fpga file is not correct !!"));
    sink.boxes.clear();
    EXPECT_EQ(CreateDwlFile(kDwlFpga, "", "", s.path("b.dwl"), sink), 0);
    EXPECT_TRUE(sink.saw("File Fpga missing !!"));
    // CPU data outside the seven flash blocks.
    auto low = s.writeLines("l.mot", {"S00600004844521B", "S20800100001020304DD", "S804000000FB"});
    sink.boxes.clear();
    EXPECT_EQ(CreateDwlFile(kDwlCpu, low, "", s.path("l.dwl"), sink), 0);
}

TEST(FwBuild, DialogChoosesTheKindAndWrapsAnExpansionProgram) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    // The four strings are the CPU file, the FPGA file, the expansion file and the output. With
    // all of them empty, the missing output is what gets reported. An empty return value means
    // that nothing was built.
    EXPECT_EQ(BuildCpuFpgaDwl({}, sink), "");
    EXPECT_TRUE(sink.saw("Output File Missing !!!1"));
    sink.boxes.clear();
    EXPECT_EQ(BuildCpuFpgaDwl({"a", "b", "c", s.path("x.dwl")}, sink), "");
    EXPECT_TRUE(sink.saw("Input file non present !!!"));
    auto exp = s.writeLines("exp.mcs", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                   "S804000000FB"});
    sink.boxes.clear();
    // With an expansion file alone the output name may be empty: it is then taken from the input,
    // with .dwl as the extension.
    EXPECT_EQ(BuildCpuFpgaDwl({"", "", exp, ""}, sink), s.path("exp.dwl"));
    EXPECT_EQ(Lines(s.path("exp.dwl")),
              (std::vector<std::string>{"WD30", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9", "S804000000FB"}));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, " ATTENTION");
    std::string why;
    EXPECT_TRUE(ValidateDwlFile(s.path("exp.dwl"), &why)) << why;
    // The S0 header is required: without it the file is refused, although its data record is
    // sound.
    auto noHeader = s.writeLines("nh.mcs", {"S2180C00100102030405060708090A0B0C0D0E0F1011121314F9"});
    sink.boxes.clear();
    EXPECT_EQ(BuildCpuFpgaDwl({"", "", noHeader, ""}, sink), "");
    EXPECT_TRUE(sink.saw("imput File error"));
}

// A sound input and an output that cannot be written: the Part's message,
// and beside it why (the folder missing), not a bare "non created".
TEST(FwBuild, AnOutputThatCannotBeWrittenSaysWhy) {
    fwtest::Scratch s;
    fwtest::RecordingSink sink;
    auto mot = s.writeLines("prog.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                         "S804000000FB"});
    // The folder is never created, so the build can only fail when it comes to write the output.
    const std::string out = s.path("missing") + "/prog.dwl";
    EXPECT_EQ(BuildCpuFpgaDwl({mot, "", "", out}, sink), "");
    EXPECT_TRUE(sink.saw("File .dwl non created !!!\n" + out + ": the folder " + s.path("missing") + " does not exist"))
        << (sink.boxes.empty() ? std::string() : sink.boxes.back().text);
    // An empty text means that nothing stands in the way of writing there, even though the file
    // does not exist yet.
    EXPECT_EQ(OutputProblem(s.path("prog.dwl")), "");
}
