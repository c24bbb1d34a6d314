// A non-owning view of a packed DIB's pixel rows, the one record every
// library of the kit reads pixels through (the image code, the decoders,
// the service).  Row 0 is the first row in memory (the bottom row of a
// bottom-up picture); rows lie `stride` bytes apart.  Each library checks a
// DIB into a view its own way; the view only says what was found.
#pragma once

#include "QxWinTypes.h"

#include <cstddef>
#include <cstdint>

template <typename Byte>
struct BasicDibView {
    Byte *data = nullptr;  // first stored row
    int32_t width = 0;
    int32_t height = 0;  // rows stored (|biHeight|)
    int32_t stride = 0;
    int32_t bitsPerPixel = 0;
    // Where a reader keeps them: the DIB it checked and its resolution.
    const BITMAPINFOHEADER *header = nullptr;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;

    explicit operator bool() const { return data != nullptr; }
    Byte *row(int32_t y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
    size_t pixelBytes() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }
};

using DibView = BasicDibView<uint8_t>;
// Of a DIB the reader must not change (a caller's image handed in).
using ConstDibView = BasicDibView<const uint8_t>;
