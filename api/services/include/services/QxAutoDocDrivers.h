// How the run exports reach each model's automatic-run operations: one
// table per driver beside its main table in QxDriverTable.h, installed the
// same way (by the kit's wiring, or by a test with QxRegisterDriver).  A
// table or member that is absent answers -1000.
//
// Arguments in each driver's own order; the call-mode character included
// where the driver takes it.  The crop window is four floats.
#ifndef QX_AUTODOC_DRIVERS_H
#define QX_AUTODOC_DRIVERS_H

#include <cstdint>

#include "services/QxDriverTable.h"

using QxRunCallback = void *;

// ---- QX31: start, data and wait are in Qx31DriverOps ------------------------
struct Qx31RunOps {
    // Raises the worker's stop flag; the run ends before its next document.
    int32_t (*StopAutoDocHandle)(HWND hWnd);
};

// ---- QX120 over USB, the single IP unit (130 below 16) and network IP units
struct Qx120RunOps {
    // This driver takes the call-mode character as well as the window; the QX170 and QX6xx waits
    // take the window alone.
    int32_t (*Wait)(HWND hWnd, char mode);
    // Long runs of neighbouring arguments share the type int16_t, so a swapped Stamp and Validate
    // would still compile. The order has to be kept by hand in every caller and every test double.
    int32_t (*AutoDocHandleEx)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                               int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack, char Side,
                               int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,
                               float pos_y, float sizeW, float sizeH, int32_t Quality, int16_t FileFormat,
                               int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                               int16_t OriginMeasureDoc, void *null1, QxRunCallback Callback2,
                               QxRunCallback Callback3);
    // NrDoc stands right after mode and NrPrinted near the end. Both are int32_t pointers, so the
    // compiler does not notice when they are exchanged.
    int32_t (*GetDocData)(HWND hWnd, char mode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                          void *null1, void *null2, QxImageOut FrontImage, QxImageOut BackImage, void *zero1,
                          void *zero2, char *CodelineSW, char *CodelineHW, char *BarCode, char *CodelinesOptical,
                          int16_t *Reserved3, int32_t *NrPrinted, int32_t *Reserved4, void *null3);
    int32_t (*StopAutoDocHandle)(HWND hWnd, char mode);
    // Differs from AutoDocHandleEx in two places: there is no mode, and an int32_t zero stands
    // where that one has the pointer null1. The two types are therefore not interchangeable, even
    // though the remaining arguments agree in order.
    int32_t (*IpAutoDocHandleEx)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                                 int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                                 const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                                 float sizeW, float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                                 int16_t Beep, int32_t SaveMode, int32_t PageNumber, int16_t OriginMeasureDoc,
                                 int32_t zero, QxRunCallback Callback2, QxRunCallback Callback3);
    // The argument list of IpAutoDocHandleEx with the unit index put in front of the window.
    int32_t (*EthAutoDocHandle)(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                                int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack, char Side,
                                int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename,
                                float pos_x, float pos_y, float sizeW, float sizeH, int32_t Quality,
                                int16_t FileFormat, int16_t WaitTimeout, int16_t Beep, int32_t SaveMode,
                                int32_t PageNumber, int16_t OriginMeasureDoc, int32_t zero,
                                QxRunCallback Callback2, QxRunCallback Callback3);
    // Has the same signature as GetDocData, mode included, although the IP start above takes no
    // mode.
    int32_t (*IpGetDocData)(HWND hWnd, char mode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                            void *null1, void *null2, QxImageOut FrontImage, QxImageOut BackImage, void *zero1,
                            void *zero2, char *CodelineSW, char *CodelineHW, char *BarCode, char *CodelinesOptical,
                            int16_t *Reserved3, int32_t *NrPrinted, int32_t *Reserved4, void *null3);
    // Addresses the unit by index and has neither mode nor NrDoc, so a caller that reports a
    // document number cannot get it from this call.
    int32_t (*EthGetDocData)(int16_t index, HWND hWnd, char *FilenameFront, char *FilenameBack, void *null1,
                             void *null2, QxImageOut FrontImage, QxImageOut BackImage, void *zero1, void *zero2,
                             char *CodelineSW, char *CodelineHW, char *BarCode, char *CodelinesOptical,
                             int16_t *Reserved3, int32_t *NrPrinted, int32_t *Reserved4, void *null3);
};

// ---- QX170 over USB -------------------------------------------------------------
struct Qx170RunOps {
    int32_t (*Wait)(HWND hWnd);
    // Compared with the QX120 start, Sorter is inserted after ScanMode, OriginMeasureDoc moves up
    // to follow the crop window, and ScanDocType closes the list. There are no callbacks, so a
    // caller holding some has no place to pass them here.
    int32_t (*AutoDocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                             int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                             const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                             float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                             int16_t FileFormat, int16_t WaitTimeout, int16_t Beep, int32_t SaveMode,
                             int32_t PageNumber, int16_t ScanDocType);
    // CodeLine and ClearBlack, already given to the start, are asked for again with each document,
    // so the caller needs them at hand for the whole run. Four image outputs are taken, and NrDoc
    // sits between BarCode and CodelinesOptical.
    int32_t (*GetDocData)(HWND hWnd, int16_t CodeLine, int16_t ClearBlack, char *FilenameFront, char *FilenameBack,
                          char *Reserved1, char *Reserved2, QxImageOut FrontImage, QxImageOut BackImage,
                          QxImageOut FrontImage2, QxImageOut BackImage2, char *CodelineSW, char *CodelineHW,
                          char *BarCode, int32_t *NrDoc, char *CodelinesOptical, int32_t *NrPrinted);
    int32_t (*StopAutoDocHandle)(HWND hWnd);
};

// ---- QX640/650 over USB (model 602) ---------------------------------------------
struct Qx6xxRunOps {
    int32_t (*Wait)(HWND hWnd);
    // Front and rear stamp are separate arguments here, where the QX120 and QX170 have a single
    // Stamp. Beep and ReadMode come before SaveImage and not after WaitTimeout, and three
    // callbacks end the list.
    int32_t (*AutoDocHandle)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                             int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t NumDocument,
                             int16_t ClearBlack, char Side, int16_t Beep, int16_t ReadMode, int16_t SaveImage,
                             const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                             float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                             int16_t FileFormat, int16_t WaitTimeout, int32_t Reserved, int32_t SaveMode,
                             int32_t PageNumber, QxRunCallback Callback1, QxRunCallback Callback2,
                             QxRunCallback Callback3);
    // The VB and synchronous starts take the same arguments.
    decltype(AutoDocHandle) AutoDocHandleVBEx;
    // Since decltype copies the pointer type of AutoDocHandle, a change to that signature reaches
    // all three starts at once. Each remains a pointer of its own and can be null while the others
    // are set.
    decltype(AutoDocHandle) AutoDocHandleVBSync;
    // NrPrinted comes before NrDoc, the reverse of the QX120 and QX170 order. Both have the same
    // type, so arguments copied from one of those calls would compile and put each number in the
    // other's variable.
    int32_t (*GetDocData)(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *Reserved1,
                          char *Reserved2, QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                          QxImageOut BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                          char *CodelinesOptical, int16_t *Reserved3, int32_t *NrPrinted, int32_t *NrDoc,
                          void *null1, int32_t zero);
    // Same signature as GetDocData but a separate entry, so one being present says nothing about
    // the other.
    decltype(GetDocData) GetDocDataSync;
    // Takes only the window, although the start and the data call of this driver also take a mode.
    int32_t (*StopAutoDocHandle)(HWND hWnd);
};

// ---- QX900 ------------------------------------------------------------------------
// The run starts take 28 arguments after hConnect that the API passes on
// unchanged; here they are one record in the export's order.
struct Qx900RunArgs {
    // The fields from here to Callback4 are the 28 arguments; the two feed options come on top,
    // which makes 30 fields. None has a default, so a record declared without an initializer holds
    // indeterminate values until each field is set.
    HWND hWnd;
    // Neighbouring fields of one type accept exchanged values silently, so filling the record by
    // field name is less fragile than a positional list.
    int16_t Validate, CodeLine;
    char Side;
    int16_t ScanModeFront, ScanModeBack, ClearBlack, NumDocument, SaveImage;
    // The record holds only the pointers and owns neither string, so both must stay alive at least
    // until the start call returns.
    const char *DirectoryFile;
    const char *BaseFilename;
    float pos_x, pos_y, sizeW, sizeH;
    int16_t OriginMeasureDoc;
    int32_t Quality;
    int16_t FileFormat, WaitTimeout, Beep;
    int32_t SaveMode, PageNumber;
    int16_t Sorter;  // SortOnChoice for the form with all callbacks
    int32_t Reserved;
    QxRunCallback Callback1, Callback2, Callback3, Callback4;
    int16_t FeedOption1, FeedOption2;  // the QX900 forms' feed options
};
struct Qx900RunOps {
    // All four starts receive the same record through a pointer to const, so a new argument is
    // added to Qx900RunArgs once and no signature here changes.
    int32_t (*AutoDocHandle)(const Qx900RunArgs *args);
    int32_t (*AutoDocHandleVB)(const Qx900RunArgs *args);
    int32_t (*AutoDocHandleVBSync)(const Qx900RunArgs *args);
    int32_t (*AutoDocHandleWithAllCallback)(const Qx900RunArgs *args);
    // Offers less than the other USB data calls: no mode, no bar code, no optical code lines and
    // no NrPrinted, but a replyWord ahead of NrDoc.
    int32_t (*GetDocData)(HWND hWnd, char *FilenameFront, char *FilenameBack, int32_t zero1, int32_t zero2,
                          QxImageOut FrontImage, QxImageOut BackImage, int32_t zero3, int32_t zero4,
                          char *CodelineSW, char *CodelineHW, int16_t *replyWord, int32_t *NrDoc, int32_t zero5);
    // Follows the type of GetDocData, so both data calls change together when that signature does.
    decltype(GetDocData) GetDocDataSync;
    int32_t (*StopAutoDocHandle)(HWND hWnd);
};

// ---- embedded drivers (121 Qx120_rs, 221 Qx220_usb, 600 Qx600_scsi) -----------
struct QxEmbeddedRunOps {
    // One table type serves three drivers, and the model prefix in an entry's name tells whose it
    // is. Only Wait and StopAutoDocHandle carry no prefix, and both take a mode.
    int32_t (*Wait)(HWND hWnd, char mode);
    // Qx120_rs: the QX120 start and data call.
    decltype(Qx120RunOps::AutoDocHandleEx) Qx120AutoDocHandleEx;
    // The type is borrowed from the USB table, so editing Qx120RunOps::GetDocData also changes
    // what the embedded QX120 driver has to supply.
    decltype(Qx120RunOps::GetDocData) Qx120GetDocData;
    // Qx220_usb
    int32_t (*Qx220AutoDocHandleEx)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                                    int16_t Sorter, int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack,
                                    char Side, int16_t SaveImage, const char *DirectoryFile,
                                    const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH,
                                    int32_t Quality, int16_t FileFormat, int16_t WaitTimeout, int16_t Beep,
                                    int32_t SaveMode, int32_t PageNumber, int16_t OriginMeasureDoc, int32_t zero,
                                    QxRunCallback Callback2, QxRunCallback Callback3);
    // Three image outputs and a single reserved string, against four and two in the QX6xx call,
    // and no NrDoc. The trailing pointer and zero follow NrPrinted directly.
    int32_t (*Qx220GetDocData)(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *Reserved1,
                               QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                               char *CodelineSW, char *CodelineHW, char *BarCode, char *CodelinesOptical,
                               int16_t *Reserved3, int32_t *NrPrinted, void *null1, int32_t zero);
    // Qx600_scsi: the plain start and its VB form (ReadMode after Beep).
    int32_t (*Qx600AutoDocHandle)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                                  int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t NumDocument,
                                  int16_t ClearBlack, char Side, int16_t Beep, int16_t ReadMode, int16_t SaveImage,
                                  const char *DirectoryFile, const char *BaseFilename, int16_t pos_x, int16_t pos_y,
                                  int16_t sizeW, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                                  int32_t Reserved, int32_t SaveMode, int32_t PageNumber, QxRunCallback Callback1);
    // Shares the type of the plain start, and with it the exception to the crop rule: three
    // int16_t values, pos_x, pos_y and sizeW, in place of four floats. A caller holding floats has
    // to convert them, and has no height to pass.
    decltype(Qx600AutoDocHandle) Qx600AutoDocHandleVB;
    // Taken from the QX6xx table, so here too NrPrinted comes before NrDoc.
    decltype(Qx6xxRunOps::GetDocData) Qx600GetDocData;
    int32_t (*StopAutoDocHandle)(HWND hWnd, char mode);
};
// One slot per stored model code (121, 221, 600); null when unbound.
const QxEmbeddedRunOps *QxEmbeddedRun(int16_t model);
// The model code given here is the key for QxEmbeddedRun, so a table entered under 221 is found
// only by asking for 221.
void QxRegisterEmbeddedRun(int16_t model, const QxEmbeddedRunOps *ops);

// ---- network clients --------------------------------------------------------------
// The data calls hand out the record's place in the run as NrDoc (the
// link carries no numbers).
struct QxSharingRunOps {
    // Works on a connection number instead of a window and returns int16_t, which still holds the
    // -1000 for an absent entry. The crop window is four int16_t values, and there is no
    // directory, file name or callback.
    int16_t (*AutoDocHandle)(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                             int16_t ScanMode, int16_t zero, int16_t Sorter, int16_t NumDocument,
                             int16_t ClearBlack, char Side, int16_t SaveImage, int16_t WaitTimeout, int16_t Beep,
                             int32_t Quality, int16_t pos_x, int16_t pos_y, int16_t sizeW, int16_t sizeH);
    // The file settings that other drivers take at the start, such as ImagePath, FileFormat,
    // SaveMode and PageNumber, are passed with each document here. A caller has to keep them from
    // the start of the run until the last fetch.
    int16_t (*GetDocData)(uint16_t connection, char Side, int16_t ScanMode, int16_t SaveImage, int16_t FileFormat,
                          const char *ImagePath, int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                          char *CodelineHW, QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                          QxImageOut BackImage2, char *FilenameFront, char *FilenameBack, char *Reserved1,
                          char *Reserved2, int32_t *NrPrinted, int32_t *NrDoc);
    // The short form of the data call: it hands back only the code line and NrDoc, with no image
    // or file name output.
    int16_t (*ShrGetDocData)(uint16_t connection, char Side, int16_t ScanMode, char *CodelineHW, int32_t *NrDoc);
};
// Every entry leads with the unit index, which alone is enough for the stop; the start and the
// data call take the window as well.
struct QxSinglePassRunOps {
    // The argument list of EthAutoDocHandle with Sorter inserted after ScanMode. Leaving it out
    // would shift NumDocument and ClearBlack by one place.
    int32_t (*AutoDocHandle)(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                             int16_t ScanMode, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side,
                             int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,
                             float pos_y, float sizeW, float sizeH, int32_t Quality, int16_t FileFormat,
                             int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                             int16_t OriginMeasureDoc, int32_t zero, QxRunCallback Callback2,
                             QxRunCallback Callback3);
    // Each of the four image outputs is followed by its own size output, unlike in the other data
    // calls, so image and size must be passed in pairs. There is no NrDoc among the outputs.
    int32_t (*GetDocDataImageBMP)(int16_t index, HWND hWnd, char *CodelineHW, int32_t zero1, int32_t zero2,
                                  int32_t zero3, QxImageOut FrontImage, int32_t *FrontSize, QxImageOut BackImage,
                                  int32_t *BackSize, QxImageOut FrontImage2, int32_t *Front2Size,
                                  QxImageOut BackImage2, int32_t *Back2Size, char *FilenameFront,
                                  char *FilenameBack, char *Reserved1, char *Reserved2, int32_t *NrPrinted);
    int32_t (*StopAutoDocHandle)(int16_t index);
};

#endif // QX_AUTODOC_DRIVERS_H
