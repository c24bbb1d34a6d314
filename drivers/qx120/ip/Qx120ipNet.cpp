/*
 * Drives the unit over TCP with fixed command blocks, each answered by a 2-byte status and, for
 * some commands, data. A command is built, then Exchange finds its connection by handle, sends the
 * block and reads the status; the calling method then reads the data in the order the unit sends
 * it. On an encrypted connection codelines and image heads come through a second, TLS socket,
 * everything else through the plain one. Nothing marks where a reply begins, so each must be read
 * whole before the next command. A reply cut short marks the connection broken, and the next
 * command through Ready connects it again with the stored address and port.
 */
#include "ip/Qx120ipNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "QxWin.h"
#include "ip/Qx120ipTls.h"
#include "services/QxNetSlots.h"
#include "services/QxTrace.h"

namespace {

// Stores the value low byte first: 0x1234 becomes 34 12. The vector must already reach past at +
// 1, as nothing here makes it grow.
void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Resetting to -1 makes a second call harmless, which the clean-up paths need: a failed Connect
// closes the sockets and freeing the record closes them again.
void CloseSocket(int &s) {
    if (s != -1)
        close(s);
    s = -1;
}

// Declared ahead because Ready needs it, while its body depends on Connect further down.
int16_t Reconnect(NetConnection_Qx120ip &c);

// The connection of a handle, ready for a command: 131 for no connection,
// -3 for a closed one or one broken and not to be made again.
int16_t Ready(uint16_t handle, NetConnection_Qx120ip **out) {
    NetConnection_Qx120ip *c = NetConnectionFromHandle_Qx120ip(handle);
    if (c == nullptr)
        return 131;
    // The broken flag is tested before the socket, since a broken connection still holds its
    // shut-down descriptors. Whatever the new attempt answers, the caller sees -3.
    if (c->broken.load() != 0 && Reconnect(*c) != 0)
        return -3;
    if (c->plainSocket == -1)
        return -3;
    *out = c;
    return 0;
}

uint16_t Status16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The status word of a reply, or -2 with the link broken when the word is
// none the unit sends: the stream is out of step or the reply corrupted,
// and nothing after it may be read as the answer.
int16_t UnitStatus(NetConnection_Qx120ip &c, const uint8_t *reply, bool identify = false) {
    const uint16_t status = Status16(reply);
    // With identify set, a word whose low byte is 'D' (0x44) also passes; only the inquiry expects
    // that answer.
    if (Qx120ipStatusKnown(status) || (identify && (status & 0xFF) == 'D'))
        return static_cast<int16_t>(status);
    TraceText("ETH_Qx120ip - status word %u is none of the unit's", static_cast<unsigned>(status));
    Qx120ipBreak(c);
    return -2;
}

// One fixed block out, its 2-byte status in.  -2 for a send or reply that
// did not complete or a status word the unit does not send, -3 for a
// closed socket, 131 for no connection.
int16_t Exchange(uint16_t handle, const std::vector<uint8_t> &block, int32_t replyMs, NetConnection_Qx120ip **out,
                 bool identify = false) {
    NetConnection_Qx120ip *c = nullptr;
    if (const int16_t r = Ready(handle, &c); r != 0)
        return r;
    // Set once the connection is ready, before anything is sent. A null pointer afterwards means
    // the command never went out; a non-null one does not yet mean success.
    if (out != nullptr)
        *out = c;
    if (SendData_Qx120ip(c->plainSocket, block.data(), static_cast<int32_t>(block.size())) < 0) {
        // Part of the block may already be out, so the unit could take the next command for the
        // missing rest.
        Qx120ipBreak(*c);
        return -2;
    }
    uint8_t reply[2];
    if (RecvData_Qx120ip(c->plainSocket, reply, 2, replyMs) != 2) {
        Qx120ipBreak(*c);
        return -2;
    }
    return UnitStatus(*c, reply, identify);
}

// Exactly length bytes from the plain socket within the time-outs; a part
// missing leaves the stream out of step, so the connection is broken.
bool RecvAll(NetConnection_Qx120ip &c, void *buffer, int32_t length, int32_t timeoutMs) {
    // A length of 0 succeeds without touching the socket, as for an empty codeline or signal.
    if (length == 0 || RecvData_Qx120ip(c.plainSocket, buffer, length, timeoutMs) == length)
        return true;
    Qx120ipBreak(c);
    return false;
}

// The protected fields (codeline and image heads) come through TLS on an
// encrypted connection, else on the plain socket.
bool RecvProtected(NetConnection_Qx120ip &c, void *buffer, int32_t length, int32_t timeoutMs) {
    if (length == 0)
        return true;
    if (c.encrypted == 0)
        return RecvAll(c, buffer, length, timeoutMs);
    if (Qx120ipTlsRead(c, buffer, length, timeoutMs) == length)
        return true;
    Qx120ipBreak(c);
    return false;
}

// One image: its head (protected), then the rest straight into the block.
// The head is checked before anything is allocated.  0, or -2.
int16_t ReadImageBlock(NetConnection_Qx120ip &c, const uint8_t *head, HANDLE *image, bool dibRows = false) {
    // Total size of header, palette and pixels as the head announces it, or 0 when the head is not
    // acceptable.
    const uint32_t length = Qx120ipImageLength(head, kQx120ipHeadBytes, dibRows);
    // The rest of a refused or unplaceable image is not read: the stream is
    // out of step from here on.
    if (length == 0) {
        TraceText("ETH_Qx120ip - image head refused");
        Qx120ipBreak(c);
        return -2;
    }
    auto *block = static_cast<uint8_t *>(GlobalAlloc(GMEM_ZEROINIT, static_cast<size_t>(length) + kQx120ipImageSlack));
    if (block == nullptr) {
        Qx120ipBreak(c);
        return -2;
    }
    // The handle is handed out before the pixels have arrived. If the rest fails, this method does
    // not free it: ReadHeadAndImage's callers do so through FreeImage.
    if (image != nullptr)
        *image = block;
    // The head has a fixed size, so it already contains the start of the pixels, or for a tiny
    // image all of them. Only the bytes it really owns are copied.
    const uint32_t headPart = length < kQx120ipHeadBytes ? length : kQx120ipHeadBytes;
    std::memcpy(block, head, headPart);
    uint32_t got = headPart;
    // The rest is one reply: its parts must follow within 444 ms like any
    // other's (a short image ends inside its head, whose spare bytes are padding).
    if (got < length) {
        const int32_t r = RecvData_Qx120ip(c.plainSocket, block + got, static_cast<int32_t>(length - got),
                                           kQx120ipReplyMs);
        if (r > 0)
            got += static_cast<uint32_t>(r);
    }
    // With no place for the image it is still read to the end, so the stream stays in step, and
    // then dropped.
    if (image == nullptr)
        GlobalFree(block);
    if (got == length)
        return 0;
    Qx120ipBreak(c);
    return -2;
}

// The full head is always read, even for an image shorter than it; the remaining pixels then come
// over the plain socket, also on an encrypted connection.
int16_t ReadHeadAndImage(NetConnection_Qx120ip &c, HANDLE *image, bool dibRows = false) {
    uint8_t head[kQx120ipHeadBytes];
    if (!RecvProtected(c, head, kQx120ipHeadBytes, kQx120ipReplyMs))
        return -2;
    return ReadImageBlock(c, head, image, dibRows);
}

// Clearing the handle as well lets the error paths call this for both sides, whichever of them was
// filled.
void FreeImage(HANDLE *image) {
    if (image != nullptr && *image != nullptr) {
        GlobalFree(*image);
        *image = nullptr;
    }
}

} // namespace

// ---- transport --------------------------------------------------------------------------------------------------

int16_t NewNetConnection_Qx120ip(NetConnection_Qx120ip **record, uint16_t *handle) {
    auto *c = new (std::nothrow) NetConnection_Qx120ip();
    if (c == nullptr)
        return -1;
    // The slot number becomes the caller's handle. If no slot is free the record is deleted again,
    // and the two outputs are written only on success.
    const int32_t slot = QxNetSlotTake(c);
    if (slot < 0) {
        delete c;
        return -1;
    }
    *record = c;
    *handle = static_cast<uint16_t>(slot);
    return 0;
}

// The slot is given up first, so that the handle no longer leads to a record being taken apart.
// TLS is closed before the socket it runs on. An unknown handle answers 0.
int16_t FreeNetConnection_Qx120ip(uint16_t handle) {
    NetConnection_Qx120ip *c = NetConnectionFromHandle_Qx120ip(handle);
    if (c == nullptr)
        return 0;
    QxNetSlotRelease(handle, c);
    Qx120ipTlsClose(*c);
    CloseSocket(c->plainSocket);
    CloseSocket(c->tlsSocket);
    delete c;
    return 0;
}

// Marks the connection and shuts both sockets down without closing them. A thread waiting in poll
// wakes up, and the descriptor numbers cannot be reused for something else while it still holds
// them; Reconnect or FreeNetConnection_Qx120ip closes them. The exchange lets the trace appear
// once per break.
void Qx120ipBreak(NetConnection_Qx120ip &c) {
    if (c.broken.exchange(1) == 0)
        TraceText("ETH_Qx120ip - connection out of step: closed, made again at the next command");
    if (c.plainSocket != -1)
        shutdown(c.plainSocket, SHUT_RDWR);
    if (c.tlsSocket != -1)
        shutdown(c.tlsSocket, SHUT_RDWR);
}

bool Qx120ipStatusKnown(uint16_t status) { return status <= kQx120ipHighestStatus; }

// Longest time a message may take from its first byte: a fixed floor plus its length at the
// slowest accepted rate. The sum is made in 64 bits and capped at INT32_MAX.
int32_t Qx120ipMessageBoundMs(int32_t length) {
    const int64_t ms = kQx120ipMessageFloorMs + (length > 0 ? length / kQx120ipMinBytesPerMs : 0);
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// A number outside the slot table gives null here, which the commands turn into 131.
NetConnection_Qx120ip *NetConnectionFromHandle_Qx120ip(uint16_t handle) {
    if (handle >= kQxNetSlots)
        return nullptr;
    return static_cast<NetConnection_Qx120ip *>(QxNetSlotGet(handle));
}

// Repeats until everything is out, because send may take only part of the bytes. The answer is the
// full length or -1, never a partial count.
int32_t SendData_Qx120ip(int socket, const void *bytes, int32_t length) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    int32_t sent = 0;
    while (sent < length) {
        // A unit that went away must not end the host with SIGPIPE.
        const ssize_t r = send(socket, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        sent += static_cast<int32_t>(r);
    }
    return sent;
}

// Waits up to firstTimeoutMs for the first byte, then at most kQx120ipGapMs between parts and a
// total bound for the whole message. A first time-out of 0 or less waits without limit. A time-out
// after some bytes gives the count so far; silence, an error or a closed connection gives -1.
// Callers therefore compare the answer with the length they asked for.
int32_t RecvData_Qx120ip(int socket, void *buffer, int32_t length, int32_t firstTimeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto *out = static_cast<uint8_t *>(buffer);
    int32_t got = 0;
    int32_t wait = firstTimeoutMs;
    Clock::time_point deadline{};
    while (got < length) {
        if (got > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return got;
            // The gap is shortened near the end: with 30 ms left of the total and a longer gap
            // allowed, poll waits 30 ms.
            wait = left < kQx120ipGapMs ? static_cast<int32_t>(left) : kQx120ipGapMs;
        }
        pollfd p{socket, POLLIN, 0};
        const int ready = poll(&p, 1, wait <= 0 ? -1 : wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return got > 0 ? got : -1;
        const ssize_t r = recv(socket, out + got, static_cast<size_t>(length - got), 0);
        if (r < 0 && errno == EINTR)
            continue;
        // A reply of 0 means that the unit closed its end. It counts as failure even when part of
        // the message is already in the buffer.
        if (r <= 0)
            return -1;
        // The total bound starts with the first byte, not with the call, so a long wait for the
        // unit to answer takes nothing from the transfer.
        if (got == 0)
            deadline = Clock::now() + std::chrono::milliseconds(Qx120ipMessageBoundMs(length));
        got += static_cast<int32_t>(r);
    }
    return got;
}

// ---- command blocks ------------------------------------------------------------------------------------------------

std::vector<uint8_t> Qx120ipRunCommand(const Qx120ipRunBlock &a) {
    // Bytes not set below stay zero, here byte 27. The one-byte side at 20 moves the 16-bit fields
    // after it to odd offsets.
    std::vector<uint8_t> b(28, 0);
    b[0] = 'A';
    std::memcpy(&b[1], a.jpeg ? "jpg" : "raw", 3);
    Put16(b, 4, a.frontStamp);
    Put16(b, 6, a.validate);
    const uint16_t cl = a.codeLine;
    // Only codeline values 0, 1, 21 and 22 are passed on; any other, 5 for example, goes out as 0.
    Put16(b, 8, cl == 0 || cl == 1 || cl == 21 || cl == 22 ? cl : 0);
    Put16(b, 10, a.scanMode);
    Put16(b, 12, 0);
    Put16(b, 14, 1);
    Put16(b, 16, a.numDocument);
    Put16(b, 18, a.clearBlack);
    b[20] = a.side;
    Put16(b, 21, a.waitTimeout);
    Put16(b, 23, a.beep);
    Put16(b, 25, a.quality);
    return b;
}

// The single-document block has its side at byte 7, between 16-bit fields at odd offsets before it
// and even ones after it. Bytes 18 and 19 stay zero.
std::vector<uint8_t> Qx120ipDocCommand(const Qx120ipDocBlock &d) {
    std::vector<uint8_t> b(20, 0);
    b[0] = 'H';
    Put16(b, 1, d.frontStamp);
    Put16(b, 3, d.validate);
    Put16(b, 5, d.codeLine);
    b[7] = d.side;
    Put16(b, 8, d.scanMode);
    Put16(b, 10, d.feeder);
    Put16(b, 12, d.sorter);
    Put16(b, 14, d.waitTimeout);
    Put16(b, 16, d.beep);
    return b;
}

// Shared by the whole, piece and reload reads, which differ in the letters behind 'i'. form must
// hold three characters; when the third is zero, the byte is taken from third instead. "raw" gives
// "iraw", while "rl" with kind 2 gives 'i', 'r', 'l', 2.
std::vector<uint8_t> Qx120ipImageCommand(const char form[3], uint8_t third, uint16_t clearBlack, char side,
                                         uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    std::vector<uint8_t> b(24, 0);
    b[0] = 'i';
    b[1] = static_cast<uint8_t>(form[0]);
    b[2] = static_cast<uint8_t>(form[1]);
    b[3] = form[2] != '\0' ? static_cast<uint8_t>(form[2]) : third;
    Put16(b, 4, clearBlack);
    // The cast to an unsigned byte comes first so that the widening to 16 bits cannot carry a sign
    // into the upper byte.
    Put16(b, 6, static_cast<uint8_t>(side));
    Put32(b, 8, x);
    Put32(b, 12, y);
    Put32(b, 16, width);
    Put32(b, 20, height);
    return b;
}

// Four head bytes and 156 text bytes make the fixed 160. Copying stops at the text's end or at the
// length: length 10 with "ABC" copies three bytes and leaves the rest zero.
std::vector<uint8_t> Qx120ipPrintCommand(uint8_t format, int16_t length, const char *text) {
    // The unit takes 156 text bytes; the length field is the caller's.
    std::vector<uint8_t> b(160, 0);
    b[0] = 'L';
    b[1] = format;
    Put16(b, 2, static_cast<uint16_t>(length));
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > 156)
        n = 156;
    if (text != nullptr)
        for (size_t i = 0; i < n && text[i] != '\0'; ++i)
            b[4 + i] = static_cast<uint8_t>(text[i]);
    return b;
}

// The one block here without a fixed size: "setP", the parameter's letter, then the value bytes
// just as the caller laid them out.
std::vector<uint8_t> Qx120ipParamCommand(char which, const std::vector<uint8_t> &value) {
    std::vector<uint8_t> b = {'s', 'e', 't', 'P', static_cast<uint8_t>(which)};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// ---- image heads ---------------------------------------------------------------------------------------------------

uint32_t Qx120ipColumnBytes(int32_t columnPixels, uint16_t bitCount) {
    // Answers the bytes of one raw column, with 0 meaning refused. This range check also keeps the
    // products below small.
    if (columnPixels <= 0 || columnPixels > kQx120ipMaxColumnPixels)
        return 0;
    const auto n = static_cast<uint32_t>(columnPixels);
    switch (bitCount) {
    case 1:
        // One-bit columns are padded to 32 pixels, the same rounding BwDib relies on: 850 pixels
        // take 108 bytes.
        return ((n + 31) & ~31u) / 8;
    case 4:
        // Two pixels share a byte, so an odd column length is refused; 432 pixels take 216 bytes.
        return (n & 1) != 0 ? 0 : n / 2;
    case 8:
        return n;
    case 24:
        return 3 * n;
    default:
        return 0;
    }
}

// Checks a head and gives the bytes of the whole image, or 0 to refuse it. Later code sizes its
// allocation and its reads by this value, so every field that enters it is tested first.
uint32_t Qx120ipImageLength(const uint8_t *head, size_t headBytes, bool dibRows) {
    if (head == nullptr || headBytes < sizeof(BITMAPINFOHEADER))
        return 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, head, sizeof h);
    // A negative height, which a DIB may use for top-down rows, is refused along with zero.
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biHeight <= 0 || h.biHeight > kQx120ipMaxColumns)
        return 0;
    uint32_t column = Qx120ipColumnBytes(h.biWidth, h.biBitCount);
    if (column == 0)
        return 0;
    // Pieces come as ordinary DIB rows padded to 4 bytes instead of columns: 101 pixels of 8 bits
    // take 104 bytes. The width and depth have still passed the column rules above.
    if (dibRows)
        column = ((static_cast<uint32_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    // Multiplied in 64 bits so that the comparison with the announced size cannot be fooled by a
    // wrap-around.
    const uint64_t bytes = static_cast<uint64_t>(column) * static_cast<uint32_t>(h.biHeight);
    if (bytes != h.biSizeImage || bytes > kQx120ipImageCap)
        return 0;
    // Palette entries are 4 bytes: 8 bytes for 1 bit, 64 for 4, 1024 for 8, none for 24. An 8-bit
    // image of 1000 columns of 864 pixels thus counts 40 + 1024 + 864000 = 865064.
    const uint32_t palette = h.biBitCount <= 8 ? (1u << h.biBitCount) * 4 : 0;
    return 40 + palette + h.biSizeImage;
}

// ---- connect -------------------------------------------------------------------------------------------------------

namespace {

// Connects a record: data mode, TLS when bound, the open request.  0, or
// the connect's answer with whatever it made closed again.
int16_t Connect(NetConnection_Qx120ip &conn, const char *address, uint16_t port) {
    NetConnection_Qx120ip *c = &conn;
    // Every failure leaves through here: it undoes what was made so far and hands the reply
    // through, so callers find the record without sockets and with encryption off.
    auto fail = [&](int16_t reply) {
        Qx120ipTlsClose(conn);
        CloseSocket(conn.plainSocket);
        CloseSocket(conn.tlsSocket);
        conn.encrypted = 0;
        return reply;
    };
    // Settings are read at each connect, so one made again after a break follows their current
    // state. The library is bound only if that has not happened yet.
    const Qx120ipTlsSettings tls = Qx120ipReadTlsSettings();
    if (!Qx120ipTlsBound())
        BindOpenSsl_Qx120ip();
    const bool encrypted = Qx120ipTlsBound();
    // TLS that cannot be had ends here unless the settings let the unit's
    // data travel in the clear.
    if (!encrypted && !tls.allowPlain) {
        TraceText("ETH_Open_Qx120ip - no TLS and plain mode not allowed");
        return fail(-3);
    }
    in_addr ip{};
    // Only numeric IPv4 addresses are taken; a host name fails here with -3.
    if (address == nullptr || inet_pton(AF_INET, address, &ip) != 1) {
        std::printf("Failed to connect.\n");
        return fail(-3);
    }
    // Gives a connected socket, -2 when none could be created, or -1 when the unit did not accept.
    // The callers turn these into replies -1 and -3.
    auto connectTo = [&](uint16_t p) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            std::printf("Error at socket(): %ld\n", static_cast<long>(errno));
            return -2;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(p);
        to.sin_addr = ip;
        if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            close(s);
            return -1;
        }
        // Commands are a few bytes long; without this TCP could hold one back while waiting for an
        // earlier acknowledgement.
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    };
    const int plain = connectTo(port);
    if (plain == -2)
        return fail(-1);
    if (plain < 0) {
        std::printf("Failed to connect.\n");
        return fail(-3);
    }
    // Stored at once so that fail can close it from here on.
    c->plainSocket = plain;
    if (encrypted) {
        // The mode word goes out without a terminator, 14 bytes here and 11 in plain mode, and
        // must precede the TLS connection. No answer to it is read.
        if (SendData_Qx120ip(plain, "DATI_ENCRYPTED", 14) < 0)
            return fail(-3);
    } else {
        TraceText("ETH_Open_Qx120ip - OpenSSL not bound: plain mode as the settings allow");
        // The result is not tested: the open request below still has to get its two bytes back.
        SendData_Qx120ip(plain, "DATI_NORMAL", 11);
        Sleep(100);
    }
    TraceText("ETH_Open_Qx120ip QXReply  %ld", 0L);
    if (encrypted) {
        // TLS uses the port after the plain one, and 65535 has none: adding 1 would wrap to 0.
        if (port == 0xFFFF)
            return fail(-3);
        const int t = connectTo(static_cast<uint16_t>(port + 1));
        if (t == -2)
            return fail(-1);
        if (t < 0) {
            std::printf("Failed to connect.\n");
            return fail(-3);
        }
        c->tlsSocket = t;
        const int32_t r = Qx120ipTlsConnect(*c, t, address, tls);
        if (r != 0) {
            if (r == -3)
                std::printf("Failed to connect.\n");
            else
                std::printf("Inizializzazione SSL failed !!!\n");
            return fail(static_cast<int16_t>(r));
        }
        // Set only after the handshake succeeded; from now on RecvProtected reads through TLS.
        c->encrypted = 1;
    }
    TraceText("ETH_Open_Qx120ip - hSocket %#x", static_cast<unsigned>(plain));
    // The open request names the mode again: 'c' for encrypted, '1' for plain. It does not go
    // through Exchange, because during a reconnect the broken flag is still set and Ready would
    // start another reconnect from inside this one.
    const uint8_t open[2] = {'C', static_cast<uint8_t>(encrypted ? 'c' : '1')};
    uint8_t reply[2];
    if (SendData_Qx120ip(plain, open, 2) < 0 || RecvData_Qx120ip(plain, reply, 2, kQx120ipReplyMs) != 2)
        return fail(-2);
    const uint16_t status = Status16(reply);
    // A non-zero status the unit is known to send goes back as it is; any other word becomes -2.
    if (status != 0)
        return fail(Qx120ipStatusKnown(status) ? static_cast<int16_t>(status) : -2);
    return 0;
}

int16_t Reconnect(NetConnection_Qx120ip &c) {
    // The process is leaving: its links stay down.
    if (QxNetCallsEnded())
        return -3;
    // The old links are closed completely before new ones are made, TLS ahead of its socket,
    // because Connect overwrites the descriptors without closing them.
    Qx120ipTlsClose(c);
    CloseSocket(c.plainSocket);
    CloseSocket(c.tlsSocket);
    c.encrypted = 0;
    const int16_t r = Connect(c, c.address, c.port);
    TraceText("ETH_Qx120ip - connection made again: reply %d", r);
    // Cleared last and only on success, so after a failure the next command tries again.
    if (r == 0)
        c.broken.store(0);
    return r;
}

} // namespace

// Makes a record, connects it and hands out its slot as the handle. 128 means that no record or
// slot was available; after any failure the record is freed and *handle is left unwritten.
int16_t ETH_Open_Qx120ip(const char *address, uint16_t port, uint16_t *handle) {
    TraceText("ETH_Open_Qx120ip inizio  %ld", static_cast<long>(errno));
    NetConnection_Qx120ip *c = nullptr;
    uint16_t slot = 0;
    if (NewNetConnection_Qx120ip(&c, &slot) != 0) {
        TraceText("ETH_Open_Qx120ip reply %d", 128);
        return 128;
    }
    const int16_t r = Connect(*c, address, port);
    if (r != 0) {
        FreeNetConnection_Qx120ip(slot);
        TraceText("ETH_Open_Qx120ip - end reply %d", r);
        return r;
    }
    // Kept for Reconnect, and only once the connection stands. Connect has already refused a null
    // address.
    std::snprintf(c->address, sizeof c->address, "%s", address);
    c->port = port;
    *handle = slot;
    QxNetArmExitHook();
    TraceText("ETH_Open_Qx120ip - end reply %d", 0);
    return 0;
}



// Says goodbye to the unit if the link still works, then frees the record whatever the answer was.
// The handle is invalid afterwards, even when the reply is -3 or another error.
int16_t ETH_Close_Qx120ip(uint16_t handle) {
    NetConnection_Qx120ip *c = NetConnectionFromHandle_Qx120ip(handle);
    if (c == nullptr)
        return 131;
    int16_t r = -3;
    // A broken link is not made again only to be closed.
    if (c->plainSocket != -1 && c->broken.load() == 0)
        r = Exchange(handle, {'D'}, kQx120ipReplyMs, nullptr);
    FreeNetConnection_Qx120ip(handle);
    return r;
}

// ---- identify ------------------------------------------------------------------------------------------------------

int16_t ETH_Inquiry_Qx120ip(uint16_t handle, uint8_t *identity) {
    NetConnection_Qx120ip *c = nullptr;
    // The unit may answer 0 and then the identity, or a word with low byte 'D', which is followed
    // by 20 more bytes, a second status and only then the identity.
    int16_t status = Exchange(handle, {'I'}, kQx120ipReplyMs, &c, true);
    if (status == 0)
        return RecvAll(*c, identity, kQx120ipIdentityBytes, kQx120ipReplyMs) ? 0 : -2;
    if (c == nullptr || (status & 0xFF) != 'D')
        return status;
    // These bytes are read only to reach the second status behind them; their content is not used.
    uint8_t skipped[20];
    if (!RecvAll(*c, skipped, sizeof skipped, kQx120ipReplyMs))
        return status;
    uint8_t reply[2];
    if (!RecvAll(*c, reply, 2, kQx120ipReplyMs))
        return -2;
    if (const int16_t second = UnitStatus(*c, reply); second != 0)
        return second;
    return RecvAll(*c, identity, kQx120ipIdentityBytes, kQx120ipReplyMs) ? 0 : -2;
}

// ---- documents ------------------------------------------------------------------------------------------------------

int16_t ETH_AutoDocHandle_Qx120ip(uint16_t handle, const Qx120ipRunBlock &a) {
    return Exchange(handle, Qx120ipRunCommand(a), kQx120ipReplyMs, nullptr);
}

int16_t ETH_DocHandle_Qx120ip(uint16_t handle, const Qx120ipDocBlock &d) {
    const int16_t r = Exchange(handle, Qx120ipDocCommand(d), kQx120ipReplyMs, nullptr);
    TraceText("ETH_DocHandle_Qx120ip( GetLastError( %ld ) )", static_cast<long>(errno));
    return r;
}

namespace {

// A codeline of the unit: its length, then its bytes.  The caller's buffer
// takes what fits (the text always ends in it); the rest is read and dropped
// so the stream stays in step.
int16_t ReadCodelineField(NetConnection_Qx120ip &c, char *codeline, size_t size, int16_t *length) {
    // The length always comes over the plain socket; only the text itself is a protected field.
    uint8_t len[2];
    if (!RecvAll(c, len, 2, kQx120ipReplyMs))
        return -2;
    const uint16_t n = Status16(len);
    TraceText("ETH_GetDocData_Qx120ip( 2 ) LenCodeline = %d", n);
    if (length != nullptr)
        *length = static_cast<int16_t>(n);
    if (n == 0)
        return 0;
    std::vector<char> text(n);
    if (!RecvProtected(c, text.data(), n, kQx120ipReplyMs))
        return -2;
    if (codeline != nullptr && size > 0) {
        // One byte is kept for the terminator: 15 characters into a buffer of 10 leave 9, and
        // *length is lowered from the announced 15 to 9.
        const size_t keep = n < size - 1 ? n : size - 1;
        std::memcpy(codeline, text.data(), keep);
        codeline[keep] = '\0';
        if (length != nullptr)
            *length = static_cast<int16_t>(keep);
    }
    return 0;
}

} // namespace

// Fetches a document's codeline and images, in that order. Both handles should be null or owned
// images on entry, since a failed image read frees whatever they hold, including the side that was
// not asked for.
int16_t ETH_GetDocData_Qx120ip(uint16_t handle, char *codeline, size_t codelineSize, char side, HANDLE *front,
                               HANDLE *rear) {
    NetConnection_Qx120ip *c = nullptr;
    const uint8_t g[6] = {'G', 0, 0, 0, 0, 0};
    int16_t status = Exchange(handle, std::vector<uint8_t>(g, g + 6), kQx120ipReplyMs, &c);
    TraceText("ETH_GetDocData_Qx120ip( 1 ) *(short *)answer = %d", status);
    // Status 0 and 7 are both followed by data. Status 7 is handed back at the end, so a caller
    // getting it still owns the images.
    if (c == nullptr || (status != 0 && status != 7))
        return status;
    if (ReadCodelineField(*c, codeline, codelineSize, nullptr) != 0)
        return -2;
    TraceText("ETH_GetDocData_Qx120ip( 3 ) CodelineHW = %s", codeline != nullptr ? codeline : "");
    TraceText("ETH_GetDocData_Qx120ip( 3a ) Side = %c", side);
    TraceText("ETH_GetDocData_Qx120ip( 3b ) fSSLayer = %ld", static_cast<long>(c->encrypted));
    int16_t r = 0;
    if (side == 'F' || side == 'X')
        r = ReadHeadAndImage(*c, front);
    // The rear image follows the front one on the same stream, so it can be read only if the front
    // came complete.
    if (r == 0 && (side == 'B' || side == 'X')) {
        TraceText("ETH_GetDocData_Qx120ip( 4 )");
        r = ReadHeadAndImage(*c, rear);
    }
    TraceText("ETH_GetDocData_Qx120ip( end )");
    if (r != 0) {
        // Nothing half-read reaches the host.
        FreeImage(front);
        FreeImage(rear);
        return -2;
    }
    return status;
}

namespace {

// Common path of the three image commands: status, then the images the side letter asks for, front
// before rear. A non-zero status brings no image and leaves the handles untouched; a failed read
// frees and clears both.
int16_t ImageExchange(uint16_t handle, const std::vector<uint8_t> &block, int32_t replyMs, char side, HANDLE *front,
                      HANDLE *rear, const char *endTrace, bool dibRows = false) {
    NetConnection_Qx120ip *c = nullptr;
    const int16_t status = Exchange(handle, block, replyMs, &c);
    if (status != 0)
        return status;
    int16_t r = 0;
    if (side == 'F' || side == 'X')
        r = ReadHeadAndImage(*c, front, dibRows);
    else if (side == 'B')
        r = ReadHeadAndImage(*c, rear, dibRows);
    if (r == 0 && side == 'X')
        r = ReadHeadAndImage(*c, rear, dibRows);
    TraceText("%s *FrontImage = %p)", endTrace, front != nullptr ? *front : nullptr);
    if (r != 0) {
        FreeImage(front);
        FreeImage(rear);
    }
    return r;
}

} // namespace

// The position and size fields go out as zero; only the piece command fills them.
int16_t ETH_ReadImage_Qx120ip(uint16_t handle, uint16_t clearBlack, char side, HANDLE *front, HANDLE *rear) {
    return ImageExchange(handle, Qx120ipImageCommand("raw", 0, clearBlack, side, 0, 0, 0, 0), kQx120ipReplyMs, side,
                         front, rear, "ETH_ReadImage_Qx120ip( end )");
}

int16_t ETH_ReadPieceImage_Qx120ip(uint16_t handle, uint16_t clearBlack, char side, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height, HANDLE *image) {
    // One image only: side 'X' would put two blocks through one out-value.
    if (side != 'F' && side != 'B')
        return -2;
    HANDLE *front = side == 'F' ? image : nullptr;
    HANDLE *rear = side == 'B' ? image : nullptr;
    // The last argument makes the head check count padded DIB rows instead of raw columns, as
    // pieces arrive in that layout.
    return ImageExchange(handle, Qx120ipImageCommand("pi\0", 0, clearBlack, side, x, y, width, height),
                         kQx120ipReplyMs, side, front, rear, "ETH_ReadPieceImage_Qx120ip( end )", true);
}

int16_t ETH_ReloadImage_Qx120ip(uint16_t handle, uint16_t clearBlack, char side, uint8_t kind, HANDLE *front,
                                HANDLE *rear) {
    // Kinds 0 and 1 get the normal reply time. Higher kinds are given ten minutes for the status,
    // twenty when both sides are asked for.
    const int32_t wait = kind < 2 ? kQx120ipReplyMs : side == 'X' ? 1200000 : 600000;
    return ImageExchange(handle, Qx120ipImageCommand("rl\0", kind, clearBlack, side, 0, 0, 0, 0), wait, side, front,
                         rear, "ETH_ReloadImage_Qx120ip( end )");
}

int16_t ETH_LoadString_Qx120ip(uint16_t handle, uint8_t format, int16_t length, const char *text) {
    const int16_t r = Exchange(handle, Qx120ipPrintCommand(format, length, text), kQx120ipReplyMs, nullptr);
    TraceText("ETH_LoadString_Qx120ip( GetLastError( %ld ) )", static_cast<long>(errno));
    return r;
}

// Asks for the codeline alone. *length receives the number of characters kept in the buffer, not
// what the unit announced, when the text had to be cut.
int16_t ETH_ReadCodeline_Qx120ip(uint16_t handle, char *codeline, size_t codelineSize, int16_t *length) {
    NetConnection_Qx120ip *c = nullptr;
    const int16_t status = Exchange(handle, {'c', 0}, kQx120ipReplyMs, &c);
    if (status != 0)
        return status;
    return ReadCodelineField(*c, codeline, codelineSize, length);
}

int16_t ETH_ReadBadge_Qx120ip(uint16_t handle, uint8_t format, char *tracks, size_t tracksSize, int16_t *length,
                              int32_t replyMs) {
    NetConnection_Qx120ip *c = nullptr;
    // replyMs covers only the wait for the status, the part that can depend on someone swiping a
    // badge; length and tracks then follow within the normal reply time.
    const int16_t status = Exchange(handle, {'b', format, 0, 0, 0, 0}, replyMs, &c);
    if (status != 0)
        return status;
    uint8_t len[2];
    if (!RecvAll(*c, len, 2, kQx120ipReplyMs))
        return -2;
    const uint16_t n = Status16(len);
    // The work area holds 256 bytes: a longer announcement is no badge, and
    // its bytes are not read.
    if (n > tracksSize || n > kQx120ipBadgeArea) {
        Qx120ipBreak(*c);
        return -2;
    }
    if (!RecvAll(*c, tracks, n, kQx120ipReplyMs))
        return -2;
    *length = static_cast<int16_t>(n);
    return 0;
}

// On entry *length is the room in buffer, on success the bytes copied. The tracks must be shorter
// than the room: 99 bytes into 100 succeed, while 100 into 100 copy 100, answer 2 and leave
// *length as it was. No terminator is added.
int16_t ReadBadgeTracks_Qx120ip(uint16_t handle, uint8_t format, int16_t *length, char *buffer, int32_t replyMs) {
    char area[kQx120ipBadgeArea] = {};
    int16_t got = 0;
    const int16_t r = ETH_ReadBadge_Qx120ip(handle, format, area, sizeof area, &got, replyMs);
    if (r != 0)
        return r;
    const int16_t room = *length > 0 ? *length : 0;
    if (got < room) {
        std::memcpy(buffer, area, static_cast<size_t>(got));
        *length = got;
        return 0;
    }
    std::memcpy(buffer, area, static_cast<size_t>(room));
    return 2;
}

// Sends the reset without waiting for its status, which RecvStatus_Qx120ip picks up separately.
// ETH_Reset_Qx120ip is the form that does both in one call.
int16_t SendReset_Qx120ip(uint16_t handle, char type) {
    NetConnection_Qx120ip *c = NetConnectionFromHandle_Qx120ip(handle);
    if (c == nullptr)
        return 131;
    // Another thread reads this connection: a broken one is left to it.
    if (c->plainSocket == -1 || c->broken.load() != 0)
        return -3;
    const uint8_t r[2] = {'R', static_cast<uint8_t>(type)};
    return SendData_Qx120ip(c->plainSocket, r, 2) < 0 ? -2 : 0;
}

// Reads a status without sending a command. It never reconnects, since a new link would not carry
// the answer being waited for; a closed or broken connection gives -2, not the -3 of the commands.
int16_t RecvStatus_Qx120ip(uint16_t handle, int32_t replyMs) {
    NetConnection_Qx120ip *c = NetConnectionFromHandle_Qx120ip(handle);
    if (c == nullptr)
        return 131;
    uint8_t reply[2];
    if (c->plainSocket == -1 || c->broken.load() != 0 || !RecvAll(*c, reply, 2, replyMs))
        return -2;
    return UnitStatus(*c, reply);
}

// Sends one line of firmware text, or for kind 'W' the closing command, whose text is ignored. A
// line over the limit is refused before anything is sent.
int16_t ETH_DownloadFirmware_Qx120ip(uint16_t handle, char kind, const char *text) {
    const size_t n = kind == 'W' || text == nullptr ? 0 : std::strlen(text);
    if (n > kQx120ipFirmwareLine)
        return -2;
    std::vector<uint8_t> b = {'d', 'w', 'l', static_cast<uint8_t>(kind)};
    b.insert(b.end(), text, text + n);
    // The unit writes its flash after the last line: minutes.
    return Exchange(handle, b, kind == 'W' ? 660000 : kQx120ipReplyMs, nullptr);
}

int16_t ETH_Reset_Qx120ip(uint16_t handle, char type) {
    return Exchange(handle, {'R', static_cast<uint8_t>(type)}, kQx120ipReplyMs, nullptr);
}

// Does not use Exchange because the answer is one block of seven bytes whatever the status: status
// word at 0, sense at 2, four status bytes at 3. Either output may be null.
int16_t ETH_PeripheralStatus_Qx120ip(uint16_t handle, uint8_t *sense, uint8_t *status) {
    NetConnection_Qx120ip *c = nullptr;
    if (const int16_t r = Ready(handle, &c); r != 0)
        return r;
    const uint8_t s = 'S';
    uint8_t answer[7];
    if (SendData_Qx120ip(c->plainSocket, &s, 1) < 0) {
        Qx120ipBreak(*c);
        return -2;
    }
    if (!RecvAll(*c, answer, 7, kQx120ipReplyMs))
        return -2;
    // Only an unknown word stops here. Any other status, also a non-zero one, still fills the
    // outputs and is returned.
    if (const int16_t known = UnitStatus(*c, answer); known == -2)
        return known;
    if (sense != nullptr)
        *sense = answer[2];
    if (status != nullptr)
        std::memcpy(status, answer + 3, 4);
    return static_cast<int16_t>(Status16(answer));
}

// The reply carries no length of its own, so length must be what the unit sends: asking for more
// ends in a time-out and a broken connection, asking for less leaves bytes in the stream.
int16_t ETH_ReadHistory_Qx120ip(uint16_t handle, uint8_t *buffer, uint16_t length) {
    NetConnection_Qx120ip *c = nullptr;
    const int16_t status = Exchange(handle, {'h', '1'}, kQx120ipReplyMs, &c);
    if (status != 0)
        return status;
    return RecvAll(*c, buffer, length, kQx120ipReplyMs) ? 0 : -2;
}

int16_t ETH_ClearHistory_Qx120ip(uint16_t handle) { return Exchange(handle, {'h', '2'}, kQx120ipReplyMs, nullptr); }

// The caller sets the reply time, as the wait can differ from one parameter to another.
int16_t ETH_SetParam_Qx120ip(uint16_t handle, char which, const std::vector<uint8_t> &value, int32_t replyMs) {
    return Exchange(handle, Qx120ipParamCommand(which, value), replyMs, nullptr);
}

// ---- reads -----------------------------------------------------------------------------------------------------------

namespace {

// A "read" command: its status (passed on, or any non-zero one as -2), then
// exactly length bytes.
int16_t ReadCommand(uint16_t handle, const std::vector<uint8_t> &block, bool statusAsIs, uint8_t *buffer,
                    uint32_t length) {
    NetConnection_Qx120ip *c = nullptr;
    const int16_t status = Exchange(handle, block, kQx120ipReplyMs, &c);
    // With statusAsIs a unit status of 5 stays 5, otherwise it becomes -2. Replies given before a
    // connection was ready, 131 and -3, pass unchanged in both cases.
    if (status != 0)
        return statusAsIs || c == nullptr ? status : -2;
    return RecvAll(*c, buffer, static_cast<int32_t>(length), kQx120ipReplyMs) ? 0 : -2;
}

// Starts a block with "read" and the letter of the data wanted, five bytes in all; callers that
// need more fields append them or resize the block.
std::vector<uint8_t> ReadBlock(char which, std::initializer_list<uint8_t> rest) {
    std::vector<uint8_t> b = {'r', 'e', 'a', 'd', static_cast<uint8_t>(which)};
    b.insert(b.end(), rest);
    return b;
}

} // namespace

int16_t ETH_ReadE13BSignal_Qx120ip(uint16_t handle, uint8_t *buffer, size_t room, int32_t *length) {
    NetConnection_Qx120ip *c = nullptr;
    const int16_t status = Exchange(handle, ReadBlock('1', {}), kQx120ipReplyMs, &c);
    if (status != 0)
        return status;
    uint8_t len[2];
    if (!RecvAll(*c, len, 2, kQx120ipReplyMs))
        return -2;
    const uint16_t n = Status16(len);
    std::vector<uint8_t> samples(n);
    // The samples are read completely before their number is compared with the room, so a buffer
    // that is too small is refused without putting the stream out of step.
    if (!RecvAll(*c, samples.data(), n, kQx120ipReplyMs) || n > room || buffer == nullptr)
        return -2;
    std::memcpy(buffer, samples.data(), n);
    if (length != nullptr)
        *length = n;
    return 0;
}

int16_t ETH_ReadTrimmerMICR_Qx120ip(uint16_t handle, uint8_t *buffer512, uint16_t value) {
    // The value travels low byte first behind the letter, and the answer is always 512 bytes,
    // which buffer512 must be able to hold.
    return ReadCommand(handle, ReadBlock('2', {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}), false,
                       buffer512, 512);
}

int16_t ETH_ReadImageCalibration_Qx120ip(uint16_t handle, uint16_t *value) {
    uint8_t v[2] = {};
    const int16_t r = ReadCommand(handle, ReadBlock('3', {}), true, v, 2);
    // Written only after both bytes arrived, so on failure the caller's value stays as it was.
    if (r == 0 && value != nullptr)
        *value = Status16(v);
    return r;
}

int16_t ETH_DumpPeripheralMemory_Qx120ip(uint16_t handle, uint8_t *buffer, uint32_t address, uint32_t length) {
    // Fifteen bytes: "read4", the address at 5, the length at 9, both low byte first, and two zero
    // bytes. The unit is asked for exactly as many bytes as are then read.
    std::vector<uint8_t> b = ReadBlock('4', {});
    b.resize(15, 0);
    Put32(b, 5, address);
    Put32(b, 9, length);
    return ReadCommand(handle, b, false, buffer, length);
}

// Sends the length behind the value byte and reads the same number of bytes back. Any refusal by
// the unit shows as -2.
int16_t ETH_ReadTimeSampleMICR_Qx120ip(uint16_t handle, uint8_t value, uint8_t *buffer, uint16_t length) {
    return ReadCommand(handle,
                       ReadBlock('5', {value, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)}), false,
                       buffer, length);
}

int16_t ETH_ReadCMC7Signal_Qx120ip(uint16_t handle, uint8_t *buffer, uint32_t length) {
    // Nine bytes: "read7" and a 32-bit length at 5. Unlike the memory dump, this passes the unit's
    // own status on.
    std::vector<uint8_t> b = ReadBlock('7', {});
    b.resize(9, 0);
    Put32(b, 5, length);
    return ReadCommand(handle, b, true, buffer, length);
}

// ---- replies -------------------------------------------------------------------------------------------------------

int32_t HandCsuApiErr_Qx120ip(int16_t unitStatus, int32_t, int32_t flags, int32_t *driverReply) {
    // Translates a reply into the driver's code through this table: the unit's value, the code for
    // it and whether it counts as an error. 131, for example, becomes -16 with an error, while 2
    // becomes 6 without one.
    struct Row {
        int16_t unit;
        int32_t mapped;
        bool error;
    };
    static const Row kRows[] = {{0, 0, false},  {2, 6, false},   {3, -7, true},   {4, -4, true},
                                {128, -4, true}, {5, -9, true},   {11, -9, true},  {6, 1, true},
                                {7, -85, true},  {9, 13, true},   {96, -1, true},  {129, -3, true},
                                {131, -16, true}};
    // The result for replies without a row, which includes the transport's own negative ones: -2,
    // reported as an error.
    int32_t mapped = -2;
    bool error = true;
    for (const Row &row : kRows) {
        if (row.unit == unitStatus) {
            mapped = row.mapped;
            error = row.error;
        }
    }
    // Runs after the table to override its row: with bit 4 of flags set, status 6 counts as plain
    // success, otherwise it stays 1 with an error.
    if (unitStatus == 6 && (flags & 4) != 0) {
        mapped = 0;
        error = false;
    }
    if (driverReply != nullptr)
        *driverReply = mapped;
    TraceText("HandCsuApiErr_Qx120ip - Error %d,  QX120_Reply %d", mapped, unitStatus);
    // The return value says only whether it is an error; the translated code leaves through
    // driverReply, which may be null.
    return error ? 1 : 0;
}

