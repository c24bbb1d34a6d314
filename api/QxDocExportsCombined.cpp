// One document fed and its data handed out in one call, a document started
// that reports through callbacks, and a piece of an image.
#include <cstring>

#include "QxApi.h"
#include "QxDocDispatch.h"
#include "QxDocExports.h"
#include "QxFrame.h"
#include "services/QxTrace.h"
#include "TaskMicroHole.h"
#include "QxWin.h"

// Part of the image tasks.
int32_t ResizeImageForFormat(HANDLE image, uint16_t resolution, uint16_t scanMode, HANDLE *result);

namespace {
// The document's regions read through the micro-hole task, ClearBlack as
// its post-processing flag.
int32_t MicroHoleVerify(void *, void *front, void *rear, int16_t unit, int16_t verifyHole, int16_t nrRegions,
                        void *stMicroHole, int16_t clearBlack) {
    // Value-initialised, so members of the task not set below start at zero.
    MicroHoleTask task{};
    task.front = front;
    task.rear = rear;
    task.unit = unit;
    task.verifyHole = verifyHole;
    task.nrRegions = nrRegions;
    // The host's untyped pointer is cast as it is, so it has to refer to MicroHoleRegion records,
    // with nrRegions giving their number.
    task.regions = static_cast<MicroHoleRegion *>(stMicroHole);
    task.postProcess = clearBlack;
    return WmReadMicroHole(&task);
}
}  // namespace

// A replaceable pointer that starts at the built-in check. QXReadImageMH tests it for null before
// calling, so clearing it makes a due check answer -1517 instead of crashing.
int32_t (*QxMicroHoleCheck)(void *hWnd, void *front, void *rear, int16_t unit, int16_t verifyHole, int16_t nrRegions,
                            void *stMicroHole, int16_t clearBlack) = MicroHoleVerify;

namespace {

constexpr int32_t kMicroHoleLibraryMissing = -1517;

} // namespace

// Feed and read in a single driver call. The host's image pointers go straight to the driver,
// without the local handles, empty-picture test or conversions of QXReadImageEx.
extern "C" QXAPI QX_Reply QXDocHandleAndReadImage(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate,
                                                  SHORT CodeLine, CHAR Side, SHORT ScanMode, SHORT Feeder,
                                                  SHORT Sorter, SHORT WaitTimeout, SHORT Beep, SHORT ScanDocType,
                                                  int32_t Reserved2, SHORT ClearBlack, HANDLE *FrontImage,
                                                  HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2) {
    std::string line = QxArgumentLine(
        "QXDocHandleAndReadImage",
        " hConnect = %d, hWnd = %p, Stamp = %d, Validate = %d, CodeLine = %d, Side = %d, ScanMode = %d, Feeder = %d, "
        "Sorter = %d, WaitTimeout = %d, Beep = %d, ScanDocType = %d, Reserved2 = %d ",
        hConnect, static_cast<void *>(hWnd), Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout,
        Beep, ScanDocType, Reserved2);
    return QxFrameWithArguments("QXDocHandleAndReadImage", hConnect, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // This lookup must come before the refusal test: a non-null entry proves that c.unit is
        // set, and the next step reads through it.
        const auto *entry = QxDocOpOf(c, &QxDocOps::docHandleAndReadImage);
        if (entry == nullptr)
            return QxNoOperation(c.model);
        // The refusals of the same unit's QXDocHandle.
        if (c.unit->docRefusals.RefusesSorter(Sorter))
            return QxFinalReply(-47);
        // Answered like a feed, so the model's Quiet is applied to the translated reply, as in
        // QXDocHandle.
        return QxFeedAnswer(c, *entry,
                            entry->call(hWnd, Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout,
                                        Beep, ScanDocType, Reserved2, ClearBlack, FrontImage, BackImage, FrontImage2,
                                        BackImage2));
    });
}

// Gathers the long argument list into one QxOneDocumentArgs and passes that to the driver. Feeder
// and the second reserved value are accepted for the signature and dropped.
extern "C" QXAPI QX_Reply QXDocHandleAndGetData(
    SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine, SHORT /*Feeder*/, SHORT Sorter,
    SHORT ScanMode, SHORT ClearBlack, CHAR Side, SHORT ReadMode, SHORT SaveImage, const char *DirectoryFile,
    const char *BaseFilename, int32_t pos_x, int32_t pos_y, int32_t sizeW, int32_t sizeH, int32_t Reserved1,
    int32_t Quality, SHORT FileFormat, SHORT WaitTimeout, SHORT Beep, int32_t SaveMode, int32_t PageNumber,
    int32_t /*Reserved2*/, void *Callback, int32_t *NrDoc, LPSTR FilenameFront, LPSTR FilenameBack, LPSTR Reserved3,
    LPSTR Reserved4, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2,
    LPSTR CodelineSW, LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical, int32_t *Reserved5,
    void *Reserved6) {
    // Filled by position, so the order here must follow the members of QxOneDocumentArgs. Many
    // neighbours share a type, such as pos_x and pos_y or FrontImage and BackImage, and swapping
    // two of them would still compile.
    QxOneDocumentArgs a{hWnd,          Stamp,        Validate,      CodeLine,     Sorter,      ScanMode,
                        ClearBlack,    Side,         ReadMode,      SaveImage,    DirectoryFile, BaseFilename,
                        pos_x,         pos_y,        sizeW,         sizeH,        Reserved1,   Quality,
                        FileFormat,    WaitTimeout,  Beep,          SaveMode,     PageNumber,  Callback,
                        NrDoc,         FilenameFront, FilenameBack, Reserved3,    Reserved4,   FrontImage,
                        BackImage,     FrontImage2,  BackImage2,    CodelineSW,   CodelineHW,  BarCode,
                        CodelinesOptical, Reserved5, Reserved6};
    return QxFrame("QXDocHandleAndGetData", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // QxDocCall repeats this lookup. It is made here first because the refusals are read
        // through c.unit, which may be null for a model without operations.
        if (QxDocOpOf(c, &QxDocOps::docHandleAndGetData) == nullptr)
            return QxNoOperation(c.model);
        // The refusals of the same unit's QXDocHandle, before anything
        // reaches the unit.
        if (int32_t refused = QxStartRefusal(c.unit->docRefusals, Stamp, Sorter); refused != 0)
            return QxFinalReply(refused);
        return QxDocCall(c, &QxDocOps::docHandleAndGetData, a);
    });
}

// The callbacks and reserved values go to the driver as the host gave them; nothing in this
// function calls back. A model without the operation is answered by QxDocCall.
extern "C" QXAPI QX_Reply QXDocHandleOverlapped(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate,
                                                SHORT CodeLine, CHAR Side, SHORT ScanMode, SHORT ClearBlack,
                                                CHAR WaitMode, SHORT Beep, int32_t Reserved1, int32_t Reserved2,
                                                int32_t Reserved3, void *Callback1, void *Callback2, void *Callback3,
                                                int32_t Reserved4) {
    return QxFrame("QXDocHandleOverlapped", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxDocCall(c, &QxDocOps::docHandleOverlapped, hWnd, Stamp, Validate, CodeLine, Side, ScanMode,
                         ClearBlack, WaitMode, Beep, Reserved1, Reserved2, Reserved3, Callback1, Callback2, Callback3,
                         Reserved4);
    });
}

// The position and size are forwarded unchanged, so their units and limits are the driver's
// matter. The driver also writes hImage directly.
extern "C" QXAPI QX_Reply QXReadImagePiece(SHORT hConnect, HWND hWnd, CHAR Side, int32_t NrDoc, int32_t pos_x,
                                           int32_t pos_y, int32_t sizeW, int32_t sizeH, HANDLE *hImage) {
    std::string line = QxArgumentLine(
        "QXReadImagePiece",
        " hConnect = %d, hWnd = %p, Side = %c, NrDoc = %d, pos_x = %d, pos_y = %d, sizeW = %d, sizeH = %d, "
        "hImage = %p ",
        hConnect, static_cast<void *>(hWnd), Side != 0 ? Side : ' ', NrDoc, pos_x, pos_y, sizeW, sizeH,
        static_cast<void *>(hImage));
    return QxFrameWithArguments("QXReadImagePiece", hConnect, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxDocCall(c, &QxDocOps::readImagePiece, hWnd, Side, NrDoc, pos_x, pos_y, sizeW, sizeH, hImage);
    });
}

namespace {

// The resolution of the record's scan mode for images read at 300 dpi.
int32_t ScanModeDpi(int16_t scanMode) {
    // Works on the host's original scan mode, which DocHandle stores before folding modes
    // together. Modes 4 and 5 may both have been fed as 21, yet here they still give 100 and 200.
    switch (scanMode) {
    case 2:
    case 4:
    case 10:
        return 100;
    case 3:
    case 5:
    case 11:
        return 200;
    // 300 means that the images already have the right resolution, and the caller then skips
    // resizing.
    default:
        return 300;
    }
}

} // namespace

// Reads the images through QXReadImageEx, runs the micro-hole check on them if the document was
// fed with a micro-hole codeline, then brings them to the resolution the host asked for. The
// images belong to the host afterwards, including when the check fails.
extern "C" QXAPI QX_Reply QXReadImageMH(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ReadMode,
                                        int32_t NrDoc, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                                        HANDLE *BackImage2, SHORT VerifyHole, SHORT Unit, SHORT nrRegions,
                                        void *stMicroHole) {
    (void)ReadMode;
    std::string line = QxArgumentLine("QXReadImageMH",
                                      "hConnect = %d, VerifyHole = %d, Unit = %d, nrRegions = %d, stMicroHole = %p ",
                                      hConnect, VerifyHole, Unit, nrRegions, stMicroHole);
    // Checked in this order, before anything reaches the unit.
    const bool connected = QxConnectedSnapshot(hConnect, nullptr);
    // The first failing test decides: a Unit of 2 with a null stMicroHole answers -68, not -123.
    // On an unconnected handle neither argument is looked at.
    int32_t early = !connected                      ? QX_INVALID_CONNECTION
                    : Unit != 0 && Unit != 1        ? -68
                    : stMicroHole == nullptr        ? -123
                                                    : 0;
    // An early refusal still passes through the frame with the same argument line, so it is
    // handled there like a normal call.
    if (early != 0)
        return QxFrameWithArguments("QXReadImageMH", hConnect, line, hConnect,
                                    [&](QxFrameCall &) { return QxFinalReply(early); });
    return QxFrameWithArguments("QXReadImageMH", hConnect, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        // The codeline comes from the record, not from an argument, so it depends on the document
        // fed before. DocHandle stores 6, 7 or 77 there before replacing the value for the driver.
        const int16_t codeLine = c.record->CodeLine;
        const bool microHole = codeLine == 6 || codeLine == 7 || codeLine == 77;
        int16_t clearBlack = ClearBlack;
        if (microHole) {
            // The check needs the uncut images; the cut is done after it.
            QxWriteCallRecord(c, [&](ConnectionRecord &r) { r.ClearBlack = ClearBlack; });
            clearBlack = 0;
        }
        // Format 0 gives plain DIBs, which the check and the resizing take as they are. The nested
        // call runs in a frame of its own, and its reply is already translated.
        int32_t reply = QXReadImageEx(hConnect, hWnd, clearBlack, Side, 0, 128, 4, 350, NrDoc, FrontImage, nullptr,
                                      BackImage, nullptr, FrontImage2, nullptr, BackImage2, nullptr);
        // Stays 0 when no check is made, and QxMicroHoleReply then returns the read's reply
        // unchanged.
        int32_t check = 0;
        HANDLE front = FrontImage != nullptr ? *FrontImage : nullptr;
        HANDLE rear = BackImage != nullptr ? *BackImage : nullptr;
        // The check compares both sides of the document, so it needs a front and a rear image. The
        // second pair takes no part in it but is resized below.
        if (microHole && front != nullptr && rear != nullptr) {
            check = QxMicroHoleCheck != nullptr
                        ? QxMicroHoleCheck(hWnd, front, rear, Unit, VerifyHole, nrRegions, stMicroHole,
                                           c.record->ClearBlack)
                        : kMicroHoleLibraryMissing;
            // Resizing has to follow the check, which works on the 300-dpi images. A document fed
            // with scan mode 2 is checked at 300 dpi and handed out at 100.
            const int32_t dpi = ScanModeDpi(c.record->ScanMode);
            for (HANDLE *image : {FrontImage, BackImage, FrontImage2, BackImage2}) {
                // Skips image pointers the host left out and images that were not read; at 300 dpi
                // the loop changes nothing.
                if (dpi == 300 || image == nullptr || *image == nullptr)
                    continue;
                HANDLE resized = nullptr;
                ResizeImageForFormat(*image, static_cast<uint16_t>(dpi), 21, &resized);
                // The old block is freed only once a different one exists to take its place. If
                // resizing gives no block, or the same one, the host keeps the image it has.
                if (resized != nullptr && resized != *image) {
                    GlobalFree(*image);
                    *image = resized;
                }
            }
        }
        // A read of 0 gives way to the check's result, and a read of 7 does so when the check
        // failed: 7 with -1517 answers -1517, 7 with 0 answers 7. Another read error is returned
        // whatever the check says.
        return QxFinalReply(QxMicroHoleReply(reply, check));
    });
}
