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
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace mh;

namespace {

// Tracing flag and document counter, shared by every thread of the process.
struct LibraryState {
    // Guards tracing and docCounter. captureFolder is const, so capture_input reads it without the
    // lock.
    std::mutex traceLock;
    bool tracing = false;
    // tracing_on hands a number to each document creation, traced or refused ones included;
    // switching tracing on from off sets it back to 0, so a capture run begins at F00000.
    int32_t docCounter = 0;
    // Empty when the host's path is unknown: tracing then never starts.
    const std::string captureFolder = mh_capture_folder_for(nullptr);
};

// Second pointer to the object state() makes, so that FreeLibraryState can reach it. It stays
// null, and the delete does nothing, when state() was never called.
LibraryState *g_sMade = nullptr;

// Made on first use and freed with the library's code, not among the exit
// handlers: a host that exits during a run still has a worker in here
// until the kit's exit handler has joined it.
LibraryState &state() {
    // C++ runs a local static's initialiser once even when several threads arrive together. The
    // static is a bare pointer, so it registers no destructor of its own.
    static LibraryState *const s = g_sMade = new LibraryState;
    return *s;
}

__attribute__((destructor)) void FreeLibraryState() { delete g_sMade; }

// Sides above this are no document of any scanner of the kit and would
// only overflow the size arithmetic.
constexpr int32_t kMaxSide = 32767;
// The perforation pattern is looked for in the first five columns.
constexpr int32_t kMinWidth = 5;

// Gate for each side of a document. The code after it relies on one of the two resolutions, from
// which the mode is taken, and on a bit count listed here; 1-bit images are refused.
bool usable(const DibInfo &d) {
    // Pixels are found after a 40-byte header; a longer header would shift them.
    if (d.headerSize != 40) return false;
    if (d.bitCount != 4 && d.bitCount != 8 && d.bitCount != 24 && d.bitCount != 32) return false;
    // The test for height <= 0 also turns away top-down DIBs, whose stored height is negative.
    if (d.width < kMinWidth || d.height <= 0 || d.width > kMaxSide || d.height > kMaxSide) return false;
    // An exact match: 200 / 0.0254 rounds to 7874 pixels per metre, so a header saying 7873 is
    // refused.
    return d.xRes == d.yRes && (d.xRes == kRes200 || d.xRes == kRes300);
}

// Takes the number and reads the flag under one lock, so two threads never draw the same number
// from one run of the counter.
bool tracing_on(int32_t *docNumberOut) {
    LibraryState &s = state();
    std::lock_guard<std::mutex> lock(s.traceLock);
    if (docNumberOut) *docNumberOut = s.docCounter++;
    return s.tracing && !s.captureFolder.empty();
}

void capture_input(int32_t docNumber, const char *tag, const void *dib) {
    // The 32 bytes beyond PATH_MAX hold the file name: "/F00000_imgF.bmp" has 16 characters.
    // snprintf cuts a longer path instead of writing past the end.
    char path[PATH_MAX + 32];
    std::snprintf(path, sizeof path, "%s/F%05d_%s.bmp", state().captureFolder.c_str(), docNumber, tag);
    mh_dib_write_bmp(path, dib);
}

void free_doc(MhDocProcInstance *doc) { delete doc; }

// The folder while tracing is on, else empty; read under the trace lock,
// written outside it.
std::string trace_folder() {
    LibraryState &s = state();
    std::lock_guard<std::mutex> lock(s.traceLock);
    return s.tracing ? s.captureFolder : std::string();
}

// Numbers the readings of one document under that document's own lock. Callers take the number
// before checking the region, so a refused reading uses one up.
int32_t next_read_number(MhDocProcInstance *doc) {
    std::lock_guard<std::mutex> lock(doc->readLock);
    return doc->readCounter++;
}

// Stores the code if the caller gave a place for it and yields the null result. T must be named at
// each call, since no argument reveals it.
template <typename T> T *fail(int *rc, int code) {
    if (rc) *rc = code;
    return nullptr;
}

} // namespace


extern "C" {

// Checks the pair, looks for the perforation band on the front and then the back, aligns both
// sides and derives the working images. A missing band is no failure: the instance is returned
// with rc set to MH_ERR_NO_PATTERN, so success shows in the pointer and not in rc.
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
    // Both sides must agree in depth and resolution because one mode, one bit count and one hole
    // template serve the two.
    if (!usable(f) || !usable(b) || f.bitCount != b.bitCount || f.xRes != b.xRes)
        return fail<MhDocProcInstance>(rc, MH_ERR_IMAGES);

    // From here the unique_ptr owns the document, and each early return frees through its
    // destructor what was already filled in.
    std::unique_ptr<MhDocProcInstance> doc(new (std::nothrow) MhDocProcInstance);
    if (!doc) return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    doc->docNumber = docNumber;
    // Mode 0 is 200 dpi and 1 is 300 dpi; it selects the hole template, the box margins and the
    // correlation limit.
    doc->mode = f.xRes == kRes200 ? 0 : 1;
    doc->holeTemplate = mh_hole_template(doc->mode);
    if (!doc->holeTemplate) return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    doc->bitCount = f.bitCount;
    doc->patternSide = 0;
    doc->defaultMethod = MH_HOLES_AREA_METHOD;
    doc->patternPresent = 1;
    int status = MH_OK;
    int found = mh_find_pattern(front, &doc->pattern);
    if (found == MH_ERR_NO_PATTERN) {
        found = mh_find_pattern(back, &doc->pattern);
        if (found == MH_ERR_NO_PATTERN) {
            // Character matching needs no band.
            doc->defaultMethod = MH_CHARS_MATCHING_METHOD;
            doc->patternPresent = 0;
            status = MH_ERR_NO_PATTERN;
        } else if (found == MH_OK) {
            doc->patternSide = 1;
        }
    }
    // One test covers both searches: found keeps the front's result unless that was
    // MH_ERR_NO_PATTERN, when the back's replaced it.
    if (found == MH_ERR_RESOURCE) return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    int aligned = mh_align_side(front, &doc->alignedFront, &doc->refFront);
    if (aligned == MH_OK) aligned = mh_align_side(back, &doc->alignedBack, &doc->refBack);
    if (aligned != MH_OK) return fail<MhDocProcInstance>(rc, aligned);
    doc->workFront = mh_work_from_dib(doc->alignedFront);
    doc->workBack = mh_work_from_dib(doc->alignedBack);
    if (!doc->workFront || !doc->workBack) return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    // Asked afresh instead of reusing trace: another thread may have switched tracing since, and
    // then only part of this document's files is written.
    const std::string folder = trace_folder();
    if (!folder.empty()) {
        capture_input(docNumber, "docF", doc->alignedFront);
        capture_input(docNumber, "docB", doc->alignedBack);
        mh_trace_doc(folder.c_str(), *doc);
    }
    // Only 24-bit input gets colour copies; for the other depths the getters below hand out the
    // aligned images.
    if (f.bitCount == 24) {
        doc->colourFront = mh_align_colour(front, doc->refFront);
        doc->colourBack = mh_align_colour(back, doc->refBack);
        if (!doc->colourFront || !doc->colourBack) return fail<MhDocProcInstance>(rc, MH_ERR_RESOURCE);
    }
    if (rc) *rc = status;
    return doc.release();
}

void MH_CloseDocProcInstance(MhDocProcInstance *doc) { free_doc(doc); }

const void *MH_GetDocFront(const MhDocProcInstance *doc) {
    if (!doc) return nullptr;
    // The image remains the document's and is freed by MH_CloseDocProcInstance.
    return doc->colourFront ? doc->colourFront : doc->alignedFront;
}

const void *MH_GetDocBack(const MhDocProcInstance *doc) {
    if (!doc) return nullptr;
    return doc->colourBack ? doc->colourBack : doc->alignedBack;
}

MhDocReadInstance *MH_CreateDocReadInstance(MhDocProcInstance *doc, void *module, void * /*reserved*/,
                                            const MhRegion *region, int *rc) {
    // Has to precede the call below, whose arguments already read doc->defaultMethod.
    if (!doc) return fail<MhDocReadInstance>(rc, MH_ERR_NO_INSTANCE);
    return MH_CreateDocReadInstanceEx(doc, module, region, doc->defaultMethod, rc);
}

// Reads the text on both aligned sides, converts the boxes to image coordinates and lets
// mh_evaluate judge them. The boxes must be read, adjusted and judged in that order.
MhDocReadInstance *MH_CreateDocReadInstanceEx(MhDocProcInstance *doc, void *module, const MhRegion *region,
                                              int method, int *rc) {
    if (method != MH_HOLES_AREA_METHOD && method != MH_HOLES_RECOGNITION_METHOD &&
        method != MH_CHARS_MATCHING_METHOD)
        return fail<MhDocReadInstance>(rc, MH_ERR_METHOD);
    if (!doc) return fail<MhDocReadInstance>(rc, MH_ERR_NO_INSTANCE);
    const int32_t readNumber = next_read_number(doc);
    MhRect frontRect, backRect;
    if (!mh_region_to_rect(true, doc->alignedFront, region, &frontRect) ||
        !mh_region_to_rect(false, doc->alignedBack, region, &backRect))
        return fail<MhDocReadInstance>(rc, MH_ERR_REGION);
    std::unique_ptr<MhDocReadInstance> read(new (std::nothrow) MhDocReadInstance);
    if (!read) return fail<MhDocReadInstance>(rc, MH_ERR_RESOURCE);
    read->readNumber = readNumber;
    read->docNumber = doc->docNumber;
    read->frontRect = frontRect;
    read->backRect = backRect;
    read->textRead = 1;
    {
        DecodBinding binding;
        if (!mh_bind_decoder(module, &binding)) return fail<MhDocReadInstance>(rc, MH_ERR_NO_READTEXT);
        int got = mh_read_side_text(binding, doc->alignedFront, frontRect, 0, read->frontText, read->frontBoxes);
        if (got == MH_OK)
            got = mh_read_side_text(binding, doc->alignedBack, backRect, 1, read->backText, read->backBoxes);
        if (got != MH_OK) return fail<MhDocReadInstance>(rc, got);
    }
    // Each side needs its own size, because the flips count from that side's far edges.
    const DibInfo fi = mh_dib_info(doc->alignedFront), bi = mh_dib_info(doc->alignedBack);
    mh_adjust_boxes(doc->mode, 0, method, fi.width, fi.height, read->frontBoxes);
    mh_adjust_boxes(doc->mode, 1, method, bi.width, bi.height, read->backBoxes);
    const int judged = mh_evaluate(method, *doc, *read);
    if (judged != MH_OK) return fail<MhDocReadInstance>(rc, judged);
    const std::string folder = trace_folder();
    if (!folder.empty()) mh_trace_read(folder.c_str(), *read);
    if (rc) *rc = MH_OK;
    return read.release();
}

void MH_CloseDocReadInstance(MhDocReadInstance *read) { delete read; }

const char *MH_GetTextFront(const MhDocReadInstance *read) { return read ? read->frontText : nullptr; }

const char *MH_GetTextBack(const MhDocReadInstance *read) { return read ? read->backText : nullptr; }

int MH_IsAuthenticText(const MhDocReadInstance *read, uint8_t *authentic) {
    if (!read) {
        // Written for a null reading too, so a caller that ignores the return code sees "not
        // authentic".
        if (authentic) *authentic = 0;
        return MH_ERR_NO_INSTANCE;
    }
    if (authentic) *authentic = read->authentic;
    return MH_OK;
}

int MH_GetScore(const MhDocReadInstance *read, int *method, float *score) {
    // A reading made for a region has textRead 0, and mh_evaluate_region sets no score for it.
    if (!read || !read->textRead) return MH_ERR_NO_INSTANCE;
    if (method) *method = read->criteria.method;
    if (score) *score = read->score;
    return MH_OK;
}

// Judges one region by its holes alone, without the decoder, on the side named by patternSide,
// which is the front when no band was found. The reading only carries data to the evaluation and
// the trace and is freed on return.
int MH_IsAuthenticRgn(MhDocProcInstance *doc, const MhRegion *region, uint8_t *authentic) {
    if (authentic) *authentic = 0;
    if (!doc) return MH_ERR_NO_INSTANCE;
    const int32_t readNumber = next_read_number(doc);
    MhRect rect;
    const bool front = doc->patternSide == 0;
    if (!mh_region_to_rect(front, front ? doc->alignedFront : doc->alignedBack, region, &rect))
        return MH_ERR_REGION;
    std::unique_ptr<MhDocReadInstance> read(new (std::nothrow) MhDocReadInstance);
    if (!read) return MH_ERR_RESOURCE;
    read->readNumber = readNumber;
    read->docNumber = doc->docNumber;
    read->textRead = 0;
    read->regionRect = rect;
    const int judged = mh_evaluate_region(*doc, *read);
    if (judged != MH_OK) return judged;
    const std::string folder = trace_folder();
    if (!folder.empty()) mh_trace_read(folder.c_str(), *read);
    if (authentic) *authentic = read->authentic;
    return MH_OK;
}

int MH_EnableTracing(void) {
    LibraryState &s = state();
    std::lock_guard<std::mutex> lock(s.traceLock);
    struct stat st;
    // Without a capture folder nothing changes, yet MH_OK is returned. A second call while tracing
    // is on leaves the counter running, so earlier captures of the run keep their names.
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
