// Image tasks: resolution, bitonal and ultraviolet conversions, resize,
// rotation, brightness and contrast.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Bitonal.h"
#include "Dib.h"
#include "DibConvert.h"
#include "services/QxTrace.h"
#include "TaskPixkit.h"
#include "Tasks.h"

using namespace qx::img;

// The flag of the ultraviolet PWM setting lives with the shading code.
extern int UVHighContrast;

int32_t UvMergeMode = 0;
// The lookup needs this decorated export name letter for letter; if it is not found, methods 7 and
// 9 use the built-in filter.
const char *const kBWkelpinName = "?BWkelpin@@YAHPAUtagBITMAPINFOHEADER@@HNPAPAU1@@Z";

namespace {

// Guards g_uvIdentity, both when it is replaced and while the registered function runs. That
// function must therefore not register another one, as the mutex is not recursive.
std::mutex g_uvLock;
UvIdentitySource g_uvIdentity = nullptr;

// Reply of the last outside bitonal converter call.
int32_t g_lastOutsideReply = 0;
// Milliseconds of the last built-in or outside filter conversion.
int64_t g_lastElapsed = 0;
uint16_t g_dumpBW = 0;
uint16_t g_dumpResize = 0;

constexpr int32_t kBWWrongDepth = -98;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t BuiltInFilter(ConvertBWRecord *r) {
    const int64_t start = NowMs();
    const int32_t rc = DvkConvertToBW(r->GrayImage, r->BWImage, r->Threshold, r->Margine);
    g_lastElapsed = NowMs() - start;
    return rc;
}

// Methods 7 and 9: an outside converter for front images, else the filter.
int32_t OutsideKelpin(ConvertBWRecord *r, QxLib lib) {
    // The depth is checked before the converter is looked up, so a 4 or 24-bit image is refused
    // here even when the built-in filter would end up doing the work.
    const DibView v = DibViewOf(r->GrayImage);
    if (!v)
        return kReplyNoImage;
    if (v.bitsPerPixel != 8)
        return kBWWrongDepth;
    auto kelpin = BoundEntry<BWkelpinFn>(lib, kBWkelpinName);
    if (!kelpin || r->side == kSideRear)
        // Not refused because an earlier outside call failed: that failure
        // belonged to another image.
        return BuiltInFilter(r);
    const int64_t start = NowMs();
    // Starts as null because it is handed to the caller whatever the reply is; a converter that
    // fails without setting it then yields NULL.
    BITMAPINFOHEADER *out = nullptr;
    const int32_t rc = kelpin(static_cast<BITMAPINFOHEADER *>(r->GrayImage), int(r->Threshold), double(r->Margine), &out);
    g_lastElapsed = NowMs() - start;
    g_lastOutsideReply = rc;
    *r->BWImage = out;
    return rc;
}

// Method 8: Niblack binarisation of DvkImagePro.
int32_t ImageProNiblack(ConvertBWRecord *r) {
    // All four entries are needed to load, binarise, export and release an image, so one missing
    // entry sends the whole job to the built-in filter.
    auto fromDib = BoundEntry<ImgFromDibFn>(QxLib::DvkImagePro, "IMGConvertFromDIB");
    auto nick = BoundEntry<ImgBinarizeFn>(QxLib::DvkImagePro, "IMGBinarizeNick");
    auto toDib = BoundEntry<ImgToDibFn>(QxLib::DvkImagePro, "IMGConvertToDIB");
    auto release = BoundEntry<ImgFreeFn>(QxLib::DvkImagePro, "IMGFree");
    if (!fromDib || !nick || !toDib || !release)
        return BuiltInFilter(r);
    DibView v = DibViewOf(r->GrayImage);
    if (!v)
        return kReplyNoImage;
    // The library works on 8-bit grey; other depths are widened first so
    // that the result block is sized for what comes back.
    HGLOBAL widened = nullptr;
    HANDLE grey = r->GrayImage;
    // Only 4 and 24 bits can be widened; a 1-bit source keeps the wrong-depth reply and leaves
    // here.
    if (v.bitsPerPixel != 8) {
        int rc = kBWWrongDepth;
        if (v.bitsPerPixel == 4)
            rc = ConvertImage16To256Gray(grey, &widened);
        else if (v.bitsPerPixel == 24)
            rc = ConvertImageColorTo256Gray(grey, &widened);
        if (rc != kReplyOk)
            return rc;
        grey = widened;
        v = DibViewOf(grey);
    }
    // Holds until the last step succeeds, so a failure at any point of the chain below is reported
    // as lack of memory.
    int32_t reply = kReplyNoMemory;
    if (void *image = fromDib(grey)) {
        // The bounds are inclusive: a width of 1000 gives 0 to 999.
        const ImgProRect rect{0, v.width - 1, 0, v.height - 1};
        if (void *bin = nick(image, &rect, 15, 15, 0.24, 1)) {
            // Sized for 8-bit pixels although the result is bitonal, because the library first
            // writes grey into it and ConvertImage256ToBW then reduces that same block.
            HGLOBAL out = GlobalAlloc(GPTR, DibHeaderBytes(8) + v.pixelBytes() + 30000);
            if (out && toDib(bin, out) >= 0 && ConvertImage256ToBW(out) == kReplyOk) {
                *r->BWImage = out;
                reply = kReplyOk;
            } else if (out) {
                GlobalFree(out);
            }
            release(bin);
        }
        release(image);
    }
    // Freed last, after the library image made from it has been released.
    if (widened)
        GlobalFree(widened);
    return reply;
}

int32_t PixkitBW(ConvertBWRecord *r) {
    // Moves the low byte, without bit 4, into the upper half: 0x12 becomes 0x20000. The record
    // itself is changed, so converting with it a second time would give method 0 unless the caller
    // sets the field again.
    r->Method = int32_t(uint32_t(r->Method & 0xEF) << 16);
    auto convert = BoundEntry<PixConvertBWFn>(QxLib::Pixkit, "Convert_to_BW");
    if (!convert)
        return kTaskNotBound;
    const int rc = convert(r->GrayImage, r->BWImage, uint32_t(r->Method));
    return rc == 1 ? 0 : rc;
}

}  // namespace

// Passing null removes the source; UvThreshold then works with an empty identity.
void TasksRegisterUvIdentity(UvIdentitySource source) {
    std::lock_guard<std::mutex> lock(g_uvLock);
    g_uvIdentity = source;
}

// Takes over the record and frees it on the way out, so it must come from GlobalAlloc and must not
// be touched after the call. A record without an image replies 0 and leaves the result unwritten.
int32_t WmConvertImage200to100(Convert200Record *record) {
    if (!record)
        return 0;
    int32_t rc = 0;
    if (record->pImage)
        rc = ResampleImage200to100(record->pImage, reinterpret_cast<HGLOBAL *>(record->result));
    GlobalFree(record);
    return rc;
}

// Chooses the converter by method number; numbers without a case go to Pixkit. The method is
// traced before the switch because PixkitBW overwrites it in the record.
int32_t WmConvertImageToBW(ConvertBWRecord *r) {
    if (!r || !r->BWImage)
        return kReplyNoImage;
    TraceText("WmConvertImageToBW() - Method = %d, Threshold = %d, Margine = %f", r->Method, int(r->Threshold),
              double(r->Margine));
    SaveTraceImage(r->GrayImage, TraceFolder::Normal, "ImageToConvertBW", NextTraceNumber(g_dumpBW));
    int32_t rc;
    switch (r->Method) {
    case 4: rc = BuiltInFilter(r); break;
    case 5: rc = DvkConvertToBW_2(r->GrayImage, r->BWImage); break;
    case 6: rc = DvkConvertToBW_3(r->GrayImage, r->BWImage, r->Threshold); break;
    case 7: rc = OutsideKelpin(r, QxLib::DvkTopImage); break;
    case 8: rc = ImageProNiblack(r); break;
    case 9: rc = OutsideKelpin(r, QxLib::DvkClearPIX); break;
    default: rc = PixkitBW(r); break;
    }
    TraceText("WmConvertImageToBW( ElapsedTime = %ld ) - rc = %d", long(g_lastElapsed), rc);
    return rc;
}

// ---- ultraviolet to bitonal ------------------------------------------------------

namespace {

uint16_t g_dumpUV = 0;

// Inverts the image so that bright ultraviolet marks become dark, binarises it with the library
// and reduces the outcome to 1 bit. Polarity 1 keeps the outcome as it is, other values swap black
// and white.
int32_t UvImagePro(HANDLE uv, const DibView &v, int32_t polarity, HANDLE *result) {
    auto fromDib = BoundEntry<ImgFromDibFn>(QxLib::DvkImagePro, "IMGConvertFromDIB");
    auto sauvola = BoundEntry<ImgBinarizeFn>(QxLib::DvkImagePro, "IMGBinarizeSauvola");
    auto toDib = BoundEntry<ImgToDibFn>(QxLib::DvkImagePro, "IMGConvertToDIB");
    auto release = BoundEntry<ImgFreeFn>(QxLib::DvkImagePro, "IMGFree");
    const size_t bytes = DibHeaderBytes(8) + v.pixelBytes();
    // Used for both the inverted copy and the output. When the size of the source block cannot be
    // asked for, the header and pixels alone decide.
    const size_t blockSize = QxGlobalIsLive(uv) ? std::max<size_t>(GlobalSize(uv), bytes) : bytes;
    HGLOBAL copy = GlobalAlloc(GPTR, blockSize);
    if (!copy)
        return kReplyNoMemory;
    std::memcpy(copy, uv, DibHeaderBytes(8));
    const DibView c = DibViewOf(copy);
    // Goes pixel by pixel over the width only, so the padding at the row ends keeps the zeros from
    // GPTR. A level of 30 becomes 225.
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x)
            c.row(y)[x] = uint8_t(255 - v.row(y)[x]);
    int32_t rc = kReplyNoMemory;
    if (void *image = fromDib(copy)) {
        const ImgProRect rect{0, v.width - 1, 0, v.height - 1};
        if (void *bin = sauvola(image, &rect, 221, 41, 0.11, 1)) {
            HGLOBAL out = GlobalAlloc(GPTR, blockSize);
            if (out && toDib(bin, out) >= 0 &&
                (polarity == 1 ? ConvertImage256ToBW(out) : ConvertImage256ToBWInverted(out)) == kReplyOk) {
                *result = out;
                rc = kReplyOk;
                SaveTraceImage(out, TraceFolder::UltraViolet, "ImageFGUV", uint16_t(g_dumpUV - 1));
            } else if (out) {
                GlobalFree(out);
            }
            release(bin);
        }
        release(image);
    }
    TraceText("WmConvertImageUVToBW() - Image Pro, rc = %d", rc);
    GlobalFree(copy);
    return rc;
}

// Level below which ultraviolet pixels are background, from the histogram.
int32_t UvThreshold(const int32_t hist[256], double n) {
    // Zeroed, so without a registered source the identity is empty and the last branch below picks
    // the values.
    char ident[64] = {};
    {
        std::lock_guard<std::mutex> lock(g_uvLock);
        if (g_uvIdentity)
            g_uvIdentity(ident, int(sizeof ident));
    }
    ident[sizeof ident - 1] = 0;
    // Shares of all pixels that end the search: b applies at each level, a only at level u.
    // Setting u to 0 switches the a test off, since the loop stops at 6.
    double a = 0.019, b = 0.03;
    int32_t u = 130;
    const int highContrast = UVHighContrast;
    // Left empty on purpose: this identity keeps the values set above.
    if (ident[0] == '1') {
    } else if (ident[0] == '7' && ident[2] < '5') {
        if (!highContrast)
            b = 0.024, u = 0;
    } else {
        a = 0.017, u = 148, b = 0.03;
    }
    double s = 0;
    // Walks down from the brightest level while s counts the pixels at or above i. It stops once s
    // passes the share b and the histogram at least doubles five levels lower, where the
    // background begins, or at 9 percent at the latest. For a million pixels and b = 0.03 that
    // means more than 30000, or more than 90000. Ending at 6 keeps i - 5 inside the table.
    for (int32_t i = 255; i >= 6; --i) {
        s += hist[i];
        if ((s > b * n && hist[i - 5] >= 2 * hist[i]) || s > 0.09 * n || (i == u && s > a * n))
            return i;
        // With under 0.7 percent of the pixels at 239 or brighter there is little strong light, so
        // the early stop at u is dropped.
        if (i == 239 && s < 0.007 * n)
            u = 0;
    }
    return 5;
}

}  // namespace

// The unnamed threshold and margin are ignored. Polarity counts only when the library does the
// work; the built-in way makes bright pixels black. The result is written only on success, so the
// caller should preset it.
int32_t WmConvertImageUVToBW(HANDLE grey, HANDLE uv, int32_t, float, int32_t polarity, HANDLE *result) {
    if (!result)
        return kReplyNoImage;
    const DibView v = DibViewOf(uv);
    if (!v || v.bitsPerPixel != 8)
        return kBWWrongDepth;
    if (QxLibraryEntry(QxLib::DvkImagePro, "IMGConvertFromDIB"))
        return UvImagePro(uv, v, polarity, result);

    // Built-in threshold.  The result takes the ultraviolet image's size
    // whatever the grey image says: its pixels are the ones read.
    HANDLE sizeSource = grey && DibViewOf(grey) ? grey : uv;
    HGLOBAL out = AllocateDib(1, v.width, v.height, 200);
    if (!out)
        return kReplyNoMemory;
    DibHeader(out)->biXPelsPerMeter = DibHeader(sizeSource)->biXPelsPerMeter;
    DibHeader(out)->biYPelsPerMeter = DibHeader(sizeSource)->biYPelsPerMeter;
    int32_t hist[256] = {};
    ImageHistogram(uv, hist);
    const int32_t t = UvThreshold(hist, double(v.width) * double(v.height));
    const DibView o = DibViewOf(out);
    std::memset(o.data, 0, o.pixelBytes());
    // The comparison is strict: with t = 130, level 129 becomes white and 130 stays black.
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x)
            if (v.row(y)[x] < t)
                o.row(y)[x >> 3] |= uint8_t(0x80u >> (x & 7));
    *result = out;
    SaveTraceImage(out, TraceFolder::UltraViolet, "ImageFGUV", uint16_t(g_dumpUV - 1));
    return 0;
}

// ---- resize, rotation, brightness, contrast -------------------------------------

int32_t WmResizeImage(ResizeRecord *r) {
    if (!r)
        return kReplyNoImage;
    SaveTraceImage(r->hImage, TraceFolder::Normal, "ImageResize", NextTraceNumber(g_dumpResize));
    auto resize = BoundEntry<PixResizeFn>(QxLib::Pixkit, "ResizeImage");
    if (!resize)
        return kTaskNotBound;
    // Pixkit answers 1 for success; other answers are folded into a single failure code.
    return resize(r->hImage, r->dpi, r->result) == 1 ? 0 : kTaskResizeFailed;
}

int32_t WmRotateImage(RotateRecord *r) {
    if (!r)
        return kReplyNoImage;
    auto rotate = BoundEntry<PixAdjustFn>(QxLib::Pixkit, "RotateImageEx");
    if (!rotate)
        return kTaskNotBound;
    return rotate(r->hImage, r->result, r->angle) == 1 ? 0 : kTaskRotateFailed;
}

namespace {
int32_t Adjust(ImageAdjustRecord *r, const char *entry, int32_t failure) {
    // A missing record or image counts as nothing to do: the reply is 0 and the result stays
    // unwritten.
    if (!r || !r->hImage)
        return 0;
    auto adjust = BoundEntry<PixAdjustFn>(QxLib::Pixkit, entry);
    if (!adjust)
        return kTaskNotBound;
    return adjust(r->hImage, r->result, r->level) == 1 ? 0 : failure;
}
}  // namespace

int32_t WmImageBrightness(ImageAdjustRecord *r) { return Adjust(r, "BrightnessImage", kTaskBrightnessFailed); }
int32_t WmImageContrast(ImageAdjustRecord *r) { return Adjust(r, "ImageContrast", kTaskContrastFailed); }

int32_t ResizeImageForFormat(HANDLE image, uint16_t resolution, uint16_t scanMode, HANDLE *result) {
    // Modes found only in the first list, such as 3, are resized at 100 dpi but not at 200.
    static constexpr uint16_t k100[] = {3, 5, 11, 20, 21, 22, 41, 42, 45, 46};
    static constexpr uint16_t k200[] = {20, 21, 22, 42, 46};
    auto in = [scanMode](const auto &list) { return std::find(std::begin(list), std::end(list), scanMode) != std::end(list); };
    int32_t dpi = 0;
    if (resolution == 100 && in(k100))
        dpi = 100;
    else if (resolution == 200 && in(k200))
        dpi = 200;
    // No resize is wanted for this pair. The reply equals that of a successful resize, so the
    // caller can tell them apart only by a result it has preset.
    if (dpi == 0)
        return 0;
    // The record may live on the stack because WmResizeImage does not free it, unlike
    // WmConvertImage200to100.
    ResizeRecord r{image, result, dpi};
    return WmResizeImage(&r);
}
