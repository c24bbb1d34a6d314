// The calls of the single-pass client, as the operation tables reach them.
#pragma once

#include "NetPodLink.h"
#include "QxWinTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace netpod {

using QxNetProgress = void (*)(char *text);

// One binarization setting shared between threads. The mutex makes the three values travel as a
// unit, and it also makes the struct impossible to copy, so it is handed around by reference.
struct BitonalParameters {
    // Stores the values as given, with no range check. All three change under one lock: after
    // set(5, 300, 0.5f) on a fresh object, a reader on another thread gets 4, 290, 0 or 5, 300,
    // 0.5, never a mix such as 5, 290, 0.
    void set(int16_t m, int16_t t, float g) {
        std::lock_guard<std::mutex> hold(lock);
        method = m;
        threshold = t;
        margin = g;
    }
    // Copies the three values out under the same lock as set. None of the pointers is tested, so
    // each must point to storage, even for a value the caller does not need.
    void get(int16_t *m, int16_t *t, float *g) {
        std::lock_guard<std::mutex> hold(lock);
        *m = method;
        *t = threshold;
        *g = margin;
    }
    // Guards the three fields below. They are public, so code that touches them directly goes
    // round the lock and loses the guarantee of set and get.
    std::mutex lock;
    // These defaults are what get answers until the first set.
    int16_t method = 4;
    int16_t threshold = 290;
    float margin = 0;
};
// Callers should go through set and get on the returned reference.
BitonalParameters &Bitonal();
int32_t DoubleLeafingLevel(int32_t value);
// Takes a link and not a slot, so the busy test of Frame is not part of it. The caller has to hold
// the unit already, or two threads on one link could read each other's replies.
int32_t ReadDocumentCounter(NetLink &link, int32_t *value);
std::string NetPodAddressForTests();
// The array bounds in this declaration are notes to the reader: the parameters are plain pointers
// and the compiler does not check that a caller's buffers hold 6, 17 and 20 bytes.
int32_t OpenConnection(int32_t model, const char *address, uint16_t port, int16_t *slotOut, uint8_t unitRecord[6],
                       char productId[17], char clientAddress[20]);

int32_t QXspEth_Open(int16_t model, HWND, HINSTANCE, const char *address, uint16_t port, int16_t *index);
int32_t QXspOpenDiagnostica(int16_t model, HWND, const char *address, uint16_t port, int16_t *index);
// The slot is the handle less 16, so handle 20 is slot 4. Frame accepts 0 to 255 and answers 131
// for the rest; passing the handle itself would reach another unit's slot.
int32_t QXspEth_Close(int16_t slot, HWND);
int32_t QXpEth_Identify(int16_t slot, HWND, BYTE *answer, char *t1, char *t2, char *t3, char *t4, char *value,
                        char *t5, char *t6, char *t7, char *version);
int32_t QXspEth_PeripheralStatus(int16_t slot, HWND, BYTE *sense, BYTE *status);
int32_t QXspEth_Reserve(int16_t slot, HWND, int32_t timeout);
int32_t QXspEth_Release(int16_t slot, HWND);
// A reset can be sent while a badge read waits on the same unit. Its reply then stays on the link,
// counted in pendingResetReplies, until the badge read ends; left there, it would be taken for the
// answer to the next command.
int32_t QXspEth_Reset(int16_t slot, HWND, char type);
int32_t QXspSetIPAddress(const char *address, uint16_t port);
int32_t QXspEth_ResolveName(const char *name, char *address);
int32_t QXspSetNetworkNodeName(const char *name, uint16_t port);

int32_t QXspEth_ChangeStampPosition(int16_t slot, HWND, int16_t position, int16_t);
int32_t QXspEth_DisableWaitDocument(int16_t slot, HWND, int16_t sw);
// UnitEntry::levelDoubleLeafing marks the units that take this setting as a level, so a change
// here has to keep both kinds of unit in mind.
int32_t QXspEth_DoubleLeafingSensibility(int16_t slot, HWND, int16_t type);
int32_t QXspEth_SetPWMContrastUV(int16_t slot, int16_t pwm, int16_t contrast);
int32_t QXspEth_SetThresholdClearBlack(int16_t slot, HWND, int16_t threshold);
int32_t QXspEth_SetUnitSpeed(int16_t slot, HWND, int16_t speed);
int32_t QXspEth_ConfigDoubleLeafingAndDocLength(int16_t slot, HWND, int32_t type, int32_t value, int32_t docMin,
                                                int32_t docMax);
int32_t QXspEth_SetBinarizationParameters(int16_t slot, HWND, int16_t method, int16_t threshold, float margin);
int32_t QXspSetBinarizationParameters(HWND, int16_t method, int16_t threshold, float margin);
int32_t QXspEth_ReadBadge(int16_t slot, HWND, char format, int16_t maxLength, char *string, int16_t *length);
int32_t QXspEth_ReadBadgeWithTimeout(int16_t slot, HWND, char format, int16_t maxLength, char *string,
                                     int16_t *length, int32_t timeout);
// The record is untyped, so the compiler cannot check that the caller's buffer suits the type
// asked for.
int32_t QXspEth_HistoryCommand(int16_t slot, int16_t type, void *record);
int32_t QXspEth_LoadString(int16_t slot, HWND, char format, int16_t length, const char *text);
int32_t QXspEth_LoadStringWithCounter(int16_t slot, HWND, char format, const char *text, int16_t length,
                                      int32_t start, int16_t step, int32_t limitFlag, int32_t limit,
                                      int32_t lastValue);
// The progress argument is a bare function pointer with no context argument: a lambda that
// captures cannot be passed, and any state the callback needs must live outside it.
int32_t QXspEth_DownloadFirmware(int16_t slot, const char *fileName, QxNetProgress progress);
int32_t QXspEth_DownloadDVKmodule(int16_t slot, const char *fileName, const char *moduleText,
                                  const uint8_t moduleBytes[3], QxNetProgress progress);
// No slot is passed here. Where a call without a handle needs a unit, CurrentSlot() holds the most
// recently opened one, so with several units open the order of the opens matters.
int32_t QXspImageCalibration(int16_t sw, int16_t *value);
int32_t QXspPhotosCalibration(HWND, int16_t flag);
int32_t QXspScannerCalibration(HWND, int16_t flag);
int32_t QXspSetConfiguration(int32_t, int32_t *word);
int32_t QXspSetDiagnosticMode(int16_t mode);
int32_t QXspSetSerialNumber(const char *serial, const char *accessCode);
int32_t QXspSetTimeSampleMICR(int16_t selector, int16_t value);
int32_t QXspSetTrimmerMICR(int16_t selector, int16_t value);
int32_t QXspReadE13BSignal(HWND, char *buffer, int32_t *length);
int32_t QXspReadCMC7Signal(HWND, char *buffer, int32_t *length);
int32_t QXspReadTimeSampleMICR(int16_t selector, char *buffer, int32_t length);
int32_t QXspReadTrimmerMICR(int16_t selector, char *buffer, int32_t length);

// Ink of the unit's printer: the running drop count and the drops each
// printed document takes (the print-string exports set them).
void SetInkDrops(int32_t count, int16_t perDocument);
int32_t InkDropCount();
// Naming the struct inside the parameter list declares netpod::UnitEntry without its header. That
// is enough for a reference; code that reads its fields must include NetPodClient.h.
int32_t CartridgeCheck(NetLink &link, const struct UnitEntry &u, int32_t result, bool runReply);

// Documents.
int32_t QXspEth_DocHandle(int16_t slot, HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                          int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                          int16_t ScanDocType, int32_t);
// capacity: the size of the caller's codeline buffer (the frame's is 256).
int32_t QXspEth_ReadCodeline(int16_t slot, HWND, char *Codeline, int16_t *Length, char *, int16_t *);
int32_t QXspEth_StopAutoDocHandle(int16_t slot);
int32_t QXspEth_ReadImageFormat(int16_t slot, HWND, int16_t ClearBlack, char Side, int16_t ImageFormat,
                                int16_t Quality, int16_t Method, int16_t Threshold, HANDLE *FrontImage,
                                int32_t *FrontSize, HANDLE *RearImage, int32_t *RearSize, HANDLE *FrontImage2,
                                int32_t *Front2Size, HANDLE *RearImage2, int32_t *Rear2Size);
// The run settings have counterparts in UnitEntry, where they are left for later calls, since the
// calls that fetch documents do not take them again. BaseFilename has 260 bytes there, so 259
// characters and the ending null.
int32_t QXspEth_AutoDocHandle(int16_t slot, HWND, int16_t Stamp, int16_t Validate, int16_t CodeLine,
                              int16_t ScanMode, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side,
                              int16_t SaveImage, const char *DirectoryFile, const char *BaseFilename, float pos_x,
                              float pos_y, float sizeW, float sizeH, int32_t Quality, int16_t FileFormat,
                              int16_t WaitTimeout, int16_t Beep, int32_t SaveMode, int32_t PageNumber,
                              int16_t OriginMeasureDoc, int32_t, void *, void *);
int32_t QXspEth_GetDocDataImageBMP(int16_t slot, HWND, char *CodelineHW, int32_t, int32_t, int32_t,
                                   HANDLE *FrontImage, int32_t *FrontSize, HANDLE *BackImage, int32_t *BackSize,
                                   HANDLE *FrontImage2, int32_t *Front2Size, HANDLE *BackImage2, int32_t *Back2Size,
                                   char *FilenameFront, char *FilenameBack, char *, char *, int32_t *NrPrinted);
// Numbers the files of a run; never wraps onto the files of its start.
std::atomic<uint32_t> &DocumentCounter();
int32_t ReadCodelineLimited(NetLink &link, char *codeline);
// The counter comes by value, so the images of one document share one number even if
// DocumentCounter() moves on during the save.
int32_t SalvataggioImmagini(int16_t scanMode, int16_t saveImage, char side, int16_t format, const char *base,
                            int32_t quality, int32_t saveMode, int32_t page, uint32_t counter, HANDLE front,
                            HANDLE rear, HANDLE front2, HANDLE rear2, char *nameFront, char *nameRear,
                            char *nameFront2, char *nameRear2);
// The BMP images have no size arguments, unlike the JPEG, TIFF and UV ones: a DIB's own header
// gives its dimensions.
int32_t QXspEth_GetDocDataEx(int16_t slot, HWND, int32_t flags, char *CodelineHW, int16_t DpiImagesJPEG,
                             HANDLE *FrontJPEG, int32_t *FrontSizeJPEG, HANDLE *RearJPEG, int32_t *RearSizeJPEG,
                             int16_t DpiImagesTIFF, HANDLE *FrontTIFF, int32_t *FrontSizeTIFF, HANDLE *RearTIFF,
                             int32_t *RearSizeTIFF, int16_t DpiImagesBMP, HANDLE *FrontBMP, HANDLE *RearBMP,
                             int16_t TypeImageUV, HANDLE *FrontUV, int32_t *FrontSizeUV, int32_t *NrPrinted);
// The JPEG quality index an automatic run sends.
uint16_t RunQualityIndex(int16_t SaveImage, int16_t FileFormat, int32_t Quality);
// Received images of one document (DIBs in global memory, or null).
struct DocImages {
    // No destructor frees these handles, so each path must call release() or pass them on. Copying
    // the struct copies the handles and not the images, so only one copy may release them.
    HANDLE front = nullptr, rear = nullptr, front2 = nullptr;
    void release();
};
// Reads the DIBs of the given side after a reply that carries a document.
int32_t ReceiveDocumentImages(NetLink &link, char side, int16_t scanMode, int32_t reply, DocImages *out);
// The separate flag lets a caller tell a failed receive from a null handle that means no image.
HANDLE ReceiveDib(NetLink &link, int32_t timeoutMs, bool *failed);

} // namespace netpod
