/*
 * Forwards driver events, log lines, images and codelines to a separately loaded library whose
 * functions are found by name. Each wrapper asks Entry for its function at the moment of the call
 * and does nothing when it gets null, so callers need no check of their own. The library's return
 * values are dropped. The pointer types above Entry must match the library's functions exactly,
 * because the casts hide a mismatch from the compiler.
 */
#include "DrvMetrix.h"

#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

using MdSendReplyFn = int32_t (*)(int32_t, int32_t);
using WriteRMSLogExtFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t, const char *, const char *, int32_t,
                                     int32_t);
using MdCheckImagesFn = int32_t (*)(int32_t, HANDLE, HANDLE, const char *, const char *);
using CheckRMSCodelineFn = int32_t (*)(const char *, int32_t);
using MdConnectFn = int32_t (*)(int32_t, int32_t, const uint8_t *, const char *, const char *, const char *,
                                const char *);
using MdDisconnectFn = int32_t (*)();

// The enabled switch is read on every call and before the lookup, so while it is off no entry is
// asked for.
FARPROC Entry(const char *name) {
    if (!QxDvkMetrixEnabled())
        return nullptr;
    return QxLibraryEntry(QxLib::DvkMetrix, name);
}

} // namespace

// Lets a caller skip preparing arguments for an entry that would not be called.
bool DrvMetrixBound(const char *entry) { return Entry(entry) != nullptr; }

void DrvMetrixSendReply(int32_t reply, int32_t docnum) {
    if (auto f = reinterpret_cast<MdSendReplyFn>(Entry("MD_SendReply")))
        f(reply, docnum);
}

void DrvMetrixWriteLog(int32_t a, int32_t b, int32_t font, int32_t docnum, const char *source, const char *text,
                       int32_t winErr, int32_t extra) {
    if (auto f = reinterpret_cast<WriteRMSLogExtFn>(Entry("WriteRMSLogExt")))
        f(a, b, font, docnum, source, text, winErr, extra);
}

void DrvMetrixCheckImages(int32_t scanMode, HANDLE front, HANDLE rear, const char *frontFile, const char *rearFile) {
    if (auto f = reinterpret_cast<MdCheckImagesFn>(Entry("MD_CheckIQAImages2")))
        f(scanMode, front, rear, frontFile, rearFile);
}

void DrvMetrixCheckCodeline(const char *codeline, int32_t font) {
    if (auto f = reinterpret_cast<CheckRMSCodelineFn>(Entry("CheckRMSCodeline")))
        f(codeline, font);
}

void DrvMetrixConnect(int32_t model, int32_t result, const uint8_t *config, const char *product, const char *version,
                      const char *date, const char *serial) {
    if (auto f = reinterpret_cast<MdConnectFn>(Entry("MD_connect")))
        f(model, result, config, product, version, date, serial);
}

void DrvMetrixDisconnect() {
    if (auto f = reinterpret_cast<MdDisconnectFn>(Entry("MD_disconnect")))
        f();
}
