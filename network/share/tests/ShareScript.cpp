// The scripted loopback server of the client's tests.
#include "ShareScript.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Plays the server side of one TCP conversation on loopback from a list of steps, with helpers
// that build and print the byte blocks. The constructor opens the listening socket, and a thread
// then accepts a single client and takes the steps in order: read the expected bytes, record them,
// send the answer. A short read, a drip, a stall or a hang-up ends the script, so later steps do
// not run. Received and the destructor both join that thread first, which is why the recorded
// blocks need no lock.
Bytes Hex(const std::string &text) {
    Bytes b;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        // OR with 0x20 folds upper case onto lower: 'A' and 'a' both give 10, so "4C" becomes 4 *
        // 16 + 12 = 76.
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            b.push_back(static_cast<uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    return b;
}

Bytes Reply(int16_t r) {
    // The cast to unsigned keeps the bit pattern of negative replies: -2 goes out as FE FF.
    return {static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>((static_cast<uint16_t>(r) >> 8) & 0xFF)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

namespace {
void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

Bytes GreyDib(int32_t width, int32_t height, uint8_t v) {
    // DIB rows are padded to a multiple of four bytes: width 5 gives a stride of 8.
    const uint32_t stride = static_cast<uint32_t>((width + 3) / 4 * 4);
    const uint32_t size = stride * static_cast<uint32_t>(height);
    Bytes b(40 + 1024 + size, 0);
    Put32(b, 0, 40);
    Put32(b, 4, static_cast<uint32_t>(width));
    Put32(b, 8, static_cast<uint32_t>(height));
    b[12] = 1;
    b[14] = 8;
    Put32(b, 20, size);
    Put32(b, 24, 7874);
    Put32(b, 28, 7874);
    for (int i = 0; i < 256; ++i)
        b[40 + 4 * i] = b[41 + 4 * i] = b[42 + 4 * i] = static_cast<uint8_t>(i);
    std::memset(b.data() + 1064, v, size);
    // Every image travels with at least its 1200-byte head.
    if (b.size() < 1200)
        b.resize(1200, 0);
    return b;
}

std::string HexOf(const Bytes &b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i == 0 ? "%02X" : " %02X", b[i]);
        s += t;
    }
    return s;
}

ScriptServer::ScriptServer(std::vector<Step> steps) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one.
    a.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since Run uses listen_; the socket already listens, so a client may connect
    // before accept is reached.
    thread_ = std::thread([this, s = std::move(steps)]() mutable { Run(std::move(s)); });
}

ScriptServer::~ScriptServer() {
    if (thread_.joinable())
        thread_.join();
    close(listen_);
}

std::vector<Bytes> ScriptServer::Received() {
    if (thread_.joinable())
        thread_.join();
    return received_;
}

void ScriptServer::Run(std::vector<Step> steps) {
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0)
        return;
    auto sendAll = [fd](const uint8_t *p, size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a send to a departed client into an error instead of a SIGPIPE
            // that would end the test process.
            const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return;
            p += k;
            n -= static_cast<size_t>(k);
        }
    };
    for (const Step &s : steps) {
        Bytes got(s.expect);
        size_t have = 0;
        while (have < s.expect) {
            const ssize_t k = recv(fd, got.data() + have, s.expect - have, 0);
            if (k <= 0)
                break;
            have += static_cast<size_t>(k);
        }
        // A client that closes early leaves a shorter block on record, possibly an empty one.
        got.resize(have);
        received_.push_back(got);
        if (have < s.expect)
            break;
        // pauseAfter counts only when one of the four interruptions is set, and is capped at the
        // answer's length: 10 bytes with pauseAfter 4 and pauseMs 50 go out as 4, a pause, then 6.
        const size_t cut = s.pauseMs > 0 || s.stall || s.hangUp || s.dripMs > 0
                               ? std::min(s.pauseAfter, s.answer.size())
                               : s.answer.size();
        sendAll(s.answer.data(), cut);
        if (s.dripMs > 0) {
            // Until the answer is out or the client has gone.
            for (size_t i = cut; i < s.answer.size(); ++i) {
                if (send(fd, s.answer.data() + i, 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(s.dripMs));
            }
            break;
        }
        if (s.stall) {
            // Until the client hangs up.
            uint8_t sink[64];
            while (recv(fd, sink, sizeof sink, 0) > 0) {
            }
            break;
        }
        if (s.hangUp)
            break;
        if (s.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
        sendAll(s.answer.data() + cut, s.answer.size() - cut);
    }
    close(fd);
}
