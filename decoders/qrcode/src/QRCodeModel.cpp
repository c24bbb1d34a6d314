// The standard's tables, the grey image of a region and the sampled symbol.
#include "QRCodeReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace QRCode {

// ---- small helpers -------------------------------------------------------------------

int roundHalf(double v)
{
    // NaN, infinities and values beyond two thousand million are refused here, because converting
    // them to int below would be undefined.
    if (!std::isfinite(v) || v > 2.0e9 || v < -2.0e9)
        throw ExceptionHandler::SymbolNotFoundException("degenerate geometry");
    // The cast truncates toward zero, so the half is added away from zero: 2.5 gives 3 and -2.5
    // gives -3.
    return int(v < 0 ? v - 0.5 : v + 0.5);
}

std::string toString(int v) { return std::to_string(v); }
std::string toString(float v)
{
    // A stream drops trailing zeros, so 1.5 prints as 1.5, where std::to_string would give
    // 1.500000.
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string Geom::Point::text() const { return "( " + toString(x) + ", " + toString(y) + " )"; }

// Appends a fixed list of offsets to a vector that must be empty. A second call on the same vector
// throws instead of growing the list.
void initQRCodeDecoder(std::vector<Point> &adjPts)
{
    if (!adjPts.empty())
        throw std::logic_error("QRCodeDecoder::initQRCodeDecoder() std::vector<Point> adjPts Not empty");
    for (const Point &p : {Point(0, 0), Point(1, 0), Point(-2, 0), Point(1, 1), Point(0, -2), Point(-1, 0),
                           Point(0, 2), Point(2, 0), Point(0, -2)})
        adjPts.push_back(p);
}

// ---- ISO/IEC 18004 tables ----------------------------------------------------------------

namespace {

// Annex E, versions 2..40.
const std::vector<int> kAlignment[41] = {
    {0},
    {6, 14},
    {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34},
    {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}, {6, 30, 54}, {6, 32, 58}, {6, 34, 62},
    {6, 26, 46, 66}, {6, 26, 48, 70}, {6, 26, 50, 74}, {6, 30, 54, 78}, {6, 30, 56, 82}, {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94}, {6, 26, 50, 74, 98}, {6, 30, 54, 78, 102}, {6, 28, 54, 80, 106}, {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114}, {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122}, {6, 30, 54, 78, 102, 126}, {6, 26, 52, 78, 104, 130}, {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138}, {6, 30, 58, 86, 114, 142}, {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150}, {6, 24, 50, 76, 102, 128, 154}, {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162}, {6, 26, 54, 82, 110, 138, 166}, {6, 30, 58, 86, 114, 142, 170},
};

// Table 9: check codewords per block and the number of blocks, L M Q H.
struct EcRow {
    // Both arrays are indexed by level, 0 to 3 in the order L M Q H, which is not the order of the
    // level bits in the format word.
    int perBlock[4];
    int blocks[4];
};
// Row 0 is all zeros so that the version can be used as the index without subtracting one.
const EcRow kEc[41] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}},
    {{7, 10, 13, 17}, {1, 1, 1, 1}},       {{10, 16, 22, 28}, {1, 1, 1, 1}},
    {{15, 26, 18, 22}, {1, 1, 2, 2}},      {{20, 18, 26, 16}, {1, 2, 2, 4}},
    {{26, 24, 18, 22}, {1, 2, 4, 4}},      {{18, 16, 24, 28}, {2, 4, 4, 4}},
    {{20, 18, 18, 26}, {2, 4, 6, 5}},      {{24, 22, 22, 26}, {2, 4, 6, 6}},
    {{30, 22, 20, 24}, {2, 5, 8, 8}},      {{18, 26, 24, 28}, {4, 5, 8, 8}},
    {{20, 30, 28, 24}, {4, 5, 8, 11}},     {{24, 22, 26, 28}, {4, 8, 10, 11}},
    {{26, 22, 24, 22}, {4, 9, 12, 16}},    {{30, 24, 20, 24}, {4, 9, 16, 16}},
    {{22, 24, 30, 24}, {6, 10, 12, 18}},   {{24, 28, 24, 30}, {6, 10, 17, 16}},
    {{28, 28, 28, 28}, {6, 11, 16, 19}},   {{30, 26, 28, 28}, {6, 13, 18, 21}},
    {{28, 26, 26, 26}, {7, 14, 21, 25}},   {{28, 26, 30, 28}, {8, 16, 20, 25}},
    {{28, 26, 28, 30}, {8, 17, 23, 25}},   {{28, 28, 30, 24}, {9, 17, 23, 34}},
    {{30, 28, 30, 30}, {9, 18, 25, 30}},   {{30, 28, 30, 30}, {10, 20, 27, 32}},
    {{26, 28, 30, 30}, {12, 21, 29, 35}},  {{28, 28, 28, 30}, {12, 23, 34, 37}},
    {{30, 28, 30, 30}, {12, 25, 34, 40}},  {{30, 28, 30, 30}, {13, 26, 35, 42}},
    {{30, 28, 30, 30}, {14, 28, 38, 45}},  {{30, 28, 30, 30}, {15, 29, 40, 48}},
    {{30, 28, 30, 30}, {16, 31, 43, 51}},  {{30, 28, 30, 30}, {17, 33, 45, 54}},
    {{30, 28, 30, 30}, {18, 35, 48, 57}},  {{30, 28, 30, 30}, {19, 37, 51, 60}},
    {{30, 28, 30, 30}, {19, 38, 53, 63}},  {{30, 28, 30, 30}, {20, 40, 56, 66}},
    {{30, 28, 30, 30}, {21, 43, 59, 70}},  {{30, 28, 30, 30}, {22, 45, 62, 74}},
    {{30, 28, 30, 30}, {24, 47, 65, 77}},  {{30, 28, 30, 30}, {25, 49, 68, 81}},
};

// BCH remainder of `value` shifted by the generator's degree.
uint32_t bchCode(uint32_t value, uint32_t generator)
{
    // The degree is the position of the generator's highest set bit: 10 for 0x537 and 12 for
    // 0x1F25.
    int degree = 0;
    for (uint32_t g = generator; g > 1; g >>= 1)
        ++degree;
    uint32_t v = value << degree;
    // Long division modulo 2: each set bit from the top down to the degree is cleared by a shifted
    // generator, and what remains below the degree is the remainder. For version 7, 0x7000 ^
    // 0x7C94 leaves 0x0C94, so the finished word is 0x7C94.
    for (int bit = 31; bit >= degree; --bit)
        if (v & (1u << bit))
            v ^= generator << (bit - degree);
    return (value << degree) | v;
}

}  // namespace

// A version outside 0 to 40 falls back to entry 0, which has one element, so callers get a valid
// reference to static data and need not test it.
const std::vector<int> &alignmentPositions(int version)
{
    return kAlignment[(version >= 0 && version <= 40) ? version : 0];
}

// Returns the number of blocks and the check codewords of all blocks together, not per block.
// Version 5 at level 2 (Q) has 4 blocks of 18, so the result is 4 and 72. Arguments out of range
// give two zeros.
RsBlocks rsBlockTable(int version, int level)
{
    if (version < 1 || version > 40 || level < 0 || level > 3)
        return {0, 0};
    const EcRow &r = kEc[version];
    return {r.blocks[level], r.blocks[level] * r.perBlock[level]};
}

// Counts the modules left over for codewords, data and check together, by subtracting the function
// patterns from the square; no table is needed.
int totalCodewords(int version)
{
    if (version < 1 || version > 40)
        return 0;
    // n is the number of alignment coordinates along one side, the same as the length of the
    // version's row in kAlignment.
    const int v = version, width = 17 + 4 * v, n = v / 7 + 2;
    // The finder patterns with their separators take 3 * 64 = 192 modules. From version 2 on, n *
    // n - 3 alignment patterns of 25 modules join them, and 192 - 75 gives the 117.
    const int a = v == 1 ? 192 : 25 * n * n + 117;
    // 31 is two format copies of 15 plus the single dark module; from version 7 on, two version
    // blocks of 18 modules are added.
    const int b = v <= 6 ? 31 : 67;
    // The terms in v and n stand for the timing lines less their overlap with alignment patterns.
    // Version 7 gives 1568 modules and 196 codewords; version 2 gives 359, and the division drops
    // the 7 remainder bits, leaving 44.
    return (width * width - 8 * v + 10 * n - a - b - 22) / 8;
}

uint32_t versionInfoWord(int version) { return (version >= 7 && version <= 40) ? bchCode(uint32_t(version), 0x1F25) : 0; }

uint32_t formatWord(int level, int mask)
{
    // Maps the level index used in this code to the two bits stored in the symbol, so L is 1 and M
    // is 0.
    static const uint32_t kLevelBits[4] = {1, 0, 3, 2};  // L M Q H
    // The final XOR is the standard's fixed format mask. Level 0 with mask 0 gives 0x23D6 before
    // it and 0x77C4 after it, which is the word as it is read from the modules.
    return bchCode((kLevelBits[level & 3] << 3) | uint32_t(mask & 7), 0x537) ^ 0x5412;
}

// Compares both copies with all 32 valid words and returns level * 8 + mask for the nearest, or -1
// when none is near enough.
int decodeFormat(uint32_t copy1, uint32_t copy2)
{
    // Starting at 4 with a strict comparison accepts at most 3 wrong bits. Valid words differ in
    // at least 7 bits, so one copy cannot lie within 3 bits of two of them.
    int best = -1, bestDistance = 4;
    for (int level = 0; level < 4; ++level)
        for (int mask = 0; mask < 8; ++mask) {
            const uint32_t w = formatWord(level, mask);
            // The better of the two copies counts, so a symbol with one ruined copy can still be
            // read from the other. On equal distances the word tried first is kept.
            const int d = std::min(__builtin_popcount(w ^ copy1), __builtin_popcount(w ^ copy2));
            if (d < bestDistance) {
                bestDistance = d;
                best = level * 8 + mask;
            }
        }
    return best;
}

// Builds the grid of alignment coordinates with the row index as y and the column index as x: for
// version 7, m(0, 1) is (22, 6). The corners lying on finder patterns are included, and
// forEachAlignmentCentre leaves them out.
QRCodeVector<Point> makeLogicalCenters(int version)
{
    const std::vector<int> &p = alignmentPositions(version);
    const int n = int(p.size());
    QRCodeVector<Point> m(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m(j, i) = Point(p[size_t(i)], p[size_t(j)]);
    return m;
}

// ---- region image ---------------------------------------------------------------------------

namespace {
// Thrown as a const char pointer, so a handler for std::exception does not catch it.
const char *const kSystemError = "QRCODE_SYSTEM_ERROR";
}

// Returns a new grey DIB that the caller must free, or null on failure; the input stays with the
// caller. 3937 pixels per metre is 100 dpi, and such an image is doubled before the grey
// conversion.
void *QRCodeBitmapImage::makeGrey200(const void *dib)
{
    void *doubled = nullptr;
    const void *source = dib;
    if (static_cast<const BITMAPINFOHEADER *>(dib)->biXPelsPerMeter == 3937) {
        doubled = IMGDoubleDIB(dib);
        if (!doubled)
            return nullptr;
        tracer().saveBitmap(doubled, "_slice_200");
        source = doubled;
    }
    void *grey = IMGConvertToGrey8(source);
    IMGFreeDIB(doubled);
    if (grey)
        tracer().saveBitmap(grey, doubled ? "_slice_200_256" : "_slice_256");
    return grey;
}

namespace {

// Level of a DIB pixel as the grey conversion gives it.
inline uint8_t greyLevel(const uint8_t *row, int depth, int32_t x)
{
    switch (depth) {
    case 1: return IMGReadLevel(row, 1, x) ? 255 : 0;
    // Multiplying by 17 spreads 0 to 15 over the full byte range, since 15 * 17 is 255.
    case 4: return uint8_t(IMGReadLevel(row, 4, x) * 17);
    case 8: return row[x];
    default: {
        const uint8_t *p = IMGReadBGR(row, depth, x);
        // A plain mean without colour weights, so the order of the three channels does not matter.
        return uint8_t((p[0] + p[1] + p[2]) / 3);
    }
    }
}

// The highest level at a given depth when levels are kept unscaled, as adopt keeps them for depths
// below 8.
uint8_t maxLevelOf(int depth) { return depth == 1 ? 1 : depth == 4 ? 15 : 255; }

// The grey levels of `width` pixels of a DIB row from `firstColumn`, each
// written k times; the depth is fixed for each loop.
void greyRow(const uint8_t *row, int depth, int32_t firstColumn, int32_t width, int k, uint8_t *out)
{
    // Takes the pixel reader as a parameter so that the repetition is written once. With k = 2,
    // levels 10 and 20 become 10 10 20 20, so out must have room for k * width bytes.
    auto spread = [&](auto level) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t g = level(firstColumn + x);
            for (int i = 0; i < k; ++i)
                out[k * x + i] = g;
        }
    };
    auto mean = [row](int32_t x, int bytes) {
        const uint8_t *p = row + size_t(x) * size_t(bytes);
        return uint8_t((p[0] + p[1] + p[2]) / 3);
    };
    switch (depth) {
    case 8:
        // Without enlargement the bytes already are the levels, so the row is copied in one go.
        if (k == 1)
            memcpy(out, row + firstColumn, size_t(width));
        else
            spread([row](int32_t x) { return row[x]; });
        break;
    case 24: spread([&](int32_t x) { return mean(x, 3); }); break;
    case 32: spread([&](int32_t x) { return mean(x, 4); }); break;
    default: spread([&](int32_t x) { return greyLevel(row, depth, x); }); break;
    }
}

}  // namespace

// Takes ownership of greyDib: it is either freed before a throw or kept in ownDib_. Null is
// accepted and ends in the throw, which lets the constructors pass on the result of makeGrey200
// untested.
void QRCodeBitmapImage::adopt(void *greyDib)
{
    // A constructor that throws runs no destructor: what failed is freed here.
    ConstDibView v;
    if (!greyDib || !IMGCheckDIB(greyDib, v)) {
        IMGFreeDIB(greyDib);
        throw kSystemError;
    }
    width_ = v.width;
    height_ = v.height;
    bitCount_ = v.bitsPerPixel;
    xPelsPerMeter_ = v.xPelsPerMeter;
    yPelsPerMeter_ = v.yPelsPerMeter;
    maxLevel_ = maxLevelOf(v.bitsPerPixel);
    // The work image serves the debug picture in binarize and is not built when tracing is off.
    if (tracer().enabled) {
        work_ = IMGWorkImageFromDIB(greyDib);
        if (!work_) {
            IMGFreeDIB(greyDib);
            throw kSystemError;
        }
    }
    ownDib_ = greyDib;
    dib_ = greyDib;
    // The plane points into the DIB itself, so it stays valid as long as ownDib_ is held.
    if (v.bitsPerPixel == 8) {
        // An 8-bit grey DIB's rows are the levels themselves.
        plane_ = v.data;
        stride_ = size_t(v.stride);
        return;
    }
    // Allocation is the step that can throw after ownership was taken, so both resources are
    // released by hand before the exception goes on.
    try {
        grey_.resize(size_t(width_) * size_t(height_));
    } catch (...) {
        IMGFreeWorkImage(work_);
        IMGFreeDIB(ownDib_);
        throw;
    }
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t *row = v.data + size_t(y) * size_t(v.stride);
        for (int32_t x = 0; x < width_; ++x) {
            uint8_t g;
            if (v.bitsPerPixel < 8) {
                // Levels below 8 bits are not stretched to 255 here. They stay on the scale of
                // maxLevel_, which getThreshold passes to the histogram, so threshold and pixels
                // agree.
                g = std::min(maxLevel_, IMGReadLevel(row, v.bitsPerPixel, x));
            } else {
                const uint8_t *p = IMGReadBGR(row, v.bitsPerPixel, x);
                g = uint8_t((p[0] + p[1] + p[2]) / 3);
            }
            grey_[size_t(y) * size_t(width_) + size_t(x)] = g;
        }
    }
    // The unpacked copy has no row padding, so its stride is the width rather than that of the
    // DIB.
    plane_ = grey_.data();
    stride_ = size_t(width_);
}

QRCodeBitmapImage::QRCodeBitmapImage(const RegionSpec &spec)
{
    ConstDibView v;
    // The sums are formed in 64 bits, so a large offset plus a large width cannot wrap round and
    // slip past the bounds test.
    if (!IMGCheckDIB(spec.dib, v) || spec.firstColumn < 0 || spec.firstRow < 0 || spec.width < 0 || spec.height < 0 ||
        int64_t(spec.firstColumn) + spec.width > v.width || int64_t(spec.firstRow) + spec.height > v.height)
        throw kSystemError;
    if (tracer().enabled) {
        // The pictures of each step go to the debug folder.
        void *crop = IMGCropDIB(spec.dib, spec.firstColumn, spec.firstRow, spec.width, spec.height);
        if (!crop)
            throw kSystemError;
        void *grey = makeGrey200(crop);
        IMGFreeDIB(crop);
        adopt(grey);
        return;
    }
    const bool whole = spec.firstColumn == 0 && spec.firstRow == 0 && spec.width == v.width && spec.height == v.height;
    // The page is borrowed, not copied: dib_ is set but ownDib_ is not, so the caller's DIB must
    // outlive this object. 100 dpi pages need doubling and DIBs with a negative height need a new
    // layout, so both take the conversion below.
    if (v.bitsPerPixel == 8 && whole && v.xPelsPerMeter != 3937 && v.header->biHeight > 0) {
        // The caller's grey page as it is: the locator reads levels, not colours.
        dib_ = spec.dib;
        width_ = v.width;
        height_ = v.height;
        xPelsPerMeter_ = v.xPelsPerMeter;
        yPelsPerMeter_ = v.yPelsPerMeter;
        plane_ = v.data;
        stride_ = size_t(v.stride);
        return;
    }
    // One pass from the caller's rectangle to grey, 100 dpi doubled to 200.
    const int k = v.xPelsPerMeter == 3937 ? 2 : 1;
    void *grey = k == 2 ? IMGCreateDIB(2 * spec.width, 2 * spec.height, 8, 7874, 7874)
                        : IMGCreateDIB(spec.width, spec.height, 8, v.xPelsPerMeter, v.yPelsPerMeter);
    if (!grey)
        throw kSystemError;
    uint8_t *bits = static_cast<uint8_t *>(grey) + IMGBitsOffset(8);
    // DIB rows are padded, so the distance between rows comes from the library and not from the
    // pixel count.
    const size_t stride = size_t(IMGRowStride(8, k * spec.width));
    for (int32_t y = 0; y < spec.height; ++y) {
        uint8_t *dst = bits + size_t(k * y) * stride;
        greyRow(v.data + size_t(spec.firstRow + y) * size_t(v.stride), v.bitsPerPixel, spec.firstColumn, spec.width, k,
                dst);
        // greyRow has already doubled the row sideways; copying it once to the next line doubles
        // it downwards.
        if (k == 2)
            memcpy(dst + stride, dst, size_t(k * spec.width));
    }
    adopt(grey);
}

// The slice enlarged as the work image's scaling does it (each pixel the
// mean of the source pixels its step spans), then 100 dpi doubled; false
// for a slice this does not cover.
bool QRCodeBitmapImage::sliceGrey(const void *slice, int factor)
{
    ConstDibView v;
    // False is no error: the constructor then takes the general route through the work image.
    // Tracing goes that way too, because its pictures come from there.
    if (tracer().enabled || !IMGCheckDIB(slice, v) || v.bitsPerPixel != 8 || factor < 1)
        return false;
    // 64-bit sizes keep the products exact until the limits below have been checked.
    const int64_t sw = v.width, sh = v.height, width = sw * factor, height = sh * factor;
    const int k = v.xPelsPerMeter == 3937 ? 2 : 1;
    if (k * width > IMG_MAX_SIDE || k * height > IMG_MAX_SIDE || k * width * k * height > IMG_MAX_PIXELS)
        throw kSystemError;
    // The buffer of an earlier image is taken from the module state to save an allocation; the
    // exits below either hand it back or keep it as grey_.
    std::vector<uint8_t> scaled = std::move(state().spareGrey);
    // Zero fill matters when the scaled picture is smaller than the target: the margin around it
    // is not written and stays at level 0.
    scaled.assign(size_t(width) * size_t(height), 0);
    // Source pixels per output pixel, 0.5 for a factor of 2. The larger of the two ratios is used
    // for both directions, so the slice keeps its proportions and fits inside the target.
    const float m = std::max(float(sw) / float(width), float(sh) / float(height));
    auto roundHalfF = [](float q) { return int32_t(q < 0 ? q - 0.5f : q + 0.5f); };
    const int32_t columns = roundHalfF(float(sw) / m), rows = roundHalfF(float(sh) / m);
    // Any difference between the rounded size and the target is split evenly, which centres the
    // picture.
    const int32_t ox = int32_t(width - columns) / 2, oy = int32_t(height - rows) / 2;
    // Steps of at most one pixel: each output pixel is the mean of one or
    // two source columns of one or two source rows, a count of 1, 2 or 4
    // whose floor division is a shift.
    std::vector<int32_t> c0(size_t(std::max(columns, 0))), c1(c0.size());
    std::vector<uint8_t> columnShift(c0.size());
    float u = 0.0f;
    // The position is a running float sum, so with a factor such as 3 it can land slightly beside
    // a whole number. The column indices are therefore stored and checked, not assumed to be j /
    // factor.
    for (int32_t j = 0; j < columns; ++j, u += m) {
        c0[size_t(j)] = std::min(int32_t(u), int32_t(sw - 1));
        // The step's end is clamped to the last source column. With 10 columns doubled, j = 19
        // spans 9.5 to 10, and both indices become 9.
        c1[size_t(j)] = std::min(int32_t(u + m), int32_t(sw - 1));
        // A step that skips a column needs a mean of three or more, which the shifts cannot give;
        // the buffer goes back to the module state before giving up.
        if (c1[size_t(j)] - c0[size_t(j)] > 1) {
            ModuleState::keep(state().spareGrey, std::move(scaled));
            return false;
        }
        columnShift[size_t(j)] = uint8_t(c1[size_t(j)] - c0[size_t(j)]);
    }
    // The usual case: a whole factor, each source column giving factor - 1
    // copies of itself and one mean with the next.
    bool regular = ox == 0 && columns == width;
    // Checks the accumulated indices against exact integer steps. For factor 2, j = 1 must span
    // columns 0 and 1, and j = 2 must start and end in column 1. One mismatch sends the slice to
    // the general loop below.
    for (int32_t j = 0; j < columns && regular; ++j)
        regular = c0[size_t(j)] == std::min(j / factor, int32_t(sw - 1)) &&
                  c1[size_t(j)] == std::min((j + 1) / factor, int32_t(sw - 1));
    // Two bytes add up to at most 510 and two such sums to at most 1020, so 16 bits are enough.
    std::vector<uint16_t> rowSum(static_cast<size_t>(sw));
    float t = 0.0f;
    for (int32_t i = 0; i < rows; ++i, t += m) {
        const int32_t r0 = std::min(int32_t(t), int32_t(sh - 1)), r1 = std::min(int32_t(t + m), int32_t(sh - 1));
        if (r1 - r0 > 1) {
            ModuleState::keep(state().spareGrey, std::move(scaled));
            return false;
        }
        const int32_t ty = oy + i;
        if (ty < 0 || ty >= height)
            continue;
        const uint8_t *row0 = v.data + size_t(r0) * size_t(v.stride), *row1 = v.data + size_t(r1) * size_t(v.stride);
        const int rowShift = r1 - r0;
        // The vertical half of the mean is summed once per output row, and the column loops then
        // add at most two of these sums.
        for (int64_t x = 0; x < sw; ++x)
            rowSum[size_t(x)] = uint16_t(row0[x] + (rowShift ? row1[x] : 0));
        uint8_t *out = scaled.data() + size_t(ty) * size_t(width);
        if (regular) {
            // The last column has no next one: its mean is itself.  Means of
            // bytes need no clamping.
            const uint16_t *rs = rowSum.data();
            const int64_t last = sw - 1;
            auto one = [&](int64_t q) { return uint8_t(rs[q] >> rowShift); };
            // Sums up to four pixels and divides once at the end, so rounding down happens a
            // single time. Source levels 10 and 20 doubled within one source row give 10 15 20 20.
            auto two = [&](int64_t q) { return uint8_t(uint16_t(rs[q] + rs[q + 1]) >> (rowShift + 1)); };
            // Even at factor 1 this is no plain copy: a step of exactly one reaches the next
            // pixel, so pixels before the last column are averaged with their right neighbour.
            if (factor == 1) {
                for (int64_t q = 0; q < last; ++q)
                    out[q] = two(q);
            } else if (factor == 2) {
                for (int64_t q = 0; q < last; ++q) {
                    out[2 * q] = one(q);
                    out[2 * q + 1] = two(q);
                }
            } else {
                for (int64_t q = 0; q < last; ++q) {
                    for (int r = 0; r < factor - 1; ++r)
                        out[q * factor + r] = one(q);
                    out[q * factor + factor - 1] = two(q);
                }
            }
            for (int r = 0; r < factor; ++r)
                out[last * factor + r] = one(last);
            continue;
        }
        // The general loop uses the stored indices and the centring offset. The two shifts add up
        // to 0, 1 or 2, dividing by the 1, 2 or 4 pixels in the sum.
        for (int32_t j = 0; j < columns; ++j) {
            const int32_t tx = ox + j;
            if (tx < 0 || tx >= width)
                continue;
            const int32_t a = c0[size_t(j)], b = c1[size_t(j)];
            const unsigned sum = unsigned(rowSum[size_t(a)]) + (b != a ? rowSum[size_t(b)] : 0u);
            out[tx] = uint8_t(std::min(sum >> (rowShift + columnShift[size_t(j)]), 255u));
        }
    }
    width_ = int(k * width);
    height_ = int(k * height);
    xPelsPerMeter_ = k == 2 ? 7874 : v.xPelsPerMeter;
    yPelsPerMeter_ = k == 2 ? 7874 : v.yPelsPerMeter;
    // Without doubling the scaled buffer itself becomes the image; otherwise it is expanded into
    // grey_, each pixel becoming a 2 x 2 square, and then handed back for reuse.
    if (k == 1) {
        grey_ = std::move(scaled);
    } else {
        grey_.resize(size_t(width_) * size_t(height_));
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t *src = scaled.data() + size_t(y / 2) * size_t(width);
            uint8_t *dst = grey_.data() + size_t(y) * size_t(width_);
            for (int32_t x = 0; x < width_; ++x)
                dst[x] = src[x / 2];
        }
        ModuleState::keep(state().spareGrey, std::move(scaled));
    }
    // Set last, because the moves and the resize above decide where grey_ has its storage.
    plane_ = grey_.data();
    stride_ = size_t(width_);
    return true;
}

// Tries the direct scaling first and falls back to the library's work image for slices it
// declines. A slice that would grow past the size limits throws in sliceGrey and does not reach
// the fallback.
QRCodeBitmapImage::QRCodeBitmapImage(const void *slice, int factor)
{
    if (sliceGrey(slice, factor))
        return;
    WorkImage *w = IMGWorkImageFromDIB(slice);
    if (!w)
        throw kSystemError;
    const int width = w->header.biWidth * factor, height = w->header.biHeight * factor;
    WorkImage *scaled = IMGScaleWorkImage(w, width, height);
    // Each intermediate image is released as soon as the next step has run and before its result
    // is tested, so a throw leaves nothing behind.
    IMGFreeWorkImage(w);
    if (!scaled)
        throw kSystemError;
    void *dib = IMGCreateDIB(width, height, scaled->header.biBitCount, scaled->header.biXPelsPerMeter,
                             scaled->header.biYPelsPerMeter);
    const bool filled = dib && IMGWorkImageToDIB(dib, scaled);
    IMGFreeWorkImage(scaled);
    void *crop = filled ? IMGCropDIB(dib, 0, 0, width, height) : nullptr;
    IMGFreeDIB(dib);
    if (!crop)
        throw kSystemError;
    void *grey = makeGrey200(crop);
    IMGFreeDIB(crop);
    adopt(grey);
}

// Ownership of greyDib passes to the object, even when the constructor throws.
QRCodeBitmapImage::QRCodeBitmapImage(void *greyDib) { adopt(greyDib); }

// The pixel buffer goes back to the module state for the next image. ownDib_ is freed and not
// dib_, since dib_ may be the caller's page.
QRCodeBitmapImage::~QRCodeBitmapImage()
{
    ModuleState::keep(state().spareGrey, std::move(grey_));
    IMGFreeWorkImage(work_);
    IMGFreeDIB(ownDib_);
}

int QRCodeBitmapImage::getThreshold(int width, int height) const
{
    // The work image's histogram of the rectangle from the origin: pixels
    // outside the image count as level 0.
    const int64_t w = width, hh = height;
    // An empty or negative rectangle gives a total of 0, and the histogram is then asked for no
    // pixels.
    const int64_t total = (w > 0 && hh > 0) ? std::min<int64_t>(w, INT32_MAX) * std::min<int64_t>(hh, INT32_MAX) : 0;
    GreyHistogram h;
    // The area asked for and the area inside the image are passed separately. For 120 x 50 on an
    // image 100 wide and at least 50 high, 5000 pixels are read and the other 1000 count as level
    // 0.
    IMGHistogramPlane(plane_, stride_, total > 0 ? std::min(width, width_) : 0, total > 0 ? std::min(height, height_) : 0,
                      total, maxLevel_, h);
    return std::min(IMGOtsuThreshold(h), kThresholdCap);
}

// Turns the grey plane into a matrix of the full image size, with 1 for light and 0 for dark. The
// threshold applies inside the rectangle, whose right and bottom edges are exclusive; outside it
// any level but 0 is light.
Bitmap QRCodeBitmapImage::binarize(int left, int top, int right, int bottom, int threshold) const
{
    Tracer &t = tracer();
    if (t.enabled && work_) {
        // This picture is for the debug folder and has no effect on the returned matrix. The
        // rectangle here takes the last column and row included, hence the minus ones.
        WorkImage *bin = IMGThresholdRect(work_, PixelRect{left, right - 1, top, bottom - 1}, threshold);
        void *dib = bin ? IMGCreateDIB(width_, height_, 8, getXPelsPerMeter(), getYPelsPerMeter()) : nullptr;
        if (dib && IMGWorkImageToDIB(dib, bin)) {
            char name[64];
            snprintf(name, sizeof name, "/_%04d_slice_bin.bmp", state().decodeCounter);
            IMGWriteBMP((state().callFolder + name).c_str(), dib);
        }
        IMGFreeDIB(dib);
        IMGFreeWorkImage(bin);
    }
    Bitmap m;
    m.adopt(std::move(state().spareBits));
    m.resizeForOverwrite(height_, width_);  // every pixel is written below
    // Clamping the right edge to no less than x0 turns a reversed or outside rectangle into an
    // empty one.
    const int x0 = std::clamp(left, 0, width_), x1 = std::clamp(right, x0, width_);
    // Levels at or above the threshold are light; a threshold past the
    // highest level leaves every pixel dark.
    const int level = std::clamp(threshold, 0, 256);
    // A byte cannot hold 256, so that case is split in two: low stays at 255 and lift is 0, which
    // makes every result 0. For thresholds up to 255 lift is 1 and changes nothing.
    const uint8_t low = uint8_t(std::min(level, 255));
    const uint8_t lift = level > 255 ? 0 : 1;
    for (int y = 0; y < height_; ++y) {
        const uint8_t *g = plane_ + size_t(y) * stride_;
        uint8_t *out = m.rowData(y);
        const bool rowIn = y >= top && y < bottom;
        // On rows outside the rectangle both limits are the image width, so the first loop handles
        // the whole row and the other two do not run.
        const int a = rowIn ? x0 : width_, b = rowIn ? x1 : width_;
        for (int x = 0; x < a; ++x)
            out[x] = g[x] != 0;
        // Comparison and mask replace a branch per pixel, which keeps the inner loop simple.
        for (int x = a; x < b; ++x)
            out[x] = uint8_t(g[x] >= low) & lift;
        for (int x = b; x < width_; ++x)
            out[x] = g[x] != 0;
    }
    return m;
}

// ---- symbol ----------------------------------------------------------------------------------

QRCodeSymbol::QRCodeSymbol(const Bitmap &matrix) : modules(matrix)
{
    width = matrix.cols;
    height = matrix.rows;
    initialize();
}

// The order matters: the version gives the alignment centres, these complete the map of function
// modules, and unmask needs both that map and the mask pattern found by readFormatInformation.
void QRCodeSymbol::initialize()
{
    version = (width - 17) / 4;
    // A matrix that is no symbol size keeps formatValid false; decoding refuses it.
    if (width != height || width < 21 || width > 177 || (width - 17) % 4 != 0)
        return;
    if (version >= 2 && version <= 40)
        alignmentCenters = makeLogicalCenters(version);
    dataCapacity = totalCodewords(version);
    // Unmasking and the codeword walk ask about every module: the fixed
    // patterns module by module, then each alignment pattern's 5 x 5.
    functionModules_.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            functionModules_[size_t(y) * size_t(width) + size_t(x)] = fixedPatternModule(x, y);
    forEachAlignmentCentre([&](const Point &c) {
        for (int y = std::max(c.y - 2, 0); y <= std::min(c.y + 2, height - 1); ++y)
            for (int x = std::max(c.x - 2, 0); x <= std::min(c.x + 2, width - 1); ++x)
                functionModules_[size_t(y) * size_t(width) + size_t(x)] = 1;
        // Returning false keeps the walk going to the next centre.
        return false;
    });
    readFormatInformation();
    unmask();
}

// Collects the 15 format bits from both places in the symbol and sets level and mask. These
// modules are function modules, so they can be read before unmasking.
void QRCodeSymbol::readFormatInformation()
{
    // Both copies, bit 0 the least significant; a symbol too small for the
    // second copy reads only the first.
    static const int kCopy1[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                                      {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
    uint32_t copy1 = 0, copy2 = 0;
    for (int i = 0; i < 15; ++i)
        if (isDark(kCopy1[i][0], kCopy1[i][1]))
            copy1 |= 1u << i;
    if (width >= 21 && height >= 21) {
        // Bits 0 to 7 run leftwards from the right edge in row 8, and bits 8 to 14 run down the
        // last seven rows of column 8. The module just above those, at height - 8, is the fixed
        // dark one and carries no format bit.
        for (int i = 0; i < 8; ++i)
            if (isDark(width - 1 - i, 8))
                copy2 |= 1u << i;
        for (int i = 8; i < 15; ++i)
            if (isDark(8, height - 15 + i))
                copy2 |= 1u << i;
    } else {
        copy2 = copy1;
    }
    const int found = decodeFormat(copy1, copy2);
    // A result of 13 means level 1 (M) and mask 5. When no word matched, both fields become 0 and
    // formatValid is what tells this from a real level L with mask 0.
    formatValid = found >= 0;
    errorCorrectionLevel = found >= 0 ? found / 8 : 0;
    maskPattern = found >= 0 ? found % 8 : 0;
}

// Answers from the map when it exists and the position lies inside the symbol; otherwise the rules
// are worked out directly.
bool QRCodeSymbol::isFunctionModule(int x, int y) const
{
    if (!functionModules_.empty() && x >= 0 && y >= 0 && x < width && y < height)
        return functionModules_[size_t(y) * size_t(width) + size_t(x)] != 0;
    return findFunctionModule(x, y);
}

bool QRCodeSymbol::findFunctionModule(int x, int y) const
{
    return fixedPatternModule(x, y) || forEachAlignmentCentre([&](const Point &c) {
               // A distance below 3 in both directions is the 5 x 5 square around the centre, the
               // same area that initialize marks.
               return std::abs(c.x - x) < 3 && std::abs(c.y - y) < 3;
           });
}

bool QRCodeSymbol::fixedPatternModule(int x, int y) const
{
    // Nine modules cover the finder's seven, its separator and the format line. The other two
    // corners have their format modules on one side only, so there the block is 8 by 9.
    if (x < 9 && y < 9)
        return true;
    if (x > width - 9 && y < 9)
        return true;
    if (x < 9 && y > height - 9)
        return true;
    // The version blocks are 6 by 3 and lie next to the finder separators. For width 45 the test
    // covers columns 34 and up, of which 34 to 36 are new.
    if (version >= 7 && ((x > width - 12 && y < 6) || (x < 6 && y > height - 12)))
        return true;
    return x == 6 || y == 6;
}

// Calls visit for the centres in row order and stops at the first true, which is also the result;
// false means that no visit returned true.
template <typename Visit>
bool QRCodeSymbol::forEachAlignmentCentre(Visit visit) const
{
    // The three centres on the finder patterns have no alignment pattern.
    const int n = alignmentCenters.rows;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // For version 2 the grid is 2 x 2, and after these three are skipped the centre (18,
            // 18) remains.
            if ((j == 0 && i == 0) || (j == n - 1 && i == 0) || (j == 0 && i == n - 1))
                continue;
            if (visit(alignmentCenters(j, i)))
                return true;
        }
    return false;
}

// Flips the non-function modules that the mask pattern selects. Flipping is its own inverse, so a
// second call would put the mask back; initialize calls it once.
void QRCodeSymbol::unmask()
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (isFunctionModule(x, y))
                continue;
            // The conditions below use the standard's letters, i for the row and j for the column;
            // swapping them would break masks 1, 2 and 4.
            const int i = y, j = x;
            bool hit = false;
            switch (maskPattern) {
            case 0: hit = (i + j) % 2 == 0; break;
            case 1: hit = i % 2 == 0; break;
            case 2: hit = j % 3 == 0; break;
            case 3: hit = (i + j) % 3 == 0; break;
            case 4: hit = (i / 2 + j / 3) % 2 == 0; break;
            // The sum is 0 only when both remainders are, that is when i * j is divisible by 6:
            // row 2, column 3 is flipped, while row 1, column 3 is not.
            case 5: hit = (i * j) % 2 + (i * j) % 3 == 0; break;
            case 6: hit = ((i * j) % 2 + (i * j) % 3) % 2 == 0; break;
            case 7: hit = ((i + j) % 2 + (i * j) % 3) % 2 == 0; break;
            default: break;
            }
            if (hit)
                toggleModule(x, y);
        }
}

// Reads all codewords, data and check, in the order they are placed in the symbol. They are not
// sorted into blocks here. The modules must already be unmasked.
std::vector<int> QRCodeSymbol::getDataBlocks() const
{
    std::vector<int> out;
    if (dataCapacity <= 0)
        return out;
    out.reserve(size_t(dataCapacity));
    // Bits arrive most significant first, so the weight runs from 7 down to 0.
    int codeword = 0, weight = 7;
    bool upward = true;
    // Columns are taken in pairs from the right. For width 21 the right columns are 20, 18 and so
    // on to 8, then 5, 3 and 1.
    for (int right = width - 1; right > 0 && int(out.size()) < dataCapacity; right -= 2) {
        if (right == 6)  // the vertical timing column
            right = 5;
        for (int k = 0; k < height && int(out.size()) < dataCapacity; ++k) {
            // Alternate column pairs are read upwards and downwards, starting upwards from the
            // lower right corner.
            const int y = upward ? height - 1 - k : k;
            for (int c = 0; c < 2; ++c) {
                const int x = right - c;
                if (isFunctionModule(x, y))
                    continue;
                if (isDark(x, y))
                    codeword |= 1 << weight;
                // A codeword is stored when its eighth bit is in, and it may span two column
                // pairs. Remainder bits left after the last full codeword are not stored.
                if (--weight < 0) {
                    out.push_back(codeword);
                    codeword = 0;
                    weight = 7;
                    // This leaves the innermost loop; the size tests in the two outer loops then
                    // end the walk.
                    if (int(out.size()) == dataCapacity)
                        break;
                }
            }
        }
        upward = !upward;
    }
    return out;
}

// Describes the symbol as text. When the format could not be read the level is 0, so the block and
// check codeword counts shown are those for L.
std::string QRCodeSymbol::dump() const
{
    const RsBlocks rs = rsBlockTable(version, errorCorrectionLevel);
    return "Version " + toString(version) + "\nDataCapacity " + toString(dataCapacity) + "\nMask pattern " +
           toString(maskPattern) + "\nWidth " + toString(width) + "\nHeight " + toString(height) +
           "\nNumErrorCollectionCode " + toString(rs.totalEC) + "\nNumRSBlocks " + toString(rs.blocks) + "\n\n";
}

}  // namespace QRCode
