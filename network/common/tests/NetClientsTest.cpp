// Both network clients against a loopback peer that drips its answer one
// byte at a time, each byte well inside the wait between two pieces: the
// message's deadline ends the read with -2 instead of following the peer
// for as long as it likes.  A peer that answers at once is read whole.
// And the files of their runs: a second run into the same folder replaces
// the first run's files, a link planted at a name is not followed.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Dib.h"
#include "ShareClient.h"

#include "NetPodCalls.h"
#include "NetPodLink.h"
#include "ShareLink.h"

namespace {

constexpr int32_t kFollowUpMs = 50;
// The wait for the answer's first byte, which also bounds the rest: room
// for a loaded machine, far below the drip's whole time (66 x 15 ms).
constexpr int32_t kReplyMs = 250;
// Well inside the follow-up wait: each byte alone would keep a per-byte
// wait going for good.
constexpr int kDripPauseMs = 15;

// A codeline answer: its 16-bit length, then the text.
std::string CodelineAnswer(const std::string &text) {
    std::string a;
    a.push_back(static_cast<char>(text.size() & 0xFF));
    a.push_back(static_cast<char>(text.size() >> 8));
    return a + text;
}

// One connection on loopback; the peer sends `answer` whole or a byte at a
// time until it is done or the reader leaves.
class DripPeer {
public:
    DripPeer(std::string answer, bool drip) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        const int server = accept(listener_, nullptr, nullptr);
        thread_ = std::thread([this, server, answer, drip] {
            if (!drip) {
                (void)send(server, answer.data(), answer.size(), MSG_NOSIGNAL);
            } else {
                for (size_t i = 0; i < answer.size() && !done_.load(); ++i) {
                    if (send(server, answer.data() + i, 1, MSG_NOSIGNAL) != 1)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(kDripPauseMs));
                }
            }
            close(server);
        });
    }
    ~DripPeer() {
        done_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
    }
    // The reader's end; whoever takes it closes it.
    int take() {
        const int fd = client_;
        client_ = -1;
        return fd;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Row {
    const char *name;
    bool drip;
    int32_t reply;  // what the codeline read answers
};

const Row kRows[] = {
    {"prompt", false, 0},
    {"dripping", true, -2},
};

const std::string kText(64, '1');

TEST(NetDrip, NetPodCodelineReadIsBoundedByItsDeadline) {
    netpod::Timeouts &t = netpod::NetTimeouts();
    const int32_t followUp = t.followUp.load(), reply = t.reply.load();
    t.followUp.store(kFollowUpMs);
    t.reply.store(kReplyMs);
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        DripPeer peer(CodelineAnswer(kText), r.drip);
        netpod::NetLink link;
        link.adoptPlain(peer.take());
        char codeline[300] = {};
        EXPECT_EQ(netpod::ReadCodelineLimited(link, codeline), r.reply);
        if (r.reply == 0)
            EXPECT_EQ(std::string(codeline), kText);
        else
            EXPECT_FALSE(link.open()) << "a late message leaves the link closed";
    }
    t.followUp.store(followUp);
    t.reply.store(reply);
}

TEST(NetDrip, SharingCodelineReadIsBoundedByItsDeadline) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        DripPeer peer(CodelineAnswer(kText), r.drip);
        std::shared_ptr<qxshare::ShareConn> conn;
        uint16_t slot = 0;
        ASSERT_EQ(qxshare::EthSlotAlloc(&conn, &slot), 0);
        conn->fd.store(peer.take());
        conn->followUpMs = kFollowUpMs;
        {
            qxshare::Exchange ex(slot);
            ASSERT_EQ(ex.status(), 0);
            char codeline[300] = {};
            int16_t length = 0;
            EXPECT_EQ(ex.ReadCodeline(codeline, &length, kReplyMs), r.reply);
            if (r.reply == 0) {
                EXPECT_EQ(std::string(codeline), kText);
                EXPECT_EQ(length, 64);
            } else {
                EXPECT_TRUE(conn->broken.load()) << "a late message leaves the link closed";
            }
        }
        close(conn->fd.exchange(-1));
        qxshare::EthSlotTake(slot);
    }
}

// ---- the files of a run ------------------------------------------------------------------

std::string Contents(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using Save = int32_t (*)(HANDLE front, const std::string &base, char *nameFront);

int32_t ShareSave(HANDLE front, const std::string &base, char *nameFront) {
    return qxshare::SalvataggioImmagini(2, 4, 'F', 11, base.c_str(), 0, 0, 0, 1, front, nullptr, nullptr, nullptr,
                                        nameFront, nullptr, nullptr, nullptr);
}

int32_t NetPodSave(HANDLE front, const std::string &base, char *nameFront) {
    return netpod::SalvataggioImmagini(2, 4, 'F', 11, base.c_str(), 0, 0, 0, 1, front, nullptr, nullptr, nullptr,
                                       nameFront, nullptr, nullptr, nullptr);
}

struct Client {
    const char *name;
    Save save;
} const kClients[] = {{"sharing", ShareSave}, {"NetPod", NetPodSave}};

TEST(NetRunFiles, BothClientsReplaceTheFilesOfAnEarlierRunAndFollowNoLink) {
    for (const Client &c : kClients) {
        SCOPED_TRACE(c.name);
        char t[] = "/tmp/qx_netrunfilesXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        const std::string dir = t, base = dir + "/doc", name = base + "0001FF.BMP", victim = dir + "/victim";
        HGLOBAL first = qx::img::AllocateDib(8, 16, 8, 300);
        HGLOBAL second = qx::img::AllocateDib(8, 32, 8, 300);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        char reported[260] = {};
        // The first run, then a second one into the same folder: its
        // counter starts again and names the same file.
        ASSERT_EQ(c.save(first, base, reported), 0);
        EXPECT_EQ(std::string(reported), name);
        const std::string before = Contents(name);
        ASSERT_EQ(c.save(second, base, reported), 0);
        const std::string after = Contents(name);
        EXPECT_NE(after, before) << "the second run's image is in the file";
        EXPECT_GT(after.size(), before.size());
        // A link planted at the name: replaced, its target untouched.
        std::ofstream(victim) << "secret";
        ASSERT_EQ(unlink(name.c_str()), 0);
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        ASSERT_EQ(c.save(first, base, reported), 0);
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Contents(name), before);
        EXPECT_EQ(Contents(victim), "secret");
        GlobalFree(first);
        GlobalFree(second);
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
}

// A local process that watches the run's folder and swaps each temporary
// file's name for a link to a file outside it, racing the saves of both
// clients: no byte lands outside the folder, and each save answers 0 with
// its image at the name or the writer's failure (-18), which the run
// reports for that document.
TEST(NetRunFiles, BothClientsWriteNothingOutsideTheFolderWhileItsNamesAreSwapped) {
    constexpr int kSaves = 60;
    for (const Client &c : kClients) {
        SCOPED_TRACE(c.name);
        char t[] = "/tmp/qx_netrunraceXXXXXX", o[] = "/tmp/qx_netrunvictimXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        ASSERT_NE(mkdtemp(o), nullptr);
        const std::string dir = t, base = dir + "/doc", name = base + "0001FF.BMP", victim = std::string(o) + "/v";
        std::ofstream(victim) << "secret";
        HGLOBAL image = qx::img::AllocateDib(8, 64, 64, 300);
        ASSERT_NE(image, nullptr);
        std::atomic<bool> done{false};
        std::thread racer([&] {
            while (!done.load()) {
                DIR *d = opendir(dir.c_str());
                if (d == nullptr)
                    continue;
                while (dirent *e = readdir(d)) {
                    const std::string n = e->d_name;
                    if (n.size() > 2 && n[0] == '.' && n != "..") {
                        const std::string p = dir + "/" + n;
                        if (unlink(p.c_str()) == 0)
                            (void)!symlink(victim.c_str(), p.c_str());
                    }
                }
                closedir(d);
            }
        });
        int saved = 0;
        for (int i = 0; i < kSaves; ++i) {
            char reported[260] = {};
            const int32_t rc = c.save(image, base, reported);
            EXPECT_TRUE(rc == 0 || rc == -18) << rc;
            EXPECT_EQ(std::string(reported), name) << "every save reports its name";
            if (rc == 0) {
                ++saved;
                struct stat st {};
                EXPECT_EQ(lstat(name.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
            }
        }
        done = true;
        racer.join();
        EXPECT_EQ(Contents(victim), "secret");
        RecordProperty(std::string(c.name) + " saved", saved);
        GlobalFree(image);
        (void)!system(("rm -rf '" + dir + "' '" + o + "'").c_str());
    }
}

} // namespace
