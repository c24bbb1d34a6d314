/*
 * Encodes a bitmap as a PNG in memory through libpng. encodePng settles the colour type, the
 * palette and a row buffer, and writePng then takes libpng from the header through the rows to the
 * end, while pngWrite appends each piece to the caller's vector. A libpng error jumps back into
 * writePng, which frees the libpng structs and answers kErrEncode. The buffers therefore belong to
 * the PngJob made in encodePng, which the jump does not skip over.
 */
#include "PixkitCodecs.h"

#include <algorithm>
#include <csetjmp>

#include <png.h>

namespace pixkit {

namespace {

void pngWrite(png_structp p, png_bytep data, png_size_t n) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}
// libpng requires that its error callback does not return, so this jumps to the setjmp in
// writePng. The message is dropped.
void pngError(png_structp p, png_const_charp) { png_longjmp(p, 1); }
void pngWarning(png_structp, png_const_charp) {}

struct PngJob {
    const Bitmap *image;
    int level;
    bool grey;
    bool indexed;
    std::vector<uint8_t> line;
    std::vector<png_color> palette;
};

// Kept apart so that nothing owning memory is made, and nothing is held in
// a register, across setjmp.
int writePng(PngJob &jobIn, Bytes &outIn) {
    PngJob *volatile job = &jobIn;
    Bytes *volatile outp = &outIn;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!p)
        return kErrNoMemory;
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return kErrNoMemory;
    }
    // The result replaces what the vector held. After kErrEncode it may hold the first part of a
    // PNG.
    outp->clear();
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return kErrEncode;
    }
    png_set_write_fn(p, outp, pngWrite, pngFlush);
    const Bitmap &src = *job->image;
    png_set_compression_level(p, job->level);
    // Grey wins over indexed, and what is neither is 24-bit colour.
    const int colour = job->grey ? PNG_COLOR_TYPE_GRAY : job->indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(p, info, png_uint_32(src.width), png_uint_32(src.height), 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->indexed)
        png_set_PLTE(p, info, job->palette.data(), int(job->palette.size()));
    if (src.xppm > 0 && src.yppm > 0)
        png_set_pHYs(p, info, png_uint_32(src.xppm), png_uint_32(src.yppm), PNG_RESOLUTION_METER);
    png_write_info(p, info);
    uint8_t *line = job->line.data();
    const bool grey = job->grey;
    for (int y = 0; y < src.height; ++y) {
        const uint8_t *s = src.row(y);
        for (int x = 0; x < src.width; ++x) {
            // Bitmap rows hold blue, green, red, while PNG wants red first.
            if (src.bpp == 24) {
                line[3 * size_t(x)] = s[3 * x + 2];
                line[3 * size_t(x) + 1] = s[3 * x + 1];
                line[3 * size_t(x) + 2] = s[3 * x];
            } else if (grey) {
                // The level is written, not the index: where entry 0 is white, index 0 goes out as
                // 255.
                line[size_t(x)] = src.palette[size_t(src.index(x, y))].rgbRed;
            } else {
                line[size_t(x)] = uint8_t(src.index(x, y));
            }
        }
        png_write_row(p, line);
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return kOk;
}

}  // namespace

int encodePng(const Bitmap &src, int level, Bytes &out) {
    // Depth at least 8: grey palettes become grey levels, colour palettes an
    // 8-bit palette image.
    PngJob job;
    job.image = &src;
    // A level of 12 becomes 9, and -3 becomes 0.
    job.level = std::clamp(level, 0, 9);
    job.grey = src.bpp <= 8 && src.greyPalette();
    job.indexed = src.bpp <= 8 && !job.grey;
    job.line.resize(size_t(src.width) * (src.bpp == 24 ? 3 : 1));
    job.palette.resize(job.indexed ? src.palette.size() : 0);
    for (size_t i = 0; i < job.palette.size(); ++i)
        job.palette[i] = png_color{src.palette[i].rgbRed, src.palette[i].rgbGreen, src.palette[i].rgbBlue};
    return writePng(job, out);
}

}  // namespace pixkit
