// The sharing client's connection and unit calls (documents: ShareDocs.cpp).
#include "ShareClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ShareLink.h"
#include "services/QxSettings.h"
#include "services/QxSharingState.h"
#include "services/QxTrace.h"

namespace qxshare {

namespace {

// Bounds only the poll in ConnectWithin. The name lookup before it and the opening exchange after
// it are not covered.
constexpr int kConnectWaitMs = 10000;

// Hands the reply through unchanged, so a return statement can write the exit trace as well and
// each entry trace gets its counterpart on early returns too.
int16_t Traced(const char *name, int16_t reply) {
    TraceWrite(name, reply, QX_TRACE_EXIT);
    return reply;
}

// The first IPv4 address of a name or dotted text.
bool Resolve(const char *name, sockaddr_in *out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // The tests run left to right, so a null name is never dereferenced and an empty one never
    // reaches the resolver. No service is passed, so the port in *out is left for the caller to
    // fill in.
    if (name == nullptr || name[0] == '\0' || getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    *out = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    return true;
}

// A connect that gives up after kConnectWaitMs instead of the system's
// minutes for a host that does not answer.
bool ConnectWithin(int fd, const sockaddr_in &to) {
    // Non-blocking mode lets connect return at once with EINPROGRESS, so that the poll below can
    // limit the wait. An immediate success or any other error skips the poll and keeps connect's
    // own result.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A socket turns writable when the connect fails as well as when it succeeds. SO_ERROR
        // tells the two apart, so the poll result alone is not enough.
        r = poll(&p, 1, kConnectWaitMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                ? 0
                : -1;
    }
    // Restored on failure as well as success. EthSend counts on a blocking socket: it takes EAGAIN
    // from a full send buffer as a failed send.
    fcntl(fd, F_SETFL, flags);
    return r == 0;
}

// A command answered by its reply alone.
// The reply is awaited the connection's reply wait, at least minimumMs;
// with extraMs (-1: without limit) that much longer.
int16_t Simple(Exchange &x, const Block &block, int minimumMs = 0, int64_t extraMs = 0) {
    // Must come before Send: an Exchange without a record has a null connection, which Send would
    // dereference.
    if (x.status() != 0)
        return x.status();
    int16_t reply = 0;
    // Computed in 64 bits because extraMs can be close to 2^32. With a connection wait of 3000,
    // minimumMs 0 and extraMs 5000 the result is 8000; a negative extraMs gives -1 whatever the
    // other two are.
    const int64_t wait = extraMs < 0 ? -1 : std::max<int64_t>(x.wait(), minimumMs) + extraMs;
    if (int16_t r = x.Send(block); r != 0)
        return r;
    // Reply takes an int, so a larger sum is cut to INT32_MAX, about 24.8 days, instead of turning
    // negative and reading as no limit.
    if (int16_t r = x.Reply(wait > INT32_MAX ? INT32_MAX : static_cast<int>(wait), &reply); r != 0)
        return r;
    return reply;
}

// The Exchange lives until the return and holds the connection's lock throughout, so another
// thread cannot put its command between this one and its reply.
int16_t Simple(uint16_t connection, const Block &block, int minimumMs = 0, int64_t extraMs = 0) {
    Exchange x(connection);
    return Simple(x, block, minimumMs, extraMs);
}

// A NUL-terminated copy of a text field of the identity.
void CopyField(char *to, const uint8_t *field, size_t size) {
    if (to == nullptr)
        return;
    // A field that fills its whole width has no NUL on the wire, so the scan stops at size. The
    // target therefore needs size + 1 bytes: 17 for a 16-byte field.
    size_t n = 0;
    while (n < size && field[n] != 0)
        ++n;
    std::memcpy(to, field, n);
    to[n] = '\0';
}

} // namespace

// *connection is read before it is written, so the caller must initialise it. It stays unchanged
// when the call fails before the link is up; if the opening exchange fails, it holds the number of
// a slot already given back.
int16_t ETH_Open(const char *address, uint16_t port, int16_t value, uint16_t *connection) {
    TraceWrite("ETH_Open", value, QX_TRACE_ENTRY);
    if (connection == nullptr)
        return Traced("ETH_Open", kNoRecord);
    // One sharing connection per process: the one this variable holds.
    if (std::shared_ptr<ShareConn> open = EthSocketTable(*connection);
        open && open->fd.load() >= 0 && !open->broken.load())
        return Traced("ETH_Open", 5);
    std::shared_ptr<ShareConn> rec;
    uint16_t slot = 0;
    // The slot is claimed before the socket exists, so each failure from here on has to give it
    // back with EthSlotTake.
    if (EthSlotAlloc(&rec, &slot) != 0)
        return Traced("ETH_Open", kNoRecord);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("Error at socket(): %ld\n", static_cast<long>(errno));
        EthSlotTake(slot);
        return Traced("ETH_Open", -1);
    }
    // A name set for the sharing PC wins over the address; a name that
    // does not resolve reaches no unit.
    char name[40];
    QxSharingServerName(name, sizeof name);
    sockaddr_in to{};
    const bool resolved = Resolve(name[0] != '\0' ? name : address, &to);
    // Set after Resolve, which overwrites the whole structure including the port.
    to.sin_port = htons(port);
    TraceText("ETH_Open() - server %s, address %s, port %u", name, address != nullptr ? address : "", port);
    if (!resolved || !ConnectWithin(fd, to)) {
        std::printf("Failed to connect.\n");
        close(fd);
        EthSlotTake(slot);
        return Traced("ETH_Open", kClosed);
    }
    char wait[16] = {};
    // Only a positive setting replaces the record's default; a missing, zero or negative one
    // leaves it alone.
    if (ReadIniValue("QxSharing", "ReplyWaitMs", wait, sizeof wait) && IniDecimal(wait) > 0)
        rec->replyWaitMs = IniDecimal(wait);
    // The descriptor must be in the record before the Exchange below is built, because that finds
    // the socket through the slot and refuses a negative one.
    rec->fd.store(fd);
    *connection = slot;
    QxNetArmExitHook();
    int16_t reply = 0;
    {
        // The block ends the Exchange before the clean-up below. It holds the record's lock, and
        // locking the same mutex again in this thread would hang.
        Exchange x(slot);
        uint8_t identity[kOpenIdentityBytes];
        reply = x.Send(OpenRequest(static_cast<uint16_t>(value)));
        if (reply == 0)
            reply = x.Reply(x.wait(), &reply) == 0 ? reply : kExchangeFailed;
        // After replies 0, 5 and 14 the identity bytes follow and must be taken off the stream, or
        // the next call would read them as its reply word. A complete read sets reply to 0, so 5
        // and 14 also end as a successful open. The bytes themselves are not used.
        if (reply == 0 || reply == 5 || reply == 14)
            reply = x.Read(identity, sizeof identity, x.wait());
    }
    if (reply != 0) {
        // Whoever takes the record out of the table closes its socket. An empty result means
        // another call already took it, and nothing is closed here.
        if (std::shared_ptr<ShareConn> r = EthSlotTake(slot)) {
            std::lock_guard<std::mutex> hold(r->lock);
            close(r->fd.exchange(-1));
        }
    }
    return Traced("ETH_Open", reply);
}

int16_t ETH_Close(uint16_t connection) {
    TraceWrite("ETH_Close", connection, QX_TRACE_ENTRY);
    // Removing the slot first makes new calls find no record, while the shared pointer keeps the
    // record alive for a call still running on it.
    std::shared_ptr<ShareConn> rec = EthSlotTake(connection);
    if (!rec)
        return Traced("ETH_Close", kNoRecord);
    // A call of another thread still waiting on the link (a reservation
    // without limit, a long transfer) is woken with a failure, so the
    // close never waits on the server.
    std::unique_lock<std::mutex> hold(rec->lock, std::try_to_lock);
    // Stays the answer when another call held the lock or the link was already broken: no
    // disconnect is sent then, but the socket is still closed below.
    int16_t reply = kClosed;
    if (!hold.owns_lock()) {
        // shutdown wakes the waiting thread but keeps the descriptor number reserved. Closing here
        // could let the number be reused while that thread still reads from it.
        if (rec->fd.load() >= 0)
            shutdown(rec->fd.load(), SHUT_RDWR);
        hold.lock();
    } else if (rec->fd.load() >= 0 && !rec->broken.load()) {
        // Sent with the bare socket calls, since an Exchange looks its record up by slot and this
        // slot is already gone. The lock held here takes its place.
        const Block d = Disconnect();
        uint8_t b[2];
        // The reply is low byte first: FD FF gives 0xFFFD, which is -3 as a signed word.
        reply = EthSend(rec->fd.load(), d.data(), d.size()) == static_cast<int>(d.size()) &&
                        EthReceive(rec->fd.load(), b, 2, rec->replyWaitMs) == 2
                    ? static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8))
                    : kExchangeFailed;
    }
    if (int fd = rec->fd.exchange(-1); fd >= 0)
        close(fd);
    return Traced("ETH_Close", reply);
}

int16_t ETH_AutoDocHandle(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                          int16_t Feeder, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side,
                          int16_t SaveImage, int16_t WaitTimeout, int16_t Beep, int32_t Quality, int16_t pos_x,
                          int16_t pos_y, int16_t sizeW, int16_t sizeH) {
    TraceWrite("ETH_AutoDocHandle", SaveImage, QX_TRACE_ENTRY);
    Exchange x(connection);
    // Done under the same lock as the command, so no document call of another thread can slip in
    // between. SaveImage goes only to the trace; the saving choice is made per document in
    // ETH_GetDocData.
    if (x.status() == 0)
        x.StartRun();
    // The server's run returns every image; the client saves them.
    return Traced("ETH_AutoDocHandle",
                  Simple(x, AutoDocRaw(Stamp, Validate, CodeLine, ScanMode, Feeder, Sorter, NumDocument, ClearBlack,
                                       Side, WaitTimeout, Beep, Quality, pos_x, pos_y, sizeW, sizeH)));
}

int16_t ETH_DocHandle(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                      int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                      int16_t ScanDocType) {
    TraceWrite("ETH_DocHandle", ScanMode, QX_TRACE_ENTRY);
    // kDocHandleWaitMs is a floor, not an addition: a longer reply wait set for the connection is
    // kept.
    return Traced("ETH_DocHandle", Simple(connection,
                                          DocHandle(Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter,
                                                    WaitTimeout, Beep, ScanDocType),
                                          kDocHandleWaitMs));
}

int16_t ETH_ReadCodeline(uint16_t connection, char *Codeline, int16_t *Length) {
    TraceWrite("ETH_ReadCodeline", 0, QX_TRACE_ENTRY);
    Exchange x(connection);
    if (x.status() != 0)
        return Traced("ETH_ReadCodeline", x.status());
    // The qualified name is needed because the parameter Codeline hides the function that builds
    // the command.
    int16_t reply = x.Send(::qxshare::Codeline());
    if (reply == 0 && x.Reply(x.wait(), &reply) != 0)
        reply = kExchangeFailed;
    // The codeline is read only after reply 0. The caller's buffer needs kCodelineMax + 1 bytes,
    // and *Length does not count the terminator; on failure neither is written.
    if (reply == 0)
        reply = x.ReadCodeline(Codeline, Length, x.wait());
    return Traced("ETH_ReadCodeline", reply);
}

// The parameter order differs from the wire order: t6 stands before t4 and t5 here, but is the
// last field of the block.
int16_t ETH_Identify(uint16_t connection, BYTE *Configuration, char *t1, char *t2, char *t3, char *t6, char *t4,
                     char *t5) {
    TraceWrite("ETH_Identify", 0, QX_TRACE_ENTRY);
    Exchange x(connection);
    if (x.status() != 0)
        return Traced("ETH_Identify", x.status());
    // The block is read whole before anything is copied, so a broken transfer leaves the caller's
    // buffers untouched.
    uint8_t id[kIdentityBytes];
    int16_t reply = x.Send(Identify());
    if (reply == 0 && x.Reply(x.wait(), &reply) != 0)
        reply = kExchangeFailed;
    if (reply == 0)
        reply = x.Read(id, sizeof id, x.wait());
    if (reply != 0)
        return Traced("ETH_Identify", reply);
    if (Configuration != nullptr)
        std::memcpy(Configuration, id, 4);
    // Each offset is the previous offset plus its width: 4 + 16 = 20, 20 + 12 = 32, and so on to
    // 72 + 12 = 84. With the terminator the targets need 17 or 13 bytes.
    CopyField(t1, id + 4, 16);
    CopyField(t2, id + 20, 12);
    CopyField(t3, id + 32, 12);
    CopyField(t4, id + 44, 16);
    CopyField(t5, id + 60, 12);
    CopyField(t6, id + 72, 12);
    return Traced("ETH_Identify", 0);
}

// A bad length is refused before the connection is looked up, so nothing is sent. A null String is
// accepted only with Length 0.
int16_t ETH_LoadString(uint16_t connection, char Format, int16_t Length, const char *String) {
    TraceWrite("ETH_LoadString", Length, QX_TRACE_ENTRY);
    // The text and its length word fill the 160-byte block.
    if (Length < 0 || Length > kPrintTextMax || (Length > 0 && String == nullptr))
        return Traced("ETH_LoadString", kBadArgument);
    return Traced("ETH_LoadString", Simple(connection, LoadString(Format, Length, String)));
}

// Value must fit in 16 bits, as it is narrowed before it goes into the command.
int16_t ETH_ConfigDoubleLeafingAndDocLength(uint16_t connection, int32_t Type, int32_t Value, int32_t DocMin,
                                            int32_t DocMax) {
    TraceWrite("ETH_ConfigDoubleLeafingAndDocLength", Type, QX_TRACE_ENTRY);
    return Traced("ETH_ConfigDoubleLeafingAndDocLength",
                  Simple(connection, DoubleLeafing(Type, static_cast<int16_t>(Value), DocMin, DocMax)));
}

int16_t ETH_ReadHistory(uint16_t connection, void *Buffer, int32_t Count) {
    TraceWrite("ETH_ReadHistory", Count, QX_TRACE_ENTRY);
    if (Count < 0 || Count > kHistoryBytes || (Count > 0 && Buffer == nullptr))
        return Traced("ETH_ReadHistory", kBadArgument);
    Exchange x(connection);
    if (x.status() != 0)
        return Traced("ETH_ReadHistory", x.status());
    // The full block is read whatever Count asks for. Bytes left on the stream would be taken for
    // the next call's reply.
    uint8_t counters[kHistoryBytes];
    int16_t reply = x.Send(ReadHistory());
    if (reply == 0 && x.Reply(x.wait(), &reply) != 0)
        reply = kExchangeFailed;
    if (reply == 0)
        reply = x.Read(counters, sizeof counters, x.wait());
    if (reply == 0 && Count > 0)
        std::memcpy(Buffer, counters, static_cast<size_t>(Count));
    return Traced("ETH_ReadHistory", reply);
}

int16_t ETH_ClearHistory(uint16_t connection) {
    TraceWrite("ETH_ClearHistory", 0, QX_TRACE_ENTRY);
    return Traced("ETH_ClearHistory", Simple(connection, ClearHistory()));
}

// With a usual wait of 3000, a Timeout of 5000 waits 8000. Other negative values count as large
// unsigned ones: -2 becomes 4294967294 and is then cut to INT32_MAX. The connection's lock is held
// meanwhile, so other calls on it queue; ETH_Close can break the wait.
int16_t ETH_Reserve(uint16_t connection, int32_t Timeout) {
    TraceWrite("ETH_Reserve", Timeout, QX_TRACE_ENTRY);
    // -1 waits as long as the server takes; otherwise the server's own
    // wait and the usual reply wait.
    return Traced("ETH_Reserve", Simple(connection, Reserve(Timeout), 0,
                                        Timeout == -1 ? -1 : static_cast<int64_t>(static_cast<uint32_t>(Timeout))));
}

int16_t ETH_Release(uint16_t connection) {
    TraceWrite("ETH_Release", 0, QX_TRACE_ENTRY);
    return Traced("ETH_Release", Simple(connection, Release()));
}

int16_t ETH_Reset(uint16_t connection, char ResetType) {
    TraceWrite("ETH_Reset", ResetType, QX_TRACE_ENTRY);
    return Traced("ETH_Reset", Simple(connection, Reset(ResetType)));
}

int16_t ETH_PeripheralStatus(uint16_t connection, BYTE *SenseKey, BYTE *StatusBytes) {
    TraceWrite("ETH_PeripheralStatus", 0, QX_TRACE_ENTRY);
    Exchange x(connection);
    if (x.status() != 0)
        return Traced("ETH_PeripheralStatus", x.status());
    // The reply word (checked like any other) and the five status bytes
    // come as one 7-byte answer.
    uint8_t answer[kStatusBytes];
    // Two results are kept apart: r for the link, reply for the server's word. A nonzero reply
    // does not stop the read, because the status bytes are taken after it too, and it is returned
    // once they are handed out.
    int16_t reply = 0;
    int16_t r = x.Send(Status());
    if (r == 0)
        r = x.Reply(x.wait(), &reply);
    // Reply has already consumed the first two bytes, so the rest goes in at offset 2 and the
    // indexes below match places in the whole answer: 2 for the sense key, 3 to 6 for the status
    // bytes.
    if (r == 0)
        r = x.Read(answer + 2, sizeof answer - 2, x.wait());
    if (r != 0)
        return Traced("ETH_PeripheralStatus", r);
    if (SenseKey != nullptr)
        *SenseKey = answer[2];
    if (StatusBytes != nullptr)
        std::memcpy(StatusBytes, answer + 3, 4);
    return Traced("ETH_PeripheralStatus", reply);
}

} // namespace qxshare
