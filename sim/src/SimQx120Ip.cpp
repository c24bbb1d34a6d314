/*
 * Runs a simulated network document scanner inside the host's own process, on a loopback port P
 * for the dialogue and P + 1 for TLS. listen() opens the ports and starts acceptLoop(), which
 * gives each connection a thread in serve(); that reads the data mode and the open request, then
 * hands one block at a time to command(). During a run, feederLoop() moves documents through
 * scanNext() from feeder_ to ready_, where the 'G' command takes them, and last_ keeps the latest
 * one for the 'c' and 'i' commands. These threads share their queues and run state under mutex_,
 * so code that holds it must not call a method that locks it again. stop() ends the threads in a
 * fixed order before it closes the ports.
 */
#include "SimQx120Ip.h"

#include "SimQx120.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace qxsim {

namespace {

// The first bytes of an image block, sent through sendProtected; what follows goes over the plain
// socket. For an 8-bit image this covers the 1064 bytes of header and palette and the first 136
// pixels.
constexpr uint32_t kHead = 1200;
constexpr uint16_t kJam = 3;       // the unit's code for a jammed document
constexpr uint16_t kEnd = 1;       // no more documents
constexpr uint16_t kDoubleFeed = 7;
constexpr size_t kReady = 2;       // documents the unit scans ahead of the host
constexpr int kSlice = 100;        // ms between looks at the stop flag

// Little-endian, and only the low 16 bits of v are kept: 1200 (0x04B0) is stored as B0 04.
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian as well: 1064 (0x0428) is stored as 28 04 00 00.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// ---- certificates ----------------------------------------------------------------------------------------------

struct Pki {
    // The destructor frees these on every way out of listen(), early returns included. The TLS
    // context holds its own references to the certificate and key it was given, so it outlives
    // this struct.
    EVP_PKEY *caKey = nullptr, *key = nullptr;
    X509 *ca = nullptr, *cert = nullptr;
    ~Pki() {
        X509_free(ca);
        X509_free(cert);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(key);
    }
};

// The context tells OpenSSL which certificate is the issuer and which the subject. False means
// that the value could not be turned into an extension.
bool addExt(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // The certificate takes a copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return true;
}

// A null issuer gives a self-signed certificate: x then names itself as issuer, and issuerKey must
// be the private half of key, or the signature will not verify. san is used for a non-CA
// certificate only.
X509 *makeCert(EVP_PKEY *key, const char *cn, X509 *issuer, EVP_PKEY *issuerKey, long serial, bool isCa,
               const char *san) {
    X509 *x = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from an hour ago, so that a small difference between clocks does not make the
    // certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509 *self = issuer ? issuer : x;
    if (isCa) {
        addExt(x, self, NID_basic_constraints, "critical,CA:TRUE");
        addExt(x, self, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(x, self, NID_basic_constraints, "CA:FALSE");
        if (san) addExt(x, self, NID_subject_alt_name, san);
    }
    // The signature covers all the fields above, so it has to come last; a field changed after it
    // would invalidate the certificate.
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
}

// ---- sockets -------------------------------------------------------------------------------------------------------

int listenOn(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int one = 1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT, for instance
    // when a unit is restarted on the same port.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Loopback only: the simulated unit cannot be reached from another machine.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Needed when the port asked for was 0: the system chose one at bind, and only the socket knows
// it.
uint16_t portOf(int s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

} // namespace

// ---- images ---------------------------------------------------------------------------------------------------------

Qx120IpImage qx120IpImage(const DocumentImage &doc, char side, int scanMode) {
    // The mode gives both depth and resolution. Mode 1 is 1-bit, 2 and 3 are 4-bit, 10 to 13 are
    // colour and the rest 8-bit; 2, 4, 10 and 12 have columns of 432 pixels, the others 864.
    const bool low = scanMode == 2 || scanMode == 4 || scanMode == 10 || scanMode == 12;
    const bool colour = scanMode >= 10 && scanMode <= 13;
    const int bits = scanMode == 1 ? 1 : (scanMode == 2 || scanMode == 3) ? 4 : colour ? 24 : 8;
    const uint32_t n = low ? 432 : 864;
    const uint32_t step = low ? 2 : 1;
    uint32_t lines = 0;
    const std::vector<uint8_t> grey = qx120Plane(doc, side, &lines);
    std::vector<uint8_t> planes;
    if (colour) {
        uint32_t triples = 0;
        // halfRate stays false so that there is one triple for each grey line: at() uses the same
        // line number for both planes.
        planes = qx120Colour(doc, side, false, &triples);
    }
    // At low resolution every second line is used, and an odd last line is dropped: 1001 lines
    // give 500 columns.
    const uint32_t columns = lines / step;
    // Pixel k (from the bottom) of channel c of raw column i: the front's
    // first column is the document's right end, the rear's its left end.
    auto at = [&](uint32_t i, uint32_t k, int c) -> uint8_t {
        // With 1000 columns, raw column 0 of the front reads scan column 999, while raw column 0
        // of the rear reads scan column 0.
        const uint32_t col = side == 'F' ? columns - 1 - i : i;
        const uint32_t line = col * step;
        const uint32_t px = k * step;
        if (px >= 848) return 24;  // the transport above the 848-pixel scan
        if (colour) return planes[(static_cast<size_t>(line) * 3 + static_cast<size_t>(c)) * 848 + px];
        return grey[static_cast<size_t>(line) * 848 + px];
    };
    // Bytes per raw column, which is a row of the DIB and so must be a multiple of 4. 864 pixels
    // take 108 bytes at 1 bit, 432 at 4 bits, 864 at 8 bits and 2592 in colour; at low resolution
    // these are halved, except that 1-bit has no low mode.
    uint32_t columnBytes = 0, columnPixels = n;
    switch (bits) {
    case 1: columnBytes = ((n + 31) & ~31u) / 8; break;
    case 4: columnBytes = n / 2; break;
    case 8: columnBytes = n; break;
    default: columnBytes = 3 * n; break;
    }
    const uint32_t paletteEntries = bits <= 8 ? (1u << bits) : 0;
    // Where the pixels start: 48 for 1-bit, 104 for 4-bit, 1064 for 8-bit and 40 for colour, which
    // has no palette.
    const uint32_t offset = 40 + paletteEntries * 4;
    Qx120IpImage out;
    out.columns = columns;
    out.columnPixels = columnPixels;
    // Zero-filled on purpose: header fields not set below stay 0, and the 1-bit and 4-bit cases
    // only OR bits into their bytes.
    out.block.assign(offset + static_cast<size_t>(columnBytes) * columns, 0);
    uint8_t *h = out.block.data();
    put32(h, 40);
    // The DIB lies on its side: its width is the height of a scan column, and its height is the
    // number of columns.
    put32(h + 4, columnPixels);
    put32(h + 8, columns);
    put16(h + 12, 1);
    put16(h + 14, static_cast<uint32_t>(bits));
    put32(h + 20, columnBytes * columns);
    // Pixels per metre: 3937 is 100 dpi and 7874 is 200 dpi.
    put32(h + 24, low ? 3937 : 7874);
    put32(h + 28, low ? 3937 : 7874);
    put32(h + 32, paletteEntries);
    for (uint32_t e = 0; e < paletteEntries; ++e) {
        // Spreads the palette over the full grey range: 0 and 255 for two entries, steps of 17 up
        // to 15 * 17 = 255 for sixteen, and the index itself for 256.
        const uint8_t v = static_cast<uint8_t>(paletteEntries == 2 ? e * 255 : paletteEntries == 16 ? e * 17 : e);
        h[40 + e * 4] = h[41 + e * 4] = h[42 + e * 4] = v;
    }
    uint8_t *px = h + offset;
    for (uint32_t i = 0; i < columns; ++i) {
        uint8_t *col = px + static_cast<size_t>(i) * columnBytes;
        for (uint32_t k = 0; k < n; ++k) {
            switch (bits) {
            case 1:
                // The leftmost pixel is the highest bit: pixel 10 is bit 0x20 of byte 1. The
                // filler value 24 is below 128, so the strip above the scan comes out black.
                if (at(i, k, 0) >= 128) col[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
                break;
            case 4:
                // The even pixel goes into the low half of the byte and the odd one into the high
                // half: greys 0xA0 and 0x30 at pixels 0 and 1 give 0x3A.
                col[k / 2] |= static_cast<uint8_t>((at(i, k, 0) >> 4) << ((k & 1) ? 4 : 0));
                break;
            case 8:
                col[k] = at(i, k, 0);
                break;
            default:
                // Colour is stored by plane within a column, not by pixel: n bytes of blue, then n
                // of green, then n of red. Pixel 5 of a column of 864 is at bytes 5, 869 and 1733.
                for (int c = 0; c < 3; ++c) col[static_cast<size_t>(c) * n + k] = at(i, k, c);
                break;
            }
        }
    }
    return out;
}

// ---- sessions -------------------------------------------------------------------------------------------------------

struct Qx120IpUnit::Session {
    // The dialogue's socket. Commands, status words, lengths and the bulk of an image use it even
    // in an encrypted session; tls carries only what goes through sendProtected.
    int plain = -1;
    int tls = -1;
    SSL *ssl = nullptr;
    bool encrypted = false;
    // Guards the two descriptors between shut(), which stop() calls from another thread, and
    // serve(), which opens and closes them. Without it shut() could hit a number that was closed
    // and given to another socket.
    std::mutex closeMutex;

    // send() may take fewer bytes than asked for, so this goes on until all are gone. MSG_NOSIGNAL
    // turns a vanished host into a false result instead of a SIGPIPE.
    bool sendPlain(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        while (n > 0) {
            const ssize_t r = send(plain, b, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    bool sendProtected(const void *p, size_t n) {
        if (!encrypted) return sendPlain(p, n);
        // The zero check matters for a document with an empty codeline, as SSL_write with a length
        // of 0 is not defined to succeed.
        return n == 0 || SSL_write(ssl, p, static_cast<int>(n)) == static_cast<int>(n);
    }
    bool status(uint16_t s) {
        uint8_t b[2];
        put16(b, s);
        return sendPlain(b, 2);
    }
    // Only shuts the sockets down, which wakes a thread blocked on them. Closing stays with
    // serve(), the owner of the descriptors.
    void shut() {
        std::lock_guard<std::mutex> lock(closeMutex);
        if (plain >= 0) shutdown(plain, SHUT_RDWR);
        if (tls >= 0) shutdown(tls, SHUT_RDWR);
    }
};

// feeder_ is filled from scenario_ and not from the parameter, which has been moved from by then;
// scenario_ must therefore be declared before feeder_ in the class.
Qx120IpUnit::Qx120IpUnit(Scenario scenario, Manifest manifest, Qx120IpCert cert)
    : scenario_(std::move(scenario)),
      manifest_(std::move(manifest)),
      certKind_(cert),
      feeder_(scenario_.documents.begin(), scenario_.documents.end()) {
    product_ = scenario_.product.empty() ? "QX120IP" : scenario_.product;
}

Qx120IpUnit::~Qx120IpUnit() { stop(); }

// ---- the CA file -----------------------------------------------------------------

namespace {

constexpr const char *kCaFileName = "ca.pem";

// The host trusts whatever this file holds: it is never written through a
// link or into a file someone else made first.
bool WritePemExclusive(const std::string &path, X509 *ca, int flags) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and 0600 keeps a newly made file to its
    // owner. The flags add O_EXCL or O_TRUNC, as the caller needs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd < 0) return false;
    FILE *f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return false;
    }
    const bool written = PEM_write_X509(f, ca) == 1;
    // fclose comes first in the expression so that it runs even after a failed write. Its own
    // result counts too, since buffered data may only reach the disk, and fail, at this point.
    return std::fclose(f) == 0 && written;
}

// The CA in PEM: at wanted, else in a private folder of its own; the path,
// or "" when it could not be written.
std::string WriteCaFile(X509 *ca, const std::string &wanted) {
    if (!wanted.empty())
        return WritePemExclusive(wanted, ca, O_TRUNC) ? wanted : std::string();
    // A folder of our own (0700, unpredictable name) in the temporary folder.
    const char *tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored. mkdtemp replaces the six X in place, so folder holds the real
    // name afterwards.
    std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/qxsim-qx120ip-XXXXXX";
    if (!::mkdtemp(folder.data())) return std::string();
    const std::string path = folder + "/" + kCaFileName;
    if (WritePemExclusive(path, ca, O_EXCL)) return path;
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    return std::string();
}

// Removes the file first, as rmdir takes only an empty folder. The parent folder goes too, so this
// is for the private folder made by WriteCaFile and not for a path that was asked for.
void RemoveCaFile(const std::string &file) {
    if (file.empty()) return;
    ::unlink(file.c_str());
    ::rmdir(file.substr(0, file.rfind('/')).c_str());
}

}  // namespace

bool Qx120IpUnit::listen(uint16_t port, std::string &error) {
    // A free pair: P from the system, P + 1 must be free as well.
    for (int attempt = 0; attempt < 64 && plainListen_ < 0; ++attempt) {
        // With port 0 each attempt gets another port from the system, up to 64 times; a given port
        // is tried once. If the system gives 40000, TLS needs 40001, and when that is taken, 40000
        // is closed and the search goes on.
        const int p = listenOn(port);
        if (p < 0) break;
        const uint16_t got = portOf(p);
        // Port 65535 has no successor, so it counts as a failed attempt.
        const int t = got < 0xFFFF ? listenOn(static_cast<uint16_t>(got + 1)) : -1;
        if (t >= 0) {
            plainListen_ = p;
            tlsListen_ = t;
            port_ = got;
            break;
        }
        close(p);
        if (port != 0) break;
    }
    if (plainListen_ < 0) {
        error = "QX120IP: ports not free";
        return false;
    }
    // The unit's certificates: a CA of its own, and the unit's certificate
    // for 127.0.0.1 (signed by itself, or for another host, when asked).
    Pki pki;
    pki.caKey = EVP_EC_gen("P-256");
    pki.key = EVP_EC_gen("P-256");
    if (!pki.caKey || !pki.key) {
        error = "QX120IP: no keys";
        return false;
    }
    pki.ca = makeCert(pki.caKey, "QX120IP simulated CA", nullptr, pki.caKey, 1, true, nullptr);
    if (certKind_ == Qx120IpCert::SelfSigned)
        pki.cert = makeCert(pki.key, "127.0.0.1", nullptr, pki.key, 2, false, "IP:127.0.0.1");
    else if (certKind_ == Qx120IpCert::WrongHost)
        pki.cert = makeCert(pki.key, "unit.other", pki.ca, pki.caKey, 3, false, "IP:10.1.2.3,DNS:unit.other");
    else
        pki.cert = makeCert(pki.key, "127.0.0.1", pki.ca, pki.caKey, 4, false, "IP:127.0.0.1");
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, pki.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, pki.key) != 1) {
        SSL_CTX_free(ctx);
        error = "QX120IP: TLS context";
        return false;
    }
    tlsContext_ = ctx;
    caFile_ = WriteCaFile(pki.ca, caPath_);
    acceptThread_ = std::thread([this] {
        // Named (its sessions and feeder inherit it), so that a profile tells the unit's work from the host's.
        pthread_setname_np(pthread_self(), "sim-qx120ip");
        acceptLoop();
    });
    return true;
}

// The exchange lets only the first caller through, so calling stop() by hand before the destructor
// runs is harmless.
void Qx120IpUnit::stop() {
    if (stopping_.exchange(true)) return;
    {
        // Notifying under the lock ensures that a feeder which has just tested its condition is
        // already waiting and does not miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &s : sessions_) s->shut();
        changed_.notify_all();
    }
    // The accept thread goes first: once it has ended, no session can be added, and the list taken
    // below is complete.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(sessionThreads_);
        // Shuts down again for sessions that were accepted after the first round.
        for (auto &s : sessions_) s->shut();
    }
    // Joined without mutex_, which the sessions may need in order to finish. The feeder comes
    // after them because a session's 'A' command can start it.
    for (auto &t : threads) t.join();
    if (feederThread_.joinable()) feederThread_.join();
    if (plainListen_ >= 0) close(plainListen_);
    if (tlsListen_ >= 0) close(tlsListen_);
    plainListen_ = tlsListen_ = -1;
    SSL_CTX_free(static_cast<SSL_CTX *>(tlsContext_));
    tlsContext_ = nullptr;
    if (caPath_.empty()) RemoveCaFile(caFile_);
}

void Qx120IpUnit::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p{plainListen_, POLLIN, 0};
        if (poll(&p, 1, kSlice) <= 0) continue;
        const int c = accept4(plainListen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto s = std::make_shared<Session>();
        s->plain = c;
        std::lock_guard<std::mutex> lock(mutex_);
        // Looked at again under the lock, since stop() may have begun while this thread sat in
        // poll or accept.
        if (stopping_.load()) {
            close(c);
            break;
        }
        sessions_.push_back(s);
        sessionThreads_.emplace_back([this, s] { serve(s); });
    }
}

namespace {

// Exactly n bytes, or false when the host went away or the unit stops.
bool recvExact(int socket, void *buffer, size_t n, const std::atomic<bool> &stopping, int limitMs = -1) {
    auto *b = static_cast<uint8_t *>(buffer);
    int waited = 0;
    while (n > 0) {
        if (stopping.load()) return false;
        pollfd p{socket, POLLIN, 0};
        const int r = poll(&p, 1, kSlice);
        if (r == 0) {
            waited += kSlice;
            if (limitMs >= 0 && waited >= limitMs) return false;
            continue;
        }
        if (r < 0) return false;
        const ssize_t got = recv(socket, b, n, 0);
        if (got <= 0) return false;
        b += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

// Keeps a copy of each block as received, refused ones included, for blocks() to return.
void Qx120IpUnit::record(const uint8_t *bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace_back(bytes, bytes + n);
}

void Qx120IpUnit::serve(std::shared_ptr<Session> s) {
    // TLS writes to a host that went away: EPIPE for this thread, never the
    // host process's SIGPIPE.
    sigset_t pipe;
    // SSL_write has no counterpart to MSG_NOSIGNAL, so the signal is blocked for the whole thread.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Session &session = *s;
    // Data mode: "DATI_NORMAL" or "DATI_ENCRYPTED", no terminator.
    uint8_t pre[14] = {};
    // Six bytes are enough to tell the two words apart and so to know how many follow: 8 more for
    // the 14 of "DATI_ENCRYPTED", 5 more for the 11 of "DATI_NORMAL".
    bool ok = recvExact(session.plain, pre, 6, stopping_);
    if (ok) {
        const bool enc = std::memcmp(pre, "DATI_E", 6) == 0;
        const bool norm = std::memcmp(pre, "DATI_N", 6) == 0;
        ok = (enc || norm) && recvExact(session.plain, pre + 6, enc ? 8 : 5, stopping_);
        const std::string text(reinterpret_cast<char *>(pre), enc ? 14 : 11);
        ok = ok && (text == "DATI_ENCRYPTED" || text == "DATI_NORMAL");
        if (ok) {
            std::lock_guard<std::mutex> lock(mutex_);
            preambles_.push_back(text);
        }
        if (ok && enc) {
            // Nothing in the second connection says which session it belongs to. Holding this lock
            // from the wait to the end of the handshake lets one session at a time take the next
            // TLS connection.
            std::lock_guard<std::mutex> lock(tlsAcceptMutex_);
            pollfd p{tlsListen_, POLLIN, 0};
            ok = poll(&p, 1, 10000) > 0;
            const int t = ok ? accept4(tlsListen_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            {
                std::lock_guard<std::mutex> close(session.closeMutex);
                session.tls = t;
            }
            ok = t >= 0;
            if (ok) {
                session.ssl = SSL_new(static_cast<SSL_CTX *>(tlsContext_));
                SSL_set_fd(session.ssl, t);
                // A host that refuses the certificate ends the handshake.
                timeval limit{10, 0};
                // A host that connects but stays silent would block SSL_accept; after 10 seconds
                // without data the handshake fails instead.
                setsockopt(t, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                ok = SSL_accept(session.ssl) == 1;
                session.encrypted = ok;
            }
        }
    }
    // The open request: 'C' and '1' (plain) or 'c' (encrypted).
    uint8_t open[2];
    ok = ok && recvExact(session.plain, open, 2, stopping_);
    if (ok) {
        record(open, 2);
        // The second byte must agree with the data mode set up before. A mismatch is answered 129
        // and ends the session.
        ok = open[0] == 'C' && open[1] == (session.encrypted ? 'c' : '1');
        session.status(ok ? 0 : 129);
    }
    while (ok && !stopping_.load()) {
        uint8_t first = 0;
        // No time limit here: a host may stay idle between commands. Only the rest of a block,
        // once begun, is timed in command().
        if (!recvExact(session.plain, &first, 1, stopping_)) break;
        if (!command(session, first)) break;
    }
    {
        std::lock_guard<std::mutex> lock(session.closeMutex);
        // SSL_set_fd does not hand over the socket, so SSL_free leaves it open and tls is closed
        // separately.
        if (session.ssl) SSL_free(session.ssl);
        session.ssl = nullptr;
        if (session.tls >= 0) close(session.tls);
        close(session.plain);
        session.tls = session.plain = -1;
    }
    // The thread's own TLS state (its random generators): freed here, as a
    // host's exit may have ended the library's thread cleanup before the
    // unit's threads are joined.
    OPENSSL_thread_stop();
}

void Qx120IpUnit::identity(uint8_t *out) {
    // The text fields follow each other without gaps, at 6, 22, 34, 46 and 58, and end at 74.
    // snprintf always leaves a terminating zero, so a longer product name is cut to 15 characters.
    std::memset(out, 0, 80);
    out[0] = 0x0D;  // MICR reader and endorser
    out[1] = 0x25;  // badge reader
    out[2] = 0x01;
    out[3] = 0x00;
    out[4] = 0x82;  // network board
    std::snprintf(reinterpret_cast<char *>(out + 6), 16, "%s", product_.c_str());
    std::snprintf(reinterpret_cast<char *>(out + 22), 12, "%s", "1.25");
    std::snprintf(reinterpret_cast<char *>(out + 34), 12, "%s", "2026-01-15");
    std::snprintf(reinterpret_cast<char *>(out + 46), 12, "%s", "QX12IP00042");
    std::snprintf(reinterpret_cast<char *>(out + 58), 16, "%s", "ETH-BOARD-2");
    put16(out + 74, 130);
}

// Takes the next document from the feeder and makes its images. Callers must not hold mutex_: it
// is locked here for the queue only, so that other sessions can go on while the document is
// rendered.
Qx120IpUnit::Scanned Qx120IpUnit::scanNext(int scanMode) {
    Scanned d;
    DocumentSpec spec;
    unsigned number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (feeder_.empty()) {
            d.status = kEnd;
            return d;
        }
        spec = feeder_.front();
        feeder_.pop_front();
        // Numbers start at 1. A jammed document uses one up and is reported with an empty
        // codeline; an empty feeder uses none.
        number = ++fed_;
    }
    d.spec = spec;
    if (spec.jam) {
        d.status = kJam;
        if (manifest_) manifest_(number, "");
        return d;
    }
    const DocumentImage img = renderDocument(spec);
    d.codeline = img.codeline;
    d.status = spec.doubleFeed ? kDoubleFeed : 0;
    d.front = qx120IpImage(img, 'F', scanMode);
    d.rear = qx120IpImage(img, 'B', scanMode);
    if (manifest_) manifest_(number, img.codeline);
    return d;
}

// Runs from an 'A' command until the count is used up, the feeder is empty, a document jams, or a
// reset or stop clears the way. A double feed does not end it.
void Qx120IpUnit::feederLoop() {
    for (;;) {
        int mode = 5;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The unit stops feeding while the host leaves documents untaken.
            changed_.wait(lock, [&] { return stopping_.load() || !running_ || ready_.size() < kReady; });
            if (stopping_.load() || !running_) return;
            // The end of a counted run is a queue entry of its own: after a count of 2, the host's
            // third 'G' is answered with kEnd.
            if (runLeft_ == 0) {
                ready_.push_back(Scanned{kEnd, {}, {}, {}, {}});
                running_ = false;
                runEnded_ = true;
                changed_.notify_all();
                return;
            }
            mode = runMode_;
        }
        // Done without the lock, which scanNext takes itself. A reset in the meantime does not
        // discard this document: it is still queued, and the loop ends at its next wait.
        Scanned d = scanNext(mode);
        std::lock_guard<std::mutex> lock(mutex_);
        const bool ends = d.status == kEnd || d.status == kJam;
        // A run without a count has -1 here and is never counted down.
        if (runLeft_ > 0) --runLeft_;
        ready_.push_back(std::move(d));
        if (ends) {
            running_ = false;
            runEnded_ = true;
        }
        changed_.notify_all();
        if (ends) return;
    }
}

bool Qx120IpUnit::sendImage(Session &s, const Qx120IpImage &image, const DocumentSpec &spec, bool last) {
    // A block shorter than kHead is padded with zeros, so the host can always read a full head.
    std::vector<uint8_t> head(kHead, 0);
    std::memcpy(head.data(), image.block.data(), std::min<size_t>(kHead, image.block.size()));
    // Changes the copy only; the image kept in last_ retains its true size.
    if (spec.garbage) put32(head.data() + 20, 0xFFFFF000u);  // a head announcing far more than it sends
    if (!s.sendProtected(head.data(), head.size())) return false;
    if (image.block.size() <= kHead) return true;
    const uint8_t *rest = image.block.data() + kHead;
    const size_t n = image.block.size() - kHead;
    // The rest goes out in two halves so that a drop or a gap falls inside the image. An 8-bit
    // image of 1000 columns has 865064 bytes: 1200 as the head, then twice 431932.
    const size_t half = n / 2;
    if (!s.sendPlain(rest, half)) return false;
    if (last && spec.unplugMs >= 0) {
        // The connection drops in the middle of the image.
        s.shut();
        return false;
    }
    if (last && spec.stall != 0) {
        // A gap past 444 ms: the rest waits until the host has given up and
        // speaks again or hangs up (30 s at most), however late its thread ran.
        for (int waited = 0; waited < 30000 && !stopping_.load(); waited += kSlice) {
            pollfd p{s.plain, POLLIN | POLLRDHUP, 0};
            if (poll(&p, 1, kSlice) != 0) break;
        }
    }
    return s.sendPlain(rest + half, n - half);
}

bool Qx120IpUnit::sendDocument(Session &s, const Scanned &d, char side, bool withCodeline) {
    if (withCodeline) {
        uint8_t len[2];
        put16(len, static_cast<uint32_t>(d.codeline.size()));
        if (!s.sendPlain(len, 2) || !s.sendProtected(d.codeline.data(), d.codeline.size())) return false;
    }
    const bool both = side == 'X';
    // When both sides are sent, the front is not the last image, so a drop or a gap strikes in the
    // rear one, after the host has received a whole front.
    if ((side == 'F' || both) && !sendImage(s, d.front, d.spec, !both)) return false;
    if ((side == 'B' || both) && !sendImage(s, d.rear, d.spec, true)) return false;
    return true;
}

bool Qx120IpUnit::command(Session &s, uint8_t first) {
    // Block sizes by their first byte; "setP" and "read" by their fifth.
    std::vector<uint8_t> b(1, first);
    // Appends n bytes to the block. The host has 2 seconds of idle time for them; after that the
    // session ends, as the start of the next block could no longer be told.
    auto more = [&](size_t n) {
        const size_t at = b.size();
        b.resize(at + n);
        return recvExact(s.plain, b.data() + at, n, stopping_, 2000);
    };
    size_t size = 0;
    switch (first) {
    case 'I': case 'D': case 'S': size = 1; break;
    case 'c': case 'R': case 'h': size = 2; break;
    case 'G': case 'b': size = 6; break;
    case 'H': size = 20; break;
    case 'i': size = 24; break;
    case 'A': size = 28; break;
    case 'L': size = 160; break;
    case 'd': {
        // "dwl", the line's kind, then its text: what comes in one burst
        // (no further byte for 50 ms); the end line 'W' has none.
        if (!more(3)) return false;
        if (b[1] != 'w' || b[2] != 'l') {
            record(b.data(), b.size());
            s.status(96);
            return false;
        }
        while (b[3] != 'W') {
            pollfd p{s.plain, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) break;
            uint8_t text[256];
            const ssize_t got = recv(s.plain, text, sizeof text, 0);
            if (got <= 0) return false;
            b.insert(b.end(), text, text + got);
        }
        size = b.size();
        break;
    }
    case 's': case 'r': {
        if (!more(4)) return false;
        static const char kSet[] = "123456789ABCDF";
        // Whole block sizes, in the order of kSet: 'C' is at index 11 and so has 8 bytes, of which
        // 5 have been read.
        static const size_t kSetSize[] = {9, 6, 6, 7, 6, 18, 0, 7, 6, 6, 6, 8, 15, 19};
        const char which = static_cast<char>(b[4]);
        if (first == 's') {
            const char *p = std::strchr(kSet, which);
            size = p && which != '7' ? kSetSize[p - kSet] : 0;
        } else {
            size = which == '1' || which == '3' ? 5 : which == '2' ? 7 : which == '4' ? 15 : which == '5' ? 8
                 : which == '7' ? 9 : 0;
        }
        if (size == 0) {
            record(b.data(), b.size());
            s.status(96);
            return false;
        }
        break;
    }
    default:
        record(b.data(), b.size());
        s.status(96);  // out of step: the unit ends the connection
        return false;
    }
    // Sizes count from the first byte: a "read" block of kind '4' has 15 bytes, and with 5 already
    // in b another 10 are fetched.
    if (size > b.size() && !more(size - b.size())) return false;
    record(b.data(), b.size());

    switch (first) {
    case 'I': {
        uint8_t id[80];
        identity(id);
        if (scenario_.identifyD) {
            // The longer form: 'D', 20 bytes the host drops, then the block.
            const uint8_t first[20] = {'D', 'R', 'O', 'P'};
            // The 'D' goes out as a status word, 44 00. With the 20 bytes, a second status and the
            // block, the answer is 104 bytes long.
            return s.status('D') && s.sendPlain(first, 20) && s.status(0) && s.sendPlain(id, 80);
        }
        return s.status(0) && s.sendPlain(id, 80);
    }
    case 'D':
        s.status(0);
        return false;
    case 'S': {
        uint8_t a[7] = {};
        // This answer has no status word in front. Only documents still in the feeder count, not
        // those scanned ahead into ready_.
        std::lock_guard<std::mutex> lock(mutex_);
        a[3] = feeder_.empty() ? 0x00 : 0x01;  // documents in the feeder
        return s.sendPlain(a, 7);
    }
    case 'R': {
        std::lock_guard<std::mutex> lock(mutex_);
        // The feeder sees this at its next wait. Documents already in ready_ stay there until
        // another 'A' clears them.
        running_ = false;  // a reset ends a run
        changed_.notify_all();
        return s.status(0);
    }
    case 'A': {
        // An earlier feeder must be joined even if it has finished, because assigning to a
        // joinable std::thread ends the program. The join is made without mutex_, which the feeder
        // needs to get out of its loop.
        if (feederThread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                running_ = false;
                changed_.notify_all();
            }
            feederThread_.join();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        runMode_ = get16(&b[10]);
        const uint16_t count = get16(&b[16]);
        // A count of 0 means no limit: the run then goes on until the feeder is empty or a
        // document jams.
        runLeft_ = count == 0 ? -1 : count;
        runSide_ = static_cast<char>(b[20]);
        ready_.clear();
        running_ = true;
        runEnded_ = false;
        feederThread_ = std::thread([this] { feederLoop(); });
        return s.status(0);
    }
    case 'G': {
        Scanned d;
        char side = 'X';
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A host that hung up while it waited takes no document: the
            // unit keeps it for the host's next connection.
            while (!stopping_.load() && ready_.empty() && running_) {
                // Woken early when a document is ready; otherwise it wakes each slice to see
                // whether the host is still there.
                changed_.wait_for(lock, std::chrono::milliseconds(kSlice));
                pollfd p{s.plain, POLLRDHUP, 0};
                if (poll(&p, 1, 0) > 0) return false;
            }
            if (stopping_.load()) return false;
            side = runSide_;
            // Nothing is ready and no run is on, so each further 'G' after the end is answered
            // with kEnd again.
            if (ready_.empty()) {
                d.status = kEnd;
            } else {
                d = std::move(ready_.front());
                ready_.pop_front();
                // There is room in ready_ again, so a feeder waiting at the limit of kReady can go
                // on.
                changed_.notify_all();
            }
            if (d.status == 0 || d.status == kDoubleFeed) {
                // Copied before sending, so the document can still be fetched with 'c' or 'i' when
                // the transfer fails. A jam or the end leaves the previous one in place.
                last_ = d;
                lastMode_ = runMode_;
            }
        }
        if (!s.status(d.status)) return false;
        if (d.status != 0 && d.status != kDoubleFeed) return true;
        return sendDocument(s, d, side, true);
    }
    case 'H': {
        const int mode = get16(&b[8]);
        // Scans a single document in this session's own thread, without ready_. Only the status is
        // returned; the host asks for the codeline and images with 'c' and 'i'.
        Scanned d = scanNext(mode);
        if (d.status == 0 || d.status == kDoubleFeed) {
            std::lock_guard<std::mutex> lock(mutex_);
            last_ = d;
            lastMode_ = mode;
        }
        return s.status(d.status);
    }
    case 'c': {
        std::string codeline;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            codeline = last_.codeline;
        }
        uint8_t len[2];
        put16(len, static_cast<uint32_t>(codeline.size()));
        return s.status(0) && s.sendPlain(len, 2) && s.sendProtected(codeline.data(), codeline.size());
    }
    case 'i': {
        const char side = static_cast<char>(get16(&b[6]));
        Scanned d;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A copy, so that the lock is not held during a long transfer and another scan cannot
            // change the image half-way.
            d = last_;
        }
        const bool piece = b[1] == 'p' && b[2] == 'i';
        // An empty front block means that no document has been scanned yet.
        if (d.front.block.empty() || (side != 'F' && side != 'B' && side != 'X')) return s.status(96);
        if (!piece) return s.status(0) && sendDocument(s, d, side, false);
        // A piece: an 8-bit DIB of the rectangle (rows from the image's
        // bottom, columns from its left) of an 8-bit scan; paper white
        // past the document's end.
        const Qx120IpImage &img = side == 'B' ? d.rear : d.front;
        uint32_t rect[4];
        for (int i = 0; i < 4; ++i) rect[i] = b[8 + 4 * i] | b[9 + 4 * i] << 8 | b[10 + 4 * i] << 16 | static_cast<uint32_t>(b[11 + 4 * i]) << 24;
        const uint32_t x = rect[0], y = rect[1], w = rect[2], hgt = rect[3];
        // The copy below relies on a 1064-byte header and palette and one byte per pixel, hence
        // the test for 8 bits. The rectangle may run past the document's end but not above the
        // column's top: y = 800 with a height of 64 just fits in 864.
        if (side == 'X' || img.block.size() < 40 || img.block[14] != 8 || w == 0 || hgt == 0 || w > 1720 || hgt > 864 ||
            y + hgt > img.columnPixels)
            return s.status(96);
        // DIB rows are padded to whole groups of 4 bytes: a width of 5 gives a stride of 8.
        const uint32_t stride = (w + 3) & ~3u;
        Qx120IpImage out;
        out.block.assign(40 + 1024 + static_cast<size_t>(stride) * hgt, 0);
        std::memcpy(out.block.data(), img.block.data(), 40 + 1024);
        put32(out.block.data() + 4, w);
        put32(out.block.data() + 8, hgt);
        put32(out.block.data() + 20, stride * hgt);
        const uint8_t *cols = img.block.data() + 40 + 1024;
        // The image is as wide as its whole 4-pixel groups of columns.
        const uint32_t width = img.columns & ~3u;
        for (uint32_t r = 0; r < hgt; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                const uint32_t X = x + c;
                uint8_t v = 255;
                if (X < width) {
                    // Raw front columns run from right to left, so they are mirrored: with 1002
                    // columns the width is 1000, and X = 0 reads raw column 999.
                    const uint32_t i = side == 'F' ? width - 1 - X : X;
                    // A raw column holds its pixels from the bottom upwards, so row r of the piece
                    // is simply y + r within it.
                    v = cols[static_cast<size_t>(i) * img.columnPixels + y + r];
                }
                out.block[40 + 1024 + static_cast<size_t>(r) * stride + c] = v;
            }
        // An empty spec is passed, so the scanned document's own transfer faults are not repeated
        // for a piece.
        return s.status(0) && sendImage(s, out, DocumentSpec{}, true);
    }
    case 'b': {
        if (scenario_.badgeWait) {
            // No swipe comes: only a reset ends the read, which is then
            // answered 4 before the reset is answered.
            uint8_t r[2];
            // Read without a time limit, as the host may wait for a swipe for as long as it likes.
            if (!recvExact(s.plain, r, 2, stopping_)) return false;
            record(r, 2);
            if (r[0] != 'R') return s.status(96) && false;
            return s.status(4) && s.status(0);
        }
        const std::string &t = scenario_.badge;
        uint8_t len[2];
        put16(len, static_cast<uint32_t>(t.size()));
        return s.status(0) && s.sendPlain(len, 2) && s.sendPlain(t.data(), t.size());
    }
    case 'h': {
        if (b[1] != '1') return s.status(0);
        uint8_t history[48] = {};
        // fed() takes mutex_ itself, so the lock must not be held here.
        put32(history, fed());
        return s.status(0) && s.sendPlain(history, sizeof history);
    }
    case 'r': {
        const char which = static_cast<char>(b[4]);
        if (!s.status(0)) return false;
        if (which == '1') {
            uint8_t len[2];
            put16(len, 64);
            std::vector<uint8_t> samples(64, 0x80);
            return s.sendPlain(len, 2) && s.sendPlain(samples.data(), samples.size());
        }
        if (which == '3') {
            uint8_t v[2];
            put16(v, 1000);
            return s.sendPlain(v, 2);
        }
        // The host sets the length for kinds '4', '5' and '7', each at its own place in the block;
        // kind '2' always gets 512 bytes.
        const size_t n = which == '2' ? 512 : which == '4' ? b[9] | b[10] << 8 : which == '5' ? get16(&b[6])
                                                                                               : b[5] | b[6] << 8;
        std::vector<uint8_t> data(n, 0x55);
        return s.sendPlain(data.data(), data.size());
    }
    default:
        return s.status(0);  // 'L', "setP" and "dwl": taken
    }
}

std::vector<std::vector<uint8_t>> Qx120IpUnit::blocks() {
    // Returns a copy, since sessions may append to the list at any time.
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::vector<std::string> Qx120IpUnit::preambles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return preambles_;
}

std::vector<uint8_t> Qx120IpUnit::lastImage(char side) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any side but 'B' gives the front. The result is empty until a document has been scanned.
    return side == 'B' ? last_.rear.block : last_.front.block;
}

int Qx120IpUnit::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry that marks the end of a run or a jam is counted like a document.
    return static_cast<int>(ready_.size());
}

unsigned Qx120IpUnit::fed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fed_;
}

}  // namespace qxsim
