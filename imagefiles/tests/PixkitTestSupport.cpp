/*
 * Builds test DIBs with known pixels, decodes JPEG, PNG and TIFF bytes into one common form, and
 * measures how far the two are apart. A test makes a DIB, has it saved, passes the bytes to one of
 * the readers and gives DIB and result to maxDifference or meanDifference, which compare them
 * pixel by pixel from the top left. The readers go through libjpeg, libpng and libtiff, and take
 * some fields straight from the file bytes where the library would change or hide them. Helpers
 * for files, command-line tools and a temporary directory complete the set.
 */
#include "PixkitTestSupport.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace pixtest {

namespace {

// DIB rows are padded to whole 32-bit words: 21 pixels of 24 bits are 504 bits, so 16 words or 64
// bytes.
size_t strideOf(int w, int bpp) { return ((size_t(w) * size_t(bpp) + 31) / 32) * 4; }

// Gives a checkerboard of 8 x 8 squares at 1 bit, 4 x 4 squares running through 16 levels at 4
// bits, and a diagonal ramp that starts again after 255 at 8 bits.
int patternIndex(int x, int y, int bpp) {
    switch (bpp) {
    case 1: return ((x / 8) + (y / 8)) & 1;
    case 4: return ((x / 4) + (y / 4)) & 15;
    default: return (x + y) & 255;
    }
}

const BITMAPINFOHEADER &header(const void *dib) { return *static_cast<const BITMAPINFOHEADER *>(dib); }

}  // namespace

// Builds a bottom-up DIB in one block that the caller frees with GlobalFree. The callback is asked
// with y counted from the top. It returns 0xRRGGBB for 24 bits and a table index for the lower
// depths, of which only the low bits are used.
HGLOBAL makeDibWith(int width, int height, int bpp, int32_t ppm,
                    const std::function<uint32_t(int x, int y)> &value) {
    // Four bytes per table entry: 8, 64 or 1024 bytes at 1, 4 or 8 bits.
    const size_t pal = bpp <= 8 ? (size_t(4) << bpp) : 0;
    const size_t stride = strideOf(width, bpp);
    // GHND fills the block with zeros. The 1 and 4-bit pixels are ORed into place below and rely
    // on that, and it keeps the row padding zero too.
    HGLOBAL mem = GlobalAlloc(GHND, 40 + pal + stride * size_t(height) + 64);
    auto *p = static_cast<uint8_t *>(mem);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bpp);
    h.biSizeImage = DWORD(stride * size_t(height));
    h.biXPelsPerMeter = ppm;
    h.biYPelsPerMeter = ppm;
    h.biClrUsed = bpp <= 8 ? (1u << bpp) : 0;
    std::memcpy(p, &h, 40);
    const int n = bpp <= 8 ? 1 << bpp : 0;
    for (int i = 0; i < n; ++i) {
        // An even grey ramp from black to white: 0 and 255 at 1 bit, steps of 17 at 4 bits and the
        // index itself at 8 bits.
        const uint8_t v = uint8_t(i * 255 / (n - 1));
        uint8_t *q = p + 40 + 4 * i;
        q[0] = q[1] = q[2] = v;
    }
    uint8_t *bits = p + 40 + pal;
    for (int y = 0; y < height; ++y) {
        // The picture's top row is stored last, as a positive height demands.
        uint8_t *r = bits + size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            if (bpp == 24) {
                r[3 * x + 2] = uint8_t(v >> 16);
                r[3 * x + 1] = uint8_t(v >> 8);
                r[3 * x] = uint8_t(v);
            } else if (bpp == 1) {
                // The leftmost pixel is the highest bit: x = 0 goes to bit 7 and x = 9 to bit 6 of
                // the second byte.
                r[x >> 3] = uint8_t(r[x >> 3] | ((v & 1) << (7 - (x & 7))));
            } else if (bpp == 4) {
                // Even x takes the high half of the byte and odd x the low half.
                r[x >> 1] = uint8_t(r[x >> 1] | ((x & 1) ? (v & 15) : (v & 15) << 4));
            } else {
                r[x] = uint8_t(v);
            }
        }
    }
    return mem;
}

HGLOBAL makeDib(int width, int height, int bpp, int32_t ppm) {
    return makeDibWith(width, height, bpp, ppm, [&](int x, int y) -> uint32_t {
        if (bpp != 24)
            return uint32_t(patternIndex(x, y, bpp));
        // Red grows from left to right and green from top to bottom, each reaching 255 at the far
        // edge, so a mirrored or turned picture shows up in the comparison. max() prevents a
        // division by zero when a side is one pixel long.
        const uint32_t red = uint32_t(x * 255 / std::max(1, width - 1));
        const uint32_t green = uint32_t(y * 255 / std::max(1, height - 1));
        return red << 16 | green << 8 | 96;
    });
}

int dibWidth(const void *dib) { return header(dib).biWidth; }
// The height is negative when the rows are stored top-down.
int dibHeight(const void *dib) { return std::abs(header(dib).biHeight); }
int dibBpp(const void *dib) { return header(dib).biBitCount; }
int32_t dibPpm(const void *dib) { return header(dib).biXPelsPerMeter; }

// Reads a pixel back the way makeDibWith stores it and gives red, green, blue. y counts from the
// top whichever way the rows are stored. x and y aren't checked, and the colour table is taken to
// have its full length.
void dibPixel(const void *dib, int x, int y, uint8_t rgb[3]) {
    const BITMAPINFOHEADER &h = header(dib);
    const int bpp = h.biBitCount;
    const size_t pal = bpp <= 8 ? (size_t(4) << bpp) : 0;
    const size_t stride = strideOf(h.biWidth, bpp);
    const int height = std::abs(h.biHeight);
    const auto *p = static_cast<const uint8_t *>(dib);
    const uint8_t *r = p + 40 + pal + size_t(h.biHeight > 0 ? height - 1 - y : y) * stride;
    if (bpp == 24) {
        rgb[0] = r[3 * x + 2];
        rgb[1] = r[3 * x + 1];
        rgb[2] = r[3 * x];
        return;
    }
    int i;
    if (bpp == 1)
        i = (r[x >> 3] >> (7 - (x & 7))) & 1;
    else if (bpp == 4)
        i = (x & 1) ? r[x >> 1] & 15 : r[x >> 1] >> 4;
    else
        i = r[x];
    // Table entries are stored blue, green, red, so the order is turned round here.
    const uint8_t *q = p + 40 + 4 * i;
    rgb[0] = q[2];
    rgb[1] = q[1];
    rgb[2] = q[0];
}

void Decoded::rgb(int x, int y, uint8_t out[3]) const {
    // Decoded rows follow each other without padding, unlike those of a DIB.
    const uint8_t *p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    out[0] = p[0];
    out[1] = channels == 3 ? p[1] : p[0];
    out[2] = channels == 3 ? p[2] : p[0];
}

namespace {

// Calls f once for each channel of each decoded pixel with the absolute difference. The loops
// follow the decoded size, so the DIB must be at least as large.
template <typename F>
void eachDifference(const void *dib, const Decoded &d, F f) {
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            uint8_t a[3], b[3];
            dibPixel(dib, x, y, a);
            d.rgb(x, y, b);
            // A picture decoded to one channel is compared with the weighted grey of the DIB's
            // colour, rounded to nearest: pure red gives (299 * 255 + 500) / 1000 = 76. For a grey
            // table this is the grey itself.
            const int l = (299 * a[0] + 587 * a[1] + 114 * a[2] + 500) / 1000;
            for (int c = 0; c < d.channels; ++c)
                f(std::abs((d.channels == 1 ? l : a[c]) - b[c]));
        }
}

}  // namespace

int maxDifference(const void *dib, const Decoded &d) {
    int worst = 0;
    eachDifference(dib, d, [&](int v) { worst = std::max(worst, v); });
    return worst;
}

double meanDifference(const void *dib, const Decoded &d) {
    double sum = 0;
    eachDifference(dib, d, [&](int v) { sum += v; });
    // Averaged over the channels as well as the pixels, so grey and colour results can be held to
    // the same limit. The picture must not be empty.
    return sum / (double(d.width) * d.height * d.channels);
}

// ---- JPEG -----------------------------------------------------------------------------

namespace {
// mgr has to stay the first member: libjpeg keeps a pointer to it, and jfail casts that pointer
// back to the whole struct.
struct JErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// Takes the place of libjpeg's own handler, which would end the test program. An error handler
// must not return to the library, hence the jump.
void jfail(j_common_ptr c) { longjmp(reinterpret_cast<JErr *>(c->err)->jump, 1); }
}  // namespace

bool readJpeg(const Bytes &data, Decoded &out) {
    jpeg_decompress_struct c{};
    JErr err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jfail;
    // Set before the first libjpeg call that can fail. An error in any call below lands here and
    // ends in false, when out may already be partly filled.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), data.size());
    // Must come before the header is read, as libjpeg drops comments unless told to keep them.
    // 0xFFFF is the limit on length, so none is cut short.
    jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        out.comments.emplace_back(m->data, m->data + m->data_length);
    // Unit 1 means dots per inch. For any other unit the resolution is reported as 0.
    out.xdpi = c.density_unit == 1 ? c.X_density : 0;
    out.ydpi = c.density_unit == 1 ? c.Y_density : 0;
    jpeg_start_decompress(&c);
    out.width = int(c.output_width);
    out.height = int(c.output_height);
    out.channels = c.output_components;
    out.bitsPerSample = 8;
    out.pixels.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
    while (c.output_scanline < c.output_height) {
        // Rows are decoded straight into place. libjpeg moves output_scanline on with each row
        // read, and that also ends the loop.
        JSAMPROW r = out.pixels.data() + size_t(c.output_scanline) * size_t(out.width) * size_t(out.channels);
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

// ---- PNG -------------------------------------------------------------------------------

bool readPng(const Bytes &data, Decoded &out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return false;
    // Samples are always delivered with 8 bits here. The depth stored in the file is therefore
    // read at byte 24, after 8 bytes of signature, 4 of length, 4 of chunk name and 4 each of
    // width and height.
    const bool grey = !(img.format & PNG_FORMAT_FLAG_COLOR);
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    out.width = int(img.width);
    out.height = int(img.height);
    out.channels = grey ? 1 : 3;
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr))
        return false;
    // Depth and resolution straight from the chunks.
    out.bitsPerSample = data.size() > 24 ? data[24] : 0;
    // Starts after the signature. A chunk is a length, a name, the data and a checksum, so the
    // step is 12 bytes more than the length of the data.
    for (size_t at = 8; at + 12 <= data.size();) {
        const uint32_t len = uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        // The 9 bytes are two 4-byte values, highest byte first, and one byte for the unit.
        if (std::memcmp(&data[at + 4], "pHYs", 4) == 0 && len == 9) {
            const uint8_t *p = &data[at + 8];
            const double ppmX = double(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            const double ppmY = double(uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]);
            out.xdpi = ppmX;  // pixels per metre, as stored
            out.ydpi = ppmY;
        }
        at += 12 + len;
    }
    return true;
}

// ---- TIFF -------------------------------------------------------------------------------

namespace {
// The read position that libtiff's callbacks share. It only points to the bytes, so the caller's
// data must outlive the open TIFF.
struct Mem {
    const Bytes *d;
    size_t pos;
};
tsize_t mread(thandle_t h, tdata_t b, tsize_t n) {
    auto *m = static_cast<Mem *>(h);
    // Gives fewer bytes near the end and none at or past it, so a damaged offset can't make
    // libtiff read beyond the data.
    const size_t k = std::min(size_t(n), m->pos < m->d->size() ? m->d->size() - m->pos : 0);
    std::memcpy(b, m->d->data() + m->pos, k);
    m->pos += k;
    return tsize_t(k);
}
tsize_t mwrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mseek(thandle_t h, toff_t o, int w) {
    auto *m = static_cast<Mem *>(h);
    // The position may end up past the end of the data; mread copes with that.
    m->pos = size_t(w == SEEK_SET ? o : w == SEEK_CUR ? m->pos + o : m->d->size() + o);
    return m->pos;
}
int mclose(thandle_t) { return 0; }
toff_t msize(thandle_t h) { return static_cast<Mem *>(h)->d->size(); }
// Answering 0 says that the data can't be mapped, so libtiff reads through mread and mseek.
int mmap_(thandle_t, tdata_t *, toff_t *) { return 0; }
void munmap_(thandle_t, tdata_t, toff_t) {}

// Lowest byte first, so rawDescription is only right for little-endian TIFF files.
uint16_t g16(const Bytes &d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t g32(const Bytes &d, size_t at) { return uint32_t(g16(d, at)) | uint32_t(g16(d, at + 2)) << 16; }

// Takes tag 270 from the directory itself. libtiff hands it out as a C string, which would seem to
// end at the first zero byte inside the block. The result is empty when the tag is absent.
Bytes rawDescription(const Bytes &d, uint64_t dirOffset) {
    const size_t n = g16(d, size_t(dirOffset));
    for (size_t i = 0; i < n; ++i) {
        const size_t e = size_t(dirOffset) + 2 + 12 * i;
        if (g16(d, e) != 270)
            continue;
        const uint32_t count = g32(d, e + 4);
        // Up to 4 bytes are stored in the entry itself, longer values at the offset it holds. A
        // one-byte comment is thus found at e + 8.
        const size_t at = count <= 4 ? e + 8 : g32(d, e + 8);
        return Bytes(d.begin() + long(at), d.begin() + long(at + count));
    }
    return {};
}
}  // namespace

// Appends one Decoded per directory and doesn't clear the list first. If a row can't be read, that
// page is still added but the result is false.
bool readTiffPages(const Bytes &data, std::vector<Decoded> &pages) {
    // These handlers apply to the whole process, so libtiff stays quiet after this call as well.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    Mem m{&data, 0};
    TIFF *t = TIFFClientOpen("test", "rm", &m, mread, mwrite, mseek, mclose, msize, mmap_, munmap_);
    if (!t)
        return false;
    bool ok = true;
    do {
        Decoded d;
        uint32_t w = 0, h = 0;
        // The starting values stand when a tag is absent and has no default.
        uint16_t bps = 1, spp = 1, photometric = 0, compression = 1;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(t, TIFFTAG_SUBFILETYPE, &d.subfileType);
        float xr = 0, yr = 0;
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
        d.xdpi = xr;
        d.ydpi = yr;
        d.width = int(w);
        d.height = int(h);
        // Counted per pixel, not per sample: three samples of 8 bits give 24. The PNG and JPEG
        // readers report bits per sample.
        d.bitsPerSample = bps * spp;
        d.compression = compression;
        d.photometric = photometric;
        d.description = rawDescription(data, TIFFCurrentDirOffset(t));
        // Asks libtiff to turn JPEG's YCbCr into RGB. It has to be set before the row size is
        // asked for and the first row is read, as both depend on it.
        if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        d.channels = (spp == 3 || photometric == PHOTOMETRIC_PALETTE) ? 3 : 1;
        uint16_t *cm[3] = {nullptr, nullptr, nullptr};
        if (photometric == PHOTOMETRIC_PALETTE)
            TIFFGetField(t, TIFFTAG_COLORMAP, &cm[0], &cm[1], &cm[2]);
        d.pixels.resize(size_t(w) * h * size_t(d.channels));
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)) + 16);
        for (uint32_t y = 0; ok && y < h; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
                ok = false;
                break;
            }
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t *o = d.pixels.data() + (size_t(y) * w + x) * size_t(d.channels);
                if (spp == 3) {
                    // Three-sample rows are taken as interleaved 8-bit values and copied
                    // unchanged.
                    std::memcpy(o, &line[3 * x], 3);
                    continue;
                }
                int v;
                if (bps == 1)
                    v = (line[x >> 3] >> (7 - (x & 7))) & 1;
                else if (bps == 4)
                    v = (x & 1) ? line[x >> 1] & 15 : line[x >> 1] >> 4;
                else
                    v = line[x];
                if (photometric == PHOTOMETRIC_PALETTE) {
                    // TIFF colour maps hold 16-bit values. Since 65535 / 257 = 255, the division
                    // brings them back to 8 bits.
                    for (int c = 0; c < 3; ++c)
                        o[c] = uint8_t(cm[c][v] / 257);
                    continue;
                }
                const int max = (1 << bps) - 1;
                // Spreads the stored value over 0 to 255: a 1-bit 1 becomes 255, a 4-bit 5 becomes
                // 5 * 255 / 15 = 85.
                int level = v * 255 / max;
                // In this form 0 is white, so the level is turned round to compare with the DIB's
                // greys.
                if (photometric == PHOTOMETRIC_MINISWHITE)
                    level = 255 - level;
                o[0] = uint8_t(level);
            }
        }
        pages.push_back(std::move(d));
    } while (ok && TIFFReadDirectory(t));
    TIFFClose(t);
    return ok;
}

// ---- files and tools ----------------------------------------------------------------------

Bytes readFile(const std::string &path) {
    // A file that can't be opened gives empty bytes, not an error, and the readers then refuse
    // them.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// Makes a copy, so the block still belongs to the caller and may be freed straight afterwards.
// size must not be greater than the block.
Bytes globalBytes(HANDLE mem, int32_t size) {
    const auto *p = static_cast<const uint8_t *>(mem);
    return Bytes(p, p + size);
}

int runTool(const std::string &tool, const std::string &args, std::string *output) {
    // The line goes through the shell, so args must bring its own quotes. The error output is
    // joined last and follows wherever args may have sent the normal output.
    const std::string cmd = tool + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t k;
    // The output is read to its end before pclose, so a tool that prints a lot can't get stuck on
    // a full pipe.
    while ((k = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, k);
    const int status = pclose(p);
    if (output)
        *output = text;
    // Gives the tool's exit code, or -1 if it was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates the directory on the first call and returns the same one from then on, so files from all
// tests of a run share it and need distinct names.
std::string tempDir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/pixkit-test-XXXXXX";
        dir = mkdtemp(tmpl);
        // Kept while the program runs (screenshots included), gone after.
        std::atexit([] {
            // The handler can still use dir: it was registered after dir was constructed, so it
            // runs before dir is destroyed. With an error code, remove_all doesn't throw for file
            // errors, which would end the program at this point.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return dir;
}

}  // namespace pixtest
