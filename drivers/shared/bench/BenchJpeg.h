// libjpeg-turbo alone writing DIB rows: the reference the kit's own JPEG
// saving is measured against.  Only libjpeg and stdio, so that a bench of
// the exports includes it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

inline constexpr int kBenchLibjpegQuality = 77;  // what the kit's quality 60 becomes for libjpeg

// 8-bit grey or 24-bit (blue first) rows, kept bottom-up as a DIB keeps
// them unless `topDown`; false when the file cannot be made.
inline bool BenchWriteJpegDibRows(const uint8_t *bits, int width, int height, size_t stride, int bitCount,
                                  bool topDown, const char *path) {
    FILE *out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = bitCount / 8;
    c.in_color_space = bitCount == 8 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kBenchLibjpegQuality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const size_t row = topDown ? c.next_scanline : c.image_height - 1 - c.next_scanline;
        JSAMPROW r = const_cast<JSAMPROW>(bits + row * stride);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    return true;
}
