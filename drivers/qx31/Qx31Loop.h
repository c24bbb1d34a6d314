// QX31 automatic runs: the worker thread that feeds document after
// document, the ring of 256 document records it fills, the saving of the
// image files, and the run operations of the front end (start, take the
// next document, wait for the end, stop).
//
// One run per process at a time, like the rest of the driver.  The worker
// is the only writer of the records and of the write index; the host's
// thread (QX31_GetDocData) the only writer of the read index.
#ifndef QX31_LOOP_H
#define QX31_LOOP_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "QxWinTypes.h"
#include "RunRing.h"
#include "RunWorker.h"

// ---- the document ring (the run engine's) ----------------------------------------------------

inline constexpr size_t kQx31TextField = kRunText;
using Qx31Ring = RunRing;
inline constexpr int kQx31RingMaxWaiting = kRunRingMaxWaiting;
// The worker feeds a document only while two records are free: one for
// the document and one for the record that may end the run after it, so
// no record is ever written over one the host has not taken.
inline constexpr int kQx31RingFeedRoom = 2;
Qx31Ring &Qx31DocRing();
// Empties the ring before a run starts (no worker running).
void Qx31ResetRing();

// ---- replies of the run ----------------------------------------------------------------

inline constexpr int32_t kQx31NoDocumentWaiting = kRunNoDocument;
// The run ended because the host left the ring full for too long (the
// documents already read all stay in the ring).
inline constexpr int32_t kQx31RingFull = kRunRingFull;

// The run's readiness, ring-full and pump limits are the run engine's.
// The no-progress limit of the current run: the document wait its mode and
// the host's builder setting give, plus kRunNoProgressLimitMs (a document
// takes well under a second once it is in the feeder).
uint32_t Qx31NoProgressLimit();

// ---- the run parameters (Qx31_pm_loophandle) --------------------------------------------

inline constexpr size_t kQx31PathPrefixSize = 260;

struct Qx31LoopParams {
    int16_t Stamp;
    int16_t Validate;
    int32_t CodeLine;
    int16_t ScanMode;        // effective
    int16_t CallerScanMode;
    int16_t NumDocument;
    int16_t Beep;
    int16_t WaitTimeout;
    int16_t ClearBlack;
    int16_t Side;            // 'N' or 'X': what the unit scans
    int16_t SaveImage;
    char PathPrefix[kQx31PathPrefixSize];
    int32_t Quality;
    int16_t FileFormat;
    int32_t SaveMode;
    int32_t PageNumber;
    float pos_x, pos_y, sizeW, sizeH;
    int16_t OriginMeasureDoc;
    int16_t Sorter;
};

// ---- module-level run state --------------------------------------------------------------

struct Qx31RunState {
    Qx31LoopParams params{};
    Qx31Ring ring;
    // Run counters, reset by the worker when it starts.
    int32_t nrDoc = 1;
    uint16_t fileCounter = 0;
    int fedCount = 0;
    RunNotices docsAvailable;
    int16_t notifyCount = 0;
    // Its stop is raised by QX31_StopAutoDocHandle.
    RunWorker worker;
    // Counts records filed; the host's waits see progress by it.
    std::atomic<uint32_t> progress{0};
    // Blank mode of the magnetic decoder, read when the run starts.
    int32_t blankMode = 0;
    // Last step's elapsed time (ms), for the trace.
    double lastStepMs = 0;
};
Qx31RunState &Qx31Run();
// Read by the kit's detach, which may run after static destruction.
static_assert(std::is_trivially_destructible_v<Qx31RunState>);

// ---- the unit calls under the run's steps (Qx31Loop.cpp) -----------------------------------

// Defaults call the driver routines, the raw-data code and the bound
// libraries; tests put fakes in their place.
using Qx31MicrDecodeFn = int32_t (*)(int32_t unit, int32_t blankMode, int32_t kind, const uint8_t *e13b,
                                     const uint8_t *cmc7, const void *frontDib, char *codeline, int16_t *length);
struct Qx31LoopUnitOps {
    int32_t (*checkReady)(uint16_t handle);
    int (*testOffOn)(uint16_t handle, uint8_t *statusByte0, int32_t *reply);
    int32_t (*waitDocument)(uint16_t handle, char waitMode);
    int32_t (*sendPrintString)();
    int32_t (*docHandle)(uint16_t handle, int16_t stamp, int16_t validate, int16_t codeLine, char side,
                         int16_t scanMode, int16_t beep, int16_t feeder, int16_t sorter, int16_t scanDocType);
    int32_t (*testPeripheral)(uint16_t handle, uint8_t *status, uint32_t *frontLength, uint32_t *rearLength);
    int (*createInternalBuffer)(uint32_t n);
    int32_t (*readImage)(uint16_t handle, int16_t scanMode, int16_t sorter);
    int32_t (*rawToDib)(char side, int16_t scanMode, int type, int reduce, int builderMode, HANDLE *front,
                        HANDLE *rear, HANDLE *uv);
    const uint8_t *(*e13bSignal)();
    const uint8_t *(*cmc7Signal)();
    // Null when InkSigRead is not bound.
    Qx31MicrDecodeFn (*micrDecode)();
};
// Members given replace the defaults; null restores them all.
void Qx31SetLoopUnit(const Qx31LoopUnitOps *ops);
const Qx31LoopUnitOps &Qx31LoopUnit();

// ---- the worker ------------------------------------------------------------------------------

DWORD WndProcLoop_Qx31(LPVOID);
// Slots: front, rear, front-2, rear-2; record: the record being filled.
int32_t SalvataggioImmagini_Qx31(HANDLE *front, HANDLE *rear, HANDLE *front2, HANDLE *rear2, RunDoc *record);
void WmInsertDocNotify_Qx31();
// True when a document was taken from the counter; false when the run
// ended, a WM_QUIT came, or the worker made no progress within the limit.
bool WaitDocumentsAvailable_Qx31();

// The image decoders of a run on the front DIB (barcodes, PDF417, Data
// Matrix, QR Code, OCR); a decoder that is not bound is skipped.
int32_t Qx31LoopDecodeImage(const Qx31LoopParams &p, HANDLE front, RunDoc *record);
// The OCR read window in pixels (x from the left, y, w, h) of a run's
// crop window on an image of the given width and resolution.
void Qx31OcrWindow(int16_t origin, float posX, float posY, float sizeW, float sizeH, int32_t imageWidth,
                   int32_t xPelsPerMeter, float *x, float *y, float *w, float *h);
// "%s%04dFF.JPG" and its twins: side 0..3 (FF, BB, FN, BN).
bool Qx31ImageFileName(const char *prefix, uint16_t counter, int side, int16_t fileFormat, char *out, size_t size);

// ---- run operations of the front end --------------------------------------------------------

int32_t Qx31LoopAutoDocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                              int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                              const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                              float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                              int16_t FileFormat, int16_t WaitTimeout, int16_t Beep, int32_t SaveMode,
                              int32_t PageNumber);
int32_t Qx31LoopGetDocData(HWND hWnd, char waitMode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                           char *FilenameFront2, char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage,
                           HANDLE *FrontImage2, HANDLE *BackImage2, char *CodelineSW, char *CodelineHW,
                           char *BarCode, int16_t *zeroed, int32_t *PaperGhostReactor);
int32_t Qx31LoopWait(HWND hWnd, int32_t *Reply);

extern "C" {
// The front end's entries that reach the operations above.
int32_t QX31_AutoDocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                           int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                           const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y, float sizeW,
                           float sizeH, int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat,
                           int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber, void *, void *,
                           void *);
int32_t QX31_GetDocData(HWND hWnd, char waitMode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                        char *FilenameFront2, char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage,
                        HANDLE *FrontImage2, HANDLE *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                        int16_t *zeroed, void *, int32_t *PaperGhostReactor, void *);
int32_t QX31_Wait(HWND hWnd, int32_t *Reply, void *);
// Raises the worker's stop flag: the run ends before its next document.
int32_t QX31_StopAutoDocHandle(HWND hWnd);
}

// Puts the run operations in the front end's slots (done at library load).
void Qx31InstallLoopParts();
// Stops a run's worker and joins it (nothing when none runs): the kit's
// detach and exit hook call it before anything the worker uses goes away.
void Qx31StopRun();
// Tests: waits for a worker still running and forgets the ring.
void Qx31LoopForget();

#endif // QX31_LOOP_H
