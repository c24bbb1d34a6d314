// The bound of one message received on a network link.  The first byte
// may take the unit's own time (a document being fed); from then on the
// whole message has a deadline from its length, however the peer spaces
// its bytes, so a peer that drips holds a reader no longer than that.
#ifndef NET_DEADLINE_H
#define NET_DEADLINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qxnet {

// The slowest delivery taken for a live peer, bytes per second, on top of
// the floor (the link's own wait between two pieces).
constexpr uint64_t kSlowestBytesPerSecond = 256 * 1024;

// The longest a peer may pause inside a message, whatever it may take
// before the first byte: with the first byte within a second, a peer that
// drips a byte a second holds a reader well under a minute.
constexpr int32_t kLongestPauseInMessageMs = 30000;

// Milliseconds allowed for the rest of a message of `length` bytes once
// its first byte came: the floor plus the length at the slowest rate.
int64_t MessageAllowanceMs(size_t length, int32_t floorMs);

// Bytes on the wire of a message of `length` bytes sent through TLS: each
// record of at most 16 KiB carries its header, nonce, tag or MAC and padding.
constexpr size_t kTlsRecordPayload = 16384;
constexpr size_t kTlsRecordOverhead = 128;
constexpr size_t TlsWireLength(size_t length) {
    return length + (length / kTlsRecordPayload + 1) * kTlsRecordOverhead;
}

class MessageDeadline {
public:
    // firstWaitMs: the wait for the first byte (<= 0: no bound);
    // floorMs: the link's wait between two pieces.  The longer of the two,
    // at most kLongestPauseInMessageMs, is the least allowance of the rest
    // and the longest wait for a piece.
    MessageDeadline(size_t length, int32_t firstWaitMs, int32_t floorMs);

    // The wait for the next piece: the first wait before any byte, then the
    // allowance floor or what is left of the deadline, whichever is less.  0 once the
    // deadline has passed: the message is late and the caller gives up.
    // -1: no bound (first wait <= 0 and nothing received yet).
    int32_t NextWaitMs() const;
    // Bytes came; the first call starts the deadline.
    void Received(size_t n);
    bool Expired() const { return NextWaitMs() == 0; }

private:
    using Clock = std::chrono::steady_clock;
    size_t length_;
    int32_t firstWaitMs_;
    int32_t floorMs_;
    bool started_ = false;
    Clock::time_point deadline_{};
};

} // namespace qxnet

#endif // NET_DEADLINE_H
