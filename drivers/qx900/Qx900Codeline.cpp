// QX900 runs: the codeline read from the front image by the bound decoders
// (OCR, 1-D barcodes, PDF417).  A decoder that fails or is not bound leaves
// the text empty; the run goes on either way.
#include <algorithm>
#include <cstring>

#include "Qx900Loop.h"
#include "ReplyTranslate.h"
#include "TaskRead.h"
#include "ImgPost.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"
#include "DrvDecoders.h"
#include "DrvPdf417Read.h"

namespace {

// Counts the terminator, so a codeline keeps at most 255 characters and the field passed to Copy
// needs room for 256 bytes.
constexpr size_t kText = 256;
// The recogniser's band: 42 rows at the image's resolution.
constexpr int16_t kOcrBandRows = 42;
// Taken as y, unscaled, when the host gives -1 for pos_y; the side margin, by contrast, doubles
// with the resolution.
constexpr float kOcrBandFromBottom = 10.0f;

#pragma pack(push, 1)
// Handed to the OCR decoder by address, so field order and the packed size of 8 bytes must stay as
// they are.
struct DecodeOptions {
    int32_t spaceMode;
    char readType;
    uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(DecodeOptions) == 8);


// Cuts at 255 characters and always ends the field; bytes after the terminator keep their old
// content.
void Copy(char *field, const char *text)
{
    const size_t n = strnlen(text, kText - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

int32_t ReadOcr(const Qx900RunParams &p, HANDLE dib, char *codelineSW)
{
    auto decode = reinterpret_cast<DrvDecodeCharFn>(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"));
    if (decode == nullptr)
        return 0;
    // Comes before the header is read, so the window below is worked out from the width this call
    // leaves.
    RotateImage(dib, nullptr, 0);
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    const int32_t width = bih->biWidth;
    const int32_t ppm = bih->biXPelsPerMeter;
    GlobalUnlock(dib);
    // The host's window is in millimetres or inches, x from the right edge.
    const float scale = ppm == 3937 ? 100.0f : 200.0f;
    // 3937 pixels per metre is 100 per inch and 7874 is 200, so the margin stays about 0.16 inch
    // at both.
    const float margin = ppm == 3937 ? 16.0f : ppm == 7874 ? 32.0f : 0.0f;
    const float unit = p.unitFactor;
    const float x = p.pos_x == -1.0f ? margin : p.pos_x * scale / unit;
    float w = p.sizeW == -1.0f ? static_cast<float>(width) - x - margin : p.sizeW * scale / unit;
    const float y = p.pos_y == -1.0f ? kOcrBandFromBottom : p.pos_y * scale / unit;
    // Turns the offset from the right edge into one from the left. With width 1600 at 7874 and
    // both x and width defaulted, x is 32, w is 1536 and left is 32.
    float left = static_cast<float>(width) - (x + w);
    if (w >= static_cast<float>(width))
        w = static_cast<float>(width - 2);
    if (left <= 0)
        left = 2;
    const char letter = static_cast<char>(p.codeLine);
    // Code 'X' asks for two fonts at once, "EF", with read type 'X'; other letters go through as a
    // one-letter font with read type 'N'.
    const char font[3] = {letter == 'X' ? 'E' : letter, letter == 'X' ? 'F' : '\0', '\0'};
    const DecodeOptions options{1, letter == 'X' ? 'X' : 'N', {}};
    char text[512] = {};
    const int32_t rc = decode(GlobalLock(dib), font, static_cast<int16_t>(left), static_cast<int16_t>(y),
                              static_cast<int16_t>(w), kOcrBandRows, &options, text, nullptr);
    GlobalUnlock(dib);
    TraceText("WndProcLoop_Qx900 - OCR rc = %d, Codeline = %s", rc, text);
    Copy(codelineSW, text);
    if (RegionDisplay())
        MarkRegionOnImage(dib, static_cast<int16_t>(left), static_cast<int16_t>(y), static_cast<int16_t>(w),
                          kOcrBandRows);
    return ConvertiReplyOcrDecode(rc);
}

// Unlike ReadOcr, passes the host's window on without unit conversion; the casts drop fractions,
// so 12.9 becomes 12.
int32_t ReadBarcode(const Qx900RunParams &p, HANDLE dib, char *codelineSW)
{
    auto decode = reinterpret_cast<DrvBarDecodeFn>(QxLibraryEntry(QxLib::Stripex, "BAR_DecodeFileBmp"));
    if (decode == nullptr)
        return 0;
    const auto t = [](float v) { return static_cast<int32_t>(v); };
    char text[kText + 1] = {};
    const int32_t rc =
        decode(GlobalLock(dib), 0, t(p.pos_x), t(p.pos_y), t(p.sizeW), t(p.sizeH), p.codeLine, text);
    GlobalUnlock(dib);
    Copy(codelineSW, text);
    if (RegionDisplay())
        MarkBarcodeWindow(dib, t(p.pos_x), t(p.pos_y), t(p.sizeW), t(p.sizeH), 10);
    return ConvertiReplyBarcode(rc);
}

} // namespace

bool Qx900OcrCodeline(int32_t c)
{
    return (c >= 0x41 && c <= 0x43) || c == 0x45 || c == 0x46 || c == 0x48 || c == 0x58;
}

bool Qx900BarcodeCodeline(int32_t c)
{
    // These are the characters '2' to '6' (50 to 54), so they can't collide with the plain number
    // 2 that selects PDF417.
    return c >= '2' && c <= '6';
}

// A null image, an unbound OCR or barcode decoder, or an unknown code returns 0 without touching
// codelineSW, so the caller must empty it beforehand.
int32_t Qx900CodelineFromImage(const Qx900RunParams &p, HANDLE dib, char *codelineSW)
{
    if (dib == nullptr)
        return 0;
    if (Qx900OcrCodeline(p.codeLine))
        return ReadOcr(p, dib, codelineSW);
    if (Qx900BarcodeCodeline(p.codeLine))
        return ReadBarcode(p, dib, codelineSW);
    if (p.codeLine == 2)
        return DrvReadPdf417Dib(dib, codelineSW, kText, WmReadPDF417FromBitmap, ConvertiReplyPdf417);
    return 0;
}
