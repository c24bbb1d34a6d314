// The document runs themselves: the API's automatic run collected document
// by document, the one-document run with its release pass, and the
// ink-detector record of a document.
#include "DemoDocRuns.h"

#include "DemoDib.h"
#include "DemoFrame.h"
#include "DemoOperator.h"
#include "DemoRuns.h"
#include "DemoUnit.h"
#include "QxPort.h"
#include "QxWin.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>
#include <functional>
#include <ctime>
#include <sys/stat.h>

namespace qxw31 {

namespace {

// Size of the fixed text buffers here and the length passed with them to the reads; verdict()
// relies on its target being this large as well.
constexpr size_t kTextBytes = 256;
constexpr const char *kToolCaption = "Qxw31 tool test";

// Handles the events that are pending and returns. Handlers of the window can therefore run in the
// middle of a document run, wherever this is called.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Waits ms while the window keeps answering.
void PumpFor(int ms) {
    // Sleeps in slices of at most 20 ms with events handled before each: 50 becomes 20, 20 and 10.
    // The time spent in handlers is not counted, so the real wait can be longer.
    for (int left = ms; left > 0; left -= 20) {
        Pump();
        QThread::msleep(static_cast<unsigned long>(left < 20 ? left : 20));
    }
}

// The bits of ReadOptions as the runs use them: 0x01 the codeline read by the unit, 0x02 OCR on
// the front image, 0x04 the barcode of the chosen type, 0x08 PDF417, 0x10 and 0x20 the barcode
// types 61 and 62.
bool Has(const DemoSettings &s, uint8_t bit) { return (s.ReadOptions & bit) != 0; }

// Skips a null handle and leaves null behind, so the clean-up paths can call it for images that
// were not read or have already been released.
void Free(DemoContext &c, HANDLE &image) {
    if (image)
        c.port.QXFreeImage(nullptr, &image);
    image = nullptr;
}

// Takes a read's text into the list when it brought one.
void Take(BarcodeTexts &texts) {
    // Depends on next() giving the slot the read has just written to. An empty text is not
    // committed, so the slot stays free for the next read.
    if (char *at = texts.next(); at && *at)
        texts.commit();
}

// The list form of the texts: each with its NUL, then an empty one.
std::string ListOf(const BarcodeTexts &texts) {
    // "A" and "BC" become A, NUL, B, C, NUL, NUL; no texts at all give a single NUL. The string
    // holds embedded NULs, so a plain C string function sees just the first text, and a reader has
    // to walk on to the empty one.
    std::string out;
    for (const std::string &t : texts.texts())
        out.append(t).push_back('\0');
    out.push_back('\0');
    return out;
}

bool HasBang(const char *text) { return std::strchr(text, '!') != nullptr; }

// What RunSetUp hands to a run. With stop set the run ends at once and returns answer; otherwise
// validate goes to the document call as its print argument, 0 for none, 1 for the endorsement and
// 2 for the digital text.
struct SetUp {
    bool stop = false;
    int32_t answer = 0;
    SHORT validate = 0;
};

// Signature key, endorsement, double-leafing and ultraviolet settings
// before a run; stop when the operator's box says so.
SetUp RunSetUp(DemoContext &c, bool automatic) {
    DemoState &st = c.st;
    DemoSettings &s = st.settings;
    SetUp r;
    // Each step below runs if its setting or its bit in unitConfig asks for it. A failed call is
    // shown to the operator, and an answer of 1 ends the set-up there; with another answer the
    // next step still runs.
    if (s.SignImages) {
        const int32_t reply = c.port.QXSetSignatureKey(st.hConnect, nullptr, s.SignKey, s.SignKeyBits, 0);
        if (reply != 0 && ShowReplyMessage(c, reply, "QXSetSignatureKey") == 1)
            return {true, reply, 0};
    }
    if (s.FrontPrintMode == 1 || s.FrontPrintMode == 65) {
        // This bit of the unit's configuration guards the loading of an endorsement text, here and
        // again before the second pass in DocHandleLoop.
        if (st.unitConfig[0] & 0x08) {
            const char letter = EndorsementLetter(s);
            const SHORT length = static_cast<SHORT>(strnlen(s.FrontPrintText, sizeof s.FrontPrintText));
            // A "%d" in the text selects the counter call in the automatic run. The one-document
            // run sends the text as it stands, through the plain call.
            const int32_t reply =
                automatic && std::strstr(s.FrontPrintText, "%d")
                    ? c.port.QXLoadStringWithCounterEx(st.hConnect, nullptr, letter, s.FrontPrintText, length, 8, 3)
                    : c.port.QXLoadString(st.hConnect, nullptr, letter, length, s.FrontPrintText);
            if (reply != 0 && ShowReplyMessage(c, reply, "QX31_LoadString") == 1)
                return {true, 0, 0};
        }
        r.validate = 1;
    } else if (!automatic && s.FrontPrintMode == 2) {
        // DigitalSide 1, 2 and 3 become 'B', 'F' and 'X'; another value goes as the character 0.
        // This branch belongs to the one-document run, and its reply does not stop the run.
        const char side = s.DigitalSide == 1 ? 'B' : s.DigitalSide == 2 ? 'F' : s.DigitalSide == 3 ? 'X' : 0;
        c.port.QXLoadDigitalStringWithCounter(st.hConnect, nullptr, side, s.DigitalText,
                                              static_cast<SHORT>(strnlen(s.DigitalText, sizeof s.DigitalText)), 7,
                                              0, s.DigitalFont, s.DigitalSize, s.DigitalBold, s.DigitalItalic,
                                              s.DigitalUnderline, s.DigitalGrey, s.DigitalUnit, s.DigitalX,
                                              s.DigitalY);
        r.validate = 2;
    }
    if (st.unitConfig[0] & 0x04) {
        const int32_t reply = c.port.QXConfigDoubleLeafingAndDocLength(
            st.hConnect, nullptr, static_cast<SHORT>(s.DoubleLeafingMode), static_cast<SHORT>(s.DoubleLeafingValue),
            s.DocLengthMin, s.DocLengthMax);
        if (reply != 0 && ShowReplyMessage(c, reply, "QXConfigDoubleLeafingAndDocLength") == 1)
            return {true, reply, 0};
    }
    if (st.unitConfig[2] & 0x01) {
        const int32_t reply =
            c.port.QXModifyPWMUltraViolet(st.hConnect, nullptr, s.UvPwmPercent, s.UvHighContrast, s.UvPwmExtra);
        if (reply != 0 && ShowReplyMessage(c, reply, "QXModifyPWMUltraViolet") == 1)
            return {true, reply, 0};
    }
    return r;
}

void BuilderSetting(DemoContext &c) {
    // A block of 288 bytes, zero but for two fields: stopOnError as a 32-bit integer at offset 4
    // and DocWaitSeconds at offset 284. The last field has just 4 bytes up to the end, so
    // DocWaitSeconds must not become wider. memcpy avoids alignment trouble in the byte array.
    uint8_t record[288] = {};
    const int32_t stop = c.st.stopOnError;
    std::memcpy(record + 4, &stop, sizeof stop);
    std::memcpy(record + 284, &c.st.settings.DocWaitSeconds, sizeof c.st.settings.DocWaitSeconds);
    c.port.QXBuilderSetting(c.st.hConnect, nullptr, record);
}

// The micro-hole region of a read: the OCR window, texts of 256 bytes.
struct HoleRegion {
    // The region holds pointers into these two arrays of the same object. A copy of a HoleRegion
    // would still point at the texts of the original, so it is built in place and passed by
    // address.
    char front[kTextBytes] = {}, rear[kTextBytes] = {};
    MicroHoleRegion region{};
    // The parameter is really a pointer, so the size comes from the target: window must supply as
    // many floats as region.region holds.
    explicit HoleRegion(const float window[4]) {
        std::memcpy(region.region, window, sizeof region.region);
        region.frontText = front;
        region.frontTextSize = kTextBytes;
        region.rearText = rear;
        region.rearTextSize = kTextBytes;
    }
    // Call this after the read, which fills front and authentic. It replaces what software held
    // with the front text and the verdict; a very long front text pushes the end of the verdict
    // out of the buffer, and snprintf cuts it there.
    void verdict(char *software) const {
        std::snprintf(software, kTextBytes, region.authentic ? "%s - Verification Holes PASSED !"
                                                              : "%s - Verification Holes NOT passed !",
                      front);
    }
};

// The OCR read of the front image: font 'X' goes as "EF" with option 'X'.
int32_t ReadOcr(DemoContext &c, HANDLE front, char *software) {
    const DemoSettings &s = c.st.settings;
    const char font = s.OcrCodelineType[0];
    // A two-character string for font 'X', otherwise the one font character followed by NULs, so
    // 'A' would go as "A".
    const char type[3] = {font == 'X' ? 'E' : font, font == 'X' ? 'F' : '\0', '\0'};
    CodelineReadOptions options{};
    options.spaceMode = 1;
    options.readType = static_cast<uint8_t>(font == 'X' ? 'X' : 'N');
    int32_t length = kTextBytes;
    return c.port.QXCodelineReadFromBitmap(nullptr, front, type, static_cast<int16_t>(s.OcrUnit), s.OcrWindow[0],
                                           s.OcrWindow[1], s.OcrWindow[2], s.OcrWindow[3], &options, software,
                                           &length);
}

int32_t ReadBarcode(DemoContext &c, HANDLE front, int32_t type, const float window[4], BarcodeTexts &texts) {
    // A full list is not an error: without a free slot the image is not read and the answer is 0.
    // The window's floats lose their fraction in the casts below, 10.9 becoming 10.
    char *at = texts.next();
    if (!at)
        return 0;
    int32_t length = texts.room();
    const int32_t reply =
        c.port.QXReadBarcodeFromBitmap(nullptr, front, type, static_cast<int32_t>(window[0]),
                                       static_cast<int32_t>(window[1]), static_cast<int32_t>(window[2]),
                                       static_cast<int32_t>(window[3]), at, &length);
    Take(texts);
    return reply;
}

int32_t ReadPdf417(DemoContext &c, HANDLE front, BarcodeTexts &texts) {
    char *at = texts.next();
    if (!at)
        return 0;
    // The read gets the room left in the list as its limit and four zeros where ReadBarcode passes
    // its window. The level it returns is not used further.
    int32_t length = texts.room();
    char level = 0;
    const int32_t reply = c.port.QXReadPdf417FromBitmap(nullptr, front, at, &length, &level, 0, 0, 0, 0);
    Take(texts);
    return reply;
}

// The further barcodes of the last reads, each behind the one before;
// the first reply other than 0 (13: none left, not an error).
int32_t CollectBarcodes(DemoContext &c, BarcodeTexts &texts) {
    // Ends when the list has no slot left or the call answers something other than 0. Each request
    // is limited to 512 bytes or the room left, whichever is smaller: 700 bytes of room ask for
    // 512, 300 ask for 300.
    for (;;) {
        char *at = texts.next();
        if (!at)
            return 0;
        int32_t length = texts.room() < 512 ? texts.room() : 512;
        const int32_t reply = c.port.QXGetNextBarcode(nullptr, at, &length);
        if (reply != 0)
            return reply == 13 ? 0 : reply;
        Take(texts);
    }
}

void WriteCodelineFile(std::FILE *file, bool microHole, const HoleRegion *holes, const char *software,
                       const char *hardware, const std::string &arabic, const BarcodeTexts &texts) {
    // Callers pass a null file when no codeline file is wanted, so they need not test it
    // themselves.
    if (!file)
        return;
    // One barcode at most goes into the file, the first of the list. The micro-hole layout needs
    // both the flag and the hole texts; with holes null the ordinary layout is written even if
    // microHole is set.
    const std::vector<std::string> list = texts.texts();
    const std::string first = list.empty() ? std::string() : list.front();
    const std::string line = microHole && holes ? MicroHoleLine(holes->region.authentic != 0, holes->front,
                                                                holes->rear, arabic.c_str(), hardware)
                                                : CodelineLines(hardware, software, first.c_str());
    std::fputs(line.c_str(), file);
}

// The 'G' read of the micro-hole file, from its second character on.
std::string ArabicRead(DemoContext &c, HANDLE front) {
    // Zeroed, so a read that writes nothing gives an empty result. The test of text[0] below
    // matters because text + 1 would step over the end of an empty string; "x123" gives "123" and
    // a single character gives nothing.
    char text[kTextBytes] = {};
    int32_t length = kTextBytes;
    CodelineReadOptions options{};
    options.spaceMode = 1;
    options.readType = 'N';
    c.port.QXCodelineReadFromBitmap(nullptr, front, "G", 0, 136, 15, 38, 7, &options, text, &length);
    return text[0] ? std::string(text + 1) : std::string();
}

}  // namespace

// Starts the unit once and then collects its documents one at a time: fetch the data, do the reads
// the start call did not cover, show, write the codeline, hand the images over. The loop goes on
// while reply is 0 and returns the last reply. The connection in st.hConnect must be open already,
// as it is neither opened nor closed here.
int32_t AutoDocHandleLoop(DemoContext &c, DemoFrame &frame) {
    DemoState &st = c.st;
    DemoSettings &s = st.settings;
    const SetUp set = RunSetUp(c, true);
    if (set.stop)
        return set.answer;
    const std::string folder = st.writeFolder() + "Images";
    const char font = s.OcrCodelineType[0];
    // A working copy, so the operator's setting stays as it is. OCR reads the front image, hence
    // 'N' is raised to 'F' when OCR is on.
    char side = s.Side;
    if (Has(s, 0x02) && side == 'N')
        side = 'F';
    c.port.QXViewOCRRectangle(0, st.viewOcrRectangle);
    const int code = CodelineArgument(s, true);
    const bool micr = Has(s, 0x01), ocr = Has(s, 0x02);
    const float *window = s.OcrWindow;
    // The reads still to be done here on each front image, after taking off the one that the start
    // call is given. ReadOptions 0x07 leaves 0x04 with code 6 and 0x06 with another code; 0x0C
    // leaves 0x08 and sends the barcode window.
    uint8_t remaining = s.ReadOptions;
    if (micr) {
        remaining &= static_cast<uint8_t>(code == 6 ? ~0x03 : ~0x01);
    } else if (ocr) {
        remaining &= static_cast<uint8_t>(~0x02);
    } else if (Has(s, 0x04)) {
        remaining &= static_cast<uint8_t>(~0x04);
        window = s.BarcodeWindow;
    } else if (Has(s, 0x08)) {
        remaining &= static_cast<uint8_t>(~0x08);
        window = s.Code2DWindow;
    }
    // True when the start call covers the OCR itself, either because no unit codeline is wanted or
    // because code 6 joins both. Then a nonzero OcrUnit selects origin 20; with code 6, both reads
    // on and OcrUnit 1 the origin is 20, with OcrUnit 0 it is 10.
    const bool apiOcr = ocr && (!micr || code == 6);
    const SHORT origin = apiOcr && s.OcrUnit != 0 ? 20 : 10;
    BuilderSetting(c);
    // Format 75 is the PNG one, as the save further down shows, and takes its own quality setting.
    const int32_t quality = s.FileFormat == 75 ? s.PngQuality : s.JpegQuality;
    const int32_t started = c.port.QXAutoDocHandle(
        st.hConnect, nullptr, static_cast<SHORT>(s.Stamp), set.validate, static_cast<SHORT>(code),
        static_cast<SHORT>(s.ScanMode), 0, 1, static_cast<SHORT>(s.NumDocument), static_cast<SHORT>(s.ClearBlack),
        side, static_cast<SHORT>(s.ScanDocType), static_cast<SHORT>(s.SaveImage), folder.c_str(), "Image_",
        window[0], window[1], window[2], window[3], origin, 0, static_cast<SHORT>(s.FileFormat), quality, 0, 1,
        static_cast<SHORT>(s.WaitTimeout), s.Beep, nullptr, nullptr, nullptr);
    // A start reply of 1 passes without a message. As the loop needs 0, no document is collected
    // after it, nor after a failure the operator chose to pass over; the reply is still returned
    // at the end.
    if (started != 0 && started != 1 && ShowReplyMessage(c, started, "QX31_AutoDocHandle") == 1)
        return started;

    const bool microHole = code == 77 || code == 6;
    std::FILE *file = s.SaveCodelineFile ? OpenCodelineFile(st.writeFolder(), microHole, s) : nullptr;
    // NumDocument 0 means no fixed number, so a million stands in as the limit and the replies
    // normally end the run.
    uint32_t count = s.NumDocument ? s.NumDocument : 1000000;
    uint16_t index = 1;
    int32_t reply = started;
    // With font 'M' the data come through the call that also checks the micro-holes. This is
    // separate from microHole above, which selects the layout of the codeline file.
    const bool holeVariant = ocr && font == 'M';
    BarcodeTexts texts(1024);
    while (reply == 0) {
        // Handles and buffers start empty for each document, so nothing of the previous one can
        // show up when a call leaves an output untouched.
        HANDLE front = nullptr, rear = nullptr, uv = nullptr, merged = nullptr;
        char software[kTextBytes] = {}, hardware[kTextBytes] = {};
        char frontName[260] = {}, backName[260] = {}, uvName[260] = {};
        texts.clear();
        int32_t number = 0, ink = 0;
        SHORT out16 = 0;
        // Built for both variants, since its rear text is passed to the result window below;
        // without the micro-hole call that text is simply empty.
        HoleRegion holes(s.OcrWindow);
        if (holeVariant) {
            reply = c.port.QXGetDocDataMH(st.hConnect, nullptr, &number, frontName, backName, nullptr, nullptr,
                                          &front, &rear, &uv, nullptr, software, hardware, texts.first(), nullptr,
                                          &out16, nullptr, 1, static_cast<SHORT>(s.OcrUnit), 1, &holes.region);
            if (microHole)
                holes.verdict(software);
        } else {
            reply = c.port.QXGetDocData(st.hConnect, nullptr, &number, frontName, backName, uvName, nullptr, &front,
                                        &rear, &uv, nullptr, software, hardware, texts.first(), nullptr, &out16,
                                        nullptr, &ink, nullptr);
        }
        // The string functions below need an end within the buffer, even if a text filled it
        // completely.
        software[kTextBytes - 1] = hardware[kTextBytes - 1] = '\0';
        Take(texts);
        // Keeps the document's own reply for the messages and the result window; reply itself is
        // overwritten by the later steps and decides whether the loop goes on.
        const int32_t got = reply;
        // 0, 7 and 11 pass without a message. Replies of -1101 and below, and 1 and 10, end the
        // run here; these exits skip the hand-over to the frame, so they release the images
        // themselves. After other replies the document is still worked through.
        if (got != 0 && got != 7 && got != 11) {
            if (got <= -1101) {
                if (st.viewImage)
                    frame.showDocumentResult(got, index, number, ink, front, rear, uv, nullptr, software, hardware,
                                             texts.texts().empty() ? nullptr : texts.texts().front().c_str(),
                                             nullptr);
                ShowReplyMessage(c, got, "QX31_GetDocData");
                Free(c, front), Free(c, rear), Free(c, uv);
                break;
            }
            ShowReplyMessage(c, got, "QX31_GetDocData");
            if (got == 1 || got == 10) {
                Free(c, front), Free(c, rear), Free(c, uv);
                break;
            }
        }
        if (remaining & 0x02) {
            const int32_t r = ReadOcr(c, front, software);
            if (r != 0)
                ShowReplyMessage(c, r, "QX31_CodelineReadFromBitmap");
        }
        bool barcodes = false;
        if (remaining & 0x04) {
            const int32_t r = ReadBarcode(c, front, s.BarcodeType, s.BarcodeWindow, texts);
            if (r != 0)
                ShowReplyMessage(c, r, "QX31_ReadBarcodeFromBitmap");
            barcodes = true;
        }
        // The two bits share the 2D window and differ in the type passed on. A failure is shown
        // and leaves reply alone, so it does not end the run.
        for (const auto &[bit, type] : {std::pair<uint8_t, int32_t>{0x10, 61}, {0x20, 62}})
            if (remaining & bit) {
                const int32_t r = ReadBarcode(c, front, type, s.Code2DWindow, texts);
                if (r != 0)
                    ShowReplyMessage(c, r, "QXReadBarcodeFromBitmap");
                barcodes = true;
            }
        if (remaining & 0x08) {
            const int32_t r = ReadPdf417(c, front, texts);
            if (r != 0)
                ShowReplyMessage(c, r, "QX31_ReadPdf417FromBitmap");
            barcodes = true;
            // CollectBarcodes below runs on a reply of 0 alone, so a document reply such as 7 is
            // cleared first; got still remembers it.
            reply = 0;
        }
        // The collected reply becomes the loop's reply, so a failure other than 13 can end the run
        // after this document.
        if (barcodes && reply == 0)
            reply = CollectBarcodes(c, texts);
        const std::vector<std::string> list = texts.texts();
        // Done after all reads, as it builds the last codeline from the software text, the
        // hardware text and the first barcode together; the comparison below uses the result.
        UpdateLastCodeline(st.lastCodeline, software, hardware, list.empty() ? "" : list.front().c_str());
        if (s.CheckCodeline && s.OcrCodelineType[0])
            CompareCodelines(c, st.lastCodeline.c_str(), 1);
        if (st.viewImage) {
            if (uv) {
                int32_t made = 0;
                // UvProcessing 0 merges the ultraviolet image with the front one, by the colour
                // call for scan modes 44 to 46 and the gray call otherwise. Values 1 and 2 convert
                // it to black and white with 0 or 1 as the last option. With a higher value merged
                // stays null and the save below is skipped.
                if (s.UvProcessing == 0)
                    made = s.ScanMode >= 44 && s.ScanMode <= 46
                               ? c.port.QXMergeImageColorAndUV(nullptr, front, uv, 0.0f, 0, &merged)
                               : c.port.QXMergeImageGrayAndUV(nullptr, front, uv, 0.0f, 0, &merged);
                else if (s.UvProcessing <= 2)
                    made = c.port.QXConvertUVtoBWEx(nullptr, front, uv, 0, 0, s.UvProcessing - 1, &merged);
                (void)made;
            }
            if ((s.SaveImage == 4 || s.SaveImage == 6) && merged) {
                char path[600];
                // The document number less one goes into the file name, padded to four digits:
                // number 5 gives Image_0004FGUV.jpg.
                const int n = number - 1;
                switch (s.FileFormat) {
                case 10:
                    std::snprintf(path, sizeof path, "%s/%s%04dFGUV.jpg", folder.c_str(), "Image_", n);
                    reply = c.port.QXSaveJPEG(nullptr, merged, s.JpegQuality, path);
                    break;
                case 11:
                    std::snprintf(path, sizeof path, "%s/%s%04dFGUV.bmp", folder.c_str(), "Image_", n);
                    reply = c.port.QXSaveDIB(nullptr, merged, path);
                    break;
                // Both formats are TIFF files; the format number itself is passed on to the save
                // call.
                case 3:
                case 29:
                    std::snprintf(path, sizeof path, "%s/%s%04dFGUV.tif", folder.c_str(), "Image_", n);
                    reply = c.port.QXSaveTIFF(nullptr, merged, path, s.FileFormat, 0, 1);
                    break;
                case 75:
                    std::snprintf(path, sizeof path, "%s/%s%04dFGUV.png", folder.c_str(), "Image_", n);
                    reply = c.port.QXSavePNG(nullptr, merged, s.PngQuality, 0, 1, path);
                    break;
                default: break;
                }
            }
            const std::string listText = ListOf(texts);
            frame.showDocumentResult(got, index, s.DocumentCounter, ink, front, rear, uv, merged, software,
                                     holes.rear, hardware, listText.c_str());
        }
        // A reply of 7 counts as a finished document and the run goes on. 11 was let through
        // without a message above, but is not cleared here, so it ends the loop if no step
        // replaced it.
        if (reply == 7)
            reply = 0;
        // Has to precede the hand-over below, because the Arabic read still works on the front
        // image.
        WriteCodelineFile(file, microHole, holeVariant ? &holes : nullptr, software, hardware,
                          microHole && file ? ArabicRead(c, front) : std::string(), texts);
        // The frame takes over front and rear, so they are not released here; uv and merged stay
        // with this loop and are freed.
        frame.takeCurrentImages(front, rear);
        Free(c, uv);
        Free(c, merged);
        // Lets the window repaint and answer between two documents.
        Pump();
        // index counts within this run and starts at 1, while DocumentCounter lives in the
        // settings and carries on over later runs.
        ++index;
        ++s.DocumentCounter;
        --count;
        if (count == 0)
            break;
        // With stopOnError set, an exclamation mark in the hardware text, the software text or a
        // barcode ends the run, after the document has been shown and filed.
        if (st.stopOnError && (HasBang(hardware) || HasBang(software) || ListOf(texts).find('!') != std::string::npos))
            break;
    }
    if (file)
        std::fclose(file);
    Pump();
    return reply;
}

// Takes one document through the unit: handle it, read codeline and images, read the front image,
// save and show, then release a retained document in a second pass and poll the unit's status.
// Most failures ask the operator, and an answer of 1 leaves with that reply. As in the automatic
// run, st.hConnect must already be connected.
int32_t DocHandleLoop(DemoContext &c, DemoFrame &frame) {
    DemoState &st = c.st;
    DemoSettings &s = st.settings;
    const SetUp set = RunSetUp(c, false);
    if (set.stop)
        return set.answer;
    BuilderSetting(c);
    const int code = CodelineArgument(s, false);
    int32_t ink = 0;
    int32_t reply = c.port.QXDocHandle(st.hConnect, nullptr, static_cast<SHORT>(s.Stamp), set.validate,
                                       static_cast<SHORT>(code), s.Side, static_cast<SHORT>(s.ScanMode), 0,
                                       static_cast<SHORT>(s.Sorter), static_cast<SHORT>(s.WaitTimeout), s.Beep,
                                       nullptr, static_cast<SHORT>(s.ScanDocType), &ink);
    if (reply != 0 && ShowReplyMessage(c, reply, "QX31_DocHandle") == 1)
        return reply;
    // The result window shows this first reply, since reply is reused by the reads that follow. 7
    // is then treated as success.
    const int32_t handled = reply;
    if (reply == 7)
        reply = 0;
    const bool microHole = code == 77 || code == 6;
    std::FILE *file = s.SaveCodelineFile ? OpenCodelineFile(st.writeFolder(), microHole, s) : nullptr;
    // Sets file to null, so a second call does not close it twice.
    auto close = [&] {
        if (file)
            std::fclose(file);
        file = nullptr;
    };
    char software[kTextBytes] = {}, hardware[kTextBytes] = {};
    HANDLE front = nullptr, rear = nullptr, uv = nullptr;
    BarcodeTexts texts(256);
    HoleRegion holes(s.OcrWindow);
    const bool holeRead = Has(s, 0x02) && s.OcrCodelineType[0] == 'M';
    // The way out while the file or the images may be open: it closes, frees what is there and
    // passes the reply through for the return statement.
    auto stop = [&](int32_t r) {
        close();
        Free(c, front), Free(c, rear), Free(c, uv);
        return r;
    };
    if (Has(s, 0x01)) {
        SHORT length = kTextBytes;
        reply = c.port.QXReadCodeline(st.hConnect, nullptr, hardware, &length, nullptr, nullptr, nullptr, nullptr);
        hardware[kTextBytes - 1] = '\0';
        if (reply != 0 && ShowReplyMessage(c, reply, "QX31_ReadCodeline") == 1)
            return stop(reply);
    }
    // Images, reads and files only of a document read well so far.
    const bool goOn = reply == 0;
    // OCR and barcodes work on the front image, so they need side 'X' or 'F'. Side 'N' reads no
    // image at all, and another side gets its images without those reads.
    const bool frontReads = goOn && (s.Side == 'X' || s.Side == 'F');
    if (goOn && s.Side != 'N') {
        // With font 'M' the image call checks the holes as well and the verdict becomes the
        // software text; the ordinary OCR is left out below so that it does not overwrite it.
        reply = holeRead ? c.port.QXReadImageMH(st.hConnect, nullptr, static_cast<SHORT>(s.ClearBlack), s.Side, 0, 0,
                                                &front, &rear, &uv, nullptr, 1, static_cast<SHORT>(s.OcrUnit), 1,
                                                &holes.region)
                         : c.port.QXReadImage(st.hConnect, nullptr, static_cast<SHORT>(s.ClearBlack), s.Side, 0, 0,
                                              &front, &rear, &uv, nullptr);
        if (holeRead)
            holes.verdict(software);
        if (reply != 0 && ShowReplyMessage(c, reply, "QX31_ReadImage") == 1)
            return stop(reply);
    }
    if (frontReads) {
        if (Has(s, 0x02) && !holeRead) {
            c.port.QXViewOCRRectangle(0, st.viewOcrRectangle);
            reply = ReadOcr(c, front, software);
            if (reply != 0 && ShowReplyMessage(c, reply, "QX31_CodelineReadFromBitmap") == 1)
                return stop(reply);
        }
        if (Has(s, 0x04)) {
            reply = ReadBarcode(c, front, s.BarcodeType, s.BarcodeWindow, texts);
            if (reply != 0 && ShowReplyMessage(c, reply, "QX31_ReadBarcodeFromBitmap") == 1)
                return stop(reply);
        }
        for (const auto &[bit, type] : {std::pair<uint8_t, int32_t>{0x10, 61}, {0x20, 62}})
            if (Has(s, bit)) {
                // Unlike the reads around it, a failure here is shown but neither stops the
                // document nor changes reply.
                const int32_t r = ReadBarcode(c, front, type, s.Code2DWindow, texts);
                if (r != 0)
                    ShowReplyMessage(c, r, "QXReadBarcodeFromBitmap");
            }
        if (Has(s, 0x08)) {
            reply = ReadPdf417(c, front, texts);
            if (reply != 0 && ShowReplyMessage(c, reply, "QXReadPdf417FromBitmap") == 1)
                return stop(reply);
        }
        // Further barcodes are collected when one of the 2D types 61 or 62 was asked for, and not
        // after an ordinary barcode or PDF417 on its own.
        if ((Has(s, 0x10) || Has(s, 0x20)) && reply == 0)
            reply = CollectBarcodes(c, texts);
    }
    // The files carry the document's own number, the one of its window titles.
    if (frontReads && s.SaveImage == 6)
        SaveDocumentImages(c, static_cast<uint16_t>(s.DocumentCounter), s.FileFormat, front, rear);
    if (s.InkDiagnostic && st.features.inkDetector)
        DumpInkDetectorData(c, hardware, ink, s.SaveImage == 6, front);
    const std::vector<std::string> list = texts.texts();
    UpdateLastCodeline(st.lastCodeline, software, hardware, list.empty() ? "" : list.front().c_str());
    if (s.CheckCodeline && s.OcrCodelineType[0])
        CompareCodelines(c, st.lastCodeline.c_str(), 1);
    if (reply == 7)
        reply = 0;
    if (st.viewImage) {
        const std::string listText = ListOf(texts);
        frame.showDocumentResult(handled, 1, s.DocumentCounter, ink, front, rear, uv, nullptr, software, holes.rear,
                                 hardware, listText.c_str());
    }
    // Raised after the images were saved and shown, as both use the number this document had.
    ++s.DocumentCounter;
    WriteCodelineFile(file, microHole, holeRead ? &holes : nullptr, software, hardware,
                      microHole && file ? ArabicRead(c, front) : std::string(), texts);
    s.NewCodelineFile = 0;
    close();
    // The frame now has the front and rear images. Clearing the handles keeps the second pass,
    // which reuses the variables and frees them at its end, from releasing images it no longer
    // holds.
    frame.takeCurrentImages(front, rear);
    front = rear = nullptr;
    Free(c, uv);

    // Sorter 0 keeps the document in the unit. The dialog puts the operator's choices into the
    // Second settings, so it must come before the lines that read them.
    if (s.Sorter == 0) {
        c.op.releaseDocument(s, st.unitConfig);
        if (s.SecondPrintMode == 1 && (st.unitConfig[0] & 0x08)) {
            const int32_t r = c.port.QXLoadString(st.hConnect, nullptr, s.SecondPrintBold ? 'B' : 'N',
                                                  static_cast<SHORT>(strnlen(s.SecondPrintText,
                                                                             sizeof s.SecondPrintText)),
                                                  s.SecondPrintText);
            if (r != 0 && ShowReplyMessage(c, r, "QX31_LoadString") == 1)
                return r;
        }
        // SecondSorter 1 gives a full pass with stamp, print and side, ending in pocket argument
        // 1. Otherwise the document just leaves with side 'N' and argument 5, the value the
        // micro-hole check uses for Eject.
        const int32_t released =
            s.SecondSorter == 1
                ? c.port.QXDocHandle(st.hConnect, nullptr, static_cast<SHORT>(s.SecondStamp),
                                     static_cast<SHORT>(s.SecondPrintMode), 0, s.SecondSide,
                                     static_cast<SHORT>(s.ScanMode), 1, 1, static_cast<SHORT>(s.WaitTimeout), s.Beep,
                                     nullptr, static_cast<SHORT>(s.ScanDocType), nullptr)
                : c.port.QXDocHandle(st.hConnect, nullptr, 0, 0, 0, 'N', static_cast<SHORT>(s.ScanMode), 1, 5, 'G', 0,
                                     nullptr, 0, nullptr);
        bool pass = true;
        // 0 and 7 are both good. If the operator passes over a failure, the images and the result
        // window of this pass are skipped, but the status poll still runs.
        if (released != 0 && released != 7) {
            if (ShowReplyMessage(c, released, "QX31_DocHandle") == 1)
                return released;
            pass = false;
        }
        // An ejected document has no second side to read, whatever SecondSide still holds.
        const char secondSide = s.SecondSorter == 1 ? s.SecondSide : 'N';
        if (pass && secondSide != 'N') {
            const int32_t r = c.port.QXReadImage(st.hConnect, nullptr, static_cast<SHORT>(s.ClearBlack), secondSide, 0,
                                                 0, &front, &rear, &uv, nullptr);
            if (r != 0 && ShowReplyMessage(c, r, "QX31_ReadImage") == 1)
                return stop(r);
        }
        // The second pass gets result index 2 and a number of its own, so the counter moves once
        // more when it is shown.
        if (pass && st.viewImage) {
            frame.showDocumentResult(released, 2, s.DocumentCounter, ink, front, rear, uv, nullptr, "", "", "", "");
            ++s.DocumentCounter;
        }
        // These images belong to this function to the end, as the frame is not given them.
        Free(c, front), Free(c, rear), Free(c, uv);
    }

    uint8_t sense = 0, status[32] = {};
    if (s.StatusAfterDocument) {
        // Asks again about every 200 ms while bit 0 of status[0] is set or the two low bits of
        // status[1] are both set: 0x03 keeps waiting, 0x02 does not. There is no limit on the
        // number of polls. A failed call ends the wait, and the reset after the loop is sent in
        // either case.
        for (;;) {
            const int32_t r = c.port.QXPeripheralStatus(st.hConnect, nullptr, &sense, status);
            if (r != 0) {
                ShowReplyMessage(c, r, "QX31_PeripheralStatus");
                reply = r;
                break;
            }
            reply = r;
            if (!((status[0] & 0x01) || (status[1] & 0x03) == 0x03))
                break;
            PumpFor(200);
        }
        c.port.QXReset(st.hConnect, nullptr, '0');
    } else if (reply == 0 || reply == 7) {
        // Here the same two conditions turn the reply into 1 when neither holds. With WaitTimeout
        // 'W' the poll is repeated while the reply is 1, up to 30 times 200 ms or about 6 seconds;
        // with another setting a single poll decides.
        for (int poll = 0; poll < 30; ++poll) {
            reply = c.port.QXPeripheralStatus(st.hConnect, nullptr, &sense, status);
            if (reply != 0 && ShowReplyMessage(c, reply, "QX31_PeripheralStatus") == 1)
                return reply;
            if (!(status[0] & 0x01) && (status[1] & 0x03) != 0x03)
                reply = 1;
            if (s.WaitTimeout != 'W' || reply != 1)
                break;
            PumpFor(200);
        }
    }
    // The ink value from the first pass has the last word on the reply.
    return InkRule(s, ink, reply);
}

// PlanRun decides between one automatic run and a count of single documents. In the second case 0
// and 7 lead on to the next document and another reply ends the series; a count of 0 returns 0
// without touching the unit.
int32_t RunDocuments(DemoContext &c, DemoFrame &frame, int command) {
    const RunPlan plan = PlanRun(command, c.st.settings);
    if (plan.automatic)
        return AutoDocHandleLoop(c, frame);
    int32_t reply = 0;
    for (uint32_t left = plan.count; left > 0; --left) {
        reply = DocHandleLoop(c, frame);
        if (reply != 0 && reply != 7)
            break;
    }
    return reply;
}

void DumpInkDetectorData(DemoContext &c, const char *codeline, int32_t ink, bool withImage, HANDLE front) {
    const std::string data = c.st.writeFolder() + "Dati";
    const std::string temp = data + "/Temp";
    struct stat info {};
    // The outer folder comes first, because mkdir creates a single level. If either folder is
    // missing and cannot be made, no record is written at all.
    if (::stat(data.c_str(), &info) != 0 && ::mkdir(data.c_str(), 0755) != 0)
        return;
    // The document images stay the operator's own.
    if (::stat(temp.c_str(), &info) != 0 && ::mkdir(temp.c_str(), 0700) != 0)
        return;
    // One time stamp serves both the text line and the image name, so the two can be matched
    // later.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    InkBlock blocks[3];
    const BYTE commands[3][2] = {{0x55, 0x6C}, {0x55, 0x70}, {0x55, 0x10}};
    // Three commands, each answered by a block of 128 bytes. The read is tried after a successful
    // send, and an unread block is zeroed so that half an answer does not reach the record.
    for (int i = 0; i < 3; ++i) {
        blocks[i].sent = c.port.QXInkDetectionSendCmd(c.st.hConnect, commands[i], 2) == 0;
        if (blocks[i].sent)
            blocks[i].read = c.port.QXInkDetectionReadBytes(c.st.hConnect, blocks[i].bytes, 128, 3000) == 0;
        if (!blocks[i].read)
            std::memset(blocks[i].bytes, 0, sizeof blocks[i].bytes);
    }
    int32_t width = 0, xPels = 0;
    // Without a front image, width and resolution stay 0. The header is copied out of the locked
    // block, so the lock need not be held while the line is built.
    if (front) {
        BITMAPINFOHEADER h{};
        std::memcpy(&h, GlobalLock(front), sizeof h);
        GlobalUnlock(front);
        width = h.biWidth;
        xPels = h.biXPelsPerMeter;
    }
    // Opened for appending, one record per call. If it cannot be opened the line is lost, but the
    // image below is still saved.
    if (std::FILE *f = std::fopen((data + "/InkDetectorData.txt").c_str(), "a")) {
        const std::string line = InkDetectorLine(stamp, codeline, ink, front != nullptr, width, xPels, blocks[0],
                                                 blocks[1], blocks[2]);
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    (void)withImage;
    if (front)
        c.port.QXSaveJPEG(nullptr, front, c.st.settings.JpegQuality, InkImagePath(temp + "/", stamp).c_str());
}

// ---- the last document's images again -----------------------------------------------------------------------

namespace {

// A single colour of a side: blue, green, red.
char ColourSide(char side, uint16_t colour) {
    // The first letter of a row is the side and the next three its blue, green and red: side 'F'
    // with colour 2 gives 'H'. The range check keeps the column inside the row; a side without a
    // row gives 'N'.
    static const char kSides[3][4] = {{'F', 'G', 'H', 'I'}, {'B', 'C', 'D', 'E'}, {'X', 'Y', 'W', 'Z'}};
    if (colour < 1 || colour > 3)
        return 'N';
    for (const auto &row : kSides)
        if (row[0] == side)
            return row[colour];
    return 'N';
}

// Makes a connection of its own and closes it at the end, so it does not need an open one. A
// failed connection is shown and nothing is read.
void ReadAgain(DemoContext &c, DemoFrame &frame, char side) {
    const QX_Reply open = ConnectUnit(c, 1);
    if (open != 0) {
        ShowReplyMessage(c, open, "QX31_Open");
        return;
    }
    HANDLE front = nullptr, rear = nullptr;
    const int32_t reply = c.port.QXReadImage(c.st.hConnect, nullptr, static_cast<SHORT>(c.st.settings.ClearBlack),
                                             side, 0, 0, &front, &rear, nullptr, nullptr);
    // 0 and 1 both mean there may be images to show, and a missing side is passed over. The back
    // window is created first and the front one after it.
    if (reply == 0 || reply == 1) {
        for (auto [image, title] : {std::pair<HANDLE, const char *>{rear, "Back"}, {front, "Front"}}) {
            if (!image)
                continue;
            const QImage bitmap = DibToKitBitmap(image);
            if (!bitmap.isNull())
                frame.createImageWindow({}, QString::fromLatin1(title), bitmap, image);
        }
    } else {
        ShowReplyMessage(c, reply, "QX31_ReadImage");
    }
    // The windows hold copies.
    Free(c, front);
    Free(c, rear);
    c.port.QXDisconnect(c.st.hConnect, nullptr);
}

}  // namespace

void ReloadImage(DemoContext &c, DemoFrame &frame) { ReadAgain(c, frame, c.st.settings.Side); }

void ReadSingleColour(DemoContext &c, DemoFrame &frame) {
    // An answer other than 1 leaves before the unit is opened. Otherwise the dialog has stored the
    // colour that is combined with the side below.
    if (c.op.singleColour(c.st.settings) != 1)
        return;
    ReadAgain(c, frame, ColourSide(c.st.settings.Side, c.st.settings.SingleColour));
}

// ---- image commands on the last document's images ------------------------------------------------------------

void ImageCommand(DemoContext &c, DemoFrame &frame, int command) {
    DemoSettings &s = c.st.settings;
    int value = 0;
    int16_t threshold = 0;
    // The values are asked before the unit is opened, as their dialogs come
    // first.
    if (command == kBrightnessCommand || command == kContrastCommand)
        value = c.op.imageValue(command == kBrightnessCommand ? 0 : 1);
    else if (command == kConvertToBwCommand)
        value = c.op.thresholdInput(threshold);
    else if (command == kCutImageCommand)
        c.op.cutWindow(s);
    // A negative value is the cancelled threshold dialog. Brightness and contrast can have
    // negative values of their own, so the test is limited to this command.
    if (command == kConvertToBwCommand && value < 0)
        return;
    const QX_Reply open = ConnectUnit(c, 1);
    // The conversion to black and white carries on after the connection replies 5 and 14; the
    // other commands need 0.
    if (open != 0 && !(command == kConvertToBwCommand && (open == 5 || open == 14))) {
        ShowReplyMessage(c, open, "QX31_Open");
        return;
    }
    // Borrowed from the frame, which keeps them; they are not freed here.
    HANDLE sides[2] = {frame.currentFrontDib(), frame.currentRearDib()};
    // Applies one call to the front and then the rear image, passing over a missing side. The
    // first failure stops it, but results made so far are still shown, and then freed, so call
    // must leave a new image in its output.
    auto both = [&](const char *name, const std::function<int32_t(HANDLE, HANDLE *)> &call, int32_t number) {
        HANDLE results[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            if (!sides[i])
                continue;
            const int32_t reply = call(sides[i], &results[i]);
            if (reply != 0) {
                ShowReplyMessage(c, reply, name);
                break;
            }
        }
        frame.showDocumentSides(0, 0, number, results[0], results[1], nullptr, nullptr, nullptr, nullptr);
        Free(c, results[0]);
        Free(c, results[1]);
    };
    switch (command) {
    case kBrightnessCommand:
        both("QX31_ImageBrightness",
             [&](HANDLE in, HANDLE *out) { return c.port.QXImageBrightness(nullptr, in, value, out); }, 1);
        break;
    case kContrastCommand:
        both("QX31_ImageContrast",
             [&](HANDLE in, HANDLE *out) { return c.port.QXImageContrast(nullptr, in, value, out); }, 1);
        break;
    // Converted twice from the same originals: method 4 takes the filter value and is shown as
    // number 1, method 6 takes the threshold and is shown as number 101.
    case kConvertToBwCommand:
        both("QX31_ConvertImageToBW",
             [&](HANDLE in, HANDLE *out) { return c.port.QXConvertImageToBW(nullptr, 4, in, out, value, 0); }, 1);
        both("QX31_ConvertImageToBW",
             [&](HANDLE in, HANDLE *out) { return c.port.QXConvertImageToBW(nullptr, 6, in, out, threshold, 0); },
             101);
        break;
    case kCutImageCommand:
        // The window is kept as X, Y, height, width.
        both("QX31_CutImage",
             [&](HANDLE in, HANDLE *out) {
                 // A kept window of 10, 20, 30, 40 is passed on as 10, 20, 40, 30.
                 return c.port.QXCutImage(nullptr, in, s.CutUnit, s.CutWindow[0], s.CutWindow[1], s.CutWindow[3],
                                          s.CutWindow[2], out);
             },
             1);
        break;
    default: break;
    }
    c.port.QXDisconnect(c.st.hConnect, nullptr);
}

// ---- the micro-hole check after the About box ----------------------------------------------------------------

void MicroHoleVerificationRun(DemoContext &c, DemoFrame &frame) {
    // Repeats handle, read, check and release for one document after another until a call fails or
    // the operator stops after a failed image read. Once past the connection, each way out
    // disconnects the unit.
    DemoState &st = c.st;
    const DemoSettings &s = st.settings;
    const QX_Reply open = c.port.QXConnect(nullptr, nullptr, static_cast<SHORT>(st.connectModelCode), &st.hConnect);
    if (open != 0 && ShowReplyMessage(c, open, "QX31_Open") == 1)
        return;
    for (;;) {
        c.port.QXConfigDoubleLeafingAndDocLength(st.hConnect, nullptr, 1, 50, 170, 215);
        const int32_t handled = c.port.QXDocHandle(st.hConnect, nullptr, 0, 0, 1, 'X', 21, 0, 0, 'W', 0, nullptr, 0,
                                                   nullptr);
        if (handled != 0) {
            ShowReplyMessage(c, handled, "QX31_DocHandle");
            // Replies -15 and -4 can be tried again: the unit is reset, the operator puts the
            // document back and the loop starts over. Other failures leave the loop for the
            // disconnect at the end.
            if (handled != -15 && handled != -4)
                break;
            // The '9' reset is sent with the operator's consent and followed by a second of
            // waiting; the 'Q' reset follows in both cases.
            if (c.op.box("Voui Resettare l'USB", kToolCaption, MB_YESNO) == IDYES) {
                c.port.QXReset(st.hConnect, nullptr, '9');
                PumpFor(1000);
            }
            c.port.QXReset(st.hConnect, nullptr, 'Q');
            c.op.box("Rimetti il documento ... ritento", kToolCaption, MB_OK);
            continue;
        }
        bool next = true;
        while (next) {
            char hardware[kTextBytes] = {}, software[kTextBytes] = {};
            SHORT length = kTextBytes;
            c.port.QXReadCodeline(st.hConnect, nullptr, hardware, &length, nullptr, nullptr, nullptr, nullptr);
            hardware[kTextBytes - 1] = '\0';
            HANDLE front = nullptr, rear = nullptr;
            const int32_t read = c.port.QXReadImage(st.hConnect, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr,
                                                    nullptr);
            if (read != 0 && ShowReplyMessage(c, read, "QX31_ReadImage") == 1) {
                // This return passes by the disconnect at the end, so images and connection are
                // released here.
                Free(c, front), Free(c, rear);
                c.port.QXDisconnect(st.hConnect, nullptr);
                return;
            }
            ReadOcr(c, front, software);
            BarcodeTexts texts(1024);
            const int32_t matrix = ReadBarcode(c, front, 61, s.Code2DWindow, texts);
            if (matrix != 0)
                ShowReplyMessage(c, matrix, "QXReadBarcodeFromBitmap");
            // Uses the front and rear images and the OCR window, so it has to run before they are
            // freed below.
            HoleRegion holes(s.OcrWindow);
            c.port.QXReadMicroHolesCodelines(nullptr, front, rear, 1, static_cast<int16_t>(s.OcrUnit), 1,
                                             &holes.region);
            frame.showDocumentSides(0, 0, 1, front, rear, hardware, "", "", "");
            Free(c, front), Free(c, rear);
            // The first pass left the document in the unit with sorter argument 0, and it waits
            // there until the box is answered. OK moves it with 1, Cancel with 5.
            const int answer = c.op.box("OK = Sort, CANCEL = Eject", kToolCaption, MB_OKCANCEL);
            const int32_t moved = c.port.QXDocHandle(st.hConnect, nullptr, 0, 0, 0, 'N', 21, 1,
                                                     answer == IDOK ? 1 : 5, 'W', 0, nullptr, 0, nullptr);
            if (moved != 0) {
                c.port.QXDisconnect(st.hConnect, nullptr);
                return;
            }
            next = false;
        }
    }
    c.port.QXDisconnect(st.hConnect, nullptr);
}

}  // namespace qxw31
