// The QX120 IP driver's front end: up to 256 units at once, one state per
// connection handle (the slot of the network table), each operation on the
// caller's thread under that connection's busy flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "QxWinTypes.h"
#include "ip/Qx120ipNet.h"

inline constexpr size_t kQx120ipPathSize = 260;

// One connection's state.  Everything a run or a document leaves behind
// (its settings, the 120-dpi treatment, the file counter, the unit flags)
// belongs to the connection, so two units never see each other's.
struct Qx120ipConnection {
    std::atomic<int32_t> open{0};
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> badgeRunning{0};
    // While a badge read waits for its reply, resets (the watchdog's or the
    // host's) are only sent, one at a time; the badge reader takes their
    // statuses after its own, so one thread alone reads the socket.
    std::mutex badgeSend;
    std::atomic<int32_t> resetsPending{0};
    int16_t scanMode = 5;
    char side = 'X';
    // The side of the run the unit was last started with: its answers carry
    // that run's blocks, whatever side a later refused start stored.
    char runSide = 'X';
    int16_t clearBlack = 0;
    int16_t saveImage = 7;
    char basePath[kQx120ipPathSize] = {};
    int16_t codelineType = 0;
    float window[4] = {};
    int16_t windowUnit = 0;
    int16_t fileFormat = 0;
    int32_t quality = 0, saveMode = 0, pageNumber = 0;
    int32_t res120Dpi = 0;       // 1: 256 greys at 120 dpi, 2: 16 greys at 120 dpi
    uint16_t savedDocCount = 0;  // number in the image file names
    int32_t unitOpened = 0;
    int16_t unitKind = 0;
};

struct Qx120ipState {
    Qx120ipConnection connection[256];
    std::atomic<int32_t> openGuard{0};
    std::atomic<int32_t> oldApiBusy{0};
    std::atomic<uint16_t> openCount{0};
    std::atomic<uint16_t> currentConnection{0};
    std::mutex addressMutex;
    char ipAddress[20] = "192.168.0.120";
    uint16_t netPort = 4000;
    std::atomic<int32_t> docCounter{0}, getDocCounter{0};
    std::atomic<int32_t> lastUnitReply{0}, lastMappedReply{0};
    uint8_t builderSetting[288] = {};  // kept for the caller; the driver reads none of it
};
Qx120ipState &Qx120ip();

// Takes a connection's busy flag (false: it was set, answer -11).
bool Qx120ipEnter(Qx120ipConnection &c);
void Qx120ipLeave(Qx120ipConnection &c);
// The connection of a handle-first call; null for a handle outside 0..255.
Qx120ipConnection *Qx120ipConnectionOf(int16_t handle);
// The frame of a handle-first operation: traces the entry and takes the
// connection's busy flag; null with the answer (-30 no such handle, -11
// busy) when the operation cannot run.  Qx120ipEnd gives the flag back.
Qx120ipConnection *Qx120ipBegin(int16_t handle, const char *name, int32_t &answer);
int32_t Qx120ipEnd(Qx120ipConnection &c, const char *name, int32_t reply);
// An older call: the module's busy flag, then the current connection's own
// (its link is the one the handle-first calls use), its handle in handle.
// Null with -11 or -2 when it cannot run; Qx120ipEndOld gives both back.
Qx120ipConnection *Qx120ipBeginOld(uint16_t &handle, int32_t &answer);
int32_t Qx120ipEndOld(Qx120ipConnection &c, const char *name, int32_t reply);

// ---- images (Qx120ipImage.cpp) --------------------------------------------------------------------------------------
// Turns a raw block into the document image; the raw block is freed and the
// handle replaced (a block that cannot be built stays as it was).
int32_t RawToDib_Qx120ip(char side, int16_t scanMode, int16_t clearBlack, HANDLE *image);
int32_t BwDibFront_Qx120ip(int32_t columnPixels, int32_t columns, int16_t clearBlack, const uint8_t *raw,
                           uint8_t *block);
int32_t BwDibRear_Qx120ip(int32_t columnPixels, int32_t columns, int16_t clearBlack, const uint8_t *raw,
                          uint8_t *block);
int32_t ClearAllBlack_Qx120ip(HANDLE image);
int32_t SalvataggioImmagini_Qx120ip(const Qx120ipConnection &c, HANDLE *front, HANDLE *rear, char *frontName,
                                    char *rearName);
// The 120-dpi treatment of scan modes 35 (1) and 34 (2).
int32_t Qx120ipResample(int32_t res120Dpi, HANDLE *image);

// ---- entry points ---------------------------------------------------------------------------------------------------
int32_t QX120Eth_Open(HWND hWnd, HINSTANCE hInst, const char *address, uint16_t port, int16_t *handle);
int32_t QX120ipOpen(HWND hWnd, HINSTANCE hInst, char mode);
int32_t QX120ipOpenDiagnostica(HWND hWnd, HINSTANCE hInst, char mode);
int32_t QX120_SetIPAddress(const char *address, uint16_t port);
int32_t QX120Eth_Close(int16_t handle, HWND hWnd);
int32_t QX120ipClose(HWND hWnd);
int32_t QX120Eth_Identify(int16_t handle, HWND hWnd, BYTE *configuration, char *t1, char *t2, char *t3, char *t4,
                          char *t5, char *t6, int32_t zero);
int32_t QX120Eth_DocHandle(int16_t handle, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                           int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                           int32_t zero1, int32_t zero2);
int32_t QX120Eth_ReadCodeline(int16_t handle, HWND hWnd, char *Codeline, int16_t *Length, char *Optical,
                              int16_t *LengthOptical);
int32_t QX120Eth_ReadImage(int16_t handle, HWND hWnd, int16_t ClearBlack, char Side, HANDLE *FrontImage,
                           HANDLE *BackImage);
int32_t QX120Eth_Reset(int16_t handle, HWND hWnd, char type);
int32_t QX120Eth_AutoDocHandle(int16_t handle, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                               int16_t ScanMode, int16_t NumDocument, int16_t ClearBlack, char Side, int16_t SaveImage,
                               const char *DirectoryFile, const char *BaseFilename, float pos_x, float pos_y,
                               float sizeW, float sizeH, int32_t Quality, int16_t FileFormat, int16_t WaitTimeout,
                               int16_t Beep, int32_t SaveMode, int32_t PageNumber, int16_t MeasureDoc, int32_t zero,
                               void *Callback2, void *Callback3);
int32_t QX120Eth_GetDocData(int16_t handle, HWND hWnd, char *FilenameFront, char *FilenameBack, void *null1,
                            void *null2, HANDLE *FrontImage, HANDLE *BackImage, void *zero1, void *zero2,
                            char *CodelineSW, char *CodelineHW, char *BarCode, char *CodelinesOptical,
                            int16_t *Reserved3, int32_t *NrPrinted, int32_t *Reserved4, void *null3);
int32_t QX120Eth_PeripheralStatus(int16_t handle, HWND hWnd, BYTE *sense, BYTE *status);
int32_t QX120Eth_ReadBadge(int16_t handle, HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
int32_t QX120Eth_ReadBadgeWithTimeout(int16_t handle, HWND hWnd, char Format, int16_t MaxLength, char *String,
                                      int16_t *Length, int32_t Timeout);

// The older form: the current connection.
int32_t QX120ipIdentify(HWND hWnd, BYTE *configuration, char *t1, char *t2, char *t3, char *t4, char *t5, char *t6);
int32_t QX120ipPeripheralStatus(HWND hWnd, BYTE *sense, BYTE *status);
int32_t QX120ipDocHandle(HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side, int16_t ScanMode,
                         int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep, int32_t *NrDoc, int32_t zero1,
                         int32_t zero2);
int32_t QX120ipReadCodeline(HWND hWnd, char *Codeline, int16_t *Length, char *Optical, int16_t *LengthOptical);
int32_t QX120ipReset(HWND hWnd, char type);
int32_t QX120ipReadBadge(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length);
int32_t QX120ipReadBadgeWithTimeout(HWND hWnd, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                    int32_t Timeout);
int32_t QX120ipReadImage(HWND hWnd, int16_t ClearBlack, char Side, int32_t NrDoc, HANDLE *FrontImage,
                         HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2);

// "setP6" with the value 1, only with the installation's service code
// ([QX120] SerialNumberCode); -73 otherwise.
int32_t QX120ipSetSerialNumber(HWND hWnd, const char *serial, int16_t code);

// The last document's images again from the unit's memory (kind 0, 1: soon;
// higher kinds: the unit may take minutes), and a rectangle of one side as
// the unit cuts it (x + width within 1720, y + height within 864).
int32_t QX120ipReloadImage(HWND hWnd, int16_t ClearBlack, char Side, uint8_t kind, HANDLE *FrontImage,
                           HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2);
int32_t QX120ipReadImagePiece(HWND hWnd, char Side, int32_t NrDoc, int32_t x, int32_t y, int32_t width, int32_t height,
                              HANDLE *image);

// Settings (mapped replies) and history of a handle-first connection.
int32_t QX120Eth_DisableWaitDocument(int16_t handle, HWND hWnd, int16_t flag);
int32_t QX120Eth_DoubleLeafingSensibility(int16_t handle, HWND hWnd, int16_t value);
int32_t QX120Eth_SetThresholdClearBlack(int16_t handle, HWND hWnd, int16_t value);
int32_t QX120Eth_ConfigDoubleLeafingAndDocLength(int16_t handle, HWND hWnd, int32_t type, int32_t value, int32_t docMin,
                                                 int32_t docMax);
// type 1 reads the 48-byte record, 2 clears the unit's counters.
int32_t QX120Eth_HistoryCommand(int16_t handle, HWND hWnd, int16_t type, uint8_t *record);
// Calibration and service calls on the current connection.
int32_t QX120ipSetDiagnosticMode(HWND hWnd, int16_t value);
int32_t QX120ipScannerCalibration(HWND hWnd, int16_t value);
int32_t QX120ipPhotosCalibration(HWND hWnd, int16_t value);
int32_t QX120ipImageCalibration(HWND hWnd, int16_t write, uint16_t *value);
int32_t QX120ipSetTrimmerMICR(HWND hWnd, int16_t value);
int32_t QX120ipSetTimeSampleMICR(HWND hWnd, int16_t value, int16_t value2);
int32_t QX120ipSetConfiguration(HWND hWnd, const uint32_t *word);
int32_t QX120ipCalibrationMICR(HWND hWnd, uint8_t *buffer512, int16_t value);
int32_t QX120ipReadTrimmerMICR(HWND hWnd, uint8_t *buffer, int32_t length);
int32_t QX120ipReadTimeSampleMICR(HWND hWnd, int16_t value, uint8_t *buffer, int32_t length);
// *length in: the buffer's room (0: 64 KiB); out: the samples read.
int32_t QX120ipReadE13BSignal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX120ipReadCMC7Signal(HWND hWnd, uint8_t *buffer, int32_t length);
int32_t QX120ipDumpPeripheralMemory(HWND hWnd, uint8_t *buffer, int32_t count, int32_t start);
int32_t QX120ipSetInImageCalibration(int16_t value);

// 'L' after the format check ('A', 'B', 'N' and lower case; else -57); the
// unit's status unmapped.
int32_t QX120Eth_LoadString(int16_t handle, HWND hWnd, char format, int16_t length, const char *text);
// The file's words as "dwl" lines, then the end line; -63 for a file that
// cannot be read or holds a word longer than a line.
int32_t QX120Eth_DownloadFirmware(int16_t handle, HWND hWnd, const char *path, void (*progress)(const char *));
int32_t BuilderSetting_Qx120ip(HWND hWnd, void *record);

// The IP members of the QX120 tables, filled where the tables are made.
struct Qx120DriverOps;
struct Qx120RunOps;
void Qx120ipFillOps(Qx120DriverOps &ops);
void Qx120ipFillServiceOps(Qx120DriverOps &ops);
void Qx120ipFillRunOps(Qx120RunOps &ops);
