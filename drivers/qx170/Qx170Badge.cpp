// QX170 badge reads (with a watchdog that resets the unit when no badge
// comes in time), the raw magnetic signals, and the belt test.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ImgPost.h"
#include "Qx170Badge.h"
#include "Qx170Doc.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxReservation.h"
#include "services/QxTrace.h"

namespace {

// Every entry point below works through this one shared record: fBusy admits one call at a time,
// OpenCount tells whether the unit is open, and QXHandle goes to each USBQX call.
Qx170State &S = Qx170();

// The most one badge read asks for. The local buffer is one byte larger and zeroed, so even a full
// 256-byte reply stays terminated.
constexpr size_t kBadgeBuffer = 256;
// The shortest text destination: "ttt" and its NUL.
constexpr int16_t kBadgeMinLength = 4;

int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}

// Accepts the bits 0x20, 0x40 and 0x80 alone or combined, except 0xA0 (0x20 with 0x80). Zero and
// any value with a lower bit set are refused.
bool BadgeFormat(uint8_t f) { return f == 0x20 || f == 0x40 || f == 0x80 || f == 0x60 || f == 0xC0 || f == 0xE0; }

// The watchdog's state, owned by both the reader and the watchdog thread:
// whichever finishes last frees it.
struct Watchdog {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
    // The flag is set under the mutex, so a signal given before the watchdog starts waiting is
    // still seen by its predicate and not lost.
    void Signal() {
        std::lock_guard<std::mutex> lock(m);
        signalled = true;
        cv.notify_all();
    }
};

} // namespace

// Bytes not assigned here stay zero. The year goes low byte first: 2024 is 0x07E8, so out[9] is
// 0xE8 and out[10] is 0x07.
void BadgeCommand_Qx170(uint8_t format, const SYSTEMTIME &now, uint8_t out[12]) {
    std::memset(out, 0, 12);
    out[2] = format;
    out[7] = static_cast<uint8_t>(now.wDay);
    out[8] = static_cast<uint8_t>(now.wMonth);
    out[9] = static_cast<uint8_t>(now.wYear);
    out[10] = static_cast<uint8_t>(now.wYear >> 8);
}

namespace {

// The tracks of one swipe into text (at most max - 1 characters and a NUL);
// watch, when given, is signalled as soon as the unit took the command.
int32_t ReadBadgeTracks(uint8_t format, int16_t *length, char *text, Watchdog *watch) {
    // On entry *length is the room in text, NUL included; on success or truncation it becomes the
    // character count. An error return leaves both text and *length as they were.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    uint8_t payload[12];
    BadgeCommand_Qx170(format, now, payload);
    int32_t reply = 0;
    if (HandCsuApiErr_Qx170(USBQX_SetWindow_Qx170(S.QXHandle, payload, sizeof payload, kQx170WaitUntilReady), 3,
                            &reply))
        return reply;
    // Only the command above is timed. Once it succeeds the watchdog is let go, so the length
    // query and the read below run without a limit. BadgeFront also takes the flag as proof that
    // the command succeeded.
    if (watch != nullptr)
        watch->Signal();
    uint16_t n = 0;
    if (HandCsuApiErr_Qx170(USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, nullptr, &n, nullptr, nullptr), 3, &reply))
        return reply;
    Qx170Trace("ReadBadgeTracks_Qx170( Reply = %d) - LenData = %d", reply, n);
    const int16_t max = *length;
    if (n == 0) {
        std::memcpy(text, "ttt", 4);
        *length = 3;
        return 0;
    }
    char buf[kBadgeBuffer + 1] = {};
    if (HandCsuApiErr_Qx170(USBQX_CodeRead_Qx170(S.QXHandle, reinterpret_cast<uint8_t *>(buf), kBadgeBuffer), 3,
                            &reply))
        return reply;
    const size_t got = strnlen(buf, kBadgeBuffer);
    // The text keeps its NUL inside the caller's buffer.
    if (got < static_cast<size_t>(max)) {
        std::memcpy(text, buf, got + 1);
        *length = static_cast<int16_t>(got);
        return 0;
    }
    // With max 4, "ABC" fits with its NUL and returns 0 above, while "ABCD" is cut here to "ABC"
    // with length 3 and reply 2.
    std::memcpy(text, buf, static_cast<size_t>(max - 1));
    text[max - 1] = '\0';
    *length = static_cast<int16_t>(max - 1);
    return 2;
}

int32_t BadgeFront(const char *name, uint8_t format, int16_t maxLength, char *text, int16_t *length,
                   int32_t timeout, bool withTimeout) {
    TraceWrite(name, format, 1);
    Qx170Trace("%s( Format = %x, MaxLength = %d)", name, format, maxLength);
    // Claims the unit in one atomic step. The -11 path must leave the flag set, because it belongs
    // to the call already running; later refusals clear it through refuse.
    if (S.fBusy.exchange(1) != 0)
        return Exit(name, -11);
    auto refuse = [](int32_t reply) {
        S.fBusy.store(0);
        return reply;
    };
    if (!BadgeFormat(format))
        return refuse(-48);
    if (withTimeout && timeout < 500)
        return refuse(-86);
    if (text == nullptr || length == nullptr || maxLength < kBadgeMinLength)
        return refuse(-68);
    // Clears maxLength bytes, so text must really be that large. This comes after the argument
    // checks, which rule out a null pointer or a negative size.
    std::memset(text, 0, static_cast<size_t>(maxLength));
    *length = 0;
    if (S.OpenCount.load() == 0)
        return Exit(name, refuse(-30));
    S.fBadgeInProgress.store(1);
    int32_t reply = 0;
    // A reservation already held is used as it is, and only one taken here is released here. If
    // reserving fails, the read is skipped but the flags are still cleared at the end.
    const bool reserve = !S.fUnitReserved.load();
    if (reserve)
        reply = WmUnitReserve(&S.ReservationOwner, S.hReservationEvent, 1000);
    if (reply == 0) {
        int16_t n = maxLength;
        if (!withTimeout) {
            reply = ReadBadgeTracks(format, &n, text, nullptr);
        } else {
            auto watch = std::make_shared<Watchdog>();
            std::thread watchdog([watch, timeout] {
                std::unique_lock<std::mutex> lock(watch->m);
                // Returns false only when the time ran out with the flag still unset; a signal
                // that came first ends the wait at once.
                if (!watch->cv.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return watch->signalled; })) {
                    // The mutex is dropped before the reset so that the reader can take it in
                    // Signal or in its own check while the reset is still running.
                    lock.unlock();
                    // No swipe in time: the reset ends the unit's wait.
                    WmReset_Qx170('0');
                }
            });
            reply = ReadBadgeTracks(format, &n, text, watch.get());
            bool taken;
            {
                std::lock_guard<std::mutex> lock(watch->m);
                taken = watch->signalled;
            }
            // An unset flag means the command never succeeded, whether refused or timed out.
            // Whatever error it mapped is replaced by 4.
            if (!taken) {
                // The command failed: the watchdog goes without a reset.
                watch->Signal();
                reply = 4;
            }
            // The flag is set on both paths by now, so the join does not sit out the remaining
            // timeout.
            watchdog.join();
        }
        *length = n;
        // Replies 0 and 2 both carry usable text, 2 being the truncated case. Any other reply
        // hands back an empty string with *length set to maxLength.
        if (reply != 0 && reply != 2) {
            text[0] = '\0';
            *length = maxLength;
        }
        if (reserve)
            WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
    }
    // A reset that broke the wait has freed the busy flag already.
    if (withTimeout || S.fBadgeInProgress.load())
        S.fBusy.store(0);
    S.fBadgeInProgress.store(0);
    return Exit(name, reply);
}

} // namespace

int32_t QX170_ReadBadge(HWND, char format, int16_t maxLength, char *text, int16_t *length) {
    // The cast matters where char is signed: 0x80, 0xC0 and 0xE0 would otherwise be negative and
    // match no accepted format.
    return BadgeFront("QX170_ReadBadge", static_cast<uint8_t>(format), maxLength, text, length, 0, false);
}

int32_t QX170_ReadBadgeWithTimeout(HWND, char format, int16_t maxLength, char *text, int16_t *length,
                                   int32_t timeout) {
    return BadgeFront("QX170_ReadBadgeWithTimeout", static_cast<uint8_t>(format), maxLength, text, length, timeout,
                      true);
}

// ---- signals ---------------------------------------------------------------------------------

int32_t QX170_ReadE13BSignal(HWND, uint8_t *buffer, int32_t *length) {
    static const char kName[] = "QX170_ReadE13BSignal";
    TraceWrite(kName, 0, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    int32_t reply = -30;
    if (S.OpenCount.load() != 0) {
        if (buffer == nullptr || length == nullptr || *length < 65536) {
            // The loader fills 65536 bytes whatever the caller has room for.
            reply = -68;
        } else {
            reply = ReadE13BSignalKept_Qx170(buffer, length);
            S.LastReply = reply;
        }
    }
    S.fBusy.store(0);
    return Exit(kName, reply);
}

int32_t QX170_ReadCMC7Signal(HWND, uint8_t *buffer, int32_t length) {
    static const char kName[] = "QX170_ReadCMC7Signal";
    TraceWrite(kName, length, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit(kName, -11);
    int32_t reply = -30;
    if (S.OpenCount.load() != 0) {
        // The length is checked before its cast to unsigned, where -1 would become 4294967295. The
        // lambda returns the mapped reply, so the error flag itself is not needed.
        reply = buffer == nullptr || length <= 0
                    ? -68
                    : [&] {
                          int32_t r = 0;
                          HandCsuApiErr_Qx170(USBQX_ReadCMC7Signal_Qx170(S.QXHandle, buffer,
                                                                         static_cast<uint32_t>(length)),
                                              1, &r);
                          return r;
                      }();
        S.LastReply = reply;
    }
    S.fBusy.store(0);
    return Exit(kName, reply);
}

// ---- belt test ---------------------------------------------------------------------------------

uint32_t BeltReadLength_Qx170(uint32_t signal, uint32_t room) { return signal < room ? signal : room / 512 * 512; }

// Reads lowerLimit, upperLimit and reference from the record, so the caller must fill them first.
// Values equal to a limit pass.
void JudgeBeltSignal_Qx170(const uint8_t *s, uint32_t signalLength, uint32_t readLength, BeltTestResult *r) {
    int16_t count = 0;
    float mean = 0;
    int lowest = 255, p50 = 0;
    // Only what was read is looked at, whatever the unit said it had.
    const uint32_t n = signalLength < readLength ? signalLength : readLength;
    AnalyzeBeltSignal(s, static_cast<int>(n), &count, &mean, &lowest, &p50);
    bool damaged = false;
    // A sample at either end of the byte range before p50 marks the signal as damaged, which rules
    // out the scaled check below.
    if (p50 > 10)
        for (int i = 10; i < p50 && static_cast<uint32_t>(i) < readLength; ++i)
            damaged |= s[i] == 0 || s[i] == 255;
    bool fail = false;
    float high = 0, low = 255;
    auto check = [&](float v) {
        fail |= v < static_cast<float>(r->lowerLimit) || v > static_cast<float>(r->upperLimit);
        high = v > high ? v : high;
        low = v < low ? v : low;
    };
    if (count == 50 && !damaged) {
        // With mean 28 the amplitude is about 97.66. A reference of 100 then gives a factor of
        // 1.024, and a sample of 228 is judged as 230.4.
        const float amplitude = (128.0f - mean) * 0.012890625f * 100.0f / 1.32f;
        r->amplitude = amplitude;
        const float factor = static_cast<float>(r->reference) / amplitude;
        for (int64_t i = p50 + 2000; i < static_cast<int64_t>(readLength) - 40; ++i)
            check((static_cast<float>(s[i]) - 128.0f) * factor + 128.0f);
    } else {
        // Without exactly 50 minima and an undamaged start there is no scaling: raw samples are
        // judged and r->amplitude is not written. The signed 64-bit bound keeps a read shorter
        // than 400 from wrapping.
        for (int64_t i = 10; i < static_cast<int64_t>(readLength) - 400; ++i)
            check(static_cast<float>(s[i]));
    }
    r->lowest = low;
    r->highest = high;
    r->passed = fail ? 0 : 1;
    r->minima = count;
}

int32_t QX170_TestCinghia(BeltTestResult *record, uint8_t *buffer, int32_t *length) {
    static const char kName[] = "QX170_TestCinghia";
    TraceWrite(kName, 0, 1);
    if (S.fBusy.exchange(1) != 0)
        return Exit("QX170_TestCinghia 1", -11);
    if (S.OpenCount.load() == 0) {
        S.fBusy.store(0);
        return -30;
    }
    auto done = [&](int32_t reply) {
        S.LastReply = reply;
        S.fBusy.store(0);
        return Exit(kName, reply);
    };
    const uint8_t start[5] = {0x20, 0x07, 0, 0, 0};
    int32_t reply = 0;
    if (HandCsuApiErr_Qx170(USBQX_SetWindow_Qx170(S.QXHandle, start, sizeof start, 1), 1, &reply))
        return done(reply);
    uint32_t signal = 0;
    USBQX_TestUnit_Qx170(S.QXHandle, 0, nullptr, nullptr, nullptr, &signal, nullptr);
    Qx170Trace("WmTestCinghia( Reply = %d) - lenDati = %ld", reply, static_cast<long>(signal));
    std::vector<uint8_t> own;
    uint32_t room = 0;
    if (buffer != nullptr && length != nullptr) {
        // A negative length counts as no room instead of turning into a huge unsigned value.
        room = *length > 0 ? static_cast<uint32_t>(*length) : 0;
    } else {
        // The signal and the data pipe's rounding.
        own.assign(signal + 512, 0);
        buffer = own.data();
        room = signal + 512;
    }
    // A signal of 10000 with room for 5000 reads 4608 bytes, the whole 512-byte blocks that fit.
    // The local buffer always exceeds the signal, so it gets the exact length.
    const uint32_t read = BeltReadLength_Qx170(signal, room);
    HandCsuApiErr_Qx170(USBQX_FilmRead_Qx170(S.QXHandle, buffer, 'F', 5, 0, 0, 0, read), 3, &reply);
    // The caller learns how much of its buffer holds the signal.
    if (length != nullptr && own.empty())
        *length = static_cast<int32_t>(read);
    if (reply == 0 && record != nullptr)
        JudgeBeltSignal_Qx170(buffer, signal, read, record);
    return done(reply);
}
