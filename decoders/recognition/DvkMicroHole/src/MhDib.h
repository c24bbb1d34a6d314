// Packed DIBs as they cross the library's face: the 40-byte header, the
// colour table of the bit count, then padded rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mh {

struct DibInfo {
    int32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0; // as stored (negative: top-down)
    int32_t bitCount = 0;
    int32_t xRes = 0;
    int32_t yRes = 0;
};

inline constexpr int32_t kRes200 = 7874;
inline constexpr int32_t kRes300 = 11811;

// Bytes per row; 0 for a bit count the toolkit refuses.
size_t mh_stride(int32_t width, int32_t bitCount);
// Colour-table entries: 2 for 1 bit, 16, 256, none for 24 and 32.
int mh_palette_entries(int32_t bitCount);
// Header, palette and pixels of a DIB of that shape; 0 when refused.
size_t mh_dib_size(int32_t width, int32_t height, int32_t bitCount);

DibInfo mh_dib_info(const void *dib);
// New DIB, pixels zero, grey palette; null for another bit count.
uint8_t *mh_dib_new(int32_t width, int32_t height, int32_t bitCount, int32_t xRes, int32_t yRes);
// 8-bit grey copy: a nibble n gives 17n, colour the mean of its bytes.
uint8_t *mh_dib_to8(const void *dib);
uint8_t *mh_dib_copy(const void *dib);
void mh_dib_free(uint8_t *dib);
// BMP file of the DIB; nothing for null, another bit count or no file.
void mh_dib_write_bmp(const char *path, const void *dib);

} // namespace mh
