// A host that exits, or unloads the kit, while an automatic run is going
// on: the kit stops and joins every run's threads before anything they use
// (the decoder libraries above all) is destroyed or unloaded, so every such
// process ends cleanly, on every simulated model (under the sanitizers a
// use after free or a leak ends the child with an error), and never hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QxFreePort.h"
#include "QxKitFolder.h"
#include "QxSimServerStart.h"

extern char **environ;

#ifndef QX_DETACH_TRIALS
#define QX_DETACH_TRIALS 3
#endif

namespace {

// A child that has not ended by then is taken for hung (a loaded machine
// under the sanitizers ends one in a few seconds).
constexpr int kHangLimitSeconds = 120;

struct Outcome {
    bool exited = false;
    bool hung = false;
    int status = -1;
    int signal = 0;
};

// USB units, the QX120 IP unit and a NetPod on loopback, and a QX170
// shared by QxSharingServer (another process).
enum class Link { Usb, Ip, NetPod, Shared };

struct Model {
    const char *simulator;
    int unit;
    Link link = Link::Usb;
};

std::string FreshLockFolder() {
    char dir[] = "/tmp/qx_detach_locksXXXXXX";
    return mkdtemp(dir) != nullptr ? dir : "";
}

// Every document of the NetPod pauses a few seconds inside its image, so a
// host thread taking documents is mostly waiting inside QXGetDocData.
std::string StallingScenario(const std::string &folder) {
    const std::string file = folder + "/stalling.txt";
    std::ofstream(file) << "documents 1000 stall=data\n";
    return file;
}

Outcome RunHost(const char *mode, const Model &model, int codeline) {
    const char *binDir = std::getenv("QX_BIN_DIR");
    const std::string bin = binDir != nullptr ? binDir : ".";
    // Each child its own lock folder: a killed child leaves no reservation
    // for the next.
    const std::string locks = FreshLockFolder();
    std::string library = bin + "/libQxApi.so";
    std::vector<std::string> env = {"QX_SIMULATOR_DOCUMENTS=1000", "QX_LOCK_DIR=" + locks};
    std::string portArg;
    // The shared unit is the server's: the host reaches it by its address.
    std::unique_ptr<QxSimSharingServer> server;
    if (model.link == Link::Shared) {
        server = std::make_unique<QxSimSharingServer>(
            bin, std::vector<std::pair<std::string, std::string>>{
                     {"QX_SIMULATOR_DOCUMENTS", "1000"}, {"QX_LOCK_DIR", locks}, {"QX_SIMULATOR_SCENARIO", ""}});
        if (server->address().empty())
            return Outcome{};
        portArg = server->address();
    } else {
        env.push_back(std::string("QX_SIMULATOR=") + model.simulator);
    }
    if (model.link == Link::Ip || model.link == Link::NetPod) {
        MakeKitFolder(locks + "/kit", bin);
        library = locks + "/kit/libQxApi.so";
        portArg = std::to_string(QxFreePortPair());
        const char *prefix = model.link == Link::Ip ? "QX_SIMULATOR_IP_" : "QX_SIMULATOR_NETPOD_";
        env.push_back(prefix + std::string("PORT=") + portArg);
        env.push_back(prefix + std::string("CA=") + locks + "/kit/ca.pem");
        if (model.link == Link::NetPod && std::strstr(mode, "inside") != nullptr)
            env.push_back("QX_SIMULATOR_SCENARIO=" + StallingScenario(locks));
    }
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("QX_SIMULATOR", 0) != 0 && v.rfind("QX_LOCK_DIR=", 0) != 0)
            env.push_back(v);
    }
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = QX_DETACH_HOST, modeArg = mode, libArg = library;
    std::string unitArg = std::to_string(model.unit), codelineArg = std::to_string(codeline);
    std::string scanArg = "2";
    char *argv[] = {program.data(), modeArg.data(), libArg.data(), unitArg.data(), codelineArg.data(),
                    scanArg.data(), portArg.empty() ? nullptr : portArg.data(), nullptr};
    pid_t child = 0;
    Outcome out;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return out;
    int status = 0;
    pid_t got = 0;
    for (int tenths = 0; (got = waitpid(child, &status, WNOHANG)) == 0 && tenths < kHangLimitSeconds * 10; ++tenths)
        usleep(100000);
    if (got == 0) {
        out.hung = true;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (got != child) {
        return out;
    }
    server.reset();
    out.exited = WIFEXITED(status);
    out.status = out.exited ? WEXITSTATUS(status) : -1;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (!locks.empty()) {
        const std::string rm = "rm -rf '" + locks + "'";
        if (std::system(rm.c_str()) != 0)
            ADD_FAILURE() << "lock folder left: " << locks;
    }
    return out;
}

struct Case {
    const char *mode;
    Model model;
};

class QxDetach : public ::testing::TestWithParam<Case> {};

TEST_P(QxDetach, AHostLeavingDuringARunEndsCleanlyEveryTime) {
    const Case c = GetParam();
    // Codeline 1 has the run decode every document's magnetic codeline in
    // the decoder library: the library an unload frees.
    constexpr int kCodeline = 1;
    for (int i = 0; i < QX_DETACH_TRIALS; ++i) {
        SCOPED_TRACE(::testing::Message() << "trial " << i);
        const Outcome o = RunHost(c.mode, c.model, kCodeline);
        ASSERT_FALSE(o.hung);
        EXPECT_TRUE(o.exited) << "signal " << o.signal;
        ASSERT_EQ(o.status, 0);
    }
}

const Model kModels[] = {{"QX31", 31},
                         {"QX170", 170},
                         {"QX640", 602},
                         {"QX650", 650},
                         {"QX120", 120},
                         {"QX900", 901},
                         {"QX120IP", 130, Link::Ip},
                         {"NETPOD-QX31", 30, Link::NetPod}};
// Left on an exit with a host thread inside QXGetDocData and unloaded
// during a run.
const Model kShared = {"SHARED-QX170", 171, Link::Shared};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const char *mode : {"exit", "unload"})
        for (const Model &m : kModels)
            cases.push_back({mode, m});
    // A host thread inside QXGetDocData as the host leaves: on an exit it
    // must leave with an error reply before the kit's objects go.
    for (const Model &m : kModels)
        cases.push_back({"exit-inside", m});
    for (const Model &m : kModels)
        if (m.link != Link::Usb)
            cases.push_back({"unload-inside", m});
    cases.push_back({"exit-inside", kShared});
    cases.push_back({"unload", kShared});
    // Host threads inside the status and a settings call as the host exits.
    for (const Model &m : kModels)
        cases.push_back({"exit-calls", m});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ExitOrUnload, QxDetach, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             std::string name = std::string(p.param.mode) + "_" + p.param.model.simulator;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
