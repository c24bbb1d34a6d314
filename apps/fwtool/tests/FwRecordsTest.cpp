// Record parsing, padding and the whole-file check of a firmware file.
#include <gtest/gtest.h>

#include "FwRecords.h"
#include "FwTestSupport.h"

using namespace fwdwl;

// Digits are taken up to the first character that isn't hex: "7F40:" gives 7F40 and "00FFx9" gives
// FF. Text without a leading digit gives 0, so a caller can't tell "g1" or an empty string from a
// real zero.
TEST(FwRecords, HexValueStopsAtTheFirstOtherCharacter) {
    struct Case {
        const char *text;
        uint32_t value;
    } cases[] = {{"1F", 0x1F}, {"c0000", 0xC0000}, {"7F40:", 0x7F40}, {"", 0}, {"g1", 0}, {"00FFx9", 0xFF}};
    for (const auto &c : cases) EXPECT_EQ(HexValue(c.text), c.value) << c.text;
}

// An Intel HEX checksum brings the byte sum to zero: 02+04+03 is 09, so F7 is right and F8 is not.
// The type 06 record carries a correct F5, so its type alone gets it refused. A null second
// argument asks for the check without the parsed fields.
TEST(FwRecords, ParseTakesOnlyWholeGoodRecords) {
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {":020000040003F7", true},
        {":00000001FF", true},
        {":10000000001100000000000000000000000000FFE0", true},
        {":020000040003F8", false},                      // checksum
        {":030000040003F7", false},                      // count against length
        {":02000004000G3F7", false},                     // not a hex digit
        {":020000060003F5", false},                      // record type
        {"020000040003F7", false},                       // no colon
        {":0200000400003F7", false},                     // odd digit count
    };
    for (const auto &c : cases) EXPECT_EQ(ParseHexRecord(c.text, nullptr), c.ok) << c.text;
    SRecord s;
    EXPECT_TRUE(ParseSRecord("S2180C00100102030405060708090A0B0C0D0E0F1011121314F9", &s));
    // An S2 record has a three-byte address, here 0C 00 10. Its count of 24 less 3 address bytes
    // and 1 checksum byte leaves the 20 data bytes.
    EXPECT_EQ(s.address, 0xC0010u);
    EXPECT_EQ(s.data.size(), 20u);
    EXPECT_TRUE(ParseSRecord("S804000000FB", nullptr));
    // S-records use the ones' complement of the sum: the bytes add up to 04, so FB is right and FC
    // is not.
    EXPECT_FALSE(ParseSRecord("S804000000FC", nullptr));
    EXPECT_FALSE(ParseSRecord("S2180C00100102", nullptr));
}

TEST(FwRecords, PadRecordFillsShortDataAndRefusesDamagedRecords) {
    // The count grows from 0C to 20 hex, which adds twenty FF bytes. The checksum stays 71 because
    // each FF lowers the byte sum by one modulo 256, and that cancels the twenty added to the
    // count.
    std::string r = ":0C014000000102030405060708090A0B71";
    ASSERT_TRUE(PadRecord(r));
    EXPECT_EQ(r, ":20014000000102030405060708090A0BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF71");
    // The end record has no data and comes through unchanged, yet it counts as a success.
    std::string end = ":00000001FF";
    ASSERT_TRUE(PadRecord(end));
    EXPECT_EQ(end, ":00000001FF");
    // A damaged record is not given a fresh checksum.
    std::string bad = ":0C014000000102030405060708090A0B72";
    EXPECT_FALSE(PadRecord(bad));
    EXPECT_EQ(bad, ":0C014000000102030405060708090A0B72");
}

TEST(FwRecords, CheckRecordFileReadsEveryRecord) {
    fwtest::Scratch s;
    auto good = s.writeLines("good.mcs", {":10000000001100000000000000000000000000FFE0", ":00000001FF"});
    // The second word is good, a later one is not.
    auto bad = s.writeLines("bad.mcs", {":020000040000FA", ":10000000001100000000000000000000000000FFE0", ":0000001FF"});
    // A whole S-record file passes only when asked for as S-records: the caller names the kind,
    // and the check doesn't work it out from the content.
    auto mot = s.writeLines("p.mot", {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                 "S804000000FB"});
    EXPECT_EQ(CheckRecordFile(good, RecordKind::IntelHex), 1);
    EXPECT_EQ(CheckRecordFile(bad, RecordKind::IntelHex), 0);
    EXPECT_EQ(CheckRecordFile(mot, RecordKind::SRecord), 1);
    EXPECT_EQ(CheckRecordFile(mot, RecordKind::IntelHex), 0);
    // A missing file and an empty path give the same 0 as a damaged file.
    EXPECT_EQ(CheckRecordFile(s.path("missing"), RecordKind::IntelHex), 0);
    EXPECT_EQ(CheckRecordFile("", RecordKind::IntelHex), 0);
}

TEST(FwRecords, ValidateDwlTakesEveryWrittenFormAndRefusesFaults) {
    struct Case {
        const char *name;
        // A std::string, because the last case holds a NUL inside the text. Its explicit length of
        // 20 is 6 for the section line, 11 for the record, 1 for the NUL and 2 for the line end.
        std::string text;
        bool ok;
    } cases[] = {
        {"sections", "WD06\r\n:020000040003F7\r\n:00000001FF\r\nWD00\r\n:00000001FF\r\n", true},
        {"three-digit section", "WD131\r\n:00000001FF\r\n", true},
        {"check line", "FRC : 0xbdb5\r\nWD00\r\n:00000001FF\r\n", true},
        {"empty line", "WD00\r\n\r\n:00000001FF\r\n", true},
        {"expansion", "WD30\r\nS2180C00100102030405060708090A0B0C0D0E0F1011121314F9\r\nS804000000FB\r\n", true},
        {"hex text", "WD20\r\n0A1B2C3D\r\n:00000001FF\r\n", true},
        {"no end of line", "WD00\r\n:00000001FF", true},
        {"bad checksum", "WD00\r\n:020000040003F8\r\n", false},
        {"count", "WD00\r\n:030000040003F7\r\n", false},
        {"type", "WD00\r\n:020000060003F5\r\n", false},
        {"one-digit section", "WD6\r\n:00000001FF\r\n", false},
        {"S-record outside 30", "WD00\r\nS804000000FB\r\n", false},
        {"odd hex text", "WD20\r\n0A1\r\n", false},
        {"text", "WD00\r\nhello\r\n", false},
        {"nothing", "\r\n", false},
        {"NUL", std::string("WD00\r\n:00000001FF\0\r\n", 20), false},
    };
    // The reason is only printed when a case fails; its wording is not part of what is tested.
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(ValidateDwlText(c.text, &why), c.ok) << c.name << ": " << why;
    }
}
