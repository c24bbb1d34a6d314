/* A stand-in of the outside reporting library: every call it gets is
 * written as one line of text, for the tests to take in order. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char g_log[1 << 16];
/* Bytes of g_log in use. It stays at most sizeof g_log - 1, so a terminator fits behind the text. */
static size_t g_used;

static void Note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (g_used < sizeof g_log) {
        /* vsnprintf returns the length the whole line would have had, not what it stored. With 10
           bytes left and a line of 25 characters, 9 are kept and g_used grows by 9; after that one
           byte is left and later lines add nothing until the next take. */
        int n = vsnprintf(g_log + g_used, sizeof g_log - g_used, format, args);
        if (n > 0)
            g_used += (size_t)n < sizeof g_log - g_used ? (size_t)n : sizeof g_log - g_used - 1;
    }
    va_end(args);
}

/* Passing null to %s is undefined, so a null string is written as a word of its own. */
static const char *Text(const char *s) { return s != NULL ? s : "(null)"; }

EXPORT int32_t MD_connect(int32_t model, int32_t result, const uint8_t *config, const char *product,
                          const char *version, const char *date, const char *serial) {
    /* Four bytes of config are read, so a pointer that is not null must cover at least four. */
    if (config != NULL)
        Note("MD_connect(%d, %d, %02X %02X %02X %02X, %s, %s, %s, %s)\n", model, result, config[0], config[1],
             config[2], config[3], Text(product), Text(version), Text(date), Text(serial));
    else
        Note("MD_connect(%d, %d, (null), %s, %s, %s, %s)\n", model, result, Text(product), Text(version), Text(date),
             Text(serial));
    return 0;
}

EXPORT int32_t MD_disconnect(void) {
    Note("MD_disconnect()\n");
    return 0;
}

EXPORT int32_t MD_SendReply(int32_t reply, int32_t document) {
    Note("MD_SendReply(%d, %d)\n", reply, document);
    return 0;
}

EXPORT int32_t MD_CheckIQAImages2(int32_t scanMode, void *front, void *rear, const char *frontFile,
                                  const char *rearFile) {
    /* The images are recorded only as given or null; their contents are not read. */
    Note("MD_CheckIQAImages2(%d, %s, %s, %s, %s)\n", scanMode, front ? "front" : "(null)", rear ? "rear" : "(null)",
         Text(frontFile), Text(rearFile));
    return 0;
}

EXPORT int32_t CheckRMSCodeline(const char *codeline, int32_t font) {
    Note("CheckRMSCodeline(%s, %d)\n", Text(codeline), font);
    return 0;
}

EXPORT int32_t WriteRMSLogExt(int32_t a, int32_t b, int32_t font, int32_t document, const char *source,
                              const char *text, int32_t winErr, int32_t extra) {
    Note("WriteRMSLogExt(%d, %d, %d, %d, \"%s\", \"%s\", %d, %d)\n", a, b, font, document, Text(source), Text(text),
         winErr, extra);
    return 0;
}

/* The lines written since the last call, and a fresh start. */
EXPORT const char *MetrixRecorderTake(void) {
    /* The caller gets this static copy, which holds until the next take overwrites it. Calls
       recorded in between go to g_log and leave it alone. */
    static char taken[sizeof g_log];
    memcpy(taken, g_log, g_used);
    taken[g_used] = '\0';
    g_used = 0;
    return taken;
}
