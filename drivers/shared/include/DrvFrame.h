// The frame of a driver's front-end operation: enter trace, the busy flag,
// the caller's argument check, then the open test.  What a busy driver or a
// closed unit answers goes through `refuse`, where a driver that traces
// its exit does so.
#pragma once

#include <atomic>
#include <cstdint>

#include "services/QxTrace.h"

inline constexpr int32_t kDrvReplyBusy = -11;
inline constexpr int32_t kDrvReplyNotOpen = -30;

inline void DrvEnter(const char *name, int32_t value = 0) { TraceWrite(name, value, 1); }

// False with the reply when the operation must not run; true with the busy
// flag taken.  check() answers 0 or the argument's reply; isOpen() the open
// test; refuse(name, reply) the answer of a refusal.
template <class Check, class IsOpen, class Refuse>
bool DrvBeginChecked(const char *name, int32_t value, std::atomic<int32_t> &busy, int32_t &reply, Check check,
                     IsOpen isOpen, Refuse refuse) {
    DrvEnter(name, value);
    if (busy.exchange(1) != 0) {
        reply = refuse(name, kDrvReplyBusy);
        return false;
    }
    if (const int32_t bad = check(); bad != 0) {
        busy.store(0);
        reply = bad;
        return false;
    }
    if (!isOpen()) {
        busy.store(0);
        reply = refuse(name, kDrvReplyNotOpen);
        return false;
    }
    return true;
}

// The history command's arguments, alike on every model: type 1 reads the
// counters into the record (-61 without one), 2 clears them, others -60.
inline int32_t DrvHistoryArgs(int16_t type, const void *record) {
    if (type == 1 && record == nullptr)
        return -61;
    return type == 1 || type == 2 ? 0 : -60;
}
