// Deskew of the drivers' images and the black-border crops around them.
#include "DarkCrop.h"
#include "DibConvert.h"
#include "ImgPost.h"
#include "RTBuffers.h"

#include <cstdio>
#include <cstring>

using qx::img::DarkCrop;
using qx::img::DibHeader;
using qx::img::DibHeaderBytes;
using qx::img::DibViewOf;

namespace {

uint16_t g_alignDumpCounter = 0;

struct DarkLimits {
    int line;  // most bright pixels a dark row or column may have
    int run;   // dark rows that end the document
};

DarkLimits ClearAllBlackLimits(int32_t pelsPerMeter) {
    return pelsPerMeter == qx::img::kPelsPerMeter100 ? DarkLimits{114, 54} : DarkLimits{228, 108};
}

DarkLimits ThreeStepLimits(int32_t pelsPerMeter) {
    if (pelsPerMeter == qx::img::kPelsPerMeter100) return {114, 54};
    if (pelsPerMeter == qx::img::kPelsPerMeter200) return {228, 108};
    return {342, 162};
}

// Bytes the caller's block can take: the block's size when it is one of the
// kit's, else what the image holds now (results are never let grow).
size_t Capacity(const void *image) {
    if (QxGlobalIsLive(image)) return GlobalSize(const_cast<void *>(image));
    const BITMAPINFOHEADER *h = DibHeader(image);
    const qx::img::DibView v = DibViewOf(image);
    return DibHeaderBytes(h->biBitCount) + v.pixelBytes();
}

int ResolutionCode(int32_t pelsPerMeter) {
    if (pelsPerMeter == qx::img::kPelsPerMeter100) return 2;
    if (pelsPerMeter == qx::img::kPelsPerMeter300) return 11;
    return 1;
}

// Deskews the 8-bit rows of `image` with the record, writing the result back
// when it fits; false when nothing came back or it does not fit.
bool DeskewRows(void *image, void *record, const ImgOutsideEntries &gyro, bool useGyro, const char *trace) {
    auto *h = DibHeader(image);
    BYTE *pixels = static_cast<BYTE *>(image) + DibHeaderBytes(8);
    BYTE *out = useGyro ? gyro.adjustImageEx(pixels, h->biWidth, h->biHeight, 1, record)
                        : RTAdjustImageEx(pixels, h->biWidth, h->biHeight, 1, static_cast<RTParams *>(record));
    IMG_TRACE("%s - pdDest = %p", trace, static_cast<void *>(out));
    if (out == nullptr) return false;
    const auto *p = static_cast<const RTParams *>(record);
    const int32_t w = p->geometry.width, ht = p->geometry.height;
    const size_t dim = static_cast<size_t>((w + 3) / 4 * 4) * static_cast<size_t>(ht);
    IMG_TRACE("RotateImage  ImageDim =%zu heightBitmap=%d,options.suggestedInfo.widthBitmap=%d", dim, ht, w);
    const bool fits = w > 0 && ht > 0 && DibHeaderBytes(8) + dim <= Capacity(image);
    if (fits) {
        h->biWidth = w;
        h->biHeight = ht;
        h->biSizeImage = static_cast<DWORD>(dim);
        std::memcpy(pixels, out, dim);
    }
    if (useGyro) {
        if (gyro.freeBuffer) gyro.freeBuffer(out);
    } else {
        RTFreeBuffer(out);
    }
    return fits;
}

// Copies a block the deskew library returned back into the caller's block.
void CopyBack(void *image, const void *result, uint32_t headerBytes) {
    if (result == nullptr || result == image) return;
    const size_t bytes = headerBytes + DibHeader(result)->biSizeImage;
    if (bytes > Capacity(image) || bytes > Capacity(result)) return;  // a result that does not fit is dropped
    std::memcpy(image, result, bytes);
}

// The pixels are taken as the header's sizes give them (biSizeImage may be
// 0 or larger than the block); biSizeImage is written to match.
HGLOBAL CopyForDeskew(const void *image, uint32_t headerBytes) {
    const size_t size = DibViewOf(image).pixelBytes();
    // zero-filled: what is not copied over, the spare behind the pixels
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, headerBytes + size + kDeskewBlockSpare);
    if (block) {
        std::memcpy(block, image, headerBytes + size);
        std::memset(static_cast<BYTE *>(block) + headerBytes + size, 0, kDeskewBlockSpare);
        DibHeader(block)->biSizeImage = static_cast<DWORD>(size);
    }
    return block;
}

void DumpPair(const void *front, const void *rear, const char *kind, uint16_t n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04u.bmp", kind, n);
    qx::img::SaveTraceImage(front, qx::img::TraceFolder::Normal, name);
    if (rear) {
        std::snprintf(name, sizeof name, "%s_%04u_2.bmp", kind, n);
        qx::img::SaveTraceImage(rear, qx::img::TraceFolder::Normal, name);
    }
}

}  // namespace

int AlignImageEx(HANDLE front, HANDLE rear, int16_t mode) {
    if (!DibViewOf(front)) return 0;
    if (rear && !DibViewOf(rear)) rear = nullptr;
    const auto *fh = DibHeader(front);
    IMG_TRACE("AlignImageEx() - Image biWidth = %d, biHeight = %d, biSizeImage = %d", fh->biWidth, fh->biHeight,
              static_cast<int>(fh->biSizeImage));
    const uint16_t n = g_alignDumpCounter;
    DumpPair(front, rear, "Align_Before", n);
    // header and palette of the front's own depth (a 1-bit image has 48
    // bytes: taking 1064 would read beyond its pixels)
    const uint32_t headerBytes = DibHeaderBytes(fh->biBitCount);

    const ImgOutsideEntries gyro = ImgOutside();
    int rc = 0;
    if (gyro.adjustImageEx == nullptr) {
        DVKClearAllBlack(front, rear);
    } else if (gyro.adjustBitmap == nullptr) {
        rc = -23;  // only the row deskew is there: the RT path uses it
    } else {
        const ImgThresholds t = ImgCurrentThresholds();
        // the rear travels with the front only at the front's depth
        if (rear && DibHeader(rear)->biBitCount != fh->biBitCount) rear = nullptr;
        HGLOBAL f = CopyForDeskew(front, headerBytes);
        HGLOBAL r = rear ? CopyForDeskew(rear, headerBytes) : nullptr;
        if (f && (r || !rear)) {
            rc = gyro.adjustBitmap(&f, &r, t.deskew1, t.deskew2, mode == 1 ? 86 : 0, mode == 1 ? 54 : 0);
            if (f) {
                IMG_TRACE("AlignImageEx( rc = %d ) - Bitmap biWidth = %d, biHeight = %d, biSizeImage = %d", rc,
                          DibHeader(f)->biWidth, DibHeader(f)->biHeight, static_cast<int>(DibHeader(f)->biSizeImage));
            }
            if (rc != 0 && rc != -23) {
                CopyBack(front, f, headerBytes);
                if (rear) CopyBack(rear, r, headerBytes);
            }
        } else {
            rc = 0;
        }
        if (f) GlobalFree(f);
        if (r) GlobalFree(r);
    }
    DumpPair(front, rear, "Align_After", n);
    qx::img::NextTraceNumber(g_alignDumpCounter);
    return rc;
}

int RotateImage(HANDLE image, HANDLE companion, int16_t mode) {
    const int rc = AlignImageEx(image, companion, mode);
    if (rc != -23) return rc;
    if (mode == 1) return 1;
    IMG_TRACE("RotateImage  pDIB = %p, pDIB_UV = %p", image, companion);
    const auto *h = DibHeader(image);
    HGLOBAL temp = nullptr;
    void *work = image;
    switch (h->biBitCount) {
    case 1:
    case 24:
        return 1;
    case 4:
        if (ConvertImage16To256Gray(image, &temp) != 0 || temp == nullptr) return 0;
        work = temp;
        IMG_TRACE("RotateImage( 16 )  pImage = %p", work);
        break;
    case 8:
        break;
    default:
        return 0;
    }
    if (companion == nullptr) TrimDarkBorders(work);

    const ImgOutsideEntries gyro = ImgOutside();
    const bool useGyro = gyro.adjustImageEx != nullptr;
    const ImgThresholds t = ImgCurrentThresholds();
    WORD histogram[256] = {};
    alignas(8) unsigned char record[kGyroRecordBytes] = {};
    static_assert(sizeof(RTParams) <= kGyroRecordBytes, "the RT fields lead the deskew library's record");
    auto *p = reinterpret_cast<RTParams *>(record);
    p->greyThreshold = static_cast<BYTE>(t.deskew1);
    p->convThreshold = static_cast<BYTE>(t.deskew2);
    p->histogram = histogram;
    p->xResolution = p->yResolution = ResolutionCode(DibHeader(work)->biXPelsPerMeter);
    IMG_TRACE("RotateImage - biWidth = %d, biHeight = %d", DibHeader(work)->biWidth, DibHeader(work)->biHeight);

    if (!DeskewRows(work, record, gyro, useGyro, "1")) {
        if (temp) GlobalFree(temp);
        return 0;
    }
    if (temp) {
        ConvertImage256To16Gray(temp);
        const size_t bytes = 104 + DibHeader(temp)->biSizeImage;
        if (bytes <= Capacity(image)) std::memcpy(image, temp, bytes);
    }
    if (companion && DibViewOf(companion) && DibHeader(companion)->biBitCount == 8) {
        p->geometry.usePreset = 1;
        IMG_TRACE("RotateImage Ultra Violet - biWidth = %d, biHeight = %d", DibHeader(companion)->biWidth,
                  DibHeader(companion)->biHeight);
        DeskewRows(companion, record, gyro, useGyro, "2");
    }
    if (temp) GlobalFree(temp);
    IMG_TRACE("RotateImage( end ) - rc = %d", 1);
    return 1;
}

extern "C" QXAPI int DVKClearAllBlack(HANDLE hImage, HANDLE hCompanion) {
    try {
        const ImgThresholds t = ImgCurrentThresholds();
        DarkCrop c(hImage, t.limit16, t.limit256);
        if (!c) return 0;
        IMG_TRACE("ClearAllBlack() - ((BITMAPINFOHEADER *)(hImage))->biWidth = %d, ((BITMAPINFOHEADER "
                  "*)(hImage))->biHeight = %d, ((BITMAPINFOHEADER *)(hImage))->biSizeImage = %d",
                  c.width(), c.height(), static_cast<int>(DibHeader(hImage)->biSizeImage));
        const uint16_t n = qx::img::g_traceCounterShared;
        qx::img::SaveTraceImage(hImage, qx::img::TraceFolder::Normal, "ImageBeforeClear", n);
        const DarkLimits lim = ClearAllBlackLimits(DibHeader(hImage)->biXPelsPerMeter);
        const int bits = c.bits();
        const int rowLimit = bits == 24 ? 3 * lim.line : lim.line;

        // the companion follows 8 and 24-bit images when it has their size
        DarkCrop comp(hCompanion, t.limit16, t.limit256);
        const bool follow = hCompanion && comp && (bits == 8 || bits == 24) && comp.bits() == 8 &&
                            comp.width() == c.width() && comp.height() == c.height();

        if (bits == 8) c.ZeroPadding();
        // end of the document
        const qx::img::RowRun run = ScanRowRun(c, rowLimit, lim.run);
        if (run.dark > 0 && run.dark == run.scanned) {
            // a band of dark rows at the very start: no document to cut out
            return 0;
        }
        if (run.dark > 0 && run.dark < c.height()) {
            c.SetHeight(run.scanned - run.dark);
            if (follow) comp.SetHeight(c.height());
        }
        // leading dark rows
        const int lead = c.LeadingDarkRows(rowLimit);
        if (lead > 0 && lead < c.height()) {
            c.DropFirstRows(lead);
            if (follow) comp.DropFirstRows(lead);
        }
        // left border
        int left = c.LeadingDarkColumns(lim.line);
        if (left > 0 && left < c.units()) {
            int cutPixels = left;
            switch (bits) {
            case 8: c.Relayout(c.width() - left, left, true); break;
            case 24: cutPixels = left / 3; c.Relayout(c.width() - cutPixels, 3 * cutPixels, true); break;
            case 4: c.Relayout(c.width() - left, left / 2, true); break;
            case 1: c.Relayout((c.width() + 31) / 32 * 32 - left, left / 8, true); break;
            }
            if (follow) comp.Relayout(comp.width() - cutPixels, cutPixels, true);
        }
        // right border, counted from the end of the stride
        int right = c.TrailingDarkColumns(lim.line);
        if (right > 0 && right < c.units()) {
            int cutPixels = right;
            switch (bits) {
            case 24:
                if (right % 3) right -= 3 - right % 3;
                cutPixels = right > 0 ? right / 3 : 0;
                break;
            case 4: cutPixels = right / 2 * 2; break;
            case 1:
                if (c.width() % 32) right -= 32 - c.width() % 32;
                cutPixels = right > 0 ? right : 0;
                break;
            default: break;
            }
            if (cutPixels > 0 && cutPixels < c.width()) {
                c.Relayout(c.width() - cutPixels, 0, false);
                if (follow) comp.Relayout(comp.width() - cutPixels, 0, false);
            }
        }
        const int dumped = qx::img::SaveTraceImage(hImage, qx::img::TraceFolder::Normal, "ImageAfterClear", n);
        qx::img::NextTraceNumber(qx::img::g_traceCounterShared);
        return dumped;
    } catch (...) {
        return 0;
    }
}

void TrimDarkBorders(HANDLE image) {
    const ImgThresholds t = ImgCurrentThresholds();
    DarkCrop c(image, t.limit16, t.limit256);
    if (!c || c.bits() != 8) return;
    const DarkLimits lim = ThreeStepLimits(DibHeader(image)->biXPelsPerMeter);
    // only a short dark run that reaches the last row is cut
    const qx::img::RowRun run = ScanRowRun(c, lim.line, lim.run);
    if (run.dark > 0 && run.dark < lim.run && run.scanned == c.height() && run.dark < c.height())
        c.SetHeight(c.height() - run.dark);
    // a margin of 90 dark columns stays on each side; narrow images keep all
    constexpr int kKeptMargin = 90, kMinSpan = 630;
    const int left = c.LeadingDarkColumns(lim.line);
    if (left + kMinSpan < c.stride()) {
        const int cut = left - kKeptMargin;
        if (cut > 0 && cut < c.stride()) c.Relayout(c.stride() - cut, cut, true);
    }
    const int right = c.TrailingDarkColumns(lim.line);
    if (right + kMinSpan < c.stride()) {
        const int cut = right - kKeptMargin;
        if (cut > 0 && cut < c.stride()) c.Relayout(c.width() - cut, 0, false);
    }
}
