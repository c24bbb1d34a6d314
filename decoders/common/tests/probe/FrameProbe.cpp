// A small decoder on the frame, built twice: like the QR reader (squares,
// power-compression entries required) and like the Data Matrix reader.
#include "common/DvkDecoderFrame.h"

#include <new>

#define PROBE_API extern "C" __attribute__((visibility("default")))

namespace {

#if PROBE_SQUARES
const DecoderFrameSpec kSpec = {"FrameProbeQR v1.0.0.0", "based on visulib v3.7.0.0", "images_FrameProbeQR", 2, 256, 285, 0,
                                true};
#else
const DecoderFrameSpec kSpec = {"FrameProbeDM v1.0.0.0", "based on visulib library v3.7.0.0", "images_FrameProbeDM", 2,
                                256, 301, 1, false};
#endif
constexpr int kSystemError = -3;

DecoderFrame &frame()
{
    // Never destroyed: the destructor below still needs it.
    alignas(DecoderFrame) static unsigned char storage[sizeof(DecoderFrame)];
    static DecoderFrame &f = *new (storage) DecoderFrame;
    return f;
}

__attribute__((destructor)) void probeDetach() { DvkFrameDetach(frame()); }

}  // namespace

PROBE_API BOOL QxModuleAttach(void)
{
    return DvkFrameAttach(frame(), kSpec, reinterpret_cast<const void *>(&QxModuleAttach)) ? TRUE : FALSE;
}

PROBE_API int PROBE_GetVersion(char *buffer, int length)
{
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    return f.ready ? DvkFrameVersion(f, buffer, length) : kSystemError;
}

PROBE_API int PROBE_Correct(int *symbols, int length, int nCheck, int *corrected)
{
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.ready)
        return kSystemError;
    return f.rsCorrect(f.env, symbols, length, nCheck, nullptr, corrected);
}

// The number of regions, or the locator's answer.
PROBE_API int PROBE_Locate(const void *dib, int barcodeType)
{
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.ready)
        return kSystemError;
    RgnSet *set = nullptr;
    const int rc = f.locFind(dib, barcodeType, &set);
    const int count = set ? set->count : rc;
    f.locFree(&set);
    return count;
}

// One debug text file per call under the marker folder: 0 written, 1 no debug.
PROBE_API int PROBE_Trace(const char *text)
{
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.ready)
        return kSystemError;
    int rc = 1;
    if (DvkFrameBeginDebugCall(f)) {
        const std::string path = std::string(f.debugPath) + "/probe_" + std::to_string(f.decodeCounter) + ".txt";
        cFileTrace trace(path.c_str());
        trace.write("%s\n", text);
        rc = 0;
    }
    ++f.decodeCounter;
    return rc;
}
