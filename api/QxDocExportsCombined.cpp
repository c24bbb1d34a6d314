// One document fed and its data handed out in one call, a document started
// that reports through callbacks, and a piece of an image.
#include <cstring>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "services/QxAutoDocDrivers.h"
#include "QxDocExports.h"
#include "services/QxDriverTable.h"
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
    MicroHoleTask task{};
    task.front = front;
    task.rear = rear;
    task.unit = unit;
    task.verifyHole = verifyHole;
    task.nrRegions = nrRegions;
    task.regions = static_cast<MicroHoleRegion *>(stMicroHole);
    task.postProcess = clearBlack;
    return WmReadMicroHole(&task);
}
}  // namespace

int32_t (*QxMicroHoleCheck)(void *hWnd, void *front, void *rear, int16_t unit, int16_t verifyHole, int16_t nrRegions,
                            void *stMicroHole, int16_t clearBlack) = MicroHoleVerify;

namespace {

constexpr char kSyncMode = 'S';
constexpr int32_t kMicroHoleLibraryMissing = -1517;
constexpr char kRunMode = 'T';
constexpr char kWaitMode = 'W';

int32_t Mapped(uint16_t model, int32_t reply) { return QxTranslateForModel(model, reply); }

// A run of one document: start, take the document, wait for the run's end;
// the reply of the data call.
template <class Start, class Data, class Wait>
int32_t OneDocumentRun(uint16_t model, Start &&start, Data &&data, Wait &&wait) {
    int32_t reply = start();
    if (reply != 0)
        return Mapped(model, reply);
    reply = data();
    wait();
    return Mapped(model, reply);
}

struct GetDataArgs {
    HWND hWnd;
    int16_t Stamp, Validate, CodeLine, Sorter, ScanMode, ClearBlack;
    char Side;
    int16_t ReadMode, SaveImage;
    const char *DirectoryFile, *BaseFilename;
    int32_t pos_x, pos_y, sizeW, sizeH, Reserved1, Quality;
    int16_t FileFormat, WaitTimeout, Beep;
    int32_t SaveMode, PageNumber;
    void *Callback;
    int32_t *NrDoc;
    char *FilenameFront, *FilenameBack, *Reserved3, *Reserved4;
    HANDLE *FrontImage, *BackImage, *FrontImage2, *BackImage2;
    char *CodelineSW, *CodelineHW, *BarCode, *CodelinesOptical;
    int32_t *Reserved5;
    void *Reserved6;
};

QxAnswer DocHandleAndGetData(QxFrameCall &c, GetDataArgs a) {
    // Refusals before anything reaches the unit.
    if (c.model == 221 && (a.Stamp == 2 || a.Stamp == 3))
        return QxFinalReply(-39);
    if ((c.model == 221 && (a.Sorter == 4 || a.Sorter == 5)) || ((c.model == 600 || c.model == 602) && a.Sorter == 5))
        return QxFinalReply(-47);
    const float x = static_cast<float>(a.pos_x), y = static_cast<float>(a.pos_y);
    const float w = static_cast<float>(a.sizeW), h = static_cast<float>(a.sizeH);
    int16_t dataWord = 0;
    int32_t printed = 0;
    switch (c.model) {
    case 120:
    case 121: {
        const Qx120RunOps *usb = QxDriver<Qx120RunOps>();
        const QxEmbeddedRunOps *rs = QxEmbeddedRun(121);
        auto startFn = c.model == 120 ? (usb ? usb->AutoDocHandleEx : nullptr) : (rs ? rs->Qx120AutoDocHandleEx : nullptr);
        auto dataFn = c.model == 120 ? (usb ? usb->GetDocData : nullptr) : (rs ? rs->Qx120GetDocData : nullptr);
        auto waitFn = c.model == 120 ? (usb ? usb->Wait : nullptr) : (rs ? rs->Wait : nullptr);
        if (startFn == nullptr || dataFn == nullptr || waitFn == nullptr)
            return QxUnhandled();
        return QxFinalReply(OneDocumentRun(
            c.model,
            [&] {
                return startFn(a.hWnd, kRunMode, QxSingleStamp(a.Stamp), a.Validate, a.CodeLine, a.ScanMode, 1,
                               a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename, x, y, w, h,
                               a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, 0,
                               a.Callback, a.Callback, a.Callback);
            },
            [&] {
                return dataFn(a.hWnd, kWaitMode, a.NrDoc, a.FilenameFront, a.FilenameBack, nullptr, nullptr,
                              a.FrontImage, a.BackImage, nullptr, nullptr, a.CodelineSW, a.CodelineHW, a.BarCode,
                              a.CodelinesOptical, &dataWord, &printed, a.Reserved5, a.Reserved6);
            },
            [&] { return waitFn(a.hWnd, kSyncMode); }));
    }
    case 221: {
        const QxEmbeddedRunOps *ops = QxEmbeddedRun(221);
        if (ops == nullptr || ops->Qx220AutoDocHandleEx == nullptr || ops->Qx220GetDocData == nullptr ||
            ops->Wait == nullptr)
            return QxUnhandled();
        const int16_t clearBlack = a.ClearBlack == 1 ? 2 : a.ClearBlack;
        return QxFinalReply(OneDocumentRun(
            221,
            [&] {
                return ops->Qx220AutoDocHandleEx(a.hWnd, kRunMode, a.Stamp, a.Validate, a.CodeLine, a.Sorter,
                                                 QxLegacyScanMode(a.ScanMode), 1, clearBlack, a.Side, a.SaveImage,
                                                 a.DirectoryFile, a.BaseFilename, x, y, w, h, a.Quality,
                                                 a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode, a.PageNumber, 0, 0,
                                                 a.Callback, a.Callback);
            },
            [&] {
                return ops->Qx220GetDocData(a.hWnd, kWaitMode, a.FilenameFront, a.FilenameBack, a.Reserved3,
                                            a.FrontImage, a.BackImage, a.FrontImage2, a.CodelineSW, a.CodelineHW,
                                            a.BarCode, a.CodelinesOptical, &dataWord, &printed, nullptr, 0);
            },
            [&] { return ops->Wait(a.hWnd, kSyncMode); }));
    }
    case 600: {
        const QxEmbeddedRunOps *ops = QxEmbeddedRun(600);
        if (ops == nullptr || ops->Qx600AutoDocHandle == nullptr || ops->Qx600GetDocData == nullptr ||
            ops->Wait == nullptr)
            return QxUnhandled();
        const int16_t clearBlack = a.ClearBlack == 0 ? 10 : a.ClearBlack == 1 ? 12 : a.ClearBlack;
        return QxFinalReply(OneDocumentRun(
            600,
            [&] {
                return ops->Qx600AutoDocHandle(
                    a.hWnd, kRunMode, QxFrontStamp(a.Stamp), QxRearStamp(a.Stamp, 1), a.Validate, a.CodeLine,
                    QxLegacyScanMode(a.ScanMode), a.Sorter, 1, clearBlack, a.Side, a.Beep, a.ReadMode, a.SaveImage,
                    a.DirectoryFile, a.BaseFilename, static_cast<int16_t>(a.pos_x), static_cast<int16_t>(a.pos_y),
                    static_cast<int16_t>(a.sizeW), a.Quality, a.FileFormat, a.WaitTimeout, a.Reserved1, a.SaveMode,
                    a.PageNumber, a.Callback);
            },
            [&] {
                return ops->Qx600GetDocData(a.hWnd, kWaitMode, a.FilenameFront, a.FilenameBack, a.Reserved3,
                                            a.Reserved4, a.FrontImage, a.BackImage, a.FrontImage2, a.BackImage2,
                                            a.CodelineSW, a.CodelineHW, a.BarCode, a.CodelinesOptical, &dataWord,
                                            &printed, a.NrDoc, nullptr, 0);
            },
            [&] { return ops->Wait(a.hWnd, kSyncMode); }));
    }
    case 602: {
        const Qx6xxRunOps *ops = QxDriver<Qx6xxRunOps>();
        if (ops == nullptr || ops->AutoDocHandle == nullptr || ops->GetDocData == nullptr || ops->Wait == nullptr)
            return QxUnhandled();
        return QxFinalReply(OneDocumentRun(
            602,
            [&] {
                return ops->AutoDocHandle(a.hWnd, kRunMode, QxFrontStamp(a.Stamp), QxRearStamp(a.Stamp, 2),
                                          a.Validate, a.CodeLine, a.ScanMode, a.Sorter, 1, a.ClearBlack, a.Side,
                                          a.Beep, a.ReadMode, a.SaveImage, a.DirectoryFile, a.BaseFilename, x, y, w,
                                          h, 0, a.Quality, a.FileFormat, a.WaitTimeout, a.Reserved1, a.SaveMode,
                                          a.PageNumber, a.Callback, nullptr, nullptr);
            },
            [&] {
                return ops->GetDocData(a.hWnd, kWaitMode, a.FilenameFront, a.FilenameBack, a.Reserved3, a.Reserved4,
                                       a.FrontImage, a.BackImage, a.FrontImage2, a.BackImage2, a.CodelineSW,
                                       a.CodelineHW, a.BarCode, a.CodelinesOptical, &dataWord, &printed, a.NrDoc,
                                       nullptr, 0);
            },
            [&] { return ops->Wait(a.hWnd); }));
    }
    default:
        // The other stored models have no such operation.
        return QxNoOperation(c.model);
    }
}

} // namespace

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
        int32_t reply;
        switch (c.model) {
        case 170:
            reply = Mapped(170, QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::DocHandleAndReadImage, hWnd,
                                                             QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode,
                                                             Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep,
                                                             ScanDocType, Reserved2, ClearBlack, FrontImage,
                                                             BackImage, FrontImage2, BackImage2));
            return QxFinalReply(QxQx170AsQx120().load() != 0 && reply == 35 ? 0 : reply);
        case 602:
            if (Sorter == 5)
                return QxFinalReply(-47);
            reply = Mapped(602, QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::DocHandleAndReadImage, hWnd, kSyncMode,
                                                             QxFrontStamp(Stamp), QxRearStamp(Stamp, 2), Validate,
                                                             Feeder, CodeLine, Side, ScanMode, Sorter, WaitTimeout,
                                                             Beep, 0, 0, ClearBlack, Side, 0, FrontImage, BackImage,
                                                             FrontImage2, BackImage2));
            return QxFinalReply(reply == 7 && QxIgnoreDoubleLeafing().load() != 0 ? 0 : reply);
        default:
            // The other stored models have no such operation.
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXDocHandleAndGetData(
    SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine, SHORT /*Feeder*/, SHORT Sorter,
    SHORT ScanMode, SHORT ClearBlack, CHAR Side, SHORT ReadMode, SHORT SaveImage, const char *DirectoryFile,
    const char *BaseFilename, int32_t pos_x, int32_t pos_y, int32_t sizeW, int32_t sizeH, int32_t Reserved1,
    int32_t Quality, SHORT FileFormat, SHORT WaitTimeout, SHORT Beep, int32_t SaveMode, int32_t PageNumber,
    int32_t /*Reserved2*/, void *Callback, int32_t *NrDoc, LPSTR FilenameFront, LPSTR FilenameBack, LPSTR Reserved3,
    LPSTR Reserved4, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2,
    LPSTR CodelineSW, LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical, int32_t *Reserved5,
    void *Reserved6) {
    GetDataArgs a{hWnd,         Stamp,         Validate,     CodeLine,         Sorter,      ScanMode,  ClearBlack,
                  Side,         ReadMode,      SaveImage,    DirectoryFile,    BaseFilename, pos_x,    pos_y,
                  sizeW,        sizeH,         Reserved1,    Quality,          FileFormat,  WaitTimeout, Beep,
                  SaveMode,     PageNumber,    Callback,     NrDoc,            FilenameFront, FilenameBack,
                  Reserved3,    Reserved4,     FrontImage,   BackImage,        FrontImage2, BackImage2, CodelineSW,
                  CodelineHW,   BarCode,       CodelinesOptical, Reserved5,    Reserved6};
    return QxFrame("QXDocHandleAndGetData", hConnect, hConnect,
                   [&](QxFrameCall &c) { return DocHandleAndGetData(c, a); });
}

extern "C" QXAPI QX_Reply QXDocHandleOverlapped(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate,
                                                SHORT CodeLine, CHAR Side, SHORT ScanMode, SHORT ClearBlack,
                                                CHAR WaitMode, SHORT Beep, int32_t Reserved1, int32_t Reserved2,
                                                int32_t Reserved3, void *Callback1, void *Callback2, void *Callback3,
                                                int32_t Reserved4) {
    return QxFrame("QXDocHandleOverlapped", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(
                &Qx120DriverOps::DocHandleOverlapped, hWnd, kSyncMode, QxSingleStamp(Stamp), Validate, CodeLine, Side,
                ScanMode, ClearBlack, WaitMode, Beep, Reserved1, Reserved2, Reserved3, Callback1, Callback2,
                Callback3, Reserved4));
        case 121:
            return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::Qx120DocHandleOverlapped, hWnd, kSyncMode,
                                                QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode, ClearBlack,
                                                WaitMode, Beep, Reserved1, Reserved2, Reserved3, Callback1, Callback2,
                                                Callback3, Reserved4));
        default:
            // The other stored models have no such operation.
            return QxNoOperation(c.model);
        }
    });
}

extern "C" QXAPI QX_Reply QXReadImagePiece(SHORT hConnect, HWND hWnd, CHAR Side, int32_t NrDoc, int32_t pos_x,
                                           int32_t pos_y, int32_t sizeW, int32_t sizeH, HANDLE *hImage) {
    std::string line = QxArgumentLine(
        "QXReadImagePiece",
        " hConnect = %d, hWnd = %p, Side = %c, NrDoc = %d, pos_x = %d, pos_y = %d, sizeW = %d, sizeH = %d, "
        "hImage = %p ",
        hConnect, static_cast<void *>(hWnd), Side != 0 ? Side : ' ', NrDoc, pos_x, pos_y, sizeW, sizeH,
        static_cast<void *>(hImage));
    return QxFrameWithArguments("QXReadImagePiece", hConnect, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        switch (c.model) {
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::ReadImagePiece, hWnd, kSyncMode, Side,
                                                              NrDoc, pos_x, pos_y, sizeW, sizeH, hImage));
        case 121:
            return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::Qx120ReadImagePiece, hWnd, kSyncMode, Side,
                                                NrDoc, pos_x, pos_y, sizeW, sizeH, hImage));
        case 130:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpReadImagePiece, hWnd, Side, NrDoc,
                                                              pos_x, pos_y, sizeW, sizeH, hImage));
        default:
            // The other stored models have no such operation.
            return QxNoOperation(c.model);
        }
    });
}

namespace {

// The resolution of the record's scan mode for images read at 300 dpi.
int32_t ScanModeDpi(int16_t scanMode) {
    switch (scanMode) {
    case 2:
    case 4:
    case 10:
        return 100;
    case 3:
    case 5:
    case 11:
        return 200;
    default:
        return 300;
    }
}

} // namespace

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
    int32_t early = !connected                      ? QX_INVALID_CONNECTION
                    : Unit != 0 && Unit != 1        ? -68
                    : stMicroHole == nullptr        ? -123
                                                    : 0;
    if (early != 0)
        return QxFrameWithArguments("QXReadImageMH", hConnect, line, hConnect,
                                    [&](QxFrameCall &) { return QxFinalReply(early); });
    return QxFrameWithArguments("QXReadImageMH", hConnect, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        const int16_t codeLine = c.record->CodeLine;
        const bool microHole = codeLine == 6 || codeLine == 7 || codeLine == 77;
        int16_t clearBlack = ClearBlack;
        if (microHole) {
            // The check needs the uncut images; the cut is done after it.
            QxWriteCallRecord(c, [&](ConnectionRecord &r) { r.ClearBlack = ClearBlack; });
            clearBlack = 0;
        }
        int32_t reply = QXReadImageEx(hConnect, hWnd, clearBlack, Side, 0, 128, 4, 350, NrDoc, FrontImage, nullptr,
                                      BackImage, nullptr, FrontImage2, nullptr, BackImage2, nullptr);
        int32_t check = 0;
        HANDLE front = FrontImage != nullptr ? *FrontImage : nullptr;
        HANDLE rear = BackImage != nullptr ? *BackImage : nullptr;
        if (microHole && front != nullptr && rear != nullptr) {
            check = QxMicroHoleCheck != nullptr
                        ? QxMicroHoleCheck(hWnd, front, rear, Unit, VerifyHole, nrRegions, stMicroHole,
                                           c.record->ClearBlack)
                        : kMicroHoleLibraryMissing;
            const int32_t dpi = ScanModeDpi(c.record->ScanMode);
            for (HANDLE *image : {FrontImage, BackImage, FrontImage2, BackImage2}) {
                if (dpi == 300 || image == nullptr || *image == nullptr)
                    continue;
                HANDLE resized = nullptr;
                ResizeImageForFormat(*image, static_cast<uint16_t>(dpi), 21, &resized);
                if (resized != nullptr && resized != *image) {
                    GlobalFree(*image);
                    *image = resized;
                }
            }
        }
        return QxFinalReply(QxMicroHoleReply(reply, check));
    });
}
