/*
 * Builds each outgoing command as a byte vector and decodes the replies, image heads and identity
 * block that come back. Most commands start as a zero-filled Block of the full length, have values
 * written at fixed offsets, and are copied out through bytes(); the short ones are plain character
 * sequences. Offsets nobody writes stay zero, and the layouts count on that. The functions share
 * no state, so they can be called in any order, but the offsets and lengths are the wire format
 * and must change together.
 */
#include "NetPodWire.h"

#include <algorithm>
#include <cstring>

namespace netpod {

Block &Block::text(size_t at, const char *s, size_t field) {
    // Tested before the subtraction below, which would wrap around to a huge size if at lay past
    // the end.
    if (s == nullptr || at >= bytes_.size())
        return *this;
    // The terminator comes from the constructor's zero fill, since only the characters are copied:
    // a 16-byte field holds at most 15 of them. Writing a shorter text over an earlier one would
    // leave the old tail.
    field = std::min(field, bytes_.size() - at);
    // A field always keeps its terminator.
    size_t n = field == 0 ? 0 : strnlen(s, field - 1);
    std::memcpy(&bytes_[at], s, n);
    return *this;
}
Block &Block::raw(size_t at, const void *data, size_t n) {
    if (data != nullptr && n != 0 && at < bytes_.size())
        std::memcpy(&bytes_[at], data, std::min(n, bytes_.size() - at));
    return *this;
}
// Keeps the low 8 bits of v. Unlike text and raw, which clip or ignore what does not fit, at()
// throws std::out_of_range, and so do u16 and u32, which are built on it.
Block &Block::u8(size_t at, uint32_t v) {
    bytes_.at(at) = static_cast<uint8_t>(v);
    return *this;
}
Block &Block::u16(size_t at, uint32_t v) {
    u8(at, v);
    return u8(at + 1, v >> 8);
}
Block &Block::u32(size_t at, uint32_t v) {
    u16(at, v);
    return u16(at + 2, v >> 16);
}

uint16_t UnitCodeFor(int32_t netPodModel) {
    switch (netPodModel) {
    case 30: return 31;
    case 129: return 120;
    case 169: return 170;
    case 601: return 602;
    default: return 0;
    }
}

uint16_t FloatLow16(float v) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the number: 0.1f is 0x3DCCCCCD and yields
    // 0xCCCD.
    std::memcpy(&bits, &v, sizeof bits);
    return static_cast<uint16_t>(bits);
}

static std::vector<uint8_t> Text(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

std::vector<uint8_t> Preamble(bool encrypted) { return Text(encrypted ? "DATI_ENCRYPTED" : "DATI_NORMAL"); }

std::vector<uint8_t> OpenRequest(bool encrypted, uint16_t unitCode) {
    // bytes() refers into the temporary Block; returning by value copies the vector before that
    // temporary dies.
    return Block(4).u8(0, 'C').u8(1, encrypted ? 'c' : '1').u16(2, unitCode).bytes();
}

std::vector<uint8_t> AutoStart(const AutoStartFields &f) {
    Block b(38);
    // Side takes one byte at 20, so every later field sits at an odd offset. Bytes 1 to 3, 12, 13
    // and 37 are left zero.
    b.u8(0, 'A').u16(4, f.FrontStamp).u16(6, f.Validate).u16(8, f.CodeLine).u16(10, f.ScanMode).u16(14, f.Sorter);
    b.u16(16, f.NumDocument).u16(18, f.ClearBlack).u8(20, f.Side).u16(21, f.WaitTimeout).u16(23, f.Beep);
    b.u16(25, f.QualityIndex);
    for (int i = 0; i < 4; ++i)
        b.u16(27 + 2 * i, FloatLow16(f.window[i]));
    b.u16(35, f.OriginMeasureDoc);
    return b.bytes();
}

std::vector<uint8_t> DocHandle(const DocHandleFields &f) {
    return Block(22)
        .u8(0, 'H').u16(1, f.FrontStamp).u16(3, f.Validate).u16(5, f.CodeLine).u8(7, f.Side).u16(8, f.ScanMode)
        .u16(10, f.Feeder).u16(12, f.Sorter).u16(14, f.WaitTimeout).u16(16, f.Beep).u16(18, f.ScanDocType)
        .bytes();
}

// Same letter and length as NextDocumentAll; zeros in bytes 1 to 3 instead of "all" tell the two
// apart.
std::vector<uint8_t> NextDocument() { return Block(23).u8(0, 'G').bytes(); }

std::vector<uint8_t> NextDocumentAll(const NextAllFields &f) {
    return Block(23)
        .u8(0, 'G').raw(1, "all", 3).u16(4, f.flags).u8(6, f.dibSide).u16(7, f.dpiBmp).u8(9, f.jpegSide)
        .u16(10, f.dpiJpeg).u8(12, f.tiffSide).u16(13, f.dpiTiff).u16(15, f.ScanMode).u16(17, f.QualityIndex)
        .u16(19, f.Threshold).u16(21, f.TypeImageUV)
        .bytes();
}

std::vector<uint8_t> ReadImageDib(uint16_t clearBlack, uint16_t side, uint16_t scanMode) {
    // Bytes 1 to 3 stay zero here, where the JPEG and TIFF requests carry their format name.
    return Block(24).u8(0, 'i').u16(4, clearBlack).u16(6, side).u16(8, scanMode).bytes();
}
std::vector<uint8_t> ReadImageJpeg(uint16_t clearBlack, uint16_t side, uint16_t qualityIndex) {
    return Block(24).u8(0, 'i').raw(1, "jpg", 3).u16(4, clearBlack).u16(6, side).u16(8, qualityIndex).bytes();
}
std::vector<uint8_t> ReadImageTiff(uint16_t clearBlack, uint16_t side, uint16_t method, uint16_t threshold) {
    return Block(24)
        .u8(0, 'i').raw(1, "tif", 3).u16(4, clearBlack).u16(6, side).u16(8, method).u16(10, threshold)
        .bytes();
}

std::vector<uint8_t> Codeline() { return {'c', 0}; }
std::vector<uint8_t> Badge(uint8_t format) { return Block(6).u8(0, 'b').u8(1, format).bytes(); }
std::vector<uint8_t> Status() { return {'S'}; }

std::vector<uint8_t> PrintString(uint8_t format, const char *text, uint16_t n, bool counter, uint32_t start,
                                 uint16_t step, bool limitFlag, uint32_t limit, uint32_t lastValue) {
    // With n at its cap of 150, the last field ends at 150 + 22 = 172, inside the 180-byte block.
    n = std::min<uint16_t>(n, 150);
    Block b(180);
    // A print text is zero-ended: a length past its end is sent as zeros.
    b.u8(0, 'L').u8(1, format).u16(2, n).raw(4, text, text != nullptr ? strnlen(text, n) : 0);
    // These fields follow the text, so their offsets move with the declared n, not with the length
    // actually found. For n = 10 the text area is 4 to 13, the counter flag is at 16, start at 17
    // and lastValue at 28 to 31.
    b.u8(n + 6u, counter ? 1 : 0).u32(n + 7u, start).u16(n + 11u, step).u8(n + 13u, limitFlag ? 1 : 0);
    b.u32(n + 14u, limit).u32(n + 18u, lastValue);
    return b.bytes();
}

std::vector<uint8_t> Disconnect() { return {'D'}; }
std::vector<uint8_t> Reset(char type, const char *clientAddress) {
    return Block(18).u8(0, 'R').u8(1, static_cast<uint8_t>(type)).text(2, clientAddress, 16).bytes();
}
std::vector<uint8_t> AutoStop() { return Text("AStop"); }
std::vector<uint8_t> Identify() { return Text("IU"); }
std::vector<uint8_t> ApiVersion() { return Text("vQXAPI"); }
// Any type other than 1 gives the erase request.
std::vector<uint8_t> History(int type) { return Text(type == 1 ? "h1" : "h2"); }

std::vector<uint8_t> ReadService(int digit, uint8_t selector, uint32_t length) {
    const char name[6] = {'r', 'e', 'a', 'd', static_cast<char>('0' + digit), 0};
    // Digits 2 and 5 send only the low 16 bits of length, so 70000 would go out as 4464; digit 7
    // sends all 32. Other digits ignore both selector and length.
    switch (digit) {
    case 2:
    case 5: return Block(8).raw(0, name, 5).u8(5, selector).u16(6, length).bytes();
    case 7: return Block(9).raw(0, name, 5).u32(5, length).bytes();
    default: return Block(5).raw(0, name, 5).bytes();
    }
}

std::vector<uint8_t> Reserve(const char *clientAddress, uint32_t timeoutMs) {
    return Block(25).raw(0, "setR1", 5).text(5, clientAddress, 16).u32(21, timeoutMs).bytes();
}
std::vector<uint8_t> Release(const char *clientAddress) {
    return Block(21).raw(0, "setR2", 5).text(5, clientAddress, 16).bytes();
}

// length counts the whole block, including the five head bytes, so values start at offset 5: a
// 32-bit value needs 9.
static Block Param(char selector, size_t length) {
    Block b(length);
    b.raw(0, "setP", 4).u8(4, static_cast<uint8_t>(selector));
    return b;
}
std::vector<uint8_t> Param1(uint32_t v) { return Param('1', 9).u32(5, v).bytes(); }
std::vector<uint8_t> ParamU8(char selector, uint8_t v) { return Param(selector, 6).u8(5, v).bytes(); }
std::vector<uint8_t> ParamU16(char selector, uint16_t v) { return Param(selector, 7).u16(5, v).bytes(); }
std::vector<uint8_t> Param5(uint16_t a, uint16_t b) { return Param('5', 9).u16(5, a).u16(7, b).bytes(); }
std::vector<uint8_t> Param6(uint8_t flag, const char *serial) {
    // The serial number fills its 12-byte field; no terminator is owed.
    Block b = Param('6', 18);
    b.u8(5, flag);
    if (serial != nullptr)
        b.raw(6, serial, strnlen(serial, 12));
    return b.bytes();
}
std::vector<uint8_t> ParamC(uint8_t selector, uint16_t v) { return Param('C', 8).u8(5, selector).u16(6, v).bytes(); }
std::vector<uint8_t> ParamD(uint32_t type, uint16_t level, uint32_t len) {
    return Param('D', 15).u32(5, type).u16(9, level).u32(11, len).bytes();
}
std::vector<uint8_t> ParamF(uint32_t type, uint16_t value, uint32_t min, uint32_t max) {
    return Param('F', 19).u32(5, type).u16(9, value).u32(11, min).u32(15, max).bytes();
}
std::vector<uint8_t> ParamG(uint16_t method, uint16_t threshold, float margin) {
    uint32_t bits;
    // The margin travels as its full 32-bit pattern, not the low half that FloatLow16 gives.
    std::memcpy(&bits, &margin, sizeof bits);
    return Param('G', 13).u16(5, method).u16(7, threshold).u32(9, bits).bytes();
}
std::vector<uint8_t> ParamJ(uint16_t pwm, uint8_t contrast) { return Param('J', 8).u16(5, pwm).u8(7, contrast).bytes(); }

std::vector<uint8_t> DownloadLine(char kind, const void *data, size_t n, const uint8_t *three) {
    // Data starts after the four-byte head plus what the kind inserts: a two-byte length for 'D'
    // and 'd', three bytes for 'w', nothing otherwise.
    size_t at = (kind == 'D' || kind == 'd') ? 6 : kind == 'w' ? 7 : 4;
    Block b(at + n);
    b.raw(0, "dwl", 3).u8(3, static_cast<uint8_t>(kind));
    // n must fit in 16 bits for these kinds: the field keeps only the low half, while all n bytes
    // are appended.
    if (kind == 'D' || kind == 'd')
        b.u16(4, static_cast<uint32_t>(n));
    if (kind == 'w' && three != nullptr)
        b.raw(4, three, 3);
    b.raw(at, data, n);
    return b.bytes();
}

// ---- parsers ----------------------------------------------------------------
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Widened before the shift because a uint16_t promotes to int, where a high half of 0x8000 or more
// would not fit.
uint32_t Le32(const uint8_t *p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
int16_t ReplyValue(const uint8_t b[2]) { return static_cast<int16_t>(Le16(b)); }

uint32_t DibLengthFromHead(const uint8_t *head, size_t n) {
    if (head == nullptr || n < 40)
        return 0;
    const uint32_t biSize = Le32(head);
    const int32_t width = static_cast<int32_t>(Le32(head + 4));
    const int32_t height = static_cast<int32_t>(Le32(head + 8));
    const uint16_t bits = Le16(head + 14);
    const uint32_t sizeImage = Le32(head + 20);
    if (biSize != 40 || width <= 0 || height == 0 || height == INT32_MIN)
        return 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return 0;
    // Rows are padded to 4 bytes: 801 pixels at 1 bit give 832 / 32 * 4 = 104. The 64-bit
    // arithmetic holds even the largest width and height, so the cap check below sees the true
    // product.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // A negative height marks a top-down image; its magnitude is the row count.
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    const uint64_t pixels = stride * rows;
    // An announced size of 0 is refused too, as pixels is at least 4 here. A size above pixels is
    // accepted and used as announced.
    if (pixels > kMaxImageBytes || sizeImage < pixels || sizeImage > kMaxImageBytes)
        return 0;
    // Four bytes per colour, with a full table assumed: 8, 64 or 1024 bytes for 1, 4 or 8 bits. An
    // 800 x 864 image at 8 bits with no extra bytes totals 691200 + 40 + 1024 = 692264.
    const uint32_t palette = bits <= 8 ? 4u << bits : 0;
    return sizeImage + 40 + palette;
}

// No length is passed, so the caller must supply all 108 bytes; the last text ends exactly there.
IdentityTexts ParseIdentity(const uint8_t *b) {
    IdentityTexts t{};
    // The target needs field + 1 bytes, which is why each text array is one longer than its wire
    // field.
    auto copy = [b](char *to, size_t at, size_t field) {
        std::memcpy(to, b + at, field);
        to[field] = 0;
    };
    // config is raw bytes without a terminator and must not be handled as a string.
    std::memcpy(t.config, b, 5);
    copy(t.t1, 8, 16);
    copy(t.t2, 24, 12);
    copy(t.t3, 36, 12);
    copy(t.t4, 48, 16);
    t.value = Le16(b + 64);
    copy(t.t5, 68, 12);
    copy(t.t6, 80, 12);
    copy(t.t7, 92, 16);
    return t;
}

} // namespace netpod
