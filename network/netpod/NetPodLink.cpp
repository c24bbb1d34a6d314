/*
 * Carries the bytes between host and unit over two TCP connections, one plain and one under TLS.
 * Both are dialled with a time-out, and the TLS one is kept only after the unit's certificate has
 * been verified. All reads pass through one loop that holds a whole message to a deadline. A short
 * exact read marks the link broken, which wakes threads waiting on either socket, while the
 * descriptors are closed only when the object is destroyed. The timeouts are shared by all links,
 * and helpers for IPv4 names and the host's own address complete it.
 */
#include "NetPodLink.h"

#include "NetDeadline.h"
#include "services/QxTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netpod {

Timeouts &NetTimeouts() {
    static Timeouts t;
    return t;
}

namespace {

// IPv4 address of a dotted text or a name; false when neither.
bool Resolve(const char *address, sockaddr_in *out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    // A dotted address is taken directly, and only other text costs a name lookup.
    if (inet_pton(AF_INET, address, &out->sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    // The hints ask for IPv4 alone, so the cast holds. Of several addresses the first is used.
    out->sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// A connected TCP socket, or -1 (time-out, refused, no route) with *refused
// telling a refusal apart.
int Dial(const char *address, uint16_t port, int32_t timeoutMs, bool *refused) {
    *refused = false;
    sockaddr_in to;
    // An address that cannot be resolved counts as a refusal, so connectPlain answers 1 for it and
    // not the -3 of a time-out.
    if (address == nullptr || !Resolve(address, &to)) {
        *refused = true;
        return -1;
    }
    to.sin_port = htons(port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -2;
    int flags = fcntl(fd, F_GETFL, 0);
    // A blocking connect would wait as long as the system likes. Without blocking, poll sets the
    // limit, and a time-out of zero or less waits without one.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        r = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
        if (r == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            // The socket also becomes writable when the connection fails, so the real outcome has
            // to be fetched from it.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
            *refused = err != 0;
        } else {
            r = -1;
        }
    } else if (r != 0) {
        *refused = true;
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    // Blocking mode is restored because the send loop relies on it: a full send buffer then waits
    // and does not fail.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// SSL_connect on a socket that does not block, the whole handshake within
// the connect time-out however the unit spaces it: 1 when done.
int Handshake(SSL *ssl, int fd, int32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = SSL_connect(ssl);
        if (r == 1)
            return 1;
        const int e = SSL_get_error(ssl, r);
        // The time left is worked out anew in each turn, so many small waits cannot add up to more
        // than the time-out. When poll runs out or is interrupted, SSL_connect is tried once more
        // before the loop gives up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left <= 0)
            return r;
        pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return r;
    }
}

} // namespace

// The session's socket BIO does not own its descriptor, so tls_ has to be closed separately after
// the session is freed.
NetLink::~NetLink() {
    if (ssl_ != nullptr)
        SSL_free(ssl_);
    if (ctx_ != nullptr)
        SSL_CTX_free(ctx_);
    if (tls_ >= 0)
        ::close(tls_);
    if (plain_ >= 0)
        ::close(plain_);
}

// Returns 0 when connected, 1 when refused or not resolved, -3 on a time-out, and -1 when no
// socket could be made.
int32_t NetLink::connectPlain(const char *address, uint16_t port) {
    bool refused = false;
    plain_ = Dial(address, port, NetTimeouts().connect.load(), &refused);
    if (plain_ == -2) {
        plain_ = -1;
        return -1;
    }
    if (plain_ < 0)
        return refused ? 1 : -3;
    return 0;
}

int32_t NetLink::connectTls(const char *address, uint16_t port, const TlsSettings &tls) {
    bool refused = false;
    tls_ = Dial(address, port, NetTimeouts().connect.load(), &refused);
    if (tls_ < 0) {
        tls_ = -1;
        TraceText("NetPod - TLS port %u not reached", port);
        return -3;
    }
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr)
        return -1;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    // With peer verification on and no callback, a certificate that does not lead to a known
    // authority ends the handshake.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    int stored = tls.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                    : SSL_CTX_load_verify_locations(ctx_, tls.caFile.c_str(), nullptr);
    if (stored != 1) {
        TraceText("NetPod - TLS: the CA file cannot be read");
        return -3;
    }
    SSL *ssl = SSL_new(ctx_);
    if (ssl == nullptr)
        return -1;
    in_addr ip;
    // The certificate must also name the unit that was dialled, as an IP entry or as a host name.
    // The name is sent to the unit only in the second case, since that TLS extension does not
    // carry addresses.
    if (inet_pton(AF_INET, address, &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address);
    } else {
        SSL_set1_host(ssl, address);
        SSL_set_tlsext_host_name(ssl, address);
    }
    SSL_set_fd(ssl, tls_);
    // The socket does not block from here on: the handshake and every read
    // wait in poll() against a deadline, never inside OpenSSL on a record
    // that trickles in.
    fcntl(tls_, F_SETFL, fcntl(tls_, F_GETFL, 0) | O_NONBLOCK);
    int r;
    {
        // A unit that drops the handshake must not end the host with
        // SIGPIPE: TLS writes cannot pass MSG_NOSIGNAL.
        sigset_t pipe, old;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old);
        r = Handshake(ssl, tls_, NetTimeouts().connect.load());
        timespec none{0, 0};
        // A signal raised while blocked is still pending and would strike once the old mask
        // returns, so it is taken off here without waiting.
        while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    long verified = SSL_get_verify_result(ssl);
    if (r != 1 || verified != X509_V_OK) {
        TraceText("NetPod - TLS handshake refused (%s)",
                  verified != X509_V_OK ? X509_verify_cert_error_string(verified) : "no handshake");
        ERR_clear_error();
        SSL_free(ssl);
        return -3;
    }
    // Stored only after verification, so a session in ssl_ is a verified one. Earlier failures
    // free it locally.
    ssl_ = ssl;
    return 0;
}

bool NetLink::send(const void *data, size_t n) {
    if (!open())
        return false;
    // Held for the whole message, so that blocks from two threads cannot mix when a send takes
    // only part of one.
    std::lock_guard<std::mutex> hold(sendLock_);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        ssize_t s = ::send(plain_, p, n, MSG_NOSIGNAL);
        if (s <= 0) {
            if (s < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += s;
        n -= static_cast<size_t>(s);
    }
    return true;
}

size_t NetLink::recvLoop(int fd, SSL *ssl, uint8_t *data, size_t n, int32_t timeoutMs) {
    size_t got = 0;
    // A peer that drips its bytes gets the message's deadline, not a new
    // wait per byte.  It counts what comes on the wire: a TLS record sent a
    // byte at a time yields nothing to read until its last byte.
    qxnet::MessageDeadline deadline(ssl != nullptr ? qxnet::TlsWireLength(n) : n, timeoutMs,
                                    NetTimeouts().followUp.load());
    while (got < n && !broken_.load()) {
        const int32_t wait = deadline.NextWaitMs();
        if (wait == 0) {
            TraceText("NetPod - %zu of %zu bytes past the message's deadline", got, n);
            break;
        }
        // Bytes that OpenSSL has already decrypted do not make the socket readable, so polling for
        // them could wait in vain.
        if (ssl == nullptr || SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR)
                continue;
            if (r != 1)
                break;
        }
        ssize_t r;
        if (ssl != nullptr) {
            // The TLS socket does not block: a record still partial answers
            // "want read", and the wait goes back to the deadline.
            BIO *wire = SSL_get_rbio(ssl);
            const uint64_t before = wire != nullptr ? BIO_number_read(wire) : 0;
            r = SSL_read(ssl, data + got, static_cast<int>(std::min<size_t>(n - got, 1 << 30)));
            const uint64_t raw = wire != nullptr ? BIO_number_read(wire) - before : 0;
            deadline.Received(static_cast<size_t>(raw) + (r > 0 ? static_cast<size_t>(r) : 0));
            if (r <= 0) {
                int e = SSL_get_error(ssl, static_cast<int>(r));
                ERR_clear_error();
                if (e == SSL_ERROR_WANT_READ)
                    continue;
                break;
            }
        } else {
            r = ::recv(fd, data + got, n - got, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            deadline.Received(static_cast<size_t>(r));
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t NetLink::recvPlain(void *data, size_t n, int32_t timeoutMs) {
    if (!open())
        return 0;
    return recvLoop(plain_, nullptr, static_cast<uint8_t *>(data), n, timeoutMs);
}

// Without a TLS session the same bytes come on the plain link, so callers use one call for both
// cases.
size_t NetLink::recvSecure(void *data, size_t n, int32_t timeoutMs) {
    if (ssl_ == nullptr)
        return recvPlain(data, n, timeoutMs);
    if (!open())
        return 0;
    return recvLoop(tls_, ssl_, static_cast<uint8_t *>(data), n, timeoutMs);
}

bool NetLink::recvExact(void *data, size_t n, int32_t timeoutMs, bool secure) {
    size_t got = secure ? recvSecure(data, n, timeoutMs) : recvPlain(data, n, timeoutMs);
    if (got == n)
        return true;
    TraceText("NetPod - %zu of %zu bytes: link marked broken", got, n);
    shutdown();
    return false;
}

// Only the first call acts. The sockets are shut down and not closed, because another thread may
// still be polling them and a closed number could be reused.
void NetLink::shutdown() {
    if (broken_.exchange(true))
        return;
    if (plain_ >= 0)
        ::shutdown(plain_, SHUT_RDWR);
    if (tls_ >= 0)
        ::shutdown(tls_, SHUT_RDWR);
}

std::string ClientAddress() {
    // One byte is held back from gethostname, so a cut name still ends in zero.
    char host[33] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return "127.0.0.1";
    char dotted[20] = {};
    if (ResolveName(host, dotted, sizeof dotted) == 0)
        return dotted;
    return std::string(host).substr(0, 19);
}

int32_t ResolveName(const char *name, char *out, size_t capacity) {
    sockaddr_in a;
    if (name == nullptr || *name == 0 || !Resolve(name, &a))
        return -109;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    if (out != nullptr && capacity > 0) {
        std::strncpy(out, text, capacity - 1);
        // strncpy adds no terminator when the text fills the space, so it is set here. A null out
        // merely tests whether the name resolves.
        out[capacity - 1] = 0;
    }
    return 0;
}

} // namespace netpod
