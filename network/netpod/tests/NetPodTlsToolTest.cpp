// The client's TLS link against openssl s_server, an implementation that
// is not ours: the unit's plain side is played here, its TLS side by the
// tool, which sends the codeline it reads from its standard input.
#include "NetPodSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; the test passes it on so the tool runs in the same
// environment.
extern char **environ;

using namespace netpod;

namespace {

// Listens on loopback only. Port 0 lets the system choose a free port, which PortOf then reads
// back; -1 means the port could not be bound, which the test uses to detect one already taken.
int ListenOn(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

// A stream may deliver a message in pieces, so this reads until n bytes are there. It gives false
// when the peer closes or an error comes first.
bool ReadAll(int fd, void *data, size_t n) {
    auto *p = static_cast<uint8_t *>(data);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The check is a real connection, so the tool accepts and loses one before the client's own
// arrives.
bool Reachable(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class NetPodTlsTool : public NetPodFixture {};

// The client talks plainly on one port and uses the next one up for TLS. A thread plays the plain
// side and only announces the codeline's length; the text itself comes from the tool over TLS.
TEST_F(NetPodTlsTool, CodelineArrivesThroughOpensslSServer) {
    if (system("openssl version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl not installed";
    const std::string cert = folder_ + "unit.pem", key = folder_ + "unit.key";
    std::ofstream(cert) << Identity().certPem;
    std::ofstream(key) << Identity().keyPem;

    // A plain port whose next one is free for the tool.
    int plain = -1;
    uint16_t port = 0;
    for (int i = 0; i < 32 && plain < 0; ++i) {
        plain = ListenOn(0);
        port = PortOf(plain);
        // The probe only tests that the neighbouring port is free and is closed at once so the
        // tool can bind it. If it is taken, the plain port is given up too, because the two must
        // be adjacent.
        int probe = ListenOn(static_cast<uint16_t>(port + 1));
        if (probe < 0) {
            ::close(plain);
            plain = -1;
        } else {
            ::close(probe);
        }
    }
    ASSERT_GE(plain, 0);

    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // The child must not keep the write end, or its standard input could never reach its end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string accept = "127.0.0.1:" + std::to_string(port + 1);
    const char *argv[] = {"openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
                          "-key", key.c_str(), "-tls1_2", "-quiet", nullptr};
    pid_t tool = 0;
    ASSERT_EQ(posix_spawnp(&tool, "openssl", &actions, nullptr, const_cast<char **>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // Waits up to about five seconds, 500 tries of 10 ms, as a spawned process is not yet
    // listening when the spawn returns.
    for (int i = 0; i < 500 && !Reachable(static_cast<uint16_t>(port + 1)); ++i)
        usleep(10000);

    // The unit's plain side.
    std::thread unit([plain] {
        int fd = ::accept(plain, nullptr, nullptr);
        uint8_t b[64];
        ASSERT_TRUE(ReadAll(fd, b, 14));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 14), "DATI_ENCRYPTED");
        ASSERT_TRUE(ReadAll(fd, b, 4));
        EXPECT_EQ(Hex(std::vector<uint8_t>(b, b + 4)), "43 63 1F 00");
        // The reply begins with a zero result word, then 31, the same code the request carried as
        // 1F 00, and the model name from byte 8.
        uint8_t open[24] = {0, 0, 31, 0, 0, 0, 0, 0, 'Q', 'X', '3', '1'};
        ::send(fd, open, sizeof open, 0);
        ASSERT_TRUE(ReadAll(fd, b, 18));  // the reset
        EXPECT_EQ(b[0], 'R');
        ::send(fd, "\0\0", 2, 0);
        ASSERT_TRUE(ReadAll(fd, b, 2));  // codeline request
        EXPECT_EQ(b[0], 'c');
        // A zero result word, then the length 9, low byte first, matching the nine characters
        // written to the tool.
        const uint8_t reply[4] = {0, 0, 9, 0};
        ::send(fd, reply, sizeof reply, 0);
        ASSERT_TRUE(ReadAll(fd, b, 1));  // disconnect
        EXPECT_EQ(b[0], 'D');
        ::send(fd, "\0\0", 2, 0);
        ::close(fd);
    });

    int16_t slot = -1;
    EXPECT_EQ(QXspEth_Open(30, nullptr, nullptr, "127.0.0.1", port, &slot), 0);
    // The tool sends what it reads: the codeline, over TLS.
    ASSERT_EQ(write(in[1], "<1234567<", 9), 9);
    char codeline[256] = {};
    int16_t length = 0;
    EXPECT_EQ(QXspEth_ReadCodeline(slot, nullptr, codeline, &length, nullptr, nullptr), 0);
    EXPECT_STREQ(codeline, "<1234567<");
    EXPECT_EQ(length, 9);
    // The close sends the 'D' that the unit thread is waiting for, so it must come before the
    // join.
    EXPECT_EQ(QXspEth_Close(slot, nullptr), 0);
    unit.join();
    ::close(in[1]);
    ::close(plain);
    kill(tool, SIGTERM);
    // Collects the ended process so that it does not linger as a zombie.
    waitpid(tool, nullptr, 0);
}
