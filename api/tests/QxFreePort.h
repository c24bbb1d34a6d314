// A loopback port pair (P plain, P + 1 TLS) for a simulated network unit:
// the kernel picks P, so programs that run at once never share one, as
// ports worked out from process ids could.
#ifndef QX_FREE_PORT_H
#define QX_FREE_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket bound to 127.0.0.1:port (0: any free port); -1 when it cannot be.
inline int QxBindLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// P with P .. P + 2 * pairs - 1 all free now (pairs units, each on the
// next pair); 0 when none was found. The probes are closed before the
// units bind: nothing connected to them, so they leave no TIME_WAIT.
inline int QxFreePortPair(int pairs = 1) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int first = QxBindLoopback(0);
        if (first < 0)
            return 0;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int port = 0;
        if (getsockname(first, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        int probes[8] = {first};
        int held = 1;
        while (port > 0 && held < 2 * pairs && held < 8 && port + held < 65536) {
            probes[held] = QxBindLoopback(port + held);
            if (probes[held] < 0)
                break;
            ++held;
        }
        for (int i = 0; i < held; ++i)
            close(probes[i]);
        if (port > 0 && held == 2 * pairs)
            return port;
    }
    return 0;
}

#endif
