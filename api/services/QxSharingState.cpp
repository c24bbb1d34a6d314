// The network-sharing client's process-wide values (see the header).
#include "services/QxSharingState.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr size_t kNameSize = 40;

std::mutex g_nameLock;
char g_name[kNameSize] = "";
std::atomic<uint16_t> g_saveCounter{0};

} // namespace

void QxSetSharingServerName(const char *name) {
    std::lock_guard<std::mutex> hold(g_nameLock);
    // A null name is stored as empty, and a longer one is cut to 39 characters plus the
    // terminator.
    std::snprintf(g_name, sizeof g_name, "%s", name != nullptr ? name : "");
}

// Copies under the lock instead of returning a pointer, so the caller's text cannot change while
// it is being read.
void QxSharingServerName(char *out, size_t capacity) {
    if (out == nullptr || capacity == 0)
        return;
    std::lock_guard<std::mutex> hold(g_nameLock);
    std::snprintf(out, capacity, "%s", g_name);
}

std::atomic<uint16_t> &QxSharingSaveCounter() { return g_saveCounter; }
