// Image edit, preview and image-quality exports.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Dib.h"
#include "QxApiTasks.h"
#include "services/QxTrace.h"
#include "TaskExportFrame.h"
#include "TaskPixkit.h"
#include "Tasks.h"

using namespace qx::img;

namespace {

// Checks and converts the arguments of the C exports for cutting, printing text, rotating,
// adjusting, merging, smoothing, filtering, preview and quality analysis. Each body runs inside
// RunExport, directly or through a helper, which traces entry and exit and turns exceptions into a
// reply. A body that refuses its arguments returns through Early, whose number ends up in the exit
// line. Otherwise it fills a record or passes its values to a Wm task, or calls a library entry
// looked up at that moment. Lengths given in millimetres or inches become pixels here, from the
// resolution in the image header, because the tasks work in pixels.
constexpr int32_t kReplyUnit = -68;
constexpr int32_t kReplyAngle = -77;
constexpr int32_t kReplyLevel = -81;
// Only the colour merge replies with this; the grey merge uses kReplyWrongDepth for the same kind
// of mismatch.
constexpr int32_t kReplyMergeDepths = -124;
constexpr int32_t kReplySmoothingDepth = -27;
constexpr int32_t kReplyPreviewOpen = -9;
// Counted in hundredths of a degree, so a full turn either way.
constexpr int32_t kMaxAngle = 36000;
constexpr int32_t kMaxLevel = 1000;
// The preview entries get the synchronous call mode character.
constexpr intptr_t kPreviewMode = 83;

// Millimetres (0) or inches (1).
double UnitDivisor(int16_t unit) { return unit == 0 ? 25.4 : 1.0; }

// The resolutions are matched exactly; a header with some other value, zero included, is taken as
// 200 dpi, which is why 200 has no case of its own.
int32_t DpiOf(int32_t pelsPerMeter) {
    switch (pelsPerMeter) {
    case kPelsPerMeter100: return 100;
    case kPelsPerMeter240: return 240;
    case kPelsPerMeter300: return 300;
    default: return 200;
    }
}

// Truncated like the system does; values no image could hold (and NaN)
// are pinned far outside every image, so the checks refuse them.
int32_t Scaled(float value, int32_t dpi, double divisor) {
    // 10 mm at 200 dpi is 10 * 200 / 25.4 = 78.74, cut to 78 pixels. NaN fails both comparisons
    // and also v < 0, so it comes out as the large positive limit.
    const double v = double(value) * dpi / divisor;
    constexpr double kFar = 1 << 30;
    return v > -kFar && v < kFar ? int32_t(v) : (v < 0 ? -int32_t(kFar) : int32_t(kFar));
}

using RotateFn = int (*)(HANDLE, HANDLE *, int);

// Shared body of brightness and contrast. The library is tested before the arguments, so without
// the entry the reply is kTaskNotBound even for a bad level or handle.
int32_t Adjust(const char *name, const char *endLabel, const char *entry, HANDLE hImage, int32_t level,
               HANDLE *result, int32_t (*task)(ImageAdjustRecord *)) {
    return RunExport(name, level, [&](ExitLabel &l) -> int32_t {
        if (!PixkitHas(entry))
            return l.Early(1, kTaskNotBound);
        if (level < -kMaxLevel || level > kMaxLevel)
            return l.Early(2, kReplyLevel);
        if (!hImage || !result)
            return l.Early(3, kReplyNoImage);
        ImageAdjustRecord r{hImage, result, level};
        // Set only after the checks, because a fixed label wins over the exit number and would
        // hide which check failed. A null endLabel leaves the export's plain name in the exit
        // line.
        l.fixed = endLabel;
        return task(&r);
    });
}

// Only 0 and -2 keep a meaning of their own; the library's other codes all reach the host as
// kReplyNoMemory.
int32_t PreviewReply(int rc) { return rc == 0 ? 0 : rc == -2 ? kReplyPreviewOpen : kReplyNoMemory; }

}  // namespace

// ---- cut and endorsement text -------------------------------------------------------

extern "C" QXAPI int32_t QXCutImage(HANDLE, HANDLE hImage, int32_t Unit, float pos_x, float pos_y, float SizeW,
                                    float SizeH, HANDLE *result) {
    // Only the low 16 bits of the unit count, so 65536 is taken as 0, millimetres.
    const int16_t unit = int16_t(Unit);
    return RunExport("QXCutImage", unit, [&](ExitLabel &l) -> int32_t {
        if (unit != 0 && unit != 1)
            return l.Early(1, kReplyUnit);
        if (!hImage || !result || !DibViewOf(hImage))
            return l.Early(2, kReplyNoImage);
        const auto *h = DibHeader(hImage);
        // A 300-dpi image measured at 200 dpi would be cut at two thirds
        // of the place and size asked for.
        const int32_t dpi = h->biXPelsPerMeter == kPelsPerMeter100   ? 100
                            : h->biXPelsPerMeter == kPelsPerMeter300 ? 300
                                                                     : 200;
        const double d = UnitDivisor(unit);
        // A width beyond the image is reduced to the full width, while a height that does not fit
        // is refused below.
        const int32_t w = std::min(h->biWidth, Scaled(SizeW, dpi, d));
        // pos_x is measured from the right edge. In an image 1000 pixels wide at 200 dpi, 2 inches
        // wide and 1 inch in gives w = 400 and x = 1000 - (400 + 200) = 400. An offset too large
        // for the image moves the cut to the left edge.
        const int32_t x = std::max(0, h->biWidth - (w + Scaled(pos_x, dpi, d)));
        const int32_t y = Scaled(pos_y, dpi, d);
        const int32_t ht = Scaled(SizeH, dpi, d);
        // A negative pos_x pushes the cut past the right edge and is caught by w + x: with the
        // same image, -1 inch gives x = 800 and 1200 > 1000. y and ht can each be 2^30 after
        // Scaled, so their sum is made in 64 bits.
        if (w <= 0 || ht <= 0 || y < 0 || w + x > h->biWidth || int64_t(y) + ht > h->biHeight)
            return l.Early(3, kReplyCutOutside);
        CutRecord r{hImage, result, x, y, w, ht};
        return WmCutImage(&r);
    });
}

extern "C" QXAPI int32_t QXDigitalPrint(HANDLE, HANDLE hImage, const char *text, int32_t length, const char *face,
                                        int32_t points, int32_t bold, int32_t italic, int32_t underline,
                                        int32_t colour, int32_t Unit, float pos_x, float pos_y) {
    // Narrowed before the check, as in the cut, so the record receives the same value that was
    // tested.
    const int16_t unit = int16_t(Unit);
    return RunExport("QXDigitalPrint", points, [&](ExitLabel &l) -> int32_t {
        if (!hImage || !DibViewOf(hImage))
            return l.Early(1, kReplyNoImage);
        if (unit != 0 && unit != 1)
            return l.Early(2, kReplyUnit);
        const auto *h = DibHeader(hImage);
        const double d = UnitDivisor(unit);
        // Zeroed because the copies below do not write every byte: the unused rest of text and
        // face has to be 0.
        DigitalPrintRecord r{};
        r.hImage = hImage;
        // Longer texts and face names are cut to the record's fields.
        const int32_t n = text ? std::clamp<int32_t>(uint16_t(length), 0, kDigitalTextBytes) : 0;
        // n is only an upper limit; the copy stops at the first zero byte, so the caller may pass
        // a length longer than the string. A negative length such as -1 turns into 65535 and is
        // then held to kDigitalTextBytes.
        if (n > 0)
            std::memcpy(r.text, text, size_t(strnlen(text, size_t(n))));
        // The record carries the number of bytes really copied, not the length passed in. A text
        // that fills the field has no terminator, so this length marks its end.
        r.length = uint16_t(text ? strnlen(text, size_t(n)) : 0);
        // strncpy adds no terminator to a name that fills its limit; the last byte, left out here,
        // is still 0 from the initialisation.
        if (face)
            std::strncpy(r.face, face, kDigitalFaceBytes - 1);
        r.points = points, r.bold = bold, r.italic = italic, r.underline = underline;
        r.colour = uint16_t(colour), r.unit = uint16_t(unit);
        // Each axis uses its own resolution, so a position stays right on an image whose two
        // resolutions differ.
        r.x = Scaled(pos_x, DpiOf(h->biXPelsPerMeter), d);
        r.y = Scaled(pos_y, DpiOf(h->biYPelsPerMeter), d);
        return WmDigitalPrint(&r);
    });
}

// ---- rotation, brightness, contrast ---------------------------------------------------

extern "C" QXAPI int32_t QXRotateImageEx(HANDLE, HANDLE hImage, int32_t angle, HANDLE *result) {
    // The angle is in hundredths of a degree, 9000 for a quarter turn, and both ends of the range
    // are accepted.
    return RunExport("QXRotateImageEx", angle, [&](ExitLabel &l) -> int32_t {
        if (!PixkitHas("RotateImageEx"))
            return l.Early(1, kTaskNotBound);
        if (angle < -kMaxAngle || angle > kMaxAngle)
            return l.Early(2, kReplyAngle);
        if (!hImage || !result)
            return l.Early(3, kReplyNoImage);
        RotateRecord r{hImage, angle, result};
        return WmRotateImage(&r);
    });
}

extern "C" QXAPI int32_t QXRotateImage(HANDLE host, HANDLE hImage, int32_t angle, HANDLE *result) {
    // Degrees beyond the range would overflow the product; they are out
    // of range all the same.
    const int64_t hundredths = int64_t(angle) * 100;
    // The clamp stops one step outside the range instead of on it, so a bad angle is still
    // refused: 400 degrees becomes 40000, then 36001, and the reply is kReplyAngle. Clamping to
    // kMaxAngle would rotate by a full turn instead. The trace shows the name QXRotateImageEx for
    // these calls too.
    return QXRotateImageEx(host, hImage, int32_t(std::clamp<int64_t>(hundredths, -kMaxAngle - 1, kMaxAngle + 1)),
                           result);
}

// Brightness ends with a label of its own; contrast passes null and ends with its name. Programs
// that read the trace see this difference.
extern "C" QXAPI int32_t QXImageBrightness(HANDLE, HANDLE hImage, int32_t level, HANDLE *result) {
    return Adjust("QXImageBrightness", "QXImageBrightness end", "BrightnessImage", hImage, level, result, &WmImageBrightness);
}

extern "C" QXAPI int32_t QXImageContrast(HANDLE, HANDLE hImage, int32_t level, HANDLE *result) {
    return Adjust("QXImageContrast", nullptr, "ImageContrast", hImage, level, result, &WmImageContrast);
}

// ---- merges, smoothing, region filter --------------------------------------------------

extern "C" QXAPI int32_t QXMergeImageColorAndUV(HANDLE, HANDLE ColorImage, HANDLE UVImage, float threshold,
                                                int32_t reserved, HANDLE *result) {
    return RunExport("QXMergeImageColorAndUV", 0, [&](ExitLabel &l) -> int32_t {
        if (!ColorImage || !UVImage || !result)
            return l.Early(1, kReplyNoImage);
        // The handles have to be tested first, since this reads both headers. Merge checks the
        // depths again, but with its own reply, so this test decides which code the host sees.
        if (DibHeader(ColorImage)->biBitCount != 24 || DibHeader(UVImage)->biBitCount != 8)
            return l.Early(2, kReplyMergeDepths);
        // The task takes reserved before threshold, the other way round from the export. Both are
        // numbers, so a swap would compile and convert silently. The task ignores reserved.
        return WmMergeImageColorAndUV(ColorImage, UVImage, reserved, threshold, result);
    });
}

extern "C" QXAPI int32_t QXMergeImageGrayAndUV(HANDLE, HANDLE GrayImage, HANDLE UVImage, float threshold, int32_t,
                                               HANDLE *result) {
    return RunExport("QXMergeImageGrayAndUV", 0, [&](ExitLabel &l) -> int32_t {
        if (!GrayImage || !UVImage || !result)
            return l.Early(1, kReplyNoImage);
        if (DibHeader(GrayImage)->biBitCount != 8 || DibHeader(UVImage)->biBitCount != 8)
            return l.Early(2, kReplyWrongDepth);
        // The gain comes from the shared UvMergeMode and not from the caller: mode 1 counts the
        // ultraviolet level four times. The unnamed integer parameter has no effect.
        return WmMergeImageGrayAndUV(GrayImage, UVImage, UvMergeMode, threshold, result);
    });
}

extern "C" QXAPI int32_t QXSmoothingImage(HANDLE, HANDLE hImage, int32_t parameter, HANDLE *result) {
    return RunExport("QXSmoothingImage", parameter, [&](ExitLabel &l) -> int32_t {
        // Runs before the entry is looked up; keep this order, as the lookup decides between
        // kTaskNotBound and going on.
        CaricamentoLibrerie();
        if (!QxLibraryEntry(QxLib::DvkSmoothing, "fnDvkSmoothing"))
            return l.Early(1, kTaskNotBound);
        if (!hImage || !result)
            return l.Early(2, kReplyNoImage);
        const int bits = DibHeader(hImage)->biBitCount;
        if (bits != 8 && bits != 24)
            return l.Early(3, kReplySmoothingDepth);
        return WmSmoothingImage(hImage, parameter, result);
    });
}

extern "C" QXAPI int32_t QXRegionSpatialFilter(HANDLE, HANDLE hImage, int32_t Unit, float pos_x, float pos_y,
                                               float sizeW, float sizeH, int32_t type, int32_t, int32_t,
                                               HANDLE *result) {
    const int16_t unit = int16_t(Unit);
    return RunExport("QXRegionSpatialFilter", type, [&](ExitLabel &l) -> int32_t {
        // The exit numbers do not follow the order of the checks: a missing handle is traced as 2
        // and a wrong depth as 1. The handle still has to be tested first, because the depth is
        // read from its header.
        if (!hImage || !result)
            return l.Early(2, kReplyNoImage);
        if (DibHeader(hImage)->biBitCount != 8)
            return l.Early(1, kReplyWrongDepth);
        const auto *h = DibHeader(hImage);
        const int32_t dpi = h->biXPelsPerMeter == kPelsPerMeter100   ? 100
                            : h->biXPelsPerMeter == kPelsPerMeter200 ? 200
                            : h->biXPelsPerMeter == kPelsPerMeter300 ? 300
                                                                     : unit;
        const double d = UnitDivisor(unit);
        // Exactly -1 asks for a default: 3 pixels from the edge for a position, the rest of the
        // width or the full height for a size. Other values are converted as lengths.
        const int32_t x = pos_x == -1.0f ? 3 : Scaled(pos_x, dpi, d);
        const int32_t w = sizeW == -1.0f ? h->biWidth - x : Scaled(sizeW, dpi, d);
        // As in the cut, the position counts from the right edge. With all defaults in an image
        // 1000 pixels wide, x = 3 and w = 997 give x0 = 0, which becomes 3, and the filter's
        // centres run from 3 to 998.
        int32_t x0 = h->biWidth - (w + x);
        if (x0 <= 0)
            x0 = 3;
        const int32_t y0 = pos_y == -1.0f ? 3 : Scaled(pos_y, dpi, d);
        // The full height is not reduced by y0; the filter clips the bottom row to the image.
        const int32_t ht = sizeH == -1.0f ? h->biHeight : Scaled(sizeH, dpi, d);
        return WmRegionSpatialFilter(hImage, int16_t(x0), int16_t(y0), int16_t(std::min(h->biWidth, w)),
                                     int16_t(ht), int16_t(type), result);
    });
}

// ---- preview windows -------------------------------------------------------------------

using DisplayFn = int (*)(HWND, HINSTANCE, void *, const char *, const char *, int, int, int, int, int, int, int,
                          int, HWND *, HWND *);
using UpdateFn = int (*)(void *, void *, const char *, const char *, HWND, HWND);

extern "C" QXAPI int32_t QXDisplayImage(HWND parent, HINSTANCE instance, const char *frontFile, const char *rearFile,
                                        int32_t frontX, int32_t frontY, int32_t rearX, int32_t rearY,
                                        int32_t frontWidth, int32_t frontHeight, int32_t rearWidth,
                                        int32_t rearHeight, HWND *frontWindow, HWND *rearWindow) {
    return RunExport("QXDisplayImage", 0, [&](ExitLabel &l) -> int32_t {
        // The module is tested before its entry is bound, so a missing module ends in the same
        // kTaskNotBound as a missing entry.
        auto display = QxLibraryModule(QxLib::Pixkit) ? BoundEntry<DisplayFn>(QxLib::Pixkit, "JPG_Img_Display")
                                                      : nullptr;
        if (!display)
            return l.Early(1, kTaskNotBound);
        // The mode is a plain number in a pointer-sized argument, not an address to be read.
        // frontWindow and rearWindow are pointers here, whereas QXUpdateImage takes the window
        // handles themselves.
        return PreviewReply(display(parent, instance, reinterpret_cast<void *>(kPreviewMode), frontFile, rearFile,
                                    frontX, frontY, rearX, rearY, frontWidth, frontHeight, rearWidth, rearHeight,
                                    frontWindow, rearWindow));
    });
}

extern "C" QXAPI int32_t QXUpdateImage(HANDLE unused, const char *frontFile, const char *rearFile, HWND frontWindow,
                                       HWND rearWindow) {
    return RunExport("QXUpdateImage", 0, [&](ExitLabel &l) -> int32_t {
        auto update = BoundEntry<UpdateFn>(QxLib::Pixkit, "JPG_Img_Update");
        if (!update)
            return l.Early(1, kTaskNotBound);
        // Despite its name, the first parameter is passed on to the library as its first argument.
        return PreviewReply(
            update(unused, reinterpret_cast<void *>(kPreviewMode), frontFile, rearFile, frontWindow, rearWindow));
    });
}

// ---- image-quality analysis -------------------------------------------------------------

using IqaErrorsFn = int32_t (*)(void *, void *);
using IqaVersionFn = int32_t (*)(char *, int32_t);
using IqaIniErrorFn = int32_t (*)(void *, void *);

extern "C" QXAPI int32_t QXIQACheckImage(HANDLE, int32_t DocType, HANDLE front, HANDLE rear, const char *frontFile,
                                         const char *rearFile) {
    return RunExport("QXIQACheckImage", DocType, [&](ExitLabel &l) -> int32_t {
        // This test is what reports an absent entry: WmIQAImage itself answers 0 when it cannot
        // bind one, which the host could not tell from success.
        if (!QxLibraryModule(QxLib::DvkIqa) || !QxLibraryEntry(QxLib::DvkIqa, "DVKIQACheckImageIQA"))
            return l.Early(1, kTaskNotBound);
        IQARecord r{};
        r.DocType = DocType, r.front = front, r.rear = rear, r.frontFile = frontFile, r.rearFile = rearFile;
        // Selects the file entry in WmIQAImage; the buffer fields stay null and unused.
        r.fileFlag = 1;
        return WmIQAImage(&r);
    });
}

extern "C" QXAPI int32_t QXIQACheckImageMemory(HANDLE, int32_t DocType, HANDLE front, HANDLE rear, void *frontBuffer,
                                               int32_t frontSize, void *rearBuffer, int32_t rearSize) {
    return RunExport("QXIQACheckImageMemory", DocType, [&](ExitLabel &l) -> int32_t {
        if (!QxLibraryEntry(QxLib::DvkIqa, "DVKIQACheckImageIQAMemory"))
            return l.Early(1, kTaskNotBound);
        // Zeroing leaves fileFlag at 0, which makes WmIQAImage call the memory entry. Without it
        // the choice would rest on chance.
        IQARecord r{};
        r.DocType = DocType, r.front = front, r.rear = rear;
        r.frontBuffer = frontBuffer, r.frontSize = frontSize, r.rearBuffer = rearBuffer, r.rearSize = rearSize;
        return WmIQAImage(&r);
    });
}

extern "C" QXAPI int32_t QXIQAGetTestsErrors(HANDLE, void *frontErrors, void *rearErrors) {
    return RunExport("QXIQAGetTestsErrors", 0, [&](ExitLabel &l) -> int32_t {
        auto get = BoundEntry<IqaErrorsFn>(QxLib::DvkIqa, "GetIQATestsErrors");
        if (!get)
            return l.Early(1, kTaskNotBound);
        // The trace below runs whatever rc is, and rc goes back unchanged.
        const int32_t rc = get(frontErrors, rearErrors);
        // Records begin with their size, then Function_Paramiter_Error.
        if (const void *rec = frontErrors ? frontErrors : rearErrors) {
            // Reads the second 32-bit value, at byte 4, of the front record, or of the rear one
            // when there is no front. The record passed must hold at least 8 bytes. memcpy keeps
            // the read valid if the caller's pointer is not aligned.
            int32_t parameterError;
            std::memcpy(&parameterError, static_cast<const char *>(rec) + sizeof(int32_t), sizeof parameterError);
            TraceText("QXIQAGetTestsErrors - Function_Paramiter_Error = %d", parameterError);
        }
        return rc;
    });
}

extern "C" QXAPI int32_t QXIQALibraryVersion(char *buffer, int32_t length) {
    return RunExport("QXIQALibraryVersion", 0, [&](ExitLabel &l) -> int32_t {
        auto version = BoundEntry<IqaVersionFn>(QxLib::DvkIqa, "DVKIQALibraryVersion");
        if (!version)
            return l.Early(1, kTaskNotBound);
        // Only the low 16 bits of the length reach the library, so callers must keep it within 0
        // to 65535; 65536 would arrive as 0.
        return version(buffer, uint16_t(length));
    });
}

extern "C" QXAPI int32_t QXIQAgetLoadIniError(HANDLE, void *first, void *second) {
    return RunExport("QXIQAgetLoadIniError", 0, [&](ExitLabel &l) -> int32_t {
        // Both pointers go through untouched, without a null check or a look at their contents.
        auto get = BoundEntry<IqaIniErrorFn>(QxLib::DvkIqa, "GetIQALoadIniError");
        if (!get)
            return l.Early(1, kTaskNotBound);
        return get(first, second);
    });
}
