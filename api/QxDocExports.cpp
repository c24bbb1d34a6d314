// Single-document exports: feed one document, read its codeline, images
// and badge, reset the unit, free what was handed out.  Each model's
// driver gets the arguments in its own order, after the rewrites its unit
// needs.
#include "QxDocExports.h"

#include <cstring>

#include "QxApi.h"
#include "QxDocDispatch.h"
#include "QxFrame.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

// Answered by ReadImageEx for an ImageFormat other than 0, 1, 2 or 4. The format is looked at
// after the read, so the unit has already delivered its images by then and they have to be freed.
constexpr int32_t kUnhandledFormat = -1000;

// Both words are atomic because hosts call the exports from several threads. DocHandle reads them
// at the start of a document, and other exports reach them through the two accessors below.
std::atomic<int32_t> g_emptyPrintString{0};
std::atomic<int32_t> g_qx170OlOpened{0};

// One record for each model section that has start settings. The atomic members make a record
// impossible to copy, so Section and the accessors hand out pointers into the static array, which
// stay valid for the life of the process.
struct SectionState {
    const char *section;
    // The QX31's section has no double-feed values.
    bool doubleLeafingValues;
    // While this is not 0, a document start with at least two steps applies the bitonal settings.
    // The start itself never clears it; that is left to whoever holds the pointer from
    // QxIniBitonalPending.
    std::atomic<int32_t> bitonalPending{1};
    // Passed to ApplyIniDoubleLeafing and replaced by what that returns, so a returned 0 stops the
    // step for later starts until the word is set again.
    std::atomic<int32_t> doubleLeafing{1};
};
SectionState g_sections[] = {
    {"QX31", false}, {"QX120", true}, {"QX170", true}, {"QX640", true}, {"QX900", true}};

// Exact, case-sensitive lookup. A null or unknown name gives null, which callers take as a section
// without start settings.
SectionState *Section(const char *name) {
    for (SectionState &s : g_sections)
        if (name != nullptr && strcmp(s.section, name) == 0)
            return &s;
    return nullptr;
}

// Order matters here: the record first takes the host's own values, then the arguments are
// rewritten, then refusals are answered, then the section's settings reach the unit, and the feed
// comes last.
QxAnswer DocHandle(QxFrameCall &c, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                   int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                   int32_t *NrDoc, int16_t ScanDocType, void *Reserved2) {
    // Changes the local argument alone. The trace line was built in QXDocHandle before this point
    // and still shows the Validate the host passed.
    if (g_emptyPrintString.load() != 0 && g_qx170OlOpened.load() == 0)
        Validate = 0;
    // Stored before the micro-hole rewrite below. QXReadImageMH later needs the original codeline
    // to know that a check is due, and the original scan mode to find the resolution asked for.
    // With CodeLine 7 and ScanMode 5 the record keeps 7 and 5, while the driver may get 16 and 21.
    QxWriteCallRecord(c, [&](ConnectionRecord &r) {
        r.ScanMode = ScanMode;
        r.CodeLine = CodeLine;
    });
    if (c.unit == nullptr)
        return QxUnhandled();

    // Micro-hole codelines: the same read with 300-dpi images.
    if (CodeLine == 6 || CodeLine == 7 || CodeLine == 77) {
        // 6 becomes 1, 7 becomes 16 and 77 becomes 0. A 6 can change once more, because
        // QxDocumentStartSettings may turn the resulting 1 into 15 or 16.
        CodeLine = CodeLine == 6 ? 1 : CodeLine == 7 ? 16 : 0;
        // Scan modes that differ only in resolution fold into one: 2 and 3 give 20, 4 and 5 give
        // 21, 10 and 11 give 22. Other modes pass unchanged, as do those of models without this
        // flag.
        if (c.unit->Has(kModelMicroHoleScanModes)) {
            if (ScanMode == 2 || ScanMode == 3)
                ScanMode = 20;
            else if (ScanMode == 4 || ScanMode == 5)
                ScanMode = 21;
            else if (ScanMode == 10 || ScanMode == 11)
                ScanMode = 22;
        }
    }
    // Refusals come before any setting reaches the unit.
    if (int32_t refused = QxStartRefusal(c.unit->docRefusals, Stamp, Sorter); refused != 0)
        return QxFinalReply(refused);
    // The network model takes part in the choice, since a record stored under the shared code 999
    // does not tell by itself which unit the host asked for.
    const QxUnitSection start = QxSectionOf(c.model, c.record->NetModel);
    QxDocumentStartSettings(start, c.hConnect, &CodeLine);

    const auto *entry = QxDocOpOf(c, &QxDocOps::docHandle);
    if (entry == nullptr)
        return QxNoOperation(c.model);
    // Unless the entry already answers in API replies, QxFeedAnswer translates the driver's reply
    // and then applies the model's Quiet. The outcome is what gets stored below, not the raw
    // driver code.
    const QxAnswer answer =
        QxFeedAnswer(c, *entry,
                     entry->call(QxDocUnitOf(c), hWnd, Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter,
                                 WaitTimeout, Beep, NrDoc, ScanDocType, Reserved2));
    // Kept for the reads that follow: ReadCodeline and ReadImageEx ask QxQx31DocumentFailed first
    // and return the stored reply instead of calling the driver.
    if (c.unit->Has(kModelKeepsDocReply))
        QxWriteCallRecord(c, [&](ConnectionRecord &r) { r.LastDocReply = answer.reply; });
    return answer;
}

QxAnswer ReadCodeline(QxFrameCall &c, HWND hWnd, char *Codeline, int16_t *Length, char *BarCode,
                      int16_t *LengthBarCode, char *Optical, int16_t *LengthOptical) {
    // After a failed document the host gets that document's reply again, and the output buffers
    // are not touched.
    if (int32_t stored; QxQx31DocumentFailed(c, &stored))
        return QxFinalReply(stored);
    return QxDocCall(c, &QxDocOps::readCodeline, QxDocUnitOf(c), hWnd, Codeline, Length, BarCode, LengthBarCode,
                     Optical, LengthOptical);
}

// The model's read into four local handles.
int32_t ReadImages(QxFrameCall &c, const decltype(QxDocOps::readImages) &read, HWND hWnd, int16_t ClearBlack,
                   char Side, int32_t NrDoc, HANDLE *h) {
    // Both calls use the unit's section and come before the read: the first may replace the host's
    // ClearBlack, the second is made for its effect, as its result is not used. The returned value
    // is still the driver's own reply; ReadImageEx translates it.
    if (c.unit->Has(kModelThresholdBackground)) {
        ClearBlack = QxDeskewClearBlack(c.unit->section, ClearBlack);
        ReadIniThresholdBackground(c.unit->section);
    }
    return read.call(QxDocUnitOf(c), hWnd, ClearBlack, Side, NrDoc, h);
}

// Sets what it frees to null, so a second pass over the same array does nothing.
void FreeAll(HANDLE *h) {
    for (int i = 0; i < 4; ++i)
        if (h[i] != nullptr) {
            GlobalFree(h[i]);
            h[i] = nullptr;
        }
}

// A DIB with a picture in it: a block with an empty header is refused by
// every save.
bool HoldsPicture(HANDLE dib) {
    // The size test keeps the copy below from reading past a block smaller than the 40-byte
    // header.
    if (dib == nullptr || GlobalSize(dib) < sizeof(BITMAPINFOHEADER))
        return false;
    // Copying the header lets the block be unlocked before the fields are tested.
    BITMAPINFOHEADER header;
    std::memcpy(&header, GlobalLock(dib), sizeof header);
    GlobalUnlock(dib);
    // The height is compared with 0 only, because a negative height is valid and marks a DIB
    // stored top-down.
    return header.biWidth > 0 && header.biHeight != 0 && header.biBitCount != 0;
}

// Blocks handed out, none of them with a picture.
bool OnlyEmptyImages(const HANDLE *h) {
    // Tells empty blocks from no blocks: one empty block and three nulls give true, four nulls
    // give false, and a single real picture gives false whatever the others hold.
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (HoldsPicture(h[i]))
            return false;
        any = any || h[i] != nullptr;
    }
    return any;
}

// Reads into local handles, then either hands them over as DIBs or encodes them. Each block read
// ends up with the host or is freed, and a null entry in out means the host does not want that
// image.
QxAnswer ReadImageEx(QxFrameCall &c, HWND hWnd, int16_t ClearBlack, char Side, int16_t ImageFormat, int16_t Quality,
                     int16_t Method, int16_t Threshold, int32_t NrDoc, HANDLE **out, int32_t **sizes) {
    if (c.unit == nullptr)
        return QxUnhandled();
    if (int32_t stored; QxQx31DocumentFailed(c, &stored))
        return QxFinalReply(stored);
    // A model that formats images itself takes the host's pointers directly, so the read, the
    // empty-picture test and the conversions below do not apply to it.
    if (const auto *own = QxDocOpOf(c, &QxDocOps::readImageFormat))
        return QxDocAnswer(own->apiReply, own->call(QxDocUnitOf(c), hWnd, ClearBlack, Side, ImageFormat, Quality,
                                                    Method, Threshold, out, sizes));
    const auto *read = QxDocOpOf(c, &QxDocOps::readImages);
    if (read == nullptr)
        return QxNoOperation(c.model);

    HANDLE h[4] = {};
    int32_t reply = c.unit->Translate(ReadImages(c, *read, hWnd, ClearBlack, Side, NrDoc, h));
    // 7 is a warning that comes with usable images, so it continues like 0 and remains the reply
    // unless something later replaces it.
    if (reply != 0 && reply != 7) {
        // A failed read hands nothing out, and keeps nothing half-read.
        FreeAll(h);
        return QxFinalReply(reply);
    }
    // A noPictureReply of 0 switches this test off for the model. When it applies, the host's
    // handles are set to null so that none refers to a block just freed.
    if (const int32_t noPicture = c.unit->doc->noPictureReply; noPicture != 0 && OnlyEmptyImages(h)) {
        FreeAll(h);
        for (int i = 0; i < 4; ++i)
            if (out[i] != nullptr)
                *out[i] = nullptr;
        return QxFinalReply(noPicture);
    }
    switch (ImageFormat) {
    case 0:
    case 4:
        for (int i = 0; i < 4; ++i) {
            // Ownership passes to the host, which frees the block with QXFreeImage. An image that
            // was not read is handed out as null. The sizes are not written for formats 0 and 4.
            if (out[i] != nullptr)
                *out[i] = h[i];
            else if (h[i] != nullptr)
                GlobalFree(h[i]);
        }
        return QxFinalReply(reply);
    case 1:
    case 2: {
        // Every image is converted; the first failure is the reply.
        int32_t first = 0;
        for (int i = 0; i < 4; ++i) {
            if (h[i] == nullptr)
                continue;
            HANDLE encoded = nullptr;
            int32_t size = 0;
            int32_t r;
            if (ImageFormat == 1) {
                // JPEG is made straight from the DIB that was read.
                r = QXConvertToJPEG(hWnd, h[i], Quality, &encoded, &size);
            } else {
                // TIFF takes two steps, through a black-and-white copy that exists just for the
                // encoder. The copy is freed after either outcome, including a conversion that
                // failed but still left a block.
                HANDLE bw = nullptr;
                r = QXConvertImageToBW(hWnd, 4, h[i], &bw, 350, 0);
                if (r == 0)
                    r = QXConvertToTIFF(hWnd, bw, 29, Quality, 0, 1, &encoded, &size);
                if (bw != nullptr)
                    GlobalFree(bw);
            }
            // The source DIB is no longer needed, whether or not the encoding worked.
            GlobalFree(h[i]);
            h[i] = nullptr;
            // The size is written only together with its image. An encoded block that the host
            // gave no pointer for, or that came with an error, is freed in the other branch.
            if (r == 0 && out[i] != nullptr) {
                *out[i] = encoded;
                if (sizes[i] != nullptr)
                    *sizes[i] = size;
            } else if (encoded != nullptr) {
                GlobalFree(encoded);
            }
            if (first == 0 && r != 0)
                first = r;
        }
        // If the front image fails to convert and the rear one succeeds, the host receives the
        // rear image and the front's error. With no failure the read's own 0 or 7 is returned.
        return QxFinalReply(first != 0 ? first : reply);
    }
    default:
        // A format the call does not know: nothing read is kept.
        FreeAll(h);
        return QxFinalReply(kUnhandledFormat);
    }
}

QxAnswer ReadBadge(QxFrameCall &c, HWND hWnd, int16_t Format, int16_t MaxLength, char *String, int16_t *Length,
                   const int32_t *Timeout) {
    // A Timeout pointer selects the other driver entry, and the track 1 test below is not made on
    // that path.
    if (Timeout != nullptr)
        return QxDocCall(c, &QxDocOps::readBadgeWithTimeout, QxDocUnitOf(c), hWnd, Format, MaxLength, String, Length,
                         *Timeout);
    // Track 1 alone is not readable on these units.
    const uint8_t low = static_cast<uint8_t>(Format & 0xFF);
    // Just the low byte counts: a Format of 0x0120 has the low byte 0x20 and is treated as track 1
    // alone.
    const bool track1Only = low == 0x20 || low == 0x60 || low == 0xE0;
    // The lookup comes before refusesTrack1Only because a non-null result proves that the unit and
    // its operations exist. A model without the operation falls through to QxDocCall, which
    // answers for it.
    if (track1Only && QxDocOpOf(c, &QxDocOps::readBadge) != nullptr && c.unit->doc->refusesTrack1Only)
        return QxFinalReply(-48);
    return QxDocCall(c, &QxDocOps::readBadge, QxDocUnitOf(c), hWnd, Format, MaxLength, String, Length);
}

QxAnswer Reset(QxFrameCall &c, HWND hWnd, char ResetType) {
    return QxDocCall(c, &QxDocOps::reset, QxDocUnitOf(c), hWnd, ResetType);
}

} // namespace

// Steps are cumulative: 1 is the codeline choice, 2 adds bitonal, 3 double leafing, 4 the leafer
// thrust. With steps at 2 the last two are left out. codeLine is read and may be rewritten in
// place.
void QxDocumentStartSettings(const QxUnitSection &start, int16_t hConnect, int16_t *codeLine) {
    const char *section = start.section;
    const int steps = start.steps;
    SectionState *state = Section(section);
    if (state == nullptr || steps == 0)
        return;
    // Software MICR in place of the unit's reader.
    if (*codeLine == 1) {
        // A setting of 1 gives 15. A setting of 2 gives 16, unless the unit is marked
        // mocrE13bOnly, in which case the codeline stays 1. Other values also leave it at 1.
        int32_t mocr = ReadIniMocr(section);
        if (mocr == 1)
            *codeLine = 15;
        else if (mocr == 2 && !start.mocrE13bOnly)
            *codeLine = 16;
    }
    if (steps >= 2 && state->bitonalPending.load() != 0)
        ApplyIniBitonalParameters(section, hConnect);
    if (steps >= 3 && state->doubleLeafing.load() != 0)
        state->doubleLeafing.store(ApplyIniDoubleLeafing(section, hConnect, state->doubleLeafing.load()));
    if (steps >= 4)
        ApplyIniLeaferDeltaThrust(section, hConnect);
}

std::atomic<int32_t> &QxEmptyPrintString() { return g_emptyPrintString; }
std::atomic<int32_t> &QxQx170OlOpened() { return g_qx170OlOpened; }

// Gives the live word rather than a copy, so a store through the pointer affects the next document
// start.
std::atomic<int32_t> *QxIniBitonalPending(const char *section) {
    SectionState *s = Section(section);
    return s != nullptr ? &s->bitonalPending : nullptr;
}

// The QX31 has a record but no double-feed values, so it gets null here just like an unknown
// section.
std::atomic<int32_t> *QxDoubleLeafingIniState(const char *section) {
    SectionState *s = Section(section);
    return s != nullptr && s->doubleLeafingValues ? &s->doubleLeafing : nullptr;
}

extern "C" QXAPI QX_Reply QXDocHandle(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                      CHAR Side, SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT WaitTimeout,
                                      SHORT Beep, int32_t *NrDoc, SHORT ScanDocType, void *Reserved2) {
    std::string line = QxArgumentLine(
        "QXDocHandle",
        " hConnect = %d, hWnd = %p, Stamp = %d, Validate = %d, CodeLine = %d, Side = %d, ScanMode = %d, Feeder = %d, "
        "Sorter = %d, WaitTimeout = %d, Beep = %d, NrDoc = %p, ScanDocType = %d, Reserved2 = %p ",
        hConnect, static_cast<void *>(hWnd), Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout,
        Beep, static_cast<void *>(NrDoc), ScanDocType, Reserved2);
    return QxFrameWithArguments("QXDocHandle", hConnect, line, hConnect, [&](QxFrameCall &c) {
        return DocHandle(c, hWnd, Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout, Beep, NrDoc,
                         ScanDocType, Reserved2);
    });
}

extern "C" QXAPI QX_Reply QXReadCodeline(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length_Codeline,
                                         LPSTR BarCode, SHORT *Length_BarCode, LPSTR CodelineOptical,
                                         SHORT *Length_Optical) {
    // The host's buffer length becomes the frame's entry value, with 0 standing in for a null
    // pointer.
    int32_t entry = Length_Codeline != nullptr ? *Length_Codeline : 0;
    return QxFrame("QXReadCodeline", entry, hConnect, [&](QxFrameCall &c) {
        return ReadCodeline(c, hWnd, Codeline, Length_Codeline, BarCode, Length_BarCode, CodelineOptical,
                            Length_Optical);
    });
}

extern "C" QXAPI QX_Reply QXReadImageEx(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ImageFormat,
                                        SHORT Quality, SHORT Method, SHORT Threshold, int32_t NrDoc,
                                        HANDLE *FrontImage, int32_t *FrontImageSize, HANDLE *RearImage,
                                        int32_t *RearImageSize, HANDLE *FrontImage2, int32_t *FrontImage2Size,
                                        HANDLE *RearImage2, int32_t *RearImage2Size) {
    // A Side of 0 is shown as a blank, since a zero character printed with %c would end the text
    // early.
    std::string line = QxArgumentLine(
        "QXReadImageEx",
        " hConnect = %d, hWnd = %p, ClearBlack = %d, Side = %c, ImageFormat = %d, Quality = %d, Method = %d, "
        "Threshold = %d, NrDoc = %d, FrontImage = %p, RearImage = %p, FrontImage2 = %p, RearImage2 = %p ",
        hConnect, static_cast<void *>(hWnd), ClearBlack, Side != 0 ? Side : ' ', ImageFormat, Quality, Method,
        Threshold, NrDoc, static_cast<void *>(FrontImage), static_cast<void *>(RearImage),
        static_cast<void *>(FrontImage2), static_cast<void *>(RearImage2));
    // Both arrays use the order front, rear, second front, second rear. ReadImageEx pairs them by
    // index with the four handles of the driver's read, so the order must stay the same in all
    // three.
    HANDLE *out[4] = {FrontImage, RearImage, FrontImage2, RearImage2};
    int32_t *sizes[4] = {FrontImageSize, RearImageSize, FrontImage2Size, RearImage2Size};
    return QxFrameWithArguments("QXReadImageEx", hConnect, line, hConnect, [&](QxFrameCall &c) {
        QxAnswer a = ReadImageEx(c, hWnd, ClearBlack, Side, ImageFormat, Quality, Method, Threshold, NrDoc, out, sizes);
        if (FrontImage != nullptr)
            TraceText("Returned value in FrontImage = %p", *FrontImage);
        if (RearImage != nullptr)
            TraceText("Returned value in RearImage = %p", *RearImage);
        return a;
    });
}

// QXReadImageEx with format 0, so the host gets plain DIBs and no sizes. ReadMode is traced but
// not passed on.
extern "C" QXAPI QX_Reply QXReadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ReadMode,
                                      int32_t NrDoc, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                                      HANDLE *BackImage2) {
    TraceWrite("QXReadImage", hConnect, QX_TRACE_ENTRY);
    if (QxTraceIsOn())
        TraceText("QXReadImage( hConnect = %d, hWnd = %p, ClearBlack = %d, Side = %c, ReadMode = %d, NrDoc = %d, "
                  "FrontImage = %p, BackImage = %p, FrontImage2 = %p, BackImage2 = %p )",
                  hConnect, static_cast<void *>(hWnd), ClearBlack, Side != 0 ? Side : ' ', ReadMode, NrDoc,
                  static_cast<void *>(FrontImage), static_cast<void *>(BackImage), static_cast<void *>(FrontImage2),
                  static_cast<void *>(BackImage2));
    int32_t reply = QX_INVALID_CONNECTION;
    // A null copy asks just whether the handle is connected. If not, the call answers here without
    // entering QXReadImageEx.
    if (QxConnectedSnapshot(hConnect, nullptr))
        reply = QXReadImageEx(hConnect, hWnd, ClearBlack, Side, 0, 128, 4, 350, NrDoc, FrontImage, nullptr, BackImage,
                              nullptr, FrontImage2, nullptr, BackImage2, nullptr);
    TraceWrite("QXReadImage", reply, QX_TRACE_EXIT);
    return reply;
}

extern "C" QXAPI QX_Reply QXReadBadge(SHORT hConnect, HWND hWnd, SHORT Format, SHORT MaxLength, LPSTR String,
                                      SHORT *Length) {
    return QxFrame("QXReadBadge", hConnect, hConnect, [&](QxFrameCall &c) {
        return ReadBadge(c, hWnd, Format, MaxLength, String, Length, nullptr);
    });
}

extern "C" QXAPI QX_Reply QXReadBadgeWithTimeout(SHORT hConnect, HWND hWnd, SHORT Format, SHORT MaxLength,
                                                 LPSTR String, SHORT *Length, int32_t Timeout) {
    return QxFrame("QXReadBadgeWithTimeout", hConnect, hConnect, [&](QxFrameCall &c) {
        // The address of the parameter tells ReadBadge that a timeout was given; QXReadBadge
        // passes null instead.
        return ReadBadge(c, hWnd, Format, MaxLength, String, Length, &Timeout);
    });
}

extern "C" QXAPI QX_Reply QXReset(SHORT hConnect, HWND hWnd, CHAR ResetType) {
    return QxFrame("QXReset", ResetType, hConnect, [&](QxFrameCall &c) { return Reset(c, hWnd, ResetType); });
}

// Takes no connection handle, so it runs outside the frame and does its own tracing and exception
// handling.
extern "C" QXAPI QX_Reply QXFreeImage(HWND hWnd, HANDLE *hImage) {
    int32_t reply;
    try {
        TraceWrite("QXFreeImage", 0, QX_TRACE_ENTRY);
        TraceText("QXFreeImage( hWnd = %p, hImage = %p )", static_cast<void *>(hWnd), static_cast<void *>(hImage));
        if (hImage == nullptr || *hImage == nullptr) {
            reply = -16;
        } else {
            TraceText("QXFreeImage( hImage = %p )", *hImage);
            // A block the kit did not hand out, or one freed already, is
            // refused by the platform and left as it is.
            HGLOBAL rc = QxGlobalIsLive(*hImage) ? GlobalFree(*hImage) : *hImage;
            // GlobalFree returns null on success and the handle itself on failure. A block that is
            // not live is given the same non-null result, so both cases answer -1.
            TraceText("GlobalFree( rc = %p ) - GetLastError( %ld )", rc, static_cast<long>(GetLastError()));
            if (rc == nullptr) {
                *hImage = nullptr;
                // The host's handle has just been set to null, so a repeated call with the same
                // variable answers -16 and does not free twice.
                reply = 0;
            } else {
                reply = -1;
            }
        }
    } catch (...) {
        // Exceptions must not cross the C interface into the host, so they become a reply, and the
        // exit trace is still written.
        reply = kReplySystemError;
    }
    TraceWrite("QXFreeImage", reply, QX_TRACE_EXIT);
    return reply;
}
