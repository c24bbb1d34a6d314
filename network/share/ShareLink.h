// The sharing client's connections: slots of the process's network table, the socket
// primitives with their time-outs, and one exchange at a time per
// connection.
//
// A connection is used by one exchange at a time (its lock): two host
// threads on one connection would otherwise interleave their blocks on
// the socket.  A connection whose stream lost its place (a short answer,
// a refused head, bytes left unread) is marked broken: every later call
// answers -3 rather than read a garbled answer.
#ifndef QX_SHARE_LINK_H
#define QX_SHARE_LINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "QxWinTypes.h"
#include "ShareWire.h"
#include "services/QxNetSlots.h"

namespace qxshare {

constexpr int kSlots = 256;

// Replies of the client itself (the server's replies pass unchanged).
constexpr int16_t kNoRecord = -1;
constexpr int16_t kExchangeFailed = -2;
constexpr int16_t kClosed = -3;
// A caller's length past the client's buffers.
constexpr int16_t kBadArgument = -9;

struct ShareConn {
    std::mutex lock;           // one exchange at a time
    std::atomic<int> fd{-1};   // the plain socket; -1 once closed
    std::atomic<bool> broken{false};
    // How long each reply is awaited: [QxSharing] ReplyWaitMs, read at
    // open (the protocol's 10000 ms when absent), for links slower than
    // the server's unit.
    int replyWaitMs = kReplyWaitMs;
    // The wait between two pieces of one message, and the floor of its
    // deadline.
    int followUpMs = kFollowUpWaitMs;
    // Records the run has handed out so far.  The link carries no document
    // numbers, and the server hands its unit's records on one for one and
    // in order, so a record's place in the run is its document's number.
    int32_t runPlace = 0;
};

// 0 and the new record in *slot, or -1 when every slot is taken.
int EthSlotAlloc(std::shared_ptr<ShareConn> *record, uint16_t *slot);
// Takes the record out of the table (null when the slot is empty).
std::shared_ptr<ShareConn> EthSlotTake(uint16_t slot);
// The record of a slot; null when empty or above 255.
std::shared_ptr<ShareConn> EthSocketTable(uint16_t slot);

// The whole block, or -1.
int EthSend(int fd, const void *data, size_t length);
// Exactly length bytes, or -1: the first byte is awaited timeoutMs (below
// 0: without limit), the rest within the message's deadline from its
// length, with followUpMs as its floor.
int EthReceive(int fd, void *buffer, size_t length, int timeoutMs, int followUpMs = kFollowUpWaitMs);

// One exchange on a slot, holding its connection's lock from construction
// to destruction.  status() is 0 when the exchange may go on, -1 for an
// empty slot, -3 for a closed or broken connection.  Every failure of
// Send and Read answers -2 and marks the connection broken.
class Exchange {
public:
    explicit Exchange(uint16_t slot);
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    int16_t status() const { return status_; }
    // The connection's reply wait.
    int wait() const { return conn_ ? conn_->replyWaitMs : kReplyWaitMs; }
    int16_t Send(const Block &block);
    // The 16-bit reply, read as signed, into *reply; 0 or -2.
    int16_t Reply(int timeoutMs, int16_t *reply);
    int16_t Read(void *buffer, size_t length, int timeoutMs);
    // A DIB: its head (given when already read, else read here), then its
    // rest into a new block with kDibSpare bytes of room.  0 and the image
    // in *image, or -2 with nothing allocated.
    int16_t ReadDib(const uint8_t *head, HANDLE *image, int timeoutMs);
    // A codeline: u16 length and that many bytes; text and length to the
    // outputs given.  A length past kCodelineMax answers -2.
    int16_t ReadCodeline(char *text, int16_t *length, int timeoutMs);
    void MarkBroken();
    // A run starts: its records are numbered from 1 again.
    void StartRun() { conn_->runPlace = 0; }
    // The place in the run of the record this exchange took.
    int32_t TakeRecord() { return ++conn_->runPlace; }

private:
    QxNetCall stay_;  // first in, last out: counts the whole exchange
    std::shared_ptr<ShareConn> conn_;
    std::unique_lock<std::mutex> hold_;
    int16_t status_ = 0;
};

} // namespace qxshare

#endif // QX_SHARE_LINK_H
