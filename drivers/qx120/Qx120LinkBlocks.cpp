// The QX120 command blocks and payloads, and the unpacking of its answers.
#include <cstring>

#include "DrvShared.h"
#include "Qx120Defs.h"
#include "services/QxTrace.h"

namespace {

// Takes only the low 16 bits of v, low byte first. Put32 relies on that when it passes the whole
// word for its lower half.
void Put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
uint32_t Le32(const uint8_t *p) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot
    // overflow a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A field whose first byte is NUL or a blank counts as absent.
void Text(char *out, size_t width, const uint8_t *in) {
    // out must hold width + 1 bytes: the extra zero ends the text even when the field fills its
    // whole width.
    std::memset(out, 0, width + 1);
    if (in[0] == 0 || in[0] == ' ')
        return;
    std::memcpy(out, in, width);
}

} // namespace

Qx120Bytes Qx120InquiryBlock() { return {kQx120CmdInquiry, kQx120CmdInquiry}; }

Qx120Bytes Qx120TestUnitBlock() { return {kQx120CmdTestUnit, kQx120CmdTestUnit}; }

Qx120Bytes Qx120SetWindowBlock(const uint8_t *payload, size_t length) {
    Qx120Bytes b;
    b.reserve(length + 1);
    b.push_back(kQx120CmdSetWindow);
    b.insert(b.end(), payload, payload + length);
    return b;
}

// The multi-byte fields go out low byte first: p4 at offset 4, p5 at 8, p6 at 10 and length at 12.
Qx120Bytes Qx120ReadDataBlock(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5, uint16_t p6,
                              uint32_t length) {
    Qx120Bytes b(16, 0);
    b[0] = kQx120CmdReadData;
    b[1] = type;
    b[2] = p2;
    b[3] = p3;
    Put32(&b[4], p4);
    Put16(&b[8], p5);
    Put16(&b[10], p6);
    Put32(&b[12], length);
    return b;
}

uint32_t Qx120RoundDataLength(uint32_t length) {
    // The sum is taken in 64 bits, since a length near UINT32_MAX would wrap in 32 and round to
    // almost nothing. A length of 0 stays 0.
    const uint64_t r = (static_cast<uint64_t>(length) + kQx120DataPipeRound - 1) / kQx120DataPipeRound *
                       kQx120DataPipeRound;
    return r > UINT32_MAX ? UINT32_MAX - (kQx120DataPipeRound - 1) : static_cast<uint32_t>(r);
}

// Only the low four bits of type are sent, so the '0' (0x30) the automatic run passes becomes 0.
Qx120Bytes Qx120ResetPayload(uint16_t type) { return {0x01, static_cast<uint8_t>(type & 0x0F), 0, 0, 0}; }

// Beep, feeder and sorter set a bit when they are 0, the reverse of stamp. Codeline 1, side 'F',
// scan mode 5, beep 1, feeder 0, sorter 1 and no stamp or validate give 0x132000, which
// Qx120DocPayload sends as 00 20 13 00 00.
uint32_t Qx120DocOptionWord(int16_t stamp, int16_t validate, int16_t codeline, char side, int16_t scanMode,
                            int16_t beep, int16_t feeder, int16_t sorter) {
    uint32_t w = 0;
    if (stamp != 0)
        w |= 0x100;
    if (beep == 0)
        w |= 0x200;
    if (validate == 1)
        w |= 0x400;
    // Side 'N' takes no image, so the scan mode bits stay clear. Mode 6 sets both of the bits that
    // mode 1 and modes 10 to 13 set singly.
    if (side != 'N') {
        if (scanMode == 1)
            w |= 0x800;
        else if (scanMode >= 10 && scanMode <= 13)
            w |= 0x1000;
        else if (scanMode == 6)
            w |= 0x1800;
    }
    if (feeder == 0)
        w |= 0x2000;
    if (sorter == 0)
        w |= 0x4000;
    else if (sorter == 5)
        w |= 0x8000;
    if (side == 'F')
        w |= 0x30000;
    else if (side == 'B')
        w |= 0xC0000;
    else if (side == 'X')
        w |= 0xF0000;
    if (codeline == 1 || codeline == 22 || codeline == 15 || codeline == 16)
        w |= 0x100000;
    // Codeline 22 sets this bit as well as the one above; 21 sets this one alone.
    if (codeline == 21 || codeline == 22)
        w |= 0x1000000;
    return w;
}

Qx120Bytes Qx120DocPayload(uint32_t w) {
    return {0x00, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24), 0x00};
}

std::vector<Qx120Bytes> Qx120PrintPieces(const char *text, size_t length, uint8_t font) {
    // The unit's string buffer takes 63 bytes in one command.
    constexpr size_t kFirst = 61;
    std::vector<Qx120Bytes> pieces;
    Qx120Bytes a{0x02, font};
    // Sixty characters with the two leading bytes and the NUL make exactly 63 bytes.
    if (length <= 60) {
        a.insert(a.end(), text, text + length);
        a.push_back(0);
        pieces.push_back(std::move(a));
        return pieces;
    }
    // The first piece is full at 2 + 61 bytes and carries no NUL; the second has no font byte and
    // ends the string. A text of 70 gives pieces of 63 and 11 bytes, and the second stays within
    // 63 up to a length of 122.
    a.insert(a.end(), text, text + kFirst);
    pieces.push_back(std::move(a));
    Qx120Bytes b{0x02};
    b.insert(b.end(), text + kFirst, text + length);
    b.push_back(0);
    pieces.push_back(std::move(b));
    return pieces;
}

Qx120TestUnit Qx120ParseTestUnit(const uint8_t *block, size_t length) {
    // The zeroed copy lets a short answer be unpacked at the same offsets: fields it did not reach
    // read as 0.
    uint8_t a[kQx120StatusLong] = {};
    std::memcpy(a, block, length < sizeof a ? length : sizeof a);
    Qx120TestUnit t;
    t.sense = a[1];
    std::memcpy(t.status, a + 2, 4);
    t.lenCodeline = static_cast<uint16_t>(a[6] | (a[7] << 8));
    t.lenFront = Le32(a + 8);
    // Taken only from a full long block, so a partly received field never becomes a length.
    t.lenBack = length >= kQx120StatusLong ? Le32(a + 12) : 0;
    return t;
}

// Reads 58 bytes from a, so the caller must supply at least that many. Config is copied raw,
// without a terminator.
void Qx120ParseInquiry(const uint8_t *a, UsbDevice_Qx120 &dev) {
    std::memcpy(dev.Config, a, 4);
    Text(dev.ProductId, 10, a + 4);
    Text(dev.Exp1, 10, a + 14);
    Text(dev.Exp2, 10, a + 24);
    Text(dev.Exp3, 10, a + 34);
    Text(dev.Exp4, 12, a + 44);
    Text(dev.Field2, 2, a + 56);
}

// Replies outside this list become kQx120ReplyUnknown; the trace still shows the original byte.
uint16_t UsbIoError_Qx120(uint8_t reply) {
    uint16_t r = kQx120ReplyUnknown;
    if (reply == 0 || (reply >= 2 && reply <= 7) || reply == 9 || reply == 11 || reply == 16 || reply == 25 ||
        reply == 32 || reply == 33 || (reply >= 48 && reply <= 54) || reply == 63 || reply == 65)
        r = reply;
    TraceText("UsbIoError_Qx120 - QX reply %#x", reply);
    return r;
}

Qx120Bytes Qx120DownloadFrame(const char *item) {
    // The scan stops at kQx120DownloadItemMax, so a longer item is cut there.
    const size_t n = strnlen(item, kQx120DownloadItemMax);
    if (n >= 2 && item[0] == 'W' && item[1] == 'D') {
        Qx120Bytes b;
        b.push_back(0x02);
        b.insert(b.end(), item, item + n);
        b.push_back(0x03);
        // The checksum covers the frame from 0x02 through 0x03 and is computed before its own byte
        // is appended.
        b.push_back(ComputeXorChecksum(b.data(), static_cast<int32_t>(b.size())));
        return b;
    }
    return Qx120Bytes(item, item + n);
}

bool Qx120IsEndRecord(const char *item) {
    // Only the first 21 characters are compared, so whatever follows them, such as a line end,
    // does not matter.
    return std::strncmp(item, ":203FE0005CC10F005CC1", 21) == 0 || std::strncmp(item, ":203FE00027C10F0027C1", 21) == 0;
}

Qx120Bytes Qx120OpticalWindowsPayload(const uint16_t *windows, size_t count) {
    Qx120Bytes b = {0x10, 0x10};
    // Each window is five 16-bit words, so windows must hold count * 5 values; a count of 2 gives
    // 2 + 20 bytes.
    for (size_t i = 0; i < count * 5; ++i) {
        b.push_back(static_cast<uint8_t>(windows[i]));
        b.push_back(static_cast<uint8_t>(windows[i] >> 8));
    }
    return b;
}

Qx120Bytes Qx120SerialBlock(const char *serial, uint8_t value) {
    Qx120Bytes b(kQx120SerialBlockBytes, 0);
    b[0] = kQx120CmdWriteSerial;
    b[1] = value;
    // A null serial leaves the field zero. A longer one is cut to the block, and one that fills it
    // has no NUL after it.
    for (size_t i = 0; i + 2 < kQx120SerialBlockBytes && serial != nullptr && serial[i] != '\0'; ++i)
        b[2 + i] = static_cast<uint8_t>(serial[i]);
    return b;
}

Qx120Bytes Qx120BeltPayload() { return {0x20, 0x06, 0x00, 0x00, 0x00}; }

Qx120Bytes Qx120InkPayload(const uint8_t *bytes, size_t length) {
    // The length field has 16 bits, while every byte is appended, so length must not exceed 65535.
    Qx120Bytes b = {0x20, 0x0D, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    b.insert(b.end(), bytes, bytes + length);
    return b;
}

uint8_t Qx120FilmP2(int16_t scanMode) { return scanMode == 2 || scanMode == 3 ? 1 : scanMode == 69 ? 2 : 0; }

uint8_t Qx120FilmP3(char side, uint16_t pixelsPerMetre) {
    // Any side but 'F' sets the low bit. 3937 pixels per metre is 100 dpi, and any other
    // resolution adds 0x10, so 'B' at 7874 gives 0x11.
    return static_cast<uint8_t>((side == 'F' ? 0 : 1) | (pixelsPerMetre != 3937 ? 0x10 : 0));
}
