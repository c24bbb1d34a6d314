// The folder a decoder library was loaded from, and its marker folders.
// The decoder libraries carry no platform code: they find themselves with
// the loader's own records.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace dvk {

// Folder of the module holding `address`, without a trailing '/'.
inline std::string moduleFolder(const void *address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return ".";
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// A path held without the heap, so that module state that is never
// destroyed leaves nothing behind when its library is unloaded.
struct FixedPath {
    char text[4096] = {};
    void set(const std::string &s) { snprintf(text, sizeof text, "%s", s.c_str()); }
    const char *c_str() const { return text; }
    operator std::string() const { return text; }
};

inline bool isFolder(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A caller-given file or folder name that must stay inside our folder.
inline bool isPlainName(const char *name)
{
    if (!name || !*name)
        return false;
    const std::string n = name;
    return n.find('/') == std::string::npos && n.find('\\') == std::string::npos && n.find("..") == std::string::npos;
}

// Copies a version text the way every decoder library does: the whole text
// and 0 when it fits with `room` to spare, else the text cut to length - 1
// characters, a NUL, and 1.
inline int copyVersion(const char *text, char *buffer, unsigned length, unsigned fitsAbove)
{
    if (!buffer || length == 0)
        return 1;
    const std::string t = text;
    if (length > fitsAbove) {
        t.copy(buffer, t.size());
        buffer[t.size()] = '\0';
        return 0;
    }
    const size_t n = std::min<size_t>(t.size(), length - 1);
    t.copy(buffer, n);
    buffer[n] = '\0';
    return 1;
}

}  // namespace dvk
