// The QX120 USB driver's module state, its open/close/identify workers and
// the front-end operations built on them.
#ifndef QX120_FRONT_H
#define QX120_FRONT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "QxWinTypes.h"
#include "RunRing.h"

struct Qx120Features {
    int16_t variant = 0;
    int32_t printFormatsExt = 0;
    int32_t serialNrAvailable = 0;
    int32_t docLengthCheck = 0;
    int32_t micrSignalAvailable = 0;
    int32_t memorySize = 0x800000;
};

inline constexpr size_t kQx120TextField = kRunText;

// One record of the document ring (the run engine's); a document's slot
// is its number modulo 256.
using Qx120InfoDoc = RunDoc;
inline constexpr int kQx120RingSize = kRunRingSize;

// The single-document request stored by QX120_DocHandle.
struct Qx120DocRequest {
    int16_t stamp = 0, validate = 0, codeline = 0, scanMode = 0, unitScanMode = 0, beep = 0, feeder = 0, sorter = 0;
    char side = 'X';
    char waitMode = 'W';
    bool softwareBitonal = false;
};

// The stored endorsement string and its counter.
struct Qx120PrintSettings {
    char text[150] = {};
    int32_t length = 0;
    char format = 'N';
    bool counterOn = false, limitOn = false;
    int32_t start = 0, step = 0, limit = 0;
};

struct Qx120State {
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> reservedByCaller{0};
    std::atomic<int32_t> badgeReadActive{0};
    int32_t owner = 0;
    HANDLE reservation = nullptr;
    int32_t openCount = 0;
    int32_t unitOpened = 0;
    uint16_t handle = 0;
    uint8_t byteCfg[4]{};
    char productId[12]{};
    char dataFw[12]{};
    char exp2[12]{};
    char exp3[12]{};
    char serialNumber[16]{};
    char identity[12]{};
    Qx120Features features;
    int32_t resetBeforeDocument = 0;
    int32_t freePerifMemory = -1;
    uint8_t *rawFront = nullptr;
    uint8_t *rawBack = nullptr;
    std::atomic<int32_t> lastReply{0};
    uint16_t lastUnitReply = 0;
    // The stored print string (sent again when the unit reports it lost).
    char printString[152] = {};
    int32_t printLength = 0;
    uint8_t printUnitFormat = '0';
    Qx120PrintSettings print;
    // The ring of runs and single documents; its records by number.
    RunRing ring;
    Qx120InfoDoc (&infoDoc)[kQx120RingSize] = ring.records;
    int32_t nrDoc = 1;
    int lastSingleSlot = -1;
    Qx120DocRequest doc;
};

Qx120State &Qx120();

// Variant and feature flags from a product id; "QX120COLOR" is rewritten to
// the colour unit's own id.
Qx120Features Qx120FeaturesOf(char *productId);

// Unit reply -> driver reply; 1 when it is an error.  Flag 4: a feeder that
// ran empty (6) is no error.
int32_t HandCsuApiErr_Qx120(uint16_t unitReply, int32_t flags, int32_t *mapped);

int32_t DllMain_Qx120(int32_t reason);
int32_t WmOpen_Qx120(int16_t inquiry, int16_t reset);
int32_t WmClose_Qx120();
int32_t WmReset_Qx120(int32_t type);

// Clears the ring: nothing left to read, the whole unit memory free.
void ClearInfoDocRing_Qx120();

int32_t QX120_DocHandle(HWND hWnd, int16_t FrontStamp, int16_t Validate, int16_t CodeLine, char Side,
                        int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                        int32_t *NrDoc, int32_t Reserved1, void *Reserved2, int32_t bypass);
int32_t QX120_ReadCodeline(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *Optical,
                           int16_t *LengthOptical);
// The unit's codeline, and the decoder's reading of the document's signal
// (E13B, CMC7 for type 16) into the second buffer.
int32_t QX120_ReadCodelineWhitOCR(HWND hWnd, char mode, char *Codeline, int16_t *Length, char *Optical,
                                  int16_t *LengthOptical);

int32_t QX120_ReadImage(HWND hWnd, char mode, int16_t ClearBlack, char Side, int32_t NrDoc, HANDLE *FrontImage,
                        HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2);
// Scan lines into a DIB; side code 10 the front, 12 the rear.  Clear-black
// 1 cuts the dark borders, 2 deskews.
int32_t RawToDib_Qx120(uint32_t length, uint16_t width, const uint8_t *raw, HANDLE *image, int16_t scanMode,
                       int16_t sideCode, int16_t clearBlack);
// Colour scan modes 12 and 13 also give the red plane as an 8-bit image2.
int32_t RawToDib_Qx120(uint32_t length, uint16_t width, const uint8_t *raw, HANDLE *image, HANDLE *image2,
                       int16_t scanMode, int16_t sideCode, int16_t clearBlack);
// Cuts the dark borders of a built image in place, then deskews it when the
// deskew library is bound.
int32_t ClearAllBlack_Qx120(HANDLE image);

// The frame of an operation on an open unit: enter trace, busy flag, open
// check.  False with the reply when the operation must not run.
bool Qx120Begin(const char *name, int32_t &reply);
int32_t Qx120Leave(const char *name, int32_t reply);

// Badge reads: the tracks (selection 32 .. 224) after a swipe; the second
// form resets the unit when no badge comes within Timeout ms and answers 4.
int32_t QX120_ReadBadge(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String, int16_t *Length);
int32_t QX120_ReadBadgeWithTimeout(HWND hWnd, char mode, char Format, int16_t MaxLength, char *String,
                                   int16_t *Length, int32_t Timeout);
int32_t ReadBadgeTracks_Qx120(Qx120State &s, uint8_t selection, int16_t *length, char *buffer, HANDLE *watch);
// Ends the badge read under way with a reset of type '0' (its reply).  A
// read whose badge command has not gone yet does not send it.
int32_t Qx120AbortBadgeRead();

// Sends a firmware file item by item; progress gets each item after it went.
int32_t QX120_DownloadFirmware(HWND hWnd, const char *path, void (*progress)(const char *item));

int32_t QX120_Open(HWND hWnd, HINSTANCE hInst, char mode);
int32_t QX120_OpenDiagnostica(HWND hWnd, HINSTANCE hInst, char mode);
int32_t QX120_Close(HWND hWnd, char mode);
int32_t QX120_Identify(HWND hWnd, char mode, BYTE *configuration, char *productId, char *firmwareDate, char *exp3,
                       char *exp2, char *serialNumber, char *identity);

#endif // QX120_FRONT_H
