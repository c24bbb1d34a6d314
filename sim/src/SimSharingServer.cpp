// QxSharingServer: the PC that shares its QX170.  A small host of
// libQxApi.so: it marks itself as the sharing server, opens the QX170 it
// has on USB (the simulated one under QX_SIMULATOR) and answers the
// sharing protocol on TCP, one thread per client, the unit used by one
// client at a time.
//
//   QxSharingServer [--address 127.0.0.N] [--port 4000 (0: any free)] [--log FILE]
//                   [--fault NAME[=VALUE][@K]]...
//
// Without --address it takes the first 127.0.0.N where the port is free.
// Prints "listening ADDRESS:PORT" once it accepts clients; exits 3 when
// the address cannot be bound, 2 when the unit does not open.  A client's
// run is stopped when its link ends.  Faults (the K-th 'G' of the server,
// 1 by default): open-reply=5|14, g-reply=N, gap, short-head, huge-image,
// long-codeline, drop.  See sim/README.md.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QxApi.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kHead = 1200;

struct Fault {
    std::string name;
    int value = 0;
    int at = 1;
};

struct Options {
    std::string address;  // none: the first loopback address with the port free
    uint16_t port = 4000;
    std::string log;
    std::vector<Fault> faults;
};

Options g_opt;
SHORT g_unit = -1;
std::mutex g_unitLock;  // one client on the unit at a time

// The run (or single document) the clients last started, under g_unitLock.
char g_side = 'X';
int16_t g_runScanMode = 5, g_docScanMode = 5;
int g_gCount = 0;  // 'G' blocks answered since the server started
// The client whose run the unit is in (0: none): a run nobody reads any
// more is stopped when its client goes.
int g_runOwner = 0;
// Documents a stopped run may still hand out: the driver's ring.
constexpr int kRingRecords = 256;

// Reservation between clients: the id of the client that holds the unit.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
int g_holder = 0;

std::mutex g_logLock;

// Entries not every build of the library has; bound by name.
using LoadStringFn = QX_Reply (*)(SHORT, HWND, CHAR, SHORT, const char *);
using HistoryFn = QX_Reply (*)(SHORT, HWND, SHORT, void *);

const Fault *FaultNamed(const char *name, int gNumber = 0) {
    for (const Fault &f : g_opt.faults)
        if (f.name == name && (gNumber == 0 || f.at == gNumber))
            return &f;
    return nullptr;
}

void Log(int client, const Bytes &block) {
    if (g_opt.log.empty())
        return;
    std::lock_guard<std::mutex> hold(g_logLock);
    if (FILE *f = std::fopen(g_opt.log.c_str(), "a")) {
        std::fprintf(f, "%d", client);
        for (uint8_t b : block)
            std::fprintf(f, " %02X", b);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
}

uint16_t U16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Put16(Bytes &b, int32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

bool ReadAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t k = recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool SendAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool SendAll(int fd, const Bytes &b) { return SendAll(fd, b.data(), b.size()); }

// An answer as pieces of memory the server holds (the unit's image blocks
// among them), sent with gathering writes: no image is copied or its
// megabytes allocated again for every document.
class Pieces {
public:
    void Add(const void *p, size_t n) {
        if (n > 0)
            pieces_.push_back({const_cast<void *>(p), n});
        size_ += n;
    }
    size_t size() const { return size_; }
    // A packed DIB as it travels: its whole block, at least its 1200-byte
    // head (a smaller image is padded with zeros).
    void AddDib(HANDLE h) {
        const size_t total = DibTotal(h);
        Add(h, total);
        if (total < kHead)
            Add(kZeros, kHead - total);
    }
    // The first 1200 bytes of what AddDib would send.
    void AddDibHead(HANDLE h) {
        const size_t total = DibTotal(h);
        Add(h, std::min<size_t>(total, kHead));
        if (total < kHead)
            Add(kZeros, kHead - total);
    }
    void AddZeroHead() { Add(kZeros, kHead); }
    // The answer's bytes into `to` (size() of them).
    void CopyTo(uint8_t *to) const {
        for (const iovec &piece : pieces_)
            to = static_cast<uint8_t *>(std::memcpy(to, piece.iov_base, piece.iov_len)) + piece.iov_len;
    }
    // Bytes [from, to) of the answer.
    bool Send(int fd, size_t from = 0, size_t to = SIZE_MAX) const {
        to = std::min(to, size_);
        std::vector<iovec> v;
        size_t at = 0;
        for (const iovec &piece : pieces_) {
            const size_t end = at + piece.iov_len;
            if (end > from && at < to) {
                const size_t skip = from > at ? from - at : 0;
                v.push_back({static_cast<uint8_t *>(piece.iov_base) + skip, std::min(end, to) - at - skip});
            }
            at = end;
        }
        for (size_t i = 0; i < v.size();) {
            msghdr m{};
            m.msg_iov = v.data() + i;
            m.msg_iovlen = std::min<size_t>(v.size() - i, IOV_MAX);
            ssize_t k = sendmsg(fd, &m, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            for (; i < v.size() && static_cast<size_t>(k) >= v[i].iov_len; ++i)
                k -= static_cast<ssize_t>(v[i].iov_len);
            if (k > 0) {
                v[i].iov_base = static_cast<uint8_t *>(v[i].iov_base) + k;
                v[i].iov_len -= static_cast<size_t>(k);
            }
        }
        return true;
    }

private:
    static constexpr uint8_t kZeros[kHead] = {};
    static size_t DibTotal(HANDLE h) {
        const uint8_t *p = static_cast<const uint8_t *>(h);
        uint32_t sizeImage;
        const uint32_t bits = static_cast<uint32_t>(p[14] | p[15] << 8);
        std::memcpy(&sizeImage, p + 20, 4);
        return sizeImage + 40 + (bits <= 8 ? 4u << bits : 0u);
    }
    std::vector<iovec> pieces_;
    size_t size_ = 0;
};

// The unit's images free again.
void FreeAll(std::initializer_list<HANDLE *> hs) {
    for (HANDLE *h : hs)
        if (*h != nullptr)
            QXFreeImage(nullptr, h);
}

bool SecondFront(int16_t mode) { return (mode >= 40 && mode <= 42) || (mode >= 44 && mode <= 46); }
bool FrontSide(char s) { return s == 'F' || s == 'X'; }
bool RearSide(char s) { return s == 'B' || s == 'X'; }

// ---- reservation between clients -------------------------------------------------------

// Commands on the unit wait for another client's hold as a driver waits
// for another process's: 1000 ms, then -80.
bool MayUseUnit(int client) {
    std::unique_lock<std::mutex> hold(g_holdLock);
    return g_holdChanged.wait_for(hold, std::chrono::milliseconds(1000),
                                  [&] { return g_holder == 0 || g_holder == client; });
}

int16_t Reserve(int client, int32_t timeout) {
    {
        std::unique_lock<std::mutex> hold(g_holdLock);
        auto free = [&] { return g_holder == 0 || g_holder == client; };
        if (timeout == -1)
            g_holdChanged.wait(hold, free);
        else if (!g_holdChanged.wait_for(hold, std::chrono::milliseconds(static_cast<uint32_t>(timeout)), free))
            return -80;
        if (g_holder == client)
            return 0;
        g_holder = client;
    }
    int32_t r;
    {
        std::lock_guard<std::mutex> unit(g_unitLock);
        r = QXUnitReserve(g_unit, nullptr, timeout);
    }
    if (r != 0) {
        std::lock_guard<std::mutex> hold(g_holdLock);
        g_holder = 0;
        g_holdChanged.notify_all();
    }
    return static_cast<int16_t>(r);
}

int16_t Release(int client) {
    {
        std::lock_guard<std::mutex> hold(g_holdLock);
        // Another client's hold is not this client's to give back.
        if (g_holder != client)
            return -73;
    }
    int32_t r;
    {
        std::lock_guard<std::mutex> unit(g_unitLock);
        r = QXUnitRelease(g_unit, nullptr);
    }
    std::lock_guard<std::mutex> hold(g_holdLock);
    g_holder = 0;
    g_holdChanged.notify_all();
    return static_cast<int16_t>(r);
}

// ---- the run of a client that went ------------------------------------------------------

// Replies of QXGetDocData that carry a document (or stand for one): the
// run goes on after them.
bool RunGoesOn(int32_t reply) {
    return reply == 0 || reply == 7 || reply == 16 || reply == 35 || reply == 36 || reply == 37 || reply == 40;
}

// Stops the unit's run and takes what it had fed, so that the unit is free
// for the next client's run at once.  Under g_unitLock.
void StopRunOf(int client) {
    if (g_runOwner != client)
        return;
    g_runOwner = 0;
    QXStopAutoDocHandle(g_unit, nullptr);
    for (int i = 0; i <= kRingRecords + 1; ++i) {
        HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
        char codeline[256] = {};
        const int32_t r = QXGetDocData(g_unit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &f, &b, &f2,
                                       &b2, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        FreeAll({&f, &b, &f2, &b2});
        if (!RunGoesOn(r))
            break;
    }
}

// A peer that vanishes without closing its side (a cable pulled, a host
// powered off) is found within seconds while the server waits for its next
// command, not only when the server next writes.
void WatchPeer(int fd) {
    const int on = 1, idle = 5, interval = 2, probes = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// ---- the commands ----------------------------------------------------------------------

// The unit's images of one answer, freed once it is sent.
struct UnitImages {
    HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
    UnitImages() = default;
    UnitImages(const UnitImages &) = delete;
    UnitImages &operator=(const UnitImages &) = delete;
    ~UnitImages() { FreeAll({&f, &b, &f2, &b2}); }
};

// 'G': the next document of the run, as the QX170 delivers it.  Under
// g_unitLock.
bool NextDocument(int fd) {
    const int n = ++g_gCount;
    int32_t nrDoc = 0;
    char codeline[256] = {};
    UnitImages im;
    int16_t reply = static_cast<int16_t>(QXGetDocData(g_unit, nullptr, &nrDoc, nullptr, nullptr, nullptr, nullptr,
                                                      &im.f, &im.b, &im.f2, &im.b2, nullptr, codeline, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!RunGoesOn(reply))
        g_runOwner = 0;
    if (const Fault *g = FaultNamed("g-reply", n); g != nullptr && (reply == 0 || reply == 7))
        reply = static_cast<int16_t>(g->value);
    Bytes lead;
    Put16(lead, reply);
    if (reply != 0 && reply != 7) {
        // 35 to 37 and 40 end their answer with the reply: the document
        // they stand for is dropped.
        return SendAll(fd, lead);
    }
    std::string line = codeline;
    if (FaultNamed("long-codeline", n))
        line.assign(300, '1');
    Put16(lead, static_cast<int32_t>(line.size()));
    lead.insert(lead.end(), line.begin(), line.end());
    Pieces out;
    out.Add(lead.data(), lead.size());
    uint8_t huge[kHead] = {};
    size_t from = 0;
    if (FrontSide(g_side)) {
        const size_t at = out.size();
        if (FaultNamed("huge-image", n)) {
            // A head asking for 2 GB, and nothing after it.
            Pieces head;
            if (im.f != nullptr)
                head.AddDibHead(im.f);
            else
                head.AddZeroHead();
            head.CopyTo(huge);
            huge[20] = 0xF0, huge[21] = 0xFF, huge[22] = 0xFF, huge[23] = 0x7F;
            out.Add(huge, kHead);
        } else if (im.f != nullptr) {
            out.AddDib(im.f);
        } else {
            out.AddZeroHead();
        }
        if (FaultNamed("short-head", n) || FaultNamed("drop", n)) {
            // The connection goes in the middle of the image.
            out.Send(fd, 0, at + (FaultNamed("short-head", n) ? 600 : kHead + 1000));
            return false;
        }
        if (FaultNamed("gap", n)) {
            if (!out.Send(fd, 0, at + 600))
                return false;
            // The rest of the head waits until the host has given up on it
            // and hung up (30 s at most), however late the host's thread ran.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            poll(&p, 1, 30000);
            from = at + 600;
        }
        if (reply == 0 && SecondFront(g_runScanMode) && im.f2 != nullptr)
            out.AddDib(im.f2);
    }
    if (RearSide(g_side) && im.b != nullptr)
        out.AddDib(im.b);
    return out.Send(fd, from);
}

// 'i' "raw": the images of the last single document.
bool ReadImage(int fd, const Bytes &cmd) {
    const int16_t clearBlack = static_cast<int16_t>(U16(cmd, 4));
    const char side = static_cast<char>(U16(cmd, 6));
    UnitImages im;
    const int16_t reply =
        static_cast<int16_t>(QXReadImage(g_unit, nullptr, clearBlack, side, 0, 0, &im.f, &im.b, &im.f2, &im.b2));
    Bytes lead;
    Put16(lead, reply);
    Pieces out;
    out.Add(lead.data(), lead.size());
    if (reply == 0) {
        if (FrontSide(side)) {
            if (im.f != nullptr)
                out.AddDib(im.f);
            else
                out.AddZeroHead();
            if (SecondFront(g_docScanMode) && im.f2 != nullptr)
                out.AddDib(im.f2);
        } else if (side == 'B' && im.b != nullptr) {
            // The one head of every answer: for the rear alone, the rear's.
            out.AddDibHead(im.b);
        } else {
            out.AddZeroHead();
        }
        if (RearSide(side) && im.b != nullptr)
            out.AddDib(im.b);
    }
    return out.Send(fd);
}

Bytes Identity() {
    char s[14][256] = {};
    const int16_t reply = static_cast<int16_t>(QXUnitIdentify(g_unit, nullptr, s[1], s[2], s[3], s[4], s[5], s[6],
                                                              s[7], s[8], s[9], s[10], s[11], s[12], s[13]));
    Bytes out;
    Put16(out, reply);
    if (reply != 0)
        return out;
    Bytes id(84, 0);
    std::memcpy(id.data(), s[1], 4);
    auto text = [&](size_t at, size_t size, const char *t) { std::memcpy(id.data() + at, t, strnlen(t, size)); };
    text(4, 16, s[2]);
    text(20, 12, s[3]);
    text(32, 12, s[4]);
    text(44, 16, s[5]);
    text(60, 12, s[7]);
    text(72, 12, s[9]);
    out.insert(out.end(), id.begin(), id.end());
    return out;
}

// Bytes still to read after a command's first byte (0 when it has none).
int RestOf(uint8_t first) {
    switch (first) {
    case 'C': return 3;
    case 'A': return 35;
    case 'H': return 19;
    case 'G': return 5;
    case 'i': return 23;
    case 'c': case 'h': case 'R': return 1;
    case 'L': return 159;
    case 'd': return 14;
    case 's': return 4;  // "setR", then the digit
    case 'S': case 'I': case 'D': return 0;
    default: return -1;
    }
}

void Serve(int fd, int client) {
    bool opened = false;
    for (;;) {
        Bytes cmd(1);
        if (!ReadAll(fd, cmd.data(), 1))
            break;
        const int rest = RestOf(cmd[0]);
        if (rest < 0)
            break;
        cmd.resize(1 + static_cast<size_t>(rest));
        if (rest > 0 && !ReadAll(fd, cmd.data() + 1, static_cast<size_t>(rest)))
            break;
        if (cmd[0] == 's') {
            // "setR1" carries its time-out, "setR2" nothing.
            cmd.resize(cmd[4] == '1' ? 9 : 5);
            if (cmd.size() == 9 && !ReadAll(fd, cmd.data() + 5, 4))
                break;
        }
        Log(client, cmd);
        Bytes out;
        if (cmd[0] == 'C') {
            const Fault *f = opened ? nullptr : FaultNamed("open-reply");
            opened = true;
            Put16(out, f != nullptr ? f->value : 0);
            out.resize(out.size() + 60, 0);
            std::memcpy(out.data() + 2, "QX170 shared", 12);
        } else if (cmd[0] == 'D') {
            Put16(out, 0);
            SendAll(fd, out);
            break;
        } else if (cmd[0] == 's') {
            Put16(out, cmd.size() == 9 ? Reserve(client, static_cast<int32_t>(U32(cmd, 5))) : Release(client));
        } else if (cmd[0] == 'S') {
            BYTE sense = 0, status[4] = {};
            std::lock_guard<std::mutex> unit(g_unitLock);
            Put16(out, QXPeripheralStatus(g_unit, nullptr, &sense, status));
            out.push_back(sense);
            out.insert(out.end(), status, status + 4);
        } else if (cmd[0] == 'I') {
            std::lock_guard<std::mutex> unit(g_unitLock);
            out = Identity();
        } else if (!MayUseUnit(client)) {
            Put16(out, -80);
        } else {
            std::lock_guard<std::mutex> unit(g_unitLock);
            switch (cmd[0]) {
            case 'A': {
                g_side = static_cast<char>(cmd[20]);
                g_runScanMode = static_cast<int16_t>(U16(cmd, 10));
                // The run returns every image: the client saves them.
                const int32_t r = QXAutoDocHandle(
                    g_unit, nullptr, U16(cmd, 4), U16(cmd, 6), U16(cmd, 8), U16(cmd, 10), U16(cmd, 12), U16(cmd, 14),
                    U16(cmd, 16), U16(cmd, 18), g_side, 0, 5, nullptr, nullptr, static_cast<int16_t>(U16(cmd, 27)),
                    static_cast<int16_t>(U16(cmd, 29)), static_cast<int16_t>(U16(cmd, 31)),
                    static_cast<int16_t>(U16(cmd, 33)), 0, 0, 0, static_cast<int16_t>(U16(cmd, 25)), 0, 0,
                    U16(cmd, 21), U16(cmd, 23), nullptr, nullptr, nullptr);
                // A run started for the client is its own until it ends.
                if (r == 0)
                    g_runOwner = client;
                Put16(out, r);
                break;
            }
            case 'H': {
                int32_t nrDoc = 0;
                g_docScanMode = static_cast<int16_t>(U16(cmd, 8));
                Put16(out, QXDocHandle(g_unit, nullptr, U16(cmd, 1), U16(cmd, 3), U16(cmd, 5),
                                       static_cast<char>(cmd[7]), U16(cmd, 8), U16(cmd, 10), U16(cmd, 12),
                                       U16(cmd, 14), U16(cmd, 16), &nrDoc, U16(cmd, 18), nullptr));
                break;
            }
            case 'G':
                if (!NextDocument(fd))
                    goto gone;
                continue;
            case 'i':
                if (!ReadImage(fd, cmd))
                    goto gone;
                continue;
            case 'c': {
                char line[257] = {};
                SHORT length = 256;
                const int16_t r = static_cast<int16_t>(
                    QXReadCodeline(g_unit, nullptr, line, &length, nullptr, nullptr, nullptr, nullptr));
                Put16(out, r);
                if (r == 0) {
                    Put16(out, static_cast<int16_t>(strnlen(line, 256)));
                    out.insert(out.end(), line, line + strnlen(line, 256));
                }
                break;
            }
            case 'L': {
                auto load = reinterpret_cast<LoadStringFn>(dlsym(RTLD_DEFAULT, "QXLoadString"));
                const uint16_t n = std::min<uint16_t>(U16(cmd, 2), 156);
                std::string text(reinterpret_cast<const char *>(cmd.data() + 4), n);
                Put16(out, load != nullptr ? load(g_unit, nullptr, static_cast<char>(cmd[1]),
                                                  static_cast<SHORT>(n), text.c_str())
                                           : 0);
                break;
            }
            case 'd':
                Put16(out, QXConfigDoubleLeafingAndDocLength(g_unit, nullptr, static_cast<SHORT>(U32(cmd, 1)),
                                                             static_cast<SHORT>(U16(cmd, 5)),
                                                             static_cast<int32_t>(U32(cmd, 7)),
                                                             static_cast<int32_t>(U32(cmd, 11))));
                break;
            case 'h': {
                auto history = reinterpret_cast<HistoryFn>(dlsym(RTLD_DEFAULT, "QXHistoryCommand"));
                Bytes counters(512, 0);
                counters[0] = 56;  // the record's size word: the form model 171 reads
                int32_t r = 0;
                if (history != nullptr)
                    r = history(g_unit, nullptr, cmd[1] == '1' ? 1 : 2, counters.data());
                Put16(out, r);
                if (cmd[1] == '1' && r == 0)
                    out.insert(out.end(), counters.begin(), counters.end());
                break;
            }
            case 'R':
                Put16(out, QXReset(g_unit, nullptr, static_cast<char>(cmd[1])));
                break;
            default:
                Put16(out, -1);
                break;
            }
        }
        if (!SendAll(fd, out))
            break;
    }
gone:
    // A client that goes in the middle of its run: the run is stopped, not
    // fed on for nobody while every other client's run start is refused.
    {
        std::lock_guard<std::mutex> unit(g_unitLock);
        StopRunOf(client);
    }
    // A client that goes while it holds the unit gives it back.
    bool held;
    {
        std::lock_guard<std::mutex> hold(g_holdLock);
        held = g_holder == client;
    }
    if (held)
        Release(client);
    close(fd);
}

bool ParseArgs(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--address") {
            g_opt.address = v;
        } else if (a == "--port") {
            g_opt.port = static_cast<uint16_t>(std::atoi(v.c_str()));
        } else if (a == "--log") {
            g_opt.log = v;
        } else if (a == "--fault") {
            Fault f;
            std::string s = v;
            if (size_t at = s.find('@'); at != std::string::npos) {
                f.at = std::atoi(s.c_str() + at + 1);
                s.resize(at);
            }
            if (size_t eq = s.find('='); eq != std::string::npos) {
                f.value = std::atoi(s.c_str() + eq + 1);
                s.resize(eq);
            }
            f.name = s;
            g_opt.faults.push_back(f);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!ParseArgs(argc, argv)) {
        std::fprintf(stderr, "usage: QxSharingServer [--address A] [--port P] [--log FILE] [--fault F]...\n");
        return 1;
    }
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_opt.port);
    const int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Clients reach a sharing PC on the protocol's one port, so without an
    // address of its own the server takes the first loopback address where
    // that port is free: two users of one machine each get their own.
    const bool given = !g_opt.address.empty();
    bool bound = false;
    for (int n = 1; n < 255 && !bound; ++n) {
        const std::string address = given ? g_opt.address : "127.0.0." + std::to_string(n);
        bound = inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
                bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (bound)
            g_opt.address = address;
        if (given)
            break;
    }
    socklen_t length = sizeof a;
    if (!bound || listen(lfd, 8) != 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        std::fprintf(stderr, "QxSharingServer: cannot listen on %s:%u\n",
                     given ? g_opt.address.c_str() : "127.0.0.*", g_opt.port);
        return 3;
    }
    g_opt.port = ntohs(a.sin_port);  // the one taken when 0 asked for any
    IamDvkSharing(1);
    const int32_t r = QXConnect(nullptr, nullptr, 170, &g_unit);
    if (r != 0 && r != 5) {
        std::fprintf(stderr, "QxSharingServer: QXConnect(170) -> %d\n", r);
        return 2;
    }
    std::printf("listening %s:%u\n", g_opt.address.c_str(), g_opt.port);
    std::fflush(stdout);
    int clients = 0;
    for (;;) {
        const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        WatchPeer(fd);
        std::thread(Serve, fd, ++clients).detach();
    }
}
