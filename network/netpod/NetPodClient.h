// The single-pass network client: units behind a NetPod, reached through
// the export frame with the slot of the unit's connection (handle - 16).
// Every call answers an API reply (16-bit, widened).
#pragma once

#include "NetPodLink.h"
#include "QxWinTypes.h"
#include "services/QxNetSlots.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace netpod {

constexpr int kUnits = 256;

// One unit: what the last calls left for the next (the run settings, the
// host post-processing).  The busy flag brackets each call; the fields are
// touched only by the call that holds it (or by the open, under the guard).
struct UnitEntry {
    std::atomic<int32_t> connected{0};
    std::atomic<int32_t> busy{0};
    std::atomic<int32_t> badgeWaiting{0};
    // Replies of resets sent while a badge read waited: the badge read
    // takes them off the link when it ends.
    std::atomic<int32_t> pendingResetReplies{0};
    int16_t ScanMode = 0;
    char Side = 0;
    int16_t SaveImage = 0;
    char BaseFilename[260] = {};
    int16_t FileFormat = 0;
    int32_t Quality = 0, SaveMode = 0, PageNumber = 0;
    char unitAddress[20] = {};
    char clientAddress[20] = {};
    int16_t threshold = 0;
    int16_t Validate = 0;
    // Host post-processing of this unit's documents.
    int32_t hostBitonal = 0, resample120 = 0, resample240 = 0;
    // The unit takes its double-leafing setting as a level.
    int32_t levelDoubleLeafing = 0;
};

UnitEntry &Unit(int32_t slot);
std::shared_ptr<NetLink> LinkOf(int32_t slot);
// The slot's link when it can carry a command, else the transport's
// answer: 131 no such slot, -3 the link is closed.
inline int32_t Usable(int32_t slot, std::shared_ptr<NetLink> *link) {
    *link = LinkOf(slot);
    if (!*link)
        return 131;
    return (*link)->open() ? 0 : -3;
}

// Slot of the most recently opened unit (handle-less calls).
std::atomic<int16_t> &CurrentSlot();

// Sends a block and reads its 2-byte reply: the reply, or -2 when the send
// or the reply failed or the word is no reply (the link is broken then).
int32_t Exchange(NetLink &link, const std::vector<uint8_t> &block, int32_t timeoutMs);
// The 2-byte reply alone, checked as Exchange does.
int32_t ReadReply(NetLink &link, int32_t timeoutMs);
// A reply word already read: the reply, or -2 with the link broken.
int32_t CheckedReply(NetLink &link, const uint8_t word[2]);

// Common frame of the handle calls: trace, busy (-11), arguments, connected
// (-30), work, busy cleared, trace.  check answers 0 or the argument error.
void TraceEnter(const char *name, int32_t value);
void TraceExit(const char *name, int32_t reply);
template <class Check, class Work>
int32_t Frame(const char *name, int16_t slot, Check &&check, Work &&work) {
    TraceEnter(name, slot);
    if (slot < 0 || slot >= kUnits) {
        TraceExit(name, 131);
        return 131;
    }
    // The process is leaving: the link is closed for every new call.
    QxNetCall stay;
    if (!stay.admitted()) {
        TraceExit(name, -3);
        return -3;
    }
    UnitEntry &u = Unit(slot);
    // Test and set in one step: two threads never both get in.
    if (u.busy.exchange(1) == 1) {
        TraceExit(name, -11);
        return -11;
    }
    int32_t reply = check(u);
    if (reply == 0 && u.connected.load() == 0)
        reply = -30;
    if (reply == 0)
        reply = work(u);
    u.busy.store(0);
    TraceExit(name, reply);
    return reply;
}

// The same with the unit's link usable (else 131 or -3) for the work.
template <class Check, class Work>
int32_t FrameLink(const char *name, int16_t slot, Check &&check, Work &&work) {
    return Frame(name, slot, std::forward<Check>(check), [&](UnitEntry &u) {
        std::shared_ptr<NetLink> link;
        if (int32_t why = Usable(slot, &link))
            return why;
        return work(u, link);
    });
}

// Tests: closes every unit and forgets the process-wide state.
void ResetClientForTests();

} // namespace netpod
