// QX900 automatic runs on the run engine's rounds: in place on its loop
// window, or stepped by the caller of QX900_GetDocDataSync.  The records go
// through the engine's ring: a round fills a record whole and only then
// publishes it.
#ifndef QX900_LOOP_H
#define QX900_LOOP_H

#include <atomic>
#include <cstdint>

#include "QxApiQx900.h"
#include "QxWinTypes.h"
#include "RunRing.h"
#include "RunWorker.h"
#include "services/QxAutoDocDrivers.h"

inline constexpr uint32_t kQx900RunMessage = 1324;  // WM_USER + 300
// The ring keeps room for every document in the track and the end record;
// a host that leaves it full kRunRingFullLimitMs ends the run.
inline constexpr int32_t kQx900ReplyRingFull = 11;
inline constexpr int32_t kQx900ReplyStopped = 40;

// The longest base path of a run that saves files: the names handed out,
// "0000FF.JPG" behind it, fit FilenameFront whole.
inline constexpr size_t kQx900BasePathMax = kRunText - 1 - 10;

struct Qx900RunParams {
    uint8_t validate = 0;
    int32_t codeLine = 0;
    int16_t scanFront = 5, scanBack = 5;  // as the unit is asked (1 read as 5)
    bool bitonalFront = false, bitonalBack = false;
    uint16_t numDocument = 0;
    int16_t feedOption1 = 0;
    int16_t stage = 1;  // 1 the host decides at the codeline, 2 at the front image
    int32_t feedOption2 = 0;
    int16_t clearBlack = 0;
    char side = 'X';
    int16_t saveImage = 7;
    char basePath[260] = {};
    int32_t quality = 0;
    int16_t fileFormat = 0;
    int32_t saveMode = 0, pageNumber = 0;
    // The read window of OCR and barcode codelines, as the host gave it,
    // and 25.4 when it is in millimetres, 1 in inches.
    float pos_x = 0, pos_y = 0, sizeW = 0, sizeH = 0;
    float unitFactor = 25.4f;
    QX900CodelineCallback codeline = nullptr;
    QX900ImageCallback front = nullptr, rear = nullptr;
    QX900CodelineCallbackVB codelineVB = nullptr;
    QX900ImageCallbackVB frontVB = nullptr, rearVB = nullptr;
};

// Codeline sources read from the front image, and the read itself into a
// record's 256-byte software codeline; the decoder's mapped reply.
bool Qx900OcrCodeline(int32_t codeLine);
bool Qx900BarcodeCodeline(int32_t codeLine);
int32_t Qx900CodelineFromImage(const Qx900RunParams &p, HANDLE dib, char *codelineSW);

int32_t QX900_AutoDocHandle(const Qx900RunArgs *args);
int32_t QX900_AutoDocHandleVB(const Qx900RunArgs *args);
int32_t QX900_AutoDocHandleVBSync(const Qx900RunArgs *args);
int32_t QX900_AutoDocHandleWithAllCallback(const Qx900RunArgs *args);
int32_t QX900_StopAutoDocHandle(HWND hWnd);
int32_t QX900_GetDocData(HWND hWnd, char *FilenameFront, char *FilenameBack, int32_t, int32_t, HANDLE *FrontImage,
                         HANDLE *BackImage, int32_t, int32_t, char *CodelineSW, char *CodelineHW, int16_t *replyWord,
                         int32_t *NrDoc, int32_t);
int32_t QX900_GetDocDataSync(HWND hWnd, char *FilenameFront, char *FilenameBack, int32_t, int32_t,
                             HANDLE *FrontImage, HANDLE *BackImage, int32_t, int32_t, char *CodelineSW,
                             char *CodelineHW, int16_t *replyWord, int32_t *NrDoc, int32_t);

// For tests: the ring's write and read indices, whether a run is on, and
// the arguments the last run started with.
uint32_t Qx900RingWritten();
uint32_t Qx900RingTaken();
bool Qx900RunActive();
const RunWorker &Qx900RunWorker();
const Qx900RunParams &Qx900RunParameters();

#endif // QX900_LOOP_H
