// Starts a simulated network server (a program of the simulator) as a child
// and waits for its "listening" line.  The child gets `env` on top of this
// process's environment.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The child's process, or -1 when it did not start listening; `listening`
// gets the line the server wrote (it names the address it took).
inline pid_t QxSimStartServer(std::vector<std::string> args,
                              const std::vector<std::pair<std::string, std::string>> &env,
                              std::string *listening = nullptr)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        for (const auto &[name, value] : env)
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char line[128] = {};
    size_t n = 0;
    while (n + 1 < sizeof line && read(out[0], line + n, 1) == 1 && line[n] != '\n')
        ++n;
    close(out[0]);
    if (std::strncmp(line, "listening", 9) == 0) {
        if (listening != nullptr)
            *listening = std::string(line, n);
        return pid;
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return -1;
}

// QxSharingServer (in `bin`) sharing a simulated QX170, on the first
// loopback address whose port 4000 (the protocol's one port) is free; `env`
// on top (the unit's scenario, manifest, lock folder).  Stopped when this
// goes; address() is empty when it did not start.
class QxSimSharingServer {
public:
    QxSimSharingServer(const std::string &bin, std::vector<std::pair<std::string, std::string>> env) {
        env.emplace_back("QX_SIMULATOR", "QX170");
        std::string line;
        pid_ = QxSimStartServer({bin + "/QxSharingServer"}, env, &line);
        // "listening 127.0.0.N:4000"
        if (pid_ > 0 && line.size() > 10)
            address_ = line.substr(10, line.find(':', 10) - 10);
    }
    ~QxSimSharingServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    QxSimSharingServer(const QxSimSharingServer &) = delete;
    QxSimSharingServer &operator=(const QxSimSharingServer &) = delete;
    pid_t pid() const { return pid_; }
    const std::string &address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};
