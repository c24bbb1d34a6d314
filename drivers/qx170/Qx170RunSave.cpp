// QX170 runs: a document's images written as files named after the run's
// prefix and the document number, and handed to its record or freed.
#include <cstdio>
#include <cstring>

#include "DrvRunSave.h"
#include "DrvShared.h"
#include "Dib.h"
#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx170Run.h"
#include "Tasks.h"
#include "services/QxLibraries.h"

namespace {

// Grey scans going to one of these four formats are turned into one-bit images first, in
// SalvataggioImmagini_Qx170.
bool BitonalTiff(int16_t f) { return f == 25 || f == 27 || f == 28 || f == 29; }
bool GreyMode(int16_t m) { return (m >= 2 && m <= 5) || m == 20 || m == 21; }


// JPEG and TIFF go to the outside library when it has the entry and to the built-in writer
// otherwise; bitmap and PNG use the built-in writer only. Answers 0 or the task code of the writer
// that failed.
int32_t Write(const Qx170RunSettings &p, HANDLE image, const char *name, const char *what) {
    SaveImageRecord r = DrvRunSaveRecord<SaveImageRecord>(p, image, name, Qx170().SerialNumber);
    auto outside = [&](const char *entry, int32_t failed) -> int32_t {
        auto fn = reinterpret_cast<DrvOutsideSaveFn>(QxLibraryEntry(QxLib::DvkImage, entry));
        // 1 means the entry is missing and sends the caller to the built-in writer; an entry that
        // was called gives 0 or the failure code and is not tried again.
        if (fn == nullptr)
            return 1;
        DrvOutsideSaveRecord o{p.Quality, r.hImage, {}, p.FileFormat, p.SaveMode, p.PageNumber};
        std::snprintf(o.filename, sizeof o.filename, "%s", name);
        return fn(&o) == 0 ? 0 : failed;
    };
    int32_t rc = 0;
    switch (p.FileFormat) {
    case 10:
        if ((rc = outside("WmSaveJPEG", kTaskJpegFailed)) == 1)
            rc = WmSaveJPEG(&r) == 0 ? 0 : kTaskJpegFailed;
        Qx170Trace("SalvataggioImmagini( DIBtoJPEG( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    case 11:
        // This writer answers 1 for success, where the others answer 0.
        rc = SaveDIBimage(image, name) == 1 ? 0 : kTaskDibNotWritten;
        Qx170Trace("SalvataggioImmagini( SalvaDIBBitmap( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    case 75:
        rc = WmSavePNG(&r) == 0 ? 0 : kTaskPngFailed;
        Qx170Trace("SalvataggioImmagini( DIBtoPNG( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    default:
        if ((rc = outside("WmSaveTIFF", kTaskTiffFailed)) == 1)
            rc = WmSaveTIFF(&r) == 0 ? 0 : kTaskTiffFailed;
        Qx170Trace("SalvataggioImmagini( DIBtoTIFF( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    }
}

} // namespace

// Files are written first, then the handles are given away or freed. A failed write returns before
// that second step, so the images stay in im for the caller to dispose of.
int32_t SalvataggioImmagini_Qx170(RunDoc &rec, int16_t number, RunImages &im) {
    const Qx170RunSettings &p = Qx170Run().settings;
    Qx170Trace("SalvataggioImmagini( Qx170_infoIndex = %d )", static_cast<int>(&rec - Qx170DocRing().records));
    HANDLE *images[4] = {&im.front, &im.rear, &im.front2, &im.rear2};
    static constexpr const char *kWhat[4] = {"front", "back", "front 2", "back 2"};
    // Same order as images: 'F' asks for entries 0 and 2, 'B' for 1 and 3, 'X' for all four.
    const bool asked[4] = {p.SideAsked == 'F' || p.SideAsked == 'X', p.SideAsked == 'B' || p.SideAsked == 'X',
                           p.SideAsked == 'F' || p.SideAsked == 'X', p.SideAsked == 'B' || p.SideAsked == 'X'};
    int32_t reply = 0;
    for (int i = 0; i < kRunImageKinds; ++i)
        RunDocFileName(rec, i)[0] = '\0';
    // SaveImage 4 writes files, 5 hands over the images, 6 does both.
    if (p.SaveImage == 4 || p.SaveImage == 6) {
        const char *ext = DrvImageFileExtension(p.FileFormat);
        for (int i = 0; i < 4 && reply == 0 && ext != nullptr; ++i) {
            if (!asked[i] || *images[i] == nullptr)
                continue;
            // Names keep '/': a name with backslashes names no file here.
            char name[kQx170Text + 32];
            RunImageFileName(p.PathPrefix, number, i, ext, name, sizeof name);
            HANDLE image = *images[i];
            HANDLE bw = nullptr;
            Qx170Doc &D = Qx170DocState();
            // Only the first front and rear are converted. If the conversion fails, the grey image
            // is written as it is.
            if (i < 2 && BitonalTiff(p.FileFormat) && GreyMode(p.ScanMode) && !D.toBW) {
                ConvertBWRecord c{i == 0 ? kSideFront : kSideRear, D.bwMethod, image, &bw,
                                  static_cast<uint16_t>(D.bwThreshold), D.bwFactor};
                if (WmConvertImageToBW(&c) == 0 && bw != nullptr)
                    image = bw;
            }
            reply = Write(p, image, name, kWhat[i]);
            // The one-bit copy lives just for the write; the record or the free below still gets
            // the original.
            if (bw != nullptr)
                GlobalFree(bw);
            Qx170CopyField(RunDocFileName(rec, i), name);
        }
    }
    if (reply != 0)
        return reply;
    if (p.SaveImage == 5 || p.SaveImage == 6) {
        const char scanned = p.Side;
        for (int i = 0; i < 4; ++i) {
            RunDocImage(rec, i) = nullptr;
            if (scanned == 'X' && *images[i] != nullptr) {
                // The slot is emptied as the record takes the handle; otherwise the engine, which
                // frees what is left in im, would free an image the host holds.
                RunDocImage(rec, i) = *images[i];
                *images[i] = nullptr;
            }
        }
    } else if (p.SaveImage == 4) {
        for (HANDLE *h : images)
            if (*h != nullptr) {
                GlobalFree(*h);
                *h = nullptr;
            }
    }
    return 0;
}
