// Record routines of the .dwl firmware files: Intel HEX and S-record
// parsing, checksums, the full-record padding, and the check that a whole
// file is well formed before anything is built from it or sent.
#ifndef QX_FW_RECORDS_H
#define QX_FW_RECORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwdwl {

// Data records this tool writes carry this many bytes.
constexpr size_t kFullDataBytes = 32;
// ":20" + address + type + 64 digits, without the checksum.
constexpr size_t kFullRecordNoChecksum = 73;
inline constexpr const char *kEndLine = ":00000001FF";

struct HexRecord {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
};

struct SRecord {
    char type = '0';        // '0'..'9'
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// Value of the leading hexadecimal digits (either case).
uint32_t HexValue(std::string_view text);
bool IsHexDigit(char c);

// Two's complement of the 8-bit sum.
uint8_t RecordChecksum(const uint8_t *bytes, size_t n);

// Whole-record parse: ':', an even number of hex digits, the count matching
// the length, a known type (00..05) and a right checksum.
bool ParseHexRecord(std::string_view text, HexRecord *out);
// S0..S9 with the one's complement checksum, count matching the length.
bool ParseSRecord(std::string_view text, SRecord *out);

std::string FormatHexRecord(uint16_t address, uint8_t type, const uint8_t *data, size_t n);
inline std::string FormatHexRecord(const HexRecord &r) { return FormatHexRecord(r.address, r.type, r.data.data(), r.data.size()); }

// A data record shorter than 32 bytes becomes a 32-byte record filled with
// FF; other good records stay.  A record that does not parse is refused
// (false, text untouched): padding would re-checksum a damaged record.
bool PadRecord(std::string &record);

// Whitespace-delimited words of a text.
std::vector<std::string> Tokens(std::string_view text);

// Files ---------------------------------------------------------------------------
// Whole file or false (missing, unreadable, larger than the limit).
constexpr size_t kMaxInputFile = 64u << 20;
bool ReadFile(const std::string &path, std::string *out);
bool WriteFile(const std::string &path, std::string_view data, bool append = false);
// Why a file cannot be written at path ("the folder ... does not exist",
// "... cannot be written: ..."), or "" when nothing stands in the way: the
// reason a failed build gives beside its message.
std::string OutputProblem(const std::string &path);
bool ReadTokens(const std::string &path, std::vector<std::string> *out);

enum class RecordKind { IntelHex = 0, SRecord = 1 };
// 1 when every word of the file is a good record of that kind (and there
// is at least one), else 0.
int CheckRecordFile(const std::string &path, RecordKind kind);

// Check of a .dwl before a download: every line is a section header "WD"
// with at least two decimal digits, a good Intel HEX record, a good
// S-record inside section 30, the "FRC" check line as first line, an empty
// line, or the hexadecimal text of a "WD20" file.  *why gets the first
// fault ("line N: ...").
bool ValidateDwlFile(const std::string &path, std::string *why);
bool ValidateDwlText(std::string_view text, std::string *why);

} // namespace fwdwl

#endif // QX_FW_RECORDS_H
