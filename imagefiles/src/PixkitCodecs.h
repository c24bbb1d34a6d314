// Encoders on the Debian codec libraries, and the TIFF file layer that
// assembles pages, places comments and fixes the first directory.
#pragma once

#include "PixkitImage.h"
#include "QxTiffLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pixkit {

using Bytes = std::vector<uint8_t>;

// Quality factor 2 (best) .. 255 (smallest) to the libjpeg scale 100 .. 1.
int jpegQualityFromFactor(int factor);

// JPEG of a packed DIB (checked as dibLayout does).  The bytes lie in a
// buffer of the calling thread, valid until its next JPEG; 8-bit grey and
// 24-bit DIBs are encoded from their own rows, without a copy.
int encodeJpegDib(const void *dib, int factor, const uint8_t *comment, size_t commentLength, const uint8_t **data,
                  size_t *size);
// Lets the calling thread's JPEG buffer go when an unusually large image grew it.
void releaseLargeJpegBuffer();
int encodePng(const Bitmap &b, int level, Bytes &out);

// TIFF Types understood by the saver.
enum TiffType : int {
    kTiffPlain = 3,     // uncompressed, image depth
    kTiffJpegAsked = 8, // saved as kTiffJpeg
    kTiffJpeg = 11,     // JPEG in TIFF, 8-bit grey or 24-bit colour
    kTiffG4 = 25,       // 1 bit, CCITT T.6
    kTiffG3 = 27,       // 1 bit, CCITT T.4 one-dimensional
    kTiffG32D = 28,     // 1 bit, CCITT T.4 two-dimensional
    kTiffLzw1 = 29,     // 1 bit, LZW
};

// Pages are taken apart and laid out by QxTiffLayout: read leniently,
// written with each page's strips before its directory.
constexpr TiffReadRules kPixkitTiffRead = TiffReadRules::Lenient;
constexpr TiffOrder kPixkitTiffOrder = TiffOrder::StripsFirst;

// One page, with NewSubfileType 2 (a page) and no comment.
int encodeTiffPage(const Bitmap &b, int type, int factor, TiffPageData &page);

// Value of the first directory's tag 254 set to 0 (first directory found
// through the header).  True when such an entry was found.
bool clearNewSubfileType(uint8_t *data, size_t size);
bool clearNewSubfileTypeInFile(const char *fileName);

// SaveMode: 0 new file, 1 append, 2 insert as page PageNumber, 3 replace
// page PageNumber; other values as 0.
int saveTiffFile(const char *fileName, TiffPageData page, int saveMode, int pageNumber);

int writeWholeFile(const char *fileName, const Bytes &data);

}  // namespace pixkit
