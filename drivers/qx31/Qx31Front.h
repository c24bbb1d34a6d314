// QX31 front end: the driver state every operation shares (busy flag, open
// count, driver handle, reservation, request fields), the common frame of
// the operations, and the slots where the pieces built beside the front end
// (raw scan data and images, teller drawer, automatic runs, MICR reply
// translation) plug in.
#ifndef QX31_FRONT_H
#define QX31_FRONT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "QxWinTypes.h"

// ---- replies of the front end ------------------------------------------------

inline constexpr int32_t kQx31Busy = -11;
inline constexpr int32_t kQx31NotOpen = -30;
inline constexpr int32_t kQx31AlreadyOpen = 5;
inline constexpr int32_t kQx31LibraryMissing = -17;
// A piece of the driver that is not part of this build answers this, like
// an operation missing from the driver table.
inline constexpr int32_t kQx31NotBuilt = -1000;
inline constexpr uint32_t kQx31ReserveMs = 1000;

// ---- driver state ------------------------------------------------------------------

// Module-level state of the one QX31 of the process.
struct Qx31DocParams {
    int16_t stamp = 0;
    int16_t validate = 0;
    int16_t codeLine = 0;
    char side = 'N';
    int16_t callerScanMode = 0;
    int16_t scanMode = 0; // effective
    int16_t feeder = 0;
    int16_t sorter = 0;
    int16_t waitTimeout = 'G';
    int16_t beep = 0;
    int16_t scanDocType = 0;
    int32_t *fPaperGhostReactor = nullptr;
};

// What the open learnt of the unit.
struct Qx31UnitInfo {
    uint8_t config[4] = {};
    char fwName[16] = {};
    char fwVersion[16] = {};
    char dataFw[16] = {};
    char inkJet[16] = {};
    char unitId[16] = {};
    char feature[4] = {};
    int readinessRetry = 0;
    int greyUv = 0;
    int colour = 0;
    int bothPhotoWait = 0;
    int16_t scannerType = 0;
    int largeTransfers = 0;
};

// Bitonal parameters of QX31usbSetBinarizationParameters.
struct Qx31Binarization {
    int16_t method = 0;
    int16_t threshold = 0;
    float value = 0.0f; // the margin, a fraction such as 0.91
};

// Stored by QX31_LoadDigitalStringWithCounter for the run.
struct Qx31DigitalString {
    int set = 0;
    char side = 'X';
    char text[256] = {};
    int16_t length = 0;
    int32_t startNumber = 0;
    int16_t step = 0;
    char fontName[64] = {};
    int32_t dim = 0, bold = 0, italic = 0, underline = 0, textColor = 0, unit = 0;
    int32_t posX = 0, posY = 0;
};

// Validate 2: the digital string with its current number drawn into the
// front and/or rear image (by its side letter); the number then advances by
// its step.  Nothing when no digital string is loaded.
void Qx31DrawDigitalString(int16_t validate, HANDLE front, HANDLE rear);
// The digital string's text with a number in its first integer conversion.
std::string Qx31DigitalText(const Qx31DigitalString &d, int32_t number);

// Caller buffers handed to the workers.
struct Qx31Request {
    char *codeline = nullptr;
    int16_t *codelineLength = nullptr;
    char *codelineOcr = nullptr;
    int16_t *codelineOcrLength = nullptr;
    int ocr = 0;
    int16_t clearBlack = 0;
    char side = 'X';
    HANDLE *front = nullptr;
    HANDLE *rear = nullptr;
    HANDLE *frontUv = nullptr;
    uint8_t badgeFormat = 0;
    int16_t badgeMax = 0;
    char *badge = nullptr;
    int16_t *badgeLength = nullptr;
    BYTE *configuration = nullptr;
    char *fwName = nullptr;
    char *fwVersion = nullptr;
    char *fwDate = nullptr;
    char *serialNumber = nullptr;
    int16_t *featureValue = nullptr;
    char *inkJet = nullptr;
    char *drawerRelease = nullptr;
};

// Most fields are touched only by the operation holding the busy flag (or
// by the run thread that holds it for the run).  The atomic ones are also
// read without it: the status exchange takes the handle without the busy
// flag, and a data call let in during a run hands images out by the last
// side while, once the run is over, an image read may set it.
struct Qx31State {
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> openCount{0};
    std::atomic<uint16_t> handle{0};
    int32_t reservationOwner = 0;
    std::atomic<int32_t> heldByCaller{0};
    HANDLE usbEvent = nullptr;
    HANDLE reservationEvent = nullptr;
    Qx31DocParams doc;
    std::atomic<char> lastSide{'X'};
    char resetType = '0';
    // Mode flags of ScanMode 1, 30/31 and 34/35 (read by the image building).
    int16_t modeFlag1 = 0, modeFlag2 = 0, modeFlag3 = 0;
    Qx31UnitInfo unit;
    char storedSerial[16] = {};
    int tablesValid = 0;
    int tlDrawer = 0;
    // Set without the busy flag while a run converts with it: through
    // Qx31SetBinarization and Qx31BinarizationNow.
    Qx31Binarization binarization;
    std::mutex binarizationLock;
    // The ring's consumer side: a data call is let in during a run without
    // the busy flag, so the data calls, the waits and the run starts of
    // different threads take it in turn (recursive: the waits pump the
    // caller's messages, and its window procedure may call again).
    std::recursive_mutex ringLock;
    Qx31DigitalString digital;
    Qx31Request request;
    int32_t metrixDocCounter = 0;
    // Last document's elapsed read time (ms).
    int64_t lastReadMs = 0;
};
Qx31State &Qx31();

// ---- the busy flag ------------------------------------------------------------------

// Test and set in one step: two threads never both get in.
bool Qx31EnterBusy();
void Qx31LeaveBusy();
// While held, this thread's Qx31LeaveBusy leaves the flag set: a procedure
// of several operations (the sensor calibrations, which call operations
// with their internal argument) keeps other threads out between them.
void Qx31HoldBusy(bool hold);

// The common frame: enter trace; -11 while busy (unless internal); busy set
// for the body and cleared whatever way it leaves; exit trace with the reply.
template <class F>
int32_t Qx31Operation(const char *name, int32_t traceValue, int internal, F &&body);

void Qx31TraceEnter(const char *name, int32_t value);
void Qx31TraceExit(const char *name, int32_t reply);

template <class F>
int32_t Qx31Operation(const char *name, int32_t traceValue, int internal, F &&body) {
    Qx31TraceEnter(name, traceValue);
    if (internal) {
        Qx31().busy.store(1);
    } else if (!Qx31EnterBusy()) {
        Qx31TraceExit(name, kQx31Busy);
        return kQx31Busy;
    }
    struct Leave {
        ~Leave() { Qx31LeaveBusy(); }
    } leave;
    const int32_t reply = body();
    Qx31TraceExit(name, reply);
    return reply;
}

inline bool Qx31IsOpen() { return Qx31().openCount.load() > 0; }

// The bitonal parameters of QX31usbSetBinarizationParameters.
void Qx31SetBinarization(const Qx31Binarization &b);
Qx31Binarization Qx31BinarizationNow();

// ---- reservation around operations ------------------------------------------------------

// Take the unit for an operation (1000 ms) unless the host holds it.
int32_t Qx31TakeReservation();
// Give it back unless the host holds it.
void Qx31GiveReservation();
// The start of a document operation: a readiness reply that is not 0 is the
// answer as it stands; only a ready unit goes on to the reservation.
int32_t Qx31ReadyThenReserve(int32_t readiness);

// ---- DvkMetrix hooks ------------------------------------------------------------------------

// MICR font code of a codeline type (the LogFontForMICR setting for the
// MICR types).
int32_t Qx31MetrixFont(int16_t codeLine);
void Qx31MetrixSendReply(int32_t reply, int32_t docnum);
void Qx31MetrixWriteLog(int32_t a, int32_t b, int32_t font, int32_t docnum);
void Qx31MetrixCheckImages(int16_t scanMode, HANDLE front, HANDLE rear, const char *frontFile = nullptr,
                           const char *rearFile = nullptr);
void Qx31MetrixCheckCodeline(const char *codeline, int32_t font);
void Qx31MetrixConnect(int32_t result);
void Qx31MetrixDisconnect();
// True when the hooks are switched on and the entry is bound.
bool Qx31MetrixBound(const char *entry);

// ---- pieces built beside the front end ---------------------------------------------------

// Raw scan data and image building; teller drawer; automatic runs; MICR
// decoder reply translation.  Until a piece fills a slot, the front end's
// default answers: no internal buffer (nothing to make), no signals and no
// tables, reads and images kQx31NotBuilt, the drawer -131 (none), the run operations
// kQx31NotBuilt; the MICR replies go through ConvertiReplyMocrDecode.
struct Qx31PartsOps {
    // 1 when the internal buffers hold n bytes of stream.
    int (*createInternalBuffer)(uint32_t n);
    uint32_t (*internalBufferSize)();
    // Read the document's stream into the internal buffers (driver reply).
    int32_t (*readImage)(uint16_t handle, int16_t scanMode, int16_t sorter);
    // 1 read, 0 the read failed.
    int (*readCompensationTables)(uint16_t handle, int greyUv, int colour);
    int32_t (*rawToDib)(char side, int16_t scanMode, int type, int reduce, int builderMode, HANDLE *front,
                        HANDLE *rear, HANDLE *uv);
    // Compacted signals of the last document (zero-ended).
    const uint8_t *(*e13bSignal)();
    const uint8_t *(*cmc7Signal)();
    // Cached compensation table: side 'F' tables 0, 1, 2, side 'B' the rear
    // one; 2592 bytes, null when none.
    const uint8_t *(*scannerTable)(char side, int index);
    int32_t (*drawerStatus)(int32_t *raw);
    int32_t (*drawerReset)(char type);
    int32_t (*drawerRelease)(char *release, char *id);
    int32_t (*convertMocrReply)(int32_t reply);
    int32_t (*autoDocHandle)(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                             int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                             const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                             float sizeW, float sizeH, int16_t OriginMeasureDoc, int32_t Quality, int16_t FileFormat,
                             int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber);
    int32_t (*getDocData)(HWND hWnd, char waitMode, int32_t *NrDoc, char *FilenameFront, char *FilenameBack,
                          char *FilenameFront2, char *FilenameBack2, HANDLE *FrontImage, HANDLE *BackImage,
                          HANDLE *FrontImage2, HANDLE *BackImage2, char *CodelineSW, char *CodelineHW,
                          char *BarCode, int16_t *zeroed, int32_t *PaperGhostReactor);
    int32_t (*wait)(HWND hWnd, int32_t *Reply);
};
// Members given fill their slots, null members keep what the slots hold;
// a null table puts the front end's defaults back in every slot.
void Qx31SetParts(const Qx31PartsOps *ops);
const Qx31PartsOps &Qx31Parts();

// ---- shared helpers --------------------------------------------------------------------------

// Scan modes the document operations accept; sets the effective mode and
// the three mode flags.
bool Qx31AcceptScanMode(int16_t scanMode);

// Attach (1) and detach (0) of the two named events.
int32_t DllMain_Qx31(int32_t reason);

// The driver's operations (the frame reaches them through the driver table).
extern "C" {
int32_t QX31_Open(HWND hWnd, HINSTANCE ignored);
int32_t QX31_OpenDiagnostica(HWND hWnd, HINSTANCE ignored);
int32_t QX31usbOpenDownload(HWND hWnd, HINSTANCE ignored);
int32_t QX31usbOpenUSB();
int32_t QX31_Close(HWND hWnd);
int32_t QX31_DocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                       int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int16_t ScanDocType,
                       int32_t *fPaperGhostReactor, int32_t internal);
int32_t QX31_ReadCodeline(HWND hWnd, char *Codeline, int16_t *Length);
int32_t QX31_ReadCodelineWhitOCR(HWND hWnd, char *Codeline, int16_t *Length, char *CodelineOCR, int16_t *LengthOCR);
int32_t QX31_ReadImage(HWND hWnd, int16_t ClearBlack, char Side, HANDLE *FrontImage, HANDLE *BackImage,
                       HANDLE *FrontImageUV, int32_t *zeroed);
int32_t QX31_ReadBadge(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
int32_t QX31_ReadBadgeWithTimeout(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                  int32_t Timeout);
int32_t QX31_Reset(HWND hWnd, char ResetType);
int32_t Qx31usbReserved(HWND hWnd, int32_t Timeout);
int32_t Qx31usbRelease(HWND hWnd);
int32_t QX31_LoadString(HWND hWnd, char Format, int16_t Length, const char *String);
int32_t QX31_LoadStringWithCounter(HWND hWnd, char Format, const char *String, int16_t Length, int32_t StartNumber,
                                   int16_t Step);
int32_t QX31_LoadDigitalStringWithCounter(HWND hWnd, char Side, const char *String, int16_t Length,
                                          int32_t StartNumber, int16_t Step, const char *FontName, int32_t dim,
                                          int32_t bold, int32_t italic, int32_t underline, int32_t TextColor,
                                          int32_t Unit, float pos_x, float pos_y);
int32_t BuilderSetting_Qx31(HWND hWnd, void *setting288);
int32_t QX31usbSetBinarizationParameters(HWND hWnd, int16_t Method, int16_t Threshold, float value);
int32_t QX31_Identify(HWND hWnd, BYTE *Configuration, char *FwName, char *FwVersion, char *FwDate,
                      char *SerialNumber, int16_t *value, char *IdentText, char *DrawerRelease);
int32_t QX31_PeripheralStatus(HWND hWnd, BYTE *SenseKey, BYTE *StatusBytes);
}

// ---- workers ---------------------------------------------------------------------------------

int32_t WmOpen_Qx31(int inquiry, int reset, int unused, int tables);
int32_t WmClose_Qx31();
int32_t WmIdentify_Qx31();
int32_t WmLoadString_Qx31();
int32_t WmDocHandle_Qx31();
int32_t WmReadCodeline_Qx31();
int32_t WmReadImage_Qx31();
int32_t WmReset_Qx31(char type, int map);
int32_t WmReadBadge_Qx31();
int32_t WmReadBadgeWithTimeout_Qx31(uint32_t timeoutMs);

// Belt-test result record (32-bit fields in this order).
struct Qx31BeltResult {
    int32_t pass;
    int32_t minima;
    int32_t reference;
    float percent;
    int32_t upper;
    float highest;
    int32_t lower;
    float lowest;
};
static_assert(sizeof(Qx31BeltResult) == 32);
int32_t WmTestCinghia_Qx31(uint8_t *signal, int32_t *length);
int32_t WmTestCinghiaEx_Qx31(Qx31BeltResult *result, uint8_t *signal, int32_t *length);

// The bitonal conversion of a grey image (side kSideFront or kSideRear)
// with the parameters of QX31usbSetBinarizationParameters.
struct ConvertBWRecord;
ConvertBWRecord Qx31BitonalRecord(int32_t side, HANDLE grey, HANDLE *bw);

// Numeric value of a firmware version text ("3.50" -> 3.5).
double Qx31VersionNumber(const char *fwVersion);

#endif // QX31_FRONT_H
