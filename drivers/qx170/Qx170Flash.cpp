// QX170 firmware download, scanner data, the flash calibration tables and
// the serial number.
#include "Qx170Flash.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// Turns a firmware file into records and sends them to the unit, and reads or changes the
// calibration tables in its flash block. The calls that talk to the unit take the shared busy flag
// first, answer -11 when it is already held, and free it before they return. A table change reads
// the whole block, replaces entries in memory and writes the whole block back. Link codes become
// driver replies through HandCsuApiErr_Qx170. The two parsers work on text in memory and touch
// neither the unit nor the flag.
Qx170State &S = Qx170();

constexpr int kSends = 4; // a refused record goes three more times
// Two hex digits make a byte, so a full record carries 55 data bytes.
constexpr size_t kFullRecordChars = 110;
// Full records are cut only while more than this remains, which leaves the last data record and
// the text behind it in one piece. From 500 characters the loop takes three records (at 500, 390
// and 280) and leaves 170.
constexpr size_t kFullRecordTail = 220;

int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}

// The cast matters: isxdigit is undefined for a negative char, and a damaged file can hold bytes
// above 127.
bool Hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The two digits are copied out and closed with a NUL because strtoul would otherwise run on into
// the digits of the next byte.
uint8_t HexByte(const char *two) {
    char b[3] = {two[0], two[1], 0};
    return static_cast<uint8_t>(std::strtoul(b, nullptr, 16));
}

// Builds a colon, the byte count as two decimal digits, then the raw bytes. 55 bytes give ":55"
// and a link length of 58. The count must stay at 99 or below, since head has room for three
// characters and the NUL.
Qx170FwRecord DataRecord(const char *hex, size_t bytes) {
    Qx170FwRecord r;
    char head[4];
    std::snprintf(head, sizeof head, ":%02zu", bytes);
    r.bytes.assign(head, head + 3);
    for (size_t i = 0; i < bytes; ++i)
        r.bytes.push_back(HexByte(hex + 2 * i));
    r.length = static_cast<uint32_t>(bytes + 3);
    return r;
}

// The length stays 0 although the bytes are there: that is how a text record is told from a data
// record, and its end is the NUL added here.
Qx170FwRecord TextRecord(const std::string &text) {
    Qx170FwRecord r;
    r.bytes.assign(text.begin(), text.end());
    r.bytes.push_back(0);
    r.length = 0;
    return r;
}

} // namespace

// The whole file is read and checked before the first record goes: a file
// the unit would take only half of is refused whole.
bool ParseFirmware_Qx170(const std::string &file, std::vector<Qx170FwRecord> *records) {
    // On a false return the list may still hold records parsed before the bad spot, so the result
    // must be checked before the list is used.
    records->clear();
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < file.size() && std::isspace(static_cast<unsigned char>(file[at])))
            ++at;
    };
    auto word = [&] {
        skipBlanks();
        const size_t start = at;
        while (at < file.size() && !std::isspace(static_cast<unsigned char>(file[at])))
            ++at;
        // At the end of the file this is an empty string, which ends the text loop and marks a
        // file of blanks as having no header.
        return file.substr(start, at - start);
    };
    const std::string header = word();
    if (header.empty())
        return false;
    records->push_back(TextRecord(header));
    // The header decides the form of the rest: without this mark the file is plain words, with it
    // packed hex digits follow.
    if (header.find("WD20") == std::string::npos) {
        // Text form: every word a record, the last one too when no line
        // end follows it.
        for (std::string w = word(); !w.empty(); w = word())
            records->push_back(TextRecord(w));
        return true;
    }
    if (at >= file.size())
        return false;
    // Exactly one byte is skipped, so the first hex digit must come directly after it.
    ++at; // the byte after the header
    size_t remaining = file.size() - at;
    while (remaining > kFullRecordTail) {
        // Digits are checked before DataRecord runs, because strtoul would quietly turn a bad pair
        // into a number.
        for (size_t i = 0; i < kFullRecordChars; ++i)
            if (!Hex(file[at + i]))
                return false;
        records->push_back(DataRecord(file.data() + at, kFullRecordChars / 2));
        at += kFullRecordChars;
        remaining -= kFullRecordChars;
    }
    // The tail: the last data bytes, then text lines of about 11
    // characters each; a tail too short for that is no firmware.
    if (remaining < 15)
        return false;
    // Takes 11 characters off for the text, halves the rest into bytes and drops two more. A tail
    // of 170 gives 159 / 2 = 79, less 2, so 77 data bytes from 154 digits. 17 characters are the
    // fewest that give a data byte.
    const long n = (static_cast<long>(remaining) - 11) / 2 - 2;
    // Above 99 the count would no longer fit the two digits DataRecord writes.
    if (n <= 0 || n > 99)
        return false;
    for (long i = 0; i < 2 * n; ++i)
        if (!Hex(file[at + static_cast<size_t>(i)]))
            return false;
    records->push_back(DataRecord(file.data() + at, static_cast<size_t>(n)));
    const std::string tail = file.substr(at, remaining);
    const size_t eol = tail.find_first_of("\r\n");
    // Only the first non-empty line after the line end becomes a record. Characters between the
    // last data byte and that line end are not sent, nor are any later lines.
    if (eol != std::string::npos) {
        std::string line = tail.substr(eol);
        size_t b = line.find_first_not_of("\r\n");
        line = b == std::string::npos ? "" : line.substr(b);
        line = line.substr(0, line.find_first_of("\r\n"));
        if (!line.empty())
            records->push_back(TextRecord(line));
    }
    return true;
}

int32_t QX170_DownloadFirmware(HWND, const char *path, void (*progress)(const char *record)) {
    static const char kName[] = "QX170_DownloadFirmware";
    TraceWrite(kName, 0, 1);
    if (S.fBusy.exchange(1) != 0)
        return -11;
    // Shared way out once the flag is held: the reply is kept in LastReply and the flag freed
    // before the trace. The -11 above must not come through here, or it would free another call's
    // flag.
    auto done = [&](int32_t reply) {
        S.LastReply = reply;
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    if (path == nullptr || path[0] == '\0')
        return done(-49);
    if (S.OpenCount.load() == 0)
        return done(-30);
    Qx170Trace("QX170_DownloadFirmware() apro il file %s", path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return done(-63);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Qx170FwRecord> records;
    if (!ParseFirmware_Qx170(ss.str(), &records)) {
        Qx170Trace("QX170_DownloadFirmware() - file refused before any record");
        return done(kQx170FirmwareCorrupt);
    }
    int32_t reply = 0;
    for (const Qx170FwRecord &r : records) {
        uint16_t rc = 0;
        // Only a refusal is repeated; any other code, good or bad, ends the loop. After a fourth
        // refusal that code goes to the reply table like any other.
        for (int send = 0; send < kSends; ++send) {
            rc = USB_Download_Qx170(S.QXHandle, reinterpret_cast<const char *>(r.bytes.data()), r.length);
            if (rc != kQx170ReplyNak)
                break;
        }
        HandCsuApiErr_Qx170(rc, 1, &reply);
        // Called for the failing record too, and with the busy flag still held, so a driver call
        // made from the callback that needs the flag gets -11.
        if (progress != nullptr)
            progress(reinterpret_cast<const char *>(r.bytes.data()));
        QxPumpMessages();
        if (reply != 0)
            break;
    }
    return done(reply);
}

// ---- scanner data and flash tables ---------------------------------------------------------

namespace {

// One table inside the block. Each is 1296 entries of 2 bytes, 2592 bytes in all, so the front
// gray table at 512 ends where the next one starts, at 3104.
struct FlashTable {
    const char *name;
    char side;
    uint32_t offset;
    int type;
};

// Longer names first, so that a name is never taken for its prefix.
constexpr FlashTable kTables[] = {
    {"SCANNER_TABLE_FRONT_UV_HIGH_CONTRAST", 'F', 10880, 5},
    {"SCANNER_TABLE_FRONT_UV_LOW_CONTRAST", 'F', 8288, 4},
    {"SCANNER_TABLE_FRONT_GREEN_AND_UV", 'F', 43232, 8},
    {"SCANNER_TABLE_FRONT_GRAY_AND_UV", 'F', 3104, 6},
    {"SCANNER_TABLE_FRONT_BLUE_AND_UV", 'F', 45824, 9},
    {"SCANNER_TABLE_FRONT_RED_AND_UV", 'F', 40640, 7},
    {"SCANNER_TABLE_FRONT_GREEN", 'F', 27680, 2},
    {"SCANNER_TABLE_FRONT_GRAY", 'F', 512, 0},
    {"SCANNER_TABLE_FRONT_BLUE", 'F', 30272, 1},
    {"SCANNER_TABLE_FRONT_RED", 'F', 25088, 3},
    {"SCANNER_TABLE_REAR_GREEN", 'B', 35456, 2},
    {"SCANNER_TABLE_REAR_GRAY", 'B', 5696, 0},
    {"SCANNER_TABLE_REAR_BLUE", 'B', 38048, 1},
    {"SCANNER_TABLE_REAR_RED", 'B', 32864, 3},
};

// The order in which a type 64 read hands out the tables: by offset, not by type number. For the
// front the types come as 0, 6, 4, 5, 3, 2, 1, 7, 8, 9.
constexpr uint32_t kFrontOrder[10] = {512, 3104, 8288, 10880, 25088, 27680, 30272, 40640, 43232, 45824};
constexpr uint32_t kRearOrder[4] = {5696, 32864, 35456, 38048};

// The byte offset of a table of a side, or 0 when the side has none.
uint32_t OffsetOf(char side, int type) {
    // Zero can mean "none" because the lowest table starts at 512. ReadFlashBlock has already
    // turned away pairs of side and type that are not listed.
    for (const FlashTable &t : kTables)
        if (t.side == side && t.type == type)
            return t.offset;
    return 0;
}

int32_t Map(uint16_t rc, int32_t flags) {
    int32_t reply = 0;
    HandCsuApiErr_Qx170(rc, flags, &reply);
    return reply;
}

// Common checks and the block read; 0 with the block.
int32_t ReadFlashBlock(char side, int type, std::vector<uint8_t> *block) {
    if (side != 'F' && side != 'B')
        return -33;
    // Type 64 stands for all tables of the side at once; 0 to 9 name a single one.
    if (!((type >= 0 && type <= 9) || type == 64))
        return -111;
    // The rear side has only its four colour tables.
    if (side == 'B' && type >= 4 && type <= 9)
        return -111;
    if (S.OpenCount.load() == 0)
        return -30;
    // Two reads are needed: the first, with value 0, fetches four bytes holding the block's
    // length, the second the block itself.
    uint8_t n[4] = {};
    if (int32_t r = Map(USB_ReadScannerData_Qx170(S.QXHandle, static_cast<uint8_t>(side), 64, 0, 4, n), 0); r != 0)
        return r;
    // Lowest byte first: 20 BD 00 00 (hex) is 48416, the smallest length accepted. The last byte
    // is widened before its shift because 128 or more would overflow an int. The upper limit of 1
    // MiB keeps a garbled length from sizing the buffer.
    const uint32_t length = n[0] | (n[1] << 8) | (n[2] << 16) | (static_cast<uint32_t>(n[3]) << 24);
    // Every table lies inside the block: one that is shorter is not the
    // unit's calibration block.
    if (length < kQx170FlashBlockMin || length > (1u << 20))
        return -22;
    block->assign(length, 0);
    return Map(USB_ReadScannerData_Qx170(S.QXHandle, static_cast<uint8_t>(side), 64, 1, length, block->data()), 0);
}

// Runs body with the busy flag held, so body must not call an entry that takes the flag itself.
// Unlike the download, it leaves LastReply alone.
template <class Body>
int32_t FlashFrame(const char *name, char side, Body body) {
    TraceWrite(name, side, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(name, -11);
    const int32_t reply = body();
    S.fBusy.store(0);
    return Exit(name, reply);
}

// Low byte first and without a bounds check; the minimum length tested in ReadFlashBlock is what
// keeps each table offset inside the block.
uint16_t Entry(const std::vector<uint8_t> &b, uint32_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

void PutEntry(std::vector<uint8_t> &b, uint32_t at, uint16_t e) {
    b[at] = static_cast<uint8_t>(e);
    b[at + 1] = static_cast<uint8_t>(e >> 8);
}

} // namespace

int32_t QX170usbReadScannerData(char side, int16_t type, int32_t value, int32_t length, uint8_t *buffer) {
    static const char kName[] = "QX170usbReadScannerData";
    TraceWrite(kName, side, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    auto refuse = [](int32_t reply) {
        S.fBusy.store(0);
        return reply;
    };
    if (side != 'F' && side != 'B')
        return refuse(-33);
    // Here 128 is the extra type, not 64, and the rear side is not held to its four colour tables.
    if (!((type >= 0 && type <= 9) || type == 128))
        return refuse(-111);
    if (!HostBufferUsable(buffer, static_cast<uint32_t>(length)))
        return refuse(kQx170BadBuffer);
    if (S.OpenCount.load() == 0)
        return refuse(-30);
    const int32_t reply = Map(USB_ReadScannerData_Qx170(S.QXHandle, static_cast<uint8_t>(side),
                                                        static_cast<uint8_t>(type), static_cast<uint32_t>(value),
                                                        static_cast<uint32_t>(length), buffer),
                              0);
    S.fBusy.store(0);
    return Exit(kName, reply);
}

int32_t QX170usbReadFlashScannerData(char side, int16_t type, uint16_t *subtractors, uint16_t *multipliers) {
    return FlashFrame("QX170usbReadFlashScannerData", side, [&] {
        std::vector<uint8_t> block;
        if (int32_t r = ReadFlashBlock(side, type, &block); r != 0)
            return r;
        std::vector<uint32_t> offsets;
        if (type == 64)
            offsets = side == 'F' ? std::vector<uint32_t>(std::begin(kFrontOrder), std::end(kFrontOrder))
                                  : std::vector<uint32_t>(std::begin(kRearOrder), std::end(kRearOrder));
        else
            offsets = {OffsetOf(side, type)};
        // Runs on across the tables, so with type 64 the caller's arrays need 10 x 1296 = 12960
        // entries for the front and 4 x 1296 = 5184 for the rear.
        size_t at = 0;
        for (uint32_t o : offsets)
            for (uint32_t i = 0; i < kQx170FlashEntries; ++i, ++at) {
                // The low 7 bits are the subtractor, the high 9 the multiplier: 32773 splits into
                // 5 and 256.
                const uint16_t e = Entry(block, o + 2 * i);
                subtractors[at] = e & 0x7F;
                multipliers[at] = (e >> 7) & 0x1FF;
            }
        return 0;
    });
}

// The block must hold at least kQx170FlashBlockMin bytes, since entries are stored at fixed
// offsets. Names match by prefix, so a word may carry more characters after the name.
bool ApplyTableFile_Qx170(const std::string &text, char side, std::vector<uint8_t> *block) {
    std::istringstream in(text);
    std::string w;
    bool any = false;
    while (in >> w) {
        const FlashTable *table = nullptr;
        for (const FlashTable &t : kTables)
            if (w.rfind(t.name, 0) == 0) {
                table = &t;
                break;
            }
        // The pairs of a table for the other side are then read as ordinary words, match no name
        // and drop out one by one.
        if (table == nullptr || table->side != side)
            continue;
        // 1296 pairs, the first for the last entry.
        for (int i = static_cast<int>(kQx170FlashEntries) - 1; i >= 0; --i) {
            // The first pair lands in entry 1295, at the table's offset + 2590, and the last in
            // entry 0. If the text ends or a pair does not parse, reading stops and the pairs
            // stored so far stay in the block.
            std::string pair;
            if (!(in >> pair))
                return any;
            int sub = 0, mul = 0;
            if (std::sscanf(pair.c_str(), "%d;%d", &sub, &mul) != 2)
                return any;
            PutEntry(*block, table->offset + 2 * static_cast<uint32_t>(i),
                     static_cast<uint16_t>(((mul & 0x1FF) << 7) | (sub & 0x7F)));
        }
        // Set only after all 1296 pairs, so a table that breaks off does not count.
        any = true;
    }
    return any;
}

int32_t QX170usbWriteFlashScannerData(char side, int16_t type, const uint16_t *subtractors,
                                      const uint16_t *multipliers, const char *tableFile) {
    return FlashFrame("QX170usbWriteFlashScannerData", side, [&] {
        // The block is read first because it is written back whole: whatever is not replaced below
        // must go back as it was.
        std::vector<uint8_t> block;
        if (int32_t r = ReadFlashBlock(side, type, &block); r != 0)
            return r;
        // Type 64 takes its values from the table file alone and ignores both arrays; a single
        // type uses the arrays and ignores the file.
        if (type == 64) {
            if (tableFile != nullptr) {
                std::ifstream in(tableFile);
                if (in) {
                    std::stringstream ss;
                    ss << in.rdbuf();
                    ApplyTableFile_Qx170(ss.str(), side, &block);
                }
            }
        } else {
            // Values are masked to their fields, not refused: a multiplier of 512 is stored as 0
            // and a subtractor of 128 as 0.
            const uint32_t o = OffsetOf(side, type);
            for (uint32_t i = 0; i < kQx170FlashEntries; ++i)
                PutEntry(block, o + 2 * i,
                         static_cast<uint16_t>(((multipliers[i] & 0x1FF) << 7) | (subtractors[i] & 0x7F)));
        }
        return Map(USB_WriteFlashScannerData_Qx170(S.QXHandle, block.data(), static_cast<uint32_t>(block.size())), 0);
    });
}

int32_t QX170_SetSerialNumber(HWND, const char *serial, int32_t code) {
    static const char kName[] = "QX170_SetSerialNumber";
    TraceWrite(kName, 0, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit("QX170_SetSerialNumber 1", -11);
    auto done = [&](const char *name, int32_t reply) {
        S.LastReply = reply;
        S.fBusy.store(0);
        return Exit(name, reply);
    };
    if (S.OpenCount.load() == 0)
        return done("QX170_SetSerialNumber 2", -30);
    // The service code is the installation's own setting, not one built
    // into every copy of the kit; without one nothing is written.
    char value[16] = {};
    // A missing setting, a different code and a null serial share one reply, so the caller cannot
    // tell which it was.
    const bool configured = ReadIniValue("QX170", "SerialNumberCode", value, sizeof value) != 0 && value[0] != '\0';
    if (!configured || std::strtol(value, nullptr, 10) != code || serial == nullptr)
        return done("QX170_SetSerialNumber end", kQx170WrongServiceCode);
    return done("QX170_SetSerialNumber end", Map(USB_WriteSerialNr_Qx170(S.QXHandle, serial, 1), 1));
}
