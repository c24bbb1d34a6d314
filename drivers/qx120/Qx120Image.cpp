// The images of a single document: the raw read out of the unit's memory
// and the transposition of its scan lines into upright DIBs.
#include <cstring>

#include "Dib.h"
#include "Qx120Doc.h"
#include "Qx120Link.h"
#include "QxWin.h"
#include "services/QxReservation.h"
#include "services/QxTrace.h"

namespace {

constexpr uint32_t kLineBytes = kQx120LineBytes;
constexpr uint32_t kRawBufferBytes = kQx120RawBufferBytes;
constexpr uint32_t kDibSlack = 10000;
constexpr uint32_t kHeaderAndPalette256 = 40 + 1024;
constexpr uint32_t kHeaderAndPalette16 = 40 + 64;
// Documents this far behind the current number may still be read.
constexpr int32_t kReadableBehind = 5;

// Memory bytes per transferred byte, by scan mode; 0 for modes read otherwise.
uint32_t Factor(int16_t mode) {
    switch (mode) {
    case 2:
        return 8;
    case 3:
        return 2;
    case 4:
    case 10:
    case 12:
        return 4;
    case 5:
    case 11:
    case 13:
        return 1;
    default:
        return 0;
    }
}

bool FullResolution(int16_t mode) { return mode != 2 && mode != 4 && mode != 10 && mode != 12; }

} // namespace

int32_t ReadImage_Qx120(Qx120State &s, Qx120InfoDoc &doc, char side, uint8_t *buffer, uint32_t *length,
                        uint32_t *width) {
    *length = 0;
    *width = 0;
    const uint32_t factor = Factor(doc.scanMode);
    if (factor == 0)
        return -1;
    const uint32_t n = side == 'F' ? doc.NrBytesImageFront : doc.NrBytesImageBack;
    uint32_t transfer = n / factor;
    if (transfer > kRawBufferBytes)
        return -1;  // never past the raw buffer, whatever the unit reported
    std::memset(buffer, 0xFF, kRawBufferBytes);
    uint32_t start = side == 'F' ? doc.StartAddressFront : doc.StartAddressBack;
    const auto size = static_cast<uint32_t>(s.features.memorySize);
    if (start >= size)
        start -= size;
    const bool full = FullResolution(doc.scanMode);
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(s.handle);
    if (dev == nullptr)
        return -16;
    const uint8_t p2 = doc.scanMode == 2 || doc.scanMode == 3 ? 1 : 0;
    const uint8_t p3 = static_cast<uint8_t>((side == 'F' ? 0 : 1) | (full ? 0x10 : 0));
    uint32_t err = 0;
    uint16_t r = USB_ReadData_Qx120(dev, buffer, kQx120ReadImage, p2, p3, start, 0, kLineBytes, transfer, 0, &err);
    if (r == kQx120ReplyTransfer) {
        // The document stays in the unit's memory: a transfer that broke
        // off (a stalled chunk) is read once more from its start.
        TraceText("ReadImage_Qx120 - transfer failed (WinErr %u), read again", err);
        std::memset(buffer, 0xFF, transfer);
        r = USB_ReadData_Qx120(dev, buffer, kQx120ReadImage, p2, p3, start, 0, kLineBytes, transfer, 0, &err);
    }
    int32_t m = 0;
    if (HandCsuApiErr_Qx120(r, 3, &m) != 0 && m != 1)
        return m;
    *length = transfer;
    *width = full ? kLineBytes : kLineBytes / 2;
    if (doc.DocState == 1) {
        doc.DocState = 2;
    } else if (doc.DocState == 2) {
        doc.DocState = 3;
        s.freePerifMemory += static_cast<int32_t>(doc.NrBytesImageFront);
    }
    return 0;
}

namespace {

// 8-bit lines into a 256-grey DIB: the front mirrored into place (first
// line the rightmost column), the rear in order.
int32_t Gray256Dib(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, HANDLE *out) {
    uint32_t n = length / width;
    n -= n % 4;  // whole 4-byte words per DIB row
    if (n == 0)
        return -22;
    auto *block = static_cast<uint8_t *>(GlobalAlloc(GMEM_ZEROINIT, length + kHeaderAndPalette256 + kDibSlack));
    if (block == nullptr)
        return -1;
    BuildDIBHeader256Gray(block, static_cast<int32_t>(n), static_cast<int32_t>(width), dpi);
    uint8_t *pixels = block + kHeaderAndPalette256;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t column = front ? n - 1 - k : k;
        const uint8_t *line = raw + static_cast<size_t>(k) * width;
        for (uint32_t m = 0; m < width; ++m)
            pixels[static_cast<size_t>(m) * n + column] = line[m];
    }
    *out = block;
    return 0;
}

// 4-bit lines into a 16-grey DIB: a raw byte holds two vertically adjacent
// pixels (the lower in the low nibble); two columns share a DIB byte (the
// even column in the high nibble).
int32_t Gray16Dib(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, HANDLE *out) {
    const uint32_t lineBytes = width / 2;
    if (lineBytes == 0)
        return -1;
    const uint32_t n = length / lineBytes;
    const uint32_t height = width & ~1u;
    const uint32_t rowBytes = ((n + 7) & ~7u) / 2;
    if (n == 0)
        return -22;
    auto *block = static_cast<uint8_t *>(GlobalAlloc(GMEM_ZEROINIT, length + kHeaderAndPalette16 + kDibSlack));
    if (block == nullptr)
        return -1;
    BuildDIBHeader16Gray(block, static_cast<int32_t>(n), static_cast<int32_t>(height), dpi);
    uint8_t *pixels = block + kHeaderAndPalette16;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t column = front ? n - 1 - k : k;
        const uint8_t *line = raw + static_cast<size_t>(k) * lineBytes;
        const int shift = (column & 1) != 0 ? 0 : 4;
        for (uint32_t m = 0; m < height; ++m) {
            const uint8_t v = (line[m / 2] >> ((m & 1) != 0 ? 4 : 0)) & 0x0F;
            pixels[static_cast<size_t>(m) * rowBytes + column / 2] |= static_cast<uint8_t>(v << shift);
        }
    }
    *out = block;
    return 0;
}

} // namespace

int32_t RawToDib_Qx120(uint32_t length, uint16_t width, const uint8_t *raw, HANDLE *image, int16_t scanMode,
                       int16_t sideCode) {
    if (length == 0)
        return -22;
    if (sideCode != 10 && sideCode != 12)
        return 0;
    if (scanMode == 2 || scanMode == 3)
        return Gray16Dib(raw, length, width, sideCode == 10, scanMode == 2 ? 100 : 200, image);
    if (scanMode == 4 || scanMode == 5)
        return Gray256Dib(raw, length, width, sideCode == 10, scanMode == 4 ? 100 : 200, image);
    return -1;
}

int32_t QX120_ReadImage(HWND, char, int16_t ClearBlack, char Side, int32_t NrDoc, HANDLE *FrontImage,
                        HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2) {
    static const char *const kName = "QX120_ReadImage";
    Qx120State &s = Qx120();
    TraceText("QX120_ReadImage( Type_com = S, ClearBlack = %d, Side = %c, NrDoc = %d)", ClearBlack, Side, NrDoc);
    int32_t reply = 0;
    if (!Qx120Begin(kName, reply))
        return reply;
    if (ClearBlack < 0 || ClearBlack > 2)
        return Qx120Leave(kName, -32);
    if (Side != 'F' && Side != 'B' && Side != 'X') {
        const bool plane = std::strchr("CDEGHIWYZ", Side) != nullptr && Side != 0;
        if (!plane)
            return Qx120Leave(kName, -33);
        if (s.features.variant != 124 && s.features.variant != 125)
            return Qx120Leave(kName, 13);
        return Qx120Leave(kName, -1);  // colour planes come with the colour unit's builders
    }
    // Counted from the last document fed.
    const int32_t current = s.nrDoc - 1;
    if (NrDoc > current || NrDoc < current - kReadableBehind)
        return Qx120Leave(kName, -20);
    for (HANDLE *h : {FrontImage, BackImage, FrontImage2, BackImage2})
        if (h != nullptr)
            *h = nullptr;
    Qx120InfoDoc &doc = s.infoDoc[NrDoc % kQx120RingSize];
    if (doc.NrDoc != NrDoc || doc.DocState < 1 || doc.DocState > 3) {
        TraceText("WmReadImage_Qx120() - Error = %d", -20);
        return Qx120Leave(kName, -20);
    }
    const bool wantFront = (Side == 'F' || Side == 'X') && (doc.side == 'F' || doc.side == 'X');
    const bool wantRear = (Side == 'B' || Side == 'X') && (doc.side == 'B' || doc.side == 'X');
    uint32_t lenF = 0, widthF = 0, lenB = 0, widthB = 0;
    if (wantFront)
        reply = ReadImage_Qx120(s, doc, 'F', s.rawFront, &lenF, &widthF);
    if (reply == 0 && wantRear)
        reply = ReadImage_Qx120(s, doc, 'B', s.rawBack, &lenB, &widthB);
    if (reply == 0 && wantFront && FrontImage != nullptr)
        reply = RawToDib_Qx120(lenF, static_cast<uint16_t>(widthF), s.rawFront, FrontImage, doc.scanMode, 10);
    if (reply == 0 && wantRear && BackImage != nullptr)
        reply = RawToDib_Qx120(lenB, static_cast<uint16_t>(widthB), s.rawBack, BackImage, doc.scanMode, 12);
    if (s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
    return Qx120Leave(kName, reply);
}
