// The folder a program writes to: its own for an unpacked copy that this
// user may write, else the user's own XDG folder, so an installed program
// works for a normal user and never writes into the install (not even as
// root, who may write anywhere).
#include "QxPlatformInternal.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every program of the kit links this library; its file names begin so
// (libQxPlatform.so, libQxPlatform.so.1, libQxPlatform.so.1.x.y).
constexpr char kKitLibrary[] = "libQxPlatform.so";

bool WritableFolder(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

// Folders the package manager and the administrator own: what a program
// finds there is read-only by intent, whoever runs it.
bool SystemFolder(const std::string &path)
{
    for (const char *root : {"/usr", "/bin", "/sbin", "/lib", "/opt", "/etc"}) {
        const size_t n = std::strlen(root);
        if (path.compare(0, n, root) == 0 && (path.size() == n || path[n] == '/'))
            return true;
    }
    return false;
}

// Whether `folder` holds the kit's library; its multiarch sub-folders
// (x86_64-linux-gnu) go to `triplets` when asked for.
bool HasKitLibrary(const std::string &folder, std::vector<std::string> *triplets)
{
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return false;
    bool found = false;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, sizeof kKitLibrary - 1, kKitLibrary) == 0)
            found = true;
        else if (triplets != nullptr && name[0] != '.' && name.find('-') != std::string::npos)
            triplets->push_back(folder + "/" + name);
    }
    closedir(d);
    return found;
}

bool HoldsTheKit(const std::string &folder)
{
    std::vector<std::string> triplets;
    if (HasKitLibrary(folder, &triplets))
        return true;
    for (const std::string &sub : triplets)
        if (HasKitLibrary(sub, nullptr))
            return true;
    return false;
}

// An installed program: in a system folder, or in a prefix's bin/ whose
// sibling lib/ (lib64/) holds the kit.  A build tree or an unpacked copy
// keeps the kit's libraries beside its programs, wherever it lies.
bool InstalledLayout(const std::string &own)
{
    if (HasKitLibrary(own, nullptr))
        return false;
    if (SystemFolder(own))
        return true;
    const size_t slash = own.find_last_of('/');
    if (slash == std::string::npos || own.compare(slash + 1, std::string::npos, "bin") != 0)
        return false;
    const std::string prefix = own.substr(0, slash);
    return HoldsTheKit(prefix + "/lib") || HoldsTheKit(prefix + "/lib64");
}

std::string HomeFolder()
{
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    struct passwd pw{}, *found = nullptr;
    char text[4096];
    if (getpwuid_r(getuid(), &pw, text, sizeof text, &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
        pw.pw_dir[0] == '/')
        return pw.pw_dir;
    return std::string();
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string UserBase(int kind)
{
    const char *xdg = std::getenv(kind == QX_USER_DATA ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return WithoutTrailingSlash(xdg);
    const std::string home = WithoutTrailingSlash(HomeFolder());
    if (home.empty())
        return std::string();
    return (home == "/" ? std::string() : home) + (kind == QX_USER_DATA ? "/.local/share" : "/.config");
}

// Every missing part made 0700: the XDG rules want the user's folders private.
int MakeFolders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

DWORD Answer(const std::string &text, LPSTR buffer, DWORD size, DWORD result)
{
    if (buffer != nullptr && size > 0)
        std::snprintf(buffer, size, "%s", text.c_str());
    return result;
}

} // namespace

extern "C" {

DWORD QxWritableFolder(LPCSTR ownFolder, int kind, LPCSTR program, LPSTR buffer, DWORD size)
{
    std::string own = WithoutTrailingSlash(ownFolder != nullptr ? ownFolder : "");
    if (!own.empty() && !InstalledLayout(own) && WritableFolder(own)) {
        own += '/';
        return own.size() < size ? Answer(own, buffer, size, static_cast<DWORD>(own.size())) : 0;
    }
    const std::string base = UserBase(kind);
    if (base.empty())
        return Answer("cannot write to " + own + " and this user has no home folder", buffer, size, 0);
    std::string user = base;
    if (program != nullptr && program[0] != '\0')
        user += std::string("/") + program;
    const int err = MakeFolders(user);
    if (err != 0 || !WritableFolder(user))
        return Answer("cannot write to " + own + " nor to " + user + ": " + std::strerror(err != 0 ? err : EACCES),
                      buffer, size, 0);
    user += '/';
    if (user.size() >= size)
        return Answer("", buffer, size, 0);
    return Answer(user, buffer, size, static_cast<DWORD>(user.size()));
}

} // extern "C"
