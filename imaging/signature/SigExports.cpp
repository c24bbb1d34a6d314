// Signature and Base64 exports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "QxApiSignature.h"
#include "QxWin.h"
#include "SigSerial.h"
#include "Signature.h"
#include "services/QxTrace.h"

namespace {

void Trace(const char *name, int32_t value, int16_t kind) { TraceWrite(name, value, kind); }
// Each traced export writes one pair of records: on entry an argument such as the key length or
// data length, on exit the return code.
constexpr int16_t kTraceEnter = 1;
constexpr int16_t kTraceExit = 2;

// Signed files are single cheque images; anything larger is not one of ours.
constexpr off_t kMaxSignedFile = 256 * 1024 * 1024;

// Guards g_serialSources, which drivers fill while a host thread may be setting a key.
std::mutex g_serialLock;
SigSerialSource g_serialSources[16];

}  // namespace

// A slot outside 0 to 15 is ignored without notice. Passing a null source clears the slot again.
void SigRegisterSerialSource(int slot, SigSerialSource source)
{
    if (slot < 0 || slot >= 16)
        return;
    std::lock_guard<std::mutex> lock(g_serialLock);
    g_serialSources[slot] = source;
}

extern "C" QXAPI int32_t QXSetSignatureKey(int32_t unitSlot, int32_t, const uint8_t *key, int32_t keyBits,
                                           int32_t identity)
{
    // Only the low 16 bits count, so 65792 (65536 + 256) is taken as 256.
    const int bits = int(uint16_t(keyBits));
    Trace("QXSetSignatureKey", bits, kTraceEnter);
    // SigSetKey would take a null key as a request to switch signing off; this export refuses it
    // before it gets there.
    if (!key) {
        Trace("QXSetSignatureKey", kSigKeyRefused, kTraceExit);
        return kSigKeyRefused;
    }
    char serial[16] = {};
    if (identity) {
        const int slot = int(uint16_t(unitSlot));
        SigSerialSource source = nullptr;
        {
            // The pointer is copied under the lock and called after its release, so a slow source
            // does not hold up other threads and one that registers again cannot deadlock.
            std::lock_guard<std::mutex> lock(g_serialLock);
            if (slot == 0 || slot == 1 || slot == 5 || slot == 9)
                source = g_serialSources[slot];
        }
        if (source)
            source(serial, sizeof serial);
        // A source may fill all 16 bytes. SigSetKey drops a serial without a terminator in that
        // space, so this keeps the first 15 characters.
        serial[sizeof serial - 1] = 0;
    }
    const int32_t rc = SigSetKey(key, bits, serial);
    Trace("QXSetSignatureKey", rc, kTraceExit);
    return rc;
}

extern "C" QXAPI int32_t DVKCheckSignature(uint8_t *data, uint32_t length, const uint8_t *key, int32_t keyBits,
                                           uint8_t *information12)
{
    Trace("DVKCheckSignature", int32_t(length), kTraceEnter);
    // The check shortens len when it cuts a block; this is a local copy, so the caller sees the
    // cut in the buffer only.
    size_t len = length;
    const int32_t rc = CheckSignatureBuffer(data, &len, key, int(uint16_t(keyBits)), information12);
    Trace("DVKCheckSignature", rc, kTraceExit);
    return rc;
}

namespace {
// Loads the whole file and checks the copy, because CheckSignatureBuffer edits the data it is
// given.
int32_t CheckImageFile(const char *fileName, const uint8_t *key, int32_t keyBits, uint8_t *information12)
{
    if (!fileName)
        return kSigFileUnreadable;
    // Read-only: a check never has a reason to write the file.
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kSigFileUnreadable;
    struct stat st {};
    // Directories, pipes and empty files are refused here; a file of exactly 256 MiB still passes.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxSignedFile) {
        close(fd);
        return kSigFileUnreadable;
    }
    const size_t size = size_t(st.st_size);
    HGLOBAL mem = GlobalAlloc(GMEM_FIXED, size);
    if (!mem) {
        close(fd);
        return kSigFileUnreadable;
    }
    auto *buf = static_cast<uint8_t *>(GlobalLock(mem));
    size_t got = 0;
    // read may deliver less than asked for, hence the loop. If the file ends early or a read
    // fails, got stays below size and the result remains -63.
    while (got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    int32_t rc = kSigFileUnreadable;
    if (got == size) {
        size_t len = size;
        rc = CheckSignatureBuffer(buf, &len, key, int(uint16_t(keyBits)), information12);
    }
    GlobalFree(mem);
    return rc;
}
}  // namespace

extern "C" QXAPI int32_t DVKCheckImageSignature(const char *fileName, const uint8_t *key, int32_t keyBits,
                                                uint8_t *information12)
{
    Trace("DVKCheckImageSignature", int32_t(uint16_t(keyBits)), kTraceEnter);
    const int32_t rc = CheckImageFile(fileName, key, keyBits, information12);
    Trace("DVKCheckImageSignature", rc, kTraceExit);
    return rc;
}

extern "C" QXAPI int32_t DVKBase64decode(const char *text, int32_t length, uint8_t *output, int32_t capacity)
{
    // A null output is accepted only with capacity 0, where the decoder never writes.
    if (!text || (!output && uint16_t(capacity) != 0))
        return -10;
    return Base64Decode(text, uint16_t(length), output, uint16_t(capacity));
}
