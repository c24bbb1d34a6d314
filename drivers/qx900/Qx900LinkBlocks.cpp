// The QX900 command blocks and the status block, byte for byte.
#include <cstring>

#include "DrvShared.h"
#include "Qx900Defs.h"

namespace {

// Low byte first: 0x00010200 is stored as 00 02 01 00.
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t *p) {
    // Each byte is widened before the shift; a plain byte would promote to signed int, and 0x80 or
    // more shifted by 24 would reach its sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// Takes no length, so the caller must supply 10 bytes plus the whole status array.
SenseBlock_Qx900 Qx900ParseSense(const uint8_t *b) {
    SenseBlock_Qx900 s;
    s.senseKey = b[0];
    s.lenCodeline = b[1];
    s.lenDataFront = Get32(b + 2);
    s.lenDataBack = Get32(b + 6);
    std::memcpy(s.status, b + 10, sizeof s.status);
    return s;
}

Qx900Bytes Qx900InquiryBlock() { return {0x12, 0x12}; }
Qx900Bytes Qx900InquiryExBlock() { return {0x14, 0x14}; }
Qx900Bytes Qx900SerialBlock() { return {0x13, 0x13}; }
Qx900Bytes Qx900TestUnitBlock() { return {0x03, 0x03}; }

bool Qx900ReadsDataPipe(uint8_t opcode) { return opcode == kQx900ReadImage || opcode == kQx900ReadE13BData; }

// Rounds up to whole 512-byte units: 0 stays 0, 1 gives 512, 513 gives 1024. Lengths must not
// exceed 0xFFFFFE00, or the 32-bit sum wraps.
uint32_t Qx900RoundData(uint32_t length) { return (length + 511u) / 512u * 512u; }

Qx900Bytes Qx900ReadDataBlock(uint8_t opcode, uint8_t p1, uint8_t p2, uint32_t length, uint32_t p3) {
    Qx900Bytes b(kQx900ReadBlockBytes, 0);
    b[0] = opcode;
    b[1] = p1;
    b[2] = p2;
    // A data pipe read asks for the rounded length, so the receiving buffer must hold that much,
    // not just the length passed in.
    Put32(&b[3], Qx900ReadsDataPipe(opcode) ? Qx900RoundData(length) : length);
    Put32(&b[7], p3);
    return b;
}

Qx900Bytes Qx900WriteSerialBlock(const char *serial, uint8_t value) {
    Qx900Bytes b(14, 0);
    b[0] = 0x04;
    b[1] = value;
    // At most 12 characters fill bytes 2 to 13; a shorter or null serial leaves the rest zero.
    for (size_t i = 0; serial != nullptr && i < 12 && serial[i] != 0; ++i)
        b[2 + i] = static_cast<uint8_t>(serial[i]);
    return b;
}

// Items starting with WD are framed as 0x02, text, 0x03, checksum; others go out as they are,
// without the terminating zero. The item must not be null.
Qx900Bytes Qx900FirmwareItem(const char *item) {
    const size_t n = std::strlen(item);
    if (n < 2 || item[0] != 'W' || item[1] != 'D')
        return Qx900Bytes(item, item + n);
    // The checksum byte goes out whatever its value, 0 included.
    Qx900Bytes b;
    b.reserve(n + 3);
    b.push_back(0x02);
    b.insert(b.end(), item, item + n);
    b.push_back(0x03);
    // Computed before the byte is appended, so it covers both frame bytes but not itself.
    b.push_back(ComputeXorChecksum(b.data(), static_cast<int32_t>(b.size())));
    return b;
}

// Kind 'C' with sideFlag set gives p1 = 1 and p2 = 18. An unknown kind returns false and leaves
// both outputs untouched.
bool Qx900FilmKind(char kind, bool sideFlag, uint8_t *p1, uint8_t *p2) {
    struct Row {
        char kind;
        uint8_t p2, p1Clear, p1Set;
    };
    static constexpr Row kRows[] = {
        {'B', 0, 3, 1},  {'C', 18, 3, 1}, {'D', 17, 3, 1}, {'E', 16, 3, 1},
        {'F', 0, 2, 0},  {'G', 18, 2, 0}, {'H', 17, 2, 0}, {'I', 16, 2, 0},
    };
    for (const Row &r : kRows) {
        if (r.kind == kind) {
            *p1 = sideFlag ? r.p1Set : r.p1Clear;
            *p2 = r.p2;
            return true;
        }
    }
    return false;
}

uint8_t Qx900ScanModeCode(int16_t mode) {
    switch (mode) {
    case 2:
        return 3;
    case 3:
        return 1;
    case 4:
        return 2;
    case 10:
    case 14:
        return 0x11;
    case 11:
    case 15:
        return 0x10;
    default:
        return 0;  // 5, and anything else
    }
}

// The count goes low byte first, so 300 is sent as 2C 01. feedOption1 is inverted: 0 sends 1.
Qx900Bytes Qx900DocHandleBlock(int16_t scanFront, int16_t scanBack, uint16_t count, int16_t feedOption1,
                               int16_t feedOption2) {
    return {0x24,
            Qx900ScanModeCode(scanFront),
            Qx900ScanModeCode(scanBack),
            static_cast<uint8_t>(feedOption1 == 0 ? 1 : 0),
            static_cast<uint8_t>(count & 0xFF),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(feedOption2 != 0 ? 1 : 0),
            0};
}

Qx900Bytes Qx900PrintBlock(uint8_t pocket, uint8_t formatCode, const char *text, size_t maxText, bool noText) {
    size_t n = text == nullptr ? 0 : strnlen(text, maxText);
    // Without text the block still goes out, because it also carries the pocket.
    if (noText || n == 0)
        return {0x23, pocket, 0};
    // For the text ABC the third byte is 5: the format code, three characters and the closing
    // 0x0D.
    Qx900Bytes b{0x23, pocket, static_cast<uint8_t>(n + 2), formatCode};
    b.insert(b.end(), text, text + n);
    b.push_back(0x0D);
    return b;
}

Qx900Bytes Qx900SortBlock() { return {0x20, 0x02, 0x00}; }

// Each style has a letter and a character whose own code is the result, such as 'b' and '!' for
// 0x21. A format left at 0 falls to the default.
uint8_t Qx900PrintFormatCode(char format) {
    switch (format) {
    case 'n':
    case ' ':
        return 0x20;
    case 'b':
    case '!':
        return 0x21;
    case 'a':
    case '"':
        return 0x22;
    case 'B':
    case '1':
        return 0x31;
    case 'A':
    case '2':
        return 0x32;
    default:
        return 0x30;
    }
}

Qx900Bytes Qx900ResetBlock(char type) { return {0x25, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0}; }

// Only listed keys pass unchanged; 7 or 91, for example, becomes kQx900ReplyUnknown.
uint16_t SenseKeyToReply_Qx900(uint8_t k) {
    if (k == 0 || (k >= 2 && k <= 6) || k == 9 || k == 11 || k == 16 || k == 32 || (k >= 64 && k <= 90))
        return k;
    return kQx900ReplyUnknown;
}

// Three pockets share a status byte: 1 to 15 use bytes 0 to 4, 16 to 18 byte 9, 19 to 21 byte 10,
// so callers need 11 status bytes. Pocket 17 gives byte 9, mask 0x08. Out of range, including a
// sorter of -1, returns false with the outputs unset.
bool Qx900PocketBit(int pocket, int *byteIndex, uint8_t *mask) {
    if (pocket < 1 || pocket > 21)
        return false;
    *byteIndex = pocket <= 15 ? (pocket - 1) / 3 : pocket <= 18 ? 9 : 10;
    static constexpr uint8_t kMasks[] = {0x02, 0x08, 0x20};
    *mask = kMasks[(pocket - 1) % 3];
    return true;
}
