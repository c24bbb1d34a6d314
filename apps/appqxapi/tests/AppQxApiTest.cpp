// AppQxApi run against the simulated QX31, as the README's run command
// starts it: every cheque's codeline printed as the simulator printed and
// encoded it, its front and rear images left in the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    int status;
    std::string output;
};

Result RunCommand(const std::string &command) {
    Result r{-1, {}};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string TempFolder() {
    char pattern[] = "/tmp/appqxapi-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

long FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// "<number> <codeline>" lines of the simulator's manifest.
std::vector<std::string> ManifestCodelines(const std::string &path) {
    std::vector<std::string> codelines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        if (blank != std::string::npos)
            codelines.push_back(line.substr(blank + 1));
    }
    return codelines;
}

std::string Environment(const std::string &dir, int documents) {
    const char *lock = std::getenv("QX_LOCK_DIR");
    return "QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=" + std::to_string(documents) + " QX_SIMULATOR_MANIFEST=" + dir +
           "/manifest.txt" + (lock != nullptr ? std::string(" QX_LOCK_DIR=") + lock : std::string()) + " ";
}

TEST(AppQxApi, RunPrintsEachCodelineAndLeavesBothImages) {
    std::string dir = TempFolder();
    Result r = RunCommand(Environment(dir, 2) + APPQXAPI_PATH " run --model 31 --documents 2 --out " + dir + "/out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("QXConnect(31) -> 0  hConnect = 0"), std::string::npos) << r.output;
    std::vector<std::string> codelines = ManifestCodelines(dir + "/manifest.txt");
    ASSERT_EQ(codelines.size(), 2u) << r.output;
    for (size_t i = 0; i < codelines.size(); ++i) {
        EXPECT_NE(r.output.find("QXReadCodeline -> 0  codeline \"" + codelines[i] + "\""), std::string::npos)
            << codelines[i] << "\n" << r.output;
        char name[64];
        for (const char *side : {"front", "rear"}) {
            std::snprintf(name, sizeof name, "/out/doc%04zu_%s.jpg", i + 1, side);
            EXPECT_GT(FileSize(dir + name), 1000) << name << "\n" << r.output;
        }
    }
    EXPECT_NE(r.output.find("QXDisconnect(0) -> 0"), std::string::npos);
    std::system(("rm -rf " + dir).c_str());
}

TEST(AppQxApi, ScriptOfCommandsStopsAtAFailedFeed) {
    std::string dir = TempFolder();
    // The second document jams.
    std::ofstream(dir + "/scenario.txt") << "documents 1\ndocument jam\n";
    Result r = RunCommand("QX_SIMULATOR_SCENARIO=" + dir + "/scenario.txt " + Environment(dir, 1) + APPQXAPI_PATH +
                          " exec \"connect 31\" \"format bmp\" \"feed 2 " + dir + "/out\"");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_GT(FileSize(dir + "/out/doc0001_front.bmp"), 1000) << r.output;
    EXPECT_EQ(FileSize(dir + "/out/doc0002_front.bmp"), -1);
    // The unit is let go after the failure.
    EXPECT_NE(r.output.find("QXDisconnect(0) -> 0"), std::string::npos) << r.output;

    Result bad = RunCommand(std::string(APPQXAPI_PATH) + " exec \"no-such-command\"");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("unknown command"), std::string::npos);
    std::system(("rm -rf " + dir).c_str());
}

// The program and the kit's libraries it needs (not the magnetic decoder)
// copied into dir, so that settings beside the kit are the test's own.
void CopyKit(const std::string &dir) {
    std::string bin = std::string(APPQXAPI_PATH);
    bin = bin.substr(0, bin.rfind('/'));
    for (const char *file : {"AppQxApi", "libQxApi.so", "libQxApi.so.1", "libQxPlatform.so", "libQxPlatform.so.1",
                             "libQxSim.so", "libPixkit.so", "libPixkit.so.1"})
        ASSERT_EQ(std::system(("cp " + bin + "/" + file + " " + dir + "/").c_str()), 0) << file;
}

TEST(AppQxApi, WithoutTheMagneticDecoderBesideTheKitTheCodelineAnswersMinus17) {
    // The kit beside a copy of the program, without libInkSigReadlib.so.
    std::string dir = TempFolder();
    ASSERT_NO_FATAL_FAILURE(CopyKit(dir));
    Result r = RunCommand(Environment(dir, 1) + dir + "/AppQxApi run --model 31 --documents 1 --out " + dir + "/out");
    EXPECT_NE(r.output.find("QXReadCodeline -> -17"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("QXDisconnect(0) -> 0"), std::string::npos) << r.output;
    std::system(("rm -rf " + dir).c_str());
}

// What a person typing at the program sees: the reply's meaning beside its
// number, a model that does not exist refused, every mode in the help.
// Before the connection's first document the unit has nothing to hand out:
// the image read answers as a feed that found no document, with no image
// (a fresh process: the kit's state is the one a host meets at start).
TEST(AppQxApi, ImageBeforeAnyDocumentAnswersFeederEmpty) {
    std::string dir = TempFolder();
    Result r = RunCommand(Environment(dir, 1) + APPQXAPI_PATH + " exec \"connect 31\" \"image\" \"dochandle\" \"image\"");
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t before = r.output.find("QXReadImage(Side = X) -> 1 (QX31_FEEDER_EMPTY)  front no, rear no");
    EXPECT_NE(before, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("QXReadImage(Side = X) -> 0", before), std::string::npos) << r.output;
}

TEST(AppQxApi, TellsWhatWentWrong) {
    std::string dir = TempFolder();
    Result unknown = RunCommand(Environment(dir, 1) + APPQXAPI_PATH + " exec \"connect abc\"");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.output.find("connect: unknown model \"abc\""), std::string::npos) << unknown.output;
    EXPECT_EQ(unknown.output.find("QXConnect("), std::string::npos) << unknown.output;

    Result wrongModel = RunCommand(Environment(dir, 1) + APPQXAPI_PATH + " exec \"connect 32\"");
    EXPECT_NE(wrongModel.status, 0);
    EXPECT_NE(wrongModel.output.find("unknown model \"32\""), std::string::npos) << wrongModel.output;

    // No QX170 is simulated: the connect fails with the kit's text beside -3.
    Result absent = RunCommand(Environment(dir, 1) + APPQXAPI_PATH + " exec \"connect 170\"");
    EXPECT_NE(absent.status, 0);
    EXPECT_NE(absent.output.find("QXConnect(170) -> -3 (Peripheral not found. Possible reasons: peripheral is "
                                 "switched off or not connected to the USB bus.)"),
              std::string::npos)
        << absent.output;

    for (const char *help : {" help", " --help"}) {
        Result r = RunCommand(std::string(APPQXAPI_PATH) + help);
        EXPECT_EQ(r.status, 0) << help << "\n" << r.output;
        for (const char *word : {"AppQxApi run ", "AppQxApi autorun ", "--address HOST:PORT", "AppQxApi script ",
                                 "AppQxApi exec ", "connect MODEL", "feed N DIR"})
            EXPECT_NE(r.output.find(word), std::string::npos) << help << ": " << word << "\n" << r.output;
    }
    Result none = RunCommand(APPQXAPI_PATH);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.output.find("--address"), std::string::npos) << none.output;
    std::system(("rm -rf " + dir).c_str());
}

// AppQxApi's own refusals say what is wrong in its own words: never a kit
// reply's text (the -1 of "memory allocation error") nor a bare -1000.
TEST(AppQxApi, ItsOwnRefusalsNameTheirReason) {
    std::string dir = TempFolder();
    const struct {
        std::string args;
        std::string told;
    } cases[] = {
        {" exec \"save " + dir + "/out\"",
         "save: no images to save: read a document's images first (dochandle, then image)"},
        {" run --model 31 --documents 1 --out " + dir + "/out --format tiff",
         "format: \"tiff\" is not written here: run, script and exec save jpeg or bmp; autorun also tiff"},
        {" autorun --model 77 --documents 1 --out " + dir + "/out",
         "autorun: unknown model \"77\" (one of 31 30 120 121 129 130 170 169 171 221 600 601 602 650 901)"},
        {" exec \"feed 0 " + dir + "/out\"", "feed: the count of documents must be a number of 1 or more, not \"0\""},
    };
    for (const auto &c : cases) {
        Result r = RunCommand(Environment(dir, 1) + APPQXAPI_PATH + c.args);
        EXPECT_NE(r.status, 0) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.told + "\n"), std::string::npos) << c.args << "\n" << r.output;
        for (const char *misleading : {"memory allocation", "USB bus", "-1000"})
            EXPECT_EQ(r.output.find(misleading), std::string::npos) << c.args << "\n" << r.output;
    }
    std::system(("rm -rf " + dir).c_str());
}

// A user outside group scanner (the udev rule's uaccess gives console users
// the units without it) connecting after root made the lock folder: the
// reply keeps its text, and the line below it says which folder, owner,
// group and mode refused whom, and what to do.
TEST(AppQxApi, AUserOutsideTheScannerGroupIsToldWhichFolderRefusedThem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    ASSERT_EQ(std::system("getent group scanner >/dev/null || groupadd --system scanner"), 0);
    std::string dir = TempFolder();
    chmod(dir.c_str(), 0755);
    const std::string locks = dir + "/locks";
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0777), 0);
    chmod((dir + "/out").c_str(), 0777);
    const std::string kit = "QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=1 QX_LOCK_DIR=" + locks + " ";
    // Root first: the kit makes the folder for the group.
    Result root = RunCommand(kit + APPQXAPI_PATH + " exec \"connect 31\" disconnect");
    ASSERT_EQ(root.status, 0) << root.output;
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env " + kit;
    const std::string why = "  why: lock folder \"" + locks +
                            "\" (owner root, group scanner, mode 2770) cannot be used by user nobody: no write "
                            "access: Permission denied; add the user to group scanner (then log in again) or set "
                            "QX_LOCK_DIR to a folder of the user's\n";
    for (const std::string &args : {std::string(" exec \"connect 31\""),
                                    " autorun --model 31 --documents 1 --out " + dir + "/out"}) {
        Result r = RunCommand(nobody + APPQXAPI_PATH + args);
        EXPECT_NE(r.status, 0) << args << "\n" << r.output;
        const size_t reply = r.output.find("QXConnect(31) -> -1 (The module was unable to execute command due to a "
                                           "system error. Possible reasons: memory allocation error.)  hConnect = "
                                           "-1000\n");
        EXPECT_NE(reply, std::string::npos) << args << "\n" << r.output;
        EXPECT_NE(r.output.find(why, reply), std::string::npos) << args << "\n" << r.output;
    }
    std::system(("rm -rf " + dir).c_str());
}

// A port whose next one is free too (the NetPod takes the pair: plain and
// TLS), or 0.
int FreePortPair() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
            close(fd);
            continue;
        }
        const int port = ntohs(a.sin_port);
        int next = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool free = port < 65535 && bind(next, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(next);
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

// A NetPod unit whose certificate the kit refuses answers -3, whose text
// speaks of the USB bus: the line below names what the network link met.
TEST(AppQxApi, ARefusedNetPodCertificateIsNamed) {
    if (std::system("command -v openssl >/dev/null") != 0)
        GTEST_SKIP() << "openssl not installed";
    // The kit beside a copy of the program, with settings of its own: a CA
    // that did not sign the simulated NetPod's certificate.
    std::string dir = TempFolder();
    ASSERT_NO_FATAL_FAILURE(CopyKit(dir));
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir +
                           "/other-ca.pem -subj /CN=other -days 1 2>/dev/null")
                              .c_str()),
              0);
    std::ofstream(dir + "/QxApi.ini") << "[NetPod]\nCAFile=" << dir << "/other-ca.pem\n";
    const int port = FreePortPair();
    ASSERT_NE(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Result r = RunCommand("QX_SIMULATOR=NETPOD-QX31 QX_SIMULATOR_NETPOD_PORT=" + std::to_string(port) +
                          " QX_LOCK_DIR=" + dir + "/locks " + dir + "/AppQxApi autorun --model 30 --address " +
                          address + " --documents 1 --out " + dir + "/out");
    EXPECT_NE(r.status, 0) << r.output;
    const size_t reply = r.output.find("QXConnect(30) -> -3 (Peripheral not found. Possible reasons: peripheral is "
                                       "switched off or not connected to the USB bus.)  hConnect = -1000\n");
    EXPECT_NE(reply, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  why: a NetPod unit, reached over the network: NetPod - TLS handshake refused ("
                            "unable to get local issuer certificate)\n",
                            reply),
              std::string::npos)
        << r.output;
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
