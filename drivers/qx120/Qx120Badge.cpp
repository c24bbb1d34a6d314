// QX120 badge reads: the tracks read after a swipe, with or without a
// watchdog that resets the unit when no badge comes in time.
#include <atomic>
#include <cstring>
#include <mutex>

#include "Qx120Doc.h"
#include "Qx120Link.h"
#include "QxWin.h"
#include "services/QxReservation.h"
#include "services/QxTrace.h"

namespace {

constexpr uint32_t kReserveMs = 1000;
constexpr int32_t kShortestTimeoutMs = 500;
constexpr uint16_t kUnitAborted = 4;

// A reset that ends a badge read and the read's badge command never cross:
// the command goes only while no reset has come, and a reset waits until
// a command in flight has been taken by the unit.
std::mutex g_badgeLock;
bool g_badgeAborted = false;

// The badge command; the unit answers busy until a badge is swiped (or a
// reset ends the wait), polled as a set window with busy wait polls.
uint16_t SendBadgeCommand(Qx120State &s, const uint8_t *payload, uint16_t length) {
    uint16_t r = 0;
    {
        std::lock_guard<std::mutex> lock(g_badgeLock);
        if (g_badgeAborted)
            return kUnitAborted;
        r = USBQX_SetWindow_Qx120(s.handle, payload, length, false);
    }
    for (uint32_t polls = 0; r == kQx120ReplyBusy && polls < kQx120BusyPollLimit; ++polls) {
        Sleep(kQx120BusyPollMs);
        Qx120TestUnit t;
        r = USB_TestUnit_Qx120(s.handle, false, &t);
    }
    return r;
}

bool ValidSelection(uint8_t t) { return t == 32 || t == 64 || t == 96 || t == 128 || t == 192 || t == 224; }

// The watchdog's parameter block.  The reader waits for the watchdog to end
// before it closes the event, so neither side ever touches a closed event.
struct BadgeWatch {
    int32_t unused = 0;
    HANDLE event = nullptr;
    uint32_t timeoutMs = 0;
};

DWORD thBadgeTimeout_Qx120(LPVOID parameter) {
    auto *w = static_cast<BadgeWatch *>(parameter);
    if (WaitForSingleObject(w->event, w->timeoutMs) == WAIT_TIMEOUT) {
        TraceText("thBadgeTimeout() - call WmReset_Qx120");
        const int32_t r = Qx120AbortBadgeRead();
        TraceText("thBadgeTimeout() - WmReset_Qx120( Reply = %d )", r);
    }
    return 0;
}

} // namespace

int32_t Qx120AbortBadgeRead() {
    std::lock_guard<std::mutex> lock(g_badgeLock);
    g_badgeAborted = true;
    return WmReset_Qx120('0');
}

int32_t ReadBadgeTracks_Qx120(Qx120State &s, uint8_t selection, int16_t *length, char *buffer, HANDLE *watch) {
    if ((s.byteCfg[1] & 0x04) == 0)
        return -9;
    uint8_t tracks = 0;
    switch (selection) {
    case 32: tracks = 0x20; break;
    case 64: tracks = 0x40; break;
    case 96: tracks = 0x60; break;
    case 128: tracks = 0x80; break;
    case 192: tracks = 0xC0; break;
    case 224: tracks = 0xE0; break;
    default: break;
    }
    const uint8_t payload[5] = {0x00, 0x00, tracks, 0x00, 0x00};
    int32_t m = 0;
    // The unit answers when a badge has been swiped.
    if (HandCsuApiErr_Qx120(SendBadgeCommand(s, payload, sizeof payload), 3, &m) != 0)
        return m;
    if (watch != nullptr && *watch != nullptr) {
        SetEvent(*watch);
        *watch = nullptr;  // the watchdog stands down
    }
    Qx120TestUnit t;
    if (HandCsuApiErr_Qx120(USB_TestUnit_Qx120(s.handle, false, &t), 3, &m) != 0)
        return m;
    // One byte beyond the unit's block keeps the text terminated.
    char text[kQx120CodelineBlock + 1] = {};
    if (HandCsuApiErr_Qx120(USBQX_CodeRead_Qx120(s.handle, reinterpret_cast<uint8_t *>(text), kQx120CodelineBlock),
                            3, &m) != 0)
        return m;
    TraceText("ReadBadgeTracks_Qx120() - buffBadge = %s", text);
    const size_t n = std::strlen(text);
    const size_t size = *length > 0 ? static_cast<size_t>(*length) : 0;
    if (n < size) {
        std::memcpy(buffer, text, n + 1);
        *length = static_cast<int16_t>(n);
        return 0;
    }
    // Cut to the buffer, still terminated.
    if (size > 0) {
        std::memcpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
    }
    *length = static_cast<int16_t>(size > 0 ? size - 1 : 0);
    return 2;
}

int32_t WmReadBadgeWithTimeout_Qx120(Qx120State &s, uint8_t selection, int16_t *length, char *buffer,
                                     int32_t timeoutMs) {
    auto *w = static_cast<BadgeWatch *>(GlobalAlloc(GMEM_ZEROINIT, sizeof(BadgeWatch)));
    if (w == nullptr)
        return -1;
    w->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    w->timeoutMs = static_cast<uint32_t>(timeoutMs);
    DWORD id = 0;
    HANDLE thread = w->event != nullptr ? CreateThread(nullptr, 0, thBadgeTimeout_Qx120, w, 0, &id) : nullptr;
    if (thread == nullptr) {
        if (w->event != nullptr)
            CloseHandle(w->event);
        GlobalFree(w);
        return -1;
    }
    HANDLE watch = w->event;
    const int32_t r = ReadBadgeTracks_Qx120(s, selection, length, buffer, &watch);
    int32_t reply = r;
    if (watch != nullptr) {
        // The command did not complete (a time-out reset, a unit error, no
        // badge reader): the watchdog is let go and the read answers 4.
        SetEvent(watch);
        reply = 4;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(w->event);
    GlobalFree(w);
    return reply;
}

namespace {

int32_t ReadBadge(const char *name, char format, int16_t maxLength, char *string, int16_t *length,
                  const int32_t *timeoutMs) {
    Qx120State &s = Qx120();
    TraceWrite(name, 0, 1);
    const auto selection = static_cast<uint8_t>(format);
    auto refuse = [&](int32_t reply) {
        TraceWrite(name, reply, 2);
        return reply;
    };
    if (!ValidSelection(selection))
        return refuse(-48);
    if (timeoutMs != nullptr && *timeoutMs < kShortestTimeoutMs)
        return refuse(-86);
    if (string == nullptr || length == nullptr || maxLength <= 0)
        return refuse(-43);
    int32_t reply = 0;
    if (!Qx120Begin(name, reply))
        return reply;
    std::memset(string, 0, static_cast<size_t>(maxLength));
    *length = maxLength;
    const bool byCaller = s.reservedByCaller.load() != 0;
    if (!byCaller) {
        reply = WmUnitReserve(&s.owner, s.reservation, kReserveMs);
        if (reply != 0) {
            *length = 0;
            return Qx120Leave(name, reply);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_badgeLock);
        g_badgeAborted = false;
    }
    // Only now may a reset end it: the reservation (whose owner may reset) is held.
    s.badgeReadActive.store(1);
    reply = timeoutMs != nullptr ? WmReadBadgeWithTimeout_Qx120(s, selection, length, string, *timeoutMs)
                                 : ReadBadgeTracks_Qx120(s, selection, length, string, nullptr);
    if (reply != 0 && reply != 2)
        *length = 0;
    if (!byCaller)
        WmUnitRelease(&s.owner, s.reservation, 0);
    s.badgeReadActive.store(0);
    return Qx120Leave(name, reply);
}

} // namespace

int32_t QX120_ReadBadge(HWND, char, char Format, int16_t MaxLength, char *String, int16_t *Length) {
    return ReadBadge("QX120_ReadBadge", Format, MaxLength, String, Length, nullptr);
}

int32_t QX120_ReadBadgeWithTimeout(HWND, char, char Format, int16_t MaxLength, char *String, int16_t *Length,
                                   int32_t Timeout) {
    return ReadBadge("QX120_ReadBadgeWithTimeout", Format, MaxLength, String, Length, &Timeout);
}
