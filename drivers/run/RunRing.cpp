// The run engine's document ring and the copy-out of its records.
#include "RunRing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "QxWin.h"
#include "services/QxTrace.h"

// Prefix "A", counter 7, kind 2 and extension "bmp" give "A0007FN.bmp". Four digits are a minimum:
// counter 12345 makes the name one character longer. On a cut name `out` already holds the
// shortened text, so the result must be checked before it is used.
bool RunImageFileName(const char *prefix, int counter, int kind, const char *ext, char *out, size_t size) {
    static constexpr const char *kKindLetters[kRunImageKinds] = {"FF", "BB", "FN", "BN"};
    if (ext == nullptr || kind < 0 || kind >= kRunImageKinds)
        return false;
    const int n = std::snprintf(out, size, "%s%04d%s.%s", prefix, counter, kKindLetters[kind], ext);
    // snprintf answers the length the whole name needs without its NUL, so a result equal to
    // `size` already means a lost character.
    return n > 0 && static_cast<size_t>(n) < size;
}

// Answers a reference, so callers move or clear the handle in the record itself. A kind outside
// the enum falls to the front image.
HANDLE &RunDocImage(RunDoc &rec, int kind) {
    switch (kind) {
    case kRunRear: return rec.BackImage;
    case kRunFront2: return rec.FrontImage2;
    case kRunRear2: return rec.BackImage2;
    default: return rec.FrontImage;
    }
}

char *RunDocFileName(RunDoc &rec, int kind) {
    switch (kind) {
    case kRunRear: return rec.FilenameBack;
    case kRunFront2: return rec.FilenameFront2;
    case kRunRear2: return rec.FilenameBack2;
    default: return rec.FilenameFront;
    }
}

void RunFileImages(RunDoc &rec, HANDLE *const (&slots)[kRunImageKinds], bool front, bool rear) {
    for (int kind = 0; kind < kRunImageKinds; ++kind) {
        if (!(kind == kRunFront || kind == kRunFront2 ? front : rear))
            continue;
        // The field is overwritten without a look at what it held, so it must hold no image of its
        // own by now.
        RunDocImage(rec, kind) = *slots[kind];
        *slots[kind] = nullptr;
    }
}

void RunResetRing(RunRing &ring, uint8_t start, void (*keep)(RunDoc &)) {
    std::lock_guard<std::mutex> lock(ring.take);
    for (RunDoc &rec : ring.records) {
        // Images go before `keep` or the zeroing, which would otherwise lose the last handle to
        // them; `keep` therefore sees four null handles.
        for (int kind = 0; kind < kRunImageKinds; ++kind) {
            HANDLE &h = RunDocImage(rec, kind);
            if (h != nullptr)
                GlobalFree(h);
            h = nullptr;
        }
        if (keep != nullptr)
            keep(rec);
        else
            rec = RunDoc{};
    }
    // `start` must match the model's numbering, as At and PublishUpTo map document n to slot n &
    // 0xFF.
    ring.write.store(start, std::memory_order_release);
    ring.read.store(start, std::memory_order_release);
}

// ---- copy-out ------------------------------------------------------------------------------------

namespace {

// A field its writer filled to the end still hands out a terminated text.
void CopyText(char *to, const char *from, size_t field = kRunText) {
    if (to == nullptr)
        return;
    // At most field - 1 characters are taken: a 256-byte field without a NUL gives 255 and the
    // terminator. The destination needs room for the text and its NUL.
    const size_t n = strnlen(from, field - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

namespace {

bool FrontKind(int kind) { return kind == kRunFront || kind == kRunFront2; }

} // namespace

// RunTakeDoc calls this before it looks for a record, so the destinations are emptied even when
// the answer is kRunNoDocument.
void RunClearOut(const RunDocOut &out, const RunTakeRules &rules) {
    for (HANDLE *h : out.images)
        if (h != nullptr)
            *h = nullptr;
    for (char *t : out.files)
        if (t != nullptr)
            std::memset(t, 0, rules.textClear);
    for (char *t : {out.CodelineSW, out.CodelineHW, out.BarCode, out.CodelineOptical})
        if (t != nullptr)
            std::memset(t, 0, rules.textClear);
    if (!rules.clearNumbers)
        return;
    for (int32_t *n : {out.NrDoc, out.NrPrinted, out.PaperGhostReactor})
        if (n != nullptr)
            *n = 0;
}

int32_t RunHandOut(RunDoc &rec, const RunDocOut &out, const RunTakeRules &rules) {
    for (int kind = 0; kind < kRunImageKinds; ++kind) {
        // Every image goes to the host, back to the heap or (by the
        // rules) stays with the record: none is lost.
        HANDLE &field = RunDocImage(rec, kind);
        if (field == nullptr)
            continue;
        const bool allowed = FrontKind(kind) ? rules.front : rules.rear;
        if (allowed && out.images[kind] != nullptr)
            *out.images[kind] = field;
        else if (rules.keepUntaken)
            continue;
        else
            GlobalFree(field);
        // RunResetRing frees any handle still set, so one left here after the hand-out would take
        // the image from under the host.
        field = nullptr;
    }
    for (int kind = 0; kind < kRunImageKinds; ++kind)
        CopyText(out.files[kind], RunDocFileName(rec, kind), kRunName);
    CopyText(out.CodelineSW, rec.CodelineSW);
    CopyText(out.CodelineHW, rec.CodelineHW);
    CopyText(out.BarCode, rec.BarCode);
    CopyText(out.CodelineOptical, rec.CodelineOptical);
    if (out.NrDoc != nullptr)
        *out.NrDoc = rec.NrDoc;
    if (out.NrPrinted != nullptr)
        *out.NrPrinted = rec.NrPrinted;
    if (out.PaperGhostReactor != nullptr)
        *out.PaperGhostReactor = rec.PaperGhostReactor;
    return rec.Reply;
}

// ---- waits ---------------------------------------------------------------------------------------

void RunNotices::Wake() {
    pthread_mutex_lock(&lock);
    // A broadcast, since the end of a run concerns every waiter, not just one.
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

// A notice or the run's end comes with a Wake under the lock after the
// change: looked at under the lock, neither can slip in before the sleep.
bool RunNotices::TakeWithin(uint32_t ms, const std::atomic<int32_t> &active) {
    // The deadline is absolute, so wake-ups without a notice don't lengthen the wait. Example:
    // 1500 ms from 10.7 s gives 11 s and 1200000000 ns, carried over to 12.2 s.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    pthread_mutex_lock(&lock);
    // Tried before `active` is looked at, so notices already posted are still taken after the run
    // has ended.
    bool taken = TakeOne();
    while (!taken && active.load() == 1) {
        if (pthread_cond_clockwait(&changed, &lock, CLOCK_MONOTONIC, &until) == ETIMEDOUT) {
            // A notice may have come just as the time ran out; one last look keeps it from being
            // reported as none.
            taken = TakeOne();
            break;
        }
        // A wake-up proves nothing: another waiter may have taken the notice, or Wake came without
        // one.
        taken = TakeOne();
    }
    pthread_mutex_unlock(&lock);
    return taken;
}

RunRoom RunWaitForRoom(const RunRing &ring, int feedRoom, uint32_t limitMs, uint32_t sliceMs,
                       const std::atomic<int32_t> &stop, const char *who) {
    // With room at once the stop is not looked at, so Room doesn't mean that no stop is raised.
    // With feedRoom 2, 253 waiting records pass and 254 wait.
    if (ring.Free() >= feedRoom)
        return RunRoom::Room;
    TraceText("%s - ring full (%d records waiting), feeding stopped", who, ring.Waiting());
    const DWORD start = GetTickCount();
    while (ring.Free() < feedRoom) {
        if (stop.load() != 0)
            return RunRoom::Stopped;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. The limit runs from the start of the wait; a record taken that still leaves
        // too little room doesn't restart it.
        if (GetTickCount() - start >= limitMs)
            return RunRoom::TimedOut;
        Sleep(sliceMs);
    }
    TraceText("%s - ring has room again, feeding goes on", who);
    return RunRoom::Room;
}
