// The frame the QX120's service operations share: enter trace, busy flag,
// the caller's argument check, the open test, and the mapping of a unit
// reply that becomes the last reply.
#ifndef QX120_FRAME_H
#define QX120_FRAME_H

#include <cstdint>

#include "DrvFrame.h"
#include "Qx120Front.h"
#include "services/QxTrace.h"

// A busy driver and a closed unit answer with an exit trace, a failed
// argument check without one.
template <class Check>
bool Qx120BeginChecked(const char *name, int32_t value, int32_t &reply, Check check) {
    Qx120State &s = Qx120();
    return DrvBeginChecked(name, value, s.busy, reply, check, [&s] { return s.openCount != 0; },
                           [](const char *n, int32_t r) {
                               TraceWrite(n, r, 2);
                               return r;
                           });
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
