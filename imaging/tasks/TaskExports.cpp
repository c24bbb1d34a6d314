// Image conversion, encoding and save exports.
#include <cstdio>
#include <cstring>
#include <new>

#include "Bitonal.h"
#include "Dib.h"
#include "DibConvert.h"
#include "QxApiTasks.h"
#include "services/QxTrace.h"
#include "Signature.h"
#include "TaskPixkit.h"
#include "TaskExportFrame.h"
#include "Tasks.h"

using namespace qx::img;

namespace {

// Exposes image conversion, black-and-white reduction, encoding to memory and saving to files as C
// exports. The bodies run inside RunExport: they check arguments and needed library entries, then
// fill a record for a Wm task or call a conversion routine, and each refusal leaves its number in
// the trace. JPEG and TIFF prefer the optional DvkImage library and ask for Pixkit only when that
// one lacks the entry. The DIB, JPEG and TIFF saves first verify the image's signature while
// signing is on. UvMergeMode is shared state that the ultraviolet conversion passes to its task.
constexpr int32_t kReplyQuality = -50;
constexpr int32_t kReplyTiffType = -35;
constexpr int32_t kReplySaveMode = -36;
constexpr int32_t kReplyPageNumber = -37;
constexpr int32_t kReplyBWParameter = -54;
constexpr int32_t kReplyBWMethod = -65;
constexpr int32_t kReplyNot200Dpi = -89;
constexpr int32_t kReplyPolarity = -122;
constexpr int32_t kReplyAlreadyGrey = -132;

// The list has gaps, so a range test would let unsupported types through. Type 8 is the one whose
// quality TiffArguments checks as well.
bool ValidTiffType(int32_t type) {
    return type == 3 || type == 8 || type == 25 || type == 27 || type == 28 || type == 29;
}

// Copies a file name into a task record; false when it does not fit (a
// cut name would write somewhere else).
bool SetFileName(SaveImageRecord &r, const char *filename) {
    // A name as long as the field is refused too, because the terminator needs the last byte; the
    // strcpy below relies on this.
    if (!filename || std::strlen(filename) >= sizeof r.filename)
        return false;
    std::strcpy(r.filename, filename);
    return true;
}

// While signing is on an image must carry a block that verifies before it
// is saved; the saves then sign with the current information text.
bool SignatureRefused(HANDLE image, SaveImageRecord &r) {
    // Key and information text come from one snapshot, so the check and the text copied into the
    // record belong to the same state.
    const SigningState sig = SigningSnapshot();
    if (!sig.on)
        return false;
    // Zero means the signature matches; other answers refuse the save. The record is then left as
    // it was, and the caller must return without saving.
    if (CheckDIBSignature(image, sig.key, sig.keyBits, 0) != 0)
        return true;
    // Filled only while signing is on. Otherwise the field keeps the zeros from the caller's
    // initialisation.
    std::memcpy(r.signatureInfo, sig.info, sizeof r.signatureInfo);
    return false;
}

// The replacement paths of the optional DvkImage library.
struct DvkImageSaveRecord {
    // The library reads this record through a pointer, so the order, types and sizes of the fields
    // are a binary contract and cannot change on this side alone.
    int32_t quality;
    HANDLE hImage;
    // Filled by strcpy from SaveImageRecord's filename, so it must not become smaller than that
    // field.
    char filename[1024];
    int32_t Type;
    int32_t SaveMode;
    int32_t PageNumber;
};
using DvkImageSaveFn = int32_t (*)(DvkImageSaveRecord *);
using DvkImageJpegMemoryFn = int32_t (*)(HANDLE, int32_t, HANDLE *, int32_t *);
using DvkImageTiffMemoryFn = int32_t (*)(HANDLE, int32_t, int32_t, int32_t, int32_t, HANDLE *, int32_t *);

// Checks shared by the memory and the file export. The exit numbers run from 2 to 5, since both
// callers use 1 for a missing image and go on from 6. A reply other than 0 has to be returned at
// once, because the label already holds its number.
int32_t TiffArguments(int32_t type, int32_t quality, int32_t saveMode, int32_t page, ExitLabel &l) {
    if (!ValidTiffType(type))
        return l.Early(2, kReplyTiffType);
    // Quality matters for type 8 only; with the other types a value outside 2 to 255 passes.
    if (type == 8 && (quality < 2 || quality > 255))
        return l.Early(3, kReplyQuality);
    if (saveMode < 0 || saveMode > 3)
        return l.Early(4, kReplySaveMode);
    if (page < 1)
        return l.Early(5, kReplyPageNumber);
    return 0;
}

// Frame for conversions that need nothing but an image and a place for the result. The routine's
// reply is returned as it is.
int32_t SimpleConversion(const char *name, HANDLE hImage, HANDLE *result, int (*convert)(const void *, HGLOBAL *)) {
    return RunExport(name, 0, [&](ExitLabel &l) -> int32_t {
        if (!hImage || !result)
            return l.Early(1, kReplyNoImage);
        return convert(hImage, reinterpret_cast<HGLOBAL *>(result));
    });
}

}  // namespace

// ---- depth and resolution ------------------------------------------------------

extern "C" QXAPI int32_t QXConvertImage16To256Gray(HANDLE, HANDLE hImage, HANDLE *result) {
    // The routine's own failure is passed on: a 0 with no image would
    // leave the host with an empty handle.
    return SimpleConversion("QXConvertImage16To256Gray", hImage, result, &ConvertImage16To256Gray);
}

extern "C" QXAPI int32_t QXConvertImageColorTo256Gray(HANDLE, HANDLE hImage, HANDLE *result) {
    // No depth check is made here, so what happens to an image that is not in colour is up to the
    // routine.
    return SimpleConversion("QXConvertImageColorTo256Gray", hImage, result, &ConvertImageColorTo256Gray);
}

// The routine takes a single block and changes it in place, so it is given a copy and the caller's
// image stays as it was.
extern "C" QXAPI int32_t QXConvertImage256To16Gray(HANDLE, HANDLE hImage, HANDLE *result) {
    return RunExport("QXConvertImage256To16Gray", 0, [&](ExitLabel &l) -> int32_t {
        if (!hImage || !result)
            return l.Early(1, kReplyNoImage);
        const DibView v = DibViewOf(hImage);
        if (!v || v.bitsPerPixel != 8)
            return l.Early(2, kReplyWrongDepth);
        // The pixels the header describes, not what biSizeImage claims.
        const size_t bytes = DibHeaderBytes(8) + v.pixelBytes();
        // With GPTR the handle is itself the address, which lets it be used by memcpy and by the
        // routine without locking.
        HGLOBAL copy = GlobalAlloc(GPTR, bytes + kDibSpareBytes);
        if (!copy)
            return l.Early(3, kReplyNoMemory);
        std::memcpy(copy, hImage, bytes);
        const int rc = ConvertImage256To16Gray(copy);
        if (rc != kReplyOk) {
            // The copy belongs to this function until it is handed out, so a failure must free it;
            // *result is then left unwritten.
            GlobalFree(copy);
            return rc;
        }
        *result = copy;
        return 0;
    });
}

extern "C" QXAPI int32_t QXConvertImageTo256Gray(HANDLE, HANDLE hImage, HANDLE *result) {
    return RunExport("QXConvertImageTo256Gray", 0, [&](ExitLabel &l) -> int32_t {
        if (!hImage || !result)
            return l.Early(1, kReplyNoImage);
        auto *out = reinterpret_cast<HGLOBAL *>(result);
        // The depth in the header picks the routine. An image that is already 8-bit gets a reply
        // of its own, so the host can tell it from an unsupported depth and go on with the
        // original; no copy is made.
        switch (DibHeader(hImage)->biBitCount) {
        case 1: return ConvertImageBWTo256Gray(hImage, out);
        case 4: return ConvertImage16To256Gray(hImage, out);
        case 8: return l.Early(2, kReplyAlreadyGrey);
        case 24: return ConvertImageColorTo256Gray(hImage, out);
        default: return l.Early(3, kReplyWrongDepth);
        }
    });
}

extern "C" QXAPI int32_t QXConvertImage200To100dpi(HANDLE, HANDLE hImage, HANDLE *result) {
    return RunExport("QXConvertImage200To100dpi", 0, [&](ExitLabel &l) -> int32_t {
        if (!hImage || !result)
            return l.Early(1, kReplyNoImage);
        const auto *h = DibHeader(hImage);
        // Both axes must carry exactly the 200-dpi value. An image with one differing axis is
        // refused, not guessed at.
        if (h->biXPelsPerMeter != kPelsPerMeter200 || h->biYPelsPerMeter != kPelsPerMeter200)
            return l.Early(2, kReplyNot200Dpi);
        // GPTR zeroes the record, so fields that are not set below reach the task as 0.
        auto *record = static_cast<Convert200Record *>(GlobalAlloc(GPTR, sizeof(Convert200Record)));
        if (!record)
            return l.Early(3, kReplyNoMemory);
        record->pImage = hImage;
        record->result = result;
        return WmConvertImage200to100(record);
    });
}

extern "C" QXAPI int32_t QXConvertImageResolution(HANDLE, HANDLE hImage, int32_t dpi, HANDLE *result) {
    return RunExport("QXConvertImageResolution", dpi, [&](ExitLabel &l) -> int32_t {
        if (!PixkitHas("ResizeImage"))
            return l.Early(1, kTaskNotBound);
        if (!hImage || !result)
            return l.Early(2, kReplyNoImage);
        // dpi is passed on unchecked; only the library entry and the handles are tested here.
        ResizeRecord r{hImage, result, dpi};
        return WmResizeImage(&r);
    });
}

extern "C" QXAPI int32_t QXGetImageLengthInMM(HANDLE, HANDLE hImage, int32_t *length) {
    return RunExport("QXGetImageLengthInMM", 0, [&](ExitLabel &l) -> int32_t {
        if (!hImage || !length)
            return l.Early(1, kReplyNoImage);
        const auto *h = DibHeader(hImage);
        // Resolutions other than 100 and 300 dpi are measured as 200. At 200 dpi a width of 1200
        // pixels is 1200 * 25.4 / 200 = 152.4, and the fraction is cut off to give 152.
        const int32_t dpi = h->biXPelsPerMeter == kPelsPerMeter100   ? 100
                            : h->biXPelsPerMeter == kPelsPerMeter300 ? 300
                                                                     : 200;
        *length = int32_t(double(h->biWidth) * 25.4 / dpi);
        return 0;
    });
}

// ---- bitonal and ultraviolet --------------------------------------------------------

namespace {
// Checks the method, its parameter and the library it needs, then runs the task. The image handles
// are not tested here but go straight into the record. The label comes from the calling export, so
// both exports share the same exit numbers under their own names.
int32_t ConvertToBW(int32_t method32, HANDLE grey, HANDLE *bw, int32_t parameter32, float reserved, ExitLabel &l) {
    const int16_t method = int16_t(method32);
    // Method and parameter are narrowed to 16 bits before the checks, so the value tested is the
    // one used.
    int16_t parameter = int16_t(parameter32);
    switch (method) {
    case 4:
        if (parameter < 50 || parameter > 600)
            return l.Early(1, kReplyBWParameter);
        break;
    // These two methods need no library entry here, and their parameter is passed on without a
    // range check.
    case 5:
    case 8: break;
    case 6:
        if (parameter < 0 || parameter > 16)
            return l.Early(2, kReplyBWParameter);
        // The host's small step becomes a level that falls as the step rises: 0 gives 240, 5 gives
        // 240 - 80 = 160.
        parameter = int16_t(240 - 16 * parameter);
        break;
    case 7:
        // Methods 7 and 9 look for the same entry name in different libraries, so having one of
        // the libraries does not make the other method available.
        if (!QxLibraryEntry(QxLib::DvkTopImage, kBWkelpinName))
            return l.Early(3, kTaskNotBound);
        break;
    case 9:
        if (!QxLibraryEntry(QxLib::DvkClearPIX, kBWkelpinName))
            return l.Early(4, kTaskNotBound);
        break;
    default:
        // Methods 16 to 22 share one Pixkit entry. The range is tested first, so an unknown method
        // gets kReplyBWMethod even where Pixkit is absent.
        if (method < 16 || method > 22)
            return l.Early(6, kReplyBWMethod);
        if (!PixkitHas("Convert_to_BW"))
            return l.Early(5, kTaskNotBound);
        break;
    }
    ConvertBWRecord r{kSideFront, method, grey, bw, uint16_t(parameter), reserved};
    return WmConvertImageToBW(&r);
}
}  // namespace

extern "C" QXAPI int32_t QXConvertImageToBW(HANDLE, int32_t Method, HANDLE GrayImage, HANDLE *BWImage,
                                            int32_t Parameter1, float Reserved) {
    // The trace shows the method after narrowing, the same value ConvertToBW acts on.
    return RunExport("QXConvertImageToBW", int16_t(Method), [&](ExitLabel &l) {
        return ConvertToBW(Method, GrayImage, BWImage, Parameter1, Reserved, l);
    });
}

extern "C" QXAPI int32_t QXConvertImageToBWWithReport(HANDLE, int32_t Method, HANDLE GrayImage, HANDLE *BWImage,
                                                      int32_t Parameter1, float Reserved, int32_t *histogram,
                                                      int32_t *specks, int32_t *whitePixels, int32_t *blackPixels) {
    return RunExport("QXConvertImageToBWWithReport", int16_t(Method), [&](ExitLabel &l) -> int32_t {
        // The reports below read *BWImage, so they may run only after a conversion that returned
        // 0. On failure the caller's counters stay as they were.
        const int32_t rc = ConvertToBW(Method, GrayImage, BWImage, Parameter1, Reserved, l);
        if (rc != 0)
            return rc;
        // The caller must provide 256 counters, one for each grey level. They describe the grey
        // source, not the black-and-white result.
        if (histogram) {
            std::memset(histogram, 0, 256 * sizeof(int32_t));
            ImageHistogram(GrayImage, histogram);
        }
        // One wanted figure is enough to run the report; the pointers the caller left null are
        // passed along with the others.
        if (specks || whitePixels || blackPixels)
            BuildBWReport(*BWImage, specks, whitePixels, blackPixels);
        return 0;
    });
}

extern "C" QXAPI int32_t QXConvertUVtoBWEx(HANDLE, HANDLE GrayImage, HANDLE UVImage, float Reserved1, int32_t,
                                           int32_t polarity, HANDLE *result) {
    return RunExport("QXConvertUVtoBWEx", polarity, [&](ExitLabel &l) -> int32_t {
        if (!GrayImage || !UVImage || !result)
            return l.Early(1, kReplyNoImage);
        if (DibHeader(GrayImage)->biBitCount != 8 || DibHeader(UVImage)->biBitCount != 8)
            return l.Early(2, kReplyWrongDepth);
        if (polarity != 0 && polarity != 1)
            return l.Early(3, kReplyPolarity);
        // As in QXMergeImageGrayAndUV, the mode comes from the shared UvMergeMode. The unnamed
        // integer parameter is not used.
        return WmConvertImageUVToBW(GrayImage, UVImage, UvMergeMode, Reserved1, polarity, result);
    });
}

extern "C" QXAPI int32_t QXConvertUVtoBW(HANDLE host, HANDLE GrayImage, HANDLE UVImage, float Reserved1,
                                         int32_t Reserved2, HANDLE *result) {
    // Same conversion with polarity fixed at 1; calls made through here appear in the trace as
    // QXConvertUVtoBWEx.
    return QXConvertUVtoBWEx(host, GrayImage, UVImage, Reserved1, Reserved2, 1, result);
}

// ---- encodings in memory ------------------------------------------------------------

extern "C" QXAPI int32_t QXConvertToJPEG(HANDLE, HANDLE hImage, int32_t quality, HANDLE *image, int32_t *size) {
    return RunExport("QXConvertToJPEG", quality, [&](ExitLabel &l) -> int32_t {
        // Comes before the lookups below, which decide between the outside library and Pixkit.
        CaricamentoLibrerie();
        if (quality < 2 || quality > 255)
            return l.Early(1, kReplyQuality);
        if (!hImage || !image)
            return l.Early(2, kReplyNoImage);
        // When DvkImage has the entry, it does the whole job and Pixkit is not asked for, so a
        // host with DvkImage alone can still encode. The trace line for the image is skipped on
        // this path.
        if (auto outside = BoundEntry<DvkImageJpegMemoryFn>(QxLib::DvkImage, "WmConvertToJPEG"))
            return outside(hImage, quality, image, size);
        if (!PixkitHas("DIB_to_JPEG_memory"))
            return l.Early(3, kTaskNotBound);
        SaveImageRecord r{};
        r.quality = quality, r.hImage = hImage, r.image = image, r.ImageSize = size;
        const int32_t rc = WmConvertToJPEG(&r);
        // Runs whether or not the encoding worked, so after a failure it may show what the caller
        // had stored there before. Go by rc, not by this line.
        TraceText("Returned value in JpegImage = %p", *image);
        return rc;
    });
}

extern "C" QXAPI int32_t QXConvertToPNG(HANDLE, HANDLE hImage, int32_t quality, int32_t SaveMode, int32_t PageNumber,
                                        HANDLE *image, int32_t *size) {
    return RunExport("QXConvertToPNG", quality, [&](ExitLabel &l) -> int32_t {
        CaricamentoLibrerie();
        if (quality > 10)
            return l.Early(1, kReplyQuality);
        if (!hImage || !image)
            return l.Early(2, kReplyNoImage);
        // PNG has no DvkImage path, so without this Pixkit entry there is no encoding.
        if (!PixkitHas("DIB_to_PNG_memory"))
            return l.Early(3, kTaskNotBound);
        SaveImageRecord r{};
        r.quality = quality, r.hImage = hImage, r.SaveMode = SaveMode, r.PageNumber = PageNumber;
        r.image = image, r.ImageSize = size;
        const int32_t rc = WmConvertToPNG(&r);
        TraceText("Returned value in PngImage = %p", *image);
        return rc;
    });
}

extern "C" QXAPI int32_t QXConvertToTIFF(HANDLE, HANDLE hImage, int32_t Type, int32_t quality, int32_t SaveMode,
                                         int32_t PageNumber, HANDLE *image, int32_t *size) {
    return RunExport("QXConvertToTIFF", Type, [&](ExitLabel &l) -> int32_t {
        CaricamentoLibrerie();
        if (!hImage || !image)
            return l.Early(1, kReplyNoImage);
        // The arguments are checked ahead of both libraries, so a bad type or page gets the same
        // reply whichever one would do the work.
        if (const int32_t rc = TiffArguments(Type, quality, SaveMode, PageNumber, l); rc != 0)
            return rc;
        if (auto outside = BoundEntry<DvkImageTiffMemoryFn>(QxLib::DvkImage, "WmConvertToTIFF"))
            return outside(hImage, Type, quality, SaveMode, PageNumber, image, size);
        if (!PixkitHas("DIB_to_TIFF_memory"))
            return l.Early(6, kTaskNotBound);
        SaveImageRecord r{};
        // The record needs the image, the settings and the two output pointers; the file name
        // stays empty because nothing is written to disk.
        r.quality = quality, r.hImage = hImage, r.Type = Type, r.SaveMode = SaveMode, r.PageNumber = PageNumber;
        r.image = image, r.ImageSize = size;
        const int32_t rc = WmConvertToTIFF(&r);
        TraceText("Returned value in TiffImage = %p", *image);
        return rc;
    });
}

// ---- saves to files -------------------------------------------------------------------

extern "C" QXAPI int32_t QXSaveDIB(HANDLE, HANDLE hImage, const char *filename) {
    return RunExport("QXSaveDIB", 0, [&](ExitLabel &l) -> int32_t {
        if (!hImage)
            return l.Early(1, kReplyNoImage);
        // Zeroing matters: SignatureRefused fills the signature text only while signing is on, and
        // the save task receives the whole record.
        SaveImageRecord r{};
        r.hImage = hImage;
        // The signature is tested before the file name, so an unsigned image gets kSigMismatch
        // even if its name is bad too. The exit numbers 3 and 2 therefore appear out of order.
        if (SignatureRefused(hImage, r))
            return l.Early(3, kSigMismatch);
        if (!SetFileName(r, filename))
            return l.Early(2, kTaskDibNotWritten);
        return WmSaveDIB(&r);
    });
}

extern "C" QXAPI int32_t QXSaveJPEG(HANDLE, HANDLE hImage, int32_t quality, const char *filename) {
    return RunExport("QXSaveJPEG", quality, [&](ExitLabel &l) -> int32_t {
        CaricamentoLibrerie();
        if (quality < 2 || quality > 255)
            return l.Early(1, kReplyQuality);
        if (!hImage)
            return l.Early(2, kReplyNoImage);
        SaveImageRecord r{};
        r.quality = quality, r.hImage = hImage;
        if (SignatureRefused(hImage, r)) {
            // This is the same text QXSaveDIB leaves for its exit 3, so a refused signature reads
            // alike in the trace for DIB, JPEG and TIFF. Early would write this export's own name
            // instead.
            l.fixed = "QXSaveDIB 3";
            return kSigMismatch;
        }
        // Also covers the DvkImage path, which copies the name from r; it has to stay ahead of the
        // choice of library.
        if (!SetFileName(r, filename))
            return l.Early(4, kTaskJpegFailed);
        if (auto outside = BoundEntry<DvkImageSaveFn>(QxLib::DvkImage, "WmSaveJPEG")) {
            // Zeroed because JPEG sets only quality, image and name; type, save mode and page
            // reach the library as 0.
            DvkImageSaveRecord o{};
            o.quality = quality, o.hImage = hImage;
            std::strcpy(o.filename, r.filename);
            return outside(&o);
        }
        // Asked only after DvkImage has been ruled out; an earlier test would refuse hosts that
        // have just the optional library.
        if (!PixkitHas("DIB_to_JPEG"))
            return l.Early(5, kTaskNotBound);
        return WmSaveJPEG(&r);
    });
}

extern "C" QXAPI int32_t QXSavePNG(HANDLE, HANDLE hImage, int32_t quality, int32_t SaveMode, int32_t PageNumber,
                                   const char *filename) {
    return RunExport("QXSavePNG", quality, [&](ExitLabel &l) -> int32_t {
        CaricamentoLibrerie();
        // PNG uses its own quality scale of 0 to 9, while the JPEG save takes 2 to 255. A value
        // carried over from a JPEG call, such as 80, is refused.
        if (quality < 0 || quality > 9)
            return l.Early(1, kReplyQuality);
        if (!hImage)
            return l.Early(2, kReplyNoImage);
        if (!PixkitHas("DIB_to_PNG"))
            return l.Early(3, kTaskNotBound);
        SaveImageRecord r{};
        // Save mode and page go into the record unchecked, unlike in the TIFF save.
        r.quality = quality, r.hImage = hImage, r.SaveMode = SaveMode, r.PageNumber = PageNumber;
        if (!SetFileName(r, filename))
            return l.Early(4, kTaskPngFailed);
        return WmSavePNG(&r);
    });
}

extern "C" QXAPI int32_t QXSaveTIFFEx(HANDLE, HANDLE hImage, const char *filename, int32_t Type, int32_t quality,
                                      int32_t SaveMode, int32_t PageNumber) {
    return RunExport("QXSaveTIFFEx", Type, [&](ExitLabel &l) -> int32_t {
        CaricamentoLibrerie();
        if (!hImage)
            return l.Early(1, kReplyNoImage);
        // The label already carries exit 2 to 5 here, so the reply is returned directly and not
        // through Early again.
        if (const int32_t rc = TiffArguments(Type, quality, SaveMode, PageNumber, l); rc != 0)
            return rc;
        SaveImageRecord r{};
        r.quality = quality, r.hImage = hImage, r.Type = Type, r.SaveMode = SaveMode, r.PageNumber = PageNumber;
        // Fills the signature text in r when the image passes, so it must run on the same record
        // that WmSaveTIFF gets.
        if (SignatureRefused(hImage, r)) {
            l.fixed = "QXSaveDIB 3";
            return kSigMismatch;
        }
        if (!SetFileName(r, filename))
            return l.Early(6, kTaskTiffFailed);
        if (auto outside = BoundEntry<DvkImageSaveFn>(QxLib::DvkImage, "WmSaveTIFF")) {
            DvkImageSaveRecord o{};
            // Both records hold these settings under the same names; a setting added to one has to
            // be copied here as well to reach the library.
            o.quality = quality, o.hImage = hImage, o.Type = Type, o.SaveMode = SaveMode, o.PageNumber = PageNumber;
            std::strcpy(o.filename, r.filename);
            return outside(&o);
        }
        if (!PixkitHas("DIB_to_TIFF_Ex"))
            return l.Early(7, kTaskNotBound);
        return WmSaveTIFF(&r);
    });
}

extern "C" QXAPI int32_t QXSaveTIFF(HANDLE host, HANDLE hImage, const char *filename, int32_t Type, int32_t SaveMode,
                                    int32_t PageNumber) {
    // Quality is fixed at 2, the lowest value TiffArguments accepts for type 8, so this call
    // cannot fail on quality. Signature and file checks are those of QXSaveTIFFEx, whose name also
    // appears in the trace.
    return QXSaveTIFFEx(host, hImage, filename, Type, 2, SaveMode, PageNumber);
}
