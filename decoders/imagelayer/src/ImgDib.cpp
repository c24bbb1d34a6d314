// Packed DIBs of the decoder image layer: checks, headers, crops, scaling
// by two and by two thirds, grey conversion, .bmp files.
#include "imagelayer/DvkImageLayer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool supportedDepth(int depth) { return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32; }

int tableEntries(int depth) { return depth == 1 ? 2 : depth == 4 ? 16 : depth == 8 ? 256 : 0; }

const BITMAPINFOHEADER *headerOf(const void *dib) { return static_cast<const BITMAPINFOHEADER *>(dib); }

// A DIB made by this layer (or checked on the way in): its sizes hold.
bool ownView(const void *dib, ConstDibView &v)
{
    if (!dib)
        return false;
    const BITMAPINFOHEADER *h = headerOf(dib);
    v.header = h;
    v.bitsPerPixel = h->biBitCount;
    v.width = h->biWidth;
    v.height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    if (!supportedDepth(v.bitsPerPixel) || v.width < 0 || v.width > IMG_MAX_SIDE || v.height > IMG_MAX_SIDE)
        return false;
    v.stride = IMGRowStride(v.bitsPerPixel, v.width);
    v.data = static_cast<const uint8_t *>(dib) + IMGBitsOffset(v.bitsPerPixel);
    v.xPelsPerMeter = h->biXPelsPerMeter;
    v.yPelsPerMeter = h->biYPelsPerMeter;
    return true;
}

void *allocDIB(int32_t width, int32_t height, int depth, int32_t xPelsPerMeter, int32_t yPelsPerMeter)
{
    if (!supportedDepth(depth) || width < 0 || height < 0 || width > IMG_MAX_SIDE || height > IMG_MAX_SIDE ||
        int64_t(width) * height > IMG_MAX_PIXELS)
        return nullptr;
    const size_t bytes = size_t(IMGBitsOffset(depth)) + size_t(IMGRowStride(depth, width)) * size_t(height);
    void *dib = calloc(1, bytes);
    if (!dib)
        return nullptr;
    IMGInitDIBHeader(static_cast<BITMAPINFOHEADER *>(dib), width, height, depth, xPelsPerMeter, yPelsPerMeter);
    return dib;
}

uint8_t *rowOf(void *dib, int32_t y)
{
    const BITMAPINFOHEADER *h = headerOf(dib);
    return static_cast<uint8_t *>(dib) + IMGBitsOffset(h->biBitCount) + size_t(y) * IMGRowStride(h->biBitCount, h->biWidth);
}

void writeLevel(uint8_t *row, int depth, int32_t x, int level)
{
    switch (depth) {
    case 1:
        IMGSetBit(row, 0, x, 0, level);
        break;
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (level & 0x0F));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((level & 0x0F) << 4));
        break;
    default:
        row[x] = uint8_t(level);
    }
}

}  // namespace

int32_t IMGRowStride(int depth, int32_t width)
{
    if (width < 0 || width > IMG_MAX_SIDE)
        return 0;
    switch (depth) {
    case 1: return ((width + 31) / 32) * 4;
    case 4: return ((width + 7) / 8) * 4;
    case 8: return ((width + 3) / 4) * 4;
    case 24: return ((3 * width + 3) / 4) * 4;
    case 32: return 4 * width;
    default: return width;
    }
}

int32_t IMGBitsOffset(int depth)
{
    return supportedDepth(depth) ? int32_t(sizeof(BITMAPINFOHEADER) + tableEntries(depth) * sizeof(RGBQUAD)) : 0;
}

bool IMGCheckDIB(const void *dib, ConstDibView &view)
{
    view = ConstDibView{};
    if (!dib)
        return false;
    const BITMAPINFOHEADER *h = headerOf(dib);
    if (h->biSize != sizeof(BITMAPINFOHEADER) || h->biCompression != 0 || !supportedDepth(h->biBitCount))
        return false;
    const int64_t width = h->biWidth;
    const int64_t height = h->biHeight < 0 ? -int64_t(h->biHeight) : int64_t(h->biHeight);
    if (width <= 0 || height <= 0 || width > IMG_MAX_SIDE || height > IMG_MAX_SIDE || width * height > IMG_MAX_PIXELS)
        return false;
    const int64_t need = int64_t(IMGRowStride(h->biBitCount, int32_t(width))) * height;
    if (int64_t(h->biSizeImage) < need)
        return false;
    ConstDibView v;
    if (!ownView(dib, v))
        return false;
    view = v;
    return true;
}

DibInput::~DibInput() { free(owned_); }

bool DibInput::adopt(const void *dib, bool upright)
{
    free(owned_);
    owned_ = nullptr;
    dib_ = nullptr;
    view_ = ConstDibView{};
    flipped_ = false;
    if (!dib)
        return false;
    // The header is read by bytes: the caller's block need not be aligned.
    BITMAPINFOHEADER h;
    memcpy(&h, dib, sizeof h);
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biCompression != 0 || !supportedDepth(h.biBitCount))
        return false;
    const int full = tableEntries(h.biBitCount);
    const uint32_t most = full ? uint32_t(full) : 256u;
    if (h.biClrUsed > most)
        return false;
    const int stated = h.biClrUsed ? int(h.biClrUsed) : full;
    const bool topDown = h.biHeight < 0;
    const bool aligned = reinterpret_cast<uintptr_t>(dib) % alignof(BITMAPINFOHEADER) == 0;
    if (aligned && stated == full && !(upright && topDown)) {
        ConstDibView v;
        if (!IMGCheckDIB(dib, v))
            return false;
        dib_ = dib;
        view_ = v;
        return true;
    }
    // Sizes as IMGCheckDIB takes them, on the local copy of the header.
    const int64_t width = h.biWidth;
    const int64_t height = topDown ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (width <= 0 || height <= 0 || width > IMG_MAX_SIDE || height > IMG_MAX_SIDE || width * height > IMG_MAX_PIXELS)
        return false;
    const int32_t stride = IMGRowStride(h.biBitCount, int32_t(width));
    if (int64_t(h.biSizeImage) < int64_t(stride) * height)
        return false;
    void *out = allocDIB(int32_t(width), int32_t(height), h.biBitCount, h.biXPelsPerMeter, h.biYPelsPerMeter);
    if (!out)
        return false;
    BITMAPINFOHEADER *oh = static_cast<BITMAPINFOHEADER *>(out);
    const bool flip = upright && topDown;
    *oh = h;
    oh->biHeight = flip ? int32_t(height) : h.biHeight;
    oh->biClrUsed = 0;
    oh->biSizeImage = DWORD(int64_t(stride) * height);
    const uint8_t *src = static_cast<const uint8_t *>(dib);
    // The entries the caller gave; the depth's own table stays behind them.
    memcpy(oh + 1, src + sizeof h, size_t(std::min(stated, full)) * sizeof(RGBQUAD));
    const uint8_t *rows = src + sizeof h + size_t(stated) * sizeof(RGBQUAD);
    uint8_t *dst = static_cast<uint8_t *>(out) + IMGBitsOffset(h.biBitCount);
    for (int64_t y = 0; y < height; ++y) {
        const int64_t from = flip ? height - 1 - y : y;
        memcpy(dst + size_t(y) * size_t(stride), rows + size_t(from) * size_t(stride), size_t(stride));
    }
    owned_ = out;
    dib_ = out;
    flipped_ = flip;
    return ownView(out, view_);
}

void IMGInitDIBHeader(BITMAPINFOHEADER *header, int32_t width, int32_t height, int depth, int32_t xPelsPerMeter,
                      int32_t yPelsPerMeter)
{
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = WORD(depth);
    header->biCompression = 0;
    header->biSizeImage = DWORD(int64_t(height) * IMGRowStride(depth, width));
    header->biXPelsPerMeter = xPelsPerMeter;
    header->biYPelsPerMeter = yPelsPerMeter;
    header->biClrUsed = 0;
    header->biClrImportant = 0;
    RGBQUAD *table = reinterpret_cast<RGBQUAD *>(header + 1);
    const int n = tableEntries(depth);
    for (int i = 0; i < n; ++i) {
        const BYTE g = BYTE(depth == 1 ? (i ? 255 : 0) : depth == 4 ? 17 * i : i);
        table[i] = RGBQUAD{g, g, g, 0};
    }
}

void *IMGCreateDIB(int32_t width, int32_t height, int depth, int32_t xPelsPerMeter, int32_t yPelsPerMeter)
{
    return allocDIB(width, height, depth, xPelsPerMeter, yPelsPerMeter);
}

void IMGFreeDIB(void *dib) { free(dib); }

size_t IMGDibBytes(const void *dib)
{
    ConstDibView v;
    if (!ownView(dib, v))
        return 0;
    return size_t(IMGBitsOffset(v.bitsPerPixel)) + size_t(v.stride) * size_t(v.height);
}

void IMGSetBit(uint8_t *bits, int32_t stride, int32_t x, int32_t y, int value)
{
    uint8_t &b = bits[size_t(y) * size_t(stride) + size_t(x / 8)];
    const uint8_t mask = uint8_t(0x80u >> (x % 8));
    b = value ? uint8_t(b | mask) : uint8_t(b & ~mask);
}

void *IMGCropDIB(const void *dib, int32_t firstColumn, int32_t firstRow, int32_t width, int32_t height)
{
    ConstDibView s;
    if (!ownView(dib, s) || firstColumn < 0 || firstRow < 0 || width < 0 || height < 0 ||
        int64_t(firstColumn) + width > s.width || int64_t(firstRow) + height > s.height)
        return nullptr;
    void *out = allocDIB(width, height, s.bitsPerPixel, s.xPelsPerMeter, s.yPelsPerMeter);
    if (!out)
        return nullptr;
    // The source's header and colour table, with the new sizes.
    memcpy(out, dib, size_t(IMGBitsOffset(s.bitsPerPixel)));
    BITMAPINFOHEADER *h = static_cast<BITMAPINFOHEADER *>(out);
    h->biWidth = width;
    h->biHeight = height;
    h->biSizeImage = DWORD(int64_t(height) * IMGRowStride(s.bitsPerPixel, width));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *src = s.data + size_t(firstRow + y) * size_t(s.stride);
        uint8_t *dst = rowOf(out, y);
        if (s.bitsPerPixel == 8 || s.bitsPerPixel == 24) {
            const size_t bytes = size_t(s.bitsPerPixel / 8);
            memcpy(dst, src + size_t(firstColumn) * bytes, size_t(width) * bytes);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            if (s.bitsPerPixel <= 8) {
                writeLevel(dst, s.bitsPerPixel, x, IMGReadLevel(src, s.bitsPerPixel, firstColumn + x));
            } else {
                const uint8_t *p = IMGReadBGR(src, s.bitsPerPixel, firstColumn + x);
                uint8_t *q = dst + x * (s.bitsPerPixel / 8);
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
                if (s.bitsPerPixel == 32)
                    q[3] = 0;
            }
        }
    }
    return out;
}

void *IMGDoubleDIB(const void *dib)
{
    ConstDibView s;
    if (!ownView(dib, s))
        return nullptr;
    void *out = allocDIB(2 * s.width, 2 * s.height, s.bitsPerPixel, 7874, 7874);
    if (!out)
        return nullptr;
    const int bpp = s.bitsPerPixel / 8;
    for (int32_t y = 0; y < 2 * s.height; ++y) {
        const uint8_t *src = s.data + size_t(y / 2) * size_t(s.stride);
        uint8_t *dst = rowOf(out, y);
        for (int32_t x = 0; x < 2 * s.width; ++x) {
            if (s.bitsPerPixel <= 8) {
                writeLevel(dst, s.bitsPerPixel, x, IMGReadLevel(src, s.bitsPerPixel, x / 2));
            } else {
                memcpy(dst + x * bpp, IMGReadBGR(src, s.bitsPerPixel, x / 2), size_t(bpp));
            }
        }
    }
    return out;
}

void *IMGTwoThirdsDIB(const void *dib)
{
    ConstDibView s;
    if (!ownView(dib, s))
        return nullptr;
    const int32_t w = (2 * s.width) / 3, h = (2 * s.height) / 3;
    void *out = allocDIB(w, h, s.bitsPerPixel, 7874, 7874);
    if (!out)
        return nullptr;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t cy = std::min(3 * y / 2, s.height - 1);
        const bool down = cy + 1 < s.height;
        const uint8_t *r0 = s.data + size_t(cy) * size_t(s.stride);
        const uint8_t *r1 = down ? r0 + s.stride : r0;
        uint8_t *dst = rowOf(out, y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = std::min(3 * x / 2, s.width - 1);
            const bool right = cx + 1 < s.width;
            const int count = 1 + right + down + (right && down);
            if (s.bitsPerPixel <= 8) {
                int sum = IMGReadLevel(r0, s.bitsPerPixel, cx);
                if (right)
                    sum += IMGReadLevel(r0, s.bitsPerPixel, cx + 1);
                if (down)
                    sum += IMGReadLevel(r1, s.bitsPerPixel, cx);
                if (right && down)
                    sum += IMGReadLevel(r1, s.bitsPerPixel, cx + 1);
                writeLevel(dst, s.bitsPerPixel, x, sum / count);
            } else {
                uint8_t *q = dst + x * (s.bitsPerPixel / 8);
                for (int c = 0; c < 3; ++c) {
                    int sum = IMGReadBGR(r0, s.bitsPerPixel, cx)[c];
                    if (right)
                        sum += IMGReadBGR(r0, s.bitsPerPixel, cx + 1)[c];
                    if (down)
                        sum += IMGReadBGR(r1, s.bitsPerPixel, cx)[c];
                    if (right && down)
                        sum += IMGReadBGR(r1, s.bitsPerPixel, cx + 1)[c];
                    q[c] = uint8_t(sum / count);
                }
                if (s.bitsPerPixel == 32)
                    q[3] = 0;
            }
        }
    }
    return out;
}

void *IMGConvertToGrey8(const void *dib)
{
    ConstDibView s;
    if (!ownView(dib, s))
        return nullptr;
    void *out = allocDIB(s.width, s.height, 8, s.xPelsPerMeter, s.yPelsPerMeter);
    if (!out)
        return nullptr;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *src = s.data + size_t(y) * size_t(s.stride);
        uint8_t *dst = rowOf(out, y);
        if (s.bitsPerPixel == 8) {
            memcpy(dst, src, size_t(s.width));
            continue;
        }
        for (int32_t x = 0; x < s.width; ++x) {
            if (s.bitsPerPixel == 1)
                dst[x] = IMGReadLevel(src, 1, x) ? 255 : 0;
            else if (s.bitsPerPixel == 4)
                dst[x] = uint8_t(IMGReadLevel(src, 4, x) * 17);
            else if (s.bitsPerPixel == 8)
                dst[x] = src[x];
            else {
                const uint8_t *p = IMGReadBGR(src, s.bitsPerPixel, x);
                dst[x] = uint8_t((p[0] + p[1] + p[2]) / 3);
            }
        }
    }
    return out;
}

// ---- .bmp files ------------------------------------------------------------

void *IMGReadBMP(const char *path)
{
    if (!path)
        return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    void *dib = nullptr;
    struct stat st {};
    BITMAPFILEHEADER fh{};
    if (fstat(fileno(f), &st) == 0 && fread(&fh, sizeof fh, 1, f) == 1 && fh.bfType == 0x4D42) {
        // bfSize must be what the file holds, not what it claims.
        const int64_t bytes = int64_t(fh.bfSize) - int64_t(sizeof fh);
        if (bytes >= int64_t(sizeof(BITMAPINFOHEADER)) && int64_t(fh.bfSize) <= int64_t(st.st_size) &&
            bytes <= IMG_MAX_FILE_BYTES) {
            dib = malloc(size_t(bytes));
            if (dib && fread(dib, 1, size_t(bytes), f) != size_t(bytes)) {
                free(dib);
                dib = nullptr;
            }
        }
        if (dib) {
            BITMAPINFOHEADER *h = static_cast<BITMAPINFOHEADER *>(dib);
            ConstDibView v;
            const bool headerOk = h->biSize == sizeof(BITMAPINFOHEADER) && h->biCompression == 0 &&
                                  supportedDepth(h->biBitCount) && ownView(dib, v) && v.width > 0 && v.height > 0;
            // The rows where the layer reads them, and inside the block.
            const bool fits = headerOk && fh.bfOffBits == sizeof fh + uint32_t(IMGBitsOffset(v.bitsPerPixel)) &&
                              int64_t(IMGBitsOffset(v.bitsPerPixel)) + int64_t(v.stride) * v.height <= bytes;
            if (!fits) {
                free(dib);
                dib = nullptr;
            } else if (h->biSizeImage == 0) {
                h->biSizeImage = DWORD(int64_t(v.stride) * v.height);
            }
        }
    }
    fclose(f);
    return dib;
}

bool IMGWriteBMP(const char *path, const void *dib)
{
    ConstDibView v;
    if (!path || !ownView(dib, v))
        return false;
    const size_t body = IMGDibBytes(dib);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfSize = DWORD(sizeof fh + body);
    fh.bfOffBits = DWORD(sizeof fh + IMGBitsOffset(v.bitsPerPixel));
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(dib, 1, body, f) == body;
    ok = fclose(f) == 0 && ok;
    return ok;
}
