// Settings, badge reads, history, print strings, downloads and the
// handle-less service calls of single-pass units.
#include "NetPodCalls.h"
#include "NetPodClient.h"
#include "NetPodWire.h"

#include "services/QxTrace.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace netpod {

// Set to 1 while a handle-less call runs; Guarded below takes and releases it.
std::atomic<int32_t> &OpenGuard();

namespace {
// For calls whose arguments need no check before the link is used.
int32_t NoCheck(UnitEntry &) { return 0; }

// A command with a plain reply on the unit's own link.
int32_t Simple(const char *name, int16_t slot, const std::vector<uint8_t> &block, int32_t timeoutMs = -1) {
    // A negative timeout selects the general reply timeout, read at the time of the call so that a
    // changed setting takes effect at once.
    return FrameLink(name, slot, NoCheck, [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
        return Exchange(*link, block, timeoutMs < 0 ? NetTimeouts().reply.load() : timeoutMs);
    });
}

// The frame of the handle-less calls: the guard, the unit of the current
// slot connected, the work.
template <class Work>
int32_t Guarded(const char *name, Work &&work) {
    // Runs one handle-less call on the current slot. The calls do not queue: one that finds the
    // guard taken returns -11 at once. Otherwise the result is -30 for a unit not connected, 131
    // for no link, -3 for a link that is not open, or whatever the work returns.
    TraceEnter(name, 0);
    int32_t reply;
    // Testing and setting in one atomic step lets only one of two simultaneous callers through.
    // The refused one must leave the guard alone, as it belongs to the other.
    if (OpenGuard().exchange(1) == 1) {
        reply = -11;
    } else {
        // Read once, so the link and the connected state belong to the same unit even if another
        // slot becomes current meanwhile.
        const int16_t slot = CurrentSlot().load();
        auto link = LinkOf(slot);
        if (Unit(slot).connected.load() == 0)
            reply = -30;
        else if (!link)
            reply = 131;
        else if (!link->open())
            reply = -3;
        else
            reply = work(*link);
        // Released on this branch only, after the work has read its whole answer.
        OpenGuard().store(0);
    }
    TraceExit(name, reply);
    return reply;
}

// Reads a u16 length and that many bytes into a buffer of capacity bytes;
// a longer answer is refused (-2) and the link marked broken.
int32_t ReadCounted(NetLink &link, char *buffer, size_t capacity, int16_t *length, bool secure = false) {
    // The length and the data must be read with the same secure setting, so the flag is passed to
    // both reads.
    uint8_t len[2];
    if (!link.recvExact(len, 2, NetTimeouts().reply.load(), secure))
        return -2;
    const uint16_t n = Le16(len);
    // The refused bytes are still on the link and would be taken for the next reply, hence the
    // shutdown. A length equal to the capacity is accepted.
    if (n > capacity) {
        TraceText("NetPod - %u bytes for a buffer of %zu: refused", n, capacity);
        link.shutdown();
        return -2;
    }
    if (n != 0 && !link.recvExact(buffer, n, NetTimeouts().reply.load(), secure))
        return -2;
    // Lengths above 32767 turn negative in this type; a caller that allows them must cast back to
    // uint16_t, as QXspReadE13BSignal does.
    if (length)
        *length = static_cast<int16_t>(n);
    return 0;
}
} // namespace

// ---- parameters ---------------------------------------------------------------
int32_t QXspEth_ChangeStampPosition(int16_t slot, HWND, int16_t position, int16_t) {
    return Simple("QXspEth_ChangeStampPosition", slot, ParamU16('H', static_cast<uint16_t>(position)));
}
int32_t QXspEth_DisableWaitDocument(int16_t slot, HWND, int16_t sw) {
    // Any nonzero switch is sent as 1.
    return Simple("QXspEth_DisableWaitDocument", slot, ParamU8('B', sw != 0 ? 1 : 0));
}
int32_t QXspEth_DoubleLeafingSensibility(int16_t slot, HWND, int16_t type) {
    // Types 1 to 7 are accepted. The check returns -72 for others, before the number is narrowed
    // to one byte.
    return FrameLink("QXspEth_DoubleLeafingSensibility", slot,
                 [type](UnitEntry &) { return type >= 1 && type <= 7 ? 0 : -72; },
                 [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                     return Exchange(*link, ParamU8('9', static_cast<uint8_t>(type)), NetTimeouts().reply.load());
                 });
}
int32_t QXspEth_SetPWMContrastUV(int16_t slot, int16_t pwm, int16_t contrast) {
    return Simple("QXspEth_SetPWMContrastUV", slot, ParamJ(static_cast<uint16_t>(pwm), static_cast<uint8_t>(contrast)));
}
int32_t QXspEth_SetThresholdClearBlack(int16_t slot, HWND, int16_t threshold) {
    // Only the low byte of the threshold is sent.
    return Simple("QXspEth_SetThresholdClearBlack", slot, ParamU8('A', static_cast<uint8_t>(threshold)));
}
int32_t QXspEth_SetUnitSpeed(int16_t slot, HWND, int16_t speed) {
    return Simple("QXspEth_SetUnitSpeed", slot, ParamU16('I', static_cast<uint16_t>(speed)));
}

// Maps a percentage to the level sent to units that work with levels: up to 33 gives 2, 34 to 49
// gives 3, exactly 50 gives 4, and above gives 5. So 40 becomes 3 and 75 becomes 5.
int32_t DoubleLeafingLevel(int32_t value) {
    if (value == 50)
        return 4;
    if (value <= 33)
        return 2;
    if (value < 50)
        return 3;
    return 5;
}

int32_t QXspEth_ConfigDoubleLeafingAndDocLength(int16_t slot, HWND, int32_t type, int32_t value, int32_t docMin,
                                                int32_t docMax) {
    // Settings are checked in the order type, value, lengths, and the first fault found decides
    // the code. Equal minimum and maximum lengths are accepted.
    return FrameLink("QXspEth_ConfigDoubleLeafingAndDocLength", slot,
                 [=](UnitEntry &) {
                     if (type != 0 && type != 1 && type != 7)
                         return -35;
                     if (value > 100)
                         return -72;
                     return docMax < docMin ? -96 : 0;
                 },
                 [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                     std::vector<uint8_t> block;
                     // Units with levels get the mapped level and no document lengths; for them
                     // type 7 is sent as type 0 with level 7. Other units get the value as given
                     // together with both lengths.
                     if (u.levelDoubleLeafing != 0)
                         block = type == 7 ? ParamD(0, 7, 0) : ParamD(static_cast<uint32_t>(type),
                                                                     static_cast<uint16_t>(DoubleLeafingLevel(value)), 0);
                     else
                         block = ParamF(static_cast<uint32_t>(type), static_cast<uint16_t>(value),
                                        static_cast<uint32_t>(docMin), static_cast<uint32_t>(docMax));
                     return Exchange(*link, block, NetTimeouts().reply.load());
                 });
}

// Bitonal parameters of the host conversions (process-wide, as the API's
// own settings keep them).
BitonalParameters &Bitonal() {
    // Created on first use and shared by all slots. QXspEth_GetDocDataEx reads it when it converts
    // bitmaps on this host.
    static BitonalParameters p;
    return p;
}

int32_t QXspEth_SetBinarizationParameters(int16_t slot, HWND, int16_t method, int16_t threshold, float margin) {
    // A marker outside the codes used here. Returned by the check, it ends the call before the
    // link is used, and the last line turns it into success.
    constexpr int32_t kStoredOnly = INT32_MIN;
    int16_t sent = threshold;
    // The check does more than test: it also stores the parameters for the host conversions. For
    // methods 4 and 6 they are stored once the range is accepted, whether or not the unit then
    // takes them.
    int32_t r = FrameLink(
        "QXspEth_SetBinarizationParameters", slot,
        [&](UnitEntry &u) {
            // Methods 7 and 8 concern the host conversions only, so no range is applied and no
            // command is sent.
            if (method == 7 || method == 8) {
                Bitonal().set(method, threshold, margin);
                return kStoredOnly;  // nothing for the unit, which need not be open
            }
            if (method == 4) {
                if (threshold < 50 || threshold > 600)
                    return -107;
                // Kept with the unit as well, because document requests send it as their
                // threshold.
                u.threshold = threshold;
            } else if (method == 6) {
                if (threshold < 0 || threshold > 16)
                    return -107;
                // Method 6 takes a step, not a grey level, and a higher step gives a lower
                // threshold: step 0 becomes 240, step 5 becomes 240 - 80 = 160. The converted
                // value is both stored and sent.
                sent = static_cast<int16_t>(240 - 16 * threshold);
            } else {
                return -65;
            }
            Bitonal().set(method, sent, margin);
            return 0;
        },
        [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
            return Exchange(*link, ParamG(static_cast<uint16_t>(method), static_cast<uint16_t>(sent), margin),
                            NetTimeouts().reply.load());
        });
    return r == kStoredOnly ? 0 : r;
}

int32_t QXspSetBinarizationParameters(HWND hWnd, int16_t method, int16_t threshold, float margin) {
    // The same call for the slot that is current now.
    return QXspEth_SetBinarizationParameters(CurrentSlot().load(), hWnd, method, threshold, margin);
}

// ---- badge reads -------------------------------------------------------------
namespace {
// The values are sums of 32, 64 and 128: 96 is 32 + 64, 192 is 64 + 128 and 224 is all three. The
// sum 160, 32 + 128, is not accepted.
bool BadgeFormat(int32_t f) { return f == 32 || f == 64 || f == 96 || f == 128 || f == 192 || f == 224; }

// Stops a timed badge read: when its time passes first it sends a reset
// that makes the unit end the badge command.  The caller owns it and joins
// it; fired() tells whether the reset went out.
class BadgeWatchdog {
public:
    BadgeWatchdog(int16_t slot, int32_t timeoutMs) : slot_(slot) {
        // Started in the constructor body, when all members already exist, since the thread uses
        // the lock and the flags at once.
        thread_ = std::thread([this, timeoutMs] { run(timeoutMs); });
    }
    ~BadgeWatchdog() { stop(); }
    // May be called twice, as happens when the destructor follows an explicit call: the second
    // time the thread is no longer joinable and nothing is done.
    void stop() {
        {
            // The flag changes under the lock so that the waiting thread cannot miss it between
            // testing it and going to sleep.
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    bool fired() const { return fired_.load(); }

private:
    void run(int32_t timeoutMs) {
        std::unique_lock<std::mutex> hold(lock_);
        // True means the read ended before the time was up, so no reset is sent. Testing the flag
        // also covers spurious wake-ups and a stop that came before the wait began.
        if (cv_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return done_; }))
            return;
        // The lock is not needed for sending, and holding it would block stop() at the flag.
        // stop() still waits for the send when it joins.
        hold.unlock();
        auto link = LinkOf(slot_);
        if (!link)
            return;
        // Counted before sending, so the reply cannot arrive uncounted; a failed send takes the
        // count back.
        Unit(slot_).pendingResetReplies.fetch_add(1);
        const auto block = Reset('0', nullptr);
        if (link->send(block.data(), block.size()))
            fired_.store(true);
        else
            Unit(slot_).pendingResetReplies.fetch_sub(1);
        TraceText("NetPod - badge read time-out: reset sent");
    }
    int16_t slot_;
    std::mutex lock_;
    std::condition_variable cv_;
    // Guarded by lock_, whereas fired_ is atomic because it is read without the lock.
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// The badge command and its answer into the caller's buffer.
int32_t BadgeExchange(NetLink &link, UnitEntry &u, int16_t format, int16_t maxLength, char *string,
                      int16_t *length) {
    const auto block = Badge(static_cast<uint8_t>(format));
    if (!link.send(block.data(), block.size()))
        return -2;
    // Set only while the unit waits for a badge, and cleared whether the reply arrives or fails.
    u.badgeWaiting.store(1);
    const int32_t reply = ReadReply(link, NetTimeouts().badge.load());
    u.badgeWaiting.store(0);
    if (reply != 0)
        return reply;
    // An answer of more than 256 bytes is refused by ReadCounted, which also shuts the link down.
    char work[256];
    int16_t n = 0;
    if (ReadCounted(link, work, sizeof work, &n) != 0)
        return -2;
    // An answer must be shorter than the buffer, which leaves a zero after it because the caller
    // cleared the buffer. With maxLength 10, 9 bytes return 0; 10 or more return 2 with the first
    // 10 copied and no terminating zero.
    if (n < maxLength) {
        std::memcpy(string, work, static_cast<size_t>(n));
        *length = n;
        return 0;
    }
    // The data did not fit with room to spare.
    std::memcpy(string, work, static_cast<size_t>(maxLength));
    *length = maxLength;
    return 2;
}

// Replies of resets sent during the badge read: taken off the link so the
// next command reads its own.
void DrainResetReplies(NetLink &link, UnitEntry &u) {
    // Each reset sent is answered by two bytes. If one cannot be read the link is of no further
    // use, so the count is cleared rather than waited for again.
    while (u.pendingResetReplies.load() > 0) {
        uint8_t r[2];
        if (!link.recvExact(r, 2, NetTimeouts().reply.load()) || CheckedReply(link, r) == -2) {
            u.pendingResetReplies.store(0);
            return;
        }
        u.pendingResetReplies.fetch_sub(1);
    }
}

int32_t ReadBadgeCommon(const char *name, int16_t slot, int16_t format, int16_t maxLength, char *string,
                        int16_t *length, int32_t timeoutMs) {
    // Common part of both badge calls. A negative timeout means an untimed read; a timed one runs
    // beside a BadgeWatchdog. The format is judged first, then the time, then the caller's
    // buffers.
    return FrameLink(name, slot,
                 [&](UnitEntry &) {
                     if (!BadgeFormat(format))
                         return -48;
                     if (timeoutMs >= 0 && timeoutMs < 500)
                         return -86;
                     // A timed read also needs the unit opened last to be open.
                     if (timeoutMs >= 0 && Unit(CurrentSlot().load()).connected.load() == 0)
                         return -30;
                     if (string == nullptr || length == nullptr || maxLength < 0)
                         return -9;
                     return 0;
                 },
                 [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                     // The zeros end a short answer, and a failed read leaves an empty string and
                     // length 0.
                     std::memset(string, 0, static_cast<size_t>(maxLength));
                     *length = 0;
                     int32_t reply;
                     if (timeoutMs >= 0) {
                         BadgeWatchdog dog(slot, timeoutMs);
                         reply = BadgeExchange(*link, u, format, maxLength, string, length);
                         // Stopped before the result is examined: once the thread has been joined,
                         // fired() and the count of pending replies no longer change through it.
                         dog.stop();
                         // Once the reset has gone out the call reports 4, even if the badge data
                         // arrived at the last moment.
                         if (dog.fired())
                             reply = 4;
                     } else {
                         reply = BadgeExchange(*link, u, format, maxLength, string, length);
                     }
                     // Must follow the join, otherwise a reset sent late could leave its reply for
                     // the next command.
                     DrainResetReplies(*link, u);
                     TraceText("NetPod - badge of %d bytes", *length);
                     return reply;
                 });
}
} // namespace

int32_t QXspEth_ReadBadge(int16_t slot, HWND, char format, int16_t maxLength, char *string, int16_t *length) {
    // The cast matters where char is signed: format 128 would arrive as -128 and be refused. The
    // final -1 asks for an untimed read.
    return ReadBadgeCommon("QXspEth_ReadBadge", slot, static_cast<uint8_t>(format), maxLength, string, length, -1);
}
int32_t QXspEth_ReadBadgeWithTimeout(int16_t slot, HWND, char format, int16_t maxLength, char *string,
                                     int16_t *length, int32_t timeout) {
    // Refused here because the common part takes a negative time for an untimed read, which would
    // then wait without the limit the caller asked for. A wrong format still comes before a wrong
    // time, as it does there.
    if (timeout < 500) {
        TraceEnter("QXspEth_ReadBadgeWithTimeout", slot);
        TraceExit("QXspEth_ReadBadgeWithTimeout", BadgeFormat(static_cast<uint8_t>(format)) ? -86 : -48);
        return BadgeFormat(static_cast<uint8_t>(format)) ? -86 : -48;
    }
    return ReadBadgeCommon("QXspEth_ReadBadgeWithTimeout", slot, static_cast<uint8_t>(format), maxLength, string,
                           length, timeout);
}

// ---- history and print strings ------------------------------------------------
// Both types go to the unit of the given slot (the history of the unit
// the caller names, not of the one opened last).
int32_t QXspEth_HistoryCommand(int16_t slot, int16_t type, void *record) {
    // Type 1 reads the counters into the caller's record and type 2 only sends its command, so the
    // record may be null for type 2.
    return FrameLink("QXspEth_HistoryCommand", slot,
                     [&](UnitEntry &) {
                         if (type == 1)
                             return record == nullptr ? -61 : 0;
                         return type == 2 ? 0 : -60;
                     },
                     [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                         if (type == 2)
                             return Exchange(*link, History(2), NetTimeouts().reply.load());
                         // On entry the record's first two bytes give its size, and 0 stands for
                         // 48. They are picked up now because the answer overwrites them, and with
                         // memcpy because the record may not be aligned.
                         uint16_t size;
                         std::memcpy(&size, record, 2);
                         if (size == 0)
                             size = 48;
                         int32_t reply = Exchange(*link, History(1), NetTimeouts().reply.load());
                         if (reply != 0)
                             return reply;
                         // The whole block is read even for a smaller record, so nothing stays on
                         // the link; the copy is then cut to the smaller of the two sizes.
                         uint8_t counters[kHistory];
                         if (!link->recvExact(counters, sizeof counters, NetTimeouts().reply.load()))
                             return -2;
                         std::memcpy(record, counters, std::min<size_t>(size, sizeof counters));
                         return 0;
                     });
}

namespace {
// Both cases of each letter are accepted and passed on as given.
bool PrintFormat(char f) { return f == 'A' || f == 'B' || f == 'N' || f == 'a' || f == 'b' || f == 'n'; }
// Shared by both print calls. A null text is accepted only with length 0.
int32_t PrintCheck(char format, const char *text, int32_t length) {
    if (!PrintFormat(format))
        return -57;
    // The field holds 150 bytes.
    if (length < 0 || length > 150 || (length > 0 && text == nullptr) ||
        (text != nullptr && strnlen(text, 151) > 150))
        return -9;
    return 0;
}
} // namespace

namespace {
// Both print calls end here. The counter switch tells the unit whether the start, step and limit
// values apply.
int32_t SendPrint(const char *name, int16_t slot, char format, const char *text, int16_t length, bool counter,
                  int32_t start, int16_t step, int32_t limitFlag, int32_t limit, int32_t lastValue) {
    return FrameLink(name, slot, [&](UnitEntry &) { return PrintCheck(format, text, length); },
                     [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                         return Exchange(*link,
                                         PrintString(static_cast<uint8_t>(format), text,
                                                     static_cast<uint16_t>(length), counter,
                                                     static_cast<uint32_t>(start), static_cast<uint16_t>(step),
                                                     limitFlag != 0, static_cast<uint32_t>(limit),
                                                     static_cast<uint32_t>(lastValue)),
                                         NetTimeouts().reply.load());
                     });
}
} // namespace

int32_t QXspEth_LoadString(int16_t slot, HWND, char format, int16_t length, const char *text) {
    // The public call takes the length before the text, unlike QXspEth_LoadStringWithCounter. No
    // counter is used, so its fields go out as zero.
    return SendPrint("QXspEth_LoadString", slot, format, text, length, false, 0, 0, 0, 0, 0);
}

int32_t QXspEth_LoadStringWithCounter(int16_t slot, HWND, char format, const char *text, int16_t length,
                                      int32_t start, int16_t step, int32_t limitFlag, int32_t limit,
                                      int32_t lastValue) {
    return SendPrint("QXspEth_LoadStringWithCounter", slot, format, text, length, true, start, step, limitFlag,
                     limit, lastValue);
}

// ---- downloads ------------------------------------------------------------------
int32_t QXspEth_DownloadFirmware(int16_t slot, const char *fileName, QxNetProgress progress) {
    // An empty name is refused with -49; a file that does not open gives -63 later, once the link
    // has been obtained.
    return FrameLink("QXspEth_DownloadFirmware", slot,
                 [&](UnitEntry &) { return fileName == nullptr || *fileName == 0 ? -49 : 0; },
                 [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                     std::ifstream in(fileName);
                     if (!in)
                         return -63;
                     std::string token;
                     bool first = true;
                     // Reading by token drops line ends and blanks, so each record goes out
                     // without them. The first carries 'I' and the following ones 'i', each
                     // confirmed by the unit before the next is sent.
                     while (in >> token) {
                         int32_t r = Exchange(*link, DownloadLine(first ? 'I' : 'i', token.data(), token.size()),
                                              NetTimeouts().reply.load());
                         first = false;
                         // Called before the reply is judged, so the last text reported is the one
                         // the unit refused.
                         if (progress)
                             progress(const_cast<char *>(token.c_str()));
                         if (r != 0)
                             return r;
                     }
                     // The closing command has a timeout of its own, apart from the one used for
                     // the single records.
                     return Exchange(*link, DownloadLine('W', nullptr, 0), NetTimeouts().downloadEnd.load());
                 });
}

int32_t QXspEth_DownloadDVKmodule(int16_t slot, const char *fileName, const char *moduleText,
                                  const uint8_t moduleBytes[3], QxNetProgress progress) {
    return FrameLink("QXspEth_DownloadDVKmodule", slot,
                 [&](UnitEntry &) { return fileName == nullptr || *fileName == 0 ? -49 : 0; },
                 [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                     FILE *f = std::fopen(fileName, "rb");
                     if (f == nullptr)
                         return -63;
                     // One byte more than is read at a time, leaving room for the zero that is
                     // added for the progress callback.
                     char block[1025];
                     bool first = true;
                     size_t n;
                     int32_t r = 0;
                     while ((n = std::fread(block, 1, 1024, f)) > 0) {
                         // The block is sent with its length, so zero bytes in the module are
                         // kept. The callback gets a plain string and sees such a block only up to
                         // its first zero.
                         r = Exchange(*link, DownloadLine(first ? 'D' : 'd', block, n), NetTimeouts().reply.load());
                         first = false;
                         block[n] = 0;
                         if (progress)
                             progress(block);
                         if (r != 0)
                             break;
                     }
                     // Closed before the result is looked at, so the file is released on success
                     // and failure alike.
                     std::fclose(f);
                     if (r != 0)
                         return r;
                     // Missing module bytes are sent as three zeros and a missing text as an empty
                     // one, so the closing command keeps its form.
                     const uint8_t none[3] = {0, 0, 0};
                     const char *text = moduleText == nullptr ? "" : moduleText;
                     return Exchange(*link,
                                     DownloadLine('w', text, std::strlen(text), moduleBytes ? moduleBytes : none),
                                     NetTimeouts().reply.load());
                 });
}

// ---- handle-less service calls -----------------------------------------------------
int32_t QXspImageCalibration(int16_t sw, int16_t *value) {
    return Guarded("QXspImageCalibration", [&](NetLink &link) {
        // A nonzero switch writes the value, with 0 for a null pointer. A zero switch reads the
        // current value into the same parameter.
        if (sw != 0)
            return Exchange(link, ParamU16('8', value ? static_cast<uint16_t>(*value) : 0), NetTimeouts().reply.load());
        int32_t r = Exchange(link, ReadService(3), NetTimeouts().reply.load());
        if (r != 0)
            return r;
        // Both bytes are read even if the caller passed no place for them, so the next reply
        // starts where it should.
        uint8_t v[2];
        if (!link.recvExact(v, 2, NetTimeouts().reply.load()))
            return -2;
        if (value)
            *value = static_cast<int16_t>(Le16(v));
        return 0;
    });
}

int32_t QXspPhotosCalibration(HWND, int16_t flag) {
    // Checked ahead of the guard, so a wrong flag returns -9 even while another service call is
    // running.
    if (flag != 0 && flag != 1)
        return -9;
    return Guarded("QXspPhotosCalibration",
                   [&](NetLink &link) { return Exchange(link, ParamU8('2', static_cast<uint8_t>(flag)), NetTimeouts().reply.load()); });
}
int32_t QXspScannerCalibration(HWND, int16_t flag) {
    return Guarded("QXspScannerCalibration", [&](NetLink &link) {
        // Waits with the calibration timeout instead of the general one.
        return Exchange(link, ParamU8('3', static_cast<uint8_t>(flag)), NetTimeouts().calibration.load());
    });
}
int32_t QXspSetConfiguration(int32_t, int32_t *word) {
    // The pause lies inside the guard: another handle-less call started during it returns -11 and
    // does not reach the unit. It is kept after a failed exchange too.
    return Guarded("QXspSetConfiguration", [&](NetLink &link) {
        int32_t r = Exchange(link, Param1(word ? static_cast<uint32_t>(*word) : 0), NetTimeouts().reply.load());
        // The unit restarts its configuration; give it time before the next call.
        std::this_thread::sleep_for(std::chrono::milliseconds(NetTimeouts().plainPause.load() * 5));
        return r;
    });
}
int32_t QXspSetDiagnosticMode(int16_t mode) {
    return Guarded("QXspSetDiagnosticMode",
                   [&](NetLink &link) { return Exchange(link, ParamU16('4', static_cast<uint16_t>(mode)), NetTimeouts().reply.load()); });
}
int32_t QXspSetSerialNumber(const char *serial, const char *accessCode) {
    // Only the lengths are traced, counted up to 64 characters, so neither text appears in the
    // trace.
    TraceText("NetPod - serial number of %zu characters, access code of %zu",
              serial ? strnlen(serial, 64) : 0, accessCode ? strnlen(accessCode, 64) : 0);
    return Guarded("QXspSetSerialNumber",
                   [&](NetLink &link) { return Exchange(link, Param6(1, serial), NetTimeouts().reply.load()); });
}
int32_t QXspSetTimeSampleMICR(int16_t selector, int16_t value) {
    return Guarded("QXspSetTimeSampleMICR", [&](NetLink &link) {
        // The selector goes out as one byte here, but as two in QXspSetTrimmerMICR.
        return Exchange(link, ParamC(static_cast<uint8_t>(selector), static_cast<uint16_t>(value)), NetTimeouts().reply.load());
    });
}
int32_t QXspSetTrimmerMICR(int16_t selector, int16_t value) {
    return Guarded("QXspSetTrimmerMICR", [&](NetLink &link) {
        return Exchange(link, Param5(static_cast<uint16_t>(selector), static_cast<uint16_t>(value)), NetTimeouts().reply.load());
    });
}
int32_t QXspReadE13BSignal(HWND, char *buffer, int32_t *length) {
    // The caller's length is the buffer's size.
    const size_t capacity = length && *length > 0 ? static_cast<size_t>(*length) : 0;
    // Cleared only after the capacity has been taken from it, so a failed call reports 0 bytes.
    if (length)
        *length = 0;
    return Guarded("QXspReadE13BSignal", [&](NetLink &link) {
        int32_t r = Exchange(link, ReadService(1), NetTimeouts().reply.load());
        if (r != 0)
            return r;
        int16_t n = 0;
        // A null buffer counts as capacity 0, so any answer with data is refused instead of being
        // written.
        if (ReadCounted(link, buffer, buffer ? capacity : 0, &n) != 0)
            return -2;
        // Undoes the signed form of the count: 40000 bytes come back as -25536, and the cast
        // restores 40000.
        if (length)
            *length = static_cast<uint16_t>(n);
        return 0;
    });
}
namespace {
// For answers without a length of their own: the caller's count is part of the request, and
// exactly that many bytes are read. The block and the length must therefore be built from the same
// number.
int32_t ReadExact(const char *name, const std::vector<uint8_t> &block, char *buffer, uint32_t length) {
    return Guarded(name, [&](NetLink &link) {
        int32_t r = Exchange(link, block, NetTimeouts().reply.load());
        if (r != 0)
            return r;
        // The unit has already accepted and will send the data; with nowhere to put it, the link
        // is closed so that those bytes are not read as a later reply.
        if (length != 0 && buffer == nullptr) {
            link.shutdown();
            return -2;
        }
        return length == 0 || link.recvExact(buffer, length, NetTimeouts().reply.load()) ? 0 : -2;
    });
}
} // namespace
int32_t QXspReadCMC7Signal(HWND, char *buffer, int32_t *length) {
    // A null length asks for 0 bytes, and then no buffer is needed.
    uint32_t n = length ? static_cast<uint32_t>(*length) : 0;
    return ReadExact("QXspReadCMC7Signal", ReadService(7, 0, n), buffer, n);
}
int32_t QXspReadTimeSampleMICR(int16_t selector, char *buffer, int32_t length) {
    // Narrowed once and used for both the request and the read, so the two cannot differ.
    uint16_t n = static_cast<uint16_t>(length);
    return ReadExact("QXspReadTimeSampleMICR", ReadService(5, static_cast<uint8_t>(selector), n), buffer, n);
}
int32_t QXspReadTrimmerMICR(int16_t selector, char *buffer, int32_t length) {
    uint16_t n = static_cast<uint16_t>(length);
    return ReadExact("QXspReadTrimmerMICR", ReadService(2, static_cast<uint8_t>(selector), n), buffer, n);
}

// The unit's document counter: the low 16 bits, sign-extended.
int32_t ReadDocumentCounter(NetLink &link, int32_t *value) {
    // Does its own exchange, so no other answer may still be unread on this link. On failure the
    // caller's value is left untouched.
    int32_t r = Exchange(link, ReadService(8), NetTimeouts().reply.load());
    if (r != 0)
        return r;
    // All four bytes must be taken off the link although only the first two are used. A low half
    // of 65535 is returned as -1.
    uint8_t v[4];
    if (!link.recvExact(v, 4, NetTimeouts().reply.load()))
        return -2;
    *value = static_cast<int16_t>(Le16(v));
    return 0;
}

} // namespace netpod
