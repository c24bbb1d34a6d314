// Two host threads on one sharing connection, and a close from another
// thread while a call waits on the link.  Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QxWin.h"
#include "ShareClient.h"
#include "ShareLink.h"
#include "ShareScript.h"

using namespace qxshare;

namespace {

// A server that reads blocks by their names and answers each: 'S' with a
// status, "h1" with 512 counters, 'R' + type with 0, a run start 'A' with
// 0 and 'G' with an error record (-7, nothing after it).  A block that does not
// start with a name it knows (two blocks interleaved) is counted as torn.
class BlockServer {
public:
    BlockServer() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listen_, 1);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~BlockServer() {
        Finish();
        close(listen_);
    }
    // Waits for the server to end its connection: the client may have its
    // last answer before the server has counted that block.
    void Finish() {
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t port() const { return port_; }
    int whole() const { return whole_.load(); }
    int torn() const { return torn_.load(); }

private:
    bool Read(int fd, uint8_t *p, size_t n) {
        while (n > 0) {
            const ssize_t k = recv(fd, p, n, 0);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    void Send(int fd, const Bytes &b) { send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    void Run() {
        const int fd = accept(listen_, nullptr, nullptr);
        uint8_t b[8], run[35];
        if (!Read(fd, b, 4)) {
            close(fd);
            return;
        }
        Send(fd, Cat({Reply(0), Bytes(60, 0)}));
        while (Read(fd, b, 1)) {
            if (b[0] == 'S') {
                Send(fd, Hex("00 00 00 01 02 03 04"));
            } else if (b[0] == 'h' && Read(fd, b + 1, 1) && b[1] == '1') {
                Bytes counters(512, 0x5A);
                Send(fd, Cat({Reply(0), counters}));
            } else if (b[0] == 'R' && Read(fd, b + 1, 1) && b[1] == '2') {
                Send(fd, Reply(0));
            } else if (b[0] == 'A' && Read(fd, run, sizeof run)) {
                Send(fd, Reply(0));
            } else if (b[0] == 'G' && Read(fd, b + 1, 5)) {
                Send(fd, Reply(-7));
            } else if (b[0] == 'D') {
                Send(fd, Reply(0));
                ++whole_;
                break;
            } else {
                ++torn_;
                break;
            }
            ++whole_;
        }
        close(fd);
    }
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> whole_{0}, torn_{0};
    std::thread thread_;
};

} // namespace

TEST(ShareThreads, TwoThreadsOnOneConnectionSendWholeBlocks) {
    BlockServer server;
    uint16_t conn = 0xFFFF;
    ASSERT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &conn), 0);
    constexpr int kRounds = 200;
    std::atomic<int> bad{0};
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            BYTE sense = 0, status[4] = {};
            if (ETH_PeripheralStatus(conn, &sense, status) != 0 || status[3] != 4)
                ++bad;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            uint8_t record[56] = {};
            if (ETH_ReadHistory(conn, record, 56) != 0 || record[55] != 0x5A)
                ++bad;
            if (ETH_Reset(conn, '2') != 0)
                ++bad;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(ETH_Close(conn), 0);
    server.Finish();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(server.torn(), 0);
    EXPECT_EQ(server.whole(), 3 * kRounds + 1);
}

// Two threads taking the records of one run: each record gets its own
// place in the run, none twice, none skipped.
TEST(ShareThreads, TwoThreadsTakingARunsRecordsGetEachPlaceOnce) {
    BlockServer server;
    uint16_t conn = 0xFFFF;
    ASSERT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &conn), 0);
    ASSERT_EQ(ETH_AutoDocHandle(conn, 0, 0, 1, 2, 0, 1, 0, 0, 'F', 5, 0, 0, 0, 0, 0, 0, 0), 0);
    constexpr int kRounds = 200;
    std::vector<int32_t> places(2 * kRounds, 0);
    std::atomic<int> bad{0};
    auto take = [&](size_t from) {
        for (size_t i = from; i < from + kRounds; ++i)
            if (ETHShr_GetDocDataNumbered(conn, 'F', 5, nullptr, &places[i]) != -7)
                ++bad;
    };
    std::thread a(take, 0), b(take, kRounds);
    a.join();
    b.join();
    EXPECT_EQ(ETH_Close(conn), 0);
    server.Finish();
    EXPECT_EQ(bad.load(), 0);
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i < places.size(); ++i)
        ASSERT_EQ(places[i], static_cast<int32_t>(i + 1));
    EXPECT_EQ(server.torn(), 0);
}

// A close while another thread's call waits on the server (here a
// transfer that stalls mid-image): the waiting call fails at once, nothing
// leaks, and the connection is gone for both.
TEST(ShareThreads, ACloseWakesACallWaitingOnTheLink) {
    const Bytes front = GreyDib(640, 200, 200);
    Step opened{4, Cat({Reply(0), Bytes(60, 0)})};
    Step stalled{6, Cat({Reply(0), Reply(3), Hex("3C 31 3C"), front})};
    stalled.pauseAfter = 3000;
    stalled.stall = true;
    ScriptServer server({opened, stalled});
    uint16_t conn = 0xFFFF;
    ASSERT_EQ(ETH_Open("127.0.0.1", server.port(), 0, &conn), 0);
    std::atomic<int> reply{1};
    std::atomic<bool> started{false};
    std::thread reader([&] {
        HANDLE f = nullptr;
        started = true;
        reply = ETH_GetDocData(conn, 'F', 5, 5, 11, nullptr, 0, 0, 1, nullptr, &f, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
        if (f != nullptr)
            GlobalFree(f);
    });
    while (!started)
        std::this_thread::yield();
    // Whether the close comes before or during the transfer, both end.
    const int16_t closed = ETH_Close(conn);
    reader.join();
    EXPECT_TRUE(closed == kClosed || closed == kExchangeFailed || closed == 0) << closed;
    EXPECT_TRUE(reply == kExchangeFailed || reply == kNoRecord || reply == kClosed) << reply.load();
    EXPECT_EQ(ETH_Reset(conn, '0'), kNoRecord);
}

// Two connections, each read by a thread of its own, take documents of
// cheque-sized images whose rest comes in two parts with a pause between:
// every image arrives byte for byte in a block of its length and 2000
// zero bytes more, whichever thread's bytes the socket had first.
TEST(ShareThreads, TwoConnectionsTakeTheirImagesWholeOnTwoThreads) {
    constexpr int kDocuments = 6;
    auto patterned = [](uint8_t seed) {
        Bytes dib = GreyDib(1200, 550, 0);
        for (size_t i = 1064; i < dib.size(); ++i)
            dib[i] = static_cast<uint8_t>(i * 31 + seed);
        return dib;
    };
    auto take = [&](uint8_t seed, std::atomic<int> *bad) {
        const Bytes front = patterned(seed), rear = patterned(static_cast<uint8_t>(seed + 1));
        std::vector<Step> steps{Step{4, Cat({Reply(0), Bytes(60, 0)})}};
        for (int d = 0; d < kDocuments; ++d) {
            Step doc{6, Cat({Reply(0), Reply(3), Hex("3C 31 3C"), front, rear})};
            doc.pauseAfter = 7 + front.size() / 2;
            doc.pauseMs = 20;
            steps.push_back(doc);
        }
        ScriptServer server(steps);
        uint16_t conn = 0xFFFF;
        if (ETH_Open("127.0.0.1", server.port(), 0, &conn) != 0) {
            ++*bad;
            return;
        }
        auto same = [&](HANDLE h, const Bytes &sent) {
            const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
            return GlobalSize(h) == sent.size() + 2000 && std::memcmp(p, sent.data(), sent.size()) == 0 &&
                   std::all_of(p + sent.size(), p + sent.size() + 2000, [](uint8_t b) { return b == 0; });
        };
        for (int d = 0; d < kDocuments; ++d) {
            HANDLE f = nullptr, b = nullptr;
            if (ETH_GetDocData(conn, 'X', 5, 5, 11, nullptr, 0, 0, 1, nullptr, &f, &b, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr) != 0 ||
                f == nullptr || b == nullptr || !same(f, front) || !same(b, rear))
                ++*bad;
            for (HANDLE h : {f, b})
                if (h != nullptr)
                    GlobalFree(h);
        }
        ETH_Close(conn);
    };
    std::atomic<int> bad{0};
    std::thread a(take, 0x10, &bad), b(take, 0x80, &bad);
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}
