// QX170 badge reads, magnetic signals and the belt test.
#ifndef QX170_BADGE_H
#define QX170_BADGE_H

#include <cstdint>

#include "QxWin.h"

// The caller's record of the extended belt test (eight 32-bit fields).
struct BeltTestResult {
    int32_t passed;      // out: 1 when every checked value was inside the limits
    int32_t minima;      // out
    int32_t reference;   // in: amplitude in percent the signal is scaled to
    float amplitude;     // out: measured amplitude (scaled check only)
    int32_t upperLimit;  // in
    float highest;       // out
    int32_t lowerLimit;  // in
    float lowest;        // out
};
static_assert(sizeof(BeltTestResult) == 32);

// The 12-byte badge command: the track format and the PC's date.
void BadgeCommand_Qx170(uint8_t format, const SYSTEMTIME &now, uint8_t out[12]);

int32_t QX170_ReadBadge(HWND hWnd, char format, int16_t maxLength, char *text, int16_t *length);
int32_t QX170_ReadBadgeWithTimeout(HWND hWnd, char format, int16_t maxLength, char *text, int16_t *length,
                                   int32_t timeout);
int32_t QX170_ReadE13BSignal(HWND hWnd, uint8_t *buffer, int32_t *length);
int32_t QX170_ReadCMC7Signal(HWND hWnd, uint8_t *buffer, int32_t length);
// record from QXTestCinghiaEx, or buffer and length from QXTestCinghia;
// the length comes back as the bytes read into the buffer.
int32_t QX170_TestCinghia(BeltTestResult *record, uint8_t *buffer, int32_t *length);
// Bytes of a signal read into room bytes: all of it when it fits, else
// room rounded down to the data pipe's 512.
uint32_t BeltReadLength_Qx170(uint32_t signal, uint32_t room);
void JudgeBeltSignal_Qx170(const uint8_t *signal, uint32_t signalLength, uint32_t readLength, BeltTestResult *r);

#endif
