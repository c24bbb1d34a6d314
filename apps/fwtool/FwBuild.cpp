/*
 * Builds .dwl download files from firmware images given as Intel HEX or Motorola S-record text. A
 * builder splits its input into words, checks them as records, gathers the result in a string and
 * hands it to WriteFile; a WDnn line opens a section and the records follow it. Where several
 * parts share one output, the steps append, so the order of the calls is the order of the
 * sections. Intermediate forms, such as compressed FPGA data or filtered records, live in an
 * FwWorkDir and vanish with it. Builders that empty their output up front first compare it with
 * their inputs through SameFile.
 */
#include "FwBuild.h"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <unistd.h>

#include "FwRecords.h"

namespace fwdwl {

namespace {

const char *kError = "ERROR";
const char *kNameMissing = "FILE Name MISSING !!! File not created !!!!";
const char *kOutputIsInput = "Output File is an input file !!! File not created !!!!";
const char *kDwlNotCreated = "File .dwl non created !!!";

// The separate declaration carries the format attribute, so the compiler checks arguments against
// the format. The result is cut at 1023 characters, which bounds the log lines that hold file
// names.
std::string Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void Line(std::string &out, std::string_view text) {
    out.append(text);
    out += kCrLf;
}

// Pads to two digits: section 5 gives WD05, section 40 gives WD40.
std::string Header(int section) { return Fmt("WD%.2d", section); }

// Address field of a record word (characters 4 to 7).
uint32_t AddressField(const std::string &t) { return t.size() >= 7 ? HexValue(std::string_view(t).substr(3, 4)) : 0; }

// Compares the first 11 characters, the length of an Intel HEX end record (a colon and five bytes
// as ten digits); text after them is ignored.
bool IsEndLine(const std::string &t) { return t.compare(0, 11, kEndLine) == 0; }

// Every word an Intel HEX record.
bool ReadHexTokens(const std::string &path, std::vector<std::string> *out) {
    // On false, out may already hold words, so callers must not use it. CompressHexFile and
    // AppendHexWithOffset parse the same words again without testing the result, because this
    // check has already passed.
    if (!ReadTokens(path, out)) return false;
    for (const auto &t : *out)
        if (!ParseHexRecord(t, nullptr)) return false;
    return true;
}

// One section of the CPU flash, with base and last both inside it. The segment text has two uses:
// ConvertMotToSegmentHex writes it, and ConvertHexToDwl and ReadAddressed recognise it again. The
// blocks join without gaps from 0xC0000 to 0xFFFFF and start on 256-byte boundaries, so a 256-byte
// page lies in a single block.
struct FlashBlock {
    uint32_t base, last;
    int section;
    const char *segment;
};
// The segment lines are the intermediate file's own text, taken as written
// (the last three do not carry a right checksum).
const FlashBlock kBlocks[] = {
    {0xC0000, 0xCFFFF, 6, ":02000002C0003C"}, {0xD0000, 0xDFFFF, 5, ":02000002D0002C"},
    {0xE0000, 0xEFFFF, 4, ":02000002E0001C"}, {0xF0000, 0xF7FFF, 3, ":02000002F0000C"},
    {0xF8000, 0xF9FFF, 2, ":02000002F8003C"}, {0xFA000, 0xFBFFF, 1, ":02000002FA003C"},
    {0xFC000, 0xFFFFF, 0, ":02000002FC001C"},
};

// Gives nullptr below 0xC0000 and from 0x100000 up; callers use that as the test for "not CPU
// flash".
const FlashBlock *BlockOf(uint32_t a) {
    for (const auto &b : kBlocks)
        if (a >= b.base && a <= b.last) return &b;
    return nullptr;
}

// Matches the exact text. Callers try this before ParseHexRecord, since a line from the table need
// not pass as a valid record.
const FlashBlock *BlockOfSegmentLine(const std::string &t) {
    for (const auto &b : kBlocks)
        if (t == b.segment) return &b;
    return nullptr;
}

} // namespace

// Swaps the last three characters without looking for a dot: "fw.hex" with "dwl" gives "fw.dwl",
// but "image" gives "imdwl". A name shorter than three characters keeps its text and gets the
// extension added.
std::string ReplaceLast3(const std::string &name, const char *ext3) {
    if (name.size() < 3) return name + ext3;
    return name.substr(0, name.size() - 3) + ext3;
}

// ---- private folder ----------------------------------------------------------------

FwWorkDir::FwWorkDir() {
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/QxFwDwl.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
    // copy. If it fails, path_ stays empty, which the destructor takes as nothing to remove.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = std::string(buf.data()) + "/";
}

FwWorkDir::~FwWorkDir() {
    // rmdir removes only an empty folder, so a file created here without going through file()
    // would keep the folder on disk.
    if (path_.empty()) return;
    // Only files this object made live here; remove them one by one.
    for (const auto &f : made_) ::unlink(f.c_str());
    ::rmdir(path_.c_str());
}

// Gives a path in the private folder and notes it for removal; it creates nothing. Both slash
// kinds end the folder part of the input. The same base name and extension give the same path
// again, so a caller must finish with one such file before it writes the next.
std::string FwWorkDir::file(const std::string &input, const char *ext3) const {
    std::string base = input.substr(input.find_last_of("/\\") == std::string::npos ? 0 : input.find_last_of("/\\") + 1);
    if (base.empty()) base = "file";
    std::string f = path_ + ReplaceLast3(base, ext3);
    made_.push_back(f);
    return f;
}

// ---- sections and records -------------------------------------------------------------

long SectionOfAddress(uint32_t address) {
    // Inside the CPU flash the section comes from the block table: 0xD1234 gives 5. Below 0xC0000
    // the address itself is the section, so 0x20 gives 32. From 0x100000 up the result is -1, no
    // section.
    if (address >= 0x100000) return -1;
    if (const FlashBlock *b = BlockOf(address)) return b->section;
    return static_cast<long>(address);
}

// Must run before the record at this address is written. When the section changes, the open one is
// closed with an end line and the new header follows: going from section 5 to address 0xE0000
// writes the end line, then WD04. A *current of -1 means no section is open, so the first call
// writes no end line. The result tells whether the address lies below 0xC0000.
bool SetDwlSection(std::string &out, uint32_t address, long *current) {
    long s = SectionOfAddress(address);
    if (s != *current) {
        if (*current != -1) Line(out, kEndLine);
        if (s != -1) Line(out, Fmt("WD%02ld", s));
        *current = s;
    }
    return address < 0xC0000;
}

// Completes the last data record of the text and fills the rest of its 256-byte page with 0xFF
// records. A last line that is a valid record of another type is left alone and counts as success;
// one that is no record gives false.
bool WriteFillRecords(std::string &text) {
    // The last line of the text.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    // end now stands just past the last visible character, so the search finds the line feed
    // before the last line and not the one that closes it.
    size_t start = text.find_last_of('\n', end ? end - 1 : 0);
    // A text of one line has no earlier line feed; its last line starts at 0.
    start = start == std::string::npos || start >= end ? 0 : start + 1;
    std::string last = text.substr(start, end - start);
    HexRecord r;
    if (!ParseHexRecord(last, &r)) return false;
    if (r.type != 0) return true;
    if (!PadRecord(last)) return false;
    // Cuts the old last line off, so the padded one replaces it.
    text.resize(start);
    Line(text, last);
    // For a last record at 0x1240 the page ends at 0x1300, and fill records go to 0x1260, 0x1280,
    // 0x12A0, 0x12C0 and 0x12E0. From 0xE0 on, the record already occupies the page's last 32
    // bytes and nothing is added.
    if ((r.address & 0xFF) < 0xE0) {
        const uint32_t pageEnd = (r.address & ~0xFFu) + 0x100;
        const std::array<uint8_t, kFullDataBytes> ff = [] {
            std::array<uint8_t, kFullDataBytes> a{};
            a.fill(0xFF);
            return a;
        }();
        for (uint32_t a = r.address + 32u; a < pageEnd; a += 32)
            Line(text, FormatHexRecord(static_cast<uint16_t>(a), 0, ff.data(), ff.size()));
    }
    return true;
}

// ---- compression -------------------------------------------------------------------------

bool CompressHexFile(const std::string &input, uint16_t start, const std::string &output, char key) {
    // The compressed stream is a run of 16-bit masks, one for 16 input bytes, followed by the
    // bytes that differ from the key byte. Masks are put out as their groups fill, while the kept
    // bytes wait until the input is done. Input bytes count by their position in the file; the
    // addresses of their records are not used.
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    // Any key other than 'F' selects 0x00 as the byte to leave out.
    const uint8_t keyByte = key == 'F' ? 0xFF : 0x00;
    std::string out;
    uint16_t address = start;
    std::vector<uint8_t> rec;
    std::deque<std::string> segments;
    bool linearSeen = false;
    // Writes the gathered bytes as one record at the running address. That address has 16 bits and
    // wraps to 0 after 64 KB; at address 0 a waiting segment line goes out first, so the records
    // after it belong to the next bank.
    auto flush = [&] {
        if (address == 0 && !segments.empty()) {
            Line(out, segments.front());
            segments.pop_front();
        }
        Line(out, FormatHexRecord(address, 0, rec.data(), rec.size()));
        address = static_cast<uint16_t>(address + kFullDataBytes);
        rec.clear();
    };
    auto put = [&](uint8_t b) {
        rec.push_back(b);
        if (rec.size() == kFullDataBytes) flush();
    };
    uint16_t mask = 0;
    int inGroup = 0;
    std::vector<uint8_t> kept;
    for (const auto &w : words) {
        if (IsEndLine(w)) break;
        HexRecord r;
        ParseHexRecord(w, &r);
        if (r.type == 0) {
            for (uint8_t b : r.data) {
                if (b != keyByte) {
                    // The first byte of a group owns bit 15. With key byte 0x00, a group holding
                    // 0x12 at position 0, 0x34 at position 3 and zeros elsewhere gives the mask
                    // 0x9000 and keeps 12 34.
                    mask = static_cast<uint16_t>(mask | 1u << (15 - inGroup));
                    kept.push_back(b);
                }
                if (++inGroup == 16) {
                    put(static_cast<uint8_t>(mask >> 8));
                    put(static_cast<uint8_t>(mask));
                    mask = 0;
                    inGroup = 0;
                }
            }
        } else if (r.type == 4) {
            // One linear address record passes through, at the point where it is met. Later ones
            // describe input addresses, which the running output address no longer follows.
            if (!linearSeen) Line(out, w);
            linearSeen = true;
        } else if (r.type == 2) {
            // Two segment lines are held at most, for flush to place at address 0 and again after
            // a wrap; further ones are dropped.
            if (segments.size() < 2) segments.push_back(w);
        }
    }
    // An unfinished last group still needs its mask. The positions past the input stay 0, as they
    // do for key bytes: 20 input bytes give two masks.
    if (inGroup > 0) {
        put(static_cast<uint8_t>(mask >> 8));
        put(static_cast<uint8_t>(mask));
    }
    // This must come after the last mask, or kept bytes would land among the masks.
    for (uint8_t b : kept) put(b);
    if (!rec.empty()) flush();
    // With nothing gathered there is no last record to complete, so the fill is skipped and an
    // empty file is written.
    if (!out.empty() && !WriteFillRecords(out)) return false;
    return WriteFile(output, out);
}

// ---- CPU program -----------------------------------------------------------------------

bool ConvertMotToPages(const std::vector<std::string> &tokens, std::vector<PageRecord> *pages, std::string *why) {
    // Holds the image by 256-byte page. The map is sorted, so the rows come out in ascending
    // address order whatever the order of the records. A byte that no record sets stays -1 and
    // becomes 0xFF on the way out; a page that no record touches is left out.
    std::map<uint32_t, std::array<int16_t, 256>> image;
    for (const auto &t : tokens) {
        SRecord r;
        if (!ParseSRecord(t, &r)) {
            if (why) *why = "bad S-record " + t;
            return false;
        }
        // S7, S8 and S9 end an S-record file, so the words after one are not even checked.
        if (r.type == '7' || r.type == '8' || r.type == '9') break;
        // Header and count records hold no program bytes.
        if (r.type < '1' || r.type > '3') continue;
        for (size_t i = 0; i < r.data.size(); ++i) {
            uint32_t a = r.address + static_cast<uint32_t>(i);
            // Tested for each byte, so a record that starts inside the flash and runs past 0xFFFFF
            // is refused too.
            if (!BlockOf(a)) {
                if (why) *why = Fmt("address %#x outside the CPU flash", a);
                return false;
            }
            // The page is looked up again for each byte, because one record may cross a page
            // boundary. Where two records set the same address, the later one wins.
            auto it = image.find(a & ~0xFFu);
            if (it == image.end()) {
                it = image.emplace(a & ~0xFFu, std::array<int16_t, 256>{}).first;
                it->second.fill(-1);
            }
            it->second[a & 0xFF] = r.data[i];
        }
    }
    // The caller's list is cleared only here, so a failure above leaves it as it was.
    pages->clear();
    for (const auto &[base, bytes] : image) {
        // A page always gives its full 16 rows of 16 bytes, hence an even number of rows;
        // ConvertMotToSegmentHex joins them in pairs and depends on that.
        for (uint32_t off = 0; off < 256; off += 16) {
            PageRecord p{base + off, {}};
            for (int i = 0; i < 16; ++i) {
                int16_t v = bytes[off + static_cast<uint32_t>(i)];
                p.bytes[i] = v < 0 ? 0xFF : static_cast<uint8_t>(v);
            }
            pages->push_back(p);
        }
    }
    return true;
}

bool ConvertMotToSegmentHex(const std::string &cpuFile, const std::string &mhxFile, FwSink &sink) {
    if (CheckRecordFile(cpuFile, RecordKind::SRecord) != 1) {
        sink.message(kError, "File Base is not correct !!", FwIcon::Error);
        return false;
    }
    std::vector<std::string> words;
    ReadTokens(cpuFile, &words);
    words.erase(words.begin());
    std::vector<PageRecord> pages;
    std::string why;
    // A file without data records yields no pages and is refused like a damaged one.
    if (!ConvertMotToPages(words, &pages, &why) || pages.empty()) {
        sink.message(kError, "File Base is not correct !!", FwIcon::Error);
        return false;
    }
    std::string out;
    const FlashBlock *current = nullptr;
    // Two neighbouring 16-byte rows make one 32-byte record. Pairs start at even rows of a page,
    // so both halves lie in the same block.
    for (size_t i = 0; i + 1 < pages.size(); i += 2) {
        const FlashBlock *b = BlockOf(pages[i].address);
        if (b != current) {
            // The end line goes between blocks. None follows the last block, because the steps
            // that read this file write their own.
            if (current) Line(out, kEndLine);
            Line(out, b->segment);
            current = b;
        }
        uint8_t data[32];
        std::memcpy(data, pages[i].bytes, 16);
        std::memcpy(data + 16, pages[i + 1].bytes, 16);
        // The address is the offset into the block, which fits 16 bits as no block exceeds 64 KB:
        // 0xD0120 becomes 0x0120 under the 0xD0000 segment line.
        Line(out, FormatHexRecord(static_cast<uint16_t>(pages[i].address - b->base), 0, data, 32));
    }
    return WriteFile(mhxFile, out);
}

// Segment lines become section headers, and other records are padded and copied. The input's end
// lines are dropped, since this method writes its own: one before each later segment line and one
// at the end.
bool ConvertHexToDwl(const std::string &input, const std::string &output) {
    std::vector<std::string> words;
    if (!ReadTokens(input, &words)) return false;
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        if (w.size() >= 3 && w.compare(0, 3, ":02") == 0) {
            const FlashBlock *b = BlockOfSegmentLine(w);
            // The table is tried first, because its lines are accepted by their text. Another
            // two-byte record must be valid; it closes the section before it but opens none and is
            // not copied.
            if (!b && !ParseHexRecord(w, nullptr)) return false;
            if (i != 0) Line(out, kEndLine);
            if (b) Line(out, Header(b->section));
            continue;
        }
        if (IsEndLine(w)) continue;
        if (!PadRecord(w)) return false;
        Line(out, w);
    }
    Line(out, kEndLine);
    return WriteFile(output, out);
}

namespace {

struct AddressedRecord {
    uint32_t address;
    std::string text;
};

// Keeps the text of the data records together with their full address, 16 times the segment plus
// the record's own: segment D000 and address 0120 give 0xD0120. Before the first segment line the
// segment is 0. Records of other types are checked and then left out.
bool ReadAddressed(const std::string &path, std::vector<AddressedRecord> *out) {
    std::vector<std::string> words;
    if (!ReadTokens(path, &words)) return false;
    uint32_t segment = 0;
    for (const auto &w : words) {
        if (w.size() >= 9 && w.compare(0, 9, ":02000002") == 0) {
            if (!BlockOfSegmentLine(w) && !ParseHexRecord(w, nullptr)) return false;
            segment = HexValue(std::string_view(w).substr(9, 4));
            continue;
        }
        HexRecord r;
        if (!ParseHexRecord(w, &r)) return false;
        if (r.type == 0) out->push_back({r.address + 16u * segment, w});
    }
    return true;
}

} // namespace

// Merges two lists that must each be in ascending address order, taking the lower front record
// each time. When one list is used up, the rest of the other follows. Two fronts with the same
// address mean the files overlap, which ends the job and removes the output.
bool JoinHexFiles(const std::string &fpga, const std::string &cpu, const std::string &output, FwSink &sink) {
    std::vector<AddressedRecord> a, b;
    if (!ReadAddressed(fpga, &a) || !ReadAddressed(cpu, &b)) return false;
    std::string out;
    long section = -1;
    bool below = false;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        bool takeA;
        if (i < a.size() && j < b.size()) {
            if (a[i].address == b[j].address) {
                sink.message(kError, "Files are overlapped!! ", FwIcon::Error);
                std::remove(output.c_str());
                return false;
            }
            takeA = a[i].address < b[j].address;
        } else {
            takeA = i < a.size();
        }
        auto &list = takeA ? a : b;
        size_t &k = takeA ? i : j;
        const uint32_t at = list[k].address;
        // The call stands left of ||, because it also writes the section lines; the other way
        // round it would be skipped once below is true.
        below = SetDwlSection(out, at, &section) || below;
        // One record is written for an address; the loop after this passes over those in the same
        // list that repeat it.
        Line(out, list[k].text);
        while (k < list.size() && list[k].address == at) ++k;
    }
    Line(out, kEndLine);
    if (below) sink.log("FPGA data below 0xC0000: one section per record address");
    return WriteFile(output, out);
}

// Brings each needed input into segment HEX form in the private folder, then joins or converts
// according to kind. Returns 1 on success, and 0 on failure or an unknown kind. work must outlive
// the switch, as its destructor deletes the files read there.
int CreateDwlFile(int kind, const std::string &cpuFile, const std::string &fpgaFile, const std::string &output,
                  FwSink &sink) {
    FwWorkDir work;
    if (!work.ok()) return 0;
    std::string cmp, mhx;
    if (kind == kDwlCpuFpga || kind == kDwlFpga) {
        if (fpgaFile.empty()) {
            sink.message(kError, "File Fpga missing !!", FwIcon::Error);
            return 0;
        }
        cmp = work.file(fpgaFile, "cmp");
        if (CheckRecordFile(fpgaFile, RecordKind::IntelHex) != 1 || !CompressHexFile(fpgaFile, 0, cmp, '0')) {
            sink.message(kError, "Fpga file is not correct !!", FwIcon::Error);
            return 0;
        }
    }
    if (kind == kDwlCpuFpga || kind == kDwlCpu) {
        if (cpuFile.empty()) {
            sink.message(kError, "File Cpu missing !!", FwIcon::Error);
            return 0;
        }
        mhx = work.file(cpuFile, "mhx");
        if (!ConvertMotToSegmentHex(cpuFile, mhx, sink)) {
            sink.message(kError, "Cpu file is not correct !!", FwIcon::Error);
            return 0;
        }
    }
    bool ok = false;
    switch (kind) {
    case kDwlCpuFpga: ok = JoinHexFiles(cmp, mhx, output, sink); break;
    case kDwlFpga: ok = ConvertHexToDwl(cmp, output); break;
    case kDwlCpu: ok = ConvertHexToDwl(mhx, output); break;
    default: break;
    }
    return ok ? 1 : 0;
}

// The first word must be an S0 header. It is checked like the rest but not copied: WD30 takes its
// place and the other records follow unchanged.
bool WrapExpansionFile(const std::string &expansion, const std::string &output, FwSink &sink) {
    std::vector<std::string> words;
    bool ok = ReadTokens(expansion, &words) && !words.empty() && words[0].size() >= 2 && words[0][1] == '0';
    for (size_t i = 0; ok && i < words.size(); ++i) ok = ParseSRecord(words[i], nullptr);
    if (!ok) {
        sink.message(kError, "imput File error", FwIcon::Error);
        return false;
    }
    std::string out;
    Line(out, "WD30");
    for (size_t i = 1; i < words.size(); ++i) Line(out, words[i]);
    return WriteFile(output, out);
}

// Returns the name of the file made, or an empty string when none was. The expansion file counts
// only when neither a CPU nor an FPGA file is given, and the output name is then derived from it
// instead of in.output.
std::string BuildCpuFpgaDwl(const CpuFpgaInputs &in, FwSink &sink) {
    if (in.cpu.empty() && in.fpga.empty() && in.expansion.empty() && in.output.empty()) {
        sink.message(kError, "Output File Missing !!!1", FwIcon::Error);
        return {};
    }
    // A name below five characters counts as not given; one letter, a dot and a three-letter
    // extension, as in "a.hex", just reach the limit.
    const bool cpu = in.cpu.size() >= 5, fpga = in.fpga.size() >= 5, exp = in.expansion.size() >= 5;
    int kind = cpu && fpga ? kDwlCpuFpga : cpu ? kDwlCpu : fpga ? kDwlFpga : 0;
    // Writing over an input would destroy it before it is read: refuse
    // before anything is written, and say why under the usual message.
    auto outputIsInput = [&](const std::string &output, std::initializer_list<const std::string *> inputs) {
        for (const std::string *input : inputs)
            if (input->size() >= 5 && SameFile(*input, output)) {
                sink.message(kError, std::string(kDwlNotCreated) + "\n" + *input + ": " + kOutputIsInput,
                             FwIcon::Error);
                return true;
            }
        return false;
    };
    if (kind == 0) {
        if (!exp) {
            sink.message(kError, "Input file non present !!!", FwIcon::Error);
            return {};
        }
        std::string out = ReplaceLast3(in.expansion, "dwl");
        if (outputIsInput(out, {&in.expansion})) return {};
        if (!WrapExpansionFile(in.expansion, out, sink)) return {};
        sink.message(" ATTENTION", "File .dwl is created", FwIcon::None);
        return out;
    }
    if (in.output.empty()) {
        sink.message(kError, "Output File Missing !!!1", FwIcon::Error);
        return {};
    }
    // The expansion file is not compared, as it is not read on this path.
    if (outputIsInput(in.output, {&in.cpu, &in.fpga})) return {};
    if (CreateDwlFile(kind, in.cpu, in.fpga, in.output, sink) != 1) {
        // The cause is looked up only after the failure and joins the usual message when there is
        // one.
        const std::string why = OutputProblem(in.output);
        sink.message(kError, why.empty() ? std::string(kDwlNotCreated) : std::string(kDwlNotCreated) + "\n" + why,
                     FwIcon::Error);
        return {};
    }
    sink.message("ATTENTION", "File .dwl is created", FwIcon::None);
    return in.output;
}

// ---- the other builders ------------------------------------------------------------------

bool CopyWithSection(const std::string &input, const std::string &output, int section) {
    // Takes words of either record format and checks them all before writing, so a bad input
    // leaves the output as it was. The header and the records are appended, which lets callers
    // stack sections in one file.
    std::vector<std::string> words;
    if (!ReadTokens(input, &words)) return false;
    for (const auto &w : words)
        if (!ParseHexRecord(w, nullptr) && !ParseSRecord(w, nullptr)) return false;
    std::string out;
    Line(out, Header(section));
    for (const auto &w : words) Line(out, w);
    return WriteFile(output, out, true);
}

namespace {

// Selects records by two address ranges. Until the line that sets the upper address to 1, records
// at 0x006F and below are dropped; after it, those at upper and above. With upper 0xD000, a record
// at 0x0070 passes in the first part and one at 0xCFF0 in the second. An end record has address
// 0000, so it passes only in the second part.
bool FilterCpu(const std::string &input, const std::string &output, int section, uint32_t upper, bool append) {
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    std::string out;
    Line(out, Header(section));
    bool upperPart = false;
    for (const auto &w : words) {
        if (w == ":020000040001F9") {
            Line(out, w);
            upperPart = true;
            continue;
        }
        const uint32_t a = AddressField(w);
        if (!upperPart ? a <= 0x6F : a >= upper) continue;
        Line(out, w);
    }
    return WriteFile(output, out, append);
}

} // namespace

bool FilterWD00(const std::string &input, const std::string &output) {
    return FilterCpu(input, output, 0, 0xD000, false);
}

// Appends, unlike FilterWD00, because BuildPwkVrx puts further sections into the same output.
bool FilterValidator(const std::string &input, const std::string &output, int section) {
    return FilterCpu(input, output, section, 0xB000, true);
}

// Compares the 16-bit address field alone: with 4096, a record at 0x0FF0 goes and one at 0x1000
// stays. Address and end records carry address 0000, so a limit above 0 drops them as well.
bool FilterFromAddress(const std::string &input, const std::string &output, uint32_t lowest) {
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    std::string out;
    for (const auto &w : words)
        if (AddressField(w) >= lowest) Line(out, w);
    // Replaces the end record that the limit has filtered out.
    out += kEndLine;
    return WriteFile(output, out);
}

bool RelocateRecord7F40(const std::string &input, const std::string &output) {
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    std::string out, held;
    Line(out, "WD00");
    for (const auto &w : words) {
        // Takes the 32-byte record at 0x7F40 out of its place and holds it until the end record
        // comes.
        if (w.find(":207F40") != std::string::npos) {
            held = w;
            continue;
        }
        if (IsEndLine(w)) {
            // Sets the upper address back to 0, so the held record lands at 0x7F40 and not in the
            // bank the file had reached.
            Line(out, ":020000040000FA");
            Line(out, held);
        }
        Line(out, w);
    }
    return WriteFile(output, out, true);
}

// Drops two-byte records and end lines, marks the wrap to the second bank with a linear address
// line, and closes with one end line. The output is appended to, so a caller that wants just this
// content must pass a new file.
bool HexToLinearRecords(const std::string &input, const std::string &output) {
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    std::string out;
    int count = 0;
    for (auto w : words) {
        if (IsEndLine(w)) {
            count = 1;
            continue;
        }
        if (w.compare(1, 2, "02") == 0) {
            ++count;
            continue;
        }
        if (!PadRecord(w)) return false;
        // A record at 0000 that is not the first marks a wrap. After one address line the count is
        // 1, so the first 0000 record passes without a bank line and raises the count to 3; the
        // next 0000 record gets the line. An end line sets the count back to 1, which starts this
        // over.
        if (w.compare(3, 4, "0000") == 0) {
            if (count > 1) Line(out, ":020000040001F9");
            count += 2;
        } else {
            ++count;
        }
        Line(out, w);
    }
    Line(out, kEndLine);
    return WriteFile(output, out, true);
}

bool CompressFpgaForSection(const std::string &fpga, const std::string &xxxFile, FwSink &sink) {
    // Checked before anything is made from it.
    if (CheckRecordFile(fpga, RecordKind::IntelHex) != 1) {
        sink.message(kError, "Fpga file is not correct !!", FwIcon::Error);
        return false;
    }
    FwWorkDir work;
    std::string cmp = work.file(fpga, "cmp");
    // file() above only composed a name, so testing ok() here is early enough: nothing has been
    // written yet.
    return work.ok() && CompressHexFile(fpga, 0, cmp, '0') && HexToLinearRecords(cmp, xxxFile);
}

// Appends a HEX file whose linear address records are raised by sectorOffset; the data moves with
// them. The output is written in one piece at the end, so a bad word or an address that grows too
// large leaves it untouched.
bool AppendHexWithOffset(const std::string &input, const std::string &output, uint32_t sectorOffset, bool last,
                         uint32_t *endAddress) {
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    std::vector<HexRecord> recs(words.size());
    for (size_t i = 0; i < words.size(); ++i) ParseHexRecord(words[i], &recs[i]);
    std::string out;
    uint32_t linear = 0;
    long lastData = -1;
    for (size_t i = 0; i < recs.size(); ++i) {
        const HexRecord &r = recs[i];
        switch (r.type) {
        case 0:
            // Noted before any joining, so it is the start of the joined record; the end address
            // below is counted from it.
            lastData = r.address;
            // A short record takes in the one after it, so 16 bytes at 0x0100 and 16 at 0x0110
            // become 32 bytes at 0x0100. The sum may not pass 255, as the length field is one
            // byte.
            if (r.data.size() < kFullDataBytes && i + 1 < recs.size()) {
                const HexRecord &n = recs[i + 1];
                // Only contiguous data joins; address and end records stay.
                if (n.type == 0 && n.address == static_cast<uint32_t>(r.address + r.data.size()) &&
                    r.data.size() + n.data.size() <= 255) {
                    std::vector<uint8_t> d = r.data;
                    d.insert(d.end(), n.data.begin(), n.data.end());
                    Line(out, FormatHexRecord(r.address, 0, d.data(), d.size()));
                    // Passes over the record just joined, which would otherwise be written twice.
                    ++i;
                    break;
                }
            }
            Line(out, words[i]);
            break;
        case 4: {
            // Linear address 0x0001 with offset 0x0020 becomes 0x0021. The size test guards the
            // two byte reads; the next line refuses a record of another size and a sum above 16
            // bits.
            uint32_t v = (r.data.size() == 2 ? static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) : 0) + sectorOffset;
            if (v > 0xFFFF || r.data.size() != 2) return false;
            linear = v;
            const uint8_t d[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
            Line(out, FormatHexRecord(0, 4, d, 2));
            break;
        }
        case 1:
            // An end record in the middle would cut off the files appended later, so it passes
            // only for the last one.
            if (last) Line(out, words[i]);
            break;
        default:
            Line(out, words[i]);
            break;
        }
    }
    // The last data record counts as a full 32 bytes: linear address 0x0021 and record address
    // 0x0140 give 0x210160. Without any data the result is 32.
    if (endAddress) *endAddress = lastData < 0 ? 32u : 65536u * linear + static_cast<uint32_t>(lastData) + 32u;
    return WriteFile(output, out, true);
}

// Appends a linear address record and a 16-byte block with the code, padded with zeros. Returns 1
// on success and 0 otherwise, also when sector or address is not one to four hex digits or the
// code is longer than 16 characters.
int WriteControlCode(const std::string &sector, const std::string &address, const std::string &code,
                     const std::string &output, uint32_t endAddress) {
    auto hexOnly = [](const std::string &s, size_t max) {
        if (s.empty() || s.size() > max) return false;
        for (char c : s)
            if (!IsHexDigit(c)) return false;
        return true;
    };
    if (!hexOnly(sector, 4) || !hexOnly(address, 4) || code.size() > 16) return 0;
    const uint32_t sec = HexValue(sector), addr = HexValue(address);
    // The block may start right at the end of the data but not before it: with an end of 0x210160,
    // sector 0021 and address 0160 pass, while address 0150 is refused.
    if (65536u * sec + addr < endAddress) return 0;
    std::string out;
    const uint8_t s[2] = {static_cast<uint8_t>(sec >> 8), static_cast<uint8_t>(sec)};
    Line(out, FormatHexRecord(0, 4, s, 2));
    uint8_t data[16] = {};
    std::memcpy(data, code.data(), code.size());
    Line(out, FormatHexRecord(static_cast<uint16_t>(addr), 0, data, 16));
    return WriteFile(output, out, true) ? 1 : 0;
}

// Adds one file to the final image at its sector. The first call removes an older final file and
// later calls append. None of them writes an end record, so finish() must follow the last one.
bool FpgaSectorBuilder::add(const SectorAdd &a, FwSink &sink) {
    // The final file is emptied at the first add: never when it is the input.
    if (SameFile(a.mcsFile, a.finalFile)) {
        sink.message(kError, kOutputIsInput, FwIcon::Error);
        return false;
    }
    if (!added_) {
        std::remove(a.finalFile.c_str());
        added_ = true;
    }
    bool hexOk = !a.sectorHex.empty() && a.sectorHex.size() <= 4;
    for (char c : a.sectorHex) hexOk = hexOk && IsHexDigit(c);
    if (!hexOk) return false;
    // The sector is the upper half of a 32-bit address: "20" places the data from 0x200000 on.
    const uint32_t offset = HexValue(a.sectorHex);
    uint32_t end = 0;
    bool ok;
    if (a.compress) {
        // The private folder lives for this branch only; the append has read the compressed file
        // by the time it is deleted.
        FwWorkDir work;
        std::string cmp = work.file(a.mcsFile, "cmp");
        ok = work.ok() && CompressHexFile(a.mcsFile, 0, cmp, a.key == 'F' ? 'F' : '0') &&
             AppendHexWithOffset(cmp, a.finalFile, offset, false, &end);
    } else {
        ok = AppendHexWithOffset(a.mcsFile, a.finalFile, offset, false, &end);
    }
    if (!ok) return false;
    // Runs after the append, as it needs the end address found there. A refused control code
    // removes the whole final file, including what earlier calls added.
    if (a.control && WriteControlCode(a.ctlSector, a.ctlAddress, a.ctlCode, a.finalFile, end) != 1) {
        sink.message("Attenzione", "Indirizzo del codice di controllo errato....", FwIcon::Error);
        std::remove(a.finalFile.c_str());
        return false;
    }
    sink.log(Fmt("--Ultimo indirizzo MCS: -- %x  -- Nome File : %s  --", end, a.mcsFile.c_str()));
    if (a.control)
        sink.log(Fmt("-- Indirizzo Codice Controllo: Spiazz-->%s  Ind-->%s -- Codice di Controllo : %s --",
                     a.ctlSector.c_str(), a.ctlAddress.c_str(), a.ctlCode.c_str()));
    return true;
}

bool FpgaSectorBuilder::finish(const std::string &finalFile) {
    return WriteFile(finalFile, std::string(kEndLine) + kCrLf, true);
}

// The program comes first and the boot records follow. Either name may be empty, and its part is
// then left out. All words are checked before the output is written.
bool JoinMotFiles(const std::string &boot, const std::string &program, const std::string &output) {
    std::vector<std::string> p, b;
    if (!program.empty() && !ReadTokens(program, &p)) return false;
    if (!boot.empty() && !ReadTokens(boot, &b)) return false;
    for (const auto &w : p)
        if (!ParseSRecord(w, nullptr)) return false;
    for (const auto &w : b)
        if (!ParseSRecord(w, nullptr)) return false;
    std::string out;
    // S804000000FB is an end record and would stop a reader before the boot part, so it is left
    // out.
    for (const auto &w : p)
        if (w != "S804000000FB") Line(out, w);
    // Starts at 1 to leave out the boot file's first word; an empty list passes straight through.
    for (size_t i = 1; i < b.size(); ++i) Line(out, b[i]);
    return WriteFile(output, out);
}

// Adds up the lines as 16-bit words, low byte first, and returns the negated sum, so the sum plus
// this word is 0 modulo 65536. Pairs start afresh on each line, and an odd last byte counts alone.
// A single line "AB" gives 0x4241 + 0x000A = 0x424B, hence 0xBDB5.
uint16_t CrcCheckWord(const std::vector<std::string> &lines) {
    uint16_t sum = 0;
    for (const auto &l : lines) {
        // Each line counts with the line feed a text read leaves on it.
        std::string t = l + "\n";
        for (size_t i = 0; i < t.size(); i += 2) {
            uint16_t w = static_cast<uint8_t>(t[i]);
            if (i + 1 < t.size()) w = static_cast<uint16_t>(w | static_cast<uint8_t>(t[i + 1]) << 8);
            sum = static_cast<uint16_t>(sum + w);
        }
    }
    return static_cast<uint16_t>(-sum);
}

bool CreateCrcFile(const std::string &file, FwSink &sink) {
    std::string text;
    if (!ReadFile(file, &text)) {
        sink.message("QxFwDwl utility", "File not selected!", FwIcon::Error);
        return false;
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        std::string l = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? text.size() : e + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // Leaves an earlier check line out of both the sum and the new text, so a second run
        // replaces it and arrives at the same value.
        if (l.find("FRC") != std::string::npos) continue;
        lines.push_back(l);
    }
    // The width of 4 includes the 0x: a value of 5 shows as 0x05, and 0xBDB5 as 0xbdb5.
    std::string out = Fmt("FRC : %#04x", CrcCheckWord(lines)) + kCrLf;
    for (const auto &l : lines) Line(out, l);
    // Written beside the input and renamed over it: the input stays whole
    // until the new file is complete.
    std::string tmp = file + ".XXXXXX";
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        // close stands first so that it runs even after a short write; its own failure also
        // counts, as a write error may show up only there.
        ok = ::close(fd) == 0 && ok;
        ok = ok && std::rename(buf.data(), file.c_str()) == 0;
        // Whichever step failed, the temporary file must not stay beside the input.
        if (!ok) ::unlink(buf.data());
    }
    if (!ok) {
        sink.message("QxFwDwl utility", "File not selected!", FwIcon::Error);
        return false;
    }
    sink.message("QxFwDwl utility", "File Create!", FwIcon::None);
    return true;
}

// Copies what follows the first end record of the input and skips everything up to it, that record
// included. Later end records are copied. The output gets the input's name with the extension ROJ.
bool ConvertHexToRoj(const std::string &input, std::string *output, FwSink &sink) {
    if (input.empty()) {
        sink.message(kError, "Output File Missing !!!1", FwIcon::Error);
        return false;
    }
    const std::string ext = input.size() >= 3 ? input.substr(input.size() - 3) : std::string();
    if (ext != "hex" && ext != "HEX") {
        sink.message(kError, "Bad Extension File !!!", FwIcon::Error);
        return false;
    }
    std::vector<std::string> words;
    if (!ReadHexTokens(input, &words)) return false;
    std::string out;
    bool after = false;
    for (const auto &w : words) {
        if (!after) {
            after = IsEndLine(w);
            continue;
        }
        HexRecord r;
        ParseHexRecord(w, &r);
        if (r.type == 4 && r.data.size() == 2) {
            // Keeps the low five bits of the upper address and doubles them: 0x0023 gives 0x03,
            // then 0x06. The record is built anew, because its checksum changes too.
            const uint32_t v = (static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) & 0x1F) * 2;
            const uint8_t d[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
            Line(out, FormatHexRecord(r.address, 4, d, 2));
            continue;
        }
        Line(out, w);
    }
    *output = ReplaceLast3(input, "ROJ");
    return WriteFile(*output, out);
}

int MultiCpuDialogFor(int family) { return family == 8 || family == 10 ? 105 : 107; }

// Builds one output from the ticked parts: section 0 for the primary, 1 for the FPGA, then 2 to 6
// in table order. Comparing the output with all ticked inputs has to come before the output is
// emptied.
bool BuildMultiCpu(const MultiCpuInputs &in, FwSink &sink) {
    const int dialog = MultiCpuDialogFor(in.family);
    auto done = [&] {
        if (dialog == 105)
            sink.message("QxFwDwl utility", "File DWL Created", FwIcon::None);
        else
            sink.message("Qx900 DWL", "End", FwIcon::None);
    };
    if (in.output.empty()) {
        sink.message(kError, kNameMissing, FwIcon::Error);
        return false;
    }
    // The output is emptied first: an input of the same name would be lost.
    for (const MultiCpuPart *p : {&in.primary, &in.fpgaParallel, &in.fpgaSpi, &in.feeder, &in.sorter, &in.inkJet,
                                  &in.motors, &in.e13b})
        if (p->ticked && SameFile(p->file, in.output)) {
            sink.message(kError, kOutputIsInput, FwIcon::Error);
            return false;
        }
    // The steps below append, so old content must go first; this also shows early whether the
    // output can be written.
    if (!WriteFile(in.output, "")) return false;
    FwWorkDir work;
    if (!work.ok()) return false;
    auto fail = [&](const std::string &file) {
        std::remove(in.output.c_str());
        sink.message(kError, file + " is not correct !! File not created !!!!", FwIcon::Error);
        return false;
    };
    if (in.primary.ticked) {
        // RelocateRecord7F40 writes its own WD00 line, so both branches open section 0.
        bool ok = in.family == 5 || in.family == 7 ? RelocateRecord7F40(in.primary.file, in.output)
                                                   : CopyWithSection(in.primary.file, in.output, 0);
        if (!ok) return fail(in.primary.file);
    }
    // The parallel image is compressed first and the SPI image is copied as it is. With both
    // ticked, the parallel one is used.
    if (in.fpgaParallel.ticked) {
        std::string xxx = work.file(in.output, "xxx");
        if (!CompressFpgaForSection(in.fpgaParallel.file, xxx, sink)) {
            std::remove(in.output.c_str());
            return false;
        }
        if (!CopyWithSection(xxx, in.output, 1)) return fail(in.fpgaParallel.file);
    } else if (in.fpgaSpi.ticked) {
        if (!CopyWithSection(in.fpgaSpi.file, in.output, 1)) return fail(in.fpgaSpi.file);
    }
    struct Step {
        const MultiCpuPart &part;
        int section;
        bool filter;
    };
    const Step steps[] = {{in.feeder, 2, false}, {in.sorter, 3, true}, {in.inkJet, 4, false},
                          {in.motors, 5, true},  {in.e13b, 6, false}};
    for (const auto &s : steps) {
        if (!s.part.ticked) continue;
        std::string src = s.part.file;
        if (s.filter) {
            // Sorter and motors get the same path when their base names match. That works because
            // each filtered file is copied into the output before the next one is written.
            src = work.file(s.part.file, "xx1");
            if (!FilterFromAddress(s.part.file, src, 4096)) return fail(s.part.file);
        }
        if (!CopyWithSection(src, in.output, s.section)) return fail(s.part.file);
    }
    done();
    return true;
}

// ---- dialogs 106, 135 and 136 ------------------------------------------------------

bool SameFile(const std::string &a, const std::string &b) {
    // Equal names count as the same file even when nothing exists there yet. Otherwise device and
    // inode decide, which also finds links and other spellings of a path. If either file is
    // missing, stat fails and the two count as different.
    struct stat sa {}, sb {};
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Returns the output name, or an empty string on failure or when no part is ticked; in the latter
// case the end message still appears. All ticked inputs are compared with the output in a first
// pass, before a second pass writes anything.
std::string BuildPwkVrx(const PwkVrxInputs &in, FwSink &sink) {
    if (in.output.empty()) {
        sink.message(kError, kNameMissing, FwIcon::Error);
        return {};
    }
    const std::string output = ReplaceLast3(in.output, "dwl");
    struct Step {
        const MultiCpuPart &part;
        int section;
    };
    // The table order is the order in the file, so the validator's section 1 stands before the
    // CPU's section 0. The double options move the FPGA parts from sections 3 and 4 to 13 and 14.
    const Step steps[] = {{in.validator, 1},
                          {in.cpu, 0},
                          {in.sacco, 2},
                          {in.fpga50, in.double50 ? 13 : 3},
                          {in.fpga250, in.double250 ? 14 : 4},
                          {in.optics, 5},
                          {in.dataLogger, 6}};
    bool any = false;
    for (const auto &st : steps) {
        if (!st.part.ticked) continue;
        any = true;
        // Emptying the output first would lose an input of the same name.
        if (SameFile(st.part.file, output)) {
            sink.message(kError, kOutputIsInput, FwIcon::Error);
            return {};
        }
    }
    if (any) {
        if (!WriteFile(output, "")) return {};
        for (const auto &st : steps) {
            if (!st.part.ticked) continue;
            // Recognises the validator by its address. This works because Step holds references to
            // the members of in; with copies the test would never match.
            const bool ok = &st.part == &in.validator ? FilterValidator(st.part.file, output, st.section)
                                                      : CopyWithSection(st.part.file, output, st.section);
            if (!ok) {
                std::remove(output.c_str());
                sink.message(kError, st.part.file + " is not correct !! File not created !!!!", FwIcon::Error);
                return {};
            }
        }
    }
    sink.message("Qx900 DWL", "End", FwIcon::None);
    return any ? output : std::string();
}

// Only the escrow file is built here, as section 40. Without one the call succeeds and writes
// nothing, even if other inputs are named.
bool BuildTr800(const Tr800Inputs &in, FwSink &sink) {
    if (in.cpu.empty() && in.fpga.empty() && in.expansion.empty() && in.escrow.empty() && in.output.empty()) {
        sink.message(kError, "Output File Missing !!!1", FwIcon::Error);
        return false;
    }
    if (in.escrow.empty()) return true;
    if (in.output.empty()) {
        sink.message(kError, "Output File Missing !!!1", FwIcon::Error);
        return false;
    }
    if (SameFile(in.escrow, in.output)) {
        sink.message(kError, kOutputIsInput, FwIcon::Error);
        return false;
    }
    FwWorkDir work;
    if (!work.ok()) return false;
    const std::string xx1 = work.file(in.escrow, "xx1");
    // CopyWithSection appends, so an older output has to be removed first.
    std::remove(in.output.c_str());
    if (!FilterFromAddress(in.escrow, xx1, 4096) || !CopyWithSection(xx1, in.output, 40)) {
        std::remove(in.output.c_str());
        sink.message(kError, in.escrow + " is not correct !! File not created !!!!", FwIcon::Error);
        return false;
    }
    return true;
}

std::string BuildQx120Seven(const std::string &cpuFile, FwSink &sink) {
    if (cpuFile.empty()) {
        sink.message(kError, kNameMissing, FwIcon::Error);
        return {};
    }
    const std::string output = ReplaceLast3(cpuFile, "dwl");
    // A CPU file whose name already ends in "dwl" would be its own output, and is refused here.
    if (SameFile(cpuFile, output)) {
        sink.message(kError, kOutputIsInput, FwIcon::Error);
        return {};
    }
    // FilterWD00 replaces the output, so no emptying step is needed before it.
    if (!FilterWD00(cpuFile, output)) {
        std::remove(output.c_str());
        sink.message(kError, cpuFile + " is not correct !! File not created !!!!", FwIcon::Error);
        return {};
    }
    sink.message("Qx900 DWL", "End", FwIcon::None);
    return output;
}

} // namespace fwdwl
