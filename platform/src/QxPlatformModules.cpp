// Libraries loaded by name beside the library that asks, over dlopen.
#include "QxPlatformInternal.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

namespace qxp {
namespace {

std::string exePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, size_t(n));
}

// The file of a loaded module; the host program has no name of its own in
// the loader's list.
std::string moduleFile(const link_map *lm)
{
    if (!lm || !lm->l_name || !*lm->l_name)
        return exePath();
    return lm->l_name;
}

const link_map *moduleOf(const void *address)
{
    Dl_info info{};
    link_map *lm = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&lm), RTLD_DL_LINKMAP))
        return nullptr;
    return lm;
}

// A handle is the loader's record of the module (glibc); only records still
// in the loader's list are taken, so a stale or foreign handle is refused.
const link_map *validModule(HMODULE module)
{
    void *self = dlopen(nullptr, RTLD_LAZY);
    link_map *lm = nullptr;
    if (!self)
        return nullptr;
    int rc = dlinfo(self, RTLD_DI_LINKMAP, &lm);
    dlclose(self);
    if (rc != 0)
        return nullptr;
    while (lm && lm->l_prev)
        lm = lm->l_prev;
    for (; lm; lm = lm->l_next) {
        if (reinterpret_cast<HMODULE>(lm) == module)
            return lm;
    }
    return nullptr;
}

std::string folderOf(const std::string &file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool endsWithNoCase(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && iequals(s.substr(s.size() - tail.size()), tail);
}

// An installed kit keeps the libraries a host links in its library folder
// and the ones only the kit loads in "qxkit/" below it, each under its
// soname (libX.so.1); a build folder holds them all side by side, under
// their plain names too.  A plain name is looked for as it is, by its
// soname beside, in the private folder below and, asked from the private
// folder, in the library folder above; the plain name when none is there.
std::string installedPath(const std::string &plainPath)
{
    const std::string folder = folderOf(plainPath);
    const std::string soname = plainPath.substr(folder.size() + 1) + "." QX_KIT_SOVERSION;
    const std::string above = folderOf(folder);
    const bool inPrivate = folder.size() > above.size() && folder.substr(above.size()) == "/qxkit";
    for (const std::string &candidate : {plainPath, folder + "/" + soname, folder + "/qxkit/" + soname,
                                         inPrivate ? above + "/" + soname : std::string()}) {
        if (!candidate.empty() && access(candidate.c_str(), F_OK) == 0)
            return candidate;
    }
    return plainPath;
}

// "X.dll" or "X" -> "<folder>/libX.so".  A folder part in the name is kept,
// relative to the asking library's folder; names that are already shared
// object names ("libssl.so.3") without a folder go to the system's search.
std::string libraryPath(std::string name, const std::string &callerFolder)
{
    for (auto &c : name)
        if (c == '\\')
            c = '/';
    size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    bool sharedObject = endsWithNoCase(file, ".so") || file.find(".so.") != std::string::npos;
    if (sharedObject && slash == std::string::npos)
        return file;
    if (!sharedObject) {
        if (endsWithNoCase(file, ".dll"))
            file.resize(file.size() - 4);
        file = "lib" + file + ".so";
    }
    std::string path = !folder.empty() && folder[0] == '/'
                           ? folder + "/" + file
                           : callerFolder + "/" + (folder.empty() ? std::string() : folder + "/") + file;
    return endsWithNoCase(file, ".so") ? installedPath(path) : path;
}

DWORD copyPath(const std::string &path, LPSTR buffer, DWORD size)
{
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    DWORD n = copyOut(path, buffer, size);
    if (n < path.size()) {
        // Windows' answer to a short buffer: the size, and the cut text.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return n;
}

HMODULE loadFrom(LPCSTR name, const void *caller)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::string path = libraryPath(name, folderOf(moduleFile(moduleOf(caller))));
        // The first load of a module runs its attach entry, as Windows runs
        // DllMain: a library whose attach fails is not loaded.  Held across
        // the attach, which may load libraries of its own.
        static std::recursive_mutex attachLock;
        // Modules whose attach failed but that the loader could not drop
        // (marked to stay): they are attached again at their next load.
        static std::set<void *> unattached;
        std::lock_guard<std::recursive_mutex> hold(attachLock);
        void *already = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (already && !unattached.count(already)) {
            return static_cast<HMODULE>(already);
        }
        void *h = already ? already : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        using Attach = BOOL (*)(void);
        if (auto attach = reinterpret_cast<Attach>(dlsym(h, QX_MODULE_ATTACH_ENTRY)); attach && !attach()) {
            dlclose(h);
            if (void *pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
                unattached.insert(pinned);
                dlclose(pinned);
            }
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        unattached.erase(h);
        return static_cast<HMODULE>(h);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace
}  // namespace qxp

using namespace qxp;

namespace {

// The plain name of an entry asked for in its decorated form ("_Name@8",
// "?Name@@..."); C linkage cannot return a std::string.
std::string QxPlainEntryName(const char *name)
{
    std::string n = name ? name : "";
    if (n.size() > 1 && n[0] == '?') {
        const size_t end = n.find('@', 1);
        return end == std::string::npos ? std::string() : n.substr(1, end - 1);
    }
    if (n.size() > 1 && n[0] == '_') {
        const size_t at = n.rfind('@');
        if (at != std::string::npos && at > 1 && at + 1 < n.size() &&
            n.find_first_not_of("0123456789", at + 1) == std::string::npos)
            return n.substr(1, at - 1);
    }
    return n;
}

}  // namespace

extern "C" {

__attribute__((noinline)) HMODULE LoadLibraryA(LPCSTR name)
{
    // Callers that do not anchor their call: the asking library is the one
    // the call returns into.
    return loadFrom(name, __builtin_extract_return_addr(__builtin_return_address(0)));
}

HMODULE QxLoadLibraryBeside(LPCSTR name, const void *anchor)
{
    return loadFrom(name, anchor);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || !name || !validModule(module)) {
        SetLastError(module && name ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A module that came in as a dependency has no search list of its own
    // until it is opened by name; the loader's own handle always has one.
    const link_map *lm = validModule(module);
    void *h = lm->l_name && *lm->l_name ? dlopen(lm->l_name, RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
    void *p = h ? dlsym(h, name) : nullptr;
    if (!p && h) {
        // Windows entry names carry their calling convention ("_Name@8",
        // "?Name@@YAH..."); a library here exports the plain C name, the
        // only one a Linux linker can give it.
        const std::string plain = QxPlainEntryName(name);
        if (!plain.empty() && plain != name)
            p = dlsym(h, plain.c_str());
    }
    if (h)
        dlclose(h);
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return p;
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module || !validModule(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return dlclose(module) == 0 ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    try {
        if (!module)
            return copyPath(exePath(), buffer, size);
        const link_map *lm = validModule(module);
        if (!lm) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        return copyPath(moduleFile(lm), buffer, size);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

HMODULE QxModuleOfAddress(const void *address)
{
    const link_map *lm = moduleOf(address);
    if (!lm) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(const_cast<link_map *>(lm));
}

DWORD QxModuleFolder(const void *address, LPSTR buffer, DWORD size)
{
    const link_map *lm = moduleOf(address);
    if (!lm) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    try {
        return copyPath(folderOf(moduleFile(lm)), buffer, size);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // extern "C"
