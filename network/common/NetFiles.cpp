#include "NetFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace qxnet {

namespace {

// Tries at a free temporary name before giving up.
constexpr int kNameTries = 64;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool closeNow() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// A regular file's bytes into fd; true when there is nothing to copy too.
bool CopyExisting(int folder, const char *file, int to) {
    Fd from(openat(folder, file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (from.get() < 0)
        return errno == ENOENT || errno == ELOOP;
    struct stat st {};
    if (fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(to, buffer, static_cast<size_t>(n)))
            return false;
    }
}

// "." name "." six random letters, then the name's extension (for writers
// that look at it), made with O_EXCL: never an entry that was there.
int MakeTemporary(int folder, const std::string &file, std::string *temp) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
    for (int i = 0; i < kNameTries; ++i) {
        unsigned char r[6];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            return -1;
        std::string name = "." + file + ".";
        for (unsigned char c : r)
            name += kLetters[c % (sizeof kLetters - 1)];
        name += extension;
        const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *temp = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Whether the entry `name` of the folder is the file behind fd.
bool Holds(int folder, const char *name, int fd) {
    struct stat entry {}, mine {};
    return fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &mine) == 0 &&
           entry.st_dev == mine.st_dev && entry.st_ino == mine.st_ino;
}

} // namespace

bool WriteAll(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int32_t ReplaceFile(const char *name, bool extend, int32_t failure,
                    const std::function<int32_t(int fd, const char *path)> &write) {
    if (name == nullptr || name[0] == '\0')
        return failure;
    // One descriptor of the folder for every step: the temporary file is
    // made, checked and renamed in the folder it was made in.
    const std::string path = name;
    const size_t slash = path.rfind('/');
    const std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.empty())
        return failure;
    Fd folder(open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return failure;
    std::string temp;
    Fd fd(MakeTemporary(folder.get(), file, &temp));
    if (fd.get() < 0)
        return failure;
    // What an exclusive create gave before: readable by all, written by the owner.
    fchmod(fd.get(), 0644);
    auto discard = [&](int32_t rc) {
        unlinkat(folder.get(), temp.c_str(), 0);
        return rc;
    };
    if (extend && !CopyExisting(folder.get(), file.c_str(), fd.get()))
        return discard(failure);
    // The file by its descriptor, whatever becomes of its name meanwhile.
    char byDescriptor[64];
    std::snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", fd.get());
    const int32_t rc = write(fd.get(), byDescriptor);
    if (rc != 0)
        return discard(rc);
    // A name taken over while the image was written is not renamed into
    // place: what would land at the name is not this image.
    if (!Holds(folder.get(), temp.c_str(), fd.get()))
        return discard(failure);
    if (renameat(folder.get(), temp.c_str(), folder.get(), file.c_str()) != 0)
        return discard(failure);
    if (!Holds(folder.get(), file.c_str(), fd.get())) {
        // Swapped between the check and the rename: the entry now at the
        // name is the intruder's, not a file of this run.
        unlinkat(folder.get(), file.c_str(), 0);
        return failure;
    }
    return fd.closeNow() ? 0 : failure;
}

} // namespace qxnet
