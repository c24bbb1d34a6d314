// The library's face: instances, argument checks, tracing and capture.
#include "DvkMicroHole.h"
#include "MhDib.h"
#include "MhInternal.h"

#include <QxWin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace mh;

struct MhDocProcInstance {
    int32_t mode = 0;        // 0: 200 dpi, 1: 300 dpi
    int32_t bitCount = 0;
    int32_t patternSide = 0; // 0 front, 1 back
    int32_t defaultMethod = MH_HOLES_AREA_METHOD;
    uint8_t patternPresent = 0;
    int32_t docNumber = 0;
    std::mutex readLock; // guards readCounter only
    int32_t readCounter = 0;
    uint8_t *alignedFront = nullptr;
    uint8_t *alignedBack = nullptr;
    uint8_t *colourFront = nullptr;
    uint8_t *colourBack = nullptr;
};

struct MhDocReadInstance {
    int32_t readNumber = 0;
    int32_t docNumber = 0;
    int32_t method = 0;
    uint8_t authentic = 0;
    uint8_t textRead = 0;
    float score = 0.0f;
    MhRect frontRect{};
    MhRect backRect{};
    char frontText[256] = {};
    char backText[256] = {};
};

namespace {

// Tracing flag and document counter, shared by every thread of the process.
struct LibraryState {
    std::mutex traceLock;
    bool tracing = false;
    int32_t docCounter = 0;
    // Empty when the host's path is unknown: tracing then never starts.
    const std::string captureFolder = mh_capture_folder_for(nullptr);
};

LibraryState &state() {
    static LibraryState s;
    return s;
}

// Sides above this are no document of any scanner of the kit and would
// only overflow the size arithmetic.
constexpr int32_t kMaxSide = 32767;
// The perforation pattern is looked for in the first five columns.
constexpr int32_t kMinWidth = 5;

bool usable(const DibInfo &d) {
    // Pixels are found after a 40-byte header; a longer header would shift them.
    if (d.headerSize != 40) return false;
    if (d.bitCount != 4 && d.bitCount != 8 && d.bitCount != 24 && d.bitCount != 32) return false;
    if (d.width < kMinWidth || d.height <= 0 || d.width > kMaxSide || d.height > kMaxSide) return false;
    return d.xRes == d.yRes && (d.xRes == kRes200 || d.xRes == kRes300);
}

bool tracing_on(int32_t *docNumberOut) {
    LibraryState &s = state();
    std::lock_guard<std::mutex> lock(s.traceLock);
    if (docNumberOut) *docNumberOut = s.docCounter++;
    return s.tracing && !s.captureFolder.empty();
}

void capture_input(int32_t docNumber, const char *tag, const void *dib) {
    char path[PATH_MAX + 32];
    std::snprintf(path, sizeof path, "%s/F%05d_%s.bmp", state().captureFolder.c_str(), docNumber, tag);
    mh_dib_write_bmp(path, dib);
}

void free_doc(MhDocProcInstance *doc) {
    if (!doc) return;
    mh_dib_free(doc->alignedFront);
    mh_dib_free(doc->alignedBack);
    mh_dib_free(doc->colourFront);
    mh_dib_free(doc->colourBack);
    delete doc;
}

template <typename T> T *fail(int *rc, int code) {
    if (rc) *rc = code;
    return nullptr;
}

} // namespace


extern "C" {

MhDocProcInstance *MH_CreateDocProcInstance(const void *front, const void *back, int *rc) {
    int32_t docNumber = 0;
    const bool trace = tracing_on(&docNumber);
    // Rejected pairs are captured too: they are what a trace is for.
    if (trace) {
        if (front) capture_input(docNumber, "imgF", front);
        if (back) capture_input(docNumber, "imgB", back);
    }
    if (!front || !back) return fail<MhDocProcInstance>(rc, MH_ERR_IMAGES);
    const DibInfo f = mh_dib_info(front);
    const DibInfo b = mh_dib_info(back);
    if (!usable(f) || !usable(b) || f.bitCount != b.bitCount || f.xRes != b.xRes)
        return fail<MhDocProcInstance>(rc, MH_ERR_IMAGES);

    auto *doc = new (std::nothrow) MhDocProcInstance;
    if (!doc) return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    doc->docNumber = docNumber;
    doc->mode = f.xRes == kRes200 ? 0 : 1;
    doc->bitCount = f.bitCount;
    // Without the pattern search no side can claim the pattern: reads fall
    // back to character matching, which needs none.
    doc->patternSide = 0;
    doc->patternPresent = 0;
    doc->defaultMethod = MH_CHARS_MATCHING_METHOD;
    doc->alignedFront = mh_dib_to8(front);
    doc->alignedBack = mh_dib_to8(back);
    if (!doc->alignedFront || !doc->alignedBack) {
        free_doc(doc);
        return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    }
    if (trace) {
        capture_input(docNumber, "docF", doc->alignedFront);
        capture_input(docNumber, "docB", doc->alignedBack);
    }
    if (f.bitCount == 24) {
        doc->colourFront = mh_dib_copy(front);
        doc->colourBack = mh_dib_copy(back);
        if (!doc->colourFront || !doc->colourBack) {
            free_doc(doc);
            return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
        }
    }
    if (rc) *rc = MH_ERR_NO_PATTERN;
    return doc;
}

void MH_CloseDocProcInstance(MhDocProcInstance *doc) { free_doc(doc); }

const void *MH_GetDocFront(const MhDocProcInstance *doc) {
    if (!doc) return nullptr;
    return doc->colourFront ? doc->colourFront : doc->alignedFront;
}

const void *MH_GetDocBack(const MhDocProcInstance *doc) {
    if (!doc) return nullptr;
    return doc->colourBack ? doc->colourBack : doc->alignedBack;
}

MhDocReadInstance *MH_CreateDocReadInstance(MhDocProcInstance *doc, void *module, void * /*reserved*/,
                                            const MhRegion *region, int *rc) {
    if (!doc) return fail<MhDocReadInstance>(rc, MH_ERR_NO_INSTANCE);
    return MH_CreateDocReadInstanceEx(doc, module, region, doc->defaultMethod, rc);
}

MhDocReadInstance *MH_CreateDocReadInstanceEx(MhDocProcInstance *doc, void *module, const MhRegion *region,
                                              int method, int *rc) {
    if (method != MH_HOLES_AREA_METHOD && method != MH_HOLES_RECOGNITION_METHOD &&
        method != MH_CHARS_MATCHING_METHOD)
        return fail<MhDocReadInstance>(rc, MH_ERR_METHOD);
    if (!doc) return fail<MhDocReadInstance>(rc, MH_ERR_NO_INSTANCE);
    {
        std::lock_guard<std::mutex> lock(doc->readLock);
        ++doc->readCounter;
    }
    MhRect frontRect, backRect;
    if (!mh_region_to_rect(true, doc->alignedFront, region, &frontRect) ||
        !mh_region_to_rect(false, doc->alignedBack, region, &backRect))
        return fail<MhDocReadInstance>(rc, MH_ERR_REGION);
    // A null module is no module: it has no DECODE_ReadText either.
    if (!module || !GetProcAddress(static_cast<HMODULE>(module), "DECODE_ReadText"))
        return fail<MhDocReadInstance>(rc, MH_ERR_NO_READTEXT);
    return fail<MhDocReadInstance>(rc, MH_ERR_NOT_AVAILABLE);
}

void MH_CloseDocReadInstance(MhDocReadInstance *read) { delete read; }

const char *MH_GetTextFront(const MhDocReadInstance *read) { return read ? read->frontText : nullptr; }

const char *MH_GetTextBack(const MhDocReadInstance *read) { return read ? read->backText : nullptr; }

int MH_IsAuthenticText(const MhDocReadInstance *read, uint8_t *authentic) {
    if (!read) {
        if (authentic) *authentic = 0;
        return MH_ERR_NO_INSTANCE;
    }
    if (authentic) *authentic = read->authentic;
    return MH_OK;
}

int MH_GetScore(const MhDocReadInstance *read, int *method, float *score) {
    if (!read || !read->textRead) return MH_ERR_NO_INSTANCE;
    if (method) *method = read->method;
    if (score) *score = read->score;
    return MH_OK;
}

int MH_IsAuthenticRgn(MhDocProcInstance *doc, const MhRegion *region, uint8_t *authentic) {
    if (authentic) *authentic = 0;
    if (!doc) return MH_ERR_NO_INSTANCE;
    {
        std::lock_guard<std::mutex> lock(doc->readLock);
        ++doc->readCounter;
    }
    MhRect rect;
    const bool front = doc->patternSide == 0;
    if (!mh_region_to_rect(front, front ? doc->alignedFront : doc->alignedBack, region, &rect))
        return MH_ERR_REGION;
    return MH_ERR_NOT_AVAILABLE;
}

int MH_EnableTracing(void) {
    LibraryState &s = state();
    std::lock_guard<std::mutex> lock(s.traceLock);
    struct stat st;
    if (!s.tracing && !s.captureFolder.empty() && stat(s.captureFolder.c_str(), &st) == 0) {
        s.tracing = true;
        s.docCounter = 0;
    }
    return MH_OK;
}

int MH_DisableTracing(void) {
    LibraryState &s = state();
    std::lock_guard<std::mutex> lock(s.traceLock);
    s.tracing = false;
    return MH_OK;
}

const char *MH_GetLibraryVersion(void) { return MH_LIBRARY_VERSION; }

} // extern "C"
