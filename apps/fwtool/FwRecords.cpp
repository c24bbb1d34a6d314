/*
 * Parses and builds the text records of firmware files and checks whole files before they are
 * used. Both record parsers decode the hexadecimal text to bytes first, then test length and
 * checksum, and fill the output only after every test has passed, so a null output turns them into
 * pure checks. CheckRecordFile applies them word by word, while ValidateDwlText goes line by line
 * and remembers which section it is in.
 */
#include "FwRecords.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fwdwl {

namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes of an even run of hex digits; false on any other character.
bool HexBytes(std::string_view digits, std::vector<uint8_t> *out) {
    if (digits.size() % 2) return false;
    out->clear();
    out->reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = Nibble(digits[i]), lo = Nibble(digits[i + 1]);
        // Bytes decoded before the bad digit stay in out, so callers use it only after true.
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

const char kDigits[] = "0123456789ABCDEF";

void PutByte(std::string &s, uint8_t b) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
}

} // namespace

bool IsHexDigit(char c) { return Nibble(c) >= 0; }

// Stops at the first character that is not a digit: "1Fz" gives 0x1F and an empty text gives 0.
// Only the last eight digits count, as earlier ones shift out of the 32 bits.
uint32_t HexValue(std::string_view text) {
    uint32_t v = 0;
    for (char c : text) {
        int n = Nibble(c);
        if (n < 0) break;
        v = v << 4 | static_cast<uint32_t>(n);
    }
    return v;
}

// Chosen so that the bytes and the checksum together sum to 0 modulo 256: 00 00 00 01 gives FF, as
// in kEndLine. A sum of 0 gives 0x100, which the cast turns into 00.
uint8_t RecordChecksum(const uint8_t *bytes, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

bool ParseHexRecord(std::string_view text, HexRecord *out) {
    // Eleven characters make the shortest record: the colon and five bytes in hexadecimal.
    if (text.size() < 11 || text[0] != ':') return false;
    std::vector<uint8_t> b;
    if (!HexBytes(text.substr(1), &b)) return false;
    // The count covers the data alone; the other 5 bytes are the count itself, two of address, the
    // type and the checksum.
    if (b.size() != static_cast<size_t>(b[0]) + 5) return false;
    if (b[3] > 5) return false;
    uint8_t sum = 0;
    // The checksum byte is part of this sum, so a good record comes to exactly zero.
    for (uint8_t v : b) sum = static_cast<uint8_t>(sum + v);
    if (sum != 0) return false;
    if (out) {
        out->count = b[0];
        out->address = static_cast<uint16_t>(b[1] << 8 | b[2]);
        out->type = b[3];
        out->data.assign(b.begin() + 4, b.end() - 1);
    }
    return true;
}

bool ParseSRecord(std::string_view text, SRecord *out) {
    if (text.size() < 4 || text[0] != 'S' || text[1] < '0' || text[1] > '9' || text[1] == '4') return false;
    std::vector<uint8_t> b;
    if (!HexBytes(text.substr(2), &b)) return false;
    // Here the count covers all that follows it: address, data and checksum. "S9030000FC" decodes
    // to 03 00 00 FC, four bytes for a count of 3.
    if (b.size() < 2 || b.size() != static_cast<size_t>(b[0]) + 1) return false;
    // Address length by the digit after 'S'. The 0 for S4 is never used, since that type was
    // refused above.
    static const int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int ab = kAddressBytes[text[1] - '0'];
    // Count, address and checksum must all be present, or the data range taken below would end
    // before it begins.
    if (b.size() < static_cast<size_t>(ab) + 2) return false;
    uint8_t sum = 0;
    // The last byte is left out, being the checksum itself: 03 + 00 + 00 is 03, and its complement
    // is FC.
    for (size_t i = 0; i + 1 < b.size(); ++i) sum = static_cast<uint8_t>(sum + b[i]);
    if (static_cast<uint8_t>(~sum) != b.back()) return false;
    if (out) {
        out->type = text[1];
        out->address = 0;
        for (int i = 0; i < ab; ++i) out->address = out->address << 8 | b[1 + static_cast<size_t>(i)];
        out->data.assign(b.begin() + 1 + ab, b.end() - 1);
    }
    return true;
}

std::string FormatHexRecord(uint16_t address, uint8_t type, const uint8_t *data, size_t n) {
    std::vector<uint8_t> b;
    // The count field is a single byte, so n must not exceed 255.
    b.push_back(static_cast<uint8_t>(n));
    b.push_back(static_cast<uint8_t>(address >> 8));
    b.push_back(static_cast<uint8_t>(address));
    b.push_back(type);
    b.insert(b.end(), data, data + n);
    std::string s = ":";
    for (uint8_t v : b) PutByte(s, v);
    PutByte(s, RecordChecksum(b.data(), b.size()));
    return s;
}

bool PadRecord(std::string &record) {
    HexRecord r;
    if (!ParseHexRecord(record, &r)) return false;
    // A data record with 4 bytes gains 28 bytes of FF, and formatting it again renews the count
    // (04 becomes 20) and the checksum.
    if (r.type != 0 || r.data.size() >= kFullDataBytes) return true;
    r.data.resize(kFullDataBytes, 0xFF);
    record = FormatHexRecord(r);
    return true;
}

std::vector<std::string> Tokens(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        size_t s = i;
        while (i < text.size() && !blank(text[i])) ++i;
        // Blanks at the end of the text leave i equal to s, and no empty word is stored.
        if (i > s) out.emplace_back(text.substr(s, i - s));
    }
    return out;
}

bool ReadFile(const std::string &path, std::string *out) {
    if (path.empty()) return false;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st {};
    // fopen can succeed on a folder, so the mode is tested too; the size test avoids reading a
    // file already known to be too large.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxInputFile) {
        std::fclose(f);
        return false;
    }
    out->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
        // Tested again while reading, because the file may have grown since fstat.
        if (out->size() > kMaxInputFile) {
            std::fclose(f);
            return false;
        }
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before fclose.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string OutputProblem(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    // Without a slash the folder is the current one, with the only slash in front it is the root,
    // and "out/a.dwl" gives "out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return path + ": the folder " + folder + " does not exist";
    if (!S_ISDIR(st.st_mode))
        return path + ": " + folder + " is not a folder";
    // An existing file must be writable itself; for a new one the folder must be, since the entry
    // is created there.
    if (::access(path.c_str(), F_OK) == 0 ? ::access(path.c_str(), W_OK) != 0 : ::access(folder.c_str(), W_OK) != 0)
        return path + " cannot be written: " + std::strerror(errno);
    return std::string();
}

bool WriteFile(const std::string &path, std::string_view data, bool append) {
    FILE *f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that it runs even after a short write. Its result
    // counts because buffered bytes may be written only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool ReadTokens(const std::string &path, std::vector<std::string> *out) {
    std::string text;
    if (!ReadFile(path, &text)) return false;
    *out = Tokens(text);
    return true;
}

int CheckRecordFile(const std::string &path, RecordKind kind) {
    std::vector<std::string> words;
    if (!ReadTokens(path, &words) || words.empty()) return 0;
    for (const auto &w : words) {
        if (kind == RecordKind::IntelHex ? !ParseHexRecord(w, nullptr) : !ParseSRecord(w, nullptr)) return 0;
    }
    return 1;
}

// ---- whole-file check of a .dwl -------------------------------------------------

bool ValidateDwlText(std::string_view text, std::string *why) {
    auto fail = [&](size_t line, const std::string &what) {
        if (why) *why = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    size_t lineNo = 0, pos = 0, records = 0;
    long section = -1;
    bool wd20 = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) continue;
        if (line.size() >= 4 && line[0] == 'W' && line[1] == 'D') {
            std::string_view num = line.substr(2);
            size_t digits = 0;
            while (digits < num.size() && num[digits] >= '0' && num[digits] <= '9') ++digits;
            // This form is recognised on the first line alone, whatever follows the 20. Further
            // down, WD20 is an ordinary header and must be digits to its end.
            if (lineNo == 1 && num.substr(0, 2) == "20") {
                // The data-record form: the rest is hexadecimal text.
                wd20 = true;
                section = 20;
                continue;
            }
            // At most nine digits keep stol in range even where long has 32 bits.
            if (digits < 2 || digits != num.size() || digits > 9) return fail(lineNo, "bad section header");
            section = std::stol(std::string(num));
            continue;
        }
        // Empty lines advance lineNo as well, so this line has to be the very first of the file.
        // It does not count as a record.
        if (lineNo == 1 && line.find("FRC") != std::string_view::npos) continue;
        if (line[0] == ':') {
            if (!ParseHexRecord(line, nullptr)) return fail(lineNo, "bad Intel HEX record");
            ++records;
            continue;
        }
        // Outside section 30 such a line falls through and is refused below, as 'S' is not a
        // hexadecimal digit either.
        if (line[0] == 'S' && section == 30) {
            if (!ParseSRecord(line, nullptr)) return fail(lineNo, "bad S-record");
            ++records;
            continue;
        }
        if (wd20) {
            if (line.size() % 2) return fail(lineNo, "odd hexadecimal text");
            for (char c : line)
                if (!IsHexDigit(c)) return fail(lineNo, "bad hexadecimal text");
            ++records;
            continue;
        }
        return fail(lineNo, "not a record");
    }
    if (records == 0) return fail(lineNo, "no records");
    return true;
}

bool ValidateDwlFile(const std::string &path, std::string *why) {
    std::string text;
    if (!ReadFile(path, &text)) {
        if (why) *why = "cannot read the file";
        return false;
    }
    return ValidateDwlText(text, why);
}

} // namespace fwdwl
