// QX120 runs: the conversions a scan mode asks for, the image files and
// the hand-over of a document's images to its record.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "DrvRunSave.h"
#include "DrvShared.h"
#include "Dib.h"
#include "DibConvert.h"
#include "Qx120Doc.h"
#include "Qx120Loop.h"
#include "QxWin.h"
#include "Signature.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"

// ---- names --------------------------------------------------------------------------------

bool Qx120ImageFileName(const char *prefix, int counter, int kind, int16_t fileFormat, char *out, size_t size) {
    // WriteImage picks its writer from the same fileFormat that picks the extension here, so a
    // format added to one needs its counterpart in the other.
    return RunImageFileName(prefix, counter, kind, DrvImageFileExtension(fileFormat), out, size);
}

bool Qx120FilePrefix(const char *directory, const char *base, char *out, size_t size) {
    std::string dir(directory);
    size_t from = 0;
    // "\\192.168.1.5\share": the host given by its address keeps its
    // backslashes and the one behind it.
    if (dir.size() > 2 && dir[0] == '\\' && dir[1] == '\\' && std::isdigit(static_cast<unsigned char>(dir[2]))) {
        from = 2;
        while (from < dir.size() && (std::isdigit(static_cast<unsigned char>(dir[from])) || dir[from] == '.'))
            ++from;
        if (from < dir.size() && (dir[from] == '/' || dir[from] == '\\')) {
            dir[from] = '\\';
            ++from;
        }
    }
    // Starts behind the part stepped over above, so the backslashes of a numeric host are out of
    // reach of this loop.
    for (size_t i = from; i < dir.size(); ++i)
        if (dir[i] == '\\')
            dir[i] = '/';
    // An empty directory gets no slash, which would otherwise turn a bare base name into a path
    // from the root.
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    const int n = std::snprintf(out, size, "%s%s", dir.c_str(), base);
    // snprintf returns the length it wanted, so a path that was cut counts as a failure, as does
    // one with directory and base both empty.
    return n > 0 && static_cast<size_t>(n) < size;
}

// ---- conversions ----------------------------------------------------------------------------

int32_t Qx120ConvertImage(const Qx120LoopParams &p, char side, HANDLE *image) {
    // A side that was not scanned has no image and counts as success.
    if (*image == nullptr)
        return 0;
    const Qx120RunState &run = Qx120Run();
    HANDLE out = nullptr;
    int32_t rc = 0;
    // At most one conversion runs: bitonal goes before 120/240 dpi, and those before 300 dpi,
    // whatever else is set in the parameters.
    if (p.bitonal) {
        ConvertBWRecord c{};
        c.side = side == 'F' ? kSideFront : kSideRear;
        // The binarisation values are read afresh for each image, so a change by the host during a
        // run takes effect from the next image on.
        c.Method = run.bwMethod;
        c.GrayImage = *image;
        c.BWImage = &out;
        c.Threshold = static_cast<uint16_t>(run.bwThreshold);
        c.Margine = run.bwMargine;
        rc = WmConvertImageToBW(&c);
    } else if (p.dpi120 != 0 || p.dpi240 != 0) {
        HGLOBAL r = nullptr;
        rc = p.dpi120 != 0 ? ResampleImage200to120(*image, &r) : ResampleImage200to240(*image, &r);
        out = r;
        // The value 2 asks for 16 greys: the resampled image is reduced in a second step, and a
        // failure there discards it below.
        if (rc == 0 && out != nullptr && (p.dpi120 == 2 || p.dpi240 == 2))
            rc = ConvertImage256To16Gray(out);
    } else if (p.dpi300) {
        ResizeRecord r{};
        r.hImage = *image;
        r.result = &out;
        r.dpi = 300;
        rc = WmResizeImage(&r);
    } else {
        return 0;
    }
    // Success without a result image is reported as -1, so that the caller never gets 0 with a
    // null image.
    if (rc != 0 || out == nullptr) {
        if (out != nullptr)
            GlobalFree(out);
        return rc != 0 ? rc : -1;
    }
    // The source is freed only once its replacement exists. On an error *image is untouched and
    // still belongs to the caller.
    GlobalFree(*image);
    *image = out;
    return 0;
}

// ---- saving ------------------------------------------------------------------------------------

namespace {

using OutsideSaveFn = int32_t (*)(HANDLE image, const char *fileName, int32_t quality);

// The formats for which WriteImage turns a grey scan into black and white before it writes the
// file.
bool IsBitonalTiff(int16_t f) { return f == 25 || f == 27 || f == 28 || f == 29; }

constexpr const char *kWhat[4] = {"front", "back", "front 2", "back 2"};

// Writes one image to one file and leaves the image with the caller. Each writer's own error is
// folded into one task code per format, so the run sees the same code whichever library did the
// work.
int32_t WriteImage(const Qx120LoopParams &p, HANDLE image, const char *name, int kind) {
    const Qx120RunState &run = Qx120Run();
    const char *serial = Qx120().serialNumber;
    SaveImageRecord r = DrvSaveRecord<SaveImageRecord>({p.fileFormat, p.quality, p.saveMode, p.pageNumber}, image,
                                                       name, serial);
    int32_t rc = 0;
    switch (p.fileFormat) {
    case 10: {
        // An entry found in the external library takes precedence; the built-in writer serves when
        // the lookup gives null.
        auto outside = reinterpret_cast<OutsideSaveFn>(QxLibraryEntry(QxLib::DvkImage, "WmSaveJPEG"));
        rc = outside != nullptr ? (outside(image, name, p.quality) == 0 ? 0 : kTaskJpegFailed) : WmSaveJPEG(&r);
        if (rc != 0)
            rc = kTaskJpegFailed;
        TraceText("SalvataggioImmagini_Qx120( DIBtoJPEG( %s ) ) - Path image  %s - reply LT = %d", kWhat[kind], name,
                  rc);
        return rc;
    }
    case 11: {
        if (kind < 2) {
            // Signing has to come before the write, since the file is made from this same image.
            // Kinds 2 and 3 are written without it.
            const SigningState sig = SigningSnapshot();
            if (sig.on)
                SignDIBImage(image, sig.key, sig.keyBits, serial);
        }
        // SaveDIBimage works on the memory itself, not the handle, so the block stays locked until
        // the file is done.
        rc = SaveDIBimage(GlobalLock(image), name) == 0 ? 0 : kTaskDibNotWritten;
        GlobalUnlock(image);
        TraceText("SalvataggioImmagini_Qx120( SalvaDIBBitmap( %s ) ) - Path image  %s - reply LT = %d", kWhat[kind],
                  name, rc);
        return rc;
    }
    case 75:
        rc = WmSavePNG(&r) == 0 ? 0 : kTaskPngFailed;
        TraceText("SalvataggioImmagini_Qx120( DIBtoPNG( %s) ) - Path image  %s - reply LT = %d", kWhat[kind], name,
                  rc);
        return rc;
    // Every format without a case of its own is written as TIFF.
    default: {
        HANDLE bw = nullptr;
        const bool grey = p.unitScanMode >= 2 && p.unitScanMode <= 5;
        // Only the file becomes bitonal: the converted copy goes to the writer while the grey
        // image stays for the record. With p.bitonal set, the run's own conversion applies and a
        // second one is left out.
        if (kind < 2 && IsBitonalTiff(p.fileFormat) && grey && !p.bitonal) {
            ConvertBWRecord c{};
            c.side = kind == 0 ? kSideFront : kSideRear;
            c.Method = run.bwMethod;
            c.GrayImage = image;
            c.BWImage = &bw;
            c.Threshold = static_cast<uint16_t>(run.bwThreshold);
            c.Margine = run.bwMargine;
            // A failed conversion saves the image itself.
            if (WmConvertImageToBW(&c) == 0 && bw != nullptr)
                r.hImage = bw;
        }
        auto outside = reinterpret_cast<OutsideSaveFn>(QxLibraryEntry(QxLib::DvkImage, "WmSaveTIFF"));
        rc = outside != nullptr ? (outside(r.hImage, name, p.quality) == 0 ? 0 : kTaskTiffFailed) : WmSaveTIFF(&r);
        if (rc != 0)
            rc = kTaskTiffFailed;
        // Only the temporary copy is freed here, after the writer has finished with it.
        if (bw != nullptr)
            GlobalFree(bw);
        TraceText("SalvataggioImmagini_Qx120( DIBtoTIFF( %s ) ) - Path image  %s - reply LT = %d", kWhat[kind], name,
                  rc);
        return rc;
    }
    }
}

} // namespace

// Files are written first and images handed over last, because filing moves the handles out of the
// slots. An error ends the work at once, with the images still in their slots.
int32_t SalvataggioImmagini_Qx120(HANDLE *front, HANDLE *rear, HANDLE *front2, HANDLE *rear2, Qx120InfoDoc &rec) {
    const Qx120RunState &run = Qx120Run();
    const Qx120LoopParams &p = run.params;
    // A colour-plane side has the front, the rear or both of its planes.
    const bool hasFront = p.side == 'F' || p.side == 'X' || Qx120FrontPlane(p.side) != 0;
    const bool hasRear = p.side == 'B' || p.side == 'X' || Qx120RearPlane(p.side) != 0;
    // The index is also the kind in the file name: even numbers are front images, odd ones rear.
    // Side 'F' thus allows 0 and 2.
    HANDLE *const slots[kRunImageKinds] = {front, rear, front2, rear2};
    const bool allowed[4] = {hasFront, hasRear, hasFront, hasRear};
    // 4 writes files, 5 hands over images, 6 does both; the default 7 does neither.
    if (p.saveImage == 4 || p.saveImage == 6) {
        for (int i = 0; i < 4; ++i) {
            // Cleared before anything can skip the slot, so a record reused from the ring doesn't
            // show an earlier document's name.
            RunDocFileName(rec, i)[0] = '\0';
            if (!allowed[i] || *slots[i] == nullptr)
                continue;
            char name[kQx120TextField];
            if (!Qx120ImageFileName(p.prefix, run.savedCount, i, p.fileFormat, name, sizeof name))
                continue;  // a format without files
            if (const int32_t rc = WriteImage(p, *slots[i], name, i); rc != 0)
                return rc;
            // The name is entered only after the write succeeded, so the host is not pointed to a
            // file that failed.
            std::memcpy(RunDocFileName(rec, i), name, sizeof name);
        }
    }
    if (p.saveImage == 5 || p.saveImage == 6)
        RunFileImages(rec, slots, hasFront, hasRear);
    // What stays in a slot is freed by the thread.
    return 0;
}
