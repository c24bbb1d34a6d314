// QX170 automatic runs: the run settings, the ring of 256 document records
// the host takes its documents from, and the unit's steps of the run
// engine's pipeline form: the worker's rounds that feed and read the unit,
// the second stage that decodes, converts and saves.
//
// Three threads share the run state: the host's (start, data, stop, wait),
// the worker and the second stage.  Every word two of them touch is an
// atomic; a record is written by one thread at a time and handed on by the
// engine (the stage's queue, its finished count, the host's notices).
#ifndef QX170_RUN_H
#define QX170_RUN_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "QxWin.h"
#include "RunLoop.h"

inline constexpr size_t kQx170Text = kRunText;
// Records a feed needs free besides the documents already in flight: its
// own and the one that may end the run after it.
inline constexpr int kQx170RingFeedRoom = 2;

// Limits on the platform clock: the unit's rounds and documents in the unit
// that never show up (a restarted unit ends the run with kRunNeverReady; a
// full ring waits kRunRingFullLimitMs for the host; the host waits in
// kRunSliceMs).
inline constexpr uint32_t kQx170RoundMs = 10;
inline constexpr uint32_t kQx170NoProgressLimitMs = 60000;

struct Qx170RunSettings {
    int16_t FrontStamp, Validate;
    int32_t CodeLine;
    int16_t ScanMode, RequestedScanMode, NumDocument, Beep, WaitTimeout, ClearBlack;
    char Side;       // what the unit scans: 'N' or 'X'
    char SideAsked;  // 'F', 'B', 'X' or 'N'
    int16_t ScanDocType, SaveImage;
    char PathPrefix[kQx170Text];
    int32_t Quality;
    int16_t FileFormat;
    int32_t SaveMode, PageNumber;
    float pos_x, pos_y, sizeW, sizeH;
    int16_t Unit;
};

// The run engine's ring: Qx170_infoIndex is its write index,
// Qx170_extractInfoIndex its read index.
using Qx170Ring = RunRing;
Qx170Ring &Qx170DocRing();

struct Qx170RunState {
    Qx170RunSettings settings{};
    std::atomic<int32_t> stopLoop{0};
    // Documents the host was told of in this run.
    std::atomic<uint32_t> progress{0};
    // active: the run hands out documents; running: its worker has not
    // ended; stop: the host's stop.
    RunWorker worker;
    RunNotices notifications;
    std::atomic<int32_t> lastReply{0};
    std::atomic<int32_t> reservedByRun{0};
    // Incremented each time the worker has to wait for the host to take
    // records before it may feed (tests watch it).
    std::atomic<uint32_t> ringWaits{0};
    int32_t nrDocProcessed = 1;
    int16_t savedCounter = 0;
    int32_t lastMetrixDoc = 0;
};
Qx170RunState &Qx170Run();

// The second stage's save of one document: its files written, its images
// handed to its record or freed.
int32_t SalvataggioImmagini_Qx170(RunDoc &rec, int16_t number, RunImages &images);
// The OCR read window in pixels of a run's window on an image.
void Qx170OcrWindow(int16_t unit, float posX, float posY, float sizeW, float sizeH, int32_t imageWidth,
                    int32_t xPelsPerMeter, float *x, float *y, float *w, float *h);
// Copies a decoder's text into a 256-byte field, cut with its NUL.
void Qx170CopyField(char *field, const char *text);

// ---- front ends ----------------------------------------------------------------
int32_t QX170_AutoDocHandle(HWND hWnd, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                            int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                            const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                            float sizeW, float sizeH, int16_t unit, int32_t Quality, int16_t FileFormat,
                            int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                            int16_t ScanDocType);
int32_t QX170_GetDocData(HWND hWnd, int16_t, int16_t, char *FrontFile, char *RearFile, char *FrontFile2,
                         char *RearFile2, HANDLE *front, HANDLE *rear, HANDLE *frontSecond, HANDLE *rearSecond,
                         char *ocrText, char *codeline, char *barcode, int32_t *NrDoc, char *optical,
                         int32_t *NrPrinted);
int32_t QX170_StopAutoDocHandle(HWND hWnd);
int32_t QX170_Wait(HWND hWnd, int32_t *reply, void *);

// Waits for a run's threads and frees the records nobody took (library
// unload, tests).
void Qx170StopRun();

#endif
