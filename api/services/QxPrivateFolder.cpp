// The private folder: nothing in it was there before the kit made it, so
// a file found there is one the kit wrote itself.
#include "services/QxPrivateFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

std::mutex g_lock;
std::string g_folder;

bool MakeIn(std::string base) {
    if (base.empty())
        return false;
    if (base.back() != '/')
        base += '/';
    std::string pattern = base + "QxApi-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    g_folder = pattern + "/";
    return true;
}

} // namespace

std::string QxPrivateFolder() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_folder.empty())
        return g_folder;
    if (!MakeIn(QxTmpFolder())) {
        const char *tmp = std::getenv("TMPDIR");
        if (!MakeIn(tmp != nullptr ? tmp : "") && !MakeIn("/tmp"))
            return std::string();
    }
    TraceText("QxPrivateFolder() - %s", g_folder.c_str());
    return g_folder;
}

void QxPrivateFolderRemove() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_folder.empty() && rmdir(g_folder.c_str()) == 0)
        g_folder.clear();
}
