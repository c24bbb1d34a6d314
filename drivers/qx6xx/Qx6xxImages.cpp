// QX640 / QX650 image stage of the runs: the OCR codeline, the conversions
// the scan mode asks for, and the files.
#include <cstdio>
#include <cstring>

#include "DrvRunSave.h"
#include "Dib.h"
#include "DibConvert.h"
#include "DrvShared.h"
#include "ImgPost.h"
#include "Qx6xxFront.h"
#include "Qx6xxPrint.h"
#include "Qx6xxRun.h"
#include "ReplyTranslate.h"
#include "Signature.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"
#include "DrvDecoders.h"
#include "DrvDigitalPrint.h"

namespace {

// Turns the scanned images of one document into what the host gets: a codeline text, converted
// images, files or handles in the document's run record. Qx6xxBuildDocument drives it:
// endorsement, OCR of the front, conversions, saving, then the record is finished. Image handles
// travel by pointer, so a conversion can swap an image and saving can hand it over, leaving null
// behind; what is still held at the end is freed. The first error skips the later steps, goes into
// the record and stops the run. The completion index is stored last, with release order, after the
// record has been filled.
constexpr int32_t kBmpNotWritten = -27;

// Nulls the caller's handle after freeing it, so a second call on the same slot does nothing. The
// cleanup paths here depend on that.
void FreeImage(HANDLE *h)
{
    if (h != nullptr && *h != nullptr) {
        GlobalFree(*h);
        *h = nullptr;
    }
}

// Resolutions are matched exactly: 3937 pixels per metre is 100 dpi, since 3937 / 39.37 = 100. Any
// other value gives 0, meaning unknown. The margin is in pixels and grows with the resolution, 16
// per 100 dpi.
int DpiOf(int32_t pelsPerMeter, int *margin)
{
    switch (pelsPerMeter) {
    case 3937: *margin = 16; return 100;
    case 7874: *margin = 32; return 200;
    case 11811: *margin = 48; return 300;
    default: *margin = 0; return 0;
    }
}

bool IsOcrCodeline(int32_t c)
{
    return (c >= 'A' && c <= 'H') || c == 'M' || c == 'X';
}


// The OCR codeline of the front image into the record; the mapped reply.
int32_t ReadOcr(const Qx6xxRunParams &p, HANDLE front, RunDoc &rec, uint8_t index)
{
    // The decoder is looked up at run time; without its entry point the document fails with -26
    // instead of the driver failing to load.
    auto decode = reinterpret_cast<DrvDecodeCharFn>(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"));
    if (decode == nullptr)
        return -26;
    // A null result means the original is read as it is. A copy belongs to this function and is
    // freed on both ways out; the front image itself stays with the caller.
    HANDLE copy = StraightenForRead(front);
    HANDLE read = copy != nullptr ? copy : front;
    // The handle is used directly as a pointer to the header, so the images have to be fixed
    // global memory, where the two are the same.
    const auto *rh = static_cast<const BITMAPINFOHEADER *>(read);
    float x = 0, y = 0, w = 0, h = 0;
    if (!Qx6xxOcrWindow(p.OriginMeasureDoc, p.pos_x, p.pos_y, p.sizeW, p.sizeH, rh->biWidth, rh->biXPelsPerMeter, &x,
                        &y, &w, &h)) {
        FreeImage(&copy);
        return -62;
    }
    TraceText("DoOCRandConvertion(before decode OCR 2) - Curr_pos_x %f - Curr_pos_y %f - Curr_sizeW %f - "
              "Curr_sizeH %f",
              x, y, w, p.sizeH);
    char type[3] = {static_cast<char>(p.CodeLine), 'N', 0};
    char flags[2] = {1, 'N'};
    // 'X' is not passed on as a letter: it becomes the pair 'E' and 'F' with 'X' as second flag.
    // The other letters go through unchanged with 'N'.
    if (p.CodeLine == 'X') {
        type[0] = 'E';
        type[1] = 'F';
        flags[1] = 'X';
    }
    char text[512] = {};
    const int32_t rc = decode(read, type, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                              static_cast<int16_t>(h), flags, text, nullptr);
    // Cuts a long reading to the record's field. The buffer starts zeroed, so copying the whole
    // field brings no stray bytes, and the text is stored even when the decoder reports an error.
    text[kQx6xxTextField - 1] = 0;
    std::memcpy(rec.CodelineSW, text, kQx6xxTextField);
    TraceText("DoOCRandConvertion( %d ) - len %zd - Codeline undecode = %s", index, std::strlen(rec.CodelineSW),
              rec.CodelineSW);
    FreeImage(&copy);
    return ConvertiReplyOcrDecode(rc);
}

// A conversion's result takes the image's place; a failure empties nothing
// here (the caller's error path frees what is held).
int32_t Replace(HANDLE *image, int rc, HGLOBAL result, bool freeOld)
{
    // A conversion that reports 0 but delivers no image counts as failed, with -1. A result
    // delivered along with an error is freed here, as nobody else holds it.
    if (rc != 0 || result == nullptr) {
        if (result != nullptr)
            GlobalFree(result);
        // The grey and 120 dpi conversions ask for the old image to go on failure too; the bitonal
        // and 100 dpi ones leave it in the slot for the caller to free.
        if (freeOld)
            FreeImage(image);
        return rc != 0 ? rc : -1;
    }
    FreeImage(image);
    *image = result;
    return 0;
}

int32_t ToBitonal(HANDLE *image, int32_t side)
{
    // A side that was not scanned is no error: it stays null and the reply is 0.
    if (*image == nullptr)
        return 0;
    const Qx6xxBinarization b = Qx6xx().binarization;
    HANDLE bw = nullptr;
    ConvertBWRecord r{side, b.method, *image, &bw, static_cast<uint16_t>(b.threshold), b.margin};
    const int32_t rc = WmConvertImageToBW(&r);
    return Replace(image, rc, bw, false);
}

int32_t Conversions(const Qx6xxRunParams &p, HANDLE *front, HANDLE *front2, HANDLE *rear, uint8_t index, int *step)
{
    // The number tells which conversion and which image failed; it goes to the trace and to the
    // caller's step.
    auto fail = [&](int n, int32_t rc) {
        *step = n;
        TraceText("DoOCRandConvertion( error %d ) - infoIndex %d", n, index);
        return rc;
    };
    // The conversions run in this order, each working on the result of the one before. The second
    // front image takes part only in the 100 dpi step.
    if (p.bwFromGrey) {
        if (int32_t rc = ToBitonal(front, kSideFront); rc != 0)
            return fail(2, rc);
        if (int32_t rc = ToBitonal(rear, kSideRear); rc != 0)
            return fail(3, rc);
    }
    if (p.to100Dpi) {
        int n = 4;
        for (HANDLE *h : {front, front2, rear}) {
            if (*h != nullptr) {
                HGLOBAL out = nullptr;
                const int made = ResampleImage200to100(*h, &out);
                if (int32_t rc = Replace(h, made, out, false); rc != 0)
                    return fail(n, rc);
            }
            // Counted for a missing image too, so a number keeps its meaning: 4 is the front, 5
            // the second front and 6 the rear, even when there is no second front.
            ++n;
        }
    }
    if (p.colourToGrey) {
        int n = 7;
        for (HANDLE *h : {front, rear}) {
            if (*h != nullptr) {
                HGLOBAL out = nullptr;
                const int made = ConvertImageColorTo256Gray(*h, &out);
                if (int32_t rc = Replace(h, made, out, true); rc != 0)
                    return fail(n, rc);
            }
            ++n;
        }
    }
    if (p.to120Dpi == 1 || p.to120Dpi == 2) {
        int n = 9;
        for (HANDLE *h : {front, rear}) {
            if (*h != nullptr) {
                HGLOBAL out = nullptr;
                StartElapsedTime();
                const int made = ResampleImage200to120(*h, &out);
                GetElapsedTime();
                if (int32_t rc = Replace(h, made, out, true); rc != 0)
                    return fail(n, rc);
                // Value 2 also asks for 16 greys. This works on the image already in the slot, so
                // no Replace follows.
                if (p.to120Dpi == 2 && ConvertImage256To16Gray(*h) != 0)
                    return fail(n, -1);
            }
            ++n;
        }
    }
    return 0;
}

// Scan modes whose images are made bitonal before they go into a file of format 25, 27, 28 or 29,
// unless the run has already converted them.
bool IsGreyUnitMode(int16_t m)
{
    switch (m) {
    case 2: case 3: case 4: case 5: case 8: case 9: case 14: case 15: case 20: case 21:
    case 40: case 41: case 42: case 44: case 45: case 46:
        return true;
    default:
        return false;
    }
}

using OutsideSaveFn = int32_t (*)(void *record);

#pragma pack(push, 1)
// The save record of the outside image library's entry points.
struct OutsideSaveRecord {
    int32_t quality;
    uint32_t image;
    char fileName[1024];
    int32_t Type;
    int32_t SaveMode;
    int32_t PageNumber;
    uint8_t rest[8];
};
#pragma pack(pop)
static_assert(sizeof(OutsideSaveRecord) == 1052);

// One file; 0 or the step's error reply.
int32_t SaveOne(const Qx6xxRunParams &p, HANDLE image, const char *name, int step)
{
    const char *serial = Qx6xx().serialNumber;
    SaveImageRecord r = DrvRunSaveRecord<SaveImageRecord>(p, image, name, serial);
    // Each kind of file has its own error reply: -12 for JPEG, -27 for BMP, -129 for PNG and -28
    // for TIFF. A format not listed here is written as TIFF.
    switch (p.FileFormat) {
    case 10: {
        const int32_t rc = WmSaveJPEG(&r);
        TraceText("SalvataggioImmagini_Qx6xx( JPEG reply = %d )", rc);
        return rc == 0 ? 0 : -12;
    }
    case 11: {
        // Signing comes before the write, so the file holds the signed image. The snapshot keeps
        // the on flag and the key together for this image.
        const SigningState sig = SigningSnapshot();
        if (sig.on)
            SignDIBImage(image, sig.key, sig.keyBits, serial);
        // An unwritten file is an error: -27 reaches the host as -18, the
        // BMP write failure of the other drivers' runs.
        return SaveDIBimage(image, name) == 1 ? 0 : kBmpNotWritten;
    }
    case 75: {
        const int32_t rc = WmSavePNG(&r);
        static constexpr const char *kWhat[4] = {"front", "back", "front 2", "back 2"};
        TraceText("SalvataggioImmagini_Qx6xx( PNG %s reply = %d )", kWhat[step], rc);
        return rc == 0 ? 0 : -129;
    }
    default: {
        HANDLE bw = nullptr;
        const bool bitonal = p.FileFormat == 25 || p.FileFormat == 27 || p.FileFormat == 28 || p.FileFormat == 29;
        // The bitonal image is a temporary for the file alone: the original is kept, because
        // SaveImage 6 still hands it to the host. If the conversion fails, bw is null again and
        // the image is saved as it came.
        if (bitonal && IsGreyUnitMode(p.UnitScanMode) && !p.bwFromGrey) {
            const Qx6xxBinarization b = Qx6xx().binarization;
            // Steps run front, rear, second front, second rear, so the odd ones, 1 and 3, are rear
            // images.
            ConvertBWRecord c{(step & 1) ? kSideRear : kSideFront, b.method, image, &bw,
                              static_cast<uint16_t>(b.threshold), b.margin};
            if (WmConvertImageToBW(&c) != 0 && bw != nullptr)
                FreeImage(&bw);
            if (bw != nullptr)
                r.hImage = bw;
        }
        TraceText("SalvataggioImmagini_Qx6xx( %s )", name);
        const int32_t rc = WmSaveTIFF(&r);
        // Freed only after the TIFF is written, since the save record points at it until then.
        FreeImage(&bw);
        TraceText(step < 2 ? "SalvataggioImmagini_Qx6xx( TIFF reply = %d )" : "SalvataggioImmagini_Qx6xx( reply = %d )",
                  rc);
        return rc == 0 ? 0 : -28;
    }
    }
}

} // namespace

bool Qx6xxImageFileName(const char *base, uint16_t counter, int step, int16_t fileFormat, char *out, size_t size)
{
    return RunImageFileName(base, counter, step, DrvImageFileExtension(fileFormat), out, size);
}

bool Qx6xxOcrWindow(int16_t origin, float posX, float posY, float sizeW, float sizeH, int32_t imageWidth,
                    int32_t xPelsPerMeter, float *x, float *y, float *w, float *h)
{
    int margin = 0;
    const int dpiInt = DpiOf(xPelsPerMeter, &margin);
    const float dpi = static_cast<float>(dpiInt);
    const float width = static_cast<float>(imageWidth);
    // Origin 10 measures in millimetres from the right edge. On a 1600 pixel wide image at 200
    // dpi, posX 25.4 and sizeW 50.8 give r = 200 and w = 400, so x = 1600 - 600 = 1000. This needs
    // a known resolution, otherwise the result is false.
    if (origin == 10) {
        if (dpiInt == 0)
            return false;
        // -1 stands for a default: the margin for posX, and for sizeW the width left of that
        // position less 16 pixels. A sizeH of exactly 42 is taken as 42 pixels, not millimetres.
        const float r = posX == -1.0f ? static_cast<float>(margin) : posX * dpi / 25.4f;
        *w = sizeW == -1.0f ? width - r - 16.0f : sizeW * dpi / 25.4f;
        *x = width - (r + *w);
        *y = posY * dpi / 25.4f;
        *h = sizeH == 42.0f ? 42.0f : sizeH * dpi / 25.4f;
    } else if (origin == 20) {
        // Origin 20 measures in inches, also from the right edge. At 200 dpi and a width of 1600,
        // posX 1 and sizeW 2 give w = 400 and x = 1000. Origin 0 takes pixels from the left and
        // works without a known resolution unless sizeW is -1.
        if (dpiInt == 0)
            return false;
        *w = dpi * sizeW;
        *y = dpi * posY;
        *h = dpi * sizeH;
        *x = width - (dpi * posX + *w);
    } else if (origin == 0) {
        *x = posX;
        *y = posY;
        *h = sizeH;
        *w = sizeW != -1.0f ? sizeW : dpiInt == 100 ? width - 20.0f : dpiInt == 200 ? width - 40.0f : 0.0f;
    } else {
        return false;
    }
    // Brings an oversized window back onto the image: at a width of 1600, w = 1700 becomes 1598,
    // and an x of 0 or less becomes 2, so the window ends at 1600.
    if (*w >= width)
        *w = width - 2.0f;
    if (*x <= 0.0f)
        *x = 2.0f;
    return true;
}

// SaveImage decides who owns the images afterwards: 4 writes files and frees the images, 5 moves
// the handles into the record, 6 does both. After a save error the handles stay in the slots, and
// the caller frees them.
int32_t SalvataggioImmagini_Qx6xx(uint8_t index, uint16_t file, HANDLE *front, HANDLE *rear, HANDLE *front2,
                                  HANDLE *rear2)
{
    Qx6xxRunState &run = Qx6xxRun();
    const Qx6xxRunParams &p = run.params;
    RunDoc &rec = run.ring.records[index];
    const bool hasFront = p.Side == 'F' || p.Side == 'X';
    const bool hasRear = p.Side == 'B' || p.Side == 'X';
    HANDLE *slots[4] = {front, rear, front2, rear2};
    char *names[4] = {rec.FilenameFront, rec.FilenameBack, rec.FilenameFront2, rec.FilenameBack2};
    const bool covered[4] = {hasFront, hasRear, hasFront, hasRear};
    if (p.SaveImage == 4 || p.SaveImage == 6) {
        for (int i = 0; i < 4; ++i) {
            // The name is emptied first, so an image that is absent or not asked for by Side does
            // not show a name left in the record.
            names[i][0] = 0;
            if (!covered[i] || *slots[i] == nullptr)
                continue;
            char name[kQx6xxNameField];
            if (!Qx6xxImageFileName(p.BaseFilename, file, i, p.FileFormat, name, sizeof name))
                continue;
            const int32_t rc = SaveOne(p, *slots[i], name, i);
            // Names are handed out as written: with backslashes they would
            // name no file here.
            std::memcpy(names[i], name, sizeof name);
            if (rc != 0) {
                // The failing file keeps its name in the record while the names after it are
                // emptied. Files already written stay on disk.
                for (int k = i + 1; k < 4; ++k)
                    names[k][0] = 0;
                return rc;
            }
        }
    }
    // Nulling the slot passes ownership to the record: the caller's FreeAll would otherwise free
    // an image the host is about to receive. Fields without an image are set to null.
    if (p.SaveImage == 5 || p.SaveImage == 6) {
        HANDLE *fields[4] = {&rec.FrontImage, &rec.BackImage, &rec.FrontImage2, &rec.BackImage2};
        for (int i = 0; i < 4; ++i) {
            *fields[i] = nullptr;
            if (covered[i] && *slots[i] != nullptr) {
                *fields[i] = *slots[i];
                *slots[i] = nullptr;
            }
        }
    } else if (p.SaveImage == 4) {
        for (HANDLE *h : slots)
            FreeImage(h);
    }
    return 0;
}

namespace {

// The digital endorsement loaded last, drawn onto the images of its side.
void DigitalEndorsement(HANDLE front, HANDLE rear)
{
    // Works on a copy of the endorsement settings; with none active the images stay untouched.
    const DigitalPrint_Qx6xx d = Qx6xxDigitalPrint();
    if (d.active == 0)
        return;
    DrvDrawDigitalPrint(d, static_cast<uint16_t>(d.mode), front, rear, WmDigitalPrint);
}

} // namespace

void Qx6xxBuildDocument(uint8_t index, uint16_t file, RunImages &images)
{
    Qx6xxRunState &run = Qx6xxRun();
    const Qx6xxRunParams &p = run.params;
    TraceText("DoOCRandConvertion(ini) - infoIndex %d, indexFile = %d", index, file);
    RunDoc &rec = run.ring.records[index];
    // Drawn before OCR, conversion and saving, so the endorsement is part of whatever is stored or
    // handed over.
    if (p.Validate == 2)
        DigitalEndorsement(images.front, images.rear);
    int32_t rc = 0;
    // OCR comes before the conversions, which may change the resolution and depth of the image. An
    // OCR error also skips conversion and saving.
    if (IsOcrCodeline(p.CodeLine) && images.front != nullptr) {
        rc = ReadOcr(p, images.front, rec, index);
        if (rc != 0)
            TraceText("DoOCRandConvertion( error 1 ) - infoIndex %d", index);
    }
    int step = 0;
    if (rc == 0)
        rc = Conversions(p, &images.front, &images.front2, &images.rear, index, &step);
    if (rc == 0) {
        rc = SalvataggioImmagini_Qx6xx(index, file, &images.front, &images.rear, &images.front2, &images.rear2);
        if (rc != 0)
            TraceText("DoOCRandConvertion( error 11 ) - infoIndex %d", index);
    }
    // Runs after success and failure alike. Handles given to the record are already null in
    // images, so only what nobody took over is freed.
    images.FreeAll();
    if (rc == 0) {
        // fetch_add returns the count before this document, so with the counter at 4 the record
        // gets NrDoc 4 and the counter becomes 5. A failed document takes no number.
        const int32_t nr = run.nrDocProcessed.fetch_add(1);
        TraceText("DoOCRandConvertion(end) - Qx6xx_NrDocProcessed = %ld, infoIndex = %d", static_cast<long>(nr),
                  index);
        rec.NrDoc = nr;
    } else {
        // The error is kept twice, in the record for this document and in lastReply for the run,
        // before the loop is told to stop.
        rec.Reply = static_cast<int16_t>(rc);
        run.lastReply.store(rc);
        run.stopLoop.store(1);
    }
    // A document that failed here still counts: the loop must not wait for it.
    run.complete.store(static_cast<uint8_t>(index + 1), std::memory_order_release);
}
