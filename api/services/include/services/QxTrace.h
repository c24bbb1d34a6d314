/* The trace writer every part of libQxApi.so writes through (drivers, USB
 * layer, image layer, network clients).
 *
 * A line is written only when tracing is on; with tracing off a call costs
 * one comparison.  Lines of every process on the machine are serialised by
 * one named event; a line waits at most 101 x 1 ms for it and is then
 * written anyway.  Trace files are created mode 0600. */
#ifndef QX_TRACE_H
#define QX_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of TraceWrite. */
#define QX_TRACE_ENTRY 1 /* text: function name, value: one of its arguments */
#define QX_TRACE_EXIT 2  /* text: function name, value: its reply */
#define QX_TRACE_TEXT 3  /* free text, value ignored */

/* Trace modes. */
#define QX_TRACE_OFF 0
#define QX_TRACE_FILE 10
#define QX_TRACE_BATCH 11
#define QX_TRACE_DEBUGGER 12
#define QX_TRACE_HOST 13

#define QX_TRACE_MAX_SIZE_DEFAULT 0x400000u
#define QX_TRACE_MAX_SIZE_MIN 0x100000u
/* Debugger and host lines are cut to this buffer. */
#define QX_TRACE_LINE_BUFFER 2048
/* Longest trace path, with its NUL. */
#define QX_TRACE_PATH_MAX 260

void TraceWrite(const char *text, int32_t value, int16_t kind);
void TraceWriteNewFile(int32_t start, const char *text, int32_t value, int16_t kind);
void RotateTraceFile(const char *path);

/* printf-style free text (kind 3); formats nothing while tracing is off. */
void TraceText(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Non-zero when lines are written (any mode but 0). */
int QxTraceIsOn(void);

/* The file that modes 10 and 11 write, for the callers that rotate it. */
const char *QxTraceFileName(void);

#ifdef __cplusplus
}
#endif

#endif /* QX_TRACE_H */
