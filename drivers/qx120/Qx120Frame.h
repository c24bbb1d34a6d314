// The frame the QX120's service operations share: enter trace, busy flag,
// the caller's argument check, the open test, and the mapping of a unit
// reply that becomes the last reply.
#ifndef QX120_FRAME_H
#define QX120_FRAME_H

#include <cstdint>

#include "Qx120Front.h"
#include "services/QxTrace.h"

inline constexpr int32_t kQx120ReplyBusyDriver = -11;
inline constexpr int32_t kQx120ReplyNotOpen = -30;

// A busy driver and a closed unit answer with an exit trace, a failed
// argument check without one.
template <class Check>
bool Qx120BeginChecked(const char *name, int32_t value, int32_t &reply, Check check) {
    Qx120State &s = Qx120();
    TraceWrite(name, value, 1);
    if (s.busy.exchange(1) != 0) {
        TraceWrite(name, kQx120ReplyBusyDriver, 2);
        reply = kQx120ReplyBusyDriver;
        return false;
    }
    if (const int32_t bad = check(); bad != 0) {
        s.busy.store(0);
        reply = bad;
        return false;
    }
    if (s.openCount == 0) {
        reply = Qx120Leave(name, kQx120ReplyNotOpen);
        return false;
    }
    return true;
}

inline int32_t Qx120MapLast(uint16_t unit, int32_t flags = 1) {
    Qx120State &s = Qx120();
    s.lastUnitReply = unit;
    int32_t reply = 0;
    HandCsuApiErr_Qx120(unit, flags, &reply);
    s.lastReply.store(reply);
    return reply;
}

#endif // QX120_FRAME_H
