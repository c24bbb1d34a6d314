// Automatic firmware update at connect: the firmware list split at load
// into one .dwl file per entry, the walk over the list after a connect,
// and the update log (a file, or the event log on syslog).
//
// Everything runs on the thread that connects; the list is read once at
// load and not locked.
#ifndef QX_FW_UPDATE_H
#define QX_FW_UPDATE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "QxWinTypes.h"

// ---- firmware list -----------------------------------------------------------
// Longest line of a list; an entry holding a longer one is dropped whole,
// since a line split in two would reach the unit as two records.
constexpr size_t kFwListLineMax = 255;

struct FwListEntry {
    char fwToReplace[20];
    char fwName[40];
    int32_t cardCodeExpected;
    char resetWord[16];          // upper case; "YES" asks for the reset wait
    char tmpFile[260];           // empty when the file could not be made
};

// Splits the list file into entries and their FileFwTmp_NN.dwl files in the
// private folder.  A list that cannot be opened, is not a plain file, is
// owned by someone other than root or this process's user, or that group
// or others may write, leaves the list empty.
void FwListParse(const char *path);
// The split itself, on a list already found trustworthy.
void FwListParseStream(FILE *file);
const std::vector<FwListEntry> &QxFwList();
// Deletes the temporary files and empties the list (library unload).
void QxFwListFree();

// ---- log ----------------------------------------------------------------------
// Event types of the update's lines.
constexpr uint16_t kFwLogInformation = 4;
constexpr uint16_t kFwLogError = 1;
constexpr uint32_t kFwEventId = 0xC0000001u;

// One line: to the event log when the destination begins with "Event Log",
// else appended to the file as "<tick count> - <text>"; an empty
// destination or a file that cannot be opened writes nothing.
void ReportToLog(const char *destination, const char *text, uint16_t type);
void WriteEventLog(const char *text, uint16_t type);

// ---- texts --------------------------------------------------------------------
// Windows-1252 <-> UTF-16.  ConvertAnsiToWide fills 256 units at most and
// answers the units written with the terminating zero, 0 (and an empty
// text) when the text does not fit.  ConvertWideToAnsi writes '?' for a
// character that Windows-1252 lacks; a text that does not fit the buffer
// leaves it empty.
constexpr size_t kWideTextUnits = 256;
int32_t ConvertAnsiToWide(const char *text, char16_t *out);
void ConvertWideToAnsi(const char16_t *text, char *out, size_t capacity);

// ---- downloads by model ------------------------------------------------------
// Each driver that can take firmware registers its download once, at load,
// under its family code (31, 120, 170, 602); tests register doubles.
using QxFwProgress = void (*)(const char *text);
using QxFwDownloadFn = int32_t (*)(HWND hWnd, const char *path, QxFwProgress progress);
void QxRegisterFwDownload(int16_t family, QxFwDownloadFn download);

int32_t DownloadFirmwareByModel(HWND hWnd, int16_t model, const char *path);
// Closes the unit and opens it again, up to 100 times 250 ms, pumping the
// thread's messages; the last open's reply (0: the unit is back).
int32_t WaitForDeviceReset(HWND hWnd, int16_t model);

// The update after a connect that answered 0.  Answers 1 when the unit did
// not come back after a reset, with the last open's driver reply in
// *openReply (the connection is closed then); 0 otherwise.
int32_t AutoFirmwareUpdate(HWND hWnd, int16_t model, int32_t *openReply);

#endif // QX_FW_UPDATE_H
