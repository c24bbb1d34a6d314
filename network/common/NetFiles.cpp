#include "NetFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace qxnet {

namespace {

// A regular file's bytes into fd; true when there is nothing to copy too.
bool CopyExisting(const char *name, int to) {
    const int from = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (from < 0)
        return errno == ENOENT || errno == ELOOP;
    struct stat st {};
    if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(from);
        return true;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                close(from);
                return false;
            }
            done += w;
        }
    }
    close(from);
    return ok;
}

} // namespace

int32_t ReplaceFile(const char *name, bool extend, int32_t failure, const std::function<int32_t(const char *)> &write) {
    if (name == nullptr || name[0] == '\0')
        return failure;
    // Beside the name (a rename stays in its file system), hidden, with the
    // name's extension kept for writers that look at it.
    const std::string path = name;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
    std::string temp = folder + "." + file + ".XXXXXX" + extension;
    const int fd = mkstemps(temp.data(), static_cast<int>(extension.size()));
    if (fd < 0)
        return failure;
    // What an exclusive create gave before: readable by all, written by the owner.
    fchmod(fd, 0644);
    const bool copied = !extend || CopyExisting(name, fd);
    const bool closed = close(fd) == 0;
    if (!copied || !closed) {
        unlink(temp.c_str());
        return failure;
    }
    const int32_t rc = write(temp.c_str());
    if (rc != 0) {
        unlink(temp.c_str());
        return rc;
    }
    if (rename(temp.c_str(), name) != 0) {
        unlink(temp.c_str());
        return failure;
    }
    return 0;
}

} // namespace qxnet
