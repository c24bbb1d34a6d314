// The sort-on-codeline loop, cut in passes so that the synchronous run
// steps it.
#ifndef QX6XX_SORT_PARTS_H
#define QX6XX_SORT_PARTS_H

#include "Qx6xxRunParts.h"

// Sense byte ')': the unit cannot take the sort now (or, on envelopes,
// asks for a hole check).
inline constexpr uint8_t kQx6xxSenseSortLate = 0x29;

struct Qx6xxSortLoop {
    bool envelope = false;
    bool sync = false;
    int fed = 0;
    int read = 0;
    int underWay = 0;
    int limit = 2;
    bool owed = false;
    DWORD lastData = 0;
    RunImages pending;
};
bool Qx6xxSortStart(Qx6xxSortLoop &l);
bool Qx6xxSortGoesOn(const Qx6xxSortLoop &l);
// 1 a document was completed, 0 not yet, -1 the run ends.
int Qx6xxSortPass(Qx6xxSortLoop &l);
void Qx6xxSortRun(bool envelope);

#endif // QX6XX_SORT_PARTS_H
