// Run tables of the embedded driver libraries, one per model code.
#include "services/QxAutoDocDrivers.h"

#include <atomic>

namespace {

std::atomic<const QxEmbeddedRunOps *> g_embeddedRuns[3] = {};

int EmbeddedIndex(int16_t model) { return model == 121 ? 0 : model == 221 ? 1 : model == 600 ? 2 : -1; }

} // namespace

const QxEmbeddedRunOps *QxEmbeddedRun(int16_t model) {
    const int i = EmbeddedIndex(model);
    return i < 0 ? nullptr : g_embeddedRuns[i].load(std::memory_order_acquire);
}

void QxRegisterEmbeddedRun(int16_t model, const QxEmbeddedRunOps *ops) {
    if (const int i = EmbeddedIndex(model); i >= 0)
        g_embeddedRuns[i].store(ops, std::memory_order_release);
}
