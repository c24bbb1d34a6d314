// The unit table, opening and closing, identification, reservation, reset
// and status of single-pass units.
#include "NetPodClient.h"
#include "NetReply.h"
#include "NetPodWire.h"

#include "QxUsb.h"
#include "services/QxDriverWiring.h"
#include "services/QxNetSlots.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace netpod {

namespace {
// Opens and closes TCP links to single-pass units and runs their basic commands, most of them a
// block sent and a two-byte reply word read back. An open runs through OpenUnit, WmOpen and
// OpenConnection: take a slot, connect, send the preamble and the open request, read the identity,
// then fill the table entry and set connected. Later calls find the link by its slot through
// LinkOf and hold it by shared pointer. A short read or an unknown reply word breaks the link,
// because its leftover bytes would pass for the next reply. Closing shuts the link down before it
// frees the slot.
std::array<UnitEntry, kUnits> &Units() {
    static std::array<UnitEntry, kUnits> units;
    return units;
}
std::atomic<int32_t> g_openGuard{0};

// Copies a text into a fixed field, cut to the field and terminated.
void CopyField(char *to, size_t field, const char *from) {
    // Looks at no more than field - 1 bytes, so a 20-byte field keeps 19 characters and room for
    // the terminator. A null source counts as an empty text.
    size_t n = from == nullptr ? 0 : strnlen(from, field - 1);
    if (n != 0)
        std::memcpy(to, from, n);
    // Clears the whole tail, so nothing of a longer earlier text remains: 8 characters in a
    // 20-byte field leave bytes 8 to 19 zero.
    std::memset(to + n, 0, field - n);
}

TlsSettings ReadTlsSettings() {
    TlsSettings s;
    char value[kIniLoggingBuffer] = {};
    // A missing key keeps the default, so encryption goes off only for a value that IniFlag
    // matches with "False".
    if (ReadIniValue("NetPod", "Encryption", value, sizeof value) && IniFlag(value, "False", 5))
        s.encrypted = false;
    if (ReadIniValue("NetPod", "CAFile", value, sizeof value))
        s.caFile = value;
    return s;
}

// Guard of the opens and the handle-less calls.
struct GuardHold {
    bool held;
    // exchange hands back the old value, so of several calls at once exactly one sees 0 and holds
    // the guard. The others don't wait; they find held false and must give up.
    GuardHold() : held(g_openGuard.exchange(1) == 0) {}
    // Only the holder clears the flag. A refused call that cleared it would let a third call in
    // beside the open still running.
    ~GuardHold() {
        if (held)
            g_openGuard.store(0);
    }
};
} // namespace


// Does no range check: slot must lie in 0 to kUnits - 1, so callers test a handle from the host
// first.
UnitEntry &Unit(int32_t slot) { return Units()[static_cast<size_t>(slot)]; }
// The shared pointer keeps the link alive for the caller even when another thread frees the slot
// meanwhile. The result can be null and must be tested.
std::shared_ptr<NetLink> LinkOf(int32_t slot) { return QxNetSlotGet<NetLink>(slot, QxNetSlotKind::SinglePass); }
std::atomic<int16_t> &CurrentSlot() {
    static std::atomic<int16_t> slot{0};
    return slot;
}
std::atomic<int32_t> &OpenGuard() { return g_openGuard; }

void TraceEnter(const char *name, int32_t value) { TraceWrite(name, value, QX_TRACE_ENTRY); }
void TraceExit(const char *name, int32_t reply) { TraceWrite(name, reply, QX_TRACE_EXIT); }

// Answers -2 both for a word that did not arrive whole and for one that CheckedReply rejects; in
// both cases the link is unusable afterwards.
int32_t ReadReply(NetLink &link, int32_t timeoutMs) {
    uint8_t reply[2];
    if (!link.recvExact(reply, 2, timeoutMs))
        return -2;
    return CheckedReply(link, reply);
}

// An unknown word means that the stream is out of step with the commands. Shutting the link down
// keeps later calls from taking stray bytes for their replies.
int32_t CheckedReply(NetLink &link, const uint8_t word[2]) {
    const int16_t reply = ReplyValue(word);
    if (qxnet::ReplyWordKnown(reply))
        return reply;
    TraceText("NetPod - reply word %d is no reply: link marked broken", reply);
    link.shutdown();
    return -2;
}

// Reads the reply word alone. When a command answers with more data, the caller must read all of
// it before the next exchange.
int32_t Exchange(NetLink &link, const std::vector<uint8_t> &block, int32_t timeoutMs) {
    if (!link.send(block.data(), block.size()))
        return -2;
    return ReadReply(link, timeoutMs);
}

// ---- connection set-up ------------------------------------------------------
// answers 0 or 5 with the slot taken, or the failure with the slot freed.
int32_t OpenConnection(int32_t model, const char *address, uint16_t port, int16_t *slotOut, uint8_t unitRecord[6],
                       char productId[17], char clientAddress[20]) {
    // A simulated NetPod named in the environment starts with the USB
    // layer's backend: that choice is made before the first connect.
    (void)QxUsbBackendName();
    auto link = std::make_shared<NetLink>();
    // Taken before any network traffic, so a full table answers 128 at once. From here on the slot
    // is in use, and each failure has to go through fail below.
    int32_t slot = QxNetSlotAlloc(QxNetSlotKind::SinglePass, link);
    if (slot < 0)
        return 128;
    // Gives the slot back and passes the code through, so a failure can be returned in one step.
    auto fail = [slot](int32_t reply) {
        QxNetSlotFree(slot);
        return reply;
    };
    std::string client = ClientAddress();
    CopyField(clientAddress, 20, client.c_str());
    TraceText("NetPod - client address of %zu characters", client.size());

    if (port == 0)
        port = 4000;
    const TlsSettings tls = ReadTlsSettings();
    if (!tls.encrypted)
        TraceText("NetPod - plain link: [NetPod] Encryption is False");
    int32_t r = link->connectPlain(address, port);
    if (r == -3 || r == -1) {
        TraceText("NetPod - Failed to connect.");
        return fail(r);
    }
    // A refused connect fails at the first send: -3 for the encrypted
    // preamble, -2 for the open request of a plain link.
    if (r == 1)
        return fail(tls.encrypted ? -3 : -2);

    // Goes over the plain socket in both modes, ahead of the TLS connect, and is built for the
    // mode chosen in the settings.
    const auto preamble = Preamble(tls.encrypted);
    if (tls.encrypted) {
        if (!link->send(preamble.data(), preamble.size()))
            return fail(-3);
        // The TLS port is port + 1, which for 65535 would wrap to 0 in 16 bits. With the default
        // port 4000 it is 4001.
        if (port == 0xFFFF)
            return fail(-3);
        r = link->connectTls(address, static_cast<uint16_t>(port + 1), tls);
        if (r != 0)
            return fail(r);
    } else {
        link->send(preamble.data(), preamble.size());
        // No answer to the plain preamble is read here, so a pause sets it apart from the open
        // request that follows.
        std::this_thread::sleep_for(std::chrono::milliseconds(NetTimeouts().plainPause.load()));
    }

    const auto request = OpenRequest(link->encrypted(), UnitCodeFor(model));
    if (!link->send(request.data(), request.size()))
        return fail(-2);
    // Both 0 and 5 count as opened and go up to the caller unchanged; other replies free the slot.
    const int32_t reply = ReadReply(*link, NetTimeouts().openReply.load());
    if (reply != 0 && reply != 5)
        return fail(reply);
    uint8_t identity[kOpenIdentity];
    // Reads the block in full, though only its first 22 bytes are used, to leave the stream at the
    // start of the next reply.
    if (!link->recvExact(identity, sizeof identity, NetTimeouts().reply.load()))
        return fail(-2);
    // Bytes 0 to 5 are the unit record and bytes 6 to 21 the product id, which gets its terminator
    // in the 17th byte.
    std::memcpy(unitRecord, identity, 6);
    std::memcpy(productId, identity + 6, 16);
    productId[16] = 0;
    *slotOut = static_cast<int16_t>(slot);
    QxNetArmExitHook();
    return reply;
}

namespace {

// Adds the double-leafing level and the optional reset to a connection. When the reset fails the
// answer is 14 and the slot stays taken, unlike a failure inside OpenConnection. A reset that
// succeeds answers 0, even if the open itself had answered 5.
int32_t WmOpen(int32_t model, bool reset, const char *address, uint16_t port, char clientAddress[20],
               int16_t *slot) {
    uint8_t record[6];
    char product[17] = {};
    int16_t opened = -1;
    int32_t reply = OpenConnection(model, address, port, &opened, record, product, clientAddress);
    if (reply != 0 && reply != 5)
        return reply;
    CurrentSlot().store(opened);
    *slot = opened;
    int32_t level = 0;
    // The level comes from the product id: "QX120/3_" gives 1 whatever follows, "QX120/7_01" gives
    // 1 as well, but "QX120/7_02" stays at 0 because its tenth character is not below '2'.
    if (std::strncmp(product, "QX120/3_", 8) == 0)
        level = 1;
    else if (std::strncmp(product, "QX120/7_", 8) == 0 && product[8] == '0' && product[9] < '2')
        level = 1;
    Unit(opened).levelDoubleLeafing = level;
    if (!reset)
        return reply;
    auto link = LinkOf(opened);
    if (!link)
        return 14;
    return Exchange(*link, Reset('0', clientAddress), NetTimeouts().reply.load()) != 0 ? 14 : 0;
}

// index works both ways: on entry it may name a unit that is already open, on return it holds the
// new slot or -1. Bad arguments are refused before the guard is tried, and these early refusals
// leave index as it was.
int32_t OpenUnit(const char *name, int16_t model, bool reset, const char *address, uint16_t port, int16_t *index) {
    TraceEnter(name, model);
    if (index == nullptr || UnitCodeFor(model) == 0) {
        TraceExit(name, -1000);
        return -1000;
    }
    GuardHold guard;
    if (!guard.held) {
        TraceExit(name, -11);
        return -11;
    }
    const char *asked = address == nullptr ? "" : address;
    // A handle to a connected unit opens nothing: the same address answers 5, another one -1000. A
    // value out of range, such as -1, goes on to a new open.
    if (*index >= 0 && *index < kUnits && Unit(*index).connected.load() != 0) {
        // The same unit only for the same whole address.
        int32_t r = std::strncmp(Unit(*index).unitAddress, asked, sizeof UnitEntry::unitAddress) == 0 ? 5 : -1000;
        TraceExit(name, r);
        return r;
    }
    char client[20] = {};
    int16_t slot = -1;
    int32_t reply = WmOpen(model, reset, asked, port, client, &slot);
    if (reply == 0 || reply == 5 || reply == 14) {
        UnitEntry &u = Unit(slot);
        CopyField(u.unitAddress, sizeof u.unitAddress, asked);
        CopyField(u.clientAddress, sizeof u.clientAddress, client);
        u.hostBitonal = u.resample120 = u.resample240 = 0;
        u.busy.store(0);
        u.badgeWaiting.store(0);
        u.pendingResetReplies.store(0);
        // Set last, so a thread that sees the unit connected also finds its addresses, flags and
        // counters ready.
        u.connected.store(1);
        *index = slot;
    } else {
        *index = -1;
    }
    TraceExit(name, reply);
    return reply;
}

void CloseLink(int32_t slot) {
    // Shutdown comes first to wake a reader; that reader's own shared pointer keeps the link alive
    // after the slot is freed.
    if (auto link = LinkOf(slot))
        link->shutdown();
    QxNetSlotFree(slot);
}

} // namespace

// ---- calls ------------------------------------------------------------------
int32_t QXspEth_Open(int16_t model, HWND, HINSTANCE, const char *address, uint16_t port, int16_t *index) {
    return OpenUnit("QXspEth_Open", model, true, address, port, index);
}

// Leaves out the reset that QXspEth_Open sends, so the unit keeps the state it was in.
int32_t QXspOpenDiagnostica(int16_t model, HWND, const char *address, uint16_t port, int16_t *index) {
    return OpenUnit("QXspOpenDiagnostica", model, false, address, port, index);
}

int32_t QXspEth_Close(int16_t slot, HWND) {
    return Frame("QXspEth_Close", slot, [](UnitEntry &) { return 0; },
                 [slot](UnitEntry &u) {
                     auto link = LinkOf(slot);
                     if (!link)
                         return 131;
                     // A broken link is freed all the same.
                     int32_t reply = link->open() ? Exchange(*link, Disconnect(), NetTimeouts().reply.load()) : -3;
                     // Runs whatever Disconnect answered. The unit's reply reaches the caller but
                     // does not decide whether the slot is freed.
                     CloseLink(slot);
                     u.connected.store(0);
                     return reply;
                 });
}

int32_t QXpEth_Identify(int16_t slot, HWND, BYTE *answer, char *t1, char *t2, char *t3, char *t4, char *value,
                        char *t5, char *t6, char *t7, char *version) {
    return FrameLink("QXpEth_Identify", slot, [](UnitEntry &) { return 0; },
                 [&](UnitEntry &, const std::shared_ptr<NetLink> &link) {
                     int32_t reply = Exchange(*link, Identify(), NetTimeouts().reply.load());
                     if (reply != 0)
                         return reply;
                     uint8_t block[kIdentity];
                     // Read even when the host passed no output pointers, since unread bytes would
                     // be taken for the reply to the next command.
                     if (!link->recvExact(block, sizeof block, NetTimeouts().reply.load()))
                         return -2;
                     IdentityTexts id = ParseIdentity(block);
                     if (answer)
                         std::memcpy(answer, id.config, 5);
                     const char *texts[] = {id.t1, id.t2, id.t3, id.t4, id.t5, id.t6, id.t7};
                     char *outs[] = {t1, t2, t3, t4, t5, t6, t7};
                     // strcpy checks no size, so each buffer passed must hold its text and the
                     // terminator. A null pointer skips that text.
                     for (int i = 0; i < 7; ++i)
                         if (outs[i])
                             std::strcpy(outs[i], texts[i]);
                     // Copies the raw bytes of the number, not a text, and adds no terminator.
                     if (value)
                         std::memcpy(value, &id.value, sizeof id.value);
                     // The version needs a second exchange. If that fails, the text stays empty
                     // and the call still answers 0, as the identity has already been delivered.
                     if (version) {
                         version[0] = 0;
                         if (Exchange(*link, ApiVersion(), NetTimeouts().reply.load()) == 0) {
                             uint8_t len[2];
                             if (link->recvExact(len, 2, NetTimeouts().reply.load())) {
                                 // One byte more than announced, so the text is terminated even at
                                 // length 0. The full length is read although the copy stops at
                                 // 255: of 300 bytes, 255 reach the host and none stay on the
                                 // link.
                                 std::vector<char> text(Le16(len) + 1u, 0);
                                 if (link->recvExact(text.data(), Le16(len), NetTimeouts().reply.load()))
                                 {
                                     // Host buffers hold 256 bytes.
                                     size_t n = strnlen(text.data(), 255);
                                     std::memcpy(version, text.data(), n);
                                     version[n] = 0;
                                 }
                             }
                         }
                     }
                     return 0;
                 });
}

int32_t QXspEth_PeripheralStatus(int16_t slot, HWND, BYTE *sense, BYTE *status) {
    TraceEnter("QXspEth_PeripheralStatus", slot);
    int32_t reply;
    auto link = LinkOf(slot);
    if (!link) {
        reply = 131;
    } else if (!link->open()) {
        reply = -3;
    } else if (!link->send("S", 1)) {
        reply = -2;
    } else {
        // The answer comes as one block: the reply word in bytes 0 and 1, sense in byte 2, status
        // in bytes 3 to 6.
        uint8_t answer[7];
        if (!link->recvExact(answer, sizeof answer, NetTimeouts().reply.load())) {
            reply = -2;
        } else {
            reply = CheckedReply(*link, answer);
        }
        // A known reply other than 0 still fills sense and status; after -2 they are left
        // untouched.
        if (reply != -2) {
            if (sense)
                *sense = answer[2];
            if (status)
                std::memcpy(status, answer + 3, 4);
        }
    }
    TraceExit("QXspEth_PeripheralStatus", reply);
    return reply;
}

// Both act on the unit the handle names, like every call with a handle:
// with two units open the most recent one is not the caller's.
int32_t QXspEth_Reserve(int16_t slot, HWND, int32_t timeout) {
    return FrameLink("QXspEth_Reserve", slot, [](UnitEntry &) { return 0; },
                     [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                         // The unit may hold its answer back for the whole timeout, so the reply
                         // time-out is added on top: 30000 + 60000 waits 90000 ms. The sum is made
                         // in 64 bits because a timeout of -1 counts as 4294967295; the result is
                         // then capped at INT32_MAX.
                         int64_t wait =
                             static_cast<int64_t>(static_cast<uint32_t>(timeout)) + NetTimeouts().reply.load();
                         return Exchange(*link, Reserve(u.clientAddress, static_cast<uint32_t>(timeout)),
                                         static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
                     });
}

int32_t QXspEth_Release(int16_t slot, HWND) {
    return FrameLink("QXspEth_Release", slot, [](UnitEntry &) { return 0; },
                     [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                         // Names the client address stored at the open, the same one that Reserve
                         // sends.
                         return Exchange(*link, Release(u.clientAddress), NetTimeouts().reply.load());
                     });
}

int32_t QXspEth_Reset(int16_t slot, HWND, char type) {
    if (slot >= 0 && slot < kUnits && Unit(slot).badgeWaiting.load() != 0) {
        // A badge read waits on the link: abort it with a plain reset and
        // leave the reply to the badge read, which takes it off the link.
        TraceEnter("QXspEth_Reset", slot);
        UnitEntry &u = Unit(slot);
        int32_t reply = 0;
        auto link = LinkOf(slot);
        if (u.connected.load() == 0) {
            reply = -30;
        } else if (!link || !link->open()) {
            reply = -3;
        } else {
            // Counted before the send, because the reply may reach the waiting badge read before
            // send returns here.
            u.pendingResetReplies.fetch_add(1);
            const auto block = Reset('0', nullptr);
            if (!link->send(block.data(), block.size())) {
                // The block did not go out whole, so the badge read must not expect a reply for
                // it.
                u.pendingResetReplies.fetch_sub(1);
                reply = -2;
            }
        }
        TraceExit("QXspEth_Reset", reply);
        return reply;
    }
    // Only the characters '0' to '3' are reset types; others answer -87.
    return FrameLink("QXspEth_Reset", slot, [type](UnitEntry &) { return type >= '0' && type <= '3' ? 0 : -87; },
                 [&](UnitEntry &u, const std::shared_ptr<NetLink> &link) {
                     return Exchange(*link, Reset(type, u.clientAddress), NetTimeouts().reply.load());
                 });
}

// ---- addresses ----------------------------------------------------------------
namespace {
// Guards g_netPodAddress, which is written and read as a whole text.
std::mutex g_addressLock;
char g_netPodAddress[20] = "192.168.0.100";
} // namespace

int32_t QXspSetIPAddress(const char *address, uint16_t) {
    std::lock_guard<std::mutex> hold(g_addressLock);
    CopyField(g_netPodAddress, sizeof g_netPodAddress, address);
    return 0;
}

int32_t QXspEth_ResolveName(const char *name, char *address) { return ResolveName(name, address, 20); }

int32_t QXspSetNetworkNodeName(const char *name, uint16_t) {
    char dotted[20] = {};
    // Resolved before the lock is taken, so a slow lookup holds up no other user of the address.
    // On failure the old address is cleared rather than kept.
    int32_t r = ResolveName(name, dotted, sizeof dotted);
    std::lock_guard<std::mutex> hold(g_addressLock);
    if (r != 0)
        std::memset(g_netPodAddress, 0, sizeof g_netPodAddress);
    else
        CopyField(g_netPodAddress, sizeof g_netPodAddress, dotted);
    return r;
}

std::string NetPodAddressForTests() {
    std::lock_guard<std::mutex> hold(g_addressLock);
    return g_netPodAddress;
}

// Closes connected units without sending Disconnect, then clears flags and counters so that the
// next test starts from an idle table.
void ResetClientForTests() {
    for (int32_t i = 0; i < kUnits; ++i) {
        if (Unit(i).connected.load() != 0)
            CloseLink(i);
        Unit(i).connected.store(0);
        Unit(i).busy.store(0);
        Unit(i).badgeWaiting.store(0);
        Unit(i).pendingResetReplies.store(0);
    }
    g_openGuard.store(0);
}

} // namespace netpod

// A reader waiting on a link returns at once when the calls are ended.
void NetPodWakeLinks() {
    // Only shuts the links down. Slots and table entries stay as they are, and each still has to
    // be closed.
    for (int32_t slot = 0; slot < netpod::kUnits; ++slot)
        if (auto link = netpod::LinkOf(slot))
            link->shutdown();
}
