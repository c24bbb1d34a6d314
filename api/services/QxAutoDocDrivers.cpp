// Run tables of the embedded driver libraries, one per model code.
#include "services/QxAutoDocDrivers.h"

#include <atomic>

#include "services/QxModels.h"

namespace {

std::atomic<const QxEmbeddedRunOps *> g_embeddedRuns[kEmbeddedModels] = {};

} // namespace

const QxEmbeddedRunOps *QxEmbeddedRun(int16_t model) {
    const int i = QxEmbeddedIndex(model);
    return i < 0 ? nullptr : g_embeddedRuns[i].load(std::memory_order_acquire);
}

void QxRegisterEmbeddedRun(int16_t model, const QxEmbeddedRunOps *ops) {
    if (const int i = QxEmbeddedIndex(model); i >= 0)
        g_embeddedRuns[i].store(ops, std::memory_order_release);
}
