// Classic little-endian TIFF files taken apart into pages (directory
// entries and strip data) and laid out again, in the two orders the kit
// writes: the image files put each page's strips before its directory, the
// signed saves put the directory first, so that a signature over the bytes
// behind the first directory covers the pixels.
//
// Part of the static QxPlatformImages, linked by both writers: the
// image-file library and libQxApi meet nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using TiffBytes = std::vector<uint8_t>;

struct TiffTagValue {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    TiffBytes value;  // count x size of the type, little-endian
};

struct TiffPageData {
    std::vector<TiffTagValue> tags;  // ascending tag order, strip tags included
    std::vector<TiffBytes> strips;   // or tiles
    uint16_t offsetsTag = 273;
    uint16_t countsTag = 279;
};

constexpr uint16_t kTiffTagNewSubfileType = 254;
constexpr uint16_t kTiffTagDescription = 270;
constexpr size_t kTiffMaxPages = 10000;

// What a reader refuses beyond damage.  Lenient takes offset and count
// lists as often as they come (their values joined) and a tag given twice;
// Strict refuses both, and strips mixed with tiles.
enum class TiffReadRules { Lenient, Strict };

// False when the bytes are not a little-endian TIFF whose every directory,
// value and strip lies inside them, or when a page holds data we cannot
// carry (old-style JPEG).  Pointers to sub-directories are dropped.
bool TiffReadPages(const uint8_t *data, size_t size, std::vector<TiffPageData> &pages, TiffReadRules rules);
// Sets (or with length 0 removes) the ImageDescription of a page.  Counted
// exactly: a binary block with zero bytes in it comes back whole.
void TiffSetDescription(TiffPageData &page, const uint8_t *bytes, size_t length);
void TiffSetNewSubfileType(TiffPageData &page, uint32_t value);

// StripsFirst, per page: strips, directory, values, the ImageDescription
// value last (cutting it out leaves the same bytes behind the entries).
// DirectoryFirst, per page: directory, ImageDescription value, other
// values, offset and count lists, strips.  Empty when the file would pass
// 4 GiB.
enum class TiffOrder { StripsFirst, DirectoryFirst };
TiffBytes TiffLayOut(const std::vector<TiffPageData> &pages, TiffOrder order);
