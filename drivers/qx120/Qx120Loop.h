// QX120 automatic runs: the auto-feed thread that feeds document after
// document, the ring of 256 records it fills (Qx120State::ring), the
// saving of image files, and the run operations of the front end (start,
// take the next document, stop, wait for the end).
//
// The thread is the only writer of the producer index and of the records
// from the producer on; the host's thread (QX120_GetDocData) the only
// writer of the consumer index.  One run per process at a time.
#ifndef QX120_LOOP_H
#define QX120_LOOP_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Qx120Front.h"
#include "RunWorker.h"

// ---- run parameters (Qx120_pm_loophandle) ------------------------------------------------

inline constexpr size_t kQx120PathPrefixSize = 260;

struct Qx120LoopParams {
    int16_t stamp = 0, validate = 0, codeline = 0;
    float posX = 0, posY = 0, sizeW = 0, sizeH = 0;
    int16_t origin = 0;
    int16_t scanMode = 5;      // as the host asked
    int16_t unitScanMode = 5;  // as sent to the unit
    bool bitonal = false;
    int16_t dpi120 = 0, dpi240 = 0;  // 1 256 greys, 2 16 greys
    bool dpi300 = false;
    int16_t numDocument = 0;
    int16_t clearBlack = 0;
    char side = 'X';
    int16_t saveImage = 7;
    char prefix[kQx120PathPrefixSize] = {};
    int16_t fileFormat = 0;
    int32_t quality = 0, saveMode = 0, pageNumber = 0;
    char waitMode = 'W';
    int16_t beep = 0;
};

// ---- run state -------------------------------------------------------------------------

// Equal indices mean empty, so at most 255 records wait.  Before it feeds
// the next document the thread wants room for three records: the document
// in hand, the next one and a record that may end the run after it; while
// the host leaves less, feeding stops.
inline constexpr int kQx120RingMaxWaiting = kRunRingMaxWaiting;
inline constexpr int kQx120RingFeedRoom = 3;

struct Qx120RunState {
    Qx120LoopParams params;
    // active: the run's thread feeds and files; stop: the host's stop.
    RunWorker worker;
    std::atomic<int32_t> waitRun{0};
    RunNotices docsAvailable;
    // The run's reservation, until the host has seen the end.
    std::atomic<int32_t> holdsReservation{0};
    int32_t endOfRun = 0;
    int16_t insertCount = 0;
    int16_t savedCount = 0;
    int32_t fedCount = 0;
    // The last document number the report was given (0 at each run start).
    int32_t metrixDocNumber = 0;
    std::atomic<uint32_t> ringFullLimitMs{kRunRingFullLimitMs};
    // Binarisation of the bitonal conversion (QX120usbSetBinarizationParameters):
    // set by the host's thread, read by the run's.
    std::atomic<int16_t> bwMethod{4}, bwThreshold{450};
    std::atomic<float> bwMargine{0.0f};

    // Records waiting in the ring (Qx120_infoIndex is its write index,
    // Qx120_extractInfoIndex its read index).
    int Waiting() const { return Qx120().ring.Waiting(); }
};
Qx120RunState &Qx120Run();

// ---- the thread and its parts ------------------------------------------------------------

DWORD WndProcLoop_Qx120(LPVOID);
// Writes the files the run asks for and moves the images into the record.
// 0, -19 (TIFF), -12 (JPEG), -18 (BMP), -129 (PNG).
int32_t SalvataggioImmagini_Qx120(HANDLE *front, HANDLE *rear, HANDLE *front2, HANDLE *rear2, Qx120InfoDoc &rec);
// The run's conversions (bitonal, 120, 240, 300 dpi) on one image, in place
// of it; side 'F' or 'B'.
int32_t Qx120ConvertImage(const Qx120LoopParams &p, char side, HANDLE *image);
// The conversions a requested scan mode asks of a 200-dpi grey scan.
Qx120LoopParams Qx120ConversionsOf(int16_t scanMode, int16_t variant);
// "%s%04dFF.JPG" and its twins: kind 0..3 (FF, BB, FN, BN).
bool Qx120ImageFileName(const char *prefix, int counter, int kind, int16_t fileFormat, char *out, size_t size);
// The file-name prefix of a run: the directory with '/' between its parts
// (a UNC host given by its address keeps its backslashes), one '/', the base.
bool Qx120FilePrefix(const char *directory, const char *base, char *out, size_t size);
void WmInsertDocNotify_Qx120();
// True when a document was taken from the counter.
bool WaitDocumentAvailable_Qx120();

// ---- run operations ---------------------------------------------------------------------

int32_t QX120_AutoDocHandleEx(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                              int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack, char Side,
                              int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,
                              float pos_y, float sizeW, float sizeH, int32_t Quality, int16_t FileFormat,
                              int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                              int16_t OriginMeasureDoc, void *, void *, void *);
int32_t QX120_GetDocData(HWND hWnd, char mode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                         void *FilenameFront2, void *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage,
                         void *FrontImage2, void *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                         char *CodelinesOptical, int16_t *DocToRead, int32_t *PrintedCounter,
                         int32_t *PaperGhostReactor, void *);
int32_t QX120_StopAutoDocHandle(HWND hWnd, char mode);
int32_t QX120_Wait(HWND hWnd, char mode);
int32_t QX120_WaitReply(HWND hWnd, int32_t *reply);

// Stops a running thread and joins it (nothing when none runs).
void Qx120StopRun();

#endif // QX120_LOOP_H
