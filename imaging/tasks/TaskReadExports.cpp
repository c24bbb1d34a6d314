// Codeline and barcode reads from bitmaps: argument checks in order, then
// one read task.
#include <cstring>

#include "QxApiReads.h"
#include "services/QxStartup.h"
#include "TaskExportFrame.h"
#include "TaskMicroHole.h"
#include "TaskRead.h"
#include "Tasks.h"

namespace {

// Checks the arguments of each exported read, fills a task record and runs the matching task
// inside RunExport. The first failing check decides the reply, so the order of the checks is part
// of what callers see. Length pointers carry the buffer's capacity in and the text's length out,
// which is why the capacity is taken before a task runs. QXReadBarcodeFromBitmap reads into the
// process-wide barcode list and returns its first text, and QXGetNextBarcode then walks the rest
// until another read resets the list.
constexpr int32_t kReplyNoImage = -34;
constexpr int32_t kReplyBarcodeType = -29;
constexpr int32_t kReplyCodelineType = -42;
constexpr int32_t kReplyUnit = -68;
constexpr int32_t kReplyEncodeBase = -113;
constexpr int32_t kReplyNoRegions = -123;
// Compared with what ConvertiReplyBarcode produces, not with the decoder's raw reply. It is the
// only reply that makes QXReadBarcodesDriverLicense try a turned image.
constexpr int32_t kReplyNothingFound1D = -1202;
// The embedded RS-232 QX120 and QX220 drivers' module slots.
constexpr int kSlotQx120rs = 4;
constexpr int kSlotQx220 = 7;

// Checks up to eight letters and refuses a null or empty type; characters behind the eighth are
// not looked at. "AD" passes for the newer exports but not for the older one, whose set lacks D, M
// and Z.
bool FontLetters(const char *type, bool older) {
    if (type == nullptr || type[0] == '\0')
        return false;
    for (size_t i = 0; i < 8 && type[i] != '\0'; ++i) {
        const char c = type[i];
        const bool ok = older ? ((c >= 'A' && c <= 'C') || (c >= 'E' && c <= 'H'))
                              : ((c >= 'A' && c <= 'H') || c == 'M' || c == 'Z');
        if (!ok)
            return false;
    }
    return true;
}

// The low 16 bits of a capacity given through a length pointer.
uint16_t Capacity(const int32_t *length) { return static_cast<uint16_t>(*length & 0xFFFF); }

int32_t CodelineRead(HANDLE hImage, const char *type, int16_t unit, int16_t origin, float pos_x, float pos_y,
                     float sizeW, float sizeH, const CodelineReadOptions *options, char *text, int32_t *length) {
    ReadCodelineRecord r{};
    r.hImage = hImage;
    std::strncpy(r.codelineType, type, sizeof r.codelineType);
    r.pos_x = pos_x, r.pos_y = pos_y, r.sizeW = sizeW, r.sizeH = sizeH;
    r.unit = unit;
    r.originMeasure = origin;
    // Without options both modes stay 0, which the task treats as space mode 'C'.
    if (options) {
        r.spaceMode = options->spaceMode;
        r.readType = options->readType;
    }
    // Taken before the read, which writes the text length through the same pointer. Only 16 bits
    // survive, so 70000 becomes 4464.
    r.textCapacity = Capacity(length);
    r.text = text;
    r.length = length;
    return WmReadCodelineFromBitmap(&r);
}

// Hands the first text of the barcode list to the caller; `capacity`
// above 0 bounds it.
int32_t FirstBarcode(int32_t reply, char *text, int32_t capacity, int32_t *length) {
    // A failed read leaves nothing to hand out, whatever the decoder wrote.
    if (reply != 0 && reply != 2)
        BarcodeListReset();
    // After a failed read the list is empty, so the caller gets an empty text and length 0
    // together with the read's own reply. A text cut for the caller turns reply 0 into 2, while
    // the list's 13 for "nothing left" is not passed on.
    int32_t cut = 0;
    if (BarcodeListNext(text, capacity, length) == 2)
        cut = 2;
    return reply == 0 ? cut : reply;
}

}  // namespace

extern "C" {

QXAPI int32_t QXCodelineReadFromBitmapEx(HANDLE, HANDLE hImage, const char *codelineType, int16_t unit,
                                          int16_t originMeasure, float pos_x, float pos_y, float sizeW, float sizeH,
                                          const CodelineReadOptions *options, char *text, int32_t *length) {
    return RunExport("QXCodelineReadFromBitmapEx", 0, [&](ExitLabel &exit) -> int32_t {
        // The library is checked before the codeline type here, whereas QXReadCodelineFromBitmap
        // does it the other way round. With both wrong, the two exports answer differently.
        if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
            return exit.Early(1, kTaskNotBound);
        if (!FontLetters(codelineType, false))
            return exit.Early(2, kReplyCodelineType);
        if (unit != 0 && unit != 1)
            return exit.Early(3, kReplyUnit);
        // An origin outside 0 to 3 shares its reply with a wrong unit.
        if (originMeasure < 0 || originMeasure > 3)
            return exit.Early(4, kReplyUnit);
        if (hImage == nullptr || text == nullptr || length == nullptr)
            return exit.Early(5, kReplyNoImage);
        return CodelineRead(hImage, codelineType, unit, originMeasure, pos_x, pos_y, sizeW, sizeH, options, text,
                            length);
    });
}

QXAPI int32_t QXCodelineReadFromBitmap(HANDLE host, HANDLE hImage, const char *codelineType, int16_t unit,
                                        float pos_x, float pos_y, float sizeW, float sizeH,
                                        const CodelineReadOptions *options, char *text, int32_t *length) {
    // Passes origin 0 and does no checks of its own, so the call runs under the Ex export's name
    // in RunExport.
    return QXCodelineReadFromBitmapEx(host, hImage, codelineType, unit, 0, pos_x, pos_y, sizeW, sizeH, options,
                                      text, length);
}

QXAPI int32_t QXReadCodelineFromBitmap(HANDLE, HANDLE hImage, const char *codelineType, int32_t pos_x,
                                        int32_t pos_y, int32_t sizeW, int32_t sizeH,
                                        const CodelineReadOptions *options, char *text, int32_t *length) {
    return RunExport("QXReadCodelineFromBitmap", 0, [&](ExitLabel &exit) -> int32_t {
        if (!FontLetters(codelineType, true))
            return exit.Early(1, kReplyCodelineType);
        if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
            return exit.Early(2, kTaskNotBound);
        if (hImage == nullptr || text == nullptr || length == nullptr)
            return exit.Early(3, kReplyNoImage);
        // A default is handed on as -1, so the task applies its own: the
        // pixel margins taken as millimetres would move the window off the
        // codeline band.
        auto mm = [](int32_t v) { return v == -1 ? -1.0f : static_cast<float>(v); };
        const float x = mm(pos_x), y = mm(pos_y), w = mm(sizeW), hgt = mm(sizeH);
        // Positions are whole millimetres (unit 0) with origin 0. At 200 dpi, 20 becomes 200 * 20
        // / 25.4, about 157 pixels.
        return CodelineRead(hImage, codelineType, 0, 0, x, y, w, hgt, options, text, length);
    });
}

QXAPI int32_t QXReadBarcodeFromBitmap(HANDLE, HANDLE hImage, int32_t barcodeType, int32_t pos_x, int32_t pos_y,
                                       int32_t sizeW, int32_t sizeH, char *text, int32_t *length) {
    return RunExport("QXReadBarcodeFromBitmap", 0, [&](ExitLabel &exit) -> int32_t {
        if (hImage == nullptr || text == nullptr || length == nullptr)
            return exit.Early(1, kReplyNoImage);
        // Only the low byte selects the reader, while the record below gets the full value.
        const int32_t type = barcodeType & 0xFF;
        if (!((type >= 50 && type <= 54) || (type >= 60 && type <= 62)))
            return exit.Early(2, kReplyBarcodeType);
        // Kept at full width, since BarcodeListNext takes an int32_t and treats 0 or less as no
        // limit.
        const int32_t capacity = *length;
        ReadBarcodeRecord r{};
        r.hImage = hImage;
        r.barcodeType = barcodeType;
        r.pos_x = pos_x, r.pos_y = pos_y, r.sizeW = sizeW, r.sizeH = sizeH;
        // The read fills the shared list, not the caller's buffer, so texts left from an earlier
        // read are dropped here even if this read fails.
        r.text = BarcodeListReset();
        r.textCapacity = static_cast<uint16_t>(kBarcodeListBytes);
        int32_t listLength = 0;
        // The length of the whole list goes to a local variable; the caller's length is set later,
        // for the first text only.
        r.length = &listLength;
        int32_t reply;
        // Types 60 to 62 each have their own reader; the remaining accepted types, 50 to 54, go to
        // the 1-D reader.
        switch (type) {
        case 60: reply = WmReadPDF417FromBitmap(&r); break;
        case 61: reply = WmReadBarcodeDataMatrix(&r); break;
        case 62: reply = WmReadBarcodeQrCode(&r); break;
        default: reply = WmReadBarcodeFromBitmap(&r); break;
        }
        return FirstBarcode(reply, text, capacity, length);
    });
}

QXAPI int32_t QXGetNextBarcode(HANDLE, char *text, int32_t *length) {
    return RunExport("QXGetNextBarcode", 0, [&](ExitLabel &exit) -> int32_t {
        if (text == nullptr || length == nullptr)
            return exit.Early(1, kReplyNoImage);
        // The capacity is passed by value before the length is written back through the same
        // pointer. A caller looping over the texts must therefore restore *length before each
        // call, or the previous text's length becomes the next capacity.
        return BarcodeListNext(text, *length, length);
    });
}

QXAPI int32_t QXReadPdf417FromBitmap(HANDLE, HANDLE hImage, char *text, int32_t *length, char *level, int32_t,
                                      int32_t, int32_t, int32_t) {
    return RunExport("QXReadPdf417FromBitmap", 0, [&](ExitLabel &exit) -> int32_t {
        // Either entry is enough, matching the two that WmReadPDF417FromBitmap tries. A library
        // loaded without them counts as not bound.
        if (QxLibraryModule(QxLib::DvkPdf) == nullptr || (QxLibraryEntry(QxLib::DvkPdf, "AxPdf417ReadDIB") == nullptr &&
                                                           QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp") == nullptr))
            return exit.Early(1, kTaskNotBound);
        if (hImage == nullptr || text == nullptr || length == nullptr)
            return exit.Early(2, kReplyNoImage);
        ReadBarcodeRecord r{};
        r.hImage = hImage;
        r.barcodeType = 60;
        r.text = text;
        r.textCapacity = Capacity(length);
        r.length = length;
        // May be null; the readers store a level only when there is somewhere to put it.
        r.level = level;
        return WmReadPDF417FromBitmap(&r);
    });
}

QXAPI int32_t QXReadBarcodesDriverLicense(HANDLE, HANDLE hImage, int16_t encodeBase, char *codeline2D,
                                           int32_t *length2D, char *level, int32_t barcodeType1D, char *codeline1D,
                                           int32_t *length1D, int32_t, int32_t, int32_t, int32_t) {
    return RunExport("QXReadBarcodesDriverLicense", 0, [&](ExitLabel &exit) -> int32_t {
        if (QxLibraryModule(QxLib::DvkPdfDriverLicense) == nullptr ||
            QxLibraryEntry(QxLib::DvkPdfDriverLicense,
                           "?ReadPDF417DriverLicense@@YAHPAUtagBITMAPINFOHEADER@@PADPAF2@Z") == nullptr)
            return exit.Early(1, kTaskNotBound);
        // The 1-D buffers are required only when a 1-D type is given, because type 0 ends the call
        // after the PDF417 read.
        if (hImage == nullptr || codeline2D == nullptr || length2D == nullptr ||
            (barcodeType1D != 0 && (codeline1D == nullptr || length1D == nullptr)))
            return exit.Early(2, kReplyNoImage);
        if (encodeBase != 0 && encodeBase != 64)
            return exit.Early(3, kReplyEncodeBase);
        ReadBarcodeRecord pdf{};
        pdf.hImage = hImage;
        pdf.barcodeType = 60;
        pdf.text = codeline2D;
        pdf.textCapacity = Capacity(length2D);
        pdf.length = length2D;
        pdf.level = level;
        pdf.encodeBase = static_cast<uint16_t>(encodeBase);
        pdf.fDriverLicense = 1;
        int32_t reply = WmReadPDF417FromBitmap(&pdf);
        if (barcodeType1D == 0)
            return reply;
        // The read writes its result length over *length1D, so the capacity is saved first for the
        // second attempt.
        const uint16_t capacity = Capacity(length1D);
        ReadBarcodeRecord bar{};
        bar.hImage = hImage;
        bar.barcodeType = barcodeType1D;
        bar.text = codeline1D;
        bar.textCapacity = capacity;
        bar.length = length1D;
        bar.encodeBase = static_cast<uint16_t>(encodeBase);
        int32_t oneD = WmReadBarcodeFromBitmap(&bar);
        // Other failures are not retried, as turning the image helps only when no code was found.
        // If the rotation itself fails, the first result stands.
        if (oneD == kReplyNothingFound1D) {
            // Cards come upright or turned: a quarter turn and once more.
            HANDLE turned = nullptr;
            RotateRecord rot{hImage, 9000, &turned};
            if (WmRotateImage(&rot) == 0 && turned != nullptr) {
                bar.hImage = turned;
                bar.textCapacity = capacity;
                oneD = WmReadBarcodeFromBitmap(&bar);
                // The turned copy belongs to this function and is freed once read. With the region
                // display on, the outline of the second attempt is drawn on that copy and goes
                // with it.
                GlobalFree(turned);
            }
        }
        // A clean 1-D read makes the whole call succeed even if the PDF417 read failed. Otherwise
        // the PDF417 reply is returned and the 1-D reply is dropped, so a 1-D failure beside a
        // good PDF417 read still gives 0.
        return oneD == 0 ? 0 : reply;
    });
}

QXAPI int32_t QXReadMicroHolesCodelines(HANDLE, HANDLE frontImage, HANDLE rearImage, int32_t verifyHole,
                                         int16_t unit, int16_t nrRegions, MicroHoleRegion *regions) {
    return RunExport("QXReadMicroHolesCodelines", 0, [&](ExitLabel &exit) -> int32_t {
        if (unit != 0 && unit != 1)
            return exit.Early(1, kReplyUnit);
        if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
            return exit.Early(2, kTaskNotBound);
        // Both sides are required, even if the regions concern only one of them.
        if (frontImage == nullptr || rearImage == nullptr)
            return exit.Early(3, kReplyNoImage);
        if (regions == nullptr)
            return exit.Early(4, kReplyNoRegions);
        MicroHoleTask task{};
        task.front = frontImage;
        task.rear = rearImage;
        task.unit = unit;
        task.nrRegions = nrRegions;
        task.regions = regions;
        task.verifyHole = verifyHole;
        return WmReadMicroHole(&task);
    });
}

QXAPI int32_t QXViewOCRRectangle(int32_t flag, int32_t height) {
    return RunExport("QXViewOCRRectangle", 0, [&](ExitLabel &) -> int32_t {
        // The second argument is what switches the outlines of the bitmap reads: any nonzero value
        // turns them on. `flag` goes to the drivers only.
        SetRegionDisplay(height);
        using ViewFn = int32_t (*)(int32_t, int32_t);
        // A driver that is not loaded, or that lacks the entry, is skipped, and the drivers'
        // replies are ignored, so this export's own reply is 0 either way.
        if (HMODULE m = QxSlotLibrary(kSlotQx120rs)) {
            if (auto fn = reinterpret_cast<ViewFn>(GetProcAddress(m, "QX120_ViewOCRRectangle")))
                fn(flag, height);
        }
        if (HMODULE m = QxSlotLibrary(kSlotQx220)) {
            if (auto fn = reinterpret_cast<ViewFn>(GetProcAddress(m, "QX220_ViewOCRRectangle")))
                fn(flag, height);
        }
        return 0;
    });
}

}  // extern "C"
