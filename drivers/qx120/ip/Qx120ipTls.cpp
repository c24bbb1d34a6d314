/*
 * Runs the client side of TLS for a unit on an OpenSSL opened with dlopen, without including its
 * headers. BindOpenSsl_Qx120ip fills the shared table g_ssl under g_bindMutex; connect, read and
 * close copy that table under the lock and work on the copy, so no network wait holds the mutex.
 * Binding comes first, as Qx120ipTlsConnect answers -1 without it. Connect stores the context and
 * the SSL object in the connection record, Qx120ipTlsRead draws on them, and Qx120ipTlsClose frees
 * them, also after a connect that failed half way.
 */
#include "ip/Qx120ipTls.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

// OpenSSL 3 keeps the 1.0 calls as macros over these entry points.
constexpr uint64_t kInitLoadSslStrings = 0x00200000L;
// These values repeat OpenSSL's own, since its headers are not included, and must stay equal to
// them.
constexpr int kVerifyPeer = 0x01;
constexpr int kSslErrorWantRead = 2;
constexpr int kSslErrorWantWrite = 3;
constexpr int kDigestMax = 64;

// OpenSSL's types appear as void pointers here. dlsym checks no signature, so each pointer type
// has to match the library's real function by hand. A default-made table is all null, which
// UnbindLocked and the null tests in read and close rely on.
struct SslBinding {
    void *crypto = nullptr;
    void *ssl = nullptr;
    int (*initSsl)(uint64_t, const void *) = nullptr;
    const void *(*tls12ClientMethod)() = nullptr;
    void *(*ctxNew)(const void *) = nullptr;
    void (*ctxFree)(void *) = nullptr;
    int (*ctxLoadVerify)(void *, const char *, const char *) = nullptr;
    int (*ctxDefaultVerify)(void *) = nullptr;
    void (*ctxSetVerify)(void *, int, void *) = nullptr;
    void *(*sslNew)(void *) = nullptr;
    void (*sslFree)(void *) = nullptr;
    int (*setFd)(void *, int) = nullptr;
    int (*connect)(void *) = nullptr;
    int (*read)(void *, void *, int) = nullptr;
    int (*write)(void *, const void *, int) = nullptr;
    int (*pending)(const void *) = nullptr;
    int (*getError)(const void *, int) = nullptr;
    int (*shutdown)(void *) = nullptr;
    void *(*get0Param)(void *) = nullptr;
    long (*verifyResult)(const void *) = nullptr;
    void *(*peerCertificate)(const void *) = nullptr;
    int (*paramSetHost)(void *, const char *, size_t) = nullptr;
    int (*paramSetIp)(void *, const char *) = nullptr;
    int (*digest)(const void *, const void *, unsigned char *, unsigned int *) = nullptr;
    const void *(*sha256)() = nullptr;
    void (*x509Free)(void *) = nullptr;
    void *(*getRbio)(const void *) = nullptr;
    uint64_t (*bioNumberRead)(void *) = nullptr;
};

// Guards the table, the flag and both library names below.
std::mutex g_bindMutex;
SslBinding g_ssl;
bool g_bound = false;
std::string g_cryptoName = "libcrypto.so.3";
std::string g_sslName = "libssl.so.3";

// Stores null in f when the symbol is missing, so a failed bind leaves no stale pointer behind.
template <class F>
bool Bind(void *library, F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

// The caller must hold g_bindMutex. Handles are tested one by one, so this also cleans up after a
// bind that stopped half way. libssl goes first because it depends on libcrypto.
void UnbindLocked() {
    if (g_ssl.ssl != nullptr)
        dlclose(g_ssl.ssl);
    if (g_ssl.crypto != nullptr)
        dlclose(g_ssl.crypto);
    g_ssl = SslBinding{};
    g_bound = false;
}

// Hex digits of the setting, separators (':' and blanks) dropped, lower case.
std::string HexOf(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return out;
}

// OpenSSL writes on the socket itself (handshake, alerts): a unit that went
// away must not end the host with SIGPIPE.  The signal is held back on this
// thread for the call and a pending one is taken before it is let through.
class NoSigpipe {
public:
    NoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        // Must be asked before the signal is blocked and OpenSSL runs, to tell a SIGPIPE that was
        // already waiting from one raised during the call.
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    // Has to run on the thread that built the object, because the signal mask belongs to the
    // thread.
    ~NoSigpipe() {
        if (!blocked_)
            return;
        // A SIGPIPE pending from before is the host's and stays pending. Otherwise the zero
        // time-out takes what is there and returns at once when there is nothing.
        if (!wasPending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    // A copy would restore the saved mask a second time.
    NoSigpipe(const NoSigpipe &) = delete;
    NoSigpipe &operator=(const NoSigpipe &) = delete;

private:
    sigset_t pipe_{}, old_{};
    bool wasPending_ = false, blocked_ = false;
};

// A time-out of 0 or less waits without limit. A hang-up or socket error also counts as readable,
// so that the following read reports it.
bool WaitReadable(int socket, int32_t timeoutMs) {
    pollfd p{socket, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs <= 0 ? -1 : timeoutMs);
    return r > 0;
}

// The whole handshake within the reply wait, however the unit spaces it.
bool Handshake(const SslBinding &b, void *ssl, int socket) {
    using Clock = std::chrono::steady_clock;
    // Fixed once before the loop, so each round gets only what is left and a slow unit cannot
    // renew its time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kQx120ipReplyMs);
    for (;;) {
        const int r = b.connect(ssl);
        if (r == 1)
            return true;
        const int e = b.getError(ssl, r);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if ((e != kSslErrorWantRead && e != kSslErrorWantWrite) || left <= 0)
            return false;
        // OpenSSL names the direction it is stuck in, and waiting for the other one could stall or
        // spin. A poll that times out or is interrupted leads to one more connect attempt, after
        // which the time left is tested again.
        pollfd p{socket, static_cast<short>(e == kSslErrorWantRead ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

// Drops a current binding, so the new names count from the next BindOpenSsl_Qx120ip. Null brings
// back the default name for that library.
void Qx120ipSetOpenSslNames(const char *crypto, const char *ssl) {
    std::lock_guard<std::mutex> lock(g_bindMutex);
    UnbindLocked();
    g_cryptoName = crypto != nullptr ? crypto : "libcrypto.so.3";
    g_sslName = ssl != nullptr ? ssl : "libssl.so.3";
}

void Qx120ipUnbindOpenSsl() {
    std::lock_guard<std::mutex> lock(g_bindMutex);
    UnbindLocked();
}

bool Qx120ipTlsBound() {
    std::lock_guard<std::mutex> lock(g_bindMutex);
    return g_bound;
}

int32_t BindOpenSsl_Qx120ip() {
    std::lock_guard<std::mutex> lock(g_bindMutex);
    // Repeated calls keep the existing binding and its handles.
    if (g_bound)
        return 0;
    UnbindLocked();
    // The system's OpenSSL, not a copy beside the library.
    g_ssl.crypto = dlopen(g_cryptoName.c_str(), RTLD_NOW | RTLD_LOCAL);
    g_ssl.ssl = g_ssl.crypto != nullptr ? dlopen(g_sslName.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (g_ssl.crypto == nullptr || g_ssl.ssl == nullptr) {
        UnbindLocked();
        return -17;
    }
    void *s = g_ssl.ssl;
    void *c = g_ssl.crypto;
    // The &= form looks up each symbol even after a miss; a single miss makes the whole bind fail.
    // SSL_get1_peer_certificate exists from OpenSSL 3 on, so a 1.1 library ends in -17.
    bool all = true;
    all &= Bind(s, g_ssl.initSsl, "OPENSSL_init_ssl");
    all &= Bind(s, g_ssl.tls12ClientMethod, "TLSv1_2_client_method");
    all &= Bind(s, g_ssl.ctxNew, "SSL_CTX_new");
    all &= Bind(s, g_ssl.ctxFree, "SSL_CTX_free");
    all &= Bind(s, g_ssl.ctxLoadVerify, "SSL_CTX_load_verify_locations");
    all &= Bind(s, g_ssl.ctxDefaultVerify, "SSL_CTX_set_default_verify_paths");
    all &= Bind(s, g_ssl.ctxSetVerify, "SSL_CTX_set_verify");
    all &= Bind(s, g_ssl.sslNew, "SSL_new");
    all &= Bind(s, g_ssl.sslFree, "SSL_free");
    all &= Bind(s, g_ssl.setFd, "SSL_set_fd");
    all &= Bind(s, g_ssl.connect, "SSL_connect");
    all &= Bind(s, g_ssl.read, "SSL_read");
    all &= Bind(s, g_ssl.write, "SSL_write");
    all &= Bind(s, g_ssl.pending, "SSL_pending");
    all &= Bind(s, g_ssl.getError, "SSL_get_error");
    all &= Bind(s, g_ssl.shutdown, "SSL_shutdown");
    all &= Bind(s, g_ssl.get0Param, "SSL_get0_param");
    all &= Bind(s, g_ssl.verifyResult, "SSL_get_verify_result");
    all &= Bind(s, g_ssl.peerCertificate, "SSL_get1_peer_certificate");
    all &= Bind(c, g_ssl.paramSetHost, "X509_VERIFY_PARAM_set1_host");
    all &= Bind(c, g_ssl.paramSetIp, "X509_VERIFY_PARAM_set1_ip_asc");
    all &= Bind(c, g_ssl.digest, "X509_digest");
    all &= Bind(c, g_ssl.sha256, "EVP_sha256");
    all &= Bind(c, g_ssl.x509Free, "X509_free");
    all &= Bind(s, g_ssl.getRbio, "SSL_get_rbio");
    all &= Bind(c, g_ssl.bioNumberRead, "BIO_number_read");
    if (!all) {
        UnbindLocked();
        return -17;
    }
    g_bound = true;
    return 0;
}

Qx120ipTlsSettings Qx120ipReadTlsSettings() {
    Qx120ipTlsSettings s;
    // Plain mode stays off unless the value is found and reads as "True" or "1".
    char value[kIniFlagBuffer] = {};
    if (ReadIniValue("QX120", "Qx120ip_AllowPlain", value, sizeof value) == 1)
        s.allowPlain = IniFlag(value, "True", 4) || IniFlag(value, "1", 1);
    ReadIniValue("QX120", "Qx120ip_TlsCaFile", s.caFile, sizeof s.caFile);
    ReadIniValue("QX120", "Qx120ip_TlsFingerprint", s.fingerprint, sizeof s.fingerprint);
    return s;
}

int32_t Qx120ipTlsConnect(NetConnection_Qx120ip &c, int socket, const char *address,
                          const Qx120ipTlsSettings &settings) {
    SslBinding b;
    {
        std::lock_guard<std::mutex> lock(g_bindMutex);
        if (!g_bound)
            return -1;
        b = g_ssl;
    }
    b.initSsl(kInitLoadSslStrings, nullptr);
    // This method fixes the protocol at TLS 1.2.
    c.method = b.tls12ClientMethod();
    c.sslContext = b.ctxNew(c.method);
    if (c.sslContext == nullptr) {
        std::printf("Inizializzazione SSL failed !!!\n");
        return -1;
    }
    const std::string wanted = HexOf(settings.fingerprint);
    // A fingerprint names the unit's own certificate: a self-signed one is
    // then fine, and the chain is not asked for.
    if (wanted.empty()) {
        const bool loaded = settings.caFile[0] != '\0' ? b.ctxLoadVerify(c.sslContext, settings.caFile, nullptr) == 1
                                                       : b.ctxDefaultVerify(c.sslContext) == 1;
        if (!loaded) {
            TraceText("ETH_Open_Qx120ip - TLS: CA file %s not loaded", settings.caFile);
            return -3;
        }
        // Without this call a client context accepts any certificate, which is the state the
        // fingerprint path leaves it in until its own comparison below.
        b.ctxSetVerify(c.sslContext, kVerifyPeer, nullptr);
    }
    c.ssl = b.sslNew(c.sslContext);
    if (c.ssl == nullptr)
        return -1;
    if (wanted.empty()) {
        void *param = b.get0Param(c.ssl);
        in_addr ip{};
        const int set = inet_pton(AF_INET, address, &ip) == 1 ? b.paramSetIp(param, address)
                                                               : b.paramSetHost(param, address, 0);
        if (set != 1)
            return -3;
    }
    // SSL_set_fd does not hand over the socket: freeing the SSL object leaves it open.
    // c.tlsSocket, on which Qx120ipTlsRead waits, is not set here.
    b.setFd(c.ssl, socket);
    NoSigpipe quiet;
    // The socket does not block from here on: the handshake and every read
    // wait in poll() against a deadline, never inside OpenSSL on a record
    // that trickles in.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL, 0) | O_NONBLOCK);
    if (!Handshake(b, c.ssl, socket)) {
        TraceText("ETH_Open_Qx120ip - TLS: handshake or verification failed (%ld)", b.verifyResult(c.ssl));
        return -3;
    }
    // The handshake has accepted any certificate on this path, so this comparison is the peer
    // check and must pass before 0 is returned.
    if (!wanted.empty()) {
        void *cert = b.peerCertificate(c.ssl);
        unsigned char md[kDigestMax];
        unsigned int n = 0;
        const bool digested = cert != nullptr && b.digest(cert, b.sha256(), md, &n) == 1;
        // The "get1" call returned a reference of our own, which has to be released.
        if (cert != nullptr)
            b.x509Free(cert);
        std::string got;
        char hex[3];
        for (unsigned int i = 0; digested && i < n; ++i) {
            // Two lower-case digits per byte, as HexOf leaves them: 0x0C gives "0c". SHA-256
            // yields 32 bytes, so the setting must hold exactly 64 hex digits; a prefix does not
            // match.
            std::snprintf(hex, sizeof hex, "%02x", md[i]);
            got += hex;
        }
        if (!digested || got != wanted) {
            TraceText("ETH_Open_Qx120ip - TLS: the unit's certificate is not the one set");
            return -3;
        }
    }
    return 0;
}

// After an unbind the pointers are null and the frees are skipped. Clearing the fields makes a
// second close harmless and lets a later read answer -1.
void Qx120ipTlsClose(NetConnection_Qx120ip &c) {
    SslBinding b;
    {
        std::lock_guard<std::mutex> lock(g_bindMutex);
        b = g_ssl;
    }
    NoSigpipe quiet;
    if (c.ssl != nullptr && b.sslFree != nullptr)
        b.sslFree(c.ssl);
    if (c.sslContext != nullptr && b.ctxFree != nullptr)
        b.ctxFree(c.sslContext);
    c.ssl = nullptr;
    c.sslContext = nullptr;
}

int32_t Qx120ipTlsRead(NetConnection_Qx120ip &c, void *buffer, int32_t length, int32_t firstTimeoutMs) {
    SslBinding b;
    {
        std::lock_guard<std::mutex> lock(g_bindMutex);
        b = g_ssl;
    }
    // A length of 0 answers 0 even without a connection; a negative one answers -1.
    if (c.ssl == nullptr || b.read == nullptr || length <= 0)
        return length == 0 ? 0 : -1;
    using Clock = std::chrono::steady_clock;
    auto *out = static_cast<uint8_t *>(buffer);
    int32_t got = 0;
    int32_t wait = firstTimeoutMs;
    // As on the plain socket: the whole field within a bound of its length,
    // from its first byte on the wire.  A record sent a byte at a time
    // yields nothing to read until its end, so the raw bytes start the clock.
    const int32_t bound = Qx120ipMessageBoundMs(Qx120ipTlsWireLength(length));
    bool started = false;
    Clock::time_point deadline{};
    NoSigpipe quiet;
    while (got < length) {
        if (started) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            // Each wait ends at the gap limit or the deadline, whichever is nearer. The time left
            // is above 0 here, so WaitReadable never takes it as endless.
            wait = left < kQx120ipGapMs ? static_cast<int32_t>(left) : kQx120ipGapMs;
        }
        // Decrypted bytes may already sit inside OpenSSL, where poll() cannot see them: after 40
        // bytes of a 100-byte record, 60 are pending while the socket may be silent.
        if (b.pending(c.ssl) <= 0 && !WaitReadable(c.tlsSocket, wait))
            break;
        // The socket does not block: a record still partial answers "want
        // read", and the wait goes back to the deadline.
        void *wire = b.getRbio(c.ssl);
        const uint64_t before = wire != nullptr ? b.bioNumberRead(wire) : 0;
        const int r = b.read(c.ssl, out + got, length - got);
        const uint64_t raw = wire != nullptr ? b.bioNumberRead(wire) - before : 0;
        // Bytes buffered by an earlier call give r > 0 with raw at 0, so either sign starts the
        // clock. It starts once and is not moved by later pieces.
        if (!started && (raw > 0 || r > 0)) {
            started = true;
            deadline = Clock::now() + std::chrono::milliseconds(bound);
        }
        if (r <= 0) {
            const int e = b.getError(c.ssl, r);
            if (e == kSslErrorWantRead || e == kSslErrorWantWrite)
                continue;
            // A closed or failed connection ends the read with the count so far, 0 if nothing
            // came, so callers must compare it with length.
            break;
        }
        got += r;
    }
    return got;
}
