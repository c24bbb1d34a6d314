// Shared inside libQxPlatform.so only.
#ifndef QX_PLATFORM_INTERNAL_H
#define QX_PLATFORM_INTERNAL_H

#include "QxWin.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace qxp {

// ---- clock ---------------------------------------------------------------
uint64_t clockNowMs();
bool clockIsVirtual();
// Moves the virtual clock forward to at least `ms` (no-op in real time).
void clockAdvanceTo(uint64_t ms);

// One timed wait against the kit clock.  Real time: the deadline is real.
// Virtual time: the wait may last ms / speed of real time; when it runs out
// the virtual clock is moved to the wait's virtual deadline.  Advances made
// by other threads do not end it early, so a thread that sleeps in a loop
// cannot make a peer's wait time out before the peer could answer.
class WaitClock {
public:
    explicit WaitClock(DWORD ms);
    // Real time left, capped by `slice` (zero: expired).
    std::chrono::microseconds left(std::chrono::microseconds slice) const;
    bool expired() const;
    bool infinite() const { return infinite_; }
    // Call once when the wait ends by time-out.
    void timedOut() const;

private:
    bool infinite_;
    bool virtual_;
    uint64_t virtualDeadline_;
    std::chrono::steady_clock::time_point realDeadline_;
};

// ---- kernel objects --------------------------------------------------------
// Every handle-based object of the process; its state is guarded by syncLock()
// and every change is announced on syncCond().
std::mutex &syncLock();
std::condition_variable &syncCond();

struct Object {
    virtual ~Object() = default;
    // Under syncLock(): TRUE when a wait would be satisfied now.
    virtual bool ready() = 0;
    // Under syncLock(), after ready(): the waiter takes the object.
    virtual void take() {}
    // Objects that change state outside this process are polled.
    virtual bool polled() const { return false; }
    // TRUE for a mutex taken over from a thread that ended holding it.
    virtual bool abandoned() { return false; }
};

// NULL (and ERROR_NOT_ENOUGH_MEMORY) when the table cannot grow.
HANDLE handleInsert(std::shared_ptr<Object> obj) noexcept;
std::shared_ptr<Object> handleGet(HANDLE h);

// ---- named events (lock files) --------------------------------------------
std::shared_ptr<Object> namedEventOpen(const char *name, bool create, bool initialState, bool *existed,
                                       DWORD *error);
bool namedEventSet(Object *obj);
bool namedEventReset(Object *obj);
DWORD namedEventHolder(Object *obj);
bool isNamedEvent(Object *obj);
// The last reason a named event's folder or file could not be used, or "".
std::string lockFolderProblem();

// ---- system log ------------------------------------------------------------
// One line to the system log under source (or to the host's sink), as
// ReportEventA writes it; throws std::bad_alloc.
void systemLog(const std::string &source, WORD type, DWORD eventId, const std::string &text);

// ---- messages ------------------------------------------------------------
// Wakes a thread that waits for messages (a timer or a post arrived).
void messagesThreadExit();

// ---- the C boundary ---------------------------------------------------------
// Runs an export's body; an exception (memory running out, or one thrown by
// a procedure the caller installed) becomes the export's failure answer.
template <class R, class Body>
R guarded(R failure, Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return failure;
}

// ---- text helpers --------------------------------------------------------
// Copies `text` into a caller's buffer of `size` bytes the Windows way: the
// whole text and a NUL when it fits, else size - 1 characters and a NUL.
// Returns the count of characters copied.
DWORD copyOut(const std::string &text, char *buffer, DWORD size);
bool iequals(const std::string &a, const std::string &b);

}  // namespace qxp

#endif
