// The library's state for the whole process: set up when the library is
// loaded, read by every call, freed when it is unloaded.
#ifndef DVK_MODULE_H
#define DVK_MODULE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "DvkFont.h"
#include "DvkPrepare.h"

namespace dvk {

constexpr const char *kVersionText = "DvkDecod.dll -- version 9.2.0.1";
constexpr const char *kFontFolderName = "font";
constexpr const char *kCaptureFolderName = "Images_DvkDecod";

struct Module {
    std::string libraryFolder;   // ends with '/'
    std::string fontFolder;
    std::string captureFolder;
    bool captureOn = false;      // the capture folder existed at load
    // Number of the next capture files.  Reads of several threads may
    // overlap, so a read takes its number in one step (CaptureNumberTake).
    std::atomic<int32_t> captureCounter{0};
    std::atomic<bool> fastMode{false};
    std::atomic<bool> captureMode{false};  // nothing sets it
    FontTable fonts;
    FilterRegistry filters;

    // Load: `libraryFile` is the library's own file name.
    void Attach(const std::string &libraryFile);
    void Detach();
    int32_t CaptureNumberNow() const { return captureCounter.load(); }
    int32_t CaptureNumberTake() { return captureCounter.fetch_add(1); }
};

Module &TheModule();

}  // namespace dvk

#endif
