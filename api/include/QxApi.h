/** @file
 * libQxApi.so: the scanner API of the QX family.
 *
 * Plain C.  Every call returns a QX_Reply (int32_t): 0 success, small
 * positive values warnings and feeder states, negative values errors.
 *
 * Ownership: images handed to the host (packed DIBs in global memory) are
 * the host's and are freed with QXFreeImage; texts are copied into buffers
 * the caller passes, never longer than the size the caller gives.
 *
 * hConnect is a 16-bit index into the library's connection table; a failed
 * connect hands back QX_INVALID_CONNECTION (-1000).  Calls on different
 * handles may run on different threads at once. */
#ifndef QX_API_H
#define QX_API_H
/* No BOOL from here (see QxWinTypes.h). */
#define QX_API_HOLDS_BOOL

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "QxApiExport.h"

/* ---- replies (QX_Reply, in QxApiExport.h) ------------------------------- */
#include "QxApiCodes.h"

/** A host function that receives every trace line (no final line feed). */
typedef void (*QXTRACEPROC)(const char *line);

/* ---- library ------------------------------------------------------------ */

/** Version text "QXAPI.dll -- Ver. a.b.c.d - date : Mon dd yyyy" into Version
 * (Size bytes with the NUL).  0, QX_TEXT_TRUNCATED (15) when cut to fit,
 * QX_NO_VERSION_BLOCK (-1). */
QXAPI QX_Reply QXGetVersion(LPSTR Version, SHORT Size);

/** Installs a host trace function (tracing must be off), or removes it when
 * TraceProc is NULL or one is installed already.  Always 0. */
QXAPI QX_Reply QXEnableRangerTrace(QXTRACEPROC TraceProc);

/* ---- connect and disconnect --------------------------------------------- */

/** Opens a unit of model QxUnit; *hConnect receives its handle, or
 * QX_INVALID_CONNECTION on failure.  0, QX_ALREADY_CONNECTED or
 * QX_PERIPHERAL_PATH_BUSY mean connected. */
QXAPI QX_Reply QXConnect(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect);

/** Closes what QXConnect opened; a unit connected n times needs n calls. */
QXAPI QX_Reply QXDisconnect(SHORT hConnect, HWND hWnd);

/* ---- unit reservation -------------------------------------------------
 * A unit is owned by one process at a time.  QXUnitReserve keeps it for the
 * host until QXUnitRelease (or the library's unload); Timeout in ms, at
 * most INFINITE (0xFFFFFFFF), which network units refuse (-86).
 * QX_RESERVATION_TIMEOUT when another process keeps it; QX_RELEASE_NOT_OWNER
 * for a release by a process that does not own it. */
/** Keeps the unit of hConnect for this process (Timeout in ms); every model.
 * 0; QX_RESERVATION_TIMEOUT; -86 INFINITE on a network unit; -1000. */
QXAPI QX_Reply QXUnitReserve(SHORT hConnect, HWND hWnd, int32_t Timeout);
/** Gives up the reservation of QXUnitReserve.  0; QX_RELEASE_NOT_OWNER;
 * -1000. */
QXAPI QX_Reply QXUnitRelease(SHORT hConnect, HWND hWnd);
/** A sharing server (one process serving several remote clients) passes 1:
 * its reservations then always wait, even when its process owns the unit.
 * Always 0. */
QXAPI QX_Reply IamDvkSharing(int32_t Flag);

/* ---- more connects ------------------------------------------------------
 * The same as QXConnect through the drivers' diagnostic opens (no settings
 * fallback for 130, no firmware update), or their download opens. */
/** QXConnect through the driver's diagnostic open: no settings fallback
 * for 130, no automatic firmware update.  Replies as QXConnect. */
QXAPI QX_Reply QXConnectDiagnostica(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect);
/** QXConnect through the driver's download open, for QXDownloadFirmware.
 * Replies as QXConnect. */
QXAPI QX_Reply QXConnectDownload(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect);
/** QXConnect with TmpPath (when not empty) as the folder for temporary files. */
QXAPI QX_Reply QXConnectWithTmpPath(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, SHORT *hConnect, const char *TmpPath);
/** Network units at an address or a name of the caller's: NetPod codes (30,
 * 129, 169, 601), 130 and 171.  Other codes connect nothing and answer
 * QX_INVALID_CONNECTION, leaving *hConnect as it was. */
QXAPI QX_Reply QXConnectWithIPAddress(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, const char *IpAddress,
                                      uint16_t NetPort, SHORT *hConnect);
/** QXConnectWithIPAddress with a network name in place of the address;
 * the same model codes and replies. */
QXAPI QX_Reply QXConnectWithNetworkName(HWND hWnd, HINSTANCE hInst, SHORT QxUnit, const char *NetPodName,
                                        uint16_t NetPort, SHORT *hConnect);
/** Where the next network connect of the model goes. */
QXAPI QX_Reply QXSetIPAddress(SHORT QxUnit, const char *Address, uint16_t Port);
/** Where the next network connect of QxUnit goes, by name.  0; -1000 for
 * a model without network connects. */
QXAPI QX_Reply QXSetNetworkName(SHORT QxUnit, const char *Name, uint16_t Port);
/** The QX170's device password; 0 for other models. */
QXAPI QX_Reply QXSetPassword(SHORT hConnect, HWND hWnd, SHORT Type, SHORT SubCode, const char *Password,
                             SHORT Length);

/* ---- identification, configuration, status ------------------------------ */

/** What a unit has: every field 1 when present, 0 when not (Sorters_Nr a
 * count).  The caller sets Size; the fields beyond Size are not written. */
typedef struct PeriphFeatures {
    int32_t Size;                       /**< bytes of the record, set by the caller (132 in full) */
    int32_t MICR_Reader;                /**< magnetic codeline reader for both fonts */
    int32_t CMC7_Reader_only;           /**< magnetic reader for CMC7 only */
    int32_t E13B_Reader_only;           /**< magnetic reader for E13B only */
    int32_t Scanner_Front;              /**< front scanner */
    int32_t Scanner_Rear;               /**< rear scanner */
    int32_t InkJet_Printer;             /**< endorsement ink-jet printer */
    int32_t InkJet_HD_Printer_4_lines;  /**< four-line high-definition ink-jet printer */
    int32_t Feeder;                     /**< document feeder */
    int32_t Double_Leafing_sensor;      /**< double-feed sensor */
    int32_t Voiding_Front_Stamp;        /**< front voiding stamp */
    int32_t Voiding_Rear_Stamp;         /**< rear voiding stamp */
    int32_t No_Blanks;                  /**< codeline read without blanks */
    int32_t Badge_Track123;             /**< badge reader, tracks 1, 2 and 3 */
    int32_t Badge_Track12;              /**< badge reader, tracks 1 and 2 */
    int32_t Badge_Track23;              /**< badge reader, tracks 2 and 3 */
    int32_t OCR_Reader;                 /**< optical codeline reader */
    int32_t Sorters_Nr;                 /**< number of pockets (a count) */
    int32_t Module_Encoder;             /**< encoder module */
    int32_t Process_Card;               /**< card processing */
    int32_t Capacitor;                  /**< capacitor fitted */
    int32_t Scanner_UltraViolet;        /**< ultraviolet scanner */
    int32_t Scanner_Color;              /**< colour scanner */
    int32_t Hight_Speed;                /**< high-speed unit */
    int32_t Feeder_Motorized;           /**< motorised feeder */
    int32_t Feeder_Electromagnet;       /**< electromagnet feeder */
    int32_t ID_Card_Color;              /**< colour identity-card scanning */
    int32_t Reserved[4];                /**< left 0 */
    int32_t Ink_Detector;               /**< ink-detector sensor */
    int32_t QX170_Extra_Feature;        /**< QX170 only: configuration byte 2, bit 2 */
} PeriphFeatures;

/** S1 receives the configuration answer (at least 5 bytes), S2 to S12 the
 * driver's identify texts (model, firmware version and date, serial
 * number...); NULL pointers are skipped. */
QXAPI QX_Reply QXUnitIdentify(SHORT hConnect, HWND hWnd, LPSTR S1, LPSTR S2, LPSTR S3, LPSTR S4, LPSTR S5, LPSTR S6,
                              LPSTR S7, LPSTR S8, LPSTR S9, LPSTR S10, LPSTR S11, LPSTR S12, LPSTR S13);
/** QXUnitIdentify with the first seven texts (a: the configuration
 * answer); every model. */
QXAPI QX_Reply QXIdentify(SHORT hConnect, HWND hWnd, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, LPSTR f, LPSTR g);
/** QXUnitIdentify with ten texts; the last argument is not used. */
QXAPI QX_Reply QXIdentifyEx(SHORT hConnect, HWND hWnd, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, LPSTR f, LPSTR g,
                            LPSTR h, LPSTR i, LPSTR ignored);
/** Configuration: the four configuration bytes and the features record
 * (both may be NULL); T1 to T12 get the identify texts. */
QXAPI QX_Reply QXUnitConfiguration(SHORT hConnect, HWND hWnd, LPBYTE Configuration, void *Features, LPSTR T1,
                                   LPSTR T2, LPSTR T3, LPSTR T4, LPSTR T5, LPSTR T6, LPSTR T7, LPSTR T8, LPSTR T9,
                                   LPSTR T10, LPSTR T11, LPSTR T12);
/** Sense key and status bytes (StatusBytes holds 32 bytes). */
QXAPI QX_Reply QXPeripheralStatus(SHORT hConnect, HWND hWnd, LPBYTE SenseKey, LPBYTE StatusBytes);
/** A status record of 32-bit flags: Size (the caller's), the sense key, then
 * the model's status bits; nothing is written beyond Size, nothing at all
 * when the status read fails. */
QXAPI QX_Reply QXUnitStatus(SHORT hConnect, HWND hWnd, void *UnitStatus);
/** The character recogniser's version and font list; QX_LIBRARY_MISSING
 * without the recogniser. */
QXAPI QX_Reply QXFontDecodeVersion(LPSTR Version, int32_t VersionSize, LPSTR FontList, int32_t FontListSize);

/* ---- one document at a time ----------------------------------------------
 * Stamp 0 none, 1 front, 2 rear, 3 both; CodeLine 0 none, 1 the unit's
 * magnetic reader, 15 E13B and 16 CMC7 read from the image (6, 7, 77: the
 * same as 1, 16, 0 with 300-dpi images for a micro-hole check); ScanMode 1
 * bitonal, 2/3 16 greys at 100/200 dpi, 4/5 256 greys, 10/11 colour, 20-22
 * their 300-dpi forms; Side 'F', 'B', 'X' (both) or 'N'. */
/** Feeds and processes one document (QX_STAMP_, QX_VALIDATE_, QX_CODELINE_,
 * QX_SIDE_, QX_SCANMODE_, QX_SORTER_, QX_WAITMODE_ and QX_BEEP_ values);
 * then read it with QXReadCodeline and QXReadImage.  Models 31, 120, 121,
 * 130, 170, 171, 221, 600, 602 and the NetPod codes; 901 answers 0.
 * 0, QX_DOUBLE_LEAFING, QX_REPLY_FEEDER_EMPTY; QX_REPLY_BAD_STAMP,
 * QX_REPLY_BAD_SORTER and the other QX_REPLY_BAD_ argument replies before
 * any feed; the unit's errors (QX_REPLY_JAMMED ...); -1000. */
QXAPI QX_Reply QXDocHandle(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine, CHAR Side,
                           SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT WaitTimeout, SHORT Beep, int32_t *NrDoc,
                           SHORT ScanDocType, void *Reserved2);
/** The codeline texts of the last document; each length: buffer size in,
 * text length out.  BarCode and the optical codeline may be NULL. */
QXAPI QX_Reply QXReadCodeline(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length_Codeline, LPSTR BarCode,
                              SHORT *Length_BarCode, LPSTR CodelineOptical, SHORT *Length_Optical);
/** The images of the last document as packed DIBs, freed with QXFreeImage. */
QXAPI QX_Reply QXReadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ReadMode, int32_t NrDoc,
                           HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2);
/** ImageFormat 0 or 4 DIBs, 1 JPEG (with Quality), 2 bitonal TIFF; the
 * encoded sizes go to the size pointers.  Another format hands nothing out
 * and answers QX_INVALID_CONNECTION. */
QXAPI QX_Reply QXReadImageEx(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ImageFormat, SHORT Quality,
                             SHORT Method, SHORT Threshold, int32_t NrDoc, HANDLE *FrontImage,
                             int32_t *FrontImageSize, HANDLE *RearImage, int32_t *RearImageSize, HANDLE *FrontImage2,
                             int32_t *FrontImage2Size, HANDLE *RearImage2, int32_t *RearImage2Size);
/** Magnetic badge tracks (Format: OR of 0x20, 0x40, 0x80). */
QXAPI QX_Reply QXReadBadge(SHORT hConnect, HWND hWnd, SHORT Format, SHORT MaxLength, LPSTR String, SHORT *Length);
/** QXReadBadge that gives up after Timeout ms (at least 500 on QX170 and
 * network units, else QX_REPLY_BAD_TIMEOUT): models 31, 120, 121, 130,
 * 170, 999; others answer 0. */
QXAPI QX_Reply QXReadBadgeWithTimeout(SHORT hConnect, HWND hWnd, SHORT Format, SHORT MaxLength, LPSTR String,
                                      SHORT *Length, int32_t Timeout);
/** Resets the unit; ResetType a character ('0' is sent for 0 on models
 * 31, 120, 130, 170, 999).  Every model; the driver's reply. */
QXAPI QX_Reply QXReset(SHORT hConnect, HWND hWnd, CHAR ResetType);
/** Frees an image the kit handed out and sets *hImage to NULL: 0; -16 for a
 * NULL pointer or handle; -1 for a block the kit does not own (or freed
 * already), left untouched. */
QXAPI QX_Reply QXFreeImage(HWND hWnd, HANDLE *hImage);
/** One document fed and its images handed out (QX170, QX6xx; other models
 * answer 0). */
QXAPI QX_Reply QXDocHandleAndReadImage(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                       CHAR Side, SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT WaitTimeout,
                                       SHORT Beep, SHORT ScanDocType, int32_t Reserved2, SHORT ClearBlack,
                                       HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                                       HANDLE *BackImage2);
/** A run of one document started and drained in one call (QX120, QX220,
 * QX600, QX6xx; other models answer 0).  The crop window in millimetres. */
QXAPI QX_Reply QXDocHandleAndGetData(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                     SHORT Feeder, SHORT Sorter, SHORT ScanMode, SHORT ClearBlack, CHAR Side,
                                     SHORT ReadMode, SHORT SaveImage, const char *DirectoryFile,
                                     const char *BaseFilename, int32_t pos_x, int32_t pos_y, int32_t sizeW,
                                     int32_t sizeH, int32_t Reserved1, int32_t Quality, SHORT FileFormat,
                                     SHORT WaitTimeout, SHORT Beep, int32_t SaveMode, int32_t PageNumber,
                                     int32_t Reserved2, void *Callback, int32_t *NrDoc, LPSTR FilenameFront,
                                     LPSTR FilenameBack, LPSTR Reserved3, LPSTR Reserved4, HANDLE *FrontImage,
                                     HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2, LPSTR CodelineSW,
                                     LPSTR CodelineHW, LPSTR BarCode, LPSTR CodelinesOptical, int32_t *Reserved5,
                                     void *Reserved6);
/** One document started on a QX120; the driver reports it through the
 * callbacks (WaitMode 'G' or 'W').  Other models answer 0. */
QXAPI QX_Reply QXDocHandleOverlapped(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                     CHAR Side, SHORT ScanMode, SHORT ClearBlack, CHAR WaitMode, SHORT Beep,
                                     int32_t Reserved1, int32_t Reserved2, int32_t Reserved3, void *Callback1,
                                     void *Callback2, void *Callback3, int32_t Reserved4);
/** A rectangle (pixels) of an image of document NrDoc (QX120 family). */
QXAPI QX_Reply QXReadImagePiece(SHORT hConnect, HWND hWnd, CHAR Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y,
                                int32_t sizeW, int32_t sizeH, HANDLE *hImage);
/** QXReadImage of a document fed with CodeLine 6, 7 or 77, with the
 * micro-hole check of its 300-dpi images (then brought to the scan mode's
 * resolution).  Unit 0 or 1 (-68); stMicroHole not NULL (-123). */
QXAPI QX_Reply QXReadImageMH(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ReadMode, int32_t NrDoc,
                             HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2,
                             SHORT VerifyHole, SHORT Unit, SHORT nrRegions, void *stMicroHole);

/* ---- automatic document runs --------------------------------------------
 * QXAutoDocHandle starts a run that feeds documents by itself and returns at
 * once; QXGetDocData then hands out one document per call (waiting for the
 * next while the run goes on, pumping the caller's messages) until the run
 * ends: after NumDocument documents (0: until the feeder empties or an
 * error), the call that delivers the last document or reports the end
 * returns after the run.  A QX31 run keeps at most 255 documents for the
 * host; while they wait it feeds no more, and a host that takes none for
 * two minutes ends the run with QX_RING_FULL in a last record.
 * QXStopAutoDocHandle asks the run to stop before its next document; the
 * host takes what is left with QXGetDocData until the end is reported
 * (QX_NO_DOCUMENT).  Image handles handed out are the host's. */
/** Starts an automatic run (see above): the codes of QXDocHandle, plus
 * NumDocument (0: until the feeder empties), ClearBlack (QX_CLEARBLACK_),
 * SaveImage (QX_SAVEIMAGE_) with DirectoryFile, BaseFilename, FileFormat
 * (QX_FILEFORMAT_), Quality, SaveMode and PageNumber for the files, and the
 * crop window of the optical reads.  Models 31, 120, 121, 130, 170, 171,
 * 221, 600, 602 and the NetPod codes (901 answers 0: QX900AutoDocHandle).
 * 0 when started; the argument replies (QX_REPLY_BAD_SAVEIMAGE,
 * QX_REPLY_BAD_FILEFORMAT, QX_REPLY_BAD_QUALITY ...); -1000. */
QXAPI QX_Reply QXAutoDocHandle(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                               SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT NumDocument, SHORT ClearBlack,
                               CHAR Side, SHORT ScanDocType, SHORT SaveImage, const char *DirectoryFile,
                               const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH,
                               SHORT OriginMeasureDoc, int32_t Reserved, SHORT FileFormat, int32_t Quality,
                               int32_t SaveMode, int32_t PageNumber, SHORT WaitTimeout, SHORT Beep, void *Callback1,
                               void *Callback2, void *Callback3);
/** The run start of callers that run the loop in the driver's window
 * thread (ReadMode in place of ScanDocType); the Sync form for callers
 * without a message loop, whose documents come through QXGetDocDataSync. */
QXAPI QX_Reply QXAutoDocHandleVB(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                 SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT NumDocument, SHORT ClearBlack,
                                 CHAR Side, SHORT ReadMode, SHORT SaveImage, const char *DirectoryFile,
                                 const char *BaseFilename, float pos_x, float pos_y, float sizeW, float sizeH,
                                 SHORT OriginMeasureDoc, int32_t Reserved, SHORT FileFormat, int32_t Quality,
                                 int32_t SaveMode, int32_t PageNumber, SHORT WaitTimeout, SHORT Beep,
                                 void *Callback1, void *Callback2, void *Callback3);
/** The run start of QX640/650 (602) hosts without a message loop; other
 * models answer 0.  Documents come through QXGetDocDataSync. */
QXAPI QX_Reply QXAutoDocHandleVBSync(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                     SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT NumDocument,
                                     SHORT ClearBlack, CHAR Side, SHORT ReadMode, SHORT SaveImage,
                                     const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                                     float sizeW, float sizeH, SHORT OriginMeasureDoc, int32_t Reserved,
                                     SHORT FileFormat, int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                                     SHORT WaitTimeout, SHORT Beep, void *Callback1, void *Callback2,
                                     void *Callback3);
/** The next document of the run.  Text buffers hold 256 bytes; every
 * pointer may be NULL. */
QXAPI QX_Reply QXGetDocData(SHORT hConnect, HWND hWnd, int32_t *NrDoc, LPSTR FilenameFront, LPSTR FilenameBack,
                            LPSTR Reserved1, LPSTR Reserved2, HANDLE *FrontImage, HANDLE *BackImage,
                            HANDLE *FrontImage2, HANDLE *BackImage2, LPSTR CodelineSW, LPSTR CodelineHW,
                            LPSTR BarCode, LPSTR CodelinesOptical, SHORT *Reserved3, int32_t *NrPrinted,
                            int32_t *Reserved4, void *Reserved5);
/** The next document with its images encoded as the caller asks (a NULL
 * pointer: that form not wanted).  CompressionPlace 0 the API encodes, 1
 * the unit (network single-pass units); others -118. */
QXAPI QX_Reply QXGetDocDataEx(SHORT hConnect, HWND hWnd, SHORT CompressionPlace, int32_t *NrDoc,
                              SHORT DpiImagesJPEG, HANDLE *FrontImageJPEG, int32_t *FrontSizeJPEG,
                              HANDLE *RearImageJPEG, int32_t *RearSizeJPEG, SHORT DpiImagesTIFF,
                              HANDLE *FrontImageTIFF, int32_t *FrontSizeTIFF, HANDLE *RearImageTIFF,
                              int32_t *RearSizeTIFF, SHORT DpiImagesBMP, HANDLE *FrontImageBMP,
                              HANDLE *RearImageBMP, LPSTR CodelineSW, LPSTR CodelineHW, LPSTR BarCode,
                              int32_t *NrPrinted, SHORT TypeImageUV, HANDLE *FrontImageUV, int32_t *FrontSizeUV);
/** QXGetDocData for runs started with CodeLine 6, 7 or 77: both sides are
 * needed (-34 otherwise); Unit 0 or 1 (-68); stMicroHole not NULL (-123). */
QXAPI QX_Reply QXGetDocDataMH(SHORT hConnect, HWND hWnd, int32_t *NrDoc, LPSTR FilenameFront, LPSTR FilenameBack,
                              LPSTR Reserved1, LPSTR Reserved2, HANDLE *FrontImage, HANDLE *BackImage,
                              HANDLE *FrontImage2, HANDLE *BackImage2, LPSTR CodelineSW, LPSTR CodelineHW,
                              LPSTR BarCode, LPSTR CodelinesOptical, SHORT *Reserved3, int32_t *NrPrinted,
                              SHORT VerifyHole, SHORT Unit, SHORT nrRegions, void *stMicroHole);
/** The next document of a QXAutoDocHandleVBSync run (602) or a QX900
 * synchronous run (901), taken in the caller's thread; other models 0. */
QXAPI QX_Reply QXGetDocDataSync(SHORT hConnect, HWND hWnd, int32_t *NrDoc, LPSTR FilenameFront, LPSTR FilenameBack,
                                LPSTR Reserved1, LPSTR Reserved2, HANDLE *FrontImage, HANDLE *BackImage,
                                HANDLE *FrontImage2, HANDLE *BackImage2, LPSTR CodelineSW, LPSTR CodelineHW,
                                LPSTR BarCode, LPSTR CodelinesOptical, SHORT *Reserved3, int32_t *NrPrinted,
                                int32_t *Reserved4, void *Reserved5);
/** Asks the run to stop before its next document (models 120, 121, 170,
 * 600, 602, 901, 999); the QX31, 130, 171 and 221 runs end by themselves
 * (answer 0).  Take the rest with QXGetDocData until QX_NO_DOCUMENT. */
QXAPI QX_Reply QXStopAutoDocHandle(SHORT hConnect, HWND hWnd);

/* Unit settings. */
/** Double-feed sensor (Type 0, 1; 7 off), its sensitivity Value (percent)
 * and the accepted document lengths in millimetres for the next
 * documents. */
QXAPI QX_Reply QXConfigDoubleLeafingAndDocLength(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value, int32_t DocMin,
                                                 int32_t DocMax);
/** QXConfigDoubleLeafingAndDocLength with the shortest length accepted
 * without a double-feed check. */
QXAPI QX_Reply QXConfigDoubleLeafingAndDocLengthEx(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value,
                                                   int32_t DocMin, int32_t DocMax, int32_t DocMinAccepted);
/** Double-feed sensitivity level (QX31: nothing to do, answers 0). */
QXAPI QX_Reply QXDoubleLeafingSensibility(SHORT hConnect, HWND hWnd, SHORT Type, SHORT Value);
/** Feeder thrust of a QX170; other units answer 0. */
QXAPI QX_Reply QXSetLeaferDeltaThrust(SHORT hConnect, HWND hWnd, SHORT DeltaThrust);

/* QX31 entry points exported under their own names, outside the
 * connection-handle frame. */
/** Teller drawer status; raw (may be NULL) gets the drawer library's own
 * code.  -131 without a drawer. */
QXAPI int32_t TL_DrawerStatus(int32_t *raw);
/** Text of a drawer code into text (at least 64 bytes). */
QXAPI int32_t TL_DrawerErrorDescription(int32_t code, char *text);
/** The QX31's hidden service key (its driver's diagnostic switch). */
QXAPI int32_t MIDEL_QX31_ALT_F12(void);

#ifdef __cplusplus
}
#endif

#include "QxApiImaging.h"
#include "QxApiSignature.h"
#include "QxApiTasks.h"
#include "QxApiReads.h"
#include "QxApiQx6xx.h"
/* The calibration service library exports calls of the same names with
 * arguments of its own, and builds the drivers from these headers. */
#ifndef DVKSERVICE_BUILD
#include "QxApiService.h"
#endif

#undef QX_API_HOLDS_BOOL
#endif /* QX_API_H */
