// Automatic document runs seen from the API: run counters per connection
// and the driver wait at the end of a run, shared by the run starts and
// the document data exports.
#ifndef QX_AUTODOC_H
#define QX_AUTODOC_H

#include <atomic>
#include <cstdint>

#include "QxFrame.h"
#include "QxWinTypes.h"

// Run counters of one connection: each connection's run counts its own
// documents, so two runs in one process never end each other early.  The
// data calls may come from another thread than the run start.
struct QxRunCounters {
    std::atomic<int32_t> numDocument{0};  // NumDocument of the last run started
    std::atomic<int32_t> docCount{0};     // documents taken since that start
    std::atomic<int32_t> netDocNumber{1}; // next number handed out for models 130 and 999
};
QxRunCounters &QxRunOf(int16_t hConnect);

// The model's Wait operation (models 31, 120, 121, 170, 221, 600, 602):
// returns when the run's thread or window has finished.
void QxWaitEndOfRun(const QxFrameCall &c, HWND hWnd);

#endif // QX_AUTODOC_H
