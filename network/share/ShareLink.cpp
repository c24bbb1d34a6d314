// Slot table, socket primitives and the exchange of the sharing client.
#include "ShareLink.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "NetDeadline.h"
#include "NetReply.h"
#include "QxWin.h"
#include "services/QxDriverWiring.h"
#include "services/QxNetSlots.h"
#include "services/QxTrace.h"

namespace qxshare {

namespace {

// Waits for the socket to become readable; false on time-out or failure.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r > 0)
            return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// The connections live in the process's one table of network slots, so a
// slot number is never the single-pass client's or the QX120 IP layer's too.
int EthSlotAlloc(std::shared_ptr<ShareConn> *record, uint16_t *slot) {
    auto conn = std::make_shared<ShareConn>();
    const int32_t s = QxNetSlotAlloc(QxNetSlotKind::Sharing, conn);
    if (s < 0)
        return -1;
    *record = std::move(conn);
    *slot = static_cast<uint16_t>(s);
    return 0;
}

std::shared_ptr<ShareConn> EthSlotTake(uint16_t slot) {
    return std::static_pointer_cast<ShareConn>(QxNetSlotRemove(slot, QxNetSlotKind::Sharing));
}

std::shared_ptr<ShareConn> EthSocketTable(uint16_t slot) {
    return QxNetSlotGet<ShareConn>(slot, QxNetSlotKind::Sharing);
}

int EthSend(int fd, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        sent += static_cast<size_t>(n);
    }
    return static_cast<int>(sent);
}

int EthReceive(int fd, void *buffer, size_t length, int timeoutMs, int followUpMs) {
    uint8_t *p = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    // A peer that drips its bytes gets the message's deadline, not a new
    // wait per byte.
    qxnet::MessageDeadline deadline(length, timeoutMs, followUpMs);
    while (got < length) {
        const int wait = deadline.NextWaitMs();
        if (wait == 0) {
            TraceText("Eth - %zu of %zu bytes past the message's deadline", got, length);
            return -1;
        }
        // What is there already is taken without a wait first: an image
        // mostly is, and a poll per piece is a system call for nothing.
        const ssize_t n = recv(fd, p + got, length - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReadable(fd, wait))
                return -1;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
        deadline.Received(static_cast<size_t>(n));
    }
    return static_cast<int>(got);
}

// ---- one exchange ------------------------------------------------------------------------


Exchange::Exchange(uint16_t slot) : conn_(EthSocketTable(slot)) {
    // The process is leaving: the link is closed for every new call.
    if (!stay_.admitted()) {
        conn_.reset();
        status_ = kClosed;
        return;
    }
    if (!conn_) {
        status_ = kNoRecord;
        return;
    }
    hold_ = std::unique_lock<std::mutex>(conn_->lock);
    if (conn_->fd.load() < 0 || conn_->broken.load())
        status_ = kClosed;
}

void Exchange::MarkBroken() {
    if (conn_ && !conn_->broken.exchange(true))
        TraceText("Eth - the link lost its place in the stream: closed for every later call");
}

int16_t Exchange::Send(const Block &block) {
    if (EthSend(conn_->fd.load(), block.data(), block.size()) != static_cast<int>(block.size())) {
        MarkBroken();
        return kExchangeFailed;
    }
    return 0;
}

int16_t Exchange::Read(void *buffer, size_t length, int timeoutMs) {
    if (length == 0)
        return 0;
    if (EthReceive(conn_->fd.load(), buffer, length, timeoutMs, conn_->followUpMs) != static_cast<int>(length)) {
        MarkBroken();
        return kExchangeFailed;
    }
    return 0;
}

int16_t Exchange::Reply(int timeoutMs, int16_t *reply) {
    uint8_t b[2];
    if (Read(b, 2, timeoutMs) != 0)
        return kExchangeFailed;
    const auto word = static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
    if (!qxnet::ReplyWordKnown(word)) {
        TraceText("Sharing - reply word %d is no reply: link marked broken", word);
        MarkBroken();
        return kExchangeFailed;
    }
    *reply = word;
    return 0;
}

int16_t Exchange::ReadDib(const uint8_t *head, HANDLE *image, int timeoutMs) {
    uint8_t own[kHeadBytes];
    if (head == nullptr) {
        if (Read(own, sizeof own, timeoutMs) != 0)
            return kExchangeFailed;
        head = own;
    }
    const uint32_t total = DibTotalFromHead(head, kHeadBytes);
    if (total == 0) {
        // The rest of the image has a length nobody knows.
        TraceText("Eth - image head refused");
        MarkBroken();
        return kExchangeFailed;
    }
    // Every byte but the spare is written below (or the block freed): only
    // the spare is zeroed, not the image's megabyte before the socket fills it.
    HANDLE block = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(total) + kDibSpare);
    if (block == nullptr) {
        MarkBroken();
        return kExchangeFailed;
    }
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(block));
    std::memset(p + total, 0, kDibSpare);
    std::memcpy(p, head, kHeadBytes);
    if (total > static_cast<uint32_t>(kHeadBytes) && Read(p + kHeadBytes, total - kHeadBytes, timeoutMs) != 0) {
        GlobalFree(block);
        return kExchangeFailed;
    }
    *image = block;
    return 0;
}

int16_t Exchange::ReadCodeline(char *text, int16_t *length, int timeoutMs) {
    uint8_t b[2];
    if (Read(b, 2, timeoutMs) != 0)
        return kExchangeFailed;
    const uint16_t n = static_cast<uint16_t>(b[0] | b[1] << 8);
    if (n > kCodelineMax) {
        TraceText("Eth - codeline of %u bytes refused", n);
        MarkBroken();
        return kExchangeFailed;
    }
    char line[kCodelineMax + 1] = {};
    if (Read(line, n, timeoutMs) != 0)
        return kExchangeFailed;
    if (text != nullptr)
        std::memcpy(text, line, static_cast<size_t>(n) + 1);
    if (length != nullptr)
        *length = static_cast<int16_t>(n);
    return 0;
}

} // namespace qxshare

// A reader waiting on a link returns at once when the calls are ended.
void ShareWakeLinks() {
    for (uint16_t slot = 0; slot < qxshare::kSlots; ++slot) {
        if (std::shared_ptr<qxshare::ShareConn> c = qxshare::EthSocketTable(slot)) {
            c->broken.store(true);
            if (const int fd = c->fd.load(); fd >= 0)
                shutdown(fd, SHUT_RDWR);
        }
    }
}
