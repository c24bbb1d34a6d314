// Arbitrary unit bytes into the QX120 IP readers: identify, the next
// document ('G', both sides), the image read and the badge read.  The bytes
// arrive on a connected socket whose unit end is then closed, so every read
// ends; nothing may crash or allocate past the image cap.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QxWin.h"
#include "ip/Qx120ipNet.h"
#include "services/QxNetSlots.h"

namespace {

// The reply bytes, at most what one socket buffer holds without a reader.
constexpr size_t kMaxInput = 60000;

template <class Read>
void Feed(const uint8_t *data, size_t size, Read read) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    const int bigger = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bigger, sizeof bigger);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &bigger, sizeof bigger);
    if (size > 0 && send(pair[0], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        close(pair[0]);
        close(pair[1]);
        return;
    }
    shutdown(pair[0], SHUT_WR);
    NetConnection_Qx120ip *c = nullptr;
    uint16_t handle = 0;
    if (NewNetConnection_Qx120ip(&c, &handle) == 0) {
        c->plainSocket = pair[1];
        read(handle);
        FreeNetConnection_Qx120ip(handle);  // closes pair[1]
    } else {
        close(pair[1]);
    }
    close(pair[0]);
}

void Free(HANDLE h) {
    if (h != nullptr)
        GlobalFree(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput)
        return 0;
    Feed(data, size, [](uint16_t h) {
        uint8_t identity[kQx120ipIdentityBytes];
        ETH_Inquiry_Qx120ip(h, identity);
    });
    Feed(data, size, [](uint16_t h) {
        char codeline[256];
        HANDLE front = nullptr, rear = nullptr;
        ETH_GetDocData_Qx120ip(h, codeline, sizeof codeline, 'X', &front, &rear);
        Free(front);
        Free(rear);
    });
    Feed(data, size, [](uint16_t h) {
        HANDLE front = nullptr, rear = nullptr;
        ETH_ReadImage_Qx120ip(h, 0, 'X', &front, &rear);
        Free(front);
        Free(rear);
    });
    Feed(data, size, [](uint16_t h) {
        char tracks[64];
        int16_t length = sizeof tracks;
        ReadBadgeTracks_Qx120ip(h, 0x60, &length, tracks);
    });
    return 0;
}
