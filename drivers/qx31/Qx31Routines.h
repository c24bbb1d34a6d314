// QX31 driver routines between the workers and the link layer: reply
// mapping with the resets it triggers, readiness and document tests, the
// document command and its flag word, beeper, LED, print string, badge and
// AD values.  Replies are driver replies unless said otherwise.
#ifndef QX31_ROUTINES_H
#define QX31_ROUTINES_H

#include <cstddef>
#include <cstdint>

#include "QxWinTypes.h"

// ---- unit of the routines ----------------------------------------------------

// The driver handle of the open unit: the resets that follow replies 17, 128
// and 133 go to it, and the routines without a handle argument use it.  Every
// routine that takes a handle also makes it current.
void Qx31SetCurrentHandle(uint16_t handle);
uint16_t Qx31CurrentHandle();

// The reset after replies 17, 128 and 133 (type '9', reply not mapped).  The
// default sends the reset command to the current unit; the workers put their
// own reset in its place.  Null restores the default.
using Qx31ResetWorker = uint16_t (*)(char type);
void Qx31SetResetWorker(Qx31ResetWorker worker);

// Seconds that WaitDocument_Qx31 waits in mode 'W' (0: 6 seconds), from the
// builder-setting record.
void Qx31SetBuilderWaitSeconds(uint16_t seconds);
uint16_t Qx31BuilderWaitSeconds();
// How long WaitDocument_Qx31 waits for a document in this mode (ms).
uint32_t Qx31DocumentWaitMs(char waitMode);

// ---- reply mapping -------------------------------------------------------------

// Flags: bit 2 (4) makes unit reply 6 (feeder empty) a success.
inline constexpr int kQx31FeederEmptyOk = 4;

struct Qx31MappedReply {
    int32_t reply; // driver reply
    bool error;    // the caller stops
    bool reset;    // the unit is reset (type '9') before the reply is answered
};
// The table itself, without trace or reset.
Qx31MappedReply MapUnitReply_Qx31(int32_t unitReply, int flags);

// 1 when the reply is an error, 0 when the caller may go on; *driverReply gets
// the driver reply.  Replies 17, 128 and 133 pause 300 ms and reset the unit.
int HandCsuApiErr_Qx31(int16_t unitReply, int flags, int32_t *driverReply);

// ---- readiness and documents ------------------------------------------------------

inline constexpr int32_t kQx31NotReadyYet = -99;
// The driver reply of a unit answer the driver does not know (the mapping's
// "any other" row), also given to a data length no document can have.
inline constexpr int32_t kQx31UnitAnswerUnknown = -2;

int32_t CheckUnitReady_Qx31(uint16_t handle);
// 0 a document is in the feeder; 1 none within the limit; or the mapped error.
int32_t WaitDocument_Qx31(uint16_t handle, char waitMode);
// 0 go on; 1 the caller stops with *reply.
int test_offon_Qx31(uint16_t handle, uint8_t *statusByte0, int32_t *reply);
int32_t test_peripheral_Qx31(uint16_t handle, uint8_t *status, uint32_t *frontLength, uint32_t *rearLength);

// The longest document the transport takes, in 300-dpi lines (20 inches).
inline constexpr uint32_t kQx31MaxDocumentLines = 6000;
// The longest film-read stream a document can make in the scan mode: the
// longest document's planes in the mode's block layout (3 bytes a pixel in
// colour, 168 triples a block with ultraviolet), whole blocks.
uint32_t Qx31MaxStreamLength(int16_t scanMode);
// The stream length of the document just fed, from the test unit after the
// document command: its reply and the front data length it reported.  0
// with *length set (the default length when the unit reported 0); else the
// reply that fails the document: the test unit's own error other than
// feeder empty (1) and double feed (7) (its length is noise then), or
// kQx31UnitAnswerUnknown for a length no document of the scan mode can
// have.  Nothing is allocated or read for such a length.
int32_t Qx31DocumentStreamLength(int32_t testReply, uint32_t reported, int16_t scanMode, uint32_t *length);

// Flag word of the document command.
uint32_t DocHandleFlags_Qx31(int16_t stamp, int16_t validate, char side, int16_t scanMode, int16_t beep,
                             int16_t sorter, int16_t scanDocType);
int32_t DocHandle_Qx31(uint16_t handle, int16_t stamp, int16_t validate, int16_t codeLine, char side,
                       int16_t scanMode, int16_t beep, int16_t feeder, int16_t sorter, int16_t scanDocType);

// ---- signals, ink detector, AD values ---------------------------------------------

int32_t SendBeep_Qx31(uint16_t handle, uint8_t count, uint16_t onTime, uint16_t offTime);
int32_t SendLED_Qx31(uint16_t handle, uint8_t mode, uint16_t first, uint16_t second);
int32_t InkDetectorCalibrationCmd_Qx31(uint8_t value);
// buffer holds size bytes (the AD record is 60); a longer record from the unit
// is cut to it.
int32_t ReadADValues_Qx31(uint16_t handle, uint8_t *buffer, uint32_t size = 60);
int32_t WriteADValues_Qx31(uint16_t handle, uint8_t value, const uint8_t *record);

// ---- print string -------------------------------------------------------------------

inline constexpr size_t kQx31PrintStringMax = 149;
inline constexpr size_t kQx31EndorsementBuffer = 152;

// The endorsement string of the front end, with its running number.
struct Qx31PrintStringSet {
    char format = 'N';
    int16_t length = 0;
    char text[kQx31PrintStringMax + 1] = {};
    int counter = 0;
    int32_t startNumber = 0;
    int16_t step = 0;
};
Qx31PrintStringSet &Qx31PrintSet();

// Font byte of a format letter; -1 for a letter the unit has no font for.
int Qx31FontOfFormat(char format);

// The text with the running number put in place of each integer conversion
// (%d, %i, %u, %x, %X, %o with flags, width and precision); "%%" gives '%';
// every other character is copied as it stands.  The result is cut to
// outSize - 1 characters and terminated; its length is answered.
size_t FormatCounter_Qx31(const char *text, size_t length, int32_t number, char *out, size_t outSize);

// -9 when the unit has no ink-jet printer; -57 for an unknown format letter.
int32_t LoadInvalString_Qx31(uint16_t handle, char format, int32_t length, const char *text);
int32_t SendPrintString_Qx31();
// The text last sent and its font byte (test_offon_Qx31 sends it again).
const char *Qx31StoredPrintString(uint8_t *font);
void Qx31ClearStoredPrintString();

// ---- badge --------------------------------------------------------------------------

uint32_t BadgeFlags_Qx31(uint8_t format);
// 0; 2 truncated; or the mapped reply.  *watchdog, when given, is set and
// forgotten once the unit took the badge command.
int32_t ReadBadgeTracks_Qx31(uint16_t handle, uint8_t format, int16_t *length, char *buffer, HANDLE *watchdog);

#endif // QX31_ROUTINES_H
