// Named events shared by the processes of the machine, as lock files.
//
// In the lock folder, each event has a state file "<name>.event" holding a
// generation number, and a hold file "<name>.<generation>".  The event is
// taken while some process holds an flock on the hold file of the current
// generation, so a process that dies gives it back.  The state file's own
// flock is held only for an instant, to make take, give back and holder
// queries atomic between processes.  SetEvent by a process that does not
// hold the event (a forced release) moves the generation on: the old
// holder's lock then guards nothing, and the next waiter takes the new hold
// file.  Inside the process one record per name is shared by all handles,
// so two threads of one process exclude each other as well.  The hold file
// of the current generation stays open between takes: a run takes and gives
// back its events dozens of times a document.
#include "QxPlatformInternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qxp {
namespace {

// Encoded names are cut and hashed beyond this, well inside NAME_MAX.
constexpr size_t kMaxEncodedName = 180;

struct Core {
    std::string base;  // folder + '/' + encoded name
    int stateFd = -1;
    int holdFd = -1;  // open hold file of holdGen, flocked while held
    unsigned long long holdGen = 0;
    bool held = false;
    ~Core()
    {
        if (holdFd >= 0)
            close(holdFd);
        if (stateFd >= 0)
            close(stateFd);
    }
};

std::map<std::string, std::weak_ptr<Core>> &cores()
{
    static auto *m = new std::map<std::string, std::weak_ptr<Core>>;
    return *m;
}

struct NamedEvent : Object {
    std::shared_ptr<Core> core;
    bool ready() override;
    bool polled() const override { return true; }
};

std::string lockFolder()
{
    const char *env = std::getenv("QX_LOCK_DIR");
    if (env && *env)
        return env;
    struct stat st{};
    if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && access("/run/lock", W_OK) == 0)
        return "/run/lock/qxkit";
    return "/tmp/qxkit-locks";
}

// Users may open the units when they are in this group (the udev rule
// gives it the devices); the lock folder belongs to it too, as scanner
// lock folders do, so that whoever comes first does not lock out the rest.
constexpr const char *kLockGroup = "scanner";
constexpr mode_t kFolderMode = 02770;  // setgid: files inherit the group
// The system log's name for the lock folder's lines.
constexpr const char *kLockLogSource = "qxkit";

std::mutex &problemLock()
{
    static auto *m = new std::mutex;
    return *m;
}

std::string &problemText()
{
    static auto *t = new std::string;
    return *t;
}

// A user name, else the number.
std::string userName(uid_t uid)
{
    char buf[4096];
    struct passwd pw{}, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    char buf[4096];
    struct group gr{}, *found = nullptr;
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

// Kept for QxLockFolderProblem and written to the system log each time: a
// connect that fails here answers a bare system error, and the user outside
// the group (the udev rule's uaccess gives console users the units without
// it) must learn what to put right.
void noteProblem(const std::string &dir, const char *what, int err, bool accessDenied)
{
    struct stat st{};
    std::string detail;
    if (stat(dir.c_str(), &st) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        detail = " (owner " + userName(st.st_uid) + ", group " + groupName(st.st_gid) + ", mode " + mode + ")";
    }
    std::string text = "lock folder \"" + dir + "\"" + detail + " cannot be used by user " + userName(geteuid()) +
                       ": " + what + ": " + std::strerror(err) + "; " +
                       (accessDenied ? std::string("add the user to group ") + kLockGroup +
                                           " (then log in again) or set QX_LOCK_DIR to a folder of the user's"
                                     : std::string("set QX_LOCK_DIR to another folder"));
    systemLog(kLockLogSource, EVENTLOG_ERROR_TYPE, 0, text);
    std::lock_guard<std::mutex> g(problemLock());
    problemText() = text;
}

gid_t lockGroup()
{
    char buf[4096];
    struct group gr{}, *found = nullptr;
    if (getgrnam_r(kLockGroup, &gr, buf, sizeof buf, &found) != 0 || found == nullptr)
        return gid_t(-1);
    return found->gr_gid;
}

// A folder made before it was given to the group (by root, 0770) shuts
// every other user out; its owner puts it right, with the files in it.
void repairFolder(const std::string &dir, const struct stat &st, gid_t group)
{
    if (st.st_uid != geteuid() || group == gid_t(-1))
        return;
    bool wrongGroup = st.st_gid != group;
    if (!wrongGroup && (st.st_mode & 07777) == kFolderMode)
        return;
    if (wrongGroup && chown(dir.c_str(), uid_t(-1), group) != 0)
        return;
    chmod(dir.c_str(), kFolderMode);
    if (!wrongGroup)
        return;
    if (DIR *d = opendir(dir.c_str())) {
        int dfd = dirfd(d);
        while (struct dirent *e = readdir(d)) {
            struct stat fs{};
            if (fstatat(dfd, e->d_name, &fs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fs.st_mode) &&
                fs.st_uid == geteuid())
                fchownat(dfd, e->d_name, uid_t(-1), group, AT_SYMLINK_NOFOLLOW);
        }
        closedir(d);
    }
}

// Creates the folder for the lock group (never for everyone) and refuses
// one that others could write to or that is not a real folder.
bool prepareFolder(const std::string &dir, DWORD *error)
{
    gid_t group = lockGroup();
    if (mkdir(dir.c_str(), 0770) == 0) {
        if (group != gid_t(-1) && chown(dir.c_str(), uid_t(-1), group) != 0)
            group = gid_t(-1);
        chmod(dir.c_str(), group != gid_t(-1) ? kFolderMode : 0770);
    }
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) {
        noteProblem(dir, "it does not exist and cannot be created", errno, errno == EACCES);
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH)) {
        noteProblem(dir, !S_ISDIR(st.st_mode) ? "not a folder" : "anyone may write to it", EPERM, false);
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    repairFolder(dir, st, group);
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
        noteProblem(dir, "no write access", errno, true);
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

unsigned long long fnv1a(const std::string &s)
{
    unsigned long long h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Characters that are not plainly safe in a file name become %XX, so that no
// name can reach outside the folder or collide with another after encoding.
std::string encodeName(const char *name)
{
    std::string n(name);
    for (const char *prefix : {"Global\\", "Local\\"}) {
        size_t len = std::strlen(prefix);
        if (n.size() >= len && iequals(n.substr(0, len), prefix)) {
            n.erase(0, len);
            break;
        }
    }
    std::string out;
    for (unsigned char c : n) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '{' || c == '}') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    if (out.empty())
        out = "%";
    if (out.size() > kMaxEncodedName) {
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", fnv1a(n));
        out = out.substr(0, kMaxEncodedName) + tail;
    }
    return out;
}

int openLockFile(const std::string &path, bool create, bool *created)
{
    int fd = -1;
    if (create) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
        if (fd >= 0) {
            fchmod(fd, 0660);
            if (created)
                *created = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

unsigned long long readGeneration(int fd)
{
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::strtoull(buf, nullptr, 10) : 0;
}

void writeText(int fd, const std::string &text)
{
    if (ftruncate(fd, 0) == 0) {
        ssize_t n = pwrite(fd, text.data(), text.size(), 0);
        (void)n;
    }
}

// Asked again in a forked child.
pid_t &ownPid()
{
    static pid_t pid = getpid();
    return pid;
}

// The holder's number, padded to one width so that one write replaces
// whatever an earlier holder left.  Under syncLock(), with the hold file
// locked: nobody else writes it meanwhile.  A run takes its events dozens
// of times a document, mostly after itself: the text is made once per
// process and written only when the file names someone else.
void writeHolder(int fd)
{
    static long madeFor = -1;
    static char text[16];
    static int n = 0;
    if (madeFor != long(ownPid())) {
        madeFor = long(ownPid());
        n = std::snprintf(text, sizeof text, "%-10ld\n", madeFor);
    }
    char seen[16];
    if (pread(fd, seen, size_t(n), 0) == n && std::memcmp(seen, text, size_t(n)) == 0)
        return;
    ssize_t w = pwrite(fd, text, size_t(n), 0);
    (void)w;
}

std::string holdPath(const Core &c, unsigned long long gen)
{
    return c.base + "." + std::to_string(gen);
}

// The state file's lock: held for an instant by whoever changes the state.
struct StateLock {
    int fd;
    bool locked;
    StateLock(int f, bool wait) : fd(f) { locked = flock(fd, wait ? LOCK_EX : (LOCK_EX | LOCK_NB)) == 0; }
    ~StateLock()
    {
        if (locked)
            flock(fd, LOCK_UN);
    }
};

void dropHold(Core &c)
{
    if (c.holdFd >= 0)
        close(c.holdFd);
    c.holdFd = -1;
    c.held = false;
}

// Gives the event back; the hold file stays open for the next take.
void releaseHold(Core &c)
{
    if (c.held)
        flock(c.holdFd, LOCK_UN);
    c.held = false;
}

// Under syncLock() and the state lock: this process's hold is still the
// current one.
bool holdsCurrent(Core &c, unsigned long long gen)
{
    if (c.holdFd >= 0 && c.holdGen != gen)
        dropHold(c);  // a forced release moved the generation on
    return c.held;
}

// Under syncLock(): the holder gives back the generation it holds, without
// the state lock (half the system calls of a run's give-back, dozens a
// document).  A forced release racing it leaves the event free all the
// same, and a generation that moved on goes the long way.
bool giveBackOwn(Core &c)
{
    if (!c.held || readGeneration(c.stateFd) != c.holdGen)
        return false;
    releaseHold(c);
    return true;
}

// Under syncLock(): takes the event when it is free.
bool tryTake(Core &c)
{
    StateLock state(c.stateFd, false);
    if (!state.locked)
        return false;
    unsigned long long gen = readGeneration(c.stateFd);
    if (holdsCurrent(c, gen))
        return false;
    if (c.holdFd < 0) {
        c.holdFd = openLockFile(holdPath(c, gen), true, nullptr);
        if (c.holdFd < 0)
            return false;
        c.holdGen = gen;
    }
    if (flock(c.holdFd, LOCK_EX | LOCK_NB) != 0)
        return false;
    writeHolder(c.holdFd);
    c.held = true;
    return true;
}

bool NamedEvent::ready()
{
    return tryTake(*core);
}

// Reopen every state file in a forked child: the parent's open files carry
// the parent's locks, which the child must neither use nor release.
void atforkPrepare()
{
    syncLock().lock();
}

void atforkParent()
{
    syncLock().unlock();
}

void atforkChild()
{
    ownPid() = getpid();
    for (auto &entry : cores()) {
        if (auto c = entry.second.lock()) {
            if (c->holdFd >= 0)
                close(c->holdFd);
            c->holdFd = -1;
            c->held = false;
            if (c->stateFd >= 0)
                close(c->stateFd);
            c->stateFd = openLockFile(c->base + ".event", true, nullptr);
        }
    }
    syncLock().unlock();
}

}  // namespace

std::shared_ptr<Object> namedEventOpen(const char *name, bool create, bool initialState, bool *existed,
                                       DWORD *error)
{
    static const int registered = pthread_atfork(atforkPrepare, atforkParent, atforkChild);
    (void)registered;
    try {
        std::string dir = lockFolder();
        if (!prepareFolder(dir, error))
            return nullptr;
        std::string base = dir + "/" + encodeName(name);
        auto ev = std::make_shared<NamedEvent>();
        std::lock_guard<std::mutex> g(syncLock());
        auto &slot = cores()[base];
        ev->core = slot.lock();
        if (ev->core) {
            *existed = true;
            return ev;
        }
        auto c = std::make_shared<Core>();
        c->base = base;
        bool created = false;
        c->stateFd = openLockFile(base + ".event", create, &created);
        if (c->stateFd < 0 && errno != ENOENT)
            noteProblem(dir, ("lock file " + encodeName(name) + ".event").c_str(), errno, errno == EACCES);
        if (c->stateFd < 0) {
            *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
            return nullptr;
        }
        *existed = !created;
        {
            std::lock_guard<std::mutex> pg(problemLock());
            problemText().clear();
        }
        // The first creator of a non-signalled event holds it from the start.
        if (created && !initialState)
            tryTake(*c);
        slot = c;
        ev->core = std::move(c);
        return ev;
    } catch (const std::bad_alloc &) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

std::string lockFolderProblem()
{
    std::lock_guard<std::mutex> g(problemLock());
    return problemText();
}

bool isNamedEvent(Object *obj)
{
    return dynamic_cast<NamedEvent *>(obj) != nullptr;
}

// Under syncLock() and the state lock: gives the event back, by force when
// another process holds it.
void giveBack(Core &c)
{
    unsigned long long gen = readGeneration(c.stateFd);
    if (holdsCurrent(c, gen)) {
        releaseHold(c);
        return;
    }
    // Held by another process: give it back by force.
    int fd = openLockFile(holdPath(c, gen), false, nullptr);
    if (fd >= 0) {
        bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        if (!free) {
            writeText(c.stateFd, std::to_string(gen + 1) + "\n");
            unlink(holdPath(c, gen).c_str());
        }
    }
}

bool namedEventSet(Object *obj)
{
    Core &c = *static_cast<NamedEvent *>(obj)->core;
    {
        std::lock_guard<std::mutex> g(syncLock());
        if (!giveBackOwn(c)) {
            StateLock state(c.stateFd, true);
            if (!state.locked) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            giveBack(c);
        }
    }
    // after the unlock: a waiter woken finds the lock free
    syncCond().notify_all();
    return true;
}

bool namedEventReset(Object *obj)
{
    Core &c = *static_cast<NamedEvent *>(obj)->core;
    std::lock_guard<std::mutex> g(syncLock());
    // Free: take it.  Held by anyone: it is already reset.
    tryTake(c);
    return true;
}

DWORD namedEventHolder(Object *obj)
{
    Core &c = *static_cast<NamedEvent *>(obj)->core;
    std::lock_guard<std::mutex> g(syncLock());
    StateLock state(c.stateFd, true);
    if (!state.locked)
        return 0;
    unsigned long long gen = readGeneration(c.stateFd);
    if (holdsCurrent(c, gen))
        return DWORD(ownPid());
    int fd = openLockFile(holdPath(c, gen), false, nullptr);
    if (fd < 0)
        return 0;
    DWORD pid = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else {
        char buf[32] = {};
        if (pread(fd, buf, sizeof buf - 1, 0) > 0)
            pid = DWORD(std::strtoul(buf, nullptr, 10));
    }
    close(fd);
    return pid;
}

}  // namespace qxp
