// QX120 IP badge reads: the tracks of a swiped card, with a watchdog that
// ends a wait the host will not sit through.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "ip/Qx120ipFront.h"
#include "services/QxTrace.h"

namespace {

bool FormatKnown(char format) {
    switch (static_cast<uint8_t>(format)) {
    case 0x20: case 0x40: case 0x60: case 0x80: case 0xC0: case 0xE0:
        return true;
    default:
        return false;
    }
}

// The watchdog: unless the read ends first, a reset after the time-out makes
// the unit end the pending read.
class Watchdog {
public:
    Watchdog(Qx120ipConnection &c, uint16_t handle, int32_t timeoutMs)
        : thread_([this, &c, handle, timeoutMs] { Run(c, handle, timeoutMs); }) {}
    // Ends the wait and joins; true when the reset went out.
    bool Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return fired_;
    }

private:
    void Run(Qx120ipConnection &c, uint16_t handle, int32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; }))
            return;
        std::lock_guard<std::mutex> send(c.badgeSend);
        TraceText("thBadgeTimeout_Qx120ip - time-out: reset");
        if (SendReset_Qx120ip(handle, '0') == 0)
            c.resetsPending.fetch_add(1);
        fired_ = true;
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;  // written before the join, read after it
    std::thread thread_;
};

int32_t ReadBadge(int16_t handle, const char *name, char Format, int16_t MaxLength, char *String, int16_t *Length,
                  int32_t Timeout, bool watched) {
    int32_t answer = 0;
    Qx120ipConnection *c = Qx120ipBegin(handle, name, answer);
    if (c == nullptr)
        return answer;
    if (!FormatKnown(Format))
        return Qx120ipEnd(*c, name, -48);
    if (watched && Timeout < 500)
        return Qx120ipEnd(*c, name, -86);
    if (String != nullptr && MaxLength > 0)
        std::memset(String, 0, static_cast<size_t>(MaxLength));
    if (Length != nullptr)
        *Length = 0;
    if (c->open.load() == 0)
        return Qx120ipEnd(*c, name, -30);
    if (String == nullptr || Length == nullptr || MaxLength <= 0)
        return Qx120ipEnd(*c, name, -9);
    const auto h = static_cast<uint16_t>(handle);
    c->resetsPending.store(0);
    c->badgeRunning.store(1);
    int16_t length = MaxLength;
    // A watched read may wait for the swipe as long as the host allows.
    const int32_t replyMs = watched ? Timeout + kQx120ipReplyMs : kQx120ipReplyMs;
    int32_t r;
    bool fired = false;
    if (watched) {
        Watchdog dog(*c, h, Timeout);
        r = ReadBadgeTracks_Qx120ip(h, static_cast<uint8_t>(Format), &length, String, replyMs);
        fired = dog.Finish();
    } else {
        r = ReadBadgeTracks_Qx120ip(h, static_cast<uint8_t>(Format), &length, String, replyMs);
    }
    {
        // The resets sent meanwhile are answered after the badge read.
        std::lock_guard<std::mutex> send(c->badgeSend);
        c->badgeRunning.store(0);
        for (int32_t n = c->resetsPending.exchange(0); n > 0 && r != -2; --n)
            if (RecvStatus_Qx120ip(h, kQx120ipReplyMs) == -2)
                r = -2;
    }
    if (r == 0 || r == 2)
        *Length = length;
    if (fired && r != -2)
        r = 4;
    return Qx120ipEnd(*c, name, r);
}

} // namespace

int32_t QX120Eth_ReadBadge(int16_t handle, HWND, char Format, int16_t MaxLength, char *String, int16_t *Length) {
    return ReadBadge(handle, "QX120Eth_ReadBadge", Format, MaxLength, String, Length, 0, false);
}

int32_t QX120Eth_ReadBadgeWithTimeout(int16_t handle, HWND, char Format, int16_t MaxLength, char *String,
                                      int16_t *Length, int32_t Timeout) {
    return ReadBadge(handle, "QX120Eth_ReadBadgeWithTimeout", Format, MaxLength, String, Length, Timeout, true);
}
