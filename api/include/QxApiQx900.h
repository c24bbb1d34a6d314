/** @file
 * The QX900 part of the C interface: its single-document exports and the
 * records its run callbacks receive.
 *
 * Callbacks take one argument, the record's address, and return nothing.
 * A record is valid only during the call; the image handle in an image
 * record stays the driver's (keep images with SaveImage 5 or 6 and take
 * them from QXGetDocData, which hands them to the host).
 *
 * The codeline records keep the byte layout of the Windows kit.  The image
 * records hold a handle at offset 8, which is 8 bytes wide here: every
 * field after it lies 4 bytes further on than in the 32-bit kit, and Size
 * carries the size of this layout. */
#ifndef QX_API_QX900_H
#define QX_API_QX900_H

#include <stdint.h>

#include "QxApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The record of the codeline callback of a QX900 run: the codeline in,
 * the pocket and print text the host chooses out. */
typedef struct infoCodeline {
    uint16_t Size;             /**< 600 (356 when QXGetDocDataSync calls it) */
    uint8_t Reserved0[2];      /**< zero */
    int32_t NrDoc;             /**< codeline document number, from 1 */
    char Codeline[256];        /**< the codeline as the unit read it, NUL-ended */
    uint16_t NrBytes;          /**< 0: the document has no codeline */
    uint8_t Reserved1[6];      /**< zero */
    int16_t Sorter;            /**< out: pocket; -1 no sort and no print */
    char FormatString1;        /**< out: print format letter */
    char StringToPrint1[325];  /**< out: at most 127 characters printed */
} infoCodeline;

/** infoCodeline of the VB run forms, texts in UTF-16. */
typedef struct infoCodeline_VB {
    uint16_t Size;             /**< 1180 (692 when QXGetDocDataSync calls it) */
    uint8_t Reserved0[2];      /**< zero */
    int32_t NrDoc;             /**< as in infoCodeline */
    uint16_t Codeline[256];    /**< UTF-16 */
    uint16_t NrBytes;          /**< as in infoCodeline */
    uint8_t Reserved1[6];      /**< zero */
    int16_t Sorter;            /**< out: as in infoCodeline */
    int16_t FormatString1;     /**< low byte: the format letter */
    uint16_t StringToPrint1[324]; /**< out: UTF-16 text to print */
} infoCodeline_VB;

/** The record of an image callback of a QX900 run: the side's DIB (the
 * driver's, valid during the call) and its geometry. */
typedef struct infoImage {
    uint16_t Size;             /**< the size of this record in this build */
    uint8_t Reserved0[2];      /**< zero */
    int32_t NrDoc;             /**< front: document number; rear: rear index + 1 */
    HANDLE hImage;             /**< the side's DIB, the driver's */
    int32_t ImageSize;         /**< bytes of pixels, from the DIB's header */
    int32_t Width;             /**< pixels */
    int32_t Height;            /**< pixels */
    int32_t Resolution;        /**< pixels per metre */
    int32_t BitCount;          /**< bits per pixel: 1, 4, 8 or 24 */
    char CodelineRead[256];    /**< front only */
    uint16_t NrBytes;          /**< front only */
    uint8_t Reserved1[6];      /**< zero */
    int16_t Sorter;            /**< out, front only */
    char FormatString1;        /**< out, front only */
    char StringToPrint1[325];  /**< out, front only */
} infoImage;

/** infoImage of the VB run forms, texts in UTF-16. */
typedef struct infoImage_VB {
    uint16_t Size;             /**< the size of this record in this build */
    uint8_t Reserved0[2];      /**< zero */
    int32_t NrDoc;             /**< as in infoImage */
    HANDLE hImage;             /**< as in infoImage */
    int32_t ImageSize;         /**< as in infoImage */
    int32_t Width;             /**< as in infoImage */
    int32_t Height;            /**< as in infoImage */
    int32_t Resolution;        /**< as in infoImage */
    int32_t BitCount;          /**< as in infoImage */
    uint16_t CodelineRead[256]; /**< front only, UTF-16 */
    uint16_t NrBytes;          /**< length of the 8-bit text */
    uint8_t Reserved1[2];      /**< zero */
    int32_t Reserved;          /**< out, traced only */
    int16_t Sorter;            /**< out, front only */
    int16_t FormatString1;     /**< out, front only; low byte: the format letter */
    uint16_t StringToPrint1[324]; /**< out, front only, UTF-16 */
} infoImage_VB;

/** The host's codeline callback of a QX900 run. */
typedef void (*QX900CodelineCallback)(infoCodeline *record);
/** The codeline callback of the VB run forms. */
typedef void (*QX900CodelineCallbackVB)(infoCodeline_VB *record);
/** The host's image callback of a QX900 run (front or rear). */
typedef void (*QX900ImageCallback)(infoImage *record);
/** The image callback of the VB run forms. */
typedef void (*QX900ImageCallbackVB)(infoImage_VB *record);

/** Exports 800 to 803: the synchronous document cycle.  The first argument
 * is not used; "unused" arguments are ignored. */
QXAPI int32_t QX900_DocHandle(HWND hWnd, uint8_t Type, int16_t Stamp, char Side, int16_t ScanModeFront,
                              int16_t ScanModeBack, int16_t OptionFlag, int16_t FeedOption1, int32_t unused1,
                              int32_t unused2);
/** The unit prints the first string only: a second, third or fourth string
 * that is not empty answers -9. */
QXAPI int32_t QX900_DocPrintAndSort(HWND hWnd, int16_t Pocket, char Format1, const char *String1, char Format2,
                                    const char *String2, char Format3, const char *String3, char Format4,
                                    const char *String4, int32_t unused);
/** Codeline buffer of at least 256 bytes: the text is ended with a zero. */
QXAPI int32_t QX900_ReadCodeline(HWND hWnd, char *Codeline, int16_t *Length, int32_t unused1, int32_t unused2);
/** The images of the last QX900_DocHandle document as DIBs (freed with
 * QXFreeImage); ClearBlack and Side as for QXReadImage. */
QXAPI int32_t QX900_ReadImage(HWND hWnd, int16_t ClearBlack, char Side, HANDLE *FrontImage, HANDLE *BackImage,
                              int32_t unused1, int32_t unused2);

/** Run starts of model 901 (29 arguments); Callback1/Callback2 are the
 * codeline and front-image callbacks (one of them), in the VB forms their
 * wide kinds. */
QXAPI QX_Reply QX900AutoDocHandle(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side,
                                  SHORT ScanModeFront, SHORT ScanModeBack, SHORT ClearBlack, SHORT NumDocument,
                                  SHORT SaveImage, const char *DirectoryFile, const char *BaseFilename,
                                  SHORT OriginMeasureDoc, float pos_x, float pos_y, float sizeW, float sizeH,
                                  int32_t Reserved1, SHORT FileFormat, int32_t Quality, int32_t SaveMode,
                                  int32_t PageNumber, SHORT FeedOption1, void *Callback1, void *Callback2,
                                  void *Reserved2, SHORT FeedOption2, int32_t Reserved3, int32_t Reserved4);
/** QX900AutoDocHandle for hosts without a message loop: the documents
 * come through QXGetDocDataSync.  Other models answer 0. */
QXAPI QX_Reply QX900AutoDocHandleVBSync(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side,
                                        SHORT ScanModeFront, SHORT ScanModeBack, SHORT ClearBlack,
                                        SHORT NumDocument, SHORT SaveImage, const char *DirectoryFile,
                                        const char *BaseFilename, SHORT OriginMeasureDoc, float pos_x, float pos_y,
                                        float sizeW, float sizeH, int32_t Reserved1, SHORT FileFormat,
                                        int32_t Quality, int32_t SaveMode, int32_t PageNumber, SHORT FeedOption1,
                                        void *Callback1, void *Callback2, void *Reserved2, int32_t Reserved3,
                                        int32_t Reserved4, int32_t Reserved5);
/** QX900AutoDocHandle whose loop runs in the driver's window thread.
 * Other models answer 0. */
QXAPI QX_Reply QX900AutoDocHandleVB(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side,
                                    SHORT ScanModeFront, SHORT ScanModeBack, SHORT ClearBlack, SHORT NumDocument,
                                    SHORT SaveImage, const char *DirectoryFile, const char *BaseFilename,
                                    SHORT OriginMeasureDoc, float pos_x, float pos_y, float sizeW, float sizeH,
                                    int32_t Reserved1, SHORT FileFormat, int32_t Quality, int32_t SaveMode,
                                    int32_t PageNumber, SHORT FeedOption1, void *Callback1, void *Callback2,
                                    void *Reserved2, int32_t Reserved3, int32_t Reserved4, int32_t Reserved5);
/** SortOnChoice 1: the codeline callback decides pocket and print text, 2:
 * the front-image callback.  The codeline callback is required with
 * CodeLine 1, the front one for sides 'F' and 'X', the rear one for 'B'
 * and 'X'. */
QXAPI QX_Reply QX900AutoDocHandleWithAllCallback(SHORT hConnect, HWND hWnd, BYTE Validate, SHORT CodeLine, CHAR Side,
                                                 SHORT ScanModeFront, SHORT ScanModeBack, SHORT ClearBlack,
                                                 SHORT NumDocument, SHORT SaveImage, const char *DirectoryFile,
                                                 const char *BaseFilename, SHORT OriginMeasureDoc, float pos_x,
                                                 float pos_y, float sizeW, float sizeH, int32_t Reserved1,
                                                 SHORT FileFormat, int32_t Quality, int32_t SaveMode,
                                                 int32_t PageNumber, SHORT FeedOption1, SHORT SortOnChoice,
                                                 void *CodelineCallback, void *FrontImageCallback,
                                                 void *RearImageCallback, int32_t Reserved2, int32_t Reserved3,
                                                 int32_t Reserved4);

/** Exports 804 to 806: clearing the unit's document information and the
 * photo sensors; the first argument is not used. */
QXAPI int32_t QX900_ClearPeripheralDocumentInfo(HWND hWnd);
/** Calibrates the photo sensors of Type; Buffer gets Length bytes of
 * readings. */
QXAPI int32_t QX900_PhotosCalibration(HWND hWnd, uint8_t Type, uint8_t *Buffer, int32_t Length);
/** The photo sensors' values of Type into Buffer (Length bytes). */
QXAPI int32_t QX900_ReadPhotosValue(HWND hWnd, uint8_t Type, uint8_t *Buffer, int32_t Length);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_QX900_H */
