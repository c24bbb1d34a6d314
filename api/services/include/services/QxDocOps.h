// The single-document operations of a unit, one table per model that its
// record points to: each entry takes the export's own arguments and hands
// them to its driver in the driver's order, after the rewrites its unit
// needs.  A null entry means the export has no meaning for the model.
//
// An entry answers the driver's reply, which the model's reply table then
// translates, unless apiReply says it is an API reply already.  -1000 (the
// driver or its member absent) stays -1000 through every table.
#ifndef QX_DOC_OPS_H
#define QX_DOC_OPS_H

#include <atomic>
#include <cstdint>

#include "QxWinTypes.h"
#include "services/QxServiceOps.h"

// What an entry needs of its connection besides the export's arguments.
struct QxDocUnit {
    int16_t netIndex;    // hConnect - 16; negative outside the network slots
    uint16_t netModel;   // the record's NetModel
    int16_t scanMode;    // the record's ScanMode
    uint16_t (*sharing)();  // the sharing client's connection
};

// QXDocHandleAndGetData's arguments, as the export takes them.
struct QxOneDocumentArgs {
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

struct QxDocOps {
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                            char Side, int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout,
                            int16_t Beep, int32_t *NrDoc, int16_t ScanDocType, void *Reserved2)>
        docHandle;
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, char *Codeline, int16_t *Length, char *BarCode,
                            int16_t *LengthBarCode, char *Optical, int16_t *LengthOptical)>
        readCodeline;
    // The read into four local handles (front, rear, second front, second
    // rear) that the kit then hands out or converts.
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, int16_t ClearBlack, char Side, int32_t NrDoc,
                            HANDLE *images)>
        readImages;
    // In place of the read and the kit's conversions: the unit hands out
    // the caller's images itself (out and sizes: four pointers each).
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, int16_t ClearBlack, char Side, int16_t ImageFormat,
                            int16_t Quality, int16_t Method, int16_t Threshold, HANDLE **out, int32_t **sizes)>
        readImageFormat;
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, int16_t Format, int16_t MaxLength, char *String,
                            int16_t *Length)>
        readBadge;
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, int16_t Format, int16_t MaxLength, char *String,
                            int16_t *Length, int32_t Timeout)>
        readBadgeWithTimeout;
    QxServiceOp<int32_t (*)(const QxDocUnit &u, HWND hWnd, char ResetType)> reset;
    QxServiceOp<int32_t (*)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                            int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                            int16_t ScanDocType, int32_t Reserved2, int16_t ClearBlack, HANDLE *FrontImage,
                            HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2)>
        docHandleAndReadImage;
    // A run of one document: the start's reply when it failed, else the
    // data call's, after the wait for the run's end.
    QxServiceOp<int32_t (*)(const QxOneDocumentArgs &a)> docHandleAndGetData;
    QxServiceOp<int32_t (*)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                            int16_t ScanMode, int16_t ClearBlack, char WaitMode, int16_t Beep, int32_t Reserved1,
                            int32_t Reserved2, int32_t Reserved3, void *Callback1, void *Callback2, void *Callback3,
                            int32_t Reserved4)>
        docHandleOverlapped;
    QxServiceOp<int32_t (*)(HWND hWnd, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y, int32_t sizeW,
                            int32_t sizeH, HANDLE *hImage)>
        readImagePiece;

    // An image read that hands out blocks without a picture answers this
    // (the QX31 before its first document: a feed that found none); 0: the
    // read stands as it is.
    int32_t noPictureReply = 0;
    // Badge formats of track 1 alone answer -48 before the unit is asked.
    bool refusesTrack1Only = false;
    // A feed's translated reply quietReply answers 0 while quietWhile() is
    // set; null for none.
    int32_t quietReply = 0;
    std::atomic<int32_t> &(*quietWhile)() = nullptr;

    int32_t Quiet(int32_t reply) const {
        return quietWhile != nullptr && reply == quietReply && quietWhile().load() != 0 ? 0 : reply;
    }
};

// The tables the records point to.
extern const QxDocOps kQx31DocOps;
extern const QxDocOps kQx120DocOps;
extern const QxDocOps kQx121DocOps;
extern const QxDocOps kQx130DocOps;
extern const QxDocOps kQx170DocOps;
extern const QxDocOps kQx171DocOps;
extern const QxDocOps kQx221DocOps;
extern const QxDocOps kQx600DocOps;
extern const QxDocOps kQx602DocOps;
extern const QxDocOps kQx901DocOps;
extern const QxDocOps kNetPodDocOps;

// QX6xx over USB: a double feed (7) is answered as 0 while set.
std::atomic<int32_t> &QxIgnoreDoubleLeafing();

// The image reads' ClearBlack: 2 when the section's Deskew key is set.
int16_t QxDeskewClearBlack(const char *section, int16_t clearBlack);

// Argument rewrites the document exports share.
// Front and rear stamp flags of the units that take them apart; rear is the
// value the unit wants for its rear stamp (1 or 2).
inline int16_t QxFrontStamp(int16_t stamp) { return stamp == 1 || stamp == 3 ? 1 : 0; }
inline int16_t QxRearStamp(int16_t stamp, int16_t rear) { return stamp == 2 || stamp == 3 ? rear : 0; }
// Units with one (front) stamp and one pocket.
inline int16_t QxSingleStamp(int16_t stamp) { return stamp == 2 || stamp == 3 ? 1 : stamp; }
inline int16_t QxSinglePocket(int16_t sorter) { return sorter >= 2 && sorter <= 4 ? 1 : sorter; }
// The legacy drivers' own codes for the grey scan modes 2 to 5.
inline int16_t QxLegacyScanMode(int16_t mode) {
    switch (mode) {
    case 2:
        return 1;
    case 3:
        return 0;
    case 4:
        return 6;
    case 5:
        return 7;
    default:
        return mode;
    }
}

#endif // QX_DOC_OPS_H
