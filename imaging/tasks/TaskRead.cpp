// Reads from bitmaps: each task calls its decoder through the entry bound
// at connect (or by the export that bound the libraries), moves the reply
// into that decoder's API range and, with the region display on, outlines
// where the decoder looked.
#include "TaskRead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Dib.h"
#include "DibConvert.h"
#include "DvkDecod.h"
#include "ReplyTranslate.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "Signature.h"

using namespace qx::img;

namespace {

// Turns a record holding a bitmap, a window and a text buffer into one call of a decoder library,
// then brings reply, text and length into the form the callers expect. The decoder entry is looked
// up by name on each call, and where a library may export either of two entries one is preferred.
// Decoders that may write more than the caller holds fill a local buffer first, from which only
// what fits is copied on. Outlining comes after decoding because it changes the caller's own
// pixels. The region flag and the barcode list with its read position are process-wide, and the
// list has to be reset or loaded before its texts are walked.
int32_t g_regionDisplay = 0;

// The two extra bytes stay NUL, because a load copies at most kBarcodeListBytes. Even a completely
// filled list therefore ends in the double NUL that closes it.
char g_barcodeList[kBarcodeListBytes + 2];
// Offset of the next text to hand out. Resetting or loading the list moves it, so texts of an
// earlier read that were not fetched by then are gone.
size_t g_barcodePosition = 0;

using ReadTextFn = int32_t (*)(const void *dib, int32_t x, int32_t y, int32_t columns, int32_t rows,
                               int32_t origin, const ReadTextOptions *options, int32_t maxTextLen, char *text,
                               TextInfo *boxes);
using DecodeCharFn = int32_t (*)(const void *dib, const char *font, int16_t x, int16_t y, int16_t w, int16_t h,
                                 const DecodeCharParams *params, char *text, void *unused);
using CheckRmsFn = int32_t (*)(const char *text, int32_t kind);
using BarDecodeImageFn = int (*)(const void *dib, int unit, int x, int y, int w, int h, int type, int capacity,
                                 char *text, int *count);
using BarDecodeFileFn = int (*)(const void *dib, int unit, int x, int y, int w, int h, int type, char *text);
using BarLocalizeFn = void *(*)(const void *dib);
using MatrixDecodeFn = int32_t (*)(const void *dib, int32_t reserved, int32_t x, int32_t y, int32_t w, int32_t h,
                                   int32_t *capacity, char *text);
using PdfDecodeFn = int32_t (*)(const void *dib, void *result);
using PdfReadDibFn = int32_t (*)(Pdf417ImageDescription *description, Pdf417Options *options, const void *dib);
using PdfLicenseFn = int32_t (*)(const void *dib, char *text, int16_t *length, int16_t *level);

// The 1-D reader's file entry always writes up to this many bytes.
constexpr size_t kBarFileText = 512;
// Identity-card and PDF417 result texts.
constexpr int32_t kPdfTextLimit = 2700;
// Larger than kPdfTextLimit, the length announced to the driver licence entry, so a text of full
// length still has a NUL behind it.
constexpr size_t kPdfLocalArea = 2712;
// Result area of the PDF417 file entry: level at 0, length at 8, text at 12.
constexpr size_t kPdfResultLength = 8;
constexpr size_t kPdfResultText = 12;
// The DIB entry's result record: level at byte 9, text from byte 40.
constexpr size_t kPdfDibLevel = 9;
constexpr size_t kPdfDibText = 40;

const char *Or(const char *s) { return s ? s : ""; }

// An image that DibViewOf cannot describe is neither traced nor saved; the header is read only
// after that check.
void TraceInput(const char *task, HANDLE image, const char *kind) {
    const DibView view = DibViewOf(image);
    if (!view)
        return;
    const auto *h = DibHeader(image);
    TraceText("%s() - ((BITMAPINFOHEADER *)(hImage))->biWidth = %d, ((BITMAPINFOHEADER *)(hImage))->biHeight = %d, "
              "((BITMAPINFOHEADER *)(hImage))->biSizeImage = %d",
              task, static_cast<int>(h->biWidth), static_cast<int>(h->biHeight), static_cast<int>(h->biSizeImage));
    SaveTraceImage(image, TraceFolder::Normal, kind, NextTraceNumber(g_traceCounterShared));
}

// Bytes before the closing double NUL of a NUL-separated list, within
// `capacity` bytes.
int32_t ListBytes(const char *text, size_t capacity) {
    if (capacity == 0)
        return 0;
    // Stops at the first of two adjacent NULs, so the NULs between texts count and the closing
    // pair does not: "AB", NUL, "CD", NUL, NUL gives 5. Without a closing pair the scan ends at
    // capacity - 1, which keeps text[i + 1] inside the buffer.
    size_t i = 0;
    while (i + 1 < capacity && !(text[i] == '\0' && text[i + 1] == '\0'))
        ++i;
    if (i == 0 && text[0] == '\0')
        return 0;
    return static_cast<int32_t>(i);
}

// A strlen that never reads past `capacity`; a buffer without a NUL counts as full.
size_t BoundedLength(const char *text, size_t capacity) {
    const void *nul = std::memchr(text, '\0', capacity);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : capacity;
}

// The text at the start of the buffer replaced by its Base64 form, kept
// NUL-terminated inside the capacity.  0, or 2 when the form was cut.
int32_t ToBase64(const uint8_t *input, size_t bytes, char *text, uint16_t capacity) {
    if (capacity == 0)
        return 2;
    const uint16_t room = static_cast<uint16_t>(capacity - 1);
    // The buffer is cleared before encoding, so `input` must not lie inside `text`. Base64InPlace
    // exists for the case where it does.
    std::memset(text, 0, capacity);
    // The encoder is handed a 16-bit count, so input beyond 65535 bytes is left out, and the n <
    // bytes test below then reports it as cut.
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(bytes, 0xFFFF));
    const int32_t rc = Base64Encode(input, n, text, room);
    return (rc != 0 || n < bytes) ? 2 : 0;
}

// Encodes text that already sits in the caller's buffer by way of a temporary copy, since ToBase64
// clears the target first. If the copy cannot be allocated, the buffer keeps its plain text and
// the reply is kReplyNoMemory.
int32_t Base64InPlace(char *text, size_t bytes, uint16_t capacity) {
    std::unique_ptr<uint8_t[]> aside(new (std::nothrow) uint8_t[bytes + 1]);
    if (!aside)
        return kReplyNoMemory;
    std::memcpy(aside.get(), text, bytes);
    return ToBase64(aside.get(), bytes, text, capacity);
}

int32_t RmsKind(char first) {
    switch (first) {
    case 'A': return 2;
    case 'B':
    case 'C':
    case 'F': return 4;
    case 'E':
    case 'X': return 32;
    default: return 0;
    }
}

// Matches the three known resolutions exactly and gives 0 for anything else, which
// MarkRegionOnImage takes as a reason to draw no outline.
int DpiOfHeader(const BITMAPINFOHEADER *h) {
    switch (h->biXPelsPerMeter) {
    case kPelsPerMeter100: return 100;
    case kPelsPerMeter200: return 200;
    case kPelsPerMeter300: return 300;
    default: return 0;
    }
}

// Sets one pixel to palette entry 0 and ignores positions outside the image. It handles 8 and 4
// bits only, so the caller must have checked the depth. At 4 bits the even column is the high half
// of a byte: column 5 is in byte 2, and the mask 0xF0 clears its low half.
void SetPixelZero(const DibView &v, int32_t x, int32_t row) {
    if (x < 0 || row < 0 || x >= v.width || row >= v.height)
        return;
    uint8_t *r = v.row(row);
    if (v.bitsPerPixel == 8)
        r[x] = 0;
    else
        r[x / 2] &= (x % 2 == 0) ? 0x0F : 0xF0;
}

void MarkWindowOf(HANDLE image, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Clamping keeps a far-off value on its own side of the image. A plain cast would turn 40000
    // into -25536 and move the window, while 32767 is simply clipped later.
    auto clamp16 = [](int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); };
    MarkRegionOnImage(image, clamp16(x), clamp16(y), clamp16(w), clamp16(h));
}

// Copy of a reader's text into the caller's buffer: cleared over its
// capacity, at most capacity - 1 bytes.  0, or 2 when cut.
int32_t CopyCut(char *text, uint16_t capacity, const char *source, size_t bytes) {
    if (capacity == 0)
        return 2;
    std::memset(text, 0, capacity);
    // One byte is kept for the NUL: 10 source bytes and a capacity of 8 give 7 bytes and reply 2.
    // The source must not overlap `text`, which has been cleared by now.
    const size_t n = std::min<size_t>(bytes, capacity - 1u);
    std::memcpy(text, source, n);
    return n < bytes ? 2 : 0;
}

}  // namespace

// Only the codeline read and the 1-D barcode read consult this flag; the matrix and PDF417 reads
// draw no outline.
void SetRegionDisplay(int32_t on) { g_regionDisplay = on; }
int32_t RegionDisplay() { return g_regionDisplay; }

// Returns the shared buffer itself, so whoever fills it must stay within kBarcodeListBytes. With
// the position at 0, the next BarcodeListNext hands out the first text, unlike after
// BarcodeListLoad.
char *BarcodeListReset() {
    std::memset(g_barcodeList, 0, sizeof g_barcodeList);
    g_barcodePosition = 0;
    return g_barcodeList;
}

void BarcodeListLoad(const char *field, size_t bytes) {
    BarcodeListReset();
    if (field == nullptr)
        return;
    std::memcpy(g_barcodeList, field, std::min(bytes, kBarcodeListBytes));
    // The first text counts as already delivered, so walking starts at the second. A null field
    // returns earlier and leaves an empty list.
    g_barcodePosition = std::strlen(g_barcodeList) + 1;
}

int32_t BarcodeListNext(char *text, int32_t capacity, int32_t *length) {
    // An empty text marks the end of the list, so the position stays put and further calls keep
    // answering 13.
    if (g_barcodePosition >= kBarcodeListBytes || g_barcodeList[g_barcodePosition] == '\0') {
        if (length)
            *length = 0;
        if (text && capacity != 1)
            text[0] = '\0';
        return 13;
    }
    const char *next = g_barcodeList + g_barcodePosition;
    const size_t n = std::strlen(next);  // the buffer keeps two NULs behind its end
    // The position moves past the whole text even when the copy is cut, so the remainder cannot be
    // fetched later. With 12 characters and a capacity of 10, 9 are copied, the reply is 2 and the
    // position advances by 13.
    g_barcodePosition += n + 1;
    size_t copied = n;
    int32_t rc = 0;
    if (capacity > 0 && n >= static_cast<size_t>(capacity)) {
        copied = static_cast<size_t>(capacity) - 1;
        rc = 2;
    }
    std::memcpy(text, next, copied);
    text[copied] = '\0';
    if (length)
        *length = static_cast<int32_t>(copied);
    return rc;
}

int32_t MarkRegionOnImage(HANDLE image, int16_t x, int16_t y, int16_t width, int16_t height) {
    const DibView v = DibViewOf(image);
    // The depth first: a 24-bit image has no palette to make red.
    if (!v || (v.bitsPerPixel != 4 && v.bitsPerPixel != 8))
        return kMarkDepth;
    auto *h = DibHeader(image);
    uint8_t *palette = reinterpret_cast<uint8_t *>(h) + h->biSize;
    // Palette entries are stored blue, green, red, so this makes entry 0 red. Pixels of the image
    // that already use entry 0 turn red as well, and this happens even when an unknown resolution
    // means that no outline follows.
    palette[0] = 0;
    palette[1] = 0;
    palette[2] = 255;
    const int dpi = DpiOfHeader(h);
    if (dpi == 0)
        return 0;
    const int32_t X = x, Y = y, W = width, H = height;
    // Rows count in storage order, so in a bottom-up bitmap `lower` is the bottom edge. The
    // branches below shift the far edges by a pixel depending on depth and resolution.
    int32_t lower = Y, upper = Y + H - 1, left = X, right = X + W - 1, vertLast = Y + H - 1;
    if (v.bitsPerPixel == 8 && dpi == 100) {
        right = X + W;
    } else if (v.bitsPerPixel == 4 && dpi != 100) {
        upper = Y + H;
        right = X + W;
    } else if (v.bitsPerPixel == 4) {
        // Picks the other pixel of the byte that holds column X + W: 101 gives 100 and 100 gives
        // 101.
        right = ((X + W) % 2 != 0) ? X + W - 1 : X + W + 1;
        vertLast = Y + H - 2;
    }
    // Outlines are clipped to the image: a window reaching past it marks
    // what lies inside.
    const int32_t firstCol = std::max(X, 0), lastCol = std::min(X + W - 1, v.width - 1);
    for (int32_t c = firstCol; c <= lastCol; ++c) {
        SetPixelZero(v, c, lower);
        SetPixelZero(v, c, upper);
    }
    const int32_t firstRow = std::max(Y, 0), lastRow = std::min(vertLast, v.height - 1);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
        SetPixelZero(v, left, r);
        SetPixelZero(v, right, r);
    }
    return 0;
}

int32_t WmReadCodelineFromBitmap(pReadCodeline rec) {
    if (rec == nullptr || rec->hImage == nullptr)
        return kReadNotBound;
    TraceInput("WmReadCodelineFromBitmap", rec->hImage, "ImageOCR");
    auto readText = reinterpret_cast<ReadTextFn>(QxLibraryEntry(QxLib::DvkDecod, "DECODE_ReadText"));
    auto decodeChar = reinterpret_cast<DecodeCharFn>(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"));
    const auto *h = DibHeader(rec->hImage);
    // Divisor that brings positions to inches: unit 0 is millimetres, any other value is taken as
    // inches.
    const float D = rec->unit == 0 ? 25.4f : 1.0f;
    // Used for 200 dpi and also for a resolution that is not one of the three known ones. Margin
    // and default row grow in step with the resolution.
    float dpi = 200, margin = 32, defaultY = 20;
    if (h->biXPelsPerMeter == kPelsPerMeter100) {
        dpi = 100, margin = 16, defaultY = 10;
    } else if (h->biXPelsPerMeter == kPelsPerMeter300) {
        dpi = 300, margin = 48, defaultY = 30;
    }
    const float width = static_cast<float>(h->biWidth);
    float x = rec->pos_x == -1.0f ? margin : dpi * rec->pos_x / D;
    float w = rec->sizeW == -1.0f ? width - x - margin : dpi * rec->sizeW / D;
    // The caller measures x from the right edge, the decoder from the left. In an image 1600 wide
    // at 200 dpi, a position of 1 inch and a width of 2 inches give 200 and 400, so the window
    // starts at 1600 - 600 = 1000.
    x = width - (w + x);
    const float y = rec->pos_y == -1.0f ? defaultY : dpi * rec->pos_y / D;
    // The default height and the two nominal band heights all become 42, which the newer entry's
    // branch recognises and scales. The comparisons are exact, so a height only close to 0.41 or
    // 10.5 is converted like any other.
    const bool band = rec->sizeH == -1.0f || (rec->sizeH == 0.41f && rec->unit == 1) ||
                      (rec->sizeH == 10.5f && rec->unit == 0);
    float hgt = band ? 42.0f : dpi * rec->sizeH / D;
    // Applied after the mirroring. A full-width window at position 0 ends up as x = 2 and w =
    // width - 2, which still stops at the right edge.
    if (w >= width)
        w = width - 2;
    if (x <= 0)
        x = 2;
    // The record now holds pixels instead of the caller's units, so it must be filled again before
    // another read. The height stored here is the one before the scaling below.
    rec->pos_x = x, rec->pos_y = y, rec->sizeW = w, rec->sizeH = hgt;
    TraceText("WmReadCodelineFromBitmap( pos_x = %f, pos_y = %f, sizeH = %f, sizeW = %f", x, y, hgt, w);

    char *text = rec->text;
    const uint16_t capacity = rec->textCapacity;
    int32_t reply;
    if (readText != nullptr) {
        // The 42-row band is meant for 100 dpi and is doubled or tripled for 200 and 300 dpi. The
        // older entry below gets it unscaled.
        if (hgt == 42.0f) {
            if (h->biXPelsPerMeter == kPelsPerMeter200)
                hgt = 84;
            else if (h->biXPelsPerMeter == kPelsPerMeter300)
                hgt = 126;
            TraceText("WmReadCodelineFromBitmap( new sizeH = %f )", hgt);
        }
        ReadTextOptions options{};
        // This entry takes one font letter, so only the first letter of the type counts; the older
        // entry receives the whole string.
        options.font = rec->codelineType[0];
        options.readType = static_cast<char>(rec->readType);
        options.space = rec->spaceMode == 0 ? 'C' : rec->spaceMode == 1 ? 's' : rec->spaceMode == 2 ? 'S' : 0;
        options.bLocalSearchMode = 1;
        options.bShowErrorsMode = 1;
        reply = readText(rec->hImage, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                         static_cast<int32_t>(hgt), rec->originMeasure, &options, capacity, text, nullptr);
        // Positive replies count as success here and must become 0 before ConvertiReplyOcrDecode
        // sees them.
        if (reply > 0)
            reply = 0;
    } else if (decodeChar != nullptr) {
        if (x <= 0)
            x = 2;
        DecodeCharParams params{};
        params.spaceMode = rec->spaceMode;
        params.readType = static_cast<char>(rec->readType);
        // The older entry writes up to 256 bytes whatever the caller holds.
        char wide[257] = {};
        reply = decodeChar(rec->hImage, rec->codelineType, static_cast<int16_t>(x), static_cast<int16_t>(y),
                           static_cast<int16_t>(w), static_cast<int16_t>(hgt), &params, wide, nullptr);
        if (text != nullptr && capacity > 0) {
            const size_t n = std::min<size_t>(BoundedLength(wide, sizeof wide - 1), capacity - 1u);
            std::memcpy(text, wide, n);
            text[n] = '\0';
        }
    } else {
        reply = kReadNotBound;
    }
    // kReadNotBound is already a final reply and bypasses the conversion; the caller's length is
    // then left untouched.
    if (reply != kReadNotBound) {
        if (rec->length)
            *rec->length = (text && capacity) ? static_cast<int32_t>(BoundedLength(text, capacity)) : 0;
        reply = ConvertiReplyOcrDecode(reply);
    }
    // Drawn after the decoder has run, so that the outline is not part of the picture it reads.
    if (g_regionDisplay)
        MarkWindowOf(rec->hImage, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                     static_cast<int32_t>(hgt));
    if (QxDvkMetrixEnabled()) {
        // The check's answer is not used, so it cannot change the reply of the read.
        if (auto rms = reinterpret_cast<CheckRmsFn>(QxLibraryEntry(QxLib::DvkMetrix, "CheckRMSCodeline")))
            rms(Or(text), RmsKind(rec->codelineType[0]));
    }
    return reply;
}

void MarkBarcodeWindow(HANDLE image, int32_t posX, int32_t posY, int32_t sizeW, int32_t sizeH, int16_t unit) {
    if (image == nullptr)
        return;
    // Four zeros stand for the whole image, so there is no window to draw and the reader is asked
    // where it sees codes. Its regions are already in pixels and skip the unit conversion.
    if (posX == 0 && posY == 0 && sizeW == 0 && sizeH == 0) {
        auto localize = reinterpret_cast<BarLocalizeFn>(QxLibraryEntry(QxLib::Stripex, "BAR_LocalizeRegion"));
        if (localize == nullptr)
            return;
        void *list = localize(image);
        if (list == nullptr)
            return;
        // The reader's regions count their columns from the left edge.
        const auto *reg = static_cast<const int32_t *>(list);
        // Each record is four 32-bit values. GlobalSize may report more than was asked for, so the
        // loop also ends at a record whose first three values are 0.
        const size_t records = GlobalSize(list) / 16;
        for (size_t i = 0; i < records; ++i, reg += 4) {
            if (reg[0] == 0 && reg[1] == 0 && reg[2] == 0)
                break;
            MarkWindowOf(image, reg[0], reg[1], reg[2], reg[3]);
        }
        // The list belongs to this function once the reader has returned it, so it has to be freed
        // here.
        GlobalFree(list);
        return;
    }
    float x = static_cast<float>(posX), y = static_cast<float>(posY);
    float w = static_cast<float>(sizeW), h = static_cast<float>(sizeH);
    ConvertFromMMtoPixel(image, unit, &x, &y, &w, &h);
    MarkWindowOf(image, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                 static_cast<int32_t>(h));
}

int32_t WmReadBarcodeFromBitmap(pReadBarcode rec) {
    if (rec == nullptr || rec->hImage == nullptr || rec->text == nullptr)
        return kReadNotBound;
    TraceInput("WmReadBarcodeFromBitmap", rec->hImage, "ImageBarcode");
    auto decodeImage = reinterpret_cast<BarDecodeImageFn>(QxLibraryEntry(QxLib::Stripex, "BAR_DecodeImage"));
    auto decodeFile = reinterpret_cast<BarDecodeFileFn>(QxLibraryEntry(QxLib::Stripex, "BAR_DecodeFileBmp"));
    const int type = static_cast<signed char>(rec->barcodeType & 0xFF);
    int32_t r;
    bool base64 = rec->encodeBase == 64;
    if (decodeImage != nullptr) {
        int count = 0;
        r = ConvertiReplyBarcode(decodeImage(rec->hImage, 0, rec->pos_x, rec->pos_y, rec->sizeW, rec->sizeH, type,
                                             rec->textCapacity, rec->text, &count));
    } else if (decodeFile != nullptr) {
        // The file entry writes up to 512 bytes whatever the buffer holds.
        char wide[kBarFileText + 2] = {};
        r = ConvertiReplyBarcode(
            decodeFile(rec->hImage, 0, rec->pos_x, rec->pos_y, rec->sizeW, rec->sizeH, type, wide));
        if (rec->textCapacity > 0) {
            // The list is copied up to the smaller of both sizes, then the last two bytes are
            // forced to NUL so that it stays closed. With a capacity of 100, bytes 98 and 99 are
            // NUL and at most 98 bytes of text remain.
            const size_t n = std::min<size_t>(rec->textCapacity, kBarFileText);
            std::memset(rec->text, 0, rec->textCapacity);
            std::memcpy(rec->text, wide, n);
            rec->text[rec->textCapacity - 1] = '\0';
            if (rec->textCapacity > 1)
                rec->text[rec->textCapacity - 2] = '\0';
        }
        // Results of the file entry are delivered as plain text even when the record asks for
        // Base64.
        base64 = false;
    } else {
        r = kReadNotBound;
    }
    // Only a clean read sets the length or encodes; with any other reply the caller's length keeps
    // its value. Base64 covers the text up to the first NUL, while the plain form counts the whole
    // list.
    if (r == 0) {
        if (base64) {
            r = Base64InPlace(rec->text, BoundedLength(rec->text, rec->textCapacity), rec->textCapacity);
            if (rec->length)
                *rec->length = static_cast<int32_t>(BoundedLength(rec->text, rec->textCapacity));
        } else if (rec->length) {
            *rec->length = ListBytes(rec->text, rec->textCapacity);
        }
    }
    if (g_regionDisplay)
        MarkBarcodeWindow(rec->hImage, rec->pos_x, rec->pos_y, rec->sizeW, rec->sizeH, 10);
    TraceText("WmReadBarcodeFromBitmap() - BarCode read = %s", r == 0 || r == 2 ? rec->text : "");
    return r;
}

namespace {

int32_t ReadMatrix(pReadBarcode rec, bool qr) {
    if (rec == nullptr || rec->hImage == nullptr || rec->text == nullptr)
        return kReadNotBound;
    TraceInput(qr ? "WmReadBarcodeQrCode" : "WmReadBarcodeDataMatrix", rec->hImage,
               qr ? "ImageQrCode" : "ImageDataMatrix");
    auto fn = reinterpret_cast<MatrixDecodeFn>(qr ? QxLibraryEntry(QxLib::DvkQRCode, "QRCODE_Decode")
                                                  : QxLibraryEntry(QxLib::DvkDataMatrix, "DATAMATRIX_Decode"));
    if (fn == nullptr)
        return kReadNotBound;
    const uint16_t capacity = rec->textCapacity;
    // Goes in as the capacity and comes back as the decoder's own count. The caller sees that
    // count only when the read fails; after a success it is replaced by a length measured in the
    // buffer.
    int32_t left = capacity;
    const int32_t raw = fn(rec->hImage, 0, rec->pos_x, rec->pos_y, rec->sizeW, rec->sizeH, &left, rec->text);
    if (rec->length)
        *rec->length = left;
    const int32_t r = qr ? ConvertiReplyQrCode(raw) : ConvertiReplyDataMatrix(raw);
    if (r != 0)
        return r;
    // What the decoder says it left is not trusted for any bound: the
    // caller's buffer is.
    if (rec->encodeBase == 64) {
        const int32_t rc = Base64InPlace(rec->text, BoundedLength(rec->text, capacity), capacity);
        if (rec->length)
            *rec->length = static_cast<int32_t>(BoundedLength(rec->text, capacity));
        return rc;
    }
    if (rec->length)
        *rec->length = ListBytes(rec->text, capacity);
    return 0;
}

// Hands the read bytes to the caller as text or Base64.  0 or 2.
int32_t DeliverPdf(pReadBarcode rec, const char *bytes, size_t n) {
    int32_t rc;
    if (rec->encodeBase == 64) {
        rc = rec->textCapacity ? ToBase64(reinterpret_cast<const uint8_t *>(bytes), n, rec->text, rec->textCapacity)
                               : 2;
    } else {
        rc = CopyCut(rec->text, rec->textCapacity, bytes, n);
    }
    // Measured up to the first NUL of what was delivered, so for Base64 it is the length of the
    // encoded form.
    if (rec->length)
        *rec->length = rec->textCapacity ? static_cast<int32_t>(BoundedLength(rec->text, rec->textCapacity)) : 0;
    return rc;
}

int32_t ReadPdfLicense(pReadBarcode rec) {
    auto fn = reinterpret_cast<PdfLicenseFn>(
        QxLibraryEntry(QxLib::DvkPdfDriverLicense, "?ReadPDF417DriverLicense@@YAHPAUtagBITMAPINFOHEADER@@PADPAF2@Z"));
    if (fn == nullptr)
        return kReadNotBound;
    char local[kPdfLocalArea] = {};
    // In: the longest text accepted. Out: the length found, which is clamped below so that a
    // negative or larger value cannot reach beyond the local area.
    int16_t length = kPdfTextLimit;
    int16_t level = 0;
    const int32_t raw = fn(rec->hImage, local, &length, &level);
    // Success needs a text as well: reply 0 with an empty text takes the failure path, which sets
    // length and level to 0.
    if (raw == 0 && local[0] != '\0') {
        const size_t n = static_cast<size_t>(std::clamp<int32_t>(length, 0, kPdfTextLimit));
        const int32_t rc = DeliverPdf(rec, local, n);
        if (rec->level)
            *rec->level = static_cast<char>(level & 0xFF);
        return rc;
    }
    if (rec->length)
        *rec->length = 0;
    if (rec->level)
        *rec->level = 0;
    return ConvertiReplyPdf417(raw);
}

int32_t ReadPdfFile(pReadBarcode rec, PdfDecodeFn fn) {
    HANDLE image = rec->hImage;
    HGLOBAL grey = nullptr;
    // A 24-bit image is decoded from a temporary grey copy, which is freed right after the call.
    // The caller's image is never freed here.
    if (DibHeader(image)->biBitCount == 24) {
        if (ConvertImageColorTo256Gray(image, &grey) != 0 || grey == nullptr)
            return kReplyNoMemory;
        image = grey;
    }
    alignas(8) char result[kPdfResultText + kPdfTextLimit + 4] = {};
    const int32_t raw = fn(image, result);
    if (grey)
        GlobalFree(grey);
    if (raw != 0)
        return ConvertiReplyPdf417(raw);
    int32_t length = 0;
    // The length sits inside a byte array, so it is copied out instead of being read through a
    // cast pointer. The clamp keeps the text within `result`.
    std::memcpy(&length, result + kPdfResultLength, sizeof length);
    const size_t n = static_cast<size_t>(std::clamp<int32_t>(length, 0, kPdfTextLimit));
    const int32_t rc = DeliverPdf(rec, result + kPdfResultText, n);
    if (rec->level)
        *rec->level = result[0];
    return rc;
}

int32_t ReadPdfDib(pReadBarcode rec, PdfReadDibFn fn) {
    const DibView v = DibViewOf(rec->hImage);
    if (!v)
        return ConvertiReplyPdf417(-1);
    const auto *h = DibHeader(rec->hImage);
    Pdf417ImageDescription d{};
    d.width = std::abs(h->biWidth);
    d.height = std::abs(h->biHeight);
    // Rows are padded to whole 32-bit words: 1001 pixels at 1 bit give (1001 + 31) / 32 = 32
    // words, or 128 bytes.
    d.stride = (h->biBitCount * d.width + 31) / 32 * 4;
    d.planes = static_cast<int16_t>(h->biPlanes);
    d.bitCount = static_cast<int16_t>(h->biBitCount);
    d.pixels = v.data;
    d.height2 = d.height;
    d.dpi = 200;
    d.headerBytes = 48;
    d.pixels2 = v.data;
    const auto *palette = reinterpret_cast<const uint8_t *>(h) + h->biSize;
    // A 1-bit image whose palette entry 0 is white has its meaning of 0 and 1 swapped, and the
    // reader is told so through darkOnLight.
    const bool whiteFirst = h->biBitCount == 1 && palette[0] == 255 && palette[1] == 255 && palette[2] == 255;
    d.darkOnLight = whiteFirst ? 0 : 1;
    Pdf417Options o{};
    o.size = sizeof o;
    o.mode = 8;
    const int32_t raw = fn(&d, &o, rec->hImage);
    if (raw != 0)
        return ConvertiReplyPdf417(raw);
    // Reply 0 without a result record is delivered as an empty text, and the level is left as it
    // was.
    if (o.result == nullptr)
        return DeliverPdf(rec, "", 0);
    const char *record = static_cast<const char *>(o.result);
    // The reader's text is bounded by the longest it may hold, the
    // caller's by its capacity.
    const int32_t rc = DeliverPdf(rec, record + kPdfDibText, BoundedLength(record + kPdfDibText, kPdfTextLimit));
    if (rec->level)
        *rec->level = record[kPdfDibLevel];
    return rc;
}

}  // namespace

int32_t WmReadBarcodeDataMatrix(pReadBarcode rec) { return ReadMatrix(rec, false); }
int32_t WmReadBarcodeQrCode(pReadBarcode rec) { return ReadMatrix(rec, true); }

int32_t WmReadPDF417FromBitmap(pReadBarcode rec) {
    if (rec == nullptr || rec->hImage == nullptr || rec->text == nullptr)
        return kReadNotBound;
    TraceInput("WmReadPDF417FromBitmap", rec->hImage, "ImagePDF417");
    // The licence flag decides first and does not fall back to the general reader. Otherwise the
    // file entry wins over the DIB entry when both are bound.
    if (rec->fDriverLicense != 0)
        return ReadPdfLicense(rec);
    if (auto file = reinterpret_cast<PdfDecodeFn>(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp")))
        return ReadPdfFile(rec, file);
    if (auto dib = reinterpret_cast<PdfReadDibFn>(QxLibraryEntry(QxLib::DvkPdf, "AxPdf417ReadDIB")))
        return ReadPdfDib(rec, dib);
    return kReadNotBound;
}
