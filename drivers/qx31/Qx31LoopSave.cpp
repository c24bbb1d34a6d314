// QX31 document loop: saving a document's images as files, and the image
// decoders a run can ask for (barcodes, PDF417, Data Matrix, QR Code, OCR).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DrvRunSave.h"
#include "Dib.h"
#include "DrvShared.h"
#include "ImgPost.h"
#include "Qx31Front.h"
#include "Qx31Loop.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"
#include "QxWin.h"
#include "ReplyTranslate.h"
#include "Signature.h"
#include "Tasks.h"
#include "TaskRead.h"
#include "DrvDecoders.h"
#include "DrvPdf417Read.h"

// ---- file names --------------------------------------------------------------------------

bool Qx31ImageFileName(const char *prefix, uint16_t counter, int side, int16_t fileFormat, char *out, size_t size) {
    // With the prefix "run", counter 7 and side 1 the name begins "run0007BB", and the file format
    // gives the extension. On false the caller saves nothing under that name.
    return RunImageFileName(prefix, counter, side, DrvImageFileExtension(fileFormat), out, size);
}

// ---- saving -------------------------------------------------------------------------------

namespace {

using OutsideSaveFn = int32_t (*)(HANDLE image, const char *fileName, int32_t quality);

// These two tests work as a pair in WriteImage: a bitonal format asked for with a grey scan mode
// needs a converted image.
bool IsBitonalTiff(int16_t f) { return f == 25 || f == 27 || f == 28 || f == 29; }
bool IsGreyScanMode(int16_t m) { return (m >= 2 && m <= 5) || m == 20 || m == 21; }

// One image written under its name; the writer's reply.
int32_t WriteImage(const Qx31LoopParams &p, HANDLE image, const char *name, const char *what) {
    const char *serial = Qx31().unit.unitId;
    SaveImageRecord r = DrvRunSaveRecord<SaveImageRecord>(p, image, name, serial);
    int32_t rc = 0;
    switch (p.FileFormat) {
    case 10: {
        // A bound library goes before the built-in writer. It answers 0 for success, and its other
        // codes all become kTaskJpegFailed, while the reply of WmSaveJPEG is passed on as it is.
        auto outside = reinterpret_cast<OutsideSaveFn>(QxLibraryEntry(QxLib::DvkImage, "WmSaveJPEG"));
        rc = outside != nullptr ? (outside(image, name, p.Quality) == 0 ? 0 : kTaskJpegFailed) : WmSaveJPEG(&r);
        TraceText("SalvataggioImmagini_Qx31( DIBtoJPEG( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    }
    case 11: {
        // SaveDIBimage gets only the bits and a name, so the signature has to be in the image
        // before it is written. The other formats are given the serial through the record.
        const SigningState sig = SigningSnapshot();
        if (sig.on)
            SignDIBImage(image, sig.key, sig.keyBits, serial);
        rc = SaveDIBimage(GlobalLock(image), name) != 0 ? 0 : kTaskDibNotWritten;  // 1: written whole
        GlobalUnlock(image);
        TraceText("SalvataggioImmagini_Qx31( DIBtoBMP( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    }
    case 75:
        rc = WmSavePNG(&r);
        TraceText("SalvataggioImmagini_Qx31( DIBtoPNG( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    // Takes every format not named above, not just the bitonal ones.
    default: {
        HANDLE bw = nullptr;
        // Goes by the mode the caller asked for, not the effective one. Format 27 with caller mode
        // 3 is converted while modeFlag1 is 0; with caller mode 1 the image is written as it
        // stands.
        if (IsBitonalTiff(p.FileFormat) && IsGreyScanMode(p.CallerScanMode) && Qx31().modeFlag1 == 0) {
            ConvertBWRecord c = Qx31BitonalRecord(kSideFront, image, &bw);
            if (int32_t cr = WmConvertImageToBW(&c); cr != 0)
                return cr;
            // Only the record is pointed at the converted copy. The image in the slot stays as it
            // was, for a later filing in the ring.
            r.hImage = bw;
        }
        auto outside = reinterpret_cast<OutsideSaveFn>(QxLibraryEntry(QxLib::DvkImage, "WmSaveTIFF"));
        rc = outside != nullptr ? (outside(r.hImage, name, p.Quality) == 0 ? 0 : kTaskTiffFailed) : WmSaveTIFF(&r);
        // The converted copy belongs to this function and is freed once the writer is done,
        // whether it succeeded or not. The original is left to its owner.
        if (bw != nullptr)
            GlobalFree(bw);
        TraceText("SalvataggioImmagini_Qx31( DIBtoTIFF( %s ) ) - Path image  %s - reply LT = %d", what, name, rc);
        return rc;
    }
    }
}

} // namespace

// SaveImage 4 writes files, 5 hands the images over in the record, 6 does both. The first file
// that fails ends the call with its reply: files already written stay, and with 6 no image is
// handed over.
int32_t SalvataggioImmagini_Qx31(HANDLE *front, HANDLE *rear, HANDLE *front2, HANDLE *rear2, RunDoc *rec) {
    const Qx31LoopParams &p = Qx31Run().params;
    const char side = Qx31().lastSide;
    const bool hasFront = side == 'F' || side == 'X';
    const bool hasRear = side == 'B' || side == 'X';
    // The order is that of the side numbers in Qx31ImageFileName (FF, BB, FN, BN). One index picks
    // the slot, the name, the trace word and the record's field, so these lists must keep the same
    // order.
    HANDLE *const slots[kRunImageKinds] = {front, rear, front2, rear2};
    const bool allowed[4] = {hasFront, hasRear, hasFront, hasRear};
    static constexpr const char *kWhat[4] = {"front", "rear", "front2", "rear2"};
    if (p.SaveImage == 4 || p.SaveImage == 6) {
        for (int i = 0; i < 4; ++i) {
            if (!allowed[i] || *slots[i] == nullptr)
                continue;
            char name[kQx31TextField];
            if (!Qx31ImageFileName(p.PathPrefix, Qx31Run().fileCounter, i, p.FileFormat, name, sizeof name))
                return kTaskNotBound;
            // The name enters the record only after a successful write, so the host is never given
            // the name of an image that failed.
            if (int32_t rc = WriteImage(p, *slots[i], name, kWhat[i]); rc != 0)
                return rc;
            // Handed out as written: a name with backslashes would name no
            // file here.
            std::memcpy(RunDocFileName(*rec, i), name, sizeof name);
        }
    }
    // Comes after the files, because filing takes the images out of the slots that the writers
    // above still need.
    if (p.SaveImage == 5 || p.SaveImage == 6)
        RunFileImages(*rec, slots, hasFront, hasRear);
    // Whatever stays in a slot is freed by the worker.
    return 0;
}

// ---- image decoders -------------------------------------------------------------------------

namespace {

// The barcode readers write up to 512 bytes whatever the field: they get a
// buffer of that size and the field gets what fits.
constexpr size_t kDecoderText = 512;

// The text goes through "%s", so a percent sign in it is copied and not taken as a format. A text
// that is too long is cut and still ends in NUL. The field must hold kQx31TextField bytes.
void CopyField(char *field, const char *text) {
    std::snprintf(field, kQx31TextField, "%s", text);
}

// A reader's NUL-separated texts into the record's field: every text that
// fits whole with its NUL.
void CopyTextList(char *field, const char *list, size_t listBytes) {
    // What the copy leaves unused stays NUL, and so marks the end of the list.
    std::memset(field, 0, kQx31TextField);
    size_t at = 0;
    // An empty text ends the list. For "AB", "CD" and an empty one, the copies go to offsets 0 and
    // 3, and the loop stops at 6.
    while (at < listBytes && list[at] != '\0') {
        const void *nul = std::memchr(list + at, '\0', listBytes - at);
        const size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - (list + at)) : listBytes - at;
        // The 1 counts the closing NUL. The first text that does not fit ends the copy, even if a
        // shorter one follows.
        if (at + n + 1 > kQx31TextField) {
            if (at == 0)  // a first text longer than the field: cut, as before
                std::memcpy(field, list, kQx31TextField - 1);
            break;
        }
        std::memcpy(field + at, list + at, n);
        at += n + 1;
    }
}

// Cuts towards zero: 12.9 gives 12 and -1.0 gives -1.
int32_t Truncate(float v) { return static_cast<int32_t>(v); }


// Once the reader is bound, the record's field is rewritten whatever the reply, so a failed read
// leaves no older text in it. A missing reader returns 0 and does not touch the field.
int32_t DecodeBarcode(const Qx31LoopParams &p, HANDLE dib, RunDoc &rec) {
    auto fn = reinterpret_cast<DrvBarDecodeFn>(QxLibraryEntry(QxLib::Stripex, "BAR_DecodeFileBmp"));
    if (fn == nullptr)
        return 0;
    char text[kDecoderText] = {};
    StartElapsedTime();
    const int32_t rc = fn(GlobalLock(dib), 0, Truncate(p.pos_x), Truncate(p.pos_y), Truncate(p.sizeW),
                          Truncate(p.sizeH), p.CodeLine, text);
    GlobalUnlock(dib);
    Qx31Run().lastStepMs = static_cast<double>(GetElapsedTime());
    text[kDecoderText - 1] = '\0';
    CopyTextList(rec.BarCode, text, kDecoderText);
    // The window is drawn after the read, so the marks cannot end up in what the reader sees.
    if (RegionDisplay())
        MarkBarcodeWindow(dib, Truncate(p.pos_x), Truncate(p.pos_y), Truncate(p.sizeW), Truncate(p.sizeH),
                          p.OriginMeasureDoc);
    return ConvertiReplyBarcode(rc);
}

// Types 61 and 62 share this path, as both readers are called in the same way. Only the entry
// point and the translation of the reply differ.
int32_t DecodeMatrix(const Qx31LoopParams &p, HANDLE dib, RunDoc &rec) {
    const bool qr = p.CodeLine == 62;
    auto fn = reinterpret_cast<DrvMatrixDecodeFn>(
        qr ? QxLibraryEntry(QxLib::DvkQRCode, "QRCODE_Decode") : QxLibraryEntry(QxLib::DvkDataMatrix, "DATAMATRIX_Decode"));
    if (fn == nullptr)
        return 0;
    char text[kDecoderText] = {};
    // The reader is told the size of the record's field, not that of the larger-purpose local
    // buffer. It gets the address, but the value is not looked at afterwards.
    int32_t capacity = static_cast<int32_t>(kQx31TextField);
    const int32_t rc = fn(GlobalLock(dib), 0, Truncate(p.pos_x), Truncate(p.pos_y), Truncate(p.sizeW),
                          Truncate(p.sizeH), &capacity, text);
    GlobalUnlock(dib);
    text[kDecoderText - 1] = '\0';
    CopyTextList(rec.BarCode, text, kDecoderText);
    return qr ? ConvertiReplyQrCode(rc) : ConvertiReplyDataMatrix(rc);
}

// Pixels per metre are matched exactly: 3937 is 100 dpi and 7874 is 200. Anything else counts as
// 300, including a DIB that carries 0. The margin grows with it, 16 pixels for each 100 dpi.
int DpiOf(int32_t pelsPerMeter, int *margin) {
    if (pelsPerMeter == 3937) {
        *margin = 16;
        return 100;
    }
    if (pelsPerMeter == 7874) {
        *margin = 32;
        return 200;
    }
    *margin = 48;
    return 300;
}

#pragma pack(push, 1)
// Passed to the library as raw memory, so the layout counts. Packed it is 3 + 4 + 21 = 28 bytes;
// with normal alignment value would move from offset 3 to 4 and the size would change.
struct ReadTextOptions {
    char font1;
    char font2;
    char mode;
    int32_t value;
    uint8_t rest[21];
};
#pragma pack(pop)
static_assert(sizeof(ReadTextOptions) == 28);

// DECODE_ReadText is used when it is bound, and DecodeChar only when it is not. Both get the same
// pixel window and fonts, and both replies go through the same translation.
int32_t DecodeOcr(const Qx31LoopParams &p, HANDLE dib, RunDoc &rec) {
    auto readText = reinterpret_cast<DrvReadTextFn>(QxLibraryEntry(QxLib::DvkDecod, "DECODE_ReadText"));
    auto decodeChar = reinterpret_cast<DrvDecodeCharFn>(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"));
    if (readText == nullptr && decodeChar == nullptr)
        return 0;
    RotateImage(dib, nullptr, 0);
    // Types 65 to 72 become 'A' to 'H', and 77 becomes 'M' ('A' + 12). Type 88 is the exception,
    // with the pair 'E' and 'X' in place of a letter and 'N'.
    const char font1 = p.CodeLine == 88 ? 'E' : static_cast<char>('A' + (p.CodeLine == 77 ? 12 : p.CodeLine - 65));
    const char font2 = p.CodeLine == 88 ? 'X' : 'N';
    int32_t ocrMode = 1;
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    const int32_t width = bih->biWidth;
    const int32_t ppm = bih->biXPelsPerMeter;
    GlobalUnlock(dib);
    float x = 0, y = 0, w = 0, h = 0;
    Qx31OcrWindow(p.OriginMeasureDoc, p.pos_x, p.pos_y, p.sizeW, p.sizeH, width, ppm, &x, &y, &w, &h);
    TraceText("WndProcLoop(ocrfunz) -*- Curr_pos_x = %f, Curr_pos_y = %f, Curr_sizeW = %f, "
              "Qx31_pm_loophandle.sizeH = %f",
              x, y, w, h);
    int32_t rc = 0;
    char text[kDecoderText] = {};
    if (readText != nullptr) {
        int margin = 0;
        const int dpi = DpiOf(ppm, &margin);
        // The exact comparison works because Qx31OcrWindow stores the literal 42 for a height of
        // 10.5 mm. That figure is for 100 dpi, so it becomes 84 at 200 dpi and 126 at 300.
        if (h == 42.0f && dpi >= 200) {
            h *= dpi == 200 ? 2.0f : 3.0f;
            TraceText("ReadCodelineFromBitmap( new sizeH = %f )", h);
        }
        ReadTextOptions o{};
        o.font1 = font1;
        o.font2 = font2;
        o.mode = ocrMode == 0 ? 'C' : ocrMode == 1 ? 's' : 'S';
        o.value = 257;
        rc = readText(GlobalLock(dib), static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                      static_cast<int16_t>(h), 0, &o, static_cast<int16_t>(kQx31TextField), text, nullptr);
        GlobalUnlock(dib);
        TraceText("DvkOcrDecod() - rc = %d, Codeline_Read = %s", rc, text);
        // Any reply that is not negative counts as a successful read and becomes 0 before the
        // translation.
        if (rc >= 0)
            rc = 0;
    } else {
        const char type[3] = {font1, font2, '\0'};
        rc = decodeChar(GlobalLock(dib), type, static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(w), static_cast<int16_t>(h), &ocrMode, text, nullptr);
        GlobalUnlock(dib);
    }
    // Ends the text at the size of the record's field, ahead of the copy.
    text[kQx31TextField - 1] = '\0';
    CopyField(rec.CodelineSW, text);
    if (RegionDisplay())
        MarkRegionOnImage(dib, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                          static_cast<int16_t>(h));
    return ConvertiReplyOcrDecode(rc);
}

} // namespace

// Origins 10 and 20 measure posX from the right edge, and the result is turned to count from the
// left. With origin 20, a width of 1600 pixels at 200 dpi, posX 1 and sizeW 2, w is 400 and x is
// 1600 - (200 + 400) = 1000. Any other origin takes the values as pixels from the left.
void Qx31OcrWindow(int16_t origin, float posX, float posY, float sizeW, float sizeH, int32_t imageWidth,
                   int32_t xPelsPerMeter, float *x, float *y, float *w, float *h) {
    int margin = 0;
    const float dpi = static_cast<float>(DpiOf(xPelsPerMeter, &margin));
    const float width = static_cast<float>(imageWidth);
    if (origin == 10) {
        // A posX of -1 stands for the margin, and a sizeW of -1 for all the width up to 16 pixels
        // from the left edge. At 200 dpi and 1600 pixels that gives r = 32, w = 1552 and x = 16.
        const float r = posX == -1.0f ? static_cast<float>(margin) : posX * dpi / 25.4f;
        *w = sizeW == -1.0f ? width - r - 16.0f : sizeW * dpi / 25.4f;
        *x = width - (r + *w);
        *y = posY * dpi / 25.4f;
        *h = sizeH == 10.5f ? 42.0f : sizeH * dpi / 25.4f;
    } else if (origin == 20) {
        *w = sizeW * dpi;
        *h = sizeH * dpi;
        *x = width - (posX * dpi + *w);
        *y = posY * dpi;
    } else {
        *x = posX;
        *y = posY;
        *w = sizeW;
        *h = sizeH;
    }
    // The width is held to two pixels less than the image: on 1000 pixels, 1200 becomes 998. A
    // left edge at or below 0 is then moved to 2.
    if (*w >= width - 2.0f)
        *w = width - 2.0f;
    if (*x <= 0.0f)
        *x = 2.0f;
}

// Type 2 is absent because the start stores it as 60. Types not read from the image return 0, the
// same reply as a decoder that is not bound.
int32_t Qx31LoopDecodeImage(const Qx31LoopParams &p, HANDLE front, RunDoc *rec) {
    const int32_t c = p.CodeLine;
    if (c >= 50 && c <= 54)
        return DecodeBarcode(p, front, *rec);
    if (c == 60)
        return DrvReadPdf417Dib(front, rec->BarCode, kQx31TextField, WmReadPDF417FromBitmap, ConvertiReplyPdf417);
    if (c == 61 || c == 62)
        return DecodeMatrix(p, front, *rec);
    if ((c >= 65 && c <= 72) || c == 77 || c == 88)
        return DecodeOcr(p, front, *rec);
    return 0;
}
