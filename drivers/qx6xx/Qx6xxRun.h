// QX640 / QX650 automatic runs: the run state around the run engine's
// ring of document records, the run parameters, the passes of the runs
// (automatic, sort on codeline, QX650 envelopes) on the engine's loop and
// its second stage, the synchronous steps, the image build and the run
// operations of the front end.
//
// One run per process at a time.  The feeding loop is the only writer of
// the write index and of the records it has not published; the host's
// thread (GetDocData_Qx6xx) the only writer of the read index.  A record
// becomes visible to the host when the loop publishes it, after its image
// stage finished.
#ifndef QX6XX_RUN_H
#define QX6XX_RUN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "QxWinTypes.h"
#include "RunLoop.h"
#include "RunRing.h"
#include "RunWorker.h"

// ---- the document record ----------------------------------------------------------------

inline constexpr size_t kQx6xxNameField = kRunName;
inline constexpr size_t kQx6xxTextField = kRunText;

// The run's marks in a record's `state`: the record that ends the run for
// the host, and a document without images given its NrDoc at the run's end.
inline constexpr int16_t kQx6xxFinal = 1;
inline constexpr int16_t kQx6xxNamed = 2;

// ---- replies and limits ----------------------------------------------------------------------

inline constexpr int32_t kQx6xxStopped = 20;
inline constexpr int32_t kQx6xxFeederEmpty = 1;
inline constexpr int32_t kQx6xxLibraryMissing = -17;
inline constexpr int32_t kQx6xxImageLength = -19;
inline constexpr int32_t kQx6xxNoData = -14;
inline constexpr int32_t kQx6xxAnswerGarbled = -2;
// The sort call-back asked to stop (builder setting word 1).
inline constexpr int32_t kQx6xxHostStop = -6;

// Loop window messages.
inline constexpr UINT kWmQx640AutoDocHandle = 1326;
inline constexpr UINT kWmQx640SortOnCodeline = 1327;
inline constexpr UINT kWmQx650WithBuste = 1328;
inline constexpr UINT kWmQx650BusteOnCodeline = 1329;

// Limits on the platform clock (ms).
inline constexpr uint32_t kQx6xxPollMs = 30;
inline constexpr uint32_t kQx6xxNoDataMs = 30000;       // units below firmware 4
inline constexpr uint32_t kQx6xxStepNoDataMs = 11000;   // synchronous and envelope runs
// A run whose ring stays full, or whose image stage stays a full queue
// (kRunStageQueue) behind, for kRunRingFullLimitMs ends with 11.
// The host's waits give up when the run makes no progress for this long.
inline constexpr uint32_t kQx6xxNoProgressLimitMs = 180000;

// ---- the run parameters --------------------------------------------------------------------

struct Qx6xxRunParams {
    int16_t FrontStamp, BackStamp, Validate, Reserved;
    int32_t CodeLine;
    int16_t Sorter, FeedWord, UnitScanMode, ScanMode, NumDocument, Beep, ClearBlack;
    char Side;
    int16_t SaveImage;
    char BaseFilename[kQx6xxNameField];
    int32_t Quality;
    int16_t FileFormat;
    int32_t SaveMode, PageNumber;
    float pos_x, pos_y, sizeW, sizeH;
    int16_t OriginMeasureDoc;
    void (*SortCallback)(void *);
    void (*SortCallbackWide)(void *);
    char WaitMode;
    int bwFromGrey, to100Dpi, colourToGrey, to120Dpi;
    // The MICR font the quality report names, as the settings give it.
    int32_t MicrFont;
};

// `infoCodeline` and its wide form, as the host's sort call-backs take them.
#pragma pack(push, 1)
struct InfoCodeline_Qx6xx {
    int16_t Size;
    uint8_t reserved1[2];
    int32_t NrDoc;
    char Codeline[256];
    int16_t LenCodeline;
    uint8_t reserved2[2];
    int32_t StopFlag;
    int16_t Sorter;
    uint8_t FormatString;
    char StringToPrint[81];
};
struct InfoCodelineVB_Qx6xx {
    int16_t Size;
    uint8_t reserved1[2];
    int32_t NrDoc;
    uint16_t Codeline[256];
    int16_t LenCodeline;
    uint8_t reserved2[2];
    int32_t StopFlag;
    int16_t Sorter;
    uint8_t FormatString;
    uint8_t reserved3;
    uint16_t StringToPrint[80];
};
#pragma pack(pop)
static_assert(sizeof(InfoCodeline_Qx6xx) == 356);
static_assert(offsetof(InfoCodeline_Qx6xx, LenCodeline) == 264);
static_assert(offsetof(InfoCodeline_Qx6xx, StopFlag) == 268);
static_assert(offsetof(InfoCodeline_Qx6xx, Sorter) == 272);
static_assert(offsetof(InfoCodeline_Qx6xx, StringToPrint) == 275);
static_assert(sizeof(InfoCodelineVB_Qx6xx) == 692);
static_assert(offsetof(InfoCodelineVB_Qx6xx, LenCodeline) == 520);
static_assert(offsetof(InfoCodelineVB_Qx6xx, StopFlag) == 524);
static_assert(offsetof(InfoCodelineVB_Qx6xx, Sorter) == 528);
static_assert(offsetof(InfoCodelineVB_Qx6xx, FormatString) == 530);
static_assert(offsetof(InfoCodelineVB_Qx6xx, StringToPrint) == 532);

// ---- module-level run state ------------------------------------------------------------------

struct Qx6xxRunState {
    // The ring's write index is the published one (the loop, after the
    // image stage of every record before it), its read index the host's.
    RunRing ring;
    // The record the loop fills next.
    std::atomic<uint8_t> infoIndex{0};
    // Written by the image stage: every record before it is complete.
    std::atomic<uint8_t> complete{0};
    std::atomic<int32_t> closing{0};
    uint8_t codelineIndex = 0;
    uint16_t indexFile = 0;
    std::atomic<int32_t> nrDocProcessed{1};
    Qx6xxRunParams params{};

    // The run's worker: `active` while the run hands out documents (a
    // thread's run, one posted to the loop window or the synchronous
    // steps), the host's stop, the thread of a run that has one.
    RunWorker worker;
    // The loop's own end: it feeds no more and finishes what is under way.
    std::atomic<int32_t> stopLoop{0};
    std::atomic<int32_t> replyPending{0};
    std::atomic<int32_t> waitReply{0};
    std::atomic<int32_t> lastReply{0};
    RunNotices docsAvailable;
    std::atomic<int32_t> suspensive{0};
    std::atomic<int32_t> endDoc{0};
    // The quality report's last document number and font.
    int32_t metrixDoc = 0;
    int32_t metrixFont = 0;
    // Counts records published; the host's waits see progress by it.
    std::atomic<uint32_t> progress{0};
    // The reply that ends the run after the documents already fed: it goes
    // into its own record after the last document read.
    int32_t endReply = 0;
    // Counter strings sent and documents read: the difference was never printed.
    int stringsSent = 0;
    int docsRead = 0;
    // Records filed in this run, and the documents the unit took that the
    // loop never read (each gets a record of its own at the end).
    int filed = 0;
    int unread = 0;
    // Feeds the run counted (0 for runs that do not count them).
    int issued = 0;
    // The reply of the last record published, as it was then.
    int16_t publishedReply = 0;

    // The image stage of a run that has its thread (the engine's second
    // stage, living for that run): cleared once every document handed to
    // it is built and its thread joined.  The file number of each record's
    // images, written before the record is handed on.
    std::atomic<RunStage *> stage{nullptr};
    uint16_t recordFile[kRunRingSize];

    // Synchronous run.
    int32_t pendingRun = 0;
    int32_t firstStep = 0;

    // Sort on codeline.
    int32_t callbackDoc = 1;
    InfoCodeline_Qx6xx pendingSort{};
    int32_t pendingSortFlag = 0;
    // Sorts held back, by the record of their document (envelope runs
    // read codelines ahead of the images they check).
    InfoCodeline_Qx6xx heldSort[kRunRingSize];
    uint8_t heldSortFlag[kRunRingSize];

    // Guards the ring-full test and the codeline-index resynchronisation.
    std::mutex section;
};
// Read by the kit's detach, which may run after static destruction.
static_assert(std::is_trivially_destructible_v<Qx6xxRunState>);
Qx6xxRunState &Qx6xxRun();

// ---- the image stage --------------------------------------------------------------------------

// The images of one document: endorsement, OCR codeline, conversions,
// files; the outcome in record `index`, the run's last reply and stop flag.
// What is left of the images is freed.
void Qx6xxBuildDocument(uint8_t index, uint16_t file, RunImages &images);
int32_t SalvataggioImmagini_Qx6xx(uint8_t index, uint16_t file, HANDLE *front, HANDLE *rear, HANDLE *front2,
                                  HANDLE *rear2);
// "%s%04dFF.JPG" and its twins: step 0..3 (FF, BB, FN, BN).
bool Qx6xxImageFileName(const char *base, uint16_t counter, int step, int16_t fileFormat, char *out, size_t size);
// The OCR read window in pixels; false for an origin or resolution without one.
bool Qx6xxOcrWindow(int16_t origin, float posX, float posY, float sizeW, float sizeH, int32_t imageWidth,
                    int32_t xPelsPerMeter, float *x, float *y, float *w, float *h);

// ---- the loops --------------------------------------------------------------------------------

DWORD WmAutoDocHandle_Qx640(LPVOID);
DWORD WmSortOnCodeline(LPVOID);
void WmEnvelopeRun_Qx650(bool sort);
// One step of the synchronous run.
void GetDocDataSyncStep_Qx6xx();
// Loop-window dispatch of a posted run (1326..1329).
void Qx6xxRunPosted(UINT message);

// Shared pieces of the loops.
void WmInsertDocNotify_Qx6xx();
void Qx6xxPublishUpTo(uint8_t index);
int32_t Qx6xxStoreReply(uint8_t index, int32_t reply);
void Qx6xxRunEpilogue();
int32_t ReadCodelineAndSort_Qx6xx(int32_t callbackDoc);

// ---- run operations ------------------------------------------------------------------------------

using Qx6xxRunCallback = void *;
int32_t AutoDocHandle_Qx6xx(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                            int16_t CodeLine, int16_t ScanMode, int16_t Sorter, int16_t NumDocument,
                            int16_t ClearBlack, char Side, int16_t Beep, int16_t ReadMode, int16_t SaveImage,
                            const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                            float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality,
                            int16_t FileFormat, int16_t WaitTimeout, int32_t Reserved, int32_t SaveMode,
                            int32_t PageNumber, Qx6xxRunCallback Callback1, Qx6xxRunCallback Callback2,
                            Qx6xxRunCallback Callback3);
decltype(AutoDocHandle_Qx6xx) QX6xx_AutoDocHandleVBEx;
decltype(AutoDocHandle_Qx6xx) QX6xx_AutoDocHandleVBSync;
int32_t GetDocData_Qx6xx(HWND hWnd, char mode, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                         char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                         HANDLE *BackImage2, char *CodelineSW, char *CodelineHW, char *BarCode,
                         char *CodelinesOptical, int16_t *Remaining, int32_t *NrPrinted, int32_t *NrDoc, void *,
                         int32_t);
decltype(GetDocData_Qx6xx) QX6xx_GetDocDataSync;
int32_t StopAutoDocHandle_Qx6xx(HWND hWnd);
int32_t Wait_Qx6xx(HWND hWnd, int32_t *reply);
int32_t QX6xx_SetSorterCriteria(HWND hWnd, char typeCom, const uint8_t *criteria, int16_t count);

// The loop window ended with runs posted and not dispatched: their flags go.
void Qx6xxRunLostWithWindow();
// Stops a run still going and joins its threads (nothing when none runs).
void Qx6xxStopRun();

#endif // QX6XX_RUN_H
