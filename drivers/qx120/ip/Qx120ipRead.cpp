// QX120 IP runs and image reads: the run start (the unit feeds by itself),
// the next document with its codeline and images, the images of the last
// document, and the driver tables' IP members.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "ImgPost.h"
#include "QxWin.h"
#include "ReplyTranslate.h"
#include "ip/Qx120ipFront.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"
#include "DrvDecoders.h"

namespace {

// The begin call can answer this; the run start then writes one extra trace line before it returns
// the value unchanged.
constexpr int16_t kBusy = -11;
constexpr int16_t kNotOpen = -30;
// Size in bytes that the callers' CodelineHW, CodelineSW and BarCode buffers must have. Nothing
// here can measure them, so a shorter buffer would be written past its end.
constexpr size_t kTextField = 256;

// Accepts 1 to 5, 10 to 13, 34 and 35. The last two never reach the unit as such: the run start
// sends mode 5 for them and notes a resample instead.
bool ValidScanMode(int16_t m) { return (m >= 1 && m <= 5) || (m >= 10 && m <= 13) || m == 34 || m == 35; }
// The zero test must come first, because strchr also finds the terminating zero of its string and
// would take a side of '\0' for a colour side.
bool ColourSide(char s) { return s != '\0' && std::strchr("GCYHDWIEZ", s) != nullptr; }
// Of these, 8 and 10 are the formats for which the run start also passes the quality on to the
// unit.
bool FileFormatKnown(int16_t f) {
    return f == 3 || f == 8 || f == 10 || f == 11 || f == 25 || f == 27 || f == 28 || f == 29;
}
// The types are character codes: 65 to 67 are 'A' to 'C', 69 to 71 are 'E' to 'G', and 88 is 'X'.
// ReadOcr uses the number directly as a font letter, so 68 ('D') must stay out unless the
// recogniser gets such a font.
bool OcrType(int16_t t) { return (t >= 65 && t <= 67) || (t >= 69 && t <= 71) || t == 88; }

// "\\10.0.0.5\share" keeps the address and the backslash behind it; every
// other backslash becomes '/'; the folder ends with '/'.
bool BasePath(const char *directory, const char *base, char *out, size_t size) {
    std::string dir(directory != nullptr ? directory : "");
    size_t from = 0;
    // Only a digit after the two backslashes marks an address. A share named by letters leaves
    // from at 0, so its leading backslashes are turned into slashes too.
    if (dir.size() > 2 && dir[0] == '\\' && dir[1] == '\\' && std::isdigit(static_cast<unsigned char>(dir[2]))) {
        from = 2;
        while (from < dir.size() && (std::isdigit(static_cast<unsigned char>(dir[from])) || dir[from] == '.'))
            ++from;
        // A slash straight after the address is turned into a backslash, so both spellings of the
        // share give the same path.
        if (from < dir.size() && dir[from] == '/') {
            dir[from] = '\\';
            ++from;
        } else if (from < dir.size() && dir[from] == '\\') {
            ++from;
        }
    }
    // Starts behind the address part, otherwise the backslashes kept above would be converted as
    // well.
    for (size_t i = from; i < dir.size(); ++i)
        if (dir[i] == '\\')
            dir[i] = '/';
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    // snprintf returns the length the whole path needs, without its terminator. A result equal to
    // size therefore already means a cut path, and the caller must not use out when this returns
    // false.
    const int n = std::snprintf(out, size, "%s%s", dir.c_str(), base);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Setting the handle to null after the free makes a second call harmless. The read functions rely
// on this: they null each handle they have given to the caller, then call this for both.
void FreeHandle(HANDLE *h) {
    if (h != nullptr && *h != nullptr) {
        GlobalFree(*h);
        *h = nullptr;
    }
}

// ---- the codeline read from the front image ----


// The recogniser's read options: space mode, then the read type.
#pragma pack(push, 1)
struct OcrOptions {
    // With packing of 1 the read type sits at offset 4 and the whole structure is 5 bytes. The
    // recogniser gets it by address, so fields must not be reordered or padded.
    int32_t space;
    // 'N' for the ordinary types, 'X' for type 88.
    uint8_t readType;
};
#pragma pack(pop)

// Decoder buffers are one byte longer than this and start zeroed, and strnlen stops at this bound,
// so a length is found even if the decoder fills the text without ending it.
constexpr size_t kDecoderText = 1024;

// A decoder's text into a caller's field of kTextField bytes, cut to it.
void CopyText(char *to, const char *from, size_t n) {
    // Callers may pass null for a text they don't want. Otherwise at most 255 bytes are copied and
    // the terminator follows: a text of 300 bytes loses its last 45.
    if (to == nullptr)
        return;
    n = std::min(n, kTextField - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Cuts towards zero and does not round: 10.9 becomes 10 and -1.5 becomes -1.
int32_t Whole(float v) { return static_cast<int32_t>(v); }

// Without the library entry the answer is 0 and barcode stays as the caller cleared it. The run
// start refuses barcode types with -17 when the module is absent.
int32_t ReadBarcode(const Qx120ipConnection &c, HANDLE front, char *barcode) {
    auto fn = reinterpret_cast<DrvBarDecodeFn>(QxLibraryEntry(QxLib::Stripex, "BAR_DecodeFileBmp"));
    if (fn == nullptr)
        return 0;
    char text[kDecoderText + 1] = {};
    // The window goes to the decoder as the run start stored it, only cut to whole numbers;
    // windowUnit plays no part here, unlike in ReadOcr.
    const int rc = fn(front, 0, Whole(c.window[0]), Whole(c.window[1]), Whole(c.window[2]), Whole(c.window[3]),
                      c.codelineType, text);
    // Copied before the return code is translated, so whatever text the decoder left reaches the
    // caller even when the answer is an error.
    CopyText(barcode, text, strnlen(text, kDecoderText));
    return ConvertiReplyBarcode(rc);
}

// Reads on a straightened copy when one can be made and on the front image itself otherwise. The
// front image stays the property of the caller; only the copy is freed here.
int32_t ReadOcr(const Qx120ipConnection &c, HANDLE front, char *codelineSW) {
    auto decode = reinterpret_cast<DrvDecodeCharFn>(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"));
    if (decode == nullptr)
        return 0;
    HANDLE copy = StraightenForRead(front);
    HANDLE read = copy != nullptr ? copy : front;
    // The handle is used directly as the address of the bitmap header, with no GlobalLock, so
    // images must come from fixed global memory.
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(read);
    // 3937 pixels per metre is 100 dpi. Every other value is taken as 200 dpi, so an image at a
    // third resolution would get a wrongly placed window.
    const float dpi = bih->biXPelsPerMeter == 3937 ? 100.0f : 200.0f;
    float x = c.window[0], y = c.window[1], w = c.window[2];
    // Unit 10 is millimetres and unit 20 is inches, both scaled to pixels: 10 mm at 200 dpi is 10
    // * 200 / 25.4 = 78.7, cut to 78 in the call. With unit 0 the window is passed on as given and
    // x is not turned round.
    if (c.windowUnit == 10 || c.windowUnit == 20) {
        const float scale = c.windowUnit == 10 ? dpi / 25.4f : dpi;
        const float margin = dpi == 100.0f ? 8.0f : 16.0f;
        // In millimetres an x of exactly -1 means "start at the margin", and a width of 0 or less
        // means "up to the opposite margin". At 200 dpi on an image 1720 pixels wide, x becomes 16
        // and w becomes 1720 - 16 - 16 = 1688.
        x = c.window[0] == -1.0f && c.windowUnit == 10 ? margin : x * scale;
        y *= scale;
        // Needs the x already in pixels from the line above, so the order of these two assignments
        // matters.
        w = w <= 0.0f && c.windowUnit == 10 ? static_cast<float>(bih->biWidth) - x - margin : w * scale;
        // Measured from the image's right edge.
        x = static_cast<float>(bih->biWidth) - (x + w);
    }
    // Type 65 gives the font "AN". Type 88 is the exception: it asks for font "EF" with read type
    // 'X'.
    char font[3] = {static_cast<char>(c.codelineType), 'N', '\0'};
    OcrOptions options{1, 'N'};
    if (c.codelineType == 88) {
        font[0] = 'E';
        font[1] = 'F';
        options.readType = 'X';
    }
    char text[kDecoderText + 1] = {};
    // The height is not scaled with the rest: for these types the run start has already replaced
    // it by 42.
    const int32_t rc = decode(read, font, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                              static_cast<int16_t>(c.window[3]), &options, text, nullptr);
    TraceText("QX120_GetDocData( OCR rc = %d )", rc);
    // front must not be freed in its place when no copy was made, since GetDocData still
    // resamples, saves or hands it out.
    if (copy != nullptr)
        GlobalFree(copy);
    CopyText(codelineSW, text, strnlen(text, kDecoderText));
    return ConvertiReplyOcrDecode(rc);
}

int32_t ReadPdf417(HANDLE front, char *codelineSW) {
    auto fn = reinterpret_cast<DrvPdfDecodeFn>(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp"));
    if (fn == nullptr)
        return 0;
    // The helper writes straight into the caller's field and is told its size, so there is no
    // local buffer to cut down here.
    const int32_t rc = DrvReadPdf417Result(fn, front, codelineSW, kTextField);
    return rc != 0 ? ConvertiReplyPdf417(rc) : 0;
}

// The run's software read of the front image: 0 when it has none.
int32_t ReadCodeline(const Qx120ipConnection &c, HANDLE front, char *codelineSW, char *barcode) {
    // A run that takes no front image still answers 0 here, so the lack of a codeline is not an
    // error.
    if (front == nullptr)
        return 0;
    // Barcode types are the ones whose text goes to barcode; the other readers fill codelineSW.
    if (c.codelineType >= 50 && c.codelineType <= 52)
        return ReadBarcode(c, front, barcode);
    if (OcrType(c.codelineType))
        return ReadOcr(c, front, codelineSW);
    // A run started with type 2 arrives here too, because the run start stores it as 60.
    if (c.codelineType == 60)
        return ReadPdf417(front, codelineSW);
    return 0;
}

} // namespace

// ---- run start ------------------------------------------------------------------------------------------------------

int32_t QX120Eth_AutoDocHandle(int16_t handle, HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                               int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                               const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                               float sizeW, float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                               int16_t Beep, int32_t SaveMode, int32_t PageNumber, int16_t MeasureDoc, int32_t, void *,
                               void *) {
    static const char *const kName = "QX120Eth_AutoDocHandle";
    TraceText("QX120Eth_AutoDocHandle( FrontStamp = %d, Validate = %d, CodeLine = %d, ScanMode = %d, NumDocument = %d, "
              "ClearBlack = %d, Side =%d, WaitTimeout = %d, Beep = %d)",
              Stamp, Validate, CodeLine, ScanMode, NumDocument, ClearBlack, Side, WaitTimeout, Beep);
    // Checks everything first, then stores the run's settings in the connection, then sends the
    // command. The order of the checks decides which error a caller with several bad arguments
    // sees, and a closed connection is reported only after the arguments have passed.
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr) {
        if (answer == kBusy)
            TraceText("QX120_AutoDocHandleEx");
        return answer;
    }
    // Once Qx120ipBegin has given a connection, each way out must pass through Qx120ipEnd once;
    // the refusals below do it through this helper.
    auto fail = [&](int32_t r, const char *tag) {
        TraceText("%s", tag);
        return Qx120ipEnd(*c, kName, r);
    };
    if (Stamp != 0 && Stamp != 1)
        return fail(-9, "QX120_AutoDocHandleEx 3");
    if (Validate != 0 && Validate != 1)
        return fail(-9, "QX120_AutoDocHandleEx 4");
    int16_t codeline = CodeLine;
    const bool ocr = OcrType(CodeLine);
    const bool barcode = CodeLine >= 50 && CodeLine <= 52;
    // Must be checked before the feed starts: ReadOcr answers 0 when its entry is missing, so a
    // run without the library would look successful while its codelines stayed empty.
    if (ocr && QxLibraryModule(QxLib::DvkDecod) == nullptr)
        return fail(-17, "QX120_AutoDocHandleEx 5");
    // Types 2 and 60 share one software reader. Only the local value changes, and CodeLine keeps
    // what the caller passed for the command block.
    if (CodeLine == 2 || CodeLine == 60) {
        if (QxLibraryModule(QxLib::DvkPdf) == nullptr)
            return fail(-17, "QX120_AutoDocHandleEx 6");
        codeline = 60;
    }
    if (barcode && QxLibraryModule(QxLib::Stripex) == nullptr)
        return fail(-17, "QX120_AutoDocHandleEx 7");
    if (!ocr && !barcode && codeline != 60 && CodeLine != 0 && CodeLine != 1 && CodeLine != 21 && CodeLine != 22)
        return fail(-42, "QX120_AutoDocHandleEx 8");
    // The heights are compared exactly, so callers must pass the float values 0.41 (inches) or
    // 10.5 (millimetres, or unit 0). Another height or pairing is refused with -56 before the
    // general unit check can answer -55.
    if (ocr && !((sizeH == 0.41f && MeasureDoc == 20) || (sizeH == 10.5f && (MeasureDoc == 0 || MeasureDoc == 10))))
        return fail(-56, "QX120_AutoDocHandleEx 10");
    if (MeasureDoc != 0 && MeasureDoc != 10 && MeasureDoc != 20)
        return fail(-55, "QX120_AutoDocHandleEx 9");
    if (!ValidScanMode(ScanMode))
        return fail(-44, "QX120_AutoDocHandleEx 11");
    if (ClearBlack != 0 && ClearBlack != 1)
        return fail(-9, "QX120_AutoDocHandleEx 12");
    // A colour side is answered with the positive code 13 and sends nothing. Its letter is
    // remembered in side, but runSide is left alone, so the settings of the run in progress keep
    // matching its images.
    if (ColourSide(Side)) {
        c->side = Side;
        return fail(13, "QX120_AutoDocHandleEx 13");
    }
    if (Side != 'N' && Side != 'F' && Side != 'B' && Side != 'X')
        return fail(-33, "QX120_AutoDocHandleEx 14");
    if (SaveImage < 4 || SaveImage > 8)
        return fail(-67, "QX120_AutoDocHandleEx 15");
    if (SaveImage == 8 && (Quality < 1 || Quality > 100))
        return fail(-50, "QX120_AutoDocHandleEx 18");
    // Modes 4 and 6 write files; modes 5 and 6 hand out image handles. The library, base name and
    // format are therefore checked only for 4 and 6.
    const bool files = SaveImage == 4 || SaveImage == 6;
    if (files && QxLibraryModule(QxLib::Pixkit) == nullptr)
        return fail(-17, "QX120_AutoDocHandleEx 16");
    if (files && (BaseFilename == nullptr || BaseFilename[0] == '\0'))
        return fail(-49, "QX120_AutoDocHandleEx 17");
    // Format 10 has its own quality range of 2 to 255, while mode 8 above allows 1 to 100.
    if (files && FileFormat == 10 && (Quality < 2 || Quality > 255))
        return fail(-50, "QX120_AutoDocHandleEx 18");
    if (files && !FileFormatKnown(FileFormat))
        return fail(-51, "QX120_AutoDocHandleEx 19");
    if (WaitTimeout != 'G' && WaitTimeout != 'W')
        return fail(-40, "QX120_AutoDocHandleEx 20");
    if (Beep != 0 && Beep != 1)
        return fail(-45, "QX120_AutoDocHandleEx 21");
    if (c->open.load() == 0) {
        TraceText("QX120_AutoDocHandleEx");
        return fail(kNotOpen, "QX120_AutoDocHandleEx 22");
    }
    char path[kQx120ipPathSize] = {};
    // A path that does not fit gets the same answer as a missing base name. Building it before the
    // first store leaves the earlier run's settings whole on refusal.
    if (files && !BasePath(DirectoryFile, BaseFilename, path, sizeof path))
        return fail(-49, "QX120_AutoDocHandleEx 17");
    // These settings are what GetDocData and the image reads work from for each later document, so
    // they must be in place before the command makes the unit feed.
    c->codelineType = codeline;
    c->window[0] = pos_x;
    c->window[1] = pos_y;
    c->window[2] = sizeW;
    // For the recogniser types the accepted height serves only as a check; the recogniser always
    // gets 42.
    c->window[3] = ocr ? 42.0f : sizeH;
    c->windowUnit = MeasureDoc;
    // Modes 35 and 34 choose resample kinds 1 and 2, and 0 stands for the other modes. The unit
    // itself scans in mode 5 for both, which is also what RawToDib_Qx120ip is told.
    c->res120Dpi = ScanMode == 35 ? 1 : ScanMode == 34 ? 2 : 0;
    c->scanMode = ScanMode == 34 || ScanMode == 35 ? 5 : ScanMode;
    c->clearBlack = ClearBlack;
    c->side = Side;
    // GetDocData goes by runSide, not side, because side can also be changed by a run start that
    // was refused.
    c->runSide = Side;
    c->saveImage = SaveImage;
    c->fileFormat = FileFormat;
    c->quality = Quality;
    c->saveMode = SaveMode;
    c->pageNumber = PageNumber;
    // Copied even without files: path is then all zeros, which wipes the folder of an earlier run.
    std::memcpy(c->basePath, path, sizeof path);
    c->savedDocCount = 0;
    Qx120ipRunBlock a;
    a.jpeg = SaveImage == 8;
    a.frontStamp = static_cast<uint16_t>(Stamp);
    a.validate = static_cast<uint16_t>(Validate);
    // The unit gets the caller's own type, so 2 is sent as 2 although the connection holds 60.
    a.codeLine = static_cast<uint16_t>(CodeLine);
    a.scanMode = static_cast<uint16_t>(c->scanMode);
    a.numDocument = static_cast<uint16_t>(NumDocument);
    a.clearBlack = static_cast<uint16_t>(ClearBlack);
    a.side = static_cast<uint8_t>(Side);
    a.waitTimeout = static_cast<uint16_t>(WaitTimeout);
    a.beep = static_cast<uint16_t>(Beep);
    // The unit gets a quality for mode 8 and for file formats 8 and 10; otherwise it gets 0,
    // whatever the caller passed.
    a.quality = static_cast<uint16_t>(SaveImage == 8 || (files && (FileFormat == 8 || FileFormat == 10)) ? Quality : 0);
    const int16_t r = ETH_AutoDocHandle_Qx120ip(static_cast<uint16_t>(handle), a);
    TraceText("QX120Eth_AutoDocHandle end");
    return Qx120ipEnd(*c, kName, r);
}

// ---- next document --------------------------------------------------------------------------------------------------

int32_t QX120Eth_GetDocData(int16_t handle, HWND, char *FilenameFront, char *FilenameBack, void *, void *,
                            HANDLE *FrontImage, HANDLE *BackImage, void *, void *, char *CodelineSW, char *CodelineHW,
                            char *BarCode, char *CodelinesOptical, int16_t *Reserved3, int32_t *NrPrinted,
                            int32_t *Reserved4, void *) {
    static const char *const kName = "QX120Eth_GetDocData";
    // Fetches one document, converts its sides, reads the codeline, resamples, then saves or hands
    // out. It depends on the settings stored by the last accepted run start.
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, kName, answer);
    if (c == nullptr) {
        return answer;
    }
    // Outputs are cleared once the connection is held, so each later failure leaves nulls and
    // empty texts. If Qx120ipBegin fails, they keep their old contents.
    for (HANDLE *h : {FrontImage, BackImage})
        if (h != nullptr)
            *h = nullptr;
    for (char *t : {FilenameFront, FilenameBack, CodelineSW, CodelineHW, BarCode, CodelinesOptical})
        if (t != nullptr)
            t[0] = '\0';
    if (Reserved3 != nullptr)
        *Reserved3 = 0;
    if (NrPrinted != nullptr)
        *NrPrinted = 0;
    if (Reserved4 != nullptr)
        *Reserved4 = 0;
    TraceText("QX120_GetDocData(hConnect = %d, FilenameFront = %p, FilenameBack = %p, FrontImage = %p, BackImage = %p, "
              "CodelineSW = %p, CodelineHW = %p )",
              handle, static_cast<void *>(FilenameFront), static_cast<void *>(FilenameBack),
              static_cast<void *>(FrontImage), static_cast<void *>(BackImage), static_cast<void *>(CodelineSW),
              static_cast<void *>(CodelineHW));
    HANDLE front = nullptr, rear = nullptr;
    const int16_t status = ETH_GetDocData_Qx120ip(static_cast<uint16_t>(handle), CodelineHW,
                                                  CodelineHW != nullptr ? kTextField : 0, c->runSide, &front, &rear);
    // Status 7 still comes with a document to process. It is kept aside and becomes the answer at
    // the end only if nothing else went wrong.
    if (status != 0 && status != 7)
        return Qx120ipEnd(*c, kName, status);
    // The first step that fails is the answer; a later one cannot hide it.
    int32_t reply = 0;
    // The argument is evaluated before the call, so a step's work is done even after an earlier
    // failure; only its result is then ignored.
    auto step = [&](int32_t r) {
        if (reply == 0 && r != 0)
            reply = r;
    };
    if (c->runSide == 'F' || c->runSide == 'X')
        step(RawToDib_Qx120ip('F', c->scanMode, c->clearBlack, &front));
    if (c->runSide == 'B' || c->runSide == 'X')
        step(RawToDib_Qx120ip('B', c->scanMode, c->clearBlack, &rear));
    // A codeline the decoder cannot read is the answer, yet the document's
    // images are saved and handed out as for any other.
    const bool built = reply == 0;
    // Must run before the resample, because ReadOcr works out its window for 100 or 200 dpi only.
    // It bypasses step so that a failed read does not block the saving below.
    const int32_t decoded = built ? ReadCodeline(*c, front, CodelineSW, BarCode) : 0;
    step(Qx120ipResample(c->res120Dpi, &front));
    step(Qx120ipResample(c->res120Dpi, &rear));
    // A failed save sets reply, so in mode 6 the handles are not given out either and are freed
    // further down.
    if (reply == 0 && (c->saveImage == 4 || c->saveImage == 6)) {
        const int32_t saved = SalvataggioImmagini_Qx120ip(*c, &front, &rear, FilenameFront, FilenameBack);
        // Counts saved documents only; a failed save leaves the number as it was.
        if (saved == 0)
            ++c->savedDocCount;
        step(saved);
    }
    if (reply == 0 && (c->saveImage == 5 || c->saveImage == 6)) {
        // Ownership passes to the caller here, and the local is nulled so that the free below
        // skips it. If the caller gave no pointer, the image stays local and is freed.
        if (FrontImage != nullptr && (c->runSide == 'F' || c->runSide == 'X')) {
            *FrontImage = front;
            front = nullptr;
        }
        if (BackImage != nullptr && (c->runSide == 'B' || c->runSide == 'X')) {
            *BackImage = rear;
            rear = nullptr;
        }
    }
    FreeHandle(&front);
    FreeHandle(&rear);
    TraceText("Handle immagine -*- FrontImage = %p", FrontImage != nullptr ? *FrontImage : nullptr);
    TraceText("Handle immagine -*- BackImage = %p", BackImage != nullptr ? *BackImage : nullptr);
    // The read came before the resample and the save, so its error takes precedence over theirs.
    if (built && decoded != 0)
        reply = decoded;
    if (status == 7 && reply == 0)
        reply = 7;
    return Qx120ipEnd(*c, kName, reply);
}

// ---- images of the last document ------------------------------------------------------------------------------------

namespace {

// Returns 1 to go on. With another value it has already ended the connection, so the caller must
// return at once and not end it again. The image pointers are cleared only after ClearBlack and
// Side pass, so -32, -33 and 13 leave them untouched.
int32_t CheckImageArgs(Qx120ipConnection &c, int16_t ClearBlack, char Side, HANDLE *front, HANDLE *rear,
                       const char *name) {
    if (ClearBlack != 0 && ClearBlack != 1)
        return Qx120ipEnd(c, name, -32);
    if (Side != 'F' && Side != 'B' && Side != 'X')
        return Qx120ipEnd(c, name, ColourSide(Side) ? 13 : -33);
    for (HANDLE *h : {front, rear})
        if (h != nullptr)
            *h = nullptr;
    if (c.open.load() == 0)
        return Qx120ipEnd(c, name, kNotOpen);
    return 1;
}

// The blocks of the unit into images; on any failure nothing is handed out.
int32_t BuildImages(Qx120ipConnection &c, int16_t clearBlack, char side, HANDLE *front, HANDLE *rear) {
    int32_t reply = 0;
    HANDLE *both[2] = {front, rear};
    const char sides[2] = {'F', 'B'};
    for (int i = 0; i < 2; ++i) {
        // Sides that were not asked for or brought no block are skipped without an error.
        if (both[i] == nullptr || *both[i] == nullptr || (side != 'X' && side != sides[i]))
            continue;
        int32_t r = RawToDib_Qx120ip(sides[i], c.scanMode, clearBlack, both[i]);
        if (r == 0)
            r = Qx120ipResample(c.res120Dpi, both[i]);
        // The loop goes on after a failed side, but the first error is kept as the answer.
        if (reply == 0)
            reply = r;
    }
    // One bad side drops both, and FreeHandle nulls the handles, so the frees in ReadImages then
    // do nothing.
    if (reply != 0) {
        FreeHandle(front);
        FreeHandle(rear);
    }
    return reply;
}

} // namespace

namespace {

// The frame of the image reads: checks, the unit's blocks (fetch), the
// images built and handed out whole or not at all.
template <class Fetch>
int32_t ReadImages(int16_t handle, const char *name, const char *replyTrace, int16_t ClearBlack, char Side,
                   HANDLE *FrontImage, HANDLE *BackImage, Fetch fetch) {
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, name, answer);
    if (c == nullptr)
        return answer;
    if (const int32_t r = CheckImageArgs(*c, ClearBlack, Side, FrontImage, BackImage, name); r != 1)
        return r;
    HANDLE front = nullptr, rear = nullptr;
    const int16_t status = fetch(static_cast<uint16_t>(handle), &front, &rear);
    // replyTrace serves as the format string, so it must hold exactly one %d and no other
    // conversion.
    TraceText(replyTrace, status);
    // Unlike in GetDocData, status 7 gets no special treatment here: each value but 0 ends the
    // read.
    if (status != 0)
        return Qx120ipEnd(*c, name, status);
    const int32_t r = BuildImages(*c, ClearBlack, Side, &front, &rear);
    if (r == 0) {
        // A side the caller gave no pointer for stays in its local and is freed below.
        if (FrontImage != nullptr) {
            *FrontImage = front;
            front = nullptr;
        }
        if (BackImage != nullptr) {
            *BackImage = rear;
            rear = nullptr;
        }
    }
    FreeHandle(&front);
    FreeHandle(&rear);
    TraceText("QX120_ReadImage() *pm_readimage.FrontImage = %p)", FrontImage != nullptr ? *FrontImage : nullptr);
    TraceText("QX120_ReadImage() *pm_readimage.BackImage = %p)", BackImage != nullptr ? *BackImage : nullptr);
    return Qx120ipEnd(*c, name, r);
}

} // namespace

int32_t QX120Eth_ReadImage(int16_t handle, HWND, int16_t ClearBlack, char Side, HANDLE *FrontImage,
                           HANDLE *BackImage) {
    TraceText("QX120_ReadImage( ClearBlack = %d, Side = %c)", ClearBlack, Side);
    // The lambda captures by reference, which is fine because ReadImages calls it before returning
    // and does not keep it.
    return ReadImages(handle, "QX120Eth_ReadImage", "WmReadImage_Qx120ip() - ETH_ReadImage_Qx120ip( Reply %d )",
                      ClearBlack, Side, FrontImage, BackImage, [&](uint16_t h, HANDLE *f, HANDLE *r) {
                          return ETH_ReadImage_Qx120ip(h, static_cast<uint16_t>(ClearBlack), Side, f, r);
                      });
}

int32_t QX120ipReloadImage(HWND, int16_t ClearBlack, char Side, uint8_t kind, HANDLE *FrontImage, HANDLE *BackImage,
                           HANDLE *FrontImage2, HANDLE *BackImage2) {
    // The second pair of pointers is cleared before the connection is even looked up and receives
    // no image here; only the first pair is filled.
    for (HANDLE *h : {FrontImage2, BackImage2})
        if (h != nullptr)
            *h = nullptr;
    return ReadImages(static_cast<int16_t>(Qx120ip().currentConnection.load()), "QX120ipReloadImage",
                      "WmReloadImage_Qx120ip() - ETH_ReloadImage_Qx120ip( Reply %d )", ClearBlack, Side, FrontImage,
                      BackImage, [&](uint16_t h, HANDLE *f, HANDLE *r) {
                          return ETH_ReloadImage_Qx120ip(h, static_cast<uint16_t>(ClearBlack), Side, kind, f, r);
                      });
}

// The piece must lie inside 1720 by 864 pixels. For example, x = 1000 with width 800 is refused
// with -52, since 1000 is above 1720 - 800 = 920. The handle h is filled in by Qx120ipBeginOld.
int32_t QX120ipReadImagePiece(HWND, char Side, int32_t, int32_t x, int32_t y, int32_t width, int32_t height,
                              HANDLE *image) {
    static const char *const kName = "QX120_ReadImagePiece";
    TraceWrite(kName, 0, QX_TRACE_ENTRY);
    uint16_t h = 0;
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBeginOld(h, answer);
    if (c == nullptr)
        return answer;
    auto done = [&](int32_t r) { return Qx120ipEndOld(*c, kName, r); };
    if (Side != 'F' && Side != 'B')
        return done(-33);
    // Compared without sums: a host's huge origin must not overflow.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > 1720 || x > 1720 - width || height > 864 ||
        y > 864 - height)
        return done(-52);
    if (image == nullptr)
        return done(-53);
    *image = nullptr;
    if (c->open.load() == 0)
        return done(kNotOpen);
    HANDLE piece = nullptr;
    // The clear-black argument is fixed at 0 for pieces.
    const int16_t r = ETH_ReadPieceImage_Qx120ip(h, 0, Side, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                 static_cast<uint32_t>(width), static_cast<uint32_t>(height), &piece);
    TraceText("WmReadImagePiece_Qx120ip() - ETH_ReadImage_Qx120ip( Reply %d )", r);
    // The caller's pointer was nulled earlier, so on failure it stays null and whatever arrived is
    // freed.
    if (r == 0)
        *image = piece;
    else
        FreeHandle(&piece);
    return done(r);
}

// ---- the older form and the driver tables ----------------------------------------------------------------------------

namespace {

// Read anew for each call, so the forms below follow the connection that is current at that
// moment.
int16_t Current() { return static_cast<int16_t>(Qx120ip().currentConnection.load()); }

int32_t IpAutoDocHandleEx(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                          int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                          const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y, float sizeW,
                          float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout, int16_t Beep,
                          int32_t SaveMode, int32_t PageNumber, int16_t MeasureDoc, int32_t zero, void *cb2,
                          void *cb3) {
    return QX120Eth_AutoDocHandle(Current(), hWnd, Stamp, Validate, CodeLine, ScanMode, NumDocument, ClearBlack, Side,
                                  SaveImage, DirectoryFile, BaseFilename, pos_x, pos_y, sizeW, sizeH, Quality,
                                  FileFormat, WaitTimeout, Beep, SaveMode, PageNumber, MeasureDoc, zero, cb2, cb3);
}

int32_t IpGetDocData(HWND hWnd, char, int32_t *NrDoc, char *FilenameFront, char *FilenameBack, void *null1,
                     void *null2, HANDLE *FrontImage, HANDLE *BackImage, void *zero1, void *zero2, char *CodelineSW,
                     char *CodelineHW, char *BarCode, char *CodelinesOptical, int16_t *Reserved3, int32_t *NrPrinted,
                     int32_t *Reserved4, void *null3) {
    // The caller gets the count from before the increment. It moves on even if the fetch then
    // fails, and stays put when NrDoc is null.
    if (NrDoc != nullptr)
        *NrDoc = Qx120ip().getDocCounter.fetch_add(1);
    return QX120Eth_GetDocData(Current(), hWnd, FilenameFront, FilenameBack, null1, null2, FrontImage, BackImage,
                               zero1, zero2, CodelineSW, CodelineHW, BarCode, CodelinesOptical, Reserved3, NrPrinted,
                               Reserved4, null3);
}

} // namespace

// Each member is set by name, so a new member of the table stays unset until a line is added here
// or in Qx120ipFillServiceOps.
void Qx120ipFillOps(Qx120DriverOps &o) {
    o.IpOpen = QX120ipOpen;
    o.IpOpenDiagnostica = QX120ipOpenDiagnostica;
    o.IpClose = QX120ipClose;
    o.EthOpen = QX120Eth_Open;
    o.EthClose = QX120Eth_Close;
    o.SetIPAddress = QX120_SetIPAddress;
    o.IpIdentify = QX120ipIdentify;
    o.EthIdentify = QX120Eth_Identify;
    o.IpPeripheralStatus = QX120ipPeripheralStatus;
    o.EthPeripheralStatus = QX120Eth_PeripheralStatus;
    o.IpDocHandle = QX120ipDocHandle;
    o.EthDocHandle = QX120Eth_DocHandle;
    o.IpReadCodeline = QX120ipReadCodeline;
    o.EthReadCodeline = QX120Eth_ReadCodeline;
    o.IpReadImage = QX120ipReadImage;
    o.EthReadImage = QX120Eth_ReadImage;
    o.IpReset = QX120ipReset;
    o.EthReset = QX120Eth_Reset;
    o.IpReadBadge = QX120ipReadBadge;
    o.EthReadBadge = QX120Eth_ReadBadge;
    o.IpReadBadgeWithTimeout = QX120ipReadBadgeWithTimeout;
    o.EthReadBadgeWithTimeout = QX120Eth_ReadBadgeWithTimeout;
    o.IpSetSerialNumber = QX120ipSetSerialNumber;
    o.IpReadImagePiece = QX120ipReadImagePiece;
    Qx120ipFillServiceOps(o);
}

// The Ip members are the wrappers above, which supply the current connection. The Eth members take
// the handle from the caller and run the same code.
void Qx120ipFillRunOps(Qx120RunOps &o) {
    o.IpAutoDocHandleEx = IpAutoDocHandleEx;
    o.EthAutoDocHandle = QX120Eth_AutoDocHandle;
    o.IpGetDocData = IpGetDocData;
    o.EthGetDocData = QX120Eth_GetDocData;
}
