// A host that exits, or unloads the kit, while an automatic run is going
// on: the kit stops and joins the run's thread before anything the thread
// uses is destroyed, so every such process ends cleanly (under the
// sanitizers too: a use after free ends the child with an error).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
};

Outcome RunHost(const char *mode) {
    const char *bin = std::getenv("QX_BIN_DIR");
    const std::string library = std::string(bin != nullptr ? bin : ".") + "/libQxApi.so";
    std::vector<std::string> env = {"QX_SIMULATOR=QX31", "QX_SIMULATOR_DOCUMENTS=1000"};
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("QX_SIMULATOR", 0) != 0)
            env.push_back(v);
    }
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = QX_DETACH_HOST, modeArg = mode;
    std::string libArg = library;
    char *argv[] = {program.data(), modeArg.data(), libArg.data(), nullptr};
    pid_t child = 0;
    Outcome out;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return out;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return out;
    out.exited = WIFEXITED(status);
    out.status = out.exited ? WEXITSTATUS(status) : -1;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return out;
}

class QxDetach : public ::testing::TestWithParam<const char *> {};

TEST_P(QxDetach, AHostLeavingDuringARunEndsCleanlyEveryTime) {
    constexpr int kTimes = 6;
    for (int i = 0; i < kTimes; ++i) {
        SCOPED_TRACE(i);
        const Outcome o = RunHost(GetParam());
        EXPECT_TRUE(o.exited) << "signal " << o.signal;
        ASSERT_EQ(o.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ExitOrUnload, QxDetach, ::testing::Values("exit", "unload"));

} // namespace
