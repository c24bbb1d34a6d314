// Model 171 through the exports against QxSharingServer, a host of the
// kit on the simulated QX170, on 127.0.0.N:4000.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QxApi.h"
#include "QxSimServerStart.h"
#include "QxWin.h"
#include "services/QxStartup.h"

namespace fs = std::filesystem;

namespace {

std::string BinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : "bin";
}

std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The codelines the simulated unit printed, in feed order.
std::vector<std::string> Manifest(const std::string &path) {
    std::vector<std::string> out;
    for (const std::string &l : Lines(path))
        out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// A folder standing in for the library's own: the kit's libraries and a
// QxApi.ini of the test's.
class KitFolder {
public:
    explicit KitFolder(const std::string &ini) {
        path_ = testing::TempDir() + "share_kit_" + std::to_string(getpid()) + "_" + std::to_string(++count_);
        fs::create_directories(path_);
        for (const auto &e : fs::directory_iterator(BinDir()))
            if (e.path().extension() == ".so")
                fs::create_symlink(fs::absolute(e.path()), path_ + "/" + e.path().filename().string());
        std::ofstream(path_ + "/QxApi.ini") << ini;
        QxProcessAttach(path_.c_str());
    }
    ~KitFolder() {
        QxProcessAttach(nullptr);
        fs::remove_all(path_);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    static inline int count_ = 0;
};

// QxSharingServer on the first free 127.0.0.N:4000.
class SharingServer {
public:
    SharingServer(int documents, std::vector<std::string> faults = {}) {
        dir_ = testing::TempDir() + "share_srv_" + std::to_string(getpid()) + "_" + std::to_string(++count_);
        fs::create_directories(dir_);
        for (int n = 2 + getpid() % 97; n < 254 && address_.empty(); n += 7)
            Start("127.0.0." + std::to_string(n), documents, faults);
    }
    ~SharingServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    const std::string &address() const { return address_; }
    std::string manifest() const { return dir_ + "/manifest.txt"; }
    // The blocks the server received: "client hex hex ...".
    std::vector<std::string> log() const { return Lines(dir_ + "/log.txt"); }

private:
    void Start(const std::string &address, int documents, const std::vector<std::string> &faults) {
        std::vector<std::string> args = {BinDir() + "/QxSharingServer", "--address", address, "--log",
                                         dir_ + "/log.txt"};
        for (const std::string &f : faults)
            args.insert(args.end(), {"--fault", f});
        const pid_t pid = QxSimStartServer(args, {{"QX_SIMULATOR", "QX170"},
                                                  {"QX_SIMULATOR_DOCUMENTS", std::to_string(documents)},
                                                  {"QX_SIMULATOR_MANIFEST", dir_ + "/manifest.txt"},
                                                  {"QX_SIMULATOR_SCENARIO", ""}});
        if (pid > 0) {
            pid_ = pid;
            address_ = address;
        }
    }
    std::string dir_, address_;
    pid_t pid_ = -1;
    static inline int count_ = 0;
};

// A reply wait long enough for the server's unit under a thread checker.
std::string Ini(const std::string &address) {
    return "[QxSharing]\nPC_IPAddress=" + address + "\nReplyWaitMs=60000\n";
}

bool ReadsAsJpeg(const std::string &name, int32_t *width) {
    FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return false;
    jpeg_decompress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    const bool ok = jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK;
    *width = static_cast<int32_t>(c.image_width);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return ok;
}

// Disconnects whatever way a test ends: one sharing connection per process.
struct Connected {
    SHORT h = -1;
    ~Connected() {
        if (h >= 0)
            QXDisconnect(h, nullptr);
    }
};

int32_t Width(HANDLE h) { return static_cast<const BITMAPINFOHEADER *>(h)->biWidth; }

} // namespace

TEST(ShareServer, OneDocumentCodelineImagesAndIdentity) {
    SharingServer server(3);
    ASSERT_FALSE(server.address().empty());
    KitFolder kit(Ini(server.address()));
    Connected c;
    SHORT &h = c.h;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &h), 0);
    EXPECT_EQ(h, 6);
    int32_t nrDoc = 0;
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 0, 'W', 0, &nrDoc, 0, nullptr), 0);
    char codeline[257] = {};
    SHORT length = 256;
    ASSERT_EQ(QXReadCodeline(h, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr), 0);
    HANDLE f = nullptr, b = nullptr, f2 = nullptr, b2 = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 0, 'X', 0, 0, &f, &b, &f2, &b2), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(Width(f), 100);
    EXPECT_EQ(static_cast<const BITMAPINFOHEADER *>(f)->biBitCount, 8);
    QXFreeImage(nullptr, &f);
    QXFreeImage(nullptr, &b);
    char s[14][256] = {};
    EXPECT_EQ(QXUnitIdentify(h, nullptr, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12],
                             s[13]),
              0);
    EXPECT_STREQ(s[3], "1.40    ");
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    h = -1;
    const std::vector<std::string> manifest = Manifest(server.manifest());
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(std::string(codeline), manifest[0]);
    const std::vector<std::string> log = server.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "1 43 31 00 00");
    EXPECT_EQ(log.back(), "1 44");
}

// A run of twenty saved as JPEG and handed out, then the unit's end reply.
TEST(ShareServer, ARunOfTwentyDocumentsSavedAsJpeg) {
    SharingServer server(20);
    ASSERT_FALSE(server.address().empty());
    KitFolder kit(Ini(server.address()));
    const std::string out = kit.path() + "/out";
    fs::create_directories(out);
    Connected c;
    SHORT &h = c.h;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &h), 0);
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 20, 0, 'X', 0, 6, out.c_str(), "doc", 1.5f, 0, 0, 0,
                              20, 0, 10, 80, 0, 0, 'W', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> codelines;
    int32_t reply = 0;
    for (int i = 0; i < 25 && reply == 0; ++i) {
        char front[260] = {}, rear[260] = {}, codeline[257] = {};
        HANDLE f = nullptr, b = nullptr;
        int32_t nrDoc = 0;
        reply = QXGetDocData(h, nullptr, &nrDoc, front, rear, nullptr, nullptr, &f, &b, nullptr, nullptr, nullptr,
                             codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (reply != 0) {
            // The end of the run names no document.
            EXPECT_EQ(nrDoc, 0);
            break;
        }
        codelines.push_back(codeline);
        // The link carries no numbers: the kit numbers the run's records.
        EXPECT_EQ(nrDoc, i + 1);
        char expect[32];
        std::snprintf(expect, sizeof expect, "/doc%04dFF.JPG", i);
        EXPECT_EQ(std::string(front), out + expect);
        int32_t width = 0;
        EXPECT_TRUE(ReadsAsJpeg(front, &width)) << front;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(width, Width(f));
        EXPECT_TRUE(ReadsAsJpeg(rear, &width)) << rear;
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
    }
    EXPECT_EQ(codelines, Manifest(server.manifest()));
    EXPECT_EQ(codelines.size(), 20u);
    // The unit's own end of the run: the QX170 answers 10 once the run's
    // documents were taken.
    EXPECT_EQ(reply, 10);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    h = -1;
    // The run start's window went over as whole millimetres: 1.5 inch -> 38.
    bool seen = false;
    for (const std::string &l : server.log())
        if (l.rfind("1 41 72 61 77", 0) == 0) {
            EXPECT_EQ(l.substr(2 + 27 * 3, 5), "26 00") << l;
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(ShareServer, GetDocDataExInTheApiGivesTheCodelineOnly) {
    SharingServer server(2);
    ASSERT_FALSE(server.address().empty());
    KitFolder kit(Ini(server.address()));
    Connected c;
    SHORT &h = c.h;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &h), 0);
    // A folder and name that the record cannot hold would be saved cut,
    // somewhere else: refused before the run starts.
    const std::string longFolder = "/tmp/" + std::string(510, 'f');
    EXPECT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 2, 0, 'X', 0, 4, longFolder.c_str(), "doc", 0, 0, 0, 0,
                              0, 0, 11, 0, 0, 0, 'W', 0, nullptr, nullptr, nullptr),
              -49);
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 2, 0, 'X', 0, 5, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 'W', 0, nullptr, nullptr, nullptr),
              0);
    char codeline[257] = {};
    HANDLE jf = nullptr, jb = nullptr, tf = nullptr, tb = nullptr, bf = nullptr, bb = nullptr, uv = nullptr;
    int32_t js = 0, jbs = 0, ts = 0, tbs = 0, uvs = 0, nrDoc = 0;
    EXPECT_EQ(QXGetDocDataEx(h, nullptr, 0, &nrDoc, 200, &jf, &js, &jb, &jbs, 200, &tf, &ts, &tb, &tbs, 200, &bf, &bb,
                             nullptr, codeline, nullptr, nullptr, 0, &uv, &uvs),
              0);
    EXPECT_EQ(std::string(codeline), Manifest(server.manifest()).at(0));
    EXPECT_EQ(nrDoc, 1);
    for (HANDLE x : {jf, jb, tf, tb, bf, bb, uv})
        EXPECT_EQ(x, nullptr);
    EXPECT_EQ(QXGetDocDataEx(h, nullptr, 0, &nrDoc, 200, &jf, &js, &jb, &jbs, 200, &tf, &ts, &tb, &tbs, 200, &bf, &bb,
                             nullptr, codeline, nullptr, nullptr, 0, &uv, &uvs),
              0);
    EXPECT_EQ(nrDoc, 2);
}

namespace {

// The last block the server received, as its hex text.
std::string LastBlock(const SharingServer &server) {
    const auto log = server.log();
    if (log.empty())
        return {};
    const std::string &l = log.back();
    return l.substr(l.find(' ') + 1);
}

} // namespace

// The print string and the history through the exports reach the server
// as the blocks of the protocol, and the callers' lengths past the blocks
// are refused before anything is sent.  The replies are the server's
// unit's (its QX170 driver's own tests hold them); what comes back is
// never copied past the 56 bytes of the record.
TEST(ShareServer, PrintStringAndHistoryThroughTheExports) {
    SharingServer server(1);
    ASSERT_FALSE(server.address().empty());
    KitFolder kit(Ini(server.address()));
    Connected c;
    SHORT &h = c.h;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &h), 0);
    ASSERT_EQ(h, 6);
    // 'L': format, the caller's length, the text, zero to 160 bytes.
    size_t blocks = server.log().size();
    QXLoadString(h, nullptr, 'N', 5, "HELLO");
    std::string want = "4C 4E 05 00 48 45 4C 4C 4F";
    for (int i = 9; i < 160; ++i)
        want += " 00";
    EXPECT_EQ(server.log().size(), ++blocks);
    EXPECT_EQ(LastBlock(server), want);
    const std::string text(200, 'T');
    QXLoadString(h, nullptr, 'N', 156, text.c_str());
    EXPECT_EQ(server.log().size(), ++blocks);
    EXPECT_EQ(LastBlock(server).substr(0, 11), "4C 4E 9C 00");
    EXPECT_NE(QXLoadString(h, nullptr, 'N', 157, text.c_str()), 0);  // past the block: refused
    EXPECT_EQ(server.log().size(), blocks);
    // History: "h1" and at most the record's 56 bytes back; "h2"; type 3 refused.
    uint8_t record[64];
    std::memset(record, 0xCC, sizeof record);
    const int32_t read = QXHistoryCommand(h, nullptr, 1, record);
    EXPECT_EQ(server.log().size(), ++blocks);
    EXPECT_EQ(LastBlock(server), "68 31");
    for (int i = 56; i < 64; ++i)
        EXPECT_EQ(record[i], 0xCC) << i;
    if (read == 0) {
        int copied = 0;
        for (int i = 0; i < 56; ++i)
            copied += record[i] != 0xCC ? 1 : 0;
        EXPECT_GT(copied, 0);
    }
    QXHistoryCommand(h, nullptr, 2, nullptr);
    EXPECT_EQ(server.log().size(), ++blocks);
    EXPECT_EQ(LastBlock(server), "68 32");
    EXPECT_EQ(QXHistoryCommand(h, nullptr, 3, record), -60);
    EXPECT_EQ(server.log().size(), blocks);
}

// ---- reservation across hosts ------------------------------------------------------------

namespace {

// Another host: this test program run again as a child that connects to
// the same server and answers "reserve MS" and "release" with the reply.
class OtherHost {
public:
    explicit OtherHost(const std::string &address) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            setenv("SHARE_CHILD_ADDRESS", address.c_str(), 1);
            setenv("SHARE_CHILD_IN", std::to_string(toChild[0]).c_str(), 1);
            setenv("SHARE_CHILD_OUT", std::to_string(fromChild[1]).c_str(), 1);
            execl("/proc/self/exe", "qx_share_server_tests", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=ShareServerChild.DISABLED_AnotherHost", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        pid_ = pid;
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~OtherHost() {
        Ask("quit");
        close(in_);
        close(out_);
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
    }
    // Sends one line, answers the child's reply line as a number.
    int Ask(const std::string &line) {
        const std::string l = line + "\n";
        if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            return -9999;
        std::string answer;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n')
            answer += c;
        return answer.empty() ? -9999 : std::atoi(answer.c_str());
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

} // namespace

TEST(ShareServerChild, DISABLED_AnotherHost) {
    const char *address = std::getenv("SHARE_CHILD_ADDRESS");
    ASSERT_NE(address, nullptr);
    const int in = std::atoi(std::getenv("SHARE_CHILD_IN")), out = std::atoi(std::getenv("SHARE_CHILD_OUT"));
    KitFolder kit(Ini(address));
    Connected c;
    const int32_t connected = QXConnect(nullptr, nullptr, 171, &c.h);
    auto say = [out](int32_t v) {
        const std::string s = std::to_string(v) + "\n";
        ASSERT_EQ(write(out, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    };
    std::string line;
    char ch;
    while (read(in, &ch, 1) == 1) {
        if (ch != '\n') {
            line += ch;
            continue;
        }
        if (line == "connect")
            say(connected);
        else if (line.rfind("reserve ", 0) == 0)
            say(QXUnitReserve(c.h, nullptr, std::atoi(line.c_str() + 8)));
        else if (line == "release")
            say(QXUnitRelease(c.h, nullptr));
        else if (line == "quit")
            break;
        line.clear();
    }
}

TEST(ShareServer, ReservationAcrossHosts) {
    SharingServer server(2);
    ASSERT_FALSE(server.address().empty());
    KitFolder kit(Ini(server.address()));
    Connected c;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &c.h), 0);
    OtherHost b(server.address());
    ASSERT_EQ(b.Ask("connect"), 0);
    // An endless wait is not asked of a network unit.
    EXPECT_EQ(QXUnitReserve(c.h, nullptr, -1), -86);
    ASSERT_EQ(QXUnitReserve(c.h, nullptr, 5000), 0);
    EXPECT_EQ(b.Ask("reserve 500"), -80);
    EXPECT_EQ(b.Ask("release"), -73) << "another host's hold is not B's to give back";
    EXPECT_EQ(QXUnitRelease(c.h, nullptr), 0);
    EXPECT_EQ(b.Ask("reserve 500"), 0);
    EXPECT_EQ(QXUnitRelease(c.h, nullptr), -73);
    EXPECT_EQ(b.Ask("release"), 0);
}

// What a server may do wrong, seen through the exports: replies 7 and 35,
// an open answered 14, a codeline too long for the host's buffer.
TEST(ShareServer, ServerFaultsThroughTheExports) {
    SharingServer server(6, {"open-reply=14", "g-reply=7@1", "g-reply=35@2", "long-codeline@3"});
    ASSERT_FALSE(server.address().empty());
    KitFolder kit(Ini(server.address()));
    const std::string out = kit.path() + "/out";
    fs::create_directories(out);
    Connected c;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &c.h), 0);
    ASSERT_EQ(QXAutoDocHandle(c.h, nullptr, 0, 0, 1, 5, 0, 1, 6, 0, 'F', 0, 4, out.c_str(), "doc", 0, 0, 0, 0, 0, 0,
                              11, 0, 0, 0, 'W', 0, nullptr, nullptr, nullptr),
              0);
    struct Expect {
        int32_t reply;
        const char *file;
    } expect[] = {{7, "/doc0000FF.BMP"}, {35, ""}, {-2, ""}, {-3, ""}};
    std::string first;
    for (const Expect &e : expect) {
        char front[260] = {}, codeline[257] = {};
        int32_t nrDoc = 0;
        EXPECT_EQ(QXGetDocData(c.h, nullptr, &nrDoc, front, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  e.reply);
        EXPECT_EQ(std::string(front), e.file[0] != '\0' ? out + e.file : "") << e.reply;
        if (e.reply == 7)
            first = codeline;
    }
    EXPECT_EQ(first, Manifest(server.manifest()).at(0));
    // 35 read no image but counted: no file of the counter's 0001.
    EXPECT_TRUE(fs::exists(out + "/doc0000FF.BMP"));
    EXPECT_FALSE(fs::exists(out + "/doc0001FF.BMP"));
}

// A server that breaks a document off: the host gets -2, then -3 for
// every call until it disconnects.
TEST(ShareServer, AServerThatBreaksADocumentOff) {
    for (const char *fault : {"drop@1", "short-head@1", "huge-image@1", "gap@1"}) {
        SharingServer server(2, {fault});
        ASSERT_FALSE(server.address().empty());
        // The protocol's own reply wait: the gap must outlast the follow-up wait only.
        KitFolder kit("[QxSharing]\nPC_IPAddress=" + server.address() + "\n");
        Connected c;
        ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &c.h), 0) << fault;
        ASSERT_EQ(QXAutoDocHandle(c.h, nullptr, 0, 0, 1, 5, 0, 1, 2, 0, 'X', 0, 5, nullptr, nullptr, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 'W', 0, nullptr, nullptr, nullptr),
                  0)
            << fault;
        HANDLE f = nullptr, b = nullptr;
        char codeline[257] = {};
        EXPECT_EQ(QXGetDocData(c.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                               nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  -2)
            << fault;
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(b, nullptr);
        BYTE sense = 0, status[4] = {};
        EXPECT_EQ(QXPeripheralStatus(c.h, nullptr, &sense, status), -3) << fault;
    }
}

// ---- a client that goes in the middle of its run -----------------------------------------

namespace {

// A bare link to the server, as a host speaks it, so that a test can cut
// it where a host would be killed.
class RawClient {
public:
    explicit RawClient(const std::string &address) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4000);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        timeval wait{60, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() { Cut(); }
    bool ok() const { return fd_ >= 0; }
    // Sends a block, reads its 2-byte reply and `extra` bytes after it.
    int Ask(const std::vector<uint8_t> &block, size_t extra = 0) {
        if (send(fd_, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size()))
            return -9999;
        std::vector<uint8_t> in(2 + extra);
        for (size_t got = 0; got < in.size();) {
            const ssize_t n = recv(fd_, in.data() + got, in.size() - got, 0);
            if (n <= 0)
                return -9999;
            got += static_cast<size_t>(n);
        }
        return static_cast<int16_t>(in[0] | in[1] << 8);
    }
    // The link goes as a killed host's does: whatever the server still
    // sends is not read.
    void Cut() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// 'A' "raw" (36 bytes): CodeLine 1, ScanMode 5, Sorter 1, Side 'X',
// WaitTimeout 'W', `documents` documents.
std::vector<uint8_t> RunStart(uint16_t documents) {
    std::vector<uint8_t> a(36, 0);
    std::memcpy(a.data(), "Araw", 4);
    a[8] = 1;
    a[10] = 5;
    a[14] = 1;
    a[16] = static_cast<uint8_t>(documents);
    a[17] = static_cast<uint8_t>(documents >> 8);
    a[20] = 'X';
    a[21] = 'W';
    return a;
}

} // namespace

// A client killed in the middle of a long run: the server stops that run
// and frees the unit, so another client's run starts well within the
// deadline (the run left alone would hold the unit for minutes) and
// delivers what the feeder holds; the unit is not fed on for nobody.  The
// same when the cut-off run had already emptied the feeder and waits.
TEST(ShareServer, AClientCutOffMidRunFreesTheUnitForTheNextClient) {
    constexpr uint16_t kLongRun = 1000;
    constexpr auto kDeadline = std::chrono::seconds(30);
    const struct {
        int feeder;     // documents in the unit's feeder
        int documents;  // the next client's run of two gets
        int32_t end;    // and then the unit's end reply
    } rows[] = {{kLongRun + 10, 2, 10}, {3, 0, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.feeder);
        SharingServer server(row.feeder);
        ASSERT_FALSE(server.address().empty());
        {
            RawClient a(server.address());
            ASSERT_TRUE(a.ok());
            ASSERT_EQ(a.Ask({'C', '1', 0, 0}, 60), 0);
            ASSERT_EQ(a.Ask(RunStart(kLongRun)), 0);
            // The first document's reply; its codeline and images stay unread.
            ASSERT_EQ(a.Ask({'G', 0, 0, 0, 0, 0}), 0);
            a.Cut();
        }
        KitFolder kit(Ini(server.address()));
        Connected b;
        ASSERT_EQ(QXConnect(nullptr, nullptr, 171, &b.h), 0);
        // The server learns of the cut when its link reads the end: the
        // start is tried again while the old run is still being stopped.
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        int32_t started = -1;
        while ((started = QXAutoDocHandle(b.h, nullptr, 0, 0, 1, 5, 0, 1, 2, 0, 'X', 0, 5, nullptr, nullptr, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 'W', 0, nullptr, nullptr, nullptr)) != 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(started, 0) << "the unit is still in the cut-off client's run";
        int32_t reply = 0;
        int documents = 0;
        for (int i = 0; i < 4 && reply == 0; ++i) {
            char codeline[257] = {};
            reply = QXGetDocData(b.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
            if (reply == 0) {
                ++documents;
                EXPECT_NE(codeline[0], '\0');
            }
        }
        EXPECT_EQ(documents, row.documents);
        EXPECT_EQ(reply, row.end);
        EXPECT_EQ(QXDisconnect(b.h, nullptr), 0);
        b.h = -1;
        // Fed: what the stopped run had taken in (at most its ring), then
        // the next run's.
        EXPECT_LT(Manifest(server.manifest()).size(), 300u);
    }
}
