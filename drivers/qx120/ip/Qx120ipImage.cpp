// QX120 IP images: the unit's raw column blocks into upright DIBs (the grey
// and colour builders are the USB core's), the black border, the 120-dpi
// treatment and the image files of a run.
#include <cstdio>
#include <cstring>

#include "Bitonal.h"
#include "Dib.h"
#include "DibConvert.h"
#include "DrvRunSave.h"
#include "Qx120Builders.h"
#include "QxApiDeskew.h"
#include "QxWin.h"
#include "Tasks.h"
#include "ip/Qx120ipFront.h"
#include "services/QxTrace.h"

namespace {

// Zeroed tail allocated behind the rows of a 1-bit DIB; the pixel loop below does not write into
// it.
constexpr uint32_t kBuilderSlack = 10000;
// 40 header bytes plus two 4-byte palette entries make 48, the offset of the pixels in the raw
// block and in the finished DIB alike.
constexpr uint32_t kBwHead = 40 + 2 * 4;

// Copies a column's bits into the image: bit 7 - k of byte j is row 8j + k
// (from the bottom), on both sides.
int32_t BwDib(int32_t columnPixels, int32_t columns, const uint8_t *raw, uint8_t *block, bool front) {
    // Columns are padded to a multiple of 32 pixels: 850 becomes 864, so a column takes 108 bytes
    // and the DIB gets 864 rows.
    const uint32_t h = (static_cast<uint32_t>(columnPixels) + 31) & ~31u;
    const auto w = static_cast<uint32_t>(columns);
    // DIB rows are 4-byte aligned: 1000 columns need 32 words, 128 bytes.
    const uint32_t stride = ((w + 31) / 32) * 4;
    const uint32_t columnBytes = h / 8;
    BuildDIBHeaderBW(block, static_cast<int32_t>(w), static_cast<int32_t>(h), 200);
    uint8_t *px = block + kBwHead;
    for (uint32_t i = 0; i < w; ++i) {
        // The front is mirrored: its first raw column lands at the right edge, while the rear
        // keeps the raw order.
        const uint32_t x = front ? w - 1 - i : i;
        const uint8_t *col = raw + static_cast<size_t>(i) * columnBytes;
        for (uint32_t j = 0; j < columnBytes; ++j) {
            const uint8_t b = col[j];
            // Pixels are only ever ORed in, so a zero byte has nothing to add. This relies on the
            // block arriving zeroed.
            if (b == 0)
                continue;
            // Example: byte j = 2 with bit 0x20 set gives k = 2, row 18; at x = 10 that sets mask
            // 0x20 in byte 1 of the row.
            for (uint32_t k = 0; k < 8; ++k)
                if ((b & (0x80u >> k)) != 0)
                    px[static_cast<size_t>(8 * j + k) * stride + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
    return 0;
}

} // namespace

// The unnamed parameter is ignored here; RawToDib_Qx120ip clears the border itself once the image
// is upright.
int32_t BwDibFront_Qx120ip(int32_t columnPixels, int32_t columns, int16_t, const uint8_t *raw, uint8_t *block) {
    return BwDib(columnPixels, columns, raw, block, true);
}

int32_t BwDibRear_Qx120ip(int32_t columnPixels, int32_t columns, int16_t, const uint8_t *raw, uint8_t *block) {
    return BwDib(columnPixels, columns, raw, block, false);
}

int32_t ClearAllBlack_Qx120ip(HANDLE image) {
    if (image == nullptr)
        return 0;
    DVKClearAllBlack(image, nullptr);
    return 0;
}

// Replaces the raw block in *image with an upright DIB and takes over the raw block: it is freed
// on success and also when it does not match the mode, where *image becomes null. An empty handle
// or a side other than 'F' and 'B' is left alone with reply 0.
int32_t RawToDib_Qx120ip(char side, int16_t scanMode, int16_t clearBlack, HANDLE *image) {
    if (image == nullptr || *image == nullptr || (side != 'F' && side != 'B'))
        return 0;
    const auto *raw = static_cast<const uint8_t *>(*image);
    BITMAPINFOHEADER h;
    std::memcpy(&h, raw, sizeof h);
    // The protocol layer checked the head: biSizeImage bytes of whole
    // columns follow the palette.
    const int dpi = h.biXPelsPerMeter == 3937 ? 100 : 200;
    // Pixels per column that the grey and colour modes demand: 3937 pixels per metre is 100 dpi
    // and means 432, any other resolution is taken as 200 dpi and means 864.
    const uint32_t n = dpi == 100 ? 432 : 864;
    const bool front = side == 'F';
    HANDLE out = nullptr;
    int32_t r = -2;
    // The raw head describes columns, so biWidth is the column length and biHeight the number of
    // columns. The DIB swaps them, which is why its stride comes from biHeight.
    if (scanMode == 1 && h.biBitCount == 1) {
        const uint32_t hh = (static_cast<uint32_t>(h.biWidth) + 31) & ~31u;
        const uint32_t stride = ((static_cast<uint32_t>(h.biHeight) + 31) / 32) * 4;
        auto *block = static_cast<uint8_t *>(
            GlobalAlloc(GMEM_ZEROINIT, static_cast<size_t>(stride) * hh + kBwHead + kBuilderSlack));
        if (block == nullptr)
            return 0;
        r = (front ? BwDibFront_Qx120ip : BwDibRear_Qx120ip)(h.biWidth, h.biHeight, clearBlack, raw + kBwHead, block);
        out = block;
    } else if ((scanMode == 2 || scanMode == 3) && h.biBitCount == 4 && static_cast<uint32_t>(h.biWidth) == n) {
        // Pixels start behind the 40-byte header and the palette: 16 entries make 64 bytes here,
        // 256 entries make 1024 for 8 bits, and 24-bit blocks have none.
        r = Gray16Dib_Qx120(raw + 40 + 64, h.biSizeImage, n, front, dpi, &out);
    } else if ((scanMode == 4 || scanMode == 5) && h.biBitCount == 8 && static_cast<uint32_t>(h.biWidth) == n) {
        r = Gray256Dib_Qx120(raw + 40 + 1024, h.biSizeImage, n, front, dpi, &out);
    } else if (scanMode >= 10 && scanMode <= 13 && h.biBitCount == 24 && static_cast<uint32_t>(h.biWidth) == n) {
        r = ColorDib_Qx120(raw + 40, h.biSizeImage, n, front, dpi, false, &out, nullptr);
    }
    if (r != 0 || out == nullptr) {
        // A block that does not match the mode is no image of it.
        TraceText("RawToDib_Qx120ip - side %c, mode %d: the unit's block (%d bits) is no image of the mode", side,
                  scanMode, h.biBitCount);
        GlobalFree(*image);
        *image = nullptr;
        return r == -1 ? -1 : -2;
    }
    // The raw block can go only now, because the builders read from it until they return.
    GlobalFree(*image);
    *image = out;
    if (clearBlack == 1)
        ClearAllBlack_Qx120ip(out);
    return 0;
}

// Swaps *image for its 120-dpi version. With res120Dpi 0 or no image nothing happens and the reply
// is 0.
int32_t Qx120ipResample(int32_t res120Dpi, HANDLE *image) {
    if (res120Dpi == 0 || image == nullptr || *image == nullptr)
        return 0;
    HGLOBAL small = nullptr;
    const int r = ResampleImage200to120(*image, &small);
    // Without a result the caller keeps the original image, and the reply is made non-zero even if
    // the resampler answered 0.
    if (small == nullptr)
        return r != 0 ? r : -1;
    GlobalFree(*image);
    *image = small;
    // Value 2 additionally reduces the resampled image to 16 greys, working on the handle already
    // stored for the caller.
    if (res120Dpi == 2)
        ConvertImage256To16Gray(*image);
    return r;
}

// ---- image files ----------------------------------------------------------------------------------------------------

namespace {

// The TIFF formats for which grey scans are first turned into black and white; formats 3 and 8 are
// also TIFF but keep the image as it is.
bool IsBitonalTiff(int16_t format) { return format == 25 || format == 27 || format == 28 || format == 29; }

// Writes one side in the run's format and folds whatever the writer answers into 0 or the task
// code of that format. The image stays the caller's.
int32_t WriteSide(const Qx120ipConnection &c, HANDLE image, const char *path, bool front) {
    // The IP unit's files are not signed.
    SaveImageRecord r =
        DrvSaveRecord<SaveImageRecord>({c.fileFormat, c.quality, c.saveMode, c.pageNumber}, image, path, "");
    const char *what = front ? "front" : "back";
    int32_t rc = 0;
    switch (c.fileFormat) {
    case 10:
        rc = WmSaveJPEG(&r) == 0 ? 0 : kTaskJpegFailed;
        TraceText("SalvataggioImmagini( DIBtoJPEG( %s ) ) - Path image  %s - reply LT = %d", what, path, rc);
        return rc;
    case 11:
        rc = SaveDIBimage(GlobalLock(image), path) == 0 ? 0 : kTaskDibNotWritten;
        GlobalUnlock(image);
        TraceText("SalvataggioImmagini( SalvaDIBBitmap( %s ) ) - Path image  %s - reply LT = %d", what, path, rc);
        return rc;
    default: {
        // Scan modes 2 to 5 are the grey ones. The converted copy replaces the image only in the
        // save record, so it must live until WmSaveTIFF returns and is then freed here. If the
        // conversion gives nothing, the grey image itself is saved.
        HANDLE bw = nullptr;
        if (IsBitonalTiff(c.fileFormat) && c.scanMode >= 2 && c.scanMode <= 5 &&
            DvkConvertToBW(image, &bw, 450, 0.0f) == 0 && bw != nullptr)
            r.hImage = bw;
        rc = WmSaveTIFF(&r) == 0 ? 0 : kTaskTiffFailed;
        if (bw != nullptr)
            GlobalFree(bw);
        TraceText("SalvataggioImmagini( DIBtoTIFF( %s ) ) - Path image  %s - reply LT = %d", what, path, rc);
        return rc;
    }
    }
}

} // namespace

// Saves the wanted sides, front first, and stops at the first failure. Save modes other than 4 and
// 6, and unlisted formats, write nothing and answer 0 before the names are touched.
int32_t SalvataggioImmagini_Qx120ip(const Qx120ipConnection &c, HANDLE *front, HANDLE *rear, char *frontName,
                                    char *rearName) {
    if (c.saveImage != 4 && c.saveImage != 6)
        return 0;
    const char *frontSuffix = nullptr;
    const char *rearSuffix = nullptr;
    switch (c.fileFormat) {
    case 3: case 8: case 25: case 27: case 28: case 29:
        frontSuffix = "FF.TIF";
        rearSuffix = "BB.TIF";
        break;
    case 10:
        frontSuffix = "FB.JPG";
        rearSuffix = "BB.JPG";
        break;
    case 11:
        frontSuffix = "FF.BMP";
        rearSuffix = "BB.BMP";
        break;
    default:
        return 0;
    }
    const struct {
        bool wanted;
        HANDLE *image;
        char *name;
        const char *suffix;
        bool front;
    } sides[2] = {{c.runSide == 'F' || c.runSide == 'X', front, frontName, frontSuffix, true},
                  {c.runSide == 'B' || c.runSide == 'X', rear, rearName, rearSuffix, false}};
    // Both names are emptied before anything is written, so a side that is skipped or never
    // reached reports an empty name.
    for (const auto &s : sides)
        if (s.name != nullptr)
            s.name[0] = '\0';
    for (const auto &s : sides) {
        if (!s.wanted || s.image == nullptr || *s.image == nullptr)
            continue;
        char path[kQx120ipPathSize + 16];
        // Base path, document count padded to four digits, then the suffix: count 7 with a front
        // TIFF ends in "0007FF.TIF". A path that would be cut off is refused with the format's own
        // failure code.
        const int n = std::snprintf(path, sizeof path, "%s%04d%s", c.basePath, c.savedDocCount, s.suffix);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
            return c.fileFormat == 10 ? kTaskJpegFailed : c.fileFormat == 11 ? kTaskDibNotWritten : kTaskTiffFailed;
        const int32_t rc = WriteSide(c, *s.image, path, s.front);
        // The name is handed out before the reply is tested, so a failed write still tells the
        // caller which path it concerned.
        if (s.name != nullptr)
            std::snprintf(s.name, kQx120ipPathSize, "%.259s", path);
        if (rc != 0) {
            if (s.front && rearName != nullptr)
                rearName[0] = '\0';
            return rc;
        }
    }
    return 0;
}
