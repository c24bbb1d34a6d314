// Automatic document runs seen from the API: run counters per connection
// and the driver wait at the end of a run, shared by the run starts and
// the document data exports.
#ifndef QX_AUTODOC_H
#define QX_AUTODOC_H

#include <atomic>
#include <cstdint>

#include "QxFrame.h"
#include "QxWinTypes.h"
#include "services/QxRunOps.h"

// Run counters of one connection: each connection's run counts its own
// documents, so two runs in one process never end each other early.  The
// data calls may come from another thread than the run start.
struct QxRunCounters {
    std::atomic<int32_t> numDocument{0};  // NumDocument of the last run started
    std::atomic<int32_t> docCount{0};     // documents taken since that start
    std::atomic<int32_t> netDocNumber{1}; // next number handed out where the API numbers
};
QxRunCounters &QxRunOf(int16_t hConnect);

// The model's Wait operation: returns when the run's thread or window has
// finished; nothing for a model without one.
void QxWaitEndOfRun(const QxFrameCall &c, HWND hWnd);

// A run table entry's reply as the frame takes it.
template <class Fn>
inline QxAnswer QxEntryAnswer(const QxServiceOp<Fn> &entry, int32_t reply) {
    return entry.apiReply ? QxFinalReply(reply) : QxDriverReply(reply);
}

#endif // QX_AUTODOC_H
