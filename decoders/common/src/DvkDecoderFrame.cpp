// Attach, detach and version text of the 2-D decoder libraries.
#include "common/DvkDecoderFrame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// Attaching fills a DecoderFrame in order: own folder, DvkRS, the locator, debug folder,
// environment, and ready last. A failed load, bind or environment creation goes through unload,
// which detaching uses too. Attach and detach take the frame's lock themselves; the version and
// debug functions take none, so the caller must hold it.
template <typename F>
bool bind(HMODULE module, const char *name, F &entry)
{
    entry = reinterpret_cast<F>(GetProcAddress(module, name));
    return entry != nullptr;
}

bool isFolder(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copes with a half-attached frame, as each handle is tested first. The environment goes before
// the libraries because rsRelease is code inside DvkRS.
void unload(DecoderFrame &f)
{
    if (f.env && f.rsRelease)
        f.rsRelease(&f.env);
    f.env = nullptr;
    if (f.rs)
        FreeLibrary(f.rs);
    if (f.locate)
        FreeLibrary(f.locate);
    f.rs = f.locate = nullptr;
    f.ready = false;
}

}  // namespace

bool DvkFrameAttach(DecoderFrame &f, const DecoderFrameSpec &spec, const void *anchor)
{
    std::lock_guard<std::mutex> hold(f.lock);
    f.spec = &spec;
    // The "." fallback touches only the debug folder, since the libraries are loaded by bare name.
    if (!QxModuleFolder(anchor, f.folder, sizeof f.folder))
        snprintf(f.folder, sizeof f.folder, ".");

    // The support libraries come from our own folder (LoadLibraryA looks
    // beside the calling module), never from a search path.
    f.rs = LoadLibraryA("DvkRS.dll");
    if (!f.rs || !bind(f.rs, "DVKRS_GetVersion", f.rsGetVersion) ||
        !bind(f.rs, "DVKRS_CreateEnviroment", f.rsCreate) || !bind(f.rs, "DVKRS_ReleaseEnv", f.rsRelease) ||
        !bind(f.rs, "DVKRS_CorrectErrors", f.rsCorrect)) {
        unload(f);
        return false;
    }
    f.locate = LoadLibraryA("DvkBarcodeLocate.dll");
    bool bound = f.locate && bind(f.locate, "DVKBARCODELOCATE_GetVersion", f.locGetVersion) &&
                 bind(f.locate, "DVKBARCODELOCATE_Find", f.locFind) &&
                 bind(f.locate, "DVKBARCODELOCATE_FreeRgnSet", f.locFree);
    // Without needsPowerCompr both pointers stay null, even if the locator has the entries.
    if (bound && spec.needsPowerCompr)
        bound = bind(f.locate, "DVKBARCODELOCATE_EnablePowerCompr", f.locEnablePower) &&
                bind(f.locate, "DVKBARCODELOCATE_DisablePowerCompr", f.locDisablePower);
    if (!bound) {
        unload(f);
        return false;
    }
    const int n = snprintf(f.debugFolder, sizeof f.debugFolder, "%s/%s", f.folder, spec.markerFolder);
    // Looked up once: a marker folder made after the attach has no effect until the next one.
    f.debug = n > 0 && size_t(n) < sizeof f.debugFolder && isFolder(f.debugFolder);
    f.debugPath[0] = f.debugName[0] = '\0';
    f.decodeCounter = 0;
    if (f.rsCreate(spec.rsBase, spec.rsSize, spec.rsPoly, spec.rsFirstRoot, &f.env) != DVKRS_OK) {
        unload(f);
        return false;
    }
    f.ready = true;
    return true;
}

void DvkFrameDetach(DecoderFrame &f)
{
    std::lock_guard<std::mutex> hold(f.lock);
    unload(f);
}

int DvkFrameVersion(DecoderFrame &f, char *buffer, int length)
{
    if (!buffer || length < 1 || !f.spec)
        return 1;
    char rsVersion[260] = {}, locVersion[260] = {};
    if (f.rsGetVersion)
        f.rsGetVersion(rsVersion, sizeof rsVersion);
    if (f.locGetVersion)
        f.locGetVersion(locVersion, sizeof locVersion);
    const std::string text = std::string(f.spec->ownVersion) + " | " + f.spec->imageLayerText + " | " + rsVersion +
                             " | " + locVersion;
    // The 1 is for the NUL: a text of 90 characters needs a length of 91.
    if (text.size() + 1 <= size_t(length)) {
        memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    }
    // Length 10 keeps nine characters of the own version; length 1 gives n = 0 and an empty
    // string.
    const size_t n = std::min(strlen(f.spec->ownVersion), size_t(length) - 1);
    memcpy(buffer, f.spec->ownVersion, n);
    buffer[n] = '\0';
    buffer[length - 1] = '\0';
    return 1;
}

bool DvkFrameBeginDebugCall(DecoderFrame &f)
{
    if (!f.debug)
        return false;
    // Counter 7 gives c0007, 12345 gives c12345. debugFolder may be far longer than debugPath, so
    // a cut path is refused and emptied.
    const int n = snprintf(f.debugPath, sizeof f.debugPath, "%s/c%04u", f.debugFolder, f.decodeCounter);
    if (n < 0 || size_t(n) >= sizeof f.debugPath) {
        f.debugPath[0] = '\0';
        return false;
    }
    // The result is not looked at: the counter restarts at 0 with each attach, so c0000 may exist
    // from an earlier run.
    mkdir(f.debugPath, 0777);
    return true;
}
