// A network unit on loopback for the encrypted links of the network
// clients: a plain port P and a TLS port P + 1 served by OpenSSL, whose
// script answers the client's blocks and may drip a protected field onto
// the TLS link a raw byte at a time (the record is made whole, then sent
// in pieces, so the client has nothing to decrypt until the last byte).
#ifndef TLS_DRIP_PEER_H
#define TLS_DRIP_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class TlsDripPeer {
public:
    TlsDripPeer(const std::string &certPem, const std::string &keyPem) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO *c = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
        BIO *k = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
        X509 *cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(c);
        BIO_free(k);
        for (int attempt = 0; attempt < 64 && tlsListen_ < 0; ++attempt) {
            plainListen_ = Listen(0);
            port_ = PortOf(plainListen_);
            tlsListen_ = port_ != 0xFFFF ? Listen(static_cast<uint16_t>(port_ + 1)) : -1;
            if (tlsListen_ < 0)
                close(plainListen_);
        }
    }
    ~TlsDripPeer() {
        stop_.store(true);
        for (int fd : {plain_.load(), tls_.load()})
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
        shutdown(plainListen_, SHUT_RDWR);
        shutdown(tlsListen_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (ssl_ != nullptr)
            SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        for (int fd : {plain_.load(), tls_.load(), plainListen_, tlsListen_})
            if (fd >= 0)
                close(fd);
    }
    TlsDripPeer(const TlsDripPeer &) = delete;
    TlsDripPeer &operator=(const TlsDripPeer &) = delete;

    bool listening() const { return tlsListen_ >= 0; }
    uint16_t port() const { return port_; }

    // The unit's side, on a thread of its own.
    void Run(std::function<void(TlsDripPeer &)> script) {
        thread_ = std::thread([this, script] { script(*this); });
    }

    // ---- steps of a script ----
    bool AcceptPlain() { return (plain_ = accept(plainListen_, nullptr, nullptr)) >= 0; }
    bool AcceptTls() {
        tls_ = accept(tlsListen_, nullptr, nullptr);
        if (tls_ < 0)
            return false;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, tls_);
        return SSL_accept(ssl_) == 1;
    }
    // n bytes from the plain link (the client's block), into *got when given.
    bool Expect(size_t n, std::vector<uint8_t> *got = nullptr) {
        std::vector<uint8_t> b(n);
        for (size_t have = 0; have < n;) {
            const ssize_t r = recv(plain_, b.data() + have, n - have, 0);
            if (r <= 0)
                return false;
            have += static_cast<size_t>(r);
        }
        if (got != nullptr)
            *got = b;
        return true;
    }
    bool SendPlain(const std::vector<uint8_t> &bytes) {
        return send(plain_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The bytes as TLS records, sent a raw byte every pauseMs until all are
    // out, the peer went away or the test ends.  The raw bytes sent.
    size_t DripTls(const std::vector<uint8_t> &bytes, int pauseMs) {
        BIO *records = BIO_new(BIO_s_mem());
        BIO_up_ref(records);
        SSL_set0_wbio(ssl_, records);
        SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        char *wire = nullptr;
        const long n = BIO_get_mem_data(records, &wire);
        const std::vector<uint8_t> raw(wire, wire + n);
        BIO_free(records);
        size_t sent = 0;
        for (uint8_t b : raw) {
            if (stop_.load() || send(tls_, &b, 1, MSG_NOSIGNAL) != 1)
                break;
            ++sent;
            for (int slept = 0; slept < pauseMs && !stop_.load(); slept += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sent;
    }
    // New TLS connections are refused from now on.
    void CloseTlsPort() { shutdown(tlsListen_, SHUT_RDWR); }
    // Waits until the client closes its plain link (or the test ends).
    void AwaitClose() {
        uint8_t b[64];
        while (!stop_.load() && recv(plain_, b, sizeof b, 0) > 0) {
        }
    }

private:
    static int Listen(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static uint16_t PortOf(int fd) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return 0xFFFF;
        return ntohs(a.sin_port);
    }

    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    int plainListen_ = -1, tlsListen_ = -1;
    std::atomic<int> plain_{-1}, tls_{-1};  // the destructor wakes the script's waits
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif // TLS_DRIP_PEER_H
