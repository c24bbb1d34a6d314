// How the export frame reaches each model's driver and network client.
//
// Every driver fills one table of its operations (arguments in the driver's
// own order, the call-mode character included where the driver takes it)
// and registers it once, at library load:
//
//     static const Qx31DriverOps kOps = { ... };
//     QX_REGISTER_DRIVER(kOps);
//
// A driver that is not built (or not registered) leaves its table null; the
// frame then answers -1000 for that model.  A member left null answers -1000
// the same way, so a driver can fill its table one operation at a time.
// Tests register recording doubles with QxRegisterDriver and take them out
// again with QxRegisterDriver<Ops>(nullptr).
//
// Replies are driver replies; the frame translates them with the model's
// table.  16-bit arguments are passed as int16_t, characters as char.
#ifndef QX_DRIVER_TABLE_H
#define QX_DRIVER_TABLE_H

#include <atomic>
#include <cstdint>

#include "QxWinTypes.h"

// Image handle out-argument: a packed DIB in global memory, owned by whoever
// receives it.
using QxImageOut = HANDLE *;

// ---- QX31 (drivers/qx31) -------------------------------------------------
struct Qx31DriverOps {
    // reason: 1 attach, 0 detach; always 1.
    int32_t (*DllMain)(int32_t reason);
    int32_t (*Open)(HWND hWnd, HINSTANCE ignored);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE ignored);
    int32_t (*OpenDownload)(HWND hWnd, HINSTANCE ignored);
    int32_t (*OpenUSB)();
    int32_t (*Close)(HWND hWnd);
    int32_t (*DocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                         int32_t *fPaperGhostReactor, int32_t internal);
    int32_t (*AutoDocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                             int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                             const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                             float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat,
                             int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber, void *ignored1,
                             void *ignored2, void *ignored3);
    int32_t (*GetDocData)(HWND hWnd, char waitMode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                          char *FilenameFront2, char *FilenameBack2, QxImageOut FrontImage, QxImageOut BackImage,
                          QxImageOut FrontImage2, QxImageOut BackImage2, char *CodelineSW, char *CodelineHW,
                          char *BarCode, int16_t *zeroed, void *ignored1, int32_t *PaperGhostReactor, void *ignored2);
    int32_t (*Wait)(HWND hWnd, int32_t *Reply, void *ignored);
    int32_t (*ReadCodeline)(HWND hWnd, char *Codeline, int16_t *Length);
    int32_t (*ReadCodelineWhitOCR)(HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOCR, int16_t *LengthOCR);
    int32_t (*ReadImage)(HWND hWnd, int16_t ClearBlack, char Side, QxImageOut FrontImage, QxImageOut BackImage,
                         QxImageOut FrontImageUV, int32_t *zeroed);
    int32_t (*ReadBadge)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                    int32_t Timeout);
    int32_t (*Reset)(HWND hWnd, char ResetType);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    int32_t (*LoadString)(HWND hWnd, char Format, int16_t Length, const char *String);
    int32_t (*LoadStringWithCounter)(HWND hWnd, char Format, const char *String, int16_t Length, int32_t StartNumber,
                                     int16_t Step);
    int32_t (*LoadDigitalStringWithCounter)(HWND hWnd, char Side, const char *String, int16_t Length,
                                            int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                            int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                            int32_t Unit, float pos_x, float pos_y);
    int32_t (*BuilderSetting)(HWND hWnd, void *setting288);
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float value);
    int32_t (*Identify)(HWND hWnd, BYTE *Configuration, char *FwName, char *FwVersion, char *FwDate, char *SerialNumber,
                        int16_t *value, char *IdentText, char *DrawerRelease);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    // At library unload: give back this process's reservation, free buffers.
    void (*ProcessDetach)();
    int32_t (*ConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
};

// ---- USB models with the open/close shape of one driver ------------------
// QX170 (no mode character), QX6xx and QX900 (mode 'S'; QX900 close takes 0).
struct Qx170DriverOps {
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst);
    int32_t (*Close)(HWND hWnd);
    int32_t (*Identify)(HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6,
                        char *t7, char *t8);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    int32_t (*SetPassword)(HWND hWnd, int16_t Type, int16_t SubCode, const char *Password, int16_t Length);
    void (*ProcessDetach)();
    // Single-document operations.
    int32_t (*DocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                         int32_t internal);
    int32_t (*ReadCodeline)(HWND hWnd, char *Codeline, int16_t *Length);
    int32_t (*ReadImage)(HWND hWnd, int16_t ClearBlack, char Side, QxImageOut FrontImage, QxImageOut BackImage,
                         QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*ReadBadge)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                    int32_t Timeout);
    int32_t (*Reset)(HWND hWnd, char ResetType);
    int32_t (*OpenDownload)(HWND hWnd, HINSTANCE hInst);
    int32_t (*DocHandleAndReadImage)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                                     int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout,
                                     int16_t Beep, int16_t ScanDocType, int32_t Reserved2, int16_t ClearBlack,
                                     QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                                     QxImageOut BackImage2);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
    // Unit settings.
    int32_t (*SetLeaferDeltaThrust)(int16_t DeltaThrust);
    int32_t (*ConfigDoubleLeafingAndDocLength)(HWND hWnd, int32_t Type, int32_t Value, int32_t DocMin, int32_t DocMax,
                                               int32_t DocMinAccepted);
    int32_t (*DoubleLeafingSensibility)(HWND hWnd, int16_t Value);
};

struct Qx6xxDriverOps {
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, char mode);
    int32_t (*IdentifyEx)(HWND hWnd, char mode, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4,
                          char *t5, char *t6, char *t7, char *t8);
    int32_t (*PeriphStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    void (*ProcessDetach)();
    // Single-document operations (mode 'S'); stamps are front and rear flags.
    int32_t (*DocHandle)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                         int16_t Feeder, int16_t CodeLine, char Side, int16_t ScanMode, int16_t Sorter,
                         int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType, int32_t internal);
    int32_t (*ReadCodeline)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *BarCode,
                            int16_t *LengthBarCode, char *CodelineOptical, int16_t *LengthOptical);
    int32_t (*ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t zero, QxImageOut FrontImage,
                         QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*ReadBadge)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*Reset)(HWND hWnd, char mode, char ResetType);
    // What the last open learnt: the unit's inquiry text ("D.V.K.  QX650"...;
    // null when none) and 1 for a QX640/6 with firmware 4 or later.
    const char *(*InquiryText)();
    int32_t (*IsQx640_6Fw4)();
    int32_t (*DocHandleAndReadImage)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                                     int16_t Feeder, int16_t CodeLine, char Side, int16_t ScanMode, int16_t Sorter,
                                     int16_t WaitTimeout, int16_t Beep, int32_t zero1, int32_t zero2,
                                     int16_t ClearBlack, char ImageSide, int32_t zero3, QxImageOut FrontImage,
                                     QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
};

struct Qx900DriverOps {
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, int32_t zero);
    int32_t (*IdentifyEx)(HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6,
                          char *t7, char *t8);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    void (*ProcessDetach)();
    int32_t (*Reset)(HWND hWnd, char ResetType);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
};

// ---- QX120: USB front end, the single IP unit, network IP units ----------
struct Qx120DriverOps {
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, char mode);
    int32_t (*IpOpen)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*IpOpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*IpClose)(HWND hWnd);
    // index: in, an index this caller already uses; out, the opened one (-1).
    int32_t (*EthOpen)(HWND hWnd, HINSTANCE hInst, const char *Address, uint16_t Port, int16_t *index);
    int32_t (*EthClose)(int16_t index, HWND hWnd);
    int32_t (*SetIPAddress)(const char *Address, uint16_t Port);
    int32_t (*Identify)(HWND hWnd, char mode, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5,
                        char *t6);
    int32_t (*PeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserved)(HWND hWnd, int32_t Timeout);
    int32_t (*Release)(HWND hWnd);
    void (*ProcessDetach)();
    // The single IP unit and the network IP units (index first).
    int32_t (*IpIdentify)(HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6);
    int32_t (*EthIdentify)(int16_t index, HWND hWnd, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4,
                           char *t5, char *t6, int32_t zero);
    int32_t (*IpPeripheralStatus)(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*EthPeripheralStatus)(int16_t index, HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    // Single-document operations.
    int32_t (*DocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc,
                         int32_t zero1, void *Reserved2, int32_t internal);
    int32_t (*IpDocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                           int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc,
                           int32_t zero1, int32_t zero2);
    int32_t (*EthDocHandle)(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                            int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                            int32_t zero1, int32_t zero2);
    int32_t (*ReadCodeline)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *CodelineOptical,
                            int16_t *LengthOptical);
    int32_t (*IpReadCodeline)(HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOptical,
                              int16_t *LengthOptical);
    int32_t (*EthReadCodeline)(int16_t index, HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOptical,
                               int16_t *LengthOptical);
    int32_t (*ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t NrDoc, QxImageOut FrontImage,
                         QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*IpReadImage)(HWND hWnd, int16_t ClearBlack, char Side, int32_t NrDoc, QxImageOut FrontImage,
                           QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int32_t (*EthReadImage)(int16_t index, HWND hWnd, int16_t ClearBlack, char Side, QxImageOut FrontImage,
                            QxImageOut BackImage);
    int32_t (*ReadBadge)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*IpReadBadge)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*EthReadBadge)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String,
                            int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String,
                                    int16_t *Length, int32_t Timeout);
    int32_t (*IpReadBadgeWithTimeout)(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                      int32_t Timeout);
    int32_t (*EthReadBadgeWithTimeout)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String,
                                       int16_t *Length, int32_t Timeout);
    int32_t (*ResetEx)(HWND hWnd, char mode, char ResetType);
    int32_t (*IpReset)(HWND hWnd, char ResetType);
    int32_t (*EthReset)(int16_t index, HWND hWnd, char ResetType);
    // One document started, reported through the three callbacks.
    int32_t (*DocHandleOverlapped)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                                   char Side, int16_t ScanMode, int16_t ClearBlack, char WaitMode, int16_t Beep,
                                   int32_t Reserved1, int32_t Reserved2, int32_t Reserved3, void *Callback1,
                                   void *Callback2, void *Callback3, int32_t Reserved4);
    // A rectangle (pixels) of an image of document NrDoc.
    int32_t (*ReadImagePiece)(HWND hWnd, char mode, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y,
                              int32_t sizeW, int32_t sizeH, QxImageOut hImage);
    int32_t (*IpReadImagePiece)(HWND hWnd, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y, int32_t sizeW,
                                int32_t sizeH, QxImageOut hImage);
    // Bitonal parameters of the document runs.
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
};

// ---- network single-pass client (units behind a NetPod, Model 999) ------
// Its replies are API replies already.
struct QxSinglePassOps {
    int32_t (*Open)(int16_t model, HWND hWnd, HINSTANCE hInst, const char *Address, uint16_t Port, int16_t *index);
    int32_t (*OpenDiagnostica)(int16_t model, HWND hWnd, const char *Address, uint16_t Port, int16_t *index);
    int32_t (*Close)(int16_t index, HWND hWnd);
    int32_t (*SetIPAddress)(const char *Address, uint16_t Port);
    int32_t (*SetNetworkNodeName)(const char *Name, uint16_t Port);
    int32_t (*ResolveName)(const char *Name, char *Address);
    int32_t (*Identify)(int16_t index, HWND hWnd, BYTE *Answer, char *t1, char *t2, char *t3, char *t4, char *t5,
                        char *t6, char *t7, char *t8, char *t9);
    int32_t (*PeripheralStatus)(int16_t index, HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*Reserve)(int16_t index, HWND hWnd, int32_t Timeout);
    int32_t (*Release)(int16_t index, HWND hWnd);
    int32_t (*DocHandle)(int16_t index, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                         int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                         int16_t ScanDocType, int32_t zero);
    int32_t (*ReadCodeline)(int16_t index, HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOptical,
                            int16_t *LengthOptical);
    // Images in the caller's format (0/4 DIB, 1 JPEG, 2 TIFF), with sizes.
    int32_t (*ReadImageFormat)(int16_t index, HWND hWnd, int16_t ClearBlack, char Side, int16_t ImageFormat,
                               int16_t Quality, int16_t Method, int16_t Threshold, QxImageOut FrontImage,
                               int32_t *FrontSize, QxImageOut RearImage, int32_t *RearSize, QxImageOut FrontImage2,
                               int32_t *Front2Size, QxImageOut RearImage2, int32_t *Rear2Size);
    int32_t (*ReadBadge)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
    int32_t (*ReadBadgeWithTimeout)(int16_t index, HWND hWnd, char Format, int16_t MaxLength, char *String,
                                    int16_t *Length, int32_t Timeout);
    int32_t (*Reset)(int16_t index, HWND hWnd, char ResetType);
    // Bitonal parameters: a unit opened by address (index) or the single
    // unit of the plain connect.
    int32_t (*EthSetBinarizationParameters)(int16_t index, HWND hWnd, int16_t Method, int16_t Threshold,
                                            float Margine);
    int32_t (*SetBinarizationParameters)(HWND hWnd, int16_t Method, int16_t Threshold, float Margine);
};

// ---- network-sharing client (a QX170 shared by another PC, Model 171) ---
// 16-bit replies; the frame widens them with their sign.
struct QxSharingOps {
    int16_t (*Open)(const char *Address, uint16_t Port, int16_t model, uint16_t *connection);
    int16_t (*Close)(uint16_t connection);
    int16_t (*Identify)(uint16_t connection, BYTE *Answer, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6);
    int16_t (*PeripheralStatus)(uint16_t connection, BYTE *SenseKey, BYTE *StatusBytes);
    int16_t (*Reserve)(uint16_t connection, int32_t Timeout);
    int16_t (*Release)(uint16_t connection);
    int16_t (*DocHandle)(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                         int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                         int16_t ScanDocType);
    int16_t (*ReadCodeline)(uint16_t connection, char *Codeline, int16_t *Length);
    int16_t (*ReadImage)(uint16_t connection, int16_t ClearBlack, char Side, int16_t ScanMode, QxImageOut FrontImage,
                         QxImageOut BackImage, QxImageOut FrontImage2, QxImageOut BackImage2);
    int16_t (*Reset)(uint16_t connection, char ResetType);
    // Print string, double leafing, history (Count bytes of the 512 the
    // server sends).
    int16_t (*LoadString)(uint16_t connection, char Format, int16_t Length, const char *String);
    int16_t (*ConfigDoubleLeafingAndDocLength)(uint16_t connection, int32_t Type, int32_t Value, int32_t DocMin,
                                               int32_t DocMax);
    int16_t (*ReadHistory)(uint16_t connection, void *Buffer, int32_t Count);
    int16_t (*ClearHistory)(uint16_t connection);
};

// ---- embedded driver libraries (QX120 over RS-232, QX220, QX600) --------
// Written out and bound at the first connect; one table per model code,
// registered by the code that binds them.  They get no connection handle.
struct QxEmbeddedDriverOps {
    int16_t model; // 121, 221 or 600
    int32_t (*Open)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*OpenDiagnostica)(HWND hWnd, HINSTANCE hInst, char mode);
    int32_t (*Close)(HWND hWnd, char mode);
    // Entries every embedded driver has (mode 'S').
    int32_t (*Identify)(HWND hWnd, char mode, BYTE *Configuration, char *t1, char *t2, char *t3, char *t4);
    int32_t (*PeripheralStatus)(HWND hWnd, char mode, BYTE *SenseKey, BYTE *StatusBytes);
    int32_t (*ReadCodeline)(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *BarCode,
                            int16_t *LengthBarCode, char *CodelineOptical, int16_t *LengthOptical);
    int32_t (*ReadBadge)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
    // The document entry, image read and reset of each library keep their
    // own argument lines: one member per form, the model's own filled.
    // Qx120_rs
    int32_t (*Qx120DocHandle)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                              int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                              int32_t *NrDoc, int32_t zero1, int32_t zero2);
    int32_t (*Qx120ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t NrDoc,
                              QxImageOut FrontImage, QxImageOut BackImage, QxImageOut zero1, QxImageOut zero2);
    int32_t (*Qx120ReadBadgeWithTimeout)(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String,
                                         int16_t *Length, int32_t Timeout);
    int32_t (*Qx120Reset)(HWND hWnd, char mode);
    // Qx220_usb
    int32_t (*Qx220DocHandle)(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                              int16_t ScanMode, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t Feeder);
    int32_t (*Qx220ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, QxImageOut FrontImage,
                              QxImageOut BackImage, QxImageOut zero1, QxImageOut zero2);
    int32_t (*Qx220Reset)(HWND hWnd, char mode);
    // Qx600_scsi
    int32_t (*Qx600DocHandle)(HWND hWnd, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t Validate,
                              int16_t Feeder, int16_t CodeLine, char Side, int16_t ScanMode, int16_t Sorter,
                              int16_t WaitTimeout, int16_t Beep, int32_t zero1, int32_t zero2);
    int32_t (*Qx600ReadImage)(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t zero,
                              QxImageOut FrontImage, QxImageOut BackImage, QxImageOut FrontImage2,
                              QxImageOut BackImage2);
    int32_t (*Qx600Reset)(HWND hWnd, char mode, char zero);
    // Qx120_rs: 16-bit arguments widened with their sign.
    int32_t (*Qx120DocHandleOverlapped)(HWND hWnd, char mode, int32_t Stamp, int32_t Validate, int32_t CodeLine,
                                        char Side, int32_t ScanMode, int32_t ClearBlack, int32_t WaitMode,
                                        int32_t Beep, int32_t Reserved1, int32_t Reserved2, int32_t Reserved3,
                                        void *Callback1, void *Callback2, void *Callback3, int32_t Reserved4);
    int32_t (*Qx120ReadImagePiece)(HWND hWnd, char mode, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y,
                                   int32_t sizeW, int32_t sizeH, QxImageOut hImage);
};

// ---- registration --------------------------------------------------------
// One slot per table type; the embedded drivers have one slot per model.
template <class Ops>
inline std::atomic<const Ops *> &QxDriverSlot() {
    static std::atomic<const Ops *> slot{nullptr};
    return slot;
}

template <class Ops>
inline void QxRegisterDriver(const Ops *ops) {
    QxDriverSlot<Ops>().store(ops, std::memory_order_release);
}

template <class Ops>
inline const Ops *QxDriver() {
    return QxDriverSlot<Ops>().load(std::memory_order_acquire);
}

// Embedded drivers by stored model code (121, 221, 600); null when unbound.
const QxEmbeddedDriverOps *QxEmbeddedDriver(int16_t model);
void QxRegisterEmbeddedDriver(const QxEmbeddedDriverOps *ops);

// Registers a driver's table when libQxApi.so loads.
#define QX_REGISTER_DRIVER(ops)                                                  \
    namespace {                                                                  \
    [[maybe_unused]] const bool qxDriverRegistered_ = [] {                       \
        QxRegisterDriver(&(ops));                                                \
        return true;                                                             \
    }();                                                                         \
    }

// Calls a driver operation, or answers -1000 when the driver or that
// operation is absent: Ops is the table type, op the member.
//     int32_t r = QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Close, hWnd);
template <class Ops, class R, class... P, class... A>
inline int32_t QxCallDriver(R (*Ops::*op)(P...), A &&...args) {
    const Ops *ops = QxDriver<Ops>();
    if (ops == nullptr || ops->*op == nullptr)
        return -1000;
    return static_cast<int32_t>((ops->*op)(static_cast<P>(args)...));
}

// The same for an embedded driver's entry, by stored model code.
template <class R, class... P, class... A>
inline int32_t QxCallEmbedded(int16_t model, R (*QxEmbeddedDriverOps::*op)(P...), A &&...args) {
    const QxEmbeddedDriverOps *ops = QxEmbeddedDriver(model);
    if (ops == nullptr || ops->*op == nullptr)
        return -1000;
    return static_cast<int32_t>((ops->*op)(static_cast<P>(args)...));
}

#endif // QX_DRIVER_TABLE_H
