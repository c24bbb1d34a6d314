/*
 * Measures and cuts the dark edges of a packed DIB inside its own block. Pixels are tested against
 * the limits across the whole stride, padding included, and the leading and trailing scans turn
 * those counts into numbers of rows or columns. The cutting methods change the view, moving pixels
 * where needed, and Commit then copies the new size to the header, so later scans work on the
 * image as already cut.
 */
#include "DarkCrop.h"

#include <algorithm>
#include <cstring>

namespace qx::img {

namespace {
// Bytes of a row that hold pixels; the rest of the stride is padding.
int UsedBytes(int bitsPerPixel, int width) {
    return static_cast<int>((static_cast<int64_t>(width) * bitsPerPixel + 7) / 8);
}
}  // namespace

DarkCrop::DarkCrop(void *image, int limit16, int limit256)
    : image_(image), v_(DibViewOf(image)), limit16_(limit16), limit256_(limit256) {
    // An emptied view makes the object test false, which is how callers learn that 32-bit images
    // are not handled.
    if (v_ && v_.bitsPerPixel == 32) v_ = {};
}

int DarkCrop::units() const {
    switch (v_.bitsPerPixel) {
    case 1: return v_.stride * 8;
    case 4: return v_.stride * 2;
    default: return v_.stride;  // 8 bits: pixels; 24 bits: bytes
    }
}

bool DarkCrop::Bright(const uint8_t *row, int unit) const {
    switch (v_.bitsPerPixel) {
    // The leftmost pixel is the top bit: unit 10 is byte 1, shifted right by 5.
    case 1: return (row[unit >> 3] >> (7 - (unit & 7))) & 1;
    case 4: return ((unit & 1) ? (row[unit >> 1] & 0x0F) : (row[unit >> 1] >> 4)) > limit16_;
    default: return row[unit] > limit256_;
    }
}

int DarkCrop::BrightInRow(int y) const {
    const uint8_t *row = v_.row(y);
    const int e = units();
    int n = 0;
    if (v_.bitsPerPixel == 1 || v_.bitsPerPixel == 4) {
        for (int u = 0; u < e; ++u) n += Bright(row, u);
        return n;
    }
    // a byte a unit: a plain count the compiler can widen
    const int limit = limit256_;
    for (int u = 0; u < e; ++u) n += row[u] > limit;
    return n;
}

int DarkCrop::BrightInColumn(int unit) const {
    int n = 0;
    for (int y = 0; y < v_.height; ++y) n += Bright(v_.row(y), unit);
    return n;
}

// Returns the full height when no row is bright, so callers compare the result with the height
// before cutting.
int DarkCrop::LeadingDarkRows(int limit) const {
    int y = 0;
    while (y < v_.height && BrightInRow(y) <= limit) ++y;
    return y;
}

int DarkCrop::LeadingDarkColumns(int limit) const {
    int c = 0;
    const int e = units();
    while (c < e && BrightInColumn(c) <= limit) ++c;
    return c;
}

int DarkCrop::TrailingDarkColumns(int limit) const {
    int c = 0;
    const int e = units();
    while (c < e && BrightInColumn(e - 1 - c) <= limit) ++c;
    return c;
}

void DarkCrop::Commit() {
    auto *h = DibHeader(image_);
    h->biWidth = v_.width;
    h->biHeight = v_.height;
    h->biSizeImage = static_cast<DWORD>(v_.pixelBytes());
}

void DarkCrop::SetHeight(int height) {
    v_.height = height;
    Commit();
}

void DarkCrop::DropFirstRows(int count) {
    std::memmove(v_.data, v_.row(count), static_cast<size_t>(v_.height - count) * v_.stride);
    v_.height -= count;
    Commit();
}

void DarkCrop::Relayout(int newWidth, int shiftBytes, bool zeroPadding) {
    const int newStride = DibStride(v_.bitsPerPixel, newWidth);
    if (newStride < 0 || shiftBytes < 0 || shiftBytes >= v_.stride) return;
    // Reading stops at the old row's end: stride 1656 cut by 101 to width 1553 gives stride 1556,
    // but only 1555 bytes are left to move.
    const int keep = std::min(newStride, v_.stride - shiftBytes);
    // the padding is cleared in the same pass as the move
    const int clearFrom = zeroPadding ? std::min(keep, UsedBytes(v_.bitsPerPixel, newWidth)) : keep;
    // Going upwards in y is safe while the new stride is no larger than the old: a row then never
    // lands on one still to be read.
    for (int y = 0; y < v_.height; ++y) {
        uint8_t *dst = v_.data + static_cast<size_t>(y) * newStride;
        std::memmove(dst, v_.row(y) + shiftBytes, keep);
        if (clearFrom < newStride) std::memset(dst + clearFrom, 0, newStride - clearFrom);
    }
    // Changed only after the loop, because row() needs the old stride to find the sources.
    v_.width = newWidth;
    v_.stride = newStride;
    Commit();
}

void DarkCrop::ZeroPadding() {
    const int used = UsedBytes(v_.bitsPerPixel, v_.width);
    if (used >= v_.stride) return;
    for (int y = 0; y < v_.height; ++y) std::memset(v_.row(y) + used, 0, v_.stride - used);
}

// A bright row resets the run, so scanned - dark is the height up to the last bright row: 900
// scanned with 108 dark leaves 792.
RowRun ScanRowRun(const DarkCrop &c, int limit, int run) {
    RowRun r;
    while (r.scanned < c.height()) {
        const bool dark = c.BrightInRow(r.scanned) <= limit;
        ++r.scanned;
        r.dark = dark ? r.dark + 1 : 0;
        if (r.dark >= run) break;
    }
    return r;
}

}  // namespace qx::img
