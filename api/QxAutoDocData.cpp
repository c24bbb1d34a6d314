// Document data of automatic runs: the next document of a run, with its
// images encoded (Ex), with the micro-hole rules (MH), and the synchronous
// form; the wait for the end of the run after the last document or an
// error.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "QxAutoDoc.h"
#include "QxConnect.h"
#include "QxDocExports.h"
#include "QxFrame.h"
#include "services/QxRunOps.h"
#include "services/QxTrace.h"
#include "QxWin.h"

// Parts of the image tasks and the deskew code.
int32_t ResizeImageForFormat(HANDLE image, uint16_t resolution, uint16_t scanMode, HANDLE *result);
int AlignImageEx(HANDLE front, HANDLE rear, int16_t mode);

namespace {

// A process setting under which the model's quiet reply reads as 0.
bool QuietNow(QxQuietWhile when) {
    switch (when) {
    case QxQuietWhile::Qx170AsQx120:
        return QxQx170AsQx120().load() != 0;
    case QxQuietWhile::IgnoreDoubleLeafing:
        return QxIgnoreDoubleLeafing().load() != 0;
    case QxQuietWhile::Never:
        break;
    }
    return false;
}

// The call's unit, its run's settings from the record and where it is
// reached, besides the outputs o already holds.
QxRunDoc &Reach(const QxFrameCall &c, HWND hWnd, QxRunDoc &o) {
    const ConnectionRecord *r = c.record;
    o.hWnd = hWnd;
    o.netIndex = c.netIndex;
    o.networkSlot = c.isNetworkSlot;
    o.sharing = &QxSharingConnection;
    // These are the settings as the plain start recorded them, before its micro-hole rewriting: a
    // CodeLine sent to the unit as 1 may read 6 here. ImagePath points into the record and is null
    // when no path was kept, so o must not outlive the record.
    o.settings = QxRunSettings{.CodeLine = r->CodeLine,
                               .ClearBlack = r->ClearBlack,
                               .ScanMode = r->ScanMode,
                               .SaveImage = r->SaveImage,
                               .FileFormat = r->FileFormat,
                               .Side = r->Side,
                               .Quality = r->Quality,
                               .SaveMode = r->SaveMode,
                               .PageNumber = r->PageNumber,
                               .ImagePath = r->ImagePath[0] != '\0' ? r->ImagePath : nullptr};
    return o;
}

// A data entry's reply in API terms.
int32_t Answered(const QxFrameCall &c, const QxServiceOp<int32_t (*)(const QxRunDoc &)> &entry, const QxRunDoc &o) {
    // Needs a non-null c.unit and entry.call. An entry marked apiReply already speaks in API
    // codes, and its reply must not be translated again.
    const int32_t reply = entry.call(o);
    return entry.apiReply ? reply : c.unit->Translate(reply);
}

// These units number no documents: the API does, per run.
void Numbered(const QxFrameCall &c, int32_t *NrDoc) {
    // Hands out the current number and then moves on: 1, 2, 3 after a plain start. A null NrDoc
    // uses up no number.
    if (NrDoc != nullptr && c.unit->Has(kModelNumbersDocuments))
        *NrDoc = QxRunOf(c.hConnect).netDocNumber++;
}

// The driver's next document, its reply translated.
int32_t NextDocument(QxFrameCall &c, HWND hWnd, QxRunDoc &o) {
    const QxRunOps *ops = c.unit->run;
    if (ops == nullptr || ops->document.call == nullptr)
        return -1000;
    // The driver call comes first, so that Numbered overwrites whatever it put in NrDoc. The
    // number is taken whatever the reply is, also for a failed document.
    int32_t reply = Answered(c, ops->document, Reach(c, hWnd, o));
    Numbered(c, o.NrDoc);
    // quietReply is compared with the reply in API terms, after any translation. While its setting
    // is on, the caller sees 0 in its place.
    if (reply != 0 && reply == ops->quietReply && QuietNow(ops->quietWhile))
        reply = 0;
    return reply;
}

// The document and the end-of-run rule: after an error, or after the last
// of NumDocument documents, the call returns only once the run is over.
int32_t DocumentOfRun(QxFrameCall &c, HWND hWnd, QxRunDoc &o) {
    const int32_t reply = NextDocument(c, hWnd, o);
    if (c.unit->Has(kModelRunWaits)) {
        QxRunCounters &run = QxRunOf(c.hConnect);
        // Failed documents count too. The increment and the read are one atomic step, so two data
        // calls on different threads do not get the same count.
        const int32_t taken = ++run.docCount;
        // Replies 0 and 7 let the run go on. With NumDocument 3 the third call finds 3 == 3 and
        // waits; with NumDocument 0 the first call already counts 1, so an error is what leads to
        // the wait.
        if ((reply != 0 && reply != 7) || taken == run.numDocument.load())
            QxWaitEndOfRun(c, hWnd);
    }
    return reply;
}

// The outputs of the data calls with QXGetDocData's arguments.
QxRunDoc Outputs(int32_t *NrDoc, LPSTR FilenameFront, LPSTR FilenameBack, LPSTR Reserved1, LPSTR Reserved2,
                 HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2, LPSTR CodelineSW,
                 LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical, SHORT *Reserved3, int32_t *NrPrinted,
                 int32_t *Reserved4) {
    return QxRunDoc{.NrDoc = NrDoc,
                    .FilenameFront = FilenameFront,
                    .FilenameBack = FilenameBack,
                    .Reserved1 = Reserved1,
                    .Reserved2 = Reserved2,
                    .FrontImage = FrontImage,
                    .BackImage = BackImage,
                    .FrontImage2 = FrontImage2,
                    .BackImage2 = BackImage2,
                    .CodelineSW = CodelineSW,
                    .CodelineHW = CodelineHW,
                    .BarCode = BarCode,
                    .CodelinesOptical = CodelinesOptical,
                    .Reserved3 = Reserved3,
                    .NrPrinted = NrPrinted,
                    .Reserved4 = Reserved4};
}

void TraceText4(const char *what, const char *text) {
    if (text != nullptr && text[0] != '\0')
        TraceText("Returned -*- %s = %s", what, text);
}

void TraceHandle(const char *what, const HANDLE *h) {
    if (h != nullptr)
        TraceText("Returned value in %s = %p", what, *h);
}

} // namespace

extern "C" QXAPI QX_Reply QXGetDocData(SHORT hConnect, HWND hWnd, int32_t *NrDoc, LPSTR FilenameFront,
                                       LPSTR FilenameBack, LPSTR Reserved1, LPSTR Reserved2, HANDLE *FrontImage,
                                       HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2, LPSTR CodelineSW,
                                       LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical, SHORT *Reserved3,
                                       int32_t *NrPrinted, int32_t *Reserved4, void *Reserved5) {
    (void)Reserved5;
    const std::string line = QxArgumentLine(
        "QXGetDocData",
        "(hConnect = %d, hWnd = %p, FilenameFront = %p, FilenameBack = %p, FrontImage = %p, BackImage = %p, "
        "CodelineSW = %p, CodelineHW = %p )",
        hConnect, static_cast<void *>(hWnd), static_cast<void *>(FilenameFront), static_cast<void *>(FilenameBack),
        static_cast<void *>(FrontImage), static_cast<void *>(BackImage), static_cast<void *>(CodelineSW),
        static_cast<void *>(CodelineHW));
    return QxFrameWithArguments("QXGetDocData", hConnect, line, hConnect, [&](QxFrameCall &c) {
        // DocumentOfRun and the functions below it use c.unit without a test, so this one has to
        // come first.
        if (c.unit == nullptr)
            return QxUnhandled();
        QxRunDoc o = Outputs(NrDoc, FilenameFront, FilenameBack, Reserved1, Reserved2, FrontImage, BackImage,
                             FrontImage2, BackImage2, CodelineSW, CodelineHW, BarCode, CodelinesOptical, Reserved3,
                             NrPrinted, Reserved4);
        const int32_t reply = DocumentOfRun(c, hWnd, o);
        TraceText4("FilenameFront", FilenameFront);
        TraceText4("FilenameBack", FilenameBack);
        TraceText4("CodelineSW", CodelineSW);
        TraceText4("CodelineHW", CodelineHW);
        TraceText4("BarCode", BarCode);
        TraceText4("CodelinesOptical", CodelinesOptical);
        TraceHandle("FrontImage", FrontImage);
        TraceHandle("BackImage", BackImage);
        TraceHandle("FrontImage2", FrontImage2);
        TraceHandle("BackImage2", BackImage2);
        return QxFinalReply(reply);
    });
}

// ---- with encoded images -------------------------------------------------------------------

namespace {

// Clears the handle after freeing it, so a second call on the same variable does nothing.
// QXGetDocDataMH relies on this when the caller's pointer stands for one of its locals.
void FreeHandle(HANDLE *h) {
    if (h != nullptr && *h != nullptr) {
        GlobalFree(*h);
        *h = nullptr;
    }
}

// The callers below read two results as "no copy made": a null *out and the same handle as image.
// Either way they go on with image and do not free it as a copy.
int32_t Resized(HANDLE image, int32_t dpi, int16_t scanMode, HANDLE *out) {
    return ResizeImageForFormat(image, static_cast<uint16_t>(dpi), static_cast<uint16_t>(scanMode), out);
}

// One image in one encoding; the resized copy is freed after encoding.
int32_t EncodeJpeg(HWND hWnd, HANDLE image, int32_t dpi, bool asTiff8, const ConnectionRecord *r, HANDLE *out,
                   int32_t *size) {
    // A missing side or an output the caller did not ask for counts as success, so QXGetDocDataEx
    // can run the same chain for every request.
    if (image == nullptr || out == nullptr)
        return 0;
    HANDLE sized = nullptr;
    if (int32_t rc = Resized(image, dpi, r->ScanMode, &sized); rc != 0)
        return rc;
    HANDLE use = sized != nullptr ? sized : image;
    const int32_t rc = asTiff8 ? QXConvertToTIFF(hWnd, use, 8, r->Quality, 0, 1, out, size)
                               : QXConvertToJPEG(hWnd, use, r->Quality, out, size);
    // Frees the copy and not image, which the caller still owns and goes on to use for the other
    // encodings.
    if (sized != nullptr && sized != image)
        GlobalFree(sized);
    return rc;
}

// Same resizing and ownership as EncodeJpeg, with a step to black and white before the TIFF unless
// ScanMode is 1. The resizing comes first, so the threshold works on pixels at the final
// resolution.
int32_t EncodeTiff(HWND hWnd, HANDLE image, int32_t dpi, const ConnectionRecord *r, HANDLE *out, int32_t *size) {
    if (image == nullptr || out == nullptr)
        return 0;
    HANDLE sized = nullptr;
    if (int32_t rc = Resized(image, dpi, r->ScanMode, &sized); rc != 0)
        return rc;
    HANDLE use = sized != nullptr ? sized : image;
    HANDLE bw = nullptr;
    int32_t rc = 0;
    if (r->ScanMode != 1) {
        // The record's threshold counts when it is set; 0 stands for unset and gives 290.
        rc = QXConvertImageToBW(hWnd, 4, use, &bw, r->BitonalThreshold != 0 ? r->BitonalThreshold : 290, 0);
        if (rc == 0)
            rc = QXConvertToTIFF(hWnd, bw, 29, r->Quality, 0, 1, out, size);
    } else {
        rc = QXConvertToTIFF(hWnd, use, 29, r->Quality, 0, 1, out, size);
    }
    if (bw != nullptr)
        GlobalFree(bw);
    if (sized != nullptr && sized != image)
        GlobalFree(sized);
    return rc;
}

// The types run in groups of three, 100, 200 and 300 dpi in turn: 13 gives 100, 14 gives 200 and
// 15 gives 300. Types outside 1 to 18 also get 300.
int32_t UvDpi(int32_t type) {
    switch (type) {
    case 1: case 4: case 7: case 10: case 13: case 16: return 100;
    case 2: case 5: case 8: case 11: case 14: case 17: return 200;
    default: return 300;
    }
}

// Works on *uv in place: a step that yields a new image in its stead frees the old one and stores
// the new one there. On return *uv is either null, because there was none or it was handed out, or
// an image the caller still has to free.
int32_t EncodeUv(HWND hWnd, HANDLE front, HANDLE *uv, int32_t type, const ConnectionRecord *r, HANDLE *out,
                 int32_t *size) {
    if (out == nullptr || front == nullptr || *uv == nullptr)
        return 0;
    if ((type >= 4 && type <= 9) || (type >= 13 && type <= 18)) {
        // Types 4 to 6 and 13 to 15 pass 0, types 7 to 9 and 16 to 18 pass 1. The test type >= 16
        // needs no upper bound, as the condition above ends at 18.
        const int32_t flag = (type >= 7 && type <= 9) || type >= 16 ? 1 : 0;
        HANDLE bw = nullptr;
        // If no black and white image comes back, *uv keeps the image as read and the steps below
        // go on with it.
        if (QXConvertUVtoBWEx(hWnd, front, *uv, 0, 0, flag, &bw) == 0 && bw != nullptr) {
            GlobalFree(*uv);
            *uv = bw;
        }
    }
    HANDLE sized = nullptr;
    if (int32_t rc = Resized(*uv, UvDpi(type), r->ScanMode, &sized); rc != 0)
        return rc;
    if (sized != nullptr && sized != *uv) {
        GlobalFree(*uv);
        *uv = sized;
    }
    if (type >= 10 && type <= 12)
        return QXConvertToJPEG(hWnd, *uv, r->Quality, out, size);
    if (type >= 13 && type <= 18)
        return QXConvertToTIFF(hWnd, *uv, 29, r->Quality, 0, 1, out, size);
    *out = *uv; // types 1 to 9 hand out the DIB
    *uv = nullptr;
    // *size is not set for a DIB and keeps the 0 that QXGetDocDataEx stored before the call.
    return 0;
}

} // namespace

extern "C" QXAPI QX_Reply QXGetDocDataEx(SHORT hConnect, HWND hWnd, SHORT CompressionPlace, int32_t *NrDoc,
                                         SHORT DpiImagesJPEG, HANDLE *FrontImageJPEG, int32_t *FrontSizeJPEG,
                                         HANDLE *RearImageJPEG, int32_t *RearSizeJPEG, SHORT DpiImagesTIFF,
                                         HANDLE *FrontImageTIFF, int32_t *FrontSizeTIFF, HANDLE *RearImageTIFF,
                                         int32_t *RearSizeTIFF, SHORT DpiImagesBMP, HANDLE *FrontImageBMP,
                                         HANDLE *RearImageBMP, LPSTR CodelineSW, LPSTR CodelineHW, LPSTR BarCode,
                                         int32_t *NrPrinted, SHORT TypeImageUV, HANDLE *FrontImageUV,
                                         int32_t *FrontSizeUV) {
    const std::string line = QxArgumentLine(
        "QXGetDocDataEx",
        "(hConnect = %d, hWnd = %p, CompressionPlace = %d, NrDoc = %p, DpiImagesJPEG = %d, FrontImageJPEG = %p, "
        "RearImageJPEG = %p, DpiImagesTIFF = %d, FrontImageTIFF = %p, RearImageTIFF = %p, DpiImagesBMP = %d, "
        "FrontImageBMP = %p, RearImageBMP = %p, TypeImageUV = %d, FrontImageUV = %p )",
        hConnect, static_cast<void *>(hWnd), CompressionPlace, static_cast<void *>(NrDoc), DpiImagesJPEG,
        static_cast<void *>(FrontImageJPEG), static_cast<void *>(RearImageJPEG), DpiImagesTIFF,
        static_cast<void *>(FrontImageTIFF), static_cast<void *>(RearImageTIFF), DpiImagesBMP,
        static_cast<void *>(FrontImageBMP), static_cast<void *>(RearImageBMP), TypeImageUV,
        static_cast<void *>(FrontImageUV));
    return QxFrameWithArguments("QXGetDocDataEx", hConnect, line, hConnect, [&](QxFrameCall &c) {
        // 0 has the images encoded in this function, 1 leaves that to the unit. Other values are
        // refused before the outputs are cleared, so the caller's handles and sizes are unchanged
        // after -118.
        if (CompressionPlace != 0 && CompressionPlace != 1) {
            TraceText("QXGetDocDataEx 4");
            return QxFinalReply(-118);
        }
        if (c.unit == nullptr)
            return QxUnhandled();
        // Bit 15 of the JPEG resolution asks for TIFF type 8 in its place.
        const bool jpegAsTiff = (DpiImagesJPEG & 0x8000) != 0;
        // 0x80C8 asks for TIFF type 8 at 200 dpi: bit 15 is set and the other bits, 0x00C8, are
        // 200. Without the mask the SHORT would be negative.
        const int32_t jpegDpi = DpiImagesJPEG & 0x7FFF;
        // Image outputs start as null and sizes as 0, so after an error or for a missing side the
        // caller finds no stale handle to free.
        for (HANDLE *h : {FrontImageJPEG, RearImageJPEG, FrontImageTIFF, RearImageTIFF, FrontImageBMP, RearImageBMP,
                          FrontImageUV})
            if (h != nullptr)
                *h = nullptr;
        for (int32_t *s : {FrontSizeJPEG, RearSizeJPEG, FrontSizeTIFF, RearSizeTIFF, FrontSizeUV})
            if (s != nullptr)
                *s = 0;
        HANDLE front = nullptr, rear = nullptr, front2 = nullptr, rear2 = nullptr;
        int32_t reply;
        const QxRunOps *ops = c.unit->run;
        // Takes precedence over CompressionPlace. No image outputs are passed, so front and rear
        // stay null and the encoding further down finds nothing to do. This way bypasses
        // DocumentOfRun: no document is counted and no end of run is waited for.
        if (ops != nullptr && ops->codelineOnlyEx.call != nullptr) {
            QxRunDoc o;
            o.CodelineHW = CodelineHW;
            o.NrDoc = NrDoc;
            reply = Answered(c, ops->codelineOnlyEx, Reach(c, hWnd, o));
        } else if (CompressionPlace == 1 && ops != nullptr && ops->unitEncodedEx.call != nullptr) {
            // The unit encodes: the client fills the caller's outputs itself.
            int32_t flags = 0;
            // JPEG front and TIFF rear give 1 | 2 = 3; with bit 15 set in the JPEG resolution the
            // same request gives 8 | 2 = 10. One side is enough to set a flag.
            if (FrontImageJPEG != nullptr || RearImageJPEG != nullptr)
                flags |= jpegAsTiff ? 8 : 1;
            if (FrontImageTIFF != nullptr || RearImageTIFF != nullptr)
                flags |= 2;
            if (FrontImageBMP != nullptr || RearImageBMP != nullptr)
                flags |= 4;
            const QxEncodedDoc d{.netIndex = c.netIndex,
                                 .hWnd = hWnd,
                                 .flags = flags,
                                 .CodelineHW = CodelineHW,
                                 .DpiImagesJPEG = static_cast<int16_t>(jpegDpi),
                                 .FrontImageJPEG = FrontImageJPEG,
                                 .FrontSizeJPEG = FrontSizeJPEG,
                                 .RearImageJPEG = RearImageJPEG,
                                 .RearSizeJPEG = RearSizeJPEG,
                                 .DpiImagesTIFF = DpiImagesTIFF,
                                 .FrontImageTIFF = FrontImageTIFF,
                                 .FrontSizeTIFF = FrontSizeTIFF,
                                 .RearImageTIFF = RearImageTIFF,
                                 .RearSizeTIFF = RearSizeTIFF,
                                 .DpiImagesBMP = DpiImagesBMP,
                                 .FrontImageBMP = FrontImageBMP,
                                 .RearImageBMP = RearImageBMP,
                                 .TypeImageUV = TypeImageUV,
                                 .FrontImageUV = FrontImageUV,
                                 .FrontSizeUV = FrontSizeUV,
                                 .NrPrinted = NrPrinted};
            reply = ops->unitEncodedEx.call(d);
            if (!ops->unitEncodedEx.apiReply)
                reply = c.unit->Translate(reply);
            Numbered(c, NrDoc);
        } else {
            QxRunDoc o;
            o.NrDoc = NrDoc;
            // The images land in locals and not in the caller's outputs: they are raw material for
            // the encodings, and whatever is left of them is freed at the end.
            o.FrontImage = &front;
            o.BackImage = &rear;
            o.FrontImage2 = &front2;
            o.BackImage2 = &rear2;
            o.CodelineSW = CodelineSW;
            o.CodelineHW = CodelineHW;
            o.BarCode = BarCode;
            // This call has no output of its own for optical codelines, so they share the
            // CodelineHW buffer.
            o.CodelinesOptical = CodelineHW;
            o.NrPrinted = NrPrinted;
            reply = DocumentOfRun(c, hWnd, o);
        }
        const ConnectionRecord *r = c.record;
        // Besides 0, these replies go on to the encoding. With another reply the encoding is
        // skipped, and images that did arrive in the locals are just freed.
        const bool encode = CompressionPlace == 0 && (reply == 0 || reply == 7 || reply == 35 || reply == 36 ||
                                                      reply == 37 || reply == 40);
        if (encode) {
            // The chain stops at the first failure, and what was encoded before it stays with the
            // caller. The BMP outputs come last because they hand out front and rear themselves,
            // which the JPEG, TIFF and UV steps still read.
            int32_t rc = EncodeJpeg(hWnd, front, jpegDpi, jpegAsTiff, r, FrontImageJPEG, FrontSizeJPEG);
            if (rc == 0)
                rc = EncodeJpeg(hWnd, rear, jpegDpi, jpegAsTiff, r, RearImageJPEG, RearSizeJPEG);
            if (rc == 0)
                rc = EncodeTiff(hWnd, front, DpiImagesTIFF, r, FrontImageTIFF, FrontSizeTIFF);
            if (rc == 0)
                rc = EncodeTiff(hWnd, rear, DpiImagesTIFF, r, RearImageTIFF, RearSizeTIFF);
            if (rc == 0 && FrontImageUV != nullptr)
                rc = EncodeUv(hWnd, front, &front2, TypeImageUV, r, FrontImageUV, FrontSizeUV);
            for (auto [image, out] : {std::pair{&front, FrontImageBMP}, std::pair{&rear, RearImageBMP}}) {
                if (rc != 0 || out == nullptr || *image == nullptr)
                    continue;
                HANDLE sized = nullptr;
                rc = Resized(*image, DpiImagesBMP, r->ScanMode, &sized);
                if (rc == 0) {
                    // A new copy takes the place of the image, which is then freed here. *image is
                    // set to null in both cases, so the final clean-up does not free what the
                    // caller now owns.
                    if (sized != nullptr && sized != *image)
                        GlobalFree(*image);
                    *out = sized != nullptr ? sized : *image;
                    *image = nullptr;
                }
            }
            // An encoding error replaces the document's reply, also one such as 7 or 35; without
            // an error that reply is kept.
            if (rc != 0)
                reply = rc;
        }
        // Whatever was not handed out goes back to the heap.
        for (HANDLE *h : {&front, &rear, &front2, &rear2})
            FreeHandle(h);
        for (auto [name, h] : {std::pair{"FrontImageJPEG", FrontImageJPEG}, std::pair{"RearImageJPEG", RearImageJPEG},
                               std::pair{"FrontImageTIFF", FrontImageTIFF}, std::pair{"RearImageTIFF", RearImageTIFF},
                               std::pair{"FrontImageBMP", FrontImageBMP}, std::pair{"RearImageBMP", RearImageBMP}})
            TraceHandle(name, h);
        return QxFinalReply(reply);
    });
}

// ---- micro-hole runs ------------------------------------------------------------------------

namespace {

// Stands in for the check's result when QxMicroHoleCheck is null; it goes through QxMicroHoleReply
// like any other result.
constexpr int32_t kMicroHoleLibraryMissing = -1517;

// Images read at 300 dpi for the check, brought to the run's scan mode.
void ToScanModeResolution(int16_t scanMode, std::initializer_list<HANDLE *> images) {
    // Counterpart of the ScanMode change in StartRun: 2, 4 and 10 mean 100 dpi, 3, 5 and 11 mean
    // 200 dpi. It has to be given the recorded mode, not the one sent to the unit.
    const int32_t dpi = scanMode == 2 || scanMode == 4 || scanMode == 10   ? 100
                        : scanMode == 3 || scanMode == 5 || scanMode == 11 ? 200
                                                                           : 300;
    if (dpi == 300)
        return;
    for (HANDLE *image : images) {
        if (image == nullptr || *image == nullptr)
            continue;
        HANDLE resized = nullptr;
        ResizeImageForFormat(*image, static_cast<uint16_t>(dpi), 21, &resized);
        if (resized != nullptr && resized != *image) {
            GlobalFree(*image);
            *image = resized;
        }
    }
}

} // namespace

extern "C" QXAPI QX_Reply QXGetDocDataMH(SHORT hConnect, HWND hWnd, int32_t *NrDoc, LPSTR FilenameFront,
                                         LPSTR FilenameBack, LPSTR Reserved1, LPSTR Reserved2, HANDLE *FrontImage,
                                         HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2,
                                         LPSTR CodelineSW, LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical,
                                         SHORT *Reserved3, int32_t *NrPrinted, SHORT VerifyHole, SHORT Unit,
                                         SHORT nrRegions, void *stMicroHole) {
    const std::string line =
        QxArgumentLine("QXGetDocDataMH", "(hConnect = %d, VerifyHole = %d, Unit = %d, nrRegions = %d, stMicroHole = %p )",
                       hConnect, VerifyHole, Unit, nrRegions, stMicroHole);
    // The run's settings as they are now; a run start on another thread
    // does not change them under this call.
    ConnectionRecord runSettings{};
    const ConnectionRecord *record = &runSettings;
    // Taken before a document is fetched. The refusals here and below go through a frame of their
    // own, as no frame is open at this point, and a refused call takes no document from the run.
    if (!QxConnectedSnapshot(hConnect, &runSettings))
        return QxFrameWithArguments("QXGetDocDataMH", hConnect, line, hConnect,
                                    [](QxFrameCall &) { return QxUnhandled(); });
    if (Unit != 0 && Unit != 1)
        return QxFrameWithArguments("QXGetDocDataMH", hConnect, line, hConnect,
                                    [](QxFrameCall &) { return QxFinalReply(-68); });
    if (stMicroHole == nullptr)
        return QxFrameWithArguments("QXGetDocDataMH", hConnect, line, hConnect,
                                    [](QxFrameCall &) { return QxFinalReply(-123); });
    // StartRun records the CodeLine as asked for, so the micro-hole values are still here although
    // the unit was started with another one.
    const int16_t codeLine = record->CodeLine;
    const bool microHole = codeLine == 6 || codeLine == 7 || codeLine == 77;
    HANDLE localFront = nullptr, localBack = nullptr;
    // With SaveImage 4 a caller may leave the image pointers out. The locals then receive the
    // sides, which the check needs even when no image is returned.
    if (record->SaveImage == 4 && microHole) {
        if (FrontImage == nullptr)
            FrontImage = &localFront;
        if (BackImage == nullptr)
            BackImage = &localBack;
    }
    // Called outside any frame, as QXGetDocData opens its own and does the counting and the wait
    // for the end of the run.
    int32_t reply = QXGetDocData(hConnect, hWnd, NrDoc, FilenameFront, FilenameBack, Reserved1, Reserved2, FrontImage,
                                 BackImage, FrontImage2, BackImage2, CodelineSW, CodelineHW, BarCode, CodelinesOptical,
                                 Reserved3, NrPrinted, nullptr, nullptr);
    if (microHole) {
        HANDLE front = FrontImage != nullptr ? *FrontImage : nullptr;
        HANDLE back = BackImage != nullptr ? *BackImage : nullptr;
        // 16 counts as good here, besides the replies for which QXGetDocDataEx encodes. With a
        // reply not listed, a missing image changes nothing and the driver's error is kept.
        const bool goodReply = reply == 0 || reply == 7 || reply == 16 || reply == 35 || reply == 36 ||
                               reply == 37 || reply == 40;
        if ((front == nullptr || back == nullptr) && goodReply) {
            // A micro-hole check needs both sides.
            for (HANDLE image : {front, back})
                if (image != nullptr)
                    AlignImageEx(image, nullptr, 0);
            reply = -34;
        } else if (front != nullptr && back != nullptr) {
            const int32_t check = QxMicroHoleCheck != nullptr
                                      ? QxMicroHoleCheck(hWnd, front, back, Unit, VerifyHole, nrRegions, stMicroHole,
                                                         record->ClearBlack)
                                      : kMicroHoleLibraryMissing;
            // Has to follow the check, which works on the 300-dpi images. It may free and replace
            // the images behind the caller's pointers.
            ToScanModeResolution(record->ScanMode, {FrontImage, BackImage, FrontImage2, BackImage2});
            reply = QxMicroHoleReply(reply, check);
        }
        // Read again because the resizing may have freed the handles that front and back held
        // until now.
        front = FrontImage != nullptr ? *FrontImage : nullptr;
        back = BackImage != nullptr ? *BackImage : nullptr;
        if (front != nullptr && back != nullptr && (record->SaveImage == 4 || record->SaveImage == 6)) {
            // Saved by the run's file format under the names the driver gave.
            for (auto [image, name] : {std::pair{front, FilenameFront}, std::pair{back, FilenameBack}}) {
                if (name == nullptr || name[0] == '\0')
                    continue;
                int32_t rc = 0;
                // 3, 8 and 29 are passed on as the TIFF type. A format not listed saves nothing
                // and leaves rc at 0.
                switch (record->FileFormat) {
                case 3: case 8: case 29:
                    rc = QXSaveTIFF(hWnd, image, name, record->FileFormat, record->SaveMode, record->PageNumber);
                    break;
                case 10:
                    rc = QXSaveJPEG(hWnd, image, record->Quality, name);
                    break;
                case 11:
                    rc = QXSaveDIB(hWnd, image, name);
                    break;
                default:
                    break;
                }
                // The first save error is reported, and just in place of 0: a reply such as 7 or
                // one from the check outranks it.
                if (reply == 0)
                    reply = rc;
            }
            // 4 asks for files alone, so the images are freed and the caller's handles become
            // null. With 6 they stay with the caller, who has to free them.
            if (record->SaveImage == 4) {
                FreeHandle(FrontImage);
                FreeHandle(BackImage);
            }
        }
    }
    // Does nothing when the handle was freed above; it matters when one side was missing and the
    // saving was skipped, as the other side may then still be held.
    FreeHandle(&localFront);
    FreeHandle(&localBack);
    return reply;
}

// ---- synchronous data call ----------------------------------------------------------------------

extern "C" QXAPI QX_Reply QXGetDocDataSync(SHORT hConnect, HWND hWnd, int32_t *NrDoc, LPSTR FilenameFront,
                                           LPSTR FilenameBack, LPSTR Reserved1, LPSTR Reserved2, HANDLE *FrontImage,
                                           HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2,
                                           LPSTR CodelineSW, LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical,
                                           SHORT *Reserved3, int32_t *NrPrinted, int32_t *Reserved4,
                                           void *Reserved5) {
    (void)Reserved4;
    (void)Reserved5;
    return QxFrame("QXGetDocDataSync", hConnect, hConnect, [&](QxFrameCall &c) {
        const QxRunOps *ops = c.unit != nullptr ? c.unit->run : nullptr;
        if (ops == nullptr || ops->documentSync.call == nullptr)
            return QxNoOperation(c.model);
        QxRunDoc o = Outputs(NrDoc, FilenameFront, FilenameBack, Reserved1, Reserved2, FrontImage, BackImage,
                             FrontImage2, BackImage2, CodelineSW, CodelineHW, BarCode, CodelinesOptical, Reserved3,
                             NrPrinted, nullptr);
        // Calls the entry without DocumentOfRun: the document is not counted against NumDocument,
        // gets no number from the API, is not subject to the quiet reply and causes no wait here.
        const int32_t reply = Answered(c, ops->documentSync, Reach(c, hWnd, o));
        TraceHandle("FrontImage", FrontImage);
        TraceHandle("BackImage", BackImage);
        return QxFinalReply(reply);
    });
}
