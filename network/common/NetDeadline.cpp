#include "NetDeadline.h"

#include <algorithm>

namespace qxnet {

int64_t MessageAllowanceMs(size_t length, int32_t floorMs) {
    const int64_t floor = std::max<int32_t>(floorMs, 0);
    return floor + static_cast<int64_t>((static_cast<uint64_t>(length) * 1000 + kSlowestBytesPerSecond - 1) /
                                        kSlowestBytesPerSecond);
}

// A peer slowed by its own load may pause inside a message as long as it
// may before its first byte, up to the longest pause: the floor of the rest
// is the longer of the two, so capped.
MessageDeadline::MessageDeadline(size_t length, int32_t firstWaitMs, int32_t floorMs)
    : length_(length), firstWaitMs_(firstWaitMs),
      floorMs_(std::max<int32_t>({floorMs, std::min(firstWaitMs, kLongestPauseInMessageMs), 1})) {}

void MessageDeadline::Received(size_t n) {
    if (started_ || n == 0)
        return;
    started_ = true;
    deadline_ = Clock::now() + std::chrono::milliseconds(MessageAllowanceMs(length_, floorMs_));
}

int32_t MessageDeadline::NextWaitMs() const {
    if (!started_)
        return firstWaitMs_ > 0 ? firstWaitMs_ : -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int32_t>(std::min<int64_t>(left, floorMs_));
}

} // namespace qxnet
