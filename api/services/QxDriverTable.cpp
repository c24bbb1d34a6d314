// Tables of the embedded driver libraries, one per model code.
#include "services/QxDriverTable.h"

#include "services/QxModels.h"

namespace {

// Keeps one driver operations pointer per model index. The release store pairs with the acquire
// load, so a reader sees what was written before registration.
std::atomic<const QxEmbeddedDriverOps *> g_embedded[kEmbeddedModels];

} // namespace

const QxEmbeddedDriverOps *QxEmbeddedDriver(int16_t model) {
    int i = QxEmbeddedIndex(model);
    return i < 0 ? nullptr : g_embedded[i].load(std::memory_order_acquire);
}

void QxRegisterEmbeddedDriver(const QxEmbeddedDriverOps *ops) {
    if (ops == nullptr)
        return;
    int i = QxEmbeddedIndex(ops->model);
    // Registering the same model again replaces its earlier pointer.
    if (i >= 0)
        g_embedded[i].store(ops, std::memory_order_release);
}
