#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Every test gets its own lock folder.
class NamedEvents : public qxtest::EnvPathTest {
protected:
    NamedEvents() : EnvPathTest("QX_LOCK_DIR", "locks") {}
    const std::string &folder_ = path_;
};

// Another process that takes the event and holds it until it is killed or
// its input closes.
class Holder {
public:
    explicit Holder(const std::string &name, bool release = false)
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string prog = qxtest::testFolder() + "/QxPlatformLockHolder";
        std::vector<char *> argv{prog.data(), const_cast<char *>(name.c_str())};
        std::string mode = "release";
        if (release)
            argv.push_back(mode.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Holder()
    {
        if (input_ >= 0)
            close(input_);
        if (output_ >= 0)
            close(output_);
        kill();
    }
    // Blocks until the child reports that it holds the event.
    bool waitHeld()
    {
        char buf[64] = {};
        ssize_t n = read(output_, buf, sizeof buf - 1);
        return n > 0 && std::string(buf).rfind("held ", 0) == 0;
    }
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

DWORD tryTake(LPVOID param)
{
    return WaitForSingleObject(static_cast<HANDLE>(param), 0);
}

// A block both processes of a test see; null when it cannot be mapped.
template <class T>
T *mapShared()
{
    void *mem = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return mem == MAP_FAILED ? nullptr : new (mem) T{};
}

// `run` in a forked child (false) and in this process (true); the child
// must end well.
void inTwoProcesses(const std::function<void(bool)> &run)
{
    pid_t pid = fork();
    if (pid == 0) {
        run(false);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    run(true);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

TEST_F(NamedEvents, ChildHoldingMakesWaitTimeOutAndItsDeathFreesIt)
{
    qxtest::VirtualClock vc;
    const char *name = "Global\\{7D1C2A50-QX31-RESERVATION}";
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, name);
    ASSERT_NE(ev, nullptr);
    Holder child(name);
    ASSERT_TRUE(child.waitHeld());
    DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(ev, 1000), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - before, 1000u);
    EXPECT_EQ(QxNamedEventHolder(ev), DWORD(child.pid()));

    child.kill();
    EXPECT_EQ(WaitForSingleObject(ev, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(QxNamedEventHolder(ev), GetCurrentProcessId());
    EXPECT_TRUE(SetEvent(ev));
    EXPECT_EQ(QxNamedEventHolder(ev), 0u);
    CloseHandle(ev);
}

TEST_F(NamedEvents, SetByAnotherProcessFreesItByForce)
{
    const char *name = "QX170_USB_EVENT";
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, name);
    Holder child(name);
    ASSERT_TRUE(child.waitHeld());
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(ev));  // forced release, the child still runs
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(QxNamedEventHolder(ev), GetCurrentProcessId());
    SetEvent(ev);
    CloseHandle(ev);
}

TEST_F(NamedEvents, GivenBackByAnotherProcessIsFree)
{
    const char *name = "released";
    Holder child(name, true);
    ASSERT_TRUE(child.waitHeld());
    HANDLE ev = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(QxNamedEventHolder(ev), 0u);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    SetEvent(ev);
    CloseHandle(ev);
}

TEST_F(NamedEvents, ThreadsOfOneProcessExcludeEachOther)
{
    HANDLE mine = CreateEventA(nullptr, FALSE, TRUE, "Local\\shared");
    HANDLE other = CreateEventA(nullptr, FALSE, TRUE, "shared");  // same event
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    HANDLE th = CreateThread(nullptr, 0, tryTake, other, 0, nullptr);
    DWORD code = 0;
    WaitForSingleObject(th, INFINITE);
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_TIMEOUT);
    CloseHandle(th);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);  // also from this thread
    SetEvent(mine);
    th = CreateThread(nullptr, 0, tryTake, other, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(th);
    SetEvent(other);
    CloseHandle(mine);
    CloseHandle(other);
}

TEST_F(NamedEvents, OpenOfUnknownNameFails)
{
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "never-created"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedEvents, NamesStayInsideTheFolderWithGroupPermissions)
{
    mode_t old = umask(022);
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "Global\\..\\..\\escape/x%y");
    umask(old);
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    struct stat st{};
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    // The units' group owns it where the machine has that group.
    struct group *scanner = getgrnam("scanner");
    EXPECT_EQ(st.st_mode & 07777, scanner != nullptr ? 02770u : 0770u);
    if (scanner != nullptr) {
        EXPECT_EQ(st.st_gid, scanner->gr_gid);
    }
    int files = 0;
    for (auto &entry : std::filesystem::directory_iterator(folder_)) {
        std::string n = entry.path().filename().string();
        EXPECT_EQ(n.find('/'), std::string::npos);
        EXPECT_EQ(n.rfind("%2E%2E%5C%2E%2E%5Cescape%2Fx%25y.", 0), 0u) << n;
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << n;
        ++files;
    }
    EXPECT_EQ(files, 2);  // state file and hold file
    // Nothing beside the folder.
    int outside = 0;
    for (auto &entry : std::filesystem::directory_iterator(dir_.path()))
        outside += entry.path().filename() != "locks";
    EXPECT_EQ(outside, 0);
    SetEvent(ev);
    CloseHandle(ev);
}

// Every refusal goes to the system log, not only the first of its kind: a
// user who reads the log after the second try must find it.
TEST_F(NamedEvents, WorldWritableFolderIsRefusedAndLoggedEachTime)
{
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    chmod(folder_.c_str(), 0777);
    std::vector<std::string> logged;
    QxSetEventLogSink(
        [](void *context, LPCSTR source, WORD type, DWORD, LPCSTR text) {
            static_cast<std::vector<std::string> *>(context)->push_back(std::string(source) + " " +
                                                                         std::to_string(type) + " " + text);
        },
        &logged);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CreateEventA(nullptr, FALSE, TRUE, "any"), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    QxSetEventLogSink(nullptr, nullptr);
    char why[1024] = "";
    QxLockFolderProblem(why, sizeof why);
    EXPECT_NE(std::string(why).find("anyone may write to it"), std::string::npos) << why;
    EXPECT_NE(std::string(why).find("; set QX_LOCK_DIR to another folder"), std::string::npos) << why;
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], std::string("qxkit 1 ") + why);
    EXPECT_EQ(logged[1], logged[0]);
}

// Runs `body` in a child process as a user who is only a member of the
// units' group; answers the child's exit code (-1 when it could not run).
constexpr const char *kTester = "qxkit-tester";

bool MakeTheGroupAndItsMember()
{
    return std::system("getent group scanner >/dev/null || groupadd --system scanner") == 0 &&
           std::system("id qxkit-tester >/dev/null 2>&1 || useradd -M -G scanner -s /usr/sbin/nologin qxkit-tester") ==
               0;
}

// Runs `body` in a child process as `user`, with the user's groups or
// none; answers the child's exit code (-1 when it could not run).
int AsUser(const char *user, bool withGroups, const std::function<int()> &body)
{
    struct passwd *pw = getpwnam(user);
    if (pw == nullptr)
        return -1;
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    pid_t pid = fork();
    if (pid == 0) {
        int grouped = withGroups ? initgroups(user, gid) : setgroups(0, nullptr);
        if (grouped != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(90);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int AsMemberOfTheGroup(const std::function<int()> &body) { return AsUser(kTester, true, body); }

// 0 when creating an event is refused with the reason `expected`, word for word.
int RefusedWith(const std::string &expected)
{
    if (CreateEventA(nullptr, FALSE, TRUE, "any") != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
        return 1;
    char why[1024] = "";
    QxLockFolderProblem(why, sizeof why);
    if (expected != why) {
        std::fprintf(stderr, "told: %s\nnot:  %s\n", why, expected.c_str());
        return 2;
    }
    return 0;
}

// What root made must serve every member of the group, and a folder that
// shuts a user out must say which folder and why.
TEST_F(NamedEvents, AMemberOfTheGroupUsesWhatRootMade)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a second user";
    ASSERT_TRUE(MakeTheGroupAndItsMember());
    chmod(dir_.path().c_str(), 0755);
    auto useEvents = [] {
        HANDLE shared = OpenEventA(EVENT_ALL_ACCESS, FALSE, "made-by-root");
        HANDLE fresh = CreateEventA(nullptr, FALSE, TRUE, "made-by-user");
        int rc = shared != nullptr && fresh != nullptr && WaitForSingleObject(shared, 0) == WAIT_OBJECT_0 &&
                         WaitForSingleObject(fresh, 0) == WAIT_OBJECT_0
                     ? 0
                     : 1;
        SetEvent(shared);
        SetEvent(fresh);
        return rc;
    };

    // A folder made now.  The handle is closed first: a forked child would
    // otherwise share this process's open files and prove nothing.
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "made-by-root");
    ASSERT_NE(ev, nullptr);
    CloseHandle(ev);
    EXPECT_EQ(AsMemberOfTheGroup(useEvents), 0);

    // A folder an older kit made, root's alone: the owner's next use puts it right.
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(mkdir(folder_.c_str(), 0770), 0);
    ASSERT_EQ(chown(folder_.c_str(), 0, 0), 0);
    qxtest::writeFile(folder_ + "/made-by-root.event", "");
    chmod((folder_ + "/made-by-root.event").c_str(), 0660);
    EXPECT_EQ(AsMemberOfTheGroup(useEvents), 1);
    ev = CreateEventA(nullptr, FALSE, TRUE, "made-by-root");
    ASSERT_NE(ev, nullptr);
    CloseHandle(ev);
    EXPECT_EQ(AsMemberOfTheGroup(useEvents), 0);

    // Shut out: the reason names the folder, its owner, group and mode, and
    // what to put right.
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder_.c_str(), 0, 0), 0);
    EXPECT_EQ(AsMemberOfTheGroup([&] {
                  return RefusedWith("lock folder \"" + folder_ +
                                     "\" (owner root, group root, mode 0700) cannot be used by user qxkit-tester: no "
                                     "write access: Permission denied; add the user to group scanner (then log in "
                                     "again) or set QX_LOCK_DIR to a folder of the user's");
              }),
              0);
}

// A user outside the group (a console user whom the udev rule's uaccess
// gives the units) is told which folder and group keep them out.
TEST_F(NamedEvents, AUserOutsideTheGroupIsToldWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    ASSERT_TRUE(MakeTheGroupAndItsMember());
    chmod(dir_.path().c_str(), 0755);
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "made-by-root");
    ASSERT_NE(ev, nullptr);
    CloseHandle(ev);
    EXPECT_EQ(AsUser("nobody", false, [&] {
                  return RefusedWith("lock folder \"" + folder_ +
                                     "\" (owner root, group scanner, mode 2770) cannot be used by user nobody: no "
                                     "write access: Permission denied; add the user to group scanner (then log in "
                                     "again) or set QX_LOCK_DIR to a folder of the user's");
              }),
              0);
}

TEST_F(NamedEvents, NonSignalledCreationHoldsIt)
{
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, "held-from-start");
    EXPECT_EQ(QxNamedEventHolder(ev), GetCurrentProcessId());
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    ResetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    SetEvent(ev);
    CloseHandle(ev);
}

TEST_F(NamedEvents, WaitAllRefusesNamedEvents)
{
    HANDLE a = CreateEventA(nullptr, FALSE, TRUE, "a");
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[2] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    SetEvent(a);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(NamedEvents, ForkedChildIsAnotherProcess)
{
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "forked");
    ASSERT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    pid_t pid = fork();
    if (pid == 0) {
        // The parent's hold is not the child's: waiting finds it taken,
        // and setting it is a forced release.
        int rc = WaitForSingleObject(ev, 0) == WAIT_TIMEOUT && QxNamedEventHolder(ev) == DWORD(getppid()) ? 0 : 1;
        SetEvent(ev);
        _exit(rc);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(QxNamedEventHolder(ev), 0u);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    SetEvent(ev);
    CloseHandle(ev);
}

// A holder's own give-back takes a short way; one whose turn another
// process took by force since still gives back by force, as anyone's
// SetEvent does, and the newer holder loses its turn.
TEST_F(NamedEvents, AHolderForcedOutStillGivesBackByForce)
{
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "forced-out");
    ASSERT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    int held[2], done[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        SetEvent(ev);  // the parent's turn, by force
        char c = WaitForSingleObject(ev, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
        if (write(held[1], &c, 1) != 1 || read(done[0], &c, 1) != 1)
            _exit(2);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(QxNamedEventHolder(ev), DWORD(pid));
    EXPECT_TRUE(SetEvent(ev));
    EXPECT_EQ(QxNamedEventHolder(ev), 0u);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(write(done[1], "x", 1), 1);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // and its own give-back frees it
    EXPECT_TRUE(SetEvent(ev));
    EXPECT_EQ(QxNamedEventHolder(ev), 0u);
    for (int fd : {held[0], held[1], done[0], done[1]})
        close(fd);
    CloseHandle(ev);
}

// Two processes take one event in turns of two (A A B B A ...): while one
// holds it the other asks who does and must be told, whether the holder
// took it after the other or after itself.
TEST_F(NamedEvents, EachHolderIsNamedToTheOtherProcess)
{
    struct Shared {
        std::atomic<int> step;
        std::atomic<int> holder;
        std::atomic<int> wrong;
    };
    auto *shared = mapShared<Shared>();
    ASSERT_NE(shared, nullptr);
    constexpr int kRounds = 24;
    auto until = [&](int step) {
        while (shared->step.load() < step)
            std::this_thread::yield();
    };
    auto run = [&](bool parent) {
        HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "named-holder");
        for (int r = 0; r < kRounds; ++r) {
            until(2 * r);
            if (((r / 2) % 2 == 0) == parent) {
                if (WaitForSingleObject(ev, INFINITE) != WAIT_OBJECT_0)
                    shared->wrong.fetch_add(1);
                shared->holder.store(int(GetCurrentProcessId()));
                shared->step.store(2 * r + 1);
                until(2 * r + 2);
                SetEvent(ev);
            } else {
                until(2 * r + 1);
                if (QxNamedEventHolder(ev) != DWORD(shared->holder.load()))
                    shared->wrong.fetch_add(1);
                shared->step.store(2 * r + 2);
            }
        }
        CloseHandle(ev);
    };
    inTwoProcesses(run);
    EXPECT_EQ(shared->step.load(), 2 * kRounds);
    EXPECT_EQ(shared->wrong.load(), 0);
    munmap(shared, sizeof(Shared));
}

// Threads of two processes take and give back one event in turn; the hold
// file each process keeps open between takes must still exclude them all.
TEST_F(NamedEvents, ThreadsOfTwoProcessesTakeInTurn)
{
    struct Shared {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        std::atomic<int> wrongHolder;
        std::atomic<int> turns;
    };
    auto *shared = mapShared<Shared>();
    ASSERT_NE(shared, nullptr);
    constexpr int kThreads = 3, kTurns = 60;
    auto run = [&](bool) {
        HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "turns");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kTurns; ++i) {
                    if (WaitForSingleObject(ev, INFINITE) != WAIT_OBJECT_0)
                        return;
                    if (shared->inside.fetch_add(1) != 0)
                        shared->overlaps.fetch_add(1);
                    if (QxNamedEventHolder(ev) != GetCurrentProcessId())
                        shared->wrongHolder.fetch_add(1);
                    // Long enough for a second holder to show.
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    shared->turns.fetch_add(1);
                    shared->inside.fetch_sub(1);
                    SetEvent(ev);
                }
            });
        }
        for (auto &th : threads)
            th.join();
        CloseHandle(ev);
    };
    inTwoProcesses(run);
    EXPECT_EQ(shared->turns.load(), 2 * kThreads * kTurns);
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(shared->wrongHolder.load(), 0);
    munmap(shared, sizeof(Shared));
}
