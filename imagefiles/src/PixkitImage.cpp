/*
 * Turns a packed DIB into a Bitmap of top-down rows, packs a Bitmap back into a global block, and
 * derives grey, 24-bit and bilevel copies. Input passes through dibLayout, which checks the header
 * before bitmapFromDib copies anything. Storage comes from makeBitmap with the same stride rule as
 * a DIB, so rows move by plain memcpy in both directions. The pixel accessors do no bounds checks
 * and rely on the palette and bits keeping the sizes makeBitmap gave them.
 */
#include "PixkitImage.h"

#include <cmath>
#include <cstring>

namespace pixkit {

// The leftmost pixel sits in the highest bits: at 1 bpp, x = 10 reads byte 1 shifted right by 5,
// and at 4 bpp an even x is the high nibble. At 24 bpp the default case would return a stray
// colour byte, so callers must keep to 8 bits or fewer.
int Bitmap::index(int x, int y) const {
    const uint8_t *r = row(y);
    switch (bpp) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4);
    default: return r[x];
    }
}

// Neighbours sharing the byte are preserved. At 1 bpp any nonzero v sets the bit; at 4 bpp only
// the low four bits of v survive.
void Bitmap::setIndex(int x, int y, int v) {
    uint8_t *r = row(y);
    switch (bpp) {
    case 1: {
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        r[x >> 3] = v ? uint8_t(r[x >> 3] | m) : uint8_t(r[x >> 3] & ~m);
        break;
    }
    case 4:
        if (x & 1)
            r[x >> 1] = uint8_t((r[x >> 1] & 0xF0) | (v & 0x0F));
        else
            r[x >> 1] = uint8_t((r[x >> 1] & 0x0F) | (v << 4));
        break;
    default: r[x] = uint8_t(v); break;
    }
}

// The weights sum to 1000 and the added 500 rounds to nearest, so equal channels come back
// unchanged and white stays 255. Pure red gives (76245 + 500) / 1000 = 76.
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

void Bitmap::rgb(int x, int y, uint8_t out[3]) const {
    if (bpp == 24) {
        const uint8_t *p = row(y) + size_t(x) * 3;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        return;
    }
    // The lookup is unchecked; it holds because the palette has 2^bpp entries, one for any index
    // the pixel bits can form.
    const RGBQUAD &q = palette[size_t(index(x, y))];
    out[0] = q.rgbRed;
    out[1] = q.rgbGreen;
    out[2] = q.rgbBlue;
}

uint8_t Bitmap::grey(int x, int y) const {
    uint8_t c[3];
    rgb(x, y, c);
    return luminance(c[0], c[1], c[2]);
}

// Entries no pixel uses count too, so a single coloured one makes the answer false. The order of
// the greys does not matter here, unlike in greyRamp.
bool Bitmap::greyPalette() const {
    if (bpp > 8)
        return false;
    for (const RGBQUAD &q : palette)
        if (q.rgbRed != q.rgbGreen || q.rgbGreen != q.rgbBlue)
            return false;
    return true;
}

bool Bitmap::greyRamp() const {
    if (bpp > 8)
        return false;
    const int n = 1 << bpp;
    for (int i = 0; i < n; ++i) {
        // The step is 255 at 1 bpp, 17 at 4 bpp and 1 at 8 bpp, so an 8-bit image that passes
        // holds grey levels directly in its pixel bytes.
        const int v = i * 255 / (n - 1);
        const RGBQUAD &q = palette[size_t(i)];
        if (q.rgbRed != v || q.rgbGreen != v || q.rgbBlue != v)
            return false;
    }
    return true;
}

// Rounds the row's bits up to whole 32-bit words: 10 pixels at 1 bpp take 4 bytes, 3 pixels at 24
// bpp take 12 instead of 9.
size_t dibStride(int width, int bpp) { return ((size_t(width) * size_t(bpp) + 31) / 32) * 4; }

Bitmap makeBitmap(int width, int height, int bpp) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.bpp = bpp;
    b.stride = dibStride(width, bpp);
    // Zeroed pixels are part of the contract: the bilevel converters only set white bits and leave
    // black as it is.
    b.bits.assign(b.stride * size_t(height), 0);
    if (bpp <= 8)
        b.palette.assign(size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
    return b;
}

// An empty palette is left alone. Otherwise it needs at least two entries, since n - 1 is the
// divisor.
void setGreyRamp(Bitmap &b) {
    const int n = int(b.palette.size());
    for (int i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(i * 255 / (n - 1));
        b.palette[size_t(i)] = RGBQUAD{v, v, v, 0};
    }
}

size_t dibImageSize(const Bitmap &b) { return b.stride * size_t(b.height); }

int dibLayout(const void *dib, DibLayout &out) {
    // The size can only be checked for a block QxGlobalIsLive recognises; for other pointers the
    // caller answers for the memory behind them.
    if (!dib || (QxGlobalIsLive(dib) && GlobalSize(const_cast<void *>(dib)) < sizeof(BITMAPINFOHEADER)))
        return kErrBadImage;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB)
        return kErrBadImage;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
        return kErrBadImage;
    const int64_t w = h.biWidth;
    // Widened before negating, because the most negative 32-bit height has no positive 32-bit
    // counterpart.
    const int64_t hh = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (w <= 0 || hh <= 0 || w > kMaxSide || hh > kMaxSide || uint64_t(w) * uint64_t(hh) > kMaxPixels)
        return kErrBadImage;
    const size_t paletteEntries = h.biBitCount <= 8 ? (size_t(1) << h.biBitCount) : 0;
    const size_t stride = dibStride(int(w), h.biBitCount);
    // For 100 x 50 at 8 bpp this is 40 + 1024 + 5000 = 6064 bytes. The side and pixel limits above
    // keep the sum small.
    const size_t need = sizeof h + paletteEntries * 4 + stride * size_t(hh);
    // A block of our own allocator tells its size: never read past it.
    if (QxGlobalIsLive(dib) && GlobalSize(const_cast<void *>(dib)) < need)
        return kErrBadImage;
    // The layout borrows the caller's memory: palette and bits stay valid only as long as the DIB
    // does.
    const uint8_t *p = static_cast<const uint8_t *>(dib) + sizeof h;
    out.header = h;
    out.width = int(w);
    out.height = int(hh);
    out.palette = reinterpret_cast<const RGBQUAD *>(p);
    out.paletteEntries = paletteEntries;
    out.bits = p + paletteEntries * 4;
    out.stride = stride;
    out.bottomUp = h.biHeight > 0;
    return kOk;
}

int bitmapFromDib(const void *dib, Bitmap &out) {
    DibLayout l;
    if (const int r = dibLayout(dib, l); r != kOk)
        return r;
    out = makeBitmap(l.width, l.height, l.header.biBitCount);
    out.xppm = l.header.biXPelsPerMeter;
    out.yppm = l.header.biYPelsPerMeter;
    if (l.paletteEntries)
        std::memcpy(out.palette.data(), l.palette, l.paletteEntries * 4);
    for (auto &q : out.palette)
        q.rgbReserved = 0;
    // DibLayout::row already counts from the top, so both row orders end up top-down. Both strides
    // come from dibStride, so whole padded rows can be copied.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.row(y), l.row(y), l.stride);
    return kOk;
}

HGLOBAL dibFromBitmap(const Bitmap &b, size_t slack) {
    const size_t pal = b.palette.size() * 4;
    const size_t img = dibImageSize(b);
    // The caller owns the returned handle, which is unlocked again before it is handed over.
    HGLOBAL mem = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + pal + img + slack);
    if (!mem)
        return nullptr;
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(mem));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = b.width;
    h.biHeight = b.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(b.bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(img);
    h.biXPelsPerMeter = b.xppm;
    h.biYPelsPerMeter = b.yppm;
    h.biClrUsed = DWORD(b.palette.size());
    std::memcpy(p, &h, sizeof h);
    if (pal)
        std::memcpy(p + sizeof h, b.palette.data(), pal);
    uint8_t *bits = p + sizeof h + pal;
    // A positive biHeight means bottom-up rows, so with height 3 the top row goes into slot 2.
    for (int y = 0; y < b.height; ++y)
        std::memcpy(bits + size_t(b.height - 1 - y) * b.stride, b.row(y), b.stride);
    GlobalUnlock(mem);
    return mem;
}

double dpiFromPpm(int32_t ppm) {
    // Whole-number metre values fall just short of round dpi: 11811 would give 299.9994, so the
    // common ones are mapped exactly.
    switch (ppm) {
    case 3937: return 100.0;
    case 7874: return 200.0;
    case 11811: return 300.0;
    default: return double(ppm) * 25.4 / 1000.0;
    }
}

// The result is truncated: 300 dpi becomes 11811, which dpiFromPpm turns back into exactly 300.
int32_t ppmFromDpi(int dpi) {
    // 25.4 held in single precision, as the resize rule has it.
    const float inch = 25.4f;
    return int32_t(float(dpi) / inch * 1000.0f);
}

namespace {

// Grey level of every palette index, so that indexed images convert by
// table instead of per-pixel colour maths.
std::vector<uint8_t> greyTable(const Bitmap &b) {
    std::vector<uint8_t> t(b.palette.size());
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = luminance(b.palette[i].rgbRed, b.palette[i].rgbGreen, b.palette[i].rgbBlue);
    return t;
}

template <typename Put>
void eachGrey(const Bitmap &b, Put put) {
    const std::vector<uint8_t> table = greyTable(b);
    for (int y = 0; y < b.height; ++y) {
        const uint8_t *r = b.row(y);
        for (int x = 0; x < b.width; ++x) {
            uint8_t v;
            // The two byte-aligned depths skip the per-pixel switch in index(). At 24 bpp the
            // table is empty and must not be touched.
            if (b.bpp == 8)
                v = table[r[x]];
            else if (b.bpp == 24)
                v = luminance(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
            else
                v = table[size_t(b.index(x, y))];
            put(x, y, v);
        }
    }
}

}  // namespace

Bitmap toGrey8(const Bitmap &b) {
    // Only a true ramp can be returned as it is; any other grey palette needs its indexes replaced
    // by levels.
    if (b.bpp == 8 && b.greyRamp())
        return b;
    Bitmap g = makeBitmap(b.width, b.height, 8);
    setGreyRamp(g);
    g.xppm = b.xppm;
    g.yppm = b.yppm;
    eachGrey(b, [&](int x, int y, uint8_t v) { g.row(y)[x] = v; });
    return g;
}

Bitmap toRgb24(const Bitmap &b) {
    Bitmap c = makeBitmap(b.width, b.height, 24);
    c.xppm = b.xppm;
    c.yppm = b.yppm;
    for (int y = 0; y < b.height; ++y) {
        uint8_t *r = c.row(y);
        for (int x = 0; x < b.width; ++x) {
            uint8_t v[3];
            b.rgb(x, y, v);
            // rgb() delivers red first, while DIB rows store blue first.
            r[3 * x] = v[2];
            r[3 * x + 1] = v[1];
            r[3 * x + 2] = v[0];
        }
    }
    return c;
}

Bitmap nibblesToGrey8(const Bitmap &b) {
    Bitmap g = makeBitmap(b.width, b.height, 8);
    setGreyRamp(g);
    g.xppm = b.xppm;
    g.yppm = b.yppm;
    // Multiplying by 17 spreads 0..15 evenly over 0..255, matching the ramp palette: 15 becomes
    // 255.
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            g.row(y)[x] = uint8_t(b.index(x, y) * 17);
    return g;
}

Bitmap thresholdTo1(const Bitmap &b) {
    Bitmap m = makeBitmap(b.width, b.height, 1);
    m.palette[0] = RGBQUAD{0, 0, 0, 0};
    m.palette[1] = RGBQUAD{255, 255, 255, 0};
    m.xppm = b.xppm;
    m.yppm = b.yppm;
    eachGrey(b, [&](int x, int y, uint8_t v) {
        if (v >= 128)
            m.row(y)[x >> 3] = uint8_t(m.row(y)[x >> 3] | (0x80 >> (x & 7)));
    });
    return m;
}

}  // namespace pixkit
