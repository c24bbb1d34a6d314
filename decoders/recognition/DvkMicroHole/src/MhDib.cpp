#include "MhDib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mh {

namespace {

int32_t rd32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int16_t rd16(const uint8_t *p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void wr32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void wr16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

size_t rows_of(int32_t height) { return static_cast<size_t>(height < 0 ? -static_cast<int64_t>(height) : height); }

} // namespace

size_t mh_stride(int32_t width, int32_t bitCount) {
    if (width <= 0) return 0;
    const size_t w = static_cast<size_t>(width);
    switch (bitCount) {
    case 1: return (w + 31) / 32 * 4;
    case 4: return (w + 7) / 8 * 4;
    case 8: return (w + 3) / 4 * 4;
    case 24: return (3 * w + 3) / 4 * 4;
    case 32: return 4 * w;
    default: return 0;
    }
}

int mh_palette_entries(int32_t bitCount) {
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 24:
    case 32: return 0;
    default: return -1;
    }
}

size_t mh_dib_size(int32_t width, int32_t height, int32_t bitCount) {
    const size_t stride = mh_stride(width, bitCount);
    if (stride == 0 || height == 0) return 0;
    return 40 + 4 * static_cast<size_t>(mh_palette_entries(bitCount)) + stride * rows_of(height);
}

DibInfo mh_dib_info(const void *dib) {
    DibInfo info;
    if (!dib) return info;
    const auto *p = static_cast<const uint8_t *>(dib);
    info.headerSize = rd32(p);
    info.width = rd32(p + 4);
    info.height = rd32(p + 8);
    info.bitCount = rd16(p + 14);
    info.xRes = rd32(p + 24);
    info.yRes = rd32(p + 28);
    return info;
}

uint8_t *mh_dib_new(int32_t width, int32_t height, int32_t bitCount, int32_t xRes, int32_t yRes) {
    const size_t size = mh_dib_size(width, height, bitCount);
    if (size == 0) return nullptr;
    auto *p = static_cast<uint8_t *>(std::calloc(1, size));
    if (!p) return nullptr;
    const size_t image = mh_stride(width, bitCount) * rows_of(height);
    wr32(p, 40);
    wr32(p + 4, static_cast<uint32_t>(width));
    wr32(p + 8, static_cast<uint32_t>(height));
    wr16(p + 12, 1);
    wr16(p + 14, static_cast<uint16_t>(bitCount));
    wr32(p + 20, static_cast<uint32_t>(image));
    wr32(p + 24, static_cast<uint32_t>(xRes));
    wr32(p + 28, static_cast<uint32_t>(yRes));
    const int entries = mh_palette_entries(bitCount);
    for (int k = 0; k < entries; ++k) {
        const uint8_t level = static_cast<uint8_t>(entries == 2 ? k * 255 : entries == 16 ? k * 17 : k);
        uint8_t *e = p + 40 + 4 * k;
        e[0] = e[1] = e[2] = level;
    }
    return p;
}

uint8_t *mh_dib_copy(const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    const size_t size = mh_dib_size(in.width, in.height, in.bitCount);
    if (size == 0) return nullptr;
    auto *p = static_cast<uint8_t *>(std::malloc(size));
    if (p) std::memcpy(p, dib, size);
    return p;
}

uint8_t *mh_dib_to8(const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    const size_t sstride = mh_stride(in.width, in.bitCount);
    if (sstride == 0 || in.height == 0) return nullptr;
    uint8_t *out = mh_dib_new(in.width, in.height, 8, in.xRes, in.yRes);
    if (!out) return nullptr;
    const auto *src = static_cast<const uint8_t *>(dib) + 40 + 4 * mh_palette_entries(in.bitCount);
    uint8_t *dst = out + 40 + 4 * 256;
    const size_t dstride = mh_stride(in.width, 8);
    for (size_t y = 0; y < rows_of(in.height); ++y) {
        const uint8_t *s = src + y * sstride;
        uint8_t *d = dst + y * dstride;
        for (size_t x = 0; x < static_cast<size_t>(in.width); ++x) {
            switch (in.bitCount) {
            case 1: d[x] = (s[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
            case 4: d[x] = static_cast<uint8_t>(17 * ((x % 2 == 0) ? s[x / 2] >> 4 : s[x / 2] & 15)); break;
            case 8: d[x] = s[x]; break;
            case 24: d[x] = static_cast<uint8_t>((s[3 * x] + s[3 * x + 1] + s[3 * x + 2]) / 3); break;
            default: d[x] = static_cast<uint8_t>((s[4 * x] + s[4 * x + 1] + s[4 * x + 2]) / 3); break;
            }
        }
    }
    return out;
}

void mh_dib_free(uint8_t *dib) { std::free(dib); }

void mh_dib_write_bmp(const char *path, const void *dib) {
    const DibInfo in = mh_dib_info(dib);
    const size_t size = mh_dib_size(in.width, in.height, in.bitCount);
    if (size == 0 || !path) return;
    FILE *f = std::fopen(path, "wb");
    if (!f) return;
    const size_t table = 4 * static_cast<size_t>(mh_palette_entries(in.bitCount));
    uint8_t head[14] = {'B', 'M'};
    wr32(head + 2, static_cast<uint32_t>(size + 14));
    wr32(head + 10, static_cast<uint32_t>(table + 54));
    std::fwrite(head, 1, sizeof head, f);
    std::fwrite(dib, 1, size, f);
    std::fclose(f);
}

} // namespace mh
