// The QX900 driver's module state, its open/close/reset workers, the
// synchronous document cycle and the image builders.
#ifndef QX900_FRONT_H
#define QX900_FRONT_H

#include <atomic>
#include <cstdint>

#include "Qx900Link.h"
#include "QxApiQx900.h"
#include "QxWinTypes.h"

inline constexpr uint32_t kQx900BufferBytes = 33554432;
inline constexpr uint32_t kQx900BrqBufferBytes = 18874368;

struct Qx900State {
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> opened{0};
    std::atomic<int32_t> reservedByCaller{0};
    int32_t owner = 0;
    HANDLE reservation = nullptr;
    uint16_t handle = 0;
    Qx900Identity identity;
    float fwVersion = 0;
    int32_t printNoText = 0;
    uint8_t *frontBuffer = nullptr;
    uint8_t *backBuffer = nullptr;
    uint32_t bufferBytes = 0;
    std::atomic<int32_t> lastReply{0};  // written by the loop and the host's calls
    uint16_t lastUsbReply = 0;
    // Bitonal conversion of the runs.
    int16_t bitonalMethod = 4;
    int16_t bitonalThreshold = 450;
    float bitonalFactor = 0.0f;
    // The synchronous cycle: the last QX900_DocHandle and the unit test.
    int16_t scanFront = 5, scanBack = 5;
    bool bitonalFront = false, bitonalBack = false;
    char side = 'X';
    int16_t feedOption1 = 0;
    uint8_t status[11]{};
    uint16_t lenCodeline = 0;
    uint32_t lenFront = 0, lenBack = 0;
};

Qx900State &Qx900();

bool Qx900HasEncoder();

// Unit code -> driver reply; 1 when the caller must stop.  Flag 4: an empty
// feeder (6) is no error.
int32_t HandCsuApiErr_Qx900(uint16_t code, int32_t flags, int32_t *reply);

int32_t DllMain_Qx900(int32_t reason);
int32_t WmOpen_Qx900(int32_t sendReset);
int32_t WmClose_Qx900();
int32_t WmReset_Qx900(char type);

// Operation frame: enter trace, busy, open.  False with the reply when the
// operation must not run.
bool Qx900Begin(const char *name, int32_t &reply);
int32_t Qx900Leave(const char *name, int32_t reply);

int32_t QX900_Open(HWND hWnd, HINSTANCE hInst, char mode);
int32_t QX900_OpenDiagnostica(HWND hWnd, HINSTANCE hInst, char mode);
int32_t QX900_Close(HWND hWnd, int32_t zero);
int32_t QX900_Reset(HWND hWnd, char type);
int32_t Qx900usbReserved(HWND hWnd, int32_t timeout);
int32_t Qx900usbRelease(HWND hWnd);
int32_t QX900_IdentifyEx(HWND hWnd, BYTE *config, char *productId, char *exp1, char *exp2, char *exp3, char *exp4,
                         char *exp5, char *serial, char *extVersion);
int32_t QX900_PeripheralStatus(HWND hWnd, BYTE *senseKey, BYTE *status);
int32_t QX900_SetBinarizationParameters(HWND hWnd, int16_t method, int16_t threshold, float factor);

// ---- unit status and the synchronous cycle ---------------------------------
int32_t test_peripheral_Qx900(uint16_t handle, uint8_t *status11, uint16_t *lenCodeline, uint32_t *lenDataFront,
                              uint32_t *lenDataBack, uint32_t *fDocExitEncoder);
int32_t DocHandleCmd_Qx900(uint16_t handle, char side, int16_t scanFront, int16_t scanBack, uint16_t count,
                           int16_t feedOption1, int16_t feedOption2);
// Sort block on encoder units, then the print block of the first string.
int32_t DocPrintAndSortCmd_Qx900(uint16_t handle, char format1, const char *text1, int16_t pocket);
int32_t ReadCodelineHW_Qx900(uint16_t handle, char *buffer, uint16_t length);
// A front scan mode 1 is read as 5 and converted; other modes pass.
bool Qx900ValidScanMode(int16_t mode);

// ---- images ----------------------------------------------------------------
// Raw read of one image kind into a raw buffer of capacity bytes.
int32_t ReadImage_Qx900(uint16_t handle, char kind, uint32_t length, uint8_t *buffer, uint32_t capacity);
// Reads a side by its scan mode: plane reads at 0, L, 2L for colour.
int32_t ReadSide_Qx900(uint16_t handle, bool front, int16_t scanMode, uint32_t length, uint8_t *buffer,
                       uint32_t capacity, void (*between)());
// Side code 10 front, 12 rear.  0; -22 empty side; -1 no memory.
int32_t RawToDib_Qx900(uint32_t length, const uint8_t *raw, HANDLE *image, int16_t scanMode, int16_t sideCode,
                       int16_t clearBlack);

// ---- exports 800 to 803: QxApiQx900.h ------------------------------------

// ---- the loop thread (Qx900Loop.cpp) -----------------------------------------
int32_t CreateLoopThread_Qx900();
int32_t DestroyLoopThread_Qx900();
bool Qx900HasLoopThread();
void Qx900RegisterRunOps();

#endif // QX900_FRONT_H
