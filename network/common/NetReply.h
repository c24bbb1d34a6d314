// The reply word that answers every command of the network clients.  A unit
// behind a NetPod and a sharing server answer with the kit's own reply
// codes: errors down to the decoders' and micro-hole ranges (-1517 the
// lowest), warnings and states up to the ink detector's 300 and 400.  A word
// outside is no reply at all (a stream out of step, a corrupted answer): it
// ends the message as a broken link and nothing after it is read.
#ifndef NET_REPLY_H
#define NET_REPLY_H

#include <cstdint>

namespace qxnet {

constexpr int16_t kLowestReply = -1999;
constexpr int16_t kHighestReply = 999;

constexpr bool ReplyWordKnown(int16_t word) { return word >= kLowestReply && word <= kHighestReply; }

} // namespace qxnet

#endif // NET_REPLY_H
