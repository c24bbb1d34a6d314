/* A stand-in calibration service library: every entry hands its name and
 * arguments to the test's hook and answers the reply the test set.  The
 * build switch NO_SEND_TEST_COMMAND leaves that entry out. */
#include <stdint.h>
#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

/* Shared by the entries below without a lock, so the test sets them before it starts calls on
   another thread. Until then the hook is NULL and the reply 0. */
static void (*g_hook)(const char *line);
static int32_t g_reply;

EXPORT void TestServiceHook(void (*hook)(const char *line), int32_t reply) {
    g_hook = hook;
    g_reply = reply;
}

/* The text sits in the calling entry's stack buffer, so a hook that wants to keep it must copy it.
   g_reply is read after the hook returns: a hook that calls TestServiceHook changes the answer of
   the call in progress. */
static int32_t Report(const char *line) {
    if (g_hook != NULL)
        g_hook(line);
    return g_reply;
}

/* Pointers are logged as present or "0", not as addresses, so the text is the same from run to
   run: model 3, a window and type 2 give "DvkScannerCalibration(3,w,2)". */
EXPORT int32_t DvkScannerCalibration(int32_t model, void *hWnd, int16_t type) {
    char b[128];
    snprintf(b, sizeof b, "DvkScannerCalibration(%d,%s,%d)", model, hWnd ? "w" : "0", type);
    return Report(b);
}

EXPORT int32_t DvkScannerCalibration2(int32_t model, void *hWnd, int16_t type, int32_t extra) {
    char b[128];
    snprintf(b, sizeof b, "DvkScannerCalibration2(%d,%s,%d,%d)", model, hWnd ? "w" : "0", type, extra);
    return Report(b);
}

EXPORT int32_t QxCISCompensation(int32_t model, void *hWnd, int16_t parameter, void *b1, void *b2, int32_t value) {
    char b[128];
    snprintf(b, sizeof b, "QxCISCompensation(%d,%s,%d,%s,%s,%d)", model, hWnd ? "w" : "0", parameter,
             b1 ? "b1" : "0", b2 ? "b2" : "0", value);
    return Report(b);
}

EXPORT int32_t QxCISCompensationEx(int32_t model, void *hWnd, int16_t parameter, void *b1, void *b2, int32_t value,
                                   int32_t s1, int32_t s2, int32_t s3, int32_t s4) {
    /* The longest possible line here is 107 characters plus the terminator. */
    char b[160];
    snprintf(b, sizeof b, "QxCISCompensationEx(%d,%s,%d,%s,%s,%d,%d,%d,%d,%d)", model, hWnd ? "w" : "0", parameter,
             b1 ? "b1" : "0", b2 ? "b2" : "0", value, s1, s2, s3, s4);
    return Report(b);
}

EXPORT int32_t QXReadFlashScannerData(int32_t model, uint8_t v8, int16_t v16, void *b1, void *b2) {
    char b[128];
    snprintf(b, sizeof b, "QXReadFlashScannerData(%d,%d,%d,%s,%s)", model, v8, v16, b1 ? "b1" : "0",
             b2 ? "b2" : "0");
    return Report(b);
}

EXPORT int32_t QXWriteFlashScannerData(int32_t model, uint8_t v8, int16_t v16, void *b1, void *b2, int32_t count) {
    char b[128];
    snprintf(b, sizeof b, "QXWriteFlashScannerData(%d,%d,%d,%s,%s,%d)", model, v8, v16, b1 ? "b1" : "0",
             b2 ? "b2" : "0", count);
    return Report(b);
}

#ifndef NO_SEND_TEST_COMMAND
EXPORT int32_t QXSendTestCommand(int32_t model, uint8_t command, int16_t *words, int16_t count) {
    char b[128];
    snprintf(b, sizeof b, "QXSendTestCommand(%d,%d,%s,%d)", model, command, words ? "words" : "0", count);
    return Report(b);
}
#endif

EXPORT int32_t QXReadDataTestCommand(int32_t model, uint8_t command, uint8_t *buffer, int16_t *size) {
    char b[128];
    snprintf(b, sizeof b, "QXReadDataTestCommand(%d,%d,%s,%d)", model, command, buffer ? "buf" : "0",
             size ? *size : -1);
    /* The line is formatted before this step, so it shows the caller's capacity. With *size 64 the
       log says 64, two bytes are stored and *size becomes 2; with *size 1 buffer and size stay as
       they were. */
    if (size != NULL && buffer != NULL && *size >= 2) {
        buffer[0] = 0xAB;
        buffer[1] = 0xCD;
        *size = 2;
    }
    return Report(b);
}
