// Exports of the symbol locator: DIB checks, the region set and its
// slices, power compression settings, debug slices.
#include "DvkBarcodeLocate.h"

#include "DvkLocateSearch.h"
#include "DvkModuleFolder.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

// Takes a packed DIB from the caller, makes a grey image of it, runs the symbol search and hands
// the regions back as a C-allocated set, each with its own slice DIB. Both search exports go
// through find(), which differs between them only in the number of edge planes. One Module object
// holds the lock, the power settings and the debug state; the lock also covers the image buffers
// that find() keeps between calls. A returned set stays allocated until it is passed to
// DVKBARCODELOCATE_FreeRgnSet.
static_assert(sizeof(RgnPoint) == 8);
// Callers read these records directly, so the layout is fixed: an 8-byte pointer, then three sets
// of four 8-byte points, 8 + 3 * 32 = 104.
static_assert(offsetof(Region, slice) == 0 && offsetof(Region, rect) == 8 && offsetof(Region, eRect) == 40 &&
              offsetof(Region, rRect) == 72 && sizeof(Region) == 104);
static_assert(offsetof(RgnSet, count) == 0 && offsetof(RgnSet, regions) == 8);

namespace {

constexpr char kVersion[] = "DvkBarcodeLocate v2.3.0.0";
constexpr char kMarkerFolder[] = "images_DvkBarcodeLocate";
constexpr float kDefaultPower = 1.16f;

struct Module {
    std::mutex lock;
    bool debug = false;
    dvk::FixedPath debugFolder;
    unsigned counter = 0;
    // Indexed by barcodeType. Negative means compression is off; the enabling export never stores
    // a negative value, so the two states cannot be confused.
    float power[2] = {-1.0f, -1.0f};
};

// Never destroyed: a decoder may still release its work at process exit,
// after this library's own destructors have run.
Module &module()
{
    alignas(Module) static unsigned char storage[sizeof(Module)];
    static Module &m = *new (storage) Module;
    return m;
}

// Runs when the library is loaded. Its own address serves to find the library's folder, and debug
// output is on only if the marker folder exists there at that moment.
__attribute__((constructor)) void locateAttach()
{
    Module &m = module();
    m.debugFolder.set(dvk::moduleFolder(reinterpret_cast<const void *>(&locateAttach)) + "/" + kMarkerFolder);
    m.debug = dvk::isFolder(m.debugFolder);
    m.counter = 0;
}

// Exact matches only: 200 dpi is 200 / 0.0254 = 7874 pixels per metre, and 7875 is refused.
bool validResolution(int32_t ppm) { return ppm == 3937 || ppm == 7874 || ppm == 11811; }

// The slice as an 8-bit DIB with a grey table; levels stretched to 0..255.
void *sliceDIB(const GreyImage &slice, int32_t xPelsPerMeter, int32_t yPelsPerMeter, int levels)
{
    void *dib = IMGCreateDIB(slice.width, slice.height, 8, xPelsPerMeter, yPelsPerMeter);
    if (!dib)
        return nullptr;
    // Brings the top level to 255: 1 * 255 for two levels, 15 * 17 for sixteen.
    const int scale = levels == 2 ? 255 : levels == 16 ? 17 : 1;
    // Slice rows lie width bytes apart, DIB rows are padded to four bytes: a width of 5 gives a
    // stride of 8. The two offsets must therefore be computed separately.
    const int32_t stride = IMGRowStride(8, slice.width);
    uint8_t *bits = static_cast<uint8_t *>(dib) + IMGBitsOffset(8);
    for (int32_t y = 0; y < slice.height; ++y) {
        // Plain pointers: a byte stored could otherwise alias the slice.
        const uint8_t *__restrict in = &slice.pixels[size_t(y) * size_t(slice.width)];
        uint8_t *__restrict out = bits + size_t(y) * size_t(stride);
        for (int32_t x = 0; x < slice.width; ++x)
            out[x] = uint8_t(in[x] * scale);
    }
    return dib;
}

// Also takes null or a half-built set: count is raised only once a slice exists. The blocks come
// from calloc, hence free and not delete.
void freeSet(RgnSet *set)
{
    if (!set)
        return;
    if (set->regions)
        for (int i = 0; i < set->count && i < DVKBARCODELOCATE_MAX_REGIONS; ++i)
            IMGFreeDIB(set->regions[i].slice);
    free(set->regions);
    free(set);
}

RgnPoint toRgn(dvkloc::Point p) { return RgnPoint{p.x, p.y}; }

int find(const void *dib, int barcodeType, RgnSet **set, int planes)
{
    Module &m = module();
    std::lock_guard<std::mutex> hold(m.lock);
    std::string sub;
    if (m.debug) {
        char name[32];
        snprintf(name, sizeof name, "/c%04u", m.counter);
        sub = std::string(m.debugFolder) + name;
        mkdir(sub.c_str(), 0777);
    }
    // Nothing can be reported without a place for the set. Past this point every failure leaves
    // *set null.
    if (!set)
        return DVKBARCODELOCATE_INVALID_COMMAND;
    *set = nullptr;
    // Regions count rows in stored order, so a top-down DIB stays as it is.
    DibInput in;
    if (!in.adopt(dib, false))
        return DVKBARCODELOCATE_INVALID_COMMAND;
    dib = in.dib();
    const ConstDibView &view = in.view();
    if (view.xPelsPerMeter != view.yPelsPerMeter || !validResolution(view.xPelsPerMeter))
        return DVKBARCODELOCATE_INVALID_COMMAND;
    // This check must also come before the search, because barcodeType indexes m.power there.
    if (barcodeType != DVKBARCODELOCATE_L_SHAPED && barcodeType != DVKBARCODELOCATE_SQUARES)
        return DVKBARCODELOCATE_INVALID_COMMAND;

    RgnSet *result = nullptr;
    // The page's grey image is kept from call to call (up to a bound; calls
    // hold the module's lock): a page-sized block faulted in anew took
    // longer than the search on it.
    // So is the block each region's slice is cut into before it is copied
    // into the region's own DIB.
    static GreyImage grey, slice;
    // Runs on every way out from here on. Being declared after the lock and the adopted DIB, it is
    // destroyed before both, so the static images are tidied while the lock is held. Swapping with
    // an empty vector gives the memory back, which clear() would not: 2480 x 3508 bytes stay, 5000
    // x 4000 go, being over 16 MiB.
    struct Release {
        ~Release()
        {
            grey.borrowed = nullptr;
            for (GreyImage *g : {&grey, &slice})
                if (g->pixels.capacity() > (size_t(16) << 20))
                    std::vector<uint8_t>().swap(g->pixels);
        }
    } release;
    try {
        if (!IMGViewFromBMP(dib, grey))
            return DVKBARCODELOCATE_INVALID_COMMAND;
        result = static_cast<RgnSet *>(calloc(1, sizeof(RgnSet)));
        if (!result)
            return DVKBARCODELOCATE_SYSTEM_ERROR;
        // Zeroed, so records past count have a null slice.
        result->regions = static_cast<Region *>(calloc(DVKBARCODELOCATE_MAX_REGIONS, sizeof(Region)));
        if (!result->regions) {
            freeSet(result);
            return DVKBARCODELOCATE_SYSTEM_ERROR;
        }
        std::vector<dvkloc::Candidate> found;
        try {
            found = dvkloc::search(grey, dvkloc::paramsFor(barcodeType, planes, m.power[barcodeType], grey));
        } catch (const std::bad_alloc &) {
            found.clear();  // memory ran out inside the search: no regions
        }
        for (const auto &c : found) {
            if (result->count >= DVKBARCODELOCATE_MAX_REGIONS)
                break;
            // Three corners fix the parallelogram. A candidate that fails here or below takes no
            // record, leaving room for a later one.
            if (!dvkloc::cutSlice(grey, c.eRect.p[0], c.eRect.p[1], c.eRect.p[2], slice))
                continue;
            void *sliceDib = sliceDIB(slice, view.xPelsPerMeter, view.yPelsPerMeter, grey.levels);
            if (!sliceDib)
                continue;
            Region &r = result->regions[result->count++];
            r.slice = sliceDib;
            const dvkloc::Quad rr = dvkloc::inSliceFrame(c.rect, c.eRect);
            for (int i = 0; i < 4; ++i) {
                r.rect[i] = toRgn(c.rect.p[i]);
                r.eRect[i] = toRgn(c.eRect.p[i]);
                r.rRect[i] = toRgn(rr.p[i]);
            }
        }
    } catch (const std::bad_alloc &) {
        // result is still null if the grey conversion was what ran out of memory.
        freeSet(result);
        return DVKBARCODELOCATE_SYSTEM_ERROR;
    }
    // The number is used up only by a search that ran to its end, so a refused call leaves it, and
    // its debug folder name, to the next.
    const unsigned call = m.counter++;
    if (result->count == 0) {
        freeSet(result);
        return DVKBARCODELOCATE_NOT_FOUND;
    }
    if (m.debug)
        for (int i = 0; i < result->count; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/slice_%04u_%02d.bmp", call, i);
            IMGWriteBMP((sub + name).c_str(), result->regions[i].slice);
        }
    *set = result;
    return DVKBARCODELOCATE_OK;
}

}  // namespace

extern "C" {

// The text has 25 characters, 26 with its NUL.
DVKBARCODELOCATE_API int DVKBARCODELOCATE_GetVersion(char *buffer, unsigned length)
{
    std::lock_guard<std::mutex> hold(module().lock);
    return dvk::copyVersion(kVersion, buffer, length, 26);
}

DVKBARCODELOCATE_API int DVKBARCODELOCATE_Find(const void *dib, int barcodeType, RgnSet **set)
{
    return find(dib, barcodeType, set, 8);
}

DVKBARCODELOCATE_API int DVKBARCODELOCATE_FindHV(const void *dib, int barcodeType, RgnSet **set)
{
    return find(dib, barcodeType, set, 4);
}

// Clearing the caller's pointer makes a second call on it harmless.
DVKBARCODELOCATE_API int DVKBARCODELOCATE_FreeRgnSet(RgnSet **set)
{
    std::lock_guard<std::mutex> hold(module().lock);
    if (set && *set) {
        freeSet(*set);
        *set = nullptr;
    }
    return DVKBARCODELOCATE_OK;
}

// Applies to all later searches for that type, in whichever thread. Zero is stored as given; only
// negative powers become 1.16.
DVKBARCODELOCATE_API int DVKBARCODELOCATE_EnablePowerCompr(int barcodeType, float power)
{
    Module &m = module();
    std::lock_guard<std::mutex> hold(m.lock);
    if (barcodeType != 0 && barcodeType != 1)
        return DVKBARCODELOCATE_INVALID_COMMAND;
    m.power[barcodeType] = power < 0.0f ? kDefaultPower : power;
    return DVKBARCODELOCATE_OK;
}

DVKBARCODELOCATE_API int DVKBARCODELOCATE_DisablePowerCompr(int barcodeType)
{
    Module &m = module();
    std::lock_guard<std::mutex> hold(m.lock);
    if (barcodeType != 0 && barcodeType != 1)
        return DVKBARCODELOCATE_INVALID_COMMAND;
    m.power[barcodeType] = -1.0f;
    return DVKBARCODELOCATE_OK;
}

}  // extern "C"
