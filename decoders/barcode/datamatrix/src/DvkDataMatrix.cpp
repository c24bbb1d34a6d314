// The exports of libDvkDataMatrix.so and its attach and detach.
#include "DvkDataMatrix.h"

#include "DmPipeline.h"
#include "common/DvkDecoderFrame.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Exports the attach, decode and version calls of the library, which share one frame holding the
// lock, the ready flag, the debug state and the bound support functions. A decode takes the lock,
// checks the image, then the buffer and region, and hands the work to the pipeline. Decode and
// version calls answer DATAMATRIX_SYSTEM_ERROR while the frame is not ready.
const DecoderFrameSpec kSpec = {"DvkDataMatrix v1.3.0.0", "based on visulib library v3.7.0.0", "images_DvkDataMatrix",
                                2, 256, 301, 1, false};

DecoderFrame &frame()
{
    // Never destroyed: the destructor below still needs it.
    alignas(DecoderFrame) static unsigned char storage[sizeof(DecoderFrame)];
    // Placement new into static storage registers no destructor, and the static reference makes
    // the construction happen once, on the first call from whichever thread.
    static DecoderFrame &f = *new (storage) DecoderFrame;
    return f;
}

// Runs when the library is unloaded or the process ends; if nothing used the frame before, this
// call constructs it first.
__attribute__((destructor)) void dataMatrixDetach() { DvkFrameDetach(frame()); }

// Pixels per metre for 100, 200 and 300 dpi, matched exactly: 200 / 0.0254 is 7874.02, stored as
// 7874, so a header rounded to 7875 is refused.
bool supportedResolution(int32_t r) { return r == 3937 || r == 7874 || r == 11811; }

// The parameters of a call, written before the pipeline runs.
void writeParameters(DecoderFrame &f, const void *dib, const BITMAPINFOHEADER *h, const dm::PixelRegion &r, int capacity, const char *text)
{
    // Counter 7 gives dmtx_0007_param.txt; from 10000 on the number simply grows wider, which the
    // 16 bytes still hold.
    const std::string path = std::string(f.debugPath) + "/dmtx_" + [&] {
        char n[16];
        snprintf(n, sizeof n, "%04u", f.decodeCounter);
        return std::string(n);
    }() + "_param.txt";
    cFileTrace p(path.c_str());
    char version[1024] = {};
    DvkFrameVersion(f, version, sizeof version);
    p.write("%s\n", version);
    p.write("\nbitmap\n");
    p.write("pBMP = %lx (hex)\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(dib)));
    p.write("biBitCount = %d\n", h->biBitCount);
    p.write("biWidth = %d\n", h->biWidth);
    p.write("biHeight = %d\n", h->biHeight);
    p.write("biXPelsPerMeter = %d\n", h->biXPelsPerMeter);
    p.write("biYPelsPerMeter = %d\n", h->biYPelsPerMeter);
    p.write("\nregion to find barcode\n");
    p.write("x = %d\n", r.left);
    p.write("y = %d\n", r.firstRow);
    p.write("width = %d\n", r.width);
    p.write("height  = %d\n", r.height);
    p.write("\ncodeline\n");
    p.write("maxTextLen = %d\n", capacity);
    p.write("szText pointer = %lx (hex)\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(text)));
}

int decode(const void *dib, int x, int y, int width, int height, int *capacity, char *text)
{
    DecoderFrame &f = frame();
    // Held until return, so decodes run one at a time and the counter and debug path stay put
    // during a call; unwinding releases it too.
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.ready)
        return DATAMATRIX_SYSTEM_ERROR;
    // A top-down DIB is turned the right way up (read as stored it would be
    // a mirror image); the window's rows still count in the caller's order.
    const void *caller = dib;
    DibInput in;
    if (!in.adopt(dib, true))
        return DATAMATRIX_BAD_IMAGE;
    dib = in.dib();
    const auto *h = in.header();
    if (h->biXPelsPerMeter != h->biYPelsPerMeter || !supportedResolution(h->biXPelsPerMeter))
        return DATAMATRIX_BAD_IMAGE;
    // Nothing of the caller's is touched before these pass: a capacity
    // below 2 has no room for the list's closing NULs.
    if (!capacity || !text || *capacity < 2)
        return DATAMATRIX_BAD_REGION;
    dm::PixelRegion region;
    if (dm::dm_pixel_region(*h, x, y, width, height, region) != 0)
        return DATAMATRIX_BAD_REGION;
    // The region was checked in the caller's row order; from here on, the parameter file included,
    // firstRow counts in the adopted image's rows.
    region.firstRow = int32_t(in.row(region.firstRow, region.height));

    dm::CallDebug dbg;
    std::unique_ptr<cFileTrace> trace;
    if (DvkFrameBeginDebugCall(f)) {
        dbg.folder = f.debugPath;
        char name[32];
        snprintf(name, sizeof name, "/dmtx_%04u.txt", f.decodeCounter);
        trace.reset(new (std::nothrow) cFileTrace((dbg.folder + name).c_str()));
        dbg.trace = trace.get();  // a trace that cannot be made is skipped
        writeParameters(f, caller, h, region, *capacity, text);
    }
    dbg.counter = f.decodeCounter;
    // The pipeline expects a cleared buffer. Calls refused above leave the caller's text as it
    // was.
    memset(text, 0, size_t(*capacity));

    dm::Services svc;
    svc.find = f.locFind;
    svc.freeSet = f.locFree;
    svc.rs.correct = f.rsCorrect;
    svc.rs.env = f.env;
    // Declared outside the if because svc.rs.name points into it while the pipeline runs.
    char rsName[16];
    if (f.debug) {
        snprintf(rsName, sizeof rsName, "c%04u", f.decodeCounter);
        svc.rs.name = rsName;
    }
    const int rc = dm::dm_decode_pipeline(dib, region, svc, dbg, capacity, text);
    // Advanced last, so the parameter file, trace and correction name of one call carry the same
    // number; refused calls and exceptions do not reach it.
    ++f.decodeCounter;
    return rc;
}

}  // namespace

extern "C" DVKDATAMATRIX_API BOOL QxModuleAttach(void)
{
    return DvkFrameAttach(frame(), kSpec, reinterpret_cast<const void *>(&QxModuleAttach)) ? TRUE : FALSE;
}

extern "C" DVKDATAMATRIX_API int DATAMATRIX_Decode(const void *dib, int /*reserved*/, int x, int y, int width,
                                                   int height, int *capacity, char *text)
{
    // No exception may cross the C interface, so whatever is thrown becomes a return code.
    try {
        return decode(dib, x, y, width, height, capacity, text);
    } catch (const std::bad_alloc &) {
        return DATAMATRIX_SYSTEM_ERROR;
    } catch (...) {
        return DATAMATRIX_SYSTEM_ERROR;
    }
}

extern "C" DVKDATAMATRIX_API int DATAMATRIX_GetVersion(char *buffer, int length)
{
    DecoderFrame &f = frame();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.ready)
        return DATAMATRIX_SYSTEM_ERROR;
    return DvkFrameVersion(f, buffer, length);
}
