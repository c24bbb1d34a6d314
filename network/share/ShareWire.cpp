// Command blocks of the sharing protocol and the check of an image head.
#include "ShareWire.h"

#include <cstring>

namespace qxshare {

namespace {

// Builds each command as a zero-filled byte block and works out from an image header how many
// bytes the image takes. Named sets the length and the command letters, then the Put helpers store
// fields at fixed offsets one byte at a time, which makes host byte order and alignment
// irrelevant. They check no bounds, so a block's length must cover its last field.
void Put16(Block &b, size_t at, int32_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void Put32(Block &b, size_t at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

// Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 as a
// signed int would overflow.
uint32_t Get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The name must fit in length; its NUL is not copied.
Block Named(size_t length, const char *name) {
    Block b(length, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    return b;
}

} // namespace

Block OpenRequest(uint16_t value) {
    Block b = Named(4, "C1");
    Put16(b, 2, value);
    return b;
}

Block AutoDocRaw(int16_t stamp, int16_t validate, int16_t codeLine, int16_t scanMode, int16_t feeder,
                 int16_t sorter, int16_t numDocument, int16_t clearBlack, char side, int16_t waitTimeout,
                 int16_t beep, int32_t quality, int16_t posX, int16_t posY, int16_t sizeW, int16_t sizeH) {
    Block b = Named(36, "Araw");
    Put16(b, 4, stamp);
    Put16(b, 6, validate);
    Put16(b, 8, codeLine);
    Put16(b, 10, scanMode);
    Put16(b, 12, feeder);
    Put16(b, 14, sorter);
    Put16(b, 16, numDocument);
    Put16(b, 18, clearBlack);
    // The one-byte side puts the later fields at odd offsets, from 21 to 33; byte 35 stays zero.
    b[20] = static_cast<uint8_t>(side);
    Put16(b, 21, waitTimeout);
    Put16(b, 23, beep);
    Put16(b, 25, quality);
    Put16(b, 27, posX);
    Put16(b, 29, posY);
    Put16(b, 31, sizeW);
    Put16(b, 33, sizeH);
    return b;
}

Block DocHandle(int16_t stamp, int16_t validate, int16_t codeLine, char side, int16_t scanMode, int16_t feeder,
                int16_t sorter, int16_t waitTimeout, int16_t beep, int16_t scanDocType) {
    Block b = Named(20, "H");
    Put16(b, 1, stamp);
    Put16(b, 3, validate);
    Put16(b, 5, codeLine);
    b[7] = static_cast<uint8_t>(side);
    Put16(b, 8, scanMode);
    Put16(b, 10, feeder);
    Put16(b, 12, sorter);
    Put16(b, 14, waitTimeout);
    Put16(b, 16, beep);
    Put16(b, 18, scanDocType);
    return b;
}

Block NextDocument() { return Named(6, "G"); }

Block ReadImageRaw(int16_t clearBlack, char side) {
    Block b = Named(24, "iraw");
    Put16(b, 4, clearBlack);
    // Going through uint8_t avoids sign extension, so the high byte is zero: 'X' is sent as 58 00.
    Put16(b, 6, static_cast<uint8_t>(side));
    return b;
}

Block Codeline() { return Named(2, "c"); }
Block Status() { return Named(1, "S"); }
Block Identify() { return Named(1, "I"); }
Block Disconnect() { return Named(1, "D"); }
Block ReadHistory() { return Named(2, "h1"); }
Block ClearHistory() { return Named(2, "h2"); }

Block LoadString(char format, int16_t n, const char *text) {
    Block b = Named(kPrintBlockBytes, "L");
    b[1] = static_cast<uint8_t>(format);
    Put16(b, 2, n);
    // Requires n of at most 156, the room after the first four bytes; a null text leaves zeros
    // behind the length already written.
    if (n > 0 && text != nullptr)
        std::memcpy(b.data() + 4, text, static_cast<size_t>(n));
    return b;
}

Block DoubleLeafing(int32_t type, int16_t value, int32_t minLength, int32_t maxLength) {
    Block b = Named(15, "d");
    Put32(b, 1, type);
    Put16(b, 5, value);
    Put32(b, 7, minLength);
    Put32(b, 11, maxLength);
    return b;
}

Block Reset(char type) {
    Block b = Named(2, "R");
    b[1] = static_cast<uint8_t>(type);
    return b;
}

Block Reserve(int32_t timeoutMs) {
    Block b = Named(9, "setR1");
    Put32(b, 5, timeoutMs);
    return b;
}

Block Release() { return Named(5, "setR2"); }

bool HasSecondFront(int16_t scanMode) {
    switch (scanMode) {
    case 40: case 41: case 42: case 44: case 45: case 46:
        return true;
    default:
        return false;
    }
}

uint32_t DibTotalFromHead(const uint8_t *head, size_t length) {
    if (head == nullptr || length < 40 || Get32(head) != 40)
        return 0;
    const int32_t width = static_cast<int32_t>(Get32(head + 4));
    const int32_t height = static_cast<int32_t>(Get32(head + 8));
    const uint16_t planes = Get16(head + 12);
    const uint16_t bits = Get16(head + 14);
    const uint32_t compression = Get32(head + 16);
    const uint32_t sizeImage = Get32(head + 20);
    if (planes != 1 || compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return 0;
    // A negative height marks a top-down image and is accepted; its magnitude counts the rows.
    if (width <= 0 || width > 65535 || height == 0 || height < -65535 || height > 65535)
        return 0;
    // Rows are padded to four bytes: 65 pixels at 8 bits are 520 bits, rounded up to 17 words, 68
    // bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t rows = stride * static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    const uint64_t palette = bits <= 8 ? 4ull << bits : 0;
    const uint64_t total = static_cast<uint64_t>(sizeImage) + 40 + palette;
    // The 64-bit sum cannot wrap for a claimed size near 2^32. A 64 by 20 grey image has 1280
    // bytes of rows, a 1024-byte palette and the 40-byte header, 2344 in all; a larger claimed
    // size is kept in the total, a smaller one refused.
    if (sizeImage < rows || total > kDibMaxBytes)
        return 0;
    return static_cast<uint32_t>(total);
}

} // namespace qxshare
