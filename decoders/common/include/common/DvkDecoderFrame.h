// The frame of the 2-D decoder libraries: at attach they load DvkRS and
// DvkBarcodeLocate from their own folder, bind every entry point they
// need, note their debug capture folder and create their Reed-Solomon
// environment; any failure refuses the attach (the platform's LoadLibraryA
// then answers NULL).  Compiled into each decoder; nothing is exported.
#pragma once

#include "DvkBarcodeLocate.h"
#include "DvkRS.h"
#include "QxWin.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

struct DecoderFrameSpec {
    const char *ownVersion;       // "DvkQRCode v1.4.0.0"
    const char *imageLayerText;   // "based on visulib v3.7.0.0"
    const char *markerFolder;     // "images_DvkQRCode"
    int rsBase, rsSize, rsPoly, rsFirstRoot;
    bool needsPowerCompr;         // the power-compression entries are required
};

constexpr size_t kDecoderPathSize = 260;

// Without heap members: a decoder keeps its frame for the life of the
// process image and may need it in its destructor.
struct DecoderFrame {
    std::mutex lock;  // every export of the decoder holds it for its whole call
    const DecoderFrameSpec *spec = nullptr;
    char folder[4096] = {};  // own folder, without a trailing '/'
    HMODULE rs = nullptr, locate = nullptr;
    decltype(&DVKRS_GetVersion) rsGetVersion = nullptr;
    decltype(&DVKRS_CreateEnviroment) rsCreate = nullptr;
    decltype(&DVKRS_ReleaseEnv) rsRelease = nullptr;
    decltype(&DVKRS_CorrectErrors) rsCorrect = nullptr;
    decltype(&DVKBARCODELOCATE_GetVersion) locGetVersion = nullptr;
    decltype(&DVKBARCODELOCATE_Find) locFind = nullptr;
    decltype(&DVKBARCODELOCATE_FreeRgnSet) locFree = nullptr;
    decltype(&DVKBARCODELOCATE_EnablePowerCompr) locEnablePower = nullptr;
    decltype(&DVKBARCODELOCATE_DisablePowerCompr) locDisablePower = nullptr;
    RsEnv *env = nullptr;
    bool debug = false;
    char debugFolder[4096] = {};  // own folder + marker
    char debugPath[kDecoderPathSize] = {};
    char debugName[kDecoderPathSize] = {};
    unsigned decodeCounter = 0;
    bool ready = false;  // attached in full; exports answer -3 otherwise
};

// `anchor`: an address inside the decoder library (its own folder).
bool DvkFrameAttach(DecoderFrame &frame, const DecoderFrameSpec &spec, const void *anchor);
// Releases the environment, then frees DvkRS and DvkBarcodeLocate.
void DvkFrameDetach(DecoderFrame &frame);
// "%s | %s | %s | %s": 0 when it fits with its NUL, else 1 with the own
// version cut to length - 1 characters; length below 1 or no buffer: 1.
int DvkFrameVersion(DecoderFrame &frame, char *buffer, int length);
// With the debug flag: the per-call sub-folder "<marker>/c%04u" of the
// decode counter, made and kept in debugPath.  false without the flag.
bool DvkFrameBeginDebugCall(DecoderFrame &frame);

// ---- trace files --------------------------------------------------------------

class cTrace {
public:
    virtual ~cTrace() = default;
    virtual void write(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void flush(bool close) = 0;
    virtual void setFlush(bool flag) = 0;
};

// A text file opened "wt"; a path that cannot be opened gives an object
// whose operations do nothing.
class cFileTrace : public cTrace {
public:
    explicit cFileTrace(const char *path);
    ~cFileTrace() override;
    cFileTrace(const cFileTrace &) = delete;
    cFileTrace &operator=(const cFileTrace &) = delete;
    void write(const char *format, ...) override __attribute__((format(printf, 2, 3)));
    void flush(bool close) override;
    void setFlush(bool flag) override;
    bool isOpen() const { return file_ != nullptr; }

private:
    FILE *file_ = nullptr;
    bool flush_ = true;
};
