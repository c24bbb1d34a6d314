// What the drivers' benchmarks share: the kit bound from QX_BIN_DIR, a
// private scratch folder with its own lock folder, the simulated units, and
// libjpeg-turbo alone writing an 8-bit grey image, the reference the kit's
// own JPEG saving is measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchJpeg.h"
#include "QxUsb.h"
#include "QxWin.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

inline constexpr int32_t kBenchKitQuality = 60;   // the kit's scale: 2 best .. 255

// The kit attached to the absolute folder QX_BIN_DIR names (the libraries
// are found from an absolute folder only), its libraries bound; false
// without the variable.
inline bool BenchAttachKit(char (&bin)[PATH_MAX]) {
    const char *given = std::getenv("QX_BIN_DIR");
    if (given == nullptr || realpath(given, bin) == nullptr)
        return false;
    QxProcessDetach();
    QxProcessAttach(bin);
    CaricamentoLibrerie();
    return true;
}

// The simulated units named (e.g. "QX31,QX170"), one document each.
inline void BenchSimulate(const char *bin, const char *units) {
    QxUsbSetSimulatorFolder(bin);
    setenv("QX_SIMULATOR", units, 1);
    setenv("QX_SIMULATOR_DOCUMENTS", "1", 1);
    QxUsbResetBackend();
}

// Memory-backed where the machine has it, so that the disk does not weigh
// in the measure.
inline std::string BenchScratchBase() {
    const char *shm = "/dev/shm";
    return GetFileAttributesA(shm) != INVALID_FILE_ATTRIBUTES ? shm : "/tmp";
}

// A private folder removed at exit; its "locks" folder becomes the kit's
// lock folder, so that a run measured never waits on a kit in use.
class BenchFolder {
public:
    explicit BenchFolder(const std::string &pattern) {
        std::string buf = pattern;
        if (mkdtemp(buf.data()) == nullptr)
            return;
        dir_ = buf;
        const std::string locks = dir_ + "/locks";
        CreateDirectoryA(locks.c_str(), nullptr);
        setenv("QX_LOCK_DIR", locks.c_str(), 1);
    }
    BenchFolder(const BenchFolder &) = delete;
    BenchFolder &operator=(const BenchFolder &) = delete;
    ~BenchFolder() {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return !dir_.empty(); }
    const std::string &dir() const { return dir_; }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// libjpeg-turbo writing 8-bit grey rows kept bottom-up, as a DIB keeps them.
inline bool BenchWriteJpegRows(const uint8_t *bits, int width, int height, const char *path) {
    const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
    return BenchWriteJpegDibRows(bits, width, height, stride, 8, false, path);
}

// The same for an 8-bit grey DIB.
inline void BenchWriteJpeg(HANDLE dib, const char *path) {
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    const int height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    const uint8_t *bits = reinterpret_cast<const uint8_t *>(bih) + bih->biSize + 256 * sizeof(RGBQUAD);
    BenchWriteJpegRows(bits, bih->biWidth, height, path);
    GlobalUnlock(dib);
}

// The reference for one document: both sides written by libjpeg-turbo alone
// on every round; the images are freed and the files removed after.
inline void BenchJpegPair(benchmark::State &state, HANDLE front, HANDLE rear, const std::string &frontFile,
                          const std::string &rearFile) {
    for (auto _ : state) {
        BenchWriteJpeg(front, frontFile.c_str());
        BenchWriteJpeg(rear, rearFile.c_str());
    }
    GlobalFree(front);
    GlobalFree(rear);
    std::remove(frontFile.c_str());
    std::remove(rearFile.c_str());
}

// The kit saving one image as JPEG at the run's default quality; 0 or its reply.
inline int32_t BenchKitJpeg(HANDLE image, const std::string &name) {
    SaveImageRecord rec{};
    rec.quality = kBenchKitQuality;
    rec.hImage = image;
    std::snprintf(rec.filename, sizeof rec.filename, "%s", name.c_str());
    return WmSaveJPEG(&rec);
}

// One document's two sides as DIBs, built by the driver from its raw buffers.
using BenchDibs = void (*)(HANDLE *front, HANDLE *rear);

// False, and the round skipped, when the simulated unit could not be had.
inline bool BenchReady(benchmark::State &state, bool ready) {
    if (!ready)
        state.SkipWithError("no simulated unit (QX_BIN_DIR)");
    return ready;
}

// The host's part of one document: both sides built and saved by the kit.
inline void BenchHostPerDocument(benchmark::State &state, BenchDibs dibs, const std::string &frontFile,
                                 const std::string &rearFile) {
    for (auto _ : state) {
        HANDLE f = nullptr, r = nullptr;
        dibs(&f, &r);
        BenchKitJpeg(f, frontFile);
        BenchKitJpeg(r, rearFile);
        GlobalFree(f);
        GlobalFree(r);
    }
    std::remove(frontFile.c_str());
    std::remove(rearFile.c_str());
}

// The builders' step alone.
inline void BenchDibsAlone(benchmark::State &state, BenchDibs dibs) {
    for (auto _ : state) {
        HANDLE f = nullptr, r = nullptr;
        dibs(&f, &r);
        GlobalFree(f);
        GlobalFree(r);
    }
}

// The libjpeg-turbo reference for the same document.
inline void BenchLibjpegDocument(benchmark::State &state, BenchDibs dibs, const std::string &frontFile,
                                 const std::string &rearFile) {
    HANDLE f = nullptr, r = nullptr;
    dibs(&f, &r);
    BenchJpegPair(state, f, r, frontFile, rearFile);
}
