// libFuzzer target: a sharing server's answers to 'I', 'G' and 'i' as the
// client reads them.  The input is what the server sends, over a socket
// pair; the writer closes its end after it, so a short answer ends at
// once instead of after the follow-up wait.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "QxWin.h"
#include "ShareClient.h"
#include "ShareLink.h"

using namespace qxshare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    std::shared_ptr<ShareConn> rec;
    uint16_t slot = 0;
    if (EthSlotAlloc(&rec, &slot) != 0) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    rec->fd.store(sv[0]);
    // The first byte picks the command and its side and mode.
    const uint8_t pick = data[0];
    std::thread server([&] {
        uint8_t sink[64];
        size_t sent = 1;
        while (sent < size) {
            const ssize_t n = send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        shutdown(sv[1], SHUT_WR);
        while (recv(sv[1], sink, sizeof sink, 0) > 0) {
        }
    });
    const char side = "FBXN"[pick & 3];
    const int16_t mode = (pick & 4) != 0 ? 41 : 5;
    HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
    char codeline[256], t[6][256];
    BYTE cfg[4];
    switch ((pick >> 3) % 3) {
    case 0:
        ETH_Identify(slot, cfg, t[0], t[1], t[2], t[5], t[3], t[4]);
        break;
    case 1:
        ETH_GetDocData(slot, side, mode, 5, 11, nullptr, 0, 0, 1, codeline, &f, &b, &f2, &b2, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
        break;
    default:
        ETH_ReadImage(slot, 0, side, mode, &f, &b, &f2, &b2);
        break;
    }
    for (HANDLE h : {f, b, f2})
        if (h != nullptr)
            GlobalFree(h);
    ETH_Close(slot);
    shutdown(sv[1], SHUT_RDWR);
    server.join();
    close(sv[1]);
    return 0;
}
