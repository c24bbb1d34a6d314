#include "PixkitCodecs.h"

#include <cmath>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pixkit {

int jpegQualityFromFactor(int factor) {
    if (factor < 2)
        factor = 2;
    if (factor > 255)
        factor = 255;
    return 100 - ((factor - 2) * 99 + 126) / 253;
}

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

}  // namespace

struct JpegJob {
    const Bitmap *image;
    bool grey;
    int quality;
    const uint8_t *comment;
    size_t commentLength;
};

namespace {

// Kept apart so that nothing live across setjmp is held in a register.
int compressJpeg(const JpegJob &jobIn, Bytes &outIn) {
    const JpegJob *volatile job = &jobIn;
    Bytes *volatile out = &outIn;
    jpeg_compress_struct c{};
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    unsigned char *mem = nullptr;
    unsigned long memSize = 0;
    std::vector<uint8_t> rgbRow(job->grey ? 0 : size_t(job->image->width) * 3);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        return kErrEncode;
    }
    const Bitmap &b = *job->image;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = JDIMENSION(b.width);
    c.image_height = JDIMENSION(b.height);
    c.input_components = job->grey ? 1 : 3;
    c.in_color_space = job->grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, job->quality, TRUE);
    c.write_JFIF_header = TRUE;
    c.density_unit = 1;
    c.X_density = UINT16(std::lround(std::clamp(dpiFromPpm(b.xppm), 0.0, 65535.0)));
    c.Y_density = UINT16(std::lround(std::clamp(dpiFromPpm(b.yppm), 0.0, 65535.0)));
    if (c.X_density == 0 || c.Y_density == 0) {
        c.density_unit = 0;
        c.X_density = c.Y_density = 1;
    }
    jpeg_start_compress(&c, TRUE);
    if (job->comment && job->commentLength)
        jpeg_write_marker(&c, JPEG_COM, job->comment, unsigned(job->commentLength));
    for (int y = 0; y < b.height; ++y) {
        JSAMPROW r;
        if (job->grey) {
            r = const_cast<uint8_t *>(b.row(y));
        } else {
            const uint8_t *s = b.row(y);
            for (int x = 0; x < b.width; ++x) {
                rgbRow[3 * size_t(x)] = s[3 * x + 2];
                rgbRow[3 * size_t(x) + 1] = s[3 * x + 1];
                rgbRow[3 * size_t(x) + 2] = s[3 * x];
            }
            r = rgbRow.data();
        }
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    out->assign(mem, mem + memSize);
    free(mem);
    return kOk;
}

}  // namespace

int encodeJpeg(const Bitmap &src, int factor, const uint8_t *comment, size_t commentLength, Bytes &out) {
    // A COM segment holds at most 65533 bytes.
    if (comment && commentLength > 65533)
        return kErrParam;
    const bool grey = src.bpp <= 8 && src.greyPalette();
    Bitmap converted;
    if (grey)
        converted = toGrey8(src);
    else if (src.bpp != 24)
        converted = toRgb24(src);
    const JpegJob job{converted.bits.empty() ? &src : &converted, grey, jpegQualityFromFactor(factor), comment,
                      commentLength};
    return compressJpeg(job, out);
}

}  // namespace pixkit
