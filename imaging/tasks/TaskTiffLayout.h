// Little-endian TIFF files taken apart into pages and laid out again with
// each directory in front of its data, so that a signature over the bytes
// behind the first directory covers the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using TiffBytes = std::vector<uint8_t>;

struct TiffTagValue {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    TiffBytes value;  // count x size of the type
};

struct TiffPageData {
    std::vector<TiffTagValue> tags;  // ascending tag order
    std::vector<TiffBytes> strips;   // or tiles
    uint16_t offsetsTag = 273;
    uint16_t countsTag = 279;
};

constexpr uint16_t kTiffTagNewSubfileType = 254;
constexpr uint16_t kTiffTagDescription = 270;

// False when the bytes are not a little-endian TIFF whose every directory,
// value and strip lies inside them, or when a page holds data we cannot
// carry (old-style JPEG).  Pointers to sub-directories are dropped.
bool TiffReadPages(const uint8_t *data, size_t size, std::vector<TiffPageData> &pages);
// Sets (or with length 0 removes) the ImageDescription of a page.
void TiffSetDescription(TiffPageData &page, const uint8_t *bytes, size_t length);
void TiffSetNewSubfileType(TiffPageData &page, uint32_t value);
// Header, then per page: directory, ImageDescription value, other values,
// strips.  Empty when the file would pass 4 GiB.
TiffBytes TiffLayOut(const std::vector<TiffPageData> &pages);
