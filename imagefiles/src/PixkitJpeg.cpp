/*
 * Compresses a packed DIB into a JPEG held in a per-thread memory buffer. encodeJpegDib checks the
 * layout, then either feeds the DIB's own rows or converts through a Bitmap first; a JpegJob with
 * a row callback hides the difference from compressJpeg. The library writes through the
 * destination callbacks into t_out and reports errors by longjmp. The pointer handed out refers to
 * that buffer, so it must be used before the same thread encodes again or calls
 * releaseLargeJpegBuffer.
 */
#include "PixkitCodecs.h"

#include <cmath>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace pixkit {

// A higher factor means lower quality: 2 gives 100 and 255 gives 100 - 25173 / 253 = 1. Adding
// 126, about half the divisor, rounds to nearest.
int jpegQualityFromFactor(int factor) {
    if (factor < 2)
        factor = 2;
    if (factor > 255)
        factor = 255;
    return 100 - ((factor - 2) * 99 + 126) / 253;
}

namespace {

// mgr must stay the first member, because jpegFail casts the library's error pointer back to
// JpegError.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// The library does not expect error_exit to return, so control jumps to the setjmp in
// compressJpeg.
void jpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

}  // namespace

// The encoded bytes of the calling thread's last JPEG.  Kept from call to
// call: a run of saves writes into one warm buffer instead of having fresh
// pages mapped (and faulted in) for every image.
struct OutBuffer {
    uint8_t *data = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    OutBuffer() = default;
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;
    ~OutBuffer() { delete[] data; }
};

namespace {

constexpr size_t kFirstOut = size_t(256) << 10;
constexpr size_t kKeptOut = size_t(16) << 20;  // a larger buffer is let go after its call

thread_local OutBuffer t_out;

// As with JpegError, mgr has to come first for the casts in the callbacks to hold.
struct Destination {
    jpeg_destination_mgr mgr;
    OutBuffer *buf;
};

void destStart(j_compress_ptr c) {
    auto *d = reinterpret_cast<Destination *>(c->dest);
    OutBuffer &b = *d->buf;
    if (b.capacity < kFirstOut) {
        delete[] b.data;
        // Cleared before allocating, so that a failure leaves an empty but consistent buffer for
        // the next call on this thread.
        b.capacity = 0;
        b.data = new (std::nothrow) uint8_t[kFirstOut];
        if (!b.data)
            ERREXIT(c, JERR_OUT_OF_MEMORY);
        b.capacity = kFirstOut;
    }
    d->mgr.next_output_byte = b.data;
    d->mgr.free_in_buffer = b.capacity;
}

// The buffer is full: twice the room, the bytes so far kept.
boolean destGrow(j_compress_ptr c) {
    auto *d = reinterpret_cast<Destination *>(c->dest);
    OutBuffer &b = *d->buf;
    // Allocated before the old block is freed: if this fails, t_out still owns valid memory.
    uint8_t *bigger = new (std::nothrow) uint8_t[2 * b.capacity];
    if (!bigger)
        ERREXIT(c, JERR_OUT_OF_MEMORY);
    // The whole capacity is copied, since the library calls this only when the buffer is full and
    // its own counters need not be current.
    std::memcpy(bigger, b.data, b.capacity);
    delete[] b.data;
    b.data = bigger;
    // Writing resumes at the old end: growing from 256 KiB to 512 KiB continues at offset 256 KiB
    // with 256 KiB free.
    d->mgr.next_output_byte = b.data + b.capacity;
    d->mgr.free_in_buffer = b.capacity;
    b.capacity *= 2;
    return TRUE;
}

void destEnd(j_compress_ptr c) {
    auto *d = reinterpret_cast<Destination *>(c->dest);
    d->buf->used = d->buf->capacity - d->mgr.free_in_buffer;
}

}  // namespace

// Rows top-down, in the form the encoder takes them.
struct JpegJob {
    int width;
    int height;
    int32_t xppm;
    int32_t yppm;
    bool grey;
    bool bgr;  // 24-bit rows in DIB order, blue first
    const void *source;
    const uint8_t *(*row)(const void *source, int y);
    int quality;
    const uint8_t *comment;
    size_t commentLength;
};

namespace {

const uint8_t *bitmapRow(const void *source, int y) { return static_cast<const Bitmap *>(source)->row(y); }
const uint8_t *dibRow(const void *source, int y) { return static_cast<const DibLayout *>(source)->row(y); }

// Kept apart so that nothing live across setjmp is held in a register.
int compressJpeg(const JpegJob &jobIn, OutBuffer &outIn) {
    const JpegJob *volatile job = &jobIn;
    OutBuffer *volatile out = &outIn;
    jpeg_compress_struct c{};
    JpegError err;
    // The error handler must be in place before jpeg_create_compress, which can itself fail.
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    Destination dest{};
    dest.buf = out;
    dest.mgr.init_destination = destStart;
    dest.mgr.empty_output_buffer = destGrow;
    dest.mgr.term_destination = destEnd;
    // Built ahead of setjmp so that a jump back does not skip its construction or destruction. It
    // stays empty for grey input, whose rows are passed straight on.
    std::vector<uint8_t> rgbRow(job->bgr ? size_t(job->width) * 3 : 0);
    // Errors from the library calls below land here. c starts out zeroed, so destroying it is
    // valid even if creation failed halfway.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return kErrEncode;
    }
    jpeg_create_compress(&c);
    c.dest = &dest.mgr;
    c.image_width = JDIMENSION(job->width);
    c.image_height = JDIMENSION(job->height);
    c.input_components = job->grey ? 1 : 3;
    c.in_color_space = job->grey ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that must be set first; it also resets quality and density, so
    // those must follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, job->quality, TRUE);
    c.write_JFIF_header = TRUE;
    c.density_unit = 1;
    // Clamped before narrowing to the 16-bit field; 11811 per metre is stored as 300 dots per
    // inch.
    c.X_density = UINT16(std::lround(std::clamp(dpiFromPpm(job->xppm), 0.0, 65535.0)));
    c.Y_density = UINT16(std::lround(std::clamp(dpiFromPpm(job->yppm), 0.0, 65535.0)));
    // An unset or tiny resolution rounds to 0. Unit 0 with 1:1 then states only square pixels, not
    // a density.
    if (c.X_density == 0 || c.Y_density == 0) {
        c.density_unit = 0;
        c.X_density = c.Y_density = 1;
    }
    jpeg_start_compress(&c, TRUE);
    // Markers have to be written after the start call and before the first scanline.
    if (job->comment && job->commentLength)
        jpeg_write_marker(&c, JPEG_COM, job->comment, unsigned(job->commentLength));
    for (int y = 0; y < job->height; ++y) {
        const uint8_t *s = job->row(job->source, y);
        JSAMPROW r = const_cast<uint8_t *>(s);
        if (job->bgr) {
            for (int x = 0; x < job->width; ++x) {
                rgbRow[3 * size_t(x)] = s[3 * x + 2];
                rgbRow[3 * size_t(x) + 1] = s[3 * x + 1];
                rgbRow[3 * size_t(x) + 2] = s[3 * x];
            }
            r = rgbRow.data();
        }
        // One call takes the row completely, because destGrow makes room or fails and never asks
        // the library to suspend.
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Flushes the last bytes and triggers destEnd, which sets the used size the caller reads.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return kOk;
}

// An 8-bit DIB whose palette is the grey ramp: its rows are the grey levels.
bool greyRampDib(const DibLayout &l) {
    // This test must come first: the loop reads 256 palette entries, which only 8-bit images have.
    if (l.header.biBitCount != 8)
        return false;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD &q = l.palette[i];
        if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i)
            return false;
    }
    return true;
}

}  // namespace

// Early returns leave *data and *size untouched. After an encoder failure the size is 0, though
// the pointer is still stored.
int encodeJpegDib(const void *dib, int factor, const uint8_t *comment, size_t commentLength, const uint8_t **data,
                  size_t *size) {
    DibLayout l;
    if (const int r = dibLayout(dib, l); r != kOk)
        return r;
    // A COM segment holds at most 65533 bytes.
    if (comment && commentLength > 65533)
        return kErrParam;
    const int quality = jpegQualityFromFactor(factor);
    int r;
    if (greyRampDib(l) || l.header.biBitCount == 24) {
        // the DIB's own rows: no copy of the image
        const bool grey = l.header.biBitCount == 8;
        r = compressJpeg({l.width, l.height, l.header.biXPelsPerMeter, l.header.biYPelsPerMeter, grey, !grey, &l,
                          dibRow, quality, comment, commentLength},
                         t_out);
    } else {
        Bitmap src;
        if (const int b = bitmapFromDib(dib, src); b != kOk)
            return b;
        // A grey palette in any order, at 1, 4 or 8 bits, is encoded with one channel once toGrey8
        // has replaced indexes by levels.
        const bool grey = src.greyPalette();
        const Bitmap converted = grey ? toGrey8(src) : toRgb24(src);
        r = compressJpeg({converted.width, converted.height, converted.xppm, converted.yppm, grey, !grey, &converted,
                          bitmapRow, quality, comment, commentLength},
                         t_out);
    }
    *data = t_out.data;
    *size = r == kOk ? t_out.used : 0;
    return r;
}

void releaseLargeJpegBuffer() {
    // Capacity doubles from 256 KiB, so a buffer of exactly 16 MiB is kept and one of 32 MiB is
    // freed. Only the calling thread's buffer is affected.
    if (t_out.capacity > kKeptOut) {
        delete[] t_out.data;
        t_out.data = nullptr;
        t_out.capacity = t_out.used = 0;
    }
}

}  // namespace pixkit
