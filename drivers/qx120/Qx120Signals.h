// The QX120's MICR signal reads, belt test, optical windows, serial number,
// raw ink-detector commands and the overlapped document's checks.
#ifndef QX120_SIGNALS_H
#define QX120_SIGNALS_H

#include <cstdint>
#include <vector>

#include "Qx120Front.h"

inline constexpr uint32_t kQx120E13BSignalBytes = 65536;
inline constexpr uint32_t kQx120E13BFirstRead = 512;
inline constexpr uint32_t kQx120Cmc7SignalBytes = 1024;
inline constexpr uint16_t kQx120BeltPixelsPerMetre = 7874;
inline constexpr const char *kQx120BeltFolder = "Dati";
inline constexpr const char *kQx120BeltFile = "Dati/SgnE13B_QX120_cinghia.dvk";

// The signal buffers that single documents and runs share.
// One byte more than each signal, always 0: the decoder reads samples up
// to the first 0.
struct Qx120SignalBuffers {
    uint8_t e13b[kQx120E13BSignalBytes + 1] = {};
    uint32_t e13bLength = 0;
    uint32_t e13bDataAt = 0;  // the samples, behind the length field
    uint8_t cmc7[kQx120Cmc7SignalBytes + 1] = {};
};
Qx120SignalBuffers &Qx120Signals();

// Where the data of an E13B block lie and how many bytes the second read
// brings, from the block's first 512 bytes.  cut: the block would pass
// the end of the 64 KiB buffer and is read up to it.
struct Qx120E13BLayout {
    uint32_t dataAt = 0;   // the first sample
    uint32_t restAt = 0;   // buffer position of the second read
    uint32_t rest = 0;     // its length (0: no second read)
    uint32_t total = 0;    // bytes of the block in the buffer
    bool cut = false;
};
Qx120E13BLayout Qx120E13BLayoutOf(const uint8_t *first, int16_t variant);

// The E13B signal block into buffer (kQx120E13BSignalBytes); 2 when it had
// to be cut at the buffer's end.
int32_t LoadE13Bsignal_Qx120(Qx120State &s, uint8_t *buffer, uint32_t *total);
int32_t LoadCMC7signal_Qx120(Qx120State &s, uint8_t *buffer);
// The signal of codeline type 15 (E13B) or 16 (CMC7) into the shared buffers.
int32_t Qx120LoadSignal(Qx120State &s, int16_t type);
// The decoder's reading of the loaded signal (with the front image, may be
// null) into text (*size in, its room; out, the length).  The unit's own
// reading `hardware` is put back when it is the better one.  *font: 8 for
// E13B, 1 for CMC7, switched when the unit's reading stays.  -17 without
// the decoder.
int32_t Qx120DecodeSignal(int16_t type, HANDLE front, const char *hardware, char *text, int16_t *size,
                          int32_t *font);
// Belt test: the signal into buffer, *size in (room) and out (length).
int32_t WmTestCinghia_Qx120(Qx120State &s, uint8_t *buffer, int32_t *size);

// *length in, the buffer's room; out, the bytes handed out.  A block larger
// than the room answers -2 and hands out nothing.
int32_t QX120_ReadE13BSignal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX120_ReadCMC7Signal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX120_TestCinghia(HWND hWnd, uint8_t *buffer, int32_t *length);
// count windows of five 16-bit values; the first window's fifth value is
// sent as its third + 10.
int32_t QX120_SetOpticalWindows(HWND hWnd, char mode, const void *windows, int16_t count);
// The payload of the windows last stored (0x10 0x10 and the windows).
std::vector<uint8_t> Qx120OpticalWindowsPayloadStored();
// The service code is the installation's setting [QX120] SerialNumberCode.
int32_t QX120_SetSerialNumber(HWND hWnd, const char *serial, int16_t code);
int32_t QX120usbGhostReactorReadValue(uint8_t *buffer, int16_t length, int32_t selector);
int32_t QX120usbGhostReactorSendCmd(const uint8_t *bytes, int32_t length, int32_t bypass);
int32_t QX120_DocHandleOverlapped(HWND hWnd, char mode, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                                  int16_t ScanMode, int16_t value, char WaitTimeout, int16_t Beep);

#endif // QX120_SIGNALS_H
