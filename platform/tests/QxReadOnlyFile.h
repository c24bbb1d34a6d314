// Runs a check against a file that cannot be opened for writing, whoever
// runs the test: file modes alone do not stop root, which is how CI runs, so
// the file is also bind-mounted read-only over itself, in a child process
// with a mount namespace of its own (the mount never leaves that child).
#ifndef QX_READ_ONLY_FILE_H
#define QX_READ_ONLY_FILE_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qxtest {

// Exit codes of the child besides the check's own 0 (held) and 1 (failed).
constexpr int kReadOnlyNotMade = 77;

namespace detail {

inline bool MountReadOnly(const std::string &file) {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

} // namespace detail

// Makes `file` read-only and runs `check` on it in a child process; answers
// 0 when the check held, 1 when it failed, kReadOnlyNotMade when the file
// could still be opened for writing.  `check` answers true when it held.
template <class Check>
int WithReadOnlyFile(const std::string &file, Check &&check) {
    chmod(file.c_str(), 0444);
    const pid_t child = fork();
    if (child < 0)
        return kReadOnlyNotMade;
    if (child == 0) {
        int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            if (!detail::MountReadOnly(file))
                _exit(kReadOnlyNotMade);
            fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                _exit(kReadOnlyNotMade);
        }
        _exit(check(file.c_str()) ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

} // namespace qxtest

#endif // QX_READ_ONLY_FILE_H
