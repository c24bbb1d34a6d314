// Writing out, checking, loading and binding the driver libraries the kit
// carries inside itself.
#include "services/QxLegacyDrivers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxPrivateFolder.h"
#include "services/QxSha256.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

// Entry points, all required, in the order bound: the export lists of the
// libraries themselves (drivers/legacy), made into arrays by the build.
const char *const kQx120rs[] = {
#include "QxLegacyEntries_qx120rs.inc"
};
const char *const kQx220usb[] = {
#include "QxLegacyEntries_qx220usb.inc"
};
const char *const kQx600scsi[] = {
#include "QxLegacyEntries_qx600scsi.inc"
};
static_assert(std::size(kQx120rs) == 43 && std::size(kQx220usb) == 32 && std::size(kQx600scsi) == 33,
              "entry counts of the three libraries");

constexpr int32_t kScsiLayerNt = 201;
constexpr int32_t kScsiLayer9x = 202;

// An entry bound, by its name after the library's prefix; null for none.
using EntryAt = std::function<FARPROC(const char *suffix)>;
using FillOwn = void (*)(const EntryAt &at, QxEmbeddedDriverOps &o, QxEmbeddedRunOps &r);

// The entries each library alone has.
void FillQx120rs(const EntryAt &at, QxEmbeddedDriverOps &o, QxEmbeddedRunOps &r);
void FillQx220usb(const EntryAt &at, QxEmbeddedDriverOps &o, QxEmbeddedRunOps &r);
void FillQx600scsi(const EntryAt &at, QxEmbeddedDriverOps &o, QxEmbeddedRunOps &r);

struct Legacy {
    int16_t model;
    int32_t resourceId;
    int slot;
    const char *const *names;
    size_t count;
    // The prefix of the entries that fill the common members ("QX120_").
    const char *prefix;
    // The name of its status entry after the prefix.
    const char *statusEntry;
    // It finds its SCSI layer beside itself.
    bool scsiLayer;
    FillOwn fillOwn;
    HMODULE module = nullptr;
    QxEmbeddedDriverOps ops{};
    QxEmbeddedRunOps run{};
};

Legacy g_legacy[3] = {
    {121, 107, 4, kQx120rs, std::size(kQx120rs), "QX120_", "PeripheralStatus", false, &FillQx120rs},
    {221, 103, 7, kQx220usb, std::size(kQx220usb), "QX220_", "PeriphStatus", false, &FillQx220usb},
    {600, 105, 8, kQx600scsi, std::size(kQx600scsi), "QX6xx_", "PeripheralStatus", true, &FillQx600scsi},
};
bool g_scsiLayerWritten = false;
// The files this process wrote; made at the first, given back by the
// unload (a static object could be gone when the detach runs).
std::vector<std::string> *g_written = nullptr;
std::vector<std::string> &Written() {
    if (g_written == nullptr)
        g_written = new std::vector<std::string>;
    return *g_written;
}
const QxEmbeddedResource *g_resources = nullptr;
size_t g_resourceCount = 0;
std::mutex g_lock;

Legacy *Find(int16_t model) {
    for (Legacy &l : g_legacy)
        if (l.model == model)
            return &l;
    return nullptr;
}

const QxEmbeddedResource *Resource(int32_t id) {
    for (size_t i = 0; i < g_resourceCount; ++i)
        if (g_resources[i].id == id)
            return &g_resources[i];
    return nullptr;
}

bool WriteAll(int fd, const unsigned char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string FileDigest(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    QxSha256 sha;
    unsigned char buffer[16384];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        sha.Update(buffer, static_cast<size_t>(n));
    close(fd);
    return n == 0 ? QxSha256::Hex(sha.Final()) : std::string();
}

// Creates the file (never one that is there already), writes the image and
// checks what landed on the disk against the digest taken at build time.
bool WriteChecked(const QxEmbeddedResource &r, std::string *path) {
    std::string folder = QxPrivateFolder();
    if (folder.empty() || r.fileName == nullptr || strchr(r.fileName, '/') != nullptr)
        return false;
    *path = folder + r.fileName;
    int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        TraceText("QxLegacyDriver - %s cannot be created", path->c_str());
        return false;
    }
    bool written = WriteAll(fd, r.data, r.size);
    written = close(fd) == 0 && written;
    if (written && FileDigest(*path) == (r.sha256 != nullptr ? r.sha256 : "")) {
        Written().push_back(*path);
        return true;
    }
    TraceText("QxLegacyDriver - %s %s", path->c_str(), written ? "does not match its digest" : "not written");
    unlink(path->c_str());
    return false;
}

void Forget(const std::string &path) {
    unlink(path.c_str());
    if (g_written == nullptr)
        return;
    for (auto it = Written().begin(); it != Written().end(); ++it) {
        if (*it == path) {
            Written().erase(it);
            break;
        }
    }
}

template <class F>
void Set(F &member, FARPROC entry) {
    member = reinterpret_cast<F>(entry);
}

using O = QxEmbeddedDriverOps;
using R = QxEmbeddedRunOps;

// The entries every library has under members of its own: the single
// document, its image, the reset and the run's data call.
template <auto DocHandle, auto ReadImage, auto Reset, auto GetDocData>
void SetDocumentEntries(const EntryAt &at, O &o, R &r) {
    Set(o.*DocHandle, at("DocHandle"));
    Set(o.*ReadImage, at("ReadImage"));
    Set(o.*Reset, at("Reset"));
    Set(r.*GetDocData, at("GetDocData"));
}

void FillQx120rs(const EntryAt &at, O &o, R &r) {
    SetDocumentEntries<&O::Qx120DocHandle, &O::Qx120ReadImage, &O::Qx120Reset, &R::Qx120GetDocData>(at, o, r);
    Set(o.Qx120ReadBadgeWithTimeout, at("ReadBadgeWithTimeout"));
    Set(o.Qx120DocHandleOverlapped, at("DocHandleOverlapped"));
    Set(o.Qx120ReadImagePiece, at("ReadImagePiece"));
    Set(r.Qx120AutoDocHandleEx, at("AutoDocHandleEx"));
    Set(r.StopAutoDocHandle, at("StopAutoDocHandle"));
}

void FillQx220usb(const EntryAt &at, O &o, R &r) {
    SetDocumentEntries<&O::Qx220DocHandle, &O::Qx220ReadImage, &O::Qx220Reset, &R::Qx220GetDocData>(at, o, r);
    Set(r.Qx220AutoDocHandleEx, at("AutoDocHandleEx"));
}

void FillQx600scsi(const EntryAt &at, O &o, R &r) {
    SetDocumentEntries<&O::Qx600DocHandle, &O::Qx600ReadImage, &O::Qx600Reset, &R::Qx600GetDocData>(at, o, r);
    Set(r.Qx600AutoDocHandle, at("AutoDocHandle"));
    Set(r.Qx600AutoDocHandleVB, at("AutoDocHandleVB"));
    Set(r.StopAutoDocHandle, at("StopAutoDocHandle"));
}

// The tables the exports call through, from the entries bound.
void FillTables(Legacy &l, const std::vector<FARPROC> &e) {
    const EntryAt at = [&](const char *suffix) -> FARPROC {
        std::string name = std::string(l.prefix) + suffix;
        for (size_t i = 0; i < l.count; ++i)
            if (name == l.names[i])
                return e[i];
        return nullptr;
    };
    QxEmbeddedDriverOps &o = l.ops;
    QxEmbeddedRunOps &r = l.run;
    o = QxEmbeddedDriverOps{};
    r = QxEmbeddedRunOps{};
    o.model = l.model;
    Set(o.Open, at("Open"));
    Set(o.OpenDiagnostica, at("OpenDiagnostica"));
    Set(o.Close, at("Close"));
    Set(o.Identify, at("Identify"));
    Set(o.PeripheralStatus, at(l.statusEntry));
    Set(o.ReadCodeline, at("ReadCodeline"));
    Set(o.ReadBadge, at("ReadBadge"));
    Set(r.Wait, at("Wait"));
    l.fillOwn(at, o, r);
}

bool Bind(Legacy &l) {
    const QxEmbeddedResource *r = Resource(l.resourceId);
    std::string path;
    if (r == nullptr) {
        TraceText("QxLegacyDriver - resource %d is not in this build", static_cast<int>(l.resourceId));
        return false;
    }
    if (!WriteChecked(*r, &path))
        return false;
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        TraceText("QxLegacyDriver - %s not loaded, GetLastError( %u )", path.c_str(),
                  static_cast<unsigned>(GetLastError()));
        Forget(path);
        return false;
    }
    std::vector<FARPROC> entries(l.count);
    for (size_t i = 0; i < l.count; ++i) {
        entries[i] = GetProcAddress(module, l.names[i]);
        if (entries[i] == nullptr) {
            // Bound whole or not at all.
            TraceText("QxLegacyDriver - %s lacks %s", path.c_str(), l.names[i]);
            FreeLibrary(module);
            Forget(path);
            return false;
        }
    }
    FillTables(l, entries);
    l.module = module;
    QxSlotLibrary(l.slot) = module;
    QxRegisterEmbeddedDriver(&l.ops);
    QxRegisterEmbeddedRun(l.model, &l.run);
    TraceText("QxLegacyDriver - %s bound", path.c_str());
    return true;
}

// The QX600 library finds its SCSI layer beside itself.
bool ExtractScsiLayer() {
    const QxEmbeddedResource *r = Resource(QxNtFlag() != 0 ? kScsiLayerNt : kScsiLayer9x);
    std::string path;
    if (r == nullptr || !WriteChecked(*r, &path))
        return false;
    g_scsiLayerWritten = true;
    return true;
}

} // namespace

void QxSetEmbeddedResources(const QxEmbeddedResource *table, size_t count) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_resources = table;
    g_resourceCount = table != nullptr ? count : 0;
}

int32_t QxBindLegacyDriver(int16_t model) {
    std::lock_guard<std::mutex> hold(g_lock);
    Legacy *l = Find(model);
    if (l == nullptr)
        return 0;
    // A table put in place by other means (a test's double) stands.
    const QxEmbeddedDriverOps *registered = QxEmbeddedDriver(model);
    if (l->module == nullptr && registered != nullptr && registered != &l->ops && registered->Open != nullptr)
        return 1;
    bool scsiLayer = !l->scsiLayer || g_scsiLayerWritten || ExtractScsiLayer();
    if (l->module == nullptr && !Bind(*l))
        return 0;
    return scsiLayer ? 1 : 0;
}

FARPROC QxLegacyEntry(int16_t model, const char *entryName) {
    std::lock_guard<std::mutex> hold(g_lock);
    Legacy *l = Find(model);
    if (l == nullptr || l->module == nullptr || entryName == nullptr)
        return nullptr;
    return GetProcAddress(l->module, entryName);
}

const char *const *QxLegacyEntryNames(int16_t model, size_t *count) {
    Legacy *l = Find(model);
    if (count != nullptr)
        *count = l != nullptr ? l->count : 0;
    return l != nullptr ? l->names : nullptr;
}

void QxLegacyUnloadAll() {
    std::lock_guard<std::mutex> hold(g_lock);
    for (Legacy &l : g_legacy) {
        if (l.module == nullptr)
            continue;
        // Calls find no table before the library goes.
        static QxEmbeddedDriverOps none[3];
        none[&l - g_legacy].model = l.model;
        QxRegisterEmbeddedDriver(&none[&l - g_legacy]);
        QxRegisterEmbeddedRun(l.model, nullptr);
        if (QxSlotLibrary(l.slot) == l.module)
            QxSlotLibrary(l.slot) = nullptr;
        FreeLibrary(l.module);
        l.module = nullptr;
    }
    if (g_written != nullptr) {
        for (const std::string &path : *g_written)
            unlink(path.c_str());
        delete g_written;
        g_written = nullptr;
    }
    g_scsiLayerWritten = false;
    QxPrivateFolderRemove();
}
