// QX640 / QX650 front end: module state, open, identify, reset, reserve,
// close, and the single document (feed, codeline, images, badge).
#ifndef QX6XX_FRONT_H
#define QX6XX_FRONT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Qx6xxDefs.h"

// What the unit's identity gives: internal model code and feature flags.
struct Qx6xxModelInfo {
    uint16_t model = 0;
    int fwFrom2 = 0;
    int fwFrom2_2 = 0;
    int fwFrom4 = 0;
    int fwFrom4_01 = 0;
    int fwFrom6_01 = 0;
    int headType = 0;
    int qx650Cfg20 = 0;
    int earlyFirmware = 0;
};
Qx6xxModelInfo Qx6xxRecognise(const char *vendorId, const char *productId, const uint8_t *config);

// The loop window of an open unit: a hidden window on a thread of its own
// that runs the posted runs (1326..1329) one at a time.  Started by the
// first open, stopped at the last close: WM_CLOSE is sent (it waits for a
// run in progress, which is asked to stop first) and the thread joined.
class Qx6xxLoopThread {
public:
    // 0, or -1 when the thread did not start or its window was not ready in 5 s.
    int Start();
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Posts a run to the window; false when there is none.
    bool Post(UINT message);
    HWND Window() const { return window_.load(); }

private:
    void Run();
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool failed_ = false;
    std::atomic<HWND> window_{nullptr};
};

// Bitonal conversion of scan mode 1 (the settings exports set it).
struct Qx6xxBinarization {
    int32_t method = 4;
    int32_t threshold = 450;
    float margin = 0.0f;
};

struct Qx6xxState {
    std::atomic<int32_t> busy{0};
    int32_t openCount = 0;
    uint16_t deviceIndex = 0;
    int16_t lastCsuErr = 0;
    int32_t reply = 0;
    std::atomic<int32_t> reservedByCaller{0};
    int32_t unitOwner = 0;
    HANDLE reservationEvent = nullptr;
    Qx6xxLoopThread loop;
    std::atomic<int32_t> badgeWaiting{0};

    uint8_t byteCfg[4] = {};
    char vendorId[16] = {};
    char productId[12] = {};
    char dateFw[12] = {};
    char kestroId[12] = {};
    char inkJetId[12] = {};
    char serialNumber[16] = {};
    Qx6xxModelInfo info;

    uint8_t *rawFront = nullptr;
    uint8_t *rawBack = nullptr;

    // The current document.
    int16_t frontStamp = 0, backStamp = 0, validate = 0, feeder = 0, codeline = 0, scanMode = 0, unitScanMode = 0;
    int16_t sorter = 0, waitTimeout = 'W', beep = 0, scanDocType = 0;
    char docSide = 'N';
    int imagesWanted = 0;
    int bwFromGrey = 0, to100Dpi = 0, colourToGrey = 0, to120Dpi = 0;
    Qx6xxBinarization binarization;
    int noBlanks = -1; // [QX640] NoBlanksInCodeline: -1 not read yet
    uint32_t lenFront = 0, lenBack = 0;
    // A reload reads an earlier document's images from a bank of the unit:
    // the bank and the length the caller gives (0 for the current document).
    uint32_t imageBank = 0;
    uint32_t reloadLength = 0;
    int16_t clearBlack = 0;  // of the last image read, kept for a reload
    // The software codeline read (types 15 and 16, or with the OCR output)
    // reads the front for the decoder: the image read then builds it from
    // the raw buffer with the lengths found then (and the codeline read
    // after a feed that read the images does the same).
    int ocrWanted = 0;
    bool frontFromCodeline = false;
    uint32_t lenFromCodelineFront = 0, lenFromCodelineBack = 0;
    uint16_t signalFileCounter = 0;  // numbers the "Dati" signal and image files
    // The ink cartridge: drops the unit has fired (from its history, then
    // counted here) and the drops one endorsement takes.
    std::atomic<uint32_t> inkDropsUsed{0};
    std::atomic<uint32_t> inkDropsPerDoc{0};
};

Qx6xxState &Qx6xx();

// Front-end frame: the busy flag (taken atomically, so that two threads
// entering together cannot both pass) and the exit trace line.
bool Qx6xxEnterBusy();
void Qx6xxLeaveBusy();
int32_t Qx6xxExit(const char *name, int32_t reply);

// ---- operations (driver replies) -------------------------------------------------
int32_t QX6xx_Open(HWND hWnd, HINSTANCE hInst, char typeCom);
int32_t QX6xx_OpenDiagnostica(HWND hWnd, HINSTANCE hInst, char typeCom);
int32_t QX6xx_Close(HWND hWnd, char typeCom);
int32_t QX6xx_IdentifyEx(HWND hWnd, char typeCom, BYTE *config, char *model, char *fwVersion, char *kestroId,
                         char *inkJetId, char *serialNumber, char *dateFw, BYTE *extBytes, char *extText);
int32_t QX6xx_Reset(HWND hWnd, char typeCom, char resetType);
int32_t Qx640usbReserved(HWND hWnd, int32_t timeout);
int32_t Qx640usbRelease(HWND hWnd);
int32_t QX640usbDocHandle(HWND hWnd, char typeCom, int16_t frontStamp, int16_t backStamp, int16_t validate,
                          int16_t feeder, int16_t codeline, char side, int16_t scanMode, int16_t sorter,
                          int16_t waitTimeout, int16_t beep, int16_t scanDocType, int32_t reserved2);
int32_t QX640usbReadCodeline(HWND hWnd, char typeCom, char *codeline, int16_t *lenCodeline, char *barCode,
                             int16_t *lenBarCode, char *optical, int16_t *lenOptical);
// The cartridge step of the print-string exports: the unit's drop counter
// and the drops of one endorsement with the loaded string.
int32_t Qx6xxSetCartridgeCounters(uint32_t inkDrops, uint32_t dropsPerDocument);
// After an endorsed document: its drops counted, then the cartridge warning
// (mode 1: the reply becomes the warning; mode 2: the operator is asked
// whether to reset the unit's counter).  run: a document of a run, whose
// count also goes to the quality report.
int32_t Qx6xxCartridgeStep(HWND owner, int32_t reply, bool run);
// A document that went through the unit: the driver's replies that reach
// the host as 0, 7, 35, 36, 37 (and 40 in a run, where the stop reply
// travels with the document it came after).
bool Qx6xxWentThrough(int32_t reply, bool run);
// The unit's codeline into Codeline, the decoder's reading of the
// document's signal (CMC7 for type 16, else E13B) into Ocr.
int32_t QX6xx_ReadCodelineWhitOCR(HWND hWnd, char typeCom, char *codeline, int16_t *lenCodeline, char *ocr,
                                  int16_t *lenOcr);
int32_t QX640usbReadImage(HWND hWnd, char typeCom, int16_t clearBlack, char side, int32_t readMode,
                          HANDLE *frontImage, HANDLE *backImage, HANDLE *frontImage2, HANDLE *backImage2);
int32_t QX6xx_DocHandleAndReadImage(HWND hWnd, char typeCom, int16_t frontStamp, int16_t backStamp, int16_t validate,
                                    int16_t feeder, int16_t codeline, char side, int16_t scanMode, int16_t sorter,
                                    int16_t waitTimeout, int16_t beep, int16_t clearBlack, char imageSide,
                                    HANDLE *frontImage, HANDLE *backImage, HANDLE *frontImage2, HANDLE *backImage2);
// The image read of the current document, without the front-end frame.
int32_t WmReadImage_Qx6xx(int16_t clearBlack, char side, HANDLE *frontImage, HANDLE *backImage, HANDLE *frontImage2,
                          HANDLE *backImage2);
int32_t QX640usbReloadImage(HWND hWnd, char side, int32_t bank, int32_t length, HANDLE *frontImage,
                            HANDLE *backImage, HANDLE *frontImage2, HANDLE *backImage2);
int32_t QX600_ReadBadge(HWND hWnd, char typeCom, char format, int16_t maxLength, char *buffer, int16_t *length);

// The codeline answer parser: 0, 2 (an output cut) or a mapped error.
int16_t ReadCodeLineHW_Qx6xx(uint16_t handle, int extra, int16_t type, char *codelineHw, int16_t *lenCodelineHw,
                             char *barCode, int16_t *lenBarCode, char *optical, int16_t *lenOptical);
// The parse alone, on a codeline answer of count bytes.
int16_t Qx6xxParseCodeline(const uint8_t *answer, size_t count, int16_t type, char *codelineHw,
                           int16_t *lenCodelineHw, char *barCode, int16_t *lenBarCode, char *optical,
                           int16_t *lenOptical);

// ---- raw data to DIBs ------------------------------------------------------------------
// side: 10 front, 12 rear.  0, -19 when length is 0, -1 when out of memory.
int32_t RawToDib_Qx6xx(uint32_t length, const uint8_t *raw, HANDLE *image, HANDLE *image2, int16_t scanMode,
                       int16_t side, int16_t clearBlack);
void ClearAllBlack_Qx6xx(HANDLE image);

// ---- diagnostic files ----------------------------------------------------------------------
// Written only where their folder exists beside the library, readable by
// the owner alone.  The folder's path with a trailing '/', or empty.
std::string Qx6xxDiagnosticFolder(const char *folder);
bool Qx6xxWriteDiagnostic(const std::string &path, const void *bytes, size_t n);
bool Qx6xxSaveDiagnosticDib(const std::string &path, HANDLE image);
// A raw image piece just read, into "BinImage" under its kind's name.
// Pixel rows (bottom row first, rows padded to 4 bytes) as a .bmp file
// of 1, 4 or 8 bits at 100 or 200 dpi, owner-only; at most `available`
// bytes of rows are read, the rest of the image is 0.  1 when written.
int SaveRawBitmapFile(int32_t height, int32_t width, int32_t dpi, int bits, const uint8_t *rows, size_t available,
                      const char *fileName);
// The 8-bit image the envelope-window test looks at, as "Busta.bmp" in
// the current folder while tracing.
void Qx6xxTraceEnvelope(HANDLE image);
void Qx6xxDumpPiece(int kind, int16_t scanMode, const uint8_t *piece, uint32_t length);

#endif // QX6XX_FRONT_H
