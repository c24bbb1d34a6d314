// The automatic-run operations of a unit, one table per model that its
// record points to: the run starts, the stop, the wait for the end of a
// run and the data calls.  Each entry takes the export's arguments and
// puts them in its driver's order, with the rewriting the model's start
// makes; a null entry means the export has no meaning for the model.
//
// An entry answers the driver's reply, which the model's reply table then
// translates, unless apiReply says it is an API reply already.
#ifndef QX_RUN_OPS_H
#define QX_RUN_OPS_H

#include <cstdint>

#include "services/QxServiceOps.h"

// From services/QxAutoDocDrivers.h, which the model record need not see.
using QxRunCallback = void *;
struct Qx900RunArgs;

// A run start's arguments in the export's order (the VB forms carry
// ReadMode where the plain start has ScanDocType), then where the unit is
// reached: hConnect - 16, whether hConnect is a network slot, and the
// sharing client's connection.
struct QxRunStart {
    HWND hWnd;
    int16_t Stamp, Validate, CodeLine, ScanMode, Feeder, Sorter, NumDocument, ClearBlack;
    char Side;
    int16_t ScanDocType, SaveImage;
    const char *DirectoryFile, *BaseFilename;
    float pos_x, pos_y, sizeW, sizeH;
    int16_t OriginMeasureDoc;
    int32_t Reserved;
    int16_t FileFormat;
    int32_t Quality, SaveMode, PageNumber;
    int16_t WaitTimeout, Beep;
    QxRunCallback Callback1, Callback2, Callback3;
    int16_t netIndex = -1;
    bool networkSlot = false;
    uint16_t (*sharing)() = nullptr;
};

// The settings of the run the connection record keeps: some data calls
// hand them to their driver again for every document.
struct QxRunSettings {
    int16_t CodeLine, ClearBlack, ScanMode, SaveImage, FileFormat;
    char Side;
    int32_t Quality, SaveMode, PageNumber;
    const char *ImagePath;  // null when empty
};

// What a data call asks of the driver; every output pointer may be null.
struct QxRunDoc {
    HWND hWnd = nullptr;
    int16_t netIndex = -1;
    bool networkSlot = false;
    uint16_t (*sharing)() = nullptr;
    QxRunSettings settings{};
    int32_t *NrDoc = nullptr;
    char *FilenameFront = nullptr, *FilenameBack = nullptr, *Reserved1 = nullptr, *Reserved2 = nullptr;
    HANDLE *FrontImage = nullptr, *BackImage = nullptr, *FrontImage2 = nullptr, *BackImage2 = nullptr;
    char *CodelineSW = nullptr, *CodelineHW = nullptr, *BarCode = nullptr, *CodelinesOptical = nullptr;
    int16_t *Reserved3 = nullptr;
    int32_t *NrPrinted = nullptr, *Reserved4 = nullptr;
};

// QXGetDocDataEx for a unit that encodes the images itself: the request
// flags, then the export's outputs, which the unit's client fills.
struct QxEncodedDoc {
    int16_t netIndex;
    HWND hWnd;
    int32_t flags;
    char *CodelineHW;
    int16_t DpiImagesJPEG;
    HANDLE *FrontImageJPEG;
    int32_t *FrontSizeJPEG;
    HANDLE *RearImageJPEG;
    int32_t *RearSizeJPEG;
    int16_t DpiImagesTIFF;
    HANDLE *FrontImageTIFF;
    int32_t *FrontSizeTIFF;
    HANDLE *RearImageTIFF;
    int32_t *RearSizeTIFF;
    int16_t DpiImagesBMP;
    HANDLE *FrontImageBMP, *RearImageBMP;
    int16_t TypeImageUV;
    HANDLE *FrontImageUV;
    int32_t *FrontSizeUV;
    int32_t *NrPrinted;
};

// The QX900 exports' run starts, in the driver's own names.
enum class QxCallbackRunForm : uint8_t { Plain, VB, VBSync, AllCallback };

// A process-wide setting under which one translated document reply reads
// as 0.
enum class QxQuietWhile : uint8_t {
    Never,
    Qx170AsQx120,       // the QX170 opened in place of a QX120
    IgnoreDoubleLeafing // the host asked to ignore double feeds
};

struct QxRunOps {
    // Returns once the run's thread or window has finished; null: the model
    // has none to wait for.
    void (*wait)(HWND hWnd);
    // QXAutoDocHandle, QXAutoDocHandleVB and QXAutoDocHandleVBSync.
    QxServiceOp<int32_t (*)(const QxRunStart &a)> start;
    QxServiceOp<int32_t (*)(const QxRunStart &a)> startVB;
    QxServiceOp<int32_t (*)(const QxRunStart &a)> startVBSync;
    // The VB forms check the record's run refusals after the wait.
    bool vbRefusals;
    // The run start keeps its image path in the connection record, where
    // the data calls find it; a path that does not fit answers -49.
    bool keepsImagePath;
    QxServiceOp<int32_t (*)(int16_t netIndex, HWND hWnd)> stop;
    // QXGetDocData's next document, and the reply that then reads as 0.
    QxServiceOp<int32_t (*)(const QxRunDoc &d)> document;
    int32_t quietReply;
    QxQuietWhile quietWhile;
    // QXGetDocDataEx in place of document: the codeline alone, no image.
    QxServiceOp<int32_t (*)(const QxRunDoc &d)> codelineOnlyEx;
    // QXGetDocDataEx with CompressionPlace 1.
    QxServiceOp<int32_t (*)(const QxEncodedDoc &d)> unitEncodedEx;
    QxServiceOp<int32_t (*)(const QxRunDoc &d)> documentSync;
    // QX900AutoDocHandle and its forms: the arguments unchanged.
    QxServiceOp<int32_t (*)(QxCallbackRunForm form, const Qx900RunArgs *a)> callbackStart;
};

extern const QxRunOps kQx31RunOps;
extern const QxRunOps kQx120RunOps;
extern const QxRunOps kQx121RunOps;
extern const QxRunOps kQx130RunOps;
extern const QxRunOps kQx170RunOps;
extern const QxRunOps kQx171RunOps;
extern const QxRunOps kQx221RunOps;
extern const QxRunOps kQx600RunOps;
extern const QxRunOps kQx602RunOps;
extern const QxRunOps kQx901RunOps;
extern const QxRunOps kNetPodRunOps;

// The table of a stored code, null for any other; the model record reads
// it at its definition.
struct QxRunOpsOfModel {
    uint16_t code;
    const QxRunOps *ops;
};
inline constexpr QxRunOpsOfModel kRunOpsOfModels[] = {
    {31, &kQx31RunOps},   {120, &kQx120RunOps}, {121, &kQx121RunOps}, {130, &kQx130RunOps},
    {170, &kQx170RunOps}, {171, &kQx171RunOps}, {221, &kQx221RunOps}, {600, &kQx600RunOps},
    {602, &kQx602RunOps}, {901, &kQx901RunOps}, {999, &kNetPodRunOps},
};
constexpr const QxRunOps *QxRunOpsFor(uint16_t storedModel) {
    for (const QxRunOpsOfModel &m : kRunOpsOfModels)
        if (m.code == storedModel)
            return m.ops;
    return nullptr;
}

#endif // QX_RUN_OPS_H
