// What the service calls share inside DvkService: the routines of the
// library's own QX31 and QX170 driver instances, the reply helpers and the
// library's folder.
#ifndef DVK_SERVICE_INTERNAL_H
#define DVK_SERVICE_INTERNAL_H

#include <cstdint>
#include <string>

#include "QxWinTypes.h"

// Replies of the library's own.
inline constexpr int32_t kSvcBusy = -11;
inline constexpr int32_t kSvcNotOpen = -30;
inline constexpr int32_t kSvcNoModel = -1000;
inline constexpr int32_t kSvcLibraryMissing = -17;
inline constexpr int32_t kSvcPassLimit = -66;
inline constexpr int32_t kSvcNoMemory = -1;

// Trace set-up of the library ("DvkServiceTrace" beside it); done once by
// the first call.
void SvcStart();
// Folder of the library, ending with '/'.
std::string SvcFolder();

// The library's reply tables leave every code above -1003 as it is.
int32_t SvcMapQx31(int32_t reply);
int32_t SvcMapQx170(int32_t reply);

// ---- QX31 (DvkServiceQx31*.cpp) -------------------------------------------
// Busy, open, the engine by scanner type, then the tables read again.
int32_t SvcQx31ScannerCalibration(HWND hWnd, int32_t parameter);
int32_t QX31usbCISCompensation(HWND hWnd, int16_t selector, HANDLE first, HANDLE second);

// ---- QX170 (DvkServiceQx170*.cpp) -----------------------------------------
int32_t QX170usbScannerCalibration(HWND hWnd, int16_t parameter, int16_t extra);
int32_t QX170usbCISCompensation(HWND hWnd, int16_t selector, HANDLE first, HANDLE second, int32_t lot, int16_t grey,
                                int16_t red, int16_t green, int16_t blue);
int32_t QX170usbSendTestCommand(uint8_t command, const uint16_t *words, int16_t count);
int32_t QX170usbReadDataTestCommand(uint8_t tag, uint8_t *buffer, uint16_t *size);

// A QX170 link reply through the driver's unit reply table.
int32_t SvcMapLink170(uint16_t link);

// The QX170 driver instance's busy flag, taken in one step.
bool SvcQx170EnterBusy();
void SvcQx170LeaveBusy();

// A busy flag taken for a scope: an exception on the way out still frees it.
template <void (*Leave)()>
struct SvcBusyHeld {
    SvcBusyHeld() = default;
    SvcBusyHeld(const SvcBusyHeld &) = delete;
    SvcBusyHeld &operator=(const SvcBusyHeld &) = delete;
    ~SvcBusyHeld() { Leave(); }
};

#endif // DVK_SERVICE_INTERNAL_H
