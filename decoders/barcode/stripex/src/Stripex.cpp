// libStripex.so: exports, window arithmetic, the decode driver and the
// localisation of bar-like areas.
#include "Stripex.h"

#include "DvkModuleFolder.h"
#include "QxWin.h"
#include "StripexBounds.h"
#include "StripexDecoders.h"
#include "StripexLocalize.h"
#include "StripexScan.h"
#include "imagelayer/DvkImageLayer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static_assert(sizeof(BarRegion) == 16, "BarRegion is four ints");

namespace {

constexpr const char *VERSION_TEXT = "Stripex.dll  --  Version 2.4.0.0";
constexpr int SLICE_ROWS = BAR_MAX_HEIGHT;
constexpr int SLICE_COLUMNS = BAR_MAX_WIDTH;
using stripex::bounds::DECODE_CELL_SHARE;
using stripex::bounds::MAX_THRESHOLD_STEPS_PER_PAGE;

// Module state: never destroyed, so nothing runs at unload.
struct Module {
    dvk::FixedPath folder;
    dvk::FixedPath debugFolder;
    bool debug = false;
    int counter = 0;
    // One call at a time: `busy` guarded by `lock`, waited for on `freed`.
    std::mutex lock;
    std::condition_variable freed;
    bool busy = false;
    // The work area: binarised rows, their edges and edge counts of one slice.
    uint8_t binary[SLICE_ROWS][SLICE_COLUMNS];
    int32_t edges[SLICE_ROWS][stripex::MAX_EDGES];
    int32_t counts[SLICE_ROWS];
};
alignas(Module) unsigned char moduleStorage[sizeof(Module)];
Module *module = nullptr;

__attribute__((constructor)) void stripexLoad()
{
    module = new (moduleStorage) Module();
    module->folder.set(dvk::moduleFolder(reinterpret_cast<const void *>(&stripexLoad)));
    const std::string marker = std::string(module->folder) + "/Images_Stripex";
    struct stat st {};
    module->debug = stat(marker.c_str(), &st) == 0;
    module->debugFolder.set(marker);
    module->counter = 0;
}

// Holds the module for one export, or fails after the kit's 5 s wait.
class Busy {
public:
    // The wait is on the system clock: the sanitizers know its timed wait.
    Busy()
    {
        std::unique_lock<std::mutex> hold(module->lock);
        held_ = module->freed.wait_until(hold, std::chrono::system_clock::now() + std::chrono::milliseconds(5000),
                                         [] { return !module->busy; });
        if (held_)
            module->busy = true;
    }
    ~Busy()
    {
        if (!held_)
            return;
        {
            std::lock_guard<std::mutex> hold(module->lock);
            module->busy = false;
        }
        module->freed.notify_one();
    }
    bool held() const { return held_; }

private:
    bool held_;
};

// Rows are read in stored order: a bar code reads the same either way up,
// and windows and regions count rows that way.
bool checkDib(const void *dib, DibInput &in, ConstDibView &view)
{
    if (!dib || !in.adopt(dib, false))
        return false;
    view = in.view();
    const int32_t rx = view.xPelsPerMeter, ry = view.yPelsPerMeter;
    return rx == ry && (rx == 3937 || rx == 7874 || rx == 11811);
}

BarRegion *newList(size_t records)
{
    return static_cast<BarRegion *>(GlobalAlloc(GPTR, records * sizeof(BarRegion)));
}

int dpiOf(int32_t pelsPerMeter) { return pelsPerMeter == 3937 ? 100 : pelsPerMeter == 7874 ? 200 : 300; }

// Integer part of v x dpi / d; false when it does not fit an int.
bool toPixels(int v, int unit, int dpi, int64_t &pixels)
{
    const double d = (unit & 0xFFFF) == 1 ? 1.0 : 25.4;
    const double p = std::trunc(double(v) * dpi / d);
    if (p > INT_MAX || p < INT_MIN)
        return false;
    pixels = int64_t(p);
    return true;
}

}  // namespace

namespace stripex {

// The window of a call in pixels; false when it starts outside the image
// or a value overflows.
bool windowRegion(const ConstDibView &view, int unit, int pos_x, int pos_y, int sizeW, int sizeH, BarRegion &region)
{
    const int dx = dpiOf(view.xPelsPerMeter), dy = dpiOf(view.yPelsPerMeter);
    int64_t x = 40, y = 40, w = view.width, h = view.height;
    if (pos_x >= 0 && !toPixels(pos_x, unit, dx, x))
        return false;
    if (x >= view.width)
        return false;
    if (pos_y >= 0 && !toPixels(pos_y, unit, dy, y))
        return false;
    if (y >= view.height)
        return false;
    if (sizeW >= 0) {
        if (!toPixels(sizeW, unit, dx, w))
            return false;
        w += 40;
        if (w > INT_MAX)
            return false;
    }
    w = std::min<int64_t>(std::min<int64_t>(w, BAR_MAX_WIDTH), view.width - x);
    if (sizeH >= 0 && !toPixels(sizeH, unit, dy, h))
        return false;
    h = std::min<int64_t>(std::min<int64_t>(h, BAR_MAX_HEIGHT), view.height - y);
    if (w <= 0 || h <= 0)
        return false;
    region = BarRegion{int32_t(view.width - x - w), int32_t(y), int32_t(w), int32_t(h)};
    return true;
}

// The edges of one row of cells in scan order: the cells after which the
// class changes (light: above the threshold), from the first fall on.  The
// classes are taken 16 cells at a time into bit words, and the changes are
// the set bits of a word against itself shifted by one.
void rowEdges(const uint8_t *cells, int width, int threshold, uint8_t *binary, int32_t *edges, int32_t &count)
{
    uint64_t light[BAR_MAX_WIDTH / 64 + 1] = {};
    int c = 0;
#ifdef __SSE2__
    // Unsigned "above" as a signed compare with the top bits flipped.
    const __m128i flip = _mm_set1_epi8(char(0x80));
    const __m128i limit = _mm_set1_epi8(char(threshold ^ 0x80));
    const __m128i one = _mm_set1_epi8(1);
    for (; c + 16 <= width; c += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + c));
        const __m128i above = _mm_cmpgt_epi8(_mm_xor_si128(p, flip), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(binary + c), _mm_and_si128(above, one));
        light[c >> 6] |= uint64_t(unsigned(_mm_movemask_epi8(above))) << (c & 63);
    }
#endif
    for (; c < width; ++c) {
        const bool above = cells[c] > threshold;
        binary[c] = uint8_t(above);
        light[c >> 6] |= uint64_t(above) << (c & 63);
    }
    // A row that starts dark begins with a rise, which is no edge.
    bool rise = width > 0 && !(light[0] & 1);
    int n = 0;
    const int words = (width + 63) / 64;
    for (int w = 0; w < words && n < MAX_EDGES; ++w) {
        const uint64_t next = (light[w] >> 1) | (w + 1 < words ? light[w + 1] << 63 : 0);
        uint64_t changes = light[w] ^ next;
        const int cellsLeft = width - 1 - 64 * w;  // cells c with c + 1 < width
        if (cellsLeft < 64)
            changes &= cellsLeft > 0 ? (uint64_t(1) << cellsLeft) - 1 : 0;
        while (changes && n < MAX_EDGES) {
            const int bit = __builtin_ctzll(changes);
            changes &= changes - 1;
            if (rise) {
                rise = false;
                continue;
            }
            edges[n++] = 64 * w + bit;
        }
    }
    count = n;
}

namespace {

void findEdges(const std::vector<uint8_t> &cells, int width, int height, int threshold)
{
    for (int r = 0; r < height; ++r)
        rowEdges(cells.data() + size_t(r) * size_t(width), width, threshold, module->binary[r], module->edges[r],
                 module->counts[r]);
}

int decodeRows(int type, int firstRow, int rowCount, int cutOutWidth, int height, char *text, int size, int32_t xPelsPerMeter)
{
    EdgeRows rows;
    rows.edges = &module->edges[firstRow][0];
    rows.counts = &module->counts[firstRow];
    rows.rows = rowCount;
    rows.above = firstRow;
    rows.below = height - firstRow - rowCount;
    rows.width = cutOutWidth;
    switch (type) {
    case BAR_TYPE_I2OF5: return decodeInterleaved2of5(rows, text, size);
    case BAR_TYPE_CODE39: return decodeCode39(rows, text, size, xPelsPerMeter);
    case BAR_TYPE_CODE128: return decodeCode128(rows, text, size, false);
    case BAR_TYPE_EAN13: return decodeEan13(rows, text, size);
    case BAR_TYPE_GS1_128: return decodeCode128(rows, text, size, true);
    default: return 1;
    }
}

// One threshold step over the slice's cells in scan order: 0 and the text
// when a row reads.
int tryThreshold(const std::vector<uint8_t> &cells, int width, int height, int threshold, int type, char *text,
                 int size, int32_t xPelsPerMeter, bool localised)
{
    findEdges(cells, width, height, threshold);
    int most = 0;
    for (int r = 0; r < height; ++r)
        most = std::max(most, int(module->counts[r]));
    if (most == 0)
        return 1;
    int first = -1, last = -1;
    for (int r = 0; r < height; ++r)
        if (module->counts[r] >= most / 2) {
            if (first < 0)
                first = r;
            last = r;
        }
    return decodeRows(type, first, last - first + 1, localised ? width : 0, height, text, size, xPelsPerMeter);
}

// Every inner pixel pushed away from its 3 x 3 maximum.
std::vector<uint8_t> contrastFilter(const std::vector<uint8_t> &p, int width, int height)
{
    std::vector<uint8_t> out = p;
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            int m = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    m = std::max<int>(m, p[size_t(y + dy) * size_t(width) + size_t(x + dx)]);
            const int v = p[size_t(y) * size_t(width) + size_t(x)];
            const double f = std::trunc(v - 0.45 * (m - v) + 0.5);
            out[size_t(y) * size_t(width) + size_t(x)] = uint8_t(std::max(0.0, f));
        }
    return out;
}

void writeParameters(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH, int type, int maxBuffer,
                     const char *text)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/parameters_%04d.txt", module->debugFolder.c_str(), module->counter);
    FILE *f = fopen(path, "wt");
    if (!f)
        return;
    fprintf(f, "%s\n", VERSION_TEXT);
    fprintf(f, "\n");
    fprintf(f, "pBMP = %lx (hex)\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pBMP)));
    fprintf(f, "unit = %d\n", unit);
    fprintf(f, "pos_x = %d\n", pos_x);
    fprintf(f, "pos_y = %d\n", pos_y);
    fprintf(f, "sizeW = %d\n", sizeW);
    fprintf(f, "sizeH = %d\n", sizeH);
    fprintf(f, "barcodeType = %d\n", type);
    fprintf(f, "maxBufferSize = %d\n", maxBuffer);
    fprintf(f, "mszCodeline = %lx (hex)\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(text)));
    fclose(f);
}

// One more text into the caller's buffer, each closed by a NUL, as far as
// its room goes.
void appendText(char *text, int &position, int &available, const char *reading)
{
    if (available < 1)
        return;
    const int len = std::min<int>(int(strlen(reading)), available - 1);
    memcpy(text + position, reading, size_t(len));
    text[position + len] = '\0';
    position += len + 1;
    available -= len + 1;
}

// The symbols the scan lines read, handed out as the decode driver hands
// out the areas that read.
int handOut(const std::vector<ScanReading> &found, BarRegion *list, int maxBufferSize, char *text, int &direction)
{
    int position = 0;
    int available = maxBufferSize - 2;
    for (size_t i = 0; i < found.size(); ++i) {
        appendText(text, position, available, found[i].text.c_str());
        list[i] = found[i].region;
    }
    direction = found[0].reversed ? 2 : 1;
    list[found.size()] = BarRegion{0, 0, 0, 0};
    text[position] = '\0';
    text[position + 1] = '\0';
    return BAR_OK;
}

// The decode driver over a region list (owned here until handed out).
// Localised lists are read within the page's bounds on threshold steps
// and on the cells they binarise.
int decodeList(const void *pBMP, const ConstDibView &view, BarRegion *list, int type, int maxBufferSize, char *text,
               int &direction, bool localised)
{
    const double cellBudget = localised ? DECODE_CELL_SHARE * double(view.width) * double(view.height) : 0;
    double cells = 0;
    int position = 0;
    int available = maxBufferSize - 2;
    int decoded = 0;
    std::vector<char> reading(SLICE_COLUMNS + 2);
    const bool empty = list[0].width == 0;
    int steps = 0;
    for (int a = 0; !empty && list[a].height != 0 && steps < MAX_THRESHOLD_STEPS_PER_PAGE; ++a) {
        const BarRegion area = list[a];
        void *slice = IMGCropDIB(pBMP, area.x, area.y, area.width, area.height);
        if (!slice)
            return BAR_NO_MEMORY;
        if (module->debug) {
            char path[4200];
            snprintf(path, sizeof path, "%s/slice_%04d_%02d.bmp", module->debugFolder.c_str(), module->counter, a);
            IMGWriteBMP(path, slice);
        }
        if (view.bitsPerPixel == 24 || view.bitsPerPixel == 32) {
            void *grey = IMGConvertToGrey8(slice);
            IMGFreeDIB(slice);
            if (!grey)
                return BAR_NO_MEMORY;
            slice = grey;
        }
        ConstDibView sv;
        IMGCheckDIB(slice, sv);
        std::vector<uint8_t> pixels(size_t(sv.width) * size_t(sv.height));
        for (int y = 0; y < sv.height; ++y)
            for (int x = 0; x < sv.width; ++x)
                pixels[size_t(y) * size_t(sv.width) + size_t(x)] =
                    IMGReadLevel(sv.data + size_t(y) * size_t(sv.stride), sv.bitsPerPixel, x);
        const int depth = sv.bitsPerPixel;
        IMGFreeDIB(slice);

        int lo = 0, hi = 0, step = 1;
        if (depth == 4)
            lo = 2, hi = 8;
        else if (depth == 8)
            lo = 50, hi = 130, step = 10;
        bool read = false;
        bool reversedRead = false;
        std::vector<uint8_t> mirrored;
        for (int pass = 0; pass < 2 && !read && steps < MAX_THRESHOLD_STEPS_PER_PAGE; ++pass) {
            if (pass == 1) {
                if (depth == 1)
                    break;
                pixels = contrastFilter(pixels, sv.width, sv.height);
            }
            for (int dir = 0; dir < 2 && !read; ++dir) {
                // The reversed direction reads every row from its last column.
                if (dir == 1) {
                    mirrored.resize(pixels.size());
                    for (int y = 0; y < sv.height; ++y)
                        std::reverse_copy(pixels.begin() + std::ptrdiff_t(y) * sv.width,
                                          pixels.begin() + std::ptrdiff_t(y + 1) * sv.width,
                                          mirrored.begin() + std::ptrdiff_t(y) * sv.width);
                }
                const std::vector<uint8_t> &scan = dir == 1 ? mirrored : pixels;
                for (int t = lo; t <= hi && !read && steps++ < MAX_THRESHOLD_STEPS_PER_PAGE; t += step) {
                    const double stepCells = double(sv.width) * double(sv.height);
                    if (localised && cells + stepCells > cellBudget) {
                        steps = MAX_THRESHOLD_STEPS_PER_PAGE;
                        break;
                    }
                    cells += stepCells;
                    if (tryThreshold(scan, sv.width, sv.height, t, type, reading.data(), int(reading.size()),
                                     view.xPelsPerMeter, localised) == 0) {
                        read = true;
                        reversedRead = dir == 1;
                    }
                }
            }
        }
        if (!read)
            continue;
        appendText(text, position, available, reading.data());
        list[decoded] = area;
        if (decoded == 0)
            direction = reversedRead ? 2 : 1;
        ++decoded;
    }
    list[decoded] = BarRegion{0, 0, 0, 0};
    text[position] = '\0';
    text[position + 1] = '\0';
    return decoded ? BAR_OK : BAR_NOTHING_DECODED;
}

}  // namespace
}  // namespace stripex

using namespace stripex;

extern "C" {

STRIPEX_API int BAR_DecodeImageEx(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                  int barcodeType, int maxBufferSize, char *mszCodeline, BarRegion **regions,
                                  int *direction)
{
    if (regions)
        *regions = nullptr;
    int dir = 0;
    Busy busy;
    if (!busy.held())
        return BAR_BUSY;
    if (module->debug)
        writeParameters(pBMP, unit, pos_x, pos_y, sizeW, sizeH, barcodeType, maxBufferSize, mszCodeline);
    if (maxBufferSize - 2 < 2 || !mszCodeline)
        return BAR_NO_MEMORY;
    ConstDibView view;
    DibInput in;
    if (!checkDib(pBMP, in, view))
        return BAR_BAD_IMAGE;
    BarRegion *list = nullptr;
    std::vector<ScanReading> scanned;
    std::vector<BarPlace> places;
    bool gated = false, localised = false;
    if (pos_x == -1 && pos_y == -1 && sizeW == -1 && sizeH == -1) {
        list = newList(2);
        if (list)
            list[0] = BarRegion{0, 0, std::min(view.width, BAR_MAX_WIDTH), std::min(view.height, BAR_MAX_HEIGHT)};
    } else if (pos_x == 0 && pos_y == 0 && sizeW == 0 && sizeH == 0) {
        // Rows across the page first: most symbols read there at a small
        // part of the localisation's cost; the localisation reads the rest.
        if (scanLinesFirst && !module->debug) {
            try {
                scanned = scanLines(view, barcodeType, &places);
                gated = true;
            } catch (const std::bad_alloc &) {
                scanned.clear();
            }
        }
        localised = scanned.empty();
        list = scanned.empty() ? localizeRegions(in.dib(), barcodeType, newList, gated ? &places : nullptr)
                               : newList(scanned.size() + 1);
    } else {
        BarRegion window{};
        if (!windowRegion(view, unit, pos_x, pos_y, sizeW, sizeH, window))
            return BAR_BAD_IMAGE;
        list = newList(2);
        if (list)
            list[0] = window;
    }
    if (!list)
        return BAR_BAD_IMAGE;
    int result = BAR_NO_MEMORY;
    try {
        result = scanned.empty() ? decodeList(in.dib(), view, list, barcodeType, maxBufferSize, mszCodeline, dir, localised)
                                 : handOut(scanned, list, maxBufferSize, mszCodeline, dir);
    } catch (const std::bad_alloc &) {
        result = BAR_NO_MEMORY;
    }
    ++module->counter;
    if (result == BAR_NO_MEMORY) {
        GlobalFree(list);
        return result;
    }
    if (direction)
        *direction = dir;
    if (regions)
        *regions = list;
    else
        GlobalFree(list);
    return result;
}

STRIPEX_API int BAR_DecodeImage(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                int barcodeType, int maxBufferSize, char *mszCodeline, int *direction)
{
    return BAR_DecodeImageEx(pBMP, unit, pos_x, pos_y, sizeW, sizeH, barcodeType, maxBufferSize, mszCodeline, nullptr,
                             direction);
}

STRIPEX_API int BAR_DecodeFileBmpEx(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                    int barcodeType, char *mszCodeline, BarRegion **regions)
{
    int direction = 0;
    return BAR_DecodeImageEx(pBMP, unit, pos_x, pos_y, sizeW, sizeH, barcodeType, 512, mszCodeline, regions,
                             &direction);
}

STRIPEX_API int BAR_DecodeFileBmp(const void *pBMP, int unit, int pos_x, int pos_y, int sizeW, int sizeH,
                                  int barcodeType, char *mszCodeline)
{
    return BAR_DecodeFileBmpEx(pBMP, unit, pos_x, pos_y, sizeW, sizeH, barcodeType, mszCodeline, nullptr);
}

STRIPEX_API int BAR_FreeRegion(void *list)
{
    if (!list || GlobalFree(list) != nullptr)
        return BAR_NO_MEMORY;
    return BAR_OK;
}

STRIPEX_API int BAR_GetVersion(char *buffer, int length)
{
    // Only the low 16 bits of the length count.
    const unsigned room = unsigned(length) & 0xFFFFu;
    if (!buffer || room == 0)
        return 4;
    const size_t textBytes = strlen(VERSION_TEXT) + 1;
    if (room > 35) {
        memcpy(buffer, VERSION_TEXT, textBytes);
        return 0;
    }
    const size_t n = std::min<size_t>(room - 1, textBytes - 1);
    memcpy(buffer, VERSION_TEXT, n);
    buffer[n] = '\0';
    return 4;
}

STRIPEX_API BarRegion *BAR_LocalizeRegionEx(const void *pBMP, int barcodeType)
{
    Busy busy;
    if (!busy.held())
        return nullptr;
    ConstDibView view;
    DibInput in;
    if (!checkDib(pBMP, in, view))
        return nullptr;
    return localizeRegions(in.dib(), barcodeType, newList);
}

STRIPEX_API BarRegion *BAR_LocalizeRegion(const void *pBMP) { return BAR_LocalizeRegionEx(pBMP, -1); }

}  // extern "C"
