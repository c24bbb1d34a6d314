// A fuzz input as a DIB for the barcode libraries: the block holds what its
// header states (the callers' contract), and pages are kept small for speed.
#pragma once

#include "QxWinTypes.h"

#include <cstdint>
#include <cstring>
#include <vector>

// false when the input is too short or its page too large to be worth a run.
inline bool fuzzDib(const uint8_t *data, size_t size, int64_t maxPixels, std::vector<uint8_t> &dib)
{
    if (size < sizeof(BITMAPINFOHEADER))
        return false;
    dib.assign(data, data + size);
    BITMAPINFOHEADER h;
    memcpy(&h, dib.data(), sizeof h);
    const int64_t w = h.biWidth, ht = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (w * ht > maxPixels)
        return false;
    // The colour table is biClrUsed entries when that is set (any depth,
    // 24 and 32 bits included), else the depth's own.
    const size_t table = h.biClrUsed ? size_t(h.biClrUsed) * 4
                         : h.biBitCount == 1 ? 8 : h.biBitCount == 4 ? 64 : h.biBitCount == 8 ? 1024 : 0;
    const size_t rows = dib.size() > sizeof h + table ? dib.size() - sizeof h - table : 0;
    if (h.biSizeImage > rows)
        h.biSizeImage = DWORD(rows);
    memcpy(dib.data(), &h, sizeof h);
    return true;
}
