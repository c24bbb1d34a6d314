// The images of a single document: the raw read out of the unit's memory
// and the transposition of its scan lines into upright DIBs.
#include <cstring>

#include "Dib.h"
#include "DibLines.h"
#include "DrvMetrix.h"
#include "ImgPost.h"
#include "Qx120Builders.h"
#include "Qx120Doc.h"
#include "Qx120Loop.h"
#include "Qx120Print.h"
#include "QxApiDeskew.h"
#include "Qx120Link.h"
#include "QxWin.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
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

// p2 of a colour plane's read (the scan-mode code 69).
constexpr uint8_t kPlaneP2 = 2;

bool FullResolution(int16_t mode) { return mode != 2 && mode != 4 && mode != 10 && mode != 12; }

} // namespace

namespace {

// One film read into buffer; mapped reply.  A read whose transfer broke off
// is not sent again: the document's record carries the reply.
int32_t FilmRead(Qx120State &s, uint8_t *buffer, int16_t mode, char side, uint32_t start, uint16_t column,
                 uint16_t lineBytes, uint32_t transfer, bool plane = false) {
    UsbDevice_Qx120 *dev = UsbDeviceFromHandle_Qx120(s.handle);
    if (dev == nullptr)
        return -16;
    const auto size = static_cast<uint32_t>(s.features.memorySize);
    if (start >= size)
        start -= size;
    // The unit sends one line of each colour position for the scan-mode
    // code of a plane read.
    const uint8_t p2 = plane ? kPlaneP2 : mode == 2 || mode == 3 ? 1 : 0;
    const uint8_t p3 = static_cast<uint8_t>((side == 'F' ? 0 : 1) | (FullResolution(mode) ? 0x10 : 0));
    // What the unit does not send reads as white (0xFF).
    uint32_t err = 0;
    const uint16_t r = USB_ReadImageFilled_Qx120(dev, buffer, p2, p3, start, column, lineBytes, transfer, 0xFF, &err);
    int32_t m = 0;
    if (HandCsuApiErr_Qx120(r, 3, &m) != 0 && m != 1)
        return m;
    return 0;
}

// One side of the document read: both read, its unit memory counts as free.
void SideRead(Qx120State &s, Qx120InfoDoc &doc) {
    if (doc.DocState == 1) {
        doc.DocState = 2;
    } else if (doc.DocState == 2) {
        doc.DocState = 3;
        s.freePerifMemory += static_cast<int32_t>(doc.NrBytesImageFront);
    }
}

// The unit-side crop's preview: 474 scan lines of the unit's memory (whole
// lines, so that the read after it starts on a line).
constexpr uint32_t kPreviewLines = 474;

// Preview pitch in transfer bytes by scan mode; 0 for modes without a preview.
uint32_t PreviewPitch(int16_t mode) {
    switch (mode) {
    case 2: return 212;
    case 3: case 4: return 424;
    case 5: case 11: return 848;
    default: return 0;
    }
}

// Memory samples per transfer byte across a line.
uint32_t WidthScale(int16_t mode) { return mode == 2 ? 4 : (mode == 3 || mode == 4) ? 2 : 1; }

} // namespace

uint32_t FindRightEdge_Qx120(const uint8_t *lines, uint32_t count, uint32_t pitch) {
    constexpr uint8_t kBright = 102;
    uint32_t widest = 0;
    for (uint32_t l = 0; l < count; ++l) {
        const uint8_t *v = lines + static_cast<size_t>(l) * pitch;
        for (uint32_t i = pitch; i-- > 0;) {
            if (i < 4 || (v[i] > kBright && v[i - 1] > kBright && v[i - 2] > kBright && v[i - 3] > kBright)) {
                widest = i > widest ? i : widest;
                break;
            }
        }
    }
    return widest + 1;
}

void PackRawLines_Qx120(uint8_t *lines, uint32_t count, uint32_t pitch, uint32_t width) {
    for (uint32_t l = 1; l < count; ++l)
        std::memmove(lines + static_cast<size_t>(l) * width, lines + static_cast<size_t>(l) * pitch, width);
}

int32_t ReadImage_Qx120(Qx120State &s, Qx120InfoDoc &doc, char side, uint8_t *buffer, uint32_t *length,
                        uint32_t *width, int16_t clearBlack) {
    *length = 0;
    *width = 0;
    const int16_t mode = doc.scanMode;
    const uint32_t factor = Factor(mode);
    if (factor == 0)
        return -1;
    const uint32_t n = side == 'F' ? doc.NrBytesImageFront : doc.NrBytesImageBack;
    if (n / factor > kRawBufferBytes)
        return -1;  // never past the raw buffer, whatever the unit reported
    const uint32_t start = side == 'F' ? doc.StartAddressFront : doc.StartAddressBack;
    const bool full = FullResolution(mode);
    const uint32_t pitch = PreviewPitch(mode);
    const uint32_t previewMemory = kPreviewLines * kLineBytes;
    const bool crop = clearBlack == 1 && (s.features.variant == 121 || s.features.variant == 122) && pitch != 0 &&
                      n > previewMemory;
    int32_t r = 0;
    if (!crop) {
        r = FilmRead(s, buffer, mode, side, start, 0, kLineBytes, n / factor);
        if (r != 0)
            return r;
        *length = n / factor;
        *width = full ? kLineBytes : kLineBytes / 2;
    } else {
        // The unit-side crop: the document's height from a preview of its
        // first lines, then the rest of it read only that high.
        const uint32_t previewLines = full ? kPreviewLines : kPreviewLines / 2;
        r = FilmRead(s, buffer, mode, side, start, 0, kLineBytes, previewLines * pitch);
        if (r != 0)
            return r;
        const uint32_t scale = WidthScale(mode);
        uint32_t w = FindRightEdge_Qx120(buffer, previewLines, pitch) * scale;
        w = (w + 7) & ~7u;
        if (w > kLineBytes)
            w = kLineBytes;
        const uint32_t packed = w / scale;  // transfer bytes of a preview line
        PackRawLines_Qx120(buffer, previewLines, pitch, packed);
        const uint32_t head = previewLines * packed;
        const uint32_t restLines = (n - previewMemory) / kLineBytes;
        const uint32_t rest = restLines * w / factor;
        TraceText("ReadImage_Qx120 - crop width %u, preview %u bytes, rest %u bytes", w, head, rest);
        if (rest > 0) {
            r = FilmRead(s, buffer + head, mode, side, start + previewMemory, 0, static_cast<uint16_t>(w), rest);
            if (r != 0)
                return r;
        }
        *length = head + rest;
        *width = full ? w : w / 2;
    }
    SideRead(s, doc);
    return 0;
}

// ---- colour planes ----

bool Qx120IsPlaneSide(char side) { return side != 0 && std::strchr("GHICDEYWZ", side) != nullptr; }

char Qx120FrontPlane(char side) {
    switch (side) {
    case 'G': case 'Y': return 'G';
    case 'H': case 'W': return 'H';
    case 'I': case 'Z': return 'I';
    default: return 0;
    }
}

char Qx120RearPlane(char side) {
    switch (side) {
    case 'C': case 'Y': return 'C';
    case 'D': case 'W': return 'D';
    case 'E': case 'Z': return 'E';
    default: return 0;
    }
}

namespace {

bool IsColourMode(int16_t mode) { return mode >= 10 && mode <= 13; }

// One plane of the stretch: a third of its bytes, from the plane's own
// line of the first colour position (blue, green, red in the unit's memory).
int32_t ReadPlane(Qx120State &s, Qx120InfoDoc &doc, char plane, uint8_t *buffer, uint32_t *length,
                  uint32_t *width) {
    *length = 0;
    *width = 0;
    const bool front = plane == 'G' || plane == 'H' || plane == 'I';
    const uint32_t n = (front ? doc.NrBytesImageFront : doc.NrBytesImageBack) / 3;
    const uint32_t offset = (plane == 'G' || plane == 'C') ? 0 : (plane == 'H' || plane == 'D') ? kLineBytes
                                                                                                : 2 * kLineBytes;
    const uint32_t factor = Factor(doc.scanMode);
    if (factor == 0 || n / factor > kRawBufferBytes)
        return -1;
    const uint32_t start = (front ? doc.StartAddressFront : doc.StartAddressBack) + offset;
    if (int32_t r = FilmRead(s, buffer, doc.scanMode, front ? 'F' : 'B', start, 0, kLineBytes, n / factor, true);
        r != 0)
        return r;
    *length = n / factor;
    *width = FullResolution(doc.scanMode) ? kLineBytes : kLineBytes / 2;
    SideRead(s, doc);
    return 0;
}

bool HasFront(const Qx120InfoDoc &doc) { return doc.side != 'B' && doc.side != 'N'; }
bool HasRear(const Qx120InfoDoc &doc) { return doc.side != 'F' && doc.side != 'N'; }

} // namespace

int32_t Qx120ReadPlanes(Qx120State &s, Qx120InfoDoc &doc, char side, uint32_t *lenF, uint32_t *widthF,
                        uint32_t *lenB, uint32_t *widthB) {
    *lenF = *widthF = *lenB = *widthB = 0;
    if (!IsColourMode(doc.scanMode))
        return 0;
    int32_t r = 0;
    if (Qx120FrontPlane(side) != 0 && HasFront(doc))
        r = ReadPlane(s, doc, Qx120FrontPlane(side), s.rawFront, lenF, widthF);
    if (r == 0 && Qx120RearPlane(side) != 0 && HasRear(doc))
        r = ReadPlane(s, doc, Qx120RearPlane(side), s.rawBack, lenB, widthB);
    return r;
}

int32_t Qx120BuildPlanes(Qx120State &s, const Qx120InfoDoc &doc, char side, uint32_t lenF, uint32_t widthF,
                         uint32_t lenB, uint32_t widthB, int16_t clearBlack, HANDLE *front, HANDLE *back) {
    const int16_t mode = doc.scanMode == 11 ? 101 : 100;
    int32_t r = 0;
    if (Qx120FrontPlane(side) != 0 && HasFront(doc) && front != nullptr)
        r = RawToDib_Qx120(lenF, static_cast<uint16_t>(widthF), s.rawFront, front, mode, 10, clearBlack);
    if (r == 0 && Qx120RearPlane(side) != 0 && HasRear(doc) && back != nullptr)
        r = RawToDib_Qx120(lenB, static_cast<uint16_t>(widthB), s.rawBack, back, mode, 12, clearBlack);
    return r;
}

// ---- builders, shared with the IP driver (columns as the units send them) ----

// 8-bit lines into a 256-grey DIB: the front mirrored into place (first
// line the rightmost column), the rear in order.
int32_t Gray256Dib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, HANDLE *out) {
    uint32_t n = length / width;
    n -= n % 4;  // whole 4-byte words per DIB row
    if (n == 0)
        return -22;
    // every pixel is written below: only the header and what lies past
    // the pixels are cleared (not megabytes cleared and then overwritten)
    const size_t bytes = size_t(length) + kHeaderAndPalette256 + kDibSlack;
    auto *block = static_cast<uint8_t *>(GlobalAlloc(GMEM_FIXED, bytes));
    if (block == nullptr)
        return -1;
    const size_t pixels = size_t(n) * width;
    std::memset(block, 0, kHeaderAndPalette256);
    std::memset(block + kHeaderAndPalette256 + pixels, 0, bytes - kHeaderAndPalette256 - pixels);
    BuildDIBHeader256Gray(block, static_cast<int32_t>(n), static_cast<int32_t>(width), dpi);
    qx::img::ColumnsFromLines(raw, n, width, front, block + kHeaderAndPalette256, n);
    *out = block;
    return 0;
}

// 4-bit lines into a 16-grey DIB: a raw byte holds two vertically adjacent
// pixels (the lower in the low nibble); two columns share a DIB byte (the
// even column in the high nibble).
int32_t Gray16Dib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, HANDLE *out) {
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

// Colour lines into a 24-bit DIB: three raw lines (blue, green, red) per
// document column, the front mirrored into place.  The 124 scans colour at
// half the line rate: each triple fills a pair of columns, and the pair's
// column next to the previous pair takes the mean of its two neighbours.
// With grey, the red plane also goes into an 8-bit image of the same size.
int32_t PlaneDib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, HANDLE *out) {
    if (width == 0)
        return -1;
    const uint32_t lines = length / width;
    const uint32_t n = (lines * 2 + 3) & ~3u;
    if (lines == 0)
        return -22;
    auto *block = static_cast<uint8_t *>(
        GlobalAlloc(GMEM_ZEROINIT, static_cast<size_t>(n) * width + kHeaderAndPalette256 + kDibSlack));
    if (block == nullptr)
        return -1;
    BuildDIBHeader256Gray(block, static_cast<int32_t>(n), static_cast<int32_t>(width), 200);
    uint8_t *px = block + kHeaderAndPalette256;
    auto put = [&](uint32_t column, uint32_t m, uint8_t v) {
        px[static_cast<size_t>(m) * n + (front ? n - 1 - column : column)] = v;
    };
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t *line = raw + static_cast<size_t>(k) * width;
        const uint8_t *previous = k > 0 ? line - width : nullptr;
        for (uint32_t m = 0; m < width; ++m) {
            put(2 * k + 1, m, line[m]);
            put(2 * k, m, previous != nullptr ? static_cast<uint8_t>((line[m] + previous[m]) / 2) : line[m]);
        }
    }
    *out = block;
    return 0;
}

int32_t ColorDib_Qx120(const uint8_t *raw, uint32_t length, uint32_t width, bool front, int dpi, bool doubled,
                 HANDLE *out, HANDLE *grey) {
    if (width == 0)
        return -1;
    const uint32_t triples = length / width / 3;
    uint32_t n = doubled ? triples * 2 : triples;
    if (n == 0)
        return -22;
    const uint32_t rowBytes = (n * 3 + 3) & ~3u;
    const size_t pixelBytes = static_cast<size_t>(rowBytes) * width;
    auto *block = static_cast<uint8_t *>(GlobalAlloc(GMEM_ZEROINIT, pixelBytes + 40 + kDibSlack));
    if (block == nullptr)
        return -1;
    uint8_t *greyBlock = nullptr;
    const uint32_t greyRow = (n + 3) & ~3u;
    if (grey != nullptr) {
        greyBlock = static_cast<uint8_t *>(
            GlobalAlloc(GMEM_ZEROINIT, static_cast<size_t>(greyRow) * width + kHeaderAndPalette256 + kDibSlack));
        if (greyBlock == nullptr) {
            GlobalFree(block);
            return -1;
        }
        BuildDIBHeader256Gray(greyBlock, static_cast<int32_t>(n), static_cast<int32_t>(width), dpi);
    }
    BuildDIBHeaderColor(block, static_cast<int32_t>(n), static_cast<int32_t>(width), dpi);
    uint8_t *px = block + 40;
    uint8_t *gpx = greyBlock != nullptr ? greyBlock + kHeaderAndPalette256 : nullptr;
    auto put = [&](uint32_t column, int channel, uint32_t m, uint8_t v) {
        const uint32_t c = front ? n - 1 - column : column;
        px[static_cast<size_t>(m) * rowBytes + c * 3 + channel] = v;
        if (gpx != nullptr && channel == 2)
            gpx[static_cast<size_t>(m) * greyRow + c] = v;
    };
    for (uint32_t t = 0; t < triples; ++t) {
        for (int channel = 0; channel < 3; ++channel) {
            const uint8_t *line = raw + (static_cast<size_t>(t) * 3 + channel) * width;
            const uint8_t *previous = t > 0 ? line - 3 * static_cast<size_t>(width) : nullptr;
            for (uint32_t m = 0; m < width; ++m) {
                if (!doubled) {
                    put(t, channel, m, line[m]);
                    continue;
                }
                put(2 * t + 1, channel, m, line[m]);
                put(2 * t, channel, m,
                    previous != nullptr ? static_cast<uint8_t>((line[m] + previous[m]) / 2) : line[m]);
            }
        }
    }
    *out = block;
    if (grey != nullptr)
        *grey = greyBlock;
    return 0;
}

// ---- single-document images ----

int32_t ClearAllBlack_Qx120(HANDLE image) {
    const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
    TraceText("ClearAllBlack() - ((BITMAPINFOHEADER *)(hImage))->biWidth = %d, ((BITMAPINFOHEADER *)(hImage))->biHeight "
              "= %d, ((BITMAPINFOHEADER *)(hImage))->biSizeImage = %d",
              h->biWidth, h->biHeight, h->biSizeImage);
    DVKClearAllBlack(image, nullptr);
    if (ImgOutside().adjustImageEx != nullptr)
        return RotateImage(image, nullptr, 0);
    return 0;
}

int32_t RawToDib_Qx120(uint32_t length, uint16_t width, const uint8_t *raw, HANDLE *image, HANDLE *image2,
                       int16_t scanMode, int16_t sideCode, int16_t clearBlack) {
    if (length == 0)
        return -22;
    if (sideCode != 10 && sideCode != 12)
        return 0;
    const bool front = sideCode == 10;
    int32_t r = -1;
    if (scanMode == 2 || scanMode == 3) {
        r = Gray16Dib_Qx120(raw, length, width, front, scanMode == 2 ? 100 : 200, image);
    } else if (scanMode == 101 && Qx120().features.variant == 124) {
        // Clear-black 2 deskews the column pairs before their border is cut.
        r = PlaneDib_Qx120(raw, length, width, front, image);
        if (r == 0 && clearBlack == 2)
            RotateImage(*image, nullptr, 0);
        if (r == 0 && clearBlack != 0)
            ClearAllBlack_Qx120(*image);
        return r;
    } else if (scanMode == 4 || scanMode == 5 || scanMode == 100 || scanMode == 101) {
        r = Gray256Dib_Qx120(raw, length, width, front, scanMode == 4 || scanMode == 100 ? 100 : 200, image);
    } else if (scanMode >= 10 && scanMode <= 13) {
        const bool withGrey = scanMode >= 12 && image2 != nullptr;
        r = ColorDib_Qx120(raw, length, width, front, scanMode == 10 || scanMode == 12 ? 100 : 200,
                     Qx120().features.variant == 124, image, withGrey ? image2 : nullptr);
        if (r == 0 && clearBlack != 0) {
            ClearAllBlack_Qx120(*image);
            if (withGrey)
                ClearAllBlack_Qx120(*image2);
        }
        return r;
    }
    if (r != 0)
        return r;
    if (clearBlack == 2)
        RotateImage(*image, nullptr, 0);
    else if (clearBlack == 1)
        ClearAllBlack_Qx120(*image);
    return 0;
}

int32_t RawToDib_Qx120(uint32_t length, uint16_t width, const uint8_t *raw, HANDLE *image, int16_t scanMode,
                       int16_t sideCode, int16_t clearBlack) {
    return RawToDib_Qx120(length, width, raw, image, nullptr, scanMode, sideCode, clearBlack);
}

namespace {
// The end of an image read: nothing handed out after a failure, the
// reservation released, the reports.
int32_t FinishReadImage(Qx120State &s, const char *kName, int32_t reply, HANDLE *FrontImage, HANDLE *BackImage,
                        HANDLE *FrontImage2, HANDLE *BackImage2);
} // namespace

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
    const bool plane = Qx120IsPlaneSide(Side);
    if (Side != 'F' && Side != 'B' && Side != 'X') {
        if (!plane)
            return Qx120Leave(kName, -33);
        if (s.features.variant != 124 && s.features.variant != 125)
            return Qx120Leave(kName, 13);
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
    if (doc.scanMode == 6 || doc.scanMode == 1) {
        // Mode 6, and mode 1 on the 122, leave no image data to read: no
        // image is handed out (rather than one of another document's pixels).
        if (doc.DocState != 3) {
            doc.DocState = 3;
            s.freePerifMemory += static_cast<int32_t>(doc.NrBytesImageFront);
        }
        if (s.reservedByCaller.load() == 0)
            WmUnitRelease(&s.owner, s.reservation, 0);
        return Qx120Leave(kName, 0);
    }
    if (plane) {
        uint32_t lenF = 0, widthF = 0, lenB = 0, widthB = 0;
        reply = Qx120ReadPlanes(s, doc, Side, &lenF, &widthF, &lenB, &widthB);
        if (reply == 0)
            reply = Qx120BuildPlanes(s, doc, Side, lenF, widthF, lenB, widthB, ClearBlack, FrontImage, BackImage);
        return FinishReadImage(s, kName, reply, FrontImage, BackImage, FrontImage2, BackImage2);
    }
    const bool wantFront = (Side == 'F' || Side == 'X') && (doc.side == 'F' || doc.side == 'X');
    const bool wantRear = (Side == 'B' || Side == 'X') && (doc.side == 'B' || doc.side == 'X');
    uint32_t lenF = 0, widthF = 0, lenB = 0, widthB = 0;
    if (wantFront)
        reply = ReadImage_Qx120(s, doc, 'F', s.rawFront, &lenF, &widthF, ClearBlack);
    if (reply == 0 && wantRear)
        reply = ReadImage_Qx120(s, doc, 'B', s.rawBack, &lenB, &widthB, ClearBlack);
    if (reply == 0 && wantFront && FrontImage != nullptr)
        reply = RawToDib_Qx120(lenF, static_cast<uint16_t>(widthF), s.rawFront, FrontImage, FrontImage2, doc.scanMode, 10,
                               ClearBlack);
    if (reply == 0 && wantRear && BackImage != nullptr)
        reply = RawToDib_Qx120(lenB, static_cast<uint16_t>(widthB), s.rawBack, BackImage, BackImage2, doc.scanMode, 12,
                               ClearBlack);
    // The digital endorsement goes on the scan, before any conversion.
    if (reply == 0 && s.doc.validate == 2)
        Qx120DrawDigitalString(wantFront && FrontImage != nullptr ? *FrontImage : nullptr,
                               wantRear && BackImage != nullptr ? *BackImage : nullptr);
    if (reply == 0 && wantFront && FrontImage != nullptr)
        reply = Qx120ConvertImage(Qx120ConversionsOf(s.doc.scanMode, s.features.variant), 'F', FrontImage);
    if (reply == 0 && wantRear && BackImage != nullptr)
        reply = Qx120ConvertImage(Qx120ConversionsOf(s.doc.scanMode, s.features.variant), 'B', BackImage);
    return FinishReadImage(s, kName, reply, FrontImage, BackImage, FrontImage2, BackImage2);
}

namespace {

int32_t FinishReadImage(Qx120State &s, const char *kName, int32_t reply, HANDLE *FrontImage, HANDLE *BackImage,
                        HANDLE *FrontImage2, HANDLE *BackImage2) {
    if (reply != 0) {
        // A failed build or conversion hands out nothing.
        for (HANDLE *h : {FrontImage, BackImage, FrontImage2, BackImage2})
            if (h != nullptr && *h != nullptr) {
                GlobalFree(*h);
                *h = nullptr;
            }
    }
    if (s.reservedByCaller.load() == 0)
        WmUnitRelease(&s.owner, s.reservation, 0);
    const int16_t type = s.doc.codeline;
    DrvMetrixSendReply(reply, 1);
    DrvMetrixCheckImages(s.doc.scanMode, FrontImage != nullptr ? *FrontImage : nullptr,
                         BackImage != nullptr ? *BackImage : nullptr, nullptr, nullptr);
    DrvMetrixWriteLog(128, 128, 0, 0, "", "", 0, 0);
    DrvMetrixWriteLog(256, 256, type == 1 || type == 15 || type == 16 ? ReadIniLogFontForMICR() : 0, 1, "", "", 0, 0);
    return Qx120Leave(kName, reply);
}

} // namespace
