// The 24-bit work image: scaling, histograms, Otsu's threshold,
// binarisation and the debug drawings.
#include "imagelayer/DvkImageLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Pixels of the rectangle outside the image count as level 0; the summary
// entries after the counts.
void finishHistogram(GreyHistogram &histogram, int64_t total, int64_t inner, int maxLevel)
{
    // Both limits keep the sum inside int32_t. A 4 x 3 rectangle with 4 pixels inside the image
    // adds 12 - 4 = 8 to level 0.
    histogram.entry[0] += int32_t(std::min<int64_t>(total - inner, INT32_MAX - histogram.entry[0]));
    // With nothing counted lo runs up to maxLevel and hi stays there, so an empty histogram gets
    // both summary entries at maxLevel, and IMGOtsuThreshold then returns that level.
    int lo = 0;
    while (lo < maxLevel && histogram.entry[lo] == 0)
        ++lo;
    int hi = maxLevel;
    while (hi > lo && histogram.entry[hi] == 0)
        --hi;
    histogram.entry[256] = lo;
    histogram.entry[257] = hi;
    histogram.entry[258] = maxLevel + 1;
    histogram.entry[259] = int32_t(std::min<int64_t>(total, INT32_MAX));
}

// Falls back to 255 for any other depth, so the caller must have passed the depth through
// supportedDepth first.
uint8_t maxLevelOf(int depth) { return depth == 1 ? 1 : depth == 4 ? 15 : 255; }

bool supportedDepth(int depth) { return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32; }

int32_t heightOf(const WorkImage *image) { return image->header.biHeight; }
int32_t widthOf(const WorkImage *image) { return image->header.biWidth; }

bool inside(const WorkImage *image, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < widthOf(image) && y < heightOf(image);
}

// Makes no bounds check; callers clip or ask inside() first. Rows are packed without DIB padding,
// three bytes to a pixel, and the widening to size_t comes before the multiplication so that large
// images do not overflow int32_t.
uint8_t *pixelAt(const WorkImage *image, int32_t x, int32_t y)
{
    return image->pixels + (size_t(y) * size_t(widthOf(image)) + size_t(x)) * 3;
}

// IMGWorkGrey of a pixel known to lie inside, for the loops over whole
// rectangles.
uint8_t greyAt(const WorkImage *image, int32_t x, int32_t y)
{
    const uint8_t *p = pixelAt(image, x, y);
    return uint8_t((p[0] + p[1] + p[2]) / 3);
}

// Writing the level to all three bytes lets the mean taken by greyAt and IMGWorkGrey give back
// exactly g, since 3g / 3 = g.
void putGrey(WorkImage *image, int32_t x, int32_t y, uint8_t g)
{
    uint8_t *p = pixelAt(image, x, y);
    p[0] = p[1] = p[2] = g;
}

}  // namespace

WorkImage *IMGCreateWorkImage(int depth, int32_t width, int32_t height, int32_t xPelsPerMeter, int32_t yPelsPerMeter)
{
    // The area is multiplied in 64 bits, so two large sides cannot wrap round below the limit. A
    // side of 0 is accepted and gives an image without pixels.
    if (!supportedDepth(depth) || width < 0 || height < 0 || width > IMG_MAX_SIDE || height > IMG_MAX_SIDE ||
        int64_t(width) * height > IMG_MAX_PIXELS)
        return nullptr;
    WorkImage *image = static_cast<WorkImage *>(calloc(1, sizeof(WorkImage)));
    if (!image)
        return nullptr;
    // The header and the standard colour table of the depth.
    alignas(BITMAPINFOHEADER) uint8_t block[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)];
    IMGInitDIBHeader(reinterpret_cast<BITMAPINFOHEADER *>(block), width, height, depth, xPelsPerMeter, yPelsPerMeter);
    memcpy(&image->header, block, sizeof(BITMAPINFOHEADER));
    // At 24 and 32 bits the rows follow the header directly, so this copies 0 bytes and the zeroed
    // table stays. The block is sized for the longest table, 256 entries.
    memcpy(image->colours, block + sizeof(BITMAPINFOHEADER), size_t(IMGBitsOffset(depth)) - sizeof(BITMAPINFOHEADER));
    image->maxLevel = maxLevelOf(depth);
    // The extra byte keeps the request above zero, so a null result means failure even for an
    // image without pixels. The zeroed bytes start every pixel at level 0.
    image->pixels = static_cast<uint8_t *>(calloc(size_t(width) * size_t(height) * 3 + 1, 1));
    if (!image->pixels) {
        free(image);
        return nullptr;
    }
    return image;
}

void IMGFreeWorkImage(WorkImage *image)
{
    if (image) {
        free(image->pixels);
        free(image);
    }
}

// Rows stay in stored order. Up to 8 bits the pixel is the stored level itself, not looked up in
// the colour table. The caller frees the result with IMGFreeWorkImage.
WorkImage *IMGWorkImageFromDIB(const void *dib)
{
    ConstDibView v;
    if (!IMGCheckDIB(dib, v))
        return nullptr;
    WorkImage *image = IMGCreateWorkImage(v.bitsPerPixel, v.width, v.height, v.xPelsPerMeter, v.yPelsPerMeter);
    if (!image)
        return nullptr;
    // The DIB's own header replaces the one just built, so its other fields survive a trip back
    // through IMGWorkImageToDIB. The height is then set from the view, because heightOf reads this
    // field and it must match the size of the pixel buffer.
    memcpy(&image->header, v.header, sizeof(BITMAPINFOHEADER));
    image->header.biHeight = v.height;
    image->header.biSizeImage = DWORD(int64_t(v.height) * v.stride);
    memcpy(image->colours, v.header + 1, size_t(IMGBitsOffset(v.bitsPerPixel)) - sizeof(BITMAPINFOHEADER));
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *row = v.data + size_t(y) * size_t(v.stride);
        for (int32_t x = 0; x < v.width; ++x) {
            if (v.bitsPerPixel <= 8) {
                putGrey(image, x, y, std::min<uint8_t>(image->maxLevel, IMGReadLevel(row, v.bitsPerPixel, x)));
            } else {
                const uint8_t *p = IMGReadBGR(row, v.bitsPerPixel, x);
                uint8_t *q = pixelAt(image, x, y);
                // A DIB stores blue, green, red and the work image red, green, blue: stored bytes
                // 10, 20, 32 become 32, 20, 10. The grey mean of 20 is the same in either order.
                q[0] = p[2], q[1] = p[1], q[2] = p[0];
            }
        }
    }
    return image;
}

// Red is the lowest byte of the colour. A position outside the image is ignored, so callers may
// draw across the edges.
void IMGSetWorkPixel(WorkImage *image, int32_t x, int32_t y, uint32_t colour)
{
    if (!image || !inside(image, x, y))
        return;
    const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
    uint8_t *p = pixelAt(image, x, y);
    if (image->header.biBitCount <= 8) {
        // The mean is capped, not rescaled: 0x323232 is level 50 in an 8-bit image but level 1 in
        // a 1-bit one.
        p[0] = p[1] = p[2] = uint8_t(std::min<int>(image->maxLevel, (r + g + b) / 3));
    } else {
        p[0] = r, p[1] = g, p[2] = b;
    }
}

// Reads 0 outside the image, in line with the histograms, which count outside pixels as level 0.
uint8_t IMGWorkGrey(const WorkImage *image, int32_t x, int32_t y)
{
    if (!image || !inside(image, x, y))
        return 0;
    const uint8_t *p = pixelAt(image, x, y);
    return uint8_t((p[0] + p[1] + p[2]) / 3);
}

// Fills a DIB the caller has already created with the same depth and sides; on a mismatch it
// returns false before writing anything.
bool IMGWorkImageToDIB(void *dib, const WorkImage *image)
{
    ConstDibView v;
    if (!image || !IMGCheckDIB(dib, v) || v.bitsPerPixel != image->header.biBitCount || v.width != widthOf(image) ||
        v.height != heightOf(image))
        return false;
    BITMAPINFOHEADER *h = static_cast<BITMAPINFOHEADER *>(dib);
    // The view was read from the old header, but its stride still holds afterwards because depth
    // and width were just found equal.
    memcpy(h, &image->header, sizeof(BITMAPINFOHEADER));
    memcpy(h + 1, image->colours, size_t(IMGBitsOffset(v.bitsPerPixel)) - sizeof(BITMAPINFOHEADER));
    uint8_t *bits = static_cast<uint8_t *>(dib) + IMGBitsOffset(v.bitsPerPixel);
    for (int32_t y = 0; y < v.height; ++y) {
        uint8_t *row = bits + size_t(y) * size_t(v.stride);
        for (int32_t x = 0; x < v.width; ++x) {
            const uint8_t grey = IMGWorkGrey(image, x, y);
            const uint8_t *p = pixelAt(image, x, y);
            switch (v.bitsPerPixel) {
            case 1: IMGSetBit(row, 0, x, 0, grey != 0); break;
            // Two pixels share a byte, the even one in the high half, so each write keeps the
            // other half: levels 3 and 15 at x = 0 and 1 end as 0x3F.
            case 4:
                row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (grey & 0x0F))
                                      : uint8_t((row[x >> 1] & 0x0F) | ((grey & 0x0F) << 4));
                break;
            case 8: row[x] = grey; break;
            default: {
                uint8_t *q = row + x * (v.bitsPerPixel / 8);
                q[0] = p[2], q[1] = p[1], q[2] = p[0];
                if (v.bitsPerPixel == 32)
                    q[3] = 0;
            }
            }
        }
    }
    return true;
}

// Header, colour table and maxLevel stay, so the image can be drawn on again at the same depth and
// size.
void IMGClearWorkImage(WorkImage *image)
{
    if (image)
        memset(image->pixels, 0, size_t(widthOf(image)) * size_t(heightOf(image)) * 3);
}

WorkImage *IMGCopyWorkImage(const WorkImage *image)
{
    if (!image)
        return nullptr;
    WorkImage *copy = static_cast<WorkImage *>(malloc(sizeof(WorkImage)));
    if (!copy)
        return nullptr;
    *copy = *image;
    const size_t bytes = size_t(widthOf(image)) * size_t(heightOf(image)) * 3;
    // Until this line the copied struct points at the source's pixels. On failure only the struct
    // is freed; going through the source's pointer would destroy the original.
    copy->pixels = static_cast<uint8_t *>(malloc(bytes + 1));
    if (!copy->pixels) {
        free(copy);
        return nullptr;
    }
    memcpy(copy->pixels, image->pixels, bytes);
    return copy;
}

// Fits the source into the target with its proportions kept, centred, with level 0 around it. Each
// target pixel is the mean grey of the source pixels it covers, so colour images come out grey.
WorkImage *IMGScaleWorkImage(const WorkImage *image, int32_t width, int32_t height)
{
    if (!image || width <= 0 || height <= 0)
        return nullptr;
    WorkImage *target = IMGCreateWorkImage(image->header.biBitCount, width, height, image->header.biXPelsPerMeter,
                                           image->header.biYPelsPerMeter);
    if (!target)
        return nullptr;
    const int32_t sw = widthOf(image), sh = heightOf(image);
    // An empty source leaves the target blank; with both sides 0 the step m would be 0 and the
    // divisions below meaningless.
    if (sw == 0 || sh == 0)
        return target;
    // Source pixels per target pixel, the larger of the two ratios so that both sides fit. 100 x
    // 50 into 200 x 200 gives max(0.5, 0.25) = 0.5, hence 200 columns and 100 rows with oy = 50.
    const float m = std::max(float(sw) / float(width), float(sh) / float(height));
    auto roundHalf = [](float q) { return int32_t(q < 0 ? q - 0.5f : q + 0.5f); };
    const int32_t columns = roundHalf(float(sw) / m), rows = roundHalf(float(sh) / m);
    const int32_t ox = (width - columns) / 2, oy = (height - rows) / 2;
    // The source's grey levels once, and each column's span of source
    // columns once (the same running sum as the rows).
    std::vector<uint8_t> grey(size_t(sw) * size_t(sh));
    for (size_t k = 0; k < grey.size(); ++k) {
        const uint8_t *p = image->pixels + 3 * k;
        grey[k] = uint8_t((p[0] + p[1] + p[2]) / 3);
    }
    std::vector<int32_t> firstColumn(size_t(std::max(columns, 0))), lastColumn(size_t(std::max(columns, 0)));
    // Both ends of a span are included. With m = 0.5 the first spans are 0..0, 0..1 and 1..1; with
    // m = 2 they are 0..2 and 2..4, sharing column 2. The cap at sw - 1 catches the last span,
    // whose u + m reaches sw.
    float u = 0.0f;
    for (int32_t j = 0; j < columns; ++j, u += m) {
        firstColumn[size_t(j)] = std::min(int32_t(u), sw - 1);
        lastColumn[size_t(j)] = std::min(int32_t(u + m), sw - 1);
    }
    // Enlarging: every span is one or two pixels each way, so a row's
    // column sums serve all its outputs.
    bool narrow = m <= 1.0f;
    // Checks the spans as computed in float, because the quick path reads only the first and last
    // column of each and would lose the middle of a wider one.
    for (int32_t j = 0; j < columns && narrow; ++j)
        narrow = lastColumn[size_t(j)] - firstColumn[size_t(j)] <= 1;
    std::vector<int32_t> columnSum(narrow ? size_t(sw) : 0);
    float t = 0.0f;
    for (int32_t i = 0; i < rows; ++i, t += m) {
        const int32_t r0 = std::min(int32_t(t), sh - 1), r1 = std::min(int32_t(t + m), sh - 1);
        const int32_t y = oy + i;
        // Skipping still runs t += m in the loop header, so later rows keep their place in the
        // source.
        if (y < 0 || y >= height)
            continue;
        uint8_t *out = pixelAt(target, 0, y);
        if (narrow && r1 - r0 <= 1) {
            const uint8_t *a = &grey[size_t(r0) * size_t(sw)], *b = &grey[size_t(r1) * size_t(sw)];
            // With ny = 1 both pointers name the same row, which must be added once only.
            const int ny = r1 - r0 + 1;
            for (int32_t x = 0; x < sw; ++x)
                columnSum[size_t(x)] = a[x] + (ny == 2 ? b[x] : 0);
            for (int32_t j = 0; j < columns; ++j) {
                const int32_t x = ox + j;
                if (x < 0 || x >= width)
                    continue;
                const int32_t c0 = firstColumn[size_t(j)], c1 = lastColumn[size_t(j)];
                const int nx = c1 - c0 + 1;
                // A 2 x 2 span holding 10, 20, 30 and 41 sums to 101, and 101 >> 2 = 25, just as
                // the division in the general path would give.
                const int sum = columnSum[size_t(c0)] + (nx == 2 ? columnSum[size_t(c1)] : 0);
                const int n = nx * ny;
                const int mean = n == 3 ? sum / 3 : sum >> (n == 1 ? 0 : n == 2 ? 1 : 2);
                uint8_t *p = out + size_t(x) * 3;
                p[0] = p[1] = p[2] = uint8_t(std::min(mean, int(image->maxLevel)));
            }
            continue;
        }
        for (int32_t j = 0; j < columns; ++j) {
            const int32_t x = ox + j;
            if (x < 0 || x >= width)
                continue;
            const int32_t c0 = firstColumn[size_t(j)], c1 = lastColumn[size_t(j)];
            // Means round down, so in a 1-bit image a target pixel is 1 only where its whole span
            // is 1: three ones and a zero give 3 >> 2 = 0.
            int64_t sum = 0, n = 0;
            for (int32_t yy = r0; yy <= r1; ++yy) {
                const uint8_t *row = &grey[size_t(yy) * size_t(sw)];
                for (int32_t xx = c0; xx <= c1; ++xx, ++n)
                    sum += row[xx];
            }
            // Enlarging averages 1, 2 or 4 pixels: a shift does.
            const int64_t mean = (n & (n - 1)) == 0 ? sum >> __builtin_ctzll(uint64_t(n | 1)) : sum / n;
            const int value = n ? int(std::min<int64_t>(mean, image->maxLevel)) : 0;
            uint8_t *p = out + size_t(x) * 3;
            p[0] = p[1] = p[2] = uint8_t(value);
        }
    }
    return target;
}

void IMGHistogram(const WorkImage *image, const PixelRect &rect, GreyHistogram &histogram)
{
    memset(&histogram, 0, sizeof histogram);
    const int maxLevel = image ? image->maxLevel : 255;
    // The bounds are inclusive, and the subtraction is done in 64 bits because a rectangle from
    // INT32_MIN to INT32_MAX is 2^32 wide. An inverted rectangle has a total of 0.
    const int64_t w = int64_t(rect.lastColumn) - rect.firstColumn + 1, h = int64_t(rect.lastRow) - rect.firstRow + 1;
    // Sides held below 2^31 each: the count saturates instead of overflowing.
    const int64_t total = (w > 0 && h > 0) ? std::min<int64_t>(w, INT32_MAX) * std::min<int64_t>(h, INT32_MAX) : 0;
    int64_t inner = 0;
    if (image && total > 0) {
        // Only the overlap with the image is walked, however large the rectangle; the rest enters
        // through total - inner.
        const int32_t x0 = std::max(rect.firstColumn, 0), x1 = std::min(rect.lastColumn, widthOf(image) - 1);
        const int32_t y0 = std::max(rect.firstRow, 0), y1 = std::min(rect.lastRow, heightOf(image) - 1);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x, ++inner)
                ++histogram.entry[greyAt(image, x, y)];
    }
    finishHistogram(histogram, total, inner, maxLevel);
}

void IMGHistogramPlane(const uint8_t *plane, size_t stride, int32_t width, int32_t height, int64_t total,
                       int maxLevel, GreyHistogram &histogram)
{
    memset(&histogram, 0, sizeof histogram);
    int64_t inner = 0;
    if (plane && width > 0 && height > 0) {
        // Four partial counts, so that runs of one level do not wait on
        // each other's increments.
        uint32_t counts[4][256] = {};
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t *row = plane + size_t(y) * stride;
            int32_t x = 0;
            for (; x + 4 <= width; x += 4) {
                ++counts[0][row[x]];
                ++counts[1][row[x + 1]];
                ++counts[2][row[x + 2]];
                ++counts[3][row[x + 3]];
            }
            // Takes the last pixels of a row that do not fill a group of four: at width 7, one
            // group and then three here.
            for (; x < width; ++x)
                ++counts[0][row[x]];
        }
        inner = int64_t(width) * height;
        for (int k = 0; k < 256; ++k)
            histogram.entry[k] = int32_t(std::min<uint64_t>(
                uint64_t(counts[0][k]) + counts[1][k] + counts[2][k] + counts[3][k], INT32_MAX));
    }
    // Raising total to at least inner keeps the count of outside pixels from going negative when
    // the caller passes a smaller total.
    finishHistogram(histogram, std::max(total, inner), inner, maxLevel);
}

// Tries every split into levels up to k and levels above k, and returns the k with the largest
// variance between the two classes.
int IMGOtsuThreshold(const GreyHistogram &histogram)
{
    // The summary entries serve as indices below, so they are forced into 0..255 and into order,
    // whoever filled the histogram.
    const int lo = std::clamp(histogram.entry[256], 0, 255), hi = std::clamp(histogram.entry[257], lo, 255);
    const float n = float(histogram.entry[259]);
    if (lo == hi || n <= 0.0f)
        return lo;
    float muT = 0.0f;
    for (int k = lo; k <= hi; ++k)
        muT += float(k) * float(histogram.entry[k]);
    muT /= n;
    float best = 0.0f, w = 0.0f, mu = 0.0f;
    int result = lo;
    // Stops before hi, where the lower class would hold every pixel and the divisor w - w * w
    // would be 0.
    for (int k = lo; k < hi; ++k) {
        w += float(histogram.entry[k]) / n;
        mu += float(k) * float(histogram.entry[k]) / n;
        const float s = (muT * w - mu) * (muT * w - mu) / (w - w * w);
        // The <= lets the highest of equal scores win. With 40 pixels at 10 and 60 at 200, every k
        // from 10 to 199 scores 45.6 * 45.6 / 0.24 = 8664, so the result is 199.
        if (!std::isnan(s) && best <= s) {
            best = s;
            result = k;
        }
    }
    return result;
}

// Returns a new image and leaves the source alone. Inside the rectangle, levels at or above the
// given one become maxLevel and the rest 0; pixels outside it are copied unchanged.
WorkImage *IMGThresholdRect(const WorkImage *image, const PixelRect &rect, int level)
{
    if (!image)
        return nullptr;
    const int32_t x0 = std::max(rect.firstColumn, 0), x1 = std::min(rect.lastColumn, widthOf(image) - 1);
    const int32_t y0 = std::max(rect.firstRow, 0), y1 = std::min(rect.lastRow, heightOf(image) - 1);
    // A rectangle over the whole image leaves none of the copied pixels.
    const bool whole = x0 == 0 && y0 == 0 && x1 == widthOf(image) - 1 && y1 == heightOf(image) - 1;
    WorkImage *copy;
    if (whole) {
        copy = static_cast<WorkImage *>(malloc(sizeof(WorkImage)));
        if (!copy)
            return nullptr;
        *copy = *image;
        // These bytes start out undefined, which is acceptable only because the loop below writes
        // every pixel when whole is true.
        copy->pixels = static_cast<uint8_t *>(malloc(size_t(widthOf(image)) * size_t(heightOf(image)) * 3 + 1));
        if (!copy->pixels) {
            free(copy);
            return nullptr;
        }
    } else {
        copy = IMGCopyWorkImage(image);
        if (!copy)
            return nullptr;
    }
    // The test of x0 against x1 keeps pixelAt from being asked for a column beyond the image when
    // the rectangle lies beside it.
    for (int32_t y = y0; y <= y1 && x0 <= x1; ++y) {
        const uint8_t *in = pixelAt(image, x0, y);
        uint8_t *out = pixelAt(copy, x0, y);
        for (int32_t x = x0; x <= x1; ++x, in += 3, out += 3)
            out[0] = out[1] = out[2] = (in[0] + in[1] + in[2]) / 3 >= level ? image->maxLevel : 0;
    }
    return copy;
}

// The arguments run x0, x1, y0, y1, not point by point. Horizontal and vertical lines leave out
// their end point, while sloped lines draw it.
void IMGDrawLine(WorkImage *image, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (!image)
        return;
    x1 = std::min(x1, widthOf(image) - 1);
    y1 = std::min(y1, heightOf(image) - 1);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    const uint8_t grey = std::min<uint8_t>(170, image->maxLevel);
    // The clamps above bound each end on one side only, so a start beyond the right edge or a
    // negative end still needs this check.
    auto plot = [&](int32_t x, int32_t y) {
        if (inside(image, x, y))
            putGrey(image, x, y, grey);
    };
    if (x0 == x1) {
        for (int32_t y = y0; y != y1; y += (y1 > y0 ? 1 : -1))
            plot(x0, y);
        return;
    }
    if (y0 == y1) {
        for (int32_t x = x0; x != x1; x += (x1 > x0 ? 1 : -1))
            plot(x, y0);
        return;
    }
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int32_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    int32_t x = x0, y = y0;
    plot(x, y);
    if (dx >= dy) {
        // From (0,0) to (5,3) err starts at 1, so y steps at once and (1,1) is plotted with err =
        // -3. Then come (2,1), (3,2), (4,2) and (5,3): x moves every time, y only when err has
        // reached 0.
        int32_t err = 2 * dy - dx;
        while (x != x1) {
            if (err >= 0) {
                y += sy;
                err -= 2 * dx;
            }
            x += sx;
            err += 2 * dy;
            plot(x, y);
        }
    } else {
        // The same stepping with the axes exchanged, so that a steep line has one pixel in each
        // row and no gaps.
        int32_t err = 2 * dx - dy;
        while (y != y1) {
            if (err >= 0) {
                x += sx;
                err -= 2 * dy;
            }
            y += sy;
            err += 2 * dx;
            plot(x, y);
        }
    }
}

bool IMGDumpWorkImage(const WorkImage *image, const char *path)
{
    if (!image)
        return false;
    void *dib = IMGCreateDIB(widthOf(image), heightOf(image), image->header.biBitCount, image->header.biXPelsPerMeter,
                             image->header.biYPelsPerMeter);
    // The chain stops at the first step that fails, and the DIB is released below whichever step
    // that was.
    bool ok = dib && IMGWorkImageToDIB(dib, image) && IMGWriteBMP(path, dib);
    IMGFreeDIB(dib);
    return ok;
}
