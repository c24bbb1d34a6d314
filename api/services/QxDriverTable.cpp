// Tables of the embedded driver libraries, one per model code.
#include "services/QxDriverTable.h"

namespace {

std::atomic<const QxEmbeddedDriverOps *> g_embedded[3];

int EmbeddedIndex(int16_t model) {
    switch (model) {
    case 121:
        return 0;
    case 221:
        return 1;
    case 600:
        return 2;
    default:
        return -1;
    }
}

} // namespace

const QxEmbeddedDriverOps *QxEmbeddedDriver(int16_t model) {
    int i = EmbeddedIndex(model);
    return i < 0 ? nullptr : g_embedded[i].load(std::memory_order_acquire);
}

void QxRegisterEmbeddedDriver(const QxEmbeddedDriverOps *ops) {
    if (ops == nullptr)
        return;
    int i = EmbeddedIndex(ops->model);
    if (i >= 0)
        g_embedded[i].store(ops, std::memory_order_release);
}
