// Image tasks: cut, ultraviolet merges, region filter, smoothing and the
// image-quality analysis.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Dib.h"
#include "services/QxTrace.h"
#include "TaskPixkit.h"
#include "Tasks.h"

using namespace qx::img;

namespace {

// Cuts rectangles out of bitmaps, blends an 8-bit ultraviolet image into a colour or grey one,
// filters a region with a small kernel, and hands smoothing and quality analysis to outside
// libraries. The cut, the merges and the filter check their arguments, allocate a new block, fill
// it from the unchanged source and store it in the caller's result as the last step. Both merges
// run through one loop and differ only in the function that mixes two levels. The filter borrows
// the merges' layout helper and starts from a full copy of the image.
bool BitAt(const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Two pixels share a byte, the even one in the high half: x = 5 reads byte 2 and keeps its low
// four bits.
uint8_t NibbleAt(const uint8_t *row, int32_t x) { return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; }

// One row of a 1- or 4-bit cut, pixel by pixel so that an offset inside a
// byte keeps every pixel where it was; whole bytes go by memcpy.
void CopyPackedRow(const uint8_t *src, uint8_t *dst, int32_t x, int32_t width, int32_t bits) {
    const int32_t perByte = 8 / bits;
    // A plain byte copy works only when the cut starts on a byte edge and fills its last byte. At
    // 1 bit, x = 16 and width 24 copy three bytes from byte 2 on; width 10 must take the loop,
    // because 10 / 8 would drop two pixels.
    if (x % perByte == 0 && width % perByte == 0) {
        std::memcpy(dst, src + x / perByte, size_t(width / perByte));
        return;
    }
    // The loop only ORs bits in, so the target row has to be zero beforehand. At 1 bit with x = 3,
    // source pixel 3 lands in the top bit of target byte 0.
    for (int32_t i = 0; i < width; ++i) {
        if (bits == 1) {
            if (BitAt(src, x + i))
                dst[i >> 3] |= uint8_t(0x80 >> (i & 7));
        } else {
            const uint8_t level = NibbleAt(src, x + i);
            dst[i >> 1] |= (i & 1) ? level : uint8_t(level << 4);
        }
    }
}

}  // namespace

// ---- cut -----------------------------------------------------------------------------

int32_t WmCutImage(CutRecord *r) {
    if (!r || !r->hImage || !r->result)
        return kReplyNoImage;
    const DibView src = DibViewOf(r->hImage);
    if (!src)
        return kReplyNoImage;
    const int32_t bits = src.bitsPerPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return 0;
    // Drivers call this too; a rectangle outside the source would read
    // beyond its rows.
    if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || r->x > src.width - r->width ||
        r->y > src.height - r->height)
        return kReplyCutOutside;
    // The range test above subtracts the size from the image instead of adding it to the position,
    // so a huge x or y cannot overflow. In a source 100 pixels wide, a cut of width 40 may start
    // at x = 60 at the latest.
    HGLOBAL cut = AllocateDib(bits, r->width, r->height, 0);
    if (!cut)
        return kReplyNoMemory;
    const DibView dst = DibViewOf(cut);
    for (int32_t row = 0; row < r->height; ++row) {
        const uint8_t *from = src.row(r->y + row);
        uint8_t *to = dst.row(row);
        // Below 8 bits a pixel has no byte address of its own. From 8 bits on, x is scaled to
        // bytes: at 24 bits, x = 10 starts at byte 30.
        if (bits < 8)
            CopyPackedRow(from, to, r->x, r->width, bits);
        else
            std::memcpy(to, from + size_t(r->x) * size_t(bits / 8), size_t(r->width) * size_t(bits / 8));
    }
    // The exports turn millimetres and inches into pixels from these fields, so the cut must carry
    // the source's resolution to be measured correctly later.
    DibHeader(cut)->biXPelsPerMeter = DibHeader(r->hImage)->biXPelsPerMeter;
    DibHeader(cut)->biYPelsPerMeter = DibHeader(r->hImage)->biYPelsPerMeter;
    *r->result = cut;
    return 0;
}

// ---- merges with ultraviolet ---------------------------------------------------------

namespace {

// A new block laid out as `first` (header and palette copied, pixels zero).
HGLOBAL CopyLayout(HANDLE first, const DibView &v) {
    const size_t header = DibHeaderBytes(v.bitsPerPixel);
    // GPTR gives fixed, zeroed memory, so the handle is also the address of the header. The caller
    // owns the block.
    HGLOBAL out = GlobalAlloc(GPTR, header + v.pixelBytes() + kDibSpareBytes);
    if (out)
        std::memcpy(out, first, header);
    return out;
}

// The ultraviolet level under pixel (x, row) of the first image; images
// of other sizes meet on their common rectangle and give 0 outside it.
uint8_t UvAt(const DibView &uv, int32_t x, int32_t row) {
    return x < uv.width && row < uv.height ? uv.row(row)[x] : 0;
}

// The result takes its size and palette from the first image; the ultraviolet one only supplies
// levels. mix is called once per byte, so all three channels of a colour pixel meet the same
// ultraviolet level.
template <class Mix>
int32_t Merge(HANDLE first, int32_t firstBits, int32_t bytesPerPixel, HANDLE ultraviolet, HANDLE *result, Mix mix) {
    if (!first || !ultraviolet || !result)
        return kReplyNoImage;
    const DibView a = DibViewOf(first);
    const DibView uv = DibViewOf(ultraviolet);
    if (!a || !uv || a.bitsPerPixel != firstBits || uv.bitsPerPixel != 8)
        return kReplyWrongDepth;
    HGLOBAL out = CopyLayout(first, a);
    if (!out)
        return kReplyNoMemory;
    const DibView o = DibViewOf(out);
    for (int32_t row = 0; row < a.height; ++row) {
        const uint8_t *in = a.row(row);
        uint8_t *to = o.row(row);
        for (int32_t x = 0; x < a.width; ++x) {
            const uint8_t u = UvAt(uv, x, row);
            for (int32_t b = 0; b < bytesPerPixel; ++b)
                to[x * bytesPerPixel + b] = mix(in[x * bytesPerPixel + b], u);
        }
    }
    *result = out;
    return 0;
}

// Only the upper end is pinned, so the argument must not be negative. The merges add non-negative
// terms, at most 63 + 4 * 255 = 1083.
uint8_t Cap(int32_t v) { return uint8_t(std::min(v, 255)); }

}  // namespace

// Half the colour plus the ultraviolet level, if that lies strictly above the threshold. With
// threshold 100, c = 200 and u = 180 give 100 + 180 = 280, stored as 255; u = 100 adds nothing.
int32_t WmMergeImageColorAndUV(HANDLE colour, HANDLE ultraviolet, int32_t, float threshold, HANDLE *result) {
    return Merge(colour, 24, 3, ultraviolet, result, [threshold](uint8_t c, uint8_t u) {
        return Cap(c / 2 + (float(u) > threshold ? u : 0));
    });
}

// A quarter of the grey plus the gained ultraviolet level. With threshold 20, g = 200 and u = 30
// give 50 + 120 = 170 in mode 1 and 50 + 30 = 80 in other modes.
int32_t WmMergeImageGrayAndUV(HANDLE grey, HANDLE ultraviolet, int32_t mergeMode, float threshold, HANDLE *result) {
    const int32_t gain = mergeMode == 1 ? 4 : 1;
    return Merge(grey, 8, 1, ultraviolet, result, [threshold, gain](uint8_t g, uint8_t u) {
        return Cap(g / 4 + (float(u) > threshold ? gain * u : 0));
    });
}

// ---- region spatial filter -----------------------------------------------------------

namespace {

// A radius of 1 uses only the first nine weights, packed three to a row; the array has room for
// radius 2.
struct Kernel {
    int radius;
    double weights[25];  // (2 radius + 1)^2, rows as stored
    double divisor;
    bool invert;
};

// The entry points into a static table and must not be freed. In type 1 the weights add up to 2,
// matching the divisor, so a flat area of 100 stays 100 before the inversion makes it 155.
const Kernel *KernelOf(int16_t type) {
    static const Kernel kKernels[5] = {
        {1, {-1, 0, 1, -3, 0, 3, -1, 0, 1}, 2, false},
        {1, {-1, -1, -1, -1, 10, -1, -1, -1, -1}, 2, true},
        {1, {0.0113, 0.0838, 0.0113, 0.0838, 0.6193, 0.0838, 0.0113, 0.0838, 0.0113}, 1, true},
        {2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 25, false},
        {1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, false},
    };
    return type >= 0 && type <= 4 ? &kKernels[type] : nullptr;
}

}  // namespace

int32_t WmRegionSpatialFilter(HANDLE image, int16_t x0, int16_t y0, int16_t width, int16_t height, int16_t type,
                              HANDLE *result) {
    if (!image || !result)
        return kReplyNoImage;
    const Kernel *k = KernelOf(type);
    if (!k)
        return kTaskFilterType;
    const DibView src = DibViewOf(image);
    if (!src || src.bitsPerPixel != 8)
        return kReplyWrongDepth;
    HGLOBAL out = CopyLayout(image, src);
    if (!out)
        return kReplyNoMemory;
    const DibView dst = DibViewOf(out);
    std::memcpy(dst.data, src.data, src.pixelBytes());
    // The centres run to width - 2 and height - 2 of the region; the
    // region is clipped to the image and the neighbourhood of an edge pixel
    // repeats the edge, so nothing outside the rows is read.
    const int32_t left = std::max<int32_t>(0, x0), top = std::max<int32_t>(0, y0);
    // The sum is made in 32 bits because two int16_t values can exceed that type. With x0 = 3 and
    // width 100 the last centre is 101, or the last column if the image ends sooner.
    const int32_t right = std::min<int32_t>(src.width - 1, int32_t(x0) + width - 2);
    const int32_t bottom = std::min<int32_t>(src.height - 1, int32_t(y0) + height - 2);
    // An empty region is no error: the result is then a plain copy of the image.
    if (left <= right && top <= bottom) {
        const int32_t cols = right - left + 1;
        std::vector<uint8_t> scratch(size_t(cols) * size_t(bottom - top + 1));
        const int r = k->radius, side = 2 * r + 1;
        for (int32_t y = top; y <= bottom; ++y) {
            for (int32_t x = left; x <= right; ++x) {
                double sum = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    const uint8_t *row = src.row(std::clamp(y + dy, 0, src.height - 1));
                    for (int dx = -r; dx <= r; ++dx)
                        sum += k->weights[(dy + r) * side + dx + r] * row[std::clamp(x + dx, 0, src.width - 1)];
                }
                // Gradient kernels give negative sums for edges in one direction; fabs makes both
                // directions count alike. With invert, a v of 200 becomes 255 - 200 = 55.
                const double v = std::fabs(sum / k->divisor);
                scratch[size_t(y - top) * size_t(cols) + size_t(x - left)] =
                    k->invert ? uint8_t(~int64_t(v)) : uint8_t(std::min(v, 255.0));
            }
        }
        for (int32_t y = top; y <= bottom; ++y)
            std::memcpy(dst.row(y) + left, &scratch[size_t(y - top) * size_t(cols)], size_t(cols));
    }
    *result = out;
    return 0;
}

// ---- outside libraries ----------------------------------------------------------------

using SmoothingFn = int32_t (*)(HANDLE, int32_t, HANDLE *);
using IqaFileFn = int32_t (*)(int32_t, HANDLE, HANDLE, const char *, const char *);
using IqaMemoryFn = int32_t (*)(int32_t, HANDLE, HANDLE, void *, int32_t, void *, int32_t);

// The library's own reply goes back unchanged; kTaskNotBound is given only when the entry cannot
// be found.
int32_t WmSmoothingImage(HANDLE image, int32_t parameter, HANDLE *result) {
    auto smooth = BoundEntry<SmoothingFn>(QxLib::DvkSmoothing, "fnDvkSmoothing");
    if (!smooth)
        return kTaskNotBound;
    return smooth(image, parameter, result);
}

// fileFlag 1 sends the file names to the library, other values send the memory buffers with their
// sizes. The two entries take different arguments, so each needs its own function type.
int32_t WmIQAImage(IQARecord *r) {
    if (!r)
        return 0;
    if (r->fileFlag == 1) {
        auto check = BoundEntry<IqaFileFn>(QxLib::DvkIqa, "DVKIQACheckImageIQA");
        return check ? check(r->DocType, r->front, r->rear, r->frontFile, r->rearFile) : 0;
    }
    auto check = BoundEntry<IqaMemoryFn>(QxLib::DvkIqa, "DVKIQACheckImageIQAMemory");
    return check ? check(r->DocType, r->front, r->rear, r->frontBuffer, r->frontSize, r->rearBuffer, r->rearSize)
                 : 0;
}
