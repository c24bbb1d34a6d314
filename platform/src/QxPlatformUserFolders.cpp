// The folder a program writes to: its own when it may, else the user's own
// XDG folder, so an installed program works for a normal user.
#include "QxPlatformInternal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WritableFolder(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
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
    if (!own.empty() && WritableFolder(own)) {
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
