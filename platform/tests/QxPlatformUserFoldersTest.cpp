// The folder a program writes to, seen by a user who may not write beside
// the program (an installed copy).
#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

using qxtest::TempDir;

constexpr uid_t kNobody = 65534;

std::string Folder(LPCSTR own, int kind, LPCSTR program, DWORD *length)
{
    char buffer[4096] = {};
    *length = QxWritableFolder(own, kind, program, buffer, sizeof buffer);
    return buffer;
}

// The body runs in a child that cannot write to `readOnly`: as another user
// when the tests run as root (root writes everywhere), else with the folder
// made read-only.  Answers the child's exit code.
int WithoutWriteAccess(const std::string &readOnly, const std::vector<std::string> &userFolders,
                       const std::function<int()> &body)
{
    const bool root = geteuid() == 0;
    chmod(readOnly.c_str(), root ? 0755 : 0555);
    for (const std::string &f : userFolders)
        if (root && chown(f.c_str(), kNobody, kNobody) != 0)
            return 91;
    const pid_t pid = fork();
    if (pid == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(90);
        _exit(body());
    }
    int status = 0;
    const bool done = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    chmod(readOnly.c_str(), 0700);
    return done ? WEXITSTATUS(status) : -1;
}

struct EnvGuard {
    EnvGuard(std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const auto &[name, value] : values) {
            const char *old = getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~EnvGuard()
    {
        for (const auto &[name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(UserFolders, AWritableOwnFolderIsKept)
{
    TempDir own;
    DWORD n = 0;
    EXPECT_EQ(Folder(own.path().c_str(), QX_USER_CONFIG, "Prog", &n), own.path() + "/");
    EXPECT_EQ(n, own.path().size() + 1);
    EXPECT_EQ(Folder((own.path() + "/").c_str(), QX_USER_DATA, "Prog", &n), own.path() + "/");
}

// Whoever runs it, root included: an installed program writes to the
// user's folders even where it could write beside itself; a build tree or
// an unpacked copy (the kit beside its programs) keeps its own folder.
TEST(UserFolders, AnInstalledProgramUsesTheUsersFoldersForEveryUser)
{
    TempDir root, xdg;
    EnvGuard env{{"XDG_CONFIG_HOME", xdg.path().c_str()}};
    const std::string user = xdg.path() + "/Qxw31/";
    auto make = [&](const std::string &relative) {
        std::string path = root.path();
        for (size_t from = 0; from < relative.size();) {
            const size_t slash = relative.find('/', from);
            path += "/" + relative.substr(from, slash - from);
            if (slash == std::string::npos) {
                std::FILE *f = std::fopen(path.c_str(), "w");
                if (f != nullptr)
                    std::fclose(f);
                break;
            }
            mkdir(path.c_str(), 0755);
            from = slash + 1;
        }
    };
    struct Case {
        const char *name;
        std::vector<std::string> files;  // below the case's prefix
        const char *program;             // the program's folder below it
        bool installed;
    };
    const Case cases[] = {
        {"prefix", {"bin/x", "lib/libQxPlatform.so.1"}, "bin", true},
        {"multiarch", {"bin/x", "lib/x86_64-linux-gnu/libQxPlatform.so.1"}, "bin", true},
        {"lib64", {"bin/x", "lib64/libQxPlatform.so"}, "bin", true},
        {"build-tree", {"bin/libQxPlatform.so.1", "lib/libQxPlatform.so.1"}, "bin", false},
        {"unpacked", {"kit/libQxPlatform.so", "kit/libQxApi.so"}, "kit", false},
        {"bin-without-kit", {"bin/x", "lib/libother.so"}, "bin", false},
        {"not-bin", {"tools/x", "lib/libQxPlatform.so.1"}, "tools", false},
    };
    for (const Case &c : cases) {
        for (const std::string &f : c.files)
            make(std::string(c.name) + "/" + f);
        const std::string own = root.file(std::string(c.name) + "/" + c.program);
        DWORD n = 0;
        EXPECT_EQ(Folder(own.c_str(), QX_USER_CONFIG, "Qxw31", &n), c.installed ? user : own + "/") << c.name;
        EXPECT_GT(n, 0u) << c.name;
    }
    // System folders, whether this user may write there or not.
    for (const char *own : {"/usr/local/bin", "/usr/bin/", "/opt/qxkit/bin"}) {
        DWORD n = 0;
        EXPECT_EQ(Folder(own, QX_USER_CONFIG, "Qxw31", &n), user) << own;
    }
}

TEST(UserFolders, AFolderTheUserCannotWriteGivesTheUsersOwn)
{
    TempDir own, home;
    const std::string config = home.file("cfg"), data = home.file("data");
    ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    chmod(home.path().c_str(), 0755);
    EnvGuard env{{"XDG_CONFIG_HOME", config.c_str()}, {"XDG_DATA_HOME", data.c_str()}, {"HOME", home.path().c_str()}};
    const std::string ownPath = own.path();
    const int rc = WithoutWriteAccess(ownPath, {config, data, home.path()}, [&] {
        struct Case {
            int kind;
            const char *program;
            std::string expected;
        };
        const Case cases[] = {
            {QX_USER_CONFIG, "Qxw31", config + "/Qxw31/"},
            {QX_USER_DATA, "Qxw31", data + "/Qxw31/"},
        };
        int failures = 0;
        for (const Case &c : cases) {
            DWORD n = 0;
            const std::string got = Folder(ownPath.c_str(), c.kind, c.program, &n);
            struct stat st{};
            if (got != c.expected || n != got.size() || stat(got.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700)
                ++failures;
        }
        // A relative XDG value does not count: the default under HOME serves.
        setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
        DWORD n = 0;
        if (Folder(ownPath.c_str(), QX_USER_CONFIG, "QxFwDwl", &n) != home.path() + "/.config/QxFwDwl/")
            failures += 10;
        unsetenv("XDG_DATA_HOME");
        if (Folder(ownPath.c_str(), QX_USER_DATA, "QxFwDwl", &n) != home.path() + "/.local/share/QxFwDwl/")
            failures += 100;
        return failures;
    });
    EXPECT_EQ(rc, 0);
}

TEST(UserFolders, NowhereToWriteSaysWhichFoldersAndWhy)
{
    TempDir own, home;
    chmod(home.path().c_str(), 0755);
    EnvGuard env{{"XDG_CONFIG_HOME", nullptr}, {"HOME", home.path().c_str()}};
    const std::string ownPath = own.path(), homePath = home.path();
    // The home folder stays root's (or read-only): nothing can be made in it.
    const int rc = WithoutWriteAccess(ownPath, {}, [&] {
        if (geteuid() != 0)
            chmod(homePath.c_str(), 0555);
        DWORD n = 1;
        const std::string why = Folder(ownPath.c_str(), QX_USER_CONFIG, "Qxw31", &n);
        if (geteuid() != 0)
            chmod(homePath.c_str(), 0700);
        return n == 0 && why.find(ownPath) != std::string::npos &&
                       why.find(homePath + "/.config/Qxw31") != std::string::npos &&
                       why.find("ermission denied") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
