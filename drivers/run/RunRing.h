// The run engine's document ring: the one record every model's automatic
// run files per document, the ring of 256 of them the host takes its
// documents from, and the copy-out of a record into the host's buffers.
//
// One writer (the run's thread that files records) moves the write index;
// the host's data call is the only one to move the read index, under the
// `take` mutex that a run start also holds while it empties the ring.  A
// record is complete before the write index moves past it (release), and
// the reader takes it only while it lies between the indices (acquire).
#ifndef RUN_RING_H
#define RUN_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include <pthread.h>

#include "QxWinTypes.h"

inline constexpr size_t kRunText = 256;
// A file name field holds the longest name a model makes (259 characters).
inline constexpr size_t kRunName = 260;
inline constexpr int kRunRingSize = 256;
// Equal indices mean empty, so at most 255 records can wait.
inline constexpr int kRunRingMaxWaiting = kRunRingSize - 1;

// Replies of the ring every model shares.
inline constexpr int32_t kRunNoDocument = 10;
inline constexpr int32_t kRunRingFull = 11;

// The images and file names of a record, in the order the runs save them.
enum RunImageKind { kRunFront = 0, kRunRear = 1, kRunFront2 = 2, kRunRear2 = 3, kRunImageKinds = 4 };

// One document of a run: what any model's record holds; a model leaves
// the fields its unit has no use for at 0.  Pointers are 64 bits here: the
// record stays inside the process.
struct RunDoc {
    int16_t state;  // a model's own stage mark (QX170: codeline stage done)
    int32_t NrDoc;
    int32_t NrPrinted;
    char FilenameFront[kRunName];
    char FilenameFront2[kRunName];
    char FilenameBack[kRunName];
    char FilenameBack2[kRunName];
    HANDLE FrontImage;
    HANDLE FrontImage2;
    HANDLE BackImage;
    HANDLE BackImage2;
    char CodelineSW[kRunText];       // read from the image (OCR)
    char CodelineHW[kRunText];       // read by the unit or from its magnetic signal
    char BarCode[kRunText];          // one or more texts, each ended by a NUL
    char CodelineOptical[kRunText];  // the unit's optical reader
    int16_t Reply;
    int32_t MicrFont;
    int32_t PaperGhostReactor;
    // Where the unit keeps the document, for the models whose single
    // documents are read from the unit's memory by number (QX120).
    int32_t DocState;  // 1 both sides to read, 2 one side, 3 read completely
    uint32_t StartAddressFront, EndAddressFront;
    uint32_t StartAddressBack, EndAddressBack;
    uint32_t NrBytesImageFront, NrBytesImageBack;
    int16_t scanMode;
    char side;
};

HANDLE &RunDocImage(RunDoc &rec, int kind);
char *RunDocFileName(RunDoc &rec, int kind);
// A run's image file name: prefix, the document's counter in 4 digits, the
// kind's letters (FF, BB, FN, BN) and the extension.  False when there is
// no extension or kind, or the name is cut to fit `size`.
bool RunImageFileName(const char *prefix, int counter, int kind, const char *ext, char *out, size_t size);
// Hands a document's images (slots in RunImageKind order) to its record,
// those of the sides the host asked for; the others stay in their slots
// for the run to free.
void RunFileImages(RunDoc &rec, HANDLE *const (&slots)[kRunImageKinds], bool front, bool rear);

struct RunRing {
    RunDoc records[kRunRingSize];
    std::atomic<uint8_t> write{0};
    std::atomic<uint8_t> read{0};
    // Held by a data call while it takes a record and by a run start while
    // it empties the ring: a data call that saw the previous run still
    // active never reads a ring being emptied under it.
    std::mutex take;

    int Waiting() const {
        return static_cast<uint8_t>(write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire));
    }
    int Free() const { return kRunRingMaxWaiting - Waiting(); }
    // The record of the n-th document since the index was 0.
    RunDoc &At(uint32_t n) { return records[n & 0xFF]; }
    // The record being filled; Publish makes it the host's.
    RunDoc &AtWrite() { return records[write.load(std::memory_order_relaxed)]; }
    void Publish() {
        write.store(static_cast<uint8_t>(write.load(std::memory_order_relaxed) + 1), std::memory_order_release);
    }
    // Publishes every record before the n-th document's.
    void PublishUpTo(uint32_t n) { write.store(static_cast<uint8_t>(n), std::memory_order_release); }
};
// Read by the kit's detach, which may run after static destruction.
static_assert(std::is_trivially_destructible_v<RunRing>);

// Empties the ring before a run (no thread of a run filing): the images of
// records the host never took are freed, both indices go to `start` and
// every record is zeroed, or, with `keep`, keeps what the model's single
// documents still need and has `keep` clear the rest.
void RunResetRing(RunRing &ring, uint8_t start = 0, void (*keep)(RunDoc &) = nullptr);

// ---- the copy-out of the data calls -----------------------------------------------------------

// The host's destinations; each may be null.  Files and images in the
// order of RunImageKind.
struct RunDocOut {
    int32_t *NrDoc = nullptr;
    int32_t *NrPrinted = nullptr;
    char *files[kRunImageKinds] = {};
    HANDLE *images[kRunImageKinds] = {};
    char *CodelineSW = nullptr, *CodelineHW = nullptr, *BarCode = nullptr, *CodelineOptical = nullptr;
    int32_t *PaperGhostReactor = nullptr;
};

// What differs between the models' data calls.
struct RunTakeRules {
    // The sides whose images the host gets; the others are freed.
    bool front = true, rear = true;
    // Bytes of each text destination emptied before the take.
    size_t textClear = 1;
    // NrDoc, NrPrinted and PaperGhostReactor zeroed before the take (the
    // QX31 leaves them).
    bool clearNumbers = true;
    // An image without a destination stays in the record (for the next
    // run start to free) instead of going back to the heap.
    bool keepUntaken = false;
    // The record taken stays as it is but for the images handed out (the
    // model's single documents read it again by number).
    bool keepRecord = false;
};

// Empties the destinations: handles null, texts empty, numbers 0 (by the
// rules).
void RunClearOut(const RunDocOut &out, const RunTakeRules &rules);
// Hands one record out: every image goes to the host (a side it may have,
// a destination given) or back to the heap (by the rules), the texts are copied up to
// their NUL, the numbers written.  The record's handles are cleared; the
// answer is its reply.
int32_t RunHandOut(RunDoc &rec, const RunDocOut &out, const RunTakeRules &rules);

// The data call's take: destinations emptied, then under `take` the record
// at the read index (when one waits) handed out, `taken(rec, reply)` run on
// it, the record zeroed and the read index advanced.  kRunNoDocument when
// none waits.
template <class Taken>
int32_t RunTakeDoc(RunRing &ring, const RunDocOut &out, const RunTakeRules &rules, Taken &&taken) {
    RunClearOut(out, rules);
    std::lock_guard<std::mutex> lock(ring.take);
    const uint8_t at = ring.read.load(std::memory_order_relaxed);
    if (at == ring.write.load(std::memory_order_acquire))
        return kRunNoDocument;
    RunDoc &rec = ring.records[at];
    const int32_t reply = RunHandOut(rec, out, rules);
    taken(rec, reply);
    if (!rules.keepRecord)
        rec = RunDoc{};
    ring.read.store(static_cast<uint8_t>(at + 1), std::memory_order_release);
    return reply;
}

// ---- the run's shared waits --------------------------------------------------------------------

// The documents-available count: one notice per record filed, one taken
// per document the host waits for.  A host's wait sleeps until a notice,
// the run's end or its slice, not in short slices: each wake-up costs the
// process more than the look it makes.
struct RunNotices {
    std::atomic<int32_t> count{0};
    // Plain POSIX objects: the record stays trivially destructible.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    void Post() {
        count.fetch_add(1, std::memory_order_acq_rel);
        Wake();
    }
    // Wakes the waits without a notice: the run's thread, once it lowered
    // its `active` flag.
    void Wake();
    // Takes a notice, waiting for one at most `ms` while `active` is 1.
    // False when none came: the run ended (`active` not 1) or the time
    // passed.
    bool TakeWithin(uint32_t ms, const std::atomic<int32_t> &active);
    // True when a notice was taken.
    bool TakeOne() {
        int32_t v = count.load(std::memory_order_acquire);
        while (v > 0)
            if (count.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel))
                return true;
        return false;
    }
    void Clear() { count.store(0, std::memory_order_release); }
};
static_assert(std::is_trivially_destructible_v<RunNotices>);

// The limits of the waits every model's run shares (platform clock, ms).
// A host that takes nothing from a full ring for this long ends the run
// with kRunRingFull.
inline constexpr uint32_t kRunRingFullLimitMs = 120000;
// The slices a run's waits sleep in between two looks.
inline constexpr uint32_t kRunSliceMs = 20;

enum class RunRoom { Room, Stopped, TimedOut };
// Before a document is fed the ring must hold `feedRoom` free records (the
// document and those that may follow it); while it does not, feeding
// waits for the host to take records, in slices of `sliceMs`, until a
// stop (`stop` not 0) or `limitMs` without room.  `who` starts the trace
// lines.
RunRoom RunWaitForRoom(const RunRing &ring, int feedRoom, uint32_t limitMs, uint32_t sliceMs,
                       const std::atomic<int32_t> &stop, const char *who);

#endif // RUN_RING_H
