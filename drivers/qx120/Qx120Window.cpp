// QX120 window reads: a rectangle of a document read straight out of the
// unit's memory, past the dark lines before the document.
#include <cstring>
#include <vector>

#include "Qx120Doc.h"
#include "Qx120Link.h"
#include "QxWin.h"
#include "services/QxReservation.h"
#include "services/QxTrace.h"

namespace {

// Counted back from the newest document, which is itself readable: with nrDoc at 10 the newest is
// 9, so 4 to 9 pass.
constexpr int32_t kReadableBehind = 5;
// Along the document x and w count units of 8 scan lines, across it y and h
// units of 8 pixels; a window never passes the 848-byte line.
constexpr int32_t kMaxAlong = 1720;
constexpr int32_t kMaxAcross = kQx120LineBytes / 8;
constexpr uint32_t kUnitLines = 8;
constexpr uint8_t kBright = 102;

// How many times smaller a window's transfer is than at one byte per pixel on full lines. Mode 2
// halves lines, pixels per line and bits per pixel (8), mode 4 halves lines and pixels (4), mode 3
// only the bits (2).
uint32_t Factor(int16_t mode) { return mode == 2 ? 8 : mode == 3 ? 2 : mode == 4 ? 4 : 1; }
bool Full(int16_t mode) { return mode == 3 || mode == 5; }

} // namespace

// A line ends the dark run once at least 4 of its bytes exceed kBright, so a few bright specks do
// not. With no such line the result is count.
uint32_t CountLeadingLines_Qx120(const uint8_t *lines, uint32_t count, uint32_t pitch) {
    uint32_t dark = 0;
    for (; dark < count; ++dark) {
        const uint8_t *v = lines + static_cast<size_t>(dark) * pitch;
        uint32_t bright = 0;
        for (uint32_t i = 0; i < pitch; ++i)
            bright += v[i] > kBright;
        if (bright >= 4)
            break;
    }
    return dark;
}

int32_t ReadImagePiece_Qx120(Qx120State &s, Qx120InfoDoc &doc, char side, int32_t x, int32_t y, int32_t w,
                             int32_t h, uint8_t *buffer, uint32_t *length, uint32_t *width) {
    *length = 0;
    *width = 0;
    const int16_t mode = doc.scanMode;
    const uint32_t n = side == 'F' ? doc.NrBytesImageFront : doc.NrBytesImageBack;
    // -1 derives the length from the stored image: 1848 lines give 1800 * 254 / 2000 = 228 units.
    // The signed 64-bit step keeps an image under 48 lines from wrapping, so it ends as an empty
    // window below.
    if (w == -1)
        w = static_cast<int32_t>((static_cast<int64_t>(n / kQx120LineBytes) - 48) * 254 / 2000);
    if (w <= 0 || h <= 0)
        return 0;
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(s.handle);
    if (dev == nullptr)
        return -16;
    const uint32_t start = side == 'F' ? doc.StartAddressFront : doc.StartAddressBack;
    const auto size = static_cast<uint32_t>(s.features.memorySize);
    const uint8_t p2 = mode == 2 || mode == 3 ? 1 : 0;
    const uint8_t p3 = static_cast<uint8_t>((side == 'F' ? 0 : 1) | (Full(mode) ? 0x10 : 0));
    auto read = [&](uint8_t *to, uint32_t at, uint16_t from, uint16_t upTo, uint32_t bytes) {
        // The image memory is a ring. One subtraction is enough only while the address stays below
        // twice its size.
        if (at >= size)
            at -= size;
        // Bytes the unit does not deliver stay white, which matters because reply 1 is accepted
        // below as success.
        std::memset(to, 0xFF, bytes);
        uint32_t err = 0;
        int32_t m = 0;
        if (HandCsuApiErr_Qx120(USB_ReadData_Qx120(dev, to, kQx120ReadImage, p2, p3, at, from, upTo, bytes, 0, &err),
                                3, &m) != 0 &&
            m != 1)
            return m;
        return 0;
    };
    // The dark lines before the document, from a preview of its first lines.
    const uint32_t previewLines = Full(mode) ? 48 : 24;
    const uint32_t pitch = mode == 2 ? 212 : mode == 5 ? 848 : 424;
    std::vector<uint8_t> preview(0x10900, 0xFF);
    if (int32_t r = read(preview.data(), start, 0, kQx120LineBytes, previewLines * pitch); r != 0)
        return r;
    uint32_t leading = CountLeadingLines_Qx120(preview.data(), previewLines, pitch);
    // The half-resolution modes see every second line, while addresses count full ones: 10 dark
    // preview lines are 20 in memory.
    if (!Full(mode))
        leading *= 2;
    // Memory is addressed in 848-byte lines in every mode: x = 10 with 20 dark lines starts (80 +
    // 20) * 848 = 84800 bytes past start.
    const uint32_t at = start + static_cast<uint32_t>(x) * kUnitLines * kQx120LineBytes + leading * kQx120LineBytes;
    // For w = 100, h = 50 in mode 4 this is 80000 bytes: 400 lines of 200 pixels.
    const uint32_t transfer = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 64 / Factor(mode);
    // Must come before the read, which first fills that many bytes of buffer.
    if (transfer > kQx120RawBufferBytes)
        return -1;
    if (int32_t r = read(buffer, at, static_cast<uint16_t>(y * 8), static_cast<uint16_t>((y + h) * 8), transfer);
        r != 0)
        return r;
    *length = transfer;
    *width = static_cast<uint32_t>(h) * (Full(mode) ? 8 : 4);
    // The memory is credited once per document: a further window finds state 3 and adds nothing.
    if (doc.DocState == 1 || doc.DocState == 2) {
        doc.DocState = 3;
        s.freePerifMemory += static_cast<int32_t>(doc.NrBytesImageFront);
    }
    return 0;
}

int32_t QX120_ReadImagePiece(HWND, char, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y, int32_t sizeW,
                             int32_t sizeH, HANDLE *hImage) {
    static const char *const kName = "QX120_ReadImagePiece";
    Qx120State &s = Qx120();
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    if (Side != 'F' && Side != 'B')
        return Qx120Leave(kName, -33);
    const int32_t current = s.nrDoc - 1;
    if (NrDoc > current || NrDoc < current - kReadableBehind)
        return Qx120Leave(kName, -20);
    // Summed in 64 bits: a corner near INT_MAX must not wrap into range.
    if (pos_x < 0 || pos_y < 0 || sizeW < -1 || sizeH < 0 ||
        (sizeW > 0 && int64_t{pos_x} + sizeW > kMaxAlong) || int64_t{pos_y} + sizeH > kMaxAcross)
        return Qx120Leave(kName, -52);
    if (hImage == nullptr)
        return Qx120Leave(kName, -53);
    *hImage = nullptr;
    // Ring slots are reused, so the stored number must match before the entry is trusted.
    Qx120InfoDoc &doc = s.infoDoc[NrDoc % kQx120RingSize];
    if (doc.NrDoc != NrDoc || doc.DocState < 1 || doc.DocState > 3)
        return Qx120Leave(kName, -20);
    if (doc.scanMode < 2 || doc.scanMode > 5)
        return Qx120Leave(kName, -28);
    const bool has = Side == 'F' ? (doc.side == 'F' || doc.side == 'X') : (doc.side == 'B' || doc.side == 'X');
    if (!has)
        return Qx120Leave(kName, -33);
    uint8_t *raw = Side == 'F' ? s.rawFront : s.rawBack;
    uint32_t length = 0, width = 0;
    reply = ReadImagePiece_Qx120(s, doc, Side, pos_x, pos_y, sizeW, sizeH, raw, &length, &width);
    // An empty window succeeds with *hImage left null.
    if (reply == 0 && length > 0)
        reply = RawToDib_Qx120(length, static_cast<uint16_t>(width), raw, hImage, doc.scanMode, Side == 'F' ? 10 : 12,
                               0);
    if (s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
    return Qx120Leave(kName, reply);
}
