// The connection to one single-pass unit: the plain TCP socket that
// carries every command and reply, and, on an encrypted link, the TLS
// connection (port + 1) on which only codelines and image heads arrive.
//
// Threads: one caller at a time reads (the unit's busy flag), but a badge
// watchdog or a host reset may send while that caller waits, so sends are
// serialised here.  shutdown() wakes a waiting reader; the sockets and TLS
// objects go with the last holder of the record, never under a reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace netpod {

// Time-outs of the protocol in ms; tests shorten them.
struct Timeouts {
    std::atomic<int32_t> connect{11000};
    std::atomic<int32_t> reply{60000};
    std::atomic<int32_t> openReply{6000};
    std::atomic<int32_t> followUp{4444};  // every wait after the first of one receive
    std::atomic<int32_t> image{30000};
    std::atomic<int32_t> badge{1800000};
    std::atomic<int32_t> calibration{120000};
    std::atomic<int32_t> downloadEnd{660000};
    std::atomic<int32_t> plainPause{100};  // after the plain preamble
};
Timeouts &NetTimeouts();

// TLS set-up of a link, from the [NetPod] settings at each open.
struct TlsSettings {
    bool encrypted = true;  // plain only when the settings ask
    std::string caFile;     // empty: the system's store
};

class NetLink {
public:
    NetLink() = default;
    ~NetLink();
    NetLink(const NetLink &) = delete;
    NetLink &operator=(const NetLink &) = delete;

    // Connects the plain socket: 0, -3 (no answer within the connect
    // time-out or refused), -1 (no socket).
    int32_t connectPlain(const char *address, uint16_t port);
    // Connects and verifies the TLS link on port; 0 or -3.  The peer must
    // present a certificate that chains to the store and names the address
    // (IP or host name).
    int32_t connectTls(const char *address, uint16_t port, const TlsSettings &tls);

    // One send of the whole block; false when it did not all go.
    bool send(const void *data, size_t n);
    // Receives up to n bytes: the first wait up to timeoutMs (0: no limit),
    // every later wait the follow-up time-out.  Answers the count received.
    size_t recvPlain(void *data, size_t n, int32_t timeoutMs);
    // The same from the TLS link when encrypted, else from the plain one.
    size_t recvSecure(void *data, size_t n, int32_t timeoutMs);
    // Exactly n bytes or the link is marked broken: late bytes of a short
    // answer would be read as the next command's reply.
    bool recvExact(void *data, size_t n, int32_t timeoutMs, bool secure = false);

    bool encrypted() const { return ssl_ != nullptr; }
    bool open() const { return plain_ >= 0 && !broken_.load(); }
    // Marks the link unusable and wakes a reader; the record stays.
    void shutdown();
    // Fuzzers and tests: a connected plain socket of their own.
    void adoptPlain(int fd) { plain_ = fd; }

private:
    size_t recvLoop(int fd, SSL *ssl, uint8_t *data, size_t n, int32_t timeoutMs);

    int plain_ = -1;
    int tls_ = -1;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    std::mutex sendLock_;
    std::atomic<bool> broken_{false};
};

// This PC's own address: the host name resolved to its first IPv4
// address, else the host name; bounded to 19 characters.
std::string ClientAddress();
// The first IPv4 address of a name in dotted form; -109 when it does not
// resolve.
int32_t ResolveName(const char *name, char *out, size_t capacity);

} // namespace netpod
