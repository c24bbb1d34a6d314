// Micro-perforated characters read on both sides of a document through the
// micro-hole library, bound by name at its first use.
#pragma once

#include <cstdint>

#include "QxApiReads.h"
#include "QxWinTypes.h"

struct MicroHoleTask {
    HANDLE front;
    int16_t unit;
    int32_t postProcess;  // nonzero: serigraphy cleared and both sides deskewed afterwards
    HANDLE rear;
    int16_t nrRegions;
    MicroHoleRegion *regions;
    int32_t verifyHole;
};

// 0; -17 library or an entry missing; -90 a text cut to its buffer; else the
// library's reply (-5: no perforation pattern, no region read).
int32_t MHdecode(HANDLE front, HANDLE rear, HMODULE recogniser, HANDLE reserved, int32_t verifyHole, int16_t nrRegions,
                 MicroHoleRegion *regions);
// 0, or MHdecode's reply moved into the micro-hole range.
int32_t WmReadMicroHole(MicroHoleTask *task);
// Tests: forget the binding so the next call looks for the library again.
void MicroHoleUnbind();
