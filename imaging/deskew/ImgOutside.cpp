// Library-wide thresholds and the outside libraries, as the kit services
// hold them; a test sets its own entries here.
#include "ImgPost.h"
#include "services/QxLibraries.h"
#include "services/QxSettings.h"

#include <atomic>

namespace {
std::atomic<const ImgOutsideEntries *> g_override{nullptr};
ImgOutsideEntries g_overrideStore;
}  // namespace

ImgThresholds ImgCurrentThresholds() {
    // Set by the settings reader of another thread's image read.
    QxImageThresholds &t = QxThresholds();
    auto get = [](int32_t &word) { return std::atomic_ref<int32_t>(word).load(); };
    return {get(t.clearBlack16), get(t.clearBlack256), get(t.deskewSecond), get(t.deskewBackground)};
}

ImgOutsideEntries ImgOutside() {
    if (const ImgOutsideEntries *o = g_override.load()) return *o;
    ImgOutsideEntries e;
    e.adjustImageEx = reinterpret_cast<GyroAdjustImageExFn>(QxLibraryEntry(QxLib::Gyrolib, "RTAdjustImageEx"));
    if (e.adjustImageEx) {
        e.adjustBitmap = reinterpret_cast<GyroAdjustBitmapFn>(QxLibraryEntry(QxLib::Gyrolib, "RTAdjustBitmap"));
        e.freeBuffer = reinterpret_cast<GyroFreeBufferFn>(QxLibraryEntry(QxLib::Gyrolib, "RTFreeBuffer"));
    }
    e.rotateImageEx = reinterpret_cast<PixRotateImageExFn>(QxLibraryEntry(QxLib::Pixkit, "RotateImageEx"));
    return e;
}

void ImgSetOutside(const ImgOutsideEntries *entries) {
    if (entries == nullptr) {
        g_override.store(nullptr);
        return;
    }
    g_overrideStore = *entries;
    g_override.store(&g_overrideStore);
}
