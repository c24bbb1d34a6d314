// State of the trace writer, set by start-up and read by tests.
#ifndef QX_TRACE_STATE_H
#define QX_TRACE_STATE_H

#include <atomic>
#include <cstdint>

#include "QxApi.h"
#include "services/QxTrace.h"

struct QxTraceState {
    std::atomic<int32_t> mode{0};
    char traceFile[QX_TRACE_PATH_MAX] = {};
    uint32_t maxSize = QX_TRACE_MAX_SIZE_DEFAULT;
    char tracePath[QX_TRACE_PATH_MAX] = {};
    int16_t rotationCounter = 1;
    HANDLE lock = nullptr;
    std::atomic<QXTRACEPROC> host{nullptr};
};

QxTraceState &QxTraceStateRef();

// Name of the cross-process trace lock, the same in every process of the kit.
extern const char *const kTraceLockName;
// Creates the lock, or opens it when creating fails; none leaves lines
// unserialised.
void QxTraceOpenLock();
void QxTraceCloseLock();

// Debugger output (mode 12 lines and the load message).  Lines go to
// syslog at debug level unless a sink is set (tests).
using QxDebugSink = void (*)(const char *text);
void QxSetDebugSink(QxDebugSink sink);
void QxDebugOutput(const char *text);

// "Oct 27 14:03:07.45 2020" from the local time; at most 31 characters.
void QxTraceStamp(char *out, size_t capacity);
// Sets the whole state back to off with the defaults (start-up, tests).
void QxTraceReset();

#endif // QX_TRACE_STATE_H
