// For the drivers' benchmarks: libjpeg-turbo alone writing an 8-bit grey
// DIB, the reference the kit's own JPEG saving is measured against.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>

#include "QxWin.h"

inline constexpr int kBenchLibjpegQuality = 77;  // what the kit's quality 60 becomes for libjpeg

// libjpeg-turbo writing an 8-bit grey DIB, bottom-up rows as the DIB keeps them.
inline void BenchWriteJpeg(HANDLE dib, const char *path) {
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(GlobalLock(dib));
    const int width = bih->biWidth;
    const int height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    const int stride = (width + 3) & ~3;
    const uint8_t *bits = reinterpret_cast<const uint8_t *>(bih) + bih->biSize + 256 * sizeof(RGBQUAD);
    FILE *out = std::fopen(path, "wb");
    if (out == nullptr) {
        GlobalUnlock(dib);
        return;
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kBenchLibjpegQuality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bits + static_cast<size_t>(height - 1 - c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    GlobalUnlock(dib);
}
