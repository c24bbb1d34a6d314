/* Recording stand-ins of the decoder libraries: each entry keeps what it
 * was given and answers what the test set.  One source, built once per
 * library name; STUB_OLDER leaves out the newer entries so the tasks take
 * their older paths. */
#include <stdint.h>
#include <string.h>

#include "QxWin.h"

#define STUB_API __attribute__((visibility("default")))

#include "RecordingDecoders.h"

/* Static, so each library built from this source has a block of its own, reached through that
   library's stub_control. Nothing here resets it, and counts add up until the test clears them. */
static StubControl g_control;
static uint8_t g_pdfRecord[40 + 4096];

STUB_API StubControl *stub_control(void) { return &g_control; }

/* Copies at most room bytes and adds no closing zero, so a caller that wants one clears the area
   first and holds a byte back. With resultBytes 600 and room 512, 512 bytes are copied. */
static void put(char *text, size_t room) {
    size_t n = (size_t)g_control.resultBytes;
    if (n > room)
        n = room;
    memcpy(text, g_control.result, n);
}

#if defined(STUB_DVKDECOD)
STUB_API int32_t DECODE_GetVersion(char *version, int32_t length) { (void)version; (void)length; return 0; }
STUB_API int32_t DecodeChar(const void *dib, const char *font, int16_t x, int16_t y, int16_t w, int16_t h,
                            const void *params, char *text, void *unused) {
    (void)unused;
    g_control.calls++;
    g_control.bitCount = ((const BITMAPINFOHEADER *)dib)->biBitCount;
    g_control.x = x, g_control.y = y, g_control.w = w, g_control.h = h;
    g_control.type = font[0];
    /* This entry records 8 option bytes, while DECODE_ReadText fills all 28; the rest keep what
       they held before. */
    memcpy(g_control.options, params, 8);
    memset(text, 0, 256);
    /* One byte fewer than was cleared, so the text always ends in a zero. */
    put(text, 255);
    return g_control.reply;
}
#ifndef STUB_OLDER
STUB_API int32_t DECODE_ReadText(const void *dib, int32_t x, int32_t y, int32_t w, int32_t h, int32_t origin,
                                 const void *options, int32_t maxTextLen, char *text, void *boxes) {
    (void)dib;
    (void)boxes;
    g_control.calls++;
    g_control.x = x, g_control.y = y, g_control.w = w, g_control.h = h, g_control.origin = origin;
    g_control.capacity = maxTextLen;
    memcpy(g_control.options, options, 28);
    /* A length of zero or less leaves the text untouched, yet the call is still recorded and
       answered. With a length of 10, at most 9 bytes are copied before the closing zero. */
    if (maxTextLen > 0) {
        memset(text, 0, (size_t)maxTextLen);
        put(text, (size_t)maxTextLen - 1);
    }
    return g_control.reply;
}
#endif
#endif

#if defined(STUB_STRIPEX)
STUB_API int BAR_DecodeFileBmp(const void *dib, int unit, int x, int y, int w, int h, int type, char *text) {
    (void)dib;
    g_control.calls++;
    g_control.unit = unit, g_control.x = x, g_control.y = y, g_control.w = w, g_control.h = h, g_control.type = type;
    /* The file entry owns 512 bytes of the caller's buffer. */
    memset(text, 0, 512);
    /* Here the full area may be filled, in which case no closing zero remains. */
    put(text, 512);
    return g_control.reply;
}
#ifndef STUB_OLDER
STUB_API int BAR_DecodeImage(const void *dib, int unit, int x, int y, int w, int h, int type, int capacity,
                             char *text, int *count) {
    (void)dib;
    g_control.calls++;
    g_control.unit = unit, g_control.x = x, g_control.y = y, g_control.w = w, g_control.h = h, g_control.type = type;
    g_control.capacity = capacity;
    if (count)
        *count = 1;
    /* The capacity is cast to an unsigned size, so it must not be negative. A result as long as
       the capacity leaves no closing zero. */
    memset(text, 0, (size_t)capacity);
    put(text, (size_t)capacity);
    return g_control.reply;
}
/* Two regions, then the closing record. */
STUB_API void *BAR_LocalizeRegion(const void *dib) {
    (void)dib;
    g_control.calls++;
    /* Room for three records of four 32-bit values; the zero fill makes the third one the closing
       record. Fixed memory lets the handle serve directly as a pointer. No reference is kept here,
       so the block belongs to the caller. */
    HGLOBAL list = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 3 * 16);
    int32_t *r = (int32_t *)list;
    r[0] = 10, r[1] = 4, r[2] = 20, r[3] = 6;
    r[4] = 50, r[5] = 12, r[6] = 8, r[7] = 5;
    return list;
}
#endif
#endif

#if defined(STUB_MATRIX)
/* STUB_MATRIX is a macro that both switches this section on and expands to the exported name, so
   the build has to define it as an identifier. */
STUB_API int32_t STUB_MATRIX(const void *dib, int32_t reserved, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t *capacity, char *text) {
    (void)dib;
    g_control.calls++;
    g_control.unit = reserved, g_control.x = x, g_control.y = y, g_control.w = w, g_control.h = h;
    /* The length goes in and out through the same pointer, so it is recorded before leftOut
       replaces it. leftOut comes from the test and need not match the bytes copied. */
    g_control.lengthIn = *capacity;
    memset(text, 0, (size_t)*capacity);
    put(text, (size_t)*capacity);
    *capacity = g_control.leftOut;
    return g_control.reply;
}
#endif

#if defined(STUB_PDF)
#ifndef STUB_OLDER
STUB_API int32_t PDF_DecodeFileBmp(const void *dib, void *result) {
    g_control.calls++;
    g_control.bitCount = ((const BITMAPINFOHEADER *)dib)->biBitCount;
    /* Result layout: the level in byte 0, the 4-byte length at offset 8 and the text from offset
       12. The length is the test's pdfLength, not the number of bytes copied. */
    uint8_t *r = (uint8_t *)result;
    r[0] = (uint8_t)g_control.level;
    memcpy(r + 8, &g_control.pdfLength, 4);
    put((char *)r + 12, 2700);
    return g_control.reply;
}
#endif
STUB_API int32_t AxPdf417ReadDIB(void *description, void *options, const void *dib) {
    (void)dib;
    g_control.calls++;
    memcpy(g_control.description, description, 64);
    /* Copied before the record pointer is stored at offset 40 below, so the test sees the options
       just as the caller passed them. */
    memcpy(g_control.pdfOptions, options, 56);
    memset(g_pdfRecord, 0, sizeof g_pdfRecord);
    g_pdfRecord[9] = (uint8_t)g_control.level;
    /* The text starts at offset 40, and stopping at 4136 - 41 = 4095 bytes keeps the last byte of
       the record zero. */
    put((char *)g_pdfRecord + 40, sizeof g_pdfRecord - 41);
    /* The answer is a pointer to static memory: the caller must not free it, and the next call
       overwrites it. */
    void *record = g_pdfRecord;
    memcpy((uint8_t *)options + 40, &record, sizeof record);
    return g_control.reply;
}
#endif

#if defined(STUB_LICENSE)
STUB_API int32_t ReadPDF417DriverLicense(const void *dib, char *text, int16_t *length, int16_t *level) {
    (void)dib;
    g_control.calls++;
    /* Recorded before the length is overwritten. The text area is not cleared here, so bytes past
       the copied result stay as the caller left them. */
    g_control.lengthIn = *length;
    put(text, 2700);
    *length = (int16_t)g_control.pdfLength;
    *level = (int16_t)g_control.level;
    return g_control.reply;
}
#endif

#if defined(STUB_MICROHOLE)
/* Only the addresses of these two serve, as distinct non-null handles; their values are not read. */
static int g_doc, g_read;
STUB_API int32_t MH_EnableTracing(void) { return 0; }
STUB_API void *MH_CreateDocProcInstance(const void *front, const void *rear, int32_t *reply) {
    (void)front, (void)rear;
    *reply = g_control.mhDocReply;
    /* An instance is returned and counted as open even when the reply reports an error, so a
       caller that skips the close leaves mhOpen above zero. */
    g_control.mhOpen++;
    return &g_doc;
}
STUB_API void *MH_CreateDocReadInstance(void *doc, const void *recogniser, void *reserved, const int32_t *region,
                                        int32_t *reply) {
    (void)doc, (void)reserved;
    g_control.mhRecogniser = recogniser;
    g_control.mhReads++;
    if (g_control.mhReads == 1)
        g_control.mhFirstRegionWord = region[0];
    /* The counter has already been raised, so regions count from 1 and a mhFailRegion of 0 never
       matches. A failed try counts as a read but opens nothing, so there is nothing to close for
       it. */
    if (g_control.mhReads == g_control.mhFailRegion) {
        *reply = g_control.mhFailReply;
        return 0;
    }
    *reply = 0;
    g_control.mhOpen++;
    return &g_read;
}
STUB_API const char *MH_GetTextFront(void *read) { (void)read; return g_control.mhFront; }
STUB_API const char *MH_GetTextBack(void *read) { (void)read; return g_control.mhRear; }
/* The verdict is the negated read count, -1 for the first region and -2 for the second, which
   tells the test whose verdict it got. */
STUB_API void MH_IsAuthenticText(void *read, signed char *verdict) { (void)read; *verdict = (signed char)(-g_control.mhReads); }
STUB_API void MH_CloseDocReadInstance(void *read) { (void)read; g_control.mhOpen--; }
/* Both sides are the document handle itself and do not raise mhOpen, so they need no close. */
STUB_API void *MH_GetDocFront(void *doc) { return doc; }
STUB_API void *MH_GetDocBack(void *doc) { return doc; }
STUB_API void MH_CloseDocProcInstance(void *doc) { (void)doc; g_control.mhOpen--; }
#endif
