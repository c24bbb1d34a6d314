// What the export layer keeps for the network-sharing client (model 171)
// and the client reads: the network name of the PC that shares its QX170,
// and the counter that numbers the client's saved image files.
#ifndef QX_SHARING_STATE_H
#define QX_SHARING_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// The name set by QXSetNetworkName(171, ...); empty when none.  At most 39
// characters are kept.
void QxSetSharingServerName(const char *name);
// Copies the name (NUL-terminated, cut to capacity - 1).
void QxSharingServerName(char *out, size_t capacity);

// Set to 0 when a run starts on model 171; counted up by the client after
// each document whose images were all saved.
std::atomic<uint16_t> &QxSharingSaveCounter();

#endif // QX_SHARING_STATE_H
