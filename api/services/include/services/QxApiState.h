// Library-wide words shared by the exports and the drivers.
#ifndef QX_API_STATE_H
#define QX_API_STATE_H

#include <atomic>
#include <cstdint>

// Set by QXConnect when it opened a QX31 or a QX170 in place of a QX120;
// cleared at the start of every QXConnect and QXConnectDiagnostica.  The
// identification, status and document exports then report a QX120.
std::atomic<int32_t> &QxQx31AsQx120();
std::atomic<int32_t> &QxQx170AsQx120();

// Set by the drivers' badge reads while they hold a unit; QX31_Wait clears
// it.  While set, a QX31 reset is taken only from the reserving process.
std::atomic<int32_t> &QxUnitInUseFlag();

#endif // QX_API_STATE_H
