// The private folder: nothing in it was there before the kit made it, so
// a file found there is one the kit wrote itself.
#include "services/QxPrivateFolder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

// Plain data: the detach may run after the library's static objects are
// gone.
std::mutex g_lock;
char g_folder[kQxPathSize];

bool MakeIn(std::string base) {
    if (base.empty())
        return false;
    if (base.back() != '/')
        base += '/';
    std::string pattern = base + "QxApi-XXXXXX";
    if (pattern.size() + 2 > sizeof g_folder || mkdtemp(pattern.data()) == nullptr)
        return false;
    snprintf(g_folder, sizeof g_folder, "%s/", pattern.c_str());
    return true;
}

} // namespace

std::string QxPrivateFolder() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_folder[0] != '\0')
        return g_folder;
    if (!MakeIn(QxTmpFolder())) {
        const char *tmp = std::getenv("TMPDIR");
        if (!MakeIn(tmp != nullptr ? tmp : "") && !MakeIn("/tmp"))
            return std::string();
    }
    TraceText("QxPrivateFolder() - %s", g_folder);
    return g_folder;
}

void QxPrivateFolderRemove() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_folder[0] != '\0' && rmdir(g_folder) == 0)
        g_folder[0] = '\0';
}
