// Library-wide state set up when libQxApi.so loads and given back when it
// unloads.
#ifndef QX_STARTUP_H
#define QX_STARTUP_H

#include <cstddef>
#include <cstdint>

#include "QxWinTypes.h"

constexpr size_t kQxPathSize = 260;

// Folder of libQxApi.so, ending with '/'.
const char *QxLibraryFolder();
// Folder + "QxApi.ini".
const char *QxSettingsPath();
// Folder the embedded driver libraries are written to, ending with '/'.
const char *QxTmpFolder();
// Sets TmpFolder (a '/' appended when missing); false when it does not fit.
bool QxSetTmpFolder(const char *folder);
// Prefix of the drivers' named kernel objects ("" here).
const char *QxObjectPrefix();
int32_t QxNtFlag();
int32_t QxDvkMetrixEnabled();
int32_t QxDvkMetrixMicrFont();
// Fixed when the library is built: "Oct 22 2020", "14:03:07".
const char *QxBuildDate();
const char *QxBuildTime();

// Library handles of the embedded drivers, one per slot (4, 7 and 8 used).
constexpr int kSlotLibraryCount = 16;
HMODULE &QxSlotLibrary(int slot);
// Files the embedded drivers are written to in TmpFolder, deleted at unload.
extern const char *const kEmbeddedDriverFiles[4];

extern "C" {
// The version text; 0, 15 when cut to size, -1 without a version.
int32_t GetLibraryVersionString(char *buffer, int16_t size);
}

// Worker threads of the drivers (a run's thread) are stopped and joined
// before anything they use goes away: first thing in the detach, and at
// process exit before the static objects are destroyed.  A driver adds its
// stop once, at load; a stop must do nothing when no worker runs and may
// be called more than once.
void QxAddWorkerStop(void (*stop)());
void QxStopWorkers();
// Arms the exit hook, once per process: a driver calls it when it has
// started a worker, after everything the worker uses exists, so the hook
// runs before those objects are destroyed.
void QxStopWorkersAtExit();
// True in the library's own detach at an unload while the process goes on
// (nothing of the kit is called any more: what it holds can go); false in
// the detach of a process exit, where a host thread may still be inside,
// and in a detach a test runs by hand.
bool QxProcessUnloading();

// Host threads inside an export when the process exits or the kit is
// unloaded: once the kit begins to go, every export refuses at its door
// (the frame and the connect calls) and the exit waits (bounded) for those
// inside to leave before the workers' and the kit's objects go.  Enter
// returns false when refused; a true Enter is paired with one Leave
// (QxHostCallScope does both).  One atomic counter per call.
bool QxHostCallEnter();
void QxHostCallLeave();
// Arms the exit hook for the calls, once per process: the frame calls it
// as a call leaves, after the objects that call made exist, so the hook
// runs before they are destroyed.
void QxHostCallsAtExit();
struct QxHostCallScope {
    const bool entered = QxHostCallEnter();
    QxHostCallScope() = default;
    QxHostCallScope(const QxHostCallScope &) = delete;
    QxHostCallScope &operator=(const QxHostCallScope &) = delete;
    ~QxHostCallScope() {
        if (entered)
            QxHostCallLeave();
    }
};

// Attach and detach as the library's constructor and destructor run them.
// Tests run them again with a folder of their own in place of the folder
// of the library (null: the library's folder).
void QxProcessAttach(const char *folderOverride);
void QxProcessDetach();

#endif // QX_STARTUP_H
