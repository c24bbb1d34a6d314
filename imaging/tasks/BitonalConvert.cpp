// Grey to bitonal converters, isolated-pixel clean-up and the bitonal report.
#include "Bitonal.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Dib.h"
#include "DibConvert.h"
#include "services/QxTrace.h"
#include "QxWin.h"

using namespace qx::img;

namespace {

// Blocks of the local-threshold pass: 34 columns by 122 rows.
constexpr int32_t kBlockWidth = 34;
constexpr int32_t kBlockHeight = 122;
// Dark pixels at or below this level do not pull the background estimate.
constexpr int kFilterDarkLevel = 50;
// A pixel turns white only when it exceeds this share of both filtered levels, so a larger value
// leaves more pixels black.
constexpr float kDefaultMargine = 0.91f;

// The leftmost pixel of a byte is its top bit: x = 10 lands in byte 1 with mask 0x20. Bits are
// only switched on here, so passes over one image add up and a later pass cannot take back an
// earlier one's white.
inline void SetWhite(uint8_t *row, int32_t x) { row[x >> 3] |= uint8_t(0x80u >> (x & 7)); }
inline bool IsWhite(const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The source as an 8-bit view; 4 and 24-bit images through a temporary
// copy that the holder frees.
struct GreySource {
    // Set only when Open had to widen the image. The view then points into this block and must not
    // be used once the holder is gone.
    HGLOBAL temp = nullptr;
    DibView view;
    ~GreySource() {
        if (temp)
            GlobalFree(temp);
    }
    // A 1-bit image succeeds without being converted, so a caller that needs 8 bits must still
    // check the depth of the view afterwards.
    int32_t Open(HANDLE source, bool widen) {
        view = DibViewOf(source);
        if (!view)
            return kReplyNoImage;
        if (!widen || view.bitsPerPixel == 8 || view.bitsPerPixel == 1)
            return kReplyOk;
        int rc = kReplyWrongDepth;
        if (view.bitsPerPixel == 4)
            rc = ConvertImage16To256Gray(source, &temp);
        else if (view.bitsPerPixel == 24)
            rc = ConvertImageColorTo256Gray(source, &temp);
        if (rc != kReplyOk)
            return rc;
        view = DibViewOf(temp);
        return view ? kReplyOk : kReplyNoMemory;
    }
};

// New all-black 1-bit image the size of the source, with its resolution.
HGLOBAL NewBitonal(HANDLE source, const DibView &src, DibView &out) {
    const size_t needed = DibHeaderBytes(1) + size_t(DibStride(1, src.width)) * size_t(src.height);
    const size_t third = QxGlobalIsLive(source) ? GlobalSize(source) / 3 : 0;
    // The comparison has to come before the subtraction: the sizes are unsigned, and a third
    // smaller than the need would wrap to a huge spare.
    const size_t spare = std::max(third > needed ? third - needed : 0, kDibSpareBytes);
    HGLOBAL result = AllocateDib(1, src.width, src.height, 200, spare);
    if (!result)
        return nullptr;
    auto *h = DibHeader(result);
    h->biXPelsPerMeter = DibHeader(source)->biXPelsPerMeter;
    h->biYPelsPerMeter = DibHeader(source)->biYPelsPerMeter;
    // Pixels start black; the converters set the white ones.
    const DibView v = DibViewOf(result);
    std::fill(v.data, v.data + v.pixelBytes(), uint8_t(0));
    out = v;
    return result;
}

// The steady clock keeps elapsed times right when the system time is changed during a conversion.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Block starts along one side: steps of `size` while another block still
// fits behind the next one, then one block flush with the far edge.
std::vector<int32_t> TileStarts(int32_t length, int32_t size) {
    // Length 100 with size 34 gives 0, 34 and 66, so columns 66 and 67 belong to two blocks. A
    // length not above the size gives just 0. The size must be positive, or the loop would not
    // advance.
    std::vector<int32_t> starts;
    int32_t s = 0;
    for (;;) {
        starts.push_back(s);
        if (s + size >= length)
            break;
        s = (s + 2 * size < length) ? s + size : length - size;
    }
    return starts;
}

// One pass of the recursive filter over the image in the given direction.
void FilterPass(const DibView &src, const DibView &out, float a, float b, float margine, bool backward) {
    const int32_t w = src.width;
    // Column state sized to the image: no fixed limit on the width.
    std::vector<uint8_t> colIn(size_t(w), 128), colOut(size_t(w), 70);
    // The column state runs on from row to row, while the row state restarts at each row. The
    // backward pass walks both directions in reverse, so the estimates then come from the pixels
    // on the other side.
    for (int32_t k = 0; k < src.height; ++k) {
        const int32_t y = backward ? src.height - 1 - k : k;
        const uint8_t *in = src.row(y);
        uint8_t *o = out.row(y);
        uint8_t rowIn = 128, rowOut = 70;
        for (int32_t j = 0; j < w; ++j) {
            const int32_t x = backward ? w - 1 - j : j;
            const uint8_t v = in[x];
            const uint8_t h = uint8_t(int32_t(a * float(int(rowIn) + v) - b * float(rowOut)));
            const uint8_t c = uint8_t(int32_t(a * float(int(colIn[x]) + v) - b * float(colOut[x])));
            // The pixel has to beat the row estimate and the column estimate. With a = 0.239, b =
            // -0.522 and the starting state 128 and 70, a level of 200 gives an estimate of 114;
            // times 0.91 that is about 104, so the pixel is white.
            if (float(v) > float(h) * margine && float(v) > float(c) * margine)
                SetWhite(o, x);
            rowIn = v;
            colIn[x] = v;
            // A dark pixel still becomes the previous input, but the filter output stays at its
            // last value. Without this a long stroke would pull the estimate down to its own level
            // and its inside would turn white.
            if (v > kFilterDarkLevel) {
                rowOut = h;
                colOut[x] = c;
            }
        }
    }
}

}  // namespace

// Pulls dark and light apart while keeping their order: 104 becomes 52, 105 becomes 157, and from
// 170 upwards the result is 255.
int32_t StretchGreyLevel(int32_t level) {
    if (level <= 104)
        return level >> 1;
    const double v = double(level) * 1.5;
    return v > 255.0 ? 255 : int32_t(v);
}

// Changing the image while scanning it is harmless: a pixel is cleared only when its neighbours
// are already white, so clearing it cannot make another pixel isolated. The outermost rows and bit
// columns are left alone because they lack some neighbours.
void RemoveIsolatedBlackPixels(HANDLE image) {
    const DibView v = DibViewOf(image);
    if (!v || v.bitsPerPixel != 1 || v.height < 3)
        return;
    // The whole stride, padding bits included, as the converters leave it.
    const int32_t bits = v.stride * 8;
    for (int32_t y = 1; y + 1 < v.height; ++y) {
        const uint8_t *up = v.row(y + 1), *down = v.row(y - 1);
        uint8_t *row = v.row(y);
        for (int32_t x = 1; x + 1 < bits; ++x) {
            if (IsWhite(row, x))
                continue;
            if (IsWhite(row, x - 1) && IsWhite(row, x + 1) && IsWhite(up, x - 1) && IsWhite(up, x) &&
                IsWhite(up, x + 1) && IsWhite(down, x - 1) && IsWhite(down, x) && IsWhite(down, x + 1))
                SetWhite(row, x);
        }
    }
}

// Filters the grey view forwards and backwards into one image, then removes single black pixels.
// The result pointer is cleared before the source is examined and set only at the end, so each
// failure after that leaves NULL.
int32_t DvkConvertToBW(HANDLE source, HANDLE *result, uint16_t threshold, float margine) {
    TraceWrite("DvkConvertToBW( inizio )", 0, QX_TRACE_TEXT);
    const int64_t start = NowMs();
    if (!result)
        return kReplyNoImage;
    *result = nullptr;
    const DibView first = DibViewOf(source);
    if (!first)
        return kReplyNoImage;
    if (first.bitsPerPixel == 1) {
        TraceWrite("DvkConvertToBW( already in BW )", 0, QX_TRACE_TEXT);
        return kBitonalWrongDepth;
    }
    if (margine == 0.0f)
        margine = kDefaultMargine;
    GreySource grey;
    // A missing image was already answered above, so what is left besides lack of memory is
    // reported as a wrong depth.
    if (const int32_t rc = grey.Open(source, true); rc != kReplyOk)
        return rc == kReplyNoMemory ? rc : kBitonalWrongDepth;
    if (grey.view.bitsPerPixel != 8)
        return kBitonalWrongDepth;
    DibView out;
    // The size comes from the grey view, but the original source is passed for its resolution and
    // block size.
    HGLOBAL bw = NewBitonal(source, grey.view, out);
    if (!bw)
        return kReplyNoMemory;
    // A zero time constant has no filter (0/0); the shortest one stands in.
    const float t = 6.28f / float(threshold == 0 ? 1 : threshold);
    // First-order low-pass coefficients with unit gain: 2a equals 1 + b, so an even area settles
    // near its own level. A threshold of 10 gives t = 0.628, a = 0.239 and b = -0.522; a larger
    // one follows the image more slowly.
    const float a = t / (t + 2.0f);
    const float b = (t - 2.0f) / (t + 2.0f);
    // Both passes write to the same image, so a pixel stays black only if both directions find it
    // dark.
    FilterPass(grey.view, out, a, b, margine, false);
    FilterPass(grey.view, out, a, b, margine, true);
    RemoveIsolatedBlackPixels(bw);
    *result = bw;
    TraceText("DvkConvertToBW( fine ) -*- Time elapseb = %d", int(NowMs() - start));
    return kReplyOk;
}

// Two independent tests write into one image, the first against the mean of a block and the second
// against the mean of a row. A pixel stays black only if it fails each test applied to it.
int32_t DvkConvertToBW_2(HANDLE source, HANDLE *result) {
    TraceWrite("DvkConvertToBW_2( inizio )", 0, QX_TRACE_TEXT);
    if (!result)
        return kReplyNoImage;
    *result = nullptr;
    const DibView src = DibViewOf(source);
    if (!src)
        return kReplyNoImage;
    const int32_t bpp = src.bitsPerPixel;
    if (bpp != 4 && bpp != 8)
        return kBitonalNotGrey;
    DibView out;
    HGLOBAL bw = NewBitonal(source, src, out);
    if (!bw)
        return kReplyNoMemory;
    const int32_t w = src.width, h = src.height;
    // Brings both depths to one scale. In a 4-bit row the even pixel is the high half of the byte,
    // and its value times 16 runs from 0 to 240.
    auto value = [&](const uint8_t *row, int32_t x) -> int32_t {
        return bpp == 8 ? row[x] : ((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F) * 16;
    };
    // Block pass.  Images smaller than a block use one block of their size.
    const int32_t bw_ = std::min(kBlockWidth, w), bh = std::min(kBlockHeight, h);
    const int64_t count = int64_t(bw_) * bh;
    for (int32_t by : TileStarts(h, bh)) {
        for (int32_t bx : TileStarts(w, bw_)) {
            int64_t sum = 0;
            for (int32_t y = by; y < by + bh; ++y)
                for (int32_t x = bx; x < bx + bw_; ++x)
                    sum += value(src.row(y), x);
            // A mean below 233 is a printed or written area.
            const double factor = sum < 233 * count ? 0.82 : 0.92;
            // The mean is cut to a whole number first. A mean of 200 gives 164 and a mean of 240
            // gives 220; only levels above that become white. Where blocks overlap, white from one
            // of them is enough.
            const int32_t thr = int32_t(double(sum / count) * factor);
            for (int32_t y = by; y < by + bh; ++y)
                for (int32_t x = bx; x < bx + bw_; ++x)
                    if (value(src.row(y), x) > thr)
                        SetWhite(out.row(y), x);
        }
    }
    // Row pass.
    if (bpp == 8) {
        const int32_t band = std::min(2, h);
        std::vector<int32_t> stretched(size_t(w) * size_t(band));
        // With an odd height the last pair is flush with the edge and repeats a row: height 5
        // gives pairs starting at 0, 2 and 3, so row 3 is tested twice.
        for (int32_t y0 : TileStarts(h, band)) {
            int64_t bandSum = 0;
            for (int32_t r = 0; r < band; ++r)
                for (int32_t x = 0; x < w; ++x)
                    bandSum += stretched[size_t(r) * size_t(w) + size_t(x)] = StretchGreyLevel(src.row(y0 + r)[x]);
            const int64_t mean = bandSum / (int64_t(band) * w);
            const int32_t o = mean <= 232 ? int32_t(double(mean) * 0.84) : int32_t(double(mean) * 0.94);
            for (int32_t r = 0; r < band; ++r) {
                const int32_t *s = &stretched[size_t(r) * size_t(w)];
                int64_t rowSum = 0;
                for (int32_t x = 0; x < w; ++x)
                    rowSum += s[x];
                const int64_t m = rowSum / w;
                // The pair only selects the factor; the threshold itself comes from the mean of
                // the single row. A pair mean of 248 or more makes o exceed 232 and selects 0.94.
                // Otherwise a row mean of 200 gives 168.
                const int32_t q = o <= 232 ? int32_t(double(m) * 0.84) : int32_t(double(m) * 0.94);
                for (int32_t x = 0; x < w; ++x)
                    if (s[x] > q)
                        SetWhite(out.row(y0 + r), x);
            }
        }
        RemoveIsolatedBlackPixels(bw);
    } else {
        for (int32_t y = 0; y < h; ++y) {
            int64_t rowSum = 0;
            for (int32_t x = 0; x < w; ++x)
                rowSum += value(src.row(y), x);
            // Here each row stands alone and is not stretched. A mean of 210 gives 168, so the
            // 4-bit value 11 (176) is white and 10 (160) is not.
            const int32_t q = int32_t(double(rowSum / w) * 0.8);
            for (int32_t x = 0; x < w; ++x)
                if (value(src.row(y), x) > q)
                    SetWhite(out.row(y), x);
        }
    }
    *result = bw;
    TraceWrite("DvkConvertToBW_2( fine )", 0, QX_TRACE_TEXT);
    return kReplyOk;
}

int32_t DvkConvertToBW_3(HANDLE source, HANDLE *result, uint16_t threshold) {
    TraceWrite("DvkConvertToBW_3( inizio )", 0, QX_TRACE_TEXT);
    const int64_t start = NowMs();
    if (!result)
        return kReplyNoImage;
    *result = nullptr;
    GreySource grey;
    if (const int32_t rc = grey.Open(source, true); rc != kReplyOk)
        return rc == kReplyNoImage || rc == kReplyNoMemory ? rc : kBitonalNotGrey;
    // A 1-bit source gets through Open unchanged and is turned away here.
    if (grey.view.bitsPerPixel != 8)
        return kBitonalNotGrey;
    DibView out;
    HGLOBAL bw = NewBitonal(source, grey.view, out);
    if (!bw)
        return kReplyNoMemory;
    // Threshold 0 makes the whole page white, and one above 255 leaves it black.
    for (int32_t y = 0; y < grey.view.height; ++y) {
        const uint8_t *in = grey.view.row(y);
        for (int32_t x = 0; x < grey.view.width; ++x)
            if (in[x] >= threshold)
                SetWhite(out.row(y), x);
    }
    RemoveIsolatedBlackPixels(bw);
    *result = bw;
    TraceText("DvkConvertToBW_3( fine ) -*- Time elapseb = %d", int(NowMs() - start));
    return kReplyOk;
}

// The outputs stay unwritten when the image is missing or not 1-bit, so the caller has to preset
// them.
void BuildBWReport(HANDLE image, int32_t *specks, int32_t *white, int32_t *black) {
    const DibView v = DibViewOf(image);
    if (!v || v.bitsPerPixel != 1)
        return;
    const int32_t w = v.width, h = v.height;
    // Beyond the page reads as white.
    auto dark = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && !IsWhite(v.row(y), x); };
    int32_t nWhite = 0, nBlack = 0, nSpecks = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (!dark(x, y)) {
                ++nWhite;
                continue;
            }
            ++nBlack;
            if (!specks)
                continue;
            // The 8-connected group of this pixel, given up as soon as it
            // outgrows a 2 x 2 box.
            int32_t px[5], py[5], n = 0;
            px[n] = x, py[n] = y, ++n;
            int32_t minX = x, maxX = x, minY = y, maxY = y;
            bool speck = true;
            // The group grows while it is being walked: n rises as neighbours are added, and they
            // are searched in turn.
            for (int32_t i = 0; speck && i < n; ++i) {
                for (int32_t dy = -1; speck && dy <= 1; ++dy)
                    for (int32_t dx = -1; speck && dx <= 1; ++dx) {
                        const int32_t nx = px[i] + dx, ny = py[i] + dy;
                        if ((dx == 0 && dy == 0) || !dark(nx, ny))
                            continue;
                        bool seen = false;
                        for (int32_t k = 0; k < n; ++k)
                            seen = seen || (px[k] == nx && py[k] == ny);
                        if (seen)
                            continue;
                        minX = std::min(minX, nx), maxX = std::max(maxX, nx);
                        minY = std::min(minY, ny), maxY = std::max(maxY, ny);
                        // Three pixels in a row span 2 and are rejected, while a diagonal pair
                        // spans 1 each way and counts as one speck. Stopping at the fifth pixel
                        // also keeps the writes inside px and py.
                        if (n == 4 || maxX - minX > 1 || maxY - minY > 1) {
                            speck = false;
                            break;
                        }
                        px[n] = nx, py[n] = ny, ++n;
                    }
            }
            // Counted once, at its first pixel in scan order.
            if (speck && minY == y) {
                // All pixels of a speck grow the same group, so a 2 x 2 speck gets here from both
                // pixels of its first row. Only the one with nothing to its left in that row
                // counts.
                bool first = true;
                for (int32_t k = 0; k < n; ++k)
                    first = first && !(py[k] == y && px[k] < x);
                if (first)
                    ++nSpecks;
            }
        }
    }
    if (specks)
        *specks = nSpecks;
    if (white)
        *white = nWhite;
    if (black)
        *black = nBlack;
}
