/** @file
 * The older QX600_ and QX6xx_ call sets of libQxApi.so: they drive the
 * open QX640/QX650 directly, without a connection handle.
 *
 * Plain C, included by QxApi.h.  hWnd is the caller's window (not used);
 * Type_com is the communication type, 'S', or 'T' for a document whose
 * reply is collected with QX600_Wait.  Every call answers a QX_Reply; the
 * forwarding calls answer what the driver's operation answers (-33 no unit
 * open, -11 busy).  Images handed out are the host's (QXFreeImage or
 * QX600_FreeImage).
 *
 * Older argument values are translated before the driver sees them: scan
 * modes 0, 1, 6, 7 become 3, 2, 4, 5; BackStamp 1 becomes 2; codeline 4
 * becomes 1; ClearBlack 10 and 12 become 0 and 1. */
#ifndef QX_API_QX6XX_H
#define QX_API_QX6XX_H

#include <stdint.h>

#include "QxWinTypes.h"
#include "QxApiExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the QX600_ set ----------------------------------------------------- */

/** Opens the QX640/QX650 for the calls of this header. */
QXAPI int32_t QX600_Open(HWND hWnd, HINSTANCE hInst, char Type_com);
/** Closes what QX600_Open opened. */
QXAPI int32_t QX600_Close(HWND hWnd, char Type_com);
/** Resets the unit. */
QXAPI int32_t QX600_Reset(HWND hWnd, char Type_com);
/** Loads the text the ink-jet prints on the next documents (Format 'N',
 * 'B', ' ', or 'A' on later firmware; Length 0 loads nothing). */
QXAPI int32_t QX600_LoadString(HWND hWnd, char Type_com, char Format, int16_t Length, const char *String);
/** Feeds one document without waiting for one; Images 1 scans both
 * sides, 0 none. */
QXAPI int32_t QX600_DocHandle(HWND hWnd, char Type_com, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                              int16_t Feeder, int16_t Codeline, int16_t Sorter, int16_t Images, int16_t ScanMode);
/** The codeline of the last document into Codeline (Length bytes);
 * *LenCodeline receives its length. */
QXAPI int32_t QX600_ReadCodeline(HWND hWnd, char Type_com, int16_t Length, char *Codeline, int16_t *LenCodeline);
/** The images of the last document (Side 'F', 'B' or 'X'); any output
 * pointer may be NULL. */
QXAPI int32_t QX600_ReadImage(HWND hWnd, char Type_com, int16_t ClearBlack, char Side, int32_t ReadMode,
                              HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2);
/** Frees *Image and sets it to NULL; -16 when there is none. */
QXAPI int32_t QX600_FreeImage(HWND hWnd, HANDLE *Image);
/** The reply of a document started with Type_com 'T', into *Reply. */
QXAPI int32_t QX600_Wait(HWND hWnd, int32_t *Reply);
/** Reads a codeline from Image with the recogniser.  CodelineType holds
 * font letters A, B, C, E, F, G, H (else -51); the window is in
 * millimetres, pos_x from the right edge, -1 for a default; Options (may be
 * NULL) the space mode and the read type; *Length in the size of Codeline,
 * out the characters read.  -36 Type_com, -17 no recogniser, -29 no
 * image, -33 no unit open. */
QXAPI int32_t QX600_ReadCodelineFromBitmapEx(HWND hWnd, char Type_com, HANDLE Image, const char *CodelineType,
                                             int32_t PosX, int32_t PosY, int32_t SizeW, int32_t SizeH,
                                             const int32_t *Options, char *Codeline, int16_t *Length);
/** Saves Image as a JPEG file (Quality 2..255, else -34).  -17 no image
 * library, -36 Type_com, -29 no image, -33 no unit open. */
QXAPI int32_t QX600_SaveJPEG(HWND hWnd, char Type_com, HANDLE Image, int32_t Quality, const char *FileName);

/* ---- the QX6xx_ set ----------------------------------------------------- */

/** Config (5 bytes: 'D' and the unit's 4 configuration bytes), the model
 * text (16 bytes), the firmware version and the two reader identifiers
 * (12 bytes each); any output may be NULL. */
QXAPI int32_t QX6xx_Identify(HWND hWnd, char Type_com, BYTE *Config, char *Model, char *FwVersion, char *KestroID,
                             char *InkJetID);
/** Feeds one document (older argument values, see the top). */
QXAPI int32_t QX6xx_DocHandle(HWND hWnd, char Type_com, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                              int16_t Feeder, int16_t Codeline, char Side, int16_t ScanMode, int16_t Sorter,
                              int16_t WaitTimeout, int16_t Beep, void *Reserved1, void *Reserved2);
/** The codeline, barcode and optical texts of the last document; each
 * length in the size of its buffer, out its length. */
QXAPI int32_t QX6xx_ReadCodeline(HWND hWnd, char Type_com, char *Codeline, int16_t *LenCodeline, char *BarCode,
                                 int16_t *LenBarCode, char *Optical, int16_t *LenOptical);
/** The images of the last document (older ClearBlack values, see the top). */
QXAPI int32_t QX6xx_ReadImage(HWND hWnd, char Type_com, int16_t ClearBlack, char Side, int32_t ReadMode,
                              HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2);
/** Starts an automatic run (older argument values, see the top); the
 * documents are taken with QX6xx_GetDocData.  The OCR window is in floats.
 * Callback1 is the sort call-back of Sorter 6 and 7: it receives the
 * address of the unit's codeline record and returns nothing; Callback2 and
 * Callback3 are not used. */
QXAPI int32_t QX6xx_AutoDocHandleEx(HWND hWnd, char Type_com, int16_t FrontStamp, int16_t BackStamp,
                                    int16_t Validate, int16_t CodeLine, int16_t ScanMode, int16_t Sorter,
                                    int16_t NumDocument, int16_t ClearBlack, char Side, int16_t Beep,
                                    int16_t ReadMode, int16_t SaveImage, const char *DirectoryFile,
                                    const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH,
                                    int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat,
                                    int16_t WaitTimeout, int32_t Reserved, int32_t SaveMode, int32_t PageNumber,
                                    void *Callback1, void *Callback2, void *Callback3);
/** QX6xx_AutoDocHandleEx with a whole-millimetre window, its height 42
 * and no further call-backs. */
QXAPI int32_t QX6xx_AutoDocHandle(HWND hWnd, char Type_com, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                                  int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t NumDocument,
                                  int16_t ClearBlack, char Side, int16_t Beep, int16_t ReadMode, int16_t SaveImage,
                                  const char *DirectoryFile, const char *BaseFilename, int16_t pos_x, int16_t pos_y,
                                  int16_t sizeW, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                                  int32_t Reserved, int32_t SaveMode, int32_t PageNumber, void *Callback1);
/** The next document of a run, as QXGetDocData; the last two arguments are
 * not used. */
QXAPI int32_t QX6xx_GetDocData(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                               char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                               HANDLE *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                               char *CodelinesOptical, int16_t *Remaining, int32_t *NrPrinted, int32_t *NrDoc,
                               void *unused1, int32_t unused2);
/** Stops the run, as QXStopAutoDocHandle; the second argument is not
 * used. */
QXAPI int32_t QX6xx_StopAutoDocHandle(HWND hWnd, int32_t unused);
/** Loads a counter text, printed before each endorsed document with the
 * counter counting from StartNumber by Step. */
QXAPI int32_t QX6xx_LoadStringWithCounter(HWND hWnd, char Type_com, char Format, const char *String,
                                          int32_t StartNumber, int16_t Step);
/** A new image in *NewImage: Image with its brightness moved by Level
 * (-1000..1000, else -81); Image stays as it was.  -82 when the image
 * library made none. */
QXAPI int32_t QX6xx_ImageBrightness(HWND hWnd, char Type_com, HANDLE Image, int32_t Level, HANDLE *NewImage);
/** As QX6xx_ImageBrightness for the contrast; -83 when none was made. */
QXAPI int32_t QX6xx_ImageContrast(HWND hWnd, char Type_com, HANDLE Image, int32_t Level, HANDLE *NewImage);

/* ---- service ------------------------------------------------------------ */

/** Sets the unit's default A/D value (a service setting).  -30 no unit
 * open. */
QXAPI int32_t QX640usbSetdefaulADvalue(int16_t Value);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_QX6XX_H */
